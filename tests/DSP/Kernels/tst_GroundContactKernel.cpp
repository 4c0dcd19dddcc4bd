// Ground contact: toe-off and impact from the detection signal's peaks,
// paired by the drift-free goniometer angle.
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "DSP/Kernels/StrideLength/gctCalcInternal.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Columns;
using kerneltest::valuesOf;

namespace {

// A foot event at detection position p: a jump of j up at sample p + 1,
// then a fall of 0.1 per sample (too small to count as a jump).
void addEvent(std::vector<double>& acc, int p, int j)
{
    // Index p + k is sample p + k + 1, so the value j comes right after sample p, which must be 0
    // for the jump to equal j. For j = 2 the 21 values run from 2.0 down to 0.0. Nothing checks
    // the range: p + 10 * j must be a valid index of acc.
    for (int k = 0; k <= 10 * j; ++k)
        acc[static_cast<size_t>(p + k)] = (10.0 * j - k) / 10.0;
}

// Parallel columns: the same index in each belongs to the same sample.
struct Footage
{
    std::vector<double> t, accX, accY, accZ, gonioY;
};

// n samples, events (position, jump), angles (position, value): each angle
// is followed by its negative so that the moving mean over both stays 0 and
// the high-passed angle at the position is exactly the value.
Footage footage(int n, const QVector<QPoint>& events, const QVector<QPointF>& angles, double angleOffset = 0.0)
{
    Footage f;
    // Numbering from 1001 keeps times and positions apart, so a position returned in place of a
    // time would be off by 1000.
    f.t = kerneltest::sampleNumbers(n, 1001);
    f.accX.assign(static_cast<size_t>(n), 0.0);
    f.accY.assign(static_cast<size_t>(n), 0.0);
    f.accZ.assign(static_cast<size_t>(n), 0.0);
    f.gonioY.assign(static_cast<size_t>(n), angleOffset);
    for (const QPoint& e : events)
        addEvent(f.accX, e.x(), e.y());
    for (const QPointF& a : angles) {
        // The 1-based position a.x() is index a.x() - 1, and the negative goes to the sample after
        // it. Both replace the offset instead of adding to it. The position must be below n, or
        // the second write runs past the end.
        f.gonioY[static_cast<size_t>(a.x()) - 1] = a.y();
        f.gonioY[static_cast<size_t>(a.x())] = -a.y();
    }
    return f;
}

// Entries with the same index in the three vectors describe one step.
struct Steps
{
    std::vector<double> toeOff, impact, gct;
};

// Runs the whole kernel on one recording. The results are copied into plain vectors while the
// local c, which supplied the records, still exists.
Steps runGct(const Footage& f)
{
    Columns c;
    emxArray_real_T* toeOff = c.empty();
    emxArray_real_T* impact = c.empty();
    emxArray_real_T* gct = c.empty();
    gctCalc(c.of(f.t), c.of(f.accX), c.of(f.accY), c.of(f.accZ), c.of(f.gonioY), toeOff, impact, gct);
    return {valuesOf(toeOff), valuesOf(impact), valuesOf(gct)};
}

} // namespace

class GroundContactKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gctCalc_initialize(); }

    void detectionSignal_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("jump");
        QTest::addColumn<bool>("adds");
        // The first two rows sit on either side of the 0.2 limit. A jump of -3 takes the magnitude
        // from 5 to 2, so d is 3 and 6 is added. With n 101 sample q does not exist, and position
        // 1 is the only one not expected to be 0.
        QTest::newRow("jump 0.2 adds twice the jump") << 400 << 0.2 << true;
        QTest::newRow("jump 0.19 adds nothing") << 400 << 0.19 << false;
        QTest::newRow("jump -3 counts by size") << 400 << -3.0 << true;
        QTest::newRow("n 101") << 101 << 0.0 << false;
    }
    void detectionSignal()
    {
        QFETCH(int, n);
        QFETCH(double, jump);
        QFETCH(bool, adds);
        const int q = 150; // the jump lies between samples q and q + 1
        std::vector<double> x(static_cast<size_t>(n), 5.0), zero(static_cast<size_t>(n), 0.0);
        for (int i = q; i < n; ++i)
            x[i] = 5.0 + jump;
        // The magnitude goes from 4 to 5 here, so position 1 gains 2 in every row, even in those
        // where the tested jump adds nothing.
        x[0] = 4.0; // a sample of +1 jump beside the start
        std::vector<double> magnitude(static_cast<size_t>(n)), f(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            magnitude[i] = std::sqrt(x[i] * x[i]);
        // The filtered part of the expected value comes from the kernel's own filter, so this test
        // covers only the shift and the added jumps. The filter's values are pinned in
        // lowPassStepResponse.
        gctcalc::lowPassFilter(magnitude.data(), n, f.data());

        std::vector<double> detection;
        gctcalc::detectionSignal(x.data(), zero.data(), zero.data(), n, detection);
        QCOMPARE(int(detection.size()), n);
        // Position i takes the filtered value 100 samples later, f[i + 99], plus twice the change
        // from sample i to i + 1 if that is large enough. With n 400 this works for positions 1 to
        // 300; the last 100 have no such later value and must be 0.
        for (int i = 1; i <= n - 100; ++i) {
            const double d = std::fabs(magnitude[i] - magnitude[i - 1]);
            double expected = f[i + 99];
            if (i == q || i == 1)
                expected += adds || i == 1 ? 2.0 * d : 0.0;
            QCOMPARE(detection[i - 1], expected);
        }
        for (int i = n - 99; i <= n; ++i)
            QCOMPARE(detection[i - 1], 0.0);
    }

    void shortInputsGiveAHundredZeros_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("n 0") << 0;
        QTest::newRow("n 1") << 1;
        QTest::newRow("n 100") << 100;
    }
    void shortInputsGiveAHundredZeros()
    {
        QFETCH(int, n);
        std::vector<double> x(static_cast<size_t>(n), 3.0);
        // The values alternate between -7 and 3 on all three axes, so the magnitude swings by
        // about 6.9 per sample. That is far above the jump limit, yet the result must be 100
        // zeros, even for n 0.
        for (int i = 0; i < n; i += 2)
            x[i] = -7.0;
        std::vector<double> detection;
        gctcalc::detectionSignal(x.data(), x.data(), x.data(), n, detection);
        QVERIFY(detection == std::vector<double>(100, 0.0));

        // The angle pair fills samples 1 and 2, so the recording is built with at least two
        // samples and then cut down to n.
        const Footage f = footage(std::max(n, 2), {}, {{1, -90}}); // -90 at 1, 90 at 2
        Footage g = f;
        g.t.resize(n), g.accX.resize(n), g.accY.resize(n), g.accZ.resize(n), g.gonioY.resize(n);
        if (n >= 2)
            std::copy(x.begin(), x.end(), g.accX.begin());
        const Steps s = runGct(g);
        QVERIFY(s.toeOff.empty() && s.impact.empty() && s.gct.empty());
    }

    void movingMeanWindow()
    {
        // Window [i - 1000, i + 999], shrinking at both ends.
        const int n = 2500;
        std::vector<double> x(n), m(n);
        for (int i = 0; i < n; ++i)
            x[i] = i + 1;
        gctcalc::movmean(x.data(), n, m.data());
        const auto mean = [](int from, int to) { return (from + to) / 2.0; }; // of from..to
        // Each value equals its position, so a window's mean is the midpoint of its ends. Position
        // 1 keeps 1..1000, giving 500.5. Position 1001 is the first with a whole left side,
        // 1..2000, giving 1000.5. Position 2500 keeps 1500..2500, giving 2000.
        QCOMPARE(m[0], mean(1, 1000));
        QCOMPARE(m[1000], mean(1, 2000));
        QCOMPARE(m[1200], mean(201, 2200));
        QCOMPARE(m[n - 1], mean(1500, 2500));
        double one = 42.0, single;
        gctcalc::movmean(&one, 1, &single);
        QCOMPARE(single, 42.0);
    }

    void lowPassStepResponse()
    {
        // The denominator sums to ~1.3e-11, so rounding steers the response:
        // these values come from the stated loop order in plain doubles and
        // move visibly under any reordering of the sums.
        std::vector<double> ones(3000, 1.0), f(3000);
        gctcalc::lowPassFilter(ones.data(), 3000, f.data());
        // QCOMPARE allows doubles a relative difference of about 1e-12, tight enough to notice a
        // changed order of summation.
        QCOMPARE(f[10], 6.329821370189231e-08); // delay of about 92 samples
        QCOMPARE(f[92], 0.3956355310192828);
        QCOMPARE(f[500], 0.9973630784637733);
        QCOMPARE(f[2999], 1.0001955147432158);
    }

    void steps_data()
    {
        QTest::addColumn<QVector<QPoint>>("events");
        QTest::addColumn<QVector<QPointF>>("angles");
        QTest::addColumn<double>("angleOffset");
        QTest::addColumn<QVector<int>>("toeOffs");
        QTest::addColumn<QVector<int>>("impacts");
        // Sample 800 is the impact of the first step and the toe-off of the second. In units of t
        // the toe-offs are 1500 and 1800, the impacts 1800 and 2100.
        QTest::newRow("three peaks, first two below -40: chained steps")
            << QVector<QPoint>{{500, 2}, {800, 2}, {1100, 2}} << QVector<QPointF>{{500, -50}, {800, -45}} << 0.0
            << QVector<int>{500, 800} << QVector<int>{800, 1100};
        // The limit is strict: the high-passed angle must be below -40, not equal to it.
        QTest::newRow("angle exactly -40 starts no step")
            << QVector<QPoint>{{500, 2}, {800, 2}} << QVector<QPointF>{{500, -40}} << 0.0 << QVector<int>{}
            << QVector<int>{};
        QTest::newRow("angle -40.001 starts one")
            << QVector<QPoint>{{500, 2}, {800, 2}} << QVector<QPointF>{{500, -40.001}} << 0.0 << QVector<int>{500}
            << QVector<int>{800};
        // A step needs a later peak as its impact, and 800 is the last one.
        QTest::newRow("angle on the last peak pairs with nothing")
            << QVector<QPoint>{{500, 2}, {800, 2}} << QVector<QPointF>{{800, -60}} << 0.0 << QVector<int>{}
            << QVector<int>{};
        // An angle of 30 throughout equals its own moving mean, so the high-passed angle is 0 and
        // never below -40.
        QTest::newRow("constant angle: no steps despite clear peaks")
            << QVector<QPoint>{{500, 2}, {800, 2}, {1100, 2}} << QVector<QPointF>{} << 30.0 << QVector<int>{}
            << QVector<int>{};
        // The jumps of 2 and 3 add 4 and 6 to the detection signal, so 700 wins and 500 is dropped
        // although its angle qualifies. Together with the 201 row this fixes the rule: peaks must
        // be more than 200 samples apart to both count.
        QTest::newRow("exactly 200 apart: only the higher")
            << QVector<QPoint>{{500, 2}, {700, 3}, {1000, 2}} << QVector<QPointF>{{500, -50}, {700, -50}} << 0.0
            << QVector<int>{700} << QVector<int>{1000};
        QTest::newRow("150 apart: only the higher")
            << QVector<QPoint>{{500, 3}, {650, 2}, {1000, 2}} << QVector<QPointF>{{500, -50}, {650, -50}} << 0.0
            << QVector<int>{500} << QVector<int>{1000};
        QTest::newRow("201 apart: both") << QVector<QPoint>{{500, 2}, {701, 3}, {1000, 2}}
                                         << QVector<QPointF>{{500, -50}, {701, -50}} << 0.0 << QVector<int>{500, 701}
                                         << QVector<int>{701, 1000};
    }
    void steps()
    {
        QFETCH(QVector<QPoint>, events);
        QFETCH(QVector<QPointF>, angles);
        QFETCH(double, angleOffset);
        QFETCH(QVector<int>, toeOffs);
        QFETCH(QVector<int>, impacts);
        const Steps s = runGct(footage(2000, events, angles, angleOffset));
        // t(i) = 1000 + i: times are in the unit of t, not positions.
        std::vector<double> expectedToeOff, expectedImpact, expectedGct;
        for (int i = 0; i < toeOffs.size(); ++i) {
            expectedToeOff.push_back(1000 + toeOffs[i]);
            expectedImpact.push_back(1000 + impacts[i]);
            // The 1000 cancels in the difference: 1800 - 1500 is the same 300 as 800 - 500.
            expectedGct.push_back(impacts[i] - toeOffs[i]);
        }
        QCOMPARE(QVector<double>(s.toeOff.begin(), s.toeOff.end()),
                 QVector<double>(expectedToeOff.begin(), expectedToeOff.end()));
        QVERIFY(s.impact == expectedImpact);
        QVERIFY(s.gct == expectedGct);
    }

    void nanAngleNeverQualifies()
    {
        Footage f = footage(2000, {{500, 2}, {800, 2}}, {});
        // Index 499 is sample 500, the first peak, where an angle of -40.001 would start a step. A
        // comparison with NaN is false, so the below -40 condition cannot hold.
        f.gonioY[499] = std::nan("");
        QVERIFY(runGct(f).toeOff.empty());
    }
};

QUELTO_TEST_CLASS(GroundContactKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_GroundContactKernel.moc"
