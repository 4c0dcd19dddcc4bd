/*
 * Carries a test case from start to its single end and writes its log. start opens the log, checks
 * the preconditions and calls run, whose base version starts the run timer and the watchdog. A
 * subclass sets overallResult and then calls testEnd, while failures arrive through PartFailed or
 * the watchdog and end the case themselves. The ended flag makes the first end the only one that
 * counts. Log text passes through logAndDebug, which sends it to the debug output and, when a log
 * file is open, to that file too.
 */
#include "Test/TestCase.h"

#include "Helper.h"
#include "QueltoHelper.h"
#include "Test/TestController.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTextStream>

#include <limits>

TestCase::TestCase(QObject* parent, TestController* controller)
    : QObject(parent)
    , testController(controller)
{
    // Takes index 0, so currentTestStep can index testParts directly: the first entry a subclass
    // appends is part 1.
    testParts.append(QStringLiteral("Part 0: Check preconditions"));
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, &TestCase::watchdogExpired);
}

TestCase::~TestCase()
{
    if (textLogStream || logFile) {
        closeTextStream();
        qDebug() << " Testcase " << this << " closed logTextStream ";
    }
    delete logger;
}

void TestCase::start()
{
    // Must come first, because it creates the logger that subclasses use through logger->log().
    InitLog();
    // When the check fails, run is skipped and the result keeps its initial RESULT_INDETERMINATE
    // unless the override sets another. The controller counts that as a failure, since it is below
    // 1.
    if (!checkPreconditions()) {
        testEnd();
        return;
    }
    run();
}

bool TestCase::checkPreconditions()
{
    return true;
}

void TestCase::run()
{
    // The controller's statistics are shared by its cases, so they are cleared here and cover the
    // current case alone.
    if (testController)
        testController->resetStatistics();
    runTimer.start();
    // The default of 7,200,000 ms fits an int, whose limit of 2,147,483,647 ms is about 24.8 days.
    // The timer fires through the event loop, so it cannot interrupt a run that blocks its thread.
    if (watchdogMs > 0) {
        // QTimer takes an int: longer limits are clamped to its range.
        watchdog.start(static_cast<int>(qMin<qint64>(watchdogMs, std::numeric_limits<int>::max())));
    }
    logExecutionStarted();
}

QString TestCase::Name()
{
    // metaObject is virtual, so this yields the class of the actual object if that class has
    // Q_OBJECT. The name becomes part of the log file's name and is the settings file's name, so
    // renaming a class changes both.
    return QString::fromLatin1(metaObject()->className());
}

int TestCase::Id()
{
    return TcNoTestCase;
}

void TestCase::testEnd()
{
    // A case hands itself back once; failure reports that arrive after the
    // end must not write a second end block or end it again.
    if (ended)
        return;
    // Set before the end block and the signal, so a slot that reports a failure during testEnded
    // returns at once instead of recursing.
    ended = true;
    watchdog.stop();
    logTestEnd();
    // endLine flushes before it writes, so the last line break of the end block is still in the
    // buffer at this point.
    flushLog();
    // Stays the last statement: the controller reacts directly, takes the case off its queue and
    // marks it for deletion.
    emit testEnded();
}

void TestCase::testStart()
{
    emit testStarted();
}

void TestCase::PartFailed()
{
    if (ended)
        return;
    // sender() is set only while a signal is calling this object's slot. On a plain function call
    // outside such a slot it is null and the log gets no sender line. The entry is written before
    // testEnd so that it stands above the end block.
    logPartFailed(sender());
    overallResult = RESULT_FAIL;
    testEnd();
}

// Lets signals that carry a device serial be connected to the same failure path. sender() still
// names the emitting object, because the inner call runs within the same slot invocation.
void TestCase::PartFailed(qulonglong deviceSerial)
{
    Q_UNUSED(deviceSerial)
    PartFailed();
}

void TestCase::watchdogExpired()
{
    if (ended)
        return;
    // No sender is passed, since it would only be the watchdog timer itself.
    logPartFailed();
    logAndDebug(QStringLiteral("Watchdog expired after ") + QString::number(watchdogMs) + QStringLiteral(" ms"));
    endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}

