#pragma once

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <functional>

// The two places where the Bluetooth links and the adapter wrapper meet the
// host's Bluetooth stack. Everything above them (retries, pairing questions,
// discovery filtering) is ours; the production forms sit on the toolkit's
// Bluetooth classes, the tests use scripted stand-ins.

// An RFCOMM client socket. It lives on the thread that created it (the link
// worker thread); only state() may be called from elsewhere.
class RfcommSocketPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RfcommSocketPort() override = default;

    // Connects to the service (its device address and RFCOMM channel).
    virtual void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode mode) = 0;
    virtual void disconnectFromService() = 0;
    // The state last reported through stateChanged; safe from any thread.
    virtual QBluetoothSocket::SocketState state() const = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual QBluetoothAddress peerAddress() const = 0;
    virtual qint64 bytesAvailable() const = 0;

signals:
    void stateChanged(QBluetoothSocket::SocketState state);
    void readyRead();
};

// The local adapter and its device discovery. One discovery agent exists
// between prepareDiscovery and shutdownDiscovery; its outcomes arrive as
// signals after the call that started it has returned.
class BluetoothAdapterPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~BluetoothAdapterPort() override = default;

    virtual void powerOn() = 0;
    virtual QBluetoothLocalDevice::Pairing pairingStatus(const QBluetoothAddress& address) const = 0;
    virtual void requestPairing(const QBluetoothAddress& address, QBluetoothLocalDevice::Pairing pairing) = 0;

    // Makes a discovery agent for the adapter's own address unless one exists.
    virtual void prepareDiscovery() = 0;
    virtual bool hasDiscovery() const = 0;
    virtual bool isDiscoveryActive() const = 0;
    virtual void startDiscovery() = 0;
    // Stops the agent and lets it go; nothing it reports afterwards arrives.
    virtual void shutdownDiscovery() = 0;

signals:
    void error(QBluetoothLocalDevice::Error error);
    void hostModeStateChanged(QBluetoothLocalDevice::HostMode mode);
    void deviceDiscovered(const QBluetoothDeviceInfo& info);
    void discoveryFinished();
    void discoveryCanceled();
    void discoveryError(const QString& errorText);
};

// Makes the sockets and adapters the program uses: the toolkit's by default,
// scripted ones in tests.
struct BluetoothBackend
{
    std::function<RfcommSocketPort*()> makeSocket;
    std::function<BluetoothAdapterPort*()> makeAdapter;

    // The toolkit's Bluetooth classes.
    static BluetoothBackend production();
    // What the interface manager builds its adapter wrapper and links with.
    static BluetoothBackend current();
    // Replaces current() until reset (tests); an empty function keeps production's.
    static void setCurrent(const BluetoothBackend& backend);
    static void resetCurrent();
};
