// The read side of a track and the decoding of device data into its samples.
#include "Communication/Messages/Message.h"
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
    if (trackChunks.isEmpty())
        return nullptr;
    auto it = trackChunks.lowerBound(sampleNumber);
    if (it == trackChunks.constEnd()) {
        TrackChunk* last = trackChunks.last();
        return sampleNumber > last->getMaxSample() ? nullptr : last;
    }
    if (it.key() == sampleNumber)
        return it.value();
    if (it == trackChunks.constBegin())
        return nullptr;
    --it;
    return it.value();
}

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

template <typename T>
void Track::readRange(SampleSeries<T>* TrackChunk::*container, quint32 minSample, quint32 maxSample,
                      QList<quint32>& keys, QList<T>& values)
{
    // The chunks are taken before any is loaded: loading a chunk whose header
    // disagrees with its samples moves it to a new key of the map, which
    // would free the node a walk of the map stands on.
    QVarLengthArray<TrackChunk*, 16> chunks;
    // The result is allocated once: at most a chunk's capacity per chunk.
    int capacity = 0;
    for (auto it = firstChunkForRange(minSample); it != trackChunks.constEnd() && it.key() <= maxSample; ++it) {
        chunks.append(it.value());
        capacity += int(qMin(it.value()->getNumberOfSamples(), maxNumberOfSamplesPerChunk));
    }
    keys.reserve(capacity);
    values.reserve(capacity);
    for (TrackChunk* chunk : chunks) {
        chunk->lockExternal();
        chunk->appendPairsTo(container, minSample, maxSample, keys, values);
        chunk->unlockExternal();
    }
}

// ---- single samples ------------------------------------------------------------

double Track::getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inExactSampleFound,
                              quint32 maxSampleDistance, Track::SearchDirection direction,
                              quint32* foundSampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (exactSampleFound)
        *exactSampleFound = false;
    if (inExactSampleFound)
        *inExactSampleFound = false;
    TrackChunk* chunk = chunkForSample(sampleNumber);
    if (!chunk)
        return 0;
    chunk->lockExternal();
    const double value = chunk->getScalarSample(sampleNumber, exactSampleFound, inExactSampleFound,
                                                maxSampleDistance, direction, foundSampleNumber);
    chunk->unlockExternal();
    return value;
}

QList<double> Track::getVectorSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                     quint32 maxSampleDistance, QList<double> defaultValue)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkForSample(sampleNumber);
    if (!chunk)
        return defaultValue;
    return chunk->getVectorSample(sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance,
                                  defaultValue);
}

QVariantMap Track::getVariantMapSample(uint sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                       uint maxSampleDistance, QVariantMap result)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkForSample(sampleNumber);
    if (!chunk)
        return result;
    return chunk->getVariantMapSample(sampleNumber, exactsampleFound, inexactsampleFound, maxSampleDistance,
                                      result);
}

// ---- ranges ----------------------------------------------------------------------

QPair<QList<quint32>, QList<double>> Track::getScalarSamplePairs(quint32 minSample, quint32 maxSample)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    QPair<QList<quint32>, QList<double>> result;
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
    if (trackChunks.isEmpty()) {
        qCDebug(quChunk).noquote().nospace() << " getVectorSamplePairs: track " << generateFileName()
                                             << " has no chunks";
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
    if (trackChunks.isEmpty()) {
        qCDebug(quChunk).noquote().nospace() << " getVariantMapSamplePairs: track " << generateFileName()
                                             << " has no chunks";
        return result;
    }
    readRange(&TrackChunk::variantMapSamples, minSample, maxSample, result.first, result.second);
    return result;
}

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
    if (to < from) {
        qCDebug(quData).noquote().nospace() << " Range for getMinSampleValue invalid";
        return 0;
    }
    ChunkListLocker locker(this, Q_FUNC_INFO);
    // Pins of its own, undone exactly: never those of another reader.
    const QVector<TrackChunk*> pinned = pinRange(from, to);
    const QList<double> values = getScalarSamplePairs(from, to).second;
    for (TrackChunk* chunk : pinned)
        chunk->unlockExternal();
    if (values.isEmpty())
        return 0;
    double result = std::numeric_limits<double>::max();
    for (const double v : values)
        result = qMin(result, v);
    return result;
}

double Track::getMaxSampleValue(uint from, uint to)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const QList<double> values = getScalarSamplePairs(from, to).second;
    // The true maximum, also of negative values; a range without samples gives 0.
    if (values.isEmpty())
        return 0;
    double result = std::numeric_limits<double>::lowest();
    for (const double v : values)
        result = qMax(result, v);
    return result;
}

// ---- counts ------------------------------------------------------------------------

quint64 Track::getNumberOfSamples()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    quint64 count = 0;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        count += chunk->getNumberOfSamples();
    return count;
}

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
    return trackChunks.isEmpty() ? 0 : trackChunks.first()->getMinSample();
}

quint32 Track::getMaxSampleNumber()
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    return trackChunks.isEmpty() ? 0 : trackChunks.last()->getMaxSample();
}

// ---- removing ------------------------------------------------------------------------

TrackChunk* Track::removeSample(uint sampleNumber)
{
    ChunkListLocker locker(this, Q_FUNC_INFO);
    if (trackChunks.isEmpty())
        return nullptr;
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
    chunk->removeSample(sampleNumber);
    return chunk;
}

