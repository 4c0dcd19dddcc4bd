// The KOLM kit and its model over the registry's devices model: the kit's
// attributes, serials, identity and record; the model's roles, edits,
// creation of kits, copies into a run's measurement, the state table driven
// through the registry's update slots and the revert of uploaded kits.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using State = QueltoteDevice::DeviceState;

// Registry records 1 to 3 (online, idle, 3.9 V); kits are added by the tests.
struct Rig
{
    // Members are destroyed in reverse order, so this model and the controller outlive the objects
    // that were given pointers to them.
    DevicesModel devices;
    MeasurementController controller;
    std::unique_ptr<KolmKitModel> model;
    // Owns the kits made by addKit. The model gets the same objects as plain pointers, so each kit
    // has to stay alive for as long as the model may read it.
    std::vector<std::unique_ptr<Kit>> kits;
    std::unique_ptr<DeviceManager> registry;

    // Everything is built in dependency order: the model, then the three sensor records, then the
    // registry, which is handed the controller, the devices and the model. The flag goes straight
    // to the kit model and decides whether its kits follow the sensors' states.
    explicit Rig(bool inMeasurement = false)
    {
        model.reset(new KolmKitModel(&devices, &controller, inMeasurement, nullptr));
        for (quint64 serial = 1; serial <= 3; ++serial) {
            auto* device = new QueltoteDevice(serial, QString());
            device->markAsCopy(); // the registry's records need no files here
            // The controller becomes the owner and deletes the record along with itself, so the
            // rig keeps no pointer of its own.
            device->setParent(&controller);
            device->setState(QueltoteDevice::STATE_IDLE);
            device->setBatVoltage(3900);
            // Gives 10, 20 and 30 for sensors 1 to 3. The differing values let a role test tell
            // which sensor a number was read from.
            device->setMemoryLevel(quint8(10 * serial));
            devices.prependItem(device);
        }
        registry.reset(new DeviceManager(&controller, &devices, model.get(), nullptr));
        for (quint64 serial = 1; serial <= 3; ++serial)
            registry->setDeviceOnline(serial, true);
    }
    // Left to the implicit order, the kits would be destroyed before the model, because they are
    // declared after it. Resetting the registry and then the model here means neither can still
    // point at a freed kit.
    ~Rig()
    {
        registry.reset();
        model.reset();
    }
    // The attributes are filled in before the model receives the kit, so it never holds a
    // half-described one. The returned pointer is borrowed: the rig frees the kit, and a test must
    // not delete it.
    KolmKit* addKit(quint64 id, const QString& name, const QString& left, const QString& right)
    {
        auto* kit = new KolmKit(id);
        kit->setKitAttribute(KolmKit::ATTR_KIT_NAME, name);
        kit->setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, left);
        kit->setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, right);
        kits.emplace_back(kit);
        model->addKit(kit);
        return kit;
    }
    // Reads the names through the model's own rows and role, so the list shows the order a view
    // would see and not the order in which the kits were added.
    QStringList names()
    {
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->data(model->index(row, 0), KolmKitModel::KitNameRole).toString();
        return list;
    }
};

// toInt() turns a missing state into 0, the same number as STATE_CONFIGURED. A test that must tell
// an unset state from a configured one has to look at the attribute or at the state role instead.
int state(Kit* kit)
{
    return kit->getKitAttribute(KolmKit::ATTR_KIT_STATE).toInt();
}

// Frees the kit copies that a measurement lists, then empties the list so that no freed pointer
// stays in it. The last call carries out deletions still waiting in the event queue. Pointers to
// the copies are invalid afterwards.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads one record into a new kit. The scanner with id 0 only runs the reader: passing false asks
// for a separate object, handed back through the last argument. The caller owns the result and
// should check both it and ok.
std::unique_ptr<KolmKit> readNew(const QByteArray& bytes, bool* ok)
{
    QDataStream in(bytes);
    Storable::prepareStream(in);
    KolmKit scanner(0);
    Storable* created = nullptr;
    *ok = scanner.tryLoadFromStream(in, false, &created);
    // The cast gives null when nothing was created or when the object is not a KolmKit, so a
    // failed read comes back as an empty pointer.
    return std::unique_ptr<KolmKit>(qobject_cast<KolmKit*>(created));
}

} // namespace

class KolmKitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    // Qt Test runs init and cleanup around every test function, and around each data row as well,
    // so no row inherits the session of the one before.
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", 3);
    }
    void cleanup()
    {
        // Objects waiting for deferred deletion are destroyed first, while the store they may
        // belong to is still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
        // A storage thread logging while the test logger switches functions crashes it.
        drainStorageThreads();
    }

    void identityEnumsAndStoredId()
    {
        KolmKit kit(0xabc);
        QCOMPARE(kit.fileEnding(), QStringLiteral("klk"));
        QCOMPARE(kit.StorageShortName(), QStringLiteral("Kits/"));
        QCOMPARE(kit.getId(), quint64(0xabc));
        // The numbers are pinned because they are the keys of the attribute map: a later test
        // looks up the state under "0". Renumbering would make existing records read the wrong
        // attribute.
        QCOMPARE(QList<int>({KolmKit::ATTR_KIT_STATE, KolmKit::ATTR_KIT_NAME, KolmKit::ATTR_LEFT_SERIAL,
                             KolmKit::ATTR_RIGHT_SERIAL, KolmKit::ATTR_RUN_NUMBER, KolmKit::ATTR_RUN_DESCRIPTION}),
                 QList<int>({0, 1, 2, 3, 4, 5}));
        // A state is kept as its number, so these values are fixed in the same way: a stopped kit
        // holds 2.
        QCOMPARE(QList<int>({KolmKit::STATE_CONFIGURED, KolmKit::STATE_RUNNING, KolmKit::STATE_STOPPED,
                             KolmKit::STATE_UPLOADED, KolmKit::STATE_PROCESSED}),
                 QList<int>({0, 1, 2, 3, 4}));
        kit.setKitAttribute(KolmKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
        QCOMPARE(kit.getName(), QStringLiteral("Anna"));
        QCOMPARE(kit.displayName(), QStringLiteral("Anna"));
        QCOMPARE(QFileInfo(kit.getAbsoluteFileName()).fileName(), QStringLiteral("abc.klk"));

        KolmKit copy(kit); // the id only
        QCOMPARE(copy.getID(), quint64(0xabc));
        QCOMPARE(copy.getId(), quint64(0xabc));
        QCOMPARE(copy.getName(), QString());
        // Unlike the copy constructor, clone() also carries the attributes over, so the name is
        // expected here.
        std::unique_ptr<KolmKit> clone(kit.clone());
        QCOMPARE(clone->getID(), quint64(0xabc));
        QCOMPARE(clone->getId(), quint64(0xabc));
        QCOMPARE(clone->getName(), QStringLiteral("Anna"));

        // The reader sets the stored-object id, into a new kit or into itself.
        kit.setIsProcessed(1536);
        // The write must be finished when this returns, because the next line reads the file back.
        QVERIFY(kit.saveToDiskImmediate());
        const QByteArray bytes = readFile(kit.getAbsoluteFileName());
        bool ok = false;
        auto read = readNew(bytes, &ok);
        QVERIFY(ok && read);
        QCOMPARE(read->getId(), quint64(0xabc));
        QCOMPARE(read->getName(), QStringLiteral("Anna"));
        // The test passes only 1536 and no version. The 1.01 was recorded by the kit itself, and
        // finding it here shows that processing entries survive saving and loading.
        QCOMPARE(read->getProcessedVersion(1536), 1.01);
        // Starts with a different id, 7, so that 0xabc afterwards can only have come from the
        // record.
        KolmKit target(7);
        QDataStream in(bytes);
        Storable::prepareStream(in);
        Storable* self = nullptr;
        // With true the reader fills the object it is called on instead of creating another one.
        QVERIFY(target.tryLoadFromStream(in, true, &self));
        QCOMPARE(target.getId(), quint64(0xabc));
        // Cut short: false and no kit.
        QVERIFY(!readNew(bytes.left(bytes.size() - 4), &ok));
        QVERIFY(!ok);
    }

    // Serials are hexadecimal text in either case: "ab" gives 171 and "CD" gives 205. Zero stands
    // for no sensor, so the list of serials leaves it out.
    void serialsFromTheAttributes_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<quint64>("leftSerial");
        QTest::addColumn<quint64>("rightSerial");
        QTest::addColumn<QList<quint64>>("deviceSerials");
        // clang-format off
        QTest::newRow("both") << "ab" << "CD" << quint64(0xab) << quint64(0xcd) << QList<quint64>{0xab, 0xcd};
        QTest::newRow("left only") << "ab" << "" << quint64(0xab) << quint64(0) << QList<quint64>{0xab};
        // The list has no placeholder for the empty left side. Its first entry may therefore be
        // the right sensor, and position alone does not tell the side.
        QTest::newRow("right only") << "" << "ef" << quint64(0) << quint64(0xef) << QList<quint64>{0xef};
        // The whole text has to be hexadecimal. "12g" gives 0 and not 0x12.
        QTest::newRow("not hexadecimal") << "xyz" << "12g" << quint64(0) << quint64(0) << QList<quint64>{};
        // "0" is a valid number but still counts as no sensor.
        QTest::newRow("zero") << "0" << "" << quint64(0) << quint64(0) << QList<quint64>{};
        QTest::newRow("none") << "" << "" << quint64(0) << quint64(0) << QList<quint64>{};
        // clang-format on
    }
    void serialsFromTheAttributes()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        KolmKit kit(0x1);
        kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, left);
        kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, right);
        QTEST(kit.getLeftSerial(), "leftSerial");
        QTEST(kit.getRightSerial(), "rightSerial");
        QTEST(kit.getKitDeviceSerials(), "deviceSerials");
    }

    void rolesOfTheModel()
    {
        Rig rig;
        rig.addKit(0x1f, QStringLiteral("Anna"), QStringLiteral("1"), QString());
        rig.addKit(0x2f, QStringLiteral("Bert"), QStringLiteral("ff"), QStringLiteral("2")); // ff: unknown
        // Watches the model for the rest of the test and reports any breach of Qt's item model
        // rules as a test failure.
        QAbstractItemModelTester tester(rig.model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The numbers start one above Qt::UserRole, which is 256. Views written in QML bind to the
        // names, so both halves of each pair are part of the interface.
        const QHash<int, QByteArray> names{{257, "KitID"},          {258, "KitName"},        {259, "KitCurrentState"},
                                           {260, "KitLeftSerial"},  {261, "KitRightSerial"}, {262, "KitLeftOnline"},
                                           {263, "KitRightOnline"}, {264, "KitLeftBattery"}, {265, "KitRightBattery"},
                                           {266, "KitLeftMemory"},  {267, "KitRightMemory"}, {268, "KitSelected"}};
        QCOMPARE(rig.model->roleNames(), names);
        // Rows are looked up by id because the model sorts its kits. Both indexes stay usable as
        // no kit is added, removed or renamed after this point.
        const QModelIndex anna = rig.model->index(rig.model->getKitIndexByID(0x1f), 0);
        const QModelIndex bert = rig.model->index(rig.model->getKitIndexByID(0x2f), 0);
        auto at = [&](const QModelIndex& row, int role) { return rig.model->data(row, role); };
        QCOMPARE(at(anna, 257), QVariant("1f"));
        QCOMPARE(at(anna, 258), QVariant("Anna"));
        QCOMPARE(at(anna, 259), QVariant(QString())); // never changed state
        QCOMPARE(at(anna, 260), QVariant("1"));
        QCOMPARE(at(anna, 261), QVariant(QString()));
        QCOMPARE(at(anna, 262), QVariant(true));
        QCOMPARE(at(anna, 263), QVariant(false));
        // The rig's 3900 mV is shown as volts with two decimals.
        QCOMPARE(at(anna, 264).toString(), QStringLiteral("3.90"));
        // Anna has no right sensor, so its battery is false rather than an empty text or a zero.
        QCOMPARE(at(anna, 265), QVariant(false));
        QCOMPARE(at(anna, 266).toInt(), 10);
        QCOMPARE(at(anna, 267), QVariant(false));
        QCOMPARE(at(anna, 268), QVariant(false));
        // A sensor the registry does not list: false for online, battery and memory.
        QCOMPARE(at(bert, 262), QVariant(false));
        QCOMPARE(at(bert, 264), QVariant(false));
        QCOMPARE(at(bert, 266), QVariant(false));
        QCOMPARE(at(bert, 263), QVariant(true));
        QCOMPARE(at(bert, 267).toInt(), 20);
        // One past the last role, 268, so there is no value to return.
        QVERIFY(!at(anna, 269).isValid());
        // The model has two rows. Row 7 yields an invalid index, and data() must cope with it.
        QVERIFY(!rig.model->data(rig.model->index(7, 0), 257).isValid());
        // The vector keeps the order of adding whatever the model's sorting, so the front is Anna.
        // The role then gives the state's number as text.
        rig.kits.front()->setKitAttribute(KolmKit::ATTR_KIT_STATE, int(KolmKit::STATE_STOPPED));
        QCOMPARE(at(anna, 259), QVariant("2"));
    }

    void setDataEditsNameAndSerials()
    {
        Rig rig;
        KolmKit* first = rig.addKit(0x1, QStringLiteral("Zoe"), QString(), QString());
        rig.addKit(0x2, QStringLiteral("Bert"), QString(), QString());
        rig.model->reorder();
        QCOMPARE(rig.names(), (QStringList{"Bert", "Zoe"}));
        LogCapture log;
        // No reorder() follows, so the edit itself has to sort again. Compared by character code,
        // "Bert" would come before "anna", as B is 66 and a is 97.
        rig.model->setDataByID("1", QStringLiteral("anna"), KolmKitModel::KitNameRole);
        QCOMPARE(first->getName(), QStringLiteral("anna"));
        QCOMPARE(rig.names(), (QStringList{"anna", "Bert"})); // lower-cased comparison
        // The logged index is the row before the sort: Zoe stood at 1, and the renamed kit ends up
        // at 0.
        QVERIFY(log.contains("Set value in Kitsmodel. Role: 258 value: QVariant(QString, anna) index: 1 Kit: 1"));
        rig.model->setDataByID("1", QStringLiteral("ab"), KolmKitModel::KitLeftDeviceRole);
        rig.model->setDataByID("1", QStringLiteral("cd"), KolmKitModel::KitRightDeviceRole);
        QCOMPARE(first->getKitDeviceSerials(), (QList<quint64>{0xab, 0xcd}));
        rig.model->setDataByID("1", QString(), KolmKitModel::KitLeftDeviceRole); // released
        QCOMPARE(first->getKitDeviceSerials(), QList<quint64>{0xcd});

        // The selection is not set through this path.
        QSignalSpy persistent(first, &Storable::persistentChanged);
        QSignalSpy volatileChange(first, &Storable::volatileChanged);
        // Both spies were created after the earlier edits, so a count of 0 speaks for this call
        // alone.
        rig.model->setDataByID("1", true, KolmKitModel::KitSelectedRole);
        QVERIFY(!first->isSelected());
        QCOMPARE(persistent.count(), 0);
        QCOMPARE(volatileChange.count(), 0);
    }

    void createKitStoresWhatIsGivenAndSorts()
    {
        Rig rig;
        const QString empty = rig.model->createKitQML(QString(), QString(), QString());
        QVERIFY(!empty.isEmpty() && empty != QStringLiteral("0"));
        auto* kit = qobject_cast<KolmKit*>(rig.model->getKitByIdString(empty));
        QVERIFY(kit);
        QCOMPARE(kit->getId(), kit->getID());
        // "0" is the key of ATTR_KIT_STATE. A new kit has no state entry at all, which is why the
        // state role below is empty and not "0".
        QVERIFY(!kit->getAttributeMap().value(Kit::ATTRIBUTE_KIT).toMap().contains("0"));
        QCOMPARE(kit->getName(), QString());
        QCOMPARE(kit->getKitAttributeQML(KolmKit::ATTR_LEFT_SERIAL), QString());
        QVERIFY(kit->getKitDeviceSerials().isEmpty());
        QCOMPARE(rig.model->getDataByID(empty, KolmKitModel::KitStateRole), QVariant(QString()));
        QVERIFY(!QFile::exists(kit->getAbsoluteFileName())); // nothing changed, nothing saved

        // This variant returns the id as a number, where the QML one returns it as text. Having
        // values to store, the kit is also written to disk.
        const quint64 id = rig.model->createKit(QStringLiteral("Anna"), QStringLiteral("1"), QStringLiteral("2"));
        auto* anna = qobject_cast<KolmKit*>(rig.model->getKitByID(id));
        QVERIFY(anna);
        QCOMPARE(anna->getKitDeviceSerials(), (QList<quint64>{1, 2}));
        QVERIFY(QFile::exists(anna->getAbsoluteFileName()));
        QCOMPARE(QFileInfo(anna->getAbsoluteFileName()).dir().dirName(), QStringLiteral("Kits"));
        // The empty name sorts before "Anna".
        QCOMPARE(rig.names(), (QStringList{"", "Anna"}));
        // The model keeps them; the test lets them go.
        for (int row = 0; row < rig.model->rowCount(); ++row)
            rig.kits.emplace_back(rig.model->getKitByIndex(row));
    }

    void addKitToMeasurementResetsStateAndCopiesOnce()
    {
        Rig rig;
        KolmKit* kit = rig.addKit(0x1f, QStringLiteral("Anna"), QStringLiteral("1"), QStringLiteral("2"));
        // Starts from a state other than 0, so that the reset can be seen.
        kit->setKitAttribute(KolmKit::ATTR_KIT_STATE, int(KolmKit::STATE_STOPPED));
        OwnedMeasurement m(new Measurement(nullptr, 0xd1));
        // Created after the state was set by hand, so it would count only a signal from the reset.
        // None is expected.
        QSignalSpy stateChanged(kit, &Kit::kitStateChanged);
        LogCapture log;
        // The kit's id comes back on success and an empty text on failure.
        QCOMPARE(rig.model->addKitToMeasurement(m.get(), "1f"), QStringLiteral("1f"));
        QCOMPARE(log.count("adding kit Anna to measurement"), 1);
        QCOMPARE(kit->getKitAttribute(KolmKit::ATTR_KIT_STATE), QVariant(0));
        QCOMPARE(stateChanged.count(), 0);
        auto* copy = qobject_cast<KolmKit*>(m->getKit(0x1f));
        QVERIFY(copy && copy != kit);
        QCOMPARE(copy->getKitAttribute(KolmKit::ATTR_KIT_STATE), QVariant(0));
        QCOMPARE(copy->getName(), QStringLiteral("Anna"));
        // The folder is named after the measurement's id and the file after the kit's, both in
        // hexadecimal.
        QVERIFY(QFile::exists(QueltoHelper::getInstance()->getDataPath() + "d1/1f.klk"));

        QCOMPARE(rig.model->addKitToMeasurement(m.get(), "1f"), QString()); // already there
        QCOMPARE(rig.model->addKitToMeasurement(m.get(), "77"), QString()); // unknown kit
        kit->setKitAttribute(KolmKit::ATTR_KIT_STATE, int(KolmKit::STATE_RUNNING));
        // The call fails, yet the state goes from running back to 0: the kit is reset even when
        // there is no measurement to copy it into.
        QCOMPARE(rig.model->addKitToMeasurement(nullptr, "1f"), QString()); // no measurement
        QCOMPARE(kit->getKitAttribute(KolmKit::ATTR_KIT_STATE), QVariant(0));
        QCOMPARE(m->getKitList().size(), 1);
        deleteCopies(m.get());
    }

    // Each row gives the kit's state before, the states then reported by sensors 1 and 2, and the
    // state expected after both reports.
    void stateFollowsTheSensors_data()
    {
        QTest::addColumn<bool>("inMeasurement");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("to");
        const int C = KolmKit::STATE_CONFIGURED, R = KolmKit::STATE_RUNNING, S = KolmKit::STATE_STOPPED,
                  U = KolmKit::STATE_UPLOADED;
        const int idle = QueltoteDevice::STATE_IDLE, wait = QueltoteDevice::STATE_WAIT_RECORD,
                  run = QueltoteDevice::STATE_RUNNING, low = QueltoteDevice::STATE_LOW_BATTERY;
        // clang-format off
        QTest::newRow("both running") << true << C << run << run << R;
        QTest::newRow("both waiting to record") << true << C << wait << wait << R;
        // Each of these states starts the kit when both sensors share it, but the mixture does
        // not.
        QTest::newRow("running and waiting") << true << C << run << wait << C;
        QTest::newRow("both idle") << true << R << idle << idle << S;
        // Low battery does not count as idle, so the kit is not stopped.
        QTest::newRow("both low battery keeps running") << true << R << low << low << R;
        QTest::newRow("one idle") << true << R << idle << run << R;
        // Sensors that start again do not bring a stopped kit back to running.
        QTest::newRow("stopped stays") << true << S << run << run << S;
        QTest::newRow("uploaded stays") << true << U << idle << idle << U;
        QTest::newRow("the all-kits model moves nothing") << false << C << run << run << C;
        // clang-format on
    }
    void stateFollowsTheSensors()
    {
        QFETCH(bool, inMeasurement);
        QFETCH(int, from);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, to);
        Rig rig(inMeasurement);
        // The rig leaves its sensors idle. Without this step, the row "one idle" would see two
        // idle sensors after the first report and could stop the kit too early. It is done before
        // the kit is added, so the kit takes no part in it.
        rig.registry->updateDeviceState(1, QueltoteDevice::STATE_INIT);
        rig.registry->updateDeviceState(2, QueltoteDevice::STATE_INIT);
        KolmKit* kit = rig.addKit(0x5, QStringLiteral("Anna"), QStringLiteral("1"), QStringLiteral("2"));
        kit->setKitAttribute(KolmKit::ATTR_KIT_STATE, from);
        QSignalSpy changed(kit, &Kit::kitStateChanged);
        rig.registry->updateDeviceState(1, State(left));
        rig.registry->updateDeviceState(2, State(right));
        QCOMPARE(state(kit), to);
        // At most one change is allowed. For "both idle", the first report leaves the kit running
        // since sensor 2 is still in its initial state, and the second stops it.
        QCOMPARE(changed.count(), from == to ? 0 : 1);
    }

    // A run from the athlete's kit to the revert of its measurement copy:
    // copied in, running, stopped, uploaded with real track lists, and back
    // to stopped once the left sensor's track-list file is gone.
    void runCopyIsUploadedAndRevertsWhenATrackListIsDeleted()
    {
        Rig all(false);
        KolmKit* athlete = all.addKit(0x1f, QStringLiteral("Anna"), QStringLiteral("1"), QStringLiteral("2"));
        all.addKit(0x2f, QStringLiteral("Bert"), QStringLiteral("3"), QString());
        all.addKit(0x3f, QStringLiteral("Nobody"), QString(), QString());
        OwnedMeasurement m(new Measurement(nullptr, 0xd1));
        for (const char* id : {"1f", "2f", "3f"})
            QVERIFY(!all.model->addKitToMeasurement(m.get(), id).isEmpty());

        DevicesModel& devices = all.devices;
        // The registry was never given this model. Sensor changes reach it through the devices and
        // the controller it shares with the rig. Declared after the rig and the measurement, it is
        // destroyed before both.
        KolmKitModel run(&devices, &all.controller, true, nullptr);
        QVERIFY(run.loadKitsForMeasurement(m.get()));
        QCOMPARE(run.getCount(), 3);
        Kit* copy = run.getKitByID(0x1f);
        QVERIFY(copy && copy != athlete);
        Kit* bert = run.getKitByID(0x2f);
        Kit* nobody = run.getKitByID(0x3f);

        all.registry->updateDeviceState(1, QueltoteDevice::STATE_RUNNING);
        all.registry->updateDeviceState(2, QueltoteDevice::STATE_RUNNING);
        // Bert's kit has only this sensor, so it alone is enough to start his copy. It is never
        // set back to idle, which keeps that copy running to the end.
        all.registry->updateDeviceState(3, QueltoteDevice::STATE_RUNNING);
        QCOMPARE(state(copy), int(KolmKit::STATE_RUNNING));
        QCOMPARE(state(athlete), 0); // the athlete's own kit is not in the run's model
        all.registry->updateDeviceState(1, QueltoteDevice::STATE_IDLE);
        all.registry->updateDeviceState(2, QueltoteDevice::STATE_IDLE);
        QCOMPARE(state(copy), int(KolmKit::STATE_STOPPED));

        // Each sensor needs a track with at least one sample here, so that saving produces the
        // track-list files the revert check depends on.
        for (quint64 serial : {1, 2}) {
            m->addDeviceToMeasurement(serial);
            Track* track = m->AddTrackFromID(serial, Track::MS5637_PRESS, 0);
            track->addScalarSample(0, 1000.0);
        }
        QVERIFY(m->saveAllTrackLists());
        QSignalSpy stateChanged(copy, &Kit::kitStateChanged);
        m->addUploadedDevice(1);
        // One uploaded sensor of two is not enough. The kit moves on only when the second is
        // reported.
        QCOMPARE(state(copy), int(KolmKit::STATE_STOPPED));
        m->addUploadedDevice(2);
        QCOMPARE(state(copy), int(KolmKit::STATE_UPLOADED));
        QCOMPARE(stateChanged.count(), 1);

        // Bert's copy runs, Nobody's copy has no sensors: neither reverts.
        nobody->setKitAttribute(KolmKit::ATTR_KIT_STATE, int(KolmKit::STATE_UPLOADED));
        QCOMPARE(state(bert), int(KolmKit::STATE_RUNNING));
        run.checkIfStateRevert(m.get());
        QCOMPARE(state(copy), int(KolmKit::STATE_UPLOADED)); // both lists still there

        const QString leftList = QueltoHelper::getInstance()->getDataPath() + "d1/d1_1.nxt";
        // The right sensor's list is confirmed to exist, so the revert below is due to the left
        // one alone.
        QVERIFY(QFile::exists(QueltoHelper::getInstance()->getDataPath() + "d1/d1_2.nxt"));
        QVERIFY(QFile::remove(leftList));
        run.checkIfStateRevert(m.get());
        QCOMPARE(state(copy), int(KolmKit::STATE_STOPPED));
        // Only the sensor whose list is gone loses its uploaded mark. The right one keeps its own,
        // although the kit as a whole goes back to stopped.
        QVERIFY(!m->isDeviceUploaded(1));
        QVERIFY(m->isDeviceUploaded(2));
        QCOMPARE(state(bert), int(KolmKit::STATE_RUNNING));
        QCOMPARE(state(nobody), int(KolmKit::STATE_UPLOADED));
        // One change for the upload and one for the revert. The check made while both files
        // existed added none.
        QCOMPARE(stateChanged.count(), 2);

        deleteCopies(m.get()); // the run's model lists the measurement's own list
    }
};

QUELTO_TEST_CLASS(KolmKitTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmKit.moc"
