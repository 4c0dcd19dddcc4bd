#pragma once

#include "Datalayer/Track.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>

class Kit;
class Measurement;
class QSemaphore;
class QTimer;
class TrackList;

// The base of every signal processor. A processor works on one input
// measurement: it reads tracks of its devices (or kits) and writes result
// tracks into the same track lists. The base holds what all processors
// share: the attributes its creator configures it with, the abort flag, the
// semaphore bounding the kits processed at once, the per-kit progress table
// reported to the screens every 250 ms, live re-processing, the end-of-run
// reporting and the track operations and filters the leaf processors build
// on (ProcessorTrackOperations.cpp, ProcessorFilters.cpp).
//
// A processor lives on its creator's thread, where its timers fire; its runs
// execute on the global thread pool (or directly in live mode).
class Processor : public QObject
{
    Q_OBJECT

public:
    enum DownSampleMode { DownSampleSum = 0, DownSampleAvg = 1, DownSampleFixedDivision = 2 };
    enum SampleValidationModes { AllValid = 0, BiggerZero = 1 };
    enum QuaternionAlgo { QUAT_MADGWICK = 0, QUAT_MAHONY = 1 };
    Q_ENUM(QuaternionAlgo)
    enum RunningAverageOutputPosition { OutputAtFront = 0, OutputAtCenter = 1, OutputAtBack = 2 };

    // One progress entry of a kit: step key and percentage (0 to 100).
    using ProgressEntry = QPair<QString, quint8>;

    explicit Processor(unsigned char maxParallel = 4);
    ~Processor() override;

    // Makes the enum QuaternionAlgo known to the screens.
    static void registerQmlTypes();

    // ---- run entry points and configuration (overridden by the leaves) ------
public slots:
    virtual void startProcessing();
    virtual void initProcessing();
    virtual void stopProcessing();

public:
    virtual QString SetupIdentifier();
    virtual QString AppIdentifier();
    virtual void setAttributes(QVariantMap attributes);
    virtual void reset();
    virtual void startProcessingAllKits(bool forceProcess);
    virtual void startProcessKit(bool forceProcess, QString kitId);
    virtual bool calcVecMagAcc(unsigned long long deviceSerial, Kit* kit);
    virtual QList<quint64> getDevicesToProcess();

    void setAttribute(const QString& name, const QVariant& value);
    QVariant getAttribute(const QString& name) const;
    void setInputMeasurement(Measurement* m);
    Measurement* getInputMeasurement() const { return currentMeasurement; }

    bool isAborted() const;
    bool checkDoProcess();
    Q_INVOKABLE void setLiveMode(bool liveMode);
    bool getLiveMode() const;

    // ---- progress ------------------------------------------------------------
    static QString devTrackID(unsigned long long deviceSerial, Track::TrackIDs trackId, int column = 0);
    void initProgress(Kit* kit, QString key);
    void setProgress(Kit* kit, QString key, unsigned char progress);

    // ---- track access and loading ----------------------------------------------
    QMap<unsigned long long, Track*> checkInputTracks(unsigned long long deviceSerial,
                                                      QList<unsigned long long> trackIds, QString processorName,
                                                      bool* ok);
    QMap<unsigned long long, Track*> addOutputTracks(unsigned long long deviceSerial,
                                                     QList<unsigned long long> trackIds, QString processorName,
                                                     bool* ok);
    // A step's usual opening: makes its output tracks (logging whether all
    // were made, `created`) and finds its inputs; false where an input is
    // missing, the step then logs its own abort line.
    bool openStepTracks(unsigned long long deviceSerial, const QList<unsigned long long>& outputIds,
                        const QList<unsigned long long>& inputIds, const QString& processorName,
                        QMap<unsigned long long, Track*>* outputs, QMap<unsigned long long, Track*>* inputs,
                        bool* created = nullptr);
    void requestSourceData(unsigned long long deviceSerial, QList<unsigned long long> trackIds, unsigned int start,
                           unsigned int end);
    void releaseSourceData(unsigned long long deviceSerial, QList<unsigned long long> trackIds, unsigned int start,
                           unsigned int end);
    void requestData(QList<Track*> tracks, unsigned int start, unsigned int end);
    void releaseData(QList<Track*> tracks, unsigned int start, unsigned int end);
    void saveAndReleaseResultData(QMap<unsigned long long, Track*> tracks);
    void clearResultData(QMap<unsigned long long, Track*> tracks);
    void saveTrack(unsigned long long deviceSerial, Track::TrackIDs trackId);
    void saveAndReleaseTrack(unsigned long long deviceSerial, Track::TrackIDs trackId);
    void releaseTrack(unsigned long long deviceSerial, Track::TrackIDs trackId);

    // ---- reading -----------------------------------------------------------------
    QPair<quint32, quint32> getMinMaxSample(QList<Track*> tracks);
    QList<quint32> uniteSampleNumbers(QList<Track*> tracks, unsigned int min, unsigned int max);
    double calcAverage(Track* track, unsigned int from, unsigned int to, int* count = nullptr);

    // Drops the samples of the loaded chunks of `track` ending before
    // `before`, for a walk in sample order that has passed them: saved
    // first, loaded back by a later reader. The chunk being written, pinned
    // chunks and a track held against releases stay.
    static void releaseLoadedChunksBefore(Track* track, quint64 before);
    // Hands the sample numbers of `track` to `use` in order, one chunk's
    // range at a time; the chunks before that range are released after it.
    // The walk ends early when `use` returns false. No list of every sample
    // number is ever held.
    static void forEachSampleNumberRange(Track* track, const std::function<bool(const QList<quint32>&)>& use);

