// Activity of a kit run: altitude from the barometer, height climbed while
// walking, speed and distance from the step frequency, the 2-s and 1-min
// activity classes and the energy expenditure of every minute.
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

#include <cmath>

namespace {

constexpr quint32 kEpoch = 128;
constexpr quint32 kRate = 64;
// Steps a second beyond any person's cadence.
constexpr double kMaxStepFrequency = 6.0;
constexpr quint64 kLastSampleNumber = 4294967295u;
constexpr int kEpochsPerMinute = 30;

void waitForWriter(Track* track)
{
    track->getChunkListMutex()->lock();
    track->getChunkListMutex()->unlock();
}

// The value at n or the nearest earlier one within one epoch; 0 when there
// is none, the track is absent or the value is not a number.
double valueAtOrLeft(Track* track, quint32 n)
{
    if (!track)
        return 0.0;
    bool exact = false;
    bool inexact = false;
    quint32 found = 0;
    const double v = track->getScalarSample(n, &exact, &inexact, kEpoch, Track::Left, &found);
    if ((!exact && !inexact) || !std::isfinite(v))
        return 0.0;
    return v;
}

// A person value as a number with its fractional part: the kit's stored
// attribute when it is a positive finite number, else the getter's value
// (which falls back to the default). Rounding 75.5 kg to a whole number
// would shift the resting energy for no reason.
double personNumber(MerlaKit* kit, int attribute, const QJsonObject& fallback)
{
    bool ok = false;
    const double stored = kit->getKitAttribute(attribute).toDouble(&ok);
    if (ok && std::isfinite(stored) && stored > 0.0)
        return stored;
    return fallback.value(QStringLiteral("value")).toDouble();
}

double heightFactor(double h)
{
    if (h >= 185.0)
        return 1.0;
    if (h >= 180.0)
        return 0.975;
    if (h >= 175.0)
        return 0.95;
    if (h >= 170.0)
        return 0.925;
    if (h >= 165.0)
        return 0.9;
    return 0.875;
}

quint32 lowerBy(quint32 n, quint32 by)
{
    return n >= by ? n - by : 0;
}

} // namespace

// ---- altitude, speed and distance -----------------------------------------------------

bool MerlaProcessor::calcFilteredPressure(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    if (!findDeviceTrack(hip, Track::MS5637_PRESS)) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcFilteredPressure not found, aborting.";
        return false;
    }
    Track* dest = buildOutputTrack(hip, Track::MS5637_PRESS_FILT);
    if (!dest)
        return false;
    dest->clearSamples();
    median(hip, Track::MS5637_PRESS, Track::MS5637_PRESS_MEDIAN, 640);
    runningAverage(hip, Track::MS5637_PRESS_MEDIAN, Track::MS5637_PRESS_FILT, 128, 5, OutputAtCenter, 128);
    return true;
}

double MerlaProcessor::altitudeFromPressure(double pressure)
{
    if (!(pressure > 0.0) || !std::isfinite(pressure))
        return 0.0;
    const double altitude = (std::pow(1015.7 / pressure, 0.1902630958) - 1.0) * 298.15 / 0.0065;
    return altitude > 0.0 ? altitude : 0.0;
}

bool MerlaProcessor::calcAboveSeaLevel(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* source = findDeviceTrack(hip, Track::MS5637_PRESS_FILT);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcAboveSeaLevel not found, aborting.";
        return false;
    }
    Track* dest = buildOutputTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    if (!dest)
        return false;
    dest->clearSamples();
    waitForWriter(source);
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        const int count = qMin(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i)
            dest->addScalarSample(pairs.first.at(i), altitudeFromPressure(pairs.second.at(i)));
        for (Track* track : {source, dest})
            releaseLoadedChunksBefore(track, quint64(max) + 1);
    }
    dest->saveAndReleaseData();
    return true;
}

