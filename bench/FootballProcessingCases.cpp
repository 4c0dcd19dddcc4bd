// The football processor on a whole match: 22 players with two shin sensors
// each, 90 minutes at 20 Hz (108,000 samples per sensor). Id 2561 over all
// 44 sensors (dynamic compensation, magnitudes, ball-contact index, then the
// merge) and the merge of every player's contacts alone (s).
//
// Part of the processing benchmark: each case runs in a process of its own,
// checks what it wrote and prints its time as a ratio to a raw baseline of
// the same run, the same kernels and lookups over plain arrays.
#include "BenchEnvironment.h"
#include "Controller/ProcessorController.h"
#include "DSP/FootballProcessor.h"
#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Helper.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// The fillers, both benchmarks and their baselines share these sizes, so changing one resizes the
// synthetic match and the expected counts together. With 22 players there are 44 sensors, numbered
// player * 2 + leg, where leg 0 is left and leg 1 is right.
constexpr int kPlayers = 22;
constexpr quint32 kMatchSamples = 90u * 60u * 20u; // 108,000
// A sensor's 108,000 samples split into a run of 100,000 and one of 8,000. The baseline calls its
// kernels once per chunk, so its contact counts can depend on this size and not just its speed.
constexpr quint32 kChunk = 100000;
constexpr int kFaldrin = 2;

// Lets unique_ptr tear a measurement down with its kits, also when a benchmark returns early after
// a failed check.
struct Disposer
{
    void operator()(Measurement* m) const
    {
        for (Kit* kit : m->getKitList())
            delete kit;
        // Emptying the list itself leaves no pointers to the kits just deleted while the
        // measurement unloads and is destroyed.
        m->getKitListPointer()->clear();
        m->unloadAllData();
        delete m;
    }
};
using OwnedMeasurement = std::unique_ptr<Measurement, Disposer>;

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// The factor 16 keeps players apart: player 0 gets 0xf00000 and 0xf00001, player 1 gets 0xf00010
// and 0xf00011. Kit ids start at 0xfa000 and stay far below, so a track lookup by id cannot
// confuse a kit with a sensor.
quint64 sensorSerial(int player, int leg)
{
    return 0xf00000u + quint64(player) * 16 + quint64(leg);
}
quint64 kitId(int player)
{
    return 0xfa000u + quint64(player);
}
// Start of a player's sequence numbers. The step of 1,000,000 exceeds the 108,000 samples of a
// match, so ranges never overlap: player 0 uses 1,000,000 to 1,107,999 and player 1 starts at
// 2,000,000. Both legs of a player share the base, which puts their contacts on one common scale.
quint32 sequenceBase(int player)
{
    return 1000000u * quint32(player + 1);
}

// A sensor turning once a minute with a slower nod, on a sphere of radius 50
// about a centre near the origin; every 10 s a touch of the ball raises the
// field strength by 30 for 5 samples.
double fieldAxis(quint32 n, int sensor, int axis)
{
    const double t = n / 20.0;
    const double a = 2.0 * M_PI * t / 60.0 + 0.3 * sensor;
    const double b = 0.9 * std::sin(2.0 * M_PI * t / 170.0 + 0.3 * sensor);
    // The factor 37 shifts the touches from sensor to sensor. Sensor 0 has radius 80 at samples 0
    // to 4 and 200 to 204, sensor 1 at 163 to 167, since 163 + 37 = 200.
    const double radius = (n + 37u * quint32(sensor)) % 200u < 5u ? 80.0 : 50.0;
    const double centre[3] = {3.0, -2.0, 1.5};
    const double unit[3] = {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b)};
    // The vector (unit) has length 1, so the distance from the centre is exactly the radius. The
    // constant offset is what the compensation has to deal with before the magnitude shows the
    // touches clearly.
    return centre[axis] + radius * unit[axis];
}

