/*
 * Holds one recording kit as an id, an attribute map and a list of its own device copies, and
 * reads and writes it as one binary record. The raw pointers in DevicesList are what the list
 * model shows, while keptDevices owns the objects behind them, so a pointer has to be kept before
 * it is listed. Devices come in through addDevice, which clones them, or through readOrvelRecord,
 * which builds them from the stream and switches the kit over only once the whole record was read.
 * AttributeMap and StorableId are accessed under ModifyMutex.
 */
#include "Datalayer/OrvelKit.h"

#include "Datalayer/DevicesModel.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QThread>

namespace {
// Smallest device record: version, serial and two empty texts.
constexpr qint64 kMinDeviceRecordBytes = 8 + 8 + 4 + 4;

// Null as long as no application object exists; moveToGuiThread then leaves the object on the
// thread that made it.
QThread* guiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->thread() : nullptr;
}

// Objects made on a pool thread go to the GUI thread, where the kit's
// devices model and the device registry live.
void moveToGuiThread(QObject* object)
{
    QThread* gui = guiThread();
    // Qt lets a thread push away only objects that live on it, so an object of a third thread
    // stays where it is.
    if (object != nullptr && gui != nullptr && object->thread() == QThread::currentThread() && object->thread() != gui)
        object->moveToThread(gui);
}
} // namespace

OrvelKit::OrvelKit(quint64 kitId)
    : Kit(0)
{
    init();
    setID(kitId);
}

// Starts from a fresh Kit(0) because a QObject cannot be copied. Attributes and devices are
// carried over by clone(), not here.
OrvelKit::OrvelKit(const OrvelKit& other)
    : Kit(0)
{
    init();
    setID(other.getID());
}

OrvelKit::~OrvelKit()
{
    // The model reads DevicesList, which ends with this kit. The device
    // copies go with the last kit that holds them (keptDevices).
    if (devicesInKitModel != nullptr) {
        // A QObject must not be deleted directly while its own thread may be delivering events to
        // it, so a model of another thread is left to that thread's event loop. The direct delete
        // still finds DevicesList and keptDevices alive, since members are destroyed after this
        // body.
        if (devicesInKitModel->thread() == QThread::currentThread())
            delete devicesInKitModel;
        else
            devicesInKitModel->deleteLater();
    }
}

void OrvelKit::init()
{
    // Both constructors call this; a repeated call changes nothing, which keeps it at one model
    // per kit.
    if (devicesInKitModel != nullptr)
        return;
    devicesInKitModel = new DevicesModel();
    // Taking a row out of this model only takes the device out of the kit, so the device's record
    // file must stay.
    devicesInKitModel->setEraseFileOnRemove(false);
    moveToGuiThread(devicesInKitModel);
    devicesInKitModel->setDataList(&DevicesList);
}

void OrvelKit::setID(quint64 id)
{
    // The base keeps the kit id, this class mirrors it into StorableId. The method takes
    // ModifyMutex itself, and readOrvelRecord calls it before entering its own locked block.
    Kit::setID(id);
    OrderedLocker locker(&ModifyMutex);
    StorableId = id;
}

QString OrvelKit::displayName() const
{
    return QStringLiteral("ORVEL Kit");
}

QString OrvelKit::fileEnding()
{
    return QStringLiteral("nxxk");
}

Kit* OrvelKit::createEmpty() const
{
    return new OrvelKit(0);
}

// ---- devices -------------------------------------------------------------------------

void OrvelKit::keep(const QList<QSharedPointer<QueltoteDevice>>& devices)
{
    // Shared pointers compare by the object they point to, so a copy already held is not added
    // twice. Entries are not dropped when a device leaves the list.
    for (const QSharedPointer<QueltoteDevice>& device : devices) {
        if (!keptDevices.contains(device))
            keptDevices << device;
    }
}

void OrvelKit::addDevice(QueltoteDevice* deviceToAdd, QueltoteDevice::HumanDevicePosition position)
{
    if (deviceToAdd == nullptr || DevicesList.contains(deviceToAdd))
        return;
    // One copy per serial: the set-up adds every connected device once, and
    // a second copy would be refreshed and written twice.
    if (hasDevice(deviceToAdd->getSerial())) {
        qCWarning(quData).noquote() << " Device" << QString::number(deviceToAdd->getSerial(), 16) << "is already in kit"
                                    << getName();
        return;
    }
    // The order matters: the clone is moved while this thread still owns it, gets its position
    // before a view can show it, and is owned by keptDevices before its raw pointer goes into the
    // list.
    QueltoteDevice* copy = deviceToAdd->clone();
    moveToGuiThread(copy);
    copy->setDevicePosition(quint8(position));
    keptDevices << QSharedPointer<QueltoteDevice>(copy);
    devicesInKitModel->prependItem(copy);
    emit persistentChanged(this);
}

QList<QueltoteDevice*> OrvelKit::getDevices() const
{
    // A separate list, so callers can change the kit while they loop over the result. Null entries
    // are passed on and keep their place.
    QList<QueltoteDevice*> devices;
    devices.reserve(DevicesList.size());
    for (Storable* item : DevicesList)
        devices << static_cast<QueltoteDevice*>(item);
    return devices;
}

QueltoteDevice* OrvelKit::getDevice(quint64 devSerial) const
{
    for (Storable* item : DevicesList) {
        auto* device = static_cast<QueltoteDevice*>(item);
        if (device != nullptr && device->getSerial() == devSerial)
            return device;
    }
    // A miss is logged as critical, so callers that expect one, such as addDevice and the model's
    // updateDevice, ask hasDevice first.
    qCCritical(quData).noquote() << "Device with id " + QString::number(devSerial, 16) + " not found, returing NULL";
    return nullptr;
}

