/*
 * Holds the coefficient tables and the signal steps the kernels build on: a high-pass FIR, a
 * recursive filter and the epoch grid. The filters take their coefficients as arguments, so
 * callers can pass their own copies of the tables. Both filters start from a zero state on each
 * call and keep nothing between calls, so a signal cut into pieces gives different output after
 * each cut. Grid points are 1-based sample positions, possibly fractional, which callers truncate.
 */
#include "DSP/Kernels/MERLA/MerlaFilters.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace merla {

namespace {

// Order-128 equiripple linear-phase high-pass: the 65 distinct taps k = 0..64.
constexpr double kFirHalf[65] = {
    -0.023556051018875767,  -0.0026145117416334906, -0.0027555987228388163, -0.002901144769004259,
    -0.003047965044043353,  -0.003199536489462217,  -0.0033513921214734996, -0.0035079000801320325,
    -0.003663590524408257,  -0.0038239808944238924, -0.003981956909094471,  -0.004145827061502942,
    -0.0043053549744526175, -0.004471372164891191,  -0.004636972535839581,  -0.004802043614734643,
    -0.004968578807333462,  -0.005137064378228968,  -0.005306277143180265,  -0.005475806716657273,
    -0.00564539721647975,   -0.005815394616305387,  -0.005985291918597834,  -0.006155440086882828,
    -0.0063237677191304974, -0.006490429783556082,  -0.00665309426030374,   -0.006818033220617748,
    -0.006978776218314163,  -0.007141188537912381,  -0.007302075072507072,  -0.007462961921573051,
    -0.007622080794843437,  -0.0077763193400370995, -0.00792579865415971,   -0.008065647594707364,
    -0.00820573094513221,   -0.008344088636856352,  -0.00850757629097307,   -0.008622306006637206,
    -0.008751323939124908,  -0.00888613559290711,   -0.009001568723920939,  -0.009124727028348049,
    -0.009233419001740344,  -0.009346882969531713,  -0.009447181422543428,  -0.009551326657457868,
    -0.009641411345677746,  -0.009736271220759232,  -0.009814736074910232,  -0.009897358894506584,
    -0.009973591183837588,  -0.010038674170784433,  -0.010101028201396875,  -0.010160872530614392,
    -0.010212942110660322,  -0.010258965371845919,  -0.010295987908522855,  -0.010329351542400637,
    -0.010355337994895571,  -0.010379307217748537,  -0.010394430300742639,  -0.010406735178413931,
    0.9895927062069493};

// 16th-order recursive band-pass.
// clang-format off
constexpr double kB[kIirLength] = {
    0.026322080157116706,  -0.059520556068408066, -0.021561409941166045, 0.14916586324714823,
    -0.08969318312541544,  -0.08658059524249229,  0.1387654973632769,    -0.049700258381816985,
    -0.04174494466431896,  0.044539046665446634,  0.002924879613282702,  -0.0028279830564098764,
    -0.050435504271554805, 0.048804833939798266,  0.021632585557943004,  -0.04635083103764264,
    0.016263497231440067};
constexpr double kA[kIirLength] = {
    1.0,                  -4.988363675834873,   8.470770562878412,   -2.5717924532306684,
    -8.707353931556629,   9.249740550488667,    -0.20232732882532467, -2.7058075008997644,
    -1.1363483463044877,  2.1027037549761465,   -0.030881057250623567, -0.8336389456309288,
    0.6330001775317023,   -0.6598928494101074,  0.6456184761310146,  -0.3334983659549694,
    0.06807629010013413};
// clang-format on

const std::array<double, kFirLength> kFir = [] {
    std::array<double, kFirLength> t{};
    // Pairs 0/128 to 63/65 fill both halves; k = 64 writes the centre tap twice with the same
    // value, giving 2 * 65 - 1 = 129 taps.
    for (int k = 0; k <= 64; ++k) {
        t[k] = kFirHalf[k];
        t[128 - k] = kFirHalf[k];
    }
    return t;
}();

// Up to this length the delay line is cheaper than the convolution passes.
constexpr int32_t kDelayLineLimit = 257;

} // namespace

