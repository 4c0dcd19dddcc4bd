// The device simulator tool (devsim) against the built program: simulated
// devices behind WiFi bridges come online, are identified and queried, and
// the program and the tool both end cleanly. Everything runs inside network
// namespaces the test makes; the tool only ever reaches loopback there.
#include "support/DevsimProcess.h"
#include "support/FrameBuilder.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace quelto::test;

namespace {

const QString kDevsim = QStringLiteral(QUELTO_DEVSIM_PATH);
// The tags of a device's request log, in the order they came.
QStringList requestTags(const QString& folder, const QString& serial)
{
    QFile file(QDir(folder).filePath(serial + QStringLiteral("-requests.log")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList tags;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 2)
            tags << QString::fromLatin1(words.at(1));
    }
    return tags;
}

// The state queries, in the order the program sends them to a device that
// is not charging.
const QStringList kStateQueries{"<GetLastAddr>", "<GetIsCharging>", "<GetState>", "<GetBatVoltage>", "<GetFeatures>"};

// The host side of the bridge connections, on loopback: every connection
// accepted is kept, with what arrived on it.
class LoopbackHost : public QObject
{
public:
    LoopbackHost()
    {
        for (QTcpServer* server : {&data, &heartBeat}) {
            server->listen(QHostAddress::LocalHost, 0);
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket* socket = server->nextPendingConnection()) {
                    (server == &data ? dataSockets : heartBeatSockets) << socket;
                    connect(socket, &QTcpSocket::readyRead, this,
                            [this, socket] { received[socket] += socket->readAll(); });
                }
            });
        }
    }
    bool listening() const { return data.isListening() && heartBeat.isListening(); }
    QStringList arguments() const
    {
        return {"--data-port", QString::number(data.serverPort()), "--heartbeat-port",
                QString::number(heartBeat.serverPort())};
    }
    static QStringList peers(const QList<QTcpSocket*>& sockets)
    {
        QStringList addresses;
        for (QTcpSocket* socket : sockets)
            addresses << socket->peerAddress().toString();
        addresses.sort();
        return addresses;
    }

    QTcpServer data;
    QTcpServer heartBeat;
    QList<QTcpSocket*> dataSockets;
    QList<QTcpSocket*> heartBeatSockets;
    QHash<QTcpSocket*, QByteArray> received;
};

bool haveNamespaceEntry(QString* reason)
{
    if (!NetworkNamespace::available(reason))
        return false;
    if (QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty()) {
        *reason = QStringLiteral("the program \"nsenter\" is not installed");
        return false;
    }
    return true;
}

} // namespace

class DeviceSimulatorToolTest : public QObject
{
    Q_OBJECT

private slots:
    void devicesComeOnlineInTheProgramAndBothEndCleanly()
    {
        QString reason;
        if (!haveNamespaceEntry(&reason))
            QSKIP(qPrintable(QStringLiteral("No network namespace can be entered here: ") + reason));
        if (QStringLiteral(QUELTO_EDITION_CODE_NAME) == QLatin1String("MERLA"))
            QSKIP("The MERLA edition switches the bridge receiver off.");

        ProgramRunner program;
        program.writeSetting("Network/WifiReceiverActive", true);
        program.writeSetting("Interfaces/AutoConnectWifi", true);
        program.writeSetting("Network/WifiHeartBeatInterval", 500);
        program.writeSetting("Interfaces/DeviceStateRefreshInterval", 1500);
        program.writeSetting("Logging/LoggingFilter", "*.debug=true");
        program.writeSetting("Logging/WriteLogToStdOut", true);
        program.setOwnNetworkNamespace(true);
        QVERIFY(program.start());
        QVERIFY2(program.waitForStandardOutput(QStringLiteral(" tests to execute: ")),
                 qPrintable(program.standardError()));
        const QVariantMap ports = program.writtenPorts();

        QTemporaryDir out;
        QVERIFY(out.isValid());
        DevsimProcess tool(kDevsim);
        const QStringList serials{"C5A1", "C5A2", "C5A3"};
        QVERIFY(tool.startInNamespaceOf(
            program.processId(),
            {"--data-port", ports.value("Network/WifiBridgeTcpPortData").toString(), "--heartbeat-port",
             ports.value("Network/WifiBridgeTcpPortHeartBeat").toString(), "--bridges", "2", "--device", serials.at(0),
             "--device", serials.at(1), "--device", serials.at(2), "--for", "20", "--out", out.path()}));

        // The devices spread over both bridges in the given order.
        QVERIFY2(tool.waitForOutput("bridge 127.0.0.2 connected device C5A1"), qPrintable(tool.all()));
        QVERIFY2(tool.waitForOutput("bridge 127.0.0.3 connected device C5A2"), qPrintable(tool.all()));
        QVERIFY2(tool.waitForOutput("bridge 127.0.0.2 connected device C5A3"), qPrintable(tool.all()));

        // Each comes online: identified, queried for its state and firmware,
        // then (its firmware being recent) for its Bluetooth address, and
        // its state refreshed periodically after that.
        const QStringList initial =
            QStringList{"<GetSerial>"} + kStateQueries + QStringList{"<GetFirmware>", "<GetBtAddr>"};
        for (const QString& serial : serials) {
            QVERIFY2(tool.waitUntil([&] { return requestTags(out.path(), serial).size() >= initial.size() + 5; }),
                     qPrintable(requestTags(out.path(), serial).join(' ')));
            const QStringList tags = requestTags(out.path(), serial);
            QCOMPARE(tags.mid(0, initial.size()), initial);
            QCOMPARE(tags.mid(initial.size(), kStateQueries.size()), kStateQueries);
            QVERIFY(tool.output().contains("device " + serial + " identified"));
        }

        // The program keeps a record of each, named after its serial and the
        // Bluetooth address it reported (the first name, with "-" for the
        // address not yet known, is gone).
        const QDir devices(program.defaultSessionPath(QStringLiteral(QUELTO_EDITION_CODE_NAME)) + "/Devices");
        for (const QString& serial : serials) {
            const QString record = serial.toLower() + "_d5e00000" + serial.toLower() + ".nxd";
            QVERIFY2(program.waitUntil([&] { return devices.exists(record); }),
                     qPrintable(devices.entryList(QDir::Files).join(' ')));
            QVERIFY(!devices.exists(serial.toLower() + "_-.nxd"));
        }

        // SIGTERM ends the program cleanly; the tool sees every connection go.
        program.stop();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        for (const QString& serial : serials)
            QVERIFY2(tool.waitForOutput("lost the connection of device " + serial), qPrintable(tool.all()));
        QVERIFY(tool.waitForOutput("bridge 127.0.0.2 lost the heartbeat connection"));
        QVERIFY(tool.waitForOutput("bridge 127.0.0.3 lost the heartbeat connection"));

        // The tool ends by itself at the end of its time.
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(tool.output().contains("connections closed, done"));
    }

