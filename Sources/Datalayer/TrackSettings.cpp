#include "Datalayer/TrackSettings.h"

#include "Datalayer/VectorIndex.h"

#include <QObject>

#include <utility>

TrackSettings::TrackSettings(Track::TrackIDs id)
    : TrackId(id)
    , Type(Scalar)
    , precisionScalar(-1)
    , Signed(true)
    , ScaleFactor(1.0)
    , Unit(QStringLiteral("-"))
    , Label(QObject::tr("Unknown Track (ID=") + QString::number(quint32(id)) + QLatin1Char(')'))
    , VarName(QStringLiteral("UnkownTrack_") + QString::number(quint32(id)))
    , minY(-17.0)
    , maxY(17.0)
    , VectorLength(0)
    , doEmitUpdates(false)
    , maxNumberOfSamplesPerChunk(100000)
    , sampleLookupTolerance(0xFFFFFFFFu)
{
}

TrackSettings::TrackSettings(const TrackSettings& other)
    : TrackId(other.TrackId)
    , Type(other.Type)
    , precisionScalar(other.precisionScalar)
    , Signed(other.Signed)
    , ScaleFactor(other.ScaleFactor)
    , Unit(other.Unit)
    , Label(other.Label)
    , VarName(other.VarName)
    , minY(other.minY)
    , maxY(other.maxY)
    , VectorLength(other.VectorLength)
    , doEmitUpdates(other.doEmitUpdates)
    , maxNumberOfSamplesPerChunk(other.maxNumberOfSamplesPerChunk)
    , sampleLookupTolerance(other.sampleLookupTolerance)
{
    copyComponentsFrom(other);
}

TrackSettings::TrackSettings(TrackSettings&& other) noexcept
    : TrackId(other.TrackId)
    , Type(other.Type)
    , precisionScalar(other.precisionScalar)
    , Signed(other.Signed)
    , ScaleFactor(other.ScaleFactor)
    , Unit(std::move(other.Unit))
    , Label(std::move(other.Label))
    , VarName(std::move(other.VarName))
    , minY(other.minY)
    , maxY(other.maxY)
    , VectorIndices(std::exchange(other.VectorIndices, {}))
    , VectorLength(other.VectorLength)
    , doEmitUpdates(other.doEmitUpdates)
    , maxNumberOfSamplesPerChunk(other.maxNumberOfSamplesPerChunk)
    , sampleLookupTolerance(other.sampleLookupTolerance)
{
}

TrackSettings& TrackSettings::operator=(const TrackSettings& other)
{
    if (this != &other) {
        TrackSettings copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TrackSettings& TrackSettings::operator=(TrackSettings&& other) noexcept
{
    if (this != &other) {
        qDeleteAll(VectorIndices);
        TrackId = other.TrackId;
        Type = other.Type;
        precisionScalar = other.precisionScalar;
        Signed = other.Signed;
        ScaleFactor = other.ScaleFactor;
        Unit = std::move(other.Unit);
        Label = std::move(other.Label);
        VarName = std::move(other.VarName);
        minY = other.minY;
        maxY = other.maxY;
        VectorIndices = std::exchange(other.VectorIndices, {});
        VectorLength = other.VectorLength;
        doEmitUpdates = other.doEmitUpdates;
        maxNumberOfSamplesPerChunk = other.maxNumberOfSamplesPerChunk;
        sampleLookupTolerance = other.sampleLookupTolerance;
    }
    return *this;
}

TrackSettings::~TrackSettings()
{
    qDeleteAll(VectorIndices);
}

QVector<VectorIndex*> TrackSettings::takeVectorIndices()
{
    return std::exchange(VectorIndices, {});
}

void TrackSettings::copyComponentsFrom(const TrackSettings& other)
{
    VectorIndices.reserve(other.VectorIndices.size());
    for (const VectorIndex* component : other.VectorIndices)
        VectorIndices.append(component ? new VectorIndex(*component) : nullptr);
}
