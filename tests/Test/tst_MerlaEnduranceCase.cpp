// The MERLA endurance case on the real registry, kit model and controllers
// with two kit devices in the registry (no links: the test plays the devices'
// states and the upload's reports), its delays shortened through the case's
// own setter: settings, preconditions, the idle check, the upload check and
// what a disconnect does.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "Test/TestController.h"
#include "Test/TestMERLA.h"
#include "support/MerlaKitRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QtTest>

#include <limits>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// QVERIFY returns from this helper only: after a failed write the test is marked as failed, but
// the caller goes on. Call it before the case is constructed.
void writeSettings(const QByteArray& json)
{
    const QString folder = QueltoHelper::getInstance()->getTestSettingsPath();
    QDir().mkpath(folder);
    QVERIFY(writeFile(folder + "/TestMERLA.json", json));
}

} // namespace

// Rig::start returns while the case is still running. The tests then wait with QTRY_VERIFY, which
// keeps the event loop going, and hold the case in a QPointer because it can be deleted once it
// has ended.
class MerlaEnduranceCaseTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Members are built in this order because the later ones take pointers to the earlier
        // ones. Of the three devices, 0x33 belongs to no kit; the tests use it as the outsider.
        MerlaKitRig devices{{0x11, 0x22, 0x33}};
        MerlaKitModel kits{&devices.devices, &devices.controller, false};
        SetupController setup{devices.registry.get(), &devices.controller};
        RecordController record{devices.registry.get(), &devices.controller};
        UploadController upload{devices.registry.get(), &devices.controller, &record};
        TestController runner{devices.registry.get(), &devices.controller, &setup, &record, &upload, nullptr, &kits};
        std::unique_ptr<MerlaKit> kit{merlaKit(0xa1, "person", "11", "22")};
        Rig()
        {
            kits.addKit(kit.get());
            // All three devices start connected and idle; a test that needs another state changes
            // it afterwards.
            for (quint64 serial : {0x11, 0x22, 0x33})
                devices.set({serial, true, QueltoteDevice::STATE_IDLE, 4000});
        }
        // The measurement's kit copies are deleted here, while the original kit stays with its
        // unique_ptr. Measurements leave the host before their copies go, and the controllers
        // still exist at this point.
        ~Rig()
        {
            for (Measurement* m : devices.controller.getMeasurementsOnHost()) {
                devices.controller.removeMeasurementOnHost(m);
                for (Kit* copy : m->getKitList())
                    delete copy;
                m->getKitListPointer()->clear();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // A case with 10 ms seconds, run through the runner; the log text
        // is taken when it ends.
        TestMERLA* start(QString* log)
        {
            auto* testCase = new TestMERLA(nullptr, &runner);
            // Has to be set before the case starts. A RecordTime of 4 then lasts about 40 ms
            // instead of 4 seconds.
            testCase->setMillisecondsPerSecond(10);
            // Writes through the caller's pointer when the case ends, so the string must still
            // exist then. Until that moment it stays empty, and a test that needs the log earlier
            // reads the file itself.
            QObject::connect(testCase, &TestCase::testEnded, testCase,
                             [log, testCase] { *log = QString::fromUtf8(readFile(testCase->logFilePath())); });
            runner.appendTestCase(testCase);
            runner.startTesting();
            return testCase;
        }
        // Both parts are needed: a scheduled case that is not yet current would otherwise count as
        // ended.
        bool ended() const { return !runner.getCurrentTest() && runner.getScheduledTests().isEmpty(); }
        // Samples on the raw accelerometer tracks of a device, as an upload
        // leaves them.
        static void uploaded(Measurement* m, quint64 serial, QList<quint32> counts)
        {
            // The position in the list selects the track: 272, 273 and 274 for three counts. {64,
            // 64, 0} fills the first two and leaves 274 untouched.
            for (int i = 0; i < counts.size(); ++i) {
                if (counts.at(i) == 0)
                    continue;
                Track* track = m->AddTrackFromID(serial, Track::TrackIDs(272 + i), 0);
                for (quint32 n = 0; n < counts.at(i); ++n)
                    track->addScalarSample(n, 1.0);
            }
        }
    };

private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        setupDefaultSettings();
        writeRawSetting("selectedApp", 1);
    }
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("json"); // empty: no file
        QTest::addColumn<int>("recordTime");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<bool>("stop");
        // Lowest 32-bit value, -2147483648, where an iteration count that is far too small is
        // expected to end up.
        const int low = std::numeric_limits<qint32>::min();
        // clang-format off
        QTest::newRow("no file")                  << QByteArray()                                 << 30    << 300 << false;
        QTest::newRow("record time only")         << QByteArray(R"({"RecordTime":60})")          << 60    << 300 << false;
        QTest::newRow("all three")                << QByteArray(R"({"RecordTime":30,"StopWhileRecording":1,"Iterations":0})")
                                                  << 30 << 0 << true;
        // Valid JSON of the wrong shape is not treated like a missing file: the record time
        // becomes 0 instead of 30, while the iterations keep their default.
        QTest::newRow("not an object")            << QByteArray("[1,2]")                          << 0     << 300 << false;
        // Numbers out of range are clamped: 1e12 becomes 65535, the top of 16 bits, and -1e30 the
        // lowest 32-bit value. A text such as "yes" does not switch the stop on.
        QTest::newRow("hostile numbers")          << QByteArray(R"({"RecordTime":1e12,"Iterations":-1e30,"StopWhileRecording":"yes"})")
                                                  << 65535 << low << false;
        // A negative record time is raised to 0, and 2.7 iterations are cut to 2, not rounded to
        // 3.
        QTest::newRow("negative record time")     << QByteArray(R"({"RecordTime":-5,"Iterations":2.7})") << 0 << 2 << false;
        // clang-format on
    }
    void settingsFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, recordTime);
        QFETCH(int, iterations);
        QFETCH(bool, stop);
        if (!json.isEmpty())
            writeSettings(json);
        TestMERLA testCase;
        QCOMPARE(int(testCase.recordTime()), recordTime);
        QCOMPARE(testCase.iterations(), iterations);
        QCOMPARE(testCase.stopWhileRecording(), stop);
        // The watchdog time must stay positive in all rows, also with a record time of 0 or a
        // negative iteration count.
        QVERIFY(testCase.watchdogTime() > 0);
    }

    void needsAConnectedDevice()
    {
        Rig rig;
        // The rig has set the devices connected, so they are disconnected again before the case
        // starts and checks its preconditions.
        for (quint64 serial : {0x11, 0x22, 0x33})
            rig.devices.set({serial, false, QueltoteDevice::STATE_IDLE, 4000});
        QString log;
        rig.start(&log);
        QTRY_VERIFY(rig.ended());
        QVERIFY(log.contains("Fail: Precondition(s) not met:  needs at least one connected device\r\n"));
        QVERIFY(rig.devices.controller.getMeasurementsOnHost().isEmpty());
    }

    void deviceStillRecordingFailsTheIdleCheck()
    {
        writeSettings(R"({"RecordTime":4,"Iterations":0})");
        Rig rig;
        QString log;
        QPointer<TestMERLA> testCase = rig.start(&log);
        // An active measurement shows that the preconditions have passed. The pointer is tested
        // first because the case may already be gone.
        QTRY_VERIFY(testCase && testCase->getActiveMeasurement());
        // Changed only now, since the device has to be idle at the start and still running when
        // the record period is over.
        rig.devices.set({0x22, true, QueltoteDevice::STATE_RUNNING, 4000});
        QTRY_VERIFY(rig.ended());
        QVERIFY(log.contains("Iteration: 0\r\n"));
        // The log prints the state as a number: 2 for the idle device and 4 for the running one.
        // One device that is not idle is enough to fail the case.
        QVERIFY(log.contains("State of device 11 after record period: 2\r\n"));
        QVERIFY(log.contains("State of device 22 after record period: 4\r\n"));
        QVERIFY(log.contains("Devices not idle after recording period: 1\r\n"));
        QVERIFY(log.contains("Overall result: Failed  result code: -1"));
        // Device 33 is in no kit of the measurement, so the idle check must not look at it.
        QVERIFY(!log.contains("State of device 33"));
    }

    // The last upload is checked before the case passes; a check with too
    // few samples or an empty track fails it.
    void uploadCheck_data()
    {
        QTest::addColumn<QList<quint32>>("hip");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("passes");
        // clang-format off
        QTest::newRow("complete")      << QList<quint32>{64, 64, 70} << "track present and complete:"   << true;
        // 63 samples on one of three tracks fail the check while 64 pass, which pins the limit for
        // a RecordTime of 2. More than 64, as in the row above, is fine.
        QTest::newRow("too few")       << QList<quint32>{64, 63, 64} << "track has too little samples:" << false;
        // The set-up asks for the raw tracks, so they exist from the start.
        QTest::newRow("empty")         << QList<quint32>{64, 64, 0}  << "track has too little samples:" << false;
        // clang-format on
    }
    void uploadCheck()
    {
        QFETCH(QList<quint32>, hip);
        QFETCH(QString, line);
        QFETCH(bool, passes);
        writeSettings(R"({"RecordTime":2,"Iterations":0})");
        Rig rig;
        QString log;
        QPointer<TestMERLA> testCase = rig.start(&log);
        QTRY_VERIFY(testCase && testCase->getActiveMeasurement());
        Measurement* m = testCase->getActiveMeasurement();
        // Wait for the upload to be asked for, then report it device by device.
        QTRY_VERIFY(!testCase || QString::fromUtf8(readFile(testCase->logFilePath())).contains("updload started. "));
        // The wait above also ends when the case has disappeared, so this tells a real upload
        // request from a case that ended too early.
        QVERIFY(testCase);
        // The samples must be in place before the reports are sent, because the report of the last
        // device leads to the check. The backpack is complete in every row, so the outcome depends
        // on the hip alone.
        Rig::uploaded(m, 0x22, {64, 64, 64});
        Rig::uploaded(m, 0x11, hip);
        // Another measurement's report is not this case's.
        emit rig.upload.uploadDone(0x22, m->getId() + 1);
        emit rig.upload.uploadDone(0x22, m->getId());
        // One of two devices has reported, so the case has to keep waiting; the hip's report
        // completes the upload.
        QVERIFY(!rig.ended());
        emit rig.upload.uploadDone(0x11, m->getId());
        QTRY_VERIFY(rig.ended());
        QVERIFY(log.contains("Measurement uploaded: " + QString::number(m->getId()) + "\r\n"));
        QVERIFY(log.contains("Device: << 11\r\n"));
        QVERIFY(log.contains(line));
        QVERIFY(log.contains("=Messages:====================\r\nsuccess  = "));
        // The two checks are opposites, so the log must hold exactly the expected verdict and not
        // the other one.
        QCOMPARE(log.contains("Overall result: Succeeded "), passes);
        QCOMPARE(log.contains("Overall result: Failed "), !passes);
    }

    // Without the mend the disconnect of any device, also one of no kit of
    // the measurement, failed the case.
    void disconnectOutsideTheKitsFailedTheCase()
    {
        // 60 shortened seconds are about 600 ms, which leaves the recording running while the
        // disconnects are sent.
        writeSettings(R"({"RecordTime":60,"Iterations":0})");
        Rig rig;
        QString log;
        QPointer<TestMERLA> testCase = rig.start(&log);
        QTRY_VERIFY(testCase && testCase->getActiveMeasurement());
        // The registry's signal is emitted directly, as there is no link that could drop. Device
        // 0x33 is in no kit, so the case must carry on.
        emit rig.devices.registry->deviceDisconnected(0x33);
        QVERIFY(!rig.ended());
        // Device 0x22 is the kit's backpack sensor, so its loss ends the case as failed without
        // waiting for the record period.
        emit rig.devices.registry->deviceDisconnected(0x22);
        QTRY_VERIFY(rig.ended());
        QVERIFY(log.contains("\r\n==============================\r\nDevice: << 22 Disconnected, Test Failed!\r\n"
                             "==============================\r\n"));
        QVERIFY(!log.contains("Device: << 33"));
        QVERIFY(log.contains("Overall result: Failed "));
    }
};

QUELTO_TEST_CLASS(MerlaEnduranceCaseTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaEnduranceCase.moc"
