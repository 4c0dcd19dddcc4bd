// MERLA steps: peaks of the high-passed acceleration, counted per 2-s epoch.
#include "DSP/Kernels/Common/PeakFinding.h"
#include "DSP/Kernels/MERLA/MerlaFilters.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Columns;
using kerneltest::valuesOf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rate of 64 Hz is built in, whatever fs a test passes to the kernel. A period is 32 samples
// and the maxima stand at positions 9, 41, 73 and so on.
std::vector<double> sine2Hz(int n)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(2.0 * M_PI * 2.0 * i / 64.0);
    return v;
}

// Impulses (1-based position, amplitude): the FIR puts each one's centre tap
// 64 samples later as a lone positive peak among small negative taps.
std::vector<double> impulses(int n, const QVector<QPointF>& at)
{
    // Positions must lie within 1..n, as nothing checks them here; a position given twice keeps
    // the later amplitude.
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    for (const QPointF& p : at)
        v[static_cast<size_t>(p.x()) - 1] = p.y();
    return v;
}

} // namespace

// Checks the steps kernel from the filter to the count per epoch. Inputs are built so that the
// peak positions can be worked out by hand: a peak appears 64 samples after its cause, and is then
// counted in every epoch whose bounds include it. The tests share m_block, which initTestCase
// fills before the first of them. The outputs have one entry per epoch, so an epoch without steps
// gives 0, while a grid without epochs gives empty outputs.
class MerlaStepsKernelTest : public QObject
{
    Q_OBJECT
    MerlaStepsPersistentDataMerlaSt m_block{};
    MerlaStepsStackDataMerlaSteps m_sd{&m_block};

    QPair<std::vector<double>, std::vector<double>> run(const std::vector<double>& sampleNrIn,
                                                        const std::vector<double>& acc, double fs)
    {
        Columns c;
        emxArray_real_T* out = c.empty();
        emxArray_real_T* steps = c.empty();
        MerlaSteps(&m_sd, c.of(sampleNrIn), c.of(acc), fs, out, steps);
        return {valuesOf(out), valuesOf(steps)};
    }

private slots:
    void initTestCase()
    {
        // The block must hold exactly the shared FIR table, because the expected positions in
        // these tests rest on its delay.
        MerlaSteps_initialize(&m_sd);
        for (int k = 0; k < 129; ++k)
            QCOMPARE(m_block.Num[k], merla::firCoefficients()[k]);
    }

    void sineAtTwoHertz()
    {
        const std::vector<double> acc = sine2Hz(640);
        // The peaks themselves, through the kernel's own stages.
        std::vector<double> hp(640), pks, locs;
        merla::firFilter(m_block.Num, acc.data(), 640, hp.data());
        peakfinding::findpeaks(hp.data(), 640, peakfinding::merlaStepsPeakOptions(64.0), pks, locs);
        std::vector<double> expectedLocs;
        // The first sine maximum is at position 9; the delay of 64 moves it to 73, and one follows
        // every 32 samples. 617 is the last, as 649 lies past 640.
        for (int p = 73; p <= 617; p += 32)
            expectedLocs.push_back(p);
        QCOMPARE(expectedLocs.size(), size_t(18));
        QVERIFY(locs == expectedLocs);

        const std::vector<double> nr = kerneltest::sampleNumbers(640, 70000);
        const auto r = run(nr, acc, 64.0);
        // Epoch 1 (1..129) holds the peaks 73 and 105, epoch 2 (129..257) holds 137, 169, 201 and
        // 233. The fourth epoch ends at 513, so the peaks from 521 on are not counted.
        QVERIFY((r.second == std::vector<double>{2, 4, 4, 4}));
        QVERIFY((r.first == std::vector<double>{nr[0], nr[128], nr[256], nr[384]}));
    }

