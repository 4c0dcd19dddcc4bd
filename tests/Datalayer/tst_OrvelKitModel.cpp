// The ORVEL kit model over the registry's devices model, with the device
// records driven through the registry's update slots: roles, the kit state
// table, the refresh of the kits' device copies, copies into measurements,
// the order of rows and the edition's entry in the kit table.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/OrvelKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using State = QueltoteDevice::DeviceState;

// Registry records 1 to 4 (online, idle); kits are added by the tests.
struct Rig
{
    // Members are destroyed in reverse order, so the devices model and the controller, which the
    // kit model holds by pointer, are declared first and go last.
    DevicesModel devices;
    MeasurementController controller;
    std::unique_ptr<OrvelKitModel> model;
    std::vector<std::unique_ptr<OrvelKit>> kits;
    std::unique_ptr<DeviceManager> registry;

    // With inMeasurement set, the kit model is built as a measurement's model; the tests use both
    // forms.
    explicit Rig(bool inMeasurement = false)
    {
        model.reset(new OrvelKitModel(&devices, &controller, inMeasurement, nullptr));
        for (quint64 serial = 1; serial <= 4; ++serial) {
            auto* device = new QueltoteDevice(serial, QString());
            device->markAsCopy(); // the registry's records need no files here
            // The controller becomes the QObject parent, so it frees the four records; the rig
            // itself keeps no pointer to them.
            device->setParent(&controller);
            device->setState(QueltoteDevice::STATE_IDLE);
            devices.prependItem(device);
        }
        // The registry is built over the filled devices model, and only then can the records be
        // set online by serial through it.
        registry.reset(new DeviceManager(&controller, &devices, model.get(), nullptr));
        for (quint64 serial = 1; serial <= 4; ++serial)
            registry->setDeviceOnline(serial, true);
    }
    ~Rig()
    {
        // Left to the default order, the kits would be destroyed before the model that lists them.
        // Resetting the registry and then the model here lets both go while the kits, the
        // controller and the devices are still alive.
        registry.reset();
        model.reset();
    }
    // The serials are looked up among the rig's records, so tests pass 1 to 4. The devices go in
    // before the model gets the kit, so the model first sees it complete. The rig owns the kit;
    // the returned pointer is only borrowed and ends with the rig.
    OrvelKit* addKit(quint64 id, const QList<quint64>& serials)
    {
        auto* kit = new OrvelKit(id);
        for (quint64 serial : serials)
            kit->addDevice(devices.getDeviceBySerial(serial), QueltoteDevice::HUMAN_POS_UNDEFINED);
        kits.emplace_back(kit);
        model->addKit(kit);
        return kit;
    }
    // Reads the ids through the model's role, in row order, so a test can check the sorting as a
    // view would see it. Ids come as hex text, 0xff as "ff".
    QStringList ids()
    {
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->data(model->index(row, 0), OrvelKitModel::KitIDRole).toString();
        return list;
    }
};

// QVariant::toInt() gives 0 for a value that is absent or does not convert, so a kit without this
// attribute reads as state 0.
int state(Kit* kit)
{
    return kit->getKitAttribute(OrvelKit::ATTR_KIT_STATE).toInt();
}

