#include "Quelto.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMetaType>
#include <QSerialPort>
#include <QThread>
#include <QThreadPool>
#include <QTime>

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

    QueltoHelper* helper = QueltoHelper::getInstance();
    helper->assureAllDirectoriesExist();
    RegisterCustomTypes();

    Store::instance();
    // The registry of measurements comes first: the models and controllers
    // below look measurements up through it, and so do the stream parsers.
    measurementController = new MeasurementController();
    helper->setMeasurementController(measurementController);
    devicesModel = new DevicesModel();
    devicesModel->setMesurementController(measurementController);
    // All kits first, then the kits of the measurement being viewed.
    kitModel = QueltoFactory::getKitModel(false, devicesModel, measurementController);
    kitInMeasurementModel = QueltoFactory::getKitModel(true, devicesModel, measurementController);
    hrBeltModel = new HrBeltModel();
    deviceManager = new DeviceManager(measurementController, devicesModel, kitModel, hrBeltModel);
    interfaceManager = new InterfaceManagerPC();
    deviceManager->setInterfaceManager(interfaceManager);
    kitModel->registerDevManager(deviceManager);
    interfaceManager->setDeviceManager(deviceManager);
    helper->setDevicesModel(devicesModel);
    // The first controller routes every frame, chunk and disconnect of the
    // system; the others follow it.
    recordController = new RecordController(deviceManager, measurementController);

    notificationHub = NotificationHub::instance();
    helper->initObjectCounters();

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

    // Rules set while the components were built give way to the user's rules.
    helper->setLoggingFilter();
}

Quelto::~Quelto()
{
    qDebug("In Quelto destructor.");
    qDebug("Shutting down Threads.");
    const QList<QThread*> threads = applicationThreads;
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
    }
    qDebug("Threads shut down ok.");
    deleteWorkers();
    delete recordController;
    delete interfaceManager;
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    delete deviceManager; // its kit and belt views filter the models below
    delete hrBeltModel;
    delete kitInMeasurementModel;
    delete kitModel;
    delete devicesModel;
    QueltoHelper::getInstance()->setMeasurementController(nullptr);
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
    // The beacon thread goes with this object, its parent; the others have none.
    for (QThread* thread : qAsConst(applicationThreads))
        if (thread->parent() != this)
            delete thread;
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
    // The self-test runner takes scheduledTestCases over and starts the first
    // of them 3000 ms after this call.
}
