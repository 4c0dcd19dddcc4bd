/*
 * Turns the arrival times that fixed anchors record for radio tags into tag and player positions.
 * Each pass runs four stages linked by queues: new stamps are sorted by sender, anchor and
 * sequence number, merged into a carried buffer and freed of clock drift, turned into range
 * differences, and solved, combined and smoothed into tracks. initProcessing has to come first, as
 * it fills the device lists and the buffer's slots that the stages work on. A live run makes one
 * pass over what is new, while a recording is read whole or in blocks of sequence numbers. The
 * read positions and hit counters are shared with a statistics timer on another thread and guarded
 * by hitMissMutex.
 */
#include "DSP/DecaProcessor.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/LockOrder.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "SignalTeardown.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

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

// The lower limit is included because -2^63 still fits, while 2^63 does not. On failure the target
// keeps its old value.
bool toInt64(double v, qint64* out)
{
    if (!std::isfinite(v) || v >= kInt64Limit || v < -kInt64Limit)
        return false;
    *out = qint64(v);
    return true;
}

// Drops the samples of the loaded chunks of `track` that end before
// `before`, except the chunk being written. releaseChunk saves unsaved
// samples first and refuses pinned chunks; a track held against releases
// keeps everything.
void releaseChunksBefore(Track* track, quint64 before)
{
    if (!track)
        return;
    // retireWrittenChunks calls in here with the same mutex held, so the lock has to be one that a
    // thread may take twice.
    OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
    if (track->getChunkReleaseLockCount() != 0)
        return;
    TrackChunk* current = track->getCurrentChunk();
    // Iterates over a copy of the map, so releasing chunks cannot upset the loop.
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    for (TrackChunk* chunk : loaded) {
        if (chunk != current && quint64(chunk->getMaxSample()) < before)
            track->releaseChunk(chunk);
    }
}

// Ends the chunk `track` is writing once it holds `minimum` samples, so
// that it is saved once and leaves memory, while every sample from
// `keepFrom` on (which a later pass writes again or reads) moves on into
// the new chunk: a sample number is never held by two chunks. Then every
// loaded chunk but the one being written is released.
void retireWrittenChunks(Track* track, quint64 keepFrom, quint32 minimum)
{
    if (!track)
        return;
    OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
    if (track->getChunkReleaseLockCount() != 0)
        return;
    TrackChunk* current = track->getCurrentChunk();
    // A minimum of 0 never ends a chunk. One that begins at or after keepFrom is left alone too,
    // because all its samples would only move to the next chunk.
    if (current && minimum > 0 && current->getNumberOfSamples() >= minimum
        && quint64(current->getMinSample()) < keepFrom) {
        const quint32 last = current->getMaxSample();
        QPair<QList<quint32>, QList<QList<double>>> tail;
        // With a chunk of 1000 to 5000 and keepFrom 4801, samples 4801 to 5000 are read, removed
        // and put at the start of the new chunk, and 1000 to 4800 stay behind. The tail has to be
        // read before it is removed, and removed before the new chunk begins.
        if (keepFrom <= last) {
            const quint32 first = quint32(keepFrom);
            track->requestData(first, last);
            tail = track->getVectorSamplePairs(first, last);
            track->releaseData(first, last);
            track->removeSamples(first, last);
        }
        track->startNewChunk();
        for (int i = 0; i < tail.first.size(); ++i)
            track->AddVectorSample(tail.first.at(i), tail.second.at(i));
    }
    // The bound is 2^32, above every 32-bit sample number, so no loaded chunk is spared for its
    // range.
    releaseChunksBefore(track, 0x100000000ULL);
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

// The runner must have no parent and be called from the thread it lives in; Qt refuses to move it
// otherwise.
void DecaStageRunner::registerWorkerThread(QThread* thread, const QString& threadName)
{
    workerThread = thread;
    thread->setObjectName(threadName);
    moveToThread(thread);
}

// ---- construction ------------------------------------------------------------------

DecaProcessor::DecaProcessor()
    : KernelProcessor()
{
    // One solver per number of range differences. Stage 3 picks it by its count, so a count
    // outside 3 to 5 finds none and gives no position.
    for (quint8 n = 3; n <= 5; ++n)
        solverMap.insert(n, new FriedLanderSolver(nullptr, anchorPositions, n));
    // Threads and runners are created without parents; the destructor ends and deletes them.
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
    // Comes first, so that no timer tick or other signal reaches the object while its members are
    // being taken down.
    dropOwnSignalConnections(this);
    qDebug() << " Destroy deca Processor";
    // All threads are told to quit before the first wait, so they wind down side by side.
    for (DecaStageRunner* runner : qAsConst(stageRunners))
        runner->workerThread->quit();
    for (DecaStageRunner* runner : qAsConst(stageRunners)) {
        QThread* thread = runner->workerThread;
        // Deleting a QThread that still runs ends the program, and the runner lives in that
        // thread, so both may go only after the wait.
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
        // Queued: a stop from a pool thread takes effect when the timer's thread next handles its
        // events, and a tick may still come before that.
        QMetaObject::invokeMethod(decaStatTimer, running ? "start" : "stop", Qt::QueuedConnection);
    }
}

// ---- initialisation and runs ---------------------------------------------------------

void DecaProcessor::initProcessing()
{
    // Collects place, kits, tags and anchors from the current measurement and makes the tracks the
    // stages write to. Without a selected place it returns with empty lists and the statistics
    // timer untouched.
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
    // Has to precede the runs: fillTAAMPipe reads each anchor's location and hands it to the
    // solvers.
    place->calculateAnchorLocations();

    for (quint64 kitId : m->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DecaKit*>(kitModel->getKitByID(kitId));
        if (!kit)
            continue;
        const QList<QueltoteDevice*> kitTags = kit->getTags();
        for (QueltoteDevice* tag : kitTags)
            TagNumbers.append(tag->getDecaAddress());
        // The time master is no kit tag, but its blinks must pass the same sender filter. With
        // several kits its number is in the list more than once, which does no harm as the list is
        // only searched.
        TagNumbers.append(TIMEMASTER_ADDRESS);
        players.append(kit);
        tags.append(kitTags);
        addTrackUnlessPresent(m->getTrackList(kitId), Track::DW1000_3DPOSITION);
    }

    for (QueltoteDevice* device : place->getAnchors()) {
        if (device && device->getDeviceRole() == QueltoteDevice::ROLE_ANCHOR)
            anchors.append(device);
    }
    // The statistics tick runs on the GUI thread: making and saving every
    // anchor's statistics track there, on its first tick, took longer than
    // a tick may.
    for (QueltoteDevice* anchor : qAsConst(anchors))
        addTrackUnlessPresent(m->getTrackList(anchor->getSerial()), Track::DW1000_NETWORK_STATS);

    for (QueltoteDevice* tag : qAsConst(tags)) {
        TrackList* list = m->getTrackList(tag->getSerial());
        for (Track::TrackIDs id : kTagTracks)
            addTrackUnlessPresent(list, id);
    }

    // Player tracks are emptied here, while startProcessing clears only the tags' results and the
    // anchors' statistics. calculatePlayerPositions goes on from the last sample it finds, so a
    // new computation of a recording needs this step first.
    for (DecaKit* kit : qAsConst(players)) {
        if (TrackList* list = m->getTrackList(kit->getID())) {
            if (Track* track = list->getTrackById(Track::DW1000_3DPOSITION))
                track->clearSamples();
        }
        kit->initHeatmap(place->getDecaPlaceSize());
    }

    // Needs the finished anchor and tag lists: the map gets its slots from them, and mergeTAAMs
    // drops stamps that have no slot.
    taamBuffered = createComlpeteTAAMPipe();
    setStatTimerRunning(true);
}

// Live, a call is one pass over the samples that have arrived. For a recording it loads the data,
// clears old results, runs all passes, then stops, saves and signals completion. The run lock is
// held throughout.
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
        // Old results must go before the stages run: the smoothing continues behind the last
        // sample of its destination, so leftovers would make it skip the recording.
        for (QueltoteDevice* tag : qAsConst(tags)) {
            TrackList* list = m->getTrackList(tag->getSerial());
            QList<Track*> results = getSmoothedTracks(list);
            for (quint8 reference = kFirstReference; reference <= NUM_ANCHORS; ++reference) {
                Track* track = nullptr;
                getPositionTracks(reference, &track, list);
                results.append(track);
            }
            for (Track* track : qAsConst(results)) {
                if (track)
                    helper->clearTrackSamples(track);
            }
        }
    }
    qCDebug(quTiming) << "StartCalc: " << performanceTimer.elapsed() << " ms ";
    if (!liveMode && offlineBlockSlots > 0) {
        // Block by block, each as a live run: the arrival maps and range
        // differences of a whole match would not fit in memory.
        {
            QMutexLocker locker(&hitMissMutex);
            // Makes the first block begin at the start of each anchor's track.
            lastInsertedSampleNr.clear();
        }
        blockRun = true;
        blockLimitKnown = false;
        // Each turn raises the limit up to which sequence numbers are accepted. With 1000 slots
        // and a first sequence of 50 the limits are 1049, 2049 and so on. If a block took nothing
        // and the next sequence seen is 90000, the limit jumps to 90999.
        do {
            blockConsumed = false;
            blockNextSequence = 0xFFFFFFFFu;
            runStagesTimed();
            if (!blockLimitKnown)
                break; // nothing to read at all
            // A gap in the sequence numbers is skipped rather than walked.
            if (!blockConsumed && blockNextSequence != 0xFFFFFFFFu)
                blockSequenceLimit = blockLimitAfter(blockNextSequence);
            else
                blockSequenceLimit = blockLimitAfter(quint64(blockSequenceLimit) + 1);
        } while (!anchorsRead());
        blockRun = false;
    } else {
        runStagesTimed();
    }
    qCDebug(quTiming) << "EndCalc: " << performanceTimer.elapsed() << " ms ";
    if (!liveMode) {
        stopProcessing();
        if (m) {
            // Saved after stopProcessing has stopped the timer and stored the heat maps, and
            // before the completion signal.
            m->parallelSaveMeasurementData();
            m->emitSignalProcessingComplete();
        }
    }
}

