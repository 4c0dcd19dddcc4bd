/*
 * Keeps the device records in a list model and is the place where other code finds them, changes
 * them and reaches a device. Lookups take a fresh pointer list from rows(), so a change to the
 * model shows at the next call. Reports arrive as a serial with a value, and one whose serial has
 * no record is dropped. Calls towards a device are passed on to the interface manager, which is
 * set after construction and is therefore checked first. A reload empties the list, reads the
 * stored records back through addDevice, and starts the search for links when that has finished.
 */
#include "Controller/DeviceManager.h"

#include "Communication/InterfaceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMetaMethod>

DeviceManager::DeviceManager(MeasurementController* controller, DevicesModel* devicesModel, KitModel* kits,
                             HrBeltModel* belts)
    : QObject(nullptr)
    , devModel(devicesModel)
    , kitModel(kits)
    , hrModel(belts)
{
    // Qt must know the list type by name before it can carry it through a queued or by-name call,
    // as for the invokable getAllDevices.
    qRegisterMetaType<QList<QueltoteDevice*>>("QList<QueltoteDevice*>");
    // The filter is chosen once, so the app must already be selected when the registry is built.
    const FilteredDevicesModel::DeviceFilter unassigned = QueltoHelper::getInstance()->getSelectedApp()
                                                                  == QueltoHelper::KOLM
                                                              ? FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT
                                                              : FilteredDevicesModel::SHOW_UNASSIGNED;
    filteredDevOnlineModel =
        new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_ONLINE, controller, kits, this);
    filteredDevUnassigned = new FilteredDevicesModel(devModel, unassigned, controller, kits, this);
    filteredDevOfflineModel =
        new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_OFFLINE, controller, kits, this);
    filteredDevDecaUnassignedAnchorsModel =
        new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, controller, kits, this);
    filteredDevDecaTagsModel =
        new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_DECA_TAGS, controller, kits, this);
    // The belt view asks the all-kits model only when that is a MERLA model.
    if (belts != nullptr)
        filteredHrBeltUnassigned = new FilteredHrBeltModel(belts, FilteredHrBeltModel::SHOW_UNASSIGNED, kits, this);
    if (kits != nullptr) {
        filteredKitsOnlineModel =
            new FilteredKitsModel(kits, FilteredKitsModel::SHOW_ONLINE, controller, devModel, this);
        filteredKitsAvailableModel =
            new FilteredKitsModel(kits, FilteredKitsModel::SHOW_AVAILABLE, controller, devModel, this);
        filteredKitsModel = new FilteredKitsModel(kits, FilteredKitsModel::SHOW_WITH_IDS, controller, devModel, this);
    }
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::setInterfaceManager(InterfaceManager* manager)
{
    // The pointer is kept without taking ownership. haveInterfaceManager tells a missing manager
    // from a present one by null alone, so a manager that goes away first must be replaced by null
    // here.
    ifManager = manager;
}

InterfaceManager* DeviceManager::getInterfaceManager() const
{
    return ifManager;
}

DevicesModel* DeviceManager::getDevicesModel() const
{
    return devModel;
}

// Copies the pointers into a list of their own, so a caller may take rows out of the model while
// it walks the result, as removeDevice does. A missing model or data list gives an empty result.
// Items that are not a QueltoteDevice are left out, so a position here equals the model's row only
// while the model holds nothing else.
QList<QueltoteDevice*> DeviceManager::rows() const
{
    QList<QueltoteDevice*> devices;
    if (devModel == nullptr || devModel->getDataList() == nullptr)
        return devices;
    // qAsConst keeps the loop from detaching the model's list, which would copy it if it is
    // shared.
    for (Storable* item : qAsConst(*devModel->getDataList())) {
        if (auto* device = qobject_cast<QueltoteDevice*>(item))
            devices << device;
    }
    return devices;
}

QList<QueltoteDevice*> DeviceManager::getAllDevices()
{
    return rows();
}