// Writes one value for every sample number from 0 to 107,999 without gaps, taking it from the
// callback. Data is stored and released chunk by chunk, so the match is not built up in a single
// run.
void fillScalar(Measurement* m, quint64 device, Track::TrackIDs id, const std::function<double(quint32)>& value)
{
    Track* track = m->AddTrackFromID(device, id, 0);
    Track::SampleRun run;
    track->prepareSampleRun(run);
    for (quint32 from = 0; from < kMatchSamples; from += kChunk) {
        for (quint32 n = from; n < qMin(kMatchSamples, from + kChunk); ++n) {
            run.numbers.append(n);
            run.values.append(value(n));
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }
}

// Gives each sample number n the sequence number base + n as the third vector element. The merge
// check later looks contacts up under these numbers. The first element is computed in double,
// because the product would overflow 32 bits from n = 2 on.
void fillToa(Measurement* m, quint64 device, quint32 base)
{
    Track* track = m->AddTrackFromID(device, Track::DW1000_TOA, 0);
    for (quint32 n = 0; n < kMatchSamples; ++n)
        track->AddVectorSample(n, QList<double>{n * 3194888178.0, 1.0, double(base + n)});
    track->saveAndReleaseData();
}

// A FALDRIN measurement with the 22 player kits (left and right shin).
OwnedMeasurement matchMeasurement()
{
    // The application is set on the shared Helper instance before the measurement is created, and
    // the measurement type then gets the same value.
    Helper::getInstance()->setSetting(QStringLiteral("selectedApp"), kFaldrin);
    OwnedMeasurement m(new Measurement(nullptr, quelto::bench::uniqueId()));
    m->setMeasurementType(kFaldrin);
    m->setSamplingRate(20);
    for (int player = 0; player < kPlayers; ++player) {
        DecaKit kit(kitId(player));
        for (int leg = 0; leg < 2; ++leg) {
            QueltoteDevice device(sensorSerial(player, leg), QString());
            kit.addTag(&device, leg == 0 ? QueltoteDevice::HUMAN_POS_LEFT_SHIN : QueltoteDevice::HUMAN_POS_RIGHT_SHIN);
            m->addDeviceToMeasurement(sensorSerial(player, leg));
        }
        m->copyKitToMeasurement(&kit);
    }
    return m;
}

// Counts samples strictly above the threshold. A missing track gives 0, which the caller rejects
// because it demands at least one contact per sensor.
quint64 countAbove(Measurement* m, quint64 device, double threshold)
{
    Track* t = m->getDeviceTrack(device, Track::FOOTBALL_BALL_CONTACT_INDEX);
    if (!t)
        return 0;
    const auto pairs = t->getScalarSamplePairs();
    return quint64(std::count_if(pairs.second.cbegin(), pairs.second.cend(), [&](double v) { return v > threshold; }));
}

// The id's kernels over plain arrays in the same chunks: the compensation,
// both magnitudes and the index; returns the contacts of one sensor.
quint64 rawContactIndex(int sensor, double* sink)
{
    quint64 contacts = 0;
    for (quint32 from = 0; from < kMatchSamples; from += kChunk) {
        const int n = int(qMin(kChunk, kMatchSamples - from));
        emxArray_real_T* in[3];
        emxArray_real_T* out[3];
        for (int axis = 0; axis < 3; ++axis) {
            in[axis] = emxCreateND_real_T(1, &n);
            for (int i = 0; i < n; ++i)
                in[axis]->data[i] = fieldAxis(from + quint32(i), sensor, axis);
            InitArray_real_TdynamicMagCompensation(&out[axis], 1);
        }
        dynamicMagCompensation(in[0], in[1], in[2], out[0], out[1], out[2]);
        // The length is read back from the compensation's output, and the later arrays are sized
        // from it rather than from the input chunk.
        const int m = out[0]->size[0];
        emxArray_real_T* numbers = emxCreateND_real_T(1, &m);
        emxArray_real_T* magnitude = emxCreateND_real_T(1, &m);
        for (int i = 0; i < m; ++i) {
            // Sample numbers run on across chunks: the first entry of the second chunk is 100,000,
            // not 0.
            numbers->data[i] = from + quint32(i);
            magnitude->data[i] = std::sqrt(out[0]->data[i] * out[0]->data[i] + out[1]->data[i] * out[1]->data[i]
                                           + out[2]->data[i] * out[2]->data[i]);
            *sink += std::sqrt(in[0]->data[i] * in[0]->data[i] + in[1]->data[i] * in[1]->data[i]
                               + in[2]->data[i] * in[2]->data[i]);
        }
        emxArray_real_T* samplesOut = nullptr;
        emxArray_real_T* possession = nullptr;
        InitArray_real_TballDetectOnlyMag(&samplesOut, 1);
        InitArray_real_TballDetectOnlyMag(&possession, 1);
        ballDetectOnlyMag(numbers, magnitude, 100.0, 3.0, samplesOut, possession);
        // The limit 20 with a strict comparison must match the one passed to countAbove, or the
        // two counts could not be compared.
        for (int i = 0; i < possession->size[0]; ++i)
            contacts += possession->data[i] > 20.0 ? 1 : 0;
        for (emxArray_real_T* a : {numbers, magnitude, samplesOut, possession})
            DestroyArray_real_TballDetectOnlyMag(a);
        for (int axis = 0; axis < 3; ++axis) {
            emxDestroyArray_real_T(in[axis]);
            DestroyArray_real_TdynamicMagCompensation(out[axis]);
        }
    }
    return contacts;
}

// Builds the match untimed, times the processor run, then times the baseline and compares contact
// counts sensor by sensor. Counters are set only after the checks pass, so a wrong result reports
// an error instead of a ratio.
void BM_FootballContactIndexMatch(benchmark::State& state)
{
    for (auto _ : state) {
        OwnedMeasurement m = matchMeasurement();
        for (int player = 0; player < kPlayers; ++player) {
            for (int leg = 0; leg < 2; ++leg) {
                const int sensor = player * 2 + leg;
                const quint64 serial = sensorSerial(player, leg);
                // The order X, Y, Z must follow the axis index of fieldAxis.
                const Track::TrackIDs axes[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                                 Track::MPU9250_MAG_Z_RAW};
                for (int axis = 0; axis < 3; ++axis)
                    fillScalar(m.get(), serial, axes[axis],
                               [sensor, axis](quint32 n) { return fieldAxis(n, sensor, axis); });
                fillToa(m.get(), serial, sequenceBase(player));
            }
        }
        FootballProcessor p;
        p.reset();
        p.setInputMeasurement(m.get());
        p.setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KFootball));
        QElapsedTimer timer;
        timer.start();
        p.startProcessing();
        const double t = seconds(timer);
        state.SetIterationTime(t);

        double sink = 0;
        // Filled in sensor order, so the entry for a player and leg sits at player * 2 + leg; the
        // right leg of player 3 is entry 7.
        std::vector<quint64> expected;
        timer.restart();
        for (int sensor = 0; sensor < 2 * kPlayers; ++sensor)
            expected.push_back(rawContactIndex(sensor, &sink));
        const double raw = seconds(timer);

        bool good = true;
        quint64 contacts = 0;
        quint64 merged = 0;
        for (int player = 0; good && player < kPlayers; ++player) {
            for (int leg = 0; good && leg < 2; ++leg) {
                const quint64 serial = sensorSerial(player, leg);
                Track* index = m->getDeviceTrack(serial, Track::FOOTBALL_BALL_CONTACT_INDEX);
                const quint64 above = countAbove(m.get(), serial, 20.0);
                // The null test comes first and guards the sample count. Requiring more than zero
                // contacts keeps two empty results from passing as equal.
                good = index && index->getNumberOfSamples() == kMatchSamples
                       && above == expected.at(size_t(player * 2 + leg)) && above > 0;
                contacts += above;
            }
            Track* kitTrack = m->getDeviceTrack(kitId(player), Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
            merged += kitTrack ? kitTrack->getNumberOfSamples() : 0;
        }
        // Both legs share sequence numbers, so simultaneous contacts can fall together in the
        // merge. The merged total may therefore be smaller than the sum over the sensors, but not
        // larger.
        good = good && merged > 0 && merged <= contacts;
        if (!good) {
            state.SkipWithError("ball-contact indexes or merged contacts missing or wrong");
            return;
        }
        state.counters["sensors"] = 2 * kPlayers;
        state.counters["samples_per_sensor"] = kMatchSamples;
        state.counters["contacts"] = double(contacts);
        state.counters["merged_contacts"] = double(merged);
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
        state.counters["sink"] = sink > 0 ? 1 : 0;
    }
}
// Only the time handed to SetIterationTime counts, which leaves out setup, baseline and checks. A
// single iteration keeps the expensive match from being rebuilt.
BENCHMARK(BM_FootballContactIndexMatch)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// Contacts every 100 samples on the left and, 50 later, on the right leg.
double matchIndex(quint32 n, int leg)
{
    return n % 100u == (leg == 0 ? 3u : 53u) ? 35.0 : 4.0;
}

