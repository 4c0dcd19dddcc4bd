/*
 * Collects stream bytes until one complete belt scan frame can be read, then emits one signal for
 * each belt line matched in its text. Stream data is appended to the shared message buffer and
 * parsed from there; the body step finds the tag, and the response step checks the length and
 * extracts the belts. A repeating timer, started at construction, runs beside this and reports
 * elapsed waiting time until disposal stops it.
 */
#include "Communication/Messages/ParseBtleScan.h"

#include <QDebug>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {
const QByteArray kPushBtleScan = QByteArrayLiteral("<PushBtleScan>");

const QRegularExpression& beltExpression()
{
    // The name class spans the characters from blank to underscore.
    static const QRegularExpression expression(
        QStringLiteral("([A-F0-9]{12}),(t2|t3)\\s*RSSI:(-\\d*)\\s*TYPE:CONN\\s*NAME:([A-Za-z0-9 -_]*)"),
        QRegularExpression::MultilineOption);
    return expression;
}
} // namespace

constexpr int ParseBtleScan::kAnswerTimeMs;

ParseBtleScan::ParseBtleScan(quint64 serial)
    : Message(serial)
    , AnswerTimer(new QTimer)
{
    commandToken = responseToken = responseTokenNOK = kPushBtleScan;
    expectedDataLength = -1;
    // Repeats every 40 s until disposalHook stops it; parsing a frame does not stop it.
    AnswerTimer->setSingleShot(false);
    AnswerTimer->setInterval(kAnswerTimeMs);
    connect(AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    AnswerTimer->start();
}

ParseBtleScan::~ParseBtleScan()
{
    // The timer lives on the constructing thread: it stops there.
    if (QThread::currentThread() == AnswerTimer->thread())
        delete AnswerTimer;
    else
        AnswerTimer->deleteLater();
}

void ParseBtleScan::BeforeComposeHook()
{
}

// Returns true whatever the parse gave; success shows in isDone, not in the result.
bool ParseBtleScan::tryToParseStream(const QByteArray& data)
{
    appendToMessageBuffer(data);
    tryToParse(MessageDataBuffer);
    return true;
}

bool ParseBtleScan::tryToParseBody(const QByteArray& data, int Start, int End)
{
    // These bounds also keep the read of the number byte at Start valid.
    if (Start < 0 || End > data.size() || Start >= End)
        return false;
    // Done after the first complete frame: later frames report nothing.
    if (isDone)
        return false;
    qDebug().noquote().nospace() << "Message : " << this << commandToken
                                 << " Tries to parseBody. Msg Number: " << int(quint8(data.at(Start)))
                                 << " look for Response: " << responseToken;

    // The tag is looked for inside this frame only.
    const QByteArray frame = QByteArray::fromRawData(data.constData(), End);
    // Starts behind the number byte. The view begins at byte 0 of data, so the index found holds
    // for data as well.
    const int tag = frame.indexOf(kPushBtleScan, Start + 1);
    const bool tokenOk = tag >= 0;
    qDebug().noquote().nospace() << "BTLE Data: " << data << responseToken
                                 << " tokenOk: " << (tokenOk ? "true" : "false");
    if (!tokenOk)
        return false;
    if (!tryToParseResponseData(data, tag + kPushBtleScan.size(), End))
        return false;

    answerReceived();
    isDone = true;
    successfullyParsedHook();
    return true;
}

bool ParseBtleScan::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    // Guarantees the two length bytes, so parseUInt16 needs no ok flag.
    if (Start < 0 || End > data.size() || End - Start < 2) {
        qDebug() << " expected length from BTLE Scan: unreadable";
        return false;
    }
    quint64 offset = quint64(Start);
    const quint16 n = parseUInt16(data, offset);
    qDebug().nospace() << " expected length from BTLE Scan: " << n;

    const int textStart = int(offset);
    const int c = End - textStart;
    qDebug().nospace() << " current length : " << c << " start: " << Start << " end: " << End;
    // With Start 20 and End 70, the text begins at 22 and c is 48: a declared 48 passes, 49 fails
    // and leaves isDone false, so a later call can still succeed.
    if (c < int(n))
        return false; // the frame is not complete yet

    QByteArray text = data.mid(textStart, c);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);

    QRegularExpressionMatchIterator matches = beltExpression().globalMatch(QString::fromLatin1(text));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.lastCapturedIndex() < 4)
            continue;
        // "A1B2C3D4E5F6,t2 RSSI:-67 TYPE:CONN NAME:Belt" gives "A1B2C3D4E5F6", "t2", "-67" and
        // "Belt". The name may be empty.
        emit HeartBeltFound(match.captured(1), match.captured(2), match.captured(3), match.captured(4));
    }
    // A scan without belts is a valid answer too and completes the message.
    return true;
}

void ParseBtleScan::disposalHook()
{
    // A timer may only be stopped on its own thread, so from elsewhere the stop is queued. The
    // disconnect below cuts the slot without waiting for it.
    if (QThread::currentThread() == AnswerTimer->thread())
        AnswerTimer->stop();
    else
        QMetaObject::invokeMethod(AnswerTimer, "stop", Qt::QueuedConnection);
    disconnect(AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    Message::disposalHook();
}

void ParseBtleScan::AnswerTimerSlot()
{
    emit answerTimePassed(this);
}
