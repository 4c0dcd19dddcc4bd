#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>

#include <functional>

// Where the heart-rate monitor meets the host's Bluetooth Low Energy stack:
// the discovery agent, the central controller and a service object. The
// production forms sit on the toolkit's classes; tests use scripted ones.
// Characteristics and descriptors are named by their UUIDs, since the
// toolkit's value objects cannot be made without a real service behind them.

class BleDiscoveryPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleDiscoveryPort() override = default;

    virtual void setLowEnergyDiscoveryTimeout(int ms) = 0;
    // Searches for Low Energy devices only.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void deviceDiscovered(const QBluetoothDeviceInfo& info);
    void finished();
    void canceled();
    void errorOccurred(QBluetoothDeviceDiscoveryAgent::Error error);
};

class BleServicePort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleServicePort() override = default;

    virtual QLowEnergyService::ServiceState state() const = 0;
    virtual void discoverDetails() = 0;
    virtual bool hasCharacteristic(const QBluetoothUuid& characteristic) const = 0;
    virtual bool hasDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor) const = 0;
    // The descriptor's value as last read or written.
    virtual QByteArray descriptorValue(const QBluetoothUuid& characteristic,
                                       const QBluetoothUuid& descriptor) const = 0;
    virtual void writeDescriptor(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                                 const QByteArray& value) = 0;

signals:
    void stateChanged(QLowEnergyService::ServiceState state);
    void characteristicChanged(const QBluetoothUuid& characteristic, const QByteArray& value);
    // The peer confirmed a descriptor write.
    void descriptorWritten(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                           const QByteArray& value);
};

class BleControllerPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleControllerPort() override = default;

    virtual void setRemoteAddressType(QLowEnergyController::RemoteAddressType type) = 0;
    virtual void connectToDevice() = 0;
    virtual void disconnectFromDevice() = 0;
    virtual void discoverServices() = 0;
    // Null when the service was not discovered; the caller owns the object.
    virtual BleServicePort* createServiceObject(const QBluetoothUuid& service) = 0;

signals:
    void connected();
    void disconnected();
    void errorOccurred(QLowEnergyController::Error error);
    void serviceDiscovered(const QBluetoothUuid& service);
    void discoveryFinished();
};

struct BleBackend
{
    std::function<BleDiscoveryPort*()> makeDiscovery;
    std::function<BleControllerPort*(const QBluetoothDeviceInfo& device)> makeController;

    static BleBackend production();
    static BleBackend current();
    // Replaces current() until reset (tests); an empty function keeps production's.
    static void setCurrent(const BleBackend& backend);
    static void resetCurrent();
};
