#pragma once

#include <QObject>
#include <QString>

class QQmlApplicationEngine;
class QQmlContext;
class DeviceManager;
class SetupController;
class CardioShirt;
class LiveStreamPublisher;
class LiveController;
class UploadController;
class MeasurementController;
class InterfaceManager;
class ProcessorController;
class TestController;
class RecordController;
class HrBeltModel;
class KitModel;
class FirmwareUpdater;
class PlotterBackend;
class DecaNetworkStatsModel;
class HostSoftwareUpdater;
class CloudSync;

// Starts the declarative user interface: registers the classes whose
// enumerations the screens use, publishes the controllers, models and
// services to the screens by name, and loads the running edition's main
// screen. Holds its objects without owning them; owns only the engine.
class GuiManager : public QObject
{
    Q_OBJECT
public:
    // Not declared to the object model: the screens see only the number.
    enum RunningPlatform {
        PLATFORM_UNDEFINED = 0,
        PLATFORM_PC_LINUX = 1,
        PLATFORM_PC_WINDOWS = 2,
        PLATFORM_ANDROID = 3,
    };

    GuiManager(DeviceManager* devManager, SetupController* setupController, LiveController* liveController,
               UploadController* uploadController, MeasurementController* measurementController,
               InterfaceManager* interfaceManager, ProcessorController* processorController,
               TestController* testController, RecordController* recordController, HrBeltModel* hrBeltDeviceModel,
               KitModel* kitModel, KitModel* kitInMeasurementModel, FirmwareUpdater* fwUpdater,
               PlotterBackend* plotterBackend, DecaNetworkStatsModel* decaNetworkStatsModel);
    ~GuiManager() override;

    void registerHostsoftwareUpdater(HostSoftwareUpdater* updater) { hostSoftwareUpdater = updater; }
    void registerCloudSync(CloudSync* sync) { cloudSync = sync; }
    void registerLupentaObjects(CardioShirt* shirt, LiveStreamPublisher* publisher)
    {
        cardioShirt = shirt;
        liveStreamPublisher = publisher;
    }
    RunningPlatform getRunningPlatform() const { return PLATFORM_PC_LINUX; }

    void registerCustomTypes();
    void registerContextProperties(QQmlContext* context);
    void InitGui();

    bool isFirstStart() const { return firstStart; }
    // The engine made by InitGui (null before).
    QQmlApplicationEngine* getEngine() const { return engine; }

    // Where the main screens are looked up: "<base><code name>/main.qml".
    // The program keeps "qrc:/qml/Screens/"; tests point it at screens of
    // their own.
    static void setScreensBaseUrl(const QString& base) { screensBaseUrl = base; }
    static QString getScreensBaseUrl() { return screensBaseUrl; }

private:
    DeviceManager* devManager = nullptr;
    SetupController* setupController = nullptr;
    LiveController* liveController = nullptr;
    UploadController* uploadController = nullptr;
    MeasurementController* measurementController = nullptr;
    InterfaceManager* interfaceManager = nullptr;
    ProcessorController* processorController = nullptr;
    TestController* testController = nullptr;
    RecordController* recordController = nullptr;
    HrBeltModel* hrBeltDeviceModel = nullptr;
    KitModel* kitModel = nullptr;
    KitModel* kitInMeasurementModel = nullptr;
    FirmwareUpdater* fwUpdater = nullptr;
    PlotterBackend* plotterBackend = nullptr;
    DecaNetworkStatsModel* decaNetworkStatsModel = nullptr;
    HostSoftwareUpdater* hostSoftwareUpdater = nullptr;
    CloudSync* cloudSync = nullptr;
    CardioShirt* cardioShirt = nullptr;
    LiveStreamPublisher* liveStreamPublisher = nullptr;
    bool firstStart = false;
    QQmlApplicationEngine* engine = nullptr;

    static inline QString screensBaseUrl = QStringLiteral("qrc:/qml/Screens/");
};
