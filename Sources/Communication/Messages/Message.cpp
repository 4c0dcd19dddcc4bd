#include "Communication/Messages/Message.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

bool Message::readBigEndian(const QByteArray& data, quint64& offset, int width, quint64& value)
{
    const quint64 size = quint64(data.size());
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

double Message::parseScalarValue(quint8 width, bool isSigned, double scale, const QByteArray& data,
                                 quint64& offset, bool* ok)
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
    offset += 16;
    if (ok)
        *ok = true;
    return QString::fromLatin1(text);
}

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
