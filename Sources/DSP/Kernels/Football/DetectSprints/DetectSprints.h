#pragma once
// Sprints in a speed series: maximal runs of samples above a speed threshold
// that last at least a minimum time.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TDetectSprintsDetect;
typedef emxArray_boolean_T Array_boolean_TDetectSprintsDet;
typedef emxArray_int32_T Array_int32_TDetectSprintsDetec;

// Sprints (rank 2) receives one row per sprint, in the order of the runs:
// start and end (1-based positions in V), maximum, mean, duration in seconds.
// Without a sprint it is 0 x 5.
void DetectSprints(const Array_real_TDetectSprintsDetect* V, real_T speed_t, real_T duration_t, real_T sf,
                   Array_real_TDetectSprintsDetect* Sprints);
void DetectSprints_initialize();
void DetectSprints_terminate();

Array_real_TDetectSprintsDetect* CreateND_real_TDetectSprints(int32_T numDimensions, const int32_T* size);
Array_real_TDetectSprintsDetect* Create_real_TDetectSprints(int32_T rows, int32_T cols);
Array_real_TDetectSprintsDetect* CreateWrapperND_real_TDetectSprints(real_T* data, int32_T numDimensions,
                                                                     const int32_T* size);
Array_real_TDetectSprintsDetect* CreateWrapper_real_TDetectSprints(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TDetectSprints(Array_real_TDetectSprintsDetect** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TDetectSprints(Array_real_TDetectSprintsDetect* emxArray);
