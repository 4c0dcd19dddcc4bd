/*
 * Finds peaks in a sampled signal and filters them by height, threshold, prominence, distance and
 * count. findpeaks drives the work: findLocalMaxima scans the samples once, and the later steps
 * only narrow or merge lists of positions. These positions are 1-based and ascending, so samples
 * are read at position - 1, and the union and the distance search rely on the order. Samples of
 * +infinity travel in a list of their own, skip the height, threshold and prominence tests, and
 * rejoin before the distance step. The rest is stable merge sorting and small vector helpers.
 */
#include "DSP/Kernels/Common/PeakFinding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace peakfinding {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Of two base heights the higher counts; a NaN base is ignored.
inline double largerBase(double left, double right)
{
    if (left > right)
        return left;
    // The comparison above is also false when either side is NaN. A NaN on the left falls through
    // to right, so the result is NaN only when both are.
    if (std::isnan(right))
        return left;
    return right;
}

// Orders a group of up to four values by adjacent swaps on strictly smaller
// values, which keeps equal values in their order.
void sortSmallGroup(int32_t* idx, int32_t* x, int32_t offset, int32_t count)
{
    for (int32_t i = 1; i < count; ++i) {
        for (int32_t j = offset + i; j > offset && x[j] < x[j - 1]; --j) {
            std::swap(x[j], x[j - 1]);
            std::swap(idx[j], idx[j - 1]);
        }
    }
}

} // namespace

FindPeaksOptions groundContactPeakOptions()
{
    FindPeaksOptions o;
    o.minPeakHeight = 0.5;
    o.threshold = 0.0;
    o.useMinPeakProminence = true;
    o.minPeakProminence = 1.0;
    // Distances are counted in samples, because they are compared with sample positions.
    o.minPeakDistance = 200.0;
    return o;
}

FindPeaksOptions merlaStepsPeakOptions(double fs)
{
    FindPeaksOptions o;
    o.minPeakHeight = 0.25;
    o.threshold = 0.0;
    // With this off, findpeaks does not read minPeakProminence, so it is not set here.
    o.useMinPeakProminence = false;
    // Scales with the sampling rate to span a quarter of a second: fs = 200 gives 50 samples.
    o.minPeakDistance = 0.25 * fs;
    return o;
}

FindPeaksOptions bmxStartPeakOptions()
{
    FindPeaksOptions o;
    o.minPeakHeight = 50.0;
    o.threshold = 0.0;
    o.useMinPeakProminence = true;
    o.minPeakProminence = 20.0;
    o.minPeakDistance = 10.0;
    return o;
}

// Walks runs of equal values and classifies the start of each run once the next different value is
// known. For 1, 3, 3, 2 the inflections are 1, 2, 4 and the only finite maximum is 2, the first
// sample of the plateau.
void findLocalMaxima(const double* y, int32_t n, IndexList& iFinite, IndexList& iInfinite, IndexList& iInflect)
{
    enum class Dir { None, Rising, Falling };
    iFinite.clear();
    iInfinite.clear();
    iInflect.clear();
    Dir dir = Dir::None;
    int32_t kfirst = 0;
    // Starting from an infinite value at position 0 makes the first finite sample follow a border,
    // so it can never count as a maximum.
    double ykfirst = kInf;
    bool isinfykfirst = true;
    for (int32_t k = 1; k <= n; ++k) {
        double yk = y[k - 1];
        bool isinfyk;
        if (std::isnan(yk)) {
            // NaN is treated as infinite to act as a border, but unlike a real +infinity it is not
            // recorded as a peak.
            yk = kInf;
            isinfyk = true;
        } else if (yk == kInf) {
            isinfyk = true;
            iInfinite.push_back(k);
        } else {
            isinfyk = false;
        }
        if (yk == ykfirst)
            continue; // extends the current run of equal values
        const Dir previousdir = dir;
        // A step into or out of an infinite run resets the direction, so a rise that ends at a
        // border yields no finite maximum. The run start is still listed, which lets the base
        // search see the border.
        if (isinfyk || isinfykfirst) {
            dir = Dir::None;
            if (kfirst >= 1)
                iInflect.push_back(kfirst);
        } else if (yk < ykfirst) {
            dir = Dir::Falling;
            if (previousdir != Dir::Falling) {
                iInflect.push_back(kfirst);
                if (previousdir == Dir::Rising)
                    iFinite.push_back(kfirst);
            }
        } else {
            dir = Dir::Rising;
            if (previousdir != Dir::Rising)
                iInflect.push_back(kfirst);
        }
        ykfirst = yk;
        kfirst = k;
        isinfykfirst = isinfyk;
    }
    // The last sample closes the final slope. The check keeps it from being listed twice, and a
    // signal that ends in an infinite run does not get it.
    if (n > 0 && !isinfykfirst && (iInflect.empty() || iInflect.back() < n))
        iInflect.push_back(n);
}