bool MerlaProcessor::calcHeightDifferences(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* altitude = findDeviceTrack(hip, Track::DSP_ABOVE_SEA_LEVEL);
    Track* steps = findDeviceTrack(hip, Track::DSP_MERLA_STEPS_AVG);
    if (!altitude || !steps) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcHeightDifferenceWalked not found, aborting.";
        return false;
    }
    Track* diff = buildOutputTrack(hip, Track::DSP_MERLA_HEIGHTDIFF);
    Track* up = buildOutputTrack(hip, Track::DSP_MERLA_WALKED_INCLINATION);
    Track* down = buildOutputTrack(hip, Track::DSP_MERLA_WALKED_DECLINATION);
    if (!diff || !up || !down)
        return false;
    diff->clearSamples();
    up->clearSamples();
    down->clearSamples();

    quint32 lastNumber = 0;
    double lastValue = 0.0;
    waitForWriter(altitude);
    waitForWriter(steps);
    const quint64 slice = qMax<quint32>(processingChunkSize, 1);
    for (TrackChunk* chunk : altitude->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        bool firstOfChunk = true;
        // A slice of the chunk at a time: a copy of a whole chunk's samples
        // (1.6 MB of lists) beside the chunks themselves grew the step's peak.
        for (quint64 sliceFrom = min; sliceFrom <= max; sliceFrom += slice) {
            const quint32 from = quint32(sliceFrom);
            const quint32 to = quint32(qMin<quint64>(sliceFrom + slice - 1, max));
            altitude->requestData(from, to);
            const auto pairs = altitude->getScalarSamplePairs(from, to);
            altitude->releaseData(from, to);
            // Steps are per epoch, the altitude per pressure sample: the steps of
            // the moment (the epoch holding n) decide, not those at the same
            // position in the list.
            const quint32 stepsFrom = lowerBy(from, kEpoch);
            steps->requestData(stepsFrom, to);
            const int count = qMin(pairs.first.size(), pairs.second.size());
            for (int i = 0; i < count; ++i) {
                const quint32 n = pairs.first.at(i);
                const double a = pairs.second.at(i);
                const bool first = firstOfChunk;
                firstOfChunk = false;
                if (!first && n - lastNumber <= kEpoch) {
                    const double d = a - lastValue;
                    diff->addScalarSample(n, d);
                    if (valueAtOrLeft(steps, n) > 0.0) {
                        if (d > 0.0)
                            up->addScalarSample(n, d);
                        else if (d < 0.0)
                            down->addScalarSample(n, d);
                    }
                }
                lastNumber = n;
                lastValue = a;
            }
            steps->releaseData(stepsFrom, to);
            // The next slice reads steps from one epoch before its start on.
            releaseLoadedChunksBefore(steps, lowerBy(to, kEpoch));
        }
        for (Track* track : {altitude, diff, up, down})
            releaseLoadedChunksBefore(track, quint64(max) + 1);
    }
    diff->saveAndReleaseData();
    up->saveAndReleaseData();
    down->saveAndReleaseData();
    return true;
}

double MerlaProcessor::speedFromSteps(double stepsPer2s, bool marching, double height)
{
    const double f = 0.5 * stepsPer2s;
    // Above six steps a second no person is stepping: such a reading is a
    // fault of the sensor, and taken as steps it gave kilometres a second.
    if (!(f > 0.0) || !std::isfinite(f) || f > kMaxStepFrequency)
        return 0.0;
    double speed = f >= 1.42 ? 1.675 * f - 1.464 : 0.705 * f;
    if (marching)
        speed *= 0.97;
    return speed * heightFactor(height);
}

