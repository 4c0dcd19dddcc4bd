// The interface manager with in-process links on its real link worker
// thread: registration, identification by the serial-number query, the
// receive path to the registry, writing by rank, disconnection per link type,
// connect requests and the communication logs.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Queries.h"
#include "Communication/RemoteInterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "NotificationHub.h"
#include "support/DeviceDataFuzz.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestLink.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Joined from parts because a zero byte sits between the opening tag and the command, and a
// QByteArray made from a plain literal ends at its first zero byte. The whole query is 5 + 1 + 11
// + 6 + 2 = 25 bytes.
const QByteArray kQuery = QByteArray("<msg>", 5) + QByteArray(1, '\0') + "<GetSerial></msg>\r\n";

// Stands for the device's reply to kQuery. Handing it to a link's receive() is what turns a
// connected link into an identified one.
QByteArray serialAnswer(quint64 serial)
{
    return frame(0, "<SndSerial>", be64(serial));
}

// Waits until the worker thread has run everything queued to it so far.
void flushWorker(InterfaceManager& manager)
{
    // The blocking call posts an event to an object living on the worker and returns once it has
    // been handled. Events of equal priority are handled in the order they were posted, so work
    // queued earlier has run by then.
    QObject probe;
    probe.moveToThread(manager.getWorkerThread());
    // Must not be reached from the worker thread itself: a blocking queued call to one's own
    // thread waits for ever.
    QMetaObject::invokeMethod(
        &probe, [] {}, Qt::BlockingQueuedConnection);
    probe.moveToThread(nullptr);
}

} // namespace

// Every test starts from a new session with its own model, registry and manager, all three living
// on the test's thread, while registered links are moved to the manager's worker. Effects that
// cross threads are therefore awaited with the QTRY macros or after flushWorker(). Checks that
// something did not happen need the flush first, or they would pass merely by being early.
class InterfaceManagerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevicesModel> model;
    // Holds plain pointers to the model and the manager, so the order in which cleanup() destroys
    // the three matters.
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<InterfaceManager> manager;
    // Folder of the communication logs in the current session. It ends in a slash, so file names
    // are appended directly.
    QString logs;

    // Once registration succeeds the manager owns the link and may delete it on the worker thread.
    // A refused link still belongs to the caller, so it is deleted here and null is returned,
    // which is how a test sees the refusal.
    TestLink* add(const QString& id, int type, int rank)
    {
        auto* link = new TestLink(id, type, rank);
        if (!manager->registerNewInterface(link)) {
            delete link;
            return nullptr;
        }
        return link;
    }

    // Connects a link and lets it answer the query with `serial`.
    void identify(TestLink* link, quint64 serial)
    {
        // The spy exists before the link connects, so the signal cannot slip past it. Tests that
        // give a device a second link do these steps by hand and wait for that link's own
        // connected flag instead.
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        link->connectNow();
        // The answer is held back until the query has gone out, as a real device would do. A
        // failed wait here returns from this helper alone, so a caller that must stop has to ask
        // QTest::currentTestFailed().
        QTRY_VERIFY(!link->writes().isEmpty());
        link->receive(serialAnswer(serial));
        QTRY_COMPARE(online.count(), 1);
    }

