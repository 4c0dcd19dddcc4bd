/*
 * Builds the real controllers, device registry and interface manager once per process and attaches
 * simulated devices to them over in-process links, pseudo-terminals or loopback bridges. An add
 * call records the device in a shared list, brings its connection up and runs the event loop until
 * the registry reports it online. Disconnecting, replugging and resetting later find the device in
 * that list by its serial. Settings are switched on just before the step that depends on them and
 * off again afterwards, so the order of these writes matters. Entries stay in the list until the
 * rig is destroyed.
 */
#include "support/ControllerRig.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Message.h"
#include "Communication/Network/WifiReceiver.h"
#include "Communication/RemoteInterface.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Datalayer/DevicesModel.h"
#include "support/BridgeSimulator.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestLink.h"
#include "support/UsbRig.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace quelto::test {

// One simulated device and the way it is attached: a link, a port or a bridge, depending on the
// add method. Members are destroyed in reverse order of declaration, so the port and the bridge
// must stay declared after the device they refer to.
struct ControllerRig::Attached
{
    quint64 serial = 0;
    TestLink* link = nullptr; // owned by the interface manager
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<PseudoTerminalPort> port; // goes before its device
    std::unique_ptr<BridgeSimulator> bridge;  // goes before its device
    bool bridgeOpen = false;
};

// Has to be changed before the first instance() call, since only the constructor writes it to the
// settings.
int ControllerRig::heartBeatIntervalMs = 3600000;

namespace {
ControllerRig* rigInstance = nullptr;
void dropRig()
{
    delete rigInstance;
    rigInstance = nullptr;
}
} // namespace

ControllerRig& ControllerRig::instance()
{
    if (rigInstance == nullptr) {
        rigInstance = new ControllerRig();
        // The post routine runs while the application object is being destroyed, so the rig's Qt
        // objects go before it. A static destructor would run too late for that.
        qAddPostRoutine(dropRig);
    }
    return *rigInstance;
}

ControllerRig::ControllerRig()
{
    writeRawSetting("ShowAllDeviceTypes", "true");
    // With automatic connection off, a scan opens nothing by itself; the add and replug methods
    // switch it on only for their own device.
    writeRawSetting("Interfaces/AutoConnectUsb", false);
    writeRawSetting("Interfaces/AutoConnectBluetooth", false);
    writeRawSetting("Interfaces/AutoConnectWifi", false);
    model.reset(new DevicesModel());
    measurementController.reset(new MeasurementController());
    registry.reset(new DeviceManager(measurementController.get(), model.get(), nullptr, nullptr));
    ports = std::make_shared<ListedSerialPorts>();
    // The bridge receiver on free ports, polling heartbeats only when a test asks.
    writeRawSetting("Network/WifiReceiverActive", true);
    // Port 0 leaves the choice to the system, so parallel test runs do not collide.
    // addBridgeDevice() asks the receiver for the real number.
    writeRawSetting("Network/WifiBridgeTcpPortData", 0);
    writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    writeRawSetting("Network/WifiHeartBeatInterval", heartBeatIntervalMs);
    // The network settings above must be written before the manager is built.
    manager.reset(new RecordingManagerPC(ports));
    writeRawSetting("Network/WifiReceiverActive", false);
    manager->stopScan();
    registry->setInterfaceManager(manager.get());
    manager->setDeviceManager(registry.get());
    recordController = new RecordController(registry.get(), measurementController.get());
    controllers << new RigController(registry.get(), measurementController.get());
    controllers << new RigController(registry.get(), measurementController.get());
}

ControllerRig::~ControllerRig()
{
    // Tears down in reverse order of construction: the controllers hold pointers to the registry
    // and the measurement controller, so they go first.
    for (int i = controllers.size() - 1; i >= 0; --i)
        delete controllers.at(i);
    delete recordController;
    // The manager goes before the attached devices because it owns the links that exchange data
    // with them, and before the registry it was given.
    manager.reset();
    for (Attached* a : qAsConst(attached))
        delete a;
    registry.reset();
    measurementController.reset();
    model.reset();
}

