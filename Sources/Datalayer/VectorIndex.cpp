#include "Datalayer/VectorIndex.h"

#include "Datalayer/Storable.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDataStream>

namespace {

// Records up to this version carry no unit.
constexpr quint64 kLastVersionWithoutUnit = 20161211;
// Smallest possible component record: version, width, sign, scale and a
// null label, without unit.
constexpr qint64 kMinComponentRecordBytes = 8 + 1 + 1 + 8 + 4;

void writeRecord(QDataStream& out, quint8 byteWidth, bool isSigned, double scaleFactor, const QString& label,
                 const QString& unit)
{
    out << qint64(Helper::SerializationVersion()) << qint8(byteWidth) << isSigned << scaleFactor << label << unit;
}

} // namespace

VectorIndex::VectorIndex(const QString& label, quint8 byteWidth, bool isSigned, double scaleFactor, const QString& unit,
                         qint16 precision)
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
    writeRecord(out, component.ByteWidth, component.Signed, component.ScaleFactor, component.Label, component.Unit);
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
    if (in.status() != QDataStream::Ok || !Storable::readBoundedString(in, label))
        return in;
    QString unit = component.Unit;
    if (quint64(version) > kLastVersionWithoutUnit && !Storable::readBoundedString(in, unit))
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
    if (!Storable::readCount(in, count, kMinComponentRecordBytes))
        return in;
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
