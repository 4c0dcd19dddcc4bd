#pragma once
// Correction of an evenly sampled cadence (rpm) against the periods measured
// by up to two magnet pick-ups.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TCorrectCadence;
typedef emxArray_boolean_T c_Array_boolean_TCorrectCadence;
typedef emxArray_int32_T Array_int32_TCorrectCadence;

// tCad, cad: cadence times and values; tmagPeriodN, magPeriodN: event times
// and periods (ms) of pick-up N. Outputs: tCadCorrect (copy of tCad),
// cadCorrect (corrected cadence), magInterpol (magnet cadence on the cadence
// grid). cad and the pick-up lists are working storage: events with a zero
// period are removed from them and cad is overwritten after the first pass.
// Fewer than two cadence samples, or a spacing that is not a positive finite
// number, give plain copies; a pick-up whose lists differ in length counts as
// empty.
void CorrectCadence(const Array_real_TCorrectCadence* tCad, Array_real_TCorrectCadence* cad,
                    Array_real_TCorrectCadence* tmagPeriod1, Array_real_TCorrectCadence* magPeriod1,
                    Array_real_TCorrectCadence* tmagPeriod2, Array_real_TCorrectCadence* magPeriod2,
                    Array_real_TCorrectCadence* tCadCorrect, Array_real_TCorrectCadence* cadCorrect,
                    Array_real_TCorrectCadence* magInterpol);
void CorrectCadence_initialize();
void CorrectCadence_terminate();

Array_real_TCorrectCadence* CreateND_real_TCorrectCadence(int32_T numDimensions, const int32_T* size);
Array_real_TCorrectCadence* Create_real_TCorrectCadence(int32_T rows, int32_T cols);
Array_real_TCorrectCadence* CreateWrapperND_real_TCorrectCadence(real_T* data, int32_T numDimensions,
                                                                 const int32_T* size);
Array_real_TCorrectCadence* CreateWrapper_real_TCorrectCadence(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TCorrectCadence(Array_real_TCorrectCadence** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TCorrectCadence(Array_real_TCorrectCadence* emxArray);
