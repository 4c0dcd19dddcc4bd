// The read side of a track and the decoding of device data into its samples.
#include "Communication/Messages/Message.h"
#include "Datalayer/SamplingScale.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/VectorIndex.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QQuaternion>
#include <QThread>
#include <QVarLengthArray>

#include <limits>

// ---- choosing chunks ---------------------------------------------------------

TrackChunk* Track::chunkForSample(quint32 sampleNumber)
{
    // The map is keyed by each chunk's first sample number, so a number between two keys belongs
    // to the chunk of the lower key. With keys 0, 100 and 200, number 150 finds 200 as its lower
    // bound and steps back to 100. Null comes back for an empty track, a number before the first
    // key or one past the last chunk's end.
    if (trackChunks.isEmpty())
        return nullptr;
    auto it = trackChunks.lowerBound(sampleNumber);
    if (it == trackChunks.constEnd()) {
        TrackChunk* last = trackChunks.last();
        // Only the last chunk's end is checked. A number in a gap between two chunks still answers
        // the lower chunk, so callers must be ready for a chunk that does not hold the number.
        return sampleNumber > last->getMaxSample() ? nullptr : last;
    }
    if (it.key() == sampleNumber)
        return it.value();
    if (it == trackChunks.constBegin())
        return nullptr;
    --it;
    return it.value();
}

// Answers where a walk over a range must begin: the chunk that may already hold minSample, or else
// the first chunk of the track. The map must not be empty, because the step back from the end
// would then leave it; the range getters return early for that reason.
QMap<quint32, TrackChunk*>::const_iterator Track::firstChunkForRange(quint32 minSample)
{
    auto it = trackChunks.lowerBound(minSample);
    if (it == trackChunks.constEnd()) {
        --it;
        return minSample > it.value()->getMaxSample() ? trackChunks.constEnd() : it;
    }
    if (it.key() == minSample || it == trackChunks.constBegin())
        return it;
    return --it;
}

// Shared by the three range getters; `container` selects which series of the chunk is read. Keys
// and values are appended in step, chunk after chunk in key order, so equal positions in the two
// lists belong together. The caller holds the chunk-list lock and has ruled out an empty map and a
// reversed range.
template <typename Series, typename T>
void Track::readRange(Series* TrackChunk::*container, quint32 minSample, quint32 maxSample, QList<quint32>& keys,
                      QList<T>& values)
{
    // The chunks are taken before any is loaded: loading a chunk whose header
    // disagrees with its samples moves it to a new key of the map, which
    // would free the node a walk of the map stands on.
    QVarLengthArray<TrackChunk*, 16> chunks;
    // The result is allocated once: at most a chunk's capacity per chunk,
    // and never more than the range holds. A few new samples read from a
    // full chunk (a live view, a publisher every tick) must not cost the
    // whole chunk each time.
    quint64 capacity = 0;
    // The first chunk may begin below minSample and the last may reach beyond maxSample. The walk
    // only selects chunks; the bounds are passed on to appendPairsTo.
    for (auto it = firstChunkForRange(minSample); it != trackChunks.constEnd() && it.key() <= maxSample; ++it) {
        chunks.append(it.value());
        capacity += qMin(quint64(it.value()->getNumberOfSamples()), quint64(maxNumberOfSamplesPerChunk));
    }
    // Both ends count, so 10 to 14 holds 5 numbers. The sum is done in 64 bits because the full
    // range from 0 to 4294967295 holds 4294967296, which would wrap to 0 in 32.
    capacity = qMin(capacity, quint64(maxSample) - minSample + 1);
    // This only sizes the reservation, so clamping it to an int loses no samples.
    const int reserved = int(qMin(capacity, quint64(std::numeric_limits<int>::max())));
    keys.reserve(reserved);
    values.reserve(reserved);
    for (TrackChunk* chunk : chunks) {
        // Each chunk is held only while its own samples are copied, so a long range does not add a
        // hold on all its chunks at once.
        chunk->lockExternal();
        chunk->appendPairsTo(container, minSample, maxSample, keys, values);
        chunk->unlockExternal();
    }
}

// ---- single samples ------------------------------------------------------------

