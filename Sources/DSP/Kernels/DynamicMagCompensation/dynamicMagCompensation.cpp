#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/SmallSolvers.h"

#include <cmath>
#include <vector>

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
void dropOutliers(std::vector<real_T> &r)
{
    real_T sum = 0.0;
    for (const real_T v : r)
        sum += v;
    const real_T mean = sum / static_cast<real_T>(r.size());
    for (real_T &v : r) {
        if (std::fabs(v - mean) > kOutlierDistance)
            v = mean;
    }
}

// Causal 100-tap moving average from rest, accumulated tap by tap.
void filter(const std::vector<real_T> &r, std::vector<real_T> &s)
{
    const std::size_t n = r.size();
    s.assign(n, 0.0);
    for (std::size_t k = 0; k < std::size_t(kFilterTaps) && k < n; ++k) {
        const real_T *src = r.data();
        real_T *dst = s.data() + k;
        const std::size_t count = n - k;
        for (std::size_t i = 0; i < count; ++i)
            dst[i] += kFilterCoefficient * src[i];
    }
}

// Disturbance flag at position p (1-based, 1 .. n + 25): the smoothed
// magnitude against itself 25 samples earlier, padded with ones.
bool disturbed(const std::vector<real_T> &s, std::int64_t p)
{
    const std::int64_t n = static_cast<std::int64_t>(s.size());
    const real_T a = p <= kShift ? 1.0 : s[std::size_t(p - kShift - 1)];
    const real_T b = p <= n ? s[std::size_t(p - 1)] : 1.0;
    return std::fabs(a - b) > kDisturbanceThreshold;
}

// Closed-form least-squares sphere through the points; returns the centre.
void sphereFit(const std::vector<real_T> &X1, const std::vector<real_T> &X2, const std::vector<real_T> &X3,
               real_T centre[3])
{
    const std::vector<real_T> *X[3] = {&X1, &X2, &X3};
    const std::size_t m = X1.size();
    const real_T count = static_cast<real_T>(m);
    real_T mean[3];
    for (int j = 0; j < 3; ++j) {
        real_T sum = 0.0;
        for (std::size_t i = 0; i < m; ++i)
            sum += (*X[j])[i];
        mean[j] = sum / count;
    }
    real_T a[3][3] = {};
    for (int j = 0; j < 3; ++j) {
        for (int k = j; k < 3; ++k) {
            real_T sum = 0.0;
            for (std::size_t i = 0; i < m; ++i)
                sum += (*X[j])[i] * ((*X[k])[i] - mean[k]);
            a[j][k] = sum / count;
        }
    }
    real_T A[9];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k)
            A[j + 3 * k] = 2.0 * (j <= k ? a[j][k] : a[k][j]);
    }
    real_T B[3];
    for (int k = 0; k < 3; ++k) {
        real_T sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            const real_T sq = (X1[i] * X1[i] + X2[i] * X2[i]) + X3[i] * X3[i];
            sum += ((*X[k])[i] - mean[k]) * sq;
        }
        B[k] = sum / count;
    }
    solve3x3(A, B, centre);
}

std::int64_t countOf(const c_Array_real_TdynamicMagCompens *a)
{
    return kernel_detail::elementCount(a->size, a->numDimensions);
}

} // namespace

