// Ellipsoid fit of raw magnetometer samples and its eigen solver.
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibrationInternal.h"
#include "MagFieldSamples.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <cstring>

namespace QUELTO_TEST_FILE {

using kerneltest::Samples;

namespace {

// Results of one kernel run. The matrices are column-major: the axis that belongs to radii[k] is
// eigenvecs[3 * k] to eigenvecs[3 * k + 2]. The arrays hold no defined values until the kernel has
// written them.
struct Calibration
{
    double center[3];
    double radii[3];
    double eigenvecs[9];
    double algebraic[9];
    int remaining = -1; // samples left in the caller's records
};

// Copies the samples into kernel records, runs one complete initialize, fit and terminate cycle,
// and frees the records again. The kernel may delete samples from the records themselves, so a
// caller that wants to see what is left passes `after`; s is never changed.
Calibration calibrate(const Samples& s, Samples* after = nullptr)
{
    emxArray_real_T* x = kerneltest::vectorOf(s.x);
    emxArray_real_T* y = kerneltest::vectorOf(s.y);
    emxArray_real_T* z = kerneltest::vectorOf(s.z);
    Calibration c;
    magnetometerCalibration_initialize();
    magnetometerCalibration(x, y, z, c.center, c.radii, c.eigenvecs, c.algebraic);
    magnetometerCalibration_terminate();
    // The records must be read before they are destroyed below. Their size now tells how many
    // samples the kernel kept in them.
    c.remaining = x->size[0];
    if (after) {
        after->x = kerneltest::valuesOf<QVector<double>>(x);
        after->y = kerneltest::valuesOf<QVector<double>>(y);
        after->z = kerneltest::valuesOf<QVector<double>>(z);
    }
    DestroyArray_real_TmagnetometerCalibration(x);
    DestroyArray_real_TmagnetometerCalibration(y);
    DestroyArray_real_TmagnetometerCalibration(z);
    return c;
}

// Stricter than comparing with ==: 0.0 and -0.0 count as different, while two NaNs with the same
// bits count as equal. Use it only where both runs should do identical arithmetic.
bool sameBits(const double* a, const double* b, int n)
{
    return std::memcmp(a, b, sizeof(double) * std::size_t(n)) == 0;
}

// The kernel's answer to unusable input is NaN for centre, radii and axes, but zeros for the
// algebraic coefficients. A failed check returns from this helper only, so the calling test
// continues after it.
void verifyNoCalibration(const Calibration& c)
{
    for (int k = 0; k < 3; ++k) {
        QVERIFY(std::isnan(c.center[k]));
        QVERIFY(std::isnan(c.radii[k]));
    }
    for (int k = 0; k < 9; ++k) {
        QVERIFY(std::isnan(c.eigenvecs[k]));
        QCOMPARE(c.algebraic[k], 0.0);
    }
}

// Forms all nine dot products of the columns of a column-major 3 x 3 matrix and compares them with
// the identity: 1 for a column with itself, 0 for two different ones. The signs and order of the
// columns do not matter.
void verifyOrthonormalColumns(const double* V)
{
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            double dot = 0.0;
            for (int i = 0; i < 3; ++i)
                dot += V[i + 3 * a] * V[i + 3 * b];
            QVERIFY2(std::fabs(dot - (a == b ? 1.0 : 0.0)) < 1e-12, qPrintable(QString::number(dot)));
        }
    }
}

// Integer sample set on the sphere of radius 50 around the origin, closed
// under negation, so every sum of the fit is exact and the first centre is
// exactly the origin.
Samples integerSphere()
{
    // The squares of each triple add up to 2500, for example 24, 32, 30 gives 576 + 1024 + 900. A
    // replacement must keep this, or the points leave the sphere.
    const int base[][3] = {{50, 0, 0}, {30, 40, 0}, {14, 48, 0}, {24, 32, 30}, {18, 24, 40}};
    Samples s;
    for (const auto& b : base) {
        const int perm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
        for (const auto& p : perm) {
            // Bits 0 and 1 flip the first two coordinates, and the negated twin covers the flipped
            // third one, which gives all eight sign patterns. The set has 5 * 6 * 4 * 2 = 240
            // samples; repeats from zero coordinates are kept.
            for (int signs = 0; signs < 4; ++signs) {
                const double a = b[p[0]] * ((signs & 1) ? -1 : 1);
                const double c = b[p[1]] * ((signs & 2) ? -1 : 1);
                const double d = b[p[2]];
                s.append(a, c, d);
                s.append(-a, -c, -d);
            }
        }
    }
    return s;
}

} // namespace

class MagCalibrationKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { magnetometerCalibration_initialize(); }

    void sphereGivesCentreRadiiAndCoefficients()
    {
        const double centre[3] = {10, -20, 5};
        const Calibration c = calibrate(kerneltest::sphere(200, centre, 50.0));
        for (int k = 0; k < 3; ++k) {
            QVERIFY(std::fabs(c.center[k] - centre[k]) < 1e-9);
            QVERIFY(std::fabs(c.radii[k] - 50.0) < 1e-9);
        }
        // Expanding |p - centre|^2 = 2500 gives x^2 + y^2 + z^2 - 2 centre.p = 2500 - 525 = 1975.
        // Divided by 1975, the squares get 1/kk, the mixed terms 0 and the linear terms, stored as
        // halves, -centre/kk.
        const double kk = 2500.0 - (100.0 + 400.0 + 25.0);
        const double expected[9] = {1 / kk, 1 / kk, 1 / kk, 0, 0, 0, -10 / kk, 20 / kk, -5 / kk};
        for (int k = 0; k < 9; ++k)
            QVERIFY2(std::fabs(c.algebraic[k] - expected[k]) < 1e-15, qPrintable(QString::number(k)));
        verifyOrthonormalColumns(c.eigenvecs);
        // The sphere stays clear of the origin, as its centre is only about 23 from it and the
        // radius is 50. No sample has zero magnitude, so none is deleted.
        QCOMPARE(c.remaining, 200);
    }

    void ellipsoidRadiiPairWithTheirAxes_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("c");
        QTest::addColumn<double>("angleZ");
        QTest::addColumn<double>("angleX");

        // The same three lengths come in two orders, and the checks accept the radii in any order.
        // What must hold is that each radius comes with its own axis.
        QTest::newRow("axis-aligned 40 50 60") << 40.0 << 50.0 << 60.0 << 0.0 << 0.0;
        QTest::newRow("axis-aligned 60 40 50") << 60.0 << 40.0 << 50.0 << 0.0 << 0.0;
        QTest::newRow("rotated 40 50 60") << 40.0 << 50.0 << 60.0 << 0.7 << -0.4;
        QTest::newRow("rotated flat 20 45 70") << 20.0 << 45.0 << 70.0 << 2.1 << 1.3;
    }

    void ellipsoidRadiiPairWithTheirAxes()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, c);
        QFETCH(double, angleZ);
        QFETCH(double, angleX);
        const double semiAxes[3] = {a, b, c};
        double R[9];
        kerneltest::rotation(angleZ, angleX, R);
        const double centre[3] = {-7, 3, 12};
        // The outlier step keeps a belt of samples around the mean distance;
        // they all lie on the ellipsoid, so the second fit is still exact.
        const Calibration cal = calibrate(kerneltest::ellipsoid(400, centre, semiAxes, R));
        for (int k = 0; k < 3; ++k)
            QVERIFY(std::fabs(cal.center[k] - centre[k]) < 1e-8);
        verifyOrthonormalColumns(cal.eigenvecs);
        // Every radius is one of the semi-axes, each used once, and its
        // column of the eigenvector matrix lies along that semi-axis.
        bool used[3] = {false, false, false};
        for (int k = 0; k < 3; ++k) {
            int axis = -1;
            for (int j = 0; j < 3; ++j) {
                // The semi-axes of a row differ by at least 10, so with this tolerance a radius
                // can match only one of them.
                if (std::fabs(cal.radii[k] - semiAxes[j]) < 1e-8)
                    axis = j;
            }
            QVERIFY2(axis >= 0, qPrintable(QString::number(cal.radii[k])));
            QVERIFY(!used[axis]);
            used[axis] = true;
            double dot = 0.0;
            for (int i = 0; i < 3; ++i)
                dot += cal.eigenvecs[i + 3 * k] * R[i + 3 * axis];
            // An eigenvector may point either way along its axis, so only the absolute value of
            // the dot product has to be 1.
            QVERIFY2(std::fabs(std::fabs(dot) - 1.0) < 1e-10, qPrintable(QString::number(dot)));
        }
    }

    void zeroMagnitudeSampleIsDeletedFromTheInputs()
    {
        const double centre[3] = {5, 5, -5};
        const Samples valid = kerneltest::sphere(60, centre, 45.0);
        Samples withZero = valid;
        // The origin lies about 8.7 from the centre, far off the sphere of radius 45. If this
        // sample took part in the fit, the results would change.
        withZero.x.insert(17, 0.0);
        withZero.y.insert(17, 0.0);
        withZero.z.insert(17, 0.0);

        Samples after;
        const Calibration c = calibrate(withZero, &after);
        QCOMPARE(c.remaining, valid.size());
        QCOMPARE(after.x, valid.x);
        QCOMPARE(after.y, valid.y);
        QCOMPARE(after.z, valid.z);
        const Calibration reference = calibrate(valid);
        // After the deletion the kernel holds the same 60 samples in the same order as the
        // reference run, so even the last bit has to agree.
        QVERIFY(sameBits(c.center, reference.center, 3));
        QVERIFY(sameBits(c.radii, reference.radii, 3));
        QVERIFY(sameBits(c.eigenvecs, reference.eigenvecs, 9));
        QVERIFY(sameBits(c.algebraic, reference.algebraic, 9));
    }

    void outlierBandIsStrict_data()
    {
        QTest::addColumn<double>("far");
        QTest::addColumn<double>("near");
        QTest::addColumn<bool>("discarded");

        // Mean distance exactly 50: 54 and 46 lie exactly 4.0 from it.
        QTest::newRow("exactly 4.0") << 54.0 << 46.0 << true;
        QTest::newRow("3.999") << 53.999 << 46.001 << false;
    }

    void outlierBandIsStrict()
    {
        QFETCH(double, far);
        QFETCH(double, near);
        QFETCH(bool, discarded);

        const Samples base = integerSphere();
        Samples probed = base;
        // The probes come in opposite pairs, which keeps the first centre at the origin. The mean
        // distance stays exact too: (240 * 50 + 2 * 54 + 2 * 46) / 244 = 50. Only the deviation of
        // 4.0 or 3.999 then decides whether they are kept.
        probed.append(far, 0, 0);
        probed.append(-far, 0, 0);
        probed.append(0, 0, near);
        probed.append(0, 0, -near);

        const Calibration c = calibrate(probed);
        const Calibration reference = calibrate(base);
        for (int k = 0; k < 3; ++k)
            QVERIFY(std::fabs(reference.radii[k] - 50.0) < 1e-9);
        // The probes were appended last, so discarding them leaves exactly the reference samples
        // in their order. Bit-identical results therefore mean that none of the four was used.
        const bool same = sameBits(c.algebraic, reference.algebraic, 9) && sameBits(c.radii, reference.radii, 3);
        QCOMPARE(same, discarded);
        if (!discarded) {
            // The probes took part: the fitted shape moved noticeably.
            double change = 0.0;
            for (int k = 0; k < 3; ++k)
                change = std::max(change, std::fabs(c.radii[k] - reference.radii[k]));
            // Differing bits alone could be rounding. A radius that moved by more than 0.01 shows
            // that the probes really pulled on the shape.
            QVERIFY2(change > 0.01, qPrintable(QString::number(change)));
        }
    }

    void inputsWithoutCalibration_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("empty") << 0;
        QTest::newRow("every sample of zero magnitude") << 1;
        QTest::newRow("NaN coordinate") << 2;
        QTest::newRow("infinite coordinate") << 3;
        // Mended: eight samples gave finite, positive, meaningless radii.
        QTest::newRow("eight samples of a sphere give no meaningless radii") << 4;
    }

    void inputsWithoutCalibration()
    {
        QFETCH(int, kind);
        const double centre[3] = {10, -20, 5};
        Samples s;
        switch (kind) {
        case 0:
            break;
        case 1:
            for (int i = 0; i < 20; ++i)
                s.append(0.0, 0.0, 0.0);
            break;
        case 2:
            s = kerneltest::sphere(100, centre, 50.0);
            // One bad coordinate among 100 samples is enough to void the whole result; the sample
            // is not skipped as a zero one would be.
            s.y[40] = std::nan("");
            break;
        case 3:
            s = kerneltest::sphere(100, centre, 50.0);
            s.z[3] = std::numeric_limits<double>::infinity();
            break;
        case 4:
            // A quadric has nine free coefficients, so eight samples leave it undetermined even
            // though they lie on a perfect sphere.
            s = kerneltest::sphere(8, centre, 50.0);
            break;
        }
        const Calibration c = calibrate(s);
        verifyNoCalibration(c);
        // All twenty samples have zero magnitude and are deleted from the caller's records, which
        // ends with an empty input.
        if (kind == 1)
            QCOMPARE(c.remaining, 0);
    }

    // The lower limit of the fit: nine samples for nine coefficients, with none to spare. The
    // tolerance is 1e-7 here instead of the 1e-9 used for 200 samples.
    void nineSamplesOfASphereAreEnough()
    {
        const double centre[3] = {10, -20, 5};
        const Calibration c = calibrate(kerneltest::sphere(9, centre, 50.0));
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(std::fabs(c.center[k] - centre[k]) < 1e-7, qPrintable(QString::number(c.center[k])));
            QVERIFY2(std::fabs(c.radii[k] - 50.0) < 1e-7, qPrintable(QString::number(c.radii[k])));
        }
    }

    void quadricThatIsNoEllipsoidGivesARadiusOfZero()
    {
        // Waist of the hyperboloid x^2 + y^2 - z^2 = 2500: distances stay
        // within the band, one eigenvalue is negative.
        Samples s;
        for (int i = 0; i < 300; ++i) {
            // 37 and 300 share no factor, so the remainder takes each value from 0 to 299 once.
            // The heights thus cover -5 to 5 evenly, in an order not tied to the angle, which
            // makes seven turns.
            const double zz = -5.0 + 10.0 * ((i * 37) % 300) / 299.0;
            const double phi = 2.0 * M_PI * i / 300.0 * 7.0;
            // The distance from the origin is sqrt(2500 + 2 zz^2), between 50 and about 50.5, so
            // the outlier step has no reason to drop a sample.
            const double rho = std::sqrt(2500.0 + zz * zz);
            s.append(rho * std::cos(phi), rho * std::sin(phi), zz);
        }
        const Calibration c = calibrate(s);
        int zeros = 0;
        for (int k = 0; k < 3; ++k) {
            // The axis along z has the eigenvalue -1/2500. Its reciprocal -2500 has the square
            // root 50i, whose real part is 0; the other two axes give 50.
            if (c.radii[k] == 0.0)
                ++zeros;
            else
                QVERIFY(std::fabs(c.radii[k] - 50.0) < 1e-6);
        }
        QCOMPARE(zeros, 1);
    }

    void eigenDecomposesSymmetricMatrices_data()
    {
        QTest::addColumn<QVector<double>>("matrix");
        QTest::newRow("diagonal") << QVector<double>{3, 0, 0, 0, 1, 0, 0, 0, 2};
        QTest::newRow("dense") << QVector<double>{4, 1, -2, 1, 2, 0, -2, 0, 3};
        // The eigenvalues are 1, 1 and 4. Any orthonormal pair in the plane of the double one is
        // valid, which is why the test checks A V = V D instead of fixed vectors.
        QTest::newRow("repeated eigenvalue") << QVector<double>{2, 1, 1, 1, 2, 1, 1, 1, 2};
        QTest::newRow("multiple of identity") << QVector<double>{4e-4, 0, 0, 0, 4e-4, 0, 0, 0, 4e-4};
        QTest::newRow("zero") << QVector<double>(9, 0.0);
        QTest::newRow("negative definite") << QVector<double>{-5, 2, 0, 2, -3, 1, 0, 1, -4};
        // Adding 1e-17 to 1 is lost in rounding, so the coupling is far below the resolution of
        // the diagonal, yet the columns must still come out orthonormal.
        QTest::newRow("tiny coupling") << QVector<double>{1, 1e-17, 0, 1e-17, 1, 1e-17, 0, 1e-17, 1 + 1e-15};
        // Squares of these entries underflow to 0, and those of the next row overflow to infinity,
        // so a solver that squares entries without scaling fails here.
        QTest::newRow("scaled far down") << QVector<double>{3e-250, 1e-250, 0,      1e-250, 2e-250,
                                                            1e-250, 0,      1e-250, 1e-250};
        QTest::newRow("scaled far up") << QVector<double>{3e250, 1e250, 0, 1e250, 2e250, 1e250, 0, 1e250, 1e250};
    }

    void eigenDecomposesSymmetricMatrices()
    {
        QFETCH(QVector<double>, matrix);
        creal_T V[9];
        creal_T D[9];
        magcal::eig(matrix.constData(), V, D);
        double vr[9];
        double scale = 0.0;
        for (int k = 0; k < 9; ++k) {
            QCOMPARE(V[k].im, 0.0);
            QCOMPARE(D[k].im, 0.0);
            vr[k] = V[k].re;
            // The largest entry makes the tolerance below relative, so one limit serves entries
            // from 1e-250 to 3e250. For the zero matrix it is 0 and the residual must be exactly
            // 0, hence <= and not <.
            scale = std::max(scale, std::fabs(matrix[k]));
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (i != j)
                    QCOMPARE(D[i + 3 * j].re, 0.0);
            }
        }
        verifyOrthonormalColumns(vr);
        // A V = V D column by column.
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i) {
                double av = 0.0;
                for (int j = 0; j < 3; ++j)
                    av += matrix[i + 3 * j] * vr[j + 3 * k];
                QVERIFY2(std::fabs(av - vr[i + 3 * k] * D[k * 4].re) <= 1e-13 * scale,
                         qPrintable(QString("%1 %2").arg(av).arg(vr[i + 3 * k] * D[k * 4].re)));
            }
        }
    }

    void eigenOfNonFiniteOrNonSymmetricInputIsNaN_data()
    {
        QTest::addColumn<QVector<double>>("matrix");
        QTest::newRow("NaN") << QVector<double>{1, 0, 0, 0, std::nan(""), 0, 0, 0, 1};
        QTest::newRow("infinite") << QVector<double>{1, 0, 0, 0, 1, 0, 0, 0, -std::numeric_limits<double>::infinity()};
        // Entry [1] is 2 but its mirror [3] is 0. The solver answers such a matrix with NaN, as it
        // does a non-finite one.
        QTest::newRow("not symmetric") << QVector<double>{1, 2, 0, 0, 1, 0, 0, 0, 1};
    }

    void eigenOfNonFiniteOrNonSymmetricInputIsNaN()
    {
        QFETCH(QVector<double>, matrix);
        creal_T V[9];
        creal_T D[9];
        magcal::eig(matrix.constData(), V, D);
        for (int k = 0; k < 9; ++k) {
            QVERIFY(std::isnan(V[k].re));
            QCOMPARE(V[k].im, 0.0);
            // Indices 0, 4 and 8 are the diagonal. Only the eigenvalues turn into NaN there; the
            // rest of D stays 0, while V is NaN throughout.
            if (k % 4 == 0)
                QVERIFY(std::isnan(D[k].re));
            else
                QCOMPARE(D[k].re, 0.0);
        }
    }

    void complexSchurConversionClearsTwoByTwoBlocks()
    {
        // Real Schur form with a complex pair (1 +/- 2i) above a real 3.
        const double T[9] = {1, -4, 0, 1, 1, 0, 0.5, -2, 3};
        const double U[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        creal_T Tc[9];
        creal_T Uc[9];
        magcal::realSchurToComplex(T, U, Tc, Uc);
        QCOMPARE(Tc[1].re, 0.0);
        QCOMPARE(Tc[1].im, 0.0);
        QVERIFY(std::fabs(Tc[0].re - 1.0) < 1e-14);
        // Either member of the pair may come first, so only the size of this imaginary part is
        // fixed. The check of Tc[4] then demands the opposite sign.
        QVERIFY(std::fabs(std::fabs(Tc[0].im) - 2.0) < 1e-14);
        QVERIFY(std::fabs(Tc[4].re - 1.0) < 1e-14);
        QVERIFY(std::fabs(Tc[4].im + Tc[0].im) < 1e-14);
        QVERIFY(std::fabs(Tc[8].re - 3.0) < 1e-14);
        // Uc Tc Uc^H reproduces T.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double re = 0.0;
                double im = 0.0;
                for (int k = 0; k < 3; ++k) {
                    for (int l = 0; l < 3; ++l) {
                        const creal_T a = Uc[i + 3 * k];
                        const creal_T t = Tc[k + 3 * l];
                        // Element (l, j) of Uc^H is the conjugate of element (j, l) of Uc, hence
                        // the swapped index and the negated imaginary part.
                        const creal_T b = {Uc[j + 3 * l].re, -Uc[j + 3 * l].im};
                        const double r1 = a.re * t.re - a.im * t.im;
                        const double i1 = a.re * t.im + a.im * t.re;
                        re += r1 * b.re - i1 * b.im;
                        im += r1 * b.im + i1 * b.re;
                    }
                }
                QVERIFY(std::fabs(re - T[i + 3 * j]) < 1e-13);
                QVERIFY(std::fabs(im) < 1e-13);
            }
        }
    }

    void complexSquareRootAndReciprocal_data()
    {
        QTest::addColumn<double>("lambda");
        QTest::addColumn<double>("radius");
        // The radius is the real part of sqrt(1 / lambda): 1/2500 gives sqrt(2500) = 50, and -4
        // gives sqrt(-0.25) = 0.5i and so 0. The sign of zero matters, since -0.0 leads to minus
        // infinity and a radius of 0, +0.0 to infinity.
        QTest::newRow("positive") << 1.0 / 2500.0 << 50.0;
        QTest::newRow("negative") << -4.0 << 0.0;
        QTest::newRow("minus zero") << -0.0 << 0.0;
        QTest::newRow("plus zero") << 0.0 << std::numeric_limits<double>::infinity();
    }

    void complexSquareRootAndReciprocal()
    {
        QFETCH(double, lambda);
        QFETCH(double, radius);
        creal_T r = magcal::reciprocal({lambda, 0.0});
        magcal::c_sqrt(&r);
        QCOMPARE(r.re, radius);
    }

    void complexSquareRootAndReciprocalOfNaN()
    {
        creal_T r = magcal::reciprocal({std::nan(""), 0.0});
        magcal::c_sqrt(&r);
        QVERIFY(std::isnan(r.re));
        // The modulus, about 1.41e308, still fits a double, but adding the 1e308 of the real part
        // gives 2.41e308, which does not. The root has to be formed without that overflow.
        creal_T big = {-1e308, 1e308};
        magcal::c_sqrt(&big);
        QVERIFY(std::isfinite(big.re) && std::isfinite(big.im));
        // Squaring the root must return the real part -1e308; 1e294 is a relative error of 1e-14.
        QVERIFY(std::fabs(big.re * big.re - big.im * big.im - -1e308) < 1e294);
    }

    void hypotHandlesEqualAndNaN()
    {
        QCOMPARE(magcal::rt_hypotd_snf(3.0, 4.0), 5.0);
        // Equal magnitudes give the length times sqrt(2), and the sign of an argument has no
        // effect. The NaN checks below cover both argument positions.
        QCOMPARE(magcal::rt_hypotd_snf(-2.0, 2.0), 2.0 * 1.4142135623730951);
        QVERIFY(std::isnan(magcal::rt_hypotd_snf(std::nan(""), 1.0)));
        QVERIFY(std::isnan(magcal::rt_hypotd_snf(1.0, std::nan(""))));
    }
};

QUELTO_TEST_CLASS(MagCalibrationKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MagCalibrationKernel.moc"
