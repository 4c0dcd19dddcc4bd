#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMutex>

class Storable;

// The table-model base behind every list on the screens: a flat table over a
// list of stored objects (its own list or one another object owns), one
// column per role, insertion at the top, removal that also erases the
// object's file, sorting by display name and re-notification of a row when
// its object reports a change. Subclasses supply the roles and their values.
//
// The model never creates, deletes or disconnects the objects it lists. It
// has no parent (so it can be moved to another thread right after
// construction). The list is changed on the model's thread only; every change
// of the list itself holds listMutex (never across a signal), so subclasses
// can answer lookups from other threads under the same lock.
class StandardModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getCount NOTIFY modelCountChanged)
public:
    StandardModel(QObject* parent, bool createLocalList);
    ~StandardModel() override;

    // A flat table: a valid parent has no rows and no columns.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override = 0;
    QHash<int, QByteArray> roleNames() const override = 0;

    void setEraseFileOnRemove(bool doErase);
    void setUpdateFileOnChange(bool doUpdate);
    void setReorder();
    void resetReorder();

    QList<Storable*>* getDataList();
    void setDataList(QList<Storable*>* list);
    void registerItem(Storable* itemToAdd);
    void prependItem(Storable* itemToAdd);
    void removeItem(Storable* item);
    // A row outside the list removes and erases nothing and answers false.
    Q_INVOKABLE bool removeRow(int row, const QModelIndex& parent);
    Q_INVOKABLE bool removeRow(int row);
    void clear();
    // The last row whose value of the named role, as text, equals SearchValue;
    // -1 for none. An unknown role name means role 0.
    Q_INVOKABLE int getIndexOfValue(QString SearchValue, QString Role);
    int getCount() const;

public slots:
    void ItemChanged(Storable* item);
    void updateOnDisk(Storable* item);
    virtual void reorder();

signals:
    void modelCountChanged();

protected:
    bool doReorderOnItemChanged = false;
    QList<Storable*>* dataList = nullptr;
    bool eraseFileOnRemove = true;
    bool updateFileOnChange = true;
    // Held for every change of the list (and of the list pointer).
    mutable QMutex listMutex;

private:
    QList<Storable*>* ownList = nullptr;
};

// The sort order of reorder(): true when b's display name is less than a's
// (UTF-16 code units, case-sensitive); false when either is null.
bool orderStorableOperator(Storable* a, Storable* b);
