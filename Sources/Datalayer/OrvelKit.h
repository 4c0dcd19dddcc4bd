#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/QueltoteDevice.h"

#include <QList>
#include <QSharedPointer>

class DevicesModel;

// The ORVEL kit: its own copies of any number of device records, each with
// the body position it is worn at, shown through a devices list model of its
// own whose list is the kit's DevicesList itself. The newest copy comes
// first. Attribute 1 is the sensor range of the recording ("true": high
// sensitivity, "false": high range).
//
// A clone lists the same device objects as its original. A copy stays alive
// as long as any kit that ever listed it (the kit, its clones) lives; each
// kit's devices model lives as long as its kit. The stored-object id follows
// the kit id, so the cloud staging names every kit's files apart.
class OrvelKit : public Kit
{
    Q_OBJECT
public:
    enum OrvelKitAttribute { ATTR_KIT_STATE = 0, ATTR_KIT_SENSOR_CONFIG = 1 };
    Q_ENUM(OrvelKitAttribute)
    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_EXPORTED = 4
    };
    Q_ENUM(KitState)

    explicit OrvelKit(quint64 kitId = 0);
    // The same kit id and nothing else: a devices model of its own, no devices.
    OrvelKit(const OrvelKit& other);
    ~OrvelKit() override;

    QString displayName() const override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    QDataStream& saveToStream(QDataStream& saveStream) override;
    QList<quint64> getKitDeviceSerials() const override;

    void init();
    // Also the stored-object id (see the class comment).
    void setID(quint64 id);

    void addDevice(QueltoteDevice* deviceToAdd, QueltoteDevice::HumanDevicePosition position);
    QList<QueltoteDevice*> getDevices() const;
    QueltoteDevice* getDevice(quint64 devSerial) const;
    bool hasDevice(quint64 serial) const;
    void removeDevice(quint64 serial);
    Q_INVOKABLE QObject* getDevicesModel();

    OrvelKit* clone();

protected:
    Kit* createEmpty() const override;

private:
    // Reads the record into this kit; false changes nothing.
    bool readOrvelRecord(QDataStream& stream);
    void keep(const QList<QSharedPointer<QueltoteDevice>>& devices);

    QList<Storable*> DevicesList;
    DevicesModel* devicesInKitModel = nullptr;
    // Every copy this kit listed, shared with the kits that list it too.
    QList<QSharedPointer<QueltoteDevice>> keptDevices;
};

Q_DECLARE_METATYPE(OrvelKit*)
