/*
 * Builds a processor for an id, wires its signals and starts it on a host measurement, in a pool
 * thread or on the caller's thread. Requests from the screens arrive as text, are parsed and end
 * in processMeasurement, directly or through a queue that workQueue drains one job at a time. The
 * future that processMeasurement returns steers the queue: an unfinished one parks it until the
 * watcher reports the end, a finished one lets it go on at once. Abort, live stop and kit reuse
 * act on currentProcessor. Started runs are remembered so that destruction can wait for them.
 */
#include "Controller/ProcessorController.h"

#include "Controller/MeasurementController.h"
#include "DSP/CommonProcessor.h"
#include "DSP/DecaProcessor.h"
#include "DSP/FootballProcessor.h"
#include "DSP/KolmProcessor.h"
#include "DSP/MerlaProcessor.h"
#include "DSP/Processor.h"
#include "DSP/ProcessorJob.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QFutureInterface>
#include <QQmlEngine>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtConcurrent>

ProcessorController::ProcessorController(MeasurementController* measurementController, QObject* parent)
    : QObject(parent)
    , measurementController(measurementController)
{
    processingMode = parallel;
    Init();
    // Resumes the queue when a parked job ends. The flag has to be cleared first, because
    // workQueue returns at once while it is set.
    connect(&runningJob, &QFutureWatcher<void>::finished, this, [this] {
        jobRunning = false;
        workQueue();
    });
}

// The order matters: cut the watcher, wait for the pool, then free the queue. The processors are
// children of this object and are deleted by QObject's destructor after this body, so no run may
// still be using one by then.
ProcessorController::~ProcessorController()
{
    // Keeps a job that ends during destruction from calling workQueue and starting the next one.
    runningJob.disconnect(this);
    for (QFuture<void>& run : startedRuns)
        run.waitForFinished();
    // What is left in the queue was not started; workQueue deletes the jobs it takes out.
    if (processorJobs)
        qDeleteAll(*processorJobs);
    delete processorJobs;
    delete joblistNotEmpty;
}

void ProcessorController::registerQmlTypes()
{
    // Registered as a creatable type, which needs a constructor callable without arguments. An
    // instance made by QML therefore has no measurement controller, one reason for the null checks
    // on it.
    qmlRegisterType<ProcessorController>("ProcessorEnum", 1, 0, "Processors");
}

// Also callable as a slot; the null checks make a second call keep the existing queue and its
// jobs.
void ProcessorController::Init()
{
    if (!processorJobs)
        processorJobs = new QQueue<ProcessorJob*>();
    if (!joblistNotEmpty)
        joblistNotEmpty = new QWaitCondition();
}

// Counts waiting jobs; the running one has already been taken out of the queue.
int ProcessorController::queuedJobs() const
{
    return processorJobs ? processorJobs->size() : 0;
}

// Maps the id to a class; several ids share one. The group ids KQuaternionProcessor,
// KCommonProcessor and KFootballProcessor have no case and give null like an unknown number.
Processor* ProcessorController::createProcessor(AvailabeProcessors id)
{
    Processor* processor = nullptr;
    switch (id) {
    case KKolmProcessor:
        processor = new KolmProcessor();
        break;
    case KMerlaProcessor:
        processor = new MerlaProcessor();
        break;
    case KDecaProcessor:
        processor = new DecaProcessor();
        break;
    case KQuaternionProcessorMahony:
        processor = new QuaternionProcessor();
        processor->setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MAHONY));
        break;
    case KQuaternionProcessorMadgwick:
        processor = new QuaternionProcessor();
        processor->setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MADGWICK));
        break;
    case KMagnetoCalibrationProcessor:
    case KMagnetoCompensationProcessor:
    case KMagnetoMagnitudeProcessor:
    case KAccelerometerEarthReferenced:
    case KMagnetometerEarthReferenced:
    case KEarthReferencedAndCompensated:
    case KCountTags:
    case KDecaSpeed:
    case KSprintsDetection:
    case KGonioMetry:
    case KStrideLength:
    case KGyroCompensatedProcessor:
        // These ids get identical objects; what tells them apart afterwards is the "ProcessorId"
        // attribute set below.
        processor = new CommonProcessor();
        break;
    case KFootball:
    case KSpeedEst:
    case KFootballUnify:
    case KFootballPasses:
        processor = new FootballProcessor();
        break;
    default:
        break;
    }
    if (!processor) {
        qCDebug(quProcessing).noquote().nospace() << " Warning, requested Processor not found, returning NULL.";
        return nullptr;
    }
    // Processors outlive their runs (a kit may be processed again by the same
    // one); they end with the controller.
    processor->setParent(this);
    processor->reset();
    // Hex text at this point: 257 becomes "101" and 1536 becomes "600". processMeasurement and
    // processKit may replace it with the plain number.
    processor->setAttribute(QStringLiteral("ProcessorId"), QString::number(quint16(id), 16));
    return processor;
}

