/*
 * Keeps the stored and the live values of one device and reads and writes its versioned binary
 * record. Fields sit behind fieldMutex, apart from the atomic serial, and signals go out after the
 * lock is released, because slots usually call getters that lock again. Setters emit
 * persistentChanged for values that call for a save and volatileChanged for live ones. Loading
 * runs through a Record: currentRecord supplies defaults, readRecord fills in what the stream
 * holds, and applyRecord takes everything over at once. Copies made by clone() or read through the
 * pointer operator carry a flag that keeps them away from the device's file.
 */
#include "Datalayer/QueltoteDevice.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/StoredDateTime.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QLocale>
#include <QMetaType>
#include <QMutexLocker>
#include <QTimeZone>
#include <cmath>

// Before C++17 a static constexpr member needs this definition outside the class as soon as it is
// used by reference.
constexpr quint64 QueltoteDevice::kLabelAfter;
constexpr quint64 QueltoteDevice::kHeartRateLabelAfter;
constexpr quint64 QueltoteDevice::kFirmwareAfter;
constexpr quint64 QueltoteDevice::kHeartRateAddressAfter;
constexpr quint64 QueltoteDevice::kDecaIdentityAfter;
constexpr quint64 QueltoteDevice::kPlacementAfter;
constexpr quint64 QueltoteDevice::kModificationTimeAfter;
const char* const QueltoteDevice::kRetiredFieldText = "please recycle";

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

bool readDateTime(QDataStream& stream, QDateTime& time)
{
    return readStoredDateTime(stream, time, QStringLiteral("device record"));
}

