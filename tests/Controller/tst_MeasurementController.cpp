// The measurement registry: look-ups, creation, the reload of the data
// folder, the parser slots, device lists, export and the sample data.
#include "Controller/MeasurementController.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/LogCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"
#include "support/ZipBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Gives lower-case hex without prefix or padding, so 0xa1 becomes "a1". The controller uses the
// same form in record file names, model ids and many log lines, which is why the tests can compare
// against this text directly.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// A measurement record of one edition in the session's data folder, saved
// through a throw-away object.
void storeRecord(quint64 id, int type, QDateTime start)
{
    // Nothing tells the controller about this object, so after the call the record exists as a
    // file and is in no list. A failing QVERIFY in here marks the test as failed but returns only
    // from this helper; the calling test runs on.
    Measurement m(nullptr, id);
    m.setMeasurementType(type);
    m.setStartTime(start);
    QVERIFY(m.saveToDisk());
}

QString recordPath(quint64 id)
{
    // No separator is put between folder and file name, so getDataPath() has to end in one. Id
    // 0x5001 gives "5001.nxm" in that folder.
    return QueltoHelper::getInstance()->getDataPath() + hex(id) + ".nxm";
}

QStringList listedIds(const QAbstractItemModel& model)
{
    // The ids are taken row by row through the model's role, so a comparison with the result
    // checks the order of the list as well as its content.
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.data(model.index(row, 0), MeasurementsModel::MeasurementIDRole).toString();
    return ids;
}

// The (text, value) pairs of the IO progress, in order.
QList<QPair<QString, double>> progressOf(const QSignalSpy& spy)
{
    // Works on what the spy has recorded so far. Steps that arrive later are missing, so callers
    // wait for the last expected "Ready" before comparing.
    QList<QPair<QString, double>> steps;
    for (const QList<QVariant>& call : spy)
        steps << qMakePair(call.at(0).toString(), call.at(1).toDouble());
    return steps;
}

bool waitForReady(QSignalSpy& spy, int from = 0)
{
    // The whole recording is searched again on each poll, so a "Ready" that came before this call
    // counts too. Entries before "from" are skipped, which lets a caller ignore the "Ready" of an
    // earlier phase. qWaitFor runs the event loop meanwhile and gives up with false after 10
    // seconds.
    return QTest::qWaitFor(
        [&] {
            for (int i = from; i < spy.size(); ++i) {
                if (spy.at(i).at(0).toString() == "Ready")
                    return true;
            }
            return false;
        },
        10000);
}

// A fixed time that the records are offset from in seconds, so the expected order by start time
// does not depend on the clock of the machine.
const QDateTime kMorning(QDate(2026, 3, 2), QTime(8, 0));

} // namespace

// Each test, and each row of a data-driven test, runs between its own init() and cleanup() and so
// gets a new session and a new controller. Only the storage threads and the path of the sample
// archive last for the whole class.
class MeasurementControllerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<MeasurementController> controller;
    // Full path of the archive that loadSampleData() looks for beside the test program. Only the
    // path is kept here; a test that needs the file writes it itself, and without that the file is
    // absent.
    QString sampleArchive;

    // Reloads and waits until the controller reports it ready.
    bool reload()
    {
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        controller->reloadStorables();
        return waitForReady(io);
    }

