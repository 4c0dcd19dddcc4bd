#pragma once
// Twin of ballDetectOnlyMag for the full ball-contact operation: the same
// index, with two further arrays and a number that it does not read.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TballDetectballDetec;

// The second and fourth arrays and the fifth argument are not read; the rest
// as ballDetectOnlyMag.
void ballDetect(const Array_real_TballDetectballDetec* samplesIn, const Array_real_TballDetectballDetec* unusedArray1,
                const Array_real_TballDetectballDetec* mag, const Array_real_TballDetectballDetec* unusedArray2,
                real_T unused, real_T sumWidth, Array_real_TballDetectballDetec* samplesOut,
                Array_real_TballDetectballDetec* ballpossession);
void ballDetect_initialize();
void ballDetect_terminate();

Array_real_TballDetectballDetec* CreateND_real_TballDetect(int32_T numDimensions, const int32_T* size);
Array_real_TballDetectballDetec* Create_real_TballDetect(int32_T rows, int32_T cols);
Array_real_TballDetectballDetec* CreateWrapperND_real_TballDetect(real_T* data, int32_T numDimensions,
                                                                  const int32_T* size);
Array_real_TballDetectballDetec* CreateWrapper_real_TballDetect(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TballDetect(Array_real_TballDetectballDetec** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TballDetect(Array_real_TballDetectballDetec* emxArray);
