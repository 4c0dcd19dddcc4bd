// Speed and heading of a UWB tag from its positions.
#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

namespace {
constexpr double kPi = 3.14159265358979323846;

struct Track
{
    QVector<double> x;
    QVector<double> y;
};

// n positions starting at (x0, y0), moving (dx, dy) per sample.
Track straightRun(int n, double dx, double dy, double x0 = 0.0, double y0 = 0.0)
{
    Track t;
    for (int i = 0; i < n; ++i) {
        t.x << x0 + dx * i;
        t.y << y0 + dy * i;
    }
    return t;
}

struct Result
{
    QVector<double> v;
    QVector<double> a;
};

Result speedOf(const Track& t, double sf = 20.0)
{
    Record x(vectorOf(t.x));
    Record y(vectorOf(t.y));
    Record v(kerneltest::emptyOutput(1));
    Record a(kerneltest::emptyOutput(1));
    calculateSpeed(x, y, sf, v, a);
    return {v.values(), a.values()};
}

// The filter as a plain direct-form loop: every input spreads into
// the next six outputs, then every finished output feeds back into the next
// five; used to check the kernel's in-place form to the last bit.
QVector<double> literalFilter(const QVector<double>& x, const double zi[5], double scale)
{
    static const double b[6] = {2.3409914930890008e-06, 1.1704957465445004e-05, 2.3409914930890008e-05,
                                2.3409914930890008e-05, 1.1704957465445004e-05, 2.3409914930890008e-06};
    static const double a[6] = {
        1.0, -4.491830965077048, 8.09405541782665, -7.312081280150386, 3.3110475619884006, -0.6011158228598389};
    const int m = x.size();
    QVector<double> y(m, 0.0);
    for (int i = 0; i < 5; ++i)
        y[i] = zi[i] * scale;
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j <= qMin(m - 1 - k, 5); ++j)
            y[k + j] += b[j] * x[k];
        for (int j = 1; j <= qMin(m - 1 - k, 5); ++j)
            y[k + j] += -a[j] * y[k];
    }
    return y;
}

QVector<double> literalFiltfilt(const QVector<double>& x)
{
    static const double zi[5] = {0.9999976589984179, -3.491845010990777, 4.602186996839283, -2.709917693152263,
                                 0.6011181638452673};
    const int m = x.size();
    QVector<double> p;
    for (int i = 16; i >= 2; --i)
        p << 2.0 * x[0] - x[i - 1];
    p += x;
    for (int i = 1; i <= 15; ++i)
        p << 2.0 * x[m - 1] - x[m - 1 - i];
    p = literalFilter(p, zi, p[0]);
    std::reverse(p.begin(), p.end());
    p = literalFilter(p, zi, p[0]);
    std::reverse(p.begin(), p.end());
    return p.mid(15, m);
}

// Signed difference of two headings in degrees, folded into [-180, 180).
double angleDifference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d < -180.0)
        d += 360.0;
    if (d >= 180.0)
        d -= 360.0;
    return d;
}
} // namespace

class SpeedHeadingKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { calculateSpeed_initialize(); }

    void straightRunHeading_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("heading");

        QTest::newRow("+x") << 1.0 << 0.0 << 0.0;
        QTest::newRow("+y") << 0.0 << 1.0 << 90.0;
        QTest::newRow("-x gives 180, not a signed zero (mended)") << -1.0 << 0.0 << 180.0;
        QTest::newRow("-y") << 0.0 << -1.0 << 270.0;
        QTest::newRow("first quadrant") << 1.0 << 1.0 << 45.0;
        QTest::newRow("second quadrant") << -1.0 << 1.0 << 135.0;
        QTest::newRow("third quadrant") << -1.0 << -1.0 << 225.0;
        QTest::newRow("diagonal (+1, -1)") << 1.0 << -1.0 << 315.0;
    }

    void straightRunHeading()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(double, heading);

        const Result r = speedOf(straightRun(600, dx, dy));
        QCOMPARE(r.v.size(), 599);
        QCOMPARE(r.a.size(), 599);
        for (int k = 0; k < r.a.size(); ++k)
            QVERIFY2(std::fabs(r.a[k] - heading) < 1e-9,
                     qPrintable(QString("step %1: %2").arg(k + 1).arg(r.a[k], 0, 'g', 17)));
        // 1 m per sample at 20 Hz is 72 km/h away from the smoothed ends
        // (the end distortion scales with the step length).
        const double length = std::hypot(dx, dy);
        for (int step = 150; step <= 410; ++step)
            QVERIFY2(std::fabs(r.v[step - 1] - 72.0 * length) < 0.01 * length,
                     qPrintable(QString("step %1: %2").arg(step).arg(r.v[step - 1], 0, 'g', 17)));
    }

    // Steps just off the -x axis are next to 180 on either side, so the
    // mended value on the axis joins its neighbours.
    void headingNextToMinusX_data()
    {
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("y0");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");

        const double offset = std::atan(1e-3) * 180.0 / kPi;
        QTest::newRow("just above the axis") << 1e-3 << 0.0 << 180.0 - offset - 1e-6 << 180.0 - offset + 1e-6;
        QTest::newRow("just below the axis") << -1e-3 << 0.0 << 180.0 + offset - 1e-6 << 180.0 + offset + 1e-6;
        QTest::newRow("on a line off the origin") << 0.0 << 37.25 << 180.0 - 1e-6 << 180.0 + 1e-6;
    }

    void headingNextToMinusX()
    {
        QFETCH(double, dy);
        QFETCH(double, y0);
        QFETCH(double, low);
        QFETCH(double, high);

        const Result r = speedOf(straightRun(200, -1.0, dy, 50.0, y0));
        QCOMPARE(r.a.size(), 199);
        for (double a : r.a)
            QVERIFY2(a > low && a < high, qPrintable(QString::number(a, 'g', 17)));
    }

    // A circle at 0.1 Hz (well inside the pass band): constant speed, and a
    // heading that turns through every quadrant without lagging behind the
    // positions, as a one-way filter would (by tens of degrees).
    void circleKeepsSpeedAndPhase()
    {
        const double radius = 10.0;
        const double omega = 2.0 * kPi * 0.1;
        const double sf = 20.0;
        Track t;
        for (int i = 0; i < 1200; ++i) {
            t.x << radius * std::cos(omega * i / sf);
            t.y << radius * std::sin(omega * i / sf);
        }
        const Result r = speedOf(t, sf);
        QCOMPARE(r.v.size(), 1199);
        const double speed = radius * omega * 3.6;
        for (int k = 200; k < 1000; ++k) {
            QVERIFY2(std::fabs(r.v[k] - speed) < 0.05, qPrintable(QString::number(r.v[k])));
            // Chord from sample k to k + 1: the mean angle plus a quarter turn.
            const double expected = (omega * (k + 0.5) / sf) * 180.0 / kPi + 90.0;
            QVERIFY2(r.a[k] >= 0.0 && r.a[k] < 360.0, qPrintable(QString::number(r.a[k])));
            QVERIFY2(std::fabs(angleDifference(r.a[k], expected)) < 0.5,
                     qPrintable(QString("step %1: %2 vs %3").arg(k).arg(r.a[k]).arg(std::fmod(expected, 360.0))));
        }
    }

    // The speeds are the step lengths smoothed by that plain loop, to the last
    // bit, on a noisy track (the bridge's chunks) and on the shortest chunk.
    void matchesTheFilterLoopToTheLastBit_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("noisy track") << 700;
        QTest::newRow("17 positions") << 17;
    }

    void matchesTheFilterLoopToTheLastBit()
    {
        QFETCH(int, n);
        Track t;
        quint32 seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) / double(1u << 24) - 0.5;
        };
        double x = 10.0, y = -4.0;
        for (int i = 0; i < n; ++i) {
            x += 0.3 + next();
            y += 0.2 * next();
            t.x << x + 0.1 * next();
            t.y << y + 0.1 * next();
        }
        const QVector<double> xs = literalFiltfilt(t.x);
        const QVector<double> ys = literalFiltfilt(t.y);
        QVector<double> steps;
        for (int k = 0; k + 1 < n; ++k) {
            const double vx = (xs[k + 1] - xs[k]) / (1.0 / 20.0);
            const double vy = (ys[k + 1] - ys[k]) / (1.0 / 20.0);
            steps << std::sqrt(vx * vx + vy * vy);
        }
        QVector<double> expected = literalFiltfilt(steps);
        for (double& v : expected)
            v *= 3.6;
        KERNEL_COMPARE_VALUES(speedOf(t).v, expected);
    }

    void standingStill()
    {
        const Result r = speedOf(straightRun(300, 0.0, 0.0, 12.5, -3.75));
        QCOMPARE(r.v.size(), 299);
        for (double v : r.v)
            QVERIFY(std::fabs(v) < 1e-9);
    }

    // The padding reads 16 positions: a shorter chunk (the bridge passes the
    // last one whatever its length) or a Y that does not match X would be
    // read past its end.
    void shortOrMismatchedPositions_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("expected");

        QTest::newRow("17 positions, the least") << 17 << 17 << 16;
        QTest::newRow("16 positions read past the end (mended)") << 16 << 16 << 0;
        QTest::newRow("one position (mended)") << 1 << 1 << 0;
        QTest::newRow("no positions (mended)") << 0 << 0 << 0;
        QTest::newRow("X one longer than Y (mended)") << 40 << 39 << 0;
        QTest::newRow("Y longer than X (mended)") << 20 << 60 << 0;
    }

    void shortOrMismatchedPositions()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, expected);

        Track t = straightRun(qMax(nx, ny), 0.5, 0.25);
        t.x.resize(nx);
        t.y.resize(ny);
        // Outputs that held an earlier, longer chunk.
        Record x(vectorOf(t.x));
        Record y(vectorOf(t.y));
        Record v(vectorOf(QVector<double>(50, 7.0)));
        Record a(vectorOf(QVector<double>(50, 7.0)));
        calculateSpeed(x, y, 20.0, v, a);
        QCOMPARE(v->size[0], expected);
        QCOMPARE(a->size[0], expected);
        for (int k = 0; k < expected; ++k) {
            QVERIFY(std::isfinite(v->data[k]));
            QCOMPARE(a->data[k], std::atan(0.5) * 180.0 / kPi);
        }
    }

    void nonFinitePositionStaysInsideTheArrays()
    {
        Track t = straightRun(60, 1.0, 0.0);
        t.x[30] = std::numeric_limits<double>::quiet_NaN();
        t.y[10] = std::numeric_limits<double>::infinity();
        const Result r = speedOf(t);
        QCOMPARE(r.v.size(), 59);
        QCOMPARE(r.a.size(), 59);
    }
};

QUELTO_TEST_CLASS(SpeedHeadingKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SpeedHeadingKernel.moc"
