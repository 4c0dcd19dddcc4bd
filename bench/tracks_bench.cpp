// Tracks and chunks: what writers and readers pay per chunk, per lookup, per
// range, and for a week of 64 Hz samples of one channel.
//
// Figures: save and load of one full chunk (ms, file bytes), warm random
// lookups (ns each), a cold lookup (us), warm lookups across a chunk
// boundary (ns), a 400000-sample range read from disk and from memory
// (ms), and the week: 38.7 M samples added, saved and released, then read
// back in ranges in a process of its own (s, peak resident memory in MiB).
// Each case runs in a process of its own, checks the values it reads and
// prints its time as a ratio to a raw baseline of the same run. Between
// steps the benchmark releases idle chunks the way the chunk registry does,
// keeping three.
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
constexpr quint64 kDevice = 0xbe7c4;

std::unique_ptr<Track> newTrack(Track::TrackIDs id, quint64 measurementId = quelto::bench::uniqueId())
{
    std::unique_ptr<Track> track(Track::constructFromID(id));
    track->setMeasurementId(measurementId);
    track->setDeviceSerial(kDevice);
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

QList<double> vectorValue(quint32 n)
{
    return QList<double>{n * 0.001, -n * 0.002, 9.81};
}

// A track whose first chunk is full (and so saved once).
std::unique_ptr<Track> fullChunkTrack(Track::TrackIDs id)
{
    auto track = newTrack(id);
    for (quint32 n = 0; n < kChunk; ++n) {
        if (track->getType() == Vector)
            track->AddVectorSample(n, vectorValue(n));
        else
            track->addScalarSample(n, n * 0.001);
    }
    return track;
}

// Every sample of the chunk as fullChunkTrack made it.
bool chunkHoldsItsValues(TrackChunk* chunk)
{
    if (chunk->getType() == Vector) {
        const auto pairs = chunk->getVectorSamplePairs(0, kChunk - 1);
        if (pairs.first.size() != int(kChunk))
            return false;
        for (int i = 0; i < pairs.first.size(); ++i)
            if (pairs.first.at(i) != quint32(i) || pairs.second.at(i) != vectorValue(quint32(i)))
                return false;
        return true;
    }
    const auto pairs = chunk->getScalarSamplePairs(0, kChunk - 1);
    if (pairs.first.size() != int(kChunk))
        return false;
    for (int i = 0; i < pairs.first.size(); ++i)
        if (pairs.first.at(i) != quint32(i) || pairs.second.at(i) != i * 0.001)
            return false;
    return true;
}

// The raw baseline of a chunk file: its bytes written with one fdatasync, or
// read; seconds per file, the best of a few.
double rawChunkFile(const QString& path, bool write)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    const QString folder = quelto::bench::sharedFolder() + "/raw_chunk_" + QString::number(quelto::bench::uniqueId());
    double best = -1;
    if (quelto::bench::rawWriteFiles(folder, {bytes}) < 0)
        return -1;
    for (int i = 0; i < 10; ++i) {
        QList<QByteArray> read;
        const double t = write ? quelto::bench::rawWriteFiles(folder, {bytes})
                               : quelto::bench::rawReadFiles(folder, 1, &read);
        if (t < 0 || (!write && read.value(0) != bytes))
            return -1;
        best = best < 0 ? t : qMin(best, t);
    }
    QDir(folder).removeRecursively();
    return best;
}

void chunkSave(benchmark::State& state, Track::TrackIDs id)
{
    auto track = fullChunkTrack(id);
    TrackChunk* chunk = track->getTrackChunks().first();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        chunk->saveToDisk();
    const double seconds = timer.nsecsElapsed() / 1e9 / double(state.iterations());
    state.counters["file_bytes"] = double(QFileInfo(chunk->getAbsoluteFileName()).size());
    state.counters["samples"] = chunk->getNumberOfSamples();
    track->releaseChunk(chunk);
    chunk->loadSelfFromDisk();
    if (!chunkHoldsItsValues(chunk))
        state.SkipWithError("saved values differ");
    const double raw = rawChunkFile(chunk->getAbsoluteFileName(), true);
    state.counters["raw_write_ms"] = raw * 1e3;
    state.counters["time_ratio_to_raw"] = seconds / raw;
}

void chunkLoad(benchmark::State& state, Track::TrackIDs id)
{
    auto track = fullChunkTrack(id);
    TrackChunk* chunk = track->getTrackChunks().first();
    track->saveAndReleaseData();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        track->releaseChunk(chunk);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        chunk->loadSelfFromDisk();
        seconds += timer.nsecsElapsed() / 1e9;
    }
    seconds /= double(state.iterations());
    state.counters["file_bytes"] = double(QFileInfo(chunk->getAbsoluteFileName()).size());
    state.counters["samples"] = chunk->getNumberOfSamples();
    if (!chunkHoldsItsValues(chunk))
        state.SkipWithError("loaded values differ");
    const double raw = rawChunkFile(chunk->getAbsoluteFileName(), false);
    state.counters["raw_read_ms"] = raw * 1e3;
    state.counters["time_ratio_to_raw"] = seconds / raw;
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

