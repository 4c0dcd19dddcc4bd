// The WiFi bridge receiver and its links on loopback: simulated bridges on
// their own loopback addresses connect to the receiver's servers, relay
// simulated devices, and answer heartbeat polls as each test chooses.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WifiInterface.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "support/BridgeSimulator.h"
#include "support/FakePrograms.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QHostAddress kBridgeA(QStringLiteral("127.0.0.2"));
const QHostAddress kBridgeB(QStringLiteral("127.0.0.3"));

// Open descriptors of this process.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

quint32 key(const QHostAddress& address)
{
    return address.toIPv4Address();
}

void tick(WifiReceiver* receiver)
{
    QVERIFY(QMetaObject::invokeMethod(receiver, "checkHeartBeat", Qt::DirectConnection));
}

// Runs one pass of the ping reporter on its own thread and waits for it.
void pingPass(WifiReceiver* receiver)
{
    QMetaObject::invokeMethod(receiver->pingReporter(), "run", Qt::BlockingQueuedConnection);
}

} // namespace

class WifiReceiverTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<InterfaceManager> manager;

    // The manager with its receiver on free ports; ticks only when the test says.
    WifiReceiver* startManager(int heartBeatMs = 3600000)
    {
        writeRawSetting("Network/WifiHeartBeatInterval", heartBeatMs);
        model.reset(new DevicesModel());
        registry.reset(new DeviceManager(nullptr, model.get(), nullptr, nullptr));
        manager.reset(new InterfaceManager());
        registry->setInterfaceManager(manager.get());
        manager->setDeviceManager(registry.get());
        return manager->getWifiReceiver();
    }

    // Accepted data links, in order, as the receiver hands them over.
    static WifiInterface* linkOf(const QSignalSpy& spy, int i)
    {
        return qobject_cast<WifiInterface*>(spy.at(i).at(0).value<RemoteInterface*>());
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<RemoteInterface*>("RemoteInterface*");
        qRegisterMetaType<BridgeSimulator::Answer>();
    }
    void init()
    {
        freshSession();
        // The ping reporter runs its passes: only ever the stand-in.
        programs.reset(new FakePrograms());
        writeRawSetting("Network/WifiReceiverActive", true);
        writeRawSetting("Network/WifiBridgeTcpPortData", 0);
        writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("Interfaces/AutoConnectWifi", true);
        // Settings outlive a test function: the bounds of silent connections
        // start from their defaults in each.
        writeRawSetting("Network/WifiUnidentifiedTimeout", 30000);
        writeRawSetting("Network/WifiMaxUnidentified", 64);
    }
    void cleanup()
    {
        manager.reset();
        registry.reset();
        model.reset();
        Store::drop();
        programs.reset();
    }

    void noReceiverUnlessActive()
    {
        writeRawSetting("Network/WifiReceiverActive", false);
        QVERIFY(!startManager());
    }

    void listensOnEveryAddressWithItsPingThread()
    {
        WifiReceiver* receiver = startManager();
        QVERIFY(receiver);
        QVERIFY(receiver->dataPort() != 0);
        QVERIFY(receiver->heartBeatPort() != 0);
        QCOMPARE(receiver->pingReporter()->thread()->objectName(), QStringLiteral("PingReporterWorkerThread"));
        QVERIFY(receiver->pingReporter()->thread()->isRunning());
        // IPv4 on another loopback address and IPv6 loopback both reach it.
        for (const QHostAddress& from : {kBridgeB, QHostAddress(QHostAddress::LocalHostIPv6)}) {
            QTcpSocket client;
            QVERIFY(client.bind(from, 0));
            client.connectToHost(
                from.protocol() == QAbstractSocket::IPv6Protocol ? from : QHostAddress(QHostAddress::LocalHost),
                receiver->heartBeatPort());
            QVERIFY2(client.waitForConnected(5000), qPrintable(from.toString()));
        }
    }

    void portInUseIsCriticalAndTheRestGoesOn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("line");
        QTest::newRow("data") << "Network/WifiBridgeTcpPortData"
                              << "WiFi Receiver could not start tcp listening server for data connections.";
        QTest::newRow("heartbeat") << "Network/WifiBridgeTcpPortHeartBeat"
                                   << "WiFi Receiver could not start tcp listening server for heartbeat connections.";
    }
    void portInUseIsCriticalAndTheRestGoesOn()
    {
        QFETCH(QString, key);
        QFETCH(QString, line);
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::Any, 0));
        writeRawSetting(key, occupier.serverPort());
        LogCapture capture;
        WifiReceiver* receiver = startManager();
        QCOMPARE(capture.count(line, QtCriticalMsg), 1);
        const bool dataBlocked = key.endsWith("Data");
        QCOMPARE(receiver->dataPort() == 0, dataBlocked);
        QCOMPARE(receiver->heartBeatPort() == 0, !dataBlocked);
    }

    void dataLinkIsARank3WlanLinkOnTheWorkerThread()
    {
        writeRawSetting("Interfaces/AutoConnectWifi", false);
        WifiReceiver* receiver = startManager();
        QSignalSpy links(receiver, &WifiReceiver::newWifiInterFace);
        LogCapture capture;
        BridgeSimulator bridge(kBridgeA);
        QTcpSocket* client = bridge.openData(receiver->dataPort(), nullptr);
        QVERIFY(client);
        QTRY_COMPARE(links.count(), 1);
        WifiInterface* link = linkOf(links, 0);
        QVERIFY(link);
        QCOMPARE(link->Rank(), 3);
        QCOMPARE(link->type(), 2);
        QCOMPARE(WifiReceiver::bridgeKey(link->getPeerAddress()), key(kBridgeA));
        QCOMPARE(link->identifier(), link->getPeerAddress().toString() + "_" + QString::number(client->localPort()));
        QCOMPARE(link->thread(), manager->getWorkerThread());
        // The socket went along, out of the server's hands.
        QCOMPARE(link->tcpSocket()->thread(), manager->getWorkerThread());
        QVERIFY(!link->tcpSocket()->parent());
        QVERIFY(capture.contains(" new wifi interface: " + link->identifier()));
        // Auto-connect off: registered, not connected until asked.
        QVERIFY(manager->interfaceKnown(link->identifier()));
        QVERIFY(!manager->isConnected(link->identifier()));
        QVERIFY(QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, false)));
        QTRY_VERIFY(manager->isConnected(link->identifier()));
    }

    // Nagle's algorithm was on for the bridge connections: a small request
    // written while the one before was not yet acknowledged waited for the
    // bridge's delayed acknowledgement (about 40 ms a request). Read from the
    // kernel on the thread each socket lives on.
    void smallWritesToABridgeWaitedForItsDelayedAcknowledgement()
    {
        WifiReceiver* receiver = startManager();
        QSignalSpy links(receiver, &WifiReceiver::newWifiInterFace);
        BridgeSimulator bridge(kBridgeA);
        QVERIFY(bridge.openData(receiver->dataPort(), nullptr));
        QVERIFY(bridge.openHeartBeat(receiver->heartBeatPort()));
        QTRY_COMPARE(links.count(), 1);
        QTRY_VERIFY(receiver->heartBeatConnection(key(kBridgeA)) != nullptr);
        const auto lowDelay = [](QTcpSocket* socket) {
            QVariant value;
            QMetaObject::invokeMethod(
                socket, [&] { value = socket->socketOption(QAbstractSocket::LowDelayOption); },
                socket->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
            return value.toInt();
        };
        QCOMPARE(lowDelay(linkOf(links, 0)->tcpSocket()), 1);
        QCOMPARE(lowDelay(receiver->heartBeatConnection(key(kBridgeA))), 1);
    }

    void devicesBehindTwoBridgesExchangeFramesAndDisconnectOnce()
    {
        WifiReceiver* receiver = startManager();
        QSignalSpy links(receiver, &WifiReceiver::newWifiInterFace);
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        LogCapture capture;
        SimulatedDevice deviceA(0xA1A1), deviceB(0xB2B2);
        BridgeSimulator bridgeA(kBridgeA), bridgeB(kBridgeB);
        QVERIFY(bridgeA.openData(receiver->dataPort(), &deviceA));
        QVERIFY(bridgeB.openData(receiver->dataPort(), &deviceB));
        QTRY_VERIFY(registry->getDeviceBySerial(0xA1A1) && registry->getDeviceBySerial(0xA1A1)->getOnline());
        QTRY_VERIFY(registry->getDeviceBySerial(0xB2B2) && registry->getDeviceBySerial(0xB2B2)->getOnline());
        QVERIFY(registry->getDeviceBySerial(0xA1A1)->getWifiConnected());

        // A request written to each device arrives through its own bridge.
        const int before = deviceB.count("<GetBatVoltage>");
        manager->writeToDevice(0xB2B2, frame(7, "<GetBatVoltage>"));
        QTRY_COMPARE(deviceB.count("<GetBatVoltage>"), before + 1);
        QCOMPARE(deviceA.count("<GetBatVoltage>"), 0);

        // The bridge closes one connection: one disconnect, the link released.
        QCOMPARE(links.count(), 2);
        const int indexA = WifiReceiver::bridgeKey(linkOf(links, 0)->getPeerAddress()) == key(kBridgeA) ? 0 : 1;
        const QString idA = linkOf(links, indexA)->identifier();
        bridgeA.closeData(0);
        QTRY_COMPARE(offline.count(), 1);
        QTRY_COMPARE(capture.count(" destroyed Wifi interface "), 1);
        QCOMPARE(capture.count(" deleteing connected interface: "), 1);
        QVERIFY(!manager->interfaceKnown(idA));
        QVERIFY(!registry->getDeviceBySerial(0xA1A1)->getWifiConnected());
        QVERIFY(registry->getDeviceBySerial(0xB2B2)->getOnline());
    }

    // Each connection's logs were named by the peer's port and stayed open
    // until the program ended: three descriptors per connection, and a
    // bridge reconnecting a few hundred times exhausted the process's limit.
    void everyConnectionLeftItsLogFilesOpen()
    {
        for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
            writeRawSetting(key, true);
        startManager();
        WifiReceiver* receiver = manager->getWifiReceiver();
        QSignalSpy chunks(registry.get(), &DeviceManager::receivedDataFromDevice);
        const QString logs = sessionPath() + "commlogs/";
        const int before = openDescriptors();
        constexpr int kConnections = 2000;
        constexpr int kBatch = 50;
        for (int done = 0; done < kConnections; done += kBatch) {
            QList<QTcpSocket*> clients;
            for (int i = 0; i < kBatch; ++i) {
                auto* client = new QTcpSocket();
                client->connectToHost(QHostAddress::LocalHost, receiver->dataPort());
                clients << client;
            }
            for (QTcpSocket* client : qAsConst(clients)) {
                QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);
                client->write("garbage");
            }
            // Every link up (its query written and logged) and its bytes handled.
            QTRY_COMPARE(manager->numberOfConnectedInterfaces(), kBatch);
            QTRY_COMPARE(chunks.count(), done + kBatch);
            for (QTcpSocket* client : qAsConst(clients)) {
                client->disconnectFromHost();
                delete client;
            }
            QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 0);
            QTRY_COMPARE(Store::instance()->openCommLogCount(), 0);
        }
        // Released links go on their own thread: their sockets close there.
        QTRY_VERIFY2(openDescriptors() <= before + 3,
                     qPrintable(QStringLiteral("%1 descriptors open, %2 before").arg(openDescriptors()).arg(before)));
        // One set of logs for the bridge address, not one per connection.
        const QStringList files = QDir(logs).entryList(QDir::Files);
        QCOMPARE(files, QStringList({"CommLogIn bridge-127001.dat", "CommLogOut bridge-127001.dat"}));
        QCOMPARE(readFile(logs + "CommLogIn bridge-127001.dat").count("garbage||||"), kConnections);
    }

    // A link reads its socket as soon as it is up; the bytes it read before
    // the manager had handled its connection reached nobody. Here the main
    // loop is busy for a moment after each accept, as it may be in a run.
    void bytesReadBeforeTheConnectionWasHandledWereLost()
    {
        WifiReceiver* receiver = startManager();
        QSignalSpy chunks(registry.get(), &DeviceManager::receivedDataFromDevice);
        // Connected after the manager's registration: runs right after it.
        connect(receiver, &WifiReceiver::newWifiInterFace, this, [] { QThread::msleep(100); });
        constexpr int kPeers = 5;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kPeers; ++i) {
            clients.emplace_back(new QTcpSocket());
            QTcpSocket* client = clients.back().get();
            client->connectToHost(QHostAddress::LocalHost, receiver->dataPort());
            QVERIFY(client->waitForConnected(10000)); // the kernel's accept: the server has not looked yet
            client->write("early bytes " + QByteArray::number(i));
            QVERIFY(client->waitForBytesWritten(10000));
        }
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), kPeers);
        QTRY_COMPARE(chunks.count(), kPeers);
        QSet<QByteArray> seen;
        for (const QList<QVariant>& chunk : qAsConst(chunks))
            seen.insert(chunk.at(1).toByteArray());
        for (int i = 0; i < kPeers; ++i)
            QVERIFY2(seen.contains("early bytes " + QByteArray::number(i)), qPrintable(QString::number(i)));
    }

    // A connection that never named a device was kept for ever: any peer
    // could hold links (and their descriptors) open by saying nothing.
    void silentConnectionWasKeptForEver()
    {
        writeRawSetting("Network/WifiUnidentifiedTimeout", 300);
        WifiReceiver* receiver = startManager();
        SimulatedDevice device(0xD4D4);
        BridgeSimulator bridge(kBridgeA);
        QVERIFY(bridge.openData(receiver->dataPort(), &device));
        QTRY_VERIFY(registry->getDeviceBySerial(0xD4D4) && registry->getDeviceBySerial(0xD4D4)->getOnline());
        LogCapture capture;
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, receiver->dataPort());
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 2);
        // Closed by the host once its time is up; the device's link, older, stays.
        QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 1);
        QCOMPARE(capture.count(" named no device within 300 ms, closing it"), 1);
        // At info level only as a count: the first such link is told at once.
        QCOMPARE(capture.count(" 1 bridge data connection(s) ended without naming a device; 1 silent one(s) closed "
                               "after 300 ms",
                               QtInfoMsg),
                 1);
        QVERIFY(registry->getDeviceBySerial(0xD4D4)->getOnline());
        manager->writeToDevice(0xD4D4, frame(9, "<GetBatVoltage>"));
        QTRY_COMPARE(device.count("<GetBatVoltage>"), 1);
    }

    // Silent connections were unbounded. Beyond the bound, further ones are
    // closed at accept, logged once however many come.
    void silentConnectionsWereUnbounded()
    {
        writeRawSetting("Network/WifiMaxUnidentified", 4);
        writeRawSetting("Network/WifiUnidentifiedTimeout", 3600000); // none is closed for its time here
        WifiReceiver* receiver = startManager();
        LogCapture capture;
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        const auto open = [&silent, receiver] {
            silent.emplace_back(new QTcpSocket());
            silent.back()->connectToHost(QHostAddress::LocalHost, receiver->dataPort());
            return silent.back().get();
        };
        for (int i = 0; i < 4; ++i)
            open();
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 4);
        for (int i = 0; i < 6; ++i) {
            QTcpSocket* refused = open();
            QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);
        }
        QCOMPARE(manager->numberOfConnectedInterfaces(), 4);
        QCOMPARE(capture.count(" bridge data connection(s): too many connections that named no device yet",
                               QtWarningMsg),
                 1);
        // One of them goes: a bridge with a device is taken again.
        silent.front()->abort();
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 3);
        SimulatedDevice device(0xE5E5);
        BridgeSimulator bridge(kBridgeB);
        QVERIFY(bridge.openData(receiver->dataPort(), &device));
        QTRY_VERIFY(registry->getDeviceBySerial(0xE5E5) && registry->getDeviceBySerial(0xE5E5)->getOnline());
        // Identified, it no longer counts: another silent peer fits.
        QTcpSocket* fits = open();
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 5);
        QCOMPARE(fits->state(), QAbstractSocket::ConnectedState);
        // The refusals after the first were counted but never written when
        // no refusal came after the minute; the receiver writes them as it goes.
        manager.reset();
        QCOMPARE(capture.count(" Refused 1 bridge data connection(s)", QtWarningMsg), 1);
        QCOMPARE(capture.count(" Refused 5 bridge data connection(s)", QtWarningMsg), 1);
    }

    // Every accepted connection wrote an info line (" new wifi interface: "),
    // so a burst of connections from any peer flooded the log. Now a link
    // that names its device is told at info level, the others only summed up:
    // the first at once, the rest with their count a minute later or when
    // the manager goes.
    void burstOfConnectionsLoggedAnInfoLineEach()
    {
        WifiReceiver* receiver = startManager();
        LogCapture capture;
        SimulatedDevice device(0xF6F6);
        BridgeSimulator bridge(kBridgeA);
        QVERIFY(bridge.openData(receiver->dataPort(), &device));
        QTRY_VERIFY(registry->getDeviceBySerial(0xF6F6) && registry->getDeviceBySerial(0xF6F6)->getOnline());
        QCOMPARE(capture.count(" named device f6f6", QtInfoMsg), 1);

        constexpr int kConnections = 500;
        constexpr int kBatch = 50;
        QElapsedTimer burst;
        burst.start();
        for (int done = 0; done < kConnections; done += kBatch) {
            std::vector<std::unique_ptr<QTcpSocket>> clients;
            for (int i = 0; i < kBatch; ++i) {
                clients.emplace_back(new QTcpSocket());
                clients.back()->connectToHost(QHostAddress::LocalHost, receiver->dataPort());
            }
            for (size_t i = 0; i < clients.size(); ++i) {
                QTRY_COMPARE(clients[i]->state(), QAbstractSocket::ConnectedState);
                // Half of them reset, half closed in order.
                if (i % 2)
                    clients[i]->abort();
                else
                    clients[i]->disconnectFromHost();
            }
            // Within the bound of silent connections, batch by batch.
            QTRY_COMPARE(capture.count(" destroyed Wifi interface "), done + kBatch);
        }
        const qint64 burstMs = burst.elapsed();
        QCOMPARE(capture.count(" new wifi interface: "), kConnections + 1);
        QCOMPARE(capture.count(" bridge data connection(s): too many connections", QtWarningMsg), 0);
        QVERIFY(registry->getDeviceBySerial(0xF6F6)->getOnline());

        // The device's line and the summaries alone, however many came.
        const QRegularExpression summary(
            QStringLiteral(" (\\d+) bridge data connection\\(s\\) ended without naming a device; 0 silent"));
        const auto summed = [&] {
            int lines = 0;
            int total = 0;
            for (const QString& line : capture.lines()) {
                const QRegularExpressionMatch match = summary.match(line);
                if (match.hasMatch()) {
                    ++lines;
                    total += match.captured(1).toInt();
                }
            }
            return qMakePair(lines, total);
        };
        const int infoLines = capture.count(QString(), QtInfoMsg);
        QVERIFY2(summed().first >= 1 && summed().first <= 1 + burstMs / 60000,
                 qPrintable(capture.lines().filter(" ended without naming").join('\n')));
        QCOMPARE(infoLines, 1 + summed().first);
        // None is lost: the manager writes what it still counted as it goes.
        manager.reset();
        QCOMPARE(summed().second, kConnections);
        QCOMPARE(capture.count(QString(), QtInfoMsg), 1 + summed().first);
    }

    // A bridge's logs, once its device answered, go by the device's serial.
    void identifiedBridgeLinkLogsUnderTheSerial()
    {
        for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
            writeRawSetting(key, true);
        WifiReceiver* receiver = startManager();
        SimulatedDevice device(0xC3C3);
        BridgeSimulator bridge(kBridgeA);
        QVERIFY(bridge.openData(receiver->dataPort(), &device));
        QTRY_VERIFY(registry->getDeviceBySerial(0xC3C3) && registry->getDeviceBySerial(0xC3C3)->getOnline());
        const QString logs = sessionPath() + "commlogs/";
        manager->writeToDevice(0xC3C3, frame(7, "<GetBatVoltage>"));
        QTRY_VERIFY(readFile(logs + "CommLogIn serial-c3c3.dat").contains("<SndBatVoltage>"));
        QVERIFY(readFile(logs + "CommLogOut serial-c3c3.dat").contains("<GetBatVoltage>"));
        // Before the answer: the bridge's address.
        QVERIFY(readFile(logs + "CommLogOut bridge-127002.dat").contains("<GetSerial>"));
        QVERIFY(readFile(logs + "CommLogIn bridge-127002.dat").contains("<SndSerial>"));
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        bridge.closeData(0);
        QTRY_COMPARE(offline.count(), 1);
        QCOMPARE(Store::instance()->openCommLogCount(), 0);
    }

    void heartBeatAnswers_data()
    {
        QTest::addColumn<BridgeSimulator::Answer>("answer");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("misses");
        QTest::newRow("quality 0xC4") << BridgeSimulator::Quality << -60 << 0;
        QTest::newRow("bare word") << BridgeSimulator::BareWord << 0 << 0;
        QTest::newRow("several, first counts") << BridgeSimulator::Several << -60 << 0;
        QTest::newRow("garbage is a miss") << BridgeSimulator::Garbage << 0 << 2;
        QTest::newRow("nothing is a miss") << BridgeSimulator::Nothing << 0 << 2;
    }
    void heartBeatAnswers()
    {
        QFETCH(BridgeSimulator::Answer, answer);
        QFETCH(int, quality);
        QFETCH(int, misses);
        WifiReceiver* receiver = startManager();
        QSignalSpy qualities(receiver, &WifiReceiver::newLinkQuality);
        BridgeSimulator bridge(kBridgeA);
        bridge.answer = answer;
        bridge.quality = -60;
        QVERIFY(bridge.openHeartBeat(receiver->heartBeatPort()));
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 1);
        QTcpSocket* polled = receiver->heartBeatConnection(key(kBridgeA));
        QVERIFY(polled);

        // First tick: the answer to its poll comes later, so a miss and 0.
        tick(receiver);
        QCOMPARE(qualities.count(), 1);
        QCOMPARE(qualities.at(0).at(1).value<signed char>(), static_cast<signed char>(0));
        QCOMPARE(WifiReceiver::bridgeKey(qualities.at(0).at(0).value<QHostAddress>()), key(kBridgeA));
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(1));

        QTRY_COMPARE(bridge.polls(), 1);
        const qint64 expected = answer == BridgeSimulator::Nothing    ? 0
                                : answer == BridgeSimulator::BareWord ? 9
                                : answer == BridgeSimulator::Several  ? 20
                                : answer == BridgeSimulator::Garbage  ? 11
                                                                      : 10;
        QTRY_COMPARE(receiver->heartBeatBytesKept(key(kBridgeA)), expected);
        tick(receiver);
        QCOMPARE(qualities.count(), 2);
        QCOMPARE(int(qualities.at(1).at(1).value<signed char>()), quality);
        QCOMPARE(int(receiver->missCount(key(kBridgeA))), misses);
    }

    void silentBridgeIsLostOnTheTwelfthMissWithBothLinks()
    {
        WifiReceiver* receiver = startManager();
        QSignalSpy lost(receiver, &WifiReceiver::hostDisconnected);
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        LogCapture capture;
        SimulatedDevice first(0xC1), second(0xC2);
        BridgeSimulator bridge(kBridgeA), other(kBridgeB);
        QVERIFY(bridge.openData(receiver->dataPort(), &first));
        QVERIFY(bridge.openData(receiver->dataPort(), &second));
        SimulatedDevice third(0xC3);
        QVERIFY(other.openData(receiver->dataPort(), &third));
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 3);
        QTRY_VERIFY(registry->getDeviceBySerial(0xC1) && registry->getDeviceBySerial(0xC1)->getOnline());
        QTRY_VERIFY(registry->getDeviceBySerial(0xC2) && registry->getDeviceBySerial(0xC2)->getOnline());
        bridge.answer = BridgeSimulator::Nothing;
        QVERIFY(bridge.openHeartBeat(receiver->heartBeatPort()));
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 1);
        pingPass(receiver);
        QCOMPARE(receiver->pingReporter()->targets().size(), 1);

        // Five misses, then one heartbeat: the count starts again.
        for (int i = 1; i <= 5; ++i) {
            tick(receiver);
            QTRY_COMPARE(bridge.polls(), i);
        }
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(5));
        bridge.answer = BridgeSimulator::Quality;
        tick(receiver);
        QTRY_COMPARE(bridge.polls(), 6);
        QTRY_COMPARE(receiver->heartBeatBytesKept(key(kBridgeA)), qint64(10));
        bridge.answer = BridgeSimulator::Nothing;
        tick(receiver);
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(0));
        QTRY_COMPARE(bridge.polls(), 7);

        // Eleven misses: still polled; the twelfth loses the bridge.
        for (int i = 1; i <= 11; ++i) {
            tick(receiver);
            QTRY_COMPARE(bridge.polls(), 7 + i);
        }
        QCOMPARE(lost.count(), 0);
        QCOMPARE(receiver->heartBeatConnectionCount(), 1);
        QVERIFY(!capture.contains(" timed out "));
        tick(receiver);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.at(0).at(0).toUInt(), key(kBridgeA));
        QVERIFY(capture.contains(" Bridge: "));
        QVERIFY(capture.contains(" timed out "));
        QCOMPARE(receiver->heartBeatConnectionCount(), 0);
        QTRY_COMPARE(offline.count(), 2);
        QTRY_COMPARE(manager->numberOfConnectedInterfaces(), 1);
        QTRY_COMPARE(capture.count(" destroyed Wifi interface "), 2);
        QVERIFY(registry->getDeviceBySerial(0xC3)->getOnline());
        pingPass(receiver);
        QVERIFY(receiver->pingReporter()->targets().isEmpty());
        // No longer polled, and its socket is closed.
        QTRY_COMPARE(bridge.heartBeat()->state(), QAbstractSocket::UnconnectedState);
    }

    void closedHeartBeatConnectionStillTakesOutThePingTarget()
    {
        WifiReceiver* receiver = startManager();
        QSignalSpy lost(receiver, &WifiReceiver::hostDisconnected);
        BridgeSimulator bridge(kBridgeA);
        QVERIFY(bridge.openHeartBeat(receiver->heartBeatPort()));
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 1);
        QTcpSocket* polled = receiver->heartBeatConnection(key(kBridgeA));
        bridge.closeHeartBeat();
        QTRY_COMPARE(polled->state(), QAbstractSocket::UnconnectedState);
        for (int i = 0; i < 12; ++i)
            tick(receiver);
        QCOMPARE(lost.count(), 1);
        pingPass(receiver);
        QVERIFY(receiver->pingReporter()->targets().isEmpty());
    }

    void secondHeartBeatConnectionReplacesTheFirst()
    {
        WifiReceiver* receiver = startManager();
        BridgeSimulator bridge(kBridgeA);
        bridge.answer = BridgeSimulator::Nothing;
        QTcpSocket* first = bridge.openHeartBeat(receiver->heartBeatPort());
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 1);
        QTcpSocket* firstPolled = receiver->heartBeatConnection(key(kBridgeA));
        tick(receiver);
        tick(receiver);
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(2));
        QVERIFY(bridge.addHeartBeat(receiver->heartBeatPort()));
        QTRY_VERIFY(receiver->heartBeatConnection(key(kBridgeA)) != firstPolled);
        QCOMPARE(receiver->heartBeatConnectionCount(), 1);
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(0));
        // Still one ping target: the bridge is not pinged once per connection it made.
        pingPass(receiver);
        QCOMPARE(receiver->pingReporter()->targets().size(), 1);
        // The replaced connection is closed on the host's side.
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    }

    void reconnectingBridgeNoLongerPilesUpOpenHeartBeatSockets()
    {
        WifiReceiver* receiver = startManager();
        BridgeSimulator bridge(kBridgeA);
        QList<QTcpSocket*> clients;
        const auto polledPort = [&] {
            QTcpSocket* polled = receiver->heartBeatConnection(key(kBridgeA));
            return polled ? polled->peerPort() : quint16(0);
        };
        for (int i = 0; i < 200; ++i) {
            QTcpSocket* client = bridge.addHeartBeat(receiver->heartBeatPort());
            QVERIFY(client);
            clients.append(client);
            QTRY_COMPARE(polledPort(), client->localPort());
        }
        QCOMPARE(receiver->heartBeatConnectionCount(), 1);
        for (int i = 0; i < 199; ++i)
            QTRY_COMPARE(clients.at(i)->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(clients.last()->state(), QAbstractSocket::ConnectedState);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(receiver->findChildren<QTcpSocket*>().size(), 1);
    }

    void floodingBridgeCostsBoundedMemory()
    {
        WifiReceiver* receiver = startManager();
        BridgeSimulator bridge(kBridgeA);
        QTcpSocket* client = bridge.openHeartBeat(receiver->heartBeatPort());
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 1);
        QTcpSocket* polled = receiver->heartBeatConnection(key(kBridgeA));
        client->write(QByteArray(1 << 20, 'x'));
        QTRY_COMPARE(receiver->heartBeatBytesKept(key(kBridgeA)), WifiReceiver::kHeartBeatReadBufferSize);
        tick(receiver);
        QCOMPARE(receiver->missCount(key(kBridgeA)), quint16(1));
    }

    void qualityAndRoundTripReachOnlyTheMatchingDevice()
    {
        WifiReceiver* receiver = startManager();
        SimulatedDevice deviceA(0xD1), deviceB(0xD2);
        BridgeSimulator bridgeA(kBridgeA), bridgeB(kBridgeB);
        bridgeA.quality = -60;
        bridgeB.quality = 5;
        QVERIFY(bridgeA.openData(receiver->dataPort(), &deviceA));
        QVERIFY(bridgeB.openData(receiver->dataPort(), &deviceB));
        QTRY_VERIFY(registry->getDeviceBySerial(0xD1) && registry->getDeviceBySerial(0xD1)->getOnline());
        QTRY_VERIFY(registry->getDeviceBySerial(0xD2) && registry->getDeviceBySerial(0xD2)->getOnline());
        QueltoteDevice* a = registry->getDeviceBySerial(0xD1);
        QueltoteDevice* b = registry->getDeviceBySerial(0xD2);
        QVERIFY(bridgeA.openHeartBeat(receiver->heartBeatPort()));
        QVERIFY(bridgeB.openHeartBeat(receiver->heartBeatPort()));
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 2);
        tick(receiver);
        QTRY_COMPARE(bridgeA.polls(), 1);
        QTRY_COMPARE(bridgeB.polls(), 1);
        QTRY_COMPARE(receiver->heartBeatBytesKept(key(kBridgeA)), qint64(10));
        QTRY_COMPARE(receiver->heartBeatBytesKept(key(kBridgeB)), qint64(10));
        tick(receiver);
        QTRY_COMPARE(int(a->getWifiLinkQuality()), -60);
        QTRY_COMPARE(int(b->getWifiLinkQuality()), 5);

        // The reporter's own passes (every second) report 0 for these peers,
        // whom the stand-in ping never answers: one landing between the
        // values sent below overwrote them (seen once in 30 runs). Its timer
        // is stopped on its thread; what it sent before arrives first.
        WiFiPingReporter* reporter = receiver->pingReporter();
        QMetaObject::invokeMethod(
            reporter,
            [reporter] {
                if (auto* timer = reporter->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                    timer->stop();
            },
            Qt::BlockingQueuedConnection);
        const QHostAddress peerA = receiver->heartBeatConnection(key(kBridgeA))->peerAddress();
        emit receiver->pingReporter()->newPingTime(peerA, 12.5);
        QTRY_COMPARE(a->getPingTime(), 12.5);
        // An address no link has changes nothing.
        emit receiver->pingReporter()->newPingTime(QHostAddress(QStringLiteral("127.0.0.9")), 99.0);
        emit receiver->newLinkQuality(QHostAddress(QStringLiteral("127.0.0.9")), 17);
        emit receiver->pingReporter()->newPingTime(peerA, 3.0); // a marker behind the unknown ones
        QTRY_COMPARE(a->getPingTime(), 3.0);
        QCOMPARE(b->getPingTime(), 0.0);
        QCOMPARE(int(a->getWifiLinkQuality()), -60);
        QCOMPARE(int(b->getWifiLinkQuality()), 5);

        // Quality reads 0 once the WiFi flag is cleared.
        bridgeA.closeData(0);
        QTRY_VERIFY(!a->getWifiConnected());
        QCOMPARE(int(a->getWifiLinkQuality()), 0);
    }

    void shortIntervalDropsASilentBridge()
    {
        WifiReceiver* receiver = startManager(50);
        QSignalSpy lost(receiver, &WifiReceiver::hostDisconnected);
        BridgeSimulator bridge(kBridgeA);
        bridge.answer = BridgeSimulator::Quality;
        QVERIFY(bridge.openHeartBeat(receiver->heartBeatPort()));
        QTRY_VERIFY(bridge.polls() >= 3);
        QCOMPARE(lost.count(), 0);
        bridge.answer = BridgeSimulator::Nothing;
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    }
};

QUELTO_TEST_CLASS(WifiReceiverTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WifiReceiver.moc"
