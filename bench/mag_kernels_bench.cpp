// Magnetometer kernels, called the way the kernel bridge calls them.
//
//   magnetometerCalibration   one fit over a noisy rotated ellipsoid
//                             (23,001 samples: the most the processor passes;
//                             100,000 for headroom); time per call in ms.
//   dynamicMagCompensation,   a week of 64 Hz samples (38,707,200 per axis)
//   compensateMagnetoMeter    in 100,000-sample blocks; time per week in s
//                             and per sample (s_per_sample, printed in ns);
//                             freshInputs:1 fills new input records per block
//                             as the bridge does, freshInputs:0 reuses one set.
//
// Build without sanitizers for figures, e.g.
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELTO_BUILD_TESTS=OFF
//   cmake --build build/rel --target bench_mag_kernels && build/rel/bench/bench_mag_kernels
#include "BenchEnvironment.h"
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kWeekOfSamples = 7LL * 24 * 3600 * 64;
constexpr int32_T kBlock = 100000;

struct Axes
{
    std::vector<double> x, y, z;
};

// Raw magnetometer samples: a sensor turned slowly through all orientations,
// its readings on a rotated ellipsoid around a hard-iron offset, with noise.
// Every fifth of the block the offset jumps, as near a disturbing magnet.
Axes rawSamples(std::int64_t n, std::uint32_t seed, bool offsetJumps)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.8);
    const double axes[3] = {48.0, 52.0, 57.0};
    const double a = 0.6;
    const double b = -0.9;
    // clang-format off
    const double R[9] = {std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b),
                         -std::sin(a), std::cos(a) * std::cos(b), std::cos(a) * std::sin(b),
                         0.0, -std::sin(b), std::cos(b)};
    // clang-format on
    Axes s;
    s.x.resize(std::size_t(n));
    s.y.resize(std::size_t(n));
    s.z.resize(std::size_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n);
        const double theta = std::acos(1.0 - 2.0 * std::fmod(t * 7.0, 1.0));
        const double phi = 2.0 * M_PI * 53.0 * t;
        const double u[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        double offset[3] = {35.0, -12.0, 20.0};
        if (offsetJumps && (i / (n / 5 + 1)) % 2 == 1)
            offset[0] += 150.0;
        double p[3];
        for (int r = 0; r < 3; ++r) {
            p[r] = offset[r] + noise(gen);
            for (int k = 0; k < 3; ++k)
                p[r] += R[r + 3 * k] * axes[k] * u[k];
        }
        s.x[std::size_t(i)] = p[0];
        s.y[std::size_t(i)] = p[1];
        s.z[std::size_t(i)] = p[2];
    }
    return s;
}

emxArray_real_T* recordOf(const std::vector<double>& v, std::size_t first, int32_T n)
{
    emxArray_real_T* a = emxCreateND_real_T(1, &n);
    for (int32_T i = 0; i < n; ++i)
        a->data[i] = v[first + std::size_t(i)];
    return a;
}

void BM_magnetometerCalibration(benchmark::State& state)
{
    const int32_T n = static_cast<int32_T>(state.range(0));
    const Axes s = rawSamples(n, 1, false);
    double c[3], r[3], e[9], v[9];
    for (auto _ : state) {
        // The bridge fills fresh records for every call.
        emxArray_real_T* x = recordOf(s.x, 0, n);
        emxArray_real_T* y = recordOf(s.y, 0, n);
        emxArray_real_T* z = recordOf(s.z, 0, n);
        magnetometerCalibration_initialize();
        magnetometerCalibration(x, y, z, c, r, e, v);
        magnetometerCalibration_terminate();
        DestroyArray_real_TmagnetometerCalibration(x);
        DestroyArray_real_TmagnetometerCalibration(y);
        DestroyArray_real_TmagnetometerCalibration(z);
        benchmark::DoNotOptimize(r);
    }
    state.counters["radius_min"] = std::min(r[0], std::min(r[1], r[2]));
}
BENCHMARK(BM_magnetometerCalibration)->Arg(23001)->Arg(100000)->Unit(benchmark::kMillisecond);

// One block of samples stands for every block of the week: the kernels keep
// nothing between calls, so the work per block is what a week repeats.
const Axes& weekBlock()
{
    static const Axes block = rawSamples(kBlock, 2, true);
    return block;
}

void reportWeek(benchmark::State& state)
{
    state.counters["s_per_sample"] = benchmark::Counter(double(kWeekOfSamples) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs one week of blocks through a kernel. freshInputs: the input records
// are created and filled for every block, as the bridge does; otherwise one
// set is made up front and reused (the kernel's own time).
template <typename Call>
void runWeek(benchmark::State& state, bool freshInputs, Call call)
{
    const Axes& s = weekBlock();
    emxArray_real_T* fixed[3] = {recordOf(s.x, 0, kBlock), recordOf(s.y, 0, kBlock), recordOf(s.z, 0, kBlock)};
    for (auto _ : state) {
        for (std::int64_t done = 0; done < kWeekOfSamples; done += kBlock) {
            const int32_T n = static_cast<int32_T>(std::min<std::int64_t>(kBlock, kWeekOfSamples - done));
            if (freshInputs) {
                emxArray_real_T* x = recordOf(s.x, 0, n);
                emxArray_real_T* y = recordOf(s.y, 0, n);
                emxArray_real_T* z = recordOf(s.z, 0, n);
                call(x, y, z);
                emxDestroyArray_real_T(x);
                emxDestroyArray_real_T(y);
                emxDestroyArray_real_T(z);
            } else {
                for (emxArray_real_T* a : fixed)
                    a->size[0] = n;
                call(fixed[0], fixed[1], fixed[2]);
            }
        }
    }
    for (emxArray_real_T* a : fixed)
        emxDestroyArray_real_T(a);
    reportWeek(state);
}

void BM_dynamicMagCompensation_week(benchmark::State& state)
{
    emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
    for (emxArray_real_T*& o : out)
        InitArray_real_TdynamicMagCompensation(&o, 1);
    runWeek(state, state.range(0) != 0, [&](emxArray_real_T* x, emxArray_real_T* y, emxArray_real_T* z) {
        dynamicMagCompensation(x, y, z, out[0], out[1], out[2]);
        benchmark::DoNotOptimize(out[0]->data[0]);
    });
    for (emxArray_real_T* o : out)
        DestroyArray_real_TdynamicMagCompensation(o);
}
BENCHMARK(BM_dynamicMagCompensation_week)
    ->ArgName("freshInputs")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_compensateMagnetoMeter_week(benchmark::State& state)
{
    const double centre[3] = {35.0, -12.0, 20.0};
    const double radii[3] = {48.0, 52.0, 57.0};
    const double axes[9] = {0.825, 0.565, 0.0, -0.565, 0.825, 0.0, 0.0, 0.0, 1.0};
    compensateMagnetoMeter_initialize();
    emxArray_real_T* out[3] = {nullptr, nullptr, nullptr};
    for (emxArray_real_T*& o : out)
        InitArray_real_TcompensateMagnetoMeter(&o, 2);
    runWeek(state, state.range(0) != 0, [&](emxArray_real_T* x, emxArray_real_T* y, emxArray_real_T* z) {
        compensateMagnetoMeter(x, y, z, centre, radii, axes, out[0], out[1], out[2]);
        benchmark::DoNotOptimize(out[0]->data[0]);
    });
    for (emxArray_real_T* o : out)
        DestroyArray_real_TcompensateMagnetoMeter(o);
    compensateMagnetoMeter_terminate();
}
BENCHMARK(BM_compensateMagnetoMeter_week)
    ->ArgName("freshInputs")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
