/*
 * Presents ORVEL kits as rows and keeps them in line with the live device records. A change in the
 * device registry arrives in update(), which turns the row into a serial, copies the live values
 * into the kits' device copies through updateDevice, advances the kit state and then reports the
 * kit rows as changed. The kit state is stored as a kit attribute, so it travels with the kit.
 * Rows may be null, and the methods that walk over them skip such entries.
 */
#include "Datalayer/OrvelKitModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvelKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QLoggingCategory>
#include <algorithm>

namespace {
// A missing or non-numeric attribute gives 0, which is STATE_CONFIGURED, so a kit without a stored
// state starts at the beginning of the state machine.
int kitState(Kit* kit)
{
    bool ok = false;
    const int state = kit->getKitAttribute(OrvelKit::ATTR_KIT_STATE).toInt(&ok);
    return ok ? state : 0;
}
} // namespace

bool orderOrvelKitsOperatorCaseInsensitive(Storable* a, Storable* b)
{
    // A null counts as equal to any kit, which is no consistent order in a mixed list; reorder()
    // therefore moves nulls out of the sorted range first.
    if (a == nullptr || b == nullptr)
        return false;
    // Plain text order without regard to case: "Kit A" comes before "kit b", and "10" comes before
    // "9".
    return static_cast<Kit*>(a)->getName().toLower() < static_cast<Kit*>(b)->getName().toLower();
}

OrvelKitModel::OrvelKitModel(DevicesModel* devModel, MeasurementController* measurementController,
                             bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, measurementController, isKitsInMeasurement, parent)
{
}

KitEditions::KitClass OrvelKitModel::editionKitClass()
{
    KitEditions::KitClass kitClass;
    // The functions of this table return new objects without a parent, so the caller has to take
    // ownership.
    kitClass.create = []() -> Kit* { return new OrvelKit(0); };
    kitClass.clone = [](Kit* kit) -> Kit* {
        auto* own = qobject_cast<OrvelKit*>(kit);
        // A kit of another edition gives null instead of a wrongly typed copy.
        return own ? own->clone() : nullptr;
    };
    kitClass.createModel = [](DevicesModel* devModel, MeasurementController* controller,
                              bool inMeasurement) -> KitModel* {
        return new OrvelKitModel(devModel, controller, inMeasurement, nullptr);
    };
    return kitClass;
}

QVariant OrvelKitModel::data(const QModelIndex& index, int role) const
{
    Kit* kit = index.isValid() ? getKitByIndex(index.row()) : nullptr;
    if (kit == nullptr)
        return QVariant();
    switch (role) {
    case KitIDRole:
        // The id goes out as lower-case hexadecimal text without leading zeros: 255 becomes "ff".
        return QString::number(kit->getID(), 16);
    case SelectedRole:
        return kit->isSelected();
    case RangeConfig: {
        bool ok = false;
        const int range = kit->getKitAttribute(OrvelKit::ATTR_KIT_SENSOR_CONFIG).toInt(&ok);
        return ok ? range : 0;
    }
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> OrvelKitModel::roleNames() const
{
    return {{KitIDRole, "KitID"}, {SelectedRole, "KitSelected"}, {RangeConfig, "SensorRange"}};
}

void OrvelKitModel::setData(int row, const QVariant& value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qDebug().noquote().nospace() << "Set value in orvel Kitsmodel. Role: " << roleName << " value: " << value
                                 << " index: " << row << " Kit: " << kit;
    if (kit == nullptr)
        return;
    // Only the selection and the range can be written; other roles, the id among them, are
    // ignored.
    if (roleName == SelectedRole)
        kit->setSelected(value.toBool());
    else if (roleName == RangeConfig)
        kit->setKitAttribute(OrvelKit::ATTR_KIT_SENSOR_CONFIG, value);
}

void OrvelKitModel::updateKitState(Kit* kit) const
{
    if (kit == nullptr)
        return;
    // The state moves forward by one step per call at most. KIT_FULLY must hold for one of the two
    // device states by itself. Devices waiting to record count as running, and a low battery
    // counts as stopped. Uploaded and exported kits are left alone here.
    const int state = kitState(kit);
    if (state == OrvelKit::STATE_CONFIGURED) {
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_RUNNING) == KIT_FULLY
            || isKitInDeviceState(kit, QueltoteDevice::STATE_WAIT_RECORD) == KIT_FULLY)
            setNewKitState(kit, OrvelKit::ATTR_KIT_STATE, OrvelKit::STATE_RUNNING);
    } else if (state == OrvelKit::STATE_RUNNING) {
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE) == KIT_FULLY
            || isKitInDeviceState(kit, QueltoteDevice::STATE_LOW_BATTERY) == KIT_FULLY)
            setNewKitState(kit, OrvelKit::ATTR_KIT_STATE, OrvelKit::STATE_STOPPED);
    }
}

