// The peak search and index sorting shared by the ground-contact, MERLA steps
// and BMX start kernels.
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/PeakFinding.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace QUELTO_TEST_FILE {

using peakfinding::FindPeaksOptions;
using peakfinding::IndexList;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the height limit is set; the other options keep the defaults of FindPeaksOptions.
FindPeaksOptions plainOptions(double minHeight)
{
    FindPeaksOptions o;
    o.minPeakHeight = minHeight;
    return o;
}

FindPeaksOptions distanceOptions(double distance)
{
    FindPeaksOptions o;
    // The height rule is strict, so a limit of 0 passes the positive spikes and nothing at the
    // zero level between them.
    o.minPeakHeight = 0.0;
    o.minPeakDistance = distance;
    return o;
}

// Returns the 1-based peak positions in the order findpeaks gives them, stored as doubles. If
// heights is not null, it is overwritten with the matching peak values, one per position.
QVector<double> positionsOf(const QVector<double>& y, const FindPeaksOptions& options,
                            QVector<double>* heights = nullptr)
{
    std::vector<double> pks, locs;
    peakfinding::findpeaks(y.constData(), y.size(), options, pks, locs);
    if (heights)
        *heights = QVector<double>(pks.begin(), pks.end());
    return QVector<double>(locs.begin(), locs.end());
}

// Zeros with a spike of the given height at each 1-based position.
QVector<double> spikes(int n, const QVector<QPair<int, double>>& at)
{
    QVector<double> y(n, 0.0);
    // Positions must lie in 1..n, because s.first - 1 indexes y directly. A position given twice
    // keeps the later height.
    for (const auto& s : at)
        y[s.first - 1] = s.second;
    return y;
}

// The minimum-distance rule as stated: visit by height, each survivor scans every peak.
IndexList bruteForceSeparated(const std::vector<double>& y, const IndexList& iPk, double D)
{
    // The result holds 1-based indices into iPk, not sample positions, so it can be compared
    // directly with the output of c_findPeaksSeparatedByMoreThanM.
    const size_t m = iPk.size();
    std::vector<size_t> order(m);
    for (size_t k = 0; k < m; ++k)
        order[k] = k;
    // The sort has to be stable: equal heights then stay in position order, so the earlier of two
    // equal peaks is visited first and survives. iPk is 1-based, hence the - 1 on every access to
    // y.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return y[iPk[a] - 1] > y[iPk[b] - 1]; });
    std::vector<bool> idelete(m, false);
    for (size_t o : order) {
        // A peak that is already removed must not remove others. With heights 5, 4, 3 at 100, 110,
        // 120 and D 15, the first removes 110; if 110 still acted, it would also take 120.
        if (idelete[o])
            continue;
        for (size_t j = 0; j < m; ++j) {
            // Both ends are inclusive, so a peak exactly D away goes. With a NaN distance both
            // comparisons are false and nothing is removed.
            if (iPk[j] >= iPk[o] - D && iPk[j] <= iPk[o] + D)
                idelete[j] = true;
        }
        // The scan also meets the survivor itself at j == o and marks it, so the mark is taken
        // back here.
        idelete[o] = false;
    }
    IndexList idx;
    for (size_t k = 0; k < m; ++k)
        if (!idelete[k])
            idx.push_back(static_cast<int32_t>(k + 1));
    return idx;
}

} // namespace

