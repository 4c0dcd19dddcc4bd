/*
 * Lists the serial ports of the platform, and finds one by name through whatever availablePorts()
 * an implementation provides.
 */
#include "Communication/SerialPortEnumerator.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

namespace {

class SystemSerialPorts : public SerialPortEnumerator
{
public:
    QList<SerialPortListing> availablePorts() const override
    {
        // The library's enumeration is not documented as reentrant.
        QMutexLocker locker(&mutex);
        QList<SerialPortListing> ports;
        const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& info : infos) {
            SerialPortListing port;
            port.portName = info.portName();
            port.vendorId = info.hasVendorIdentifier() ? info.vendorIdentifier() : 0;
            port.productId = info.hasProductIdentifier() ? info.productIdentifier() : 0;
            ports << port;
        }
        return ports;
    }

private:
    mutable QMutex mutex;
};

} // namespace

SerialPortEnumerator::~SerialPortEnumerator() = default;

// Takes a new listing on each call, so a port pulled since the last one is no longer found. The
// name must match exactly, case included.
SerialPortListing SerialPortEnumerator::find(const QString& portName) const
{
    const QList<SerialPortListing> ports = availablePorts();
    for (const SerialPortListing& port : ports) {
        if (port.portName == portName)
            return port;
    }
    return SerialPortListing();
}

// Made on first use; C++ guards the initialisation against concurrent first calls. Sharing one
// instance also makes its mutex effective: separate instances would each lock their own and could
// enumerate at the same time.
std::shared_ptr<SerialPortEnumerator> SerialPortEnumerator::systemPorts()
{
    static const std::shared_ptr<SerialPortEnumerator> ports = std::make_shared<SystemSerialPorts>();
    return ports;
}
