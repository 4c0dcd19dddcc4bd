#pragma once

#include "DSP/Kernels/Common/KernelTypes.h"

// Solves the 3 x 3 system A Y = B (A column-major) by Gaussian elimination
// with partial pivoting: a row becomes pivot only when its magnitude is
// strictly larger. No singularity check: a singular A gives NaN or infinite Y.
void solve3x3(const real_T A[9], const real_T B[3], real_T Y[3]);
