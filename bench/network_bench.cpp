// The WiFi bridge path: flash-page answers from simulated bridges through 1
// and 8 bridge data links on loopback into frames at the registry, the cost
// of one heartbeat tick with 64 bridges, and the "ping" processes the bridge
// ping reporter starts per minute for 3 bridges on loopback addresses.
//
// Each case runs in a process of its own and measures its raw baseline in
// the same run: the same bytes through bare loopback TCP connections, and 64
// bare socket writes for the tick, and a reporter that runs one short "ping"
// per bridge and pass (as the ping reporter once did) for the processes.
// Figures: aggregate MB/s and the ratio to the baseline; µs per tick; ping
// processes started per minute and the ratio of the per-pass reporter's to
// the reporter's. Goals: at least 10 MB/s; a tick below 1 ms; no process
// started after the first one per bridge while the bridges stay.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Network/ProgramOutput.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "Helper.h"
#include "support/BridgeSimulator.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"
#include "support/HostileAttacker.h"
#include "support/SimulatedDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#include <functional>
#include <memory>

using namespace quelto::test;

namespace {

// A case splits these pages evenly over its links: 2000 on one link, or 250 on each of 8. Totals
// are computed as pages per link times links, so they stay right if a link count does not divide
// 2000.
constexpr int kPages = 2000;

// Runs the calling thread's event loop until the condition holds or the time is up. The condition
// is tested before the clock, so one that is already true returns at once and one met just past
// the limit still counts. A condition may have side effects, since it is called again on every
// turn.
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
    // The server owns the client sockets here and the accepted ones by Qt's default, so every
    // return path closes them all. The result is in seconds, or -1 when listening, connecting or
    // the transfer fails.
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
                // The condition itself accepts what is pending, so connections are taken while the
                // event loop turns. Without this the accepted list would never reach the number of
                // links.
                while (server.hasPendingConnections())
                    accepted << server.nextPendingConnection();
                return accepted.size() == links;
            },
            5000))
        return -1;
    qint64 received = 0;
    // The readers are attached after all links are accepted and before any byte is written, so no
    // arrival is missed and connection set-up stays out of the time.
    for (QTcpSocket* socket : accepted)
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket, &received] { received += socket->readAll().size(); });
    QElapsedTimer timer;
    timer.start();
    // Each write hands over the whole wire; the waiting loop below then drives both ends in this
    // one thread.
    for (QTcpSocket* client : clients)
        client->write(wire);
    if (!waitFor([&] { return received == qint64(wire.size()) * links; }, 30000))
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Settings for the throughput and heartbeat cases, made before they build their InterfaceManager.
// Communication logs are off so that logging does not weigh on the figures, and the ports are 0,
// so the cases ask the receiver for the port to connect to. The heartbeat interval of 3600000 ms
// is one hour, which keeps timed ticks out of a measurement.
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
    // The first byte of each page carries its index modulo 256, so neighbouring pages differ and a
    // lost or swapped page shows up when the frames are compared in order. Every link sends this
    // same wire.
    for (int i = 0; i < perLink; ++i) {
        QByteArray page = testPatternPage();
        page[0] = char(i & 0xFF);
        expected << frame(7, "<SndFlashPage>", page);
        wire += expected.last();
    }
    double bare = -1;
    // The fastest of three baseline runs counts, which leaves out disturbances. A failed run
    // returns -1 and changes nothing: results of -1, 0.020 and 0.018 s give 0.018. Only if all
    // three fail does the value stay negative and end the case.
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
        // Registry and manager must know each other before a bridge connects, since the devices
        // are awaited at the registry but arrive through the manager's receiver.
        registry.setInterfaceManager(&manager);
        manager.setDeviceManager(&registry);
        WifiReceiver* receiver = manager.getWifiReceiver();
        // Devices are declared before the bridges, which are given raw pointers to them;
        // destruction runs in reverse, so the bridges go first.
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
                    // All devices must be online before the clock starts, otherwise the time for
                    // identifying them would count as page transfer.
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
        // Pages are counted per device, because the links interleave while each must keep its own
        // order. The test n < perLink comes before expected.at(n), so a surplus frame clears the
        // flag instead of reading past the list. Once cleared, the flag stays false.
        QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &manager,
                         [&](quint64 from, const QByteArray& f) {
                             int& n = pages[from];
                             intact = intact && n < perLink && f == expected.at(n);
                             ++n;
                             ++total;
                         });
        QElapsedTimer timer;
        timer.start();
        // Every bridge socket gets the full wire at once, so all links compete for the receiver
        // and the figure is an aggregate. The end is reached when the registry has announced every
        // page, not when the bytes have left.
        for (QTcpSocket* socket : sockets)
            socket->write(wire);
        if (!waitFor([&] { return total == perLink * links; }, 60000) || !intact) {
            state.SkipWithError("pages lost or changed");
            return;
        }
        seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        // The manager is declared after the registry and so destroyed first; the registry must let
        // go of it before this scope ends.
        registry.setInterfaceManager(nullptr);
    }
    // The size includes the framing around each page, the same bytes the baseline carried. The
    // ratio divides baseline time by measured time, so 1 means as fast as bare TCP: 0.02 s against
    // 0.05 s gives 0.4.
    const double mb = double(wire.size()) * links / quelto::bench::kMB;
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["bare_MB_per_s"] = mb / bare;
    state.counters["ratio_to_bare"] = bare / seconds;
    std::printf("%d bridge data link(s): %d pages in %.1f ms: %.1f MB/s aggregate (bare loopback %.1f MB/s, %.2fx)\n",
                links, perLink * links, seconds * 1e3, mb / seconds, mb / bare, bare / seconds);
}
// The case reports its own time through SetIterationTime, so set-up and identification are not in
// it. A single iteration also means that the counters, which use the last value of seconds,
// describe the whole run.
BENCHMARK(BM_BridgeDataLinks)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeartBeatTick(benchmark::State& state)
{
    constexpr int kBridges = 64;
    // The tick is averaged over this many repeats, and the baseline writes as many times per
    // bridge, so both figures are a mean per tick.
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
        // The receiver must count each new connection before the next bridge opens one, so a
        // failure is noticed at the bridge that caused it.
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
    // This makes 200 × 64 = 12800 writes without running the event loop in between, so only the
    // lookups and the write calls are timed. Dividing by the ticks gives the cost of polling all
    // 64 bridges once.
    for (int t = 0; t < kTicks; ++t)
        for (int i = 0; i < kBridges; ++i)
            receiver->heartBeatConnection(bridgeAddress(i).toIPv4Address())->write("HEARTBEAT");
    const double bareUs = bareTimer.nsecsElapsed() / 1e3 / kTicks;
    // The answers to these bare polls are the first tick's reading.
    waitFor(
        [&] {
            // Each bridge must have seen all baseline polls before the counters are cleared, or
            // late ones would be counted as answers to the first ticks.
            for (int i = 0; i < kBridges; ++i)
                if (bridges[size_t(i)]->polls() < kTicks)
                    return false;
            return true;
        },
        10000);
    // The ticks below expect at least t + 1 polls after tick t, counted from 0, which holds only
    // when the counters start at zero.
    for (auto& bridge : bridges)
        bridge->resetPolls();

    double tickUs = 0;
    for (auto _ : state) {
        qint64 spent = 0;
        for (int t = 0; t < kTicks; ++t) {
            QElapsedTimer timer;
            timer.start();
            // Runs the receiver's heartbeat step by its name in this thread. The direct connection
            // makes the call return only when the step is done, so the timer covers all of it and
            // nothing of the event loop.
            QMetaObject::invokeMethod(receiver, "checkHeartBeat", Qt::DirectConnection);
            spent += timer.nsecsElapsed();
            // Every bridge answers before the next tick, as at the real interval.
            waitFor(
                [&] {
                    // Two things must be true for each bridge: the poll has reached it, and its
                    // answer lies unread in the host's socket. The second gives the next tick
                    // something to read, so it does the work of a live connection. This wait is
                    // outside the measured time.
                    for (int i = 0; i < kBridges; ++i) {
                        if (bridges[size_t(i)]->polls() < t + 1
                            || receiver->heartBeatConnection(bridgeAddress(i).toIPv4Address())->bytesAvailable() == 0)
                            return false;
                    }
                    return true;
                },
                5000);
        }
        // Nanoseconds for all ticks become microseconds for one: 20000000 ns over 200 ticks is 100
        // µs. The iteration time below is the sum of all ticks.
        tickUs = spent / 1e3 / kTicks;
        state.SetIterationTime(spent / 1e9);
    }
    // A figure from fewer bridges would look too good, so the case fails if any connection was
    // dropped on the way.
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

// A "ping" first on PATH that records each start and then becomes the real
// one, so every process a reporter starts is counted, however short.
class CountedPing
{
public:
    bool prepare()
    {
        // The real program is looked up before PATH changes, so the script holds its full path and
        // cannot end up calling itself. Call this before any reporter starts a process.
        const QString real = QStandardPaths::findExecutable(QStringLiteral("ping"));
        if (real.isEmpty() || !folder.isValid())
            return false;
        QFile script(folder.filePath(QStringLiteral("ping")));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        // The shell writes its own process id and then uses exec, which keeps that id. The
        // recorded number is therefore the id of the ping itself, which alive() relies on.
        script.write("#!/bin/sh\necho $$ >> '" + QFile::encodeName(startsFile()) + "'\nexec '" + QFile::encodeName(real)
                     + "' \"$@\"\n");
        // The file must be closed before it is first run: this flushes the text, and Linux refuses
        // to execute a file that is open for writing.
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        // The change applies to the whole process and is inherited by each program started
        // afterwards, so both reporters find the counting script first.
        qputenv("PATH", QFile::encodeName(folder.path()) + ':' + qgetenv("PATH"));
        return true;
    }
    // One process id per line, in order of start. A file that does not exist yet gives an empty
    // list, which reads as no start so far.
    QStringList starts() const
    {
        QFile file(startsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Started processes that still run.
    int alive() const
    {
        int n = 0;
        // A finished process has no entry under /proc. One that ended but was not yet collected by
        // its parent still has one, with the state Z right after the name in brackets, and is not
        // counted.
        for (const QString& pid : starts()) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "))
                ++n;
        }
        return n;
    }

private:
    QString startsFile() const { return folder.filePath(QStringLiteral("starts")); }
    // The folder with the script and the record is deleted with this object, so the object must
    // outlive both reporters.
    QTemporaryDir folder;
};

// The reporter it replaced, for the baseline: every second one "ping" per
// bridge, five echo requests each, waited for one after the other.
class PerPassPinger : public QObject
{
public:
    // Set before the thread starts; afterwards this and the two counters belong to the worker
    // thread and are read through a blocking call into it.
    QList<QHostAddress> targets;
    int reports = 0;
    int answered = 0;
    void start()
    {
        // Process and timer are created here and not in a constructor, because start() runs in the
        // worker thread and both must live there. As children of this object they are deleted with
        // it.
        process = new QProcess(this);
        timer = new QTimer(this);
        timer->setInterval(int(WiFiPingReporter::kReportIntervalMs));
        QObject::connect(timer, &QTimer::timeout, this, [this] {
            // A pass blocks the worker thread until each ping has ended. Five requests 0.2 s apart
            // take at least 0.8 s per answering bridge, so three bridges need about 2.4 s and
            // passes follow each other more slowly than the timer's interval.
            for (const QHostAddress& target : targets) {
                const QString output = runProgramForOutput(
                    *process, QStringLiteral("ping"),
                    {target.toString(), QStringLiteral("-c"), QStringLiteral("5"), QStringLiteral("-i"),
                     QStringLiteral(".2"), QStringLiteral("-W"), QStringLiteral("1")},
                    30000);
                // A report is counted for each finished call, whether or not the bridge answered;
                // only a positive mean time counts as an answer.
                ++reports;
                if (WiFiPingReporter::meanReplyTime(output) > 0)
                    ++answered;
            }
        });
        timer->start();
    }

private:
    QProcess* process = nullptr;
    QTimer* timer = nullptr;
};

// Length of one measuring window in seconds. An unset, unreadable, zero or negative value gives
// 60. The case runs two windows one after the other, so it takes about two minutes by default.
int pingSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("QUELTO_BENCH_PING_SECONDS");
    return seconds > 0 ? seconds : 60;
}

QHostAddress loopbackBridge(int i)
{
    return QHostAddress(QHostAddress(QStringLiteral("127.0.0.1")).toIPv4Address() + quint32(i));
}

// Keeps the event loop running for the given time, where a plain sleep would hold back queued
// signals and socket events. The long long factor makes the product 64 bits wide.
void waitSeconds(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000LL)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

void BM_PingReporterProcesses(benchmark::State& state)
{
    const int bridges = int(state.range(0));
    const int seconds = pingSeconds();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Declared outside the loop so that the script and its record exist until both reporters have
    // stopped and the leftovers are counted.
    CountedPing ping;
    if (!ping.prepare()) {
        state.SkipWithError("no ping program");
        return;
    }
    int baselineStarts = 0;
    int baselineReports = 0;
    int baselineAnswered = 0;
    int starts = 0;
    int reports = 0;
    int answered = 0;
    int left = 0;
    for (auto _ : state) {
        {
            QThread thread;
            auto* pinger = new PerPassPinger();
            for (int i = 0; i < bridges; ++i)
                pinger->targets << loopbackBridge(i);
            pinger->moveToThread(&thread);
            // The pinger is the context of the connection, so its start() runs in the thread it
            // was moved to. The pinger has no parent, which moveToThread() requires.
            QObject::connect(&thread, &QThread::started, pinger, [pinger] { pinger->start(); });
            // Deferred deletion is carried out as the thread finishes, so after wait() the pinger
            // and its process object are gone.
            QObject::connect(&thread, &QThread::finished, pinger, &QObject::deleteLater);
            thread.start();
            waitSeconds(seconds);
            // The counters are read in the worker thread itself, between two passes, so no pass
            // changes them meanwhile and the three values belong together. The call waits for a
            // running pass to end and would deadlock if made from that same thread.
            QMetaObject::invokeMethod(
                pinger,
                [&] {
                    baselineReports = pinger->reports;
                    baselineAnswered = pinger->answered;
                    baselineStarts = ping.starts().size();
                },
                Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
        // The record still holds the baseline's starts, so the reporter's own are the difference:
        // 60 before and 63 after means 3.
        const int before = ping.starts().size();
        {
            QThread thread;
            auto* reporter = new WiFiPingReporter();
            reporter->registerWorkerThread(&thread, QStringLiteral("PingReporterWorkerThread"));
            QObject::connect(&thread, &QThread::finished, reporter, &QObject::deleteLater);
            // This object lives in the main thread, so signals emitted by the worker are queued
            // and handled during waitSeconds(). The two counters are thus changed by one thread
            // only.
            QObject counter;
            QObject::connect(reporter, &WiFiPingReporter::newPingTime, &counter, [&](QHostAddress, double ms) {
                ++reports;
                if (ms > 0)
                    ++answered;
            });
            for (int i = 0; i < bridges; ++i)
                reporter->addTargetAddress(loopbackBridge(i));
            thread.start();
            waitSeconds(seconds);
            starts = ping.starts().size() - before;
            thread.quit();
            thread.wait();
        }
        // Read after the second thread has ended, and taken over the whole record, so a process
        // left behind by either reporter is found.
        left = ping.alive();
        state.SetIterationTime(2.0 * seconds);
    }
    // Without a single answered ping on both sides the process counts would compare programs that
    // did not work.
    if (baselineAnswered == 0 || answered == 0) {
        state.SkipWithError("no round-trip time measured");
        return;
    }
    if (left != 0) {
        state.SkipWithError("ping processes left running");
        return;
    }
    // Scales the window to a minute: 3 starts in 30 s give 6 per minute.
    const double perMinute = starts * 60.0 / seconds;
    const double baselinePerMinute = baselineStarts * 60.0 / seconds;
    state.counters["ping_starts_per_min"] = perMinute;
    state.counters["per_pass_starts_per_min"] = baselinePerMinute;
    // A reporter without any start gives 0 here, which avoids a division by zero and does not mean
    // a ratio.
    state.counters["ratio_per_pass_to_reporter"] = starts > 0 ? double(baselineStarts) / starts : 0;
    std::printf("ping reporter, %d loopback bridges, %d s each: %d ping processes started (%.1f per minute), %d "
                "reports, %d with a time; per-pass reporter: %d started (%.1f per minute), %d reports, %d with a "
                "time; %.1fx fewer processes\n",
                bridges, seconds, starts, perMinute, reports, answered, baselineStarts, baselinePerMinute,
                baselineReports, baselineAnswered, starts > 0 ? double(baselineStarts) / starts : 0.0);
}
BENCHMARK(BM_PingReporterProcesses)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- memory around an attack ------------------------------------------------------

// Resident memory and the heap's bytes in use, in MiB. The allocator counts
// the blocks its per-thread caches hold as in use: a few hundred KiB of
// drift there is no leak (a heap profile of one attack against three showed
// the live blocks equal within a few KiB).
struct MemoryReading
{
    double rss = 0;
    double heap = 0;
};

// The second field of statm is the number of resident pages: 25600 pages of 4096 bytes are 100
// MiB. If the file cannot be read, the resident value stays 0. The heap value leaves out large
// blocks that malloc maps directly, which glibc counts in another field.
MemoryReading readMemory()
{
    MemoryReading reading;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
        if (fields.size() > 1)
            reading.rss = fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }
    reading.heap = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    return reading;
}

// Links made and released, told by the lines each link logs as it is made
// and destroyed (as the tests count them); nothing else is printed.
std::atomic<int> linksMade{0};
// Both counters are atomic because Qt calls a message handler in whichever thread logs the
// message.
std::atomic<int> linksDestroyed{0};

// Matches the log text literally, spaces included, so rewording those two log lines would stop the
// counting. All other messages are swallowed, as this handler replaces the default one.
void countLinkLines(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QLatin1String(" new wifi interface: ")))
        ++linksMade;
    else if (message.contains(QLatin1String(" destroyed Wifi interface ")))
        ++linksDestroyed;
}

