// Kernel operations of the kernel bridge: ground contact, UWB speed, sprints
// and the tag histogram.
#include "DSP/KernelProcessor.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

#include <cmath>

namespace {

// Given to both calculateSpeed and DetectSprints. The speed track keeps the sample numbers of the
// positions it came from, so both kernels have to work with the same rate.
constexpr double kDecaSampleFrequency = 20.0;
// Handed to DetectSprints together with the values of DW1000_SPEED, so a change of that track's
// unit needs a new threshold here.
constexpr double kSprintSpeedThreshold = 15.0;
constexpr double kSprintDurationThreshold = 1.0;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// A kernel's event position as a sample number: truncated towards zero,
// none for values that are no sample number.
bool toSampleNumber(double value, quint32* sample)
{
    // The range check comes before the cast because converting a double outside the range of
    // quint32 is undefined in C++. 12.9 becomes 12 and 4294967295.5 still fits, while -0.5, NaN
    // and infinity are refused.
    if (!std::isfinite(value) || value < 0.0 || value >= 4294967296.0)
        return false;
    *sample = quint32(value);
    // Written on success only; after false the caller's variable keeps its old value.
    return true;
}

// The marker of one event: 0 before, 10 at, 0 after the event's sample.
void addMarker(Track* track, quint32 s)
{
    // An event at sample 100 gives 99: 0, 100: 10, 101: 0. Sample 0 has no predecessor, and the
    // unsigned s - 1 would wrap to 4294967295.
    if (s > 0)
        track->addScalarSample(s - 1, 0.0);
    track->addScalarSample(s, 10.0);
    // The highest sample number has no successor; s + 1 would wrap to 0 and put a marker sample at
    // the start of the track.
    if (s < 0xffffffffu)
        track->addScalarSample(s + 1, 0.0);
}

} // namespace

// Shares its whole computation with calculateGaitAnalysis: the two differ in log text and caller
// name only and write the same three output tracks.
bool KernelProcessor::calculateGCT(quint64 DeviceSerial)
{
    return groundContact(DeviceSerial, " Start calculate GCT for device: ",
                         QStringLiteral("bool KernelProcessor::calculateGCT(quint64)"));
}

bool KernelProcessor::calculateGaitAnalysis(quint64 DeviceSerial)
{
    return groundContact(DeviceSerial, " Start calculate Gait Analysis for device: ",
                         QStringLiteral("bool KernelProcessor::calculateGaitAnalysis(quint64)"));
}

