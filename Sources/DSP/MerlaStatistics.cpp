// Statistics of a kit run: one vector per minute, per-hour shares and
// distances, one vector per day and the measurement ratios.
#include "DSP/MerlaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"

#include <QDateTime>
#include <QDebug>

namespace {

// The largest value a quint32 sample number can hold. At 64 samples per second that is about 776
// days of recording.
constexpr quint64 kLastSampleNumber = 4294967295u;
// Ten minutes in sample numbers: 10 * 60 s * 64 = 38400.
constexpr quint64 kTenMinutes = 38400;

// The sample number of a time of the measurement: 64 per second from the
// start, 0 before it; false when it does not fit a sample number.
bool sampleNumberOf(const QDateTime& start, const QDateTime& t, quint32* n)
{
    const qint64 ms = start.msecsTo(t);
    if (ms <= 0) {
        *n = 0;
        return true;
    }
    // Integer division rounds down to the sample already begun: 1500 ms gives 96000 / 1000 = 96,
    // and 10 ms gives 0.
    const quint64 value = quint64(ms) * 64 / 1000;
    // On failure *n keeps its old value, so callers have to test the result before using it.
    if (value > kLastSampleNumber)
        return false;
    *n = quint32(value);
    return true;
}

// One row of the table in calcOneMinuteAverages: which track feeds which column of the minute
// vector, and how its samples are condensed.
struct MinuteColumn
{
    Track::MERLAvectorColumn60sStat column;
    Track::TrackIDs source;
    // Used instead of source when the caller asks for target values. It differs from source only
    // for the three hip count axes; the other rows name the same track twice.
    Track::TrackIDs targetSource;
    Processor::DownSampleMode mode;
    Processor::SampleValidationModes validation;
    // Handed through to downSample. Only the speed row, which uses the fixed-division mode, has a
    // value other than 1.
    double divisor;
};

} // namespace

// Builds one vector per minute on the hip device by running downSample once per table row. The
// minutes themselves come from the sample numbers of the 60-s class track, so that track has to be
// filled before this step runs.
bool MerlaProcessor::calcOneMinuteAverages(MerlaKit* kit, bool useTargetValues)
{
    const quint64 hip = kit->getHipSerial();
    Track* stat = buildOutputTrack(hip, Track::DSP_MERLA_60S_STAT);
    Track* minutes = findDeviceTrack(hip, Track::DSP_MERLA_CLASS_60s);
    if (!minutes) {
        qCDebug(quDsp).noquote().nospace() << " input track of calcOneMinuteAverages not found, abort.";
        return false;
    }
    if (!stat)
        return false;
    minutes->requestData(0, quint32(kLastSampleNumber));
    // Only the sample numbers are needed, as the time grid shared by the eleven columns; the class
    // values are not read here.
    QList<unsigned int> targets = minutes->getSampleNumbers();
    minutes->releaseData(0, quint32(kLastSampleNumber));
    stat->clearSamples();
    // The chunks stay pinned because each downSample pass below fills just one column of the same
    // vectors. Both early returns lie above this line, so no exit leaves the lock behind.
    stat->lockChunkRelease();
    qCDebug(quDsp).noquote().nospace() << "Calculate one minute averages";
    // clang-format off
    const MinuteColumn columns[] = {
        {Track::MERLAhearRatePer60sColumn,    Track::DSP_MERLA_HEARTRATE_AVG_2s, Track::DSP_MERLA_HEARTRATE_AVG_2s, DownSampleAvg,           BiggerZero, 1.0},
        {Track::MERLAspeedPer60sColumn,       Track::DSP_MERLA_SPEED,            Track::DSP_MERLA_SPEED,            DownSampleFixedDivision, AllValid,   30.0},
        {Track::MERLAdistancePer60sColumn,    Track::DSP_MERLA_DISTANCE_PER_2S,  Track::DSP_MERLA_DISTANCE_PER_2S,  DownSampleSum,           AllValid,   1.0},
        {Track::MERLAcountsXHipPer60sColumn,  Track::DSP_MERLA_COUNTS_X,         Track::DSP_MERLA_COUNTS_X_TARGET,  DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAcountsYHipPer60sColumn,  Track::DSP_MERLA_COUNTS_Y,         Track::DSP_MERLA_COUNTS_Y_TARGET,  DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAcountsZHipPer60sColumn,  Track::DSP_MERLA_COUNTS_Z,         Track::DSP_MERLA_COUNTS_Z_TARGET,  DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAstepsPer60sColumn,       Track::DSP_MERLA_STEPS_AVG,        Track::DSP_MERLA_STEPS_AVG,        DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAcountsBpPer60sColumn,    Track::DSP_MERLA_COUNTS_BACKPACK,  Track::DSP_MERLA_COUNTS_BACKPACK,  DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAaslPer60sColumn,         Track::DSP_ABOVE_SEA_LEVEL,        Track::DSP_ABOVE_SEA_LEVEL,        DownSampleAvg,           AllValid,   1.0},
        {Track::MERLAinclinationPer60sColumn, Track::DSP_MERLA_WALKED_INCLINATION, Track::DSP_MERLA_WALKED_INCLINATION, DownSampleSum,     AllValid,   1.0},
        {Track::MERLAdeclinationPer60sColumn, Track::DSP_MERLA_WALKED_DECLINATION, Track::DSP_MERLA_WALKED_DECLINATION, DownSampleSum,     AllValid,   1.0},
    };
    // clang-format on
    for (const MinuteColumn& c : columns)
        downSample(kit, hip, &targets, Track::DSP_MERLA_60S_STAT, useTargetValues ? c.targetSource : c.source, c.mode,
                   c.validation, quint8(c.column), c.divisor, 0, false);
    // Only what this step pinned is released: downSample releases its own
    // source ranges, and this step requested nothing of the minute classes.
    stat->unlockChunkRelease();
    stat->saveAndReleaseData();
    return true;
}

