// UWB positioning figures: Friedlander solves per second for 3, 4 and 5
// anchors, the heat map of one player over a 90-minute match, and the whole
// positioning pipeline over a synthetic match of 22 players x 2 tags and 6
// anchors: offline per stage for 30 and 90 minutes with peak memory, live
// runs on 500 ms of new data, and one statistics tick.
//
// Pipeline goals: a 90-minute match offline in under 10 minutes on one
// core; peak RSS under 4 GiB and within 20 % between 30 and 90 minutes;
// live runs under 250 ms; a tick under 10 ms (it runs on the GUI thread).
//
// Goals: a match of 44 tags x 6 reference anchors x 20 Hz x 5400 s (about
// 28.5 million solves) at least ten times faster than real time on one core,
// i.e. >= 52,800 solves/s; one kit's heat map <= 48 MiB; a full match redrawn
// in well under a second.
#include "BenchEnvironment.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "DSP/DecaProcessor.h"
#include "DSP/FriedLanderSolver.h"
#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QThreadPool>

#include "support/StorageThreads.h"
#include "support/UwbMatchGenerator.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double kPitchWidth = 68.0;
constexpr double kPitchLength = 105.0;
constexpr double kSolvesPerSecondOfMatch = 44.0 * 6.0 * 20.0;

AnchorPositionMap pitchAnchors()
{
    return {{1, QVector3D(-34, 105, 0)}, {2, QVector3D(0, 105, 0)}, {3, QVector3D(34, 105, 0)},
            {4, QVector3D(-34, 0, 0)},   {5, QVector3D(0, 0, 0)},   {6, QVector3D(34, 0, 0)}};
}

struct SolveInput
{
    QList<double> tdoa;
    QList<quint32> keys;
};

// Random tags on the pitch, each with a random reference anchor and n others,
// with exact time differences as the pipeline forms them.
std::vector<SolveInput> makeInputs(int n, int count)
{
    const AnchorPositionMap anchors = pitchAnchors();
    std::mt19937 rng(12345u + unsigned(n));
    std::uniform_real_distribution<double> xs(-kPitchWidth / 2, kPitchWidth / 2);
    std::uniform_real_distribution<double> ys(0.0, kPitchLength);
    std::uniform_int_distribution<int> refs(1, 6);
    auto dist = [](double x, double y, const QVector3D& a) { return std::hypot(x - a.x(), y - a.y()); };
    auto norm = [](const QVector3D& a) { return std::hypot(double(a.x()), double(a.y())); };

    std::vector<SolveInput> inputs;
    inputs.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double x = xs(rng), y = ys(rng);
        const quint8 reference = quint8(refs(rng));
        const QVector3D r = anchors.value(reference);
        SolveInput in;
        for (quint8 b = 1; b <= 6 && in.keys.size() < n; ++b) {
            if (b == reference)
                continue;
            const QVector3D a = anchors.value(b);
            in.tdoa.append((dist(x, y, a) - dist(x, y, r)) - (norm(a) - norm(r)));
            in.keys.append((quint32(reference) << 16) + (quint32(b) << 8) + 7u);
        }
        inputs.push_back(in);
    }
    return inputs;
}