// Runs the gctCalc kernel once per chunk of the X acceleration and turns toe-offs and impacts into
// marker samples and contact times into plain samples. Returns false only when the tracks can't be
// opened; events without a usable position are skipped and don't change the result.
bool KernelProcessor::groundContact(quint64 DeviceSerial, const char* startMessage, const QString& caller)
{
    qCDebug(quDsp).noquote().nospace() << startMessage << hex(DeviceSerial);
    const QList<unsigned long long> outputIds = {Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT,
                                                 Track::DSP_GROUND_CONTACT_TIME};
    const QList<unsigned long long> inputIds = {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF,
                                                Track::DSP_GONIO_Y};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    // From here on the X acceleration is used without a null check, so success has to mean that
    // the inputs are there. The outputs are checked one by one before each write.
    if (!openStepTracks(DeviceSerial, outputIds, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted gct processing for device " << hex(DeviceSerial);
        return false;
    }
    // Has to happen once, before the loop: the chunks add their samples one after the other, and
    // clearing inside the loop would drop the results of the earlier ones.
    clearResultData(outputs);
    Track* toeOff = outputs.value(Track::DSP_GROUND_CONTACT_TOE_OFF);
    Track* impact = outputs.value(Track::DSP_GROUND_CONTACT_IMPACT);
    Track* time = outputs.value(Track::DSP_GROUND_CONTACT_TIME);
    Track* accX = inputs.value(Track::ACC_X_EARTH_REF);
    // The X acceleration sets the chunk limits; the other three inputs are read over the same
    // sample range.
    for (TrackChunk* chunk : accX->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        // Requests all four inputs for this range. Each is released once: X by the call below, the
        // other three inside fillKernelArrayFromTrack. An added input needs the same pairing.
        requestSourceData(DeviceSerial, inputIds, min, max);
        // t and accXER come from one read of the track, so its one request
        // is released once.
        const auto xs = accX->getScalarSamplePairs(min, max);
        releaseSourceData(DeviceSerial, {Track::ACC_X_EARTH_REF}, min, max);
        emxArray_real_T* t = fillKernelArrayWithSamplesNew(xs.first);
        emxArray_real_T* accXER = fillKernelArrayWithSamplesNew(xs.second);
        emxArray_real_T* accYER =
            fillKernelArrayFromTrack(inputs, DeviceSerial, Track::ACC_Y_EARTH_REF, min, max, false);
        emxArray_real_T* accZER =
            fillKernelArrayFromTrack(inputs, DeviceSerial, Track::ACC_Z_EARTH_REF, min, max, false);
        emxArray_real_T* gonioY = fillKernelArrayFromTrack(inputs, DeviceSerial, Track::DSP_GONIO_Y, min, max, false);
        emxArray_real_T* tToeOff = nullptr;
        emxArray_real_T* tImpact = nullptr;
        emxArray_real_T* gct = nullptr;
        InitArray_real_TgctCalc(&tToeOff, 1);
        InitArray_real_TgctCalc(&tImpact, 1);
        InitArray_real_TgctCalc(&gct, 1);
        gctCalc(t, accXER, accYER, accZER, gonioY, tToeOff, tImpact, gct);
        // The two results are measured separately because the kernel's lists may differ in length.
        // With 5 toe-offs and 4 contact times, the fifth toe-off gets its marker but no time
        // sample.
        const int steps = KernelProcessor::extentOf(tToeOff);
        const int times = KernelProcessor::extentOf(gct);
        for (int i = 0; i < steps; ++i) {
            quint32 s = 0;
            // Skipping leaves i in step with the kernel's lists, so later toe-offs still meet
            // their own contact time.
            if (!toSampleNumber(tToeOff->data[i], &s))
                continue;
            // The NaN serves the log line only; the write to the time track is guarded by the same
            // i < times.
            const double contact = i < times ? gct->data[i] : std::nan("");
            qDebug().noquote().nospace() << " sample: " << s << " gct: " << contact;
            if (toeOff)
                addMarker(toeOff, s);
            if (time && i < times)
                time->addScalarSample(s, contact);
        }
        // Impacts are walked by their own count, since nothing ties their number to that of the
        // toe-offs.
        for (int i = 0; i < KernelProcessor::extentOf(tImpact); ++i) {
            quint32 s = 0;
            if (impact && toSampleNumber(tImpact->data[i], &s))
                addMarker(impact, s);
        }
        // Inputs and results alike are made anew for each chunk and belong to this pass, so all
        // eight are given back before the next one.
        for (emxArray_real_T* a : {t, accXER, accYER, accZER, gonioY, tToeOff, tImpact, gct})
            DestroyArray_real_TgctCalc(a);
    }
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done gct calculation for device: " << hex(DeviceSerial);
    return true;
}

// Feeds the x and y of the median positions to the calculateSpeed kernel, chunk by chunk, and
// stores each speed under the sample number of its position. Further position components are
// ignored.
bool KernelProcessor::calculateSpeedDeca(quint64 DeviceSerial)
{
    const QString caller = QStringLiteral("bool KernelProcessor::calculateSpeedDeca(quint64)");
    qCDebug(quDsp).noquote().nospace() << " Start calculateSpeedDeca for device: " << hex(DeviceSerial);
    const QList<unsigned long long> inputIds = {Track::DW1000_3DPOSITION_MEDIAN_REF2};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(DeviceSerial, {Track::DW1000_SPEED}, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted Speed processing for device " << hex(DeviceSerial);
        return false;
    }
    clearResultData(outputs);
    Track* speed = outputs.value(Track::DW1000_SPEED);
    Track* positions = inputs.value(Track::DW1000_3DPOSITION_MEDIAN_REF2);
    // Created once and passed to the kernel for every chunk, so their extent is read again after
    // each call and they are destroyed only after the loop.
    emxArray_real_T* V = nullptr;
    emxArray_real_T* A = nullptr;
    InitArray_real_TcalculateSpeed(&V, 1);
    InitArray_real_TcalculateSpeed(&A, 1);
    for (TrackChunk* chunk : positions->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(DeviceSerial, inputIds, min, max);
        const auto pairs = positions->getVectorSamplePairs(min, max);
        releaseSourceData(DeviceSerial, inputIds, min, max);
        QList<quint32> numbers;
        QList<double> xs;
        QList<double> ys;
        for (int i = 0; i < pairs.first.size() && i < pairs.second.size(); ++i) {
            const QList<double>& p = pairs.second.at(i);
            if (p.size() < 2)
                continue; // a position needs x and y
            // The three lists grow together, so one index fits all of them. If the position at
            // sample 11 has a single component, samples 10, 11 and 12 leave numbers {10, 12} and
            // two entries each in xs and ys.
            numbers << pairs.first.at(i);
            xs << p.at(0);
            ys << p.at(1);
        }
        emxArray_real_T* X = fillKernelArrayWithSamplesNew(xs);
        emxArray_real_T* Y = fillKernelArrayWithSamplesNew(ys);
        calculateSpeed(X, Y, kDecaSampleFrequency, V, A);
        // Limits the writes to what both sides hold: for 100 positions and 99 speeds the last
        // position gets none.
        const int n = qMin(KernelProcessor::extentOf(V), numbers.size());
        for (int k = 0; k < n && speed; ++k)
            speed->addScalarSample(numbers.at(k), V->data[k]);
        DestroyArray_real_TcalculateSpeed(X);
        DestroyArray_real_TcalculateSpeed(Y);
    }
    DestroyArray_real_TcalculateSpeed(V);
    DestroyArray_real_TcalculateSpeed(A);
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done speed calculation for device: " << hex(DeviceSerial);
    return true;
}

// Reads the speed track that calculateSpeedDeca fills, so that operation has to run first for the
// sprints to match the current positions.
bool KernelProcessor::detectSprints(quint64 DeviceSerial)
{
    const QString caller = QStringLiteral("bool KernelProcessor::detectSprints(quint64)");
    qCDebug(quDsp).noquote().nospace() << " Start sprints detection for device: " << hex(DeviceSerial);
    const QList<unsigned long long> inputIds = {Track::DW1000_SPEED};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(DeviceSerial, {Track::DW1000_SPRINTS}, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted sprints for device " << hex(DeviceSerial);
        return false;
    }
    clearResultData(outputs);
    Track* sprints = outputs.value(Track::DW1000_SPRINTS);
    Track* speed = inputs.value(Track::DW1000_SPEED);
    emxArray_real_T* table = nullptr;
    InitArray_real_TDetectSprints(&table, 2);
    for (TrackChunk* chunk : speed->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(DeviceSerial, inputIds, min, max);
        // The kernel's start and end count from 1 within this chunk's values, so they must be
        // looked up in this same pair of lists and not in the whole track.
        const auto pairs = speed->getScalarSamplePairs(min, max);
        releaseSourceData(DeviceSerial, inputIds, min, max);
        emxArray_real_T* V = fillKernelArrayWithSamplesNew(pairs.second);
        DetectSprints(V, kSprintSpeedThreshold, kSprintDurationThreshold, kDecaSampleFrequency, table);
        // One row per sprint, columns start, end (1-based positions in V),
        // maximum, mean, duration; stored column-major. Each sprint becomes
        // two samples: its maximum at its first speed sample's number and its
        // mean at its last one's, from which start, end, duration and order
        // follow.
        const int rows = table->numDimensions >= 2 ? qMax(0, table->size[0]) : 0;
        const int columns = table->numDimensions >= 2 ? table->size[1] : 0;
        // Four columns are enough because the duration in the fifth is not read. The product is
        // formed in 64 bits so it can't overflow int, and a table whose buffer is smaller than its
        // extents is ignored.
        if (rows > 0 && columns >= 4 && qint64(rows) * columns <= KernelProcessor::extentOf(table)) {
            for (int r = 0; r < rows && sprints; ++r) {
                // Column c of row r lies at r + c * rows. With 3 rows, r = 1 finds its start at 1,
                // end at 4, maximum at 7 and mean at 10.
                const double start = table->data[r];
                const double end = table->data[r + rows];
                // Written as a negated condition so that NaN, which fails every comparison, is
                // skipped too. What passes gives valid list indexes.
                if (!(start >= 1.0 && end >= start && end <= double(pairs.first.size())))
                    continue;
                // Positions count from 1 and the list from 0: a sprint from 5 to 9 puts its
                // maximum at entry 4 and its mean at entry 8.
                sprints->addScalarSample(pairs.first.at(int(start) - 1), table->data[r + 2 * rows]);
                sprints->addScalarSample(pairs.first.at(int(end) - 1), table->data[r + 3 * rows]);
            }
        }
        DestroyArray_real_TDetectSprints(V);
    }
    DestroyArray_real_TDetectSprints(table);
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done sprints detection for device: " << hex(DeviceSerial);
    return true;
}

// Counts how often each distinct tag occurs and stores all counts as one map. The track is read in
// one range instead of by chunk, and equal tags are counted together wherever they lie.
bool KernelProcessor::countTagTypes(quint64 DeviceSerial)
{
    const QString caller = QStringLiteral("bool KernelProcessor::countTagTypes(quint64)");
    qCDebug(quDsp).noquote().nospace() << " Start counting Tag Types for device: " << hex(DeviceSerial);
    const QList<unsigned long long> inputIds = {Track::USER_TAG_ONE};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(DeviceSerial, {Track::USER_TAG_ONE_STAT}, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted counting tags for device " << hex(DeviceSerial);
        return false;
    }
    Track* tags = inputs.value(Track::USER_TAG_ONE);
    QMap<QString, quint32> tagHistogramm;
    // An empty track has no range to request. The operation still succeeds and then stores an
    // empty map.
    if (tags->getNumberOfSamples() > 0) {
        const quint32 minSample = tags->getMinSampleNumber();
        const quint32 maxSample = tags->getMaxSampleNumber();
        requestSourceData(DeviceSerial, inputIds, minSample, maxSample);
        const auto pairs = tags->getVariantMapSamplePairs(minSample, maxSample);
        releaseSourceData(DeviceSerial, inputIds, minSample, maxSample);
        for (const QVariantMap& tag : pairs.second) {
            qDebug() << " Tag: " << tag;
            // The whole content of the tag becomes its key. QVariantMap iterates in key order, so
            // equal tags give equal text however they were filled: a = 1 and b = 2 give "a: 1 b: 2
            // ".
            QString text;
            for (auto it = tag.constBegin(); it != tag.constEnd(); ++it)
                text += it.key() + QStringLiteral(": ") + it.value().toString() + QLatin1Char(' ');
            // A text seen for the first time is inserted with 0 and then raised to 1.
            ++tagHistogramm[text];
        }
    }
    QVariantMap result;
    for (auto it = tagHistogramm.constBegin(); it != tagHistogramm.constEnd(); ++it)
        result.insert(it.key(), QVariant::fromValue<quint32>(it.value()));
    // The counts describe the whole track and not a moment in it, so they go into a single sample
    // at number 0.
    if (Track* stat = outputs.value(Track::USER_TAG_ONE_STAT))
        stat->AddVariantMapSample(0, result);
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done counting tags for device: " << hex(DeviceSerial);
    return true;
}
