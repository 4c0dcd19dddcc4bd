/*
 * Presents the device records as a flat list to the screens and answers lookups by row or by
 * serial, given either as text or as a number. Reads pass through data(), which fetches the record
 * with deviceAt() and picks the value by role; writes pass through setData(), which accepts just
 * the label and the location. The list is searched under listMutex. The measurements model of a
 * device comes from a source function shared by all instances, and is asked for only when this
 * instance has a measurement controller.
 */
#include "Datalayer/DevicesModel.h"

#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <atomic>

namespace {
// One function for the whole process, null until set. Being atomic, it can be set and read from
// different threads without a lock.
std::atomic<DevicesModel::MeasurementsModelSource> measurementsModelSource{nullptr};
} // namespace

DevicesModel::DevicesModel(QObject* parent)
    : StandardModel(parent, true)
    , loc(0, 0, 0)
{
    setEraseFileOnRemove(true);
    qDebug().nospace() << " In DevicesModel constructor.  pointer: " << static_cast<void*>(this);
}

DevicesModel::~DevicesModel() = default;

void DevicesModel::setMesurementController(MeasurementController* controller)
{
    // Best set before devices are added: prependItem asks for a measurements model only when the
    // controller is there. Devices listed earlier get theirs on the first
    // getMeasurementsOnDeviceModel call.
    measurementcontroller = controller;
}

void DevicesModel::setMeasurementsModelSource(MeasurementsModelSource source)
{
    measurementsModelSource.store(source);
}

QObject* DevicesModel::measurementsModelOf(quint64 serial)
{
    if (measurementcontroller == nullptr) {
        // Models of places and kits have no controller.
        qDebug().noquote().nospace() << " No measurement controller for the measurements model of device: "
                                     << QString::number(serial, 16);
        return nullptr;
    }
    // Loaded once into a local, so the null test and the call use the same function even if
    // another thread replaces it in between.
    const MeasurementsModelSource source = measurementsModelSource.load();
    return source ? source(measurementcontroller, serial) : nullptr;
}

void DevicesModel::prependItem(Storable* itemToAdd)
{
    StandardModel::prependItem(itemToAdd);
    if (measurementcontroller == nullptr)
        return;
    if (auto* device = qobject_cast<QueltoteDevice*>(itemToAdd))
        measurementsModelOf(device->getSerial()); // made now when missing; the answer is not used
}

QueltoteDevice* DevicesModel::deviceAt(int row) const
{
    // Range check and access share one lock, so the list cannot shrink between them. The lock ends
    // with the return and does not cover later use of the device.
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr || row < 0 || row >= dataList->size())
        return nullptr;
    return qobject_cast<QueltoteDevice*>(dataList->at(row));
}

