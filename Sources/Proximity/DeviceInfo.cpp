/*
 * Answers from its own copy of the search result; replacing that copy signals every time, without
 * comparing old and new.
 */
#include "Proximity/DeviceInfo.h"

#include <QBluetoothAddress>

DeviceInfo::DeviceInfo(const QBluetoothDeviceInfo& device, QObject* parent)
    : QObject(parent)
    , m_device(device)
{
}

QString DeviceInfo::getName() const
{
    return m_device.name();
}

QString DeviceInfo::getAddress() const
{
    return m_device.address().toString();
}

void DeviceInfo::setDevice(const QBluetoothDeviceInfo& device)
{
    m_device = device;
    emit deviceChanged();
}
