// Ball-contact index of a shin sensor: both twins of the kernel.
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

namespace {
// Expected rows contain NaN, which a plain == on the values would never match; they are compared
// with KERNEL_COMPARE_VALUES.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Feeds the same input to both kernels and holds them to one set of expected values, so a change
// to one of them that the other lacks shows up here.
class BallContactKernelTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all other slots; this single call serves the tests of both kernels.
    void initTestCase() { ballDetectOnlyMag_initialize(); }

    // Value k of the index is the sum of the absolute changes of mag that end at sample k, over
    // the latest sumWidth + 1 changes. With width 3 the changes 1, 2, 3, 4, 5 give 1, 3, 6, 10 and
    // then 2 + 3 + 4 + 5 = 14, as the first change has left the window. The first sample has no
    // change before it and gives 0.
    void contactIndex_data()
    {
        QTest::addColumn<QVector<double>>("samplesIn");
        QTest::addColumn<QVector<double>>("mag");
        QTest::addColumn<double>("sumWidth");
        QTest::addColumn<QVector<double>>("expected");

        const QVector<double> six{100, 101, 102, 103, 104, 105};
        QTest::newRow("rising magnitudes, width 3")
            << six << QVector<double>{1, 2, 4, 7, 11, 16} << 3.0 << QVector<double>{0, 1, 3, 6, 10, 14};
        QTest::newRow("constant magnitude") << six << QVector<double>(6, 42.5) << 3.0 << QVector<double>(6, 0.0);
        // The window still holds one change, so the result is |3 - 1|, |2 - 3|, |6 - 2|.
        QTest::newRow("width 0 gives the absolute changes")
            << QVector<double>{1, 2, 3, 4} << QVector<double>{1, 3, 2, 6} << 0.0 << QVector<double>{0, 2, 1, 4};
        QTest::newRow("width beyond the series sums everything")
            << QVector<double>{1, 2, 3} << QVector<double>{1, 2, 4} << 10.0 << QVector<double>{0, 1, 3};
        // The index follows the length of mag alone, while samplesOut follows samplesIn; the two
        // may differ in either direction.
        QTest::newRow("samplesIn longer than mag")
            << QVector<double>{1, 2, 3, 4, 5} << QVector<double>{5, 4, 6} << 3.0 << QVector<double>{0, 1, 3};
        QTest::newRow("samplesIn shorter than mag")
            << QVector<double>{7} << QVector<double>{5, 4, 6} << 1.0 << QVector<double>{0, 1, 3};
        // The index has at least one element, even when there is no magnitude at all.
        QTest::newRow("empty mag gives a single 0")
            << QVector<double>{} << QVector<double>{} << 3.0 << QVector<double>{0};
        QTest::newRow("one magnitude gives a single 0")
            << QVector<double>{9} << QVector<double>{12} << 3.0 << QVector<double>{0};
        // Changes 1e16, 1, 1: the running sum rounds 1e16 + 1 to 1e16 and
        // later subtracts the 1e16 again, as the sum is kept, not recomputed.
        QTest::newRow("running sum keeps its own rounding")
            << QVector<double>{1, 2, 3, 4} << QVector<double>{1e16, 0, 1, 2} << 1.0
            << QVector<double>{0, 1e16, 1e16, 0};
        // The changes are NaN, NaN, 1, 1. At the last sample the window holds just the two finite
        // ones, but subtracting a NaN from a running sum does not remove it.
        QTest::newRow("a NaN magnitude stays in the running sum")
            << QVector<double>{1, 2, 3, 4, 5} << QVector<double>{1, kNaN, 1, 2, 3} << 1.0
            << QVector<double>{0, kNaN, kNaN, kNaN, kNaN};
        // Both changes are infinite. Moving the window on adds one infinity and subtracts the
        // other, which gives NaN.
        QTest::newRow("infinite magnitude: Inf - Inf in the window")
            << QVector<double>{1, 2, 3} << QVector<double>{1, kInf, 1} << 0.0 << QVector<double>{0, kInf, kNaN};
        // Widths outside the domain would read before the first change or
        // between two: they give no index at all.
        const QVector<double> none;
        // For a width that is negative, fractional or not finite the index comes back empty rather
        // than as a single 0. samplesOut is still a full copy of samplesIn, as the test checks for
        // every row.
        QTest::newRow("negative width reads before the first change (mended)")
            << six << QVector<double>{1, 2, 4, 7, 11, 16} << -2.0 << none;
        QTest::newRow("fractional width reads between changes (mended)")
            << six << QVector<double>{1, 2, 4, 7, 11, 16} << 2.5 << none;
        QTest::newRow("NaN width (mended)") << six << QVector<double>{1, 2, 4, 7, 11, 16} << kNaN << none;
        QTest::newRow("infinite width (mended)") << six << QVector<double>{1, 2, 4, 7, 11, 16} << kInf << none;
    }

