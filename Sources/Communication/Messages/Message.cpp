/*
 * Builds request frames, matches received frames to them and tracks each request until it is done,
 * failed or disposed of. Compose calls BeforeComposeHook, then wraps number, command and payload
 * in the stream tokens. Received bytes pass through tryToParse and tryToParseBody to
 * tryToParseResponseData, and the outcome reaches the success or failure hooks, which subclasses
 * use to carry on or finish. Time-outs only set doRetry; the owner has to compose and send again.
 * Message numbers are counted per device in a map shared by all messages under its own mutex, and
 * the codec at the end reads and writes big-endian values.
 */
#include "Communication/Messages/Message.h"

#include "Datalayer/FlashAddress.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

const QByteArray Message::kStartStreamToken = QByteArrayLiteral("<msg>");
const QByteArray Message::kEndStreamToken = QByteArrayLiteral("</msg>\r\n");
// Before C++17 a static constexpr member needs this definition outside the class wherever it is
// bound to a reference.
constexpr int Message::maxStreamDataBufferSize;
QMap<quint64, quint8> Message::messageNumberPerDevice;
QMutex Message::messageNumberMutex;

// Returns the device's current number and moves the counter on in one locked step, so two messages
// cannot take the same count. An unknown serial starts at 0 because operator[] creates the entry,
// and after 255 the counter wraps to 0.
quint8 Message::takeMessageNumber(quint64 serial)
{
    QMutexLocker locker(&messageNumberMutex);
    quint8& next = messageNumberPerDevice[serial];
    const quint8 number = next;
    next = quint8(next + 1);
    return number;
}

// Uses up one number without handing it out; for a serial not seen before, the next number taken
// is then 1.
void Message::advanceMessageNumber(quint64 serial)
{
    QMutexLocker locker(&messageNumberMutex);
    quint8& next = messageNumberPerDevice[serial];
    next = quint8(next + 1);
}

bool Message::hasMessageNumber(quint64 serial)
{
    QMutexLocker locker(&messageNumberMutex);
    // contains() is used because operator[] would create the entry that is being asked about.
    return messageNumberPerDevice.contains(serial);
}

namespace {
quint64 nowMs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}
} // namespace

Message::Message(quint64 serial)
    : QObject(nullptr)
    , retryTimer(this)
{
    Message::Init();
    // Init clears the serial, so it can only be stored afterwards.
    deviceSerial = serial;
}

// A message made this way keeps serial 0, so Compose takes no number from the counters and sends
// messageNumber as it stands, 0 after Init.
Message::Message(const QString& interfaceIdentifier)
    : QObject(nullptr)
    , retryTimer(this)
{
    Message::Init();
    Identifier = interfaceIdentifier;
}

Message::~Message() = default;

// Sets the state shared by constructors and reset. The identity is cleared too, while commandToken
// and payLoad are left for BeforeComposeHook. By default a bare "<OK>" with no data is the
// expected answer.
void Message::Init()
{
    Identifier.clear();
    deviceSerial = 0;
    answerTime = 65535;
    responseToken = QByteArrayLiteral("<OK>");
    responseTokenNOK = QByteArrayLiteral("<NOK>");
    expectedDataLength = 0;
    isDone = false;
    isFailed = false;
    doReschedule = false;
    doRetry = false;
    isSlotsConnected = false;
    abortFlag = false;
    retryCounter = 0;
    maxRetries = 20;
    setRetryTime(3000);
    // Single shot, restarted at every send: each time-out answers one send.
    // A repeating timer ticked again while a starved owner had not yet
    // resent, and a request failed after fewer sends than it is allowed.
    retryTimer.setSingleShot(true);
    // Init runs again on every reset; without UniqueConnection each reset would add a connection
    // and one time-out would be counted several times.
    connect(&retryTimer, &QTimer::timeout, this, &Message::timedOut, Qt::UniqueConnection);
    messageNumber = 0;
    isARetry = false;
}

// ---- framing -----------------------------------------------------------------

