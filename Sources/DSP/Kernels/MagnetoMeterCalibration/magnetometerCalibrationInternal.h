#pragma once
// Building blocks of the calibration kernel, visible to its tests.

#include "DSP/Kernels/Common/KernelTypes.h"

namespace magcal {

// Eigen decomposition of a real 3 x 3 matrix (column-major). Symmetric input:
// real Schur decomposition (Hessenberg reduction, double-shift QR), D the
// diagonal with zero imaginary parts, V the Schur vectors; the eigenvalues
// come in the order the iteration leaves them. Non-finite input: V all NaN,
// D NaN on the diagonal. Non-symmetric finite input (never produced by the
// fit) is not decomposed and gets the NaN form as well.
void eig(const real_T A[9], creal_T V[9], creal_T D[9]);

// Turns a real quasi-triangular Schur form T with Schur vectors U into the
// complex triangular form, clearing each 2 x 2 block from the bottom up.
void realSchurToComplex(const real_T T[9], const real_T U[9], creal_T Tc[9], creal_T Uc[9]);

// Ellipsoid fit of m samples. Always writes centre and v; radii and evecs
// only when wanted.
void ellipsoid_fit(const real_T* x, const real_T* y, const real_T* z, std::int64_t m, real_T center[3],
                   creal_T radii[3], creal_T evecs[9], real_T v[9], bool wantAxes);

real_T rt_hypotd_snf(real_T u0, real_T u1);
void c_sqrt(creal_T* x);
// 1 / b by Smith's division.
creal_T reciprocal(creal_T b);

} // namespace magcal
