// The heart-rate steps of a kit run: the 2-s rate, the filled gaps, the rate
// above rest, the resting and maximum rate, the zones and the variability.
#include "DSP/MerlaProbe.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::MerlaPerson;
using Samples = QMap<quint32, double>;

namespace {

constexpr quint64 kHip = MerlaPerson::kHip;

// A person with a hip device and nothing recorded yet.
std::unique_ptr<MerlaPerson> bareHip()
{
    // The recording lasts 3600 s, which sets the stop time that the resting-rate track is drawn
    // to: 3600 * 64 = 230400.
    MerlaPerson::Parts parts;
    parts.backpack = false;
    parts.raw = false;
    parts.targets = false;
    parts.belt = false;
    parts.pressure = false;
    parts.seconds = 3600;
    return std::make_unique<MerlaPerson>(parts);
}

void addSamples(MerlaPerson& person, Track::TrackIDs id, const Samples& samples)
{
    // keys() and values() of a map come in the same ascending order, so the two lists pair up. An
    // empty map gives a track without samples, which restingTrackEnd uses.
    person.fixture().addScalarTrack(kHip, id, samples.keys(), samples.values());
}

// Sample numbers must agree exactly, since they decide which epoch a value belongs to; the values
// may differ by rounding, up to 1e-9.
bool near(const Samples& actual, const Samples& expected)
{
    if (actual.keys() != expected.keys())
        return false;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (std::fabs(actual.value(it.key()) - it.value()) > 1e-9)
            return false;
    }
    return true;
}

} // namespace

class MerlaHeartRateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }

    void average2s_data()
    {
        // An epoch at n averages the readings from n - 128 to n + 128, so neighbouring windows
        // overlap and one reading can serve several epochs. In the first row the reading at 110
        // gives both 0 and 128 the value 60. Epochs stop before the last reading: 384 is written
        // for the one at 400, but 512 is not, although its window would reach back to it.
        QTest::addColumn<Samples>("belt");
        QTest::addColumn<Samples>("expected");
        // clang-format off
        QTest::newRow("only valid readings count")
            << Samples{{100, 25}, {110, 60}, {120, 260}, {400, 60}} << Samples{{0, 60}, {128, 60}, {384, 60}};
        // Both bounds belong to the valid range: (30 + 250) / 2 = 140 in each window that sees the
        // two readings.
        QTest::newRow("bounds 30 and 250 valid")
            << Samples{{64, 30}, {90, 250}, {400, 60}}               << Samples{{0, 140}, {128, 140}, {384, 60}};
        // 20 and 255 are dropped, and a window left without a valid reading writes no sample at
        // all, not a zero. The first epoch to appear is 640, whose window of 512 to 768 holds the
        // reading at 700.
        QTest::newRow("no valid reading in a window")
            << Samples{{64, 20}, {100, 255}, {700, 80}}              << Samples{{640, 80}};
        // clang-format on
    }
    void average2s()
    {
        QFETCH(Samples, belt);
        QFETCH(Samples, expected);
        auto person = bareHip();
        addSamples(*person, Track::BLE_HEARTRATE, belt);
        MerlaProbe p(person->measurement());
        // Taken once the belt track exists and before the step runs, so the comparison at the end
        // covers just the pins of the step.
        const auto probe = person->fixture().pinProbe();
        QVERIFY(p.calcHrAverage2s(kHip));
        QVERIFY(near(person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s), expected));
        QCOMPARE(probe.differences(), QStringList());
    }

    void interpolation_data()
    {
        // Gaps are filled on a straight line at steps of 128 samples: between 60 at 0 and 80 at
        // 256 the value at 128 is 70. A gap of 38400 samples, 600 s, is still filled; one of
        // 44800, 700 s, stays open.
        QTest::addColumn<Samples>("twoSecond");
        QTest::addColumn<Samples>("filled");
        // clang-format off
        QTest::newRow("4-s gap filled")      << Samples{{0, 60}, {256, 80}}         << Samples{{128, 70}};
        // Neighbours 128 samples apart have no grid point between them, so there is nothing to
        // fill.
        QTest::newRow("2-s step no gap")     << Samples{{0, 60}, {128, 80}}         << Samples{};
        // The filled column stays empty in this row because interpolation() recognises it by its
        // name and checks the 299 values itself. Renaming the row means changing that comparison
        // too.
        QTest::newRow("600-s gap filled")    << Samples{{0, 60}, {38400, 60}}       << Samples{};
        QTest::newRow("700-s gap left open") << Samples{{0, 60}, {44800, 80}}       << Samples{};
        // clang-format on
    }
    void interpolation()
    {
        QFETCH(Samples, twoSecond);
        QFETCH(Samples, filled);
        auto person = bareHip();
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, twoSecond);
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcInterpolatedHeartrate2s(kHip));
        const Samples interpolated = person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_INTERPOLATION);
        // Filled values go to two places: alone into the interpolation track, which tells them
        // from measured ones, and merged into the 2-s track. The map collects the measured and the
        // filled samples for the second check.
        Samples all = twoSecond;
        if (QTest::currentDataTag() == QByteArray("600-s gap filled")) {
            // 299 values every 2 s, all 60.
            QCOMPARE(interpolated.size(), 299);
            // 38400 / 128 = 300 steps leave 299 points inside the gap, the first at 128 and the
            // last at 38400 - 128 = 38272.
            QCOMPARE(interpolated.firstKey(), 128u);
            QCOMPARE(interpolated.lastKey(), 38272u);
            for (auto it = interpolated.cbegin(); it != interpolated.cend(); ++it)
                all.insert(it.key(), it.value());
        } else {
            QVERIFY(near(interpolated, filled));
            for (auto it = filled.cbegin(); it != filled.cend(); ++it)
                all.insert(it.key(), it.value());
        }
        QVERIFY(near(person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s), all));
        QVERIFY(person->fixture().track(kHip, Track::DSP_TEST));
    }

    void relativeHeartRateNeverBelowZero()
    {
        auto person = bareHip();
        // With a rest of 60 the three rates give -5, 0 and 40, and the negative one is raised to
        // 0.
        person->kit()->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 60);
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, {{0, 55}, {128, 60}, {256, 100}});
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcRelativeHr(person->kit()));
        QVERIFY(near(person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR),
                     {{0, 0}, {128, 0}, {256, 40}}));
    }

    void zones_data()
    {
        // The limits divide the span between rest and maximum: 60 + 140 * 0.5 = 130, then 0.6,
        // 0.7, 0.8 and 0.9 of the 140 on top of 60. A rate equal to a limit belongs to the zone
        // above it, which the rows on the limits check, while 129.9 and 185.9 stay just below.
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("zone");
        // Rest 60, maximum 200: limits 130, 144, 158, 172, 186.
        // clang-format off
        QTest::newRow("129.9") << 129.9 << int(Track::HR_ZONE_TOO_LOW);
        QTest::newRow("130")   << 130.0 << int(Track::HR_ZONE_WARMUP);
        QTest::newRow("144")   << 144.0 << int(Track::HR_ZONE_FITNESS);
        QTest::newRow("158")   << 158.0 << int(Track::HR_ZONE_ENDURANCE);
        QTest::newRow("172")   << 172.0 << int(Track::HR_ZONE_PERFORMACE);
        QTest::newRow("185.9") << 185.9 << int(Track::HR_ZONE_PERFORMACE);
        QTest::newRow("186")   << 186.0 << int(Track::HR_ZONE_MAX_EFFORT);
        // clang-format on
    }
    void zones()
    {
        QFETCH(double, rate);
        QFETCH(int, zone);
        auto person = bareHip();
        person->kit()->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 60);
        person->kit()->setKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_USER, 200);
        // The zone is stored as a number at the sample number of the rate it was made from, 128
        // here.
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, {{128, rate}});
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcHeartRateZones(kHip, person->kit()));
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_HR_ZONES), (Samples{{128, double(zone)}}));
    }

    void restingHeartRate_data()
    {
        // A window takes 6 min, or 23040 sample numbers, so a track ending at 23040 holds exactly
        // one and a track ending at 22912 is a single sample short.
        QTest::addColumn<quint32>("last");
        QTest::addColumn<bool>("interpolated");
        QTest::addColumn<QVariant>("resting");
        // A 2-s track from 0 to `last`: 70 for the first 3 min, then 58
        // rising by 0.01 per sample.
        // clang-format off
        QTest::newRow("one window")         << 23040u << false << QVariant(58.145);
        QTest::newRow("too short")          << 22912u << false << QVariant();
        // A single filled value at 22912 rules out the one window there is. The step still reports
        // success and stores an integer 0, unlike the short track, for which it stores nothing.
        QTest::newRow("window interpolated")<< 23040u << true  << QVariant(0);
        // clang-format on
    }
    void restingHeartRate()
    {
        QFETCH(quint32, last);
        QFETCH(bool, interpolated);
        QFETCH(QVariant, resting);
        auto person = bareHip();
        Samples hr;
        for (quint32 n = 0; n <= last; n += 128)
            hr.insert(n, n < 11520 ? 70.0 : 58.0 + 0.01 * double((n - 11520) / 128));
        // One high value in the first 3 min supplies the maximum. It lies among the 70s, so the
        // low values that make the resting rate are unaffected.
        hr.insert(256, 150.0);
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, hr);
        // The filled value at 40000 lies past the end of the rate track, so it falls in no window.
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_INTERPOLATION,
                   interpolated ? Samples{{22912, 70}} : Samples{{40000, 70}});
        MerlaProbe p(person->measurement());
        const bool wrote = p.calcRestingHeartRateNew(person->kit());
        QCOMPARE(wrote, resting.isValid());
        const QVariant system = person->kit()->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM);
        // Without a full window the attribute stays unset and the resting track is not even
        // created.
        if (!resting.isValid()) {
            QCOMPARE(system.toString(), QString());
            QCOMPARE(person->fixture().track(kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR), nullptr);
            return;
        }
        // The type is compared as well, because the expected values differ in it: a double for a
        // found rate, an int for the 0 of a window with filled values.
        QCOMPARE(system.type(), resting.type());
        QVERIFY(std::fabs(system.toDouble() - resting.toDouble()) < 1e-9);
        QCOMPARE(person->kit()->getKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 150.0);
        // Stop time one hour after the start.
        const double shown = resting.toDouble() > 0 ? 58.0 : 57.0; // whole beats, else the default
        // Two samples of the same value draw a level line from the start of the recording to its
        // stop time.
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR),
                 (Samples{{0, shown}, {3600u * 64u, shown}}));
    }

    // The 6-min windows slide over inputs of many small chunks, read once in
    // order. A dip to 50 lies under a filled gap and is ignored; the dip to
    // 55 is the rest; the maximum sits in the last chunk, past every
    // window's first half. Both inputs are released once read.
    void restingRateReadInOrderAcrossChunks()
    {
        auto person = bareHip();
        TrackList* list = person->measurement()->getTrackList(kHip);
        // Starts from the usual settings of the track and changes only the chunk capacity, so a
        // short series is enough to get many chunks.
        const auto smallChunks = [list](Track::TrackIDs id, quint32 capacity) {
            TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
            settings.maxNumberOfSamplesPerChunk = capacity;
            return list->AddTrack(new Track(&settings), true);
        };
        Track* rate = smallChunks(Track::DSP_MERLA_HEARTRATE_AVG_2s, 50);
        // A window of 180 steps spans more than three chunks of 50 samples. The dip to 50 covers k
        // = 400 to 459, the dip to 55 covers 1200 to 1259, and the peak is the very last sample.
        for (quint32 k = 0; k < 2000; ++k) {
            double v = 80.0;
            if (k >= 400 && k < 460)
                v = 50.0;
            else if (k >= 1200 && k < 1260)
                v = 55.0;
            else if (k == 1999)
                v = 120.0;
            rate->addScalarSample(k * 128, v);
        }
        // Releasing here means that both tracks start the step with nothing loaded, so the loaded
        // counts at the end show what the step itself left behind.
        rate->saveAndReleaseData();
        Track* filled = smallChunks(Track::DSP_MERLA_HEARTRATE_INTERPOLATION, 1);
        // Capacity 1 puts each filled value in a chunk of its own. The one at 430 lies inside the
        // dip to 50; 50 and 1700 lie away from both dips.
        for (const quint32 k : {50u, 430u, 1700u})
            filled->addScalarSample(k * 128, 80.0);
        filled->saveAndReleaseData();
        QCOMPARE(rate->getTrackChunks().size(), 40);
        QCOMPARE(filled->getTrackChunks().size(), 3);

        MerlaProbe p(person->measurement());
        QVERIFY(p.calcRestingHeartRateNew(person->kit()));
        // The dip is flat, so averaging within it gives 55 whichever of its samples are taken.
        QCOMPARE(person->kit()->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 55.0);
        QCOMPARE(person->kit()->getKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 120.0);
        QCOMPARE(rate->getLoadedTrackChunks().size(), 0);
        QCOMPARE(filled->getLoadedTrackChunks().size(), 0);
    }

    void restingTrackEnd_data()
    {
        // The end of the resting track comes from the stop time, 3600 * 64 = 230400, unless that
        // gives no usable sample number. It then falls back to the last rate sample, 23040.
        QTest::addColumn<QDateTime>("stop");
        QTest::addColumn<quint32>("end");
        const QDateTime start = MerlaPerson::kStart;
        // clang-format off
        QTest::newRow("stop one hour later")             << start.addSecs(3600)        << 230400u;
        QTest::newRow("stop before start wraps (mended)") << start.addSecs(-10)        << 23040u;
        QTest::newRow("no stop time (mended)")           << QDateTime()                << 23040u;
        // 70000000 s * 64 is 4480000000, more than the 4294967295 a quint32 can hold, so this stop
        // time cannot be used either.
        QTest::newRow("stop beyond the last sample")     << start.addSecs(70000000)    << 23040u;
        // clang-format on
    }
    void restingTrackEnd()
    {
        QFETCH(QDateTime, stop);
        QFETCH(quint32, end);
        auto person = bareHip();
        person->measurement()->setStopTime(stop);
        // 23040 / 128 = 180 steps make exactly one full window, and a constant 60 leaves just the
        // end of the track to be tested. The interpolation track is present but empty, so it
        // excludes nothing.
        Samples hr;
        for (quint32 n = 0; n <= 23040; n += 128)
            hr.insert(n, 60);
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, hr);
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_INTERPOLATION, {});
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcRestingHeartRateNew(person->kit()));
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_HEARTRATE_RESTING_HR), (Samples{{0, 60}, {end, 60}}));
    }

    void variability()
    {
        auto person = bareHip();
        // An entry needs an interval before it, so the first one, at 0, gives a difference to its
        // successor but has no entry of its own and does not enter SDNN.
        addSamples(*person, Track::BLE_RR_INTERVAL, {{0, 800}, {64, 810}, {128, 790}, {38500, 800}});
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcHeartRateVariability(person->kit()));
        auto& f = person->fixture();
        const auto diff =
            f.vectorColumn(kHip, Track::DSP_MERLA_HR_VARIABILITY, Track::MERLAhrVariability_Difference_Column);
        const auto sdnn = f.vectorColumn(kHip, Track::DSP_MERLA_HR_VARIABILITY, Track::MERLAhrVariability_SDNN_Column);
        const auto rmssd =
            f.vectorColumn(kHip, Track::DSP_MERLA_HR_VARIABILITY, Track::MERLAhrVariability_RMSSD_Column);
        QCOMPARE(diff.keys(), (QList<quint32>{64, 128, 38500}));
        QCOMPARE(diff.value(64), 10.0);
        // SDNN of the single interval 810 is 0, as one value has no spread, while RMSSD already
        // has the difference of 10 to work with.
        QCOMPARE(sdnn.value(64), 0.0);
        QCOMPARE(rmssd.value(64), 10.0);
        QCOMPARE(diff.value(128), -20.0);
        // SDNN here covers 810 and 790: their mean is 800, the squares add up to 200 and are
        // divided by n - 1 = 1. RMSSD divides by the number of differences instead: (100 + 400) /
        // 2 = 250.
        QVERIFY(std::fabs(sdnn.value(128) - std::sqrt(200.0)) < 1e-9);
        QVERIFY(std::fabs(rmssd.value(128) - std::sqrt(250.0)) < 1e-9);
        // 38500 - 64 is beyond the 10-min window: (790, 800) are left.
        QCOMPARE(diff.value(38500), 10.0);
        // The window is 38400 sample numbers wide. 38500 - 128 = 38372 still fits, so SDNN takes
        // 790 and 800, mean 795 and squares 25 + 25, and RMSSD takes the differences -20 and 10.
        QVERIFY(std::fabs(sdnn.value(38500) - std::sqrt(50.0)) < 1e-9);
        QVERIFY(std::fabs(rmssd.value(38500) - std::sqrt(250.0)) < 1e-9);
    }

    // Each step walks tracks of several chunks (a 2-s track of over 100,000
    // epochs is about 2.5 days) and releases what it has passed: right after
    // the step no track holds more than one chunk (the one still being
    // written or read last).
    // Without the release every chunk written or read stays loaded until the
    // step ends and the run releases it, so a week of recording piles up.
    // Nothing is lost: released chunks read back whole.
    void stepsKeepOneChunkOfEachTrackLoaded_data()
    {
        // The number selects the case in both switches of the test; variability, 4, runs through
        // the default branch.
        QTest::addColumn<int>("step");
        // clang-format off
        QTest::newRow("2-s average")       << 0;
        QTest::newRow("filled gaps")       << 1;
        QTest::newRow("rate above rest")   << 2;
        QTest::newRow("zones")             << 3;
        QTest::newRow("variability")       << 4;
        // clang-format on
    }
    void stepsKeepOneChunkOfEachTrackLoaded()
    {
        QFETCH(int, step);
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        kit->setKitAttribute(MerlaKit::ATTR_RESTING_HR_USER, 60);
        kit->setKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_USER, 160);
        auto& f = person->fixture();
        MerlaProbe p(person->measurement());
        // Tracks listed here must have at least two chunks and be mostly released after the step.
        // A step that rewrites its input, as the gap filling does with the 2-s track, lists it
        // under the outputs.
        QList<Track::TrackIDs> inputs;
        QList<Track::TrackIDs> outputs;
        switch (step) {
        case 0: {
            // A reading every 2 s cycling 60, 61, 62: every window of three
            // readings averages 61, the first (two readings) 60.5. A window
            // per 2 s makes over 100,000 outputs slow here, so the belt's
            // chunks are small and only its release is shown.
            TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::BLE_HEARTRATE);
            // 20000 readings in chunks of 1000 make 20 chunks. The 2-s output is left off the
            // lists because it is too short to need a second chunk.
            settings.maxNumberOfSamplesPerChunk = 1000;
            Track* belt = person->measurement()->getTrackList(kHip)->AddTrack(new Track(&settings), true);
            for (quint32 k = 0; k < 20000; ++k)
                belt->addScalarSample(k * 128, 60.0 + k % 3);
            belt->saveAndReleaseData();
            QVERIFY(p.calcHrAverage2s(kHip));
            inputs << Track::BLE_HEARTRATE;
            break;
        }
        case 1:
            // 60 and 100 alternating every 10 s: four values filled in each gap.
            f.addScalarTrack(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0, 50001, 640,
                             [](quint32 n) { return n / 640 % 2 == 0 ? 60.0 : 100.0; });
            QVERIFY(p.calcInterpolatedHeartrate2s(kHip));
            outputs << Track::DSP_MERLA_HEARTRATE_AVG_2s << Track::DSP_MERLA_HEARTRATE_INTERPOLATION << Track::DSP_TEST;
            break;
        case 2:
        case 3:
            // The rates sit on consecutive sample numbers instead of the 2-s grid. These two steps
            // handle one sample at a time, so the denser series fills several chunks without a
            // longer loop.
            f.addScalarTrack(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0, 250000, 1,
                             [](quint32 n) { return 60.0 + n % 100; });
            if (step == 2)
                QVERIFY(p.calcRelativeHr(kit));
            else
                QVERIFY(p.calcHeartRateZones(kHip, kit));
            inputs << Track::DSP_MERLA_HEARTRATE_AVG_2s;
            outputs << (step == 2 ? Track::DSP_MERLA_HEARTRATE_RELATIVE_HR : Track::DSP_MERLA_HR_ZONES);
            break;
        default:
            // 150001 intervals, one per second, alternate between 800 and 810, so each difference
            // is 10 or -10.
            f.addScalarTrack(kHip, Track::BLE_RR_INTERVAL, 0, 150001, 64,
                             [](quint32 n) { return n / 64 % 2 == 0 ? 800.0 : 810.0; });
            QVERIFY(p.calcHeartRateVariability(kit));
            inputs << Track::BLE_RR_INTERVAL;
            outputs << Track::DSP_MERLA_HR_VARIABILITY;
            break;
        }

        // The chunks are counted before the second switch reads the results, as reading loads
        // chunks again. A track with fewer than two chunks is reported too, since it could not
        // show any release. Gathering the offenders in a list names them all in one failure, by
        // track id in hexadecimal.
        QStringList held;
        for (const Track::TrackIDs id : inputs + outputs) {
            Track* t = f.track(kHip, id);
            QVERIFY(t);
            const int chunks = t->getTrackChunks().size();
            const int loaded = t->getLoadedTrackChunks().size();
            if (chunks < 2 || loaded > 1)
                held << QStringLiteral("%1: %2 of %3 chunks").arg(int(id), 0, 16).arg(loaded).arg(chunks);
        }
        QCOMPARE(held, QStringList());

        switch (step) {
        case 0: {
            const Samples average = f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
            // 20000 readings give 19999 epochs, as the epochs stop before the last reading.
            QCOMPARE(average.size(), 19999);
            QCOMPARE(average.first(), 60.5);
            QCOMPARE(average.lastKey(), 19998u * 128);
            for (auto it = average.cbegin() + 1; it != average.cend(); ++it)
                QCOMPARE(it.value(), 61.0);
            break;
        }
        case 1: {
            const Samples filled = f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_INTERPOLATION);
            // 50001 samples enclose 50000 gaps with four filled values each.
            QCOMPARE(filled.size(), 200000);
            // 60 at 0 rising to 100 at 640, 100 at 640 falling to 60 at 1280,
            // and the same in the last gap.
            const quint32 lastGap = 49999 * 640;
            const Samples expected{{128, 68},  {512, 92},           {768, 92},
                                   {1152, 68}, {lastGap + 128, 92}, {lastGap + 512, 68}};
            // The fallback of -1 lies far from any expected rate, so a sample number that was
            // never filled fails the comparison.
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QVERIFY2(std::fabs(filled.value(it.key(), -1) - it.value()) < 1e-9,
                         qPrintable(QString::number(it.key())));
            const Samples all = f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s);
            // 50001 measured and 200000 filled samples, with none lost or doubled in the merge.
            // DSP_TEST has to hold the same series.
            QCOMPARE(all.size(), 250001);
            QCOMPARE(all.value(lastGap + 640), 60.0);
            QCOMPARE(f.scalars(kHip, Track::DSP_TEST), all);
            break;
        }
        case 2:
        case 3: {
            const Samples result = f.scalars(kHip, outputs.first());
            QCOMPARE(result.size(), 250000);
            for (auto it = result.cbegin(); it != result.cend(); ++it) {
                // Above rest the rate minus 60; zones from rest 60 and
                // maximum 160: 110, 120, 130, 140, 150.
                const double rate = 60.0 + it.key() % 100;
                const double zone = rate >= 150   ? 5
                                    : rate >= 140 ? 4
                                    : rate >= 130 ? 3
                                    : rate >= 120 ? 2
                                    : rate >= 110 ? 1
                                                  : 0;
                QCOMPARE(it.value(), step == 2 ? rate - 60.0 : zone);
            }
            break;
        }
        default: {
            const Samples differences =
                f.vectorColumn(kHip, Track::DSP_MERLA_HR_VARIABILITY, Track::MERLAhrVariability_Difference_Column);
            // One entry fewer than there are intervals, the first of them at 64.
            QCOMPARE(differences.size(), 150000);
            QCOMPARE(differences.firstKey(), 64u);
            QCOMPARE(differences.lastKey(), 150000u * 64);
            // An even position holds 800 after an 810, hence -10; an odd one holds 810 after an
            // 800, hence 10.
            for (auto it = differences.cbegin(); it != differences.cend(); ++it)
                QCOMPARE(it.value(), it.key() / 64 % 2 == 0 ? -10.0 : 10.0);
            break;
        }
        }
    }

    void missingInputs()
    {
        // The calls share one person, so each sees what the earlier ones left behind. The first
        // call fails but leaves an empty belt track. The messages are matched to the letter,
        // including their spelling and the two spaces after the prefix.
        auto person = bareHip();
        MerlaProbe p(person->measurement());
        MerlaKit* kit = person->kit();
        auto& f = person->fixture();
        QVERIFY(!p.calcHrAverage2s(kHip));
        QVERIFY(f.track(kHip, Track::BLE_HEARTRATE));
        QVERIFY(f.log().contains(QStringLiteral(
            "qu.Dsp:  input tracks of Merla calc HR Average not found, adding empty track for remainder of "
            "classification to work.")));
        QVERIFY(!p.calcRelativeHr(kit));
        QVERIFY(f.log().contains(QStringLiteral("qu.Dsp:  input tracks of Merla calc HR Averag not found, aborting.")));
        QVERIFY(!p.calcHeartRateZones(kHip, kit));
        QVERIFY(f.log().contains(QStringLiteral("qu.Dsp:  input tracks of Merla calc HR Zones not found, aborting.")));
        // Filling gaps without a 2-s rate counts as success with nothing to do, unlike the steps
        // around it, which report false.
        QVERIFY(p.calcInterpolatedHeartrate2s(kHip));
        QVERIFY(f.scalars(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s).isEmpty());
        QVERIFY(!p.calcRestingHeartRateNew(kit));
        QVERIFY(f.log().contains(QStringLiteral(
            "qu.Dsp:  number of samples of ble heart rate track too low, calcRestingHeartRate aborting.")));
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toString(), QString());
        QVERIFY(!p.calcHeartRateVariability(kit));
        QVERIFY(
            f.log().contains(QStringLiteral("qu.Dsp:  input tracks of calcHeartRateVariability not found, aborting.")));
        // The variability step gives up before it creates its output, so there is no track, not
        // even an empty one.
        QCOMPARE(f.track(kHip, Track::DSP_MERLA_HR_VARIABILITY), nullptr);
    }

    void uncalledRestingEstimate()
    {
        auto person = bareHip();
        Samples hr;
        // 64 at 0..1024 (nine samples): 64 stays the lowest value for at least
        // 192 sample numbers among the samples taken (every second one).
        for (quint32 n = 0; n <= 1024; n += 128)
            hr.insert(n, n < 512 ? 80.0 : 64.0);
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, hr);
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcRestingHeartRate(person->kit()));
        QCOMPARE(person->kit()->getKitAttribute(MerlaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 64.0);
        QCOMPARE(person->kit()->getKitAttribute(MerlaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 80.0);
    }
};

QUELTO_TEST_CLASS(MerlaHeartRateTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaHeartRate.moc"
