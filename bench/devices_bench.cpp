// Devices: the lookup by serial in a devices list model of 1000 records
// (lock included), and the cost of one record change reaching the model's
// dataChanged.
//
// Each case runs in a process of its own (the program starts itself once per
// case) and measures its raw baseline in the same run: a plain scan of 1000
// serials in a vector for the lookup, a plain signal to a counter for the
// change. Figures: µs per lookup and per change, baseline, ratio. Goal: a
// lookup below 5 µs.
#include "BenchEnvironment.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDevices = 1000;

struct Registry {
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

// Nanoseconds per call of `fn` over `rounds` calls.
template <typename Fn>
double nsPer(int rounds, Fn fn)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        fn(i);
    return double(timer.nsecsElapsed()) / rounds;
}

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
    const double baseline = nsPer(rounds, [&](int i) {
        const quint64 wanted = serials[size_t(i % kDevices)];
        for (quint64 s : serials)
            if (s == wanted) {
                sink = s;
                break;
            }
    });
    double lookup = 0;
    for (auto _ : state) {
        lookup = nsPer(rounds, [&](int i) {
            benchmark::DoNotOptimize(QueltoHelper::getInstance()->getDeviceLabel(serials[size_t(i % kDevices)]));
        });
    }
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    state.counters["lookup_us"] = lookup / 1000.0;
    state.counters["baseline_us"] = baseline / 1000.0;
    state.counters["ratio"] = lookup / baseline;
    std::printf("lookup by serial in %d records: %.3f us (plain scan %.3f us, ratio %.1f)\n", kDevices,
                lookup / 1000.0, baseline / 1000.0, lookup / baseline);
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
    const double baseline = nsPer(rounds, [&](int) { emit plain.plain(); });
    double change = 0;
    for (auto _ : state) {
        change = nsPer(rounds, [&](int i) { device->setBatVoltage(quint16(3000 + (i & 1))); });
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

} // namespace

int main(int argc, char** argv)
{
    // Without arguments: every case in a fresh process of its own.
    if (argc == 1) {
        QCoreApplication app(argc, argv);
        int status = 0;
        for (const char* name : {"BM_LookupBySerial", "BM_ChangeReachesDataChanged"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--benchmark_filter=^%1(/|$)").arg(QLatin1String(name))});
            child.waitForFinished(-1);
            status |= child.exitCode();
        }
        return status;
    }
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
