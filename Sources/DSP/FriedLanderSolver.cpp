#include "DSP/FriedLanderSolver.h"

#include "Log/LoggingCategories.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_sf_pow_int.h>
#include <gsl/gsl_vector.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <new>

void gslErrorHandlerOffOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { gsl_set_error_handler_off(); });
}

namespace {
constexpr int kFirstAnchor = 1;
constexpr int kLastAnchor = 6;
// Three anchors give the two independent equations two unknowns need once
// the reference distance is projected out; res1..res5 bound n from above.
constexpr int kMinCount = 3;
constexpr int kMaxCount = 5;

quint8 anchorOfKey(quint32 key)
{
    return quint8((key >> 8) & 0xFF);
}
quint8 referenceOfKey(quint32 key)
{
    return quint8((key >> 16) & 0xFF);
}

double* newArray(int n)
{
    return n > 0 ? new (std::nothrow) double[size_t(n)]() : nullptr;
}
} // namespace

FriedLanderSolver::FriedLanderSolver(QObject* parent, AnchorPositionMap anchorPositions, quint8 friedCount)
    : QObject(parent)
    , anchorPositions(std::move(anchorPositions))
    , friedCount(friedCount)
{
    gslErrorHandlerOffOnce();
    // Until the owner hands over the anchors every view looks at (0, 0), so a
    // premature solve reads defined storage and fails on the degenerate system.
    p1 = gsl_vector_view_array(p1_data, 2);
    p2 = gsl_vector_view_array(p2_data, 2);
    p3 = gsl_vector_view_array(p3_data, 2);
    p4 = gsl_vector_view_array(p4_data, 2);
    p5 = gsl_vector_view_array(p5_data, 2);
    p6 = gsl_vector_view_array(p6_data, 2);
    allocateStorage();
}

FriedLanderSolver::~FriedLanderSolver()
{
    freeStorage();
}

void FriedLanderSolver::allocateStorage()
{
    const int n = friedCount;
    referenceAnchor = gsl_vector_calloc(2);
    res1 = gsl_vector_calloc(2);
    res2 = gsl_vector_calloc(2);
    res3 = gsl_vector_calloc(2);
    res4 = gsl_vector_calloc(2);
    res5 = gsl_vector_calloc(2);
    if (n > 0)
        pArray = new (std::nothrow) gsl_vector_view[size_t(n)];
    resArray = newArray(n);
    rArray = newArray(n);
    S = gsl_matrix_calloc(n, 2);
    p_data = newArray(n);
    IminusZ_data = newArray(n * n);
    M = gsl_matrix_calloc(n, n);
    C = gsl_matrix_calloc(n, 2);
    D = gsl_matrix_calloc(n, 1);
    tau = gsl_vector_calloc(2);
    residual = gsl_vector_calloc(n);
    B = gsl_vector_calloc(n);
    x = gsl_vector_calloc(2);
    u_data = newArray(n);

    if (IminusZ_data) {
        // I - Z with Z the cyclic shift: 1 on the diagonal, -1 right of it and
        // -1 in the bottom-left corner.
        for (int i = 0; i < n; ++i) {
            IminusZ_data[i * n + i] += 1.0;
            IminusZ_data[i * n + (i + 1) % n] -= 1.0;
        }
    }
    if (!storageReady())
        qCWarning(quFriedlander) << "FriedLanderSolver: no working storage for" << n << "anchors";
}

void FriedLanderSolver::freeStorage()
{
    for (gsl_vector** v : {&referenceAnchor, &res1, &res2, &res3, &res4, &res5, &tau, &residual, &B, &x}) {
        if (*v)
            gsl_vector_free(*v);
        *v = nullptr;
    }
    for (gsl_matrix** m : {&S, &diagP, &M, &C, &D}) {
        if (*m)
            gsl_matrix_free(*m);
        *m = nullptr;
    }
    for (double** a : {&resArray, &rArray, &p_data, &IminusZ_data, &u_data}) {
        delete[] * a;
        *a = nullptr;
    }
    delete[] pArray;
    pArray = nullptr;
}

