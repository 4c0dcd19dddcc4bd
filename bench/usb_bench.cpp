// The cable path: 1000 flash-page answers of 2048 bytes travel from the
// simulated device through a real pseudo-terminal and the USB link into the
// registry's receivedMessageFromDevice; and the time from a port being listed
// to its device being online after a scan.
//
// Each case runs in a process of its own and measures its raw baseline in the
// same run: the same bytes through a bare pseudo-terminal pair (written on the
// master side, read on the slave side), and for the identification the bare
// round trip of the query and its answer. Figures: MB/s, pages/s, ms, and the
// ratio to the baseline. Goals: at least 5 MB/s (USB full speed carries about
// 1.2 MB/s); identification within 50 ms of the scan.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Store.h"
#include "Helper.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace quelto::test;

namespace {

constexpr int kPages = 1000;

QByteArray pageData(int i)
{
    QByteArray page = testPatternPage();
    page[0] = char(i & 0xFF);
    page[1] = char((i >> 8) & 0xFF);
    return page;
}

// Bytes through a bare pseudo-terminal pair: written to the master, read
// from the slave, one thread. Seconds, or -1 when the bytes differ.
double barePty(const QByteArray& bytes)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
    QByteArray got;
    got.reserve(bytes.size());
    qint64 sent = 0;
    char buffer[65536];
    QElapsedTimer timer;
    timer.start();
    while (got.size() < bytes.size()) {
        pollfd fds[2] = {{master, short(sent < bytes.size() ? POLLOUT : 0), 0}, {slave, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (sent < bytes.size() && (fds[0].revents & POLLOUT)) {
            const ssize_t n = ::write(master, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (n > 0)
                sent += n;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(slave, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(master);
    ::close(slave);
    return got == bytes ? seconds : -1;
}

// The query and its answer through a bare pair: the device's side answers
// what it reads on the master.
double bareRoundTrip(const QByteArray& query, const QByteArray& answer)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    char buffer[256];
    QElapsedTimer timer;
    timer.start();
    bool ok = ::write(slave, query.constData(), size_t(query.size())) == query.size();
    QByteArray asked;
    while (ok && asked.size() < query.size()) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        ok = n > 0;
        if (ok)
            asked.append(buffer, int(n));
    }
    ok = ok && asked == query && ::write(master, answer.constData(), size_t(answer.size())) == answer.size();
    QByteArray got;
    while (ok && got.size() < answer.size()) {
        const ssize_t n = ::read(slave, buffer, sizeof buffer);
        ok = n > 0;
        if (ok)
            got.append(buffer, int(n));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    ::close(master);
    ::close(slave);
    return ok && got == answer ? seconds : -1;
}

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void BM_CablePath(benchmark::State& state)
{
    const bool logs = state.range(0) != 0;
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        Helper::getInstance()->setSetting(QString::fromLatin1(key), logs);
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), true);

    const quint64 serial = 0x5e41a1;
    SimulatedDevice device(serial);
    FlashAddress address(0, 8, 0);
    const FlashAddress first = address;
    QList<QByteArray> expected;
    QByteArray wire;
    for (int i = 0; i < kPages; ++i) {
        device.flash().setPage(address, pageData(i));
        const QByteArray answer = frame(7, "<SndFlashPage>", pageData(i));
        expected << answer;
        wire += answer;
        if (i + 1 < kPages)
            address.incrementAddressByOnePage();
    }
    const FlashAddress last = address;

    const QByteArray query = QByteArray("<msg>", 5) + QByteArray(1, '\0') + "<GetSerial></msg>\r\n";
    // Baselines: the best of three, so a cold first pass does not flatter the ratio.
    double bareStream = -1;
    double bareIdentify = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = barePty(wire);
        const double r = bareRoundTrip(query, frame(0, "<SndSerial>", be64(serial)));
        bareStream = (s > 0 && (bareStream < 0 || s < bareStream)) ? s : bareStream;
        bareIdentify = (r > 0 && (bareIdentify < 0 || r < bareIdentify)) ? r : bareIdentify;
    }
    if (bareStream <= 0 || bareIdentify <= 0) {
        state.SkipWithError("bare pseudo-terminal baseline failed");
        return;
    }

    QTemporaryDir folder;
    auto ports = std::make_shared<ListedSerialPorts>();
    DevicesModel model;
    DeviceManager registry(nullptr, &model, nullptr, nullptr);
    double identifySeconds = 0;
    double streamSeconds = 0;
    for (auto _ : state) {
        InterfaceManagerPC manager(ports);
        manager.stopScan();
        registry.setInterfaceManager(&manager);
        manager.setDeviceManager(&registry);
        PseudoTerminalPort port(device, ports, folder.path());

        int pages = 0;
        bool intact = true;
        QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &manager,
                         [&](quint64 from, const QByteArray& f) {
                             if (f.size() != expected.first().size())
                                 return; // the serial answer
                             intact = intact && from == serial && pages < kPages && f == expected.at(pages);
                             ++pages;
                         });

        QElapsedTimer timer;
        if (!port.plugIn()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        timer.start();
        manager.scanUSB();
        if (!waitFor([&] { return registry.getDeviceOnline(serial); }, 10000)) {
            state.SkipWithError("device not identified");
            return;
        }
        identifySeconds = timer.nsecsElapsed() / 1e9;

        timer.restart();
        registry.writeToDevice(serial, frame(7, "<GetFlashPages>", be32(first.toQuint32()) + be32(last.toQuint32())));
        if (!waitFor([&] { return pages >= kPages; }, 60000) || !intact) {
            state.SkipWithError("pages lost or changed");
            return;
        }
        streamSeconds = timer.nsecsElapsed() / 1e9;
        registry.setInterfaceManager(nullptr);
    }
    Store::drop();
    const double mb = kPages * 2048 / 1e6;
    state.counters["MB_per_s"] = mb / streamSeconds;
    state.counters["pages_per_s"] = kPages / streamSeconds;
    state.counters["identify_ms"] = identifySeconds * 1e3;
    std::printf("logs %s: %d pages in %.1f ms: %.1f MB/s, %.0f pages/s (%.1fx a bare pseudo-terminal at %.0f MB/s); "
                "listed to online after a scan: %.2f ms (%.1fx a bare query round trip of %.3f ms)\n",
                logs ? "on" : "off", kPages, streamSeconds * 1e3, mb / streamSeconds, kPages / streamSeconds,
                streamSeconds / bareStream, wire.size() / 1e6 / bareStream, identifySeconds * 1e3,
                identifySeconds / bareIdentify, bareIdentify * 1e3);
}
BENCHMARK(BM_CablePath)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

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
