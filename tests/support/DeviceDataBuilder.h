#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Byte builders for what a device records and streams: measurement headers,
// sample packets, live-stream frames, relayed UWB blobs, flash pages and belt
// scan frames. Every CRC is the real CRC-16/ARC, so a fixture reads like the
// wire format it stands for:
//
//   measurementHeader(100, 0x1a, {{0xff, {{0x0113, 6}, {0x0210, 4}}}})
//   samplePacket(0b11, 42, be16(1) + be16(2) + be16(3) + be32(7), true)
//   liveFrame(samplePacket(...))
namespace quelto::test {

// One track definition of a dynamic header (6 bytes on the wire).
struct TrackDefinition
{
    quint16 trackID = 0;
    quint8 dataWidth = 0;
    quint16 downSampling = 1;
    quint8 configIndex = 0;
};

// One device of a measurement header: its dynamic header.
struct DeviceTracks
{
    quint64 serial = 0;
    QList<TrackDefinition> tracks;
};

// 6 bytes: id, width, down-sampling, configuration index.
QByteArray trackDefinition(const TrackDefinition& track);
// 10 + 6n bytes: serial, n, the definitions (no CRC of its own).
QByteArray dynamicHeader(const DeviceTracks& device);
// 20 bytes: DD 88, devices, base frequency, measurement id, time stamp, CRC.
QByteArray staticHeader(quint16 numberOfDevices, quint16 baseFrequency, quint64 measurementId, quint32 timeStamp = 0);
// The whole header: the static header announcing devices.size() devices,
// every dynamic header and the CRC over all dynamic headers.
QByteArray measurementHeader(quint16 baseFrequency, quint64 measurementId, const QList<DeviceTracks>& devices,
                             quint32 timeStamp = 0);

// A sample packet: the flag word and its CRC, the sample number, the samples
// (already laid out in increasing bit order) and, for firmware that has it,
// the CRC over sample number and samples.
QByteArray samplePacket(quint16 sampleTrackFlags, quint32 sampleNumber, const QByteArray& samples, bool trailingCrc);

// AA 55, L, the packet, BB 66. The length byte is the packet's size
// truncated to 8 bits (pass a packet of at most 255 bytes).
QByteArray liveFrame(const QByteArray& packet);

// 63 bytes as a relaying device puts them into its UWB blob sample: the tag's
// packet (zero-padded to 60 bytes) in reverse byte order, then the tag id and
// two uninterpreted bytes.
QByteArray decaBlob(quint8 tagId, const QByteArray& tagPacket, quint8 b61 = 0, quint8 b62 = 0);

// A flash page of 2048 bytes: `content` at `offset`, the rest erased flash (FF).
QByteArray flashPage(const QByteArray& content, int offset = 0);

// "<msg>", number, "<PushBtleScan>", the 16-bit length, the text, end tag.
// A negative `lengthField` writes the text's own length.
QByteArray btleScanFrame(quint8 number, const QByteArray& text, int lengthField = -1);
// One line of a belt scan text as devices send it.
QByteArray btleScanLine(const QByteArray& address, const QByteArray& connType, int rssi, const QByteArray& name);

// Signed big-endian values as a scalar or vector component carries them.
QByteArray s16(qint16 value);
QByteArray s32(qint32 value);

// A copy of `bytes` with the byte at `index` inverted.
QByteArray flipped(const QByteArray& bytes, int index);

} // namespace quelto::test
