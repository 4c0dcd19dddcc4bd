// The activity-monitoring processor: the kit runs, their order of steps, the
// kit's states, the annotations of a kit and the measurement ratios. The
// counts and steps live in MerlaCountsSteps.cpp, the heart rate in
// MerlaHeartRate.cpp.
#include "DSP/MerlaProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/MerlaKernelState.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/LockOrder.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "SignalTeardown.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace {

const char* const kPreferTargetValuesKey = "MERLA/PreferTargetValues";

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

int kitState(Kit* kit)
{
    return kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt();
}

bool needsProcessing(Kit* kit, bool forceProcess)
{
    return forceProcess || kitState(kit) != MerlaKit::STATE_PROCESSED;
}

// A daily-statistics component as a whole number of minutes; a value that is
// no number counts as none.
qint64 wholeMinutes(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 9.0e15)
        return 0;
    return qint64(value);
}

// Drops the samples of every loaded chunk of the kit's tracks once a step
// has finished with them. A step writes its outputs over the whole recording
// and only unpins them; left to the registry's idle sweep, which keeps a few
// chunks per track, each further day of recording would stay in memory up to
// the end of the run. releaseChunk saves unsaved samples first and refuses
// pinned chunks (a reader elsewhere keeps its chunks); the chunk a track is
// still writing stays, as does every chunk of a track held against releases.
// A later step loads what it reads back from disk.
void releaseFinishedChunks(TrackList* list)
{
    if (!list)
        return;
    const QList<Track*> tracks = list->getAllTracks();
    for (Track* track : tracks) {
        OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
        if (track->getChunkReleaseLockCount() != 0)
            continue;
        TrackChunk* current = track->getCurrentChunk();
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        for (TrackChunk* chunk : loaded) {
            if (chunk != current)
                track->releaseChunk(chunk);
        }
    }
}

} // namespace

MerlaProcessor::MerlaProcessor()
    : KernelProcessor()
{
    merla::initializeKernelState();
}

MerlaProcessor::~MerlaProcessor()
{
    dropOwnSignalConnections(this);
    qCDebug(quDsp).noquote().nospace() << " Merla Processor got destroyed.";
}

void MerlaProcessor::startProcessing()
{
}

QString MerlaProcessor::SetupIdentifier()
{
    return QStringLiteral("MERLA Processor");
}

QString MerlaProcessor::AppIdentifier()
{
    return QStringLiteral("MERLA");
}

bool MerlaProcessor::calcVecMagAcc(unsigned long long deviceSerial, Kit* kit)
{
    return Processor::calcVecMagAcc(deviceSerial, kit);
}

void MerlaProcessor::progressLog(MerlaKit* kit, const char* text)
{
    qCDebug(quProgress).noquote().nospace() << kit->getName() << text;
}

TrackList* MerlaProcessor::hipTrackList(MerlaKit* kit)
{
    const quint64 hip = kit ? kit->getHipSerial() : 0;
    return hip != 0 ? deviceTrackList(hip) : nullptr;
}

// ---- runs --------------------------------------------------------------------------------

void MerlaProcessor::startProcessingAllKits(bool forceProcess)
{
    Measurement* m = currentMeasurement;
    QList<quint64> scheduled;
    if (m) {
        for (const quint64 id : m->getKitIDsInMeasurement()) {
            // An id whose copy the measurement lacks has nothing to process;
            // counting it would keep the run from ever ending.
            Kit* kit = m->getKit(id);
            if (!kit || !needsProcessing(kit, forceProcess))
                continue;
            kitsToProcessRemaining.fetch_add(1);
            scheduled.append(id);
        }
    }
    processAll = true;
    kitsToProcessTotal.store(kitsToProcessRemaining.load());
    if (kitsToProcessRemaining.load() <= 0) {
        finishedProcessing();
        return;
    }
    for (const quint64 id : qAsConst(scheduled)) {
        Kit* kit = m->getKit(id);
        qCDebug(quProgress).noquote().nospace() << (kit ? kit->getName() : hex(id)) << " \t schedule startProcessKit ";
        QtConcurrent::run(QThreadPool::globalInstance(),
                          [this, forceProcess, id] { startProcessKit(forceProcess, hex(id)); });
    }
}

