#pragma once

#include "Controller/AppController.h"
#include "Test/TestCase.h"

#include <QList>
#include <QStringList>

class KitModel;
class ProcessorController;
class RecordController;
class SetupController;
class UploadController;

// Runs the self-test cases one at a time in the order they were scheduled,
// keeps the passed and failed cases, writes a summary when the queue has run
// empty and, when asked, then ends the application with a status telling
// whether every case passed. The device requests of the cases and of the
// bulk slots go out on this controller's own tick, and it keeps their
// statistics for the cases' logs.
class TestController : public AppController
{
    Q_OBJECT
public:
    TestController(DeviceManager* deviceManager, MeasurementController* measurements, SetupController* setup,
                   RecordController* record, UploadController* upload, ProcessorController* processor, KitModel* kits,
                   QObject* parent = nullptr);
    ~TestController() override;

    int getSuccess() const { return success; }
    int getFail() const { return fail; }
    int getTAverage() const;
    int getKbpsAverage() const;
    void resetStatistics();

    SetupController* getSetupController() const { return setupController; }
    RecordController* getRecordController() const { return recordController; }
    UploadController* getUploadController() const { return uploadController; }
    ProcessorController* getProcessorController() const { return processorController; }
    KitModel* getKitsModel() const { return kitsModel; }
    DeviceManager* getDeviceManager() const { return devManager; }
    MeasurementController* getMeasurementController() const { return measurementController; }

    // The case of a test id, with this controller as parent and runner;
    // null for an id without a case.
    TestCase* createTestCase(qulonglong TestCaseID);
    // Appends a made case to the queue (the controller becomes its parent).
    void appendTestCase(TestCase* testCase);

    const QList<TestCase*>& getScheduledTests() const { return scheduledTestList; }
    TestCase* getCurrentTest() const { return currentTest; }
    TestCase::ResultCode getOverallTestResult() const { return overallTestResult; }
    QStringList getTestsSucceeded() const { return testsSucceeded; }
    QStringList getTestsFailed() const { return testsFailed; }
    bool getExitAfterTest() const { return exitAfterTest; }

    // Watchdog limit given to every case created from now on; 0 keeps each
    // case's own limit.
    void setCaseWatchdogTime(qint64 milliseconds) { caseWatchdogMs = milliseconds; }
    // How the application is ended after a batch with exit-after-test;
    // the default ends the event loop with the status. Tests record it.
    using ExitFunction = void (*)(int status);
    void setExitFunction(ExitFunction function) { exitFunction = function; }
    // Pause of the memory figures before the "after" reading (5 s).
    void setMemoryCleanupSeconds(int seconds) { memoryCleanupSeconds = seconds; }

signals:
    void testCaseSignal(int testCase, int result);

public slots:
    void scheduleNewTestCase(qulonglong TestCaseID);
    void startTesting();
    void setExitAfterTest(bool exitAfterTest);
    void testCaseStarted();
    void testCaseDone();

    void messageDone(qulonglong DeviceSerial) override;
    void messageFailed(qulonglong DeviceSerial) override;

    void testInvalidMessages();
    void testManySmallMessages();
    void testManyBigMessages();
    void runTests();
    void testManyExports();
    void testManyMeasurementLoads();

private:
    void executeTestCase(TestCase* testCase);
    void writeSummaryAndMaybeExit();
    void memoryFigures(bool exports);

    SetupController* setupController = nullptr;
    RecordController* recordController = nullptr;
    UploadController* uploadController = nullptr;
    ProcessorController* processorController = nullptr;
    KitModel* kitsModel = nullptr;

    QList<TestCase*> scheduledTestList;
    TestCase* currentTest = nullptr;
    TestCase::ResultCode overallTestResult = TestCase::RESULT_INDETERMINATE;
    QStringList testsSucceeded;
    QStringList testsFailed;
    bool exitAfterTest = false;
    // Whether any case has started since construction.
    bool anyCaseStarted = false;
    int success = 0;
    int fail = 0;
    int answerTimeTotal = 0;
    double kBpsTotal = 0;
    qint64 caseWatchdogMs = 0;
    int memoryCleanupSeconds = 5;
    ExitFunction exitFunction = nullptr;
};
