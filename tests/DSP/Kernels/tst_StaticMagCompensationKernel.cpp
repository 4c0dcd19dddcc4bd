// Static compensation: a stored calibration maps the ellipsoid onto a sphere.
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "MagFieldSamples.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Samples;

namespace {

// Runs the compensation kernel once and hands back its output as plain vectors. Inputs and outputs
// live in arrays created here, so the function also frees all six. The shape is checked before any
// value is taken, because each test below compares sizes and would otherwise read a wrongly shaped
// array as if it were valid.
Samples compensate(const Samples& in, const double centre[3], const double radii[3], const double axes[9])
{
    emxArray_real_T* x = kerneltest::vectorOf(in.x);
    emxArray_real_T* y = kerneltest::vectorOf(in.y);
    emxArray_real_T* z = kerneltest::vectorOf(in.z);
    emxArray_real_T* xC = nullptr;
    emxArray_real_T* yC = nullptr;
    emxArray_real_T* zC = nullptr;
    compensateMagnetoMeter_initialize();
    // The 2 is the number of dimensions. The arrays start empty and the kernel gives them their
    // size.
    InitArray_real_TcompensateMagnetoMeter(&xC, 2);
    InitArray_real_TcompensateMagnetoMeter(&yC, 2);
    InitArray_real_TcompensateMagnetoMeter(&zC, 2);
    compensateMagnetoMeter(x, y, z, centre, radii, axes, xC, yC, zC);
    Samples out;
    // Outputs are 1 x n.
    if (xC->numDimensions == 2 && xC->size[0] == 1 && yC->size[0] == 1 && zC->size[0] == 1) {
        out.x = kerneltest::valuesOf<QVector<double>>(xC);
        out.y = kerneltest::valuesOf<QVector<double>>(yC);
        out.z = kerneltest::valuesOf<QVector<double>>(zC);
    } else {
        out.x = {-1.0}; // shape wrong: makes the comparison fail
    }
    // The values have been taken into out by now, so inputs and outputs can go together.
    for (emxArray_real_T* a : {x, y, z, xC, yC, zC})
        DestroyArray_real_TcompensateMagnetoMeter(a);
    compensateMagnetoMeter_terminate();
    return out;
}

Samples someSamples()
{
    // Signs and magnitudes are mixed, and no sample lies on a centre used by the tests, where the
    // offset would be zero for every radius.
    Samples s;
    s.append(13.0, -7.5, 40.25);
    s.append(-60.0, 22.0, 3.0);
    s.append(0.5, 0.25, -0.125);
    s.append(100.0, 200.0, -300.0);
    return s;
}

} // namespace

class StaticMagCompensationKernelTest : public QObject
{
    Q_OBJECT
private slots:
    // Even without samples the result must keep its one row. A 0 by 0 result would take the
    // wrong-shape branch in compensate and fail here.
    void noSamplesGiveOneByZero()
    {
        const double c[3] = {1, 2, 3};
        const double r[3] = {40, 50, 60};
        const double e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const Samples out = compensate(Samples(), c, r, e);
        QCOMPARE(out.size(), 0);
        QCOMPARE(out.y.size(), 0);
        QCOMPARE(out.z.size(), 0);
    }

    void scalesEachAxisToTheSmallestRadius_data()
    {
        QTest::addColumn<QVector<double>>("radii");
        QTest::addColumn<QVector<double>>("factors"); // per coordinate, identity axes
        // Each factor is the smallest radius divided by the axis' own: 40/40 = 1, 40/50 = 0.8,
        // 40/60. No axis is ever stretched.
        QTest::newRow("40 50 60") << QVector<double>{40, 50, 60} << QVector<double>{1.0, 0.8, 40.0 / 60.0};
        // The same radii in another order. The factors must follow their positions, so a kernel
        // that sorted the radii would fail.
        QTest::newRow("60 40 50") << QVector<double>{60, 40, 50} << QVector<double>{40.0 / 60.0, 1.0, 0.8};
        // 40/inf is 0, so y collapses to zero while x and z are scaled as usual.
        QTest::newRow("infinite radius removes its axis")
            << QVector<double>{40, std::numeric_limits<double>::infinity(), 50} << QVector<double>{1.0, 0.0, 0.8};
        QTest::newRow("30 45 60") << QVector<double>{30, 45, 60} << QVector<double>{1.0, 30.0 / 45.0, 0.5};
    }

    void scalesEachAxisToTheSmallestRadius()
    {
        QFETCH(QVector<double>, radii);
        QFETCH(QVector<double>, factors);
        // With this centre and radii 40, 50, 60 the first sample (13, -7.5, 40.25) becomes (10.5,
        // -3.5 * 0.8, 32.25 * 2/3) = (10.5, -2.8, 21.5).
        const double c[3] = {2.5, -4, 8};
        const double e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const Samples in = someSamples();
        const Samples out = compensate(in, c, radii.constData(), e);
        QCOMPARE(out.size(), in.size());
        for (int i = 0; i < in.size(); ++i) {
            QVERIFY(std::fabs(out.x[i] - (in.x[i] - c[0]) * factors[0]) < 1e-12);
            QVERIFY(std::fabs(out.y[i] - (in.y[i] - c[1]) * factors[1]) < 1e-12);
            QVERIFY(std::fabs(out.z[i] - (in.z[i] - c[2]) * factors[2]) < 1e-12);
        }
    }

