#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Byte fixtures of device records ("nxd"), written field by field in the
// order of the record table with the 5.12 stream format. A field is written
// only when the record's version passes its threshold, exactly as a reader
// of that version expects it; fields 5 and 6 have a threshold of their own.
namespace quelto::test {

struct DeviceRecordFields
{
    qint64 version = 20190107;                          // 1
    quint64 serial = 0;                                 // 2
    QString btAddress = QStringLiteral("-");            // 3
    QString usbPort = QStringLiteral("-");              // 4
    QString firmware = QStringLiteral("0");             // 5, after 20161100
    QString retired = QStringLiteral("please recycle"); // 6, after 20161100
    QString label = QStringLiteral("-");                // 7, after 20161025
    QString heartRateLabel = QStringLiteral("-");       // 8, after 20161027
    QString heartRateAddress = QStringLiteral("-");     // 9, after 20161101
    quint64 decaNID = 0;                                // 10, after 20161114
    quint64 decaEUI = 0;                                // 11, after 20161114
    qint8 position = 0;                                 // 12, after 20170500
    double location[3] = {0, 0, 0};                     // 13, after 20170500
    qint8 reserved = 0;                                 // 14, after 20170500
    qint8 role = 0;                                     // 15, after 20170500
    QDateTime modified;                                 // 16, after 20190106
};

// The record's bytes. `fieldEnds`, when given, receives the offset after
// each written field (first entry: after the version).
QByteArray deviceRecordBytes(const DeviceRecordFields& fields, QList<int>* fieldEnds = nullptr);

// A stored text with a given byte count in front of `payload` (for damaged
// length fields); the payload is written as is.
QByteArray storedTextWithLength(quint32 byteCount, const QByteArray& payload = QByteArray());

} // namespace quelto::test