namespace {

void setFlags(bool* exactFlag, bool* inexactFlag, bool exact, bool inexact)
{
    // Either pointer may be null when the caller does not want that answer.
    if (exactFlag)
        *exactFlag = exact;
    if (inexactFlag)
        *inexactFlag = inexact;
}

} // namespace

// Answers the next chunk on the given side, or null at the end of the track. With keys 0, 100 and
// 200 and a chunk at 100, Right gives 200 through the upper bound, and Left gives 0 by stepping
// back from the lower bound.
TrackChunk* Track::adjacentChunk(TrackChunk* chunk, SearchDirection side)
{
    // Found by the chunk's key now: loading may have moved it to a new one.
    const quint32 key = chunk->getMinSample();
    if (side == Right) {
        const auto it = trackChunks.upperBound(key);
        return it == trackChunks.constEnd() ? nullptr : it.value();
    }
    auto it = trackChunks.lowerBound(key);
    return it == trackChunks.constBegin() ? nullptr : (--it).value();
}

// The second stage of a single-sample lookup, used once the chosen chunk has given no answer of
// its own. `chosen` is the result of chunkForSample and may be null. `key` and `value` may be used
// only when the result is Found. The caller holds the chunk-list lock throughout, since the walk
// follows chunk pointers.
template <typename Series, typename T>
Track::NearbySample Track::nearestAcrossChunks(Series* TrackChunk::*container, TrackChunk* chosen, quint32 sampleNumber,
                                               quint32 maxSampleDistance, SearchDirection side, bool pin, quint32* key,
                                               T* value)
{
    TrackChunk* chunk = chosen;
    if (chosen) {
        // A chunk that holds a sample at or above the number has answered
        // for good (any neighbour lies farther away), and one that could not
        // be read has said so already.
        quint32 k = 0;
        T v{};
        if (chosen->nearestOnSide(container, sampleNumber, Right, false, &k, &v) != TrackChunk::SideSample::NoneOnSide)
            return NearbySample::None;
        // Towards higher numbers the chosen chunk is exhausted, so the search starts at its
        // neighbour. Towards lower numbers it starts at the chosen chunk itself, which may still
        // hold samples below the number.
        if (side == Right)
            chunk = adjacentChunk(chosen, Right);
    } else if (trackChunks.isEmpty()) {
        return NearbySample::None;
    } else if (sampleNumber < trackChunks.firstKey()) {
        // Before the first chunk there are neighbours only to the right.
        chunk = side == Right ? trackChunks.first() : nullptr;
    } else {
        // With no chosen chunk and a number not below the first key, the number lies past the last
        // chunk, so only the left side has neighbours.
        chunk = side == Left ? trackChunks.last() : nullptr;
    }
    // Chunks without samples are stepped over; the first chunk with samples
    // holds the nearest one.
    for (int steps = trackChunks.size(); chunk && steps > 0; --steps, chunk = adjacentChunk(chunk, side)) {
        // The step count bounds the walk by the number of chunks in the track, so it ends even if
        // a chunk changes its key on the way.
        if (chunk->getNumberOfSamples() == 0)
            continue;
        // The header tells when even its nearest sample is too far; the
        // chunk is then not read at all.
        const quint32 edge = side == Right ? chunk->getMinSample() : chunk->getMaxSample();
        // The distance limit is exclusive: for number 1000 and a limit of 50, a right-hand chunk
        // starting at 1050 is out of reach and one starting at 1049 is read. Comparing edge and
        // number first keeps the unsigned subtraction from wrapping when the edge lies on the
        // other side.
        if (side == Right ? edge > sampleNumber && edge - sampleNumber >= maxSampleDistance
                          : edge < sampleNumber && sampleNumber - edge >= maxSampleDistance)
            return NearbySample::OutOfReach;
        if (pin)
            chunk->lockExternal();
        const TrackChunk::SideSample found = chunk->nearestOnSide(container, sampleNumber, side, true, key, value);
        if (pin)
            chunk->unlockExternal();
        // A chunk that counts samples but yields none here ends the search. Going on would present
        // a farther sample as the nearest one.
        if (found != TrackChunk::SideSample::Found)
            return NearbySample::None;
        const quint32 distance = *key > sampleNumber ? *key - sampleNumber : sampleNumber - *key;
        // Distance 0 is accepted separately, so an exact hit counts even with a limit of 0.
        return distance < maxSampleDistance || distance == 0 ? NearbySample::Found : NearbySample::OutOfReach;
    }
    return NearbySample::None;
}

