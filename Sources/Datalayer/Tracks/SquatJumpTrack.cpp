#include "Datalayer/Tracks/SquatJumpTrack.h"

#include "Log/LoggingCategories.h"
#include "SignalTeardown.h"

SquatJumpTrack::SquatJumpTrack(QObject* parent)
    : Track(parent)
{
}

SquatJumpTrack::SquatJumpTrack(TrackSettings* settings)
    : Track(settings)
{
}

SquatJumpTrack::~SquatJumpTrack()
{
    dropOwnSignalConnections(this);
}

double SquatJumpTrack::postProcessScalarValue(quint32 sampleNumber, double value)
{
    Q_UNUSED(sampleNumber)
    const double seconds = value / 1000;
    const double height = seconds * seconds * 9.81 * 0.125 * 100;
    qCDebug(quData).noquote().nospace() << " Jump height: " << height;
    return height;
}
