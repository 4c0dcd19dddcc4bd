// A measurement's track lists, its track and sample queries and its
// annotations. The record, the sample-time rule and the upload bookkeeping
// are in Measurement.cpp.
#include "Datalayer/Measurement.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/QueltoteDevice.h"

#include "QueltoFactory.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

quint64 serialFromText(const QString& text)
{
    return Helper::quint64FromHexString(text);
}

constexpr quint32 kLastSample = 4294967295u;

} // namespace

// ---- the map and its lock ------------------------------------------------------------

TrackList* Measurement::findTrackList(quint64 deviceSerial) const
{
    QMutexLocker locker(&trackMapMutex);
    return DeviceTrackMap.value(deviceSerial, nullptr);
}

QList<quint64> Measurement::trackListSerials() const
{
    QMutexLocker locker(&trackMapMutex);
    return DeviceTrackMap.keys();
}

QList<TrackList*> Measurement::trackLists() const
{
    QMutexLocker locker(&trackMapMutex);
    return DeviceTrackMap.values();
}

void Measurement::connectTrackList(TrackList* list)
{
    connect(list, &TrackList::trackListChanged, this, &Measurement::trackIDsChanged, Qt::UniqueConnection);
}

// ---- track lists -------------------------------------------------------------------------

TrackList* Measurement::getTrackList(quint64 deviceSerial)
{
    if (deviceSerial == 0)
        return nullptr;
    TrackList* list = findTrackList(deviceSerial);
    if (!list) {
        qDebug().noquote() << " Tracklist was not found in trackmap, created new tracklist ";
        // Made outside the map lock: the factory moves the list to its thread.
        TrackList* made = QueltoFactory::constructTrackList(deviceSerial, StorableId);
        // A device whose list is on disk but not loaded gets that list: an
        // empty one would write a record without the stored tracks at the
        // first addition.
        const QString record = made->getAbsoluteFileName();
        if (QFileInfo::exists(record)) {
            made->setLoadMode(Storable::MetaDataOnly);
            if (!made->loadManualFromDisk(record))
                qCWarning(quData).noquote() << " Tracklist record could not be read: " + record;
        }
        bool inserted = false;
        {
            QMutexLocker locker(&trackMapMutex);
            list = DeviceTrackMap.value(deviceSerial, nullptr);
            if (!list) {
                DeviceTrackMap.insert(deviceSerial, made);
                list = made;
                inserted = true;
            }
        }
        if (inserted)
            emit trackIDsChanged();
        else
            made->deleteLater(); // another thread stored one first
    }
    connectTrackList(list);
    return list;
}

TrackList* Measurement::getTrackListConst(quint64 deviceSerial)
{
    TrackList* list = deviceSerial ? findTrackList(deviceSerial) : nullptr;
    if (list)
        connectTrackList(list);
    return list;
}

void Measurement::setDeviceTrackList(TrackList* tracklist)
{
    if (!tracklist)
        return;
    const quint64 serial = tracklist->getDeviceSerial();
    if (serial == 0) {
        // A record without a device (or the reader of one) is no device's list.
        qCWarning(quData).noquote() << " Measurement " + hex(StorableId) + " ignores a tracklist without device";
        tracklist->deleteLater();
        return;
    }
    TrackList* previous = nullptr;
    bool joined = false;
    {
        QMutexLocker locker(&trackMapMutex);
        previous = DeviceTrackMap.value(serial, nullptr);
        // A list in use stays: a load on another thread arrives here later,
        // and tracks added to the held list meanwhile (a running processor's)
        // are newer than the record that load read.
        joined = previous && previous != tracklist && !previous->isRetired();
        if (!joined)
            DeviceTrackMap.insert(serial, tracklist);
    }
    if (joined) {
        previous->adoptMissingTracks(tracklist);
        // What it kept are stale copies of held tracks.
        tracklist->retireAndUnload();
        disconnect(tracklist, nullptr, this, nullptr);
        tracklist->deleteLater();
        connectTrackList(previous);
        previous->emitComplete();
        emit trackIDsChanged();
        return;
    }
    if (previous && previous != tracklist) {
        // Its tracks went with it only as a leak, and could still save over
        // the files the new list's tracks stand for.
        previous->retireAndUnload();
        // Let go before its own thread deletes it: the measurement's
        // teardown would otherwise look at a list that thread is freeing.
        disconnect(previous, nullptr, this, nullptr);
        previous->deleteLater();
    }
    connectTrackList(tracklist);
    tracklist->emitComplete();
    emit trackIDsChanged();
}

