// The heart-rate monitor and its helpers on scripted Low Energy ports (no
// adapter here): connecting and switching notifications on, values and their
// track, choosing the stored belt, and stopping.
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Proximity/BtleHeartRateMonitor.h"
#include "Proximity/DeviceFinder.h"
#include "Proximity/DeviceHandler.h"
#include "Proximity/DeviceInfo.h"
#include "QueltoHelper.h"
#include "ScriptedBle.h"
#include "SettingsDefaults.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <QPointer>
#include <atomic>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QBluetoothUuid kMeasurement(QBluetoothUuid::HeartRateMeasurement);
const QBluetoothUuid kConfiguration(QBluetoothUuid::ClientCharacteristicConfiguration);
// Upper case as QBluetoothAddress::toString() writes it, since the tests compare addresses as
// plain strings.
const QString kBelt = QStringLiteral("C0:FF:EE:00:12:AB");

// Milliseconds since the epoch. Atomic because the test thread moves it on while the monitor works
// on a thread of its own.
std::atomic<qint64> fakeNowMs{0};
// Gives the instant in local time, while the tests build their start times in UTC. Differences
// between the two still come out right, as QDateTime compares instants.
QDateTime fakeClock()
{
    return QDateTime::fromMSecsSinceEpoch(fakeNowMs.load());
}

} // namespace

// Drives the handler, the finder and the whole monitor through scripted ports. Each test that
// needs ports makes its ScriptedBle before the object under test, because the backend is current
// just while the ScriptedBle lives. Tests without a thread of their own read the scripted objects
// directly; the two with a worker thread go through the monitor's thread for that.
class BtleHeartRateMonitorTest : public QObject
{
    Q_OBJECT

