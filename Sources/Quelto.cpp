#include "Quelto.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Gui/GuiManager.h"
#include "Gui/PlotterBackend.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "Sensors/CardioShirt.h"
#include "Sensors/LiveStreamPublisher.h"
#include "Test/TestController.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaType>
#include <QSerialPort>
#include <QThread>
#include <QThreadPool>
#include <QTime>
#include <QTimer>

#include <cstdlib>

Quelto::Quelto(QObject* parent)
    : Quelto(std::optional<QList<QHostAddress>>(), parent)
{
}

Quelto::Quelto(QList<QHostAddress> announcerAddresses, QObject* parent)
    : Quelto(std::optional<QList<QHostAddress>>(std::move(announcerAddresses)), parent)
{
}

Quelto::Quelto(std::optional<QList<QHostAddress>> announcerAddresses, QObject* parent)
    : QObject(parent)
{
    setMaxThreadCount(QThread::idealThreadCount());
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));
    QElapsedTimer stopwatch;
    stopwatch.start();

    QueltoHelper* helper = QueltoHelper::getInstance();
    helper->assureAllDirectoriesExist();
    RegisterCustomTypes();

    Store::instance();
    QueltoFactory* factory = QueltoFactory::instance();

    trackThread = new QThread();
    applicationThreads.append(trackThread);
    factory->registerWorkerThread(trackThread, QStringLiteral("TrackThread"));
    trackThread->start();

    // The registry of measurements comes first: the models and controllers
    // below look measurements up through it, and so do the stream parsers.
    measurementController = new MeasurementController();
    devicesModel = new DevicesModel();
    // All kits first, then the kits of the measurement being viewed.
    kitModel = QueltoFactory::getKitModel(false, devicesModel, measurementController);
    kitInMeasurementModel = QueltoFactory::getKitModel(true, devicesModel, measurementController);
    hrBeltModel = new HrBeltModel();
    deviceManager = new DeviceManager(measurementController, devicesModel, kitModel, hrBeltModel);
    kitModel->registerDevManager(deviceManager);
    interfaceManager = new InterfaceManagerPC(portEnumerator);
    notificationHub = NotificationHub::instance();

    processorController = new ProcessorController(measurementController);
    measurementController->setProcessorController(processorController);

    deviceManager->setInterfaceManager(interfaceManager);
    devicesModel->setMesurementController(measurementController);
    interfaceManager->setDeviceManager(deviceManager);

    // The first controller routes every frame, chunk and disconnect of the
    // system; the others follow it.
    recordController = new RecordController(deviceManager, measurementController);
    uploadController =
        new UploadController(deviceManager, measurementController, recordController, processorController);

    setupController = QueltoFactory::getSetupController(deviceManager, measurementController);
    setupController->setUploadController(uploadController);
    setupController->setProcessorController(processorController);
    uploadController->setSetupController(setupController);

    liveController = new LiveController(deviceManager, measurementController, processorController);
    setupController->setLiveController(liveController);
    cardioShirt = new CardioShirt(setupController, measurementController);
    liveStreamPublisher = new LiveStreamPublisher();
    testController = new TestController(deviceManager, measurementController, setupController, recordController,
                                        uploadController, processorController, kitModel);

    helper->initObjectCounters();
    helper->setDevicesModel(devicesModel);
    helper->setMeasurementController(measurementController);

    connect(deviceManager, &DeviceManager::deviceConnected, setupController, &SetupController::queryInitialState);
    connect(setupController, &SetupController::HeartBeltFound, hrBeltModel, &HrBeltModel::HeartBeltFound);

    HostSoftwareUpdater::reportFirstStartAfterUpdate(helper->buildDateHostSoftware());
    hostSoftwareUpdater = new HostSoftwareUpdater(true, this);
    auto* updaterThread = new QThread();
    applicationThreads.append(updaterThread);
    hostSoftwareUpdater->setUpWorkerThread(updaterThread);

    if (helper->getSetting(QStringLiteral("MERLA/AutomaticMode")).toBool()) {
        connect(kitInMeasurementModel, &KitModel::startUploadKit, uploadController, &UploadController::uploadKit);
        connect(kitInMeasurementModel, &KitModel::startProcessKit, processorController,
                &ProcessorController::processKit);
        connect(kitInMeasurementModel, &KitModel::stopKit, setupController, &SetupController::stopMERLAKit);
    }

    firmwareUpdater = new FirmwareUpdater(deviceManager, measurementController);

    plotterBackend = new PlotterBackend(measurementController);
    auto* plotterThread = new QThread();
    applicationThreads.append(plotterThread);
    plotterBackend->registerWorkerThread(plotterThread, QStringLiteral("plotterBackendThread"));
    connect(plotterThread, &QThread::finished, plotterBackend, &QObject::deleteLater);
    plotterThread->start();

    cloudSync = new CloudSync(measurementController, deviceManager, kitModel);
    decaNetworkStatsModel = new DecaNetworkStatsModel();

    // The beacon thread is made and kept even when beacons are off; it is
    // then never started and its receiver never opens a socket.
    auto* beaconThread = new QThread(this);
    applicationThreads.append(beaconThread);
    beaconReceiver = new BeaconReceiver();
    beaconReceiver->registerWorkerThread(beaconThread, QStringLiteral("beaconReceiverWorkerThread"));
    connect(beaconThread, &QThread::finished, beaconReceiver, &QObject::deleteLater);
    if (helper->getSetting(QStringLiteral("Proximity/BeaconReceiverEnabled")).toBool()) {
        beaconThread->start();
        beaconThreadStarted = true;
    }

    // An empty name: the reporter looks the WLAN interface up on its thread.
    wifiRssiReporter = new WiFiRssiReporter(QString());
    auto* rssiThread = new QThread();
    applicationThreads.append(rssiThread);
    wifiRssiReporter->registerWorkerThread(rssiThread, QStringLiteral("wifiRssiThread"));
    connect(rssiThread, &QThread::finished, wifiRssiReporter, &QObject::deleteLater);
    rssiThread->start();

    guiManager = new GuiManager(deviceManager, setupController, liveController, uploadController, measurementController,
                                interfaceManager, processorController, testController, recordController, hrBeltModel,
                                kitModel, kitInMeasurementModel, firmwareUpdater, plotterBackend,
                                decaNetworkStatsModel);
    guiManager->registerHostsoftwareUpdater(hostSoftwareUpdater);
    auto* cloudThread = new QThread();
    applicationThreads.append(cloudThread);
    cloudSync->registerWorkerThread(cloudThread, QStringLiteral("cloudSyncThread "));
    cloudThread->start();
    guiManager->registerCloudSync(cloudSync);
    guiManager->registerLupentaObjects(cardioShirt, liveStreamPublisher);

    registryThread = new QThread();
    applicationThreads.append(registryThread);
    qDebug() << " TCR WORKER IS: " << registryThread;
    qDebug() << " GUI THREAD IS: " << QThread::currentThread();
    TrackChunkRegistry::getInstance()->registerWorkerThread(registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread->start();

    if (helper->getSetting(QStringLiteral("Logging/LogRamUsage")).toBool())
        helper->startRamLog();

    qCDebug(quThreading).nospace() << "main Thread is: " << QThread::currentThread();

    const QString appLogPath = helper->getAppLogPath();
    helper->assureDirectoryExists(appLogPath);
    qDebug().noquote() << QStringLiteral(" Created directory: ") + appLogPath;

    // Broadcasts on every interface: only when asked for, and it stays on this thread.
    if (helper->getSetting(QStringLiteral("Network/HostAnnouncerActive")).toBool())
        hostAnnouncer = announcerAddresses ? new HostAnnouncer(*announcerAddresses, nullptr)
                                           : new HostAnnouncer(nullptr);

    qCDebug(quTiming).nospace() << " Time to init Gui:" << stopwatch.elapsed();
    guiManager->InitGui();
    qCDebug(quTiming).nospace() << " Time after init Gui:" << stopwatch.elapsed();

    // Rules set while the components were built give way to the user's rules.
    helper->setLoggingFilter();
}

