#pragma once

#include "DSP/Kernels/Common/KernelTypes.h"

// str2double on n characters of plain text.
creal_T str2doubleText(const char* s, int32_T n);
