// devsim, the device simulator tool, on its own: its bridge side as a host
// on loopback sees it (options, faults, partial requests), and its refusals
// and ends, each run in a network namespace of its own.
#include "Communication/FrameCutter.h"
#include "QueltoHelper.h"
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

namespace QUELTO_TEST_FILE {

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

// One device, A1, on one bridge, with the host's connections up.
struct OneDeviceRun
{
    bool start(const QStringList& arguments, const QString& device = QStringLiteral("A1"))
    {
        if (!host.listening() || !out.isValid())
            return false;
        return tool.start(host.arguments() + arguments
                          + QStringList{"--device", device, "--for", "60", "--out", out.path()})
               && tool.waitUntil([&] { return host.dataSockets.size() == 1 && host.heartBeatSockets.size() == 1; });
    }
    QTcpSocket* data() const { return host.dataSockets.first(); }
    QByteArray dataReceived() const { return host.received.value(data()); }
    // A heartbeat poll answered: the tool has been through its event loop
    // since whatever it read before, so answers it wrote then have left.
    bool roundTrip()
    {
        QTcpSocket* beat = host.heartBeatSockets.first();
        const int answered = host.received.value(beat).count("HEARTBEAT");
        beat->write("HEARTBEAT");
        return tool.waitUntil([&] { return host.received.value(beat).count("HEARTBEAT") > answered; });
    }

    LoopbackHost host;
    QTemporaryDir out;
    DevsimProcess tool{kDevsim};
};

QByteArray serialAnswer(quint8 number)
{
    return frame(number, "<SndSerial>", be64(0xA1));
}

QByteArray firmwareAnswer(quint8 number, QueltoHelper::QueltoApp app)
{
    return frame(number, "<SndFirmware>",
                 QByteArray("261201000000") + QueltoHelper::getInstance()->getDeviceType(app).toLatin1());
}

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

    // What the device options and faults look like from the host: the
    // requests written at once, the bytes that must come back and those that
    // must not.
    void optionsSeenFromTheHost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<QByteArrayList>("unexpected");

