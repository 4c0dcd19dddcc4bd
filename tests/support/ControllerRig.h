#pragma once

#include "Controller/AppController.h"
#include "support/UsbRig.h"

#include <QList>
#include <QTemporaryDir>
#include <memory>

class DeviceManager;
class DevicesModel;
class InterfaceManager;
class MeasurementController;
class RecordController;

namespace quelto::test {

class ListedSerialPorts;
class RecordingManagerPC;
class SimulatedDevice;
class TestLink;

// A controller whose send tick a test can hold, to see which controller
// sends what.
class RigController : public AppController
{
public:
    using AppController::AppController;
    void pauseTicks() { scheduleTimer.stop(); }
    void resumeTicks() { scheduleTimer.start(); }
};

// The process-wide routing of the controllers exists once: this rig builds,
// once per test program, the real device manager, interface manager and
// measurement controller, then the controllers in the application's order.
// The record controller comes first and routes; two plain controllers
// follow for the scheduling tests. Devices are simulated devices on
// in-process links served by the interface manager's real worker thread, or
// behind real pseudo-terminals that the desktop manager's port scan finds
// and opens as USB links.
// reset() takes every device offline and flushes the shared lists through
// the controllers' own operations.
class ControllerRig
{
public:
    static ControllerRig& instance();
    // The bridge receiver's heartbeat interval, read as the rig is built:
    // an hour by default, so no poll comes while a test runs.
    static int heartBeatIntervalMs;

    DeviceManager* devices() const { return registry.get(); }
    InterfaceManager* interfaces() const { return manager.get(); }
    MeasurementController* measurements() const { return measurementController.get(); }
    // Built first, as in the application: it routes every frame.
    RecordController* record() const { return recordController; }
    // Two plain peers built after it.
    RigController* first() const { return controllers.at(0); }
    RigController* second() const { return controllers.at(1); }

    // A simulated device with that serial on a new link, identified and
    // online when this returns (null on failure).
    SimulatedDevice* addDevice(quint64 serial);
    // The same behind a pseudo-terminal, found by a port scan.
    SimulatedDevice* addUsbDevice(quint64 serial);
    // The same behind a WiFi bridge of its own on loopback, relayed to the
    // interface manager's real bridge receiver.
    SimulatedDevice* addBridgeDevice(quint64 serial);
    // On a new in-process link of Bluetooth type: unlike USB links, the
    // interface manager keeps it mapped to the device while it is down, so it
    // can be connected again by serial.
    SimulatedDevice* addBluetoothDevice(quint64 serial);
    TestLink* linkOf(quint64 serial) const;
    // Takes the device's link down (hangs its terminal up, closes its bridge
    // connection) and waits until
    // the registry has it offline.
    bool disconnect(quint64 serial);
    // Plugs a pseudo-terminal device that disconnect() hung up in again, on a
    // fresh pair under the same port name, and waits until it is online.
    bool replug(quint64 serial);
    // Between test functions: devices offline, lists flushed and cleared.
    void reset();

private:
    ControllerRig();
    SimulatedDevice* addLinkedDevice(quint64 serial, int linkType, const QString& identifier);
    struct Attached;
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<MeasurementController> measurementController;
    std::unique_ptr<DeviceManager> registry;
    std::shared_ptr<ListedSerialPorts> ports;
    QTemporaryDir portFolder;
    std::unique_ptr<RecordingManagerPC> manager;
    RecordController* recordController = nullptr;
    QList<RigController*> controllers;
    QList<Attached*> attached;
    int nextLink = 0;
    int nextBridge = 0;

public:
    ~ControllerRig();
};

} // namespace quelto::test
