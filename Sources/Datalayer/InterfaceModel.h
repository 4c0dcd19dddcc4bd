#pragma once

#include "Datalayer/StandardModel.h"

class InterfaceItem;

// The Bluetooth devices found by discovery, newest first. Removing a row
// erases the record's file. The model lists the records; it does not own them.
class InterfaceModel : public StandardModel
{
    Q_OBJECT
public:
    enum InterfaceRoles { AddressRole = Qt::UserRole + 1, NameRole, IsPairedRole };

    explicit InterfaceModel(QObject* parent = nullptr);
    ~InterfaceModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record with that address; of several, the last in list order.
    InterfaceItem* getInterfaceItem(quint64 address) const;
};
