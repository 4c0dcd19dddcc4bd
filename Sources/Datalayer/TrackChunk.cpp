/*
 * Keeps a stretch of a track's samples in memory and turns it into a binary record and back.
 * Numbers, vectors and key/value maps each have their own series sorted by sample number, and the
 * chunk's type decides which of them supplies the first number, last number and count. Adding ends
 * in noteAdded, which updates these fields and marks the chunk unsaved; lookups load the record
 * first when it is not in memory. A save has two halves, beginWrite taking the bytes under the
 * sample lock and finishWrite writing them, with writeMutex held across both. Locks are taken in
 * the order track's chunk-list lock, writeMutex, sample lock, and the code relies on the list and
 * sample locks being recursive.
 */
#include "Datalayer/TrackChunk.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileDevice>
#include <QFileInfo>
#include <QMetaType>
#include <QVarLengthArray>
#include <QtEndian>

#include <atomic>
#include <limits>

namespace {

// Null as long as nobody listens; announceToChunkRegistry then does nothing. Atomic, because
// chunks can be made and destroyed on one thread while the hook is set on another.
std::atomic<ChunkRegistryHook> registryHook{nullptr};

// Records of these versions and older carry no key/value-map samples.
constexpr qint64 kLastVersionWithoutMapSamples = 20170927;
// Records of these versions and older carry no capacity.
constexpr qint64 kLastVersionWithoutCapacity = 20171004;
// Fields 1 to 11 of the chunk record.
constexpr qint64 kChunkHeaderBytes = 8 + 8 + 8 + 4 + 4 + 4 + 4 + 8 + 8 + 4 + 1;

quint64 nowMs()
{
    return quint64(QueltoHelper::currentMSecsSinceEpoch());
}

// The chunk number in a chunk file name "<m>_<d>_<t>_<n>.nxtc", or false.
bool chunkNumberFromFileName(const QString& path, quint32* number)
{
    // Strips the last ending only, so "ff_10_a_12.nxtc" becomes "ff_10_a_12" and the part behind
    // the last underscore is 12. That part is decimal, unlike the hexadecimal parts before it,
    // just as generateFileName writes them.
    const QString base = QFileInfo(path).completeBaseName();
    const int sep = base.lastIndexOf(QLatin1Char('_'));
    if (sep < 0)
        return false;
    bool ok = false;
    const quint32 value = base.midRef(sep + 1).toUInt(&ok, 10);
    // The caller's number is left alone when the part is empty, holds anything but digits or
    // exceeds 4294967295.
    if (ok)
        *number = value;
    return ok;
}

// Declared ahead, since the scalar reader uses it before its definition.
double doubleAt(const uchar* p, bool bigEndian);

// Field 12: count, then per sample in descending order the number and the
// value. Read in one block; any order is accepted.
bool readScalarSamples(QDataStream& in, SampleSeries<double>& samples)
{
    samples.clear();
    quint32 count = 0;
    // Twelve bytes per sample: four for the number and eight for the double.
    if (!Storable::readCount(in, count, 12))
        return false;
    // Widened before multiplying, as a 32-bit count times 12 need not fit 32 bits.
    const qint64 bytes = qint64(count) * 12;
    QByteArray block(int(bytes), Qt::Uninitialized);
    if (in.readRawData(block.data(), int(bytes)) != int(bytes)) {
        // The failure has to end up in the stream's status: tryLoadFromStream and operator>>
        // ignore what readRecord returns and go by the status alone.
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const uchar* p = reinterpret_cast<const uchar*>(block.constData());
    // Raw reads bypass the stream's own byte swapping, so its byte order is applied by hand to
    // each number and value.
    const bool bigEndian = in.byteOrder() == QDataStream::BigEndian;
    QVector<quint32> keys(static_cast<int>(count));
    QVector<double> values(static_cast<int>(count));
    // Files list the samples from the highest number down: filled from the
    // end, they come out ascending in one pass.
    quint32* key = keys.data() + count;
    double* value = values.data() + count;
    // With 9, 7, 4 in the file, 9 goes to the last slot, 7 to the middle and 4 to the first,
    // giving 4, 7, 9. Both pointers start one behind the end and are lowered before each store.
    for (quint32 i = 0; i < count; ++i, p += 12) {
        *--key = bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        *--value = doubleAt(p + 4, bigEndian);
    }
    // With less_equal as the comparison, equal neighbours count as unsorted too: 4, 7, 9 passes,
    // 4, 7, 7 does not. Only strictly ascending numbers take the short way.
    if (!std::is_sorted(keys.constBegin(), keys.constEnd(), std::less_equal<quint32>())) {
        // Another order: as listed, for the general rule of equal numbers.
        std::reverse(keys.begin(), keys.end());
        std::reverse(values.begin(), values.end());
    }
    // Reached only after a full read, so a failed read leaves the series empty from the clear()
    // above.
    samples.assign(std::move(keys), std::move(values));
    return true;
}

void writeScalarSamples(QDataStream& out, const SampleSeries<double>& samples)
{
    out << quint32(samples.size());
    QByteArray block(samples.size() * 12, Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(block.data());
    const bool bigEndian = out.byteOrder() == QDataStream::BigEndian;
    // Descending order in the file, filled from its end while walking up.
    p += block.size();
    // For the numbers 4, 7, 9 the block has 36 bytes: 4 is written at offset 24, 7 at 12 and 9 at
    // 0, so the file starts with the highest.
    for (int i = 0; i < samples.size(); ++i) {
        p -= 12;
        quint64 raw;
        const double value = samples.valueAt(i);
        // The bit pattern is copied, not converted, so NaN and negative zero come back unchanged
        // when the record is read.
        memcpy(&raw, &value, sizeof raw);
        if (bigEndian) {
            qToBigEndian<quint32>(samples.keyAt(i), p);
            qToBigEndian<quint64>(raw, p + 4);
        } else {
            qToLittleEndian<quint32>(samples.keyAt(i), p);
            qToLittleEndian<quint64>(raw, p + 4);
        }
    }
    // writeRawData adds neither a length nor a byte swap, so the block looks as if each number and
    // value had been streamed singly.
    out.writeRawData(block.constData(), block.size());
}

double doubleAt(const uchar* p, bool bigEndian)
{
    // The bytes are swapped as an integer and only then copied into a double. The address need not
    // be aligned: in a scalar block the doubles start at offsets 4, 16, 28 and so on.
    const quint64 raw = bigEndian ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
    double value;
    memcpy(&value, &raw, sizeof value);
    return value;
}

// Field 13: count, then per sample its number and its list of doubles. The
// bytes left are asked once (asking the file costs a system call) and every
// length is checked against what remains of them.
bool readVectorSamples(QDataStream& in, VectorSampleSeries& samples)
{
    samples.clear();
    quint32 count = 0;
    // Eight bytes is the least a sample takes, its number and a length of zero.
    if (!Storable::readCount(in, count, 8))
        return false;
    qint64 left = Storable::bytesLeft(in);
    const bool bigEndian = in.byteOrder() == QDataStream::BigEndian;
    QIODevice* device = in.device();
    // The short way needs a device that can seek back behind the field and a remainder that fits a
    // QByteArray, whose size is an int. Anything else, an empty field included, is read sample by
    // sample further down.
    if (count > 0 && device && !device->isSequential() && left > 0 && left <= std::numeric_limits<int>::max()) {
        // Read what is left once and parse it in memory (two stream reads and
        // a block per sample otherwise); the stream then continues right
        // behind the field. The same checks against the bytes left.
        const qint64 start = device->pos();
        QByteArray rest(int(left), Qt::Uninitialized);
        if (in.readRawData(rest.data(), int(left)) != int(left)) {
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        const uchar* p = reinterpret_cast<const uchar*>(rest.constData());
        const auto get32 = [bigEndian](const uchar* at) {
            return bigEndian ? qFromBigEndian<quint32>(at) : qFromLittleEndian<quint32>(at);
        };
        QVector<quint32> keys;
        QVector<int> begins;
        QVector<double> components;
        keys.reserve(int(count));
        begins.reserve(int(count) + 1);
        // Sample i owns the components from begins[i] up to, but not including, begins[i + 1], so
        // there is one entry more than samples. Lengths 2, 0, 3 give 0, 2, 2, 5.
        begins.append(0);
        for (quint32 i = 0; i < count; ++i) {
            if (left < 8) {
                in.setStatus(QDataStream::ReadPastEnd);
                return false;
            }
            const quint32 key = get32(p);
            const quint32 length = get32(p + 4);
            p += 8;
            left -= 8;
            // left / 8 is the number of whole doubles that remain: with 20 bytes left a length of
            // 2 passes and 3 is rejected. Checked before the components are read, so p cannot run
            // past the block.
            if (qint64(length) > left / 8) {
                qCDebug(quData).noquote().nospace()
                    << " Record count " << length << " exceeds the " << left << " bytes left, record rejected";
                in.setStatus(QDataStream::ReadCorruptData);
                return false;
            }
            // Guesses that the other samples are as long as the first: 1000 samples of 3
            // components reserve 3000 doubles. The guess is capped by what the remaining bytes can
            // hold, so a wrong count cannot demand more memory than the data justifies.
            if (i == 0)
                components.reserve(int(qMin<qint64>(qint64(count) * length, left / 8)));
            for (quint32 j = 0; j < length; ++j, p += 8)
                components.append(doubleAt(p, bigEndian));
            left -= qint64(length) * 8;
            keys.append(key);
            begins.append(components.size());
        }
        // The block also took the bytes of the fields that follow, so the device goes back to
        // them. If 100 bytes were read and 40 are still unparsed, it lands at start + 60. Without
        // this the map samples and the capacity would be read from the end of the file.
        if (!device->seek(start + (rest.size() - left))) {
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        samples.assign(std::move(keys), std::move(begins), std::move(components));
        return true;
    }
    QByteArray block;
    QVector<quint32> keys;
    QVector<int> begins;
    QVector<double> components;
    keys.reserve(int(count));
    begins.reserve(int(count) + 1);
    begins.append(0);
    // With a count of zero the loop is skipped and the series gets the single begin 0, the form of
    // an empty series.
    for (quint32 i = 0; i < count; ++i) {
        quint32 key = 0;
        quint32 length = 0;
        in >> key >> length;
        // Subtracted before the status is known, which is why the check below also has to refuse a
        // negative remainder.
        left -= 8;
        if (in.status() != QDataStream::Ok)
            return false;
        if (left < 0 || qint64(length) > left / 8) {
            qCDebug(quData).noquote().nospace()
                << " Record count " << length << " exceeds the " << left << " bytes left, record rejected";
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
        const int bytes = int(length) * 8;
        // One block serves all samples and is merely resized, instead of a new allocation per
        // sample.
        block.resize(bytes);
        if (in.readRawData(block.data(), bytes) != bytes) {
            in.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        left -= bytes;
        if (i == 0)
            components.reserve(int(qMin<qint64>(qint64(count) * length, left / 8)));
        const uchar* p = reinterpret_cast<const uchar*>(block.constData());
        for (quint32 j = 0; j < length; ++j, p += 8)
            components.append(doubleAt(p, bigEndian));
        keys.append(key);
        begins.append(components.size());
    }
    samples.assign(std::move(keys), std::move(begins), std::move(components));
    return true;
}

void writeVectorSamples(QDataStream& out, const VectorSampleSeries& samples)
{
    out << quint32(samples.size());
    // The exact size is summed up first, as the block is filled from its end. Two samples of 2 and
    // 3 components need 24 + 32 = 56 bytes.
    int bytes = 0;
    for (int i = 0; i < samples.size(); ++i)
        bytes += 8 + 8 * samples.componentCount(i);
    QByteArray block(bytes, Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(block.data()) + bytes;
    const bool bigEndian = out.byteOrder() == QDataStream::BigEndian;
    auto put32 = [bigEndian](quint32 v, uchar* at) {
        bigEndian ? qToBigEndian<quint32>(v, at) : qToLittleEndian<quint32>(v, at);
    };
    // Descending order in the file, filled from its end while walking up.
    for (int i = 0; i < samples.size(); ++i) {
        const int n = samples.componentCount(i);
        const double* values = samples.componentsAt(i);
        // Steps back to where this sample starts; its number, length and components are then
        // written forward from there. After the last sample p stands at the start of the block.
        p -= 8 + 8 * n;
        put32(samples.keyAt(i), p);
        put32(quint32(n), p + 4);
        uchar* q = p + 8;
        for (int c = 0; c < n; ++c) {
            quint64 raw;
            memcpy(&raw, values + c, sizeof raw);
            bigEndian ? qToBigEndian<quint64>(raw, q) : qToLittleEndian<quint64>(raw, q);
            q += 8;
        }
    }
    out.writeRawData(block.constData(), block.size());
}

bool readMapSamples(QDataStream& in, SampleSeries<QVariantMap>& samples)
{
    samples.clear();
    quint32 count = 0;
    // Eight bytes is the least a sample takes here: its number and the element count that a
    // streamed map starts with.
    if (!Storable::readCount(in, count, 8))
        return false;
    QVector<quint32> keys;
    QVector<QVariantMap> maps;
    for (quint32 i = 0; i < count; ++i) {
        quint32 key = 0;
        in >> key;
        QVariantMap map;
        // The status is tested before the map is parsed, so that a number cut off by the end of
        // the data is not taken for sample 0.
        if (in.status() != QDataStream::Ok || !Storable::readBoundedVariantMap(in, map))
            return false;
        keys.append(key);
        maps.append(map);
    }
    // Handed over in the order of the file, which writeMapSamples makes descending; sorting is
    // left to assign.
    samples.assign(std::move(keys), std::move(maps));
    return true;
}

// As an ordered map streams: the count, then the pairs from the highest
// number down.
void writeMapSamples(QDataStream& out, const SampleSeries<QVariantMap>& samples)
{
    // Maps have no fixed size, so they go through the stream one at a time instead of through a
    // prepared block.
    out << quint32(samples.size());
    for (int i = samples.size() - 1; i >= 0; --i)
        out << samples.keyAt(i) << samples.valueAt(i);
}

} // namespace

namespace {
// Called by finishWrite with the file name right before the bytes are written, while writeMutex is
// held. Null means no call.
std::atomic<TrackChunk::BeforeWriteHook> beforeWriteHook{nullptr};
} // namespace

void TrackChunk::setBeforeWriteHook(BeforeWriteHook hook)
{
    beforeWriteHook.store(hook);
}

void setChunkRegistryHook(ChunkRegistryHook hook)
{
    registryHook.store(hook);
}

// The hook is loaded once into a local, so that resetting it to null on another thread cannot slip
// in between the test and the call. The arguments depend on the event: registering passes the
// chunk, unregistering just its name.
void announceToChunkRegistry(ChunkRegistryEvent event, Track* track, TrackChunk* chunk, const QString& name)
{
    if (const ChunkRegistryHook hook = registryHook.load())
        hook(event, track, chunk, name);
}

// ---- locking ------------------------------------------------------------

class TrackChunk::Locker
{
public:
    // The address of the list lock is kept for the destructor, so the same mutex is released even
    // if the chunk's track changes meanwhile. A chunk without a track takes its sample lock alone.
    explicit Locker(TrackChunk* chunk)
        : sampleMutex(&chunk->sampleMutex)
        , listMutex(chunk->track ? &chunk->track->chunkListMutex : nullptr)
    {
        if (listMutex)
            listMutex->lock();
        // Methods that hold a Locker call others that make one too, such as removeFirstSample and
        // removeSample, so both mutexes must accept being locked again by their owner.
        sampleMutex->lock();
    }
    ~Locker()
    {
        sampleMutex->unlock();
        if (listMutex)
            listMutex->unlock();
    }
    Q_DISABLE_COPY(Locker)

private:
    OrderedMutex* sampleMutex;
    OrderedMutex* listMutex;
};

// ---- construction ---------------------------------------------------------

TrackChunk::TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackId, TrackType type,
                       quint32 chunkNumber, quint32 minSample, bool isScanner, bool isCurrentChunk)
    : Storable(nullptr)
    , isScanner(isScanner)
    , isCurrentChunk(isCurrentChunk)
    , measurementId(measurementID)
    , deviceSerial(devSerial)
    , trackId(trackId)
    , chunkNumber(chunkNumber)
    , minSample(minSample)
    , maxSample(minSample)
    , minSampleValue(std::numeric_limits<double>::max())
    // The lowest double, so that the first value, also a negative one, sets it.
    , maxSampleValue(std::numeric_limits<double>::lowest())
    , numberOfSamples(0)
    , Type(type)
    , track(track)
    , maxChunkSamples(0)
{
    // A chunk's modify lock is the innermost lock of the storage layer. A
    // scanner is one thread's private helper: under its modify lock it makes
    // and reads the chunks it finds, which nobody else can hold yet.
    if (!isScanner)
        ModifyMutex.setLevel(LockLevel::Modify);
    // Held to the end of the constructor, so the registry hook below runs under this lock and must
    // not wait for a thread that wants this chunk.
    OrderedLocker locker(&sampleMutex);
    // A chunk started for writing has nothing on disk to read yet.
    Storable::loadedAllData = isCurrentChunk;
    // With both flags set, the first lookup in a chunk started for writing does not go looking for
    // a file. Other chunks start unloaded and read their record on first access.
    Storable::loadedMeta = isCurrentChunk;
    // A zero id means "not given" and is filled in from the track. Without a track the ids stay as
    // passed and the capacity stays 0, which makes isFull() true from the start.
    if (track) {
        if (measurementId == 0)
            measurementId = track->getMeasurementId();
        if (deviceSerial == 0)
            deviceSerial = track->getDeviceSerial();
        // The parameter hides the field of the same name here, hence this->.
        if (this->trackId == 0)
            this->trackId = quint16(track->getTrackId());
        maxChunkSamples = track->getMaxNumberOfSamplesPerChunk();
    }
    // Comes last, when the ids that make up the file name are settled. Scanners are left out here
    // and in the destructor, so the registry gets matching pairs.
    if (!isScanner)
        announceToChunkRegistry(ChunkRegistryEvent::RegisterChunk, nullptr, this, QString());
}

TrackChunk::~TrackChunk()
{
    // The listener gets the name instead of the pointer, as the chunk is on its way out and must
    // not be used any more.
    const QString name = generateFileName();
    if (!isScanner)
        announceToChunkRegistry(ChunkRegistryEvent::UnregisterChunk, nullptr, nullptr, name);
    qCDebug(quChunk).noquote().nospace() << " Trackchunk " << name << " gets destroyed.";
    // A save of this chunk may still be writing its bytes.
    settleWrite();
    // Must come after settleWrite: beginWrite takes the sample lock while it holds writeMutex, so
    // waiting for writeMutex with the sample lock held could block both threads for good.
    OrderedLocker locker(&sampleMutex);
    freeContainers();
}

// The caller holds the sample lock. The pointers are set to null because a null series means "not
// in memory" to the other methods.
void TrackChunk::freeContainers()
{
    delete scalarSamples;
    scalarSamples = nullptr;
    delete vectorSamples;
    vectorSamples = nullptr;
    delete variantMapSamples;
    variantMapSamples = nullptr;
}

// ---- names ----------------------------------------------------------------

QString TrackChunk::displayName() const
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::entityName()
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::fileEnding()
{
    return QStringLiteral("nxtc");
}

// Measurement, device and track in hexadecimal, the chunk number in decimal: 255, 16, 10 and 12
// give "ff_10_a_12", without an ending. readRecord gets the number back from the last part, so the
// two forms have to stay in step.
QString TrackChunk::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(measurementId, 16) + QLatin1Char('_')
                                    + QString::number(deviceSerial, 16) + QLatin1Char('_')
                                    + QString::number(trackId, 16) + QLatin1Char('_') + QString::number(chunkNumber));
}

// Three nested folders in hexadecimal, such as "ff/10/a" behind the data path. No separator is put
// after the data path, so it has to end with one.
QString TrackChunk::storagePath()
{
    return QueltoHelper::getInstance()->getDataPath() + QString::number(measurementId, 16) + QLatin1Char('/')
           + QString::number(deviceSerial, 16) + QLatin1Char('/') + QString::number(trackId, 16);
}

// ---- accessors ------------------------------------------------------------

void TrackChunk::setTrack(Track* newTrack)
{
    OrderedLocker locker(&sampleMutex);
    track = newTrack;
    // Without a track the chunk keeps the capacity it had. The ids are not taken from the new
    // track, unlike in the constructor.
    if (track)
        maxChunkSamples = track->getMaxNumberOfSamplesPerChunk();
}

void TrackChunk::setIsCurrentChunk(bool current)
{
    OrderedLocker locker(&sampleMutex);
    isCurrentChunk = current;
}

// The number is part of the file name, so generateFileName gives another name from here on; a file
// already on disk is not renamed.
void TrackChunk::setChunkNumber(quint32 number)
{
    OrderedLocker locker(&sampleMutex);
    chunkNumber = number;
}

// Like the getters below it, this reports what the fields say and does not load anything. For a
// chunk whose samples are on disk that is the state of its record's header, or of the constructor
// before the header is read.
quint32 TrackChunk::getMinSample()
{
    OrderedLocker locker(&sampleMutex);
    return minSample;
}

quint32 TrackChunk::getMaxSample()
{
    OrderedLocker locker(&sampleMutex);
    return maxSample;
}

quint32 TrackChunk::getChunkNumber()
{
    OrderedLocker locker(&sampleMutex);
    return chunkNumber;
}

quint32 TrackChunk::getNumberOfSamples()
{
    OrderedLocker locker(&sampleMutex);
    return numberOfSamples;
}

// Before the first value the minimum is the largest double and the maximum the lowest, so a
// minimum above the maximum means "no values". The range widens as values are added; removing a
// sample does not narrow it.
double TrackChunk::getMinSampleValue()
{
    OrderedLocker locker(&sampleMutex);
    return minSampleValue;
}

double TrackChunk::getMaxSampleValue()
{
    OrderedLocker locker(&sampleMutex);
    return maxSampleValue;
}

TrackType TrackChunk::getType()
{
    OrderedLocker locker(&sampleMutex);
    return Type;
}

quint32 TrackChunk::getMaxChunkSamples()
{
    OrderedLocker locker(&sampleMutex);
    return maxChunkSamples;
}

quint32 TrackChunk::getUsageCount() const
{
    return usageCount.load();
}

// Being full does not stop anyone from adding: the add methods insert the sample first and then
// report that the capacity is reached. Starting the next chunk is up to the caller.
bool TrackChunk::isFull()
{
    OrderedLocker locker(&sampleMutex);
    return numberOfSamples >= maxChunkSamples;
}

// Milliseconds since unlockExternal last stamped lastUsed. A pin does not touch the stamp, so the
// value says little while getUsageCount is above zero.
quint64 TrackChunk::countMsSecondsUnneeded() const
{
    return nowMs() - lastUsed.load();
}

// Pins the samples in memory: releaseData refuses as long as the count is not zero. Each call
// needs a matching unlockExternal.
void TrackChunk::lockExternal()
{
    usageCount.fetch_add(1);
}

void TrackChunk::unlockExternal()
{
    quint32 count = usageCount.load();
    // A plain decrement at zero would wrap to 4294967295 and block releaseData from then on, so
    // the count is lowered only while it is positive. A failed exchange reloads count and the loop
    // tries again.
    while (count > 0 && !usageCount.compare_exchange_weak(count, count - 1)) {}
    // count still holds the value from before the decrement: 1 means the last user has just left,
    // 2 means one remains and the time is not stamped.
    if (count <= 1)
        lastUsed.store(nowMs());
}

// Makes just the series that are missing, since releaseData frees two of the three. The result
// tells whether one had to be made, which saveToStream uses for its warning.
bool TrackChunk::initSampleVectorsIfNeeded()
{
    OrderedLocker locker(&sampleMutex);
    bool made = false;
    if (!scalarSamples) {
        scalarSamples = new SampleSeries<double>;
        made = true;
    }
    if (!vectorSamples) {
        vectorSamples = new VectorSampleSeries;
        made = true;
    }
    if (!variantMapSamples) {
        variantMapSamples = new SampleSeries<QVariantMap>;
        made = true;
    }
    return made;
}

// Tests the pointers and not the contents, so empty series count as well. The map series is left
// out, as releaseData leaves it in place.
bool TrackChunk::hasSamplesInMemory()
{
    OrderedLocker locker(&sampleMutex);
    return scalarSamples || vectorSamples;
}

// ---- the container of the chunk's type --------------------------------------

quint32 TrackChunk::firstKeyOfType(bool* any)
{
    *any = false;
    // The flag is needed because 0 is a valid sample number and cannot stand for "no samples". The
    // caller holds the sample lock.
    switch (Type) {
    case Scalar:
        if (scalarSamples && !scalarSamples->isEmpty()) {
            *any = true;
            return scalarSamples->firstKey();
        }
        break;
    case Vector:
        if (vectorSamples && !vectorSamples->isEmpty()) {
            *any = true;
            return vectorSamples->firstKey();
        }
        break;
    case VariantMap:
        if (variantMapSamples && !variantMapSamples->isEmpty()) {
            *any = true;
            return variantMapSamples->firstKey();
        }
        break;
    default:
        break;
    }
    return 0;
}

// Expects a series that exists and is not empty, so callers ask firstKeyOfType first and go on
// only if it found something.
quint32 TrackChunk::lastKeyOfType()
{
    switch (Type) {
    case Scalar:
        return scalarSamples->lastKey();
    case Vector:
        return vectorSamples->lastKey();
    case VariantMap:
        return variantMapSamples->lastKey();
    default:
        return 0;
    }
}

int TrackChunk::sizeOfType()
{
    switch (Type) {
    case Scalar:
        return scalarSamples ? scalarSamples->size() : 0;
    case Vector:
        return vectorSamples ? vectorSamples->size() : 0;
    case VariantMap:
        return variantMapSamples ? variantMapSamples->size() : 0;
    default:
        return 0;
    }
}

// ---- adding -------------------------------------------------------------------

template <typename T>
bool TrackChunk::addToContainer(SampleSeries<T>* TrackChunk::*container, quint32 sampleNumber, const T& value)
{
    // The caller holds the sample lock; made once, not locked again per sample.
    if (!scalarSamples || !vectorSamples || !variantMapSamples)
        initSampleVectorsIfNeeded();
    SampleSeries<T>& samples = *(this->*container);
    // Has to be worked out before the insert, after which no series is empty. True only if the
    // sample goes into the series of the chunk's type and that series already had samples, the
    // case for which noteAdded has a short way.
    const bool appends = !samples.isEmpty() && (this->*container) == containerOfType();
    samples.insert(sampleNumber, value);
    return noteAdded(appends, sampleNumber, samples.size());
}

bool TrackChunk::noteAdded(bool ofType, quint32 sampleNumber, int size)
{
    // Every add path passes here under the sample lock, which a save holds too.
    unsavedSamples.store(true, std::memory_order_relaxed);
    // With samples 10 and 11 present, 12 just raises the maximum and takes over the new size. A
    // first sample, a number at or below the maximum, or a sample for a series of another type
    // goes through the full update, which may change minSample.
    if (ofType && numberOfSamples > 0 && sampleNumber > maxSample) {
        // Samples arrive in ascending order: the first number stays, the
        // last is the new one (what updateMinMaxSampleNumbers would find).
        maxSample = sampleNumber;
        numberOfSamples = quint32(size);
    } else {
        updateMinMaxSampleNumbersLocked();
    }
    // At or above the capacity; the add methods pass this on as their own result.
    return numberOfSamples >= maxChunkSamples;
}

// The caller holds the sample lock. The components share one value range, so the minimum and
// maximum of a vector chunk span them all; a vector without components leaves the range as it is.
bool TrackChunk::addVectorLocked(quint32 sampleNumber, const double* components, int componentCount)
{
    if (!scalarSamples || !vectorSamples || !variantMapSamples)
        initSampleVectorsIfNeeded();
    VectorSampleSeries& samples = *vectorSamples;
    const bool appends = !samples.isEmpty() && Type == Vector;
    samples.insert(sampleNumber, components, componentCount);
    for (int c = 0; c < componentCount; ++c)
        updateValueRange(components[c]);
    return noteAdded(appends, sampleNumber, samples.size());
}

// Returned without its type, so that addToContainer can compare it with a series of whichever kind
// it is filling.
const void* TrackChunk::containerOfType() const
{
    switch (Type) {
    case Scalar:
        return scalarSamples;
    case Vector:
        return vectorSamples;
    case VariantMap:
        return variantMapSamples;
    default:
        return nullptr;
    }
}

// For callers that hold no lock, in contrast to addScalarSampleFromTrack: the Locker takes the
// track's list lock too, because a new first sample can move the chunk within the track's lists.
bool TrackChunk::AddScalarSample(quint32 sampleNumber, double value)
{
    Locker locker(this);
    const bool full = addToContainer(&TrackChunk::scalarSamples, sampleNumber, value);
    updateValueRange(value);
    return full;
}

// The count is handed back from under the same lock, so it belongs to this very sample and the
// track need not ask for it separately.
bool TrackChunk::addScalarSampleFromTrack(quint32 sampleNumber, double value, quint32* count)
{
    // The track holds its chunk-list lock: only the sample lock is missing.
    OrderedLocker locker(&sampleMutex);
    const bool full = addToContainer(&TrackChunk::scalarSamples, sampleNumber, value);
    updateValueRange(value);
    *count = numberOfSamples;
    return full;
}

bool TrackChunk::addVectorSampleFromTrack(quint32 sampleNumber, const double* components, int componentCount,
                                          quint32* count)
{
    // The track holds its chunk-list lock: only the sample lock is missing.
    OrderedLocker locker(&sampleMutex);
    const bool full = addVectorLocked(sampleNumber, components, componentCount);
    *count = numberOfSamples;
    return full;
}

// Adds samples until the chunk is full, the input is used up or the chunk has just received its
// first one, and returns how many it took; the caller goes on with the rest. For an empty chunk of
// capacity 4 and 10 ascending samples, the first call takes 1, the second takes 3 and reports
// full, and 6 remain for another chunk.
int TrackChunk::addSampleRunFromTrack(const quint32* numbers, const double* values, int stride, int n, bool vectors,
                                      quint32* count, bool* full)
{
    // The track holds its chunk-list lock: only the sample lock is missing.
    QMutexLocker locker(&sampleMutex);
    *full = false;
    int taken = 0;
    while (taken < n) {
        const quint32 number = numbers[taken];
        // The values lie sample after sample, stride doubles apart: with a stride of 3, sample 2
        // starts at values[6]. For scalars just the first double of the stride is used.
        const double* value = values + qptrdiff(taken) * stride;
        if (vectors) {
            *full = addVectorLocked(number, value, stride);
        } else {
            *full = addToContainer(&TrackChunk::scalarSamples, number, *value);
            updateValueRange(*value);
        }
        ++taken;
        // The first sample settles minSample, the number under which the track lists the chunk, so
        // control goes back to the track before more are added.
        if (*full || numberOfSamples == 1)
            break;
    }
    *count = numberOfSamples;
    return taken;
}

bool TrackChunk::AddVectorSample(quint32 sampleNumber, QList<double> value)
{
    // Copied before the locks are taken, to keep them short, and into a plain array, which
    // addVectorLocked expects. Up to 32 components need no heap memory.
    QVarLengthArray<double, 32> components;
    for (const double v : qAsConst(value))
        components.append(v);
    Locker locker(this);
    return addVectorLocked(sampleNumber, components.constData(), components.size());
}

// Maps have no single value to compare, so the value range is not touched.
bool TrackChunk::AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value)
{
    Locker locker(this);
    return addToContainer(&TrackChunk::variantMapSamples, sampleNumber, value);
}

// The caller holds the sample lock. A NaN fails both comparisons and leaves the range as it was.
void TrackChunk::updateValueRange(double value)
{
    // Both bounds for every value: the first value sets both.
    if (value < minSampleValue)
        minSampleValue = value;
    if (value > maxSampleValue)
        maxSampleValue = value;
}

void TrackChunk::updateMinMaxSampleValues(double value)
{
    OrderedLocker locker(&sampleMutex);
    updateValueRange(value);
}

void TrackChunk::updateMinMaxSampleValues(QList<double> value)
{
    OrderedLocker locker(&sampleMutex);
    for (const double v : qAsConst(value))
        updateValueRange(v);
}

// Takes the track's list lock as well, because the update may take the chunk out of the track's
// lists and enter it again.
void TrackChunk::updateMinMaxSampleNumbers()
{
    Locker locker(this);
    updateMinMaxSampleNumbersLocked();
}

// The caller holds the sample lock and, if the chunk has a track, the track's chunk-list lock. The
// work is done from the series itself, so it is right after any insert or removal.
void TrackChunk::updateMinMaxSampleNumbersLocked()
{
    bool any = false;
    const quint32 first = firstKeyOfType(&any);
    // minSample and maxSample keep their old values when the last sample is gone, so an emptied
    // chunk can still be found under its key in the track.
    if (!any) {
        numberOfSamples = 0;
        return;
    }
    numberOfSamples = quint32(sizeOfType());
    const quint32 last = lastKeyOfType();
    // Example: a chunk listed under 100 receives sample 90. It is taken out while minSample is
    // still 100, then minSample becomes 90 and the track enters it again under 90. Changing
    // minSample first would leave the old entry behind, as the lists are keyed by it.
    if (first != minSample && track && track->trackChunks.value(minSample) == this) {
        // Entered in the track under its old first sample: move it to the new key.
        const bool wasLoaded = track->loadedTrackChunks.value(minSample) == this;
        if (wasLoaded)
            track->unregisterLoadedChunk(this);
        // Whether the chunk was listed as loaded had to be noted before this point, so that it can
        // be restored after the move.
        track->unregisterChunk(this);
        minSample = first;
        track->AddTrackChunk(this);
        if (wasLoaded)
            track->registerLoadedChunk(this);
    } else {
        // Not entered yet: the track enters it at its first write.
        minSample = first;
    }
    maxSample = last;
}

bool TrackChunk::sanityCheck()
{
    OrderedLocker locker(&sampleMutex);
    bool good = numberOfSamples <= maxChunkSamples;
    if (good && numberOfSamples > 0) {
        // Sample numbers are distinct, so n of them span at least n numbers: 5 samples from 10 on
        // must reach 14 or more. Gaps make the maximum larger, which is fine.
        const quint64 lastNeeded = quint64(minSample) + numberOfSamples - 1;
        // The sum is made in 64 bits. From 4294967290 on, 10 samples would need 4294967299, beyond
        // the 32-bit range; the check then merely demands that the maximum is not below the
        // minimum.
        const quint32 bound = lastNeeded > std::numeric_limits<quint32>::max() ? minSample : quint32(lastNeeded);
        good = maxSample >= bound;
    }
    if (!good)
        qCCritical(quChunk).noquote().nospace() << " Sanitycheck failed for chunk " << generateFileName();
    return good;
}

// ---- lookups ------------------------------------------------------------------

bool TrackChunk::ensureLoaded(const char*)
{
    // The mode has to be set first: in another mode readRecord stops after the header and the
    // samples would still be missing.
    setLoadMode(AllData);
    if (isLoaded())
        return true;
    if (loadSelfFromDisk())
        return true;
    qCCritical(quChunk).noquote().nospace() << " failed to load chunk!";
    return false;
}

double TrackChunk::getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inexactSampleFound,
                                   quint32 maxSampleDistance, Track::SearchDirection direction,
                                   quint32* foundSampleNumber)
{
    Locker locker(this);
    lock();
    // Pinned for the length of the lookup, so that releaseData leaves the samples alone. Both
    // exits below undo the pin and the modify lock.
    lockExternal();
    double result = 0;
    // On this way out none of the caller's flags is written.
    if (!ensureLoaded(Q_FUNC_INFO)) {
        unlockExternal();
        unlock();
        return 0;
    }
    bool exact = false;
    bool inexact = false;
    if (scalarSamples) {
        const SampleSeries<double>& samples = *scalarSamples;
        int i = samples.lowerBound(sampleNumber);
        // Behind the last sample nothing is found, also when looking left: the result is 0 and
        // both flags become false.
        if (i < samples.size()) {
            if (samples.keyAt(i) == sampleNumber) {
                exact = true;
                result = samples.valueAt(i);
                if (foundSampleNumber)
                    *foundSampleNumber = sampleNumber;
            } else {
                // For samples 10 and 20, asking for 14 lands on 20. Looking left steps back to 10,
                // at a distance of 4, otherwise 20 stays, at 6. Ahead of the first sample there is
                // nothing to step back to, so the first one is used.
                if (direction == Track::Left && i > 0)
                    --i;
                const quint32 key = samples.keyAt(i);
                // Subtracted from the larger side, as the numbers are unsigned and would wrap
                // below zero.
                const quint32 distance = key > sampleNumber ? key - sampleNumber : sampleNumber - key;
                // The limit itself is excluded: a sample 4 away needs a maxSampleDistance of at
                // least 5.
                if (distance < maxSampleDistance) {
                    inexact = true;
                    result = samples.valueAt(i);
                    if (foundSampleNumber)
                        *foundSampleNumber = key;
                }
            }
        }
    }
    // The flags are written on a miss too, whereas foundSampleNumber is written only when a sample
    // was found.
    if (exactSampleFound)
        *exactSampleFound = exact;
    if (inexactSampleFound)
        *inexactSampleFound = inexact;
    unlockExternal();
    unlock();
    return result;
}

namespace {

// The left-looking lookup of vectors and maps (the caller holds the lock).
template <typename Series, typename T>
T leftLookup(const Series& samples, quint32 sampleNumber, bool* exact, bool* inexact, quint32 maxSampleDistance,
             const T& defaultValue)
{
    int i = samples.lowerBound(sampleNumber);
    // Past the last sample the default is returned and neither flag is written, so a caller has to
    // set them beforehand if it reads them afterwards.
    if (i == samples.size())
        return defaultValue;
    // Samples 10 and 20: asking for 14 steps back to 10, asking for 5 stays at 10, as nothing
    // comes before it. The distance check below decides whether that sample is close enough.
    if (samples.keyAt(i) > sampleNumber && i > 0)
        --i;
    const quint32 key = samples.keyAt(i);
    if (key == sampleNumber) {
        if (exact)
            *exact = true;
        if (inexact)
            *inexact = false;
        return samples.valueAt(i);
    }
    const quint32 distance = key > sampleNumber ? key - sampleNumber : sampleNumber - key;
    if (exact)
        *exact = false;
    if (distance < maxSampleDistance) {
        if (inexact)
            *inexact = true;
        return samples.valueAt(i);
    }
    if (inexact)
        *inexact = false;
    return defaultValue;
}

} // namespace

QList<double> TrackChunk::getVectorSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                          quint32 maxSampleDistance, QList<double> defaultValue)
{
    Locker locker(this);
    if (!ensureLoaded(Q_FUNC_INFO))
        return {};
    // An empty chunk, like one that cannot be loaded, gives an empty list; defaultValue comes into
    // play only when the lookup finds no sample near enough.
    if (!vectorSamples || vectorSamples->isEmpty())
        return {};
    return leftLookup(*vectorSamples, sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance,
                      defaultValue);
}

QVariantMap TrackChunk::getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                            quint32 maxSampleDistance, QVariantMap defaultValue)
{
    Locker locker(this);
    if (!ensureLoaded(Q_FUNC_INFO))
        return defaultValue;
    if (!variantMapSamples || variantMapSamples->isEmpty())
        return defaultValue;
    return leftLookup(*variantMapSamples, sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance,
                      defaultValue);
}

