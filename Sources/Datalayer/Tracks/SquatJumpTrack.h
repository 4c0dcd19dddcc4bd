#pragma once

#include "Datalayer/Track.h"

// The flight time of a squat jump, stored as the jump height in centimetres.
class SquatJumpTrack : public Track
{
    Q_OBJECT

public:
    explicit SquatJumpTrack(QObject* parent = nullptr);
    explicit SquatJumpTrack(TrackSettings* settings);
    ~SquatJumpTrack() override;

    // t (ms of flight) -> (t / 1000)^2 * 9.81 * 0.125 * 100 cm.
    double postProcessScalarValue(quint32 sampleNumber, double value) override;
};
