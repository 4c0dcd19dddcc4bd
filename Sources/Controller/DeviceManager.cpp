#include "Controller/DeviceManager.h"

#include "Communication/InterfaceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"

#include <QDebug>

DeviceManager::DeviceManager(MeasurementController* controller, DevicesModel* devicesModel, KitModel* kits,
                             HrBeltModel* belts)
    : QObject(nullptr)
    , devModel(devicesModel)
    , kitModel(kits)
    , hrModel(belts)
{
    Q_UNUSED(controller)
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::setInterfaceManager(InterfaceManager* manager)
{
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

QList<QueltoteDevice*> DeviceManager::rows() const
{
    QList<QueltoteDevice*> devices;
    if (devModel == nullptr || devModel->getDataList() == nullptr)
        return devices;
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

QueltoteDevice* DeviceManager::getDeviceBySerial(quint64 serial)
{
    QueltoteDevice* found = nullptr;
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial)
            found = device; // the last row with it
    }
    if (found == nullptr)
        qDebug().noquote().nospace() << " DeviceManager was asked for non-existing device: "
                                     << QString::number(serial, 16);
    return found;
}

bool DeviceManager::getDeviceOnline(quint64 serial)
{
    for (QueltoteDevice* device : rows()) {
        if (device->getSerial() == serial)
            return device->getOnline();
    }
    return false;
}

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
    devModel->prependItem(device);
    device->saveToDisk();
    qDebug().noquote().nospace() << "Added device with Serial: " << serial;
    emit deviceAdded(serial);
    return false;
}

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
    if (ifManager)
        ifManager->writeToDevice(serial, bytes);
}

void DeviceManager::clearDeviceDataBuffers(quint64 serial)
{
    if (ifManager)
        ifManager->clearDeviceDataBuffers(serial);
}