    void contactIndex()
    {
        QFETCH(QVector<double>, samplesIn);
        QFETCH(QVector<double>, mag);
        QFETCH(double, sumWidth);
        QFETCH(QVector<double>, expected);

        // The two input records serve both calls below, so neither kernel may alter them; the last
        // check confirms it for mag.
        Record in(vectorOf(samplesIn));
        Record m(vectorOf(mag));
        {
            Record samplesOut(kerneltest::emptyOutput(1));
            Record ball(kerneltest::emptyOutput(1));
            ballDetectOnlyMag(in, m, 100.0, sumWidth, samplesOut, ball);
            KERNEL_COMPARE_VALUES(samplesOut.values(), samplesIn);
            KERNEL_COMPARE_VALUES(ball.values(), expected);
            QCOMPARE(ball->size[0], expected.size());
        }
        {
            // The twin ignores its extra arrays, of whatever length.
            Record angle(vectorOf({1, 2}));
            Record speed(vectorOf({}));
            Record samplesOut(kerneltest::emptyOutput(1));
            Record ball(kerneltest::emptyOutput(1));
            ballDetect(in, angle, m, speed, 15.0, sumWidth, samplesOut, ball);
            KERNEL_COMPARE_VALUES(samplesOut.values(), samplesIn);
            KERNEL_COMPARE_VALUES(ball.values(), expected);
        }
        KERNEL_COMPARE_VALUES(m.values(), mag); // mag is read only
    }

    // The football processor reuses one pair of outputs for every chunk.
    void outputsFollowEachChunk()
    {
        // Created once, outside the loop, so that every chunk meets the extents and buffers the
        // previous one left.
        Array_real_TballDetectOnlyMagba* samplesOut = nullptr;
        Array_real_TballDetectOnlyMagba* ball = nullptr;
        InitArray_real_TballDetectOnlyMag(&samplesOut, 1);
        InitArray_real_TballDetectOnlyMag(&ball, 1);

        QVector<double> longMag(40);
        QVector<double> longSamples(40);
        // Successive magnitudes differ by 10 throughout, which makes each full window of width 3
        // add up to 4 * 10 = 40.
        for (int i = 0; i < 40; ++i) {
            longMag[i] = i % 2 ? 10.0 : 0.0;
            longSamples[i] = 1000 + i;
        }
        // Long, short, empty, long: the outputs have to shrink, reach their minimum and grow again
        // without showing values of an earlier chunk.
        const QVector<QVector<double>> mags{longMag, {3, 1}, {}, longMag};
        const QVector<QVector<double>> samples{longSamples, {5, 6}, {}, longSamples};
        for (int chunk = 0; chunk < mags.size(); ++chunk) {
            Record in(vectorOf(samples[chunk]));
            Record m(vectorOf(mags[chunk]));
            ballDetectOnlyMag(in, m, 100.0, 3.0, samplesOut, ball);
            QCOMPARE(samplesOut->size[0], samples[chunk].size());
            QCOMPARE(ball->size[0], qMax(1, mags[chunk].size()));
            // Reads as many values as the extent says; the buffer may be larger after the long
            // chunk.
            KERNEL_COMPARE_VALUES(QVector<double>(samplesOut->data, samplesOut->data + samplesOut->size[0]),
                                  samples[chunk]);
        }
        // Last chunk: alternating 0/10 gives 0, 10, 20, 30, then 40 from the fifth sample on.
        QCOMPARE(ball->data[0], 0.0);
        // Sample 4 has only three changes before it, so the window is not yet full and the sum is
        // 30.
        QCOMPARE(ball->data[3], 30.0);
        QCOMPARE(ball->data[39], 40.0);
        DestroyArray_real_TballDetectOnlyMag(samplesOut);
        DestroyArray_real_TballDetectOnlyMag(ball);
    }
};

QUELTO_TEST_CLASS(BallContactKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BallContactKernels.moc"
