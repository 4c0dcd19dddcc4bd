/*
 * Registers measurements by id and carries them from creation, disk scan or device report to the
 * lists, to disk and to export. The models only show measurements: ownership lies in one list that
 * keep fills and the destructor empties, so taking an entry off a list does not end its life.
 * Slots that receive parser reports look the measurement up in the host list on each call, so it
 * must be listed there before its tracks, sampling rate or page addresses arrive. Sample data
 * takes a longer path: a pool task unpacks it, a queued call returns to this object's thread, and
 * a signal then starts the reload of the data folder.
 */
#include "Controller/MeasurementController.h"

#include "Datalayer/ArchiveEntries.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/UnreadFiles.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Lower-case digits without prefix or padding, used for log texts: 255 becomes "ff" and 0 becomes
// "0".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// The seams of the device models answer through the controller they were
// handed; they hold no state of their own.
QObject* measurementsModelOfDevice(MeasurementController* controller, quint64 serial)
{
    return controller->getMeasurementsOnDeviceModel(serial);
}

QList<quint64> devicesOfMeasurement(MeasurementController* controller, quint64 id)
{
    return controller->getDeviceSerialsInMeasurement(id);
}

// A flash-table address inside the flash's geometry.
bool insideFlash(quint32 packed)
{
    // The address packs three fields: lun in the top 8 bits, block in the middle 16, page in the
    // low 8. The narrowing casts cut off the higher fields. 0x01020304 gives lun 1, block 0x0203 =
    // 515 and page 4.
    const quint8 lun = quint8(packed >> 24);
    const quint16 block = quint16(packed >> 8);
    const quint8 page = quint8(packed);
    // The limits are exclusive: a field equal to its maximum is already outside.
    return lun < FlashAddress::kMaxLun && block < FlashAddress::kMaxBlock && page < FlashAddress::kMaxPage;
}

} // namespace

MeasurementController::MeasurementController(QObject* parent)
    : QObject(parent)
{
    // Track lists travel in queued signals to the upload and live parsers.
    qRegisterMetaType<TrackList*>("TrackList*");
    // The host model comes first because the four filtered views below are built on it.
    measurementsOnHostModel = new MeasurementsModel();
    // A deletion in the model is passed on as this controller's own signal, so listeners need not
    // know the model.
    connect(measurementsOnHostModel, &MeasurementsModel::measurementDeleted, this,
            &MeasurementController::measurementsChanged);
    filteredMeasurementsModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ANYSTATE);
    filteredMeasurementsPendingModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_PENDING);
    filteredMeasurementsActiveModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ACTIVE);
    filteredMeasurementsFinishedModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_FINISHED);
    notificationHub = NotificationHub::instance();
    DevicesModel::setMeasurementsModelSource(&measurementsModelOfDevice);
    FilteredDevicesModel::setMeasurementDevicesSource(&devicesOfMeasurement);
}

// The order matters: first the pool task ends, then the views go before the model they read, then
// the models before the measurements they list. A queued import report still pending is dropped by
// Qt together with its receiver.
MeasurementController::~MeasurementController()
{
    // The import's pool task posts back to this object.
    sampleImport.waitForFinished();
    delete filteredMeasurementsFinishedModel;
    delete filteredMeasurementsActiveModel;
    delete filteredMeasurementsPendingModel;
    delete filteredMeasurementsModel;
    delete measurementsOnHostModel;
    qDeleteAll(measurementsOnDeviceModels);
    // The entries are guarded pointers: a measurement already deleted elsewhere reads as null here
    // and is skipped instead of being deleted twice.
    for (const QPointer<Measurement>& measurement : qAsConst(owned)) {
        if (measurement.isNull())
            continue;
        measurement->unloadAllData();
        delete measurement.data();
    }
}

void MeasurementController::keep(Measurement* measurement)
{
    // Null is ignored, so creators and the scan's signal can hand over their result unchecked.
    // Duplicates are not filtered; a second entry for the same object turns null once the first
    // one is deleted.
    if (measurement != nullptr)
        owned << measurement;
}

// ---- look-ups and lists ----------------------------------------------------------------------

Measurement* MeasurementController::getMeasurementOnHostById(quint64 id) const
{
    if (Measurement* found = measurementsOnHostModel->findById(id))
        return found;
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: " + hex(id);
    return nullptr;
}

