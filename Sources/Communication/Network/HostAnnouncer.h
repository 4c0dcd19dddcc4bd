#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QUdpSocket;

// Makes the host known to the WiFi bridges: one fixed datagram to the
// broadcast address of every network address of the host, at once and then
// once per interval.
class HostAnnouncer : public QObject
{
    Q_OBJECT
public:
    explicit HostAnnouncer(QObject* parent = nullptr);
    // Announces to the given addresses instead of the collected ones (tests).
    HostAnnouncer(QList<QHostAddress> addresses, QObject* parent);

    void setupBroadCaster();
    // Every entry's broadcast address, empty ones included, in the system's order.
    static QList<QHostAddress> collectBroadcastAddresses();
    QList<QHostAddress> addresses() const { return ipAddresses; }
    int interval() const { return announcementTimer.interval(); }

private slots:
    void announceHost();

private:
    QTimer announcementTimer;
    QUdpSocket* broadCaster = nullptr;
    QList<QHostAddress> ipAddresses;
};
