#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace quelto::test {

class SimulatedDevice;

// A WiFi bridge on loopback: its client sockets are bound to its own
// loopback address (127.0.0.2, 127.0.0.3, ...), its data connections relay
// simulated devices byte for byte, and its one heartbeat connection answers
// the host's polls the way the test chooses.
class BridgeSimulator : public QObject
{
    Q_OBJECT
public:
    enum Answer {
        Quality,  // "HEARTBEAT" and the quality byte
        Nothing,  // no answer at all
        BareWord, // "HEARTBEAT" alone
        Several,  // "HEARTBEAT" + quality, then "HEARTBEAT" + 0x7F, in one piece
        Garbage,  // bytes without "HEARTBEAT"
    };

    explicit BridgeSimulator(const QHostAddress& address, QObject* parent = nullptr);
    ~BridgeSimulator() override;

    QHostAddress address() const { return local; }

    // Opens a data connection to the host's data port relaying `device`;
    // returns once it is connected (null on failure).
    QTcpSocket* openData(quint16 port, SimulatedDevice* device);
    // Opens (or replaces: the old one is closed) the heartbeat connection.
    QTcpSocket* openHeartBeat(quint16 port);
    // Opens a further heartbeat connection and leaves the old one open.
    QTcpSocket* addHeartBeat(quint16 port);
    void closeHeartBeat();
    void closeData(int index);

    Answer answer = Quality;
    signed char quality = -60;
    int polls() const { return pollCount; }
    void resetPolls() { pollCount = 0; }
    QTcpSocket* heartBeat() const { return heartBeatSocket; }
    QList<QTcpSocket*> dataConnections() const { return data; }

private:
    QTcpSocket* connectTo(quint16 port);
    void onPoll();

    QHostAddress local;
    QList<QTcpSocket*> data;
    QPointer<QTcpSocket> heartBeatSocket;
    int pollCount = 0;
};

} // namespace quelto::test

Q_DECLARE_METATYPE(quelto::test::BridgeSimulator::Answer)
