/*
 * Presents the kits as rows ordered by name and moves each one through the course of a recording.
 * A kit's progress lives in its ATTR_KIT_STATE attribute: updateKitState compares it with what the
 * devices report and, in automatic mode, emits the signals that stop, upload and process. The
 * state is written before an upload or processing request goes out. checkIfStateRevert repairs
 * states that no longer fit the measurement, such as an upload that was under way. Much of this
 * depends on currentMeasurement, which may be null.
 */
#include "Datalayer/MerlaKitModel.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QLoggingCategory>
#include <algorithm>

namespace {

// Records of this version or older kept no uploaded devices for processed kits.
constexpr quint64 kLegacyUploadsUpTo = 20170705;

// Has the same shape as the person values of MerlaKit, so a screen can read the answer for an
// unknown kit like any other.
QJsonObject defaultValue(int value)
{
    return QJsonObject{{QStringLiteral("source"), int(MerlaKit::VALUE_DEFAULT)}, {QStringLiteral("value"), value}};
}

} // namespace

MerlaKitModel::MerlaKitModel(DevicesModel* devModel, MeasurementController* measurementController,
                             bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, measurementController, isKitsInMeasurement, parent)
{
    kitsProcessed = 0;
    // stopTimePassed and updateKitState go by this stored copy, not by the setting itself.
    autoMode = QueltoHelper::getInstance()->getSetting(QStringLiteral("MERLA/AutomaticMode")).toBool();
    // The base reorders inside its own reset when it loads a measurement's
    // kits; a sort then must not open a second reset.
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, [this]() { ++resetDepth; });
    // The floor at 0 covers a reset whose start was not counted. A negative depth would keep
    // reorder from opening its own reset from then on.
    connect(this, &QAbstractItemModel::modelReset, this, [this]() { resetDepth = qMax(0, resetDepth - 1); });
}

MerlaKitModel::~MerlaKitModel() = default;

bool MerlaKitModel::getAutoMode() const
{
    return autoMode;
}

MerlaKit* MerlaKitModel::merlaKit(Kit* kit) const
{
    return qobject_cast<MerlaKit*>(kit);
}

MerlaKit* MerlaKitModel::merlaKitById(const QString& kitID)
{
    return merlaKit(getKitByIdString(kitID));
}

// A missing or unreadable state reads as 0, which is STATE_CONFIGURED, so such a kit is treated as
// not yet set up.
int MerlaKitModel::kitState(Kit* kit) const
{
    bool ok = false;
    const int state = kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(&ok);
    return ok ? state : 0;
}

// ---- rows --------------------------------------------------------------------------

QHash<int, QByteArray> MerlaKitModel::roleNames() const
{
    // These names are what QML delegates bind to, so renaming one here means renaming it in the
    // views too.
    return {
        {KitIDRole, "KitID"},
        {KitNameRole, "KitName"},
        {KitStateRole, "KitCurrentState"},
        {HipDeviceRole, "KitHipDevice"},
        {BackpackDeviceRole, "KitBackpackDevice"},
        {HrAddressRole, "KitHrAddress"},
        {HrNameRole, "KitHrName"},
        {HrTypeRole, "KitHrType"},
        {BackpackOnlineRole, "KitBackpackOnline"},
        {HipOnlineRole, "KitHipOnline"},
        {HipBatteryRole, "KitHipBattery"},
        {BackpackBatteryRole, "KitBackpackBattery"},
        {HipChargingRole, "KitHipCharging"},
        {BackpackChargingRole, "KitBackpackCharging"},
        {SelectedRole, "KitSelected"},
        {RestingEnergyRole, "REE"},
        {KitStatsRole, "KitStats"},
    };
}

