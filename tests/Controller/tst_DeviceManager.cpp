// The device registry: its views, the merge of identified links into the
// records, lookups, update slots, forwards to the interface manager and the
// reload of the stored records on the thread pool, with in-process links on
// the interface manager's real worker thread.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/RemoteInterface.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "support/DeviceRecordWriter.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestLink.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The interface manager with what the registry's reload calls made visible:
// the Bluetooth links it is asked to register, and the rows the list held
// whenever the enumeration restarted.
class RecordingInterfaceManager : public InterfaceManager
{
    Q_OBJECT
public:
    // Stays null until build() sets it; a scan started before that is recorded as -1 rows.
    DevicesModel* model = nullptr;
    QList<QPair<quint64, quint64>> registered;
    // Gains one entry per startScan(). The reload tests wait for its size to reach 1 as the sign
    // that loading has ended, and read the entry to see how many records were listed by then.
    QList<int> rowsAtScan;

    // The row count is taken before the base class starts its work, so it shows the list as the
    // registry left it when it restarted the enumeration.
    void startScan() override
    {
        rowsAtScan << (model ? model->rowCount() : -1);
        InterfaceManager::startScan();
    }

public slots:
    // Keeps the pair with the address first and the serial second, and creates no link. A record
    // cd with address c1c2c3 therefore appears as {0xc1c2c3, 0xcd}.
    void registerBluetoothDevice(qulonglong address, qulonglong serial) { registered << qMakePair(address, serial); }
};

// The result ends in a slash, so file names are appended to it directly. It relies on
// sessionPath() ending in one as well.
QString devicesPath()
{
    return sessionPath() + QStringLiteral("Devices/");
}

// A stored device file, with its modification time `minutesAgo` in the past.
QString writeDeviceFile(quint64 serial, const QString& address, int minutesAgo, const QString& firmware = "0")
{
    DeviceRecordFields fields;
    fields.serial = serial;
    fields.btAddress = address;
    fields.firmware = firmware;
    fields.label = QueltoteDevice::defaultLabel(serial);
    // A fresh session may have no device folder yet, and the file could not be created without it.
    QDir().mkpath(devicesPath());
    // The name joins the hexadecimal serial and the address: 0xab with "a1a1a1" gives
    // ab_a1a1a1.nxd. Two files of one serial can thus lie side by side when their addresses
    // differ.
    const QString path = devicesPath() + QString::number(serial, 16) + "_" + address + ".nxd";
    writeFile(path, deviceRecordBytes(fields));
    QFile file(path);
    // QFile changes a file's time through an open handle, so the finished file is opened once
    // more.
    file.open(QIODevice::ReadWrite);
    // This has to follow the writing, which would set the time to now. The reload orders records
    // by this time, newest first; a minutesAgo of 30 puts it 1800 seconds back.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime);
    return path;
}

// Sorted by name, so the result can be compared with a literal list. A folder that does not exist
// gives an empty list.
QStringList deviceFiles()
{
    QStringList files = QDir(devicesPath()).entryList({"*.nxd"}, QDir::Files, QDir::Name);
    return files;
}

// "serial:address" of every row, top to bottom (serial in hexadecimal).
QStringList rowTexts(DevicesModel& model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        QueltoteDevice* device = model.getDeviceByIndex(row);
        // Serial 0xcd with address a1b2c3 reads "cd:a1b2c3". A record without an address shows
        // "-", and one whose serial is not known yet starts with "0:".
        texts << QString::number(device->getSerial(), 16) + ":" + device->getBtAddressString();
    }
    return texts;
}

} // namespace

// Each test calls build() itself, after any settings of its own, because the registry reads the
// edition while it is constructed. init() and cleanup() run around every data row, so no row sees
// the records or files of another.
class DeviceManagerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevicesModel> model;
    // The registry and the interface manager hold plain pointers to the model and to each other.
    // The declaration order makes implicit destruction run manager, registry, model, the same
    // order cleanup() uses.
    std::unique_ptr<DeviceManager> registry;
    std::unique_ptr<RecordingInterfaceManager> manager;

    // Passing false leaves the registry without an interface manager, which is enough for tests of
    // the list and the lookups and starts no links. Tests that reload and wait for the scan need
    // the default.
    void build(bool withInterfaceManager = true)
    {
        model.reset(new DevicesModel());
        registry.reset(new DeviceManager(nullptr, model.get(), nullptr, nullptr));
        if (!withInterfaceManager)
            return;
        manager.reset(new RecordingInterfaceManager());
        manager->stopScan(); // enumeration only when the registry restarts it
        // Set before the registry can restart the enumeration, so that the recorded row counts
        // come from the real list and are not -1.
        manager->model = model.get();
        // The two are tied in both directions: the registry forwards requests to the manager, and
        // the manager reports identified links back to the registry.
        registry->setInterfaceManager(manager.get());
        manager->setDeviceManager(registry.get());
    }

    // A record prepended as the registry's rows are: the last given ends at row 0.
    QueltoteDevice* addRecord(quint64 serial, const QString& address)
    {
        auto* device = new QueltoteDevice(serial, address);
        // The parent owns the record, so a test does not delete it; it goes with the registry at
        // the latest.
        device->setParent(registry.get());
        // Goes straight to the model and past addDevice(), so the registry announces nothing. A
        // record made with a serial already has its file on disk at this point, as
        // shortBluetoothAddressMovesTheFile() checks.
        model->prependItem(device);
        return device;
    }

    // Registers a link and returns it, or null when the manager refuses it. A refused link still
    // belongs to the caller and is deleted here; an accepted one belongs to the manager, and the
    // pointer is good until the manager releases the link.
    TestLink* addLink(const QString& id, int type, int rank)
    {
        auto* link = new TestLink(id, type, rank);
        if (!manager->registerNewInterface(link)) {
            delete link;
            return nullptr;
        }
        return link;
    }

    // Plays the device's side of identification: connect, wait for the manager's first query,
    // answer with the serial, then wait until the registry reports the device online. The waits
    // are needed because the links work on the manager's own thread.
    void identify(TestLink* link, quint64 serial)
    {
        // Created before the link connects, so the signal cannot slip by unseen. The count of
        // exactly 1 also shows that one identification is announced once.
        QSignalSpy online(registry.get(), &DeviceManager::deviceConnected);
        link->connectNow();
        QTRY_VERIFY(!link->writes().isEmpty());
        link->receive(frame(0, "<SndSerial>", be64(serial)));
        QTRY_COMPARE(online.count(), 1);
    }