// Asks the chunk covering the number first and searches the neighbouring chunks only if that one
// sets neither flag. A miss returns 0 with both flags false, so a caller must read the flags to
// tell it from a stored 0.
double Track::getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inExactSampleFound,
                              quint32 maxSampleDistance, Track::SearchDirection direction, quint32* foundSampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    setFlags(exactSampleFound, inExactSampleFound, false, false);
    TrackChunk* chunk = chunkForSample(sampleNumber);
    if (chunk) {
        bool exact = false;
        bool inexact = false;
        // The chunk is held across the lookup and released before the result is judged, so no
        // return path can skip the release.
        chunk->lockExternal();
        const double value =
            chunk->getScalarSample(sampleNumber, &exact, &inexact, maxSampleDistance, direction, foundSampleNumber);
        chunk->unlockExternal();
        if (exact || inexact) {
            setFlags(exactSampleFound, inExactSampleFound, exact, inexact);
            return value;
        }
    }
    quint32 key = 0;
    double value = 0;
    if (nearestAcrossChunks(&TrackChunk::scalarSamples, chunk, sampleNumber, maxSampleDistance, direction, true, &key,
                            &value)
        != NearbySample::Found)
        return 0;
    // The neighbour search can also end on the number itself, so exactness is decided by the key
    // found and not by the stage that found it.
    setFlags(exactSampleFound, inExactSampleFound, key == sampleNumber, key != sampleNumber);
    if (foundSampleNumber)
        *foundSampleNumber = key;
    return value;
}

// Vectors and maps look towards lower numbers only; their chunk sets the
// flags when it decides and leaves them alone otherwise.
template <typename Series, typename T, typename ChunkLookup>
T Track::lookupLeft(Series* TrackChunk::*container, quint32 sampleNumber, bool* exactFlag, bool* inexactFlag,
                    quint32 maxSampleDistance, const T& defaultValue, ChunkLookup chunkLookup)
{
    // The caller must hold the chunk-list lock, as none is taken here. The chunk chosen for the
    // number is asked through chunkLookup, and only if it leaves the question open are its left
    // neighbours searched.
    TrackChunk* chunk = chunkForSample(sampleNumber);
    T answer = defaultValue;
    if (chunk) {
        // Both flags true is what no decision of the chunk leaves behind.
        bool exact = true;
        bool inexact = true;
        answer = chunkLookup(chunk, &exact, &inexact);
        // A chunk that decides "nothing near enough" writes false to both flags, and that is
        // final. Only an untouched true and true sends the search on to other chunks.
        if (!(exact && inexact)) {
            setFlags(exactFlag, inexactFlag, exact, inexact);
            return answer;
        }
    }
    quint32 key = 0;
    T value{};
    // Unlike the scalar lookup, this search takes no external lock on the chunks it reads.
    switch (nearestAcrossChunks(container, chunk, sampleNumber, maxSampleDistance, Left, false, &key, &value)) {
    case NearbySample::Found:
        setFlags(exactFlag, inexactFlag, key == sampleNumber, key != sampleNumber);
        return value;
    // Samples exist on the left but too far away: this is a decided miss, so the flags are
    // cleared.
    case NearbySample::OutOfReach:
        setFlags(exactFlag, inexactFlag, false, false);
        return defaultValue;
    // Nothing was decided, so the caller's flags stay as they were. A caller that reads them
    // afterwards must set them before the call.
    case NearbySample::None:
        break;
    }
    // This is the undecided chunk's own return value, or the default if no chunk was chosen.
    return answer;
}

QList<double> Track::getVectorSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                     quint32 maxSampleDistance, QList<double> defaultValue)
{
    // lookupLeft relies on this lock. The lambda gets lookupLeft's local flags, not the caller's,
    // so that an undecided chunk can be recognised.
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return lookupLeft(&TrackChunk::vectorSamples, sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance,
                      defaultValue, [&](TrackChunk* chunk, bool* exact, bool* inexact) {
                          return chunk->getVectorSample(sampleNumber, exact, inexact, maxSampleDistance, defaultValue);
                      });
}

