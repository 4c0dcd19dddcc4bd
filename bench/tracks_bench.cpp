// Tracks and chunks: what writers and readers pay per chunk, per lookup, per
// range, and for a week of 64 Hz samples of one channel.
//
// Figures: save and load of one full chunk (ms, file bytes), warm random
// lookups (ns each), a cold lookup (us), warm lookups across a chunk
// boundary (ns), a 400000-sample range read from disk and from memory
// (ms), and the week: 38.7 M samples added, saved and released, then read
// back in ranges (s, peak resident memory). Between steps the benchmark
// releases idle chunks the way the chunk registry does, keeping three.
#include "BenchEnvironment.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr quint32 kChunk = 100000;
quint64 nextMeasurement = 0x100;

std::unique_ptr<Track> newTrack(Track::TrackIDs id)
{
    std::unique_ptr<Track> track(Track::constructFromID(id));
    track->setMeasurementId(++nextMeasurement);
    track->setDeviceSerial(0xbe7c4);
    return track;
}

// What the chunk registry does every ten seconds: release idle chunks from
// the start of the track while it holds more than three.
void releaseIdle(Track* track, int keep = 3)
{
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    int left = loaded.size();
    for (TrackChunk* chunk : loaded) {
        if (left <= keep)
            break;
        if (chunk->getUsageCount() == 0) {
            track->releaseChunk(chunk);
            --left;
        }
    }
}

qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

// A track whose first chunk is full (and so saved once).
std::unique_ptr<Track> fullChunkTrack(Track::TrackIDs id)
{
    auto track = newTrack(id);
    for (quint32 n = 0; n < kChunk; ++n) {
        if (track->getType() == Vector)
            track->AddVectorSample(n, QList<double>{n * 0.001, -n * 0.002, 9.81});
        else
            track->addScalarSample(n, n * 0.001);
    }
    return track;
}

void chunkSave(benchmark::State& state, Track::TrackIDs id)
{
    auto track = fullChunkTrack(id);
    TrackChunk* chunk = track->getTrackChunks().first();
    for (auto _ : state)
        chunk->saveToDisk();
    state.counters["file_bytes"] = double(QFileInfo(chunk->getAbsoluteFileName()).size());
    state.counters["samples"] = chunk->getNumberOfSamples();
}

void chunkLoad(benchmark::State& state, Track::TrackIDs id)
{
    auto track = fullChunkTrack(id);
    TrackChunk* chunk = track->getTrackChunks().first();
    track->saveAndReleaseData();
    for (auto _ : state) {
        state.PauseTiming();
        track->releaseChunk(chunk);
        state.ResumeTiming();
        chunk->loadSelfFromDisk();
    }
    state.counters["file_bytes"] = double(QFileInfo(chunk->getAbsoluteFileName()).size());
    state.counters["samples"] = chunk->getNumberOfSamples();
}

void BM_ScalarChunkSave(benchmark::State& state)
{
    chunkSave(state, Track::MS5637_PRESS);
}
BENCHMARK(BM_ScalarChunkSave)->Unit(benchmark::kMillisecond);

void BM_ScalarChunkLoad(benchmark::State& state)
{
    chunkLoad(state, Track::MS5637_PRESS);
}
BENCHMARK(BM_ScalarChunkLoad)->Unit(benchmark::kMillisecond);

void BM_VectorChunkSave(benchmark::State& state)
{
    chunkSave(state, Track::MPU9250_ACC_XYZ_RAW);
}
BENCHMARK(BM_VectorChunkSave)->Unit(benchmark::kMillisecond);

void BM_VectorChunkLoad(benchmark::State& state)
{
    chunkLoad(state, Track::MPU9250_ACC_XYZ_RAW);
}
BENCHMARK(BM_VectorChunkLoad)->Unit(benchmark::kMillisecond);

// 1 M random single-sample lookups in a warm track of 10 chunks.
void BM_RandomLookupWarm(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_TEMP);
    const quint32 samples = 10 * kChunk;
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n);
    QVector<quint32> asked(1 << 20);
    QRandomGenerator random(7);
    for (quint32& n : asked)
        n = random.bounded(samples);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            track->getScalarSample(asked[i & ((1 << 20) - 1)], nullptr, nullptr, 0, Track::Left, nullptr));
        ++i;
    }
}
BENCHMARK(BM_RandomLookupWarm)->Iterations(1000000)->Unit(benchmark::kNanosecond);

// The same lookups by a reader that requested its chunks first, as readers
// do: no chunk falls idle between lookups, so no idle time is taken.
void BM_RandomLookupWarmRequested(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_TEMP);
    const quint32 samples = 4 * kChunk;
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n);
    track->saveAndReleaseData();
    track->requestData(0, samples - 1);
    QVector<quint32> asked(1 << 20);
    QRandomGenerator random(7);
    for (quint32& n : asked)
        n = random.bounded(samples);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            track->getScalarSample(asked[i & ((1 << 20) - 1)], nullptr, nullptr, 0, Track::Left, nullptr));
        ++i;
    }
    track->releaseData(0, samples - 1);
}
BENCHMARK(BM_RandomLookupWarmRequested)->Iterations(1000000)->Unit(benchmark::kNanosecond);

