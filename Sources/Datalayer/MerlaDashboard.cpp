// The read-only queries the dashboard of a processed MERLA kit calls: the
// heart-rate histogram, the zone counts, the hourly figures and the daily
// summary, each answered as JSON keyed by decimal texts.
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Track.h"
#include "Helper.h"

#include <QJsonArray>
#include <QMap>

namespace {

// Starts of the first and last reported bins. The last bin begins at 200, so with a width of 5 it
// still takes 204.9 but not 205. Keys are counted in multiples of the width but reported from 40
// upwards, so the width has to divide 40 for the two to meet.
constexpr quint8 kFirstBin = 40;
constexpr quint8 kLastBin = 200;
// The largest quint32, used as the upper end so that a range from 0 takes in every sample number.
constexpr quint32 kWholeRange = 0xFFFFFFFFu;

// The values of one range, read while the range is pinned.
QList<double> scalarValues(Track* track, quint32 from, quint32 to)
{
    // The request and the release must name the same range. The values are held in a list of their
    // own, so they can be returned after the release.
    track->requestData(from, to);
    const QList<double> values = track->getScalarSamplePairs(from, to).second;
    track->releaseData(from, to);
    return values;
}

QString shortText(double value)
{
    // Six significant digits without trailing zeros: 61.23456 becomes "61.2346" and 72.0 becomes
    // "72".
    return QString::number(value, 'g', 6);
}

} // namespace

// Gives each bin its share of the values in the range, keyed by the start of the bin. A missing
// measurement, device or track gives an empty object, while a track without values gives all the
// bins with 0.
QJsonObject MerlaKitModel::getHrHistogram(Measurement* measurement, QString deviceSerial, quint32 from, quint32 to)
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerial);
    if (serial == 0 || !measurement)
        return {};
    Track* heartRate = measurement->getDeviceTrack(serial, Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!heartRate)
        return {};
    const int width = getHrHistogramBinWidth();
    const QList<double> values = scalarValues(heartRate, from, to);
    QMap<quint8, double> counts;
    // The cast cuts off the fraction, which rounds down to the start of the bin: with a width of
    // 5, 72.4 / 5 is 14.48, cut to 14, so the value counts in bin 70.
    for (const double v : values) {
        // Values outside 0..255 belong to no reported bin; the key is kept
        // in range rather than wrapped into one.
        const double bin = double(qint64(v / width) * width);
        if (bin >= kFirstBin && bin <= kLastBin)
            counts[quint8(bin)] += 1;
    }
    // The divisor counts all values read, also those outside the reported bins, so the shares can
    // add up to less than 1. With 200 values, 50 of them in bin 70, that bin gets 0.25.
    const double n = values.size();
    QJsonObject result;
    for (int bin = kFirstBin; bin <= kLastBin; bin += width)
        result.insert(QString::number(bin), n > 0 ? counts.value(quint8(bin), 0) / n : 0.0);
    return result;
}

QStringList MerlaKitModel::getHrHistogramCategories()
{
    QStringList keys;
    // Uses the same bounds and step as getHrHistogram(), so that each category matches a key of
    // its result.
    for (int bin = kFirstBin; bin <= kLastBin; bin += getHrHistogramBinWidth())
        keys << QString::number(bin);
    return keys;
}

QJsonObject MerlaKitModel::getHrZonesHistogram(Measurement* measurement, QString kitID, quint32 from, quint32 to)
{
    if (!measurement)
        return {};
    // The kit is taken from the measurement itself, and the cast turns down a kit of another type.
    auto* kit = qobject_cast<MerlaKit*>(measurement->getKit(Helper::quint64FromHexString(kitID)));
    if (!kit)
        return {};
    Track* zones = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MERLA_HR_ZONES);
    if (!zones)
        return {};
    // Zones 0 to 5 are entered beforehand so that a zone without samples is still reported, with
    // 0. The results are plain counts, not shares as in getHrHistogram().
    QMap<quint8, double> counts{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
    for (const double v : scalarValues(zones, from, to))
        counts[quint8(int(v))] += 1;
    QJsonObject result;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        result.insert(QString::number(it.key()), it.value());
    return result;
}