void MerlaProcessor::startProcessKit(bool forceProcess, QString kitIDString)
{
    qCDebug(quProgress).noquote().nospace() << kitIDString << " \t in startProcessKit ";
    Measurement* m = currentMeasurement;
    Kit* found = m ? m->getKit(Helper::quint64FromHexString(kitIDString)) : nullptr;
    auto* kit = qobject_cast<MerlaKit*>(found);
    if (!kit) {
        qCCritical(quDsp).noquote().nospace()
            << "Kit to Process was returned NULLPTR for measurement: " << (m ? m->displayName() : QString());
        // A kit asked for but not processed: the run reports a failure, and
        // ends like a skipped kit (a counted kit must be counted down).
        markRunFailed(kitIDString);
        if (processAll)
            countDownKit();
        else if (kitsToProcessRemaining.load() <= 0)
            finishedProcessing();
    } else {
        emit processingStarted();
        if (kitState(kit) == MerlaKit::STATE_PROCESSED && !forceProcess) {
            if (processAll)
                countDownKit();
            else if (kitsToProcessRemaining.load() <= 0)
                finishedProcessing();
        } else {
            if (!processAll) {
                kitsToProcessTotal.fetch_add(1);
                kitsToProcessRemaining.fetch_add(1);
            }
            bool started = true;
            const bool done = processSingleKit(kit, &started);
            if (started) {
                kit->setKitState(MerlaKit::ATTR_KIT_STATE, done ? MerlaKit::STATE_PROCESSED : MerlaKit::STATE_UPLOADED);
            } else if (kitState(kit) == MerlaKit::STATE_PROCESSING) {
                // Only marked as asked for processing: back to where it was
                // before the request, as loading the measurement would do.
                kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADED);
            }
            // Only now: the last kit's count-down saves the measurement and
            // reports the run's end, which must both see the kit's new state.
            countDownKit();
        }
    }
    qCDebug(quProgress).noquote().nospace() << kitIDString << " \t returning from startProcessKit ";
}

void MerlaProcessor::countDownKit()
{
    // fetch_sub returns the old value: exactly one kit sees the count reach 0.
    const int remaining = kitsToProcessRemaining.fetch_sub(1) - 1;
    if (remaining > 0)
        return;
    if (currentMeasurement)
        currentMeasurement->saveToDisk();
    finishedProcessing();
}

