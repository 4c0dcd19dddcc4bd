#include "Communication/FrameCutter.h"

#include "Communication/Messages/AnswerLengths.h"
#include "Communication/Messages/Message.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

namespace FrameCutter {

namespace {

// Where the frame that starts at `start` may end at the earliest: behind its
// fixed-length data, or right behind "<msg>" for tags of other lengths.
// -1 while the data that decides it has not all arrived.
int earliestEnd(const QByteArray& buffer, int start)
{
    const int tagAt = start + Message::kStartStreamToken.size() + 1; // behind the number byte
    if (tagAt >= buffer.size() || buffer.at(tagAt) != '<')
        return tagAt;
    const int limit = qMin(buffer.size(), tagAt + AnswerLengths::longestTag());
    const int close = buffer.indexOf('>', tagAt);
    if (close < 0 || close >= limit)
        return tagAt; // no tag of the table
    const QByteArray tag = buffer.mid(tagAt, close + 1 - tagAt);
    const int dataAt = close + 1;
    if (tag == AnswerLengths::kBeltScanPushTag) {
        if (buffer.size() < dataAt + 2)
            return -1;
        const int textLength = (quint8(buffer.at(dataAt)) << 8) | quint8(buffer.at(dataAt + 1));
        return dataAt + 2 + textLength;
    }
    const int length = AnswerLengths::answerDataLength(tag);
    return length < 0 ? dataAt : dataAt + length;
}

} // namespace

bool takeFrameAt(const QByteArray& buffer, int& offset, QByteArray& frame)
{
    const QByteArray& endToken = Message::kEndStreamToken;
    int end = buffer.indexOf(endToken, offset);
    if (end < 0)
        return false;
    const int start = buffer.indexOf(Message::kStartStreamToken, offset);
    if (start >= 0 && start < end) {
        const int dataEnd = earliestEnd(buffer, start);
        if (dataEnd < 0 || dataEnd > buffer.size())
            return false; // the answer's data has not all arrived
        if (dataEnd > end) {
            end = buffer.indexOf(endToken, dataEnd);
            if (end < 0)
                return false;
        }
    }
    const int frameEnd = end + endToken.size();
    frame = buffer.mid(offset, frameEnd - offset);
    offset = frameEnd;
    return true;
}

bool takeFrame(QByteArray& buffer, QByteArray& frame)
{
    int offset = 0;
    if (!takeFrameAt(buffer, offset, frame))
        return false;
    buffer.remove(0, offset);
    return true;
}

int boundBuffer(QByteArray& buffer, const QString& identifier)
{
    if (buffer.size() <= kMaxBufferSize)
        return 0;
    const int lastStart = buffer.lastIndexOf(Message::kStartStreamToken);
    const int keep = (lastStart >= 0 && buffer.size() - lastStart < kMaxBufferSize) ? buffer.size() - lastStart : 4;
    const int dropped = buffer.size() - keep;
    buffer.remove(0, dropped);
    qCWarning(quData).noquote().nospace() << " Receive buffer of " << identifier << " exceeded " << kMaxBufferSize
                                          << " bytes, " << dropped << " bytes dropped";
    return dropped;
}

int dropUnfinishedAnswer(QByteArray& buffer, const QString& identifier)
{
    const int start = buffer.indexOf(Message::kStartStreamToken);
    if (start < 0)
        return 0;
    const int dataEnd = earliestEnd(buffer, start);
    if (dataEnd >= 0 && dataEnd <= buffer.size())
        return 0; // ends at the next end token like any other frame
    const int dropped = buffer.size();
    buffer.clear();
    qCWarning(quData).noquote().nospace()
        << " Receive buffer of " << identifier << " held an unfinished answer of its previous connection, " << dropped
        << " bytes dropped";
    return dropped;
}

} // namespace FrameCutter
