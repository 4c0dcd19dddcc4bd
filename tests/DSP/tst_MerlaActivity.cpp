// The activity steps of a kit run: altitude, height climbed, speed and
// distance, the resting energy, the 2-s and 1-min classes and the energy of
// every minute.
#include "DSP/MerlaProbe.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::MerlaPerson;
using Samples = QMap<quint32, double>;

namespace {

// The one sensor whose tracks the tests write and read back. The steps get it through the kit, or
// directly as an argument where they take a sensor number.
constexpr quint64 kHip = MerlaPerson::kHip;

// Every optional part named here is switched off, so a step finds only the tracks that its test
// adds. missingInputs counts on this: with any input supplied beforehand, a step could run instead
// of giving up.
std::unique_ptr<MerlaPerson> bareHip()
{
    MerlaPerson::Parts parts;
    parts.backpack = false;
    parts.raw = false;
    parts.targets = false;
    parts.belt = false;
    parts.pressure = false;
    return std::make_unique<MerlaPerson>(parts);
}

// QMap returns keys() and values() in the same ascending key order, so the two lists pair up by
// position and the track is written with rising sample numbers, whatever order the initializer
// has.
void addSamples(MerlaPerson& person, Track::TrackIDs id, const Samples& samples)
{
    person.fixture().addScalarTrack(kHip, id, samples.keys(), samples.values());
}

// The sample numbers must agree exactly and only the values have a tolerance, so a missing, extra
// or shifted sample fails the comparison. An empty expectation is met only by an empty track.
bool near(const Samples& actual, const Samples& expected, double tolerance = 1e-6)
{
    // Comparing the keys first also makes the lookup below sound: value() would return 0 for an
    // absent key, and an expected 0 would then pass unnoticed.
    if (actual.keys() != expected.keys())
        return false;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (std::fabs(actual.value(it.key()) - it.value()) > tolerance)
            return false;
    }
    return true;
}

// The processor with its window size settable, so windows can be crossed
// with a few epochs.
class WindowProbe : public MerlaProbe
{
public:
    using MerlaProbe::MerlaProbe;
    // Takes effect for steps called afterwards, so set it before the step under test. The size is
    // in sample numbers, 64 to the second: 1000 is a little under 16 s.
    void setWindow(quint32 size) { processingChunkSize = size; }
};

} // namespace