Measurement* MeasurementController::getMeasurementOnHostByIndex(int index) const
{
    const QList<Measurement*> listed = measurementsOnHostModel->measurements();
    if (index < 0 || index >= listed.size()) {
        qDebug().noquote() << " MeasurementController was asked for measurement at invalid index: "
                                  + QString::number(index);
        return nullptr;
    }
    return listed.at(index);
}

QList<Measurement*> MeasurementController::getMeasurementsOnHost() const
{
    return measurementsOnHostModel->measurements();
}

QList<quint64> MeasurementController::getDeviceSerialsInMeasurement(quint64 id) const
{
    Measurement* m = getMeasurementOnHostById(id);
    return m ? m->getDeviceSerialsInMeasurement() : QList<quint64>{};
}

TrackList* MeasurementController::getTrackList(quint64 measurementId, quint64 deviceSerial) const
{
    // Serial 0 counts as no device and is turned down before the look-up. An unknown measurement
    // id ends in the same null, but logs a line in the look-up as well.
    Measurement* m = deviceSerial != 0 ? getMeasurementOnHostById(measurementId) : nullptr;
    if (m == nullptr) {
        qDebug().noquote() << "Warning, get Tracklist returns null for dev " + hex(deviceSerial) + " MeasurementId "
                                  + hex(measurementId);
        return nullptr;
    }
    return m->getTrackList(deviceSerial);
}

