#include "Proximity/BtleHeartRateMonitor.h"

#include "TimerPeriodSetting.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"
#include "Proximity/ConnectionHandler.h"
#include "Proximity/DeviceFinder.h"
#include "Proximity/DeviceHandler.h"
#include "Proximity/DeviceInfo.h"
#include "QueltoHelper.h"

#include <QThread>
#include <QTimer>

BtleHeartRateMonitor::BtleHeartRateMonitor(QObject* parent)
    : QObject(parent)
{
}

BtleHeartRateMonitor::~BtleHeartRateMonitor()
{
    // The finder first: it tells the handler to let go of its devices.
    delete deviceFinder;
    delete deviceHandler;
    delete connectionHandler;
}

void BtleHeartRateMonitor::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    connect(thread, &QThread::started, this, &BtleHeartRateMonitor::init);
    moveToThread(thread);
}

void BtleHeartRateMonitor::init()
{
    if (deviceHandler)
        return;
    mobileSerial = QueltoHelper::getInstance()->getMobileDeviceSerial();
    connectionHandler = new ConnectionHandler();
    deviceHandler = new DeviceHandler();
    deviceFinder = new DeviceFinder(deviceHandler);
    hrTrack = nullptr;
    connect(deviceFinder, &DeviceFinder::scanningChanged, this, &BtleHeartRateMonitor::scanningChanged);
    connect(deviceHandler, &DeviceHandler::statsChanged, this, &BtleHeartRateMonitor::updateHr);

    connectionTimer = new QTimer(this);
    connectionTimer->setInterval(timerPeriodSetting(QStringLiteral("LocalSensors/ConnectionCheckInterval"), 5000));
    connect(connectionTimer, &QTimer::timeout, this, &BtleHeartRateMonitor::checkConnection);
}

void BtleHeartRateMonitor::startMeasurement(Measurement* m)
{
    qCDebug(quBtHr).noquote() << "BtleHeartRateMonitor start: measurement:" << m;
    if (!m || !deviceHandler)
        return;
    measurement = m;
    m->AddTrackFromID(mobileSerial, Track::MOBILE_HR, 0);
    // The record is written on the measurement's own thread.
    QMetaObject::invokeMethod(m, "saveToDisk", Qt::QueuedConnection);
    hrTrack = m->getDeviceTrack(mobileSerial, Track::MOBILE_HR);
    connectionTimer->start();
}

void BtleHeartRateMonitor::stop()
{
    if (!deviceHandler)
        return;
    connectionTimer->stop();
    deviceHandler->disconnectService();
}

void BtleHeartRateMonitor::checkConnection()
{
    // A link still being set up is left to finish or fail: a new search
    // would drop it, and one that takes longer than the check interval would
    // never come up.
    if (!deviceHandler->alive() && !deviceHandler->connecting() && !deviceFinder->scanning())
        deviceFinder->startSearch();
}

void BtleHeartRateMonitor::scanningChanged()
{
    const QString stored = QueltoHelper::getInstance()->getSetting(QStringLiteral("LocalSensors/HrMac")).toString();
    qCDebug(quBtHr).noquote() << "----- Scanning for HR Monitors done: ----";
    qCDebug(quBtHr).noquote() << " stored HR Mac Address: " + stored;
    if (deviceFinder->scanning())
        return;
    // The default stands for "no belt stored"; a device that reports a null
    // address must not be taken for it.
    const bool noneStored = stored == QLatin1String("00:00:00:00:00:00");
    const QList<DeviceInfo*> found = deviceFinder->foundDevices();
    for (DeviceInfo* device : found) {
        qCDebug(quBtHr).noquote() << " Device: " + device->getName() + " / " + device->getAddress();
        // Exact: the address text is upper case, so a stored lower-case
        // address never matches.
        if (!noneStored && device->getAddress() == stored) {
            qCDebug(quBtHr).noquote() << " select Hr device is available: " + device->getName() + " / "
                                             + device->getAddress();
            deviceHandler->setDevice(device);
        }
    }
}

void BtleHeartRateMonitor::updateHr()
{
    const int value = deviceHandler->hr();
    if (!measurement) {
        qCDebug(quBtHr).noquote() << "Hr:" << value;
        return;
    }
    const quint32 sample = measurement->getAbsoluteSampleNumber();
    qCDebug(quBtHr).noquote() << "Hr:" << value;
    if (hrTrack)
        hrTrack->addScalarSample(sample, value);
}
