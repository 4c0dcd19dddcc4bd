// The track record ("nxst"), reading it back across every format version,
// finding the chunk files of old records and repairing chunk numbering and
// overlaps.
#include "Datalayer/SamplingScale.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstring>

namespace {

// Up to this version a record ends after the variable name.
constexpr qint64 kLastVersionWithoutComponents = 20160612;
// Below this version a record ends after the components.
constexpr qint64 kFirstVersionWithIds = 20170410;
// Below this version a record names no chunk files.
constexpr qint64 kFirstVersionWithChunkFiles = 20180531;
// Records up to this version are written again at once in the current form.
constexpr qint64 kLastVersionToRewrite = 20180530;
// Fields 1 to 8 of the record: version, type, id, down-sampling, sign,
// width, configuration, scale.
constexpr qint64 kTrackHeaderBytes = 8 + 1 + 4 + 2 + 1 + 1 + 1 + 8;

const char kReaderSignature[] = "QDataStream& operator>>(QDataStream&, Track&)";

// "<stem>_<n>.nxtc" -> n.
bool chunkNumberOfFile(const QString& fileName, const QString& stem, quint32* number)
{
    const QString prefix = stem + QLatin1Char('_');
    const QString suffix = QStringLiteral(".nxtc");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return false;
    const QStringRef digits = fileName.midRef(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    *number = digits.toUInt(&ok, 10);
    return ok;
}

// A name from a record may only name a file in the chunk folder itself.
bool isPlainChunkFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..") && name.endsWith(QLatin1String(".nxtc"));
}

bool isValidTrackType(qint8 type)
{
    return type >= qint8(Scalar) && type <= qint8(VariantMap);
}

// A field is written only when its value changes; a double counts as
// changed when its bits do (a NaN stays, -0.0 replaces 0.0).
template <typename T>
void assignIfChanged(T& field, const T& value)
{
    if (!(field == value))
        field = value;
}

void assignIfChanged(double& field, const double& value)
{
    if (std::memcmp(&field, &value, sizeof(double)) != 0)
        field = value;
}

bool sameComponent(const VectorIndex* a, const VectorIndex* b)
{
    if (!a || !b)
        return a == b;
    return a->ByteWidth == b->ByteWidth && a->Signed == b->Signed
           && std::memcmp(&a->ScaleFactor, &b->ScaleFactor, sizeof(double)) == 0 && a->Label == b->Label
           && a->Unit == b->Unit && a->precision == b->precision;
}

bool sameComponents(const QVector<VectorIndex*>& a, const QVector<VectorIndex*>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameComponent(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// The description a track record gives its track, gathered before it is
// applied. Owns its components until they are handed over.
struct RecordSettings
{
    RecordSettings() = default;
    RecordSettings(const RecordSettings&) = delete;
    RecordSettings& operator=(const RecordSettings&) = delete;
    ~RecordSettings() { qDeleteAll(components); }

    TrackType type = Scalar;
    quint32 trackId = 0;
    quint16 downSampling = 0;
    bool isSigned = false;
    quint8 byteWidth = 0;
    quint8 configIndex = 0;
    double scaleFactor = 0;
    QString unit;
    QString label;
    QString varName;
    qint8 precisionScalar = 0;
    quint32 maxSamplesPerChunk = 0;
    quint32 lookupTolerance = 0;
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    QVector<VectorIndex*> components;
};

} // namespace

// ---- saving --------------------------------------------------------------------

bool Track::saveToDisk()
{
    savesInFlight.ref();
    const bool stored = saveChunksAndRecord();
    savesInFlight.deref();
    return stored;
}

TrackChunk* Track::nextChunkToSave(const QSet<TrackChunk*>& taken)
{
    // Every chunk holding samples not yet on disk: the current one, and
    // any whose save failed before (a full disk) or that a removal changed.
    if (currentChunk && !taken.contains(currentChunk))
        return currentChunk;
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        if (chunk != currentChunk && chunk->hasUnsavedSamples() && !taken.contains(chunk))
            return chunk;
    }
    return nullptr;
}

bool Track::saveChunksAndRecord()
{
    {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        if (deviceSerial == 0) {
            qCCritical(quData).noquote().nospace() << "Track with DeviceSerial 0 was tried to be stored, aborting! ";
            return false;
        }
        if (measurementId == 0) {
            qCCritical(quData).noquote().nospace() << "Track with measurementId 0 was tried to be stored, aborting! ";
            return false;
        }
        if (TrackId == 0) {
            qCCritical(quData).noquote().nospace() << "Track with trackId 0 was tried to be stored, aborting! ";
            return false;
        }
    }
    // One chunk at a time: picked and its bytes taken under the chunk-list
    // lock, written after letting go of it. The pointers in `taken` are
    // only compared, never followed: a chunk may be gone by the next step.
    bool chunksStored = true;
    QSet<TrackChunk*> taken;
    bool recordTaken = false;
    QString recordFile;
    QString recordFolder;
    QByteArray recordBytes;
    for (;;) {
        TrackChunk* chunk = nullptr;
        TrackChunk::PendingWrite pending;
        TrackChunk::WriteStep step = TrackChunk::WriteStep::Nothing;
        QString refusedName;
        bool busy = false;
        {
            ChunkListLocker locker(this, Q_FUNC_INFO);
            chunk = nextChunkToSave(taken);
            if (!chunk) {
                // Every chunk written: the record names them all, its bytes
                // taken after them.
                if (!recordWriteMutex.tryLock()) {
                    busy = true;
                } else {
                    recordFolder = storagePath();
                    recordTaken = takeRecordBytes(&recordFile, &recordBytes);
                    if (!recordTaken)
                        recordWriteMutex.unlock();
                    break;
                }
            } else {
                // Another save writing this chunk is not waited for under the
                // lock: tried again once the lock is let go.
                step = chunk->beginWrite(&pending, false);
                busy = step == TrackChunk::WriteStep::Busy;
                if (!busy)
                    taken.insert(chunk);
                if (step == TrackChunk::WriteStep::Refused)
                    refusedName = chunk->generateFileName();
            }
        }
        if (busy) {
            QThread::msleep(1);
            continue;
        }
        if (step == TrackChunk::WriteStep::Ready && !chunk->finishWrite(&pending))
            refusedName = pending.name;
        if (!refusedName.isEmpty()) {
            chunksStored = false;
            qCCritical(quChunk).noquote().nospace() << " Could not save track chunk " << refusedName;
        }
    }
    bool recordStored = false;
    if (recordTaken) {
        recordStored = writeRecordBytes(recordFile, recordFolder, recordBytes);
        recordWriteMutex.unlock();
    }
    return chunksStored && recordStored;
}

QSet<TrackChunk*> Track::allChunks() const
{
    QSet<TrackChunk*> chunks;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        chunks.insert(chunk);
    for (TrackChunk* chunk : qAsConst(loadedTrackChunks))
        chunks.insert(chunk);
    for (TrackChunk* chunk : qAsConst(displacedChunks))
        chunks.insert(chunk);
    if (currentChunk)
        chunks.insert(currentChunk);
    return chunks;
}

void Track::settleWrites()
{
    recordWriteMutex.lock();
    recordWriteMutex.unlock();
    const QSet<TrackChunk*> chunks = allChunks();
    for (TrackChunk* chunk : qAsConst(chunks))
        chunk->settleWrite();
}

QDataStream& Track::saveToStream(QDataStream& out)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    out << qint64(Helper::SerializationVersion()) << qint8(Type) << qint32(TrackId) << qint16(downSamplingFactor)
        << Signed << qint8(ByteWidth) << qint8(configIndex) << ScaleFactor << Unit << Label << VarName;
    out << VectorIndices;
    out << qint64(measurementId) << qint64(deviceSerial);
    QStringList names;
    names.reserve(trackChunks.size() + unreadChunkFiles.size());
    for (TrackChunk* chunk : qAsConst(trackChunks))
        names.append(chunk->generateFileName() + QStringLiteral(".nxtc"));
    for (const QString& name : qAsConst(unreadChunkFiles)) {
        if (!names.contains(name))
            names.append(name);
    }
    out << quint32(names.size());
    for (const QString& name : qAsConst(names))
        out << name;
    return out;
}