Track* Measurement::AddTrackFromID(quint64 DeviceSerial, Track::TrackIDs TrackId, quint8 configIndex)
{
    TrackList* list = getTrackList(DeviceSerial);
    if (!list) {
        qCWarning(quData).noquote() << " Measurement " + hex(StorableId) + " cannot add track " + hex(TrackId)
                                           + " for device 0";
        return nullptr;
    }
    Track* track = QueltoFactory::constructTrackFromID(TrackId);
    track->setConfigIndex(configIndex);
    list->AddTrack(track, true);
    emit trackIDsChanged();
    return track;
}

void Measurement::loadMeasurementDataFromDisk()
{
    if (dataIsLoaded) {
        emit loadedMeasurementDataFromDisk(this);
        return;
    }
    qRegisterMetaType<TrackList*>("TrackList*");
    // Additions whose list save is still queued are written first.
    TrackList::completePendingSaves(StorableId);
    TrackList* scanner = QueltoFactory::constructTrackList(0, StorableId);
    scanner->setLoadMode(Storable::MetaDataOnly);
    // Collected during the scan and handed over once the scan is done with
    // them: a list a held one absorbs is deleted at once on its own thread.
    QList<TrackList*> loaded;
    const QMetaObject::Connection collecting = connect(
        scanner, &TrackList::loadedTrackListFromDisk, scanner, [&loaded](TrackList* list) { loaded.append(list); },
        Qt::DirectConnection);
    scanner->scanForFilesAndLoad();
    disconnect(collecting);
    scanner->deleteLater();
    // Automatic: queued to this measurement's thread when the scan runs elsewhere.
    for (TrackList* list : qAsConst(loaded))
        QMetaObject::invokeMethod(this, [this, list]() { setDeviceTrackList(list); });
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Finished"), 1.0);
    // Marked before the announcement: a receiver may drop the measurement at
    // once, and a pool task must not touch it after announcing.
    dataIsLoaded = true;
    emit loadedMeasurementDataFromDisk(this);
}

void Measurement::parallelLoadMeasurementDataFromDisk()
{
    mainThread = QThread::currentThread();
    QThreadPool::globalInstance()->start([this]() { loadMeasurementDataFromDisk(); });
}

bool Measurement::saveSingleTrackList(quint64 deviceSerial, int* tracksStored, int* tracks)
{
    TrackList* list = getTrackList(deviceSerial);
    if (!list) {
        qDebug().noquote() << " Failed to save tracklist for measurement " + hex(StorableId)
                                  + " device: " + hex(deviceSerial);
        return false;
    }
    // Under the list's modify lock no track is added while the list is saved.
    list->lock();
    bool stored = list->saveToDisk();
    const QList<Track*> all = list->getAllTracks();
    int whole = 0;
    for (Track* track : all) {
        const bool trackStored = track->saveToDisk();
        whole += trackStored ? 1 : 0;
        stored = trackStored && stored;
    }
    list->unlock();
    if (tracksStored)
        *tracksStored = whole;
    if (tracks)
        *tracks = all.size();
    if (!stored)
        qCWarning(quData).noquote() << " Measurement " + hex(StorableId) + ": data of device " + hex(deviceSerial)
                                           + " not stored";
    return stored;
}

bool Measurement::saveAllTrackLists()
{
    // The lists present when the run starts; one unloaded meanwhile is not
    // made again (that would write an empty list over its file).
    bool stored = true;
    for (quint64 serial : trackListSerials()) {
        if (findTrackList(serial))
            stored = saveSingleTrackList(serial) && stored;
    }
    return stored;
}

void Measurement::parallelSaveMeasurementData()
{
    const bool recordStored = saveToDisk();
    QThreadPool::globalInstance()->start([this, recordStored]() {
        const bool stored = saveAllTrackLists() && recordStored;
        emit savedMeasurementDataToDisk(this, stored);
    });
}