void DecaProcessor::stopProcessing()
{
    // Ends with the players' heat maps being saved, so they contain the points up to this stop.
    KernelProcessor::stopProcessing();
    // The processor outlives its runs; its ticks must not keep writing into
    // a measurement that may be unloaded meanwhile.
    setStatTimerRunning(false);
    for (DecaKit* kit : qAsConst(players))
        kit->saveHeatmap();
}

// ---- stages ----------------------------------------------------------------------

void DecaProcessor::runStagesTimed()
{
    // Runs one pass on the calling thread. Each stage takes the queue entry that the stage before
    // it has just added, so the order is fixed. The times add up over all passes, and dividing by
    // the pass count gives a mean.
    QElapsedTimer timer;
    timer.start();
    runStage0();
    stageNanos[0] += timer.nsecsElapsed();
    timer.restart();
    runStage1();
    stageNanos[1] += timer.nsecsElapsed();
    timer.restart();
    runStage2();
    stageNanos[2] += timer.nsecsElapsed();
    timer.restart();
    runStage3();
    stageNanos[3] += timer.nsecsElapsed();
    ++passes;
}

// Ends the block loop: true once each anchor with a time stamp track has been read to its last
// sample. This relies on transferBlock also counting unusable samples as read; a track ending in
// such samples would otherwise keep the loop running.
bool DecaProcessor::anchorsRead()
{
    Measurement* m = currentMeasurement;
    for (QueltoteDevice* anchor : qAsConst(anchors)) {
        Track* track = m ? m->getDeviceTrack(anchor->getSerial(), Track::DW1000_TOA) : nullptr;
        if (!track)
            continue;
        const quint32 max = track->getMaxSampleNumber();
        QMutexLocker locker(&hitMissMutex);
        const auto read = lastInsertedSampleNr.constFind(anchor->getDevicePosition());
        if (max >= kFirstToaSample && (read == lastInsertedSampleNr.cend() || read.value() < max))
            return false;
    }
    return true;
}

// Queues a map in every pass, empty or not, so stage 1 always has one entry to take.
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
        // The buffer outlives the pass, so a slot whose stamps arrive spread over two passes is
        // completed here.
        mergeTAAMs(&taamBuffered, &input);
    }
    // Cutting happens on the copy only. Stamps that some anchors have and others still lack stay
    // in the buffer for a later pass.
    TagAnchorArrivalMap copy = copyTAAM(taamBuffered);
    printTAAMsizes(copy, QStringLiteral("$TAAM queued, stage 1 before strip"));
    const QPair<quint32, quint32> minMax = removeIncompleteSequences(&copy);
    const quint32 min = minMax.first;
    const quint32 max = minMax.second;
    // Besides skipping a lowest sequence of 0, the test keeps x - 1 below from wrapping round. An
    // empty buffer gives a min of 0xFFFFFFFF, passes, and yields empty maps.
    if (min != 0) {
        result = compensateClockDriftPipe(copy, TIMEMASTER_ADDRESS, anchors, tags);
        // Slots up to x - 2 leave the buffer. Slot x - 1 stays because the drift of slot x is
        // measured from it. Were the buffer depth 100, min 480 and max 500 would give x = 480, and
        // min 200 with max 500 would give 400, so a sender far behind cannot make the buffer grow.
        const quint32 x = max > min + MAX_SEQS_BUFFER ? max - MAX_SEQS_BUFFER : min;
        removeSequences(&taamBuffered, x - 1);
    }
    stage1Queue.enqueue(result);
}

