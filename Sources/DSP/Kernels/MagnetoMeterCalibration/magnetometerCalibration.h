#pragma once
// Magnetometer calibration: fits an ellipsoid to raw magnetometer samples
// recorded while the device was turned through many orientations. Results:
// centre (the sensor's constant offset), radii and principal axes (its
// scaling and skew) and the nine coefficients of the fitted quadric.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T c_Array_real_TmagnetometerCalib;
typedef emxArray_boolean_T c_Array_boolean_TmagnetometerCa;
typedef emxArray_int32_T c_Array_int32_TmagnetometerCali;

// x, y, z: rank-1 raw samples of equal length. Samples of zero magnitude are
// deleted from the caller's records. Writes all 24 outputs on every call:
// e_center (3), e_radii (3), e_eigenvecs (9, column k the axis of radius k),
// e_algebraic (9, v(1)..v(9) of the quadric). Inputs that cannot give a
// calibration (no samples, lengths that disagree, fewer than nine samples in
// the final fit, NaN samples) give centre, radii and axes NaN and nine zero
// coefficients.
void magnetometerCalibration(c_Array_real_TmagnetometerCalib* x, c_Array_real_TmagnetometerCalib* y,
                             c_Array_real_TmagnetometerCalib* z, real_T e_center[3], real_T e_radii[3],
                             real_T e_eigenvecs[9], real_T e_algebraic[9]);
void magnetometerCalibration_initialize();
void magnetometerCalibration_terminate();

c_Array_real_TmagnetometerCalib* CreateND_real_TmagnetometerCalibration(int32_T numDimensions, const int32_T* size);
c_Array_real_TmagnetometerCalib* Create_real_TmagnetometerCalibration(int32_T rows, int32_T cols);
c_Array_real_TmagnetometerCalib* CreateWrapperND_real_TmagnetometerCalibration(real_T* data, int32_T numDimensions,
                                                                               const int32_T* size);
c_Array_real_TmagnetometerCalib* CreateWrapper_real_TmagnetometerCalibration(real_T* data, int32_T rows, int32_T cols);
void DestroyArray_real_TmagnetometerCalibration(c_Array_real_TmagnetometerCalib* emxArray);
