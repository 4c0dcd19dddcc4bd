// Cadence correction against magnet pick-ups.
#include "DSP/Kernels/Cycling/CorrectCadence.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Exact in binary, so that positions computed with floor() are exact too.
constexpr double kSpacing = 0.125;

// The kernel's input: cadence times in seconds with their rpm, then for each of two pick-ups the
// event times and the periods in ms.
struct Cadence
{
    QVector<double> tCad, cad, t1, p1, t2, p2;
};

// Three outputs, followed by the inputs that the kernel changes while it works.
struct Outcome
{
    QVector<double> tCadCorrect, cadCorrect, magInterpol;
    // The working inputs as the kernel leaves them.
    QVector<double> cad, t1, p1, t2, p2;
};

// Builds new records for each call, so the kernel's changes to its inputs appear in the Outcome
// while the caller's vectors keep their values.
Outcome correct(const Cadence& in)
{
    Record tCad(vectorOf(in.tCad)), cad(vectorOf(in.cad));
    Record t1(vectorOf(in.t1)), p1(vectorOf(in.p1)), t2(vectorOf(in.t2)), p2(vectorOf(in.p2));
    Record tOut(kerneltest::emptyOutput(1)), cadOut(kerneltest::emptyOutput(1)), interp(kerneltest::emptyOutput(1));
    CorrectCadence(tCad, cad, t1, p1, t2, p2, tOut, cadOut, interp);
    // The order must follow the members of Outcome. All of them have the same type, so a swapped
    // pair would still compile.
    return {tOut.values(), cadOut.values(), interp.values(), cad.values(),
            t1.values(),   p1.values(),     t2.values(),     p2.values()};
}

// n cadence times t0, t0 + spacing, ...
QVector<double> grid(int n, double t0 = kSpacing)
{
    QVector<double> t;
    for (int k = 0; k < n; ++k)
        t << t0 + k * kSpacing;
    return t;
}

// Period in ms of a magnet cadence in rpm.
double periodFor(double rpm)
{
    // 500 ms gives 120 rpm. The same formula turns a cadence into its period, so tests can state
    // references in rpm.
    return 60000.0 / rpm;
}

// Index (from 0) of the cadence sample at time t on a grid from t0.
int at(double t, double t0 = kSpacing)
{
    // On the default grid, time 1.0 is index (1.0 - 0.125) / 0.125 = 7, the eighth sample.
    return int(std::lround((t - t0) / kSpacing));
}

// False as soon as one value is NaN, so an expected NaN needs a check of its own.
bool near(double a, double b, double tolerance = 1e-9)
{
    return std::fabs(a - b) <= tolerance;
}
} // namespace

class CadenceCorrectionKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { CorrectCadence_initialize(); }

    // An event with period 0 disappears together with its time, in each pick-up list separately.
    // In the first list the event at 2 goes and the times 1 and 3 remain.
    void zeroPeriodsAreRemoved()
    {
        Cadence in{grid(40), QVector<double>(40, 50.0), {1, 2, 3}, {500, 0, 500}, {1.5, 2.5}, {0, 600}};
        const Outcome out = correct(in);
        QCOMPARE(out.t1, QVector<double>({1, 3}));
        QCOMPARE(out.p1, QVector<double>({500, 500}));
        QCOMPARE(out.t2, QVector<double>({2.5}));
        QCOMPARE(out.p2, QVector<double>({600}));
        QCOMPARE(out.tCadCorrect, in.tCad);
    }

    // 500 ms is 120 rpm; between the first and the last event the magnet
    // cadence replaces the cadence copy.
    void magnetCadenceOnTheGrid()
    {
        // The second pick-up contributes only an event at 1.5, inside the first one's range, so
        // the magnet cadence spans 1.0 to 2.0. Both end samples, indices 7 and 15, belong to it.
        Cadence in{grid(40), QVector<double>(40, 50.0), {1.0, 2.0}, {500, 500}, {1.5}, {500}};
        const Outcome out = correct(in);
        QCOMPARE(out.magInterpol.size(), 40);
        for (int k = 0; k < 40; ++k) {
            const bool inside = k >= at(1.0) && k <= at(2.0);
            QCOMPARE(out.magInterpol[k], inside ? 120.0 : 50.0);
        }
    }

    // Two conditions decide: the interval's mean cadence must be above 80, and it may differ from
    // the reference by at most about a fifth of the reference.
    void intervalCorrection_data()
    {
        QTest::addColumn<double>("cadence");
        QTest::addColumn<double>("reference");
        QTest::addColumn<bool>("corrected");

        QTest::newRow("100 against 110: inside 20 %") << 100.0 << 110.0 << true;
        QTest::newRow("100 against 130: off by more") << 100.0 << 130.0 << false;
        // The difference is measured against the reference: 16 / 84 is 19 %, while 18 / 82 in the
        // next row is 22 %. Measured against the cadence, both would be inside.
        QTest::newRow("100 against 84") << 100.0 << 84.0 << true;
        QTest::newRow("100 against 82: off by more") << 100.0 << 82.0 << false;
        // Only 6 % off its reference, but a mean of 80 is not above 80, so it stays.
        QTest::newRow("mean exactly 80") << 80.0 << 85.0 << false;
        QTest::newRow("mean 81") << 81.0 << 90.0 << true;
        // A NaN mean satisfies no comparison, so the interval is left alone and the NaN remains in
        // the output.
        QTest::newRow("NaN cadence") << kNaN << 100.0 << false;
    }

    void intervalCorrection()
    {
        QFETCH(double, cadence);
        QFETCH(double, reference);
        QFETCH(bool, corrected);

        // Both events carry the same period, which makes the reference constant over the interval;
        // the second pick-up stays empty.
        Cadence in{grid(40), QVector<double>(40, cadence), {1.0, 2.0}, {periodFor(reference), periodFor(reference)}, {},
                   {}};
        const Outcome out = correct(in);
        QCOMPARE(out.cadCorrect.size(), 40);
        for (int k = 0; k < 40; ++k) {
            // The samples at both event times are part of the interval; outside it the cadence
            // must come through unchanged.
            const bool inside = k >= at(1.0) && k <= at(2.0);
            const double expected = inside && corrected ? reference : cadence;
            QVERIFY2(near(out.cadCorrect[k], expected) || (std::isnan(expected) && std::isnan(out.cadCorrect[k])),
                     qPrintable(QString("sample %1: %2").arg(k + 1).arg(out.cadCorrect[k], 0, 'g', 17)));
        }
        // With one pick-up the magnet cadence is the cadence copy.
        KERNEL_COMPARE_VALUES(out.magInterpol, in.cad);
    }

    // The second pick-up reads the cadence as the first pass left it: 100
    // is off by more than 20 % from 135, the first pass's 110 is not.
    void secondPassReadsFirstPassResult()
    {
        // Both pick-ups cover the same interval. The first pass lifts 100 to 110, and 25 / 135 is
        // 18.5 %, close enough for the second; from 100 it would have been 35 / 135, or 26 %.
        Cadence in{grid(40),   QVector<double>(40, 100.0),      {1.0, 2.0}, {periodFor(110), periodFor(110)},
                   {1.0, 2.0}, {periodFor(135), periodFor(135)}};
        const Outcome out = correct(in);
        for (int k = at(1.0); k <= at(2.0); ++k) {
            // The working cadence holds the result of the first pass and cadCorrect that of the
            // second, so the two stages can be checked apart.
            QVERIFY(near(out.cad[k], 110.0));
            QVERIFY(near(out.cadCorrect[k], 135.0));
        }
        QCOMPARE(out.cadCorrect[0], 100.0);
        QCOMPARE(out.cad[39], 100.0);
    }

    // With both pick-ups: values of 80 or less leave the cadence copy, values
    // above 300 become 0 wherever they come from, NaN becomes 0.
    void interpolatedMagnetCadence()
    {
        // Sets 95 as the cadence copy, a value that no event has, so it is plain where the copy
        // comes through.
        QVector<double> cad(40, 95.0);
        cad[1] = 350.0; // before the first event
        cad[37] = kNaN; // after the last
        // 750 ms is 80 rpm and 150 ms is 400 rpm: the first pair of events is too low to replace
        // the copy, the second is above the upper limit.
        Cadence in{grid(40), cad, {1.0, 2.0}, {750, 750}, {3.0, 4.0}, {150, 150}};
        const Outcome out = correct(in);
        QCOMPARE(out.magInterpol.size(), 40);
        QCOMPARE(out.magInterpol[0], 95.0);
        QCOMPARE(out.magInterpol[1], 0.0);
        for (int k = at(1.0); k <= at(2.0); ++k)
            QCOMPARE(out.magInterpol[k], 95.0);
        // Halfway between 80 at 2.0 and 400 at 3.0. The limits therefore act on the interpolated
        // values and not on the events, which would both have been rejected.
        QCOMPARE(out.magInterpol[at(2.5)], 240.0);
        for (int k = at(3.0); k <= at(4.0); ++k)
            QCOMPARE(out.magInterpol[k], 0.0);
        // The NaN sits after the last event, so it comes from the cadence copy and still becomes
        // 0.
        QCOMPARE(out.magInterpol[37], 0.0);
        QCOMPARE(out.magInterpol[39], 95.0);
    }

    // The limits of the magnet cadence with both pick-ups, between two
    // events of the first: 80 rpm stays the cadence copy, 300 rpm stands.
    void magnetCadenceLimits_data()
    {
        // The lower limit is exclusive and the upper inclusive: exactly 80 gives the copy, exactly
        // 300 is kept. One step beyond, 745 ms is 80.5 rpm and stands, 199 ms is 301.5 rpm and
        // becomes 0.
        QTest::addColumn<double>("period");
        QTest::addColumn<double>("magnetCadence");

        QTest::newRow("750 ms is 80 rpm: the copy") << 750.0 << 95.0;
        QTest::newRow("745 ms is above 80 rpm") << 745.0 << 60000.0 / 745.0;
        QTest::newRow("200 ms is 300 rpm") << 200.0 << 300.0;
        QTest::newRow("199 ms is above 300 rpm: 0") << 199.0 << 0.0;
    }
    void magnetCadenceLimits()
    {
        QFETCH(double, period);
        QFETCH(double, magnetCadence);

        // The second pick-up is there because the limits apply only when both have events. Its
        // events lie after the range that is checked.
        Cadence in{grid(40), QVector<double>(40, 95.0), {1.0, 2.0}, {period, period}, {3.0, 4.0}, {500, 500}};
        const Outcome out = correct(in);
        for (int k = at(1.0); k <= at(2.0); ++k)
            QVERIFY2(near(out.magInterpol[k], magnetCadence),
                     qPrintable(QString("sample %1: %2").arg(k + 1).arg(out.magInterpol[k], 0, 'g', 17)));
    }

    // With events from a single pick-up there is no interpolation and no limit: 350 and NaN stay.
    // The working cadence is not corrected either, as 95 is far off the 400 rpm of the events.
    void onePickupLeavesTheCopyUnbounded()
    {
        QVector<double> cad(40, 95.0);
        cad[1] = 350.0;
        cad[37] = kNaN;
        Cadence in{grid(40), cad, {}, {}, {3.0, 4.0}, {150, 150}};
        KERNEL_COMPARE_VALUES(correct(in).magInterpol, cad);
    }

    // Two events at one time: the lower row's value stands where the
    // interpolation would divide by zero.
    void equalEventTimesTakeTheLowerRow()
    {
        // The two pick-ups report different cadences at the same two times, so the merged list has
        // a pair of rows at 1.0 and another at 2.0.
        Cadence in{grid(20),   QVector<double>(20, 90.0),       {1.0, 2.0}, {periodFor(100), periodFor(100)},
                   {1.0, 2.0}, {periodFor(120), periodFor(120)}};
        const Outcome out = correct(in);
        QVERIFY(near(out.magInterpol[at(1.0)], 120.0));
        // Between the pairs the value runs from 120 at 1.0 to 100 at 2.0, which gives 110 in the
        // middle.
        QVERIFY(near(out.magInterpol[at(1.5)], 110.0));
        QVERIFY2(near(out.magInterpol[at(2.0)], 100.0), qPrintable(QString::number(out.magInterpol[at(2.0)])));
        for (double v : out.magInterpol + out.cadCorrect)
            QVERIFY(!std::isnan(v));
    }

    // Positions count from the first cadence time. Without that, a grid from
    // 0 corrects every interval one sample early, and clock times map past
    // the end of the cadence.
    void positionsCountFromFirstCadenceTime_data()
    {
        // Events are given in spacings from t0, so one row reads alike on every grid. An event k
        // spacings after t0 falls on sample k + 1, hence 8 and 16 change the samples 9 to 17.
        QTest::addColumn<double>("t0");
        QTest::addColumn<int>("firstEvent"); // in spacings from t0
        QTest::addColumn<int>("secondEvent");
        QTest::addColumn<int>("firstChanged"); // 1-based; 0 when nothing changes
        QTest::addColumn<int>("lastChanged");

        QTest::newRow("grid from one spacing") << kSpacing << 8 << 16 << 9 << 17;
        QTest::newRow("grid from 0 (one sample early without the mend)") << 0.0 << 8 << 16 << 9 << 17;
        QTest::newRow("clock times from 1000 s (past the end without the mend)") << 1000.0 << 8 << 16 << 9 << 17;
        // Unclipped, the interval would be samples -3 to 5; the part inside the cadence is still
        // corrected.
        QTest::newRow("interval reaching before the first sample is clipped") << 1000.0 << -4 << 4 << 1 << 5;
        // The samples would be 37 to 51, and the cadence ends at 40.
        QTest::newRow("interval reaching past the last sample is clipped") << 1000.0 << 36 << 50 << 37 << 40;
        QTest::newRow("interval wholly after the cadence is skipped") << 1000.0 << 50 << 60 << 0 << 0;
        // Clipping must not pull such an interval onto the first sample; none may change.
        QTest::newRow("interval wholly before the cadence is skipped") << 0.0 << -10 << -5 << 0 << 0;
    }

    void positionsCountFromFirstCadenceTime()
    {
        QFETCH(double, t0);
        QFETCH(int, firstEvent);
        QFETCH(int, secondEvent);
        QFETCH(int, firstChanged);
        QFETCH(int, lastChanged);

        QVector<double> cad;
        // Repeats 100, 101, 102, so the samples differ and the test can check the mean of the
        // corrected part rather than single values. That mean is near 101, which is above 80 and
        // within a fifth of 110.
        for (int k = 0; k < 40; ++k)
            cad << 100.0 + (k % 3);
        const double reference = 110.0;
        Cadence in{grid(40, t0),
                   cad,
                   {t0 + firstEvent * kSpacing, t0 + secondEvent * kSpacing},
                   {periodFor(reference), periodFor(reference)},
                   {},
                   {}};
        const Outcome out = correct(in);

        double sum = 0.0;
        // Samples outside the expected range must equal the input exactly, while those inside are
        // summed for the check of their mean.
        for (int k = 0; k < 40; ++k) {
            const bool changed = k + 1 >= firstChanged && k + 1 <= lastChanged && firstChanged > 0;
            if (changed)
                sum += out.cadCorrect[k];
            else
                QVERIFY2(out.cadCorrect[k] == cad[k], qPrintable(QString("sample %1 changed").arg(k + 1)));
        }
        // The corrected interval's mean is the magnet reference.
        if (firstChanged > 0)
            QVERIFY2(near(sum / (lastChanged - firstChanged + 1), reference),
                     qPrintable(QString::number(sum / (lastChanged - firstChanged + 1), 'g', 17)));
    }

    // Inputs outside the contract: copies, nothing corrected, nothing read
    // or written outside the arrays.
    void inputsOutsideTheContract_data()
    {
        QTest::addColumn<QVector<double>>("tCad");
        QTest::addColumn<QVector<double>>("cad");
        QTest::addColumn<QVector<double>>("t1");
        QTest::addColumn<QVector<double>>("p1");
        QTest::addColumn<QVector<double>>("t2");
        QTest::addColumn<QVector<double>>("p2");
        QTest::addColumn<QVector<double>>("cadCorrect");
        QTest::addColumn<QVector<double>>("magInterpol");

        const QVector<double> none;
        // On the default grid these are samples 2, 4 and 6 of eight, and 110 rpm would be close
        // enough to 100. A row using them with near110 would be corrected if its cadence times
        // were usable.
        const QVector<double> events{0.25, 0.5, 0.75};
        const QVector<double> near110(3, periodFor(110));
        const QVector<double> c100(8, 100.0);
        QTest::newRow("one cadence sample") << QVector<double>{0.125} << QVector<double>{100} << events << near110
                                            << events << near110 << QVector<double>{100} << QVector<double>{100};
        QTest::newRow("no cadence") << none << none << events << near110 << events << near110 << none << none;
        // With fewer than two times there is no spacing, so no event can be given a position.
        QTest::newRow("tCad shorter than two")
            << QVector<double>{0.125} << c100 << events << near110 << none << none << c100 << c100;
        // Equal times make the spacing 0, by which a position cannot be divided.
        QTest::newRow("zero spacing") << QVector<double>(8, 1.0) << c100 << events << near110 << events << near110
                                      << c100 << c100;
        QTest::newRow("negative spacing")
            << QVector<double>{8, 7, 6, 5, 4, 3, 2, 1} << c100 << events << near110 << none << none << c100 << c100;
        QTest::newRow("NaN spacing") << QVector<double>{kNaN, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1} << c100 << events
                                     << near110 << none << none << c100 << c100;
        QTest::newRow("infinite spacing") << QVector<double>{0, kInf, kInf, kInf, kInf, kInf, kInf, kInf} << c100
                                          << events << near110 << none << none << c100 << c100;
        // Three times with two periods cannot be paired, so the whole list is ignored.
        QTest::newRow("pick-up lists of different lengths count as empty")
            << grid(8) << c100 << events << QVector<double>(2, periodFor(110)) << none << none << c100 << c100;
        // The four times end at 0.5 while the event at 2.0 would be sample 16, past the eight
        // cadence values as well. Both arrays are still copied in full.
        QTest::newRow("cadence longer than its times")
            << grid(4) << c100 << QVector<double>{0.125, 2.0} << QVector<double>(2, periodFor(300)) << none << none
            << c100 << c100;
        // The finite events of both pick-ups lie at 0.5, so no interval with two finite ends is
        // left and both outputs are plain copies.
        QTest::newRow("NaN and infinite event times")
            << grid(8) << c100 << QVector<double>{kNaN, 0.5, kInf} << QVector<double>(3, periodFor(300))
            << QVector<double>{-kInf, 0.5} << QVector<double>(2, periodFor(300)) << c100 << c100;
        // As cadences these periods are 0, -120 and 6e304 rpm, none of them close enough to 100 to
        // correct anything.
        QTest::newRow("infinite and negative periods")
            << grid(8) << c100 << events << QVector<double>{kInf, -500, 1e-300} << none << none << c100 << c100;
    }

    void inputsOutsideTheContract()
    {
        QFETCH(QVector<double>, tCad);
        QFETCH(QVector<double>, cad);
        QFETCH(QVector<double>, t1);
        QFETCH(QVector<double>, p1);
        QFETCH(QVector<double>, t2);
        QFETCH(QVector<double>, p2);
        QFETCH(QVector<double>, cadCorrect);
        QFETCH(QVector<double>, magInterpol);

        // The braces fill a Cadence in member order, so the arguments have to stay in the order of
        // its declaration.
        const Outcome out = correct({tCad, cad, t1, p1, t2, p2});
        // The times come back unchanged even when they are unusable, NaN and infinity included.
        KERNEL_COMPARE_VALUES(out.tCadCorrect, tCad);
        KERNEL_COMPARE_VALUES(out.cadCorrect, cadCorrect);
        KERNEL_COMPARE_VALUES(out.magInterpol, magInterpol);
    }
};

QUELTO_TEST_CLASS(CadenceCorrectionKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CadenceCorrectionKernel.moc"
