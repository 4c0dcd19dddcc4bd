// Heart rate of a kit run: the belt's readings as a 2-s rate with short gaps
// filled, the rate above rest, the person's resting and maximum rate, the
// zones and the variability of the RR intervals.
#include "DSP/MerlaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {

// Turns a belt's heart-rate and RR readings into derived tracks, with 64 sample numbers to the
// second. The 2-s average comes first; the gap filler then rewrites that track and also keeps the
// filled values apart, so the resting-rate search can reject windows that contain them. The
// resting and maximum rates are stored in the kit, and the rate above rest and the zones read
// their reference values from it, so both must run after the estimate. Variability depends on the
// RR track alone. Input is read chunk by chunk, and finished output is released along the way.
constexpr quint32 kHalfWindow = 128;
// Both limits are inclusive. A reading outside them is left out of the mean, not clamped: 70, 0
// and 74 in one window average to 72.
constexpr double kMinValidHr = 30.0;
constexpr double kMaxValidHr = 250.0;
// Compared with whole seconds. The regular 2-s spacing stays below the minimum, so it is not taken
// for a gap.
constexpr quint32 kMinGapSeconds = 3;
constexpr quint32 kMaxGapSeconds = 600;
// 6 minutes at 64 sample numbers a second (360 * 64); kRestHalf is the 3-minute mark inside it.
constexpr quint32 kRestWindow = 23040;
constexpr quint32 kRestHalf = 11520;
// A half without gaps holds 91 readings at 2-s spacing, both ends included, so one may be missing.
// It must not fall below kRestCandidateValues, because the mean indexes that many readings without
// a further check.
constexpr int kRestMinPerHalf = 90;
constexpr int kRestCandidateValues = 30;
// Lies above kMaxValidHr, so no average can reach it and an unchanged value means that nothing was
// found. It also keeps keys below it within a quint8.
constexpr double kRestStart = 255.0;
// 10 minutes at 64 sample numbers a second.
constexpr quint32 kVariabilityWindow = 38400;
// The highest 32-bit sample number, held in 64 bits so that sums can be compared with it before
// they are narrowed.
constexpr quint64 kLastSampleNumber = 4294967295u;
// Windows of the 2-s average between two releases of what lies behind.
constexpr quint64 kWindowsPerRelease = 64;
// Variability vectors written between two releases of finished chunks.
constexpr quint64 kVectorsPerRelease = 1000;

const char* const kMissingBelt =
    " input tracks of Merla calc HR Average not found, adding empty track for remainder of classification to work.";

// Takes the chunk-list mutex and drops it at once, so it returns after a current holder has let
// go. It does not keep the mutex for the reading that follows.
void waitForWriter(Track* track)
{
    track->getChunkListMutex()->lock();
    track->getChunkListMutex()->unlock();
}

// Hands every chunk's samples to `use` in sample order, each chunk pinned
// only while it is read and released after: a step over the whole
// recording then holds one chunk of its input at a time.
template <typename Use>
void forEachChunk(Track* track, Use use)
{
    waitForWriter(track);
    for (TrackChunk* chunk : track->getTrackChunks()) {
        // The bounds are read before the chunk is released; the callback gets `max` instead of the
        // chunk, and callers use it to release their own output up to that point.
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        track->requestData(min, max);
        const auto pairs = track->getScalarSamplePairs(min, max);
        // The samples are already in `pairs`, so the pin can go. It has to go before releaseChunk,
        // which refuses a pinned chunk.
        track->releaseData(min, max);
        track->releaseChunk(chunk);
        use(max, pairs.first, pairs.second);
    }
}