// Checks the peak search from the outside in: first findpeaks with its height, distance and
// prominence options, then the helpers it can be built from, called directly. Most slots are
// data-driven, with a _data slot that fills the rows its partner fetches. Sample positions are
// 1-based throughout, so every lookup into y subtracts 1. The distance selection and the index
// sort are also compared with simple reference versions on seeded random input.
class PeakFindingTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this slot once before the first test function, so the non-finite setup is done
    // before any search.
    void initTestCase() { rt_InitInfAndNaN(sizeof(double)); }

    void localMaxima_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<double>("minHeight");
        QTest::addColumn<QVector<double>>("positions");
        QTest::addColumn<QVector<double>>("heights");
        // Lies below every finite sample in these rows, so the height limit drops nothing and the
        // shape of the data alone decides.
        const double low = -1e300;
        QTest::newRow("flat top reports its first sample")
            << QVector<double>{0, 1, 1, 0} << low << QVector<double>{2} << QVector<double>{1};
        QTest::newRow("rise to the end is no peak")
            << QVector<double>{0, 1, 1} << low << QVector<double>{} << QVector<double>{};
        QTest::newRow("first sample is no peak")
            << QVector<double>{1, 0} << low << QVector<double>{} << QVector<double>{};
        QTest::newRow("empty") << QVector<double>{} << low << QVector<double>{} << QVector<double>{};
        QTest::newRow("single sample") << QVector<double>{5} << low << QVector<double>{} << QVector<double>{};
        // The 5 is reached by a rise, but the NaN after it means no fall is ever seen, so the top
        // is not confirmed.
        QTest::newRow("top bordering NaN")
            << QVector<double>{0, 5, kNaN, 0} << low << QVector<double>{} << QVector<double>{};
        QTest::newRow("NaN alone is no peak")
            << QVector<double>{0, kNaN, 0} << low << QVector<double>{} << QVector<double>{};
        QTest::newRow("+Inf is a peak above any height")
            << QVector<double>{0, kInf, 0} << 50.0 << QVector<double>{2} << QVector<double>{kInf};
        // A finite value at either end could not be a peak, since it lacks a rise or a fall. +Inf
        // needs neither, so positions 1 and 5 count alongside the ordinary peak at 3.
        QTest::newRow("+Inf at the ends is a peak too") << QVector<double>{kInf, 0, 1, 0, kInf} << low
                                                        << QVector<double>{1, 3, 5} << QVector<double>{kInf, 1, kInf};
        // Both 2s touch the +Inf: one has no fall after it, the other no rise before it. Only
        // position 3 remains.
        QTest::newRow("finite top bordering +Inf")
            << QVector<double>{0, 2, kInf, 2, 0} << low << QVector<double>{3} << QVector<double>{kInf};
        QTest::newRow("-Inf counts as finite")
            << QVector<double>{-kInf, 1, -kInf} << low << QVector<double>{2} << QVector<double>{1};
        QTest::newRow("height is strict")
            << QVector<double>{0, 0.5, 0, 0.6, 0} << 0.5 << QVector<double>{4} << QVector<double>{0.6};
        QTest::newRow("ascending positions, not heights")
            << QVector<double>{0, 3, 0, 9, 0, 1, 0} << low << QVector<double>{2, 4, 6} << QVector<double>{3, 9, 1};
        // The flat stretch at 2 and 3 is left by a rise, not a fall, so it is only a step on the
        // way up to the 3 at position 4.
        QTest::newRow("plateau after a rise then a rise")
            << QVector<double>{0, 2, 2, 3, 0} << low << QVector<double>{4} << QVector<double>{3};
    }
    void localMaxima()
    {
        QFETCH(QVector<double>, y);
        QFETCH(double, minHeight);
        QFETCH(QVector<double>, positions);
        QFETCH(QVector<double>, heights);
        QVector<double> gotHeights;
        QCOMPARE(positionsOf(y, plainOptions(minHeight), &gotHeights), positions);
        QCOMPARE(gotHeights, heights);
    }

    void kernelOptions_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<QVector<double>>("positions");
        // The prominence is 0.5 - (-1) = 1.5, enough on its own, so only the strict height limit
        // can reject this peak.
        QTest::newRow("ground contact: height exactly 0.5 dropped")
            << "gct" << QVector<double>{-1, 0.5, -1} << QVector<double>{};
        QTest::newRow("ground contact: prominence exactly 1.0 kept")
            << "gct" << QVector<double>{0, 1.0, 0} << QVector<double>{2};
        // The height 1.0 passes, but the prominence is 1.0 - 0.25 = 0.75.
        QTest::newRow("ground contact: prominence below 1.0 dropped")
            << "gct" << QVector<double>{0.25, 1.0, 0.25} << QVector<double>{};
        // The 5 at 300 is visited first. 100 is exactly 200 away and goes; 501 is 201 away and
        // stays.
        QTest::newRow("ground contact: higher within 200 wins")
            << "gct" << spikes(600, {{100, 3}, {300, 5}, {501, 4}}) << QVector<double>{300, 501};
        QTest::newRow("ground contact: equal heights, earlier wins")
            << "gct" << spikes(600, {{100, 2}, {250, 2}}) << QVector<double>{100};
        QTest::newRow("steps: exactly 0.25 is no step") << "steps" << QVector<double>{0, 0.25, 0} << QVector<double>{};
        // The peak rises only 0.01 above its surroundings, yet 0.31 is above 0.25 and that is
        // enough.
        QTest::newRow("steps: no prominence rule") << "steps" << QVector<double>{0.3, 0.31, 0.3} << QVector<double>{2};
        QTest::newRow("steps: flat top of three")
            << "steps" << QVector<double>{0, 0.5, 0.5, 0.5, 0} << QVector<double>{2};
        QTest::newRow("bmx: torque exactly 50 is no peak") << "bmx" << QVector<double>{0, 50, 0} << QVector<double>{};
        QTest::newRow("bmx: prominence exactly 20 is enough")
            << "bmx" << QVector<double>{40, 60, 40} << QVector<double>{2};
        QTest::newRow("bmx: prominence 19.999 is not") << "bmx" << QVector<double>{40, 59.999, 40} << QVector<double>{};
        // The sides fall to 60 and 0. The higher one is the base, so the prominence is 70 - 60 =
        // 10, short of 20. In the next row the base is 40 and the prominence 30.
        QTest::newRow("bmx: higher side sets the base") << "bmx" << QVector<double>{60, 70, 0} << QVector<double>{};
        QTest::newRow("bmx: lower side alone would do") << "bmx" << QVector<double>{40, 70, 0} << QVector<double>{2};
    }
    void kernelOptions()
    {
        QFETCH(QString, kernel);
        QFETCH(QVector<double>, y);
        QFETCH(QVector<double>, positions);
        // Any tag other than gct or steps falls through to the BMX options, so rows for a further
        // kernel need their own branch here.
        const FindPeaksOptions options = kernel == "gct"     ? peakfinding::groundContactPeakOptions()
                                         : kernel == "steps" ? peakfinding::merlaStepsPeakOptions(64.0)
                                                             : peakfinding::bmxStartPeakOptions();
        QCOMPARE(positionsOf(y, options), positions);
    }

    void minimumDistance_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<double>("distance");
        QTest::addColumn<QVector<double>>("positions");
        QTest::newRow("smaller exactly D away removed")
            << spikes(400, {{100, 3}, {300, 5}}) << 200.0 << QVector<double>{300};
        QTest::newRow("D + 1 apart both kept")
            << spikes(400, {{100, 3}, {301, 5}}) << 200.0 << QVector<double>{100, 301};
        QTest::newRow("equal peaks: the earlier stays")
            << spikes(400, {{100, 4}, {150, 4}}) << 200.0 << QVector<double>{100};
        // The infinite peak takes part in the distance rule as the highest of all, so it is
        // visited first and removes the 9 that lies 50 samples away.
        QTest::newRow("+Inf wins over any height")
            << spikes(400, {{100, kInf}, {150, 9}}) << 200.0 << QVector<double>{100};
        // The 5 at 100 covers 85 to 115 and removes 110. The 3 at 120 lies only within reach of
        // 110, which no longer counts, so it stays.
        QTest::newRow("a removed peak removes nothing")
            << spikes(400, {{100, 5}, {110, 4}, {120, 3}}) << 15.0 << QVector<double>{100, 120};
        // The higher peak at 56 reaches down to 56 - 16 = 40, inclusive. Moved to 57 it reaches
        // only 41, and both stay.
        QTest::newRow("steps at 64 Hz: 16 apart") << spikes(100, {{40, 1}, {56, 2}}) << 16.0 << QVector<double>{56};
        QTest::newRow("steps at 64 Hz: 17 apart") << spikes(100, {{40, 1}, {57, 2}}) << 16.0 << QVector<double>{40, 57};
        QTest::newRow("D 0: no selection") << spikes(10, {{3, 1}, {5, 2}}) << 0.0 << QVector<double>{3, 5};
        QTest::newRow("D NaN removes nothing") << spikes(10, {{3, 1}, {5, 2}}) << kNaN << QVector<double>{3, 5};
        QTest::newRow("D infinite keeps the highest")
            << spikes(10, {{3, 1}, {5, 2}, {8, 1}}) << kInf << QVector<double>{5};
    }
    void minimumDistance()
    {
        QFETCH(QVector<double>, y);
        QFETCH(double, distance);
        QFETCH(QVector<double>, positions);
        QCOMPARE(positionsOf(y, distanceOptions(distance)), positions);
    }

    // Looking only at the peaks within +-D must select exactly what scanning
    // every peak selects.
    void minimumDistanceMatchesFullScan_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<double>("distance");
        // The seed also picks the kind of noise: the test body gives seed 3 the coarse levels that
        // produce ties.
        QTest::newRow("noise, D 16") << 1 << 16.0;
        QTest::newRow("noise, D 3.5") << 2 << 3.5;
        QTest::newRow("coarse noise with ties, D 10") << 3 << 10.0;
        QTest::newRow("noise, D 200") << 4 << 200.0;
    }
    void minimumDistanceMatchesFullScan()
    {
        QFETCH(int, seed);
        QFETCH(double, distance);
        std::mt19937 rng(static_cast<unsigned>(seed));
        // Seed 3 draws from only five levels, 0 to 4, so equal heights are common and the
        // earlier-wins order is really exercised. The other seeds use a range wide enough to make
        // ties rare.
        std::uniform_int_distribution<int> level(0, seed == 3 ? 4 : 100000);
        std::vector<double> y(5000);
        for (double& v : y)
            v = level(rng);
        IndexList iFinite, iInfinite, iInflect;
        peakfinding::findLocalMaxima(y.data(), static_cast<int32_t>(y.size()), iFinite, iInfinite, iInflect);
        // Guards against a comparison that passes on next to no peaks. Noise without ties peaks at
        // about one sample in three, so some 1600 of 5000 are expected.
        QVERIFY(iFinite.size() > 500);
        IndexList idx;
        peakfinding::c_findPeaksSeparatedByMoreThanM(y.data(), iFinite, distance, idx);
        QVERIFY(idx == bruteForceSeparated(y, iFinite, distance));
    }

    void prominence_data()
    {
        QTest::addColumn<QVector<double>>("y");
        QTest::addColumn<QVector<double>>("prominences");
        // The 3 has valleys 0 and 1 on its sides; the higher one is its base, giving 3 - 1 = 2.
        // The 5 falls to 0 on both sides and keeps its full height.
        QTest::newRow("higher base counts") << QVector<double>{0, 3, 1, 5, 0} << QVector<double>{2, 5};
        // For the 3, the search stops at the 5 on the left and the 4 on the right, with minima 1
        // and 2, so its prominence is 3 - 2 = 1. The 4 stops at the 5, finds base 1 and gets 3.
        QTest::newRow("base search stops at a higher peak")
            << QVector<double>{0, 5, 1, 3, 2, 4, 0} << QVector<double>{5, 1, 3};
        // Without the border the 9 would reach past the NaN to the valley 1 (prominence 8).
        QTest::newRow("NaN is a border") << QVector<double>{0, 9, 4, kNaN, 1, 12, 0} << QVector<double>{5, 11};
        QTest::newRow("equal peaks look past each other") << QVector<double>{0, 4, 1, 4, 2} << QVector<double>{3, 2};
    }
    void prominence()
    {
        QFETCH(QVector<double>, y);
        QFETCH(QVector<double>, prominences);
        IndexList iFinite, iInfinite, iInflect;
        peakfinding::findLocalMaxima(y.constData(), y.size(), iFinite, iInfinite, iInflect);
        std::vector<double> base;
        // The unfiltered list serves as both peak arguments, so each finite peak gets a base, and
        // base[k] belongs to iFinite[k].
        peakfinding::getPeakBase(y.constData(), iFinite, iFinite, iInflect, base);
        QVector<double> got;
        for (size_t k = 0; k < iFinite.size(); ++k)
            got << y[iFinite[k] - 1] - base[k];
        QCOMPARE(got, prominences);
    }

    void infinitePeaksBypassFilters()
    {
        // Finite peaks are filtered by prominence; +Inf joins the result in position order.
        QVector<double> y(20, 0.0);
        y[1] = 60; // prominence 5: the +Inf beside it is a border
        y[2] = 55;
        y[3] = kInf;
        y[16] = 90;
        y[18] = 51; // prominence 1
        // Holds the base of the 51 at 50. Were this sample 0, the prominence would be 51 and
        // position 19 would join the result.
        y[19] = 50;
        QCOMPARE(positionsOf(y, peakfinding::bmxStartPeakOptions()), (QVector<double>{4, 17}));
    }

    void sortIdx_data()
    {
        QTest::addColumn<QVector<int>>("x");
        QTest::newRow("worked example") << QVector<int>{3, 1, 2, 1};
        QTest::newRow("empty") << QVector<int>{};
        QTest::newRow("one") << QVector<int>{7};
        // The values span only 41 integers, so every size here except 5 is bound to contain ties,
        // which is where a sort that is not stable would show.
        for (int n : {5, 255, 256, 257, 600, 4099}) {
            std::mt19937 rng(static_cast<unsigned>(n));
            std::uniform_int_distribution<int> v(-20, 20);
            QVector<int> x(n);
            for (int& e : x)
                e = v(rng);
            QTest::newRow(qPrintable(QString("random with ties, n %1").arg(n))) << x;
        }
        QVector<int> descending(1000);
        for (int i = 0; i < 1000; ++i)
            descending[i] = 1000 - i;
        QTest::newRow("descending 1000") << descending;
    }
    void sortIdx()
    {
        QFETCH(QVector<int>, x);
        IndexList values(x.begin(), x.end());
        IndexList idx;
        // Sorts values in place and writes to idx the 1-based original position of each sorted
        // value.
        peakfinding::sortIdx(values, idx);
        // Reference: a stable sort of the positions by value.
        std::vector<int32_t> expectedIdx(x.size());
        for (int i = 0; i < x.size(); ++i)
            expectedIdx[i] = i + 1;
        std::stable_sort(expectedIdx.begin(), expectedIdx.end(),
                         [&](int32_t a, int32_t b) { return x[a - 1] < x[b - 1]; });
        // Stability leaves just one valid order even with ties, so the index lists can be compared
        // exactly.
        QVERIFY(idx == expectedIdx);
        for (int i = 0; i < x.size(); ++i)
            QCOMPARE(values[i], x[idx[i] - 1]);
        // This row is also checked against literals, independent of the reference sort: the two 1s
        // come from positions 2 and 4, in that order, then the 2 from 3 and the 3 from 1.
        if (x == QVector<int>{3, 1, 2, 1}) {
            QVERIFY((values == IndexList{1, 1, 2, 3}));
            QVERIFY((idx == IndexList{2, 4, 3, 1}));
        }
    }

    void sortDescendingKeepsEqualHeightsInOrder()
    {
        const std::vector<double> h{2, 5, kInf, 5, 1, kInf, 2};
        std::vector<int32_t> order;
        peakfinding::sortDescending(h, order);
        // These indices are 0-based, unlike those of sortIdx: the infinities at 2 and 5 come
        // first, then the 5s at 1 and 3, the 2s at 0 and 6, and the 1 at 4.
        QVERIFY((order == std::vector<int32_t>{2, 5, 1, 3, 0, 6, 4}));
    }

    void unionOfIndexLists_data()
    {
        QTest::addColumn<QVector<int>>("a");
        QTest::addColumn<QVector<int>>("b");
        QTest::addColumn<QVector<int>>("c");
        QTest::addColumn<QVector<int>>("ia");
        QTest::addColumn<QVector<int>>("ib");
        // The 5 is in both lists and is credited to a, so ib names only the 1 and the 12, at
        // positions 1 and 3 of b.
        QTest::newRow("interleaved") << QVector<int>{2, 5, 9} << QVector<int>{1, 5, 12} << QVector<int>{1, 2, 5, 9, 12}
                                     << QVector<int>{1, 2, 3} << QVector<int>{1, 3};
        // ia points at the first element of each run, 1 for the 3s and 3 for the 4. Since a
        // already supplies the 4, ib is empty.
        QTest::newRow("runs count once") << QVector<int>{3, 3, 4} << QVector<int>{4, 4} << QVector<int>{3, 4}
                                         << QVector<int>{1, 3} << QVector<int>{};
        QTest::newRow("one empty") << QVector<int>{} << QVector<int>{6, 7} << QVector<int>{6, 7} << QVector<int>{}
                                   << QVector<int>{1, 2};
    }
    void unionOfIndexLists()
    {
        QFETCH(QVector<int>, a);
        QFETCH(QVector<int>, b);
        QFETCH(QVector<int>, c);
        QFETCH(QVector<int>, ia);
        QFETCH(QVector<int>, ib);
        IndexList gc, gia, gib;
        peakfinding::do_vectors(IndexList(a.begin(), a.end()), IndexList(b.begin(), b.end()), gc, gia, gib);
        QCOMPARE(QVector<int>(gc.begin(), gc.end()), c);
        QCOMPARE(QVector<int>(gia.begin(), gia.end()), ia);
        QCOMPARE(QVector<int>(gib.begin(), gib.end()), ib);
    }

    void diffAndPower()
    {
        const double x[] = {1, 4, 2};
        std::vector<double> d, p;
        peakfinding::diff(x, 3, d);
        QVERIFY((d == std::vector<double>{3, -2}));
        // d still holds two values from the call before; one sample has no differences, so the
        // output must shrink to empty.
        peakfinding::diff(x, 1, d);
        QVERIFY(d.empty());
        peakfinding::power(x, 3, p);
        QVERIFY((p == std::vector<double>{1, 16, 4}));
    }
};

QUELTO_TEST_CLASS(PeakFindingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PeakFinding.moc"
