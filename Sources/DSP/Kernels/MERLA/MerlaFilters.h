#pragma once
// What the MERLA counts and steps kernels share: the 129-tap high-pass FIR
// with its coefficient table, and the grid of 2-s epochs.

#include <cstdint>
#include <vector>

namespace merla {

constexpr int kFirLength = 129;
constexpr int kIirLength = 17;

// The full FIR table, mirrored from its 65 distinct values (Num[128 - k] = Num[k]).
const double* firCoefficients();
const double* iirNumerator();   // B
const double* iirDenominator(); // A, A[0] = 1

// accHP(n) = sum over k of Num[k] * acc(n - k), from rest; N outputs.
void firFilter(const double* Num, const double* acc, int32_t N, double* accHP);
// Transposed direct form of order 16 with a 17-value state, from rest.
void iirFilter(const double* B, const double* A, const double* x, int32_t N, double* y);

// Grid 1, 1 + 2fs, 1 + 4fs, ... up to N (with the colon tolerance at the end).
// Empty unless 2 fs is finite and at least one sample: a shorter epoch would
// make the grid enormous, or endless when 1 + 2fs rounds to 1.
void epochGrid(double fs, int32_t N, std::vector<double>& windows);

} // namespace merla
