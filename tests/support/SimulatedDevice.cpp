/*
 * Plays the firmware's side of a framed request and answer link. Incoming bytes gather in an
 * inbox, complete requests are cut out and handled one by one, and answers pass the fault tables
 * on their way to the output signal. Faults are aimed by counts of requests per tag, of frames and
 * of pages, so resetting the counters also restarts the positions the faults refer to. DeviceLoop
 * carries bytes between a host driver and the device until no answer is left, and DeviceRig joins
 * the two.
 */
#include "support/SimulatedDevice.h"

#include "Datalayer/FlashAddress.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/FrameBuilder.h"
#include "support/MessageZoo.h"

#include <QTimerEvent>

namespace quelto::test {

namespace {
const QByteArray kStart = QByteArrayLiteral("<msg>");
// The line break belongs to the end tag: a bare "</msg>" does not end a request.
const QByteArray kEnd = QByteArrayLiteral("</msg>\r\n");
// A range longer than this is refused: a test device must not flood a host.
constexpr int kMaxRangePages = 1024;

// Payload length of every request the firmware knows; -1 for a tag it does
// not know.
int payloadLength(const QByteArray& tag)
{
    // clang-format off
    static const QHash<QByteArray, int> lengths = {
        {"<AddTrack>", 14},    {"<DelMeas>", 0},       {"<ResetTracks>", 0},    {"<PowerOff>", 0},
        {"<StoreSettings>", 0}, {"<StreamPing>", 0},   {"<StartBtleScan>", 0},  {"<Reboot>", 2},
        {"<SetBaseFreq>", 2},   {"<SetMeasID>", 8},    {"<SetDeviceColor>", 4}, {"<SetFeature>", 2},
        {"<SetFeatures>", 8},   {"<SetDecaEUI>", 8},   {"<SetDecaNID>", 8},     {"<SetBtleAddr>", 8},
        {"<SetPowerMan>", 2},   {"<SetTime>", 4},      {"<SetRecStart>", 4},    {"<SetRecEnd>", 4},
        {"<SetIdleOffTime>", 1}, {"<SetInactVal>", 4}, {"<SetMotionIRQ>", 4},   {"<SetHrTimes>", 4},
        {"<GetSerial>", 0},     {"<GetFirmware>", 0},  {"<GetState>", 0},       {"<GetBatVoltage>", 0},
        {"<GetIsCharging>", 0}, {"<GetChgCurrent>", 0}, {"<GetBtAddr>", 0},     {"<GetBtleAddr>", 0},
        {"<GetDecaEUI>", 0},    {"<GetDecaNID>", 0},   {"<GetFeatures>", 0},    {"<GetConnected>", 0},
        {"<GetCurVal>", 2},     {"<GetComTest>", 0},   {"<GetFlashPage>", 4},   {"<GetFlashPages>", 8},
        {"<GetLastAddr>", 0},   {"<DeleteBlock>", 4},
    };
    // clang-format on
    return lengths.value(tag, -1);
}

// Reads the most significant byte first: the bytes 01 02 with width 2 give 0x0102, which is 258.
// The caller makes sure that offset + width lies within the bytes.
quint32 readBe(const QByteArray& bytes, int offset, int width)
{
    quint32 value = 0;
    // The quint8 cast keeps a byte such as 0xFF from being sign-extended and setting the upper
    // bits.
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

quint64 readBe64(const QByteArray& bytes, int offset)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return (quint64(readBe(bytes, offset, 4)) << 32) | readBe(bytes, offset + 4, 4);
}

// The 4-byte wire address; false when it lies outside the flash.
bool readAddress(const QByteArray& bytes, int offset, quint32& packed)
{
    // One byte of lun, two of block, one of page: 00 00 02 05 is lun 0, block 2, page 5, packed as
    // 0x00000205. The limits are exclusive, and packed stays untouched when one is exceeded.
    const quint8 lun = quint8(bytes.at(offset));
    const quint16 block = quint16(readBe(bytes, offset + 1, 2));
    const quint8 page = quint8(bytes.at(offset + 3));
    if (lun >= FlashAddress::kMaxLun || block >= FlashAddress::kMaxBlock || page >= FlashAddress::kMaxPage)
        return false;
    packed = readBe(bytes, offset, 4);
    return true;
}
} // namespace

SimulatedDevice::SimulatedDevice(quint64 serial, QObject* parent)
    : QObject(parent)
    , deviceSerial(serial)
{
}

// ---- bytes in ----------------------------------------------------------------------

void SimulatedDevice::receive(const QByteArray& bytes)
{
    // Input may be split anywhere: an unfinished request stays in the inbox for the next call, and
    // one call can handle several requests.
    inbox.append(bytes);
    for (;;) {
        const int start = inbox.indexOf(kStart);
        if (start < 0) {
            // Keep what could be the beginning of a start tag.
            const int keep = qMin(inbox.size(), kStart.size() - 1);
            // For "abc<ms" keep is 4, so two bytes are skipped and "c<ms" waits for the rest of a
            // start tag.
            garbageSkipped += inbox.size() - keep;
            inbox = inbox.right(keep);
            return;
        }
        if (start > 0) {
            garbageSkipped += start;
            inbox.remove(0, start);
        }
        // "<msg>", number, '<' of the tag.
        if (inbox.size() < kStart.size() + 2)
            return;
        // The number is one raw byte of any value, even '<' or '>', so the tag is searched for
        // only after it.
        const quint8 number = quint8(inbox.at(kStart.size()));
        const int tagStart = kStart.size() + 1;
        const int tagEnd = inbox.indexOf('>', tagStart);
        // No '<' after the number, or no '>' although more than 64 bytes are there, means this is
        // no request. Only the start tag is dropped, so a real one further on in the same bytes is
        // still found.
        if (inbox.at(tagStart) != '<' || (tagEnd < 0 && inbox.size() > 64)) {
            garbageSkipped += kStart.size();
            inbox.remove(0, kStart.size());
            continue;
        }
        if (tagEnd < 0)
            return;
        const QByteArray tag = inbox.mid(tagStart, tagEnd + 1 - tagStart);
        const int payloadStart = tagEnd + 1;
        int known = payloadLength(tag);
        // The range request's payload-less form ("<SndFlashPages>" of a page).
        if (tag == "<GetFlashPages>" && inbox.mid(payloadStart, kEnd.size()) == kEnd)
            known = 0;
        // A known request is read by its length, so a payload holding the
        // end tag's bytes does not cut it; only when its end tag is not where
        // the length puts it is the payload taken as of the wrong length.
        if (known >= 0 && inbox.size() < payloadStart + known + kEnd.size())
            return;
        // A "<Reboot>" with three payload bytes instead of two has no end tag at the expected
        // place. The search then finds it one byte later, and handle() refuses the request for its
        // length. Unknown tags also take the search.
        int end = -1;
        if (known >= 0 && inbox.mid(payloadStart + known, kEnd.size()) == kEnd)
            end = payloadStart + known;
        else
            end = inbox.indexOf(kEnd, payloadStart);
        if (end < 0) {
            if (inbox.size() > maxPendingBytes) { // never a request: drop its start
                ++overflows;
                garbageSkipped += kStart.size();
                inbox.remove(0, kStart.size());
                continue;
            }
            return;
        }
        const QByteArray payload = inbox.mid(payloadStart, end - payloadStart);
        // Removed before handling, because handle() emits output, and a slot that feeds more bytes
        // in must not meet this request again.
        inbox.remove(0, end + kEnd.size());
        handle(tag, number, payload);
    }
}

// The first fitting rule wins, and occurrence 0 fits every request of the tag. value is written
// only on a match.
bool SimulatedDevice::matches(const QList<Rule>& rules, const QByteArray& tag, int occurrence, int* value)
{
    for (const Rule& rule : rules) {
        if (rule.tag == tag && (rule.occurrence == 0 || rule.occurrence == occurrence)) {
            if (value)
                *value = rule.value;
            return true;
        }
    }
    return false;
}

void SimulatedDevice::handle(const QByteArray& tag, quint8 number, const QByteArray& payload)
{
    Request request;
    request.tag = tag;
    request.number = number;
    request.payload = payload;
    // Compared with the last request of the same tag, whatever other tags came between; the first
    // request of a tag is never a resend.
    request.resend = lastNumber.contains(tag) && lastNumber.value(tag) == number;
    lastNumber.insert(tag, number);
    received.append(request);
    // Counts from 1 and includes resends and requests left unanswered, so occurrence 2 may be the
    // retry of the first request.
    const int occurrence = ++perTag[tag];
    if (!heldBack.isEmpty()) {
        // A late frame of an earlier request overtakes nothing: it leaves first.
        const QByteArray late = heldBack;
        // Cleared before the signal, so a request arriving from within a slot does not send it
        // twice. The late frames leave even if the present request gets no answer.
        heldBack.clear();
        emit output(late);
    }

    // Comes after the bookkeeping, so unanswered requests still show in the counters.
    if (isSilent || matches(drops, tag, occurrence))
        return;
    // A request with a new number stays unanswered; the same tag and number sent once more passes.
    if (!request.resend && onlyRetry.contains(tag))
        return;
    int code = 0;
    // Scripted refusals come before the tag and length checks, so their code wins over the ones
    // chosen there.
    if (matches(refusals, tag, occurrence, &code)) {
        refuseWith(number, qint8(code));
        return;
    }

    const int known = payloadLength(tag);
    if (known < 0) {
        refuseWith(number, ERROR_MESSAGE_NOT_UNDERSTOOD);
        return;
    }
    // The range request also has a payload-less single-answer form.
    const bool singlePages = tag == "<GetFlashPages>" && payload.isEmpty();
    const bool pageRead = tag == "<GetFlashPage>" || tag == "<GetFlashPages>";
    if (acceptsInvalidAddresses && pageRead && !singlePages) {
        // That firmware reads whatever address bytes came and sends a page
        // for every read it cannot place.
        quint32 first = 0;
        quint32 last = 0;
        const bool single = tag == "<GetFlashPage>";
        const bool valid = payload.size() == known && readAddress(payload, 0, first)
                           && (single || (readAddress(payload, 4, last) && last >= first));
        // One page of 0xFF answers the whole request, however long the range asked for was.
        if (!valid)
            return answerPage(number, single ? "<SndFlashPage>" : "<SndFlashPages>", QByteArray(2048, char(0xFF)));
    }
    if (payload.size() != known && !singlePages) {
        refuseWith(number, ERROR_INCORRECT_ARGUMENT_LENGTH);
        return;
    }

    // ---- queries ----
    if (tag == "<GetSerial>")
        return answer(number, "<SndSerial>", be64(deviceSerial));
    if (tag == "<GetFirmware>") {
        // The text field is exactly 16 bytes: "1.2" is followed by 13 zero bytes, and a longer
        // text is cut.
        QByteArray text = firmware.toLatin1().left(16);
        text.append(QByteArray(16 - text.size(), '\0'));
        return answer(number, "<SndFirmware>", text);
    }
    if (tag == "<GetState>")
        return answer(number, "<SndState>", u8(state));
    if (tag == "<GetBatVoltage>")
        return answer(number, "<SndBatVoltage>", be16(batteryMilliVolts));
    if (tag == "<GetIsCharging>")
        return answer(number, "<SndIsCharging>", u8(charging));
    if (tag == "<GetChgCurrent>")
        return answer(number, "<SndChgCurrent>", u8(chargingCurrent));
    if (tag == "<GetBtAddr>")
        return answer(number, "<SndBtAddr>", be64(btAddress));
    if (tag == "<GetBtleAddr>")
        return answer(number, "<SndBtleAddr>", be64(btleAddress));
    if (tag == "<GetDecaEUI>")
        return answer(number, "<SndDecaEUI>", be64(decaEUI));
    if (tag == "<GetDecaNID>")
        return answer(number, "<SndDecaNID>", be64(decaNID));
    if (tag == "<GetFeatures>")
        return answer(number, "<SndFeatures>", be64(features));
    if (tag == "<GetConnected>")
        return answer(number, "<SndConnected>", u8(connectedInterfaces));
    if (tag == "<GetCurVal>") {
        // The host chooses how many values it gets: the body is 4 bytes of sample number and 6 per
        // value, so n = 2 gives 16 bytes. Values not set are sent as zeros.
        const int n = int(readBe(payload, 0, 2));
        QByteArray body = be32(currentSampleNumber);
        for (int i = 0; i < n; ++i) {
            const QPair<quint16, qint32> value = currentValues.value(i, qMakePair(quint16(0), qint32(0)));
            body += be16(value.first) + be32(quint32(value.second));
        }
        return answer(number, "<SndCurVal>", body);
    }
    if (tag == "<GetComTest>") {
        // 100 answers, each numbered one above the one before.
        const QByteArray block(4096, '{');
        // The number wraps at one byte: starting from 200, the answer with i = 56 carries 0.
        for (int i = 0; i < 100; ++i)
            answer(quint8(number + i), "<SndComTest>", block);
        return;
    }
    if (tag == "<GetLastAddr>") {
        // A negative lastAddress leaves the answer to the flash image.
        const quint32 last = lastAddress >= 0 ? quint32(lastAddress) : image.lastWrittenAddress();
        return answer(number, "<SndLastAddr>", be32(last));
    }

    // ---- flash ----
    if (tag == "<GetFlashPage>") {
        quint32 packed = 0;
        if (!readAddress(payload, 0, packed))
            return refuseWith(number, ERROR_FLASH_ADDRESS);
        return answerPage(number, "<SndFlashPage>", image.page(packed));
    }
    if (tag == "<GetFlashPages>") {
        if (singlePages)
            return answerPage(number, "<SndFlashPages>", testPatternPage());
        return sendRange(number, payload, occurrence);
    }
    if (tag == "<DeleteBlock>") {
        quint32 packed = 0;
        if (!readAddress(payload, 0, packed))
            return refuseWith(number, ERROR_FLASH_ADDRESS);
        const FlashAddress address(packed);
        // The whole block goes; the page part of the address only has to be in range.
        image.eraseBlock(address.getLun(), address.getBlock());
        return answer(number, "<OK>");
    }

    // ---- settings: all acknowledged, a few remembered ----
    if (tag == "<SetFeature>") {
        // Checked before features changes, so a refused second start leaves the settings as they
        // were.
        if (quint8(payload.at(0)) == INDEX_FEATURE_RECORD && payload.at(1) && refusesSecondRecordStart
            && recordsAt(clockMilliseconds))
            return refuseWith(number, ERROR_ALREADY_RECORDING);
        // The mask keeps the shift within 64 bits; index 65 therefore means bit 1.
        const quint64 bit = 1ULL << (quint8(payload.at(0)) & 63);
        features = payload.at(1) ? (features | bit) : (features & ~bit);
        followRecordFeature();
    } else if (tag == "<SetFeatures>") {
        features = readBe64(payload, 0);
        followRecordFeature();
    } else if (tag == "<SetMeasID>") {
        measurementId = readBe64(payload, 0);
    } else if (rememberSetting(tag, payload)) {
        followRecordFeature();
    } else if (tag == "<DelMeas>") {
        // Every recording and the table that lists them; the event log stays.
        FlashImage kept;
        // Only written pages of lun 0, block 2 move to the fresh image, and all other pages vanish
        // when it replaces the old one.
        for (quint8 p = 0; p < FlashAddress::kMaxPage; ++p) {
            const FlashAddress a(0, 2, p);
            if (!image.isErased(a))
                kept.setPage(a, image.page(a));
        }
        image = kept;
    }
    // Requests that no branch above stores, such as "<StreamPing>", are acknowledged too.
    answer(number, "<OK>");
    // The clock moves after the acknowledgement: what the device records or
    // streams in the moved time leaves behind its "<OK>".
    if (tag == "<SetTime>")
        setClockMs(qint64(readBe(payload, 0, 4)) * 1000);
    // Reached only by acknowledged requests of the settings part: queries, "<DeleteBlock>" and
    // refusals have returned before.
    emit accepted(tag, payload);
}

void SimulatedDevice::sendRange(quint8 number, const QByteArray& payload, int occurrence)
{
    quint32 first = 0;
    quint32 last = 0;
    // The range is checked as a whole before the first page leaves, so a refused range gets the
    // refusal alone.
    if (!readAddress(payload, 0, first) || !readAddress(payload, 4, last) || last < first)
        return refuseWith(number, ERROR_FLASH_ADDRESS);
    const FlashAddress stop(last);
    FlashAddress page(first);
    // pagesTo() does not count the starting page, hence the + 1 below: a distance of 1023 is 1024
    // pages and passes, a distance of 1024 is refused.
    if (page.pagesTo(stop) >= quint32(kMaxRangePages))
        return refuseWith(number, ERROR_FLASH_ADDRESS);
    const int count = int(page.pagesTo(stop)) + 1;
    // A stall of 3 on a range of 10 sends three pages and then nothing, not even a refusal. The
    // occurrence must match exactly, counted from 1.
    const int allowed = stalls.contains(occurrence) ? qMin(count, stalls.value(occurrence)) : count;
    for (int i = 0; i < allowed; ++i) {
        // Every page of the range carries the number of the range request.
        answerPage(number, "<SndFlashPage>", image.page(page));
        page.incrementAddressByOnePage();
    }
}

// ---- frames out ----------------------------------------------------------------------

void SimulatedDevice::answer(quint8 number, const QByteArray& tag, const QByteArray& body)
{
    send(frame(number, tag, body));
}

void SimulatedDevice::answerPage(quint8 number, const QByteArray& tag, const QByteArray& page)
{
    // Counts every page answer from 1, also those dropped or held back below, and the page faults
    // are looked up by it. A repeat does not raise it.
    ++pagesSent;
    QByteArray data = page;
    if (pageLengths.contains(pagesSent)) {
        // A negative length counts as 0. Asking for 2050 bytes of a 2048-byte page appends two
        // bytes of 0xFF.
        const int length = qMax(0, pageLengths.value(pagesSent));
        if (length < data.size())
            data.truncate(length);
        else
            data.append(QByteArray(length - data.size(), char(0xFF)));
    }
    if (corruptedPages.contains(pagesSent)) {
        // Applied after the length change, so the offset refers to the bytes as sent; one outside
        // them changes nothing. The mask is XORed in: 0x0F with mask 0x01 becomes 0x0E.
        const QPair<int, quint8> change = corruptedPages.value(pagesSent);
        if (change.first >= 0 && change.first < data.size())
            data[change.first] = char(quint8(data.at(change.first)) ^ change.second);
    }
    if (droppedPages.contains(pagesSent)) {
        // A dropped page still uses up a frame number, so faults aimed at later frames hit the
        // same ones.
        ++framesSent;
        return;
    }
    if (delayedPages.contains(pagesSent)) {
        ++framesSent;
        // Several held pages join into one chunk, which handle() emits at the next request. They
        // bypass send(), so frame drops and garbage do not touch them.
        heldBack += frame(number, tag, data);
        return;
    }
    send(frame(number, tag, data));
    if (repeatedPages.contains(pagesSent))
        send(frame(number, tag, data));
}

void SimulatedDevice::refuseWith(quint8 number, qint8 code)
{
    send(nokFrame(number, code));
}

void SimulatedDevice::send(const QByteArray& frameBytes)
{
    // Counted before the drop check, so n in the frame faults starts at 1 and includes dropped
    // frames.
    ++framesSent;
    if (droppedFrames.contains(framesSent))
        return;
    // Garbage and frame leave as one chunk; a frame without garbage gets an empty prefix.
    emit output(garbage.value(framesSent) + frameBytes);
}

// ---- faults ------------------------------------------------------------------------------

void SimulatedDevice::dropAnswer(const QByteArray& tag, int occurrence)
{
    drops.append({tag, occurrence, 0});
}

void SimulatedDevice::answerOnlyRetry(const QByteArray& tag)
{
    onlyRetry.append(tag);
}

void SimulatedDevice::refuse(const QByteArray& tag, qint8 code, int occurrence)
{
    refusals.append({tag, occurrence, code});
}

void SimulatedDevice::stallRange(int pages, int occurrence)
{
    stalls.insert(occurrence, pages);
}

void SimulatedDevice::dropAnswerFrame(int n)
{
    droppedFrames.append(n);
}

void SimulatedDevice::wrongPageLength(int n, int length)
{
    pageLengths.insert(n, length);
}

void SimulatedDevice::garbageBefore(int n, const QByteArray& bytes)
{
    garbage.insert(n, bytes);
}

void SimulatedDevice::dropPageAnswer(int n)
{
    droppedPages.append(n);
}

void SimulatedDevice::repeatPageAnswer(int n)
{
    repeatedPages.append(n);
}

void SimulatedDevice::corruptPageAnswer(int n, int offset, quint8 mask)
{
    corruptedPages.insert(n, qMakePair(offset, mask));
}

void SimulatedDevice::delayPageAnswer(int n)
{
    delayedPages.append(n);
}

void SimulatedDevice::clearFaults()
{
    // The counters run on, so faults set after this must be numbered from the current counts. Held
    // pages are discarded, while acceptsInvalidAddresses and refusesSecondRecordStart keep their
    // values.
    drops.clear();
    refusals.clear();
    onlyRetry.clear();
    stalls.clear();
    droppedFrames.clear();
    pageLengths.clear();
    garbage.clear();
    droppedPages.clear();
    repeatedPages.clear();
    delayedPages.clear();
    corruptedPages.clear();
    heldBack.clear();
    isSilent = false;
}

// ---- counters ----------------------------------------------------------------------------

QList<SimulatedDevice::Request> SimulatedDevice::requests(const QByteArray& tag) const
{
    QList<Request> result;
    for (const Request& r : received)
        if (r.tag == tag)
            result.append(r);
    return result;
}

int SimulatedDevice::count(const QByteArray& tag) const
{
    return perTag.value(tag);
}

int SimulatedDevice::resends(const QByteArray& tag) const
{
    int n = 0;
    for (const Request& r : received)
        n += (r.tag == tag && r.resend) ? 1 : 0;
    return n;
}

QList<quint8> SimulatedDevice::numbersSeen(const QByteArray& tag) const
{
    // Resends are included, so a retried request shows its number twice.
    QList<quint8> numbers;
    for (const Request& r : received)
        if (r.tag == tag)
            numbers.append(r.number);
    return numbers;
}

QList<quint32> SimulatedDevice::addressesAsked(const QByteArray& tag) const
{
    QList<quint32> addresses;
    // A payload shorter than 4 bytes holds no address and is left out, so the list can be shorter
    // than count().
    for (const Request& r : received)
        if (r.tag == tag && r.payload.size() >= 4)
            addresses.append(readBe(r.payload, 0, 4));
    return addresses;
}

QList<QPair<quint32, quint32>> SimulatedDevice::rangesAsked() const
{
    QList<QPair<quint32, quint32>> ranges;
    // The payload-less form names no range and is skipped.
    for (const Request& r : received)
        if (r.tag == "<GetFlashPages>" && r.payload.size() == 8)
            ranges.append(qMakePair(readBe(r.payload, 0, 4), readBe(r.payload, 4, 4)));
    return ranges;
}

void SimulatedDevice::clearCounters()
{
    received.clear();
    perTag.clear();
    // With the last numbers forgotten, the next request of each tag counts as new even if it
    // repeats an old number.
    lastNumber.clear();
    framesSent = 0;
    pagesSent = 0;
    garbageSkipped = 0;
    overflows = 0;
}

// ---- loop ----------------------------------------------------------------------------------

DeviceLoop::DeviceLoop(MessageDriver& driver, SimulatedDevice& device, QObject* parent)
    : QObject(parent)
    , driver(driver)
    , device(device)
{
    // Only queued here: output fires in the middle of device.receive(), and offering the chunk at
    // once would enter the driver from within the device.
    connect(&device, &SimulatedDevice::output, this, [this](const QByteArray& chunk) { answers.append(chunk); });
}

// Alternates between both sides until the device has nothing more to say, and returns the number
// of chunks offered, not of frames. Sending comes first in each round, so requests prompted by the
// answers just offered still go out in this call.
int DeviceLoop::pump()
{
    int offered = 0;
    for (;;) {
        driver.sendScheduled();
        // delivered is an index into driver.written that outlasts the call, so earlier entries
        // must stay in place between pumps.
        while (delivered < driver.written.size())
            device.receive(driver.written.at(delivered++));
        if (answers.isEmpty())
            return offered;
        // Taken out before offering, so a chunk that arrives during an offer lands in the emptied
        // list and waits for the next round.
        const QList<QByteArray> chunks = answers;
        answers.clear();
        for (const QByteArray& chunk : chunks) {
            driver.offer(chunk);
            ++offered;
        }
    }
}

void DeviceLoop::start(int ms)
{
    // A second start replaces the running timer instead of adding one.
    stop();
    timerId = startTimer(ms);
}

void DeviceLoop::stop()
{
    if (timerId != 0)
        killTimer(timerId);
    // 0 stands for no timer, which lets stop() be called repeatedly.
    timerId = 0;
}

void DeviceLoop::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId)
        return;
    // The tick comes first, so requests it may schedule leave in the same event.
    driver.tick();
    pump();
}

// The loop works on this driver and this device and connects to the device while being built, so
// both must outlive it.
DeviceRig::DeviceRig(quint64 serial)
    : device(serial)
    , loop(driver, device)
{
}

DeviceRig::DeviceRig()
    : DeviceRig(freshSerial())
{
}

} // namespace quelto::test
