#include "DSP/DecaProcessor.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "SignalTeardown.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <cmath>

namespace {

// Tracks of a tag that an offline run recomputes from scratch.
const QList<Track::TrackIDs> kTagResultTracks = {Track::DW1000_3DPOSITION_REF1,
                                                 Track::DW1000_3DPOSITION_REF2,
                                                 Track::DW1000_3DPOSITION_REF3,
                                                 Track::DW1000_3DPOSITION_REF4,
                                                 Track::DW1000_3DPOSITION_REF5,
                                                 Track::DW1000_3DPOSITION_REF6,
                                                 Track::DW1000_3DPOSITION_MEDIAN_ALL_REF,
                                                 Track::DW1000_3DPOSITION_SMOOTH_MEDIAN,
                                                 Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG};

// Tracks every tag gets when initialised, in this order.
const QList<Track::TrackIDs> kTagTracks = {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF,
                                           Track::DW1000_3DPOSITION_MEDIAN,
                                           Track::DW1000_3DPOSITION_SMOOTH_MEDIAN,
                                           Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG,
                                           Track::DW1000_3DPOSITION,
                                           Track::DW1000_3DPOSITION_REF1,
                                           Track::DW1000_3DPOSITION_REF2,
                                           Track::DW1000_3DPOSITION_REF3,
                                           Track::DW1000_3DPOSITION_REF4,
                                           Track::DW1000_3DPOSITION_REF5,
                                           Track::DW1000_3DPOSITION_REF6};

// 2^63 as a double: the first value no signed 64-bit integer holds.
constexpr double kInt64Limit = 9223372036854775808.0;

// A sample component that converts to an integer without undefined
// behaviour: finite, not negative, below 2^63.
bool convertible(double v)
{
    return std::isfinite(v) && v >= 0.0 && v < kInt64Limit;
}

bool toInt64(double v, qint64* out)
{
    if (!std::isfinite(v) || v >= kInt64Limit || v < -kInt64Limit)
        return false;
    *out = qint64(v);
    return true;
}

void addTrackUnlessPresent(TrackList* list, Track::TrackIDs id)
{
    if (!list || list->containsTrack(id))
        return;
    if (Track* track = QueltoFactory::constructTrackFromID(id))
        list->AddTrack(track);
}

} // namespace

// ---- stage runner ------------------------------------------------------------------

DecaStageRunner::DecaStageRunner(QObject* parent)
    : QObject(parent)
{
}

void DecaStageRunner::registerWorkerThread(QThread* thread, const QString& threadName)
{
    workerThread = thread;
    thread->setObjectName(threadName);
    moveToThread(thread);
}

// ---- construction ------------------------------------------------------------------

DecaProcessor::DecaProcessor()
    : Processor(4)
{
    for (quint8 n = 3; n <= 5; ++n)
        solverMap.insert(n, new FriedLanderSolver(nullptr, anchorPositions, n));
    for (quint8 j = 0; j < 4; ++j) {
        auto* thread = new QThread(nullptr);
        auto* runner = new DecaStageRunner(nullptr);
        stageRunners.insert(j, runner);
        runner->registerWorkerThread(thread, QStringLiteral("DecaPipeline") + QString::number(j));
        thread->start(QThread::InheritPriority);
    }
    decaStatTimer = new QTimer(nullptr);
    decaStatTimer->setInterval(1000);
    connect(decaStatTimer, &QTimer::timeout, this, &DecaProcessor::updateReceiveRate);
}

DecaProcessor::~DecaProcessor()
{
    dropOwnSignalConnections(this);
    qDebug() << " Destroy deca Processor";
    for (DecaStageRunner* runner : qAsConst(stageRunners))
        runner->workerThread->quit();
    for (DecaStageRunner* runner : qAsConst(stageRunners)) {
        QThread* thread = runner->workerThread;
        thread->wait();
        delete runner;
        delete thread;
    }
    stageRunners.clear();
    qDeleteAll(solverMap);
    solverMap.clear();
    delete decaStatTimer;
    decaStatTimer = nullptr;
}