// Reads a track's samples in order one chunk at a time, releasing each
// chunk once it is read.
class ForwardReader
{
public:
    // Loads up to the first sample straight away, so valid() can be asked before any next(). The
    // list of chunks is fixed here; chunks added to the track later are not visited.
    explicit ForwardReader(Track* track)
        : track(track)
    {
        waitForWriter(track);
        chunks = track->getTrackChunks();
        load();
    }
    // Must be true before number(), value() or next() is called. Checking both lists ends a chunk
    // at the shorter one if their lengths differ.
    bool valid() const { return index < pairs.first.size() && index < pairs.second.size(); }
    quint32 number() const { return pairs.first.at(index); }
    double value() const { return pairs.second.at(index); }
    void next()
    {
        ++index;
        if (!valid())
            load();
    }

private:
    // The next chunk with samples, or none left.
    void load()
    {
        // Emptying the pairs makes valid() false, which lets the loop below start and leaves the
        // reader invalid once the chunks run out.
        pairs = {};
        index = 0;
        // Runs on past chunks that hold no samples, so an empty chunk in the middle does not look
        // like the end of the track.
        while (next_ < chunks.size() && !valid()) {
            TrackChunk* chunk = chunks.at(next_++);
            const quint32 min = chunk->getMinSample();
            const quint32 max = chunk->getMaxSample();
            track->requestData(min, max);
            pairs = track->getScalarSamplePairs(min, max);
            track->releaseData(min, max);
            track->releaseChunk(chunk);
        }
    }

    Track* track;
    QList<TrackChunk*> chunks;
    int next_ = 0;
    QPair<QList<quint32>, QList<double>> pairs;
    int index = 0;
};

// Gives 0 when the entry is missing or is not a number, so callers cannot tell that case from a
// stored 0.
double personValue(const QJsonObject& value)
{
    return value.value(QStringLiteral("value")).toDouble();
}

} // namespace

// Averages the valid readings from 128 before to 128 after each multiple of 128. Neighbouring
// windows overlap: a reading at 300 counts for 256 (128 to 384) and for 384 (256 to 512). A window
// without a valid reading writes no sample, which leaves the gap that calcInterpolatedHeartrate2s
// later looks for.
bool MerlaProcessor::calcHrAverage2s(unsigned long long deviceSerial)
{
    Track* source = findDeviceTrack(deviceSerial, Track::BLE_HEARTRATE);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << kMissingBelt;
        buildOutputTrack(deviceSerial, Track::BLE_HEARTRATE);
        return false;
    }
    Track* dest = buildOutputTrack(deviceSerial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!dest)
        return false;
    dest->clearSamples();
    // One pass over the belt: readings enter the window as it moves forward
    // and leave it behind, so a week of windows reads every chunk once
    // instead of looking each window up anew.
    const quint64 end = source->getMaxSampleNumber();
    ForwardReader reader(source);
    std::deque<std::pair<quint32, double>> window;
    // The counter has 64 bits because adding 128 near the highest sample number would wrap a
    // 32-bit one back to the start.
    for (quint64 i = 0; i < end; i += kHalfWindow) {
        // Sample numbers are unsigned: the first window is cut off at 0, as subtracting would wrap
        // to a huge start and drop its readings.
        const quint32 from = quint32(i >= kHalfWindow ? i - kHalfWindow : 0);
        const quint32 to = quint32(qMin<quint64>(i + kHalfWindow, kLastSampleNumber));
        for (; reader.valid() && reader.number() <= to; reader.next())
            if (reader.number() >= from)
                window.emplace_back(reader.number(), reader.value());
        while (!window.empty() && window.front().first < from)
            window.pop_front();
        double sum = 0.0;
        int count = 0;
        for (const auto& reading : window) {
            if (reading.second >= kMinValidHr && reading.second <= kMaxValidHr) {
                sum += reading.second;
                ++count;
            }
        }
        if (count > 0)
            dest->addScalarSample(quint32(i), sum / count);
        // Averages before this window are done with.
        if ((i / kHalfWindow) % kWindowsPerRelease == 0)
            releaseLoadedChunksBefore(dest, i);
    }
    dest->saveAndReleaseData();
    return true;
}

