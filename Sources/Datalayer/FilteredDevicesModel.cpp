/*
 * Decides row by row which entries of a devices model a view shows. The constructor fixes the
 * filter kind and the type letter; filterAcceptsRow combines them with the row's online state,
 * role and serial. The setters that take an id refill devsToFilter, a list of serials that two of
 * the filter kinds leave out of their rows, and a completed lookup ends in updateFilter, which
 * retests the rows and announces the count. Place and measurement lookups go through two function
 * pointers shared by all views in the process.
 */
#include "Datalayer/FilteredDevicesModel.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <atomic>

namespace {
std::atomic<FilteredDevicesModel::PlaceAnchorsSource> placeAnchorsSource{nullptr};
std::atomic<FilteredDevicesModel::MeasurementDevicesSource> measurementDevicesSource{nullptr};

// Character 12 of a firmware text is the device type letter; shorter texts have none.
QString typeLetter(const QString& firmware)
{
    // Positions count from 0, so "ABCDEFGHIJKLMNO" gives "M"; a text of exactly 12 characters ends
    // at position 11 and gives an empty string.
    return firmware.size() > 12 ? firmware.mid(12, 1) : QString();
}
} // namespace

// Takes effect at a view's next setDecaPlaceID call; lists already filled stay as they are. Null
// brings back DecaKitModel::placeAnchors.
void FilteredDevicesModel::setPlaceAnchorsSource(PlaceAnchorsSource source)
{
    placeAnchorsSource.store(source);
}

// There is no fallback here as there is for places: with null, setMeasurementID leaves the list
// empty.
void FilteredDevicesModel::setMeasurementDevicesSource(MeasurementDevicesSource source)
{
    measurementDevicesSource.store(source);
}

// Filter kind and type letter are set before the source is attached, because the proxy may test
// rows from then on. The letter is read once, so a view keeps it for its whole life.
FilteredDevicesModel::FilteredDevicesModel(DevicesModel* source, DeviceFilter filter, MeasurementController* controller,
                                           KitModel* kits, QObject* parent)
    : QSortFilterProxyModel(parent)
    , measurementController(controller)
    , kitModel(kits)
    , thisFilter(filter)
    , deviceType(QueltoHelper::getInstance()->getAppDeviceType().left(1))
{
    setDynamicSortFilter(true);
    setSourceModel(source);
    if (source != nullptr)
        connect(source, &StandardModel::modelCountChanged, this, &FilteredDevicesModel::modelCountChanged);
}

FilteredDevicesModel::~FilteredDevicesModel() = default;

int FilteredDevicesModel::getModelCount() const
{
    return rowCount();
}

// Without a kit model, SHOW_UNASSIGNED offers every online device that passes the type check.
bool FilteredDevicesModel::kitListsSerial(const QString& serial) const
{
    if (kitModel == nullptr)
        return false; // no kit model: no kit lists anything
    return kitModel->contains(serial);
}

bool FilteredDevicesModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (source == nullptr)
        return false;
    const QModelIndex row = source->index(sourceRow, 0, sourceParent);
    const bool online = row.data(DevicesModel::OnlineRole).toBool();
    // A firmware text too short for a letter gives an empty one, which differs from any non-empty
    // deviceType, so such a device shows only while ShowAllDeviceTypes is true.
    const QString letter = typeLetter(row.data(DevicesModel::FirmwareRole).toString());

    // Read per row on purpose: the setting may change while a view is shown.
    if (!QueltoHelper::getInstance()->getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool() && letter != deviceType)
        return false;

    switch (thisFilter) {
    case SHOW_ONLINE:
        return online;
    case SHOW_OFFLINE:
        return !online;
    case SHOW_UNASSIGNED:
        return online && !kitListsSerial(row.data(DevicesModel::DeviceSerialRole).toString());
    case SHOW_DECA_UNASSIGNED_ANCHORS: {
        if (!online)
            return false;
        const quint8 role = quint8(row.data(DevicesModel::DeviceRole).toUInt());
        if (role != QueltoteDevice::ROLE_ANCHOR && role != QueltoteDevice::ROLE_TIMEMASTER)
            return false;
        // An empty list excludes nothing, so the serial need not be parsed.
        if (devsToFilter.isEmpty())
            return true;
        const quint64 serial = Helper::quint64FromHexString(row.data(DevicesModel::DeviceSerialRole).toString());
        return !devsToFilter.contains(serial);
    }
    case SHOW_DECA_TAGS:
        return online && quint8(row.data(DevicesModel::DeviceRole).toUInt()) == QueltoteDevice::ROLE_TAG;
    // The online state is not tested here, so offline devices are offered too.
    case SHOW_UNASSIGNED_IN_KIT: {
        const quint64 serial = Helper::quint64FromHexString(row.data(DevicesModel::DeviceSerialRole).toString());
        return !devsToFilter.contains(serial);
    }
    }
    return true;
}

