#include "Communication/Network/WifiInterface.h"

#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QTcpSocket>
#include <QThread>

namespace {

QString nameOf(QTcpSocket* socket)
{
    return socket->peerAddress().toString() + QLatin1Char('_') + QString::number(socket->peerPort());
}

} // namespace

WifiInterface::WifiInterface(QTcpSocket* theSocket)
    : socket(theSocket)
    , peerName(nameOf(theSocket))
    , peerAddress(theSocket->peerAddress())
{
    connected = socket->state() == QAbstractSocket::ConnectedState;
    QueltoHelper::getInstance()->setLoggingFilter();
    // Any peer may connect, thousands of times: one line each only at debug
    // level. The manager tells at info level which links named a device and
    // sums up the others.
    qCDebug(quNet).noquote().nospace() << " new wifi interface: " << peerName;
}

WifiInterface::~WifiInterface()
{
    qDebug().noquote().nospace() << " destroyed Wifi interface " << peerName;
    connected = false;
    if (!socket)
        return;
    // The link is released on its own thread, often while that thread ends:
    // a deletion scheduled from here could be left undone, and the connection open.
    socket->blockSignals(true);
    if (socket->thread() == QThread::currentThread())
        delete socket;
    else
        socket->deleteLater();
}

void WifiInterface::registerWorkerThread(QThread* thread, QString name)
{
    // The server made the socket its child; it goes to the link's thread alone.
    socket->setParent(nullptr);
    socket->moveToThread(thread);
    RemoteInterface::registerWorkerThread(thread, name);
}

void WifiInterface::init()
{
    connect(socket, &QTcpSocket::readyRead, this, &WifiInterface::readData);
    connect(socket, &QTcpSocket::aboutToClose, this, &WifiInterface::doDisconnect);
    connect(socket, &QTcpSocket::disconnected, this, &WifiInterface::doDisconnect);
    if (autoConnect)
        doConnect(false);
    // A bridge may have closed the connection before the link reached its thread.
    if (socket->state() != QAbstractSocket::ConnectedState)
        doDisconnect();
    else if (socket->bytesAvailable() > 0)
        readData();
}

bool WifiInterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    emit didConnect(peerName);
    return true;
}

qint64 WifiInterface::bytesAvailable()
{
    return QThread::currentThread() == thread() ? socket->bytesAvailable() : 0;
}

void WifiInterface::readData()
{
    while (socket->bytesAvailable() > 0) {
        // As every link: the chunk goes out by signal; the receive queue keeps
        // nothing, since nothing reads it and a busy bridge would grow it forever.
        reportChunk(socket->readAll());
    }
}

void WifiInterface::write(QByteArray Message)
{
    qDebug() << "write wifi: " << Message;
    socket->write(Message);
}

void WifiInterface::closePort()
{
    // The manager calls this from its own thread; the socket is only touched on the link's.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { closePort(); }, Qt::QueuedConnection);
        return;
    }
    qDebug().noquote() << "disconnect Wifi-Interface :" << peerName;
    socket->blockSignals(true);
}

void WifiInterface::doDisconnect()
{
    // Both the about-to-close and the disconnected signal lead here: one report only.
    if (disconnectReported)
        return;
    disconnectReported = true;
    connected = false;
    qDebug().noquote() << "disconnect Wifi-Interface :" << peerName;
    closePort();
    emit didDisconnect(peerName);
}

void WifiInterface::hostDisconnected(uint remote)
{
    bool ok = false;
    const quint32 current = socket->peerAddress().toIPv4Address(&ok);
    if ((ok ? current : 0u) == remote)
        doDisconnect();
}

void WifiInterface::receivedNewLinkQuality(QHostAddress address, signed char quality)
{
    if (address != peerAddress)
        return;
    // Stored bit for bit in the base's unsigned field.
    linkQuality = static_cast<quint8>(quality);
    qCDebug(quNet).noquote().nospace() << "Interface " << peerName << " linkQuality: " << int(quality);
    emit newLinkQuality(quality);
}

void WifiInterface::receivedNewPingTime(QHostAddress address, double time)
{
    if (address != peerAddress)
        return;
    pingTime = time;
    emit newPingTime(time);
}

void WifiInterface::portReadyRead()
{
    emit readyRead(peerName);
}

void WifiInterface::checkPort()
{
}
