#pragma once

#include <QByteArray>
#include <QtGlobal>

// Byte builders for device frames, so that a fixture reads like the wire:
//   answerFrame(7, "<SndState>", u8(2))  ->  "<msg>" 07 "<SndState>" 02 "</msg>\r\n"
namespace quelto::test {

QByteArray u8(quint8 value);
QByteArray be16(quint16 value);
QByteArray be32(quint32 value);
QByteArray be64(quint64 value);

// bytes followed by their CRC-16/ARC, high byte first.
QByteArray withCrc(const QByteArray& bytes);

// "<msg>", number, tag, body, "</msg>\r\n". Requests and answers share it.
QByteArray frame(quint8 number, const QByteArray& tag, const QByteArray& body = QByteArray());
QByteArray okFrame(quint8 number, const QByteArray& extra = QByteArray());
// A refusal: "<NOK>" and the signed result code.
QByteArray nokFrame(quint8 number, qint8 code);

} // namespace quelto::test