    void stepsPerEpoch_data()
    {
        // An impulse at 65 peaks at 129, which ends epoch 1 and starts epoch 2, so it adds one
        // step to both.
        QTest::addColumn<QVector<QPointF>>("at");
        QTest::addColumn<QVector<double>>("steps");
        // 257 samples at 64 Hz: epochs 1..129 and 129..257.
        QTest::newRow("step on the boundary counts twice") << QVector<QPointF>{{65, 1}} << QVector<double>{1, 1};
        // The peaks come at 84 and 100. At a distance of 16 the higher one wins; one sample more,
        // at 84 and 101, and both stay.
        QTest::newRow("16 apart: lower dropped") << QVector<QPointF>{{20, 1}, {36, 2}} << QVector<double>{1, 0};
        QTest::newRow("17 apart: both kept") << QVector<QPointF>{{20, 1}, {37, 2}} << QVector<double>{2, 0};
        // The peaks at 120 and 135 fall in different epochs, so the result shows which one
        // survived: keeping the later would give 0 and 1.
        QTest::newRow("equal within 16: earlier kept") << QVector<QPointF>{{56, 1}, {71, 1}} << QVector<double>{1, 0};
        // The centre tap is about 0.99, so this peak reaches about 0.2 and misses the height limit
        // that an impulse of 1 passes.
        QTest::newRow("too low") << QVector<QPointF>{{30, 0.2}} << QVector<double>{0, 0};
        // Only the centre tap turns +Inf (at 214), the others -Inf.
        QTest::newRow("+Inf sample: one step") << QVector<QPointF>{{150, kInf}} << QVector<double>{0, 1};
        // The grid depends on length and rate alone, so silence still yields two epochs, each with
        // 0 steps.
        QTest::newRow("no signal") << QVector<QPointF>{} << QVector<double>{0, 0};
    }
    void stepsPerEpoch()
    {
        QFETCH(QVector<QPointF>, at);
        QFETCH(QVector<double>, steps);
        const auto r = run(kerneltest::sampleNumbers(257, 1), impulses(257, at), 64.0);
        QCOMPARE(QVector<double>(r.second.begin(), r.second.end()), steps);
        QVERIFY((r.first == std::vector<double>{1, 129}));
    }

    void infiniteSampleIsAStep()
    {
        // +Inf in the high-passed signal is a peak whatever the height rule.
        std::vector<double> hp(40, 0.0), pks, locs;
        // Index 20 is position 21, since locs counts from 1.
        hp[20] = kInf;
        peakfinding::findpeaks(hp.data(), 40, peakfinding::merlaStepsPeakOptions(64.0), pks, locs);
        QVERIFY((locs == std::vector<double>{21}));
    }

    void emptyOutputs_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("fs");
        QTest::newRow("N 0") << 0 << 64.0;
        QTest::newRow("N 2") << 2 << 64.0;
        // The sine has peaks at 73 and 105 here, but with no bound at 129 there is no epoch to
        // count them in.
        QTest::newRow("N 128") << 128 << 64.0;
        // In this row and those below, the signal is long enough for many peaks; the outputs are
        // empty because the rate gives no grid.
        QTest::newRow("fs 0: no distance rule, no grid") << 640 << 0.0;
        QTest::newRow("fs NaN") << 640 << kNaN;
        QTest::newRow("fs +Inf") << 640 << kInf;
        QTest::newRow("fs -64") << 640 << -64.0;
    }
    void emptyOutputs()
    {
        QFETCH(int, n);
        QFETCH(double, fs);
        const auto r = run(kerneltest::sampleNumbers(n, 1), sine2Hz(n), fs);
        QVERIFY(r.first.empty());
        QVERIFY(r.second.empty());
    }

    // fs 1e-300 gives a grid step that vanishes against 1 (never ending);
    // fs 1e-6 a grid of ~5e10 values for one call.
    void tinyRateWouldMakeAnEndlessGrid_data()
    {
        QTest::addColumn<double>("fs");
        QTest::newRow("fs 1e-300") << 1e-300;
        QTest::newRow("fs 1e-6") << 1e-6;
    }
    void tinyRateWouldMakeAnEndlessGrid()
    {
        QFETCH(double, fs);
        const auto r = run(kerneltest::sampleNumbers(100000, 1), sine2Hz(100000), fs);
        QVERIFY(r.first.empty());
        QVERIFY(r.second.empty());
    }
};

QUELTO_TEST_CLASS(MerlaStepsKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaStepsKernel.moc"
