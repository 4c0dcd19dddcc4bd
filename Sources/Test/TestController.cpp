/*
 * Runs queued test cases one after another and offers bulk message and memory runs beside them. An
 * id is turned into a case, appended to the queue and started by startTesting. The case stays at
 * the head of the queue until its testEnded signal reaches testCaseDone, which records the result,
 * removes the case and either queues the next start or writes the summary. currentTest marks the
 * running case and blocks a second start. The message slots feed counters from which the averages
 * are computed, and resetStatistics clears them.
 */
#include "Test/TestController.h"

#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "Test/DeviceLoadTests.h"
#include "Test/DeviceRecordTests.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestMERLA.h"
#include "Test/TestProcess.h"

#include <QCoreApplication>
#include <QDebug>

TestController::TestController(DeviceManager* deviceManager, MeasurementController* measurements,
                               SetupController* setup, RecordController* record, UploadController* upload,
                               ProcessorController* processor, KitModel* kits, QObject* parent)
    : AppController(deviceManager, measurements, parent)
    , setupController(setup)
    , recordController(record)
    , uploadController(upload)
    , processorController(processor)
    , kitsModel(kits)
{
}

TestController::~TestController()
{
    // Cases still queued are children and go with the controller; none of
    // them may report back into a half-destroyed runner.
    for (TestCase* testCase : qAsConst(scheduledTestList))
        disconnect(testCase, nullptr, this, nullptr);
}

// Gives null for an id without a case, including TcNoTestCase. The new case has this controller as
// parent and is not queued yet.
TestCase* TestController::createTestCase(qulonglong TestCaseID)
{
    TestCase* testCase = nullptr;
    switch (TestCaseID) {
    case TestCase::TcTestMultipleRecords:
        testCase = new TestMultipleRecords(this, this);
        break;
    case TestCase::TcCurrentValues:
        testCase = new TestGetCurrentValues(this, this);
        break;
    case TestCase::TcSetupRecordUpload:
        testCase = new TestSetupRecordUpload(this, this);
        break;
    case TestCase::TcUploadFlashPages:
        testCase = new TestUploadFlashPages(this, this);
        break;
    case TestCase::TcManySmallMessages:
        testCase = new TestManySmallMessages(this, this);
        break;
    case TestCase::TcInvalidAddressRange:
        testCase = new TestinvalidAddressRange(this, this);
        break;
    case TestCase::TcLoadingTimes:
        testCase = new TestLoadingTimes(this, this);
        break;
    case TestCase::TcMERLA:
        testCase = new TestMERLA(this, this);
        break;
    case TestCase::TcManyProcessings:
        testCase = new TestProcess(this, this);
        break;
    case TestCase::TcBigDataMERLA:
        testCase = new TestBigDataProcessing(this, this);
        break;
    default:
        break;
    }
    // A limit of 0 or less leaves the case its own default. It has to be set before the start,
    // because the case arms its watchdog in run.
    if (testCase && caseWatchdogMs > 0)
        testCase->setWatchdogTime(caseWatchdogMs);
    return testCase;
}

void TestController::appendTestCase(TestCase* testCase)
{
    // Null is ignored, so the result of createTestCase can be passed on unchecked.
    if (!testCase)
        return;
    // A case built elsewhere is adopted, so that cases still waiting are deleted with the
    // controller.
    if (testCase->parent() != this)
        testCase->setParent(this);
    scheduledTestList.append(testCase);
}

void TestController::scheduleNewTestCase(qulonglong TestCaseID)
{
    TestCase* testCase = createTestCase(TestCaseID);
    if (!testCase) {
        qDebug() << "No such TestCaseID: " << TestCaseID << ".";
        return;
    }
    appendTestCase(testCase);
}

void TestController::startTesting()
{
    // A call during a running case changes nothing: cases scheduled meanwhile stay in the queue
    // and get their turn from testCaseDone. This also absorbs a queued start that arrives after
    // another caller has already started the next case.
    if (currentTest)
        return;
    if (scheduledTestList.isEmpty()) {
        // A command-line batch in which no id named a case would otherwise
        // leave the application running with nothing to do.
        if (exitAfterTest && !anyCaseStarted) {
            // The failure makes the process leave with status 1, so a batch that ran nothing does
            // not look like a success.
            overallTestResult = TestCase::RESULT_FAIL;
            writeSummaryAndMaybeExit();
        }
        return;
    }
    // The case is only read here, not removed. testCaseDone takes it off the list, so the list
    // includes the running case.
    executeTestCase(scheduledTestList.first());
}

void TestController::setExitAfterTest(bool exit)
{
    exitAfterTest = exit;
}