QJsonObject MerlaKitModel::getDistanceHours(Measurement* measurement, QString deviceSerial, int dayNumber)
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerial);
    if (serial == 0 || !measurement)
        return {};
    Track* distance = measurement->getDeviceTrack(serial, Track::DSP_MERLA_DISTANCE_PER_HOUR);
    Track* validHr = measurement->getDeviceTrack(serial, Track::DSP_MERLA_VALID_HR_PER_HOUR);
    Track* activity = measurement->getDeviceTrack(serial, Track::DSP_MERLA_ACTIVITY_PER_HOUR);
    if (!distance || !validHr || !activity)
        return {};
    // A day number of 0 or less asks for the whole measurement, folded onto the 24 hours of a day.
    const bool wholeMeasurement = dayNumber <= 0;
    // Hour samples are numbered from 1: day 1 covers 1 to 24 and day 2 covers 25 to 48. The
    // product is formed in 64 bits so that a large day number does not overflow an int.
    const quint32 from = wholeMeasurement ? 0 : quint32(24 * qint64(dayNumber) - 23);
    const quint32 to = wholeMeasurement ? kWholeRange : quint32(24 * qint64(dayNumber));
    // The three lists are matched by position, not by sample number, so they have to be read over
    // the same range.
    const QList<double> distances = scalarValues(distance, from, to);
    const QList<double> valid = scalarValues(validHr, from, to);
    const QList<double> active = scalarValues(activity, from, to);
    // A ratio list shorter than the distance list counts as 0 where it ends.
    auto at = [](const QList<double>& list, int i) { return i < list.size() ? list.at(i) : 0.0; };

    QJsonObject distanceObject, validObject, activeObject;
    if (!wholeMeasurement) {
        // Keys count from 0 within the day: with no hour missing, sample 25 of day 2 gets the key
        // "0".
        for (int i = 0; i < distances.size(); ++i) {
            distanceObject.insert(QString::number(i), distances.at(i));
            validObject.insert(QString::number(i), at(valid, i));
            activeObject.insert(QString::number(i), at(active, i));
        }
    } else {
        // Means over the whole days; fewer than 24 hours still divide by one.
        const int days = qMax(1, distances.size() / 24);
        // Position modulo 24 gives the hour slot, so positions 2, 26 and 50 all add to slot 2. The
        // division above is a whole-number one: 60 hours count as 2 days.
        QMap<int, double> distanceSums, validSums, activeSums;
        for (int i = 0; i < distances.size(); ++i) {
            distanceSums[i % 24] += distances.at(i);
            validSums[i % 24] += at(valid, i);
            activeSums[i % 24] += at(active, i);
        }
        // One loop filled all three maps, so the keys of the distances serve for the others too.
        // Slots that no hour reached are left out of the result.
        for (auto it = distanceSums.constBegin(); it != distanceSums.constEnd(); ++it) {
            distanceObject.insert(QString::number(it.key()), it.value());
            validObject.insert(QString::number(it.key()), validSums.value(it.key()) / days);
            activeObject.insert(QString::number(it.key()), activeSums.value(it.key()) / days);
        }
    }
    return QJsonObject{{QStringLiteral("distances"), distanceObject},
                       {QStringLiteral("hrValidRatio"), validObject},
                       {QStringLiteral("activityRatio"), activeObject}};
}

