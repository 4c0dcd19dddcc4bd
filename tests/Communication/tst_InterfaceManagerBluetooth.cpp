// The interface manager's Bluetooth paths over scripted sockets and a
// scripted adapter: links for stored addresses and for discovered devices,
// connect requests, disconnection and reconnection, writing by rank, scan
// status and pairing requests.
#include "support/TryTimeouts.h"
#include "Communication/BTinterface.h"
#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/ScriptedBluetooth.h"
#include "support/TestEnvironment.h"
#include "support/TestLink.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The zero byte after the opening tag cannot come from a plain literal, hence the three parts.
// Socket and USB writes are both compared with it.
const QByteArray kQuery = QByteArray("<msg>", 5) + QByteArray(1, '\0') + "<GetSerial></msg>\r\n";
const quint64 kAddress = 0xa1b2c3d4e5f6;
// kAddress as lower-case hex without separators, the form the manager uses as the link's
// identifier.
const QString kId = QStringLiteral("a1b2c3d4e5f6");

// States the scripted socket runs through on a connection attempt. This one ends connected, the
// one below falls back to unconnected.
SocketStates connecting()
{
    return {QBluetoothSocket::ConnectingState, QBluetoothSocket::ConnectedState};
}
SocketStates failing()
{
    return {QBluetoothSocket::ConnectingState, QBluetoothSocket::UnconnectedState};
}

} // namespace

// Each test calls build() with its own socket script, then plays the device's part through the
// socket, or the radio's part through the adapter. Sockets are made and used on the link worker,
// so tests wait for their effects or flush the worker before counting.
class InterfaceManagerBluetoothTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<InterfaceManager> manager;
    // Hands out the sockets and keeps track of them, so that a test can reach the one a link is
    // using.
    std::unique_ptr<ScriptedSockets> sockets;
    // Kept only to drive the adapter from the tests. It is set when the backend is asked for an
    // adapter, so it is valid for the manager built last.
    ScriptedBluetoothAdapter* adapter = nullptr;

    // The scripted backend has to be in place before the manager exists, or its links and its
    // adapter would reach for real Bluetooth. Settings that a test wants are written before this
    // call.
    void build(QList<SocketStates> script)
    {
        sockets.reset(new ScriptedSockets(std::move(script)));
        BluetoothBackend backend;
        backend.makeSocket = sockets->factory();
        backend.makeAdapter = [this] {
            adapter = new ScriptedBluetoothAdapter();
            return static_cast<BluetoothAdapterPort*>(adapter);
        };
        BluetoothBackend::setCurrent(backend);
        model.reset(new DevicesModel());
        registry.reset(new DeviceManager(nullptr, model.get(), nullptr, nullptr));
        manager.reset(new InterfaceManager());
        registry->setInterfaceManager(manager.get());
        manager->setDeviceManager(registry.get());
    }

    // Waits until the link worker has run what was queued to it so far.
    void flushWorker()
    {
        // An object that lives on the worker receives a blocking call, which is handled after
        // everything posted there earlier.
        QObject probe;
        probe.moveToThread(manager->getWorkerThread());
        QMetaObject::invokeMethod(
            &probe, [] {}, Qt::BlockingQueuedConnection);
        // Back to this thread from its own, so it can go here.
        QMetaObject::invokeMethod(
            &probe, [&probe, here = QThread::currentThread()] { probe.moveToThread(here); },
            Qt::BlockingQueuedConnection);
    }

    // Connects the stored link of `serial` and lets the device name itself.
    ScriptedRfcommSocket* connectAndIdentify(quint64 serial, quint64 answered)
    {
        // Watched from before the request, so that the count of 1 below belongs to this
        // connection.
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        manager->tryConnectToDevice(serial);
        // The QTRY macros contain a plain return, which does not compile in a function that
        // returns a value, so each is wrapped in a lambda. A failed wait is recorded but leaves
        // only the lambda.
        [&] { QTRY_VERIFY(sockets->last() != nullptr); }(); // made by the link's init
        ScriptedRfcommSocket* socket = sockets->last();
        // Expects exactly one query, so this helper suits the first connection of a socket. After
        // a reconnect the list holds two.
        [&] { QTRY_COMPARE(socket->writes(), QList<QByteArray>{kQuery}); }();
        socket->receive(frame(0, "<SndSerial>", be64(answered)));
        [&] { QTRY_COMPARE(online.count(), 1); }();
        return socket;
    }

