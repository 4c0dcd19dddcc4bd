#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/SmallSolvers.h"

#include <cmath>

namespace {

constexpr int kFilterTaps = 100;
constexpr real_T kFilterCoefficient = 0.01;
constexpr int kShift = 25;
constexpr real_T kOutlierDistance = 100.0;
constexpr real_T kDisturbanceThreshold = 15.0;
constexpr real_T kFitBox = 100.0;
// First position whose flag and its successor's both compare two averages
// over 100 real samples: the 25 padding ones and the filter's ramp from
// rest make every earlier position look disturbed.
constexpr int kFirstTrustedEdge = kFilterTaps + kShift;

// Replaces every magnitude farther than 100 from the block's mean by the mean.
void dropOutliers(real_T* r, std::int64_t n)
{
    real_T sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += r[i];
    const real_T mean = sum / static_cast<real_T>(n);
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::fabs(r[i] - mean) > kOutlierDistance)
            r[i] = mean;
    }
}

// Causal 100-tap moving average from rest, accumulated tap by tap into s,
// which starts as zeros.
void filter(const real_T* __restrict r, real_T* __restrict s, std::int64_t n)
{
    for (std::int64_t k = 0; k < kFilterTaps && k < n; ++k) {
        real_T* __restrict dst = s + k;
        const std::int64_t count = n - k;
        for (std::int64_t i = 0; i < count; ++i)
            dst[i] += kFilterCoefficient * r[i];
    }
}

// Disturbance flag at position p (1-based, 1 .. n + 25): the smoothed
// magnitude against itself 25 samples earlier, padded with ones.
bool disturbed(const real_T* s, std::int64_t n, std::int64_t p)
{
    const real_T a = p <= kShift ? 1.0 : s[p - kShift - 1];
    const real_T b = p <= n ? s[p - 1] : 1.0;
    return std::fabs(a - b) > kDisturbanceThreshold;
}

// The fit samples of a segment: those within the box of +/-100 around the
// segment's means in every coordinate (strictly).
struct FitSamples
{
    const real_T* X[3];
    std::int64_t first;
    std::int64_t last; // exclusive
    real_T mean[3];

    bool contains(std::int64_t i) const
    {
        return std::fabs(X[0][i] - mean[0]) < kFitBox && std::fabs(X[1][i] - mean[1]) < kFitBox
               && std::fabs(X[2][i] - mean[2]) < kFitBox;
    }
};

// Closed-form least-squares sphere through the fit samples, taken in order
// where they lie; returns the centre.
void sphereFit(const FitSamples& f, real_T centre[3])
{
    const real_T* const* X = f.X;
    std::int64_t m = 0;
    real_T mean[3] = {0.0, 0.0, 0.0};
    for (std::int64_t i = f.first; i < f.last; ++i) {
        if (!f.contains(i))
            continue;
        ++m;
        for (int j = 0; j < 3; ++j)
            mean[j] += X[j][i];
    }
    const real_T count = static_cast<real_T>(m);
    for (real_T& v : mean)
        v /= count;

    // a(j,k) = mean of Xj .* (Xk - mean_k), j <= k; B(k) = mean of
    // (Xk - mean_k) .* (X1^2 + X2^2 + X3^2).
    real_T a[3][3] = {};
    real_T B[3] = {0.0, 0.0, 0.0};
    for (std::int64_t i = f.first; i < f.last; ++i) {
        if (!f.contains(i))
            continue;
        const real_T centred[3] = {X[0][i] - mean[0], X[1][i] - mean[1], X[2][i] - mean[2]};
        const real_T sq = (X[0][i] * X[0][i] + X[1][i] * X[1][i]) + X[2][i] * X[2][i];
        for (int j = 0; j < 3; ++j) {
            for (int k = j; k < 3; ++k)
                a[j][k] += X[j][i] * centred[k];
            B[j] += centred[j] * sq;
        }
    }
    real_T A[9];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            A[j + 3 * k] = 2.0 * ((j <= k ? a[j][k] : a[k][j]) / count);
        B[j] /= count;
    }
    solve3x3(A, B, centre);
}

std::int64_t countOf(const c_Array_real_TdynamicMagCompens* a)
{
    return kernel_detail::elementCount(a->size, a->numDimensions);
}

} // namespace