// Despite its name, `result` is an input: the map handed back when no sample is found.
QVariantMap Track::getVariantMapSample(uint sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                       uint maxSampleDistance, QVariantMap result)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return lookupLeft(&TrackChunk::variantMapSamples, sampleNumber, exactsampleFound, inexactsampleFound,
                      maxSampleDistance, result, [&](TrackChunk* chunk, bool* exact, bool* inexact) {
                          return chunk->getVariantMapSample(sampleNumber, exact, inexact, maxSampleDistance, result);
                      });
}

// ---- ranges ----------------------------------------------------------------------

QPair<QList<quint32>, QList<double>> Track::getScalarSamplePairs(quint32 minSample, quint32 maxSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    QPair<QList<quint32>, QList<double>> result;
    // Both bounds are inclusive. The empty check must stay ahead of readRange, because
    // firstChunkForRange steps back from the end of the map.
    if (minSample > maxSample || trackChunks.isEmpty())
        return result;
    readRange(&TrackChunk::scalarSamples, minSample, maxSample, result.first, result.second);
    return result;
}

QPair<QList<quint32>, QList<QList<double>>> Track::getVectorSamplePairs(quint32 minSample, quint32 maxSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    QPair<QList<quint32>, QList<QList<double>>> result;
    if (minSample > maxSample)
        return result;
    // Besides guarding readRange, this logs a track without chunks. A range that merely holds no
    // samples gets no log line here.
    if (trackChunks.isEmpty()) {
        qCDebug(quChunk).noquote().nospace()
            << " getVectorSamplePairs: track " << generateFileName() << " has no chunks";
        return result;
    }
    readRange(&TrackChunk::vectorSamples, minSample, maxSample, result.first, result.second);
    return result;
}

QPair<QList<quint32>, QList<QVariantMap>> Track::getVariantMapSamplePairs(uint minSample, uint maxSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    QPair<QList<quint32>, QList<QVariantMap>> result;
    if (minSample > maxSample)
        return result;
    // The same guard as for vectors: readRange must not see an empty map.
    if (trackChunks.isEmpty()) {
        qCDebug(quChunk).noquote().nospace()
            << " getVariantMapSamplePairs: track " << generateFileName() << " has no chunks";
        return result;
    }
    readRange(&TrackChunk::variantMapSamples, minSample, maxSample, result.first, result.second);
    return result;
}

// The values are read along with the numbers and then dropped, so this costs as much as fetching
// the pairs. Types without a stored series give an empty list.
QList<quint32> Track::getSampleNumbers(uint minSample, uint maxSample)
{
    switch (Type) {
    case Scalar:
        return getScalarSamplePairs(minSample, maxSample).first;
    case Vector:
        return getVectorSamplePairs(minSample, maxSample).first;
    case VariantMap:
        return getVariantMapSamplePairs(minSample, maxSample).first;
    default:
        return {};
    }
}

double Track::getMinSampleValue(uint from, uint to)
{
    // A reversed range and a range without samples both return 0, which cannot be told from a true
    // minimum of 0.
    if (to < from) {
        qCDebug(quData).noquote().nospace() << " Range for getMinSampleValue invalid";
        return 0;
    }
    // getScalarSamplePairs takes this lock again on the same thread, so the code depends on the
    // locker allowing nested use.
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Pins of its own, undone exactly: never those of another reader.
    const QVector<TrackChunk*> pinned = pinRange(from, to);
    const QList<double> values = getScalarSamplePairs(from, to).second;
    // The pins are undone before the empty check below, so the early return leaves none behind.
    for (TrackChunk* chunk : pinned)
        chunk->unlockExternal();
    if (values.isEmpty())
        return 0;
    // Starting from the largest double lets the first ordinary value replace it. Starting from 0
    // would hide a range with only positive values.
    double result = std::numeric_limits<double>::max();
    for (const double v : values)
        result = qMin(result, v);
    return result;
}