private slots:
    // Builds no manager, unlike the sibling test class, because each test first chooses its script
    // and sometimes its settings.
    void init()
    {
        freshSession();
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("Interfaces/AutoConnectWifi", false);
    }
    // Manager, registry and model go in the order of their dependence. The real backend returns
    // only after the manager, whose links still use the scripted one.
    void cleanup()
    {
        manager.reset();
        registry.reset();
        model.reset();
        BluetoothBackend::resetCurrent();
        Store::drop();
    }

    void storedAddressGivesALinkMappedToItsSerialAtOnce()
    {
        build({connecting()});
        QSignalSpy data(registry.get(), &DeviceManager::receivedDataFromDevice);
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        manager->registerBluetoothDevice(kAddress, 0xab);
        QVERIFY(manager->interfaceKnown(kId));
        QCOMPARE(manager->getWorkerThread()->objectName(), kId + "_Thread");
        QCOMPARE(model->rowCount(), 1); // the registry's record for the address

        manager->tryConnectToDevice(quint64(0xab));
        QTRY_VERIFY(manager->isConnected(kId));
        ScriptedRfcommSocket* socket = sockets->last();
        QTRY_COMPARE(socket->writes(), QList<QByteArray>{kQuery});
        // Before the device named itself, its frames carry the stored serial.
        socket->receive(frame(3, "<SndState>", u8(2)));
        QTRY_COMPARE(frames.count(), 1);
        // A USB link would raise this frame under 0 at this point. Here the mapping was made at
        // registration from the stored serial.
        QCOMPARE(frames.first().at(0).toULongLong(), quint64(0xab));
        QCOMPARE(data.first().at(0).toULongLong(), quint64(0xab));

        // A known identifier does nothing: no second link, no second mapping.
        LogCapture capture;
        manager->registerBluetoothDevice(kAddress, 0xcd);
        flushWorker();
        // Sockets are made by a link's init on the worker, so only after the flush does a count of
        // 1 prove that no second link came into being.
        QCOMPARE(sockets->made().size(), 1);
        manager->tryConnectToDevice(quint64(0xcd));
        QVERIFY(capture.contains("TryConnect, Device has no interface cd"));
    }

    void storedAddressWithoutSerialWouldPinTheLinkToSerialZero()
    {
        build({connecting()});
        manager->registerBluetoothDevice(kAddress, 0);
        // Serial 0 names no device, so the address selects the link.
        manager->tryConnectToDevice(quint64(0), kId);
        QTRY_VERIFY(manager->isConnected(kId));
        ScriptedRfcommSocket* socket = sockets->last();
        QTRY_COMPARE(socket->writes(), QList<QByteArray>{kQuery});
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        socket->receive(frame(0, "<SndSerial>", be64(0xab)));
        QTRY_COMPARE(online.count(), 1);
        // Set up after the answer has been handled, so it sees only the state frame. That frame
        // must carry the serial from the answer and not the 0 given at registration.
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        socket->receive(frame(3, "<SndState>", u8(2)));
        QTRY_COMPARE(frames.count(), 1);
        QCOMPARE(frames.first().at(0).toULongLong(), quint64(0xab));
    }

    void discoveredDeviceGivesOneRecordAndOneLink()
    {
        build({connecting()});
        LogCapture capture;
        InterfaceModel* records = manager->getInterfaceModel();
        QVERIFY(records);
        manager->btInterfaceFound(QStringLiteral("Queltote 1"), kAddress);
        QVERIFY(capture.contains("default:   new bt interface Queltote 1 address: 177789161760246"));
        QCOMPARE(records->rowCount(), 1);
        // Role 257 gives the address text of a record and role 258, used below, its name.
        QCOMPARE(records->data(records->index(0, 0), 257).toString(), kId);
        QVERIFY(manager->interfaceKnown(kId));

        // The address identifies a record: a second find under another name adds no row and keeps
        // the first name.
        manager->btInterfaceFound(QStringLiteral("Queltote 1 renamed"), kAddress);
        QCOMPARE(records->rowCount(), 1);
        QCOMPARE(records->data(records->index(0, 0), 258).toString(), QStringLiteral("Queltote 1"));

        // Through the adapter wrapper's discovery: a new address goes on top.
        manager->scanBluetoothInterfaces();
        adapter->discover(QStringLiteral("NIMBOtex 2"), 0xbeef);
        // Its name decides: this device gets neither a record nor a link, while the one before it
        // gets both.
        adapter->discover(QStringLiteral("Headset"), 0xf00d);
        QCOMPARE(records->rowCount(), 2);
        QCOMPARE(records->data(records->index(0, 0), 258).toString(), QStringLiteral("NIMBOtex 2"));
        // The identifier is the address in hex without leading zeros, so 0xbeef becomes "beef".
        QVERIFY(manager->interfaceKnown("beef"));
        QVERIFY(!manager->interfaceKnown("f00d"));
        flushWorker();
        // One socket for each of the two links, made on the worker, hence the flush before
        // counting.
        QCOMPARE(sockets->made().size(), 2);
        // Records are listed, not written: nothing loads the folder anyway.
        QVERIFY(!QDir(sessionPath() + "Interfaces").exists());
    }

    void connectByUpperCaseAddressWithoutSerial()
    {
        build({connecting()});
        manager->registerBluetoothDevice(kAddress, 0xab);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        // The serial comes as text here: "0" is a valid number that names no device, so the
        // upper-case address is used and must match the lower-case identifier.
        manager->tryConnectToDevice(QStringLiteral("0"), kId.toUpper());
        QTRY_VERIFY(manager->isConnected(kId));
        QCOMPARE(sockets->last()->connects.load(), 1);
        QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Connecting device"));
    }

    void disconnectedLinkStaysMappedAndConnectsAgain()
    {
        build({connecting()});
        manager->registerBluetoothDevice(kAddress, 0xab);
        ScriptedRfcommSocket* socket = connectAndIdentify(0xab, 0xab);
        QueltoteDevice* device = registry->getDeviceBySerial(0xab);
        QVERIFY(device);
        QVERIFY(device->getBtConnected());

        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        // The connection goes down from the socket's side, without a request to the manager.
        socket->play({QBluetoothSocket::ClosingState, QBluetoothSocket::UnconnectedState});
        QTRY_COMPARE(offline.count(), 1);
        QVERIFY(!manager->isConnected(kId));
        QVERIFY(manager->interfaceKnown(kId));
        QVERIFY(!device->getBtConnected());

        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        manager->tryConnectToDevice(quint64(0xab));
        QTRY_VERIFY(manager->isConnected(kId));
        // The same socket is used again, so its counter goes to 2 instead of a new one starting at
        // 1.
        QCOMPARE(socket->connects.load(), 2);
        // Each connection asks for the serial again, even though the link is already mapped.
        QTRY_COMPARE(socket->writes(), (QList<QByteArray>{kQuery, kQuery}));
        // Still mapped: the device's frames carry its serial before it answers.
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        socket->receive(frame(0, "<SndSerial>", be64(0xab)));
        QTRY_COMPARE(online.count(), 1);
        // The answer itself is raised under 0xab. On a link without a mapping it would be raised
        // under 0, as the mapping comes from that very frame.
        QCOMPARE(frames.first().at(0).toULongLong(), quint64(0xab));
    }

    void writtenThroughBluetoothBeforeUsb()
    {
        build({connecting()});
        manager->registerBluetoothDevice(kAddress, 0xab);
        ScriptedRfcommSocket* socket = connectAndIdentify(0xab, 0xab);
        auto* usb = new TestLink(QStringLiteral("ttyACM0"), RemoteInterface::USB, 3);
        QVERIFY(manager->registerNewInterface(usb));
        usb->connectNow();
        // The USB link must have sent its query before the answer is given, as the device is
        // online already and its signal would tell nothing.
        QTRY_COMPARE(usb->writes(), QList<QByteArray>{kQuery});
        usb->receive(frame(0, "<SndSerial>", be64(0xab)));
        QTRY_VERIFY(registry->getDeviceBySerial(0xab)->getUsbConnected());

        const QByteArray request = frame(5, "<GetState>");
        manager->writeToDevice(0xab, request);
        QTRY_COMPARE(socket->writes(), (QList<QByteArray>{kQuery, request}));
        // Lets a write wrongly sent to USB as well arrive before the list is compared.
        flushWorker();
        QCOMPARE(usb->writes(), QList<QByteArray>{kQuery});

        // With the Bluetooth link gone, through USB.
        socket->play({QBluetoothSocket::ClosingState, QBluetoothSocket::UnconnectedState});
        QTRY_VERIFY(!manager->isConnected(kId));
        manager->writeToDevice(0xab, request);
        QTRY_COMPARE(usb->writes(), (QList<QByteArray>{kQuery, request}));
    }

    void failedBurstIsShownAsProgress()
    {
        build({failing()});
        manager->registerBluetoothDevice(kAddress, 0xab);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        manager->tryConnectToDevice(quint64(0xab));
        // Two reports for the whole request: that it was started and that it failed in the end.
        // The single failed attempts are not shown.
        QTRY_COMPARE(progress.count(), 2);
        QCOMPARE(progress.last().at(0).toString(), "Interface failed to connect: " + kId);
        QCOMPARE(progress.last().at(1).toDouble(), -1.0);
        // One request leads to four connection attempts before it is given up.
        QCOMPARE(sockets->last()->connects.load(), 4);
        QVERIFY(!manager->isConnected(kId));
        // Failing to connect does not unregister the link, so a later request can try again.
        QVERIFY(manager->interfaceKnown(kId));
    }

    void autoConnectFollowsTheSetting_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("connects");
        // An invalid QVariant means that the key is not written at all, which must count as off.
        QTest::newRow("absent") << QVariant() << 0;
        QTest::newRow("false") << QVariant(false) << 0;
        QTest::newRow("true") << QVariant(true) << 1;
    }
    void autoConnectFollowsTheSetting()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, connects);
        // Removes the false written by init(), or the row without a setting would really test
        // false.
        resetSettings();
        if (setting.isValid())
            writeRawSetting("Interfaces/AutoConnectBluetooth", setting);
        build({connecting()});
        manager->registerBluetoothDevice(kAddress, 0xab);
        flushWorker();
        // Read after the flush alone, without a request: an automatic connection starts in the
        // link's init on the worker.
        QCOMPARE(sockets->last()->connects.load(), connects);
    }

    void scanStatusAndPairingRequests()
    {
        build({});
        LogCapture capture;
        QSignalSpy changed(manager.get(), &InterfaceManager::btScanStatusChanged);
        QVERIFY(!manager->btScanStatus());
        QCOMPARE(manager->btScanStatusString(), QStringLiteral("Scan"));
        QVERIFY(capture.contains(" request status ...."));
        manager->scanBluetoothInterfaces();
        QVERIFY(manager->btScanStatus());
        // The property delivers the text for display, whereas the method of the same name returns
        // whether a scan is running.
        QCOMPARE(manager->property("btScanStatus").toString(), QStringLiteral("Scanning"));
        QCOMPARE(changed.count(), 1);
        // A request during a scan is ignored, so the adapter has still been started once.
        manager->scanBluetoothInterfaces();
        QCOMPARE(adapter->starts, 1);
        // An error ends the scan and is signalled like a normal end, so the next request starts
        // the adapter a second time.
        adapter->fail(QStringLiteral("Powered off (2)"));
        QVERIFY(!manager->btScanStatus());
        QCOMPARE(changed.count(), 2);
        manager->scanBluetoothInterfaces();
        QCOMPARE(adapter->starts, 2);

        manager->startPairing(QStringLiteral("A1B2C3D4E5F6"));
        // Text that is not a hex address is dropped before it reaches the adapter, so only the
        // first request is listed below.
        manager->startPairing(QStringLiteral("not hex"));
        QCOMPARE(adapter->pairingRequests(), (QList<QPair<quint64, QBluetoothLocalDevice::Pairing>>{
                                                 qMakePair(kAddress, QBluetoothLocalDevice::Paired)}));
    }
};

QUELTO_TEST_CLASS(InterfaceManagerBluetoothTest)

} // namespace QUELTO_TEST_FILE

#include "tst_InterfaceManagerBluetooth.moc"
