// Activity counts and steps of a kit run: the kernels over raw acceleration,
// driven chunk by chunk with a short history, or the devices' own values.
#include "DSP/MerlaProcessor.h"

#include "DSP/MerlaKernelState.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

#include <cmath>

namespace {

// Both kernels are given this rate; the source track's own rate is not consulted. The history of
// 640 samples is 10 s and the epoch of 128 samples is 2 s only at 64 Hz, so the three constants
// have to change together.
constexpr double kSampleRate = 64.0;
// Input samples carried into the next kernel call (10 s), so the filters
// have settled before the first epoch not yet written.
constexpr int kHistory = 640;
constexpr int kEpoch = 128;

// The sample count kept of `accumulated` so that the kept part starts on
// the 2-s grid begun at the track's first sample: the epochs of the next
// call then fall on that grid and repeat the written ones exactly.
int keptHistory(int accumulated)
{
    // Nothing is dropped until more than the history has built up.
    if (accumulated <= kHistory)
        return accumulated;
    // The remainder is kept on top of the history, so the number dropped is a multiple of 128.
    // With 1000 samples, 640 + 360 % 128 = 744 stay and 256, two whole epochs, go. At most 767
    // samples are kept.
    return kHistory + (accumulated - kHistory) % kEpoch;
}

quint8 percentOf(quint32 max, quint32 last)
{
    // A source whose only samples sit at 0 is done with its one chunk.
    if (last == 0)
        return 100;
    // The product is formed in 64 bits: in 32 bits, max * 100 would wrap above 42949672 samples,
    // under eight days at 64 Hz. The cap holds the result at 100 should max exceed last.
    return quint8(qMin<quint64>(100, quint64(max) * 100 / last));
}

} // namespace

bool MerlaProcessor::calcCounts(unsigned long long DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit)
{
    return runEpochKernel(KernelKind::Counts, DeviceSerial, source, dest, kit);
}

// Reads the vector magnitude track, so calcVecMagAcc has to have filled it for this device first.
bool MerlaProcessor::calcSteps(unsigned long long DeviceSerial, Kit* kit)
{
    return runEpochKernel(KernelKind::Steps, DeviceSerial, Track::DSP_VEC_MAG_ACC, Track::DSP_MERLA_STEPS, kit);
}

