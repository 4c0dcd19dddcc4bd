// The built program started as a user would: its own HOME, settings file and
// working directory, offscreen. It has no screens yet, so each test ends it
// once it has seen what it checks.
#include "QueltoHelper.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "tst_SettingDefaultsTable.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <QtTest>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QString kBuildEdition = QStringLiteral(QUELTO_EDITION_CODE_NAME);

QString displayNameOf(const QString& codeName)
{
    // clang-format off
    static const QMap<QString, QString> names{{"ORVEL", "Quelto ORVEL"},   {"MERLA", "Quelto MERLA"},
                                              {"FALDRIN", "Quelto FALDRIN"}, {"KOLM", "Quelto KOLM"},
                                              {"Virlo", "Quelto Testings"},  {"DUNEL", "Pellwick"},
                                              {"LUPENTA", "Quelto LUPENTA"}};
    // clang-format on
    return names.value(codeName);
}

int editionNumberOf(const QString& codeName)
{
    for (const SettingEntry& e : editionKeys(codeName))
        if (e.key == "selectedApp")
            return e.value.toInt();
    return -1;
}

// Debug lines on, copied to standard output: the start-up's own lines show
// how far it got.
void showDebugOnStandardOutput(ProgramRunner& run)
{
    run.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
    run.writeSetting("Logging/WriteLogToStdOut", true);
}

// For starts that do not look at the beacon receiver: switched on (the
// default) it listens on every address, which a test outside a network
// namespace of its own must not open.
void beaconReceiverOff(ProgramRunner& run)
{
    run.writeSetting("Proximity/BeaconReceiverEnabled", false);
}

// The last step before the event loop has run.
const QString kTestsLine = QStringLiteral(" tests to execute: ");

QStringList dataFolders(const QString& session)
{
    QStringList present;
    for (const char* name : {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware", "JsObject",
                             "CloudSync/Outgoing", "CloudSync/Incoming", "JsonStorage", "ApplicationLog"})
        if (QFileInfo(session + name).isDir())
            present << name;
    return present;
}

QString netNamespaceOf(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget();
}

// The local ports on which the process's own sockets listen (TCP) or are
// bound (UDP), IPv4 and IPv6 together, as its network namespace lists them.
struct OpenPorts
{
    QSet<int> tcpListening;
    QSet<int> udpBound;
};
OpenPorts openPortsOf(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[128];
        const ssize_t n = ::readlink(QFile::encodeName(fdFolder + "/" + fd).constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:["))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    OpenPorts ports;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        const QByteArray text = readFile(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(table));
        for (const QByteArray& line : text.split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || !inodes.contains(fields.at(9)))
                continue;
            const int port = fields.at(1).split(':').last().toInt(nullptr, 16);
            if (table[0] == 't' && fields.at(3) == "0A")
                ports.tcpListening.insert(port);
            else if (table[0] == 'u' && port != 0)
                ports.udpBound.insert(port);
        }
    }
    return ports;
}

} // namespace

void checkProgramAndEdition()
{
    QVERIFY2(QFileInfo(QStringLiteral(QUELTO_PROGRAM_PATH)).isExecutable(), QUELTO_PROGRAM_PATH);
    QVERIFY2(editionNumberOf(kBuildEdition) >= 0, qPrintable("unknown build edition " + kBuildEdition));
}