QByteArray Message::Compose()
{
    // A retry keeps its number, so a late answer to the earlier send still matches. Fresh sends
    // take a new one, which makes answers to older requests fail the number check.
    if (deviceSerial != 0 && !isARetry)
        messageNumber = takeMessageNumber(deviceSerial);
    // Must run before the frame is put together, since subclasses set the token and payload here.
    BeforeComposeHook();

    QByteArray frame;
    frame.reserve(kStartStreamToken.size() + 1 + commandToken.size() + payLoad.size() + kEndStreamToken.size());
    frame.append(kStartStreamToken);
    // The number is one raw byte, not text, and may have any value, zero included.
    frame.append(char(messageNumber));
    frame.append(commandToken);
    frame.append(payLoad);
    frame.append(kEndStreamToken);

    // Answers the pending retry request. The timer is not started here; that is a separate call to
    // startRetryTimer.
    doRetry = false;
    startTimeStamp = nowMs();

    qCDebug(quTesting).noquote().nospace() << "Result: " << Helper::debugCommMessage(frame);
    qCDebug(quTesting).noquote().nospace()
        << "Message" << this << " " << Description << " retrytimer interval when starting : " << retryTimer.interval();
    return frame;
}

// Returns the index of the end tag if a refusal of this very message begins at start, otherwise
// -1. For "<msg>", number, "<NOK>", code, the end tag is expected at start + 12, or at start + 11
// when the code is left out.
int Message::shortNegativeFrameEnd(const QByteArray& data, int start) const
{
    // "<msg>", our number, the negative tag, at most one code byte, end tag.
    const int numberIndex = start + kStartStreamToken.size();
    // Checking the number as well makes it unlikely that bytes of a long answer are taken for a
    // refusal.
    if (responseTokenNOK.isEmpty() || numberIndex >= data.size() || quint8(data.at(numberIndex)) != messageNumber)
        return -1;
    const int tagIndex = numberIndex + 1;
    if (data.size() - tagIndex < responseTokenNOK.size()
        || QByteArray::fromRawData(data.constData() + tagIndex, responseTokenNOK.size()) != responseTokenNOK)
        return -1;
    const int afterTag = tagIndex + responseTokenNOK.size();
    // The flash readers' negative tag "<NOK" lacks its closing bracket: the
    // device's "<NOK>" then leaves the bracket and the code byte before the end.
    const bool openTag = !responseTokenNOK.endsWith('>') && afterTag < data.size() && data.at(afterTag) == '>';
    for (int end : {afterTag + 1, afterTag, openTag ? afterTag + 2 : -1}) {
        if (end < 0)
            continue;
        // The bound comes first: fromRawData does not check that the bytes it points to exist.
        if (end <= data.size() - kEndStreamToken.size()
            && QByteArray::fromRawData(data.constData() + end, kEndStreamToken.size()) == kEndStreamToken)
            return end;
    }
    return -1;
}

// Goes through all complete frames in the buffer and passes each to tryToParseBody. parseMutex
// stays locked while the hooks run and emit their signals, so a directly connected slot must not
// wait for another thread that is parsing with this message.
bool Message::tryToParse(const QByteArray& data)
{
    QMutexLocker locker(&parseMutex);
    qCDebug(quUpload).nospace() << "try to parse " << data.size() << " bytes";

    bool result = false;
    int parsed = 0;
    int p = 0;
    while (p < data.size()) {
        const int start = data.indexOf(kStartStreamToken, p);
        if (start < 0)
            break;
        // A refusal is short whatever answer length this message expects; it
        // must fail the request at once instead of leaving it to time out.
        int end = shortNegativeFrameEnd(data, start);
        if (end < 0) {
            // Long answer data may contain the end tag: skip the data first.
            const qint64 from = expectedDataLength < 0 ? start : qint64(start) + expectedDataLength;
            // The buffer ends before the expected data does, so the frame is incomplete and
            // nothing is decided about it yet.
            if (from > data.size())
                break;
            end = data.indexOf(kEndStreamToken, int(from));
            if (end < start)
                break;
        }
        result = tryToParseBody(data, start + kStartStreamToken.size(), end);
        ++parsed;
        // Continues behind the end tag, so tokens inside the frame just handled are not taken for
        // new frames.
        p = end + kEndStreamToken.size();
    }

    qCDebug(quUpload).nospace() << "messages parsed " << parsed << " in " << data.size() << " bytes";
    return result;
}

