// The track operations every processor shares: finding input tracks and
// replacing output tracks of a device, loading and releasing sample ranges,
// copying, merging and summing tracks, vector magnitudes, the union of
// sample numbers and a plain average. Every read of a range is pinned with
// a request and unpinned with one release over the same range.
#include "DSP/Processor.h"

#include "Datalayer/LockOrder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"

#include <QDebug>
#include <QMap>
#include <QRecursiveMutex>

#include <cmath>
#include <set>

namespace {

// A walk over a track in sample order reads or writes each chunk once, so
// a multi-day recording would otherwise sit in memory until the end.
void releaseChunksBefore(Track* track, quint64 before)
{
    Processor::releaseLoadedChunksBefore(track, before);
}

// The highest value a 32-bit sample number can take. It serves as the upper end of a whole-track
// range and as the start value when searching for a minimum.
constexpr quint32 kLastSampleNumber = 4294967295u;

// Lets a writer in progress finish before a walk starts.
void waitForWriter(Track* track)
{
    // The lock is given back at once: this waits for a holder to finish, but does not keep out a
    // writer that starts later.
    track->getChunkListMutex()->lock();
    track->getChunkListMutex()->unlock();
}

} // namespace

// Unloads the loaded chunks that end before the given sample number. The bound is exclusive and 64
// bits wide: with before = 1000 a chunk ending at 999 goes and one ending at 1000 stays, and a
// caller can pass 4294967296 to include a chunk that ends at the last sample number.
void Processor::releaseLoadedChunksBefore(Track* track, quint64 before)
{
    if (!track)
        return;
    // Held until the return, so the release count, the current chunk and the loaded chunks are
    // read and acted on under one lock.
    OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
    // A non-zero count means somebody has asked for chunks to stay loaded. Nothing is released
    // then, and memory is given back by a later call at the earliest.
    if (track->getChunkReleaseLockCount() != 0)
        return;
    TrackChunk* current = track->getCurrentChunk();
    // The loop walks a local copy of the map, so it stays valid even if releasing a chunk changes
    // the track's own.
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    for (TrackChunk* chunk : loaded) {
        // The current chunk stays loaded even when it lies wholly before the bound.
        if (chunk != current && quint64(chunk->getMaxSample()) < before)
            track->releaseChunk(chunk);
    }
}

// ---- lookups ------------------------------------------------------------------------------

TrackList* Processor::deviceTrackList(unsigned long long deviceSerial)
{
    if (!currentMeasurement) {
        qCDebug(quDsp).noquote().nospace()
            << " Processor has no input measurement, device: " << QString::number(deviceSerial, 16);
        return nullptr;
    }
    return currentMeasurement->getTrackList(deviceSerial);
}

// Returns null both without a measurement or track list and when the lookup yields no track, so
// callers need a single check. The id is narrowed to 16 bits for the lookup.
Track* Processor::findDeviceTrack(unsigned long long deviceSerial, Track::TrackIDs trackId)
{
    TrackList* list = deviceTrackList(deviceSerial);
    return list ? list->getTrackById(quint16(trackId), false) : nullptr;
}

// Constructs a new track for the id and hands it to the device's list. Callers must go on with the
// returned pointer, which is the one AddTrack gives back and not necessarily the one constructed
// here. Null means there was no list or no track could be constructed for the id.
Track* Processor::buildOutputTrack(unsigned long long deviceSerial, Track::TrackIDs trackId)
{
    TrackList* list = deviceTrackList(deviceSerial);
    if (!list)
        return nullptr;
    Track* track = QueltoFactory::constructTrackFromID(trackId);
    return track ? list->AddTrack(track, true) : nullptr;
}

// Looks up the ids in the given order and stops at the first one missing. With ids 5, 9 and 12 and
// no track 9, the map holds only 5 and ok becomes false, so the result is complete only if ok is
// true. An empty id list counts as success.
QMap<unsigned long long, Track*> Processor::checkInputTracks(unsigned long long deviceSerial,
                                                             QList<unsigned long long> trackIds, QString processorName,
                                                             bool* ok)
{
    QMap<unsigned long long, Track*> found;
    if (ok)
        *ok = true;
    for (const unsigned long long id : trackIds) {
        Track* track = findDeviceTrack(deviceSerial, Track::TrackIDs(id));
        if (!track) {
            qCDebug(quDsp).noquote().nospace()
                << " Track id: " << id << " not found for processor: " << processorName << ", aborting.";
            if (ok)
                *ok = false;
            break;
        }
        found.insert(id, track);
        qCDebug(quDsp).noquote().nospace() << " Inut Track id: " << id << " found in processor: " << processorName;
    }
    return found;
}

