/*
 * Broadcasts a fixed UDP datagram on a timer. The constructors settle the address list, collected
 * from the interfaces or passed in, and then start the socket and timer, so the list stays the
 * same for the object's lifetime while announceHost() walks it on each timeout.
 */
#include "Communication/Network/HostAnnouncer.h"

#include "TimerPeriodSetting.h"
#include "Communication/Network/NetworkSettings.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QUdpSocket>

HostAnnouncer::HostAnnouncer(QObject* parent)
    : HostAnnouncer(collectBroadcastAddresses(), parent)
{
}

HostAnnouncer::HostAnnouncer(QList<QHostAddress> addresses, QObject* parent)
    : QObject(parent)
    , ipAddresses(std::move(addresses))
{
    setupBroadCaster();
}

QList<QHostAddress> HostAnnouncer::collectBroadcastAddresses()
{
    QList<QHostAddress> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            result.append(entry.broadcast());
    }
    return result;
}

void HostAnnouncer::setupBroadCaster()
{
    broadCaster = new QUdpSocket(this);
    connect(&announcementTimer, &QTimer::timeout, this, &HostAnnouncer::announceHost);
    // The first timeout comes only after a full interval, so the direct call below sends the first
    // round.
    announcementTimer.start(timerPeriodSetting(QStringLiteral("Network/HostAnnouncerInterval"), 10000));
    qCInfo(quNet) << " Start to announce host";
    announceHost();
}

void HostAnnouncer::announceHost()
{
    // The 15 bytes are the text without its terminating NUL.
    static const QByteArray kAnnouncement("Announcing Host", 15);
    for (const QHostAddress& address : qAsConst(ipAddresses)) {
        qCInfo(quNet).noquote().nospace() << "Announcing Host in network on address: " << address.toString();
        // Looked up for every datagram, unlike the interval, which is read once at setup.
        const quint16 port = quint16(networkSetting("Network/WifiBridgeUdpPort", 45678).toUInt());
        broadCaster->writeDatagram(kAnnouncement, address, port);
    }
}
