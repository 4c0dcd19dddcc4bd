/*
 * Runs a Low Energy search and owns the devices it finds, while the handler merely borrows one of
 * them. A search starts by taking the old device from the handler and emptying the list; reports
 * then fill it, and the end of the search is signalled through scanningChanged. A listener such as
 * BtleHeartRateMonitor picks a device at that point, or connectToService() picks one by address.
 */
#include "Proximity/DeviceFinder.h"

#include "Log/LoggingCategories.h"
#include "Proximity/BlePorts.h"
#include "Proximity/DeviceHandler.h"
#include "Proximity/DeviceInfo.h"

namespace {

constexpr int kDiscoveryTimeoutMs = 5000;

} // namespace

DeviceFinder::DeviceFinder(DeviceHandler* handler, QObject* parent)
    : BluetoothBaseClass(parent)
    , m_deviceHandler(handler)
    , m_deviceDiscoveryAgent(BleBackend::current().makeDiscovery())
{
    m_deviceDiscoveryAgent->setParent(this);
    m_deviceDiscoveryAgent->setLowEnergyDiscoveryTimeout(kDiscoveryTimeoutMs);
    connect(m_deviceDiscoveryAgent, &BleDiscoveryPort::deviceDiscovered, this, &DeviceFinder::addDevice);
    connect(m_deviceDiscoveryAgent, &BleDiscoveryPort::errorOccurred, this, &DeviceFinder::scanError);
    connect(m_deviceDiscoveryAgent, &BleDiscoveryPort::finished, this, &DeviceFinder::scanFinished);
    connect(m_deviceDiscoveryAgent, &BleDiscoveryPort::canceled, this, &DeviceFinder::scanFinished);
}

DeviceFinder::~DeviceFinder()
{
    // The handler may still point at one of them; it is told first.
    if (m_deviceHandler && m_devices.contains(m_deviceHandler->currentDevice()))
        m_deviceHandler->setDevice(nullptr);
    qDeleteAll(m_devices);
}

bool DeviceFinder::scanning() const
{
    return m_deviceDiscoveryAgent->isActive();
}

QVariant DeviceFinder::devices() const
{
    QList<QObject*> objects;
    for (DeviceInfo* device : m_devices)
        objects.append(device);
    return QVariant::fromValue(objects);
}

void DeviceFinder::startSearch()
{
    clearMessages();
    // The handler holds a bare pointer to one of these devices, so it must let go before they are
    // deleted. This also ends a link that is up or being set up.
    m_deviceHandler->setDevice(nullptr);
    qDeleteAll(m_devices);
    m_devices.clear();
    emit devicesChanged();

    m_deviceDiscoveryAgent->start();
    emit scanningChanged();
    setInfo(tr("Scanning for devices..."));
    qCDebug(quBtHr).noquote() << "Scanning for devices...";
}

void DeviceFinder::addDevice(const QBluetoothDeviceInfo& device)
{
    if (!(device.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    // Created without a parent, so the list is the owner; startSearch() and the destructor delete
    // the entries by hand.
    m_devices.append(new DeviceInfo(device));
    emit devicesChanged();
}

void DeviceFinder::scanError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    // The marked literal stays untranslated for the log, while tr() looks up the same text for the
    // user.
    const char* text = QT_TR_NOOP("An unknown error has occurred.");
    if (error == QBluetoothDeviceDiscoveryAgent::PoweredOffError)
        text = QT_TR_NOOP("The Bluetooth adaptor is powered off.");
    else if (error == QBluetoothDeviceDiscoveryAgent::InputOutputError)
        text = QT_TR_NOOP("Writing or reading from the device resulted in an error.");
    setError(tr(text));
    qCDebug(quBtHr).noquote() << text;
}

void DeviceFinder::scanFinished()
{
    if (m_devices.isEmpty()) {
        setError(tr("No Low Energy devices found."));
        qCDebug(quBtHr).noquote() << "No Low Energy devices found.";
    } else {
        setInfo(tr("Scanning done."));
        qCDebug(quBtHr).noquote() << "Scanning done.";
    }
    // Sent after the message is set. A slot connected directly may already hand a device to the
    // handler before devicesChanged follows.
    emit scanningChanged();
    emit devicesChanged();
}

void DeviceFinder::connectToService(const QString& address)
{
    m_deviceDiscoveryAgent->stop();
    for (DeviceInfo* device : qAsConst(m_devices)) {
        // Exact text comparison; with no match the handler keeps the device it had.
        if (device->getAddress() == address) {
            m_deviceHandler->setDevice(device);
            break;
        }
    }
    clearMessages();
}
