/*
 * Keeps the belt list current from two sources, live reports and stored files, and offers a
 * filtered view of it. A report either refreshes a known belt or creates, saves and lists a new
 * one; a loaded file arrives through addHrBelt. Both paths end in reorder, so a row number is good
 * only until the next report or load. Role reads go from data through getDataByIndex to the belt's
 * own locked getters. The proxy at the end passes rows on after asking the kit model whether a
 * belt is taken.
 */
#include "Datalayer/HrBeltModel.h"

#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/MerlaKitModel.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>

HrBeltModel::HrBeltModel()
    : StandardModel(nullptr, true)
{
    setEraseFileOnRemove(true);
    updateTimer = new QTimer(this);
}

HrBeltModel::~HrBeltModel() = default;

QList<HrBeltDevice*> HrBeltModel::belts() const
{
    // Copies the pointers under the lock, so callers can loop without holding it. An entry that is
    // no belt becomes null instead of being skipped, which keeps positions equal to the list's
    // rows; callers must therefore test for null.
    QList<HrBeltDevice*> result;
    QMutexLocker locker(&listMutex);
    for (Storable* item : qAsConst(*dataList))
        result << qobject_cast<HrBeltDevice*>(item);
    return result;
}

QHash<int, QByteArray> HrBeltModel::roleNames() const
{
    return {{BtAddressRole, "BtAddress"},
            {NameRole, "Name"},
            {RssiRole, "Rssi"},
            {TypeRole, "Type"},
            {LastUpdateRole, "LastUpdate"},
            {SecondsSinceLastUpdate, "SecondsSinceLastUpdate"},
            {DisplayRole, "DisplayName"}};
}

QVariant HrBeltModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    return getDataByIndex(index.row(), role);
}

QVariant HrBeltModel::getDataByIndex(int row, int role) const
{
    // Any row outside the list, including the -1 of getIndexByBtAddress, gives null here and so an
    // invalid value.
    HrBeltDevice* belt = getDeviceByIndex(row);
    if (belt == nullptr)
        return QVariant();
    switch (role) {
    case BtAddressRole:
        return belt->getBtAddress();
    case NameRole:
        return belt->getName();
    case RssiRole:
        return int(belt->getRssi());
    case TypeRole:
        return belt->getType();
    case LastUpdateRole:
        return belt->getLastUpdate();
    case SecondsSinceLastUpdate:
        return belt->getSecondsSinceLastUpdate();
    case DisplayRole:
        // A belt named "Run" with address 0xA1B2 and type "T2" reads "Run_A1B2_T2".
        return belt->getName() + "_" + belt->getBtAddress() + "_" + belt->getType();
    default:
        return QVariant();
    }
}

HrBeltDevice* HrBeltModel::getDeviceByIndex(int row) const
{
    QMutexLocker locker(&listMutex);
    if (row < 0 || row >= dataList->size())
        return nullptr;
    return qobject_cast<HrBeltDevice*>(dataList->at(row));
}

int HrBeltModel::getIndexByBtAddress(const QString& address) const
{
    const QList<HrBeltDevice*> list = belts();
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row) != nullptr && list.at(row)->getBtAddress() == address)
            return row;
    }
    // Not row 0: that would answer another belt's values for this address.
    return -1;
}

QVariant HrBeltModel::getDataByBtAddress(QString address, int role) const
{
    return getDataByIndex(getIndexByBtAddress(address), role);
}

HrBeltDevice* HrBeltModel::getDeviceBySerial(quint64 address) const
{
    // The number is turned into the same text form that getBtAddress returns, so the comparison
    // matches equal numbers.
    const QString text = HrBeltDevice::addressText(address);
    for (HrBeltDevice* belt : belts()) {
        if (belt != nullptr && belt->getBtAddress() == text)
            return belt;
    }
    qCCritical(quData).noquote() << "HR Belt Device with Bluetooth Adress " + text + " not found.";
    return nullptr;
}

void HrBeltModel::reorder()
{
    qCInfo(quData).noquote() << " Before ordering HeartRateBelt Model";
    // The reset makes attached views read all rows again. The inner block releases listMutex
    // before endResetModel, because views answering it call back into getDeviceByIndex, which
    // takes that mutex.
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        // Objects that are no belt never come before another: at the end.
        auto end = std::stable_partition(dataList->begin(), dataList->end(),
                                         [](Storable* item) { return qobject_cast<HrBeltDevice*>(item) != nullptr; });
        // The static casts below rely on the partition above: up to end there are only belts.
        std::stable_sort(dataList->begin(), end, [](Storable* x, Storable* y) {
            auto* a = static_cast<HrBeltDevice*>(x);
            auto* b = static_cast<HrBeltDevice*>(y);
            const QDateTime timeA = a->getLastUpdate();
            const QDateTime timeB = b->getLastUpdate();
            // Positive when a was seen later: a at 12:00:05 and b at 12:00:00 give 5, so a comes
            // first. At 0 the stronger signal wins, -60 before -75.
            const qint64 seconds = timeB.secsTo(timeA);
            if (seconds != 0)
                return seconds > 0; // the more recently seen first
            return a->getRssi() > b->getRssi();
        });
    }
    endResetModel();
    qCInfo(quData).noquote() << " After ordering HeartRateBelt Model";
}

