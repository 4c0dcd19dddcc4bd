/*
 * Builds device frames as byte strings by plain concatenation. Wider integers are split into
 * halves, high half first, down to single bytes, and the OK and NOK forms pick tag and body before
 * the shared layout wraps them.
 */
#include "support/FrameBuilder.h"

#include "Helper.h"

namespace quelto::test {

QByteArray u8(quint8 value)
{
    return QByteArray(1, char(value));
}

QByteArray be16(quint16 value)
{
    // The cast keeps the low byte: 0x1234 becomes 12 34.
    return u8(quint8(value >> 8)) + u8(quint8(value));
}

QByteArray be32(quint32 value)
{
    return be16(quint16(value >> 16)) + be16(quint16(value));
}

QByteArray be64(quint64 value)
{
    return be32(quint32(value >> 32)) + be32(quint32(value));
}

QByteArray withCrc(const QByteArray& bytes)
{
    return bytes + be16(Helper::CRC16(bytes.constData(), 0, quint16(bytes.size())));
}

QByteArray frame(quint8 number, const QByteArray& tag, const QByteArray& body)
{
    return QByteArrayLiteral("<msg>") + u8(number) + tag + body + QByteArrayLiteral("</msg>\r\n");
}

QByteArray okFrame(quint8 number, const QByteArray& extra)
{
    return frame(number, QByteArrayLiteral("<OK>"), extra);
}

QByteArray nokFrame(quint8 number, qint8 code)
{
    return frame(number, QByteArrayLiteral("<NOK>"), u8(quint8(code)));
}

} // namespace quelto::test