// Two classes of independent starts (each function starts programs of its
// own), so that their twenty-odd program starts run side by side: what the
// command line asks for, then what a start writes, opens and listens on.
class StartupCommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { checkProgramAndEdition(); }

    void helpAndVersionEndBeforeTheApplicationObject_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::newRow("--help") << "--help";
        QTest::newRow("-h") << "-h";
        QTest::newRow("--version") << "--version";
        QTest::newRow("-v") << "-v";
    }
    void helpAndVersionEndBeforeTheApplicationObject()
    {
        QFETCH(QString, argument);
        ProgramRunner run;
        run.setEndsBeforeAnyWindow(true);
        const QString session = run.selectSession();
        QVERIFY(run.start({argument}));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);

        if (argument.contains('h')) {
            const QString out = run.standardOutput();
            QVERIFY2(out.contains(QRegularExpression("--test <testlist>\\s+List of testcases to execute\n")),
                     qPrintable(out));
            QVERIFY2(out.contains(QRegularExpression("--exit-after-test\\s+Application stops after tests are run.\n")),
                     qPrintable(out));
            QVERIFY(out.contains("--version") && out.contains("--help"));
        } else {
            // Name and version are set before the command line is read.
            const QString expected =
                displayNameOf(kBuildEdition) + " " + QueltoHelper::getInstance()->buildDateHostSoftware();
            QCOMPARE(run.standardOutput(), expected + "\n");
            QVERIFY(QRegularExpression("^\\d{4}(\\.\\d\\d){5}$").match(expected.section(' ', -1)).hasMatch());
        }
        // The settings steps ran; the application object never existed.
        QCOMPARE(run.readSettings().value("selectedApp").toString(), QString::number(editionNumberOf(kBuildEdition)));
        QCOMPARE(dataFolders(session), QStringList());
    }

    void commandLineErrorsEndBeforeTheApplicationObject_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("--test without value") << QStringList{"--test"} << "Missing value after '--test'.";
        QTest::newRow("unknown option") << QStringList{"--testlist", "1"} << "Unknown option 'testlist'.";
        QTest::newRow("unknown short option") << QStringList{"-x"} << "Unknown option 'x'.";
        QTest::newRow("flag given a value")
            << QStringList{"--exit-after-test=yes"} << "Unexpected value after '--exit-after-test'.";
    }
    void commandLineErrorsEndBeforeTheApplicationObject()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        ProgramRunner run;
        run.setEndsBeforeAnyWindow(true);
        const QString session = run.selectSession();
        QVERIFY(run.start(arguments));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(run.standardError().contains(message), qPrintable(run.standardError()));
        QCOMPARE(dataFolders(session), QStringList());
    }

    void testListAndExitFlagAreLogged_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("two tests, exit") << QStringList{"--test", "1,3", "--exit-after-test"}
                                         << " tests to execute: 1,3 exit after tests: true";
        QTest::newRow("no options") << QStringList{} << " tests to execute:  exit after tests: false";
        QTest::newRow("empty list") << QStringList{"--test="} << " tests to execute:  exit after tests: false";
        QTest::newRow("exit flag alone") << QStringList{"--exit-after-test"}
                                         << " tests to execute:  exit after tests: true";
        QTest::newRow("not a number") << QStringList{"--test", "3,x"}
                                      << " tests to execute: 3,x exit after tests: false";
        QTest::newRow("repeated option: the last counts")
            << QStringList{"--test=1", "--test", "2", "--exit-after-test", "--exit-after-test"}
            << " tests to execute: 2 exit after tests: true";
    }
    void testListAndExitFlagAreLogged()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        ProgramRunner run;
        const QString session = run.selectSession();
        showDebugOnStandardOutput(run);
        beaconReceiverOff(run);
        QVERIFY(run.start(arguments));
        QVERIFY2(run.waitForStandardOutput(line + "\r\n"), qPrintable(run.standardOutput() + run.standardError()));
        // The application object was built first; nothing ends the program,
        // not even the exit flag with no tests to run.
        QCOMPARE(dataFolders(session).size(), 11);
        QVERIFY(run.isRunning());
        run.stop();
    }

    void messagesBeforeTheHandlerNeverReachTheLogFiles()
    {
        ProgramRunner run;
        const QString session = run.selectSession();
        run.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
        run.writeSetting("Logging/WriteApplicationLog", true);
        beaconReceiverOff(run);
        QVERIFY(run.start({"--test", "7"}));

        QString logFile;
        const bool logged = run.waitUntil([&] {
            const QStringList files = QDir(session + "ApplicationLog").entryList({"ApplicationLog_*.log"}, QDir::Files);
            if (files.size() != 1)
                return false;
            logFile = session + "ApplicationLog/" + files.first();
            return readFile(logFile).contains(kTestsLine.toUtf8());
        });
        QVERIFY2(logged, qPrintable(run.standardError()));
        run.stop();

        const QByteArray log = readFile(logFile);
        // Bare lines, no message pattern: the text as logged and CR LF.
        QVERIFY2(log.contains("\r\n tests to execute: 7 exit after tests: false\r\n"), log.constData());
        QVERIFY2(log.contains("\r\nSet App icon::/qml/Quelto.ico\r\n"), log.constData());
        QVERIFY2(log.startsWith(" Build Date Host: "), log.constData());
        // Logged before the handler existed: the toolkit's own output only.
        QVERIFY(!log.contains("Quelto Application started."));
        QVERIFY2(run.standardError().contains("Quelto Application started."), qPrintable(run.standardError()));
        QVERIFY(!run.standardOutput().contains("Quelto Application started."));
    }

};

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { checkProgramAndEdition(); }

    void firstStartWritesEditionAndEveryDefault()
    {
        ProgramRunner run;
        // With every default the beacon receiver listens on every address:
        // the start runs in a namespace of its own, or with the receiver
        // switched off beforehand where none can be made.
        const bool ownNamespace = NetworkNamespace::available();
        if (ownNamespace) {
            QVERIFY(!QFile::exists(run.settingsFilePath()));
            run.setOwnNetworkNamespace(true);
        } else {
            beaconReceiverOff(run);
        }
        QVERIFY(run.start());
        // The application object creates the default session's folders last.
        const QString session = run.defaultSessionPath(kBuildEdition) + "/";
        QVERIFY2(run.waitUntil([&] { return dataFolders(session).size() == 11; }), qPrintable(run.standardError()));
        run.stop();

        const QString sessionUrl = QUrl::fromLocalFile(run.defaultSessionPath(kBuildEdition)).toString();
        // The network ports were chosen free before the start and kept.
        QList<SettingEntry> expected = expectedSettings(kBuildEdition, sessionUrl);
        const QVariantMap ports = run.writtenPorts();
        QCOMPARE(ports.size(), 4);
        for (SettingEntry& e : expected) {
            if (ports.contains(e.key))
                e.value = ports.value(e.key).toString();
            if (!ownNamespace && e.key == "Proximity/BeaconReceiverEnabled")
                e.value = "false";
        }
        const QStringList differences =
            settingDifferences(run.readSettings(), expected, installationKeyBeside(run.settingsFilePath()));
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
        // The settings file holds enciphered values: its owner's alone.
        QCOMPARE(QFileInfo(run.settingsFilePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    void secondStartKeepsUserValuesAndTypedUnitAddressButRewritesEdition()
    {
        ProgramRunner run;
        run.selectSession();
        showDebugOnStandardOutput(run);
        beaconReceiverOff(run);
        QVERIFY(run.start());
        QVERIFY(run.waitForStandardOutput(kTestsLine));
        run.stop();
        const QVariantMap first = run.readSettings();

        // The user changes settings between the starts.
        const int otherEdition = (editionNumberOf(kBuildEdition) + 1) % 7;
        run.writeSetting("Gui/GuiLanguage", "ge");
        run.writeSetting("Gui/GuiScalingFactor", 1.75);
        run.writeSetting("Exporter/exportSeparationChar", ",");
        run.writeSetting("selectedApp", otherEdition);
        run.writeSetting("Cardio/deviceAddress", "0A:0B:0C:0D:0E:0F");
        for (const SettingEntry& e : editionKeys(kBuildEdition))
            if (e.type == "bool")
                run.writeSetting(e.key, e.value != "true");

        QVERIFY(run.start());
        QVERIFY(run.waitForStandardOutput(kTestsLine));
        run.stop();
        const QVariantMap second = run.readSettings();

        QCOMPARE(second.value("Gui/GuiLanguage").toString(), QString("ge"));
        QCOMPARE(second.value("Gui/GuiScalingFactor").toDouble(), 1.75);
        QCOMPARE(second.value("Exporter/exportSeparationChar").toString(), QString(","));
        QCOMPARE(second.value("selectedApp").toString(), QString::number(editionNumberOf(kBuildEdition)));
        QCOMPARE(second.value("Cardio/deviceAddress").toString(), QString("0A:0B:0C:0D:0E:0F"));
        for (const SettingEntry& e : editionKeys(kBuildEdition))
            if (e.key != "@log")
                QCOMPARE(second.value(e.key).toString(), e.value);
        // The enciphered values were left alone.
        QCOMPARE(second.value("CloudSync/Password"), first.value("CloudSync/Password"));
    }

    // A start with a system folder selected as the session opened it and made
    // its data folders there (/proc here: nothing can be made in it, so a
    // start without the check harms nothing), and left an installation key
    // file open to others as it found it.
    void startOpenedASystemFolderSessionAndLeftTheKeyFileOpen()
    {
        ProgramRunner run;
        const QString defaultSession = run.selectSession("default");
        run.writeSetting("sessions", QStringList{QUrl::fromLocalFile(defaultSession.chopped(1)).toString(),
                                                 QStringLiteral("file:///proc")});
        run.writeSetting("selectedSession", 1);
        const QString keyFile = QFileInfo(run.settingsFilePath()).absolutePath() + "/Quelto.key";
        QVERIFY(writeFile(keyFile, "0123456789abcdef\n"));
        QVERIFY(QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                                   | QFileDevice::WriteOther));
        showDebugOnStandardOutput(run);
        beaconReceiverOff(run);
        QVERIFY(run.start());
        QVERIFY2(run.waitForStandardOutput(kTestsLine), qPrintable(run.standardError()));
        run.stop();

        const QString output = run.standardOutput() + run.standardError();
        QVERIFY2(
            output.contains("Selected session not usable (system folder: file:///proc), opening the default session"),
            qPrintable(output));
        QVERIFY(QFileInfo(defaultSession + "Data").isDir());
        QCOMPARE(QFileInfo(keyFile).permissions()
                     & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY2(
            output.contains("Restricted the installation key file to its owner, it was open to others: " + keyFile),
            qPrintable(output));
        QCOMPARE(readFile(keyFile), QByteArray("0123456789abcdef\n"));
    }

    // The listeners of a start are those its settings ask for, on the ports
    // of its settings, and its child programs are the stand-ins. Beacon and
    // bridge listeners run only in a namespace of the test's own. The build's
    // edition forces the announcer as its fixed settings say.
    void listenersAreOnlyThoseTheSettingsAskFor_data()
    {
        QTest::addColumn<bool>("beacons");
        QTest::addColumn<bool>("bridges");
        // clang-format off
        QTest::newRow("defaults, own namespace") << true << false;
        QTest::newRow("beacons off") << false << false;
        QTest::newRow("bridge receiver and announcer asked for, own namespace") << true << true;
        // clang-format on
    }
    void listenersAreOnlyThoseTheSettingsAskFor()
    {
        QFETCH(bool, beacons);
        QFETCH(bool, bridges);
        if (beacons || bridges)
            QUELTO_REQUIRE_NETWORK_NAMESPACE();
        ProgramRunner run;
        run.selectSession();
        showDebugOnStandardOutput(run);
        run.programs().setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n3: wlan7: <BROADCAST> mtu 1500\n");
        if (!beacons)
            run.writeSetting("Proximity/BeaconReceiverEnabled", false);
        if (bridges) {
            run.writeSetting("Network/WifiReceiverActive", true);
            run.writeSetting("Network/HostAnnouncerActive", true);
        }
        run.setOwnNetworkNamespace(beacons || bridges);
        QVERIFY(run.start());
        QVERIFY2(run.waitForStandardOutput(kTestsLine), qPrintable(run.standardError()));
        const QVariantMap ports = run.writtenPorts();
        const int beaconPort = ports.value("Network/BeaconScannerUdpPort").toInt();
        const QString listening = " Listening for Beacons on Port: " + QString::number(beaconPort) + "\r\n";
        if (beacons)
            QVERIFY(run.waitForStandardOutput(listening));
        // The WLAN reporter looked its interface up with the stand-in "ip".
        QVERIFY2(run.waitForStandardOutput("found interface name: wlan7"), qPrintable(run.standardOutput()));
        QCOMPARE(run.programs().calls().value(0), (QStringList{"ip", "link", "show"}));

        // What the build's edition forces at every start.
        const bool forcedReceiver = kBuildEdition == "FALDRIN" || kBuildEdition == "DUNEL";
        const bool announcing = kBuildEdition == "FALDRIN" || (kBuildEdition == "Virlo" && bridges);
        const OpenPorts open = openPortsOf(run.processId());
        QSet<int> tcp, udp;
        if (bridges || forcedReceiver)
            tcp << ports.value("Network/WifiBridgeTcpPortData").toInt()
                << ports.value("Network/WifiBridgeTcpPortHeartBeat").toInt();
        if (beacons)
            udp << beaconPort;
        QCOMPARE(open.tcpListening, tcp);
        QVERIFY(open.udpBound.contains(udp));
        // The announcer's sending socket holds one port the system chose.
        QVERIFY((open.udpBound - udp).size() <= (announcing ? 1 : 0));
        QCOMPARE(run.standardOutput().contains(" Start to announce host"), announcing);
        run.stop();
    }

    void networkServicesRunOnlyInAnOwnNamespace()
    {
        QUELTO_REQUIRE_NETWORK_NAMESPACE();
        ProgramRunner run;
        const QString session = run.selectSession();
        showDebugOnStandardOutput(run);
        // The network services of the football edition.
        run.writeSetting("Network/WifiReceiverActive", true);
        run.writeSetting("Interfaces/AutoConnectWifi", true);
        run.writeSetting("Network/HostAnnouncerActive", true);
        run.setOwnNetworkNamespace(true);
        QVERIFY(run.start());
        QVERIFY2(run.waitForStandardOutput(kTestsLine), qPrintable(run.standardError()));

        // The process that runs is the program itself, in a namespace of its own.
        const QString own = netNamespaceOf(QCoreApplication::applicationPid());
        const QString program = netNamespaceOf(run.processId());
        QVERIFY(!program.isEmpty());
        QVERIFY2(program != own, qPrintable(program));
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(run.processId())).canonicalFilePath(),
                 QFileInfo(QStringLiteral(QUELTO_PROGRAM_PATH)).canonicalFilePath());
        const QString links = readFile(QStringLiteral("/proc/%1/net/dev").arg(run.processId()));
        QStringList names;
        for (const QString& line : links.split('\n').mid(2))
            if (!line.trimmed().isEmpty())
                names << line.section(':', 0, 0).trimmed();
        QCOMPARE(names, QStringList{"lo"});
        run.stop();
        QCOMPARE(dataFolders(session).size(), 11);
    }
};

QUELTO_TEST_CLASS(StartupCommandLineTest)
QUELTO_TEST_CLASS(StartupTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Startup.moc"