private slots:
    // The log flags are read when the manager is built, so they are written before it.
    // Auto-connect is switched off so that a link connects when a test says so and not by itself.
    void init()
    {
        logs = freshSession() + QStringLiteral("/commlogs/");
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("Interfaces/AutoConnectWifi", false);
        for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
            writeRawSetting(key, true);
        model.reset(new DevicesModel());
        registry.reset(new DeviceManager(nullptr, model.get(), nullptr, nullptr));
        manager.reset(new InterfaceManager());
        // The two refer to each other: the registry sends connect and write requests down, the
        // manager reports links and received data up. Both directions have to be set before a link
        // is added.
        registry->setInterfaceManager(manager.get());
        manager->setDeviceManager(registry.get());
    }
    // The manager goes first because its destructor still reports lost links to the registry. The
    // registry follows, then the model it points to, and the store is dropped once nobody uses it.
    void cleanup()
    {
        manager.reset();
        registry.reset();
        model.reset();
        Store::drop();
    }

    void registration()
    {
        // Written after init() has built the manager and still effective, so this setting is
        // looked up when a link is registered or initialised, unlike the log flags.
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        LogCapture capture;
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        QVERIFY(usb);
        QVERIFY(manager->interfaceKnown("ttyACM0"));
        QCOMPARE(manager->getWorkerThread()->objectName(), QStringLiteral("ttyACM0_Thread"));
        TestLink* bt = add("a1b2c3d4e5f6", RemoteInterface::Bluetooth, 2);
        // The same worker thread serves all links and takes the name of the one registered last.
        // The next check shows that the USB link still lives on it.
        QCOMPARE(manager->getWorkerThread()->objectName(), QStringLiteral("a1b2c3d4e5f6_Thread"));
        QCOMPARE(usb->thread(), manager->getWorkerThread());
        QVERIFY(!add("ttyACM0", RemoteInterface::USB, 3)); // known identifier
        // A link's init runs on the worker, so the counters mean something only after the queue
        // has been worked off.
        flushWorker(*manager);
        QCOMPARE(usb->initCount.load(), 1);
        QCOMPARE(bt->initCount.load(), 1);
        QVERIFY(usb->getAutoConnect());
        QVERIFY(!bt->getAutoConnect());
        QTRY_VERIFY(manager->isConnected("ttyACM0")); // auto-connected at init

        QVERIFY(capture.contains("Added device with BluetoothAddress: a1b2c3d4e5f6"));
        // A Bluetooth link gets its record first: serial 0, no file.
        QCOMPARE(model->rowCount(), 1);
        // The address is known from the link's identifier, the serial only once the device has
        // answered. Until then the record is kept under 0.
        QCOMPARE(model->getDeviceByIndex(0)->getSerial(), quint64(0));
        QCOMPARE(model->getDeviceByIndex(0)->getBtAddressString(), QStringLiteral("a1b2c3d4e5f6"));
        QVERIFY(!QDir(sessionPath() + "Devices").exists() || QDir(sessionPath() + "Devices").isEmpty());
    }

    void connectingSendsTheQueryAndLogsIt()
    {
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        usb->connectNow();
        QTRY_COMPARE(usb->writes(), QList<QByteArray>{kQuery});
        QVERIFY(manager->isConnected("ttyACM0"));
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Interface connected: ttyACM0"));
        // The number tells the kind of progress: 1.0 for a link that came up, -1.0 for one that
        // failed or went, and 2.0 while a disconnect request is being carried out.
        QCOMPARE(progress.first().at(1).toDouble(), 1.0);
        // Each record in a log is closed by four bars, so the file holds the query's 25 bytes and
        // 4 more.
        QCOMPARE(readFile(logs + "CommLogOut ttyACM0.dat"), kQuery + "||||");
        QVERIFY(!QFile::exists(logs + "CommLog ttyACM0.dat")); // held by the sent log alone

        LogCapture capture;
        // An identifier that was never registered is logged and otherwise ignored.
        manager->interfaceConnected("ttyACM9");
        QCOMPARE(capture.count(" Tried to query interface which was not found in unconnected interfaces: ttyACM9"), 1);
        // Captured lines begin with their logging category, so this pins the category as well as
        // the text.
        QVERIFY(capture.lines().filter("Tried to query").first().startsWith("qu.Bluetooth: "));

        // A link that is no longer up stays unconnected.
        TestLink* down = add("ttyUSB1", RemoteInterface::USB, 3);
        flushWorker(*manager);
        // The slot is called by hand while the link itself has not connected. The manager goes by
        // the link's own state and not by the call, so the link is not marked connected and gets
        // no query.
        manager->interfaceConnected("ttyUSB1");
        QVERIFY(!manager->isConnected("ttyUSB1"));
        QVERIFY(down->writes().isEmpty());
    }

    void identificationMapsTheLinkAndAddsTheDevice()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        QSignalSpy data(registry.get(), &DeviceManager::receivedDataFromDevice);
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        // The signal is overloaded, so the version with the serial has to be picked explicitly.
        QSignalSpy added(registry.get(), QOverload<quint64>::of(&DeviceManager::deviceAdded));
        LogCapture capture;
        identify(usb, 0xab);
        QVERIFY(capture.contains("Got valid serial message add mappings, remove request"));
        // The same serial appears in two notations: 0xab is logged here as decimal 171, while the
        // label and the file name below use the hex digits "ab".
        QVERIFY(capture.contains("Added device with Serial: 171"));
        QCOMPARE(added.count(), 1);
        // The chunk with the answer is raised under the serial the link had: 0.
        QCOMPARE(data.count(), 1);
        QCOMPARE(data.first().at(0).toULongLong(), quint64(0));
        QCOMPARE(frames.first().at(0).toULongLong(), quint64(0));
        QueltoteDevice* device = registry->getDeviceBySerial(0xab);
        QVERIFY(device);
        QCOMPARE(device->getDeviceLabel(), QStringLiteral("Queltote ab"));
        // The file name is the serial in hex, an underscore and the Bluetooth address, with "-"
        // where no address is known. Compare cd_a1b2c3.nxd in the next test.
        QVERIFY(QFile::exists(sessionPath() + "Devices/ab_-.nxd"));
        QVERIFY(device->getOnline());
        QVERIFY(device->getUsbConnected());
        // The answer also ends the query: an entry left behind would go on asking a device that is
        // already known.
        QVERIFY(manager->pendingSerialQueries().isEmpty());

        // Later chunks carry the serial.
        usb->receive(frame(3, "<SndState>", u8(2)));
        // The first frame was the serial answer, so the second is the state frame, now raised
        // under 0xab because the link has been mapped.
        QTRY_COMPARE(frames.count(), 2);
        QCOMPARE(frames.last().at(0).toULongLong(), quint64(0xab));
    }

    void bluetoothFirstRecordGetsItsSerialWithoutASecondRow()
    {
        TestLink* bt = add("a1b2c3", RemoteInterface::Bluetooth, 2);
        QCOMPARE(model->rowCount(), 1);
        // Created after registration, which has already added the row with serial 0.
        // Identification has to fill the serial into that row and not announce another device, so
        // the count stays at 0.
        QSignalSpy added(registry.get(), QOverload<quint64>::of(&DeviceManager::deviceAdded));
        identify(bt, 0xcd);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(added.count(), 0);
        QueltoteDevice* device = registry->getDeviceBySerial(0xcd);
        QVERIFY(device);
        QCOMPARE(device->getBtAddressString(), QStringLiteral("a1b2c3"));
        QVERIFY(device->getBtConnected());
        // The record without a serial had no file. It is written once the serial is known, under
        // both the serial and the address.
        QVERIFY(QFile::exists(sessionPath() + "Devices/cd_a1b2c3.nxd"));
    }

    // The query took the result of the last frame in the buffer: an answer
    // followed by another frame, or behind a partial foreign one, was lost.
    void identificationLostBehindASecondFrame_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("answer followed by a state frame") << serialAnswer(0x77) + frame(1, "<SndState>", u8(2));
        QTest::newRow("answer after a partial foreign frame")
            << QByteArray("<msg>\x05<SndSta", 12) + serialAnswer(0x77);
    }

    // The name describes the failing case, while the checks demand that the serial is found
    // wherever the answer stands in the chunk.
    void identificationLostBehindASecondFrame()
    {
        QFETCH(QByteArray, chunk);
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        usb->connectNow();
        QTRY_VERIFY(!usb->writes().isEmpty());
        // Answer and neighbouring bytes arrive in one piece, so the search for the answer cannot
        // rely on a chunk holding exactly one frame.
        usb->receive(chunk);
        QTRY_COMPARE(online.count(), 1);
        QCOMPARE(online.first().at(0).toULongLong(), quint64(0x77));
    }

    void queryIsSentAgainOnlyWhenAChunkArrivesAfterAPeriod()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        usb->connectNow();
        QTRY_COMPARE(usb->writes().size(), 1);
        // value(0) gives null instead of failing when no query is pending, so the next line can
        // check it.
        GetSerial* query = manager->pendingSerialQueries().value(0);
        QVERIFY(query);
        query->setRetryTime(20);
        // Started again so that the shortened time counts now instead of the period already
        // running.
        query->startRetryTimer();
        QTRY_VERIFY(query->wantsToRetry());
        // The period is over, but that only marks the query as due. The flush gives a wrongly sent
        // write the chance to show up before the count is checked.
        flushWorker(*manager);
        QCOMPARE(usb->writes().size(), 1); // silent device: asked once
        // These bytes contain no frame. That anything arrives at all is enough to trigger the
        // resend that was due.
        usb->receive("noise");
        QTRY_COMPARE(usb->writes().size(), 2);
        QCOMPARE(usb->writes().last(), kQuery);
        // A late answer still identifies.
        usb->receive(serialAnswer(0x42));
        QTRY_VERIFY(registry->getDeviceOnline(0x42));
    }

    void atMostNineteenResendsAndALateAnswerStillIdentifies()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        usb->connectNow();
        QTRY_COMPARE(usb->writes().size(), 1);
        GetSerial* query = manager->pendingSerialQueries().value(0);
        QVERIFY(query);
        query->setRetryTime(5);
        query->startRetryTimer();
        // Chatter after every period until the query has given up.
        for (int round = 0; round < 100 && !query->failed(); ++round) {
            // The query may give up while this waits, and from then on no further retry need come
            // due, so either state ends the wait.
            QTRY_VERIFY(query->wantsToRetry() || query->failed());
            usb->receive("chatter");
            // Flushing the worker and then running this thread's events carries the chunk through
            // both threads before the next round begins.
            flushWorker(*manager);
            QCoreApplication::processEvents();
        }
        QVERIFY(query->failed());
        // A resend from the last round may still be queued to the worker. Without this flush the
        // number taken next could be one too low and the later comparison would fail.
        flushWorker(*manager);
        const int sent = usb->writes().size();
        // The count includes the first query, so 1 + 19 resends gives the upper limit of 20. The
        // exact number depends on timing, hence a range.
        QVERIFY2(sent >= 1 && sent <= 20, qPrintable(QString::number(sent)));
        usb->receive("more chatter");
        flushWorker(*manager);
        QTest::qWait(0);
        QCOMPARE(usb->writes().size(), sent); // never sent again
        // Giving up ends the sending, not the listening: the answer is still recognised in
        // whatever arrives.
        usb->receive(serialAnswer(0x43));
        QTRY_VERIFY(registry->getDeviceOnline(0x43));
    }

    // A link pulled in the middle of a page answer left the partial page in
    // its buffer: the returning link's serial answer was taken as page data
    // and the link was never identified again. A partial frame of another
    // kind is still continued by the returning link's bytes.
    void returningLinkStayedUnidentifiedBehindAPartialPage_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<QByteArray>("inFront"); // what travels in front of the answer
        QTest::addColumn<int>("dropped");
        const QByteArray page = frame(4, "<SndFlashPage>", QByteArray(2048, '\x5a'));
        // The first 100 bytes end inside the 2048 bytes of page data, so the frame stays open. All
        // 100 must be dropped, and nothing travels in front of the answer.
        QTest::newRow("partial page answer is dropped") << page.left(100) << QByteArray() << 100;
        const QByteArray text("<msg>\x05<SndSta", 12);
        // Here the leftover stays in the buffer. The returning link's answer is appended to it, so
        // the frame raised next begins with these bytes and no warning is logged.
        QTest::newRow("partial frame of another kind is continued") << text << text << 0;
    }

    void returningLinkStayedUnidentifiedBehindAPartialPage()
    {
        QFETCH(QByteArray, partial);
        QFETCH(QByteArray, inFront);
        QFETCH(int, dropped);
        TestLink* first = add("ttyACM0", RemoteInterface::USB, 3);
        identify(first, 0x81);
        QSignalSpy data(registry.get(), &DeviceManager::receivedDataFromDevice);
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        first->receive(partial);
        // The data signal comes for each chunk, even one without a complete frame. Waiting for it
        // makes sure the partial frame is in the buffer before the link is pulled.
        QTRY_COMPARE(data.count(), 1);
        QPointer<TestLink> firstAlive(first);
        first->disconnectNow();
        // The same identifier is registered again below, and a known identifier is refused, so the
        // old link has to be gone first.
        QTRY_VERIFY(firstAlive.isNull());
        QVERIFY(!registry->getDeviceOnline(0x81));

        LogCapture capture;
        TestLink* again = add("ttyACM0", RemoteInterface::USB, 3);
        QVERIFY(again);
        identify(again, 0x81);
        // A failed wait inside identify() only leaves identify(). Without this check the
        // comparisons below would run on missing frames.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(frames.count(), 1);
        // Compared as hex so that a mismatch is readable. In the first row the frame is the answer
        // alone; in the second it is the leftover followed by the answer.
        QCOMPARE(frames.first().at(1).toByteArray().toHex(), (inFront + serialAnswer(0x81)).toHex());
        const QString warning = QStringLiteral(" Receive buffer of ttyACM0 held an unfinished answer of its previous "
                                               "connection, %1 bytes dropped")
                                    .arg(dropped);
        QCOMPARE(capture.count(warning, QtWarningMsg), dropped > 0 ? 1 : 0);
        // Counts by the start of the text alone, so a warning with a wrong number of bytes is
        // caught too, also in the row that must log none.
        QCOMPARE(capture.count(QStringLiteral(" Receive buffer of ttyACM0 "), QtWarningMsg), dropped > 0 ? 1 : 0);
        if (dropped > 0)
            QVERIFY(capture.lines().filter("unfinished answer").first().startsWith("qu.Data: "));

        // The next whole frame is raised as it was sent.
        const QByteArray state = frame(5, "<SndState>", u8(2));
        again->receive(state);
        QTRY_COMPARE(frames.count(), 2);
        QCOMPARE(frames.last().at(1).toByteArray(), state);
        QCOMPARE(frames.last().at(0).toULongLong(), quint64(0x81));
    }

    void writingPicksTheConnectedLinkOfLowestRank()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        TestLink* bt = add("a1b2c3", RemoteInterface::Bluetooth, 2);
        identify(usb, 0x55);
        // The device is already online through USB, so the spy on the link's own writes tells when
        // the query has gone out on the second link.
        QSignalSpy btWrote(bt, &TestLink::wrote);
        bt->connectNow();
        QTRY_COMPARE(btWrote.count(), 1);
        bt->receive(serialAnswer(0x55));
        QTRY_VERIFY(registry->getDeviceBySerial(0x55)->getBtConnected());

        // Both links serve 0x55 now, and Bluetooth with rank 2 is chosen before USB with rank 3.
        // Once it is down, "two" falls back to USB.
        manager->writeToDevice(0x55, "one");
        QTRY_COMPARE(bt->writes().last(), QByteArray("one"));
        bt->disconnectNow();
        QTRY_VERIFY(!manager->isConnected("a1b2c3"));
        manager->writeToDevice(0x55, "two");
        QTRY_COMPARE(usb->writes().last(), QByteArray("two"));
        // A device stays online as long as one of its links is up, so losing Bluetooth alone must
        // not take it offline.
        QVERIFY(registry->getDeviceOnline(0x55));

        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        usb->disconnectNow();
        QTRY_COMPARE(offline.count(), 1);
        // Taken once the last link has gone, to show below that a message nobody could send leaves
        // no trace in the log either.
        const QByteArray logBefore = readFile(logs + "CommLog ttyACM0.dat");
        LogCapture capture;
        manager->writeToDevice(0x55, "three");
        QCOMPARE(capture.count(" No interface to write to for device : 55", QtCriticalMsg), 1);
        QVERIFY(capture.lines().filter("No interface").first().startsWith("qu.Data: "));
        flushWorker(*manager);
        // Only the Bluetooth link can still be asked: it outlives its disconnection, whereas the
        // USB link is deleted after its own and must not be touched here.
        QCOMPARE(bt->writes().last(), QByteArray("one"));
        QCOMPARE(readFile(logs + "CommLog ttyACM0.dat"), logBefore);

        manager->writeToInterface("nowhere", "x");
        QCOMPARE(capture.count(" Interfacemanager was asked to write to nonexisting interface: nowhere"), 1);
    }

    // A USB link that goes is forgotten and deleted, since the port may come back as something
    // else to register. A Bluetooth link stays registered and mapped, so that it can be connected
    // again by serial.
    void disconnectionPerLinkType()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        TestLink* bt = add("a1b2c3", RemoteInterface::Bluetooth, 2);
        identify(usb, 0x10);
        identify(bt, 0x20);
        // The link is deleted on the worker thread at a moment the test does not control. The
        // guarded pointer turns null then, where a raw one would dangle.
        QPointer<TestLink> usbAlive(usb);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        LogCapture capture;

        usb->disconnectNow();
        QTRY_COMPARE(offline.count(), 1);
        QCOMPARE(offline.first().at(0).toULongLong(), quint64(0x10));
        QVERIFY(capture.contains(" Interface did disconnect: ttyACM0"));
        QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Interface disconnected: ttyACM0"));
        QCOMPARE(progress.first().at(1).toDouble(), -1.0);
        QVERIFY(!manager->interfaceKnown("ttyACM0"));
        QTRY_VERIFY(usbAlive.isNull()); // released on its thread
        // The device's record outlives the link and only loses its connected flag.
        QVERIFY(!registry->getDeviceBySerial(0x10)->getUsbConnected());

        bt->disconnectNow();
        QTRY_COMPARE(offline.count(), 2);
        QVERIFY(manager->interfaceKnown("a1b2c3"));
        QVERIFY(!manager->isConnected("a1b2c3"));
        QCOMPARE(registry->getDeviceBySerial(0x20)->getState(), QueltoteDevice::STATE_NOT_CONNECTED);
        // Still mapped: a connect request on the serial reaches it.
        manager->tryConnectToDevice(quint64(0x20));
        // The request reaches the link as a burst of connection attempts, which this link counts
        // before it comes up.
        QTRY_COMPARE(bt->burstRequests.load(), 1);
        QTRY_VERIFY(manager->isConnected("a1b2c3"));
    }

    void equalRankWritesThroughUsbBeforeABridge()
    {
        // Registered and identified before the USB link and of the same rank 3, so neither order
        // nor rank can explain why USB is chosen below.
        TestLink* wifi = add("10.0.0.7_23456", RemoteInterface::WLAN, 3);
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        identify(wifi, 0x44);
        QSignalSpy usbWrote(usb, &TestLink::wrote);
        usb->connectNow();
        QTRY_COMPARE(usbWrote.count(), 1);
        usb->receive(serialAnswer(0x44));
        QTRY_VERIFY(registry->getDeviceBySerial(0x44)->getUsbConnected());
        manager->writeToDevice(0x44, "data");
        QTRY_COMPARE(usb->writes().last(), QByteArray("data"));
        // The WLAN link was still up when the data went out, so USB was a choice and not the only
        // way left.
        QVERIFY(registry->getDeviceBySerial(0x44)->getWifiConnected());

        // A bridge link that goes is unmapped and released like a USB link.
        QPointer<TestLink> wifiAlive(wifi);
        wifi->disconnectNow();
        QTRY_VERIFY(wifiAlive.isNull());
        QVERIFY(!registry->getDeviceBySerial(0x44)->getWifiConnected());
        QVERIFY(registry->getDeviceOnline(0x44)); // USB still up
        // Both links serve the same device. Losing one must not lead to the other one's port being
        // closed.
        QCOMPARE(usb->closePortCalls.load(), 0);
    }

    void progressOfFailuresAndDisconnectRequests()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        identify(usb, 0x45);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        // No link of this name is registered; the failure is reported as progress all the same.
        manager->InterfaceFailedToConnect("ttyACM3");
        // The serial is passed as hex text, so "45" means 0x45, the device identified above.
        manager->disconnectAllInterfacesOfDevice("45");
        // The link is released once it went: only the manager's view is read.
        QTRY_VERIFY(!manager->interfaceKnown("ttyACM0"));
        QTRY_VERIFY(progress.count() >= 3);
        QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Interface failed to connect: ttyACM3"));
        QCOMPARE(progress.at(0).at(1).toDouble(), -1.0);
        QCOMPARE(progress.at(1).at(0).toString(), QStringLiteral("Disconnecting device"));
        QCOMPARE(progress.at(1).at(1).toDouble(), 2.0);
        QCOMPARE(progress.at(2).at(0).toString(), QStringLiteral("Interface disconnected: ttyACM0"));
    }

    void connectRequests()
    {
        TestLink* usb = add("ttyACM7", RemoteInterface::USB, 3);
        TestLink* bt = add("a1b2c3", RemoteInterface::Bluetooth, 2);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        LogCapture capture;
        // With serial 0 the link is looked up by its Bluetooth address, ignoring case: "A1B2C3"
        // finds a1b2c3. The third argument does the same for a port name.
        manager->tryConnectToDevice(quint64(0), "A1B2C3");
        QTRY_COMPARE(bt->burstRequests.load(), 1);
        QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Connecting device"));
        manager->tryConnectToDevice(quint64(0), QString(), "TTYACM7");
        QTRY_COMPARE(usb->burstRequests.load(), 1);
        // Text that is not a hex number is logged and dropped before any link is looked up, as in
        // the disconnect request further down.
        manager->tryConnectToDevice(QStringLiteral("xyz"));
        QCOMPARE(capture.count("TryConnect, No Device serial: xyz"), 1);
        manager->tryConnectToDevice(quint64(0x99));
        QCOMPARE(capture.count("TryConnect, Device has no interface 99"), 1);
        manager->disconnectAllInterfacesOfDevice("nothex");
        QCOMPARE(capture.count("DisconnectAllInterface, No Device serial: nothex"), 1);
    }

    // The buffer lock was held while the receivers ran: a receiver with a
    // nested event loop let the next chunk lock it again on the same thread.
    void nestedEventLoopInAReceiverDeadlocked()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        identify(usb, 0x31);
        QList<QByteArray> seen;
        // Lets only the first frame open a nested loop. Otherwise each later frame would send
        // another chunk and open a loop of its own.
        bool nested = false;
        connect(registry.get(), &DeviceManager::receivedMessageFromDevice, this, [&](quint64, const QByteArray& f) {
            seen << f;
            if (!nested) {
                nested = true;
                usb->receive(frame(2, "<SndState>", u8(2)));
                QEventLoop loop;
                // Leaves the new chunk 50 ms to come in while the receiver of frame 1 is still
                // running.
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
                loop.exec();
            }
        });
        usb->receive(frame(1, "<SndState>", u8(1)) + frame(3, "<SndState>", u8(3)));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen.at(0), frame(1, "<SndState>", u8(1)));
        // Frames 1 and 3 came in one chunk, and 2 arrived while 1 was being handled. The rest of
        // the first chunk is still delivered before the newer one, so the order is 1, 3, 2.
        QCOMPARE(seen.at(1), frame(3, "<SndState>", u8(3)));
        QCOMPARE(seen.at(2), frame(2, "<SndState>", u8(2)));
    }

    void receiverThatClearsTheBuffersEndsTheLoop()
    {
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        identify(usb, 0x32);
        int seen = 0;
        connect(registry.get(), &DeviceManager::receivedMessageFromDevice, this,
                [&](quint64 serial, const QByteArray&) {
                    ++seen;
                    // Called from inside the receive path for the very buffer that is being worked
                    // on. The loop must notice this and not go on with positions from before.
                    registry->clearDeviceDataBuffers(serial);
                });
        QSignalSpy data(registry.get(), &DeviceManager::receivedDataFromDevice);
        usb->receive(frame(1, "<SndState>", u8(1)) + frame(2, "<SndState>", u8(2)) + "partial<msg>");
        QTRY_COMPARE(data.count(), 1);
        // Frame 2 and the partial text were still in the buffer when the receiver of frame 1
        // emptied it, so they are never raised.
        QCOMPARE(seen, 1);
        usb->receive(frame(4, "<SndState>", u8(4)));
        QTRY_COMPARE(seen, 2); // nothing of the cleared buffer came with it
    }

    void clearingAnotherDevicesBuffersKeepsTheChunksFrames()
    {
        TestLink* usbA = add("ttyACM0", RemoteInterface::USB, 3);
        identify(usbA, 0x33);
        TestLink* usbB = add("ttyACM1", RemoteInterface::USB, 3);
        identify(usbB, 0x34);
        // Leaves an opened but unfinished frame in B's buffer, which makes it visible later
        // whether the buffer was really cleared.
        usbB->receive("partial<msg>");
        QList<QByteArray> seen;
        connect(registry.get(), &DeviceManager::receivedMessageFromDevice, this,
                [&](quint64 serial, const QByteArray& f) {
                    if (serial != 0x33)
                        return;
                    seen << f;
                    // Runs on every frame of A, in the middle of A's chunk. Clearing B's buffer
                    // must not end the loop over A's.
                    registry->clearDeviceDataBuffers(0x34);
                });
        usbA->receive(frame(1, "<SndState>", u8(1)) + frame(2, "<SndState>", u8(2)) + frame(3, "<SndState>", u8(3)));
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen.at(2), frame(3, "<SndState>", u8(3)));
        // B's buffer was emptied: its next frame comes alone.
        QSignalSpy frames(registry.get(), &DeviceManager::receivedMessageFromDevice);
        usbB->receive(frame(4, "<SndState>", u8(4)));
        QTRY_COMPARE(frames.count(), 1);
        // Had the opened frame still been there, B's new bytes would have continued it and the
        // raised frame would have begun with the leftover.
        QCOMPARE(frames.at(0).at(1).toByteArray(), frame(4, "<SndState>", u8(4)));
    }

    // Each byte went to the combined log and again to its direction's log:
    // a peer's flood cost twice its size on disk. A byte now goes to its
    // direction's log when that is on, else to the combined one.
    void commLogsWroteEachReceivedByteTwice_data()
    {
        QTest::addColumn<bool>("combined");
        QTest::addColumn<bool>("in");
        QTest::addColumn<bool>("out");
        QTest::addColumn<QByteArray>("combinedLog");
        QTest::addColumn<QByteArray>("inLog");
        QTest::addColumn<QByteArray>("outLog");
        // Marks a log file that must not exist, which differs from one that exists and is empty.
        // The content helper in the test returns the same text.
        const QByteArray none = "(none)";
        // clang-format off
        QTest::newRow("all on")         << true  << true  << true  << none                        << QByteArray("12345||||") << QByteArray("abc||||");
        // Without logs of their own both directions share the combined one, in the order in which
        // they happened: first 5 received bytes, then 3 sent ones, each closed by its bars.
        QTest::newRow("combined only")  << true  << false << false << QByteArray("12345||||abc||||") << none                << none;
        // Only the sent bytes have their own log here, so the received ones fall back to the
        // combined log. The next row is the reverse.
        QTest::newRow("no received log")<< true  << false << true  << QByteArray("12345||||")     << none                    << QByteArray("abc||||");
        QTest::newRow("no sent log")    << true  << true  << false << QByteArray("abc||||")       << QByteArray("12345||||") << none;
        QTest::newRow("directions only")<< false << true  << true  << none                        << QByteArray("12345||||") << QByteArray("abc||||");
        QTest::newRow("all off")        << false << false << false << none                        << none                    << none;
        // clang-format on
    }

    void commLogsWroteEachReceivedByteTwice()
    {
        QFETCH(bool, combined);
        QFETCH(bool, in);
        QFETCH(bool, out);
        QFETCH(QByteArray, combinedLog);
        QFETCH(QByteArray, inLog);
        QFETCH(QByteArray, outLog);
        // init() has already built a manager with all three flags on, so changing them has no
        // effect until another one is built.
        writeRawSetting("Logging/WriteCommLog", combined);
        writeRawSetting("Logging/WriteInCommLog", in);
        writeRawSetting("Logging/WriteOutCommLog", out);
        manager.reset(new InterfaceManager()); // the flags are read when it is built
        manager->setDeviceManager(registry.get());
        registry->setInterfaceManager(manager.get());
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        identify(usb, 0x61);
        for (const char* name : {"CommLog", "CommLogIn", "CommLogOut"})
            QFile::remove(logs + name + " ttyACM0.dat"); // the identification's records
        Store::drop(); // opened again: truncated no more, created afresh
        QSignalSpy data(registry.get(), &DeviceManager::receivedDataFromDevice);
        usb->receive("12345");
        // Waiting for the received chunk before writing fixes the order of the two records in the
        // combined log.
        QTRY_COMPARE(data.count(), 1);
        // The logs are read straight after this call, so the sent record has to be on disk by the
        // time it returns, even if the link writes later.
        manager->writeToDevice(0x61, "abc");
        const auto content = [this](const char* name) {
            const QString file = logs + name + " ttyACM0.dat";
            return QFile::exists(file) ? readFile(file) : QByteArray("(none)");
        };
        QCOMPARE(content("CommLog"), combinedLog);
        QCOMPARE(content("CommLogIn"), inLog);
        QCOMPARE(content("CommLogOut"), outLog);
    }

    void enumerationTimerAndDestructor()
    {
        // The first enumeration is due almost at once, and after it the timer settles at its
        // regular interval of 5000.
        QCOMPARE(manager->enumerationInterval(), 1);
        QTRY_COMPARE(manager->enumerationInterval(), 5000);
        QVERIFY(!manager->transferDataFromInterface("ttyACM0", QByteArray()));
        TestLink* usb = add("ttyACM0", RemoteInterface::USB, 3);
        TestLink* bt = add("a1b2c3", RemoteInterface::Bluetooth, 2);
        identify(usb, 0x71);
        // Connected but never identified, so this link has no known device that could go offline
        // when the manager is destroyed.
        bt->connectNow();
        QTRY_VERIFY(manager->isConnected("a1b2c3"));
        QPointer<TestLink> usbAlive(usb), btAlive(bt);
        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        LogCapture capture;
        manager.reset();
        QVERIFY(capture.contains(" Interface manager destructor."));
        // One signal, for the identified device on the USB link. It has to come during the
        // destructor, since nothing is awaited here.
        QCOMPARE(offline.count(), 1);
        // Checked without waiting: when the destructor returns, the worker must have released both
        // links.
        QVERIFY(usbAlive.isNull());
        QVERIFY(btAlive.isNull());
        // The registry would otherwise keep a pointer to the destroyed manager until cleanup()
        // destroys it in turn.
        registry->setInterfaceManager(nullptr);
    }

    void keptFuzzInputsReplay()
    {
        const QStringList files = keptFuzzInputs(QStringLiteral("receive_path"));
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            const QByteArray data = readFile(file);
            if (data.isEmpty())
                continue;
            // The first byte of a file sets the chunk size and the rest is the input: 0 gives 1, 2
            // gives 33 and 255 gives 4081. The added 1 keeps the size above zero, so the loop
            // below always advances.
            const int chunk = quint8(data.at(0)) * 16 + 1;
            const QByteArray input = data.mid(1);
            // A new receiver for each file, so that no unfinished frame of one input runs into the
            // next.
            InterfaceManager receiver;
            receiver.setDeviceManager(registry.get());
            int position = 0;
            int frames = 0;
            // The handle is kept because the registry outlives the round. Without the disconnect
            // below, the receiver of an earlier file would run again with references to variables
            // that are gone.
            const QMetaObject::Connection c = connect(registry.get(), &DeviceManager::receivedMessageFromDevice, this,
                                                      [&](quint64, const QByteArray& f) {
                                                          // Each frame has to be found at or behind the end of
                                                          // the one before it. That shows the frames are
                                                          // unaltered, in order and without overlap, however
                                                          // the input was cut.
                                                          const int at = input.indexOf(f, position);
                                                          QVERIFY(at >= 0);
                                                          position = at + f.size();
                                                          ++frames;
                                                      });
            // Fed in directly on this thread under an identifier that was never registered, so all
            // frames have been counted when the loop ends and nothing has to be awaited.
            for (int i = 0; i < input.size(); i += chunk)
                receiver.transferDataFromInterface(QStringLiteral("replay"), input.mid(i, chunk));
            disconnect(c);
            // An input that yields no frame would pass the checks above without testing anything,
            // so it fails with its file name.
            QVERIFY2(frames > 0, qPrintable(file));
        }
    }
};

QUELTO_TEST_CLASS(InterfaceManagerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_InterfaceManager.moc"