// The baseline of a lookup: a binary search in one flat sorted array.
double rawLookupSeconds(quint32 samples, const QVector<quint32>& asked)
{
    QVector<quint32> keys(static_cast<int>(samples));
    QVector<double> values(static_cast<int>(samples));
    for (quint32 n = 0; n < samples; ++n) {
        keys[int(n)] = n;
        values[int(n)] = n;
    }
    QElapsedTimer timer;
    timer.start();
    double sum = 0;
    for (const quint32 n : asked)
        sum += values.at(int(std::lower_bound(keys.constBegin(), keys.constEnd(), n) - keys.constBegin()));
    benchmark::DoNotOptimize(sum);
    return timer.nsecsElapsed() / 1e9 / asked.size();
}

void randomLookups(benchmark::State& state, Track* track, quint32 samples)
{
    QVector<quint32> asked(1 << 20);
    QRandomGenerator random(7);
    for (quint32& n : asked)
        n = random.bounded(samples);
    int i = 0;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            track->getScalarSample(asked[i & ((1 << 20) - 1)], nullptr, nullptr, 0, Track::Left, nullptr));
        ++i;
    }
    const double each = timer.nsecsElapsed() / 1e9 / double(state.iterations());
    for (int k = 0; k < 10000; ++k) {
        bool exact = false;
        if (track->getScalarSample(asked[k], &exact, nullptr, 0, Track::Left, nullptr) != asked[k] || !exact) {
            state.SkipWithError("lookup answered another value");
            return;
        }
    }
    const double raw = rawLookupSeconds(samples, asked);
    state.counters["raw_lookup_ns"] = raw * 1e9;
    state.counters["time_ratio_to_raw"] = each / raw;
}

// 1 M random single-sample lookups in a warm track of 10 chunks.
void BM_RandomLookupWarm(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_TEMP);
    const quint32 samples = 10 * kChunk;
    for (quint32 n = 0; n < samples; ++n)
        track->addScalarSample(n, n);
    randomLookups(state, track.get(), samples);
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
    randomLookups(state, track.get(), samples);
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
    double seconds = 0;
    QPair<QList<quint32>, QList<double>> pairs;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            releaseIdle(track.get(), 0);
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        track->requestData(from, to);
        pairs = track->getScalarSamplePairs(from, to);
        track->releaseData(from, to);
        seconds += timer.nsecsElapsed() / 1e9;
    }
    seconds /= double(state.iterations());
    bool good = pairs.first.size() == 400000;
    for (int i = 0; good && i < pairs.first.size(); ++i)
        good = pairs.first.at(i) == from + quint32(i) && pairs.second.at(i) == double(from + quint32(i));
    if (!good)
        state.SkipWithError("range read other values");
    // Baseline: the same pairs copied out of flat arrays into the lists a
    // reader gets.
    QVector<quint32> keys(400000);
    QVector<double> values(400000);
    for (int i = 0; i < 400000; ++i) {
        keys[i] = from + quint32(i);
        values[i] = from + i;
    }
    double raw = -1;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        QList<quint32> k;
        QList<double> v;
        k.reserve(keys.size());
        v.reserve(values.size());
        for (int i = 0; i < keys.size(); ++i) {
            k.append(keys.at(i));
            v.append(values.at(i));
        }
        benchmark::DoNotOptimize(v.size());
        const double t = timer.nsecsElapsed() / 1e9;
        raw = raw < 0 ? t : qMin(raw, t);
    }
    state.counters["samples"] = 400000;
    state.counters["raw_copy_ms"] = raw * 1e3;
    state.counters["time_ratio_to_copy"] = seconds / raw;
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

// A week of one 64 Hz channel: 604800 s x 64 = 38 707 200 samples, one
// measurement that the write case leaves in the run's shared tree for the
// read case (a process of its own).
constexpr quint32 kWeek = 604800u * 64u;
constexpr quint64 kWeekMeasurement = 0x3EE7;

double weekValue(quint32 n)
{
    return 1000.0 + (n % 6400) * 0.01;
}

QString rawWeekFolder()
{
    return quelto::bench::sharedFolder() + "/raw_week";
}

// The bytes of one chunk's samples as the raw baseline writes them: 12 per
// sample, the number and the value.
QByteArray rawWeekFile(quint32 from, quint32 count)
{
    QByteArray bytes(int(count) * 12, Qt::Uninitialized);
    char* p = bytes.data();
    for (quint32 n = from; n < from + count; ++n, p += 12) {
        const double v = weekValue(n);
        memcpy(p, &n, 4);
        memcpy(p + 4, &v, 8);
    }
    return bytes;
}

