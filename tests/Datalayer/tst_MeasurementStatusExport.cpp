// A measurement's status from the states of its kit copies, the exporter of
// its edition, and the scheduling of its exports with their completion.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Stands for a kit class with an order of its own: the activity edition's
// states, compared by rank and not by number (configured, initialized,
// running, stopped, uploading, uploaded, processing, processed).
class RankedKit : public TestKit
{
    Q_OBJECT
public:
    using TestKit::TestKit;
    // Tells whether state `isHigher` has come at least as far as `than`. Uploading (6) against
    // uploaded (4) compares ranks 5 and 6 and is false, though 6 is the larger number; processing
    // (7) against uploaded compares 7 and 6 and is true. An unlisted `than` is met by every state.
    bool isMinimumKitState(int isHigher, int than) const override
    {
        static const QMap<int, int> rank{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {6, 5}, {4, 6}, {7, 7}, {5, 8}};
        if (!rank.contains(than))
            return true;
        // An unlisted state gets rank 0, below every listed one, so it meets no listed state.
        return rank.value(isHigher, 0) >= rank.value(than);
    }
};

// Enters RankedKit as the kit class of an edition while it lives.
struct RankedKitEdition
{
    int edition;
    explicit RankedKitEdition(int e)
        : edition(e)
    {
        KitEditions::KitClass kitClass;
        kitClass.create = []() -> Kit* { return new RankedKit(0); };
        KitEditions::setKitClass(edition, kitClass);
    }
    // Runs also when a failing check leaves the test early, so the entry does not reach the next
    // row.
    ~RankedKitEdition() { KitEditions::clearKitClass(edition); }
};

// A kit copy in the given state: `ranked` picks the class.
void addCopy(Measurement* m, quint64 id, int state, bool ranked)
{
    Kit* kit = ranked ? new RankedKit(id) : new TestKit(id);
    kit->setKitAttribute(Kit::ATTR_KIT_STATE, state);
    m->addKit(kit);
}

// For the end of a test that used addCopy: frees the kits, then empties the measurement's own list
// through its pointer, so that the measurement is not left with pointers to deleted kits. Call it
// while the measurement still lives.
void deleteCopies(Measurement* m)
{
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
}

// Adds no behaviour. Q_OBJECT gives it a meta-object and so a class name of its own, by which the
// test tells that the replaced factory was used.
class TaggedExporter : public Exporter
{
    Q_OBJECT
public:
    using Exporter::Exporter;
};

constexpr quint64 kDevices[] = {0xa1, 0xb2, 0xc3};

// Three devices with a pressure and a temperature track each.
Measurement* measurementWithDevices(quint64 id)
{
    auto* m = new Measurement(nullptr, id);
    m->setLabel(QStringLiteral("Run"));
    m->setSamplingRate(10);
    m->setStartTime(QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9)));
    for (quint64 serial : kDevices) {
        m->addDeviceToMeasurement(serial);
        m->AddTrackFromID(serial, Track::MS5637_PRESS, 0)->addScalarSample(1, 1);
        m->AddTrackFromID(serial, Track::MS5637_TEMP, 0)->addScalarSample(2, 2);
    }
    return m;
}

// Lists the whole export folder and not the files of one run, so its size is the number of files
// an export wrote when the folder was empty before.
QStringList exportedFiles()
{
    return QDir(QueltoHelper::getInstance()->getExportPath()).entryList({"*.csv"}, QDir::Files, QDir::Name);
}

