// The WiFi bridge path: flash-page answers from simulated bridges through 1
// and 8 bridge data links on loopback into frames at the registry, and the
// cost of one heartbeat tick with 64 bridges.
//
// Each case runs in a process of its own and measures its raw baseline in
// the same run: the same bytes through bare loopback TCP connections, and 64
// bare socket writes for the tick. Figures: aggregate MB/s and the ratio to
// the baseline; µs per tick. Goals: at least 10 MB/s; a tick below 1 ms.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "Helper.h"
#include "support/BridgeSimulator.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"
#include "support/SimulatedDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <memory>

using namespace quelto::test;

namespace {

constexpr int kPages = 2000;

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

QHostAddress bridgeAddress(int i)
{
    return QHostAddress(QHostAddress(QStringLiteral("127.0.0.2")).toIPv4Address() + quint32(i));
}

// The same bytes over bare loopback connections, read whole at the other end.
double bareLoopback(const QByteArray& wire, int links)
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return -1;
    QList<QTcpSocket*> clients;
    QList<QTcpSocket*> accepted;
    for (int i = 0; i < links; ++i) {
        auto* client = new QTcpSocket(&server);
        client->connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
        clients << client;
    }
    if (!waitFor(
            [&] {
                while (server.hasPendingConnections())
                    accepted << server.nextPendingConnection();
                return accepted.size() == links;
            },
            5000))
        return -1;
    qint64 received = 0;
    for (QTcpSocket* socket : accepted)
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, &received] { received += socket->readAll().size(); });
    QElapsedTimer timer;
    timer.start();
    for (QTcpSocket* client : clients)
        client->write(wire);
    if (!waitFor([&] { return received == qint64(wire.size()) * links; }, 30000))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

void prepareSettings()
{
    Helper* h = Helper::getInstance();
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        h->setSetting(QString::fromLatin1(key), false);
    h->setSetting(QStringLiteral("Network/WifiReceiverActive"), true);
    h->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), 0);
    h->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), 0);
    h->setSetting(QStringLiteral("Network/WifiHeartBeatInterval"), 3600000);
    h->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), true);
}

