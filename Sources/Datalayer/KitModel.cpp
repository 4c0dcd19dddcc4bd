/*
 * Keeps a list of kits and derives their status from the rows of the devices model. A change in
 * the devices model runs update, which refreshes the rows of the kits holding that device,
 * recounts the kits and emits a signal for each count that changed. The list is filled either by a
 * folder scan, which hands in kits one at a time, or by taking over the list of a measurement.
 * Edition models override the virtual hooks, which the shared code here calls for states,
 * activity, availability and order.
 */
#include "Datalayer/KitModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/ArchiveEntries.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QSaveFile>
#include <QUrl>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

// Gives lower-case digits without prefix or leading zeros, so 171 becomes "ab". Device rows are
// looked up by this exact text, so another spelling of the same serial would not be found in the
// row table.
QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

// Attribute read as an integer; absent or not numeric is 0.
int attributeAsInt(Kit* kit, int attribute)
{
    bool ok = false;
    const int value = kit->getKitAttribute(attribute).toInt(&ok);
    return ok ? value : 0;
}

// The local path of a URL the screens pass; a plain path is taken as it is.
// Empty when the text names no local file.
QString localPathOf(const QString& text)
{
    const QUrl url(text);
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty() && !text.isEmpty())
        return QDir::cleanPath(text);
    return QString();
}

} // namespace

KitModel::KitModel(DevicesModel* devModel, MeasurementController* measurementController, bool isKitsInMeasurement,
                   QObject* parent)
    : StandardModel(nullptr, true)
    , devModel(devModel)
    , measurementController(measurementController)
    , isKitsInMeasurement(isKitsInMeasurement)
{
    Q_UNUSED(parent)
    if (devModel != nullptr)
        connect(devModel, &QAbstractItemModel::dataChanged, this, &KitModel::update);
    resetSelectedKitsNumbers();
}

KitModel::~KitModel() = default;

QVariant KitModel::data(const QModelIndex& index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return QVariant();
}

QHash<int, QByteArray> KitModel::roleNames() const
{
    return {};
}

// ---- edition hooks: the neutral base ----------------------------------------------

QString KitModel::kitStateToString(int state) const
{
    Q_UNUSED(state)
    return tr("Unknown Kit State");
}

void KitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    Q_UNUSED(measurementID)
}

void KitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    Q_UNUSED(measurementID)
}

// All three checks ask for KIT_FULLY, so one device that is offline, busy or low on charge makes
// the whole kit unavailable. A kit without devices is unavailable too, because countDevices
// answers KIT_NONE for it.
bool KitModel::isKitAvailable(Kit* kit) const
{
    return kit != nullptr && isKitOnline(kit) == KIT_FULLY
           && isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE) == KIT_FULLY
           && areKitDevicesCharged(kit) == KIT_FULLY;
}

void KitModel::checkIfStateRevert(Measurement* measurement)
{
    Q_UNUSED(measurement)
}

bool KitModel::isKitActive(Kit* kit) const
{
    Q_UNUSED(kit)
    return false;
}

void KitModel::setData(int row, const QVariant& value, int role)
{
    Q_UNUSED(row)
    Q_UNUSED(value)
    Q_UNUSED(role)
}

void KitModel::updateKitState(Kit* kit) const
{
    Q_UNUSED(kit)
}

void KitModel::setKitUploaded(Kit* kit) const
{
    Q_UNUSED(kit)
}

void KitModel::reorder()
{
    // The base keeps the order of addition; edition models sort.
}

void KitModel::registerDevManager(DeviceManager* manager)
{
    devManager = manager;
}

bool KitModel::getIsKitsInMeasurement() const
{
    return isKitsInMeasurement;
}

Measurement* KitModel::getCurrentMeasurement() const
{
    return currentMeasurement;
}

// ---- look-ups --------------------------------------------------------------------------

QList<Kit*> KitModel::kits() const
{
    // Returns a copy of the pointers taken under listMutex, so callers loop without holding the
    // lock and may remove items or emit signals on the way. The kits themselves are shared, not
    // copied. The static_cast holds as long as nothing but kits is put into this list.
    QList<Kit*> result;
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return result;
    result.reserve(dataList->size());
    for (Storable* item : qAsConst(*dataList))
        result << static_cast<Kit*>(item);
    return result;
}

Kit* KitModel::getKitByIndex(int index) const
{
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr || index < 0 || index >= dataList->size())
        return nullptr;
    return static_cast<Kit*>(dataList->at(index));
}

