/*
 * Sets up a desktop manager over a port list of the test and records what its USB links raise.
 * Each USB link gets a watcher as it is made; the watcher's counts arrive through queued
 * connections, so a test calls flushLinks() before it reads them.
 */
#include "support/UsbRig.h"

#include "Communication/USBinterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"

#include <QCoreApplication>
#include <QThread>

namespace quelto::test {

RemoteInterface* RecordingManagerPC::createUsbInterface(const QString& portName)
{
    RemoteInterface* link = makeLink ? makeLink(portName) : InterfaceManagerPC::createUsbInterface(portName);
    // The cast gives null for a null link or one of another kind, which is then returned without
    // being recorded.
    if (auto* usb = qobject_cast<USBinterface*>(link)) {
        made << usb;
        watched << new LinkSignals(usb, this);
    }
    return link;
}

LinkSignals::LinkSignals(RemoteInterface* link, QObject* parent)
    : QObject(parent)
{
    const auto queued = Qt::QueuedConnection;
    connect(
        link, &RemoteInterface::didConnect, this, [this] { ++connected; }, queued);
    connect(
        link, &RemoteInterface::failedToConnect, this, [this] { ++failed; }, queued);
    connect(
        link, &RemoteInterface::didDisconnect, this, [this] { ++disconnected; }, queued);
    connect(
        link, &RemoteInterface::interfaceIsBlocked, this, [this] { ++blocked; }, queued);
    connect(
        link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived), this,
        [this](const QString&, const QByteArray& chunk) {
            ++chunks;
            data += chunk;
        },
        queued);
    connect(
        link, &QObject::destroyed, this,
        [this] {
            // Stored before the flag, so a reader that sees destroyed as true also finds the
            // thread.
            destroyedOn = QThread::currentThread();
            destroyed = true;
        },
        Qt::DirectConnection);
}

void flushLinks(InterfaceManager& manager)
{
    // The probe's empty call queues behind the worker's earlier events and blocks until it has
    // run; called from the worker itself, this would deadlock.
    auto* probe = new QObject();
    probe->moveToThread(manager.getWorkerThread());
    QMetaObject::invokeMethod(
        probe, [] {}, Qt::BlockingQueuedConnection);
    probe->deleteLater(); // on the worker, where it lives now
    QCoreApplication::processEvents();
}

UsbRig::UsbRig()
    : ports(std::make_shared<ListedSerialPorts>())
    , model(new DevicesModel())
    , registry(new DeviceManager(nullptr, model.get(), nullptr, nullptr))
    , manager(new RecordingManagerPC(ports))
{
    registry->setInterfaceManager(manager.get());
    manager->setDeviceManager(registry.get());
}

UsbRig::~UsbRig()
{
    // Users go before what they were given: the manager holds the registry, the registry the
    // model.
    manager.reset();
    registry.reset();
    model.reset();
}

} // namespace quelto::test