// The literals are the values of KMerlaProcessor (1536) and KKolmProcessor (257) and must follow
// the enum if it changes. Other processors, such as 1792, have no version and give 0.0.
double ProcessorController::getProcessorVersion(int id)
{
    switch (id) {
    case 1536:
        return 1.01;
    case 257:
        return 1.024;
    default:
        return 0.0;
    }
}

// A future that is cancelled and already finished: waiting on it returns at once, and workQueue
// takes it as a reason to go on to the next job.
QFuture<void> ProcessorController::cancelledFuture()
{
    QFutureInterface<void> interface;
    interface.reportStarted();
    interface.reportCanceled();
    interface.reportFinished();
    return interface.future();
}

QFuture<void> ProcessorController::track(QFuture<void> future)
{
    // Forgets finished runs so that the list does not grow with each processing. Going from the
    // back keeps the indexes still to be visited valid after a removal.
    for (int i = startedRuns.size() - 1; i >= 0; --i)
        if (startedRuns.at(i).isFinished())
            startedRuns.removeAt(i);
    startedRuns.append(future);
    return future;
}

// To be called once per processor: a second call would double the connections and deliver each
// signal twice. processKit therefore skips it when it reuses a processor.
void ProcessorController::connectProcessor(Processor* processor)
{
    if (measurementController)
        connect(processor, &Processor::OutputMeasurementCreated, measurementController,
                &MeasurementController::addMeasurementOnHostToList);
    connect(processor, &Processor::AllProcessingsDone, this, &ProcessorController::allProcessingsFinished);
    // Forwarded on this thread: a receiver here connected directly sees the
    // failure before the completion the run posts after it.
    connect(processor, &Processor::ProcessingFailed, this,
            [this](Processor* failed) { emit processingFailed(failed ? failed->getInputMeasurement() : nullptr); });
    connect(processor, &Processor::newProcessingState, NotificationHub::instance(),
            &NotificationHub::sendNewProcessingState);
}