bool MerlaProcessor::calcSpeedAndDistance(MerlaKit* kit)
{
    const double height = personNumber(kit, MerlaKit::ATTR_HEIGHT, kit->getHeight());
    const quint64 hip = kit->getHipSerial();
    Track* source = findDeviceTrack(hip, Track::DSP_MERLA_STEPS_AVG);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calc calcSpeed not found, aborting.";
        return false;
    }
    Track* classes = findDeviceTrack(hip, Track::DSP_MERLA_CLASS_2s);
    Track* speedTrack = buildOutputTrack(hip, Track::DSP_MERLA_SPEED);
    Track* perStep = buildOutputTrack(hip, Track::DSP_MERLA_DISTANCE_PER_STEP);
    Track* per2s = buildOutputTrack(hip, Track::DSP_MERLA_DISTANCE_PER_2S);
    Track* accumulated = buildOutputTrack(hip, Track::DSP_MERLA_DISTANCE_ACCUMULATED);
    if (!speedTrack || !perStep || !per2s || !accumulated)
        return false;
    speedTrack->clearSamples();
    perStep->clearSamples();
    per2s->clearSamples();
    accumulated->clearSamples();

    // The time a sample stands for: one epoch, or the spacing of the samples
    // where they come closer (a sensor writing its steps at every sample
    // had each counted as two seconds, 128 times the recording).
    double distance = 0.0;
    quint32 previous = 0;
    bool havePrevious = false;
    waitForWriter(source);
    if (classes)
        waitForWriter(classes);
    const quint64 slice = qMax<quint32>(processingChunkSize, 1);
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        // A slice of the chunk at a time: a copy of a whole chunk's samples
        // (1.6 MB of lists) beside the chunks themselves grew the step's peak.
        for (quint64 sliceFrom = min; sliceFrom <= max; sliceFrom += slice) {
            const quint32 from = quint32(sliceFrom);
            const quint32 to = quint32(qMin<quint64>(sliceFrom + slice - 1, max));
            source->requestData(from, to);
            const auto pairs = source->getScalarSamplePairs(from, to);
            source->releaseData(from, to);
            if (classes)
                classes->requestData(from, to);
            const int count = qMin(pairs.first.size(), pairs.second.size());
            for (int i = 0; i < count; ++i) {
                const quint32 n = pairs.first.at(i);
                const double stepsPer2s = pairs.second.at(i);
                quint32 spacing = kEpoch;
                if (havePrevious)
                    spacing = n > previous ? n - previous : 0;
                else if (i + 1 < count && pairs.first.at(i + 1) > n)
                    spacing = pairs.first.at(i + 1) - n;
                const quint32 lasted = qMin(spacing, kEpoch);
                havePrevious = true;
                previous = n;
                bool marching = false;
                if (classes) {
                    bool exact = false;
                    bool inexact = false;
                    quint32 found = 0;
                    const double c = classes->getScalarSample(n, &exact, &inexact, 0, Track::Left, &found);
                    marching = exact && found == n && std::isfinite(c) && int(c) == MERLA_cl_MarchWithBackPack;
                }
                const double speed = speedFromSteps(stepsPer2s, marching, height);
                const double dStep = speed > 0.0 ? speed / (0.5 * stepsPer2s) : 0.0;
                const double d = speed * double(lasted) / double(kRate);
                distance += d;
                speedTrack->addScalarSample(n, speed);
                perStep->addScalarSample(n, dStep);
                per2s->addScalarSample(n, d);
                accumulated->addScalarSample(n, distance);
            }
            if (classes)
                classes->releaseData(from, to);
        }
        for (Track* track : {source, classes, speedTrack, perStep, per2s, accumulated})
            releaseLoadedChunksBefore(track, quint64(max) + 1);
    }
    speedTrack->saveAndReleaseData();
    perStep->saveAndReleaseData();
    per2s->saveAndReleaseData();
    accumulated->saveAndReleaseData();
    return true;
}

// ---- activity classes and energy ------------------------------------------------------

double MerlaProcessor::restingEnergy(double weight, double height, double age, bool male)
{
    return (weight * 9.99 + height * 6.25 - age * 4.92 + (male ? 166.0 : 0.0) - 161.0) * 4.184 / 1440.0;
}

