// MERLA activity counts: two-stage band-pass, |.| summed per 2-s epoch.
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaFilters.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using kerneltest::Columns;
using kerneltest::valuesOf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fixed seed makes the series repeatable, but the standard leaves the algorithm of
// normal_distribution to the library, so the tests compare against a result computed from the same
// series rather than stored sums.
std::vector<double> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v)
        x = d(rng);
    return v;
}

// The two filter equations evaluated directly, as a reference.
std::vector<double> referenceFiltered(const std::vector<double>& acc)
{
    const int n = static_cast<int>(acc.size());
    const double* Num = merla::firCoefficients();
    const double* B = merla::iirNumerator();
    const double* A = merla::iirDenominator();
    // Both stages start from rest: k <= i leaves out terms before the first sample, which amounts
    // to zeros there. hp[0] is thus just Num[0] * acc[0].
    std::vector<double> hp(acc.size(), 0.0), out(acc.size(), 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k <= 128 && k <= i; ++k)
            hp[i] += Num[k] * acc[i - k];
    // Has to run in rising order, since each output feeds on up to 16 earlier ones. The feedback
    // sum starts at k = 1 and nothing is divided by A[0], which holds because A[0] is 1.
    for (int i = 0; i < n; ++i) {
        double y = 0.0;
        for (int k = 0; k <= 16 && k <= i; ++k)
            y += B[k] * hp[i - k];
        for (int k = 1; k <= 16 && k <= i; ++k)
            y -= A[k] * out[i - k];
        out[i] = y;
    }
    return out;
}

struct CountsResult
{
    std::vector<double> sampleNrOut;
    std::vector<double> counts;
};

// Runs the kernel on fresh records and turns both outputs into plain vectors while c is still in
// scope, so no record pointer leaves the function.
CountsResult runCounts(const MerlaCountsStackDataMerlaCounts& sd, const std::vector<double>& sampleNrIn,
                       const std::vector<double>& acc, double fs)
{
    Columns c;
    emxArray_real_T* out = c.empty();
    emxArray_real_T* counts = c.empty();
    MerlaCounts(&sd, c.of(sampleNrIn), c.of(acc), fs, out, counts);
    return {valuesOf(out), valuesOf(counts)};
}

// A coefficient block on a page of its own, so the test can make it read-only.
template <typename Block>
class PageBlock
{
public:
    // Protection works on whole pages, so the block gets one to itself and nothing else turns
    // read-only with it. Fresh anonymous memory is zero-filled, the same start state as a
    // value-initialized block.
    PageBlock()
    {
        m_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_page = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~PageBlock()
    {
        if (m_page != MAP_FAILED)
            munmap(m_page, m_size);
    }
    // To be checked before block() is used: a failed mmap returns MAP_FAILED, not null, and a
    // block larger than one page would run past the mapping.
    bool valid() const { return m_page != MAP_FAILED && sizeof(Block) <= m_size; }
    Block* block() { return static_cast<Block*>(m_page); }
    bool makeReadOnly() { return mprotect(m_page, m_size, PROT_READ) == 0; }

private:
    void* m_page = MAP_FAILED;
    size_t m_size = 0;
};

} // namespace

// Checks the counts kernel against a plain evaluation of its two filter equations. initTestCase
// fills m_block once and the later tests read its tables through m_sd, so it has to run first.
// Epoch bounds are the 1-based positions 1 + k * 2fs up to N, and both ends belong to the epoch:
// at 64 Hz the epochs are 1..129, 129..257 and so on, each of 129 samples, with the shared sample
// summed twice. One test works on blocks of its own in protected memory to show that a repeated
// initialize leaves a filled block alone.
class MerlaCountsKernelTest : public QObject
{
    Q_OBJECT
    MerlaCountsPersistentDataMerlaC m_block{};
    MerlaCountsStackDataMerlaCounts m_sd{&m_block};

private slots:
    void initTestCase() { MerlaCounts_initialize(&m_sd); }

    void initializeFillsTheTables()
    {
        MerlaCountsPersistentDataMerlaC block;
        // A plain local has indeterminate contents; zeroing gives it the start state of m_block{},
        // so the values checked below must come from this initialize.
        std::memset(&block, 0, sizeof block);
        MerlaCountsStackDataMerlaCounts sd{&block};
        MerlaCounts_initialize(&sd);
        QCOMPARE(block.Num[0], -0.023556051018875767);
        QCOMPARE(block.Num[63], -0.010406735178413931);
        QCOMPARE(block.Num[64], 0.9895927062069493);
        double sum = 0.0;
        // The taps mirror around tap 64, which gives the high-pass a constant delay of 64 samples.
        // Their sum is its gain for a constant input: small but not zero, which is why
        // constantInputSettles ends on a level above 0.
        for (int k = 0; k <= 128; ++k) {
            QCOMPARE(block.Num[128 - k], block.Num[k]);
            sum += block.Num[k];
        }
        QVERIFY(std::fabs(sum - 0.0319) < 1e-4);
        QCOMPARE(block.B[0], 0.026322080157116706);
        QCOMPARE(block.B[16], 0.016263497231440067);
        QCOMPARE(block.A[0], 1.0);
        QCOMPARE(block.A[1], -4.988363675834873);
        QCOMPARE(block.A[16], 0.06807629010013413);
        QVERIFY(rtIsNaN(rtNaN)); // the non-finite constants are set as well
    }

