#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QFile;
class QTextStream;
class TestCase;
class TestController;

// Every log piece of a case goes through the case it holds.
class TestLogger
{
public:
    explicit TestLogger(TestCase* owner)
        : testCase(owner)
    {
    }
    TestCase* log() const { return testCase; }

private:
    TestCase* testCase;
};

// Base of every self-test case: identity, life cycle (start, precondition
// check, run, end), result code, numbered parts, a log file with a fixed
// header and section lines, and an optional JSON settings file. A case ends
// by calling testEnd, which hands it back to the test controller.
class TestCase : public QObject
{
    Q_OBJECT
public:
    enum ResultCode {
        RESULT_PASS = 1,
        RESULT_FAIL = -1,
        RESULT_RUNNING = -2,
        RESULT_INDETERMINATE = -3,
    };
    Q_ENUM(ResultCode)

    enum TestType {
        TcNoTestCase = 0,
        TcTestMultipleRecords = 1,
        TcUploadFlashPages = 2,
        TcManySmallMessages = 3,
        TcCurrentValues = 4,
        TcSetupRecordUpload = 5,
        TcInvalidAddressRange = 6,
        TcLoadingTimes = 7,
        TcManyInvalidMessages = 8,
        TcManyProcessings = 9,
        TcMERLA = 10,
        TcBigDataMERLA = 11,
    };
    Q_ENUM(TestType)

    // How long a run may take before the watchdog ends it as failed.
    static constexpr qint64 defaultWatchdogMs = 2LL * 60 * 60 * 1000;

    explicit TestCase(QObject* parent = nullptr, TestController* testController = nullptr);
    ~TestCase() override;

    // Opens the log, checks the preconditions and either runs or ends at once.
    void start();

public slots:
    virtual bool checkPreconditions();
    virtual void run();
    virtual QString Name();
    virtual int Id();
    virtual void testEnd();
    virtual void testStart();

    void PartFailed();
    void PartFailed(qulonglong deviceSerial);

public:
    ResultCode getResult() const { return overallResult; }
    QJsonObject readTestSettings(bool& found);
    QString PartName();
    QString TestTime();

    // A run that has not ended after this many milliseconds ends as failed;
    // 0 or less switches the watchdog off. Takes effect at the next run.
    void setWatchdogTime(qint64 milliseconds) { watchdogMs = milliseconds; }
    qint64 watchdogTime() const { return watchdogMs; }
    // True once testEnd has run; later calls change nothing.
    bool hasEnded() const { return ended; }
    // The log file's path; empty while no log file is open.
    QString logFilePath() const;

    // ---- log writers --------------------------------------------------------
    void startLogPreconditions();
    void logPreconSuccess();
    void logPreconFailed(const QString& reasons);
    void endLogPreconditions();
    void logExecutionStarted();
    void logPartStarted();
    void logPartSuccess();
    // senderObject: the object whose signal reported the failure, if any.
    void logPartFailed(QObject* senderObject = nullptr);
    void logTestEnd();
    void logAndDebug(const QString& text);
    void endLine();
    void flushLog();
    bool openTextStream();
    void closeTextStream();
    QString getLogDirectory();
    QString getLogFileName();

    static QString resultText(ResultCode code);

    // Where the log's date and time come from; null is the system clock.
    using Clock = QDateTime (*)();
    static void setClock(Clock clock) { clockSource = clock; }
    static QDateTime now();

signals:
    void testStarted();
    void testEnded();

protected:
    void InitLog();
    void writeHeader();

    QTextStream* textLogStream = nullptr;
    QFile* logFile = nullptr;
    TestLogger* logger = nullptr;
    TestController* testController = nullptr;
    ResultCode overallResult = RESULT_INDETERMINATE;
    QStringList testParts;
    quint16 currentTestStep = 0;
    QElapsedTimer runTimer;

private slots:
    void watchdogExpired();

private:
    QTimer watchdog;
    qint64 watchdogMs = defaultWatchdogMs;
    bool ended = false;
    static inline Clock clockSource = nullptr;
};
