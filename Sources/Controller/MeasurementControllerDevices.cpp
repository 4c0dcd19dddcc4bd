// The measurement registry's side that faces the devices: the lists of
// measurements found in the devices' flash, and the slots through which
// uploads and live streams build track lists in host measurements.
#include "Controller/MeasurementController.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

namespace {
// Plain lower-case hex for the log lines, without prefix or padding: 255 becomes "ff".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

// Serial 0 stands for no device and skips the lookup, so it ends in the same warning and null
// result as an unknown measurement. Callers have to check the result.
TrackList* MeasurementController::getTrackList(quint64 measurementId, quint64 deviceSerial)
{
    Measurement* measurement = deviceSerial != 0 ? getMeasurementOnHostById(measurementId) : nullptr;
    if (measurement == nullptr) {
        qDebug().noquote() << "Warning, get Tracklist returns null for dev " << hex(deviceSerial) << " MeasurementId "
                           << hex(measurementId);
        return nullptr;
    }
    return measurement->getTrackList(deviceSerial);
}

// Creates the model on first use, so a caller gets a usable list even for a device that has
// reported nothing yet. getMeasurementOnDeviceById reads the same map but leaves it unchanged.
MeasurementsModel* MeasurementController::getMeasurementsOnDeviceModel(quint64 deviceSerial)
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (model != nullptr)
        return model;
    model = new MeasurementsModel();
    // The parent makes Qt delete the model together with this controller; the map holds plain
    // pointers and frees nothing.
    model->setParent(this);
    // A device's list mirrors its flash: nothing of it is a file on the host,
    // and it keeps the order in which the table reported it.
    model->setEraseFileOnRemove(false);
    model->setUpdateFileOnChange(false);
    model->resetReorder();
    measurementsOnDeviceModels.insert(deviceSerial, model);
    qDebug().noquote() << "Created Measurements Model for device: " << hex(deviceSerial);
    return model;
}

// Null means either that the device has no model yet or that its list lacks the id. The search is
// linear over that one device's list; host measurements are not consulted.
Measurement* MeasurementController::getMeasurementOnDeviceById(quint64 deviceSerial, quint64 id)
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (model == nullptr)
        return nullptr;
    // A const copy of the list: the loop neither detaches the model's own list nor depends on it
    // staying unchanged.
    const QList<Storable*> items = *model->getDataList();
    for (Storable* item : items) {
        // The list holds Storable pointers; an item of another type casts to null and is passed
        // over.
        auto* measurement = qobject_cast<Measurement*>(item);
        if (measurement != nullptr && measurement->getMeasurementID() == id)
            return measurement;
    }
    return nullptr;
}

// Takes a measurement into the device's list once. A second report of the same id returns early,
// so the addresses of the first report stay and newMeasurementFound is not emitted again.
void MeasurementController::foundCompleteMeasurement(qulonglong deviceSerial, qulonglong measurementId,
                                                     uint startAddress, uint stopAddress)
{
    if (getMeasurementOnDeviceById(deviceSerial, measurementId) != nullptr)
        return;
    auto* measurement = new Measurement(nullptr, measurementId);
    // Owned here and released with the registry.
    createdOnHost << measurement;
    // Both addresses are set before the item enters the model and before the signal goes out, so
    // views and receivers find the flash range already filled in.
    measurement->setStartAddress(deviceSerial, startAddress);
    measurement->setStopAddress(deviceSerial, stopAddress);
    getMeasurementsOnDeviceModel(deviceSerial)->prependItem(measurement);
    emit newMeasurementFound(deviceSerial, measurementId);
}

