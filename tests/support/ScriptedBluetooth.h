#pragma once

#include "Communication/BluetoothPorts.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <atomic>
#include <memory>

// Scripted stand-ins for the RFCOMM socket and the local adapter.
namespace quelto::test {

using SocketStates = QList<QBluetoothSocket::SocketState>;

// An RFCOMM socket whose state changes follow a script: each connect plays
// the next entry of onConnect (the last entry again once they are used up),
// a disconnect while not Unconnected plays Closing, Unconnected. Every state
// and every chunk reaches the link in an event of its own on the socket's
// thread, as the production socket delivers them.
class ScriptedRfcommSocket : public RfcommSocketPort
{
    Q_OBJECT
public:
    ScriptedRfcommSocket(QList<SocketStates> onConnect, quint64 peer);

    void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode mode) override;
    void disconnectFromService() override;
    QBluetoothSocket::SocketState state() const override;
    QByteArray readAll() override;
    qint64 write(const QByteArray& bytes) override;
    QBluetoothAddress peerAddress() const override;
    qint64 bytesAvailable() const override;

    // From any thread: states or a chunk the socket reports next.
    void play(const SocketStates& states);
    void receive(const QByteArray& chunk);

    QList<QByteArray> writes() const;
    QBluetoothServiceInfo lastService() const;
    QIODevice::OpenMode lastMode() const;

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    // Reports posted and not yet delivered.
    std::atomic<int> pending{0};

private:
    const QList<SocketStates> script;
    const quint64 peerAddressValue;
    std::atomic<int> current{QBluetoothSocket::UnconnectedState};
    mutable QMutex mutex;
    QByteArray incoming;
    QList<QByteArray> written;
    QBluetoothServiceInfo service;
    QIODevice::OpenMode mode = QIODevice::NotOpen;
};

// Makes scripted sockets with one script and remembers each one it made
// (the links own and delete them).
class ScriptedSockets
{
public:
    explicit ScriptedSockets(QList<SocketStates> onConnect = {});
    std::function<RfcommSocketPort*()> factory();
    QList<ScriptedRfcommSocket*> made() const;
    ScriptedRfcommSocket* last() const;
    // Peer address the next sockets report.
    void setPeer(quint64 peer) { peerAddress = peer; }

private:
    struct Shared
    {
        QMutex mutex;
        QList<ScriptedRfcommSocket*> made;
    };
    QList<SocketStates> script;
    quint64 peerAddress = 0;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// A local adapter with one scripted discovery agent. The test reports found
// devices and the agent's end; the adapter counts what it was asked.
class ScriptedBluetoothAdapter : public BluetoothAdapterPort
{
    Q_OBJECT
public:
    void powerOn() override { ++powerOns; }
    QBluetoothLocalDevice::Pairing pairingStatus(const QBluetoothAddress& address) const override;
    void requestPairing(const QBluetoothAddress& address, QBluetoothLocalDevice::Pairing pairing) override;
    void prepareDiscovery() override;
    bool hasDiscovery() const override { return agent; }
    bool isDiscoveryActive() const override { return agent && active; }
    void startDiscovery() override;
    void shutdownDiscovery() override;

    void setPairing(quint64 address, QBluetoothLocalDevice::Pairing pairing);
    QList<QPair<quint64, QBluetoothLocalDevice::Pairing>> pairingRequests() const;

    // The agent's reports.
    void discover(const QString& name, quint64 address);
    void finish();
    void cancel();
    void fail(const QString& text);
    void adapterError(QBluetoothLocalDevice::Error code);

    std::atomic<int> powerOns{0};
    int prepares = 0;
    int agentsMade = 0;
    int starts = 0;
    int shutdowns = 0;

private:
    bool agent = false;
    bool active = false;
    mutable QMutex mutex;
    QMap<quint64, QBluetoothLocalDevice::Pairing> pairing;
    QList<QPair<quint64, QBluetoothLocalDevice::Pairing>> requests;
};

} // namespace quelto::test