    // A handler connected to a belt through automatic scripted ports, with
    // notifications switched on.
    struct Connected
    {
        // The fields are, in order: automatic, no devices for a search, the heart-rate service
        // offered, and the measurement characteristic present. confirmWrites keeps its default of
        // true. The member stands before the handler so that the backend is installed first and
        // goes last.
        ScriptedBle ble{{true, {}, {QBluetoothUuid(QBluetoothUuid::HeartRate)}, true}};
        // Declared before the handler, which is handed its address and is therefore destroyed
        // first.
        DeviceInfo belt{lowEnergyDevice(kBelt, "belt")};
        DeviceHandler handler;
        // Null until connect() has seen the link alive. It is a plain pointer, so a test that
        // outlasts the service must watch it with a QPointer.
        ScriptedService* service = nullptr;
        // Waits in two steps, first for the link and its service, then for the confirmed switch-on
        // write. A false result means one of the waits ran out; callers check it before they touch
        // service.
        bool connect()
        {
            handler.setDevice(&belt);
            if (!QTest::qWaitFor([this] { return handler.alive(); }))
                return false;
            // Fetched after the wait because the service object is made in the course of
            // connecting, in later events than setDevice().
            service = ble.lastService();
            // The switch-on write is confirmed.
            return QTest::qWaitFor([this] {
                // The descriptor takes a value when the belt confirms it, so this waits for more
                // than the sending of the write. 01 00 is the number 1 with its low byte first,
                // the bit that switches notifications on.
                return service->descriptorValue(kMeasurement, kConfiguration) == QByteArray::fromHex("0100");
            });
        }
    };

private slots:
    void initTestCase()
    {
        startStorageThreads();
        // The worker-thread tests pass a Measurement* by Q_ARG in a queued call, and Qt must know
        // the type by this name to store the argument until the call runs.
        qRegisterMetaType<Measurement*>("Measurement*");
    }
    // Runs before each data row too, so a belt address or check interval written by one row does
    // not reach the next.
    void init()
    {
        resetSettings();
        setupDefaultSettings();
    }
    void cleanup()
    {
        // Done here and not at the end of the tests that set fakeClock, because a failed check
        // returns from a test early and would skip it there.
        QueltoHelper::setDateTimeSource(nullptr);
        drainStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void connectingSwitchesNotificationsOn()
    {
        // Made before the connection starts, so that the lines of each step from the first on are
        // caught.
        LogCapture log;
        Connected c;
        // Set before connect() hands over the device. A scripted controller starts out with
        // PublicAddress, so finding RandomAddress on it shows that the handler passed the type on.
        c.handler.setAddressType(DeviceHandler::AddressType::RandomAddress);
        QVERIFY(c.connect());
        ScriptedController* controller = c.ble.controllers().last();
        QCOMPARE(controller->device.address().toString(), kBelt);
        QCOMPARE(controller->addressType, QLowEnergyController::RandomAddress);
        QCOMPARE(controller->connects, 1);
        // Compares the whole list, so a second switch-on write would fail here as well as a wrong
        // one.
        QCOMPARE(c.service->writes, QList<QByteArray>{QByteArray::fromHex("0100")});
        for (const char* line : {"Controller connected. Search services...",
                                 "Heart Rate service discovered. Waiting for service scan to be done...",
                                 "Service scan done.", "Discovering services...", "Service discovered."})
            QCOMPARE(log.count(line), 1);
        // Looks for the line together with its logging category, which the counts above do not
        // examine.
        QVERIFY(log.lines().filter("qu.BtHr: Service discovered.").size() == 1);
    }

    // Casts a number outside the two address types and expects the earlier choice to stay.
    // RandomAddress is set first so that keeping it can be told from falling back to another type.
    void addressTypeIgnoresOtherValues()
    {
        DeviceHandler handler;
        handler.setAddressType(DeviceHandler::AddressType::RandomAddress);
        handler.setAddressType(DeviceHandler::AddressType(7));
        QCOMPARE(handler.addressType(), DeviceHandler::AddressType::RandomAddress);
        // Either outcome is accepted: the property system may refuse the write, or take it and
        // leave the handler's type other than 2.
        QVERIFY(!handler.setProperty("addressType", 2) || handler.addressType() != DeviceHandler::AddressType(2));
    }

    // The value comes from the second byte of the notification: in 00 48 that is 0x48, or 72. Rows
    // with fewer than two bytes, or from another characteristic, must leave the handler as it was.
    void notificationValues_data()
    {
        QTest::addColumn<QByteArray>("notification");
        QTest::addColumn<bool>("characteristicIsMeasurement");
        QTest::addColumn<int>("value"); // -1: ignored
        // clang-format off
        QTest::newRow("00 48 is 72")           << QByteArray::fromHex("0048")     << true  << 72;
        // The first byte differs from the row above and two more bytes follow, yet the second byte
        // 0x48 still gives 72.
        QTest::newRow("flags not examined")    << QByteArray::fromHex("1748032a") << true  << 72;
        QTest::newRow("ff is 255")             << QByteArray::fromHex("00ff")     << true  << 255;
        QTest::newRow("16-bit 0x0150: low")    << QByteArray::fromHex("015001")   << true  << 0x50;
        QTest::newRow("one byte ignored")      << QByteArray::fromHex("00")       << true  << -1;
        QTest::newRow("empty ignored")         << QByteArray()                    << true  << -1;
        QTest::newRow("other characteristic")  << QByteArray::fromHex("0048")     << false << -1;
        // clang-format on
    }
    // First brings the handler to a known rate of 0x11, or 17, then sends the row's notification.
    // An ignored one is recognised by the rate staying at 17 with no further statsChanged.
    void notificationValues()
    {
        QFETCH(QByteArray, notification);
        QFETCH(bool, characteristicIsMeasurement);
        QFETCH(int, value);
        Connected c;
        QVERIFY(c.connect());
        c.service->notify(kMeasurement, QByteArray::fromHex("0011"));
        QCOMPARE(c.handler.hr(), 0x11);
        // The spy starts after the first notification, so its count covers the row's notification
        // alone.
        QSignalSpy stats(&c.handler, &DeviceHandler::statsChanged);
        LogCapture log;
        // The checks below follow without a wait, so they rely on the handler taking the value
        // within this call.
        c.service->notify(characteristicIsMeasurement ? kMeasurement : QBluetoothUuid(QBluetoothUuid::BatteryLevel),
                          notification);
        QCOMPARE(stats.count(), value < 0 ? 0 : 1);
        QCOMPARE(c.handler.hr(), value < 0 ? 0x11 : value);
        QCOMPARE(log.count("Hr: " + QString::number(value)), value < 0 ? 0 : 1);
    }

    // Stopping while notifications are on switches them off and lets the
    // link go only when the belt has confirmed that.
    void stopDisconnectsOnlyAfterTheBeltConfirms()
    {
        Connected c;
        QVERIFY(c.connect());
        // Turned off after connect(), which needs the automatic confirmation. From here on the
        // test decides when the belt answers the switch-off write.
        c.service->autoConfirm = false;
        // Becomes null when the service is deleted, which the plain pointer in c could not show.
        QPointer<ScriptedService> service = c.service;
        ScriptedController* controller = c.ble.controllers().last();
        c.handler.disconnectService();
        QCOMPARE(c.service->writes.last(), QByteArray::fromHex("0000"));
        QCOMPARE(controller->disconnects, 0);
        // The link still counts as alive while the switch-off write is waiting for its
        // confirmation.
        QVERIFY(c.handler.alive());
        // A confirmation of something else changes nothing.
        c.service->confirm(kMeasurement, kConfiguration, QByteArray::fromHex("0200"));
        QCOMPARE(controller->disconnects, 0);
        c.service->confirm(kMeasurement, kConfiguration, QByteArray::fromHex("0000"));
        QCOMPARE(controller->disconnects, 1);
        QVERIFY(!c.handler.alive());
        // The handler is no longer alive at once, but the service object may go in a later event,
        // hence the wait.
        QTRY_VERIFY(!service);
    }

    // Stopping before the belt has confirmed the switch-on write. Notifications do not count as on
    // then, so the handler must disconnect without waiting for a confirmation that would not come.
    void stopWithoutNotificationsDisconnectsAtOnce()
    {
        ScriptedBle::Script script;
        script.automatic = true;
        // The service takes the write into its list, but the descriptor does not take the value
        // and no confirmation is reported.
        script.confirmWrites = false;
        ScriptedBle ble(script);
        DeviceInfo belt(lowEnergyDevice(kBelt, "belt"));
        DeviceHandler handler;
        handler.setDevice(&belt);
        QTRY_VERIFY(handler.alive());
        // The switch-on write was sent but never confirmed.
        QCOMPARE(ble.lastService()->writes, QList<QByteArray>{QByteArray::fromHex("0100")});
        ScriptedController* controller = ble.controllers().last();
        handler.disconnectService();
        QCOMPARE(controller->disconnects, 1);
        QVERIFY(!handler.alive());
        // Checked without a wait: on this path the service must be gone by the time
        // disconnectService() returns.
        QVERIFY(!ble.lastService());
    }

    void missingServiceOrDataIsLogged_data()
    {
        QTest::addColumn<bool>("offerService");
        QTest::addColumn<QString>("line");
        QTest::newRow("no heart-rate service") << false << "Heart Rate Service not found.";
        QTest::newRow("no measurement characteristic") << true << "HR Data not found.";
    }
    // Covers two points at which connecting ends early: the controller offers no heart-rate
    // service, or the service is found but lacks the measurement characteristic. Both must leave a
    // log line and write nothing to the belt.
    void missingServiceOrDataIsLogged()
    {
        QFETCH(bool, offerService);
        QFETCH(QString, line);
        ScriptedBle::Script script;
        script.automatic = true;
        // The first row still offers a service, just not the wanted one, so the handler has to
        // look at what was found and not merely at whether anything was.
        script.offered = offerService ? QList<QBluetoothUuid>{QBluetoothUuid(QBluetoothUuid::HeartRate)}
                                      : QList<QBluetoothUuid>{QBluetoothUuid(QBluetoothUuid::BatteryService)};
        script.withMeasurement = false;
        ScriptedBle ble(script);
        DeviceInfo belt(lowEnergyDevice(kBelt, "belt"));
        DeviceHandler handler;
        LogCapture log;
        handler.setDevice(&belt);
        QTRY_COMPARE(log.count(line), 1);
        // In the row without a heart-rate service there may be no service object at all, so a null
        // pointer is accepted.
        if (ScriptedService* service = ble.lastService())
            QVERIFY(service->writes.isEmpty());
    }

    void finderKeepsLowEnergyDevicesAndReportsTheEnd_data()
    {
        QTest::addColumn<int>("ending"); // 0 finish, 1 cancel, 2..4 errors
        QTest::addColumn<QString>("line");
        QTest::newRow("finished") << 0 << "Scanning done.";
        QTest::newRow("cancelled") << 1 << "Scanning done.";
        QTest::newRow("powered off") << 2 << "The Bluetooth adaptor is powered off.";
        QTest::newRow("input/output") << 3 << "Writing or reading from the device resulted in an error.";
        QTest::newRow("other error") << 4 << "An unknown error has occurred.";
    }
    // Plays one search by hand for each way of ending, then starts another to see that the old
    // results go. In each case the finder must stop scanning and log the line of that ending.
    void finderKeepsLowEnergyDevicesAndReportsTheEnd()
    {
        QFETCH(int, ending);
        QFETCH(QString, line);
        // With the default script nothing is reported by itself, so the order of found devices and
        // the end of the search are up to the test.
        ScriptedBle ble({});
        DeviceHandler handler;
        DeviceFinder finder(&handler);
        // The agent is made together with the finder, not at startSearch(), and serves the second
        // search below as well.
        ScriptedDiscovery* agent = ble.discoveries().last();
        QCOMPARE(agent->timeout, 5000);
        QSignalSpy scanning(&finder, &DeviceFinder::scanningChanged);
        LogCapture log;
        finder.startSearch();
        QVERIFY(finder.scanning());
        QCOMPARE(scanning.count(), 1);
        QCOMPARE(log.count("Scanning for devices..."), 1);
        // Found first and not Low Energy, so a finder that kept it would have two devices and the
        // wrong one in front.
        agent->discover(lowEnergyDevice("11:22:33:44:55:66", "classic", false));
        agent->discover(lowEnergyDevice(kBelt, "belt"));
        QCOMPARE(finder.foundDevices().size(), 1);
        QCOMPARE(finder.foundDevices().first()->getAddress(), kBelt);
        QCOMPARE(finder.devices().value<QList<QObject*>>().size(), 1);
        // The cancelling row asks for an address that was not found: the search ends, and there is
        // no device to hand over.
        if (ending == 0)
            agent->finish();
        else if (ending == 1)
            finder.connectToService("00:00:00:00:00:01");
        else
            agent->fail(ending == 2   ? QBluetoothDeviceDiscoveryAgent::PoweredOffError
                        : ending == 3 ? QBluetoothDeviceDiscoveryAgent::InputOutputError
                                      : QBluetoothDeviceDiscoveryAgent::UnknownError);
        // Waited for, as the report may come in a later event than the ending itself.
        QTRY_COMPARE(log.count(line), 1);
        QVERIFY(!finder.scanning());
        // A new search drops the devices of the last one.
        QPointer<DeviceInfo> old = finder.foundDevices().first();
        // Deletes the finder's old DeviceInfo objects within the call, as the QPointer shows. A
        // pointer taken from foundDevices() must not be used after a new search has begun.
        finder.startSearch();
        QVERIFY(!old);
        QVERIFY(finder.foundDevices().isEmpty());
        // Nothing was discovered in this second search, so its end has a line of its own.
        agent->finish();
        QCOMPARE(log.count("No Low Energy devices found."), 1);
    }

    // The wanted belt is the second of two found devices, so taking the first one fails.
    // Connecting also ends the search that is still running.
    void connectToServiceHandsTheDeviceWithThatAddress()
    {
        ScriptedBle ble({});
        DeviceHandler handler;
        DeviceFinder finder(&handler);
        finder.startSearch();
        ScriptedDiscovery* agent = ble.discoveries().last();
        agent->discover(lowEnergyDevice("11:22:33:44:55:66", "other"));
        agent->discover(lowEnergyDevice(kBelt, "belt"));
        finder.connectToService(kBelt);
        QVERIFY(!finder.scanning());
        // Compares pointers: the handler works with the finder's own DeviceInfo, not with a copy
        // of it.
        QCOMPARE(handler.currentDevice(), finder.foundDevices().at(1));
        QCOMPARE(ble.controllers().size(), 1);
        QCOMPARE(ble.controllers().last()->device.address().toString(), kBelt);
    }

    void storedBeltIsChosenOnlyOnExactMatch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("lowEnergy");
        QTest::addColumn<bool>("chosen");
        // clang-format off
        QTest::newRow("exact")               << kBelt               << kBelt               << true  << true;
        // The two addresses differ in case alone. The stored text must match the found address
        // letter for letter.
        QTest::newRow("lower case stored")   << kBelt.toLower()     << kBelt               << true  << false;
        QTest::newRow("other address")       << "C0:FF:EE:00:12:AC" << kBelt               << true  << false;
        QTest::newRow("not Low Energy")      << kBelt               << kBelt               << false << false;
        // Stored and found address are equal and the device is Low Energy, yet it must not be
        // chosen.
        QTest::newRow("default never")       << "00:00:00:00:00:00" << "00:00:00:00:00:00" << true  << false;
        // clang-format on
    }
    // Takes a monitor through one search with an unrelated device and the row's device. Whether a
    // belt was chosen shows in the number of controllers made.
    void storedBeltIsChosenOnlyOnExactMatch()
    {
        QFETCH(QString, stored);
        QFETCH(QString, found);
        QFETCH(bool, lowEnergy);
        QFETCH(bool, chosen);
        // Written before the monitor is made and initialised, so the address is in place whenever
        // the monitor reads it.
        writeRawSetting("LocalSensors/HrMac", stored);
        ScriptedBle ble({});
        BtleHeartRateMonitor monitor;
        monitor.init();
        LogCapture log;
        monitor.checkConnection();
        ScriptedDiscovery* agent = ble.discoveries().last();
        QCOMPARE(agent->starts, 1);
        // A check while the search runs starts no second one.
        monitor.checkConnection();
        QCOMPARE(agent->starts, 1);
        agent->discover(lowEnergyDevice("12:34:56:78:9A:BC", "someone else"));
        agent->discover(lowEnergyDevice(found, "belt", lowEnergy));
        agent->finish();
        QCOMPARE(log.count(" stored HR Mac Address: " + stored), 2);
        QCOMPARE(log.count(" Device: someone else / 12:34:56:78:9A:BC"), 1);
        QCOMPARE(log.count(" select Hr device is available: belt / " + found), chosen ? 1 : 0);
        // A controller is made for a chosen belt, so none may exist in the other rows.
        QCOMPARE(ble.controllers().size(), chosen ? 1 : 0);
        if (chosen)
            QCOMPARE(monitor.getDeviceHandler()->currentDevice()->getAddress(), found);
    }

