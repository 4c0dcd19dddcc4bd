// devsim, the device simulator tool, on its own: its bridge side as a host
// on loopback sees it, and its refusals and ends, each run in a network
// namespace of its own.
#include "support/DevsimProcess.h"
#include "support/FrameBuilder.h"
#include "support/NetworkNamespace.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace quelto::test;

namespace {

const QString kDevsim = QStringLiteral(QUELTO_DEVSIM_PATH);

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

} // namespace

class DeviceSimulatorToolTest : public QObject
{
    Q_OBJECT

private slots:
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

        // A live stream and a recording, switched on and off by the host; the
        // stream's tracks are written when it ends.
        const QString name = first ? "A1" : "A2";
        device->write(frame(5, "<AddTrack>", be64(0) + be16(0x0310) + be16(1) + u8(1) + u8(0))
                      + frame(6, "<SetFeature>", u8(4) + u8(1)));
        QVERIFY(tool.waitForOutput("device " + name + " live stream on"));
        device->write(frame(7, "<SetFeature>", u8(4) + u8(0)));
        QVERIFY(tool.waitForOutput("device " + name + " live stream off"));
        QVERIFY(QFile::exists(QDir(out.path()).filePath(name + "-live1-track310.csv")));
        device->write(frame(8, "<SetFeature>", u8(6) + u8(1)));
        QVERIFY(tool.waitForOutput("device " + name + " recording started"));
        device->write(frame(9, "<SetFeature>", u8(6) + u8(0)));
        QVERIFY(tool.waitForOutput("device " + name + " recording stopped"));

        // Heartbeat: the quality byte answers a poll; a flood gets no more
        // than a few answers per read.
        QTcpSocket* beat = host.heartBeatSockets.first();
        beat->write("HEARTBEAT");
        QVERIFY(tool.waitUntil([&] { return host.received.value(beat) == QByteArray("HEARTBEAT") + char(-61); }));
        beat->write(QByteArray("HEARTBEAT").repeated(1000));
        QVERIFY(tool.waitForOutput("heartbeat polls in one read"));
        QVERIFY(tool.waitUntil([&] { return host.received.value(beat).count("HEARTBEAT") > 1; }));
        QVERIFY(host.received.value(beat).count("HEARTBEAT") < 100);

        // SIGUSR1 writes the recordings (the stored one and the one just
        // made) while the tool runs on.
        const QDir files(out.path());
        QVERIFY(files.exists("A1-requests.log") && files.exists("A2-requests.log"));
        QVERIFY(!files.exists("A2-recording1-track310.csv"));
        const QString made = name + (first ? "-recording1-track310.csv" : "-recording2-track310.csv");
        QVERIFY(!files.exists(made));
        tool.sendSignal(SIGUSR1);
        QVERIFY(tool.waitUntil([&] { return files.exists("A2-recording1-track310.csv") && files.exists(made); }));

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