// For each entry of iPeak, finds the position of the lowest point between it and the nearest
// higher peak or border on the side already walked. iPeak must be a subset of iFinite in the same
// order, since k advances only on a match. For 1, 5, 2, 4, 0 the peak at 2 gets base 1 and the
// peak at 4 gets base 3. Entries never reached stay 0.
void getLeftBase(const double* yTemp, const IndexList& iPeak, const IndexList& iFinite, const IndexList& iInflect,
                 IndexList& iBase)
{
    const size_t nPeak = iPeak.size();
    const size_t nFinite = iFinite.size();
    const size_t nInflect = iInflect.size();
    iBase.assign(nPeak, 0);
    // Stack of (peak height, valley height, valley position), highest peak at the bottom.
    std::vector<double> peak(nFinite), valley(nFinite);
    std::vector<int32_t> iValley(nFinite);
    size_t top = 0; // number of entries
    double v = kNaN;
    int32_t iv = 1;
    size_t i = 0, j = 0, k = 0;
    while (k < nPeak && j < nFinite) {
        // Walk the inflections up to the next local maximum.
        while (i < nInflect && iInflect[i] != iFinite[j]) {
            v = yTemp[iInflect[i] - 1];
            iv = iInflect[i];
            if (std::isnan(v)) {
                top = 0; // a border: nothing before it counts
            } else {
                // Peaks with a higher valley than this one can no longer lower a later base, so
                // they are dropped.
                while (top > 0 && valley[top - 1] > v)
                    --top;
            }
            ++i;
        }
        if (i >= nInflect)
            break; // the lists do not belong together; stop rather than read past them
        const double p = yTemp[iInflect[i] - 1];
        // A lower peak does not bound the search, so it is removed and its valley taken over if
        // deeper.
        while (top > 0 && peak[top - 1] < p) {
            if (valley[top - 1] < v) {
                v = valley[top - 1];
                iv = iValley[top - 1];
            }
            --top;
        }
        // An equal peak does not stop the search either: in 0, 5, 1, 5 the second 5 gets its base
        // at position 1.
        while (top > 0 && peak[top - 1] <= p) {
            if (valley[top - 1] < v) {
                v = valley[top - 1];
                iv = iValley[top - 1];
            }
            --top;
        }
        peak[top] = p;
        valley[top] = v;
        iValley[top] = iv;
        ++top;
        if (iInflect[i] == iPeak[k]) {
            iBase[k] = iv;
            ++k;
        }
        ++i;
        ++j;
    }
}

void getPeakBase(const double* yTemp, const IndexList& iPk, const IndexList& iFin, const IndexList& iInflect,
                 std::vector<double>& peakBase)
{
    IndexList iLeftBase;
    getLeftBase(yTemp, iPk, iFin, iInflect, iLeftBase);
    // The right base is the left base of the mirrored walk.
    const IndexList rPk(iPk.rbegin(), iPk.rend());
    const IndexList rFin(iFin.rbegin(), iFin.rend());
    const IndexList rInflect(iInflect.rbegin(), iInflect.rend());
    IndexList iRightBase;
    // Only the lists are reversed; the positions still refer to the unreversed samples. This works
    // because getLeftBase matches positions by equality, never by order.
    getLeftBase(yTemp, rPk, rFin, rInflect, iRightBase);
    std::reverse(iRightBase.begin(), iRightBase.end());
    peakBase.resize(iPk.size());
    for (size_t k = 0; k < iPk.size(); ++k) {
        // A base position of 0 means none was found, and NaN lets the other side decide.
        const double left = iLeftBase[k] >= 1 ? yTemp[iLeftBase[k] - 1] : kNaN;
        const double right = iRightBase[k] >= 1 ? yTemp[iRightBase[k] - 1] : kNaN;
        // In 1, 5, 2, 4, 0 the peak 4 has bases 2 and 0, so 2 counts and its prominence is 2.
        peakBase[k] = largerBase(left, right);
    }
}

