// The magnetometer calibration sequence of the set-up controller: the device
// records its raw magnetometer while unplugged and turned in every
// direction; once back, the recording is stopped, uploaded and processed, and
// the temporary measurement goes.
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

namespace {
constexpr quint32 CalibrationColor = 0x1F8FFF;
constexpr int CalibrationBaseFrequency = 100;

// Takes the measurement off the host list (its files go with it) and
// deletes the object once the event loop is back.
void dropCalibrationMeasurement(MeasurementController* measurements, Measurement* measurement)
{
    if (measurements != nullptr && measurements->getMeasurementsOnHostModel() != nullptr)
        measurements->getMeasurementsOnHostModel()->deleteMeasurement(measurement->getMeasurementIDString());
    measurement->deleteLater();
}
} // namespace

void SetupController::startMagCalibration(QString serial)
{
    const quint64 deviceSerial = Helper::quint64FromHexString(serial);
    QueltoteDevice* device = devManager != nullptr && deviceSerial != 0 ? devManager->getDeviceBySerial(deviceSerial)
                                                                        : nullptr;
    if (device == nullptr || measurementController == nullptr) {
        qCDebug(quSetup).noquote() << "startMagCalibration: no device " << serial;
        return;
    }
    abandonMagCalibration();
    devCal.device = device;
    devCal.calibrationStep = MagCalIdle;
    const quint64 id = Helper::generateId64Bit();
    Measurement* measurement = measurementController->addMeasurementOnHost(id);
    if (Measurement* listed = measurementController->getMeasurementOnHostById(id))
        measurement = listed;
    devCal.measurement = measurement;
    measurement->addDeviceToMeasurement(deviceSerial);
    stepMagCalibrationFSM();
}

void SetupController::abandonMagCalibration()
{
    Measurement* measurement = devCal.measurement;
    const bool waiting = bool(magCalWait);
    disconnect(magCalAbortWait);
    magCalAbortWait = QMetaObject::Connection();
    if (!waiting && measurement == nullptr)
        return;
    // The step whose wait is dropped tells what of the old run still holds
    // the measurement.
    const MagnetoCalibration next = devCal.calibrationStep;
    disconnect(magCalWait);
    magCalWait = QMetaObject::Connection();
    devCal.measurement = nullptr;
    devCal.calibrationStep = MagCalIdle;
    qCDebug(quSetup).noquote().nospace() << "Abandoning the unfinished magnetometer calibration at step " << int(next)
                                         << (measurement ? QStringLiteral(" of measurement ")
                                                               + measurement->getMeasurementIDString()
                                                         : QString());
    // Stops what the old run started, and lets a state query see the device
    // idle before a new run switches recording on again: a device that only
    // ever reported running would never announce its new recording.
    if (QueltoteDevice* old = devCal.device) {
        const quint64 serial = old->getSerial();
        if (devManager != nullptr && devManager->getDeviceOnline(serial)) {
            schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
            schedule(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, false));
            requestDeviceState(serial);
        }
    }
    if (measurement == nullptr)
        return;
    if (next == MagCalProcess && uploadController != nullptr)
        uploadController->cancelAllUploads(measurement);
    if (next == MagCalFinished) {
        // A processing run may still read it: it goes when that run ends.
        MeasurementController* measurements = measurementController;
        connect(measurement, &Measurement::signalProcessingComplete, measurement,
                [measurements, measurement](Measurement*) { dropCalibrationMeasurement(measurements, measurement); });
        return;
    }
    dropCalibrationMeasurement(measurementController, measurement);
}

bool SetupController::isCalibrationUpload(quint64 deviceSerial, quint64 measurementID) const
{
    return devCal.device != nullptr && devCal.measurement != nullptr && deviceSerial == devCal.device->getSerial()
           && measurementID == devCal.measurement->getMeasurementID();
}

void SetupController::magCalUploadDone(qulonglong deviceSerial, qulonglong measurementID)
{
    if (!isCalibrationUpload(deviceSerial, measurementID))
        return;
    stepMagCalibrationFSM();
}

