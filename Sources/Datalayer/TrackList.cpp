#include "Datalayer/TrackList.h"

#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

namespace {

// Record versions whose layout differs from the current one.
constexpr qint64 kLastEmbeddedTracksVersion = 20170319; // tracks inside the list's record
constexpr qint64 kLastScannedTracksVersion = 20180530;  // tracks found in the device folder

// Smallest stored forms, used to reject counts the remaining bytes cannot hold.
constexpr qint64 kMinEmbeddedTrackBytes = 2 + 38; // id + fields 1..11 of a track record
constexpr qint64 kMinTrackFileEntryBytes = 8 + 4; // id + string length

// A stored track file name is relative to the track's folder: a name that
// reaches into another folder is not followed.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Every live list, for completePendingSaves. A list leaves it first thing
// in its destructor, which waits while a save of it is being completed.
// Both are never destroyed: lists held by static objects may outlive them at
// exit.
QMutex& liveListsMutex()
{
    static QMutex* mutex = new QMutex;
    return *mutex;
}

QSet<TrackList*>& liveLists()
{
    static QSet<TrackList*>* lists = new QSet<TrackList*>;
    return *lists;
}

std::atomic<TrackList::SaveHook> saveHook{nullptr};

} // namespace

TrackList::TrackList(quint64 deviceSerial, quint64 measurementId)
    : Storable(nullptr)
    , deviceSerial(deviceSerial)
    , measurementId(measurementId)
{
    QueltoHelper::getInstance()->countTrackListCreation();
    QMutexLocker locker(&liveListsMutex());
    liveLists().insert(this);
}

void TrackList::completePendingSaves(quint64 measurementId)
{
    QMutexLocker locker(&liveListsMutex());
    for (TrackList* list : qAsConst(liveLists())) {
        if (list->measurementId != measurementId || !list->hasUnsavedChanges() || list->isRetired())
            continue;
        // A save already running on the list's thread holds the modify lock
        // until its record is written: waiting for it keeps the load from
        // reading the record that save is about to replace.
        list->lock();
        if (list->hasUnsavedChanges() && !list->isRetired())
            list->saveToDisk();
        list->unlock();
    }
}

void TrackList::retireAllOfMeasurement(quint64 measurementId)
{
    QMutexLocker locker(&liveListsMutex());
    for (TrackList* list : qAsConst(liveLists())) {
        if (list->measurementId != measurementId)
            continue;
        // A list save running now holds the modify lock until its record is
        // written; saves after this one see the list retired.
        list->lock();
        list->retire();
        for (Track* track : list->getAllTracks())
            track->retireAndSettle();
        list->unlock();
    }
}

void TrackList::setSaveHook(SaveHook hook)
{
    saveHook.store(hook);
}

TrackList::~TrackList()
{
    {
        QMutexLocker locker(&liveListsMutex());
        liveLists().remove(this);
    }
    qCDebug(quData).noquote().nospace() << " In Tracklist destructor ";
    lock();
    qCDebug(quData).noquote().nospace() << " In Tracklist destructor, tracklist locked. ";
    QueltoHelper::getInstance()->countTrackListDestruction();
    qCDebug(quData).noquote().nospace() << "Tracklist destructor done";
    unlock();
}

// ---- stored object ----------------------------------------------------------

QString TrackList::displayName() const
{
    return QString::number(measurementId, 16) + "_" + QString::number(deviceSerial, 16);
}

QString TrackList::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(measurementId, 16) + "_" + QString::number(deviceSerial, 16));
}

QString TrackList::storagePath()
{
    return QueltoHelper::getInstance()->getDataPath() + "/" + QString::number(measurementId, 16);
}

QString TrackList::entityName()
{
    return QStringLiteral("Tracklist");
}

QString TrackList::fileEnding()
{
    return QStringLiteral("nxt");
}

bool TrackList::saveToDisk()
{
    // An empty list is one unloaded (a save queued by an addition may run
    // after that) or one made afresh before its record was read: writing it
    // would drop every track file from the record. Unloading holds the modify
    // lock, so the list cannot empty between this check and the write.
    QMutexLocker locker(&ModifyMutex);
    if (numberOfTracks() == 0 && QFileInfo::exists(getAbsoluteFileName())) {
        qCDebug(quData).noquote().nospace()
            << " Tracklist " << displayName() << " holds no tracks, its record on disk is kept";
        return true;
    }
    // Counted before the list is read: every addition counted so far is in
    // the record this save writes.
    const quint32 counted = unsavedChanges.load();
    if (const SaveHook hook = saveHook.load())
        hook(this);
    const bool saved = Storable::saveToDisk();
    if (saved && counted != 0)
        unsavedChanges.fetch_sub(counted);
    return saved;
}

