// The device simulator tool (devsim) against the built program: simulated
// devices behind WiFi bridges come online, are identified and queried, and
// the program and the tool both end cleanly. Everything runs inside network
// namespaces the test makes; the tool only ever reaches loopback there.
#include "support/DevsimProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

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
