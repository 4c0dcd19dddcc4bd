// Dynamic compensation: segments at magnitude changes, a sphere fit each.
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "MagFieldSamples.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Samples;

namespace {

// Runs the kernel once on a block and returns plain values, so the tests handle no array records
// themselves. The three input columns become records, the kernel writes into three separate output
// records, and all six are destroyed here. An empty block takes the same path.
Samples compensate(const Samples& in)
{
    emxArray_real_T* x = kerneltest::vectorOf(in.x);
    emxArray_real_T* y = kerneltest::vectorOf(in.y);
    emxArray_real_T* z = kerneltest::vectorOf(in.z);
    emxArray_real_T* xOut = nullptr;
    emxArray_real_T* yOut = nullptr;
    emxArray_real_T* zOut = nullptr;
    // The outputs start as empty rank-1 records. The kernel gives them their length, which the
    // tests compare with the input's.
    InitArray_real_TdynamicMagCompensation(&xOut, 1);
    InitArray_real_TdynamicMagCompensation(&yOut, 1);
    InitArray_real_TdynamicMagCompensation(&zOut, 1);
    dynamicMagCompensation(x, y, z, xOut, yOut, zOut);
    Samples out;
    // The values are copied out before the loop below destroys the records that hold them.
    out.x = kerneltest::valuesOf<QVector<double>>(xOut);
    out.y = kerneltest::valuesOf<QVector<double>>(yOut);
    out.z = kerneltest::valuesOf<QVector<double>>(zOut);
    for (emxArray_real_T* a : {x, y, z, xOut, yOut, zOut})
        DestroyArray_real_TdynamicMagCompensation(a);
    return out;
}

// Sphere around centre, visited along a slow spiral whose axis points at the
// centre, so the field magnitude changes gradually.
Samples sphereBlock(int n, const double centre[3], double radius, double noise, std::uint32_t seed = 7)
{
    const double len = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    // The spiral is built with its centre on the x axis at the same distance from the origin, then
    // turned as a whole, which leaves the magnitudes as they were. For centre (20, -10, 40) that
    // distance is sqrt(2100), about 45.8, so with radius 50 and no noise the magnitudes stay
    // within about 4.2 to 95.8.
    const double onAxis[3] = {len, 0.0, 0.0};
    Samples s = kerneltest::spiral(n, onAxis, radius, 10.0, noise, seed);
    // A centre at the origin gives no direction to turn to, and the spiral already lies around it.
    if (len > 0.0)
        kerneltest::turnXAxisTo(s, centre);
    return s;
}

// Positions (1-based) where the disturbance flags rise, counted as the
// kernel counts them, restricted to 125 .. n - 1.
QVector<int> trustedEdges(const Samples& s)
{
    const int n = s.size();
    QVector<double> r(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        r[i] = std::sqrt(s.x[i] * s.x[i] + s.y[i] * s.y[i] + s.z[i] * s.z[i]);
        sum += r[i];
    }
    // The sum stays as it was while values are replaced, so each sample is judged against the mean
    // of the raw magnitudes.
    for (double& v : r) {
        if (std::fabs(v - sum / n) > 100.0)
            v = sum / n;
    }
    QVector<double> smooth(n, 0.0);
    // Average over the last 100 values, 0.01 each. Before sample 100 the window is not full but
    // the weights stay the same, so a steady 50 gives 0.5 at the first sample and reaches 50 only
    // at sample 100.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 100 && k <= i; ++k)
            smooth[i] += 0.01 * r[i - k];
    }
    // Compares the smoothed value at 1-based p with the one 25 samples earlier; 1.0 stands in
    // outside the block. After a jump of 100 between steady levels the difference grows by 1 per
    // sample, so it passes the limit of 15 at the 16th sample.
    auto flag = [&](int p) {
        const double a = p <= 25 ? 1.0 : smooth[p - 26];
        const double b = p <= n ? smooth[p - 1] : 1.0;
        return std::fabs(a - b) > 15.0;
    };
    QVector<int> edges;
    // At p = 125 the earlier value is smooth[99], the first with a full window, so the ramp raises
    // no flag here. Stopping at n - 1 keeps p + 1 inside the block, clear of the padding. The
    // stored p is the last unflagged position before the rise.
    for (int p = 125; p <= n - 1; ++p) {
        if (!flag(p) && flag(p + 1))
            edges.append(p);
    }
    return edges;
}

double magnitude(const Samples& s, int i)
{
    return std::sqrt(s.x[i] * s.x[i] + s.y[i] * s.y[i] + s.z[i] * s.z[i]);
}

} // namespace

class DynamicMagCompensationKernelTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test function and cleanupTestCase once after the
    // last, so the pair brackets all kernel calls.
    void initTestCase() { dynamicMagCompensation_initialize(); }
    void cleanupTestCase() { dynamicMagCompensation_terminate(); }

    void noSamplesGiveEmptyOutputs()
    {
        const Samples out = compensate(Samples());
        QCOMPARE(out.x.size(), 0);
        QCOMPARE(out.y.size(), 0);
        QCOMPARE(out.z.size(), 0);
    }

    void constantVectorGivesZeros()
    {
        Samples s;
        for (int i = 0; i < 500; ++i)
            s.append(3, 4, 0);
        const Samples out = compensate(s);
        QCOMPARE(out.size(), 500);
        for (int i = 0; i < 500; ++i) {
            // Against 0.0 the relative tolerance of QCOMPARE shrinks to nothing, so the result has
            // to be exactly zero.
            QCOMPARE(out.x[i], 0.0);
            QCOMPARE(out.y[i], 0.0);
            QCOMPARE(out.z[i], 0.0);
        }
    }

    void sphereBlockLosesItsCentre()
    {
        const double centre[3] = {20, -10, 40};
        const Samples in = sphereBlock(1000, centre, 50.0, 0.0);
        const Samples out = compensate(in);
        QCOMPARE(out.size(), in.size());
        for (int i = 0; i < in.size(); ++i) {
            QVERIFY2(std::fabs(out.x[i] - (in.x[i] - centre[0])) < 1e-8, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs(out.y[i] - (in.y[i] - centre[1])) < 1e-8, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs(out.z[i] - (in.z[i] - centre[2])) < 1e-8, qPrintable(QString::number(i)));
        }
    }

    // Mended: the padding and the filter's ramp made both ends of every block
    // look disturbed, so the last sample came out (0, 0, 0) and the first
    // few were fitted on their own.
    void blockEndsAreNotZeroedOrFittedAlone_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("noise");
        QTest::addColumn<double>("tolerance");

        QTest::newRow("noisy sphere around (380, 0, 0)") << 380.0 << 50.0 << 1.0 << 5.0;
        QTest::newRow("noisy sphere around (-300, 0, 0)") << -300.0 << 80.0 << 0.5 << 4.0;
        // Compared with a padding value of 1.0, as in trustedEdges, a steady 17 differs by 16,
        // just over the limit of 15. This row therefore reacts if padding counts as a disturbance.
        QTest::newRow("steady magnitude 17") << 0.0 << 17.0 << 0.0 << 1e-8;
    }

    void blockEndsAreNotZeroedOrFittedAlone()
    {
        QFETCH(double, offset);
        QFETCH(double, radius);
        QFETCH(double, noise);
        QFETCH(double, tolerance);
        const double centre[3] = {offset, 0.0, 0.0};
        const Samples in = kerneltest::spiral(1000, centre, radius, 10.0, noise, 11);
        const Samples out = compensate(in);
        QCOMPARE(out.size(), 1000);
        for (int i = 0; i < out.size(); ++i) {
            // A sample that came out as (0, 0, 0) would miss by the whole radius, at least 17,
            // which is beyond the tolerance of each row.
            const double m = magnitude(out, i);
            QVERIFY2(std::fabs(m - radius) <= tolerance, qPrintable(QString("sample %1: %2").arg(i).arg(m)));
        }
    }

    void farOutlierOpensNoSegment()
    {
        const double centre[3] = {20, -10, 40};
        Samples in = sphereBlock(1000, centre, 50.0, 0.5);
        // Left in the average, this one value would add roughly 0.01 * 1950 = 19.5 and pass the
        // limit of 15 alone. Replaced by the mean, as in trustedEdges, it hardly moves the
        // average.
        in.x[500] = 2000.0;
        in.y[500] = 0.0;
        in.z[500] = 0.0;
        const Samples out = compensate(in);
        QCOMPARE(out.size(), in.size());
        // One segment: one offset for every sample, the outlier included.
        const double off[3] = {in.x[0] - out.x[0], in.y[0] - out.y[0], in.z[0] - out.z[0]};
        QVERIFY(std::fabs(off[0] - centre[0]) < 0.5 && std::fabs(off[1] - centre[1]) < 0.5
                && std::fabs(off[2] - centre[2]) < 0.5);
        // The noise lets the fitted centre be off by up to 0.5, but the same offset must apply
        // throughout, hence the much tighter 1e-9. A second segment with its own fit would show up
        // as a different offset.
        for (int i = 0; i < in.size(); ++i) {
            QVERIFY2(std::fabs((in.x[i] - out.x[i]) - off[0]) < 1e-9, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs((in.y[i] - out.y[i]) - off[1]) < 1e-9, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs((in.z[i] - out.z[i]) - off[2]) < 1e-9, qPrintable(QString::number(i)));
        }
    }

    void sharedSampleTakesTheLaterSegment()
    {
        // 600 samples around (8, 0, 0), then a jump to a sphere around
        // (150, 0, 0): one trusted edge shortly after the jump.
        const double c1[3] = {8, 0, 0};
        const double c2[3] = {150, 0, 0};
        Samples in = kerneltest::spiral(600, c1, 50.0, 6.0, 0.0, 1);
        const Samples second = kerneltest::spiral(400, c2, 30.0, 4.0, 0.0, 2);
        in.x += second.x;
        in.y += second.y;
        in.z += second.z;

        const QVector<int> edges = trustedEdges(in);
        QCOMPARE(edges.size(), 1);
        const int p = edges.first();
        // Magnitudes lie in 42 to 58 before the jump and 120 to 180 after it, a rise of at least
        // 62. By sample 625 the smoothed difference is at least 25 * 0.62 = 15.5, so the flag is
        // up by then and p is at most 624.
        QVERIFY2(p > 600 && p < 625, qPrintable(QString::number(p)));

        const Samples out = compensate(in);
        QCOMPARE(out.size(), in.size());
        // Samples 601 to p - 1 were made around c2 but fall in the first segment, so they too must
        // lose c1. With p = 615, index 613 still uses c1 and index 614 is the first to use c2.
        for (int i = 0; i < in.size(); ++i) {
            // 1-based sample p closes the first segment and opens the second.
            const double* c = (i + 1 < p) ? c1 : c2;
            QVERIFY2(std::fabs(out.x[i] - (in.x[i] - c[0])) < 1e-7, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs(out.y[i] - (in.y[i] - c[1])) < 1e-7, qPrintable(QString::number(i)));
            QVERIFY2(std::fabs(out.z[i] - (in.z[i] - c[2])) < 1e-7, qPrintable(QString::number(i)));
        }
    }
};

QUELTO_TEST_CLASS(DynamicMagCompensationKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DynamicMagCompensationKernel.moc"