// found tells whether the file could be opened, not whether its content was usable. Malformed
// JSON, or a document whose top level is an array, gives found = true with an empty object, so
// callers need defaults for missing keys.
QJsonObject TestCase::readTestSettings(bool& found)
{
    const QString path =
        QueltoHelper::getInstance()->getTestSettingsPath() + QStringLiteral("/") + Name() + QStringLiteral(".json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "No settings File for test found: " << path;
        found = false;
        return QJsonObject();
    }
    found = true;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject();
}

QString TestCase::PartName()
{
    // Steps beyond the named parts get a generated name: with three entries, step 5 becomes " Part
    // 5".
    if (currentTestStep < testParts.size())
        return testParts.at(currentTestStep);
    return QStringLiteral(" Part ") + QString::number(currentTestStep);
}

QString TestCase::TestTime()
{
    // The timer is invalid until run starts it, so a case that ends on its preconditions reports 0
    // ms.
    const qint64 elapsed = runTimer.isValid() ? runTimer.elapsed() : 0;
    return QString::number(elapsed) + QStringLiteral(" ms ");
}

QString TestCase::logFilePath() const
{
    return logFile ? logFile->fileName() : QString();
}

QDateTime TestCase::now()
{
    // The clock source is static, so a clock set once applies to all cases. Durations are
    // unaffected, as they come from runTimer.
    return clockSource ? clockSource() : QDateTime::currentDateTime();
}

QString TestCase::resultText(ResultCode code)
{
    // RESULT_INDETERMINATE leaves the switch for the final return, which also catches a value
    // outside the enum.
    switch (code) {
    case RESULT_PASS:
        return QStringLiteral("Succeeded ");
    case RESULT_FAIL:
        return QStringLiteral("Failed ");
    case RESULT_RUNNING:
        return QStringLiteral("Running");
    case RESULT_INDETERMINATE:
        break;
    }
    return QStringLiteral("Indeterminate");
}

// ---- log file ---------------------------------------------------------------

QString TestCase::getLogDirectory()
{
    return QueltoHelper::getInstance()->getTestLogPath();
}

// The name is free only at the moment of the check. Nothing is reserved until openTextStream
// creates the file.
QString TestCase::getLogFileName()
{
    const QString stamp = now().toString(QStringLiteral("yyyy_MM_dd_hh.mm.ss"));
    const QString base = Helper::SanitizeFileName(Name() + QStringLiteral("_") + stamp + QStringLiteral(".log"));
    // Two cases of one class started within the same second would share a
    // name and the later one would wipe the earlier log: number the later ones.
    const QString directory = getLogDirectory();
    QString name = base + QStringLiteral(".log");
    for (int n = 2; QFile::exists(directory + QStringLiteral("/") + name); ++n)
        name = base + QStringLiteral("_") + QString::number(n) + QStringLiteral(".log");
    return name;
}

// On failure both logFile and textLogStream stay null, and the case carries on with debug output
// alone.
bool TestCase::openTextStream()
{
    const QString directory = getLogDirectory();
    if (!QueltoHelper::getInstance()->assureDirectoryExists(directory)) {
        qDebug() << " Could not create log directoy: " << directory;
        return false;
    }
    // The file has no parent, so this object owns it until closeTextStream passes it to
    // deleteLater.
    logFile = new QFile(directory + QStringLiteral("/") + getLogFileName());
    if (!logFile->open(QIODevice::ReadWrite | QIODevice::Text | QIODevice::Truncate | QIODevice::Append)) {
        qDebug() << "Testcase " << Name() << " " << this << " failed to open File for logging: " << logFile;
        delete logFile;
        logFile = nullptr;
        return false;
    }
    textLogStream = new QTextStream(logFile);
    return true;
}

void TestCase::closeTextStream()
{
    // The order matters: the stream's buffer must reach the file before the file closes.
    // deleteLater keeps the QFile alive while the stream that points to it is deleted below.
    if (textLogStream)
        textLogStream->flush();
    if (logFile) {
        logFile->flush();
        logFile->close();
        logFile->deleteLater();
        logFile = nullptr;
    }
    delete textLogStream;
    textLogStream = nullptr;
}

void TestCase::InitLog()
{
    // A second call reuses the logger and an open stream but writes another header.
    if (!logger)
        logger = new TestLogger(this);
    if (!textLogStream)
        openTextStream();
    writeHeader();
}

