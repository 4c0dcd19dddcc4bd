// The MERLA kit model: roles, kit statistics, ordering, creation, editing,
// adding kits to a measurement, belt assignment, availability, state texts
// and person values by kit id, over device records the registry changes.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/KitEditions.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr int kMerla = 1;

// Owns the kits a test puts into a model. The tests declare it after the model, so it is destroyed
// first and the kits go while the model still exists.
struct Kits
{
    std::vector<std::unique_ptr<Kit>> owned;
    // Takes over the kit before the model sees it and returns the same pointer, which stays valid
    // as long as this object lives.
    MerlaKit* add(MerlaKit* kit, KitModel* model)
    {
        owned.emplace_back(kit);
        model->addKit(kit);
        return kit;
    }
    // Kits the model made itself (createKit) are the test's to delete.
    void adopt(KitModel& model)
    {
        // May be called repeatedly on the same model: kits already owned are recognised by their
        // address and skipped, as a second owner would delete them twice.
        for (Storable* item : *model.getDataList()) {
            bool known = false;
            for (const auto& k : owned)
                known = known || k.get() == item;
            if (!known)
                owned.emplace_back(static_cast<Kit*>(item));
        }
    }
};

// Deletes the kits a measurement holds, which are copies made by it and not the kits in a test's
// Kits object. Call it while the measurement still exists.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    // The list still holds the deleted pointers at this point, so it is emptied before anything
    // else can walk it.
    m->getKitListPointer()->clear();
    // Carries out pending deleteLater calls now instead of when an event loop next runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads the names through data() and the name role, so the tests see the order a view would see.
QStringList names(KitModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row, 0), MerlaKitModel::KitNameRole).toString();
    return result;
}

} // namespace

