/*
 * Sends the record switch to the connected devices and turns their state answers into progress
 * texts and signals. A start makes a host measurement, enters the devices in it, queues a switch
 * and a state query for each and then saves the measurement. The switch itself does not report
 * success: recordingStarted and recordingStopped come from gotDeviceState, which is fed by the
 * queries wired up in requestStateReportingHere. Failed and aborted requests both end in
 * recordingActionFailed.
 */
#include "Controller/RecordController.h"

#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QTimer>

RecordController::RecordController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent)
    : AppController(deviceManager, measurements, parent)
{
}

// The base class does its own handling first, then the screens are told.
void RecordController::messageFailed(qulonglong serial)
{
    AppController::messageFailed(serial);
    emit recordingActionFailed(serial);
}

// Reported by the same signal as a failure, so receivers cannot tell the two apart.
void RecordController::messageAborted(qulonglong serial)
{
    AppController::messageAborted(serial);
    emit recordingActionFailed(serial);
}

// The request is made by the base class and not handed back, so this looks through the device's
// scheduled messages for state queries of this controller. An earlier query may still be waiting
// there; the unique connection keeps its answer from arriving twice.
void RecordController::requestStateReportingHere(quint64 serial)
{
    requestDeviceState(serial);
    for (Message* message : scheduledMessages(serial)) {
        auto* state = qobject_cast<GetState*>(message);
        if (state != nullptr && state->getController() == this)
            connect(state, &GetState::gotDeviceState, this, &RecordController::gotDeviceState, Qt::UniqueConnection);
    }
}

void RecordController::startRecording()
{
    if (devManager == nullptr)
        return;
    const QList<quint64> serials = devManager->getConnectedDeviceSerials();
    // Checks the devices before anything is created: one that is already running refuses the whole
    // start, and no measurement is left behind.
    for (quint64 serial : serials) {
        QueltoteDevice* device = devManager->getDeviceBySerial(serial);
        if (device != nullptr && device->getState() == QueltoteDevice::STATE_RUNNING) {
            NotificationHub::instance()->sendProgressRecord(
                QStringLiteral("A connected sensor is already recording, please stop it first."), -1);
            return;
        }
    }
    lastMeasurementId = generateNewMeasurement();
    Measurement* measurement =
        measurementController ? measurementController->getMeasurementOnHostById(lastMeasurementId) : nullptr;
    emit generatedNewMeasurement(lastMeasurementId);
    for (quint64 serial : serials) {
        if (measurement != nullptr) {
            measurement->addDeviceToMeasurement(serial);
            if (QueltoteDevice* device = devManager->getDeviceBySerial(serial))
                measurement->addBtIdentificationToMeasurement(device->getBtIdentificationString());
        }
        NotificationHub::instance()->sendProgressRecord(QStringLiteral("Start recording "), 0.1);
        qCDebug(quSetup).noquote() << "Start recording on sensor: " << QString::number(serial, 16);
        // The switch is queued ahead of the state query, whose answer is meant to show the state
        // after it.
        queueOrRelease(new SetFeature(serial, INDEX_FEATURE_RECORD, true));
        requestStateReportingHere(serial);
    }
    // Saved after the loop, when the serials and Bluetooth identifications of the devices have
    // been added.
    if (measurement != nullptr)
        measurement->saveToDisk();
}

void RecordController::stopRecording()
{
    if (devManager == nullptr)
        return;
    const QList<quint64> serials = devManager->getConnectedDeviceSerials();
    for (quint64 serial : serials) {
        NotificationHub::instance()->sendProgressRecord(QStringLiteral("Stop recording "), 0.1);
        queueOrRelease(new SetFeature(serial, INDEX_FEATURE_RECORD, false), true);
    }
    // Gives the devices a second to stop before they are asked. The timer is bound to this object
    // and lapses with it; the list of connected devices is read anew then.
    QTimer::singleShot(1000, this, &RecordController::updateDevicesState);
}

void RecordController::updateDevicesState()
{
    if (devManager == nullptr)
        return;
    const QList<quint64> serials = devManager->getConnectedDeviceSerials();
    for (quint64 serial : serials)
        requestStateReportingHere(serial);
}

// Runs for each answer, not for each change, so asking twice can repeat a signal. States other
// than running and idle are ignored.
void RecordController::gotDeviceState(qulonglong devserial, QueltoteDevice::DeviceState state)
{
    if (state == QueltoteDevice::STATE_RUNNING) {
        NotificationHub::instance()->sendProgressRecord(
            QStringLiteral("Device: ") + QString::number(devserial, 16) + QStringLiteral(" is sampling."), 1);
        emit recordingStarted(devserial);
    } else if (state == QueltoteDevice::STATE_IDLE) {
        NotificationHub::instance()->sendProgressRecord(
            QStringLiteral("Device: ") + QString::number(devserial, 16) + QStringLiteral(" is stopped."), 1);
        emit recordingStopped(devserial);
    }
}