// Builds the output tracks in the given order and stops at the first failure. Tracks added before
// it stay in the device's list and in the returned map; nothing is rolled back.
QMap<unsigned long long, Track*> Processor::addOutputTracks(unsigned long long deviceSerial,
                                                            QList<unsigned long long> trackIds, QString processorName,
                                                            bool* ok)
{
    QMap<unsigned long long, Track*> added;
    if (ok)
        *ok = true;
    for (const unsigned long long id : trackIds) {
        Track* track = buildOutputTrack(deviceSerial, Track::TrackIDs(id));
        if (!track) {
            qCDebug(quDsp).noquote().nospace()
                << " Track id: " << id << " not found for processor: " << processorName << ", aborting.";
            if (ok)
                *ok = false;
            break;
        }
        added.insert(id, track);
        qCDebug(quDsp).noquote().nospace() << " Track id: " << id << " added in processor: " << processorName;
    }
    return added;
}

// Opens both sides of a processing step. The return value speaks for the inputs alone; whether the
// outputs could be built is reported through created, so a caller that writes to them has to check
// both. The two map pointers are written without a null check, while created may be null.
bool Processor::openStepTracks(unsigned long long deviceSerial, const QList<unsigned long long>& outputIds,
                               const QList<unsigned long long>& inputIds, const QString& processorName,
                               QMap<unsigned long long, Track*>* outputs, QMap<unsigned long long, Track*>* inputs,
                               bool* created)
{
    bool made = false;
    *outputs = addOutputTracks(deviceSerial, outputIds, processorName, &made);
    qCDebug(quDsp).noquote().nospace() << "Created outputtracks: " << (made ? "true" : "false");
    if (created)
        *created = made;
    // The inputs are looked up even if building the outputs failed, and after the outputs exist,
    // so an id named in both lists resolves to the track as it stands after the build.
    bool found = false;
    *inputs = checkInputTracks(deviceSerial, inputIds, processorName, &found);
    return found;
}

// Pins the range in each listed track that exists and passes over missing ones. Every call needs a
// releaseSourceData with the same ids and range. Both find the track by id, so the release reaches
// the pinned object only while the id still leads to the same track.
void Processor::requestSourceData(unsigned long long deviceSerial, QList<unsigned long long> trackIds,
                                  unsigned int start, unsigned int end)
{
    for (const unsigned long long id : trackIds) {
        if (Track* track = findDeviceTrack(deviceSerial, Track::TrackIDs(id)))
            track->requestData(start, end);
    }
}

void Processor::releaseSourceData(unsigned long long deviceSerial, QList<unsigned long long> trackIds,
                                  unsigned int start, unsigned int end)
{
    for (const unsigned long long id : trackIds) {
        if (Track* track = findDeviceTrack(deviceSerial, Track::TrackIDs(id)))
            track->releaseData(start, end);
    }
}

// The variant for tracks already looked up. Null entries are skipped, so the results of failed
// lookups may stay in the list; releaseData must later get the same tracks and range.
void Processor::requestData(QList<Track*> tracks, unsigned int start, unsigned int end)
{
    for (Track* track : tracks) {
        if (track)
            track->requestData(start, end);
    }
}

void Processor::releaseData(QList<Track*> tracks, unsigned int start, unsigned int end)
{
    for (Track* track : tracks) {
        if (track)
            track->releaseData(start, end);
    }
}

// The last step of a processor: results are written to the tracks first and saved here. The map is
// passed by value, but it holds pointers, so the calls act on the device's own tracks.
void Processor::saveAndReleaseResultData(QMap<unsigned long long, Track*> tracks)
{
    for (Track* track : tracks) {
        if (track)
            track->saveAndReleaseData();
    }
}

// Empties output tracks before a new run. It has to come before the first result is written, since
// it drops whatever samples the tracks hold at that moment.
void Processor::clearResultData(QMap<unsigned long long, Track*> tracks)
{
    for (Track* track : tracks) {
        if (track)
            track->clearSamples();
    }
}

// Saves without releasing, for a track that is still being worked on; saveAndReleaseTrack is the
// counterpart for one that is finished. A missing measurement, list or track makes the call do
// nothing, without a message.
void Processor::saveTrack(unsigned long long deviceSerial, Track::TrackIDs trackId)
{
    TrackList* list = currentMeasurement ? currentMeasurement->getTrackListConst(deviceSerial) : nullptr;
    if (Track* track = list ? list->findTrack(int(trackId)) : nullptr)
        track->saveToDisk();
}

