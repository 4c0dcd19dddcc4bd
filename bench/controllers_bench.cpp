// The controllers' shared request scheduling, against simulated devices that
// answer at once on in-process links served by the interface manager's real
// link worker thread:
// - queueing 1000 and 10000 requests per device for 1, 5 and 20 devices, and
//   40000 for one (ms, µs per request), against appending the same pointers
//   to plain per-device lists and reading each request's weight; the cost per
//   request must not grow with the queue (10000 within a factor 2 of 1000);
// - the latency from a device's answer to the write of the device's next
//   request (µs), against a bare hop to the link thread and back;
// - draining 1000, 2000, 4000, 8000 and 16000 requests queued at once for
//   one device (queueing, sending and answering each, in order), per request
//   against a bare hop to the link thread and back, and the exponent of the
//   drain time over the request count fitted over the five cases (goal below
//   1.05: linear);
// - two scheduling set-ups one after the other in one process, each
//   draining 1000 requests: the second must drain as the first does;
// - sustained requests per second per device with 5 devices;
// - the processor time of six ticking controllers with empty lists over
//   10 s (% of one core), against the same event loop without controllers.
//
// Each case runs in a process of its own. Goals: latency below 1 ms, idle
// ticking below 2 % of one core.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Queries.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "QueltoHelper.h"
#include "support/SimulatedDevice.h"
#include "support/TestLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace quelto::test;

namespace {

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
template <typename Done>
bool runUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The application's composition of the scheduling: registry, interface
// manager, measurement controller, the routing record controller and one
// more controller that queues the benchmark's requests.
struct Scheduling
{
    struct Device
    {
        std::unique_ptr<SimulatedDevice> device;
        TestLink* link = nullptr; // owned by the interface manager
    };

    DevicesModel model;
    MeasurementController measurements;
    DeviceManager registry{&measurements, &model, nullptr, nullptr};
    std::unique_ptr<InterfaceManager> manager;
    std::unique_ptr<RecordController> record;
    std::unique_ptr<AppController> controller;
    std::vector<Device> devices;

    Scheduling()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), false);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectBluetooth"), false);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), false);
        manager.reset(new InterfaceManager());
        manager->stopScan();
        registry.setInterfaceManager(manager.get());
        manager->setDeviceManager(&registry);
        record.reset(new RecordController(&registry, &measurements));
        controller.reset(new AppController(&registry, &measurements));
    }
    ~Scheduling()
    {
        controller->FlushAllMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controller.reset();
        record.reset();
        manager.reset();
        registry.setInterfaceManager(nullptr);
    }

    bool addDevices(int count)
    {
        for (int i = 0; i < count; ++i) {
            const quint64 serial = 0xB000 + quint64(devices.size());
            Device d;
            d.device.reset(new SimulatedDevice(serial));
            d.link = new TestLink(QStringLiteral("ttyBENCH%1").arg(devices.size()), RemoteInterface::USB, 3);
            QObject::connect(d.link, &TestLink::wrote, d.device.get(), &SimulatedDevice::receive, Qt::QueuedConnection);
            QObject::connect(d.device.get(), &SimulatedDevice::output, d.link, &TestLink::receive,
                             Qt::DirectConnection);
            if (!manager->registerNewInterface(d.link))
                return false;
            d.link->connectNow();
            devices.push_back(std::move(d));
            if (!runUntil([&] { return registry.getDeviceOnline(serial); }, 10000))
                return false;
        }
        // The links' own identification traffic settles first.
        runUntil([] { return false; }, 50);
        return true;
    }
    quint64 serial(size_t i) const { return devices[i].device->serial(); }
};

// ---- queueing ------------------------------------------------------------------------------------

