/*
 * Corrects raw magnetometer samples with a fitted ellipsoid: each sample has the centre subtracted
 * and is multiplied by one 3 x 3 matrix built beforehand from the radii and axes. With orthonormal
 * axes, that matrix turns the sample into the ellipsoid's axes, scales each axis by the smallest
 * radius over its own radius, and turns it back. Points on the ellipsoid thus land on a sphere
 * around the origin with the smallest radius. The outputs are resized before any sample is
 * written, and the array functions at the end forward to the shared array helpers.
 */
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/NonFinite.h"

#include <cmath>
#include <cstring>

namespace {

// General 3 x 3 inverse with partial pivoting (column-major).
void inv3x3(const real_T x[9], real_T y[9])
{
    real_T b[9];
    std::memcpy(b, x, sizeof b);
    // p1, p2 and p3 are the offsets in y of the columns that the three solves below fill.
    // Exchanging rows of x exchanges columns of its inverse, so each pivot swap also swaps two
    // offsets.
    int p1 = 0;
    int p2 = 3;
    int p3 = 6;
    const real_T absx11 = std::fabs(x[0]);
    const real_T absx21 = std::fabs(x[1]);
    const real_T absx31 = std::fabs(x[2]);
    if (absx21 > absx11 && absx21 > absx31) {
        p1 = 3;
        p2 = 0;
        b[0] = x[1];
        b[1] = x[0];
        b[3] = x[4];
        b[4] = x[3];
        b[6] = x[7];
        b[7] = x[6];
    } else if (absx31 > absx11) {
        p1 = 6;
        p3 = 0;
        b[0] = x[2];
        b[2] = x[0];
        b[3] = x[5];
        b[5] = x[3];
        b[6] = x[8];
        b[8] = x[6];
    }
    // The multipliers are stored in the places of the eliminated elements, so b ends up holding
    // both triangular factors.
    b[1] /= b[0];
    b[2] /= b[0];
    b[4] -= b[1] * b[3];
    b[5] -= b[2] * b[3];
    b[7] -= b[1] * b[6];
    b[8] -= b[2] * b[6];
    if (std::fabs(b[5]) > std::fabs(b[4])) {
        const int t = p2;
        p2 = p3;
        p3 = t;
        // The multipliers of the first step move along with their rows, otherwise the factors
        // would no longer match the row order.
        real_T s = b[1];
        b[1] = b[2];
        b[2] = s;
        s = b[4];
        b[4] = b[5];
        b[5] = s;
        s = b[7];
        b[7] = b[8];
        b[8] = s;
    }
    b[5] /= b[4];
    b[8] -= b[5] * b[7];

    // Each group of lines solves for one column of the inverse, from the last element up to the
    // first. There is no test for a singular matrix: a zero pivot yields infinities or NaN in y.
    real_T t3 = (b[5] * b[1] - b[2]) / b[8];
    real_T t2 = -(b[1] + b[7] * t3) / b[4];
    y[p1] = ((1.0 - b[3] * t2) - b[6] * t3) / b[0];
    y[p1 + 1] = t2;
    y[p1 + 2] = t3;
    t3 = -b[5] / b[8];
    t2 = (1.0 - b[7] * t3) / b[4];
    y[p2] = -(b[3] * t2 + b[6] * t3) / b[0];
    y[p2 + 1] = t2;
    y[p2 + 2] = t3;
    t3 = 1.0 / b[8];
    t2 = -b[7] * t3 / b[4];
    y[p3] = -(b[3] * t2 + b[6] * t3) / b[0];
    y[p3 + 1] = t2;
    y[p3 + 2] = t3;
}

std::int64_t countOf(const c_Array_real_TcompensateMagneto* a)
{
    return kernel_detail::elementCount(a->size, a->numDimensions);
}

} // namespace

