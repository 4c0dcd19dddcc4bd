#pragma once
// Pass table of the football pass step, from a table of ball contacts and a
// table of team ids.

#include "DSP/Kernels/Common/KernelTypes.h"

typedef emxArray_real_T Array_real_TDetectPassesDetectP;
typedef emxArray_boolean_T Array_boolean_TDetectPassesDete;
typedef emxArray_int32_T Array_int32_TDetectPassesDetect;
typedef emxArray_int8_T Array_int8_TDetectPassesDetectP;
typedef emxArray_char_T Array_char_TDetectPassesDetectP;

// BC (rank 2, column 2 the contact code) keeps only its rows with a non-zero
// code; a BC without a second column has no codes and is left as it is.
// Passes (rank 2) receives 0, 4 or r rows x 12 of the fixed pass numbering.
// The third argument is not read.
void DetectPasses(Array_real_TDetectPassesDetectP* BC, const Array_real_TDetectPassesDetectP* teams_ID, real_T unused,
                  Array_real_TDetectPassesDetectP* Passes);
void DetectPasses_initialize();
void DetectPasses_terminate();

// Reads one real or complex number from a character row (its elements in
// order); NaN with imaginary part 0 when the text is not a number.
creal_T str2double(const Array_char_TDetectPassesDetectP* s);

Array_real_TDetectPassesDetectP* CreateND_real_TDetectPasses(int32_T numDimensions, const int32_T* size);
Array_real_TDetectPassesDetectP* Create_real_TDetectPasses(int32_T rows, int32_T cols);
Array_real_TDetectPassesDetectP* CreateWrapperND_real_TDetectPasses(real_T* data, int32_T numDimensions,
                                                                    const int32_T* size);
Array_real_TDetectPassesDetectP* CreateWrapper_real_TDetectPasses(real_T* data, int32_T rows, int32_T cols);
void InitArray_real_TDetectPasses(Array_real_TDetectPassesDetectP** pEmxArray, int32_T numDimensions);
void DestroyArray_real_TDetectPasses(Array_real_TDetectPassesDetectP* emxArray);
