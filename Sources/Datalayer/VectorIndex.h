#pragma once

#include <QString>
#include <QVector>

class QDataStream;

// One component of a vector track: how it is laid out in device data, how a
// raw integer becomes a value, and how it is shown. Its position in the
// track's component list is its column.
class VectorIndex
{
public:
    VectorIndex(const QString& label, quint8 byteWidth, bool isSigned, double scaleFactor, const QString& unit,
                qint16 precision);

    quint8 ByteWidth;   // bytes in a vector sample of device data
    bool Signed;        // two's complement (true) or unsigned raw integer
    double ScaleFactor; // raw integer -> value in Unit
    QString Label;
    QString Unit;
    qint16 precision; // decimal places shown; -1 = none of its own
};

// Component record inside track records. The stream's version and byte order
// are the caller's (the enclosing record sets them). The precision is not
// stored; the unit only from format version 20161212 on.
QDataStream& operator<<(QDataStream& out, const VectorIndex& component);
QDataStream& operator<<(QDataStream& out, VectorIndex* component);
QDataStream& operator>>(QDataStream& in, VectorIndex& component);
// Makes a new component (empty label, width 0, unsigned, scale 0, unit "-",
// precision -1) and reads the record into it. The caller owns it, also when
// the read failed.
QDataStream& operator>>(QDataStream& in, VectorIndex*& component);

// The component list of a track: a 32-bit count, then the records in order.
// The list owns its components: reading deletes the ones it held before, and
// a list cut short ends empty with every component read so far deleted. A
// count or text length larger than the bytes left fails the stream before
// anything is allocated for it.
QDataStream& operator<<(QDataStream& out, const QVector<VectorIndex*>& components);
QDataStream& operator>>(QDataStream& in, QVector<VectorIndex*>& components);
