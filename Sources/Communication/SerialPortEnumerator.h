#pragma once

#include <QList>
#include <QString>
#include <memory>

// One serial port as the platform lists it: its name (without "/dev/") and
// the USB ids of the bridge behind it (0 when it has none).
struct SerialPortListing
{
    QString portName;
    quint16 vendorId = 0;
    quint16 productId = 0;
    bool isValid() const { return !portName.isEmpty(); }
};

// Where the desktop interface manager and its USB links learn which serial
// ports exist. The program lists the ports of the serial-port library; tests
// list the pseudo-terminals they made, which carry no USB ids of their own.
// Asked from the manager's thread (the scan) and from the link worker thread
// (the port check), so implementations are thread-safe.
class SerialPortEnumerator
{
public:
    virtual ~SerialPortEnumerator();

    virtual QList<SerialPortListing> availablePorts() const = 0;
    // The listing of that port; an invalid record when it is not listed.
    SerialPortListing find(const QString& portName) const;

    // The ports of the serial-port library, shared by every user.
    static std::shared_ptr<SerialPortEnumerator> systemPorts();
};