void dynamicMagCompensation(const c_Array_real_TdynamicMagCompens *x, const c_Array_real_TdynamicMagCompens *y,
                            const c_Array_real_TdynamicMagCompens *z, c_Array_real_TdynamicMagCompens *xOut,
                            c_Array_real_TdynamicMagCompens *yOut, c_Array_real_TdynamicMagCompens *zOut)
{
    std::int64_t count = countOf(x);
    // y and z are read at every position of x: shorter ones give no result
    // instead of a read past their end.
    if (count < 0 || countOf(y) < count || countOf(z) < count)
        count = 0;
    const int32_T n = static_cast<int32_T>(count);

    c_Array_real_TdynamicMagCompens *outs[3] = {xOut, yOut, zOut};
    for (c_Array_real_TdynamicMagCompens *out : outs) {
        emxResize(out, 1, &n);
        for (int32_T i = 0; i < n; ++i)
            out->data[i] = 0.0;
    }
    if (n == 0)
        return;

    const real_T *xs = x->data;
    const real_T *ys = y->data;
    const real_T *zs = z->data;

    std::vector<real_T> r(static_cast<std::size_t>(n));
    for (int32_T i = 0; i < n; ++i)
        r[std::size_t(i)] = std::sqrt((xs[i] * xs[i] + ys[i] * ys[i]) + zs[i] * zs[i]);
    dropOutliers(r);
    std::vector<real_T> s;
    filter(r, s);
    r.clear();
    r.shrink_to_fit();

    // Segment starts (1-based): 1, the rising edges of the disturbance flags
    // (last undisturbed position before a disturbance), then n + 25. Only
    // edges where both flags compare complete averages of real samples count.
    std::vector<std::int64_t> calibrationPoints;
    calibrationPoints.push_back(1);
    bool previous = disturbed(s, 1);
    for (std::int64_t p = 1; p <= std::int64_t(n) + kShift - 1; ++p) {
        const bool next = disturbed(s, p + 1);
        if (next && !previous && p >= kFirstTrustedEdge && p <= std::int64_t(n) - 1)
            calibrationPoints.push_back(p);
        previous = next;
    }
    calibrationPoints.push_back(std::int64_t(n) + kShift);

    std::vector<real_T> fx;
    std::vector<real_T> fy;
    std::vector<real_T> fz;
    for (std::size_t c = 0; c + 1 < calibrationPoints.size(); ++c) {
        const std::int64_t first = calibrationPoints[c];
        const std::int64_t stopIndex = std::min<std::int64_t>(calibrationPoints[c + 1], n);
        if (stopIndex < first)
            continue;
        const real_T segmentCount = static_cast<real_T>(stopIndex - first + 1);
        real_T sum[3] = {0.0, 0.0, 0.0};
        for (std::int64_t i = first - 1; i < stopIndex; ++i) {
            sum[0] += xs[i];
            sum[1] += ys[i];
            sum[2] += zs[i];
        }
        const real_T mean[3] = {sum[0] / segmentCount, sum[1] / segmentCount, sum[2] / segmentCount};

        fx.clear();
        fy.clear();
        fz.clear();
        for (std::int64_t i = first - 1; i < stopIndex; ++i) {
            if (std::fabs(xs[i] - mean[0]) < kFitBox && std::fabs(ys[i] - mean[1]) < kFitBox
                && std::fabs(zs[i] - mean[2]) < kFitBox) {
                fx.push_back(xs[i]);
                fy.push_back(ys[i]);
                fz.push_back(zs[i]);
            }
        }
        real_T centre[3];
        sphereFit(fx, fy, fz, centre);
        // A sample closing one segment also opens the next: the later wins.
        for (std::int64_t i = first - 1; i < stopIndex; ++i) {
            xOut->data[i] = xs[i] - centre[0];
            yOut->data[i] = ys[i] - centre[1];
            zOut->data[i] = zs[i] - centre[2];
        }
    }

    for (c_Array_real_TdynamicMagCompens *out : outs) {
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

c_Array_real_TdynamicMagCompens *CreateND_real_TdynamicMagCompensation(int32_T numDimensions, const int32_T *size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

c_Array_real_TdynamicMagCompens *Create_real_TdynamicMagCompensation(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

c_Array_real_TdynamicMagCompens *CreateWrapperND_real_TdynamicMagCompensation(real_T *data, int32_T numDimensions,
                                                                               const int32_T *size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

c_Array_real_TdynamicMagCompens *CreateWrapper_real_TdynamicMagCompensation(real_T *data, int32_T rows,
                                                                             int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens **pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens *emxArray)
{
    emxDestroy(emxArray);
}
