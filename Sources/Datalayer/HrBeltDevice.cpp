/*
 * Keeps one belt's values in memory and turns them into a binary record and back. Reads and
 * updates of the stored values go through ModifyMutex, so a loading thread and the GUI can share
 * an object. On loading, tryLoadFromStream picks the object to fill, readRecord parses and commits
 * the fields, and a signal then hands the result to listeners such as the belt model. saveToStream
 * and readRecord must keep the same field order and widths.
 */
#include "Datalayer/HrBeltDevice.h"

#include "Datalayer/StoredDateTime.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>

HrBeltDevice::HrBeltDevice()
    : Storable(nullptr)
{
}

HrBeltDevice::HrBeltDevice(const QDateTime& lastUpdate, quint64 btAddress, qint8 rssi, const QString& type,
                           const QString& name)
    : Storable(nullptr)
    , lastUpdate(lastUpdate)
    , btAddress(btAddress)
    , RSSI(rssi)
    , type(type)
    , name(name)
{
    // The stored-object id follows the address; readRecord sets the same pair after a load.
    StorableId = btAddress;
}

HrBeltDevice::~HrBeltDevice() = default;

QString HrBeltDevice::addressText(quint64 address)
{
    // 0x00A1B2C3 becomes "A1B2C3". Belt lookups compare this text exactly, so case and missing
    // zeros matter.
    return QString::number(address, 16).toUpper();
}

QString HrBeltDevice::displayName() const
{
    return getBtAddress();
}

QString HrBeltDevice::generateFileName()
{
    // Only the address names the file; the reported name never does.
    return Helper::SanitizeFileName(getBtAddress());
}

QString HrBeltDevice::storagePath()
{
    return QueltoHelper::getInstance()->getHrBeltPath();
}

QString HrBeltDevice::entityName()
{
    return QStringLiteral("Heart Rate Belt");
}

QString HrBeltDevice::fileEnding()
{
    return QStringLiteral("hrb");
}

QString HrBeltDevice::getBtAddress() const
{
    return addressText(getBtAddressNumber());
}

quint64 HrBeltDevice::getBtAddressNumber() const
{
    // Locking changes the mutex, so a const getter needs a non-const pointer to itself.
    auto* self = const_cast<HrBeltDevice*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return btAddress;
}

QString HrBeltDevice::getName() const
{
    auto* self = const_cast<HrBeltDevice*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return name;
}

QString HrBeltDevice::getType() const
{
    auto* self = const_cast<HrBeltDevice*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return type;
}

qint8 HrBeltDevice::getRssi() const
{
    auto* self = const_cast<HrBeltDevice*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return RSSI;
}

QDateTime HrBeltDevice::getLastUpdate() const
{
    auto* self = const_cast<HrBeltDevice*>(this);
    OrderedLocker locker(&self->ModifyMutex);
    return lastUpdate;
}

int HrBeltDevice::getSecondsSinceLastUpdate() const
{
    // One copy serves both the validity test and the subtraction, so an update in between cannot
    // mix two times.
    const QDateTime last = getLastUpdate();
    if (!last.isValid())
        return 0;
    return int(last.secsTo(QueltoHelper::currentDateTime()));
}

void HrBeltDevice::update(const QDateTime& reportTime, qint8 rssi)
{
    // Nothing is saved or signalled here; the caller announces the change, as HeartBeltFound does
    // with ItemChanged.
    OrderedLocker locker(&ModifyMutex);
    lastUpdate = reportTime;
    RSSI = rssi;
}

void HrBeltDevice::updateSecondsSinceLastUpdate()
{
    // The seconds are computed on every read.
}

// ---- the record ----------------------------------------------------------------------

QDataStream& HrBeltDevice::saveToStream(QDataStream& saveStream)
{
    OrderedLocker locker(&ModifyMutex);
    saveStream << qint64(Helper::SerializationVersion());
    // Written as signed but with the same 64 bits; readRecord casts them back.
    saveStream << qint64(btAddress);
    saveStream << RSSI;
    saveStream << type;
    saveStream << name;
    saveStream << lastUpdate;
    return saveStream;
}

bool HrBeltDevice::readRecord(QDataStream& stream)
{
    // Everything is read into locals first, so a record that fails part way leaves the object as
    // it was.
    qint64 version = 0;
    qint64 address = 0;
    qint8 rssi = 0;
    QString readType;
    QString readName;
    QDateTime readUpdate;
    // Version, address and signal strength: 8 + 8 + 1 bytes.
    if (!Storable::checkBytesLeft(stream, 17))
        return false;
    stream >> version >> address >> rssi;
    if (!Storable::readBoundedString(stream, readType) || !Storable::readBoundedString(stream, readName))
        return false;
    if (!readStoredDateTime(stream, readUpdate, QStringLiteral("heart-rate belt record")))
        return false;
    if (stream.status() != QDataStream::Ok)
        return false;
    OrderedLocker locker(&ModifyMutex);
    btAddress = quint64(address);
    StorableId = btAddress;
    RSSI = rssi;
    type = readType;
    name = readName;
    lastUpdate = readUpdate;
    return true;
}

bool HrBeltDevice::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    HrBeltDevice* target = replaceOwnValues ? this : new HrBeltDevice();
    target->setLoadMode(loadMode);
    if (!target->readRecord(loadStream)) {
        // A bounds check can fail while the stream still reports Ok; the status is set so that it
        // also shows the failure.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read heart-rate belt record, stream status" << loadStream.status();
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    // Sent by the loading object, not by the target, because listeners are connected to the
    // loader.
    emit loadedHrBeltDeviceFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}