QDataStream& TrackList::saveToStream(QDataStream& stream)
{
    // The names are taken while the add lock guarantees every track of the
    // map is alive; the record is written without it.
    QMap<quint64, QString> files;
    {
        QMutexLocker locker(&TrackAddMutex);
        for (auto it = TrackMap.cbegin(); it != TrackMap.cend(); ++it)
            files.insert(it.key(), it.value()->generateFileName() + "." + it.value()->fileEnding());
    }
    // A QMap streams as its count, then the pairs from the highest key down.
    stream << qint64(Helper::SerializationVersion()) << deviceSerial << measurementId << files;
    return stream;
}

bool TrackList::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable)
{
    TrackList* target = replaceOwnValues ? this : QueltoFactory::constructTrackList(0, 0);
    target->setLoadMode(loadMode);
    // The reading list (itself, or a scanner of one measurement's folder)
    // says which list the record must be.
    target->readRecord(stream, deviceSerial, measurementId, recordFileBeingRead());
    if (stream.status() != QDataStream::Ok) {
        if (target != this) {
            // Never announced: drop it with whatever tracks it had read.
            target->unloadDataNoLock();
            target->deleteLater();
        }
        return false;
    }
    // Lists belong on the factory's worker thread; only a list made elsewhere
    // follows the scan's main thread.
    if (target->thread() != QueltoFactory::instance()->getWorkerThread())
        checkIfMoveToMainThread(target);
    emit loadedTrackListFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}