QString DecaProcessor::SetupIdentifier()
{
    return QStringLiteral("TDOA ");
}

QString DecaProcessor::AppIdentifier()
{
    return QStringLiteral("Deca");
}

void DecaProcessor::setStatTimerRunning(bool running)
{
    if (!decaStatTimer)
        return;
    // The timer lives on the creator's thread; runs end on pool threads.
    if (QThread::currentThread() == decaStatTimer->thread()) {
        if (running)
            decaStatTimer->start();
        else
            decaStatTimer->stop();
    } else {
        QMetaObject::invokeMethod(decaStatTimer, running ? "start" : "stop", Qt::QueuedConnection);
    }
}

// ---- initialisation and runs ---------------------------------------------------------

void DecaProcessor::initProcessing()
{
    qCDebug(quProcessing) << "Init Deca processor";
    {
        QMutexLocker locker(&hitMissMutex);
        lastInsertedSampleNr.clear();
        lastInsertedSeqMap.clear();
    }
    tags.clear();
    TagNumbers.clear();
    anchors.clear();
    players.clear();
    place = nullptr;

    Measurement* m = currentMeasurement;
    auto* kitModel = m ? qobject_cast<DecaKitModel*>(m->getKitInMeasurementModel()) : nullptr;
    DecaPlacesModel* places = kitModel ? kitModel->getPlacesModel() : nullptr;
    place = places ? places->getSelectedPlace() : nullptr;
    if (!place) {
        qCDebug(quProcessing) << "Deca processor has no place selected";
        return;
    }
    qDebug().noquote() << " processors uses place saved in:  " << place->getAbsoluteFileName();
    place->calculateAnchorLocations();

    for (quint64 kitId : m->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DecaKit*>(kitModel->getKitByID(kitId));
        if (!kit)
            continue;
        const QList<QueltoteDevice*> kitTags = kit->getTags();
        for (QueltoteDevice* tag : kitTags)
            TagNumbers.append(tag->getDecaAddress());
        TagNumbers.append(TIMEMASTER_ADDRESS);
        players.append(kit);
        tags.append(kitTags);
        addTrackUnlessPresent(m->getTrackList(kitId), Track::DW1000_3DPOSITION);
    }

    for (QueltoteDevice* device : place->getAnchors()) {
        if (device && device->getDeviceRole() == QueltoteDevice::ROLE_ANCHOR)
            anchors.append(device);
    }

    for (QueltoteDevice* tag : qAsConst(tags)) {
        TrackList* list = m->getTrackList(tag->getSerial());
        for (Track::TrackIDs id : kTagTracks)
            addTrackUnlessPresent(list, id);
    }

    for (DecaKit* kit : qAsConst(players)) {
        if (TrackList* list = m->getTrackList(kit->getID())) {
            if (Track* track = list->getTrackById(Track::DW1000_3DPOSITION))
                track->clearSamples();
        }
        kit->initHeatmap(place->getDecaPlaceSize());
    }

    taamBuffered = createComlpeteTAAMPipe();
    setStatTimerRunning(true);
}

void DecaProcessor::startProcessing()
{
    QMutexLocker runLock(&processingMutex);
    performanceTimer.start();
    qCDebug(quTiming) << "Start processing (load and clear results) ";
    Measurement* m = currentMeasurement;
    if (!liveMode && m) {
        m->loadMeasurementDataFromDisk();
        QueltoHelper* helper = QueltoHelper::getInstance();
        for (QueltoteDevice* anchor : qAsConst(anchors)) {
            qDebug().noquote() << " processors uses anchor saved in:  " << anchor->getAbsoluteFileName();
            helper->clearTrackSamples(m->getDeviceTrack(anchor->getSerial(), Track::DW1000_NETWORK_STATS));
        }
        for (QueltoteDevice* tag : qAsConst(tags)) {
            for (Track::TrackIDs id : kTagResultTracks) {
                if (Track* track = m->getDeviceTrack(tag->getSerial(), id))
                    helper->clearTrackSamples(track);
            }
        }
    }
    qCDebug(quTiming) << "StartCalc: " << performanceTimer.elapsed() << " ms ";
    runStage0();
    runStage1();
    runStage2();
    runStage3();
    qCDebug(quTiming) << "EndCalc: " << performanceTimer.elapsed() << " ms ";
    if (!liveMode) {
        stopProcessing();
        if (m) {
            m->parallelSaveMeasurementData();
            m->emitSignalProcessingComplete();
        }
    }
}

