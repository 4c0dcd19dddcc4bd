// Plotting a week: one 64 Hz channel of 7 days (38 707 200 samples) stored
// in chunks as the storage stores them, made once per run in the run's
// shared temporary tree.
//
// Figures: time to first plot (opening the measurement and filling the
// default 1000-sample view; filling the whole-track preview down-sampled to
// 1920 units), redraw time for views of 1 000, 100 000 and 1 000 000 samples
// and the whole track, each down-sampled to a 1920-unit plot (ms per
// redraw), and the peak resident memory during the redraws. Each case runs
// in a process of its own; every point list is checked against the plain
// reading of the whole range (the list algorithm over all its samples) or,
// for the whole track, against the values the samples were written with.
// The baseline is a raw read of the same samples from a flat file of 12
// bytes per sample (number and value), down-sampled the same way, measured
// in the same run.
#include "BenchEnvironment.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Gui/PlotterBackend.h"
#include "support/StorageThreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr quint32 kWeek = 604800u * 64u;
constexpr quint64 kMeasurement = 0x91e7;
constexpr quint64 kDevice = 0xbe7c5;
constexpr Track::TrackIDs kTrack = Track::MS5637_PRESS;
constexpr int kPlotWidth = 1920;
constexpr int kRedraws = 5;

double weekValue(quint32 n)
{
    return 1000.0 + (n % 6400) * 0.01;
}

QString rawFile()
{
    return quelto::bench::sharedFolder() + "/raw_week.bin";
}

QString madeMarker()
{
    return quelto::bench::sharedFolder() + "/week_made";
}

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

quint32 stepFor(qint64 length)
{
    return quint32(std::max<qint64>(1, length / kPlotWidth));
}

// The measurement as the storage keeps it, and the raw baseline file.
void BM_MakeWeek(benchmark::State& state)
{
    for (auto _ : state) {
        Measurement measurement(nullptr, kMeasurement);
        measurement.setSamplingRate(64);
        measurement.setStartTime(QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC));
        measurement.addDeviceToMeasurement(kDevice);
        Track* track = measurement.AddTrackFromID(kDevice, kTrack, 0);
        QElapsedTimer timer;
        timer.start();
        for (quint32 n = 0; n < kWeek; ++n) {
            track->addScalarSample(n, weekValue(n));
            if (n % 100000 == 0)
                releaseIdle(track);
        }
        track->saveAndReleaseData();
        releaseIdle(track, 0);
        if (!measurement.saveToDisk() || !measurement.getTrackList(kDevice)->saveToDisk()) {
            state.SkipWithError("measurement not saved");
            return;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (track->getNumberOfSamples() != kWeek) {
            state.SkipWithError("samples lost");
            return;
        }
        measurement.unloadAllData();
        QFile raw(rawFile());
        if (!raw.open(QIODevice::WriteOnly)) {
            state.SkipWithError("raw file not written");
            return;
        }
        QByteArray block;
        for (quint32 n = 0; n < kWeek; ++n) {
            const double v = weekValue(n);
            block.append(reinterpret_cast<const char*>(&n), 4);
            block.append(reinterpret_cast<const char*>(&v), 8);
            if (block.size() >= (1 << 22) || n + 1 == kWeek) {
                raw.write(block);
                block.clear();
            }
        }
        raw.close();
        QFile marker(madeMarker());
        marker.open(QIODevice::WriteOnly);
        state.SetIterationTime(seconds);
        state.counters["write_s"] = seconds;
    }
}
BENCHMARK(BM_MakeWeek)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

bool ensureWeek()
{
    if (QFileInfo::exists(madeMarker()))
        return true;
    return quelto::bench::runCaseInChild(QStringLiteral("BM_MakeWeek/iterations:1/manual_time"))
           && QFileInfo::exists(madeMarker());
}

// The back end over the stored week, opened as the application opens it.
struct Opened
{
    MeasurementController controller;
    PlotterBackend backend{&controller};
    Measurement* measurement = nullptr;

    bool open()
    {
        controller.scanMeasurement(kMeasurement);
        measurement = controller.getMeasurementOnHostById(kMeasurement);
        return measurement && measurement->hasDeviceTrack(QString::number(kDevice, 16), kTrack);
    }
    ~Opened()
    {
        if (measurement)
            measurement->unloadAllData();
    }
};

