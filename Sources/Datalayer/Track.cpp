/*
 * Keeps the samples of one channel in numbered chunks and decides which chunk takes writes, which
 * chunks are pinned and which may be dropped. A write goes to currentChunk; its first sample
 * enters that chunk in trackChunks and loadedTrackChunks under its first sample number, and a full
 * chunk is saved and replaced. Readers pin chunks with requestData and give back the same range
 * with releaseData, while the writer holds a pin of its own on currentChunk. The chunk maps,
 * currentChunk and openRequests change here under the recursive chunk-list lock, so methods that
 * take it can call one another; private helpers without a locker rely on their caller holding it.
 */
#include "Datalayer/Track.h"

#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "Datalayer/VectorIndex.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "SignalTeardown.h"

#include <QDir>
#include <QThread>
#include <QVarLengthArray>

// ---- the chunk-list lock -------------------------------------------------

namespace {
// One value for all tracks, atomic because waiting threads read it while another thread may set
// it.
std::atomic<int> chunkListStallMs{5000};
} // namespace

void Track::setChunkListStallTime(int milliseconds)
{
    chunkListStallMs = milliseconds;
}

// Nested calls from the same thread pass at once, since the mutex is recursive; each of them must
// be matched by one unlockChunkList.
void Track::lockChunkList(const char* function)
{
    // Waits blocked, not polling; a wait this long means a holder is stuck,
    // so it is logged with the last holder.
    while (!chunkListMutex.tryLock(chunkListStallMs.load())) {
        // Name and thread are two separate atomics read without the lock, so in a race the log
        // line can pair the name of one holder with the thread of another.
        const char* holder = lastBlockerFunction.load();
        qCWarning(quLock).noquote().nospace()
            << " Waiting for the chunk-list lock of track " << static_cast<const void*>(this) << " for over "
            << chunkListStallMs.load() << " ms in " << function << " from thread " << QThread::currentThread()
            << "; last taken by " << (holder ? holder : "nobody") << " in thread " << lastBlockerThread.load();
    }
    // Written only once the lock is held and not cleared on unlock, which is why the log says
    // "last taken by" and not "held by".
    lastBlockerThread = QThread::currentThread();
    lastBlockerFunction = function;
}

void Track::unlockChunkList()
{
    chunkListMutex.unlock();
}

// A caller that locks this mutex directly bypasses lockChunkList, so it is not recorded as the
// last holder in stall logs.
QRecursiveMutex* Track::getChunkListMutex()
{
    return &chunkListMutex;
}

// ---- construction ----------------------------------------------------------

Track::Track(QObject* parent)
    : Storable(parent)
{
    QueltoHelper::getInstance()->countTrackCreation();
}

// The cast picks the QObject constructor; a bare nullptr would fit both one-pointer constructors.
// Delegating also means the creation is counted once, matching the single count in the destructor.
Track::Track(TrackSettings* settings)
    : Track(static_cast<QObject*>(nullptr))
{
    applyTrackSettings(settings);
}

Track::~Track()
{
    // Receivers live on parse and walker threads.
    dropOwnSignalConnections(this);
    // At once, before this track takes a lock of its own.
    announceToChunkRegistry(ChunkRegistryEvent::TrackRemoved, this, nullptr, generateFileName());
    // A save lets go of the chunk-list lock between its steps: it must not
    // come back to a destroyed track.
    while (savesInFlight.loadAcquire() != 0)
        QThread::msleep(1);
    {
        // Readers that still hold the chunk-list lock may read the components.
        ChunkListLocker locker(this, Q_FUNC_INFO);
        qDeleteAll(VectorIndices);
        VectorIndices.clear();
        deleteAllChunks();
    }
    qCDebug(quData).noquote().nospace() << "Track destructor done for track: " << Label;
    QueltoHelper::getInstance()->countTrackDestruction();
}

Track* Track::constructFromID(TrackIDs id)
{
    TrackSettings settings = TrackSettingsFromId(id);
    // Only this id has a class of its own here. The settings object is local: its components pass
    // to the track when the settings are applied, and the plain track is made without a parent, so
    // the caller has to delete it.
    Track* track = id == DSP_SQUAT_JUMP_TIME ? new SquatJumpTrack(&settings) : new Track(&settings);
    qCDebug(quData).noquote().nospace() << " Track got created from ID " << QString::number(quint32(id), 16) << ": "
                                        << track;
    return track;
}

TrackSettings Track::TrackSettingsFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id);
}