// Null means no such record, so callers must test the result. Records added by Bluetooth address
// alone have serial 0, so asking for 0 finds the first of those. The debug line shows the serial
// in hex: 255 appears as "ff".
QueltoteDevice* DeviceManager::getDeviceBySerial(quint64 serial)
{
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial)
            return device; // the first row, as the list model's lookups answer
    }
    qDebug().noquote().nospace() << " DeviceManager was asked for non-existing device: " << QString::number(serial, 16);
    return nullptr;
}

// Walks the rows itself instead of calling getDeviceBySerial, so asking about an unknown serial
// writes no debug line. Unknown and offline both answer false.
bool DeviceManager::getDeviceOnline(quint64 serial)
{
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial)
            return device->getOnline();
    }
    return false;
}

// Walks all rows without stopping at a match, because one record may match by serial and another
// by address, and each must learn the missing half. False means that a new record was made, which
// is the opposite sense to addDeviceByBtAddress.
bool DeviceManager::addDeviceBySerial(quint64 serial, const QString& btAddress)
{
    bool known = false;
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial) {
            known = true;
            if (!btAddress.isEmpty()) {
                device->setBtAddress(btAddress);
                device->saveToDisk();
            }
        }
        // This is how a record known only by its address gets its serial. A row added with serial
        // 0 is refused by saveToDisk; when its link reports serial 42, setSerial(42) comes first
        // and the record can then be stored. A reported serial of 0 still counts as a match but
        // must not overwrite a known one.
        if (!btAddress.isEmpty() && device->getBtAddressString() == btAddress) {
            known = true;
            if (serial != 0) {
                device->setSerial(serial);
                device->saveToDisk();
            }
        }
    }
    if (known)
        return true;
    auto* device = new QueltoteDevice(serial, btAddress.isEmpty() ? QStringLiteral("-") : btAddress);
    device->setParent(this);
    // The new record goes in front, so row numbers taken earlier for getDeviceByIndex now mean
    // other devices.
    devModel->prependItem(device);
    device->saveToDisk();
    qDebug().noquote().nospace() << "Added device with Serial: " << serial;
    // Emitted last, so that a directly connected slot can already find the record by its serial. A
    // merge into a known record has returned above and emits nothing.
    emit deviceAdded(serial);
    return false;
}

// The address is compared exactly, including upper and lower case. A known address leaves the list
// unchanged and emits no signal.
bool DeviceManager::addDeviceByBtAddress(const QString& btAddress)
{
    for (QueltoteDevice* device : rows()) {
        if (device->getBtAddressString() == btAddress)
            return false;
    }
    auto* device = new QueltoteDevice(0, btAddress);
    device->setParent(this);
    devModel->prependItem(device);
    device->saveToDisk(); // refused while the serial is 0
    qDebug().noquote().nospace() << "Added device with BluetoothAddress: " << btAddress;
    emit deviceAdded(btAddress);
    return true;
}

// A repeated report of the same state ends early, so the signals mark real changes. The record is
// changed before the signal goes out, so a slot that asks getDeviceOnline gets the new state.
void DeviceManager::setDeviceOnline(quint64 serial, bool online)
{
    QueltoteDevice* device = getDeviceBySerial(serial);
    if (device == nullptr || device->getOnline() == online)
        return;
    device->setOnline(online);
    if (online)
        emit deviceConnected(serial);
    else
        emit deviceDisconnected(serial);
}

void DeviceManager::writeToDevice(quint64 serial, const QByteArray& bytes)
{
    if (haveInterfaceManager("writeToDevice"))
        ifManager->writeToDevice(serial, bytes);
}

void DeviceManager::clearDeviceDataBuffers(quint64 serial)
{
    if (haveInterfaceManager("clearDeviceDataBuffers"))
        ifManager->clearDeviceDataBuffers(serial);
}

bool DeviceManager::haveInterfaceManager(const char* call) const
{
    if (ifManager != nullptr)
        return true;
    qDebug().noquote().nospace() << " DeviceManager has no interface manager for " << call;
    return false;
}

// ---- views -------------------------------------------------------------------

