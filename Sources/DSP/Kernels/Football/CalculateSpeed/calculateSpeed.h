#pragma once
// Smoothed speed (km/h) and heading (degrees) of a UWB tag from its planar
// positions at a fixed rate.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TcalculateSpeedcalcu;
typedef emxArray_boolean_T Array_boolean_TcalculateSpeedca;
typedef emxArray_int32_T Array_int32_TcalculateSpeedcalc;

// X, Y: n positions in metres, sf the sampling rate in Hz. V and A receive
// n - 1 speeds and headings, element k for the step from position k to k + 1.
// Fewer than 17 positions, or X and Y of different lengths, give empty V and A.
void calculateSpeed(const Array_real_TcalculateSpeedcalcu* X, const Array_real_TcalculateSpeedcalcu* Y, real_T sf,
                    Array_real_TcalculateSpeedcalcu* V, Array_real_TcalculateSpeedcalcu* A);
void calculateSpeed_initialize();
void calculateSpeed_terminate();

Array_real_TcalculateSpeedcalcu* CreateND_real_TcalculateSpeed(int32_T numDimensions, const int32_T* size);
Array_real_TcalculateSpeedcalcu* Create_real_TcalculateSpeed(int32_T rows, int32_T cols);
Array_real_TcalculateSpeedcalcu* CreateWrapperND_real_TcalculateSpeed(real_T* data, int32_T numDimensions,
                                                                      const int32_T* size);
Array_real_TcalculateSpeedcalcu* CreateWrapper_real_TcalculateSpeed(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TcalculateSpeed(Array_real_TcalculateSpeedcalcu* emxArray);
