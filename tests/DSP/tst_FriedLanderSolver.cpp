// Friedlander TDOA solver: positions from range differences, failures that
// are reported instead of being taken for a player at the origin, and sizes
// and inputs that must neither abort the process nor read unset storage.
#include "DSP/FriedLanderSolver.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

namespace {

// The log context and its category pointer are valid only while the handler runs, so both parts
// are kept here as strings of their own.
struct LogLine
{
    QString category;
    QString message;
};

// A Qt message handler is a plain function with no user pointer, so it reaches the list to fill
// through this global. Null means that nobody is collecting.
QList<LogLine>* capturedLines = nullptr;

void captureHandler(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Messages arriving with no list set are dropped. A context may carry a null category, which
    // is stored as an empty string.
    if (capturedLines)
        capturedLines->append({QString::fromLatin1(context.category ? context.category : ""), message});
}

// Collects every message logged while it lives.
class LogCapture
{
public:
    // Only one capture may live at a time: the global holds a single list, and the destructor sets
    // it to null, not back to an earlier list.
    LogCapture()
    {
        // The list is published before the handler is installed, so the first message handled
        // already has somewhere to go.
        capturedLines = &lines;
        previous = qInstallMessageHandler(captureHandler);
    }
    ~LogCapture()
    {
        // The earlier handler comes back first; after that no new message is sent to the list,
        // which dies with this object.
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    }
    QList<LogLine> lines;

private:
    QtMessageHandler previous;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The pitch of 68 x 105 m: three anchors on the top line, three on the bottom
// line, the bottom-centre anchor (and the time master) at the origin.
AnchorPositionMap pitchAnchors()
{
    // Anchor 6 is the only one with a height. The planar helpers below leave z out, so rows using
    // it are exact only if the solver works in the plane too.
    return {{1, QVector3D(-34, 105, 0)}, {2, QVector3D(0, 105, 0)}, {3, QVector3D(34, 105, 0)},
            {4, QVector3D(-34, 0, 0)},   {5, QVector3D(0, 0, 0)},   {6, QVector3D(34, 0, 2.5)}};
}

// No anchor of this map stands at the origin, so the origin can act as a reference that is not
// itself an anchor.
AnchorPositionMap triangleAnchors()
{
    return {{1, QVector3D(0, 10, 0)}, {2, QVector3D(10, 0, 0)}, {3, QVector3D(10, 10, 0)}};
}

double planarDistance(const QPointF& a, const QVector3D& b)
{
    return std::hypot(a.x() - double(b.x()), a.y() - double(b.y()));
}

double planarNorm(const QVector3D& v)
{
    return std::hypot(double(v.x()), double(v.y()));
}

// Time differences as the UWB pipeline forms them for reference anchor R:
// (r_B - r_R) - (norm(a_B) - norm(a_R)), the time master standing at the origin.
void pipelineInput(const AnchorPositionMap& anchors, quint8 reference, const QList<quint8>& others, const QPointF& tag,
                   bool referenceBits, QList<double>* tdoa, QList<quint32>* keys)
{
    const QVector3D ref = anchors.value(reference);
    for (quint8 b : others) {
        const QVector3D a = anchors.value(b);
        // Tag (10, 40), reference 6 at (34, 0) and anchor 2 at (0, 105): the ranges are about
        // 46.65 and 65.76, the norms 34 and 105, so the value is 19.12 - 71 = -51.88.
        tdoa->append((planarDistance(tag, a) - planarDistance(tag, ref)) - (planarNorm(a) - planarNorm(ref)));
        // The reference goes into bits 16..23 and the other anchor into bits 8..15; the low byte
        // is filler the solver has to ignore. Reference 6 with anchor 2 gives 0x0006022A, or
        // 0x0000022A without reference bits.
        keys->append((referenceBits ? quint32(reference) << 16 : 0u) + (quint32(b) << 8) + 0x2A);
    }
}

// Lists the pitch anchors in ascending order without the reference, which must not be paired with
// itself: for 6 the result is 1, 2, 3, 4, 5.
QList<quint8> allBut(quint8 reference)
{
    QList<quint8> list;
    for (quint8 k = 1; k <= 6; ++k)
        if (k != reference)
            list.append(k);
    return list;
}

} // namespace

class FriedLanderSolverTest : public QObject
{
    Q_OBJECT
private slots:
    void solvesPositions_data();
    void solvesPositions();
    void failedSolveIsFlaggedInsteadOfPlayerAtOrigin_data();
    void failedSolveIsFlaggedInsteadOfPlayerAtOrigin();
    void unusableSolverSizeFailsInsteadOfAbortingProcess_data();
    void unusableSolverSizeFailsInsteadOfAbortingProcess();
    void solveBeforeAnchorsAreSetFailsInsteadOfReadingUnsetViews();
    void anchorMissingFromMapStandsAtOriginAndIsLogged();
    void laterSolveIsUnaffectedByRejectedOne();
    void vectorToDiagMatrixPutsVectorOnDiagonal();
};

void FriedLanderSolverTest::solvesPositions_data()
{
    QTest::addColumn<AnchorPositionMap>("anchors");
    // Both the size given to the solver's constructor and the number of equations in the row; the
    // solver refuses input where the two differ.
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<double>>("tdoa");
    QTest::addColumn<QList<quint32>>("keys");
    QTest::addColumn<QPointF>("expected");
    QTest::addColumn<double>("tolerance");

    {
        // Reference at the origin, keys naming anchors 1..3 only; bits outside
        // 8..23 belong to the caller.
        QList<double> tdoa;
        QList<quint32> keys;
        const AnchorPositionMap anchors = triangleAnchors();
        const QPointF tag(4, 3);
        for (quint8 k = 1; k <= 3; ++k) {
            // The 5.0 is the tag's distance from the origin, hypot(4, 3), and the reference's own
            // norm is 0. For anchor 1 at (0, 10) this gives 8.06 - 5 - 10 = -6.94.
            tdoa.append(planarDistance(tag, anchors.value(k)) - 5.0 - planarNorm(anchors.value(k)));
            // Anchor 2 gets the key 0xFF0002FF: the outer bytes are filled while the reference
            // byte stays 0, so a solver that failed to mask them would read a wrong anchor or
            // reference.
            keys.append((quint32(k) << 8) | (k == 2 ? 0xFF0000FFu : 0u));
        }
        QTest::newRow("three anchors, virtual reference at origin") << anchors << 3 << tdoa << keys << tag << 1e-9;
    }
    // Every reference anchor of the pitch gives the tag; with s0 = (0, 0) only
    // reference 5 (at the origin) would.
    for (quint8 reference = 1; reference <= 6; ++reference) {
        QList<double> tdoa;
        QList<quint32> keys;
        // The tag stays the same for all six references, so a row that fails points at the
        // handling of that reference and not at the geometry.
        pipelineInput(pitchAnchors(), reference, allBut(reference), QPointF(10, 40), true, &tdoa, &keys);
        QTest::addRow("pitch, reference %d, five anchors", reference)
            << pitchAnchors() << 5 << tdoa << keys << QPointF(10, 40) << 1e-9;
    }
    {
        QList<double> tdoa;
        QList<quint32> keys;
        // The anchors are deliberately out of ascending order: each equation must find its anchor
        // through its key, not through its place in the list.
        pipelineInput(pitchAnchors(), 2, {1, 4, 6, 5}, QPointF(-20.5, 77.25), true, &tdoa, &keys);
        QTest::newRow("pitch, reference 2, four anchors")
            << pitchAnchors() << 4 << tdoa << keys << QPointF(-20.5, 77.25) << 1e-9;
    }
    {
        QList<double> tdoa;
        QList<quint32> keys;
        // Three equations are the fewest the solver accepts; sizes 1 and 2 are refused in a later
        // test.
        pipelineInput(pitchAnchors(), 4, {3, 5, 1}, QPointF(30, 5), true, &tdoa, &keys);
        QTest::newRow("pitch, reference 4, three anchors")
            << pitchAnchors() << 3 << tdoa << keys << QPointF(30, 5) << 1e-9;
    }
    {
        // Without reference bits the equations are those for a reference at the
        // origin: reference 6 then lands metres away from the tag.
        QList<double> tdoa;
        QList<quint32> keys;
        // The differences are still formed against anchor 6 and only the keys keep silent about
        // it. The expected result lies about 10.3 m from the tag, and the wide tolerance also
        // switches off the residual check for this row.
        pipelineInput(pitchAnchors(), 6, allBut(6), QPointF(10, 40), false, &tdoa, &keys);
        QTest::newRow("pitch, reference 6 without reference bits")
            << pitchAnchors() << 5 << tdoa << keys << QPointF(2.25, 46.85) << 0.01;
    }
}

void FriedLanderSolverTest::solvesPositions()
{
    QFETCH(AnchorPositionMap, anchors);
    QFETCH(int, count);
    QFETCH(QList<double>, tdoa);
    QFETCH(QList<quint32>, keys);
    QFETCH(QPointF, expected);
    QFETCH(double, tolerance);

    // The solver starts with an empty map, so the positions used below can only have come from
    // setAnchorPositions.
    FriedLanderSolver solver(nullptr, AnchorPositionMap(), quint8(count));
    solver.setAnchorPositions(anchors);

    // The marker value shows whether the solver appends to the list or overwrites it.
    QList<double> residuals{123.0};
    // Starts as the opposite of the expected result, so a solver that left the flag untouched
    // would fail the check.
    bool ok = false;
    const QPair<double, double> position = solver.TDOAfriedlander_topo(tdoa, keys, &residuals, &ok);
    QVERIFY(ok);
    QVERIFY2(std::abs(position.first - expected.x()) < tolerance, qPrintable(QString::number(position.first, 'g', 17)));
    QVERIFY2(std::abs(position.second - expected.y()) < tolerance,
             qPrintable(QString::number(position.second, 'g', 17)));
    // Appended after what the list held.
    QCOMPARE(residuals.size(), count + 1);
    QCOMPARE(residuals.first(), 123.0);
    // Residuals vanish only where the equations fit the tag exactly, which the tight tolerance
    // marks. Index 0 holds the marker, so the solver's own values are at 1..count.
    if (tolerance < 1e-6) {
        for (int i = 1; i <= count; ++i)
            QVERIFY2(std::abs(residuals.at(i)) < 1e-9, qPrintable(QString::number(residuals.at(i))));
    }

    // Without a residual list: the same position, ok still reported.
    bool again = false;
    const QPair<double, double> second = solver.TDOAfriedlander_topo(tdoa, keys, nullptr, &again);
    QVERIFY(again);
    QCOMPARE(second.first, position.first);
    QCOMPARE(second.second, position.second);
    // ok may be left out.
    QCOMPARE(solver.TDOAfriedlander_topo(tdoa, keys, nullptr).first, position.first);
}

void FriedLanderSolverTest::failedSolveIsFlaggedInsteadOfPlayerAtOrigin_data()
{
    QTest::addColumn<QList<double>>("tdoa");
    QTest::addColumn<QList<quint32>>("keys");
    // True where the input is refused before solving and each residual has to be NaN. False where
    // the solve itself breaks down; then only the number of residuals is checked.
    QTest::addColumn<bool>("nanResiduals");

    QList<double> tdoa;
    QList<quint32> keys;
    // A valid input for a solver of size 3. Each row below spoils one aspect of it, so the failure
    // can be put down to that aspect.
    pipelineInput(pitchAnchors(), 6, {1, 2, 3}, QPointF(10, 40), true, &tdoa, &keys);

    // Works on a copy, so the shared valid input stays intact for the rows that follow.
    auto withTdoa = [&](int i, double value) {
        QList<double> t = tdoa;
        t[i] = value;
        return t;
    };
    auto withKey = [&](int i, quint32 key) {
        QList<quint32> k = keys;
        k[i] = key;
        return k;
    };
    QTest::newRow("NaN time difference") << withTdoa(1, kNaN) << keys << true;
    QTest::newRow("infinite time difference") << withTdoa(0, -kInf) << keys << true;
    QTest::newRow("key naming anchor 7") << tdoa << withKey(2, (6u << 16) + (7u << 8) + 0x2A) << true;
    // The reference is valid but the anchor byte is 0, which lies below the anchor numbers 1..6.
    QTest::newRow("key naming anchor 0") << tdoa << withKey(0, (6u << 16) + 0x2A) << true;
    QTest::newRow("fewer time differences than keys") << tdoa.mid(0, 2) << keys << true;
    QTest::newRow("more time differences than keys") << (tdoa + QList<double>{1.0}) << keys << true;
    // The two lists agree with each other here, so only a comparison with the solver's own size
    // can catch the row.
    QTest::newRow("fewer keys than anchors of the solver") << tdoa.mid(0, 2) << keys.mid(0, 2) << true;
    QTest::newRow("more keys than anchors of the solver")
        << (tdoa + QList<double>{1.0}) << (keys + QList<quint32>{(6u << 16) + (4u << 8)}) << true;
    QTest::newRow("empty lists") << QList<double>() << QList<quint32>() << true;
    // The keys name references 6, 5 and 6. One system of equations has one reference, so they
    // cannot be solved together.
    QTest::newRow("keys naming different reference anchors")
        << tdoa << withKey(1, (5u << 16) + (2u << 8) + 0x2A) << true;
    QTest::newRow("some keys without reference bits") << tdoa << withKey(1, (2u << 8) + 0x2A) << true;
    // Anchor paired with itself: range difference 0, so the solve divides by zero.
    QTest::newRow("reference anchor paired with itself")
        << withTdoa(1, 0.0) << withKey(1, (6u << 16) + (6u << 8) + 0x2A) << false;
}

void FriedLanderSolverTest::failedSolveIsFlaggedInsteadOfPlayerAtOrigin()
{
    QFETCH(QList<double>, tdoa);
    QFETCH(QList<quint32>, keys);
    QFETCH(bool, nanResiduals);

    FriedLanderSolver solver(nullptr, pitchAnchors(), 3);
    solver.setAnchorPositions(pitchAnchors());

    QList<double> residuals;
    bool ok = true;
    const QPair<double, double> position = solver.TDOAfriedlander_topo(tdoa, keys, &residuals, &ok);
    QVERIFY(!ok);
    // The returned position is (0, 0), which is also a real place on the pitch. Only the flag
    // tells the two apart.
    QCOMPARE(position.first, 0.0);
    QCOMPARE(position.second, 0.0);
    // A caller that ignores ok still gets the n residuals it expects.
    QCOMPARE(residuals.size(), 3);
    if (nanResiduals) {
        for (double r : residuals)
            QVERIFY(std::isnan(r));
    }
}

void FriedLanderSolverTest::unusableSolverSizeFailsInsteadOfAbortingProcess_data()
{
    QTest::addColumn<int>("count");
    // 0: no working storage; 1 and 2: too few equations for two unknowns;
    // 6: more anchors than working vectors.
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("6") << 6;
}

void FriedLanderSolverTest::unusableSolverSizeFailsInsteadOfAbortingProcess()
{
    QFETCH(int, count);

    FriedLanderSolver solver(nullptr, pitchAnchors(), quint8(count));
    solver.setAnchorPositions(pitchAnchors());

    QList<double> tdoa;
    QList<quint32> keys;
    // Reference 5 leaves just five other anchors, so size 6 repeats anchor 1 to fill the list. The
    // lists match the solver's size in each row, which leaves the size itself as the reason to
    // fail.
    const QList<quint8> others = QList<quint8>{1, 2, 3, 4, 6, 1}.mid(0, count);
    pipelineInput(pitchAnchors(), 5, others, QPointF(10, 40), true, &tdoa, &keys);

    QList<double> residuals;
    bool ok = true;
    const QPair<double, double> position = solver.TDOAfriedlander_topo(tdoa, keys, &residuals, &ok);
    QVERIFY(!ok);
    QCOMPARE(position.first, 0.0);
    QCOMPARE(position.second, 0.0);
    // The residual list follows the input's length even when no solve is possible: none for size
    // 0, six for size 6.
    QCOMPARE(residuals.size(), count);
    for (double r : residuals)
        QVERIFY(std::isnan(r));

    // Once a solver exists GSL reports errors as statuses; its default
    // handler would end the process on this size mismatch.
    double two[2] = {1, 2};
    double three[3] = {0, 0, 0};
    // The views borrow the stack arrays and own nothing, so they need no freeing.
    gsl_vector_view from = gsl_vector_view_array(two, 2);
    gsl_vector_view to = gsl_vector_view_array(three, 3);
    QCOMPARE(gsl_vector_memcpy(&to.vector, &from.vector), int(GSL_EBADLEN));
}

void FriedLanderSolverTest::solveBeforeAnchorsAreSetFailsInsteadOfReadingUnsetViews()
{
    // The constructor only keeps the map; the anchors count once
    // setAnchorPositions has run, until then every anchor is at the origin.
    FriedLanderSolver solver(nullptr, pitchAnchors(), 5);
    QList<double> tdoa;
    QList<quint32> keys;
    pipelineInput(pitchAnchors(), 6, allBut(6), QPointF(10, 40), true, &tdoa, &keys);

    QList<double> residuals;
    bool ok = true;
    const QPair<double, double> position = solver.TDOAfriedlander_topo(tdoa, keys, &residuals, &ok);
    QVERIFY(!ok);
    QCOMPARE(position, qMakePair(0.0, 0.0));
    QCOMPARE(residuals.size(), 5);

    // The same object must work once the positions are set. The failed call left the flag false,
    // so the check below proves that it is written again.
    solver.setAnchorPositions(pitchAnchors());
    const QPair<double, double> solved = solver.TDOAfriedlander_topo(tdoa, keys, nullptr, &ok);
    QVERIFY(ok);
    QVERIFY(std::abs(solved.first - 10.0) < 1e-9 && std::abs(solved.second - 40.0) < 1e-9);
}

void FriedLanderSolverTest::anchorMissingFromMapStandsAtOriginAndIsLogged()
{
    AnchorPositionMap withSix = triangleAnchors();
    withSix.insert(6, QVector3D(50, 50, 0));
    FriedLanderSolver solver(nullptr, withSix, 4);
    // Anchor 6 first gets a real position, outside the capture. The second call, with a map
    // lacking it, must then move it back to the origin and log that.
    solver.setAnchorPositions(withSix);

    LogCapture capture;
    solver.setAnchorPositions(triangleAnchors());

    QStringList friedlanderLines;
    // Other categories may log in the meantime; only the solver's own lines are compared, and
    // their order counts.
    for (const LogLine& line : capture.lines) {
        if (line.category == QLatin1String("qu.Friedlander"))
            friedlanderLines.append(line.message);
    }
    QCOMPARE(friedlanderLines, QStringList({"setAnchorPosition 1: x\\y : 0\\10", "setAnchorPosition 2: x\\y : 10\\0",
                                            "setAnchorPosition 3: x\\y : 10\\10", "setAnchorPosition 4: x\\y : 0\\0",
                                            "setAnchorPosition 5: x\\y : 0\\0", "setAnchorPosition 6: x\\y : 0\\0"}));

    // Reference 1 with anchors 2, 3 and 6: exact only when 6 is taken at (0, 0)
    // rather than at its former (50, 50).
    AnchorPositionMap used = triangleAnchors();
    used.insert(6, QVector3D(0, 0, 0));
    QList<double> tdoa;
    QList<quint32> keys;
    // The differences are computed with anchor 6 at (0, 0), while the solver below gets a map
    // without it. Both can agree on (4, 3) only if a missing anchor means the origin.
    pipelineInput(used, 1, {2, 6, 3}, QPointF(4, 3), true, &tdoa, &keys);
    FriedLanderSolver three(nullptr, triangleAnchors(), 3);
    three.setAnchorPositions(triangleAnchors());
    bool ok = false;
    const QPair<double, double> position = three.TDOAfriedlander_topo(tdoa, keys, nullptr, &ok);
    QVERIFY(ok);
    QVERIFY(std::abs(position.first - 4.0) < 1e-9);
    QVERIFY(std::abs(position.second - 3.0) < 1e-9);
}

void FriedLanderSolverTest::laterSolveIsUnaffectedByRejectedOne()
{
    FriedLanderSolver solver(nullptr, pitchAnchors(), 4);
    solver.setAnchorPositions(pitchAnchors());
    QList<double> tdoa;
    QList<quint32> keys;
    pipelineInput(pitchAnchors(), 3, {1, 2, 5, 6}, QPointF(-12, 60), true, &tdoa, &keys);

    bool ok = true;
    QList<quint32> bad = keys;
    // The bad anchor 9 sits in the last key, so the three keys before it are valid and may already
    // have been taken in when the call is refused.
    bad[3] = (3u << 16) + (9u << 8);
    solver.TDOAfriedlander_topo(tdoa, bad, nullptr, &ok);
    QVERIFY(!ok);
    // A second kind of refusal on the same solver: three differences against four keys.
    solver.TDOAfriedlander_topo(tdoa.mid(0, 3), keys, nullptr, &ok);
    QVERIFY(!ok);

    const QPair<double, double> position = solver.TDOAfriedlander_topo(tdoa, keys, nullptr, &ok);
    QVERIFY(ok);
    QVERIFY(std::abs(position.first + 12.0) < 1e-9);
    QVERIFY(std::abs(position.second - 60.0) < 1e-9);
}

// The matrix returned is newly allocated and belongs to the caller, who releases it with
// gsl_matrix_free. A null vector gives a null matrix.
void FriedLanderSolverTest::vectorToDiagMatrixPutsVectorOnDiagonal()
{
    FriedLanderSolver solver(nullptr, AnchorPositionMap(), 3);
    double values[] = {1.5, -2.0, 4.0};
    gsl_vector_view v = gsl_vector_view_array(values, 3);
    gsl_matrix* m = solver.vectorToDiagMatrix(&v.vector);
    QVERIFY(m);
    QCOMPARE(int(m->size1), 3);
    QCOMPARE(int(m->size2), 3);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            QCOMPARE(gsl_matrix_get(m, i, j), i == j ? values[i] : 0.0);
    gsl_matrix_free(m);
    QVERIFY(solver.vectorToDiagMatrix(nullptr) == nullptr);
}

QUELTO_TEST_CLASS(FriedLanderSolverTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FriedLanderSolver.moc"