MeasurementsModel* MeasurementController::getMeasurementsOnDeviceModel(quint64 deviceSerial)
{
    // The first request for a serial creates its list, later ones return the same object. Even
    // asking about a device that has reported nothing therefore leaves an empty list behind.
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (model == nullptr) {
        model = new MeasurementsModel();
        // A device's list mirrors its flash: nothing of it is a file on the
        // host to erase or rewrite.
        model->setEraseFileOnRemove(false);
        model->setUpdateFileOnChange(false);
        measurementsOnDeviceModels.insert(deviceSerial, model);
        qDebug().noquote() << "Created Measurements Model for device: " + hex(deviceSerial);
    }
    // A parentless object returned to QML may otherwise be taken over and collected by the QML
    // engine while the hash still points to it.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

Measurement* MeasurementController::getMeasurementOnDeviceByIndex(quint64 deviceSerial, int index) const
{
    const QString asked = "Measurement Controller was asked for measurement on device  " + QString::number(deviceSerial)
                          + ", at index: " + QString::number(index);
    // Reads the hash directly rather than through getMeasurementsOnDeviceModel, so asking for an
    // unknown device creates no list.
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (model == nullptr) {
        qDebug().noquote() << asked + " Device does not exist. ";
        return nullptr;
    }
    const QList<Measurement*> listed = model->measurements();
    if (index < 0 || index >= listed.size()) {
        qDebug().noquote() << asked + " Index does not exist. ";
        return nullptr;
    }
    return listed.at(index);
}

Measurement* MeasurementController::getMeasurementOnDeviceById(quint64 deviceSerial, quint64 id) const
{
    // An unknown device and an unknown id both give null, without a log line and without creating
    // a list.
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    return model ? model->findById(id) : nullptr;
}

QVariant MeasurementController::getMeasurementAttribute(quint64 id, QString key, QVariant defaultValue) const
{
    Measurement* m = getMeasurementOnHostById(id);
    // The default serves twice: it is returned for an unknown measurement and handed on for the
    // attribute look-up of a known one.
    return m ? m->getAttribute(key, defaultValue) : defaultValue;
}

void MeasurementController::setAttribute(QString measurementId, QString key, QVariant value)
{
    bool ok = false;
    const quint64 id = Helper::quint64FromHexString(measurementId, &ok);
    if (!ok)
        return;
    Measurement* m = getMeasurementOnHostById(id);
    if (m == nullptr)
        return;
    m->setAttribute(key, value);
    m->saveToDisk();
}

void MeasurementController::addMeasurementOnHost(Measurement* measurement)
{
    // The check compares pointers, not ids: the same object is listed once, but another object
    // with the same id would still be added.
    if (measurement != nullptr && !measurementsOnHostModel->measurements().contains(measurement))
        measurementsOnHostModel->addMeasurement(measurement);
}

void MeasurementController::removeMeasurementOnHost(Measurement* measurement)
{
    // Removing a row would otherwise erase the measurement's file too, so erasing is off for the
    // length of the loop.
    measurementsOnHostModel->setEraseFileOnRemove(false);
    const QList<Measurement*> listed = measurementsOnHostModel->measurements();
    // Runs from the last row up so that a removal shifts only rows already visited and the copied
    // list stays in step with the model. With rows 0 to 3, removing row 2 moves row 3 to 2, and
    // the loop goes on with row 1.
    for (int row = listed.size() - 1; row >= 0; --row) {
        if (listed.at(row) == measurement)
            measurementsOnHostModel->removeRow(row);
    }
    // Erasing is switched on again whatever it was before; an early return above this line would
    // leave later removals without their file erase.
    measurementsOnHostModel->setEraseFileOnRemove(true);
}

// ---- creation, listing and loading -------------------------------------------------------------

Measurement* MeasurementController::generateMeasurementOnHost()
{
    // The new measurement gets a generated id and is kept, but neither saved nor listed here; that
    // is left to the caller.
    auto* measurement = new Measurement(nullptr, Helper::generateId64Bit());
    QQmlEngine::setObjectOwnership(measurement, QQmlEngine::CppOwnership);
    keep(measurement);
    return measurement;
}

Measurement* MeasurementController::addMeasurementOnHost(quint64 id)
{
    auto* measurement = new Measurement(nullptr, id);
    keep(measurement);
    // The type is set before the save, so the record on disk carries it, and before the listing,
    // which compares it with the running edition.
    measurement->setMeasurementType(int(QueltoHelper::getInstance()->getSelectedApp()));
    measurement->saveToDisk();
    addMeasurementOnHostToList(measurement);
    return measurement;
}

void MeasurementController::addMeasurementOnHostToList(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    // The edition is read on each call, so a changed setting applies to the next measurement
    // added. A measurement of another type stays kept but unlisted.
    const int edition = QueltoHelper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
    if (measurement->getMeasurementType() != edition)
        return;
    measurementsOnHostModel->addMeasurement(measurement);
}

void MeasurementController::reloadStorables()
{
    // Only the list is emptied. The old objects stay in the owned list, so pointers held elsewhere
    // remain valid through a reload.
    measurementsOnHostModel->clear();
    // Everything is read again: what is still damaged is named again.
    UnreadFiles::instance()->clear();
    notificationHub->sendProgressIO(tr("Initializing..."), -1);
    auto* scanner = new Measurement(nullptr, 0);
    // Every measurement the scan reads is kept here: the host list and the
    // edition filter decide only what is shown.
    connect(scanner, &Measurement::loadedMeasurementFromDisk, this, &MeasurementController::keep, Qt::UniqueConnection);
    // Slots of one signal run in the order they were connected: keep comes first, so a measurement
    // is owned before it can appear in a list.
    connect(scanner, &Measurement::loadedMeasurementFromDisk, this, &MeasurementController::addMeasurementOnHostToList,
            Qt::UniqueConnection);
    connect(scanner, &Storable::scanFinished, this, &MeasurementController::reloadStorablesFinished,
            Qt::UniqueConnection);
    // Started last, when the connections are in place, so that no loaded measurement and no end of
    // the scan is missed.
    scanner->scanForFilesAndLoadParallel(true);
}

void MeasurementController::reloadStorablesFinished()
{
    notificationHub->sendProgressIO(tr("Ready"), 1);
    emit measurementsChanged();
    // Measurements are put at the top as the parallel scan delivers them, so their order is
    // settled once at the end.
    measurementsOnHostModel->reorder();
}

void MeasurementController::scanMeasurement(quint64 id)
{
    // An id already listed is not loaded again, which keeps a second object for it off the list.
    if (id == 0 || measurementsOnHostModel->findById(id) != nullptr)
        return;
    auto* measurement = new Measurement(nullptr, id);
    if (!measurement->loadSelfFromDisk()) {
        qCWarning(quData).noquote() << " Measurement " + hex(id) + " could not be loaded from disk";
        // Deleted directly because keep has not seen it yet; only a successful load hands it over.
        delete measurement;
        return;
    }
    keep(measurement);
    // A measurement of another edition is kept but does not appear in the list.
    addMeasurementOnHostToList(measurement);
    measurementsOnHostModel->reorder();
}

namespace {
QString sampleDataFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/sampledata.zip");
}
} // namespace

