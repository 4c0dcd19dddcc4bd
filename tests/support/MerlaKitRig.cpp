/*
 * Builds device records, kits and kit record bytes for tests, and replaces the clock. The rig puts
 * its records into a list model and lays the registry over it, so `set` changes a record through
 * the registry; the free functions need no rig, and the two clock functions work on one file-wide
 * time.
 */
#include "support/MerlaKitRig.h"

#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"
#include "support/TestKit.h"

namespace quelto::test {

MerlaKitRig::MerlaKitRig(const QList<quint64>& serials)
{
    for (quint64 serial : serials) {
        auto* device = new QueltoteDevice(serial, QString());
        device->markAsCopy(); // read by the models; no file needed
        device->setParent(&controller);
        // Prepending reverses the order: serials 1, 2, 3 end up as 3, 2, 1.
        devices.prependItem(device);
    }
    registry.reset(new DeviceManager(&controller, &devices, nullptr, nullptr));
}

MerlaKitRig::~MerlaKitRig()
{
    // The registry was given pointers to the controller and the model, so it goes before them.
    registry.reset();
}

void MerlaKitRig::set(const MerlaDevice& device)
{
    registry->setDeviceOnline(device.serial, device.online);
    // The state given for an offline device is ignored.
    if (device.online)
        registry->updateDeviceState(device.serial, QueltoteDevice::DeviceState(device.state));
    registry->updateDeviceBatVoltage(device.serial, quint16(device.millivolts));
}

MerlaKit* merlaKit(quint64 id, const QString& name, const QString& hip, const QString& backpack, int state)
{
    auto* kit = new MerlaKit(id);
    kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, name);
    kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, hip);
    kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, backpack);
    kit->setKitAttribute(MerlaKit::ATTR_KIT_STATE, state);
    return kit;
}

QByteArray merlaKitRecord(quint64 id, int state, const QString& hip, const QString& backpack, double processedVersion)
{
    KitRecordFields fields;
    fields.id = id;
    fields.attributes = {{"KitsMap", QVariantMap{{"0", state}, {"1", "kit"}, {"2", hip}, {"3", backpack}}}};
    if (processedVersion != 0)
        fields.processed = {{1536, processedVersion}};
    fields.modified = QDateTime(QDate(2020, 1, 1), QTime(12, 0));
    return kitRecordBytes(fields);
}

namespace {
QDateTime testNow;
QDateTime testClock()
{
    return testNow;
}
} // namespace

void setTestClock(const QDateTime& now)
{
    // The time is stored first, so the installed clock has one to return from its first call.
    testNow = now;
    QueltoHelper::setDateTimeSource(&testClock);
}

void resetTestClock()
{
    QueltoHelper::setDateTimeSource(nullptr);
}

} // namespace quelto::test