void BM_Queue(benchmark::State& state)
{
    const int deviceCount = int(state.range(0));
    const int perDevice = int(state.range(1));
    Scheduling s;
    if (!s.addDevices(deviceCount)) {
        state.SkipWithError("devices did not come online");
        return;
    }
    for (auto& d : s.devices)
        d.device->setSilent(true); // nothing leaves the queues while it is measured
    std::vector<std::vector<Message*>> requests(static_cast<size_t>(deviceCount));
    for (int d = 0; d < deviceCount; ++d)
        for (int i = 0; i < perDevice; ++i)
            requests[size_t(d)].push_back(new GetState(s.serial(size_t(d))));

    // Baseline: the same pointers appended to plain per-device lists, each
    // request's weight read on the way (the queue reads it too, so both
    // touch every request once: past the caches that costs the same).
    QHash<quint64, QList<Message*>> plain;
    qint64 weights = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < perDevice; ++i)
        for (int d = 0; d < deviceCount; ++d) {
            Message* m = requests[size_t(d)][size_t(i)];
            weights += m->iterationsLeft();
            plain[s.serial(size_t(d))].append(m);
        }
    const double baselineSeconds = timer.nsecsElapsed() / 1e9;
    if (weights != qint64(deviceCount) * perDevice * requests[0][0]->iterationsLeft()) {
        state.SkipWithError("unexpected request weights");
        return;
    }

    timer.restart();
    bool accepted = true;
    for (int i = 0; i < perDevice; ++i)
        for (int d = 0; d < deviceCount; ++d)
            accepted = s.controller->scheduleMessage(requests[size_t(d)][size_t(i)]) && accepted;
    const double seconds = timer.nsecsElapsed() / 1e9;

    // Read back: every request is queued or (the first) awaiting its answer.
    for (int d = 0; d < deviceCount; ++d) {
        const quint64 serial = s.serial(size_t(d));
        const int held = s.controller->scheduledMessages(serial).size() + s.controller->activeMessages(serial).size();
        if (!accepted || held != perDevice) {
            state.SkipWithError("requests missing from the queues");
            return;
        }
    }
    for (auto _ : state) {}
    const double total = double(deviceCount) * perDevice;
    state.counters["ms"] = seconds * 1e3;
    state.counters["us_per_request"] = seconds * 1e6 / total;
    std::printf("queue %d requests on each of %d devices: %.2f ms, %.3f us per request "
                "(%.1fx appending to plain lists and reading each weight at %.3f us)\n",
                perDevice, deviceCount, seconds * 1e3, seconds * 1e6 / total, seconds / baselineSeconds,
                baselineSeconds * 1e6 / total);
}
BENCHMARK(BM_Queue)
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Args({1, 40000})
    ->Args({5, 1000})
    ->Args({5, 10000})
    ->Args({20, 1000})
    ->Args({20, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- answer to next write ------------------------------------------------------------------

// A bare hop from this thread to the link thread and back.
double bareHopMicroseconds(QThread* linkThread, int rounds)
{
    auto* onLink = new QObject();
    onLink->moveToThread(linkThread);
    std::vector<double> hops;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        bool back = false;
        const qint64 start = timer.nsecsElapsed();
        QMetaObject::invokeMethod(onLink, [&back] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&back] { back = true; }, Qt::QueuedConnection);
        });
        while (!back)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        hops.push_back((timer.nsecsElapsed() - start) / 1e3);
    }
    onLink->deleteLater(); // on the link thread, where it lives
    std::sort(hops.begin(), hops.end());
    return hops[hops.size() / 2];
}

