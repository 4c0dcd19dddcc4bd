// devsim against the built program: simulated devices behind WiFi bridges
// come online, are identified and queried, and the program and the tool both
// end cleanly. Program and tool share one network namespace the test makes.
#include "support/DevsimProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QString kDevsim = QStringLiteral(QUELTO_DEVSIM_PATH);

// The tags of a device's request log, in the order they came. A request
// sent again keeps its number: a line with the tag and number of the one
// before is that request's retry (an answer late on a loaded machine) and
// counts once.
QStringList requestTags(const QString& folder, const QString& serial)
{
    QFile file(QDir(folder).filePath(serial + QStringLiteral("-requests.log")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList tags;
    QByteArray previous;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 3)
            continue;
        const QByteArray request = words.at(1) + ' ' + words.at(2);
        if (request != previous)
            tags << QString::fromLatin1(words.at(1));
        previous = request;
    }
    return tags;
}

// The program under the address sanitizer with full stacks (see
// ProgramRunner::start) loads its main window for seconds while it answers
// the first devices; with several such runs on the machine, minutes.
constexpr int kLoadedMachineMs = 240000;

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

class DevsimWithProgramTest : public QObject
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
        program.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
        program.writeSetting("Logging/WriteLogToStdOut", true);
        program.setOwnNetworkNamespace(true);
        QVERIFY(program.start());
        QVERIFY2(program.waitForStandardOutput(QStringLiteral(" tests to execute: "), kLoadedMachineMs),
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
             "--device", serials.at(1), "--device", serials.at(2), "--for", "900", "--out", out.path()}));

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
            QVERIFY2(
                tool.waitUntil(
                    [&] { return requestTags(out.path(), serial).size() >= initial.size() + kStateQueries.size(); },
                    kLoadedMachineMs),
                qPrintable(serial + ": " + requestTags(out.path(), serial).join(' ')));
            const QStringList tags = requestTags(out.path(), serial);
            QVERIFY2(tags.mid(0, initial.size()) == initial, qPrintable(serial + ": " + tags.join(' ')));
            QVERIFY2(tags.mid(initial.size(), kStateQueries.size()) == kStateQueries,
                     qPrintable(serial + ": " + tags.join(' ')));
            QVERIFY(tool.output().contains("device " + serial + " identified"));
        }

        // The program keeps a record of each, named after its serial and the
        // Bluetooth address it reported (the first name, with "-" for the
        // address not yet known, is gone).
        const QDir devices(program.defaultSessionPath(QStringLiteral(QUELTO_EDITION_CODE_NAME)) + "/Devices");
        for (const QString& serial : serials) {
            const QString record = serial.toLower() + "_d5e00000" + serial.toLower() + ".nxd";
            QVERIFY2(program.waitUntil([&] { return devices.exists(record); }, kLoadedMachineMs),
                     qPrintable(devices.entryList(QDir::Files).join(' ')));
            QVERIFY(!devices.exists(serial.toLower() + "_-.nxd"));
        }

        // SIGTERM ends the program cleanly; the tool sees every connection go.
        // A clean end under the address sanitizer includes its leak check
        // at exit, which takes seconds on a large heap (31 s seen at load 28).
        program.stop(kLoadedMachineMs);
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(program.standardError().right(4000)));
        QVERIFY2(program.exitCode() == 0, qPrintable(program.standardError().right(4000)));
        for (const QString& serial : serials)
            QVERIFY2(tool.waitForOutput("lost the connection of device " + serial), qPrintable(tool.all()));
        QVERIFY(tool.waitForOutput("bridge 127.0.0.2 lost the heartbeat connection"));
        QVERIFY(tool.waitForOutput("bridge 127.0.0.3 lost the heartbeat connection"));

        // The tool's time (long enough for a loaded machine: with 20 s the
        // program was still identifying the devices, with 90 s still ending,
        // when the tool closed the connections itself) is not waited out:
        // ended like a user ends it.
        tool.terminate();
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(tool.output().contains("connections closed, done"));
    }

    // The bridge side as the host sees it, on loopback: connections from the
    // bridges' own addresses, answers to what the host writes (in pieces,
    // garbage and unknown tags included), bounded answers to a poll flood,
    // and a closed connection opened again.
};

QUELTO_TEST_CLASS(DevsimWithProgramTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DevsimWithProgram.moc"