void DecaProcessor::runStage2()
{
    if (stage1Queue.isEmpty())
        return;
    const TagAnchorArrivalMap compensated = stage1Queue.dequeue();
    // The compensated map travels along with the distances, because stage 3 takes its sequence
    // numbers from it.
    stage2Queue.enqueue(qMakePair(calcTDOApipe(compensated, tags), compensated));
}

void DecaProcessor::runStage3()
{
    if (stage2Queue.isEmpty())
        return;
    const QPair<TdoaResMap, TagAnchorArrivalMap> entry = stage2Queue.dequeue();
    const TdoaResMap& distances = entry.first;
    const TagAnchorArrivalMap& compensated = entry.second;
    const auto master = compensated.constFind(TIMEMASTER_ADDRESS);
    // Without the time master there is no list of slots to solve.
    if (master == compensated.cend() || master->isEmpty())
        return;
    // The slots are those the time master has at its lowest-numbered anchor; they serve all
    // references and tags of this pass.
    const QList<quint32> sequences = master->cbegin()->keys();
    Measurement* m = currentMeasurement;
    if (!m)
        return;

    QList<double> tdoa;
    QList<quint32> ids;
    QList<double> residuals;
    // Solves each slot once per reference anchor. The results go to separate tracks, which
    // calculateAllRefMedian later merges into one position.
    for (quint8 reference = kFirstReference; reference <= NUM_ANCHORS; ++reference) {
        AnchorPairMap pairs;
        formAnchorPairsPipe(&pairs, NUM_ANCHORS, reference);
        if (!master->contains(reference))
            continue;
        for (QueltoteDevice* tag : qAsConst(tags)) {
            const quint8 t = tag->getDecaAddress();
            Track* positions = nullptr;
            getPositionTracks(reference, &positions, tagTracks(tag));
            if (!positions)
                continue;
            for (const quint32 s : sequences) {
                tdoa.clear();
                ids.clear();
                int count = 0;
                // Values and ids are appended together, because the solver matches them by index.
                for (auto pair = pairs.cbegin(); pair != pairs.cend(); ++pair) {
                    const quint32 id = calcAnchorPairTagId(pair.key(), t);
                    const auto perPair = distances.constFind(id);
                    // The placeholder iterator for a missing pair is never compared, as the next
                    // condition tests the pair first.
                    const auto value = perPair == distances.cend() ? QMap<quint32, double>::const_iterator()
                                                                   : perPair->constFind(s);
                    if (perPair != distances.cend() && value != perPair->cend()) {
                        tdoa.append(value.value());
                        ids.append(id);
                        ++count;
                    } else {
                        qCDebug(quFriedlander).noquote() << " Seq: " << s << "of Tag" << int(t)
                                                         << " not found on anchor: " << QString::number(id >> 8, 16);
                    }
                }
                // A plane position needs at least three differences here, which means four anchors
                // including the reference.
                FriedLanderSolver* solver = count >= 3 ? solverMap.value(quint8(count)) : nullptr;
                if (!solver)
                    continue;
                residuals.clear();
                bool ok = false;
                const QPair<double, double> xy = solver->TDOAfriedlander_topo(tdoa, ids, &residuals, &ok);
                // A failed solve has no position: written as the origin it
                // would pass the plausibility bound and pull every combined,
                // smoothed and player position towards it.
                ++solves;
                if (!ok)
                    continue;
                // Layout of a position sample: x, y, 0, the number of residuals, then the
                // residuals. Three residuals make seven components. calculateAllRefMedian reads
                // the count at index 3 and the residuals from index 4.
                QList<double> sample{xy.first, xy.second, 0.0, double(residuals.size())};
                sample.append(residuals);
                positions->AddVectorSample(s, sample);
                qCDebug(quPipe) << " Tag " << int(t) << " seq: " << s << " x: " << xy.first << " y: " << xy.second
                                << " count: " << count;
            }
            // A block run saves at its end, like a live run: saving every
            // block would write each chunk over again.
            if (!liveMode && !blockRun)
                positions->saveAndReleaseData();
        }
    }

    // Runs only after all references are solved, since it reads all their tracks at the same
    // sequence number.
    for (QueltoteDevice* tag : qAsConst(tags)) {
        TrackList* list = tagTracks(tag);
        if (!list)
            continue;
        for (const quint32 s : sequences)
            calculateAllRefMedian(list, s);
    }
    // Tags before players: the player position is the mean of the smoothed tag positions written
    // here.
    smoothTagPositions(players);
    calculatePlayerPositions(players);
    if (blockRun)
        retireResultChunks();
}