void compensateMagnetoMeter(const c_Array_real_TcompensateMagneto* x, const c_Array_real_TcompensateMagneto* y,
                            const c_Array_real_TcompensateMagneto* z, const real_T e_center[3], const real_T e_radii[3],
                            const real_T e_eigenvecs[9], c_Array_real_TcompensateMagneto* xC,
                            c_Array_real_TcompensateMagneto* yC, c_Array_real_TcompensateMagneto* zC)
{
    std::int64_t count = countOf(x);
    // y and z are read at every position of x: shorter ones give no result
    // instead of a read past their end.
    if (count < 0 || countOf(y) < count || countOf(z) < count)
        count = 0;
    const int32_T n = static_cast<int32_T>(count);

    // The outputs become 1 x n row vectors whatever the shape of the inputs, and empty ones when n
    // is 0.
    const int32_T outSize[2] = {1, n};
    emxResize(xC, 2, outSize);
    emxResize(yC, 2, outSize);
    emxResize(zC, 2, outSize);

    // Smallest radius, NaN radii skipped.
    int first = 0;
    while (first < 3 && rtIsNaN(e_radii[first]))
        ++first;
    // If all three radii are NaN, m stays NaN. Later NaN radii drop out by themselves, because a
    // comparison with NaN is false.
    real_T m = e_radii[0];
    if (first < 3) {
        m = e_radii[first];
        for (int k = first + 1; k < 3; ++k) {
            if (e_radii[k] < m)
                m = e_radii[k];
        }
    }

    // Radii of 50, 40 and 45 give m = 40, so the diagonal of m W is 0.8, 1 and about 0.889: the
    // shortest axis keeps its length and the others shrink to it.
    real_T diag[9] = {e_radii[0], 0.0, 0.0, 0.0, e_radii[1], 0.0, 0.0, 0.0, e_radii[2]};
    real_T W[9];
    inv3x3(diag, W);

    // comp = E (m W) E^T, first P = E (m W), then P E^T.
    real_T mW[9];
    for (int k = 0; k < 9; ++k)
        mW[k] = W[k] * m;
    real_T P[9];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
            real_T sum = 0.0;
            for (int i = 0; i < 3; ++i)
                sum += e_eigenvecs[j + 3 * i] * mW[i + 3 * k];
            P[j + 3 * k] = sum;
        }
    }
    real_T comp[9];
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
            // The second factor is read as e_eigenvecs[k + 3 * i], with row and column exchanged,
            // which supplies the transpose without a copy.
            real_T sum = 0.0;
            for (int i = 0; i < 3; ++i)
                sum += P[j + 3 * i] * e_eigenvecs[k + 3 * i];
            comp[j + 3 * k] = sum;
        }
    }

    for (int32_T c = 0; c < n; ++c) {
        // The centre is subtracted before the matrix is applied, because the scaling has to act
        // about the ellipsoid's centre.
        const real_T S[3] = {x->data[c] - e_center[0], y->data[c] - e_center[1], z->data[c] - e_center[2]};
        real_T out[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) {
            // An exact zero contributes nothing, so a sample at the centre
            // stays (0, 0, 0) even when comp is not finite.
            const real_T temp = S[k];
            // The product is summed column by column: element k of S scales column k of comp.
            if (temp != 0.0) {
                for (int j = 0; j < 3; ++j)
                    out[j] += temp * comp[j + 3 * k];
            }
        }
        xC->data[c] = out[0];
        yC->data[c] = out[1];
        zC->data[c] = out[2];
    }
}

void compensateMagnetoMeter_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void compensateMagnetoMeter_terminate()
{
}

c_Array_real_TcompensateMagneto* CreateND_real_TcompensateMagnetoMeter(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

c_Array_real_TcompensateMagneto* Create_real_TcompensateMagnetoMeter(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

c_Array_real_TcompensateMagneto* CreateWrapperND_real_TcompensateMagnetoMeter(real_T* data, int32_T numDimensions,
                                                                              const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

c_Array_real_TcompensateMagneto* CreateWrapper_real_TcompensateMagnetoMeter(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto* emxArray)
{
    emxDestroy(emxArray);
}
