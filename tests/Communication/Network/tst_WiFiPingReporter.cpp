// The bridge ping reporter: one long-running "ping" per bridge, read line by
// line, with the real "ping" on loopback addresses and with the stand-in on
// a PATH of its own (for pings that end, never start or print garbage).
#include "support/TryTimeouts.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Loopback only: the real "ping" is never given any other address.
const QHostAddress kA(QStringLiteral("127.0.0.2"));
const QHostAddress kB(QStringLiteral("127.0.0.1"));

struct Child
{
    char state;
    QString address;
};

// The processes whose parent is this process (zombies too), by id, with the
// address a "ping" among them was given. Only the reporter starts any here.
QMap<int, Child> childProcesses()
{
    QMap<int, Child> result;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        // "pid (name) state ppid ..."
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(1) != self)
            continue;
        // The real one: "ping <address> ..."; the stand-in: "/bin/sh <script> <address> ...".
        const QList<QByteArray> args = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        const int at = args.value(0).endsWith("sh") ? 2 : 1;
        result.insert(pid, Child{fields.at(0).isEmpty() ? '?' : fields.at(0).at(0), QString::fromLatin1(args.value(at))});
    }
    return result;
}

// Every report, received on the test's thread.
class Reports : public QObject
{
public:
    explicit Reports(WiFiPingReporter* reporter)
    {
        connect(reporter, &WiFiPingReporter::newPingTime, this,
                [this](QHostAddress host, double ms) { all.append({host, ms}); });
    }
    QList<double> of(const QHostAddress& host) const
    {
        QList<double> result;
        for (const auto& report : all)
            if (report.first == host)
                result.append(report.second);
        return result;
    }
    int answered(const QHostAddress& host) const
    {
        int n = 0;
        for (double ms : of(host))
            n += ms > 0 ? 1 : 0;
        return n;
    }
    QList<QPair<QHostAddress, double>> all;
};

} // namespace

class WiFiPingReporterTest : public QObject
{
    Q_OBJECT
    QString realPing;
    std::unique_ptr<FakePrograms> programs;
    std::unique_ptr<QTemporaryDir> folder;
    QThread* thread = nullptr;
    WiFiPingReporter* reporter = nullptr;

