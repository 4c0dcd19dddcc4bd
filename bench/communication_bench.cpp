// The receive path: transferDataFromInterface with frames carrying 2048-byte
// flash pages, cut from chunks of 64 B, 4 KiB, 64 KiB and 1 MiB, with the
// communication logs on and off.
//
// Each case runs in a process of its own (the program starts itself once per
// case) and measures its raw baseline in the same run: appending the same
// chunks to a buffer. Figures: MB/s and frames/s, and the ratio to the
// baseline. Goals: at least 50 MB/s with the logs off at 4 KiB chunks; the
// cost per byte does not grow with the chunk size.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

constexpr int kFrames = 4000; // about 8 MB of pages

QByteArray pageStream()
{
    QByteArray stream;
    for (int i = 0; i < kFrames; ++i) {
        QByteArray page(2048, char(i));
        stream += QByteArray("<msg>") + char(i & 0xFF) + QByteArray("<SndFlashPage>") + page + QByteArray("</msg>\r\n");
    }
    return stream;
}

void BM_Receive(benchmark::State& state)
{
    const int chunkSize = int(state.range(0));
    const bool logs = state.range(1) != 0;
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        Helper::getInstance()->setSetting(QString::fromLatin1(key), logs);

    const QByteArray stream = pageStream();
    QList<QByteArray> chunks;
    for (int i = 0; i < stream.size(); i += chunkSize)
        chunks << stream.mid(i, chunkSize);

    // Baseline: the same chunks appended to a buffer.
    QElapsedTimer timer;
    timer.start();
    QByteArray copy;
    for (const QByteArray& c : qAsConst(chunks))
        copy += c;
    const double baselineSeconds = timer.nsecsElapsed() / 1e9;
    if (copy != stream) {
        state.SkipWithError("baseline copy differs");
        return;
    }

    DevicesModel model;
    DeviceManager registry(nullptr, &model, nullptr, nullptr);
    double seconds = 0;
    qint64 frames = 0;
    for (auto _ : state) {
        InterfaceManager manager;
        manager.setDeviceManager(&registry);
        qint64 frameBytes = 0;
        frames = 0;
        QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &manager,
                         [&](quint64, const QByteArray& f) {
                             ++frames;
                             frameBytes += f.size();
                         });
        timer.restart();
        for (const QByteArray& c : qAsConst(chunks))
            manager.transferDataFromInterface(QStringLiteral("bench"), c);
        seconds = timer.nsecsElapsed() / 1e9;
        if (frames != kFrames || frameBytes != stream.size()) {
            state.SkipWithError("frames lost");
            return;
        }
    }
    Store::drop();
    const double mb = stream.size() / 1e6;
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["ratio_to_copy"] = seconds / baselineSeconds;
    std::printf("chunks of %d B, logs %s: %.1f MB/s, %.0f frames/s (%.1fx a plain copy)\n", chunkSize,
                logs ? "on" : "off", mb / seconds, frames / seconds, seconds / baselineSeconds);
}
BENCHMARK(BM_Receive)->ArgsProduct({{64, 4096, 65536, 1048576}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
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