bool FriedLanderSolver::storageReady() const
{
    return referenceAnchor && res1 && res2 && res3 && res4 && res5 && pArray && resArray && rArray && S && p_data
           && IminusZ_data && M && C && D && tau && residual && B && x && u_data;
}

void FriedLanderSolver::setAnchorPositions(AnchorPositionMap anchorPositions)
{
    this->anchorPositions = std::move(anchorPositions);
    double* xs[] = {&x1, &x2, &x3, &x4, &x5, &x6};
    double* ys[] = {&y1, &y2, &y3, &y4, &y5, &y6};
    for (int k = kFirstAnchor; k <= kLastAnchor; ++k) {
        const auto it = this->anchorPositions.constFind(quint8(k));
        const bool known = it != this->anchorPositions.constEnd();
        *xs[k - 1] = known ? double(it->x()) : 0.0;
        *ys[k - 1] = known ? double(it->y()) : 0.0;
        qCDebug(quFriedlander).nospace() << "setAnchorPosition " << k << ": x\\y : " << *xs[k - 1] << "\\"
                                         << *ys[k - 1];
    }
    double* data[] = {p1_data, p2_data, p3_data, p4_data, p5_data, p6_data};
    gsl_vector_view* views[] = {&p1, &p2, &p3, &p4, &p5, &p6};
    double* norms[] = {&R10, &R20, &R30, &R40, &R50, &R60};
    for (int i = 0; i < kLastAnchor; ++i) {
        data[i][0] = *xs[i];
        data[i][1] = *ys[i];
        *views[i] = gsl_vector_view_array(data[i], 2);
        *norms[i] = gsl_blas_dnrm2(&views[i]->vector);
    }
}

gsl_matrix* FriedLanderSolver::vectorToDiagMatrix(const gsl_vector* v)
{
    if (!v || v->size == 0)
        return nullptr;
    gsl_matrix* m = gsl_matrix_alloc(v->size, v->size);
    if (!m)
        return nullptr;
    gsl_matrix_set_all(m, 0.0);
    gsl_vector_view diagonal = gsl_matrix_diagonal(m);
    if (gsl_vector_memcpy(&diagonal.vector, v) != GSL_SUCCESS) {
        gsl_matrix_free(m);
        return nullptr;
    }
    return m;
}