    // The bridge side as the host sees it, on loopback: connections from the
    // bridges' own addresses, answers to what the host writes (in pieces,
    // garbage and unknown tags included), bounded answers to a poll flood,
    // and a closed connection opened again.
    void bridgeSideOnLoopback()
    {
        LoopbackHost host;
        QVERIFY(host.listening());
        QTemporaryDir out;
        QVERIFY(out.isValid());
        DevsimProcess tool(kDevsim);
        QVERIFY(tool.start(host.arguments()
                           + QStringList{"--bridges", "2", "--device", "A1", "--device", "A2:stored=1", "--quality",
                                         "-61", "--for", "60", "--out", out.path()}));
        QVERIFY2(tool.waitUntil([&] { return host.dataSockets.size() == 2 && host.heartBeatSockets.size() == 2; }),
                 qPrintable(tool.all()));
        QCOMPARE(LoopbackHost::peers(host.dataSockets), (QStringList{"127.0.0.2", "127.0.0.3"}));
        QCOMPARE(LoopbackHost::peers(host.heartBeatSockets), (QStringList{"127.0.0.2", "127.0.0.3"}));

        QTcpSocket* device = host.dataSockets.first();
        const bool first = device->peerAddress().toString() == QLatin1String("127.0.0.2");
        const QByteArray serial = first ? be64(0xA1) : be64(0xA2);
        // A request in two pieces behind garbage, then a payload of the
        // wrong length and an unknown tag.
        const QByteArray request = frame(1, "<GetSerial>");
        device->write("\x01\x02garbage" + request.left(7));
        device->flush();
        device->write(request.mid(7));
        QVERIFY(tool.waitUntil([&] { return host.received.value(device).contains(frame(1, "<SndSerial>", serial)); }));
        device->write(frame(2, "<GetFlashPage>", u8(1)) + frame(3, "<NoSuchTag>"));
        QVERIFY(tool.waitUntil([&] {
            return host.received.value(device).contains(nokFrame(2, -14))
                   && host.received.value(device).contains(nokFrame(3, -21));
        }));
        // More than a frame cutter holds, without one frame in it: the tool
        // stays and answers the next request.
        device->write(QByteArray(200000, 'x'));
        device->write(frame(4, "<GetSerial>"));
        QVERIFY(tool.waitUntil([&] { return host.received.value(device).contains(frame(4, "<SndSerial>", serial)); }));

        // Heartbeat: the quality byte answers a poll; a flood gets no more
        // than a few answers per read.
        QTcpSocket* beat = host.heartBeatSockets.first();
        beat->write("HEARTBEAT");
        QVERIFY(tool.waitUntil([&] { return host.received.value(beat) == QByteArray("HEARTBEAT") + char(-61); }));
        beat->write(QByteArray("HEARTBEAT").repeated(1000));
        QVERIFY(tool.waitForOutput("heartbeat polls in one read"));
        QVERIFY(tool.waitUntil([&] { return host.received.value(beat).count("HEARTBEAT") > 1; }));
        QVERIFY(host.received.value(beat).count("HEARTBEAT") < 100);

        // SIGUSR1 writes the recordings while the tool runs on.
        const QDir files(out.path());
        QVERIFY(files.exists("A1-requests.log") && files.exists("A2-requests.log"));
        QVERIFY(!files.exists("A2-recording1-track310.csv"));
        tool.sendSignal(SIGUSR1);
        QVERIFY(tool.waitUntil([&] { return files.exists("A2-recording1-track310.csv"); }));
        QVERIFY(!files.exists("A1-recording1-track310.csv"));

        // The host closes a data connection: the bridge opens it again after a second.
        const QString address = device->peerAddress().toString();
        QElapsedTimer closed;
        closed.start();
        device->close();
        QVERIFY(tool.waitUntil([&] { return host.dataSockets.size() == 3; }));
        QVERIFY(closed.elapsed() >= 900);
        QCOMPARE(host.dataSockets.last()->peerAddress().toString(), address);
        QVERIFY(tool.waitForOutput("lost the connection of device " + QString(first ? "A1" : "A2")));

        tool.terminate();
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitCode(), 0);
    }

    // With --once, a connection the host closed stays closed.
    void onceLeavesAClosedConnectionClosed()
    {
        LoopbackHost host;
        QVERIFY(host.listening());
        QTemporaryDir out;
        DevsimProcess tool(kDevsim);
        QVERIFY(
            tool.start(host.arguments() + QStringList{"--device", "A1", "--once", "--for", "3", "--out", out.path()}));
        QVERIFY(tool.waitUntil([&] { return host.dataSockets.size() == 1 && host.heartBeatSockets.size() == 1; }));
        host.dataSockets.first()->close();
        host.heartBeatSockets.first()->close();
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitCode(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(host.dataSockets.size(), 1);
        QCOMPARE(host.heartBeatSockets.size(), 1);
        QVERIFY(tool.output().contains("lost the connection of device A1"));
    }

    void refusalsAndEnds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("terminate");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QStringList device{"--device", "B7:stored=2"};
        // clang-format off
        QTest::newRow("private address")  << QStringList{"--host", "10.0.0.1"}       << false << 2 << "--host must be a loopback address";
        QTest::newRow("documentation address") << QStringList{"--host", "192.0.2.1"} << false << 2 << "--host must be a loopback address";
        QTest::newRow("a name, never resolved") << QStringList{"--host", "example.invalid"} << false << 2 << "--host must be a loopback address";
        QTest::newRow("localhost by name") << QStringList{"--host", "localhost"}    << false << 2 << "--host must be a loopback address";
        QTest::newRow("unknown option")   << QStringList{"--colour", "red"}          << false << 2 << "Unknown option 'colour'";
        QTest::newRow("bridges not a number") << QStringList{"--bridges", "two"}    << false << 2 << "--bridges takes";
        QTest::newRow("device without serial") << QStringList{"--device", ":stored=2"} << false << 2 << "a device needs a serial";
        QTest::newRow("fault without tag") << QStringList{"--fault", "drop"}        << false << 2 << "a fault names a tag";
        QTest::newRow("nothing listening, time up") << QStringList{"--for", "2"} + device << false << 1 << "never connected";
        QTest::newRow("SIGTERM")          << QStringList{"--for", "60"} + device     << true  << 0 << "ending on signal";
        // clang-format on
    }
    void refusalsAndEnds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, terminate);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QUELTO_REQUIRE_NETWORK_NAMESPACE();

        QTemporaryDir out;
        QVERIFY(out.isValid());
        DevsimProcess tool(kDevsim);
        QVERIFY(tool.startInOwnNamespace(arguments + QStringList{"--out", out.path()}));
        if (terminate) {
            QVERIFY2(tool.waitForOutput("starts with 1 device"), qPrintable(tool.all()));
            tool.terminate();
        }
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), exitCode);
        QVERIFY2(tool.all().contains(message), qPrintable(tool.all()));
        QVERIFY(!tool.output().contains("connected"));
        if (exitCode == 2) {
            // Refused before anything was opened or written.
            QVERIFY(tool.errors().contains("Usage:"));
            QVERIFY(!tool.output().contains("starts with"));
            QVERIFY(QDir(out.path()).isEmpty());
        } else {
            // The per-device files: the request log and the stored recording's tracks.
            const QStringList files = QDir(out.path()).entryList(QDir::Files, QDir::Name);
            QCOMPARE(files, (QStringList{"B7-recording1-track113.csv", "B7-recording1-track141.csv",
                                         "B7-recording1-track310.csv", "B7-requests.log"}));
            QFile battery(QDir(out.path()).filePath("B7-recording1-track310.csv"));
            QVERIFY(battery.open(QIODevice::ReadOnly));
            QCOMPARE(battery.readLine(), QByteArray("sample,value0\n"));
            QVERIFY(battery.readLine().startsWith("0,"));
        }
    }
};

QUELTO_TEST_CLASS(DeviceSimulatorToolTest)
#include "tst_DeviceSimulatorTool.moc"
