// Running kits: merge and trim of the feet's contacts, orientation, stride
// rate, flight time and split averages, kit by kit.
#include "DSP/KolmProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

constexpr quint32 kLastSampleNumber = 4294967295u;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// A signed offset in milliseconds as a sample number at rate fs: before
// the measurement start counts as 0, beyond the last sample number as the
// last one (the product is formed without overflow).
quint32 sampleNumberAt(qint64 ms, quint16 fs)
{
    if (ms <= 0)
        return 0;
    qint64 product = 0;
    if (__builtin_mul_overflow(ms, qint64(fs), &product))
        return kLastSampleNumber;
    // Multiplying before dividing keeps fractions of a second: 1500 ms at 64 Hz gives 96000 / 1000
    // = 96, where dividing first would give 64. The remainder is cut off, not rounded.
    const qint64 n = product / 1000;
    return n > qint64(kLastSampleNumber) ? kLastSampleNumber : quint32(n);
}

} // namespace

KolmProcessor::KolmProcessor()
    : Processor(4)
{
}

KolmProcessor::~KolmProcessor() = default;

QString KolmProcessor::SetupIdentifier()
{
    return QStringLiteral("Kit Processor");
}

QString KolmProcessor::AppIdentifier()
{
    return QStringLiteral("KOLM");
}

// Without a measurement the kit list is empty and just the two signals go out. The order inside a
// kit matters: merging fills the kit's contact tracks, trimming removes what lies outside the run,
// the stride rate reads those tracks, and the split averages read both them and the filtered
// stride rate.
void KolmProcessor::startProcessing()
{
    emit processingStarted();
    const QList<Kit*> kits = currentMeasurement ? currentMeasurement->getKitList() : QList<Kit*>();
    for (Kit* entry : kits) {
        auto* kit = qobject_cast<KolmKit*>(entry);
        if (!kit || !kit->isProcessingNeeded(ProcessorController::KKolmProcessor))
            continue;
        const quint64 kitId = kit->getID();
        const quint64 feet[2] = {kit->getLeftSerial(), kit->getRightSerial()};
        struct Form
        {
            Track::TrackIDs data;
            Track::TrackIDs time;
            Track::TrackIDs out[2];
        };
        // The second form is merged and trimmed in the same way, but the stride rate and the
        // averages below read the outputs of the first one. The left output comes first to match
        // feet, as side indexes both.
        const Form forms[2] = {
            {Track::DSP_GROUND_CONTACT_TIME,
             Track::DSP_GROUND_CONTACT_TIME_TIME,
             {Track::DSP_GROUND_CONTACT_TIME_LEFT, Track::DSP_GROUND_CONTACT_TIME_RIGHT}},
            {Track::DSP_GROUND_CONTACT_TIME_V2,
             Track::DSP_GROUND_CONTACT_TIME_TIME_V2,
             {Track::DSP_GROUND_CONTACT_TIME_LEFT_V2, Track::DSP_GROUND_CONTACT_TIME_RIGHT_V2}},
        };
        for (const Form& form : forms) {
            for (int side = 0; side < 2; ++side) {
                if (!currentMeasurement->hasDeviceTrack(hex(feet[side]), int(form.data)))
                    continue;
                mergeDataAndTimeTrack(feet[side], form.data, form.time, kitId, form.out[side]);
                trimTrack(kitId, form.out[side]);
            }
        }
        {
            // Gets the measurement as a whole, not this kit or its feet, and is started once for
            // each kit handled.
            QuaternionProcessor orientation;
            orientation.setAttribute(QStringLiteral("quatAlgo"), int(QUAT_MAHONY));
            orientation.setInputMeasurement(currentMeasurement);
            orientation.startProcessing();
        }
        calcStrideRateFlightRatio(kit);
        calcSplitBasedAverages(kit);
        // The steps above return no status, so the mark is set also when one of them left early
        // for want of input.
        kit->setIsProcessed(ProcessorController::KKolmProcessor);
    }
    emit AllProcessingsDone(this);
}