template <typename Series, typename T>
TrackChunk::SideSample TrackChunk::nearestOnSide(Series* TrackChunk::*container, quint32 sampleNumber,
                                                 Track::SearchDirection side, bool load, quint32* key, T* value)
{
    Locker locker(this);
    // A caller that passes load = false wants no disk access: a chunk not in memory is reported as
    // NotLoaded. The mode is set by hand here because ensureLoaded, which does so otherwise, is
    // skipped.
    if (!load)
        setLoadMode(AllData);
    if (load ? !ensureLoaded(Q_FUNC_INFO) : !isLoaded())
        return SideSample::NotLoaded;
    const Series* samples = this->*container;
    if (!samples || samples->isEmpty())
        return SideSample::NoneOnSide;
    int i;
    // Both sides include the number itself: with samples 10 and 20, asking for 20 gives 20 either
    // way, while 25 finds nothing on the right and 20 on the left. There is no distance limit.
    if (side == Track::Right) {
        i = samples->lowerBound(sampleNumber);
        if (i == samples->size())
            return SideSample::NoneOnSide;
    } else {
        i = samples->upperBound(sampleNumber) - 1;
        if (i < 0)
            return SideSample::NoneOnSide;
    }
    *key = samples->keyAt(i);
    *value = samples->valueAt(i);
    // key and value are filled in for this result alone.
    return SideSample::Found;
}

