// The kit model base over a devices model holding real device records: kit
// status rules, the seven counts, selection, the kits of a measurement,
// look-ups by hexadecimal id, the folder scan and the ZIP archive.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"
#include "support/ZipBuilder.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The number goes both into the selectedApp setting and into the TestKitEdition object. They have
// to agree, or the factory would look for a different edition than the one set up here.
constexpr int kEdition = 1;

// One device as a row of test data. Voltage is in millivolts, so 3700 is 3.70 V; Fixture::add
// narrows it to 16 bits and the memory level to 8 bits, so a level above 255 would wrap.
struct Device
{
    quint64 serial;
    bool online;
    int state;
    int millivolts;
    int memory;
};

// Owns the device records and kits, while the models get plain pointers to them. Declare a
// KitModel after the fixture: locals are destroyed in reverse order, so the model is gone before
// the kits and devices it points to.
struct Fixture
{
    DevicesModel devices;
    std::vector<std::unique_ptr<QueltoteDevice>> records;
    std::vector<std::unique_ptr<TestKit>> kits;

    // The record is complete before it enters the model, so the model does not see a half-filled
    // device. New devices go to the front; tests should find them by serial and not by row.
    QueltoteDevice* add(const Device& d)
    {
        auto* device = new QueltoteDevice();
        device->markAsCopy(); // the model reads records; no file needed
        device->setSerial(d.serial);
        device->setOnline(d.online);
        device->setState(QueltoteDevice::DeviceState(d.state));
        device->setBatVoltage(quint16(d.millivolts));
        device->setMemoryLevel(quint8(d.memory));
        records.emplace_back(device);
        devices.prependItem(device);
        return device;
    }
    QueltoteDevice* device(quint64 serial) { return devices.getDeviceBySerial(serial); }
    // The serials are set before the kit is added, so the model knows its devices from the start.
    // The fixture owns the kit whether or not a model lists it; without a model the kit is merely
    // created.
    TestKit* kit(quint64 id, const QList<quint64>& serials, KitModel* model = nullptr)
    {
        auto* kit = new TestKit(id);
        kit->setDevices(serials);
        kits.emplace_back(kit);
        if (model)
            model->addKit(kit);
        return kit;
    }
};

// The names of the count signals in the order they were emitted.
struct CountRecorder
{
    QStringList order;
    explicit CountRecorder(KitModel* model)
    {
        // Builds one slot for each signal, which appends its short name to order. The slots hold
        // this, and the connections have no receiver object that would end them, so the recorder
        // must stay in place and alive while the model can still signal.
        auto rec = [this](const char* name) { return [this, name]() { order << QString::fromLatin1(name); }; };
        QObject::connect(model, &KitModel::selectedKitsRunningChanged, rec("running"));
        QObject::connect(model, &KitModel::selectedKitsOnlineChanged, rec("online"));
        QObject::connect(model, &KitModel::selectedKitsReadyChanged, rec("ready"));
        QObject::connect(model, &KitModel::selectedKitsChargedChanged, rec("charged"));
        QObject::connect(model, &KitModel::selectedKitsMemoryChanged, rec("memory"));
        QObject::connect(model, &KitModel::selectedKitsNumberChanged, rec("number"));
        QObject::connect(model, &KitModel::selectedKitsRunningOtherMeasurementChanged, rec("running-other"));
    }
};

// The seven counts in one list, in the order in which CountRecorder connects them: running,
// online, ready, charged, memory, number, running-other. So {0, 1, 1, 1, 55, 1, 0} is one selected
// kit that is online, ready and charged, with memory level 55.
QList<int> counts(const KitModel& m)
{
    return {m.getSelectedKitsRunning(),
            m.getSelectedKitsOnline(),
            m.getSelectedKitsReady(),
            m.getSelectedKitsCharged(),
            int(m.getMemoryLevel()),
            m.getSelectedKitsNumber(),
            m.getSelectedKitsRunningOtherMeasurement()};
}

