/*
 * Received bytes collect in one buffer, from which whole frames are cut and their packets handed
 * to the inherited ParsePacket. tryToParseStream holds bufferMutex from the first append to the
 * last cut, because both steps change MessageDataBuffer. Bytes of an unfinished frame stay behind,
 * so a frame split over two chunks is parsed when its end arrives.
 */
#include "Communication/Messages/ParseLiveStream.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

namespace {
QString hex(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

ParseLiveStream::ParseLiveStream(quint64 serial, quint64 measurementId)
    : ParseDataStream(serial, measurementId)
{
    commandToken = responseToken = responseTokenNOK = QByteArrayLiteral("<ParseLiveStream>");
}

void ParseLiveStream::BeforeComposeHook()
{
}

bool ParseLiveStream::tryToParseStream(const QByteArray& data)
{
    QMutexLocker locker(&bufferMutex);
    // The buffer keeps only its newest bytes: a chunk longer than that would
    // lose its first frames before they are cut. Taken in slices, each short
    // enough that an unfinished frame (at most 260 bytes) stays in the window.
    constexpr int kSlice = maxStreamDataBufferSize / 2;
    for (int offset = kSlice; offset < data.size(); offset += kSlice) {
        appendToMessageBuffer(data.mid(offset - kSlice, kSlice));
        cutFrames();
    }
    // The rest after the full slices, 1 to kSlice bytes: with slices of 1024, a chunk of 2500
    // leaves the 452 bytes from 2048 on, and one of exactly 2048 leaves 1024. An empty chunk
    // appends nothing.
    appendToMessageBuffer(data.mid(qMax(0, ((data.size() - 1) / kSlice) * kSlice)));
    qCDebug(quLive).noquote().nospace() << hex(getDeviceSerial())
                                        << "\t message buffer size after appending: " << MessageDataBuffer.size();
    FindAndParsePackets();
    return false;
}

void ParseLiveStream::FindAndParsePackets()
{
    cutFrames();
    // Emitted once per received chunk, even when no frame was cut. The buffer lock is still held,
    // so a directly connected slot runs under it.
    emit PacketComplete();
}

void ParseLiveStream::cutFrames()
{
    qCDebug(quThreading) << " FindAndParsePackets in thread: " << QThread::currentThread();
    qCDebug(quLive).noquote().nospace() << hex(getDeviceSerial())
                                        << "\t message buffer size before parsing: " << MessageDataBuffer.size();
    bool found = false;
    int parsed = 0;
    int errors = 0;
    int i = 0;
    while (i + 2 < MessageDataBuffer.size()) {
        // The cast matters where char is signed: 0xAA would read as -86 and never match.
        const auto byteAt = [this](int index) { return quint8(MessageDataBuffer.at(index)); };
        if (byteAt(i) == 0xAA && byteAt(i + 1) == 0x55) {
            const int L = byteAt(i + 2);
            qCDebug(quLive).nospace() << " found AA55 at " << i << ", length is: " << L;
            const int close = i + 3 + L;
            // With i = 0 and L = 4 the packet fills bytes 3 to 6, so BB must be at 7 and 66 at 8.
            // If they are absent, the frame is unfinished or AA 55 was mere data; the search moves
            // on and removes nothing.
            if (close + 1 < MessageDataBuffer.size() && byteAt(close) == 0xBB && byteAt(close + 1) == 0x66) {
                qDebug().nospace() << " found BB66 at " << close;
                qCDebug(quLive).noquote().nospace()
                    << hex(getDeviceSerial()) << "\t packet start at " << i << " packet length: " << L;
                found = ParsePacket(MessageDataBuffer, quint64(i + 3), L);
                if (found)
                    ++parsed;
                else
                    ++errors;
                // A frame whose packet failed to parse is removed too, or the loop would find it
                // again forever.
                qCDebug(quLive).nospace() << " remove from 0 to " << close + 1;
                // The frame up to its closing 66 and everything before it.
                MessageDataBuffer.remove(0, close + 2);
                // The remaining bytes have moved to the front, so the search restarts there.
                i = 0;
                continue;
            }
        }
        ++i;
    }
    qCDebug(quLive).noquote().nospace() << hex(getDeviceSerial())
                                        << "\t message buffer size after parsing: " << MessageDataBuffer.size()
                                        << " packet found? " << (found ? "true" : "false")
                                        << " packets parsed: " << parsed << " packets error: " << errors;
}
