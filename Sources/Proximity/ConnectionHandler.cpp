/*
 * Reads the adapter afresh on every call and keeps no copy, so deviceChanged needs to carry no
 * data: whoever receives it asks again.
 */
#include "Proximity/ConnectionHandler.h"

ConnectionHandler::ConnectionHandler(QObject* parent)
    : QObject(parent)
{
    connect(&m_localDevice, &QBluetoothLocalDevice::hostModeStateChanged, this, &ConnectionHandler::deviceChanged);
}

bool ConnectionHandler::alive() const
{
    return m_localDevice.isValid() && m_localDevice.hostMode() != QBluetoothLocalDevice::HostPoweredOff;
}

QString ConnectionHandler::name() const
{
    return m_localDevice.name();
}

QString ConnectionHandler::address() const
{
    return m_localDevice.address().toString();
}