QVariant MerlaKitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    MerlaKit* kit = merlaKit(getKitByIndex(index.row()));
    if (kit == nullptr)
        return QVariant();
    auto text = [kit](int attribute) { return QVariant(kit->getKitAttributeQML(attribute)); };
    switch (role) {
    case KitIDRole:
        return QString::number(kit->getID(), 16);
    case KitNameRole:
        return text(MerlaKit::ATTR_KIT_NAME);
    case KitStateRole: {
        bool ok = false;
        const int state = kit->getKitAttributeQML(MerlaKit::ATTR_KIT_STATE).toInt(&ok);
        return ok ? state : 0;
    }
    case HipDeviceRole:
        return text(MerlaKit::ATTR_HIP_SERIAL);
    case BackpackDeviceRole:
        return text(MerlaKit::ATTR_BACKPACK_SERIAL);
    case HrAddressRole:
        return text(MerlaKit::ATTR_HR_ADDRESS);
    case HrNameRole:
        return text(MerlaKit::ATTR_HR_NAME);
    case HrTypeRole:
        return text(MerlaKit::ATTR_HR_TYPE);
    case BackpackOnlineRole:
        // Device values are looked up by serial on each call rather than kept in the kit.
        return getDeviceData(kit->getBpSerial(), DevicesModel::OnlineRole);
    case HipOnlineRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::OnlineRole);
    case HipBatteryRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::BatteryVoltageRole);
    case BackpackBatteryRole:
        return getDeviceData(kit->getBpSerial(), DevicesModel::BatteryVoltageRole);
    case HipChargingRole:
        return getDeviceData(kit->getHipSerial(), DevicesModel::IsChargingRole);
    case BackpackChargingRole:
        return getDeviceData(kit->getBpSerial(), DevicesModel::IsChargingRole);
    case SelectedRole:
        return kit->isSelected();
    case RestingEnergyRole:
        return kit->getREE();
    case KitStatsRole:
        return getKitStats(kit);
    default:
        return QVariant();
    }
}

// Roles without a case are ignored after the log line. KitStateRole is one of them, so a kit's
// state cannot be changed this way.
void MerlaKitModel::setData(int row, const QVariant& value, int role)
{
    MerlaKit* kit = merlaKit(getKitByIndex(row));
    if (kit == nullptr)
        return;
    qDebug().noquote() << "Set value in Kitsmodel. Role: " + QString::number(role) + " value: " + value.toString()
                              + " index: " + QString::number(row) + " Kit: " + QString::number(kit->getID(), 16);
    switch (role) {
    case KitNameRole:
        kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, value);
        // The name is the sort key, so the list must be ordered again. Afterwards `row` may point
        // to another kit.
        reorder();
        break;
    case HipDeviceRole:
        kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, value);
        break;
    case BackpackDeviceRole:
        kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, value);
        break;
    case HrAddressRole:
        kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, value);
        break;
    case HrNameRole:
        kit->setKitAttribute(MerlaKit::ATTR_HR_NAME, value);
        break;
    case HrTypeRole:
        kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, value);
        break;
    case SelectedRole:
        setKitSelected(kit, value.toBool());
        break;
    default:
        break;
    }
}

void MerlaKitModel::reorder()
{
    qCDebug(quData).noquote() << " Before ordering Merla Kits Model";
    // Taken before beginResetModel, whose signal raises resetDepth to 1 through the constructor's
    // connection. Testing the depth again at the end would find 1 and leave the reset open.
    const bool ownReset = resetDepth == 0;
    if (ownReset)
        beginResetModel();
    {
        // The lock covers just the sorting and is released before endResetModel, so views that
        // read rows in answer to the reset do not run under it.
        QMutexLocker locker(&listMutex);
        if (dataList != nullptr) {
            auto lowerName = [](Storable* item) {
                auto* kit = qobject_cast<Kit*>(item);
                return kit ? kit->getKitAttributeQML(MerlaKit::ATTR_KIT_NAME).toLower() : QString();
            };
            // Objects that are no kit have no name to order by: at the end.
            auto end = std::stable_partition(dataList->begin(), dataList->end(),
                                             [](Storable* item) { return qobject_cast<Kit*>(item) != nullptr; });
            // Names compare in lower case, so "alpha" comes before "Beta". The stable sort keeps
            // kits of equal name in their previous order, so rows do not jump between calls.
            std::stable_sort(dataList->begin(), end,
                             [&](Storable* a, Storable* b) { return lowerName(a) < lowerName(b); });
        }
    }
    if (ownReset)
        endResetModel();
    qCDebug(quData).noquote() << " After ordering Merla Kits Model";
}