bool OrvelKit::hasDevice(quint64 serial) const
{
    for (Storable* item : DevicesList) {
        auto* device = static_cast<QueltoteDevice*>(item);
        if (device != nullptr && device->getSerial() == serial)
            return true;
    }
    return false;
}

void OrvelKit::removeDevice(quint64 serial)
{
    // The matches are collected first because removeItem changes DevicesList during the second
    // loop. The removed copies stay in keptDevices, so pointers held elsewhere remain valid while
    // this kit lives.
    QList<QueltoteDevice*> leaving;
    for (QueltoteDevice* device : getDevices()) {
        if (device != nullptr && device->getSerial() == serial)
            leaving << device;
    }
    if (leaving.isEmpty())
        return;
    // The model erases no file (the copies refuse it as well).
    for (QueltoteDevice* device : leaving)
        devicesInKitModel->removeItem(device);
    emit persistentChanged(this);
}

QList<quint64> OrvelKit::getKitDeviceSerials() const
{
    QList<quint64> serials;
    for (Storable* item : DevicesList) {
        if (item != nullptr)
            serials << static_cast<QueltoteDevice*>(item)->getSerial();
    }
    return serials;
}

QObject* OrvelKit::getDevicesModel()
{
    if (quThreading().isDebugEnabled()) {
        qCDebug(quThreading).noquote() << " OrvelKit::getDevicesModel() current Thread: " << QThread::currentThread()
                                       << " model thread: " << devicesInKitModel->thread()
                                       << " gui thread is: " << guiThread();
    }
    devicesInKitModel->setDataList(&DevicesList);
    // Without this, QML would take ownership of a parentless object returned by an invokable
    // method and could garbage-collect the kit's model.
    QQmlEngine::setObjectOwnership(devicesInKitModel, QQmlEngine::CppOwnership);
    return devicesInKitModel;
}

OrvelKit* OrvelKit::clone()
{
    auto* copy = new OrvelKit(0);
    copy->setID(getID());
    {
        OrderedLocker locker(&ModifyMutex);
        copy->AttributeMap = AttributeMap;
    }
    // Only the pointers are copied, so a change to a device shows in both kits. keep() then gives
    // the clone its own share in their ownership.
    copy->DevicesList = DevicesList;
    copy->keep(keptDevices);
    copy->devicesInKitModel->setDataList(&copy->DevicesList);
    return copy;
}

// ---- the record ----------------------------------------------------------------------

QDataStream& OrvelKit::saveToStream(QDataStream& saveStream)
{
    // The map is copied under the lock and written after it, so slow stream output does not hold
    // ModifyMutex.
    QVariantMap attributes;
    {
        OrderedLocker locker(&ModifyMutex);
        attributes = AttributeMap;
    }
    const QList<QueltoteDevice*> devices = getDevices();
    saveStream << qint64(Helper::SerializationVersion());
    saveStream << quint64(getID());
    saveStream << attributes;
    // Null entries count too: the stream operator writes a blank record for them, which keeps the
    // count and the records in step.
    saveStream << qint32(devices.size());
    for (QueltoteDevice* device : devices)
        saveStream << device;
    return saveStream;
}

bool OrvelKit::readOrvelRecord(QDataStream& stream)
{
    qint64 version = 0; // any version is read the same way
    quint64 id = 0;
    QVariantMap attributes;
    // 16 bytes are the version and the id, eight each.
    if (!Storable::checkBytesLeft(stream, 16))
        return false;
    stream >> version >> id;
    if (!Storable::readBoundedVariantMap(stream, attributes))
        return false;
    // Signed in the record: a negative count reads as a huge one and fails
    // the bounded read like any count the bytes left cannot hold.
    quint32 count = 0;
    if (!Storable::readCount(stream, count, kMinDeviceRecordBytes))
        return false;
    QList<QSharedPointer<QueltoteDevice>> read;
    for (quint32 i = 0; i < count; ++i) {
        QueltoteDevice* device = nullptr;
        stream >> device;
        // Each device is owned by `read` until the record is complete, so leaving early frees the
        // earlier ones and leaves the kit as it was.
        if (device == nullptr || stream.status() != QDataStream::Ok) {
            delete device;
            return false; // `read` frees what was read so far
        }
        read << QSharedPointer<QueltoteDevice>(device);
    }
    if (stream.status() != QDataStream::Ok)
        return false;

    QList<Storable*> list;
    for (const QSharedPointer<QueltoteDevice>& device : read) {
        moveToGuiThread(device.data());
        list << device.data();
    }
    setID(id);
    {
        OrderedLocker locker(&ModifyMutex);
        AttributeMap = attributes;
        // This record carries no processed versions and no modification time.
        processingsDone.clear();
    }
    // The old copies stay alive: other kits or the screens may hold them.
    keep(read);
    DevicesList = list;
    return true;
}

bool OrvelKit::tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // With replaceOwnValues false this kit serves only as a factory, and the new kit is handed out
    // through the signal and createdStorable.
    auto* target = replaceOwnValues ? this : new OrvelKit(0);
    target->setLoadMode(loadMode);
    if (!target->readOrvelRecord(loadStream)) {
        // Marks the stream as corrupt when a bounds check failed without a stream error, so
        // callers that look only at the status notice the failure too.
        if (loadStream.status() == QDataStream::Ok)
            loadStream.setStatus(QDataStream::ReadCorruptData);
        qCDebug(quData).noquote() << " Failed to read ORVEL kit record, stream status" << loadStream.status();
        if (target != this)
            delete target;
        return false;
    }
    checkIfMoveToMainThread(target);
    emit loadedKitFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}