// Copies the averages in order into the DSP_TEST track, adds straight-line values inside short
// gaps, and finally puts that copy in place of the averages. The filled values also go to the
// interpolation track, where calcRestingHeartRateNew looks them up.
bool MerlaProcessor::calcInterpolatedHeartrate2s(unsigned long long deviceSerial)
{
    Track* source = findDeviceTrack(deviceSerial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << kMissingBelt;
        // Unlike calcHrAverage2s, this carries on with the newly built track, so the two output
        // tracks are still created and cleared.
        source = buildOutputTrack(deviceSerial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
        if (!source)
            return false;
    }
    Track* interpolation = buildOutputTrack(deviceSerial, Track::DSP_MERLA_HEARTRATE_INTERPOLATION);
    Track* test = buildOutputTrack(deviceSerial, Track::DSP_TEST);
    if (!interpolation || !test)
        return false;
    interpolation->clearSamples();
    test->clearSamples();

    quint64 interpolated = 0;
    waitForWriter(source);
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        for (int k = 0; k < count; ++k) {
            const quint32 n = pairs.first.at(k);
            const double v = pairs.second.at(k);
            test->addScalarSample(n, v);
            if (k + 1 >= count)
                continue;
            const quint32 m = pairs.first.at(k + 1);
            const double w = pairs.second.at(k + 1);
            // The difference below is unsigned; a repeated or earlier number would give a zero
            // divisor or a huge gap.
            if (m <= n)
                continue;
            // Whole seconds, rounded down. Averages 256 apart give 4 and get one value between
            // them; 38400 apart gives 600 and is still filled, while 38528 gives 602 and stays
            // open.
            const quint32 gap = (m - n) / 64;
            if (gap < kMinGapSeconds || gap > kMaxGapSeconds)
                continue;
            const double slope = (w - v) / double(m - n);
            // Keeps the 2-s grid and stops before m, whose own value is copied on the next turn.
            // With 60 at 1280 and 66 at 1664 the slope is 6/384, which gives 62 at 1408 and 64 at
            // 1536.
            for (quint64 l = quint64(n) + kHalfWindow; l < m; l += kHalfWindow) {
                const double value = v + double(l - n) * slope;
                test->addScalarSample(quint32(l), value);
                interpolation->addScalarSample(quint32(l), value);
                ++interpolated;
            }
        }
        // Everything written from here on lies past this chunk.
        for (Track* track : {source, test, interpolation})
            releaseLoadedChunksBefore(track, quint64(max) + 1);
    }
    qDebug().noquote().nospace() << "*** totally interpolated " << interpolated << " samples ";

    // Cleared only now, since the loop above was reading from it. The work track is then saved
    // before it is copied over the averages.
    source->clearSamples();
    test->saveAndReleaseData();
    CopyTrack(deviceSerial, Track::DSP_TEST, deviceSerial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    interpolation->saveAndReleaseData();
    return true;
}

// Subtracts the kit's resting rate from the 2-s rate and stores 0 where the rate lies below it:
// with a rest of 60, 75 becomes 15 and 55 becomes 0. Changing the resting rate later leaves this
// track as it is until the step runs again.
bool MerlaProcessor::calcRelativeHr(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* source = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calc HR Averag not found, aborting.";
        return false;
    }
    const double rest = personValue(kit->getRestingHR());
    qDebug().noquote().nospace() << " Resting heart rate for calculating relative heart rate: " << rest;
    Track* dest = buildOutputTrack(hip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR);
    if (!dest)
        return false;
    dest->clearSamples();
    forEachChunk(source, [&](quint32 max, const QList<quint32>& numbers, const QList<double>& values) {
        for (int i = 0; i < numbers.size() && i < values.size(); ++i)
            dest->addScalarSample(numbers.at(i), qMax(0.0, values.at(i) - rest));
        releaseLoadedChunksBefore(dest, quint64(max) + 1);
    });
    dest->saveAndReleaseData();
    return true;
}

