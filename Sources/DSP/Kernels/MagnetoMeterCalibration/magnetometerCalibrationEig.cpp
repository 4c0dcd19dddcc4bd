// Eigen solver of the calibration kernel: for the symmetric 3 x 3 matrices
// the fit produces, a real Schur decomposition (Householder reduction to
// Hessenberg form, double-shift QR with Schur vectors, 2 x 2 standardisation)
// followed by the real-to-complex Schur conversion. The eigenvalue order and
// the eigenvector signs are the ones the iteration leaves; they go into the
// stored calibration record, so no library solver stands in for this one.
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibrationInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace magcal {

namespace {

// kSafeMin is the smallest normal double and kUlp is 2^-52, the gap between 1 and the next double.
// The deflation and rescaling limits below are derived from these two.
constexpr real_T kSafeMin = 2.2250738585072014e-308;
constexpr real_T kUlp = 2.220446049250313e-16;
// Smallest safe subdiagonal for a 3 x 3 matrix: kSafeMin * (3 / kUlp).
constexpr real_T kSmallNum = 3.006252540013459e-292;
// Reflector rescaling bounds: kSafeMin / kUlp and its reciprocal.
constexpr real_T kLarfgMin = 1.0020841800044864e-292;
constexpr real_T kLarfgScale = 9.9792015476736e+291;
// Rotation scaling bounds of the complex plane rotation.
constexpr real_T kSafeMin2 = 2.0041683600089728e-146;
// The two bounds are reciprocals, so scaling by one undoes scaling by the other. Squares of values
// between them, about 4e-292 up to 2.5e291, neither underflow nor overflow, which is what xzlartg
// needs before it forms squared moduli.
constexpr real_T kSafeMax2 = 4.9896007738368e+145;

// Column-major access with zero-based indices: at(m, 2, 1) is m[5]. The prose comments count rows
// and columns from 1, the code from 0.
inline real_T& at(real_T* m, int row, int col)
{
    return m[row + 3 * col];
}

// 2-norm of a one-element vector.
real_T xnrm2(const real_T* x)
{
    return std::fabs(x[0]);
}

// Scaled 2-norm of a two-element vector.
real_T b_xnrm2(const real_T* x)
{
    // y holds the sum of squares divided by scale squared, where scale is the largest magnitude so
    // far, so no raw square can overflow. For (3, 4), y is 1 with scale 3, then 1 + 0.75 * 0.75 =
    // 1.5625 with scale 4, giving 4 * 1.25 = 5. A zero vector leaves y at 0 and returns 0.
    real_T y = 0.0;
    real_T scale = 2.2250738585072014e-308;
    for (int k = 0; k < 2; ++k) {
        const real_T absxk = std::fabs(x[k]);
        if (absxk > scale) {
            const real_T t = scale / absxk;
            y = 1.0 + y * t * t;
            scale = absxk;
        } else {
            const real_T t = absxk / scale;
            y += t * t;
        }
    }
    return scale * std::sqrt(y);
}

// Elementary reflector H = I - tau (1, x)(1, x)^T with H (alpha, x) = (beta, 0);
// n is the reflector's order (x holds n - 1 elements). alpha becomes beta.
real_T xzlarfg(int n, real_T* alpha1, real_T* x)
{
    if (n <= 1)
        return 0.0;
    real_T xnorm = (n == 2) ? xnrm2(x) : b_xnrm2(x);
    // With nothing to eliminate the reflector is the identity. The returned tau of 0 tells the
    // caller so, and alpha and x stay untouched.
    if (xnorm == 0.0)
        return 0.0;
    // beta gets the sign opposite to alpha, so alpha - beta adds two magnitudes and loses no
    // digits. For alpha = 3 and x = (4), beta is -5, tau is (-5 - 3) / -5 = 1.6 and x becomes 4 /
    // 8 = 0.5.
    real_T beta1 = rt_hypotd_snf(*alpha1, xnorm);
    if (*alpha1 >= 0.0)
        beta1 = -beta1;
    int knt = 0;
    if (std::fabs(beta1) < kLarfgMin) {
        // Tiny norm: scale up until beta is safe (no round limit; beta grows
        // by about 1e292 per round, so this ends after a round or two).
        do {
            ++knt;
            for (int k = 0; k < n - 1; ++k)
                x[k] *= kLarfgScale;
            beta1 *= kLarfgScale;
            *alpha1 *= kLarfgScale;
        } while (std::fabs(beta1) < kLarfgMin);
        // The norm is taken again from the scaled elements because the first one came from tiny
        // numbers with few significant digits. tau and x do not depend on the common scale; only
        // beta has to be scaled back, once per round counted in knt.
        xnorm = (n == 2) ? xnrm2(x) : b_xnrm2(x);
        beta1 = rt_hypotd_snf(*alpha1, xnorm);
        if (*alpha1 >= 0.0)
            beta1 = -beta1;
    }
    const real_T tau = (beta1 - *alpha1) / beta1;
    const real_T a = 1.0 / (*alpha1 - beta1);
    for (int k = 0; k < n - 1; ++k)
        x[k] *= a;
    for (int k = 0; k < knt; ++k)
        beta1 *= kLarfgMin;
    *alpha1 = beta1;
    return tau;
}

// A + alpha * x * y^T on the columns col0 .. col0 + ny - 1 and rows
// row0 .. row0 + nx - 1 of a three-row matrix; zero entries of y skipped.
void xgerc(int nx, int ny, real_T alpha, const real_T* xv, const real_T* yv, real_T* A, int row0, int col0)
{
    for (int j = 0; j < ny; ++j) {
        // A zero in y would add only zeros to its column, so the column is skipped.
        if (yv[j] != 0.0) {
            const real_T temp = yv[j] * alpha;
            for (int i = 0; i < nx; ++i)
                at(A, row0 + i, col0 + j) += xv[i] * temp;
        }
    }
}

// Hessenberg reduction of a 3 x 3 matrix with the orthogonal factor: one
// reflector on rows 2 and 3 of column 1, applied from both sides.
void hessenbergReduction(real_T a[9], real_T q[9])
{
    // xzlarfg works on a copy of the subdiagonal element and overwrites a[2] with the reflector's
    // second component. That component is saved in v before the updates, and a[2] keeps it until
    // xhseqr clears the position.
    real_T alpha1 = a[1];
    const real_T tau = xzlarfg(2, &alpha1, &a[2]);
    const real_T v[2] = {1.0, a[2]};
    if (tau != 0.0) {
        // From the right on columns 2 and 3, all rows.
        real_T work[3];
        // The right and left products together make a similarity transform, which keeps the
        // eigenvalues. The left product leaves out column 1, because its outcome is already known:
        // alpha1 in row 2 and zero in row 3.
        for (int i = 0; i < 3; ++i) {
            work[i] = 0.0;
            for (int j = 0; j < 2; ++j)
                work[i] += at(a, i, 1 + j) * v[j];
        }
        xgerc(3, 2, -tau, work, v, a, 0, 1);
        // From the left on rows 2 and 3 of columns 2 and 3.
        real_T w[2];
        for (int j = 0; j < 2; ++j) {
            w[j] = 0.0;
            for (int i = 0; i < 2; ++i)
                w[j] += at(a, 1 + i, 1 + j) * v[i];
        }
        xgerc(2, 2, -tau, v, w, a, 1, 1);
    }
    // Column 1 after the reflection has the new subdiagonal element here.
    a[1] = alpha1;

    // Orthogonal factor: identity outside rows and columns 2 and 3.
    std::memset(q, 0, 9 * sizeof(real_T));
    q[0] = 1.0;
    // The last column starts as the unit vector and the reflector is applied to it, giving -tau *
    // v2 and 1 - tau * v2 * v2. Column 2 then follows directly as 1 - tau and -tau * v2. For a
    // first column ending in (3, 4), tau = 1.6 and v2 = 0.5 give the block [-0.6 -0.8; -0.8 0.6].
    at(q, 1, 2) = 0.0;
    at(q, 2, 2) = 1.0;
    if (tau != 0.0) {
        real_T work = 0.0;
        work += at(q, 1, 2) * v[0];
        work += at(q, 2, 2) * v[1];
        if (work != 0.0) {
            const real_T temp = work * -tau;
            at(q, 1, 2) += v[0] * temp;
            at(q, 2, 2) += v[1] * temp;
        }
    }
    // When tau is 0 both lines still hold: the product is a zero and the diagonal is 1, so q is
    // the identity.
    at(q, 2, 1) = v[1] * -tau;
    at(q, 1, 1) = 1.0 - tau;
}

// Returns 1 or -1 and not 0, since a zero yields the sign of its own sign bit.
inline real_T signOf(real_T x)
{
    return std::copysign(1.0, x);
}

// Schur factorisation of a real 2 x 2 block [a b; c d] in standard form.
void xdlanv2(real_T* a, real_T* b, real_T* c, real_T* d, real_T* rt1r, real_T* rt1i, real_T* rt2r, real_T* rt2i,
             real_T* cs, real_T* sn)
{
    // The rotation (cs, sn) returned here turns the input block into the output block, and xhseqr
    // must apply the same rotation to the rest of h and to z. Afterwards either c is 0, with real
    // eigenvalues a and d, or a equals d and b and c have opposite signs, which marks a complex
    // pair.
    const real_T eps = 2.2204460492503131e-16;
    if (*c == 0.0) {
        *cs = 1.0;
        *sn = 0.0;
    } else if (*b == 0.0) {
        *cs = 0.0;
        *sn = 1.0;
        // The block is lower triangular, so exchanging both rows and columns makes it upper
        // triangular. The diagonal elements swap places and the off-diagonal one changes sign.
        const real_T temp = *d;
        *d = *a;
        *a = temp;
        *b = -*c;
        *c = 0.0;
    } else if ((*a - *d) == 0.0 && signOf(*b) != signOf(*c)) {
        *cs = 1.0;
        *sn = 0.0;
    } else {
        // z is (p * p + b * c) / scale, where p is half the diagonal difference: its sign
        // separates real from complex eigenvalues. bcmis carries the sign of b * c, and dividing
        // by scale before multiplying keeps the products in range.
        const real_T temp = *a - *d;
        real_T p = 0.5 * temp;
        const real_T bcmax = std::max(std::fabs(*b), std::fabs(*c));
        const real_T bcmis = std::min(std::fabs(*b), std::fabs(*c)) * signOf(*b) * signOf(*c);
        const real_T scale = std::max(std::fabs(p), bcmax);
        real_T z = (p / scale) * p + (bcmax / scale) * bcmis;
        // For [2 1; 1 2], p = 0 and scale = 1, so z = 1 and the real branch runs. It sets a = 2 +
        // 1 = 3 and d = 2 - 1 = 1, with cs and sn both about 0.7071. Giving the root the sign of p
        // avoids cancellation in z.
        if (z >= 4.0 * eps) {
            // Real eigenvalues.
            z = p + std::copysign(std::sqrt(scale) * std::sqrt(z), p);
            *a = *d + z;
            *d -= (bcmax / z) * bcmis;
            const real_T tau = rt_hypotd_snf(*c, z);
            *cs = z / tau;
            *sn = *c / tau;
            *b -= *c;
            *c = 0.0;
        } else {
            // Complex or almost equal real eigenvalues: equal diagonal.
            const real_T sigma = *b + *c;
            // The rotation angle is chosen to make the two diagonal elements equal. tau is the
            // length of (b + c, a - d).
            const real_T tau = rt_hypotd_snf(sigma, temp);
            *cs = std::sqrt(0.5 * (1.0 + std::fabs(sigma) / tau));
            *sn = -(p / (tau * *cs)) * signOf(sigma);
            // These four values are the block times the rotation from the right; the assignments
            // after them apply its transpose from the left. All four are computed first because
            // each assignment overwrites an input.
            const real_T aa = *a * *cs + *b * *sn;
            const real_T bb = -*a * *sn + *b * *cs;
            const real_T cc = *c * *cs + *d * *sn;
            const real_T dd = -*c * *sn + *d * *cs;
            *a = aa * *cs + cc * *sn;
            *b = bb * *cs + dd * *sn;
            *c = -aa * *sn + cc * *cs;
            *d = -bb * *sn + dd * *cs;
            // The diagonal elements are equal except for rounding, so their mean replaces both.
            // Later tests rely on exact equality.
            const real_T mid = 0.5 * (*a + *d);
            *a = mid;
            *d = mid;
            if (*c != 0.0) {
                if (*b != 0.0) {
                    // Off-diagonal elements of equal sign mean real eigenvalues mid + p and mid -
                    // p, where p is the root of b * c. A second rotation makes the block
                    // triangular, and its angle is merged into cs and sn so that the caller
                    // applies just one rotation.
                    if (signOf(*b) == signOf(*c)) {
                        // Real eigenvalues: upper triangular form.
                        const real_T sab = std::sqrt(std::fabs(*b));
                        const real_T sac = std::sqrt(std::fabs(*c));
                        p = std::copysign(sab * sac, *c);
                        const real_T tau2 = 1.0 / std::sqrt(std::fabs(*b + *c));
                        *a = mid + p;
                        *d = mid - p;
                        *b -= *c;
                        *c = 0.0;
                        const real_T cs1 = sab * tau2;
                        const real_T sn1 = sac * tau2;
                        const real_T t = *cs * cs1 - *sn * sn1;
                        *sn = *cs * sn1 + *sn * cs1;
                        *cs = t;
                    }
                } else {
                    *b = -*c;
                    *c = 0.0;
                    // A zero b with a nonzero c is lower triangular, so a quarter turn is combined
                    // with the rotation found so far.
                    const real_T t = *cs;
                    *cs = -*sn;
                    *sn = t;
                }
            }
        }
    }
    *rt1r = *a;
    *rt2r = *d;
    if (*c == 0.0) {
        *rt1i = 0.0;
        *rt2i = 0.0;
    } else {
        *rt1i = std::sqrt(std::fabs(*b)) * std::sqrt(std::fabs(*c));
        *rt2i = -*rt1i;
    }
}

// Plane rotation of two strided vectors.
void drot(int n, real_T* x, int incx, real_T* y, int incy, real_T c, real_T s)
{
    for (int k = 0; k < n; ++k) {
        // temp keeps the new x value back until y has been computed from the old one. With n at 0
        // or below nothing is touched.
        const real_T temp = c * *x + s * *y;
        *y = c * *y - s * *x;
        *x = temp;
        x += incx;
        y += incy;
    }
}

// Double-shift QR iteration with Schur vectors on a 3 x 3 Hessenberg matrix.
// At most 31 sweeps per eigenvalue; an eigenvalue that does not converge
// ends the iteration and the matrices stay as they are.
void xhseqr(real_T h[9], real_T z[9])
{
    const int n = 3;
    // hessenbergReduction left its reflector component at this position. The iteration assumes a
    // true Hessenberg matrix, so it must be cleared first.
    at(h, 2, 0) = 0.0;
    int i = n - 1;
    // i is the last row of the block still to be solved. Rows below it are finished, and each pass
    // of this loop splits off one or two eigenvalues at the bottom.
    while (i >= 0) {
        int l = 0;
        bool split = false;
        for (int its = 0; its <= 30; ++its) {
            // A single small subdiagonal element.
            int k;
            // The scan runs upwards from row i and stops at the first negligible subdiagonal
            // element. If it finds none, k ends at l and the active block keeps its start.
            for (k = i; k > l; --k) {
                const real_T hkk1 = std::fabs(at(h, k, k - 1));
                if (hkk1 <= kSmallNum)
                    break;
                real_T tst = std::fabs(at(h, k - 1, k - 1)) + std::fabs(at(h, k, k));
                // Both neighbouring diagonal elements are zero and give no measure of size, so the
                // adjoining subdiagonal elements are used where they exist.
                if (tst == 0.0) {
                    if (k - 2 >= 0)
                        tst += std::fabs(at(h, k - 1, k - 2));
                    if (k + 1 <= n - 1)
                        tst += std::fabs(at(h, k + 1, k));
                }
                // Being small against the diagonal is not enough. The second test also weighs the
                // product of the two off-diagonal elements against the diagonal difference, so
                // that an element is dropped only when this hardly moves the eigenvalues.
                if (hkk1 <= kUlp * tst) {
                    const real_T hk1k = std::fabs(at(h, k - 1, k));
                    const real_T ab = std::max(hkk1, hk1k);
                    const real_T ba = std::min(hkk1, hk1k);
                    const real_T diff = std::fabs(at(h, k - 1, k - 1) - at(h, k, k));
                    const real_T aa = std::max(std::fabs(at(h, k, k)), diff);
                    const real_T bb = std::min(std::fabs(at(h, k, k)), diff);
                    const real_T s = aa + ab;
                    if (ba * (ab / s) <= std::max(kSmallNum, kUlp * (bb * (aa / s))))
                        break;
                }
            }
            l = k;
            // Writing an exact zero decouples the blocks, and the later conversion to complex form
            // tests for exact zeros.
            if (l > 0)
                at(h, l, l - 1) = 0.0;
            // l equal to i means one eigenvalue has split off, l equal to i - 1 means a pair. If
            // neither holds, the block has three rows, so in this 3 x 3 solver a sweep runs only
            // with i = 2 and l = 0.
            if (l >= i - 1) {
                split = true;
                break;
            }

            real_T h11;
            real_T h12;
            real_T h21;
            real_T h22;
            // After 10 and after 20 sweeps without a split, a made-up shift block replaces the
            // usual one, because the regular shifts can fall into a cycle. The first is built from
            // the top of the active block, the second from its bottom.
            if (its == 10) {
                const real_T s = std::fabs(at(h, l + 1, l)) + std::fabs(at(h, l + 2, l + 1));
                h11 = 0.75 * s + at(h, l, l);
                h12 = -0.4375 * s;
                h21 = s;
                h22 = h11;
            } else if (its == 20) {
                const real_T s = std::fabs(at(h, i, i - 1)) + std::fabs(at(h, i - 1, i - 2));
                h11 = 0.75 * s + at(h, i, i);
                h12 = -0.4375 * s;
                h21 = s;
                h22 = h11;
            } else {
                h11 = at(h, i - 1, i - 1);
                h21 = at(h, i, i - 1);
                h12 = at(h, i - 1, i);
                h22 = at(h, i, i);
            }
            // Dividing the shift block by the sum of its magnitudes keeps the determinant from
            // overflowing or underflowing. The shifts are multiplied by s again below.
            const real_T s = std::fabs(h11) + std::fabs(h12) + std::fabs(h21) + std::fabs(h22);
            real_T rt1r;
            real_T rt1i;
            real_T rt2r;
            real_T rt2i;
            if (s == 0.0) {
                rt1r = 0.0;
                rt1i = 0.0;
                rt2r = 0.0;
                rt2i = 0.0;
            } else {
                h11 /= s;
                h21 /= s;
                h12 /= s;
                h22 /= s;
                // tr is half the trace, and det is the determinant after tr has been subtracted
                // from the diagonal. The eigenvalues are therefore tr plus or minus the root of
                // -det, and det >= 0 gives a complex pair or a double root.
                const real_T tr = (h11 + h22) / 2.0;
                const real_T det = (h11 - tr) * (h22 - tr) - h12 * h21;
                const real_T rtdisc = std::sqrt(std::fabs(det));
                if (det >= 0.0) {
                    rt1r = tr * s;
                    rt2r = rt1r;
                    rt1i = rtdisc * s;
                    rt2i = -rt1i;
                } else {
                    rt1r = tr + rtdisc;
                    rt2r = tr - rtdisc;
                    // Of two real shifts the one nearer to h22 is used twice, which speeds
                    // convergence at the bottom. For [3 2; 2 0], s is 7 and the candidates are 4/7
                    // and -1/7. h22 is 0, so both shifts become -1.
                    if (std::fabs(rt1r - h22) <= std::fabs(rt2r - h22)) {
                        rt1r *= s;
                        rt2r = rt1r;
                    } else {
                        rt2r *= s;
                        rt1r = rt2r;
                    }
                    rt1i = 0.0;
                    rt2i = 0.0;
                }
            }

            // Two consecutive small subdiagonal elements.
            int m;
            real_T v[3];
            for (m = i - 2; m >= l; --m) {
                // v is a multiple of the first column of (H - shift1)(H - shift2), worked out
                // without forming the product. Complex shifts come as a conjugate pair, so the
                // arithmetic stays real.
                real_T h21s = at(h, m + 1, m);
                real_T s2 = std::fabs(at(h, m, m) - rt2r) + std::fabs(rt2i) + std::fabs(h21s);
                h21s = at(h, m + 1, m) / s2;
                v[0] = h21s * at(h, m, m + 1) + (at(h, m, m) - rt1r) * ((at(h, m, m) - rt2r) / s2) - rt1i * (rt2i / s2);
                v[1] = h21s * (((at(h, m, m) + at(h, m + 1, m + 1)) - rt1r) - rt2r);
                v[2] = h21s * at(h, m + 2, m + 1);
                // Only the direction of v matters to the reflector, so it is scaled to a magnitude
                // sum of 1.
                s2 = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
                v[0] /= s2;
                v[1] /= s2;
                v[2] /= s2;
                if (m == l)
                    break;
                const real_T h00 = std::fabs(at(h, m, m - 1)) * (std::fabs(v[1]) + std::fabs(v[2]));
                const real_T h01 =
                    kUlp * std::fabs(v[0])
                    * (std::fabs(at(h, m - 1, m - 1)) + std::fabs(at(h, m, m)) + std::fabs(at(h, m + 1, m + 1)));
                if (h00 <= h01)
                    break;
            }

            // Double-shift QR sweep, chasing the bulge down.
            for (int kk = m; kk <= i - 1; ++kk) {
                // With i = 2 and m = 0 the sweep has two steps: a reflector of order 3 at kk = 0,
                // then one of order 2 at kk = 1. The second removes the bulge that the first
                // creates below the subdiagonal.
                const int nr = std::min(3, i - kk + 1);
                if (kk > m) {
                    for (int t = 0; t < nr; ++t)
                        v[t] = at(h, kk + t, kk - 1);
                }
                real_T alpha = v[0];
                const real_T t1 = xzlarfg(nr, &alpha, &v[1]);
                v[0] = alpha;
                if (kk > m) {
                    // The reflector maps the old column to (beta, 0, 0). Those values are written
                    // directly, because the row update below starts at column kk and does not
                    // reach column kk - 1.
                    at(h, kk, kk - 1) = v[0];
                    at(h, kk + 1, kk - 1) = 0.0;
                    if (kk < i - 1)
                        at(h, kk + 2, kk - 1) = 0.0;
                } else if (m > l) {
                    at(h, kk, kk - 1) *= (1.0 - t1);
                }
                const real_T v2 = v[1];
                const real_T t2 = t1 * v2;
                if (nr == 3) {
                    const real_T v3 = v[2];
                    const real_T t3 = t1 * v3;
                    // The rows are updated out to the last column and the columns from row 0,
                    // beyond the active block, because the full Schur form is wanted and not just
                    // the eigenvalues.
                    for (int j = kk; j <= n - 1; ++j) {
                        const real_T sum = at(h, kk, j) + v2 * at(h, kk + 1, j) + v3 * at(h, kk + 2, j);
                        at(h, kk, j) -= sum * t1;
                        at(h, kk + 1, j) -= sum * t2;
                        at(h, kk + 2, j) -= sum * t3;
                    }
                    // Below this row the three columns hold only zeros, so there is nothing to
                    // update.
                    const int last = std::min(kk + 3, i);
                    for (int j = 0; j <= last; ++j) {
                        const real_T sum = at(h, j, kk) + v2 * at(h, j, kk + 1) + v3 * at(h, j, kk + 2);
                        at(h, j, kk) -= sum * t1;
                        at(h, j, kk + 1) -= sum * t2;
                        at(h, j, kk + 2) -= sum * t3;
                    }
                    // The same reflector is gathered in z from the right, so z * h * z^T stays
                    // equal to the original matrix up to rounding.
                    for (int j = 0; j < n; ++j) {
                        const real_T sum = at(z, j, kk) + v2 * at(z, j, kk + 1) + v3 * at(z, j, kk + 2);
                        at(z, j, kk) -= sum * t1;
                        at(z, j, kk + 1) -= sum * t2;
                        at(z, j, kk + 2) -= sum * t3;
                    }
                } else if (nr == 2) {
                    for (int j = kk; j <= n - 1; ++j) {
                        const real_T sum = at(h, kk, j) + v2 * at(h, kk + 1, j);
                        at(h, kk, j) -= sum * t1;
                        at(h, kk + 1, j) -= sum * t2;
                    }
                    for (int j = 0; j <= i; ++j) {
                        const real_T sum = at(h, j, kk) + v2 * at(h, j, kk + 1);
                        at(h, j, kk) -= sum * t1;
                        at(h, j, kk + 1) -= sum * t2;
                    }
                    for (int j = 0; j < n; ++j) {
                        const real_T sum = at(z, j, kk) + v2 * at(z, j, kk + 1);
                        at(z, j, kk) -= sum * t1;
                        at(z, j, kk + 1) -= sum * t2;
                    }
                }
            }
        }
        if (!split)
            return;

        // With l equal to i the diagonal element is already an eigenvalue and no rotation is
        // needed.
        if (l == i - 1) {
            // A 2 x 2 block has split off: standardise it.
            real_T a = at(h, i - 1, i - 1);
            real_T b = at(h, i - 1, i);
            real_T c = at(h, i, i - 1);
            real_T d = at(h, i, i);
            real_T rt1r;
            real_T rt1i;
            real_T rt2r;
            real_T rt2i;
            real_T cs;
            real_T sn;
            xdlanv2(&a, &b, &c, &d, &rt1r, &rt1i, &rt2r, &rt2i, &cs, &sn);
            at(h, i - 1, i - 1) = a;
            at(h, i - 1, i) = b;
            at(h, i, i - 1) = c;
            at(h, i, i) = d;
            if (n - 1 > i)
                drot(n - 1 - i, &at(h, i - 1, i + 1), 3, &at(h, i, i + 1), 3, cs, sn);
            // The rotation has to reach the rest of h too: the row parts right of the block,
            // walked with stride 3, and the column parts above it, which are i - 1 elements. For i
            // = 1 that count is 0.
            drot(i - 1, &at(h, 0, i - 1), 1, &at(h, 0, i), 1, cs, sn);
            drot(n, &at(z, 0, i - 1), 1, &at(z, 0, i), 1, cs, sn);
        }
        // The finished rows l to i are left behind and the work goes on above them. With l = 0
        // this makes i negative and ends the loop.
        i = l - 1;
    }
}

// ---- complex helpers -------------------------------------------------------

creal_T cmul(creal_T a, creal_T b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

creal_T cadd(creal_T a, creal_T b)
{
    return {a.re + b.re, a.im + b.im};
}

creal_T csub(creal_T a, creal_T b)
{
    return {a.re - b.re, a.im - b.im};
}

creal_T cscale(real_T s, creal_T a)
{
    return {s * a.re, s * a.im};
}

creal_T cconj(creal_T a)
{
    return {a.re, -a.im};
}

// The larger part stands in for the modulus. It is at most a factor of about 1.41 too small, which
// is close enough for choosing a scale.
real_T abs1(creal_T a)
{
    return std::max(std::fabs(a.re), std::fabs(a.im));
}

// Complex plane rotation [cs sn; -conj(sn) cs] [f; g] = [r; 0], cs real.
void xzlartg(creal_T f, creal_T g, real_T* cs, creal_T* sn, creal_T* r)
{
    real_T scale = std::max(abs1(f), abs1(g));
    creal_T fs = f;
    creal_T gs = g;
    int count = 0;
    if (scale >= kSafeMax2) {
        // f and g are scaled together, so cs and sn are unaffected and only r has to be scaled
        // back. count records the number of steps, positive for scaling down and negative for
        // scaling up.
        do {
            ++count;
            fs = cscale(kSafeMin2, fs);
            gs = cscale(kSafeMin2, gs);
            scale *= kSafeMin2;
        } while (scale >= kSafeMax2 && count < 20);
    } else if (scale <= kSafeMin2) {
        // A zero g needs no rotation. Leaving here also keeps the scaling loop from running
        // forever when f and g are both zero.
        if ((g.re == 0.0 && g.im == 0.0) || rtIsNaN(rt_hypotd_snf(g.re, g.im))) {
            *cs = 1.0;
            *sn = {0.0, 0.0};
            *r = f;
            return;
        }
        do {
            --count;
            fs = cscale(kSafeMax2, fs);
            gs = cscale(kSafeMax2, gs);
            scale *= kSafeMax2;
        } while (scale <= kSafeMin2);
    }
    const real_T f2 = fs.re * fs.re + fs.im * fs.im;
    const real_T g2 = gs.re * gs.re + gs.im * gs.im;
    if (f2 <= std::max(g2, 1.0) * kSafeMin) {
        // f is very small.
        if (f.re == 0.0 && f.im == 0.0) {
            *cs = 0.0;
            *r = {rt_hypotd_snf(g.re, g.im), 0.0};
            // With f zero the rotation only swaps and turns g onto the real axis. For g = 3 + 4i,
            // sn is 0.6 - 0.8i and r is 5.
            const real_T d = rt_hypotd_snf(gs.re, gs.im);
            *sn = {gs.re / d, -gs.im / d};
            return;
        }
        const real_T f2s = rt_hypotd_snf(fs.re, fs.im);
        const real_T g2s = std::sqrt(g2);
        *cs = f2s / g2s;
        creal_T ff;
        // ff is the unit-length phase of f. A small f is enlarged first so that its modulus does
        // not lose digits near the underflow limit.
        if (abs1(f) > 1.0) {
            const real_T d = rt_hypotd_snf(f.re, f.im);
            ff = {f.re / d, f.im / d};
        } else {
            const real_T dr = kSafeMax2 * f.re;
            const real_T di = kSafeMax2 * f.im;
            const real_T d = rt_hypotd_snf(dr, di);
            ff = {dr / d, di / d};
        }
        *sn = cmul(ff, {gs.re / g2s, -gs.im / g2s});
        *r = cadd(cscale(*cs, f), cmul(*sn, g));
    } else {
        // In the ordinary case f = 3 and g = 4 give f2 = 9 and g2 = 16, so the root is 5/3, r = 5,
        // cs = 0.6 and sn = 5 / 25 * 4 = 0.8. sn uses r before the scaling is undone, to match gs
        // and d.
        const real_T f2s = std::sqrt(1.0 + g2 / f2);
        *r = {f2s * fs.re, f2s * fs.im};
        *cs = 1.0 / f2s;
        const real_T d = f2 + g2;
        *sn = cmul({r->re / d, r->im / d}, cconj(gs));
        for (; count > 0; --count)
            *r = cscale(kSafeMax2, *r);
        for (; count < 0; ++count)
            *r = cscale(kSafeMin2, *r);
    }
}

void nanForm(creal_T V[9], creal_T D[9])
{
    // Off-diagonal elements of D stay zero and only its diagonal becomes NaN, at positions 0, 4
    // and 8.
    for (int k = 0; k < 9; ++k) {
        V[k] = {rtNaN, 0.0};
        D[k] = {0.0, 0.0};
    }
    for (int k = 0; k < 3; ++k)
        D[k * 4] = {rtNaN, 0.0};
}

} // namespace

// 1 / b by Smith's division.
creal_T reciprocal(creal_T b)
{
    const real_T ar = 1.0;
    const real_T ai = 0.0;
    creal_T y;
    if (b.im == 0.0) {
        y.re = ar / b.re;
        y.im = 0.0;
    } else if (b.re == 0.0) {
        y.re = 0.0;
        y.im = -(ar / b.im);
    } else {
        // Dividing by the larger part keeps the ratio s at or below 1 in magnitude and avoids
        // squaring either part. For 3 + 4i, s = 0.75 and d = 4 + 2.25 = 6.25, which gives 0.12 -
        // 0.16i.
        const real_T brm = std::fabs(b.re);
        const real_T bim = std::fabs(b.im);
        if (brm > bim) {
            const real_T s = b.im / b.re;
            const real_T d = b.re + s * b.im;
            y.re = (ar + s * ai) / d;
            y.im = (ai - s * ar) / d;
        } else if (bim == brm) {
            const real_T sgnbr = b.re > 0.0 ? 0.5 : -0.5;
            const real_T sgnbi = b.im > 0.0 ? 0.5 : -0.5;
            y.re = (ar * sgnbr + ai * sgnbi) / brm;
            y.im = (ai * sgnbr - ar * sgnbi) / brm;
        } else {
            const real_T s = b.re / b.im;
            const real_T d = b.im + s * b.re;
            y.re = (s * ar + ai) / d;
            y.im = (s * ai - ar) / d;
        }
    }
    return y;
}

// Length of (u0, u1) with the larger magnitude factored out, so the squares cannot overflow. Equal
// magnitudes, among them two zeros or two infinities, skip the division, which would give NaN
// there. A NaN in either argument fails both comparisons and is passed on.
real_T rt_hypotd_snf(real_T u0, real_T u1)
{
    real_T a = std::fabs(u0);
    real_T b = std::fabs(u1);
    if (a < b) {
        a /= b;
        return b * std::sqrt(a * a + 1.0);
    }
    if (a > b) {
        b /= a;
        return a * std::sqrt(b * b + 1.0);
    }
    if (rtIsNaN(b))
        return b;
    return a * 1.4142135623730951;
}

// Principal square root in place: the real part of the result is not negative. Zero parts, NaN and
// infinities are settled first, because the general formula would divide by zero or mix infinities
// for them.
void c_sqrt(creal_T* x)
{
    const real_T xr = x->re;
    const real_T xi = x->im;
    real_T yr;
    real_T yi;
    if (xi == 0.0) {
        if (xr < 0.0) {
            yr = 0.0;
            yi = std::sqrt(-xr);
        } else {
            yr = std::sqrt(xr);
            yi = 0.0;
        }
    } else if (xr == 0.0) {
        if (xi < 0.0) {
            yr = std::sqrt(-xi / 2.0);
            yi = -yr;
        } else {
            yr = std::sqrt(xi / 2.0);
            yi = yr;
        }
    } else if (rtIsNaN(xr)) {
        yr = xr;
        yi = xr;
    } else if (rtIsNaN(xi)) {
        yr = xi;
        yi = xi;
    } else if (rtIsInf(xi)) {
        yr = std::fabs(xi);
        yi = xi;
    } else if (rtIsInf(xr)) {
        if (xr < 0.0) {
            yr = 0.0;
            yi = xi * -xr;
        } else {
            yr = xr;
            yi = 0.0;
        }
    } else {
        real_T absxr = std::fabs(xr);
        real_T absxi = std::fabs(xi);
        if (absxr > 4.4942328371557893e+307 || absxi > 4.4942328371557893e+307) {
            // Scaled to stay clear of overflow.
            absxr *= 0.5;
            absxi *= 0.5;
            yr = rt_hypotd_snf(absxr, absxi);
            if (yr > absxr)
                yr = std::sqrt(yr) * std::sqrt(1.0 + absxr / yr);
            else
                yr = std::sqrt(yr) * 1.4142135623730951;
        } else {
            // The larger part of the root is found by addition and the other by division, which
            // avoids subtracting nearly equal numbers. For 3 + 4i, yr = sqrt((5 + 3) / 2) = 2 and
            // yi = 0.5 * 4 / 2 = 1. For -3 + 4i the roles swap and the result is 1 + 2i.
            yr = std::sqrt((rt_hypotd_snf(absxr, absxi) + absxr) * 0.5);
        }
        if (xr > 0.0) {
            yi = 0.5 * (xi / yr);
        } else {
            yi = xi < 0.0 ? -yr : yr;
            yr = 0.5 * (xi / yi);
        }
    }
    x->re = yr;
    x->im = yi;
}

void realSchurToComplex(const real_T T[9], const real_T U[9], creal_T Tc[9], creal_T Uc[9])
{
    for (int k = 0; k < 9; ++k) {
        Tc[k] = {T[k], 0.0};
        Uc[k] = {U[k], 0.0};
    }
    // m is the lower row of the block being cleared. If both subdiagonal elements are zero, the
    // result is just the promoted copy of T and U with zero imaginary parts.
    for (int m = 2; m >= 1; --m) {
        const creal_T sub = Tc[m + 3 * (m - 1)];
        if (sub.re == 0.0 && sub.im == 0.0)
            continue;
        // mu = first eigenvalue of the block minus its lower diagonal element;
        // (mu, sub) points along that eigenvalue's eigenvector.
        const creal_T a = Tc[(m - 1) + 3 * (m - 1)];
        const creal_T b = Tc[(m - 1) + 3 * m];
        const creal_T d = Tc[m + 3 * m];
        // p is half the diagonal difference, so the eigenvalue is (a + d) / 2 + disc, and
        // subtracting d leaves p + disc.
        const creal_T p = cscale(0.5, csub(a, d));
        creal_T disc = cadd(cmul(p, p), cmul(b, sub));
        c_sqrt(&disc);
        const creal_T mu = cadd(p, disc);
        real_T cs;
        creal_T sn;
        creal_T r;
        // The rotation maps (mu, sub) onto the first axis, so the block's first basis vector
        // becomes an eigenvector and the element below the diagonal vanishes.
        xzlartg(mu, sub, &cs, &sn, &r);
        const creal_T snc = cconj(sn);
        // Columns left of m - 1 are skipped because both rows are zero there: a quasi-triangular T
        // has no two adjacent nonzero subdiagonal elements.
        for (int j = m - 1; j < 3; ++j) {
            const creal_T t1 = Tc[(m - 1) + 3 * j];
            const creal_T t2 = Tc[m + 3 * j];
            Tc[(m - 1) + 3 * j] = cadd(cscale(cs, t1), cmul(sn, t2));
            Tc[m + 3 * j] = csub(cscale(cs, t2), cmul(snc, t1));
        }
        for (int j = 0; j <= m; ++j) {
            const creal_T t1 = Tc[j + 3 * (m - 1)];
            const creal_T t2 = Tc[j + 3 * m];
            Tc[j + 3 * (m - 1)] = cadd(cscale(cs, t1), cmul(snc, t2));
            Tc[j + 3 * m] = csub(cscale(cs, t2), cmul(sn, t1));
        }
        // U gets the same right-hand rotation as T, so Uc * Tc * Uc^H still equals U * T * U^T.
        for (int j = 0; j < 3; ++j) {
            const creal_T t1 = Uc[j + 3 * (m - 1)];
            const creal_T t2 = Uc[j + 3 * m];
            Uc[j + 3 * (m - 1)] = cadd(cscale(cs, t1), cmul(snc, t2));
            Uc[j + 3 * m] = csub(cscale(cs, t2), cmul(sn, t1));
        }
        // Rounding can leave a small residue here, so the zero is written explicitly.
        Tc[m + 3 * (m - 1)] = {0.0, 0.0};
    }
}

void eig(const real_T A[9], creal_T V[9], creal_T D[9])
{
    for (int k = 0; k < 9; ++k) {
        if (rtIsInf(A[k]) || rtIsNaN(A[k])) {
            nanForm(V, D);
            return;
        }
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = j + 1; i < 3; ++i) {
            // The comparison is exact, with no tolerance. A caller must mirror one triangle into
            // the other, since two sums that differ only in rounding count as non-symmetric.
            if (!(A[i + 3 * j] == A[j + 3 * i])) {
                nanForm(V, D);
                return;
            }
        }
    }
    real_T h[9];
    std::memcpy(h, A, sizeof h);
    real_T q[9];
    hessenbergReduction(h, q);
    // q enters as the Hessenberg factor and leaves as the full set of Schur vectors, so
    // hessenbergReduction must run first. For a symmetric matrix the Schur form is diagonal up to
    // rounding, which makes these vectors the eigenvectors.
    xhseqr(h, q);
    creal_T T[9];
    realSchurToComplex(h, q, T, V);
    for (int k = 0; k < 9; ++k)
        D[k] = {0.0, 0.0};
    // Only the real diagonal is kept, as a symmetric real matrix has real eigenvalues. Column k of
    // V belongs to D[4 * k]; no sorting takes place.
    for (int k = 0; k < 3; ++k)
        D[k * 4] = {T[k * 4].re, 0.0};
}

} // namespace magcal
