// UWB positioning figures: Friedlander solves per second for 3, 4 and 5
// anchors, and the heat map of one player over a 90-minute match.
//
// Goals: a match of 44 tags x 6 reference anchors x 20 Hz x 5400 s (about
// 28.5 million solves) at least ten times faster than real time on one core,
// i.e. >= 52,800 solves/s; one kit's heat map <= 48 MiB; a full match redrawn
// in well under a second.
#include "BenchEnvironment.h"
#include "DSP/FriedLanderSolver.h"
#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>

#include <cmath>
#include <random>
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

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