class MerlaKitModelTest : public QObject
{
    Q_OBJECT

private slots:
    // The storage threads run for the whole class and are settled once at its end; cleanup only
    // drains them between tests.
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        // The session comes first, so that the two settings are written into the new one.
        freshSession();
        writeRawSetting("selectedApp", kMerla);
        writeRawSetting("MERLA/AutomaticMode", true);
    }
    void cleanup()
    {
        // What the test left the storage threads (track lists deleted on the
        // track thread log as they go) ends within this test.
        drainStorageThreads();
        // Follows the draining, so that objects handed to deleteLater by the storage work are
        // included. The store is dropped last, once nothing is pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    void editionRowMakesMerlaKitsAndModels()
    {
        MerlaKitRig rig({});
        std::unique_ptr<KitModel> all(QueltoFactory::getKitModel(false, &rig.devices, &rig.controller));
        QVERIFY(qobject_cast<MerlaKitModel*>(all.get()));
        // The factory reads this setting on the next call, so changing it between the two calls is
        // enough to ask for another edition.
        writeRawSetting("selectedApp", 6); // LUPENTA runs the MERLA model
        std::unique_ptr<KitModel> lupenta(QueltoFactory::getKitModel(true, &rig.devices, &rig.controller));
        QVERIFY(qobject_cast<MerlaKitModel*>(lupenta.get()));
        // The edition row holds a create and a clone function. Both return kits the caller has to
        // delete, hence the smart pointers.
        const KitEditions::KitClass row = KitEditions::kitClass(kMerla);
        std::unique_ptr<Kit> empty(row.create());
        QVERIFY(qobject_cast<MerlaKit*>(empty.get()));
        QCOMPARE(empty->fileEnding(), QString("nxk"));
        MerlaKit source(0x77);
        source.setKitAttribute(MerlaKit::ATTR_KIT_NAME, "Eve");
        std::unique_ptr<Kit> copy(row.clone(&source));
        QVERIFY(qobject_cast<MerlaKit*>(copy.get()));
        QCOMPARE(copy->getKitAttributeQML(1), QString("Eve"));
    }

    void folderScanListsMerlaKitsByName()
    {
        // Neither kit is saved explicitly or added to the model: the scan finds them through the
        // records that setting the name leaves on disk. The later name is created first, so the
        // order of creation cannot pass for sorting.
        MerlaKit b(0x2);
        b.setKitAttribute(MerlaKit::ATTR_KIT_NAME, "beta");
        MerlaKit a(0x1);
        a.setKitAttribute(MerlaKit::ATTR_KIT_NAME, "Alpha");
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        model.reloadStorables();
        // The scan finishes after reloadStorables returns, so both count and order are waited for.
        QTRY_COMPARE(model.getCount(), 2);
        QTRY_COMPARE(names(model), (QStringList{"Alpha", "beta"}));
        Kits k;
        // The scan made kits of its own from the files, separate from a and b above, and these
        // need an owner.
        k.adopt(model);
    }

    void roles()
    {
        MerlaKitRig rig({0x11, 0x12});
        // The fields are serial, online, device state and battery in millivolts. The two devices
        // differ in every field after the serial, so a role that reads the wrong device shows up.
        rig.set({0x11, true, 2, 3712});
        rig.set({0x12, false, 0, 4000});
        rig.registry->updateIsCharging(0x11, true);
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        // Checks the model's signals and indexes on every change and turns a breach of the item
        // model rules into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Kits k;
        MerlaKit* kit = k.add(merlaKit(0xabc, "Fay", "11", "12", 3), &model);
        kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, "123456789ABC");
        kit->setKitAttribute(MerlaKit::ATTR_HR_NAME, "HRM1");
        kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, "t2");
        kit->setKitAttribute(MerlaKit::ATTR_REE, 4.2);
        model.setKitSelected(kit, true);

        const QHash<int, QByteArray> roleNames = model.roleNames();
        // The order matters: entry i must belong to role 257 + i, so the 17 names cover 257
        // (Qt::UserRole + 1) to 273. A role inserted in the middle shifts all later numbers.
        const QList<QByteArray> expected{"KitID",
                                         "KitName",
                                         "KitCurrentState",
                                         "KitHipDevice",
                                         "KitBackpackDevice",
                                         "KitHrAddress",
                                         "KitHrName",
                                         "KitHrType",
                                         "KitBackpackOnline",
                                         "KitHipOnline",
                                         "KitHipBattery",
                                         "KitBackpackBattery",
                                         "KitHipCharging",
                                         "KitBackpackCharging",
                                         "KitSelected",
                                         "REE",
                                         "KitStats"};
        QCOMPARE(roleNames.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(roleNames.value(257 + i), expected.at(i));

        const QModelIndex row = model.index(0, 0);
        QCOMPARE(model.data(row, MerlaKitModel::KitIDRole).toString(), QString("abc"));
        QCOMPARE(model.data(row, MerlaKitModel::KitNameRole).toString(), QString("Fay"));
        QCOMPARE(model.data(row, MerlaKitModel::KitStateRole), QVariant(3));
        QCOMPARE(model.data(row, MerlaKitModel::HipDeviceRole).toString(), QString("11"));
        QCOMPARE(model.data(row, MerlaKitModel::BackpackDeviceRole).toString(), QString("12"));
        QCOMPARE(model.data(row, MerlaKitModel::HrAddressRole).toString(), QString("123456789ABC"));
        QCOMPARE(model.data(row, MerlaKitModel::HrNameRole).toString(), QString("HRM1"));
        QCOMPARE(model.data(row, MerlaKitModel::HrTypeRole).toString(), QString("t2"));
        QCOMPARE(model.data(row, MerlaKitModel::HipOnlineRole), QVariant(true));
        QCOMPARE(model.data(row, MerlaKitModel::BackpackOnlineRole), QVariant(false));
        // Millivolts are shown as volts in a text with two decimals: 3712 becomes "3.71" and 4000
        // keeps its zeros as "4.00". The backpack is offline here, yet its battery value is still
        // given.
        QCOMPARE(model.data(row, MerlaKitModel::HipBatteryRole).toString(), QString("3.71"));
        QCOMPARE(model.data(row, MerlaKitModel::BackpackBatteryRole).toString(), QString("4.00"));
        QCOMPARE(model.data(row, MerlaKitModel::HipChargingRole), QVariant(true));
        QCOMPARE(model.data(row, MerlaKitModel::BackpackChargingRole), QVariant(false));
        QCOMPARE(model.data(row, MerlaKitModel::SelectedRole), QVariant(true));
        QCOMPARE(model.data(row, MerlaKitModel::RestingEnergyRole).toDouble(), 4.2);
        // This kit has no statistics to read, and each of the three values then becomes a dash, so
        // the list keeps its length.
        QCOMPARE(model.data(row, MerlaKitModel::KitStatsRole).toStringList(), (QStringList{"-", "-", "-"}));
        // 256 and 274 are the numbers just outside the role range; they give an invalid variant,
        // as does the missing row 1 below.
        QCOMPARE(model.data(row, 256), QVariant());
        QCOMPARE(model.data(row, 274), QVariant());
        QCOMPARE(model.data(model.index(1, 0), MerlaKitModel::KitNameRole), QVariant());
        // A stored state that is no number reads as 0 through the role.
        kit->setKitAttribute(MerlaKit::ATTR_KIT_STATE, "x");
        QCOMPARE(model.data(row, MerlaKitModel::KitStateRole), QVariant(0));
        QCOMPARE(model.getDataByID("abc", MerlaKitModel::KitNameRole).toString(), QString("Fay"));
    }

    void kitStatsReadTheHipStatsTrack_data()
    {
        // An empty list means that no sample is written; together with the track column it
        // separates a missing track from one without samples.
        QTest::addColumn<QList<double>>("values"); // empty: no sample
        QTest::addColumn<bool>("track");
        QTest::addColumn<quint32>("sample");
        QTest::addColumn<QStringList>("stats");
        // clang-format off
        QTest::newRow("three values at sample 1") << QList<double>{0.456, 1.0, 12.345} << true << 1u << QStringList{"0.46", "1.00", "12.35"};
        // The sample lies at 0 and not at 1, and is still used: the last one at or before the
        // wanted position counts. The row with a sample at 9 shows that a later one does not.
        QTest::newRow("nearest sample before it") << QList<double>{7, 8, 9} << true << 0u << QStringList{"7.00", "8.00", "9.00"};
        QTest::newRow("no track") << QList<double>{} << false << 1u << QStringList{"-", "-", "-"};
        QTest::newRow("track without samples") << QList<double>{} << true << 1u << QStringList{"-", "-", "-"};
        QTest::newRow("only a sample after it") << QList<double>{1, 2, 3} << true << 9u << QStringList{"-", "-", "-"};
        // Three components are required; with only two, none is shown, not even the two that
        // exist.
        QTest::newRow("two components") << QList<double>{1, 2} << true << 1u << QStringList{"-", "-", "-"};
        // clang-format on
    }
    void kitStatsReadTheHipStatsTrack()
    {
        QFETCH(QList<double>, values);
        QFETCH(bool, track);
        QFETCH(quint32, sample);
        QFETCH(QStringList, stats);
        MerlaKitRig rig({});
        MerlaKitModel inMeasurement(&rig.devices, &rig.controller, true);
        std::unique_ptr<MerlaKit> kit(merlaKit(0xa, "Gil", "21", "22"));
        OwnedMeasurement m(new Measurement(nullptr, 0x5a7));
        // The measurement makes its own copy of the kit. The model is loaded from the measurement
        // afterwards, so it lists that copy and not the kit created above.
        QVERIFY(m->copyKitToMeasurement(kit.get()));
        inMeasurement.loadKitsForMeasurement(m.get());
        if (track) {
            // The track has to carry the hip serial, 0x21 for the kit's text "21"; 0x22 is the
            // backpack.
            Track* statsTrack = m->AddTrackFromID(0x21, Track::DSP_MERLA_MEASUREMENT_STATS, 0);
            QVERIFY(statsTrack);
            if (!values.isEmpty())
                statsTrack->AddVectorSample(sample, values);
        }
        // The statistics are asked for the measurement's copy, which is what the model holds.
        auto* copy = qobject_cast<MerlaKit*>(inMeasurement.getKitByIndex(0));
        QCOMPARE(inMeasurement.getKitStats(copy), stats);
        QCOMPARE(inMeasurement.data(inMeasurement.index(0, 0), MerlaKitModel::KitStatsRole).toStringList(), stats);
        deleteCopies(m.get());
    }

    void kitsProcessedCountsOnlyProcessed()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        // Only 5 is processed, so two of the five count; 7 (processing) does not, although its
        // number is higher. The growing size of the owner gives each kit a different id, 0x100 to
        // 0x104.
        for (int state : {5, 4, 7, 5, 0})
            k.add(merlaKit(quint64(0x100 + k.owned.size()), "k", "", "", state), &model);
        QCOMPARE(model.getKitsProcessed(), quint8(2));
        QCOMPARE(model.property("KitsProcessed").toInt(), 2);
    }

    void reorderByLowerCaseName()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Kits k;
        k.add(merlaKit(0x1, "beta", "", ""), &model);
        k.add(merlaKit(0x2, "Beta", "", ""), &model);
        k.add(merlaKit(0x3, "alpha", "", ""), &model);
        k.add(merlaKit(0x4, "Gamma", "", ""), &model);
        // Capturing starts after the kits are added, so exactly one ordering is counted below.
        LogCapture log;
        model.reorder();
        QCOMPARE(names(model).mid(0, 1), QStringList{"alpha"});
        // "beta" and "Beta" are equal in lower case and may stand in either order, so the two
        // middle names are compared as a set.
        const QStringList middle = names(model).mid(1, 2);
        QCOMPARE(QSet<QString>(middle.cbegin(), middle.cend()), (QSet<QString>{"beta", "Beta"}));
        QCOMPARE(names(model).last(), QString("Gamma"));
        QCOMPARE(log.count(" Before ordering Merla Kits Model"), 1);
        QCOMPARE(log.count(" After ordering Merla Kits Model"), 1);
        // Renaming through the role reorders at once.
        model.setDataByID("4", QVariant("aardvark"), MerlaKitModel::KitNameRole);
        QCOMPARE(names(model).first(), QString("aardvark"));
    }

    void createKitQmlWithEmptyTexts()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        const QString id = model.createKitQML("", "", "", "", "", "");
        // A created kit belongs to the test from here on; adopting right after each creation keeps
        // it from being left over.
        k.adopt(model);
        QVERIFY(!id.isEmpty());
        QCOMPARE(id, id.toLower());
        QCOMPARE(model.getCount(), 1);
        Kit* kit = model.getKitByIdString(id);
        QVERIFY(qobject_cast<MerlaKit*>(kit));
        QCOMPARE(kit->getName(), QString()); // its own name, left empty
        QCOMPARE(kit->Kit::getName(), id);   // the kit base's name: the hexadecimal id
        // Attributes 1 to 6 are the six texts in the order of the parameters, from the name to the
        // belt type. They are stored empty, without placeholders.
        for (int attribute = 1; attribute <= 6; ++attribute)
            QCOMPARE(kit->getKitAttributeQML(attribute), QString());
        // The state is the one attribute that creation sets by itself, as the number 0 and not as
        // a text.
        QCOMPARE(kit->getKitAttribute(0), QVariant(0));
        QVERIFY(QFile::exists(kit->getAbsoluteFileName())); // stored by the state write

        const QString named = model.createKitQML("Hal", "31", "32", "AB", "HRM", "t3");
        // The second call adds only the new kit, as the first one is already owned.
        k.adopt(model);
        auto* second = qobject_cast<MerlaKit*>(model.getKitByIdString(named));
        QCOMPARE(second->getKitDeviceSerials(), (QList<quint64>{0x31, 0x32}));
        QCOMPARE(second->getKitAttributeQML(6), QString("t3"));
        QCOMPARE(model.getKitIndexByIdQML(named), 1); // "" sorts before "hal"
    }

    void setDataPerRole_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        // A value of -1 marks roles that must leave the kit untouched; the other numbers are the
        // attribute the role writes to.
        QTest::addColumn<int>("attribute"); // -1: no attribute changes
        QTest::newRow("name") << int(MerlaKitModel::KitNameRole) << QVariant("Ida") << 1;
        QTest::newRow("hip") << int(MerlaKitModel::HipDeviceRole) << QVariant("41") << 2;
        QTest::newRow("backpack") << int(MerlaKitModel::BackpackDeviceRole) << QVariant("42") << 3;
        QTest::newRow("belt address") << int(MerlaKitModel::HrAddressRole) << QVariant("C0FFEE") << 4;
        QTest::newRow("belt name") << int(MerlaKitModel::HrNameRole) << QVariant("HRM2") << 5;
        QTest::newRow("belt type") << int(MerlaKitModel::HrTypeRole) << QVariant("t2") << 6;
        QTest::newRow("state is not set through roles") << int(MerlaKitModel::KitStateRole) << QVariant(5) << -1;
        QTest::newRow("REE is not set through roles") << int(MerlaKitModel::RestingEnergyRole) << QVariant(3.0) << -1;
    }
    void setDataPerRole()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        QFETCH(int, attribute);
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        MerlaKit* kit = k.add(merlaKit(0x5, "Old", "", ""), &model);
        const QVariantMap before = kit->getAttributeMap();
        // Watches for changes to the stored kit: one signal for a role that can be set, none for
        // one that cannot.
        QSignalSpy saved(kit, &Storable::persistentChanged);
        LogCapture log;
        model.setDataByID("5", value, role);
        // The log line is written for every role, including those that change nothing, so it does
        // not prove that a value was taken.
        QCOMPARE(
            log.count(
                QString("Set value in Kitsmodel. Role: %1 value: %2 index: 0 Kit: 5").arg(role).arg(value.toString())),
            1);
        if (attribute < 0) {
            QCOMPARE(kit->getAttributeMap(), before);
            QCOMPARE(saved.count(), 0);
        } else {
            QCOMPARE(kit->getKitAttribute(attribute), value);
            QCOMPARE(saved.count(), 1);
        }
    }

    void selectedRoleSelectsThroughTheModel()
    {
        MerlaKitRig rig({0x51, 0x52});
        // Both devices are online, in state 2 and at 4.00 V, which the kit needs to count as ready
        // and not just as selected.
        rig.set({0x51, true, 2, 4000});
        rig.set({0x52, true, 2, 4000});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        MerlaKit* kit = k.add(merlaKit(0x6, "Jo", "51", "52"), &model);
        model.setDataByID("6", true, MerlaKitModel::SelectedRole);
        QVERIFY(kit->isSelected());
        // Setting the role has to refresh the model's counters as well as the flag in the kit.
        QCOMPARE(model.getSelectedKitsNumber(), 1); // counted again
        QCOMPARE(model.getSelectedKitsReady(), 1);
        model.setDataByID("6", false, MerlaKitModel::SelectedRole);
        QVERIFY(!kit->isSelected());
        QCOMPARE(model.getSelectedKitsNumber(), 0);
    }

    void addSelectedKitsToMeasurement()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        // The three kits cover three cases: one selected and new, one selected but already in the
        // measurement, and one not selected, which must not be added. Their states are above 0, so
        // a reset in the copy can be seen.
        MerlaKit* a = k.add(merlaKit(0xa1, "Kim", "61", "62", 5), &model);
        MerlaKit* b = k.add(merlaKit(0xb1, "Lou", "63", "64", 3), &model);
        k.add(merlaKit(0xc1, "Max", "65", "66", 2), &model);
        OwnedMeasurement m(new Measurement(nullptr, 0xe1));
        // Makes the measurement known to the controller, through which the model finds it by its
        // id.
        rig.controller.addMeasurementOnHost(m.get());
        QVERIFY(m->copyKitToMeasurement(b)); // already in it
        model.setKitSelected(a, true);
        model.setKitSelected(b, true);
        const QString record = QueltoHelper::getInstance()->getDataPath() + "e1.nxm";
        // A record left by the steps above would make the later check meaningless; once removed,
        // its presence proves a new save.
        QFile::remove(record);

        LogCapture log;
        model.addSelectedKitsToMeasurement("e1");
        QVERIFY(!a->isSelected());
        QVERIFY(!b->isSelected());
        QCOMPARE(log.count("added kit Kim to measurement"), 1);
        QCOMPARE(log.count("ERROR: kit already in measurment!!!"), 1);
        // The shorter text matches any added kit, so a count of 1 shows that the second kit was
        // only reported as present and not added again.
        QCOMPARE(log.count("added kit "), 1);
        const QList<quint64> inMeasurement = m->getKitIDsInMeasurement();
        // Compared as sets, since the order of the kits in the measurement is not part of the
        // rule.
        QCOMPARE(QSet<quint64>(inMeasurement.cbegin(), inMeasurement.cend()), (QSet<quint64>{0xa1, 0xb1}));
        Kit* copy = m->getKit(0xa1);
        QVERIFY(copy && copy != a);
        // The copy starts over at configured although its source is processed (5), so a kit can be
        // measured again without losing its own state.
        QCOMPARE(copy->getKitAttribute(0), QVariant(int(MerlaKit::STATE_CONFIGURED)));
        QCOMPARE(a->getKitAttribute(0), QVariant(5)); // the kit itself keeps its state
        QVERIFY(QFile::exists(record));               // the measurement is saved
        // The copy has a record of its own below the measurement's folder, apart from the one in
        // the kits folder.
        const QByteArray copyFile = readFile(copy->getAbsoluteFileName());
        QVERIFY(!copyFile.isEmpty());
        QVERIFY(copy->getAbsoluteFileName().contains("/Data/e1/"));

        // An unknown measurement id changes nothing.
        model.setKitSelected(a, true);
        // Starts the count again, so the successful addition above is not included.
        log.clear();
        // "e2" is a valid id without a measurement, while "not hex" cannot be read as an id at
        // all. In both cases the selection stays, unlike after a successful call.
        model.addSelectedKitsToMeasurement("e2");
        model.addSelectedKitsToMeasurement("not hex");
        QVERIFY(a->isSelected());
        QCOMPARE(log.count("added kit "), 0);
        QCOMPARE(m->getKitIDsInMeasurement().size(), 2);
        // The controller has to forget the measurement before its owner deletes it at the end of
        // the test.
        rig.controller.removeMeasurementOnHost(m.get());
        deleteCopies(m.get());
    }

    void addAllOnlineKitsToMeasurement()
    {
        MerlaKitRig rig({0x71, 0x72, 0x73, 0x74});
        // 0x74 is left out, so the second kit has one device online and one offline.
        for (quint64 serial : {0x71, 0x72, 0x73})
            rig.set({serial, true, 2, 4000});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        MerlaKit* online = k.add(merlaKit(0x1, "on", "71", "72"), &model);
        MerlaKit* partly = k.add(merlaKit(0x2, "partly", "73", "74"), &model);
        // The earlier selection must not count: the call adds the online kits only and also clears
        // this one.
        model.setKitSelected(partly, true);
        OwnedMeasurement m(new Measurement(nullptr, 0xe3));
        rig.controller.addMeasurementOnHost(m.get());
        // Takes the id as a number, whereas addSelectedKitsToMeasurement takes it as hexadecimal
        // text.
        model.addAllOnlineKitsToMeasurement(0xe3);
        QCOMPARE(m->getKitIDsInMeasurement(), QList<quint64>{0x1});
        QVERIFY(!partly->isSelected());
        Q_UNUSED(online)
        rig.controller.removeMeasurementOnHost(m.get());
        deleteCopies(m.get());
    }

    void isHrAssigned()
    {
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        // Without any kit nothing is assigned, not even the empty address.
        QVERIFY(!model.isHrAssigned(""));
        QVERIFY(!model.isHrAssigned("ABC"));
        Kits k;
        MerlaKit* a = k.add(merlaKit(0x1, "a", "", ""), &model);
        a->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, "ABC");
        QVERIFY(model.isHrAssigned("ABC"));
        QVERIFY(!model.isHrAssigned("abc")); // exact
        // The only kit has an address, so the empty one finds no match.
        QVERIFY(!model.isHrAssigned(""));
        k.add(merlaKit(0x2, "b", "", ""), &model); // no belt
        // A kit without a belt matches the empty address, so a caller that passes "" gets true as
        // soon as one such kit exists.
        QVERIFY(model.isHrAssigned(""));
    }

    // With all kits the devices decide and the kit state does not: both answers are true or both
    // false. In a measurement the kit state decides: a configured kit is available and not active,
    // any later state in the rows the reverse.
    void availability_data()
    {
        QTest::addColumn<bool>("inMeasurement");
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<int>("backpackState");
        QTest::addColumn<int>("backpackMillivolts");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("active");
        // clang-format off
        QTest::newRow("all kits: idle, online, charged") << false << QVariant(3) << 2 << 4000 << true << true;
        QTest::newRow("all kits: backpack running") << false << QVariant(0) << 4 << 4000 << false << false;
        // A battery at 3.60 V is too low, even with the device online and idle.
        QTest::newRow("all kits: backpack at 3.60 V") << false << QVariant(0) << 2 << 3600 << false << false;
        QTest::newRow("measurement: configured") << true << QVariant(0) << 2 << 4000 << true << false;
        // A state stored as text counts like the number.
        QTest::newRow("measurement: text 0") << true << QVariant("0") << 2 << 4000 << true << false;
        QTest::newRow("measurement: initialized") << true << QVariant(1) << 2 << 4000 << false << true;
        QTest::newRow("measurement: processed") << true << QVariant(5) << 2 << 4000 << false << true;
        // clang-format on
    }
    void availability()
    {
        QFETCH(bool, inMeasurement);
        QFETCH(QVariant, state);
        QFETCH(int, backpackState);
        QFETCH(int, backpackMillivolts);
        QFETCH(bool, available);
        QFETCH(bool, active);
        MerlaKitRig rig({0x81, 0x82});
        // The hip is kept online and charged throughout, so that in the rows for all kits only the
        // backpack can change the outcome.
        rig.set({0x81, true, 2, 4000});
        rig.set({0x82, true, backpackState, backpackMillivolts});
        MerlaKitModel model(&rig.devices, &rig.controller, inMeasurement);
        Kits k;
        MerlaKit* kit = k.add(merlaKit(0x9, "n", "81", "82"), &model);
        kit->setKitAttribute(MerlaKit::ATTR_KIT_STATE, state);
        QCOMPARE(model.isKitAvailable(kit), available);
        QCOMPARE(model.isKitActive(kit), active);
        // A null kit is allowed and is not available.
        QVERIFY(!model.isKitAvailable(nullptr));
    }

    void kitStateTexts()
    {
        // The texts depend on the number alone, so the model works here without devices or a
        // controller.
        MerlaKitModel model(nullptr, nullptr, false);
        const QStringList texts{"Idle",     "Initializing", "Running",   "Stopped",
                                "Uploaded", "Processed",    "Uploading", "Processing"};
        // The position in the list is the state number, so a new state has to be appended at the
        // matching place. State 0, configured, is shown as "Idle".
        for (int state = 0; state < texts.size(); ++state)
            QCOMPARE(model.kitStateToString(state), texts.at(state));
        // 8 and -1 are the nearest numbers outside the range on either side.
        QCOMPARE(model.kitStateToString(8), QString("Unknown Kit State"));
        QCOMPARE(model.kitStateToString(-1), QString("Unknown Kit State"));
    }

    void personValuesById_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<int>>("sources"); // resting, max, height, weight, age
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<double>("ree");
        // clang-format off
        QTest::newRow("known kit") << "c4" << QList<int>{0, 2, 0, 0, 0} << QList<int>{60, 180, 182, 81, 40} << 4.5;
        // An id that is not found gives the values of a kit with nothing stored, with source 2
        // throughout: the maximum of 200 is 220 minus the default age of 20. Callers get usable
        // numbers and not an error, and only the source tells the difference.
        QTest::newRow("unknown id") << "c5" << QList<int>{2, 2, 2, 2, 2} << QList<int>{57, 200, 170, 75, 20} << 0.0;
        QTest::newRow("empty id") << "" << QList<int>{2, 2, 2, 2, 2} << QList<int>{57, 200, 170, 75, 20} << 0.0;
        // clang-format on
    }
    void personValuesById()
    {
        QFETCH(QString, id);
        QFETCH(QList<int>, sources);
        QFETCH(QList<int>, values);
        QFETCH(double, ree);
        MerlaKitRig rig({});
        MerlaKitModel model(&rig.devices, &rig.controller, false);
        Kits k;
        // The kit is in the model for every row, so the defaults for an unknown id cannot come
        // from an empty model. It has an age of 40 and no stored maximum, hence the expected 220 -
        // 40 = 180 with source 2.
        MerlaKit* kit = k.add(merlaKit(0xc4, "Ned", "", ""), &model);
        kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, "60");
        kit->setKitAttribute(MerlaKit::ATTR_HEIGHT, "182");
        kit->setKitAttribute(MerlaKit::ATTR_WEIGHT, "81");
        kit->setKitAttribute(MerlaKit::ATTR_AGE, "40");
        kit->setKitAttribute(MerlaKit::ATTR_REE, 4.5);
        // The order of the calls has to match the lists in the data rows: resting, maximum,
        // height, weight, age.
        const QList<QJsonObject> got{model.getRestingHR(id), model.getMaxHR(id), model.getHeight(id),
                                     model.getWeight(id), model.getAge(id)};
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).value("source").toInt(), sources.at(i));
            QCOMPARE(got.at(i).value("value").toInt(), values.at(i));
        }
        QCOMPARE(model.getREE(id), ree);
    }
};

QUELTO_TEST_CLASS(MerlaKitModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaKitModel.moc"
