#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>
#include <QString>

// The stored record of one Bluetooth Low Energy heart-rate belt, one file per
// belt in "HeartRateBelts/", named by the belt's address text (upper-case
// hexadecimal without separators or leading zeros) with the ending "hrb".
class HrBeltDevice : public Storable
{
    Q_OBJECT
public:
    enum BeltType { T2 = 1, T3 = 2 };
    Q_ENUM(BeltType)

    HrBeltDevice();
    HrBeltDevice(const QDateTime& lastUpdate, quint64 btAddress, qint8 rssi, const QString& type, const QString& name);
    ~HrBeltDevice() override;

    // The address text of a number: upper-case hexadecimal, no leading zeros.
    static QString addressText(quint64 address);

    QString displayName() const override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& saveStream) override;

    QString getBtAddress() const;
    quint64 getBtAddressNumber() const;
    QString getName() const;
    QString getType() const;
    qint8 getRssi() const;
    QDateTime getLastUpdate() const;
    // Seconds from the last report to now; 0 while there was none.
    int getSecondsSinceLastUpdate() const;
    // A new report: time and signal strength, in memory only.
    void update(const QDateTime& reportTime, qint8 rssi);

public slots:
    void updateSecondsSinceLastUpdate();

signals:
    void loadedHrBeltDeviceFromDisk(HrBeltDevice* belt);

private:
    bool readRecord(QDataStream& stream);

    QDateTime lastUpdate;
    quint64 btAddress = 0;
    qint8 RSSI = 0;
    QString type;
    QString name;
};