// Returns false if either track is missing or the source has no samples, and true once all chunks
// have gone through, even if the kernel gave no epoch. Progress reaches 100 on each of these
// paths, so a caller can't tell failure from it.
bool MerlaProcessor::runEpochKernel(KernelKind kind, unsigned long long deviceSerial, Track::TrackIDs sourceId,
                                    Track::TrackIDs destId, Kit* kit)
{
    const bool counts = kind == KernelKind::Counts;
    const QString key = devTrackID(deviceSerial, destId, 0);
    TrackList* list = deviceTrackList(deviceSerial);
    Track* source = nullptr;
    Track* dest = nullptr;
    if (counts) {
        source = list ? list->getTrackById(quint16(sourceId), false) : nullptr;
        dest = buildOutputTrack(deviceSerial, destId);
    } else {
        dest = buildOutputTrack(deviceSerial, destId);
        source = list ? list->getTrackById(quint16(sourceId), false) : nullptr;
    }
    // Emptied before the source checks, so a run that aborts below has also cleared the earlier
    // results.
    if (dest)
        dest->clearSamples();
    if (!source || !dest) {
        qCDebug(quDsp).noquote().nospace() << (counts ? " input tracks of Merla Counts not found, aborting."
                                                      : " input track of Merla Steps not found, aborting.");
        setProgress(kit, key, 100);
        return false;
    }
    if (source->getNumberOfSamples() == 0) {
        qCDebug(quDsp).noquote().nospace() << (counts ? " input track of Merla Counts empty, aborting."
                                                      : " input track of Merla Steps empty, aborting.");
        setProgress(kit, key, 100);
        return false;
    }

    const quint32 last = source->getMaxSampleNumber();
    source->getChunkListMutex()->lock();
    source->getChunkListMutex()->unlock();
    const QList<TrackChunk*> chunks = source->getTrackChunks();

    // Parallel lists: numbers[i] is the sample number of values[i]. They live across chunks, and
    // each trim or append must touch both alike.
    QList<quint32> numbers;
    QList<double> values;
    // Needed beside lastRoundMaxOutput because 0 is a valid sample number: without the flag, a
    // first epoch at sample 0 would be taken for one already written.
    bool written = false;
    quint32 lastRoundMaxOutput = 0;
    for (TrackChunk* chunk : chunks) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        // Trimmed before the new chunk is appended, so the kernel sees the history plus the whole
        // chunk. With chunks of 1000 samples, the second call gets 744 + 1000 = 1744.
        const int keep = keptHistory(numbers.size());
        if (keep < numbers.size()) {
            numbers.erase(numbers.begin(), numbers.begin() + (numbers.size() - keep));
            values.erase(values.begin(), values.begin() + (values.size() - keep));
        }
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        // Read once and done with: drop its samples now (they are on disk;
        // a chunk another reader pins stays), so days of data never pile up.
        source->releaseChunk(chunk);
        // Should the two lists differ in length, the surplus is dropped so that numbers and values
        // stay paired.
        const int n = qMin(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < n; ++i) {
            numbers.append(pairs.first.at(i));
            values.append(pairs.second.at(i));
        }

        // All four arrays belong to this one round and are destroyed after the outputs have been
        // copied to dest.
        emxArray_real_T* outNumbers = nullptr;
        emxArray_real_T* outValues = nullptr;
        InitArray_real_TMerlaCounts(&outNumbers, 1);
        InitArray_real_TMerlaCounts(&outValues, 1);
        emxArray_real_T* inNumbers = fillKernelArrayWithSamples(&numbers);
        emxArray_real_T* inValues = fillKernelArrayWithSamples(&values);
        if (counts)
            MerlaCounts(merla::countsStackData(), inNumbers, inValues, kSampleRate, outNumbers, outValues);
        else
            MerlaSteps(merla::stepsStackData(), inNumbers, inValues, kSampleRate, outNumbers, outValues);

        const int outputs = qMin(extentOf(outNumbers), extentOf(outValues));
        for (int i = 0; i < outputs; ++i) {
            const double at = outNumbers->data[i];
            // Written as a negated range test so that NaN, for which every comparison is false, is
            // skipped too. Converting a double outside the quint32 range would be undefined
            // behaviour.
            if (!(at >= 0.0 && at <= 4294967295.0))
                continue;
            const quint32 sample = quint32(at);
            // Epochs of the carried history were written by the call before.
            if (written && sample <= lastRoundMaxOutput)
                continue;
            written = true;
            // Moves on with each epoch written, not once per round, so sample numbers in dest
            // strictly rise and repeats within one call are dropped as well. If one call gives 0,
            // 128, 256 and the next 128, 256, 384, only 384 is added from the second.
            lastRoundMaxOutput = sample;
            dest->addScalarSample(sample, outValues->data[i]);
        }
        for (emxArray_real_T* a : {inNumbers, inValues, outNumbers, outValues})
            DestroyArray_real_TMerlaCounts(a);
        // Epochs are written in order: what ends before the last one is done.
        if (written)
            releaseLoadedChunksBefore(dest, lastRoundMaxOutput);

        if (counts) {
            MerlaCounts_terminate();
            setProgress(kit, key, percentOf(max, last));
        } else {
            qCDebug(quDsp).noquote().nospace()
                << "sample " << max << "/" << last << "    " << (last == 0 ? 100.0 : 100.0 / last * max);
            setProgress(kit, key, percentOf(max, last));
        }
    }
    if (!counts)
        MerlaSteps_terminate();
    dest->saveAndReleaseData();
    setProgress(kit, key, 100);
    return true;
}

// The sums or counts come from the backpack device but end up in a track of the hip device.
// Without a hip serial the computed counts stay on the backpack alone.
void MerlaProcessor::calcCountsBackpack(MerlaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    const quint64 bp = kit->getBpSerial();
    if (bp == 0)
        return;
    if (useTargetValues) {
        const QList<Track::TrackIDs> targets = {Track::DSP_MERLA_COUNTS_X_TARGET, Track::DSP_MERLA_COUNTS_Y_TARGET,
                                                Track::DSP_MERLA_COUNTS_Z_TARGET};
        // One of the three axis tracks is enough to start the sum; SumTracks is still handed all
        // three ids.
        bool any = false;
        for (const Track::TrackIDs id : targets)
            any = any || findDeviceTrack(bp, id) != nullptr;
        if (any && hip != 0)
            SumTracks(bp, targets, hip, Track::DSP_MERLA_COUNTS_BACKPACK);
        return;
    }
    // Asked anew before each stage, so processing can stop between the vector magnitude and the
    // counts that read it.
    if (checkDoProcess()) {
        progressLog(kit, " \t start vecMag Backpack");
        calcVecMagAcc(bp, kit);
        progressLog(kit, " \t end vecMag Backpack");
        setProgress(kit, devTrackID(bp, Track::DSP_VEC_MAG_ACC, 0), 100);
    }
    if (checkDoProcess()) {
        progressLog(kit, " \t start counts backpack");
        calcCounts(bp, Track::DSP_VEC_MAG_ACC, Track::DSP_MERLA_COUNTS_VEC_MAG, kit);
        progressLog(kit, " \t end counts backpack");
        progressLog(kit, " \t start copy vecMag backpack");
        if (hip != 0)
            CopyTrack(bp, Track::DSP_MERLA_COUNTS_VEC_MAG, hip, Track::DSP_MERLA_COUNTS_BACKPACK);
        progressLog(kit, " \t end copy vecMag backpack");
        setProgress(kit, devTrackID(bp, Track::DSP_MERLA_COUNTS_VEC_MAG, 0), 100);
    }
}