QString Track::LabelFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id).Label;
}

void Track::applyTrackSettings(TrackSettings* settings)
{
    if (!settings)
        return;
    Type = settings->Type;
    ScaleFactor = settings->ScaleFactor;
    Signed = settings->Signed;
    Unit = settings->Unit;
    Label = settings->Label;
    VarName = settings->VarName;
    TrackId = settings->TrackId;
    // Deletes the descriptors of an earlier entry before taking the new ones. Component pointers
    // fetched before through getVectorIndices dangle after this.
    qDeleteAll(VectorIndices);
    VectorIndices = settings->takeVectorIndices();
    precisionScalar = settings->precisionScalar;
    maxNumberOfSamplesPerChunk = settings->maxNumberOfSamplesPerChunk;
    sampleLookupTolerance = settings->sampleLookupTolerance;
}

QString Track::getVectorLabel(int i) const
{
    // An index outside the list and an empty slot both give an empty string, so callers need no
    // check of their own.
    if (i < 0 || i >= VectorIndices.size() || !VectorIndices.at(i))
        return QString();
    return VectorIndices.at(i)->Label;
}

QString Track::getVectorUnit(quint8 i) const
{
    if (i >= VectorIndices.size() || !VectorIndices.at(i))
        return QString();
    return VectorIndices.at(i)->Unit;
}

QList<qint8> Track::getPrecisionVector() const
{
    QList<qint8> result;
    // An empty slot yields -1 instead of being skipped, so that position i in the result still
    // belongs to component i.
    for (const VectorIndex* component : VectorIndices)
        result.append(component ? qint8(component->precision) : qint8(-1));
    return result;
}

quint32 Track::getMaxNumberOfSamplesPerChunk()
{
    return maxNumberOfSamplesPerChunk;
}

// ---- names and places --------------------------------------------------------

QString Track::displayName() const
{
    // The three numbers are written in hex without leading zeros: measurement 31, serial 162 and
    // track id 0x0110 give "1f_a2_110" before sanitizing.
    return Helper::SanitizeFileName(QString::number(measurementId, 16) + QLatin1Char('_')
                                    + QString::number(deviceSerial, 16) + QLatin1Char('_')
                                    + QString::number(TrackId, 16));
}

QString Track::generateFileName()
{
    return displayName();
}

QString Track::entityName()
{
    return QStringLiteral("Track");
}

QString Track::fileEnding()
{
    return QStringLiteral("nxst");
}

QString Track::storagePath()
{
    // The data path is joined without a separator, so getDataPath must end with one.
    return QueltoHelper::getInstance()->getDataPath() + QString::number(measurementId, 16) + QLatin1Char('/')
           + QString::number(deviceSerial, 16);
}

QString Track::chunkFolder()
{
    // With measurement 31, serial 162 and track id 0x0110 the folder ends in "1f/a2/110".
    // clearSamples deletes this whole folder, so it must stay exclusive to one track.
    return storagePath() + QLatin1Char('/') + QString::number(TrackId, 16);
}

double Track::postProcessScalarValue(quint32 sampleNumber, double value)
{
    Q_UNUSED(sampleNumber)
    switch (TrackId) {
    // Only these three ids are capped, and only upwards: 1500 becomes 1000, while 1000 itself and
    // negative values pass unchanged.
    case DSP_MERLA_COUNTS_X_TARGET:
    case DSP_MERLA_COUNTS_Y_TARGET:
    case DSP_MERLA_COUNTS_Z_TARGET:
        if (value > 1000) {
            qCDebug(quData).noquote().nospace() << " wrong counts value from target!";
            return 1000;
        }
        return value;
    default:
        return value;
    }
}

// ---- adding samples ------------------------------------------------------------

void Track::enterAtFirstWrite(TrackChunk* chunk)
{
    if (chunk->getNumberOfSamples() == 1)
        enterAtFirstWrite(chunk, 1);
}

void Track::enterAtFirstWrite(TrackChunk* chunk, quint32 count)
{
    // The map key is the first sample number, which is known only once a sample is in, hence the
    // count of 1. Writing the same number again can leave the count at 1; the map check then keeps
    // the chunk from being entered and announced twice.
    if (count != 1 || trackChunks.value(chunk->getMinSample()) == chunk)
        return;
    qCDebug(quChunk).noquote().nospace() << "First Write:  trackchunk " << chunk << ":" << chunk->generateFileName()
                                         << " in track: " << this << " with minSample: " << chunk->getMinSample();
    AddTrackChunk(chunk);
    registerLoadedChunk(chunk);
}