// This and the heartbeat interval below set up the receiver and also determine how long the memory
// case waits for its time-outs, so both uses stay in step.
constexpr int kUnidentifiedTimeoutMs = 1500;
constexpr int kHeartBeatMs = 200;
constexpr quint64 kAttackedSerial = 0xA77A;

// The receiver as the hostile-peer tests set it up: silent connections
// closed after 1.5 s, at most 64 of them, heartbeats polled every 200 ms;
// the communication logs at the program's defaults (on). One device is
// online behind a bridge on 127.0.0.2 with its heartbeat answered.
struct AttackedReceiver
{
    DevicesModel model;
    DeviceManager registry{nullptr, &model, nullptr, nullptr};
    // A pointer, so that the manager is built only after the settings are written and can be
    // destroyed before the message handler is taken away.
    std::unique_ptr<InterfaceManager> manager;
    SimulatedDevice device{kAttackedSerial};
    BridgeSimulator bridge{QHostAddress(QStringLiteral("127.0.0.2"))};
    // Stays null when the device came online. Users must test it before they rely on the rig,
    // since a constructor that fails here still returns an object.
    const char* error = nullptr;

    AttackedReceiver()
    {
        Helper* h = Helper::getInstance();
        for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
            h->setSetting(QString::fromLatin1(key), true);
        h->setSetting(QStringLiteral("Network/WifiReceiverActive"), true);
        h->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), 0);
        h->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), 0);
        h->setSetting(QStringLiteral("Network/WifiHeartBeatInterval"), kHeartBeatMs);
        h->setSetting(QStringLiteral("Network/WifiUnidentifiedTimeout"), kUnidentifiedTimeoutMs);
        h->setSetting(QStringLiteral("Network/WifiMaxUnidentified"), 64);
        h->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), true);
        // Each new link applies the rules of the setting again.
        const QString rules = QStringLiteral("*.debug=false\n*.info=false\nqu.Network.debug=true\n"
                                             "qu.Network.info=true\ndefault.debug=true");
        h->setSetting(QStringLiteral("Logging/LoggingFilter"), rules);
        QLoggingCategory::setFilterRules(rules);
        // Installed before the manager exists, so the link of the rig's own bridge is counted too.
        // That link is the one subtracted wherever made and destroyed links are compared.
        qInstallMessageHandler(countLinkLines);
        manager.reset(new InterfaceManager());
        manager->stopScan();
        registry.setInterfaceManager(manager.get());
        manager->setDeviceManager(&registry);
        WifiReceiver* r = receiver();
        if (!bridge.openData(r->dataPort(), &device) || !bridge.openHeartBeat(r->heartBeatPort())
            || !waitFor([&] { return registry.getDeviceOnline(kAttackedSerial); }, 20000))
            error = "the bridge's device did not come online";
    }
    ~AttackedReceiver()
    {
        // The order matters: the registry lets go of the manager, the manager is destroyed while
        // the counting handler still takes its log lines, and only then does the default handler
        // return.
        registry.setInterfaceManager(nullptr);
        manager.reset();
        qInstallMessageHandler(nullptr);
    }
    WifiReceiver* receiver() const { return manager->getWifiReceiver(); }

    // The device still answers through its bridge, over the link it had.
    bool deviceAnswers()
    {
        // The count is taken before the request goes out, so exactly one more shows that this
        // request arrived and not an earlier one. The single heartbeat connection must be the
        // bridge's own.
        const int before = device.count("<GetBatVoltage>");
        manager->writeToDevice(kAttackedSerial, frame(9, "<GetBatVoltage>"));
        return waitFor([&] { return device.count("<GetBatVoltage>") == before + 1; }, 10000)
               && registry.getDeviceOnline(kAttackedSerial) && receiver()->heartBeatConnectionCount() == 1;
    }
};

