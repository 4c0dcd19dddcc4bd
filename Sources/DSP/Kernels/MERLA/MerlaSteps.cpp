/*
 * Counts steps per epoch: the signal is high-passed, its peaks are located, each peak is marked in
 * a per-sample array, and the marks are summed over the grid from epochGrid. Unlike the counts
 * kernel it applies no recursive filter. MerlaSteps_initialize has to fill the block behind SD->pd
 * before MerlaSteps reads the taps from it.
 */
#include "DSP/Kernels/MERLA/MerlaSteps.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/KernelColumn.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/PeakFinding.h"
#include "DSP/Kernels/MERLA/MerlaFilters.h"

#include <cstring>
#include <vector>

void MerlaSteps_initialize(MerlaStepsStackDataMerlaSteps* SD)
{
    rt_InitInfAndNaN(sizeof(real_T));
    MerlaStepsPersistentDataMerlaSt* pd = SD->pd;
    // Kernels of other processors may be reading the block: store nothing
    // when it already holds the table.
    if (std::memcmp(pd->Num, merla::firCoefficients(), sizeof(pd->Num)) == 0)
        return;
    std::memcpy(pd->Num, merla::firCoefficients(), sizeof(pd->Num));
}

void MerlaSteps(const MerlaStepsStackDataMerlaSteps* SD, const Array_real_TMerlaStepsMerlaStep* sampleNrIn,
                const Array_real_TMerlaStepsMerlaStep* acc, real_T fs, Array_real_TMerlaStepsMerlaStep* sampleNrOut,
                Array_real_TMerlaStepsMerlaStep* stepsPer2s)
{
    const int32_T N = kernelColumnLength(acc);
    const int32_T nSampleNr = kernelColumnLength(sampleNrIn);

    std::vector<double> windows;
    // Steps are indexed by sampleNrIn's length and peaks by acc's: they must agree.
    if (nSampleNr == N)
        merla::epochGrid(fs, N, windows);
    // A lone grid point bounds no epoch: with fs = 50, 100 samples give just the point 1 and empty
    // outputs, while 101 samples give 1 and 101, hence one epoch.
    const int32_T M = windows.size() > 1 ? static_cast<int32_T>(windows.size() - 1) : 0;
    resizeKernelColumn(sampleNrOut, M);
    resizeKernelColumn(stepsPer2s, M);
    if (M == 0)
        return;

    std::vector<double> accHP(static_cast<size_t>(N));
    merla::firFilter(SD->pd->Num, acc->data, N, accHP.data());

    std::vector<double> pks, locs;
    // Only the positions in locs are used further on; the peak heights in pks are not.
    peakfinding::findpeaks(accHP.data(), N, peakfinding::merlaStepsPeakOptions(fs), pks, locs);

    // One mark per sample, so a position counts once per epoch even if it were listed twice.
    std::vector<double> Steps(static_cast<size_t>(nSampleNr), 0.0);
    for (double p : locs)
        Steps[static_cast<size_t>(p) - 1] = 1.0;

    for (int32_T i = 0; i < M; ++i) {
        const int32_T a = static_cast<int32_T>(windows[i]);
        // The bound is shared with the next epoch, so a peak exactly on it counts in both: with fs
        // = 50, a peak at 101 adds a step to the first and second epochs. The outputs can
        // therefore sum to more than the number of peaks, while peaks after the last grid point
        // are not counted.
        const int32_T b = static_cast<int32_T>(windows[i + 1]);
        double steps = 0.0;
        for (int32_T n = a; n <= b; ++n)
            steps += Steps[n - 1];
        stepsPer2s->data[i] = steps;
        // Labels the epoch with the caller's number for its first sample, not with the position a.
        sampleNrOut->data[i] = sampleNrIn->data[a - 1];
    }
}

void MerlaSteps_terminate()
{
}

Array_real_TMerlaStepsMerlaStep* CreateND_real_TMerlaSteps(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TMerlaStepsMerlaStep* Create_real_TMerlaSteps(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TMerlaStepsMerlaStep* CreateWrapperND_real_TMerlaSteps(real_T* data, int32_T numDimensions,
                                                                  const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TMerlaStepsMerlaStep* CreateWrapper_real_TMerlaSteps(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TMerlaSteps(Array_real_TMerlaStepsMerlaStep** pEmxArray, int32_T numDimensions)
{
    // The element type is deduced from pEmxArray; the create calls above have to name real_T.
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TMerlaSteps(Array_real_TMerlaStepsMerlaStep* emxArray)
{
    emxDestroy(emxArray);
}