void Measurement::releaseSingleTrackList(quint64 deviceSerial)
{
    TrackList* list = getTrackList(deviceSerial);
    if (!list) {
        qDebug().noquote() << " Failed to release tracklist for measurement " + hex(StorableId)
                                  + " device: " + hex(deviceSerial);
        return;
    }
    qCDebug(quData).noquote() << " measurement " + hex(StorableId)
                                     + " releases tracklist for device: " + hex(deviceSerial);
    for (Track* track : list->getAllTracks()) {
        qCDebug(quData).noquote() << " releases track for device: " + hex(deviceSerial)
                                         + "track  :" + hex(track->getTrackId());
        track->releaseAllData();
    }
}

void Measurement::releaseAllTrackLists()
{
    for (quint64 serial : trackListSerials())
        releaseSingleTrackList(serial);
}

void Measurement::sanitizeSingleTrackList(quint64 deviceSerial)
{
    TrackList* list = getTrackList(deviceSerial);
    if (!list) {
        qDebug().noquote() << " Failed to sanitizes tracklist for measurement " + hex(StorableId)
                                  + " device: " + hex(deviceSerial);
        return;
    }
    qCDebug(quData).noquote() << " measurement " + hex(StorableId)
                                     + " sanitizes tracklist for device: " + hex(deviceSerial);
    list->lock();
    list->saveToDisk();
    for (Track* track : list->getAllTracks()) {
        qCDebug(quData).noquote() << " sanitizes for device: " + hex(deviceSerial)
                                         + "track  :" + hex(track->getTrackId());
        track->sanitizeSamples();
    }
    list->unlock();
}

void Measurement::unloadAllDataForDevice(quint64 deviceSerial)
{
    TrackList* list = findTrackList(deviceSerial);
    if (!list)
        return;
    list->unloadData();
    {
        QMutexLocker locker(&trackMapMutex);
        if (DeviceTrackMap.value(deviceSerial, nullptr) == list)
            DeviceTrackMap.remove(deviceSerial);
    }
    // Let go before its own thread deletes it: the measurement's teardown
    // would otherwise look at a list that thread is freeing.
    disconnect(list, nullptr, this, nullptr);
    list->deleteLater();
}

void Measurement::unloadAllData()
{
    for (quint64 serial : trackListSerials())
        unloadAllDataForDevice(serial);
    dataIsLoaded = false;
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Finished"), 1.0);
}

void Measurement::parallelUnloadAllData()
{
    QThreadPool::globalInstance()->start([this]() { unloadAllData(); });
}

void Measurement::clearDataForDevice(quint64 deviceSerial)
{
    // The list as it stands (or as stored, when not loaded yet) is what an
    // upload that does not end gives back.
    TrackList* before = findTrackList(deviceSerial);
    if (before == nullptr && QFileInfo::exists(trackListFileName(deviceSerial)))
        before = getTrackList(deviceSerial);
    if (TrackList* list = before) {
        QList<QPair<quint16, quint8>> tracks;
        for (Track* track : list->getAllTracks())
            tracks << qMakePair(quint16(track->getTrackId()), track->getConfigIndex());
        if (!tracks.isEmpty())
            tracksBeforeUpload.insert(deviceSerial, tracks);
    }
    setDeviceNotUploaded(deviceSerial);
    unloadAllDataForDevice(deviceSerial);
    // The list's record lies beside the device's folder: left behind, the
    // next list of the device would read it and wait for tracks whose files
    // are gone, and refuse to store a new upload.
    const QString listRecord = TrackList(deviceSerial, StorableId).getAbsoluteFileName();
    if (QFileInfo::exists(listRecord) && !QFile::remove(listRecord))
        qCWarning(quData).noquote() << " could not delete tracklist record: " + listRecord;
    const QString folder = QueltoHelper::getInstance()->getDataPath() + hex(StorableId) + "/" + hex(deviceSerial) + "/";
    qDebug().noquote() << "clearDataForDevice, about to delete: " + folder;
    if (!QDir(folder).removeRecursively())
        qDebug().noquote() << " could not delete device dir: " + folder;
}

void Measurement::discardUploadForDevice(quint64 deviceSerial)
{
    // The tracks from before this upload, not those its header made.
    const QList<QPair<quint16, quint8>> kept = tracksBeforeUpload.take(deviceSerial);
    releaseSingleTrackList(deviceSerial);
    clearDataForDevice(deviceSerial);
    tracksBeforeUpload.remove(deviceSerial);
    for (const auto& track : kept)
        AddTrackFromID(deviceSerial, Track::TrackIDs(track.first), track.second);
    // Stored as not uploaded, and the lists showing it look again.
    emit persistentChanged(this);
}