void KolmProcessor::trimTrack(quint64 device, Track::TrackIDs trackID)
{
    if (!currentMeasurement)
        return;
    Track* track = currentMeasurement->getDeviceTrack(device, trackID);
    if (!track)
        return;
    const QDateTime runStart =
        currentMeasurement->getAttribute(QString::number(Measurement::ATTR_KOLM_RUN_START_TIME), QString())
            .toDateTime();
    const QDateTime runEnd =
        currentMeasurement->getAttribute(QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME), QString()).toDateTime();
    const QDateTime start = currentMeasurement->getStartTime();
    // Both limits are offsets from the measurement start, so all three times are needed; with one
    // invalid the track keeps its samples and is not saved here.
    if (!runStart.isValid() || !runEnd.isValid() || !start.isValid()) {
        qCDebug(quDsp).noquote().nospace() << " trimTrack: run or measurement times invalid, track " << hex(trackID)
                                           << " of " << hex(device) << " left untrimmed";
        return;
    }
    // A stop not after the start names no run: trimming to it would empty
    // the track.
    if (runEnd <= runStart) {
        qCDebug(quDsp).noquote().nospace()
            << " trimTrack: run stop " << runEnd.toString(Qt::ISODateWithMs) << " not after its start, track "
            << hex(trackID) << " of " << hex(device) << " left untrimmed";
        return;
    }
    const quint16 fs = currentMeasurement->getSamplingRate();
    // A measurement from 10:00:00 with a run from 10:00:02 to 10:00:10 at 100 Hz gives 200 and
    // 1000: samples 0 to 199 and those from 1001 on go, both limits stay. A first number of 0 must
    // skip the first removal, because 0 - 1 would wrap to the last sample number and take the
    // whole track.
    const quint32 firstValidSampleNumber = sampleNumberAt(start.msecsTo(runStart), fs);
    const quint32 lastValidSampleNumber = sampleNumberAt(start.msecsTo(runEnd), fs);

    // The removals mark the chunks they change unsaved and the track's save
    // writes each of them once; the chunks handed back are not followed,
    // since another thread (an unload, a clear) may delete them as soon as
    // the track's lock is let go.
    if (firstValidSampleNumber > 0)
        track->removeSamples(0, firstValidSampleNumber - 1);
    // The comparison below also keeps lastValidSampleNumber + 1 from wrapping to 0, since a number
    // below maxSample has room for one more.
    const quint32 maxSample = track->getMaxSampleNumber();
    if (lastValidSampleNumber < maxSample)
        track->removeSamples(lastValidSampleNumber + 1, maxSample);
    track->saveAndReleaseData();
}

