// Football kernels over a whole match, as the kernel bridge and the football
// processor call them: 44 tags at 20 Hz for 90 minutes (108,000 positions
// each) through calculateSpeed and DetectSprints in chunks of up to 100,000
// positions, and 44 shin-sensor magnitude series of the same length through
// ballDetectOnlyMag. Goal: a whole match (speed, sprints and ball index) in
// well under ten seconds on one core. Figures: s_per_match, ns_per_sample.
#include "BenchEnvironment.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
constexpr int kTags = 44;
constexpr int kSamplesPerTag = 90 * 60 * 20;
constexpr int kChunk = 100000;
constexpr double kRate = 20.0;

struct Match
{
    std::vector<std::vector<double>> x, y, mag;
};

// Players wander over a 105 x 68 m pitch at jogging pace with a sprint now
// and then; UWB positions carry about 10 cm of noise. Magnitudes are an
// Earth field with sensor noise and short kicks.
const Match& match()
{
    static const Match m = [] {
        Match built;
        std::mt19937 random(20260101);
        std::normal_distribution<double> noise(0.0, 0.1);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (int tag = 0; tag < kTags; ++tag) {
            std::vector<double> x(kSamplesPerTag), y(kSamplesPerTag), mag(kSamplesPerTag);
            double px = 52.5, py = 34.0, heading = uniform(random) * 6.283185307179586, speed = 2.0;
            for (int i = 0; i < kSamplesPerTag; ++i) {
                if (i % 100 == 0)
                    speed = uniform(random) < 0.1 ? 7.0 : 0.5 + 3.0 * uniform(random);
                heading += 0.05 * (uniform(random) - 0.5);
                px = std::clamp(px + std::cos(heading) * speed / kRate, 0.0, 105.0);
                py = std::clamp(py + std::sin(heading) * speed / kRate, 0.0, 68.0);
                if (px == 0.0 || px == 105.0 || py == 0.0 || py == 68.0)
                    heading += 3.141592653589793;
                x[i] = px + noise(random);
                y[i] = py + noise(random);
                mag[i] = 48.0 + noise(random) + (uniform(random) < 0.001 ? 30.0 : 0.0);
            }
            built.x.push_back(std::move(x));
            built.y.push_back(std::move(y));
            built.mag.push_back(std::move(mag));
        }
        return built;
    }();
    return m;
}

// A rank-1 record filled from part of a series, as the bridge fills one.
emxArray_real_T* filled(const std::vector<double>& series, int from, int count)
{
    emxArray_real_T* a = emxCreateND_real_T(1, &count);
    std::memcpy(a->data, series.data() + from, sizeof(double) * size_t(count));
    return a;
}

void speedAndSprints(const Match& m, double& sink)
{
    Array_real_TcalculateSpeedcalcu* V = nullptr;
    Array_real_TcalculateSpeedcalcu* A = nullptr;
    Array_real_TDetectSprintsDetect* Sprints = nullptr;
    InitArray_real_TcalculateSpeed(&V, 1);
    InitArray_real_TcalculateSpeed(&A, 1);
    InitArray_real_TDetectSprints(&Sprints, 2);
    for (int tag = 0; tag < kTags; ++tag) {
        for (int from = 0; from < kSamplesPerTag; from += kChunk) {
            const int count = std::min(kChunk, kSamplesPerTag - from);
            emxArray_real_T* X = filled(m.x[tag], from, count);
            emxArray_real_T* Y = filled(m.y[tag], from, count);
            calculateSpeed(X, Y, kRate, V, A);
            DetectSprints(V, 15.0, 1.0, kRate, Sprints);
            sink += Sprints->size[0] + V->data[0];
            DestroyArray_real_TcalculateSpeed(X);
            DestroyArray_real_TcalculateSpeed(Y);
        }
    }
    DestroyArray_real_TcalculateSpeed(V);
    DestroyArray_real_TcalculateSpeed(A);
    DestroyArray_real_TDetectSprints(Sprints);
}

void ballIndex(const Match& m, double& sink)
{
    Array_real_TballDetectOnlyMagba* samplesOut = nullptr;
    Array_real_TballDetectOnlyMagba* ball = nullptr;
    InitArray_real_TballDetectOnlyMag(&samplesOut, 1);
    InitArray_real_TballDetectOnlyMag(&ball, 1);
    std::vector<double> sampleNumbers(kSamplesPerTag);
    for (int i = 0; i < kSamplesPerTag; ++i)
        sampleNumbers[i] = i;
    for (int tag = 0; tag < kTags; ++tag) {
        for (int from = 0; from < kSamplesPerTag; from += kChunk) {
            const int count = std::min(kChunk, kSamplesPerTag - from);
            emxArray_real_T* samples = filled(sampleNumbers, from, count);
            emxArray_real_T* mag = filled(m.mag[tag], from, count);
            ballDetectOnlyMag(samples, mag, 100.0, 3.0, samplesOut, ball);
            sink += ball->data[count - 1];
            DestroyArray_real_TballDetectOnlyMag(samples);
            DestroyArray_real_TballDetectOnlyMag(mag);
        }
    }
    DestroyArray_real_TballDetectOnlyMag(samplesOut);
    DestroyArray_real_TballDetectOnlyMag(ball);
}

// Plain figures, measured around the loop: seconds per match and
// nanoseconds per sample.
template <typename Work>
void runPerMatch(benchmark::State& state, double samplesPerMatch, Work work)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perMatch = seconds / double(state.iterations());
    state.counters["s_per_match"] = perMatch;
    state.counters["ns_per_sample"] = perMatch * 1e9 / samplesPerMatch;
}

void BM_SpeedAndSprintsPerMatch(benchmark::State& state)
{
    const Match& m = match();
    double sink = 0.0;
    runPerMatch(state, double(kTags) * kSamplesPerTag, [&] { speedAndSprints(m, sink); });
    benchmark::DoNotOptimize(sink);
}

void BM_BallIndexPerMatch(benchmark::State& state)
{
    const Match& m = match();
    double sink = 0.0;
    runPerMatch(state, double(kTags) * kSamplesPerTag, [&] { ballIndex(m, sink); });
    benchmark::DoNotOptimize(sink);
}

// Everything the football numbers need for one match; ns_per_sample counts
// the positions and the magnitudes.
void BM_WholeMatch(benchmark::State& state)
{
    const Match& m = match();
    double sink = 0.0;
    runPerMatch(state, 2.0 * kTags * kSamplesPerTag, [&] {
        speedAndSprints(m, sink);
        ballIndex(m, sink);
    });
    benchmark::DoNotOptimize(sink);
}
} // namespace

BENCHMARK(BM_SpeedAndSprintsPerMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BallIndexPerMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    calculateSpeed_initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