// ---- tracks and samples ---------------------------------------------------------------------

Track* Measurement::getDeviceTrack(quint64 dev, Track::TrackIDs trackID)
{
    TrackList* list = getTrackList(dev);
    Track* track = list ? list->findTrack(int(trackID)) : nullptr;
    if (!track) {
        qCDebug(quData).noquote() << " Warning, Track: " + hex(trackID) + " " + Track::LabelFromId(trackID)
                                         + "  not found, returning NULL.";
    }
    return track;
}

bool Measurement::hasDeviceTrack(QString dev, int trackID)
{
    return findDeviceTrack(dev, trackID) != nullptr;
}

bool Measurement::hasDeviceTracks(QString dev, QList<int> trackIDs)
{
    for (int id : trackIDs) {
        if (!hasDeviceTrack(dev, id))
            return false;
    }
    return true;
}

quint32 Measurement::getNumberOfSamples(quint64 deviceSerial, Track::TrackIDs trackID)
{
    Track* track = getDeviceTrack(deviceSerial, trackID);
    return track ? quint32(track->getNumberOfSamples()) : 0;
}

quint32 Measurement::getNumberOfSamplesQML(QString deviceSerial, uint trackID)
{
    return getNumberOfSamples(serialFromText(deviceSerial), Track::TrackIDs(trackID));
}

QStringList Measurement::getTrackIDsForDevice(QString device)
{
    QStringList ids;
    TrackList* list = getTrackList(serialFromText(device));
    if (!list)
        return ids;
    for (Track* track : list->getAllTracks())
        ids << QString::number(quint32(track->getTrackId()));
    return ids;
}

QStringList Measurement::getTrackIDsForMeasurement()
{
    QStringList ids;
    for (quint64 serial : getDeviceSerialsInMeasurement()) {
        for (const QString& id : getTrackIDsForDevice(hex(serial))) {
            if (!ids.contains(id))
                ids << id;
        }
    }
    return ids;
}

namespace {
// The tracks of that id on every device (every track for id 0); a device
// without it is logged with `missing`.
template <typename Visit>
void visitTracksWithId(const QList<TrackList*>& lists, ushort trackID, const char* missing, Visit visit)
{
    for (TrackList* list : lists) {
        if (trackID == 0) {
            for (Track* track : list->getAllTracks())
                visit(track);
            continue;
        }
        Track* track = list->findTrack(trackID);
        if (track)
            visit(track);
        else
            qDebug().noquote() << missing;
    }
}
} // namespace

quint32 Measurement::getMaxSample(ushort trackID)
{
    quint32 result = 0;
    visitTracksWithId(trackLists(), trackID, "Track for maxSample not found!",
                      [&result](Track* track) { result = qMax(result, quint32(track->getMaxSampleNumber())); });
    return result;
}

quint32 Measurement::getMinSample(ushort trackID)
{
    quint32 result = kLastSample;
    visitTracksWithId(trackLists(), trackID, "Track for minSample not found!",
                      [&result](Track* track) { result = qMin(result, quint32(track->getMinSampleNumber())); });
    return result;
}

QDateTime Measurement::getMaxTime()
{
    const quint32 maxSample = getMaxSample(0);
    qDebug().noquote() << "globalMaxSampleNumber: " << maxSample;
    const QDateTime maxTime = StartTime.addSecs(qint64(maxSample / getSamplingRate()));
    qDebug().noquote() << " Max time in measurement: " << maxTime;
    return maxTime;
}

double Measurement::getScalarSampleQML(QString dev, ushort trackID, uint sampleNumber)
{
    Track* track = findDeviceTrack(dev, trackID);
    if (!track)
        return 0;
    const quint32 n = sampleNumber == kLastSample ? quint32(track->getMaxSampleNumber()) : sampleNumber;
    // Exactly the chunk of that sample is pinned, so a plot can scroll
    // through a long measurement without loading it whole.
    track->requestData(n, n);
    const double value = track->getScalarSample(n, nullptr, nullptr, kLastSample, Track::Left, nullptr);
    track->releaseData(n, n);
    return value;
}

