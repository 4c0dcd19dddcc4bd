#pragma once

#include "Communication/InterfaceManagerPC.h"
#include "support/PseudoTerminalPort.h"

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class DeviceManager;
class DevicesModel;
class USBinterface;
class QThread;

namespace quelto::test {

class LinkSignals;

// The desktop manager with a hand on the USB links it makes: tests see each
// link and what it raised from its first moment on, since the watch is
// attached before the link is registered (and may make another kind of link
// in its place).
class RecordingManagerPC : public InterfaceManagerPC
{
    Q_OBJECT
public:
    using InterfaceManagerPC::InterfaceManagerPC;

    std::function<RemoteInterface*(const QString&)> makeLink;
    QList<USBinterface*> made;   // may be released by now: see watched
    QList<LinkSignals*> watched; // one per made link, owned

protected:
    RemoteInterface* createUsbInterface(const QString& portName) override;
};

// What one link raised, counted on the test's thread (the link raises on
// the link worker thread; the counts arrive queued, in order).
class LinkSignals : public QObject
{
    Q_OBJECT
public:
    explicit LinkSignals(RemoteInterface* link, QObject* parent = nullptr);

    int connected = 0;
    int failed = 0;
    int disconnected = 0;
    int blocked = 0;
    int chunks = 0;
    QByteArray data;
    // Set on the thread that destroys the link.
    std::atomic<bool> destroyed{false};
    std::atomic<QThread*> destroyedOn{nullptr};
};

// Waits until the manager's link worker thread has run everything queued to
// it so far, then delivers what it queued back to the test's thread.
void flushLinks(InterfaceManager& manager);

// Registry, devices model and desktop manager over a port list of the test.
struct UsbRig
{
    UsbRig();
    ~UsbRig();
    std::shared_ptr<ListedSerialPorts> ports;
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<RecordingManagerPC> manager;
};

} // namespace quelto::test
