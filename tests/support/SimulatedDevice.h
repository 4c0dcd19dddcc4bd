#pragma once

#include "support/FlashImage.h"
#include "support/MessageDriver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

namespace quelto::test {

// A Queltote device in the test tree: it speaks the real protocol bytes from
// a synthetic flash image, can be told to misbehave, and counts what it got.
//
// The engine knows no transport: receive() takes the bytes a host wrote
// (in any pieces, with or without garbage between frames), and every answer
// frame leaves through output(), one chunk per frame, as a link hands frames
// on. A pseudo-terminal or a loopback socket only has to move those bytes.
//
// The recording switch ("<SetFeature>" 6, or bit 6 of "<SetFeatures>")
// puts the device in STATE_RUNNING when on and STATE_IDLE when off. With
// recording on time (feature 16) the device runs while its clock lies in the
// record window, [start, end).
// Answers: "<OK>" to every setting request, the queries with the device's
// identity below, "<SndComTest>" x 100, "<SndFlashPage>" for "<GetFlashPage>",
// one "<SndFlashPage>" per page for a "<GetFlashPages>" range (each carrying
// the number of the range request), "<SndFlashPages>" for the payload-less
// form, "<SndLastAddr>", and "<DeleteBlock>" erases the block in the image.
// Refusals as the firmware gives them: a payload of the wrong length
// ERROR_INCORRECT_ARGUMENT_LENGTH, an address outside the flash or a range
// ending before it starts ERROR_FLASH_ADDRESS, an unknown tag
// ERROR_MESSAGE_NOT_UNDERSTOOD, and a recording device asked to start
// recording ("<SetFeature>" 6 on) ERROR_ALREADY_RECORDING.
class SimulatedDevice : public QObject
{
    Q_OBJECT
public:
    explicit SimulatedDevice(quint64 serial, QObject* parent = nullptr);

    quint64 serial() const { return deviceSerial; }
    FlashImage& flash() { return image; }
    const FlashImage& flash() const { return image; }

    // ---- identity answered to the queries ----------------------------------
    QString firmware = QStringLiteral("180101120000Q");
    quint8 state = 2; // STATE_IDLE
    // Fault: a recording its record window started goes on past the window's
    // end, until recording on time is switched off.
    bool recordsPastWindow = false;
    quint16 batteryMilliVolts = 3900;
    quint8 charging = 0;
    quint8 chargingCurrent = 0;
    quint64 btAddress = 0x0012345678ABULL;
    quint64 btleAddress = 0;
    quint64 decaEUI = 0; // "<SetDecaEUI>" sets it, "<GetDecaEUI>" answers it
    quint64 decaNID = 0;
    quint64 features = 0;
    quint8 connectedInterfaces = 1;
    // A firmware that does not check page addresses: a page read with an
    // address outside the flash, a range ending before it starts or an
    // address of the wrong length is answered with an erased page
    // ("<SndFlashPage>", or "<SndFlashPages>" for a range), not refused.
    bool acceptsInvalidAddresses = false;
    // Off: a firmware that takes a second start of recording.
    bool refusesSecondRecordStart = true;
    quint64 measurementId = 0; // last "<SetMeasID>"
    // "<SndLastAddr>": this value when set, else the image's last written page.
    qint64 lastAddress = -1;
    quint32 currentSampleNumber = 0;
    QList<QPair<quint16, qint32>> currentValues; // "<GetCurVal>", first n of them

    // ---- device settings the requests change (SimulatedDeviceSettings.cpp) ----
    quint32 colour = 0;          // "<SetDeviceColor>": 0xRRGGBB
    quint16 baseFrequency = 100; // "<SetBaseFreq>"
    struct TrackSetting
    {
        quint16 trackId = 0;
        quint16 downSampling = 0;
        quint8 visible = 0;
        quint8 configIndex = 0;
        bool operator==(const TrackSetting& other) const
        {
            return trackId == other.trackId && downSampling == other.downSampling && visible == other.visible
                   && configIndex == other.configIndex;
        }
    };
    QList<TrackSetting> tracks; // "<AddTrack>" appends, "<ResetTracks>" empties
    // The record window of "<SetRecStart>" and "<SetRecEnd>" (Unix seconds,
    // 0 unset). Without a start there is no window; without an end it stays
    // open until recording on time is switched off.
    quint32 recordStart = 0;
    quint32 recordEnd = 0;
    // The one device clock, in milliseconds: "<SetTime>" sets it; only the
    // test moves it on (advanceClock, advanceClockMs, DeviceRecorder::advance).
    quint32 clock() const { return quint32(clockMilliseconds / 1000); }
    qint64 clockMs() const { return clockMilliseconds; }
    void advanceClock(qint64 seconds) { advanceClockMs(seconds * 1000); }
    void advanceClockMs(qint64 ms);
    // Whether the device records at this clock time: RECORD on, or recording
    // on time with the time inside the record window.
    bool recordsAt(qint64 ms) const;

    // ---- bytes in ------------------------------------------------------------
    void receive(const QByteArray& bytes);
    // How many bytes an unfinished request (start and tag seen, no end) may
    // hold before its start is dropped and the rest read as garbage.
    int maxPendingBytes = 1 << 16;
    // Bytes the device sends unasked (pushed frames, live stream).
    void push(const QByteArray& bytes) { emit output(bytes); }