void TrackList::readRecord(QDataStream& stream, quint64 expectedSerial, quint64 expectedMeasurement,
                           const QString& recordFile)
{
    QElapsedTimer timer;
    timer.start();

    qint64 version = 0;
    quint64 serial = 0;
    quint64 id = 0;
    stream >> version >> serial >> id;
    if (stream.status() != QDataStream::Ok) {
        qCDebug(quData).noquote().nospace() << " Track list record too short: " << displayName();
        return;
    }
    // A record is refused before it changes the list: taken over, a swapped
    // or copied file would put one device's tracks under another device, and
    // the next save would write each list over the other's file. A record
    // without device or measurement (a zeroed file) is no list at all.
    QString why;
    if (serial == 0 || id == 0)
        why = QStringLiteral("it names no device or no measurement");
    else if (expectedSerial != 0 && serial != expectedSerial)
        why = "it holds device " + QString::number(serial, 16) + ", not device " + QString::number(expectedSerial, 16);
    else if (expectedMeasurement != 0 && id != expectedMeasurement)
        why = "it holds measurement " + QString::number(id, 16) + ", not measurement "
              + QString::number(expectedMeasurement, 16);
    if (why.isEmpty() && !recordFile.isEmpty()) {
        const QFileInfo file(recordFile);
        const QString name =
            Helper::SanitizeFileName(QString::number(id, 16) + "_" + QString::number(serial, 16)) + "." + fileEnding();
        if (file.fileName() != name || file.dir().dirName() != QString::number(id, 16))
            why = "it holds the list of device " + QString::number(serial, 16) + " in measurement "
                  + QString::number(id, 16) + ", which lies at " + QString::number(id, 16) + "/" + name;
    }
    if (!why.isEmpty()) {
        qCWarning(quData).noquote().nospace()
            << " Track list record " << (recordFile.isEmpty() ? displayName() : recordFile)
            << " does not belong where it lies (" << why << "), record rejected";
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    deviceSerial = serial;
    measurementId = id;

    if (loadMode == AllData) {
        unloadDataNoLock();
        if (version <= kLastEmbeddedTracksVersion && !readEmbeddedTracks(stream))
            return;
    }
    if (version <= kLastScannedTracksVersion)
        scanForMeasurementDataOnDisk();
    else if (!readTrackFiles(stream))
        return;

    if (loadMode == MetaDataOnly)
        qCDebug(quData).noquote().nospace() << " loaded tracklist from stream: " << displayName() << ", metaData only."
                                            << "load time: " << timer.elapsed();
    else
        qCDebug(quData).noquote().nospace()
            << " loaded tracklist from stream: " << displayName() << ", number of tracks: " << numberOfTracks()
            << "load time: " << timer.elapsed();

    // Older layouts are written again at once in the current one.
    if (version <= kLastScannedTracksVersion)
        saveToDisk();
}

bool TrackList::readEmbeddedTracks(QDataStream& stream)
{
    QMap<quint16, Track*> embedded;
    auto dropAll = [&embedded]() {
        for (Track* track : qAsConst(embedded))
            track->deleteLater();
    };

    quint32 count = 0;
    if (!readCount(stream, count, kMinEmbeddedTrackBytes)) {
        qCDebug(quData).noquote().nospace() << " Track list record with a bad track count: " << displayName();
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        quint16 trackId = 0;
        stream >> trackId;
        if (stream.status() != QDataStream::Ok)
            break;
        Track* track = QueltoFactory::constructTrackFromID(Track::Unknown);
        // The oldest track records carry no ids: the track reader takes them
        // from here (its chunk folder and its rewrite depend on them).
        track->setMeasurementId(measurementId);
        track->setDeviceSerial(deviceSerial);
        stream >> *track;
        if (stream.status() != QDataStream::Ok) {
            track->deleteLater();
            break;
        }
        track->setMeasurementId(measurementId);
        track->setDeviceSerial(deviceSerial);
        if (Track* earlier = embedded.value(trackId))
            earlier->deleteLater();
        embedded.insert(trackId, track);
    }

    QList<quint16> order;
    quint32 orderCount = 0;
    if (stream.status() == QDataStream::Ok && readCount(stream, orderCount, 2)) {
        for (quint32 i = 0; i < orderCount && stream.status() == QDataStream::Ok; ++i) {
            quint16 trackId = 0;
            stream >> trackId;
            order.append(trackId);
        }
    }
    if (stream.status() != QDataStream::Ok) {
        qCDebug(quData).noquote().nospace() << " Track list record with damaged embedded tracks: " << displayName();
        dropAll();
        return false;
    }

    // Positions must name held tracks, each once; held tracks the old order
    // forgot follow in ascending id order.
    QList<quint16> validOrder;
    QSet<quint16> seen;
    for (quint16 trackId : qAsConst(order)) {
        if (embedded.contains(trackId) && !seen.contains(trackId)) {
            seen.insert(trackId);
            validOrder.append(trackId);
        }
    }
    for (auto it = embedded.cbegin(); it != embedded.cend(); ++it)
        if (!seen.contains(it.key()))
            validOrder.append(it.key());

    {
        QMutexLocker locker(&TrackAddMutex);
        TrackMap = embedded;
        TrackOrder = validOrder;
    }
    return true;
}

bool TrackList::readTrackFiles(QDataStream& stream)
{
    quint32 count = 0;
    if (!readCount(stream, count, kMinTrackFileEntryBytes)) {
        qCDebug(quData).noquote().nospace() << " Track list record with a bad track count: " << displayName();
        return false;
    }
    QMap<quint16, QString> files;
    for (quint32 i = 0; i < count; ++i) {
        quint64 trackId = 0;
        QString fileName;
        stream >> trackId;
        if (stream.status() != QDataStream::Ok || !readBoundedString(stream, fileName))
            break;
        if (trackId > 0xFFFF) {
            qCDebug(quData).noquote().nospace()
                << " Track list record names an invalid track id: " << trackId << " in " << displayName();
            stream.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        files.insert(quint16(trackId), fileName);
    }
    if (stream.status() != QDataStream::Ok) {
        qCDebug(quData).noquote().nospace() << " Track list record with damaged track files: " << displayName();
        return false;
    }

    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        Track* track = QueltoFactory::constructTrackFromID(Track::TrackIDs(it.key()));
        track->setMeasurementId(measurementId);
        track->setDeviceSerial(deviceSerial);
        track->setLoadMode(MetaDataOnly);
        if (isPlainFileName(it.value()))
            track->loadManualFromDisk(track->storagePath() + "/" + it.value());
        else
            qCDebug(quData).noquote().nospace()
                << " Track file name outside the track folder ignored: " << it.value() << " in " << displayName();
        // Also an unreadable track keeps its id in the list.
        AddTrack(track, false);
    }
    return true;
}

void TrackList::scanForMeasurementDataOnDisk()
{
    Track* scanner = QueltoFactory::constructTrackFromID(Track::Unknown);
    scanner->setMeasurementId(measurementId);
    scanner->setDeviceSerial(deviceSerial);
    scanner->setLoadMode(loadMode);
    // In the scanning thread, which made each loaded track: it joins the
    // factory's thread like every other track before the list holds it.
    connect(
        scanner, &Track::loadedTrackFromDisk, this,
        [this](Track* track, bool autosave) {
            QThread* worker = QueltoFactory::instance()->getWorkerThread();
            if (track && worker && track->thread() == QThread::currentThread())
                track->moveToThread(worker);
            AddTrack(track, autosave);
        },
        Qt::DirectConnection);
    scanner->scanForFilesAndLoad();
    scanner->deleteLater();
}

// ---- additions ----------------------------------------------------------------

Track* TrackList::AddTrack(Track* trackToAdd, bool autosave)
{
    if (!trackToAdd)
        return nullptr;
    const quint16 trackId = quint16(trackToAdd->getTrackId());
    // Stamped before it becomes visible to readers of the list.
    trackToAdd->setMeasurementId(measurementId);
    trackToAdd->setDeviceSerial(deviceSerial);

    Track* replaced = nullptr;
    bool alreadyHeld = false;
    {
        QMutexLocker locker(&TrackAddMutex);
        const auto it = TrackMap.constFind(trackId);
        if (it != TrackMap.cend()) {
            if (it.value() == trackToAdd)
                alreadyHeld = true;
            else
                replaced = it.value();
        }
        TrackMap.insert(trackId, trackToAdd);
        TrackOrder.removeAll(trackId);
        TrackOrder.append(trackId);
    }
    if (alreadyHeld)
        qCDebug(quData).noquote().nospace() << " adding a track that already exists in Tracklist";
    // A reader on another thread may still be inside the replaced track: it
    // goes on its own thread, whose destructor waits for running operations.
    if (replaced) {
        replaced->retire();
        replaced->deleteLater();
    }

    if (autosave) {
        trackToAdd->saveToDisk();
        unsavedChanges.fetch_add(1);
        emit persistentChanged(this);
    }
    emit trackListChanged(deviceSerial);
    return trackToAdd;
}

Track* TrackList::addNewTrackIfAbsent(Track* fresh)
{
    const quint16 trackId = quint16(fresh->getTrackId());
    Track* existing = nullptr;
    {
        QMutexLocker locker(&TrackAddMutex);
        existing = TrackMap.value(trackId);
    }
    if (existing) {
        // Another thread added this id meanwhile; nobody else has seen ours.
        fresh->deleteLater();
        return existing;
    }
    return AddTrack(fresh, true);
}

Track* TrackList::AddTrack(quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex)
{
    Track* track = nullptr;
    {
        QMutexLocker locker(&TrackAddMutex);
        track = TrackMap.value(trackID);
    }
    if (!track)
        track = addNewTrackIfAbsent(QueltoFactory::constructTrackFromID(Track::TrackIDs(trackID)));
    track->setTrackWidth(trackWidth);
    track->setConfigIndex(configIndex);
    track->setDownSamplingFactor(downSampling);
    return track;
}

int TrackList::adoptMissingTracks(TrackList* stored)
{
    if (!stored || stored == this)
        return 0;
    // The stored list is read in full first and left alone while this one
    // takes its share: no thread holds two add locks at once.
    QMap<quint16, Track*> storedTracks;
    QList<quint16> storedOrder;
    {
        QMutexLocker locker(&stored->TrackAddMutex);
        storedTracks = stored->TrackMap;
        storedOrder = stored->TrackOrder;
    }
    QList<quint16> adopted;
    {
        QMutexLocker locker(&TrackAddMutex);
        // The held positions stay as they are (a stream in progress addresses
        // them); the stored extras follow in their stored order.
        for (quint16 trackId : qAsConst(storedOrder)) {
            Track* track = storedTracks.value(trackId);
            if (!track || TrackMap.contains(trackId))
                continue;
            TrackMap.insert(trackId, track);
            TrackOrder.append(trackId);
            adopted.append(trackId);
        }
    }
    if (adopted.isEmpty())
        return 0;
    {
        QMutexLocker locker(&stored->TrackAddMutex);
        for (quint16 trackId : qAsConst(adopted)) {
            stored->TrackMap.remove(trackId);
            stored->TrackOrder.removeAll(trackId);
        }
    }
    qCDebug(quData).noquote().nospace() << " Tracklist " << displayName() << " took " << adopted.size()
                                        << " stored tracks it did not hold";
    unsavedChanges.fetch_add(1);
    emit persistentChanged(this);
    emit trackListChanged(deviceSerial);
    return adopted.size();
}

// ---- lookups ------------------------------------------------------------------

int TrackList::numberOfTracks() const
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.size();
}

