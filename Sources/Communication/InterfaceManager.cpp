#include "Communication/InterfaceManager.h"

#include "Communication/BTinterface.h"
#include "Communication/BluetoothPorts.h"
#include "Communication/FrameCutter.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Network/WifiReceiver.h"
#include "Communication/RemoteInterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "Log/SummarisedLog.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "TimerPeriodSetting.h"
#include "platforms/linux/Blueman.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <memory>

constexpr int InterfaceManager::kMaxDeviceDataBufferSize;

namespace {

bool settingTrue(const char* key)
{
    return Helper::getInstance()->getSetting(QString::fromLatin1(key)).toBool();
}

void progress(const QString& text, double value)
{
    NotificationHub::instance()->sendProgressConnection(text, value);
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

} // namespace

InterfaceManager::InterfaceManager(QObject* parent)
    : QObject(parent)
{
    makeBluetoothParts();
    // ---- WiFi bridges: their receiver hands every data connection over as a link.
    if (settingTrue("Network/WifiReceiverActive")) {
        wifiReceiver = new WifiReceiver();
        // A bridge identifier is the peer's address and port; a peer that
        // resets its connection may come back from the same port before the
        // old link's end is handled here. The new link is then refused: it
        // was never owned by anyone and stayed allocated, one per such
        // connection, for as long as the program ran.
        connect(wifiReceiver, &WifiReceiver::newWifiInterFace, this, [this](RemoteInterface* link) {
            if (registerNewInterface(link))
                return;
            qCDebug(quNet).noquote().nospace()
                << " Bridge connection " << link->identifier() << " refused: its predecessor is still being closed";
            unidentifiedLinkEnded();
            delete link;
        });
        unidentifiedTimeoutMs = timerPeriodSetting(QStringLiteral("Network/WifiUnidentifiedTimeout"), 30000);
        maxUnidentified = positiveIntSetting(QStringLiteral("Network/WifiMaxUnidentified"), maxUnidentified,
                                             "number of unidentified bridge connections");
        wifiReceiver->setAdmission([this] { return unidentifiedBridgeLinks() < maxUnidentified; });
        // A child, so it goes along should this move to another thread.
        unidentifiedEnded = new SummarisedLog(
            [this](int count) {
                const int silent = silentLinksClosed;
                silentLinksClosed = 0;
                qCInfo(quNet).noquote().nospace()
                    << " " << count << " bridge data connection(s) ended without naming a device; " << silent
                    << " silent one(s) closed after " << unidentifiedTimeoutMs << " ms";
            },
            60000, this);
    }
    // Each byte goes to one log: a direction's own log when it is on, else
    // the combined log. The combined log cannot tell which way a record went,
    // so it takes only what no direction log holds (a peer's bytes were
    // written twice over, doubling what a flood cost on disk).
    writeLog = settingTrue("Logging/WriteCommLog");
    writeInLog = settingTrue("Logging/WriteInCommLog");
    writeOutLog = settingTrue("Logging/WriteOutCommLog");
    enumerationTimer.setInterval(1);
    connect(&enumerationTimer, &QTimer::timeout, this, &InterfaceManager::startScan);
    enumerationTimer.start();
    interfaceWorkerThread = new QThread();
    // Returns once the thread runs: a link registered right after construction
    // would otherwise see the thread's started() too and run its init twice.
    QSemaphore running;
    const QMetaObject::Connection started = connect(
        interfaceWorkerThread, &QThread::started, interfaceWorkerThread, [&running] { running.release(); },
        Qt::DirectConnection);
    interfaceWorkerThread->start();
    running.acquire();
    disconnect(started);
}

InterfaceManager::~InterfaceManager()
{
    qDebug(" Interface manager destructor.");
    enumerationTimer.stop();
    removeAllInterfaces();
    // No bridge connection is accepted or polled any more.
    delete wifiReceiver;
    wifiReceiver = nullptr;
    // Links still registered (Bluetooth ones) are asked to close too: no open
    // socket stays behind a link that goes with the manager.
    const QList<RemoteInterface*> left = UnconnectedRemoteInterfaces.values();
    UnconnectedRemoteInterfaces.clear();
    for (RemoteInterface* link : left) {
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
        link->deleteLater();
    }
    // The deferred deletions run on the worker thread before it ends; a
    // running thread cannot be destroyed.
    interfaceWorkerThread->quit();
    interfaceWorkerThread->wait();
    delete interfaceWorkerThread;
    // The discovered-device records are listed by the model and owned here.
    const QList<Storable*> records = *interfaceModel->getDataList();
    delete interfaceModel;
    qDeleteAll(records);
    qDeleteAll(getSerialMessageList);
    qDeleteAll(interfaceDataBuffers);
    // Its last line reads members of this object.
    delete unidentifiedEnded;
    unidentifiedEnded = nullptr;
}

void InterfaceManager::setDeviceManager(DeviceManager* manager)
{
    devManager = manager;
}

// ---- registration -------------------------------------------------------------

bool InterfaceManager::registerNewInterface(RemoteInterface* link)
{
    const bool autoWifi = settingTrue("Interfaces/AutoConnectWifi");
    const bool autoBluetooth = settingTrue("Interfaces/AutoConnectBluetooth");
    const bool autoUsb = settingTrue("Interfaces/AutoConnectUsb");
    const QString id = link->identifier();
    if (interfaceKnown(id))
        return false;
    if (link->type() == RemoteInterface::Bluetooth && devManager)
        devManager->addDeviceByBtAddress(id);
    UnconnectedRemoteInterfaces.insert(id, link);
    link->registerWorkerThread(interfaceWorkerThread, id + QStringLiteral("_Thread"));
    const auto unique = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(link, &RemoteInterface::didConnect, this, &InterfaceManager::interfaceConnected, unique);
    connect(link, &RemoteInterface::didDisconnect, this, &InterfaceManager::InterfaceDisconnected, unique);
    connect(link, &RemoteInterface::failedToConnect, this, &InterfaceManager::InterfaceFailedToConnect, unique);
    // Connected now, not when its connection is handled: a link reads (and
    // reports) bytes as soon as it is up, and those that came before the
    // manager had seen its didConnect were lost. Both signals travel the
    // same queue, so the connection is handled before the bytes.
    connect(link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
            &InterfaceManager::transferDataFromInterface, unique);
    switch (link->type()) {
    case RemoteInterface::USB:
        link->setAutoConnect(autoUsb);
        break;
    case RemoteInterface::WLAN:
        link->setAutoConnect(autoWifi);
        break;
    case RemoteInterface::Bluetooth:
        link->setAutoConnect(autoBluetooth);
        break;
    default:
        link->setAutoConnect(false);
    }
    QMetaObject::invokeMethod(link, "init", Qt::AutoConnection);
    if (link->type() == RemoteInterface::WLAN) {
        // Only compared, never used: the link may be gone by then.
        QTimer::singleShot(unidentifiedTimeoutMs, this, [this, link, id] { dropIfUnidentified(link, id); });
    }
    return true;
}

int InterfaceManager::unidentifiedBridgeLinks() const
{
    int count = 0;
    for (const QMap<QString, RemoteInterface*>* links : {&UnconnectedRemoteInterfaces, &ConnectedInterfaces}) {
        for (RemoteInterface* link : *links)
            count += link->type() == RemoteInterface::WLAN && !InterfaceDeviceMap.contains(link) ? 1 : 0;
    }
    return count;
}

void InterfaceManager::dropIfUnidentified(RemoteInterface* link, const QString& identifier)
{
    RemoteInterface* current = ConnectedInterfaces.value(identifier, UnconnectedRemoteInterfaces.value(identifier));
    if (current != link || InterfaceDeviceMap.contains(link))
        return;
    qCDebug(quNet).noquote().nospace() << " Bridge connection " << identifier << " named no device within "
                                       << unidentifiedTimeoutMs << " ms, closing it";
    ++silentLinksClosed;
    QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
}

bool InterfaceManager::interfaceKnown(QString identifier)
{
    return UnconnectedRemoteInterfaces.contains(identifier) || ConnectedInterfaces.contains(identifier);
}

bool InterfaceManager::isConnected(QString identifier)
{
    return ConnectedInterfaces.contains(identifier);
}

int InterfaceManager::numberOfConnectedInterfaces()
{
    return ConnectedInterfaces.size();
}

bool InterfaceManager::btScanStatus()
{
    return blueman->scanRunning();
}

QString InterfaceManager::btScanStatusString()
{
    qDebug(" request status ....");
    return QueltoHelper::getInstance()->boolToScanStatusString(btScanStatus());
}

bool InterfaceManager::RemoteInterfaceSlower(RemoteInterface* a, RemoteInterface* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return a->Rank() < b->Rank();
}

// ---- connection and identification ---------------------------------------------

void InterfaceManager::interfaceConnected(QString Identifier)
{
    progress(QStringLiteral("Interface connected: ") + Identifier, 1);
    queryConnectedInterface(Identifier);
}

void InterfaceManager::queryConnectedInterface(const QString& identifier)
{
    RemoteInterface* link = UnconnectedRemoteInterfaces.value(identifier);
    if (link == nullptr) {
        qCDebug(quBT).noquote().nospace()
            << " Tried to query interface which was not found in unconnected interfaces: " << identifier;
        return;
    }
    if (!link->isConnected())
        return;
    qDebug().noquote().nospace() << " interface " << identifier << " connected.";
    ConnectedInterfaces.insert(identifier, link);
    connect(link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
            &InterfaceManager::transferDataFromInterface,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    UnconnectedRemoteInterfaces.remove(identifier);
    {
        // The buffer outlives the link's earlier connection; an answer cut
        // off there would take the serial answer for its missing data.
        QMutexLocker locker(&DeviceDataBufferMutex);
        if (QByteArray* buffer = interfaceDataBuffers.value(identifier))
            FrameCutter::dropUnfinishedAnswer(*buffer, identifier);
    }
    auto* query = new GetSerial(identifier);
    writeToInterface(identifier, query->Compose());
    query->startRetryTimer();
    getSerialMessageList.append(query);
}

void InterfaceManager::checkPendingIdMessages(const QString& identifier, const QByteArray& buffer)
{
    const QList<GetSerial*> queries = getSerialMessageList;
    for (GetSerial* query : queries) {
        if (query->getInterfaceIdentifier() != identifier)
            continue;
        // Each complete frame on its own: an answer followed by another frame,
        // or behind a partial foreign frame, still identifies the link.
        // A query that gave up takes no answer any more; a late answer still
        // identifies the link, read by a fresh query of the same kind.
        std::unique_ptr<GetSerial> late;
        GetSerial* reader = query;
        if (query->failed()) {
            late.reset(new GetSerial(identifier));
            late->Compose();
            reader = late.get();
        }
        bool valid = false;
        int offset = 0;
        QByteArray frame;
        while (!valid && FrameCutter::takeFrameAt(buffer, offset, frame)) {
            const int lastStart = frame.lastIndexOf(Message::kStartStreamToken);
            valid = reader->tryToParse(frame) || (lastStart > 0 && reader->tryToParse(frame.mid(lastStart)));
        }
        RemoteInterface* link = ConnectedInterfaces.value(identifier);
        if (valid && link != nullptr) {
            identified(query, link, reader->getDeviceSerial());
        } else if (query->wantsToRetry()) {
            writeToInterface(identifier, query->Compose());
            query->startRetryTimer();
        }
    }
}

void InterfaceManager::identified(GetSerial* query, RemoteInterface* link, quint64 serial)
{
    qDebug("Got valid serial message add mappings, remove request");
    qDebug().noquote().nospace() << " Current message serial number: " << serial;
    if (!DeviceInterfaceMap.contains(serial, link))
        DeviceInterfaceMap.insert(serial, link);
    const QString id = link->identifier();
    if (!InterfaceDeviceMap.contains(link)) {
        InterfaceDeviceMap.insert(link, serial);
        if (link->type() == RemoteInterface::WLAN)
            qCInfo(quNet).noquote().nospace() << " wifi interface " << id << " named device " << hex(serial);
    }
    const bool bluetooth = link->type() == RemoteInterface::Bluetooth;
    if (devManager) {
        devManager->addDeviceBySerial(serial, bluetooth ? id : QString());
        QueltoteDevice* device = devManager->getDeviceBySerial(serial);
        if (device && link->type() == RemoteInterface::WLAN) {
            const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
            connect(link, &RemoteInterface::newLinkQuality, device, &QueltoteDevice::newWifiLinkQuality, unique);
            // The bridge link's round-trip time is connected by name: only bridge links have it.
            if (link->metaObject()->indexOfSignal("newPingTime(double)") >= 0)
                connect(link, SIGNAL(newPingTime(double)), device, SLOT(newPingTime(double)), unique);
        }
        devManager->setDeviceOnline(serial, true);
        if (device) {
            switch (link->type()) {
            case RemoteInterface::Bluetooth:
                device->setBtAddress(id);
                device->setBtConnected(true);
                break;
            case RemoteInterface::USB:
                device->setUsbConnected(true);
                break;
            case RemoteInterface::WLAN:
                device->setWifiConnected(true);
                break;
            }
        }
    }
    getSerialMessageList.removeOne(query);
    query->deleteLater();
}

// ---- receiving ------------------------------------------------------------------

bool InterfaceManager::transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data)
{
    if (Data.isEmpty())
        return false;
    // A link that never connected has nothing to report yet (a Bluetooth
    // link back among the unconnected ones still delivers its last bytes).
    RemoteInterface* unconnected = UnconnectedRemoteInterfaces.value(InterfaceIdentifier);
    if (unconnected != nullptr && unconnected->type() != RemoteInterface::Bluetooth)
        return false;
    if (handlingChunk) {
        // Frames of an earlier chunk are being raised (a receiver runs an
        // event loop): this one follows them.
        chunksWaiting.enqueue(qMakePair(InterfaceIdentifier, Data));
        return true;
    }
    handlingChunk = true;
    handleChunk(InterfaceIdentifier, Data);
    while (!chunksWaiting.isEmpty()) {
        const QPair<QString, QByteArray> next = chunksWaiting.dequeue();
        handleChunk(next.first, next.second);
    }
    handlingChunk = false;
    return true;
}

void InterfaceManager::handleChunk(const QString& identifier, const QByteArray& data)
{
    RemoteInterface* link = ConnectedInterfaces.value(identifier);
    const quint64 serial = link ? InterfaceDeviceMap.value(link, 0) : 0;

    const QString log = logName(identifier);
    if (writeInLog)
        Store::appendRecord(Store::instance()->commLogIn(log), data);
    else if (writeLog)
        Store::appendRecord(Store::instance()->commLog(log), data);
    if (devManager)
        emit devManager->receivedDataFromDevice(serial, data);

    bool queryPending = false;
    for (GetSerial* query : qAsConst(getSerialMessageList))
        queryPending = queryPending || query->getInterfaceIdentifier() == identifier;
    QByteArray whole;
    {
        QMutexLocker locker(&DeviceDataBufferMutex);
        QByteArray*& buffer = interfaceDataBuffers[identifier];
        if (buffer == nullptr)
            buffer = new QByteArray();
        buffer->append(data);
        if (queryPending)
            whole = *buffer;
    }
    if (queryPending)
        checkPendingIdMessages(identifier, whole);

    // Cut every complete frame under the lock, then raise them with it released.
    QList<QByteArray> frames;
    quint64 generation = 0;
    {
        QMutexLocker locker(&DeviceDataBufferMutex);
        QByteArray* buffer = interfaceDataBuffers.value(identifier);
        if (buffer == nullptr)
            return; // the link went while its answer was read: nothing left to cut
        int offset = 0;
        QByteArray frame;
        while (FrameCutter::takeFrameAt(*buffer, offset, frame))
            frames << frame;
        buffer->remove(0, offset);
        FrameCutter::boundBuffer(*buffer, identifier);
        generation = bufferGenerations.value(identifier);
    }
    const auto emptied = [this, &identifier, generation] {
        QMutexLocker locker(&DeviceDataBufferMutex);
        return bufferGenerations.value(identifier) != generation;
    };
    for (const QByteArray& frame : qAsConst(frames)) {
        if (emptied())
            break; // a receiver emptied this link's buffer: what it dropped is not raised
        if (devManager)
            emit devManager->receivedMessageFromDevice(serial, frame);
    }
}

void InterfaceManager::clearDeviceDataBuffers(quint64 serial)
{
    QMutexLocker locker(&DeviceDataBufferMutex);
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(serial);
    for (RemoteInterface* link : links) {
        ++bufferGenerations[link->identifier()];
        if (QByteArray* buffer = interfaceDataBuffers.value(link->identifier()))
            buffer->clear();
    }
}

// ---- writing ----------------------------------------------------------------------

void InterfaceManager::writeToDevice(quint64 serial, QByteArray bytes)
{
    QList<RemoteInterface*> links;
    for (RemoteInterface* link : DeviceInterfaceMap.values(serial)) {
        if (ConnectedInterfaces.contains(link->identifier()))
            links << link;
    }
    if (links.isEmpty()) {
        qCCritical(quData).noquote().nospace() << " No interface to write to for device : " << hex(serial);
        return;
    }
    // Equal ranks: USB before a bridge (type order), so the choice is stable.
    std::stable_sort(links.begin(), links.end(), [](RemoteInterface* a, RemoteInterface* b) {
        if (RemoteInterfaceSlower(a, b))
            return true;
        if (RemoteInterfaceSlower(b, a))
            return false;
        return a->type() < b->type();
    });
    writeToInterface(links.first()->identifier(), bytes);
}

void InterfaceManager::writeToInterface(QString identifier, QByteArray bytes)
{
    RemoteInterface* link = ConnectedInterfaces.value(identifier);
    if (link == nullptr) {
        qDebug().noquote().nospace() << " Interfacemanager was asked to write to nonexisting interface: " << identifier;
        return;
    }
    QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, bytes));
    const QString log = logName(identifier);
    if (writeOutLog)
        Store::appendRecord(Store::instance()->commLogOut(log), bytes);
    else if (writeLog)
        Store::appendRecord(Store::instance()->commLog(log), bytes);
}

