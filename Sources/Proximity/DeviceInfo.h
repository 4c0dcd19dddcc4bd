#pragma once

#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QString>

// One device found by a Low Energy search.
class DeviceInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ getName NOTIFY deviceChanged)
    Q_PROPERTY(QString deviceAddress READ getAddress NOTIFY deviceChanged)
public:
    explicit DeviceInfo(const QBluetoothDeviceInfo& device, QObject* parent = nullptr);

    QString getName() const;
    // Six upper-case hexadecimal pairs separated by ":".
    QString getAddress() const;
    QBluetoothDeviceInfo getDevice() const { return m_device; }
    void setDevice(const QBluetoothDeviceInfo& device);

signals:
    void deviceChanged();

private:
    QBluetoothDeviceInfo m_device;
};