void Processor::saveAndReleaseTrack(unsigned long long deviceSerial, Track::TrackIDs trackId)
{
    TrackList* list = currentMeasurement ? currentMeasurement->getTrackListConst(deviceSerial) : nullptr;
    if (Track* track = list ? list->findTrack(int(trackId)) : nullptr)
        track->saveAndReleaseData();
}

void Processor::releaseTrack(unsigned long long deviceSerial, Track::TrackIDs trackId)
{
    TrackList* list = currentMeasurement ? currentMeasurement->getTrackListConst(deviceSerial) : nullptr;
    // Releases over the whole sample-number range, 0 to the last possible number, instead of one
    // requested window.
    if (Track* track = list ? list->findTrack(int(trackId)) : nullptr)
        track->releaseData(0, kLastSampleNumber);
}

// ---- reading --------------------------------------------------------------------------------

QPair<quint32, quint32> Processor::getMinMaxSample(QList<Track*> tracks)
{
    quint32 min = kLastSampleNumber;
    quint32 max = 0;
    for (Track* track : tracks) {
        if (!track)
            continue;
        min = qMin(min, track->getMinSampleNumber());
        max = qMax(max, track->getMaxSampleNumber());
    }
    return qMakePair(min, max);
}

QList<quint32> Processor::uniteSampleNumbers(QList<Track*> tracks, unsigned int min, unsigned int max)
{
    // The set both sorts and removes duplicates: 1, 3 from one track and 2, 3 from another become
    // 1, 2, 3. It holds the numbers of the whole range at once, so memory grows with the range
    // asked for.
    std::set<quint32> united;
    for (Track* track : tracks) {
        if (!track)
            continue;
        for (const quint32 n : track->getSampleNumbers(min, max))
            united.insert(n);
    }
    return QList<quint32>(united.begin(), united.end());
}

// Averages the values present in the range, without weighting them by the gaps between samples. A
// null track and an empty range both give 0, which looks the same as a true average of 0. In those
// two cases count is not written, so a caller that wants to tell them apart must set it to 0
// beforehand.
double Processor::calcAverage(Track* track, unsigned int from, unsigned int to, int* count)
{
    if (!track) {
        qDebug().noquote().nospace() << "FATAL: Processor::calcAverage called with null track";
        return 0;
    }
    track->requestData(from, to);
    const QList<double> values = track->getScalarSamplePairs(from, to).second;
    // The values are already in a local list, so the range can be unpinned before they are summed.
    track->releaseData(from, to);
    if (values.isEmpty())
        return 0;
    double sum = 0;
    for (const double v : values)
        sum += v;
    if (count)
        *count = values.size();
    return sum / values.size();
}

// ---- copying, merging, summing ------------------------------------------------------------------

void Processor::CopyTrack(unsigned long long sourceDevice, Track::TrackIDs sourceId, unsigned long long destDevice,
                          Track::TrackIDs destId)
{
    Track* dest = buildOutputTrack(destDevice, destId);
    Track* source = findDeviceTrack(sourceDevice, sourceId);
    if (!source || !dest) {
        qCDebug(quDsp).noquote().nospace() << " input track of CopyTrack not found, aborting.";
        return;
    }
    // The destination is emptied first, so the result holds nothing but the copied samples.
    dest->clearSamples();
    waitForWriter(source);
    // Copying goes chunk by chunk, so that only a small part of a long recording is loaded at a
    // time. Sample numbers are carried over unchanged.
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        for (int i = 0; i < pairs.first.size(); ++i)
            dest->addScalarSample(pairs.first.at(i), pairs.second.at(i));
        // The sum is formed in 64 bits: for a chunk ending at 4294967295 a 32-bit sum would wrap
        // to 0 and nothing would be released.
        releaseChunksBefore(source, quint64(max) + 1);
        releaseChunksBefore(dest, quint64(max) + 1);
    }
    dest->saveAndReleaseData();
}