// The first row with the id wins, and -1 means not found. getKitByID passes that -1 straight on to
// getKitByIndex, whose range check turns it into null.
int KitModel::getKitIndexByID(quint64 id) const
{
    const QList<Kit*> list = kits();
    for (int row = 0; row < list.size(); ++row) {
        if (list.at(row) != nullptr && list.at(row)->getID() == id)
            return row;
    }
    return -1;
}

int KitModel::getKitIndexByIdQML(QString kitID)
{
    return getKitIndexByID(Helper::quint64FromHexString(kitID));
}

Kit* KitModel::getKitByID(quint64 kitID) const
{
    return getKitByIndex(getKitIndexByID(kitID));
}

Kit* KitModel::getKitByIdString(QString id)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(id));
    // The QML engine may take ownership of a parentless object returned from an invokable method
    // and delete it during garbage collection. Setting C++ ownership keeps the kit alive while the
    // list still points to it.
    if (kit != nullptr)
        QQmlEngine::setObjectOwnership(kit, QQmlEngine::CppOwnership);
    return kit;
}

QStringList KitModel::getKitIDs()
{
    QStringList ids;
    for (Kit* kit : kits())
        ids << hexText(kit->getID());
    return ids;
}

QVariant KitModel::getDataByID(QString kitID, int roleName)
{
    // An empty or unknown id gives an empty string, not an invalid variant. Otherwise the row goes
    // through the virtual data, so an edition model answers with its own roles.
    if (kitID.isEmpty())
        return QVariant(QString());
    const int row = getKitIndexByIdQML(kitID);
    if (row < 0)
        return QVariant(QString());
    return data(index(row, 0), roleName);
}

void KitModel::setDataByID(QString kitID, QVariant value, int roleName)
{
    const int row = getKitIndexByIdQML(kitID);
    if (row >= 0)
        setData(row, value, roleName);
}

QString KitModel::getKitAttribute(quint64 kitID, int kitAttribute) const
{
    Kit* kit = getKitByID(kitID);
    return kit ? kit->getKitAttributeQML(kitAttribute) : QString();
}

QString KitModel::getKitAttributeQML(QString kitIdStr, int kitAttribute)
{
    return getKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute);
}

// The value is handed over as text. Code that needs a number, such as attributeAsInt, converts it
// on reading, so "3" counts as 3 and "abc" as 0.
void KitModel::setKitAttribute(quint64 kitID, int kitAttribute, QString value)
{
    if (Kit* kit = getKitByID(kitID))
        kit->setKitAttribute(kitAttribute, QVariant(value));
}

void KitModel::setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value)
{
    setKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute, value);
}

// A kit whose attribute is absent or not numeric reads as 0, so asking for state 0 counts those
// kits as well.
quint8 KitModel::getKitNumberInState(int stateAttribute, int targetState) const
{
    quint8 count = 0;
    for (Kit* kit : kits()) {
        if (attributeAsInt(kit, stateAttribute) == targetState)
            ++count; // wraps at 256 like the screens' byte
    }
    return count;
}

bool KitModel::contains(QString device)
{
    const quint64 serial = Helper::quint64FromHexString(device);
    for (Kit* kit : kits()) {
        if (kit->getKitDeviceSerials().contains(serial))
            return true;
    }
    return false;
}

// One device with at least one sample on the track is enough. The samples are looked up in
// currentMeasurement, so the answer is false until a measurement has been loaded into this model.
bool KitModel::hasDataForTrack(QString kitID, int trackID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    if (kit == nullptr || currentMeasurement == nullptr)
        return false;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        Track* track = currentMeasurement->getDeviceTrack(serial, Track::TrackIDs(trackID));
        if (track != nullptr && track->getNumberOfSamples() > 0)
            return true;
    }
    return false;
}

void KitModel::deleteKitByIdQML(QString kitID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    if (kit != nullptr)
        removeItem(kit); // erases the file; the object stays with its holders
}

// ---- device status of a kit ----------------------------------------------------------------

int KitModel::deviceRow(const QString& serialText) const
{
    // Both ways give a negative row for an unknown serial, which getDeviceData checks for. The
    // second way uses devModel without a test, so callers must have ruled out null before.
    if (handlerRows != nullptr)
        return handlerRows->value(serialText, -1);
    return devModel->getDeviceIndexBySerial(serialText);
}