bool MerlaProcessor::calcRestingEnergyExpenditure(MerlaKit* kit)
{
    const int male = kit->getKitAttributeQML(MerlaKit::ATTR_GENDER) != QLatin1String("female") ? 1 : 0;
    const double weight = personNumber(kit, MerlaKit::ATTR_WEIGHT, kit->getWeight());
    const double age = personNumber(kit, MerlaKit::ATTR_AGE, kit->getAge());
    const double height = personNumber(kit, MerlaKit::ATTR_HEIGHT, kit->getHeight());
    const double ree = restingEnergy(weight, height, age, male == 1);
    kit->setKitAttribute(MerlaKit::ATTR_REE, QString::number(ree, 'g', 6));
    qCDebug(quDsp).noquote().nospace() << "Resting EnergyExpenditure [kJ/min]: " << ree << " weight: " << weight
                                       << " age: " << age << " size: " << height << " gender (1=male) : " << male;
    return true;
}

quint32 MerlaProcessor::class2s(double countsHip, double countsBp, double hrRelative, double stepsPer2s)
{
    const double f = 0.5 * stepsPer2s;
    if (countsHip >= 220.0 && f >= 2.3)
        return MERLA_cl_Running;
    if (countsHip >= 50.0 && f >= 1.0)
        return countsBp >= 50.0 ? MERLA_cl_MarchWithBackPack : MERLA_cl_Walking;
    if (countsHip < 200.0 && f < 1.0 && hrRelative > 50.0 && hrRelative < 140.0)
        return MERLA_cl_MaterialHandling;
    return MERLA_cl_Inactivity;
}

quint64 MerlaProcessor::measurementEnd()
{
    if (!currentMeasurement)
        return 0;
    const QDateTime start = currentMeasurement->getStartTime();
    const QDateTime stop = currentMeasurement->getStopTime();
    if (!start.isValid() || !stop.isValid() || stop < start) {
        qCWarning(quDsp).noquote().nospace() << "Measurement start or stop time invalid or reversed, no epochs.";
        return 0;
    }
    const quint64 end = quint64(start.secsTo(stop)) * 64;
    return qMin(end, kLastSampleNumber);
}

bool MerlaProcessor::calcClass2s(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    Track* hr = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR);
    Track* bp = findDeviceTrack(hip, Track::DSP_MERLA_COUNTS_BACKPACK);
    Track* steps = findDeviceTrack(hip, Track::DSP_MERLA_STEPS_AVG);
    Track* counts = findDeviceTrack(hip, Track::DSP_MERLA_COUNTS_RELEVANT);
    if (!steps || !counts) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla 2s classes not found, aborting.";
        return false;
    }
    Track* dest = buildOutputTrack(hip, Track::DSP_MERLA_CLASS_2s);
    if (!dest)
        return false;
    dest->clearSamples();
    const bool haveTimes = currentMeasurement && currentMeasurement->getStartTime().isValid()
                           && currentMeasurement->getStopTime().isValid()
                           && currentMeasurement->getStopTime() >= currentMeasurement->getStartTime();
    const quint64 end = measurementEnd();
    const QList<Track*> sources{hr, bp, steps, counts};
    const quint64 size = qMax<quint32>(processingChunkSize, 1);
    // One epoch grid 0, 128, 256, ... over all windows, each epoch classified
    // once in the window that holds it; restarting the grid at every window
    // start would leave it after the first window.
    // Windows hold [minSample, minSample + size) and never share a sample
    // number: the 2-s tracks change chunks at a multiple of the window size,
    // and a window reaching one sample into the next chunks held two chunks
    // of every source at once (about 10 MB more for a week).
    quint64 s = 0;
    for (quint64 minSample = 0; haveTimes && minSample <= end; minSample += size) {
        const quint64 maxSample = qMin(minSample + size - 1, end);
        const quint32 from = quint32(minSample);
        if (s <= maxSample) {
            // The window's first epoch may find its sample up to one epoch
            // before the window: read it one source at a time, each source
            // then dropping what lies before the window, so at most one
            // source holds two chunks.
            double v[4] = {};
            for (int i = 0; i < sources.size(); ++i) {
                Track* t = sources.at(i);
                if (!t)
                    continue;
                const quint32 back = lowerBy(quint32(s), kEpoch);
                t->requestData(back, quint32(s));
                v[i] = valueAtOrLeft(t, quint32(s));
                t->releaseData(back, quint32(s));
                releaseLoadedChunksBefore(t, from);
            }
            // In the order of `sources`: hr, bp, steps, counts.
            dest->addScalarSample(quint32(s), double(class2s(v[3], v[1], v[0], v[2])));
            s += kEpoch;
        }
        for (Track* t : sources) {
            if (t)
                t->requestData(from, quint32(maxSample));
        }
        for (; s <= maxSample; s += kEpoch) {
            const quint32 n = quint32(s);
            const quint32 c =
                class2s(valueAtOrLeft(counts, n), valueAtOrLeft(bp, n), valueAtOrLeft(hr, n), valueAtOrLeft(steps, n));
            dest->addScalarSample(n, double(c));
        }
        for (Track* t : sources) {
            if (t)
                t->releaseData(from, quint32(maxSample));
        }
        if (maxSample >= end)
            break;
        releaseLoadedChunksBefore(dest, maxSample + 1);
    }
    dest->saveAndReleaseData();
    return true;
}