// The table tests of altitude, class2s and minute call static functions of the processor. The
// others build a person of their own, add the input tracks, run a step through the probe and read
// the output back from storage. Where a pinProbe is taken it must exist before the step, as
// differences() compares the state afterwards with that moment. The tests share the storage
// threads and nothing else, so their order is free. With Q_OBJECT in a source file, the generated
// moc file has to be included at its end.
class MerlaActivityTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the threads run before any track is
    // stored.
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Qt Test calls this after each test function and, for table tests, after each row, so storage
    // work left by one row is drained before the next person is built.
    void cleanup() { quelto::test::drainStorageThreads(); }

    // The function must give a usable number for any input. Pressures above the reference of
    // 1015.7 would lie below zero height and are cut to 0, and so are readings that are no
    // pressure at all.
    void altitude_data()
    {
        QTest::addColumn<double>("pressure");
        QTest::addColumn<double>("altitude");
        // clang-format off
        QTest::newRow("reference pressure") << 1015.7 << 0.0;
        QTest::newRow("900 hPa")            << 900.0  << 1067.69;
        QTest::newRow("above reference")    << 1020.0 << 0.0;
        QTest::newRow("zero")               << 0.0    << 0.0;
        QTest::newRow("negative")           << -5.0   << 0.0;
        QTest::newRow("not a number")       << qQNaN() << 0.0;
        // clang-format on
    }
    void altitude()
    {
        QFETCH(double, pressure);
        QFETCH(double, altitude);
        // The expected height is written with two decimals, hence the tolerance of 0.01.
        QVERIFY(std::fabs(MerlaProcessor::altitudeFromPressure(pressure) - altitude) < 0.01);
    }

    // Each pressure sample gives one altitude at the same sample number. The invalid reading at
    // 128 is written as 0 and not dropped, so the output keeps the keys of the input.
    void aboveSeaLevelTrack()
    {
        auto person = bareHip();
        addSamples(*person, Track::MS5637_PRESS_FILT, {{0, 900}, {64, 1015.7}, {128, 0}});
        MerlaProbe p(person->measurement());
        const auto probe = person->fixture().pinProbe();
        QVERIFY(p.calcAboveSeaLevel(person->kit()));
        QVERIFY(
            near(person->fixture().scalars(kHip, Track::DSP_ABOVE_SEA_LEVEL), {{0, 1067.69}, {64, 0}, {128, 0}}, 0.01));
        QCOMPARE(probe.differences(), QStringList());
    }

    // A difference is stored at the later of two altitude samples and keeps its sign. Gaps of 64
    // and 128 are differenced, one of 192 is not: 100.0 at 0 and 100.5 at 128 give 0.5 at 128,
    // while 320 gets nothing.
    void heightDifferences_data()
    {
        QTest::addColumn<Samples>("altitude");
        QTest::addColumn<Samples>("steps");
        QTest::addColumn<Samples>("diff");
        QTest::addColumn<Samples>("up");
        QTest::addColumn<Samples>("down");
        // clang-format off
        QTest::newRow("walking; gap of 192 not differenced")
            << Samples{{0, 100.0}, {128, 100.5}, {320, 100.2}} << Samples{{0, 2}, {128, 2}, {320, 2}}
            << Samples{{128, 0.5}} << Samples{{128, 0.5}} << Samples{};
        // The plain difference does not depend on steps. Only the climbed and descended tracks do,
        // so with zero steps both stay empty while 0.5 is still written at 128.
        QTest::newRow("standing: difference only")
            << Samples{{0, 100.0}, {128, 100.5}, {320, 100.2}} << Samples{{0, 0}, {128, 0}, {320, 0}}
            << Samples{{128, 0.5}} << Samples{} << Samples{};
        // The steps sample at 0 also covers the altitude at 64, which has no steps sample of its
        // own. The descent stays negative in its track.
        QTest::newRow("descending while walking")
            << Samples{{0, 100.0}, {64, 99.5}} << Samples{{0, 2}}
            << Samples{{64, -0.5}} << Samples{} << Samples{{64, -0.5}};
        // 1-Hz altitude, steps only from 256 on: with the steps read by list
        // position the first differences would count as climbed.
        QTest::newRow("climb counted only when steps at that moment")
            << Samples{{0, 0}, {64, 1}, {128, 2}, {192, 3}, {256, 4}, {320, 5}}
            << Samples{{0, 0}, {128, 0}, {256, 4}}
            << Samples{{64, 1}, {128, 1}, {192, 1}, {256, 1}, {320, 1}}
            << Samples{{256, 1}, {320, 1}} << Samples{};
        // clang-format on
    }
    // The altitude is put in directly and not derived from pressure, so the rows can use round
    // heights. All three outputs are compared, the empty ones too, since a value in the wrong
    // track is as wrong as a missing one.
    void heightDifferences()
    {
        QFETCH(Samples, altitude);
        QFETCH(Samples, steps);
        QFETCH(Samples, diff);
        QFETCH(Samples, up);
        QFETCH(Samples, down);
        auto person = bareHip();
        addSamples(*person, Track::DSP_ABOVE_SEA_LEVEL, altitude);
        addSamples(*person, Track::DSP_MERLA_STEPS_AVG, steps);
        MerlaProbe p(person->measurement());
        const auto probe = person->fixture().pinProbe();
        QVERIFY(p.calcHeightDifferences(person->kit()));
        auto& f = person->fixture();
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_HEIGHTDIFF), diff));
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_WALKED_INCLINATION), up));
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_WALKED_DECLINATION), down));
        QCOMPARE(probe.differences(), QStringList());
    }

    // The steps are per 2-s epoch, so 4 means two steps a second. For 180 cm the speed is (1.675 *
    // 2 - 1.464) * 0.975 = 1.83885 m/s, and at two steps a second each step covers 1.83885 / 2 =
    // 0.919425 m.
    void speed_data()
    {
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<double>("steps");
        QTest::addColumn<int>("cls");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("perStep");
        // clang-format off
        QTest::newRow("180 cm, 4 steps")           << QVariant(180)   << 4.0 << 2 << 1.83885   << 0.919425;
        // Two steps in an epoch are one a second, so here the speed and the distance per step are
        // the same number.
        QTest::newRow("190 cm, 2 steps")           << QVariant(190)   << 2.0 << 0 << 0.705     << 0.705;
        // Class 3 on the very sample number of the epoch lowers the speed by 3 %: 1.83885 * 0.97 =
        // 1.7836845.
        QTest::newRow("marching exact sample")     << QVariant(180)   << 4.0 << 3 << 1.7836845 << 0.89184225;
        // With no steps the distance per step must come out as 0, not as the result of a division
        // by zero.
        QTest::newRow("no steps")                  << QVariant(180)   << 0.0 << 3 << 0.0       << 0.0;
        // Read as a whole number 172.5 would not be 170..175 under every
        // conversion; its fractional value is.
        QTest::newRow("fractional height 172.5")   << QVariant(172.5) << 4.0 << 2 << 1.74455 << 0.872275;
        // Heights select a factor by range. The same 1.886 is multiplied by 0.975 for 180 cm, by
        // 0.925 for 172.5 cm and by 0.875 for 164.9 cm, which gives 1.65025.
        QTest::newRow("164.9 cm")                  << QVariant(164.9) << 4.0 << 2 << 1.65025 << 0.825125;
        // clang-format on
    }
    void speed()
    {
        QFETCH(QVariant, height);
        QFETCH(double, steps);
        QFETCH(int, cls);
        QFETCH(double, speed);
        QFETCH(double, perStep);
        auto person = bareHip();
        person->kit()->setKitAttribute(MerlaKit::ATTR_HEIGHT, height);
        // Two equal epochs: the one at 128 has a class sample on its own number, the one at 256
        // has none. Any difference between their speeds therefore comes from the class alone.
        addSamples(*person, Track::DSP_MERLA_STEPS_AVG, {{128, steps}, {256, steps}});
        // A class sample beside the epoch never counts.
        addSamples(*person, Track::DSP_MERLA_CLASS_2s, {{128, double(cls)}, {250, 3}});
        MerlaProbe p(person->measurement());
        const auto probe = person->fixture().pinProbe();
        QVERIFY(p.calcSpeedAndDistance(person->kit()));
        auto& f = person->fixture();
        // The speed without the marching reduction. It is what the epoch at 256 must show in every
        // row, although the class sample at 250 says 3.
        const double plain = MerlaProcessor::speedFromSteps(steps, false, height.toDouble());
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_SPEED), {{128, speed}, {256, plain}}));
        QVERIFY(std::fabs(f.scalars(kHip, Track::DSP_MERLA_DISTANCE_PER_STEP).value(128) - perStep) < 1e-6);
        // An epoch of 128 sample numbers lasts 2 s, so the distance is twice the speed in m/s.
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_DISTANCE_PER_2S), {{128, 2 * speed}, {256, 2 * plain}}));
        // The running sum includes the epoch it is stored at: the first value is the first
        // distance itself, not 0.
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_DISTANCE_ACCUMULATED),
                     {{128, 2 * speed}, {256, 2 * speed + 2 * plain}}));
        QCOMPARE(probe.differences(), QStringList());
    }

    // Each step walks tracks of two chunks (150,000 samples, a 1-Hz track of
    // about 42 hours) and releases what it has passed: right after the step
    // no input or output holds more than one chunk. Without the release
    // every chunk read or written stays loaded until the run releases it
    // after the step, so a week of recording piles up. Nothing is lost:
    // released chunks read back whole.
    void stepsKeepOneChunkOfEachTrackLoaded_data()
    {
        // The number selects the case in both switches of the test, the one that runs the step and
        // the one that checks its output. A new row needs a case in each; without one it lands in
        // the default branch of the valid minutes.
        QTest::addColumn<int>("step");
        // clang-format off
        QTest::newRow("altitude")           << 0;
        QTest::newRow("height differences") << 1;
        QTest::newRow("speed and distance") << 2;
        QTest::newRow("steps average")      << 3;
        QTest::newRow("valid minutes")      << 4;
        // clang-format on
    }
    void stepsKeepOneChunkOfEachTrackLoaded()
    {
        QFETCH(int, step);
        // A chunk holds 100000 samples, so 150000 make one full chunk and a second one half full.
        // Any count up to 100000 would leave a single chunk and show nothing about releasing.
        constexpr quint32 kCount = 150000;
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        kit->setKitAttribute(MerlaKit::ATTR_HEIGHT, 180);
        auto& f = person->fixture();
        MerlaProbe p(person->measurement());
        const auto probe = f.pinProbe();
        // The inputs and outputs of the step that are long enough to fill two chunks; the loop
        // below fails on any track in this list that has fewer.
        QList<Track::TrackIDs> tracks;
        switch (step) {
        case 0:
            // A constant pressure lets the read-back compare every altitude with the first one.
            f.addScalarTrack(kHip, Track::MS5637_PRESS_FILT, 0, kCount, 64, [](quint32) { return 900.0; });
            QVERIFY(p.calcAboveSeaLevel(kit));
            tracks << Track::MS5637_PRESS_FILT << Track::DSP_ABOVE_SEA_LEVEL;
            break;
        case 1:
            // Climbing 0.25 m per second while walking.
            f.addScalarTrack(kHip, Track::DSP_ABOVE_SEA_LEVEL, 0, kCount, 64, [](quint32 n) { return n / 64 * 0.25; });
            f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_AVG, 0, kCount, 64, [](quint32) { return 4.0; });
            QVERIFY(p.calcHeightDifferences(kit));
            // The descended track is left out of the list: the altitude only rises, so it gets no
            // samples and could not reach two chunks.
            tracks << Track::DSP_ABOVE_SEA_LEVEL << Track::DSP_MERLA_STEPS_AVG << Track::DSP_MERLA_HEIGHTDIFF
                   << Track::DSP_MERLA_WALKED_INCLINATION;
            break;
        case 2:
            // No class track is added, so every epoch has the plain speed and the sums below can
            // use 1.83885 throughout.
            f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_AVG, 0, kCount, 128, [](quint32) { return 4.0; });
            QVERIFY(p.calcSpeedAndDistance(kit));
            tracks << Track::DSP_MERLA_STEPS_AVG << Track::DSP_MERLA_SPEED << Track::DSP_MERLA_DISTANCE_PER_STEP
                   << Track::DSP_MERLA_DISTANCE_PER_2S << Track::DSP_MERLA_DISTANCE_ACCUMULATED;
            break;
        case 3:
            f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_TARGET, 0, kCount, 128, [](quint32) { return 4.0; });
            p.calcHipSteps(kit, true);
            tracks << Track::DSP_MERLA_STEPS_TARGET << Track::DSP_MERLA_STEPS_AVG;
            break;
        default: {
            // A day of about 83 hours of 2-s heart rate, read in 10-min blocks.
            f.addScalarTrack(kHip, Track::DSP_MERLA_HEARTRATE_AVG_2s, 0, kCount, 128, [](quint32) { return 60.0; });
            // The one day ends exactly on the last sample, at 149999 * 128 = 19199872.
            QList<unsigned int> dayEnds{(kCount - 1) * 128};
            // The day change track only serves as a destination for the minutes. It receives one
            // value per day end, so it stays at one chunk and is not put on the list.
            QVERIFY(p.calcValidSamplesPerDay(kit, kHip, &dayEnds, Track::DSP_MERLA_DAY_CHANGE,
                                             Track::DSP_MERLA_HEARTRATE_AVG_2s, 0));
            // The step leaves its destination unsaved for the caller, so the test has to store it
            // before reading it back.
            f.track(kHip, Track::DSP_MERLA_DAY_CHANGE)->saveAndReleaseData();
            tracks << Track::DSP_MERLA_HEARTRATE_AVG_2s;
            break;
        }
        }
        QCOMPARE(probe.differences(), QStringList());

        // Failures are gathered and compared at the end, so one run names every track that kept
        // too much, with its id in hexadecimal.
        QStringList held;
        for (const Track::TrackIDs id : tracks) {
            Track* t = f.track(kHip, id);
            QVERIFY(t);
            const int chunks = t->getTrackChunks().size();
            // Counted before the samples are read back further down, so the number shows what the
            // step left loaded and not what the test itself loads.
            const int loaded = t->getLoadedTrackChunks().size();
            // Fewer than two chunks also counts as a failure, because a short track would meet the
            // limit of one loaded chunk without any release.
            if (chunks < 2 || loaded > 1)
                held << QStringLiteral("%1: %2 of %3 chunks").arg(int(id), 0, 16).arg(loaded).arg(chunks);
        }
        QCOMPARE(held, QStringList());

        // Every output sample reads back with its value.
        const auto allEqual = [&](Track::TrackIDs id, int count, double value) {
            const Samples s = f.scalars(kHip, id);
            if (s.size() != count)
                return false;
            return std::all_of(s.cbegin(), s.cend(), [value](double v) { return std::fabs(v - value) < 1e-9; });
        };
        switch (step) {
        case 0:
            QVERIFY(
                allEqual(Track::DSP_ABOVE_SEA_LEVEL, int(kCount), f.scalars(kHip, Track::DSP_ABOVE_SEA_LEVEL).first()));
            // The check before this one only shows that all altitudes equal the first. This one
            // ties that common value to the known height for 900 hPa.
            QVERIFY(std::fabs(f.scalars(kHip, Track::DSP_ABOVE_SEA_LEVEL).last() - 1067.69) < 0.01);
            break;
        case 1:
            // The first sample of each altitude chunk is not differenced.
            QVERIFY(allEqual(Track::DSP_MERLA_HEIGHTDIFF, int(kCount - 2), 0.25));
            QVERIFY(allEqual(Track::DSP_MERLA_WALKED_INCLINATION, int(kCount - 2), 0.25));
            break;
        case 2: {
            QVERIFY(allEqual(Track::DSP_MERLA_SPEED, int(kCount), 1.83885));
            QVERIFY(allEqual(Track::DSP_MERLA_DISTANCE_PER_2S, int(kCount), 2 * 1.83885));
            const Samples accumulated = f.scalars(kHip, Track::DSP_MERLA_DISTANCE_ACCUMULATED);
            QCOMPARE(accumulated.size(), int(kCount));
            // The sum must run on across the chunk border: 150000 * 2 * 1.83885 = 551655 m. The
            // wider tolerance leaves room for the rounding of 150000 additions.
            QVERIFY(std::fabs(accumulated.last() - kCount * 2 * 1.83885) < 1e-3);
            break;
        }
        case 3:
            // Centred over five epochs: the last two have no output.
            QVERIFY(allEqual(Track::DSP_MERLA_STEPS_AVG, int(kCount - 2), 4.0));
            break;
        default:
            // 500 blocks of 10 min, each with readings; the last ends with the
            // day, 128 sample numbers short of a whole block.
            QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_DAY_CHANGE),
                     (Samples{{(kCount - 1) * 128, (kCount - 1) * 128 / 3840.0}}));
            // The input is read back too, since its chunks were also released and must not have
            // been changed by that.
            QVERIFY(allEqual(Track::DSP_MERLA_HEARTRATE_AVG_2s, int(kCount), 60.0));
            break;
        }
    }

    // With none of the inputs there, each step must return false and log its own line. All calls
    // share one log, so the texts are looked up afterwards in any order.
    void missingInputs()
    {
        auto person = bareHip();
        MerlaProbe p(person->measurement());
        auto& log = person->fixture().log();
        QVERIFY(!p.calcFilteredPressure(person->kit()));
        QVERIFY(!p.calcAboveSeaLevel(person->kit()));
        QVERIFY(!p.calcHeightDifferences(person->kit()));
        QVERIFY(!p.calcSpeedAndDistance(person->kit()));
        QVERIFY(!p.calcClass2s(person->kit()));
        QVERIFY(!p.calcClass60sAndEnergyExpenditure(person->kit(), Track::DSP_MERLA_COUNTS_RELEVANT));
        QVERIFY(!p.calcMinutesPerActivityClass(person->kit()));
        // The texts are compared as logged, and some name a step differently from its method:
        // calcHeightDifferences reports itself as calcHeightDifferenceWalked. The line is also the
        // failure message, so a failing run shows which one is missing.
        for (const char* line : {" input tracks of Merla calcFilteredPressure not found, aborting.",
                                 " input tracks of Merla calcAboveSeaLevel not found, aborting.",
                                 " input tracks of Merla calcHeightDifferenceWalked not found, aborting.",
                                 " input tracks of Merla calc calcSpeed not found, aborting.",
                                 " input tracks of Merla 2s classes not found, aborting.",
                                 " input tracks of Merla calcClass60s not found, aborting.",
                                 " input track of calcMinutesPerActivityClass not found, abort."})
            QVERIFY2(log.contains(QString::fromLatin1(line)), line);
    }

    // The expected energies are text in kJ per minute, as the kit attribute returns them. 4.99276
    // is about 7190 kJ a day.
    void restingEnergy_data()
    {
        QTest::addColumn<QVariant>("weight");
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<QVariant>("age");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("ree");
        // clang-format off
        QTest::newRow("male")             << QVariant(75)   << QVariant(170)   << QVariant(20) << "male"   << "4.99276";
        QTest::newRow("female")           << QVariant(75)   << QVariant(170)   << QVariant(20) << "female" << "4.51044";
        // Only the exact text "female" selects the female values; with a capital letter the result
        // is the male one.
        QTest::newRow("case-sensitive")   << QVariant(75)   << QVariant(170)   << QVariant(20) << "Female" << "4.99276";
        QTest::newRow("person of the script") << QVariant(75) << QVariant(180) << QVariant(30) << "male"   << "5.03141";
        // Whole-number reading of 75.5 kg and 172.5 cm gave 0 each.
        QTest::newRow("fractional values not read as 0")
                                          << QVariant(75.5) << QVariant(172.5) << QVariant(30) << "male"   << "4.90972";
        // clang-format on
    }
    // The four attributes are the inputs and the result is an attribute as well, so no track is
    // needed. It is compared as text, which makes the number of digits part of the check.
    void restingEnergy()
    {
        QFETCH(QVariant, weight);
        QFETCH(QVariant, height);
        QFETCH(QVariant, age);
        QFETCH(QString, gender);
        QFETCH(QString, ree);
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        kit->setKitAttribute(MerlaKit::ATTR_WEIGHT, weight);
        kit->setKitAttribute(MerlaKit::ATTR_HEIGHT, height);
        kit->setKitAttribute(MerlaKit::ATTR_AGE, age);
        kit->setKitAttribute(MerlaKit::ATTR_GENDER, gender);
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcRestingEnergyExpenditure(kit));
        QCOMPARE(kit->getKitAttributeQML(MerlaKit::ATTR_REE), ree);
        QVERIFY(person->fixture().log().contains(QStringLiteral("Resting EnergyExpenditure [kJ/min]: ")));
    }

    // Running needs both 220 counts and 4.6 steps, and the row on the two bounds shows that they
    // are included. The rows with 219 counts show that one count less is no running even at 6
    // steps.
    void class2s_data()
    {
        QTest::addColumn<double>("counts");
        QTest::addColumn<double>("backpack");
        QTest::addColumn<double>("hr");
        QTest::addColumn<double>("steps");
        QTest::addColumn<int>("cls");
        // clang-format off
        QTest::newRow("running at the bounds")  << 220.0 << 0.0  << 0.0   << 4.6 << 6;
        // Rows two and three differ only in the backpack: at 60 the class is marching, at 49
        // walking.
        QTest::newRow("marching")               << 219.0 << 60.0 << 0.0   << 6.0 << 3;
        QTest::newRow("walking, light pack")    << 219.0 << 49.0 << 0.0   << 6.0 << 2;
        // Handling needs a heart rate strictly between 50 and 140: 60 qualifies, while the two
        // bounds themselves fall to class 0.
        QTest::newRow("material handling")      << 100.0 << 0.0  << 60.0  << 1.0 << 4;
        QTest::newRow("hr 140 is inactivity")   << 100.0 << 0.0  << 140.0 << 1.0 << 0;
        QTest::newRow("hr 50 is inactivity")    << 100.0 << 0.0  << 50.0  << 1.0 << 0;
        // Comparisons with a NaN are false, so the epoch must end in class 0 and not in one of the
        // active classes.
        QTest::newRow("not a number")           << qQNaN() << 0.0 << 0.0  << qQNaN() << 0;
        // clang-format on
    }
    void class2s()
    {
        QFETCH(double, counts);
        QFETCH(double, backpack);
        QFETCH(double, hr);
        QFETCH(double, steps);
        QFETCH(int, cls);
        QCOMPARE(int(MerlaProcessor::class2s(counts, backpack, hr, steps)), cls);
    }

    // Windows of 1000 sample numbers (not a multiple of 128): the epochs
    // stay on one grid from 0, each once; restarting the grid at each window
    // start would write 1000, 1128, ...
    void class2sOneGridAcrossWindows()
    {
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        // 100 s are 6400 sample numbers, the number of the last epoch: 50 * 128 = 6400, which with
        // the epoch at 0 makes 51.
        person->measurement()->setStopTime(MerlaPerson::kStart.addSecs(100));
        auto& f = person->fixture();
        f.addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_RELEVANT, 0, 51, 128, [](quint32) { return 100.0; });
        // The function gets the sample number, not the index. 3200 is 25 * 128, so epochs 0 to 24
        // stand and epochs 25 to 50 walk.
        f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_AVG, 0, 51, 128, [](quint32 n) { return n < 3200 ? 0.0 : 4.0; });
        WindowProbe p(person->measurement());
        // Set before the step runs. The windows begin at 0, 1000, 2000 and so on, and of these
        // starts up to 6400 only 0 lies on the grid of 128.
        p.setWindow(1000);
        const auto probe = f.pinProbe();
        QVERIFY(p.calcClass2s(kit));
        const Samples classes = f.scalars(kHip, Track::DSP_MERLA_CLASS_2s);
        QCOMPARE(classes.size(), 51);
        quint32 expected = 0;
        // The expected number advances by 128 with each stored sample, so a gap, a repeated epoch
        // or a shifted grid fails at the first wrong key.
        for (auto it = classes.cbegin(); it != classes.cend(); ++it, expected += 128) {
            QCOMPARE(it.key(), expected);
            QCOMPARE(it.value(), it.key() < 3200 ? 0.0 : 2.0);
        }
        QCOMPARE(probe.differences(), QStringList());
    }

    void class2sReversedTimesGiveNoEpochs()
    {
        auto person = bareHip();
        // The stop lies 640 sample numbers before the start. Held in an unsigned 32-bit number,
        // -640 would be 4294966656, a loop of millions of epochs.
        person->measurement()->setStopTime(MerlaPerson::kStart.addSecs(-10));
        auto& f = person->fixture();
        f.addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_RELEVANT, 0, 4, 128, [](quint32) { return 100.0; });
        f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_AVG, 0, 4, 128, [](quint32) { return 4.0; });
        MerlaProbe p(person->measurement());
        // The step still reports success here, as its input tracks exist. The reversed times show
        // only in the empty output and in the log, whereas calcDayChange returns false for them.
        QVERIFY(p.calcClass2s(person->kit()));
        QVERIFY(f.scalars(kHip, Track::DSP_MERLA_CLASS_2s).isEmpty());
        QVERIFY(f.log().contains(QStringLiteral("invalid or reversed")));
    }

    // The fractions are the shares of the nine classes in a minute, by class number. 21 of 30
    // epochs walking and 9 inactive are 0.7 and 0.3, which gives class 2.
    void minute_data()
    {
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<double>("hr");
        QTest::addColumn<double>("counts");
        QTest::addColumn<bool>("sport");
        QTest::addColumn<int>("cls");
        QTest::addColumn<double>("paee");
        const QList<double> inactive{1, 0, 0, 0, 0, 0, 0, 0, 0};
        // clang-format off
        QTest::newRow("21 walking, 9 inactive") << QList<double>{0.3, 0, 0.7, 0, 0, 0, 0, 0, 0} << 20.0 << 0.0 << false << 2 << 6.5672;
        // For an inactive minute the energy decides: 0.3436 stays class 0, 4.8836 is class 1,
        // 19.7036 class 5 and 29.0836 class 8. These four energies agree with 0.484 * hr + 0.001 *
        // counts - 4.7964; for instance 24.2 + 0.3 - 4.7964 = 19.7036.
        QTest::newRow("moderate by energy")     << inactive << 50.0 << 300.0 << false << 5 << 19.7036;
        QTest::newRow("low energy stays 0")     << inactive << 10.0 << 300.0 << false << 0 << 0.3436;
        QTest::newRow("intense by energy")      << inactive << 70.0 << 0.0   << false << 8 << 29.0836;
        QTest::newRow("low activity")           << inactive << 20.0 << 0.0   << false << 1 << 4.8836;
        // The sport flag wins over a minute spent wholly walking and gives class 7. Without a
        // heart rate the activity energy is 0.
        QTest::newRow("sport without hr")       << QList<double>{0, 0, 1, 0, 0, 0, 0, 0, 0} << 0.0 << 0.0 << true << 7 << 0.0;
        // Only the energy is cut to 0; the minute keeps its marching class.
        QTest::newRow("negative energy is 0")   << QList<double>{0, 0, 0, 1, 0, 0, 0, 0, 0} << 10.0 << 0.0 << false << 3 << 0.0;
        QTest::newRow("handling mixed")         << QList<double>{0, 0, 0.3, 0, 0.4, 0, 0.3, 0, 0} << 20.0 << 100.0 << false << 4 << 7.6834;
        // clang-format on
    }
    void minute()
    {
        QFETCH(QList<double>, fractions);
        QFETCH(double, hr);
        QFETCH(double, counts);
        QFETCH(bool, sport);
        QFETCH(int, cls);
        QFETCH(double, paee);
        double f[9];
        for (int i = 0; i < 9; ++i)
            f[i] = fractions.at(i);
        // The two zeros before the sport flag say that no running minute is near, which lets the
        // mixed handling row reach class 4. The last argument is the resting energy per minute.
        const auto r = MerlaProcessor::classifyMinute(f, hr, counts, 0, 0, sport, 5.0);
        QCOMPARE(int(r.cls), cls);
        QVERIFY(std::fabs(r.paee - paee) < 1e-9);
        // The total never falls below the resting energy of 5: a minute with 6.5672 has 11.5672,
        // one with 0 has exactly 5.
        QVERIFY(std::fabs(r.total - (paee > 0 ? paee + 5.0 : 5.0)) < 1e-9);
    }

    // After a running minute the mixed share is no handling; the minute
    // falls to the energy classes (4.9836 kJ/min: low activity).
    void handlingAfterRunningNeedsTheLargeShare()
    {
        // The same shares, heart rate and counts as in the row "handling mixed", which gives class
        // 4. A 6 in either of the two places before the sport flag is enough to prevent that.
        const double f[9] = {0, 0, 0.3, 0, 0.4, 0, 0.3, 0, 0};
        QCOMPARE(int(MerlaProcessor::classifyMinute(f, 20.0, 100.0, 6, 0, false, 5.0).cls), 1);
        QCOMPARE(int(MerlaProcessor::classifyMinute(f, 20.0, 100.0, 0, 6, false, 5.0).cls), 1);
    }

    // 45 epochs: a minute at the 30th and a short one at the 45th; a sport
    // annotation over the second makes it class 7.
    void minutesAndEnergyTracks()
    {
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        // Set by hand so the totals do not depend on the resting energy formula; the step adds it
        // to the activity energy of each minute.
        kit->setKitAttribute(MerlaKit::ATTR_REE, QStringLiteral("5"));
        auto& f = person->fixture();
        f.addScalarTrack(kHip, Track::DSP_MERLA_CLASS_2s, 0, 45, 128, [](quint32) { return 2.0; });
        f.addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_RELEVANT, 0, 45, 128, [](quint32) { return 100.0; });
        // The heart rate covers exactly the first minute, epochs 0 to 29. The other 15 epochs have
        // 0, so the second minute has no activity energy and its total is the resting 5.
        f.addScalarTrack(kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR, 0, 45, 128,
                         [](quint32 n) { return n < 30 * 128 ? 20.0 : 0.0; });
        WindowProbe p(person->measurement());
        // A minute of 30 * 128 = 3840 sample numbers spans several windows of 1000, so the epochs
        // gathered so far must be carried from one window to the next.
        p.setWindow(1000);
        const auto probe = f.pinProbe();
        QVERIFY(p.calcClass60sAndEnergyExpenditure(kit, Track::DSP_MERLA_COUNTS_RELEVANT));
        // A minute is stored at its last epoch: 29 * 128 = 3712, and 44 * 128 = 5632 for the short
        // one. The shares of the short minute are taken from its own 15 epochs, all of them
        // walking, so it is class 2 as well.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_CLASS_60s), (Samples{{29 * 128, 2}, {44 * 128, 2}}));
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_PAEE_AC_DEP), {{29 * 128, 6.5672}, {44 * 128, 0}}));
        QVERIFY(near(f.scalars(kHip, Track::DSP_MERLA_TOTAL_EE), {{29 * 128, 11.5672}, {44 * 128, 5}}));

        // Reads the minute classes and energies written by the step above, so it has to come
        // second.
        QVERIFY(p.calcMinutesPerActivityClass(kit));
        // The column number is the class. A minute puts 1 in the column of its class and 0 in the
        // others, and the short minute counts as a whole one.
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_ACTIVITY_CLASS, 2), (Samples{{29 * 128, 1}, {44 * 128, 1}}));
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_ACTIVITY_CLASS, 0), (Samples{{29 * 128, 0}, {44 * 128, 0}}));
        QVERIFY(near(f.vectorColumn(kHip, Track::DSP_MERLA_PAEE_PER_ACTIVITY, 2), {{29 * 128, 6.5672}, {44 * 128, 0}}));
        QCOMPARE(probe.differences(), QStringList());
    }

    // The epochs are read a range of one chunk at a time, and the track's
    // last epoch ends a short minute: it must be known as the last also when
    // it is alone in the last chunk's range.
    void minutesAcrossChunks_data()
    {
        QTest::addColumn<quint32>("epochs");
        QTest::addColumn<int>("minutes");
        // clang-format off
        QTest::newRow("last epoch alone in its chunk") << quint32(100001) << 3334;
        QTest::newRow("last minute whole")             << quint32(100020) << 3334;
        QTest::newRow("one epoch")                     << quint32(1)      << 1;
        // clang-format on
    }
    void minutesAcrossChunks()
    {
        QFETCH(quint32, epochs);
        QFETCH(int, minutes);
        auto person = bareHip();
        MerlaKit* kit = person->kit();
        kit->setKitAttribute(MerlaKit::ATTR_REE, QStringLiteral("5"));
        auto& f = person->fixture();
        f.addScalarTrack(kHip, Track::DSP_MERLA_CLASS_2s, 0, epochs, 128, [](quint32) { return 2.0; });
        f.addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_RELEVANT, 0, epochs, 128, [](quint32) { return 100.0; });
        f.addScalarTrack(kHip, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR, 0, epochs, 128, [](quint32) { return 20.0; });
        // Makes sure the row tests what it is meant to: the track splits only above 100000
        // samples. If the chunk size changed, the rows would no longer meet the border and this
        // line would fail.
        QCOMPARE(f.track(kHip, Track::DSP_MERLA_CLASS_2s)->getTrackChunks().size(), epochs > 100000 ? 2 : 1);
        MerlaProbe p(person->measurement());
        const auto probe = f.pinProbe();
        QVERIFY(p.calcClass60sAndEnergyExpenditure(kit, Track::DSP_MERLA_COUNTS_RELEVANT));
        const Samples classes = f.scalars(kHip, Track::DSP_MERLA_CLASS_60s);
        QCOMPARE(classes.size(), minutes);
        // The last minute ends with the track, whether it is whole or short.
        QCOMPARE(classes.lastKey(), (epochs - 1) * 128);
        QCOMPARE(classes.first(), 2.0);
        QCOMPARE(classes.last(), 2.0);
        // The minute before the last must be a whole one and end at epoch 99989, at 3333 * 3840 -
        // 128 = 12798592. With a single epoch there is no such minute, and the index would be -1.
        if (epochs >= 30)
            QCOMPARE(classes.keys().at(minutes - 2), (minutes - 1) * 30 * 128 - 128);
        QCOMPARE(probe.differences(), QStringList());
    }

    // A day ends at 23:59:59, or with the recording on its last day. From the start at 10:00 that
    // is 13:59:59 later, or 50399 s, and the next day ends at the stop after 29 h. The values are
    // the day numbers, from 1.
    void dayChange_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<Samples>("days");
        // clang-format off
        QTest::newRow("10:00 to 15:00 next day") << qint64(29 * 3600) << Samples{{50399 * 64, 1}, {29 * 3600 * 64, 2}};
        QTest::newRow("within one day")          << qint64(3600)      << Samples{{3600 * 64, 1}};
        // clang-format on
    }
    void dayChange()
    {
        QFETCH(qint64, seconds);
        QFETCH(Samples, days);
        auto person = bareHip();
        person->measurement()->setStopTime(MerlaPerson::kStart.addSecs(seconds));
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcDayChange(kHip));
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_DAY_CHANGE), days);
        const Samples hours = person->fixture().scalars(kHip, Track::DSP_MERLA_DAILY_HOURS);
        // Hours from 23:59:59 of the day before; those not after the start are 0.
        QCOMPARE(hours.value(10), 0.0);
        // Entry 11 is 10:59:59, which is 3599 s after the start. Entry 10 is 9:59:59 and lies
        // before it.
        QCOMPARE(hours.value(11), double(3599 * 64));
    }

    // With 8-bit day counters the days past 255 wrapped and the loop never
    // ended.
    void dayChangeOverThreeHundredDaysEnds()
    {
        auto person = bareHip();
        // From 10:00 on the first day to 15:00 on the 300th, so 300 day ends are due, the last at
        // the stop time.
        person->measurement()->setStopTime(MerlaPerson::kStart.addDays(299).addSecs(5 * 3600));
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcDayChange(kHip));
        const Samples days = person->fixture().scalars(kHip, Track::DSP_MERLA_DAY_CHANGE);
        QCOMPARE(days.size(), 300);
        int expected = 1;
        for (const double v : days)
            QCOMPARE(v, double(expected++));
        // This is 1654502400, which still fits a signed 32-bit int, so the product is right before
        // it is converted to quint32.
        QCOMPARE(days.lastKey(), quint32((299 * 86400 + 5 * 3600) * 64));
    }

    // A 300-day span whose tracks hold data on a few days only, some past
    // day 255 (with 8-bit day counters the days wrapped and the steps never
    // ended): one daily vector per day end, each day's sums on its own day,
    // the hour holding a minute's distance, and the measurement ratios.
    void dailyStatsOverThreeHundredDays()
    {
        auto person = bareHip();
        person->measurement()->setStopTime(MerlaPerson::kStart.addDays(299).addSecs(5 * 3600));
        auto& f = person->fixture();
        // 12:00 of the day `d` after the start day (the start is 10:00).
        auto noon = [](quint64 d) { return quint32((d * 86400 + 2 * 3600) * 64); };
        // noon counts days from 0 and the results count from 1: noon(259) belongs to day 260.
        addSamples(*person, Track::DSP_MERLA_DISTANCE_PER_2S, {{noon(0), 100}, {noon(259), 250}, {noon(299), 40}});
        // A vector sample is added to the loaded track by hand, so the track must be saved and
        // released before the step can read it from storage. The 1 in column 2 is one minute of
        // walking.
        f.addEmptyTrack(kHip, Track::DSP_MERLA_ACTIVITY_CLASS)
            ->AddVectorSample(noon(270), QList<double>{0, 0, 1, 0, 0, 0, 0, 0, 0});
        f.track(kHip, Track::DSP_MERLA_ACTIVITY_CLASS)->saveAndReleaseData();
        // Two 10-min blocks of day 281 hold counts, one a heart rate.
        addSamples(*person, Track::DSP_MERLA_COUNTS_RELEVANT, {{noon(280) + 100, 5}, {noon(280) + 38400 + 100, 3}});
        addSamples(*person, Track::DSP_MERLA_HEARTRATE_AVG_2s, {{noon(280) + 100, 80}});
        // One minute vector: heart rate, distance 30, x counts.
        f.addEmptyTrack(kHip, Track::DSP_MERLA_60S_STAT)
            ->AddVectorSample(noon(289) + 64, QList<double>{70, 1.5, 30, 10, 0, 0, 0, 0, 0, 0, 0});
        f.track(kHip, Track::DSP_MERLA_60S_STAT)->saveAndReleaseData();

        MerlaProbe p(person->measurement());
        const auto probe = f.pinProbe();
        // Must run before calcDailyStats, which sums up to the day ends and hours written here.
        QVERIFY(p.calcDayChange(kHip));
        QVERIFY(p.calcDailyStats(person->kit()));
        QCOMPARE(probe.differences(), QStringList());

        const Samples days = f.scalars(kHip, Track::DSP_MERLA_DAY_CHANGE);
        QCOMPARE(days.size(), 300);
        const QList<quint32> ends = days.keys();
        // Each value per day is one column of the daily vectors, read as a scalar track keyed by
        // the day end.
        auto column = [&](int c) { return f.vectorColumn(kHip, Track::DSP_MERLA_DAILY_STAT, c); };
        const Samples distance = column(Track::MERLAdistancePerDayColumn);
        QCOMPARE(distance.keys(), ends);
        // Day numbers from 1; every day without data sums to 0.
        auto onDays = [&](const QMap<int, double>& byDay) {
            Samples expected;
            for (int d = 1; d <= ends.size(); ++d)
                expected.insert(ends.at(d - 1), byDay.value(d, 0.0));
            return expected;
        };
        QCOMPARE(distance, onDays({{1, 100}, {260, 250}, {300, 40}}));
        QCOMPARE(column(Track::MERLAActivityClass2PerDayColumn), onDays({{271, 1}}));
        // Valid time is counted in blocks of 10 min. Two blocks with counts are 20 minutes, and
        // the single heart rate gives 10.
        QCOMPARE(column(Track::MERLAValidCountsDayColumn), onDays({{281, 20}}));
        QCOMPARE(column(Track::MERLAValidHRPerDayColumn), onDays({{281, 10}}));

        // The hour from 12:00 of day 290 holds the minute; every other hour is 0.
        const Samples perHour = f.scalars(kHip, Track::DSP_MERLA_DISTANCE_PER_HOUR);
        QCOMPARE(perHour.size(), 300 * 24);
        // The hours are numbered through the whole span from 1, each day beginning with midnight.
        // The 13th hour of day 290 runs from 12:00 to 13:00, which gives 289 * 24 + 13 = 6949.
        const quint32 hour = 289 * 24 + 13;
        QCOMPARE(perHour.value(hour), 30.0);
        QCOMPARE(std::count_if(perHour.begin(), perHour.end(), [](double v) { return v != 0.0; }), 1L);
        // One minute out of the sixty of that hour, for the activity as for the heart rate.
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_ACTIVITY_PER_HOUR).value(hour), 1.0 / 60);
        QCOMPARE(f.scalars(kHip, Track::DSP_MERLA_VALID_HR_PER_HOUR).value(hour), 1.0 / 60);

        // The first ratio is 20 minutes with counts over all minutes of 300 full days, though the
        // first and last days are only partly recorded. The second is the 10 heart rate minutes
        // over those 20.
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 0), (Samples{{1, 20.0 / (300 * 1440)}}));
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 1), (Samples{{1, 0.5}}));
        QCOMPARE(f.vectorColumn(kHip, Track::DSP_MERLA_MEASUREMENT_STATS, 2), (Samples{{1, 0.0}}));
    }

    void dayChangeReversedTimes()
    {
        auto person = bareHip();
        person->measurement()->setStopTime(MerlaPerson::kStart.addSecs(-60));
        MerlaProbe p(person->measurement());
        // Here reversed times are a failure, and no day end may be written that a later step would
        // take for a real day.
        QVERIFY(!p.calcDayChange(kHip));
        QVERIFY(person->fixture().scalars(kHip, Track::DSP_MERLA_DAY_CHANGE).isEmpty());
    }

    // Three of six blocks hold a count: 30 minutes; the next day's blocks
    // restart at the day end.
    void validSamplesPerDay()
    {
        auto person = bareHip();
        // The blocks are 38400 sample numbers long. On the first day blocks 0, 2 and 4 count;
        // block 1 has a sample, but its value is 0, and blocks 3 and 5 have none. The sample at 6
        // * 38400 + 50 belongs to the second day.
        addSamples(*person, Track::DSP_MERLA_COUNTS_RELEVANT,
                   {{100, 5}, {38400 + 100, 0}, {2 * 38400 + 5, 1}, {4 * 38400 + 5, 3}, {6 * 38400 + 50, 2}});
        MerlaProbe p(person->measurement());
        QList<unsigned int> dayEnds{6 * 38400, 7 * 38400};
        const auto probe = person->fixture().pinProbe();
        QVERIFY(p.calcValidSamplesPerDay(person->kit(), kHip, &dayEnds, Track::DSP_MERLA_DAY_CHANGE,
                                         Track::DSP_MERLA_COUNTS_RELEVANT, 0));
        // The caller saves the destination (the daily vector track).
        person->fixture().track(kHip, Track::DSP_MERLA_DAY_CHANGE)->saveAndReleaseData();
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_DAY_CHANGE),
                 (Samples{{6 * 38400, 30}, {7 * 38400, 10}}));
        QCOMPARE(probe.differences(), QStringList());
        // The heart rate track was never added, so the same call must now fail and log it.
        QVERIFY(!p.calcValidSamplesPerDay(person->kit(), kHip, &dayEnds, Track::DSP_MERLA_DAY_CHANGE,
                                          Track::DSP_MERLA_HEARTRATE_AVG_2s, 0));
        QVERIFY(
            person->fixture().log().contains(QStringLiteral(" Input tracks of valid samples not found, aborting. ")));
    }

    // Distance and active time of a whole day's statistics over a recording of
    // known steps: each steps sample stands for the time up to the next one
    // (an epoch at most), and an active ten-minute block counts only up to
    // the recording's end. Without that a 14-s recording whose sensor wrote
    // its steps at every sample read 3915819 m, and showed 10 minutes active.
    void distanceAndActiveTimeOfARecording_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<quint32>("spacing");
        QTest::addColumn<double>("stepsPer2s");
        QTest::addColumn<double>("metres");
        QTest::addColumn<double>("activeMinutes");
        // The factor for 180 cm is 0.975, so this is the 1.83885 m/s of the speed rows.
        const double walk = (1.675 * 2 - 1.464) * 0.975; // 180 cm, two steps a second
        // clang-format off
        QTest::newRow("14 s, an epoch each")      << 14   << 128u << 4.0   << 7 * 2 * walk   << 14 / 60.0;
        // 896 samples of 1/64 s each make the same 25.7439 m. The last one has no successor and
        // must also stand for 1/64 s only; taken as a whole epoch it would add almost 3.7 m.
        QTest::newRow("14 s, steps every sample") << 14   << 1u   << 4.0   << 14 * walk      << 14 / 60.0;
        // Active time comes from the counts and not from the steps, so it is 14/60 of a minute
        // here as well.
        QTest::newRow("no steps")                 << 14   << 128u << 0.0   << 0.0            << 14 / 60.0;
        // An impossible number of steps gives no distance at all, rather than one cut to a highest
        // speed.
        QTest::newRow("steps no one can take")    << 14   << 1u   << 30000.0 << 0.0            << 14 / 60.0;
        // 25 minutes are two whole blocks and half of a third, which may add only its 5 recorded
        // minutes.
        QTest::newRow("a 25-minute walk")         << 1500 << 128u << 4.0   << 750 * 2 * walk << 25.0;
        // clang-format on
    }
    void distanceAndActiveTimeOfARecording()
    {
        QFETCH(int, seconds);
        QFETCH(quint32, spacing);
        QFETCH(double, stepsPer2s);
        QFETCH(double, metres);
        QFETCH(double, activeMinutes);
        auto person = bareHip();
        auto& f = person->fixture();
        person->measurement()->setStopTime(MerlaPerson::kStart.addSecs(seconds));
        const quint32 end = quint32(seconds) * 64;
        // end / spacing samples starting at 0 leave the last one exactly one spacing before the
        // stop time, so together they cover the recording once.
        f.addScalarTrack(kHip, Track::DSP_MERLA_STEPS_AVG, 0, end / spacing, spacing,
                         [stepsPer2s](quint32) { return stepsPer2s; });
        f.addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_RELEVANT, 0, end / 128, 128, [](quint32) { return 300.0; });
        MerlaProbe p(person->measurement());
        // The order matters: the daily statistics need the distances of the first call and the day
        // ends of the second.
        QVERIFY(p.calcSpeedAndDistance(person->kit()));
        QVERIFY(p.calcDayChange(kHip));
        QVERIFY(p.calcDailyStats(person->kit()));
        const Samples daily = f.vectorColumn(kHip, Track::DSP_MERLA_DAILY_STAT, Track::MERLAdistancePerDayColumn);
        QCOMPARE(daily.size(), 1);
        // The day's sum leaves out the last sample (the down-sampling closes
        // its window there); the accumulated distance holds every one.
        const Samples total = f.scalars(kHip, Track::DSP_MERLA_DISTANCE_ACCUMULATED);
        // The tolerance grows with the distance but stays at 1e-6 for the rows that expect 0,
        // where a purely relative one would vanish.
        QVERIFY2(std::fabs(total.last() - metres) < 1e-6 * qMax(1.0, metres),
                 qPrintable(QString::number(total.last()) + " m"));
        QVERIFY(daily.first() <= total.last() + 1e-6);
        // The sample left out is worth an epoch at most, 2 * 1.83885 = 3.6777 m, which is why 4 m
        // are allowed.
        QVERIFY(daily.first() >= total.last() - 4.0);
        const Samples active = f.vectorColumn(kHip, Track::DSP_MERLA_DAILY_STAT, Track::MERLAValidCountsDayColumn);
        QCOMPARE(active.size(), 1);
        QVERIFY2(std::fabs(active.first() - activeMinutes) < 1e-9, qPrintable(QString::number(active.first())));
    }

    // The first minute holds epochs 0 to 29, the second only 30 to 49. The sum is divided by 30
    // epochs in both cases, so the short minute gives 20 * 1.5 / 30 = 1.0 and not 1.5.
    void oneMinuteSpeed()
    {
        auto person = bareHip();
        auto& f = person->fixture();
        f.addScalarTrack(kHip, Track::DSP_MERLA_SPEED, 0, 50, 128, [](quint32) { return 1.5; });
        // The minute classes set the ends of the minutes; their sample numbers are also those of
        // the averages.
        addSamples(*person, Track::DSP_MERLA_CLASS_60s, {{29 * 128, 2}, {49 * 128, 2}});
        MerlaProbe p(person->measurement());
        const auto probe = f.pinProbe();
        QVERIFY(p.calcOneMinuteAverages(person->kit(), false));
        QVERIFY(near(f.vectorColumn(kHip, Track::DSP_MERLA_60S_STAT, Track::MERLAspeedPer60sColumn),
                     {{29 * 128, 1.5}, {49 * 128, 1.0}}));
        QCOMPARE(probe.differences(), QStringList());
    }
};

QUELTO_TEST_CLASS(MerlaActivityTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaActivity.moc"