QVariant DevicesModel::data(const QModelIndex& index, int role) const
{
    // The list is flat: an index that has a parent belongs to no row here.
    if (!index.isValid() || index.parent().isValid())
        return QVariant();
    const QueltoteDevice* device = deviceAt(index.row());
    if (device == nullptr)
        return QVariant();
    switch (role) {
    case BtAddressRole:
        return device->getBtAddressString();
    case UsbPortRole:
        return device->getUsbPort();
    case BtConnRole:
        return device->getBtConnected();
    case UsbConnRole:
        return device->getUsbConnected();
    case StateRole:
        return int(device->getState());
    case StateStringRole:
        return device->getStateString();
    case DeviceSerialRole:
        return device->displayName();
    case OnlineRole:
        return device->getOnline();
    case FirmwareRole:
        return device->getFirmware();
    case BtIdentificationRole:
        return device->getBtIdentificationString();
    case BatteryVoltageRole:
        // Dividing by 1000.0 rather than 1000 keeps the fraction: 3700 gives "3.70".
        return QString::number(device->getBatVoltage() / 1000.0, 'f', 2);
    case MemoryLevelRole:
        return int(device->getMemoryLevel());
    case IsChargingRole:
        return device->getIsCharging();
    case ChargingCurrentRole:
        return int(device->getChargingCurrent());
    case DeviceLabel:
        return device->getDeviceLabel();
    case DecaNID:
        // Sent as decimal text, as is the EUI below, so that no digit is lost in QML, whose
        // numbers are doubles and exact only up to 2 to the power of 53.
        return QString::number(device->getDecaNID());
    case DecaEUI:
        return QString::number(device->getDecaEUI());
    case DeviceFeatures:
        return device->getDeviceFeatures();
    case DeviceRole:
        return int(device->getDeviceRole());
    case DecaAddress:
        return int(device->getDecaAddress());
    case DevicePosition:
        return int(device->getDevicePosition());
    case DeviceLocation:
        return device->getDeviceLocation();
    case WifiConnected:
        return device->getWifiConnected();
    case WifiQuality:
        return int(device->getWifiLinkQuality());
    case PingTime:
        return device->getPingTime();
    case LastCalibration:
        return device->getLastCalibration();
    case BluetoothEnabled:
        // Yields the masked bit itself, not a bool: zero when off, a power of two when on, so test
        // it for non-zero rather than for 1. The 1 is widened to 64 bits because shifting a plain
        // int that far would be undefined for high feature bits.
        return device->getDeviceFeatures() & (quint64(1) << INDEX_FEATURE_BT_ENABLED);
    default: // DecaAnchorPosition has no value: the position is read through DevicePosition
        return QVariant();
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const
{
    // Built once, on the first call. QML delegates bind to these strings, and some differ from the
    // enum: DeviceSerialRole is "Name", StateRole "DevState" and LastCalibration "LastCalib".
    // Renaming one breaks its bindings without a compile error.
    static const QHash<int, QByteArray> names{
        {BtAddressRole, "BtAddress"},
        {UsbPortRole, "UsbPort"},
        {BtConnRole, "BtConnected"},
        {UsbConnRole, "UsbConnected"},
        {StateRole, "DevState"},
        {StateStringRole, "DevStateString"},
        {DeviceSerialRole, "Name"},
        {OnlineRole, "Online"},
        {FirmwareRole, "Firmware"},
        {BtIdentificationRole, "BtIdentification"},
        {BatteryVoltageRole, "BatteryVoltage"},
        {MemoryLevelRole, "MemoryLevel"},
        {IsChargingRole, "IsCharging"},
        {ChargingCurrentRole, "ChargingCurrent"},
        {DeviceLabel, "DeviceLabel"},
        {DecaNID, "DecaNID"},
        {DecaEUI, "DecaEUI"},
        {DeviceFeatures, "DeviceFeatures"},
        {DeviceRole, "DeviceRole"},
        {DecaAddress, "DecaAddress"},
        {DevicePosition, "DevicePosition"},
        {DeviceLocation, "DeviceLocation"},
        {WifiConnected, "WifiConnected"},
        {WifiQuality, "WifiQuality"},
        {PingTime, "PingTime"},
        {LastCalibration, "LastCalib"},
        {BluetoothEnabled, "BluetoothEnabled"},
    };
    return names;
}

QueltoteDevice* DevicesModel::getDeviceByIndex(int row) const
{
    return deviceAt(row);
}

int DevicesModel::getDeviceIndexBySerial(const QString& serial) const
{
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return -1;
    for (int row = 0; row < dataList->size(); ++row) {
        auto* device = qobject_cast<QueltoteDevice*>(dataList->at(row));
        // Compares text exactly, including case and any padding: "1A2B" does not find a device
        // displayed as "1a2b". The numeric lookups below do not depend on spelling.
        if (device != nullptr && device->displayName() == serial)
            return row;
    }
    return -1;
}

QueltoteDevice* DevicesModel::getDeviceBySerial(quint64 serial) const
{
    {
        // The inner block releases the list before the miss is logged.
        QMutexLocker locker(&listMutex);
        if (dataList != nullptr) {
            for (Storable* item : qAsConst(*dataList)) {
                auto* device = qobject_cast<QueltoteDevice*>(item);
                if (device != nullptr && device->getSerial() == serial)
                    return device;
            }
        }
    }
    qDebug().noquote().nospace() << "Device with serial " << serial << " not found.";
    return nullptr;
}

bool DevicesModel::getLabelAndFirmwareBySerial(quint64 serial, QString* label, QString* firmware) const
{
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return false;
    for (Storable* item : qAsConst(*dataList)) {
        auto* device = qobject_cast<QueltoteDevice*>(item);
        if (device != nullptr && device->getSerial() == serial) {
            // Read while listMutex is still held, so the device cannot leave the list between
            // being found and being read, which a pointer from getDeviceBySerial would not ensure.
            // When nothing matches, label and firmware stay untouched.
            device->getLabelAndFirmware(label, firmware);
            return true;
        }
    }
    return false;
}

QStringList DevicesModel::getSerials() const
{
    QStringList serials;
    QMutexLocker locker(&listMutex);
    if (dataList == nullptr)
        return serials;
    for (Storable* item : qAsConst(*dataList)) {
        // Entries that are not devices are skipped, so a position in the result need not equal the
        // row.
        if (auto* device = qobject_cast<QueltoteDevice*>(item))
            serials << device->displayName();
    }
    return serials;
}

QString DevicesModel::getDataBySerial(const QString& serial, int role) const
{
    const int row = getDeviceIndexBySerial(serial);
    if (row < 0)
        return QString();
    // An empty string can mean an unknown serial, a role without a value or a value with no text
    // form, such as the QVector3D of DeviceLocation.
    return data(index(row, 0), role).toString();
}

bool DevicesModel::setData(int row, const QVariant& value, int role)
{
    QueltoteDevice* device = deviceAt(row);
    qDebug().nospace() << "Set value in Devicesmodel. Role: " << role << " value: " << value << " index: " << row
                       << " deivce: " << static_cast<QObject*>(device);
    if (device == nullptr)
        return false;
    switch (role) {
    case DeviceLabel: {
        QString label = value.toString();
        // Clearing the label does not leave it blank: the default derived from the serial takes
        // its place.
        if (label.isEmpty())
            label = QueltoteDevice::defaultLabel(device->getSerial());
        device->setDeviceLabel(label); // rewrites the record's file
        return true;
    }
    case DeviceLocation: {
        // A value that cannot be turned into a vector, such as plain text, resets the location to
        // the origin and still returns true.
        QVector3D location(0, 0, 0);
        if (value.canConvert<QVector3D>())
            location = value.value<QVector3D>();
        device->setDeviceLocation(location); // a volatile change
        return true;
    }
    default:
        return false;
    }
}

bool DevicesModel::setDataBySerial(const QString& serial, const QVariant& value, int role)
{
    const int row = getDeviceIndexBySerial(serial);
    if (row < 0) {
        qDebug().noquote().nospace() << "ERROR: Device with serial " << serial << " not found in model";
        return false;
    }
    return setData(row, value, role);
}

QObject* DevicesModel::getMeasurementsOnDeviceModel(const QString& serial)
{
    qDebug().noquote().nospace() << " getMeasurementsOnDeviceModel for dev serial: " << serial;
    const quint64 number = Helper::quint64FromHexString(serial);
    // Zero stands for an unusable serial, so text that parses to 0 never reaches the source.
    // Otherwise "1f" is passed on as 31, without checking that this model lists such a device.
    // Callers must also expect null when no controller or source is set.
    if (number == 0) {
        qDebug().noquote() << " MeasurementsModel requested for invalid device serial!!! ";
        return nullptr;
    }
    return measurementsModelOf(number);
}