// Start is the index of the number byte and End that of the end tag. A wrong number is ignored
// without failing the message, because the frame may belong to another request. With the right
// number, the answer tag is looked for first and the negative tag only if it is missing; a frame
// with neither changes nothing.
bool Message::tryToParseBody(const QByteArray& data, int Start, int End)
{
    if (Start < 0 || End > data.size() || Start >= End) {
        qCDebug(quUpload).noquote().nospace() << "Message : " << commandToken << " frame without message number";
        return false;
    }
    if (isDone || isFailed) {
        // A finished message keeps its outcome: a repeated or late frame in
        // the same buffer neither completes it twice nor fails it after it
        // has completed.
        qCDebug(quUpload).noquote().nospace() << "Message : " << commandToken << " already finished, frame ignored";
        return false;
    }
    const quint8 received = quint8(data.at(Start));
    qCDebug(quUpload).noquote().nospace()
        << "Message : " << commandToken << " Tries to parseBody. Msg Number: " << int(received)
        << " look for Response: " << responseToken;

    if (received != messageNumber) {
        qCDebug(quUpload).nospace() << "potential ERROR: message number other than expected expected: "
                                    << int(messageNumber) << " received: " << int(received);
        return false;
    }

    // Tags are looked for inside this frame only.
    const QByteArray body = QByteArray::fromRawData(data.constData(), End);
    // The search begins behind the number byte.
    const int tag = body.indexOf(responseToken, Start + 1);
    if (tag >= 0) {
        const int D = tag + responseToken.size();
        // Checked before decoding, so subclasses that set a fixed length get exactly that many
        // bytes.
        if (!matchesExpectedLength(D, End)) {
            qCDebug(quUpload).noquote().nospace() << "Message : " << commandToken << " answer of " << (End - D)
                                                  << " bytes, expected " << expectedDataLength;
            failedToParseHook();
            return false;
        }
        if (!tryToParseResponseData(data, D, End)) {
            failedToParseHook();
            return false;
        }
        answerReceived();
        // Set before the hook on purpose: a reader with more pages to fetch sets isDone back to
        // false in successfullyParsedHook.
        if (!expectsMoreResponses())
            isDone = true;
        successfullyParsedHook();
        return true;
    }

    const int negative = responseTokenNOK.isEmpty() ? -1 : body.indexOf(responseTokenNOK, Start + 1);
    if (negative >= 0) {
        logDeviceError(data, negative + responseTokenNOK.size(), End);
        messageFailedHook();
        return false;
    }
    return false;
}

void Message::logDeviceError(const QByteArray& data, int codeIndex, int End) const
{
    const QString serial = QString::number(deviceSerial, 16);
    if (codeIndex >= End) {
        qCWarning(quUpload).noquote().nospace()
            << "Device " << serial << " refused " << commandToken << " without a result code";
        return;
    }
    // The code byte is signed, so 0xFF is reported as -1.
    const qint8 code = qint8(data.at(codeIndex));
    qCWarning(quUpload).noquote().nospace()
        << "Device " << serial << " refused " << commandToken << " with code " << int(code) << ": "
        << QueltoHelper::getInstance()->stringFromFwErrorCode(FW_ERROR_CODES(code));
}

// Default for messages whose answer carries nothing to decode: matching tag, number and length are
// enough. Overrides get the first data byte in Start and the end tag's index in End; returning
// false fails the message.
bool Message::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    Q_UNUSED(data)
    Q_UNUSED(Start)
    Q_UNUSED(End)
    return true;
}

bool Message::matchesExpectedLength(int Start, int End)
{
    // -1 accepts any length, while 0 demands an empty answer. A page reader expecting 2048 rejects
    // 2047 bytes as well as 2049.
    return expectedDataLength == -1 || End - Start == expectedDataLength;
}

// A plain message counts as one request; messages that span several, such as DeleteFlashBlock,
// override this and iterationsLeft.
int Message::iterationsNeeded()
{
    return 1;
}

int Message::iterationsLeft()
{
    return 1;
}

void Message::reset()
{
    Init();
}

// ---- life cycle ----------------------------------------------------------------