// ---- creation and measurements ------------------------------------------------------

quint64 MerlaKitModel::createKit(QString name, QString hipSerial, QString backpackSerial, QString hrAddress,
                                 QString hrName, QString hrType)
{
    const quint64 id = Helper::generateId64Bit();
    auto* kit = new MerlaKit(id);
    kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, name);
    kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, hipSerial);
    kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, backpackSerial);
    kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, hrAddress);
    kit->setKitAttribute(MerlaKit::ATTR_HR_NAME, hrName);
    kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, hrType);
    // The state write changes the absent attribute, so the kit is stored.
    kit->setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_CONFIGURED));
    // The kit joins the list only when its attributes are complete; reorder then moves it to its
    // place by name. Since that place can shift, callers get the id and not a row.
    addKit(kit);
    reorder();
    return id;
}

QString MerlaKitModel::createKitQML(QString name, QString hipSerial, QString backpackSerial, QString hrAddress,
                                    QString hrName, QString hrType)
{
    // Hexadecimal, the same form in which KitIDRole gives the id.
    return QString::number(createKit(name, hipSerial, backpackSerial, hrAddress, hrName, hrType), 16);
}

void MerlaKitModel::addCopy(Measurement* measurement, Kit* kit)
{
    Kit* copy = measurement->copyKitToMeasurement(kit);
    MerlaKit* named = merlaKit(kit);
    const QString name = named ? named->getName() : kit->getName();
    // No copy means the measurement already holds this kit. That is logged and the kit skipped, so
    // a caller's loop goes on with the next one.
    if (copy == nullptr) {
        qDebug().noquote() << "ERROR: kit already in measurment!!!";
        return;
    }
    // The copy starts at the beginning of the course, whatever state the original has reached.
    copy->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_CONFIGURED);
    qDebug().noquote() << "added kit " + name + " to measurement";
}

void MerlaKitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    Measurement* measurement =
        measurementController == nullptr
            ? nullptr
            : measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementID));
    if (measurement == nullptr)
        return;
    for (Kit* kit : kits()) {
        if (!kit->isSelected())
            continue;
        // The selection is cleared before the copy is tried, so a kit the measurement already
        // holds ends up unselected too.
        setKitSelected(kit, false);
        addCopy(measurement, kit);
    }
    measurement->saveToDisk();
}

void MerlaKitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    Measurement* measurement =
        measurementController == nullptr ? nullptr : measurementController->getMeasurementOnHostById(measurementID);
    if (measurement == nullptr)
        return;
    for (Kit* kit : kits()) {
        // Clears the selection of each kit, including those not added. An answer other than
        // KIT_FULLY, such as one device of two online, leaves the kit out.
        setKitSelected(kit, false);
        if (isKitOnline(kit) == KIT_FULLY)
            addCopy(measurement, kit);
    }
}

// ---- answers for the screens -------------------------------------------------------------

bool MerlaKitModel::isHrAssigned(const QString& hrAddress) const
{
    // The comparison is exact, so the same address in another letter case counts as unassigned.
    for (Kit* kit : kits()) {
        if (kit->getKitAttributeQML(MerlaKit::ATTR_HR_ADDRESS) == hrAddress)
            return true;
    }
    return false;
}

quint8 MerlaKitModel::getKitsProcessed() const
{
    return getKitNumberInState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSED);
}

