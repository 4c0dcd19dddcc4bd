#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"

#include "DSP/Kernels/Common/KernelCommon.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Fifth-order Butterworth low-pass, cut-off 0.05 of Nyquist (0.5 Hz at 20 Hz).
constexpr real_T kB[6] = {2.3409914930890008e-06, 1.1704957465445004e-05, 2.3409914930890008e-05,
                          2.3409914930890008e-05, 1.1704957465445004e-05, 2.3409914930890008e-06};
constexpr real_T kA[6] = {
    1.0, -4.491830965077048, 8.09405541782665, -7.312081280150386, 3.3110475619884006, -0.6011158228598389};
// Filter state after a unit step, scaled by the first padded value.
constexpr real_T kZi[5] = {0.9999976589984179, -3.491845010990777, 4.602186996839283, -2.709917693152263,
                           0.6011181638452673};
constexpr int32_T kPad = 15; // three times the filter order
// Each filtfilt needs 16 samples, and the speeds are one fewer than the positions.
constexpr int32_T kMinPositions = 17;

int32_T numel(const emxArray_real_T* a)
{
    const std::int64_t n = kernel_detail::elementCount(a->size, a->numDimensions);
    return n > 0 ? static_cast<int32_T>(n > INT32_MAX ? INT32_MAX : n) : 0;
}

// Makes an output a rank-1 record of n elements.
void resizeVector(emxArray_real_T* a, int32_T n)
{
    emxResize(a, 1, &n);
}

// Direct form with initial state z, in place. Each output takes its terms in
// the order of the loop "every input spreads into the next six outputs, then
// every finished output feeds back into the next five": the initial state,
// then per earlier sample k its input term and its feedback term, then its
// own input term. The last five inputs are kept aside, as their places are
// overwritten by outputs. m must exceed 5.
void filter(real_T* v, int32_T m, const real_T z[5])
{
    real_T inputs[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}; // x[t] at t % 6
    for (int32_T t = 0; t < m; ++t) {
        const real_T xt = v[t];
        real_T acc = t < 5 ? z[t] : 0.0;
        for (int32_T k = t < 5 ? 0 : t - 5; k < t; ++k) {
            acc += kB[t - k] * inputs[k % 6];
            acc += -kA[t - k] * v[k];
        }
        acc += kB[0] * xt;
        inputs[t % 6] = xt;
        v[t] = acc;
    }
}

// Zero-phase low-pass of x (m >= 16 values) into out, through the padded
// buffer p of m + 30 values: odd reflection of 15 samples at both ends,
// forward pass, backward pass. out may be x.
void filtfilt(const real_T* x, int32_T m, real_T* p, real_T* out)
{
    const int32_T padded = m + 2 * kPad;
    const real_T first = x[0];
    const real_T last = x[m - 1];
    for (int32_T i = 0; i < kPad; ++i)
        p[i] = 2.0 * first - x[kPad - i];
    for (int32_T i = 0; i < m; ++i)
        p[kPad + i] = x[i];
    for (int32_T i = 0; i < kPad; ++i)
        p[m + kPad + i] = 2.0 * last - x[m - 2 - i];

    real_T z[5];
    for (int32_T i = 0; i < 5; ++i)
        z[i] = kZi[i] * p[0];
    filter(p, padded, z);

    std::reverse(p, p + padded);
    for (int32_T i = 0; i < 5; ++i)
        z[i] = kZi[i] * p[0];
    filter(p, padded, z);
    std::reverse(p, p + padded);

    std::copy(p + kPad, p + kPad + m, out);
}
} // namespace

void calculateSpeed(const Array_real_TcalculateSpeedcalcu* X, const Array_real_TcalculateSpeedcalcu* Y, real_T sf,
                    Array_real_TcalculateSpeedcalcu* V, Array_real_TcalculateSpeedcalcu* A)
{
    const int32_T n = numel(X);
    // The reflection reads 16 samples; a shorter chunk (or a Y that does not
    // match X) has no defined speed.
    if (n < kMinPositions || numel(Y) != n) {
        resizeVector(V, 0);
        resizeVector(A, 0);
        return;
    }

    // One block for the padded buffer and the two smoothed coordinates;
    // every element is written before it is read.
    const int32_T m = n - 1;
    std::unique_ptr<real_T[]> work(new real_T[static_cast<size_t>(n) * 3 + 2 * kPad]);
    real_T* padded = work.get();
    real_T* xs = padded + n + 2 * kPad;
    real_T* ys = xs + n;
    filtfilt(X->data, n, padded, xs);
    filtfilt(Y->data, n, padded, ys);

    // Step speeds go straight into V, which is then smoothed in place.
    resizeVector(V, m);
    resizeVector(A, m);
    const real_T dt = 1.0 / sf;
    for (int32_T k = 0; k < m; ++k) {
        const real_T dx = xs[k + 1] - xs[k];
        const real_T dy = ys[k + 1] - ys[k];
        const real_T vx = dx / dt;
        const real_T vy = dy / dt;
        V->data[k] = std::sqrt(vx * vx + vy * vy);

        real_T a = std::atan(dy / dx) * 57.29577951308232;
        // Fold into 0..360, counter-clockwise from +x; NaN fails every test.
        if (a >= 0.0 && dy < 0.0)
            a += 180.0; // third quadrant
        if (a < 0.0 && dy <= 0.0)
            a = (a + 90.0) + 270.0; // fourth quadrant
        if (a < 0.0 && dy > 0.0)
            a += 180.0; // second quadrant
        // Straight along -x the quotient is a signed zero, which no rule
        // turns round; that direction is 180.
        if (dy == 0.0 && dx < 0.0)
            a = 180.0;
        A->data[k] = a;
    }
    filtfilt(V->data, m, padded, V->data);
    for (int32_T k = 0; k < m; ++k)
        V->data[k] *= 3.6;
}

void calculateSpeed_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void calculateSpeed_terminate()
{
}

Array_real_TcalculateSpeedcalcu* CreateND_real_TcalculateSpeed(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TcalculateSpeedcalcu* Create_real_TcalculateSpeed(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TcalculateSpeedcalcu* CreateWrapperND_real_TcalculateSpeed(real_T* data, int32_T numDimensions,
                                                                      const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TcalculateSpeedcalcu* CreateWrapper_real_TcalculateSpeed(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu* emxArray)
{
    emxDestroy(emxArray);
}
