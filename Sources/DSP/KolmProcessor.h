#pragma once

#include "DSP/Processor.h"

class Kit;

// The running processor: for every KOLM kit of a measurement that still
// needs it, the feet's ground-contact times gathered into the kit's own
// track list and trimmed to the run, the feet's orientation, stride rate
// and flight time of alternating contacts, and averages over the run and
// over each split the user marked.
class KolmProcessor : public Processor
{
    Q_OBJECT

public:
    KolmProcessor();
    ~KolmProcessor() override;

public slots:
    void startProcessing() override;

public:
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

    // Trims a track of the list of `device` (here a kit id) to the run's
    // start and stop time, both measurement attributes.
    void trimTrack(quint64 device, Track::TrackIDs trackID);
    void calcStrideRateFlightRatio(Kit* kit);
    void calcSplitBasedAverages(Kit* kit);
};
