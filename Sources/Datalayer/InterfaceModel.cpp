/*
 * Presents the discovered Bluetooth devices to views as address, name and pairing state, and finds
 * a record by its address. Values are read from the items on request, with no copy kept here.
 */
#include "Datalayer/InterfaceModel.h"

#include "Datalayer/InterfaceItem.h"

#include <QDebug>

InterfaceModel::InterfaceModel(QObject* parent)
    : StandardModel(parent, true)
{
    qDebug().noquote().nospace() << " In InterfaceModel constructor.  pointer: " << static_cast<const void*>(this);
}

InterfaceModel::~InterfaceModel() = default;

QVariant InterfaceModel::data(const QModelIndex& index, int role) const
{
    // Also catches an invalid index, whose row is -1.
    if (dataList == nullptr || index.row() < 0 || index.row() >= dataList->size())
        return QVariant();
    const auto* item = qobject_cast<const InterfaceItem*>(dataList->at(index.row()));
    if (item == nullptr)
        return QVariant();
    switch (role) {
    case AddressRole:
        // Lower-case hexadecimal, unlike the belts' address text: 0xA1B2 gives "a1b2".
        return QString::number(item->getBtAddress(), 16);
    case NameRole:
        return item->getName();
    case IsPairedRole:
        return item->isPaired();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> InterfaceModel::roleNames() const
{
    return {{AddressRole, "Address"}, {NameRole, "Name"}, {IsPairedRole, "IsPaired"}};
}

InterfaceItem* InterfaceModel::getInterfaceItem(quint64 address) const
{
    if (dataList == nullptr)
        return nullptr;
    InterfaceItem* found = nullptr;
    for (Storable* storable : qAsConst(*dataList)) {
        auto* item = qobject_cast<InterfaceItem*>(storable);
        // The loop runs on after a match, so a later one replaces it: with equal addresses at rows
        // 0 and 3, row 3 is returned.
        if (item != nullptr && item->getBtAddress() == address)
            found = item;
    }
    return found;
}
