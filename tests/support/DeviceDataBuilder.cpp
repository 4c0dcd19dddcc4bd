/*
 * Assembles the bytes a device records or streams by joining big-endian fields and adding
 * checksums. Small builders feed larger ones: track definitions form a dynamic header,
 * measurementHeader() joins those to a static header, and a sample packet can be wrapped as a live
 * frame. The functions keep no state, and counts and lengths are cast to their field width without
 * a check.
 */
#include "support/DeviceDataBuilder.h"

#include "support/FrameBuilder.h"

#include <algorithm>

namespace quelto::test {

QByteArray trackDefinition(const TrackDefinition& track)
{
    return be16(track.trackID) + u8(track.dataWidth) + be16(track.downSampling) + u8(track.configIndex);
}

QByteArray dynamicHeader(const DeviceTracks& device)
{
    QByteArray bytes = be64(device.serial) + be16(quint16(device.tracks.size()));
    for (const TrackDefinition& track : device.tracks)
        bytes += trackDefinition(track);
    return bytes;
}

QByteArray staticHeader(quint16 numberOfDevices, quint16 baseFrequency, quint64 measurementId, quint32 timeStamp)
{
    return withCrc(QByteArray::fromHex("dd88") + be16(numberOfDevices) + be16(baseFrequency) + be64(measurementId)
                   + be32(timeStamp));
}

QByteArray measurementHeader(quint16 baseFrequency, quint64 measurementId, const QList<DeviceTracks>& devices,
                             quint32 timeStamp)
{
    QByteArray dynamic;
    for (const DeviceTracks& device : devices)
        dynamic += dynamicHeader(device);
    // One device with two tracks gives 20 bytes of static header, 8 + 2 + 2 * 6 = 22 of dynamic
    // header and 2 of CRC, 44 in all.
    return staticHeader(quint16(devices.size()), baseFrequency, measurementId, timeStamp) + withCrc(dynamic);
}

QByteArray samplePacket(quint16 sampleTrackFlags, quint32 sampleNumber, const QByteArray& samples, bool trailingCrc)
{
    const QByteArray body = be32(sampleNumber) + samples;
    // The second CRC leaves out the flag word, which has its own. Ten sample bytes with a trailing
    // CRC make 2 + 2 + 4 + 10 + 2 = 20 bytes.
    return withCrc(be16(sampleTrackFlags)) + (trailingCrc ? withCrc(body) : body);
}

QByteArray liveFrame(const QByteArray& packet)
{
    return QByteArray::fromHex("aa55") + u8(quint8(packet.size())) + packet + QByteArray::fromHex("bb66");
}

QByteArray decaBlob(quint8 tagId, const QByteArray& tagPacket, quint8 b61, quint8 b62)
{
    // Cutting to 60 first keeps the padding count from going negative. The padding is added before
    // the reversal and so ends up in front: 01 02 becomes 58 zeros, then 02 01.
    QByteArray packet = tagPacket.left(60);
    packet.append(QByteArray(60 - packet.size(), '\0'));
    std::reverse(packet.begin(), packet.end());
    return packet + u8(tagId) + u8(b61) + u8(b62);
}

QByteArray flashPage(const QByteArray& content, int offset)
{
    QByteArray page(2048, char(0xFF));
    // Content is cut at the page end: 100 bytes at offset 2000 write only 48. An offset outside
    // the page leaves it fully erased.
    const int n = qMax(0, qMin(content.size(), 2048 - offset));
    if (offset >= 0 && n > 0)
        page.replace(offset, n, content.left(n));
    return page;
}

QByteArray btleScanFrame(quint8 number, const QByteArray& text, int lengthField)
{
    const quint16 length = quint16(lengthField < 0 ? text.size() : lengthField);
    return frame(number, QByteArrayLiteral("<PushBtleScan>"), be16(length) + text);
}

QByteArray btleScanLine(const QByteArray& address, const QByteArray& connType, int rssi, const QByteArray& name)
{
    return address + ',' + connType + " RSSI:" + QByteArray::number(rssi) + " TYPE:CONN NAME:" + name + "\n";
}

QByteArray s16(qint16 value)
{
    // The cast keeps the two's complement bits, so -2 is written as FF FE.
    return be16(quint16(value));
}

QByteArray s32(qint32 value)
{
    return be32(quint32(value));
}

QByteArray flipped(const QByteArray& bytes, int index)
{
    QByteArray copy = bytes;
    // Inverts all eight bits, so 0F becomes F0; an index out of range returns the copy unchanged.
    if (index >= 0 && index < copy.size())
        copy[index] = char(~quint8(copy.at(index)));
    return copy;
}

} // namespace quelto::test