bool MeasurementController::sampleDataAvailable() const
{
    return QFileInfo(sampleDataFile()).isFile();
}

void MeasurementController::loadSampleData()
{
    qDebug().noquote() << "Quelto loads sample data";
    const QString fileName = sampleDataFile();
    if (!QFileInfo::exists(fileName)) {
        qDebug().noquote() << "sample data not available!";
        return;
    }
    // The unique connection lets this method run repeatedly: plain connects would add up, and the
    // second import would trigger two reloads.
    connect(this, &MeasurementController::extractedSampleData, this, &MeasurementController::reloadStorables,
            Qt::UniqueConnection);
    // Blocks the caller until the previous import has ended. Before the first import the future is
    // default-constructed and counts as finished, so this returns at once.
    sampleImport.waitForFinished(); // one import at a time
    notificationHub->sendProgressIO(tr("Importing..."), -1);
    // The file name is captured by value because the local is gone when the task runs. The
    // captured this stays valid because the destructor waits for this future.
    sampleImport =
        QtConcurrent::run(QThreadPool::globalInstance(), [this, fileName]() { extractSampleData(fileName); });
}

void MeasurementController::extractSampleData(const QString& fileName)
{
    // The archive comes from outside: its entries are checked, so nothing
    // lands outside the data folder.
    const int written =
        extractArchiveChecked(fileName, QueltoHelper::getInstance()->getDataPath(), QStringLiteral(" Sample data"));
    if (written < 0)
        qCWarning(quData).noquote() << " Sample data archive " + fileName + " could not be read";
    // Finished on the GUI thread: the screens and the reload see "Ready" of
    // the import before the reload's own progress, in that order.
    QMetaObject::invokeMethod(
        this,
        [this, written, fileName]() {
            notificationHub->sendProgressIO(tr("Ready"), 1);
            if (written < 0)
                emit sampleDataImportFailed(tr("%1 is not a readable archive.").arg(fileName));
            qDebug().noquote() << "sample data copied, reloading...";
            emit extractedSampleData();
        },
        Qt::QueuedConnection);
}

// ---- fed by the stream parsers -------------------------------------------------------------------

void MeasurementController::foundCompleteMeasurement(qulonglong serial, qulonglong id, uint startAddress,
                                                     uint stopAddress)
{
    // Checked before the device's list is requested, so a damaged entry does not create a list
    // either.
    if (!insideFlash(startAddress) || !insideFlash(stopAddress)) {
        qCWarning(quUpload).noquote() << " Damaged flash table entry of device " + hex(serial) + ": measurement "
                                             + hex(id) + " from " + hex(startAddress) + " to " + hex(stopAddress)
                                             + " lies outside the flash, not listed";
        return;
    }
    MeasurementsModel* model = getMeasurementsOnDeviceModel(serial);
    // A device may report the same measurement again; the first entry stays and no second signal
    // is sent.
    if (model->findById(id) != nullptr)
        return;
    auto* measurement = new Measurement(nullptr, id);
    keep(measurement);
    // Both addresses are in place before the measurement is listed and announced, so receivers
    // find it complete with its flash range.
    measurement->setStartAddress(serial, startAddress);
    measurement->setStopAddress(serial, stopAddress);
    model->prependItem(measurement);
    emit newMeasurementFound(serial, id);
}

void MeasurementController::DeviceTrackFound(qulonglong serial, qulonglong id, ushort trackId, uchar dataWidth,
                                             ushort downSampling, uchar configIndex)
{
    qDebug().noquote() << " DeviceTrack Track: " + hex(trackId);
    Measurement* m = getMeasurementOnHostById(id);
    if (m == nullptr) {
        qDebug().noquote() << " DeviceTrackFound was emitted for unknown measurement: " + hex(id);
        return;
    }
    // A width of 0 marks a track that is not shown: it gets no host track and no change signal.
    if (dataWidth == 0) {
        qCDebug(quUpload).noquote() << "found invisible track. not creating host track";
        return;
    }
    TrackList* list = m->getTrackList(serial);
    if (list == nullptr)
        return;
    list->AddTrack(trackId, downSampling, dataWidth, configIndex);
    // Sent after each added track with the list as it stands, so receivers see it grow;
    // trackListComplete marks the end.
    emit DeviceTrackListChanged(serial, id, list);
}

