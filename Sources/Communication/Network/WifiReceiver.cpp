#include "Communication/Network/WifiReceiver.h"

#include "TimerPeriodSetting.h"
#include "Communication/Network/NetworkSettings.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WifiInterface.h"
#include "Log/LoggingCategories.h"
#include "Log/SummarisedLog.h"
#include "SignalTeardown.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

constexpr qint64 WifiReceiver::kHeartBeatReadBufferSize;

WifiReceiver::WifiReceiver()
    : kHeartBeatString("HEARTBEAT", 9)
{
    qRegisterMetaType<QHostAddress>("QHostAddress");
    tcpServerSingleBridgesData = new QTcpServer(this);
    tcpServerBridgesHeartBeat = new QTcpServer(this);

    wiFiPingReporter = new WiFiPingReporter();
    pingReporterWorkerThread = new QThread();
    wiFiPingReporter->registerWorkerThread(pingReporterWorkerThread, QStringLiteral("PingReporterWorkerThread"));
    // Its process and timer belong to that thread: it is deleted there, as the thread ends.
    connect(pingReporterWorkerThread, &QThread::finished, wiFiPingReporter, &QObject::deleteLater);
    pingReporterWorkerThread->start(QThread::InheritPriority);

    refusals = new SummarisedLog(
        [](int count) {
            qCWarning(quNet).noquote().nospace()
                << " Refused " << count << " bridge data connection(s): too many connections that named no device yet";
        },
        60000, this);

    connect(tcpServerSingleBridgesData, &QTcpServer::newConnection, this,
            &WifiReceiver::acceptSingleBridgeDataConnection);
    connect(tcpServerBridgesHeartBeat, &QTcpServer::newConnection, this,
            &WifiReceiver::acceptBridgeHeartBeatConnection);

    const quint16 dataPort = quint16(networkSetting("Network/WifiBridgeTcpPortData", 23456).toUInt());
    if (!tcpServerSingleBridgesData->listen(QHostAddress::Any, dataPort))
        qCCritical(quNet) << "WiFi Receiver could not start tcp listening server for data connections.";
    const quint16 heartPort = quint16(networkSetting("Network/WifiBridgeTcpPortHeartBeat", 23457).toUInt());
    if (!tcpServerBridgesHeartBeat->listen(QHostAddress::Any, heartPort))
        qCCritical(quNet) << "WiFi Receiver could not start tcp listening server for heartbeat connections.";

    HeartBeatTimer.setInterval(timerPeriodSetting(QStringLiteral("Network/WifiHeartBeatInterval"), 2000));
    connect(&HeartBeatTimer, &QTimer::timeout, this, &WifiReceiver::checkHeartBeat);
    HeartBeatTimer.start();
}

WifiReceiver::~WifiReceiver()
{
    // The bridge links it reports to are deleted on the link thread meanwhile.
    dropOwnSignalConnections(this);
    HeartBeatTimer.stop();
    pingReporterWorkerThread->quit();
    pingReporterWorkerThread->wait();
    delete pingReporterWorkerThread;
}

quint16 WifiReceiver::dataPort() const
{
    return tcpServerSingleBridgesData->isListening() ? tcpServerSingleBridgesData->serverPort() : 0;
}

quint16 WifiReceiver::heartBeatPort() const
{
    return tcpServerBridgesHeartBeat->isListening() ? tcpServerBridgesHeartBeat->serverPort() : 0;
}

quint32 WifiReceiver::bridgeKey(const QHostAddress& address)
{
    bool ok = false;
    const quint32 value = address.toIPv4Address(&ok);
    return ok ? value : 0u;
}

