#include "support/SimulatedDeviceRecordings.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/DeviceDataBuilder.h"
#include "support/FlashImage.h"
#include "support/SimulatedDevice.h"

namespace quelto::test {

namespace {
quint32 readBe(const QByteArray& bytes, int offset, int width)
{
    quint32 value = 0;
    for (int i = 0; i < width && offset + i < bytes.size(); ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

bool featureOn(quint64 features, int index)
{
    return (features >> index) & 1;
}

// Revisions from this build date on end every packet with a CRC.
bool firmwareHasPacketCrc(const QString& firmware)
{
    return firmware.left(12).toULongLong() > 170704000000ULL;
}
} // namespace

DeviceRecorder::DeviceRecorder(SimulatedDevice& device, QObject* parent)
    : QObject(parent)
    , device(device)
{
    connect(&device, &SimulatedDevice::accepted, this, &DeviceRecorder::onAccepted);
}

DeviceRecorder::~DeviceRecorder()
{
    qDeleteAll(recordings);
}

bool DeviceRecorder::isRecording() const
{
    return !recordings.isEmpty() && recordings.last()->running;
}

// ---- requests ---------------------------------------------------------------------------

void DeviceRecorder::onAccepted(const QByteArray& tag, const QByteArray& payload)
{
    if (tag == "<AddTrack>") {
        // serial (8), track id (2), down-sampling (2), visible (1), configuration (1)
        if (payload.at(12) != 0)
            trackConfig << TrackConfig{quint16(readBe(payload, 8, 2)),
                                       quint16(qMax<quint32>(1, readBe(payload, 10, 2))), quint8(payload.at(13))};
    } else if (tag == "<ResetTracks>") {
        trackConfig.clear();
    } else if (tag == "<SetBaseFreq>") {
        baseFrequency = quint16(qMax<quint32>(1, readBe(payload, 0, 2)));
    } else if (tag == "<SetTime>") {
        runTo(qint64(readBe(payload, 0, 4)) * 1000);
        clock = qint64(readBe(payload, 0, 4)) * 1000;
    } else if (tag == "<SetRecStart>") {
        windowStart = qint64(readBe(payload, 0, 4)) * 1000;
    } else if (tag == "<SetRecEnd>") {
        windowEnd = qint64(readBe(payload, 0, 4)) * 1000;
    } else if (tag == "<StreamPing>") {
        lastPing = clock;
    } else if (tag == "<SetFeature>" || tag == "<SetFeatures>") {
        followFeatures();
    }
}

void DeviceRecorder::followFeatures()
{
    const quint64 features = device.features;
    const bool record = featureOn(features, INDEX_FEATURE_RECORD);
    if (record && !recordFeature && !isRecording())
        startRecording(clock);
    else if (!record && recordFeature && isRecording())
        stopRecording();
    recordFeature = record;
    if (device.recordsPastWindow && !record && !featureOn(features, INDEX_FEATURE_REC_ON_TIME) && isRecording())
        stopRecording();

    const bool liveOn = featureOn(features, INDEX_FEATURE_LIVE_USB) || featureOn(features, INDEX_FEATURE_LIVE_BT);
    streamTimeout = featureOn(features, INDEX_FEATURE_STREAM_TIMEOUT);
    if (liveOn && !streaming)
        startStream();
    else if (!liveOn)
        streaming = false;
    // The recording feature also drives the window: outside it nothing runs.
    if (featureOn(features, INDEX_FEATURE_REC_ON_TIME) && !isRecording() && inWindow(clock))
        startRecording(clock);
}

// ---- recordings ------------------------------------------------------------------------

std::unique_ptr<SyntheticRecording> DeviceRecorder::configuredRecording() const
{
    auto samples = std::make_unique<SyntheticRecording>(device.measurementId, device.serial(), baseFrequency);
    samples->setTrailingCrc(firmwareHasPacketCrc(device.firmware));
    for (const TrackConfig& config : trackConfig)
        samples->addTrack(Track::TrackIDs(config.id), config.downSampling, scalarWidth, config.configIndex,
                          config.downSampling);
    return samples;
}

void DeviceRecorder::startRecording(qint64 at)
{
    auto* recording = new Recording;
    recording->samples = configuredRecording();
    recording->start = firstRecordingPage;
    if (!recordings.isEmpty()) {
        recording->start = recordings.last()->stop;
        recording->start.incrementAddressByOnePage();
    }
    recording->stop = recording->start;
    recording->startClock = at;
    recording->running = true;
    recordings << recording;
    writeRecording(*recording);
}

void DeviceRecorder::stopRecording()
{
    Recording* recording = recordings.last();
    recording->running = false;
    writeRecording(*recording);
}

void DeviceRecorder::writeRecording(Recording& recording)
{
    recording.samples->generate(recording.count);
    recording.stop = recording.samples->writeTo(device.flash(), recording.start);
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

bool DeviceRecorder::inWindow(qint64 at) const
{
    return windowStart >= 0 && windowEnd > windowStart && at >= windowStart && at < windowEnd;
}

// ---- live stream -----------------------------------------------------------------------

void DeviceRecorder::startStream()
{
    live = configuredRecording();
    live->generate(0);
    streaming = true;
    streamStartClock = clock;
    lastPing = clock;
    streamed = 0;
    device.push(live->headerBlock());
}

// ---- clock -------------------------------------------------------------------------------

void DeviceRecorder::advance(qint64 ms)
{
    runTo(clock + qMax<qint64>(0, ms));
}

void DeviceRecorder::runTo(qint64 target)
{
    const bool window = featureOn(device.features, INDEX_FEATURE_REC_ON_TIME);
    // The window's edges split the advance, so a recording starts and ends on them.
    if (window && windowStart > clock && windowStart < target) {
        runTo(windowStart);
        if (!isRecording())
            startRecording(windowStart);
    }
    // (The recording ends below once the clock stands on the window's end:
    // stopping here, after a call that reaches the end itself, recursed for ever.)
    if (window && windowEnd > clock && windowEnd < target && isRecording() && !recordFeature)
        runTo(windowEnd);
    if (target <= clock)
        return;
    clock = target;

    if (isRecording()) {
        Recording* recording = recordings.last();
        const int due = int((clock - recording->startClock) * baseFrequency / 1000);
        if (due != recording->count) {
            recording->count = due;
            writeRecording(*recording);
        }
    }
    if (window && clock == windowEnd && isRecording() && !recordFeature && !device.recordsPastWindow)
        stopRecording();

    if (streaming && live != nullptr) {
        if (streamTimeout && clock - lastPing > streamTimeoutMs) {
            streaming = false;
            return;
        }
        const int due = int((clock - streamStartClock) * baseFrequency / 1000);
        if (due > streamed) {
            live->generate(due);
            QByteArray frames;
            for (int n = streamed; n < due; ++n)
                frames += liveFrame(live->packet(quint32(n)));
            streamed = due;
            device.push(frames);
        }
    }
}

// ---- comparison --------------------------------------------------------------------------

QString compareWithRecording(Measurement* measurement, const SyntheticRecording& recording, int count)
{
    for (int i = 0; i < recording.tracks().size(); ++i) {
        const SyntheticRecording::TrackSpec& trackDef = recording.tracks().at(i);
        if (trackDef.blob)
            continue; // handed on to the tag's parser, not stored
        Track* track = measurement->getDeviceTrack(recording.deviceSerial(), trackDef.id);
        if (track == nullptr)
            return QStringLiteral("no track %1").arg(trackDef.id, 0, 16);
        QList<quint32> numbers = recording.sampleNumbers(i);
        if (count >= 0) {
            while (!numbers.isEmpty() && numbers.last() >= quint32(count))
                numbers.removeLast();
        }
        track->requestData(0, 0xFFFFFFFF);
        QList<quint32> stored;
        QList<QList<double>> values;
        if (track->getType() == Scalar) {
            const auto pairs = track->getScalarSamplePairs();
            stored = pairs.first;
            for (double v : pairs.second)
                values << QList<double>{v};
        } else {
            const auto pairs = track->getVectorSamplePairs();
            stored = pairs.first;
            values = pairs.second;
        }
        track->releaseData(0, 0xFFFFFFFF);
        if (stored != numbers)
            return QStringLiteral("track %1: %2 samples stored, %3 recorded")
                .arg(trackDef.id, 0, 16)
                .arg(stored.size())
                .arg(numbers.size());
        for (int s = 0; s < numbers.size(); ++s) {
            if (values.at(s) != recording.expectedValues(i, numbers.at(s), track))
                return QStringLiteral("track %1 sample %2 differs").arg(trackDef.id, 0, 16).arg(numbers.at(s));
        }
    }
    return QString();
}

} // namespace quelto::test
