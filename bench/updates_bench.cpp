// The bootloader transfer: a 256 KiB image sent frame by frame to the
// simulated bootloader on a real pseudo-terminal that acknowledges at once.
//
// Each case runs in a process of its own and measures its raw baseline in the
// same run: the same frames and one-byte acknowledgements through a bare
// pseudo-terminal pair, one write and one read each way per frame. Figures:
// frames/s, KiB/s, the host's overhead per frame over the bare round trip,
// and the ratio to the baseline. Goal: host overhead per frame below 1 ms.
#include "BenchEnvironment.h"

#include "Update/Firmware/USBcommunication.h"
#include "support/BootloaderSimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace quelto::test;

namespace {

constexpr int kImageSize = 256 * 1024;

QByteArray image()
{
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    for (int i = 0; i < kImageSize; ++i)
        bytes[i] = char((i * 31 + i / 509) & 0xFF);
    return bytes;
}

bool readExactly(int fd, char* buffer, int size)
{
    int got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size_t(size - got));
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

// The frames and their acknowledgements through a bare pair. Seconds, or -1
// when a frame arrives changed.
double bareRoundTrips(const QList<QByteArray>& frames)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    char buffer[USBcommunication::kFrameSize];
    bool ok = true;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& f : frames) {
        ok = ok && ::write(slave, f.constData(), size_t(f.size())) == f.size();
        ok = ok && readExactly(master, buffer, f.size()) && QByteArray(buffer, f.size()) == f;
        ok = ok && ::write(master, "\x06", 1) == 1 && readExactly(slave, buffer, 1) && buffer[0] == 0x06;
        if (!ok)
            break;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(master);
    ::close(slave);
    return ok ? seconds : -1;
}

void BM_BootloaderTransfer(benchmark::State& state)
{
    const QByteArray bytes = image();
    QList<QByteArray> frames;
    const int packets = (kImageSize + 127) / 128;
    for (int n = 1; n <= packets; ++n)
        frames << USBcommunication::composeXModemPacket(quint32(n), bytes.mid((n - 1) * 128, 128), false);

    double bare = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = bareRoundTrips(frames);
        bare = (s > 0 && (bare < 0 || s < bare)) ? s : bare;
    }
    if (bare <= 0) {
        state.SkipWithError("bare pseudo-terminal baseline failed");
        return;
    }

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("QueltoteFirmware_200101120000K2TE.bin"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the image");
            return;
        }
    }
    auto ports = std::make_shared<ListedSerialPorts>();
    double seconds = 0;
    for (auto _ : state) {
        BootloaderSimulator loader(0x5e41a1, ports, folder.path());
        if (!loader.plugIn()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        USBcommunication transfer(loader.portName(), file);
        transfer.setReadyQueryInterval(1);
        transfer.setRebootInterval(1);
        QEventLoop loop;
        QObject::connect(&loader, &BootloaderSimulator::reset, &loop, &QEventLoop::quit);
        QObject::connect(&transfer, &USBcommunication::failed, &loop, [&] { loop.exit(1); });
        QTimer::singleShot(120000, &loop, [&] { loop.exit(2); });
        if (loop.exec() != 0) {
            state.SkipWithError("transfer failed or timed out");
            return;
        }
        seconds = timer.nsecsElapsed() / 1e9;
        const BootloaderRecord got = loader.record();
        if (got.image.left(kImageSize) != bytes || got.frames.size() != packets + 1) {
            state.SkipWithError("image arrived changed");
            return;
        }
    }
    const double perFrameMs = (seconds - bare) / packets * 1e3;
    state.counters["frames_per_s"] = packets / seconds;
    state.counters["KiB_per_s"] = kImageSize / 1024.0 / seconds;
    state.counters["overhead_ms_per_frame"] = perFrameMs;
    std::printf("%d frames of a %d KiB image in %.1f ms: %.0f frames/s, %.0f KiB/s; bare round trips %.1f ms "
                "(ratio %.1fx); host overhead %.3f ms per frame (goal below 1 ms)\n",
                packets, kImageSize / 1024, seconds * 1e3, packets / seconds, kImageSize / 1024.0 / seconds, bare * 1e3,
                seconds / bare, perFrameMs);
}
BENCHMARK(BM_BootloaderTransfer)->Iterations(1)->Unit(benchmark::kMillisecond);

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