void DecaProcessor::retireResultChunks()
{
    // Later passes compute again only the slots stage 1 still buffers.
    quint64 rewritten = 0x100000000ULL;
    // Finds the lowest sequence still in the buffer. Everything from there on may be solved again,
    // so it has to stay in the chunks being written; an empty buffer leaves the bound above all
    // sample numbers.
    for (auto sender = taamBuffered.cbegin(); sender != taamBuffered.cend(); ++sender) {
        for (auto anchor = sender->cbegin(); anchor != sender->cend(); ++anchor) {
            if (!anchor->isEmpty())
                rewritten = qMin<quint64>(rewritten, anchor->firstKey());
        }
    }
    Measurement* m = currentMeasurement;
    if (!m)
        return;
    // What each track's next pass still reads or writes again stays: the
    // smoothing reads on from its destination's end, the player positions
    // compute their last sample again.
    auto next = [](Track* track) { return track ? quint64(track->getMaxSampleNumber()) + 1 : 0; };
    // For each tag, the sample from which its player's computation reads on. A tag found in two
    // kits keeps the lower number.
    QHash<QueltoteDevice*, quint64> playerFrom;
    for (DecaKit* kit : qAsConst(players)) {
        if (!kit)
            continue;
        TrackList* kitList = m->getTrackList(kit->getID());
        Track* dest = kitList ? kitList->getTrackById(Track::DW1000_3DPOSITION) : nullptr;
        // Not one further: calculatePlayerPositions begins with the last sample it wrote, in the
        // destination as well as in the tags' tracks.
        const quint64 from = dest ? dest->getMaxSampleNumber() : 0;
        retireWrittenChunks(dest, from, resultChunkSamples);
        for (QueltoteDevice* tag : kit->getTags())
            playerFrom.insert(tag, qMin(playerFrom.value(tag, 0x100000000ULL), from));
    }
    for (QueltoteDevice* tag : qAsConst(tags)) {
        TrackList* list = tagTracks(tag);
        if (!list)
            continue;
        Track* combined = list->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF);
        Track* smoothMedian = list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN);
        Track* smoothMean = list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG);
        for (quint8 reference = kFirstReference; reference <= NUM_ANCHORS; ++reference) {
            Track* positions = nullptr;
            getPositionTracks(reference, &positions, list);
            retireWrittenChunks(positions, rewritten, resultChunkSamples);
        }
        // The combined track is both rewritten by stage 3 and read by the median smoothing. With
        // 950 as the lowest buffered slot and a median track ending at 900, samples from 901 on
        // are kept.
        retireWrittenChunks(combined, smoothMedian ? qMin(rewritten, next(smoothMedian)) : rewritten,
                            resultChunkSamples);
        // Without a mean track the bound is 0; then the chunk being written is never ended,
        // because no sample lies below it.
        retireWrittenChunks(smoothMedian, smoothMean ? next(smoothMean) : 0, resultChunkSamples);
        // Two readers count here: its own continuation and the player computation, which may lie
        // further back.
        retireWrittenChunks(smoothMean, qMin(next(smoothMean), playerFrom.value(tag, 0x100000000ULL)),
                            resultChunkSamples);
    }
}

// ---- stage 0 -----------------------------------------------------------------------

TagAnchorArrivalMap DecaProcessor::createComlpeteTAAMPipe()
{
    // Builds an empty slot for each pair of sender and anchor. These slots act as a filter,
    // because inserting and merging fill existing ones only. Tags are keyed by the low byte of
    // their EUI and later looked up by getDecaAddress, so the two must agree.
    AnchorArrivalMap perAnchor;
    for (QueltoteDevice* anchor : qAsConst(anchors))
        perAnchor.insert(anchor->getDevicePosition(), ArrivalMap());
    TagAnchorArrivalMap map;
    for (QueltoteDevice* tag : qAsConst(tags))
        map.insert(quint8(tag->getDecaEUI() & 0xFF), perAnchor);
    map.insert(TIMEMASTER_ADDRESS, perAnchor);
    return map;
}

// Reads each anchor's new stamps into the map. An anchor without a time stamp track is skipped,
// and its position is not passed to the solvers either.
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
        // A location is taken the first time its anchor number appears and kept from then on. The
        // solvers receive the whole table again only when an entry was added.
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
    // Fixed before reading, so samples that arrive during the read have higher numbers and belong
    // to the next pass.
    const quint32 max = sourceTrack->getMaxSampleNumber();
    if (blockRun) {
        transferBlock(localTAAM, sourceTrack, anchorNumber, max);
        return;
    }
    quint32 min = kFirstToaSample;
    // Live, reading resumes one behind the last sample taken: after 500 it starts at 501. The
    // first live pass starts at the lowest number the track has. A recording starts at
    // kFirstToaSample.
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
        // A usable sample has exactly three components: time stamp, sender, sequence number.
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
        // Only the low byte identifies the sender: 0x1A05 counts as 5.
        const quint8 senderNumber = quint8(sender & 0xFF);
        if (!TagNumbers.contains(senderNumber))
            continue;
        insertTimeStampPipe(localTAAM, anchorNumber, senderNumber, quint32(rawSequence), quint64(sample.at(0)));
        inserted = true;
    }
    // The read position moves only if a stamp was taken. A range without one is read again next
    // time, together with what has arrived since.
    if (inserted) {
        QMutexLocker locker(&hitMissMutex);
        lastInsertedSampleNr.insert(anchorNumber, max);
    }
}

// Block version of the read: takes the anchor's samples in order until one lies beyond the
// sequence limit. That sample is not counted as read, so the next block begins with it.
void DecaProcessor::transferBlock(TagAnchorArrivalMap* localTAAM, Track* sourceTrack, quint8 anchorNumber, quint32 max)
{
    quint32 min = kFirstToaSample;
    {
        QMutexLocker locker(&hitMissMutex);
        const auto read = lastInsertedSampleNr.constFind(anchorNumber);
        if (read != lastInsertedSampleNr.cend()) {
            if (read.value() >= max)
                return;
            min = qMax(kFirstToaSample, read.value() + 1);
        }
    }
    if (min > max)
        return;
    // One below the range means nothing has been read; the last step then leaves the read position
    // alone.
    quint32 consumed = min - 1;
    bool stop = false;
    // Counts in 64 bits, so a track that ends near the top of the 32-bit range cannot wrap the
    // counter and loop for ever.
    for (quint64 from = min; from <= max && !stop; from += kBlockReadSamples) {
        const quint32 first = quint32(from);
        const quint32 last = quint32(qMin<quint64>(max, from + kBlockReadSamples - 1));
        sourceTrack->requestData(first, last);
        const QPair<QList<quint32>, QList<QList<double>>> samples = sourceTrack->getVectorSamplePairs(first, last);
        sourceTrack->releaseData(first, last);
        for (int i = 0; i < samples.first.size(); ++i) {
            const QList<double>& sample = samples.second.at(i);
            qint64 sender = 0;
            qint64 rawSequence = 0;
            const bool usable = sample.size() == 3 && convertible(sample.at(0)) && toInt64(sample.at(1), &sender)
                                && toInt64(sample.at(2), &rawSequence) && TagNumbers.contains(quint8(sender & 0xFF));
            if (usable) {
                const quint8 senderNumber = quint8(sender & 0xFF);
                // Only looks at the number. A stamp beyond the limit is read again in the next
                // block, so its wrap must not be entered yet.
                const quint32 seq = peekSequence(senderNumber, anchorNumber, quint32(rawSequence));
                // The first usable stamp of the whole run sets the first limit, which then holds
                // for the other anchors of the block too.
                if (!blockLimitKnown) {
                    blockSequenceLimit = blockLimitAfter(seq);
                    blockLimitKnown = true;
                }
                // The rest belongs to later blocks.
                if (seq > blockSequenceLimit) {
                    // Keeps the lowest sequence any anchor stopped at. If the block stays empty,
                    // startProcessing places the next limit from there.
                    blockNextSequence = qMin(blockNextSequence, seq);
                    stop = true;
                    break;
                }
                insertTimeStampPipe(localTAAM, anchorNumber, senderNumber, quint32(rawSequence), quint64(sample.at(0)));
                blockConsumed = true;
            }
            // Unusable samples count as read as well, so the run gets past them.
            consumed = samples.first.at(i);
        }
        // Numbers without a sample at the end of the step are passed over too.
        if (!stop)
            consumed = last;
    }
    if (consumed >= min) {
        {
            QMutexLocker locker(&hitMissMutex);
            lastInsertedSampleNr.insert(anchorNumber, consumed);
        }
        // Read once: the stamps behind the block need no memory.
        releaseChunksBefore(sourceTrack, quint64(consumed) + 1);
    }
}

