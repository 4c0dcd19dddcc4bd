// Kits: the kit model's device-change handler, per device-row change, with
// 100 selected kits of 2 devices each over a devices model of 200 records.
// Baseline in the same run: the same record change reaching the devices
// model's dataChanged with no kit model attached. Figures: µs of GUI thread
// per change, baseline, ratio. Goal: below 2 ms per change.
#include "BenchEnvironment.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/QueltoteDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDevices = 200;
constexpr int kKits = 100;

class BenchKit : public Kit
{
public:
    BenchKit(quint64 id, QList<quint64> serials)
        : Kit(id)
        , serials(std::move(serials))
    {
    }
    QString fileEnding() override { return QStringLiteral("bkt"); }
    QList<quint64> getKitDeviceSerials() const override { return serials; }

private:
    QList<quint64> serials;
};

struct Devices
{
    DevicesModel model;
    std::vector<std::unique_ptr<QueltoteDevice>> records;
    Devices()
    {
        for (int i = 0; i < kDevices; ++i) {
            auto* d = new QueltoteDevice();
            d->markAsCopy(); // no file per record
            d->setSerial(0x30000 + quint64(i));
            d->setOnline(true);
            d->setState(QueltoteDevice::STATE_IDLE);
            d->setBatVoltage(3900);
            records.emplace_back(d);
            model.prependItem(d);
        }
    }
};

template <typename Fn>
double microsPer(int rounds, Fn fn)
{
    return quelto::bench::nsPerCall(rounds, fn) / 1e3;
}

void BM_DeviceChangeHandler(benchmark::State& state)
{
    Devices plain;
    const int rounds = 200;
    const double baseline = microsPer(
        rounds, [&](int i) { plain.records[size_t(i % kDevices)]->setBatVoltage(quint16(3800 + (i & 1) * 200)); });

    Devices devices;
    KitModel kits(&devices.model, nullptr, false);
    std::vector<std::unique_ptr<BenchKit>> owned;
    for (int k = 0; k < kKits; ++k) {
        auto* kit = new BenchKit(quint64(k + 1), {0x30000 + quint64(2 * k), 0x30000 + quint64(2 * k + 1)});
        owned.emplace_back(kit);
        kits.addKit(kit);
        kit->setSelected(true);
    }
    kits.forceUpdate();
    if (kits.getSelectedKitsNumber() != kKits || kits.getSelectedKitsReady() != kKits) {
        state.SkipWithError("wrong counts before the changes");
        return;
    }
    double change = 0;
    for (auto _ : state) {
        // Odd rounds drop a battery below charge, even ones restore it.
        change = microsPer(rounds, [&](int i) {
            devices.records[size_t(i % kDevices)]->setBatVoltage(quint16((i / kDevices) & 1 ? 3900 : 3500));
        });
    }
    // 200 changes: every device once at 3.5 V, so no kit is charged.
    if (kits.getSelectedKitsCharged() != 0 || kits.getSelectedKitsOnline() != kKits) {
        state.SkipWithError("counts did not follow the changes");
        return;
    }
    state.counters["change_us"] = change;
    state.counters["baseline_us"] = baseline;
    state.counters["ratio"] = change / baseline;
    std::printf("device-row change with %d kits over %d devices: %.1f us (no kit model %.2f us, ratio %.0f)\n", kKits,
                kDevices, change, baseline, change / baseline);
}
BENCHMARK(BM_DeviceChangeHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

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
