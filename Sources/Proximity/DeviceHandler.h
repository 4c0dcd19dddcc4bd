#pragma once

#include "Proximity/BluetoothBaseClass.h"

#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>

class BleControllerPort;
class BleServicePort;
class DeviceInfo;

// Connects to one heart-rate belt, switches its heart-rate notifications on
// and publishes the values.
class DeviceHandler : public BluetoothBaseClass
{
    Q_OBJECT
    Q_PROPERTY(bool alive READ alive NOTIFY aliveChanged)
    Q_PROPERTY(int hr READ hr NOTIFY statsChanged)
    Q_PROPERTY(AddressType addressType READ addressType WRITE setAddressType)
public:
    enum class AddressType { PublicAddress = 0, RandomAddress = 1 };
    Q_ENUM(AddressType)

    explicit DeviceHandler(QObject* parent = nullptr);
    ~DeviceHandler() override;

    // Drops the current device (disconnecting and deleting its controller)
    // and, with a device, starts connecting to it. The device stays the
    // finder's.
    void setDevice(DeviceInfo* device);
    DeviceInfo* currentDevice() const { return m_currentDevice; }

    bool alive() const;
    // A link to the current device is being set up: no answer, failure or
    // loss of it has come yet.
    bool connecting() const { return m_connecting; }
    int hr() const { return m_currentValue; }
    AddressType addressType() const { return m_addressType; }
    void setAddressType(AddressType type);

public slots:
    void disconnectService();

signals:
    void aliveChanged();
    void statsChanged();

private:
    void serviceDiscovered(const QBluetoothUuid& service);
    void serviceScanDone();
    void serviceStateChanged(QLowEnergyService::ServiceState state);
    void updateHeartRateValue(const QBluetoothUuid& characteristic, const QByteArray& value);
    void confirmedDescriptorWrite(const QBluetoothUuid& characteristic, const QBluetoothUuid& descriptor,
                                  const QByteArray& value);
    void dropService(bool fromItsOwnSignal = false);

    // The client characteristic configuration descriptor of the heart-rate
    // measurement, once found.
    struct NotificationDescriptor
    {
        bool valid = false;
        QBluetoothUuid characteristic;
        QBluetoothUuid descriptor;
    };

    BleControllerPort* m_control = nullptr;
    BleServicePort* m_service = nullptr;
    NotificationDescriptor m_notificationDesc;
    DeviceInfo* m_currentDevice = nullptr;
    bool m_foundHeartRateService = false;
    bool m_connecting = false;
    quint8 m_currentValue = 0;
    AddressType m_addressType = AddressType::PublicAddress;
};
