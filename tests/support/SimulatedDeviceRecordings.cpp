/*
 * Turns the device's clock moves and accepted settings into recordings in its flash image and
 * frames on its live stream. Two signals from the device drive it: an accepted request may start
 * or end a recording or stream, and a clock move first produces the samples due and then checks
 * the same conditions. Sample counts follow from elapsed device time, so real time plays no part.
 * Each write to a recording also rebuilds the allocation table. The functions at the end read a
 * host measurement back and compare it with what was recorded.
 */
#include "support/SimulatedDeviceRecordings.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/DeviceDataBuilder.h"
#include "support/FlashImage.h"
#include "support/SimulatedDevice.h"

#include <algorithm>

namespace quelto::test {

namespace {
bool featureOn(quint64 features, int index)
{
    return (features >> index) & 1;
}

// Revisions from this build date on end every packet with a CRC.
bool firmwareHasPacketCrc(const QString& firmware)
{
    // Only the 12 leading digits are parsed; the letter after them would make the conversion fail.
    // "180101120000Q" gives 180101120000, which is above the limit, so its packets get a CRC. Text
    // that is no number gives 0 and no CRC.
    return firmware.left(12).toULongLong() > 170704000000ULL;
}
} // namespace

DeviceRecorder::DeviceRecorder(SimulatedDevice& device, QObject* parent)
    : QObject(parent)
    , device(device)
{
    // The settings are read from the device when these signals arrive, so the device must outlive
    // its use here.
    connect(&device, &SimulatedDevice::accepted, this, &DeviceRecorder::onAccepted);
    connect(&device, &SimulatedDevice::clockMoved, this, &DeviceRecorder::onClockMoved);
}

DeviceRecorder::~DeviceRecorder()
{
    // A Recording holds a unique_ptr and cannot be copied, so the list keeps raw pointers that
    // this object owns.
    qDeleteAll(recordings);
}

bool DeviceRecorder::isRecording() const
{
    // Only the last recording can be running, because followDevice() starts one only when none
    // runs.
    return !recordings.isEmpty() && recordings.last()->running;
}

qint64 DeviceRecorder::clockMs() const
{
    return device.clockMs();
}

// ---- requests ---------------------------------------------------------------------------

void DeviceRecorder::onAccepted(const QByteArray& tag, const QByteArray& payload)
{
    Q_UNUSED(payload)
    if (tag == "<StreamPing>")
        lastPing = device.clockMs();
    else if (tag == "<SetFeature>" || tag == "<SetFeatures>")
        followFeatures();
    else if (tag == "<SetRecStart>" || tag == "<SetRecEnd>")
        followDevice(device.clockMs());
}

void DeviceRecorder::followFeatures()
{
    // Recording and streaming are independent: the recording is settled first, then the live
    // features are looked at.
    followDevice(device.clockMs());

    const quint64 features = device.features;
    const bool liveOn = featureOn(features, INDEX_FEATURE_LIVE_USB) || featureOn(features, INDEX_FEATURE_LIVE_BT);
    // A stream already running goes on unchanged but takes the new timeout setting. One that timed
    // out starts afresh at the next feature request that leaves a live feature on.
    streamTimeout = featureOn(features, INDEX_FEATURE_STREAM_TIMEOUT);
    if (liveOn && !streaming)
        startStream();
    else if (!liveOn)
        streaming = false;
}

void DeviceRecorder::followDevice(qint64 at)
{
    // Acts only on a difference, so repeated calls for the same time do nothing. The time may be a
    // window edge that lies before the device's present clock.
    const bool records = device.recordsAt(at);
    if (records && !isRecording())
        startRecording(at);
    else if (!records && isRecording())
        stopRecording();
}

// ---- recordings ------------------------------------------------------------------------

std::unique_ptr<SyntheticRecording> DeviceRecorder::configuredRecording() const
{
    // A device cannot sample at 0 Hz: it takes the lowest rate it has.
    const quint16 frequency = qMax<quint16>(1, device.baseFrequency);
    // The settings are copied at this moment; later changes reach only the next recording or
    // stream.
    auto samples = std::make_unique<SyntheticRecording>(device.measurementId, device.serial(), frequency);
    samples->setTrailingCrc(firmwareHasPacketCrc(device.firmware));
    // Invisible tracks are configured but neither recorded nor streamed.
    for (const SimulatedDevice::TrackSetting& track : device.tracks) {
        if (track.visible == 0)
            continue;
        // A down-sampling of 0 counts as 1, a sample in every packet.
        const quint16 downSampling = qMax<quint16>(1, track.downSampling);
        samples->addTrack(Track::TrackIDs(track.trackId), downSampling, scalarWidth, track.configIndex, downSampling);
    }
    for (auto it = chosenSamples.cbegin(); it != chosenSamples.cend(); ++it)
        samples->chooseSamples(Track::TrackIDs(it.key()), it.value());
    if (sampleValues) {
        const SyntheticRecording* recording = samples.get();
        // The track argument is an index into the recording's own tracks, which lack the invisible
        // ones, so it is turned into an id here. The captured pointer stays good when the
        // unique_ptr is moved, and the function is copied, so replacing sampleValues leaves this
        // recording alone.
        samples->values = [recording, values = sampleValues](int track, quint32 sampleNumber) {
            return values(recording->tracks().at(track).id, sampleNumber);
        };
    }
    return samples;
}

void DeviceRecorder::startRecording(qint64 at)
{
    auto* recording = new Recording;
    recording->samples = configuredRecording();
    recording->start = firstRecordingPage;
    if (!recordings.isEmpty()) {
        // The previous stop is its last page, so the next recording begins one page later.
        recording->start = recordings.last()->stop;
        recording->start.incrementAddressByOnePage();
    }
    recording->stop = recording->start;
    recording->startClock = at;
    recording->running = true;
    // Appended before writing, since writeTable() lists only what is in recordings. The write with
    // a count of 0 then puts down the header and an entry without a stop.
    recordings << recording;
    writeRecording(*recording);
}

void DeviceRecorder::stopRecording()
{
    Recording* recording = recordings.last();
    // Cleared before the write, so that the table entry gets its stop address. Samples up to the
    // end must already be there: onClockMoved() calls catchUp() before followDevice().
    recording->running = false;
    writeRecording(*recording);
}

void DeviceRecorder::writeRecording(Recording& recording)
{
    // The pages written before stay as they were, but for the last one,
    // which the new packets fill on.
    recording.samples->grow(recording.count);
    // Needs the page count of the previous write, so pagesWritten changes only afterwards. With 3
    // pages written it passes 2, the index of the last one; the first write passes -1.
    recording.stop = recording.samples->writeTo(device.flash(), recording.start, recording.pagesWritten - 1);
    recording.pagesWritten = recording.samples->dataPages().size();
    writeTable();
}

void DeviceRecorder::writeTable()
{
    QList<QByteArray> entries;
    for (const Recording* r : qAsConst(recordings)) {
        const quint64 id = r->samples->measurementId();
        entries << (r->running ? startedMatEntry(id, r->start.toQuint32())
                               : matEntry(id, r->start.toQuint32(), r->stop.toQuint32()));
    }
    writeAllocationTable(device.flash(), entries);
}

// ---- live stream -----------------------------------------------------------------------

void DeviceRecorder::startStream()
{
    const qint64 now = device.clockMs();
    // Replaces the previous stream, so a pointer taken from liveStream() before is no longer
    // valid.
    live = configuredRecording();
    live->generate(0);
    streaming = true;
    streamStartClock = now;
    // The timeout counts from the start of the stream until the first ping arrives.
    lastPing = now;
    streamed = 0;
    device.push(live->headerBlock());
}

// ---- clock -------------------------------------------------------------------------------

void DeviceRecorder::advance(qint64 ms)
{
    device.advanceClockMs(ms);
}

// With a window from 10 s to 20 s and a move from 5 s to 25 s, the recording starts at 10 s, takes
// 10 s of samples and stops at 20 s. At 100 Hz that makes 1000 packets, however large the single
// move was.
void DeviceRecorder::onClockMoved(qint64 from, qint64 to)
{
    if (to > from) {
        // The window's edges split the move, so a recording starts and ends on them.
        QList<qint64> edges;
        if (device.recordStart != 0)
            edges << qint64(device.recordStart) * 1000;
        if (device.recordEnd != 0)
            edges << qint64(device.recordEnd) * 1000;
        // The end may have been set before the start, and edges must be passed in time order.
        std::sort(edges.begin(), edges.end());
        for (qint64 edge : qAsConst(edges)) {
            // An edge equal to the old time was dealt with when the clock reached it; one equal to
            // the new time belongs to this move.
            if (edge > from && edge <= to) {
                catchUp(edge);
                followDevice(edge);
            }
        }
        catchUp(to);
    }
    // Set back by "<SetTime>", the device may be inside or outside its window again.
    followDevice(to);
}

void DeviceRecorder::catchUp(qint64 at)
{
    if (isRecording()) {
        Recording* recording = recordings.last();
        // Counted from the start, not per move, so rounding does not add up: at 100 Hz, two moves
        // of 25 ms give 2 and then 5 packets, not 4.
        const int due = int((at - recording->startClock) * recording->samples->baseFrequency() / 1000);
        // Samples written stay written, also when the clock was set back.
        if (due > recording->count) {
            recording->count = due;
            writeRecording(*recording);
        }
    }

    if (streaming && live != nullptr) {
        // Exactly streamTimeoutMs without a ping still streams. The check comes before sending, so
        // a move past the limit sends none of the frames due in it.
        if (streamTimeout && at - lastPing > streamTimeoutMs) {
            streaming = false;
            return;
        }
        const int due = int((at - streamStartClock) * live->baseFrequency() / 1000);
        if (due > streamed) {
            // The packets must exist before packet() reads them below.
            live->extendStream(due);
            QByteArray frames;
            for (int n = streamed; n < due; ++n)
                frames += liveFrame(live->packet(quint32(n)));
            // Set before the push, whose signal may run listeners at once. All frames due leave as
            // one chunk.
            streamed = due;
            device.push(frames);
        }
    }
}

// ---- comparison --------------------------------------------------------------------------

StoredSamples storedSamples(Track* track)
{
    StoredSamples samples;
    // The whole range is requested, copied out and released again with the same bounds.
    track->requestData(0, 0xFFFFFFFF);
    if (track->getType() == Scalar) {
        const auto pairs = track->getScalarSamplePairs();
        samples.numbers = pairs.first;
        // Scalars become lists of one value, so both kinds of track compare alike.
        for (double v : pairs.second)
            samples.values << QList<double>{v};
    } else {
        const auto pairs = track->getVectorSamplePairs();
        samples.numbers = pairs.first;
        samples.values = pairs.second;
    }
    track->releaseData(0, 0xFFFFFFFF);
    return samples;
}

QString compareWithRecording(Measurement* measurement, const SyntheticRecording& recording, int count)
{
    for (int i = 0; i < recording.tracks().size(); ++i) {
        const SyntheticRecording::TrackLayout& trackDef = recording.tracks().at(i);
        if (trackDef.blob)
            continue; // handed on to the tag's parser, not stored
        Track* track = measurement->getDeviceTrack(recording.deviceSerial(), trackDef.id);
        if (track == nullptr)
            return QStringLiteral("no track %1").arg(trackDef.id, 0, 16);
        QList<quint32> numbers = recording.sampleNumbers(i);
        if (count >= 0) {
            // Numbers start at 0, so a count of 10 keeps those up to 9. Cutting from the back
            // relies on ascending order.
            while (!numbers.isEmpty() && numbers.last() >= quint32(count))
                numbers.removeLast();
        }
        const StoredSamples samples = storedSamples(track);
        const QList<quint32>& stored = samples.numbers;
        const QList<QList<double>>& values = samples.values;
        // Catches missing, extra and shifted samples; the two sizes in the text can therefore be
        // equal. Past this point both lists share their indexes.
        if (stored != numbers)
            return QStringLiteral("track %1: %2 samples stored, %3 recorded")
                .arg(trackDef.id, 0, 16)
                .arg(stored.size())
                .arg(numbers.size());
        for (int s = 0; s < numbers.size(); ++s) {
            // Compared exactly, with no tolerance.
            if (values.at(s) != recording.expectedValues(i, numbers.at(s), track))
                return QStringLiteral("track %1 sample %2 differs").arg(trackDef.id, 0, 16).arg(numbers.at(s));
        }
    }
    return QString();
}

} // namespace quelto::test