PlotLineRequest lineRequest(qint64 left, qint64 right, quint32 step)
{
    PlotLineRequest request;
    static QObject stand;
    request.series = {QPointer<QObject>(&stand)};
    request.measurementId = kMeasurement;
    request.deviceSerial = kDevice;
    request.trackId = kTrack;
    request.rangeLeft = qint32(left);
    request.rangeRight = qint32(right);
    request.downsamplingFactor = step;
    return request;
}

// The points of a view over the week as the list algorithm gives them for
// these contiguous samples: spare points at left - 1 and right + 1 inside
// the track, then every step-th sample of [max(left, 0), right].
QList<QPointF> expectedPoints(qint64 left, qint64 right, quint32 step)
{
    QList<QPointF> points;
    const bool whole = left == 0 && right == 0;
    const qint64 first = 0;
    const qint64 last = kWeek - 1;
    if (whole) {
        left = first;
        right = last;
    }
    if (left > first)
        points.append(QPointF(double(left - 1), weekValue(quint32(left - 1))));
    const qint64 from = std::max<qint64>(left, 0);
    const qint64 to = std::min<qint64>(right, last);
    for (qint64 s = from; s <= to; s += step)
        points.append(QPointF(double(s), weekValue(quint32(s))));
    if (right < last)
        points.append(QPointF(double(right + 1), weekValue(quint32(right + 1))));
    return points;
}

// The same view read whole and down-sampled in memory, the way the list
// algorithm reads: every sample of the range in one list.
QList<QPointF> plainReading(Track* track, qint64 left, qint64 right, quint32 step)
{
    QList<QPointF> points;
    if (left > 0) {
        bool exact = false;
        bool inexact = false;
        quint32 found = 0;
        const double v = track->getScalarSample(quint32(left - 1), &exact, &inexact, 4294967295u, Track::Left, &found);
        points.append(QPointF(double(exact ? left - 1 : found), v));
    }
    const quint32 from = quint32(std::max<qint64>(left, 0));
    track->requestData(from, quint32(right));
    const auto pairs = track->getScalarSamplePairs(from, quint32(right));
    track->releaseData(from, quint32(right));
    for (int i = 0; i < pairs.first.size(); i += int(step))
        points.append(QPointF(double(pairs.first.at(i)), pairs.second.at(i)));
    if (right < kWeek - 1) {
        bool exact = false;
        bool inexact = false;
        quint32 found = 0;
        const double v =
            track->getScalarSample(quint32(right + 1), &exact, &inexact, 4294967295u, Track::Right, &found);
        points.append(QPointF(double(exact ? right + 1 : found), v));
    }
    return points;
}

// Raw baseline: the range's 12-byte records read from the flat file and
// every step-th one taken; seconds.
double rawView(qint64 left, qint64 right, quint32 step, qint64* points)
{
    QFile file(rawFile());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 from = std::max<qint64>(left, 0);
    const qint64 to = std::min<qint64>(right, kWeek - 1);
    QElapsedTimer timer;
    timer.start();
    *points = 0;
    constexpr qint64 kBlock = 100000;
    double sink = 0;
    for (qint64 s = from; s <= to; s += kBlock) {
        const qint64 n = std::min(kBlock, to - s + 1);
        file.seek(s * 12);
        const QByteArray bytes = file.read(n * 12);
        if (bytes.size() != n * 12)
            return -1;
        for (qint64 i = (step - (s - from) % step) % step; i < n; i += step) {
            double v = 0;
            memcpy(&v, bytes.constData() + i * 12 + 4, 8);
            sink += v;
            ++*points;
        }
    }
    benchmark::DoNotOptimize(sink);
    return timer.nsecsElapsed() / 1e9;
}

