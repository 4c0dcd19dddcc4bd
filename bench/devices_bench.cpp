// Devices: the lookup by serial in a devices list model of 1000 records
// (lock included), and the cost of one record change reaching the model's
// dataChanged.
//
// Each case runs in a process of its own (the program starts itself once per
// case) and measures its raw baseline in the same run: a plain scan of 1000
// serials in a vector for the lookup, a plain signal to a counter for the
// change. Figures: µs per lookup and per change, baseline, ratio. Goal: a
// lookup below 5 µs.
//
// The filtered views: one full filter pass of an online view over 1000 rows
// (the setting "ShowAllDeviceTypes" read per row, as the view does), against
// a plain pass reading the same two roles, and the settings reads alone; and
// one state refresh of 200 devices through the registry's update slots with
// the registry's five views attached, against the same setter calls on
// records in no model. Goals: a pass below 20 ms, a refresh below 50 ms.
#include "BenchEnvironment.h"

#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDevices = 1000;

struct Registry
{
    DevicesModel model;
    std::vector<std::unique_ptr<QueltoteDevice>> devices;
    Registry()
    {
        // Copies write no file: the figures are those of the lookup and the
        // change report, not of disk writes.
        for (int i = 0; i < kDevices; ++i) {
            auto* d = new QueltoteDevice();
            d->markAsCopy(); // no file per record in the benchmark
            d->setSerial(0x10000 + quint64(i));
            d->setDeviceLabel(QStringLiteral("Device %1").arg(i));
            devices.emplace_back(d);
            model.prependItem(d);
        }
    }
};

void BM_LookupBySerial(benchmark::State& state)
{
    Registry registry;
    QueltoHelper::getInstance()->setDevicesModel(&registry.model);
    std::vector<quint64> serials;
    for (int i = 0; i < kDevices; ++i)
        serials.push_back(0x10000 + quint64(i));

    // Every serial answers its own label.
    for (int i = 0; i < kDevices; ++i) {
        if (QueltoHelper::getInstance()->getDeviceLabel(serials[size_t(i)]) != QStringLiteral("Device %1").arg(i)) {
            state.SkipWithError("wrong label");
            return;
        }
    }
    const int rounds = 20000;
    volatile quint64 sink = 0;
    const double baseline = quelto::bench::nsPerCall(rounds, [&](int i) {
        const quint64 wanted = serials[size_t(i % kDevices)];
        for (quint64 s : serials)
            if (s == wanted) {
                sink = s;
                break;
            }
    });
    double lookup = 0;
    for (auto _ : state) {
        lookup = quelto::bench::nsPerCall(rounds, [&](int i) {
            benchmark::DoNotOptimize(QueltoHelper::getInstance()->getDeviceLabel(serials[size_t(i % kDevices)]));
        });
    }
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    state.counters["lookup_us"] = lookup / 1000.0;
    state.counters["baseline_us"] = baseline / 1000.0;
    state.counters["ratio"] = lookup / baseline;
    std::printf("lookup by serial in %d records: %.3f us (plain scan %.3f us, ratio %.1f)\n", kDevices, lookup / 1000.0,
                baseline / 1000.0, lookup / baseline);
}
BENCHMARK(BM_LookupBySerial)->Iterations(3)->Unit(benchmark::kMillisecond);

class Counter : public QObject
{
    Q_OBJECT
public:
    int count = 0;
signals:
    void plain();
public slots:
    void hit() { ++count; }
};

void BM_ChangeReachesDataChanged(benchmark::State& state)
{
    Registry registry;
    Counter changes;
    QObject::connect(&registry.model, &QAbstractItemModel::dataChanged, &changes, &Counter::hit);
    Counter plain;
    QObject::connect(&plain, &Counter::plain, &plain, &Counter::hit);
    // The record in the middle of the list: the row search walks half of it.
    QueltoteDevice* device = registry.devices[kDevices / 2].get();

    const int rounds = 20000;
    const double baseline = quelto::bench::nsPerCall(rounds, [&](int) { emit plain.plain(); });
    double change = 0;
    for (auto _ : state) {
        change = quelto::bench::nsPerCall(rounds, [&](int i) { device->setBatVoltage(quint16(3000 + (i & 1))); });
    }
    if (changes.count != rounds * int(state.iterations()) || plain.count != rounds) {
        state.SkipWithError("a change did not reach dataChanged");
        return;
    }
    state.counters["change_us"] = change / 1000.0;
    state.counters["baseline_us"] = baseline / 1000.0;
    state.counters["ratio"] = change / baseline;
    std::printf("record change to dataChanged: %.3f us (plain signal %.3f us, ratio %.1f)\n", change / 1000.0,
                baseline / 1000.0, change / baseline);
}
BENCHMARK(BM_ChangeReachesDataChanged)->Iterations(3)->Unit(benchmark::kMillisecond);

// Milliseconds per call of `fn` over `rounds` calls.
template <typename Fn>
double msPer(int rounds, Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        fn(i);
    return double(timer.nsecsElapsed()) / 1e6 / rounds;
}