double Track::getMaxSampleValue(uint from, uint to)
{
    // No separate check for a reversed range is needed: the pair getter answers it with empty
    // lists, which end as 0.
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const QList<double> values = getScalarSamplePairs(from, to).second;
    // The true maximum, also of negative values; a range without samples gives 0.
    if (values.isEmpty())
        return 0;
    // lowest() is the most negative double, while min() is the smallest positive normal one. With
    // min() as the start, the values -3 and -1 would not give -1.
    double result = std::numeric_limits<double>::lowest();
    for (const double v : values)
        result = qMax(result, v);
    return result;
}

// ---- counts ------------------------------------------------------------------------

quint64 Track::getNumberOfSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The counts are added in 64 bits, so a long track's total is not limited to 32.
    quint64 count = 0;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        count += chunk->getNumberOfSamples();
    return count;
}

// Counts whole chunks from the loaded set only, so it can be smaller than getNumberOfSamples.
quint64 Track::currentSamplesLoaded()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    quint64 count = 0;
    for (TrackChunk* chunk : qAsConst(loadedTrackChunks))
        count += chunk->getNumberOfSamples();
    return count;
}

quint32 Track::getMinSampleNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // An empty track answers 0, the same as a track whose first sample is number 0;
    // getNumberOfSamples tells the two apart.
    return trackChunks.isEmpty() ? 0 : trackChunks.first()->getMinSample();
}

quint32 Track::getMaxSampleNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The chunk with the highest key is taken to end last, so no other chunk is compared.
    return trackChunks.isEmpty() ? 0 : trackChunks.last()->getMaxSample();
}

// ---- removing ------------------------------------------------------------------------

// A removal marks the chunks it changes unsaved; the track's save (or a
// release of the chunk) writes them. The chunks answered may be followed
// only while the caller holds the chunk-list lock: an unload or a clear on
// another thread deletes them once it is let go.

TrackChunk* Track::removeSample(uint sampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (trackChunks.isEmpty())
        return nullptr;
    // The chunk is chosen as in chunkForSample, except for a number before the first key.
    auto it = trackChunks.lowerBound(sampleNumber);
    TrackChunk* chunk = nullptr;
    if (it == trackChunks.constEnd()) {
        chunk = trackChunks.last();
        if (sampleNumber > chunk->getMaxSample())
            return nullptr;
    } else if (it.key() == sampleNumber) {
        chunk = it.value();
    } else if (it == trackChunks.constBegin()) {
        // Before every chunk: the first chunk answers, nothing is removed.
        return it.value();
    } else {
        --it;
        chunk = it.value();
    }
    // The number may lie in a gap, so the chunk answered is the one that was asked; it does not
    // prove that a sample was removed.
    chunk->removeSample(sampleNumber);
    return chunk;
}

QSet<TrackChunk*> Track::removeSamples(quint32 fromSample, quint32 toSample)
{
    QSet<TrackChunk*> touched;
    if (toSample < fromSample)
        return touched;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // The numbers are collected before anything is removed, so the removals cannot disturb the
    // read. Only stored numbers are visited, so a wide range with few samples needs few removals.
    // The lock above spans both steps, which each take it again.
    const QList<quint32> numbers = getSampleNumbers(fromSample, toSample);
    for (const quint32 n : numbers) {
        // Many numbers share a chunk; the set keeps each one once.
        if (TrackChunk* chunk = removeSample(n))
            touched.insert(chunk);
    }
    return touched;
}

// ---- device values ---------------------------------------------------------------------

namespace {

// Used after a failed parse to choose the log message, not to decide whether to parse. Widths such
// as 0, 6 and 7 give false.
bool isDecodableWidth(quint8 width)
{
    switch (width) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        return true;
    default:
        return false;
    }
}

} // namespace

// A vector's width is the sum over its components: three of 2 bytes give 6. An absent component
// adds nothing.
int Track::getTrackWidth() const
{
    if (Type != Vector)
        return ByteWidth;
    // Summed wide: 23 components of one byte and more cannot wrap.
    int width = 0;
    for (const VectorIndex* component : VectorIndices)
        width += component ? component->ByteWidth : 0;
    return width;
}