    // A check while the chosen belt's link is still being set up searched
    // again, dropping that link: with a link slower than the check interval
    // the belt never came up. A failed link is searched for again.
    void checkWhileConnectingDroppedTheLink()
    {
        writeRawSetting("LocalSensors/HrMac", kBelt);
        // Not automatic, so the controller does not report a connection by itself and the link
        // stays in the state of being set up for as long as the test needs.
        ScriptedBle ble({});
        BtleHeartRateMonitor monitor;
        monitor.init();
        monitor.checkConnection();
        ScriptedDiscovery* agent = ble.discoveries().last();
        agent->discover(lowEnergyDevice(kBelt, "belt"));
        agent->finish();
        QCOMPARE(ble.controllers().size(), 1);
        ScriptedController* link = ble.controllers().last();
        // Makes sure that the check below really falls into the time of connecting.
        QVERIFY(monitor.getDeviceHandler()->connecting());
        monitor.checkConnection();
        QCOMPARE(agent->starts, 1);
        QCOMPARE(link->disconnects, 0);
        // Emitted by hand in place of a failed connection attempt. It must end the connecting
        // state, or the next check would go on waiting for this link.
        emit link->errorOccurred(QLowEnergyController::ConnectionError);
        QVERIFY(!monitor.getDeviceHandler()->connecting());
        monitor.checkConnection();
        QCOMPARE(agent->starts, 2);
    }

