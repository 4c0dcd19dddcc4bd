#pragma once
// Activity counts of one MERLA acceleration channel: the sum of |band-passed
// acceleration| over each 2-s epoch (2 fs + 1 samples, both bounds included).

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray<real_T> Array_real_TMerlaCountsMerlaCou;

// Coefficient block, filled by MerlaCounts_initialize and only read afterwards.
struct MerlaCountsPersistentDataMerlaC
{
    real_T Num[129]; // high-pass FIR
    real_T B[17];    // recursive filter, numerator
    real_T A[17];    // recursive filter, denominator (A[0] = 1)
};

struct MerlaCountsStackDataMerlaCounts
{
    MerlaCountsPersistentDataMerlaC* pd;
};

// Sets the non-finite constants and fills the block SD->pd points to. A block
// that already holds the tables is left untouched (not even rewritten), so a
// later initialize never writes while kernels on other threads read it.
void MerlaCounts_initialize(MerlaCountsStackDataMerlaCounts* SD);

// sampleNrIn needs at least as many entries as acc; otherwise, and for a rate
// whose epoch is shorter than one sample, both outputs are empty.
void MerlaCounts(const MerlaCountsStackDataMerlaCounts* SD, const Array_real_TMerlaCountsMerlaCou* sampleNrIn,
                 const Array_real_TMerlaCountsMerlaCou* acc, real_T fs, Array_real_TMerlaCountsMerlaCou* sampleNrOut,
                 Array_real_TMerlaCountsMerlaCou* Counts);

void MerlaCounts_terminate();

Array_real_TMerlaCountsMerlaCou* CreateND_real_TMerlaCounts(int32_T numDimensions, const int32_T* size);
Array_real_TMerlaCountsMerlaCou* Create_real_TMerlaCounts(int32_T rows, int32_T cols);
Array_real_TMerlaCountsMerlaCou* CreateWrapperND_real_TMerlaCounts(real_T* data, int32_T numDimensions,
                                                                   const int32_T* size);
Array_real_TMerlaCountsMerlaCou* CreateWrapper_real_TMerlaCounts(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TMerlaCounts(Array_real_TMerlaCountsMerlaCou** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TMerlaCounts(Array_real_TMerlaCountsMerlaCou* emxArray);