Quelto::~Quelto()
{
    qDebug("In Quelto destructor.");
    // The screens end first, while everything they show still exists.
    delete guiManager;
    guiManager = nullptr;
    delete cardioShirt;
    cardioShirt = nullptr;
    delete liveStreamPublisher;
    liveStreamPublisher = nullptr;
    qDebug("Shutting down Threads.");
    const QList<QThread*> threads = applicationThreads;
    for (QThread* thread : threads) {
        thread->quit();
        // A worker that does not come back to its loop must not hold the
        // end of the process: its thread is named and left behind.
        if (!thread->wait(threadWaitLimitMs)) {
            qCritical().noquote() << QStringLiteral("Thread did not end in time: ") + thread->objectName();
            stuckThreads.append(thread);
        }
    }
    QueltoFactory::instance()->registerWorkerThread(nullptr, QString());
    qDebug("Threads shut down ok.");

    // The cloud worker goes at once when its thread has ended, else with
    // that thread's end, whenever the worker returns.
    if (cloudSync->getWorker()->thread()->isRunning())
        connect(cloudSync->getWorker()->thread(), &QThread::finished, cloudSync->getWorker(), &QObject::deleteLater);
    delete cloudSync;
    cloudSync = nullptr;
    // The controllers' parse threads end with their controllers.
    delete testController;
    delete liveController;
    delete setupController;
    delete uploadController;
    delete recordController;
    delete firmwareUpdater;
    delete decaNetworkStatsModel;
    deleteWorkers();
    delete interfaceManager;
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    delete deviceManager; // its kit and belt views filter the models below
    delete hrBeltModel;
    delete kitInMeasurementModel;
    delete kitModel;
    delete devicesModel;
    QueltoHelper::getInstance()->setMeasurementController(nullptr);
    measurementController->setProcessorController(nullptr);
    delete processorController;
    delete measurementController;
    Store::drop();
    qDebug("Quelto destructor done.");
}