QVariant KitModel::getDeviceData(quint64 serial, DevicesModel::DeviceRoles dataRole) const
{
    if (devModel == nullptr)
        return QVariant(false);
    const int row = deviceRow(hexText(serial));
    if (row < 0)
        return QVariant(false); // unknown: offline, STATE_INIT, 0 V
    return devModel->data(devModel->index(row, 0), dataRole);
}

// Shared by the online, state and charge checks. For a kit of three devices, three matches give
// KIT_FULLY, one or two give KIT_PARTLY and none gives KIT_NONE. The condition receives the
// serial, not the row, and has to cope with devices the model does not list.
template <typename Condition>
KitModel::KitStateStatus KitModel::countDevices(Kit* kit, Condition condition) const
{
    if (kit == nullptr || devModel == nullptr)
        return KIT_NONE;
    const QList<quint64> serials = kit->getKitDeviceSerials();
    if (serials.isEmpty())
        return KIT_NONE;
    int meeting = 0;
    for (quint64 serial : serials) {
        if (condition(serial))
            ++meeting;
    }
    if (meeting == 0)
        return KIT_NONE;
    return meeting == serials.size() ? KIT_FULLY : KIT_PARTLY;
}

KitModel::KitStateStatus KitModel::isKitOnline(Kit* kit) const
{
    return countDevices(kit,
                        [this](quint64 serial) { return getDeviceData(serial, DevicesModel::OnlineRole).toBool(); });
}

KitModel::KitStateStatus KitModel::isKitOnline(quint64 kitID) const
{
    Kit* kit = getKitByID(kitID);
    return kit ? isKitOnline(kit) : KIT_NONE;
}

KitModel::KitStateStatus KitModel::isKitOnlineQML(QString kitID)
{
    return isKitOnline(Helper::quint64FromHexString(kitID));
}

KitModel::KitStateStatus KitModel::isKitInDeviceState(Kit* kit, QueltoteDevice::DeviceState state) const
{
    return countDevices(kit, [this, kit, state](quint64 serial) {
        const int deviceState = getDeviceData(serial, DevicesModel::StateRole).toInt();
        // Tested first because this runs for each device of a kit on every recount, and the text
        // would otherwise be built even when debug output is off.
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug().noquote() << "Kit " + kit->getName() + " device " + QString::number(serial) + "is in state "
                                      + QueltoHelper::getInstance()->devStateToString(deviceState);
        return deviceState == int(state);
    });
}

KitModel::KitStateStatus KitModel::isKitInDeviceStateQML(Kit* kit, int deviceState)
{
    return isKitInDeviceState(kit, QueltoteDevice::DeviceState(deviceState));
}

KitModel::KitStateStatus KitModel::areKitDevicesCharged(Kit* kit) const
{
    return countDevices(kit, [this](quint64 serial) {
        // The role is the voltage as text with two decimals; 3.60 is not charged.
        return getDeviceData(serial, DevicesModel::BatteryVoltageRole).toDouble() > 3.6;
    });
}

bool KitModel::isKitAvailable(quint64 kitID) const
{
    return isKitAvailable(getKitByID(kitID));
}

// Takes the highest level among the online devices. With one device online at 40 and another
// offline at 90 the result is 40; with no device online it is 0.
quint8 KitModel::getFullestKitMemory(Kit* kit)
{
    quint8 fullest = 0;
    if (kit == nullptr || devModel == nullptr)
        return fullest;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        QueltoteDevice* device = devModel->getDeviceBySerial(serial);
        if (device != nullptr && device->getOnline())
            fullest = qMax(fullest, device->getMemoryLevel());
    }
    return fullest;
}

// ---- counts ----------------------------------------------------------------------------------

void KitModel::resetSelectedKitsNumbers()
{
    selectedKitsReady = 0;
    selectedKitsOnline = 0;
    selectedKitsCharged = 0;
    selectedKitsRunning = 0;
    selectedKitsNumber = 0;
    selectedKitsRunningOtherMeasurement = 0;
    selectedKitsFullestMemory = 0;
}

quint8 KitModel::getMemoryLevel() const
{
    return selectedKitsFullestMemory;
}
int KitModel::getSelectedKitsReady() const
{
    return selectedKitsReady;
}
int KitModel::getSelectedKitsOnline() const
{
    return selectedKitsOnline;
}
int KitModel::getSelectedKitsCharged() const
{
    return selectedKitsCharged;
}
int KitModel::getSelectedKitsRunning() const
{
    return selectedKitsRunning;
}
int KitModel::getSelectedKitsNumber() const
{
    return selectedKitsNumber;
}
int KitModel::getSelectedKitsRunningOtherMeasurement() const
{
    return selectedKitsRunningOtherMeasurement;
}

