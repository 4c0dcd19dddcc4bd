#pragma once
// Dynamic magnetometer compensation: removes a changing offset from raw
// magnetometer samples without a prior calibration. The block is cut into
// segments wherever the smoothed field magnitude starts to change; each
// segment's offset is the centre of a sphere fitted to its samples.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T c_Array_real_TdynamicMagCompens;
typedef emxArray_boolean_T c_Array_boolean_TdynamicMagComp;
typedef emxArray_int32_T c_Array_int32_TdynamicMagCompen;

// x, y, z: rank-1 raw samples (n taken from x; y or z shorter than x gives
// empty outputs). xOut, yOut, zOut: rank-1 outputs, set to n elements.
void dynamicMagCompensation(const c_Array_real_TdynamicMagCompens* x, const c_Array_real_TdynamicMagCompens* y,
                            const c_Array_real_TdynamicMagCompens* z, c_Array_real_TdynamicMagCompens* xOut,
                            c_Array_real_TdynamicMagCompens* yOut, c_Array_real_TdynamicMagCompens* zOut);
void dynamicMagCompensation_initialize();
void dynamicMagCompensation_terminate();

c_Array_real_TdynamicMagCompens* CreateND_real_TdynamicMagCompensation(int32_T numDimensions, const int32_T* size);
c_Array_real_TdynamicMagCompens* Create_real_TdynamicMagCompensation(int32_T rows, int32_T cols);
c_Array_real_TdynamicMagCompens* CreateWrapperND_real_TdynamicMagCompensation(real_T* data, int32_T numDimensions,
                                                                              const int32_T* size);
c_Array_real_TdynamicMagCompens* CreateWrapper_real_TdynamicMagCompensation(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TdynamicMagCompensation(c_Array_real_TdynamicMagCompens* emxArray);
