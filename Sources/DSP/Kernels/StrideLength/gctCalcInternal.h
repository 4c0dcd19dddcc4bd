#pragma once
// Stages of gctCalc, visible to the tests.

#include <cstdint>
#include <vector>

namespace gctcalc {

constexpr int32_t kMovmeanBefore = 1000;
constexpr int32_t kMovmeanAfter = 999;
constexpr int32_t kShift = 100;

// Mean over [i - 1000, i + 999], shrinking at both ends; each window summed
// afresh in position order.
void movmean(const double* x, int32_t n, double* out);
// Ninth-order low-pass (0.02 of Nyquist) from rest; f gets n values.
void lowPassFilter(const double* x, int32_t n, double* f);
// The shifted detection signal whose peaks mark the foot events: n values
// for n > 100, otherwise 100 zeros.
void detectionSignal(const double* accX, const double* accY, const double* accZ, int32_t n,
                     std::vector<double>& detection);

} // namespace gctcalc