void findExtents(const double* y, int32_t n, IndexList& iPk, const IndexList& iFin, const IndexList& iInf,
                 const IndexList& iInflect, double minPeakProminence)
{
    // Infinite samples count as borders for the base search.
    std::vector<double> yFinite(y, y + n);
    for (int32_t p : iInf)
        yFinite[p - 1] = kNaN;
    std::vector<double> bPk;
    getPeakBase(yFinite.data(), iPk, iFin, iInflect, bPk);
    IndexList kept;
    kept.reserve(iPk.size());
    for (size_t k = 0; k < iPk.size(); ++k) {
        // If both bases are NaN the comparison is false and the peak is dropped.
        if (yFinite[iPk[k] - 1] - bPk[k] >= minPeakProminence)
            kept.push_back(iPk[k]);
    }
    IndexList ia, ib;
    // Infinite peaks are added back whatever the prominence limit. do_vectors clears its output
    // first, which is why the survivors were gathered in a separate list.
    do_vectors(kept, iInf, iPk, ia, ib);
}

// Fills order with 0-based indices by a bottom-up merge sort, largest value first and equal values
// in their first order. Values 3, 7, 7, 5 give 1, 2, 3, 0.
void sortDescending(const std::vector<double>& values, std::vector<int32_t>& order)
{
    const int64_t m = static_cast<int64_t>(values.size());
    order.resize(values.size());
    for (int64_t k = 0; k < m; ++k)
        order[k] = static_cast<int32_t>(k);
    std::vector<int32_t> work(values.size());
    for (int64_t w = 1; w < m; w *= 2) {
        // A last run without a right neighbour is already sorted and waits for a wider pass.
        for (int64_t lo = 0; lo + w < m; lo += 2 * w) {
            const int64_t mid = lo + w;
            const int64_t hi = std::min(lo + 2 * w, m);
            int64_t p = lo, q = mid, out = 0;
            while (p < mid && q < hi) {
                const double a = values[order[p]];
                const double b = values[order[q]];
                // NaN values sort ahead of all numbers: a NaN on the left is taken here, and one
                // on the right makes both tests false.
                if (a >= b || std::isnan(a))
                    work[out++] = order[p++];
                else
                    work[out++] = order[q++];
            }
            while (p < mid)
                work[out++] = order[p++];
            while (q < hi)
                work[out++] = order[q++];
            std::copy(work.begin(), work.begin() + out, order.begin() + lo);
        }
    }
}

// Greedy selection from the highest peak down: each peak still standing removes its neighbours.
// With distance 20, peaks of height 5, 9, 7 at 10, 30, 55 give idx 2, 3, because 10 lies exactly
// 20 from 30 and the limit is inclusive. idx holds 1-based indices into iPk, not sample positions.
void c_findPeaksSeparatedByMoreThanM(const double* y, const IndexList& iPk, double minPeakDistance, IndexList& idx)
{
    const size_t m = iPk.size();
    std::vector<double> pks(m), locs(m);
    for (size_t k = 0; k < m; ++k) {
        pks[k] = y[iPk[k] - 1];
        locs[k] = static_cast<double>(iPk[k]);
    }
    std::vector<int32_t> order;
    sortDescending(pks, order);
    std::vector<char> idelete(m, 0);
    // locs ascend, so the peaks within +-D of one peak are one contiguous
    // range: look only there instead of at every peak.
    for (int32_t o : order) {
        if (idelete[o])
            continue;
        const double lo = locs[o] - minPeakDistance;
        const double hi = locs[o] + minPeakDistance;
        size_t j = static_cast<size_t>(std::lower_bound(locs.begin(), locs.end(), lo) - locs.begin());
        for (; j < m && locs[j] <= hi; ++j) {
            if (locs[j] >= lo)
                idelete[j] = 1;
        }
        // The range includes the peak itself, so its own mark has to be undone.
        idelete[o] = 0;
    }
    idx.clear();
    for (size_t k = 0; k < m; ++k) {
        if (!idelete[k])
            idx.push_back(static_cast<int32_t>(k + 1));
    }
    sort(idx);
}