// Frees the kits a measurement holds. The list still contains the dead pointers after the loop, so
// it is cleared before the posted deletes run and anything else can read it.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class OrvelKitModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        // The session is reset before the setting is written, so the edition chosen here is the
        // one the test sees. Edition 0 is ORVEL.
        freshSession();
        writeRawSetting("selectedApp", 0);
    }
    void cleanup()
    {
        // Objects released with deleteLater() are destroyed here explicitly, since a test function
        // that never returns to an event loop would leave them pending. This happens while the
        // store still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
        // A storage thread logging while the test logger switches functions crashes it.
        drainStorageThreads();
    }

    void rolesAndSetData()
    {
        Rig rig;
        OrvelKit* kit = rig.addKit(0x1f, {1});
        // The tester stays attached for the whole test and checks the model's consistency on every
        // change it signals, reporting a breach as a test failure.
        QAbstractItemModelTester tester(rig.model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The role numbers are written out because they are part of what is tested: Qt::UserRole
        // is 256, so the first role is 257.
        const QHash<int, QByteArray> names{{257, "KitID"}, {258, "KitSelected"}, {259, "SensorRange"}};
        QCOMPARE(rig.model->roleNames(), names);
        const QModelIndex row = rig.model->index(0, 0);
        QCOMPARE(rig.model->data(row, 257).toString(), QStringLiteral("1f"));
        QCOMPARE(rig.model->data(row, 258), QVariant(false));
        QCOMPARE(rig.model->data(row, 259), QVariant(0)); // absent
        // 260 is one past the last role, and row 5 does not exist in a model of one kit; both must
        // read as an invalid variant.
        QVERIFY(!rig.model->data(row, 260).isValid());
        QVERIFY(!rig.model->data(rig.model->index(5, 0), 257).isValid());

        kit->setKitAttributeQML(OrvelKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));
        QCOMPARE(rig.model->data(row, 259), QVariant(0)); // does not convert
        // The kit is addressed by its hex text, and role 259 writes the same attribute that is
        // read back below as number 1.
        rig.model->setDataByID("1f", QStringLiteral("2"), 259);
        QCOMPARE(kit->getKitAttributeQML(1), QStringLiteral("2"));
        QCOMPARE(rig.model->data(row, 259), QVariant(2));

        rig.model->setDataByID("1f", QStringLiteral("true"), 258);
        QVERIFY(kit->isSelected());
        QCOMPARE(rig.model->data(row, 258), QVariant(true));

        // The spies are created after the earlier writes, so they count only what the unknown role
        // causes. The value "false" is chosen against a selected kit: if the write reached the
        // selection, isSelected() would show it.
        QSignalSpy persistent(kit, &Storable::persistentChanged);
        QSignalSpy volatileChange(kit, &Storable::volatileChanged);
        rig.model->setDataByID("1f", QStringLiteral("false"), 260);
        QCOMPARE(persistent.count(), 0);
        QCOMPARE(volatileChange.count(), 0);
        QVERIFY(kit->isSelected());
        QCOMPARE(kit->getKitAttributeQML(1), QStringLiteral("2"));
    }

    // Each row gives the kit's state before, the states the two devices then report, and the state
    // expected after. A configured kit starts running only when both devices agree, and a running
    // one stops only when both agree.
    void stateFollowsTheDevices_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QList<int>>("deviceStates"); // of devices 1 and 2
        QTest::addColumn<int>("to");
        const int C = OrvelKit::STATE_CONFIGURED, R = OrvelKit::STATE_RUNNING, S = OrvelKit::STATE_STOPPED,
                  U = OrvelKit::STATE_UPLOADED;
        const int idle = QueltoteDevice::STATE_IDLE, wait = QueltoteDevice::STATE_WAIT_RECORD,
                  run = QueltoteDevice::STATE_RUNNING, low = QueltoteDevice::STATE_LOW_BATTERY;
        // clang-format off
        QTest::newRow("configured, all running") << C << QList<int>{run, run} << R;
        QTest::newRow("configured, all waiting to record") << C << QList<int>{wait, wait} << R;
        // Running and waiting each start the kit when shared by both devices, but a mixture of the
        // two does not.
        QTest::newRow("configured, running and waiting") << C << QList<int>{run, wait} << C;
        QTest::newRow("configured, all idle") << C << QList<int>{idle, idle} << C;
        QTest::newRow("running, all idle") << R << QList<int>{idle, idle} << S;
        QTest::newRow("running, all low battery") << R << QList<int>{low, low} << S;
        QTest::newRow("running, idle and running") << R << QList<int>{idle, run} << R;
        // The same holds for stopping: idle and low battery each stop the kit alone, yet one of
        // each leaves it running.
        QTest::newRow("running, idle and low battery") << R << QList<int>{idle, low} << R;
        // Stopped and uploaded kits do not follow their devices, so running devices cannot restart
        // a stopped kit.
        QTest::newRow("stopped, all running") << S << QList<int>{run, run} << S;
        QTest::newRow("uploaded, all idle") << U << QList<int>{idle, idle} << U;
        // clang-format on
    }
    void stateFollowsTheDevices()
    {
        QFETCH(int, from);
        QFETCH(QList<int>, deviceStates);
        QFETCH(int, to);
        // Not a measurement's model: the ORVEL model moves states on all the same.
        Rig rig(false);
        // Both records leave idle before the kit takes its copies, so that each state in the
        // table, idle included, arrives as a real change.
        rig.registry->updateDeviceState(1, QueltoteDevice::STATE_INIT);
        rig.registry->updateDeviceState(2, QueltoteDevice::STATE_INIT);
        OrvelKit* kit = rig.addKit(0x5, {1, 2});
        // The starting state is set before the spies exist, so the count below holds only changes
        // caused by the devices.
        kit->setKitAttribute(OrvelKit::ATTR_KIT_STATE, from);
        QSignalSpy changed(kit, &Kit::kitStateChanged);
        QSignalSpy rows(rig.model.get(), &QAbstractItemModel::dataChanged);
        rig.registry->updateDeviceState(1, State(deviceStates.at(0)));
        rig.registry->updateDeviceState(2, State(deviceStates.at(1)));
        QCOMPARE(state(kit), to);
        QCOMPARE(changed.count(), from == to ? 0 : 1);
        // There is at least one row report for each of the two device updates, even when the kit's
        // state stays as it was.
        QVERIFY(rows.count() >= 2);
        QCOMPARE(rows.last().at(0).toModelIndex().row(), 0);
        if (from != to) // saved at once
            QVERIFY(QFile::exists(kit->getAbsoluteFileName()));
    }

    void setKitUploadedSetsUploaded()
    {
        Rig rig(true);
        OrvelKit* kit = rig.addKit(0x5, {1});
        kit->setKitAttribute(OrvelKit::ATTR_KIT_STATE, OrvelKit::STATE_STOPPED);
        QSignalSpy changed(kit, &Kit::kitStateChanged);
        rig.model->setKitUploaded(kit);
        QCOMPARE(state(kit), int(OrvelKit::STATE_UPLOADED));
        QCOMPARE(changed.count(), 1);
    }

    // Serial 1 is in kits a and b, each with its own copy of the record, while kit c holds only
    // serial 3 and serves as the control.
    void deviceChangeRefreshesEveryCopyOfTheSerial()
    {
        Rig rig;
        OrvelKit* a = rig.addKit(0xa, {1, 2});
        OrvelKit* b = rig.addKit(0xb, {1});
        OrvelKit* other = rig.addKit(0xc, {3});
        auto* aDevices = qobject_cast<DevicesModel*>(a->getDevicesModel());
        QSignalSpy aRows(aDevices, &QAbstractItemModel::dataChanged);
        QSignalSpy kitRows(rig.model.get(), &QAbstractItemModel::dataChanged);

        QueltoteDevice* live = rig.devices.getDeviceBySerial(1);
        // Going offline has to come first: it clears the connection flags, so done later it would
        // undo the three setters that follow.
        rig.registry->setDeviceOnline(1, false); // also marks it not connected
        live->setUsbConnected(true);
        live->setBtConnected(true);
        live->setWifiConnected(true);
        live->newWifiLinkQuality(-42);
        live->newPingTime(12.5);
        rig.registry->updateDeviceBatVoltage(1, 3912);
        rig.registry->updateDeviceFeatures(1, 0x55);
        // Some values are set on the live record and others go through the registry. The test
        // checks only the final copies, not which of these calls carried a value over.
        live->setMemoryLevel(37);
        rig.registry->updateDeviceState(1, QueltoteDevice::STATE_RUNNING);

        for (OrvelKit* kit : {a, b}) {
            QueltoteDevice* copy = kit->getDevice(1);
            QVERIFY(copy != live);
            QCOMPARE(copy->getState(), QueltoteDevice::STATE_RUNNING);
            QCOMPARE(copy->getOnline(), false);
            QCOMPARE(copy->getUsbConnected(), true);
            QCOMPARE(copy->getBtConnected(), true);
            QCOMPARE(copy->getBatVoltage(), quint16(3912));
            QCOMPARE(copy->getWifiConnected(), true);
            QCOMPARE(copy->getWifiLinkQuality(), qint8(-42));
            QCOMPARE(copy->getPingTime(), 12.5);
            QCOMPARE(copy->getDeviceFeatures(), quint64(0x55));
            QCOMPARE(copy->getMemoryLevel(), quint8(37));
        }
        // The copy's row in the kit's own devices model was refreshed.
        QVERIFY(aRows.count() > 0);
        QCOMPARE(aDevices->data(aRows.last().at(0).toModelIndex(), DevicesModel::DeviceSerialRole).toString(),
                 QStringLiteral("1"));
        // Kit rows a and b were reported, never c.
        QSet<int> reported;
        // One kit can be reported many times, so the rows are gathered in a set and only which
        // rows appeared is compared.
        for (const QList<QVariant>& signal : kitRows)
            reported << signal.at(0).toModelIndex().row();
        // Rows are looked up by id, so the check does not depend on where addKit() places a kit.
        QCOMPARE(reported, (QSet<int>{rig.model->getKitIndexByID(0xa), rig.model->getKitIndexByID(0xb)}));
        QCOMPARE(other->getDevice(3)->getState(), QueltoteDevice::STATE_IDLE);
    }

    void deviceOfNoKitChangesNothing()
    {
        Rig rig;
        OrvelKit* kit = rig.addKit(0xa, {1, 2});
        kit->setKitAttribute(OrvelKit::ATTR_KIT_STATE, OrvelKit::STATE_CONFIGURED);
        QSignalSpy kitRows(rig.model.get(), &QAbstractItemModel::dataChanged);
        // The spy attaches by signature text at run time, so the model needs no cast here, but the
        // text must match the signal exactly.
        QSignalSpy copies(kit->getDevicesModel(), SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)));
        rig.registry->updateDeviceState(4, QueltoteDevice::STATE_RUNNING);
        rig.registry->updateDeviceBatVoltage(4, 3000);
        QCOMPARE(kitRows.count(), 0);
        QCOMPARE(copies.count(), 0);
        QCOMPARE(state(kit), int(OrvelKit::STATE_CONFIGURED));
    }

    void selectedKitCountsAreNotKeptByThisModel()
    {
        Rig rig(true);
        OrvelKit* kit = rig.addKit(0xa, {1, 2});
        kit->setSelected(true);
        QSignalSpy online(rig.model.get(), &KitModel::selectedKitsOnlineChanged);
        rig.registry->updateDeviceState(1, QueltoteDevice::STATE_RUNNING);
        rig.registry->updateDeviceState(2, QueltoteDevice::STATE_RUNNING);
        // The kit reaching the running state proves that the device updates arrived, so the zero
        // counts below are not just the result of nothing having happened.
        QCOMPARE(state(kit), int(OrvelKit::STATE_RUNNING));
        QCOMPARE(online.count(), 0);
        QCOMPARE(rig.model->getSelectedKitsOnline(), 0);
        QCOMPARE(rig.model->getSelectedKitsRunning(), 0);
    }

    void updateAllDevicesRefreshesStaleCopies()
    {
        Rig rig;
        OrvelKit* a = rig.addKit(0xa, {1, 2});
        OrvelKit* b = rig.addKit(0xb, {3});
        for (OrvelKit* kit : {a, b}) {
            for (QueltoteDevice* copy : kit->getDevices()) {
                // The copies are changed directly, behind the records' backs. The records stay
                // idle and online as the rig left them, and those are the values the refresh must
                // bring back.
                copy->setState(QueltoteDevice::STATE_HW_ERROR);
                copy->setOnline(false);
            }
        }
        rig.model->updateAllDevices();
        for (OrvelKit* kit : {a, b}) {
            for (QueltoteDevice* copy : kit->getDevices()) {
                QCOMPARE(copy->getState(), QueltoteDevice::STATE_IDLE);
                QCOMPARE(copy->getOnline(), true);
            }
        }
    }

    void devicesCountAndFirstKitId()
    {
        Rig rig;
        // An empty model answers with the text "0", not an empty string.
        QCOMPARE(rig.model->getFirstKitID(), QStringLiteral("0"));
        QCOMPARE(rig.model->getDevicesCount(), 0);
        QCOMPARE(rig.model->property("DevicesCount").toInt(), 0);
        rig.addKit(0xb, {1, 2});
        rig.addKit(0xa, {3});
        rig.model->reorder();
        QCOMPARE(rig.model->getFirstKitID(), QStringLiteral("a"));
        // Devices are summed over the kits: two in b and one in a make 3.
        QCOMPARE(rig.model->property("DevicesCount").toInt(), 3);
    }

    void reorderSortsByTheIdText()
    {
        Rig rig;
        rig.addKit(0xff, {});
        rig.addKit(0x100, {});
        rig.addKit(0xa, {});
        // Info messages of this category are switched on before the call, and the rules are
        // cleared straight after it so that later tests log as usual.
        QLoggingCategory::setFilterRules(QStringLiteral("qu.Data.info=true"));
        LogCapture log;
        QSignalSpy reset(rig.model.get(), &QAbstractItemModel::modelReset);
        rig.model->reorder();
        QLoggingCategory::setFilterRules(QString());
        // Compared as text, "1" sorts before "a" and "a" before "f". By number the order would be
        // a, ff, 100, as 10, 255 and 256.
        QCOMPARE(rig.ids(), (QStringList{"100", "a", "ff"}));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(log.count(" Before ordering orvel Kits Model", QtInfoMsg), 1);
        QCOMPARE(log.count(" After ordering orvel Kits Model", QtInfoMsg), 1);
    }

    void addKitToMeasurementOnceByHexIds()
    {
        Rig rig;
        OrvelKit* kit = rig.addKit(0x1f, {1, 2});
        OwnedMeasurement m(new Measurement(nullptr, 0xd1));
        // The measurement must be known to the controller, because the kit model is given only its
        // hex id, "d1".
        rig.controller.addMeasurementOnHost(m.get());
        QCOMPARE(rig.model->addKitToMeasurement("1f", "d1"), QStringLiteral("1f"));
        Kit* copy = m->getKit(0x1f);
        QVERIFY(copy && copy != kit);
        auto* orvelCopy = qobject_cast<OrvelKit*>(copy);
        QVERIFY(orvelCopy);
        // The lists hold pointers, so equality means that the copied kit refers to the same device
        // objects as its source, not to further copies.
        QCOMPARE(orvelCopy->getDevices(), kit->getDevices());
        QVERIFY(QFile::exists(QueltoHelper::getInstance()->getDataPath() + "d1/1f.nxxk"));
        // An empty string reports that nothing was added: here for a kit already in the
        // measurement, then for an unknown kit and for an unknown measurement.
        QCOMPARE(rig.model->addKitToMeasurement("1f", "d1"), QString());
        QCOMPARE(rig.model->addKitToMeasurement("99", "d1"), QString());
        QCOMPARE(rig.model->addKitToMeasurement("1f", "d2"), QString());
        QCOMPARE(m->getKitList().size(), 1);

        // The measurement reads its copy back as an ORVEL kit with devices.
        QVERIFY(m->loadKitsForMeasurement());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The kit is fetched again after the load and the posted deletes; the earlier copy
        // pointers are not used past this point.
        auto* reread = qobject_cast<OrvelKit*>(m->getKit(0x1f));
        QVERIFY(reread);
        // The serials come back in the reverse of the order in which they were added, 1 and then
        // 2.
        QCOMPARE(reread->getKitDeviceSerials(), (QList<quint64>{2, 1}));
        // The controller lets go of the measurement first, so it no longer lists it when the kits
        // are freed.
        rig.controller.removeMeasurementOnHost(m.get());
        deleteCopies(m.get());
    }

    void editionTableNamesTheModelsAndScansTheFolder_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("modelClass");
        QTest::addColumn<QString>("ending");
        // clang-format off
        QTest::newRow("ORVEL") << 0 << "OrvelKitModel" << "nxxk";
        QTest::newRow("KOLM") << 3 << "KolmKitModel" << "klk";
        // clang-format on
    }
    void editionTableNamesTheModelsAndScansTheFolder()
    {
        QFETCH(int, edition);
        QFETCH(QString, modelClass);
        QFETCH(QString, ending);
        // The factory call takes no edition, so the setting has to be in place before it; this
        // replaces the 0 written by init().
        writeRawSetting("selectedApp", edition);
        DevicesModel devices;
        std::unique_ptr<KitModel> model(QueltoFactory::getKitModel(false, &devices, nullptr));
        QCOMPARE(QString::fromLatin1(model->metaObject()->className()), modelClass);
        // Without a parent, the unique_ptr is the model's only owner.
        QCOMPARE(model->parent(), static_cast<QObject*>(nullptr));

        // Two kits of the edition's class and one of the other edition in "Kits/".
        const KitEditions::KitClass own = KitEditions::kitClass(edition);
        // The foreign class is the other row of the table: KOLM for edition 0, ORVEL for edition
        // 3.
        const KitEditions::KitClass foreign = KitEditions::kitClass(edition == 0 ? 3 : 0);
        QVERIFY(own.create && own.clone && foreign.create);
        std::vector<std::unique_ptr<Kit>> stored;
        for (quint64 id : {0x11, 0x22}) {
            std::unique_ptr<Kit> kit(own.create());
            kit->setID(id);
            kit->setKitAttribute(1, QStringLiteral("x%1").arg(id));
            QVERIFY(kit->saveToDiskImmediate());
            QCOMPARE(QFileInfo(kit->getAbsoluteFileName()).suffix(), ending);
            stored.push_back(std::move(kit));
        }
        std::unique_ptr<Kit> other(foreign.create());
        other->setID(0x33);
        // This kit is stored as well, so a count of 2 below shows that the scan passes over the
        // other edition's files.
        QVERIFY(other->saveToDiskImmediate());

        model->reloadStorables();
        // The kits arrive after reloadStorables() has returned, so the count is polled with the
        // event loop running. The pool is then drained and posted deletes are run before the kits
        // are inspected.
        QTRY_COMPARE(model->getCount(), 2);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList ids;
        for (int row = 0; row < model->getCount(); ++row) {
            Kit* kit = model->getKitByIndex(row);
            // Cutting the five letters of "Model" from the model's class name gives the kit's, as
            // "OrvelKitModel" becomes "OrvelKit".
            QCOMPARE(QString::fromLatin1(kit->metaObject()->className()), modelClass.chopped(5));
            QCOMPARE(kit->getId(), kit->getID());
            ids << QString::number(kit->getID(), 16);
        }
        // Sorted because the order in which the kits are loaded is not part of the test.
        ids.sort();
        QCOMPARE(ids, (QStringList{"11", "22"}));
        // The loaded kits are separate objects from those in stored and have no other owner here,
        // so the test frees them. The list is cleared only afterwards, which keeps the row count
        // fixed during the loop.
        for (int row = 0; row < model->getCount(); ++row)
            delete model->getKitByIndex(row);
        model->clear();
    }
};

QUELTO_TEST_CLASS(OrvelKitModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_OrvelKitModel.moc"