// Slides a 6-min window over the 2-s rate. In a window that has no interpolated value and enough
// readings in both halves, the mean of the first 30 readings of the second half is a candidate, so
// about 3 minutes of recording come before it. The lowest candidate becomes the resting rate. A
// recording shorter than one window returns false before the kit or the resting track is touched.
bool MerlaProcessor::calcRestingHeartRateNew(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* source = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    Track* interpolation = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_INTERPOLATION);
    if (!source || !interpolation) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcRestingHeartRate not found, aborting.";
        return false;
    }
    if (source->getNumberOfSamples() < 2) {
        qCDebug(quDsp).noquote().nospace()
            << " number of samples of ble heart rate track too low, calcRestingHeartRate aborting.";
        return false;
    }
    const quint32 last = source->getMaxSampleNumber();
    if (last < kRestWindow)
        return false;

    // The 6-min windows move forward by 2 s: both tracks are read once, in
    // order, keeping only the readings of the current window (a week's rate
    // held whole would grow with the recording).
    ForwardReader hr(source);
    ForwardReader filled(interpolation);
    std::deque<quint32> windowNumbers;
    std::deque<double> windowValues;
    // The running maximum starts at 0, as the track's own maximum does.
    double maximum = 0.0;
    // Readings enter the window through here alone, so the maximum also covers those in windows
    // that are rejected later. The two deques must grow and shrink together, because an index
    // found in one is used in the other.
    const auto take = [&] {
        const double v = hr.value();
        maximum = qMax(maximum, v);
        windowNumbers.push_back(hr.number());
        windowValues.push_back(v);
        hr.next();
    };

    double rhr = kRestStart;
    // The last window must end at or before the last sample. With last = 24000, 960 is rounded
    // down to 896 and that window ends at 23936. The check above keeps the subtraction from
    // wrapping.
    const quint64 lastFrom = quint64(last - kRestWindow) / 128 * 128;
    for (quint64 from = 0; from <= lastFrom; from += 128) {
        // The deques and both readers move on before the tests below, so a rejected window still
        // leaves them right for the next one.
        while (!windowNumbers.empty() && windowNumbers.front() < from) {
            windowNumbers.pop_front();
            windowValues.pop_front();
        }
        while (hr.valid() && quint64(hr.number()) <= from + kRestWindow)
            take();
        while (filled.valid() && filled.number() < from)
            filled.next();
        // One filled value anywhere in the window, ends included, rules it out: the estimate rests
        // on measured averages.
        if (filled.valid() && quint64(filled.number()) <= from + kRestWindow)
            continue;
        const auto halfEnd = std::upper_bound(windowNumbers.begin(), windowNumbers.end(), from + kRestHalf,
                                              [](quint64 v, quint32 n) { return v < quint64(n); });
        // Readings before the window start were dropped above; those not
        // yet taken lie past its end.
        if (halfEnd - windowNumbers.begin() < kRestMinPerHalf)
            continue;
        // lower_bound here and upper_bound above put a reading exactly on the 3-minute mark into
        // both halves.
        const auto secondBegin = std::lower_bound(windowNumbers.begin(), windowNumbers.end(), from + kRestHalf,
                                                  [](quint32 n, quint64 v) { return quint64(n) < v; });
        if (windowNumbers.end() - secondBegin < kRestMinPerHalf)
            continue;
        const auto first = secondBegin - windowNumbers.begin();
        double sum = 0.0;
        // For a window from 0 without gaps these are the readings at 11520 to 15232, the fourth
        // minute. The check on the second half guarantees that 30 of them exist.
        for (auto i = first; i < first + kRestCandidateValues; ++i)
            sum += windowValues.at(size_t(i));
        rhr = qMin(rhr, sum / kRestCandidateValues);
    }
    // Takes what lies behind the last window, so that the maximum covers the whole track.
    while (hr.valid())
        take();
    // An untouched start value means that no window qualified; 0 is stored then instead of 255.
    if (rhr < kRestStart)
        kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM, QVariant(rhr));
    else
        kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM, QVariant(0));

    kit->setKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM, QVariant(maximum));

    Track* resting = buildOutputTrack(hip, Track::DSP_MERLA_HEARTRATE_RESTING_HR);
    if (!resting)
        return false;
    resting->clearSamples();
    // Read back from the kit after the estimate is stored; the line written below carries this
    // value, not `rhr` itself.
    const double value = personValue(kit->getRestingHR());
    // A stop time that is missing, before the start or beyond the last sample
    // number would wrap: the end then sits at the last 2-s sample.
    quint32 end = last;
    const QDateTime start = currentMeasurement->getStartTime().isValid() ? currentMeasurement->getSampleDateTime(0)
                                                                         : QDateTime();
    const QDateTime stop = currentMeasurement->getStopTime();
    if (start.isValid() && stop.isValid()) {
        // One hour gives 3600 * 64 = 230400 as the end. The product is checked in 64 bits before
        // it is narrowed.
        const qint64 seconds = start.secsTo(stop);
        if (seconds >= 0 && seconds * 64 <= qint64(kLastSampleNumber))
            end = quint32(seconds * 64);
    }
    resting->addScalarSample(0, value);
    resting->addScalarSample(end, value);
    resting->saveAndReleaseData();
    return true;
}

