#pragma once

#include "Datalayer/FlashAddress.h"
#include "support/SyntheticRecording.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Measurement;
class Track;

namespace quelto::test {

class SimulatedDevice;

// What a simulated device records and streams, driven by the test's clock.
//
// It reads the device's own settings and clock (SimulatedDevice keeps the
// only copy): the visible tracks, the base frequency, the measurement id,
// the record window and the features RECORD, REC_ON_TIME, LIVE_USB, LIVE_BT
// and STREAM_TIMEOUT.
//
// Recording: while SimulatedDevice::recordsAt() holds for the device clock
// (RECORD on, or REC_ON_TIME with the clock in the record window). The header page is written at the start, one
// sample packet per base period as the clock advances (each track in every
// n-th packet, n its down-sampling), and the allocation-table entry, without
// a stop until the recording ends. Recordings follow one another in flash
// from (0, 3, 0). The link plays no part: a device keeps recording without it.
//
// Live stream: LIVE_USB or LIVE_BT on sends the header, then one live frame
// per base period as the clock advances. With STREAM_TIMEOUT on the stream
// ends after streamTimeoutMs of device time without "<StreamPing>";
// switching both live features off ends it.
//
// Sample values come from SyntheticRecording, so tests compare every sample.
class DeviceRecorder : public QObject
{
public:
    explicit DeviceRecorder(SimulatedDevice& device, QObject* parent = nullptr);
    ~DeviceRecorder() override;

    // Moves the device clock on; samples due in that time are recorded and
    // streamed in order.
    void advance(qint64 ms);
    qint64 clockMs() const;

    // Bytes of scalar tracks; vectors take their catalogue layout.
    quint8 scalarWidth = 2;
    qint64 streamTimeoutMs = 30000;
    // The first page of the first recording.
    FlashAddress firstRecordingPage{0, 3, 0};
    // Tracks whose samples the test chooses (track id -> sample number ->
    // raw value), for every recording from now on; see
    // SyntheticRecording::chooseSamples.
    QMap<int, QMap<quint32, qint64>> chosenSamples;
    // When set, the raw integers of every sample of every track from now on
    // (one per component), such as a signal a screen can show in its range.
    std::function<QList<qint64>(Track::TrackIDs id, quint32 sampleNumber)> sampleValues;

    bool isRecording() const;
    int recordingCount() const { return recordings.size(); }
    const SyntheticRecording& recording(int index) const { return *recordings.at(index)->samples; }
    FlashAddress recordingStart(int index) const { return recordings.at(index)->start; }
    FlashAddress recordingStop(int index) const { return recordings.at(index)->stop; }
    int samplesRecorded(int index) const { return recordings.at(index)->count; }

    bool isStreaming() const { return live != nullptr && streaming; }
    // What the last stream sent so far (null before any stream).
    const SyntheticRecording* liveStream() const { return live.get(); }
    int samplesStreamed() const { return streamed; }

private:
    struct Recording
    {
        std::unique_ptr<SyntheticRecording> samples;
        FlashAddress start;
        FlashAddress stop;
        qint64 startClock = 0;
        int count = 0;
        int pagesWritten = 0;
        bool running = false;
    };
    void onAccepted(const QByteArray& tag, const QByteArray& payload);
    void onClockMoved(qint64 from, qint64 to);
    void followFeatures();
    // Starts or ends the recording so it matches the device at this time.
    void followDevice(qint64 at);
    std::unique_ptr<SyntheticRecording> configuredRecording() const;
    void startRecording(qint64 at);
    void stopRecording();
    void writeRecording(Recording& recording);
    void writeTable();
    void startStream();
    // Records and streams what is due up to `at`; a stream without a ping for
    // streamTimeoutMs ends instead.
    void catchUp(qint64 at);

    SimulatedDevice& device;
    QList<Recording*> recordings;

    std::unique_ptr<SyntheticRecording> live;
    bool streaming = false;
    bool streamTimeout = false;
    qint64 streamStartClock = 0;
    qint64 lastPing = 0;
    int streamed = 0;
};

// Every sample of a host track, read whole: sample numbers and one value
// list per sample (one value for a scalar track).
struct StoredSamples
{
    QList<quint32> numbers;
    QList<QList<double>> values;
};
StoredSamples storedSamples(Track* track);

// Every sample of every track of the recording stored equal in the host
// measurement (and nothing else in those tracks): an empty text when so,
// else the first difference. Only the first `count` packets when count >= 0.
QString compareWithRecording(Measurement* measurement, const SyntheticRecording& recording, int count = -1);

} // namespace quelto::test
