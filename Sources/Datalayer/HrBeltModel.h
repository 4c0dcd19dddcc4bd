#pragma once

#include "Datalayer/StandardModel.h"

#include <QSortFilterProxyModel>

class HrBeltDevice;
class KitModel;
class MerlaKitModel;
class QTimer;

// The list of all known heart-rate belts, fed by the belt reports that the
// devices' scans relay and by the belt files. Most recently seen first, ties
// within a second by signal strength. A belt is stored once, when first
// reported; later reports refresh it in memory only. The model keeps the
// belts it makes or is given as its children, so a belt dropped from the
// list stays valid for whoever still holds it. GUI thread only.
class HrBeltModel : public StandardModel
{
    Q_OBJECT
public:
    enum HrRole {
        BtAddressRole = 257,
        NameRole = 258,
        RssiRole = 259,
        TypeRole = 260,
        LastUpdateRole = 261,
        SecondsSinceLastUpdate = 262,
        DisplayRole = 263
    };
    Q_ENUM(HrRole)

    HrBeltModel();
    ~HrBeltModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Row of the first belt with exactly that address text; -1 for none.
    int getIndexByBtAddress(const QString& address) const;
    QVariant getDataByIndex(int row, int role) const;
    HrBeltDevice* getDeviceByIndex(int row) const;
    HrBeltDevice* getDeviceBySerial(quint64 address) const;
    // The role's value of the belt with that address text; invalid for none.
    Q_INVOKABLE QVariant getDataByBtAddress(QString address, int role) const;

public slots:
    void reorder() override;
    void addHrBelt(HrBeltDevice* belt);
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    void deleteHrBelt(QString name);
    void reloadStorables();

private:
    QList<HrBeltDevice*> belts() const;
    QTimer* updateTimer = nullptr;
};

// A view of the belt list that can hide the belts some MERLA kit holds. It
// asks the MERLA kit model given at construction; without one (the other
// editions) no belt counts as assigned.
class FilteredHrBeltModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    enum HrFilter { SHOW_ALL = 0, SHOW_UNASSIGNED = 1 };
    Q_ENUM(HrFilter)

    FilteredHrBeltModel(QAbstractItemModel* source, HrFilter filter, KitModel* kits, QObject* parent);
    ~FilteredHrBeltModel() override;

    int getModelCount() const;
    HrFilter filterKind() const;
    MerlaKitModel* getKitModel() const;
    Q_INVOKABLE void updateFilter();

signals:
    void modelCountChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MerlaKitModel* kitModel = nullptr;
    HrFilter thisFilter = SHOW_ALL;
};