// Puts the contacts of both feet into one list of sample numbers and compares neighbours. A pair
// counts when its contacts belong to different feet; two in a row from the same foot give no
// value. Results are stored at the later contact.
void KolmProcessor::calcStrideRateFlightRatio(Kit* kit)
{
    if (!kit || !currentMeasurement)
        return;
    const quint64 kitId = kit->getID();
    Track* gctLeft = findDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* gctRight = findDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    if (!gctLeft || !gctRight) {
        qCDebug(quDsp).noquote().nospace()
            << " calcStrideRateFlightRatio: ground-contact tracks of both feet needed, kit " << hex(kitId);
        return;
    }
    Track* strideRate = buildOutputTrack(kitId, Track::DSP_STRIDE_RATE);
    Track* flightTime = buildOutputTrack(kitId, Track::DSP_FLIGHT_TIME);
    if (!strideRate || !flightTime)
        return;
    // Emptied before the count check, so earlier results do not remain in these two tracks when
    // there are fewer than two contacts.
    strideRate->clearSamples();
    flightTime->clearSamples();
    const QList<quint32> sampleNumbers = uniteSampleNumbers({gctLeft, gctRight}, 0, kLastSampleNumber);
    if (sampleNumbers.size() < 2)
        return;

    // Exact matches only.
    const auto at = [](Track* t, quint32 n, bool* found) {
        return t->getScalarSample(n, found, nullptr, 0, Track::Left, nullptr);
    };
    int unguarded = 0;
    for (int k = 0; k + 1 < sampleNumbers.size(); ++k) {
        const quint32 s = sampleNumbers.at(k);
        const quint32 s2 = sampleNumbers.at(k + 1);
        bool rightAtNext = false;
        bool leftAtNext = false;
        bool leftHere = false;
        bool rightHere = false;
        const double rightNext = at(gctRight, s2, &rightAtNext);
        double thisGctValue;
        double lastGctValue;
        bool valid;
        // The right foot is asked first: when both feet have a contact at s2, the right one is
        // taken and the left one must be at s.
        if (rightAtNext) {
            thisGctValue = rightNext;
            lastGctValue = at(gctLeft, s, &leftHere);
            valid = leftHere;
        } else {
            thisGctValue = at(gctLeft, s2, &leftAtNext);
            lastGctValue = at(gctRight, s, &rightHere);
            valid = leftAtNext && rightHere;
        }
        if (!valid)
            continue;
        // Sample number less contact time is taken as the start of a contact, so both must be in
        // one unit. A left contact of 250 at 1000 and a right one of 240 at 1350 start at 750 and
        // 1110: the rate is 1000 / 360 = 2.78, the flight 350 - 240 = 110. A contact longer than
        // the gap gives a negative flight, which is stored.
        const double rate = 1000.0 / ((double(s2) - thisGctValue) - (double(s) - lastGctValue));
        const double flight = double(quint32(s2 - s)) - thisGctValue;
        // Two contacts starting together (or a NaN value) give no rate; an
        // infinite one would spoil the filtered track and the averages.
        if (std::isfinite(rate))
            strideRate->addScalarSample(s2, rate);
        else
            ++unguarded;
        if (std::isfinite(flight))
            flightTime->addScalarSample(s2, flight);
    }
    if (unguarded > 0)
        qCDebug(quDsp).noquote().nospace() << " calcStrideRateFlightRatio: " << unguarded
                                           << " contact pairs without a finite stride rate skipped, kit " << hex(kitId);
    strideRate->saveAndReleaseData();
    flightTime->saveAndReleaseData();
    const unsigned int fs = currentMeasurement->getSamplingRate();
    // runningAverage takes its source by track id, so both raw tracks are filled and saved first.
    runningAverage(kitId, Track::DSP_STRIDE_RATE, Track::DSP_STRIDE_RATE_FILTERED, kLastSampleNumber, 4, OutputAtCenter,
                   fs);
    runningAverage(kitId, Track::DSP_FLIGHT_TIME, Track::DSP_FLIGHT_TIME_FILTERED, kLastSampleNumber, 8, OutputAtCenter,
                   fs);
}

// Splits at 1000, 3000 and 6000 give three vectors: 1000 to 6000 stored at sample 0, 1000 to 3000
// at 1000, and 3000 to 6000 at 3000. The last split only closes an interval.
void KolmProcessor::calcSplitBasedAverages(Kit* kit)
{
    if (!kit || !currentMeasurement)
        return;
    const quint64 kitId = kit->getID();
    Track* gctLeft = findDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* gctRight = findDeviceTrack(kitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    Track* strideRate = findDeviceTrack(kitId, Track::DSP_STRIDE_RATE_FILTERED);
    Track* splits = findDeviceTrack(kitId, Track::USER_TAG_ONE);
    QList<quint32> splitNumbers;
    if (splits) {
        splits->requestData(0, kLastSampleNumber);
        splitNumbers = splits->getVariantMapSamplePairs(0, kLastSampleNumber).first;
        splits->releaseData(0, kLastSampleNumber);
    }
    // Returns before the output track is touched, so averages from an earlier run stay as they
    // are.
    if (splitNumbers.size() < 2) {
        qDebug().noquote().nospace() << "too less splits for calcSplitBasedAverages. returning...";
        return;
    }
    Track* averages = buildOutputTrack(kitId, Track::DSP_SPLIT_BASED_AVERAGES);
    if (!averages)
        return;
    averages->clearSamples();
    const auto values = [&](quint32 from, quint32 to) {
        const double left = calcAverage(gctLeft, from, to);
        const double right = calcAverage(gctRight, from, to);
        int steps = 0;
        const double rate = calcAverage(strideRate, from, to, &steps);
        // This order is the layout of the stored vector. The first value weights both feet
        // equally, however many contacts each has: 250 and 240 give 245. The step count comes from
        // the filtered stride rate, not from the contact tracks.
        return QList<double>{0.5 * (left + right), left, right, double(steps), rate};
    };
    averages->AddVectorSample(0, values(splitNumbers.first(), splitNumbers.last()));
    for (int i = 0; i + 1 < splitNumbers.size(); ++i)
        averages->AddVectorSample(splitNumbers.at(i), values(splitNumbers.at(i), splitNumbers.at(i + 1)));
    averages->saveAndReleaseData();
}
