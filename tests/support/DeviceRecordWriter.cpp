/*
 * Serialises one device record into a byte array, sending each field through a QDataStream
 * straight into a buffer, so the buffer position after a field is that field's end offset. The
 * version decides which later fields follow, and a second helper builds a lone text with a length
 * of the caller's choosing.
 */
#include "support/DeviceRecordWriter.h"

#include <QBuffer>
#include <QDataStream>

namespace quelto::test {

QByteArray deviceRecordBytes(const DeviceRecordFields& f, QList<int>* fieldEnds)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    out.setVersion(QDataStream::Qt_5_12);
    out.setByteOrder(QDataStream::BigEndian);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);

    const quint64 v = quint64(f.version); // compared unsigned, as the reader does
    auto mark = [&]() {
        if (fieldEnds)
            fieldEnds->append(int(buffer.pos()));
    };
    out << f.version;
    mark();
    out << f.serial;
    mark();
    out << f.btAddress;
    mark();
    out << f.usbPort;
    mark();
    // The thresholds are not in ascending order, so the checks stay separate: version 20161030
    // skips firmware and retired yet still writes label and heartRateLabel.
    if (v > 20161100) {
        out << f.firmware;
        mark();
        out << f.retired;
        mark();
    }
    if (v > 20161025) {
        out << f.label;
        mark();
    }
    if (v > 20161027) {
        out << f.heartRateLabel;
        mark();
    }
    if (v > 20161101) {
        out << f.heartRateAddress;
        mark();
    }
    if (v > 20161114) {
        out << f.decaNID;
        mark();
        out << f.decaEUI;
        mark();
    }
    if (v > 20170500) {
        out << f.position;
        mark();
        // Three doubles count as one field: 24 bytes, one entry in fieldEnds.
        out << f.location[0] << f.location[1] << f.location[2];
        mark();
        out << f.reserved;
        mark();
        out << f.role;
        mark();
    }
    if (v > 20190106) {
        out << f.modified;
        mark();
    }
    return bytes;
}

QByteArray storedTextWithLength(quint32 byteCount, const QByteArray& payload)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    out << byteCount;
    return bytes + payload;
}

} // namespace quelto::test