// Online, idle and charged must each hold for the whole kit; a single answer short of KIT_FULLY
// rules it out. The "0" compared below is STATE_CONFIGURED as text, so it has to follow if that
// enum value is renumbered.
bool MerlaKitModel::isKitAvailable(Kit* kit) const
{
    if (kit == nullptr)
        return false;
    if (isKitOnline(kit) != KIT_FULLY || isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE) != KIT_FULLY
        || areKitDevicesCharged(kit) != KIT_FULLY)
        return false;
    // In a measurement only a kit not yet set up can be taken.
    return !isKitsInMeasurement || kit->getKitAttributeQML(MerlaKit::ATTR_KIT_STATE) == QLatin1String("0");
}

// Whatever lies beyond STATE_CONFIGURED counts as active, a finished kit in STATE_PROCESSED
// included. A missing state reads as 0 and is inactive.
bool MerlaKitModel::isKitActive(Kit* kit) const
{
    return kit != nullptr && kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() != 0;
}

QString MerlaKitModel::kitStateToString(int state) const
{
    switch (state) {
    case MerlaKit::STATE_CONFIGURED:
        return tr("Idle");
    case MerlaKit::STATE_INITIALIZED:
        return tr("Initializing");
    case MerlaKit::STATE_RUNNING:
        return tr("Running");
    case MerlaKit::STATE_STOPPED:
        return tr("Stopped");
    case MerlaKit::STATE_UPLOADED:
        return tr("Uploaded");
    case MerlaKit::STATE_PROCESSED:
        return tr("Processed");
    case MerlaKit::STATE_UPLOADING:
        return tr("Uploading");
    case MerlaKit::STATE_PROCESSING:
        return tr("Processing");
    default:
        return tr("Unknown Kit State");
    }
}

QJsonObject MerlaKitModel::getRestingHR(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    return kit ? kit->getRestingHR() : defaultValue(QueltoHelper::DEFAULT_SOLDIER_RESTING_HR);
}

QJsonObject MerlaKitModel::getMaxHR(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    // An unknown kit has no age to calculate from, so it gets a fixed maximum. A kit that is found
    // gets one derived from its age unless a stored value wins.
    return kit ? kit->getMaxHR() : defaultValue(QueltoHelper::DEFAULT_SOLDIER_MAXIMUM_HR);
}