    // ---- faults (occurrences count from 1 and include resends) ---------------
    // The n-th request with this tag gets no answer (0: every one).
    void dropAnswer(const QByteArray& tag, int occurrence = 0);
    // First sends of this tag go unanswered; resends are answered.
    void answerOnlyRetry(const QByteArray& tag);
    // The n-th request with this tag is refused with `code` (0: every one).
    void refuse(const QByteArray& tag, qint8 code, int occurrence = 0);
    // The n-th range request sends only its first `pages` pages, then the
    // device stays silent for that request.
    void stallRange(int pages, int occurrence = 1);
    // The n-th answer frame the device sends (pages each count) is lost.
    void dropAnswerFrame(int n);
    // The n-th page answer carries `length` bytes of page data, not 2048.
    void wrongPageLength(int n, int length);
    // Bytes that travel in front of the n-th answer frame.
    void garbageBefore(int n, const QByteArray& bytes);
    // Page answers (all "<SndFlashPage>" frames, re-reads included, counted
    // from 1): the n-th is lost; is sent twice; travels with the byte at
    // `offset` of its page data XORed with `mask`; is held back and sent
    // right before the answers to the next request (late, under its number).
    void dropPageAnswer(int n);
    void repeatPageAnswer(int n);
    void corruptPageAnswer(int n, int offset, quint8 mask = 0x10);
    void delayPageAnswer(int n);
    void setSilent(bool silent) { isSilent = silent; }
    void clearFaults();

    // ---- what the device received -------------------------------------------
    struct Request
    {
        QByteArray tag;
        quint8 number = 0;
        QByteArray payload;
        bool resend = false; // same tag and number as the request before it
    };
    const QList<Request>& requests() const { return received; }
    QList<Request> requests(const QByteArray& tag) const;
    int count(const QByteArray& tag) const;
    int resends(const QByteArray& tag) const;
    QList<quint8> numbersSeen(const QByteArray& tag) const;
    // Payload addresses (packed) of the page reads and erases: the first four
    // bytes of each request's payload; for a range, start and stop.
    QList<quint32> addressesAsked(const QByteArray& tag) const;
    QList<QPair<quint32, quint32>> rangesAsked() const;
    int answerFramesSent() const { return framesSent; }
    int pageAnswersSent() const { return pagesSent; }
    int skippedBytes() const { return garbageSkipped; }
    // Unfinished requests dropped for outgrowing maxPendingBytes.
    int pendingOverflows() const { return overflows; }
    void clearCounters();

signals:
    void output(const QByteArray& chunk);
    // A setting request was acknowledged (after its "<OK>" left).
    void accepted(const QByteArray& tag, const QByteArray& payload);
    // The clock moved (forwards or, by "<SetTime>", backwards); state follows.
    void clockMoved(qint64 fromMs, qint64 toMs);

private:
    void handle(const QByteArray& tag, quint8 number, const QByteArray& payload);
    void answer(quint8 number, const QByteArray& tag, const QByteArray& body = QByteArray());
    void answerPage(quint8 number, const QByteArray& tag, const QByteArray& page);
    void refuseWith(quint8 number, qint8 code);
    void send(const QByteArray& frame);
    void sendRange(quint8 number, const QByteArray& payload, int occurrence);
    void followRecordFeature();
    void setClockMs(qint64 ms);
    // Keeps the settings above; false for a tag that is no such setting.
    bool rememberSetting(const QByteArray& tag, const QByteArray& payload);

    struct Rule
    {
        QByteArray tag;
        int occurrence = 0;
        int value = 0;
    };
    static bool matches(const QList<Rule>& rules, const QByteArray& tag, int occurrence, int* value = nullptr);

    quint64 deviceSerial;
    FlashImage image;
    QByteArray inbox;

    QList<Rule> drops;
    QList<Rule> refusals;
    QList<QByteArray> onlyRetry;
    QHash<int, int> stalls;         // range occurrence -> pages sent
    QList<int> droppedFrames;       // answer frame numbers
    QHash<int, int> pageLengths;    // page answer number -> length
    QHash<int, QByteArray> garbage; // answer frame number -> bytes before it
    QList<int> droppedPages;        // page answer numbers
    QList<int> repeatedPages;
    QList<int> delayedPages;
    QHash<int, QPair<int, quint8>> corruptedPages; // page answer -> offset, mask
    QByteArray heldBack;                           // delayed frames, sent before the next answers
    bool isSilent = false;
    qint64 clockMilliseconds = 0;

    QList<Request> received;
    QHash<QByteArray, int> perTag;
    QHash<QByteArray, quint8> lastNumber;
    int framesSent = 0;
    int pagesSent = 0;
    int garbageSkipped = 0;
    int overflows = 0;
};

// Plays the link between a MessageDriver (the owner of the messages) and a
// simulated device: frames the driver writes reach the device, and every
// chunk the device sends is offered to the driver's active messages.
class DeviceLoop : public QObject
{
public:
    DeviceLoop(MessageDriver& driver, SimulatedDevice& device, QObject* parent = nullptr);

    // Sends what is scheduled, delivers it, offers the answers; repeats until
    // nothing moves. Returns the number of chunks offered.
    int pump();
    // pump() plus the driver's resends, every `ms` on the event loop.
    void start(int ms);
    void stop();

private:
    MessageDriver& driver;
    SimulatedDevice& device;
    QList<QByteArray> answers;
    int delivered = 0;
    int timerId = 0;
    void timerEvent(QTimerEvent* event) override;
};

// A device with a fresh serial, the owner of its messages, and the link.
struct DeviceRig
{
    explicit DeviceRig(quint64 serial);
    DeviceRig();
    quint64 serial() const { return device.serial(); }
    SimulatedDevice device;
    MessageDriver driver;
    DeviceLoop loop;
};

} // namespace quelto::test

Q_DECLARE_METATYPE(QList<quelto::test::SimulatedDevice::TrackSetting>)
