#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QVector3D>

#include <gsl/gsl_matrix_double.h>
#include <gsl/gsl_vector_double.h>

// Anchor number -> anchor position in metres (only x and y are used).
typedef QMap<quint8, QVector3D> AnchorPositionMap;

// Switches GSL's aborting default error handler off, once per process. Every
// GSL user calls it before its first GSL call, so that a bad size or a failed
// allocation comes back as a status instead of ending the program.
void gslErrorHandlerOffOnce();

// Planar position of a UWB tag from the range differences that n = 3, 4 or 5
// anchors measured for one blink (Friedlander's method: the tag's distance to
// the reference is projected out, the rest is a linear least-squares system).
class FriedLanderSolver : public QObject
{
    Q_OBJECT
public:
    FriedLanderSolver(QObject* parent, AnchorPositionMap anchorPositions, quint8 friedCount);
    ~FriedLanderSolver() override;

    void setAnchorPositions(AnchorPositionMap anchorPositions);

    // One solve. Entry i: anchor number in bits 8..15 of anchorPairTagIds[i],
    // reference anchor in bits 16..23, time difference tdoa_Fried[i] in metres.
    // Returns (x, y); (0, 0) and *ok false when the solve failed. With residuals
    // given, n residuals are appended in every case (NaN when none were computed).
    QPair<double, double> TDOAfriedlander_topo(const QList<double>& tdoa_Fried, const QList<quint32>& anchorPairTagIds,
                                               QList<double>* residuals, bool* ok = nullptr);

    // New n x n matrix with v on its diagonal (null when it cannot be made).
    // The caller frees it with gsl_matrix_free.
    gsl_matrix* vectorToDiagMatrix(const gsl_vector* v);

private:
    bool solve(const QList<double>& tdoa_Fried, const QList<quint32>& anchorPairTagIds);
    bool storageReady() const;
    void allocateStorage();
    void freeStorage();

    AnchorPositionMap anchorPositions;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    double x4 = 0, y4 = 0, x5 = 0, y5 = 0, x6 = 0, y6 = 0;
    gsl_vector* referenceAnchor = nullptr;
    gsl_vector* res1 = nullptr;
    gsl_vector* res2 = nullptr;
    gsl_vector* res3 = nullptr;
    gsl_vector* res4 = nullptr;
    gsl_vector* res5 = nullptr;
    gsl_vector_view* pArray = nullptr;
    quint8 friedCount;
    double* resArray = nullptr;
    double p1_data[2] = {0, 0};
    gsl_vector_view p1;
    double p2_data[2] = {0, 0};
    gsl_vector_view p2;
    double p3_data[2] = {0, 0};
    gsl_vector_view p3;
    double p4_data[2] = {0, 0};
    gsl_vector_view p4;
    double p5_data[2] = {0, 0};
    gsl_vector_view p5;
    double p6_data[2] = {0, 0};
    gsl_vector_view p6;
    double R10 = 0, R20 = 0, R30 = 0, R40 = 0, R50 = 0, R60 = 0;
    double* rArray = nullptr;
    gsl_matrix* S = nullptr;
    double* p_data = nullptr;
    double* IminusZ_data = nullptr;
    gsl_matrix* diagP = nullptr;
    gsl_matrix* M = nullptr;
    gsl_matrix* C = nullptr;
    gsl_matrix* D = nullptr;
    gsl_vector* tau = nullptr;
    gsl_vector* residual = nullptr;
    gsl_vector* B = nullptr;
    gsl_vector* x = nullptr;
    double* u_data = nullptr;
};
