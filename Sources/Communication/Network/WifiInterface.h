#pragma once

#include "Communication/RemoteInterface.h"

#include "Communication/Network/HostAddressMetaType.h"
#include <atomic>

class QTcpSocket;

// The device link over one TCP data connection that a WiFi bridge opened to
// the host. Built on the receiver's thread around the accepted socket; the
// socket moves with the link to the link worker thread.
class WifiInterface : public RemoteInterface
{
    Q_OBJECT
public:
    explicit WifiInterface(QTcpSocket* socket);
    ~WifiInterface() override;

    void registerWorkerThread(QThread* thread, QString name) override;
    bool doConnect(bool connectBurst) override;
    int Rank() override { return kRankWlan; }
    QString identifier() override { return peerName; }
    bool isConnected() override { return connected.load(); }
    int type() override { return WLAN; }
    void closePort() override;
    qint64 bytesAvailable() override;

    QHostAddress getPeerAddress() const { return peerAddress; }
    double getPingTime() const { return pingTime; }
    // The data connection, for tests.
    QTcpSocket* tcpSocket() const { return socket; }

public slots:
    void init() override;
    void hostDisconnected(uint remote);
    void receivedNewLinkQuality(QHostAddress address, signed char linkQuality);
    void receivedNewPingTime(QHostAddress address, double time);

signals:
    void newPingTime(double pingTime);

private slots:
    void write(QByteArray Message) override;
    void portReadyRead();
    void doDisconnect() override;
    void checkPort();
    void readData();

private:
    QTcpSocket* socket = nullptr;
    QMutex socketMutex;
    const QString peerName;
    const QHostAddress peerAddress;
    double pingTime = 0;
    // Asked from the manager's thread; the socket itself lives on the link's.
    std::atomic<bool> connected{false};
    bool disconnectReported = false;
};
