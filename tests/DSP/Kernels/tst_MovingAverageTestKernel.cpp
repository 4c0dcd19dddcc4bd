// The moving-average test kernel on the generic records.
#include "DSP/Kernels/Test/test_code_gen.h"
#include "KernelRecords.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using kerneltest::Record;
using kerneltest::vectorOf;

class MovingAverageTestKernelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { test_code_gen_initialize(); }

    void average_data()
    {
        QTest::addColumn<QVector<double>>("input");
        QTest::addColumn<QVector<double>>("expected");

        QTest::newRow("empty") << QVector<double>{} << QVector<double>{};
        QTest::newRow("one sample") << QVector<double>{3} << QVector<double>{2};
        QTest::newRow("six samples, to the last bit") << QVector<double>(6, 3.0) << QVector<double>{2, 4, 6, 6, 6, 6};
        QTest::newRow("five samples, delay line") << QVector<double>(5, 3.0) << QVector<double>{2, 4, 6, 6, 6};
        QTest::newRow("ramp") << QVector<double>{3, 6, 9, 12, 15, 18, 21} << QVector<double>{2, 6, 12, 18, 24, 30, 36};
        // 3e16 / 3 and 3 / 3 round to 1e16 and 1: the order of the additions
        // shows in the last bit. The delay line adds the oldest first, so
        // 1e16 swallows each 1; the three passes add the newest first.
        QTest::newRow("delay line adds the oldest first")
            << QVector<double>{3e16, 3, 3} << QVector<double>{2e16, 2e16, 2e16};
        QTest::newRow("passes add the newest first")
            << QVector<double>{3e16, 3, 3, 0, 0, 0} << QVector<double>{2e16, 2e16, 2e16 + 4, 4, 2, 0};
    }

    void average()
    {
        QFETCH(QVector<double>, input);
        QFETCH(QVector<double>, expected);

        Record in(vectorOf(input));
        emxArray_real_T* out = nullptr;
        emxInitArray_real_T(&out, 1);
        test_code_gen(in, out);
        Record output(out);
        QCOMPARE(output->size[0], expected.size());
        KERNEL_COMPARE_VALUES(output.values(), expected);
    }

    // An output that held a longer series, or was made with rank 2, becomes
    // a rank-1 record of the new length.
    void outputReused()
    {
        Record out(vectorOf(QVector<double>(20, -1.0)));
        Record in(vectorOf({6, 6}));
        test_code_gen(in, out);
        KERNEL_COMPARE_VALUES(out.values(), QVector<double>({4, 8}));

        Record table(emxCreate_real_T(1, 20));
        test_code_gen(in, table);
        QCOMPARE(table->numDimensions, 1);
        KERNEL_COMPARE_VALUES(table.values(), QVector<double>({4, 8}));
    }
};

QUELTO_TEST_CLASS(MovingAverageTestKernelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MovingAverageTestKernel.moc"