void DecaProcessor::stopProcessing()
{
    Processor::stopProcessing();
    // The processor outlives its runs; its ticks must not keep writing into
    // a measurement that may be unloaded meanwhile.
    setStatTimerRunning(false);
    for (DecaKit* kit : qAsConst(players))
        kit->saveHeatmap();
}

// ---- stages ----------------------------------------------------------------------

void DecaProcessor::runStage0()
{
    TagAnchorArrivalMap map = createComlpeteTAAMPipe();
    fillTAAMPipe(anchors, &map);
    stage0Queue.enqueue(map);
}

void DecaProcessor::runStage1()
{
    TagAnchorArrivalMap result = createComlpeteTAAMPipe();
    if (!stage0Queue.isEmpty()) {
        TagAnchorArrivalMap input = stage0Queue.dequeue();
        mergeTAAMs(&taamBuffered, &input);
    }
    TagAnchorArrivalMap copy = copyTAAM(taamBuffered);
    printTAAMsizes(copy, QStringLiteral("$TAAM queued, stage 1 before strip"));
    const QPair<quint32, quint32> minMax = removeIncompleteSequences(&copy);
    const quint32 min = minMax.first;
    const quint32 max = minMax.second;
    if (min != 0) {
        result = compensateClockDriftPipe(copy, TIMEMASTER_ADDRESS, anchors, tags);
        const quint32 x = max > min + MAX_SEQS_BUFFER ? max - MAX_SEQS_BUFFER : min;
        removeSequences(&taamBuffered, x - 1);
    }
    stage1Queue.enqueue(result);
}

void DecaProcessor::runStage2()
{
    // The TDOA stage builds on this; until then its input is consumed.
    if (!stage1Queue.isEmpty())
        stage1Queue.dequeue();
}

void DecaProcessor::runStage3()
{
    if (!stage2Queue.isEmpty())
        stage2Queue.dequeue();
}

// ---- stage 0 -----------------------------------------------------------------------

TagAnchorArrivalMap DecaProcessor::createComlpeteTAAMPipe()
{
    AnchorArrivalMap perAnchor;
    for (QueltoteDevice* anchor : qAsConst(anchors))
        perAnchor.insert(anchor->getDevicePosition(), ArrivalMap());
    TagAnchorArrivalMap map;
    for (QueltoteDevice* tag : qAsConst(tags))
        map.insert(quint8(tag->getDecaEUI() & 0xFF), perAnchor);
    map.insert(TIMEMASTER_ADDRESS, perAnchor);
    return map;
}

void DecaProcessor::fillTAAMPipe(QList<QueltoteDevice*> anchorList, TagAnchorArrivalMap* initialMap)
{
    Measurement* m = currentMeasurement;
    bool anchorsChanged = false;
    for (QueltoteDevice* anchor : qAsConst(anchorList)) {
        const QVector3D location = anchor->getDeviceLocation();
        Track* track = m ? m->getDeviceTrack(anchor->getSerial(), Track::DW1000_TOA) : nullptr;
        if (!track) {
            qCDebug(quDsp) << "TOAtrack not found for anchor: " << int(anchor->getDecaAddress());
            continue;
        }
        const quint8 anchorNumber = anchor->getDevicePosition();
        transferTimeStampsPipe(initialMap, track, anchorNumber);
        if (!anchorPositions.contains(anchorNumber)) {
            anchorPositions.insert(anchorNumber, location);
            anchorsChanged = true;
        }
    }
    if (anchorsChanged) {
        for (FriedLanderSolver* solver : qAsConst(solverMap))
            solver->setAnchorPositions(anchorPositions);
    }
}

