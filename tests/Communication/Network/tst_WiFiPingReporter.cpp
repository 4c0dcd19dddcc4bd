// The bridge ping reporter with the stand-in "ping" on a PATH of its own:
// the target queues, the fixed argument list, the mean of the reply times.
#include "Communication/Network/WiFiPingReporter.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QHostAddress kA(QStringLiteral("127.0.0.2"));
const QHostAddress kB(QStringLiteral("127.0.0.3"));

} // namespace

class WiFiPingReporterTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    QThread* thread = nullptr;
    WiFiPingReporter* reporter = nullptr;

    // One pass on the reporter's thread, waited for.
    void pass() { QVERIFY(QMetaObject::invokeMethod(reporter, "run", Qt::BlockingQueuedConnection)); }
    QStringList pinged() const
    {
        QStringList result;
        for (const QStringList& call : programs->calls())
            result.append(call.value(1));
        return result;
    }

private slots:
    void init()
    {
        programs.reset(new FakePrograms());
        thread = new QThread();
        reporter = new WiFiPingReporter();
        reporter->registerWorkerThread(thread, QStringLiteral("PingReporterWorkerThread"));
        connect(thread, &QThread::finished, reporter, &QObject::deleteLater);
        thread->start();
        // Passes run only when the test asks for them.
        QMetaObject::invokeMethod(
            reporter,
            [this] {
                for (QTimer* timer : reporter->findChildren<QTimer*>())
                    timer->stop();
            },
            Qt::BlockingQueuedConnection);
    }
    void cleanup()
    {
        thread->quit();
        thread->wait();
        delete thread;
        programs.reset();
    }

    void queues_data()
    {
        QTest::addColumn<QString>("operations"); // +a add A, -a remove A, | a pass
        QTest::addColumn<QStringList>("lastPass");
        QTest::newRow("added twice, pinged twice") << "+a +a" << QStringList{"127.0.0.2", "127.0.0.2"};
        QTest::newRow("one removal takes one") << "+a +a | -a" << QStringList{"127.0.0.2"};
        QTest::newRow("add and remove cancel") << "+a -a" << QStringList{};
        QTest::newRow("absent removal changes nothing") << "+a | -b" << QStringList{"127.0.0.2"};
        QTest::newRow("absent removal is not kept") << "-a | +a" << QStringList{"127.0.0.2"};
        QTest::newRow("order of adding") << "+b +a" << QStringList{"127.0.0.3", "127.0.0.2"};
    }
    void queues()
    {
        QFETCH(QString, operations);
        QFETCH(QStringList, lastPass);
        for (const QString& op : operations.split(' ')) {
            if (op == "|") {
                pass();
                continue;
            }
            const QHostAddress address = op.endsWith('a') ? kA : kB;
            if (op.startsWith('+'))
                reporter->addTargetAddress(address);
            else
                reporter->removeTargetAddress(address);
        }
        const int before = programs->calls().size();
        QSignalSpy times(reporter, &WiFiPingReporter::newPingTime);
        pass();
        QCOMPARE(pinged().mid(before), lastPass);
        QCOMPARE(times.count(), lastPass.size());
    }

    void runsPingWithTheFixedArgumentsAndReportsTheMean()
    {
        programs->setOutput("ping",
                            "PING 127.0.0.2 56(84) bytes of data.\n"
                            "64 bytes from 127.0.0.2: icmp_seq=1 ttl=64 time=12.5 ms\n"
                            "64 bytes from 127.0.0.2: icmp_seq=2 ttl=64 time=7.5 ms\n",
                            "127.0.0.2");
        reporter->addTargetAddress(kA);
        reporter->addTargetAddress(kB); // no canned output: no reply times
        QSignalSpy times(reporter, &WiFiPingReporter::newPingTime);
        pass();
        const QList<QStringList> calls = programs->calls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0), (QStringList{"ping", "127.0.0.2", "-c", "5", "-i", ".2", "-W", "1"}));
        QCOMPARE(times.count(), 2);
        QCOMPARE(times.at(0).at(0).value<QHostAddress>(), kA);
        QCOMPARE(times.at(0).at(1).toDouble(), 10.0);
        QCOMPARE(times.at(1).at(1).toDouble(), 0.0);
    }

    void missingProgramIsLoggedAndReportsZero()
    {
        programs->hidePrograms();
        LogCapture capture;
        reporter->addTargetAddress(kA);
        reporter->addTargetAddress(kB);
        QSignalSpy times(reporter, &WiFiPingReporter::newPingTime);
        pass();
        QCOMPARE(times.count(), 2);
        QCOMPARE(times.at(0).at(1).toDouble(), 0.0);
        QCOMPARE(times.at(1).at(1).toDouble(), 0.0);
        QVERIFY(capture.contains(" error occured with wifi ping reporter process: FailedToStart"));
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

    void outputWithNulAndMegabytesIsHandled()
    {
        QByteArray output = "time=2 ms\n";
        output += QByteArray(1, '\0') + "time=100 ms\n";
        output += QByteArray(3 << 20, '\x01');
        programs->setOutput("ping", output, "127.0.0.2");
        reporter->addTargetAddress(kA);
        QSignalSpy times(reporter, &WiFiPingReporter::newPingTime);
        pass();
        QCOMPARE(times.count(), 1);
        QCOMPARE(times.at(0).at(1).toDouble(), 2.0); // text ends at the NUL
    }
};

QUELTO_TEST_CLASS(WiFiPingReporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WiFiPingReporter.moc"
