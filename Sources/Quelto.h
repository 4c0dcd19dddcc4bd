#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QThread;
class SerialPortEnumerator;
class BeaconReceiver;
class HostAnnouncer;
class WiFiRssiReporter;
class NotificationHub;
class DevicesModel;
class DeviceManager;
class HrBeltModel;
class KitModel;
class InterfaceManager;
class MeasurementController;
class RecordController;
class ProcessorController;
class UploadController;
class SetupController;
class LiveController;
class TestController;
class HostSoftwareUpdater;
class FirmwareUpdater;
class CloudSync;
class DecaNetworkStatsModel;
class GuiManager;
class PlotterBackend;
class CardioShirt;
class LiveStreamPublisher;

// The composition root: builds every long-lived component once the
// settings, log files and message handler are in place, and turns the test
// list of the command line into scheduled self-tests.
//
// Composed: the global thread pool, the session's folders, the
// communication-log store, the track factory's and the chunk registry's
// threads, the measurement registry, the device and kit models, the device
// registry, the interface manager, the processor, record, upload, set-up and
// live controllers, the self-updater, the firmware updater, the cloud
// synchronisation, the UWB statistics model, the beacon receiver and the
// WLAN reporter on their threads, the memory log and the host announcer.
// The self-test runner is made after the live controller; the screen manager
// comes last and loads the screens. The plotting back end joins at its step
// once its class exists; its thread is already made and started.
class Quelto : public QObject
{
    Q_OBJECT
public:
    explicit Quelto(QObject* parent = nullptr);
    // The host announcer, when it is made, sends to these addresses instead of
    // the broadcast addresses it would collect: tests keep it on loopback.
    Quelto(QList<QHostAddress> announcerAddresses, QObject* parent = nullptr);
    ~Quelto() override;

    // Splits the comma-separated test list into test-case numbers for the
    // self-test runner; an empty list schedules nothing and keeps the exit
    // flag unset.
    void scheduleTests(const QString& tests, bool exitAfterTest);
    // How long after scheduling the tests start: 3000 ms, or the test-only
    // setting "SelfTest/StartDelayMs".
    static int selfTestStartDelayMs();

    // One thread less than the ideal count for the global pool (at least one):
    // the main thread keeps a core for the screens.
    static void setMaxThreadCount(int idealThreadCount);
    static void RegisterCustomTypes();

    // The test numbers of the command line, as texts.
    QStringList testList;
    // What the self-test runner was handed: the test-case numbers in
    // command-line order and whether the application ends after them.
    QList<quint64> scheduledTestCases;
    bool exitAfterTests = false;

    // What the composition made, for the checks of its wiring.
    QList<QThread*> threads() const { return applicationThreads; }
    DeviceManager* getDeviceManager() const { return deviceManager; }
    InterfaceManager* getInterfaceManager() const { return interfaceManager; }
    MeasurementController* getMeasurementController() const { return measurementController; }
    RecordController* getRecordController() const { return recordController; }
    BeaconReceiver* getBeaconReceiver() const { return beaconReceiver; }
    WiFiRssiReporter* getWifiRssiReporter() const { return wifiRssiReporter; }
    HostAnnouncer* getHostAnnouncer() const { return hostAnnouncer; }
    ProcessorController* getProcessorController() const { return processorController; }
    UploadController* getUploadController() const { return uploadController; }
    SetupController* getSetupController() const { return setupController; }
    LiveController* getLiveController() const { return liveController; }
    TestController* getTestController() const { return testController; }
    CardioShirt* getCardioShirt() const { return cardioShirt; }
    LiveStreamPublisher* getLiveStreamPublisher() const { return liveStreamPublisher; }
    CloudSync* getCloudSync() const { return cloudSync; }
    HostSoftwareUpdater* getHostSoftwareUpdater() const { return hostSoftwareUpdater; }
    KitModel* getKitInMeasurementModel() const { return kitInMeasurementModel; }
    HrBeltModel* getHrBeltModel() const { return hrBeltModel; }
    GuiManager* getGuiManager() const { return guiManager; }
    PlotterBackend* getPlotterBackend() const { return plotterBackend; }

    // The serial ports the interface manager of the next construction
    // lists; null: the system's own.
    static void setSerialPortEnumerator(std::shared_ptr<SerialPortEnumerator> ports) { portEnumerator = ports; }

    // How long the destructor waits for each worker thread to end (10 s).
    static void setThreadWaitLimit(int milliseconds) { threadWaitLimitMs = milliseconds; }

private:
    Quelto(std::optional<QList<QHostAddress>> announcerAddresses, QObject* parent);
    // Each worker ends with its thread, on that thread; a worker whose
    // thread never started is deleted here.
    void deleteWorkers();

    // Every worker thread created here, in order of creation; the destructor
    // stops them in this order.
    QList<QThread*> applicationThreads;
    NotificationHub* notificationHub = nullptr;
    // The registry's list of all device records; the device lookups read it.
    DevicesModel* devicesModel = nullptr;
    // The screens' "kitModel" and "kitInMeasurementModel".
    KitModel* kitModel = nullptr;
    KitModel* kitInMeasurementModel = nullptr;
    // The list of known heart-rate belts.
    HrBeltModel* hrBeltModel = nullptr;
    MeasurementController* measurementController = nullptr;
    DeviceManager* deviceManager = nullptr;
    InterfaceManager* interfaceManager = nullptr;
    // Built first of the controllers: it routes what the devices send.
    RecordController* recordController = nullptr;
    BeaconReceiver* beaconReceiver = nullptr;
    WiFiRssiReporter* wifiRssiReporter = nullptr;
    // Null unless "Network/HostAnnouncerActive" was set at construction.
    HostAnnouncer* hostAnnouncer = nullptr;
    // Whether the beacon thread was started ("Proximity/BeaconReceiverEnabled").
    bool beaconThreadStarted = false;
    ProcessorController* processorController = nullptr;
    UploadController* uploadController = nullptr;
    SetupController* setupController = nullptr;
    LiveController* liveController = nullptr;
    TestController* testController = nullptr;
    CardioShirt* cardioShirt = nullptr;
    LiveStreamPublisher* liveStreamPublisher = nullptr;
    HostSoftwareUpdater* hostSoftwareUpdater = nullptr;
    FirmwareUpdater* firmwareUpdater = nullptr;
    CloudSync* cloudSync = nullptr;
    DecaNetworkStatsModel* decaNetworkStatsModel = nullptr;
    GuiManager* guiManager = nullptr;
    // Lives on "plotterBackendThread" and goes when that thread ends.
    PlotterBackend* plotterBackend = nullptr;
    QThread* trackThread = nullptr;
    QThread* registryThread = nullptr;
    // Threads that did not end within the wait limit; they are not deleted.
    QList<QThread*> stuckThreads;
    static inline int threadWaitLimitMs = 10000;
    static inline std::shared_ptr<SerialPortEnumerator> portEnumerator;
};