void Quelto::deleteWorkers()
{
    // The started threads have deleted their workers as they finished.
    if (!beaconThreadStarted)
        delete beaconReceiver;
    beaconReceiver = nullptr;
    wifiRssiReporter = nullptr;
    delete hostAnnouncer;
    hostAnnouncer = nullptr;
    // The beacon thread goes with this object, its parent; the others have
    // none. A thread still running is left to end by itself.
    for (QThread* thread : qAsConst(applicationThreads)) {
        if (stuckThreads.contains(thread)) {
            thread->setParent(nullptr);
            continue;
        }
        if (thread->parent() != this)
            delete thread;
    }
    applicationThreads.clear();
}

void Quelto::setMaxThreadCount(int idealThreadCount)
{
    const int count = idealThreadCount > 1 ? idealThreadCount - 1 : idealThreadCount;
    qDebug().noquote() << QStringLiteral(" ideal thread count for system: ") + QString::number(count);
    QThreadPool::globalInstance()->setMaxThreadCount(count);
}

void Quelto::RegisterCustomTypes()
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    qRegisterMetaType<Measurement*>("MeasurementPointer");
    qRegisterMetaType<QueltoteDevice*>("QueltoteDevice*");
    qRegisterMetaType<QueltoteDevice::DeviceState>("QueltoteDevice::DeviceState");
}

void Quelto::scheduleTests(const QString& tests, bool exitAfterTest)
{
    if (tests.isEmpty())
        return;
    exitAfterTests = exitAfterTest;
    testList = tests.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& part : qAsConst(testList)) {
        // Not a number reads as 0, which the runner rejects; -1 widens to the largest number.
        const int number = part.toInt();
        scheduledTestCases.append(static_cast<quint64>(static_cast<qint64>(number)));
    }
    testController->setExitAfterTest(exitAfterTest);
    for (quint64 id : qAsConst(scheduledTestCases))
        testController->scheduleNewTestCase(id);
    if (!scheduledTestCases.isEmpty())
        QTimer::singleShot(selfTestStartDelayMs(), testController, &TestController::startTesting);
}

int Quelto::selfTestStartDelayMs()
{
    // Test-only: a run of the program against simulated devices waits until
    // they are online. Anything but a whole number of 0 to 600000 keeps 3000.
    constexpr int defaultDelay = 3000;
    const QVariant given = QueltoHelper::getInstance()->getSetting(QStringLiteral("SelfTest/StartDelayMs"));
    if (!given.isValid())
        return defaultDelay;
    bool ok = false;
    const int delay = given.toString().trimmed().toInt(&ok, 10);
    return ok && delay >= 0 && delay <= 600000 ? delay : defaultDelay;
}