void BM_AnswerToNextWrite(benchmark::State& state)
{
    constexpr int kRequests = 2000;
    Scheduling s;
    if (!s.addDevices(1)) {
        state.SkipWithError("device did not come online");
        return;
    }
    SimulatedDevice* device = s.devices[0].device.get();
    TestLink* link = s.devices[0].link;
    QElapsedTimer clock;
    clock.start();
    QMutex stampsMutex;
    std::vector<qint64> answers;
    std::vector<qint64> writes;
    QObject::connect(device, &SimulatedDevice::output, device, [&](const QByteArray&) {
        QMutexLocker lock(&stampsMutex);
        answers.push_back(clock.nsecsElapsed());
    });
    QObject::connect(
        link, &TestLink::wrote, device,
        [&](const QByteArray&) {
            QMutexLocker lock(&stampsMutex);
            writes.push_back(clock.nsecsElapsed());
        },
        Qt::DirectConnection);
    device->clearCounters();
    for (int i = 0; i < kRequests; ++i)
        s.controller->scheduleMessage(new GetState(device->serial()));
    if (!runUntil(
            [&] {
                return device->count("<GetState>") == kRequests
                       && s.controller->activeMessages(device->serial()).isEmpty();
            },
            60000)) {
        state.SkipWithError("requests were not answered");
        return;
    }
    for (auto _ : state) {}
    std::vector<double> latencies;
    {
        QMutexLocker lock(&stampsMutex);
        // Write k + 1 follows answer k.
        for (size_t k = 0; k + 1 < writes.size() && k < answers.size(); ++k)
            latencies.push_back((writes[k + 1] - answers[k]) / 1e3);
    }
    if (latencies.size() < size_t(kRequests) - 1) {
        state.SkipWithError("answers and writes do not pair");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies[latencies.size() / 2];
    const double p99 = latencies[latencies.size() * 99 / 100];
    const double bare = bareHopMicroseconds(s.manager->getWorkerThread(), 500);
    state.counters["median_us"] = median;
    std::printf("answer to next write over %d requests: median %.1f us, 99th percentile %.1f us "
                "(%.1fx a bare hop to the link thread and back at %.1f us)\n",
                kRequests, median, p99, median / bare, bare);
}
BENCHMARK(BM_AnswerToNextWrite)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- drain -------------------------------------------------------------------------------------

// Queues `count` state queries for the set-up's first device at once and
// runs the event loop until every one was answered. Seconds, or a negative
// value with `error` set when a request was not answered, answered twice or
// out of order.
double drainSeconds(Scheduling& s, int count, const char** error)
{
    SimulatedDevice* device = s.devices[0].device.get();
    const quint64 serial = device->serial();
    device->clearCounters();
    std::vector<int> doneOrder;
    doneOrder.reserve(size_t(count));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        auto* request = new GetState(serial);
        QObject::connect(request, &Message::messageDone, [&doneOrder, i] { doneOrder.push_back(i); });
        if (!s.controller->scheduleMessage(request)) {
            *error = "a request was refused";
            return -1;
        }
    }
    const bool drained = runUntil(
        [&] {
            return int(doneOrder.size()) >= count && s.controller->scheduledMessages(serial).isEmpty()
                   && s.controller->activeMessages(serial).isEmpty();
        },
        120000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!drained) {
        *error = "the queue did not drain";
        return -1;
    }
    if (int(doneOrder.size()) != count || device->count("<GetState>") != count) {
        *error = "a request was answered more or less than once";
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (doneOrder[size_t(i)] != i) {
            *error = "requests were answered out of order";
            return -1;
        }
    }
    return seconds;
}

QString drainResultsFile()
{
    return quelto::bench::sharedFolder() + "/drain-results.txt";
}

void BM_Drain(benchmark::State& state)
{
    const int count = int(state.range(0));
    Scheduling s;
    if (!s.addDevices(1)) {
        state.SkipWithError("device did not come online");
        return;
    }
    const char* error = nullptr;
    const double seconds = drainSeconds(s, count, &error);
    if (seconds < 0) {
        state.SkipWithError(error);
        return;
    }
    const double bare = bareHopMicroseconds(s.manager->getWorkerThread(), 500);
    for (auto _ : state) {}
    const double perRequest = seconds * 1e6 / count;
    state.counters["ms"] = seconds * 1e3;
    state.counters["us_per_request"] = perRequest;
    std::printf("drain %d requests queued at once for one device: %.0f ms, %.1f us per request "
                "(%.1fx a bare hop to the link thread and back at %.1f us)\n",
                count, seconds * 1e3, perRequest, perRequest / bare, bare);
    QFile results(drainResultsFile());
    if (results.open(QIODevice::Append | QIODevice::Text))
        results.write(QByteArray::number(count) + ' ' + QByteArray::number(seconds, 'g', 12) + '\n');
}
BENCHMARK(BM_Drain)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Iterations(1)->Unit(
    benchmark::kMillisecond);

// Reads the drain cases' results back (each ran in its own process) and
// fits time = a * count^k by least squares on the logarithms.
void BM_DrainExponent(benchmark::State& state)
{
    QFile results(drainResultsFile());
    std::vector<std::pair<double, double>> points;
    if (results.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray& line : results.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            bool countOk = false, secondsOk = false;
            const double count = fields[0].toDouble(&countOk);
            const double seconds = fields[1].toDouble(&secondsOk);
            if (countOk && secondsOk && count > 0 && seconds > 0)
                points.emplace_back(count, seconds);
        }
    }
    for (auto _ : state) {}
    if (points.size() < 2) {
        state.SkipWithError("fewer than two drain results to fit (run the drain cases first)");
        return;
    }
    std::sort(points.begin(), points.end());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& p : points) {
        const double x = std::log(p.first), y = std::log(p.second);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(points.size());
    const double exponent = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    state.counters["exponent"] = exponent;
    std::printf("drain time over request count, %zu cases from %.0f to %.0f: fitted exponent %.3f (goal below 1.05); "
                "per request %.1f us at %.0f, %.1f us at %.0f (%.2fx)\n",
                points.size(), points.front().first, points.back().first, exponent,
                points.front().second * 1e6 / points.front().first, points.front().first,
                points.back().second * 1e6 / points.back().first, points.back().first,
                (points.back().second / points.back().first) / (points.front().second / points.front().first));
}
BENCHMARK(BM_DrainExponent)->Iterations(1)->Unit(benchmark::kMillisecond);