void dynamicMagCompensation(const c_Array_real_TdynamicMagCompens* x, const c_Array_real_TdynamicMagCompens* y,
                            const c_Array_real_TdynamicMagCompens* z, c_Array_real_TdynamicMagCompens* xOut,
                            c_Array_real_TdynamicMagCompens* yOut, c_Array_real_TdynamicMagCompens* zOut)
{
    std::int64_t count = countOf(x);
    // y and z are read at every position of x: shorter ones give no result
    // instead of a read past their end.
    if (count < 0 || countOf(y) < count || countOf(z) < count)
        count = 0;
    const int32_T n = static_cast<int32_T>(count);

    c_Array_real_TdynamicMagCompens* outs[3] = {xOut, yOut, zOut};
    for (c_Array_real_TdynamicMagCompens* out : outs) {
        emxResize(out, 1, &n);
        for (int32_T i = 0; i < n; ++i)
            out->data[i] = 0.0;
    }
    if (n == 0)
        return;

    const real_T* xs = x->data;
    const real_T* ys = y->data;
    const real_T* zs = z->data;

    // The outputs' buffers, zeros so far, serve as working space until the
    // segments overwrite every sample: the magnitudes, their moving average
    // and the marks of the segment starts. The kernel then allocates nothing.
    real_T* r = yOut->data;
    real_T* s = xOut->data;
    real_T* segmentStart = zOut->data;
    for (int32_T i = 0; i < n; ++i)
        r[i] = std::sqrt((xs[i] * xs[i] + ys[i] * ys[i]) + zs[i] * zs[i]);
    dropOutliers(r, n);
    filter(r, s, n);

    // Segments (1-based positions) run from 1 over the rising edges of the
    // disturbance flags (the last undisturbed position before a disturbance)
    // to n + 25, each from one of these points to the next. Only edges where
    // both flags compare complete averages of real samples count.
    bool previous = disturbed(s, n, 1);
    for (std::int64_t p = 1; p <= std::int64_t(n) + kShift - 1; ++p) {
        const bool next = disturbed(s, n, p + 1);
        if (next && !previous && p >= kFirstTrustedEdge && p <= std::int64_t(n) - 1)
            segmentStart[p - 1] = 1.0;
        previous = next;
    }

    std::int64_t first = 1;
    for (;;) {
        std::int64_t next = first + 1;
        while (next <= std::int64_t(n) - 1 && segmentStart[next - 1] == 0.0)
            ++next;
        if (next > std::int64_t(n) - 1)
            next = std::int64_t(n) + kShift;
        const std::int64_t stopIndex = std::min<std::int64_t>(next, n);

        const real_T segmentCount = static_cast<real_T>(stopIndex - first + 1);
        real_T sum[3] = {0.0, 0.0, 0.0};
        for (std::int64_t i = first - 1; i < stopIndex; ++i) {
            sum[0] += xs[i];
            sum[1] += ys[i];
            sum[2] += zs[i];
        }
        const FitSamples fit = {
            {xs, ys, zs}, first - 1, stopIndex, {sum[0] / segmentCount, sum[1] / segmentCount, sum[2] / segmentCount}};
        real_T centre[3];
        sphereFit(fit, centre);
        // A sample closing one segment also opens the next: the later wins.
        // Marks beyond stopIndex are still to be read, none is overwritten.
        for (std::int64_t i = first - 1; i < stopIndex; ++i) {
            xOut->data[i] = xs[i] - centre[0];
            yOut->data[i] = ys[i] - centre[1];
            zOut->data[i] = zs[i] - centre[2];
        }
        if (next > std::int64_t(n))
            break;
        first = next;
    }

    for (c_Array_real_TdynamicMagCompens* out : outs) {
        for (int32_T i = 0; i < n; ++i) {
            if (rtIsNaN(out->data[i]))
                out->data[i] = 0.0;
        }
    }
}

void dynamicMagCompensation_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void dynamicMagCompensation_terminate()
{
}

c_Array_real_TdynamicMagCompens* CreateND_real_TdynamicMagCompensation(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

c_Array_real_TdynamicMagCompens* Create_real_TdynamicMagCompensation(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

c_Array_real_TdynamicMagCompens* CreateWrapperND_real_TdynamicMagCompensation(real_T* data, int32_T numDimensions,
                                                                              const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

c_Array_real_TdynamicMagCompens* CreateWrapper_real_TdynamicMagCompensation(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens* emxArray)
{
    emxDestroy(emxArray);
}