// Works in two stages: the loop refreshes the affected kit rows and counts into local variables,
// then the block at the end compares them with the members and emits the changes. An invalid index
// leaves the serial at 0, which skips the row refresh but still recounts everything.
void KitModel::update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles)
{
    Q_UNUSED(indexEnd) // a report over several rows counts for its first row
    Q_UNUSED(roles)
    quint64 serial = 0;
    if (devModel != nullptr && indexStart.isValid())
        serial = Helper::quint64FromHexString(
            devModel->data(devModel->index(indexStart.row(), 0), DevicesModel::DeviceSerialRole).toString());

    // One walk over the device rows per run instead of one search per
    // device and rule; the first row of a serial wins, as in the search.
    QHash<QString, int> rows;
    if (devModel != nullptr) {
        const int count = devModel->rowCount();
        rows.reserve(count);
        for (int r = 0; r < count; ++r) {
            const QString text = devModel->data(devModel->index(r, 0), DevicesModel::DeviceSerialRole).toString();
            if (!rows.contains(text))
                rows.insert(text, r);
        }
    }
    // Points at a local table, so it must be set back to null before this method returns. An early
    // return added in the loop would leave a dangling pointer for the next deviceRow call.
    handlerRows = &rows;
    const bool debugLines = QLoggingCategory::defaultCategory()->isDebugEnabled();

    int number = 0, online = 0, running = 0, runningOther = 0, charged = 0, ready = 0;
    quint8 memory = 0;
    const QList<Kit*> list = kits();
    for (int row = 0; row < list.size(); ++row) {
        Kit* kit = list.at(row);
        if (kit == nullptr)
            continue;
        if (serial != 0 && kit->getKitDeviceSerials().contains(serial)) {
            // The state is worked out before dataChanged goes out, so a view that reads the row in
            // response sees the new state.
            if (isKitsInMeasurement)
                updateKitState(kit);
            emit dataChanged(index(row, 0), index(row, 0));
            emit modelCountChanged();
        }
        // In a model of a measurement's kits, every kit counts as selected whatever its flag says.
        if (!kit->isSelected() && !isKitsInMeasurement)
            continue;
        ++number;
        if (debugLines)
            qDebug().noquote() << "***Kit" + kit->getKitAttributeQML(1) + " is selected: total " << number;
        // A kit that is only partly online adds to the total and to nothing else. The later counts
        // build on this one: of five selected kits with four fully online, three of those charged
        // and two of those idle, the counts are number 5, online 4, charged 3 and ready 2.
        if (isKitOnline(kit) != KIT_FULLY)
            continue;
        ++online;
        // One device recording or waiting to record is enough to call the kit running, whereas
        // ready below needs every device idle.
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_RUNNING) != KIT_NONE
            || isKitInDeviceState(kit, QueltoteDevice::STATE_WAIT_RECORD) != KIT_NONE) {
            ++running;
            // The base isKitActive answers false, so without an override each running kit also
            // counts as running in another measurement.
            if (!isKitActive(kit))
                ++runningOther;
        }
        if (areKitDevicesCharged(kit) == KIT_FULLY) {
            ++charged;
            if (isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE) == KIT_FULLY) {
                ++ready;
                // Only ready kits contribute, so a full memory in a kit that is busy or not
                // charged does not show in this figure.
                memory = qMax(memory, getFullestKitMemory(kit));
            }
        }
    }
    // Cleared before the count signals, so slots that ask for a device status from here on use the
    // model's own search.
    handlerRows = nullptr;

    // The member is stored before its signal, so a directly connected slot reads the new value
    // through the getter. The counts further down still hold their previous values at that moment,
    // so a slot should not combine several of them.
    if (running != selectedKitsRunning) {
        selectedKitsRunning = running;
        emit selectedKitsRunningChanged();
    }
    if (online != selectedKitsOnline) {
        selectedKitsOnline = online;
        emit selectedKitsOnlineChanged();
    }
    if (ready != selectedKitsReady) {
        selectedKitsReady = ready;
        emit selectedKitsReadyChanged();
    }
    if (charged != selectedKitsCharged) {
        selectedKitsCharged = charged;
        emit selectedKitsChargedChanged();
    }
    if (memory != selectedKitsFullestMemory) {
        selectedKitsFullestMemory = memory;
        emit selectedKitsMemoryChanged();
    }
    if (number != selectedKitsNumber) {
        selectedKitsNumber = number;
        emit selectedKitsNumberChanged();
    }
    if (runningOther != selectedKitsRunningOtherMeasurement) {
        selectedKitsRunningOtherMeasurement = runningOther;
        emit selectedKitsRunningOtherMeasurementChanged();
    }
}

