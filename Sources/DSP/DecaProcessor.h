#pragma once

#include "DSP/FriedLanderSolver.h"
#include "DSP/KernelProcessor.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QVector>
#include <QVector3D>

class DecaKit;
class DecaPlace;
class QThread;
class QTimer;
class QueltoteDevice;
class Track;
class TrackList;

// Types of the UWB positioning pipeline. Maps are held by value: a copy
// handed from one stage to the next is independent of its source (QMap
// copies on write), and nothing outlives the stage that consumed it.
struct AnchorPosition
{
    quint8 anchorNumber = 0;
    QVector3D anchorPosition;
};
typedef QMap<quint32, qint64> ArrivalMap;
typedef QMap<quint8, ArrivalMap> AnchorArrivalMap;
typedef QMap<quint8, AnchorArrivalMap> TagAnchorArrivalMap;
typedef QPair<AnchorPosition, AnchorPosition> AnchorPair;
typedef QMap<quint16, AnchorPair> AnchorPairMap;
typedef QMap<quint32, QMap<quint32, double>> TdoaResMap;
typedef QMap<quint8, quint32> SeqPerDeviceMap;

struct HitMissInfo
{
    quint32 hit = 0;
    quint32 miss = 0;
    quint32 lastSeq = 0;
    quint32 lastSampleNr = 0;
    quint64 unixTimeStamp = 0;
};
// Between two statistics ticks stage 0 keeps a single entry here, the
// running hit and miss totals of one sender at one anchor.
typedef QVector<HitMissInfo> HitMissInfoList;
typedef QMap<quint8, HitMissInfoList> HitMissPerAnchor;
typedef QMap<quint8, HitMissPerAnchor> HitMissPerTagAndAnchor;
typedef QMap<quint8, QMap<quint8, quint32>> LastInsertedSeqPerTagAndAnchor;
typedef QMap<quint8, QMap<quint8, quint32>> OverflowRegisterPerTagAndAnchor;

// A runner object parked on one of the pipeline's worker threads.
class DecaStageRunner : public QObject
{
    Q_OBJECT
public:
    explicit DecaStageRunner(QObject* parent = nullptr);
    void registerWorkerThread(QThread* thread, const QString& threadName);

    QThread* workerThread = nullptr;
};

// Locates the players of a football match from the time stamps the UWB
// anchors record: stage 0 files the blinks into arrival maps, stage 1
// brings every anchor's clock onto the time master's time base, stages 2
// and 3 turn them into positions. A timer reports the anchors' receive
// rates once a second.
class DecaProcessor : public KernelProcessor
{
    Q_OBJECT
public:
    static constexpr quint8 NUM_ANCHORS = 6;
    static constexpr quint8 TIMEMASTER_ADDRESS = 255;
    static constexpr quint32 MAX_SEQS_BUFFER = 100;
    static constexpr quint32 kFirstToaSample = 10;
    static constexpr quint32 kSequenceWrapStep = 32766;
    static constexpr quint64 kTimeStampWrap = 1099511627776ULL; // 2^40
    static constexpr quint64 kTicksPerTimeMasterPeriod = 3194888178ULL;
    static constexpr double kDriftFactorBound = 1.1;

    DecaProcessor();
    ~DecaProcessor() override;

    QString SetupIdentifier() override;
    QString AppIdentifier() override;

    // An offline run works through the anchors' time stamps in blocks of
    // this many slots (sequence numbers), each handled as a live run, so
    // its memory does not grow with the match; 0 reads them in one pass.
    static constexpr quint32 kDefaultOfflineBlockSlots = 600;
    void setOfflineBlockSlots(quint32 slotCount) { offlineBlockSlots = slotCount; }
    quint32 getOfflineBlockSlots() const { return offlineBlockSlots; }
    // A block run saves and releases the chunks of its result tracks once
    // they hold this many samples (five minutes of slots), so that only the
    // chunks being written stay in memory; 0 leaves chunks at full size.
    static constexpr quint32 kDefaultResultChunkSamples = 6000;
    void setResultChunkSamples(quint32 sampleCount) { resultChunkSamples = sampleCount; }
    // Time spent in each stage (ns), passes through the stages and solves
    // made since construction.
    qint64 stageNanoseconds(int stage) const { return stage >= 0 && stage < 4 ? stageNanos[stage] : 0; }
    quint64 stagePasses() const { return passes; }
    quint64 solveCount() const { return solves; }

public slots:
    void startProcessing() override;
    void initProcessing() override;
    void stopProcessing() override;

public:
    void runStage0();
    void runStage1();
    void runStage2();
    void runStage3();

    // ---- stage 0 and 1 -------------------------------------------------------
    TagAnchorArrivalMap createComlpeteTAAMPipe();
    void fillTAAMPipe(QList<QueltoteDevice*> anchorList, TagAnchorArrivalMap* initialMap);
    void transferTimeStampsPipe(TagAnchorArrivalMap* localTAAM, Track* sourceTrack, quint8 anchorNumber);
    void insertTimeStampPipe(TagAnchorArrivalMap* localTAAM, quint8 anchorNumber, quint8 tagNumber,
                             quint32 sequenceNumber, quint64 timeStamp);
    void mergeTAAMs(TagAnchorArrivalMap* resultMap, TagAnchorArrivalMap* inputMap);
    AnchorArrivalMap copyAAM(AnchorArrivalMap in);
    TagAnchorArrivalMap copyTAAM(TagAnchorArrivalMap in);
    QPair<quint32, quint32> removeIncompleteSequences(TagAnchorArrivalMap* inputMap);
    void removeSequences(TagAnchorArrivalMap* inputMap, quint32 removeUpToSeq);
    TagAnchorArrivalMap compensateClockDriftPipe(TagAnchorArrivalMap inMap, quint8 TimeMasterNr,
                                                 QList<QueltoteDevice*> anchorList, QList<QueltoteDevice*> tagList);
    void makeTimeStampsMonotonicallyIncreasing(ArrivalMap* map);