MerlaProcessor::MinuteResult MerlaProcessor::classifyMinute(const double fractions[9], double averageHrRelative,
                                                            double countsPerMinute, quint32 lastClass,
                                                            quint32 lastLastClass, bool sport, double ree)
{
    MinuteResult r;
    if (fractions[MERLA_cl_Walking] > 0.67) {
        r.cls = MERLA_cl_Walking;
        r.paee = 0.5859 * averageHrRelative - 5.1508;
    } else if (fractions[MERLA_cl_MarchWithBackPack] > 0.67) {
        r.cls = MERLA_cl_MarchWithBackPack;
        r.paee = 0.781 * averageHrRelative - 15.9337;
    } else if (fractions[MERLA_cl_Running] > 0.67) {
        r.cls = MERLA_cl_Running;
        r.paee = 0.7542 * averageHrRelative - 8.78;
    } else if ((fractions[MERLA_cl_MaterialHandling] > 0.35
                && (fractions[MERLA_cl_Walking] > 0.25 || fractions[MERLA_cl_Running] > 0.25)
                && lastClass != MERLA_cl_Running && lastLastClass != MERLA_cl_Running)
               || (fractions[MERLA_cl_MaterialHandling] > 0.67 && countsPerMinute > 0.0)) {
        r.cls = MERLA_cl_MaterialHandling;
        r.paee = 0.0023 * countsPerMinute + 0.4485 * averageHrRelative - 1.5166;
    } else {
        r.cls = MERLA_cl_Inactivity;
        r.paee = 0.001 * countsPerMinute + 0.484 * averageHrRelative - 4.7964;
    }
    if (sport)
        r.cls = MERLA_cl_Sport;
    if (r.paee < 0.0 || averageHrRelative == 0.0 || !std::isfinite(r.paee)) {
        r.paee = 0.0;
        r.total = ree;
    } else {
        r.total = r.paee + ree;
        if (r.cls == MERLA_cl_Inactivity && r.paee >= 2.6) {
            if (r.paee > 26.2)
                r.cls = MERLA_cl_IntenseActivity;
            else if (r.paee > 10.5)
                r.cls = MERLA_cl_ModerateActivity;
            else
                r.cls = MERLA_cl_LowActivity;
        }
    }
    return r;
}