FilteredDevicesModel* DeviceManager::getOnlineDevicesModel() const
{
    return filteredDevOnlineModel;
}

FilteredDevicesModel* DeviceManager::getOfflineDevicesModel() const
{
    return filteredDevOfflineModel;
}

FilteredDevicesModel* DeviceManager::getUnassignedDevicesModel() const
{
    return filteredDevUnassigned;
}

FilteredDevicesModel* DeviceManager::getDecaUnassignedAnchorsDeviceModel() const
{
    return filteredDevDecaUnassignedAnchorsModel;
}

FilteredDevicesModel* DeviceManager::getDecaTagsDeviceModel() const
{
    return filteredDevDecaTagsModel;
}

FilteredHrBeltModel* DeviceManager::getUnassignedHrBeltsModel() const
{
    return filteredHrBeltUnassigned;
}

FilteredKitsModel* DeviceManager::getOnlineKitsModel() const
{
    return filteredKitsOnlineModel;
}

FilteredKitsModel* DeviceManager::getAvailableKitsModel() const
{
    return filteredKitsAvailableModel;
}

FilteredKitsModel* DeviceManager::getFilteredKitsModel() const
{
    return filteredKitsModel;
}

// The texts are what the screens refer to, so they must stay the same even when a getter or member
// is renamed. The pointers are read at the time of the call.
QList<QPair<QString, QObject*>> DeviceManager::screenObjects()
{
    return {
        {QStringLiteral("devManager"), this},
        {QStringLiteral("devModel"), getDevicesModel()},
        {QStringLiteral("devOnlineModel"), getOnlineDevicesModel()},
        {QStringLiteral("devOfflineModel"), getOfflineDevicesModel()},
        {QStringLiteral("devUnassignedModel"), getUnassignedDevicesModel()},
        {QStringLiteral("devDecaUnassignedAnchorsModel"), getDecaUnassignedAnchorsDeviceModel()},
        {QStringLiteral("devDecaTagsModel"), getDecaTagsDeviceModel()},
        {QStringLiteral("hrUnassignedModel"), getUnassignedHrBeltsModel()},
        {QStringLiteral("kitsOnlineModel"), getOnlineKitsModel()},
        {QStringLiteral("kitsAvailableModel"), getAvailableKitsModel()},
        {QStringLiteral("kitsFilteredModel"), getFilteredKitsModel()},
    };
}

// ---- lookups -----------------------------------------------------------------

QueltoteDevice* DeviceManager::getDeviceByIndex(int row)
{
    // Both ends are checked: with three devices, rows 0 to 2 are valid, while 3 and -1, which Qt
    // uses for "no row", give null.
    const QList<QueltoteDevice*> devices = rows();
    if (row < 0 || row >= devices.size()) {
        qDebug().noquote().nospace() << " DeviceManager was asked for non-existing device at index : " << row;
        return nullptr;
    }
    return devices.at(row);
}

quint64 DeviceManager::getDeviceSerial(int row)
{
    QueltoteDevice* device = getDeviceByIndex(row);
    // 0 stands for "no such row", but it is also the serial of a record known only by its
    // Bluetooth address.
    return device ? device->getSerial() : 0;
}

QList<quint64> DeviceManager::getConnectedDeviceSerials()
{
    QList<quint64> serials;
    for (QueltoteDevice* device : rows()) {
        if (device->getOnline())
            serials << device->getSerial();
    }
    return serials;
}

QList<QueltoteDevice*> DeviceManager::getConnectedQueltotesForApp()
{
    QList<QueltoteDevice*> devices;
    QueltoHelper* helper = QueltoHelper::getInstance();
    const QString letter = helper->getAppDeviceType().left(1);
    for (quint64 serial : getConnectedDeviceSerials()) {
        QueltoteDevice* device = getDeviceBySerial(serial);
        if (device == nullptr)
            continue;
        const QString firmware = device->getFirmware();
        // The type is the one character at index 12, so the firmware text needs at least 13
        // characters: "ABCDEFGHIJKLM" gives "M". A shorter text gives an empty type, which does
        // not match an app letter. With ShowAllDeviceTypes set, the type no longer matters.
        const QString type = firmware.size() > 12 ? firmware.mid(12, 1) : QString();
        if (helper->getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool() || type == letter)
            devices << device;
    }
    return devices;
}

