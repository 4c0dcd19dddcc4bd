#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class DevicesModel;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class MeasurementController;
class QueltoteDevice;

// The one registry of devices: keeps the device records in the devices list
// model, merges what the interface manager learns on a link into the right
// record, marks devices online and offline, relays the frames and raw data
// every device sends, and is the one path through which bytes are written to
// a device. Lives on the GUI thread; every lookup walks the model's rows.
//
// So far it holds the operations the interface manager calls; the filtered
// views, the update slots and the reload come with the rest of the registry.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    DeviceManager(MeasurementController* controller, DevicesModel* devicesModel, KitModel* kits,
                  HrBeltModel* belts);
    ~DeviceManager() override;

    void setInterfaceManager(InterfaceManager* manager);
    InterfaceManager* getInterfaceManager() const;
    DevicesModel* getDevicesModel() const;

    // The record with that serial; of several, the one nearest the end of the list.
    QueltoteDevice* getDeviceBySerial(quint64 serial);
    QList<QueltoteDevice*> getAllDevices();
    bool getDeviceOnline(quint64 serial);

    // Merges an identified link into the known records or adds a record;
    // true when a known record matched.
    bool addDeviceBySerial(quint64 serial, const QString& btAddress);
    // A record without serial for a Bluetooth address not known yet; true when added.
    bool addDeviceByBtAddress(const QString& btAddress);
    void setDeviceOnline(quint64 serial, bool online);

    void writeToDevice(quint64 serial, const QByteArray& bytes);
    void clearDeviceDataBuffers(quint64 serial);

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

    DevicesModel* devModel = nullptr;
    KitModel* kitModel = nullptr;
    HrBeltModel* hrModel = nullptr;
    InterfaceManager* ifManager = nullptr;
};