QList<double> Measurement::getVectorSampleQML(QString dev, ushort trackID, uint sampleNumber)
{
    Track* track = findDeviceTrack(dev, trackID);
    if (!track)
        return {};
    track->requestData(sampleNumber, sampleNumber);
    const QList<double> value = track->getVectorSample(sampleNumber, nullptr, nullptr, kLastSample, QList<double>());
    track->releaseData(sampleNumber, sampleNumber);
    return value;
}

namespace {
// The answer of the screens' value-range queries: {"value", "found"}.
template <typename Bound>
QVariantMap sampleValueBound(Track* track, Bound bound)
{
    if (!track)
        return {{"value", 0}, {"found", false}};
    return {{"value", double(bound(track))}, {"found", true}};
}
} // namespace

Track* Measurement::findDeviceTrack(const QString& dev, int trackID)
{
    if (dev.isEmpty())
        return nullptr;
    TrackList* list = getTrackList(serialFromText(dev));
    return list ? list->findTrack(trackID) : nullptr;
}

QVariantMap Measurement::getMaxSampleValue(QString dev, int trackID, uint from, uint to)
{
    return sampleValueBound(findDeviceTrack(dev, trackID),
                            [from, to](Track* track) { return track->getMaxSampleValue(from, to); });
}

QVariantMap Measurement::getMinSampleValue(QString dev, int trackID, uint from, uint to)
{
    return sampleValueBound(findDeviceTrack(dev, trackID),
                            [from, to](Track* track) { return track->getMinSampleValue(from, to); });
}

// ---- annotations ------------------------------------------------------------------------

Track* Measurement::annotationTrack(quint64 key, ushort trackId)
{
    TrackList* list = getTrackList(key);
    return list ? list->getTrackById(trackId, true) : nullptr;
}

void Measurement::insertUserAnnotation(quint64 deviceSerial, Track::TrackIDs trackId, uint sampleNumber,
                                       QMap<QString, QVariant> annotation)
{
    Track* track = annotationTrack(deviceSerial, quint16(trackId));
    qDebug().noquote() << "insert annotatiton called from " << sender();
    if (!track)
        return;
    track->AddVariantMapSample(sampleNumber, annotation);
    track->saveToDisk();
}

void Measurement::insertUserAnnotationQml(QString deviceSerial, ushort trackId, uint sampleNumber,
                                          QVariantMap annotation)
{
    insertUserAnnotation(serialFromText(deviceSerial), Track::TrackIDs(trackId), sampleNumber, annotation);
}

void Measurement::deleteUserAnnotation(quint64 deviceSerial, Track::TrackIDs trackId, uint sampleNumber)
{
    Track* track = annotationTrack(deviceSerial, quint16(trackId));
    if (!track)
        return;
    // The sample's chunk may be on disk only (any chunk after a reload, any
    // but the current one): loaded for the removal, which marks it unsaved.
    // The track's save writes it: the chunk handed back may be deleted by
    // another thread (an unload, a clear) once the track's lock is let go.
    track->requestData(sampleNumber, sampleNumber);
    track->removeSample(sampleNumber);
    track->releaseData(sampleNumber, sampleNumber);
    track->saveToDisk();
}

void Measurement::deleteUserAnnotationQml(QString deviceSerial, ushort trackId, uint sampleNumber)
{
    deleteUserAnnotation(serialFromText(deviceSerial), Track::TrackIDs(trackId), sampleNumber);
}

void Measurement::deleteAllUserAnnotations(QString deviceSerialString, ushort trackId)
{
    Track* track = annotationTrack(serialFromText(deviceSerialString), trackId);
    if (!track)
        return;
    track->clearSamples();
    track->saveToDisk();
}

