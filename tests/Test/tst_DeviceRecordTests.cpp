// The set-up and recording cases: their preconditions, the settings of
// the set-up/record/upload case, its sample check and a whole run of the
// several-recordings case against a simulated device.
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "QueltoHelper.h"
#include "Test/DeviceRecordTests.h"
#include "DeviceCaseRun.h"
#include "Test/TestController.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <memory>

using namespace quelto::test;

class DeviceRecordTestsTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<TestController> runner;
    quint64 nextSerial = 0x5200;

    SimulatedDevice* addDevice() { return addOnlineDevice(rig, nextSerial++); }

    TestCase::ResultCode runCase(qulonglong id, QString* log, int timeoutMs = 60000)
    {
        return runCaseAlone(runner.get(), id, log, timeoutMs);
    }

    static QString settingsFile()
    {
        return QueltoHelper::getInstance()->getTestSettingsPath() + "/TestSetupRecordUpload.json";
    }

private slots:
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 2);
        rig = &ControllerRig::instance();
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        runner = std::make_unique<TestController>(rig->devices(), rig->measurements(), setup.get(), rig->record(),
                                                  nullptr, nullptr, nullptr);
        runner->setCaseWatchdogTime(60000);
    }
    void cleanup()
    {
        rig->reset();
        QFile::remove(settingsFile());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase()
    {
        runner.reset();
        setup.reset();
    }

    void preconditions_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<int>("devices");
        QTest::addColumn<QString>("reason");
        QTest::newRow("case 1, none") << 1ULL << 0 << " needs exactly one connected device";
        QTest::newRow("case 1, two") << 1ULL << 2 << " needs exactly one connected device";
        QTest::newRow("case 4, none") << 4ULL << 0 << " needs at least one connected device";
        QTest::newRow("case 5, none") << 5ULL << 0 << " needs at least one connected device";
    }
    void preconditions()
    {
        QFETCH(qulonglong, id);
        QFETCH(int, devices);
        QFETCH(QString, reason);
        for (int i = 0; i < devices; ++i)
            QVERIFY(addDevice());
        QString log;
        QCOMPARE(runCase(id, &log), TestCase::RESULT_INDETERMINATE);
        QVERIFY2(log.contains("Fail: Precondition(s) not met: " + reason + "\r\n"), qPrintable(log));
    }

    void settingsOfTheRecordCase_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<int>>("values"); // time, tolerance, frequency, magneto, pressure
        QTest::newRow("no file: defaults") << QByteArray() << QList<int>{120, 6, 1000, 5, 100};
        QTest::newRow("short run, magneto factor missing")
            << QByteArray(R"({"RecordTime": 10, "SamplingFrequency": 50, "SecondsTolerance": 2,
                              "DownSamplePressure": 10})")
            << QList<int>{10, 2, 50, 0, 10};
        QTest::newRow("hostile numbers clamped")
            << QByteArray(R"({"RecordTime": 1e300, "SamplingFrequency": -1e300, "SecondsTolerance": "6",
                              "DownSampleMagneto": 2.9, "DownSamplePressure": null})")
            << QList<int>{2147483647, 0, -2147483647 - 1, 2, 0};
        QTest::newRow("array") << QByteArray("[10, 2]") << QList<int>{0, 0, 0, 0, 0};
    }
    void settingsOfTheRecordCase()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<int>, values);
        if (!file.isEmpty()) {
            QVERIFY(QDir().mkpath(QueltoHelper::getInstance()->getTestSettingsPath()));
            QVERIFY(writeFile(settingsFile(), file));
        }
        TestSetupRecordUpload testCase;
        QCOMPARE((QList<int>{testCase.recordTime(), testCase.secondsTolerance(), testCase.samplingFrequency(),
                             testCase.downSampleMagneto(), testCase.downSamplePressure()}),
                 values);
    }

    // The check took any shortfall as complete: a track holding 10 of 500
    // samples passed.
    void sampleCheckCountedShortTracksAsComplete_data()
    {
        QTest::addColumn<int>("actual");
        QTest::addColumn<bool>("complete");
        // RecordTime 10 s at 50 Hz with 2 s tolerance: 500 expected, 100 tolerated.
        QTest::newRow("599") << 599 << true;
        QTest::newRow("600") << 600 << false;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("400") << 400 << true;
        QTest::newRow("399") << 399 << false;
        QTest::newRow("10") << 10 << false;
    }
    void sampleCheckCountedShortTracksAsComplete()
    {
        QFETCH(int, actual);
        QFETCH(bool, complete);
        QCOMPARE(TestSetupRecordUpload::trackComplete(actual, 10 * 50, 2 * 50), complete);
    }

    // The simulated device takes a second start of recording: the case must
    // not pass, and it fails in the part that checks the refusal.
    void secondRecordingAcceptedFailsInPartFive()
    {
        QVERIFY(addDevice());
        QString log;
        QCOMPARE(runCase(TestCase::TcTestMultipleRecords, &log), TestCase::RESULT_FAIL);
        QVERIFY2(log.contains("Success! Part 4: Get Device State suceeded at "), qPrintable(log));
        QVERIFY(log.contains("Fail!Part 5: Start recording, must fail failed at "));
        QVERIFY(log.contains("Sender of failure:  SetFeature\r\n"));
    }
};

QUELTO_TEST_CLASS(DeviceRecordTestsTest)
#include "tst_DeviceRecordTests.moc"