    // The whole monitor on its worker thread: it searches after one check
    // interval, connects, and stores every value in the host's heart-rate
    // track at the sample number of its arrival; stop switches off and
    // disconnects.
    void valuesGoToTheHostHeartRateTrack()
    {
        writeRawSetting("LocalSensors/HrMac", kBelt);
        // Short, so that the first check, which starts the search, comes soon.
        writeRawSetting("LocalSensors/ConnectionCheckInterval", 20);
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
        // Half a second past a whole one: at 64 samples per second, 10.5 s after the start is
        // sample 672.
        fakeNowMs = start.addMSecs(10500).toMSecsSinceEpoch();
        QueltoHelper::setDateTimeSource(&fakeClock);
        OwnedMeasurement m(new Measurement(nullptr, 0x77));
        m->setSamplingRate(64);
        m->setStartTime(start);

        ScriptedBle::Script script;
        script.automatic = true;
        // The stored belt is the second device found, so the monitor has to pass over the first.
        script.devices = {lowEnergyDevice("12:34:56:78:9A:BC", "other"), lowEnergyDevice(kBelt, "belt")};
        // Declared before the thread and the Stop guard, so it is destroyed after the thread has
        // ended and the monitor's objects do not lose their backend while running.
        ScriptedBle ble(script);
        QThread thread;
        auto* monitor = new BtleHeartRateMonitor();
        monitor->registerWorkerThread(&thread, QStringLiteral("btHrThread"));
        // The monitor is deleted on its own thread as that thread finishes. This is why it has no
        // owner here and must not be touched after thread.wait().
        connect(&thread, &QThread::finished, monitor, &QObject::deleteLater);
        // Declared last and so destroyed first. It ends the thread on an early return from a
        // failed check too; a QThread destroyed while still running aborts the program.
        struct Stop
        {
            QThread& thread;
            ~Stop()
            {
                thread.quit();
                thread.wait();
            }
        } stop{thread};
        thread.start();
        QCOMPARE(thread.objectName(), QStringLiteral("btHrThread"));
        QVERIFY(
            QMetaObject::invokeMethod(monitor, "startMeasurement", Qt::QueuedConnection, Q_ARG(Measurement*, m.get())));

        // Notifications are on once the belt confirmed the switch-on write.
        auto probe = [&] {
            bool on = false;
            // The scripted objects live on the monitor's thread and are read there. The blocking
            // call returns after the lambda has run, so it may write to the local variable by
            // reference.
            QMetaObject::invokeMethod(
                monitor,
                [&] {
                    ScriptedService* s = ble.lastService();
                    on = s && s->descriptorValue(kMeasurement, kConfiguration) == QByteArray::fromHex("0100");
                },
                Qt::BlockingQueuedConnection);
            return on;
        };
        QTRY_VERIFY(probe());
        auto notify = [&](const QByteArray& bytes) {
            // Queued, as the monitor lives on another thread. The bytes are copied into the lambda
            // because the call returns before it runs, while ble outlives the thread and is taken
            // by reference.
            QMetaObject::invokeMethod(monitor, [&ble, bytes] { ble.lastService()->notify(kMeasurement, bytes); });
        };
        // Fetched after the notifications are on. The values are filed under the serial of the
        // host device, not under the belt's address.
        Track* track = m->getDeviceTrack(QueltoHelper::getInstance()->getMobileDeviceSerial(), Track::MOBILE_HR);
        QVERIFY(track);
        QCOMPARE(QueltoHelper::getInstance()->getMobileDeviceSerial(), quint64(336699));
        notify(QByteArray::fromHex("0048"));
        // Sample 672 is 10.5 s times 64 samples per second. The value is compared once its sample
        // number has appeared.
        QTRY_COMPARE(track->getScalarSamplePairs().first, QList<quint32>{672});
        QCOMPARE(track->getScalarSamplePairs().second, QList<double>{72});
        // Moved on after the first value is stored; earlier, that value could be given the later
        // time. One second adds 64 samples: 672 + 64 = 736.
        fakeNowMs += 1000;
        notify(QByteArray::fromHex("004a"));
        QTRY_COMPARE(track->getScalarSamplePairs().first, (QList<quint32>{672, 736}));
        QCOMPARE(track->getScalarSamplePairs().second, (QList<double>{72, 74}));

        QVERIFY(QMetaObject::invokeMethod(monitor, "stop", Qt::QueuedConnection));
        // Read from the atomic counter because the controllers themselves belong to the monitor's
        // thread.
        QTRY_COMPARE(ble.controllerDisconnects.load(), 1);
    }