// Last sequence of a block that begins at firstSequence, both ends included: with 1000 slots, 50
// gives 1049.
quint32 DecaProcessor::blockLimitAfter(quint64 firstSequence) const
{
    // Saturates: sequence numbers from outside bytes may lie near the top.
    return quint32(qMin<quint64>(0xFFFFFFFFu, firstSequence + offlineBlockSlots - 1));
}

// Returns the sequence insertTimeStampPipe would file this stamp under, without changing the
// stored offset or the last number. The wrap rule has to be the same in both, or a block would end
// at the wrong stamp.
quint32 DecaProcessor::peekSequence(quint8 tagNumber, quint8 anchorNumber, quint32 sequenceNumber)
{
    QMutexLocker locker(&hitMissMutex);
    quint32 last = lastInsertedSeqMap.value(tagNumber).value(anchorNumber, 0);
    if (last == 0)
        last = sequenceNumber;
    const quint32 overflow = overflowMap.value(tagNumber).value(anchorNumber, 0);
    const quint32 seq = sequenceNumber + overflow;
    if (seq < last && last - seq > kSequenceWrapStep / 2)
        return seq + kSequenceWrapStep;
    return seq;
}

// Files one stamp under its sequence number with the wraps undone, and updates the counts of
// received and missed blinks. Were the wrap step 256, a 3 after 250 would be a fall of 247, more
// than half the step, and become 259. A 248 after 250 is merely late and stays 248.
void DecaProcessor::insertTimeStampPipe(TagAnchorArrivalMap* localTAAM, quint8 anchorNumber, quint8 tagNumber,
                                        quint32 sequenceNumber, quint64 timeStamp)
{
    QMutexLocker locker(&hitMissMutex);
    // A sender or anchor without a slot is dropped before any counter changes.
    auto sender = localTAAM->find(tagNumber);
    if (sender == localTAAM->end())
        return;
    auto arrivals = sender->find(anchorNumber);
    if (arrivals == sender->end())
        return;

    // 0 stands for no earlier stamp. The first one is then its own predecessor, so the difference
    // is 0 and it counts neither as hit nor as miss.
    quint32 last = lastInsertedSeqMap.value(tagNumber).value(anchorNumber, 0);
    if (last == 0)
        last = sequenceNumber;
    // Held as a reference: a wrap found below applies to all later stamps of this sender at this
    // anchor.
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
    // A repeated sequence number replaces the stamp stored before.
    arrivals->insert(seq, qint64(timeStamp));

    // A step of 1 is one hit. A larger step adds its whole size to the misses: from 10 to 15 adds
    // 5 and no hit.
    const quint32 diff = seq - last;
    if (diff == 0) {
        qCDebug(quDsp) << " sequence repetition ";
    } else {
        // The tick only reads the sums since the previous tick, so each event
        // is added to one running entry per sender and anchor: an entry per
        // stamp made a tick walk hundreds of thousands of them on the GUI
        // thread, and a run without ticks hold one for every stamp.
        HitMissInfoList& events = hitMissMap[tagNumber][anchorNumber];
        if (events.isEmpty())
            events.append(HitMissInfo());
        HitMissInfo& total = events.last();
        total.hit += diff == 1 ? 1 : 0;
        total.miss += diff == 1 ? 0 : diff;
        total.lastSeq = seq;
        total.lastSampleNr = 0;
        total.unixTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());
    }
    // Reached only by stamps that did not fall back, so the last number never decreases through a
    // late blink.
    lastInsertedSeqMap[tagNumber][anchorNumber] = seq;
}

// ---- stage 1 -----------------------------------------------------------------------

void DecaProcessor::mergeTAAMs(TagAnchorArrivalMap* resultMap, TagAnchorArrivalMap* inputMap)
{
    // Copies into existing slots only. Where both maps hold a sequence, the input's stamp replaces
    // the buffered one.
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
    // A QMap passed by value still shares its data with the caller; detaching each level makes the
    // copy independent at once.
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
    // Cuts each sender back to the last sequence that all its current anchors have reached: with
    // last numbers 105, 103 and 110, everything above 103 goes. The returned pair is the lowest
    // and highest of the numbers that lowered the search, here 103 and 105. Without stamps it is
    // 0xFFFFFFFF and 0.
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
            // Added in 64 bits, so a number near the top cannot wrap. Were the depth 100, an
            // anchor at 390 would be passed over once another has reached 500.
            if (quint64(lastSeq) + MAX_SEQS_BUFFER < newest)
                continue;
            if (lastSeq < tagLastSeq) {
                tagLastSeq = lastSeq;
                minSequence = qMin(minSequence, lastSeq);
                maxSequence = qMax(maxSequence, lastSeq);
            }
        }
        for (auto anchor = sender->begin(); anchor != sender->end(); ++anchor) {
            // upperBound starts behind tagLastSeq, so that slot itself stays.
            auto cut = anchor->upperBound(tagLastSeq);
            while (cut != anchor->end())
                cut = anchor->erase(cut);
        }
    }
    return qMakePair(minSequence, maxSequence);
}

