// The WLAN signal reporter with stand-in "ip" and "iwconfig" programs on a
// PATH of its own, on its named thread.
#include "Communication/Network/WiFiRssiReporter.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

// Drives a WiFiRssiReporter on a worker thread against scripted program output and checks which
// programs it runs, what it logs and which level it reports. start() creates thread and reporter
// and returns once the reporter has settled its interface name, looked up with "ip link show"
// unless one was given; poll() then runs one pass, which calls iwconfig and emits newLinkQuality.
// Program output has to be set before the step that reads it. The last two data-driven tests call
// the static parsers directly and use neither thread nor programs.
class WiFiRssiReporterTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    QThread* thread = nullptr;
    WiFiRssiReporter* reporter = nullptr;

    // Starts the reporter on "wifiRssiThread"; its init has run on return.
    void start(const QString& name = QString())
    {
        thread = new QThread();
        reporter = new WiFiRssiReporter(name);
        reporter->registerWorkerThread(thread, QStringLiteral("wifiRssiThread"));
        // The worker thread still handles deferred deletions after finished is emitted, so the
        // reporter is destroyed there and is gone when wait() in cleanup returns.
        connect(thread, &QThread::finished, reporter, &QObject::deleteLater);
        thread->start();
        // An empty call queued behind the reporter's start-up work: it returns when the worker's
        // event loop has reached it. Called from the worker thread itself it would deadlock.
        QMetaObject::invokeMethod(
            reporter, [] {}, Qt::BlockingQueuedConnection);
    }
    // Blocks until the pass is over; QSignalSpy records directly on the emitting thread, so the
    // tests can read its count right after this without waiting.
    void poll() { QVERIFY(QMetaObject::invokeMethod(reporter, "run", Qt::BlockingQueuedConnection)); }

private slots:
    void init() { programs.reset(new FakePrograms()); }
    void cleanup()
    {
        if (thread) {
            thread->quit();
            thread->wait();
            delete thread;
            thread = nullptr;
        }
        programs.reset();
    }

    void findsTheInterfaceOnceAndPollsItOnItsThread()
    {
        programs->setOutput("ip", "1: lo: <LOOPBACK,UP> mtu 65536\n"
                                  "2: enp3s0: <BROADCAST> mtu 1500\n"
                                  "3: wlan0: <BROADCAST,MULTICAST,UP> mtu 1500\n"
                                  "4: wlan1: <BROADCAST> mtu 1500\n");
        programs->setOutput("iwconfig", "wlan0 IEEE 802.11 Link Quality=42/70  Signal level=60/100\n");
        LogCapture capture;
        start();
        QCOMPARE(reporter->thread()->objectName(), QStringLiteral("wifiRssiThread"));
        QCOMPARE(reporter->interfaceName(), QStringLiteral("wlan0"));
        QVERIFY(capture.contains("found interface name: wlan0"));
        QCOMPARE(programs->calls(), (QList<QStringList>{{"ip", "link", "show"}}));
        const QList<QTimer*> timers = reporter->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QCOMPARE(timers.first()->interval(), 5000);
        QSignalSpy levels(reporter, &WiFiRssiReporter::newLinkQuality);
        poll();
        QCOMPARE(levels.count(), 1);
        QCOMPARE(levels.first().first().toDouble(), 0.6);
        QCOMPARE(programs->calls().last(), (QStringList{"iwconfig", "wlan0"}));
        poll();
        // The name is looked for once only.
        QCOMPARE(programs->calls().size(), 3);
    }

    void withoutAWlanInterfaceIwconfigRunsWithoutArgument()
    {
        programs->setOutput("ip", "1: lo: <LOOPBACK,UP>\n2: eth0: <BROADCAST>\n");
        // A scale of 0 is not divided by: 7/0 is reported as 7.0.
        programs->setOutput("iwconfig", "wlan0 Signal level=7/0\n");
        LogCapture capture;
        start();
        QVERIFY(capture.contains("could not find interface name."));
        QSignalSpy levels(reporter, &WiFiRssiReporter::newLinkQuality);
        poll();
        QCOMPARE(programs->calls().last(), QStringList{"iwconfig"});
        QCOMPARE(levels.first().first().toDouble(), 7.0);
    }

    void givenNameIsUsedWithoutLookingForOne()
    {
        start(QStringLiteral("wlx0"));
        poll();
        QCOMPARE(programs->calls(), (QList<QStringList>{{"iwconfig", "wlx0"}}));
    }

    void missingProgramsAreLoggedAndReportZero()
    {
        programs->hidePrograms();
        LogCapture capture;
        start();
        QSignalSpy levels(reporter, &WiFiRssiReporter::newLinkQuality);
        poll();
        // A poll whose program cannot start still emits once, with 0.
        QCOMPARE(levels.count(), 1);
        QCOMPARE(levels.first().first().toDouble(), 0.0);
        QVERIFY(capture.contains(" error occured with wifi rssi reporter process: FailedToStart"));
        QVERIFY(capture.contains("could not find interface name."));
    }

    void signalLevels_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("value");
        // The 60/70 beside it shows that the link quality is not what is read: that would give
        // about 0.857.
        QTest::newRow("60 of 100") << "Link Quality=60/70  Signal level=60/100" << 0.6;
        QTest::newRow("7 of 0") << "Signal level=7/0" << 7.0;
        // Without a slash and a scale no level is found, so -60 dBm yields 0.
        QTest::newRow("dBm gives 0") << "Link Quality=50/70  Signal level=-60 dBm" << 0.0;
        QTest::newRow("first of several") << "wlan0 Signal level=30/100\nwlan1 Signal level=90/100" << 0.3;
        QTest::newRow("nothing") << "wlan0 no wireless extensions." << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        // Twenty nines exceed even 64 bits; the result is 0, not a huge ratio.
        QTest::newRow("digits beyond range") << "Signal level=99999999999999999999/100" << 0.0;
    }
    void signalLevels()
    {
        QFETCH(QString, output);
        QFETCH(double, value);
        QCOMPARE(WiFiRssiReporter::signalLevelIn(output), value);
    }

    void interfaceNames_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::newRow("wlan0") << "3: wlan0: <UP>"
                               << "wlan0";
        QTest::newRow("first match") << "wlan2 wlan1"
                                     << "wlan2";
        // Stopping at the first digits would give wlp3, which is not the interface listed.
        QTest::newRow("predictable name not cut at its first digits") << "2: wlp3s0: <UP>"
                                                                      << "wlp3s0";
        QTest::newRow("name from the adapter's address") << "5: wlx00c0ca4a1b2c: <UP>"
                                                         << "wlx00c0ca4a1b2c";
        QTest::newRow("needs digits") << "wlan: wlx"
                                      << "";
        QTest::newRow("upper case is no match") << "WLAN0"
                                                << "";
    }
    void interfaceNames()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QCOMPARE(WiFiRssiReporter::interfaceNameIn(output), name);
    }
};

QUELTO_TEST_CLASS(WiFiRssiReporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WiFiRssiReporter.moc"
