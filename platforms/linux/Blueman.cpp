/*
 * Runs Bluetooth device discovery through an adapter port and turns its results into the bt*
 * signals. A scan begins in startScan, which prepares the adapter again through Init; devices
 * found are filtered by name, and the end of the scan arrives in discoveryFinished or
 * discoveryFailed. These handlers and startScan share scanIsRunning, which guards against a second
 * scan and must be cleared however a scan ends.
 */
#include "platforms/linux/Blueman.h"

#include "Communication/BluetoothPorts.h"

#include <QBluetoothAddress>
#include <QDebug>

Blueman::Blueman(QObject* parent, BluetoothAdapterPort* adapter)
    : QObject(parent)
{
    qDebug("Linux version of blueman");
    // Takes ownership of a passed adapter, so the caller must not delete it; with null, the
    // current backend makes one.
    localAdapter.reset(adapter != nullptr ? adapter : BluetoothBackend::current().makeAdapter());
    connect(localAdapter.get(), &BluetoothAdapterPort::hostModeStateChanged, this, &Blueman::hostModeStateChanged);
    Init();
    scanIsRunning = false;
}

Blueman::~Blueman()
{
    // Disconnected first, so that nothing the shutdown emits reaches this half-destroyed object.
    localAdapter->disconnect(this);
    localAdapter->shutdownDiscovery();
}

void Blueman::Init()
{
    localAdapter->powerOn();
    localAdapter->prepareDiscovery();
    // The adapter stays for the wrapper's life: each connection is made once,
    // however often Init runs.
    const auto unique = Qt::UniqueConnection;
    connect(localAdapter.get(), &BluetoothAdapterPort::deviceDiscovered, this, &Blueman::deviceDiscovered, unique);
    connect(localAdapter.get(), &BluetoothAdapterPort::discoveryFinished, this, &Blueman::discoveryFinished, unique);
    connect(localAdapter.get(), &BluetoothAdapterPort::discoveryCanceled, this, &Blueman::discoveryFinished, unique);
    connect(localAdapter.get(), &BluetoothAdapterPort::discoveryError, this, &Blueman::discoveryFailed, unique);
    connect(localAdapter.get(), &BluetoothAdapterPort::error, this, &Blueman::errorHasHappened, unique);
}

void Blueman::startScan()
{
    Init();
    // A running scan keeps its agent; no second discovery starts beside it.
    if (scanIsRunning || !localAdapter->hasDiscovery() || localAdapter->isDiscoveryActive())
        return;
    localAdapter->startDiscovery();
    qDebug(" discovery agent started. ");
    scanIsRunning = true;
    emit btScanStatusChanged();
}

void Blueman::ShutdownDiscovery()
{
    localAdapter->shutdownDiscovery();
}

bool Blueman::scanRunning() const
{
    return scanIsRunning;
}

int Blueman::getNumberOfDevices() const
{
    return 0;
}

bool Blueman::isPaired(quint64 address) const
{
    const QBluetoothLocalDevice::Pairing pairing = localAdapter->pairingStatus(QBluetoothAddress(address));
    // Either level counts as paired; the adapter is asked on each call, nothing is cached here.
    return pairing == QBluetoothLocalDevice::Paired || pairing == QBluetoothLocalDevice::AuthorizedPaired;
}

void Blueman::startPairing(quint64 address)
{
    localAdapter->requestPairing(QBluetoothAddress(address), QBluetoothLocalDevice::Paired);
}

void Blueman::powerOn()
{
}

void Blueman::errorHasHappened(QBluetoothLocalDevice::Error error)
{
    qDebug().noquote().nospace() << " Error has happened. " << error;
}

void Blueman::deviceDiscovered(const QBluetoothDeviceInfo& info)
{
    const quint64 address = info.address().toUInt64();
    const QString addressText = info.address().toString();
    const QString name = info.name();
    qDebug().noquote().nospace() << " found new device with name: " << name << " and adress: " << addressText;
    // The match is case-sensitive and may sit anywhere in the name; a device reported without a
    // name is dropped.
    if (name.contains(QLatin1String("NIMBOtex")) || name.contains(QLatin1String("Queltote")))
        emit btInterfaceFound(name, address);
}

void Blueman::discoveryFinished()
{
    // Cleared before the signals, so a directly connected slot that calls scanRunning already
    // reads false. A cancelled scan ends here too.
    scanIsRunning = false;
    emit btScanStatusChanged();
    qDebug("Bluetooth device discovery finished");
    // Comes before btScanFinished, so a scan started directly from that signal is not shut down
    // here.
    ShutdownDiscovery();
    emit btScanFinished();
}

// A failed agent (no adapter, adapter off) reports neither finished nor
// cancelled: without this the scan would read as running for good and no
// further scan could start.
void Blueman::discoveryFailed(const QString& errorText)
{
    qWarning().noquote().nospace() << " Bluetooth device discovery failed: " << errorText;
    // Remembered before the flag is cleared: an error outside a running scan still shuts discovery
    // down but announces no scan end.
    const bool wasRunning = scanIsRunning;
    scanIsRunning = false;
    ShutdownDiscovery();
    if (wasRunning) {
        emit btScanStatusChanged();
        emit btScanFinished();
    }
}

void Blueman::hostModeStateChanged(QBluetoothLocalDevice::HostMode mode)
{
    Q_UNUSED(mode)
}