void KitModel::forceUpdate()
{
    // The invalid index makes this a pure recount: the counts are brought up to date, but no kit
    // row is reported as changed.
    update(QModelIndex(), QModelIndex(), {});
}

// ---- selection ------------------------------------------------------------------------------------

void KitModel::setKitSelected(Kit* kit, bool selected)
{
    // After the flag is set, update runs once per device of the kit, as if that device had
    // changed. This reports the kit's row and refreshes the counts. A device unknown to the model
    // gives an invalid index, and its run only recounts.
    if (kit == nullptr)
        return;
    kit->setSelected(selected);
    if (devModel == nullptr)
        return;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        const int row = devModel->getDeviceIndexBySerial(hexText(serial));
        const QModelIndex at = devModel->index(row, 0);
        update(at, at, {});
    }
}

void KitModel::setAllKitsSelected(bool selected)
{
    for (Kit* kit : kits())
        setKitSelected(kit, selected);
}

QList<quint64> KitModel::kitIdsIn(Measurement* measurement) const
{
    return measurement ? measurement->getKitIDsInMeasurement() : QList<quint64>{};
}

// Sets the flag of every kit, so kits already in the measurement or not available are deselected,
// not left as they were. With a null measurement the id list is empty and availability alone
// decides.
void KitModel::setAvailableKitsSelected(Measurement* measurement)
{
    const QList<quint64> inMeasurement = kitIdsIn(measurement);
    for (Kit* kit : kits())
        setKitSelected(kit, !inMeasurement.contains(kit->getID()) && isKitAvailable(kit));
}

// Unlike setAvailableKitsSelected, this does not look at the devices, so offline or busy kits are
// selected too.
void KitModel::setAllKitsNotInMeasurementSelected(Measurement* measurement)
{
    const QList<quint64> inMeasurement = kitIdsIn(measurement);
    for (Kit* kit : kits())
        setKitSelected(kit, !inMeasurement.contains(kit->getID()));
}

// ---- kit states ---------------------------------------------------------------------------------------

void KitModel::setNewKitState(Kit* kit, int stateAttribute, int stateValue) const
{
    // Writes only on a real change, so repeated device reports do not set the same state again. A
    // missing state reads as 0, so setting 0 on such a kit writes nothing.
    if (kit != nullptr && attributeAsInt(kit, stateAttribute) != stateValue)
        kit->setKitState(stateAttribute, stateValue);
}

void KitModel::updateAllKitStates()
{
    for (Kit* kit : kits())
        updateKitState(kit);
}

// ---- loading ----------------------------------------------------------------------------------------------

void KitModel::reloadStorables()
{
    // Empties the list first and lets the scan refill it through addKit. An edition without a kit
    // class ends here with an empty list.
    clear(); // the previous kit objects are not deleted
    const KitEditions::KitClass kitClass = KitEditions::runningKitClass();
    if (kitClass.create == nullptr)
        return;
    Kit* scanner = kitClass.create();
    // Both connections are made before the scan starts, so no loaded kit is missed. The slot for
    // the end of the scan is virtual, so an edition model's own sorting runs.
    connect(scanner, &Kit::loadedKitFromDisk, this, &KitModel::addKit);
    connect(scanner, &Storable::scanFinished, this, &KitModel::reorder);
    scanner->scanForFilesAndLoadParallel(true);
}

void KitModel::addKit(Kit* kit)
{
    if (kit != nullptr)
        prependItem(kit);
}