// Lays down the two time grids that calcDailyStats reads. The hours track maps a running hour
// number to the sample number where that hour mark lies; the day track maps the sample number of a
// day's end to the day number, counted from 1. For a recording from 10:00 to 09:00 the next day,
// the day track gets 3225536 -> 1 (23:59:59) and 5299200 -> 2 (the stop).
bool MerlaProcessor::calcDayChange(unsigned long long DeviceSerial)
{
    Track* days = buildOutputTrack(DeviceSerial, Track::DSP_MERLA_DAY_CHANGE);
    Track* hours = buildOutputTrack(DeviceSerial, Track::DSP_MERLA_DAILY_HOURS);
    if (!days || !hours || !currentMeasurement)
        return false;
    days->clearSamples();
    hours->clearSamples();
    const QDateTime start = currentMeasurement->getStartTime();
    const QDateTime end = currentMeasurement->getStopTime();
    if (!start.isValid() || !end.isValid() || end < start) {
        qCWarning(quDsp).noquote().nospace() << "Measurement start or stop time invalid or reversed, no days.";
        return false;
    }
    // One second before the midnight that opens the start day, so hour marks fall on hh:59:59 and
    // the day ends derived from it on 23:59:59.
    QDateTime firstDayMidnight = QDateTime(start.date(), QTime(0, 0), start.timeSpec()).addSecs(-1);
    const QDateTime lastDayMidnight = QDateTime(end.date(), QTime(0, 0), end.timeSpec()).addDays(1);
    if (!(firstDayMidnight < lastDayMidnight))
        return false;
    qDebug().noquote().nospace() << "start: " << firstDayMidnight << " stop: " << lastDayMidnight;

    // Counters are 64-bit: any span ends; sample numbers that no longer fit
    // 32 bits end the hours and days.
    QDateTime hourly = firstDayMidnight;
    // Marks run from the eve of the first day to the end of the last, beyond the stop time too. A
    // recording within one day without a clock change gets 25 marks, 0 to 24, which bound 24
    // hours.
    for (quint64 hourCount = 0; hourly <= lastDayMidnight && hourCount <= kLastSampleNumber; ++hourCount) {
        quint32 n = 0;
        if (start < hourly && !sampleNumberOf(start, hourly, &n))
            break;
        // Marks at or before the start are stored as sample 0. With a start at 10:00, marks 0 to
        // 10 are 0 and mark 11 (10:59:59) is 3599 * 64 = 230336.
        hours->addScalarSample(quint32(hourCount), start < hourly ? double(n) : 0.0);
        qDebug().noquote().nospace() << "hour " << hourCount << ": " << hourly;
        hourly = hourly.addSecs(3600);
    }
    hours->saveAndReleaseData();

    // From here on the variable holds the end of the first day, 23:59:59 of the start date.
    firstDayMidnight = firstDayMidnight.addDays(1);
    quint64 dayNumber = 0;
    bool fits = true;
    for (;; ++dayNumber) {
        const QDateTime dayEnd = firstDayMidnight.addDays(qint64(dayNumber));
        // Strictly before the stop: a day end that coincides with the stop is left to the closing
        // entry below and so is not written twice.
        if (!(dayEnd < end))
            break;
        quint32 n = 0;
        if (!sampleNumberOf(start, dayEnd, &n)) {
            fits = false;
            break;
        }
        days->addScalarSample(n, double(dayNumber + 1));
    }
    quint32 last = 0;
    // Closes the last, usually partial day at the stop time. It is left out when an earlier day
    // end no longer fitted, since the stop lies later still.
    if (fits && sampleNumberOf(start, end, &last))
        days->addScalarSample(last, double(dayNumber + 1));
    days->saveAndReleaseData();
    return true;
}