void registerTypes()
{
    // The static local runs the registration once per process, even when several threads create
    // their first devices together. Queued signals need these types to be registered.
    static const bool registered = [] {
        qRegisterMetaType<QueltoteDevice*>("QueltoteDevice*");
        qRegisterMetaType<QueltoteDevice::DeviceState>("QueltoteDevice::DeviceState");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

// The stored fields, read completely before any of them reaches a record.
struct QueltoteDevice::Record
{
    quint64 version = 0;
    quint64 serial = 0;
    QString btAddress;
    QString usbPort;
    QString firmwareRevision;
    QString retiredText;
    QString deviceLabel;
    QString heartRateDeviceLabel;
    QString heartRateBtAddress;
    quint64 decaNID = 0;
    quint64 decaEUI = 0;
    quint8 devicePosition = 0;
    float location[3] = {0.0f, 0.0f, 0.0f};
    quint8 deviceRole = 0;
    QDateTime lastModification;
};

QueltoteDevice::QueltoteDevice()
{
    registerTypes();
}

QueltoteDevice::QueltoteDevice(quint64 serialNumber, const QString& address)
{
    registerTypes();
    // Plain assignments suffice here, since no other thread can know the object yet. A serial of 0
    // gets no label, which also avoids the save signal for a record that may not have a file.
    serial = serialNumber;
    StorableId = serialNumber;
    btAddress = address;
    if (serialNumber != 0)
        setDeviceLabel(defaultLabel(serialNumber)); // a persistent change: the file is written now
}

QueltoteDevice::~QueltoteDevice() = default;

QString QueltoteDevice::defaultLabel(quint64 serialNumber)
{
    // The last four hex digits tell devices apart on screen: serial 0x12ab34 gives "Queltote
    // ab34".
    return QStringLiteral("Queltote ") + hex(serialNumber).right(4);
}

// ---- Storable ------------------------------------------------------------------

QString QueltoteDevice::displayName() const
{
    return hex(getSerial());
}

QString QueltoteDevice::generateFileName()
{
    // One lock covers both parts, so a name never mixes the serial of one moment with the address
    // of another. The name changes with either value, which is why setSerial and setBtAddress
    // erase the old file before they store.
    QMutexLocker locker(&fieldMutex);
    return Helper::SanitizeFileName(hex(serial.load()) + QLatin1Char('_') + btAddress);
}

bool QueltoteDevice::refuseFileAccess(const char* what) const
{
    qCDebug(quData).noquote().nospace() << " Device copy " << displayName() << " does not " << what
                                        << " the device's record file";
    // Constantly false, so saveToDisk and eraseFromDisk can pass it on as their own result.
    return false;
}

bool QueltoteDevice::saveToDisk()
{
    if (isCopy())
        return refuseFileAccess("write");
    // Without a serial there is no identity to name a file by, so such a record exists in memory
    // only.
    if (getSerial() == 0)
        return false;
    return Storable::saveToDisk();
}

bool QueltoteDevice::eraseFromDisk()
{
    // A kit's copy yields the same file name as the live record, so erasing through it would
    // remove the file of the real device.
    if (isCopy())
        return refuseFileAccess("erase");
    return Storable::eraseFromDisk();
}

QString QueltoteDevice::storagePath()
{
    return QueltoHelper::getInstance()->getDevicePath();
}

QString QueltoteDevice::entityName()
{
    return QStringLiteral("Device");
}

QString QueltoteDevice::fileEnding()
{
    return QStringLiteral("nxd");
}

QString QueltoteDevice::StorageShortName()
{
    return QStringLiteral("Devices/");
}

QueltoteDevice::Record QueltoteDevice::currentRecord() const
{
    // All fields are taken under a single lock, so the record is consistent, and the slower stream
    // work happens later without the lock.
    QMutexLocker locker(&fieldMutex);
    Record r;
    r.version = Helper::SerializationVersion();
    r.serial = serial.load();
    r.btAddress = btAddress;
    r.usbPort = usbPort;
    r.firmwareRevision = firmwareRevision;
    r.retiredText = retiredText;
    r.deviceLabel = deviceLabel;
    r.heartRateDeviceLabel = heartRateDeviceLabel;
    r.heartRateBtAddress = heartRateBtAddress;
    r.decaNID = decaNID;
    r.decaEUI = decaEUI;
    r.devicePosition = devicePosition;
    for (int i = 0; i < 3; ++i)
        r.location[i] = deviceLocation[i];
    r.deviceRole = deviceRole;
    r.lastModification = LastModification;
    return r;
}

QDataStream& QueltoteDevice::saveToStream(QDataStream& stream)
{
    // The record is always written in the 5.12 format, whoever set up the stream.
    Storable::prepareStream(stream);
    const Record r = currentRecord();
    // This order is the file format and must match readRecord field by field. The version comes
    // first because the reader decides by it which fields follow. The retired text is written as a
    // constant, whatever an older record held.
    stream << qint64(Helper::SerializationVersion()) << r.serial << r.btAddress << r.usbPort << r.firmwareRevision
           << QString::fromLatin1(kRetiredFieldText) << r.deviceLabel << r.heartRateDeviceLabel << r.heartRateBtAddress
           << r.decaNID << r.decaEUI << qint8(r.devicePosition);
    // Coordinates are floats in memory but doubles in the record, eight bytes each in either
    // direction.
    for (float coordinate : r.location)
        stream << double(coordinate);
    // The zero fills the reserved byte between location and role; leaving it out would shift the
    // role and the time for the reader.
    stream << qint8(0) << qint8(r.deviceRole) << r.lastModification;
    return stream;
}

bool QueltoteDevice::readRecord(QDataStream& stream, Record& r)
{
    // Failures of the plain reads show only in the stream status, so it is checked before a value
    // decides what to read next.
    auto ok = [&stream]() { return stream.status() == QDataStream::Ok; };

    qint64 version = 0;
    stream >> version >> r.serial;
    if (!ok())
        return false;
    // A negative stored version turns into a very large number and is therefore read like the
    // newest format.
    r.version = quint64(version); // compared unsigned
    if (!Storable::readBoundedString(stream, r.btAddress) || !Storable::readBoundedString(stream, r.usbPort))
        return false;
    // Firmware and the retired text came after the labels but are tested on their own.
    if (r.version > kFirmwareAfter
        && (!Storable::readBoundedString(stream, r.firmwareRevision)
            || !Storable::readBoundedString(stream, r.retiredText)))
        return false;
    // From here on each threshold ends the record early: an older version has no further fields,
    // and returning true leaves the rest of `r` at the values the caller put in. Reading on would
    // eat into whatever follows in the stream, such as the next device of a kit.
    if (r.version <= kLabelAfter)
        return true;
    if (!Storable::readBoundedString(stream, r.deviceLabel))
        return false;
    if (r.version <= kHeartRateLabelAfter)
        return true;
    if (!Storable::readBoundedString(stream, r.heartRateDeviceLabel))
        return false;
    if (r.version <= kHeartRateAddressAfter)
        return true;
    if (!Storable::readBoundedString(stream, r.heartRateBtAddress))
        return false;
    if (r.version <= kDecaIdentityAfter)
        return true;
    // Fixed-size numbers need no bounded read, a status check afterwards is enough.
    stream >> r.decaNID >> r.decaEUI;
    if (!ok())
        return false;
    if (r.version <= kPlacementAfter)
        return true;
    // Position and role are signed bytes in the stream but unsigned in memory. The cast keeps the
    // bits, so 200 is stored as -56 and comes back as 200.
    qint8 position = 0;
    double location[3] = {0, 0, 0};
    qint8 reserved = 0;
    qint8 role = 0;
    stream >> position >> location[0] >> location[1] >> location[2] >> reserved >> role;
    if (!ok())
        return false;
    r.devicePosition = quint8(position);
    for (int i = 0; i < 3; ++i)
        r.location[i] = float(location[i]);
    // The reserved byte is read into the role and overwritten by the role itself.
    r.deviceRole = quint8(reserved);
    r.deviceRole = quint8(role);
    if (r.version <= kModificationTimeAfter)
        return true;
    return readDateTime(stream, r.lastModification);
}

void QueltoteDevice::applyRecord(const Record& r)
{
    // Everything changes under one lock, so another thread sees either the old record or the new
    // one through the locked getters. No signal is sent, which keeps a load from triggering a
    // save.
    QMutexLocker locker(&fieldMutex);
    // getSerial reads without the lock, so the serial is also published with release order to
    // match its acquire load.
    serial.store(r.serial, std::memory_order_release);
    StorableId = r.serial;
    btAddress = r.btAddress;
    usbPort = r.usbPort;
    firmwareRevision = r.firmwareRevision;
    retiredText = r.retiredText;
    deviceLabel = r.deviceLabel;
    heartRateDeviceLabel = r.heartRateDeviceLabel;
    heartRateBtAddress = r.heartRateBtAddress;
    decaNID = r.decaNID;
    decaEUI = r.decaEUI;
    devicePosition = r.devicePosition;
    for (int i = 0; i < 3; ++i)
        deviceLocation[i] = r.location[i];
    deviceRole = r.deviceRole;
    LastModification = r.lastModification;
}

bool QueltoteDevice::readFromStream(QDataStream& stream)
{
    // Fields absent from an older record keep this record's values.
    Record record = currentRecord();
    record.lastModification = LastModification;
    // The record is a local copy, so a failure at any field leaves this device as it was.
    if (!readRecord(stream, record) || stream.status() != QDataStream::Ok) {
        // A refused bounded read may leave the status at Ok; setting it here lets users of
        // operator>>, which returns no result, see the failure.
        if (stream.status() == QDataStream::Ok)
            stream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read device record, stream status" << stream.status();
        return false;
    }
    applyRecord(record);
    return true;
}

bool QueltoteDevice::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable)
{
    // Either refreshes this record or uses it as a factory for a new one. A new object is deleted
    // here on failure; on success it is handed out through the signal and createdStorable.
    QueltoteDevice* target = replaceOwnValues ? this : new QueltoteDevice();
    target->setLoadMode(loadMode);
    if (!target->readFromStream(stream)) {
        if (target != this)
            delete target;
        return false;
    }
    // Done before the signals, so receivers get an object that already had its chance to change
    // threads.
    checkIfMoveToMainThread(target);
    emit loadedDeviceFromDisk(target);
    // An address that converts to 0 is not announced, as it could not identify a device.
    const quint64 address = target->getBtAddressQuint64();
    if (address != 0)
        emit foundKnownBluetoothAddress(address, target->getSerial());
    if (createdStorable)
        *createdStorable = target;
    return true;
}

// ---- copies ----------------------------------------------------------------------

QueltoteDevice* QueltoteDevice::clone() const
{
    // The caller owns the result. Its fields are written without its own lock because nobody else
    // can see it yet; the lock below guards the source. Device features are not part of the clone;
    // in a kit, OrvelKitModel::updateDevice brings them in later.
    auto* c = new QueltoteDevice();
    QMutexLocker locker(&fieldMutex);
    // Set directly on the new object, so it is a copy before anyone can call a file method on it.
    c->copy = true;
    c->btAddress = btAddress;
    c->usbPort = usbPort;
    c->usbConnected = usbConnected;
    c->btConnected = btConnected;
    c->serial = serial.load();
    c->online = online;
    c->state = state;
    c->firmwareRevision = firmwareRevision;
    c->batVoltage = batVoltage;
    c->memoryLevel = memoryLevel;
    c->isCharging = isCharging;
    c->deviceLabel = deviceLabel;
    c->heartRateDeviceLabel = heartRateDeviceLabel;
    c->heartRateBtAddress = heartRateBtAddress;
    c->pingTime = pingTime;
    c->decaEUI = decaEUI;
    c->decaNID = decaNID;
    c->deviceRole = deviceRole;
    c->devicePosition = devicePosition;
    for (int i = 0; i < 3; ++i)
        c->deviceLocation[i] = deviceLocation[i];
    c->wifiConnected = wifiConnected;
    c->wifiLinkQuality = wifiLinkQuality;
    return c;
}

bool QueltoteDevice::isCopy() const
{
    QMutexLocker locker(&fieldMutex);
    return copy;
}

void QueltoteDevice::markAsCopy()
{
    // There is no way back: no setter clears the flag, so a copy stays cut off from the file for
    // its lifetime.
    QMutexLocker locker(&fieldMutex);
    copy = true;
}

// ---- setters ---------------------------------------------------------------------

template <typename T>
bool QueltoteDevice::store(T& field, const T& value)
{
    // Compare and assign form one step under the lock, so of two threads storing the same new
    // value only one is told it changed. The lock ends with this function, and callers emit
    // afterwards. NaN never equals itself, so it would always count as a change.
    QMutexLocker locker(&fieldMutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

void QueltoteDevice::setBtAddress(const QString& address)
{
    if (getBtAddressString() == address)
        return;
    // The address is part of the file name: the old file goes first. A copy
    // only takes the value.
    const bool moveFile = !isCopy() && getSerial() != 0;
    if (moveFile)
        eraseFromDisk();
    store(btAddress, address);
    if (moveFile)
        saveToDisk();
    emit persistentChanged(this);
}

void QueltoteDevice::setSerial(quint64 serialNumber)
{
    if (getSerial() == serialNumber)
        return;
    // The flag is read once, so erasing and saving follow the same decision. For a live record the
    // old file has to go while the old serial still forms its name; a copy only takes the number
    // and reports the change.
    const bool copyRecord = isCopy();
    if (!copyRecord && getSerial() != 0) // a record without serial never had a file
        eraseFromDisk();
    {
        // Under the lock too: the file name is built from serial and address together.
        QMutexLocker locker(&fieldMutex);
        serial.store(serialNumber, std::memory_order_release);
    }
    if (!copyRecord)
        saveToDisk();
    emit persistentChanged(this);
}

void QueltoteDevice::setUsbPort(const QString& port)
{
    if (store(usbPort, port))
        emit persistentChanged(this);
}

void QueltoteDevice::setDeviceLabel(const QString& label)
{
    {
        QMutexLocker locker(&fieldMutex);
        // Stored without a comparison, so setting the same label again still emits and leads to
        // another save request. The constructor relies on the emission for its first save.
        deviceLabel = label;
    }
    emit persistentChanged(this);
}

void QueltoteDevice::setDeviceRole(quint8 role)
{
    if (store(deviceRole, role))
        emit persistentChanged(this);
}

void QueltoteDevice::setDevicePosition(quint8 position)
{
    {
        QMutexLocker locker(&fieldMutex);
        // Also emits for an unchanged position, unlike the setters that go through store().
        // OrvelKit::addDevice uses it on the fresh clone.
        devicePosition = position;
    }
    emit persistentChanged(this);
}

void QueltoteDevice::setFirmware(const QString& firmware)
{
    if (store(firmwareRevision, firmware))
        emit persistentChanged(this);
}

void QueltoteDevice::setDecaNID(quint64 nid)
{
    if (store(decaNID, nid))
        emit persistentChanged(this);
}

void QueltoteDevice::setDecaEUI(quint64 eui)
{
    if (store(decaEUI, eui))
        emit persistentChanged(this);
}

void QueltoteDevice::setLastCalibration(const QDateTime& time)
{
    {
        QMutexLocker locker(&fieldMutex);
        lastCalibration = time;
    }
    // Not part of the record, but the record is written again all the same.
    emit persistentChanged(this);
}

void QueltoteDevice::setDeviceLocation(float x, float y, float z)
{
    {
        QMutexLocker locker(&fieldMutex);
        // != is true for a NaN on either side: a NaN always counts as a change.
        if (!(deviceLocation[0] != x || deviceLocation[1] != y || deviceLocation[2] != z))
            return;
        deviceLocation[0] = x;
        deviceLocation[1] = y;
        deviceLocation[2] = z;
    }
    // Stored with the next save only.
    emit volatileChanged(this);
}

void QueltoteDevice::setDeviceLocation(const QVector3D& location)
{
    // The vector form only unpacks, so both overloads share one comparison and one signal.
    setDeviceLocation(location.x(), location.y(), location.z());
}

void QueltoteDevice::setFeatures(quint64 features)
{
    // Unchanged features end the call, so the role below is derived only when the bits change.
    if (!store(deviceFeatures, features))
        return;
    const quint8 app = quint8(QueltoHelper::getInstance()->getSetting(QStringLiteral("selectedApp")).toUInt());
    if (app == QueltoHelper::FALDRIN) {
        // In this app the role follows from the feature bits. The time master bit is tested first
        // and wins: with both bits set the role is ROLE_TIMEMASTER, with only the role bit
        // ROLE_ANCHOR, with neither ROLE_TAG. Under other apps the stored role stays as it is.
        quint8 role = ROLE_TAG;
        if (features & (quint64(1) << INDEX_FEATURE_DECA_TIMEMASTER))
            role = ROLE_TIMEMASTER;
        else if (features & (quint64(1) << INDEX_FEATURE_DECA_ROLE))
            role = ROLE_ANCHOR;
        // The role is part of the record, so a changed role also emits persistentChanged, before
        // the volatile signal of the features.
        setDeviceRole(role);
    }
    emit volatileChanged(this);
}

void QueltoteDevice::setState(QueltoteDevice::DeviceState newState)
{
    // Repeated reports of the same state end here, so the signals below mark real transitions. The
    // general signal comes first, then the one for idle or running, then newDeviceState with the
    // value.
    if (!store(state, newState))
        return;
    emit volatileChanged(this);
    if (newState == STATE_IDLE)
        emit deviceIdle();
    else if (newState == STATE_RUNNING)
        emit deviceRunning();
    emit newDeviceState(newState);
}

void QueltoteDevice::setOnline(bool isOnline)
{
    if (!store(online, isOnline))
        return;
    emit volatileChanged(this);
    if (isOnline) {
        emit connected(this);
    } else {
        // Called before disconnected() goes out, so its receivers already read
        // STATE_NOT_CONNECTED. Coming online sets no state; that has to arrive through setState.
        setState(STATE_NOT_CONNECTED);
        emit disconnected(this);
    }
}

void QueltoteDevice::setUsbConnected(bool isConnected)
{
    if (store(usbConnected, isConnected))
        emit volatileChanged(this);
}

void QueltoteDevice::setBtConnected(bool isConnected)
{
    if (store(btConnected, isConnected))
        emit volatileChanged(this);
}

void QueltoteDevice::setWifiConnected(bool isConnected)
{
    if (store(wifiConnected, isConnected))
        emit volatileChanged(this);
}

void QueltoteDevice::setBatVoltage(quint16 millivolts)
{
    if (store(batVoltage, millivolts))
        emit volatileChanged(this);
}

void QueltoteDevice::setMemoryLevel(quint8 level)
{
    if (store(memoryLevel, level))
        emit volatileChanged(this);
}

void QueltoteDevice::setIsCharging(bool charging)
{
    if (store(isCharging, charging))
        emit volatileChanged(this);
}

void QueltoteDevice::setChargingCurrent(quint8 current)
{
    if (store(chargingCurrent, current))
        emit volatileChanged(this);
}

quint8 QueltoteDevice::memoryLevelFromAddress(quint32 lastAddress)
{
    // The address packs the LUN into its top 8 bits, the block into the middle 16 and the page
    // into the low 8.
    const qint64 lun = qint64(lastAddress >> 24);
    const qint64 block = qint64((lastAddress >> 8) & 0xFFFF);
    const qint64 page = qint64(lastAddress & 0xFF);
    // 64-bit arithmetic: an erased-flash answer (0xFFFFFFFF) overflowed 32
    // bits. Every address that fits gives the same level as before.
    const qint64 pageIndex = (lun * 4096 + block) * 64 + page;
    // The shift divides by 524288, the pages of two LUNs with 4096 blocks of 64 pages, which gives
    // a percentage rounded down. Address 0x01000000 is LUN 1, block 0, page 0: page index 262144,
    // times 100 is 26214400, shifted by 19 gives 50.
    return quint8((pageIndex * 100) >> 19);
}

void QueltoteDevice::calcMemoryLevel(quint32 lastAddress)
{
    qCDebug(quData).noquote().nospace() << "----got LUN: " << (lastAddress >> 24)
                                        << " block: " << ((lastAddress >> 8) & 0xFFFF) << " page "
                                        << (lastAddress & 0xFF);
    // Goes through the setter, so an address that yields the same percentage causes no signal.
    setMemoryLevel(memoryLevelFromAddress(lastAddress));
}

void QueltoteDevice::newWifiLinkQuality(qint8 quality)
{
    if (store(wifiLinkQuality, quality))
        emit volatileChanged(this);
}

void QueltoteDevice::newPingTime(double milliseconds)
{
    {
        QMutexLocker locker(&fieldMutex);
        if (pingTime == milliseconds) // false for a NaN: always a change
            return;
        pingTime = milliseconds;
    }
    emit volatileChanged(this);
}

void QueltoteDevice::updateLastCalibration()
{
    QDateTime newest;
    // Only the time is wanted here; the returned calibration object belongs to the caller and is
    // deleted at once, and deleting null is harmless.
    delete QueltoHelper::getInstance()->getLatestCalibration(getSerial(), &newest);
    // setLastCalibration emits on each call and so leads to a save; this comparison prevents that
    // when nothing new was found.
    if (newest != getLastCalibration())
        setLastCalibration(newest);
}

// ---- getters ---------------------------------------------------------------------

quint64 QueltoteDevice::getSerial() const
{
    // Lock-free, so it can also be called by code that already holds fieldMutex.
    return serial.load(std::memory_order_acquire);
}

QueltoteDevice::DeviceState QueltoteDevice::getState() const
{
    QMutexLocker locker(&fieldMutex);
    return state;
}

QString QueltoteDevice::getStateString() const
{
    // getState releases the lock before the helper is called, so no foreign code runs under it.
    return QueltoHelper::getInstance()->devStateToString(int(getState()));
}

QString QueltoteDevice::getFirmware() const
{
    QMutexLocker locker(&fieldMutex);
    return firmwareRevision;
}

quint16 QueltoteDevice::getBatVoltage() const
{
    QMutexLocker locker(&fieldMutex);
    return batVoltage;
}

quint8 QueltoteDevice::getMemoryLevel() const
{
    QMutexLocker locker(&fieldMutex);
    return memoryLevel;
}

quint64 QueltoteDevice::getDecaNID() const
{
    QMutexLocker locker(&fieldMutex);
    return decaNID;
}

quint64 QueltoteDevice::getDecaEUI() const
{
    QMutexLocker locker(&fieldMutex);
    return decaEUI;
}

quint8 QueltoteDevice::getDeviceRole() const
{
    QMutexLocker locker(&fieldMutex);
    return deviceRole;
}

quint8 QueltoteDevice::getDevicePosition() const
{
    QMutexLocker locker(&fieldMutex);
    return devicePosition;
}

QVector3D QueltoteDevice::getDeviceLocation() const
{
    QMutexLocker locker(&fieldMutex);
    // The three coordinates are read under one lock, so the result is never half of an old and
    // half of a new location.
    return QVector3D(deviceLocation[0], deviceLocation[1], deviceLocation[2]);
}

quint8 QueltoteDevice::getDecaAddress() const
{
    QMutexLocker locker(&fieldMutex);
    // The role picks the byte of the EUI: with 0x1234 an anchor answers 0x12, a tag or time master
    // 0x34. Any other role gives 0. Role and EUI are read under the same lock, so they belong
    // together.
    switch (deviceRole) {
    case ROLE_ANCHOR:
        return quint8((decaEUI >> 8) & 0xFF);
    case ROLE_TAG:
    case ROLE_TIMEMASTER:
        return quint8(decaEUI & 0xFF);
    default:
        return 0;
    }
}

quint64 QueltoteDevice::getDeviceFeatures() const
{
    QMutexLocker locker(&fieldMutex);
    return deviceFeatures;
}

bool QueltoteDevice::isStreaming() const
{
    // One of the two live bits is enough, so streaming over USB or over Bluetooth both count. The
    // mask is applied to one snapshot of the features.
    const quint64 mask = (quint64(1) << INDEX_FEATURE_LIVE_USB) | (quint64(1) << INDEX_FEATURE_LIVE_BT);
    return (getDeviceFeatures() & mask) != 0;
}

bool QueltoteDevice::getBtConnected() const
{
    QMutexLocker locker(&fieldMutex);
    return btConnected;
}

bool QueltoteDevice::getUsbConnected() const
{
    QMutexLocker locker(&fieldMutex);
    return usbConnected;
}

bool QueltoteDevice::getWifiConnected() const
{
    QMutexLocker locker(&fieldMutex);
    return wifiConnected;
}

qint8 QueltoteDevice::getWifiLinkQuality() const
{
    QMutexLocker locker(&fieldMutex);
    // The last quality stays stored while Wi-Fi is down but is reported as 0, so a stale value is
    // not taken for a live link.
    return wifiConnected ? wifiLinkQuality : qint8(0);
}

double QueltoteDevice::getPingTime() const
{
    QMutexLocker locker(&fieldMutex);
    return pingTime;
}

QString QueltoteDevice::getBtAddressString() const
{
    QMutexLocker locker(&fieldMutex);
    return btAddress;
}

quint64 QueltoteDevice::getBtAddressQuint64() const
{
    QString text = getBtAddressString();
    // Colons are dropped before the conversion, so "00:11:22" and "001122" give the same number.
    text.remove(QLatin1Char(':'));
    return Helper::quint64FromHexString(text);
}

QString QueltoteDevice::getBtIdentificationString() const
{
    const QString address = getBtAddressString();
    // Cuts the text by position and expects an address without colons: "a1b2c3d4e5f6" gives
    // "A1B2C3-D4E5", the last two digits being left out. Shorter texts just give shorter parts.
    return address.left(6).toUpper() + QLatin1Char('-') + address.mid(6, 4).toUpper();
}

QString QueltoteDevice::getUsbPort() const
{
    QMutexLocker locker(&fieldMutex);
    return usbPort;
}

QString QueltoteDevice::getDeviceLabel() const
{
    QMutexLocker locker(&fieldMutex);
    return deviceLabel;
}

QString QueltoteDevice::getHeartRateDeviceLabel() const
{
    QMutexLocker locker(&fieldMutex);
    return heartRateDeviceLabel;
}

QString QueltoteDevice::getHeartRateBtAddress() const
{
    QMutexLocker locker(&fieldMutex);
    return heartRateBtAddress;
}

bool QueltoteDevice::getIsCharging() const
{
    QMutexLocker locker(&fieldMutex);
    return isCharging;
}

quint8 QueltoteDevice::getChargingCurrent() const
{
    QMutexLocker locker(&fieldMutex);
    // The current counts only while charging; otherwise the stored value is hidden behind 0.
    return isCharging ? chargingCurrent : quint8(0);
}

QDateTime QueltoteDevice::getLastCalibration() const
{
    QMutexLocker locker(&fieldMutex);
    return lastCalibration;
}

bool QueltoteDevice::getOnline() const
{
    QMutexLocker locker(&fieldMutex);
    return online;
}

void QueltoteDevice::getLabelAndFirmware(QString* label, QString* firmware) const
{
    // Both texts come from one lock, so they fit together, which two separate getter calls could
    // not promise. Either pointer may be null if that text is not wanted.
    QMutexLocker locker(&fieldMutex);
    if (label)
        *label = deviceLabel;
    if (firmware)
        *firmware = firmwareRevision;
}

// ---- stream operators --------------------------------------------------------------

QDataStream& operator<<(QDataStream& stream, QueltoteDevice& device)
{
    return device.saveToStream(stream);
}

QDataStream& operator<<(QDataStream& stream, QueltoteDevice* device)
{
    if (device)
        return device->saveToStream(stream);
    // A missing device is written as a blank record, so the reader stays in step.
    QueltoteDevice blank;
    // The blank record has serial 0 and the full set of fields, so the count a kit wrote ahead of
    // its devices still holds.
    return blank.saveToStream(stream);
}

QDataStream& operator>>(QDataStream& stream, QueltoteDevice& device)
{
    // The result is dropped on purpose of the operator form: a failure shows in the stream status,
    // and the device keeps its former values.
    device.readFromStream(stream);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, QueltoteDevice*& device)
{
    auto* read = new QueltoteDevice();
    // Marked before reading, so a device from inside a kit record is never taken for the live one
    // and cannot touch its file.
    read->markAsCopy();
    if (!read->readFromStream(stream)) {
        delete read;
        // Null together with a bad stream status reports the failure; OrvelKit::readOrvelRecord
        // checks both.
        device = nullptr;
        return stream;
    }
    // Ownership passes to the caller. The former value of the pointer is overwritten, not deleted,
    // so it should hold nothing that still needs freeing.
    device = read;
    return stream;
}
