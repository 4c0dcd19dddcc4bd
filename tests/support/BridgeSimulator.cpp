/*
 * Plays the client side of a WiFi bridge: each socket is bound to the simulator's own loopback
 * address and then connected to a port on this host. Data connections pass bytes both ways between
 * a socket and a simulated device through signals, while the current heartbeat socket counts polls
 * and answers them in the chosen mode. Connecting blocks for up to five seconds; after that
 * everything runs from the event loop.
 */
#include "support/BridgeSimulator.h"

#include "support/SimulatedDevice.h"

#include <QTcpSocket>

namespace quelto::test {

BridgeSimulator::BridgeSimulator(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , local(address)
{
}

BridgeSimulator::~BridgeSimulator()
{
    // The sockets are children of this object, so QObject frees them; abort() only drops the
    // connections at once.
    for (QTcpSocket* socket : data)
        socket->abort();
    if (heartBeatSocket)
        heartBeatSocket->abort();
}

QTcpSocket* BridgeSimulator::connectTo(quint16 port)
{
    auto* socket = new QTcpSocket(this);
    // Port 0 lets the system pick the source port. Binding has to come before connecting to fix
    // the source address.
    if (!socket->bind(local, 0)) {
        delete socket;
        return nullptr;
    }
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket->waitForConnected(5000)) {
        delete socket;
        return nullptr;
    }
    return socket;
}

QTcpSocket* BridgeSimulator::openData(quint16 port, SimulatedDevice* device)
{
    QTcpSocket* socket = connectTo(port);
    if (!socket)
        return nullptr;
    data.append(socket);
    if (device) {
        connect(socket, &QTcpSocket::readyRead, device, [socket, device] { device->receive(socket->readAll()); });
        connect(device, &SimulatedDevice::output, socket, [socket](const QByteArray& chunk) { socket->write(chunk); });
    }
    return socket;
}

QTcpSocket* BridgeSimulator::openHeartBeat(quint16 port)
{
    closeHeartBeat();
    return addHeartBeat(port);
}

QTcpSocket* BridgeSimulator::addHeartBeat(quint16 port)
{
    QTcpSocket* socket = connectTo(port);
    if (!socket)
        return nullptr;
    heartBeatSocket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // A heartbeat socket replaced through addHeartBeat() stays open; its polls are drained but
        // neither counted nor answered.
        if (socket == heartBeatSocket)
            onPoll();
        else
            socket->readAll();
    });
    return socket;
}

void BridgeSimulator::closeHeartBeat()
{
    if (heartBeatSocket) {
        heartBeatSocket->abort();
        heartBeatSocket->deleteLater();
        heartBeatSocket = nullptr;
    }
}

void BridgeSimulator::closeData(int index)
{
    // The closed socket stays in the list, so the other indices keep their meaning.
    if (index < data.size())
        data.at(index)->disconnectFromHost();
}

void BridgeSimulator::onPoll()
{
    const QByteArray bytes = heartBeatSocket->readAll();
    // Polls that arrive merged in one read are counted and answered one by one.
    const int polls = bytes.count("HEARTBEAT");
    for (int i = 0; i < polls; ++i) {
        ++pollCount;
        switch (answer) {
        case Quality:
            heartBeatSocket->write(QByteArray("HEARTBEAT") + char(quality));
            break;
        case Nothing:
            break;
        case BareWord:
            heartBeatSocket->write("HEARTBEAT");
            break;
        case Several:
            heartBeatSocket->write(QByteArray("HEARTBEAT") + char(quality) + QByteArray("HEARTBEAT") + char(0x7F));
            break;
        case Garbage:
            heartBeatSocket->write("HEARTBEEP\x11\x22");
            break;
        }
    }
}

} // namespace quelto::test
