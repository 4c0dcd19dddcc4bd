// The MERLA endurance case run whole against simulated kit devices on the
// controller fixture: the real set-up, record, upload and test controllers
// and a MERLA kit model; the devices record by themselves inside the record
// window the set-up gives them while their clocks follow the wall clock.
// The case's seconds are shortened through its own setter.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "QueltoHelper.h"
#include "Test/TestController.h"
#include "Test/TestMERLA.h"
#include "DeviceCaseRun.h"
#include "support/ControllerRig.h"
#include "support/MerlaKitRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QHash>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Slow enough for a loaded machine: the set-up is done before the record
// window opens, and the registry has seen the devices running before the
// stop asks for them.
constexpr int kMsPerSecond = 400;
constexpr quint64 kHip = 0x5311;
constexpr quint64 kBackpack = 0x5312;

} // namespace

class MerlaEnduranceRunTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<MerlaKitModel> kits;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<UploadController> upload;
    std::unique_ptr<TestController> runner;
    QList<SimulatedDevice*> devices;
    QList<DeviceRecorder*> recorders;
    std::unique_ptr<MerlaKit> kit;
    // Moves the device clocks on with the wall clock.
    QTimer clocks;
    QElapsedTimer wall;
    qint64 moved = 0;

    bool knowsFirmware(quint64 serial)
    {
        rig->first()->requestDeviceFirmware(serial);
        return QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0; }, 20000);
    }

    static void writeSettings(const QByteArray& json)
    {
        const QString folder = QueltoHelper::getInstance()->getTestSettingsPath();
        QDir().mkpath(folder);
        QVERIFY(writeFile(folder + "/TestMERLA.json", json));
    }

    TestCase::ResultCode runCase(QString* log)
    {
        return runCaseAlone(runner.get(), TestCase::TcMERLA, log, 60000,
                            [](TestCase* c) { static_cast<TestMERLA*>(c)->setMillisecondsPerSecond(kMsPerSecond); });
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 1);
        // The device states the registry holds follow within a second, a
        // few case seconds: as within seconds at full scale.
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 1000);
        rig = &ControllerRig::instance();
        // Packet parsers read the devices' firmware from the registry.
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        connect(&clocks, &QTimer::timeout, this, [this] {
            const qint64 now = wall.elapsed();
            for (DeviceRecorder* recorder : qAsConst(recorders))
                recorder->advance(now - moved);
            moved = now;
        });
    }
    void init()
    {
        kits = std::make_unique<MerlaKitModel>(rig->devices()->getDevicesModel(), rig->measurements(), false);
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        upload = std::make_unique<UploadController>(rig->devices(), rig->measurements(), rig->record());
        runner = std::make_unique<TestController>(rig->devices(), rig->measurements(), setup.get(), rig->record(),
                                                  upload.get(), nullptr, kits.get());
        for (quint64 serial : {kHip, kBackpack}) {
            devices << addOnlineDevice(rig, serial);
            QVERIFY(devices.last());
            QVERIFY(knowsFirmware(serial));
            recorders << new DeviceRecorder(*devices.last());
        }
        kit.reset(merlaKit(0xa1, "person", QString::number(kHip, 16), QString::number(kBackpack, 16)));
        kits->addKit(kit.get());
        wall.start();
        moved = 0;
        clocks.start(10);
    }
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(upload->getActiveUploads().isEmpty(), 30000);
        clocks.stop();
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        devices.clear();
        for (Measurement* m : rig->measurements()->getMeasurementsOnHost())
            rig->measurements()->removeMeasurementOnHost(m);
        runner.reset();
        upload.reset();
        setup.reset();
        kits.reset();
        kit.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase()
    {
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }

    // Two iterations: each records inside its window, finds both devices
    // idle after it, uploads and checks the raw accelerometer tracks. The
    // case set its devices up without raw data recording and then checked
    // the raw tracks: every iteration failed with "track Missing".
    void twoIterationsPassNotFailingOnRawTracksLeftUnrecorded()
    {
        writeSettings(R"({"RecordTime": 10, "Iterations": 1})");
        QString log;
        QCOMPARE(runCase(&log), TestCase::RESULT_PASS);
        QCOMPARE(log.count("Iteration: 1\r\n"), 1);
        QCOMPARE(log.count("Iteration: 0\r\n"), 1);
        QCOMPARE(log.count("State of device 5311 after record period: 2\r\n"), 2);
        QCOMPARE(log.count("State of device 5312 after record period: 2\r\n"), 2);
        QCOMPARE(log.count("Device: << 5311\r\n"), 2);
        QCOMPARE(log.count("Device: << 5312\r\n"), 2);
        QCOMPARE(log.count("track present and complete:"), 12);
        QVERIFY2(!log.contains("track Missing") && !log.contains("too little"), qPrintable(log));
        // The second set-up moves the record stop before the start: for the
        // moment between the two the old start and the new stop make a
        // window around "now", and the device records a few packets.
        for (DeviceRecorder* recorder : qAsConst(recorders)) {
            int full = 0;
            for (int i = 0; i < recorder->recordingCount(); ++i)
                full += recorder->samplesRecorded(i) >= 64 ? 1 : 0;
            QCOMPARE(full, 2);
        }
    }

    // "StopWhileRecording" with a record time of 30 s stops the kits 25 s
    // after the iteration began, inside the record window. The stop went
    // only to kits whose copy in the measurement was running, which no kit
    // model moved on: the kits were never stopped.
    void stopWhileRecordingNeverStoppedTheKits()
    {
        writeSettings(R"({"RecordTime": 30, "StopWhileRecording": 1, "Iterations": 0})");
        // When the devices took the first set-up request and the switch-off
        // of recording on time.
        QElapsedTimer since;
        since.start();
        qint64 setUp = -1;
        QHash<quint64, qint64> stopped;
        for (SimulatedDevice* device : qAsConst(devices)) {
            const quint64 serial = device->serial();
            connect(device, &SimulatedDevice::accepted, this,
                    [&, serial](const QByteArray& tag, const QByteArray& payload) {
                        if (tag == "<SetDeviceColor>" && setUp < 0)
                            setUp = since.elapsed();
                        if (tag == "<SetFeature>" && payload == QByteArray::fromHex("1000")
                            && !stopped.contains(serial))
                            stopped.insert(serial, since.elapsed());
                    });
        }
        QString log;
        QCOMPARE(runCase(&log), TestCase::RESULT_PASS);
        QVERIFY(setUp >= 0);
        // Both kit devices are stopped, not before 25 s (the case's timers are
        // coarse: 5 %). When the stop arrives depends on the set-up
        // controller's queue: on a loaded machine it can come after the
        // shortened window, so no upper bound is asserted.
        QCOMPARE(stopped.size(), 2);
        for (qint64 at : qAsConst(stopped))
            QVERIFY2(at - setUp >= 25 * kMsPerSecond * 95 / 100, qPrintable(QString::number(at - setUp)));
        for (DeviceRecorder* recorder : qAsConst(recorders))
            QCOMPARE(recorder->recordingCount(), 1);
    }
};

QUELTO_TEST_CLASS(MerlaEnduranceRunTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaEnduranceRun.moc"