void Message::successfullyParsedHook()
{
    // While more responses are due the message stays open and messageDone is held back.
    if (expectsMoreResponses())
        return;
    isDone = true;
    emit messageDone(deviceSerial);
}

void Message::failedToParseHook()
{
    // A failed message is not resent: its timer must not ask for it.
    stopRetryTimer();
    isFailed = true;
    doRetry = false;
    doReschedule = false;
    emit messageFailed(deviceSerial);
}

void Message::messageFailedHook()
{
    // The class name makes this call run the base version even where a subclass has its own
    // failedToParseHook.
    Message::failedToParseHook();
}

void Message::messageTimeoutHook()
{
    emit messageTimeout(deviceSerial);
}

void Message::disposalHook()
{
    // A disposed message must not tick again before it is gone.
    stopRetryTimer();
    // Anything not done is reported as aborted, including a message that has already emitted
    // messageFailed.
    if (!isDone) {
        qCDebug(quUpload) << " Message was aborted: " << this;
        emit messageAborted(deviceSerial);
    }
    // Deletion waits for the event loop of the object's thread, so queued calls and the current
    // slot can finish first; the pointer must not be used after disposal.
    deleteLater();
}

// Tells the owner whether to send this message again for its next step, such as another page. A
// message still waiting for responses is not sent again this way.
bool Message::reschedule()
{
    if (expectsMoreResponses())
        return false;
    return doReschedule;
}

bool Message::tryToParseStream(const QByteArray& data)
{
    Q_UNUSED(data)
    qCCritical(quUpload)
        << " empty implementation of message::tryToParseStream was reached, implment this in streaming messages!";
    return true;
}

// Overrides that return true keep the message open after an answer: isDone stays false and
// answerReceived restarts the timer instead of stopping it.
bool Message::expectsMoreResponses()
{
    return false;
}

QString Message::getCommandToken() const
{
    const int nul = commandToken.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? commandToken : commandToken.left(nul));
}

void Message::startRetryTimer()
{
    restartRetryTimer();
}

// A QTimer may only be started from the thread it lives in. Calls from other threads are queued
// there, so the timer may start a little later than this returns.
void Message::restartRetryTimer()
{
    if (QThread::currentThread() == retryTimer.thread())
        retryTimer.start();
    else
        QMetaObject::invokeMethod(&retryTimer, "start", Qt::QueuedConnection);
}

// Has the same thread rule as restartRetryTimer; when queued, a time-out can still arrive before
// the stop takes effect.
void Message::stopRetryTimer()
{
    if (QThread::currentThread() == retryTimer.thread())
        retryTimer.stop();
    else
        QMetaObject::invokeMethod(&retryTimer, "stop", Qt::QueuedConnection);
}

void Message::setRetryTime(quint32 ms)
{
    retryTimeMs = ms;
    // QTimer takes an int, so larger values are capped at its maximum instead of turning negative.
    retryTimer.setInterval(int(qMin<quint32>(ms, quint32(std::numeric_limits<int>::max()))));
    qCDebug(quUpload).nospace() << " set retry time of message " << metaObject()->className() << " to : " << ms;
}

// Counts time-outs since the last good answer. With the default limit of 20, time-outs 1 to 19 ask
// for a resend and the 20th fails the message, so it gets 20 sends in all.
void Message::timedOut()
{
    ++retryCounter;
    if (retryCounter < maxRetries) {
        doRetry = true;
        qCDebug(quUpload).noquote().nospace()
            << " Message " << commandToken << " " << Description << " timed out  " << retryCounter << " times.";
        messageTimeoutHook();
        return;
    }
    isFailed = true;
    doRetry = false;
    retryTimer.stop();
    qCDebug(quUpload).noquote().nospace() << " Message " << commandToken << " failed, no more retries.  ";
    messageFailedHook();
}

// Must be called from the thread the message currently lives in, as moveToThread cannot pull an
// object over from another one. The message has no parent, which moveToThread also requires.
void Message::registerWorkerThread(QThread* thread, const QString& name)
{
    if (thread == nullptr) {
        qCWarning(quThreading) << "no worker thread given for message" << this;
        return;
    }
    workerThread = thread;
    thread->setObjectName(name);
    // The retry timer is a child and moves along.
    moveToThread(thread);
}