// Same set-up, left idle for the attack's wall time: run as a fresh process
// by the attack case.
constexpr char kIdleVariable[] = "QUELTO_BENCH_IDLE_RECEIVER_MS";
constexpr char kIdleResultVariable[] = "QUELTO_BENCH_IDLE_RECEIVER_RESULT";

// Takes the same readings as the hostile case but with no traffic in between, and passes them on
// through a file. The return value becomes the exit code, and anything but 0 makes the parent drop
// the baseline.
int runIdleReceiver()
{
    const int ms = qEnvironmentVariableIntValue(kIdleVariable);
    AttackedReceiver rig;
    if (rig.error)
        return 1;
    waitSeconds(1);
    const MemoryReading before = readMemory();
    // Peak memory is reset after the first reading, so the later peak covers the idle time and not
    // the set-up.
    quelto::bench::resetPeakRss();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double peak = quelto::bench::peakRssMiB();
    const MemoryReading after = readMemory();
    malloc_trim(0);
    const MemoryReading trimmed = readMemory();
    // Checked after all readings, so the memory this exchange needs is not in them.
    if (!rig.deviceAnswers())
        return 1;
    QFile result(qEnvironmentVariable(kIdleResultVariable));
    if (!result.open(QIODevice::WriteOnly))
        return 1;
    // Six numbers in a fixed order: resident before, peak, resident after, heap before, heap
    // after, resident trimmed. The parent reads them by index 0 to 5, so a change here must be
    // made there too.
    result.write(QByteArray::number(before.rss, 'g', 12) + ' ' + QByteArray::number(peak, 'g', 12) + ' '
                 + QByteArray::number(after.rss, 'g', 12) + ' ' + QByteArray::number(before.heap, 'g', 12) + ' '
                 + QByteArray::number(after.heap, 'g', 12) + ' ' + QByteArray::number(trimmed.rss, 'g', 12) + '\n');
    return 0;
}

