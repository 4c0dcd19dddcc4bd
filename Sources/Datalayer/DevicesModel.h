#pragma once

#include "Datalayer/StandardModel.h"

#include <QStringList>
#include <QVariant>
#include <QVector3D>

class MeasurementController;
class QueltoteDevice;

// The list of device records the screens, kit models and device lookups read:
// one row per record, 28 roles from 257. The registry's instance holds every
// known device; places and kits build further instances over their copies.
//
// Lookups by serial may come from any thread (exporters and processors on the
// pool, the link worker, the parse threads): they hold the base's list lock,
// which every change of the list takes too, and read the record's fields
// under the record's own lock.
class DevicesModel : public StandardModel
{
    Q_OBJECT
public:
    enum DeviceRoles {
        BtAddressRole = Qt::UserRole + 1,
        UsbPortRole,
        BtConnRole,
        UsbConnRole,
        StateRole,
        StateStringRole,
        DeviceSerialRole,
        OnlineRole,
        FirmwareRole,
        BtIdentificationRole,
        BatteryVoltageRole,
        MemoryLevelRole,
        IsChargingRole,
        ChargingCurrentRole,
        DeviceLabel,
        DecaNID,
        DecaEUI,
        DeviceFeatures,
        DeviceRole,
        DecaAddress,
        DecaAnchorPosition,
        DevicePosition,
        DeviceLocation,
        WifiConnected,
        WifiQuality,
        PingTime,
        LastCalibration,
        BluetoothEnabled
    };
    Q_ENUM(DeviceRoles)

    explicit DevicesModel(QObject* parent = nullptr);
    ~DevicesModel() override;

    void setMesurementController(MeasurementController* controller);
    void prependItem(Storable* itemToAdd);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    using StandardModel::setData;

    QueltoteDevice* getDeviceByIndex(int row) const;
    int getDeviceIndexBySerial(const QString& serial) const;
    QueltoteDevice* getDeviceBySerial(quint64 serial) const;
    // Label and firmware text of the first record with that serial, read in
    // one step under the list lock; false when the list has no such record.
    bool getLabelAndFirmwareBySerial(quint64 serial, QString* label, QString* firmware) const;
    Q_INVOKABLE QStringList getSerials() const;
    Q_INVOKABLE QString getDataBySerial(const QString& serial, int role) const;
    Q_INVOKABLE QObject* getMeasurementsOnDeviceModel(const QString& serial);

    // The measurement controller answers a device's measurements model; until
    // that controller is built, the answer comes from the source set here
    // (tests set one). Without a source the answer is null.
    using MeasurementsModelSource = QObject* (*)(MeasurementController* controller, quint64 serial);
    static void setMeasurementsModelSource(MeasurementsModelSource source);

public slots:
    bool setData(int row, const QVariant& value, int role);
    bool setDataBySerial(const QString& serial, const QVariant& value, int role);

private:
    QueltoteDevice* deviceAt(int row) const;
    QObject* measurementsModelOf(quint64 serial);

    QVector3D loc;
    MeasurementController* measurementcontroller = nullptr;
};