// Builds a track whose sample numbers are the values of the time track and whose values come from
// the data track. The two are matched by their position within a range, not by equal sample
// numbers, so both need the same samples in each range for the pairs to belong together.
void Processor::mergeDataAndTimeTrack(unsigned long long sourceDevice, Track::TrackIDs dataId, Track::TrackIDs timeId,
                                      unsigned long long destDevice, Track::TrackIDs destId)
{
    Track* dest = buildOutputTrack(destDevice, destId);
    Track* data = findDeviceTrack(sourceDevice, dataId);
    Track* time = findDeviceTrack(sourceDevice, timeId);
    if (!data || !time || !dest) {
        qCDebug(quDsp).noquote().nospace() << " input track of mergeDataAndTimeTrack not found, aborting.";
        return;
    }
    dest->clearSamples();
    waitForWriter(data);
    waitForWriter(time);
    for (TrackChunk* chunk : data->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        data->requestData(min, max);
        time->requestData(min, max);
        const QList<double> times = time->getScalarSamplePairs(min, max).second;
        const QList<double> values = data->getScalarSamplePairs(min, max).second;
        data->releaseData(min, max);
        time->releaseData(min, max);
        // Values are paired by position; a range with fewer data than time
        // values pairs what it has instead of reading past the data.
        const int pairs = qMin(times.size(), values.size());
        if (values.size() < times.size())
            qCDebug(quDsp).noquote().nospace()
                << " mergeDataAndTimeTrack: " << times.size() - values.size() << " time values of range " << min << ".."
                << max << " have no data value, skipped";
        for (int i = 0; i < pairs; ++i) {
            // The fraction is cut off, so a time of 12.9 becomes sample number 12. Two times with
            // the same whole part therefore lead to the same sample number.
            const double t = std::trunc(times.at(i));
            // Written as a negated condition so that NaN is rejected too, as each comparison with
            // it is false. The check has to precede the cast, because converting a double outside
            // the 32-bit range is undefined.
            if (!(t >= 0 && t <= double(kLastSampleNumber))) {
                qCDebug(quDsp).noquote().nospace()
                    << " mergeDataAndTimeTrack: time value " << times.at(i) << " is no sample number, skipped";
                continue;
            }
            dest->addScalarSample(quint32(t), values.at(i));
        }
        // Only the inputs are released here. The destination's sample numbers come from the time
        // values and need not follow the chunk's range, so it stays loaded until the final save.
        releaseChunksBefore(data, quint64(max) + 1);
        releaseChunksBefore(time, quint64(max) + 1);
    }
    dest->saveAndReleaseData();
}

// Adds the tracks sample by sample. Missing inputs are left out of the sum; if none is found, the
// destination is still emptied and saved. An id listed twice is counted twice.
void Processor::SumTracks(unsigned long long sourceDevice, QList<Track::TrackIDs> trackIds,
                          unsigned long long destDevice, Track::TrackIDs destId)
{
    if (trackIds.isEmpty()) {
        qCDebug(quDsp).noquote().nospace() << " no input tracks to SumTrack, aborting";
        return;
    }
    QList<Track*> sources;
    for (const Track::TrackIDs id : trackIds) {
        Track* track = findDeviceTrack(sourceDevice, id);
        if (!track) {
            qCDebug(quDsp).noquote().nospace()
                << " Warning: Not all inputtrack to SumTracks were found, ignoring missing tracks";
            continue;
        }
        sources.append(track);
    }
    Track* dest = buildOutputTrack(destDevice, destId);
    if (!dest)
        return;
    dest->clearSamples();
    for (Track* track : sources)
        waitForWriter(track);
    if (!sources.isEmpty()) {
        // The first track found sets the ranges. Samples of the other tracks are added where they
        // fall inside its chunks.
        for (TrackChunk* chunk : sources.first()->getTrackChunks()) {
            const quint32 min = chunk->getMinSample();
            const quint32 max = chunk->getMaxSample();
            QMap<quint32, double> sums;
            for (Track* track : sources) {
                track->requestData(min, max);
                const auto pairs = track->getScalarSamplePairs(min, max);
                track->releaseData(min, max);
                // A new key starts at 0, so a sample number present in one track only keeps its
                // own value. With 10→2 in one track and 10→3, 11→4 in another, the result is 10→5,
                // 11→4.
                for (int i = 0; i < pairs.first.size(); ++i)
                    sums[pairs.first.at(i)] += pairs.second.at(i);
            }
            // The map runs in ascending key order, so the destination is written in sample order
            // however the inputs interleave.
            for (auto it = sums.cbegin(); it != sums.cend(); ++it)
                dest->addScalarSample(it.key(), it.value());
            for (Track* track : sources)
                releaseChunksBefore(track, quint64(max) + 1);
            releaseChunksBefore(dest, quint64(max) + 1);
        }
    }
    dest->saveAndReleaseData();
}

// ---- vector magnitudes ------------------------------------------------------------------------