        const QByteArray scan = frame(1, "<StartBtleScan>");
        const QByteArray serial1 = frame(1, "<GetSerial>");
        const QByteArray serial2 = frame(2, "<GetSerial>");
        // clang-format off
        QTest::newRow("belt reported in a scan")
            << QStringList{} << "A1:belt=0A1B2C3D4E5F" << scan
            << QByteArrayList{"<PushBtleScan>", "0A1B2C3D4E5F,"} << QByteArrayList{};
        QTest::newRow("belt written with separators")
            << QStringList{} << "A1:belt=0a-1b-2c-3d-4e-5f" << scan
            << QByteArrayList{"<PushBtleScan>", "0A1B2C3D4E5F,"} << QByteArrayList{};
        QTest::newRow("no belt, no scan result")
            << QStringList{} << "A1" << scan + serial2
            << QByteArrayList{serialAnswer(2)} << QByteArrayList{"<PushBtleScan>"};
        QTest::newRow("default edition firmware")
            << QStringList{} << "A1" << frame(1, "<GetFirmware>")
            << QByteArrayList{firmwareAnswer(1, QueltoHelper::ORVEL)} << QByteArrayList{};
        QTest::newRow("FALDRIN firmware")
            << QStringList{"--edition", "faldrin"} << "A1" << frame(1, "<GetFirmware>")
            << QByteArrayList{firmwareAnswer(1, QueltoHelper::FALDRIN)} << QByteArrayList{};
        QTest::newRow("KOLM firmware")
            << QStringList{"--edition", "KOLM"} << "A1" << frame(1, "<GetFirmware>")
            << QByteArrayList{firmwareAnswer(1, QueltoHelper::KOLM)} << QByteArrayList{};
        QTest::newRow("firmware given overrides the edition")
            << QStringList{"--edition", "KOLM"} << "A1:firmware=X1" << frame(1, "<GetFirmware>")
            << QByteArrayList{frame(1, "<SndFirmware>", QByteArray("X1") + QByteArray(14, '\0'))} << QByteArrayList{};
        QTest::newRow("drop the first answer")
            << QStringList{"--fault", "drop:<GetSerial>:1"} << "A1" << serial1 + serial2
            << QByteArrayList{serialAnswer(2)} << QByteArrayList{serialAnswer(1)};
        QTest::newRow("drop every answer")
            << QStringList{"--fault", "drop:<GetSerial>"} << "A1" << serial1 + serial2 + frame(3, "<GetState>")
            << QByteArrayList{"<SndState>"} << QByteArrayList{"<SndSerial>"};
        QTest::newRow("refuse the first with a code")
            << QStringList{"--fault", "refuse:<GetSerial>:-7:1"} << "A1" << serial1 + serial2
            << QByteArrayList{nokFrame(1, -7), serialAnswer(2)} << QByteArrayList{serialAnswer(1)};
        QTest::newRow("answer only the resend")
            << QStringList{"--fault", "retry:<GetSerial>"} << "A1" << serial1 + serial1
            << QByteArrayList{serialAnswer(1)} << QByteArrayList{serialAnswer(1) + serialAnswer(1)};
        QTest::newRow("silent")
            << QStringList{"--fault", "silent"} << "A1" << serial1
            << QByteArrayList{} << QByteArrayList{"<msg>"};
        // clang-format on
    }
    void optionsSeenFromTheHost()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, device);
        QFETCH(QByteArray, requests);
        QFETCH(QByteArrayList, expected);
        QFETCH(QByteArrayList, unexpected);

        OneDeviceRun run;
        QVERIFY2(run.start(arguments, device), qPrintable(run.tool.all()));
        run.data()->write(requests);
        if (expected.isEmpty())
            QVERIFY(run.tool.waitForOutput("device A1 identified"));
        for (const QByteArray& bytes : qAsConst(expected))
            QVERIFY2(run.tool.waitUntil([&] { return run.dataReceived().contains(bytes); }),
                     qPrintable(run.dataReceived().toHex() + '\n' + run.tool.all()));
        QVERIFY(run.roundTrip());
        for (const QByteArray& bytes : qAsConst(unexpected))
            QVERIFY2(!run.dataReceived().contains(bytes), qPrintable(run.dataReceived().toHex()));
    }

    // Device time runs --speed times faster than the wall clock: a live
    // stream of one sample per 10 ms base period, left on for at least half
    // a second of wall time, holds the samples of that time times the factor
    // (less one 100 ms step of the tool's clock).
    void speedScalesDeviceTime_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("real time") << 1.0;
        QTest::newRow("twenty times") << 20.0;
    }
    void speedScalesDeviceTime()
    {
        QFETCH(double, speed);
        OneDeviceRun run;
        QVERIFY2(run.start({"--speed", QString::number(speed)}), qPrintable(run.tool.all()));
        QElapsedTimer total;
        total.start();
        run.data()->write(frame(1, "<AddTrack>", be64(0) + be16(0x0310) + be16(1) + u8(1) + u8(0))
                          + frame(2, "<SetFeature>", u8(4) + u8(1)));
        QVERIFY(run.tool.waitForOutput("device A1 live stream on"));
        // Wall time is what is measured here, so it is let pass on purpose.
        QElapsedTimer on;
        on.start();
        QVERIFY(run.tool.waitUntil([&] { return on.elapsed() >= 500; }));
        run.data()->write(frame(3, "<SetFeature>", u8(4) + u8(0)));
        QVERIFY(run.tool.waitForOutput("device A1 live stream off"));
        const double wallSeconds = total.elapsed() / 1000.0;

        QFile csv(QDir(run.out.path()).filePath("A1-live1-track310.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().trimmed().split('\n');
        QVERIFY(lines.size() > 1);
        const int samples = lines.last().split(',').first().toInt() + 1;
        const double deviceSeconds = samples / 100.0;
        QVERIFY2(deviceSeconds >= speed * 0.4 - 0.02 && deviceSeconds <= speed * (wallSeconds + 0.2),
                 qPrintable(QStringLiteral("%1 device s in %2 wall s").arg(deviceSeconds).arg(wallSeconds)));
    }

    // A partial request waits up to the bound the host's frame cutter keeps:
    // below it the request is completed by later bytes; above it the request
    // is dropped with a line in the output, and the connection goes on
    // answering whole requests.
    void partialRequestsWaitUpToTheFrameCutterBound()
    {
        OneDeviceRun run;
        QVERIFY2(run.start({}), qPrintable(run.tool.all()));
        const QByteArray unknown = QByteArray("<msg>") + char(5) + "<NoSuchTag>";
        // More than 64 KiB pending across reads, fewer than the bound: the
        // round trip makes the tool read the front before the end arrives.
        run.data()->write(unknown + QByteArray(70000, 'y'));
        QVERIFY(run.data()->waitForBytesWritten(10000) || run.data()->bytesToWrite() == 0);
        QVERIFY(run.roundTrip());
        run.data()->write("</msg>\r\n");
        QVERIFY2(run.tool.waitUntil([&] { return run.dataReceived().contains(nokFrame(5, -21)); }),
                 qPrintable(run.tool.all()));
        QVERIFY(!run.tool.output().contains("unfinished request"));

        // In two writes, each read whole, so no single read is over the bound.
        const int half = FrameCutter::kMaxBufferSize / 2 + 100;
        for (const QByteArray& part :
             {QByteArray("<msg>") + char(6) + "<NoSuchTag>" + QByteArray(half, 'z'), QByteArray(half, 'z')}) {
            run.data()->write(part);
            QVERIFY(run.data()->waitForBytesWritten(10000) || run.data()->bytesToWrite() == 0);
            QVERIFY(run.roundTrip());
        }
        QVERIFY2(run.tool.waitForOutput(
                     QStringLiteral("unfinished request over %1 bytes dropped").arg(FrameCutter::kMaxBufferSize)),
                 qPrintable(run.tool.all()));
        run.data()->write("</msg>\r\n" + frame(7, "<GetSerial>"));
        QVERIFY(run.tool.waitUntil([&] { return run.dataReceived().contains(serialAnswer(7)); }));
        QVERIFY(!run.dataReceived().contains(nokFrame(6, -21)));
        run.tool.terminate();
        QVERIFY(run.tool.waitForExit());
        QCOMPARE(run.tool.exitCode(), 0);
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

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceSimulatorTool.moc"
