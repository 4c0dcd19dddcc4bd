#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/NullAssignment.h"
#include "DSP/Kernels/Common/SmallSolvers.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibrationInternal.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

// Distance band around the mean distance from the first centre; samples
// outside it are left out of the second fit.
constexpr real_T kOutlierBand = 4.0;
// A quadric has nine coefficients: fewer samples cannot determine it.
constexpr std::int64_t kMinimumFitSamples = 9;

// v = N \ b by unblocked LU with partial pivoting (earliest largest pivot; a
// zero pivot column is left as it is) and the two triangular solves, each
// skipping steps whose right-hand entry is exactly zero. No singularity check.
void solveNormalEquations(real_T N[81], real_T b[9])
{
    std::int8_t ipiv[9];
    for (int k = 0; k < 9; ++k)
        ipiv[k] = static_cast<std::int8_t>(k + 1);
    for (int j = 0; j < 8; ++j) {
        const int c = j * 10;
        int iy = 0;
        real_T smax = std::fabs(N[c]);
        for (int k = 1; k < 9 - j; ++k) {
            const real_T s = std::fabs(N[c + k]);
            if (s > smax) {
                iy = k;
                smax = s;
            }
        }
        if (N[c + iy] == 0.0)
            continue;
        if (iy != 0) {
            ipiv[j] = static_cast<std::int8_t>(j + iy + 1);
            for (int col = 0; col < 9; ++col)
                std::swap(N[j + 9 * col], N[j + iy + 9 * col]);
        }
        for (int i = c + 1; i < c + 9 - j; ++i)
            N[i] /= N[c];
        for (int col = j + 1; col < 9; ++col) {
            const real_T temp = N[j + 9 * col];
            if (temp != 0.0) {
                for (int row = j + 1; row < 9; ++row)
                    N[row + 9 * col] += N[row + 9 * j] * -temp;
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (ipiv[i] != i + 1)
            std::swap(b[i], b[ipiv[i] - 1]);
    }
    for (int k = 0; k < 9; ++k) {
        if (b[k] != 0.0) {
            for (int i = k + 1; i < 9; ++i)
                b[i] -= b[k] * N[i + 9 * k];
        }
    }
    for (int k = 8; k >= 0; --k) {
        if (b[k] != 0.0) {
            b[k] /= N[k + 9 * k];
            for (int i = 0; i < k; ++i)
                b[i] -= b[k] * N[i + 9 * k];
        }
    }
}

// The form of a fit without samples: nothing to calibrate with.
void writeNoSamples(real_T e_center[3], real_T e_radii[3], real_T e_eigenvecs[9], real_T e_algebraic[9])
{
    for (int k = 0; k < 3; ++k) {
        e_center[k] = rtNaN;
        e_radii[k] = rtNaN;
    }
    for (int k = 0; k < 9; ++k) {
        e_eigenvecs[k] = rtNaN;
        e_algebraic[k] = 0.0;
    }
}

std::int64_t countOf(const c_Array_real_TmagnetometerCalib* a)
{
    return kernel_detail::elementCount(a->size, a->numDimensions);
}

} // namespace

namespace magcal {

void ellipsoid_fit(const real_T* x, const real_T* y, const real_T* z, std::int64_t m, real_T center[3],
                   creal_T radii[3], creal_T evecs[9], real_T v[9], bool wantAxes)
{
    // Normal equations N = D^T D and b = D^T 1 of the design matrix with the
    // columns x^2, y^2, z^2, 2xy, 2xz, 2yz, 2x, 2y, 2z, summed sample by sample.
    real_T N[81] = {};
    real_T b[9] = {};
    for (std::int64_t i = 0; i < m; ++i) {
        const real_T d[9] = {x[i] * x[i],       y[i] * y[i], z[i] * z[i], 2.0 * x[i] * y[i], 2.0 * x[i] * z[i],
                             2.0 * y[i] * z[i], 2.0 * x[i],  2.0 * y[i],  2.0 * z[i]};
        for (int col = 0; col < 9; ++col) {
            b[col] += d[col];
            for (int row = 0; row <= col; ++row)
                N[row + 9 * col] += d[row] * d[col];
        }
    }
    for (int col = 0; col < 9; ++col) {
        for (int row = col + 1; row < 9; ++row)
            N[row + 9 * col] = N[col + 9 * row];
    }
    solveNormalEquations(N, b);
    for (int k = 0; k < 9; ++k)
        v[k] = b[k];

    // Algebraic form of the quadric.
    const real_T A[16] = {v[0], v[3], v[4], v[6], v[3], v[1], v[5], v[7],
                          v[4], v[5], v[2], v[8], v[6], v[7], v[8], -1.0};

    // Centre: -A(1:3,1:3) c = v(7..9).
    const real_T negA3[9] = {-A[0], -A[1], -A[2], -A[4], -A[5], -A[6], -A[8], -A[9], -A[10]};
    const real_T rhs[3] = {v[6], v[7], v[8]};
    solve3x3(negA3, rhs, center);
    if (!wantAxes)
        return;

    // Translate to the centre: R = (T A) T^T.
    static const std::int8_t identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    real_T T[16];
    for (int k = 0; k < 16; ++k)
        T[k] = identity[k];
    T[3] = center[0];
    T[7] = center[1];
    T[11] = center[2];
    real_T TA[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            real_T sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += T[i + 4 * k] * A[k + 4 * j];
            TA[i + 4 * j] = sum;
        }
    }
    real_T R[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            real_T sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += TA[i + 4 * k] * T[j + 4 * k];
            R[i + 4 * j] = sum;
        }
    }

    real_T M[9];
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i)
            M[i + 3 * j] = R[i + 4 * j] / -R[15];
    }
    creal_T D[9];
    eig(M, evecs, D);
    for (int k = 0; k < 3; ++k) {
        radii[k] = reciprocal(D[k * 4]);
        c_sqrt(&radii[k]);
    }
}

} // namespace magcal