// The template's body is in this source file, so other source files can only link to the forms
// instantiated here. A further kind of series needs its own line.
template TrackChunk::SideSample TrackChunk::nearestOnSide(SampleSeries<double>* TrackChunk::*, quint32,
                                                          Track::SearchDirection, bool, quint32*, double*);
template TrackChunk::SideSample TrackChunk::nearestOnSide(VectorSampleSeries* TrackChunk::*, quint32,
                                                          Track::SearchDirection, bool, quint32*, QList<double>*);
template TrackChunk::SideSample TrackChunk::nearestOnSide(SampleSeries<QVariantMap>* TrackChunk::*, quint32,
                                                          Track::SearchDirection, bool, quint32*, QVariantMap*);

namespace {

// The positions [from, to) of the samples of [minSample, maxSample]; the
// whole series when the range covers the chunk.
template <typename Series>
bool runOf(const Series* samples, quint32 minSample, quint32 maxSample, quint32 first, quint32 last, int* from, int* to)
{
    if (!samples || samples->isEmpty() || minSample > maxSample)
        return false;
    *from = 0;
    *to = samples->size();
    // The two searches are saved when the range covers the chunk. For samples 10, 20, 30, the
    // range 15 to 30 gives positions [1, 3), and 21 to 29 gives [2, 2), which counts as no run.
    if (minSample > first || maxSample < last) {
        *from = samples->lowerBound(minSample);
        *to = samples->upperBound(maxSample);
    }
    return *to > *from;
}

// Appends the samples of [minSample, maxSample] in ascending order.
void appendPairs(const SampleSeries<double>* samples, quint32 minSample, quint32 maxSample, quint32 first, quint32 last,
                 QList<quint32>& keys, QList<double>& values)
{
    // The pairs go behind what the lists already hold, so a caller can gather several chunks into
    // one pair of lists.
    int from = 0;
    int to = 0;
    if (runOf(samples, minSample, maxSample, first, last, &from, &to))
        samples->appendTo(from, to, keys, values);
}

void appendPairs(const SampleSeries<QVariantMap>* samples, quint32 minSample, quint32 maxSample, quint32 first,
                 quint32 last, QList<quint32>& keys, QList<QVariantMap>& values)
{
    int from = 0;
    int to = 0;
    if (!runOf(samples, minSample, maxSample, first, last, &from, &to))
        return;
    keys.reserve(keys.size() + (to - from));
    values.reserve(values.size() + (to - from));
    for (int i = from; i < to; ++i) {
        keys.append(samples->keyAt(i));
        values.append(samples->valueAt(i));
    }
}

void appendPairs(const VectorSampleSeries* samples, quint32 minSample, quint32 maxSample, quint32 first, quint32 last,
                 QList<quint32>& keys, QList<QList<double>>& values)
{
    int from = 0;
    int to = 0;
    if (runOf(samples, minSample, maxSample, first, last, &from, &to))
        samples->appendTo(from, to, keys, values);
}

} // namespace