bool TrackList::containsTrack(int trackID) const
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.contains(quint16(trackID));
}

Track* TrackList::findTrack(int trackID) const
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.value(quint16(trackID), nullptr);
}

QList<Track*> TrackList::getAllTracks() const
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.values();
}

quint16 TrackList::getTrackIdByIndex(quint8 index)
{
    {
        QMutexLocker locker(&TrackAddMutex);
        if (index < TrackOrder.size())
            return TrackOrder.at(index);
    }
    qCDebug(quData).noquote().nospace() << "TrackList was asked for non existing index: " << index;
    return 0;
}

Track* TrackList::getTrackByIndex(quint8 index)
{
    {
        QMutexLocker locker(&TrackAddMutex);
        if (index < TrackOrder.size())
            return TrackMap.value(TrackOrder.at(index));
    }
    qCDebug(quData).noquote().nospace() << "TrackList was asked for non existing index: " << index;
    return nullptr;
}

Track* TrackList::getTrackById(quint16 TrackId, bool autoCreate)
{
    Track* track = nullptr;
    {
        QMutexLocker locker(&TrackAddMutex);
        track = TrackMap.value(TrackId);
    }
    if (track)
        return track;
    if (autoCreate)
        return addNewTrackIfAbsent(QueltoFactory::constructTrackFromID(Track::TrackIDs(TrackId)));
    qCDebug(quData).noquote().nospace() << " Warning, Track: " << QString::number(TrackId, 16) << " "
                                        << Track::LabelFromId(Track::TrackIDs(TrackId))
                                        << "  not found, returning NULL.";
    return nullptr;
}