void Track::addScalarSample(quint32 sampleNumber, double value)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // startNewChunk leaves a current chunk on every path, so the pointer below is not null.
    if (!currentChunk)
        startNewChunk();
    // Kept in a local because startNewChunk replaces currentChunk, while the steps after the write
    // still concern this chunk.
    TrackChunk* chunk = currentChunk;
    quint32 count = 0;
    const bool full = chunk->addScalarSampleFromTrack(sampleNumber, value, &count);
    // Entered before a full chunk is left, so that even a chunk of capacity
    // one is part of the track.
    enterAtFirstWrite(chunk, count);
    // The replacement is made right away, not at the next write. If no further sample follows,
    // dropWriterPin deletes the empty chunk again.
    if (full)
        startNewChunk();
}

void Track::storeVectorInCurrentChunk(quint32 sampleNumber, const double* components, int componentCount)
{
    if (!currentChunk)
        startNewChunk();
    TrackChunk* chunk = currentChunk;
    quint32 count = 0;
    const bool full = chunk->addVectorSampleFromTrack(sampleNumber, components, componentCount, &count);
    enterAtFirstWrite(chunk, count);
    if (full)
        startNewChunk();
}

void Track::AddVectorSample(quint32 sampleNumber, QList<double> value)
{
    // Copied before the lock is taken to keep the locked part short; up to 32 components need no
    // heap allocation.
    QVarLengthArray<double, 32> components;
    for (const double v : qAsConst(value))
        components.append(v);
    ChunkListLocker locker(this, Q_FUNC_INFO);
    storeVectorInCurrentChunk(sampleNumber, components.constData(), components.size());
}

void Track::AddVectorSample(quint32 sampleNumber, QList<int> value)
{
    QList<double> converted;
    converted.reserve(value.size());
    for (const int v : qAsConst(value))
        converted.append(double(v));
    AddVectorSample(sampleNumber, converted);
}

// Changes one component by reading the whole vector, replacing the entry and storing the vector
// again. With three components, index 1 and value 9, a stored {1, 2, 3} becomes {1, 9, 3}; where
// nothing is found, {0, 9, 0} is stored.
void Track::AddVectorSample(quint32 sampleNumber, quint8 index, double value)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!currentChunk)
        startNewChunk();
    QList<double> vector;
    if (currentChunk->getNumberOfSamples() >= 1) {
        // The pin keeps the chunk's samples in memory during the lookup. It can go right
        // afterwards, because the result is a list of plain numbers that no longer refers to the
        // chunk.
        const QVector<TrackChunk*> pinned = pinRange(sampleNumber, sampleNumber);
        vector = getVectorSample(sampleNumber, nullptr, nullptr, 0, QList<double>());
        for (TrackChunk* chunk : pinned)
            chunk->unlockExternal();
    }
    while (vector.size() < VectorIndices.size())
        vector.append(0.0);
    // An index beyond the components stores nothing, though a new chunk may already have been
    // started above.
    if (index >= vector.size())
        return;
    vector[index] = value;
    QVarLengthArray<double, 32> components;
    for (const double v : qAsConst(vector))
        components.append(v);
    storeVectorInCurrentChunk(sampleNumber, components.constData(), components.size());
}

void Track::AddVariantMapSample(quint32 sampleNumber, QVariantMap value)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (!currentChunk)
        startNewChunk();
    TrackChunk* chunk = currentChunk;
    const bool full = chunk->AddVariantMapSampleNew(sampleNumber, value);
    // This adding call reports no sample count, so the form that asks the chunk for it is used.
    enterAtFirstWrite(chunk);
    if (full)
        startNewChunk();
}