void Message::appendToMessageBuffer(const QByteArray& data)
{
    MessageDataBuffer.append(data);
    const int excess = MessageDataBuffer.size() - maxStreamDataBufferSize;
    // Drops the oldest bytes: 10 bytes over the limit remove the first 10, and the newest data
    // stays.
    if (excess > 0)
        MessageDataBuffer.remove(0, excess);
}

void Message::answerReceived()
{
    // Any good answer gives the message its full number of retries again, which matters for
    // readers that fetch many pages.
    retryCounter = 0;
    const quint64 now = nowMs();
    answerTime = quint16((now - startTimeStamp) & 0xFFFF);
    qCDebug(quTiming).noquote().nospace()
        << "Message " << commandToken << " done in : " << answerTime << " miliseconds, kB/s" << getDataRate();
    if (expectsMoreResponses()) {
        // The next response gets a full retry interval, and its time is measured from now.
        restartRetryTimer();
        startTimeStamp = now;
        qCDebug(quTesting).nospace() << "Remaining Time Directly after start:  " << retryTimer.remainingTime();
        qCDebug(quTesting).nospace() << "interval Directly after start:  " << retryTimer.interval();
    } else {
        stopRetryTimer();
    }
}

// Raises a time of 0 ms to 1 and stores it, because getDataRate divides by the result.
quint16 Message::GetAnswerTime()
{
    if (answerTime == 0)
        answerTime = 1;
    return answerTime;
}

double Message::answerSizeInkBytes() const
{
    return double((5 + responseToken.size() + expectedDataLength + 8) / 1024);
}

double Message::getDataRate()
{
    return answerSizeInkBytes() / (GetAnswerTime() / 1000.0);
}

// ---- codec ---------------------------------------------------------------------

void Message::composeUInt8(quint8 value, int& index)
{
    if (index < 0)
        return;
    if (payLoad.size() < index + 1)
        payLoad.resize(index + 1);
    payLoad[index++] = char(value);
}

// High byte first: 0x0102 is written as 01 02. The 32-bit and 64-bit versions split their value
// the same way, upper half first.
void Message::composeUInt16(quint16 value, int& index)
{
    composeUInt8(quint8(value >> 8), index);
    composeUInt8(quint8(value), index);
}

void Message::composeUInt32(quint32 value, int& index)
{
    composeUInt16(quint16(value >> 16), index);
    composeUInt16(quint16(value), index);
}

void Message::composeUInt64(quint64 value, int& index)
{
    composeUInt32(quint32(value >> 32), index);
    composeUInt32(quint32(value), index);
}

// Replaces the payload with four bytes: unit, block (2) and page. Unit 0, block 1, page 63 becomes
// 00 00 01 3F.
void Message::AddressToPayLoad(const FlashAddress& address)
{
    payLoad.clear();
    int index = 0;
    composeUInt8(address.getLun(), index);
    composeUInt16(address.getBlock(), index);
    composeUInt8(address.getPage(), index);
}

// Writes start and then stop in the same four-byte form, eight bytes in all.
void Message::AddressRangeToPayLoad(const FlashAddress& start, const FlashAddress& stop)
{
    payLoad.clear();
    int index = 0;
    for (const FlashAddress* address : {&start, &stop}) {
        composeUInt8(address->getLun(), index);
        composeUInt16(address->getBlock(), index);
        composeUInt8(address->getPage(), index);
    }
}

// Reads width bytes, 1 to 8, with the highest first: 01 02 gives 258. On failure neither value nor
// offset is changed.
bool Message::readBigEndian(const QByteArray& data, quint64& offset, int width, quint64& value)
{
    const quint64 size = quint64(data.size());
    // offset is compared with size before the subtraction, which is unsigned and would otherwise
    // wrap to a huge number.
    if (width < 1 || width > 8 || offset > size || size - offset < quint64(width))
        return false;
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData()) + offset;
    quint64 result = 0;
    for (int i = 0; i < width; ++i)
        result = (result << 8) | bytes[i];
    value = result;
    offset += quint64(width);
    return true;
}