template <typename Series, typename T>
void TrackChunk::appendPairsTo(Series* TrackChunk::*container, quint32 minSampleNumber, quint32 maxSampleNumber,
                               QList<quint32>& keys, QList<T>& values)
{
    Locker locker(this);
    if (!ensureLoaded(Q_FUNC_INFO))
        return;
    // The chunk's own first and last number let runOf see whether the range covers it. If loading
    // failed, the lists were left as they were.
    appendPairs(this->*container, minSampleNumber, maxSampleNumber, minSample, maxSample, keys, values);
}

template void TrackChunk::appendPairsTo(SampleSeries<double>* TrackChunk::*, quint32, quint32, QList<quint32>&,
                                        QList<double>&);
template void TrackChunk::appendPairsTo(VectorSampleSeries* TrackChunk::*, quint32, quint32, QList<quint32>&,
                                        QList<QList<double>>&);
template void TrackChunk::appendPairsTo(SampleSeries<QVariantMap>* TrackChunk::*, quint32, quint32, QList<quint32>&,
                                        QList<QVariantMap>&);

// Both ends of the range are included: from samples 10, 20, 30 the range 10 to 20 returns two
// pairs. A chunk that cannot be loaded returns empty lists.
QPair<QList<quint32>, QList<double>> TrackChunk::getScalarSamplePairs(quint32 minSampleNumber, quint32 maxSampleNumber)
{
    QPair<QList<quint32>, QList<double>> result;
    appendPairsTo(&TrackChunk::scalarSamples, minSampleNumber, maxSampleNumber, result.first, result.second);
    return result;
}