// Leaves a pinned current chunk behind in one of two ways. If there was a current chunk, it is
// saved and let go and a new one is made; if not, the last chunk is continued when it has room and
// its file loads, and otherwise a new one is made.
void Track::startNewChunk()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (currentChunk) {
        TrackChunk* full = currentChunk;
        // A failed save is only logged: the chunk keeps its place in the maps, and writing moves
        // on to a new chunk.
        if (!full->saveToDisk())
            qCCritical(quChunk).noquote().nospace() << " Could not save full track chunk " << full->generateFileName();
        currentChunk = nullptr;
        full->setIsCurrentChunk(false);
        full->unlockExternal();
    } else if (!trackChunks.isEmpty()) {
        TrackChunk* last = trackChunks.last();
        if (!last->isFull()) {
            // Pinned before loading so that its samples cannot be released in between. On success
            // this pin stays as the writer's pin; on failure it is taken back.
            last->lockExternal();
            if (last->loadSelfFromDisk()) {
                last->setIsCurrentChunk(true);
                currentChunk = last;
                return;
            }
            // Its file cannot be read: writing into it would replace the
            // file with the new samples alone.
            last->unlockExternal();
            qCCritical(quChunk).noquote().nospace() << " Could not load track chunk " << last->generateFileName()
                                                    << " to continue it, starting a new chunk";
        }
    }
    // With numberOfChunks at 3 and the numbers 3 and 4 reserved, the new chunk gets 5 and the
    // counter ends at 6. Taking a reserved number would overwrite a file whose samples are not in
    // memory.
    while (reservedChunkNumbers.contains(numberOfChunks))
        ++numberOfChunks;
    auto* chunk = new TrackChunk(this, measurementId, deviceSerial, TrackId, Type, numberOfChunks, 0, false, true);
    // The chunk is born in the calling thread, which may be a parse thread. Qt lets an object be
    // moved only from the thread it lives in, so the move has to happen here.
    if (thread() && chunk->thread() != thread())
        chunk->moveToThread(thread());
    // This is the writer's pin. Until its first sample arrives the chunk is in neither map, and
    // currentChunk is the only way to find it.
    chunk->lockExternal();
    currentChunk = chunk;
    ++numberOfChunks;
}

TrackChunk* Track::getCurrentChunk()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return currentChunk;
}

quint32 Track::getNextChunkNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return numberOfChunks;
}

// ---- chunk lists ------------------------------------------------------------------

void Track::AddTrackChunk(TrackChunk* chunk)
{
    if (!chunk)
        return;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    chunk->setTrack(this);
    const quint32 key = chunk->getMinSample();
    TrackChunk* previous = trackChunks.value(key);
    if (previous && previous != chunk) {
        qCWarning(quChunk).noquote().nospace() << " Track chunk " << chunk->generateFileName() << " replaces "
                                               << previous->generateFileName() << " under first sample " << key;
        if (loadedTrackChunks.value(key) == previous)
            loadedTrackChunks.remove(key);
        // The displaced chunk was the one being written to, so the writer's pin goes with it; the
        // next write starts or continues another chunk.
        if (previous == currentChunk) {
            currentChunk = nullptr;
            previous->setIsCurrentChunk(false);
            previous->unlockExternal();
        }
        displacedChunks.append(previous);
    }
    trackChunks.insert(key, chunk);
}

void Track::registerLoadedChunk(TrackChunk* chunk)
{
    if (!chunk)
        return;
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        loadedTrackChunks.insert(chunk->getMinSample(), chunk);
    }
    // Told outside the scope above, so this method's own hold on the lock has ended; a caller such
    // as enterAtFirstWrite still has its hold.
    announceToChunkRegistry(ChunkRegistryEvent::RegisterLoadedChunk, this, chunk, QString());
}

void Track::unregisterLoadedChunk(TrackChunk* chunk)
{
    if (!chunk)
        return;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const quint32 key = chunk->getMinSample();
    qCDebug(quChunk).noquote().nospace() << "chunk " << chunk << chunk->generateFileName()
                                         << " gets unloaded, min Sample: " << key;
    // The key alone is not enough, since another chunk may have taken the place under it. The
    // chunk stays in trackChunks, so it can be found and loaded again.
    if (loadedTrackChunks.value(key) == chunk) {
        loadedTrackChunks.remove(key);
        return;
    }
    if (trackChunks.value(key) == chunk)
        qCCritical(quChunk).noquote().nospace() << " releasing already released chunk";
    else
        qCCritical(quChunk).noquote().nospace() << " cannot find trackChunk to remove in map...";
}

void Track::unregisterChunk(TrackChunk* chunk)
{
    if (!chunk)
        return;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const quint32 key = chunk->getMinSample();
    qCDebug(quChunk).noquote().nospace() << "chunk " << chunk << chunk->generateFileName()
                                         << " gets unloaded, min Sample: " << key;
    // Only trackChunks is changed: the entry in loadedTrackChunks and the chunk object itself
    // remain.
    if (trackChunks.value(key) == chunk)
        trackChunks.remove(key);
    else
        qCCritical(quChunk).noquote().nospace() << " cannot find trackChunk to remove in map...";
}