// For tests that free the copies themselves. The list must be emptied right after the deletion,
// because a measurement deletes the kits it still lists when it goes, and these pointers are
// dangling by then. Sending the deferred deletions finishes pending deleteLater calls without an
// event loop.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives relative, sorted names, so two snapshots of a folder can be compared directly. Hidden and
// system entries are included so that nothing unusual slips past, and the iterator does not follow
// links to folders, so files behind a link are not listed.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

} // namespace QUELTO_TEST_FILE
// The macro specializes a Qt template and has to stand at global scope, so the test namespace is
// closed here and opened again below. Without it QFETCH could not carry a list of devices.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Device)
Q_DECLARE_METATYPE(QList<QUELTO_TEST_FILE::Device>)
namespace QUELTO_TEST_FILE {

// The storage threads run for the whole class, while the edition is set up and removed around each
// data row. Tests that load kits from disk drain those threads before they delete the kits.
class KitModelTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestKitEdition> edition;

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", kEdition);
        edition = std::make_unique<TestKitEdition>(kEdition);
    }
    void cleanup()
    {
        // The edition goes first, then objects waiting for deleteLater are destroyed, and the
        // store is dropped last, so that those objects do not outlive it.
        edition.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    void factoryPicksTheEditionsModel_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<bool>("editionModel");
        QTest::newRow("edition with a model") << kEdition << true;
        QTest::newRow("LUPENTA shares it") << 6 << true;
        QTest::newRow("edition without one") << 5 << false;
        QTest::newRow("unknown edition") << 9 << false;
    }
    void factoryPicksTheEditionsModel()
    {
        QFETCH(int, app);
        QFETCH(bool, editionModel);
        // Replaces the edition written by init; the factory goes by this setting when it picks the
        // model.
        writeRawSetting("selectedApp", app);
        Fixture f;
        // The capture has to exist before the factory runs, since the message is logged during
        // that call.
        LogCapture log;
        // The model is requested without a parent, so the unique_ptr is its sole owner. The parent
        // check below matters for that reason: a parent would delete the model a second time.
        std::unique_ptr<KitModel> model(QueltoFactory::getKitModel(true, &f.devices, nullptr));
        QVERIFY(model);
        QCOMPARE(qobject_cast<TestKitModel*>(model.get()) != nullptr, editionModel);
        QVERIFY(model->getIsKitsInMeasurement());
        QVERIFY(model->parent() == nullptr);
        // An edition without a model, known or unknown, gets the plain KitModel and one critical
        // message, not a null pointer.
        QCOMPARE(log.count(" KitModel for selected app not defined, returning default Kit model", QtCriticalMsg),
                 editionModel ? 0 : 1);
        // LUPENTA's scan lists nothing.
        if (app == 6) {
            model->reloadStorables();
            QCOMPARE(model->getCount(), 0);
        }
    }

    void statusRules_data()
    {
        QTest::addColumn<QList<Device>>("devices"); // of the kit; serial 0 marks an unknown device
        QTest::addColumn<int>("online");
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("init");
        QTest::addColumn<int>("charged");
        QTest::addColumn<bool>("available");
        // Each status sums up the devices of a kit: none, some or all of them meet the condition.
        // A kit is available when it is fully online, fully idle and fully charged; the rows below
        // each break at least one of these, except the second.
        const int K0 = KitModel::KIT_NONE, K1 = KitModel::KIT_PARTLY, K2 = KitModel::KIT_FULLY;
        // A serial that the devices model does not know counts as an offline device in STATE_INIT
        // with no voltage, which is why the init status is full while the others are none.
        QTest::newRow("unknown devices: offline, STATE_INIT, 0 V")
            << QList<Device>{{0, false, 0, 0, 0}, {0, false, 0, 0, 0}} << K0 << K0 << K2 << K0 << false;
        QTest::newRow("both online, idle, charged: available")
            << QList<Device>{{1, true, 2, 3700, 10}, {2, true, 2, 4100, 20}} << K2 << K2 << K0 << K2 << true;
        // The limit itself does not count: 3600 is not above 3600 but 4100 is, so one of two
        // devices is charged. The kit is partly charged and therefore not available, although both
        // devices are online and idle.
        QTest::newRow("battery exactly 3.60 V is not charged")
            << QList<Device>{{1, true, 2, 3600, 10}, {2, true, 2, 4100, 20}} << K2 << K2 << K0 << K1 << false;
        // One of two devices is online and idle, so both statuses are partly. Charging does not
        // depend on being online: both devices have 3700 and the kit is fully charged.
        QTest::newRow("one online, one offline")
            << QList<Device>{{1, true, 2, 3700, 0}, {2, false, 7, 3700, 0}} << K1 << K1 << K0 << K2 << false;
        QTest::newRow("online but running")
            << QList<Device>{{1, true, 4, 3700, 0}, {2, true, 2, 3700, 0}} << K2 << K1 << K0 << K2 << false;
    }
    void statusRules()
    {
        QFETCH(QList<Device>, devices);
        QFETCH(int, online);
        QFETCH(int, idle);
        QFETCH(int, init);
        QFETCH(int, charged);
        QFETCH(bool, available);
        Fixture f;
        KitModel model(&f.devices, nullptr, false);
        QList<quint64> serials;
        // Increased before use, so the unknown devices get 0xdead1, 0xdead2 and so on. The serials
        // differ from each other and are not added to the devices model.
        quint64 unknown = 0xdead0;
        for (const Device& d : devices) {
            if (d.serial == 0) {
                serials << ++unknown;
                continue;
            }
            f.add(d);
            serials << d.serial;
        }
        TestKit* kit = f.kit(0xa, serials, &model);
        QCOMPARE(int(model.isKitOnline(kit)), online);
        // The same kit is asked for by pointer, by hexadecimal text and, for availability, by
        // number. All ways must agree; "a" is the id 0xa.
        QCOMPARE(int(model.isKitOnlineQML("a")), online);
        QCOMPARE(int(model.isKitInDeviceState(kit, QueltoteDevice::STATE_IDLE)), idle);
        QCOMPARE(int(model.isKitInDeviceState(kit, QueltoteDevice::STATE_INIT)), init);
        QCOMPARE(int(model.areKitDevicesCharged(kit)), charged);
        QCOMPARE(model.isKitAvailable(kit), available);
        QCOMPARE(model.isKitAvailable(quint64(0xa)), available);
    }

    void noSerialsAndNullAreNone()
    {
        Fixture f;
        f.add({1, true, 0, 4000, 0});
        KitModel model(&f.devices, nullptr, false);
        // A kit without devices is none, not fully. A rule that merely looked for a device
        // breaking the condition would find none here and report the empty kit as fully online.
        TestKit* empty = f.kit(0xb, {}, &model);
        QCOMPARE(model.isKitOnline(empty), KitModel::KIT_NONE);
        QCOMPARE(model.isKitInDeviceState(empty, QueltoteDevice::STATE_INIT), KitModel::KIT_NONE);
        QCOMPARE(model.isKitOnline(nullptr), KitModel::KIT_NONE);
        QVERIFY(!model.isKitAvailable(nullptr));
        // An id that is not listed gives the same answer as a null kit, so callers need not look
        // the kit up first.
        QCOMPARE(model.isKitOnline(quint64(0x99)), KitModel::KIT_NONE);
    }

    // Without the guard the status rules and the constructor would
    // dereference the missing devices model.
    void modelWithoutDevicesModelAnswersNoneInsteadOfCrashing()
    {
        KitModel model;
        TestKit kit(0x5);
        kit.setDevices({1, 2});
        model.addKit(&kit);
        QCOMPARE(model.isKitOnline(&kit), KitModel::KIT_NONE);
        QCOMPARE(model.isKitInDeviceState(&kit, QueltoteDevice::STATE_INIT), KitModel::KIT_NONE);
        QCOMPARE(model.areKitDevicesCharged(&kit), KitModel::KIT_NONE);
        QCOMPARE(model.getFullestKitMemory(&kit), quint8(0));
        // The number of selected kits needs no device data and rises to 1, while the online count
        // stays 0 because no device can be looked up.
        model.setKitSelected(&kit, true);
        model.forceUpdate();
        QCOMPARE(model.getSelectedKitsNumber(), 1);
        QCOMPARE(model.getSelectedKitsOnline(), 0);
        QVERIFY(!model.hasDataForTrack("5", 1));
    }

    void countsFollowDeviceChangesInOrderAndOnlyOnChange()
    {
        Fixture f;
        // Devices 1 and 2 are online, idle and charged and make up the ready kit. Device 3 is
        // online but not idle and device 4 is offline, so their kit is only partly online.
        f.add({1, true, 2, 3700, 30});
        f.add({2, true, 2, 3800, 55});
        f.add({3, true, 4, 3700, 0});
        f.add({4, false, 7, 3700, 0});
        TestKitModel model(&f.devices, nullptr, false);
        // The tester watches the row and data signals of the model during the whole test and fails
        // it when they do not match the contents.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TestKit* ready = f.kit(0xa, {1, 2}, &model);
        TestKit* partly = f.kit(0xb, {3, 4}, &model);
        f.kit(0xc, {9}, &model); // not selected: never counted
        CountRecorder recorder(&model);
        // Selecting a kit with devices recounts at once. Five of the seven values change and are
        // signalled; running and running-other stay 0 and are silent. Memory is the fullest device
        // of the kit, the larger of 30 and 55.
        model.setKitSelected(ready, true);
        QCOMPARE(recorder.order, (QStringList{"online", "ready", "charged", "memory", "number"}));
        QCOMPARE(counts(model), (QList<int>{0, 1, 1, 1, 55, 1, 0}));
        // A partly online kit is counted in the number only.
        recorder.order.clear();
        // Both devices of this kit have 3700 and are charged, yet the charged count stays at 1: a
        // kit has to be fully online before it enters the other counts.
        model.setKitSelected(partly, true);
        QCOMPARE(recorder.order, QStringList{"number"});
        QCOMPARE(counts(model), (QList<int>{0, 1, 1, 1, 55, 2, 0}));
        // A device of the ready kit starts running: running and
        // running-other rise (base isKitActive is false), ready falls.
        recorder.order.clear();
        QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
        // One running device is enough to make the kit count as running and no longer ready. The
        // memory count drops from 55 to 0 along with ready, although the device levels are
        // unchanged; online and charged stay at 1.
        f.device(2)->setState(QueltoteDevice::STATE_RUNNING);
        QCOMPARE(recorder.order, (QStringList{"running", "ready", "memory", "running-other"}));
        QCOMPARE(counts(model), (QList<int>{1, 1, 0, 1, 0, 2, 1}));
        QVERIFY(rows.count() >= 1);
        // The device change also has to refresh the row of the kit that contains the device, so
        // that views redraw its status.
        QCOMPARE(rows.at(0).at(0).value<QModelIndex>().row(), model.getKitIndexByID(0xa));
        // Nothing changes: nothing is signalled.
        recorder.order.clear();
        model.forceUpdate();
        QVERIFY(recorder.order.isEmpty());
    }

    void selectingKitWithoutSerialsDoesNotRecountButForceUpdateDoes()
    {
        Fixture f;
        KitModel model(&f.devices, nullptr, false);
        TestKit* kit = f.kit(0xf, {}, &model);
        QSignalSpy number(&model, &KitModel::selectedKitsNumberChanged);
        QSignalSpy volatileSpy(kit, &Storable::volatileChanged);
        // The selection flag is set and signalled by the kit, but the model does not recount for a
        // kit without serials. Its number stays at 0 until something else triggers a count, as
        // forceUpdate does below.
        model.setKitSelected(kit, true);
        QCOMPARE(volatileSpy.count(), 1);
        QCOMPARE(number.count(), 0);
        QCOMPARE(model.getSelectedKitsNumber(), 0);
        model.forceUpdate();
        QCOMPARE(number.count(), 1);
        QCOMPARE(model.getSelectedKitsNumber(), 1);
    }

    void setAvailableKitsSelected()
    {
        Fixture f;
        f.add({1, true, 2, 3700, 0});
        f.add({2, true, 2, 3700, 0});
        f.add({3, false, 7, 3700, 0});
        KitModel model(&f.devices, nullptr, false);
        TestKit* a = f.kit(0xa, {1}, &model);
        TestKit* b = f.kit(0xb, {2}, &model);
        TestKit* c = f.kit(0xc, {3}, &model);
        // The offline kit is selected by hand first. The call below has to clear it, which shows
        // that the method sets the selection of the listed kits anew and does not just add to it.
        c->setSelected(true);
        // With no measurement given, availability alone decides.
        model.setAvailableKitsSelected(nullptr);
        QVERIFY(a->isSelected());
        QVERIFY(b->isSelected());
        QVERIFY(!c->isSelected());
        OwnedMeasurement m(new Measurement(nullptr, 0x51));
        // The measurement gets a copy, and the model goes on listing the original. The original
        // must still be recognised as belonging to the measurement and lose its selection.
        QVERIFY(m->copyKitToMeasurement(b));
        model.setAvailableKitsSelected(m.get());
        QVERIFY(a->isSelected());
        QVERIFY(!b->isSelected()); // available, but already in the measurement
        QVERIFY(!c->isSelected());
        // This method looks at membership and not at availability, so the offline kit is selected
        // while the available one in the measurement is not.
        model.setAllKitsNotInMeasurementSelected(m.get());
        QVERIFY(a->isSelected() && !b->isSelected() && c->isSelected());
        deleteCopies(m.get());
    }

    void measurementModelCountsUnselectedKitsAndFollowsItsList()
    {
        Fixture f;
        f.add({1, true, 2, 3700, 40});
        f.add({2, true, 2, 3700, 0});
        // Two models over the same devices: one lists the original kits, the other, created with
        // the measurement flag set, will show the copies held by a measurement.
        KitModel all(&f.devices, nullptr, false);
        TestKitModel inMeasurement(&f.devices, nullptr, true);
        QAbstractItemModelTester tester(&inMeasurement, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TestKit* a = f.kit(0xa, {1}, &all);
        TestKit* b = f.kit(0xb, {2}, &all);
        OwnedMeasurement m(new Measurement(nullptr, 0x52));
        QVERIFY(m->copyKitToMeasurement(a));
        QVERIFY(m->copyKitToMeasurement(b));
        QSignalSpy relayed(&inMeasurement, &KitModel::kitStateChanged);
        QVERIFY(inMeasurement.loadKitsForMeasurement(m.get()));
        // Loading sends one state signal for the whole list and not one for each of the two kits.
        QCOMPARE(relayed.count(), 1);
        QCOMPARE(inMeasurement.stateRevertCalls, 1);
        QCOMPARE(inMeasurement.getCount(), 2);
        // Model and measurement work on the same list object, so a change made through one is at
        // once seen by the other. That is why clearing the model further down empties the
        // measurement too.
        QCOMPARE(m->getKitListPointer(), inMeasurement.getDataList()); // the very list
        // Loading the list does not count it yet; the counts are right only after the next update.
        QCOMPARE(inMeasurement.getSelectedKitsNumber(), 0);
        inMeasurement.forceUpdate();
        QCOMPARE(inMeasurement.getSelectedKitsNumber(), 2); // unselected, still counted
        QCOMPARE(inMeasurement.getSelectedKitsReady(), 2);
        QCOMPARE(inMeasurement.getMemoryLevel(), quint8(40));
        // Each copy's state change is relayed once.
        relayed.clear();
        inMeasurement.getKitByID(0xa)->setKitState(0, 3);
        inMeasurement.getKitByID(0xb)->setKitState(0, 3);
        // Two changes, two signals. A doubled connection to the copies would give four.
        QCOMPARE(relayed.count(), 2);
        // A null measurement keeps the list shown.
        QVERIFY(inMeasurement.loadKitsForMeasurement(nullptr));
        QCOMPARE(inMeasurement.getCount(), 2);
        QCOMPARE(inMeasurement.getCurrentMeasurement(), m.get());
        // Uploads: the kit is uploaded once all its devices are.
        m->addDeviceToMeasurement(1);
        m->addDeviceToMeasurement(2);
        // The same measurement is loaded a second time, which must not connect its signals twice.
        // Each kit has a single device, so each upload below completes one kit and raises the call
        // count by exactly one.
        QVERIFY(inMeasurement.loadKitsForMeasurement(m.get()));
        m->addUploadedDevice(1);
        QCOMPARE(inMeasurement.uploadedCalls, 1);
        m->addUploadedDevice(2);
        QCOMPARE(inMeasurement.uploadedCalls, 2);
        // Leaving: the measurement's own list is empty, nothing relayed; the
        // copies taken out of it stay usable and go with the measurement.
        QList<QPointer<Kit>> copies;
        // A QPointer turns null when its object is deleted, so these pointers show later whether
        // the copies were freed, without touching freed memory.
        for (Kit* kit : m->getKitList())
            copies << kit;
        inMeasurement.clearKitsInMeasurementList();
        QCOMPARE(inMeasurement.getCount(), 0);
        QVERIFY(m->getKitList().isEmpty());
        relayed.clear();
        // The copy still works after the list was cleared, but the model must have cut its
        // connection and stay silent.
        copies.first()->setKitState(0, 4);
        QCOMPARE(relayed.count(), 0);
        // The list is already empty, so the measurement has to free the copies by a way other than
        // going through its list.
        m.reset();
        for (const QPointer<Kit>& copy : copies)
            QVERIFY(copy.isNull());
    }

    // The copies a measurement still lists when it goes are its own.
    void kitsOfAMeasurementThatGoesLeakNot()
    {
        TestKit a(0xa);
        TestKit b(0xb);
        QList<QPointer<Kit>> copies;
        {
            OwnedMeasurement m(new Measurement(nullptr, 0x54));
            // copyKitToMeasurement returns the copy and not the kit passed in. The QPointers stand
            // outside the block, so they can be checked after the measurement has gone.
            copies << m->copyKitToMeasurement(&a) << m->copyKitToMeasurement(&b);
            QCOMPARE(m->getKitList().size(), 2);
        }
        for (const QPointer<Kit>& copy : copies)
            QVERIFY(copy.isNull());
    }

    void uploadOfKitWithSomeDevicesMissingDoesNotMarkIt()
    {
        Fixture f;
        KitModel all(&f.devices, nullptr, false);
        TestKitModel inMeasurement(&f.devices, nullptr, true);
        // The kit needs devices 1 and 2. Uploading 1 leaves 2 open, and 7 belongs to no kit here,
        // so neither upload may mark the kit as uploaded.
        TestKit* a = f.kit(0xa, {1, 2}, &all);
        OwnedMeasurement m(new Measurement(nullptr, 0x53));
        QVERIFY(m->copyKitToMeasurement(a));
        inMeasurement.loadKitsForMeasurement(m.get());
        m->addUploadedDevice(1);
        m->addUploadedDevice(7);
        QCOMPARE(inMeasurement.uploadedCalls, 0);
        deleteCopies(m.get());
    }

    void lookupsByHexId()
    {
        Fixture f;
        TestKitModel model(&f.devices, nullptr, false);
        TestKit* a = f.kit(0xab, {0x10, 0x20}, &model);
        f.kit(0xcd, {}, &model);
        // An empty id and an unknown id both give an empty string, not an invalid QVariant.
        QCOMPARE(model.getDataByID(QString(), TestKitModel::IdRole), QVariant(QString()));
        QCOMPARE(model.getDataByID("ab", TestKitModel::IdRole), QVariant(QStringLiteral("ab")));
        QCOMPARE(model.getDataByID("99", TestKitModel::IdRole), QVariant(QString()));
        // Text that is not hexadecimal is read as the id 0. As long as no kit has that id the
        // look-up fails with -1; once the kit 0 is added below, the same text finds it, in row 0
        // although it was added last.
        QCOMPARE(model.getKitIndexByIdQML("zz"), -1); // non-hex reads as 0
        f.kit(0, {}, &model);
        QCOMPARE(model.getKitIndexByIdQML("zz"), 0);
        QCOMPARE(model.getKitByIdString("ab"), a);
        // contains looks for the serial of a device inside the listed kits, given as hexadecimal
        // text, and not for the id of a kit: "10" is the device 0x10.
        QVERIFY(model.contains("10"));
        QVERIFY(model.contains("20"));
        QVERIFY(!model.contains("30"));
        model.setKitAttributeQML("ab", 1, "Name");
        QCOMPARE(model.getKitAttributeQML("ab", 1), QStringLiteral("Name"));
        // Reading from an unknown kit gives empty text, just like an attribute that was not set.
        QCOMPARE(model.getKitAttributeQML("77", 1), QString());
        QCOMPARE(model.kitStateToString(3), QStringLiteral("Unknown Kit State"));
    }

    void kitNumberInStateWrapsAt256()
    {
        Fixture f;
        KitModel model(&f.devices, nullptr, false);
        // 257 kits get state 3. The count is returned in eight bits, so 257 comes back as 257 -
        // 256 = 1; callers must not rely on it from 256 kits on.
        for (int i = 1; i <= 257; ++i)
            f.kit(quint64(i), {}, &model)->setKitAttribute(0, 3);
        f.kit(0x1000, {}, &model); // absent state reads as 0
        QCOMPARE(model.getKitNumberInState(0, 3), quint8(1));
        QCOMPARE(model.getKitNumberInState(0, 0), quint8(1));
    }

    void hasDataForTrack()
    {
        Fixture f;
        TestKitModel inMeasurement(&f.devices, nullptr, true);
        KitModel all(&f.devices, nullptr, false);
        // The serial 0x31 ties kit and data together: the track added below belongs to this
        // device, and the model finds it through the device list of the kit.
        TestKit* a = f.kit(0xa, {0x31}, &all);
        f.kit(0xb, {}, &all);
        OwnedMeasurement m(new Measurement(nullptr, 0x54));
        QVERIFY(m->copyKitToMeasurement(a));
        // Three steps in a row give no data: no measurement loaded, no track for the device, and a
        // track without samples. The first sample makes the difference.
        QVERIFY(!inMeasurement.hasDataForTrack("a", Track::MS5637_PRESS)); // no measurement yet
        inMeasurement.loadKitsForMeasurement(m.get());
        QVERIFY(!inMeasurement.hasDataForTrack("a", Track::MS5637_PRESS));
        Track* track = m->AddTrackFromID(0x31, Track::MS5637_PRESS, 0);
        QVERIFY(!inMeasurement.hasDataForTrack("a", Track::MS5637_PRESS)); // empty track
        track->addScalarSample(5, 1.0);
        QVERIFY(inMeasurement.hasDataForTrack("a", Track::MS5637_PRESS));
        // Kit b is listed in the other model but is not part of the measurement, and c exists
        // nowhere; both count as having no data.
        QVERIFY(!inMeasurement.hasDataForTrack("b", Track::MS5637_PRESS));
        QVERIFY(!inMeasurement.hasDataForTrack("c", Track::MS5637_PRESS));
        deleteCopies(m.get());
    }

    void deleteKitByIdErasesFileKeepsObject()
    {
        Fixture f;
        KitModel model(&f.devices, nullptr, false);
        TestKit* a = f.kit(0xa1, {}, &model);
        QVERIFY(a->saveToDiskImmediate());
        const QString file = a->getAbsoluteFileName();
        QVERIFY(QFile::exists(file));
        // Deletes the file and the row but not the object. The fixture still owns the kit, so a
        // delete inside the model would free it twice.
        model.deleteKitByIdQML("a1");
        QVERIFY(!QFile::exists(file));
        QCOMPARE(model.getCount(), 0);
        QCOMPARE(a->getID(), quint64(0xa1)); // still valid for its holder
        model.deleteKitByIdQML("a1");        // not listed: nothing
    }

    void reloadScansKitFolder_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<int>("listed");
        QTest::newRow("edition with a kit class") << kEdition << 2;
        QTest::newRow("edition without kit class") << 6 << 0;
    }
    void reloadScansKitFolder()
    {
        QFETCH(int, app);
        QFETCH(int, listed);
        {
            // The kits live only inside this block. When the scan starts only their files are
            // left, so the listed kits must come from disk.
            TestKit a(0xa), b(0xb);
            QVERIFY(a.saveToDiskImmediate());
            QVERIFY(b.saveToDiskImmediate());
        }
        // A file with the right ending but unreadable content. It must not appear in the list, so
        // two of three files are expected.
        writeFile(QueltoHelper::getInstance()->getKitPath() + "/c.tkt", QByteArray("broken"));
        writeRawSetting("selectedApp", app);
        KitModel model(nullptr, nullptr, false);
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        model.reloadStorables();
        // Kits are loaded on other threads and arrive later, so the count is waited for. With
        // nothing expected there is nothing to wait for, and the steps below do the proof.
        if (listed > 0)
            QTRY_COMPARE(model.getCount(), listed);
        // The threads finish their work first, then processEvents delivers what they queued for
        // this thread. Only after both can the count show that no further kit arrives late.
        drainStorageThreads();
        QCoreApplication::processEvents();
        QCOMPARE(model.getCount(), listed);
        // The pointers are collected before the model is cleared, because clear removes the rows
        // without deleting the kits, and the test has to delete them.
        const QList<Kit*> loaded = [&] {
            QList<Kit*> l;
            for (int i = 0; i < model.getCount(); ++i)
                l << model.getKitByIndex(i);
            return l;
        }();
        // A QObject belongs to one thread and may be deleted only there or once that thread has
        // stopped using it, so each loaded kit must have been moved to the thread of the model.
        for (Kit* kit : loaded)
            QCOMPARE(kit->thread(), QThread::currentThread());
        model.clear();
        qDeleteAll(loaded);
    }

    void exportWritesArchiveThatImportRestores()
    {
        Fixture f;
        TestKit a(0xa), b(0xb);
        a.setKitAttribute(1, QStringLiteral("Anna"));
        QVERIFY(a.saveToDiskImmediate());
        QVERIFY(b.saveToDiskImmediate());
        const QString kitPath = QueltoHelper::getInstance()->getKitPath();
        // A file that is no kit, two folders down: the export has to take the whole tree below the
        // kit folder and keep the relative paths.
        QVERIFY(writeFile(kitPath + "/sub/deep/note.txt", "sub-folder content"));
        // The time in the name gives each run its own target folder, so the search for archives
        // finds the new one alone.
        const QString target = rootPath() + "/export-" + QString::number(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(QDir().mkpath(target));
        KitModel model(nullptr, nullptr, false);
        LogCapture log;
        model.exportKitsTo(QUrl::fromLocalFile(target).toString());
        const QStringList archives = QDir(target).entryList({"KitsExport_*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        // The name ends in a four-digit group and five pairs, for example
        // KitsExport_2019_01_07_08_00_00.zip.
        QVERIFY(QRegularExpression("^KitsExport_\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.zip$")
                    .match(archives.first())
                    .hasMatch());
        const QString archive = target + "/" + archives.first();
        QVERIFY(log.contains("export kits in " + kitPath + " to " + archive));

        // An independent reader sees the entries relative to the kit folder.
        QProcess python;
        // testzip checks the checksums of the entries and returns None when they are all right; a
        // failed assert ends Python with a non-zero exit code. Entries for folders end in a slash
        // and are filtered out, since an archive may or may not hold them. The test needs python3
        // on the path.
        python.start("python3", {"-c",
                                 "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                 "assert z.testzip() is None; "
                                 "print('\\n'.join(sorted(n for n in z.namelist() if not n.endswith('/'))))",
                                 archive});
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed().split('\n'),
                 (QStringList{"a.tkt", "b.tkt", "sub/deep/note.txt"}));

        // Import into an emptied kit folder restores files and lists the kits.
        QVERIFY(QDir(kitPath).removeRecursively());
        model.importKitsFrom(QUrl::fromLocalFile(archive).toString());
        // The message counts restored files, not kits: two kit files and the note make 3, while
        // the model lists 2.
        QVERIFY(log.contains("imported << 3 kits to " + kitPath + " from " + archive));
        QTRY_COMPARE(model.getCount(), 2);
        QCOMPARE(readFile(kitPath + "/sub/deep/note.txt"), QByteArray("sub-folder content"));
        Kit* anna = model.getKitByID(0xa);
        QVERIFY(anna);
        QCOMPARE(anna->getKitAttributeQML(1), QStringLiteral("Anna"));
        // No storage thread may still be at work when the loaded kits are taken out of the model
        // and deleted.
        drainStorageThreads();
        QList<Kit*> loaded{model.getKitByIndex(0), model.getKitByIndex(1)};
        model.clear();
        qDeleteAll(loaded);
    }

    // Without checking each entry, an archive could write outside the kit
    // folder through parent components, absolute names or links.
    void importOfHostileArchiveWritesNothingOutsideKitFolder()
    {
        const QString kitPath = QueltoHelper::getInstance()->getKitPath();
        QVERIFY(QDir().mkpath(kitPath));
        const QString outside = rootPath() + "/outside-" + QString::number(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(QDir().mkpath(outside));
        const QString session = QDir(sessionPath()).absolutePath();
        // A snapshot of the whole session before the import. Compared with the one afterwards, it
        // shows files written to places the single checks do not name.
        const QStringList sessionBefore = filesUnder(session);
        QByteArray good;
        {
            // Saving and reading back a kit gives the bytes of a valid record. The file is removed
            // again, so that its later presence can come from the import alone.
            TestKit kit(0x600d);
            QVERIFY(kit.saveToDiskImmediate());
            good = readFile(kit.getAbsoluteFileName());
            QVERIFY(QFile::remove(kit.getAbsoluteFileName()));
        }
        const QString archive = outside + "/hostile.zip";
        // A folder of the kit folder that already links outside.
        QVERIFY(QFile::link(outside, kitPath + "/linked"));
        // Five entries that must be refused: a parent step at the start, parent steps behind a
        // normal folder, an absolute name, an entry that is itself a link, and a path leading
        // through the link planted above. The good kit comes last, so a refused entry must not end
        // the import.
        QVERIFY(writeZip(archive, {{"../evil.nxk", "x"},
                                   {"a/../../evil2.nxk", "x"},
                                   {outside + "/absolute.tkt", "x"},
                                   {"link.tkt", outside.toUtf8(), true},
                                   {"linked/through.tkt", "x"},
                                   {"600d.tkt", good}}));
        KitModel model(nullptr, nullptr, false);
        LogCapture log;
        model.importKitsFrom(QUrl::fromLocalFile(archive).toString());
        // Each refused entry is named in exactly one warning, so a user can see what was left out.
        for (const QString& name : {QString("../evil.nxk"), QString("a/../../evil2.nxk"), outside + "/absolute.tkt",
                                    QString("link.tkt"), QString("linked/through.tkt")})
            QVERIFY2(log.count(name, QtWarningMsg) == 1, qPrintable(name));
        QVERIFY(log.contains("imported << 1 kits"));
        QTRY_COMPARE(model.getCount(), 1);
        QCOMPARE(model.getKitByIndex(0)->getID(), quint64(0x600d));
        // Only the archive itself lies in the outside folder. This covers the absolute name and
        // both ways through a link.
        QCOMPARE(filesUnder(outside), QStringList{"hostile.zip"});
        // Links are left out of this listing because the test planted one itself; the check below
        // covers the link entry separately.
        QCOMPARE(QDir(kitPath).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks),
                 QStringList{"600d.tkt"});
        QVERIFY(!QFileInfo(kitPath + "/link.tkt").isSymLink());
        QStringList sessionAfter = filesUnder(session);
        // The imported kit is the one new file allowed in the session. It is taken out of the
        // second snapshot, which must then equal the first. kitPath already ends in a slash, so
        // none is added.
        sessionAfter.removeAll(QDir(session).relativeFilePath(kitPath + "600d.tkt"));
        QCOMPARE(sessionAfter, sessionBefore);
        drainStorageThreads();
        Kit* loaded = model.getKitByIndex(0);
        model.clear();
        delete loaded;
    }

    void brokenArchivesAndRootPathsAreLoggedAndRescanRuns_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("url");
        // The file is written whenever the url column is true, even with empty content, so this
        // row imports a file of zero bytes. The next row starts with the signature of a ZIP entry,
        // so looking at the first bytes is not enough to detect it.
        QTest::newRow("empty file") << QByteArray("") << true;
        QTest::newRow("garbage") << QByteArray("PK\x03\x04 not really") << true;
        QTest::newRow("not a local file") << QByteArray() << false;
    }
    void brokenArchivesAndRootPathsAreLoggedAndRescanRuns()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, url);
        {
            // One valid kit in the folder gives the rescan something to find, so the test can tell
            // that it ran after the failed import.
            TestKit kit(0x1);
            QVERIFY(kit.saveToDiskImmediate());
        }
        const QString archive = rootPath() + "/broken.zip";
        // Removes the archive left by the row before; in the row without a local file none must
        // exist.
        QFile::remove(archive);
        if (url)
            QVERIFY(writeFile(archive, content));
        KitModel model(nullptr, nullptr, false);
        LogCapture log;
        model.importKitsFrom(url ? QUrl::fromLocalFile(archive).toString() : QStringLiteral("https://x/y.zip"));
        QVERIFY(log.count("Kit import", QtWarningMsg) >= 1);
        QTRY_COMPARE(model.getCount(), 1); // rescanned all the same
        drainStorageThreads();
        Kit* loaded = model.getKitByIndex(0);
        model.clear();
        delete loaded;
        // Export to a non-local target is refused, nothing at the root.
        log.clear();
        // For a URL that is not local, QUrl gives an empty local path, and a file name joined to
        // an empty folder would start at the root. The export therefore has to refuse the target
        // and say so once.
        model.exportKitsTo(QStringLiteral("https://x/"));
        QVERIFY(log.count("Kit export refused", QtWarningMsg) == 1);
    }
};

QUELTO_TEST_CLASS(KitModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KitModel.moc"