// Opening the stored measurement and filling the default view (centre 0,
// 1000 samples), then the whole-track preview.
void BM_FirstPlot(benchmark::State& state)
{
    if (!ensureWeek()) {
        state.SkipWithError("the week could not be made");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Opened opened;
        if (!opened.open()) {
            state.SkipWithError("measurement not opened");
            return;
        }
        QList<QPointF> view;
        if (opened.backend.computeLinePoints(lineRequest(-500, 500, 1), &view) != PlotLineOutcome::Points) {
            state.SkipWithError("default view not filled");
            return;
        }
        const double firstMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        QList<QPointF> preview;
        const quint32 step = stepFor(kWeek);
        if (opened.backend.computeLinePoints(lineRequest(0, 0, step), &preview) != PlotLineOutcome::Points) {
            state.SkipWithError("preview not filled");
            return;
        }
        const double previewMs = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime((firstMs + previewMs) / 1e3);
        if (view != expectedPoints(-500, 500, 1) || preview != expectedPoints(0, 0, step)) {
            state.SkipWithError("points differ");
            return;
        }
        qint64 rawPoints = 0;
        const double rawFirst = rawView(0, 500, 1, &rawPoints);
        const double rawPreview = rawView(0, kWeek - 1, step, &rawPoints);
        if (rawFirst < 0 || rawPreview < 0 || rawPoints != preview.size()) {
            state.SkipWithError("raw baseline failed");
            return;
        }
        state.counters["first_view_ms"] = firstMs;
        state.counters["preview_ms"] = previewMs;
        state.counters["preview_points"] = preview.size();
        state.counters["raw_first_view_ms"] = rawFirst * 1e3;
        state.counters["raw_preview_ms"] = rawPreview * 1e3;
        state.counters["preview_ratio_to_raw"] = previewMs / (rawPreview * 1e3);
    }
}
BENCHMARK(BM_FirstPlot)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Redraws of a view of the given length (0: the whole track) at moving
// centres, down-sampled to the plot width.
void BM_Redraw(benchmark::State& state)
{
    if (!ensureWeek()) {
        state.SkipWithError("the week could not be made");
        return;
    }
    const qint64 length = state.range(0);
    Opened opened;
    if (!opened.open()) {
        state.SkipWithError("measurement not opened");
        return;
    }
    const quint32 step = stepFor(length == 0 ? kWeek : length);
    for (auto _ : state) {
        // One fill before the timed ones: the view the user came from.
        QList<QPointF> points;
        const qint64 centre0 = kWeek / 3;
        opened.backend.computeLinePoints(length == 0 ? lineRequest(0, 0, step)
                                                     : lineRequest(centre0 - length / 2, centre0 + length / 2, step),
                                         &points);
        quelto::bench::resetPeakRss();
        double seconds = 0;
        bool good = true;
        QList<QPair<qint64, qint64>> views;
        for (int r = 0; r < kRedraws; ++r) {
            const qint64 centre = centre0 + qint64(r) * std::max<qint64>(length / 10, 64);
            const qint64 left = length == 0 ? 0 : centre - length / 2;
            const qint64 right = length == 0 ? 0 : centre + length / 2;
            views.append({left, right});
            QElapsedTimer timer;
            timer.start();
            const PlotLineOutcome outcome = opened.backend.computeLinePoints(lineRequest(left, right, step), &points);
            seconds += timer.nsecsElapsed() / 1e9;
            good = good && outcome == PlotLineOutcome::Points && points == expectedPoints(left, right, step);
        }
        const double peak = quelto::bench::peakRssMiB();
        state.SetIterationTime(seconds / kRedraws);
        if (!good) {
            state.SkipWithError("points differ from the values written");
            return;
        }
        // The list algorithm's own reading gives the same points (outside
        // the timed redraws and the memory peak; not for the whole track,
        // whose one list would hold the week).
        if (length != 0 && length <= 1000000) {
            Track* track = opened.controller.getTrackList(kMeasurement, kDevice)->getTrackById(kTrack);
            const auto [left, right] = views.last();
            if (plainReading(track, left, right, step) != points) {
                state.SkipWithError("points differ from the plain reading");
                return;
            }
        }
        double raw = 0;
        for (const auto& [left, right] : views) {
            qint64 rawPoints = 0;
            const double t = rawView(left, length == 0 ? kWeek - 1 : right, step, &rawPoints);
            if (t < 0) {
                state.SkipWithError("raw baseline failed");
                return;
            }
            raw += t;
        }
        raw /= kRedraws;
        state.counters["view_samples"] = double(length == 0 ? kWeek : length);
        state.counters["step"] = step;
        state.counters["points"] = points.size();
        state.counters["redraw_ms"] = seconds / kRedraws * 1e3;
        state.counters["raw_ms"] = raw * 1e3;
        state.counters["time_ratio_to_raw"] = (seconds / kRedraws) / raw;
        state.counters["peak_rss_MiB"] = peak;
    }
}
BENCHMARK(BM_Redraw)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    const int ran = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (ran >= 0)
        return ran;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    quelto::test::startStorageThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
