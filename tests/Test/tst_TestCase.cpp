// The case base: the log file's name, header, sections and line ends, the
// part names and times, the settings file and what a case leaves on disk.
#include "QueltoHelper.h"
#include "Test/TestCase.h"
#include "ScriptedCase.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostInfo>
#include <QSysInfo>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Runs ScriptedCase objects through start, step and failure, then reads back the log text they
// leave and compares it with what is expected. A test names the case, starts it, asks it for its
// log path and checks the file's bytes. Where a name or date must be known beforehand, the
// standing clock defined here replaces the real one. That clock is set on the TestCase class and
// not on one case, so it is cleared before and after each test.
QDateTime fixedClock()
{
    return QDateTime(QDate(2019, 4, 11), QTime(9, 8, 51));
}

QString logDir()
{
    return QueltoHelper::getInstance()->getTestLogPath();
}

QString settingsDir()
{
    return QueltoHelper::getInstance()->getTestSettingsPath();
}

} // namespace

class TestCaseTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        TestCase::setClock(nullptr);
    }
    void cleanup()
    {
        TestCase::setClock(nullptr);
        // Objects given to deleteLater are destroyed now, within the test that made them, and not
        // at some later event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The whole file of a case whose preconditions fail, byte for byte.
    void failedPreconditionLogIsHeaderPreconditionsAndEnd()
    {
        TestCase::setClock(&fixedClock);
        // The third argument lets the case end inside its own start, the fourth makes its
        // preconditions fail. The scripted RESULT_PASS is therefore not reached, and the result
        // stays indeterminate (-3), not failed.
        auto testCase = std::make_unique<ScriptedCase>(9, TestCase::RESULT_PASS, true, false);
        testCase->nameOverride = QStringLiteral("TestProcess");
        // Must be connected before start(), which emits the end before it returns.
        QSignalSpy ended(testCase.get(), &TestCase::testEnded);
        testCase->start();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(testCase->getResult(), TestCase::RESULT_INDETERMINATE);

        const QString path = testCase->logFilePath();
        // Case name, then the clock's date and time: 2019-04-11 09:08:51 becomes
        // 2019_04_11_090851.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("TestProcess_2019_04_11_090851log.log"));
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(logDir()).absolutePath());

        QueltoHelper* helper = QueltoHelper::getInstance();
        // Host and revision values are queried here, so the comparison holds on any machine. Empty
        // entries stand for blank lines.
        const QStringList expected = {
            "====================",
            "Test case:\t\tTestProcess 9 inititialized.",
            "",
            "====Environment===========",
            "Date / Time:\t\t" + fixedClock().toString(),
            "Host name:\t\t" + QHostInfo::localHostName(),
            "Host type:\t\t" + QSysInfo::productType(),
            "Host version:\t\t" + QSysInfo::productVersion(),
            "",
            "====Software version:===========",
            "Git revision: \t\t" + helper->revisionHostSoftware(),
            "Build date: \t\t" + helper->buildDateHostSoftware(),
            "====================",
            "",
            "=====Check preconditions=======",
            "Fail: Precondition(s) not met: the script says so",
            "=====end preconditions=======",
            "",
            "====Test ended :===========",
            "Overall result: Indeterminate result code: -3",
            "Test duration: 0 ms ",
        };
        // join() puts CR LF only between the lines; the last line needs its own.
        const QByteArray golden = (expected.join("\r\n") + "\r\n").toUtf8();
        QCOMPARE(readFile(path), golden);
    }

    void laterCaseInTheSameSecondKeepsTheEarlierLog()
    {
        TestCase::setClock(&fixedClock);
        QStringList names;
        // Each case is destroyed before the next one starts, but its file stays. With the clock
        // standing still all three want the same name, so the second gets _2 and the third _3.
        for (int i = 0; i < 3; ++i) {
            ScriptedCase testCase(9, TestCase::RESULT_PASS);
            testCase.nameOverride = QStringLiteral("TestProcess");
            testCase.start();
            names << QFileInfo(testCase.logFilePath()).fileName();
        }
        QCOMPARE(names, (QStringList{"TestProcess_2019_04_11_090851log.log", "TestProcess_2019_04_11_090851log_2.log",
                                     "TestProcess_2019_04_11_090851log_3.log"}));
        for (const QString& name : names)
            QVERIFY(readFile(logDir() + "/" + name).contains("Overall result: Succeeded  result code: 1\r\n"));
    }

    void passingRunWritesPartsAndEnd()
    {
        ScriptedCase testCase(4, TestCase::RESULT_PASS);
        testCase.start();
        const QString content = QString::fromUtf8(readFile(testCase.logFilePath()));
        const QStringList lines = content.split("\r\n");
        QVERIFY(content.endsWith("\r\n"));
        // No bare line feed anywhere: every line ends in CR LF.
        QCOMPARE(content.count('\n'), content.count("\r\n"));
        // The list holds whole lines without their ends, so text added before or after one of
        // these would fail the check.
        QVERIFY(lines.contains("Success: All preconditions met."));
        QVERIFY(lines.contains("=====Execution starts======="));
        QVERIFY(lines.contains("Overall result: Succeeded  result code: 1"));
        // indexOf() gives -1 for a missing line. The start line is known to be there from the
        // check above, and a missing end line makes the comparison false.
        QVERIFY(lines.indexOf("=====Execution starts=======") < lines.indexOf("====Test ended :==========="));
    }

    void partNamesAndTimes_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("name");
        QTest::newRow("preconditions") << 0 << QStringLiteral("Part 0: Check preconditions");
        QTest::newRow("last named") << 2 << QStringLiteral("Part 2: Check the work");
        QTest::newRow("beyond the list") << 7 << QStringLiteral(" Part 7");
        // The largest value a quint16 step can hold, so the cast in the test loses nothing.
        QTest::newRow("far beyond") << 65535 << QStringLiteral(" Part 65535");
    }
    void partNamesAndTimes()
    {
        QFETCH(int, step);
        QFETCH(QString, name);
        ScriptedCase testCase(1, TestCase::RESULT_PASS, false);
        QCOMPARE(testCase.TestTime(), QStringLiteral("0 ms "));
        testCase.setStep(quint16(step));
        QCOMPARE(testCase.PartName(), name);
    }

    void failedPartNamesTheSender()
    {
        // With false the case stays running after start() until something ends it, here the
        // failure report.
        ScriptedCase testCase(5, TestCase::RESULT_PASS, false);
        testCase.setStep(1);
        QObject reporter;
        // PartFailed is overloaded; this picks the form without arguments, which ignores the name
        // the signal carries.
        connect(&reporter, &QObject::objectNameChanged, &testCase, qOverload<>(&TestCase::PartFailed));
        testCase.start();
        QSignalSpy ended(&testCase, &TestCase::testEnded);
        // The signal is emitted only when the name changes, so the two reports need different
        // names. The log shows the class, QObject, and not "x".
        reporter.setObjectName("x");
        // A second report after the end changes nothing.
        reporter.setObjectName("y");
        QCOMPARE(ended.size(), 1);
        QCOMPARE(testCase.getResult(), TestCase::RESULT_FAIL);
        const QByteArray content = readFile(testCase.logFilePath());
        QVERIFY(content.contains("\r\nFail!Part 1: Do the work failed at "));
        QVERIFY(content.contains(" ms \r\nSender of failure:  QObject\r\n"));
        QCOMPARE(content.count("====Test ended :==========="), 1);
        QVERIFY(content.contains("Overall result: Failed  result code: -1\r\n"));
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("iterations");
        QTest::newRow("object") << QByteArray(R"({"Iterations": 12, "RecordTime": 3})") << true << 12;
        QTest::newRow("array") << QByteArray("[1, 2, 3]") << true << 0;
        // "found" tells only that the file exists. Content that is no JSON object still counts as
        // found and gives empty settings, so Iterations falls back to 0.
        QTest::newRow("not json") << QByteArray("{\"Iterations\": ") << true << 0;
        QTest::newRow("empty file") << QByteArray() << true << 0;
        // The "-" is never written, as found is false.
        QTest::newRow("no file") << QByteArray("-") << false << 0;
    }
    void settingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);
        QFETCH(int, iterations);
        ScriptedCase testCase(10, TestCase::RESULT_PASS);
        // The settings file is looked up by the case's name, so this must match the file written
        // below.
        testCase.nameOverride = QStringLiteral("TestMERLA");
        const QString path = settingsDir() + "/TestMERLA.json";
        QVERIFY(QDir().mkpath(settingsDir()));
        QFile::remove(path);
        if (found)
            QVERIFY(writeFile(path, content));
        LogCapture log;
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails.
        bool wasFound = !found;
        const QJsonObject settings = testCase.readTestSettings(wasFound);
        QCOMPARE(wasFound, found);
        QCOMPARE(settings.value("Iterations").toInt(0), iterations);
        QCOMPARE(log.count("No settings File for test found: "), found ? 0 : 1);
    }

    void unstartedCaseTouchesNoFile()
    {
        {
            // The inner scope destroys the case before the check, so its destructor is covered
            // too.
            ScriptedCase testCase(3, TestCase::RESULT_PASS);
        }
        QVERIFY(!QDir(logDir()).exists() || QDir(logDir()).isEmpty());
    }

    void unwritableLogFolderLeavesTheCaseRunning()
    {
        // A plain file where the log folder belongs: the folder cannot be made.
        const QString dir = logDir();
        QDir(dir).removeRecursively();
        // cleanPath() drops a trailing slash, with which the path could not name a plain file.
        QVERIFY(writeFile(QDir::cleanPath(dir), "in the way"));
        ScriptedCase testCase(3, TestCase::RESULT_PASS);
        LogCapture log;
        testCase.start();
        QCOMPARE(testCase.getResult(), TestCase::RESULT_PASS);
        QVERIFY(testCase.logFilePath().isEmpty());
        QCOMPARE(log.count(" Could not create log directoy: "), 1);
        // Without a file the case's text still reaches the program log.
        QVERIFY(log.contains("Overall result: Succeeded  result code: 1"));
        // Clears the path so that the log folder can be made again.
        QFile::remove(QDir::cleanPath(dir));
    }
};

QUELTO_TEST_CLASS(TestCaseTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TestCase.moc"
