// A scripted hour of one person through a whole kit run: counts, steps and
// heart rate as the script predicts them, the kit's values and state, and a
// forced second run that rewrites every track alike.
#include "DSP/MerlaProbe.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>

namespace QUELTO_TEST_FILE {

using quelto::test::MerlaPerson;
using Samples = QMap<quint32, double>;

namespace {

// Serials used to look tracks up. The kit-level results checked below sit under the hip serial;
// the backpack serial keeps its own vector magnitude and the counts derived from it.
constexpr quint64 kHip = MerlaPerson::kHip;
constexpr quint64 kBackpack = MerlaPerson::kBackpack;

// Every epoch from 0 on the 2-s grid, once, up to the recording's end.
bool onGrid(const Samples& s)
{
    // The expected key advances by 128 samples, 2 s at 64 per second, in step with the iterator,
    // so a gap, a duplicate epoch or a shifted start shows up as the first unequal key.
    quint32 expected = 0;
    for (auto it = s.cbegin(); it != s.cend(); ++it, expected += 128) {
        if (it.key() != expected)
            return false;
    }
    // The end has a tolerance of two epochs: with 230400 samples the last key may be 230144,
    // 230272 or 230400. The empty check stands first because lastKey() needs a non-empty map.
    return !s.isEmpty() && s.lastKey() + 256 >= MerlaPerson::kSamples;
}

// Values by segment, away from the segment changes.
QMap<int, QList<double>> bySegment(const Samples& s, quint32 margin = 12)
{
    // The margin is in seconds and is multiplied by 64 to compare it with sample numbers. The
    // first margin seconds of the recording are dropped as well, since filters and averages may
    // not have settled there. A segment without remaining values gets no entry, so value() on the
    // result yields an empty list.
    QMap<int, QList<double>> segments;
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        if (!MerlaPerson::nearChange(it.key(), margin) && it.key() >= margin * 64)
            segments[MerlaPerson::segmentAt(it.key())] << it.value();
    }
    return segments;
}

// Both bounds are inclusive, so passing the same number twice demands exactly that value. An empty
// list fails, which keeps a missing track or segment from passing unnoticed, and a NaN fails both
// comparisons.
bool allWithin(const QList<double>& values, double low, double high)
{
    return !values.isEmpty()
           && std::all_of(values.begin(), values.end(), [=](double v) { return v >= low && v <= high; });
}

// Serial and track pairs that the forced second run must reproduce. DSP_VEC_MAG_ACC appears under
// both serials, so a track ID alone does not identify an entry.
const QList<QPair<quint64, Track::TrackIDs>> kResults = {
    {kBackpack, Track::DSP_VEC_MAG_ACC},
    {kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG},
    {kHip, Track::DSP_MERLA_COUNTS_BACKPACK},
    {kHip, Track::DSP_MERLA_COUNTS_X},
    {kHip, Track::DSP_MERLA_COUNTS_Y},
    {kHip, Track::DSP_MERLA_COUNTS_Z},
    {kHip, Track::DSP_MERLA_COUNTS_RELEVANT},
    {kHip, Track::DSP_VEC_MAG_ACC},
    {kHip, Track::DSP_MERLA_STEPS},
    {kHip, Track::DSP_MERLA_STEPS_AVG},
    {kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s},
    {kHip, Track::DSP_MERLA_HEARTRATE_INTERPOLATION},
    {kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR},
    {kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR},
    {kHip, Track::DSP_MERLA_HR_ZONES},
    {kHip, Track::DSP_ABOVE_SEA_LEVEL},
    {kHip, Track::DSP_MERLA_HEIGHTDIFF},
    {kHip, Track::DSP_MERLA_CLASS_2s},
    {kHip, Track::DSP_MERLA_CLASS_60s},
    {kHip, Track::DSP_MERLA_PAEE_AC_DEP},
    {kHip, Track::DSP_MERLA_TOTAL_EE},
    {kHip, Track::DSP_MERLA_SPEED},
    {kHip, Track::DSP_MERLA_DISTANCE_ACCUMULATED},
};

// Histogram of a track of whole-number codes, such as the activity classes. The cast cuts off
// fractions, so 2.9 would count as 2.
QMap<int, int> countValues(const Samples& s)
{
    QMap<int, int> counts;
    for (const double v : s)
        counts[int(v)] += 1;
    return counts;
}

} // namespace

