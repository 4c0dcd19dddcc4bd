#pragma once

// The track list travels in a signal: its type must be complete there.
#include "Datalayer/TrackList.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

class FilteredMeasurementsModel;
class Measurement;
class MeasurementsModel;
class NotificationHub;
class ProcessorController;

// The registry of measurements: the host measurements of the running edition
// (with the four filtered views of the measurement screens), one list per
// device of the measurements found in its flash, the parser slots that build
// track lists during uploads and live streams, exports, the reload of the data
// folder and the import of the sample data. It sends no device requests.
//
// Lists change on the GUI thread only; look-ups by id may come from any
// thread and read the host list under its model's lock.
class MeasurementController : public QObject
{
    Q_OBJECT
public:
    explicit MeasurementController(QObject* parent = nullptr);
    ~MeasurementController() override;

    // ---- look-ups and lists ---------------------------------------------------
    // The first host measurement with that id from the top; null when none.
    Q_INVOKABLE Measurement* getMeasurementOnHostById(quint64 id) const;
    // Null with a debug line for a row outside the list: the screens may pass any row.
    Q_INVOKABLE Measurement* getMeasurementOnHostByIndex(int index) const;
    QList<Measurement*> getMeasurementsOnHost() const;
    // The device serials of that host measurement; empty when unknown.
    QList<quint64> getDeviceSerialsInMeasurement(quint64 id) const;
    TrackList* getTrackList(quint64 measurementId, quint64 deviceSerial) const;
    MeasurementsModel* getMeasurementsOnDeviceModel(quint64 deviceSerial);
    Q_INVOKABLE Measurement* getMeasurementOnDeviceByIndex(quint64 deviceSerial, int index) const;
    Measurement* getMeasurementOnDeviceById(quint64 deviceSerial, quint64 id) const;
    MeasurementsModel* getMeasurementsOnHostModel() const { return measurementsOnHostModel; }
    FilteredMeasurementsModel* getFilteredMeasurementsModel() const { return filteredMeasurementsModel; }
    FilteredMeasurementsModel* getFilteredMeasurementsPendingModel() const { return filteredMeasurementsPendingModel; }
    FilteredMeasurementsModel* getFilteredMeasurementActiveModel() const { return filteredMeasurementsActiveModel; }
    FilteredMeasurementsModel* getFilteredMeasurementsFinishedModel() const
    {
        return filteredMeasurementsFinishedModel;
    }
    Q_INVOKABLE QVariant getMeasurementAttribute(quint64 id, QString key, QVariant defaultValue) const;
    // An id text that is not hexadecimal or names no host measurement does nothing.
    Q_INVOKABLE void setAttribute(QString measurementId, QString key, QVariant value);

    void setProcessorController(ProcessorController* controller) { processorController = controller; }

    // Lists a measurement someone else keeps (once), whatever its type.
    void addMeasurementOnHost(Measurement* measurement);
    // Takes a measurement off the host list; its record stays on disk.
    void removeMeasurementOnHost(Measurement* measurement);

public slots:
    // ---- creation, listing and loading ---------------------------------------
    Measurement* generateMeasurementOnHost();
    // A new measurement with that id and the running edition as its type,
    // saved and listed; kept by this controller.
    Measurement* addMeasurementOnHost(quint64 id);
    // Lists it at the top only when its type is the running edition.
    void addMeasurementOnHostToList(Measurement* measurement);
    void reloadStorables();
    void scanMeasurement(quint64 id);
    void loadSampleData();
    // Whether "sampledata.zip" stands beside the program: the welcome offers
    // the import only then.
    bool sampleDataAvailable() const;

    // ---- fed by the stream parsers --------------------------------------------
    // An entry whose addresses lie outside the flash is damaged: it is
    // reported and not listed, so no upload ever walks it.
    void foundCompleteMeasurement(qulonglong serial, qulonglong id, uint startAddress, uint stopAddress);
    void DeviceTrackFound(qulonglong serial, qulonglong id, ushort trackId, uchar dataWidth, ushort downSampling,
                          uchar configIndex);
    void trackListComplete(qulonglong serial, qulonglong id);
    void BaseFrequencyFound(qulonglong serial, qulonglong id, ushort frequency);
    void uploadPageDone(qulonglong serial, qulonglong id, uint address, float progress);
    void saveMeasurementStateToDisk(qulonglong serial, qulonglong id);
    void releaseMeasurementData(qulonglong serial, qulonglong id);

    // ---- export ------------------------------------------------------------------
    void exportMeasurement(Measurement* measurement);
    void exportMeasurement(Measurement* measurement, QVariantList devices, QVariantList tracks);

signals:
    void newMeasurementFound(qulonglong DeviceSerial, qulonglong MeasurementId);
    void DeviceTrackListChanged(qulonglong DeviceSerial, qulonglong MeasurementId, TrackList* trackList);
    void measurementsChanged();
    void extractedSampleData();
    // The import read nothing of the archive; the data folder is as before.
    void sampleDataImportFailed(const QString& reason);

private slots:
    void reloadStorablesFinished();

private:
    // Runs on the global pool: touches only the file system, then reports.
    void extractSampleData(const QString& fileName);
    void keep(Measurement* measurement);

    MeasurementsModel* measurementsOnHostModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsPendingModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsActiveModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsFinishedModel = nullptr;
    QHash<quint64, MeasurementsModel*> measurementsOnDeviceModels;
    ProcessorController* processorController = nullptr;
    QMutex exportMutex;
    NotificationHub* notificationHub = nullptr;
    // Measurements this controller made or loaded: released with it, since a
    // measurement ignores its parent and the models own nothing. Objects other
    // components may still hold are not deleted before that.
    QList<QPointer<Measurement>> owned;
    QFuture<void> sampleImport;
};
