// Inputs of different lengths: every kernel of the counts, steps, ground
// contact and BMX set answers with empty outputs instead of reading one of
// its inputs past the end (the buffers here hold exactly their values, so
// such a read trips the address sanitizer).
#include "DSP/Kernels/Cycling/ExtractBMXstart.h"
#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using kerneltest::Columns;
using kerneltest::valuesOf;

namespace {

// Works on its own copy, so the caller's vector keeps its length. A delta of -1 turns 1000 values
// into 999, while +1 appends a single 1.0. A negative delta must not exceed the current size,
// since the unsigned subtraction would wrap.
std::vector<double> resized(std::vector<double> v, int delta)
{
    if (delta < 0)
        v.resize(v.size() - static_cast<size_t>(-delta));
    else
        v.insert(v.end(), static_cast<size_t>(delta), 1.0);
    return v;
}

std::vector<double> sine(int n, double hz, double fs)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(2.0 * M_PI * hz * i / fs);
    return v;
}

// Inputs that give non-empty results when all lengths agree.
std::vector<std::vector<double>> inputsFor(const QString& kernel)
{
    // At 64 Hz a 2 Hz sine has 32 samples per period, so these 1000 samples hold about 31 periods.
    if (kernel == "counts" || kernel == "steps")
        return {kerneltest::sampleNumbers(1000, 1), sine(1000, 2.0, 64.0)};
    if (kernel == "gct") {
        const int n = 2000;
        std::vector<double> accX(n, 0.0), zero(n, 0.0), gonio(n, 0.0);
        // Each pulse jumps to 2.0 and falls by 0.1 per sample: accX[500] is 2.0, accX[510] is 1.0
        // and accX[520] is back at 0. Starts 300 samples apart keep the pulses from overlapping.
        for (int p : {500, 800, 1100}) {
            for (int k = 0; k <= 20; ++k)
                accX[p + k] = (20.0 - k) / 10.0;
        }
        // The swing from -50 to 50 ends on sample 500, exactly where the first pulse begins.
        gonio[499] = -50.0;
        gonio[500] = 50.0;
        return {kerneltest::sampleNumbers(n, 1), accX, zero, zero, gonio};
    }
    std::vector<double> torque(60, 20.0);
    // Two single-sample peaks of 80, 20 samples apart, stand out from a constant 20.
    torque[19] = torque[39] = 80.0;
    return {kerneltest::sampleNumbers(60, 1), std::vector<double>(60, 60.0), torque};
}

// Runs the kernel; returns the common length of its outputs, or -1 when the
// outputs disagree.
int outputLength(const QString& kernel, const std::vector<std::vector<double>>& in)
{
    Columns c;
    std::vector<emxArray_real_T*> out{c.empty(), c.empty(), c.empty()};
    if (kernel == "counts") {
        // The zeroed block must outlive the kernel call, because sd only points to it. A new block
        // per run keeps the state of one row from reaching the next.
        MerlaCountsPersistentDataMerlaC block{};
        MerlaCountsStackDataMerlaCounts sd{&block};
        MerlaCounts_initialize(&sd);
        MerlaCounts(&sd, c.of(in[0]), c.of(in[1]), 64.0, out[0], out[1]);
        // This kernel fills two outputs. The third record would stay empty and, next to seven
        // values in the others, would turn a correct run into -1.
        out.pop_back();
    } else if (kernel == "steps") {
        MerlaStepsPersistentDataMerlaSt block{};
        MerlaStepsStackDataMerlaSteps sd{&block};
        MerlaSteps_initialize(&sd);
        MerlaSteps(&sd, c.of(in[0]), c.of(in[1]), 64.0, out[0], out[1]);
        out.pop_back();
    } else if (kernel == "gct") {
        gctCalc(c.of(in[0]), c.of(in[1]), c.of(in[2]), c.of(in[3]), c.of(in[4]), out[0], out[1], out[2]);
    } else {
        ExtractBMXstart(c.of(in[0]), c.of(in[1]), c.of(in[2]), out[0], out[1], out[2]);
    }
    const size_t n = valuesOf(out[0]).size();
    // A result of 0 therefore means that every output is empty, not just the first. The -1 matches
    // none of the expected counts 0, 1 and 7, so disagreeing lengths fail in any row.
    for (emxArray_real_T* o : out) {
        if (valuesOf(o).size() != n)
            return -1;
    }
    return static_cast<int>(n);
}

} // namespace

class KernelInputLengthTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { gctCalc_initialize(); }

    void unequalInputWouldBeReadPastItsEnd_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<int>("input"); // which input changes length, -1 none
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("outputs");
        QTest::newRow("counts, equal") << "counts" << -1 << 0 << 7;
        QTest::newRow("counts, sampleNrIn one short") << "counts" << 0 << -1 << 0;
        // The counts kernel accepts surplus sample numbers: 1001 of them against 1000 values still
        // give 7. The steps and gct rows expect 0 when their first input is one longer.
        QTest::newRow("counts, sampleNrIn one longer (allowed)") << "counts" << 0 << 1 << 7;
        QTest::newRow("steps, equal") << "steps" << -1 << 0 << 7;
        QTest::newRow("steps, sampleNrIn one short") << "steps" << 0 << -1 << 0;
        QTest::newRow("steps, sampleNrIn one longer") << "steps" << 0 << 1 << 0;
        QTest::newRow("steps, acc one short") << "steps" << 1 << -1 << 0;
        QTest::newRow("gct, equal") << "gct" << -1 << 0 << 1;
        const char* gctInputs[] = {"t", "accXER", "accYER", "accZER", "gonioY"};
        for (int i = 0; i < 5; ++i)
            QTest::newRow(qPrintable(QString("gct, %1 one short").arg(gctInputs[i]))) << "gct" << i << -1 << 0;
        QTest::newRow("gct, t one longer") << "gct" << 0 << 1 << 0;
        QTest::newRow("bmx, equal") << "bmx" << -1 << 0 << 1;
        const char* bmxInputs[] = {"t", "cad", "torque"};
        for (int i = 0; i < 3; ++i)
            QTest::newRow(qPrintable(QString("bmx, %1 one short").arg(bmxInputs[i]))) << "bmx" << i << -1 << 0;
    }
    void unequalInputWouldBeReadPastItsEnd()
    {
        QFETCH(QString, kernel);
        QFETCH(int, input);
        QFETCH(int, delta);
        QFETCH(int, outputs);
        std::vector<std::vector<double>> in = inputsFor(kernel);
        // An input of -1 leaves the lengths equal. Those rows show that the signals do give
        // results, so a 0 elsewhere comes from the changed length.
        if (input >= 0)
            in[static_cast<size_t>(input)] = resized(in[static_cast<size_t>(input)], delta);
        QCOMPARE(outputLength(kernel, in), outputs);
    }
};

QUELTO_TEST_CLASS(KernelInputLengthTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KernelInputLengths.moc"