bool MerlaProcessor::processSingleKit(MerlaKit* kit, bool* started)
{
    qCDebug(quThreading).noquote().nospace() << " current thread is: " << QThread::currentThread()
                                             << " gui thread is: " << QCoreApplication::instance()->thread();
    progressLog(kit, " \t wants to aquire semaphore");
    processingSemaphore->acquire();
    if (started)
        *started = true;
    // A kit still waiting (for a pool thread or a permit) when the run was
    // aborted is left as it is: its steps would otherwise run after the
    // abort, write over its results and mark it as needing processing.
    if (!checkDoProcess()) {
        processingSemaphore->release();
        if (started)
            *started = false;
        progressLog(kit, " \t not started, processing aborted");
        return false;
    }

    const quint64 hipSerial = kit->getHipSerial();
    const quint64 bpSerial = kit->getBpSerial();
    TrackList* hipList = hipSerial != 0 ? deviceTrackList(hipSerial) : nullptr;
    TrackList* bpList = bpSerial != 0 ? deviceTrackList(bpSerial) : nullptr;
    qCDebug(quData).noquote().nospace() << "*** before init progress of kit " << kit->getName();

    Track* rawX = hipList ? hipList->getTrackById(quint16(Track::MPU9250_ACC_X_RAW), false) : nullptr;
    const bool rawPresent = rawX && rawX->getNumberOfSamples() > 0;
    const QVariant prefer = QueltoHelper::getInstance()->getSetting(QString::fromLatin1(kPreferTargetValuesKey));
    const bool preferTargets = prefer.isValid() ? prefer.toBool() : true;
    const bool useTargetValues = !rawPresent || preferTargets;

    if (hipSerial != 0) {
        if (!useTargetValues) {
            for (const Track::TrackIDs id : {Track::DSP_MERLA_COUNTS_X, Track::DSP_MERLA_COUNTS_Y,
                                             Track::DSP_MERLA_COUNTS_Z, Track::DSP_MERLA_STEPS})
                initProgress(kit, devTrackID(hipSerial, id, 0));
        }
        initProgress(kit, devTrackID(hipSerial, Track::DSP_MERLA_TOTAL_EE, 0));
        for (int column : {29, 30, 31})
            initProgress(kit, devTrackID(hipSerial, Track::DSP_MERLA_DAILY_STAT, column));
        initProgress(kit, devTrackID(hipSerial, Track::DSP_MERLA_ACTIVITY_CLASS, 0));
        for (int column = 0; column <= 7; ++column)
            initProgress(kit, devTrackID(hipSerial, Track::DSP_MERLA_60S_STAT, column));
    }
    if (!useTargetValues && bpSerial != 0) {
        initProgress(kit, devTrackID(bpSerial, Track::DSP_MERLA_COUNTS_VEC_MAG, 0));
        initProgress(kit, devTrackID(bpSerial, Track::DSP_VEC_MAG_ACC, 0));
    }

    qCDebug(quDsp).noquote().nospace() << " Start Merla processing for measurement: "
                                       << (currentMeasurement ? hex(currentMeasurement->getMeasurementID()) : QString())
                                       << " Kit: " << kit->getName() << " Hip Sensor: " << hex(hipSerial)
                                       << " Bp Sensor: " << hex(bpSerial);

    // Each step reads what earlier steps wrote and writes its outputs over
    // the whole recording; what it leaves loaded is released before the next
    // one, so the run's memory does not grow with the recording's length.
    const auto releaseStep = [hipList, bpList] {
        releaseFinishedChunks(hipList);
        releaseFinishedChunks(bpList);
    };

    // Results that could not be written are lost: the kit is not processed.
    bool stored = true;
    if (bpList) {
        progressLog(kit, " \t end sanitize deviceBackPack");
        bpList->lock();
        calcCountsBackpack(kit, useTargetValues);
        if (checkDoProcess()) {
            progressLog(kit, " \t start save and release bp");
            stored = bpList->saveAllTracksToDisk() && stored;
            releaseFinishedChunks(bpList);
            progressLog(kit, " \t end save and release bp");
        }
        bpList->unlock();
    }

    if (hipList) {
        progressLog(kit, " \t end sanitize deviceHip");
        hipList->lock();
        calcHipCounts(kit, useTargetValues);
        releaseStep();
        calcHipSteps(kit, useTargetValues);
        releaseStep();
        if (checkDoProcess()) {
            progressLog(kit, " \t start hr calculations ");
            calcHrAverage2s(hipSerial);
            releaseStep();
            calcInterpolatedHeartrate2s(hipSerial);
            releaseStep();
            // The resting rate is estimated before the rate above rest reads
            // it, so a first run and a re-run agree.
            calcRestingHeartRateNew(kit);
            releaseStep();
            calcRelativeHr(kit);
            releaseStep();
            calcHeartRateZones(hipSerial, kit);
            releaseStep();
            calcHeartRateVariability(kit);
            releaseStep();
            progressLog(kit, " \t end hr calculations ");
        }
        if (checkDoProcess()) {
            progressLog(kit, " \t start pressure filt");
            calcFilteredPressure(kit);
            releaseStep();
            calcAboveSeaLevel(kit);
            releaseStep();
            calcHeightDifferences(kit);
            releaseStep();
            progressLog(kit, " \t end pressure filt");
        }
        // Classes before speed: the speed then reads this run's classes, so
        // a first run and a forced re-run give the same speed.
        if (checkDoProcess()) {
            progressLog(kit, " \t start classification / energy ");
            calcRestingEnergyExpenditure(kit);
            releaseStep();
            calcClass2s(kit);
            releaseStep();
            calcClass60sAndEnergyExpenditure(kit, quint16(Track::DSP_MERLA_COUNTS_RELEVANT));
            releaseStep();
            progressLog(kit, " \t end classification / energy ");
        }
        if (checkDoProcess()) {
            progressLog(kit, " \t start speed and distance ");
            calcSpeedAndDistance(kit);
            releaseStep();
            progressLog(kit, " \t end speed and distance ");
        }
        if (checkDoProcess()) {
            qCDebug(quDsp).noquote().nospace() << "calculate one minute averages";
            progressLog(kit, " \t start one minute average ");
            calcOneMinuteAverages(kit, useTargetValues);
            releaseStep();
            progressLog(kit, " \t end one minute average ");
        }
        if (checkDoProcess()) {
            progressLog(kit, " \t start minutes per activity ");
            calcMinutesPerActivityClass(kit);
            releaseStep();
            progressLog(kit, " \t end minutes per activity ");
        }
        if (checkDoProcess()) {
            qCDebug(quDsp).noquote().nospace() << "calculate daily Statistics";
            progressLog(kit, " \t start daylistats ");
            calcDayChange(hipSerial);
            releaseStep();
            calcDailyStats(kit);
            releaseStep();
            progressLog(kit, " \t end daylistats ");
        }
        if (checkDoProcess()) {
            progressLog(kit, " \t start save and release hip");
            stored = hipList->saveAllTracksToDisk() && stored;
            releaseStep();
            progressLog(kit, " \t end save and release hip");
        }
        hipList->unlock();
    }

    updateProgress();
    {
        QMutexLocker locker(&reportProgressMutex);
        processingStats.remove(kit);
    }
    processingSemaphore->release();

    const bool success = checkDoProcess() && stored;
    if (success) {
        kit->setIsProcessed(ProcessorController::KMerlaProcessor);
    } else if (!stored) {
        qCCritical(quDsp).noquote().nospace() << "Results of kit " << kit->getName() << " could not be stored";
        markRunFailed(kit->getName());
    }
    progressLog(kit, " \t released processing semaphore");
    return success;
}

