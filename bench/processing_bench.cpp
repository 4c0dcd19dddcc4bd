// The processor base's track operations on the lengths the processors meet:
// the vector magnitude of a 64 Hz day (5.53 M samples per axis, s and
// lookups per s), the down-sampling of a week of 2-s epochs (302,400) onto
// its 10,080 minutes into a scalar and into a vector destination (s), the
// track median with w 640 over a day of 1 Hz samples on the 64 Hz numbering
// (86,400, s), the running average over a 64 Hz day (s), the dynamic
// magnetometer compensation of a 64 Hz day (s), the earth-referenced
// acceleration of a 64 Hz day (id 2308, s), the ground contacts of an hour
// at 200 Hz (id 2320, s) and the running-speed
// estimate over a 64 Hz day of fusion quaternions (56 chunks) and over its
// first 6 hours (s; the two show whether it grows linearly with the chunks),
// the orientation walk of one device over a 64 Hz day with magnetometer,
// Madgwick and Mahony (s, steps per s, peak RSS), a KOLM kit of two feet
// with an hour at 200 Hz each and 20,000 contacts per foot (s),
// for one activity-monitoring kit of 1 and of 7 days at 64 Hz (hip and
// backpack acceleration, 1-Hz belt, RR intervals and pressure), written to
// disk and opened again with no chunk in memory, the whole kit run on the
// kernels path: s per day of data, each step group's s and peak RSS (taken
// from the run's step lines), the counts and steps and the heart-rate steps
// in s per day and the peak RSS of the run; four such kits of a day in one
// measurement, run together and one after another (wall time, ratio); and
// the resting-heart-rate search over a week alone (s).
//
// Each case runs in a process of its own, checks the values it wrote and
// prints its time as a ratio to a raw baseline of the same run: the same
// arithmetic over plain arrays (the kit runs: the kernels alone; four kits:
// the same kits one after another).
#include "BenchEnvironment.h"
#include "Controller/ProcessorController.h"
#include "DSP/KolmProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/KolmKit.h"
#include "DSP/KernelProcessor.h"
#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "DSP/MerlaProcessor.h"
#include "Datalayer/MerlaKit.h"
#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "DSP/Processor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "StartUp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMap>
#include <QMutex>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQuaternion>
#include <QVector3D>
#include <QThread>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr quint64 kDevice = 0xbe7c5;
constexpr quint32 kDay64Hz = 86400u * 64u; // 5,529,600
constexpr quint32 kEpoch = 128;            // 2 s at 64 Hz
constexpr quint32 kWeekEpochs = 302400;
constexpr quint32 kMinute = 3840;
constexpr quint32 kWeekMinutes = 10080;

struct Disposer
{
    void operator()(Measurement* m) const
    {
        m->unloadAllData();
        delete m;
    }
};

struct Setup
{
    std::unique_ptr<Measurement, Disposer> measurement;
    std::unique_ptr<Processor> processor;
};

Setup newSetup()
{
    Setup s{std::unique_ptr<Measurement, Disposer>(new Measurement(nullptr, quelto::bench::uniqueId())),
            std::make_unique<Processor>()};
    s.measurement->addDeviceToMeasurement(kDevice);
    s.processor->reset();
    s.processor->setInputMeasurement(s.measurement.get());
    return s;
}

Track* fill(Measurement* m, Track::TrackIDs id, quint32 count, quint32 step,
            const std::function<double(quint32)>& value)
{
    Track* track = m->AddTrackFromID(kDevice, id, 0);
    Track::SampleRun run;
    track->prepareSampleRun(run);
    constexpr quint32 kBatch = 100000;
    for (quint32 from = 0; from < count; from += kBatch) {
        for (quint32 i = from; i < qMin(count, from + kBatch); ++i) {
            run.numbers.append(i * step);
            run.values.append(value(i * step));
        }
        track->storeSampleRun(run);
    }
    track->saveAndReleaseData();
    return track;
}

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

double axisX(quint32 n)
{
    return double(n % 17) - 8;
}
double axisY(quint32 n)
{
    return double(n % 13) * 0.5;
}
double axisZ(quint32 n)
{
    return 9.81 + (n % 7) * 0.01;
}

// ---- vector magnitude of a 64 Hz day --------------------------------------------

void BM_VectorMagnitudeDay(benchmark::State& state)
{
    for (auto _ : state) {
        Setup s = newSetup();
        fill(s.measurement.get(), Track::MPU9250_ACC_X_RAW, kDay64Hz, 1, axisX);
        fill(s.measurement.get(), Track::MPU9250_ACC_Y_RAW, kDay64Hz, 1, axisY);
        fill(s.measurement.get(), Track::MPU9250_ACC_Z_RAW, kDay64Hz, 1, axisZ);
        QElapsedTimer timer;
        timer.start();
        const bool ok = s.processor->calcVecMagAcc(kDevice, nullptr);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::DSP_VEC_MAG_ACC);
        bool good = ok && out && out->getNumberOfSamples() == kDay64Hz;
        for (quint32 n = 0; good && n < kDay64Hz; n += 9973) {
            const double expected = std::sqrt(axisX(n) * axisX(n) + axisY(n) * axisY(n) + axisZ(n) * axisZ(n));
            good = out->getScalarSample(n, nullptr, nullptr, 0, Track::Left, nullptr) == expected;
        }
        if (!good) {
            state.SkipWithError("magnitudes missing or wrong");
            return;
        }

        // Baseline: the magnitudes of the same samples from plain arrays.
        std::vector<double> x(kDay64Hz), y(kDay64Hz), z(kDay64Hz), m(kDay64Hz);
        for (quint32 n = 0; n < kDay64Hz; ++n) {
            x[n] = axisX(n);
            y[n] = axisY(n);
            z[n] = axisZ(n);
        }
        timer.restart();
        for (quint32 n = 0; n < kDay64Hz; ++n)
            m[n] = std::sqrt(x[n] * x[n] + y[n] * y[n] + z[n] * z[n]);
        const double raw = seconds(timer);
        benchmark::DoNotOptimize(m.data());
        state.counters["samples_per_axis"] = kDay64Hz;
        state.counters["seconds"] = t;
        // Two exact lookups (y and z) per sample of x, which is read by range.
        state.counters["lookups_per_s"] = 2.0 * kDay64Hz / t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_VectorMagnitudeDay)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- down-sampling a week of epochs onto its minutes ----------------------------------

double epochValue(quint32 n)
{
    return double((n / kEpoch) % 50);
}