// ---- saving and unloading -------------------------------------------------------

bool TrackList::saveAllTracksToDisk()
{
    bool stored = true;
    const QList<Track*> tracks = getAllTracks();
    for (Track* track : tracks)
        stored = track->saveAndReleaseData() && stored;
    return stored;
}

void TrackList::unloadDataNoLock()
{
    // Emptied first, so no lookup hands out a track that is going away.
    QMap<quint16, Track*> tracks;
    {
        QMutexLocker locker(&TrackAddMutex);
        tracks.swap(TrackMap);
        TrackOrder.clear();
    }
    for (Track* track : qAsConst(tracks)) {
        track->releaseAllData();
        track->unloadData();
        // A caller may still hold it until its deletion runs: it no longer
        // stands for its files.
        track->retire();
        track->deleteLater();
    }
}

void TrackList::unloadData()
{
    lock();
    // A save an addition queued to the list's thread may not have run yet:
    // written here, so the list is on disk when the unload returns and a
    // load that follows at once finds every track.
    if (hasUnsavedChanges() && !isRetired())
        saveToDisk();
    unloadDataNoLock();
    // Emptied: the record holds more than the list until it is read again.
    markRecordUnread();
    unlock();
}

void TrackList::retireAndUnload()
{
    lock();
    retire();
    for (Track* track : getAllTracks())
        track->retire();
    unloadDataNoLock();
    unlock();
}

void TrackList::emitComplete()
{
    emit complete(this);
}

// ---- stream operators -------------------------------------------------------------

QDataStream& operator<<(QDataStream& stream, TrackList& trackList)
{
    return trackList.saveToStream(stream);
}

QDataStream& operator<<(QDataStream& stream, TrackList* trackList)
{
    qCDebug(quData) << " write tracklist to stream " << trackList;
    return trackList->saveToStream(stream);
}

QDataStream& operator>>(QDataStream& stream, TrackList& trackList)
{
    // A list that knows its device and measurement reads only its own record.
    trackList.readRecord(stream, trackList.deviceSerial, trackList.measurementId);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, TrackList*& trackList)
{
    trackList = QueltoFactory::constructTrackList(0, 0);
    trackList->readRecord(stream);
    return stream;
}