// Writes, for each day end in the list, how many minutes were active. The time since the previous
// day end is cut into ten-minute blocks, and a block counts in full once a single source value in
// it is above 0. The list has to be ascending. Saving the destination is left to the caller.
bool MerlaProcessor::calcValidSamplesPerDay(Kit* kit, unsigned long long DeviceSerial,
                                            QList<unsigned int>* sampleNumbersDest, Track::TrackIDs destTrackID,
                                            Track::TrackIDs sourceTrackID, unsigned char destVectorIndex)
{
    Track* source = findDeviceTrack(DeviceSerial, sourceTrackID);
    Track* dest = findDeviceTrack(DeviceSerial, destTrackID);
    // An existing destination is reused. A new one is built only if there is a source, so a
    // missing source doesn't create an empty track.
    if (!dest && source)
        dest = buildOutputTrack(DeviceSerial, destTrackID);
    if (!source || !dest) {
        qCCritical(quDsp).noquote().nospace() << " Input tracks of valid samples not found, aborting. ";
        setProgress(kit, devTrackID(DeviceSerial, destTrackID, destVectorIndex), 100);
        return false;
    }
    if (!sampleNumbersDest || sampleNumbersDest->isEmpty())
        return true;
    quint64 blockStart = 0;
    for (const unsigned int b : *sampleNumbersDest) {
        double minutes = 0.0;
        // A day end equal to the previous one, or a first one at 0, spans no time and is written
        // as 0 minutes.
        if (blockStart < b) {
            // Sample numbers of the active blocks, each cut at the day's end:
            // a recording of seconds counted as ten minutes active.
            quint64 active = 0;
            for (;;) {
                const quint64 blockEnd = blockStart + kTenMinutes;
                const quint64 cut = qMin<quint64>(blockEnd, b);
                const quint32 from = quint32(blockStart);
                const quint32 to = quint32(qMin(cut, kLastSampleNumber));
                source->requestData(from, to);
                const QList<double> values = source->getScalarSamplePairs(from, to).second;
                source->releaseData(from, to);
                // The blocks only move forward: what lies before this one is
                // done with (a week of a 2-s track stayed loaded otherwise).
                releaseLoadedChunksBefore(source, from);
                for (const double v : values) {
                    if (v > 0.0) {
                        // Adds the block's length, not the number of samples. For a day of 96000
                        // samples (25 minutes) the blocks are 38400, 38400 and 19200; activity in
                        // the first and third gives 57600 / 64 / 60 = 15 minutes.
                        active += cut - blockStart;
                        break;
                    }
                }
                if (blockEnd >= b)
                    break;
                blockStart = blockEnd;
            }
            minutes = double(active) / 64.0 / 60.0;
        }
        qCDebug(quDsp).noquote().nospace() << "Valid samples in minutes per day:" << minutes;
        // destVectorIndex matters only for a vector destination; a scalar track takes the minutes
        // directly.
        if (dest->getType() == Scalar)
            dest->addScalarSample(b, minutes);
        else
            dest->AddVectorSample(b, quint8(destVectorIndex), minutes);
        // The next day's blocks are counted from this day's end, so no block reaches across two
        // days.
        blockStart = b;
    }
    return true;
}