void downSampleWeek(benchmark::State& state, Track::TrackIDs destId, unsigned char destColumn)
{
    for (auto _ : state) {
        Setup s = newSetup();
        fill(s.measurement.get(), Track::DSP_MERLA_COUNTS_X, kWeekEpochs, kEpoch, epochValue);
        QList<unsigned int> minutes;
        for (quint32 m = 0; m < kWeekMinutes; ++m)
            minutes << (m + 1) * kMinute - kEpoch;
        QElapsedTimer timer;
        timer.start();
        s.processor->downSample(nullptr, kDevice, &minutes, destId, Track::DSP_MERLA_COUNTS_X, Processor::DownSampleAvg,
                                Processor::AllValid, destColumn, 0, 0, true);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same means from a plain array.
        std::vector<double> values(kWeekEpochs);
        for (quint32 i = 0; i < kWeekEpochs; ++i)
            values[i] = epochValue(i * kEpoch);
        std::vector<double> means(kWeekMinutes);
        timer.restart();
        const quint32 perMinute = kMinute / kEpoch;
        for (quint32 m = 0; m < kWeekMinutes; ++m) {
            double sum = 0;
            for (quint32 e = 0; e < perMinute; ++e)
                sum += values[m * perMinute + e];
            means[m] = sum / perMinute;
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, destId);
        bool good = out != nullptr;
        for (quint32 m = 0; good && m < kWeekMinutes; m += 97) {
            const quint32 n = minutes.at(int(m));
            const double got = destId == Track::DSP_MERLA_60S_STAT
                                   ? out->getVectorSample(n, nullptr, nullptr, 0, {}).value(destColumn, -1)
                                   : out->getScalarSample(n, nullptr, nullptr, 0, Track::Left, nullptr);
            good = std::abs(got - means[m]) < 1e-9;
        }
        if (!good) {
            state.SkipWithError("minute values missing or wrong");
            return;
        }
        state.counters["epochs"] = kWeekEpochs;
        state.counters["minutes"] = kWeekMinutes;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}

void BM_DownSampleWeekScalar(benchmark::State& state)
{
    downSampleWeek(state, Track::DSP_MERLA_COUNTS_Y, 0);
}
BENCHMARK(BM_DownSampleWeekScalar)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

void BM_DownSampleWeekVector(benchmark::State& state)
{
    downSampleWeek(state, Track::DSP_MERLA_60S_STAT, 3);
}
BENCHMARK(BM_DownSampleWeekVector)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- track median of a day of 1 Hz samples ------------------------------------------------

double secondValue(quint32 n)
{
    return double((n / 64 * 7919) % 1000);
}

void BM_TrackMedianDay(benchmark::State& state)
{
    constexpr quint32 kSeconds = 86400;
    constexpr unsigned int kWindow = 640;
    for (auto _ : state) {
        Setup s = newSetup();
        fill(s.measurement.get(), Track::MS5637_PRESS, kSeconds, 64, secondValue);
        QElapsedTimer timer;
        timer.start();
        s.processor->median(kDevice, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, kWindow);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same windows over a plain array (11 values each).
        std::vector<double> values(kSeconds), medians(kSeconds), window;
        for (quint32 i = 0; i < kSeconds; ++i)
            values[i] = secondValue(i * 64);
        const int half = int(kWindow / 2 / 64);
        timer.restart();
        for (int i = 0; i < int(kSeconds); ++i) {
            window.assign(values.begin() + qMax(0, i - half), values.begin() + qMin(int(kSeconds), i + half + 1));
            std::sort(window.begin(), window.end());
            medians[size_t(i)] = window[window.size() / 2];
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::MS5637_PRESS_MEDIAN);
        bool good = out && out->getNumberOfSamples() == kSeconds;
        for (quint32 i = 0; good && i < kSeconds; i += 97)
            good = out->getScalarSample(i * 64, nullptr, nullptr, 0, Track::Left, nullptr) == medians[i];
        if (!good) {
            state.SkipWithError("medians missing or wrong");
            return;
        }
        state.counters["samples"] = kSeconds;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_TrackMedianDay)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- running average over a 64 Hz day ---------------------------------------------------------

void BM_RunningAverageDay(benchmark::State& state)
{
    constexpr int kWindow = 64;
    for (auto _ : state) {
        Setup s = newSetup();
        fill(s.measurement.get(), Track::DSP_VEC_MAG_ACC, kDay64Hz, 1, axisX);
        QElapsedTimer timer;
        timer.start();
        const bool ok = s.processor->runningAverage(kDevice, Track::DSP_VEC_MAG_ACC, Track::DSP_CHANNEL0, 64, kWindow,
                                                    Processor::OutputAtCenter, 1);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same trailing means over a plain array.
        std::vector<double> values(kDay64Hz), means(kDay64Hz);
        for (quint32 n = 0; n < kDay64Hz; ++n)
            values[n] = axisX(n);
        timer.restart();
        double sum = 0;
        for (quint32 n = 0; n < kDay64Hz; ++n) {
            sum += values[n];
            if (n >= quint32(kWindow))
                sum -= values[n - kWindow];
            means[n] = sum / qMin<quint32>(n + 1, kWindow);
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::DSP_CHANNEL0);
        // Centred output: the mean ending at n sits at n - 32 (at 0 while the
        // window fills).
        bool good = ok && out != nullptr;
        for (quint32 n = 1000; good && n < kDay64Hz; n += 9973) {
            // The first half window of each chunk writes at the chunk's start.
            if (n % 100000 < kWindow)
                continue;
            const double got = out->getScalarSample(n - kWindow / 2, nullptr, nullptr, 0, Track::Left, nullptr);
            good = std::abs(got - means[n]) < 1e-6;
        }
        if (!good) {
            state.SkipWithError("averages missing or wrong");
            return;
        }
        state.counters["samples"] = kDay64Hz;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_RunningAverageDay)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- dynamic magnetometer compensation of a 64 Hz day ----------------------------------------

// A slow walk over the sphere of radius 50 around (10, -20, 5).
double sphereAxis(quint32 n, int axis)
{
    const double centre[3] = {10.0, -20.0, 5.0};
    const double h = 1.0 - 2.0 * ((n % 997) + 0.5) / 997.0;
    const double r = std::sqrt(1.0 - h * h);
    const double a = M_PI * (3.0 - std::sqrt(5.0)) * (n % 997);
    const double u[3] = {r * std::cos(a), r * std::sin(a), h};
    return centre[axis] + 50.0 * u[axis];
}

void BM_DynamicCompensationDay(benchmark::State& state)
{
    for (auto _ : state) {
        Setup s{std::unique_ptr<Measurement, Disposer>(new Measurement(nullptr, quelto::bench::uniqueId())),
                std::make_unique<KernelProcessor>()};
        s.measurement->addDeviceToMeasurement(kDevice);
        s.processor->reset();
        s.processor->setInputMeasurement(s.measurement.get());
        const Track::TrackIDs ids[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        for (int axis = 0; axis < 3; ++axis)
            fill(s.measurement.get(), ids[axis], kDay64Hz, 1, [axis](quint32 n) { return sphereAxis(n, axis); });
        QElapsedTimer timer;
        timer.start();
        const bool ok = static_cast<KernelProcessor*>(s.processor.get())->magnetoMeterCompensationDynamic(kDevice);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the kernel alone over the same chunks of plain arrays.
        constexpr quint32 kChunk = 100000;
        std::vector<double> expectedX;
        expectedX.reserve(kDay64Hz);
        timer.restart();
        for (quint32 from = 0; from < kDay64Hz; from += kChunk) {
            const int n = int(qMin(kChunk, kDay64Hz - from));
            emxArray_real_T* in[3];
            emxArray_real_T* out[3];
            for (int axis = 0; axis < 3; ++axis) {
                in[axis] = emxCreateND_real_T(1, &n);
                for (int i = 0; i < n; ++i)
                    in[axis]->data[i] = sphereAxis(from + quint32(i), axis);
                InitArray_real_TdynamicMagCompensation(&out[axis], 1);
            }
            dynamicMagCompensation(in[0], in[1], in[2], out[0], out[1], out[2]);
            for (int i = 0; i < out[0]->size[0]; ++i)
                expectedX.push_back(out[0]->data[i]);
            for (int axis = 0; axis < 3; ++axis) {
                emxDestroyArray_real_T(in[axis]);
                DestroyArray_real_TdynamicMagCompensation(out[axis]);
            }
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::MAG_X_COMP);
        bool good = ok && out && out->getNumberOfSamples() == kDay64Hz && expectedX.size() == kDay64Hz;
        for (quint32 n = 0; good && n < kDay64Hz; n += 99991)
            good = out->getScalarSample(n, nullptr, nullptr, 0, Track::Left, nullptr) == expectedX[n];
        if (!good) {
            state.SkipWithError("compensated samples missing or wrong");
            return;
        }
        state.counters["samples"] = kDay64Hz;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_DynamicCompensationDay)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- running-speed estimate over fusion quaternions -------------------------------------------

// A slow turn about the x axis: 0.001 rad per sample.
QList<double> turning(quint32 n)
{
    const double half = 0.0005 * (n % 100000);
    return {std::cos(half), std::sin(half), 0.0, 0.0};
}

void BM_RunningSpeedEstimate(benchmark::State& state)
{
    const quint32 count = quint32(state.range(0));
    for (auto _ : state) {
        Setup s = newSetup();
        Track* q = s.measurement->AddTrackFromID(kDevice, Track::MPU9250_FUS_Q_DMP, 0);
        Track::SampleRun run;
        q->prepareSampleRun(run);
        for (quint32 from = 0; from < count; from += 100000) {
            for (quint32 n = from; n < qMin(count, from + 100000); ++n) {
                run.numbers.append(n);
                const QList<double> c = turning(n);
                for (int k = 0; k < run.stride; ++k)
                    run.values.append(k < c.size() ? c.at(k) : 0.0);
            }
            q->storeSampleRun(run);
        }
        q->saveAndReleaseData();
        const int chunks = q->getTrackChunks().size();
        QElapsedTimer timer;
        timer.start();
        const bool ok = s.processor->calcRunningSpeedEstimation(kDevice, nullptr);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the raw distances over plain arrays.
        std::vector<double> raw(count);
        timer.restart();
        QVector3D previous(0, 0, 1000);
        for (quint32 n = 0; n < count; ++n) {
            const QList<double> c = turning(n);
            const QVector3D p =
                QQuaternion(float(c[0]), float(c[1]), float(c[2]), float(c[3])).rotatedVector(QVector3D(0, 0, 1000));
            raw[n] = double(p.distanceToPoint(previous));
            previous = p;
        }
        const double rawSeconds = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::RUNNING_SPEED_ESTIMATION_RAW);
        bool good = ok && out && out->getNumberOfSamples() == count && run.stride >= 4;
        for (quint32 n = 0; good && n < count; n += 99991)
            good = out->getScalarSample(n, nullptr, nullptr, 0, Track::Left, nullptr) == raw[n];
        if (!good) {
            state.SkipWithError("raw estimate missing or wrong");
            return;
        }
        state.counters["samples"] = count;
        state.counters["chunks"] = chunks;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = rawSeconds;
        state.counters["time_ratio_to_raw"] = t / rawSeconds;
    }
}
BENCHMARK(BM_RunningSpeedEstimate)
    ->Arg(kDay64Hz)
    ->Arg(kDay64Hz / 4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

// ---- earth-referenced acceleration of a 64 Hz day (processor id 2308) -------------------------

void BM_AccEarthReferenceDay(benchmark::State& state)
{
    for (auto _ : state) {
        Setup s = newSetup();
        fill(s.measurement.get(), Track::MPU9250_ACC_X_RAW, kDay64Hz, 1, axisX);
        fill(s.measurement.get(), Track::MPU9250_ACC_Y_RAW, kDay64Hz, 1, axisY);
        fill(s.measurement.get(), Track::MPU9250_ACC_Z_RAW, kDay64Hz, 1, axisZ);
        Track* q = s.measurement->AddTrackFromID(kDevice, Track::DSP_QUAT_MADGWICK, 0);
        Track::SampleRun run;
        q->prepareSampleRun(run);
        for (quint32 from = 0; from < kDay64Hz; from += 100000) {
            for (quint32 n = from; n < qMin(kDay64Hz, from + 100000); ++n) {
                run.numbers.append(n);
                const QList<double> c = turning(n);
                for (int k = 0; k < run.stride; ++k)
                    run.values.append(k < c.size() ? c.at(k) : 0.0);
            }
            q->storeSampleRun(run);
        }
        q->saveAndReleaseData();
        QElapsedTimer timer;
        timer.start();
        const bool ok = s.processor->calcAccEarthReference(kDevice, nullptr);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same rotations over plain arrays.
        std::vector<double> xs(kDay64Hz);
        timer.restart();
        for (quint32 n = 0; n < kDay64Hz; ++n) {
            const QList<double> c = turning(n);
            const QQuaternion r{float(c[0]), float(c[1]), float(-c[3]), float(c[2])};
            xs[n] = double(r.rotatedVector(QVector3D(float(-axisX(n)), float(-axisZ(n)), float(axisY(n)))).x());
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::ACC_X_EARTH_REF);
        bool good = ok && out && out->getNumberOfSamples() == kDay64Hz && run.stride >= 4;
        for (quint32 n = 0; good && n < kDay64Hz; n += 99991)
            good = out->getScalarSample(n, nullptr, nullptr, 0, Track::Left, nullptr) == xs[n];
        if (!good) {
            state.SkipWithError("earth-referenced samples missing or wrong");
            return;
        }
        state.counters["samples"] = kDay64Hz;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_AccEarthReferenceDay)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- ground contact over an hour at 200 Hz (processor id 2320) ---------------------------------

constexpr quint32 kHour200Hz = 3600u * 200u;

// A foot event every 300 samples (a jump of 2 decaying by 0.1 per sample),
// the goniometer at -50 at every other one: one step per 600 samples.
double footAcc(quint32 n)
{
    const quint32 k = n % 300;
    return k <= 20 ? (20.0 - k) / 10.0 : 0.0;
}
double footAngle(quint32 n)
{
    // -50 just before the event that starts at a multiple of 600, +50 on it.
    const quint32 k = n % 600;
    return k == 599 ? -50.0 : (k == 0 ? 50.0 : 0.0);
}

void BM_GroundContactHour(benchmark::State& state)
{
    for (auto _ : state) {
        Setup s{std::unique_ptr<Measurement, Disposer>(new Measurement(nullptr, quelto::bench::uniqueId())),
                std::make_unique<KernelProcessor>()};
        s.measurement->addDeviceToMeasurement(kDevice);
        s.processor->reset();
        s.processor->setInputMeasurement(s.measurement.get());
        const auto zero = [](quint32) { return 0.0; };
        fill(s.measurement.get(), Track::ACC_X_EARTH_REF, kHour200Hz, 1, footAcc);
        fill(s.measurement.get(), Track::ACC_Y_EARTH_REF, kHour200Hz, 1, zero);
        fill(s.measurement.get(), Track::ACC_Z_EARTH_REF, kHour200Hz, 1, zero);
        fill(s.measurement.get(), Track::DSP_GONIO_Y, kHour200Hz, 1, footAngle);
        QElapsedTimer timer;
        timer.start();
        const bool ok = static_cast<KernelProcessor*>(s.processor.get())->calculateGCT(kDevice);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the kernel alone over the same chunks of plain arrays.
        constexpr quint32 kChunk = 100000;
        quint64 steps = 0;
        timer.restart();
        for (quint32 from = 0; from < kHour200Hz; from += kChunk) {
            const int n = int(qMin(kChunk, kHour200Hz - from));
            emxArray_real_T* in[5];
            for (auto& a : in)
                a = emxCreateND_real_T(1, &n);
            for (int i = 0; i < n; ++i) {
                const quint32 sample = from + quint32(i);
                in[0]->data[i] = sample;
                in[1]->data[i] = footAcc(sample);
                in[4]->data[i] = footAngle(sample);
            }
            emxArray_real_T* out[3];
            for (auto& a : out)
                InitArray_real_TgctCalc(&a, 1);
            gctCalc(in[0], in[1], in[2], in[3], in[4], out[0], out[1], out[2]);
            steps += quint64(out[0]->size[0]);
            for (auto* a : in)
                emxDestroyArray_real_T(a);
            for (auto* a : out)
                DestroyArray_real_TgctCalc(a);
        }
        const double raw = seconds(timer);

        Track* out = s.measurement->getDeviceTrack(kDevice, Track::DSP_GROUND_CONTACT_TIME);
        const bool good = ok && out && steps > 0 && out->getNumberOfSamples() == steps;
        if (!good) {
            state.SkipWithError("ground contacts missing or wrong");
            return;
        }
        state.counters["samples"] = kHour200Hz;
        state.counters["steps"] = double(steps);
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_GroundContactHour)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- orientation of a device over a 64 Hz day -------------------------------------

double accAxis(int k, quint32 n)
{
    return k == 2 ? 0.95 + 0.05 * std::cos(n * 0.002) : 0.2 * std::sin(n * (0.001 + 0.0007 * k));
}
double gyrAxis(int k, quint32 n)
{
    return 30.0 * std::sin(n * (0.0013 + 0.0005 * k));
}
double magAxis(int k, quint32 n)
{
    return k == 0 ? 30.0 * std::cos(n * 0.0004) : (k == 1 ? 30.0 * std::sin(n * 0.0004) : -20.0);
}

void orientationDay(benchmark::State& state, int algo)
{
    for (auto _ : state) {
        quelto::bench::resetPeakRss();
        auto measurement = std::unique_ptr<Measurement, Disposer>(new Measurement(nullptr, quelto::bench::uniqueId()));
        measurement->addDeviceToMeasurement(kDevice);
        measurement->setSamplingRate(64);
        const Track::TrackIDs acc[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        const Track::TrackIDs gyrRaw[3] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                           Track::MPU9250_GYR_Z_RAW};
        const Track::TrackIDs gyr[3] = {Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
        const Track::TrackIDs mag[3] = {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
        for (int k = 0; k < 3; ++k) {
            fill(measurement.get(), acc[k], kDay64Hz, 1, [k](quint32 n) { return accAxis(k, n); });
            // The raw gyroscope only has to exist; the walk reads the offset-free one.
            fill(measurement.get(), gyrRaw[k], 1, 1, [](quint32) { return 0.0; });
            fill(measurement.get(), gyr[k], kDay64Hz, 1, [k](quint32 n) { return gyrAxis(k, n); });
            fill(measurement.get(), mag[k], kDay64Hz, 1, [k](quint32 n) { return magAxis(k, n); });
        }
        QuaternionProcessor p;
        p.reset();
        p.setInputMeasurement(measurement.get());
        p.setAttribute(QStringLiteral("quatAlgo"), algo);
        QElapsedTimer timer;
        timer.start();
        p.calcDeviceQuaternions(kDevice);
        const double t = seconds(timer);
        state.SetIterationTime(t);
        const double peak = quelto::bench::peakRssMiB();

        // Baseline: the same filter steps over plain arrays.
        std::vector<double> in[9];
        for (auto& v : in)
            v.resize(kDay64Hz);
        for (quint32 n = 0; n < kDay64Hz; ++n)
            for (int k = 0; k < 3; ++k) {
                in[k][n] = gyrAxis(k, n) / 60.0;
                in[3 + k][n] = accAxis(k, n);
                in[6 + k][n] = magAxis(k, n);
            }
        QuaternionProcessor plain;
        plain.sampleFreq = 64.0;
        timer.restart();
        for (quint32 n = 0; n < kDay64Hz; ++n) {
            if (algo == Processor::QUAT_MADGWICK)
                plain.MadgwickAHRSupdate(in[0][n], in[1][n], in[2][n], in[3][n], in[4][n], in[5][n], in[6][n], in[7][n],
                                         in[8][n]);
            else
                plain.MahonyAHRSupdate(in[0][n], in[1][n], in[2][n], in[3][n], in[4][n], in[5][n], in[6][n], in[7][n],
                                       in[8][n]);
        }
        const double raw = seconds(timer);

        Track* out = measurement->getDeviceTrack(kDevice, algo == Processor::QUAT_MADGWICK ? Track::DSP_QUAT_MADGWICK
                                                                                           : Track::DSP_QUAT_MAHONY);
        const QList<double> last = out ? out->getVectorSample(kDay64Hz - 1, nullptr, nullptr, 0, QList<double>())
                                       : QList<double>();
        const bool good = out && out->getNumberOfSamples() == kDay64Hz
                          && last == QList<double>{plain.q0, plain.q1, -plain.q2, -plain.q3};
        if (!good) {
            state.SkipWithError("orientation missing or different from the plain filter");
            return;
        }
        state.counters["samples"] = kDay64Hz;
        state.counters["seconds"] = t;
        state.counters["steps_per_s"] = kDay64Hz / t;
        state.counters["peak_rss_MiB"] = peak;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
void BM_OrientationDayMadgwick(benchmark::State& state)
{
    orientationDay(state, Processor::QUAT_MADGWICK);
}
void BM_OrientationDayMahony(benchmark::State& state)
{
    orientationDay(state, Processor::QUAT_MAHONY);
}
BENCHMARK(BM_OrientationDayMadgwick)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(BM_OrientationDayMahony)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- a KOLM kit over an hour at 200 Hz ------------------------------------------------

void BM_KolmKitHour(benchmark::State& state)
{
    constexpr quint64 kKolmKit = 0x5eedbe7c;
    constexpr quint64 kFeet[2] = {0xbe7c1, 0xbe7c2};
    constexpr quint32 kSamples = kHour200Hz;
    constexpr quint32 kContacts = 20000;
    // Left contacts at 36 k, right ones 18 later: both feet in turn every 18
    // sample numbers, inside the hour.
    const auto contactTime = [](int side, quint32 k) { return double(36 * k + 18 * side); };
    const auto gct = [](int side, quint32 k) { return 5.0 + double((k * 7 + side) % 4); };
    for (auto _ : state) {
        auto measurement = std::unique_ptr<Measurement, Disposer>(new Measurement(nullptr, quelto::bench::uniqueId()));
        measurement->setMeasurementType(3);
        measurement->setSamplingRate(200);
        const QDateTime start(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
        measurement->setStartTime(start);
        measurement->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_START_TIME), start);
        measurement->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME), start.addSecs(3600));
        const Track::TrackIDs raw[6] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                        Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
        for (int side = 0; side < 2; ++side) {
            const quint64 foot = kFeet[side];
            measurement->addDeviceToMeasurement(foot);
            for (int k = 0; k < 6; ++k) {
                Track* track = measurement->AddTrackFromID(foot, raw[k], 0);
                Track::SampleRun run;
                track->prepareSampleRun(run);
                for (quint32 n = 0; n < kSamples; ++n) {
                    run.numbers.append(n);
                    run.values.append(k < 3 ? accAxis(k, n) : gyrAxis(k - 3, n) * (n < 1000 ? 0.0 : 1.0));
                    if (run.numbers.size() == 100000)
                        track->storeSampleRun(run);
                }
                track->storeSampleRun(run);
                track->saveAndReleaseData();
            }
            Track* data = measurement->AddTrackFromID(foot, Track::DSP_GROUND_CONTACT_TIME, 0);
            Track* time = measurement->AddTrackFromID(foot, Track::DSP_GROUND_CONTACT_TIME_TIME, 0);
            for (quint32 k = 0; k < kContacts; ++k) {
                data->addScalarSample(k, gct(side, k));
                time->addScalarSample(k, contactTime(side, k));
            }
            data->saveAndReleaseData();
            time->saveAndReleaseData();
        }
        KolmKit kit(kKolmKit);
        kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QString::number(kFeet[0], 16));
        kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, QString::number(kFeet[1], 16));
        measurement->addKit(&kit);
        Track* splits = measurement->AddTrackFromID(kKolmKit, Track::USER_TAG_ONE, 0);
        // Eleven splits from 0: the first split's sample replaces the run's at 0.
        for (quint32 s = 0; s <= 10; ++s)
            splits->AddVariantMapSample(s * 72000, QVariantMap{{QStringLiteral("lap"), s}});
        splits->saveAndReleaseData();
        measurement->loadMeasurementDataFromDisk();
        QCoreApplication::processEvents();

        KolmProcessor p;
        p.reset();
        p.setInputMeasurement(measurement.get());
        QElapsedTimer timer;
        timer.start();
        p.startProcessing();
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: stride rates of the same contacts from plain arrays.
        std::vector<double> rates;
        rates.reserve(2 * kContacts);
        timer.restart();
        for (quint32 i = 1; i < 2 * kContacts; ++i) {
            const int side = int(i % 2);
            const int before = 1 - side;
            const quint32 k = i / 2;
            const quint32 kb = (i - 1) / 2;
            rates.push_back(1000.0
                            / ((contactTime(side, k) - gct(side, k)) - (contactTime(before, kb) - gct(before, kb))));
        }
        const double rawT = seconds(timer);
        benchmark::DoNotOptimize(rates.data());

        Track* rate = measurement->getDeviceTrack(kKolmKit, Track::DSP_STRIDE_RATE);
        Track* averages = measurement->getDeviceTrack(kKolmKit, Track::DSP_SPLIT_BASED_AVERAGES);
        Track* quat = measurement->getDeviceTrack(kFeet[1], Track::DSP_QUAT_MAHONY);
        bool good = rate && averages && quat && rate->getNumberOfSamples() == 2 * kContacts - 1
                    && averages->getNumberOfSamples() == 10 && quat->getNumberOfSamples() == kSamples;
        for (quint32 i = 1; good && i < 2 * kContacts; i += 997) {
            const double v = rate->getScalarSample(quint32(contactTime(int(i % 2), i / 2)), nullptr, nullptr, 0,
                                                   Track::Left, nullptr);
            good = v == rates[i - 1];
        }
        if (!good) {
            state.SkipWithError("KOLM tracks missing or wrong");
            return;
        }
        state.counters["contacts_per_foot"] = kContacts;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = rawT;
        state.counters["time_ratio_to_raw"] = t / rawT;
    }
}
BENCHMARK(BM_KolmKitHour)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// ---- an activity-monitoring kit over days at 64 Hz -------------------------------------

constexpr quint64 kHipDevice = 0xbe7d1;
constexpr quint64 kBackpackDevice = 0xbe7d2;
constexpr quint32 kChunk = 100000;

double walkAxis(quint32 n, int axis)
{
    // A 2-Hz walk for 40 s of every 100 s, still otherwise.
    const double g = axis == 2 ? 9.81 : 0.0;
    if ((n / 64) % 100 >= 40)
        return g;
    return g + 0.9 * std::cos(2 * 3.14159265358979323846 * 2.0 * (double(n) - 5.0) / 64.0);
}

double beltRate(quint32 second)
{
    return (second % 100) < 40 ? 100.0 : 60.0 + double(second % 7);
}

// Fills a device's track chunk by chunk, saving and releasing each, so the
// recording never sits in memory as a whole.
void fillStreamed(Measurement* m, quint64 device, Track::TrackIDs id, quint32 count, quint32 step,
                  const std::function<double(quint32)>& value)
{
    Track* track = m->AddTrackFromID(device, id, 0);
    Track::SampleRun run;
    track->prepareSampleRun(run);
    for (quint32 from = 0; from < count; from += kChunk) {
        for (quint32 i = from; i < qMin(count, from + kChunk); ++i) {
            run.numbers.append(i * step);
            run.values.append(value(i * step));
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }
}

// The kernels alone over plain arrays, in the same chunks with the same
// history: the baseline of the counts and steps.
double kernelsOverArrays(quint32 samples, int channels)
{
    MerlaCountsPersistentDataMerlaC countsBlock;
    MerlaCountsStackDataMerlaCounts countsData{&countsBlock};
    MerlaCounts_initialize(&countsData);
    MerlaStepsPersistentDataMerlaSt stepsBlock;
    MerlaStepsStackDataMerlaSteps stepsData{&stepsBlock};
    MerlaSteps_initialize(&stepsData);
    std::vector<double> numbers(kChunk + 640), values(kChunk + 640);
    QElapsedTimer timer;
    timer.start();
    double sink = 0;
    for (int c = 0; c < channels; ++c) {
        for (quint32 from = 0; from < samples; from += kChunk) {
            const quint32 first = from >= 640 ? from - 640 : 0;
            const quint32 last = qMin(samples, from + kChunk);
            const int n = int(last - first);
            for (int i = 0; i < n; ++i) {
                numbers[size_t(i)] = first + quint32(i);
                values[size_t(i)] = walkAxis(first + quint32(i), c % 3);
            }
            emxArray_real_T* inN = CreateWrapperND_real_TMerlaCounts(numbers.data(), 1, &n);
            emxArray_real_T* inV = CreateWrapperND_real_TMerlaCounts(values.data(), 1, &n);
            emxArray_real_T* outN = nullptr;
            emxArray_real_T* outV = nullptr;
            InitArray_real_TMerlaCounts(&outN, 1);
            InitArray_real_TMerlaCounts(&outV, 1);
            if (c < channels - 1)
                MerlaCounts(&countsData, inN, inV, 64.0, outN, outV);
            else
                MerlaSteps(&stepsData, inN, inV, 64.0, outN, outV);
            if (outV->size[0] > 0)
                sink += outV->data[0];
            for (auto* a : {inN, inV, outN, outV})
                DestroyArray_real_TMerlaCounts(a);
        }
    }
    benchmark::DoNotOptimize(sink);
    return seconds(timer);
}

// ---- whole kit runs, opened from disk --------------------------------------------------

const QDateTime kKitStart(QDate(2026, 3, 2), QTime(0, 0, 0), Qt::UTC);

struct KitDevices
{
    quint64 kit;
    quint64 hip;
    quint64 backpack;
};

KitDevices kitDevices(int i)
{
    return {0x1a + quint64(i), kHipDevice + 0x10 * quint64(i), kBackpackDevice + 0x10 * quint64(i)};
}

// 1-Hz pressure with a slow daily swing of about 40 m, on the 64-Hz numbering.
double pressureAt(quint32 n)
{
    return 980.0 + 5.0 * std::sin(2 * 3.14159265358979323846 * double(n) / double(kDay64Hz));
}

void prepareMeasurement(Measurement& m, quint32 days)
{
    // Kits are copied into a measurement as the running edition's kits.
    QueltoHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), 1);
    QueltoHelper::getInstance()->setSetting(QStringLiteral("MERLA/PreferTargetValues"), false);
    m.setMeasurementType(1); // activity monitoring: 64 Hz
    m.setSamplingRate(64);
    m.setStartTime(kKitStart);
    m.setStopTime(kKitStart.addDays(days));
}

// Records the kits' days and writes them to disk, as an upload leaves them;
// nothing of the recording stays in this process.
void writeKitRecording(quint64 id, quint32 days, int kits)
{
    const quint32 samples = days * kDay64Hz;
    const quint32 seconds = days * 86400u;
    {
        Measurement w(nullptr, id);
        prepareMeasurement(w, days);
        const Track::TrackIDs axes[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        for (int k = 0; k < kits; ++k) {
            const KitDevices d = kitDevices(k);
            w.addDeviceToMeasurement(d.hip);
            w.addDeviceToMeasurement(d.backpack);
            for (int axis = 0; axis < 3; ++axis) {
                for (quint64 device : {d.hip, d.backpack})
                    fillStreamed(&w, device, axes[axis], samples, 1, [axis](quint32 n) { return walkAxis(n, axis); });
            }
            fillStreamed(&w, d.hip, Track::BLE_HEARTRATE, seconds, 64, [](quint32 n) { return beltRate(n / 64); });
            fillStreamed(&w, d.hip, Track::BLE_RR_INTERVAL, seconds, 64,
                         [](quint32 n) { return 60000.0 / beltRate(n / 64); });
            fillStreamed(&w, d.hip, Track::MS5637_PRESS, seconds, 64, pressureAt);
        }
        w.saveToDisk();
        w.parallelSaveMeasurementData();
        QThreadPool::globalInstance()->waitForDone();
        w.unloadAllData();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Opens the measurement as the program finds it after an upload: its track
// lists read from disk, no chunk in memory.
void openFromDisk(Measurement& m)
{
    m.unloadAllData();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QEventLoop loop;
    QObject::connect(&m, &Measurement::loadedMeasurementDataFromDisk, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    m.parallelLoadMeasurementDataFromDisk();
    loop.exec();
    // What earlier steps freed goes back to the system, so the peaks below
    // are the run's own.
    malloc_trim(0);
}

// The step-group lines of the kit run with their times and the peak
// resident memory since the line before.
struct StepLine
{
    QString text;
    double at;
    double peakMiB;
};
QMutex stepLinesMutex;
QVector<StepLine> stepLines;
QElapsedTimer stepClock;

void recordStepLines(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (!context.category || qstrcmp(context.category, "qu.Progress") != 0)
        return;
    if (!message.contains(QLatin1String(" \t start ")) && !message.contains(QLatin1String(" \t end "))
        && !message.contains(QLatin1String(" \t released processing semaphore")))
        return;
    QMutexLocker locker(&stepLinesMutex);
    const double peak = quelto::bench::peakRssMiB();
    quelto::bench::resetPeakRss();
    stepLines.append({message, seconds(stepClock), peak});
}

struct StepGroup
{
    const char* counter;
    const char* start; // line text after the kit name
    const char* end;
};
// clang-format off
const StepGroup kStepGroups[] = {
    {"bp_vecmag",         " \t start vecMag Backpack",             " \t end vecMag Backpack"},
    {"bp_counts",         " \t start counts backpack",             " \t end counts backpack"},
    {"bp_save",           " \t start save and release bp",         " \t end save and release bp"},
    {"hip_vecmag",        " \t start vecMag Hip",                  " \t end vecMag Hip"},
    {"hip_counts",        " \t start countsX Hip",                 " \t end countsZ Hip"},
    {"hip_steps",         " \t start steps",                       " \t end steps"},
    {"heart_rate",        " \t start hr calculations ",            " \t end hr calculations "},
    {"altitude",          " \t start pressure filt",               " \t end pressure filt"},
    {"classes_energy",    " \t start classification / energy ",    " \t end classification / energy "},
    {"speed_distance",    " \t start speed and distance ",         " \t end speed and distance "},
    {"minute_averages",   " \t start one minute average ",         " \t end one minute average "},
    {"minutes_per_class", " \t start minutes per activity ",       " \t end minutes per activity "},
    {"daily_stats",       " \t start daylistats ",                 " \t end daylistats "},
    {"hip_save",          " \t start save and release hip",        " \t end save and release hip"},
};
// clang-format on

// Seconds and peak MiB of a group (negative when its lines are missing).
QPair<double, double> groupOf(const QVector<StepLine>& lines, const StepGroup& g)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].text.endsWith(QLatin1String(g.start)))
            continue;
        double peak = 0;
        for (int j = i + 1; j < lines.size(); ++j) {
            peak = std::max(peak, lines[j].peakMiB);
            if (lines[j].text.endsWith(QLatin1String(g.end)))
                return {lines[j].at - lines[i].at, peak};
        }
    }
    return {-1, -1};
}

bool waitForRunEnd(Processor* p, const std::function<void()>& start)
{
    QEventLoop loop;
    bool ended = false;
    QObject::connect(
        p, &Processor::AllProcessingsDone, &loop,
        [&] {
            ended = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    start();
    if (!ended)
        loop.exec();
    // The kit state is set after the end is reported.
    QThreadPool::globalInstance()->waitForDone();
    return ended;
}

// What a whole kit run must have written for a kit of `days` days.
bool kitResultsGood(Measurement& m, MerlaKit* kit, const KitDevices& d, quint32 days)
{
    const quint32 samples = days * kDay64Hz;
    const quint64 epochs = (samples - 1) / 128;
    const quint64 windows = (quint64(days * 86400u - 1) * 64 + 127) / 128;
    auto count = [&](quint64 device, Track::TrackIDs id) {
        Track* t = m.getDeviceTrack(device, id);
        return t ? t->getNumberOfSamples() : 0;
    };
    // The classes cover 0 to the stop time, both included.
    const quint64 classEpochs = samples / 128 + 1;
    const quint64 dailySamples = count(d.hip, Track::DSP_MERLA_DAILY_STAT);
    return kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() == int(MerlaKit::STATE_PROCESSED)
           && count(d.hip, Track::DSP_MERLA_COUNTS_X) == epochs && count(d.hip, Track::DSP_MERLA_COUNTS_Z) == epochs
           && count(d.hip, Track::DSP_MERLA_STEPS) == epochs
           && count(d.backpack, Track::DSP_MERLA_COUNTS_VEC_MAG) == epochs
           && count(d.hip, Track::DSP_MERLA_HEARTRATE_AVG_2s) == windows
           && count(d.hip, Track::DSP_MERLA_HR_VARIABILITY) == days * 86400u - 1
           && count(d.hip, Track::DSP_ABOVE_SEA_LEVEL) > 0 && count(d.hip, Track::DSP_MERLA_CLASS_2s) == classEpochs
           && count(d.hip, Track::DSP_MERLA_CLASS_60s) == (classEpochs + 29) / 30
           && count(d.hip, Track::DSP_MERLA_SPEED) > 0 && dailySamples >= days && dailySamples <= days + 1
           && count(d.hip, Track::DSP_MERLA_MEASUREMENT_STATS) == 1;
}

// One kit of 1 and of 7 days at 64 Hz, kernels path, the whole kit run from
// a measurement opened from disk: s per day of data, every step group's time
// and peak (from the run's step lines) and the peak of the whole run; the
// counts and steps beside the kernels alone over plain arrays (ratio).
void BM_MerlaKitDays(benchmark::State& state)
{
    const quint32 days = quint32(state.range(0));
    const quint64 id = quelto::bench::uniqueId();
    const KitDevices d = kitDevices(0);
    writeKitRecording(id, days, 1);
    for (auto _ : state) {
        Measurement m(nullptr, id);
        prepareMeasurement(m, days);
        MerlaKit person(d.kit);
        person.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(d.hip, 16));
        person.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QString::number(d.backpack, 16));
        person.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_UPLOADED));
        auto* kit = qobject_cast<MerlaKit*>(m.copyKitToMeasurement(&person));
        openFromDisk(m);
        Track* rawX = m.getDeviceTrack(d.hip, Track::MPU9250_ACC_X_RAW);
        if (!kit || !rawX || !rawX->getLoadedTrackChunks().isEmpty()) {
            state.SkipWithError("recording not opened from disk");
            return;
        }
        MerlaProcessor p;
        p.reset();
        p.setInputMeasurement(&m);
        stepLines.clear();
        quelto::bench::resetPeakRss();
        const double startRss = quelto::bench::peakRssMiB();
        // Only the step lines are taken, and not printed.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqu.Progress.debug=true"));
        QtMessageHandler previous = qInstallMessageHandler(recordStepLines);
        stepClock.start();
        const bool ended = waitForRunEnd(&p, [&] { p.startProcessKit(true, QString::number(d.kit, 16)); });
        const double t = seconds(stepClock);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        state.SetIterationTime(t);

        double peak = 0;
        for (const StepLine& line : qAsConst(stepLines))
            peak = std::max(peak, line.peakMiB);
        const bool good = ended && kitResultsGood(m, kit, d, days);
        QMap<QString, QPair<double, double>> groups;
        for (const StepGroup& g : kStepGroups)
            groups.insert(QLatin1String(g.counter), groupOf(stepLines, g));
        m.getKitListPointer()->clear();
        delete kit;
        m.unloadAllData();
        if (!good) {
            state.SkipWithError("kit run incomplete or its tracks missing");
            return;
        }
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            if (it.value().first < 0) {
                state.SkipWithError(qPrintable("no step lines of " + it.key()));
                return;
            }
            state.counters[(it.key() + "_s").toStdString()] = it.value().first;
            state.counters[(it.key() + "_MiB").toStdString()] = it.value().second;
        }
        const double countsSteps = groups.value("bp_vecmag").first + groups.value("bp_counts").first
                                   + groups.value("hip_vecmag").first + groups.value("hip_counts").first
                                   + groups.value("hip_steps").first;
        // Three hip axes and the backpack's counts, then the hip's steps.
        const double raw = kernelsOverArrays(days * kDay64Hz, 5);
        state.counters["days"] = days;
        state.counters["s_per_day"] = t / days;
        state.counters["counts_steps_s_per_day"] = countsSteps / days;
        state.counters["heart_rate_s_per_day"] = groups.value("heart_rate").first / days;
        state.counters["peak_rss_MiB"] = peak;
        state.counters["rss_before_MiB"] = startRss;
        state.counters["raw_kernels_s"] = raw;
        state.counters["time_ratio_to_raw"] = countsSteps / raw;
    }
    Measurement(nullptr, id).eraseFromDisk();
}
BENCHMARK(BM_MerlaKitDays)->Arg(1)->Arg(7)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// Four kits of `days` days in one measurement: the all-kits run (at most
// four at a time) beside the same kits run one after another (ratio), both
// from the measurement opened from disk.
void BM_MerlaFourKits(benchmark::State& state)
{
    constexpr int kKits = 4;
    const quint32 days = quint32(state.range(0));
    const quint64 id = quelto::bench::uniqueId();
    writeKitRecording(id, days, kKits);
    for (auto _ : state) {
        Measurement m(nullptr, id);
        prepareMeasurement(m, days);
        QList<MerlaKit*> kits;
        for (int k = 0; k < kKits; ++k) {
            const KitDevices d = kitDevices(k);
            MerlaKit person(d.kit);
            person.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(d.hip, 16));
            person.setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QString::number(d.backpack, 16));
            person.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_UPLOADED));
            kits << qobject_cast<MerlaKit*>(m.copyKitToMeasurement(&person));
        }
        bool good = !kits.contains(nullptr);

        // One after another, each kit its own run.
        openFromDisk(m);
        QElapsedTimer timer;
        timer.start();
        for (int k = 0; good && k < kKits; ++k) {
            MerlaProcessor p;
            p.reset();
            p.setInputMeasurement(&m);
            good = waitForRunEnd(&p, [&] { p.startProcessKit(true, QString::number(kitDevices(k).kit, 16)); });
        }
        const double sequential = seconds(timer);
        for (int k = 0; good && k < kKits; ++k)
            good = kitResultsGood(m, kits[k], kitDevices(k), days);

        // All together.
        for (MerlaKit* kit : qAsConst(kits))
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADED);
        openFromDisk(m);
        quelto::bench::resetPeakRss();
        timer.restart();
        if (good) {
            MerlaProcessor p;
            p.reset();
            p.setInputMeasurement(&m);
            good = waitForRunEnd(&p, [&] { p.startProcessingAllKits(true); });
        }
        const double together = seconds(timer);
        const double peak = quelto::bench::peakRssMiB();
        for (int k = 0; good && k < kKits; ++k)
            good = kitResultsGood(m, kits[k], kitDevices(k), days);
        state.SetIterationTime(together);
        m.getKitListPointer()->clear();
        qDeleteAll(kits);
        m.unloadAllData();
        if (!good) {
            state.SkipWithError("a kit run incomplete or its tracks missing");
            return;
        }
        state.counters["kits"] = kKits;
        state.counters["days_per_kit"] = days;
        state.counters["together_s"] = together;
        state.counters["one_after_another_s"] = sequential;
        state.counters["time_ratio_to_one_after_another"] = together / sequential;
        state.counters["peak_rss_together_MiB"] = peak;
    }
    Measurement(nullptr, id).eraseFromDisk();
}
BENCHMARK(BM_MerlaFourKits)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// The resting-heart-rate search alone over a week of 2-s heart rate.
void BM_MerlaRestingHeartRateWeek(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<Measurement, Disposer> m(new Measurement(nullptr, quelto::bench::uniqueId()));
        m->setSamplingRate(64);
        m->addDeviceToMeasurement(kHipDevice);
        fillStreamed(m.get(), kHipDevice, Track::DSP_MERLA_HEARTRATE_AVG_2s, kWeekEpochs, kEpoch,
                     [](quint32 n) { return beltRate(n / 64); });
        m->AddTrackFromID(kHipDevice, Track::DSP_MERLA_HEARTRATE_INTERPOLATION, 0)->saveAndReleaseData();
        MerlaKit kit(0x1a);
        kit.setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(kHipDevice, 16));
        MerlaProcessor p;
        p.reset();
        p.setInputMeasurement(m.get());
        QElapsedTimer timer;
        timer.start();
        const bool ok = p.calcRestingHeartRateNew(&kit);
        const double t = seconds(timer);
        state.SetIterationTime(t);

        // Baseline: the same windows over a plain array, counted directly.
        std::vector<double> hr(kWeekEpochs);
        for (quint32 i = 0; i < kWeekEpochs; ++i)
            hr[i] = beltRate(i * kEpoch / 64);
        timer.restart();
        double rhr = 255.0;
        const quint32 perHalf = 11520 / kEpoch;
        for (quint32 from = 0; from + 2 * perHalf < kWeekEpochs; ++from) {
            double sum = 0;
            for (quint32 i = 0; i < 30; ++i)
                sum += hr[from + perHalf + i];
            rhr = std::min(rhr, sum / 30);
        }
        const double raw = seconds(timer);
        const double got = kit.getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble();
        if (!ok || std::abs(got - rhr) > 1e-9) {
            state.SkipWithError("resting heart rate missing or wrong");
            return;
        }
        state.counters["two_second_samples"] = kWeekEpochs;
        state.counters["seconds"] = t;
        state.counters["raw_s"] = raw;
        state.counters["time_ratio_to_raw"] = t / raw;
    }
}
BENCHMARK(BM_MerlaRestingHeartRateWeek)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    // As the program starts: the peaks below depend on the allocator's
    // options.
    setAllocatorOptions();
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    // The storage model and the down-sampler log every chunk and window at
    // debug level.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    auto* trackThread = new QThread;
    QueltoFactory::instance()->registerWorkerThread(trackThread, "TrackThread");
    trackThread->start();
    // The registry unloads idle chunks, as in the program.
    auto* registryThread = new QThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread->start();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    QThreadPool::globalInstance()->waitForDone();
    trackThread->quit();
    trackThread->wait();
    delete trackThread;
    registryThread->quit();
    registryThread->wait();
    delete registryThread;
    return 0;
}