// Looks for the lowest rate that holds for a few seconds, reading every second average of a chunk.
// A rate below the best so far opens a candidate, which wins if no later reading rises above it
// before it is old enough. With 62 at 0, 61 at 256 and 61 at 512, the result goes from 255 to 62
// and then to 61.
bool MerlaProcessor::calcRestingHeartRate(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* source = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcRestingHeartRate not found, aborting.";
        return false;
    }
    if (source->getNumberOfSamples() < 2) {
        qCDebug(quDsp).noquote().nospace()
            << " number of samples of ble heart rate track too low, calcRestingHeartRate aborting.";
        return false;
    }
    double rhr = kRestStart;
    double maxHr = 0.0;
    // Keyed by the rate cut to a whole number, with the sample number where it was first seen. It
    // lives outside the chunk loop, so a candidate can start in one chunk and win in the next.
    QMap<quint8, RestingHeartRateCandidate> candidates;
    waitForWriter(source);
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        for (int k = 0; k + 1 < count; k += 2) {
            const quint32 n = pairs.first.at(k);
            const double v = pairs.second.at(k);
            maxHr = qMax(maxHr, v);
            // Since rhr starts at 255 and can only fall, v fits the quint8 key here. A key already
            // present keeps its older start, otherwise its age would begin again with each equal
            // reading.
            if (v > 0 && v < rhr && !candidates.contains(quint8(v))) {
                RestingHeartRateCandidate candidate;
                candidate.sampleNumber = n;
                candidates.insert(quint8(v), candidate);
            }
            for (auto it = candidates.begin(); it != candidates.end();) {
                const double c = it.key();
                const quint32 age = n - it.value().sampleNumber;
                // A candidate ends when the rate rises above it, when a rate as low has already
                // won, or when 13 s (832 / 64) have passed, as after a gap in the readings. This
                // test comes first, so an overaged candidate cannot win below.
                if (v > c || c >= rhr || age >= 832) {
                    it = candidates.erase(it);
                } else if (age >= 192) {
                    rhr = c;
                    it = candidates.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM, QVariant(rhr));
    kit->setKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM, QVariant(maxHr));
    Track* resting = buildOutputTrack(hip, Track::DSP_MERLA_HEARTRATE_RESTING_HR);
    if (!resting)
        return false;
    resting->clearSamples();
    const double value = personValue(kit->getRestingHR());
    // This line runs from the first to the last average, whereas calcRestingHeartRateNew starts at
    // 0 and ends at the stop time if that is usable.
    resting->addScalarSample(source->getMinSampleNumber(), value);
    resting->addScalarSample(source->getMaxSampleNumber(), value);
    resting->saveAndReleaseData();
    return true;
}

// Sorts each 2-s rate into a zone by its share of the heart-rate reserve, the span between the
// kit's resting and maximum rate. With 60 and 180 the reserve is 120 and the limits are 120, 132,
// 144, 156 and 168, so a rate of 150 falls into HR_ZONE_ENDURANCE.
bool MerlaProcessor::calcHeartRateZones(unsigned long long DeviceSerial, MerlaKit* kit)
{
    Track* source = findDeviceTrack(DeviceSerial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calc HR Zones not found, aborting.";
        return false;
    }
    const double maxHeartRate = personValue(kit->getMaxHR());
    const double restingHeartRate = personValue(kit->getRestingHR());
    const double heartRateReserve = maxHeartRate - restingHeartRate;
    const double warmupLimit = restingHeartRate + 0.5 * heartRateReserve;
    const double fitnessLimit = restingHeartRate + 0.6 * heartRateReserve;
    const double aerobicLimit = restingHeartRate + 0.7 * heartRateReserve;
    const double anearobicLimit = restingHeartRate + 0.8 * heartRateReserve;
    const double maxEffortLimit = restingHeartRate + 0.9 * heartRateReserve;
    Track* dest = buildOutputTrack(DeviceSerial, Track::DSP_MERLA_HR_ZONES);
    if (!dest)
        return false;
    dest->clearSamples();
    forEachChunk(source, [&](quint32 max, const QList<quint32>& numbers, const QList<double>& values) {
        for (int i = 0; i < numbers.size() && i < values.size(); ++i) {
            const double v = values.at(i);
            Track::HeartZone zone = Track::HR_ZONE_TOO_LOW;
            // Tested from the highest limit down, so the first match is the right zone; a rate
            // exactly on a limit belongs to the zone above it.
            if (v >= maxEffortLimit)
                zone = Track::HR_ZONE_MAX_EFFORT;
            else if (v >= anearobicLimit)
                zone = Track::HR_ZONE_PERFORMACE;
            else if (v >= aerobicLimit)
                zone = Track::HR_ZONE_ENDURANCE;
            else if (v >= fitnessLimit)
                zone = Track::HR_ZONE_FITNESS;
            else if (v >= warmupLimit)
                zone = Track::HR_ZONE_WARMUP;
            dest->addScalarSample(numbers.at(i), double(zone));
        }
        releaseLoadedChunksBefore(dest, quint64(max) + 1);
    });
    dest->saveAndReleaseData();
    return true;
}

