#pragma once

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerlaKit.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QVariantMap>
#include <memory>

class Measurement;

// Device records in a devices list model with the registry over it, as the
// MERLA kit model sees them: tests change them through the registry's update
// slots. Records live as long as the rig.
namespace quelto::test {

struct MerlaDevice
{
    quint64 serial;
    bool online;
    int state; // QueltoteDevice::DeviceState
    int millivolts;
};

class MerlaKitRig
{
public:
    explicit MerlaKitRig(const QList<quint64>& serials);
    ~MerlaKitRig();

    void set(const MerlaDevice& device);

    DevicesModel devices;
    MeasurementController controller;
    std::unique_ptr<DeviceManager> registry;
};

// A MERLA kit with name, hip and backpack serials (hexadecimal texts) and
// state, owned by the caller.
MerlaKit* merlaKit(quint64 id, const QString& name, const QString& hip, const QString& backpack, int state = 0);

// The kit record bytes of a MERLA kit copy: state, name, serials, and the
// version the MERLA processor last processed it with (none for 0).
QByteArray merlaKitRecord(quint64 id, int state, const QString& hip, const QString& backpack,
                          double processedVersion = 0);

// The clock the kit models read "now" from, set to a fixed time for a test;
// `reset` returns to the system clock.
void setTestClock(const QDateTime& now);
void resetTestClock();

} // namespace quelto::test
