/*
 * Shows the host's default adapter as read-only properties that share one change signal. The
 * adapter object is a plain member, so it lives exactly as long as the handler and needs no
 * deletion of its own.
 */
#pragma once

#include <QBluetoothLocalDevice>
#include <QObject>

// The state of the host's own Bluetooth adapter.
class ConnectionHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool alive READ alive NOTIFY deviceChanged)
    Q_PROPERTY(QString name READ name NOTIFY deviceChanged)
    Q_PROPERTY(QString address READ address NOTIFY deviceChanged)
    Q_PROPERTY(bool requiresAddressType READ requiresAddressType CONSTANT)
public:
    explicit ConnectionHandler(QObject* parent = nullptr);

    bool alive() const;
    QString name() const;
    QString address() const;
    bool requiresAddressType() const { return true; }

signals:
    void deviceChanged();

private:
    QBluetoothLocalDevice m_localDevice;
};
