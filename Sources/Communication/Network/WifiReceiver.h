#pragma once

#include <QByteArray>
#include "Communication/Network/HostAddressMetaType.h"
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpServer;
class SummarisedLog;
class QTcpSocket;
class QThread;
class RemoteInterface;
class WiFiPingReporter;

// The host side of the WiFi bridges: accepts their data connections as
// device links and their heartbeat connections, polls each bridge once per
// tick, fans link quality and round-trip times out to the links, and drops
// a bridge whose heartbeat stays away. Lives on the interface manager's thread.
class WifiReceiver : public QObject
{
    Q_OBJECT
public:
    // Heartbeat bytes kept per bridge between two ticks: a flooding peer costs no more.
    static constexpr qint64 kHeartBeatReadBufferSize = 4096;

    WifiReceiver();
    ~WifiReceiver() override;

    // For tests: the ports actually listened on (0 when not listening), the
    // ping reporter, and the heartbeat sockets still polled.
    quint16 dataPort() const;
    quint16 heartBeatPort() const;
    WiFiPingReporter* pingReporter() const { return wiFiPingReporter; }
    int heartBeatConnectionCount() const { return heartBeatConnections.size(); }
    QTcpSocket* heartBeatConnection(quint32 key) const { return heartBeatConnections.value(key); }
    quint16 missCount(quint32 key) const { return heartBeatTimeOuts.value(key); }
    int heartBeatInterval() const { return HeartBeatTimer.interval(); }
    qint64 heartBeatBytesKept(quint32 key) const { return heartBeatReceived.value(key).size(); }

    static quint32 bridgeKey(const QHostAddress& address);

    // Asked at every data connection before a link is made for it: false
    // closes the connection at once. Any peer may connect, and each link
    // costs a socket, a thread hop and logs; the interface manager bounds
    // the links that have not named a device yet.
    void setAdmission(std::function<bool()> admit) { admission = std::move(admit); }

signals:
    void newWifiInterFace(RemoteInterface* theInterface);
    void newLinkQuality(QHostAddress address, signed char linkQuality);
    void hostDisconnected(uint remote);

public slots:
    void acceptSingleBridgeDataConnection();
    void acceptBridgeHeartBeatConnection();

private slots:
    void checkHeartBeat();

private:
    void dropHeartBeatSocket(QTcpSocket* socket);
    void takeHeartBeatBytes(QTcpSocket* socket, quint32 key);

    const QByteArray kHeartBeatString;
    QTimer HeartBeatTimer;
    const quint16 kMaxTimeouts = 10;
    QTcpServer* tcpServerSingleBridgesData = nullptr;
    QTcpServer* tcpServerBridgesHeartBeat = nullptr;
    QMap<quint32, QTcpSocket*> heartBeatConnections;
    QMap<quint32, quint16> heartBeatTimeOuts;
    // The peer address of each polled connection as accepted: a closed socket
    // no longer knows it, and the ping target must still be taken out by it.
    QMap<quint32, QHostAddress> heartBeatPeers;
    // What each polled connection sent since the last tick, its first
    // kHeartBeatReadBufferSize bytes only.
    QMap<quint32, QByteArray> heartBeatReceived;
    WiFiPingReporter* wiFiPingReporter = nullptr;
    std::function<bool()> admission;
    // Refusals are logged at most once a minute, with their count: a flood
    // of connections must not become a flood of log lines.
    SummarisedLog* refusals = nullptr;
    QThread* pingReporterWorkerThread = nullptr;
};