// The hub's IO progress reports, collected on the test's thread: the
// exporters report from pool threads, so a spy's list would be written by
// several threads at once.
class ProgressLog : public QObject
{
public:
    // With this object as context and a queued connection, the lambda runs in this object's thread
    // whichever thread emitted, so `reports` needs no lock. The connection also ends with the
    // object, whose pointer the lambda holds.
    ProgressLog()
    {
        connect(
            NotificationHub::instance(), &NotificationHub::progressIO, this,
            [this](const QString& info, double progress) {
                reports.append({info, progress});
            },
            Qt::QueuedConnection);
    }
    // Delivers the reports queued so far and counts the final ones among them. It does not wait
    // for exports still running, so let those finish before calling it.
    int doneReports()
    {
        QCoreApplication::sendPostedEvents(this);
        int count = 0;
        for (const auto& report : qAsConst(reports)) {
            if (report.first == QStringLiteral("Done Exporting measurement") && report.second == 1.0)
                ++count;
        }
        return count;
    }

private:
    QList<QPair<QString, double>> reports;
};

} // namespace

class MeasurementStatusExportTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        writeRawSetting("dateFormat", "dd.MM.yy");
        writeRawSetting("timeFormat", "hh:mm:ss");
    }
    // The order matters: pool tasks may still post events, so they end first, then the events are
    // delivered, and the storage threads are flushed last, with what both have queued.
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        flushStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void isInKitStateCountsCopiesOfTheRunningClass_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("classes"); // R ranked, T other class
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("expected");
        const int none = Measurement::STATUS_NONE;
        const int partly = Measurement::STATUS_PARTLY;
        const int all = Measurement::STATUS_COMPLETELY;
        // clang-format off
        QTest::newRow("no copies") << 1 << "" << QList<int>{} << 2 << none;
        // One of two counted copies has reached the asked state: partly. None gives none, and both
        // give completely.
        QTest::newRow("running and configured") << 1 << "RR" << QList<int>{2, 0} << 2 << partly;
        QTest::newRow("both running") << 1 << "RR" << QList<int>{2, 2} << 2 << all;
        // By number 6 would pass 4; by the class's rank uploading is still below uploaded.
        QTest::newRow("uploading is not uploaded") << 1 << "R" << QList<int>{6} << 4 << none;
        QTest::newRow("processing is uploaded") << 1 << "R" << QList<int>{7} << 4 << all;
        // The T kit is left out of the count, so the R kit alone decides, and configured is below
        // running.
        QTest::newRow("other class skipped") << 1 << "RT" << QList<int>{0, 9} << 2 << none;
        // Kits are present but none counts, so none is behind and the answer is completely. The
        // row without any copies gives none instead.
        QTest::newRow("only skipped kits") << 1 << "T" << QList<int>{0} << 2 << all;
        // Both kits are merely configured, yet completely is expected: in edition 2 the states of
        // the copies hold nothing back, even with their class entered for it.
        QTest::newRow("edition without counted kits") << 2 << "RR" << QList<int>{0, 0} << 2 << all;
        // Processing has rank 7 and meets uploaded at rank 6; stopped has rank 4 and does not.
        QTest::newRow("kolm by its class's order") << 3 << "RR" << QList<int>{7, 3} << 4 << partly;
        // clang-format on
    }
    void isInKitStateCountsCopiesOfTheRunningClass()
    {
        QFETCH(int, edition);
        QFETCH(QString, classes);
        QFETCH(QList<int>, states);
        QFETCH(int, state);
        QFETCH(int, expected);
        writeRawSetting("selectedApp", edition);
        // Entered for the same edition that was just selected as the running one, which makes the
        // R kits copies of the running class.
        RankedKitEdition kitClass(edition);
        OwnedMeasurement m(new Measurement(nullptr, 0x51));
        // `classes` holds one letter for each state, and every copy gets an id of its own.
        for (int i = 0; i < states.size(); ++i)
            addCopy(m.get(), 0x100 + i, states.at(i), classes.at(i) == 'R');
        QCOMPARE(int(m->isInKitState(state)), expected);
        QCOMPARE(int(m->isInKitStateQML(state)), expected);
        deleteCopies(m.get());
    }

    void statusRisesWithTheKitsAndNeverFalls()
    {
        writeRawSetting("selectedApp", 1);
        RankedKitEdition kitClass(1);
        OwnedMeasurement m(new Measurement(nullptr, 0x52));
        QSignalSpy changed(m.get(), &Measurement::measurementStatusChanged);
        QSignalSpy saved(m.get(), &Storable::persistentChanged);
        addCopy(m.get(), 0x1, 0, true); // configured
        // A configured kit does not move the status, and the return value says that nothing
        // changed.
        QVERIFY(!m->updateMeasurementStatus());
        QCOMPARE(int(m->getMeasurementStatus()), int(Measurement::MEASUREMENT_PENDING));
        Kit* kit = m->getKit(0x1);
        kit->setKitAttribute(Kit::ATTR_KIT_STATE, 2); // running
        // Adding the kit and setting its state may have signalled too; cleared here, the count
        // below belongs to the update alone.
        saved.clear();
        QVERIFY(m->updateMeasurementStatus());
        QCOMPARE(int(m->getMeasurementStatus()), int(Measurement::MEASUREMENT_ACTIVE));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(saved.count(), 1);
        kit->setKitAttribute(Kit::ATTR_KIT_STATE, 3); // stopped
        QVERIFY(m->updateMeasurementStatus());
        QCOMPARE(int(m->getMeasurementStatus()), int(Measurement::MEASUREMENT_FINISHED));
        kit->setKitAttribute(Kit::ATTR_KIT_STATE, 2);
        // The kit going back to running, and then to configured, leaves the status finished and
        // the update returns false.
        QVERIFY(!m->updateMeasurementStatus());
        kit->setKitAttribute(Kit::ATTR_KIT_STATE, 0);
        QVERIFY(!m->updateMeasurementStatus());
        QCOMPARE(int(m->getMeasurementStatus()), int(Measurement::MEASUREMENT_FINISHED));
        // Two changes in all, to active and to finished; the updates that returned false signalled
        // none.
        QCOMPARE(changed.count(), 2);
        deleteCopies(m.get());
    }

    void createExporterFollowsMeasurementType()
    {
        // The edition exporters are entered with the first exporter made.
        OwnedMeasurement first(new Measurement(nullptr, 0x52));
        delete first->createExporter();
        // The factories are shared by the whole process, so the present one is kept and put back
        // at the end for the tests that follow.
        const Exporter::Factory previous = Exporter::editionFactory(3);
        QVERIFY(previous != nullptr);
        Exporter::setEditionFactory(
            3, [](QObject* parent, Measurement* m) -> Exporter* { return new TaggedExporter(parent, m); });
        writeRawSetting("selectedApp", 0); // the running edition plays no part
        OwnedMeasurement m(new Measurement(nullptr, 0x53));
        // The stand-in's name as its file's namespace prints it.
        const QMap<int, QString> classes{{0, "Exporter"},
                                         {1, "MerlaExporter"},
                                         {3, QString::fromLatin1(TaggedExporter::staticMetaObject.className())},
                                         {4, "Exporter"}};
        for (auto it = classes.constBegin(); it != classes.constEnd(); ++it) {
            m->setMeasurementType(it.key());
            // Each exporter is a child of the measurement and goes with it, so none is deleted
            // here. Types 0 and 4 get the plain Exporter.
            Exporter* exporter = m->createExporter();
            QCOMPARE(exporter->parent(), m.get());
            QCOMPARE(QString(exporter->metaObject()->className()), it.value());
        }
        Exporter::setEditionFactory(3, previous);
    }

    void genericExportSchedulesTheAskedDevicesAndTracks_data()
    {
        QTest::addColumn<QList<quint64>>("devices");
        QTest::addColumn<QList<int>>("tracks");
        QTest::addColumn<int>("files");
        QTest::addColumn<QList<quint32>>("blackList");
        // clang-format off
        QTest::newRow("every device and track") << QList<quint64>{} << QList<int>{} << 3 << QList<quint32>{};
        QTest::newRow("two of three") << QList<quint64>{0xa1, 0xc3} << QList<int>{} << 2 << QList<quint32>{};
        // 0xdd has no track list and is passed over without stopping the export of 0xb2.
        QTest::newRow("one without list skipped") << QList<quint64>{0xb2, 0xdd} << QList<int>{} << 1 << QList<quint32>{};
        // The tracks asked for reach the exporter as their opposite: of the device's two tracks
        // the one not named, 0x0211, lands on the black list.
        QTest::newRow("pressure only") << QList<quint64>{0xa1} << QList<int>{0x0210} << 1 << QList<quint32>{0x0211};
        // clang-format on
    }
    void genericExportSchedulesTheAskedDevicesAndTracks()
    {
        QFETCH(QList<quint64>, devices);
        QFETCH(QList<int>, tracks);
        QFETCH(int, files);
        QFETCH(QList<quint32>, blackList);
        // Set before Export, since the exporters it makes are checked for this tolerance below.
        writeRawSetting("Exporter/sampleLookupTolerance", 3);
        OwnedMeasurement m(measurementWithDevices(0x54));
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        ProgressLog progress;
        m->Export(QSet<quint64>(devices.begin(), devices.end()), QSet<int>(tracks.begin(), tracks.end()));
        QCOMPARE(done.count(), 0); // the exports report through the event loop
        // Taken before the event loop runs again, while the scheduled exporters are still waiting
        // to report.
        const QList<Exporter*> exporters = m->findChildren<Exporter*>();
        QCOMPARE(exporters.size(), files);
        for (Exporter* exporter : exporters) {
            QCOMPARE(exporter->getEnforcedSampleTolerance(), qint64(3));
            QCOMPARE(exporter->getExportMode(), Exporter::EXPORT_SPARSE);
            QCOMPARE(exporter->getBlackList(), blackList);
        }
        // Spins the event loop until the first report. The pool and the queued events are then
        // drained and the count is compared again, so that a second report, such as one for each
        // device, would be noticed.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 120000);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(done.count(), 1);
        QCOMPARE(progress.doneReports(), 1);
        QCOMPARE(exportedFiles().size(), files);
        if (!tracks.isEmpty()) {
            // The path and the name are joined without a separator, so the export path has to end
            // in one. The row with tracks asks for one device, so the first file is its only one.
            const QByteArray text = readFile(QueltoHelper::getInstance()->getExportPath() + exportedFiles().first());
            QVERIFY(text.contains("Pressure [mbar]"));
            QVERIFY(!text.contains("Temperature"));
        }
    }

    // Without the mend an export that scheduled nothing never reported
    // done, and the screens waited for ever.
    void exportWithNothingScheduledNeverReportedDone_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withLists");
        // This measurement has no devices at all, so asking for every device still finds none.
        QTest::newRow("generic without track lists") << 0 << false;
        QTest::newRow("generic, asked device has no list") << 0 << true;
        // Here the three devices have lists and all are asked for, yet edition 1's export
        // schedules nothing.
        QTest::newRow("edition exporter not built in") << 1 << true;
    }
    void exportWithNothingScheduledNeverReportedDone()
    {
        QFETCH(int, type);
        QFETCH(bool, withLists);
        OwnedMeasurement m(withLists ? measurementWithDevices(0x55) : new Measurement(nullptr, 0x55));
        m->setMeasurementType(type);
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        ProgressLog progress;
        LogCapture log;
        // 0xdd is asked for just in the generic row with lists; the other rows pass an empty set,
        // which means every device.
        m->Export(withLists && type == 0 ? QSet<quint64>{0xdd} : QSet<quint64>{});
        QCOMPARE(done.count(), 1); // at once, inside Export
        QCOMPARE(progress.doneReports(), 1);
        QVERIFY(log.contains(QStringLiteral("has nothing to export")));
        // No exporter may stay behind as a child when nothing was scheduled.
        QVERIFY(m->findChildren<Exporter*>().isEmpty());
    }
};

QUELTO_TEST_CLASS(MeasurementStatusExportTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementStatusExport.moc"
