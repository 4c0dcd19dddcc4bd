#include "Quelto.h"

#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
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

Quelto::Quelto(QObject* parent) : QObject(parent)
{
    setMaxThreadCount(QThread::idealThreadCount());
    std::srand(static_cast<unsigned>(QTime::currentTime().msec()));

    QueltoHelper* helper = QueltoHelper::getInstance();
    helper->assureAllDirectoriesExist();
    RegisterCustomTypes();

    Store::instance();
    devicesModel = new DevicesModel();
    // All kits first, then the kits of the measurement being viewed. The
    // measurement controller joins as its class arrives.
    kitModel = QueltoFactory::getKitModel(false, devicesModel, nullptr);
    kitInMeasurementModel = QueltoFactory::getKitModel(true, devicesModel, nullptr);
    hrBeltModel = new HrBeltModel();
    deviceManager = new DeviceManager(nullptr, devicesModel, kitModel, hrBeltModel);
    interfaceManager = new InterfaceManagerPC();
    deviceManager->setInterfaceManager(interfaceManager);
    kitModel->registerDevManager(deviceManager);
    interfaceManager->setDeviceManager(deviceManager);
    helper->setDevicesModel(devicesModel);

    notificationHub = NotificationHub::instance();
    helper->initObjectCounters();

    if (helper->getSetting(QStringLiteral("Logging/LogRamUsage")).toBool())
        helper->startRamLog();

    qCDebug(quThreading).nospace() << "main Thread is: " << QThread::currentThread();

    const QString appLogPath = helper->getAppLogPath();
    helper->assureDirectoryExists(appLogPath);
    qDebug().noquote() << QStringLiteral(" Created directory: ") + appLogPath;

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
    delete interfaceManager;
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    delete deviceManager; // its kit and belt views filter the models below
    delete hrBeltModel;
    delete kitInMeasurementModel;
    delete kitModel;
    delete devicesModel;
    Store::drop();
    qDebug("Quelto destructor done.");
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