SimulatedDevice* ControllerRig::addDevice(quint64 serial)
{
    return addLinkedDevice(serial, RemoteInterface::USB, QStringLiteral("ttySIM%1").arg(nextLink++));
}

SimulatedDevice* ControllerRig::addBluetoothDevice(quint64 serial)
{
    // The counter is shared with addDevice(), so no number is used twice. It fills the last two
    // address bytes: 300 is 0x012C and gives 02:00:00:00:01:2C.
    const int n = nextLink++;
    const QString address = QStringLiteral("02:00:00:00:%1:%2")
                                .arg((n >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                .arg(n & 0xFF, 2, 16, QLatin1Char('0'))
                                .toUpper();
    return addLinkedDevice(serial, RemoteInterface::Bluetooth, address);
}

SimulatedDevice* ControllerRig::addLinkedDevice(quint64 serial, int linkType, const QString& identifier)
{
    auto* a = new Attached;
    a->serial = serial;
    a->device.reset(new SimulatedDevice(serial));
    a->link = new TestLink(identifier, linkType, 3);
    SimulatedDevice* device = a->device.get();
    TestLink* link = a->link;
    // The link is served by the manager's worker thread, so what it writes is queued to the
    // device's own thread. Answers take the direct way back into the link.
    QObject::connect(link, &TestLink::wrote, device, &SimulatedDevice::receive, Qt::QueuedConnection);
    QObject::connect(device, &SimulatedDevice::output, link, &TestLink::receive, Qt::DirectConnection);
    // A refused link was not taken over by the manager, so it is freed here together with its
    // entry.
    if (!manager->registerNewInterface(link)) {
        delete link;
        delete a;
        return nullptr;
    }
    // Recorded before the wait, so a device that fails to come online in time is still freed with
    // the rig.
    attached << a;
    // The spy has to exist before the link connects, or a quick signal would be missed.
    QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
    link->connectNow();
    if (!QTest::qWaitFor([&] { return !online.isEmpty(); }, 5000))
        return nullptr;
    return device;
}

SimulatedDevice* ControllerRig::addUsbDevice(quint64 serial)
{
    auto* a = new Attached;
    a->serial = serial;
    a->device.reset(new SimulatedDevice(serial));
    a->port.reset(new PseudoTerminalPort(*a->device, ports, portFolder.path()));
    attached << a;
    if (!a->port->plugIn())
        return nullptr;
    QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
    // Only the port of this device is new to the scan; it connects on its own.
    writeRawSetting("Interfaces/AutoConnectUsb", true);
    manager->scanUSB();
    writeRawSetting("Interfaces/AutoConnectUsb", false);
    // Compares the signal's whole argument list, so another device coming online does not end the
    // wait.
    if (!QTest::qWaitFor([&] { return online.contains(QList<QVariant>{serial}); }, 10000))
        return nullptr;
    return a->device.get();
}

SimulatedDevice* ControllerRig::addBridgeDevice(quint64 serial)
{
    WifiReceiver* receiver = manager->getWifiReceiver();
    // Checked before anything is allocated, so a failure here leaves no entry behind.
    if (receiver == nullptr || receiver->dataPort() == 0)
        return nullptr;
    auto* a = new Attached;
    a->serial = serial;
    a->device.reset(new SimulatedDevice(serial));
    // Every bridge has its own loopback address: 127.0.0.10 on.
    a->bridge.reset(new BridgeSimulator(QHostAddress(quint32(0x7F00000A + nextBridge++))));
    attached << a;
    QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
    // The receiver registers the link as it accepts it; it connects on its own.
    writeRawSetting("Interfaces/AutoConnectWifi", true);
    a->bridgeOpen = a->bridge->openData(receiver->dataPort(), a->device.get()) != nullptr;
    const bool up = a->bridgeOpen && QTest::qWaitFor([&] { return online.contains(QList<QVariant>{serial}); }, 10000);
    // Switched off only after the wait, because the receiver may accept the connection some time
    // after openData() has returned.
    writeRawSetting("Interfaces/AutoConnectWifi", false);
    return up ? a->device.get() : nullptr;
}

// Gives null for terminal and bridge devices, which have no TestLink here. Entries whose link was
// cleared by disconnect() are skipped, so a serial added again yields its newer link.
TestLink* ControllerRig::linkOf(quint64 serial) const
{
    for (Attached* a : attached) {
        if (a->serial == serial && a->link != nullptr)
            return a->link;
    }
    return nullptr;
}

bool ControllerRig::disconnect(quint64 serial)
{
    for (Attached* a : qAsConst(attached)) {
        // An entry that is already unplugged is passed over, so a later entry with the same serial
        // can still match.
        if (a->serial == serial && a->port != nullptr && a->port->isPluggedIn()) {
            QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
            a->port->hangUp();
            const bool gone = QTest::qWaitFor([&] { return !offline.isEmpty(); }, 10000);
            QCoreApplication::processEvents();
            return gone;
        }
        if (a->serial == serial && a->bridgeOpen) {
            QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
            // Each bridge of this rig opens a single data connection, so index 0 is the device's
            // own.
            a->bridge->closeData(0);
            a->bridgeOpen = false;
            const bool gone = QTest::qWaitFor([&] { return !offline.isEmpty(); }, 10000);
            QCoreApplication::processEvents();
            return gone;
        }
        if (a->serial != serial || a->link == nullptr)
            continue;
        // The device hands its answers straight to the link, which the
        // interface manager deletes on its worker thread once down: no
        // answer may reach it from here on.
        QObject::disconnect(a->device.get(), nullptr, a->link, nullptr);
        QObject::disconnect(a->link, nullptr, a->device.get(), nullptr);
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        a->link->disconnectNow();
        const bool gone = QTest::qWaitFor([&] { return !offline.isEmpty(); }, 5000);
        // The routing controller clears the lists on its queued delivery.
        QCoreApplication::processEvents();
        a->link = nullptr; // released by the interface manager once down
        return gone;
    }
    return false;
}

bool ControllerRig::replug(quint64 serial)
{
    for (Attached* a : qAsConst(attached)) {
        // Only a terminal that is currently unplugged qualifies. A serial that is still plugged
        // in, or has no terminal, ends in false.
        if (a->serial != serial || a->port == nullptr || a->port->isPluggedIn())
            continue;
        if (!a->port->plugIn())
            return false;
        // The device object is kept across the replug, so pointers handed out by addUsbDevice()
        // stay valid.
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        manager->scanUSB();
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        return QTest::qWaitFor([&] { return online.contains(QList<QVariant>{serial}); }, 10000);
    }
    return false;
}

void ControllerRig::reset()
{
    for (Attached* a : qAsConst(attached)) {
        const bool linked = a->link != nullptr || (a->port != nullptr && a->port->isPluggedIn()) || a->bridgeOpen;
        // Without the online check, disconnect() would sit out its full timeout waiting for a
        // signal about a device that is already offline.
        if (linked && registry->getDeviceOnline(a->serial))
            disconnect(a->serial);
    }
    // A test may have left a controller paused; the next one has to start with running ticks.
    for (RigController* controller : qAsConst(controllers))
        controller->resumeTicks();
    first()->FlushAllMessages();
    // keys() returns a copy, so clearing the lists inside the loop cannot disturb the iteration.
    const QList<quint64> serials = MessageLists::instance()->getListeningMessageList().keys();
    for (quint64 serial : serials)
        first()->clearMessageList(first()->listeningMessages(serial));
    // Objects passed to deleteLater() are normally freed only when control returns to the event
    // loop. Sending the events here frees them before the next test function.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace quelto::test
