#pragma once
// Static magnetometer compensation: applies a stored calibration (centre,
// radii, principal axes) to raw samples, mapping the ellipsoid onto a sphere
// whose radius is the smallest of the three radii.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T c_Array_real_TcompensateMagneto;

// x, y, z: rank-1 raw samples (n taken from x; y or z shorter than x gives
// empty outputs). e_center (3), e_radii (3), e_eigenvecs (9, column k the axis
// of radius k). xC, yC, zC: outputs, set to 1 x n.
void compensateMagnetoMeter(const c_Array_real_TcompensateMagneto* x, const c_Array_real_TcompensateMagneto* y,
                            const c_Array_real_TcompensateMagneto* z, const real_T e_center[3], const real_T e_radii[3],
                            const real_T e_eigenvecs[9], c_Array_real_TcompensateMagneto* xC,
                            c_Array_real_TcompensateMagneto* yC, c_Array_real_TcompensateMagneto* zC);
void compensateMagnetoMeter_initialize();
void compensateMagnetoMeter_terminate();

c_Array_real_TcompensateMagneto* CreateND_real_TcompensateMagnetoMeter(int32_T numDimensions, const int32_T* size);
c_Array_real_TcompensateMagneto* Create_real_TcompensateMagnetoMeter(int32_T rows, int32_T cols);
c_Array_real_TcompensateMagneto* CreateWrapperND_real_TcompensateMagnetoMeter(real_T* data, int32_T numDimensions,
                                                                              const int32_T* size);
c_Array_real_TcompensateMagneto* CreateWrapper_real_TcompensateMagnetoMeter(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TcompensateMagnetoMeter(c_Array_real_TcompensateMagneto* emxArray);