    // ---- stage 2 and 3 -------------------------------------------------------
    static constexpr quint8 kFirstReference = 1;
    static constexpr double kPlausibleCoordinate = 100.0;
    static constexpr quint16 kMedianWindow = 5;
    static constexpr quint16 kMeanWindow = 7;
    static constexpr double kTicksPerSecond = 63897763560.0;

    quint16 calcAnchorPairId(AnchorPair pair);
    quint32 calcAnchorPairTagId(quint16 AnchorPairID, quint8 TagNr);
    void formAnchorPairsPipe(AnchorPairMap* map, quint8 numberOfAnchors, quint8 ReferenceAnchorNr);
    void formAnchorPairs(quint8 numberOfAnchors, quint8 ReferenceAnchorNr);
    ArrivalMap vectorDifference(ArrivalMap* a, ArrivalMap* b);
    ArrivalMap calculateTdoaPipeSinglePair(const TagAnchorArrivalMap& driftCompTaam, quint8 tagNr, quint8 anchorNumberB,
                                           quint8 anchorNumberA);
    TdoaResMap calcTDOApipe(const TagAnchorArrivalMap& taamCompensated, const QList<QueltoteDevice*>& tags);
    void getPositionTracks(quint8 ReferenceAnchorNr, Track** destTrackPosition, TrackList* tracks);
    QList<Track*> getSmoothedTracks(TrackList* tracks);
    bool calculateAllRefMedian(TrackList* tracks, quint32 seq);
    double median(QList<double> inSamples);
    double average(const QList<double>& inSamples);
    quint32 median3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize);
    quint32 average3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize);
    void smoothTagPositions(const QList<DecaKit*>& players);
    void calculatePlayerPositions(const QList<DecaKit*>& players);

    // ---- receive statistics and dumps ------------------------------------------
    void fillDecaStatTrack(QueltoteDevice* anchor, HitMissPerTagAndAnchor hitMissMap, TagAnchorArrivalMap* map);
    double calcHitRatePerc(HitMissInfoList currentInfoList);
    void clearHitMissMap();
    void printTAAMsizes(TagAnchorArrivalMap map, QString name);
    void printTDOAresSizes(TdoaResMap map, QString name);
    void printSeqPerTagSizes(QMap<quint8, quint32> map, QString name);
    void printHitMissMap(HitMissPerTagAndAnchor hitMissMap, QString name);
    void printAnchorsPerTagAndSequence(TagAnchorArrivalMap map);

private slots:
    void updateReceiveRate();

protected:
    // Time-stamp samples one read of a block fetches at a time.
    static constexpr quint32 kBlockReadSamples = 8192;
    // The unwrapped sequence number insertTimeStampPipe would file a raw
    // number under, without filing it.
    quint32 peekSequence(quint8 tagNumber, quint8 anchorNumber, quint32 sequenceNumber);
    void transferBlock(TagAnchorArrivalMap* localTAAM, Track* sourceTrack, quint8 anchorNumber, quint32 max);
    bool anchorsRead();
    // The last sequence number of a block starting at firstSequence.
    quint32 blockLimitAfter(quint64 firstSequence) const;
    void runStagesTimed();
    // After a block: the result tracks' written chunks leave memory.
    void retireResultChunks();

    quint32 offlineBlockSlots = kDefaultOfflineBlockSlots;
    quint32 resultChunkSamples = kDefaultResultChunkSamples;
    bool blockRun = false;
    bool blockLimitKnown = false;
    quint32 blockSequenceLimit = 0;
    quint32 blockNextSequence = 0xFFFFFFFFu;
    bool blockConsumed = false;
    qint64 stageNanos[4] = {0, 0, 0, 0};
    quint64 solves = 0;
    quint64 passes = 0;

    enum class WindowStatistic { Median, Mean };
    // The running statistic of both smoothing steps over forward windows.
    quint32 smooth3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize,
                           WindowStatistic statistic);
    TrackList* tagTracks(QueltoteDevice* tag) const;

    // Starts or stops the statistics timer on the thread it lives on.
    void setStatTimerRunning(bool running);

    QElapsedTimer performanceTimer;
    QTimer* decaStatTimer = nullptr;
    AnchorPositionMap anchorPositions;
    SeqPerDeviceMap lastInsertedSampleNr;
    QMap<quint32, AnchorPair> AnchorPairs;
    static constexpr double SPEED_OF_LIGHT = 299792458.0;
    QList<QueltoteDevice*> anchors;
    QList<QueltoteDevice*> tags;
    QList<DecaKit*> players;
    QMap<quint8, FriedLanderSolver*> solverMap;
    QQueue<TagAnchorArrivalMap> stage0Queue;
    QQueue<TagAnchorArrivalMap> stage1Queue;
    QQueue<QPair<TdoaResMap, TagAnchorArrivalMap>> stage2Queue;
    QMap<quint8, DecaStageRunner*> stageRunners;
    LastInsertedSeqPerTagAndAnchor lastInsertedSeqMap;
    HitMissPerTagAndAnchor hitMissMap;
    OverflowRegisterPerTagAndAnchor overflowMap;
    QList<quint8> TagNumbers;
    TagAnchorArrivalMap taamBuffered;
    QMutex hitMissMutex;
    DecaPlace* place = nullptr;
};
