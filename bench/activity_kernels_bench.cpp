// Activity kernels: MERLA counts and steps over a channel-week, ground
// contact over an hour of foot data.
//
// Figures printed as counters:
//   s_per_channel_week  seconds for one channel-week at 64 Hz (38,707,200
//                       samples) fed as the MERLA driver does: calls of
//                       100,640 samples (100,000 new plus 640 carried)
//   ns_per_sample       the same per new sample
//   ms_per_chunk        ground contact, one 100,000-sample chunk
//   s_per_hour          ground contact, one hour at 200 Hz (720,000 samples)
//                       in chunks of 100,000
// Goals: counts and steps together well under a minute per channel-week on
// both signals; ground contact well under ten seconds per hour.

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int64_t kWeekSamples = int64_t(7) * 24 * 3600 * 64; // 38,707,200
constexpr int32_t kNew = 100000;
constexpr int32_t kCarried = 640;
constexpr double kFs = 64.0;

// One day at 64 Hz: rest at night, walking bouts at 2 Hz (with noise) in the
// day, quiet sitting in between. The week repeats it.
const std::vector<double>& dayPattern()
{
    static const std::vector<double> day = [] {
        const int64_t n = int64_t(24) * 3600 * 64;
        std::vector<double> v(static_cast<size_t>(n));
        std::mt19937 rng(20240601);
        std::normal_distribution<double> restNoise(0.0, 0.01);
        std::normal_distribution<double> walkNoise(0.0, 0.15);
        std::uniform_int_distribution<int> boutMinutes(1, 20);
        std::uniform_int_distribution<int> pauseMinutes(2, 40);
        int64_t i = 0;
        const int64_t wake = int64_t(7) * 3600 * 64;
        const int64_t sleep = int64_t(22) * 3600 * 64;
        for (; i < wake; ++i)
            v[i] = 1.0 + restNoise(rng);
        while (i < sleep) {
            const int64_t walkEnd = std::min(sleep, i + int64_t(boutMinutes(rng)) * 60 * 64);
            for (; i < walkEnd; ++i)
                v[i] = 1.0 + 0.8 * std::sin(2.0 * M_PI * 2.0 * double(i) / kFs) + walkNoise(rng);
            const int64_t pauseEnd = std::min(sleep, i + int64_t(pauseMinutes(rng)) * 60 * 64);
            for (; i < pauseEnd; ++i)
                v[i] = 1.0 + 3.0 * restNoise(rng);
        }
        for (; i < n; ++i)
            v[i] = 1.0 + restNoise(rng);
        return v;
    }();
    return day;
}

// White noise, the steps kernel's worst case: thousands of candidate peaks per call.
const std::vector<double>& whiteNoise()
{
    static const std::vector<double> noise = [] {
        std::vector<double> v(size_t(1) << 22);
        std::mt19937 rng(7);
        std::normal_distribution<double> d(0.0, 1.0);
        for (double& x : v)
            x = d(rng);
        return v;
    }();
    return noise;
}

MerlaCountsPersistentDataMerlaC countsBlock;
MerlaCountsStackDataMerlaCounts countsSd{&countsBlock};
MerlaStepsPersistentDataMerlaSt stepsBlock;
MerlaStepsStackDataMerlaSteps stepsSd{&stepsBlock};

enum class Kernel { Counts, Steps };

// Feeds one channel-week through a kernel in the driver's call sizes; returns
// the seconds spent inside the kernel calls.
double channelWeek(Kernel kernel, const std::vector<double>& source)
{
    std::vector<double> acc(kNew + kCarried), sampleNr(kNew + kCarried);
    double seconds = 0.0;
    for (int64_t first = 0; first < kWeekSamples; first += kNew) {
        const int64_t from = std::max<int64_t>(0, first - kCarried);
        const int64_t to = std::min<int64_t>(kWeekSamples, first + kNew);
        const int32_t n = static_cast<int32_t>(to - from);
        for (int32_t i = 0; i < n; ++i) {
            acc[i] = source[static_cast<size_t>((from + i) % int64_t(source.size()))];
            sampleNr[i] = double(from + i);
        }
        emxArray_real_T* in = emxCreateWrapperND_real_T(acc.data(), 1, &n);
        emxArray_real_T* nr = emxCreateWrapperND_real_T(sampleNr.data(), 1, &n);
        emxArray_real_T* out = nullptr;
        emxArray_real_T* values = nullptr;
        emxInitArray_real_T(&out, 1);
        emxInitArray_real_T(&values, 1);
        const auto start = std::chrono::steady_clock::now();
        if (kernel == Kernel::Counts)
            MerlaCounts(&countsSd, nr, in, kFs, out, values);
        else
            MerlaSteps(&stepsSd, nr, in, kFs, out, values);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(values->data);
        emxDestroyArray_real_T(in);
        emxDestroyArray_real_T(nr);
        emxDestroyArray_real_T(out);
        emxDestroyArray_real_T(values);
    }
    return seconds;
}