// Two set-ups one after the other in one process, as a program that builds
// its controllers again: the second must drain as the first did.
void BM_SecondSetUpDrains(benchmark::State& state)
{
    constexpr int kRequests = 1000;
    double seconds[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
        Scheduling s;
        if (!s.addDevices(1)) {
            state.SkipWithError(round == 0 ? "first set-up: device did not come online"
                                           : "second set-up: device did not come online");
            return;
        }
        const char* error = nullptr;
        seconds[round] = drainSeconds(s, kRequests, &error);
        if (seconds[round] < 0) {
            state.SkipWithError(round == 0 ? "first set-up did not drain" : "second set-up did not drain");
            std::printf("set-up %d: %s\n", round + 1, error);
            return;
        }
    }
    for (auto _ : state) {}
    state.counters["second_ms"] = seconds[1] * 1e3;
    std::printf("two set-ups in one process, %d requests each: first drained in %.0f ms, second in %.0f ms "
                "(%.2fx the first)\n",
                kRequests, seconds[0] * 1e3, seconds[1] * 1e3, seconds[1] / seconds[0]);
}
BENCHMARK(BM_SecondSetUpDrains)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- sustained rate -----------------------------------------------------------------------------

void BM_SustainedRate(benchmark::State& state)
{
    constexpr int kDevices = 5;
    constexpr int kPerDevice = 2000;
    Scheduling s;
    if (!s.addDevices(kDevices)) {
        state.SkipWithError("devices did not come online");
        return;
    }
    for (auto& d : s.devices)
        d.device->clearCounters();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kPerDevice; ++i)
        for (size_t d = 0; d < s.devices.size(); ++d)
            s.controller->scheduleMessage(new GetState(s.serial(d)));
    const bool answered = runUntil(
        [&] {
            for (auto& d : s.devices)
                if (d.device->count("<GetState>") < kPerDevice)
                    return false;
            return s.controller->numberOfActiveMessages() == 0;
        },
        120000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!answered) {
        state.SkipWithError("requests were not answered");
        return;
    }
    for (auto _ : state) {}
    const double bare = bareHopMicroseconds(s.manager->getWorkerThread(), 500);
    const double rate = kPerDevice / seconds;
    state.counters["requests_per_s_per_device"] = rate;
    std::printf("sustained: %d devices, %d requests each in %.0f ms: %.0f requests/s per device "
                "(%.1f us per request and device, %.1fx a bare hop at %.1f us)\n",
                kDevices, kPerDevice, seconds * 1e3, rate, 1e6 / rate, (1e6 / rate) / bare, bare);
}
BENCHMARK(BM_SustainedRate)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- idle ticking ----------------------------------------------------------------------------------

double cpuShareOfEventLoop(int seconds)
{
    // A blocking event loop, as the application's: it sleeps between events.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    return (processCpuSeconds() - cpuBefore) / (wall.nsecsElapsed() / 1e9);
}

void BM_IdleTicking(benchmark::State& state)
{
    constexpr int kSeconds = 10;
    // Baseline: the same event loop with no controller.
    const double bare = cpuShareOfEventLoop(kSeconds);
    double ticking = 0;
    {
        Scheduling s; // its two controllers tick, and four more
        std::vector<std::unique_ptr<AppController>> more;
        for (int i = 0; i < 4; ++i)
            more.emplace_back(new AppController(&s.registry, &s.measurements));
        ticking = cpuShareOfEventLoop(kSeconds);
    }
    for (auto _ : state) {}
    state.counters["cpu_percent"] = ticking * 100;
    std::printf("six controllers ticking with empty lists for %d s: %.2f %% of one core "
                "(the event loop without them: %.2f %%; %.3f %% more, %.1f us per tick of a controller)\n",
                kSeconds, ticking * 100, bare * 100, (ticking - bare) * 100, (ticking - bare) * 1e6 / (6 * 1000.0 / 3));
}
BENCHMARK(BM_IdleTicking)->Iterations(1)->Unit(benchmark::kMillisecond);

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
    Store::drop();
    return 0;
}
