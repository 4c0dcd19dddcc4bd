#pragma once
// Process-wide non-finite constants of the kernels. They stay zero until the
// first kernel initialize sets them; they are written exactly once per
// process, so later initialize calls (some callers initialize around every
// call) never write while another thread's kernel reads them.

#include "DSP/Kernels/Common/KernelTypes.h"

extern real_T rtInf;
extern real_T rtMinusInf;
extern real_T rtNaN;
extern real32_T rtInfF;
extern real32_T rtMinusInfF;
extern real32_T rtNaNF;

// Sets all six constants on the first call of the process; later calls do
// nothing. The argument (the size of a double) is not used.
void rt_InitInfAndNaN(std::size_t realSize);

real_T rtGetInf();
real32_T rtGetInfF();
real_T rtGetMinusInf();
real32_T rtGetMinusInfF();
real_T rtGetNaN();    // 0xFFF8000000000000
real32_T rtGetNaNF(); // 0xFFC00000

boolean_T rtIsInf(real_T value);
boolean_T rtIsInfF(real32_T value);
boolean_T rtIsNaN(real_T value);
boolean_T rtIsNaNF(real32_T value);