// The rows are retested before the signal goes out, so a listener that reads Count gets the new
// number. The signal is sent even when the number stays the same.
void FilteredDevicesModel::updateFilter()
{
    qDebug().noquote() << "updating device filter";
    invalidateFilter();
    emit modelCountChanged();
}

// The old list is dropped first, so an unknown place or a missing kit model leaves it empty;
// SHOW_DECA_UNASSIGNED_ANCHORS then offers every online anchor and time master that passes the
// type check.
void FilteredDevicesModel::setDecaPlaceID(QString placeId)
{
    devsToFilter.clear();
    QList<PlaceAnchor> anchors;
    bool found = false;
    if (kitModel == nullptr) {
        qDebug().noquote() << "No kit model to look up the place in";
    } else {
        // The places of the UWB kit model itself, unless a source stands in for them.
        const PlaceAnchorsSource set = placeAnchorsSource.load();
        // The shared pointer is loaded once and tested as a local copy, so a change from another
        // thread cannot slip in between test and call.
        const PlaceAnchorsSource source = set ? set : &DecaKitModel::placeAnchors;
        found = source(kitModel, Helper::quint64FromHexString(placeId), &anchors);
    }
    if (found) {
        for (const PlaceAnchor& anchor : qAsConst(anchors)) {
            devsToFilter << anchor.serial;
            qDebug().noquote().nospace() << "Anchor with position " << anchor.position << " found.";
        }
        qDebug().noquote().nospace() << "placeID: " << placeId << " has " << devsToFilter.size() << " assigned anchors";
    } else {
        qDebug().noquote() << "cleared devices to filter";
    }
    updateFilter();
}

void FilteredDevicesModel::setKolmKitID(QString kitId)
{
    devsToFilter.clear();
    if (kitModel == nullptr) {
        qDebug().noquote() << "No kit model to look up the KOLM kit in";
        return;
    }
    auto* kit = qobject_cast<KolmKit*>(kitModel->getKitByID(Helper::quint64FromHexString(kitId)));
    // No such KOLM kit: the list stays empty and the rows are not filtered again.
    if (kit == nullptr)
        return;
    // A serial of 0 counts as no device and is skipped, so the list ends with at most two entries.
    if (const quint64 left = kit->getLeftSerial())
        devsToFilter << left;
    if (const quint64 right = kit->getRightSerial())
        devsToFilter << right;
    updateFilter();
}

void FilteredDevicesModel::setMeasurementID(QString measurementId)
{
    devsToFilter.clear();
    if (measurementController == nullptr) {
        qDebug().noquote() << "No measurement controller to look up the measurement's devices";
    } else if (const MeasurementDevicesSource source = measurementDevicesSource.load()) {
        devsToFilter = source(measurementController, Helper::quint64FromHexString(measurementId));
    }
    QueltoHelper::getInstance()->setLoggingFilter();
    qDebug().noquote().nospace() << "measurementID: " << measurementId << " has " << devsToFilter.size() << " devices";
    updateFilter();
}