void DecaProcessor::transferTimeStampsPipe(TagAnchorArrivalMap* localTAAM, Track* sourceTrack, quint8 anchorNumber)
{
    const quint32 max = sourceTrack->getMaxSampleNumber();
    quint32 min = kFirstToaSample;
    if (liveMode) {
        QMutexLocker locker(&hitMissMutex);
        if (lastInsertedSampleNr.contains(anchorNumber))
            min = qMax(kFirstToaSample, lastInsertedSampleNr.value(anchorNumber) + 1);
        else
            min = qMax(kFirstToaSample, sourceTrack->getMinSampleNumber());
    }
    if (min > max)
        return;
    sourceTrack->requestData(min, max);
    const QPair<QList<quint32>, QList<QList<double>>> samples = sourceTrack->getVectorSamplePairs(min, max);
    sourceTrack->releaseData(min, max);

    bool inserted = false;
    for (const QList<double>& sample : samples.second) {
        if (sample.size() != 3)
            continue;
        // Outside bytes: a value no integer holds is skipped like a sample of
        // the wrong length.
        if (!convertible(sample.at(0)))
            continue;
        qint64 sender = 0;
        qint64 rawSequence = 0;
        if (!toInt64(sample.at(1), &sender) || !toInt64(sample.at(2), &rawSequence))
            continue;
        const quint8 senderNumber = quint8(sender & 0xFF);
        if (!TagNumbers.contains(senderNumber))
            continue;
        insertTimeStampPipe(localTAAM, anchorNumber, senderNumber, quint32(rawSequence), quint64(sample.at(0)));
        inserted = true;
    }
    if (inserted) {
        QMutexLocker locker(&hitMissMutex);
        lastInsertedSampleNr.insert(anchorNumber, max);
    }
}

void DecaProcessor::insertTimeStampPipe(TagAnchorArrivalMap* localTAAM, quint8 anchorNumber, quint8 tagNumber,
                                        quint32 sequenceNumber, quint64 timeStamp)
{
    QMutexLocker locker(&hitMissMutex);
    auto sender = localTAAM->find(tagNumber);
    if (sender == localTAAM->end())
        return;
    auto arrivals = sender->find(anchorNumber);
    if (arrivals == sender->end())
        return;

    quint32 last = lastInsertedSeqMap.value(tagNumber).value(anchorNumber, 0);
    if (last == 0)
        last = sequenceNumber;
    quint32& overflow = overflowMap[tagNumber][anchorNumber];
    quint32 seq = sequenceNumber + overflow;
    if (seq < last) {
        // Only a fall back by more than half the wrap step is a wrap; a
        // smaller one is a late or reordered blink, filed under its own
        // number without moving the offset or the counters.
        if (last - seq > kSequenceWrapStep / 2) {
            overflow += kSequenceWrapStep;
            seq = sequenceNumber + overflow;
        } else {
            arrivals->insert(seq, qint64(timeStamp));
            return;
        }
    }
    arrivals->insert(seq, qint64(timeStamp));

    const quint32 diff = seq - last;
    if (diff == 0) {
        qCDebug(quDsp) << " sequence repetition ";
    } else {
        HitMissInfo info;
        info.hit = diff == 1 ? 1 : 0;
        info.miss = diff == 1 ? 0 : diff;
        info.lastSeq = seq;
        info.lastSampleNr = 0;
        info.unixTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());
        hitMissMap[tagNumber][anchorNumber].append(info);
    }
    lastInsertedSeqMap[tagNumber][anchorNumber] = seq;
}

// ---- stage 1 -----------------------------------------------------------------------

void DecaProcessor::mergeTAAMs(TagAnchorArrivalMap* resultMap, TagAnchorArrivalMap* inputMap)
{
    for (auto sender = inputMap->cbegin(); sender != inputMap->cend(); ++sender) {
        auto target = resultMap->find(sender.key());
        if (target == resultMap->end())
            continue;
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            auto targetAnchor = target->find(anchor.key());
            if (targetAnchor == target->end())
                continue;
            for (auto stamp = anchor->cbegin(); stamp != anchor->cend(); ++stamp)
                targetAnchor->insert(stamp.key(), stamp.value());
        }
    }
}