// Starts one processor on one host measurement. The returned future is live only if a run went to
// the pool; on refusal, for an unknown id or measurement, in live mode and for work done on the
// calling thread it is the cancelled, finished one. A caller can wait on it but cannot read
// success from it.
QFuture<void> ProcessorController::processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode,
                                                      bool forceProcess, QString kitString)
{
    // Does not wait. A nested call on the same thread, made from a signal raised while the mutex
    // is held, is turned away here; a blocking lock would deadlock.
    if (!processMutex.tryLock()) {
        qCDebug(quProcessing).noquote().nospace() << "could not aquire processor mutex";
        return cancelledFuture();
    }
    QFuture<void> future = cancelledFuture();
    Processor* processor = createProcessor(AvailabeProcessors(processorId));
    if (!processor) {
        processMutex.unlock();
        return future;
    }
    // The previous processor stays alive as a child of this controller, but abortProcessing and
    // stopLiveMode now reach the new one.
    currentProcessor = processor;

    bool ok = false;
    // The kit string is read as hex, "1a" giving 26. Empty or unreadable text leaves serial 0.
    quint64 deviceSerial = kitString.toULongLong(&ok, 16);
    if (!ok)
        deviceSerial = 0;
    processor->setAttribute(QStringLiteral("deviceSerial"), deviceSerial);
    processor->setLiveMode(liveMode);

    currentMeasurement = measurementController ? measurementController->getMeasurementOnHostById(measurementId)
                                               : nullptr;
    if (currentMeasurement) {
        connectProcessor(processor);
        processor->setInputMeasurement(currentMeasurement);

        // This processor works by kit: a kit string selects a single kit on the pool, an empty one
        // has the processor start all kits itself, and the returned future then does not cover
        // that work.
        if (processorId == KMerlaProcessor) {
            if (!kitString.isEmpty())
                future = track(QtConcurrent::run(processor, &Processor::startProcessKit, forceProcess, kitString));
            else
                processor->startProcessingAllKits(forceProcess);
        } else {
            processor->initProcessing();
            // Replaces the hex text with the number, the form processKit compares against: the
            // text "101" would be read there as 101 and not as 257.
            processor->setAttribute(QStringLiteral("ProcessorId"), int(processorId));
            // In live mode the processor is only prepared; no run is started and the finished
            // future is returned, so a queued live job does not hold up the queue.
            if (!liveMode) {
                // The common processor (it also runs inside other processors'
                // runs) and the orientation processor report only their own
                // end; the measurement learns here that a run on it is over,
                // or a waiter on it would wait for ever.
                Measurement* measurement = currentMeasurement;
                const bool tellMeasurement = qobject_cast<CommonProcessor*>(processor) != nullptr
                                             || qobject_cast<QuaternionProcessor*>(processor) != nullptr;
                // The pointers are captured by value because the run outlasts this call, and
                // currentMeasurement may point elsewhere by the time it ends.
                const auto run = [processor, measurement, tellMeasurement] {
                    processor->startProcessing();
                    if (tellMeasurement)
                        measurement->emitSignalProcessingComplete();
                };
                if (processingMode == parallel)
                    future = track(QtConcurrent::run(run));
                else
                    run();
            }
        }
    }
    // The mutex guards the dispatch, not the run, so a further call can start another processor
    // while this one is still working.
    processMutex.unlock();
    return future;
}

// The two texts use different bases: the measurement id is hex, the processor id decimal, so "257"
// means KKolmProcessor. The range check stops a larger number from wrapping in quint16; 65793
// would otherwise turn into 257.
void ProcessorController::processMeasurementQml(QString measurementId, QString processorId, bool liveMode)
{
    bool idOk = false;
    const quint64 id = measurementId.toULongLong(&idOk, 16);
    qCDebug(quProcessing).noquote().nospace()
        << " start processing measurement : " << id << " with processor: " << processorId;
    bool processorOk = false;
    const uint processor = processorId.toUInt(&processorOk, 10);
    if (!idOk || !processorOk || processor > 0xffff)
        return;
    processMeasurement(id, quint16(processor), liveMode, false, QString());
}

// Passes on the id, which is then looked up again, so a measurement that is not in the host
// registry is not processed even though the caller holds a pointer to it.
void ProcessorController::processMeasurementQml(Measurement* measurement, quint16 processorId, bool liveMode,
                                                bool forceProcess, QString kitString)
{
    if (!measurement)
        return;
    processMeasurement(measurement->getMeasurementID(), processorId, liveMode, forceProcess, kitString);
}