QPair<QList<quint32>, QList<QList<double>>> TrackChunk::getVectorSamplePairs(quint32 minSampleNumber,
                                                                             quint32 maxSampleNumber)
{
    QPair<QList<quint32>, QList<QList<double>>> result;
    appendPairsTo(&TrackChunk::vectorSamples, minSampleNumber, maxSampleNumber, result.first, result.second);
    return result;
}

QPair<QList<quint32>, QList<QVariantMap>> TrackChunk::getVariantMapSamplePairs(quint32 minSampleNumber,
                                                                               quint32 maxSampleNumber)
{
    QPair<QList<quint32>, QList<QVariantMap>> result;
    appendPairsTo(&TrackChunk::variantMapSamples, minSampleNumber, maxSampleNumber, result.first, result.second);
    return result;
}

// ---- removing -------------------------------------------------------------------

void TrackChunk::removeSample(quint32 sampleNumber)
{
    Locker locker(this);
    // A save writes the whole record, so a sample can be removed only once all the others are in
    // memory too.
    if (!ensureLoaded(Q_FUNC_INFO))
        return;
    // Must follow the loading, because readRecord clears this flag. It is set even if the number
    // turns out not to exist, which costs no more than an extra save.
    unsavedSamples.store(true);
    switch (Type) {
    case Scalar:
        if (scalarSamples)
            scalarSamples->remove(sampleNumber);
        break;
    case Vector:
        if (vectorSamples)
            vectorSamples->remove(sampleNumber);
        break;
    case VariantMap:
        if (variantMapSamples)
            variantMapSamples->remove(sampleNumber);
        break;
    default:
        break;
    }
    // Removing the first sample changes minSample, so this may move the chunk to a new key in its
    // track.
    updateMinMaxSampleNumbers();
}

