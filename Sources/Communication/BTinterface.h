#pragma once

#include "Communication/RemoteInterface.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <functional>

class Blueman;
class RfcommSocketPort;

// The link to a device over its Bluetooth serial port: RFCOMM channel 1 of
// the device's address, reached directly without a service search. A failed
// attempt is retried up to three times per burst; the link is never released
// by the manager and can be asked to connect again after a disconnection.
class BTinterface : public RemoteInterface
{
    Q_OBJECT
public:
    using SocketFactory = std::function<RfcommSocketPort*()>;

    static constexpr quint8 maxReconnectAttempts = 3;
    static constexpr int kRfcommChannel = 1;

    // Builds nothing else: the socket is made by init on the link worker
    // thread, by makeSocket (the program's Bluetooth backend when empty).
    BTinterface(quint64 address, Blueman* blueman, SocketFactory makeSocket = SocketFactory());
    ~BTinterface() override;

    int Rank() override;
    QString identifier() override;
    int type() override;
    void closePort() override;
    qint64 bytesAvailable() override;

    // The address as link identifiers carry it: lower-case hexadecimal, no
    // separators, no leading zeros.
    static QString addressText(quint64 address);
    quint64 getBtAddress() const { return BtAddress; }

public slots:
    void init() override;
    void readData();
    void write(QByteArray Message) override;
    bool doConnect(bool connectBurst = false) override;
    void doDisconnect() override;
    bool isConnected() override;
    bool isPaired();

private slots:
    void portReadyRead();
    void btSocketStateChanged(QBluetoothSocket::SocketState socketState);

private:
    QBluetoothSocket::SocketState socketState_n2 = QBluetoothSocket::UnconnectedState;
    QBluetoothSocket::SocketState socketState_n1 = QBluetoothSocket::UnconnectedState;
    RfcommSocketPort* socket = nullptr;
    QBluetoothServiceInfo remoteService;
    const quint64 BtAddress;
    Blueman* blueman = nullptr;
    quint8 tryReconnectCounter = 0;
    bool connectionAttemptRunning = false;
    SocketFactory makeSocket;
};
