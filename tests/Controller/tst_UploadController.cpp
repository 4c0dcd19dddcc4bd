// Uploading recorded measurements from simulated devices through the real
// controllers: in-process links on the interface manager's worker thread,
// the data transfers on threads of their own, real chunk files.
#include "Communication/Messages/Message.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/FlashImage.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace quelto::test;

namespace {

quint64 nextSerial = 0x7400;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The texts of the upload reports with that progress.
QStringList reports(const QSignalSpy& spy, double progress)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy) {
        if (qFuzzyCompare(call.at(1).toDouble() + 2, progress + 2))
            texts << call.at(0).toString();
    }
    return texts;
}

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

} // namespace

class UploadControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    UploadController* upload = nullptr;
    QList<DeviceRecorder*> recorders;

    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 5000))
            return nullptr;
        QCoreApplication::processEvents();
        // Whether its packets end with a CRC follows the firmware it reports.
        rig->first()->requestDeviceFirmware(*serial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(*serial) != 0; }, 5000))
            return nullptr;
        device->clearCounters();
        return device;
    }

    DeviceRecorder* recorderOf(SimulatedDevice* device)
    {
        auto* recorder = new DeviceRecorder(*device);
        recorders << recorder;
        return recorder;
    }

    // Configures the tracks and the rate through the controller base and
    // waits until every device has them.
    bool configure(const QList<SimulatedDevice*>& devices, quint16 frequency = 100)
    {
        for (SimulatedDevice* device : devices) {
            const quint64 s = device->serial();
            rig->first()->scheduleMessage(new SetBaseFreq(s, frequency));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_ACC_XYZ_RAW, 1, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::MPU9250_FUS_Q_FUS, 2, 1, 7));
            rig->first()->scheduleMessage(new AddTrack(s, Track::GPIO_BATT_VOLT, 10, 1, 0));
        }
        return QTest::qWaitFor(
            [&] {
                for (SimulatedDevice* device : devices)
                    if (device->count("<AddTrack>") < 3)
                        return false;
                return true;
            },
            5000);
    }

    // A recording of `ms` device time on every connected device, started and
    // stopped by the record controller; its id.
    quint64 record(const QList<SimulatedDevice*>& devices, const QList<DeviceRecorder*>& clocks, qint64 ms)
    {
        RecordController* recordController = rig->record();
        recordController->startRecording();
        const quint64 id = recordController->getLastMeasurementId();
        if (!QTest::qWaitFor(
                [&] {
                    for (DeviceRecorder* r : clocks)
                        if (!r->isRecording())
                            return false;
                    return true;
                },
                5000))
            return 0;
        for (DeviceRecorder* r : clocks)
            r->advance(ms);
        recordController->stopRecording();
        if (!QTest::qWaitFor(
                [&] {
                    for (DeviceRecorder* r : clocks)
                        if (r->isRecording())
                            return false;
                    return true;
                },
                5000))
            return 0;
        Q_UNUSED(devices)
        return id;
    }

    static bool ended(const QSignalSpy& progress)
    {
        for (const QList<QVariant>& call : progress) {
            const double p = call.at(1).toDouble();
            if (call.at(0).toString() == QLatin1String("all uploads done")
                || call.at(0).toString().startsWith(QLatin1String("Upload incomplete: ")))
                return p == 1 || p == -1;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        // Packet parsers read the devices' firmware from the registry.
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
    }
    void cleanupTestCase()
    {
        rig->reset();
        delete upload;
        upload = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    void cleanup()
    {
        rig->reset();
        qDeleteAll(recorders);
        recorders.clear();
        QTRY_VERIFY(!upload->isReportingProgress() || upload->getActiveUploads().isEmpty());
        drainStorageThreads();
    }

    void uploadOfARecordingStoresEverySample()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        DeviceRecorder* clock = recorderOf(device);
        QVERIFY(configure({device}));
        const quint64 id = record({device}, {clock}, 20000);
        QVERIFY(id != 0);
        QCOMPARE(clock->recordingCount(), 1);
        QCOMPARE(clock->samplesRecorded(0), 2000);

        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(m);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        device->clearCounters();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(ended(progress), 20000);
        QCOMPARE(done.count(), 1);
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(reports(progress, 1), QStringList{"all uploads done"});
        QCOMPARE(compareWithRecording(m, clock->recording(0)), QString());
        QVERIFY(m->isDeviceUploaded(a));
    }
};

QUELTO_TEST_CLASS(UploadControllerTest)
#include "tst_UploadController.moc"