void BM_FriedlanderSolve(benchmark::State& state)
{
    const int n = int(state.range(0));
    FriedLanderSolver solver(nullptr, pitchAnchors(), quint8(n));
    solver.setAnchorPositions(pitchAnchors());
    const std::vector<SolveInput> inputs = makeInputs(n, 4096);
    QList<double> residuals;
    size_t i = 0;
    qint64 failed = 0;
    for (auto _ : state) {
        const SolveInput& in = inputs[i++ & 4095];
        residuals.clear();
        bool ok = false;
        benchmark::DoNotOptimize(solver.TDOAfriedlander_topo(in.tdoa, in.keys, &residuals, &ok));
        failed += ok ? 0 : 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["solves_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds of a match (44 tags, 6 references, 20 Hz) solved per second.
    state.counters["match_seconds_per_s"] =
        benchmark::Counter(double(state.iterations()) / kSolvesPerSecondOfMatch, benchmark::Counter::kIsRate);
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_FriedlanderSolve)->Arg(3)->Arg(4)->Arg(5);

// One player over 90 minutes at 20 Hz: a bounded random walk with a top
// speed of 8 m/s, in metres.
std::vector<QPointF> matchPositions()
{
    std::vector<QPointF> points;
    const int count = 90 * 60 * 20;
    points.reserve(size_t(count));
    std::mt19937 rng(4711u);
    std::normal_distribution<double> accel(0.0, 1.5);
    double x = kPitchLength / 2, y = kPitchWidth / 2, vx = 0, vy = 0;
    for (int i = 0; i < count; ++i) {
        vx += accel(rng) * 0.05;
        vy += accel(rng) * 0.05;
        const double speed = std::hypot(vx, vy);
        if (speed > 8.0) {
            vx *= 8.0 / speed;
            vy *= 8.0 / speed;
        }
        x += vx * 0.05;
        y += vy * 0.05;
        if (x < 0 || x > kPitchLength) {
            vx = -vx;
            x = std::clamp(x, 0.0, kPitchLength);
        }
        if (y < 0 || y > kPitchWidth) {
            vy = -vy;
            y = std::clamp(y, 0.0, kPitchWidth);
        }
        points.emplace_back(x, y);
    }
    return points;
}

struct KitHeatmap
{
    int scale;
    QImage image;
    GradientPalette palette{255};
    explicit KitHeatmap(int s)
        : scale(s)
        , image(int(kPitchLength * s), int(kPitchWidth * s), QImage::Format_ARGB32)
    {
        image.fill(Qt::transparent);
        palette.setColorAt(0.45, Qt::blue);
        palette.setColorAt(0.55, Qt::cyan);
        palette.setColorAt(0.65, Qt::green);
        palette.setColorAt(0.85, Qt::yellow);
        palette.setColorAt(1.0, Qt::red);
    }
    int radius() const { return int(scale * 0.15); }
    void add(HeatMapper& mapper, const std::vector<QPointF>& points) const
    {
        for (const QPointF& p : points)
            mapper.addPoint(int(p.x() * scale), int(p.y() * scale));
    }
};

void setMemoryCounters(benchmark::State& state, const KitHeatmap& kit)
{
    const double pixels = double(kit.image.width()) * kit.image.height();
    state.counters["scale_px_per_m"] = kit.scale;
    state.counters["picture_MiB"] = double(kit.image.sizeInBytes()) / (1 << 20);
    state.counters["canvas_MiB"] = pixels * 4 / (1 << 20);
    state.counters["grid_MiB"] = pixels * sizeof(qint32) / (1 << 20);
    state.counters["total_MiB"] = (double(kit.image.sizeInBytes()) + pixels * 8) / (1 << 20);
    // The same three buffers at the former fixed 200 pixels per metre.
    state.counters["total_MiB_at_200"] = (kPitchLength * 200) * (kPitchWidth * 200) * 12 / (1 << 20);
}

void BM_HeatmapAddMatch(benchmark::State& state)
{
    const std::vector<QPointF> points = matchPositions();
    KitHeatmap kit(heatmapPixelsPerMetre(kPitchLength, kPitchWidth));
    HeatMapper mapper(&kit.image, &kit.palette, kit.radius(), 128);
    for (auto _ : state)
        kit.add(mapper, points);
    state.SetItemsProcessed(state.iterations() * qint64(points.size()));
    state.counters["points_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(points.size()), benchmark::Counter::kIsRate);
    setMemoryCounters(state, kit);
}
BENCHMARK(BM_HeatmapAddMatch)->Unit(benchmark::kMillisecond);

void BM_HeatmapRedrawMatch(benchmark::State& state)
{
    const std::vector<QPointF> points = matchPositions();
    KitHeatmap kit(heatmapPixelsPerMetre(kPitchLength, kPitchWidth));
    HeatMapper mapper(&kit.image, &kit.palette, kit.radius(), 128);
    kit.add(mapper, points);
    for (auto _ : state)
        mapper.redraw();
    setMemoryCounters(state, kit);
}
BENCHMARK(BM_HeatmapRedrawMatch)->Unit(benchmark::kMillisecond);

// ---- the positioning pipeline ---------------------------------------------------

using quelto::test::UwbMatchGenerator;

constexpr int kPlayers = 22;
constexpr quint32 kSlotsPerWrite = 1200; // one minute of blinks per write

// Every tag circles a centre of its own on the pitch, in the anchors' plane.
QVector3D benchPath(quint8 tag, double t)
{
    const int kit = (tag - 1) / 2;
    const double cx = -25.0 + (kit % 6) * 10.0 + ((tag % 2) ? 0.3 : -0.3);
    const double cy = 15.0 + (kit / 6) * 22.0;
    const double w = 0.2 + 0.01 * kit;
    return QVector3D(float(cx + 4.0 * std::cos(w * t)), float(cy + 4.0 * std::sin(w * t)), 0.0f);
}

UwbMatchGenerator::Config benchMatch(double seconds)
{
    UwbMatchGenerator::Config config;
    config.kits = kPlayers;
    config.tagsPerKit = 2;
    config.seconds = seconds;
    config.path = benchPath;
    config.keepBlinks = false;
    return config;
}

// The processor with the generator's place, anchors, tags and kits, as
// its initialisation would take them from the kit model.
class BenchDecaProcessor : public DecaProcessor
{
public:
    void use(const UwbMatchGenerator& gen, Measurement* m)
    {
        anchors = gen.anchors();
        for (QueltoteDevice* anchor : anchors)
            m->getTrackList(anchor->getSerial())->getTrackById(Track::DW1000_NETWORK_STATS, true);
        place = gen.place();
        for (DecaKit* kit : gen.kits()) {
            for (QueltoteDevice* tag : kit->getTags()) {
                tags.append(tag);
                TagNumbers.append(tag->getDecaAddress());
                TrackList* list = m->getTrackList(tag->getSerial());
                for (Track::TrackIDs id :
                     {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2, Track::DW1000_3DPOSITION_REF3,
                      Track::DW1000_3DPOSITION_REF4, Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6,
                      Track::DW1000_3DPOSITION_MEDIAN_ALL_REF})
                    list->getTrackById(id, true);
            }
            TagNumbers.append(TIMEMASTER_ADDRESS);
            players.append(kit);
            kit->initHeatmap(place->getDecaPlaceSize());
        }
        taamBuffered = createComlpeteTAAMPipe();
        setInputMeasurement(m);
    }
    void setLive(bool on) { liveMode = on; }
    void tick() { QMetaObject::invokeMethod(this, "updateReceiveRate", Qt::DirectConnection); }
    // Hit/miss entries filed since the last tick (running totals, at most
    // one per sender and anchor).
    qint64 pendingEntries()
    {
        QMutexLocker locker(&hitMissMutex);
        qint64 n = 0;
        for (const HitMissPerAnchor& perAnchor : qAsConst(hitMissMap)) {
            for (const HitMissInfoList& entries : perAnchor)
                n += entries.size();
        }
        return n;
    }
};

struct MeasurementDisposer
{
    void operator()(Measurement* m) const
    {
        m->unloadAllData();
        delete m;
    }
};
using OwnedMeasurement = std::unique_ptr<Measurement, MeasurementDisposer>;

// Reads every time stamp of the anchors in the pieces the pipeline reads;
// seconds, and the samples read through *count.
double rawReadSeconds(Measurement* m, const UwbMatchGenerator& gen, qint64* count)
{
    QElapsedTimer timer;
    timer.start();
    *count = 0;
    for (QueltoteDevice* anchor : gen.anchors()) {
        Track* track = m->getDeviceTrack(anchor->getSerial(), Track::DW1000_TOA);
        if (!track)
            return -1.0;
        const quint32 max = track->getMaxSampleNumber();
        for (quint64 from = 10; from <= max; from += 8192) {
            const quint32 to = quint32(qMin<quint64>(max, from + 8191));
            track->requestData(quint32(from), to);
            *count += track->getVectorSamplePairs(quint32(from), to).first.size();
            track->releaseData(quint32(from), to);
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

// One tag's combined positions against its path; the largest distance (m)
// and the number of positions.
double readBackError(Measurement* m, const UwbMatchGenerator& gen, quint8 tag, int* positions)
{
    Track* track = m->getDeviceTrack(gen.tagSerial(tag), Track::DW1000_3DPOSITION_MEDIAN_ALL_REF);
    *positions = 0;
    if (!track)
        return 1e9;
    // A few chunks at a time, as a request may pin.
    QPair<QList<quint32>, QList<QList<double>>> pairs;
    const quint64 last = track->getMaxSampleNumber();
    for (quint64 from = 0; from <= last; from += 4096) {
        const quint32 to = quint32(qMin<quint64>(last, from + 4095));
        track->requestData(quint32(from), to);
        const auto part = track->getVectorSamplePairs(quint32(from), to);
        track->releaseData(quint32(from), to);
        pairs.first << part.first;
        pairs.second << part.second;
    }
    double worst = 0.0;
    for (int i = 0; i < pairs.first.size(); ++i) {
        const QVector3D truth = gen.tagPosition(tag, gen.sendTime(tag, pairs.first.at(i)));
        worst =
            qMax(worst, std::hypot(pairs.second.at(i).value(0) - truth.x(), pairs.second.at(i).value(1) - truth.y()));
    }
    *positions = pairs.first.size();
    return worst;
}

// Bytes this process handed to write calls so far.
double writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble();
    }
    return -1.0;
}

double currentRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Statistics ticks as the GUI thread makes them: wall and own CPU time (ms).
struct TickTimes
{
    int count = 0;
    double first = 0.0, sum = 0.0, max = 0.0, maxAfterFirst = 0.0, cpuMax = 0.0, cpuMaxAfterFirst = 0.0;
    double entriesMax = 0.0, entriesAtCpuMax = 0.0, cpuSum = 0.0;
    template <typename Processor>
    void tick(Processor& p)
    {
        // Counted before the tick starts: the tick works through these
        // (more may arrive while it waits for the lock).
        const double entries = double(p.pendingEntries());
        entriesMax = qMax(entriesMax, entries);
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCpuMs();
        p.tick();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (threadCpuMs() - cpu > cpuMax)
            entriesAtCpuMax = entries;
        cpuMax = qMax(cpuMax, threadCpuMs() - cpu);
        if (count == 0) {
            first = ms;
        } else {
            maxAfterFirst = qMax(maxAfterFirst, ms);
            cpuMaxAfterFirst = qMax(cpuMaxAfterFirst, threadCpuMs() - cpu);
        }
        sum += ms;
        cpuSum += threadCpuMs() - cpu;
        max = qMax(max, ms);
        ++count;
    }
    void report(benchmark::State& state, const std::string& prefix) const
    {
        state.counters[prefix + "count"] = count;
        state.counters[prefix + "entries_max"] = entriesMax;
        state.counters[prefix + "entries_at_cpu_max"] = entriesAtCpuMax;
        state.counters[prefix + "mean_ms"] = sum / qMax(1, count);
        state.counters[prefix + "cpu_mean_ms"] = cpuSum / qMax(1, count);
        state.counters[prefix + "max_ms"] = max;
        state.counters[prefix + "first_ms"] = first;
        state.counters[prefix + "max_after_first_ms"] = maxAfterFirst;
        state.counters[prefix + "cpu_max_ms"] = cpuMax;
        state.counters[prefix + "cpu_max_after_first_ms"] = cpuMaxAfterFirst;
    }
};

// Argument 1: 0 runs the match on this thread with no statistics ticks
// but one at the end;
// 1 runs it on another thread, as the processor controller does, while
// this thread ticks once a second, as the GUI thread does.
void BM_UwbOfflineMatch(benchmark::State& state)
{
    const double minutes = double(state.range(0));
    const bool ticking = state.range(1) != 0;
    UwbMatchGenerator gen(benchMatch(minutes * 60.0));
    OwnedMeasurement m(new Measurement(nullptr, quelto::bench::uniqueId()));
    for (quint32 slot = 0; slot < gen.slotCount(); slot += kSlotsPerWrite)
        gen.writeSlots(m.get(), slot, qMin(kSlotsPerWrite, gen.slotCount() - slot));
    m->parallelSaveMeasurementData();
    QThreadPool::globalInstance()->waitForDone();
    BenchDecaProcessor p;
    p.use(gen, m.get());
    // The heap the writing left behind goes back first, so that the peak
    // is the run's.
    malloc_trim(0);
    const double rssAtStart = currentRssMiB();
    quelto::bench::resetPeakRss();
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    const double writtenBefore = writtenBytes();
    TickTimes ticks;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuSeconds();
        if (ticking) {
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false;
            std::thread run([&]() {
                p.startProcessing();
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
                finished.notify_all();
            });
            std::unique_lock<std::mutex> lock(mutex);
            while (!finished.wait_for(lock, std::chrono::seconds(1), [&]() { return done; })) {
                lock.unlock();
                ticks.tick(p);
                lock.lock();
            }
            lock.unlock();
            run.join();
        } else {
            p.startProcessing();
        }
        seconds = timer.nsecsElapsed() / 1e9;
        cpuSeconds = processCpuSeconds() - cpuBefore;
        // A run nothing ticked through ends with one tick over all of it.
        if (!ticking)
            ticks.tick(p);
    }
    const double peak = quelto::bench::peakRssMiB();
    const double written = writtenBytes() - writtenBefore;
    QThreadPool::globalInstance()->waitForDone();
    int positions = 0;
    const double worst = readBackError(m.get(), gen, 1, &positions);
    if (positions < int(gen.slotCount()) - 10 || worst > 0.1) {
        state.SkipWithError(qPrintable(QString("read back %1 positions, worst %2 m").arg(positions).arg(worst)));
        return;
    }
    qint64 stamps = 0;
    const double raw = rawReadSeconds(m.get(), gen, &stamps);
    for (int stage = 0; stage < 4; ++stage)
        state.counters[QString("stage%1_s").arg(stage).toStdString()] = p.stageNanoseconds(stage) / 1e9;
    state.counters["total_s"] = seconds;
    state.counters["cpu_s"] = cpuSeconds;
    // Chunk files written by the run (with the end's save): grows with the
    // match, not with its square.
    state.counters["written_MiB"] = written / (1 << 20);
    ticks.report(state, "tick_");
    state.counters["solves_per_s"] = double(p.solveCount()) / qMax(1e-9, p.stageNanoseconds(3) / 1e9);
    state.counters["peak_rss_MiB"] = peak;
    state.counters["rss_at_start_MiB"] = rssAtStart;
    state.counters["stamps"] = double(stamps);
    state.counters["raw_read_s"] = raw;
    state.counters["ratio_to_raw_read"] = raw > 0 ? seconds / raw : 0.0;
    state.counters["worst_error_m"] = worst;
}
BENCHMARK(BM_UwbOfflineMatch)
    ->Args({30, 1})
    ->Args({90, 1})
    ->Args({30, 0})
    ->Args({90, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_UwbLiveRuns(benchmark::State& state)
{
    const quint32 runs = 240; // two minutes
    UwbMatchGenerator gen(benchMatch(runs * 0.5 + 1.0));
    OwnedMeasurement m(new Measurement(nullptr, quelto::bench::uniqueId()));
    BenchDecaProcessor p;
    p.use(gen, m.get());
    p.setLive(true);
    double sum = 0.0, worst = 0.0, writeSum = 0.0;
    TickTimes ticks;
    for (auto _ : state) {
        for (quint32 run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            gen.writeSlots(m.get(), run * 10, 10); // 500 ms
            writeSum += timer.nsecsElapsed() / 1e6;
            timer.restart();
            p.startProcessing();
            const double ms = timer.nsecsElapsed() / 1e6;
            sum += ms;
            worst = qMax(worst, ms);
            if (run % 2)
                ticks.tick(p);
        }
    }
    int positions = 0;
    const double error = readBackError(m.get(), gen, 1, &positions);
    if (positions < int(runs * 10) - 20 || error > 0.1) {
        state.SkipWithError(qPrintable(QString("read back %1 positions, worst %2 m").arg(positions).arg(error)));
        return;
    }
    state.counters["run_mean_ms"] = sum / runs;
    state.counters["run_max_ms"] = worst;
    // The baseline: writing the same 500 ms of stamps.
    state.counters["write_mean_ms"] = writeSum / runs;
    state.counters["ratio_to_write"] = writeSum > 0 ? sum / writeSum : 0.0;
    ticks.report(state, "tick_");
    state.counters["worst_error_m"] = error;
}
BENCHMARK(BM_UwbLiveRuns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
    quelto::bench::prepareEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    quelto::test::startStorageThreads();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