void TrackChunk::removeFirstSample()
{
    // Held over both the search for the first number and its removal, so no other thread can
    // change the series in between.
    Locker locker(this);
    if (!ensureLoaded(Q_FUNC_INFO))
        return;
    bool any = false;
    const quint32 first = firstKeyOfType(&any);
    if (any)
        removeSample(first);
}

void TrackChunk::removeLastSample()
{
    Locker locker(this);
    if (!ensureLoaded(Q_FUNC_INFO))
        return;
    bool any = false;
    // Called just for the flag: lastKeyOfType must not be asked about an empty series.
    firstKeyOfType(&any);
    if (any)
        removeSample(lastKeyOfType());
}

// ---- memory and storage ---------------------------------------------------------

bool TrackChunk::loadFileFromDisk(QString fileName, bool replaceOwnValues)
{
    // Holds both locks for the whole load, so that no sample is added while the record is being
    // taken over.
    Locker locker(this);
    return Storable::loadFileFromDisk(fileName, replaceOwnValues);
}

bool TrackChunk::loadSelfFromDisk()
{
    Locker locker(this);
    setLoadMode(AllData);
    // Checked again under the locks, since another thread may have loaded the chunk while this one
    // was waiting.
    if (isLoaded())
        return true;
    qCDebug(quData).noquote().nospace() << " ----- ";
    qCDebug(quData).noquote().nospace() << " Load chunk " << QString::number(trackId, 16) << "_" << chunkNumber;
    qCDebug(quData).noquote().nospace() << " min / max " << minSample << " \t " << maxSample;
    qCDebug(quData).noquote().nospace() << " ----- ";
    if (!Storable::loadSelfFromDisk())
        return false;
    // Only after a successful read, so that the track does not list a chunk as loaded whose
    // samples are missing.
    if (track)
        track->registerLoadedChunk(this);
    return true;
}