void MerlaProcessor::calcHipCounts(MerlaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    if (hip == 0)
        return;
    // The device's own X counts become the relevant track directly, and no kernel runs.
    if (useTargetValues) {
        if (findDeviceTrack(hip, Track::DSP_MERLA_COUNTS_X_TARGET))
            CopyTrack(hip, Track::DSP_MERLA_COUNTS_X_TARGET, hip, Track::DSP_MERLA_COUNTS_RELEVANT);
        return;
    }
    // One row per axis; dest also forms the progress key.
    struct Axis
    {
        Track::TrackIDs source;
        Track::TrackIDs dest;
        const char* start;
        const char* end;
    };
    // clang-format off
    const Axis axes[] = {
        {Track::MPU9250_ACC_X_RAW, Track::DSP_MERLA_COUNTS_X, " \t start countsX Hip", " \t end countsX Hip"},
        {Track::MPU9250_ACC_Y_RAW, Track::DSP_MERLA_COUNTS_Y, " \t start countsY Hip", " \t end countsY Hip"},
        {Track::MPU9250_ACC_Z_RAW, Track::DSP_MERLA_COUNTS_Z, " \t start countsZ Hip", " \t end countsZ Hip"},
    };
    // clang-format on
    for (const Axis& axis : axes) {
        if (!checkDoProcess())
            continue;
        progressLog(kit, axis.start);
        calcCounts(hip, axis.source, axis.dest, kit);
        progressLog(kit, axis.end);
        setProgress(kit, devTrackID(hip, axis.dest, 0), 100);
    }
    // Not tied to checkDoProcess: an X track that exists is copied even if the X axis was skipped
    // above.
    if (findDeviceTrack(hip, Track::DSP_MERLA_COUNTS_X))
        CopyTrack(hip, Track::DSP_MERLA_COUNTS_X, hip, Track::DSP_MERLA_COUNTS_RELEVANT);
}

void MerlaProcessor::calcHipSteps(MerlaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    if (hip == 0)
        return;
    // Averages the device's own steps with the same settings as the computed steps below, into the
    // same output track.
    if (useTargetValues) {
        runningAverage(hip, Track::DSP_MERLA_STEPS_TARGET, Track::DSP_MERLA_STEPS_AVG, 128, 5,
                       Processor::OutputAtCenter, 128);
        return;
    }
    if (checkDoProcess()) {
        progressLog(kit, " \t start vecMag Hip");
        calcVecMagAcc(hip, kit);
        progressLog(kit, " \t end vecMag Hip");
    }
    if (checkDoProcess()) {
        progressLog(kit, " \t start steps");
        calcSteps(hip, kit);
        progressLog(kit, " \t end steps");
    }
    // Runs even when the stages above were skipped, and must follow calcSteps, whose output it
    // averages.
    runningAverage(hip, Track::DSP_MERLA_STEPS, Track::DSP_MERLA_STEPS_AVG, 128, 5, Processor::OutputAtCenter, 128);
    setProgress(kit, devTrackID(hip, Track::DSP_MERLA_STEPS, 0), 100);
}

// Adds a 0 at each sample number already present in the first 320 samples, 5 s at 64 Hz. Epochs at
// 0, 128 and 256 give three zeros; no new positions arise. Does nothing if the track is missing.
void MerlaProcessor::fixTargetCounts(unsigned long long deviceSerial, Track::TrackIDs trackID)
{
    Track* track = findDeviceTrack(deviceSerial, trackID);
    if (!track)
        return;
    track->requestData(0, 320);
    // The numbers are held in a list of their own, which stays usable after releaseData and while
    // samples are added to the track.
    const QList<quint32> numbers = track->getScalarSamplePairs(0, 320).first;
    track->releaseData(0, 320);
    for (const quint32 n : numbers)
        track->addScalarSample(n, 0.0);
    track->saveAndReleaseData();
}