void SetupController::magCalUploadAborted(qulonglong deviceSerial, qulonglong measurementID)
{
    if (!isCalibrationUpload(deviceSerial, measurementID))
        return;
    qCWarning(quSetup).noquote() << "Magnetometer calibration of device " + QString::number(deviceSerial, 16)
                                        + " ended: its recording could not be uploaded";
    // Without this the sequence waited for an upload that had ended.
    abandonMagCalibration();
    emit calibrationFailed(tr("The calibration recording could not be uploaded, so the device was not calibrated. "
                              "Check that it is plugged in and press Start to calibrate again."));
}

void SetupController::stepMagCalibrationFSM()
{
    disconnect(magCalWait);
    magCalWait = QMetaObject::Connection();
    disconnect(magCalAbortWait);
    magCalAbortWait = QMetaObject::Connection();
    const MagnetoCalibration step = devCal.calibrationStep;
    emit calibrationStep(step);
    QueltoteDevice* device = devCal.device;
    Measurement* measurement = devCal.measurement;
    if (device == nullptr || measurement == nullptr)
        return;
    const quint64 serial = device->getSerial();
    // Each step makes its wait before it acts, so an event its own action
    // causes at once is not missed.
    switch (step) {
    case MagCalIdle:
        devCal.calibrationStep = MagCalWaitUnplug;
        magCalWait = connect(device, &QueltoteDevice::deviceRunning, this, &SetupController::stepMagCalibrationFSM);
        schedule(new SetDeviceColor(serial, CalibrationColor));
        schedule(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, true));
        schedule(new ResetTracks(serial));
        schedule(new SetBaseFreq(serial, CalibrationBaseFrequency));
        for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
            addDeviceTrack(measurement, new AddTrack(serial, id, 0, 1, 1));
        schedule(new SetMeasurementId(serial, measurement->getMeasurementID()));
        schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, true));
        schedule(new StoreSettings(serial));
        requestDeviceState(serial);
        break;
    case MagCalWaitUnplug:
        devCal.calibrationStep = MagCalSample;
        magCalWait = connect(device, &QueltoteDevice::disconnected, this, &SetupController::stepMagCalibrationFSM);
        break;
    case MagCalSample:
        devCal.calibrationStep = MagCalStop;
        magCalWait = connect(device, &QueltoteDevice::connected, this, &SetupController::stepMagCalibrationFSM);
        break;
    case MagCalStop:
        devCal.calibrationStep = MagCalUpload;
        magCalWait = connect(device, &QueltoteDevice::deviceIdle, this, &SetupController::stepMagCalibrationFSM);
        schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
        break;
    case MagCalUpload:
        devCal.calibrationStep = MagCalProcess;
        if (uploadController == nullptr) {
            qCWarning(quSetup).noquote() << "Magnetometer calibration: no upload controller, the sequence waits";
            break;
        }
        magCalWait = connect(uploadController, &UploadController::uploadDone, this, &SetupController::magCalUploadDone);
        // Queued: the sequence ends (and cancels what is left of its upload)
        // once the upload controller is out of its own report.
        magCalAbortWait = connect(uploadController, &UploadController::uploadAborted, this,
                                  &SetupController::magCalUploadAborted, Qt::QueuedConnection);
        uploadController->uploadMeasurement(measurement);
        break;
    case MagCalProcess:
        devCal.calibrationStep = MagCalFinished;
        // Only the end of this measurement's processing counts: another run
        // ending first would leave the calibration without its data.
        magCalWait =
            connect(measurement, &Measurement::signalProcessingComplete, this, &SetupController::stepMagCalibrationFSM);
        if (processorController == nullptr) {
            qCWarning(quSetup).noquote() << "Magnetometer calibration: no processor controller, the sequence waits";
            break;
        }
        processorController->processMeasurement(measurement->getMeasurementID(),
                                                ProcessorController::KMagnetoCalibrationProcessor, false, false,
                                                QString());
        break;
    case MagCalFinished:
        devCal.calibrationStep = MagCalIdle;
        devCal.measurement = nullptr;
        schedule(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, false));
        device->updateLastCalibration();
        dropCalibrationMeasurement(measurementController, measurement);
        break;
    }
}