// Merges two ascending lists into their union without duplicates. ia and ib tell which input
// supplied each value, as 1-based indices, and a value in both is credited to a alone. Lists 2, 5
// and 5, 9 give c = 2, 5, 9 with ia = 1, 2 and ib = 2. c must be neither a nor b, as it is cleared
// first.
void do_vectors(const IndexList& a, const IndexList& b, IndexList& c, IndexList& ia, IndexList& ib)
{
    c.clear();
    ia.clear();
    ib.clear();
    c.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    const size_t na = a.size(), nb = b.size();
    // Skips the rest of a run of equal values.
    auto skipRun = [](const IndexList& v, size_t pos) {
        const int32_t value = v[pos];
        while (pos + 1 < v.size() && v[pos + 1] == value)
            ++pos;
        return pos + 1;
    };
    while (i < na && j < nb) {
        if (a[i] == b[j]) {
            c.push_back(a[i]);
            ia.push_back(static_cast<int32_t>(i + 1));
            i = skipRun(a, i);
            j = skipRun(b, j);
        } else if (a[i] < b[j]) {
            c.push_back(a[i]);
            ia.push_back(static_cast<int32_t>(i + 1));
            i = skipRun(a, i);
        } else {
            c.push_back(b[j]);
            ib.push_back(static_cast<int32_t>(j + 1));
            j = skipRun(b, j);
        }
    }
    while (i < na) {
        c.push_back(a[i]);
        ia.push_back(static_cast<int32_t>(i + 1));
        i = skipRun(a, i);
    }
    while (j < nb) {
        c.push_back(b[j]);
        ib.push_back(static_cast<int32_t>(j + 1));
        j = skipRun(b, j);
    }
}

// Merges two adjacent sorted runs of np and nq values starting at offset, moving idx along with x.
// Both runs are copied out first, so the work arrays need room for np + nq entries.
void merge(int32_t* idx, int32_t* x, int32_t offset, int32_t np, int32_t nq, int32_t* iwork, int32_t* xwork)
{
    if (np <= 0 || nq <= 0)
        return;
    const int32_t total = np + nq;
    for (int32_t k = 0; k < total; ++k) {
        iwork[k] = idx[offset + k];
        xwork[k] = x[offset + k];
    }
    int32_t p = 0, q = np, out = offset;
    while (p < np && q < total) {
        // On equal values the left run goes first: the sort stays stable.
        if (xwork[p] <= xwork[q]) {
            idx[out] = iwork[p];
            x[out++] = xwork[p++];
        } else {
            idx[out] = iwork[q];
            x[out++] = xwork[q++];
        }
    }
    while (p < np) {
        idx[out] = iwork[p];
        x[out++] = xwork[p++];
    }
    while (q < total) {
        idx[out] = iwork[q];
        x[out++] = xwork[q++];
    }
}

void merge_block(int32_t* idx, int32_t* x, int32_t offset, int32_t n, int32_t preSortLevel, int32_t* iwork,
                 int32_t* xwork)
{
    // Runs of 2^preSortLevel are sorted; merge neighbours until one run remains.
    for (int64_t bLen = int64_t(1) << preSortLevel; bLen < n; bLen *= 2) {
        for (int64_t pos = 0; pos + bLen < n; pos += 2 * bLen) {
            // The last right-hand run may be short: for n = 10 and runs of 8, it holds 2 values.
            const int64_t nq = std::min<int64_t>(bLen, n - pos - bLen);
            merge(idx, x, static_cast<int32_t>(offset + pos), static_cast<int32_t>(bLen), static_cast<int32_t>(nq),
                  iwork, xwork);
        }
    }
}