// `offset` is both input and output: it is where this track's bytes begin in `data`, and it is
// moved on for whatever is read next from the same data.
void Track::parseAndStoreSample(uint sampleCounter, QByteArray data, quint64& offset)
{
    switch (Type) {
    case Scalar:
    case Vector: {
        // A single sample is stored as a run of one, so it goes through the same decoding and
        // chunk handling as longer runs. Its layout is prepared anew on each call.
        SampleRun run;
        decodeIntoSampleRun(run, sampleCounter, data, offset);
        storeSampleRun(run);
        return;
    }
    case DecaBlob: {
        constexpr int kBlobBytes = 63;
        // The bounds test comes before the cast to int, so the cast cannot overflow. A short tail
        // gives a short blob: with 100 bytes and offset 63 it holds 37.
        const QByteArray blob = offset < quint64(data.size()) ? data.mid(int(offset), kBlobBytes) : QByteArray();
        emit foundBlob(blob);
        // The offset moves by the full blob size even after a short or empty blob, so it can end
        // up beyond the data.
        offset += kBlobBytes;
        return;
    }
    case VariantMap:
    default:
        return;
    }
}

// Copies the track's layout into the run once. Storing a run keeps this copy, so a scale factor
// changed on the track later does not reach a run already prepared.
void Track::prepareSampleRun(SampleRun& run)
{
    run.prepared = true;
    run.fields.clear();
    if (Type == Vector) {
        // The components are read under the chunk-list lock (a track being
        // destroyed deletes them under it), once for the whole run.
        ChunkListLocker locker(this, Q_FUNC_INFO);
        run.fields.reserve(VectorIndices.size());
        for (const VectorIndex* component : qAsConst(VectorIndices)) {
            SampleRun::Field field;
            if (component) {
                field.width = component->ByteWidth;
                field.isSigned = component->Signed;
                field.scale = component->ScaleFactor;
                field.present = true;
            }
            run.fields.append(field);
        }
        // The stride is the number of values kept per sample, which can be smaller than the number
        // of fields decoded.
        run.stride = run.fields.size();
        // A trial pass over zeros shows how many values post-processing will keep: on a quaternion
        // track 5 fields give a stride of 4. Four slots are enough, because the function touches
        // only the first four values whatever the count.
        double probe[4] = {0, 0, 0, 0};
        int count = run.stride;
        if (count >= 4) {
            postProcessVectorComponents(probe, &count);
            run.stride = count;
        }
        return;
    }
    SampleRun::Field field;
    field.width = ByteWidth;
    field.isSigned = Signed;
    field.scale = ScaleFactor;
    field.present = true;
    run.fields.append(field);
    run.stride = 1;
}

// Appends either one number with exactly `stride` values or nothing at all. storeSampleRun finds a
// sample's values by position, so a partly written sample would shift all those after it.
void Track::decodeIntoSampleRun(SampleRun& run, uint sampleCounter, const QByteArray& data, quint64& offset)
{
    if (!run.prepared)
        prepareSampleRun(run);
    switch (Type) {
    case Scalar: {
        const SampleRun::Field& field = run.fields.first();
        bool ok = false;
        const double value = Message::parseScalarValue(field.width, field.isSigned, field.scale, data, offset, &ok);
        // The scalar sample is dropped without a log line when the width itself is decodable.
        if (!ok) {
            if (!isDecodableWidth(field.width))
                qCWarning(quData).noquote().nospace() << " Track " << QString::number(TrackId, 16) << " has byte width "
                                                      << field.width << " that cannot be decoded, sample skipped.";
            return;
        }
        run.numbers.append(sampleCounter);
        run.values.append(postProcessScalarValue(sampleCounter, value));
        return;
    }
    case Vector: {
        // Decoded into the run's flat array and post-processed there: no
        // list per sample.
        const int fields = run.fields.size();
        // Up to 32 fields fit in the array's own storage; only a wider vector allocates.
        QVarLengthArray<double, 32> decoded(fields);
        double* values = decoded.data();
        bool allDecoded = true;
        bool unknownWidth = false;
        // The loop goes on after a failed field, so that an undecodable width further along is
        // still noticed and logged as such.
        for (int k = 0; k < fields; ++k) {
            const SampleRun::Field& field = run.fields.at(k);
            bool ok = false;
            values[k] = field.present
                            ? Message::parseScalarValue(field.width, field.isSigned, field.scale, data, offset, &ok)
                            : 0.0;
            // An absent component leaves `ok` false, so its 0.0 is never stored: the whole sample
            // is rejected.
            if (!ok) {
                allDecoded = false;
                if (!field.present || !isDecodableWidth(field.width))
                    unknownWidth = true;
            }
        }
        if (!allDecoded) {
            if (unknownWidth)
                qCWarning(quData).noquote().nospace() << " Track " << QString::number(TrackId, 16)
                                                      << " has a component whose byte width cannot be decoded,"
                                                         " sample skipped.";
            else
                qCDebug(quData).noquote().nospace() << "Tried to parse vector after end of stream.";
            return;
        }
        // Post-processing may lower the count from 5 to 4, which is the stride found in
        // prepareSampleRun; the values left over are not stored.
        int count = fields;
        postProcessVectorComponents(values, &count);
        for (int c = 0; c < count; ++c)
            run.values.append(values[c]);
        run.numbers.append(sampleCounter);
        return;
    }
    default:
        return;
    }
}