void TestController::executeTestCase(TestCase* testCase)
{
    // currentTest and both connections must be in place before start. A case whose preconditions
    // fail ends inside start, and testCaseDone would return early on a null currentTest, leaving
    // the rest of the queue waiting.
    currentTest = testCase;
    anyCaseStarted = true;
    connect(testCase, &TestCase::testStarted, this, &TestController::testCaseStarted, Qt::DirectConnection);
    connect(testCase, &TestCase::testEnded, this, &TestController::testCaseDone, Qt::DirectConnection);
    // On return the case may already have ended and be marked for deletion, so nothing after this
    // call may rely on it.
    testCase->start();
}

void TestController::testCaseStarted()
{
    if (!currentTest)
        return;
    // Sends the result the case holds at this moment, so a case should set RESULT_RUNNING before
    // it emits testStarted.
    emit testCaseSignal(currentTest->Id(), currentTest->getResult());
}

void TestController::testCaseDone()
{
    TestCase* testCase = currentTest;
    if (!testCase)
        return;
    // Id and result are read once, so the signal and the tally below agree whatever a connected
    // slot does.
    const int id = testCase->Id();
    const TestCase::ResultCode result = testCase->getResult();
    emit testCaseSignal(id, result);

    const QString entry = testCase->Name() + QStringLiteral("_") + QString::number(id) + QStringLiteral("; ");
    // RESULT_PASS is 1 and the other codes are negative, so a case that ended as running (-2) or
    // indeterminate (-3) counts as failed. A later pass does not lift the overall failure.
    if (result < 1) {
        overallTestResult = TestCase::RESULT_FAIL;
        testsFailed.append(entry);
    } else {
        testsSucceeded.append(entry);
    }

    scheduledTestList.removeOne(testCase);
    // Cuts all connections from the case's signals, so nothing it emits before its deletion
    // reaches a listener.
    disconnect(testCase, nullptr, nullptr, nullptr);
    // Deletion has to wait for the event loop, because this slot still runs inside the case's own
    // testEnd.
    testCase->deleteLater();
    // Must be cleared before the queued startTesting arrives, which returns at once while a case
    // is set.
    currentTest = nullptr;

    if (!scheduledTestList.isEmpty()) {
        // Started from the event loop rather than inside the ended case's
        // signal: a long batch of cases that end within their own start
        // would otherwise nest one start inside the other.
        QMetaObject::invokeMethod(this, &TestController::startTesting, Qt::QueuedConnection);
        return;
    }
    writeSummaryAndMaybeExit();
}

// Reached when the queue has run empty, or from startTesting when a batch had nothing to run.
// Without exitAfterTest the application stays up after the summary.
void TestController::writeSummaryAndMaybeExit()
{
    qDebug() << "All scheduled tests completed.";
    qDebug() << "Tests Failed: " << testsFailed;
    qDebug() << "Tests Suceeded: " << testsSucceeded;
    qDebug() << "Overall Test Result " << static_cast<int>(overallTestResult);
    if (!exitAfterTest)
        return;
    // Both outcomes leave through the event loop, so the application object
    // is torn down and its logs and records are flushed.
    const int status = overallTestResult == TestCase::RESULT_FAIL ? 1 : 0;
    // An exitFunction, when set, receives the status in place of the application: 1 for an overall
    // failure, otherwise 0.
    if (exitFunction)
        exitFunction(status);
    else
        QCoreApplication::exit(status);
}

// ---- statistics of this controller's own requests -------------------------------

void TestController::messageDone(qulonglong DeviceSerial)
{
    // sender() gives the message whose signal led here. The cast yields null for another sender or
    // a plain call, and then the success is counted without adding a time or a data rate.
    auto* message = qobject_cast<Message*>(sender());
    AppController::messageDone(DeviceSerial);
    ++success;
    if (message) {
        answerTimeTotal += message->GetAnswerTime();
        kBpsTotal += message->getDataRate();
    }
}

void TestController::messageFailed(qulonglong DeviceSerial)
{
    AppController::messageFailed(DeviceSerial);
    ++fail;
}

int TestController::getTAverage() const
{
    // The zero check avoids a division by zero before the first answer. Fractions are dropped: a
    // total of 100 over 3 answers gives 33. Failed messages do not enter the average.
    return success > 0 ? answerTimeTotal / success : 0;
}

int TestController::getKbpsAverage() const
{
    return success > 0 ? static_cast<int>(kBpsTotal / success) : 0;
}

// Called at the start of a case's run and by the bulk message slots, so the averages cover just
// the latest of these.
void TestController::resetStatistics()
{
    success = 0;
    fail = 0;
    answerTimeTotal = 0;
    kBpsTotal = 0;
}

// ---- bulk slots -------------------------------------------------------------------

