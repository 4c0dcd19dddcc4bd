/*
 * Requests a long series of processing runs on the measurements present on the host and counts how
 * they end. run() makes the connections and the requests; after that the case moves only when
 * measurementProcessed or measurementProcessingFailed is called, and both can lead to checkResult.
 * The three counters tie this together: the case ends once successes plus failures equal the
 * starts, and it passes when there was no failure.
 */
#include "Test/TestProcess.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Test/TestController.h"

#include <QDebug>

namespace {

constexpr quint16 kMerlaProcessorId = 1536;

} // namespace

TestProcess::TestProcess(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts.append(QStringLiteral("Part 1: Enable Recording, Upload 1000 Current Values"));
}

bool TestProcess::checkPreconditions()
{
    startLogPreconditions();
    MeasurementController* measurements = testController ? testController->getMeasurementController() : nullptr;
    // Without a measurement no run would start and nothing would ever end
    // the case.
    const bool met = measurements && !measurements->getMeasurementsOnHost().isEmpty();
    if (!met)
        logPreconFailed(QStringLiteral(" needs at least one measurement on the host"));
    endLogPreconditions();
    return met;
}

// With three measurements on the host the ten rounds request 30 runs. testController is used
// without a null test, so checkPreconditions must have passed before.
void TestProcess::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    MeasurementController* measurements = testController->getMeasurementController();
    ProcessorController* processor = testController->getProcessorController();
    if (!processor) {
        PartFailed();
        return;
    }
    // Direct: the controller forwards a failure on this thread before the
    // run's queued completion arrives here.
    connect(processor, &ProcessorController::processingFailed, this, &TestProcess::measurementProcessingFailed,
            Qt::DirectConnection);
    for (int i = 0; i < repetitions && !hasEnded(); ++i) {
        const QList<Measurement*> onHost = measurements->getMeasurementsOnHost();
        for (Measurement* measurement : onHost) {
            // One connection per measurement serves all its runs. Connecting again in each round
            // would deliver one completion several times and spoil the count.
            if (!connected.contains(measurement)) {
                connected.insert(measurement);
                // Queued: the runs report from the processing threads.
                connect(measurement, &Measurement::signalProcessingComplete, this, &TestProcess::measurementProcessed,
                        Qt::QueuedConnection);
            }
            ++measurementsProcessStarted;
            processor->processMeasurementQml(measurement, kMerlaProcessorId, false, true, QString());
        }
    }
}

void TestProcess::measurementProcessed(Measurement* measurement)
{
    if (hasEnded())
        return;
    // The completion that follows a failure must not count as a success. After two failures of one
    // measurement the entry holds 2: the next two completions lower it to 1 and then remove it,
    // and a third one counts as processed.
    auto pending = failedAwaitingCompletion.find(measurement);
    if (pending != failedAwaitingCompletion.end()) {
        if (--pending.value() == 0)
            failedAwaitingCompletion.erase(pending);
        return;
    }
    qDebug().noquote() << "Measurement processed: " + (measurement ? measurement->displayName() : QString());
    ++measurementsProcessedSuccess;
    checkResult();
}

void TestProcess::measurementProcessingFailed(Measurement* measurement)
{
    // Runs on measurements this case did not start are not its own.
    if (hasEnded() || !connected.contains(measurement))
        return;
    qDebug().noquote() << "Measurement processing failed: " + (measurement ? measurement->displayName() : QString());
    ++failedAwaitingCompletion[measurement];
    ++measurementsProcessedFail;
    checkResult();
}

void TestProcess::checkResult()
{
    TestCase* log = logger->log();
    log->endLine();
    log->logAndDebug(QStringLiteral("==============================") + QStringLiteral("Signal Processings Started: ")
                     + QString::number(measurementsProcessStarted) + QStringLiteral("Signal Processings Suceeded: ")
                     + QString::number(measurementsProcessedSuccess) + QStringLiteral("Signal Processings Failed: ")
                     + QString::number(measurementsProcessedFail));
    log->endLine();
    // With 30 starts, 28 successes and 1 failure, one run is still open and the case goes on. The
    // thirtieth report ends it, here with RESULT_FAIL.
    if (measurementsProcessStarted != measurementsProcessedSuccess + measurementsProcessedFail)
        return;
    overallResult = measurementsProcessedFail > 0 ? RESULT_FAIL : RESULT_PASS;
    testEnd();
}
