#pragma once

#include "Controller/AppController.h"
#include "Datalayer/QueltoteDevice.h"

// Starts and stops recording on every connected device at once. Built
// first of all controllers, it also carries the routing of every frame,
// chunk and disconnect of the system.
class RecordController : public AppController
{
    Q_OBJECT
public:
    RecordController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent = nullptr);

    quint64 getLastMeasurementId() const { return lastMeasurementId; }

signals:
    void generatedNewMeasurement(qulonglong MeasurementId);
    void recordingStarted(qulonglong devserial);
    void recordingStopped(qulonglong devserial);
    void recordingActionFailed(qulonglong devserial);

public slots:
    void messageFailed(qulonglong serial) override;
    void messageAborted(qulonglong serial) override;
    void startRecording();
    void stopRecording();
    void updateDevicesState();
    void gotDeviceState(qulonglong devserial, QueltoteDevice::DeviceState state);

private:
    // The state queries this controller queues answer to it as well.
    void requestStateReportingHere(quint64 serial);
    quint64 lastMeasurementId = 0;
};