QString InterfaceManager::logName(const QString& identifier) const
{
    RemoteInterface* link = ConnectedInterfaces.value(identifier);
    if (link == nullptr)
        link = UnconnectedRemoteInterfaces.value(identifier);
    if (link == nullptr || link->type() != RemoteInterface::WLAN)
        return identifier;
    // A bridge link's identifier carries the peer's port, new at every
    // connection: logs named by it would be a new set of files per connection.
    // The device's serial once known, else the bridge's address.
    const quint64 serial = InterfaceDeviceMap.value(link, 0);
    if (serial != 0)
        return QStringLiteral("serial-") + hex(serial);
    return bridgeLogName(identifier);
}

QString InterfaceManager::bridgeLogName(const QString& identifier)
{
    const int port = identifier.lastIndexOf(QLatin1Char('_'));
    const QString address = port > 0 ? identifier.left(port) : identifier;
    // An IPv4 bridge accepted on a dual-stack socket shows as "::ffff:a.b.c.d".
    bool ipv4 = false;
    const quint32 v4 = QHostAddress(address).toIPv4Address(&ipv4);
    return QStringLiteral("bridge-") + (ipv4 ? QHostAddress(v4).toString() : address);
}

void InterfaceManager::forgetLink(RemoteInterface* link, const QString& logNameWhileMapped)
{
    const QString identifier = link->identifier();
    Store* store = Store::instance();
    store->closeCommLogs(logNameWhileMapped);
    if (link->type() == RemoteInterface::WLAN) {
        store->closeCommLogs(bridgeLogName(identifier));
        // A bridge identifier never comes back: its buffer would only pile up.
        {
            QMutexLocker locker(&DeviceDataBufferMutex);
            delete interfaceDataBuffers.take(identifier);
            bufferGenerations.remove(identifier);
        }
    }
    // Its serial-number queries go with it: nothing could answer them any more.
    for (int i = getSerialMessageList.size() - 1; i >= 0; --i) {
        GetSerial* query = getSerialMessageList.at(i);
        if (query->getInterfaceIdentifier() != identifier)
            continue;
        getSerialMessageList.removeAt(i);
        query->deleteLater();
    }
}

