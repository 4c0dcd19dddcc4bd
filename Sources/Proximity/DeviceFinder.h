#pragma once

#include "Proximity/BluetoothBaseClass.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QList>
#include <QVariant>

class BleDiscoveryPort;
class DeviceHandler;
class DeviceInfo;
class QBluetoothDeviceInfo;

// Searches for Low Energy devices and hands the chosen one to the handler.
class DeviceFinder : public BluetoothBaseClass
{
    Q_OBJECT
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(QVariant devices READ devices NOTIFY devicesChanged)
public:
    explicit DeviceFinder(DeviceHandler* handler, QObject* parent = nullptr);
    ~DeviceFinder() override;

    bool scanning() const;
    QVariant devices() const;
    // The devices of the current or last search, in discovery order.
    QList<DeviceInfo*> foundDevices() const { return m_devices; }

public slots:
    void startSearch();
    void connectToService(const QString& address);

signals:
    void scanningChanged();
    void devicesChanged();

private:
    void addDevice(const QBluetoothDeviceInfo& device);
    void scanError(QBluetoothDeviceDiscoveryAgent::Error error);
    void scanFinished();

    DeviceHandler* m_deviceHandler;
    BleDiscoveryPort* m_deviceDiscoveryAgent;
    QList<DeviceInfo*> m_devices;
};
