#pragma once

#include "Communication/InterfaceManager.h"

#include <memory>

class SerialPortEnumerator;

// The desktop interface manager: its enumeration step scans the serial ports
// and registers a USB link for every device port that has none yet.
class InterfaceManagerPC : public InterfaceManager
{
    Q_OBJECT
public:
    // The device's USB serial bridge; a device in its bootloader shows
    // another product id and is left to the firmware updater.
    static constexpr quint16 kDeviceVendorId = 0x10C4;
    static constexpr quint16 kDeviceProductId = 0x8AE8;

    // `ports` lists the serial ports; none means the serial-port library's list.
    explicit InterfaceManagerPC(std::shared_ptr<SerialPortEnumerator> ports = nullptr, QObject* parent = nullptr);
    ~InterfaceManagerPC() override;

    std::shared_ptr<SerialPortEnumerator> portEnumerator() const { return portList; }

public slots:
    void scanUSB();
    void startScan() override;

protected:
    // The link for a newly found port; its links ask the same port list.
    virtual RemoteInterface* createUsbInterface(const QString& portName);

private:
    std::shared_ptr<SerialPortEnumerator> portList;
};
