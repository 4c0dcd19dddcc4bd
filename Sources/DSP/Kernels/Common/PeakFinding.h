#pragma once

#include <cstdint>
#include <vector>

// The peak search shared by the ground-contact, MERLA steps and BMX start
// kernels. One routine serves all three; each kernel fixes its own options.
// Positions are 1-based (as the kernels report them), index lists are 32-bit.
namespace peakfinding {

using IndexList = std::vector<int32_t>;

struct FindPeaksOptions
{
    double minPeakHeight = 0.0;        // a peak must lie strictly above it
    double threshold = 0.0;            // height above the larger neighbour, >=
    bool useMinPeakProminence = false; // prominence filter on or off
    double minPeakProminence = 0.0;    // prominence >= this
    double minPeakDistance = 0.0;      // +-D inclusive; 0 means no selection
    int32_t maxPeaks = -1;             // negative: as many as samples
};

FindPeaksOptions groundContactPeakOptions();
FindPeaksOptions merlaStepsPeakOptions(double fs);
FindPeaksOptions bmxStartPeakOptions();

// Peak heights and positions (as doubles), ascending by position.
void findpeaks(const double* Yin, int32_t n, const FindPeaksOptions& options, std::vector<double>& Ypk,
               std::vector<double>& Xpk);

// The one-pass local-maximum scan of findpeaks: finite local maxima,
// +infinity samples and the inflection list (start of every run of rising,
// falling or undefined direction, plus the last position).
void findLocalMaxima(const double* y, int32_t n, IndexList& iFinite, IndexList& iInfinite, IndexList& iInflect);

// Left base position of each peak of iPeak (a subsequence of iFinite).
void getLeftBase(const double* yTemp, const IndexList& iPeak, const IndexList& iFinite, const IndexList& iInflect,
                 IndexList& iBase);
// Base height of each peak: the higher of its left and right bases.
void getPeakBase(const double* yTemp, const IndexList& iPk, const IndexList& iFin, const IndexList& iInflect,
                 std::vector<double>& peakBase);
// Prominence filter on iPk, then the union with the infinite peaks.
void findExtents(const double* y, int32_t n, IndexList& iPk, const IndexList& iFin, const IndexList& iInf,
                 const IndexList& iInflect, double minPeakProminence);
// Which peaks of iPk survive the minimum distance D: 1-based positions into iPk, ascending.
void c_findPeaksSeparatedByMoreThanM(const double* y, const IndexList& iPk, double minPeakDistance, IndexList& idx);

// Sorted union of two ascending lists; ia and ib are the 1-based positions in
// a and b of the elements taken from each (equal values are taken from a).
void do_vectors(const IndexList& a, const IndexList& b, IndexList& c, IndexList& ia, IndexList& ib);

// Stable ascending sort; idx receives the 1-based permutation.
void sortIdx(IndexList& x, IndexList& idx);
void merge_block(int32_t* idx, int32_t* x, int32_t offset, int32_t n, int32_t preSortLevel, int32_t* iwork,
                 int32_t* xwork);
void merge(int32_t* idx, int32_t* x, int32_t offset, int32_t np, int32_t nq, int32_t* iwork, int32_t* xwork);
void sort(IndexList& x);

// Stable descending order of heights (0-based indices): of an earlier a and a
// later b, a goes first when a >= b or a is NaN.
void sortDescending(const std::vector<double>& values, std::vector<int32_t>& order);

void diff(const double* x, int32_t n, std::vector<double>& y);
void power(const double* a, int32_t n, std::vector<double>& y);

} // namespace peakfinding