void TestController::testInvalidMessages()
{
    resetStatistics();
    // Without a device manager the list is empty and the slot only resets the statistics. The
    // serials are taken once, so a device that connects later gets no messages from this call.
    const QList<quint64> serials = devManager ? devManager->getConnectedDeviceSerials() : QList<quint64>();
    for (quint64 serial : serials) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        for (int i = 0; i < 5; ++i)
            queueOrRelease(new InvalidMessage(serial));
    }
}

void TestController::testManySmallMessages()
{
    // Cleared before queuing so that earlier traffic does not blend into the averages. Two
    // connected devices lead to 2000 requests.
    resetStatistics();
    const QList<quint64> serials = devManager ? devManager->getConnectedDeviceSerials() : QList<quint64>();
    for (quint64 serial : serials) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        for (int i = 0; i < 1000; ++i)
            queueOrRelease(new GetFirmware(serial));
    }
}

void TestController::testManyBigMessages()
{
    resetStatistics();
    const QList<quint64> serials = devManager ? devManager->getConnectedDeviceSerials() : QList<quint64>();
    const FlashAddress testPage(0, 3, 0);
    for (quint64 serial : serials) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        // The feature is switched on ahead of this device's page requests, so keep it before the
        // loop. Each device thus gets 1001 messages.
        queueOrRelease(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true));
        for (int i = 0; i < 1000; ++i)
            queueOrRelease(new GetFlashPageTest(serial, testPage, testPage));
    }
}

void TestController::runTests()
{
    // If another case is running, this one waits in the queue and the start below has no effect.
    scheduleNewTestCase(TestCase::TcSetupRecordUpload);
    startTesting();
}

void TestController::testManyExports()
{
    memoryFigures(true);
}

void TestController::testManyMeasurementLoads()
{
    memoryFigures(false);
}

// Repeats one operation on a single measurement and compares memory before, during and after,
// which makes memory that is not given back visible as growth. It works synchronously and returns
// after the cleanup wait.
void TestController::memoryFigures(bool exports)
{
    success = 0;
    fail = 0;
    QueltoHelper* helper = QueltoHelper::getInstance();
    const QList<Measurement*> measurements = measurementController ? measurementController->getMeasurementsOnHost()
                                                                   : QList<Measurement*>();
    // last() below needs a list with entries. A null measurementController also ends here, so the
    // loop can use the pointer without a check of its own.
    if (measurements.isEmpty()) {
        qCDebug(quTesting) << "No measurement on the host: nothing to" << (exports ? "export" : "load");
        return;
    }
    const quint32 before = helper->getRamUsageMB();
    // The same measurement serves all rounds, so growth comes from the repetition and not from
    // differing data.
    Measurement* measurement = measurements.last();
    const int rounds = exports ? 50 : 100;
    quint32 during = before;
    for (int i = 0; i < rounds; ++i) {
        if (exports)
            measurementController->exportMeasurement(measurement);
        else
            measurement->parallelLoadMeasurementDataFromDisk();
        // Overwritten in every round, so the logged figure is the usage after the last round and
        // not the peak.
        during = helper->getRamUsageMB();
    }
    qCDebug(quTesting) << "test done, cleanup memory";
    // The wait lies between the last round and the final reading, so memory released during it
    // shows as the difference between "during" and "after".
    QueltoHelper::delayProcessEvents(memoryCleanupSeconds);
    qCDebug(quTesting) << "test done, memory cleanup done";
    const quint32 after = helper->getRamUsageMB();
    const QString rule(40, QLatin1Char('='));
    qCDebug(quTesting).noquote() << rule;
    if (exports)
        qCDebug(quTesting) << "Exports done:    \t" << rounds;
    else
        qCDebug(quTesting) << "Loads done:    \t" << rounds;
    qCDebug(quTesting) << "Memory before: \t" << before;
    qCDebug(quTesting) << "Memory during: \t" << during;
    qCDebug(quTesting) << "Memory after: \t" << after;
    // Created and destroyed counts are printed side by side: 120 created and 100 destroyed would
    // mean 20 objects still alive. This method does not reset them, so they also include objects
    // from before the call.
    qCDebug(quTesting) << "Tracks \t" << helper->TracksCreated.load() << "\t/\t" << helper->TracksDestroyed.load();
    qCDebug(quTesting) << "TrackLists \t" << helper->TrackListsCreated.load() << "\t/\t"
                       << helper->TracksListsDestroyed.load();
    qCDebug(quTesting) << "Measurements \t" << helper->MeasurementsCreated.load() << "\t/\t"
                       << helper->MeasurementsDestroyed.load();
    qCDebug(quTesting).noquote() << rule;
}
