#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "Datalayer/QueltoteDevice.h"

class DevicesModel;
class FilteredDevicesModel;
class FilteredHrBeltModel;
class FilteredKitsModel;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class MeasurementController;

// The one registry of devices: keeps the device records in the devices list
// model, merges what the interface manager learns on a link into the right
// record, marks devices online and offline, relays the frames and raw data
// every device sends, and is the one path through which bytes are written to
// a device. Lives on the GUI thread; every lookup walks the model's rows.
// A caller on another thread (the cloud worker) hands its call over by a
// queued invocation, blocking where it needs the answer.
//
// Several rows may carry one serial (two stored files of one device, or a
// Bluetooth address shared by two records): every lookup by serial answers
// the first row, as the devices list model's own lookups do, so reports land
// in the record the kit models and screens read.
//
// It builds and owns the filtered device views of the screens; the belt view
// and the kit views only when their models are given, else their getters
// answer null. Kit model, measurement controller and interface manager may be
// missing: views read that as "no kit", lookups as "nothing", forwards do
// nothing (with a debug line).
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    DeviceManager(MeasurementController* controller, DevicesModel* devicesModel, KitModel* kits, HrBeltModel* belts);
    ~DeviceManager() override;

    void setInterfaceManager(InterfaceManager* manager);
    InterfaceManager* getInterfaceManager() const;
    DevicesModel* getDevicesModel() const;
    FilteredDevicesModel* getOnlineDevicesModel() const;
    FilteredDevicesModel* getOfflineDevicesModel() const;
    FilteredDevicesModel* getUnassignedDevicesModel() const;
    FilteredDevicesModel* getDecaUnassignedAnchorsDeviceModel() const;
    FilteredDevicesModel* getDecaTagsDeviceModel() const;
    FilteredHrBeltModel* getUnassignedHrBeltsModel() const;
    FilteredKitsModel* getOnlineKitsModel() const;
    FilteredKitsModel* getAvailableKitsModel() const;
    FilteredKitsModel* getFilteredKitsModel() const;
    // The names under which the screens see the registry and its views, in
    // the order of the getters above ("devManager" first); a view not built
    // yet is null.
    QList<QPair<QString, QObject*>> screenObjects();

    // The record with that serial; of several, the first row.
    QueltoteDevice* getDeviceBySerial(quint64 serial);
    QueltoteDevice* getDeviceByIndex(int row);
    quint64 getDeviceSerial(int row);
    Q_INVOKABLE QList<QueltoteDevice*> getAllDevices();
    QList<quint64> getConnectedDeviceSerials();
    QList<QueltoteDevice*> getConnectedQueltotesForApp();
    // The last row whose address text in upper case equals the text.
    QueltoteDevice* getDeviceBtAddress(const QString& btAddress);
    int numberOfConnectedIntefaces();
    bool getDeviceOnline(quint64 serial);

    // Merges an identified link into the known records or adds a record;
    // true when a known record matched.
    bool addDeviceBySerial(quint64 serial, const QString& btAddress);
    // A record without serial for a Bluetooth address not known yet; true when added.
    bool addDeviceByBtAddress(const QString& btAddress);
    void setDeviceOnline(quint64 serial, bool online);
    void removeDevice(quint64 serial);

    void writeToDevice(quint64 serial, const QByteArray& bytes);
    void clearDeviceDataBuffers(quint64 serial);
    void tryConnectToDevice(quint64 serial);

public slots:
    bool addDevice(QueltoteDevice* device);
    void tryConnectToDevice(QString serial, QString btAddress = QString(), QString usbPort = QString());
    void tryConnectAllDevices();
    void disconnectDevice(quint64 serial);
    void disconnectDeviceQml(QString serial);

    void updateDeviceState(quint64 serial, QueltoteDevice::DeviceState state);
    void updateDeviceFirmware(quint64 serial, QString firmware);
    void updateDeviceBatVoltage(quint64 serial, quint16 millivolts);
    void updateDeviceMemoryLevel(quint64 serial, quint32 lastAddress);
    void updateIsCharging(quint64 serial, bool charging);
    void updateChargingCurrent(quint64 serial, quint8 current);
    void updateDeviceFeatures(quint64 serial, quint64 features);
    void updateDecaEUI(quint64 serial, quint64 eui);
    void updateDecaNID(quint64 serial, quint64 nid);
    void updateDeviceBtAddress(quint64 serial, quint64 address);
    void updateDeviceLabel(quint64 serial, QString label);
    void updateDeviceBTLEaddress(quint64 serial, quint64 address);

    // Takes every device offline, empties the list and loads every record of
    // "Devices/" on the thread pool, oldest file first.
    void reloadStorables();

private slots:
    void reloadStorablesFinished();

signals:
    void receivedMessageFromDevice(quint64 serial, QByteArray frame);
    void receivedDataFromDevice(quint64 serial, QByteArray chunk);
    void deviceConnected(qulonglong serial);
    void deviceDisconnected(qulonglong serial);
    void deviceAdded(quint64 serial);
    void deviceAdded(QString btAddress);
    void requeryAllDevices();

private:
    QList<QueltoteDevice*> rows() const;
    // False (with a debug line naming the call) when there is no interface manager.
    bool haveInterfaceManager(const char* call) const;

    DevicesModel* devModel = nullptr;
    KitModel* kitModel = nullptr;
    HrBeltModel* hrModel = nullptr;
    FilteredDevicesModel* filteredDevOnlineModel = nullptr;
    FilteredDevicesModel* filteredDevOfflineModel = nullptr;
    FilteredDevicesModel* filteredDevUnassigned = nullptr;
    FilteredDevicesModel* filteredDevDecaUnassignedAnchorsModel = nullptr;
    FilteredDevicesModel* filteredDevDecaTagsModel = nullptr;
    FilteredHrBeltModel* filteredHrBeltUnassigned = nullptr;
    FilteredKitsModel* filteredKitsOnlineModel = nullptr;
    FilteredKitsModel* filteredKitsAvailableModel = nullptr;
    FilteredKitsModel* filteredKitsModel = nullptr;
    InterfaceManager* ifManager = nullptr;
};
