#pragma once

#include "Communication/BluetoothPorts.h"

#include <atomic>

class QBluetoothDeviceDiscoveryAgent;

// The RFCOMM socket on the toolkit's Bluetooth socket. State changes and
// readiness are handed on in events of their own on the socket's thread, in
// the order the toolkit reports them, so a receiver may call back into the
// port (a retry connects again) after the toolkit's own call has unwound.
// The toolkit's errors go to the log: on a host without an adapter a connect
// fails with an error and no state change at all.
class QtRfcommSocket : public RfcommSocketPort
{
    Q_OBJECT
public:
    QtRfcommSocket();
    ~QtRfcommSocket() override;

    void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode mode) override;
    void disconnectFromService() override;
    QBluetoothSocket::SocketState state() const override;
    QByteArray readAll() override;
    qint64 write(const QByteArray& bytes) override;
    QBluetoothAddress peerAddress() const override;
    qint64 bytesAvailable() const override;

private:
    QBluetoothSocket* socket = nullptr;
    std::atomic<int> reportedState{QBluetoothSocket::UnconnectedState};
};

// The local adapter and one discovery agent on the toolkit's classes. The
// agent's reports reach the receivers in events of their own: on a host
// without an adapter its start fails inside the starting call.
class QtBluetoothAdapter : public BluetoothAdapterPort
{
    Q_OBJECT
public:
    QtBluetoothAdapter();
    ~QtBluetoothAdapter() override;

    void powerOn() override;
    QBluetoothLocalDevice::Pairing pairingStatus(const QBluetoothAddress& address) const override;
    void requestPairing(const QBluetoothAddress& address, QBluetoothLocalDevice::Pairing pairing) override;
    void prepareDiscovery() override;
    bool hasDiscovery() const override;
    bool isDiscoveryActive() const override;
    void startDiscovery() override;
    void shutdownDiscovery() override;

private:
    QBluetoothLocalDevice* local = nullptr;
    QBluetoothDeviceDiscoveryAgent* agent = nullptr;
};
