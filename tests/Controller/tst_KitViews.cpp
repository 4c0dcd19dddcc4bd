// The filtered kit views, built by the device registry over the all-kits
// model, with device records changed through the registry's update slots.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Checks which kits a filtered view lets through, on a rig whose six devices and five kits have
// fixed online states. Rig builds the models first, then the registry over them, marks devices
// online through it and adds the kits last; the rule table builds a view of its own for each row,
// the other tests use those the registry made. init() must write the edition setting before a test
// builds its Rig. Shown kits are compared as sorted hex ids, so row order plays no part.
constexpr int kEdition = 1;

QStringList shownIds(QSortFilterProxyModel& view)
{
    QStringList ids;
    for (int row = 0; row < view.rowCount(); ++row)
        ids << view.data(view.index(row, 0), TestKitModel::IdRole).toString();
    ids.sort();
    return ids;
}

// Kits a (devices 1, 2 online), b (3 online), c (4 online, 5 offline),
// d (6 offline), e (no devices).
struct Rig
{
    // Members are built in this order and destroyed in reverse, so the edition is set before the
    // kit model exists, and the registry goes before the models it points to.
    std::unique_ptr<TestKitEdition> edition{new TestKitEdition(kEdition)};
    DevicesModel devices;
    MeasurementController controller;
    TestKitModel kits{&devices, &controller, false};
    std::unique_ptr<DeviceManager> registry;
    std::vector<std::unique_ptr<TestKit>> owned;

    Rig()
    {
        for (quint64 serial = 1; serial <= 6; ++serial) {
            auto* device = new QueltoteDevice(serial, QString());
            device->markAsCopy();
            device->setParent(&controller);
            devices.prependItem(device);
        }
        registry.reset(new DeviceManager(&controller, &devices, &kits, nullptr));
        // Devices 5 and 6 stay offline, which leaves kit c half online and kit d wholly offline.
        for (quint64 serial : {1, 2, 3, 4})
            registry->setDeviceOnline(serial, true);
        addKit(0xa, {1, 2});
        addKit(0xb, {3});
        addKit(0xc, {4, 5});
        addKit(0xd, {6});
        addKit(0xe, {});
    }
    // The serials are set before the model sees the kit, so its first filtering already meets the
    // full device list. The rig's list owns the kit; the model gets the bare pointer.
    void addKit(quint64 id, const QList<quint64>& serials)
    {
        auto* kit = new TestKit(id);
        kit->setDevices(serials);
        owned.emplace_back(kit);
        kits.addKit(kit);
    }
};

} // namespace

class KitViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", kEdition);
    }
    void cleanup() { Store::drop(); }

    void registryBuildsThreeViewsOverAllKitsModel()
    {
        Rig rig;
        const QList<QPair<QString, QObject*>> published = rig.registry->screenObjects();
        // value() gives null for a name that was not published, and qobject_cast passes null on,
        // so a missing view fails below with its name.
        QMap<QString, QObject*> byName;
        for (const auto& entry : published)
            byName.insert(entry.first, entry.second);
        // The numbers are KitsFilter values. Kind 2, the offline filter, has no published view in
        // this list; filterRules covers it with a view of its own.
        const QList<QPair<QString, int>> expected{
            {"kitsOnlineModel", 0}, {"kitsAvailableModel", 1}, {"kitsFilteredModel", 3}};
        for (const auto& e : expected) {
            auto* view = qobject_cast<FilteredKitsModel*>(byName.value(e.first));
            QVERIFY2(view, qPrintable(e.first));
            QCOMPARE(int(view->filterKind()), e.second);
            QCOMPARE(view->sourceModel(), static_cast<QAbstractItemModel*>(&rig.kits));
            QCOMPARE(view->parent(), static_cast<QObject*>(rig.registry.get()));
        }
        QCOMPARE(byName.value("kitsOnlineModel"), static_cast<QObject*>(rig.registry->getOnlineKitsModel()));
        QCOMPARE(byName.value("kitsAvailableModel"), static_cast<QObject*>(rig.registry->getAvailableKitsModel()));
        QCOMPARE(byName.value("kitsFilteredModel"), static_cast<QObject*>(rig.registry->getFilteredKitsModel()));
    }

    void filterRules_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("call"); // "", "measurement", "measurement0", "measurementEmpty", "ids"
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"a", "b", "c", "d", "e"};
        QTest::newRow("fresh available shows all") << 1 << "" << QStringList() << all;
        QTest::newRow("fresh with-ids shows none") << 3 << "" << QStringList() << QStringList();
        // Kit c drops out because device 5 is offline, d because device 6 is, and e because a kit
        // without serials never counts as online.
        QTest::newRow("fresh online: fully online, never without serials")
            << 0 << "" << QStringList() << QStringList{"a", "b"};
        // Kit c is in neither list: device 4 keeps it from being offline, device 5 from being
        // online. Kit e, with no device at all, does count as offline here.
        QTest::newRow("offline: no device online") << 2 << "" << QStringList() << QStringList{"d", "e"};
        QTest::newRow("available hides the measurement's kits")
            << 1 << "measurement" << QStringList() << QStringList{"c", "d", "e"};
        QTest::newRow("online hides the measurement's kits") << 0 << "measurement" << QStringList() << QStringList();
        QTest::newRow("measurement 0 empties the list") << 1 << "measurement0" << QStringList() << all;
        QTest::newRow("empty measurement text empties the list") << 1 << "measurementEmpty" << QStringList() << all;
        QTest::newRow("unknown measurement empties the list") << 1 << "measurementUnknown" << QStringList() << all;
        QTest::newRow("ids shows those") << 3 << "ids" << QStringList{"c", "e"} << QStringList{"c", "e"};
        QTest::newRow("unknown id shows nothing") << 3 << "ids" << QStringList{"77"} << QStringList();
    }
    void filterRules()
    {
        QFETCH(int, filter);
        QFETCH(QString, call);
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        Rig rig;
        // Declared after the rig, so it is destroyed before the models it filters; without a
        // parent nothing else deletes it.
        FilteredKitsModel view(&rig.kits, FilteredKitsModel::KitsFilter(filter), &rig.controller, &rig.devices,
                               nullptr);
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        OwnedMeasurement m(new Measurement(nullptr, 0x5e));
        rig.controller.addMeasurementOnHost(m.get());
        // Kits a and b are copied in every row, so the rows without a call also show that a
        // measurement hides nothing until its id is set.
        QVERIFY(m->copyKitToMeasurement(rig.kits.getKitByID(0xa)));
        QVERIFY(m->copyKitToMeasurement(rig.kits.getKitByID(0xb)));
        LogCapture log;
        if (call == "measurement")
            view.setMeasurementID("5e");
        else if (call == "measurement0")
            view.setMeasurementID("0");
        else if (call == "measurementEmpty")
            view.setMeasurementID();
        else if (call == "measurementUnknown")
            view.setMeasurementID("1234");
        else if (call == "ids")
            view.showWithIDs(args);
        if (call.startsWith("measurement"))
            QVERIFY(log.count("measurementID: ", QtDebugMsg) == 1);
        QCOMPARE(shownIds(view), shown);
        QCOMPARE(view.getModelCount(), shown.size());
        // The test deletes the kit copies itself and then empties the list, so the measurement is
        // left with no pointer to a deleted kit.
        for (Kit* kit : m->getKitList())
            delete kit;
        m->getKitListPointer()->clear();
    }

    // Unreadable text is not dropped from the list: it becomes id 0 and then matches a kit with
    // that id. Kit 0 is added after the call and still enters, since the filter keeps the ids.
    void nonHexIdReadsAsZero()
    {
        Rig rig;
        FilteredKitsModel* view = rig.registry->getFilteredKitsModel();
        view->showWithIDs({"not hex", "b"});
        QCOMPARE(view->kitIds(), (QList<quint64>{0, 0xb}));
        rig.addKit(0, {});
        QCOMPARE(shownIds(*view), (QStringList{"0", "b"}));
    }

    void onlineViewFollowsDevicesAndCountRules()
    {
        Rig rig;
        FilteredKitsModel* view = rig.registry->getOnlineKitsModel();
        QAbstractItemModelTester tester(view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(shownIds(*view), (QStringList{"a", "b"}));
        QSignalSpy count(view, &FilteredKitsModel::modelCountChanged);
        // Device 5 comes online through the registry: kit c enters through
        // the dynamic filtering, without a count announcement.
        rig.registry->setDeviceOnline(5, true);
        QCOMPARE(shownIds(*view), (QStringList{"a", "b", "c"}));
        rig.registry->updateDeviceState(5, QueltoteDevice::STATE_IDLE);
        QCOMPARE(view->getModelCount(), 3);
        // A re-filter announces, with its debug line.
        LogCapture log;
        count.clear();
        view->updateFilter();
        QCOMPARE(count.count(), 1);
        QCOMPARE(log.count("updating device filter", QtDebugMsg), 1);
        // The source's count changes are relayed.
        count.clear();
        // Device 1 is online, so kit f enters at once and the count goes from 3 to 4. The number
        // of relayed signals is left open.
        rig.addKit(0xf, {1});
        QVERIFY(count.count() >= 1);
        QCOMPARE(view->getModelCount(), 4);
        // Device 1 offline: a and f leave.
        rig.registry->setDeviceOnline(1, false);
        QCOMPARE(shownIds(*view), (QStringList{"b", "c"}));
    }
};

QUELTO_TEST_CLASS(KitViewsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KitViews.moc"
