// Counts and steps of a kit run: the chunked kernel runs against one kernel
// call over the whole series, the epochs they write, their progress and
// pins, and the devices' own values used instead.
#include "DSP/MerlaProbe.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "DSP/MerlaKernelState.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/TrackChunk.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using quelto::test::MerlaPerson;
using Samples = QMap<quint32, double>;

namespace {

constexpr quint64 kHip = MerlaPerson::kHip;
constexpr quint64 kBackpack = MerlaPerson::kBackpack;
constexpr double kPi = 3.14159265358979323846;

// Starts a test from a kit with no recordings or targets, so a step finds just the tracks the test
// adds itself. parts.backpack is not touched and keeps its default, which matters to
// onlyYTargetOnBackpack, where a track goes on the backpack device.
std::unique_ptr<MerlaPerson> bare()
{
    MerlaPerson::Parts parts;
    parts.raw = false;
    parts.targets = false;
    parts.belt = false;
    parts.pressure = false;
    parts.seconds = 60;
    return std::make_unique<MerlaPerson>(parts);
}

// A walk whose strength changes slowly, so every epoch has its own count.
double walk(quint32 n)
{
    // Samples come 64 to the second. The 2 Hz cosine repeats after 32 samples and peaks at n = 5,
    // 37, 69, while its amplitude swings between 0.2 and 1.0. One swing takes 37 s, or 18.5 epochs
    // of 128 samples, so an epoch written at the wrong place shows up as a wrong value.
    const double t = double(n) / 64.0;
    return 9.81 + (0.6 + 0.4 * std::sin(2 * kPi * t / 37.0)) * std::cos(2 * kPi * 2.0 * (double(n) - 5.0) / 64.0);
}

// One kernel call over the whole series: (sample number, value) per epoch.
Samples oneCall(bool counts, quint32 samples, const std::function<double(quint32)>& value)
{
    // Both persistent blocks are local and freshly initialised, so nothing an earlier run left in
    // the shared blocks can reach this reference result. Both are set up whatever the flag says,
    // but just one kernel is called.
    MerlaCountsPersistentDataMerlaC countsBlock;
    MerlaCountsStackDataMerlaCounts countsData{&countsBlock};
    MerlaCounts_initialize(&countsData);
    MerlaStepsPersistentDataMerlaSt stepsBlock;
    MerlaStepsStackDataMerlaSteps stepsData{&stepsBlock};
    MerlaSteps_initialize(&stepsData);
    std::vector<double> numbers(samples);
    std::vector<double> values(samples);
    for (quint32 n = 0; n < samples; ++n) {
        numbers[n] = n;
        values[n] = value(n);
    }
    const int size[1] = {int(samples)};
    // The wrappers stand on the vectors' own storage, so numbers and values must not be resized or
    // leave scope before the kernel has returned and the wrappers are destroyed.
    emxArray_real_T* inNumbers = CreateWrapperND_real_TMerlaCounts(numbers.data(), 1, size);
    emxArray_real_T* inValues = CreateWrapperND_real_TMerlaCounts(values.data(), 1, size);
    emxArray_real_T* outNumbers = nullptr;
    emxArray_real_T* outValues = nullptr;
    // The kernel decides how many epochs come out, so size[0] of the outputs means something only
    // after the call.
    InitArray_real_TMerlaCounts(&outNumbers, 1);
    InitArray_real_TMerlaCounts(&outValues, 1);
    if (counts)
        MerlaCounts(&countsData, inNumbers, inValues, 64.0, outNumbers, outValues);
    else
        MerlaSteps(&stepsData, inNumbers, inValues, 64.0, outNumbers, outValues);
    // The map sorts by sample number, so keys() and firstKey() in the tests follow the time order
    // whatever order the kernel used.
    Samples result;
    for (int i = 0; i < outNumbers->size[0]; ++i)
        result.insert(quint32(outNumbers->data[i]), outValues->data[i]);
    // One destroy function serves the arrays of both kernels, because they share the type
    // emxArray_real_T.
    for (emxArray_real_T* a : {inNumbers, inValues, outNumbers, outValues})
        DestroyArray_real_TMerlaCounts(a);
    return result;
}

// A track of the hip made of chunks of the given sizes, samples from 0.
Track* chunkedTrack(MerlaPerson& person, Track::TrackIDs id, const QList<quint32>& chunks,
                    const std::function<double(quint32)>& value)
{
    // The sample number runs on across a chunk boundary: with sizes {700, 700} the second chunk
    // starts at sample 700, not at 0. The boundary is then the one difference from an unbroken
    // series, and the result can be held against oneCall() with the same value function.
    Track* track = person.fixture().addEmptyTrack(kHip, id);
    quint32 n = 0;
    for (int c = 0; c < chunks.size(); ++c) {
        // No new chunk is asked for before the first size, so {1000} stays one chunk and {700,
        // 700} becomes two.
        if (c > 0)
            track->startNewChunk();
        for (quint32 i = 0; i < chunks.at(c); ++i, ++n)
            track->addScalarSample(n, value(n));
    }
    track->saveAndReleaseData();
    return track;
}

} // namespace