void TestCase::writeHeader()
{
    TestCase* log = logger->log();
    log->logAndDebug(QStringLiteral("===================="));
    log->endLine();
    log->logAndDebug(QStringLiteral("Test case:\t\t") + Name() + QStringLiteral(" ") + QString::number(Id())
                     + QStringLiteral(" inititialized."));
    log->endLine();
    log->endLine();
    log->logAndDebug(QStringLiteral("====Environment==========="));
    log->endLine();
    log->logAndDebug(QStringLiteral("Date / Time:\t\t") + now().toString());
    log->endLine();
    log->logAndDebug(QStringLiteral("Host name:\t\t") + QHostInfo::localHostName());
    log->endLine();
    log->logAndDebug(QStringLiteral("Host type:\t\t") + QSysInfo::productType());
    log->endLine();
    log->logAndDebug(QStringLiteral("Host version:\t\t") + QSysInfo::productVersion());
    log->endLine();
    log->endLine();
    log->logAndDebug(QStringLiteral("====Software version:==========="));
    log->endLine();
    QueltoHelper* helper = QueltoHelper::getInstance();
    log->logAndDebug(QStringLiteral("Git revision: \t\t") + helper->revisionHostSoftware());
    log->endLine();
    log->logAndDebug(QStringLiteral("Build date: \t\t") + helper->buildDateHostSoftware());
    log->endLine();
    log->logAndDebug(QStringLiteral("===================="));
    log->endLine();
}

void TestCase::logAndDebug(const QString& text)
{
    qDebug().noquote() << text;
    if (textLogStream)
        *textLogStream << text;
}

void TestCase::endLine()
{
    // Flushing first puts the finished line on file before the next begins, so a crash loses
    // little. The line break itself waits for the next flush.
    flushLog();
    logAndDebug(QStringLiteral("\r\n"));
}

void TestCase::flushLog()
{
    // Two buffers are emptied in turn: the stream's into the QFile, then the QFile's into the
    // operating system.
    if (textLogStream)
        textLogStream->flush();
    if (logFile)
        logFile->flush();
}

// ---- section writers ----------------------------------------------------------

void TestCase::startLogPreconditions()
{
    endLine();
    logAndDebug(QStringLiteral("=====Check preconditions======="));
    endLine();
}

void TestCase::logPreconSuccess()
{
    logAndDebug(QStringLiteral("Success: All preconditions met."));
    endLine();
}

void TestCase::logPreconFailed(const QString& reasons)
{
    logAndDebug(QStringLiteral("Fail: Precondition(s) not met: ") + reasons);
    endLine();
}

void TestCase::endLogPreconditions()
{
    logAndDebug(QStringLiteral("=====end preconditions======="));
    endLine();
}

void TestCase::logExecutionStarted()
{
    endLine();
    logAndDebug(QStringLiteral("=====Execution starts======="));
    endLine();
}

void TestCase::logPartStarted()
{
    // currentTestStep must already point to the new part, because PartName reads it.
    endLine();
    logAndDebug(QStringLiteral("=====") + PartName() + QStringLiteral(" started at ") + TestTime());
    endLine();
}

void TestCase::logPartSuccess()
{
    logAndDebug(QStringLiteral("Success! ") + PartName() + QStringLiteral(" suceeded at ") + TestTime());
    endLine();
}

void TestCase::logPartFailed(QObject* senderObject)
{
    logAndDebug(QStringLiteral("Fail!") + PartName() + QStringLiteral(" failed at ") + TestTime());
    endLine();
    if (senderObject) {
        logAndDebug(QStringLiteral("Sender of failure:  ")
                    + QString::fromLatin1(senderObject->metaObject()->className()));
        endLine();
    }
}

// Reads overallResult as it stands, so the result must be set before testEnd leads here.
void TestCase::logTestEnd()
{
    endLine();
    logAndDebug(QStringLiteral("====Test ended :==========="));
    endLine();
    logAndDebug(QStringLiteral("Overall result: ") + resultText(overallResult) + QStringLiteral(" result code: ")
                + QString::number(static_cast<int>(overallResult)));
    endLine();
    logAndDebug(QStringLiteral("Test duration: ") + TestTime());
    endLine();
}