void magnetometerCalibration(c_Array_real_TmagnetometerCalib* x, c_Array_real_TmagnetometerCalib* y,
                             c_Array_real_TmagnetometerCalib* z, real_T e_center[3], real_T e_radii[3],
                             real_T e_eigenvecs[9], real_T e_algebraic[9])
{
    const std::int64_t n = countOf(x);
    // Records of different lengths cannot be paired sample by sample; reading
    // them as if they could would run past the shorter one.
    if (n < 0 || countOf(y) != n || countOf(z) != n) {
        writeNoSamples(e_center, e_radii, e_eigenvecs, e_algebraic);
        return;
    }

    // Samples of zero magnitude are deleted from the caller's records.
    std::vector<real_T> xs;
    std::vector<real_T> ys;
    std::vector<real_T> zs;
    xs.reserve(std::size_t(n));
    ys.reserve(std::size_t(n));
    zs.reserve(std::size_t(n));
    emxArray_boolean_T* zeroMagnitude = nullptr;
    emxInit_boolean_T(&zeroMagnitude, 2);
    zeroMagnitude->size[0] = 1;
    zeroMagnitude->size[1] = static_cast<int32_T>(n);
    emxEnsureCapacity(zeroMagnitude, 0, static_cast<int32_T>(sizeof(boolean_T)));
    bool anyZero = false;
    for (std::int64_t i = 0; i < n; ++i) {
        const real_T radius = std::sqrt((x->data[i] * x->data[i] + y->data[i] * y->data[i]) + z->data[i] * z->data[i]);
        const bool zero = radius == 0.0;
        zeroMagnitude->data[i] = zero ? 1U : 0U;
        if (zero) {
            anyZero = true;
        } else {
            xs.push_back(x->data[i]);
            ys.push_back(y->data[i]);
            zs.push_back(z->data[i]);
        }
    }
    if (anyZero) {
        nullAssignment(x, zeroMagnitude);
        nullAssignment(y, zeroMagnitude);
        nullAssignment(z, zeroMagnitude);
    }
    emxFree_boolean_T(&zeroMagnitude);

    // First fit on every sample.
    const std::int64_t m = static_cast<std::int64_t>(xs.size());
    creal_T radii[3];
    creal_T evecs[9];
    magcal::ellipsoid_fit(xs.data(), ys.data(), zs.data(), m, e_center, radii, evecs, e_algebraic, false);

    // Keep the samples whose distance from that centre lies within the band
    // around the mean distance (a NaN distance never does).
    std::vector<real_T> distance(static_cast<std::size_t>(m));
    real_T sum = 0.0;
    for (std::int64_t i = 0; i < m; ++i) {
        const real_T dx = xs[i] - e_center[0];
        const real_T dy = ys[i] - e_center[1];
        const real_T dz = zs[i] - e_center[2];
        distance[std::size_t(i)] = std::sqrt((dx * dx + dy * dy) + dz * dz);
        sum += distance[std::size_t(i)];
    }
    const real_T meanRadius = sum / static_cast<real_T>(m);
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < m; ++i) {
        if (std::fabs(meanRadius - distance[std::size_t(i)]) < kOutlierBand) {
            xs[std::size_t(kept)] = xs[std::size_t(i)];
            ys[std::size_t(kept)] = ys[std::size_t(i)];
            zs[std::size_t(kept)] = zs[std::size_t(i)];
            ++kept;
        }
    }

    // Fewer samples than coefficients give finite but meaningless radii that
    // would pass for a calibration: report them as no calibration instead.
    if (kept < kMinimumFitSamples) {
        writeNoSamples(e_center, e_radii, e_eigenvecs, e_algebraic);
        return;
    }

    magcal::ellipsoid_fit(xs.data(), ys.data(), zs.data(), kept, e_center, radii, evecs, e_algebraic, true);
    for (int k = 0; k < 3; ++k)
        e_radii[k] = radii[k].re;
    for (int k = 0; k < 9; ++k)
        e_eigenvecs[k] = evecs[k].re;
}

void magnetometerCalibration_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void magnetometerCalibration_terminate()
{
}

c_Array_real_TmagnetometerCalib* CreateND_real_TmagnetometerCalibration(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

c_Array_real_TmagnetometerCalib* Create_real_TmagnetometerCalibration(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

c_Array_real_TmagnetometerCalib* CreateWrapperND_real_TmagnetometerCalibration(real_T* data, int32_T numDimensions,
                                                                               const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

c_Array_real_TmagnetometerCalib* CreateWrapper_real_TmagnetometerCalibration(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void DestroyArray_real_TmagnetometerCalibration(c_Array_real_TmagnetometerCalib* emxArray)
{
    emxDestroy(emxArray);
}
