/*
 * Keeps the two message texts and signals only a real change, so a binding that writes the same
 * text back causes no further signal.
 */
#include "Proximity/BluetoothBaseClass.h"

BluetoothBaseClass::BluetoothBaseClass(QObject* parent)
    : QObject(parent)
{
}

void BluetoothBaseClass::setError(const QString& error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void BluetoothBaseClass::setInfo(const QString& info)
{
    if (m_info == info)
        return;
    m_info = info;
    emit infoChanged();
}

void BluetoothBaseClass::clearMessages()
{
    setInfo(QString());
    setError(QString());
}