// One lookup in a track whose chunks are all on disk only: the chunk that
// answers is read first. Checks the value read back.
void BM_LookupCold(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_TEMP);
    const quint32 samples = 4 * kChunk;
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n);
    track->saveAndReleaseData();
    QRandomGenerator random(7);
    quint64 wrong = 0;
    for (auto _ : state) {
        state.PauseTiming();
        releaseIdle(track.get(), 0);
        const quint32 asked = random.bounded(samples);
        state.ResumeTiming();
        bool exact = false;
        const double value = track->getScalarSample(asked, &exact, nullptr, 0, Track::Left, nullptr);
        if (!exact || value != asked)
            ++wrong;
    }
    if (wrong)
        state.SkipWithError("wrong values read back");
}
BENCHMARK(BM_LookupCold)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Lookups next to chunk boundaries that fall into gaps of the sample
// numbers, towards the other chunk, in a warm track; found_fraction is the
// share of lookups that found the neighbouring sample.
void BM_LookupAcrossBoundaryWarm(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_TEMP);
    // Ten chunks; the numbers skip 5 at every chunk end, so each boundary
    // lies in a gap.
    quint32 n = 0;
    for (quint32 i = 0; i < 10 * kChunk; ++i, ++n) {
        if (i > 0 && i % kChunk == 0)
            n += 5;
        track->addScalarSample(n, n);
    }
    QVector<quint32> asked;
    QVector<quint32> expected;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        if (chunk->getMinSample() == 0)
            continue;
        asked.append(chunk->getMinSample() - 3);
        expected.append(chunk->getMinSample());
    }
    quint64 found = 0;
    quint64 lookups = 0;
    for (auto _ : state) {
        const int i = int(lookups % quint64(asked.size()));
        bool inexact = false;
        const double value = track->getScalarSample(asked[i], nullptr, &inexact, 10, Track::Right, nullptr);
        if (inexact && value == expected[i])
            ++found;
        ++lookups;
    }
    state.counters["found_fraction"] = double(found) / double(lookups);
}
BENCHMARK(BM_LookupAcrossBoundaryWarm)->Iterations(1000000)->Unit(benchmark::kNanosecond);

// A reader's range of 400000 samples over five chunks: request, read, release.
void rangeRead(benchmark::State& state, bool cold)
{
    auto track = newTrack(Track::MS5637_ASL);
    for (quint32 n = 0; n < 10 * kChunk; ++n)
        track->addScalarSample(n, n);
    track->saveAndReleaseData();
    const quint32 from = 250000;
    const quint32 to = from + 400000 - 1;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            releaseIdle(track.get(), 0);
            state.ResumeTiming();
        }
        track->requestData(from, to);
        const auto pairs = track->getScalarSamplePairs(from, to);
        track->releaseData(from, to);
        benchmark::DoNotOptimize(pairs.first.size());
    }
    state.counters["samples"] = 400000;
}

void BM_RangeRead400kCold(benchmark::State& state)
{
    rangeRead(state, true);
}
BENCHMARK(BM_RangeRead400kCold)->Unit(benchmark::kMillisecond);

void BM_RangeRead400kWarm(benchmark::State& state)
{
    rangeRead(state, false);
}
BENCHMARK(BM_RangeRead400kWarm)->Unit(benchmark::kMillisecond);

// A week of one 64 Hz channel: 604800 s x 64 = 38 707 200 samples.
void BM_WeekAt64Hz(benchmark::State& state)
{
    constexpr quint32 kWeek = 604800u * 64u;
    for (auto _ : state) {
        quelto::bench::resetPeakRss();
        auto track = newTrack(Track::MS5637_PRESS);
        QElapsedTimer timer;
        timer.start();
        for (quint32 n = 0; n < kWeek; ++n) {
            track->addScalarSample(n, 1000.0 + (n % 6400) * 0.01);
            if (n % kChunk == 0)
                releaseIdle(track.get());
        }
        track->saveAndReleaseData();
        releaseIdle(track.get(), 0);
        const double writeSeconds = timer.elapsed() / 1000.0;

        timer.restart();
        quint64 read = 0;
        for (quint32 from = 0; from < kWeek; from += kChunk) {
            const quint32 to = from + kChunk - 1;
            track->requestData(from, to);
            read += quint64(track->getScalarSamplePairs(from, to).first.size());
            track->releaseData(from, to);
            releaseIdle(track.get());
        }
        const double readSeconds = timer.elapsed() / 1000.0;
        if (read != kWeek)
            state.SkipWithError("samples lost");
        state.counters["write_s"] = writeSeconds;
        state.counters["read_s"] = readSeconds;
        state.counters["samples"] = double(read);
        state.counters["chunks"] = track->getTrackChunks().size();
        state.counters["files_MB"] = folderBytes(track->chunkFolder()) / 1048576.0;
        state.counters["peak_rss_MB"] = quelto::bench::peakRssMB();
        track->clearSamples();
    }
}
BENCHMARK(BM_WeekAt64Hz)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