private slots:
    // Settings are written before any object exists, since the views and filters built later
    // depend on them. Tests that need another edition overwrite selectedApp before calling
    // build().
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", 2);
        writeRawSetting("ShowAllDeviceTypes", "false");
        // With automatic connecting off for all three transports, the tests decide when a link
        // connects.
        writeRawSetting("Interfaces/AutoConnectUsb", false);
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("Interfaces/AutoConnectWifi", false);
    }
    void cleanup()
    {
        // A reload loads and writes records on the global pool. Those tasks have to end before the
        // objects they work for are destroyed.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers pending deleteLater() calls while the registry and the model still exist, so
        // that no object is left over for the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The manager goes first because it points to the registry and, through the recording
        // subclass, to the model. The store is dropped last, when the records that use it are
        // gone.
        manager.reset();
        registry.reset();
        model.reset();
        Store::drop();
    }

    // ---- construction ------------------------------------------------------

    void viewsInOrderWithTheirFilters_data()
    {
        QTest::addColumn<int>("edition");
        // The filter kind expected for the second view, the one that depends on the edition: 3
        // asks for SHOW_UNASSIGNED_IN_KIT, while 0 and 2 ask for SHOW_UNASSIGNED.
        QTest::addColumn<int>("unassigned");
        QTest::newRow("ORVEL") << 0 << int(FilteredDevicesModel::SHOW_UNASSIGNED);
        QTest::newRow("FALDRIN") << 2 << int(FilteredDevicesModel::SHOW_UNASSIGNED);
        QTest::newRow("KOLM") << 3 << int(FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT);
    }
    void viewsInOrderWithTheirFilters()
    {
        QFETCH(int, edition);
        QFETCH(int, unassigned);
        // Replaces the edition init() wrote. It has to come before build(), where the filter is
        // chosen.
        writeRawSetting("selectedApp", edition);
        build(false);
        QCOMPARE(registry->parent(), static_cast<QObject*>(nullptr));
        // Direct children are returned in the order they were created, so this list also checks
        // the order in which the constructor makes the views.
        const QList<FilteredDevicesModel*> views =
            registry->findChildren<FilteredDevicesModel*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(views.size(), 5);
        QList<int> kinds;
        for (FilteredDevicesModel* view : views) {
            kinds << int(view->filterKind());
            QCOMPARE(view->sourceModel(), static_cast<QAbstractItemModel*>(model.get()));
        }
        // The second entry varies with the edition and the other four are fixed. For edition 0 the
        // list is {0, SHOW_UNASSIGNED, 1, 3, 4}.
        QCOMPARE(kinds, (QList<int>{0, unassigned, 1, 3, 4}));
        QCOMPARE(registry->getOnlineDevicesModel(), views.at(0));
        QCOMPARE(registry->getUnassignedDevicesModel(), views.at(1));
        QCOMPARE(registry->getOfflineDevicesModel(), views.at(2));
        QCOMPARE(registry->getDecaUnassignedAnchorsDeviceModel(), views.at(3));
        QCOMPARE(registry->getDecaTagsDeviceModel(), views.at(4));
        // build() passes null for the constructor's other arguments, so these four views do not
        // exist. Their names are still published below.
        QVERIFY(registry->getUnassignedHrBeltsModel() == nullptr);
        QVERIFY(registry->getOnlineKitsModel() == nullptr);
        QVERIFY(registry->getAvailableKitsModel() == nullptr);
        QVERIFY(registry->getFilteredKitsModel() == nullptr);

        // Pairs of a name and an object. The names are what the screens look up, so a changed name
        // or position has to be changed here too.
        const QList<QPair<QString, QObject*>> published = registry->screenObjects();
        QStringList names;
        for (const auto& entry : published)
            names << entry.first;
        QCOMPARE(names,
                 (QStringList{"devManager", "devModel", "devOnlineModel", "devOfflineModel", "devUnassignedModel",
                              "devDecaUnassignedAnchorsModel", "devDecaTagsModel", "hrUnassignedModel",
                              "kitsOnlineModel", "kitsAvailableModel", "kitsFilteredModel"}));
        QCOMPARE(published.at(0).second, static_cast<QObject*>(registry.get()));
        QCOMPARE(published.at(1).second, static_cast<QObject*>(model.get()));
        QCOMPARE(published.at(2).second, static_cast<QObject*>(views.at(0)));
        // The published order differs from the creation order: the offline view is third among the
        // children but entry 3 here, ahead of the unassigned view, which is the second child and
        // entry 4.
        QCOMPARE(published.at(3).second, static_cast<QObject*>(views.at(2)));
        QCOMPARE(published.at(4).second, static_cast<QObject*>(views.at(1)));
        QCOMPARE(published.at(5).second, static_cast<QObject*>(views.at(3)));
        QCOMPARE(published.at(6).second, static_cast<QObject*>(views.at(4)));
    }

    // ---- merge rules -------------------------------------------------------

    void mergeRules_data()
    {
        QTest::addColumn<QStringList>("before"); // rows top to bottom, "serial:address" (hex)
        QTest::addColumn<QString>("call");       // bySerial or byAddress
        QTest::addColumn<QString>("serial");     // hex
        QTest::addColumn<QString>("address");
        // The two calls answer differently. Adding by serial returns true when a record already in
        // the list took the data and false when a new one was made; adding by address returns true
        // when a new record was made.
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("files");
        // Expected counts of the two deviceAdded overloads: the one carrying a serial, sent for a
        // new serial, and the one carrying text, sent for a new Bluetooth address.
        QTest::addColumn<int>("addedSerial");
        QTest::addColumn<int>("addedText");

        // With no address given, the new record shows "-", which also becomes part of its file
        // name, ab_-.nxd.
        QTest::newRow("new serial on USB") << QStringList{} << "bySerial"
                                           << "ab"
                                           << "" << false << QStringList{"ab:-"} << QStringList{"ab_-.nxd"} << 1 << 0;
        QTest::newRow("known serial on USB") << QStringList{"ab:-"} << "bySerial"
                                             << "ab"
                                             << "" << true << QStringList{"ab:-"} << QStringList{"ab_-.nxd"} << 0 << 0;
        // The record was listed by address with serial 0 and had no file. Taking over serial cd
        // gives it one, and since no row is added, neither signal is sent.
        QTest::newRow("Bluetooth-first record identified")
            << QStringList{"0:a1b2c3"} << "bySerial"
            << "cd"
            << "a1b2c3" << true << QStringList{"cd:a1b2c3"} << QStringList{"cd_a1b2c3.nxd"} << 0 << 0;
        // The serial decides: the row stays, its address is replaced, and cd_a1b2c3.nxd gives way
        // to cd_f0f0f0.nxd instead of remaining beside it.
        QTest::newRow("known serial, other address")
            << QStringList{"cd:a1b2c3"} << "bySerial"
            << "cd"
            << "f0f0f0" << true << QStringList{"cd:f0f0f0"} << QStringList{"cd_f0f0f0.nxd"} << 0 << 0;
        // Both rows match the address, so both become cd, including the one that was ef. They now
        // share one file name, which is why a single file is left and ef_a1b2c3.nxd is gone.
        QTest::newRow("second record with the same address gets the serial")
            << QStringList{"0:a1b2c3", "ef:a1b2c3"} << "bySerial"
            << "cd"
            << "a1b2c3" << true << QStringList{"cd:a1b2c3", "cd:a1b2c3"} << QStringList{"cd_a1b2c3.nxd"} << 0 << 0;
        // The new record takes row 0 and pushes ab down. It has serial 0, so no file is written
        // for it and the folder still holds just ab_-.nxd.
        QTest::newRow("new Bluetooth address")
            << QStringList{"ab:-"} << "byAddress"
            << "0"
            << "a1b2c3" << true << QStringList{"0:a1b2c3", "ab:-"} << QStringList{"ab_-.nxd"} << 0 << 1;
        // The serial column is ignored for calls by address. The record with a1b2c3 is found and
        // keeps its serial cd.
        QTest::newRow("known Bluetooth address")
            << QStringList{"cd:a1b2c3"} << "byAddress"
            << "0"
            << "a1b2c3" << false << QStringList{"cd:a1b2c3"} << QStringList{"cd_a1b2c3.nxd"} << 0 << 0;
    }
    void mergeRules()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, call);
        QFETCH(QString, serial);
        QFETCH(QString, address);
        QFETCH(bool, result);
        QFETCH(QStringList, after);
        QFETCH(QStringList, files);
        QFETCH(int, addedSerial);
        QFETCH(int, addedText);
        build(false);
        // Walks from the last text to the first because each record is prepended. For {"0:a1b2c3",
        // "ef:a1b2c3"}, ef goes in first and the record with serial 0 then lands on row 0 above
        // it.
        for (int i = before.size() - 1; i >= 0; --i) {
            const QStringList parts = before.at(i).split(':');
            addRecord(parts.at(0).toULongLong(nullptr, 16), parts.at(1));
        }
        // The spies come after the starting rows, so they count what the merge itself sends.
        // deviceAdded is overloaded, hence the explicit choice of signature.
        QSignalSpy bySerial(registry.get(), QOverload<quint64>::of(&DeviceManager::deviceAdded));
        QSignalSpy byText(registry.get(), QOverload<QString>::of(&DeviceManager::deviceAdded));
        const quint64 number = serial.toULongLong(nullptr, 16);
        const bool answer = call == "bySerial" ? registry->addDeviceBySerial(number, address)
                                               : registry->addDeviceByBtAddress(address);
        QCOMPARE(answer, result);
        QCOMPARE(rowTexts(*model), after);
        QCOMPARE(deviceFiles(), files);
        QCOMPARE(bySerial.count(), addedSerial);
        QCOMPARE(byText.count(), addedText);
        // The argument is read for rows that expect the signal; on the others the spy is empty and
        // has no first entry.
        if (addedSerial)
            QCOMPARE(bySerial.first().at(0).toULongLong(), number);
    }

    void addDeviceTakesEachObjectOnceAtRowZero()
    {
        build(false);
        QueltoteDevice* first = addRecord(0xab, "-");
        // A calibration file of the device: its time becomes the record's last calibration.
        QDir().mkpath(sessionPath() + "Calibration");
        // The part after the underscore is the device's serial in hexadecimal, which ties this
        // file to record 0xcd. The content does not matter here, since the test compares the
        // modification time.
        writeFile(sessionPath() + "Calibration/1_cd.nxcdm", "x");
        auto* loaded = new QueltoteDevice();
        loaded->setSerial(0xcd);
        QVERIFY(registry->addDevice(loaded));
        QCOMPARE(model->getDeviceByIndex(0), loaded);
        QCOMPARE(model->getDeviceByIndex(1), first);
        QCOMPARE(loaded->getLastCalibration(), QFileInfo(sessionPath() + "Calibration/1_cd.nxcdm").lastModified());
        // The refusal is by object: loaded came in through addDevice() and first straight through
        // the model, and both are recognised. Null is turned down as well, and the row count stays
        // at 2.
        QVERIFY(!registry->addDevice(loaded));
        QVERIFY(!registry->addDevice(first));
        QVERIFY(!registry->addDevice(nullptr));
        QCOMPARE(model->rowCount(), 2);
        // Not compared by serial: a second object of one serial is a row of its own.
        auto* twin = new QueltoteDevice();
        twin->setSerial(0xcd);
        QVERIFY(registry->addDevice(twin));
        QCOMPARE(model->rowCount(), 3);
    }

    // The events column lists the signals in the order they must arrive. A call that does not
    // change the presence, or names an unknown serial, sends none.
    void setDeviceOnline_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("startOnline");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("unknown serial") << "99" << false << true << QStringList{};
        QTest::newRow("unchanged offline") << "ab" << false << false << QStringList{};
        QTest::newRow("unchanged online") << "ab" << true << true << QStringList{};
        QTest::newRow("going online") << "ab" << false << true << QStringList{"connected", "deviceConnected"};
        // Going offline changes the state first, then the record reports it, then the registry. A
        // listener to deviceDisconnected therefore already reads the new state.
        QTest::newRow("going offline") << "ab" << true << false
                                       << QStringList{"state 7", "disconnected", "deviceDisconnected"};
    }
    void setDeviceOnline()
    {
        QFETCH(QString, serial);
        QFETCH(bool, startOnline);
        QFETCH(bool, online);
        QFETCH(QStringList, events);
        build(false);
        QueltoteDevice* device = addRecord(0xab, "-");
        // Presence and state are prepared before the lambdas are connected, so these changes do
        // not show up in the list. Starting from idle makes the state change on going offline
        // visible.
        device->setOnline(startOnline);
        device->setState(QueltoteDevice::STATE_IDLE);
        QStringList seen;
        // Everything runs on one thread, so each lambda is called during the emission and the
        // texts in seen keep the exact order across both objects.
        connect(device, &QueltoteDevice::newDeviceState, this,
                [&](QueltoteDevice::DeviceState s) { seen << QStringLiteral("state %1").arg(int(s)); });
        connect(device, &QueltoteDevice::connected, this, [&] { seen << "connected"; });
        connect(device, &QueltoteDevice::disconnected, this, [&] { seen << "disconnected"; });
        connect(registry.get(), &DeviceManager::deviceConnected, this, [&](qulonglong s) {
            QCOMPARE(s, qulonglong(0xab));
            seen << "deviceConnected";
        });
        connect(registry.get(), &DeviceManager::deviceDisconnected, this, [&](qulonglong s) {
            QCOMPARE(s, qulonglong(0xab));
            seen << "deviceDisconnected";
        });
        registry->setDeviceOnline(serial.toULongLong(nullptr, 16), online);
        QCOMPARE(seen, events);
        // For the unknown serial 99 the record ab must keep the presence it started with, even
        // though the call asked for online.
        QCOMPARE(device->getOnline(), serial == "ab" ? online : startOnline);
    }

    // ---- lookups ------------------------------------------------------------

    void lookups()
    {
        // Records are prepended, so the rows read a, b, c from top to bottom, with a and c online
        // and b offline.
        build(false);
        QueltoteDevice* c = addRecord(0xc, "c0ffee");
        QueltoteDevice* b = addRecord(0xb, "-");
        QueltoteDevice* a = addRecord(0xa, "a1b2c3");
        a->setOnline(true);
        c->setOnline(true);

        LogCapture capture;
        QCOMPARE(registry->getDeviceBySerial(0xb), b);
        // A miss returns null and logs one line with the serial in hexadecimal.
        QVERIFY(registry->getDeviceBySerial(0x99) == nullptr);
        QCOMPARE(capture.count(" DeviceManager was asked for non-existing device: 99"), 1);
        QCOMPARE(registry->getDeviceByIndex(2), c);
        // Index 3 is one past the last row and -1 lies before the first. Both give null and a log
        // line of their own, and asking for the serial at such an index gives 0.
        QVERIFY(registry->getDeviceByIndex(3) == nullptr);
        QVERIFY(registry->getDeviceByIndex(-1) == nullptr);
        QCOMPARE(capture.count(" DeviceManager was asked for non-existing device at index : 3"), 1);
        QCOMPARE(capture.count(" DeviceManager was asked for non-existing device at index : -1"), 1);
        QCOMPARE(registry->getDeviceSerial(1), quint64(0xb));
        QCOMPARE(registry->getDeviceSerial(3), quint64(0));
        QCOMPARE(registry->getAllDevices(), (QList<QueltoteDevice*>{a, b, c}));
        // Online devices in row order: b is left out, and a comes before c because it stands
        // higher in the list.
        QCOMPARE(registry->getConnectedDeviceSerials(), (QList<quint64>{0xa, 0xc}));
        QVERIFY(registry->getDeviceOnline(0xa));
        QVERIFY(!registry->getDeviceOnline(0xb));
        QVERIFY(!registry->getDeviceOnline(0x99));
        // The case of the text matters: the record made with c0ffee is found by its upper-case
        // form, and the lower-case form is a logged miss.
        QCOMPARE(registry->getDeviceBtAddress("C0FFEE"), c);
        QVERIFY(registry->getDeviceBtAddress("c0ffee") == nullptr);
        QCOMPARE(capture.count(" DeviceManager was asked for non-existing device by BtAdress: c0ffee"), 1);
        QCOMPARE(registry->numberOfConnectedIntefaces(), 0);
    }

    void connectedDevicesOfTheEdition_data()
    {
        // The firmware text carries the device type after its first twelve characters. In
        // 180227103500K6TG the thirteenth character is K; a text of twelve characters or less has
        // no type letter to match.
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("showAll");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("taken");
        // The editions' type codes all start with "K"; "X" is of no edition.
        QTest::newRow("FALDRIN device") << 2 << "false"
                                        << "180227103500K6TG" << true;
        QTest::newRow("FALDRIN, foreign type") << 2 << "false"
                                               << "180227103500X6TG" << false;
        // With ShowAllDeviceTypes set, the type is not compared, so even foreign or unread
        // firmware is taken as long as the device is online.
        QTest::newRow("FALDRIN, foreign type, all types") << 2 << "true"
                                                          << "180227103500X6TG" << true;
        QTest::newRow("ORVEL device in ORVEL") << 0 << "false"
                                               << "180227103500K2TE" << true;
        QTest::newRow("firmware not read yet") << 2 << "false"
                                               << "0" << false;
        QTest::newRow("firmware not read yet, all types") << 2 << "true"
                                                          << "0" << true;
        QTest::newRow("12 characters: no letter") << 2 << "false"
                                                  << "180227103500" << false;
        // Edition 4 has no type of its own, so even a K device is left out unless all types are
        // shown.
        QTest::newRow("VIRLO: NONE") << 4 << "false"
                                     << "180227103500K2TH" << false;
        QTest::newRow("VIRLO, all types") << 4 << "true"
                                          << "180227103500K2TH" << true;
    }
    void connectedDevicesOfTheEdition()
    {
        QFETCH(int, edition);
        QFETCH(QString, showAll);
        QFETCH(QString, firmware);
        QFETCH(bool, taken);
        writeRawSetting("selectedApp", edition);
        writeRawSetting("ShowAllDeviceTypes", showAll);
        build(false);
        // An offline record with the same firmware as the online one. It must be missing from
        // every result, which shows that a matching type alone is not enough.
        QueltoteDevice* offline = addRecord(0x1, "-");
        offline->setFirmware(firmware);
        QueltoteDevice* device = addRecord(0x2, "-");
        device->setFirmware(firmware);
        device->setOnline(true);
        QCOMPARE(registry->getConnectedQueltotesForApp(),
                 taken ? QList<QueltoteDevice*>{device} : QList<QueltoteDevice*>{});
    }

    // Two stored files of one serial give two rows; reports must land where
    // the list model, kit models and screens read.
    void twoRowsOfOneSerialReportsWentToARecordNoScreenReads()
    {
        build();
        // Both files hold serial ab and differ in address and age. The newer one, b2b2b2, is
        // loaded to row 0.
        writeDeviceFile(0xab, "a1a1a1", 20);
        writeDeviceFile(0xab, "b2b2b2", 10);
        registry->reloadStorables();
        // The records are loaded after reloadStorables() has returned. The restarted enumeration
        // marks the end of that work, so the rows are counted from here on.
        QTRY_COMPARE(manager->rowsAtScan.size(), 1);
        QCOMPARE(model->rowCount(), 2);
        // A search by serial stops at the first matching row. The model and the registry have to
        // agree on that row, or a report would change a record that the screens do not show.
        QueltoteDevice* first = model->getDeviceBySerial(0xab);
        QCOMPARE(first, model->getDeviceByIndex(0));
        QCOMPARE(registry->getDeviceBySerial(0xab), first);

        registry->updateDeviceState(0xab, QueltoteDevice::STATE_RUNNING);
        // The model's searches by serial take hexadecimal text, while the registry's take the
        // number.
        const int row = model->getDeviceIndexBySerial("ab");
        QCOMPARE(row, 0);
        QCOMPARE(model->data(model->index(row, 0), DevicesModel::StateRole).toInt(),
                 int(QueltoteDevice::STATE_RUNNING));
        QCOMPARE(model->getDataBySerial("ab", DevicesModel::StateRole), QStringLiteral("4"));
        QCOMPARE(registry->getDeviceBySerial(0xab)->getState(), QueltoteDevice::STATE_RUNNING);

        // Presence goes to the same record.
        registry->setDeviceOnline(0xab, true);
        QVERIFY(model->data(model->index(row, 0), DevicesModel::OnlineRole).toBool());
        QVERIFY(registry->getDeviceOnline(0xab));
    }

    // ---- update slots --------------------------------------------------------

    void updateSlots_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("role");
        // What the model returns for the role after the update, which is often formatted and so
        // differs from the value passed in.
        QTest::addColumn<QVariant>("shown");
        QTest::newRow("state") << "updateDeviceState" << QVariant(2) << int(DevicesModel::StateRole) << QVariant(2);
        QTest::newRow("firmware") << "updateDeviceFirmware" << QVariant("180227103500K6TG")
                                  << int(DevicesModel::FirmwareRole) << QVariant("180227103500K6TG");
        // The value is divided by 1000 and shown as text with two decimals: 3712 becomes "3.71".
        QTest::newRow("battery") << "updateDeviceBatVoltage" << QVariant(3712) << int(DevicesModel::BatteryVoltageRole)
                                 << QVariant("3.71");
        // The raw value is 2048 shifted left by eight bits, 524288, and the role shows it as 25.
        QTest::newRow("memory level") << "updateDeviceMemoryLevel" << QVariant(2048u << 8)
                                      << int(DevicesModel::MemoryLevelRole) << QVariant(25);
        QTest::newRow("charging") << "updateIsCharging" << QVariant(true) << int(DevicesModel::IsChargingRole)
                                  << QVariant(true);
        QTest::newRow("charging current")
            << "updateChargingCurrent" << QVariant(17) << int(DevicesModel::ChargingCurrentRole) << QVariant(17);
        // Despite the role's name, the value is the feature number itself, 0x80000 or 524288, and
        // not a plain true.
        QTest::newRow("features") << "updateDeviceFeatures" << QVariant(0x80000) << int(DevicesModel::BluetoothEnabled)
                                  << QVariant(qulonglong(0x80000));
        QTest::newRow("EUI") << "updateDecaEUI" << QVariant(77) << int(DevicesModel::DecaEUI) << QVariant("77");
        QTest::newRow("NID") << "updateDecaNID" << QVariant(255) << int(DevicesModel::DecaNID) << QVariant("255");
        // The number is turned into lower-case hexadecimal text without separators.
        QTest::newRow("Bluetooth address") << "updateDeviceBtAddress" << QVariant(0xA1B2C3D4E5F6ULL)
                                           << int(DevicesModel::BtAddressRole) << QVariant("a1b2c3d4e5f6");
        QTest::newRow("label") << "updateDeviceLabel" << QVariant("Left") << int(DevicesModel::DeviceLabel)
                               << QVariant("Left");
    }
    void updateSlots()
    {
        QFETCH(QString, slot);
        QFETCH(QVariant, value);
        QFETCH(int, role);
        QFETCH(QVariant, shown);
        build(false);
        QueltoteDevice* device = addRecord(0xab, "-");
        if (slot == "updateChargingCurrent")
            device->setIsCharging(true); // the current is shown while charging only
        // The starting value must differ from the expected one; otherwise the row would pass even
        // if the slot did nothing.
        const QVariant before = model->data(model->index(0, 0), role);
        QVERIFY(before != shown);
        // Created after the charging flag is set, so that this preparation is not counted as a
        // change.
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        // Calls the slot named in the data row, converting the value to that slot's parameter
        // type. A misspelt name calls nothing, and the comparison of the shown value then fails. A
        // new data row needs a branch here.
        auto run = [&](quint64 serial) {
            if (slot == "updateDeviceState")
                registry->updateDeviceState(serial, QueltoteDevice::DeviceState(value.toInt()));
            else if (slot == "updateDeviceFirmware")
                registry->updateDeviceFirmware(serial, value.toString());
            else if (slot == "updateDeviceBatVoltage")
                registry->updateDeviceBatVoltage(serial, quint16(value.toUInt()));
            else if (slot == "updateDeviceMemoryLevel")
                registry->updateDeviceMemoryLevel(serial, value.toUInt());
            else if (slot == "updateIsCharging")
                registry->updateIsCharging(serial, value.toBool());
            else if (slot == "updateChargingCurrent")
                registry->updateChargingCurrent(serial, quint8(value.toUInt()));
            else if (slot == "updateDeviceFeatures")
                registry->updateDeviceFeatures(serial, value.toULongLong());
            else if (slot == "updateDecaEUI")
                registry->updateDecaEUI(serial, value.toULongLong());
            else if (slot == "updateDecaNID")
                registry->updateDecaNID(serial, value.toULongLong());
            else if (slot == "updateDeviceBtAddress")
                registry->updateDeviceBtAddress(serial, value.toULongLong());
            else if (slot == "updateDeviceLabel")
                registry->updateDeviceLabel(serial, value.toString());
        };
        {
            // An update for an unknown serial is logged once and must leave the list alone. The
            // block ends the capture before the real update runs.
            LogCapture capture;
            run(0x99);
            QCOMPARE(capture.count(" DeviceManager was asked for non-existing device: 99"), 1);
            QCOMPARE(changed.count(), 0);
        }
        run(0xab);
        QCOMPARE(model->data(model->index(0, 0), role), shown);
        // One update may report more than one change, so at least one is asked for and not an
        // exact number.
        QVERIFY(changed.count() >= 1);
    }

    void shortBluetoothAddressMovesTheFile()
    {
        build(false);
        QueltoteDevice* device = addRecord(0xab, "a1b2c3d4e5f6");
        QCOMPARE(deviceFiles(), QStringList{"ab_a1b2c3d4e5f6.nxd"});
        // The number is written without leading zeros, so 0x0b0c0d becomes b0c0d, five characters.
        // The file name follows the text, and the file under the old name must be gone.
        registry->updateDeviceBtAddress(0xab, 0x00000000000b0c0dULL);
        QCOMPARE(device->getBtAddressString(), QStringLiteral("b0c0d"));
        QCOMPARE(deviceFiles(), QStringList{"ab_b0c0d.nxd"});
        registry->updateDeviceBtAddress(0xab, 0x0000000000ffffffULL);
        QCOMPARE(device->getBtAddressString(), QStringLiteral("ffffff"));
        QCOMPARE(deviceFiles(), QStringList{"ab_ffffff.nxd"});
    }

    void btleAddressOnlyLogs()
    {
        build(false);
        QueltoteDevice* device = addRecord(0xab, "a1b2c3");
        QSignalSpy persistent(device, &Storable::persistentChanged);
        QSignalSpy volatileChange(device, &Storable::volatileChanged);
        LogCapture capture;
        // 0x1234 is logged in decimal as 4660. Neither change signal may fire, and the record
        // keeps its ordinary Bluetooth address.
        registry->updateDeviceBTLEaddress(0xab, 0x1234);
        QCOMPARE(capture.count("Set BTLE Address 4660"), 1);
        QCOMPARE(persistent.count() + volatileChange.count(), 0);
        QCOMPARE(device->getBtAddressString(), QStringLiteral("a1b2c3"));
    }

    // ---- forwards -------------------------------------------------------------

    void forwardsReachTheInterfaceManager()
    {
        build();
        TestLink* usb = addLink("ttyACM0", RemoteInterface::USB, 3);
        QVERIFY(usb);
        identify(usb, 0xab);
        // Identification has already written to the link, so the text sent below is counted from
        // this number on.
        const int queries = usb->writes().size();

        registry->writeToDevice(0xab, "hello");
        QTRY_COMPARE(usb->writes().size(), queries + 1);
        QCOMPARE(usb->writes().last(), QByteArray("hello"));

        LogCapture capture;
        registry->clearDeviceDataBuffers(0xab); // nothing to see but no failure

        // The cast selects the overload taking a number; the one taking hexadecimal text follows.
        // After both calls there is a single log line, and each call has reached the link once.
        registry->tryConnectToDevice(quint64(0xab));
        // The requests arrive on the manager's worker thread. The counter is therefore read with
        // load() and waited for.
        QTRY_COMPARE(usb->burstRequests.load(), 1);
        registry->tryConnectToDevice(QStringLiteral("ab"));
        QCOMPARE(capture.count("TryConnect, Serial: ab Bt:  Usb: "), 1);
        QTRY_COMPARE(usb->burstRequests.load(), 2);
        registry->tryConnectAllDevices();
        QTRY_COMPARE(usb->burstRequests.load(), 3);

        // Text that is not a hexadecimal number must not reach the interface manager, so no
        // disconnect is logged.
        registry->disconnectDeviceQml(QStringLiteral("not hex"));
        QCOMPARE(capture.count("Disonnect all Interfaces of device: "), 0);
        registry->disconnectDevice(0xab);
        QCOMPARE(capture.count("Disonnect all Interfaces of device: ab"), 1);
        QTRY_VERIFY(!manager->isConnected("ttyACM0")); // the USB link is released then: not touched again
        // Upper-case text is read as the same serial, 0xab, and logged in lower case. The request
        // is forwarded although the link has already gone, which makes the second log line.
        registry->disconnectDeviceQml(QStringLiteral("AB"));
        QCOMPARE(capture.count("Disonnect all Interfaces of device: ab"), 2);
        QCOMPARE(registry->numberOfConnectedIntefaces(), manager->numberOfConnectedInterfaces());
    }

    void forwardsWithoutInterfaceManagerDoNothing()
    {
        build(false);
        addRecord(0xab, "-");
        LogCapture capture;
        registry->writeToDevice(0xab, "x");
        registry->clearDeviceDataBuffers(0xab);
        registry->tryConnectToDevice(quint64(0xab));
        registry->tryConnectToDevice(QStringLiteral("ab"));
        registry->tryConnectAllDevices();
        registry->disconnectDevice(0xab);
        registry->disconnectDeviceQml(QStringLiteral("ab"));
        QCOMPARE(registry->numberOfConnectedIntefaces(), 0);
        // Seven forwards and the query for the number of connected interfaces give eight lines.
        // Adding a forward above changes this count.
        QCOMPARE(capture.count(" DeviceManager has no interface manager for "), 8);
        registry->reloadStorables(); // loads all the same, and restarts nothing
        QTRY_COMPARE(capture.count(" DeviceManager has no interface manager for reloadStorablesFinished"), 1);
    }

    // ---- reload ------------------------------------------------------------------

    void reloadTakesDevicesOfflineAndLoadsNewestFirst()
    {
        build();
        TestLink* usb = addLink("ttyACM0", RemoteInterface::USB, 3);
        identify(usb, 0xab);
        QCOMPARE(model->rowCount(), 1);
        // Kept to show that the reload replaces the record. After the reload has finished, just
        // the pointer is compared, since the object behind it may be gone.
        QueltoteDevice* old = registry->getDeviceBySerial(0xab);
        QDir().mkpath(sessionPath() + "Calibration");
        writeFile(sessionPath() + "Calibration/1_cd.nxcdm", "calibration");
        // ab's file is the newest (written at identification).
        const QString cd = writeDeviceFile(0xcd, "c1c2c3", 30);
        const QString ef = writeDeviceFile(0xef, "-", 20);
        // Taken before the reload, to tell later which of the two files was written again.
        const QDateTime cdBefore = QFileInfo(cd).lastModified();
        const QDateTime efBefore = QFileInfo(ef).lastModified();

        QSignalSpy offline(registry.get(), &DeviceManager::deviceDisconnected);
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        registry->reloadStorables();
        // No waiting here: taking the devices offline, emptying the list and closing the link have
        // all happened by the time reloadStorables() returns. Loading the files follows later.
        QCOMPARE(offline.count(), 1);
        QCOMPARE(offline.first().at(0).toULongLong(), quint64(0xab));
        QVERIFY(!old->getOnline());
        QCOMPARE(reset.count(), 1);
        QVERIFY(!manager->isConnected("ttyACM0"));

        QTRY_COMPARE(manager->rowsAtScan.size(), 1);
        QCOMPARE(manager->rowsAtScan, QList<int>{3}); // after every record was added
        // Newest file first: ab was written at identification, ef is 20 minutes old and cd is 30.
        QCOMPARE(rowTexts(*model), (QStringList{"ab:-", "ef:-", "cd:c1c2c3"}));
        QVERIFY(model->getDeviceByIndex(0) != old); // fresh records
        for (int row = 0; row < 3; ++row)
            QVERIFY(!model->getDeviceByIndex(row)->getOnline());
        // cd is the one record with an address; ab and ef show "-" and give nothing to register.
        // The text c1c2c3 is passed on as the number 0xc1c2c3.
        QCOMPARE(manager->registered, (QList<QPair<quint64, quint64>>{{0xc1c2c3, 0xcd}}));

        // Only the record with a calibration file is written again.
        QTRY_VERIFY(QFileInfo(cd).lastModified() != cdBefore);
        QVERIFY(model->getDeviceByIndex(2)->getLastCalibration().isValid());
        // Lets outstanding pool work and queued events finish first, so that an unwanted write of
        // ef's file would have happened before its time is compared.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(QFileInfo(ef).lastModified(), efBefore);

        // The device comes online again when a link of it is identified anew
        // (the USB link was released).
        TestLink* again = addLink("ttyACM1", RemoteInterface::USB, 3);
        QVERIFY(again);
        // The serial is already in the list, so identification brings the loaded record online and
        // adds no row; the count stays at 3.
        identify(again, 0xab);
        QVERIFY(registry->getDeviceBySerial(0xab)->getOnline());
        QCOMPARE(model->rowCount(), 3);
    }

    void reloadSkipsBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        DeviceRecordFields fields;
        fields.serial = 0x77;
        // A complete, readable record that the cases below cut or extend, so that each differs
        // from a good file in one way.
        const QByteArray good = deviceRecordBytes(fields);
        QTest::newRow("zero length") << QByteArray();
        QTest::newRow("cut short") << good.left(good.size() / 2);
        QTest::newRow("foreign") << QByteArray("PK\x03\x04 this is a zip archive, not a device");
        // Keeps the first 16 bytes of the record and then announces a text of 0x7ffffff0 bytes,
        // about 2 GiB, with three bytes behind it. The loader has to give up on it without
        // trusting that length.
        QTest::newRow("huge text length") << (good.left(16) + storedTextWithLength(0x7ffffff0u, "abc"));
        // The whole record followed by 4 MiB of 0xff bytes. The start still reads correctly, which
        // is why the test accepts this file as a device.
        QTest::newRow("huge file") << (good + QByteArray(4 * 1024 * 1024, '\xff'));
    }
    void reloadSkipsBadFiles()
    {
        QFETCH(QByteArray, content);
        build();
        writeDeviceFile(0xa, "-", 30);
        // Written now, so it is newer than both good files, which are 30 and 10 minutes old. One
        // failure must not stop the others from loading.
        writeFile(devicesPath() + "77_-.nxd", content);
        writeDeviceFile(0xb, "-", 10);
        LogCapture capture;
        registry->reloadStorables();
        QTRY_COMPARE(manager->rowsAtScan.size(), 1);
        QStringList rows = rowTexts(*model);
        // A huge file whose record reads whole is a device like any other.
        rows.removeAll("77:-");
        QCOMPARE(rows, (QStringList{"b:-", "a:-"}));
        // The failure line is not demanded for the huge file, because it may load successfully.
        if (QTest::currentDataTag() != QByteArray("huge file"))
            QCOMPARE(capture.count(" Failed to load data file: " + devicesPath() + "77_-.nxd"), 1);
    }

    // The cloud worker reaches the registry from its own thread by blocking
    // queued calls; the list must change on the GUI thread only.
    void reloadFromAWorkerThreadTouchesTheListOnTheGuiThreadOnly()
    {
        build();
        writeDeviceFile(0xa, "-", 30);
        writeDeviceFile(0xb, "-", 10);
        addRecord(0xc, "-");
        // Atomic because the check may run on whichever thread changes the list.
        std::atomic<int> offGuiChanges{0};
        QThread* gui = QThread::currentThread();
        auto check = [&] {
            if (QThread::currentThread() != gui)
                ++offGuiChanges;
        };
        // A direct connection runs the check on the thread that emits the signal. An automatic one
        // would be queued to this thread and hide a change made elsewhere.
        connect(model.get(), &QAbstractItemModel::modelAboutToBeReset, this, check, Qt::DirectConnection);
        connect(model.get(), &QAbstractItemModel::rowsAboutToBeInserted, this, check, Qt::DirectConnection);

        QThread worker;
        worker.setObjectName("cloudSyncThread ");
        worker.start();
        // A failed check returns from the test early, and destroying a QThread that is still
        // running aborts the program. The guard stops the thread on every way out.
        auto stop = qScopeGuard([&] {
            worker.quit();
            worker.wait();
        });
        // Lives on the worker thread, so functions invoked with it as context run there.
        QObject runner;
        runner.moveToThread(&worker);
        std::atomic<bool> reloaded{false};
        // Queued, so it returns at once. The inner call blocks the worker until this thread has
        // run reloadStorables(), which needs the event loop that QTRY_VERIFY turns below; a plain
        // wait here would deadlock.
        QMetaObject::invokeMethod(&runner, [&] {
            QMetaObject::invokeMethod(registry.get(), "reloadStorables", Qt::BlockingQueuedConnection);
            reloaded = true;
        });
        QTRY_VERIFY(reloaded.load());
        QTRY_COMPARE(manager->rowsAtScan.size(), 1);
        // The start value of -1 tells "not answered yet" from an empty list.
        std::atomic<int> listed{-1};
        QMetaObject::invokeMethod(&runner, [&] {
            QList<QueltoteDevice*> devices;
            // The blocking call returns after the result has been stored, so a local variable can
            // receive it.
            QMetaObject::invokeMethod(registry.get(), "getAllDevices", Qt::BlockingQueuedConnection,
                                      Q_RETURN_ARG(QList<QueltoteDevice*>, devices));
            listed = devices.size();
        });
        QTRY_COMPARE(listed.load(), 3); // c's record was written when it was made
        // An object can be moved away only from the thread it lives on, so the worker itself hands
        // runner back. It can then be destroyed here without racing with the worker.
        QMetaObject::invokeMethod(
            &runner, [&] { runner.moveToThread(gui); }, Qt::BlockingQueuedConnection);
        QCOMPARE(offGuiChanges.load(), 0);
        // The records are loaded on the pool but must belong to the GUI thread, where their
        // signals and the list are used.
        QCOMPARE(model->getDeviceByIndex(0)->thread(), gui);
    }
};

QUELTO_TEST_CLASS(DeviceManagerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceManager.moc"
