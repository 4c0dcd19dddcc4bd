// BMX start: mean crank power of every half rotation between torque peaks.
#include "DSP/Kernels/Cycling/ExtractBMXstart.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Columns;
using kerneltest::valuesOf;

namespace {

constexpr double kPi = 3.141592653589793;

// Crank power in watts from rpm and Nm: 60 rpm at 20 Nm is 125.66 W. Keep the order of the
// operations, since meanPowerFilter expects a mean of exactly 100 and another order can round
// differently.
double powerOf(double cad, double torque)
{
    return cad / 60.0 * 2.0 * kPi * torque;
}

// A cadence that gives exactly this power at this torque where one exists
// within a few steps of the closest double; otherwise the closest.
double cadForPower(double power, double torque)
{
    // The inverse of powerOf, but rounding may put it a few steps beside a cadence that gives the
    // power exactly. The loop searches outwards from here in both directions.
    const double guess = power * 60.0 / (2.0 * kPi * torque);
    double down = guess, up = guess;
    for (int i = 0; i < 64; ++i) {
        if (powerOf(down, torque) == power)
            return down;
        if (powerOf(up, torque) == power)
            return up;
        down = std::nextafter(down, 0.0);
        up = std::nextafter(up, 1e300);
    }
    return guess;
}

// Parallel arrays with one entry per sample: time, cadence and torque.
struct Crank
{
    std::vector<double> t, cad, torque;
};

// n samples at 100 Hz, torque 20 Nm with the given peaks, 60 rpm.
Crank crank(int n, const QVector<QPointF>& peaks)
{
    Crank c;
    c.t.resize(static_cast<size_t>(n));
    // Positions count from 1, so the sample at position p has the time 0.01 * p.
    for (int i = 0; i < n; ++i)
        c.t[i] = 0.01 * (i + 1);
    // At 20 Nm this is already 125.66 W, above the 100 W limit, so the power filter removes
    // nothing in the tests that look only at peaks.
    c.cad.assign(static_cast<size_t>(n), 60.0);
    c.torque.assign(static_cast<size_t>(n), 20.0);
    // Each point is a position and its torque. The position must lie in 1 to n, because it is
    // turned into an index without a check.
    for (const QPointF& p : peaks)
        c.torque[static_cast<size_t>(p.x()) - 1] = p.y();
    return c;
}

// One entry per half rotation kept. The number is the count before filtering, so it can have gaps.
struct HalfRotations
{
    std::vector<double> start, number, power;
};

// The results are copied into vectors before cols, which supplied the records, goes out of scope.
HalfRotations runBmx(const Crank& c)
{
    Columns cols;
    emxArray_real_T* start = cols.empty();
    emxArray_real_T* number = cols.empty();
    emxArray_real_T* power = cols.empty();
    ExtractBMXstart(cols.of(c.t), cols.of(c.cad), cols.of(c.torque), start, number, power);
    return {valuesOf(start), valuesOf(number), valuesOf(power)};
}

} // namespace

class BmxStartKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ExtractBMXstart_initialize(); }

    // A half rotation needs a peak at each end, so starts lists every accepted peak except the
    // last.
    void torquePeaks_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QVector<QPointF>>("peaks");
        QTest::addColumn<QVector<int>>("starts"); // positions of the starting peaks
        QTest::newRow("no peak") << 60 << QVector<QPointF>{} << QVector<int>{};
        QTest::newRow("a single peak: no half rotation") << 60 << QVector<QPointF>{{20, 80}} << QVector<int>{};
        // Of two peaks 10 samples apart the higher one stays. Position 20 falls to the 90 Nm at
        // 30, and 30 to 45 is the only half rotation left.
        QTest::newRow("10 apart: the lower dropped")
            << 80 << QVector<QPointF>{{20, 80}, {30, 90}, {45, 80}} << QVector<int>{30};
        QTest::newRow("11 apart: both kept")
            << 80 << QVector<QPointF>{{20, 80}, {31, 90}, {46, 80}} << QVector<int>{20, 31};
        QTest::newRow("torque exactly 50 is no peak")
            << 80 << QVector<QPointF>{{20, 50}, {40, 80}, {60, 80}} << QVector<int>{40};
        QTest::newRow("torque 50.001 is")
            << 80 << QVector<QPointF>{{20, 50.001}, {40, 80}, {60, 80}} << QVector<int>{20, 40};
        // A peak on a 40 Nm shelf between two higher peaks: its bases are 40.
        for (double top : {60.0, 59.999}) {
            QVector<QPointF> shelf{{20, 80}, {60, 80}};
            // The shelf keeps the torque between the outer peaks at 40, so the middle peak rises
            // above it by top - 40: 20 is accepted, 19.999 is not. Without it, the half rotation
            // runs from 20 to 60.
            for (int i = 21; i < 60; ++i)
                shelf << QPointF(i, i == 40 ? top : 40.0);
            QTest::newRow(top == 60.0 ? "prominence exactly 20 is enough" : "prominence 19.999 is not")
                << 80 << shelf << (top == 60.0 ? QVector<int>{20, 40} : QVector<int>{20});
        }
    }
    void torquePeaks()
    {
        QFETCH(int, n);
        QFETCH(QVector<QPointF>, peaks);
        QFETCH(QVector<int>, starts);
        const Crank c = crank(n, peaks);
        const HalfRotations r = runBmx(c);
        std::vector<double> expectedStart, expectedNumber;
        for (int i = 0; i < starts.size(); ++i) {
            expectedStart.push_back(c.t[starts[i] - 1]);
            expectedNumber.push_back(i + 1);
        }
        // Compared exactly, as a start time is one of the input times and not a computed value.
        QVERIFY(r.start == expectedStart);
        QVERIFY(r.number == expectedNumber);
        QCOMPARE(r.power.size(), expectedStart.size());
    }

    // The mean covers 21 samples, both peaks included: 19 at 125.66 W and 2 at 502.65 W, together
    // 3392.92 W, divided by 21 gives 161.5676.
    void workedExample()
    {
        const Crank c = crank(60, {{20, 80}, {40, 80}});
        const HalfRotations r = runBmx(c);
        QVERIFY((r.start == std::vector<double>{c.t[19]}));
        QVERIFY((r.number == std::vector<double>{1}));
        QCOMPARE(int(r.power.size()), 1);
        QVERIFY(std::fabs(r.power[0] - 161.5676) < 1e-4);
    }

    void meanPowerFilter_data()
    {
        // Peaks at 10, 30, 50 and 70; samples up to 30 run at the first power,
        // 31..50 at the second, 51..80 at the third. Each half rotation
        // includes both its peaks.
        QTest::addColumn<QVector<double>>("powers");
        QTest::addColumn<int>("nanAt");
        QTest::addColumn<QVector<double>>("numbers");
        // The peak that ends one half rotation also begins the next. The second mean is (150 + 20
        // * 90) / 21 = 92.86 and drops out; the third is (90 + 20 * 120) / 21 = 118.57 and keeps
        // its number 3.
        QTest::newRow("150, ~90, ~120: numbers 1 and 3") << QVector<double>{150, 90, 120} << 0 << QVector<double>{1, 3};
        QTest::newRow("exactly 100 kept, 99.999 removed")
            << QVector<double>{100, 99.999, 99.999} << 0 << QVector<double>{1};
        // Sample 40 lies in the second half rotation only. A NaN mean is not below 100, so it
        // passes while its neighbours at 50 W are removed.
        QTest::newRow("NaN mean kept") << QVector<double>{50, 50, 50} << 40 << QVector<double>{2};
        QTest::newRow("all below 100") << QVector<double>{50, 50, 50} << 0 << QVector<double>{};
    }
    void meanPowerFilter()
    {
        QFETCH(QVector<double>, powers);
        QFETCH(int, nanAt);
        QFETCH(QVector<double>, numbers);
        Crank c = crank(80, {{10, 80}, {30, 80}, {50, 80}, {70, 80}});
        for (int i = 1; i <= 80; ++i) {
            const double p = powers[i <= 30 ? 0 : i <= 50 ? 1 : 2];
            // The cadence is fitted to each sample's torque, so the power stays level across the
            // 80 Nm peaks too.
            c.cad[i - 1] = cadForPower(p, c.torque[i - 1]);
        }
        // Checks the prepared input at 20 Nm and at a peak. QCOMPARE allows doubles a small
        // relative difference; the exact test is the == on r.power[0] below.
        QCOMPARE(powerOf(c.cad[0], 20.0), powers[0]);
        QCOMPARE(powerOf(c.cad[9], 80.0), powers[0]);
        if (nanAt)
            c.cad[nanAt - 1] = std::nan("");
        const HalfRotations r = runBmx(c);
        QCOMPARE(QVector<double>(r.number.begin(), r.number.end()), numbers);
        const int starts[] = {10, 30, 50};
        // Finds the expected start through the number, since filtering shifts the indices: number
        // 3 belongs to the peak at 50 even when it is the second result.
        for (size_t i = 0; i < r.number.size(); ++i)
            QCOMPARE(r.start[i], c.t[starts[static_cast<int>(r.number[i]) - 1] - 1]);
        if (powers[0] == 100)
            QVERIFY(r.power[0] == 100.0); // exactly, not just close
        if (nanAt)
            QVERIFY(std::isnan(r.power[0]));
    }
};

QUELTO_TEST_CLASS(BmxStartKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BmxStartKernel.moc"