void BM_MerlaWeek(benchmark::State& state, Kernel kernel, bool noise)
{
    MerlaCounts_initialize(&countsSd);
    MerlaSteps_initialize(&stepsSd);
    const std::vector<double>& source = noise ? whiteNoise() : dayPattern();
    double seconds = 0.0;
    for (auto _ : state) {
        seconds = channelWeek(kernel, source);
        state.SetIterationTime(seconds);
    }
    state.counters["s_per_channel_week"] = seconds;
    state.counters["ns_per_sample"] = seconds * 1e9 / double(kWeekSamples);
}

// Foot data at 200 Hz: a stride every 0.7 s with a toe-off jerk and an
// impact, the goniometer swinging through -60 degrees before each toe-off.
struct Foot
{
    std::vector<double> t, x, y, z, gonio;
};

const Foot& footHour()
{
    static const Foot foot = [] {
        const int n = 720000;
        Foot f;
        f.t.resize(n), f.x.resize(n), f.y.resize(n), f.z.resize(n), f.gonio.resize(n);
        std::mt19937 rng(3);
        std::normal_distribution<double> d(0.0, 0.05);
        for (int i = 0; i < n; ++i) {
            const int phase = i % 140;
            f.t[i] = i + 1;
            f.x[i] = 0.3 * std::sin(2.0 * M_PI * i / 140.0) + d(rng) + (phase == 20 ? 4.0 : 0.0);
            f.y[i] = d(rng);
            f.z[i] = 1.0 + d(rng) + (phase == 75 ? 6.0 : 0.0);
            f.gonio[i] = 40.0 * std::sin(2.0 * M_PI * (i + 50) / 140.0) + (phase < 25 ? -60.0 : 0.0);
        }
        return f;
    }();
    return foot;
}

double gctChunk(const Foot& f, int32_t from, int32_t n)
{
    auto wrap = [&](const std::vector<double>& v) {
        return emxCreateWrapperND_real_T(const_cast<double*>(v.data()) + from, 1, &n);
    };
    emxArray_real_T *t = wrap(f.t), *x = wrap(f.x), *y = wrap(f.y), *z = wrap(f.z), *g = wrap(f.gonio);
    emxArray_real_T *toeOff = nullptr, *impact = nullptr, *gct = nullptr;
    emxInitArray_real_T(&toeOff, 1);
    emxInitArray_real_T(&impact, 1);
    emxInitArray_real_T(&gct, 1);
    const auto start = std::chrono::steady_clock::now();
    gctCalc(t, x, y, z, g, toeOff, impact, gct);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(gct->data);
    for (emxArray_real_T* r : {t, x, y, z, g, toeOff, impact, gct})
        emxDestroyArray_real_T(r);
    return seconds;
}

void BM_GctChunk(benchmark::State& state)
{
    gctCalc_initialize();
    const Foot& f = footHour();
    double seconds = 0.0;
    for (auto _ : state) {
        seconds = gctChunk(f, 0, 100000);
        state.SetIterationTime(seconds);
    }
    state.counters["ms_per_chunk"] = seconds * 1e3;
}

void BM_GctHour(benchmark::State& state)
{
    gctCalc_initialize();
    const Foot& f = footHour();
    const int32_t n = static_cast<int32_t>(f.t.size());
    double seconds = 0.0;
    for (auto _ : state) {
        seconds = 0.0;
        for (int32_t from = 0; from < n; from += 100000)
            seconds += gctChunk(f, from, std::min<int32_t>(100000, n - from));
        state.SetIterationTime(seconds);
    }
    state.counters["s_per_hour"] = seconds;
}

} // namespace

BENCHMARK_CAPTURE(BM_MerlaWeek, counts_day_pattern, Kernel::Counts, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MerlaWeek, steps_day_pattern, Kernel::Steps, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MerlaWeek, counts_white_noise, Kernel::Counts, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_MerlaWeek, steps_white_noise, Kernel::Steps, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_GctChunk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GctHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
