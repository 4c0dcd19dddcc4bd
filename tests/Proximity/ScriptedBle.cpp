/*
 * Replaces the Bluetooth backend with scripted objects, so that code using it runs without a
 * radio. ScriptedBle installs factories for discovery and controllers, controllers create the
 * services, and what is made is recorded for tests to inspect and drive. In automatic mode a scan,
 * connection or service discovery is answered through the event loop; otherwise tests trigger the
 * answers themselves. Destroying ScriptedBle resets the backend.
 */
#include "ScriptedBle.h"

#include <QBluetoothAddress>

namespace quelto::test {

namespace {

const QBluetoothUuid kMeasurement(QBluetoothUuid::HeartRateMeasurement);
const QBluetoothUuid kConfiguration(QBluetoothUuid::ClientCharacteristicConfiguration);

// Queues a step to run after the current call has returned to the event loop, as a real device
// would answer. Steps for one object run in the order queued, and those still waiting are dropped
// when it is destroyed.
template <typename F>
void later(QObject* context, F step)
{
    QMetaObject::invokeMethod(context, step, Qt::QueuedConnection);
}

} // namespace

ScriptedService::ScriptedService(bool isAutomatic, bool measurement)
    : automatic(isAutomatic)
    , withMeasurement(measurement)
{
    // The configuration descriptor starts as two zero bytes, which means notifications are off.
    if (withMeasurement)
        descriptors.insert(kConfiguration, QByteArray::fromHex("0000"));
}

void ScriptedService::discoverDetails()
{
    if (!automatic)
        return;
    later(this, [this] { setState(QLowEnergyService::DiscoveringServices); });
    // A separate event from the one above, so listeners see both states in turn.
    later(this, [this] { setState(QLowEnergyService::ServiceDiscovered); });
}

bool ScriptedService::hasCharacteristic(const QBluetoothUuid& characteristic) const
{
    return withMeasurement && characteristic == kMeasurement;
}

bool ScriptedService::hasDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor) const
{
    // Values are stored by descriptor alone, which is enough because the service has at most one
    // characteristic.
    return hasCharacteristic(characteristic) && descriptors.contains(descriptor);
}

QByteArray ScriptedService::descriptorValue(const QBluetoothUuid& characteristic,
                                            const QBluetoothUuid& descriptor) const
{
    return hasDescriptor(characteristic, descriptor) ? descriptors.value(descriptor) : QByteArray();
}

void ScriptedService::writeDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                                      const QByteArray& value)
{
    // Recorded even when no confirmation follows. The stored value changes only in confirm(), so
    // until then reading the descriptor gives the old one.
    writes << value;
    if (autoConfirm)
        later(this, [=] { confirm(characteristic, descriptor, value); });
}

void ScriptedService::setState(QLowEnergyService::ServiceState state)
{
    // Set before the signal, so that a slot asking for the state already gets the new one.
    current = state;
    emit stateChanged(state);
}

void ScriptedService::confirm(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                              const QByteArray& value)
{
    descriptors[descriptor] = value;
    emit descriptorWritten(characteristic, descriptor, value);
}

void ScriptedService::notify(const QBluetoothUuid& characteristic, const QByteArray& value)
{
    emit characteristicChanged(characteristic, value);
}

ScriptedController::ScriptedController(const QBluetoothDeviceInfo& info, bool isAutomatic,
                                       QList<QBluetoothUuid> services, bool measurement,
                                       std::atomic<int>* disconnectCounter)
    : device(info)
    , automatic(isAutomatic)
    , offered(std::move(services))
    , withMeasurement(measurement)
    , disconnectCount(disconnectCounter)
{
}

void ScriptedController::connectToDevice()
{
    ++connects;
    if (automatic)
        later(this, [this] { emit connected(); });
}

void ScriptedController::disconnectFromDevice()
{
    ++disconnects;
    // The shared counter keeps the total over the controllers, also after this one is gone. It
    // must outlive them. No signal is sent in reply.
    ++*disconnectCount;
}

void ScriptedController::discoverServices()
{
    if (!automatic)
        return;
    for (const QBluetoothUuid& uuid : offered)
        later(this, [this, uuid] { emit serviceDiscovered(uuid); });
    // Queued last, so it arrives after the services: two offered ones give two serviceDiscovered
    // signals, then this.
    later(this, [this] { emit discoveryFinished(); });
}

BleServicePort* ScriptedController::createServiceObject(const QBluetoothUuid& uuid)
{
    // A service that was not offered gives null, so callers must check the result.
    if (!offered.contains(uuid))
        return nullptr;
    auto* service = new ScriptedService(automatic, withMeasurement);
    // Copied once at creation; changing the controller's flag later does not affect this service.
    service->autoConfirm = confirmWrites;
    services << service;
    return service;
}

ScriptedDiscovery::ScriptedDiscovery(bool isAutomatic, QList<QBluetoothDeviceInfo> found)
    : automatic(isAutomatic)
    , devices(std::move(found))
{
}

void ScriptedDiscovery::start()
{
    ++starts;
    // Stays set until finish(), fail() or stop() clears it.
    active = true;
    if (!automatic)
        return;
    for (const QBluetoothDeviceInfo& device : devices)
        later(this, [this, device] { discover(device); });
    later(this, [this] { finish(); });
}

void ScriptedDiscovery::stop()
{
    // Stopping a scan that is not running does nothing and sends no canceled signal.
    if (!active)
        return;
    active = false;
    later(this, [this] { emit canceled(); });
}

void ScriptedDiscovery::finish()
{
    active = false;
    emit finished();
}

void ScriptedDiscovery::fail(QBluetoothDeviceDiscoveryAgent::Error error)
{
    active = false;
    emit errorOccurred(error);
}

ScriptedBle::ScriptedBle(Script script)
{
    BleBackend backend;
    // The factories hold their own share of the record, so its lists stay valid for as long as the
    // backend keeps the factories.
    std::shared_ptr<Shared> made = shared;
    backend.makeDiscovery = [made, script] {
        auto* discovery = new ScriptedDiscovery(script.automatic, script.devices);
        made->discoveries << discovery;
        return discovery;
    };
    std::atomic<int>* counter = &controllerDisconnects;
    backend.makeController = [made, script, counter](const QBluetoothDeviceInfo& device) {
        auto* controller =
            new ScriptedController(device, script.automatic, script.offered, script.withMeasurement, counter);
        controller->confirmWrites = script.confirmWrites;
        made->controllers << controller;
        return controller;
    };
    BleBackend::setCurrent(backend);
}

ScriptedBle::~ScriptedBle()
{
    BleBackend::resetCurrent();
}

ScriptedService* ScriptedBle::lastService() const
{
    // Searches from the newest controller back, skipping null entries and those without a service.
    // If the second of two controllers has created none, the first one's latest service is
    // returned.
    for (int i = shared->controllers.size() - 1; i >= 0; --i) {
        ScriptedController* controller = shared->controllers.at(i);
        if (controller && !controller->services.isEmpty())
            return controller->services.last();
    }
    return nullptr;
}

QBluetoothDeviceInfo lowEnergyDevice(const QString& address, const QString& name, bool lowEnergy)
{
    QBluetoothDeviceInfo info(QBluetoothAddress(address), name, 0);
    // With lowEnergy false the device is a classic one, for checking how such devices are treated.
    info.setCoreConfigurations(lowEnergy ? QBluetoothDeviceInfo::LowEnergyCoreConfiguration
                                         : QBluetoothDeviceInfo::BaseRateCoreConfiguration);
    return info;
}

} // namespace quelto::test