// Q_OBJECT in a .cpp file needs the .moc include at the end of that file, or the class does not
// link. Qt Test runs the private slots and feeds each from the slot of the same name with _data
// appended, so such a pair must be renamed together.
class MerlaCountsStepsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Qt Test calls this after each test function and after each data row, so storage work left by
    // one person is drained before the next one is built.
    void cleanup() { quelto::test::drainStorageThreads(); }

    void constructionFillsTheSharedBlocks()
    {
        // The probe has to exist before the shared blocks are read, since its constructor is what
        // is being tested here. The local blocks come straight from the kernels' initialisers and
        // serve as the pattern, compared byte for byte.
        auto person = bare();
        MerlaProbe p(person->measurement());
        MerlaCountsPersistentDataMerlaC counts;
        MerlaCountsStackDataMerlaCounts countsData{&counts};
        MerlaCounts_initialize(&countsData);
        MerlaStepsPersistentDataMerlaSt steps;
        MerlaStepsStackDataMerlaSteps stepsData{&steps};
        MerlaSteps_initialize(&stepsData);
        QCOMPARE(std::memcmp(merla::countsStackData()->pd, &counts, sizeof counts), 0);
        QCOMPARE(std::memcmp(merla::stepsStackData()->pd, &steps, sizeof steps), 0);
        // A second processor finds them filled and leaves them as they are.
        MerlaProbe second(person->measurement());
        QCOMPARE(std::memcmp(merla::countsStackData()->pd, &counts, sizeof counts), 0);
    }

    void firstEpochAtZeroIsWrittenElseTwoSecondsAreLost()
    {
        auto person = bare();
        chunkedTrack(*person, Track::MPU9250_ACC_X_RAW, {1000}, walk);
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcCounts(kHip, Track::MPU9250_ACC_X_RAW, Track::DSP_MERLA_COUNTS_X, person->kit()));
        const Samples counts = person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_X);
        // QCOMPARE on two maps asks for equal keys and exactly equal values. With a single chunk
        // there is one kernel call on either side, so no tolerance is needed.
        QCOMPARE(counts, oneCall(true, 1000, walk));
        QCOMPARE(counts.firstKey(), 0u);
    }

    void chunksOf700WriteEveryEpochOnceElseOffGrid_data()
    {
        QTest::addColumn<bool>("counts");
        QTest::newRow("counts") << true;
        QTest::newRow("steps") << false;
    }
    void chunksOf700WriteEveryEpochOnceElseOffGrid()
    {
        QFETCH(bool, counts);
        auto person = bare();
        // calcSteps() is given neither source nor destination, so the track built here must be the
        // one it reads by itself, DSP_VEC_MAG_ACC.
        const Track::TrackIDs source = counts ? Track::MPU9250_ACC_X_RAW : Track::DSP_VEC_MAG_ACC;
        Track* track = chunkedTrack(*person, source, {700, 700}, walk);
        // Guards the set-up: with a single chunk the rest would pass without a boundary ever being
        // crossed.
        QCOMPARE(track->getTrackChunks().size(), 2);
        MerlaProbe p(person->measurement());
        // Taken after the tracks are built and before the step runs, so a difference at the end
        // can come only from pins the step changed.
        const auto probe = person->fixture().pinProbe();
        QVERIFY(counts ? p.calcCounts(kHip, source, Track::DSP_MERLA_COUNTS_X, person->kit())
                       : p.calcSteps(kHip, person->kit()));
        const Samples written =
            person->fixture().scalars(kHip, counts ? Track::DSP_MERLA_COUNTS_X : Track::DSP_MERLA_STEPS);
        // 1400 samples hold ten whole epochs, 0 to 1152; the one at 1280 would need samples up to
        // 1407 and is not written. The chunk boundary at 700 falls inside the epoch at 640, so
        // epochs counted from the chunk start would land on 700, 828 and so on, off this grid.
        QList<quint32> grid;
        for (quint32 n = 0; n <= 1152; n += 128)
            grid << n;
        QCOMPARE(written.keys(), grid);
        // The second call saw all 700 samples before it: it equals one call.
        QCOMPARE(written, oneCall(counts, 1400, walk));
        QCOMPARE(probe.differences(), QStringList());
    }

    void chunksOf100000StayOnTheGridElseEpochsDriftAndOverlap()
    {
        auto person = bare();
        constexpr quint32 kSamples = 300000;
        person->fixture().addScalarTrack(kHip, Track::MPU9250_ACC_X_RAW, 0, kSamples, 1, walk);
        // The steps run on a walk of constant strength, amplitude 0.8, and their result is
        // compared exactly at the end, while the counts of the changing walk get a tolerance.
        const auto clean = [](quint32 n) { return 9.81 + 0.8 * std::cos(2 * kPi * 2.0 * (double(n) - 5.0) / 64.0); };
        person->fixture().addScalarTrack(kHip, Track::DSP_VEC_MAG_ACC, 0, kSamples, 1, clean);
        // Three chunks mean 100000 samples in each. That is 781 epochs and 32 samples, so the
        // boundaries again cut through an epoch.
        QCOMPARE(person->fixture().track(kHip, Track::MPU9250_ACC_X_RAW)->getTrackChunks().size(), 3);
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcCounts(kHip, Track::MPU9250_ACC_X_RAW, Track::DSP_MERLA_COUNTS_X, person->kit()));
        QVERIFY(p.calcSteps(kHip, person->kit()));

        const Samples counts = person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_X);
        const Samples expected = oneCall(true, kSamples, walk);
        QCOMPARE(counts.keys(), expected.keys());
        // Later calls start from carried samples and not from sample 0, so a count may be off by a
        // thousandth of its value. The bound is relative: where one call gives 0, the chunked run
        // must give 0 as well.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY(it.key() % 128 == 0);
            const double got = counts.value(it.key());
            QVERIFY2(std::fabs(got - it.value()) <= 1e-3 * std::fabs(it.value()),
                     qPrintable(QStringLiteral("%1: %2 against %3").arg(it.key()).arg(got).arg(it.value())));
        }
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_STEPS), oneCall(false, kSamples, clean));
    }

    void nanSpoilsNoMoreThanTheNextChunk()
    {
        auto person = bare();
        // In the first chunk's last 640 samples: the next call carries it.
        constexpr quint32 kNaNAt = 99900;
        // The source is the same walk with a single sample replaced, so the counts of the plain
        // walk remain the measure for the epochs the NaN must not reach.
        person->fixture().addScalarTrack(kHip, Track::MPU9250_ACC_X_RAW, 0, 300000, 1, [](quint32 n) {
            return n == kNaNAt ? std::numeric_limits<double>::quiet_NaN() : walk(n);
        });
        MerlaProbe p(person->measurement());
        QVERIFY(p.calcCounts(kHip, Track::MPU9250_ACC_X_RAW, Track::DSP_MERLA_COUNTS_X, person->kit()));
        const Samples counts = person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_X);
        const Samples clean = oneCall(true, 300000, walk);
        QCOMPARE(counts.keys(), clean.keys());
        bool spoiled = false;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // Epochs ending well before the NaN must match: the last one held to this is 99584, as
            // 99584 + 256 is below 99900 and the next epoch, 99712, is not.
            if (it.key() + 256 < kNaNAt) {
                QCOMPARE(it.value(), clean.value(it.key()));
            } else if (it.key() >= 200000) {
                // A NaN makes this comparison false, so a NaN that travelled on into the third
                // chunk fails the test here.
                QVERIFY2(std::fabs(it.value() - clean.value(it.key())) <= 1e-3 * clean.value(it.key()),
                         qPrintable(QString::number(it.key())));
            } else {
                // Between the two ranges a value may be anything, but at least one has to be NaN.
                // Otherwise the input never reached the kernel and the checks above would prove
                // nothing.
                spoiled = spoiled || std::isnan(it.value());
            }
        }
        QVERIFY(spoiled);
    }

    void sourceOfOneSampleAtZero()
    {
        auto person = bare();
        person->fixture().addScalarTrack(kHip, Track::MPU9250_ACC_X_RAW, QList<quint32>{0}, QList<double>{1.0});
        // One sample is far short of an epoch of 128. The step still counts as done: it returns
        // true, writes no count and brings its progress to 100.
        MerlaProbe p(person->measurement());
        const QString key = Processor::devTrackID(kHip, Track::DSP_MERLA_COUNTS_X);
        p.initProgress(person->kit(), key);
        QVERIFY(p.calcCounts(kHip, Track::MPU9250_ACC_X_RAW, Track::DSP_MERLA_COUNTS_X, person->kit()));
        QVERIFY(person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_X).isEmpty());
        QCOMPARE(p.progressOf(person->kit(), key), 100);
    }

    void missingOrEmptySource_data()
    {
        // The messages begin with a space, so the text searched for has two spaces after the
        // "qu.Dsp:" prefix.
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("counts, missing") << true  << false << " input tracks of Merla Counts not found, aborting.";
        QTest::newRow("counts, empty")   << true  << true  << " input track of Merla Counts empty, aborting.";
        QTest::newRow("steps, missing")  << false << false << " input track of Merla Steps not found, aborting.";
        QTest::newRow("steps, empty")    << false << true  << " input track of Merla Steps empty, aborting.";
        // clang-format on
    }
    void missingOrEmptySource()
    {
        QFETCH(bool, counts);
        QFETCH(bool, present);
        QFETCH(QString, message);
        auto person = bare();
        const Track::TrackIDs source = counts ? Track::MPU9250_ACC_Y_RAW : Track::DSP_VEC_MAG_ACC;
        const Track::TrackIDs dest = counts ? Track::DSP_MERLA_COUNTS_Y : Track::DSP_MERLA_STEPS;
        if (present)
            person->fixture().addEmptyTrack(kHip, source);
        MerlaProbe p(person->measurement());
        const QString key = Processor::devTrackID(kHip, dest);
        p.initProgress(person->kit(), key);
        // A step without input reports false but still leaves an empty destination track and a
        // progress of 100, so whoever reads the track or the progress afterwards finds both in a
        // finished state.
        QVERIFY(!(counts ? p.calcCounts(kHip, source, dest, person->kit()) : p.calcSteps(kHip, person->kit())));
        QVERIFY(person->fixture().log().contains(QStringLiteral("qu.Dsp: ") + message));
        QCOMPARE(p.progressOf(person->kit(), key), 100);
        QVERIFY(person->fixture().track(kHip, dest));
        QVERIFY(person->fixture().scalars(kHip, dest).isEmpty());
    }

    void onlyYTargetOnBackpack()
    {
        auto person = bare();
        const Samples y{{0, 10}, {128, 20}, {256, 0}};
        person->fixture().addScalarTrack(kBackpack, Track::DSP_MERLA_COUNTS_Y_TARGET, y.keys(), y.values());
        MerlaProbe p(person->measurement());
        // The true flag takes the devices' own target values. With no X or Z target the result is
        // y unchanged, and it is stored on the hip although the target lies on the backpack.
        p.calcCountsBackpack(person->kit(), true);
        p.calcHipCounts(person->kit(), true);
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_BACKPACK), y);
        // The hip has no target of its own here, so calcHipCounts() creates no track at all, not
        // even an empty one.
        QCOMPARE(person->fixture().track(kHip, Track::DSP_MERLA_COUNTS_RELEVANT), nullptr);
    }

    void targetStepsAveraged()
    {
        auto person = bare();
        // Ten epochs: 0 to 512 hold no steps, 640 to 1152 hold five each.
        Samples steps;
        for (quint32 n = 0; n < 1280; n += 128)
            steps.insert(n, n < 640 ? 0 : 5);
        person->fixture().addScalarTrack(kHip, Track::DSP_MERLA_STEPS_TARGET, steps.keys(), steps.values());
        MerlaProbe p(person->measurement());
        p.calcHipSteps(person->kit(), true);
        const Samples avg = person->fixture().scalars(kHip, Track::DSP_MERLA_STEPS_AVG);
        QVERIFY(!avg.isEmpty());
        // The average is made straight from the target, so the track of computed steps must not
        // appear.
        QCOMPARE(person->fixture().track(kHip, Track::DSP_MERLA_STEPS), nullptr);
    }

    void fixTargetCountsZeroesTheFirstSamples()
    {
        auto person = bare();
        // The change is made in the track itself and keeps the sample numbers: the values at 0,
        // 128 and 256 become 0, while the 8 at 384 stays.
        person->fixture().addScalarTrack(kHip, Track::DSP_MERLA_COUNTS_X_TARGET, {0, 128, 256, 384}, {5, 6, 7, 8});
        MerlaProbe p(person->measurement());
        p.fixTargetCounts(kHip, Track::DSP_MERLA_COUNTS_X_TARGET);
        QCOMPARE(person->fixture().scalars(kHip, Track::DSP_MERLA_COUNTS_X_TARGET),
                 (Samples{{0, 0}, {128, 0}, {256, 0}, {384, 8}}));
    }
};

QUELTO_TEST_CLASS(MerlaCountsStepsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaCountsSteps.moc"
