#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"

#include "DSP/Kernels/Common/KernelCommon.h"

#include <cmath>

namespace {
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

bool isWholeNonNegative(real_T w)
{
    return std::isfinite(w) && w >= 0.0 && std::floor(w) == w;
}
} // namespace

void ballDetectOnlyMag(const Array_real_TballDetectOnlyMagba* samplesIn, const Array_real_TballDetectOnlyMagba* mag,
                       real_T /*unused*/, real_T sumWidth, Array_real_TballDetectOnlyMagba* samplesOut,
                       Array_real_TballDetectOnlyMagba* ballpossession)
{
    const int32_T nSamples = numel(samplesIn);
    resizeVector(samplesOut, nSamples);
    for (int32_T i = 0; i < nSamples; ++i)
        samplesOut->data[i] = samplesIn->data[i];

    // A negative or fractional width would make the window subtraction read
    // before the first or past the last change.
    if (!isWholeNonNegative(sumWidth)) {
        resizeVector(ballpossession, 0);
        return;
    }

    // y = [0, |diff(mag)|]; a single 0 when there are fewer than two samples.
    const int32_T n = numel(mag);
    const int32_T ny = n < 1 ? 1 : n;
    emxArray_real_T* y = nullptr;
    emxInit_real_T(&y, 1);
    resizeVector(y, ny);
    y->data[0] = 0.0;
    for (int32_T k = 1; k < n; ++k)
        y->data[k] = std::fabs(mag->data[k] - mag->data[k - 1]);

    // Running window sum: add the newest change, then drop the one that left
    // the window of sumWidth + 1 values, in exactly this order.
    resizeVector(ballpossession, ny);
    real_T s = 0.0;
    for (int32_T c = 1; c <= ny; ++c) {
        s += y->data[c - 1];
        if (static_cast<real_T>(c) > sumWidth + 1.0)
            s -= y->data[c - static_cast<int32_T>(sumWidth) - 2];
        ballpossession->data[c - 1] = s;
    }
    emxFree_real_T(&y);
}

void ballDetectOnlyMag_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void ballDetectOnlyMag_terminate()
{
}

Array_real_TballDetectOnlyMagba* CreateND_real_TballDetectOnlyMag(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TballDetectOnlyMagba* Create_real_TballDetectOnlyMag(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TballDetectOnlyMagba* CreateWrapperND_real_TballDetectOnlyMag(real_T* data, int32_T numDimensions,
                                                                         const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TballDetectOnlyMagba* CreateWrapper_real_TballDetectOnlyMag(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TballDetectOnlyMag(Array_real_TballDetectOnlyMagba** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TballDetectOnlyMag(Array_real_TballDetectOnlyMagba* emxArray)
{
    emxDestroy(emxArray);
}