// ---- disconnection ------------------------------------------------------------------

void InterfaceManager::release(RemoteInterface* link)
{
    // On its own thread, after what was queued to it.
    link->deleteLater();
}

void InterfaceManager::InterfaceDisconnected(QString Identifier)
{
    qDebug().noquote().nospace() << " Interface did disconnect: " << Identifier;
    progress(QStringLiteral("Interface disconnected: ") + Identifier, -1);
    quint64 serial = 0;
    if (RemoteInterface* link = ConnectedInterfaces.value(Identifier)) {
        serial = InterfaceDeviceMap.value(link, 0);
        const QString mappedLog = logName(Identifier);
        const bool mapped = InterfaceDeviceMap.contains(link);
        QueltoteDevice* device = mapped && devManager ? devManager->getDeviceBySerial(serial) : nullptr;
        if (device) {
            switch (link->type()) {
            case RemoteInterface::Bluetooth:
                device->setBtConnected(false);
                break;
            case RemoteInterface::USB:
                device->setUsbConnected(false);
                removeInterfaceMap(link, serial);
                break;
            case RemoteInterface::WLAN:
                device->setWifiConnected(false);
                removeInterfaceMap(link, serial);
                break;
            }
        } else if (mapped && link->type() != RemoteInterface::Bluetooth) {
            removeInterfaceMap(link, serial);
        }
        ConnectedInterfaces.remove(Identifier);
        if (link->type() == RemoteInterface::WLAN && !mapped)
            unidentifiedLinkEnded();
        if (link->type() == RemoteInterface::Bluetooth) {
            UnconnectedRemoteInterfaces.insert(Identifier, link);
        } else {
            qDebug().nospace() << " deleteing connected interface: " << link;
            link->closePort();
            forgetLink(link, mappedLog);
            release(link);
        }
    }
    RemoteInterface* unconnected = UnconnectedRemoteInterfaces.value(Identifier);
    if (unconnected != nullptr && unconnected->type() != RemoteInterface::Bluetooth) {
        UnconnectedRemoteInterfaces.remove(Identifier);
        if (unconnected->type() == RemoteInterface::WLAN)
            unidentifiedLinkEnded();
        qDebug().nospace() << " deleteing unconnected interface: " << unconnected;
        forgetLink(unconnected, Identifier);
        release(unconnected);
    }
    checkDeviceStillConnected(serial);
}

