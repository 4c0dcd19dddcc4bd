/*
 * Wraps Qt's Bluetooth Low Energy classes in port objects and supplies the factories that create
 * them. Each adapter owns its Qt object, forwards calls to it and passes its signals on; services
 * are addressed by UUID, so callers handle no Qt characteristic or descriptor objects. A
 * controller adapter creates the service adapters. BleBackend::current() returns the production
 * factories, overlaid with those set through setCurrent(), and a mutex guards that replacement.
 */
#include "Proximity/BlePorts.h"

#include <QLowEnergyCharacteristic>
#include <QLowEnergyDescriptor>
#include <QMutex>
#include <QMutexLocker>

namespace {

class AgentDiscovery : public BleDiscoveryPort
{
public:
    AgentDiscovery()
        : agent(new QBluetoothDeviceDiscoveryAgent(this))
    {
        connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &BleDiscoveryPort::deviceDiscovered);
        connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &BleDiscoveryPort::finished);
        connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &BleDiscoveryPort::canceled);
        // In QBluetoothDeviceDiscoveryAgent, error names both a getter and a signal; QOverload
        // picks the signal by its argument type.
        connect(agent, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
                this, &BleDiscoveryPort::errorOccurred);
    }
    void setLowEnergyDiscoveryTimeout(int ms) override { agent->setLowEnergyDiscoveryTimeout(ms); }
    void start() override { agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod); }
    void stop() override { agent->stop(); }
    bool isActive() const override { return agent->isActive(); }

private:
    QBluetoothDeviceDiscoveryAgent* agent;
};

class ToolkitService : public BleServicePort
{
public:
    // Takes ownership: the service becomes a child and is deleted together with this adapter. It
    // must not be null, since it is used at once.
    explicit ToolkitService(QLowEnergyService* owned)
        : service(owned)
    {
        service->setParent(this);
        connect(service, &QLowEnergyService::stateChanged, this, &BleServicePort::stateChanged);
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit characteristicChanged(c.uuid(), value);
                });
        // The signal carries only the descriptor, so the characteristic has to be looked up before
        // the UUID pair can be passed on.
        connect(service, &QLowEnergyService::descriptorWritten, this,
                [this](const QLowEnergyDescriptor& d, const QByteArray& value) {
                    emit descriptorWritten(characteristicOf(d), d.uuid(), value);
                });
    }
    QLowEnergyService::ServiceState state() const override { return service->state(); }
    void discoverDetails() override { service->discoverDetails(); }
    bool hasCharacteristic(const QBluetoothUuid& c) const override { return service->characteristic(c).isValid(); }
    bool hasDescriptor(const QBluetoothUuid& c, const QBluetoothUuid& d) const override
    {
        // An unknown characteristic gives an invalid object whose descriptor is invalid too, so
        // this one test covers both lookups.
        return service->characteristic(c).descriptor(d).isValid();
    }
    QByteArray descriptorValue(const QBluetoothUuid& c, const QBluetoothUuid& d) const override
    {
        // Returns the value Qt holds locally, without asking the device; an unknown descriptor
        // gives an empty array.
        return service->characteristic(c).descriptor(d).value();
    }
    void writeDescriptor(const QBluetoothUuid& c, const QBluetoothUuid& d, const QByteArray& value) override
    {
        const QLowEnergyDescriptor descriptor = service->characteristic(c).descriptor(d);
        // An unknown descriptor is skipped silently and no descriptorWritten follows, so a caller
        // that waits for that signal should check hasDescriptor() first.
        if (descriptor.isValid())
            service->writeDescriptor(descriptor, value);
    }

private:
    // The characteristic a descriptor belongs to, found by its handle.
    QBluetoothUuid characteristicOf(const QLowEnergyDescriptor& d) const
    {
        // Handles are compared because several characteristics of a service can carry a descriptor
        // with the same UUID, such as the one that switches notifications on. If none matches, the
        // result is a null UUID.
        const auto characteristics = service->characteristics();
        for (const QLowEnergyCharacteristic& c : characteristics)
            for (const QLowEnergyDescriptor& own : c.descriptors())
                if (own.handle() == d.handle())
                    return c.uuid();
        return QBluetoothUuid();
    }
    QLowEnergyService* service;
};

class ToolkitController : public BleControllerPort
{
public:
    explicit ToolkitController(const QBluetoothDeviceInfo& device)
        : control(QLowEnergyController::createCentral(device, this))
    {
        connect(control, &QLowEnergyController::connected, this, &BleControllerPort::connected);
        connect(control, &QLowEnergyController::disconnected, this, &BleControllerPort::disconnected);
        connect(control, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
                &BleControllerPort::errorOccurred);
        connect(control, &QLowEnergyController::serviceDiscovered, this, &BleControllerPort::serviceDiscovered);
        connect(control, &QLowEnergyController::discoveryFinished, this, &BleControllerPort::discoveryFinished);
    }
    void setRemoteAddressType(QLowEnergyController::RemoteAddressType type) override
    {
        // The type is used when the connection is made, so set it before connectToDevice().
        control->setRemoteAddressType(type);
    }
    void connectToDevice() override { control->connectToDevice(); }
    void disconnectFromDevice() override { control->disconnectFromDevice(); }
    void discoverServices() override { control->discoverServices(); }
    BleServicePort* createServiceObject(const QBluetoothUuid& uuid) override
    {
        QLowEnergyService* service = control->createServiceObject(uuid);
        // Qt returns null for a service it has not found on the device, and that null is passed
        // on. The adapter is created without a parent, so the caller has to own it.
        return service ? new ToolkitService(service) : nullptr;
    }

private:
    QLowEnergyController* control;
};

QMutex backendMutex;
// Null means that no replacement is set; read and change it only under backendMutex.
BleBackend* replaced = nullptr;

} // namespace

// Each factory call returns a new object without a parent, which the caller has to own.
BleBackend BleBackend::production()
{
    BleBackend backend;
    backend.makeDiscovery = [] { return new AgentDiscovery(); };
    backend.makeController = [](const QBluetoothDeviceInfo& device) { return new ToolkitController(device); };
    return backend;
}

// Only factories that are set replace the production ones: a replacement with just makeDiscovery
// still yields real controllers. The result is a copy, so a later setCurrent() or resetCurrent()
// does not affect a backend already handed out.
BleBackend BleBackend::current()
{
    BleBackend backend = production();
    QMutexLocker locker(&backendMutex);
    if (replaced != nullptr) {
        if (replaced->makeDiscovery)
            backend.makeDiscovery = replaced->makeDiscovery;
        if (replaced->makeController)
            backend.makeController = replaced->makeController;
    }
    return backend;
}

// Stores its own copy, so the argument need not outlive the call. Replacements do not add up: a
// factory left empty here falls back to production, even if the previous replacement had set it.
void BleBackend::setCurrent(const BleBackend& backend)
{
    QMutexLocker locker(&backendMutex);
    delete replaced;
    replaced = new BleBackend(backend);
}

void BleBackend::resetCurrent()
{
    QMutexLocker locker(&backendMutex);
    delete replaced;
    // Needed after the delete, because current() and the next setCurrent() would otherwise use the
    // freed object.
    replaced = nullptr;
}