bool Processor::calcVecMagFast(unsigned long long deviceSerial, Track::TrackIDs xId, Track::TrackIDs yId,
                               Track::TrackIDs zId, Track::TrackIDs destId, Kit* kit)
{
    const QString key = devTrackID(deviceSerial, destId);
    Track* x = findDeviceTrack(deviceSerial, xId);
    Track* y = findDeviceTrack(deviceSerial, yId);
    Track* z = findDeviceTrack(deviceSerial, zId);
    Track* dest = findDeviceTrack(deviceSerial, destId);
    if (!x || !y || !z || !dest) {
        qDebug().noquote().nospace() << " input tracks of Vector Magnitude not found, aborting.";
        // Progress is set to 100 on failure as well, so that whoever watches this key does not
        // wait for a run that has ended.
        setProgress(kit, key, 100);
        return false;
    }
    dest->clearSamples();
    qDebug().noquote().nospace() << "Calulate vector magnitude for:" << deviceSerial
                                 << " number of samples: " << x->getNumberOfSamples();
    qDebug().noquote().nospace() << "calcVecMagFast before mutex";
    waitForWriter(x);
    qDebug().noquote().nospace() << "calcVecMagFast after mutex";
    const quint32 lastX = x->getMaxSampleNumber();
    bool firstChunk = true;
    quint32 previousMin = 0;
    for (TrackChunk* chunk : x->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        // Falling chunk starts are only reported. The walk goes on, although the releases further
        // down rely on ascending order.
        if (!firstChunk && min < previousMin)
            qCCritical(quChunk).noquote().nospace() << " Input samples out of order...";
        firstChunk = false;
        previousMin = min;
        x->requestData(min, max);
        y->requestData(min, max);
        z->requestData(min, max);
        const auto xs = x->getScalarSamplePairs(min, max);
        for (int i = 0; i < xs.first.size(); ++i) {
            const quint32 n = xs.first.at(i);
            bool yExact = false;
            bool zExact = false;
            // The exact flag decides, not the returned value: without a y sample at n itself the
            // sample is skipped, and the destination gets a gap there instead of a magnitude mixed
            // from different moments.
            const double yv = y->getScalarSample(n, &yExact, nullptr, 0, Track::Left, nullptr);
            if (!yExact)
                continue;
            const double zv = z->getScalarSample(n, &zExact, nullptr, 0, Track::Left, nullptr);
            if (!zExact)
                continue;
            const double xv = xs.second.at(i);
            dest->addScalarSample(n, std::sqrt(xv * xv + yv * yv + zv * zv));
        }
        // Unpinned only after the inner loop, because y and z are read one sample at a time inside
        // it.
        x->releaseData(min, max);
        y->releaseData(min, max);
        z->releaseData(min, max);
        // Chunks come in sample order: what ends here is done with.
        for (Track* track : {x, y, z, dest})
            releaseChunksBefore(track, quint64(max) + 1);
        // A track whose last sample number is 0 is done with its one chunk.
        const quint64 percent = lastX == 0 ? 100 : qMin<quint64>(100, quint64(max) * 100 / lastX);
        // Progress follows sample numbers, not the count of samples: a chunk ending at 500 in a
        // track that ends at 2000 reports 25.
        setProgress(kit, key, quint8(percent));
    }
    setProgress(kit, key, 100);
    dest->saveAndReleaseData();
    return true;
}

bool Processor::calcVecMagAcc(unsigned long long deviceSerial, Kit* kit)
{
    // The destination must exist before calcVecMagFast looks it up. If building it fails and no
    // such track is there, that lookup fails and false is returned.
    buildOutputTrack(deviceSerial, Track::DSP_VEC_MAG_ACC);
    return calcVecMagFast(deviceSerial, Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                          Track::DSP_VEC_MAG_ACC, kit);
}

bool Processor::calcVecMagMagnetometer(unsigned long long deviceSerial, Kit* kit)
{
    qCDebug(quDsp).noquote().nospace() << " Start calcVecMagMagnetometer for device: "
                                       << QString::number(deviceSerial, 16);
    buildOutputTrack(deviceSerial, Track::DSP_VEC_MAG_MAGNETOMETER);
    const bool raw = calcVecMagFast(deviceSerial, Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                    Track::MPU9250_MAG_Z_RAW, Track::DSP_VEC_MAG_MAGNETOMETER, kit);
    buildOutputTrack(deviceSerial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER);
    // Both results are stored before they are combined, so the compensated magnitude is calculated
    // even when the raw inputs are missing. The return value is true only if both runs succeeded,
    // and each reports progress under the key of its own destination.
    const bool compensated = calcVecMagFast(deviceSerial, Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP,
                                            Track::DSP_VEC_MAG_COMP_MAGNETOMETER, kit);
    qCDebug(quDsp).noquote().nospace() << "Done calcVecMagMagnetometer for device: "
                                       << QString::number(deviceSerial, 16);
    return raw && compensated;
}
