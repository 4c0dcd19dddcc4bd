/*
 * Turns one acceleration channel into activity counts: the signal runs through the FIR, then the
 * recursive filter, and the absolute output is summed over each epoch of the grid from epochGrid.
 * MerlaCounts takes its coefficients from the block behind SD->pd, so MerlaCounts_initialize has
 * to fill that block first. The creation, wrapping and destruction functions just forward to the
 * shared array helpers.
 */
#include "DSP/Kernels/MERLA/MerlaCounts.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/KernelColumn.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/MERLA/MerlaFilters.h"

#include <cmath>
#include <cstring>
#include <vector>

void MerlaCounts_initialize(MerlaCountsStackDataMerlaCounts* SD)
{
    rt_InitInfAndNaN(sizeof(real_T));
    MerlaCountsPersistentDataMerlaC* pd = SD->pd;
    // Compare before writing: other processors' kernels may be reading the
    // block right now, and a block that already holds the tables needs nothing.
    const bool filled = std::memcmp(pd->Num, merla::firCoefficients(), sizeof(pd->Num)) == 0
                        && std::memcmp(pd->B, merla::iirNumerator(), sizeof(pd->B)) == 0
                        && std::memcmp(pd->A, merla::iirDenominator(), sizeof(pd->A)) == 0;
    if (filled)
        return;
    // One differing table is enough to rewrite all three, so the block ends up with a matching
    // set.
    std::memcpy(pd->Num, merla::firCoefficients(), sizeof(pd->Num));
    std::memcpy(pd->B, merla::iirNumerator(), sizeof(pd->B));
    std::memcpy(pd->A, merla::iirDenominator(), sizeof(pd->A));
}

void MerlaCounts(const MerlaCountsStackDataMerlaCounts* SD, const Array_real_TMerlaCountsMerlaCou* sampleNrIn,
                 const Array_real_TMerlaCountsMerlaCou* acc, real_T fs, Array_real_TMerlaCountsMerlaCou* sampleNrOut,
                 Array_real_TMerlaCountsMerlaCou* Counts)
{
    const MerlaCountsPersistentDataMerlaC* pd = SD->pd;
    const int32_T N = kernelColumnLength(acc);
    const int32_T nSampleNr = kernelColumnLength(sampleNrIn);

    std::vector<double> windows;
    // Every epoch reads the sample number of its first sample: a short
    // sampleNrIn would be read past its end.
    if (nSampleNr >= N)
        merla::epochGrid(fs, N, windows);
    // Neighbouring grid points bound an epoch, so there is one epoch fewer than points. With fs =
    // 50 and N = 250 the grid is 1, 101, 201: M = 2, and samples 202 to 250 belong to no epoch.
    const int32_T M = windows.size() > 1 ? static_cast<int32_T>(windows.size() - 1) : 0;
    // Sized before the early return, so rejected input yields empty outputs instead of stale ones.
    resizeKernelColumn(sampleNrOut, M);
    resizeKernelColumn(Counts, M);
    if (M == 0)
        return;

    std::vector<double> accHP(static_cast<size_t>(N));
    std::vector<double> accFilt(static_cast<size_t>(N));
    merla::firFilter(pd->Num, acc->data, N, accHP.data());
    // A NaN in acc stays in the recursive state and turns this and every later output into NaN.
    merla::iirFilter(pd->B, pd->A, accHP.data(), N, accFilt.data());

    for (int32_T i = 0; i < M; ++i) {
        // Bounds truncated toward zero; both belong to the epoch.
        const int32_T a = static_cast<int32_T>(windows[i]);
        // This is also the next epoch's a, so the boundary sample is summed twice: with fs = 50,
        // sample 101 closes the first epoch and opens the second.
        const int32_T b = static_cast<int32_T>(windows[i + 1]);
        double sum = 0.0;
        for (int32_T n = a; n <= b; ++n)
            sum += std::fabs(accFilt[n - 1]);
        Counts->data[i] = sum;
        sampleNrOut->data[i] = sampleNrIn->data[a - 1];
    }
}

// Nothing to release: the caller supplies the coefficient block, and the working vectors end with
// each call.
void MerlaCounts_terminate()
{
}

Array_real_TMerlaCountsMerlaCou* CreateND_real_TMerlaCounts(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TMerlaCountsMerlaCou* Create_real_TMerlaCounts(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TMerlaCountsMerlaCou* CreateWrapperND_real_TMerlaCounts(real_T* data, int32_T numDimensions,
                                                                   const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TMerlaCountsMerlaCou* CreateWrapper_real_TMerlaCounts(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TMerlaCounts(Array_real_TMerlaCountsMerlaCou** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TMerlaCounts(Array_real_TMerlaCountsMerlaCou* emxArray)
{
    emxDestroy(emxArray);
}
