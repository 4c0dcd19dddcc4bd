/*
 * Drives the header, packet and live-stream parsers with arbitrary bytes and checks no results
 * itself. Each call builds fresh parsers, while the packet and live-stream targets share one track
 * list that is built on first use. Its samples are dropped after each input, so they do not pile
 * up from one input to the next. Once fuzzing is over, releaseFuzzTracks() lets go of that list.
 */
#include "support/DeviceDataFuzz.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Datalayer/TrackList.h"
#include "support/FuzzTrackList.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <memory>

namespace quelto::test {

namespace {

constexpr quint64 kSerial = 0xf022;
constexpr quint64 kMeasurement = 0xf0;

quint64 revisionOf(quint64)
{
    return 0;
}
quint64 revisionWithCrc(quint64)
{
    return ParseDataStream::kFirstRevisionWithPacketCrc;
}

// Scalar, vector and blob tracks at indices 0..4.
std::unique_ptr<FuzzTrackList>& fuzzTracks()
{
    // Empty again after releaseFuzzTracks(), in which case the next call builds a new list.
    static std::unique_ptr<FuzzTrackList> tracks;
    if (!tracks)
        tracks.reset(new FuzzTrackList(kSerial, kMeasurement,
                                       {{Track::MPU9250_ACC_X_RAW, 2},
                                        {Track::MPU9250_ACC_XYZ_RAW, 6},
                                        {Track::DW1000_TOA_PAYLOAD, 63},
                                        {Track::MS5637_PRESS, 4},
                                        {Track::DSP_GONIO_VEC, 136}}));
    return tracks;
}

} // namespace

void fuzzHeaderSearch(const QByteArray& data)
{
    ParseHeader parser(kSerial);
    parser.FindAndParseStaticHeaders(data);
    LiveStreamParseHeader live(kSerial);
    live.tryToParseStream(data);
    // The same block goes in a second time so that the parser also meets input in the state the
    // first call left behind.
    live.tryToParseStream(data);
}

void fuzzPacketParser(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // Bit 0 picks the firmware, bits 1 to 3 the offset and bits 4 to 7 the claimed length. For
    // example, 0x35 means trailing CRC, offset 2 and a claimed length of 3 * 37 = 111.
    const quint8 control = quint8(data.at(0));
    ParseDataStream::setFirmwareRevisionSource((control & 1) ? &revisionWithCrc : &revisionOf);
    FuzzTrackList& tracks = *fuzzTracks();
    ParseDataStream parser(kSerial, kMeasurement);
    parser.DeviceTrackListChanged(kSerial, kMeasurement, tracks.list);
    const QByteArray span = data.mid(1);
    const quint64 offset = quint64((control >> 1) & 7);
    // The span as given, and once more with a length the input claims.
    parser.ParsePacket(span, offset, span.size());
    // The claimed length runs from 0 to 555 regardless of the real size, so it can fall short of
    // the span or exceed it.
    parser.ParsePacket(span, offset, (control >> 4) * 37);
    tracks.dropSamples();
    // The source is set on the class, not on this parser, so it would otherwise carry over to
    // later users.
    ParseDataStream::setFirmwareRevisionSource(nullptr);
}

void fuzzLiveStream(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    FuzzTrackList& tracks = *fuzzTracks();
    ParseLiveStream parser(kSerial, kMeasurement);
    parser.DeviceTrackListChanged(kSerial, kMeasurement, tracks.list);
    // The first byte sets the chunk size (1..256).
    const int chunk = quint8(data.at(0)) + 1;
    // A first byte of 2 gives chunks of 3: with 8 bytes of input they start at 1, 4 and 7, and
    // mid() shortens the last to one byte.
    for (int i = 1; i < data.size(); i += chunk)
        parser.tryToParseStream(data.mid(i, chunk));
    tracks.dropSamples();
}

void releaseFuzzTracks()
{
    fuzzTracks().reset();
    // Frees objects waiting in deleteLater() right away, without relying on a running event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList keptFuzzInputs(const QString& target)
{
    QStringList files;
    const QDir dir(QStringLiteral(QUELTO_TEST_DATA_DIR "/fuzz/") + target);
    // Sorting by name keeps the replay order stable; a folder that does not exist yields an empty
    // list.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

} // namespace quelto::test
