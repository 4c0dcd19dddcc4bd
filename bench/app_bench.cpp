// The composed application's construction and destruction time, with two
// simulated devices online on pseudo-terminals. The construction figure is
// also read back from the program's own " Time after init Gui:" line. The
// baseline is the bare cost of starting and ending seven plain threads, as
// many as the application starts for its workers.
//
// Then, per edition, the time from a fresh process's start to the first
// frame drawn of the main window, and the resident memory once the process
// is idle; the baseline is a bare toolkit window started the same way (see
// AppStartCases.cpp).
#include "AppStartCases.h"
#include "BenchEnvironment.h"
#include "Controller/DeviceManager.h"
#include "Helper.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace quelto::test;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The value of the last " Time after init Gui:" line the program logged.
int loggedInitMs = -1;
QtMessageHandler previousHandler = nullptr;
void timingLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression line(QStringLiteral("^ Time after init Gui:(\\d+)"));
    const auto match = line.match(message);
    if (match.hasMatch())
        loggedInitMs = match.captured(1).toInt();
    Q_UNUSED(type)
    Q_UNUSED(context)
}

double bareThreadsSeconds()
{
    QElapsedTimer timer;
    timer.start();
    QList<QThread*> threads;
    for (int i = 0; i < 7; ++i) {
        threads << new QThread();
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    return timer.nsecsElapsed() / 1e9;
}

void BM_ApplicationLife(benchmark::State& state)
{
    const int devices = int(state.range(0));
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), true);
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectBluetooth"), false);
    helper->setSetting(QStringLiteral("Proximity/BeaconReceiverEnabled"), false);
    helper->setSetting(QStringLiteral("CloudSync/Enabled"), false);

    double bare = -1;
    for (int i = 0; i < 5; ++i) {
        const double s = bareThreadsSeconds();
        bare = (bare < 0 || s < bare) ? s : bare;
    }

    QTemporaryDir folder;
    auto ports = std::make_shared<ListedSerialPorts>();
    Quelto::setSerialPortEnumerator(ports);
    std::vector<std::unique_ptr<SimulatedDevice>> simulated;
    std::vector<std::unique_ptr<PseudoTerminalPort>> plugged;
    for (int i = 0; i < devices; ++i) {
        simulated.emplace_back(new SimulatedDevice(0x0bad5e4100ULL + quint64(i)));
        plugged.emplace_back(new PseudoTerminalPort(*simulated.back(), ports, folder.path()));
        if (!plugged.back()->plugIn()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
    }

    double constructSeconds = 0;
    double destructSeconds = 0;
    for (auto _ : state) {
        previousHandler = qInstallMessageHandler(timingLines);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqu.Timing.debug=true"));
        QElapsedTimer timer;
        timer.start();
        auto* quelto = new Quelto();
        constructSeconds = timer.nsecsElapsed() / 1e9;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        DeviceManager* registry = quelto->getDeviceManager();
        const bool online = waitFor(
            [&] {
                for (int i = 0; i < devices; ++i)
                    if (!registry->getDeviceOnline(0x0bad5e4100ULL + quint64(i)))
                        return false;
                return true;
            },
            30000);
        timer.restart();
        delete quelto;
        destructSeconds = timer.nsecsElapsed() / 1e9;
        qInstallMessageHandler(previousHandler);
        if (!online) {
            state.SkipWithError("devices not online");
            return;
        }
        if (loggedInitMs < 0 || loggedInitMs > int(constructSeconds * 1e3) + 1) {
            state.SkipWithError("the timing line does not match the construction");
            return;
        }
    }
    Quelto::setSerialPortEnumerator(nullptr);
    state.counters["construct_ms"] = constructSeconds * 1e3;
    state.counters["destruct_ms"] = destructSeconds * 1e3;
    std::printf("%d devices online: construction %.1f ms (logged %d ms), destruction %.1f ms; "
                "seven bare threads started and ended in %.2f ms (construction %.0fx, destruction %.0fx)\n",
                devices, constructSeconds * 1e3, loggedInitMs, destructSeconds * 1e3, bare * 1e3,
                constructSeconds / bare, destructSeconds / bare);
}
BENCHMARK(BM_ApplicationLife)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A start measured by a case: this process is the program (or the bare
    // window), not a benchmark.
    const int started = quelto::bench::runMeasuredStart(argc, argv);
    if (started >= 0)
        return started;
    quelto::bench::registerStartCases();
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
    quelto::bench::prepareEnvironment();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QueltoHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Quelto"), QStringLiteral("Quelto"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Quelto"), QStringLiteral("Quelto"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