// Moves the collected samples into the track's chunks and empties the run, whose layout stays
// ready for the next samples.
void Track::storeSampleRun(SampleRun& run)
{
    const int n = run.numbers.size();
    if (n == 0)
        return;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const quint32* numbers = run.numbers.constData();
    const double* values = run.values.constData();
    int at = 0;
    // Each pass hands the current chunk what is left, and the chunk reports how many samples it
    // took. If it fills up after 4 of 10, the next pass offers the other 6 to a new chunk.
    while (at < n) {
        if (!currentChunk)
            startNewChunk();
        TrackChunk* chunk = currentChunk;
        quint32 count = 0;
        bool full = false;
        // `at` counts samples while the values lie flat, so it is scaled by the stride: with
        // stride 3 and 4 samples stored, the next values begin at index 12. Widening before the
        // multiplication keeps a long run from overflowing an int.
        at += chunk->addSampleRunFromTrack(numbers + at, values + qptrdiff(at) * run.stride, run.stride, n - at,
                                           Type == Vector, &count, &full);
        // Entered before a full chunk is left, so that even a chunk of
        // capacity one is part of the track.
        enterAtFirstWrite(chunk, count);
        // The next chunk is started at once, even if this run has no samples left.
        if (full)
            startNewChunk();
    }
    run.numbers.clear();
    run.values.clear();
}

void Track::setConfigIndex(quint8 index)
{
    configIndex = index;
    setTrackScaleFactor();
}

// False means the id has no mode-dependent or fixed factor here, and *factor is then left
// untouched. An accelerometer or gyroscope id with an unlisted mode still returns true, with a
// factor of 1. The id tests are ranges, so they depend on the order of the track id enum.
bool scaleFactorForSamplingMode(quint32 id, quint8 configIndex, double* factor)
{
    const bool accelerometer = (id >= Track::MPU9250_ACC_X_RAW && id <= Track::MPU9250_ACC_XYZ_RAW)
                               || (id >= Track::MPU9250_ACC_X_MPL && id <= Track::MPU9250_ACC_XYZ_MPL);
    const bool gyroscope = (id >= Track::MPU9250_GYR_X_RAW && id <= Track::MPU9250_GYR_XYZ_RAW)
                           || (id >= Track::MPU9250_GYR_X_MPL && id <= Track::MPU9250_GYR_XYZ_MPL);
    // In the modes of the first group a raw 8192 becomes 0.5; in those of the second group it
    // becomes 4.
    if (accelerometer) {
        switch (configIndex) {
        case Track::MODE_LOSPEED_LORANGE:
        case Track::MODE_HISPEED_LORANGE:
        case Track::MODE_MPUFUSION_6AXIS:
        case Track::MODE_MPLFUSION_9AXIS:
            *factor = 1.0 / 16384.0;
            break;
        case Track::MODE_LOSPEED_HIRANGE:
        case Track::MODE_HISPEED_HIRANGE:
        case Track::MODE_CUSTOMSPEED_HIRANGE:
            *factor = 1.0 / 2048.0;
            break;
        default:
            *factor = 1.0;
            break;
        }
        return true;
    }
    if (gyroscope) {
        // These comparisons depend on the numeric order of the mode constants, unlike the switch
        // above. A mode inserted into the enum could change its gyroscope factor without any edit
        // here.
        if (configIndex <= Track::MODE_HISPEED_LORANGE)
            *factor = 1.0 / 32.8;
        else if (configIndex <= Track::MODE_CUSTOMSPEED_HIRANGE)
            *factor = 1.0 / 16.4;
        else
            *factor = 1.0;
        return true;
    }
    // These two ids get the same factor in every mode.
    if (id == Track::MPU9250_FUS_MAD || id == Track::MPU9250_FUS_MAH) {
        *factor = 1.0 / 65536.0;
        return true;
    }
    return false;
}