void Track::releaseChunk(TrackChunk* chunk)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The caller may hold a chunk that this track has deleted meanwhile:
    // compare pointers before touching it.
    bool known = false;
    for (TrackChunk* loaded : qAsConst(loadedTrackChunks)) {
        if (loaded == chunk) {
            known = true;
            break;
        }
    }
    if (!known) {
        for (TrackChunk* held : qAsConst(trackChunks)) {
            if (held == chunk) {
                known = true;
                break;
            }
        }
    }
    if (!known)
        return;
    qCDebug(quChunk).noquote().nospace() << " Track release chunk";
    // A pinned chunk refuses, and then nothing about it changes.
    if (!chunk->releaseData())
        return;
    if (chunk == currentChunk) {
        currentChunk = nullptr;
        chunk->setIsCurrentChunk(false);
    }
    unregisterLoadedChunk(chunk);
}

QList<TrackChunk*> Track::getTrackChunks()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The list is a copy, but the chunks still belong to the track: clearSamples and unloadData
    // delete them, whoever holds the list.
    return trackChunks.values();
}

QMap<quint32, TrackChunk*> Track::getLoadedTrackChunks()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return loadedTrackChunks;
}

void Track::loadChunk(TrackChunk* chunk)
{
    if (chunk)
        chunk->loadSelfFromDisk();
}

// ---- data requests -------------------------------------------------------------------

QVector<TrackChunk*> Track::pinRange(quint32 startSample, quint32 endSample)
{
    // Runs under the caller's chunk-list lock. Every chunk returned carries one pin, which the
    // caller must take back exactly once.
    QVector<TrackChunk*> pinned;
    if (trackChunks.isEmpty())
        return pinned;
    const quint32 low = qMin(startSample, endSample);
    const quint32 high = qMax(startSample, endSample);
    // Chunks hold disjoint ascending ranges: nothing before the last chunk
    // that starts at or below the range can reach into it.
    auto it = trackChunks.upperBound(low);
    // With chunks starting at 0, 100 and 200 and a range of 150 to 220, upperBound gives the chunk
    // at 200; one step back reaches the chunk at 100, which may hold 150.
    if (it != trackChunks.constBegin())
        --it;
    // Chosen by their headers before any is loaded: a load may move a chunk
    // to a new key, which would free the node this walk stands on.
    for (; it != trackChunks.constEnd(); ++it) {
        TrackChunk* chunk = it.value();
        const quint32 last = chunk->getMaxSample();
        if (high >= it.key() && last >= low) {
            // A range over five chunks gets the first four pinned and the fifth left out, with
            // only a log line to tell, so wide ranges have to be read in parts.
            if (quint32(pinned.size()) >= kLimitChunkRequests) {
                qCCritical(quChunk).noquote().nospace() << "Data request wanted to load too many track chunks at once.";
                break;
            }
            chunk->lockExternal();
            pinned.append(chunk);
        }
        if (last >= endSample)
            break;
    }
    for (TrackChunk* chunk : qAsConst(pinned))
        loadChunk(chunk);
    return pinned;
}

void Track::requestOrReleaseData(quint32 startSample, quint32 endSample, bool request)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (request) {
        // Each request gets an entry of its own, even for a range already open, so two readers of
        // the same range need two releases.
        openRequests.append(DataRequest{startSample, endSample, pinRange(startSample, endSample)});
        return;
    }
    for (int i = 0; i < openRequests.size(); ++i) {
        const DataRequest& open = openRequests.at(i);
        // Both bounds must match: a request for 0 to 999 is not closed by a release of 0 to 500,
        // which ends up in releaseAllData instead.
        if (open.start == startSample && open.end == endSample) {
            // Unpins the chunks noted at request time. Searching the range again could hit other
            // chunks, since the maps may have changed. The entry is removed last because `open`
            // refers into the list.
            for (TrackChunk* chunk : open.pinned)
                chunk->unlockExternal();
            openRequests.removeAt(i);
            return;
        }
    }
    // No request of this range is open: taken as the owner's release.
    releaseAllData();
}

bool Track::releaseAllData()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Only the writer's pin goes; the samples written so far are saved
    // first, so that releasing the chunk later loses none.
    bool saved = true;
    // The folder of a chunk file is built from these three ids, so without all of them no save is
    // tried and the result stays true.
    if (currentChunk && deviceSerial != 0 && measurementId != 0 && TrackId != 0)
        saved = currentChunk->saveToDisk();
    dropWriterPin();
    return saved;
}

void Track::requestData(quint32 startSample, quint32 endSample)
{
    requestOrReleaseData(startSample, endSample, true);
}

