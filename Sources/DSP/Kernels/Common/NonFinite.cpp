/*
 * Takes infinities from numeric_limits and NaNs from fixed bit patterns, and publishes them once
 * through the globals. The infinity tests compare with those globals, so they need
 * rt_InitInfAndNaN to have run first; the NaN tests need no setup.
 */
#include "DSP/Kernels/Common/NonFinite.h"

#include <cstring>
#include <limits>
#include <mutex>

real_T rtInf = 0.0;
real_T rtMinusInf = 0.0;
real_T rtNaN = 0.0;
real32_T rtInfF = 0.0F;
real32_T rtMinusInfF = 0.0F;
real32_T rtNaNF = 0.0F;

namespace {
std::once_flag nonFiniteOnce;

real_T doubleFromBits(std::uint64_t bits)
{
    real_T value;
    // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

real32_T floatFromBits(std::uint32_t bits)
{
    real32_T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

void rt_InitInfAndNaN(std::size_t realSize)
{
    (void)realSize;
    // Threads that arrive during the first call wait here until all six constants are written.
    std::call_once(nonFiniteOnce, [] {
        rtNaN = rtGetNaN();
        rtNaNF = rtGetNaNF();
        rtInf = rtGetInf();
        rtInfF = rtGetInfF();
        rtMinusInf = rtGetMinusInf();
        rtMinusInfF = rtGetMinusInfF();
    });
}

real_T rtGetInf()
{
    return std::numeric_limits<real_T>::infinity();
}

real32_T rtGetInfF()
{
    return std::numeric_limits<real32_T>::infinity();
}

real_T rtGetMinusInf()
{
    return -std::numeric_limits<real_T>::infinity();
}

real32_T rtGetMinusInfF()
{
    return -std::numeric_limits<real32_T>::infinity();
}

real_T rtGetNaN()
{
    return doubleFromBits(0xFFF8000000000000ULL);
}

real32_T rtGetNaNF()
{
    return floatFromBits(0xFFC00000U);
}

boolean_T rtIsInf(real_T value)
{
    return (value == rtInf || value == rtMinusInf) ? 1U : 0U;
}

boolean_T rtIsInfF(real32_T value)
{
    return (value == rtInfF || value == rtMinusInfF) ? 1U : 0U;
}

boolean_T rtIsNaN(real_T value)
{
    // Only a NaN differs from itself, so infinities give 0.
    return (value != value) ? 1U : 0U;
}

boolean_T rtIsNaNF(real32_T value)
{
    return (value != value) ? 1U : 0U;
}