void WifiReceiver::acceptSingleBridgeDataConnection()
{
    qCDebug(quNet) << " accepting bridge data connection.";
    QTcpSocket* socket = tcpServerSingleBridgesData->nextPendingConnection();
    if (!socket)
        return;
    if (admission && !admission()) {
        refusals->add();
        socket->abort();
        delete socket;
        return;
    }
    // A request frame is small and answered at once: it must not wait for
    // the acknowledgement of the one before (Nagle's algorithm against the
    // bridge's delayed acknowledgement, about 40 ms a request).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* link = new WifiInterface(socket);
    connect(this, &WifiReceiver::hostDisconnected, link, &WifiInterface::hostDisconnected);
    connect(this, &WifiReceiver::newLinkQuality, link, &WifiInterface::receivedNewLinkQuality);
    connect(wiFiPingReporter, &WiFiPingReporter::newPingTime, link, &WifiInterface::receivedNewPingTime);
    emit newWifiInterFace(link);
}

void WifiReceiver::acceptBridgeHeartBeatConnection()
{
    QTcpSocket* socket = tcpServerBridgesHeartBeat->nextPendingConnection();
    if (!socket)
        return;
    socket->setReadBufferSize(kHeartBeatReadBufferSize);
    // Each poll is one small write: sent at once, not after the last one's acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QHostAddress peer = socket->peerAddress();
    const quint32 key = bridgeKey(peer);
    // The connection it replaces is closed: a bridge reconnecting in a loop
    // would otherwise pile up open sockets.
    QTcpSocket* previous = heartBeatConnections.value(key);
    heartBeatConnections.insert(key, socket);
    if (previous && previous != socket)
        dropHeartBeatSocket(previous);
    heartBeatTimeOuts.insert(key, 0);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, key] { takeHeartBeatBytes(socket, key); });
    // A bridge is a ping target once, however often it reconnects: each
    // target costs a ping run per pass, and a peer reconnecting in a loop
    // made the list (and the pass) grow without end, while a time-out
    // took out only one of its copies.
    if (!previous) {
        heartBeatPeers.insert(key, peer);
        wiFiPingReporter->addTargetAddress(peer);
    }
    qCDebug(quNet).noquote().nospace() << " accepting bridge heartbeat connection from: " << peer.toString();
}

void WifiReceiver::takeHeartBeatBytes(QTcpSocket* socket, quint32 key)
{
    // Read as it comes, keeping only the first bytes of the tick: read only
    // at the tick, a flood queued in the system's buffer was worked off one
    // read buffer per tick, so a flooding peer stayed "alive" (polled, pinged,
    // its socket open) for minutes after it had gone.
    QByteArray& kept = heartBeatReceived[key];
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(kHeartBeatReadBufferSize);
        if (chunk.isEmpty())
            break;
        if (kept.size() < kHeartBeatReadBufferSize)
            kept.append(chunk.left(int(kHeartBeatReadBufferSize - kept.size())));
    }
}

void WifiReceiver::dropHeartBeatSocket(QTcpSocket* socket)
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void WifiReceiver::checkHeartBeat()
{
    const QMap<quint32, QTcpSocket*> connections = heartBeatConnections;
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        QTcpSocket* socket = it.value();
        const quint32 key = it.key();
        const QHostAddress address = heartBeatPeers.value(key);
        socket->write(kHeartBeatString);
        takeHeartBeatBytes(socket, key);
        const QByteArray received = heartBeatReceived.take(key);
        const int p = received.indexOf(kHeartBeatString);
        if (p >= 0) {
            const int at = p + kHeartBeatString.size();
            const signed char quality = at < received.size() ? static_cast<signed char>(received.at(at)) : 0;
            heartBeatTimeOuts.insert(key, 0);
            emit newLinkQuality(address, quality);
            qCDebug(quNet).noquote().nospace()
                << " Wifi  bridge " << address.toString() << " heartbeat received. Link Quality: " << int(quality);
            continue;
        }
        emit newLinkQuality(address, 0);
        const quint16 misses = heartBeatTimeOuts.value(key, 0);
        heartBeatTimeOuts.insert(key, quint16(misses + 1));
        if (misses > kMaxTimeouts) {
            qCDebug(quNet).noquote().nospace() << " Bridge: " << address.toString() << " timed out ";
            heartBeatConnections.remove(key);
            heartBeatPeers.remove(key);
            heartBeatReceived.remove(key);
            dropHeartBeatSocket(socket);
            emit hostDisconnected(key);
            wiFiPingReporter->removeTargetAddress(address);
        }
    }
}