void BM_WeekAt64HzWrite(benchmark::State& state)
{
    for (auto _ : state) {
        quelto::bench::resetPeakRss();
        auto track = newTrack(Track::MS5637_PRESS, kWeekMeasurement);
        track->clearSamples();
        QElapsedTimer timer;
        timer.start();
        for (quint32 n = 0; n < kWeek; ++n) {
            track->addScalarSample(n, weekValue(n));
            if (n % kChunk == 0)
                releaseIdle(track.get());
        }
        track->saveAndReleaseData();
        releaseIdle(track.get(), 0);
        const double writeSeconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(writeSeconds);
        const double peak = quelto::bench::peakRssMiB();
        const int chunks = track->getTrackChunks().size();
        const double filesMB = folderBytes(track->chunkFolder()) / quelto::bench::kMB;
        if (track->getNumberOfSamples() != kWeek) {
            state.SkipWithError("samples lost");
            return;
        }
        track.reset();

        // Baseline: the same 12 bytes per sample into as many files, one
        // fdatasync each; the bytes are made outside the timed writes.
        QDir(rawWeekFolder()).removeRecursively();
        double raw = 0;
        for (int c = 0; c < chunks; ++c) {
            const quint32 from = quint32(c) * kChunk;
            const QByteArray bytes = rawWeekFile(from, qMin(kChunk, kWeek - from));
            const QString folder = rawWeekFolder() + "/" + QString::number(c);
            const double t = quelto::bench::rawWriteFiles(folder, {bytes});
            if (t < 0) {
                state.SkipWithError("raw baseline failed");
                return;
            }
            raw += t;
        }
        state.counters["write_s"] = writeSeconds;
        state.counters["raw_write_s"] = raw;
        state.counters["time_ratio_to_raw"] = writeSeconds / raw;
        state.counters["chunks"] = chunks;
        state.counters["files_MB"] = filesMB;
        state.counters["peak_rss_MiB"] = peak;
    }
}
BENCHMARK(BM_WeekAt64HzWrite)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

// The week read back in a fresh process, every value checked (outside the
// timed reads, on both sides), beside a raw read of the baseline's files.
void BM_WeekAt64HzRead(benchmark::State& state)
{
    auto track = newTrack(Track::MS5637_PRESS, kWeekMeasurement);
    if (!QFileInfo::exists(track->getAbsoluteFileName()) || !QFileInfo::exists(rawWeekFolder())) {
        if (!quelto::bench::runCaseInChild(QStringLiteral("BM_WeekAt64HzWrite/iterations:1/manual_time"))) {
            state.SkipWithError("the week could not be written");
            return;
        }
    }
    for (auto _ : state) {
        quelto::bench::resetPeakRss();
        track->setLoadMode(Storable::MetaDataOnly);
        QElapsedTimer timer;
        timer.start();
        if (!track->loadManualFromDisk(track->getAbsoluteFileName())) {
            state.SkipWithError("track record unreadable");
            return;
        }
        double readSeconds = timer.nsecsElapsed() / 1e9;
        quint64 read = 0;
        bool good = true;
        for (quint32 from = 0; from < kWeek; from += kChunk) {
            const quint32 to = from + kChunk - 1;
            timer.restart();
            track->requestData(from, to);
            const auto pairs = track->getScalarSamplePairs(from, to);
            track->releaseData(from, to);
            releaseIdle(track.get());
            readSeconds += timer.nsecsElapsed() / 1e9;
            for (int i = 0; good && i < pairs.first.size(); ++i)
                good = pairs.first.at(i) == from + quint32(i) && pairs.second.at(i) == weekValue(from + quint32(i));
            read += quint64(pairs.first.size());
        }
        state.SetIterationTime(readSeconds);
        const double peak = quelto::bench::peakRssMiB();
        if (!good || read != kWeek) {
            state.SkipWithError("samples lost or changed");
            return;
        }

        double raw = 0;
        quint64 rawRead = 0;
        const int files = QDir(rawWeekFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        for (int c = 0; c < files; ++c) {
            QList<QByteArray> contents;
            const double t = quelto::bench::rawReadFiles(rawWeekFolder() + "/" + QString::number(c), 1, &contents);
            if (t < 0) {
                state.SkipWithError("raw baseline failed");
                return;
            }
            raw += t;
            const QByteArray& bytes = contents.first();
            const quint32 from = quint32(c) * kChunk;
            if (bytes != rawWeekFile(from, quint32(bytes.size() / 12))) {
                state.SkipWithError("raw files changed");
                return;
            }
            rawRead += quint64(bytes.size() / 12);
        }
        if (rawRead != kWeek) {
            state.SkipWithError("raw files incomplete");
            return;
        }
        state.counters["read_s"] = readSeconds;
        state.counters["raw_read_s"] = raw;
        state.counters["time_ratio_to_raw"] = readSeconds / raw;
        state.counters["samples"] = double(read);
        state.counters["peak_rss_MiB"] = peak;
    }
}
BENCHMARK(BM_WeekAt64HzRead)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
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