// Makes the model show the measurement's own list instead of a copy, so the measurement has to
// outlive its use here. The result is true in every case and says nothing about whether kits were
// found.
bool KitModel::loadKitsForMeasurement(Measurement* measurement)
{
    // Without this, loading the same measurement again would connect the slot a second time, and
    // each upload would be handled twice.
    if (currentMeasurement != nullptr)
        disconnect(currentMeasurement, &Measurement::deviceUploaded, this, &KitModel::deviceUploaded);
    // The list pointer is swapped and reordered between begin and end of the reset, so views drop
    // their old indexes and do not read rows in between.
    beginResetModel();
    if (measurement != nullptr) {
        currentMeasurement = measurement;
        connect(measurement, &Measurement::deviceUploaded, this, &KitModel::deviceUploaded);
        measurement->loadKitsForMeasurement();
        {
            // The lock has its own block because kits() a few lines below takes listMutex again.
            QMutexLocker locker(&listMutex);
            dataList = measurement->getKitListPointer();
        }
        measurement->setKitInMeasurementModel(this);
        resetSelectedKitsNumbers();
        for (Kit* kit : kits()) {
            registerItem(kit);
            // The same kit objects can come by again when a measurement is reloaded. The unique
            // connection then stays single, so one state change is forwarded once.
            connect(kit, &Kit::kitStateChanged, this, &KitModel::kitStateChanged, Qt::UniqueConnection);
        }
        checkIfStateRevert(measurement);
    }
    reorder();
    endResetModel();
    emit modelCountChanged();
    emit kitStateChanged();
    return true;
}

void KitModel::clearKitsInMeasurementList()
{
    // Taken before clear, because afterwards the list no longer tells which kits were shown, and
    // they are still needed for the new parent.
    const QList<Kit*> shown = kits();
    for (Kit* kit : shown)
        disconnect(kit, &Kit::kitStateChanged, this, &KitModel::kitStateChanged);
    // The list is the shown measurement's own (once one was loaded): the
    // copies taken out of it go with that measurement instead of belonging
    // to nobody. Not sooner: a run on the pool may still use them.
    Measurement* measurement = currentMeasurement;
    clear();
    if (measurement != nullptr) {
        for (Kit* kit : shown) {
            // A kit that already has a parent keeps it. The thread check is needed because Qt does
            // not allow a parent that lives in another thread.
            if (kit->parent() == nullptr && kit->thread() == measurement->thread())
                kit->setParent(measurement);
        }
    }
}

// A kit is marked once its last device is in. For a kit with devices A and B, the report for A
// changes nothing while B is outstanding, and the report for B then finds both uploaded. The kits
// come from the reported measurement, not from the list shown here.
void KitModel::deviceUploaded(qulonglong deviceSerial, Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    const QList<Kit*> list = measurement->getKitList();
    for (Kit* kit : list) {
        const QList<quint64> serials = kit->getKitDeviceSerials();
        if (!serials.contains(deviceSerial))
            continue;
        bool all = true;
        for (quint64 serial : serials)
            all = all && measurement->isDeviceUploaded(serial);
        if (all)
            setKitUploaded(kit);
    }
}

// ---- archive ---------------------------------------------------------------------------------------------------

void KitModel::exportKitsTo(QString targetPath)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss"));
    const QString folder = localPathOf(targetPath);
    const QString kitPath = QueltoHelper::getInstance()->getKitPath();
    if (folder.isEmpty()) {
        // Without a local folder the archive would be written at the root.
        qCWarning(quData).noquote() << " Kit export refused: no local folder in" << targetPath;
        return;
    }
    const QString archive = folder + "/KitsExport_" + time + ".zip";
    qDebug().noquote() << "export kits in " + kitPath + " to " + archive;
    // The last argument makes the compression include subfolders of the kit folder.
    if (!JlCompress::compressDir(archive, kitPath, true))
        qCWarning(quData).noquote() << " Kit export to" << archive << "failed: could not compress" << kitPath;
}

void KitModel::importKitsFrom(QString zipFile)
{
    clear();
    const QString kitPath = QueltoHelper::getInstance()->getKitPath();
    const QString archive = localPathOf(zipFile);
    int extracted = 0;
    if (archive.isEmpty()) {
        qCWarning(quData).noquote() << " Kit import refused: no local archive in" << zipFile;
    } else {
        // A negative result is raised to 0, so the message below does not report a negative number
        // of kits.
        extracted = qMax(0, extractArchiveChecked(archive, kitPath, QStringLiteral(" Kit import")));
    }
    qDebug().noquote() << "imported << " + QString::number(extracted) + " kits to " + kitPath + " from " + archive;
    // Runs after a refused or failed import as well, because the list was emptied at the start and
    // would otherwise stay empty although the folder still holds kits.
    reloadStorables();
}