// Writes a vector of three values for an RR interval: its difference from the one before, then the
// standard deviation of the intervals and the root mean square of the differences over the last 10
// minutes. The window and the previous interval carry over from chunk to chunk.
bool MerlaProcessor::calcHeartRateVariability(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    TrackList* list = currentMeasurement && hip != 0 ? currentMeasurement->getTrackListConst(hip) : nullptr;
    Track* source = list ? list->findTrack(int(Track::BLE_RR_INTERVAL)) : nullptr;
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of calcHeartRateVariability not found, aborting.";
        return false;
    }
    Track* dest = buildOutputTrack(hip, Track::DSP_MERLA_HR_VARIABILITY);
    if (!dest)
        return false;
    dest->clearSamples();
    double lastInterval = 0.0;
    quint64 written = 0;
    std::deque<quint32> windowNumbers;
    std::deque<double> intervals;
    std::deque<double> differences;
    waitForWriter(source);
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        source->releaseChunk(chunk);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const quint32 n = pairs.first.at(i);
            const double x = pairs.second.at(i);
            // The first interval has nothing to be compared with: it sets lastInterval and writes
            // no vector. The same holds for an interval that follows one of 0 or less.
            if (lastInterval > 0) {
                const double difference = x - lastInterval;
                windowNumbers.push_back(n);
                intervals.push_back(x);
                differences.push_back(difference);
                // Sample numbers out of order never empty the window.
                while (windowNumbers.size() > 1 && windowNumbers.back() > windowNumbers.front()
                       && windowNumbers.back() - windowNumbers.front() > kVariabilityWindow) {
                    // The three deques describe the same intervals and have to lose their fronts
                    // together.
                    windowNumbers.pop_front();
                    intervals.pop_front();
                    differences.pop_front();
                }
                const double k = double(intervals.size());
                double sdnn = 0.0;
                // The divisor is k - 1, so a single interval would divide by 0; it gets a
                // deviation of 0 instead.
                if (intervals.size() >= 2) {
                    double sum = 0.0;
                    for (const double interval : intervals)
                        sum += interval;
                    const double mean = sum / k;
                    double squares = 0.0;
                    for (const double interval : intervals)
                        squares += (mean - interval) * (mean - interval);
                    sdnn = std::sqrt(squares / (k - 1));
                }
                double squaredDifferences = 0.0;
                for (const double d : differences)
                    squaredDifferences += d * d;
                // k is at least 1, as an interval was just added. After intervals of 800, 820 and
                // 790 the window holds 820 and 790 with differences 20 and -30, which gives a
                // deviation of about 21.2 and a root mean square of about 25.5.
                const double rmssd = std::sqrt(squaredDifferences / k);
                dest->AddVectorSample(n, QList<double>{difference, sdnn, rmssd});
                // A chunk of 1-Hz vectors is large: a finished one goes at
                // once rather than at the end of the input chunk.
                if (++written % kVectorsPerRelease == 0)
                    releaseLoadedChunksBefore(dest, n);
            }
            lastInterval = x;
        }
        releaseLoadedChunksBefore(dest, quint64(max) + 1);
    }
    dest->saveAndReleaseData();
    return true;
}
