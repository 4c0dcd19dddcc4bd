// The measurement list of the screens and its filtered views: the roles
// (and the run roles of the running edition), the order newest first, the
// status, date and label filters, deletion, look-up by id and the labels.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Every start time in these tests falls on this day, so the sort order and the date filter are
// decided by the time of day alone.
const QDate kDay(2023, 6, 7);

// The result has no parent and belongs to the caller; the tests hand it straight to keep(). Stop
// time, kits and attributes are left unset for the test to add.
Measurement* measurementAt(quint64 id, QTime start, const QString& label = QString())
{
    auto* m = new Measurement(nullptr, id);
    m->setStartTime(QDateTime(kDay, start));
    m->setLabel(label);
    return m;
}

// Raises a measurement to the status through the kit copies of the running
// edition (ORVEL: stopped counts as started, uploaded as finished).
void raiseStatus(Measurement* m, int status)
{
    // A measurement without kits already reports status 0, so there is nothing to add.
    if (status == 0)
        return;
    // The measurement's list keeps this raw pointer, and cleanup() deletes the kit. Kit state 2
    // leads to status 1 and state 3 to status 2.
    auto* kit = new TestKit(m->getMeasurementID());
    kit->setKitAttribute(Kit::ATTR_KIT_STATE, status == 1 ? 2 : 3);
    m->addKit(kit);
    // The status is worked out from the kits in the list, so the kit must have its state and be
    // added before this call.
    m->updateMeasurementStatus();
}

// Reads through the plain item model interface, so it serves both the source model and the
// filtered view. Values come in row order: comparing the list checks membership and sorting at
// once. An invalid value would show up as an empty string.
QStringList column(QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.data(model.index(row, 0), role).toString();
    return values;
}

} // namespace

// Models are locals of the test functions and work on raw Measurement pointers, while the
// measurements live in the owned list. QtTest calls cleanup() after the test function has
// returned, even after a failed check, so the models are gone before the measurements are freed.
// Create measurements through keep() to preserve that order.
class MeasurementsModelTest : public QObject
{
    Q_OBJECT
    std::vector<OwnedMeasurement> owned;
    // Made anew in init() and dropped in cleanup() only after the kits and measurements of the
    // test are gone.
    std::unique_ptr<TestKitEdition> edition;