const double* firCoefficients()
{
    return kFir.data();
}

const double* iirNumerator()
{
    return kB;
}

const double* iirDenominator()
{
    return kA;
}

// Chooses between two ways of computing the same sum. acc and accHP must not overlap, because the
// long path clears accHP before it reads acc. The paths add the terms in opposite orders, so
// moving kDelayLineLimit can change the last bits of a result.
void firFilter(const double* Num, const double* acc, int32_t N, double* accHP)
{
    if (N <= 0)
        return;
    if (N > kDelayLineLimit) {
        // Direct convolution: each output gathers its taps in ascending k.
        // Done block by block so that the 129 passes stay in the cache; the
        // order of additions per output is that of whole-array passes.
        std::fill(accHP, accHP + N, 0.0);
        constexpr int32_t kBlock = 4096;
        for (int32_t j0 = 0; j0 < N; j0 += kBlock) {
            const int32_t j1 = std::min(N, j0 + kBlock);
            for (int32_t k = 0; k < kFirLength; ++k) {
                const double c = Num[k];
                // Starting at k skips inputs before the first sample, which count as zero. This
                // matters in the first block only; later blocks reach back into the previous one,
                // the block at 4096 down to acc[3968].
                for (int32_t j = std::max(j0, k); j < j1; ++j)
                    accHP[j] += c * acc[j - k];
            }
        }
        return;
    }
    // line[k] collects the partial sum of the output k samples ahead, so line[0] is complete once
    // the current input is added. After two inputs it holds Num[1] * acc[0] + Num[0] * acc[1].
    double line[kFirLength] = {};
    for (int32_t n = 0; n < N; ++n) {
        for (int k = 0; k + 1 < kFirLength; ++k)
            line[k] = line[k + 1];
        line[kFirLength - 1] = 0.0;
        const double x = acc[n];
        for (int k = 0; k < kFirLength; ++k)
            line[k] += Num[k] * x;
        accHP[n] = line[0];
    }
}

// Each x[n] is read before y[n] is written, so both may be the same array. N <= 0 writes nothing.
void iirFilter(const double* B, const double* A, const double* x, int32_t N, double* y)
{
    double z[kIirLength] = {};
    for (int32_t n = 0; n < N; ++n) {
        for (int k = 0; k + 1 < kIirLength; ++k)
            z[k] = z[k + 1];
        z[kIirLength - 1] = 0.0;
        const double xn = x[n];
        for (int k = 0; k < kIirLength; ++k)
            z[k] += B[k] * xn;
        // Feedback starts at k = 1 because z[0] is already the finished output, and it must not
        // change while the other entries use it. A[0] is not read, so the coefficients have to be
        // scaled to A[0] = 1.
        for (int k = 1; k < kIirLength; ++k)
            z[k] -= A[k] * z[0];
        y[n] = z[0];
    }
}

void epochGrid(double fs, int32_t N, std::vector<double>& windows)
{
    windows.clear();
    const double d = 2.0 * fs;
    if (!std::isfinite(d) || !(d >= 1.0) || N < 1)
        return;
    const double n = static_cast<double>(N);
    // Grows with N because the rounding error of a grid point near N does too.
    const double tolerance = 4.440892098500626e-16 * std::max(1.0, n);
    windows.reserve(static_cast<size_t>(n / d) + 2);
    for (int64_t k = 0;; ++k) {
        // Multiplying from the start, not adding d repeatedly, keeps rounding errors from piling
        // up along the grid.
        const double v = 1.0 + static_cast<double>(k) * d;
        if (v <= n) {
            windows.push_back(v);
        } else {
            // A point that passes N only through rounding stands for N itself. Storing n instead
            // of v keeps the truncated bound inside the signal.
            if (v - n < tolerance)
                windows.push_back(n);
            break;
        }
    }
}

} // namespace merla
