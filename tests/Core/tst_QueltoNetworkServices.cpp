// The application object's network services: the beacon receiver and the
// WLAN signal reporter on their threads, and the WiFi bridge receiver and the
// host announcer as the settings and the edition decide. Everything stays on
// loopback: free ports through the settings, the announcer's addresses given
// as [127.0.0.1], and stand-in "ip", "iwconfig" and "ping" first on PATH.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/RemoteInterface.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "support/BridgeSimulator.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDataStream>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

QThread* threadNamed(const Quelto& quelto, const QString& name)
{
    for (QThread* thread : quelto.threads())
        if (thread->objectName() == name)
            return thread;
    return nullptr;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(kLoopback, 0) ? probe.localPort() : 0;
}

// Whether a socket of this process holds the UDP port on every address: a
// bind that does not share fails then.
bool udpPortTaken(quint16 port)
{
    QUdpSocket probe;
    return !probe.bind(QHostAddress::Any, port, QUdpSocket::DontShareAddress);
}

QByteArray beacon(const QString& sender, qint64 time, const QString& tag, qint8 rssi)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << sender << time << tag << rssi;
    return bytes;
}

} // namespace

class QueltoNetworkServicesTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    quint16 beaconPort = 0;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<qulonglong>("qulonglong");
        qRegisterMetaType<RemoteInterface*>("RemoteInterface*");
    }
    void init()
    {
        resetSettings();
        programs.reset(new FakePrograms());
        programs->setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
                                  "3: wlan0: <BROADCAST,MULTICAST,UP> mtu 1500\n");
        programs->setOutput("iwconfig", "wlan0 IEEE 802.11 Signal level=45/70\n");
        beaconPort = freeUdpPort();
        QVERIFY(beaconPort != 0);
        writeRawSetting("Network/BeaconScannerUdpPort", QString::number(beaconPort));
        // Port 0: the system picks free ports for the bridge listeners.
        writeRawSetting("Network/WifiBridgeTcpPortData", 0);
        writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
        writeRawSetting("Network/HostAnnouncerInterval", 3600000);
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
    }
    void cleanup() { programs.reset(); }

    void beaconThreadStartsOnlyWhenEnabledAndTheWlanThreadAlways_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<bool>("listening");
        QTest::newRow("enabled") << QVariant(true) << true;
        QTest::newRow("disabled") << QVariant(false) << false;
        // An absent setting reads as false.
        QTest::newRow("absent") << QVariant() << false;
    }
    void beaconThreadStartsOnlyWhenEnabledAndTheWlanThreadAlways()
    {
        QFETCH(QVariant, enabled);
        QFETCH(bool, listening);
        if (enabled.isValid())
            writeRawSetting("Proximity/BeaconReceiverEnabled", enabled);
        LogCapture capture;
        QList<QStringList> reports;
        {
            Quelto quelto;
            QThread* beaconThread = threadNamed(quelto, "beaconReceiverWorkerThread");
            QThread* rssiThread = threadNamed(quelto, "wifiRssiThread");
            QVERIFY(beaconThread && rssiThread);
            QVERIFY(quelto.threads().indexOf(beaconThread) < quelto.threads().indexOf(rssiThread));
            // Only the beacon thread belongs to the application object.
            QCOMPARE(beaconThread->parent(), &quelto);
            QCOMPARE(rssiThread->parent(), nullptr);
            QCOMPARE(quelto.getBeaconReceiver()->thread(), beaconThread);
            QCOMPARE(quelto.getWifiRssiReporter()->thread(), rssiThread);
            QCOMPARE(beaconThread->isRunning(), listening);
            QVERIFY(rssiThread->isRunning());

            // The reporter was given no name: it looked the interface up on its thread, once.
            QString name;
            WiFiRssiReporter* reporter = quelto.getWifiRssiReporter();
            QVERIFY(QMetaObject::invokeMethod(
                reporter, [&] { name = reporter->interfaceName(); }, Qt::BlockingQueuedConnection));
            QCOMPARE(name, QStringLiteral("wlan0"));
            const QList<QStringList> calls = programs->calls();
            QCOMPARE(calls.value(0), (QStringList{"ip", "link", "show"}));
            QCOMPARE(std::count_if(calls.begin(), calls.end(), [](const QStringList& c) { return c.first() == "ip"; }),
                     1);

            connect(quelto.getBeaconReceiver(), &BeaconReceiver::newRSSI, this,
                    [&](const QString&, const QString& tag, qulonglong time, signed char rssi) {
                        reports << QStringList{tag, QString::number(time), QString::number(rssi)};
                    });
            if (listening) {
                QTRY_VERIFY(capture.contains(" Listening for Beacons on Port: " + QString::number(beaconPort)));
                QVERIFY(udpPortTaken(beaconPort));
                QUdpSocket sender;
                sender.writeDatagram(beacon("anchor", 7, "tag-D6", -42), kLoopback, beaconPort);
                QTRY_COMPARE(reports.size(), 1);
                QCOMPARE(reports.first(), (QStringList{"tag-D6", "7", "-42"}));
            } else {
                // A thread never started: its receiver holds no socket.
                QVERIFY(!udpPortTaken(beaconPort));
                QVERIFY(!capture.contains(" Listening for Beacons on Port: "));
            }
        }
        // Its threads ended with it, and the beacon port is free again.
        QVERIFY(!udpPortTaken(beaconPort));
        QCOMPARE(capture.count("Threads shut down ok."), 1);
    }

    // The edition's fixed settings, written at every start, decide the
    // bridge receiver and the announcer; the announcer's broadcast is kept
    // on loopback here.
    void editionDecidesTheBridgeReceiverAndTheAnnouncer_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<bool>("storedReceiver");
        QTest::addColumn<bool>("storedAnnouncer");
        QTest::addColumn<bool>("receiver");
        QTest::addColumn<bool>("announcer");
        // clang-format off
        QTest::newRow("FALDRIN forces both on") << "FALDRIN" << false << false << true << true;
        QTest::newRow("DUNEL forces the receiver on, the announcer off") << "DUNEL" << false << true << true << false;
        QTest::newRow("MERLA forces both off") << "MERLA" << true << true << false << false;
        QTest::newRow("ORVEL keeps the receiver, forces the announcer off") << "ORVEL" << true << true << true << false;
        QTest::newRow("ORVEL with nothing stored") << "ORVEL" << false << false << false << false;
        QTest::newRow("KOLM forces the announcer off") << "KOLM" << false << true << false << false;
        QTest::newRow("Virlo keeps the announcer") << "Virlo" << false << true << false << true;
        // clang-format on
    }
    void editionDecidesTheBridgeReceiverAndTheAnnouncer()
    {
        QFETCH(QString, edition);
        QFETCH(bool, storedReceiver);
        QFETCH(bool, storedAnnouncer);
        QFETCH(bool, receiver);
        QFETCH(bool, announcer);
        writeRawSetting("Network/WifiReceiverActive", storedReceiver);
        writeRawSetting("Network/HostAnnouncerActive", storedAnnouncer);
        forceDefaultAppSettings(edition);
        QUdpSocket listener;
        QVERIFY(listener.bind(kLoopback, 0));
        writeRawSetting("Network/WifiBridgeUdpPort", listener.localPort());

        LogCapture capture;
        SimulatedDevice device(0xD6D6);
        BridgeSimulator bridge(QHostAddress(QStringLiteral("127.0.0.2")));
        Quelto quelto(QList<QHostAddress>{kLoopback});

        HostAnnouncer* hostAnnouncer = quelto.getHostAnnouncer();
        QCOMPARE(hostAnnouncer != nullptr, announcer);
        QCOMPARE(capture.contains(" Start to announce host"), announcer);
        if (announcer) {
            QCOMPARE(hostAnnouncer->thread(), QThread::currentThread());
            QCOMPARE(hostAnnouncer->addresses(), QList<QHostAddress>{kLoopback});
            QTRY_VERIFY(listener.hasPendingDatagrams());
            QCOMPARE(listener.receiveDatagram().data(), QByteArray("Announcing Host"));
        } else {
            // The constructor would have sent at once; loopback delivers at once.
            QVERIFY(!listener.hasPendingDatagrams());
        }

        WifiReceiver* wifiReceiver = quelto.getInterfaceManager()->getWifiReceiver();
        QCOMPARE(wifiReceiver != nullptr, receiver);
        if (!receiver)
            return;
        QVERIFY(wifiReceiver->dataPort() != 0);
        QSignalSpy links(wifiReceiver, &WifiReceiver::newWifiInterFace);
        QVERIFY(bridge.openData(wifiReceiver->dataPort(), &device));
        QTRY_COMPARE(links.count(), 1);
        // With auto-connect on (forced so in FALDRIN and DUNEL) the device
        // behind the bridge is identified and reaches the registry.
        if (QueltoHelper::getInstance()->getSetting(QStringLiteral("Interfaces/AutoConnectWifi")).toBool()) {
            DeviceManager* registry = quelto.getDeviceManager();
            QTRY_VERIFY(registry->getDeviceBySerial(0xD6D6) && registry->getDeviceBySerial(0xD6D6)->getOnline());
            QVERIFY(registry->getDeviceBySerial(0xD6D6)->getWifiConnected());
        }
    }
};

QUELTO_TEST_CLASS(QueltoNetworkServicesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoNetworkServices.moc"
