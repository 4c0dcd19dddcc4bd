#pragma once

#include <QObject>
#include <QByteArray>
#include <QString>

// Base of every exchange with a sensor device. This first form carries the
// big-endian codec that payloads, answers and device sample data share.
class Message : public QObject
{
    Q_OBJECT
public:
    // Big-endian reads at `offset`. When fewer bytes remain than the width,
    // `ok` becomes false, 0 is returned and `offset` stays; otherwise `ok`
    // becomes true and `offset` moves past the bytes read. `ok` may be null.
    static quint8 parseUInt8(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint16 parseUInt16(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint32 parseUInt32(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint64 parseUInt64(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint64 parseUnsigned5Bytes(const QByteArray& data, quint64& offset, bool* ok = nullptr);

    // scale x the big-endian integer of `width` bytes at `offset`.
    // Widths 1, 2, 3, 4 and 8 are two's complement when `isSigned`; width 5
    // is always unsigned. Any other width decodes nothing: 0 is returned,
    // `ok` becomes false and, so that the fields behind it are still read
    // from the right bytes, `offset` moves past the declared width when the
    // data holds it (it stays otherwise).
    static double parseScalarValue(quint8 width, bool isSigned, double scale, const QByteArray& data,
                                   quint64& offset, bool* ok = nullptr);

    // 16 bytes of Latin-1 text cut at the first NUL; "-" and `ok` false when
    // fewer than 16 bytes remain.
    static QString parseFirmware(const QByteArray& data, quint64& offset, bool* ok = nullptr);

    // True when `stream` holds offset + len + 2 bytes and the two bytes after
    // the `len` bytes at `offset` are their CRC-16/ARC, high byte first.
    static bool checkCRC(const QByteArray& stream, quint64 offset, quint16 len);

private:
    // Reads `width` (1..8) bytes big-endian; false without touching `offset`
    // when they are not all there.
    static bool readBigEndian(const QByteArray& data, quint64& offset, int width, quint64& value);
    static quint64 readUnsigned(const QByteArray& data, quint64& offset, int width, bool* ok);
};