void OrvelKitModel::setKitUploaded(Kit* kit) const
{
    // Set without looking at the former state, so the caller decides when the upload is complete.
    setNewKitState(kit, OrvelKit::ATTR_KIT_STATE, OrvelKit::STATE_UPLOADED);
}

void OrvelKitModel::update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles)
{
    Q_UNUSED(indexEnd) // a report over several rows counts for its first row
    Q_UNUSED(roles)
    if (devModel == nullptr || !indexStart.isValid())
        return;
    const quint64 serial = Helper::quint64FromHexString(
        devModel->data(devModel->index(indexStart.row(), 0), DevicesModel::DeviceSerialRole).toString());
    // The copies are refreshed before any row is reported, so a view that reads in answer to
    // dataChanged finds the new values.
    updateDevice(serial);
    const QList<Kit*> list = kits();
    for (int row = 0; row < list.size(); ++row) {
        Kit* kit = list.at(row);
        if (kit == nullptr || !kit->getKitDeviceSerials().contains(serial))
            continue;
        updateKitState(kit);
        // The empty role list tells views that all roles of the row may have changed.
        emit dataChanged(index(row, 0), index(row, 0), {});
    }
    // The selected-kit counts of the base are not kept by this model.
}

void OrvelKitModel::updateDevice(quint64 deviceSerial) const
{
    if (devModel == nullptr)
        return;
    QueltoteDevice* live = devModel->getDeviceBySerial(deviceSerial);
    // A device the registry does not know leaves the copies with their last values.
    if (live == nullptr)
        return;
    for (Kit* kit : kits()) {
        auto* orvel = qobject_cast<OrvelKit*>(kit);
        if (orvel == nullptr || !orvel->hasDevice(deviceSerial))
            continue;
        QueltoteDevice* copy = orvel->getDevice(deviceSerial);
        // The setters skip equal values, so a refresh without news stays silent, apart from a NaN
        // ping time. Label and body position are not touched; the position belongs to the kit's
        // copy.
        copy->setState(live->getState());
        // When the copy goes offline, this also sets its state to STATE_NOT_CONNECTED, overriding
        // the state written just before.
        copy->setOnline(live->getOnline());
        copy->setUsbConnected(live->getUsbConnected());
        copy->setBtConnected(live->getBtConnected());
        copy->setBatVoltage(live->getBatVoltage());
        copy->setWifiConnected(live->getWifiConnected());
        // The getter gives 0 while Wi-Fi is down, so the copy stores 0 then and not the last
        // quality.
        copy->newWifiLinkQuality(live->getWifiLinkQuality());
        copy->newPingTime(live->getPingTime());
        copy->setFeatures(live->getDeviceFeatures());
        copy->setMemoryLevel(live->getMemoryLevel());
    }
}

void OrvelKitModel::updateAllDevices()
{
    for (Kit* kit : kits()) {
        if (kit == nullptr)
            continue;
        // updateDevice already covers all kits that hold the serial, so a device in two kits is
        // handled twice; the second pass finds equal values.
        for (quint64 serial : kit->getKitDeviceSerials())
            updateDevice(serial);
    }
}

int OrvelKitModel::getDevicesCount() const
{
    int count = 0;
    for (Kit* kit : kits()) {
        // Counts entries, not distinct devices: kits of two and three devices give 5 even if they
        // share one.
        if (kit != nullptr)
            count += kit->getKitDeviceSerials().size();
    }
    return count;
}

QString OrvelKitModel::getFirstKitID()
{
    Kit* first = getKitByIndex(0);
    // "0" stands for an empty model or an empty first row.
    return first ? QString::number(first->getID(), 16) : QStringLiteral("0");
}

QString OrvelKitModel::addKitToMeasurement(QString kitID, QString measurementID)
{
    Kit* kit = getKitByIdString(kitID);
    Measurement* measurement =
        measurementController
            ? measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementID))
            : nullptr;
    // An empty text tells the caller that nothing was added, be it an unknown kit, an unknown
    // measurement or a failed copy. On success the id is that of the copy in the measurement.
    if (kit == nullptr || measurement == nullptr)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    return copy ? QString::number(copy->getID(), 16) : QString();
}

void OrvelKitModel::reorder()
{
    // Asked once, so the two messages appear as a pair or not at all.
    const bool log = quData().isInfoEnabled();
    if (log)
        qCInfo(quData).noquote() << " Before ordering orvel Kits Model";
    beginResetModel();
    {
        QMutexLocker locker(&listMutex);
        if (dataList != nullptr) {
            // Nulls go to the end, and only the range before `end` is sorted.
            auto end = std::stable_partition(dataList->begin(), dataList->end(),
                                             [](Storable* item) { return item != nullptr; });
            std::sort(dataList->begin(), end, orderOrvelKitsOperatorCaseInsensitive);
        }
    }
    // The list lock is released by now, because views read the rows again during this call.
    endResetModel();
    if (log)
        qCInfo(quData).noquote() << " After ordering orvel Kits Model";
}