void InterfaceManager::unidentifiedLinkEnded()
{
    if (unidentifiedEnded)
        unidentifiedEnded->add();
}

void InterfaceManager::checkDeviceStillConnected(quint64 serial)
{
    qDebug().noquote().nospace() << "Checking if device: " << hex(serial) << " is still connected.";
    if (serial == 0)
        return;
    bool online = false;
    for (RemoteInterface* link : DeviceInterfaceMap.values(serial))
        online = online || ConnectedInterfaces.contains(link->identifier());
    if (devManager)
        devManager->setDeviceOnline(serial, online);
    emit numberOfConnectedInterfacesChanged();
}

void InterfaceManager::removeInterfaceMap(RemoteInterface* link, quint64 serial)
{
    InterfaceDeviceMap.remove(link);
    DeviceInterfaceMap.remove(serial, link);
}

void InterfaceManager::removeAllInterfaces()
{
    const QStringList connected = ConnectedInterfaces.keys();
    for (const QString& id : connected)
        InterfaceDisconnected(id);
}

void InterfaceManager::InterfaceFailedToConnect(QString InterfaceIdentifier)
{
    progress(QStringLiteral("Interface failed to connect: ") + InterfaceIdentifier, -1);
}

// ---- requests -----------------------------------------------------------------------

