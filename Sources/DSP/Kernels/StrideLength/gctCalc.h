#pragma once
// Ground contact of one running foot sensor: toe-off and impact events from
// the earth-referenced acceleration, paired by the drift-free goniometer angle.

#include "DSP/Kernels/Common/KernelTypes.h"

// One detected step, in the unit of t.
struct struct_TgctCalc
{
    real_T tToeOff;
    real_T tImpact;
    real_T groundContactTime;
};

typedef emxArray<real_T> Array_real_TgctCalcgctCalc;
typedef emxArray<boolean_T> Array_boolean_TgctCalcgctCalc;
typedef emxArray<int32_T> Array_int32_TgctCalcgctCalc;
typedef emxArray<uint32_T> Array_uint32_TgctCalcgctCalc;
typedef emxArray<struct_TgctCalc> Array_struct_TgctCalcgctCalc;

// The five inputs are columns of one length n; inputs of different lengths
// give three empty outputs. Every call starts from scratch: no step spans
// two calls.
void gctCalc(const Array_real_TgctCalcgctCalc* t, const Array_real_TgctCalcgctCalc* accXER,
             const Array_real_TgctCalcgctCalc* accYER, const Array_real_TgctCalcgctCalc* accZER,
             const Array_real_TgctCalcgctCalc* gonioY, Array_real_TgctCalcgctCalc* tToeOff,
             Array_real_TgctCalcgctCalc* tImpact, Array_real_TgctCalcgctCalc* gct);

void gctCalc_initialize();
void gctCalc_terminate();

Array_real_TgctCalcgctCalc* CreateND_real_TgctCalc(int32_T numDimensions, const int32_T* size);
Array_real_TgctCalcgctCalc* Create_real_TgctCalc(int32_T rows, int32_T cols);
Array_real_TgctCalcgctCalc* CreateWrapperND_real_TgctCalc(real_T* data, int32_T numDimensions, const int32_T* size);
Array_real_TgctCalcgctCalc* CreateWrapper_real_TgctCalc(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TgctCalc(Array_real_TgctCalcgctCalc** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TgctCalc(Array_real_TgctCalcgctCalc* emxArray);

Array_uint32_TgctCalcgctCalc* CreateND_uint32_TgctCalc(int32_T numDimensions, const int32_T* size);
Array_uint32_TgctCalcgctCalc* Create_uint32_TgctCalc(int32_T rows, int32_T cols);
Array_uint32_TgctCalcgctCalc* CreateWrapperND_uint32_TgctCalc(uint32_T* data, int32_T numDimensions,
                                                              const int32_T* size);
Array_uint32_TgctCalcgctCalc* CreateWrapper_uint32_TgctCalc(uint32_T* data, int32_T rows, int32_T cols);
void InitArray_uint32_TgctCalc(Array_uint32_TgctCalcgctCalc** pEmxArray, int32_T numDimensions);
void DestroyArray_uint32_TgctCalc(Array_uint32_TgctCalcgctCalc* emxArray);
