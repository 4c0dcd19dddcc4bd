// The filters the processors share: medians over value lists and over a
// track, a causal moving average, a running average over a track with gap
// handling, and the down-sampler that condenses a track onto target sample
// numbers (2-s epochs onto minutes and days).
#include "DSP/Processor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QRecursiveMutex>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr quint32 kLastSampleNumber = 4294967295u;

// A total order also for values that are not numbers (they go last), so
// that a sort never runs outside its range.
bool lessWithNanLast(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

void waitForWriter(Track* track)
{
    track->getChunkListMutex()->lock();
    track->getChunkListMutex()->unlock();
}

// Writes one value at a sample number of a scalar or vector destination.
void writeValue(Track* dest, quint32 sampleNumber, double value, unsigned char destVectorIndex)
{
    switch (dest->getType()) {
    case Scalar:
        dest->addScalarSample(sampleNumber, value);
        break;
    case Vector:
        dest->AddVectorSample(sampleNumber, quint8(destVectorIndex), value);
        break;
    default:
        break;
    }
}

} // namespace

QPair<QList<unsigned int>, QList<double>> Processor::median(QList<double> values, QList<unsigned int> sampleNumbers,
                                                            unsigned short windowSize)
{
    QPair<QList<unsigned int>, QList<double>> result;
    const int n = values.size();
    const int w = windowSize;
    if (w < 1 || sampleNumbers.size() != n) {
        qCDebug(quDsp).noquote().nospace() << " median: window " << w << " or lists of " << n << " values and "
                                           << sampleNumbers.size() << " sample numbers not usable";
        return result;
    }
    if (w >= n)
        return result;
    std::vector<double> window(static_cast<size_t>(w));
    for (int i = 0; i < n - w; ++i) {
        for (int k = 0; k < w; ++k)
            window[size_t(k)] = values.at(i + k);
        std::sort(window.begin(), window.end(), lessWithNanLast);
        result.second.append(window[size_t(w / 2)]);
        result.first.append(sampleNumbers.at(i + w / 2));
    }
    return result;
}

QPair<QList<unsigned int>, QList<double>> Processor::movingAverage(QList<double> values,
                                                                   QList<unsigned int> sampleNumbers,
                                                                   unsigned short windowSize)
{
    QPair<QList<unsigned int>, QList<double>> result;
    const int n = values.size();
    const int w = windowSize;
    if (w < 1 || sampleNumbers.size() != n) {
        qCDebug(quDsp).noquote().nospace() << " movingAverage: window " << w << " or lists of " << n << " values and "
                                           << sampleNumbers.size() << " sample numbers not usable";
        return result;
    }
    if (n == 0 || w > n)
        return result;
    double sum = 0;
    quint16 c = 0;
    for (int i = 0; i < n; ++i) {
        sum += values.at(i);
        if (c + 1 > w)
            sum -= values.at(i - w);
        else
            ++c;
        result.second.append(sum / c);
        result.first.append(sampleNumbers.at(i - c / 2));
    }
    return result;
}

void Processor::median(unsigned long long deviceSerial, Track::TrackIDs sourceId, Track::TrackIDs destId,
                       unsigned int windowSize)
{
    Track* source = findDeviceTrack(deviceSerial, sourceId);
    if (!source) {
        qCDebug(quDsp).noquote().nospace() << " Input track of median not found, aborting.";
        return;
    }
    Track* dest = findDeviceTrack(deviceSerial, destId);
    if (!dest)
        dest = buildOutputTrack(deviceSerial, destId);
    if (!dest)
        return;
    dest->clearSamples();
    const quint32 half = windowSize / 2;
    std::vector<double> window;
    quint64 i = 0;
    // One chunk's sample numbers at a time: a list of all of them would
    // grow with the recording.
    forEachSampleNumberRange(source, [&](const QList<quint32>& numbers) {
        for (const quint32 s : numbers) {
            ++i;
            // The window is cut at both ends of the sample-number range instead
            // of wrapping around (which left the first samples without output).
            const quint32 start = s >= half ? s - half : 0;
            const quint32 end = kLastSampleNumber - s >= half ? s + half : kLastSampleNumber;
            source->requestData(start, end);
            const QList<double> values = source->getScalarSamplePairs(start, end).second;
            source->releaseData(start, end);
            if (values.isEmpty())
                continue;
            window.assign(values.cbegin(), values.cend());
            std::sort(window.begin(), window.end(), lessWithNanLast);
            dest->addScalarSample(s, window[window.size() / 2]);
            // Windows and outputs move forward: now and then drop what lies
            // behind both.
            if (i % 4096 == 0) {
                releaseLoadedChunksBefore(source, start);
                releaseLoadedChunksBefore(dest, s);
            }
        }
        return true;
    });
    dest->saveAndReleaseData();
}