bool MerlaProcessor::calcClass60sAndEnergyExpenditure(MerlaKit* kit, unsigned short countsTrackId)
{
    bool reeOk = false;
    double ree = kit->getKitAttributeQML(MerlaKit::ATTR_REE).toDouble(&reeOk);
    if (!reeOk || !std::isfinite(ree))
        ree = 0.0;
    const quint64 hip = kit->getHipSerial();
    const QString progressKey = devTrackID(hip, Track::DSP_MERLA_TOTAL_EE, 0);
    Track* hr = findDeviceTrack(hip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR);
    Track* counts = findDeviceTrack(hip, Track::TrackIDs(countsTrackId));
    Track* classes = findDeviceTrack(hip, Track::DSP_MERLA_CLASS_2s);
    if (!hr || !counts || !classes) {
        qCDebug(quDsp).noquote().nospace() << " input tracks of Merla calcClass60s not found, aborting.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    Track* cls60 = buildOutputTrack(hip, Track::DSP_MERLA_CLASS_60s);
    Track* paeeTrack = buildOutputTrack(hip, Track::DSP_MERLA_PAEE_AC_DEP);
    Track* totalTrack = buildOutputTrack(hip, Track::DSP_MERLA_TOTAL_EE);
    if (!cls60 || !paeeTrack || !totalTrack)
        return false;
    cls60->clearSamples();
    paeeTrack->clearSamples();
    totalTrack->clearSamples();
    waitForWriter(classes);
    const QList<QPair<quint32, quint32>> sport = getKitAnnotations(kit);
    const QList<Track*> sources{hr, counts, classes};
    const quint64 size = qMax<quint32>(processingChunkSize, 1);

    double hits[9] = {};
    double sumHr = 0.0;
    double sumCounts = 0.0;
    int samplesHr = 0;
    int inWindow = 0;
    quint32 lastClass = 0;
    quint32 lastLastClass = 0;
    // Sources are pinned one window of sample numbers at a time; each window
    // is released once over the very range it was requested for.
    bool pinned = false;
    quint32 windowFrom = 0;
    quint32 windowTo = 0;
    const quint64 lastNumber = classes->getMaxSampleNumber();
    // `last`: n is the track's last epoch, which ends a short minute.
    double firstValues[3] = {};
    const auto epoch = [&](const quint32 n, const bool last) {
        bool opened = false;
        if (!pinned || n > windowTo) {
            if (pinned) {
                for (Track* t : sources)
                    t->releaseData(windowFrom, windowTo);
            }
            const quint64 k = n / size;
            // Windows hold [k * size, (k + 1) * size) and never share a
            // sample number, so a chunk border on a window border never keeps
            // two chunks of every source at once.
            windowFrom = quint32(k * size);
            windowTo = quint32(qMin((k + 1) * size - 1, kLastSampleNumber));
            // The window's first epoch may find its sample up to one epoch
            // before the window: it is read one source at a time, each then
            // dropping what lies before the window (windows only move
            // forward).
            const quint32 back = lowerBy(n, kEpoch);
            for (int i = 0; i < sources.size(); ++i) {
                Track* t = sources.at(i);
                t->requestData(back, n);
                firstValues[i] = valueAtOrLeft(t, n);
                t->releaseData(back, n);
                releaseLoadedChunksBefore(t, windowFrom);
            }
            // The minutes written so far end before n.
            for (Track* t : {cls60, paeeTrack, totalTrack})
                releaseLoadedChunksBefore(t, n);
            for (Track* t : sources)
                t->requestData(windowFrom, windowTo);
            pinned = true;
            opened = true;
            setProgress(kit, progressKey,
                        quint8(lastNumber > 0 ? qMin<quint64>(100, quint64(n) * 100 / lastNumber) : 100));
        }
        // In the order of `sources`: hr, counts, classes.
        const double c = opened ? firstValues[2] : valueAtOrLeft(classes, n);
        const double cnt = opened ? firstValues[1] : valueAtOrLeft(counts, n);
        const double h = opened ? firstValues[0] : valueAtOrLeft(hr, n);
        if (h > 0.0) {
            sumHr += h;
            ++samplesHr;
        }
        sumCounts += cnt;
        const int index = int(c);
        if (index >= 0 && index <= 8)
            hits[index] += 1.0;
        ++inWindow;
        if (inWindow == kEpochsPerMinute || last) {
            double fractions[9];
            for (int k = 0; k < 9; ++k)
                fractions[k] = hits[k] / inWindow;
            const double avgHr = samplesHr > 0 ? sumHr / samplesHr : 0.0;
            const double perMinute = sumCounts / inWindow * kEpochsPerMinute;
            bool inSport = false;
            for (const auto& range : sport) {
                if (range.first <= n && n <= range.second)
                    inSport = true;
            }
            const MinuteResult r = classifyMinute(fractions, avgHr, perMinute, lastClass, lastLastClass, inSport, ree);
            cls60->addScalarSample(n, double(r.cls));
            paeeTrack->addScalarSample(n, r.paee);
            totalTrack->addScalarSample(n, r.total);
            for (double& hit : hits)
                hit = 0.0;
            sumHr = 0.0;
            sumCounts = 0.0;
            samplesHr = 0;
            inWindow = 0;
            lastLastClass = lastClass;
            lastClass = r.cls;
        }
    };
    // The epochs' sample numbers a range at a time, each handed on once the
    // next is known: a list of all of them grew with the recording (2.4 MB
    // a week).
    bool pending = false;
    quint32 pendingNumber = 0;
    forEachSampleNumberRange(classes, [&](const QList<quint32>& range) {
        for (const quint32 n : range) {
            if (pending)
                epoch(pendingNumber, false);
            pendingNumber = n;
            pending = true;
        }
        return true;
    });
    if (pending)
        epoch(pendingNumber, true);
    if (pinned) {
        for (Track* t : sources)
            t->releaseData(windowFrom, windowTo);
    }
    cls60->saveAndReleaseData();
    paeeTrack->saveAndReleaseData();
    totalTrack->saveAndReleaseData();
    setProgress(kit, progressKey, 100);
    return true;
}

bool MerlaProcessor::calcMinutesPerActivityClass(MerlaKit* kit)
{
    const quint64 hip = kit->getHipSerial();
    const QString progressKey = devTrackID(hip, Track::DSP_MERLA_ACTIVITY_CLASS, 0);
    Track* classes = findDeviceTrack(hip, Track::DSP_MERLA_CLASS_60s);
    Track* energy = findDeviceTrack(hip, Track::DSP_MERLA_PAEE_AC_DEP);
    Track* perClass = buildOutputTrack(hip, Track::DSP_MERLA_ACTIVITY_CLASS);
    Track* perActivity = buildOutputTrack(hip, Track::DSP_MERLA_PAEE_PER_ACTIVITY);
    if (!perClass || !perActivity)
        return false;
    perClass->clearSamples();
    perActivity->clearSamples();
    if (!classes) {
        qCDebug(quDsp).noquote().nospace() << " input track of calcMinutesPerActivityClass not found, abort.";
        setProgress(kit, progressKey, 100);
        return false;
    }
    waitForWriter(classes);
    if (energy)
        waitForWriter(energy);
    const QList<TrackChunk*> chunks = classes->getTrackChunks();
    for (int k = 0; k < chunks.size(); ++k) {
        const quint32 min = chunks.at(k)->getMinSample();
        const quint32 max = chunks.at(k)->getMaxSample();
        classes->requestData(min, max);
        const auto pairs = classes->getScalarSamplePairs(min, max);
        classes->releaseData(min, max);
        QPair<QList<quint32>, QList<double>> energies;
        if (energy) {
            energy->requestData(min, max);
            energies = energy->getScalarSamplePairs(min, max);
            energy->releaseData(min, max);
        }
        const int count = qMin(pairs.first.size(), pairs.second.size());
        for (int i = 0; i < count; ++i) {
            const quint32 n = pairs.first.at(i);
            const int cls = int(pairs.second.at(i));
            // Energies pair with classes by sample number; both are written
            // minute by minute by the same step.
            const double e = i < energies.first.size() && energies.first.at(i) == n ? energies.second.at(i) : 0.0;
            QList<double> ones;
            QList<double> paee;
            for (int c = 0; c < 9; ++c) {
                ones << (cls == c ? 1.0 : 0.0);
                paee << (cls == c ? e : 0.0);
            }
            perClass->AddVectorSample(n, ones);
            perActivity->AddVectorSample(n, paee);
        }
        for (Track* track : {classes, energy, perClass, perActivity})
            releaseLoadedChunksBefore(track, quint64(max) + 1);
        setProgress(kit, progressKey, quint8((k + 1) * 100 / chunks.size()));
    }
    perClass->saveAndReleaseData();
    perActivity->saveAndReleaseData();
    setProgress(kit, progressKey, 100);
    return true;
}
