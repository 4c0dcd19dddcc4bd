// A whole magnetometer calibration over a pseudo-terminal, with the real
// measurement registry and processor controller: the device records while
// unplugged, the samples are uploaded, the magnetometer calibration processor
// fits and stores a calibration from them, and the finished run leaves the
// device with its new calibration date and no temporary measurement behind.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Long enough for the fit's sample window (from sample 20000 on) to hold
// more than the 30 s it needs at 100 Hz.
constexpr qint64 UnpluggedMs = 260000;

QList<int> stepsOf(const QSignalSpy& spy)
{
    QList<int> steps;
    for (const QList<QVariant>& args : spy)
        steps << int(args.at(0).value<SetupController::MagnetoCalibration>());
    return steps;
}

// Occupies every thread of the global pool until released, so that a run
// queued meanwhile waits.
class PoolHold
{
public:
    void fill()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        count = pool->maxThreadCount();
        for (int i = 0; i < count; ++i)
            pool->start([this] {
                started.release();
                gate.acquire();
            });
        started.acquire(count);
    }
    void release()
    {
        gate.release(count);
        count = 0;
    }
    // The held tasks still touch the gate while they leave its acquire():
    // they have to be gone before this object's memory is reused, or they
    // write into whatever the stack holds next.
    ~PoolHold()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    QSemaphore started;
    QSemaphore gate;
    int count = 0;
};

} // namespace

class CalibrationRunTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    UploadController* upload = nullptr;
    ProcessorController* processors = nullptr;

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 200);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
        processors = new ProcessorController(rig->measurements());
    }
    void cleanupTestCase()
    {
        rig->reset();
        delete upload;
        upload = nullptr;
        delete processors;
        processors = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    void cleanup()
    {
        rig->reset();
        drainStorageThreads();
    }

    // Without the processor controller telling the measurement that the
    // calibration processor's run on it ended, the sequence waits in
    // MagCalProcess for ever.
    void completeRunStoresCalibrationAndEndsOnItsOwnProcessing()
    {
        const quint64 serial = 0x7a01;
        SimulatedDevice* device = rig->addUsbDevice(serial);
        QVERIFY(device);
        QTRY_VERIFY_WITH_TIMEOUT(rig->devices()->getDeviceOnline(serial), 20000);
        rig->first()->requestDeviceFirmware(serial);
        QTRY_VERIFY_WITH_TIMEOUT(QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0, 20000);
        DeviceRecorder recorder(*device);
        QueltoteDevice* record = rig->devices()->getDeviceBySerial(serial);
        QVERIFY(record);
        QVERIFY(!record->getLastCalibration().isValid());
        QVERIFY(CalibrationDataMatrix::recordsOfDevice(serial).isEmpty());

        SetupController setup(rig->devices(), rig->measurements());
        setup.setUploadController(upload);
        setup.setProcessorController(processors);
        QSignalSpy steps(&setup, &SetupController::calibrationStep);

        // The processing step holds the pool before it starts its run; the
        // finishing step looks at the measurement before it goes.
        PoolHold hold;
        QString recordFile;
        QString dataFolder;
        int compensatedSamples = -1;
        connect(
            &setup, &SetupController::calibrationStep, this,
            [&](SetupController::MagnetoCalibration step) {
                Measurement* measurement = setup.getDeviceCalibration().measurement;
                if (step == SetupController::MagCalProcess) {
                    hold.fill();
                    recordFile = measurement->getAbsoluteFileName();
                    dataFolder = QueltoHelper::getInstance()->getDataPath() + measurement->getMeasurementIDString();
                }
                if (step == SetupController::MagCalFinished) {
                    TrackList* tracks = measurement->getTrackListConst(serial);
                    Track* compensated = tracks ? tracks->getTrackById(Track::MAG_X_COMP) : nullptr;
                    compensatedSamples = compensated ? int(compensated->getNumberOfSamples()) : -1;
                }
            },
            Qt::DirectConnection);

        setup.startMagCalibration(QString::number(serial, 16));
        QPointer<Measurement> measurement = setup.getDeviceCalibration().measurement;
        QVERIFY(measurement);
        const quint64 id = measurement->getMeasurementID();
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 2, 20000);
        QVERIFY(rig->disconnect(serial));
        recorder.advance(UnpluggedMs);
        QVERIFY(rig->replug(serial));
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 6, 60000);

        // The calibration processor was asked for this measurement, and its
        // run waits behind the held pool.
        auto* processor = qobject_cast<CommonProcessor*>(processors->getCurrentProcessor());
        QVERIFY(processor);
        QCOMPARE(processor->getAttribute("ProcessorId").toInt(),
                 int(ProcessorController::KMagnetoCalibrationProcessor));
        QCOMPARE(processor->getInputMeasurement(), measurement.data());
        QCOMPARE(recorder.samplesRecorded(0), int(UnpluggedMs / 10));
        QCOMPARE(compareWithRecording(measurement, recorder.recording(0)), QString());

        // Another measurement's processing ending, and the end of all runs,
        // leave the sequence waiting.
        Measurement* other = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        other->emitSignalProcessingComplete();
        emit processors->allProcessingsFinished();
        QCoreApplication::processEvents();
        QCOMPARE(steps.count(), 6);
        QCOMPARE(rig->measurements()->getMeasurementOnHostById(id), measurement.data());

        hold.release();
        QTRY_COMPARE_WITH_TIMEOUT(steps.count(), 7, 60000);
        QCOMPARE(stepsOf(steps), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
        QCOMPARE(setup.getDeviceCalibration().calibrationStep, SetupController::MagCalIdle);
        // The run compensated every uploaded sample with the fit it stored.
        QCOMPARE(compensatedSamples, recorder.samplesRecorded(0));
        const QFileInfoList stored = CalibrationDataMatrix::recordsOfDevice(serial);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().completeBaseName(), QString::number(id, 16) + "_" + QString::number(serial, 16));
        QCOMPARE(record->getLastCalibration(), stored.first().lastModified());

        // The temporary measurement is gone from the list, from memory and
        // from the disk.
        QVERIFY(rig->measurements()->getMeasurementOnHostById(id) == nullptr);
        QTRY_VERIFY(measurement.isNull());
        QVERIFY(!recordFile.isEmpty());
        QTRY_VERIFY(!QFileInfo::exists(recordFile));
        QTRY_VERIFY(!QFileInfo::exists(dataFolder));
        const QByteArray identifyOff = QByteArray(1, char(INDEX_FEATURE_LED_IDENTIFY)) + QByteArray(1, 0);
        QTRY_COMPARE(device->requests("<SetFeature>").last().payload, identifyOff);
    }
};

QUELTO_TEST_CLASS(CalibrationRunTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CalibrationRun.moc"
