/*
 * Supplies a minimal kit class, its model and raw record bytes for tests of code that works with
 * kits. While a TestKitEdition lives, the factories registered in KitEditions create, clone and
 * model TestKit objects for that edition. The device serials live in one text attribute, which
 * setDevices() writes and getKitDeviceSerials() parses. kitRecordBytes() builds a record without a
 * kit object, so a test can choose its version and cut it at field borders.
 */
#include "support/TestKit.h"

#include "Datalayer/KitEditions.h"
#include "Datalayer/Storable.h"
#include "Helper.h"

#include <QDataStream>
#include <QIODevice>

namespace quelto::test {

TestKit::TestKit(quint64 id)
    : Kit(id)
{
}

QString TestKit::fileEnding()
{
    return QStringLiteral("tkt");
}

QList<quint64> TestKit::getKitDeviceSerials() const
{
    QList<quint64> serials;
    const QString text = getKitAttributeQML(ATTR_DEVICES);
    // Skipping empty parts makes an empty attribute an empty list instead of one bogus serial.
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        serials << Helper::quint64FromHexString(part);
    return serials;
}

// Replaces the whole list; serials 26 and 255 are stored as "1a,ff".
void TestKit::setDevices(const QList<quint64>& serials)
{
    QStringList parts;
    for (quint64 serial : serials)
        parts << QString::number(serial, 16);
    setKitAttribute(ATTR_DEVICES, parts.join(','));
}

// The copy carries the same id and belongs to the caller.
TestKit* TestKit::clone()
{
    auto* copy = new TestKit(getID());
    copyStoredFieldsTo(copy);
    return copy;
}

Kit* TestKit::createEmpty() const
{
    return new TestKit(0);
}

TestKitEdition::TestKitEdition(int edition)
    : edition(edition)
    , previous(KitEditions::kitClass(edition))
{
    // The edition's former class was already saved in the initializer list, before the replacement
    // at the end of this body.
    KitEditions::KitClass kitClass;
    kitClass.create = []() -> Kit* { return new TestKit(0); };
    kitClass.clone = [](Kit* kit) -> Kit* {
        auto* own = qobject_cast<TestKit*>(kit);
        // A kit of another class gives null instead of a wrong cast.
        return own ? own->clone() : nullptr;
    };
    kitClass.createModel = [](DevicesModel* devModel, MeasurementController* controller,
                              bool inMeasurement) -> KitModel* {
        return new TestKitModel(devModel, controller, inMeasurement, nullptr);
    };
    KitEditions::setKitClass(edition, kitClass);
}

TestKitEdition::~TestKitEdition()
{
    // Two objects for the same edition must end in reverse order, or the earlier one's class comes
    // back.
    KitEditions::setKitClass(edition, previous);
}

QVariant TestKitModel::data(const QModelIndex& index, int role) const
{
    Kit* kit = getKitByIndex(index.row());
    if (!index.isValid() || kit == nullptr)
        return QVariant();
    if (role == IdRole)
        return kit->getName();
    if (role == SelectedRole)
        return kit->isSelected();
    return QVariant();
}

QHash<int, QByteArray> TestKitModel::roleNames() const
{
    return {{IdRole, "KitId"}, {SelectedRole, "Selected"}};
}

void TestKitModel::setKitUploaded(Kit* kit) const
{
    // The override is const, so the count goes through a cast; the model itself must not be a
    // const object.
    Q_UNUSED(kit)
    ++const_cast<TestKitModel*>(this)->uploadedCalls;
}

void TestKitModel::checkIfStateRevert(Measurement* measurement)
{
    Q_UNUSED(measurement)
    ++stateRevertCalls;
}

QByteArray kitRecordBytes(const KitRecordFields& fields, QList<int>* fieldEnds)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(out);
    // Offsets are appended without clearing the list. Version and id take eight bytes each, so an
    // empty list starts with 8 and 16.
    auto mark = [&]() {
        if (fieldEnds)
            fieldEnds->append(bytes.size());
    };
    out << fields.version;
    mark();
    out << fields.id;
    mark();
    out << fields.attributes;
    mark();
    // The limits are exclusive: version 20180225 ends after the attributes, 20190106 adds
    // `processed`, and 20190107 has all five fields.
    if (quint64(fields.version) > 20180225) {
        out << fields.processed;
        mark();
    }
    if (quint64(fields.version) > 20190106) {
        out << fields.modified;
        mark();
    }
    return bytes;
}

} // namespace quelto::test