bool Measurement::replaceUserAnnotationsQml(QString deviceSerialString, ushort trackId, QVariantList annotations)
{
    const quint64 key = serialFromText(deviceSerialString);
    const QString what = QStringLiteral(" Annotations of ") + deviceSerialString + QStringLiteral(" not replaced: ");
    // The new entries by sample number, all checked before anything stored
    // changes: two at one sample number would silently become one.
    QMap<quint32, QVariantMap> replacement;
    for (int i = 0; i < annotations.size(); ++i) {
        QVariantMap entry = annotations.at(i).toMap();
        bool ok = false;
        const double number = entry.value(QStringLiteral("sampleNumber")).toDouble(&ok);
        ok = ok && annotations.at(i).canConvert<QVariantMap>() && std::isfinite(number) && number >= 0
             && number < double(kLastSample) && std::floor(number) == number;
        if (!ok || replacement.contains(quint32(number))) {
            qCWarning(quData).noquote() << what + QStringLiteral("entry ") + QString::number(i)
                                               + (ok ? QStringLiteral(" repeats a sample number")
                                                     : QStringLiteral(" has no usable sample number"));
            return false;
        }
        entry.remove(QStringLiteral("sampleNumber"));
        replacement.insert(quint32(number), entry);
    }
    Track* track = key ? annotationTrack(key, trackId) : nullptr;
    if (!track) {
        qCWarning(quData).noquote() << what + QStringLiteral("no annotation track");
        return false;
    }
    const QVariantList previous = getAnnotationsQml(deviceSerialString, trackId);
    auto store = [track](const QMap<quint32, QVariantMap>& entries) {
        track->clearSamples();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            track->AddVariantMapSample(it.key(), it.value());
        return track->saveToDisk();
    };
    if (store(replacement))
        return true;
    QMap<quint32, QVariantMap> old;
    for (const QVariant& entry : previous) {
        QVariantMap map = entry.toMap();
        const quint32 number = map.take(QStringLiteral("sampleNumber")).toUInt();
        old.insert(number, map);
    }
    if (!store(old))
        qCCritical(quData).noquote() << what + QStringLiteral("the previous entries could not be stored again either");
    qCWarning(quData).noquote() << what + QStringLiteral("the save failed");
    return false;
}

QVariantList Measurement::getAnnotationsQml(QString deviceSerialString, ushort trackId, uint from, uint to)
{
    QVariantList annotations;
    const quint64 key = serialFromText(deviceSerialString);
    if (key == 0)
        return annotations;
    Track* track = annotationTrack(key, trackId);
    if (!track)
        return annotations;
    if (from == 0 && to == 0)
        to = kLastSample;
    const auto pairs = track->getVariantMapSamplePairs(from, to);
    const int count = qMin(pairs.first.size(), pairs.second.size());
    for (int i = 0; i < count; ++i) {
        QVariantMap annotation = pairs.second.at(i);
        annotation.insert(QStringLiteral("sampleNumber"), uint(pairs.first.at(i)));
        annotations << annotation;
    }
    return annotations;
}

// ---- replay ---------------------------------------------------------------------------------

void Measurement::testParseCommLog()
{
    replayCommLog(QueltoHelper::getInstance()->getTestLogPath() + QStringLiteral("replay.bin"));
}

bool Measurement::replayCommLog(const QString& fileName)
{
    auto* kitModel = qobject_cast<DecaKitModel*>(kitInMeasurementModel);
    DecaPlace* place = kitModel ? kitModel->getPlacesModel()->getSelectedPlace() : nullptr;
    const QList<QueltoteDevice*> anchors = place ? place->getAnchors() : QList<QueltoteDevice*>();
    if (anchors.isEmpty()) {
        qCWarning(quData).noquote() << " Measurement " + hex(StorableId)
                                           + ": replay needs a selected place with an anchor";
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(quData).noquote() << " Measurement " + hex(StorableId) + ": cannot read replay file " + fileName;
        return false;
    }
    const QByteArray bytes = file.readAll();
    const quint64 serial = anchors.first()->getSerial();
    loadMeasurementDataFromDisk();
    TrackList* list = getTrackList(serial);
    if (list == nullptr)
        return false;
    for (Track* track : list->getAllTracks())
        track->clearSamples();
    ParseLiveStream parser(serial, StorableId);
    parser.DeviceTrackListChanged(serial, StorableId, list);
    // The parser keeps only its newest 2048 bytes: a whole file at once
    // would lose all but its end. Half a window per call keeps every frame.
    constexpr int kChunk = 1024;
    for (int offset = 0; offset < bytes.size(); offset += kChunk)
        parser.tryToParseStream(bytes.mid(offset, kChunk));
    bool saved = true;
    for (Track* track : list->getAllTracks())
        saved = track->saveAndReleaseData() && saved;
    qCDebug(quData).noquote() << " Measurement " + hex(StorableId) + " replayed " + QString::number(bytes.size())
                                     + " bytes into device " + hex(serial);
    return saved;
}