bool TrackChunk::belongsToTrack()
{
    // The caller holds the track's chunk-list lock (Locker).
    if (!track)
        return true;
    if (track->isRetired())
        return false;
    // The current chunk may not be in the map yet, so it is tested separately. Pointers are
    // compared because another chunk may meanwhile stand under the same first sample.
    return track->currentChunk == this || track->trackChunks.value(minSample) == this;
}

// With Ready, writeMutex stays locked and the chunk stays pinned until finishWrite is called,
// which must therefore follow. The other results leave nothing held. If the chunk has a track, the
// caller holds the track's chunk-list lock; wait = false returns Busy instead of waiting for a
// write under way.
TrackChunk::WriteStep TrackChunk::beginWrite(PendingWrite* pending, bool wait)
{
    if (wait)
        writeMutex.lock();
    else if (!writeMutex.tryLock())
        return WriteStep::Busy;
    WriteStep step = WriteStep::Nothing;
    {
        OrderedLocker locker(&sampleMutex);
        // Samples not in memory: the file already holds them, never overwrite it.
        if (!scalarSamples || !vectorSamples || !variantMapSamples) {
            step = WriteStep::Nothing;
        } else if (!belongsToTrack()) {
            // A chunk its track let go of (cleared, unloaded, replaced,
            // displaced) may share its name with the chunk that stands for
            // the file now.
            qCWarning(quChunk).noquote().nospace()
                << " Track chunk " << generateFileName() << " no longer belongs to its track, its file is not written";
            step = WriteStep::Refused;
        } else {
            // Cleared as the bytes are taken: a change made after that sets
            // it again, and the next save writes it.
            pending->wasUnsaved = unsavedSamples.exchange(false);
            // Name and folder are noted along with the bytes, so a later change of the chunk
            // number cannot send these bytes to another file.
            pending->name = generateFileName();
            pending->folder = storagePath();
            if (takeRecordBytes(&pending->fileName, &pending->bytes)) {
                // Not released while its bytes are on their way: a load in
                // between would read the file without them.
                lockExternal();
                return WriteStep::Ready;
            }
            // No bytes were taken, so the samples are still unsaved. The flag is put back only if
            // it was set before, which leaves an unchanged chunk unmarked.
            if (pending->wasUnsaved)
                unsavedSamples.store(true);
            step = WriteStep::Refused;
        }
    }
    writeMutex.unlock();
    return step;
}

// Must run on the thread that got Ready from beginWrite, as a mutex is released by the thread that
// locked it. The sample lock is not taken, so samples can be added while the disk is busy.
bool TrackChunk::finishWrite(PendingWrite* pending)
{
    if (const BeforeWriteHook hook = beforeWriteHook.load())
        hook(pending->fileName);
    const bool written = writeRecordBytes(pending->fileName, pending->folder, pending->bytes);
    // The flag was cleared when the bytes were taken; without setting it again, releaseData would
    // drop samples that did not reach the disk.
    if (!written && pending->wasUnsaved)
        unsavedSamples.store(true);
    pending->bytes.clear();
    // Unpinned after the flag is restored, so that once releaseData sees no user, it also sees
    // that the samples are unsaved.
    unlockExternal();
    writeMutex.unlock();
    return written;
}

// Passing through the mutex once waits for a write under way to end; it does not prevent a later
// one. Not to be called with the sample lock held, as beginWrite takes the two in the opposite
// order.
void TrackChunk::settleWrite()
{
    writeMutex.lock();
    writeMutex.unlock();
}

bool TrackChunk::saveToDisk()
{
    PendingWrite pending;
    WriteStep step;
    {
        // The track's chunk-list lock only while the bytes are taken; the
        // disk write runs without it unless the caller holds it anyway.
        OrderedMutex* listMutex = track ? &track->chunkListMutex : nullptr;
        if (listMutex)
            listMutex->lock();
        step = beginWrite(&pending, true);
        if (listMutex)
            listMutex->unlock();
    }
    // Nothing to write counts as success, since the file already holds the samples; a refused
    // write counts as failure. Busy cannot occur, as beginWrite was told to wait.
    if (step != WriteStep::Ready)
        return step == WriteStep::Nothing;
    return finishWrite(&pending);
}

bool TrackChunk::releaseData()
{
    // The track's chunk-list lock first: an unsaved chunk is saved here, and
    // no sample is added while the lock is held.
    OrderedMutex* listMutex = track ? &track->chunkListMutex : nullptr;
    if (listMutex)
        listMutex->lock();
    // Gives the list lock back on each way out that keeps the samples.
    const auto refuse = [listMutex]() {
        if (listMutex)
            listMutex->unlock();
        return false;
    };
    qCDebug(quChunk).noquote().nospace() << " TrackChunk releaseData " << this << ":" << generateFileName();
    // A first look that spares a pinned chunk the save; the binding one follows under the sample
    // lock.
    if (usageCount.load() != 0) {
        qCDebug(quChunk).noquote().nospace() << " refuse to release chunk, usageCount not zero.";
        return refuse();
    }
    // Samples that are not on disk are never dropped: saved first, or kept
    // when that fails (a full disk), to be written by a later save.
    if (unsavedSamples.load() && !saveToDisk()) {
        qCWarning(quData).noquote().nospace()
            << " Track chunk " << generateFileName() << " keeps its samples in memory: they could not be saved";
        return refuse();
    }
    {
        // Taken only after the save, which needs writeMutex before the sample lock.
        OrderedLocker locker(&sampleMutex);
        lock();
        // Pinned meanwhile, or changed by a caller without a track.
        if (usageCount.load() != 0 || unsavedSamples.load()) {
            unlock();
            qCDebug(quChunk).noquote().nospace() << " refuse to release chunk, usageCount not zero.";
            return refuse();
        }
        // The map series stays. With the other two null, beginWrite finds nothing to save, so the
        // file is not overwritten with an emptied record.
        delete scalarSamples;
        scalarSamples = nullptr;
        delete vectorSamples;
        vectorSamples = nullptr;
        // The next ensureLoaded reads the file again. The fields of the header stay valid, so
        // number range, count and value range can still be asked for.
        Storable::loadedAllData = false;
        unlock();
    }
    if (listMutex)
        listMutex->unlock();
    return true;
}

// Releases a chunk that holds samples although its track does not list it as loaded. releaseData
// may still refuse, if the chunk is pinned or cannot be saved; it then stays in memory.
void TrackChunk::stillAlive()
{
    Track* owner = track;
    if (!owner || !hasSamplesInMemory())
        return;
    const QMap<quint32, TrackChunk*> loaded = owner->getLoadedTrackChunks();
    bool registered = false;
    for (TrackChunk* chunk : loaded) {
        if (chunk == this) {
            registered = true;
            break;
        }
    }
    const QString line = QDateTime::currentDateTime().toString() + QStringLiteral(":  trackchunk ");
    qCDebug(quChunk).noquote().nospace() << line << this << ":" << generateFileName() << " in track: " << owner
                                         << " still loaded. registered? " << (registered ? "true" : "false");
    if (!registered) {
        qCDebug(quChunk).noquote().nospace()
            << line << this << ":" << generateFileName() << " in track: " << owner << " still loaded. registered? "
            << "false";
        releaseData();
    }
}