// Only the record's address is turned to upper case, so the caller must pass upper case: a record
// with "ab12" is found by "AB12", not by "ab12". The loop runs on after a match, which is why the
// last row wins here while lookups by serial answer the first.
QueltoteDevice* DeviceManager::getDeviceBtAddress(const QString& btAddress)
{
    QueltoteDevice* found = nullptr;
    for (QueltoteDevice* device : rows()) {
        if (device->getBtAddressString().toUpper() == btAddress)
            found = device;
    }
    if (found == nullptr)
        qDebug().noquote().nospace() << " DeviceManager was asked for non-existing device by BtAdress: " << btAddress;
    return found;
}

int DeviceManager::numberOfConnectedIntefaces()
{
    return haveInterfaceManager("numberOfConnectedIntefaces") ? ifManager->numberOfConnectedInterfaces() : 0;
}

// ---- registration ----------------------------------------------------------------

bool DeviceManager::addDevice(QueltoteDevice* device)
{
    // Only the same object is refused. A second record with an equal serial is accepted, which is
    // how one serial can come to stand in several rows.
    if (device == nullptr || rows().contains(device))
        return false;
    device->updateLastCalibration();
    // The registry keeps what it lists; a reload takes records out of the
    // list, and kits may still hold them, so they live as long as the registry.
    if (device->parent() == nullptr && device->thread() == thread())
        device->setParent(this);
    // A record living on another thread is listed too, but without being adopted above, since Qt
    // requires parent and child to share a thread.
    devModel->prependItem(device);
    return true;
}

void DeviceManager::removeDevice(quint64 serial)
{
    // Does not stop at the first match, so all rows with this serial go. The loop walks the copy
    // made by rows(), so removing items from the model does not disturb it.
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial)
            devModel->removeItem(device);
    }
}

// ---- links -------------------------------------------------------------------

void DeviceManager::tryConnectToDevice(quint64 serial)
{
    if (haveInterfaceManager("tryConnectToDevice"))
        ifManager->tryConnectToDevice(serial, QString(), QString());
}

void DeviceManager::tryConnectToDevice(QString serial, QString btAddress, QString usbPort)
{
    if (haveInterfaceManager("tryConnectToDevice"))
        ifManager->tryConnectToDevice(serial, btAddress, usbPort);
}

void DeviceManager::tryConnectAllDevices()
{
    for (QueltoteDevice* device : rows())
        tryConnectToDevice(device->getSerial());
}

void DeviceManager::disconnectDevice(quint64 serial)
{
    // The manager takes the serial as hex text here, without prefix or leading zeros: 0x00A1
    // becomes "a1".
    if (haveInterfaceManager("disconnectDevice"))
        ifManager->disconnectAllInterfacesOfDevice(QString::number(serial, 16));
}

// The serial arrives as hex text because script numbers hold integers exactly only up to 2^53, too
// few for 64 bits. If the text does not parse, nothing is disconnected; without the check the
// number from a failed conversion would be used as a serial.
void DeviceManager::disconnectDeviceQml(QString serial)
{
    bool ok = false;
    const quint64 number = Helper::quint64FromHexString(serial, &ok);
    if (ok)
        disconnectDevice(number);
}

// ---- update slots ------------------------------------------------------------

void DeviceManager::updateDeviceState(quint64 serial, QueltoteDevice::DeviceState state)
{
    // The record is looked up anew for each report, since a reload may have emptied the list in
    // between. The slots below follow the same pattern. None of them calls saveToDisk itself,
    // unlike addDeviceBySerial.
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setState(state);
}

void DeviceManager::updateDeviceFirmware(quint64 serial, QString firmware)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setFirmware(firmware);
}