AnchorArrivalMap DecaProcessor::copyAAM(AnchorArrivalMap in)
{
    in.detach();
    for (auto it = in.begin(); it != in.end(); ++it)
        it->detach();
    return in;
}

TagAnchorArrivalMap DecaProcessor::copyTAAM(TagAnchorArrivalMap in)
{
    in.detach();
    for (auto it = in.begin(); it != in.end(); ++it)
        *it = copyAAM(*it);
    return in;
}

QPair<quint32, quint32> DecaProcessor::removeIncompleteSequences(TagAnchorArrivalMap* inputMap)
{
    quint32 minSequence = 0xFFFFFFFFu;
    quint32 maxSequence = 0;
    for (auto sender = inputMap->begin(); sender != inputMap->end(); ++sender) {
        // An anchor that stopped hearing this sender long ago (more than the
        // buffer depth behind its others) no longer holds the sender back:
        // otherwise one silent anchor would cut every later slot of the tag.
        quint32 newest = 0;
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            if (!anchor->isEmpty())
                newest = qMax(newest, anchor->lastKey());
        }
        quint32 tagLastSeq = 0xFFFFFFFFu;
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            if (anchor->isEmpty())
                continue;
            const quint32 lastSeq = anchor->lastKey();
            if (quint64(lastSeq) + MAX_SEQS_BUFFER < newest)
                continue;
            if (lastSeq < tagLastSeq) {
                tagLastSeq = lastSeq;
                minSequence = qMin(minSequence, lastSeq);
                maxSequence = qMax(maxSequence, lastSeq);
            }
        }
        for (auto anchor = sender->begin(); anchor != sender->end(); ++anchor) {
            auto cut = anchor->upperBound(tagLastSeq);
            while (cut != anchor->end())
                cut = anchor->erase(cut);
        }
    }
    return qMakePair(minSequence, maxSequence);
}

void DecaProcessor::removeSequences(TagAnchorArrivalMap* inputMap, quint32 removeUpToSeq)
{
    for (auto sender = inputMap->begin(); sender != inputMap->end(); ++sender) {
        for (auto anchor = sender->begin(); anchor != sender->end(); ++anchor) {
            auto it = anchor->begin();
            while (it != anchor->end() && it.key() < removeUpToSeq)
                it = anchor->erase(it);
        }
    }
}

TagAnchorArrivalMap DecaProcessor::compensateClockDriftPipe(TagAnchorArrivalMap inMap, quint8 TimeMasterNr,
                                                            QList<QueltoteDevice*> anchorList,
                                                            QList<QueltoteDevice*> tagList)
{
    TagAnchorArrivalMap result = createComlpeteTAAMPipe();
    for (QueltoteDevice* anchor : qAsConst(anchorList)) {
        const quint8 a = anchor->getDecaAddress();
        if (!inMap.contains(TimeMasterNr) || !inMap.value(TimeMasterNr).contains(a)) {
            qDebug().noquote() << "AnchorNumber: " + QString::number(a) + " not found for TimeMaster, aborting.";
            continue;
        }
        const ArrivalMap mapTM = inMap.value(TimeMasterNr).value(a);
        if (mapTM.size() < 2)
            continue;
        auto previous = mapTM.cbegin();
        for (auto current = std::next(previous); current != mapTM.cend(); previous = current, ++current) {
            const quint32 seq2 = current.key();
            const double ts1 = double(previous.value());
            double ts2 = double(current.value());
            // The anchor's 40-bit clock wrapped within this period: every
            // stamp of the slot below the previous time-master stamp lies
            // after the wrap, the tags' as much as the time master's.
            const bool wrapped = ts1 > ts2;
            if (wrapped) {
                ts2 += double(kTimeStampWrap);
                qCDebug(quPipe) << " added overflow value";
            }
            const quint64 period = quint64(quint32(seq2 - previous.key())) * kTicksPerTimeMasterPeriod;
            const double k = (ts2 - ts1) / double(period);
            // A factor of 0 (a repeated stamp) has no quotient.
            if (!(std::fabs(k) < kDriftFactorBound) || k == 0.0)
                continue;
            qint64 tsTMfiltered = 0;
            if (!toInt64(ts2 / k, &tsTMfiltered))
                continue;
            auto resultTM = result.find(TimeMasterNr);
            if (resultTM != result.end() && resultTM->contains(a))
                (*resultTM)[a].insert(seq2, tsTMfiltered);
            qDebug() << "TM seq " << seq2 << " on anchor " << int(a) << ": " << tsTMfiltered;

            for (QueltoteDevice* tag : qAsConst(tagList)) {
                const quint8 t = tag->getDecaAddress();
                auto inTag = inMap.constFind(t);
                if (inTag == inMap.cend() || !inTag->contains(a)) {
                    qDebug().noquote() << "AnchorNumber: " + QString::number(a)
                                              + " not found for tagNr:" + QString::number(t);
                    continue;
                }
                const ArrivalMap& tagMap = (*inTag)[a];
                auto stamp = tagMap.constFind(seq2);
                if (stamp == tagMap.cend())
                    continue;
                double value = double(stamp.value());
                if (value < ts1)
                    value += double(kTimeStampWrap);
                qint64 compensated = 0;
                if (!toInt64(value / k, &compensated))
                    continue;
                auto resultTag = result.find(t);
                if (resultTag == result.end() || !resultTag->contains(a))
                    continue;
                (*resultTag)[a].insert(seq2, compensated);
            }
        }
    }
    return result;
}

