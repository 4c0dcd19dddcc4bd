#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One beacon tag as the list views show it: address, name, last scan and
// signal strength.
class BluetoothTag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Address READ getBtAdressString NOTIFY addressChanged)
    Q_PROPERTY(QString Name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QDateTime LastScan READ getScanTime NOTIFY timeChanged)
    Q_PROPERTY(quint64 timeStamp READ getTimeStamp NOTIFY timeChanged)
    Q_PROPERTY(QString RSSIString READ getRSSIString NOTIFY rssiChanged)
    Q_PROPERTY(int RSSI READ getRSSI NOTIFY rssiChanged)
public:
    explicit BluetoothTag(QObject* parent = nullptr);
    BluetoothTag(const QString& address, quint64 timeStamp, qint8 rssi, QObject* parent = nullptr);

    QString getBtAdressString() const { return BtAdressString; }
    QString getName() const { return Name; }
    QDateTime getScanTime() const;
    quint64 getTimeStamp() const { return timeStamp; }
    QString getRSSIString() const;
    int getRSSI() const { return RSSI; }

    // Each stores and signals every time, also for an unchanged value: a view
    // re-reads the row whenever a report arrived.
    void setBtAdressString(const QString& address);
    void setName(const QString& name);
    void setTimeStamp(quint64 secondsSinceEpoch);
    void setRSSI(qint8 rssi);

    // Less-than functions for sorting: true when a comes before b.
    // Strongest signal first.
    static bool closerThan(const BluetoothTag* a, const BluetoothTag* b);
    // Known beacon makes first, then tags seen recently, then the weaker
    // signal first.
    static bool higherInListThan(const BluetoothTag* a, const BluetoothTag* b);

signals:
    void addressChanged();
    void nameChanged();
    void timeChanged();
    void rssiChanged();

private:
    QString BtAdressString;
    QString Name;
    quint64 timeStamp = 0;
    int RSSI = 0;
};