// Runs one kit on the pool. Consecutive kits with the same processor id share the current
// processor; another id, an aborted processor or none at all leads to a new one.
void ProcessorController::processKit(quint64 measurementId, Kit* kit, int processorId)
{
    Measurement* measurement = measurementController ? measurementController->getMeasurementOnHostById(measurementId)
                                                     : nullptr;
    currentMeasurement = measurement;
    if (!measurement || !kit)
        return;

    // An aborted processor stays aborted (only a reset clears it): reused,
    // it would give up every kit handed to it from now on.
    const bool reuse = currentProcessor && !currentProcessor->isAborted()
                       && currentProcessor->getAttribute(QStringLiteral("ProcessorId")).toString().toInt()
                              == processorId;
    if (!reuse) {
        Processor* processor = createProcessor(AvailabeProcessors(quint16(processorId)));
        if (!processor)
            return;
        currentProcessor = processor;
        connectProcessor(processor);
        processor->setAttribute(QStringLiteral("ProcessorId"), processorId);
    }
    // Set on each call, since a reused processor may still hold the measurement of the previous
    // kit.
    currentProcessor->setInputMeasurement(measurement);
    track(QtConcurrent::run(currentProcessor, &Processor::startProcessKit, false, QString::number(kit->getID(), 16)));
}

// Queues a job from the screens, measurement and serial in hex, processor in decimal. A bad
// measurement or processor id drops the request, while a bad serial is merely replaced by 0.
void ProcessorController::addProcessingToQueueQml(QString measurementId, QString deviceSerial, QString processorId,
                                                  bool liveMode)
{
    bool idOk = false;
    const quint64 id = measurementId.toULongLong(&idOk, 16);
    bool processorOk = false;
    const uint processor = processorId.toUInt(&processorOk, 10);
    if (!idOk || !processorOk || processor > 0xffff)
        return;
    bool serialOk = false;
    quint64 serial = deviceSerial.toULongLong(&serialOk, 16);
    if (!serialOk)
        serial = 0;

    // The queue owns the job until workQueue takes it out and deletes it. The log line counts
    // before the enqueue, so the first job logs 0.
    auto* job = new ProcessorJob(id, serial, quint16(processor), liveMode);
    qCDebug(quProcessing).noquote().nospace() << " numer of processorJobs: " << processorJobs->size();
    processorJobs->enqueue(job);
    workQueue();
}

// Starts jobs until one is really running. Jobs that were refused or finished at once are passed
// by in the same loop. Called with an empty queue, it still sends the closing message.
void ProcessorController::workQueue()
{
    // A job still running takes the queue on when its future finishes.
    if (jobRunning)
        return;
    while (!processorJobs->isEmpty()) {
        ProcessorJob* job = processorJobs->dequeue();
        const QFuture<void> future = processMeasurement(job->getMeasurementId(), job->getProcessorID(),
                                                        job->getLiveMode(), false,
                                                        QString::number(job->getDeviceSerial(), 16));
        // The job's values have been handed over, so it can go even though its processing may
        // still be running.
        delete job;
        if (!future.isFinished()) {
            // A run that ends between the check above and setFuture is not lost: QFutureWatcher
            // also reports finished for a future that has already ended.
            jobRunning = true;
            runningJob.setFuture(future);
            return;
        }
    }
    NotificationHub::instance()->sendProgressProcess(tr("All processings done"), 1);
}

// Stops the most recently chosen processor. Jobs waiting in the queue are left there and follow
// once the stopped run has ended.
void ProcessorController::abortProcessing()
{
    qCDebug(quProcessing).noquote().nospace() << "****** About to abort current processings";
    // Nothing to stop before the first processing.
    if (currentProcessor)
        currentProcessor->stopProcessing();
}

void ProcessorController::stopLiveMode()
{
    if (!currentProcessor)
        return;
    // Stopping may take time, so it runs on the pool and not on the calling thread; tracking it
    // makes the destructor wait for it too.
    track(QtConcurrent::run(currentProcessor, &Processor::stopProcessing));
    currentProcessor->setLiveMode(false);
}

// Retires a processor before the controller ends. The pointer is cleared first so that abort and
// kit reuse cannot reach it; deleteLater puts off the deletion until control returns to the event
// loop.
void ProcessorController::processingFinished(Processor* processor)
{
    if (currentProcessor == processor)
        currentProcessor = nullptr;
    if (processor)
        processor->deleteLater();
}