void DecaProcessor::makeTimeStampsMonotonicallyIncreasing(ArrivalMap* map)
{
    quint64 offset = 0;
    quint64 previous = 0;
    for (auto it = map->begin(); it != map->end(); ++it) {
        const quint64 stored = quint64(it.value());
        quint64 v = stored + offset;
        while (v < previous) {
            offset += kTimeStampWrap;
            v = stored + offset;
        }
        it.value() = qint64(v);
        previous = v;
    }
}

// ---- receive statistics ------------------------------------------------------------

void DecaProcessor::updateReceiveRate()
{
    QMutexLocker locker(&hitMissMutex);
    TagAnchorArrivalMap map = createComlpeteTAAMPipe();
    for (QueltoteDevice* anchor : qAsConst(anchors))
        fillDecaStatTrack(anchor, hitMissMap, &map);
    clearHitMissMap();
}

void DecaProcessor::fillDecaStatTrack(QueltoteDevice* anchor, HitMissPerTagAndAnchor hitMissMap,
                                      TagAnchorArrivalMap* map)
{
    Measurement* m = currentMeasurement;
    TrackList* list = m ? m->getTrackList(anchor->getSerial()) : nullptr;
    Track* dest = list ? list->getTrackById(Track::DW1000_NETWORK_STATS, true) : nullptr;
    if (!dest) {
        qCDebug(quDsp) << "no statistics track for anchor" << anchor->getSerial();
        return;
    }
    const quint8 a = anchor->getDevicePosition();
    QList<double> rates;
    for (auto sender = map->cbegin(); sender != map->cend(); ++sender) {
        const double rate = calcHitRatePerc(hitMissMap.value(sender.key()).value(a));
        if (sender.key() == TIMEMASTER_ADDRESS)
            rates.prepend(rate);
        else
            rates.append(rate);
    }
    dest->AddVectorSample(lastInsertedSampleNr.value(a, 0), rates);
}

double DecaProcessor::calcHitRatePerc(HitMissInfoList currentInfoList)
{
    quint32 hits = 0;
    quint32 misses = 0;
    for (const HitMissInfo& info : qAsConst(currentInfoList)) {
        hits += info.hit;
        misses += info.miss;
    }
    const quint32 total = hits + misses;
    if (total == 0)
        return 0.0;
    const double rate = 100.0 / double(total) * double(hits);
    if (rate > 0.0 && rate < 50.0)
        qCDebug(quLive) << " hit/miss " << hits << "/" << misses;
    return rate;
}

