// Heat maps of the player kits: 22 players of 100,000 positions each on
// pitches of 10 x 5, 40 x 20 and 105 x 68 m, each pitch in a process of its
// own. Figures: peak memory per kit (MB) while all 22 heat maps exist, and
// the time of one saveHeatmap (ms). Baselines in the same run: the bare
// ARGB32 picture of one kit (bytes), the same PNG bytes written as a plain
// file with one fdatasync, and the PNG encoding alone of the saved picture
// (what a save costs besides drawing). Goals: at most 30 MB per kit, a save
// below 0.5 s on the 10 x 5 m pitch and below 1 s on the 105 x 68 m one.
#include "BenchEnvironment.h"

#include "Datalayer/DecaKit.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPlayers = 22;
constexpr int kPoints = 100000;

// A player's positions: a bounded random walk from the centre (metres,
// from the top left corner), the same for every run.
std::vector<QPointF> walk(double width, double height, quint32 seed)
{
    std::vector<QPointF> points;
    points.reserve(kPoints);
    quint32 state = seed * 2654435761u + 1;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) - 0.5; // -0.5 .. 0.5
    };
    double x = width / 2, y = height / 2;
    for (int i = 0; i < kPoints; ++i) {
        x = qBound(0.0, x + next() * 0.4, width);
        y = qBound(0.0, y + next() * 0.4, height);
        points.emplace_back(x, y);
    }
    return points;
}

void heatmaps(benchmark::State& state, double width, double height)
{
    const QString folder = quelto::bench::sharedFolder() + QString::number(quelto::bench::uniqueId(), 16);
    QDir().mkpath(folder);
    std::vector<std::vector<QPointF>> tracks;
    for (int p = 0; p < kPlayers; ++p)
        tracks.push_back(walk(width, height, quint32(p + 1)));

    quelto::bench::resetPeakRss();
    const double before = quelto::bench::peakRssMiB();
    std::vector<std::unique_ptr<DecaKit>> kits;
    double saveMs = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p) {
            auto kit = std::make_unique<DecaKit>(quint64(0x100 + p));
            kit->setIsInMeasurement(true);
            kit->setStoragePath(folder);
            kit->initHeatmap(QSizeF(width, height));
            for (const QPointF& point : tracks[size_t(p)])
                kit->addPlayerHeatmapPoint(point);
            kits.push_back(std::move(kit));
        }
        QElapsedTimer timer;
        timer.start();
        for (auto& kit : kits)
            kit->saveHeatmap();
        saveMs = double(timer.nsecsElapsed()) / 1e6 / kPlayers;
    }
    const double peakPerKitMB = (quelto::bench::peakRssMiB() - before) * 1048576.0 / quelto::bench::kMB / kPlayers;

    // Read back: every picture has the kit's size and shows the walk.
    const int factor = kits.front()->getHeatmapFactor();
    const QSize expected(int(width * factor), int(height * factor));
    QList<QByteArray> files;
    for (auto& kit : kits) {
        QFile file(kit->heatmapFileName());
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("heat map picture missing");
            return;
        }
        const QByteArray bytes = file.readAll();
        const QImage picture = QImage::fromData(bytes, "PNG");
        const QPointF centre = tracks[size_t(&kit - &kits.front())].front();
        if (picture.size() != expected
            || qAlpha(picture.pixel(int(centre.x() * factor), int(centre.y() * factor))) == 0) {
            state.SkipWithError("heat map picture does not show the walk");
            return;
        }
        files << bytes;
    }
    const QString rawFolder = folder + "/raw";
    QDir().mkpath(rawFolder);
    const double rawMs = quelto::bench::rawWriteFiles(rawFolder, files) * 1e3 / kPlayers;
    const double pictureMB = double(expected.width()) * expected.height() * 4 / quelto::bench::kMB;

    // The encoding alone, of every saved picture as the kit holds it.
    double encodeMs = 0;
    for (const QByteArray& bytes : qAsConst(files)) {
        const QImage picture = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QElapsedTimer timer;
        timer.start();
        const bool saved = picture.save(&buffer, "PNG");
        encodeMs += double(timer.nsecsElapsed()) / 1e6;
        if (!saved || buffer.data() != bytes) {
            state.SkipWithError("the picture encodes to other bytes");
            return;
        }
    }
    encodeMs /= kPlayers;

    state.counters["px_per_m"] = factor;
    state.counters["peak_MB_per_kit"] = peakPerKitMB;
    state.counters["picture_MB"] = pictureMB;
    state.counters["memory_ratio"] = peakPerKitMB / pictureMB;
    state.counters["save_ms"] = saveMs;
    state.counters["raw_write_ms"] = rawMs;
    state.counters["save_ratio"] = saveMs / rawMs;
    state.counters["png_encode_ms"] = encodeMs;
    state.counters["save_to_encode"] = saveMs / encodeMs;
    std::printf("%g x %g m, %d px/m (%d x %d): peak %.1f MB per kit (bare picture %.1f MB, ratio %.2f); "
                "saveHeatmap %.1f ms (plain write of the PNG %.2f ms, ratio %.0f; PNG encoding alone %.1f ms, "
                "ratio %.2f)\n",
                width, height, factor, expected.width(), expected.height(), peakPerKitMB, pictureMB,
                peakPerKitMB / pictureMB, saveMs, rawMs, saveMs / rawMs, encodeMs, saveMs / encodeMs);
}

void BM_Heatmap_10x5(benchmark::State& state)
{
    heatmaps(state, 10, 5);
}
void BM_Heatmap_40x20(benchmark::State& state)
{
    heatmaps(state, 40, 20);
}
void BM_Heatmap_105x68(benchmark::State& state)
{
    heatmaps(state, 105, 68);
}
BENCHMARK(BM_Heatmap_10x5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heatmap_40x20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Heatmap_105x68)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
