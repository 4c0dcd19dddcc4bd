/*
 * Turns the serial ports that the shared enumerator lists into registered USB links. A scan keeps
 * a port only if vendor and product id both match, passes over names the base class already knows,
 * and offers a new link for the rest to the base class. Each link gets the same enumerator.
 */
#include "Communication/InterfaceManagerPC.h"

#include "Communication/SerialPortEnumerator.h"
#include "Communication/USBinterface.h"

constexpr quint16 InterfaceManagerPC::kDeviceVendorId;
constexpr quint16 InterfaceManagerPC::kDeviceProductId;

namespace {
constexpr int kScanIntervalMs = 5000;
}

InterfaceManagerPC::InterfaceManagerPC(std::shared_ptr<SerialPortEnumerator> ports, QObject* parent)
    : InterfaceManager(parent)
    , portList(ports ? std::move(ports) : SerialPortEnumerator::systemPorts())
{
}

InterfaceManagerPC::~InterfaceManagerPC() = default;

void InterfaceManagerPC::startScan()
{
    // Setting the interval restarts the running timer.
    setEnumerationInterval(kScanIntervalMs);
    scanUSB();
}

void InterfaceManagerPC::scanUSB()
{
    const QList<SerialPortListing> ports = portList->availablePorts();
    for (const SerialPortListing& port : ports) {
        if (port.vendorId != kDeviceVendorId || port.productId != kDeviceProductId)
            continue;
        if (interfaceKnown(port.portName))
            continue;
        RemoteInterface* link = createUsbInterface(port.portName);
        // A refused link still belongs to this function, which hands its deletion to the event
        // loop.
        if (!registerNewInterface(link))
            link->deleteLater();
    }
}

RemoteInterface* InterfaceManagerPC::createUsbInterface(const QString& portName)
{
    return new USBinterface(portName, portList);
}