    // ---- copying, merging, summing ---------------------------------------------------
    void CopyTrack(unsigned long long sourceDevice, Track::TrackIDs sourceId, unsigned long long destDevice,
                   Track::TrackIDs destId);
    void mergeDataAndTimeTrack(unsigned long long sourceDevice, Track::TrackIDs dataId, Track::TrackIDs timeId,
                               unsigned long long destDevice, Track::TrackIDs destId);
    void SumTracks(unsigned long long sourceDevice, QList<Track::TrackIDs> trackIds, unsigned long long destDevice,
                   Track::TrackIDs destId);

    // ---- vector magnitudes ----------------------------------------------------------
    bool calcVecMagFast(unsigned long long deviceSerial, Track::TrackIDs xId, Track::TrackIDs yId, Track::TrackIDs zId,
                        Track::TrackIDs destId, Kit* kit);
    bool calcVecMagMagnetometer(unsigned long long deviceSerial, Kit* kit);

    // ---- earth reference and running-speed estimate --------------------------
    bool calcMagEarthReference(unsigned long long deviceSerial, Kit* kit);
    bool calcAccEarthReference(unsigned long long deviceSerial, Kit* kit);
    bool calcMagEarthAngle(unsigned long long deviceSerial, Kit* kit);
    bool calcRunningSpeedEstimation(unsigned long long deviceSerial, Kit* kit);

    // ---- smoothing and resampling --------------------------------------------------
    QPair<QList<unsigned int>, QList<double>> median(QList<double> values, QList<unsigned int> sampleNumbers,
                                                     unsigned short windowSize);
    QPair<QList<unsigned int>, QList<double>> movingAverage(QList<double> values, QList<unsigned int> sampleNumbers,
                                                            unsigned short windowSize);
    void median(unsigned long long deviceSerial, Track::TrackIDs sourceId, Track::TrackIDs destId,
                unsigned int windowSize);
    bool runningAverage(unsigned long long deviceSerial, Track::TrackIDs sourceId, Track::TrackIDs destId,
                        unsigned int maxGapBetweenSamples, int windowLen,
                        Processor::RunningAverageOutputPosition outputOption, unsigned int fs);
    void downSample(Kit* kit, unsigned long long deviceSerial, QList<unsigned int>* targetSampleNumbers,
                    Track::TrackIDs destId, Track::TrackIDs sourceId, Processor::DownSampleMode mode,
                    Processor::SampleValidationModes sampleValidationMode, unsigned char destVectorIndex,
                    double fixedDivisor, unsigned char sourceVectorIndex, bool releaseDestTrack);

signals:
    void OutputMeasurementCreated(Measurement* measurement);
    void AllProcessingsDone(Processor* processor);
    void ProcessingFailed(Processor* processor);
    void processingStarted();
    void newProcessingState(int kitsProcessed, int kitsTotal, QMap<QString, QString> progress);

public slots:
    void updateProgress();
    void releaseAllData(Processor* p);

private slots:
    void startGuiUpdate();
    void stopGuiUpdate();
    void timedProcessing();

protected:
    // End-of-run reporting of a leaf, called on its worker thread. A run
    // that was aborted or marked failed reports ProcessingFailed first, so a
    // waiter on the run's outcome learns it before the measurement's
    // completion signal.
    void finishedProcessing();
    // Marks the current run failed for the named kit (its results could not
    // be made or stored); reported once by finishedProcessing, which names
    // the kits instead of reporting the run done.
    void markRunFailed(const QString& kitName);

    // The track list of a device of the input measurement; null (logged)
    // without a measurement or for serial 0.
    TrackList* deviceTrackList(unsigned long long deviceSerial);
    // The device's track of that id, or null.
    Track* findDeviceTrack(unsigned long long deviceSerial, Track::TrackIDs trackId);
    // A new empty track of the id put into the device's list, replacing an
    // existing one; null when the device has no list.
    Track* buildOutputTrack(unsigned long long deviceSerial, Track::TrackIDs trackId);

    QFuture<void> timedProcess;
    QSemaphore* processingSemaphore = nullptr;
    // Written by stopProcessing from any thread while a run polls it.
    std::atomic<bool> abortProcessing{false};
    QTimer* liveProcessTimer = nullptr;
    QVariantMap Attributes;
    bool liveMode = false;
    bool liveTestMode = false;
    Measurement* currentMeasurement = nullptr;
    quint32 processingChunkSize = 100000;
    QMap<Kit*, QList<ProgressEntry>> processingStats;
    QMap<QString, QString> currentlyProcessedKits;
    // Written by a run on a pool thread, read for every progress state.
    std::atomic<qint16> kitsToProcessRemaining{0};
    std::atomic<qint16> kitsToProcessTotal{0};
    bool processAll = false;
    QTimer* progressReportTimer = nullptr;
    QMutex reportProgressMutex;
    QMutex processingMutex;

private:
    // Set from any kit task of the run, taken by its end report.
    std::atomic<bool> runFailed{false};
    QStringList failedKits; // guarded by failedKitsMutex
    QMutex failedKitsMutex;

    void startLiveTimer();
    void stopLiveTimer();
    // Settings of live processing, with their defaults.
    static unsigned int liveIntervalSetting();
    static bool liveEnabledSetting();
};
