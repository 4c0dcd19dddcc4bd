#pragma once
// Mean crank power of each half rotation (torque peak to torque peak) of a
// crank power meter series; half rotations below 100 W are left out.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray<real_T> Array_real_TExtractBMXstartExtr;
typedef emxArray<boolean_T> Array_boolean_TExtractBMXstartE;
typedef emxArray<int32_T> Array_int32_TExtractBMXstartExt;

void ExtractBMXstart_initialize();

// t, cad (rpm) and torque (Nm) are columns of one length; inputs of different
// lengths give three empty outputs. halfRotation numbers keep their gaps.
void ExtractBMXstart(const Array_real_TExtractBMXstartExtr* t, const Array_real_TExtractBMXstartExtr* cad,
                     const Array_real_TExtractBMXstartExtr* torque, Array_real_TExtractBMXstartExtr* tPowerAvgHalRot,
                     Array_real_TExtractBMXstartExtr* halfRotation, Array_real_TExtractBMXstartExtr* powerAvgHalfRot);

void ExtractBMXstart_terminate();

Array_real_TExtractBMXstartExtr* CreateND_real_TExtractBMXstart(int32_T numDimensions, const int32_T* size);
Array_real_TExtractBMXstartExtr* Create_real_TExtractBMXstart(int32_T rows, int32_T cols);
Array_real_TExtractBMXstartExtr* CreateWrapperND_real_TExtractBMXstart(real_T* data, int32_T numDimensions,
                                                                       const int32_T* size);
Array_real_TExtractBMXstartExtr* CreateWrapper_real_TExtractBMXstart(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TExtractBMXstart(Array_real_TExtractBMXstartExtr** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TExtractBMXstart(Array_real_TExtractBMXstartExtr* emxArray);
