// The registry's view of unassigned heart-rate belts ("hrUnassignedModel"):
// built in every edition over the belt model and the all-kits model, hiding
// the belts a MERLA kit holds once the screens refresh it.
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Store.h"
#include "QueltoFactory.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QStringList shown(QSortFilterProxyModel& view)
{
    QStringList list;
    for (int row = 0; row < view.rowCount(); ++row)
        list << view.data(view.index(row, 0), HrBeltModel::BtAddressRole).toString();
    list.sort();
    return list;
}

// The registry as the application builds it: the edition's all-kits model
// from the factory and one belt model with belts A1, B2 and C3.
struct Registry
{
    DevicesModel devices;
    MeasurementController controller;
    HrBeltModel belts;
    std::unique_ptr<KitModel> kits;
    std::unique_ptr<DeviceManager> registry;

    Registry()
    {
        kits.reset(QueltoFactory::getKitModel(false, &devices, &controller));
        registry.reset(new DeviceManager(&controller, &devices, kits.get(), &belts));
        for (const char* address : {"A1", "B2", "C3"})
            belts.HeartBeltFound(address, "t2", "-50", "HRM");
    }
    FilteredHrBeltModel* view() const { return registry->getUnassignedHrBeltsModel(); }
};

} // namespace

class HrUnassignedViewTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { freshSession(); }
    void cleanup()
    {
        writeRawSetting("selectedApp", 1);
        Store::drop();
    }

    void builtInEveryEdition_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<bool>("asksKits");
        QTest::newRow("MERLA") << 1 << true;
        QTest::newRow("LUPENTA") << 6 << true;
        QTest::newRow("ORVEL") << 0 << false;
        QTest::newRow("FALDRIN") << 2 << false;
        QTest::newRow("KOLM") << 3 << false;
    }
    void builtInEveryEdition()
    {
        QFETCH(int, app);
        QFETCH(bool, asksKits);
        writeRawSetting("selectedApp", app);
        Registry r;
        FilteredHrBeltModel* view = r.view();
        QVERIFY(view);
        QCOMPARE(view->parent(), static_cast<QObject*>(r.registry.get()));
        QCOMPARE(view->sourceModel(), static_cast<QAbstractItemModel*>(&r.belts));
        QCOMPARE(view->filterKind(), FilteredHrBeltModel::SHOW_UNASSIGNED);
        QCOMPARE(view->getKitModel() != nullptr, asksKits);
        QObject* published = nullptr;
        for (const auto& entry : r.registry->screenObjects()) {
            if (entry.first == "hrUnassignedModel")
                published = entry.second;
        }
        QCOMPARE(published, static_cast<QObject*>(view));
        // No kit holds a belt yet: all are shown.
        view->updateFilter();
        QCOMPARE(shown(*view), (QStringList{"A1", "B2", "C3"}));
    }

    // Without the mend the view dereferenced the missing MERLA kit model:
    // the ORVEL, FALDRIN and KOLM editions crashed when it was filtered.
    void withoutMerlaKitModelEveryBeltIsUnassignedInsteadOfCrashing_data()
    {
        QTest::addColumn<int>("app");
        QTest::newRow("ORVEL") << 0;
        QTest::newRow("FALDRIN") << 2;
        QTest::newRow("KOLM") << 3;
    }
    void withoutMerlaKitModelEveryBeltIsUnassignedInsteadOfCrashing()
    {
        QFETCH(int, app);
        writeRawSetting("selectedApp", app);
        Registry r;
        QAbstractItemModelTester tester(r.view(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        r.belts.HeartBeltFound("D4", "t2", "-40", "HRM");
        r.view()->updateFilter();
        QCOMPARE(r.view()->getModelCount(), 4);
        QCOMPARE(r.view()->property("Count").toInt(), 4);
    }

    void assignedBeltsHideAfterUpdateFilter()
    {
        writeRawSetting("selectedApp", 1);
        Registry r;
        auto* kits = qobject_cast<MerlaKitModel*>(r.kits.get());
        QVERIFY(kits);
        QAbstractItemModelTester tester(r.view(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        std::unique_ptr<MerlaKit> kit(merlaKit(0x1, "Pia", "", ""));
        kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, "B2");
        kits->addKit(kit.get());
        QSignalSpy count(r.view(), &FilteredHrBeltModel::modelCountChanged);
        LogCapture log;
        r.view()->updateFilter();
        QCOMPARE(log.count("updating heartrate filter"), 1);
        QCOMPARE(count.count(), 1);
        QCOMPARE(shown(*r.view()), (QStringList{"A1", "C3"}));
        QCOMPARE(r.view()->getModelCount(), 2);

        // The kit takes another belt: B2 comes back, C3 goes.
        kits->setDataByID("1", "C3", MerlaKitModel::HrAddressRole);
        r.view()->updateFilter();
        QCOMPARE(shown(*r.view()), (QStringList{"A1", "B2"}));

        // A new belt report counts through the source model.
        count.clear();
        r.belts.HeartBeltFound("E5", "t2", "-40", "HRM");
        QVERIFY(count.count() >= 1);
        QCOMPARE(shown(*r.view()), (QStringList{"A1", "B2", "E5"}));

        FilteredHrBeltModel all(&r.belts, FilteredHrBeltModel::SHOW_ALL, kits, nullptr);
        QCOMPARE(all.rowCount(), 4);
        kits->clear();
    }
};

QUELTO_TEST_CLASS(HrUnassignedViewTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HrUnassignedView.moc"