// Fills the per-hour tracks and one vector per day on the hip device. It depends on calcDayChange
// for the day and hour grids and on calcOneMinuteAverages for the minute vectors read in the
// hourly part.
bool MerlaProcessor::calcDailyStats(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* days = findDeviceTrack(hip, Track::DSP_MERLA_DAY_CHANGE);
    Track* daily = buildOutputTrack(hip, Track::DSP_MERLA_DAILY_STAT);
    if (!daily)
        return false;
    daily->clearSamples();
    if (!days) {
        qCDebug(quDsp).noquote().nospace() << " input track of calcDailyStats not found, abort.";
        return false;
    }
    // Pinned until the end because the steps below add their columns to the same daily vectors one
    // after another.
    daily->lockChunkRelease();
    days->requestData(0, quint32(kLastSampleNumber));
    QList<unsigned int> dayEnds = days->getSampleNumbers();
    days->releaseData(0, quint32(kLastSampleNumber));
    qCDebug(quDsp).noquote().nospace() << "Calculate daily stats";

    Track* distancePerHour = buildOutputTrack(hip, Track::DSP_MERLA_DISTANCE_PER_HOUR);
    Track* activityPerHour = buildOutputTrack(hip, Track::DSP_MERLA_ACTIVITY_PER_HOUR);
    Track* hrPerHour = buildOutputTrack(hip, Track::DSP_MERLA_VALID_HR_PER_HOUR);
    Track* hours = findDeviceTrack(hip, Track::DSP_MERLA_DAILY_HOURS);
    Track* minuteStats = findDeviceTrack(hip, Track::DSP_MERLA_60S_STAT);
    if (distancePerHour && activityPerHour && hrPerHour) {
        distancePerHour->clearSamples();
        activityPerHour->clearSamples();
        hrPerHour->clearSamples();
        // Without the hour grid or the minute vectors the three hourly tracks are still saved, but
        // empty.
        if (hours && minuteStats) {
            hours->requestData(0, quint32(kLastSampleNumber));
            const auto starts = hours->getScalarSamplePairs();
            hours->releaseData(0, quint32(kLastSampleNumber));
            const int count = qMin(starts.first.size(), starts.second.size());
            // An hour needs two marks, so the loop starts at 1: marks i - 1 and i bound the hour,
            // and the result is stored under the number of the later mark.
            for (int i = 1; i < count; ++i) {
                const quint32 from = quint32(starts.second.at(i - 1));
                const quint32 to = quint32(starts.second.at(i));
                minuteStats->requestData(from, to);
                const auto vectors = minuteStats->getVectorSamplePairs(from, to).second;
                minuteStats->releaseData(from, to);
                // Hours only move forward: earlier minutes are done with.
                releaseLoadedChunksBefore(minuteStats, from);
                double distance = 0.0;
                double hrMinutes = 0.0;
                double countMinutes = 0.0;
                for (const QList<double>& v : vectors) {
                    // Vectors too short to hold the z count column are skipped, because at() must
                    // not be called with an index past the end.
                    if (v.size() <= Track::MERLAcountsZHipPer60sColumn)
                        continue;
                    distance += v.at(Track::MERLAdistancePer60sColumn);
                    if (v.at(Track::MERLAhearRatePer60sColumn) > 0.0)
                        hrMinutes += 1.0;
                    // A minute counts as active when the three hip axes together are above 0.
                    if (v.at(Track::MERLAcountsXHipPer60sColumn) + v.at(Track::MERLAcountsYHipPer60sColumn)
                            + v.at(Track::MERLAcountsZHipPer60sColumn)
                        > 0.0)
                        countMinutes += 1.0;
                }
                const quint32 hour = starts.first.at(i);
                distancePerHour->addScalarSample(hour, distance);
                // The share of the hour with a heart rate: 45 such minutes give 0.75. The cap
                // keeps the share at 1 if the range yields more than 60 vectors.
                hrPerHour->addScalarSample(hour, qMin(1.0, hrMinutes / 60.0));
                activityPerHour->addScalarSample(hour, qMin(1.0, countMinutes / 60.0));
            }
        }
        distancePerHour->saveAndReleaseData();
        activityPerHour->saveAndReleaseData();
        hrPerHour->saveAndReleaseData();
    }

    // clang-format off
    const QList<QPair<Track::TrackIDs, Track::MERLAvectorColumnDailyStat>> sums = {
        {Track::DSP_MERLA_DISTANCE_PER_2S,     Track::MERLAdistancePerDayColumn},
        {Track::DSP_MERLA_PAEE_AC_DEP,         Track::MERLAPaeePerDayColumn},
        {Track::DSP_MERLA_TOTAL_EE,            Track::MERLATotaleePerDayColumn},
        {Track::DSP_MERLA_WALKED_INCLINATION,  Track::MERLATotalInclinationColumn},
        {Track::DSP_MERLA_WALKED_DECLINATION,  Track::MERLATotalDeclinationColumn},
    };
    // clang-format on
    for (const auto& s : sums)
        downSample(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, s.first, DownSampleSum, AllValid, quint8(s.second),
                   1.0, 0, false);
    // One pass per activity class, 0 to 8 as in MERLAclasses. The target column is the class 0
    // column plus k, so the nine columns of each group have to stay consecutive in the enum.
    for (quint8 k = 0; k < 9; ++k) {
        downSample(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, Track::DSP_MERLA_ACTIVITY_CLASS, DownSampleSum,
                   AllValid, quint8(Track::MERLAActivityClass0PerDayColumn + k), 1.0, k, false);
        downSample(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, Track::DSP_MERLA_PAEE_PER_ACTIVITY, DownSampleAvg,
                   BiggerZero, quint8(Track::MERLAAvgPAEEperActivityClass0PerDayColumn + k), 1.0, k, false);
        downSample(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, Track::DSP_MERLA_PAEE_PER_ACTIVITY, DownSampleSum,
                   BiggerZero, quint8(Track::MERLASumPAEEperActivityClass0PerDayColumn + k), 1.0, k, false);
    }
    // The results are not checked: if a source track is missing, its column is not written and the
    // remaining statistics still go ahead.
    calcValidSamplesPerDay(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, Track::DSP_MERLA_HEARTRATE_AVG_2s,
                           Track::MERLAValidHRPerDayColumn);
    calcValidSamplesPerDay(kit, hip, &dayEnds, Track::DSP_MERLA_DAILY_STAT, Track::DSP_MERLA_COUNTS_RELEVANT,
                           Track::MERLAValidCountsDayColumn);
    // Runs last because the measurement ratios are taken from the daily columns filled above, and
    // before the daily track is unpinned and released.
    calcKitStats(hipTrackList(kit));
    daily->unlockChunkRelease();
    daily->saveAndReleaseData();
    return true;
}
