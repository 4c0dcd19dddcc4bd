#pragma once
// Smallest member of the kernel set: a causal three-sample moving average,
// doubled. It works on the generic double record and its array functions.

#include "DSP/Kernels/Common/KernelTypes.h"

// output (rank 1) receives n values: 2 * (x(i) + x(i-1) + x(i-2)) / 3, the
// first two using only the samples that exist.
void test_code_gen(const emxArray_real_T* input, emxArray_real_T* output);
void test_code_gen_initialize();
void test_code_gen_terminate();
