#pragma once
// Steps of one MERLA acceleration channel per 2-s epoch: peaks of the
// high-passed signal above 0.25, at least a quarter second apart.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray<real_T> Array_real_TMerlaStepsMerlaStep;
typedef emxArray<boolean_T> Array_boolean_TMerlaStepsMerlaS;
typedef emxArray<int32_T> Array_int32_TMerlaStepsMerlaSte;

// Coefficient block: the counts kernel's FIR table, a copy of its own.
struct MerlaStepsPersistentDataMerlaSt
{
    real_T Num[129];
};

struct MerlaStepsStackDataMerlaSteps
{
    MerlaStepsPersistentDataMerlaSt* pd;
};

// Sets the non-finite constants and fills the block SD->pd points to; a block
// that already holds the table is left untouched.
void MerlaSteps_initialize(MerlaStepsStackDataMerlaSteps* SD);

// sampleNrIn and acc need the same number of entries; otherwise, and for a
// rate whose epoch is shorter than one sample, both outputs are empty. Steps
// are marked where the FIR's 64-sample delay puts them (about 1 s late).
void MerlaSteps(const MerlaStepsStackDataMerlaSteps* SD, const Array_real_TMerlaStepsMerlaStep* sampleNrIn,
                const Array_real_TMerlaStepsMerlaStep* acc, real_T fs, Array_real_TMerlaStepsMerlaStep* sampleNrOut,
                Array_real_TMerlaStepsMerlaStep* stepsPer2s);

void MerlaSteps_terminate();

Array_real_TMerlaStepsMerlaStep* CreateND_real_TMerlaSteps(int32_T numDimensions, const int32_T* size);
Array_real_TMerlaStepsMerlaStep* Create_real_TMerlaSteps(int32_T rows, int32_T cols);
Array_real_TMerlaStepsMerlaStep* CreateWrapperND_real_TMerlaSteps(real_T* data, int32_T numDimensions,
                                                                  const int32_T* size);
Array_real_TMerlaStepsMerlaStep* CreateWrapper_real_TMerlaSteps(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TMerlaSteps(Array_real_TMerlaStepsMerlaStep** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TMerlaSteps(Array_real_TMerlaStepsMerlaStep* emxArray);