// Sorts x ascending in place and leaves in idx the 1-based position each value had before. Groups
// of four are ordered first and then merged into longer runs.
void sortIdx(IndexList& x, IndexList& idx)
{
    const int32_t n = static_cast<int32_t>(x.size());
    idx.resize(x.size());
    for (int32_t k = 0; k < n; ++k)
        idx[k] = k + 1;
    if (n <= 1)
        return;
    int32_t* xp = x.data();
    int32_t* ip = idx.data();
    const int32_t full = n - n % 4;
    for (int32_t g = 0; g < full; g += 4)
        sortSmallGroup(ip, xp, g, 4);
    if (n > full)
        sortSmallGroup(ip, xp, full, n - full);

    std::vector<int32_t> iwork(x.size()), xwork(x.size());
    int32_t preSortLevel = 2;
    // Long inputs are first sorted in blocks of 256, whose merges fit the fixed buffers. For n =
    // 600 that makes two blocks and a tail of 88, which the final merge_block joins.
    if (n >= 256) {
        std::array<int32_t, 256> iblock{}, xblock{};
        const int32_t nBlocks = n / 256;
        for (int32_t b = 0; b < nBlocks; ++b) {
            for (int32_t bLen = 4; bLen < 256; bLen *= 2) {
                for (int32_t pos = 0; pos < 256; pos += 2 * bLen)
                    merge(ip, xp, b * 256 + pos, bLen, bLen, iblock.data(), xblock.data());
            }
        }
        const int32_t tail = n - nBlocks * 256;
        if (tail > 0)
            merge_block(ip, xp, nBlocks * 256, tail, 2, iwork.data(), xwork.data());
        // Runs are now 256 long, that is 2 to the power 8; only the tail may be shorter.
        preSortLevel = 8;
    }
    merge_block(ip, xp, 0, n, preSortLevel, iwork.data(), xwork.data());
}

void sort(IndexList& x)
{
    IndexList idx;
    sortIdx(x, idx);
}

void diff(const double* x, int32_t n, std::vector<double>& y)
{
    y.clear();
    // Fewer than two samples have no differences, so y stays empty.
    if (n < 2)
        return;
    y.resize(static_cast<size_t>(n) - 1);
    for (int32_t i = 0; i + 1 < n; ++i)
        y[i] = x[i + 1] - x[i];
}

void power(const double* a, int32_t n, std::vector<double>& y)
{
    y.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (int32_t i = 0; i < n; ++i)
        y[i] = a[i] * a[i];
}

// Returns peak heights in Ypk and their 1-based positions in Xpk, in order of position. Both are
// emptied first, so an empty signal gives empty results.
void findpeaks(const double* Yin, int32_t n, const FindPeaksOptions& options, std::vector<double>& Ypk,
               std::vector<double>& Xpk)
{
    Ypk.clear();
    Xpk.clear();
    if (n <= 0)
        return;
    IndexList iFinite, iInfinite, iInflect;
    findLocalMaxima(Yin, n, iFinite, iInfinite, iInflect);

    // Height (strict) and threshold against the larger neighbour. A finite
    // local maximum is never the first or the last sample, so both exist.
    IndexList iPk;
    iPk.reserve(iFinite.size());
    for (int32_t p : iFinite) {
        const double yp = Yin[p - 1];
        if (!(yp > options.minPeakHeight))
            continue;
        // On a plateau the right neighbour equals the peak, so the difference is 0 and only a
        // threshold of 0 or less lets it pass.
        const double base = largerBase(Yin[p - 2], Yin[p]);
        if (yp - base >= options.threshold)
            iPk.push_back(p);
    }

    if (options.useMinPeakProminence) {
        findExtents(Yin, n, iPk, iFinite, iInfinite, iInflect, options.minPeakProminence);
    } else {
        IndexList c, ia, ib;
        // The union needs its own output list, since iPk is also an input.
        do_vectors(iPk, iInfinite, c, ia, ib);
        iPk.swap(c);
    }

    if (!iPk.empty() && options.minPeakDistance != 0.0) {
        IndexList idx;
        c_findPeaksSeparatedByMoreThanM(Yin, iPk, options.minPeakDistance, idx);
        IndexList selected;
        selected.reserve(idx.size());
        for (int32_t k : idx)
            selected.push_back(iPk[k - 1]);
        iPk.swap(selected);
    }

    // A negative limit means no limit, as there can't be more than n peaks. Otherwise the earliest
    // peaks are kept, not the highest.
    const int64_t maxPeaks = options.maxPeaks < 0 ? n : options.maxPeaks;
    if (static_cast<int64_t>(iPk.size()) > maxPeaks)
        iPk.resize(static_cast<size_t>(maxPeaks));

    Ypk.resize(iPk.size());
    Xpk.resize(iPk.size());
    for (size_t k = 0; k < iPk.size(); ++k) {
        Ypk[k] = Yin[iPk[k] - 1];
        Xpk[k] = static_cast<double>(iPk[k]);
    }
}

} // namespace peakfinding