QDataStream& operator<<(QDataStream& out, Track& track)
{
    return track.saveToStream(out);
}

QDataStream& operator<<(QDataStream& out, Track* track)
{
    if (track)
        track->saveToStream(out);
    return out;
}

// ---- reading ---------------------------------------------------------------------

bool Track::loadFileFromDisk(QString fileName, bool replaceOwnValues)
{
    // The chunk-list lock before the modify lock, as everywhere.
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const bool loaded = Storable::loadFileFromDisk(fileName, replaceOwnValues);
    // A record that could not be opened named chunk files all the same: new
    // chunks take numbers after every file on disk, never one of theirs.
    if (!loaded && replaceOwnValues)
        computeNextChunkNumber();
    return loaded;
}

bool Track::readRecord(QDataStream& in, qint64* versionRead)
{
    *versionRead = 0;
    if (!Storable::checkBytesLeft(in, kTrackHeaderBytes)) {
        qCWarning(quData).noquote().nospace() << " Track record too short for its header";
        return false;
    }
    qint64 version = 0;
    qint8 type = 0;
    qint32 id = 0;
    qint16 downSampling = 0;
    bool isSigned = false;
    qint8 width = 0;
    qint8 config = 0;
    double scale = 0;
    QString unit;
    QString label;
    QString varName;
    in >> version >> type >> id >> downSampling >> isSigned >> width >> config >> scale;
    if (in.status() != QDataStream::Ok || !Storable::readBoundedString(in, unit)
        || !Storable::readBoundedString(in, label) || !Storable::readBoundedString(in, varName))
        return false;
    if (!isValidTrackType(type)) {
        qCWarning(quData).noquote().nospace() << " Track record holds an unknown track type " << type;
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // A track made for one id never takes over another track's record (a
    // file swapped or copied over): it would stand for the other track's
    // files, and its own file would drop out of its list's record at the
    // next save. Only a reader made without an id takes the stored one.
    if (quint32(id) == Unknown) {
        // No track is ever stored without an id (a zeroed file).
        qCWarning(quData).noquote().nospace() << " Track record names no track id, record rejected";
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (TrackId != Unknown && quint32(id) != TrackId) {
        qCWarning(quData).noquote().nospace()
            << " Track record of track " << QString::number(quint32(id), 16) << " found where track "
            << QString::number(TrackId, 16) << " was expected, record rejected";
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    *versionRead = version;

    // What the record gives the track is gathered first and applied at the
    // end (also where the record breaks off), each field only where it
    // differs: a track in use is read by other threads without its lock (its
    // names, scale, components), and a re-read of its own record must leave
    // all of that alone.
    RecordSettings read;
    read.downSampling = quint16(downSampling);
    read.isSigned = isSigned;
    read.byteWidth = quint8(width);
    read.configIndex = quint8(config);
    read.scaleFactor = scale;
    read.unit = unit;
    read.label = label;
    read.varName = varName;
    read.measurementId = measurementId;
    read.deviceSerial = deviceSerial;
    auto adopt = [this](RecordSettings& from) {
        assignIfChanged(Type, from.type);
        assignIfChanged(TrackId, from.trackId);
        assignIfChanged(downSamplingFactor, from.downSampling);
        assignIfChanged(Signed, from.isSigned);
        assignIfChanged(ByteWidth, from.byteWidth);
        assignIfChanged(configIndex, from.configIndex);
        assignIfChanged(ScaleFactor, from.scaleFactor);
        assignIfChanged(Unit, from.unit);
        assignIfChanged(Label, from.label);
        assignIfChanged(VarName, from.varName);
        assignIfChanged(precisionScalar, from.precisionScalar);
        assignIfChanged(maxNumberOfSamplesPerChunk, from.maxSamplesPerChunk);
        assignIfChanged(sampleLookupTolerance, from.lookupTolerance);
        assignIfChanged(measurementId, from.measurementId);
        assignIfChanged(deviceSerial, from.deviceSerial);
        // Components a reader may be walking are replaced only by different ones.
        if (sameComponents(VectorIndices, from.components)) {
            qDeleteAll(from.components);
        } else {
            qDeleteAll(VectorIndices);
            VectorIndices = from.components;
        }
        from.components.clear();
    };
    // The catalogue's description wins over the stored one.
    TrackSettings settings = TrackSettingsFromId(TrackIDs(quint32(id)));
    read.type = settings.Type;
    read.scaleFactor = settings.ScaleFactor;
    read.isSigned = settings.Signed;
    read.unit = settings.Unit;
    read.label = settings.Label;
    read.varName = settings.VarName;
    read.trackId = settings.TrackId;
    read.components = settings.takeVectorIndices();
    read.precisionScalar = settings.precisionScalar;
    read.maxSamplesPerChunk = settings.maxNumberOfSamplesPerChunk;
    read.lookupTolerance = settings.sampleLookupTolerance;

    bool scanDisk = false;
    if (version <= kLastVersionWithoutComponents) {
        scanDisk = true;
    } else {
        QVector<VectorIndex*> components;
        in >> components;
        if (in.status() != QDataStream::Ok) {
            adopt(read);
            return false;
        }
        qDeleteAll(read.components);
        read.components = components;
        if (version < kFirstVersionWithIds) {
            scanDisk = true;
        } else {
            qint64 mId = 0;
            qint64 serial = 0;
            in >> mId >> serial;
            if (in.status() != QDataStream::Ok) {
                adopt(read);
                return false;
            }
            // Nor does a track of one device or measurement take over the
            // record of another (two device folders' files swapped): its
            // saves would go to the other device's files.
            if ((measurementId != 0 && quint64(mId) != measurementId)
                || (deviceSerial != 0 && quint64(serial) != deviceSerial)) {
                qCWarning(quData).noquote().nospace()
                    << " Track record of measurement " << QString::number(quint64(mId), 16) << ", device "
                    << QString::number(quint64(serial), 16) << " found where the track of measurement "
                    << QString::number(measurementId, 16) << ", device " << QString::number(deviceSerial, 16)
                    << " was expected, record rejected";
                in.setStatus(QDataStream::ReadCorruptData);
                return false;
            }
            read.measurementId = quint64(mId);
            read.deviceSerial = quint64(serial);
            scanDisk = version < kFirstVersionWithChunkFiles;
        }
    }
    read.type = TrackType(type);
    // A resumed upload decodes new device data with the same scale as before.
    double modeScale = 0;
    if (scaleFactorForSamplingMode(read.trackId, read.configIndex, &modeScale)) {
        read.scaleFactor = modeScale;
        if (read.type == Vector) {
            for (VectorIndex* component : qAsConst(read.components)) {
                if (component)
                    component->ScaleFactor = modeScale;
            }
        }
    }
    adopt(read);

    if (scanDisk) {
        deleteAllChunks();
        scanForTrackChunksOnDisk();
        return true;
    }

    quint32 count = 0;
    if (!Storable::readCount(in, count, 4))
        return false;
    QStringList names;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        if (!Storable::readBoundedString(in, name))
            return false;
        names.append(name);
    }

    deleteAllChunks();
    reservedChunkNumbers.clear();
    unreadChunkFiles.clear();
    const QString folder = chunkFolder();
    const QString stem = generateFileName();
    for (const QString& name : qAsConst(names)) {
        if (!isPlainChunkFileName(name)) {
            qCCritical(quChunk).noquote().nospace()
                << " Track record names a chunk file outside its folder, ignored: " << name;
            continue;
        }
        auto* chunk = new TrackChunk(this, 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        if (thread() && chunk->thread() != thread())
            chunk->moveToThread(thread());
        chunk->setLoadMode(MetaDataOnly);
        const QString path = folder + QLatin1Char('/') + name;
        if (chunk->loadManualFromDisk(path)) {
            AddTrackChunk(chunk);
            continue;
        }
        // Never write into a chunk whose file could not be read: it stays
        // out of the track, its file stays as it is, its number is never
        // given to a new chunk, and the record keeps naming it.
        qCCritical(quChunk).noquote().nospace()
            << " Track chunk file could not be read, left out of the track: " << path;
        unreadChunkFiles.append(name);
        quint32 number = 0;
        if (chunkNumberOfFile(name, stem, &number))
            reservedChunkNumbers.insert(number);
        delete chunk;
    }
    return true;
}

QDataStream& operator>>(QDataStream& in, Track& track)
{
    const QString ending = QLatin1String(kReaderSignature) + QStringLiteral(" from thread: \t ");
    qCDebug(quLock).noquote().nospace() << "Lock chunkListMutex \t " << ending << QThread::currentThread();
    track.chunkListMutex.lock();
    qCDebug(quLock).noquote().nospace() << "DidLock chunkListMutex\t " << ending << QThread::currentThread();

    qint64 version = 0;
    const bool read = track.readRecord(in, &version) && in.status() == QDataStream::Ok;
    track.computeNextChunkNumber();
    emit track.loadedMeta();
    emit track.loadedTrackFromDisk(&track, false);

    qCDebug(quLock).noquote().nospace() << "UnLock chunkListMutex \t " << ending << QThread::currentThread();
    track.chunkListMutex.unlock();
    qCDebug(quLock).noquote().nospace() << "DidUnLock chunkListMutex\t " << ending << QThread::currentThread();

    // Written again at once in the current form; a damaged record is left as it is.
    if (read && version <= kLastVersionToRewrite)
        track.saveToDisk();
    return in;
}

QDataStream& operator>>(QDataStream& in, Track*& track)
{
    track = QueltoFactory::constructTrackFromID(Track::Unknown);
    return in >> *track;
}

bool Track::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    Track* target = this;
    if (!replaceOwnValues) {
        target = QueltoFactory::constructTrackFromID(Unknown);
        target->setLoadMode(loadMode);
        // A scanner reads the folder of one device in one measurement: what
        // it finds must be that device's.
        target->setMeasurementId(measurementId);
        target->setDeviceSerial(deviceSerial);
    }
    stream >> *target;
    if (stream.status() != QDataStream::Ok) {
        if (target != this) {
            // The factory may have handed it to the track thread already.
            if (target->thread() == QThread::currentThread())
                delete target;
            else
                target->deleteLater();
        }
        return false;
    }
    checkIfMoveToMainThread(target);
    emit loadedTrackFromDisk(target, false);
    if (created)
        *created = target;
    return true;
}

// ---- chunk numbers -------------------------------------------------------------------

QSet<quint32> Track::chunkNumbersOnDisk()
{
    QSet<quint32> numbers;
    const QString stem = generateFileName();
    const QStringList files =
        QDir(chunkFolder()).entryList(QStringList{stem + QStringLiteral("_*.nxtc")}, QDir::Files | QDir::Hidden);
    for (const QString& file : files) {
        quint32 number = 0;
        if (chunkNumberOfFile(file, stem, &number))
            numbers.insert(number);
    }
    return numbers;
}

void Track::computeNextChunkNumber()
{
    bool any = false;
    quint32 highest = 0;
    auto consider = [&](quint32 number) {
        if (!any || number > highest)
            highest = number;
        any = true;
    };
    for (TrackChunk* chunk : qAsConst(trackChunks))
        consider(chunk->getChunkNumber());
    if (currentChunk)
        consider(currentChunk->getChunkNumber());
    for (const quint32 number : qAsConst(reservedChunkNumbers))
        consider(number);
    // Files the record does not name (a save cut short) are never overwritten.
    const QSet<quint32> onDisk = chunkNumbersOnDisk();
    for (const quint32 number : onDisk)
        consider(number);
    numberOfChunks = any ? highest + 1 : 0;
}

void Track::scanForTrackChunksOnDisk()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    auto* scanner = new TrackChunk(this, measurementId, deviceSerial, TrackId, Scalar, 0, 0, true, false);
    scanner->setLoadMode(MetaDataOnly);
    connect(scanner, &TrackChunk::loadedTrackChunkFromDisk, this, &Track::AddTrackChunk, Qt::DirectConnection);
    scanner->scanForFilesAndLoad();
    // Nothing refers to the scanner any more; deleted here rather than
    // later, since a pool thread may have no event loop to do it.
    delete scanner;
    const QList<TrackChunk*> found = trackChunks.values();
    for (TrackChunk* chunk : found) {
        if (thread() && chunk->thread() == QThread::currentThread() && chunk->thread() != thread())
            chunk->moveToThread(thread());
    }
}

// ---- repair ------------------------------------------------------------------------------

bool Track::renumberChunks()
{
    // No write of an old file name may land after the files are renamed.
    settleWrites();
    const QList<TrackChunk*> chunks = trackChunks.values();
    QSet<quint32> owned;
    for (TrackChunk* chunk : chunks)
        owned.insert(chunk->getChunkNumber());
    if (currentChunk)
        owned.insert(currentChunk->getChunkNumber());
    // Numbers of files no chunk of the track stands for (unreadable ones):
    // never taken, so no file is ever overwritten.
    QSet<quint32> reserved = reservedChunkNumbers;
    const QSet<quint32> onDisk = chunkNumbersOnDisk();
    for (const quint32 number : onDisk) {
        if (!owned.contains(number))
            reserved.insert(number);
    }

    struct Move
    {
        TrackChunk* chunk;
        quint32 from;
        quint32 to;
        QString temporary;
    };
    QVector<Move> moves;
    quint32 next = 0;
    for (TrackChunk* chunk : chunks) {
        while (reserved.contains(next))
            ++next;
        const quint32 number = chunk->getChunkNumber();
        if (number != next)
            moves.append(Move{chunk, number, next, QString()});
        ++next;
    }
    if (moves.isEmpty())
        return false;
    // A current chunk without samples yet must not collide with a new number.
    if (currentChunk && !chunks.contains(currentChunk)) {
        while (reserved.contains(next))
            ++next;
        if (currentChunk->getChunkNumber() < next)
            currentChunk->setChunkNumber(next);
    }

    qCDebug(quChunk).noquote().nospace() << "-------SanityChecker found issue in track --- " << generateFileName()
                                         << " chunk: " << moves.first().chunk->generateFileName();
    const QString folder = chunkFolder() + QLatin1Char('/');
    // Through temporary names, so that a swap of numbers never overwrites a file.
    for (Move& move : moves) {
        const QString from = folder + move.chunk->generateFileName() + QStringLiteral(".nxtc");
        if (!QFile::exists(from))
            continue;
        QString temporary = from + QStringLiteral(".renumber");
        for (int n = 1; QFile::exists(temporary); ++n)
            temporary = from + QStringLiteral(".renumber") + QString::number(n);
        if (!QFile::rename(from, temporary)) {
            qCCritical(quChunk).noquote().nospace() << " Could not rename chunk file " << from << " to " << temporary;
            // Undo what was renamed so far; the numbers stay as they were.
            for (Move& undo : moves) {
                if (&undo == &move)
                    break;
                if (!undo.temporary.isEmpty())
                    QFile::rename(undo.temporary, folder + undo.chunk->generateFileName() + QStringLiteral(".nxtc"));
            }
            return false;
        }
        move.temporary = temporary;
    }
    for (Move& move : moves) {
        announceToChunkRegistry(ChunkRegistryEvent::UnregisterChunk, nullptr, nullptr, move.chunk->generateFileName());
        move.chunk->setChunkNumber(move.to);
        announceToChunkRegistry(ChunkRegistryEvent::RegisterChunk, nullptr, move.chunk, QString());
        if (move.temporary.isEmpty())
            continue;
        const QString to = folder + move.chunk->generateFileName() + QStringLiteral(".nxtc");
        if (QFile::exists(to) || !QFile::rename(move.temporary, to)) {
            qCCritical(quChunk).noquote().nospace()
                << " Could not rename chunk file " << move.temporary << " to " << to << ", it keeps the temporary name";
            move.temporary.clear();
            continue;
        }
    }
    // The renamed files still carry their old number inside: write them again.
    for (const Move& move : qAsConst(moves)) {
        TrackChunk* chunk = move.chunk;
        chunk->lockExternal();
        if (chunk->loadSelfFromDisk())
            chunk->saveToDisk();
        chunk->unlockExternal();
    }
    computeNextChunkNumber();
    return true;
}

void Track::sanitizeSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    quint64 deleted = 0;

    // Chunk numbers 0, 1, 2, ... in key order, by renaming files, never by
    // deleting samples.
    if (renumberChunks())
        saveToDisk();

    bool again = true;
    while (again) {
        again = false;
        const QList<TrackChunk*> chunks = trackChunks.values();
        TrackChunk* previous = nullptr;
        for (TrackChunk* chunk : chunks) {
            // A chunk without samples has no range to overlap with.
            if (chunk->getNumberOfSamples() == 0)
                continue;
            if (!previous || chunk->getMinSample() >= previous->getMaxSample()) {
                previous = chunk;
                continue;
            }
            auto logNumbers = [&]() {
                qCDebug(quSanitizer).noquote().nospace() << "previous chunkNumber:" << previous->getChunkNumber()
                                                         << " max Sample: " << previous->getMaxSample();
                qCDebug(quSanitizer).noquote().nospace()
                    << "current chunkNumber:" << chunk->getChunkNumber() << " min Sample: " << chunk->getMinSample();
            };
            qCDebug(quSanitizer).noquote().nospace() << "-------SanityChecker found issue in track --- "
                                                     << generateFileName() << " chunk: " << chunk->generateFileName();
            logNumbers();
            previous->lockExternal();
            if (!previous->loadSelfFromDisk()) {
                previous->unlockExternal();
                qCCritical(quChunk).noquote().nospace()
                    << " Could not load chunk " << previous->generateFileName() << " to repair an overlap";
                previous = chunk;
                continue;
            }
            qCDebug(quSanitizer).noquote().nospace()
                << "-------SanityChecker fixed issue in track --- " << generateFileName() << " -----";
            logNumbers();
            const quint32 before = previous->getNumberOfSamples();
            previous->removeLastSample();
            previous->saveToDisk();
            previous->unlockExternal();
            if (previous->getNumberOfSamples() < before) {
                ++deleted;
                again = true;
                break;
            }
            previous = chunk;
        }
    }
    qCDebug(quSanitizer).noquote().nospace() << " Number of samples deleted in sanitize TrackChunks: " << deleted;
}