void Track::releaseData(quint32 startSample, quint32 endSample)
{
    requestOrReleaseData(startSample, endSample, false);
}

// Takes back only the pin held for writing; pins of open requests remain. Without a current chunk
// it does nothing, so it may be called repeatedly.
void Track::dropWriterPin()
{
    if (!currentChunk)
        return;
    TrackChunk* chunk = currentChunk;
    currentChunk = nullptr;
    chunk->setIsCurrentChunk(false);
    chunk->unlockExternal();
    // A chunk started but never written to is in neither map: nobody else
    // would delete it. Its number was never written either and is free again.
    if (chunk->getNumberOfSamples() == 0 && trackChunks.value(chunk->getMinSample()) != chunk
        && !displacedChunks.contains(chunk)) {
        // The number is given back only if it was the last one handed out: chunk 4 with the
        // counter at 5 sets the counter to 4. Otherwise later numbers are in use and the counter
        // stays.
        if (chunk->getChunkNumber() + 1 == numberOfChunks)
            numberOfChunks = chunk->getChunkNumber();
        delete chunk;
    }
}

bool Track::saveAndReleaseData()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Saved while the chunk is still current, as a save picks the current chunk first. The pin is
    // dropped even if saving fails; the result tells the caller.
    const bool stored = saveToDisk();
    dropWriterPin();
    return stored;
}

void Track::lockChunkRelease()
{
    chunkReleaseLock.ref();
}

void Track::unlockChunkRelease()
{
    int count = chunkReleaseLock.loadAcquire();
    // The count is lowered only if no other thread changed it since it was read. If two threads
    // both see 1, one sets 0 and the other reads again and stops, so surplus unlocks never push it
    // below zero.
    while (count > 0 && !chunkReleaseLock.testAndSetOrdered(count, count - 1))
        count = chunkReleaseLock.loadAcquire();
}

int Track::getChunkReleaseLockCount()
{
    return chunkReleaseLock.loadAcquire();
}

// ---- clearing ---------------------------------------------------------------------------

void Track::deleteAllChunks()
{
    // Gathered as a set first, because a chunk can sit in several lists and must be deleted once.
    // The lists are emptied before the deletion so that none still names a dying chunk. Pins are
    // not considered.
    const QSet<TrackChunk*> chunks = allChunks();
    trackChunks.clear();
    loadedTrackChunks.clear();
    displacedChunks.clear();
    currentChunk = nullptr;
    // Open requests hold pointers to the chunks deleted below. A reader releasing its range later
    // finds no entry and falls through to releaseAllData.
    openRequests.clear();
    qDeleteAll(chunks);
}

void Track::clearSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    dropWriterPin();
    const QString folder = chunkFolder();
    // A write landing after the folder is gone would bring a chunk file back.
    settleWrites();
    qCDebug(quData).noquote().nospace() << "Track clear samples, about to delete: " << folder;
    // A failure here is only logged; the chunks in memory are dropped all the same.
    if (!QueltoHelper::getInstance()->deleteDirectoryIfExists(folder))
        qCDebug(quData).noquote().nospace() << " could not delete track chunk dir: " << folder;
    deleteAllChunks();
    numberOfChunks = 0;
    reservedChunkNumbers.clear();
    unreadChunkFiles.clear();
}

void Track::retireAndSettle()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Retired before the wait, so a save that comes after the running one already finds the track
    // retired.
    retire();
    settleWrites();
}

void Track::unloadData()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    bool unsaved = currentChunk && currentChunk->hasUnsavedSamples();
    for (TrackChunk* chunk : qAsConst(trackChunks))
        unsaved = unsaved || chunk->hasUnsavedSamples();
    // Dropping samples that are not on disk yet loses them: written first.
    if (unsaved && !saveToDisk())
        qCCritical(quData).noquote().nospace()
            << " Track " << generateFileName() << " unloaded with samples that could not be saved";
    // The qualifier is needed: Track declares a signal loadedMeta that hides the flag of the same
    // name in Storable.
    Storable::loadedAllData = false;
    Storable::loadedMeta = false;
    // Happens even when the save above failed. Unlike clearSamples, this keeps the chunk counter,
    // the reserved numbers and the files.
    deleteAllChunks();
    // The record names chunks this object no longer holds: it is not
    // written again until it has been read.
    markRecordUnread();
}

// The meta-object code lives with the class, not in the library's shared moc unit.
#include "moc_Track.cpp"