    // The belt goes away (its link drops and the service becomes invalid,
    // as the toolkit reports it): the next connection check searches again,
    // finds the stored belt, connects, and its values reach the same track.
    void lostBeltIsSearchedAgainByTheCheckTimer()
    {
        writeRawSetting("LocalSensors/HrMac", kBelt);
        writeRawSetting("LocalSensors/ConnectionCheckInterval", 20);
        const QDateTime start(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
        fakeNowMs = start.addMSecs(10500).toMSecsSinceEpoch();
        QueltoHelper::setDateTimeSource(&fakeClock);
        OwnedMeasurement m(new Measurement(nullptr, 0x78));
        m->setSamplingRate(64);
        m->setStartTime(start);

        ScriptedBle::Script script;
        script.automatic = true;
        script.devices = {lowEnergyDevice(kBelt, "belt")};
        ScriptedBle ble(script);
        QThread thread;
        auto* monitor = new BtleHeartRateMonitor();
        monitor->registerWorkerThread(&thread, QStringLiteral("btHrThread"));
        connect(&thread, &QThread::finished, monitor, &QObject::deleteLater);
        struct Stop
        {
            QThread& thread;
            ~Stop()
            {
                thread.quit();
                thread.wait();
            }
        } stop{thread};
        thread.start();
        QVERIFY(
            QMetaObject::invokeMethod(monitor, "startMeasurement", Qt::QueuedConnection, Q_ARG(Measurement*, m.get())));

        // On the monitor's thread: searches and links made so far, and
        // whether the newest link has its notifications on.
        struct Seen
        {
            int searches = 0;
            int links = 0;
            bool on = false;
        };
        // Gathers the counts in one blocking call on the monitor's thread, so they belong to the
        // same moment and the lists are not read while they change.
        auto probe = [&] {
            Seen seen;
            QMetaObject::invokeMethod(
                monitor,
                [&] {
                    int starts = 0;
                    for (const QPointer<ScriptedDiscovery>& agent : ble.discoveries())
                        starts += agent ? agent->starts : 0;
                    seen.searches = starts;
                    // Counts the controllers made, whether or not their links are still up, so a
                    // reconnection shows as a second entry.
                    seen.links = ble.controllers().size();
                    ScriptedService* s = ble.lastService();
                    // The state is checked too, because the service of a lost belt may still hold
                    // the 01 00 from before the loss.
                    seen.on = s && s->state() == QLowEnergyService::ServiceDiscovered
                              && s->descriptorValue(kMeasurement, kConfiguration) == QByteArray::fromHex("0100");
                },
                Qt::BlockingQueuedConnection);
            return seen;
        };
        QTRY_VERIFY(probe().on);
        QCOMPARE(probe().links, 1);
        const int searchesBefore = probe().searches;
        QCOMPARE(searchesBefore, 1);
        // Checks while the belt is there search no more.
        QTest::qWait(100);
        QCOMPARE(probe().searches, 1);

        // Both steps run in one call on the monitor's thread, so no connection check can fall
        // between them and find a belt that is half gone.
        QMetaObject::invokeMethod(
            monitor,
            [&ble] {
                ble.lastService()->setState(QLowEnergyService::InvalidService);
                emit ble.controllers().last()->disconnected();
            },
            Qt::BlockingQueuedConnection);
        // At least two, since another check may search again before the new link is made.
        QTRY_VERIFY(probe().searches >= 2);
        QTRY_COMPARE(probe().links, 2);
        QTRY_VERIFY(probe().on);

        Track* track = m->getDeviceTrack(QueltoHelper::getInstance()->getMobileDeviceSerial(), Track::MOBILE_HR);
        QVERIFY(track);
        QMetaObject::invokeMethod(monitor,
                                  [&ble] { ble.lastService()->notify(kMeasurement, QByteArray::fromHex("0050")); });
        // 0x50 is 80. No value was sent before the loss, so the track must hold this one alone.
        QTRY_COMPARE(track->getScalarSamplePairs().second, QList<double>{80});
        QVERIFY(QMetaObject::invokeMethod(monitor, "stop", Qt::QueuedConnection));
        // At least one, leaving room for the dropped link to be counted as well as the one that
        // stop closes.
        QTRY_VERIFY(ble.controllerDisconnects.load() >= 1);
    }
};

QUELTO_TEST_CLASS(BtleHeartRateMonitorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BtleHeartRateMonitor.moc"
