#pragma once

// The track list travels in a signal: its type must be complete there.
#include "Datalayer/TrackList.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

class Measurement;
class MeasurementsModel;

// Keeps the measurements on the host and answers look-ups of them by id.
// The host list does not own its measurements yet.
class MeasurementController : public QObject
{
    Q_OBJECT
public:
    explicit MeasurementController(QObject* parent = nullptr);
    ~MeasurementController() override;

    // Puts a measurement on top of the host list (once).
    void addMeasurementOnHost(Measurement* measurement);
    // A new measurement with that id and the running edition as its type,
    // saved and listed; kept by this controller.
    Measurement* addMeasurementOnHost(quint64 id);
    void removeMeasurementOnHost(Measurement* measurement);

    // The first host measurement with that id from the top; null when none.
    Q_INVOKABLE Measurement* getMeasurementOnHostById(quint64 id) const;
    QList<Measurement*> getMeasurementsOnHost() const;
    // The device serials of that host measurement; empty when unknown.
    QList<quint64> getDeviceSerialsInMeasurement(quint64 id) const;

    // ---- measurements found on devices and the uploads and live streams
    // that fill host measurements from them (MeasurementControllerDevices.cpp)
    TrackList* getTrackList(quint64 measurementId, quint64 deviceSerial);
    MeasurementsModel* getMeasurementsOnDeviceModel(quint64 deviceSerial);
    Measurement* getMeasurementOnDeviceById(quint64 deviceSerial, quint64 id);

signals:
    void newMeasurementFound(qulonglong DeviceSerial, qulonglong MeasurementId);
    void DeviceTrackListChanged(qulonglong DeviceSerial, qulonglong MeasurementId, TrackList* trackList);

public slots:
    void foundCompleteMeasurement(qulonglong deviceSerial, qulonglong measurementId, uint startAddress,
                                  uint stopAddress);
    void DeviceTrackFound(qulonglong deviceSerial, qulonglong measurementId, ushort trackID, uchar dataWidth,
                          ushort downSampling, uchar configIndex);
    void trackListComplete(qulonglong deviceSerial, qulonglong measurementId);
    void BaseFrequencyFound(qulonglong deviceSerial, qulonglong measurementId, ushort baseFrequency);
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementId, uint address, float progress);
    void saveMeasurementStateToDisk(qulonglong deviceSerial, qulonglong measurementId);
    void releaseMeasurementData(qulonglong deviceSerial, qulonglong measurementId);

private:
    QMap<quint64, MeasurementsModel*> measurementsOnDeviceModels;
    QList<Measurement*> measurementsOnHost;
    // Those it created itself: released with the controller.
    QList<QPointer<Measurement>> createdOnHost;
};