// Runs the idle process; its before, peak and after resident memory, its
// heap before and after, and its resident memory once trimmed; or an empty list.
QList<double> idleReceiverMemory(qint64 ms)
{
    QTemporaryDir folder;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A tree of its own, as a fresh program has.
    env.remove(QStringLiteral("QUELTO_BENCH_SHARED"));
    env.remove(QStringLiteral("QUELTO_BENCH_CHILD"));
    // The duration variable alone switches main() to the idle run, so the child needs no
    // arguments.
    env.insert(QString::fromLatin1(kIdleVariable), QString::number(ms));
    env.insert(QString::fromLatin1(kIdleResultVariable), folder.filePath(QStringLiteral("idle.txt")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), QStringList());
    // Waits without a limit, because the child runs for at least the requested time plus its
    // set-up. A child that cannot start, crashes or reports an error gives an empty list.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    QFile result(folder.filePath(QStringLiteral("idle.txt")));
    if (!result.open(QIODevice::ReadOnly))
        return {};
    QList<double> values;
    for (const QByteArray& field : result.readAll().simplified().split(' '))
        values << field.toDouble();
    // Anything but six fields is treated as a failed run, so callers may use the fixed indices
    // once the list is not empty.
    return values.size() == 6 ? values : QList<double>();
}