private slots:
    void initTestCase()
    {
        // The threads are started once for all tests and only drained between them;
        // cleanupTestCase() settles them at the end.
        startStorageThreads();
        sampleArchive = QCoreApplication::applicationDirPath() + "/sampledata.zip";
    }
    void init()
    {
        // The session and the edition setting come before the controller, so it starts with an
        // empty data folder and edition 0. Tests for another edition overwrite the setting later,
        // which works because the controller goes by the value at the time a measurement is
        // created or listed.
        freshSession();
        writeRawSetting("selectedApp", 0);
        controller.reset(new MeasurementController());
    }
    void cleanup()
    {
        // Runs after failed tests too, so an archive never reaches the next test. The threads are
        // drained once while the controller still exists, so that pending work can finish with it
        // alive, and once more after its destruction, so that nothing left over runs into the next
        // session.
        QFile::remove(sampleArchive);
        drainStorageThreads();
        controller.reset();
        drainStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    // ---- look-ups ---------------------------------------------------------------------------------

    void lookupsAnswerNullWithTheirLine_data()
    {
        // The first column is a key into the table of calls in the test below, the second the log
        // line that call must produce. The device lines print the serial in decimal: 0xd1 is 209
        // and 0xd2 is 210, while the other lines use hex.
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<QString>("line");
        // Known: measurement 0xa1 on the host, device 0xd1 with one measurement 0xe1.
        // clang-format off
        QTest::newRow("host by id")       << "hostById"      << " MeasurementController was asked for non-existing measurement: bad";
        QTest::newRow("tracks, unknown")  << "trackUnknown"  << "Warning, get Tracklist returns null for dev d1 MeasurementId bad";
        QTest::newRow("tracks, serial 0") << "trackSerial0"  << "Warning, get Tracklist returns null for dev 0 MeasurementId a1";
        QTest::newRow("device unknown")   << "deviceUnknown" << "Measurement Controller was asked for measurement on device  210, at index: 0 Device does not exist. ";
        QTest::newRow("index = length")   << "indexLength"   << "Measurement Controller was asked for measurement on device  209, at index: 1 Index does not exist. ";
        QTest::newRow("index -1")         << "indexNegative" << "Measurement Controller was asked for measurement on device  209, at index: -1 Index does not exist. ";
        QTest::newRow("host row -1")      << "hostRowNeg"    << " MeasurementController was asked for measurement at invalid index: -1";
        QTest::newRow("host row = count") << "hostRowCount"  << " MeasurementController was asked for measurement at invalid index: 1";
        // clang-format on
    }
    void lookupsAnswerNullWithTheirLine()
    {
        QFETCH(QString, lookup);
        QFETCH(QString, line);
        // One host measurement and one on the device make 0 the only valid index in both lists.
        // Index 1 therefore tests the exact upper bound and -1 the lower one.
        controller->addMeasurementOnHost(0xa1);
        controller->foundCompleteMeasurement(0xd1, 0xe1, 0x10, 0x20);
        // The calls return different pointer types, which std::function converts to QObject*. Each
        // key of the data rows needs an entry: for a missing one value() yields an empty function,
        // and calling that throws.
        const QHash<QString, std::function<QObject*()>> lookups{
            {"hostById", [&] { return controller->getMeasurementOnHostById(0xbad); }},
            {"trackUnknown", [&] { return controller->getTrackList(0xbad, 0xd1); }},
            {"trackSerial0", [&] { return controller->getTrackList(0xa1, 0); }},
            {"deviceUnknown", [&] { return controller->getMeasurementOnDeviceByIndex(0xd2, 0); }},
            {"indexLength", [&] { return controller->getMeasurementOnDeviceByIndex(0xd1, 1); }},
            {"indexNegative", [&] { return controller->getMeasurementOnDeviceByIndex(0xd1, -1); }},
            {"hostRowNeg", [&] { return controller->getMeasurementOnHostByIndex(-1); }},
            {"hostRowCount", [&] { return controller->getMeasurementOnHostByIndex(1); }},
        };
        // Capturing starts after the setup, so a line logged while the measurements were added
        // cannot satisfy the check.
        LogCapture log;
        QCOMPARE(lookups.value(lookup)(), nullptr);
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
    }

    void lookupsFindWhatIsListed()
    {
        Measurement* host = controller->addMeasurementOnHost(0xa1);
        controller->foundCompleteMeasurement(0xd1, 0xe1, 0x10, 0x20);
        QCOMPARE(controller->getMeasurementOnHostById(0xa1), host);
        QCOMPARE(controller->getMeasurementOnHostByIndex(0), host);
        QCOMPARE(controller->getMeasurementsOnHost(), QList<Measurement*>{host});
        TrackList* list = controller->getTrackList(0xa1, 0xd1);
        QVERIFY(list != nullptr);
        QCOMPARE(list->getDeviceSerial(), quint64(0xd1));
        Measurement* onDevice = controller->getMeasurementOnDeviceByIndex(0xd1, 0);
        // The host entry and the device entry must be two separate objects, since the controller
        // keeps them in separate lists.
        QVERIFY(onDevice != nullptr && onDevice != host);
        QCOMPARE(controller->getMeasurementOnDeviceById(0xd1, 0xe1), onDevice);
        // 0xa1 is known, but only on the host, and 0xe1 is known, but only on device 0xd1. A
        // look-up on a device has to match both the serial and the id.
        QCOMPARE(controller->getMeasurementOnDeviceById(0xd1, 0xa1), nullptr);
        QCOMPARE(controller->getMeasurementOnDeviceById(0xd9, 0xe1), nullptr);
        QCOMPARE(controller->getMeasurementsOnDeviceModel(0xd1)->rowCount(), 1);
        // The track list for this device was already fetched above, yet its serial must come back
        // exactly once.
        host->addDeviceToMeasurement(0xd1);
        QCOMPARE(controller->getDeviceSerialsInMeasurement(0xa1), QList<quint64>{0xd1});
        QVERIFY(controller->getDeviceSerialsInMeasurement(0xbad).isEmpty());
    }

    void attributesReadWithDefaultAndSetByHexId()
    {
        Measurement* m = controller->addMeasurementOnHost(0xa1);
        // The default is returned in two different cases: the measurement is unknown, or it exists
        // but has no such key.
        QCOMPARE(controller->getMeasurementAttribute(0xbad, "k", 7), QVariant(7));
        QCOMPARE(controller->getMeasurementAttribute(0xa1, "k", 7), QVariant(7));
        // The id arrives as text and is read as hex in either case, so "A1" reaches the
        // measurement 0xa1.
        controller->setAttribute("A1", "k", 3);
        QCOMPARE(controller->getMeasurementAttribute(0xa1, "k", 7), QVariant(3));
        // Saved: a fresh object reads it back.
        Measurement reread(nullptr, 0xa1);
        QVERIFY(reread.loadSelfFromDisk());
        QCOMPARE(reread.getAttribute("k", 0), QVariant(3));
        // The spy starts after the successful change, so the count of 0 below covers just the two
        // calls that must do nothing.
        QSignalSpy changed(m, &Storable::persistentChanged);
        // Two ways to miss: "xyz" is no hex number at all, while "bad" is a valid one, 0xbad, that
        // no measurement has. Neither may touch the existing measurement.
        controller->setAttribute("xyz", "k", 9);
        controller->setAttribute("bad", "k", 9);
        QCOMPARE(m->getAttribute("k", 0), QVariant(3));
        QCOMPARE(changed.count(), 0);
    }

    // ---- creation -------------------------------------------------------------------------------

    void addedMeasurementIsFoundAtOnceInEveryEdition_data()
    {
        QTest::addColumn<int>("edition");
        for (int edition : {0, 1, 2, 3, 6})
            QTest::newRow(qPrintable(QString::number(edition))) << edition;
    }
    void addedMeasurementIsFoundAtOnceInEveryEdition()
    {
        QFETCH(int, edition);
        // The setting changes after the controller was built in init(), so the type given to the
        // new measurement has to come from the current value, not from one remembered at
        // construction.
        writeRawSetting("selectedApp", edition);
        Measurement* m = controller->addMeasurementOnHost(0x5001);
        QCOMPARE(controller->getMeasurementOnHostById(0x5001), m);
        QCOMPARE(m->getMeasurementType(), edition);
        // No waiting here: the record has to be on disk by the time addMeasurementOnHost()
        // returns.
        QVERIFY(QFileInfo::exists(recordPath(0x5001)));
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"5001"});
    }

    void listingTakesOnlyTheRunningEditionsType()
    {
        writeRawSetting("selectedApp", 2);
        Measurement* faldrin = controller->generateMeasurementOnHost();
        Measurement* orvel = controller->generateMeasurementOnHost();
        // The types are set by hand so that only one matches the running edition 2. Of the two
        // objects added to the list below, the one with type 0 must be refused without an error.
        faldrin->setMeasurementType(2);
        orvel->setMeasurementType(0);
        QVERIFY(controller->getMeasurementsOnHost().isEmpty()); // generated is not listed
        QVERIFY(faldrin->getMeasurementID() != 0 && faldrin->getMeasurementID() != orvel->getMeasurementID());
        // The objects have no parent, and QML would by default take ownership of such an object
        // when an invokable method returns it. Without the explicit C++ ownership the engine could
        // delete it while the controller still uses it.
        QCOMPARE(QQmlEngine::objectOwnership(faldrin), QQmlEngine::CppOwnership);
        QCOMPARE(faldrin->parent(), nullptr);
        controller->addMeasurementOnHostToList(orvel);
        controller->addMeasurementOnHostToList(faldrin);
        QCOMPARE(controller->getMeasurementsOnHost(), QList<Measurement*>{faldrin});
    }

    // ---- reload --------------------------------------------------------------------------------

    void reloadListsTheEditionsRecordsNewestFirst()
    {
        // With edition 2 running, 0x22 and 0x24 have the wrong type and 0x25 cannot be read. That
        // leaves 0x23 at 120 seconds, 0x26 at 30 and 0x21 at 0, which is the expected order.
        writeRawSetting("selectedApp", 2);
        storeRecord(0x21, 2, kMorning);
        storeRecord(0x22, 0, kMorning.addSecs(60));
        storeRecord(0x23, 2, kMorning.addSecs(120));
        storeRecord(0x24, 1, kMorning.addSecs(180));
        // A damaged record is skipped, the others still load.
        QVERIFY(writeFile(recordPath(0x25), QByteArray("\x00\x00\x00\x07garbage", 11)));
        // Listed before the reload, and on disk.
        Measurement* listed = controller->addMeasurementOnHost(0x26);
        // The start time is set after listing and then saved, so the reload can find it in the
        // file. It lies between those of 0x21 and 0x23, so the entry has to end up in the middle
        // whatever its place was before.
        listed->setStartTime(kMorning.addSecs(30));
        QVERIFY(listed->saveToDisk());
        // Both spies must exist before the reload, as the first progress step may be sent during
        // the call itself.
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        QSignalSpy changed(controller.get(), &MeasurementController::measurementsChanged);
        controller->reloadStorables();
        QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0); // emptied at once
        QVERIFY(waitForReady(io));
        const QList<QPair<QString, double>> expected{{"Initializing...", -1}, {"Ready", 1}};
        QCOMPARE(progressOf(io), expected);
        // One signal stands for the whole reload, not one per record, so a view refreshes only
        // once.
        QCOMPARE(changed.count(), 1);
        // Reordered: newest start first.
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), (QStringList{"23", "26", "21"}));
        // Records of other editions are left out of the list but must stay on disk, where their
        // own edition still finds them.
        for (quint64 other : {0x22, 0x24})
            QVERIFY(QFileInfo::exists(recordPath(other)));
    }

    void scanMeasurementLoadsOneRecordOnce()
    {
        // The running edition is 0. Scanning id 0 adds nothing, 0x32 has type 1 and stays
        // unlisted, and the second scan of 0x31 must not add a second row.
        storeRecord(0x31, 0, kMorning);
        storeRecord(0x32, 1, kMorning);
        controller->scanMeasurement(0);
        controller->scanMeasurement(0x32); // another edition: loaded, not listed
        controller->scanMeasurement(0x31);
        controller->scanMeasurement(0x31);
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"31"});
    }

    void filteredModelsFollowTheStatus()
    {
        MeasurementsModel* host = controller->getMeasurementsOnHostModel();
        const QList<FilteredMeasurementsModel*> views{
            controller->getFilteredMeasurementsModel(), controller->getFilteredMeasurementsPendingModel(),
            controller->getFilteredMeasurementActiveModel(), controller->getFilteredMeasurementsFinishedModel()};
        // All four views filter the same host model, so one status change in it has to reach each
        // of them without a view being refreshed by hand.
        for (FilteredMeasurementsModel* view : views)
            QCOMPARE(view->sourceModel(), host);
        Measurement* m = controller->addMeasurementOnHost(0x41);
        controller->addMeasurementOnHost(0x42);
        // Reads the row counts in the order of the views above: all, pending, active, finished.
        auto counts = [&] {
            QList<int> c;
            for (FilteredMeasurementsModel* view : views)
                c << view->rowCount();
            return c;
        };
        // New measurements start as pending, so both appear in the first two views and in neither
        // of the others.
        QCOMPARE(counts(), (QList<int>{2, 2, 0, 0}));
        // The status rises with the measurement's kits; each view follows at once.
        auto* kit = new TestKit(0x41);
        m->addKit(kit);
        // A measurement does not delete its kits.
        std::shared_ptr<void> dropKit(nullptr, [m, kit](void*) {
            // A shared_ptr runs its deleter even for a null pointer, which a unique_ptr would not
            // do. It therefore fires when the test ends early on a failed check too. The list is
            // cleared before the kit is deleted, so the measurement never holds a dangling
            // pointer.
            m->getKitListPointer()->clear();
            delete kit;
        });
        for (int kitState : {1, 2, 3}) {
            kit->setKitAttribute(Kit::ATTR_KIT_STATE, kitState);
            // A false result means that this kit state did not change the measurement's status, so
            // there is no new count to compare.
            if (!m->updateMeasurementStatus())
                continue;
            const int status = m->getMeasurementStatus();
            // 0x42 has no kit and stays pending, which keeps the second count at 1. 0x41 has left
            // that view and must turn up in the active or the finished one, depending on its
            // status.
            QList<int> expected{2, 1, 0, 0};
            if (status != Measurement::MEASUREMENT_PENDING) {
                expected[2] = status == Measurement::MEASUREMENT_ACTIVE ? 1 : 0;
                expected[3] = status == Measurement::MEASUREMENT_FINISHED ? 1 : 0;
            }
            QCOMPARE(counts(), expected);
        }
        // The loop skips kit states without effect, so on its own it would also pass if the status
        // never changed. This check makes sure that the last kit state really led to finished.
        QCOMPARE(int(m->getMeasurementStatus()), int(Measurement::MEASUREMENT_FINISHED));
        QCOMPARE(counts(), (QList<int>{2, 1, 0, 1}));
    }

    // ---- parser slots ---------------------------------------------------------------------------

    void trackFoundBuildsTheDevicesTrackList()
    {
        Measurement* m = controller->addMeasurementOnHost(0x51);
        QSignalSpy changed(controller.get(), &MeasurementController::DeviceTrackListChanged);
        LogCapture log;
        controller->DeviceTrackFound(0xd1, 0x51, Track::MPU9250_GYR_X_RAW, 0, 1, 0);
        QVERIFY(log.contains("found invisible track. not creating host track"));
        QCOMPARE(changed.count(), 0);
        // Either result is accepted: no list for the device at all, or a list without this track.
        QVERIFY(m->getTrackListConst(0xd1) == nullptr
                || !m->getTrackListConst(0xd1)->containsTrack(Track::MPU9250_GYR_X_RAW));
        controller->DeviceTrackFound(0xd1, 0x51, Track::MPU9250_ACC_XYZ_RAW, 6, 2, 1);
        QVERIFY(log.contains(" DeviceTrack Track: " + hex(Track::MPU9250_ACC_XYZ_RAW)));
        QCOMPARE(changed.count(), 1);
        TrackList* list = m->getTrackListConst(0xd1);
        QVERIFY(list != nullptr);
        QCOMPARE(changed.at(0).at(0).toULongLong(), 0xd1ULL);
        QCOMPARE(changed.at(0).at(1).toULongLong(), 0x51ULL);
        QCOMPARE(changed.at(0).at(2).value<TrackList*>(), list);
        QVERIFY(list->containsTrack(Track::MPU9250_ACC_XYZ_RAW));

        // One call to trackListComplete() has to raise both signals, the one of the device's list
        // and the one of the whole measurement.
        QSignalSpy listComplete(list, &TrackList::complete);
        QSignalSpy measurementComplete(m, &Measurement::measurementTrackListComplete);
        controller->trackListComplete(0xd1, 0x51);
        QCOMPARE(listComplete.count(), 1);
        QCOMPARE(measurementComplete.count(), 1);
        QVERIFY(log.contains(" TrackList complete: "));
        QVERIFY(log.contains(" Track " + list->getAllTracks().first()->getLabel()));

        controller->BaseFrequencyFound(0xd1, 0x51, 200);
        QCOMPARE(m->getSamplingRate(), quint16(200));
        controller->uploadPageDone(0xd1, 0x51, 0x00010203, 0.5f);

        // Saving does two things that are checked here: it marks the device as uploaded and writes
        // the track list's file. The data is released only afterwards, so it is still in memory
        // when it is written.
        controller->saveMeasurementStateToDisk(0xd1, 0x51);
        QVERIFY(m->isDeviceUploaded(0xd1));
        QVERIFY(QFileInfo::exists(list->getAbsoluteFileName()));
        QVERIFY(log.contains(" saveMeasurementStateToDisk for measurement: 51 and device: d1"));
        controller->releaseMeasurementData(0xd1, 0x51);
        QVERIFY(log.contains(" release  data for measurement: 51 and device: d1"));
    }

    void slotsForUnknownMeasurementsLogTheirOwnLine_data()
    {
        // The release line has the same form as for a known measurement, and the page line is the
        // general one of the failed host look-up. The other four slots have a message of their
        // own.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("line");
        // clang-format off
        QTest::newRow("track found")  << "track"   << " DeviceTrackFound was emitted for unknown measurement: bad";
        QTest::newRow("complete")     << "done"    << " Tracklist complete was emitted for unknown measurement: bad";
        QTest::newRow("frequency")    << "freq"    << " BaseFrequencyFound complete was emitted for unknown meausrement: bad";
        QTest::newRow("save")         << "save"    << " saveMeasurementStateToDisk was called for unknown meausrement: bad";
        QTest::newRow("release")      << "release" << " release  data for measurement: bad and device: d1";
        QTest::newRow("page done")    << "page"    << " MeasurementController was asked for non-existing measurement: bad";
        // clang-format on
    }
    void slotsForUnknownMeasurementsLogTheirOwnLine()
    {
        QFETCH(QString, slot);
        QFETCH(QString, line);
        // A known measurement stands beside the unknown id, so the checks at the end can show that
        // a slot did not fall back on the wrong one.
        Measurement* other = controller->addMeasurementOnHost(0x52);
        QSignalSpy changed(controller.get(), &MeasurementController::DeviceTrackListChanged);
        LogCapture log;
        if (slot == "track")
            controller->DeviceTrackFound(0xd1, 0xbad, Track::MPU9250_ACC_XYZ_RAW, 6, 1, 0);
        else if (slot == "done")
            controller->trackListComplete(0xd1, 0xbad);
        else if (slot == "freq")
            controller->BaseFrequencyFound(0xd1, 0xbad, 100);
        else if (slot == "save")
            controller->saveMeasurementStateToDisk(0xd1, 0xbad);
        else if (slot == "release")
            controller->releaseMeasurementData(0xd1, 0xbad);
        else
            controller->uploadPageDone(0xd1, 0xbad, 1, 1.0f);
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(other->getTrackListConst(0xd1), nullptr);
        QVERIFY(!other->isDeviceUploaded(0xd1));
    }

    void completeMeasurementIsListedOncePerDevice()
    {
        QSignalSpy found(controller.get(), &MeasurementController::newMeasurementFound);
        // The second call repeats device and id and is ignored. The same id on device 0xd2 is a
        // separate entry, as is 0x62 on 0xd1, which makes three signals out of four calls.
        controller->foundCompleteMeasurement(0xd1, 0x61, 0x00000100, 0x00000200);
        controller->foundCompleteMeasurement(0xd1, 0x61, 0x00000100, 0x00000200);
        controller->foundCompleteMeasurement(0xd2, 0x61, 0x00000300, 0x00000400);
        controller->foundCompleteMeasurement(0xd1, 0x62, 0x00000201, 0x00000300);
        QCOMPARE(found.count(), 3);
        QCOMPARE(found.at(0), (QList<QVariant>{0xd1ULL, 0x61ULL}));
        // 0x62 was reported last and has the higher addresses, and it stands first in the device's
        // list.
        QCOMPARE(listedIds(*controller->getMeasurementsOnDeviceModel(0xd1)), (QStringList{"62", "61"}));
        Measurement* m = controller->getMeasurementOnDeviceById(0xd2, 0x61);
        QVERIFY(m != nullptr);
        // The addresses belong to a pair of device and measurement: 0xd2 must give 0x300 and
        // 0x400, not the 0x100 and 0x200 that 0xd1 reported for the same id.
        QCOMPARE(m->getStartAddress(0xd2), 0x300u);
        QCOMPARE(m->getStopAddress(0xd2), 0x400u);
        // Device lists are no host measurements.
        QCOMPARE(controller->getMeasurementOnHostById(0x61), nullptr);
    }

    void flashTableEntryOutsideTheFlashIsNeverListed_data()
    {
        QTest::addColumn<uint>("start");
        QTest::addColumn<uint>("stop");
        // Packed as unit << 24 | block << 8 | page; 2 units, 4096 blocks, 64 pages.
        // clang-format off
        QTest::newRow("page 64")     << 0x00000040u << 0x00000100u;
        // 0x00100000 unpacks to block 0x1000, which is 4096, one more than the last valid block
        // 4095. Here only the stop address is bad, in the row above only the start, so both have
        // to be checked.
        QTest::newRow("block 4096")  << 0x00000000u << 0x00100000u;
        QTest::newRow("unit 2")      << 0x02000000u << 0x02000001u;
        // Unit 255, block 65535 and page 255: each part is beyond its limit at once.
        QTest::newRow("all ones")    << 0x00000000u << 0xFFFFFFFFu;
        // clang-format on
    }
    void flashTableEntryOutsideTheFlashIsNeverListed()
    {
        QFETCH(uint, start);
        QFETCH(uint, stop);
        QSignalSpy found(controller.get(), &MeasurementController::newMeasurementFound);
        LogCapture log;
        controller->foundCompleteMeasurement(0xd1, 0x71, start, stop);
        QCOMPARE(found.count(), 0);
        QCOMPARE(controller->getMeasurementOnDeviceById(0xd1, 0x71), nullptr);
        // The entry is dropped with exactly one warning, which names the device and the
        // measurement in hex.
        QCOMPARE(log.count("Damaged flash table entry of device d1: measurement 71", QtWarningMsg), 1);
        // The last page of the flash is a good address.
        controller->foundCompleteMeasurement(0xd1, 0x72, 0x00000000, 0x010FFF3F);
        // 0x010FFF3F is unit 1, block 0x0FFF = 4095 and page 0x3F = 63, the highest value of each
        // part. The spy has been counting since the start, so a 1 here means that only this entry
        // was announced.
        QCOMPARE(found.count(), 1);
    }

    void deviceModelsAreMadeOnceAndKept()
    {
        LogCapture log;
        // Device 0xd7 was never reported, so asking for its model is what creates it. The second
        // request must return the same pointer, since a view may still be attached to the first
        // one.
        MeasurementsModel* model = controller->getMeasurementsOnDeviceModel(0xd7);
        QCOMPARE(controller->getMeasurementsOnDeviceModel(0xd7), model);
        QCOMPARE(log.count("Created Measurements Model for device: d7"), 1);
        QCOMPARE(QQmlEngine::objectOwnership(model), QQmlEngine::CppOwnership);
    }

    // ---- export ----------------------------------------------------------------------------------

    void exportReadsDevicesAsHexAndDropsAConcurrentExport()
    {
        Measurement* m = controller->addMeasurementOnHost(0x81);
        // The results are not used; the calls give the measurement track lists for two devices,
        // which the export counts below rely on.
        m->getTrackList(0xa1);
        m->getTrackList(0xb2);
        LogCapture log;
        // Counts the "Exporting" messages and lets only the first one start the inner export. A
        // value of 1 afterwards also shows that the inner call sent no such message itself.
        int nested = 0;
        // An export asked for while one is starting (here from inside it) is dropped.
        QMetaObject::Connection again =
            connect(NotificationHub::instance(), &NotificationHub::progressIO, this, [&](const QString& text, double) {
                if (text.startsWith("Exporting") && nested++ == 0)
                    controller->exportMeasurement(m);
            });
        QSignalSpy done(m, &Measurement::allExportsDone);
        controller->exportMeasurement(m, QVariantList{"A1", "zz", 3}, QVariantList{"12", "x"});
        // The handler captures local variables by reference and a failing check returns from the
        // test, so it is disconnected before the first check.
        disconnect(again);
        QCOMPARE(nested, 1);
        QVERIFY(log.contains("about to export devices (A1, zz, 3) and tracks (12, x)"));
        // Both lines appear once although export was called twice, so the inner call has to be
        // dropped before it reaches either of them.
        QCOMPARE(log.count(" Measurement to export: " + m->generateFileName()), 1);
        QCOMPARE(log.count(" Measurement, export: "), 1);
        // wait() sees only signals sent after it begins, so an export that has already finished is
        // recognised by the count first.
        QVERIFY(done.count() == 1 || done.wait(10000));
        // "A1" is the device a1; "zz" reads as 0 and "3" as device 3: neither has tracks.
        QCOMPARE(log.count(" Measurement, GENERIC export started: "), 1);
        QVERIFY(log.contains("for device: a1"));
        // The lock is free again afterwards.
        QSignalSpy doneAgain(m, &Measurement::allExportsDone);
        controller->exportMeasurement(m);
        QVERIFY(doneAgain.count() == 1 || doneAgain.wait(10000));
        // Without a device selection both devices are exported: one start from the first export
        // plus two from this one make 3.
        QCOMPARE(log.count(" Measurement, GENERIC export started: "), 3);
    }

    // ---- sample data ----------------------------------------------------------------------------

    void sampleDataBesideTheProgramIsImportedAndListed()
    {
        storeRecord(0x91, 0, kMorning);
        // A real record is saved, read back as bytes and then deleted, so the archive holds valid
        // content and only the import can bring the file back.
        const QByteArray record = readFile(recordPath(0x91));
        QVERIFY(!record.isEmpty());
        QVERIFY(QFile::remove(recordPath(0x91)));
        QVERIFY(writeZip(sampleArchive, {{"91.nxm", record}}));
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        LogCapture log;
        controller->loadSampleData();
        QVERIFY(log.contains("Quelto loads sample data"));
        // The import's "Ready", then the reload's.
        QVERIFY(QTest::qWaitFor([&] { return controller->getMeasurementsOnHost().size() == 1; }, 10000));
        // The first two steps belong to the import, so the search begins at index 2 and finds the
        // "Ready" of the reload. Starting at 0 would already be satisfied by the import's own
        // "Ready".
        QVERIFY(waitForReady(io, 2));
        const QList<QPair<QString, double>> expected{
            {"Importing...", -1}, {"Ready", 1}, {"Initializing...", -1}, {"Ready", 1}};
        QCOMPARE(progressOf(io), expected);
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"91"});
        QVERIFY(QFileInfo::exists(recordPath(0x91)));
        QVERIFY(log.contains("sample data copied, reloading..."));
    }

    void missingSampleDataLeavesTheListAlone()
    {
        controller->addMeasurementOnHost(0x92);
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        LogCapture log;
        controller->loadSampleData();
        QVERIFY(log.contains("sample data not available!"));
        // Delivers whatever may have been queued, so that a late progress step would still be
        // counted by the check that follows.
        QCoreApplication::processEvents();
        QCOMPARE(io.count(), 0);
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"92"});
    }

    void hostileSampleDataWritesNothingOutsideTheDataFolder()
    {
        // This record is on disk but not listed. Its appearance in the list later shows that the
        // reload took place after the import.
        storeRecord(0x93, 0, kMorning);
        const QString outside = QDir(QueltoHelper::getInstance()->getDataPath()).absoluteFilePath("../escaped.nxm");
        // The first three entries, a parent path, an absolute path and a symbolic link, must each
        // be skipped with one warning. The last, in a subfolder, must still be unpacked, so a
        // refused entry does not end the import.
        QVERIFY(writeZip(sampleArchive, {{"../escaped.nxm", "x"},
                                         {"/tmp/quelto-absolute.nxm", "x"},
                                         {"link", "/tmp", true},
                                         {"inner/ok.txt", "fine"}}));
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        LogCapture log;
        controller->loadSampleData();
        QVERIFY(QTest::qWaitFor([&] { return controller->getMeasurementsOnHost().size() == 1; }, 10000));
        QVERIFY(waitForReady(io, 2));
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo::exists("/tmp/quelto-absolute.nxm"));
        // Asks for the link itself, because QFileInfo::exists() would follow it and report on its
        // target.
        QVERIFY(!QFileInfo(QueltoHelper::getInstance()->getDataPath() + "link").isSymLink());
        QVERIFY(QFileInfo::exists(QueltoHelper::getInstance()->getDataPath() + "inner/ok.txt"));
        QCOMPARE(log.count(" Sample data skips entry", QtWarningMsg), 3);
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"93"});
    }

    void unreadableSampleDataReloadsTheListAsBefore()
    {
        storeRecord(0x94, 0, kMorning);
        // The file begins with the signature of a zip entry but has no valid structure after it,
        // so opening it as an archive fails although the file exists.
        QVERIFY(writeFile(sampleArchive, "PK\x03\x04 not really an archive"));
        QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
        LogCapture log;
        controller->loadSampleData();
        QVERIFY(QTest::qWaitFor([&] { return controller->getMeasurementsOnHost().size() == 1; }, 10000));
        // A failed import has to send its two progress steps as well, otherwise the "Ready" of the
        // reload would not be found from index 2 on.
        QVERIFY(waitForReady(io, 2));
        QCOMPARE(log.count(" Sample data from", QtWarningMsg), 1);
        // The record saved before the import is listed, so the reload runs even when the archive
        // gave nothing.
        QCOMPARE(listedIds(*controller->getMeasurementsOnHostModel()), QStringList{"94"});
    }
};

QUELTO_TEST_CLASS(MeasurementControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementController.moc"