// The bound itself survives; only smaller sequence numbers are erased.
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
    // For each anchor, compares the spacing of two time master stamps with the nominal spacing and
    // divides the later slot's stamps by that ratio. All anchors' stamps are thereby brought to
    // the time master's rate. The first slot of a map has no predecessor and gets no result.
    TagAnchorArrivalMap result = createComlpeteTAAMPipe();
    for (QueltoteDevice* anchor : qAsConst(anchorList)) {
        // Looks anchors up by address, while the slots were made from the device position; the two
        // must be equal for an anchor to be found.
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
            // The sequence difference stretches the period over lost blinks: from 10 to 12 it is
            // two periods. It cannot be 0, as the keys of a map differ.
            const quint64 period = quint64(quint32(seq2 - previous.key())) * kTicksPerTimeMasterPeriod;
            // Anchor ticks per nominal tick. If a period were 1000 ticks, stamps 5000 at sequence
            // 10 and 7002 at 12 would give 2002 / 2000 = 1.001, and 7002 becomes 6995 after
            // division and truncation. The test that follows is written so that a ratio that is no
            // number is rejected as well.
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

            // A tag's stamp of the same slot is divided by the same factor; a tag this anchor did
            // not hear in the slot is left out.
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
                // Independent of the wrapped flag: the clock may also wrap between the time
                // master's blink and the tag's, when ts2 is still above ts1.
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

// Adds whole wraps in place so that values never fall along the sequence, and carries the offset
// on to all later entries. If the wrap were 100, then 90, 5, 20, 10 would become 90, 105, 120,
// 210.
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

// ---- stage 2: time differences of arrival -------------------------------------------

quint16 DecaProcessor::calcAnchorPairId(AnchorPair pair)
{
    // Reference in the high byte, other anchor in the low byte: 3 and 5 give 3 * 256 + 5 = 773.
    // The pair 5 and 3 has a different id.
    return quint16(quint16(pair.first.anchorNumber) * 256 + pair.second.anchorNumber);
}

quint32 DecaProcessor::calcAnchorPairTagId(quint16 AnchorPairID, quint8 TagNr)
{
    // Appends the tag as the lowest byte: pair 773 and tag 7 give 197895. Shifting right by 8 bits
    // returns the pair.
    return quint32(AnchorPairID) * 256 + TagNr;
}

// Pairs the reference with each other anchor number from 1 up, the reference always first. Entries
// are added without clearing, so calcTDOApipe can gather the pairs of all references in one map.
// An anchor whose position is not known yet is entered at the origin.
void DecaProcessor::formAnchorPairsPipe(AnchorPairMap* map, quint8 numberOfAnchors, quint8 ReferenceAnchorNr)
{
    if (!map)
        return;
    AnchorPosition reference;
    reference.anchorNumber = ReferenceAnchorNr;
    reference.anchorPosition = anchorPositions.value(ReferenceAnchorNr, QVector3D(0, 0, 0));
    for (int i = 1; i <= int(numberOfAnchors); ++i) {
        if (i == ReferenceAnchorNr)
            continue;
        AnchorPosition other;
        other.anchorNumber = quint8(i);
        other.anchorPosition = anchorPositions.value(quint8(i), QVector3D(0, 0, 0));
        const AnchorPair pair(reference, other);
        map->insert(calcAnchorPairId(pair), pair);
    }
}

void DecaProcessor::formAnchorPairs(quint8 numberOfAnchors, quint8 ReferenceAnchorNr)
{
    // Unlike formAnchorPairsPipe this replaces the member's content, leaving the pairs of one
    // reference only.
    AnchorPairs.clear();
    AnchorPairMap pairs;
    formAnchorPairsPipe(&pairs, numberOfAnchors, ReferenceAnchorNr);
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        AnchorPairs.insert(it.key(), it.value());
}

// Subtracts b from a where both have the sequence, in one walk over the two sorted maps. {10: 7,
// 12: 9} minus {10: 4, 11: 1, 12: 5} gives {10: 3, 12: 4}. A null map gives an empty result.
ArrivalMap DecaProcessor::vectorDifference(ArrivalMap* a, ArrivalMap* b)
{
    ArrivalMap result;
    if (!a || !b)
        return result;
    auto other = b->cbegin();
    for (auto it = a->cbegin(); it != a->cend(); ++it) {
        while (other != b->cend() && other.key() < it.key())
            ++other;
        if (other == b->cend())
            break;
        if (other.key() != it.key())
            continue;
        qint64 difference = 0;
        // Stamps from outside bytes may lie far apart; a difference no
        // 64-bit integer holds has no value.
        if (__builtin_sub_overflow(it.value(), other.value(), &difference))
            continue;
        // Keys come in ascending order, so the hint at the end spares the search.
        result.insert(result.cend(), it.key(), difference);
    }
    return result;
}

// Arrival at B minus arrival at A, for one sender. calcTDOApipe passes the reference as A, so a
// positive value means the other anchor received the blink later.
ArrivalMap DecaProcessor::calculateTdoaPipeSinglePair(const TagAnchorArrivalMap& driftCompTaam, quint8 tagNr,
                                                      quint8 anchorNumberB, quint8 anchorNumberA)
{
    const auto sender = driftCompTaam.constFind(tagNr);
    if (sender == driftCompTaam.cend() || !sender->contains(anchorNumberA) || !sender->contains(anchorNumberB)) {
        qCDebug(quDsp).noquote().nospace() << "not all necessary data for Tdoa (tag,anchorA,anchorB: ) " << int(tagNr)
                                           << "," << int(anchorNumberA) << "," << int(anchorNumberB);
        return ArrivalMap();
    }
    ArrivalMap atB = sender->value(anchorNumberB);
    ArrivalMap atA = sender->value(anchorNumberA);
    return vectorDifference(&atB, &atA);
}

// Subtracts the time master's difference between two anchors from the tag's, which removes the
// unknown offset between the two clocks. With a tag at 1500 and 1200 and the time master at 1100
// and 850, 300 - 250 leaves 50 ticks, which are then divided into metres.
TdoaResMap DecaProcessor::calcTDOApipe(const TagAnchorArrivalMap& taamCompensated, const QList<QueltoteDevice*>& tags)
{
    AnchorPairMap pairs;
    for (quint8 reference = kFirstReference; reference <= NUM_ANCHORS; ++reference)
        formAnchorPairsPipe(&pairs, NUM_ANCHORS, reference);
    const double ticksPerMetre = kTicksPerSecond / SPEED_OF_LIGHT;
    TdoaResMap result;
    for (auto pair = pairs.cbegin(); pair != pairs.cend(); ++pair) {
        const quint8 a = pair->first.anchorNumber;
        const quint8 b = pair->second.anchorNumber;
        // The time master's difference is computed once per pair and
        // reused for every tag.
        ArrivalMap master = calculateTdoaPipeSinglePair(taamCompensated, TIMEMASTER_ADDRESS, b, a);
        for (QueltoteDevice* tag : tags) {
            const quint8 t = tag->getDecaAddress();
            ArrivalMap own = calculateTdoaPipeSinglePair(taamCompensated, t, b, a);
            const ArrivalMap d = vectorDifference(&own, &master);
            if (d.isEmpty())
                continue;
            // Created only for a non-empty difference, so a missing id tells stage 3 that the pair
            // has no data.
            QMap<quint32, double>& values = result[calcAnchorPairTagId(pair.key(), t)];
            for (auto it = d.cbegin(); it != d.cend(); ++it)
                values.insert(values.cend(), it.key(), double(it.value()) / ticksPerMetre);
        }
    }
    return result;
}

// ---- stage 3: positions ----------------------------------------------------------------

TrackList* DecaProcessor::tagTracks(QueltoteDevice* tag) const
{
    return currentMeasurement && tag ? currentMeasurement->getTrackList(tag->getSerial()) : nullptr;
}

void DecaProcessor::getPositionTracks(quint8 ReferenceAnchorNr, Track** destTrackPosition, TrackList* tracks)
{
    // For a number outside 1 to 6 the caller's pointer is left as it was, which is why callers set
    // it to null beforehand. A missing list or track gives null.
    if (!destTrackPosition || ReferenceAnchorNr < 1 || ReferenceAnchorNr > 6)
        return;
    static const Track::TrackIDs ids[] = {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2,
                                          Track::DW1000_3DPOSITION_REF3, Track::DW1000_3DPOSITION_REF4,
                                          Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6};
    *destTrackPosition = tracks ? tracks->getTrackById(ids[ReferenceAnchorNr - 1]) : nullptr;
}

QList<Track*> DecaProcessor::getSmoothedTracks(TrackList* tracks)
{
    QList<Track*> list;
    // The list has three entries in this order even if tracks are missing; their places hold null,
    // which callers must test.
    for (Track::TrackIDs id : {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN,
                               Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG})
        list.append(tracks ? tracks->getTrackById(id) : nullptr);
    return list;
}

// Merges the positions the references gave for one slot into their mean. The maps are keyed by
// residual sum, so of two solutions with the same sum one remains: x values 1.0, 1.4 and 3.0 with
// sums 0.2, 0.5 and 0.5 give (1.0 + 3.0) / 2 = 2.0.
bool DecaProcessor::calculateAllRefMedian(TrackList* tracks, quint32 seq)
{
    if (!tracks)
        return false;
    QMap<double, double> xs;
    QMap<double, double> ys;
    for (quint8 reference = kFirstReference; reference <= NUM_ANCHORS; ++reference) {
        Track* track = nullptr;
        getPositionTracks(reference, &track, tracks);
        if (!track)
            continue;
        bool exact = false;
        bool inexact = false;
        const QList<double> sample = track->getVectorSample(seq, &exact, &inexact, 0xFFFFFFFFu, QList<double>());
        // Neighbouring samples are not accepted as a substitute, and the residual count at index 3
        // has to exist.
        if (!exact || sample.size() <= 3)
            continue;
        const double r = sample.at(3);
        // The stored count is bounded by the components really there: a count of 5 in a sample of
        // six reads only two residuals. A negative or non-finite count reads none.
        const int count = std::isfinite(r) && r > 0.0 ? int(qMin(r, double(sample.size() - 4))) : 0;
        double residualSum = 0.0;
        for (int i = 0; i < count; ++i)
            residualSum += std::fabs(sample.at(4 + i));
        // Equal sums replace: the later reference wins.
        if (std::fabs(sample.at(0)) < kPlausibleCoordinate)
            xs.insert(residualSum, sample.at(0));
        // x and y are judged separately, so a reference may contribute one of them only. A value
        // that is no number fails the comparison.
        if (std::fabs(sample.at(1)) < kPlausibleCoordinate)
            ys.insert(residualSum, sample.at(1));
    }
    if (xs.isEmpty() || ys.isEmpty())
        return false;
    Track* combined = tracks->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF);
    if (!combined)
        return false;
    combined->AddVectorSample(seq, QList<double>{average(xs.values()), average(ys.values()), 0.0});
    return true;
}

