// The set-up and recording cases: their preconditions, the settings of
// the set-up/record/upload case, its sample check and a whole run of the
// several-recordings case against a simulated device.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "Test/DeviceRecordTests.h"
#include "DeviceCaseRun.h"
#include "Test/TestController.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class DeviceRecordTestsTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<UploadController> upload;
    QList<DeviceRecorder*> recorders;
    std::unique_ptr<TestController> runner;
    quint64 nextSerial = 0x5200;

    SimulatedDevice* addDevice() { return addOnlineDevice(rig, nextSerial++); }

    TestCase::ResultCode runCase(qulonglong id, QString* log, int timeoutMs = 60000)
    {
        return runCaseAlone(runner.get(), id, log, timeoutMs);
    }

    // Whether the registry learnt the device's firmware (its packets'
    // check sums follow it).
    bool knowsFirmware(quint64 serial)
    {
        rig->first()->requestDeviceFirmware(serial);
        return QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0; }, 20000);
    }

    static QString settingsFile()
    {
        return QueltoHelper::getInstance()->getTestSettingsPath() + "/TestSetupRecordUpload.json";
    }

    // The device clocks move only when the test moves them: once every
    // device records, its whole record time passes at once.
    QTimer mover;
    bool moved = false;

    // The set-up/record/upload case's settings (2 s at 100 Hz) and its
    // devices, each with a recorder; the mover runs until cleanup.
    QList<SimulatedDevice*> prepareRecordCase(int devices)
    {
        QList<SimulatedDevice*> sims;
        if (!QDir().mkpath(QueltoHelper::getInstance()->getTestSettingsPath())
            || !writeFile(settingsFile(), R"({"RecordTime": 2, "SamplingFrequency": 100, "SecondsTolerance": 1,
                                              "DownSampleMagneto": 5, "DownSamplePressure": 10})"))
            return {};
        for (int i = 0; i < devices; ++i) {
            SimulatedDevice* sim = addDevice();
            if (sim == nullptr || !knowsFirmware(sim->serial()))
                return {};
            sims << sim;
            recorders << new DeviceRecorder(*sim);
        }
        moved = false;
        mover.start(5);
        return sims;
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 2);
        rig = &ControllerRig::instance();
        // Packet parsers read the devices' firmware from the registry.
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        upload = std::make_unique<UploadController>(rig->devices(), rig->measurements(), rig->record());
        runner = std::make_unique<TestController>(rig->devices(), rig->measurements(), setup.get(), rig->record(),
                                                  upload.get(), nullptr, nullptr);
        runner->setCaseWatchdogTime(60000);
        connect(&mover, &QTimer::timeout, this, [this] {
            for (DeviceRecorder* recorder : qAsConst(recorders))
                if (!recorder->isRecording())
                    return;
            if (!moved)
                for (DeviceRecorder* recorder : qAsConst(recorders))
                    recorder->advance(2000);
            moved = true;
        });
    }
    void cleanup()
    {
        // A second device's upload may outlive the case that started it.
        QTRY_VERIFY_WITH_TIMEOUT(upload->getActiveUploads().isEmpty(), 30000);
        mover.stop();
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        QFile::remove(settingsFile());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase()
    {
        runner.reset();
        upload.reset();
        setup.reset();
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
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

    // A recording device refuses a second start (ERROR_ALREADY_RECORDING);
    // one that takes it fails the case in the part that checks the refusal.
    void secondStartOfRecording_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("refused") << true;
        QTest::newRow("accepted") << false;
    }
    void secondStartOfRecording()
    {
        QFETCH(bool, refused);
        SimulatedDevice* device = addDevice();
        QVERIFY(device);
        device->refusesSecondRecordStart = refused;
        QString log;
        const TestCase::ResultCode result = runCase(TestCase::TcTestMultipleRecords, &log);
        QVERIFY2(log.contains("Success! Part 4: Get Device State suceeded at "), qPrintable(log));
        QCOMPARE(log.count("====Test ended :==========="), 1);
        if (refused) {
            QCOMPARE(result, TestCase::RESULT_PASS);
            QVERIFY(!log.contains("Fail!"));
            // Part 6 read the firmware after the refusal.
            QCOMPARE(device->count("<GetFirmware>") >= 1, true);
            QCOMPARE(device->requests("<SetFeature>").last().payload, QByteArray::fromHex("0601"));
        } else {
            QCOMPARE(result, TestCase::RESULT_FAIL);
            QVERIFY(log.contains("Fail!Part 5: Start recording, must fail failed at "));
            QVERIFY(log.contains("Sender of failure:  SetFeature\r\n"));
        }
        QCOMPARE(device->state, quint8(4));
    }

    // Case 4 end to end: set-up with power management, sampling on, a
    // thousand current-value polls per device, sampling off.
    void currentValuesPollEveryDevice_data()
    {
        QTest::addColumn<int>("devices");
        QTest::newRow("one device") << 1;
        QTest::newRow("two devices") << 2;
    }
    void currentValuesPollEveryDevice()
    {
        QFETCH(int, devices);
        QList<SimulatedDevice*> sims;
        for (int i = 0; i < devices; ++i) {
            sims << addDevice();
            QVERIFY(sims.last());
            sims.last()->clearCounters();
        }
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        QString log;
        QCOMPARE(runCase(TestCase::TcCurrentValues, &log, 120000), TestCase::RESULT_PASS);
        // No start report: the case does not call testStart.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(log.contains(
                     QString("==============================success  = %1fail     = 0tAverage = ").arg(1002 * devices)),
                 qPrintable(log));
        for (SimulatedDevice* sim : qAsConst(sims)) {
            QCOMPARE(sim->count("<GetCurVal>"), 1000);
            QCOMPARE(sim->requests("<GetCurVal>").first().payload, QByteArray::fromHex("0002"));
            QCOMPARE(sim->baseFrequency, quint16(1000));
            // Sampling went on before the polls and off after them.
            int on = -1, firstPoll = -1, lastPoll = -1, off = -1;
            const QList<SimulatedDevice::Request>& all = sim->requests();
            for (int i = 0; i < all.size(); ++i) {
                if (all.at(i).tag == "<SetFeature>" && all.at(i).payload == QByteArray::fromHex("1801") && on < 0)
                    on = i;
                if (all.at(i).tag == "<GetCurVal>") {
                    lastPoll = i;
                    if (firstPoll < 0)
                        firstPoll = i;
                }
                if (all.at(i).tag == "<SetFeature>" && all.at(i).payload == QByteArray::fromHex("1800"))
                    off = i;
            }
            QVERIFY(on >= 0 && on < firstPoll);
            QVERIFY(off > lastPoll);
        }
    }

    // Case 5 end to end: set-up from the settings file, a recording of
    // "RecordTime" device seconds, stop, upload, and every track counted;
    // with two devices the first upload reported ends the case.
    void setupRecordUploadCountsEveryTrackErasingNotUnderRunningUploads_data()
    {
        QTest::addColumn<int>("devices");
        QTest::newRow("one device") << 1;
        QTest::newRow("two devices") << 2;
    }
    void setupRecordUploadCountsEveryTrackErasingNotUnderRunningUploads()
    {
        QFETCH(int, devices);
        const QList<SimulatedDevice*> sims = prepareRecordCase(devices);
        QCOMPARE(sims.size(), devices);
        QSignalSpy generated(rig->record(), &RecordController::generatedNewMeasurement);
        QString log;
        QCOMPARE(runCase(TestCase::TcSetupRecordUpload, &log, 60000), TestCase::RESULT_PASS);
        QVERIFY(moved);
        QVERIFY2(log.contains("Tracks: 12\r\n"), qPrintable(log));
        QVERIFY(log.contains("complete tracks  = 12incomplete tracks = 0\r\n"));
        QCOMPARE(log.count(" correct. Actual number of samples:  200 expected: 200Tolerance: 100\r\n"), 6);
        QCOMPARE(log.count(" correct. Actual number of samples:  40 expected: 40Tolerance: 20\r\n"), 3);
        QCOMPARE(log.count(" correct. Actual number of samples:  20 expected: 20Tolerance: 10\r\n"), 3);
        QCOMPARE(log.count("Device: << "), 1);
        for (SimulatedDevice* sim : qAsConst(sims)) {
            QCOMPARE(sim->baseFrequency, quint16(100));
            QCOMPARE(sim->tracks.size(), 12);
        }
        // The recorded measurement is erased after the check; while the
        // other devices still upload into it, only once they ended.
        QCOMPARE(generated.size(), 1);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(generated.first().at(0).toULongLong());
        QVERIFY(m);
        const QString record = m->getAbsoluteFileName();
        if (!upload->getActiveUploads().isEmpty()) {
            QVERIFY(devices > 1);
            QVERIFY(QFileInfo::exists(record));
            QTRY_VERIFY_WITH_TIMEOUT(upload->getActiveUploads().isEmpty(), 30000);
        }
        QTRY_VERIFY(!QFileInfo::exists(record));
    }

    // The device refuses its pages: the case waited for an upload that had
    // ended until its watchdog, without saying what failed.
    void refusedUploadLeftTheCaseWaiting()
    {
        const QList<SimulatedDevice*> sims = prepareRecordCase(1);
        QCOMPARE(sims.size(), 1);
        sims.first()->refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE);
        QString log;
        QCOMPARE(runCase(TestCase::TcSetupRecordUpload, &log, 60000), TestCase::RESULT_FAIL);
        QVERIFY(moved);
        QVERIFY2(log.contains("Upload of device " + QString::number(sims.first()->serial(), 16)
                              + " failed: its data could not be uploaded or stored"),
                 qPrintable(log));
        QVERIFY(!log.contains("complete tracks"));
        sims.first()->clearFaults();
    }
};

QUELTO_TEST_CLASS(DeviceRecordTestsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceRecordTests.moc"