void BM_FilterPass(benchmark::State& state)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), 2);
    helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), QStringLiteral("false"));
    Registry registry; // 1000 records, offline, firmware "0"
    int online = 0;
    for (int i = 0; i < kDevices; ++i) {
        QueltoteDevice* device = registry.devices[size_t(i)].get();
        device->setFirmware(QStringLiteral("180227103500K6TG"));
        device->setOnline(i % 3 != 0);
        online += i % 3 != 0 ? 1 : 0;
    }
    FilteredDevicesModel view(&registry.model, FilteredDevicesModel::SHOW_ONLINE, nullptr, nullptr);
    if (view.rowCount() != online) {
        state.SkipWithError("wrong row count");
        return;
    }
    const int rounds = 5;
    volatile int sink = 0;
    const double baseline = msPer(rounds, [&](int) {
        int accepted = 0;
        for (int row = 0; row < kDevices; ++row) {
            const QModelIndex index = registry.model.index(row, 0);
            accepted += index.data(DevicesModel::OnlineRole).toBool()
                        && index.data(DevicesModel::FirmwareRole).toString().mid(12, 1) == QLatin1String("K");
        }
        sink = accepted;
    });
    const double settings = msPer(rounds, [&](int) {
        int all = 0;
        for (int row = 0; row < kDevices; ++row)
            all += helper->getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool();
        sink = all;
    });
    double pass = 0;
    for (auto _ : state)
        pass = msPer(rounds, [&](int) { view.updateFilter(); });
    if (view.rowCount() != online || sink != 0) {
        state.SkipWithError("wrong row count after the passes");
        return;
    }
    state.counters["pass_ms"] = pass;
    state.counters["baseline_ms"] = baseline;
    state.counters["settings_ms"] = settings;
    std::printf("filter pass over %d rows: %.2f ms (plain pass %.3f ms, ratio %.0f; %d settings reads alone %.2f ms)\n",
                kDevices, pass, baseline, pass / baseline, kDevices, settings);
}
BENCHMARK(BM_FilterPass)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StateRefresh(benchmark::State& state)
{
    constexpr int kRefreshed = 200;
    QueltoHelper* helper = QueltoHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), 2);
    helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), QStringLiteral("false"));
    DevicesModel model;
    DeviceManager registry(nullptr, &model, nullptr, nullptr);
    std::vector<std::unique_ptr<QueltoteDevice>> loose;
    for (int i = 0; i < kRefreshed; ++i) {
        for (int copy = 0; copy < 2; ++copy) {
            auto* d = new QueltoteDevice();
            d->markAsCopy(); // no file per record
            d->setSerial(0x20000 + quint64(i));
            d->setFirmware(QStringLiteral("180227103500K6TG"));
            d->setOnline(true);
            if (copy == 0)
                registry.addDevice(d); // the registry keeps it
            else
                loose.emplace_back(d);
        }
    }
    // One refresh: what the periodic state query brings back per device.
    auto refreshRecords = [&](int round) {
        for (auto& d : loose) {
            d->setState(round & 1 ? QueltoteDevice::STATE_RUNNING : QueltoteDevice::STATE_IDLE);
            d->setBatVoltage(quint16(3700 + (round & 1)));
            d->calcMemoryLevel(quint32((round & 1) + 1) << 16);
            d->setIsCharging(round & 1);
        }
    };
    auto refreshRegistry = [&](int round) {
        for (int i = 0; i < kRefreshed; ++i) {
            const quint64 serial = 0x20000 + quint64(i);
            registry.updateDeviceState(serial, round & 1 ? QueltoteDevice::STATE_RUNNING : QueltoteDevice::STATE_IDLE);
            registry.updateDeviceBatVoltage(serial, quint16(3700 + (round & 1)));
            registry.updateDeviceMemoryLevel(serial, quint32((round & 1) + 1) << 16);
            registry.updateIsCharging(serial, round & 1);
        }
    };
    const int rounds = 6;
    const double baseline = msPer(rounds, refreshRecords);
    double refresh = 0;
    for (auto _ : state)
        refresh = msPer(rounds, refreshRegistry);
    // Read back: the last round (5, odd: running) shows in the model.
    const int expected = (rounds - 1) & 1 ? QueltoteDevice::STATE_RUNNING : QueltoteDevice::STATE_IDLE;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, 0).data(DevicesModel::StateRole).toInt() != expected) {
            state.SkipWithError("a state did not reach the model");
            return;
        }
    }
    if (registry.getOnlineDevicesModel()->rowCount() != kRefreshed) {
        state.SkipWithError("online view lost rows");
        return;
    }
    state.counters["refresh_ms"] = refresh;
    state.counters["baseline_ms"] = baseline;
    state.counters["ratio"] = refresh / baseline;
    std::printf("state refresh of %d devices, 5 views attached: %.2f ms (records in no model %.3f ms, ratio %.0f)\n",
                kRefreshed, refresh, baseline, refresh / baseline);
}
BENCHMARK(BM_StateRefresh)->Iterations(3)->Unit(benchmark::kMillisecond);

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

#include "devices_bench.moc"