void DecaProcessor::clearHitMissMap()
{
    hitMissMap.clear();
    for (QueltoteDevice* anchor : qAsConst(anchors)) {
        for (QueltoteDevice* tag : qAsConst(tags))
            hitMissMap[tag->getDecaAddress()][anchor->getDevicePosition()] = HitMissInfoList();
    }
}

// ---- diagnostic dumps ----------------------------------------------------------------

namespace {
void dumpHeader(const QString& name)
{
    if (quPipe().isDebugEnabled())
        qCDebug(quPipe).noquote() << "============" + name + " ==============";
}
void dumpFooter()
{
    if (quPipe().isDebugEnabled())
        qCDebug(quPipe).noquote() << "====================================";
}
} // namespace

void DecaProcessor::printTAAMsizes(TagAnchorArrivalMap map, QString name)
{
    if (!quPipe().isDebugEnabled())
        return;
    dumpHeader(name);
    for (auto sender = map.cbegin(); sender != map.cend(); ++sender) {
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            const quint32 low = anchor->isEmpty() ? 0 : anchor->firstKey();
            const quint32 high = anchor->isEmpty() ? 0 : anchor->lastKey();
            qCDebug(quPipe) << "Tag: " << int(sender.key()) << " Anchor: " << int(anchor.key())
                            << " seqs: " << anchor->size() << " min: " << low << high;
        }
    }
    dumpFooter();
}

void DecaProcessor::printTDOAresSizes(TdoaResMap map, QString name)
{
    if (!quPipe().isDebugEnabled())
        return;
    dumpHeader(name);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const quint32 low = it->isEmpty() ? 0 : it->firstKey();
        const quint32 high = it->isEmpty() ? 0 : it->lastKey();
        qCDebug(quPipe) << "TagAnchorPairID: " << it.key() << " seqs: " << it->size() << " min: " << low << high;
    }
    dumpFooter();
}

void DecaProcessor::printSeqPerTagSizes(QMap<quint8, quint32> map, QString name)
{
    if (!quPipe().isDebugEnabled())
        return;
    dumpHeader(name);
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        qCDebug(quPipe) << "Tag: " << int(it.key()) << " max seqs: " << it.value();
    dumpFooter();
}

void DecaProcessor::printHitMissMap(HitMissPerTagAndAnchor hitMissMap, QString name)
{
    dumpHeader(name);
    const int anchorCount = anchors.size();
    for (auto sender = hitMissMap.cbegin(); sender != hitMissMap.cend(); ++sender) {
        QString line = QString::number(sender.key());
        for (int a = 1; a <= anchorCount; ++a)
            line += QLatin1Char('\t') + QString::number(calcHitRatePerc(sender->value(quint8(a)))) + QLatin1Char('\t');
        // Written whether or not the category is enabled, under its name.
        QMessageLogger(nullptr, 0, nullptr, quPipe().categoryName()).debug().noquote() << line;
    }
    dumpFooter();
}

void DecaProcessor::printAnchorsPerTagAndSequence(TagAnchorArrivalMap map)
{
    if (!quPipe().isDebugEnabled())
        return;
    qCDebug(quPipe).noquote() << "============ Anchors per tag and sequence ==============";
    QMap<quint32, QMap<quint8, QList<quint8>>> bySequence;
    for (auto sender = map.cbegin(); sender != map.cend(); ++sender) {
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            for (auto seq = anchor->cbegin(); seq != anchor->cend(); ++seq)
                bySequence[seq.key()][sender.key()].append(anchor.key());
        }
    }
    for (auto seq = bySequence.cbegin(); seq != bySequence.cend(); ++seq) {
        for (auto sender = seq->cbegin(); sender != seq->cend(); ++sender) {
            QString anchorsText;
            for (quint8 a : sender.value())
                anchorsText += QString::number(a) + QLatin1Char(',');
            qCDebug(quPipe).noquote() << "tag: " << int(sender.key()) << " Sequence " << seq.key()
                                      << " anchors: " << anchorsText;
        }
    }
}