QJsonObject MerlaKitModel::getHeight(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    return kit ? kit->getHeight() : defaultValue(QueltoHelper::DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject MerlaKitModel::getWeight(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    return kit ? kit->getWeight() : defaultValue(QueltoHelper::DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject MerlaKitModel::getAge(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    return kit ? kit->getAge() : defaultValue(QueltoHelper::DEFAULT_SOLDIER_AGE);
}

double MerlaKitModel::getREE(QString kitID)
{
    MerlaKit* kit = merlaKitById(kitID);
    // 0.0 stands both for an unknown kit and for one without a readable REE.
    return kit ? kit->getREE() : 0.0;
}

QStringList MerlaKitModel::getKitStats(MerlaKit* kit) const
{
    // Three dashes, one for each of the three values a complete answer has, so callers can index
    // the list without checking its length.
    const QStringList none{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    if (kit == nullptr || currentMeasurement == nullptr)
        return none;
    Track* track = currentMeasurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_MERLA_MEASUREMENT_STATS);
    if (track == nullptr)
        return none;
    const quint32 first = track->getMinSampleNumber();
    const quint32 last = track->getMaxSampleNumber();
    track->requestData(first, last);
    bool exact = false;
    bool inexact = false;
    const QList<double> values = track->getVectorSample(1, &exact, &inexact, 0xFFFFFFFFu, QList<double>());
    // Releases the same range that was requested. It comes before the size check so that the early
    // return does not leave the data held.
    track->releaseData(first, last);
    if (values.size() != 3)
        return none;
    QStringList texts;
    // Two decimals always, so 7.5 is shown as "7.50".
    for (double value : values)
        texts << QString::number(value, 'f', 2);
    return texts;
}

// ---- the state machine --------------------------------------------------------------------

bool MerlaKitModel::noDeviceBusy(Kit* kit) const
{
    // An offline device counts as busy: it may still record.
    for (QueltoteDevice::DeviceState state : {QueltoteDevice::STATE_WAIT_RECORD, QueltoteDevice::STATE_RUNNING,
                                              QueltoteDevice::STATE_INIT, QueltoteDevice::STATE_NOT_CONNECTED}) {
        // The test is against KIT_NONE because one device is enough: with the hip idle and the
        // backpack still running, the kit is partly in STATE_RUNNING and so still busy.
        if (isKitInDeviceState(kit, state) != KIT_NONE)
            return false;
    }
    return true;
}

bool MerlaKitModel::stopTimePassed() const
{
    // Outside automatic mode this is false, so updateKitState neither stops nor uploads by time. A
    // true result also tells the caller that currentMeasurement is set.
    if (currentMeasurement == nullptr || !autoMode)
        return false;
    // A measurement without a stop time has none that could pass.
    const QDateTime stop = currentMeasurement->getStopTime();
    return stop.isValid() && stop < QueltoHelper::currentDateTime();
}

// currentMeasurement must be set; both callers check it first. The state changes before the signal
// goes out, so if the receiver comes back into updateKitState, it finds STATE_PROCESSING and does
// not ask a second time.
void MerlaKitModel::requestProcessing(Kit* kit) const
{
    kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSING);
    emit const_cast<MerlaKitModel*>(this)->startProcessKit(currentMeasurement->getMeasurementID(), kit,
                                                           ProcessorController::KMerlaProcessor);
}

void MerlaKitModel::updateKitState(Kit* kit) const
{
    if (kit == nullptr)
        return;
    auto* self = const_cast<MerlaKitModel*>(this);
    const int state = kitState(kit);
    MerlaKit* named = merlaKit(kit);
    qDebug().noquote() << "Kit " + (named ? named->getName() : kit->getName()) + "is in state"
                              + kitStateToString(state);
    // The state was read once above, so this switch takes at most one step per call. Configured,
    // uploading and processing kits fall to the default and wait for a change from elsewhere.
    switch (state) {
    case MerlaKit::STATE_INITIALIZED:
        // All devices must agree on one of the two states. With the hip recording and the backpack
        // still waiting, neither test is full and the kit stays initialized until a later call.
        if (isKitInDeviceState(kit, QueltoteDevice::STATE_RUNNING) == KIT_FULLY
            || isKitInDeviceState(kit, QueltoteDevice::STATE_WAIT_RECORD) == KIT_FULLY)
            setNewKitState(kit, MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_RUNNING);
        break;
    case MerlaKit::STATE_RUNNING:
        // Idle devices are checked first, so a kit that has already finished gets no stop request.
        // Past the stop time, the request is emitted again on each call while a device is busy,
        // because the state stays at running; receivers must cope with repeats.
        if (noDeviceBusy(kit))
            setNewKitState(kit, MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_STOPPED);
        else if (stopTimePassed())
            emit self->stopKit(kit);
        break;
    case MerlaKit::STATE_STOPPED:
        // stopTimePassed has checked currentMeasurement, which the signal below dereferences.
        // Setting the state first keeps a repeated call from starting a second upload. In manual
        // mode the kit rests here.
        if (stopTimePassed() && noDeviceBusy(kit)) {
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADING);
            emit self->startUploadKit(currentMeasurement->getMeasurementID(), kit);
        }
        break;
    case MerlaKit::STATE_UPLOADED:
        if (currentMeasurement != nullptr && autoMode)
            requestProcessing(kit);
        break;
    case MerlaKit::STATE_PROCESSED:
        // A newer processor reprocesses, in automatic mode only: without it
        // nothing receives the request, and the kit would read "Processing"
        // for good. There the user processes the measurement again.
        if (currentMeasurement != nullptr && autoMode
            && kit->isProcessingNeeded(ProcessorController::KMerlaProcessor))
            requestProcessing(kit);
        break;
    default:
        break;
    }
}

void MerlaKitModel::setKitUploaded(Kit* kit) const
{
    // The flag is up while populateDevicesUploadedLegacy registers devices. Without this check, a
    // call arriving in that time would throw a processed kit back to uploaded and, in automatic
    // mode, process it again.
    if (kit == nullptr || fillingLegacyUploads)
        return;
    setNewKitState(kit, MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADED);
    updateKitState(kit);
}

// Going back to uploaded lets updateKitState request processing at once in automatic mode with a
// current measurement. Otherwise the kit stays uploaded until someone processes it.
void MerlaKitModel::resetKitProcessed(QString kitID)
{
    Kit* kit = getKitByIdString(kitID);
    if (kit == nullptr || kitState(kit) != MerlaKit::STATE_PROCESSED)
        return;
    kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADED);
    updateKitState(kit);
}

void MerlaKitModel::populateDevicesUploadedLegacy(Measurement* measurement)
{
    if (measurement == nullptr || measurement->getSerializationVersion() > kLegacyUploadsUpTo)
        return;
    // Must be lowered again at the end, or setKitUploaded would ignore later uploads. The loop
    // therefore skips with continue and has no return.
    fillingLegacyUploads = true;
    for (Kit* item : measurement->getKitList()) {
        MerlaKit* kit = merlaKit(item);
        // Ranks decide: uploaded, processing and processed kits pass, while an uploading kit, rank
        // 5 against 6, has not shown that its data arrived.
        if (kit == nullptr || !kit->isMinimumKitState(kitState(kit), MerlaKit::STATE_UPLOADED))
            continue;
        for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
            if (serial != 0 && !measurement->isDeviceUploaded(serial))
                measurement->addUploadedDevice(serial);
        }
    }
    fillingLegacyUploads = false;
}

