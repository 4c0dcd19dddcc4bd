// Kit runs of the activity-monitoring processor: which kits run, the permits,
// the states and processed versions they leave, the single end of a run,
// target values against kernels, and the annotations and measurement ratios.
#include "support/TryTimeouts.h"
#include "DSP/MerlaProbe.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::MerlaPerson;

namespace {

constexpr quint64 kHip = MerlaPerson::kHip;
constexpr quint64 kBackpack = MerlaPerson::kBackpack;

// Sixty seconds of data keep a run short. The function hands out a fresh copy, so a test can
// switch parts off in it before building its person without touching another test.
MerlaPerson::Parts minute()
{
    MerlaPerson::Parts parts;
    parts.seconds = 60;
    return parts;
}

// Reads the state through the base class attribute as an int, which is why the tests cast the
// enumerator to int: QCOMPARE wants both sides to have the same type.
int stateOf(Kit* kit)
{
    return kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt();
}

// Tests that depend on this setting write it themselves, after building the person and before
// building the processor. Keep that order when adding a test.
void preferTargets(bool prefer)
{
    quelto::test::writeRawSetting(QStringLiteral("MERLA/PreferTargetValues"), prefer);
}

} // namespace

// The run tests share one pattern: build a person, build the probe on its measurement, attach the
// watchers, start, wait for the end, then compare kit state, processed version, log and tracks.
// Other tests call a single method of the probe directly and need no watcher. Processing goes
// through the global thread pool and the storage threads, so both must be idle before the next
// test begins.
class MerlaProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // QtTest calls this after each test function and each data row, also after a failed one. The
    // pool is waited for first, so that a task still running cannot hand more work to the storage
    // threads once they have been drained.
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        // Two tests change the size of the global pool, one to 8 and one to 1. Without the reset
        // the tests after them would run with that size.
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
        quelto::test::drainStorageThreads();
    }

    void identity()
    {
        MerlaPerson person(minute());
        auto p = std::make_unique<MerlaProbe>(person.measurement());
        QCOMPARE(p->AppIdentifier(), QStringLiteral("MERLA"));
        QCOMPARE(p->SetupIdentifier(), QStringLiteral("MERLA Processor"));
        // The processor sits in a unique_ptr so that it can be destroyed here, while the person
        // and its log are still alive to show the destructor's line.
        p.reset();
        QVERIFY(person.fixture().log().contains(QStringLiteral("qu.Dsp:  Merla Processor got destroyed.")));
    }

    void processedKitsRunOnlyWhenForced_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("not forced") << false;
        QTest::newRow("forced") << true;
    }
    // Both kits are marked processed by hand before the run. The state cannot tell the two rows
    // apart, since it ends as processed either way; the totals, the schedule lines, the processed
    // version and the heart-rate track do.
    void processedKitsRunOnlyWhenForced()
    {
        QFETCH(bool, force);
        MerlaPerson person(minute());
        person.kit()->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSED);
        MerlaKit* second = person.addKit(0x2b, MerlaKit::STATE_PROCESSED);
        QVERIFY(second);
        MerlaProbe p(person.measurement());
        // The watchers must be attached before the start: the unforced run ends inside the call,
        // and a watcher created afterwards would wait for a signal that has already gone by.
        RunWatch watch(&p);
        StatesAtEnd atEnd(&p, {person.kit(), second});
        auto& log = person.fixture().log();
        p.startProcessingAllKits(force);
        if (!force) {
            // Nothing to do: the run ends before the call returns.
            QCOMPARE(log.count(QStringLiteral(" \t schedule startProcessKit ")), 0);
            QVERIFY(person.fixture().progressProcess().count() >= 1);
            QCOMPARE(person.fixture().progressProcess().last().at(0).toString(),
                     QStringLiteral("All processings done"));
        }
        QVERIFY(watch.wait());
        QCOMPARE(p.total(), force ? 2 : 0);
        QCOMPARE(log.count(QStringLiteral(" \t schedule startProcessKit ")), force ? 2 : 0);
        // The states were taken when the end was signalled, not after the wait. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(atEnd.taken(), (QList<int>{MerlaKit::STATE_PROCESSED, MerlaKit::STATE_PROCESSED}));
        for (Kit* kit : {static_cast<Kit*>(person.kit()), static_cast<Kit*>(second)}) {
            QCOMPARE(stateOf(kit), int(MerlaKit::STATE_PROCESSED));
            // Setting the state by hand leaves the version at 0.0, so 1.01 can come only from this
            // run.
            QCOMPARE(kit->getProcessedVersion(ProcessorController::KMerlaProcessor), force ? 1.01 : 0.0);
        }
        QCOMPARE(person.fixture().track(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s) != nullptr, force);
    }

    // An unforced request for a kit that is already processed is turned away inside
    // startProcessKit: the log shows it entering and returning once, nothing is counted or
    // computed, yet the end is still signalled. A caller waiting for the end relies on that.
    void singleRequestForProcessedKitEndsUnprocessed()
    {
        MerlaPerson person(minute());
        person.kit()->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSED);
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        p.startProcessKit(false, QStringLiteral("1a"));
        QVERIFY(watch.wait());
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
        QCOMPARE(person.kit()->getProcessedVersion(ProcessorController::KMerlaProcessor), 0.0);
        QCOMPARE(person.fixture().track(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s), nullptr);
        QCOMPARE(p.total(), 0);
        auto& log = person.fixture().log();
        QCOMPARE(log.count(QStringLiteral("1a \t in startProcessKit ")), 1);
        QCOMPARE(log.count(QStringLiteral("1a \t returning from startProcessKit ")), 1);
    }

    void singleRequestProcessesAndCounts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("lower case") << "1a";
        QTest::newRow("upper case") << "1A";
    }
    // The id is hex text and matches in either case. The log lines say "Person 1a" for both rows,
    // so the search below needs no variant for "1A".
    void singleRequestProcessesAndCounts()
    {
        QFETCH(QString, id);
        MerlaPerson person(minute());
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        StatesAtEnd atEnd(&p, {person.kit()});
        QSignalSpy failed(&p, &Processor::ProcessingFailed);
        p.startProcessKit(false, id);
        QVERIFY(watch.wait());
        QCOMPARE(failed.count(), 0);
        // Processed already when the end was reported (it was set after).
        QCOMPARE(atEnd.taken(), QList<int>{MerlaKit::STATE_PROCESSED});
        // A single request is counted like a scheduled kit: the total rises to 1 and the remaining
        // count is back at 0 when the run has ended.
        QCOMPARE(p.total(), 1);
        QCOMPARE(p.remaining(), 0);
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
        QCOMPARE(person.kit()->getProcessedVersion(ProcessorController::KMerlaProcessor), 1.01);
        // The steps in their order, each group once.
        const QStringList order = {
            " \t wants to aquire semaphore",      " \t end sanitize deviceBackPack", " \t end sanitize deviceHip",
            " \t start hr calculations ",         " \t end hr calculations ",        " \t start pressure filt",
            " \t start classification / energy ", " \t start speed and distance ",   " \t start one minute average ",
            " \t start minutes per activity ",    " \t start daylistats ",           " \t start save and release hip",
            " \t released processing semaphore"};
        const QStringList lines = person.fixture().log().lines();
        // Index of the last line matched. Each search starts one line further on, so a step logged
        // too early is not found, while other lines may stand in between. A text that is not found
        // leaves found at -1, which is never greater than at, and the check names that text.
        int at = -1;
        for (const QString& text : order) {
            int found = -1;
            for (int i = at + 1; i < lines.size(); ++i) {
                if (lines.at(i) == QStringLiteral("qu.Progress: Person 1a") + text) {
                    found = i;
                    break;
                }
            }
            QVERIFY2(found > at, qPrintable(text));
            at = found;
        }
    }

    // Holds kits inside the processing section to show that four permits exist and that the fifth
    // kit has to wait for one. The person's own kit is marked processed, so the unforced start
    // skips it and exactly the five kits added here run.
    void fifthKitWaitsForAPermit()
    {
        MerlaPerson::Parts parts = minute();
        parts.hip = false;
        parts.backpack = false;
        MerlaPerson person(parts);
        preferTargets(false);
        // The pool must have more threads than there are kits, because a held kit blocks its
        // thread. With four threads the pool itself would stop the fifth kit, and the test would
        // pass without any permits.
        QThreadPool::globalInstance()->setMaxThreadCount(8);
        // Five kits on hip devices of their own, so no track list lock
        // serialises them: only the permits do.
        person.kit()->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSED);
        QList<MerlaKit*> kits;
        for (int i = 0; i < 5; ++i) {
            // Serials 0x600 to 0x604, one per kit, each added as a device with its own three raw
            // acceleration tracks of 512 samples.
            const quint64 hip = 0x600 + quint64(i);
            person.fixture().addDevice(hip);
            for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
                person.fixture().addScalarTrack(hip, id, 0, 512, 1, [](quint32 n) { return double(n % 7); });
            MerlaKit* kit = person.addKit(0x70 + quint64(i), MerlaKit::STATE_UPLOADED);
            QVERIFY(kit);
            // Serials are stored as hex text without a prefix, so 0x600 becomes "600" and leads to
            // the device added above. No device is added for backpack serial "0".
            kit->setKitAttribute(MerlaKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
            kit->setKitAttribute(MerlaKit::ATTR_BACKPACK_SERIAL, QStringLiteral("0"));
            kits << kit;
        }
        MerlaProbe p(person.measurement());
        // Must be set before the start, otherwise the first kits could pass the gate unhindered.
        p.gated = true;
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        // Four kits inside alone would not show that the fifth is waiting, as it might not have
        // started yet. The fifth "wants to aquire" line proves that it has reached the semaphore,
        // and the checks below then find no free permit and still four entries.
        QTRY_COMPARE_WITH_TIMEOUT(p.inside.loadAcquire(), 4, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(person.fixture().log().count(QStringLiteral(" \t wants to aquire semaphore")), 5,
                                  60000);
        QCOMPARE(p.permitsFree(), 0);
        QCOMPARE(p.entered.loadAcquire(), 4);
        QCOMPARE(watch.done, 0);
        // One release per kit, the waiting one included. With four, the fifth kit would get its
        // permit, stop at the gate and keep the run from ending.
        p.gate.release(5);
        QVERIFY(watch.wait());
        QCOMPARE(p.entered.loadAcquire(), 5);
        // The highest number seen at one time over the whole run, so it also covers the moment
        // when the fifth kit moved in as another left.
        QCOMPARE(p.maxInside.loadAcquire(), 4);
        QCOMPARE(p.total(), 5);
        QCOMPARE(p.remaining(), 0);
        // One line for the whole run, not one per kit.
        QCOMPARE(person.fixture().log().count(QStringLiteral(" \t Finished processing!!!!")), 1);
        for (MerlaKit* kit : qAsConst(kits))
            QCOMPARE(stateOf(kit), int(MerlaKit::STATE_PROCESSED));
    }

    void targetValuesOrKernels_data()
    {
        QTest::addColumn<bool>("prefer");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("kernels");
        // clang-format off
        QTest::newRow("raw, setting false") << false << true  << true;
        QTest::newRow("raw, setting true")  << true  << true  << false;
        QTest::newRow("no raw, false")      << false << false << false;
        // clang-format on
    }
    // The kernels run when raw tracks exist and the setting is false; in the other two rows the
    // device's target values are used. The choice is checked in four places: the steps registered
    // for progress, the log, the computed track and the source of the relevant counts.
    void targetValuesOrKernels()
    {
        QFETCH(bool, prefer);
        QFETCH(bool, raw);
        QFETCH(bool, kernels);
        // Seven minutes: the resting-rate estimate writes the kit's values.
        MerlaPerson::Parts parts;
        parts.seconds = 420;
        parts.raw = raw;
        MerlaPerson person(parts);
        preferTargets(prefer);
        MerlaProbe p(person.measurement());
        // The kit's entries, seen while the kit runs (the heart-rate step
        // writes the kit's attributes on the run's thread).
        QStringList keys;
        // The direct connection runs the lambda at once on the thread that changes the kit, while
        // the progress table still holds the kit's steps. A queued one would run later on the
        // test's thread, when the entries may be gone, as the last check of this test shows. The
        // first non-empty answer is kept, and the test reads it only after the wait.
        QObject::connect(
            person.kit(), &Storable::persistentChanged, &p,
            [&](Storable*) {
                if (keys.isEmpty())
                    keys = p.progressKeys(person.kit());
            },
            Qt::DirectConnection);
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        // These six steps are registered only when the kernels run. They are the whole difference
        // between the two sizes checked below: 19 - 6 = 13.
        const QStringList computed = {Processor::devTrackID(kHip, Track::DSP_MERLA_COUNTS_X),
                                      Processor::devTrackID(kHip, Track::DSP_MERLA_COUNTS_Y),
                                      Processor::devTrackID(kHip, Track::DSP_MERLA_COUNTS_Z),
                                      Processor::devTrackID(kHip, Track::DSP_MERLA_STEPS),
                                      Processor::devTrackID(kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG),
                                      Processor::devTrackID(kBackpack, Track::DSP_VEC_MAG_ACC)};
        for (const QString& key : computed)
            QCOMPARE(keys.contains(key), kernels);
        // Total energy and the one-minute statistics are registered in both modes. The 7 is a
        // column number, which becomes part of the key.
        QVERIFY(keys.contains(Processor::devTrackID(kHip, Track::DSP_MERLA_TOTAL_EE)));
        QVERIFY(keys.contains(Processor::devTrackID(kHip, Track::DSP_MERLA_60S_STAT, 7)));
        QCOMPARE(keys.size(), kernels ? 19 : 13);
        auto& log = person.fixture().log();
        QCOMPARE(log.count(QStringLiteral(" \t start countsX Hip")), kernels ? 1 : 0);
        QCOMPARE(person.fixture().track(kHip, Track::DSP_MERLA_COUNTS_X) != nullptr, kernels);
        const auto relevant = person.fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_RELEVANT);
        // The relevant counts must equal the computed X counts when the kernels ran and the
        // device's X target values otherwise.
        const auto source =
            person.fixture().scalars(kHip, kernels ? Track::DSP_MERLA_COUNTS_X : Track::DSP_MERLA_COUNTS_X_TARGET);
        // Two empty lists would compare equal, so the values must be shown to exist first.
        QVERIFY(!relevant.isEmpty());
        QCOMPARE(relevant, source);
        // The end of the run takes the kit's steps out of the progress table.
        QCOMPARE(p.progressKeys(person.kit()), QStringList());
    }

    // Each row puts one annotation at sample number 128. The expected list holds start and end in
    // turn, with the end at start plus duration: 128 + 64 = 192.
    void kitAnnotations_data()
    {
        QTest::addColumn<QVariantMap>("annotation");
        QTest::addColumn<bool>("tagTrack");
        QTest::addColumn<QList<quint32>>("expected");
        const QVariantMap lower{{"duration", 64}, {"kitIDs", QStringList{"1a"}}};
        // Unlike the id given to startProcessKit, the ids in an annotation match only in lower
        // case, so this row expects no range.
        const QVariantMap upper{{"duration", 64}, {"kitIDs", QStringList{"1A"}}};
        // The kit is found although it is not the first id in the list. Without a duration the
        // range is still reported, but empty: 128 to 128.
        const QVariantMap noDuration{{"kitIDs", QStringList{"7", "1a"}}};
        // 128 + 4294967295 does not fit into 32 bits and would wrap around to 127, an end before
        // the start. The end has to stop at the largest quint32 instead.
        const QVariantMap huge{{"duration", 4294967295u}, {"kitIDs", QStringList{"1a"}}};
        // A plain string counts as a list with one id.
        const QVariantMap oneText{{"duration", 64}, {"kitIDs", QStringLiteral("1a")}};
        // 26 equals 0x1a, but a number is not turned into hex text, so the kit is not matched.
        const QVariantMap idAsNumber{{"duration", 64}, {"kitIDs", 26}};
        const QVariantMap durationText{{"duration", QStringLiteral("64")}, {"kitIDs", QStringList{"1a"}}};
        // Text that is no number counts as duration 0, whereas "64" in the row above is read as
        // 64.
        const QVariantMap durationWord{{"duration", QStringLiteral("long")}, {"kitIDs", QStringList{"1a"}}};
        // Durations are rounded, not cut off: 63.6 gives 64 and the end 192, where truncation
        // would give 191.
        const QVariantMap fraction{{"duration", 63.6}, {"kitIDs", QStringList{"1a"}}};
        // Read as unsigned, -64 would become a huge duration and stretch the range to the last
        // sample number. Negative durations, whole or real, count as 0 instead.
        const QVariantMap negative{{"duration", -64}, {"kitIDs", QStringList{"1a"}}};
        const QVariantMap negativeReal{{"duration", -64.0}, {"kitIDs", QStringList{"1a"}}};
        // clang-format off
        QTest::newRow("names the kit")      << lower        << true  << QList<quint32>{128, 192};
        QTest::newRow("upper case")         << upper        << true  << QList<quint32>{};
        QTest::newRow("no duration")        << noDuration   << true  << QList<quint32>{128, 128};
        QTest::newRow("past the last")      << huge         << true  << QList<quint32>{128, 4294967295u};
        QTest::newRow("no annotations")     << lower        << false << QList<quint32>{};
        QTest::newRow("empty map")          << QVariantMap() << true << QList<quint32>{};
        QTest::newRow("one id as text")     << oneText      << true  << QList<quint32>{128, 192};
        QTest::newRow("id as a number")     << idAsNumber   << true  << QList<quint32>{};
        QTest::newRow("duration as text")   << durationText << true  << QList<quint32>{128, 192};
        QTest::newRow("duration no number") << durationWord << true  << QList<quint32>{128, 128};
        QTest::newRow("duration fraction")  << fraction     << true  << QList<quint32>{128, 192};
        QTest::newRow("negative duration does not reach the end") << negative     << true << QList<quint32>{128, 128};
        QTest::newRow("negative real does not reach the end")     << negativeReal << true << QList<quint32>{128, 128};
        // clang-format on
    }
    // Calls getKitAnnotations directly, without a run. The tag track belongs to the measurement's
    // own serial, not to the hip; when it is not there, no range comes back.
    void kitAnnotations()
    {
        QFETCH(QVariantMap, annotation);
        QFETCH(bool, tagTrack);
        QFETCH(QList<quint32>, expected);
        MerlaPerson person(minute());
        if (tagTrack)
            person.fixture().addMapTrack(MerlaPerson::kMeasurement, Track::USER_TAG_ONE, {{128, annotation}});
        MerlaProbe p(person.measurement());
        const auto ranges = p.getKitAnnotations(person.kit());
        QList<quint32> flat;
        for (const auto& r : ranges)
            flat << r.first << r.second;
        QCOMPARE(flat, expected);
    }

    // Expected are the recorded share of all minutes, the heart-rate share of the recorded
    // minutes, and a third ratio. For "two days", 600 + 50 = 650 of 2 * 1440 = 2880 minutes are
    // recorded, and 300 of those 650 have a heart rate. "no counts" would divide by zero in the
    // second ratio and must give 0. In "fractions" the minutes are cut to whole numbers per day
    // before adding: 100 + 100 = 200 and 50 + 0 = 50.
    void kitStats_data()
    {
        QTest::addColumn<QList<double>>("days"); // pairs of (count minutes, heart-rate minutes)
        QTest::addColumn<QList<double>>("expected");
        // clang-format off
        QTest::newRow("two days")   << QList<double>{600, 300, 50, 0}
                                    << QList<double>{650.0 / 2880.0, 300.0 / 650.0, 0.5};
        QTest::newRow("no counts")  << QList<double>{0, 10}
                                    << QList<double>{0, 0, 0};
        QTest::newRow("fractions")  << QList<double>{100.6, 50.9, 100.6, 0.4}
                                    << QList<double>{200.0 / 2880.0, 50.0 / 200.0, 1.0};
        // clang-format on
    }
    void kitStats()
    {
        QFETCH(QList<double>, days);
        QFETCH(QList<double>, expected);
        MerlaPerson person(minute());
        // One row per day, 5529600 sample numbers apart, so dividing the sample number by that
        // step gives the day: 0 for the first row, 1 for the second. Each row has 34 columns, of
        // which this test fills the first two with count minutes and heart-rate minutes.
        person.fixture().addVectorTrack(kHip, Track::DSP_MERLA_DAILY_STAT, 0, quint32(days.size() / 2), 5529600,
                                        [&](quint32 n) {
                                            QList<double> v;
                                            for (int c = 0; c < 34; ++c)
                                                v << 0.0;
                                            const int day = int(n / 5529600);
                                            v[0] = days.at(2 * day);
                                            v[1] = days.at(2 * day + 1);
                                            return v;
                                        });
        MerlaProbe p(person.measurement());
        p.calcKitStats(person.measurement()->getTrackList(kHip));
        for (int c = 0; c < 3; ++c) {
            const auto column = person.fixture().vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, c);
            // The result is a single row at sample number 1, whatever the number of days.
            QCOMPARE(column.keys(), QList<quint32>{1});
            QVERIFY2(std::fabs(column.value(1) - expected.at(c)) < 1e-12, qPrintable(QString::number(c)));
        }
    }

    // With no daily statistics the result track is not created at all. Days without any counts are
    // different: they give a row of zeros, as the "no counts" row above shows.
    void kitStatsWithoutDailyStatsWritesNothing()
    {
        MerlaPerson person(minute());
        MerlaProbe p(person.measurement());
        p.calcKitStats(person.measurement()->getTrackList(kHip));
        QCOMPARE(person.fixture().track(kHip, Track::DSP_MERLA_MEASUREMENT_STATS), nullptr);
    }

    // The measurement lists two ids but holds one kit. The total must come from the kits found,
    // because an id with no kit would never be counted down and the end would never be signalled.
    void idWithoutKitCopyIsNotCountedElseRunNeverEnds()
    {
        MerlaPerson person(minute());
        // An edition without kits records the id but makes no copy.
        quelto::test::writeRawSetting(QStringLiteral("selectedApp"), 5);
        MerlaKit orphan(0x3c);
        QVERIFY(person.measurement()->copyKitToMeasurement(&orphan) == nullptr);
        // Set to 1 before the processor is built, so that the value 5 applies to the copy attempt
        // alone.
        quelto::test::writeRawSetting(QStringLiteral("selectedApp"), 1);
        // Makes sure the id was recorded in spite of the null copy; otherwise the run below would
        // prove nothing.
        QCOMPARE(person.measurement()->getKitIDsInMeasurement().size(), 2);
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(p.total(), 1);
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
    }

    // Here the kit is lost after it was counted. Its task must still count down when it finds no
    // kit, or the remaining count would stay at 1 and the run would not end.
    void kitVanishingAfterSchedulingIsCountedDownElseRunNeverEnds()
    {
        MerlaPerson person(minute());
        MerlaKit* second = person.addKit(0x2b, MerlaKit::STATE_UPLOADED);
        QVERIFY(second);
        // One pool thread, held, so both kits are scheduled before either runs.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        // Starts with no permits, so the task below blocks and keeps the single pool thread busy
        // until release().
        QSemaphore hold;
        QThreadPool::globalInstance()->start([&hold] { hold.acquire(); });
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QCOMPARE(p.total(), 2);
        // Takes the pointer out of the measurement's list; the kit object itself is not deleted by
        // this.
        QVERIFY(person.measurement()->getKitListPointer()->removeOne(second));
        hold.release();
        QVERIFY(watch.wait());
        QCOMPARE(p.remaining(), 0);
        QCOMPARE(person.fixture().log().count(QStringLiteral("Kit to Process was returned NULLPTR for measurement: "),
                                              QtCriticalMsg),
                 1);
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
        // The run names the kit it could not process.
        QTRY_COMPARE(person.fixture().progressProcess().count(), 1);
        // The kit cannot be looked up any more, so the message carries the bare id "2b" and not a
        // name such as "Person 1a".
        QCOMPARE(person.fixture().progressProcess().last().at(0).toString(),
                 QStringLiteral("Processing failed for: 2b"));
    }

    // A run whose results could not be written (here a file stands where
    // one result track's folder goes) was reported like a processed one:
    // the kit marked processed, no failure for a waiter on the outcome.
    void unstoredResultsWereReportedAsProcessed()
    {
        MerlaPerson person(minute());
        // The path is made of measurement serial, device serial and track id, all in hex. It has
        // to be the very folder the heart-rate averages are stored in, or the file would block
        // nothing.
        const QString blocked = QueltoHelper::getInstance()->getDataPath()
                                + QString::number(MerlaPerson::kMeasurement, 16) + "/" + QString::number(kHip, 16) + "/"
                                + QString::number(int(Track::DSP_MERLA_HEARTRATE_AVG_2s), 16);
        QDir().mkpath(QFileInfo(blocked).path());
        QVERIFY(quelto::test::writeFile(blocked, "in the way"));
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        QSignalSpy failed(&p, &Processor::ProcessingFailed);
        // The measurement still announces completion once, also for a failed run; the failure
        // itself is told by ProcessingFailed.
        QSignalSpy completed(person.measurement(), &Measurement::signalProcessingComplete);
        p.startProcessKit(true, QStringLiteral("1a"));
        QVERIFY(watch.wait());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(completed.count(), 1);
        // The kit goes back to uploaded and gets no processed version, so a later unforced run
        // takes it up again.
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_UPLOADED));
        QCOMPARE(person.kit()->getProcessedVersion(ProcessorController::KMerlaProcessor), 0.0);
        QCOMPARE(
            person.fixture().log().count(QStringLiteral("Results of kit Person 1a could not be stored"), QtCriticalMsg),
            1);
        // The run's end names the kit, not "All processings done".
        QTRY_COMPARE(person.fixture().progressProcess().count(), 1);
        QCOMPARE(person.fixture().progressProcess().last().at(0).toString(),
                 QStringLiteral("Processing failed for: Person 1a"));
        // The second argument of the progress message is -1 when the run failed.
        QCOMPARE(person.fixture().progressProcess().last().at(1).toDouble(), -1.0);
        // The next run with the folder free stores and succeeds.
        QVERIFY(QFile::remove(blocked));
        failed.clear();
        p.startProcessKit(true, QStringLiteral("1a"));
        // The watcher has counted the end of the first run already, so the end of the second is
        // number two. The message count below goes on from the first run in the same way, while
        // the failure spy was cleared.
        QVERIFY(watch.wait(2));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
        QTRY_COMPARE(person.fixture().progressProcess().count(), 2);
        QCOMPARE(person.fixture().progressProcess().last().at(0).toString(), QStringLiteral("All processings done"));
    }

    // The stop comes before the start and must not be reset by it: the kit enters, gives up before
    // the heart-rate step and is reported as failed, even though the run was forced.
    void abortedKitReturnsToUploaded()
    {
        MerlaPerson person(minute());
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        QSignalSpy failed(&p, &Processor::ProcessingFailed);
        p.stopProcessing();
        p.startProcessKit(true, QStringLiteral("1a"));
        QVERIFY(watch.wait());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_UPLOADED));
        QCOMPARE(person.kit()->getProcessedVersion(ProcessorController::KMerlaProcessor), 0.0);
        QCOMPARE(person.fixture().log().count(QStringLiteral(" \t start hr calculations ")), 0);
        QCOMPARE(person.fixture().progressProcess().last().at(0).toString(), QStringLiteral("All processings aborted"));
    }

    // Inputs a kit may come with: each run ends once, sets the kit's state
    // and returns every pin it took.
    void badInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("no hip") << "no hip";
        QTest::newRow("no backpack") << "no backpack";
        QTest::newRow("no belt") << "no belt";
        QTest::newRow("single sample") << "single sample";
        QTest::newRow("NaN acceleration") << "nan";
        QTest::newRow("empty raw tracks") << "empty raw";
        QTest::newRow("heart rate of any value") << "wild belt";
        QTest::newRow("no start or stop time") << "no times";
    }
    void badInput()
    {
        QFETCH(QString, input);
        MerlaPerson::Parts parts = minute();
        parts.hip = input != "no hip";
        parts.backpack = input != "no backpack";
        parts.belt = input != "no belt" && input != "wild belt";
        // Raw tracks are left out for these three inputs because the loop below adds its own. The
        // belt is left out for "wild belt" for the same reason.
        parts.raw = input != "single sample" && input != "empty raw" && input != "nan";
        MerlaPerson person(parts);
        auto& f = person.fixture();
        const Track::TrackIDs raw[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        // Hip and backpack get the same tracks, so both devices meet the unusual input. For "nan"
        // a single sample, number 1000 of 3840, is spoiled on each axis.
        for (int axis = 0; axis < 3; ++axis) {
            for (quint64 device : {kHip, kBackpack}) {
                if (input == "single sample")
                    f.addScalarTrack(device, raw[axis], QList<quint32>{0}, QList<double>{1.0});
                else if (input == "empty raw")
                    f.addEmptyTrack(device, raw[axis]);
                else if (input == "nan")
                    f.addScalarTrack(device, raw[axis], 0, 3840, 1, [axis](quint32 n) {
                        return n == 1000 ? std::numeric_limits<double>::quiet_NaN()
                                         : MerlaPerson::hipAxis(n + 57600, axis);
                    });
            }
        }
        if (input == "wild belt") {
            // 30 and 249.9 lie inside the accepted range of 30 to 250; the others are negative,
            // zero, far too high, infinite or no number. They are placed 400 sample numbers apart
            // and used for both the heart rate and the RR interval.
            const QList<double> values = {
                -5,    0,  1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                249.9, 30, 500};
            QList<quint32> numbers;
            for (int i = 0; i < values.size(); ++i)
                numbers << quint32(i) * 400;
            f.addScalarTrack(kHip, Track::BLE_HEARTRATE, numbers, values);
            f.addScalarTrack(kHip, Track::BLE_RR_INTERVAL, numbers, values);
        }
        if (input == "no times") {
            person.measurement()->setStartTime(QDateTime());
            person.measurement()->setStopTime(QDateTime());
        }
        preferTargets(false);
        // Taken after the inputs are in place and before the run, so that a difference can only be
        // a pin the run did not return.
        const auto probe = f.pinProbe();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        // Unusual input is no failure: the kit ends as processed in all eight rows, unlike after
        // an abort or a failed write.
        QCOMPARE(stateOf(person.kit()), int(MerlaKit::STATE_PROCESSED));
        QCOMPARE(probe.differences(), QStringList());
        if (input == "no hip") {
            QCOMPARE(person.measurement()->getTrackListConst(kHip), nullptr);
            // Without a hip the device values are used: nothing to compute.
            QCOMPARE(f.track(kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG), nullptr);
        }
        if (input == "no backpack")
            QVERIFY(!f.track(kHip, Track::DSP_MERLA_COUNTS_BACKPACK));
        if (input == "no belt") {
            // The heart-rate track exists even without a belt; it is the averages and zones made
            // from it that stay empty.
            QVERIFY(f.track(kHip, Track::BLE_HEARTRATE));
            QVERIFY(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s).isEmpty());
            QVERIFY(f.scalars(kHip, Track::DSP_MERLA_HR_ZONES).isEmpty());
        }
        if (input == "nan") {
            // The NaN spoils the kernel call holding it, nothing before it.
            const auto counts = f.scalars(kHip, Track::DSP_MERLA_COUNTS_X);
            QVERIFY(!counts.isEmpty());
            QVERIFY(std::isfinite(counts.first()));
            QVERIFY(std::isnan(counts.last()));
        }
        if (input == "wild belt") {
            // The comparison also rejects NaN, since any comparison with NaN is false.
            for (const double v : f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s))
                QVERIFY(v >= 30 && v <= 250);
        }
    }
};

QUELTO_TEST_CLASS(MerlaProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaProcessor.moc"
