#pragma once
// Ball-contact index of a shin sensor: the sum of the absolute sample-to-sample
// changes of the compensated magnetometer magnitude over a short window.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TballDetectOnlyMagba;

// samplesOut receives a copy of samplesIn; ballpossession one index per
// magnitude (a single 0 for an empty or one-sample mag). sumWidth must be a
// whole number >= 0; any other width gives an empty ballpossession. The third
// argument is not read.
void ballDetectOnlyMag(const Array_real_TballDetectOnlyMagba* samplesIn, const Array_real_TballDetectOnlyMagba* mag,
                       real_T unused, real_T sumWidth, Array_real_TballDetectOnlyMagba* samplesOut,
                       Array_real_TballDetectOnlyMagba* ballpossession);
void ballDetectOnlyMag_initialize();
void ballDetectOnlyMag_terminate();

Array_real_TballDetectOnlyMagba* CreateND_real_TballDetectOnlyMag(int32_T numDimensions, const int32_T* size);
Array_real_TballDetectOnlyMagba* Create_real_TballDetectOnlyMag(int32_T rows, int32_T cols);
Array_real_TballDetectOnlyMagba* CreateWrapperND_real_TballDetectOnlyMag(real_T* data, int32_T numDimensions,
                                                                         const int32_T* size);
Array_real_TballDetectOnlyMagba* CreateWrapper_real_TballDetectOnlyMag(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TballDetectOnlyMag(Array_real_TballDetectOnlyMagba** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TballDetectOnlyMag(Array_real_TballDetectOnlyMagba* emxArray);
