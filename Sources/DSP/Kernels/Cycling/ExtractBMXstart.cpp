/*
 * Turns crank cadence and torque into mean power per half rotation. The torque peaks cut the
 * series into intervals; the power samples of an interval are averaged, and the mean is stored
 * with the time of the opening peak and a running number. Weak intervals are first flagged in a
 * temporary mask and deleted from the three outputs after the loop, which keeps the outputs
 * parallel. The remaining functions set up the kernel and manage array records for callers.
 */
#include "DSP/Kernels/Cycling/ExtractBMXstart.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/KernelColumn.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/NullAssignment.h"
#include "DSP/Kernels/Common/PeakFinding.h"

#include <vector>

namespace {
constexpr double kPi = 3.141592653589793;
// The comparison is strict, so a mean of exactly 100 W is kept.
constexpr double kMinMeanPower = 100.0; // watts
} // namespace

void ExtractBMXstart_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void ExtractBMXstart(const Array_real_TExtractBMXstartExtr* t, const Array_real_TExtractBMXstartExtr* cad,
                     const Array_real_TExtractBMXstartExtr* torque, Array_real_TExtractBMXstartExtr* tPowerAvgHalRot,
                     Array_real_TExtractBMXstartExtr* halfRotation, Array_real_TExtractBMXstartExtr* powerAvgHalfRot)
{
    const int32_T N = kernelColumnLength(torque);
    std::vector<double> pks, locs;
    // On a length mismatch no search runs, locs stays empty and the early return below empties the
    // outputs, so t and cad are never read past their ends.
    if (kernelColumnLength(t) == N && kernelColumnLength(cad) == N)
        peakfinding::findpeaks(torque->data, N, peakfinding::bmxStartPeakOptions(), pks, locs);

    const int32_T m = static_cast<int32_T>(locs.size());
    if (m < 2) {
        // No half rotation at all.
        resizeKernelColumn(tPowerAvgHalRot, 0);
        resizeKernelColumn(halfRotation, 0);
        resizeKernelColumn(powerAvgHalfRot, 0);
        return;
    }

    // Angular speed (rad/s) times torque, in this order of operations.
    std::vector<double> powerBmx(static_cast<size_t>(N));
    // For example, 60 rpm and 20 Nm give 60 / 60 * 2 * pi * 20, about 125.7 W.
    for (int32_T n = 0; n < N; ++n)
        powerBmx[n] = cad->data[n] / 60.0 * 2.0 * kPi * torque->data[n];

    const int32_T numberOfHalfRotations = m - 1;
    resizeKernelColumn(tPowerAvgHalRot, numberOfHalfRotations);
    resizeKernelColumn(halfRotation, numberOfHalfRotations);
    resizeKernelColumn(powerAvgHalfRot, numberOfHalfRotations);
    Array_boolean_TExtractBMXstartE* indexHalfRotationsInvalid = nullptr;
    emxInit(&indexHalfRotationsInvalid, 1);
    resizeKernelColumn(indexHalfRotationsInvalid, numberOfHalfRotations);

    // Peaks at 11, 31 and 50 give two intervals, 11 to 31 (21 samples) and 31 to 50 (20 samples).
    // If the first is dropped, the second still carries number 2 and the time of sample 31.
    for (int32_T i = 0; i < numberOfHalfRotations; ++i) {
        const int32_T a = static_cast<int32_T>(locs[i]);
        const int32_T b = static_cast<int32_T>(locs[i + 1]);
        // Both peaks belong to the half rotation.
        double sum = 0.0;
        for (int32_T n = a; n <= b; ++n)
            sum += powerBmx[n - 1];
        const double mean = sum / static_cast<double>(b - a + 1);
        powerAvgHalfRot->data[i] = mean;
        tPowerAvgHalRot->data[i] = t->data[a - 1];
        halfRotation->data[i] = static_cast<double>(i + 1);
        // A NaN mean is not flagged and stays.
        indexHalfRotationsInvalid->data[i] = mean < kMinMeanPower ? 1U : 0U;
    }
    // One mask serves all three deletions, so it must stay unchanged until the last of them.
    nullAssignment(powerAvgHalfRot, indexHalfRotationsInvalid);
    nullAssignment(tPowerAvgHalRot, indexHalfRotationsInvalid);
    nullAssignment(halfRotation, indexHalfRotationsInvalid);
    emxFree(&indexHalfRotationsInvalid);
}

// Nothing to release here: the kernel frees its temporary mask before it returns.
void ExtractBMXstart_terminate()
{
}

Array_real_TExtractBMXstartExtr* CreateND_real_TExtractBMXstart(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TExtractBMXstartExtr* Create_real_TExtractBMXstart(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TExtractBMXstartExtr* CreateWrapperND_real_TExtractBMXstart(real_T* data, int32_T numDimensions,
                                                                       const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TExtractBMXstartExtr* CreateWrapper_real_TExtractBMXstart(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TExtractBMXstart(Array_real_TExtractBMXstartExtr** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TExtractBMXstart(Array_real_TExtractBMXstartExtr* emxArray)
{
    emxDestroy(emxArray);
}