void InterfaceManager::tryConnectToDevice(quint64 serial, QString btAddress, QString usbPort)
{
    if (serial != 0) {
        const QList<RemoteInterface*> links = DeviceInterfaceMap.values(serial);
        if (links.isEmpty()) {
            qDebug().noquote().nospace() << "TryConnect, Device has no interface " << hex(serial);
            return;
        }
        progress(QStringLiteral("Connecting device"), 2);
        for (RemoteInterface* link : links)
            QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
        return;
    }
    const QString address = btAddress.toUpper();
    const QString port = usbPort.toUpper();
    const QMap<QString, RemoteInterface*> unconnected = UnconnectedRemoteInterfaces;
    for (auto it = unconnected.constBegin(); it != unconnected.constEnd(); ++it) {
        const QString id = it.key().toUpper();
        if ((!address.isEmpty() && id == address) || (!port.isEmpty() && id == port)) {
            progress(QStringLiteral("Connecting device"), 2);
            QMetaObject::invokeMethod(it.value(), "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
        }
    }
}

void InterfaceManager::tryConnectToDevice(QString serial, QString btAddress, QString usbPort)
{
    qDebug().noquote().nospace() << "TryConnect, Serial: " << serial << " Bt: " << btAddress << " Usb: " << usbPort;
    bool ok = false;
    const quint64 number = Helper::quint64FromHexString(serial, &ok);
    if (!ok) {
        qDebug().noquote().nospace() << "TryConnect, No Device serial: " << serial;
        return;
    }
    tryConnectToDevice(number, btAddress, usbPort);
}

void InterfaceManager::disconnectAllInterfacesOfDevice(QString serial)
{
    qDebug().noquote().nospace() << "Disonnect all Interfaces of device: " << serial;
    bool ok = false;
    const quint64 number = Helper::quint64FromHexString(serial, &ok);
    if (!ok) {
        qDebug().noquote().nospace() << "DisconnectAllInterface, No Device serial: " << serial;
        return;
    }
    progress(QStringLiteral("Disconnecting device"), 2);
    for (RemoteInterface* link : DeviceInterfaceMap.values(number))
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
}

// ---- enumeration ----------------------------------------------------------------------

void InterfaceManager::startScan()
{
    enumerationTimer.setInterval(5000);
    if (Helper::getInstance()->getSetting(QStringLiteral("AutoConnectAllBluetoothDevices")).toBool())
        tryKnownBluetooth();
}

void InterfaceManager::stopScan()
{
    enumerationTimer.stop();
}

void InterfaceManager::scanBluetoothInterfaces()
{
    if (!blueman->scanRunning())
        blueman->startScan();
}

void InterfaceManager::tryKnownBluetooth()
{
}

// ---- Bluetooth ------------------------------------------------------------------------

void InterfaceManager::makeBluetoothParts()
{
    const BluetoothBackend backend = BluetoothBackend::current();
    makeBluetoothSocket = backend.makeSocket;
    blueman = new Blueman(this, backend.makeAdapter());
    connect(blueman, &Blueman::btScanStatusChanged, this, &InterfaceManager::btScanStatusChanged);
    connect(blueman, &Blueman::btInterfaceFound, this, &InterfaceManager::btInterfaceFound);
    interfaceModel = new InterfaceModel();
}

void InterfaceManager::registerBluetoothDevice(qulonglong BtAddress, qulonglong DeviceSerial)
{
    if (interfaceKnown(BTinterface::addressText(BtAddress)))
        return;
    auto* link = new BTinterface(BtAddress, blueman, makeBluetoothSocket);
    if (!registerNewInterface(link)) {
        link->deleteLater();
        return;
    }
    // Mapped at once: its chunks carry the stored serial from the start. A
    // record without serial maps nothing, or the link would stay on serial 0
    // after the device has named its own.
    if (DeviceSerial == 0)
        return;
    if (!DeviceInterfaceMap.contains(DeviceSerial, link))
        DeviceInterfaceMap.insert(DeviceSerial, link);
    if (!InterfaceDeviceMap.contains(link))
        InterfaceDeviceMap.insert(link, DeviceSerial);
}

void InterfaceManager::btInterfaceFound(QString name, qulonglong address)
{
    qDebug().noquote().nospace() << "  new bt interface " << name << " address: " << address;
    if (interfaceModel->getInterfaceItem(address) == nullptr)
        interfaceModel->prependItem(new InterfaceItem(address, name, blueman));
    if (interfaceKnown(BTinterface::addressText(address)))
        return;
    auto* link = new BTinterface(address, blueman, makeBluetoothSocket);
    if (!registerNewInterface(link))
        link->deleteLater();
}

void InterfaceManager::startPairing(QString BtAddress)
{
    bool ok = false;
    const quint64 address = Helper::quint64FromHexString(BtAddress, &ok);
    if (!ok) {
        qCDebug(quBT).noquote().nospace() << "Pairing, no Bluetooth address: " << BtAddress;
        return;
    }
    blueman->startPairing(address);
}