    // With equal radii all factors are 1, so turning into the ellipsoid's axes and back must
    // cancel out. A kernel that left the samples in the turned frame would pass with identity axes
    // but fail here.
    void equalRadiiOnlyRemoveTheCentre()
    {
        const double c[3] = {-30, 11, 0.5};
        const double r[3] = {47, 47, 47};
        double e[9];
        kerneltest::rotation(0.9, -2.2, e);
        const Samples in = someSamples();
        const Samples out = compensate(in, c, r, e);
        QCOMPARE(out.size(), in.size());
        for (int i = 0; i < in.size(); ++i) {
            QVERIFY(std::fabs(out.x[i] - (in.x[i] - c[0])) < 1e-12);
            QVERIFY(std::fabs(out.y[i] - (in.y[i] - c[1])) < 1e-12);
            QVERIFY(std::fabs(out.z[i] - (in.z[i] - c[2])) < 1e-12);
        }
    }

    void unusableRadiusMakesEveryOutputNaN_data()
    {
        QTest::addColumn<QVector<double>>("radii");
        QTest::newRow("NaN 50 40") << QVector<double>{std::nan(""), 50, 40};
        // Zero is itself the smallest radius, so by the factor rule its own axis gets 0/0, which
        // is NaN.
        QTest::newRow("50 0 40") << QVector<double>{50, 0, 40};
        QTest::newRow("all NaN") << QVector<double>{std::nan(""), std::nan(""), std::nan("")};
    }

    void unusableRadiusMakesEveryOutputNaN()
    {
        QFETCH(QVector<double>, radii);
        const double c[3] = {1, 2, 3};
        const double e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        Samples in = someSamples();
        in.append(1, 2, 3); // at the centre
        // The offset is (0, 5, 0). The zero x and z offsets must not keep those outputs from
        // becoming NaN.
        in.append(1, 7, 3); // one axis off the centre
        const Samples out = compensate(in, c, radii.constData(), e);
        QCOMPARE(out.size(), in.size());
        for (int i = 0; i < in.size(); ++i) {
            // Picks the centre sample by position, so it has to stay the last but one appended.
            if (i == in.size() - 2) {
                // A sample at the centre stays (0, 0, 0) even so.
                QCOMPARE(out.x[i], 0.0);
                QCOMPARE(out.y[i], 0.0);
                QCOMPARE(out.z[i], 0.0);
            } else {
                // One bad radius spoils all three coordinates, also those whose own radius is
                // usable.
                QVERIFY(std::isnan(out.x[i]) && std::isnan(out.y[i]) && std::isnan(out.z[i]));
            }
        }
    }

    // Chains both kernels: the centre, radii and axes fitted by the calibration go straight into
    // the compensation.
    void calibratedEllipsoidBecomesASphere()
    {
        const double centre[3] = {120, -45, 30};
        const double semiAxes[3] = {42, 55, 61};
        double R[9];
        kerneltest::rotation(0.35, 1.1, R);
        const Samples raw = kerneltest::ellipsoid(300, centre, semiAxes, R);

        emxArray_real_T* x = kerneltest::vectorOf(raw.x);
        emxArray_real_T* y = kerneltest::vectorOf(raw.y);
        emxArray_real_T* z = kerneltest::vectorOf(raw.z);
        double c[3];
        double r[3];
        double e[9];
        double v[9];
        magnetometerCalibration_initialize();
        // v is filled by the call but not needed for compensating.
        magnetometerCalibration(x, y, z, c, r, e, v);
        magnetometerCalibration_terminate();
        for (emxArray_real_T* a : {x, y, z})
            DestroyArray_real_TmagnetometerCalibration(a);

        const Samples out = compensate(raw, c, r, e);
        QCOMPARE(out.size(), raw.size());
        for (int i = 0; i < out.size(); ++i) {
            // The sphere takes the smallest semi-axis, 42, as its radius. Only the length is
            // compared, so the order and sign of the fitted axes do not matter. The tolerance is
            // wider than above because the parameters are now fitted, not given.
            const double m = std::sqrt(out.x[i] * out.x[i] + out.y[i] * out.y[i] + out.z[i] * out.z[i]);
            QVERIFY2(std::fabs(m - 42.0) < 1e-8, qPrintable(QString::number(m)));
        }
    }
};

QUELTO_TEST_CLASS(StaticMagCompensationKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StaticMagCompensationKernel.moc"
