// The MERLA set-up of 50 kits (100 devices answering at once on in-process
// links served by the interface manager's real link worker thread):
// - the time setupMERLA holds the GUI thread while it schedules every
//   request (ms), against constructing the same number of requests and
//   appending them to a plain list, and against saving the 50 kit records
//   the set-up moves on (the set-up saves each kit as it goes);
// - the number of "Setup in progress" reports;
// - the time from the call until setupDone() (ms);
// - one write of the measurement record, which every change of it makes.
//
// Each case runs in a process of its own. Goal: scheduling below 50 ms.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Store.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quelto::test;

namespace {

constexpr int kKits = 50;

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

// The application's composition: registry, interface manager, measurement
// controller, the routing record controller and the set-up controller.
struct SetupRig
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
    std::unique_ptr<SetupController> setup;
    std::vector<Device> devices;

    SetupRig()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        helper->setSetting(QStringLiteral("selectedApp"), 1);
        helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), false);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectBluetooth"), false);
        helper->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), false);
        manager.reset(new InterfaceManager());
        manager->stopScan();
        registry.setInterfaceManager(manager.get());
        manager->setDeviceManager(&registry);
        record.reset(new RecordController(&registry, &measurements));
        setup.reset(new SetupController(&registry, &measurements));
    }
    ~SetupRig()
    {
        setup->FlushAllMessages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setup.reset();
        record.reset();
        manager.reset();
        registry.setInterfaceManager(nullptr);
    }

    bool addDevices(int count)
    {
        for (int i = 0; i < count; ++i) {
            const quint64 serial = 0xC000 + quint64(devices.size());
            Device d;
            d.device.reset(new SimulatedDevice(serial));
            d.link = new TestLink(QStringLiteral("ttySETUP%1").arg(devices.size()), RemoteInterface::USB, 3);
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
        return runUntil([&] { return setup->numberOfScheduledMessages() == 0; }, 10000);
    }
};

MerlaKit* newKit(quint64 id, quint64 hip, quint64 backpack)
{
    auto* kit = new MerlaKit(id);
    kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("kit %1").arg(id));
    kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, QStringLiteral("0123456789AB"));
    kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, QStringLiteral("1"));
    kit->setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_CONFIGURED));
    return kit;
}

void BM_SetupMerla50Kits(benchmark::State& state)
{
    SetupRig rig;
    if (!rig.addDevices(2 * kKits)) {
        state.SkipWithError("devices did not come online");
        return;
    }
    Measurement* measurement = rig.measurements.addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(3600);
    measurement->setStartTime(start);
    measurement->setStopTime(start.addSecs(3600));
    for (int k = 0; k < kKits; ++k) {
        std::unique_ptr<MerlaKit> kit(newKit(0x5E000 + quint64(k), rig.devices[size_t(2 * k)].device->serial(),
                                             rig.devices[size_t(2 * k + 1)].device->serial()));
        measurement->copyKitToMeasurement(kit.get());
    }
    for (auto& d : rig.devices)
        d.device->clearCounters();

    int reports = 0;
    QObject::connect(NotificationHub::instance(), &NotificationHub::progressConfig, rig.setup.get(),
                     [&reports](const QString& info, double) {
                         if (info == QLatin1String("Setup in progress"))
                             ++reports;
                     });
    bool done = false;
    QElapsedTimer untilDone;
    qint64 doneNs = 0;
    QObject::connect(rig.setup.get(), &SetupController::setupDone, rig.setup.get(), [&] {
        done = true;
        doneNs = untilDone.nsecsElapsed();
    });

    QElapsedTimer timer;
    untilDone.start();
    timer.start();
    rig.setup->setupMERLA(measurement, false, false, true, true, true);
    const double scheduleSeconds = timer.nsecsElapsed() / 1e9;
    const int peak = rig.setup->getPeakSetupTasks();
    if (!runUntil([&] { return done; }, 120000)) {
        state.SkipWithError("setupDone() did not come");
        return;
    }

    // Read back: every kit moved on, every device configured once and fully.
    for (quint64 id : measurement->getKitIDsInMeasurement()) {
        Kit* kit = measurement->getKit(id);
        if (kit == nullptr || kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() != MerlaKit::STATE_INITIALIZED) {
            state.SkipWithError("a kit was not set up");
            return;
        }
    }
    int requests = 0;
    for (auto& d : rig.devices) {
        if (d.device->count("<StoreSettings>") != 1 || d.device->count("<SetRecStart>") != 1) {
            state.SkipWithError("a device was not configured");
            return;
        }
        for (const SimulatedDevice::Request& r : d.device->requests())
            requests += r.tag.startsWith("<Get") ? 0 : 1;
    }
    if (requests != peak) {
        state.SkipWithError("the devices got other requests than were scheduled");
        return;
    }

    // Baselines: the same number of requests constructed and appended to a
    // plain list; the 50 kit records saved as the set-up saves them.
    QList<Message*> plain;
    timer.restart();
    for (int i = 0; i < peak; ++i)
        plain.append(new SetFeature(0xC000 + quint64(i % (2 * kKits)), INDEX_FEATURE_RECORD, false));
    const double constructSeconds = timer.nsecsElapsed() / 1e9;
    qDeleteAll(plain);
    std::vector<std::unique_ptr<MerlaKit>> saved;
    for (int k = 0; k < kKits; ++k)
        saved.emplace_back(newKit(0x5F000 + quint64(k), 1, 2));
    timer.restart();
    for (auto& kit : saved)
        kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_INITIALIZED);
    const double saveSeconds = timer.nsecsElapsed() / 1e9;
    saved.clear();
    // One write of the measurement's record, as every change of it makes.
    constexpr int kSaves = 20;
    timer.restart();
    for (int i = 0; i < kSaves; ++i)
        measurement->saveToDiskImmediate();
    const double measurementSaveSeconds = timer.nsecsElapsed() / 1e9 / kSaves;

    for (auto _ : state) {}
    state.counters["schedule_ms"] = scheduleSeconds * 1e3;
    state.counters["progress_reports"] = reports;
    state.counters["done_ms"] = doneNs / 1e6;
    std::printf("setupMERLA over %d kits (%d devices): scheduling %d requests took %.2f ms on the GUI thread "
                "(%.1fx constructing and listing as many requests at %.2f ms; saving %d kit records alone "
                "%.2f ms), %d \"Setup in progress\" reports, setupDone() after %.1f ms\n",
                kKits, 2 * kKits, peak, scheduleSeconds * 1e3, scheduleSeconds / constructSeconds,
                constructSeconds * 1e3, kKits, saveSeconds * 1e3, reports, doneNs / 1e6);
    std::printf("one write of the measurement record: %.2f ms\n", measurementSaveSeconds * 1e3);

    for (Kit* kit : measurement->getKitList())
        delete kit;
    measurement->getKitListPointer()->clear();
}
BENCHMARK(BM_SetupMerla50Kits)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    // The track and registry threads, as the application starts them.
    startStorageThreads();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Store::drop();
    return 0;
}