    // Takes ownership and returns the same pointer for use in the test. Entries stay in creation
    // order, which deleteLookUpAndNames() relies on when it picks owned.at(1) and owned.at(2).
    Measurement* keep(Measurement* m)
    {
        owned.emplace_back(m);
        return m;
    }

private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        // The reset comes before the write so that selectedApp ends up as 0, even after a test
        // that switched it to 3.
        resetSettings();
        writeRawSetting("selectedApp", 0);
        edition = std::make_unique<TestKitEdition>(0);
    }
    void cleanup()
    {
        // The kits sit in the list as raw pointers, so they are deleted here one by one, while the
        // measurement still exists.
        for (OwnedMeasurement& m : owned) {
            for (Kit* kit : m->getKitList())
                delete kit;
            // Empties the list before the measurement is destroyed, so that it holds no pointers
            // to deleted kits.
            m->getKitListPointer()->clear();
        }
        owned.clear();
        edition.reset();
        flushStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    // Compares by role name instead of by position, so the order in which the roles are numbered
    // does not matter to the expected table.
    void rolesAnswerTheMeasurementsValues()
    {
        MeasurementsModel model;
        // The id role answers lower-case hexadecimal text without a prefix, so 0xabc reads back as
        // "abc".
        Measurement* m = keep(new Measurement(nullptr, 0xabc));
        m->setStartTime(QDateTime(kDay, QTime(10, 0)));
        m->setStopTime(QDateTime(kDay, QTime(10, 0, 30)));
        m->setAppName(QStringLiteral("App"));
        m->setSetupName(QStringLiteral("Setup"));
        m->addBtIdentificationToMeasurement(QStringLiteral("bt1"));
        m->addBtIdentificationToMeasurement(QStringLiteral("bt2"));
        m->setMeasurementType(5);
        m->addDeviceToMeasurement(0xa1);
        m->addDeviceToMeasurement(0xb2);
        m->AddTrackFromID(0xa1, Track::MS5637_PRESS, 0);
        model.addMeasurement(m);
        const QModelIndex row = model.index(0, 0);
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.size(), 15);
        QCOMPARE(model.columnCount(), 15);
        // No user name or label was set above: "Default" and "-" are what the model shows in their
        // place. The duration is a double in seconds, 30.0 for 10:00:00 to 10:00:30.
        const QMap<QByteArray, QVariant> expected{{"MeasurementID", "abc"},
                                                  {"UserName", "Default"},
                                                  {"LabelText", "-"},
                                                  {"AppName", "App"},
                                                  {"SetupName", "Setup"},
                                                  {"StartTime", QDateTime(kDay, QTime(10, 0))},
                                                  {"StopTime", QDateTime(kDay, QTime(10, 0, 30))},
                                                  {"BtIdentifications", "bt1;bt2"},
                                                  {"MeasurementType", 5},
                                                  {"NumberOfKits", 0},
                                                  {"NumberOfDevices", 2},
                                                  {"Duration", 30.0},
                                                  {"TrackIDs", m->getTrackIDsForMeasurement()},
                                                  {"MeasurementStatus", 0},
                                                  {"UploadIncomplete", false}};
        for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
            // Fails with the name of an unlisted role; otherwise a new role would be compared with
            // an invalid value and be harder to trace.
            QVERIFY2(expected.contains(it.value()), it.value().constData());
            QCOMPARE(model.data(row, it.key()), expected.value(it.value()));
            // The range 257 to 270 has room for fourteen ids, so with fifteen roles
            // UploadIncompleteRole must lie outside it.
            QVERIFY((it.key() >= 257 && it.key() <= 270) || it.key() == MeasurementsModel::UploadIncompleteRole);
        }
        // Backs up the TrackIDs comparison in the loop, which two empty values would also satisfy.
        QVERIFY(!m->getTrackIDsForMeasurement().isEmpty());
        // A row past the end and, on the next line, an id without a role both answer an invalid
        // QVariant.
        QVERIFY(!model.data(model.index(1, 0), MeasurementsModel::LabelRole).isValid());
        QVERIFY(!model.data(row, 271).isValid());
        // An upload began (the device's addresses taken) and did not end;
        // once the device is uploaded it no longer counts.
        m->setStartAddress(0xa1, 0x40);
        QCOMPARE(model.data(row, MeasurementsModel::UploadIncompleteRole), QVariant(true));
        // Only 0xa1 was given a start address, so marking this one device clears the flag although
        // 0xb2 was never uploaded.
        m->addUploadedDevice(0xa1);
        QCOMPARE(model.data(row, MeasurementsModel::UploadIncompleteRole), QVariant(false));
    }

    // Durations are whole seconds: 1499 ms gives 1.0 and 1500 ms gives 2.0. Without a positive
    // span the answer is an int 0, not a double.
    void durationRoundsHalvesUp_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QVariant>("duration");
        QTest::newRow("1499 ms") << 1499 << QVariant(1.0);
        QTest::newRow("1500 ms") << 1500 << QVariant(2.0);
        QTest::newRow("equal times") << 0 << QVariant(0);
        QTest::newRow("stop before start") << -5000 << QVariant(0);
    }
    void durationRoundsHalvesUp()
    {
        QFETCH(int, ms);
        QFETCH(QVariant, duration);
        MeasurementsModel model;
        Measurement* m = keep(measurementAt(0x1, QTime(9, 0)));
        // A negative offset puts the stop before the start: -5000 ms gives 08:59:55 for a start at
        // 09:00.
        m->setStopTime(m->getStartTime().addMSecs(ms));
        model.addMeasurement(m);
        const QVariant value = model.data(model.index(0, 0), MeasurementsModel::MeasurementDurationRole);
        // The type is compared separately because QVariant can treat an int 0 and a double 0.0 as
        // equal.
        QCOMPARE(value.userType(), duration.userType());
        QCOMPARE(value, duration);
    }

    // Ids 270 and 271 change their meaning with the selectedApp setting. The model is built under
    // 0 and kept while the setting moves to 3, so it has to consult the setting at each call and
    // not just at construction.
    void runRolesOnlyInTheRunningEdition()
    {
        MeasurementsModel model;
        Measurement* m = keep(measurementAt(0x2, QTime(9, 0)));
        // Under edition 3, attribute "0" answers role 270 and attribute "1" answers role 271.
        m->setAttribute(QStringLiteral("0"), 7);
        m->setAttribute(QStringLiteral("1"), QStringLiteral("Intervals"));
        model.addMeasurement(m);
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(model.data(row, 270), QVariant(0)); // the status
        QVERIFY(!model.data(row, 271).isValid());
        writeRawSetting("selectedApp", 3);
        const QList<QByteArray> names = model.roleNames().values();
        QVERIFY(names.contains("RunNumber"));
        QVERIFY(!names.contains("MeasurementStatus"));
        QCOMPARE(model.data(row, 270), QVariant(7));
        QCOMPARE(model.data(row, 271), QVariant(QStringLiteral("Intervals")));
        QVERIFY(!model.data(row, 272).isValid());
        Measurement* plain = keep(measurementAt(0x3, QTime(8, 0)));
        // A new measurement goes to row 0 whatever its start time, so this one from 08:00 stands
        // above the one from 09:00. Lacking both attributes, it answers 0 and an empty string.
        model.addMeasurement(plain);
        QCOMPARE(model.data(model.index(0, 0), 270), QVariant(0));
        QCOMPARE(model.data(model.index(0, 0), 271), QVariant(QString()));
    }

    void changeSortsNewestFirst()
    {
        MeasurementsModel model;
        Measurement* ten = keep(measurementAt(0x10, QTime(10, 0)));
        Measurement* twelve = keep(measurementAt(0x12, QTime(12, 0)));
        Measurement* eleven = keep(measurementAt(0x11, QTime(11, 0)));
        model.addMeasurement(ten);
        model.addMeasurement(twelve);
        model.addMeasurement(eleven);
        // Adding does not sort: each new entry goes to the front, so 10, 12, 11 reads back as 11,
        // 12, 10.
        QCOMPARE(column(model, MeasurementsModel::MeasurementIDRole), (QStringList{"11", "12", "10"}));
        // The signal is emitted by hand with nothing changed; one measurement's signal is enough
        // to sort the whole list.
        emit ten->volatileChanged(ten);
        QCOMPARE(column(model, MeasurementsModel::MeasurementIDRole), (QStringList{"12", "11", "10"}));
    }

    void filtersKeepStatusLaterDatesAndLabel_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("ids");
        // A default QDateTime is invalid and stands for no date limit, just as an empty label
        // stands for no label filter.
        const QDateTime none;
        // Ids 1..4: statuses 0, 1, 2, 0; starts 10:00..13:00; labels A, "", A, B.
        // clang-format off
        QTest::newRow("any") << 0 << none << "" << QStringList{"4", "3", "2", "1"};
        QTest::newRow("pending") << 1 << none << "" << QStringList{"4", "1"};
        QTest::newRow("active") << 2 << none << "" << QStringList{"2"};
        QTest::newRow("finished") << 3 << none << "" << QStringList{"3"};
        // Measurement 2 starts at exactly 11:00 and is left out; 3 and 4 start later and stay.
        QTest::newRow("strictly after 11:00") << 0 << QDateTime(kDay, QTime(11, 0)) << "" << QStringList{"4", "3"};
        // The dash selects measurements with an empty label, since the empty string already means
        // no filter.
        QTest::newRow("unlabelled") << 0 << none << "-" << QStringList{"2"};
        // Label A is on 1 and 3, but 3 is finished, so the combined filters leave 1.
        QTest::newRow("label A pending") << 1 << none << "A" << QStringList{"1"};
        QTest::newRow("case-sensitive") << 0 << none << "a" << QStringList{};
        // clang-format on
    }
    void filtersKeepStatusLaterDatesAndLabel()
    {
        QFETCH(int, filter);
        QFETCH(QDateTime, from);
        QFETCH(QString, label);
        QFETCH(QStringList, ids);
        MeasurementsModel model;
        const QStringList labels{"A", "", "A", "B"};
        const QList<int> statuses{0, 1, 2, 0};
        for (int i = 0; i < 4; ++i) {
            Measurement* m = keep(measurementAt(quint64(i + 1), QTime(10 + i, 0), labels.at(i)));
            raiseStatus(m, statuses.at(i));
            model.addMeasurement(m);
        }
        // Declared after its source model, so it is destroyed first.
        FilteredMeasurementsModel filtered(&model, FilteredMeasurementsModel::Filter(filter));
        QSignalSpy count(&filtered, &FilteredMeasurementsModel::modelCountChanged);
        filtered.showFromDate(from);
        filtered.showFromMeasurementName(label);
        // Each setter announces once, even in the rows where it is given an empty value and the
        // view stays the same.
        QCOMPARE(count.count(), 2);
        QCOMPARE(column(filtered, MeasurementsModel::MeasurementIDRole), ids);
        QCOMPARE(filtered.property("Count").toInt(), ids.size());
        // Both filters off again: the status filter alone.
        filtered.showFromDate(QDateTime());
        filtered.showFromMeasurementName(QString());
        // Of the four measurements, 1 and 4 are pending, 2 is active and 3 is finished.
        QCOMPARE(filtered.getModelCount(), filter == 0 ? 4 : filter == 1 ? 2 : 1);
    }

    void statusUpdateRaisesAndAnnounces()
    {
        MeasurementsModel model;
        Measurement* m = keep(measurementAt(0x21, QTime(9, 0)));
        auto* kit = new TestKit(0x7);
        m->addKit(kit);
        model.addMeasurement(m);
        // The spy is attached after addMeasurement(), so it counts only what the status updates
        // announce.
        QSignalSpy count(&model, &StandardModel::modelCountChanged);
        model.updateMeasurementsStatus();
        QCOMPARE(count.count(), 0);
        // The change reaches the measurement only through the next updateMeasurementsStatus(),
        // which raises its status to 2. Calls that find nothing new stay silent, as the unchanged
        // count afterwards shows.
        kit->setKitAttribute(Kit::ATTR_KIT_STATE, 3);
        model.updateMeasurementsStatus();
        QCOMPARE(count.count(), 1);
        QCOMPARE(model.data(model.index(0, 0), MeasurementsModel::MeasurementStatusRole), QVariant(2));
        model.updateMeasurementsStatus();
        QCOMPARE(count.count(), 1);
    }

    void deleteLookUpAndNames()
    {
        MeasurementsModel model;
        const QStringList labels{"A", "", "A", "B"};
        // Ids run from 0x30 to 0x33 and match owned.at(0) to owned.at(3).
        for (int i = 0; i < 4; ++i)
            model.addMeasurement(keep(measurementAt(quint64(0x30 + i), QTime(10 + i, 0), labels.at(i))));
        model.reorder();
        // Newest first: B, A, "", A.
        QCOMPARE(model.getMeasurementNames(), (QStringList{"B", "A", "-"}));
        QCOMPARE(model.getByIdString(QStringLiteral("31")), owned.at(1).get());
        LogCapture log;
        QVERIFY(model.getByIdString(QStringLiteral("zz")) == nullptr);
        // "zz" is not a hexadecimal number and is read as 0, which is the id the message reports.
        QVERIFY(log.contains(QStringLiteral(" MeasurementController was asked for non-existing measurement: 0")));

        Measurement* victim = owned.at(2).get();
        // The measurement is saved first so that there is a file whose removal can be checked.
        QVERIFY(victim->saveToDisk());
        // The path is taken before the deletion, so the later check needs only this string.
        const QString record = victim->getAbsoluteFileName();
        QVERIFY(QFile::exists(record));
        QSignalSpy deleted(&model, &MeasurementsModel::measurementDeleted);
        // An unknown id leaves the list alone and sends no signal.
        model.deleteMeasurement(QStringLiteral("99"));
        QCOMPARE(deleted.count(), 0);
        model.deleteMeasurement(QStringLiteral("32"));
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(!QFile::exists(record));
        QVERIFY(!column(model, MeasurementsModel::MeasurementIDRole).contains("32"));
    }
};

QUELTO_TEST_CLASS(MeasurementsModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementsModel.moc"
