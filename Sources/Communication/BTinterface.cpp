/*
 * Drives one RFCOMM socket for a device address and turns its state changes into link signals.
 * init builds the service record and the socket on the thread it runs on; until then connecting,
 * reading and writing do nothing. doConnect starts an attempt, and btSocketStateChanged decides
 * from the new state and the two before it whether to report a connection, a loss or a failure, or
 * to call doConnect again. Incoming bytes go from the socket through portReadyRead and readData to
 * reportChunk.
 */
#include "Communication/BTinterface.h"

#include "Communication/BluetoothPorts.h"
#include "Log/LoggingCategories.h"
#include "platforms/linux/Blueman.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QDebug>
#include <QThread>

constexpr quint8 BTinterface::maxReconnectAttempts;
constexpr int BTinterface::kRfcommChannel;

BTinterface::BTinterface(quint64 address, Blueman* wrapper, SocketFactory factory)
    : BtAddress(address)
    , blueman(wrapper)
    , makeSocket(std::move(factory))
{
    // Settled at construction: replacing the backend later does not change which socket init
    // makes.
    if (!makeSocket)
        makeSocket = BluetoothBackend::current().makeSocket;
}

BTinterface::~BTinterface()
{
    delete socket;
}

QString BTinterface::addressText(quint64 address)
{
    // 0x001A2B gives "1a2b". The manager keys its link maps by this text, so a lookup must format
    // the address the same way.
    return QString::number(address, 16);
}

int BTinterface::Rank()
{
    // The manager writes to a device through its connected link with the lowest rank, so this
    // value decides when Bluetooth is preferred.
    return kRankBluetooth;
}

QString BTinterface::identifier()
{
    return addressText(BtAddress);
}

int BTinterface::type()
{
    return Bluetooth;
}

void BTinterface::init()
{
    if (socket != nullptr)
        return; // built once, on the link worker thread

    // The device's serial-port service on RFCOMM channel 1: with the channel
    // named, the socket connects without a service search.
    QBluetoothServiceInfo::Sequence classIds;
    classIds << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort));
    remoteService.setAttribute(QBluetoothServiceInfo::ServiceClassIds, classIds);
    remoteService.setAttribute(QBluetoothServiceInfo::ServiceId,
                               QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort)));
    QBluetoothServiceInfo::Sequence protocols;
    QBluetoothServiceInfo::Sequence protocol;
    protocol << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::L2cap));
    protocols.append(QVariant::fromValue(protocol));
    protocol.clear();
    // The channel must follow the RFCOMM UUID in the same inner list; the finished attribute is
    // [[L2CAP], [RFCOMM, 1]].
    protocol << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::Rfcomm))
             << QVariant::fromValue(qint8(kRfcommChannel));
    protocols.append(QVariant::fromValue(protocol));
    remoteService.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, protocols);
    QBluetoothServiceInfo::Sequence browseGroups;
    browseGroups << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup));
    remoteService.setAttribute(QBluetoothServiceInfo::BrowseGroupList, browseGroups);
    remoteService.setDevice(QBluetoothDeviceInfo(QBluetoothAddress(BtAddress), QString(), 1));

    socket = makeSocket();
    connect(socket, &RfcommSocketPort::stateChanged, this, &BTinterface::btSocketStateChanged);
    connect(socket, &RfcommSocketPort::readyRead, this, &BTinterface::portReadyRead);

    // Comes after the signal connections, so that no state change of this first attempt is missed.
    if (autoConnect)
        doConnect(false);
    qCDebug(quBT).noquote().nospace() << "BtInterface constructed with address: " << addressText(BtAddress);
}