// Each test builds its own person, probe and watch as locals, in that order. The probe works on
// the person's measurement and the watch observes the probe, so destruction in reverse order takes
// down the observer first and the data last.
class MerlaPersonRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup()
    {
        // QtTest calls this after every test function, also one that returned early on a failed
        // check. Pool jobs are waited for first, because a job still running could hand more work
        // to the storage threads after they were drained.
        QThreadPool::globalInstance()->waitForDone();
        quelto::test::drainStorageThreads();
    }

    void computedFromRawAcceleration()
    {
        MerlaPerson person;
        // Turns the device's own values off, so that counts and steps have to come from the raw
        // acceleration. It is written before the run starts; deviceValuesByDefault covers the run
        // without this setting.
        quelto::test::writeRawSetting(QStringLiteral("MERLA/PreferTargetValues"), false);
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        // The watch is attached before the start, so the end of a quick run cannot be missed.
        RunWatch watch(&p);
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        MerlaKit* kit = person.kit();
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_PROCESSED));
        QCOMPARE(kit->getProcessedVersion(ProcessorController::KMerlaProcessor), 1.01);

        const Samples countsX = f.scalars(kHip, Track::DSP_MERLA_COUNTS_X);
        QVERIFY(onGrid(countsX));
        const auto x = bySegment(countsX);
        // Raw-based counts are held to ranges, not exact values. Since the bounds are inclusive,
        // 220.0001 for running keeps it strictly above the walking limit of 220.
        QVERIFY(allWithin(x.value(MerlaPerson::Walking), 50, 220));
        QVERIFY(allWithin(x.value(MerlaPerson::Marching), 50, 220));
        QVERIFY(allWithin(x.value(MerlaPerson::Running), 220.0001, 1e9));
        QVERIFY(allWithin(x.value(MerlaPerson::Rest), 0, 1));
        // With target values off, the relevant counts must be the computed X counts, sample for
        // sample.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_RELEVANT), countsX);

        const Samples steps = f.scalars(kHip, Track::DSP_MERLA_STEPS);
        QVERIFY(onGrid(steps));
        const auto s = bySegment(steps);
        // Steps per 2-s epoch: 4 is a cadence of 120 a minute, 6 is 180 a minute.
        QVERIFY(allWithin(s.value(MerlaPerson::Walking), 4, 4));
        QVERIFY(allWithin(s.value(MerlaPerson::Marching), 4, 4));
        QVERIFY(allWithin(s.value(MerlaPerson::Running), 6, 6));
        QVERIFY(allWithin(s.value(MerlaPerson::Rest), 0, 0));

        const Samples backpack = f.scalars(kBackpack, Track::DSP_MERLA_COUNTS_VEC_MAG);
        QVERIFY(onGrid(backpack));
        const auto b = bySegment(backpack);
        // Only marching moves the backpack enough to reach 50 counts. Walking has similar hip
        // counts, so this signal is what tells the two apart.
        QVERIFY(allWithin(b.value(MerlaPerson::Marching), 50, 1e9));
        for (int other : {MerlaPerson::Rest, MerlaPerson::Walking, MerlaPerson::Running})
            QVERIFY(allWithin(b.value(other), 0, 49.999));
        // The backpack's counts are repeated under the hip serial and must arrive there unchanged.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_BACKPACK), backpack);

        const auto hr = bySegment(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s), 5);
        QVERIFY(allWithin(hr.value(MerlaPerson::Rest), 60, 60));
        QVERIFY(allWithin(hr.value(MerlaPerson::Walking), 100, 100));
        QVERIFY(allWithin(hr.value(MerlaPerson::Running), 150, 150));
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 60.0);
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 150.0);
        // The resting rate is stored as two equal samples, one at 0 and one at the recording's
        // end, not as one value per epoch.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR),
                 (Samples{{0, 60}, {MerlaPerson::kSamples, 60}}));
        // Relative to this run's estimate of 60, not the default 57 a run
        // would read if it came before the estimate.
        const auto relative = bySegment(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR), 5);
        // Heart rate minus resting rate: 60 - 60 = 0, 100 - 60 = 40 and 150 - 60 = 90. With the
        // default of 57 these would come out as 3, 43 and 93.
        QVERIFY(allWithin(relative.value(MerlaPerson::Rest), 0, 0));
        QVERIFY(allWithin(relative.value(MerlaPerson::Walking), 40, 40));
        QVERIFY(allWithin(relative.value(MerlaPerson::Running), 90, 90));
        // Rest 60, maximum 190 (age 30; 150 does not exceed 220 - 30).
        const auto zones = bySegment(f.scalars(kHip, Track::DSP_MERLA_HR_ZONES), 5);
        // Between rest and maximum lie 190 - 60 = 130 beats. Walking uses 40 of them, about 31 %,
        // and running 90, about 69 %.
        QVERIFY(allWithin(zones.value(MerlaPerson::Walking), Track::HR_ZONE_TOO_LOW, Track::HR_ZONE_TOO_LOW));
        QVERIFY(allWithin(zones.value(MerlaPerson::Running), Track::HR_ZONE_FITNESS, Track::HR_ZONE_FITNESS));
        QVERIFY(f.track(kHip, Track::DSP_MERLA_HR_VARIABILITY));

        // A forced second run rewrites every track with the same values.
        QMap<QString, Samples> first;
        // The values are copied out before the second run replaces them. The key joins serial and
        // track ID in hex, because the ID alone would let one device's vector magnitude overwrite
        // the other's.
        for (const auto& r : kResults)
            first.insert(QString::number(r.first, 16) + "/" + QString::number(r.second, 16),
                         f.scalars(r.first, r.second));
        // Without this check two empty tracks would compare equal below and prove nothing. The
        // interpolation track may be empty, but it still takes part in the comparison.
        for (const auto& r : kResults) {
            if (r.second == Track::DSP_MERLA_HEARTRATE_INTERPOLATION) // the belt has no gaps
                continue;
            QVERIFY2(!first.value(QString::number(r.first, 16) + "/" + QString::number(r.second, 16)).isEmpty(),
                     qPrintable(QString::number(r.second, 16)));
        }
        // The kit is already marked as processed here, hence the forced start with true. The probe
        // is reset and given its measurement again before it is reused.
        p.reset();
        p.setInputMeasurement(person.measurement());
        p.startProcessingAllKits(true);
        // The same watch has already seen the first run end, so it has to wait for the second end.
        QVERIFY(watch.wait(2));
        for (const auto& r : kResults) {
            const QString name = QString::number(r.first, 16) + "/" + QString::number(r.second, 16);
            // Plain map equality compares keys and doubles exactly, without the fuzzy tolerance
            // QCOMPARE gives single doubles, so even a rounding difference between the runs fails.
            // The message names the track.
            QVERIFY2(f.scalars(r.first, r.second) == first.value(name), qPrintable(name));
        }
    }

    void deviceValuesByDefault()
    {
        MerlaPerson person;
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        // Taken before the start and asked for differences after the end, so it has to enclose the
        // whole run.
        const auto probe = f.pinProbe();
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(probe.differences(), QStringList());
        // No preference is written in this test. The run must then leave the computed X track
        // uncreated and take the relevant counts from the device's target track.
        QCOMPARE(f.track(kHip, Track::DSP_MERLA_COUNTS_X), nullptr);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_COUNTS_RELEVANT), f.scalars(kHip, Track::DSP_MERLA_COUNTS_X_TARGET));
        const auto backpack = bySegment(f.scalars(kHip, Track::DSP_MERLA_COUNTS_BACKPACK), 2);
        QVERIFY(allWithin(backpack.value(MerlaPerson::Marching), 240, 240));
        QVERIFY(allWithin(backpack.value(MerlaPerson::Walking), 0, 0));
        const auto steps = bySegment(f.scalars(kHip, Track::DSP_MERLA_STEPS_AVG), 6);
        QVERIFY(allWithin(steps.value(MerlaPerson::Running), 6, 6));
        QCOMPARE(person.kit()->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 60.0);
    }

    // Thirty hours of device values: the belt's 1-Hz tracks span two chunks. Every step left what it wrote loaded until the
    // registry's idle sweep, which keeps a few chunks per track, so a longer
    // recording kept more of itself in memory; once the run has ended no
    // chunk is being written and none may stay loaded. The released chunks
    // were saved: reading the results loads them back whole.
    void multiDayRunLeftChunksLoaded()
    {
        MerlaPerson::Parts parts;
        parts.raw = false;
        parts.pressure = false;
        // 30 * 3600 = 108000 seconds, at 64 samples per second 6912000 sample numbers.
        parts.seconds = 30 * 3600;
        MerlaPerson person(parts);
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        const auto probe = f.pinProbe();
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(probe.differences(), QStringList());

        // This check has to come before the reads further down, because those load chunks again.
        // Offending tracks are collected instead of failing on the first, so one failure lists
        // them all with loaded and total chunk counts.
        QStringList loaded;
        for (const quint64 serial : {kHip, kBackpack}) {
            TrackList* list = person.measurement()->getTrackList(serial);
            QVERIFY(list);
            for (Track* track : list->getAllTracks()) {
                const int count = track->getLoadedTrackChunks().size();
                if (count != 0)
                    loaded << QString("%1/%2: %3 of %4 chunks")
                                  .arg(serial, 0, 16)
                                  .arg(int(track->getTrackId()), 0, 16)
                                  .arg(count)
                                  .arg(track->getTrackChunks().size());
            }
        }
        QCOMPARE(loaded, QStringList());

        // The belt's two chunks were released and load back whole.
        Track* belt = f.track(kHip, Track::BLE_HEARTRATE);
        QVERIFY(belt);
        QCOMPARE(belt->getTrackChunks().size(), 2);
        const Samples beats = f.scalars(kHip, Track::BLE_HEARTRATE);
        // One beat value per second gives 108000 samples, the last one at second 107999. The 2-s
        // heart rate has half as many, 54000.
        QCOMPARE(quint32(beats.size()), parts.seconds);
        QCOMPARE(beats.lastKey(), (parts.seconds - 1) * MerlaPerson::kRate);
        const Samples heartRate = f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
        QCOMPARE(quint32(heartRate.size()), parts.seconds / 2);
        // One minute into the running segment, well clear of its start. The final value of 60
        // shows that the recording ends at rest.
        QCOMPARE(heartRate.value(MerlaPerson::kRunStart * 64 + 64 * 60), 150.0);
        QCOMPARE(heartRate.last(), 60.0);
        // A minute per 30 epochs, with the last, shorter one.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_CLASS_60s).size(), int(parts.seconds / 60 + 1));
    }

    void activityOfTheHour_data()
    {
        // Both rows must give the same classes and minute counts; only the device row goes on to
        // energy, speed and the daily figures.
        QTest::addColumn<bool>("targets");
        QTest::newRow("device values") << true;
        QTest::newRow("computed") << false;
    }
    // Classes, energy, speed of the scripted hour. Every marching epoch,
    // also those past the first 100000 sample numbers, has 0.97 times the
    // walking speed: with the epoch grid restarted per window they leave
    // the grid and lose the correction.
    void activityOfTheHour()
    {
        QFETCH(bool, targets);
        MerlaPerson person;
        quelto::test::writeRawSetting(QStringLiteral("MERLA/PreferTargetValues"), targets);
        auto& f = person.fixture();
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        const auto probe = f.pinProbe();
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(person.kit()->getKitAttributeQML(MerlaKit::ATTR_REE), QStringLiteral("5.03141"));

        const Samples classes = f.scalars(kHip, Track::DSP_MERLA_CLASS_2s);
        QVERIFY(onGrid(classes));
        const auto c = bySegment(classes, 6);
        QVERIFY(allWithin(c.value(MerlaPerson::Rest), 0, 0));
        QVERIFY(allWithin(c.value(MerlaPerson::Walking), 2, 2));
        QVERIFY(allWithin(c.value(MerlaPerson::Marching), 3, 3));
        QVERIFY(allWithin(c.value(MerlaPerson::Running), 6, 6));

        // 1801 epochs (0 to 230400): 60 whole minutes and a last one of a
        // single resting epoch at the end.
        QCOMPARE(countValues(f.scalars(kHip, Track::DSP_MERLA_CLASS_60s)),
                 (QMap<int, int>{{0, 31}, {2, 10}, {3, 10}, {6, 10}}));
        if (!targets)
            return;
        // The margin of 70 s exceeds one minute, so values from minutes that touch a segment
        // change are left out.
        const auto paee = bySegment(f.scalars(kHip, Track::DSP_MERLA_PAEE_AC_DEP), 70);
        QVERIFY(allWithin(paee.value(MerlaPerson::Rest), 0, 0));
        QVERIFY(allWithin(paee.value(MerlaPerson::Walking), 18.28519, 18.28521));
        QVERIFY(allWithin(paee.value(MerlaPerson::Marching), 15.30629, 15.30631));
        QVERIFY(allWithin(paee.value(MerlaPerson::Running), 59.09799, 59.09801));
        // Resting activity energy is 0, so the total there is the REE alone. It must equal the
        // number parsed from the attribute's text exactly.
        const double ree = person.kit()->getKitAttributeQML(MerlaKit::ATTR_REE).toDouble();
        const auto total = bySegment(f.scalars(kHip, Track::DSP_MERLA_TOTAL_EE), 70);
        QVERIFY(allWithin(total.value(MerlaPerson::Rest), ree, ree));

        const auto speed = bySegment(f.scalars(kHip, Track::DSP_MERLA_SPEED), 6);
        QVERIFY(allWithin(speed.value(MerlaPerson::Walking), 1.838849, 1.838851));
        // The marching correction in numbers: 0.97 * 1.83885 = 1.7836845.
        QVERIFY(allWithin(speed.value(MerlaPerson::Marching), 1.7836844, 1.7836846));
        QVERIFY(allWithin(speed.value(MerlaPerson::Running), 3.471974, 3.471976));
        QVERIFY(allWithin(speed.value(MerlaPerson::Rest), 0, 0));

        const quint32 end = MerlaPerson::kSamples;
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_DAY_CHANGE), (Samples{{end, 1}}));
        // Reads one column of the day's row, which is keyed by the recording's last sample.
        // QMap::value gives 0.0 for an absent key, so the non-zero expectations are the ones that
        // also prove the row exists.
        auto day = [&](int column) { return f.vectorColumn(kHip, Track::DSP_MERLA_DAILY_STAT, column).value(end); };
        QCOMPARE(day(Track::MERLAActivityClass0PerDayColumn), 31.0);
        QCOMPARE(day(Track::MERLAActivityClass2PerDayColumn), 10.0);
        QCOMPARE(day(Track::MERLAActivityClass3PerDayColumn), 10.0);
        QCOMPARE(day(Track::MERLAActivityClass6PerDayColumn), 10.0);
        QCOMPARE(day(Track::MERLAValidCountsDayColumn), 40.0);
        QCOMPARE(day(Track::MERLAValidHRPerDayColumn), 60.0);
        const double distance = day(Track::MERLAdistancePerDayColumn);
        // Ten minutes at each speed: 600 * (1.83885 + 1.7836845 + 3.471975) is about 4256.71. The
        // tolerance of about 1 % leaves room for the epochs around segment changes.
        QVERIFY2(std::fabs(distance - 4256.71) < 42.6, qPrintable(QString::number(distance)));
        const double paeeDay = day(Track::MERLAPaeePerDayColumn);
        // Ten minutes of each activity: 10 * (18.2852 + 15.3063 + 59.098) is about 926.9, here
        // with about 2 % tolerance.
        QVERIFY2(std::fabs(paeeDay - 926.9) < 18.6, qPrintable(QString::number(paeeDay)));
        // REE is added for all 61 minutes, so the last minute counts in full although it holds a
        // single epoch.
        QVERIFY(std::fabs(day(Track::MERLATotaleePerDayColumn) - (paeeDay + 61 * ree)) < 1e-6);
        const double climbed = day(Track::MERLATotalInclinationColumn);
        QVERIFY2(std::fabs(climbed - 10.0) < 0.5, qPrintable(QString::number(climbed)));
        QCOMPARE(day(Track::MERLATotalDeclinationColumn), 0.0);
        // The whole distance falls under hour key 11, so it equals the day's. The 30 active
        // minutes of 60 give 0.5, and 60 minutes of valid heart rate give 1.0.
        QVERIFY(std::fabs(f.scalars(kHip, Track::DSP_MERLA_DISTANCE_PER_HOUR).value(11) - distance) < 1e-6);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_ACTIVITY_PER_HOUR).value(11), 0.5);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_VALID_HR_PER_HOUR).value(11), 1.0);
        // The 40 valid minutes from the daily row, as a share of the 1440 minutes in a day.
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 0), (Samples{{1, 40.0 / 1440}}));
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 1), (Samples{{1, 1.5}}));
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 2), (Samples{{1, 0.0}}));
    }

    // A sport lesson annotated over the walking minutes, beside annotations
    // that must change nothing: another kit's over the running, one past the
    // recording's end, an empty map and one overlapping the lesson. The
    // walking minutes become sport and keep their walking energy (interior
    // minutes); the day counts them as sport.
    void annotatedSportInAKitRun()
    {
        MerlaPerson person;
        auto& f = person.fixture();
        // Annotations are keyed by their start sample and carry durations in samples, so seconds
        // are multiplied by 64; ten minutes are 38400.
        const quint32 walk = MerlaPerson::kWalkStart * 64;
        const quint32 run = MerlaPerson::kRunStart * 64;
        const quint32 tenMinutes = 600 * 64;
        const QMap<quint32, QVariantMap> annotations = {
            {0, QVariantMap()},
            {walk, {{"duration", tenMinutes}, {"kitIDs", QStringList{"1a"}}}},
            {walk + 64 * 60, {{"duration", 64 * 120}, {"kitIDs", QStringList{"7", "1a"}}}},
            {run, {{"duration", tenMinutes}, {"kitIDs", QStringList{"2b"}}}},
            {MerlaPerson::kSamples + 128, {{"duration", tenMinutes}, {"kitIDs", QStringList{"1a"}}}},
        };
        // The annotations belong to the measurement's serial, not to a device's, and must be in
        // place before the run starts.
        f.addMapTrack(MerlaPerson::kMeasurement, Track::USER_TAG_ONE, annotations);
        MerlaProbe p(person.measurement());
        RunWatch watch(&p);
        const auto probe = f.pinProbe();
        p.startProcessingAllKits(false);
        QVERIFY(watch.wait());
        QCOMPARE(probe.differences(), QStringList());

        const Samples minutes = f.scalars(kHip, Track::DSP_MERLA_CLASS_60s);
        // Compared with the unannotated hour, the ten minutes of class 2 have moved to class 7 and
        // the other counts are unchanged.
        QCOMPARE(countValues(minutes), (QMap<int, int>{{0, 31}, {3, 10}, {6, 10}, {7, 10}}));
        const Samples paee = f.scalars(kHip, Track::DSP_MERLA_PAEE_AC_DEP);
        for (auto it = minutes.cbegin(); it != minutes.cend(); ++it) {
            // Minutes end on their last epoch: those ending within the lesson.
            const bool lesson = it.key() >= walk && it.key() <= walk + tenMinutes;
            // Checked in both directions: every minute within the lesson is sport, and no minute
            // outside it is, including those under the other kit's annotation.
            QCOMPARE(it.value() == 7.0, lesson);
            if (lesson && !MerlaPerson::nearChange(it.key(), 70))
                QVERIFY(std::fabs(paee.value(it.key()) - 18.2852) < 1e-4);
        }
        const quint32 end = MerlaPerson::kSamples;
        auto day = [&](int column) { return f.vectorColumn(kHip, Track::DSP_MERLA_DAILY_STAT, column).value(end); };
        QCOMPARE(day(Track::MERLAActivityClass7PerDayColumn), 10.0);
        // The lesson's minutes are moved, not counted twice: class 2 drops to 0 while running
        // keeps its 10.
        QCOMPARE(day(Track::MERLAActivityClass2PerDayColumn), 0.0);
        QCOMPARE(day(Track::MERLAActivityClass6PerDayColumn), 10.0);
    }
};

QUELTO_TEST_CLASS(MerlaPersonRunTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaPersonRun.moc"