    void epochs_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("fs");
        QTest::addColumn<QVector<double>>("grid");
        QVector<double> grid1000;
        // 7 is the last k that fits: 1 + 128 * 7 = 897, while the next bound, 1025, lies past
        // 1000. Eight bounds make seven epochs.
        for (int k = 0; k <= 7; ++k)
            grid1000 << 1 + 128 * k;
        QTest::newRow("N 0") << 0 << 64.0 << QVector<double>{};
        QTest::newRow("N 1") << 1 << 64.0 << QVector<double>{1};
        // 128 samples hold the bound 1 but not 129, and a single bound encloses no epoch.
        QTest::newRow("N 128") << 128 << 64.0 << QVector<double>{1};
        QTest::newRow("N 129: one epoch of all samples") << 129 << 64.0 << QVector<double>{1, 129};
        QTest::newRow("N 257, delay-line FIR") << 257 << 64.0 << QVector<double>{1, 129, 257};
        // 257 and 258 lie on either side of twice the 129 taps, where the row names place the
        // change of FIR method. The grid is the same for both, and so is the reference they must
        // meet.
        QTest::newRow("N 258, convolution FIR") << 258 << 64.0 << QVector<double>{1, 129, 257};
        QTest::newRow("N 1000: 898..1000 dropped") << 1000 << 64.0 << grid1000;
        // The step is 51.2, and bounds are cut to whole positions when used: epoch 1 is 1..52,
        // epoch 2 is 52..103. The bound after 257 would be 308.2, past N.
        QTest::newRow("fs 25.6: truncated bounds") << 300 << 25.6 << QVector<double>{1, 52.2, 103.4, 154.6, 205.8, 257};
        // None of these rates gives a second bound that could be used: the step is NaN, zero,
        // negative or infinite. Both outputs must come back empty.
        QTest::newRow("fs NaN") << 1000 << kNaN << QVector<double>{};
        QTest::newRow("fs 0") << 1000 << 0.0 << QVector<double>{};
        QTest::newRow("fs -64") << 1000 << -64.0 << QVector<double>{};
        QTest::newRow("fs +Inf") << 1000 << kInf << QVector<double>{};
    }
    void epochs()
    {
        QFETCH(int, n);
        QFETCH(double, fs);
        QFETCH(QVector<double>, grid);
        const std::vector<double> acc = noise(n, 7);
        const std::vector<double> sampleNrIn = kerneltest::sampleNumbers(n, 5000);
        const CountsResult r = runCounts(m_sd, sampleNrIn, acc, fs);
        const int epochs = grid.size() > 1 ? grid.size() - 1 : 0;
        QCOMPARE(int(r.counts.size()), epochs);
        QCOMPARE(int(r.sampleNrOut.size()), epochs);
        const std::vector<double> filtered = referenceFiltered(acc);
        for (int i = 0; i < epochs; ++i) {
            const int a = static_cast<int>(grid[i]);
            const int b = static_cast<int>(grid[i + 1]);
            double expected = 0.0;
            for (int k = a; k <= b; ++k)
                expected += std::fabs(filtered[k - 1]);
            // The tolerance is relative because the kernel may round differently from the
            // reference; where the expected sum is 0 it demands an exact match.
            QVERIFY2(
                std::fabs(r.counts[i] - expected) <= 1e-9 * expected,
                qPrintable(
                    QString("epoch %1: %2 vs %3").arg(i + 1).arg(r.counts[i], 0, 'g', 17).arg(expected, 0, 'g', 17)));
            // An epoch is labelled with the input sample number at its first position, not with
            // the position itself.
            QCOMPARE(r.sampleNrOut[i], sampleNrIn[a - 1]);
        }
    }

    void constantInputSettles()
    {
        const CountsResult r =
            runCounts(m_sd, kerneltest::sampleNumbers(3840, 1), std::vector<double>(3840, 1.0), 64.0);
        // 3840 samples hold the bounds 1 to 3713; the next, 3841, is one too far. That makes 30
        // bounds and 29 epochs.
        QCOMPARE(int(r.counts.size()), 29);
        QVERIFY(std::fabs(r.counts[0] - 83.0229) < 1e-4);
        QVERIFY(std::fabs(r.counts[1] - 25.8514) < 1e-4);
        QVERIFY(std::fabs(r.counts[2] - 2.7891) < 1e-4);
        // The first epochs carry the start-up from rest. From the eleventh on the output is level,
        // about 2.32006 / 129 = 0.018 per sample.
        for (int i = 10; i < 29; ++i)
            QVERIFY2(std::fabs(r.counts[i] - 2.32006) < 1e-4, qPrintable(QString::number(r.counts[i], 'g', 10)));
    }

    void nanMakesItsEpochAndAllLaterNaN()
    {
        std::vector<double> acc = noise(1000, 3);
        acc[299] = kNaN; // sample 300, in epoch 3 (257..385)
        const CountsResult r = runCounts(m_sd, kerneltest::sampleNumbers(1000, 1), acc, 64.0);
        QCOMPARE(int(r.counts.size()), 7);
        // Epoch 2 ends at 257, before the NaN at 300, and the filters look only backwards. Later
        // epochs stay NaN although their input is finite, because the IIR stage feeds its own NaN
        // outputs back.
        QVERIFY(std::isfinite(r.counts[0]) && std::isfinite(r.counts[1]));
        for (int i = 2; i < 7; ++i)
            QVERIFY(std::isnan(r.counts[i]));
    }

    // A grid of values 1 + k 2fs up to N: at fs 1e-300 the step vanishes
    // against 1 and the grid never ends; at 1e-6 it has ~5e10 values.
    void tinyRateWouldMakeAnEndlessGrid_data()
    {
        QTest::addColumn<double>("fs");
        QTest::newRow("fs 1e-300") << 1e-300;
        QTest::newRow("fs 1e-6") << 1e-6;
        // Just below the limit: the step is 0.98, less than one sample. At 0.5 the step is 1, so
        // ten samples give the bounds 1 to 10 and nine epochs, as checked at the end of the test.
        QTest::newRow("fs 0.49") << 0.49;
    }
    void tinyRateWouldMakeAnEndlessGrid()
    {
        QFETCH(double, fs);
        const CountsResult r = runCounts(m_sd, kerneltest::sampleNumbers(100000, 1), noise(100000, 5), fs);
        QVERIFY(r.counts.empty());
        QVERIFY(r.sampleNrOut.empty());
        // One sample per epoch is still a grid.
        QCOMPARE(int(runCounts(m_sd, kerneltest::sampleNumbers(10, 1), noise(10, 5), 0.5).counts.size()), 9);
    }

    // Every MERLA processor built initializes the shared blocks again while
    // other processors' kernels may be reading them: a filled block must not
    // be written at all.
    void secondInitializeWouldRewriteBlockOthersRead()
    {
        PageBlock<MerlaCountsPersistentDataMerlaC> countsPage;
        PageBlock<MerlaStepsPersistentDataMerlaSt> stepsPage;
        QVERIFY(countsPage.valid() && stepsPage.valid());
        MerlaCountsStackDataMerlaCounts countsSd{countsPage.block()};
        MerlaStepsStackDataMerlaSteps stepsSd{stepsPage.block()};
        // The first call has to come before the pages are locked, since it stores the tables.
        MerlaCounts_initialize(&countsSd);
        MerlaSteps_initialize(&stepsSd);
        QVERIFY(countsPage.makeReadOnly());
        QVERIFY(stepsPage.makeReadOnly());

        // A store into the read-only pages would end the process here.
        MerlaCounts_initialize(&countsSd);
        MerlaSteps_initialize(&stepsSd);

        // Running both kernels from the locked pages also shows that processing reads the tables
        // without storing into the block.
        const std::vector<double> acc = noise(1000, 11);
        const std::vector<double> nr = kerneltest::sampleNumbers(1000, 1);
        const CountsResult fromProtected = runCounts(countsSd, nr, acc, 64.0);
        const CountsResult fromOwn = runCounts(m_sd, nr, acc, 64.0);
        // The size check keeps two empty results from passing as equal. Exact equality is fair
        // below, as both runs use the same input and the same coefficients.
        QCOMPARE(fromProtected.counts.size(), size_t(7));
        QVERIFY(fromProtected.counts == fromOwn.counts);

        std::vector<double> sine(640);
        for (int i = 0; i < 640; ++i)
            sine[i] = std::sin(2.0 * M_PI * 2.0 * i / 64.0);
        Columns c;
        emxArray_real_T* out = c.empty();
        emxArray_real_T* steps = c.empty();
        MerlaSteps(&stepsSd, c.of(kerneltest::sampleNumbers(640, 1)), c.of(sine), 64.0, out, steps);
        QVERIFY((valuesOf(steps) == std::vector<double>{2, 4, 4, 4}));
    }
};

QUELTO_TEST_CLASS(MerlaCountsKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaCountsKernel.moc"
