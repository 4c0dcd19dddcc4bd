// How the football, cadence and test kernels treat the output records they
// are handed: empty records of the caller's rank, and wrappers over a
// caller's buffer that the kernel outgrows.
#include "DSP/Kernels/Cycling/CorrectCadence.h"
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "DSP/Kernels/Test/test_code_gen.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <functional>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

namespace {
using Outputs = QVector<emxArray_real_T*>;

// Runs one kernel on small valid inputs, writing into the given outputs, and
// returns the output extents it must leave (one list per output).
struct KernelCase
{
    int outputs;
    std::function<void(const Outputs&)> run;
    QVector<QVector<int>> extents;
};

QVector<double> ramp(int n, double step)
{
    QVector<double> v;
    for (int i = 0; i < n; ++i)
        v << i * step;
    return v;
}

KernelCase kernelCase(const QString& name)
{
    if (name == "ballDetectOnlyMag")
        return {2,
                [](const Outputs& o) {
                    Record in(vectorOf(ramp(6, 1))), mag(vectorOf({1, 2, 4, 7, 11, 16}));
                    ballDetectOnlyMag(in, mag, 100.0, 3.0, o[0], o[1]);
                },
                {{6}, {6}}};
    if (name == "ballDetect")
        return {2,
                [](const Outputs& o) {
                    Record in(vectorOf(ramp(6, 1))), mag(vectorOf({1, 2, 4, 7, 11, 16})), other(vectorOf({}));
                    ballDetect(in, other, mag, other, 15.0, 3.0, o[0], o[1]);
                },
                {{6}, {6}}};
    if (name == "calculateSpeed")
        return {2,
                [](const Outputs& o) {
                    Record x(vectorOf(ramp(40, 1))), y(vectorOf(ramp(40, 0.5)));
                    calculateSpeed(x, y, 20.0, o[0], o[1]);
                },
                {{39}, {39}}};
    if (name == "DetectSprints")
        return {1,
                [](const Outputs& o) {
                    Record v(vectorOf({20, 20, 20, 3, 20, 20, 20}));
                    DetectSprints(v, 15.0, 0.0, 20.0, o[0]);
                },
                {{2, 5}}};
    if (name == "DetectPasses")
        return {1,
                [](const Outputs& o) {
                    Record bc(kerneltest::tableOf(2, 4, {1, 1, 5, -5, 2, 0, 8, -2}));
                    Record teams(kerneltest::tableOf(1, 2, {3, 4}));
                    DetectPasses(bc, teams, 0.0, o[0]);
                },
                {{4, 12}}};
    if (name == "CorrectCadence")
        return {
            3,
            [](const Outputs& o) {
                Record t(vectorOf(ramp(12, 0.125))), cad(vectorOf(QVector<double>(12, 100.0)));
                Record t1(vectorOf({0.25, 0.75})), p1(vectorOf({545, 545})), t2(vectorOf({0.5})), p2(vectorOf({600}));
                CorrectCadence(t, cad, t1, p1, t2, p2, o[0], o[1], o[2]);
            },
            {{12}, {12}, {12}}};
    return {1,
            [](const Outputs& o) {
                Record in(vectorOf(QVector<double>(6, 3.0)));
                test_code_gen(in, o[0]);
            },
            {{6}}};
}

QVector<int> extentsOf(const emxArray_real_T* a)
{
    return QVector<int>(a->size, a->size + a->numDimensions);
}
} // namespace

class FootballCadenceRecordContractTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { test_code_gen_initialize(); }

    void outputs_data()
    {
        QTest::addColumn<QString>("kernel");
        QTest::addColumn<int>("rank");
        for (const char* k : {"ballDetectOnlyMag", "ballDetect", "calculateSpeed", "DetectSprints", "DetectPasses",
                              "CorrectCadence", "test_code_gen"}) {
            QTest::addRow("%s, empty rank-1 outputs", k) << QString(k) << 1;
            QTest::addRow("%s, empty rank-2 outputs", k) << QString(k) << 2;
        }
    }

    // Outputs come in empty, of whatever rank the caller made them, and
    // leave with the kernel's rank and extents.
    void outputs()
    {
        QFETCH(QString, kernel);
        QFETCH(int, rank);
        const KernelCase c = kernelCase(kernel);
        Outputs outputs;
        for (int i = 0; i < c.outputs; ++i)
            outputs << kerneltest::emptyOutput(rank);
        c.run(outputs);
        for (int i = 0; i < c.outputs; ++i) {
            QCOMPARE(extentsOf(outputs[i]), c.extents[i]);
            emxDestroyArray_real_T(outputs[i]);
        }
    }

    void wrapperOutputs_data()
    {
        QTest::addColumn<QString>("kernel");
        for (const char* k : {"ballDetectOnlyMag", "ballDetect", "calculateSpeed", "DetectSprints", "DetectPasses",
                              "CorrectCadence", "test_code_gen"})
            QTest::newRow(k) << QString(k);
    }

    // A wrapper over two caller elements is outgrown: the caller's buffer
    // stays as it was and is never freed; destroying the record frees only
    // the buffer the kernel made (the sanitizers check both).
    void wrapperOutputs()
    {
        QFETCH(QString, kernel);
        const KernelCase c = kernelCase(kernel);
        QVector<QVector<double>> buffers(c.outputs, QVector<double>{111.0, 222.0});
        Outputs outputs;
        for (int i = 0; i < c.outputs; ++i) {
            const int32_T two = 2;
            outputs << emxCreateWrapperND_real_T(buffers[i].data(), 1, &two);
        }
        c.run(outputs);
        for (int i = 0; i < c.outputs; ++i) {
            QCOMPARE(buffers[i], QVector<double>({111.0, 222.0}));
            QVERIFY(outputs[i]->data != buffers[i].data());
            QVERIFY(outputs[i]->canFreeData);
            QCOMPARE(extentsOf(outputs[i]), c.extents[i]);
            emxDestroyArray_real_T(outputs[i]);
        }
    }
};

QUELTO_TEST_CLASS(FootballCadenceRecordContractTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FootballCadenceRecordContract.moc"