void Track::setTrackScaleFactor()
{
    double factor = 0;
    // For ids without a known factor the existing ScaleFactor stays in force.
    if (!scaleFactorForSamplingMode(TrackId, configIndex, &factor))
        return;
    ScaleFactor = factor;
    // Vector decoding uses each component's own factor and not the track's, so the new one must be
    // copied to all of them.
    if (Type == Vector) {
        for (VectorIndex* component : qAsConst(VectorIndices)) {
            if (component)
                component->ScaleFactor = factor;
        }
    }
}

// The list form of the same conversion. Null and lists under four values are left alone. The work
// is done on a copy, because the shared routine needs a plain array.
void Track::postProcessVectorValue(QList<double>* value)
{
    if (!value || value->size() < 4)
        return;
    QVarLengthArray<double, 32> components;
    for (const double v : qAsConst(*value))
        components.append(v);
    int count = components.size();
    postProcessVectorComponents(components.data(), &count);
    // An unchanged count is written back in place. A smaller one means a longer quaternion sample
    // was cut, so the list is replaced by its first four values.
    if (count == value->size()) {
        for (int c = 0; c < count; ++c)
            (*value)[c] = components[c];
        return;
    }
    *value = QList<double>{components[0], components[1], components[2], components[3]};
}

void Track::postProcessVectorComponents(double* value, int* count)
{
    // Four values are read below, so a shorter sample must leave here. Tracks other than the four
    // quaternion ids keep both their values and their count.
    if (*count < 4)
        return;
    switch (TrackId) {
    case MPU9250_FUS_Q_DMP:
    case MPU9250_FUS_Q_FUS:
    case MPU9250_FUS_MAD:
    case MPU9250_FUS_MAH:
        break;
    default:
        return;
    }
    // The device's (z, y, x, w) as the unit quaternion (w, x, -y, -z); a
    // longer sample keeps only these four.
    QQuaternion q(static_cast<float>(value[3]), static_cast<float>(value[2]), static_cast<float>(value[1]),
                  static_cast<float>(value[0]));
    // Worked through: the input {0, 3, 0, 4} has length 5, and the result is w 0.8, x 0, -y -0.6
    // and -z 0. Since the order changes as well, a second pass over the same sample would scramble
    // it; it must run once per sample.
    q.normalize();
    value[0] = double(q.scalar());
    value[1] = double(q.x());
    value[2] = double(-q.y());
    value[3] = double(-q.z());
    *count = 4;
}

QString Track::getStringRepresentation(double value)
{
    // Only these two tracks carry class numbers; any other gives an empty string.
    if (TrackId != DSP_MERLA_CLASS_2s && TrackId != DSP_MERLA_CLASS_60s)
        return QString();
    // Truncated towards zero; values beyond an int name no class.
    if (!(value > double(std::numeric_limits<int>::min()) - 1.0
          && value < double(std::numeric_limits<int>::max()) + 1.0))
        return QString();
    // The range test above keeps this cast defined, and its negated form also turns away NaN,
    // which fails both comparisons. A value of 2.9 asks for class 2, and -0.5 for class 0.
    const QString name = QueltoHelper::getInstance()->getActivityClassName(int(value));
    if (name.isEmpty())
        return QString();
    return QLatin1Char(' ') + name + QLatin1Char(' ');
}