bool BTinterface::doConnect(bool connectBurst)
{
    if (socket == nullptr)
        return false; // before init: nothing to connect with yet
    connectionAttemptRunning = true;
    // Only the start of a burst zeroes the counter; a retry keeps it, or the attempts would never
    // run out.
    if (connectBurst)
        tryReconnectCounter = 0;
    Blueman::powerOn();
    const QBluetoothSocket::SocketState state = socket->state();
    qCDebug(quBT).noquote().nospace() << "BTinterface, do connect attempt " << int(tryReconnectCounter) + 1
                                      << ", socket state: " << state;
    if (state != QBluetoothSocket::ConnectedState && state != QBluetoothSocket::ConnectingState) {
        qCDebug(quBT).noquote().nospace() << "Connecting BT: " << addressText(BtAddress);
        socket->connectToService(remoteService, QIODevice::ReadWrite);
    }
    if (state == QBluetoothSocket::ConnectedState)
        qCDebug(quBT).noquote().nospace() << "Device connected: " << addressText(BtAddress);
    // True means the request was taken, not that the link is up: the outcome of a new attempt
    // arrives in btSocketStateChanged.
    return true;
}

void BTinterface::btSocketStateChanged(QBluetoothSocket::SocketState socketState)
{
    const QString peer = socket->peerAddress().toString();
    qCDebug(quBT).noquote().nospace() << "========== BT INTERFACE: " << peer;
    qCDebug(quBT).noquote().nospace() << "Socket state changed for address:" << peer;
    qCDebug(quBT).noquote().nospace() << "New socket state: " << socketState;

    if (socketState == QBluetoothSocket::ConnectedState) {
        connectionAttemptRunning = false;
        if (socketState_n1 != QBluetoothSocket::ConnectedState)
            emit didConnect(identifier());
    } else if (socketState == QBluetoothSocket::UnconnectedState) {
        // A loss is reported for the sequence Connected, Closing, Unconnected. Testing it before
        // the retry branch keeps such a close from being taken for a failed attempt.
        if (socketState_n2 == QBluetoothSocket::ConnectedState && socketState_n1 == QBluetoothSocket::ClosingState) {
            emit didDisconnect(identifier());
        } else if (connectionAttemptRunning) {
            // Compared before counting up: starting from 0, the first three failures see 0, 1 and
            // 2 and retry, the fourth sees 3 and gives up, so a burst makes up to four attempts.
            const bool retry = tryReconnectCounter < maxReconnectAttempts;
            ++tryReconnectCounter;
            if (retry) {
                doConnect(false);
                qCDebug(quBT).noquote().nospace() << "retrying connect " << int(tryReconnectCounter);
            } else {
                connectionAttemptRunning = false;
                emit failedToConnect(identifier());
            }
        }
    }
    // The older state is shifted first; the other order would leave both fields holding the new
    // state.
    socketState_n2 = socketState_n1;
    socketState_n1 = socketState;
}

void BTinterface::doDisconnect()
{
    qCDebug(quBT).noquote().nospace() << "Do disconnect: " << addressText(BtAddress);
    if (socket != nullptr)
        socket->disconnectFromService();
}

void BTinterface::closePort()
{
    // The socket belongs to the link worker thread; from elsewhere the
    // disconnect is handed to it.
    if (QThread::currentThread() == thread()) {
        if (socket != nullptr)
            socket->disconnectFromService();
        return;
    }
    // With this object as context, the queued call is dropped if the link is destroyed first. The
    // socket is tested when the call runs, not when it is queued.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (socket != nullptr)
                socket->disconnectFromService();
        },
        Qt::QueuedConnection);
}

bool BTinterface::isConnected()
{
    // The manager calls this directly from its own thread, so it may use no socket call but
    // state().
    const QBluetoothSocket::SocketState state = socket != nullptr ? socket->state()
                                                                  : QBluetoothSocket::UnconnectedState;
    qCDebug(quBT).noquote().nospace() << " Btinterface is connected, state: " << state;
    return state == QBluetoothSocket::ConnectedState;
}

qint64 BTinterface::bytesAvailable()
{
    return socket != nullptr ? socket->bytesAvailable() : 0;
}

bool BTinterface::isPaired()
{
    return blueman != nullptr && blueman->isPaired(BtAddress);
}

void BTinterface::portReadyRead()
{
    emit readyRead(identifier());
    readData();
}

void BTinterface::readData()
{
    if (socket == nullptr)
        return;
    // Takes whatever has arrived; a chunk may end in the middle of a message.
    reportChunk(socket->readAll());
}

void BTinterface::write(QByteArray Message)
{
    if (socket != nullptr)
        socket->write(Message);
}