void HrBeltModel::addHrBelt(HrBeltDevice* belt)
{
    if (belt == nullptr)
        return;
    // Qt does not allow a parent that lives in another thread, and a belt that already has a
    // parent keeps it.
    if (belt->parent() == nullptr && belt->thread() == thread())
        belt->setParent(this);
    prependItem(belt);
    reorder();
}

// The signal strength may come signed or as an unsigned byte: "-60" and "196" both leave 0xC4
// after the mask, which reads as -60.
void HrBeltModel::HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name)
{
    // Out of range or not a number reads as 0; the low 8 bits are kept.
    const qint8 rssi = qint8(quint8(Rssi.trimmed().toInt() & 0xFF));
    const QDateTime reportTime = QueltoHelper::currentDateTime();
    // Colons are dropped before parsing, so "A1:B2" is read as "A1B2". A result of 0 counts as no
    // address and ends the report.
    const quint64 address = Helper::quint64FromHexString(QString(BtAddress).remove(':'));
    if (address == 0) {
        qCWarning(quData).noquote() << "Invalid heartrate belt, adress 0: " + Name;
        return;
    }
    // For a known belt only time and signal strength are taken; the name and type from its first
    // report stay.
    if (HrBeltDevice* known = getDeviceBySerial(address)) {
        known->update(reportTime, rssi);
        ItemChanged(known);
    } else {
        auto* belt = new HrBeltDevice(reportTime, address, rssi, ConnType, Name);
        belt->setParent(this);
        belt->saveToDisk();
        prependItem(belt);
        qCInfo(quData).noquote() << "Storing new Heartrate belt";
    }
    reorder();
}

void HrBeltModel::deleteHrBelt(QString name)
{
    // belts() returns a copy, so removing from the model does not disturb this loop. Each belt
    // with that name goes, not just the first.
    for (HrBeltDevice* belt : belts()) {
        if (belt != nullptr && belt->getName() == name)
            removeItem(belt); // erases its file
    }
}

void HrBeltModel::reloadStorables()
{
    // addHrBelt does not look for an address already listed, so the list is emptied before the
    // files are read again.
    clear();
    auto* scanner = new HrBeltDevice();
    // Connected before the scan starts, so no loaded belt is missed.
    connect(scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk, this, &HrBeltModel::addHrBelt);
    scanner->scanForFilesAndLoadParallel(true);
}

// ---- the unassigned-belt view ----------------------------------------------------------------

FilteredHrBeltModel::FilteredHrBeltModel(QAbstractItemModel* source, HrFilter filter, KitModel* kits, QObject* parent)
    : QSortFilterProxyModel(parent)
    , kitModel(qobject_cast<MerlaKitModel*>(kits))
    , thisFilter(filter)
{
    setSourceModel(source);
    // Passes the source's count signal on as this view's own. With a source of another type, only
    // updateFilter announces a count.
    if (auto* standard = qobject_cast<StandardModel*>(source))
        connect(standard, &StandardModel::modelCountChanged, this, &FilteredHrBeltModel::modelCountChanged);
}

FilteredHrBeltModel::~FilteredHrBeltModel() = default;

int FilteredHrBeltModel::getModelCount() const
{
    return rowCount(QModelIndex());
}

FilteredHrBeltModel::HrFilter FilteredHrBeltModel::filterKind() const
{
    return thisFilter;
}

MerlaKitModel* FilteredHrBeltModel::getKitModel() const
{
    return kitModel;
}

void FilteredHrBeltModel::updateFilter()
{
    qDebug().noquote() << "updating heartrate filter";
    // Nothing here listens to the kit model. After a belt is given to or taken from a kit, this
    // call makes the rows be judged again without waiting for a change in the source.
    invalidateFilter();
    emit modelCountChanged();
}

bool FilteredHrBeltModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (thisFilter == SHOW_ALL)
        return true;
    // Without a MERLA kit model no kit holds a belt.
    if (kitModel == nullptr)
        return true;
    const QModelIndex at = sourceModel()->index(sourceRow, 0, sourceParent);
    // The kit model is asked with the address text of HrBeltDevice::addressText, upper-case and
    // without colons.
    const QString address = sourceModel()->data(at, HrBeltModel::BtAddressRole).toString();
    return !kitModel->isHrAssigned(address);
}