// ---- annotations and measurement ratios ------------------------------------------------

QList<QPair<quint32, quint32>> MerlaProcessor::getKitAnnotations(MerlaKit* kit)
{
    QList<QPair<quint32, quint32>> ranges;
    if (!kit || !currentMeasurement)
        return ranges;
    const QString kitIDString = hex(kit->getID());
    TrackList* own = currentMeasurement->getTrackListConst(currentMeasurement->getMeasurementID());
    Track* tags = own ? own->findTrack(int(Track::USER_TAG_ONE)) : nullptr;
    if (!tags)
        return ranges;
    tags->requestData(0, 4294967295u);
    const auto annotations = tags->getVariantMapSamplePairs(0, 4294967295u);
    tags->releaseData(0, 4294967295u);
    for (int i = 0; i < annotations.first.size() && i < annotations.second.size(); ++i) {
        const quint32 from = annotations.first.at(i);
        const QVariantMap& map = annotations.second.at(i);
        if (!map.value(QStringLiteral("kitIDs")).toStringList().contains(kitIDString))
            continue;
        // A duration below 0 or no number at all is taken as 0: read as an
        // unsigned number it would wrap and mark the rest of the recording.
        quint64 duration = 0;
        const QVariant given = map.value(QStringLiteral("duration"));
        if (given.isValid()) {
            bool isNumber = false;
            const double value = given.toDouble(&isNumber);
            if (isNumber && value >= 0.0)
                duration = quint64(std::min(std::round(value), 4294967295.0));
            else
                qCWarning(quDsp).noquote().nospace()
                    << "Annotation at " << from << " has no usable duration, taken as 0: " << given.toString();
        }
        // A duration reaching past the last sample number ends there.
        ranges.append(qMakePair(from, quint32(qMin<quint64>(quint64(from) + duration, 4294967295u))));
    }
    return ranges;
}

void MerlaProcessor::calcKitStats(TrackList* tracks)
{
    Track* daily = tracks ? tracks->findTrack(int(Track::DSP_MERLA_DAILY_STAT)) : nullptr;
    if (!daily)
        return;
    daily->requestData(0, 4294967295u);
    const QList<quint32> days = daily->getSampleNumbers(0, 4294967295u);
    qint64 totalActSamples = 0;
    qint64 totalHrSamples = 0;
    qint64 totalDaysOk = 0;
    for (const quint32 n : days) {
        bool exact = false;
        const QList<double> v = daily->getVectorSample(n, &exact, nullptr, 0, QList<double>());
        const double counts = v.size() > 0 ? v.at(Track::MERLAValidCountsDayColumn) : 0.0;
        const double hr = v.size() > 1 ? v.at(Track::MERLAValidHRPerDayColumn) : 0.0;
        totalActSamples = wholeMinutes(double(totalActSamples) + counts);
        totalHrSamples = wholeMinutes(double(totalHrSamples) + hr);
        if (counts > 100.0)
            ++totalDaysOk;
    }
    daily->releaseData(0, 4294967295u);
    const qint64 dayCount = days.size();
    const qint64 totalMinutes = dayCount * 1440;
    const double actRatio = totalMinutes > 0 ? double(totalActSamples) / double(totalMinutes) : 0.0;
    const double hrRatio = totalActSamples > 0 ? double(totalHrSamples) / double(totalActSamples) : 0.0;
    const double daysRatio = dayCount > 0 ? double(totalDaysOk) / double(dayCount) : 0.0;
    Track* stats = QueltoFactory::constructTrackFromID(Track::DSP_MERLA_MEASUREMENT_STATS);
    if (!stats)
        return;
    stats = tracks->AddTrack(stats, true);
    stats->clearSamples();
    stats->AddVectorSample(1, QList<double>{actRatio, hrRatio, daysRatio});
    stats->saveAndReleaseData();
}
