#pragma once

#include "Proximity/BlePorts.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <atomic>
#include <memory>

// Scripted stand-ins for the Low Energy discovery agent, controller and
// service. Each object reports on its own thread; "auto" objects play the
// ordinary course by themselves (a search finds the listed devices, a
// controller connects and offers its services, a service discovers its
// details and confirms descriptor writes), each step in an event of its own.
namespace quelto::test {

class ScriptedService : public BleServicePort
{
    Q_OBJECT
public:
    ScriptedService(bool automatic, bool withMeasurement);

    QLowEnergyService::ServiceState state() const override { return current; }
    void discoverDetails() override;
    bool hasCharacteristic(const QBluetoothUuid& characteristic) const override;
    bool hasDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor) const override;
    QByteArray descriptorValue(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor) const override;
    void writeDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                         const QByteArray& value) override;

    void setState(QLowEnergyService::ServiceState state);
    // The belt confirms a write: the descriptor takes the value.
    void confirm(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor, const QByteArray& value);
    void notify(const QBluetoothUuid& characteristic, const QByteArray& value);

    bool autoConfirm = true;
    QList<QByteArray> writes;

private:
    const bool automatic;
    const bool withMeasurement;
    QLowEnergyService::ServiceState current = QLowEnergyService::DiscoveryRequired;
    QMap<QBluetoothUuid, QByteArray> descriptors;
};

class ScriptedController : public BleControllerPort
{
    Q_OBJECT
public:
    ScriptedController(const QBluetoothDeviceInfo& device, bool automatic, QList<QBluetoothUuid> offered,
                       bool withMeasurement, std::atomic<int>* disconnectCount);

    void setRemoteAddressType(QLowEnergyController::RemoteAddressType type) override { addressType = type; }
    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    BleServicePort* createServiceObject(const QBluetoothUuid& uuid) override;

    const QBluetoothDeviceInfo device;
    QLowEnergyController::RemoteAddressType addressType = QLowEnergyController::PublicAddress;
    int connects = 0;
    int disconnects = 0;
    bool confirmWrites = true;
    QList<QPointer<ScriptedService>> services;

private:
    const bool automatic;
    const QList<QBluetoothUuid> offered;
    const bool withMeasurement;
    std::atomic<int>* disconnectCount;
};

class ScriptedDiscovery : public BleDiscoveryPort
{
    Q_OBJECT
public:
    ScriptedDiscovery(bool automatic, QList<QBluetoothDeviceInfo> devices);

    void setLowEnergyDiscoveryTimeout(int ms) override { timeout = ms; }
    void start() override;
    void stop() override;
    bool isActive() const override { return active; }

    void discover(const QBluetoothDeviceInfo& device) { emit deviceDiscovered(device); }
    void finish();
    void fail(QBluetoothDeviceDiscoveryAgent::Error error);

    int timeout = 0;
    int starts = 0;

private:
    const bool automatic;
    const QList<QBluetoothDeviceInfo> devices;
    bool active = false;
};

// Installs itself as the current backend while it lives. The lists of made
// objects are read on the thread the objects live on.
class ScriptedBle
{
public:
    struct Script
    {
        bool automatic = false;
        QList<QBluetoothDeviceInfo> devices;
        QList<QBluetoothUuid> offered{QBluetoothUuid(QBluetoothUuid::HeartRate)};
        bool withMeasurement = true;
        bool confirmWrites = true;
    };
    explicit ScriptedBle(Script script);
    ~ScriptedBle();

    QList<QPointer<ScriptedDiscovery>> discoveries() const { return shared->discoveries; }
    QList<QPointer<ScriptedController>> controllers() const { return shared->controllers; }
    ScriptedService* lastService() const;

    // Counted from any thread.
    std::atomic<int> controllerDisconnects{0};

private:
    struct Shared
    {
        QList<QPointer<ScriptedDiscovery>> discoveries;
        QList<QPointer<ScriptedController>> controllers;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// A heart-rate belt as a search reports it.
QBluetoothDeviceInfo lowEnergyDevice(const QString& address, const QString& name, bool lowEnergy = true);

} // namespace quelto::test