bool Processor::runningAverage(unsigned long long deviceSerial, Track::TrackIDs sourceId, Track::TrackIDs destId,
                               unsigned int maxGapBetweenSamples, int windowLen,
                               Processor::RunningAverageOutputPosition outputOption, unsigned int fs)
{
    Track* source = findDeviceTrack(deviceSerial, sourceId);
    Track* dest = buildOutputTrack(deviceSerial, destId);
    if (!source || !dest) {
        qCCritical(quDsp).noquote().nospace()
            << "Input track not found or outputtrack could not be created for runningAverage processing, abort.";
        return false;
    }
    if (windowLen < 1) {
        qCCritical(quDsp).noquote().nospace()
            << " runningAverage: window length " << windowLen << " is below 1, abort.";
        return false;
    }
    dest->clearSamples();
    waitForWriter(source);
    QList<double> window;
    double sum = 0;
    quint32 previous = 0;
    const qint64 halfWindow = windowLen / 2;
    const qint64 back = outputOption == OutputAtCenter ? halfWindow : qint64(windowLen);
    // The last sample numbers read, across chunk borders: the output of the
    // first samples of a chunk lies in the chunk before (counted within the
    // chunk, those outputs were lost and the chunk's first sample number was
    // written several times).
    QList<quint32> recent;
    for (TrackChunk* chunk : source->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        source->requestData(min, max);
        const auto pairs = source->getScalarSamplePairs(min, max);
        source->releaseData(min, max);
        const QList<quint32>& sn = pairs.first;
        for (int i = 0; i < sn.size(); ++i) {
            const quint32 s = sn.at(i);
            quint32 output = s;
            if (outputOption != OutputAtBack) {
                recent.append(s);
                if (recent.size() > back + 1)
                    recent.removeFirst();
                const quint32 first = recent.first();
                // A gap inside the window puts the output at the newest sample.
                output = qint64(s) - qint64(first) > qint64(recent.size() - 1) * qint64(fs) ? s : first;
            }
            if (quint32(s - previous) > maxGapBetweenSamples) {
                window.clear();
                sum = 0;
            }
            const double value = pairs.second.at(i);
            window.append(value);
            sum += value;
            double average;
            if (window.size() > windowLen) {
                sum -= window.takeFirst();
                average = sum / windowLen;
            } else {
                average = sum / window.size();
            }
            dest->addScalarSample(output, average);
            previous = s;
        }
        // Later outputs lie at or after the oldest sample number still in
        // the window (after this chunk without one).
        releaseLoadedChunksBefore(source, quint64(max) + 1);
        releaseLoadedChunksBefore(dest, recent.isEmpty() ? quint64(max) + 1 : quint64(recent.first()));
    }
    dest->saveAndReleaseData();
    return true;
}

// The ranges run from 0 to the last sample number without a gap, so nothing
// is missed where a chunk holds samples outside its own bounds; reading the
// whole track at once would load all of it.
void Processor::forEachSampleNumberRange(Track* track, const std::function<bool(const QList<quint32>&)>& use)
{
    waitForWriter(track);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QList<quint32> starts;
    for (TrackChunk* c : chunks)
        starts << c->getMinSample();
    std::sort(starts.begin(), starts.end());
    for (int i = 0; i < starts.size(); ++i) {
        const quint32 from = i == 0 ? 0 : starts.at(i);
        const quint32 to = i + 1 < starts.size() ? starts.at(i + 1) - 1 : kLastSampleNumber;
        if (to < from)
            continue;
        track->requestData(from, to);
        const QList<quint32> numbers = track->getSampleNumbers(from, to);
        track->releaseData(from, to);
        if (!use(numbers))
            return;
        // The range just read stays for a reader looking a little back
        // from the next one.
        releaseLoadedChunksBefore(track, from);
    }
}