double DecaProcessor::median(QList<double> inSamples)
{
    if (inSamples.isEmpty())
        return 0.0;
    // With an even number of values the upper of the two middle ones is taken, not their mean: 1,
    // 2, 3, 4 gives 3.
    std::sort(inSamples.begin(), inSamples.end());
    return inSamples.at(inSamples.size() / 2);
}

double DecaProcessor::average(const QList<double>& inSamples)
{
    if (inSamples.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (double v : inSamples)
        sum += v;
    return sum / double(inSamples.size());
}

quint32 DecaProcessor::median3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize)
{
    return smooth3dTracks(positionTrack, destinationTrack, windowSize, WindowStatistic::Median);
}

quint32 DecaProcessor::average3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize)
{
    return smooth3dTracks(positionTrack, destinationTrack, windowSize, WindowStatistic::Mean);
}

// Writes at each k the median or mean of the samples from k to k + windowSize, and continues
// behind the destination's last sample. With a window of 10, a source ending at 100 and a
// destination ending at 50, it fills 51 to 89; sample 51 covers 51 to 61. Returns the exclusive
// end, or 0 if there was nothing to do.
quint32 DecaProcessor::smooth3dTracks(Track* positionTrack, Track* destinationTrack, quint16 windowSize,
                                      WindowStatistic statistic)
{
    if (!positionTrack || !destinationTrack)
        return 0;
    const quint32 last = positionTrack->getMaxSampleNumber();
    // Keeps the subtraction below from falling under zero.
    if (windowSize >= last)
        return 0;
    // An empty destination starts at 1.
    const quint64 start = quint64(destinationTrack->getMaxSampleNumber()) + 1;
    const quint64 end = last - windowSize;
    if (start >= end)
        return 0;
    // The windows of the last k reach up to the source's last sample, so
    // that whole range is pinned while it is read, and released as asked.
    const quint32 first = quint32(start);
    positionTrack->requestData(first, last);
    const QPair<QList<quint32>, QList<QList<double>>> samples = positionTrack->getVectorSamplePairs(first, last);
    positionTrack->releaseData(first, last);

    const QList<quint32>& numbers = samples.first;
    const QList<QList<double>>& values = samples.second;
    const int n = numbers.size();
    QList<double> xs, ys, zs;
    // lo and hi bound the window as indexes into the sorted numbers. Both only move forward, so
    // neither scans the samples from the beginning for each k.
    int lo = 0;
    int hi = 0;
    quint64 k = start;
    // Only windows that hold a sample produce one, so k skips gaps (sample
    // numbers may jump by billions) instead of walking them.
    while (k < end && lo < n) {
        while (lo < n && numbers.at(lo) < k)
            ++lo;
        if (lo >= n)
            break;
        // Jumps to the first window that reaches the next sample: at k = 100 with a window of 10
        // and the next sample at 500, k becomes 490.
        if (quint64(numbers.at(lo)) > k + windowSize) {
            k = quint64(numbers.at(lo)) - windowSize;
            continue;
        }
        if (hi < lo)
            hi = lo;
        while (hi < n && quint64(numbers.at(hi)) <= k + windowSize)
            ++hi;
        xs.clear();
        ys.clear();
        zs.clear();
        for (int i = lo; i < hi; ++i) {
            const QList<double>& v = values.at(i);
            // A component the sample lacks counts as 0.
            xs.append(v.value(0));
            ys.append(v.value(1));
            zs.append(v.value(2));
        }
        if (statistic == WindowStatistic::Median)
            destinationTrack->AddVectorSample(quint32(k), QList<double>{median(xs), median(ys), median(zs)});
        else
            destinationTrack->AddVectorSample(quint32(k), QList<double>{average(xs), average(ys), average(zs)});
        ++k;
    }
    return quint32(end);
}

