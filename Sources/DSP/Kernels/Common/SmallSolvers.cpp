/*
 * Solves one small dense system on a local copy, so A stays unchanged. Rows are never moved: r1,
 * r2 and r3 hold their pivot order instead.
 */
#include "DSP/Kernels/Common/SmallSolvers.h"

#include <cmath>
#include <cstring>

void solve3x3(const real_T A[9], const real_T B[3], real_T Y[3])
{
    real_T a[9];
    std::memcpy(a, A, sizeof a);
    int r1 = 0;
    int r2 = 1;
    int r3 = 2;
    real_T maxval = std::fabs(a[0]);
    const real_T a21 = std::fabs(a[1]);
    if (a21 > maxval) {
        maxval = a21;
        r1 = 1;
        r2 = 0;
    }
    if (std::fabs(a[2]) > maxval) {
        r1 = 2;
        r2 = 1;
        r3 = 0;
    }
    // The multipliers overwrite the eliminated entries, where the forward step on B picks them up.
    a[r2] /= a[r1];
    a[r3] /= a[r1];
    a[3 + r2] -= a[r2] * a[3 + r1];
    a[3 + r3] -= a[r3] * a[3 + r1];
    a[6 + r2] -= a[r2] * a[6 + r1];
    a[6 + r3] -= a[r3] * a[6 + r1];
    if (std::fabs(a[3 + r3]) > std::fabs(a[3 + r2])) {
        const int t = r2;
        r2 = r3;
        r3 = t;
    }
    a[3 + r3] /= a[3 + r2];
    a[6 + r3] -= a[3 + r3] * a[6 + r2];

    // Y is written while B is still being read, so the two must not overlap.
    Y[1] = B[r2] - B[r1] * a[r2];
    Y[2] = (B[r3] - B[r1] * a[r3]) - Y[1] * a[3 + r3];
    Y[2] /= a[6 + r3];
    Y[0] = B[r1] - Y[2] * a[6 + r1];
    Y[1] -= Y[2] * a[6 + r2];
    Y[1] /= a[3 + r2];
    Y[0] -= Y[1] * a[3 + r1];
    Y[0] /= a[r1];
}