void DeviceManager::updateDeviceBatVoltage(quint64 serial, quint16 millivolts)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setBatVoltage(millivolts);
}

void DeviceManager::updateDeviceMemoryLevel(quint64 serial, quint32 lastAddress)
{
    // The report carries an address, not a level; the record works out the level from it.
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->calcMemoryLevel(lastAddress);
}

void DeviceManager::updateIsCharging(quint64 serial, bool charging)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setIsCharging(charging);
}

void DeviceManager::updateChargingCurrent(quint64 serial, quint8 current)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setChargingCurrent(current);
}

void DeviceManager::updateDeviceFeatures(quint64 serial, quint64 features)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setFeatures(features);
}

void DeviceManager::updateDecaEUI(quint64 serial, quint64 eui)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setDecaEUI(eui);
}

void DeviceManager::updateDecaNID(quint64 serial, quint64 nid)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setDecaNID(nid);
}

void DeviceManager::updateDeviceBtAddress(quint64 serial, quint64 address)
{
    // The number becomes lower-case hex text without separators or leading zeros: 0x12AB is passed
    // on as "12ab".
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setBtAddress(QString::number(address, 16));
}

void DeviceManager::updateDeviceLabel(quint64 serial, QString label)
{
    if (QueltoteDevice* device = getDeviceBySerial(serial))
        device->setDeviceLabel(label);
}

void DeviceManager::updateDeviceBTLEaddress(quint64 serial, quint64 address)
{
    Q_UNUSED(serial)
    qDebug() << "Set BTLE Address" << address;
}

// ---- reload ------------------------------------------------------------------

void DeviceManager::reloadStorables()
{
    // Every link is handled as lost first, so every online device goes
    // offline (and says so) before its record leaves the list.
    if (haveInterfaceManager("reloadStorables"))
        ifManager->removeAllInterfaces();
    // The list must be empty before the scan. The files come back as new objects, and addDevice
    // refuses only an object already listed, so old records would otherwise stay beside their
    // reloaded copies.
    devModel->clear();

    // This record only runs the scan and sends its signals; it is not put in the list. The
    // connections must be in place before the scan starts, or early results would be lost. Signals
    // sent from a pool thread are queued to the registry's thread by Qt's default connection type.
    auto* scanner = new QueltoteDevice(0, QString());
    connect(scanner, &Storable::scanFinished, this, &DeviceManager::reloadStorablesFinished);
    connect(scanner, &QueltoteDevice::loadedDeviceFromDisk, this, &DeviceManager::addDevice);
    if (ifManager != nullptr) {
        // Connected by name: the Bluetooth link is registered by the manager that builds it.
        // Found by name and argument count, whichever spelling of the 64-bit
        // type it was declared with; the connection checks the types.
        const QMetaObject* meta = ifManager->metaObject();
        QMetaMethod slot;
        // Qt numbers inherited methods first, so counting down finds the most derived declaration
        // first, and the loop ends at the first match. The argument count also passes over the
        // shorter forms that Qt lists for methods with default arguments.
        for (int i = meta->methodCount() - 1; i >= 0 && !slot.isValid(); --i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal && method.name() == "registerBluetoothDevice"
                && method.parameterCount() == 2)
                slot = method;
        }
        // The connection fails if the argument types do not fit. The reload then goes on, and only
        // the links of stored addresses are not registered.
        const QMetaMethod signal = QMetaMethod::fromSignal(&QueltoteDevice::foundKnownBluetoothAddress);
        if (!slot.isValid() || !connect(scanner, signal, ifManager, slot))
            qDebug().noquote() << " Interface manager registers no Bluetooth links of stored devices";
    }
    scanner->scanForFilesAndLoadParallel(true);
}

void DeviceManager::reloadStorablesFinished()
{
    // The search for links waits for the stored records. A device identified earlier would find no
    // match in addDeviceBySerial and get a new record beside the one still being loaded.
    if (haveInterfaceManager("reloadStorablesFinished"))
        ifManager->startScan();
}
