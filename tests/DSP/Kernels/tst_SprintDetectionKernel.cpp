// Sprints in a speed series.
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Rows = QVector<QVector<double>>;

QVector<double> repeated(int n, double value)
{
    return QVector<double>(n, value);
}
} // namespace

// Runs DetectSprints on short hand-made speed series and checks the table it fills. Each row is
// one sprint: first sample, last sample, highest speed, mean speed and duration in seconds, with
// samples counted from 1 and both ends included. A sprint is an unbroken run strictly above the
// threshold that lasts at least the minimum duration.
class SprintDetectionKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { DetectSprints_initialize(); }

    void sprints_data()
    {
        QTest::addColumn<QVector<double>>("speeds");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("minimumDuration");
        QTest::addColumn<double>("sf");
        QTest::addColumn<Rows>("expected");

        // Samples 2 to 4 last 2/20 = 0.1 s, just enough, with mean (16 + 17 + 18)/3 = 17. Samples
        // 6 and 7 last 0.05 s and are dropped.
        QTest::newRow("two runs, the short one removed")
            << QVector<double>{10, 16, 17, 18, 10, 20, 21} << 15.0 << 0.1 << 20.0 << Rows{{2, 4, 18, 17, 0.1}};
        QTest::newRow("speed equal to the threshold is not above")
            << QVector<double>{10, 15, 15, 15, 10} << 15.0 << 0.0 << 20.0 << Rows{};
        QTest::newRow("run reaching the last sample ends at n")
            << QVector<double>{10, 12, 16, 19, 17} << 15.0 << 0.1 << 20.0 << Rows{{3, 5, 19, 52.0 / 3.0, 0.1}};
        QTest::newRow("run from the first sample")
            << QVector<double>{30, 20, 10} << 15.0 << 0.0 << 8.0 << Rows{{1, 2, 30, 25, 0.125}};
        // Three samples at 8 Hz last 2/8 = 0.25 s. Both numbers are exact in binary, so rounding
        // cannot blur the equality.
        QTest::newRow("duration equal to the minimum stays")
            << QVector<double>{16, 16, 16, 3} << 15.0 << 0.25 << 8.0 << Rows{{1, 3, 16, 16, 0.25}};
        QTest::newRow("one sample lasts 0 s")
            << QVector<double>{3, 16, 3} << 15.0 << 0.0 << 20.0 << Rows{{2, 2, 16, 16, 0}};
        QTest::newRow("nothing above the threshold") << repeated(50, 14.9) << 15.0 << 1.0 << 20.0 << Rows{};
        QTest::newRow("empty speed series") << QVector<double>{} << 15.0 << 1.0 << 20.0 << Rows{};
        // NaN is never above the threshold, so it ends the first run at sample 1, and a new one
        // covers samples 3 and 4 with mean 17.5.
        QTest::newRow("NaN speeds break runs") << QVector<double>{16, kNaN, 17, 18} << 15.0 << 0.0 << 20.0
                                               << Rows{{1, 1, 16, 16, 0}, {3, 4, 18, 17.5, 0.05}};
        QTest::newRow("NaN threshold finds nothing") << QVector<double>{16, 17} << kNaN << 0.0 << 20.0 << Rows{};
    }

    void sprints()
    {
        QFETCH(QVector<double>, speeds);
        QFETCH(double, threshold);
        QFETCH(double, minimumDuration);
        QFETCH(double, sf);
        QFETCH(Rows, expected);

        Record v(vectorOf(speeds));
        Record table(kerneltest::emptyOutput(2));
        DetectSprints(v, threshold, minimumDuration, sf, table);
        // The table keeps two dimensions and five columns even when no sprint is found; only the
        // row count drops to 0.
        QCOMPARE(table->numDimensions, 2);
        QCOMPARE(table.rows(), expected.size());
        QCOMPARE(table.columns(), 5);
        for (int r = 0; r < expected.size(); ++r) {
            const QVector<double> row = table.row(r);
            // qFuzzyCompare is relative and does not work when one value is 0, as the duration of
            // a one-sample sprint is. Adding 1 to both sides avoids that.
            for (int c = 0; c < 5; ++c)
                QVERIFY2(qFuzzyCompare(1.0 + row[c], 1.0 + expected[r][c]),
                         qPrintable(QString("row %1: ").arg(r) + kerneltest::describe(row)));
        }
    }

    // A run of k samples lasts (k - 1)/sf: a 1 s sprint at 20 Hz needs 21.
    void oneSecondAtTwentyHertz_data()
    {
        QTest::addColumn<int>("samplesAbove");
        QTest::addColumn<int>("sprints");
        QTest::newRow("20 samples last 0.95 s") << 20 << 0;
        QTest::newRow("21 samples last 1 s") << 21 << 1;
        QTest::newRow("60 samples") << 60 << 1;
    }

    void oneSecondAtTwentyHertz()
    {
        QFETCH(int, samplesAbove);
        QFETCH(int, sprints);

        // Ten slow samples come first, so the run starts at sample 11 and ends at 10 +
        // samplesAbove: 31 for 21 samples.
        QVector<double> speeds = repeated(10, 8.0) + repeated(samplesAbove, 24.0) + repeated(10, 8.0);
        Record v(vectorOf(speeds));
        Record table(kerneltest::emptyOutput(2));
        DetectSprints(v, 15.0, 1.0, 20.0, table);
        QCOMPARE(table.rows(), sprints);
        if (sprints == 1) {
            QCOMPARE(table.at(0, 0), 11.0);
            QCOMPARE(table.at(0, 1), 10.0 + samplesAbove);
            QCOMPARE(table.at(0, 4), (samplesAbove - 1) / 20.0);
        }
    }

    // Several sprints keep the order of their runs; the bridge reuses one
    // output for every chunk of a speed track.
    void orderAndReuse()
    {
        Array_real_TDetectSprintsDetect* table = nullptr;
        InitArray_real_TDetectSprints(&table, 2);

        QVector<double> speeds = repeated(5, 10.0);
        speeds += QVector<double>{16, 22, 19, 17} + repeated(3, 2.0);
        speeds += QVector<double>{25}; // too short
        // The parts add up to runs at samples 6 to 9, 13 alone and 16 to 20. The lone 25 lasts 0 s
        // and is dropped, although it is faster than anything in the first run.
        speeds += repeated(2, 1.0) + QVector<double>{18, 30, 18, 20, 16};
        Record v(vectorOf(speeds));
        DetectSprints(v, 15.0, 0.1, 20.0, table);
        QCOMPARE(table->size[0], 2);
        QCOMPARE(table->size[1], 5);
        // With two rows, the entry for row r and column c is d[r + 2 * c]. The means are 74/4 =
        // 18.5 and 102/5 = 20.4.
        const double* d = table->data;
        // Column-major: starts, ends, maxima, means.
        QCOMPARE(d[0], 6.0);
        QCOMPARE(d[1], 16.0);
        QCOMPARE(d[2], 9.0);
        QCOMPARE(d[3], 20.0);
        QCOMPARE(d[4], 22.0);
        QCOMPARE(d[5], 30.0);
        QCOMPARE(d[6], 18.5);
        QCOMPARE(d[7], 20.4);

        // The same table now receives a series without sprints, so the two earlier rows must not
        // linger.
        Record quiet(vectorOf(repeated(30, 3.0)));
        DetectSprints(quiet, 15.0, 0.1, 20.0, table);
        QCOMPARE(table->size[0], 0);
        QCOMPARE(table->size[1], 5);
        // The table was created by InitArray_real_TDetectSprints through a raw pointer, so it is
        // released by hand here.
        DestroyArray_real_TDetectSprints(table);
    }
};

QUELTO_TEST_CLASS(SprintDetectionKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SprintDetectionKernel.moc"
