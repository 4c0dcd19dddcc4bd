/*
 * Scales the input by a third, sums up to three neighbouring scaled samples for each position and
 * doubles the sum, by one of two routes chosen by length.
 */
#include "DSP/Kernels/Test/test_code_gen.h"

#include "DSP/Kernels/Common/KernelCommon.h"

namespace {
// Limits the 64-bit element count to 0..INT32_MAX before it is narrowed.
int32_T numel(const emxArray_real_T* a)
{
    const std::int64_t n = kernel_detail::elementCount(a->size, a->numDimensions);
    return n > 0 ? static_cast<int32_T>(n > INT32_MAX ? INT32_MAX : n) : 0;
}
} // namespace

void test_code_gen(const emxArray_real_T* input, emxArray_real_T* output)
{
    const int32_T n = numel(input);
    emxResize(output, 1, &n);

    const real_T third = 0.3333333333333333;
    const real_T* x = input->data;
    real_T* y = output->data;
    // Both routes add the same terms but in a different order, so the last digits may differ
    // between them.
    if (n > 5) {
        // Three passes, each adding the scaled input shifted by 0, 1 and 2.
        for (int32_T i = 0; i < n; ++i)
            y[i] = 0.0;
        for (int32_T shift = 0; shift < 3; ++shift) {
            for (int32_T i = 0; i + shift < n; ++i)
                y[i + shift] += x[i] * third;
        }
    } else {
        // Delay line of three slots: (c(i-2) + c(i-1)) + c(i).
        real_T older = 0.0;
        real_T old = 0.0;
        for (int32_T i = 0; i < n; ++i) {
            const real_T c = x[i] * third;
            y[i] = (older + old) + c;
            older = old;
            old = c;
        }
    }
    // Input 3, 6, 9 stands at 1, 3, 6 before this loop and at 2, 6, 12 after it.
    for (int32_T i = 0; i < n; ++i)
        y[i] += y[i];
}

void test_code_gen_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void test_code_gen_terminate()
{
}