void MerlaKitModel::checkIfStateRevert(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    // Has to run before the upload checks below. Otherwise the finished kits of an old record
    // would seem to lack their device data and be set back to stopped.
    populateDevicesUploadedLegacy(measurement);
    measurement->checkForDeletedMeasurements();
    for (Kit* item : kits()) {
        MerlaKit* kit = merlaKit(item);
        if (kit == nullptr)
            continue;
        const int state = kitState(kit);
        const quint64 hip = kit->getHipSerial();
        const quint64 backpack = kit->getBpSerial();
        // Serial 0 means the kit has no such device, and a missing device cannot hold the kit
        // back: with only a hip sensor, its upload alone decides.
        const bool allUploaded = (hip == 0 || measurement->isDeviceUploaded(hip))
                                 && (backpack == 0 || measurement->isDeviceUploaded(backpack));
        // A kit whose device data is missing goes back to be uploaded again,
        // whatever it went on to: processing it would run without that data.
        if (kit->isMinimumKitState(state, MerlaKit::STATE_UPLOADED) && !allUploaded) {
            // The continue matters because `state` still holds the old value: a processing kit
            // without its data would otherwise be raised to uploaded by the branches below.
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_STOPPED);
            continue;
        }
        // Work under way goes back to the state from which updateKitState can start it again:
        // uploading to stopped, processing to uploaded. An initialized kit moves forward to
        // running instead, where updateKitState sets it to stopped once no device is busy.
        if (state == MerlaKit::STATE_UPLOADING)
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_STOPPED);
        else if (state == MerlaKit::STATE_PROCESSING)
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_UPLOADED);
        else if (state == MerlaKit::STATE_INITIALIZED)
            kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_RUNNING);
    }
}