void Processor::downSample(Kit* kit, unsigned long long deviceSerial, QList<unsigned int>* targetSampleNumbers,
                           Track::TrackIDs destId, Track::TrackIDs sourceId, Processor::DownSampleMode mode,
                           Processor::SampleValidationModes sampleValidationMode, unsigned char destVectorIndex,
                           double fixedDivisor, unsigned char sourceVectorIndex, bool releaseDestTrack)
{
    const QString key = devTrackID(deviceSerial, destId, destVectorIndex);
    Track* source = findDeviceTrack(deviceSerial, sourceId);
    Track* dest = findDeviceTrack(deviceSerial, destId);
    if (!dest)
        dest = buildOutputTrack(deviceSerial, destId);
    if (!source || !dest) {
        qCCritical(quDsp).noquote().nospace() << " Input tracks of downSample not found, aborting. ";
        setProgress(kit, key, 100);
        return;
    }
    if (!targetSampleNumbers || !std::is_sorted(targetSampleNumbers->cbegin(), targetSampleNumbers->cend())) {
        qCCritical(quDsp).noquote().nospace() << " Target sample numbers of downSample missing or unsorted, aborting. ";
        setProgress(kit, key, 100);
        return;
    }
    // Progress counts samples from the chunks' own counts: a list of every
    // sample number would grow with the recording (a week of 1-Hz altitude
    // alone held about 5 MB).
    waitForWriter(source);
    const qint64 total = qint64(source->getNumberOfSamples());
    if (total == 0) {
        qCCritical(quDsp).noquote().nospace() << " Source sample numbers of downSample are empty, aborting. ";
        setProgress(kit, key, 100);
        return;
    }
    if (source->getType() == Vector && int(sourceVectorIndex) >= source->getVectorLength())
        qCDebug(quDsp).noquote().nospace()
            << " downSample: source column " << sourceVectorIndex << " beyond the source's "
            << source->getVectorLength() << " columns, reading 0";

    const QList<unsigned int>& targets = *targetSampleNumbers;
    const QString label = source->getLabel();
    const quint64 chunk = qMax<quint32>(1, processingChunkSize);
    // The pinned request window [windowStart, windowEnd], released over
    // exactly that range when it moves on or the walk ends.
    const auto windowBounds = [chunk](quint64 k) {
        return qMakePair(quint32(qMin<quint64>(k * chunk, kLastSampleNumber)),
                         quint32(qMin<quint64>((k + 1) * chunk, kLastSampleNumber)));
    };
    quint64 k = 0;
    QPair<quint32, quint32> window = windowBounds(k);
    source->requestData(window.first, window.second);

    double sum = 0;
    double count = 0;
    bool sampleValid = true;
    int j = 0;
    int reported = -1;
    bool windowOpen = false; // the last sample read went into the window of targets[j]
    const auto closeWindow = [&](quint32 target) {
        double result = sum;
        if (mode == DownSampleAvg)
            result = count == 0 ? 0 : sum / count;
        else if (mode == DownSampleFixedDivision)
            result = fixedDivisor <= 0 ? 0 : sum / fixedDivisor;
        qCDebug(quDsp).noquote().nospace()
            << "DS " << label << " DestSampleNumber: " << target << " result:  " << result << " sumValues: " << sum
            << " numberOfSamples: " << count;
        writeValue(dest, target, result, destVectorIndex);
    };
    const auto report = [&](qint64 i) {
        // The screens see whole percentages: only a change is reported.
        const int percent = int(qMin<qint64>(100, i * 100 / total));
        if (percent != reported) {
            reported = percent;
            setProgress(kit, key, quint8(percent));
        }
    };

    qint64 i = 0;
    // One range of sample numbers at a time; false ends the walk once the
    // targets have run out.
    const auto take = [&](const quint32 s) {
        if (s >= window.second && window.second != kLastSampleNumber) {
            source->releaseData(window.first, window.second);
            // Straight to the window holding s, also after a wide gap.
            k = s / chunk;
            window = windowBounds(k);
            // The walk only moves forward: what lies before is done with.
            releaseLoadedChunksBefore(source, window.first);
            source->requestData(window.first, window.second);
        }
        double v = 0;
        if (source->getType() == Scalar) {
            v = source->getScalarSample(s, nullptr, nullptr, kLastSampleNumber, Track::Left, nullptr);
        } else if (source->getType() == Vector) {
            const QList<double> vector = source->getVectorSample(s, nullptr, nullptr, kLastSampleNumber, {});
            if (int(sourceVectorIndex) < vector.size())
                v = vector.at(sourceVectorIndex);
        }
        if (j >= targets.size()) {
            report(i);
            return false;
        }
        const quint32 target = targets.at(j);
        if (s <= target) {
            if (sampleValidationMode == BiggerZero)
                sampleValid = v > 0;
            if (sampleValidationMode == AllValid || sampleValid) {
                sum += v;
                count += 1;
                sampleValid = true;
            }
            windowOpen = true;
        } else {
            closeWindow(target);
            ++j;
            while (j < targets.size() && targets.at(j) < s) {
                writeValue(dest, targets.at(j), 0, destVectorIndex);
                ++j;
            }
            if (sampleValid) {
                sum = v;
                count = 1;
            } else {
                sum = 0;
                count = 0;
            }
            windowOpen = j < targets.size();
        }
        report(i);
        ++i;
        return true;
    };
    forEachSampleNumberRange(source, [&](const QList<quint32>& numbers) {
        for (const quint32 s : numbers) {
            if (!take(s))
                return false;
        }
        return true;
    });
    // The last sample belongs to its target's window like every other one.
    if (windowOpen && j < targets.size())
        closeWindow(targets.at(j));

    source->releaseData(window.first, window.second);
    if (releaseDestTrack)
        dest->saveAndReleaseData();
    setProgress(kit, key, 100);
    qDebug().noquote().nospace() << " dest track in downsample: " << dest;
}
