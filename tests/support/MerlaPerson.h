#pragma once

#include "support/ProcessingFixture.h"

#include <QDateTime>

class MerlaKit;

// A scripted hour of one monitored person, for the activity-monitoring
// processing: a measurement starting 10:00:00 with one kit (male, 75 kg,
// 180 cm, 30 years) whose hip and backpack sensors recorded
//   0-15 min rest, 15-25 min walking, 25-35 min marching (walking with a
//   loaded backpack), 35-45 min running, 45-60 min rest,
// as raw acceleration at 64 Hz (gravity on z plus a step oscillation on
// every axis: 2 steps/s walking, 3 running), the devices' own counts and
// steps of the same script, a 1-Hz heart-rate belt (60 / 100 / 150 bpm)
// with matching RR intervals, and 1-Hz pressure with a 10-m climb while
// marching.
namespace quelto::test {

class MerlaPerson
{
public:
    enum Segment { Rest, Walking, Marching, Running };

    static constexpr quint64 kMeasurement = 0x3e1a0;
    static constexpr quint64 kKit = 0x1a;
    static constexpr quint64 kHip = 0x4a1;
    static constexpr quint64 kBackpack = 0x4a2;
    static constexpr quint32 kRate = 64;
    static constexpr quint32 kSeconds = 3600;
    static constexpr quint32 kSamples = kSeconds * kRate;
    // Segment starts in seconds.
    static constexpr quint32 kWalkStart = 900;
    static constexpr quint32 kMarchStart = 1500;
    static constexpr quint32 kRunStart = 2100;
    static constexpr quint32 kRestAgain = 2700;

    // What of the script to record.
    struct Parts
    {
        bool hip = true;
        bool backpack = true;
        bool raw = true;
        bool targets = true;
        bool belt = true;
        bool pressure = true;
        quint32 seconds = kSeconds;
    };

    // Selects the activity-monitoring edition, builds the measurement and
    // copies the kit (state uploaded) into it.
    explicit MerlaPerson(const Parts& parts);
    MerlaPerson();
    ~MerlaPerson();
    MerlaPerson(const MerlaPerson&) = delete;
    MerlaPerson& operator=(const MerlaPerson&) = delete;

    ProcessingFixture& fixture() { return *f; }
    Measurement* measurement() const { return f->measurement(); }
    // The kit's copy in the measurement.
    MerlaKit* kit() const { return copy; }
    // A further kit of the same person's devices (id, state), copied into
    // the measurement.
    MerlaKit* addKit(quint64 id, int state);

    static Segment segmentAt(quint32 sampleNumber);
    // Whether a sample number lies within `margin` seconds of a segment change.
    static bool nearChange(quint32 sampleNumber, quint32 margin);
    // The belt's reading at second s.
    static double beltAt(quint32 second);

    // The script's raw acceleration of the hip and the backpack.
    static double hipAxis(quint32 n, int axis);
    static double backpackAxis(quint32 n, int axis);

    static const QDateTime kStart;

private:
    void record(const Parts& parts);
    std::unique_ptr<ProcessingFixture> f;
    MerlaKit* copy = nullptr;
    QList<Kit*> copies;
};

} // namespace quelto::test