// Writes the contact index directly and calls only the merge, so neither compensation nor
// detection enters the time. As the index is known in advance, the number of merged contacts can
// be checked exactly.
void BM_FootballMergeMatch(benchmark::State& state)
{
    for (auto _ : state) {
        OwnedMeasurement m = matchMeasurement();
        for (int player = 0; player < kPlayers; ++player) {
            for (int leg = 0; leg < 2; ++leg) {
                const quint64 serial = sensorSerial(player, leg);
                fillScalar(m.get(), serial, Track::FOOTBALL_BALL_CONTACT_INDEX,
                           [leg](quint32 n) { return matchIndex(n, leg); });
                fillToa(m.get(), serial, sequenceBase(player));
            }
        }
        FootballProcessor p;
        p.reset();
        p.setInputMeasurement(m.get());
        // The fillers released their data after saving, so it is loaded again here, before the
        // timer starts.
        m->loadMeasurementDataFromDisk();
        QElapsedTimer timer;
        timer.start();
        const bool ok = p.unifyBallContacts();
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same lookups over plain arrays, the nearest earlier
        // TOA sample found by binary search.
        std::vector<quint32> toaNumbers(kMatchSamples);
        std::vector<double> toaSequences(kMatchSamples);
        std::vector<double> index(kMatchSamples);
        quint64 expected = 0;
        timer.restart();
        for (int player = 0; player < kPlayers; ++player) {
            // Keyed by sequence number, so a player's contacts at the same number count once. A
            // new map per player keeps the totals separate.
            std::map<quint32, double> kit;
            for (int leg = 0; leg < 2; ++leg) {
                for (quint32 n = 0; n < kMatchSamples; ++n) {
                    toaNumbers[n] = n;
                    toaSequences[n] = double(sequenceBase(player) + n);
                    index[n] = matchIndex(n, leg);
                }
                for (quint32 n = 0; n < kMatchSamples; ++n) {
                    // Written as a negated comparison, so a NaN would be skipped as well.
                    if (!(index[n] > 20.0))
                        continue;
                    // Finds the first TOA sample after n; the one before it is the nearest at or
                    // before n. For n = 3 this is position 4, so entry 3 is used and player 0 gets
                    // sequence number 1,000,003. At the beginning there is no earlier sample and
                    // the contact is dropped.
                    const auto at = std::upper_bound(toaNumbers.cbegin(), toaNumbers.cend(), n);
                    if (at == toaNumbers.cbegin())
                        continue;
                    // The code is 1 for left and 2 for right. The right leg comes second and would
                    // overwrite a left contact under the same number, but samples 3 and 53 of each
                    // hundred never meet.
                    kit[quint32(toaSequences[size_t(at - toaNumbers.cbegin() - 1)])] = leg + 1;
                }
            }
            expected += kit.size();
        }
        const double raw = seconds(timer);

        quint64 merged = 0;
        bool good = ok;
        for (int player = 0; good && player < kPlayers; ++player) {
            Track* kitTrack = m->getDeviceTrack(kitId(player), Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
            good = kitTrack != nullptr;
            if (!good)
                break;
            merged += kitTrack->getNumberOfSamples();
            bool exact = false;
            // The first left contact of the player: sample 3.
            const double code =
                kitTrack->getScalarSample(sequenceBase(player) + 3, &exact, nullptr, 0, Track::Left, nullptr);
            // Code 1 is the left leg, as in the baseline. For player 0 the lookup is at 1,000,003.
            good = exact && code == 1.0;
        }
        // The closed formula also checks the baseline: 1,080 contacts per leg, times 2 legs and 22
        // players, gives 47,520.
        good = good && merged == expected && expected == quint64(kPlayers) * 2 * (kMatchSamples / 100);
        if (!good) {
            state.SkipWithError("merged contacts missing or wrong");
            return;
        }
        state.counters["players"] = kPlayers;
        state.counters["merged_contacts"] = double(merged);
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_FootballMergeMatch)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
