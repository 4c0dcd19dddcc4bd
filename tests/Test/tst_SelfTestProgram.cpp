// The built program run with a test list from the command line: what it
// schedules, when it starts testing, the summary and the exit status.
#include "support/DevsimProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class SelfTestProgramTest : public QObject
{
    Q_OBJECT

    // Starts the program with these arguments and waits for its own end;
    // a run that does not end in time is stopped and fails the test.
    static void runToEnd(ProgramRunner& run, const QStringList& arguments, qint64* startToEndMs, QString* session)
    {
        *session = run.selectSession();
        run.writeSetting("selectedApp", 0);
        run.writeSetting("Proximity/BeaconReceiverEnabled", false);
        run.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
        run.writeSetting("Logging/WriteLogToStdOut", true);
        // Measured from before the start: the program cannot end sooner
        // than its 3000 ms delay, however slowly it starts.
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY(run.start(arguments));
        const bool ended = run.waitForExit(120000);
        *startToEndMs = sinceStart.elapsed();
        if (!ended)
            run.stop();
        QVERIFY2(ended, "the program did not end after its tests");
    }

private slots:
    void commandLineBatch_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("caseLog");
        // A batch without a known id ends as well, with status 1.
        QTest::newRow("no known id") << "0,x" << QString();
        // Case 3 without a device fails its precondition.
        QTest::newRow("case 3 and two non-ids") << "3,,x"
                                                << "TestManySmallMessages_";
    }
    void commandLineBatch()
    {
        QFETCH(QString, list);
        QFETCH(QString, caseLog);
        ProgramRunner run;
        qint64 elapsed = 0;
        QString session;
        runToEnd(run, {"--test", list, "--exit-after-test"}, &elapsed, &session);
        const QString out = run.standardOutput();
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(out.count("No such TestCaseID:  0 ."), 2);
        QCOMPARE(out.count("All scheduled tests completed."), 1);
        QCOMPARE(out.count("Overall Test Result  -1"), 1);
        // Status 1 leaves through the event loop: the application object is
        // torn down and its threads end in order.
        QVERIFY(out.indexOf("Threads shut down ok.") > out.indexOf("Overall Test Result  -1"));
        // Testing starts 3000 ms after the list was handed over.
        QVERIFY2(elapsed >= 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(out.contains(" tests to execute: " + list + " exit after tests: true"));

        const QDir logs(session + "TestLog");
        const QStringList files = logs.entryList(QDir::Files);
        if (caseLog.isEmpty()) {
            QVERIFY(files.isEmpty());
            return;
        }
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().startsWith(caseLog));
        QVERIFY(out.contains("Tests Failed:  (\"TestManySmallMessages_3; \")"));
        QFile file(logs.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("Fail: Precondition(s) not met:  needs at least one connected device\r\n"));
        QVERIFY(content.contains("Overall result: Failed  result code: -1\r\n"));
    }

    // The storage-timing case needs no device: with its sample count lowered
    // through the test-only setting it passes (status 0, overall result
    // still indeterminate as no case failed) or, with a folder where its
    // timing file goes, fails (status 1).
    void hostCaseThroughTheProgram_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("overall");
        QTest::addColumn<QString>("caseResult");
        // clang-format off
        QTest::newRow("passes")                 << false << 0 << "Overall Test Result  -3" << "Overall result: Succeeded  result code: 1";
        QTest::newRow("timing file unwritable") << true  << 1 << "Overall Test Result  -1" << "Overall result: Failed  result code: -1";
        // clang-format on
    }
    void hostCaseThroughTheProgram()
    {
        QFETCH(bool, blocked);
        QFETCH(int, status);
        QFETCH(QString, overall);
        QFETCH(QString, caseResult);
        ProgramRunner run;
        run.writeSetting("SelfTest/LoadingTimesSampleCount", 20000);
        // The session the run selects is known before the start.
        const QString session = run.selectSession();
        if (blocked)
            QVERIFY(QDir().mkpath(session + "Data/testIOPerformance.dat"));
        qint64 elapsed = 0;
        QString selected;
        runToEnd(run, {"--test", "7", "--exit-after-test"}, &elapsed, &selected);
        QCOMPARE(selected, session);
        const QString out = run.standardOutput();
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), status);
        QCOMPARE(out.count(overall), 1);
        QVERIFY(out.indexOf("Threads shut down ok.") > out.indexOf(overall));
        const QStringList files = QDir(session + "TestLog").entryList({"TestLoadingTimes_*"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray content = readFile(session + "TestLog/" + files.first());
        QVERIFY2(content.contains(caseResult.toUtf8()), content.right(400).constData());
        if (blocked) {
            QVERIFY(content.contains(" could not open io test file "));
        } else {
            QVERIFY(content.contains(" lines read: 20000\r\n"));
            QCOMPARE(QFileInfo(session + "Data/testIOPerformance.dat").size(), qint64(20000 * 12));
        }
    }

    // A device case run by the built program against a simulated device
    // behind a WiFi bridge on loopback (program and simulator share a
    // network namespace of the test's own): the flash page upload case sends
    // its 102 requests, all answered, and the program ends with status 0.
    void deviceCaseThroughTheProgramOverALoopbackBridge()
    {
        QString reason;
        if (!NetworkNamespace::available(&reason))
            QSKIP(qPrintable("No network namespace can be made here: " + reason));
        if (QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty())
            QSKIP("The program \"nsenter\" is not installed.");
        if (QStringLiteral(QUELTO_EDITION_CODE_NAME) == QLatin1String("MERLA"))
            QSKIP("The MERLA edition switches the bridge receiver off.");

        ProgramRunner run;
        const QString session = run.selectSession();
        run.writeSetting("selectedApp", 0);
        run.writeSetting("Proximity/BeaconReceiverEnabled", false);
        run.writeSetting("Network/WifiReceiverActive", true);
        run.writeSetting("Interfaces/AutoConnectWifi", true);
        run.writeSetting("Network/WifiHeartBeatInterval", 500);
        run.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
        run.writeSetting("Logging/WriteLogToStdOut", true);
        // The device must be online when the case starts: the simulator
        // starts with the program and its bridge retries until the program
        // listens.
        run.writeSetting("SelfTest/StartDelayMs", 30000);
        run.setOwnNetworkNamespace(true);
        QVERIFY(run.start({"--test", "2", "--exit-after-test"}));
        // Any output: the program runs inside its namespace, loopback up.
        QVERIFY2(run.waitUntil([&] { return !run.standardOutput().isEmpty(); }), qPrintable(run.standardError()));
        const QVariantMap ports = run.writtenPorts();

        QTemporaryDir out;
        QVERIFY(out.isValid());
        DevsimProcess tool(QStringLiteral(QUELTO_DEVSIM_PATH));
        QVERIFY(tool.startInNamespaceOf(
            run.processId(), {"--data-port", ports.value("Network/WifiBridgeTcpPortData").toString(),
                              "--heartbeat-port", ports.value("Network/WifiBridgeTcpPortHeartBeat").toString(),
                              "--device", "C5B1:stored=2000", "--for", "180", "--out", out.path()}));
        QVERIFY2(tool.waitForOutput("device C5B1 identified", 120000), qPrintable(tool.all()));
        // Identified before the case began, or the run cannot show the case.
        QVERIFY2(!run.standardOutput().contains("=====Check preconditions======="), "the device came online too late");

        const bool ended = run.waitForExit(150000);
        if (!ended)
            run.stop();
        QVERIFY2(ended, "the program did not end after its test");
        const QString output = run.standardOutput();
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, qPrintable(output.right(3000)));
        QCOMPARE(output.count("Overall Test Result  -3"), 1);
        const QStringList files = QDir(session + "TestLog").entryList({"TestUploadFlashPages_*"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray log = readFile(session + "TestLog/" + files.first());
        QVERIFY2(
            log.contains("\r\nresults part 2: ==============================\r\nsuccess  = 102\r\nfail     = 0\r\n"),
            log.right(1500).constData());
        QVERIFY(log.contains("Overall result: Succeeded  result code: 1\r\n"));
        tool.terminate();
    }
};

QUELTO_TEST_CLASS(SelfTestProgramTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SelfTestProgram.moc"