// ---- the record ---------------------------------------------------------------------

QDataStream& TrackChunk::saveToStream(QDataStream& out)
{
    OrderedLocker locker(&sampleMutex);
    // Also makes sure that the three series exist, as they are dereferenced below without a check.
    if (initSampleVectorsIfNeeded())
        qCWarning(quChunk).noquote().nospace() << " Saving an empty trackchunk!";
    // These eleven fields take the 61 bytes of kChunkHeaderBytes, and readRecord expects the same
    // order and widths. Unsigned values are stored as signed ones of equal width: sample number
    // 4294967295 is written as -1 and cast back on reading.
    out << qint64(Helper::SerializationVersion()) << qint64(measurementId) << qint64(deviceSerial) << qint32(trackId)
        << qint32(chunkNumber) << qint32(minSample) << qint32(maxSample) << minSampleValue << maxSampleValue
        << qint32(numberOfSamples) << qint8(Type);
    writeScalarSamples(out, *scalarSamples);
    writeVectorSamples(out, *vectorSamples);
    writeMapSamples(out, *variantMapSamples);
    out << qint32(maxChunkSamples);
    return out;
}

// Reads into locals first and changes the chunk only once the whole record has proved readable, so
// a broken record leaves its present state as it was. Failures are also left in the stream's
// status, which the callers go by.
bool TrackChunk::readRecord(QDataStream& in)
{
    Locker locker(this);
    if (!Storable::checkBytesLeft(in, kChunkHeaderBytes)) {
        qCWarning(quChunk).noquote().nospace() << " TrackChunk record too short for its header";
        return false;
    }
    qint64 version = 0;
    qint64 mId = 0;
    qint64 serial = 0;
    qint32 tId = 0;
    qint32 number = 0;
    qint32 first = 0;
    qint32 last = 0;
    double minValue = 0;
    double maxValue = 0;
    qint32 count = 0;
    qint8 type = 0;
    in >> version >> mId >> serial >> tId >> number >> first >> last >> minValue >> maxValue >> count >> type;
    // One test for all eleven reads is enough, as the stream keeps its first error.
    if (in.status() != QDataStream::Ok)
        return false;
    // Checked before the value is cast to TrackType, since the switches over Type depend on a
    // known one.
    if (type < qint8(Scalar) || type > qint8(VariantMap)) {
        qCWarning(quChunk).noquote().nospace() << " TrackChunk record holds an unknown sample type " << type;
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }

    // A chunk of a track holds that track's samples: a record of another
    // track (a file swapped or copied in) is not read into it. Saving it
    // would write into the other track's folder, and the track's record
    // would name that file instead of its own.
    if (track && track->getTrackId() != Track::Unknown && tId != 0 && quint32(tId) != quint32(track->getTrackId())) {
        qCWarning(quChunk).noquote().nospace()
            << " TrackChunk record holds track " << QString::number(quint32(tId), 16) << ", not "
            << QString::number(quint32(track->getTrackId()), 16) << ", record rejected";
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }

    // A chunk answers to the file it was read from, so that saving it never
    // writes over another chunk's file.
    quint32 fileNumber = quint32(number);
    // Only a stream on a file has a name to compare; one over memory keeps the number in the
    // record. A file "ff_10_a_7.nxtc" whose record says 3 becomes chunk 7.
    if (const auto* file = qobject_cast<QFileDevice*>(in.device())) {
        quint32 named = 0;
        if (chunkNumberFromFileName(file->fileName(), &named) && named != quint32(number)) {
            qCWarning(quChunk).noquote().nospace() << " TrackChunk file " << file->fileName() << " holds chunk number "
                                                   << quint32(number) << ", taking the number of its name";
            fileNumber = named;
        }
    }

    SampleSeries<double> scalars;
    VectorSampleSeries vectors;
    SampleSeries<QVariantMap> maps;
    // Records without a stored capacity keep the one the chunk has, normally its track's.
    quint32 capacity = maxChunkSamples;
    const bool allData = loadMode == AllData;
    // In another load mode reading ends behind the type field, and the stream stays there.
    if (allData) {
        if (!readScalarSamples(in, scalars) || !readVectorSamples(in, vectors))
            return false;
        if (version > kLastVersionWithoutMapSamples && !readMapSamples(in, maps))
            return false;
        // The two version limits differ: a record of version 20171001 has map samples but no
        // capacity, so the maps are read and the capacity is left alone.
        if (version > kLastVersionWithoutCapacity) {
            qint32 stored = 0;
            in >> stored;
            if (in.status() != QDataStream::Ok)
                return false;
            capacity = quint32(stored);
        }
    }

    // Everything read: take it over. A chunk entered in its track keeps its
    // key until its samples say otherwise (updateMinMaxSampleNumbers).
    const bool entered = track && track->trackChunks.value(minSample) == this;
    // The folder of the file names the measurement and the device: a record
    // copied from elsewhere is saved where it was read, never into the
    // folder its fields name.
    const quint64 placeMeasurement = track ? track->getMeasurementId() : 0;
    const quint64 placeDevice = track ? track->getDeviceSerial() : 0;
    if ((placeMeasurement && placeMeasurement != quint64(mId)) || (placeDevice && placeDevice != quint64(serial)))
        qCWarning(quChunk).noquote().nospace()
            << " TrackChunk record names measurement " << QString::number(quint64(mId), 16) << " device "
            << QString::number(quint64(serial), 16) << ", taking those of its track";
    // An id of 0 from the track means it is not known there, and the record's own is taken.
    measurementId = placeMeasurement ? placeMeasurement : quint64(mId);
    deviceSerial = placeDevice ? placeDevice : quint64(serial);
    if (tId != 0 || !track)
        trackId = quint32(tId);
    chunkNumber = fileNumber;
    // For a chunk listed in its track minSample is the key, and overwriting it would leave the
    // entry unfindable. The update at the end moves the entry properly if the samples start
    // elsewhere.
    if (!entered)
        minSample = quint32(first);
    maxSample = quint32(last);
    minSampleValue = minValue;
    maxSampleValue = maxValue;
    numberOfSamples = quint32(count);
    Type = TrackType(type);
    // With just the header read, the series, the capacity and the unsaved flag stay untouched.
    if (!allData)
        return true;
    initSampleVectorsIfNeeded();
    // Swapping copies nothing: the former samples end up in the local series and are freed on
    // return.
    scalarSamples->swap(scalars);
    unsavedSamples.store(false);
    vectorSamples->swap(vectors);
    if (version > kLastVersionWithoutMapSamples)
        variantMapSamples->swap(maps);
    maxChunkSamples = capacity;
    // Count, first and last number are taken from the samples actually read, which override what
    // the header claimed. If there are none, the count becomes 0.
    updateMinMaxSampleNumbers();
    // Only logs; a chunk that fails the check is kept.
    sanityCheck();
    return true;
}

bool TrackChunk::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    TrackChunk* target = this;
    if (!replaceOwnValues) {
        // The new chunk has no track, so its ids, number and capacity come from the record.
        target = new TrackChunk(nullptr, 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        // Given the same mode, so that it reads as much of the record as this chunk would.
        target->setLoadMode(loadMode);
    }
    target->readRecord(stream);
    if (stream.status() != QDataStream::Ok) {
        // Only a chunk made here is deleted; this one lives on with the values it had.
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    emit loadedTrackChunkFromDisk(target);
    // This is how a caller gets hold of a chunk made here; with replaceOwnValues it receives this
    // chunk itself.
    if (created)
        *created = target;
    return true;
}

QDataStream& operator<<(QDataStream& out, TrackChunk& chunk)
{
    return chunk.saveToStream(out);
}

// The result of readRecord is dropped, so a caller has to check the stream's status to notice a
// rejected record.
QDataStream& operator>>(QDataStream& in, TrackChunk& chunk)
{
    chunk.readRecord(in);
    return in;
}