void BM_MemoryAroundAnAttack(benchmark::State& state)
{
    HostileAttacker attacker;
    if (!attacker.isReady()) {
        state.SkipWithError("python3 is needed for the attacker");
        return;
    }
    AttackedReceiver rig;
    if (rig.error) {
        state.SkipWithError(rig.error);
        return;
    }
    // More rounds tell growth per attack from a one-off (QUELTO_BENCH_ATTACK_ROUNDS).
    const int rounds = qMax(1, qEnvironmentVariableIntValue("QUELTO_BENCH_ATTACK_ROUNDS"));
    QList<double> heapAfterRound;
    MemoryReading before, ended, after, trimmed;
    double peak = 0;
    qint64 wallMs = 0;
    int held = 0;
    int closedByHost = 0;
    for (auto _ : state) {
        waitSeconds(1);
        before = readMemory();
        // The rig's own link is already counted by now, so the difference taken later holds only
        // links made during the rounds.
        const int madeBefore = linksMade;
        quelto::bench::resetPeakRss();
        QElapsedTimer wall;
        wall.start();
        for (int round = 0; round < rounds; ++round) {
            attacker.start(QStringLiteral("burst,garbage,huge"), rig.receiver()->dataPort(), 0, 0, 7 + round);
            // The receiver lives in this thread, so the wait for the other program's end must keep
            // the event loop turning; a blocking wait would leave its connections unserved.
            if (!attacker.waitForStarted(20000) || !waitFor([&] { return !attacker.isRunning(); }, 180000)) {
                state.SkipWithError("the attacker did not end");
                return;
            }
            QString failure;
            // Both numbers are overwritten in each round, so the final printout shows the last
            // one. A round passes only if the host closed as many connections as were held open.
            if (!attacker.readReport(&held, &closedByHost, &failure) || closedByHost != held) {
                state.SkipWithError("the host did not close every connection the attacker held");
                return;
            }
            ended = readMemory();
            // Every link made for the attack released, then the time-outs run out.
            if (!waitFor([&] { return linksDestroyed == linksMade - 1; }, 60000)) {
                // The expected difference is one because the bridge's own link stays: 1201 made
                // and 1200 destroyed is the finished state.
                state.SkipWithError("links made for the attack were not released");
                return;
            }
            // Works out as (1500 + 2600) / 1000 + 1 = 5 s. The integer division drops the 100 ms
            // left over from 4100, and the added second more than covers it.
            waitSeconds((kUnidentifiedTimeoutMs + 13 * kHeartBeatMs) / 1000 + 1);
            // One value per round after everything has timed out: values that keep climbing point
            // to growth per round, a single step to a one-time cost.
            heapAfterRound << readMemory().heap;
        }
        peak = quelto::bench::peakRssMiB();
        // Taken before malloc_trim(), so it shows what the process really holds; the difference to
        // the trimmed reading is freed memory the allocator had kept.
        after = readMemory();
        // What of the growth is the allocator keeping freed memory.
        malloc_trim(0);
        trimmed = readMemory();
        // Covers all rounds and their waits. The idle process later gets the same length, so both
        // have had equal time to grow.
        wallMs = wall.elapsed();
        state.SetIterationTime(wallMs / 1e3);
        // The limit grows with the rounds, so two rounds need 2000 new links. Too few would mean
        // that the memory figures describe a much lighter load.
        if (linksMade - madeBefore < 1000 * rounds) {
            state.SkipWithError("fewer than 1000 of the attack's connections were taken");
            return;
        }
    }
    if (!rig.deviceAnswers()) {
        state.SkipWithError("the bridge's device no longer answers");
        return;
    }
    const int links = linksMade - 1;
    // This blocks until the child has ended and the rig's event loop stands still meanwhile, which
    // is why the device check and all readings come first.
    const QList<double> idle = idleReceiverMemory(wallMs);
    if (idle.isEmpty()) {
        state.SkipWithError("the idle baseline failed");
        return;
    }
    QStringList rounds_;
    for (double heap : qAsConst(heapAfterRound))
        rounds_ << QString::number(heap * 1024, 'f', 0);
    std::printf("heap in use before: %.0f KiB; after each attack: %s KiB\n", before.heap * 1024,
                qPrintable(rounds_.join(QStringLiteral(", "))));
    // A ratio of resident memory, where 1 means no growth: 110 MiB after 100 MiB gives 1.1. The
    // idle ratio beside it shows how much growth comes with time alone.
    const double ratio = after.rss / before.rss;
    const double idleRatio = idle.at(2) / idle.at(0);
    state.counters["rss_before_MiB"] = before.rss;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["rss_attack_ended_MiB"] = ended.rss;
    state.counters["rss_after_MiB"] = after.rss;
    state.counters["after_over_before"] = ratio;
    state.counters["idle_after_over_before"] = idleRatio;
    state.counters["heap_after_over_before"] = after.heap / before.heap;
    state.counters["rss_trimmed_MiB"] = trimmed.rss;
    state.counters["trimmed_over_before"] = trimmed.rss / before.rss;
    state.counters["idle_trimmed_over_before"] = idle.at(5) / idle.at(0);
    state.counters["links"] = links;
    std::printf("receiver attacked (%d links made and released, %d held connections closed by the host) over %.1f "
                "s: resident %.1f MiB before, %.1f peak, %.1f when the attack ended, %.1f after the time-outs "
                "(%.3fx before), %.1f once the allocator gave back what it kept (%.3fx); heap in use %.2f -> %.2f "
                "MiB (%.3fx). Idle process as long: %.1f -> %.1f MiB (peak %.1f, %.3fx), %.1f trimmed (%.3fx), "
                "heap %.2f -> %.2f MiB (%.3fx)\n",
                links, held, wallMs / 1e3, before.rss, peak, ended.rss, after.rss, ratio, trimmed.rss,
                trimmed.rss / before.rss, before.heap, after.heap, after.heap / before.heap, idle.at(0), idle.at(2),
                idle.at(1), idleRatio, idle.at(5), idle.at(5) / idle.at(0), idle.at(3), idle.at(4),
                idle.at(4) / idle.at(3));
}
BENCHMARK(BM_MemoryAroundAnAttack)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quelto::bench::prepareEnvironment();
    // This test must come before the cases are handed out, because the idle child has the
    // benchmark's own marker removed from its environment and would otherwise start the cases
    // itself.
    if (qEnvironmentVariableIsSet(kIdleVariable)) {
        const int idle = runIdleReceiver();
        // By now runIdleReceiver() has returned and its rig is destroyed, so nothing of the rig
        // outlives the store.
        Store::drop();
        return idle;
    }
    // A result of 0 or more ends the program as its exit code; a negative one means that this
    // process goes on to run the benchmarks itself.
    const int code = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (code >= 0)
        return code;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Dropped while the application object still exists, after the benchmarks have run.
    Store::drop();
    return 0;
}
