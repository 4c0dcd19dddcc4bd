/*
 * Presents a list of Storable pointers to Qt views as a table and keeps the views in step with it.
 * Changes to the list sit between Qt's begin and end calls, with listMutex held only around the
 * list operation itself, and those that can alter the count are followed by modelCountChanged.
 * Change signals of the objects arrive through the connections made in registerItem and reach
 * ItemChanged, which announces the row and, if switched on, sorts again.
 */
#include "Datalayer/StandardModel.h"

#include "Datalayer/Storable.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <algorithm>

// The operands are swapped, so names sort in descending order. For "Anna" and "Bert", the call
// with a = Bert and b = Anna compares "Anna" < "Bert" and answers true, which puts Bert first.
bool orderStorableOperator(Storable* a, Storable* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    return b->displayName() < a->displayName();
}

StandardModel::StandardModel(QObject* parent, bool createLocalList)
    : QAbstractTableModel(nullptr) // whoever creates a model owns it
{
    Q_UNUSED(parent)
    if (createLocalList) {
        ownList = new QList<Storable*>();
        dataList = ownList;
    }
}

StandardModel::~StandardModel()
{
    // Only the list made in the constructor is freed. dataList may point to a list of another
    // object, and ownList is null when no local list was asked for, which delete accepts.
    delete ownList;
}

int StandardModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || dataList == nullptr)
        return 0;
    return dataList->size();
}

int StandardModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return roleNames().size();
}

void StandardModel::setEraseFileOnRemove(bool doErase)
{
    eraseFileOnRemove = doErase;
}

void StandardModel::setUpdateFileOnChange(bool doUpdate)
{
    updateFileOnChange = doUpdate;
}

void StandardModel::setReorder()
{
    doReorderOnItemChanged = true;
}

void StandardModel::resetReorder()
{
    doReorderOnItemChanged = false;
}

QList<Storable*>* StandardModel::getDataList()
{
    return dataList;
}

void StandardModel::setDataList(QList<Storable*>* list)
{
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        dataList = list;
    }
    // The connections are made from a copy, after the lock is released. A null list gives an empty
    // copy, and rowCount then answers 0.
    const QList<Storable*> items = list ? *list : QList<Storable*>();
    for (Storable* item : items)
        registerItem(item);
    endResetModel();
    emit modelCountChanged();
}

void StandardModel::registerItem(Storable* itemToAdd)
{
    if (itemToAdd == nullptr)
        return;
    // The unique flag lets an object be registered again, for instance when the same list is set
    // twice. Without it ItemChanged would run once per registration for each change.
    connect(itemToAdd, &Storable::persistentChanged, this, &StandardModel::ItemChanged,
            Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
    connect(itemToAdd, &Storable::volatileChanged, this, &StandardModel::ItemChanged,
            Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
}

void StandardModel::prependItem(Storable* itemToAdd)
{
    beginInsertRows(QModelIndex(), 0, 0);
    {
        QMutexLocker locker(&listMutex);
        dataList->prepend(itemToAdd);
    }
    registerItem(itemToAdd);
    endInsertRows();
    emit modelCountChanged();
}

void StandardModel::removeItem(Storable* item)
{
    // The row of the item is not known here, so the whole model is reset. removeOne drops the
    // first occurrence only and does nothing for an object that is not listed.
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        dataList->removeOne(item);
    }
    // Also for an object the model does not list: its file goes all the same.
    if (eraseFileOnRemove && item != nullptr)
        item->eraseFromDisk();
    endResetModel();
    emit modelCountChanged();
}

bool StandardModel::removeRow(int row, const QModelIndex& parent)
{
    if (row < 0 || row >= rowCount()) {
        // Nothing removed: the answer says so.
        emit modelCountChanged();
        return false;
    }
    beginRemoveRows(parent, row, row);
    // The pointer is fetched before removeAt takes it out of the list, because erasing the file
    // needs the object.
    Storable* item = dataList->at(row);
    if (eraseFileOnRemove && item != nullptr)
        item->eraseFromDisk();
    {
        QMutexLocker locker(&listMutex);
        dataList->removeAt(row);
    }
    endRemoveRows();
    emit modelCountChanged();
    return true;
}

bool StandardModel::removeRow(int row)
{
    return removeRow(row, QModelIndex());
}

void StandardModel::clear()
{
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        dataList->clear();
    }
    endResetModel();
    emit modelCountChanged();
}

void StandardModel::reorder()
{
    qCInfo(quData).noquote() << " Before ordering Standard Model";
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        // Null entries compare equal to everything, which is no ordering the
        // sort can rely on: they go to the end, the rest is sorted.
        auto end =
            std::stable_partition(dataList->begin(), dataList->end(), [](Storable* item) { return item != nullptr; });
        std::sort(dataList->begin(), end, orderStorableOperator);
    }
    endResetModel();
    qCInfo(quData).noquote() << " After ordering Standard Model";
}

int StandardModel::getIndexOfValue(QString SearchValue, QString Role)
{
    const QByteArray name = Role.toUtf8();
    // Stays 0, which is Qt::DisplayRole, when no role has the name asked for.
    int role = 0;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.value() == name) {
            role = it.key();
            break;
        }
    }
    int found = -1;
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        if (data(index(row, 0), role).toString() == SearchValue)
            found = row;
    }
    return found;
}

int StandardModel::getCount() const
{
    return rowCount(QModelIndex());
}

void StandardModel::ItemChanged(Storable* item)
{
    // Connections outlive removal from the list, so a change can come from an object that is no
    // longer listed. indexOf then gives -1 and no row is announced.
    const int row = dataList ? dataList->indexOf(item) : -1;
    if (row >= 0) {
        const QModelIndex changed = index(row, 0);
        // An empty role list tells the views that any role of the row may have changed.
        emit dataChanged(changed, changed, {});
    }
    if (doReorderOnItemChanged)
        reorder();
}

void StandardModel::updateOnDisk(Storable* item)
{
    if (updateFileOnChange && item != nullptr)
        item->saveToDisk();
}
