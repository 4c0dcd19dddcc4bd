#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QVariantMap>

class Kit;
class Measurement;
class MeasurementController;
class Processor;
class ProcessorJob;
class QWaitCondition;

// Dispatches signal processing: builds the processor of a processor id,
// hands it a measurement, a kit or a device and runs it on the global
// thread pool; keeps the screens' queue of processing jobs and answers the
// version of each processor id, against which kits decide whether they must
// be processed again. All slots run on the GUI thread.
class ProcessorController : public QObject
{
    Q_OBJECT
public:
    // The processor ids (the screens know them as "Processors" of
    // "ProcessorEnum" 1.0).
    enum AvailabeProcessors : quint16 {
        KKolmProcessor = 257,
        KMerlaProcessor = 1536,
        KDecaProcessor = 1792,
        KQuaternionProcessor = 2048,
        KQuaternionProcessorMahony = 2049,
        KQuaternionProcessorMadgwick = 2050,
        KCommonProcessor = 2304,
        KMagnetoCalibrationProcessor = 2305,
        KMagnetoCompensationProcessor = 2306,
        KMagnetoMagnitudeProcessor = 2307,
        KAccelerometerEarthReferenced = 2308,
        KMagnetometerEarthReferenced = 2309,
        KEarthReferencedAndCompensated = 2310,
        KCountTags = 2311,
        KDecaSpeed = 2312,
        KSprintsDetection = 2313,
        KGonioMetry = 2314,
        KStrideLength = 2320,
        KGyroCompensatedProcessor = 2330,
        KFootballProcessor = 2560,
        KFootball = 2561,
        KSpeedEst = 2562,
        KFootballUnify = 2563,
        KFootballPasses = 2564,
    };
    Q_ENUM(AvailabeProcessors)

    enum ProcessingModes { sequential = 0, parallel = 1 };
    Q_ENUM(ProcessingModes)

    explicit ProcessorController(MeasurementController* measurementController = nullptr, QObject* parent = nullptr);
    ~ProcessorController() override;

    // Makes AvailabeProcessors known to the screens.
    static void registerQmlTypes();

    // The processor of an id, reset and with "ProcessorId" as lower-case hex
    // text; null for an id without a processor.
    Processor* createProcessor(AvailabeProcessors id);

    // The version of a processor id; 0 for an id without a version.
    static double getProcessorVersion(int id);

    // Read-only views for the checks of the dispatch.
    Processor* getCurrentProcessor() const { return currentProcessor; }
    Measurement* getCurrentMeasurement() const { return currentMeasurement; }
    int queuedJobs() const;

public slots:
    QFuture<void> processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode = false,
                                     bool forceProcess = false, QString kitString = QString());
    void processMeasurementQml(QString measurementId, QString processorId, bool liveMode);
    void processMeasurementQml(Measurement* measurement, quint16 processorId, bool liveMode = false,
                               bool forceProcess = false, QString kitString = QString());
    void processKit(quint64 measurementId, Kit* kit, int processorId);
    void addProcessingToQueueQml(QString measurementId, QString deviceSerial, QString processorId, bool liveMode);
    void workQueue();
    void abortProcessing();
    void stopLiveMode();
    void processingFinished(Processor* processor);
    void Init();

signals:
    void allProcessingsFinished();
    // A run of a processor made here reported failure (aborted, or results
    // not made or not stored), with the measurement it ran on. It arrives on
    // this controller's thread before that run's completion signal of the
    // measurement reaches a receiver queued on the same thread.
    void processingFailed(Measurement* measurement);

private:
    // The connections every processor made here gets.
    void connectProcessor(Processor* processor);
    static QFuture<void> cancelledFuture();
    // Notes a run started on the pool; the destructor waits for them, as
    // their processors end with this controller.
    QFuture<void> track(QFuture<void> future);

    ProcessingModes processingMode = parallel;
    QVariantMap ProcessorAttributes;
    MeasurementController* measurementController = nullptr;
    Processor* currentProcessor = nullptr;
    Measurement* currentMeasurement = nullptr;
    QMutex processMutex;
    QQueue<ProcessorJob*>* processorJobs = nullptr;
    QWaitCondition* joblistNotEmpty = nullptr;
    // The queued job now running; the queue goes on when it finishes, so the
    // GUI thread is never blocked by a processing.
    QFutureWatcher<void> runningJob;
    bool jobRunning = false;
    QList<QFuture<void>> startedRuns;
};