void BM_BridgeDataLinks(benchmark::State& state)
{
    const int links = int(state.range(0));
    prepareSettings();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const int perLink = kPages / links;
    QByteArray wire;
    QList<QByteArray> expected;
    for (int i = 0; i < perLink; ++i) {
        QByteArray page = testPatternPage();
        page[0] = char(i & 0xFF);
        expected << frame(7, "<SndFlashPage>", page);
        wire += expected.last();
    }
    double bare = -1;
    for (int i = 0; i < 3; ++i) {
        const double s = bareLoopback(wire, links);
        bare = (s > 0 && (bare < 0 || s < bare)) ? s : bare;
    }
    if (bare <= 0) {
        state.SkipWithError("bare loopback baseline failed");
        return;
    }

    double seconds = 0;
    for (auto _ : state) {
        DevicesModel model;
        DeviceManager registry(nullptr, &model, nullptr, nullptr);
        InterfaceManager manager;
        manager.stopScan();
        registry.setInterfaceManager(&manager);
        manager.setDeviceManager(&registry);
        WifiReceiver* receiver = manager.getWifiReceiver();
        std::vector<std::unique_ptr<SimulatedDevice>> devices;
        std::vector<std::unique_ptr<BridgeSimulator>> bridges;
        QList<QTcpSocket*> sockets;
        for (int i = 0; i < links; ++i) {
            devices.emplace_back(new SimulatedDevice(0xB000 + quint64(i)));
            bridges.emplace_back(new BridgeSimulator(bridgeAddress(i)));
            sockets << bridges.back()->openData(receiver->dataPort(), devices.back().get());
            if (!sockets.last()) {
                state.SkipWithError("no data connection");
                return;
            }
        }
        if (!waitFor(
                [&] {
                    for (int i = 0; i < links; ++i)
                        if (!registry.getDeviceOnline(0xB000 + quint64(i)))
                            return false;
                    return true;
                },
                10000)) {
            state.SkipWithError("devices not identified");
            return;
        }
        QHash<quint64, int> pages;
        int total = 0;
        bool intact = true;
        QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &manager,
                         [&](quint64 from, const QByteArray& f) {
                             int& n = pages[from];
                             intact = intact && n < perLink && f == expected.at(n);
                             ++n;
                             ++total;
                         });
        QElapsedTimer timer;
        timer.start();
        for (QTcpSocket* socket : sockets)
            socket->write(wire);
        if (!waitFor([&] { return total == perLink * links; }, 60000) || !intact) {
            state.SkipWithError("pages lost or changed");
            return;
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        registry.setInterfaceManager(nullptr);
    }
    const double mb = double(wire.size()) * links / quelto::bench::kMB;
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["bare_MB_per_s"] = mb / bare;
    state.counters["ratio_to_bare"] = bare / seconds;
    std::printf("%d bridge data link(s): %d pages in %.1f ms: %.1f MB/s aggregate (bare loopback %.1f MB/s, %.2fx)\n",
                links, perLink * links, seconds * 1e3, mb / seconds, mb / bare, bare / seconds);
}
BENCHMARK(BM_BridgeDataLinks)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeartBeatTick(benchmark::State& state)
{
    constexpr int kBridges = 64;
    constexpr int kTicks = 200;
    prepareSettings();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    DevicesModel model;
    DeviceManager registry(nullptr, &model, nullptr, nullptr);
    InterfaceManager manager;
    manager.stopScan();
    registry.setInterfaceManager(&manager);
    manager.setDeviceManager(&registry);
    WifiReceiver* receiver = manager.getWifiReceiver();
    std::vector<std::unique_ptr<BridgeSimulator>> bridges;
    for (int i = 0; i < kBridges; ++i) {
        bridges.emplace_back(new BridgeSimulator(bridgeAddress(i)));
        // Accepted one by one, as bridges come up.
        if (!bridges.back()->openHeartBeat(receiver->heartBeatPort())
            || !waitFor([&] { return receiver->heartBeatConnectionCount() == i + 1; }, 5000)) {
            state.SkipWithError("no heartbeat connection");
            return;
        }
    }
    if (!waitFor([&] { return receiver->heartBeatConnectionCount() == kBridges; }, 10000)) {
        state.SkipWithError("heartbeat connections not accepted");
        return;
    }
    // Baseline: one bare write per bridge on the same sockets.
    QElapsedTimer bareTimer;
    bareTimer.start();
    for (int t = 0; t < kTicks; ++t)
        for (int i = 0; i < kBridges; ++i)
            receiver->heartBeatConnection(bridgeAddress(i).toIPv4Address())->write("HEARTBEAT");
    const double bareUs = bareTimer.nsecsElapsed() / 1e3 / kTicks;
    // The answers to these bare polls are the first tick's reading.
    waitFor(
        [&] {
            for (int i = 0; i < kBridges; ++i)
                if (bridges[size_t(i)]->polls() < kTicks)
                    return false;
            return true;
        },
        10000);
    for (auto& bridge : bridges)
        bridge->resetPolls();

    double tickUs = 0;
    for (auto _ : state) {
        qint64 spent = 0;
        for (int t = 0; t < kTicks; ++t) {
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(receiver, "checkHeartBeat", Qt::DirectConnection);
            spent += timer.nsecsElapsed();
            // Every bridge answers before the next tick, as at the real interval.
            waitFor(
                [&] {
                    for (int i = 0; i < kBridges; ++i) {
                        if (bridges[size_t(i)]->polls() < t + 1
                            || receiver->heartBeatConnection(bridgeAddress(i).toIPv4Address())->bytesAvailable() == 0)
                            return false;
                    }
                    return true;
                },
                5000);
        }
        tickUs = spent / 1e3 / kTicks;
        state.SetIterationTime(spent / 1e9);
    }
    if (receiver->heartBeatConnectionCount() != kBridges)
        state.SkipWithError("bridges lost during the ticks");
    registry.setInterfaceManager(nullptr);
    state.counters["tick_us"] = tickUs;
    state.counters["bare_writes_us"] = bareUs;
    state.counters["ratio_to_bare"] = tickUs / bareUs;
    std::printf("heartbeat tick with %d bridges: %.1f us (bare writes %.1f us, %.2fx)\n", kBridges, tickUs, bareUs,
                tickUs / bareUs);
}
BENCHMARK(BM_HeartBeatTick)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quelto::bench::prepareEnvironment();
    const int code = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (code >= 0)
        return code;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Store::drop();
    return 0;
}
