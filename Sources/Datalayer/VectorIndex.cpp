#include "Datalayer/VectorIndex.h"

#include "Log/LoggingCategories.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

// Format version written into every component record (the system-wide
// record format version).
constexpr qint64 kComponentRecordVersion = 20190107;
// Records up to this version carry no unit.
constexpr quint64 kLastVersionWithoutUnit = 20161211;
// Smallest possible component record: version, width, sign, scale and a
// null label, without unit.
constexpr qint64 kMinComponentRecordBytes = 8 + 1 + 1 + 8 + 4;

qint64 bytesLeft(const QDataStream& in)
{
    const QIODevice* device = in.device();
    return device ? device->bytesAvailable() : 0;
}

// Reads a QString in the stream's 5.12 form, refusing a length that the
// remaining bytes cannot hold before anything is allocated.
bool readBoundedString(QDataStream& in, QString& text)
{
    quint32 bytes = 0;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return false;
    if (bytes == 0xFFFFFFFFu) {
        text = QString();
        return true;
    }
    if (bytes == 0) {
        text = QLatin1String("");
        return true;
    }
    if (bytes & 1u) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (qint64(bytes) > bytesLeft(in)) {
        qCWarning(quData) << " Component text length" << bytes << "exceeds the record, refused.";
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    QString result(int(bytes / 2), Qt::Uninitialized);
    if (in.readRawData(reinterpret_cast<char*>(result.data()), int(bytes)) != int(bytes)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const bool streamBigEndian = in.byteOrder() == QDataStream::BigEndian;
    const bool hostBigEndian = QSysInfo::ByteOrder == QSysInfo::BigEndian;
    if (streamBigEndian != hostBigEndian) {
        ushort* units = reinterpret_cast<ushort*>(result.data());
        for (int i = 0; i < result.size(); ++i)
            units[i] = qbswap(units[i]);
    }
    text = result;
    return true;
}

void writeRecord(QDataStream& out, quint8 byteWidth, bool isSigned, double scaleFactor,
                 const QString& label, const QString& unit)
{
    out << kComponentRecordVersion << qint8(byteWidth) << isSigned << scaleFactor << label << unit;
}

} // namespace

VectorIndex::VectorIndex(const QString& label, quint8 byteWidth, bool isSigned, double scaleFactor,
                         const QString& unit, qint16 precision)
    : ByteWidth(byteWidth)
    , Signed(isSigned)
    , ScaleFactor(scaleFactor)
    , Label(label)
    , Unit(unit)
    , precision(precision)
{
}

QDataStream& operator<<(QDataStream& out, const VectorIndex& component)
{
    writeRecord(out, component.ByteWidth, component.Signed, component.ScaleFactor, component.Label,
                component.Unit);
    return out;
}

QDataStream& operator<<(QDataStream& out, VectorIndex* component)
{
    if (component)
        return out << *component;
    // Keeps the record count of the enclosing list right.
    qCWarning(quData) << " Writing an empty component in place of a missing one.";
    writeRecord(out, 0, false, 0.0, QString(), QStringLiteral("-"));
    return out;
}

QDataStream& operator>>(QDataStream& in, VectorIndex& component)
{
    qint64 version = 0;
    qint8 byteWidth = 0;
    bool isSigned = false;
    double scaleFactor = 0.0;
    QString label;
    in >> version >> byteWidth >> isSigned >> scaleFactor;
    if (in.status() != QDataStream::Ok || !readBoundedString(in, label))
        return in;
    QString unit = component.Unit;
    if (quint64(version) > kLastVersionWithoutUnit && !readBoundedString(in, unit))
        return in;
    component.ByteWidth = quint8(byteWidth);
    component.Signed = isSigned;
    component.ScaleFactor = scaleFactor;
    component.Label = label;
    component.Unit = unit;
    return in;
}

QDataStream& operator>>(QDataStream& in, VectorIndex*& component)
{
    component = new VectorIndex(QString(), 0, false, 0.0, QStringLiteral("-"), -1);
    return in >> *component;
}

QDataStream& operator<<(QDataStream& out, const QVector<VectorIndex*>& components)
{
    out << quint32(components.size());
    for (VectorIndex* component : components)
        out << component;
    return out;
}

QDataStream& operator>>(QDataStream& in, QVector<VectorIndex*>& components)
{
    qDeleteAll(components);
    components.clear();
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return in;
    if (qint64(count) > bytesLeft(in) / kMinComponentRecordBytes) {
        qCWarning(quData) << " Component count" << count << "exceeds the record, refused.";
        in.setStatus(QDataStream::ReadPastEnd);
        return in;
    }
    components.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        VectorIndex* component = nullptr;
        in >> component;
        if (in.status() != QDataStream::Ok) {
            delete component;
            qDeleteAll(components);
            components.clear();
            return in;
        }
        components.append(component);
    }
    return in;
}