// Gives 0 when the bytes are not there, so a caller that passes no ok must check the size
// beforehand to tell that from a real 0.
quint64 Message::readUnsigned(const QByteArray& data, quint64& offset, int width, bool* ok)
{
    quint64 value = 0;
    const bool read = readBigEndian(data, offset, width, value);
    if (ok)
        *ok = read;
    return read ? value : 0;
}

quint8 Message::parseUInt8(const QByteArray& data, quint64& offset, bool* ok)
{
    return quint8(readUnsigned(data, offset, 1, ok));
}

quint16 Message::parseUInt16(const QByteArray& data, quint64& offset, bool* ok)
{
    return quint16(readUnsigned(data, offset, 2, ok));
}

quint32 Message::parseUInt32(const QByteArray& data, quint64& offset, bool* ok)
{
    return quint32(readUnsigned(data, offset, 4, ok));
}

quint64 Message::parseUInt64(const QByteArray& data, quint64& offset, bool* ok)
{
    return readUnsigned(data, offset, 8, ok);
}

quint64 Message::parseUnsigned5Bytes(const QByteArray& data, quint64& offset, bool* ok)
{
    return readUnsigned(data, offset, 5, ok);
}

// Decodes one field of 1 to 5 or 8 bytes and multiplies it by scale. On failure it returns 0.0 and
// sets ok, if given, to false. A double is exact only up to 2^53, so large 8-byte values may be
// rounded.
double Message::parseScalarValue(quint8 width, bool isSigned, double scale, const QByteArray& data, quint64& offset,
                                 bool* ok)
{
    switch (width) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
        break;
    default: {
        // Unknown width: nothing to decode, but step over the field when it
        // is there, so that whatever follows is not read from the wrong bytes.
        qCWarning(quData) << "cannot decode a value of width" << width;
        if (ok)
            *ok = false;
        const quint64 size = quint64(data.size());
        if (offset <= size && size - offset >= width)
            offset += width;
        return 0.0;
    }
    }

    quint64 raw = 0;
    const bool read = readBigEndian(data, offset, width, raw);
    if (ok)
        *ok = read;
    if (!read)
        return 0.0;

    // Width 5 carries counters and ids: never signed.
    if (!isSigned || width == 5)
        return scale * double(raw);

    qint64 value = 0;
    switch (width) {
    case 1:
        value = qint8(quint8(raw));
        break;
    case 2:
        value = qint16(quint16(raw));
        break;
    case 3:
        // No built-in type has 24 bits, so the sign is applied by hand: 0xFFFFFF is 16777215 -
        // 16777216 = -1, and 0x7FFFFF stays positive.
        value = (raw & 0x800000u) ? qint64(raw) - 0x1000000 : qint64(raw);
        break;
    case 4:
        value = qint32(quint32(raw));
        break;
    default:
        value = qint64(raw);
        break;
    }
    return scale * double(value);
}

// Reads a text field of fixed size, 16 bytes, cut at its first zero byte. If fewer bytes remain,
// it returns "-" and leaves offset alone.
QString Message::parseFirmware(const QByteArray& data, quint64& offset, bool* ok)
{
    const quint64 size = quint64(data.size());
    if (offset > size || size - offset < 16) {
        if (ok)
            *ok = false;
        return QStringLiteral("-");
    }
    QByteArray text = data.mid(int(offset), 16);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    // The whole field is stepped over however short the text is, so the next field is read from
    // its proper place.
    offset += 16;
    if (ok)
        *ok = true;
    return QString::fromLatin1(text);
}

// Expects the checksum of len bytes right behind them, high byte first. For 12 bytes at offset 0
// it is read from bytes 12 and 13. Data too short to hold both counts as unsound.
bool Message::checkCRC(const QByteArray& stream, quint64 offset, quint16 len)
{
    const quint64 size = quint64(stream.size());
    if (offset > size || size - offset < quint64(len) + 2)
        return false;
    // Helper::CRC16 takes a 16-bit offset: hand it the bytes themselves.
    const char* start = stream.constData() + offset;
    const quint16 expected = Helper::CRC16(start, 0, len);
    const quint8 high = quint8(start[len]);
    const quint8 low = quint8(start[len + 1]);
    return expected == quint16((high << 8) | low);
}