// Runs the solve up to the least-squares solution; true when `x` and
// `residual` hold its result (which may still be non-finite).
bool FriedLanderSolver::solve(const QList<double>& tdoa_Fried, const QList<quint32>& anchorPairTagIds)
{
    const int n = friedCount;
    if (n < kMinCount || n > kMaxCount || !storageReady())
        return false;
    if (anchorPairTagIds.size() != n || tdoa_Fried.size() != n)
        return false;

    // Everything is checked before the first view is set, so a rejected
    // solve never leaves a stale or unset entry in pArray.
    const quint8 reference = referenceOfKey(anchorPairTagIds.first());
    for (int i = 0; i < n; ++i) {
        const quint8 k = anchorOfKey(anchorPairTagIds.at(i));
        if (k < kFirstAnchor || k > kLastAnchor)
            return false;
        if (referenceOfKey(anchorPairTagIds.at(i)) != reference)
            return false;
        if (!std::isfinite(tdoa_Fried.at(i)))
            return false;
    }

    const gsl_vector_view* views[] = {&p1, &p2, &p3, &p4, &p5, &p6};
    const double norms[] = {R10, R20, R30, R40, R50, R60};
    // The time differences are relative to the reference anchor, so s0 is its
    // position; keys without one (or naming no known anchor) keep s0 at the origin.
    double s0x = 0.0, s0y = 0.0;
    if (reference >= kFirstAnchor && reference <= kLastAnchor) {
        s0x = gsl_vector_get(&views[reference - 1]->vector, 0);
        s0y = gsl_vector_get(&views[reference - 1]->vector, 1);
    }
    gsl_vector_set(referenceAnchor, 0, s0x);
    gsl_vector_set(referenceAnchor, 1, s0y);

    // 1. Entries.
    for (int i = 0; i < n; ++i) {
        const int k = anchorOfKey(anchorPairTagIds.at(i));
        pArray[i] = *views[k - 1];
        rArray[i] = norms[k - 1];
        resArray[i] = tdoa_Fried.at(i);
    }

    // 2. Rows of S and the range differences (kept in p_data until step 3).
    gsl_vector* work[] = {res1, res2, res3, res4, res5};
    const double s0Norm = gsl_blas_dnrm2(referenceAnchor);
    for (int i = 0; i < n; ++i) {
        gsl_vector* w = work[i];
        if (gsl_vector_memcpy(w, &pArray[i].vector) != GSL_SUCCESS)
            return false;
        const double delta = gsl_blas_dnrm2(w) - s0Norm;
        if (gsl_vector_sub(w, referenceAnchor) != GSL_SUCCESS)
            return false;
        if (gsl_matrix_set_row(S, size_t(i), w) != GSL_SUCCESS)
            return false;
        p_data[i] = delta + resArray[i];
    }

    // 3. p and u.
    const double s0Squared = gsl_sf_pow_int(s0Norm, 2);
    for (int i = 0; i < n; ++i) {
        const double d = p_data[i];
        u_data[i] = gsl_sf_pow_int(rArray[i], 2) - s0Squared - gsl_sf_pow_int(d, 2);
        p_data[i] = 1.0 / d;
    }
    gsl_matrix_view u = gsl_matrix_view_array(u_data, size_t(n), 1);
    if (gsl_matrix_scale(&u.matrix, 0.5) != GSL_SUCCESS)
        return false;

    // 4.-5. M = (I - Z) diag(p): the projection that removes the tag's
    // distance to the reference from S (x, y) = u - r0 d.
    gsl_matrix_view iMinusZ = gsl_matrix_view_array(IminusZ_data, size_t(n), size_t(n));
    gsl_vector_view p = gsl_vector_view_array(p_data, size_t(n));
    diagP = vectorToDiagMatrix(&p.vector);
    if (!diagP)
        return false;
    const int mStatus = gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, &iMinusZ.matrix, diagP, 0.0, M);
    gsl_matrix_free(diagP);
    diagP = nullptr;
    if (mStatus != GSL_SUCCESS)
        return false;

    // 6. C = M S, D = M u.
    if (gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, M, S, 0.0, C) != GSL_SUCCESS)
        return false;
    if (gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, M, &u.matrix, 0.0, D) != GSL_SUCCESS)
        return false;

    // 7. Least squares through QR.
    if (gsl_linalg_QR_decomp(C, tau) != GSL_SUCCESS)
        return false;
    if (gsl_matrix_get_col(B, D, 0) != GSL_SUCCESS)
        return false;
    return gsl_linalg_QR_lssolve(C, tau, B, x, residual) == GSL_SUCCESS;
}

QPair<double, double> FriedLanderSolver::TDOAfriedlander_topo(const QList<double>& tdoa_Fried,
                                                              const QList<quint32>& anchorPairTagIds,
                                                              QList<double>* residuals, bool* ok)
{
    const bool solved = solve(tdoa_Fried, anchorPairTagIds);
    double X = 0.0, Y = 0.0;
    bool good = false;
    if (solved) {
        X = gsl_vector_get(x, 0);
        Y = gsl_vector_get(x, 1);
        good = std::isfinite(X) && std::isfinite(Y);
        if (!good)
            X = Y = 0.0;
    }
    if (residuals) {
        for (int i = 0; i < friedCount; ++i)
            residuals->append(solved ? gsl_vector_get(residual, size_t(i)) : std::numeric_limits<double>::quiet_NaN());
    }
    if (ok)
        *ok = good;
    return qMakePair(X, Y);
}

// Compiled here rather than in the shared moc unit, so that linking the
// solver pulls in no other class's meta-object code.
#include "moc_FriedLanderSolver.cpp"
