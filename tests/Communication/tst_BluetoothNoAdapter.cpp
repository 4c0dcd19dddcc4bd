// The interface manager, the adapter wrapper and a Bluetooth link on the
// toolkit's own Bluetooth classes, on a host without adapter and without a
// Bluetooth daemon: connecting fails with the socket's error in the log, a
// scan ends with the agent's error, and everything goes away cleanly.
#include "support/TryTimeouts.h"
#include "Communication/BTinterface.h"
#include "Communication/BluetoothPorts.h"
#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class BluetoothNoAdapterTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<InterfaceManager> manager;

private slots:
    void init()
    {
        freshSession();
        BluetoothBackend::resetCurrent(); // the toolkit's classes
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        model.reset(new DevicesModel());
        registry.reset(new DeviceManager(nullptr, model.get(), nullptr, nullptr));
        manager.reset(new InterfaceManagerPC());
        registry->setInterfaceManager(manager.get());
        manager->setDeviceManager(registry.get());
    }
    void cleanup()
    {
        manager.reset();
        registry.reset();
        model.reset();
        Store::drop();
    }

    void connectingFailsWithTheSocketsErrorLogged()
    {
        LogCapture capture;
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        manager->registerBluetoothDevice(0xa1b2c3d4e5f6, 0xab);
        const QString id = QStringLiteral("a1b2c3d4e5f6");
        QVERIFY(manager->interfaceKnown(id));
        for (int request = 1; request <= 2; ++request) {
            manager->tryConnectToDevice(quint64(0xab));
            // Either the socket reports its error (no adapter: no state change
            // at all), or it falls back to Unconnected and the burst ends in
            // failedToConnect; it never connects.
            QTRY_VERIFY(capture.lines().filter("Bluetooth socket error").size() >= request
                        || progress.count() >= 2 * request);
            QTRY_COMPARE(capture.lines().filter("Connecting BT: a1b2c3d4e5f6").size() >= request, true);
        }
        QVERIFY(!manager->isConnected(id));
        QVERIFY(manager->interfaceKnown(id));
        for (const QString& line : capture.lines().filter("Bluetooth socket error"))
            QVERIFY2(line.startsWith("qu.Bluetooth: "), qPrintable(line));
    }

    void aFailedScanEndsAndTheNextOneStarts()
    {
        LogCapture capture;
        QSignalSpy changed(manager.get(), &InterfaceManager::btScanStatusChanged);
        manager->scanBluetoothInterfaces();
        QVERIFY(manager->btScanStatus());
        QTRY_VERIFY(!manager->btScanStatus());
        QCOMPARE(changed.count(), 2);
        QVERIFY(capture.contains(" Bluetooth device discovery failed: "));
        manager->scanBluetoothInterfaces();
        QVERIFY(manager->btScanStatus());
        QTRY_VERIFY(!manager->btScanStatus());
        QCOMPARE(changed.count(), 4);
    }

    void discoveredLinkAndPairingRequestWithoutAdapter()
    {
        LogCapture capture;
        manager->btInterfaceFound(QStringLiteral("Queltote 7"), 0xbeef);
        QVERIFY(manager->interfaceKnown("beef"));
        manager->startPairing(QStringLiteral("beef"));
        manager->tryConnectToDevice(QStringLiteral("0"), QStringLiteral("BEEF"));
        QTRY_VERIFY(capture.contains("Connecting BT: beef"));
        // Destroyed with a link registered and requests in flight.
    }
};

QUELTO_TEST_CLASS(BluetoothNoAdapterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BluetoothNoAdapter.moc"
