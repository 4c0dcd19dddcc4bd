/*
 * Offers two independent texts as bindable properties: setting the info leaves an earlier error
 * standing beside it. A subclass that begins a new task therefore calls clearMessages() first, as
 * startSearch() and setDevice() do.
 */
#pragma once

#include <QObject>
#include <QString>

// The error and info texts the Bluetooth helpers publish.
class BluetoothBaseClass : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString info READ info WRITE setInfo NOTIFY infoChanged)
public:
    explicit BluetoothBaseClass(QObject* parent = nullptr);

    QString error() const { return m_error; }
    void setError(const QString& error);
    QString info() const { return m_info; }
    void setInfo(const QString& info);
    void clearMessages();

signals:
    void errorChanged();
    void infoChanged();

private:
    QString m_error;
    QString m_info;
};