QJsonObject MerlaKitModel::getActivitiesSummary(Measurement* measurement, QString kitID)
{
    auto* kit = qobject_cast<MerlaKit*>(getKitByIdString(kitID));
    if (!kit || !measurement)
        return {};
    Track* daily = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MERLA_DAILY_STAT);
    Track* heartRate = measurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MERLA_HEARTRATE_AVG_2s);
    if (!daily || !heartRate)
        return {};
    // Each daily sample number found here becomes one day in the result.
    const QList<quint32> dayNumbers = daily->getSampleNumbers(0, kWholeRange);
    // Both tracks stay pinned for the whole loop, which reads each of them once or more per day.
    // An early return added before the two releases below would leave them pinned.
    daily->requestData(0, kWholeRange);
    heartRate->requestData(0, kWholeRange);
    const double restingHr = kit->getRestingHR().value(QStringLiteral("value")).toDouble();
    const int components = daily->getVectorLength();
    // The extremes start at the far ends, so the first usable day replaces them. A minimum still
    // at 255 after the loop means that no day supplied one, and it is then reported as 0.
    double overallMin = 255;
    double overallMax = 0;
    QMap<int, double> totals;
    QJsonObject data, samples, hrMinMax;
    for (const quint32 s : dayNumbers) {
        bool exact = false;
        bool inexact = false;
        const QList<double> vector = daily->getVectorSample(s, &exact, &inexact, 0, QList<double>());
        QJsonObject day;
        for (int i = 0; i < components; ++i) {
            // A stored sample shorter than the track's components reads 0 there.
            const double value = i < vector.size() ? vector.at(i) : 0.0;
            day.insert(QString::number(i), value);
            totals[i] += value;
        }
        // Day samples are stamped just after midnight: ten seconds back
        // lands on the day they describe.
        QDateTime noon = measurement->getSampleDateTime(int(s)).addSecs(-10);
        // A sample stamped 00:00:05 on the 3rd goes back to 23:59:55 on the 2nd and is then set to
        // noon of the 2nd. Noon in epoch seconds is the key that data, samples and hrMinMax share
        // for that day.
        noon.setTime(QTime(12, 0));
        const QString key = QString::number(quint32(noon.toSecsSinceEpoch()));
        data.insert(key, day);
        const QList<quint32> window = measurement->getMinMaxSampleNumbersForDay(noon);
        // value() gives 0 for a missing entry, so a day without a window is reported as 0 to 0.
        const quint32 first = window.value(0);
        const quint32 last = window.value(1);
        samples.insert(key, QJsonObject{{QStringLiteral("from"), QString::number(first)},
                                        {QStringLiteral("to"), QString::number(last)}});
        double dayMin = heartRate->getMinSampleValue(first, last);
        // A minimum of 0 or less is shown for its day but kept out of the overall one. Others are
        // raised to at least the resting rate: 48 with a resting rate of 55 becomes 55.
        if (dayMin > 0) {
            dayMin = qMax(dayMin, restingHr);
            overallMin = qMin(overallMin, dayMin);
        }
        const double dayMax = heartRate->getMaxSampleValue(first, last);
        if (dayMax > overallMax && dayMax > 0)
            overallMax = dayMax;
        // The figures of a day are stored as texts, while the totals entry below holds numbers; a
        // reader of this JSON has to handle both.
        hrMinMax.insert(
            key, QJsonObject{{QStringLiteral("min"), shortText(dayMin)}, {QStringLiteral("max"), shortText(dayMax)}});
    }
    daily->releaseData(0, kWholeRange);
    heartRate->releaseData(0, kWholeRange);

    QJsonObject labels, totalObject;
    for (int i = 0; i < components; ++i) {
        labels.insert(QString::number(i), daily->getVectorLabel(i));
        // A component without any day sample has no entry in the map and is reported as 0.
        totalObject.insert(QString::number(i), totals.value(i, 0));
    }
    // The sums sit beside the days under a key that is no number, so code that walks the days has
    // to leave out "totals", here and in hrMinMax.
    data.insert(QStringLiteral("totals"), totalObject);
    if (overallMin == 255)
        overallMin = 0;
    hrMinMax.insert(QStringLiteral("totals"),
                    QJsonObject{{QStringLiteral("min"), overallMin}, {QStringLiteral("max"), overallMax}});
    return QJsonObject{{QStringLiteral("labels"), labels},
                       {QStringLiteral("data"), data},
                       {QStringLiteral("samples"), samples},
                       {QStringLiteral("hrMinMax"), hrMinMax}};
}