QSet<TrackChunk*> Track::removeSamples(quint32 fromSample, quint32 toSample)
{
    QSet<TrackChunk*> touched;
    if (toSample < fromSample)
        return touched;
    ChunkListLocker locker(this, Q_FUNC_INFO);
    const QList<quint32> numbers = getSampleNumbers(fromSample, toSample);
    for (const quint32 n : numbers) {
        if (TrackChunk* chunk = removeSample(n))
            touched.insert(chunk);
    }
    return touched;
}

// ---- device values ---------------------------------------------------------------------

namespace {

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

void Track::parseAndStoreSample(uint sampleCounter, QByteArray data, quint64& offset)
{
    switch (Type) {
    case Scalar: {
        bool ok = false;
        const double value = Message::parseScalarValue(ByteWidth, Signed, ScaleFactor, data, offset, &ok);
        if (!ok) {
            if (!isDecodableWidth(ByteWidth))
                qCWarning(quData).noquote().nospace() << " Track " << QString::number(TrackId, 16)
                                                      << " has byte width " << ByteWidth
                                                      << " that cannot be decoded, sample skipped.";
            return;
        }
        addScalarSample(sampleCounter, postProcessScalarValue(sampleCounter, value));
        return;
    }
    case Vector: {
        ChunkListLocker locker(this, Q_FUNC_INFO);
        QList<double> values;
        values.reserve(VectorIndices.size());
        bool allDecoded = true;
        bool unknownWidth = false;
        for (const VectorIndex* component : qAsConst(VectorIndices)) {
            bool ok = false;
            const double value = component ? Message::parseScalarValue(component->ByteWidth, component->Signed,
                                                                       component->ScaleFactor, data, offset, &ok)
                                           : 0.0;
            if (!ok) {
                allDecoded = false;
                if (!component || !isDecodableWidth(component->ByteWidth))
                    unknownWidth = true;
            }
            values.append(value);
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
        postProcessVectorValue(&values);
        // The chunk-list lock is held already.
        storeVectorInCurrentChunk(sampleCounter, values);
        return;
    }
    case DecaBlob: {
        constexpr int kBlobBytes = 63;
        const QByteArray blob = offset < quint64(data.size()) ? data.mid(int(offset), kBlobBytes) : QByteArray();
        emit foundBlob(blob);
        offset += kBlobBytes;
        return;
    }
    case VariantMap:
    default:
        return;
    }
}

void Track::setConfigIndex(quint8 index)
{
    configIndex = index;
    setTrackScaleFactor();
}

void Track::setTrackScaleFactor()
{
    double factor = 0;
    const quint32 id = TrackId;
    const bool accelerometer = (id >= MPU9250_ACC_X_RAW && id <= MPU9250_ACC_XYZ_RAW)
                               || (id >= MPU9250_ACC_X_MPL && id <= MPU9250_ACC_XYZ_MPL);
    const bool gyroscope = (id >= MPU9250_GYR_X_RAW && id <= MPU9250_GYR_XYZ_RAW)
                           || (id >= MPU9250_GYR_X_MPL && id <= MPU9250_GYR_XYZ_MPL);
    if (accelerometer) {
        switch (configIndex) {
        case MODE_LOSPEED_LORANGE:
        case MODE_HISPEED_LORANGE:
        case MODE_MPUFUSION_6AXIS:
        case MODE_MPLFUSION_9AXIS:
            factor = 1.0 / 16384.0;
            break;
        case MODE_LOSPEED_HIRANGE:
        case MODE_HISPEED_HIRANGE:
        case MODE_CUSTOMSPEED_HIRANGE:
            factor = 1.0 / 2048.0;
            break;
        default:
            factor = 1.0;
            break;
        }
    } else if (gyroscope) {
        if (configIndex <= MODE_HISPEED_LORANGE)
            factor = 1.0 / 32.8;
        else if (configIndex <= MODE_CUSTOMSPEED_HIRANGE)
            factor = 1.0 / 16.4;
        else
            factor = 1.0;
    } else if (id == MPU9250_FUS_MAD || id == MPU9250_FUS_MAH) {
        factor = 1.0 / 65536.0;
    } else {
        return;
    }
    ScaleFactor = factor;
    if (Type == Vector) {
        for (VectorIndex* component : qAsConst(VectorIndices)) {
            if (component)
                component->ScaleFactor = factor;
        }
    }
}

void Track::postProcessVectorValue(QList<double>* value)
{
    if (!value || value->size() < 4)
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
    QQuaternion q(float(value->at(3)), float(value->at(2)), float(value->at(1)), float(value->at(0)));
    q.normalize();
    if (value->size() == 4) {
        // The usual width: overwritten in place, no second list per sample.
        QList<double>& out = *value;
        out[0] = double(q.scalar());
        out[1] = double(q.x());
        out[2] = double(-q.y());
        out[3] = double(-q.z());
        return;
    }
    *value = QList<double>{double(q.scalar()), double(q.x()), double(-q.y()), double(-q.z())};
}

QString Track::getStringRepresentation(double value)
{
    if (TrackId != DSP_MERLA_CLASS_2s && TrackId != DSP_MERLA_CLASS_60s)
        return QString();
    // Truncated towards zero; values beyond an int name no class.
    if (!(value > double(std::numeric_limits<int>::min()) - 1.0 && value < double(std::numeric_limits<int>::max()) + 1.0))
        return QString();
    const QString name = QueltoHelper::getInstance()->getActivityClassName(int(value));
    if (name.isEmpty())
        return QString();
    return QLatin1Char(' ') + name + QLatin1Char(' ');
}
