// The host announcer on loopback with an injected address list, and inside
// a network namespace of the test's own with the real address collection
// and a real broadcast over a veth pair. Nothing leaves the machine.
#include "support/TryTimeouts.h"
#include "Communication/Network/HostAnnouncer.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QtTest>
#include <sys/socket.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QByteArray kAnnouncement("Announcing Host");

// Datagrams received so far, taken out of the socket.
QList<QNetworkDatagram> drain(QUdpSocket& socket)
{
    QList<QNetworkDatagram> result;
    while (socket.hasPendingDatagrams())
        result.append(socket.receiveDatagram());
    return result;
}

} // namespace

class HostAnnouncerTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { freshSession(); }

    void announcesAtOnceAndThenEveryInterval()
    {
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress(QHostAddress::LocalHost), 0));
        writeRawSetting("Network/WifiBridgeUdpPort", listener.localPort());
        writeRawSetting("Network/HostAnnouncerInterval", 3600000);
        LogCapture capture;
        HostAnnouncer announcer({QHostAddress(QHostAddress::LocalHost)}, nullptr);
        QVERIFY(capture.contains(" Start to announce host"));
        QVERIFY(capture.contains("Announcing Host in network on address: 127.0.0.1"));
        QCOMPARE(announcer.interval(), 3600000);
        // The first datagram goes out from the constructor, not on the first tick.
        QTRY_VERIFY(listener.hasPendingDatagrams());
        const QList<QNetworkDatagram> first = drain(listener);
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().data(), kAnnouncement);
        QCOMPARE(first.first().data().size(), 15);
    }

    void repeatsAndFollowsAPortChangeButNotAnIntervalChange()
    {
        QUdpSocket listener, moved;
        QVERIFY(listener.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QVERIFY(moved.bind(QHostAddress(QHostAddress::LocalHost), 0));
        writeRawSetting("Network/WifiBridgeUdpPort", listener.localPort());
        writeRawSetting("Network/HostAnnouncerInterval", 20);
        HostAnnouncer announcer({QHostAddress(QHostAddress::LocalHost)}, nullptr);
        int received = 0;
        // Counted as they arrive: the check itself takes nothing out.
        connect(&listener, &QUdpSocket::readyRead, &listener, [&] { received += drain(listener).size(); });
        QTRY_VERIFY(received >= 3);
        writeRawSetting("Network/HostAnnouncerInterval", 3600000);
        writeRawSetting("Network/WifiBridgeUdpPort", moved.localPort());
        QList<QNetworkDatagram> onNewPort;
        connect(&moved, &QUdpSocket::readyRead, &moved, [&] { onNewPort += drain(moved); });
        // Still repeating at the old interval, now on the new port.
        QTRY_VERIFY(onNewPort.size() >= 2);
        QCOMPARE(onNewPort.first().data(), kAnnouncement);
        QCOMPARE(announcer.interval(), 20);
    }

    // Runs HostAnnouncerNamespaceChild below inside a network namespace that
    // holds loopback and a veth pair v0 (10.99.0.1/24) - v1 (10.99.0.2/24).
    void broadcastsOnTheCollectedAddressesInsideANamespace()
    {
        QUELTO_REQUIRE_NETWORK_NAMESPACE();
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
                    {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("ip link set lo up && ip link add v0 type veth peer name v1"
                                    " && ip addr add 10.99.0.1/24 dev v0 && ip addr add 10.99.0.2/24 dev v1"
                                    " && echo 1 > /proc/sys/net/ipv4/conf/all/accept_local"
                                    " && echo 1 > /proc/sys/net/ipv4/conf/v1/accept_local"
                                    " && ip link set v0 up && ip link set v1 up || exit 77;"
                                    " exec \"$0\" HostAnnouncerNamespaceChild"),
                     QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 77)
            QSKIP("No veth pair can be made in a network namespace here");
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            qWarning().noquote() << output;
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(output.contains("PASS   : " + quelto::test::printedTestClassName(this, "HostAnnouncerNamespaceChild")
                                + "::announcesOnEveryCollectedBroadcastAddress()"));
    }
};

// Runs only inside the namespace made above (not registered with ctest).
class HostAnnouncerNamespaceChild : public QObject
{
    Q_OBJECT
private slots:
    void announcesOnEveryCollectedBroadcastAddress()
    {
        freshSession();
        // Only what arrives over the wire at the peer end counts.
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress));
        const char device[] = "v1";
        QCOMPARE(::setsockopt(int(listener.socketDescriptor()), SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device), 0);
        writeRawSetting("Network/WifiBridgeUdpPort", listener.localPort());
        writeRawSetting("Network/HostAnnouncerInterval", 3600000);
        HostAnnouncer announcer;
        const QList<QHostAddress> addresses = announcer.addresses();
        QVERIFY(addresses.contains(QHostAddress(QStringLiteral("10.99.0.255"))));
        // Loopback and IPv6 entries stand as empty addresses.
        QVERIFY(addresses.contains(QHostAddress()));
        QTRY_VERIFY(listener.hasPendingDatagrams());
        const QNetworkDatagram datagram = listener.receiveDatagram();
        QCOMPARE(datagram.data(), kAnnouncement);
        QCOMPARE(datagram.destinationAddress(), QHostAddress(QStringLiteral("10.99.0.255")));
    }
};

QUELTO_TEST_CLASS(HostAnnouncerTest)
static const bool quelto_announcer_child_registered = ::quelto::test::registerTestClass(
    "HostAnnouncerNamespaceChild", [] { return static_cast<QObject*>(new HostAnnouncerNamespaceChild); });

} // namespace QUELTO_TEST_FILE

#include "tst_HostAnnouncer.moc"