// Adds a track reported by a device to that device's list in the host measurement, not to the
// device's own measurement list. A host measurement with this id must exist beforehand, otherwise
// the track is dropped with a log line.
void MeasurementController::DeviceTrackFound(qulonglong deviceSerial, qulonglong measurementId, ushort trackID,
                                             uchar dataWidth, ushort downSampling, uchar configIndex)
{
    qDebug().noquote() << " DeviceTrack Track: " << hex(trackID);
    Measurement* measurement = getMeasurementOnHostById(measurementId);
    if (measurement == nullptr) {
        qDebug().noquote() << " DeviceTrackFound was emitted for unknown measurement: " << hex(measurementId);
        return;
    }
    // A width of 0 marks a track that carries no data for the host. Leaving here also keeps
    // DeviceTrackListChanged from being emitted for it.
    if (dataWidth == 0) {
        qCDebug(quUpload) << "found invisible track. not creating host track";
        return;
    }
    TrackList* list = measurement->getTrackList(deviceSerial);
    if (list == nullptr)
        return;
    // AddTrack takes the down sampling before the width, the reverse of this slot's parameters:
    // width 2 and down sampling 10 are passed on as 10, 2.
    list->AddTrack(trackID, downSampling, dataWidth, configIndex);
    emit DeviceTrackListChanged(deviceSerial, measurementId, list);
}

// Announces the end of a device's track list, on the list first and then on its measurement.
// Without a list for this device neither of the two is told.
void MeasurementController::trackListComplete(qulonglong deviceSerial, qulonglong measurementId)
{
    Measurement* measurement = getMeasurementOnHostById(measurementId);
    if (measurement == nullptr) {
        qDebug().noquote() << " Tracklist complete was emitted for unknown measurement: " << hex(measurementId);
        return;
    }
    qDebug().noquote() << " TrackList complete: ";
    TrackList* list = measurement->getTrackList(deviceSerial);
    if (list == nullptr)
        return;
    for (Track* track : list->getAllTracks())
        qDebug().noquote() << " Track " << track->getLabel();
    list->emitComplete();
    measurement->emitComplete();
}

// The rate belongs to the measurement as a whole, which is why the serial is unused; with several
// devices each report sets it again.
void MeasurementController::BaseFrequencyFound(qulonglong deviceSerial, qulonglong measurementId, ushort baseFrequency)
{
    Q_UNUSED(deviceSerial)
    Measurement* measurement = getMeasurementOnHostById(measurementId);
    if (measurement == nullptr) {
        qDebug().noquote() << " BaseFrequencyFound complete was emitted for unknown meausrement: "
                           << hex(measurementId);
        return;
    }
    measurement->setSamplingRate(baseFrequency);
}

// Notes how far the upload of this device has come. It runs once per page, and an unknown
// measurement is passed over without a log line.
void MeasurementController::uploadPageDone(qulonglong deviceSerial, qulonglong measurementId, uint address,
                                           float progress)
{
    Q_UNUSED(progress)
    if (Measurement* measurement = getMeasurementOnHostById(measurementId))
        measurement->setLastUploadAddress(deviceSerial, address);
}

// Stores the samples of one device and marks the device as uploaded on success. If saving fails
// the mark is not set here, and the slot can be called again.
void MeasurementController::saveMeasurementStateToDisk(qulonglong deviceSerial, qulonglong measurementId)
{
    qCDebug(quData).noquote() << " saveMeasurementStateToDisk for measurement: " << hex(measurementId)
                              << " and device: " << hex(deviceSerial);
    Measurement* measurement = getMeasurementOnHostById(measurementId);
    if (measurement == nullptr) {
        qDebug().noquote() << " saveMeasurementStateToDisk was called for unknown meausrement: " << hex(measurementId);
        return;
    }
    // A device counts as uploaded only with its samples stored.
    if (measurement->saveSingleTrackList(deviceSerial))
        measurement->addUploadedDevice(deviceSerial);
}

// Drops one device's track list and leaves the other devices of the measurement alone. This slot
// makes no save call, so saveMeasurementStateToDisk has to come first if the samples are to be
// kept.
void MeasurementController::releaseMeasurementData(qulonglong deviceSerial, qulonglong measurementId)
{
    qCDebug(quData).noquote() << " release  data for measurement: " << hex(measurementId)
                              << " and device: " << hex(deviceSerial);
    if (Measurement* measurement = getMeasurementOnHostById(measurementId))
        measurement->releaseSingleTrackList(deviceSerial);
}