// The median comes first to drop single outliers, and the mean then smooths what is left. The
// second call reads the samples the first has just added, so they cannot be swapped.
void DecaProcessor::smoothTagPositions(const QList<DecaKit*>& players)
{
    for (DecaKit* kit : players) {
        if (!kit)
            continue;
        for (QueltoteDevice* tag : kit->getTags()) {
            TrackList* list = tagTracks(tag);
            if (!list)
                continue;
            Track* combined = list->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF);
            Track* smoothMedian = list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN, true);
            Track* smoothMean = list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, true);
            median3dTracks(combined, smoothMedian, kMedianWindow);
            average3dTracks(smoothMedian, smoothMean, kMeanWindow);
        }
    }
}

void DecaProcessor::calculatePlayerPositions(const QList<DecaKit*>& players)
{
    Measurement* m = currentMeasurement;
    if (!m)
        return;
    const QSizeF size = place ? place->getDecaPlaceSize() : QSizeF();
    for (DecaKit* kit : players) {
        if (!kit)
            continue;
        TrackList* kitList = m->getTrackList(kit->getID());
        Track* dest = kitList ? kitList->getTrackById(Track::DW1000_3DPOSITION, true) : nullptr;
        if (!dest) {
            qCDebug(quDsp) << "no position track for player kit" << kit->getID();
            continue;
        }
        // Separates a track that already has a last point from an empty one, where the first
        // number is new and belongs on the heat map.
        const bool held = dest->getNumberOfSamples() > 0;
        const quint32 from = dest->getMaxSampleNumber();
        QList<Track*> means;
        quint32 to = 0xFFFFFFFFu;
        for (QueltoteDevice* tag : kit->getTags()) {
            TrackList* list = tagTracks(tag);
            Track* mean = list ? list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG) : nullptr;
            if (!mean)
                continue;
            means.append(mean);
            // The slowest tag sets the end, so a position is not formed before all tags with a
            // mean track have got that far: with tags at 900 and 850, the range ends at 850.
            to = qMin(to, mean->getMaxSampleNumber());
        }
        if (means.isEmpty() || to < from)
            continue;
        // Only sample numbers some tag holds can give a position, so those
        // are visited rather than every number of the range.
        QSet<quint32> present;
        for (Track* mean : qAsConst(means)) {
            for (quint32 k : mean->getSampleNumbers(from, to))
                present.insert(k);
        }
        QList<quint32> numbers = present.values();
        std::sort(numbers.begin(), numbers.end());
        for (const quint32 k : qAsConst(numbers)) {
            double sumX = 0.0;
            double sumY = 0.0;
            int n = 0;
            // Averages over the tags that have exactly this sample. Dividing by n, not by the
            // number of tags, keeps an absent tag from pulling the position towards 0.
            for (Track* mean : qAsConst(means)) {
                bool exact = false;
                bool inexact = false;
                const QList<double> v = mean->getVectorSample(k, &exact, &inexact, 0xFFFFFFFFu, QList<double>());
                if (!exact || v.size() < 2)
                    continue;
                sumX += v.at(0);
                sumY += v.at(1);
                ++n;
            }
            if (n == 0)
                continue;
            // For the heat map the origin moves by half the width and y is counted from the
            // opposite edge: on a 40 by 20 place, x = -5 and y = 3 are drawn at (15, 17). The
            // track keeps x and y unchanged.
            const double x = sumX / n;
            const double y = sumY / n;
            // The last sample of the previous run is computed again; its
            // point is on the map already.
            if (!(held && k == from))
                kit->addPlayerHeatmapPoint(QPointF(size.width() / 2 + x, size.height() - y));
            dest->AddVectorSample(k, QList<double>{x, y, 0.0});
        }
    }
}

// ---- receive statistics ------------------------------------------------------------

void DecaProcessor::updateReceiveRate()
{
    // Stage 0 writes these counters on another thread, so the lock covers both reading and
    // clearing. The map is built only for its sender keys. As the counters are emptied afterwards,
    // a tick describes the time since the one before.
    QMutexLocker locker(&hitMissMutex);
    TagAnchorArrivalMap map = createComlpeteTAAMPipe();
    for (QueltoteDevice* anchor : qAsConst(anchors))
        fillDecaStatTrack(anchor, hitMissMap, &map);
    clearHitMissMap();
}

// Adds one sample of hit rates for this anchor: the time master first, then the tags by ascending
// number. The caller must hold hitMissMutex, as the last read sample number is fetched without a
// lock.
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
    // Placed at the last time stamp sample read from this anchor, or at 0 before the first.
    dest->AddVectorSample(lastInsertedSampleNr.value(a, 0), rates);
}

// Hits as a percentage of hits plus misses: 90 and 10 give 90. Without events it returns 0, so a
// silent sender looks the same as one whose blinks were all missed.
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
    // Called with hitMissMutex held. The time master gets no empty entry here; insertTimeStampPipe
    // creates it with its next counted stamp.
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
    // Returns before walking the map, so the dump costs next to nothing while its category is off.
    // Passing the map by value only shares its data.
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
        // The key packs reference, other anchor and tag into one byte each: 197895 is reference 3,
        // anchor 5 and tag 7.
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
        // Assumes anchor positions numbered from 1 without gaps; a position above the number of
        // anchors gets no column, and a missing one shows 0.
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
    // Turns the map inside out, from sender, anchor, sequence to sequence, sender, anchors, so
    // that a line shows which anchors heard one blink.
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