void MeasurementController::trackListComplete(qulonglong serial, qulonglong id)
{
    Measurement* m = getMeasurementOnHostById(id);
    if (m == nullptr) {
        qDebug().noquote() << " Tracklist complete was emitted for unknown measurement: " + hex(id);
        return;
    }
    qDebug().noquote() << " TrackList complete: ";
    TrackList* list = m->getTrackList(serial);
    if (list == nullptr)
        return;
    for (Track* track : list->getAllTracks())
        qDebug().noquote() << " Track " + track->getLabel();
    // The device's list reports before the measurement. With several devices the measurement
    // reports once per completed list, not once overall.
    list->emitComplete();
    m->emitComplete();
}

void MeasurementController::BaseFrequencyFound(qulonglong serial, qulonglong id, ushort frequency)
{
    Q_UNUSED(serial)
    Measurement* m = getMeasurementOnHostById(id);
    if (m == nullptr) {
        qDebug().noquote() << " BaseFrequencyFound complete was emitted for unknown meausrement: " + hex(id);
        return;
    }
    // The rate belongs to the whole measurement, which is why the serial is unused: with several
    // devices the last report is the one set.
    m->setSamplingRate(frequency);
}

// Records the page address per device, so uploads of several devices into one measurement keep
// separate positions. An unknown measurement is passed over.
void MeasurementController::uploadPageDone(qulonglong serial, qulonglong id, uint address, float progress)
{
    Q_UNUSED(progress)
    if (Measurement* m = getMeasurementOnHostById(id))
        m->setLastUploadAddress(serial, address);
}

void MeasurementController::saveMeasurementStateToDisk(qulonglong serial, qulonglong id)
{
    Measurement* m = getMeasurementOnHostById(id);
    if (m == nullptr) {
        qDebug().noquote() << " saveMeasurementStateToDisk was called for unknown meausrement: " + hex(id);
        return;
    }
    qCDebug(quData).noquote() << " saveMeasurementStateToDisk for measurement: " + hex(id)
                                     + " and device: " + hex(serial);
    // A device counts as uploaded only with its samples stored.
    if (m->saveSingleTrackList(serial))
        m->addUploadedDevice(serial);
}

// Makes no save call of its own; whoever needs the samples on disk calls
// saveMeasurementStateToDisk first.
void MeasurementController::releaseMeasurementData(qulonglong serial, qulonglong id)
{
    qCDebug(quData).noquote() << " release  data for measurement: " + hex(id) + " and device: " + hex(serial);
    if (Measurement* m = getMeasurementOnHostById(id))
        m->releaseSingleTrackList(serial);
}

// ---- export ------------------------------------------------------------------------------------------

void MeasurementController::exportMeasurement(Measurement* measurement)
{
    exportMeasurement(measurement, QVariantList(), QVariantList());
}

void MeasurementController::exportMeasurement(Measurement* measurement, QVariantList devices, QVariantList tracks)
{
    QStringList deviceTexts;
    QSet<quint64> devicesToExport;
    for (const QVariant& device : qAsConst(devices)) {
        deviceTexts << device.toString();
        // Device texts are read as hexadecimal, track texts below as decimal: "10" means device 16
        // but track 10. The sets drop duplicates, while the text lists keep them for the log line.
        devicesToExport.insert(Helper::quint64FromHexString(device.toString()));
    }
    QStringList trackTexts;
    QSet<int> tracksToExport;
    for (const QVariant& track : qAsConst(tracks)) {
        trackTexts << track.toString();
        // A text that is not a number becomes track 0, since toInt returns 0 on failure.
        tracksToExport.insert(track.toString().toInt());
    }
    qDebug().noquote() << "about to export devices (" + deviceTexts.join(", ") + ")" + " and tracks ("
                              + trackTexts.join(", ") + ")";
    // A concurrent export is dropped, not queued.
    if (!exportMutex.tryLock())
        return;
    if (measurement != nullptr) {
        qDebug().noquote() << " Measurement to export: " + measurement->generateFileName();
        measurement->Export(devicesToExport, tracksToExport);
    }
    // Reached with a null measurement too. A return added between the lock and this line would
    // leave the mutex locked, and each later export would be dropped.
    exportMutex.unlock();
}