    // Passes by hand stop the reporter's own timer, so that each one is the test's.
    void startReporter(bool passesByHand)
    {
        thread = new QThread();
        reporter = new WiFiPingReporter();
        reporter->registerWorkerThread(thread, QStringLiteral("PingReporterWorkerThread"));
        connect(thread, &QThread::finished, reporter, &QObject::deleteLater);
        thread->start();
        if (!passesByHand)
            return;
        QMetaObject::invokeMethod(
            reporter,
            [this] {
                if (auto* timer = reporter->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                    timer->stop();
            },
            Qt::BlockingQueuedConnection);
    }
    // Destroys the reporter on its thread, as the bridge receiver does.
    void stopReporter()
    {
        if (!thread)
            return;
        thread->quit();
        thread->wait();
        delete thread;
        thread = nullptr;
        reporter = nullptr;
    }
    void pass()
    {
        QVERIFY(QMetaObject::invokeMethod(reporter, "run", Qt::BlockingQueuedConnection));
        QCoreApplication::processEvents(); // its reports, queued to this thread
    }
    // Every report sent so far has reached this thread: a busy machine
    // delivers them seconds late.
    void settle()
    {
        QVERIFY(QMetaObject::invokeMethod(reporter, [] {}, Qt::BlockingQueuedConnection));
        QCoreApplication::processEvents();
    }
    QString startsFile() const { return folder->filePath(QStringLiteral("starts")); }
    // The stand-in's script: records its start ("<pid> <address>" in one
    // write, whole however many start at once), then `body`.
    void setPing(const QByteArray& body)
    {
        programs->setScript(QStringLiteral("ping"),
                            "echo \"$$ $1\" >> '" + QFile::encodeName(startsFile()) + "'\n" + body + "\n");
    }
    QMap<int, QString> starts() const
    {
        QMap<int, QString> result;
        for (const QByteArray& line : readFile(startsFile()).split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                result.insert(parts.at(0).toInt(), QString::fromLatin1(parts.at(1)));
        }
        return result;
    }
    QStringList startedAddresses() const
    {
        QStringList result = starts().values();
        result.sort();
        return result;
    }

private slots:
    void initTestCase()
    {
        realPing = QStandardPaths::findExecutable(QStringLiteral("ping"));
    }
    void init()
    {
        programs.reset(new FakePrograms());
        folder.reset(new QTemporaryDir());
        QVERIFY(folder->isValid());
    }
    void cleanup()
    {
        stopReporter();
        programs.reset();
        folder.reset();
    }

    void queues_data()
    {
        QTest::addColumn<QString>("operations"); // +a add A, -a remove A, | a pass
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("pinged");
        const QString a = kA.toString();
        const QString b = kB.toString();
        QTest::newRow("added twice: one ping, one report") << "+a +a" << QStringList{a} << QStringList{a};
        QTest::newRow("one removal takes one entry") << "+a +a | -a" << QStringList{a} << QStringList{a};
        QTest::newRow("add and remove cancel") << "+a -a" << QStringList{} << QStringList{};
        QTest::newRow("absent removal changes nothing") << "+a | -b" << QStringList{a} << QStringList{a};
        QTest::newRow("absent removal is not kept") << "-a | +a" << QStringList{a} << QStringList{a};
        QTest::newRow("order of adding") << "+b +a" << QStringList{b, a} << QStringList{b, a};
        QTest::newRow("IPv4-mapped form shares the ping")
            << "+a +m" << QStringList{a, "::ffff:127.0.0.2"} << QStringList{a};
        QTest::newRow("no IPv4 form: not pinged, reported lost") << "+6" << QStringList{"::1"} << QStringList{};
    }
    void queues()
    {
        QFETCH(QString, operations);
        QFETCH(QStringList, reported);
        QFETCH(QStringList, pinged);
        setPing("exec sleep 600");
        startReporter(true);
        for (const QString& op : operations.split(' ')) {
            if (op == "|") {
                pass();
                continue;
            }
            const QChar which = op.at(1);
            const QHostAddress address = which == 'a' ? kA
                                         : which == 'b' ? kB
                                         : which == 'm' ? QHostAddress(QStringLiteral("::ffff:127.0.0.2"))
                                                        : QHostAddress(QStringLiteral("::1"));
            if (op.startsWith('+'))
                reporter->addTargetAddress(address);
            else
                reporter->removeTargetAddress(address);
        }
        pass(); // a new ping has no period of its own before the next pass
        Reports reports(reporter);
        pass();
        QStringList hosts;
        for (const auto& report : qAsConst(reports.all))
            hosts.append(report.first.toString());
        QCOMPARE(hosts, reported);
        if (reported == QStringList{"::1"})
            QCOMPARE(reports.all.at(0).second, 0.0);
        pinged.sort();
        QTRY_COMPARE(startedAddresses(), pinged);
        QTRY_COMPARE(childProcesses().size(), pinged.size());
        pass();
        QCOMPARE(startedAddresses(), pinged);
        if (pinged.size() == 1) // a ping that runs until it is stopped
            QCOMPARE(programs->calls().value(0), (QStringList{"ping", pinged.at(0), "-n", "-i", "0.2"}));
    }

    void twoLoopbackBridgesAreMeasuredByOneLongRunningPingEachNotOnePerSecond()
    {
        if (realPing.isEmpty())
            QSKIP("no ping program on this machine");
        if (QProcess::execute(realPing, {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                                         QStringLiteral("5"), QStringLiteral("127.0.0.1")})
            != 0)
            QSKIP("ping cannot reach the loopback address here");
        // The real ping, started through the stand-in that records each start.
        setPing("exec '" + QFile::encodeName(realPing) + "' \"$@\"");
        startReporter(false);
        Reports reports(reporter);
        reporter->addTargetAddress(kA);
        reporter->addTargetAddress(kB);
        QTRY_VERIFY(reports.answered(kA) >= 3 && reports.answered(kB) >= 3);
        const QMap<int, QString> started = starts();
        QCOMPARE(startedAddresses(), (QStringList{kB.toString(), kA.toString()}));
        QMap<int, Child> running = childProcesses();
        QCOMPARE(running.keys(), started.keys());
        for (auto it = running.cbegin(); it != running.cend(); ++it) {
            QCOMPARE(it.value().address, started.value(it.key()));
            QVERIFY(it.value().state != 'Z');
        }

        // A removed bridge's ping goes, and is reaped; the other goes on.
        reporter->removeTargetAddress(kA);
        const int pidA = started.key(kA.toString());
        QTRY_VERIFY(!childProcesses().contains(pidA));
        settle();
        const int reportsOfA = reports.of(kA).size();
        const int answeredB = reports.answered(kB);
        QTRY_VERIFY(reports.answered(kB) >= answeredB + 2);
        settle();
        QCOMPARE(reports.of(kA).size(), reportsOfA);
        QCOMPARE(starts(), started);

        // Nothing is left once the reporter is gone.
        stopReporter();
        QCOMPARE(childProcesses().size(), 0);
        QCOMPARE(starts(), started);
    }

    void meanOfThePeriodsRepliesAndLostWhenNoneCame()
    {
        // A prints two replies at once and then nothing; B never answers.
        setPing("[ \"$1\" = 127.0.0.2 ] && printf '64 bytes from 127.0.0.2: icmp_seq=1 ttl=64 time=12.5 ms\\n"
                "64 bytes from 127.0.0.2: icmp_seq=2 ttl=64 time=7.5 ms\\n'\nexec sleep 600");
        startReporter(false);
        Reports reports(reporter);
        reporter->addTargetAddress(kA);
        reporter->addTargetAddress(kB);
        QTRY_VERIFY(reports.of(kA).contains(10.0) && reports.of(kA).lastIndexOf(0.0) > reports.of(kA).indexOf(10.0));
        // Each reply counts in one period only; every other period is lost.
        QCOMPARE(reports.of(kA).count(10.0), 1);
        QCOMPARE(reports.of(kA).count(0.0), reports.of(kA).size() - 1);
        QVERIFY(!reports.of(kB).isEmpty());
        QCOMPARE(reports.of(kB).count(0.0), reports.of(kB).size());
        QCOMPARE(starts().size(), 2);
    }

    void outputWithNulAndMegabytesWithoutLineEndIsHandled()
    {
        QByteArray garbage = QByteArray(1, '\0') + "time=100 ms\n";
        garbage += QByteArray(3 << 20, '\x01');
        garbage += "\n64 bytes from 127.0.0.2: time=2 ms\n";
        programs->setOutput(QStringLiteral("ping"), garbage, kA.toString());
        setPing("exec sleep 600");
        startReporter(false);
        Reports reports(reporter);
        reporter->addTargetAddress(kA);
        QTRY_VERIFY(reports.of(kA).contains(2.0) && reports.of(kA).lastIndexOf(0.0) > reports.of(kA).indexOf(2.0));
        // The line after the NUL is not read; the megabytes hide no reply.
        QCOMPARE(reports.of(kA).count(0.0), reports.of(kA).size() - 1);
    }

    void aPingThatEndsIsStartedAgainAndLoggedOnce()
    {
        LogCapture capture;
        setPing("echo '64 bytes from 127.0.0.2: icmp_seq=1 ttl=64 time=4.5 ms'\nexit 2");
        startReporter(false);
        Reports reports(reporter);
        reporter->addTargetAddress(kA);
        QTRY_VERIFY(starts().size() >= 3);
        QTRY_VERIFY(reports.of(kA).contains(4.5));
        settle();
        // Waits between the starts, never a start per report or a loop.
        QVERIFY2(starts().size() <= reports.of(kA).size() + 2,
                 qPrintable(QStringLiteral("%1 starts, %2 reports").arg(starts().size()).arg(reports.of(kA).size())));
        QCOMPARE(capture.count(QStringLiteral(" wifi ping to 127.0.0.2 ended (exit code 2)"), QtWarningMsg), 1);
        stopReporter();
        QCOMPARE(childProcesses().size(), 0);
    }

    void missingPingIsLoggedOnceAndNotStartedInALoop()
    {
        programs->hidePrograms();
        LogCapture capture;
        startReporter(false);
        Reports reports(reporter);
        reporter->addTargetAddress(kA);
        reporter->addTargetAddress(kB);
        // Both tried again after a wait, each period reported as lost.
        QTRY_VERIFY(reporter->startAttempts() >= 4 && reports.of(kA).size() >= 2 && reports.of(kB).size() >= 2);
        settle();
        const int attempts = reporter->startAttempts();
        QVERIFY2(attempts <= 2 * (reports.of(kA).size() + 2),
                 qPrintable(QStringLiteral("%1 attempts, %2 reports").arg(attempts).arg(reports.of(kA).size())));
        QCOMPARE(reports.of(kA).count(0.0), reports.of(kA).size());
        QCOMPARE(reports.of(kB).count(0.0), reports.of(kB).size());
        QCOMPARE(capture.count(QStringLiteral(" error occured with wifi ping reporter process: FailedToStart")), 1);
    }

    void restartWaitsGrowAndStayBounded_data()
    {
        QTest::addColumn<int>("shortRuns");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("first end") << 0 << 1000;
        QTest::newRow("second") << 1 << 2000;
        QTest::newRow("sixth") << 5 << 32000;
        QTest::newRow("capped") << 6 << 60000;
        QTest::newRow("far on, no overflow") << 1000 << 60000;
    }
    void restartWaitsGrowAndStayBounded()
    {
        QFETCH(int, shortRuns);
        QFETCH(int, waitMs);
        QCOMPARE(WiFiPingReporter::restartDelayMs(shortRuns), waitMs);
    }

    void replyTimesOf10msAndMoreWereNotCounted_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("mean");
        QTest::newRow("0.045 ms") << "64 bytes: time=0.045 ms" << 0.045;
        QTest::newRow("7 ms") << "time=7 ms" << 7.0;
        QTest::newRow("12 ms") << "time=12 ms" << 12.0;
        QTest::newRow("12.3 ms") << "time=12.3 ms" << 12.3;
        QTest::newRow("no blank") << "time=1.5ms" << 1.5;
        QTest::newRow("123.456 ms") << "time=123.456 ms" << 123.456;
        QTest::newRow("no match") << "Request timeout for icmp_seq 0\n100% packet loss" << 0.0;
        QTest::newRow("several lines") << "time=1.5 ms\ntime=12.5 ms\nrtt min/avg/max = 1/2/3 ms\ntime=2 ms"
                                       << 16.0 / 3;
        QTest::newRow("empty") << "" << 0.0;
    }
    void replyTimesOf10msAndMoreWereNotCounted()
    {
        QFETCH(QString, output);
        QFETCH(double, mean);
        QCOMPARE(WiFiPingReporter::meanReplyTime(output), mean);
    }
};

QUELTO_TEST_CLASS(WiFiPingReporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WiFiPingReporter.moc"
