// Array records, their ownership rules and the non-finite constants shared
// by every kernel.
#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <cmath>
#include <cstring>

namespace QUELTO_TEST_FILE {

namespace {
// Copies the raw bytes, so the sign and payload of a NaN can be compared; with == a NaN never
// equals anything, itself included.
std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The argument's type picks the overload, so rtNaNF is checked as 32 bits and rtNaN as 64.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Rank-1 double record holding the given values.
emxArray_real_T* vectorOf(const QVector<double>& values)
{
    // For rank 1 a single int32_T serves as the whole extents array, hence the address of n in the
    // next call.
    const int32_T n = values.size();
    emxArray_real_T* a = emxCreateND_real_T(1, &n);
    for (int32_T i = 0; i < n; ++i)
        a->data[i] = values[i];
    // The caller owns the record and has to release it, as nullAssignmentDeletesMasked does at its
    // end.
    return a;
}

// Flattens the record in storage order, which is column by column for a matrix. The count comes
// from the extents and not from allocatedSize, so spare capacity stays out: a record of size 10
// with room for 16 gives ten values.
QVector<double> valuesOf(const emxArray_real_T* a)
{
    const std::int64_t n = kernel_detail::elementCount(a->size, a->numDimensions);
    return QVector<double>(a->data, a->data + n);
}
} // namespace

// The slots share no records: each one creates what it needs and releases it. Only the global
// constants such as rtNaN and rtInf outlive a slot.
class ArrayRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the slot of the same name and then calls that slot once per row.
    // The number selects the case in the switch there; 3 falls to the default.
    void nonFiniteConstantsAfterAnyInitialize_data()
    {
        QTest::addColumn<int>("kernel");
        QTest::newRow("magnetometerCalibration_initialize") << 0;
        QTest::newRow("dynamicMagCompensation_initialize") << 1;
        QTest::newRow("compensateMagnetoMeter_initialize") << 2;
        QTest::newRow("rt_InitInfAndNaN") << 3;
    }

    void nonFiniteConstantsAfterAnyInitialize()
    {
        QFETCH(int, kernel);
        switch (kernel) {
        case 0:
            magnetometerCalibration_initialize();
            // The matching terminate runs before the checks, so the constants have to outlast it.
            magnetometerCalibration_terminate();
            break;
        case 1:
            dynamicMagCompensation_initialize();
            dynamicMagCompensation_terminate();
            break;
        case 2:
            compensateMagnetoMeter_initialize();
            compensateMagnetoMeter_terminate();
            break;
        default:
            rt_InitInfAndNaN(sizeof(real_T));
        }
        QVERIFY(!rtIsInf(0.0));
        QVERIFY(!rtIsNaN(0.0));
        QVERIFY(rtIsInf(rtInf) && rtInf > 0.0);
        QVERIFY(rtIsInf(rtMinusInf) && rtMinusInf < 0.0);
        QVERIFY(rtIsNaN(rtNaN));
        // Read with signbit because every ordering comparison with a NaN, rtNaN < 0 included, is
        // false.
        QVERIFY(std::signbit(rtNaN));
        // A quiet NaN with the sign set: FFF holds the sign and the eleven exponent bits, the 8
        // after it is the quiet bit. The float pattern below has the same layout with eight
        // exponent bits.
        QCOMPARE(bitsOf(rtNaN), Q_UINT64_C(0xFFF8000000000000));
        QCOMPARE(bitsOf(rtNaNF), 0xFFC00000U);
        QVERIFY(rtIsNaNF(rtNaNF));
        QVERIFY(rtIsInfF(rtInfF) && rtInfF > 0.0F);
        QVERIFY(rtIsInfF(rtMinusInfF) && rtMinusInfF < 0.0F);
        QVERIFY(!rtIsInfF(1.0F));
        // The two tests must not overlap: a NaN also has all exponent bits set, as an infinity
        // has.
        QVERIFY(!rtIsInf(rtNaN));
    }

    void initializeAgainKeepsTheConstants()
    {
        const double nan = rtNaN;
        rt_InitInfAndNaN(sizeof(real_T));
        // Called with a size of 0 as well, since the constants may not depend on the argument.
        rt_InitInfAndNaN(0);
        // Compares bits, because comparing the two NaN values themselves would always fail.
        QCOMPARE(bitsOf(rtNaN), bitsOf(nan));
        QCOMPARE(rtInf, std::numeric_limits<double>::infinity());
    }

    // Each row is built to send the elimination down a different path, decided by the largest
    // entry of a column: 4 in row 1, 7 in row 2, 9 in row 3.
    void solve3x3PivotsAndSolves_data()
    {
        QTest::addColumn<QVector<double>>("matrix"); // column-major
        QTest::newRow("no pivoting") << QVector<double>{4, 1, 0, 1, 5, 2, 0, 2, 6};
        QTest::newRow("pivot from row 2") << QVector<double>{1e-3, 7, 1, 2, 1, 3, 3, -1, 2};
        QTest::newRow("pivot from row 3") << QVector<double>{0, 1, 9, 5, 2, 1, 1, 8, 0};
        // The first pivot 2 stays in place. Eliminating then leaves 2.000001 - 0.5 * 4 = 0.000001
        // in row 2 and 9 - 0.5 * 4 = 7 in row 3, so the second step has to swap these rows or lose
        // precision.
        QTest::newRow("second pivot swapped") << QVector<double>{2, 1, 1, 4, 2.000001, 9, 1, 1, 1};
    }

    // Works backwards from a chosen solution: B is the matrix times expected, and solving must
    // return expected. For the first matrix, B[0] is 4 * 1.5 + 1 * -2 + 0 * 0.25 = 4.
    void solve3x3PivotsAndSolves()
    {
        QFETCH(QVector<double>, matrix);
        const double expected[3] = {1.5, -2.0, 0.25};
        double B[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k)
                B[i] += matrix[i + 3 * k] * expected[k];
        }
        double Y[3];
        solve3x3(matrix.constData(), B, Y);
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::fabs(Y[k] - expected[k]) < 1e-9, qPrintable(QString::number(Y[k])));
    }

    // A singular system shows only in the result, as infinity or NaN, so a caller has to test the
    // values for finiteness. Either kind is accepted here.
    void solve3x3OfSingularSystemIsNotFinite()
    {
        const double zero[9] = {};
        const double B[3] = {1, 2, 3};
        double Y[3];
        solve3x3(zero, B, Y);
        for (double y : Y)
            QVERIFY(!std::isfinite(y));
    }

    // A created record gets exactly the product of its extents as capacity, 3 * 4 = 12, without
    // the rounding up that growth applies. Its elements start at zero.
    void createdRecords()
    {
        emxArray_real_T* m = emxCreate_real_T(3, 4);
        QCOMPARE(m->numDimensions, 2);
        QCOMPARE(m->size[0], 3);
        QCOMPARE(m->size[1], 4);
        QCOMPARE(m->allocatedSize, 12);
        QVERIFY(m->canFreeData);
        QCOMPARE(valuesOf(m), QVector<double>(12, 0.0));
        emxDestroyArray_real_T(m);

        const int32_T extents[3] = {2, 3, 2};
        emxArray_real_T* cube = emxCreateND_real_T(3, extents);
        QCOMPARE(cube->allocatedSize, 12);
        QCOMPARE(cube->size[2], 2);
        // Column-major: element (2, 3, 1) lies at (2-1) + 2*(3-1).
        cube->data[1 + 2 * 2] = 7.0;
        QCOMPARE(cube->data[5], 7.0);
        emxDestroyArray_real_T(cube);

        // An extent of 0 is valid: the capacity is 0, yet there is still a record to destroy.
        const int32_T none[1] = {0};
        emxArray_real_T* empty = emxCreateND_real_T(1, none);
        QCOMPARE(empty->allocatedSize, 0);
        QCOMPARE(empty->size[0], 0);
        emxDestroyArray_real_T(empty);
    }

    // An initialised record has its rank and zero extents but no buffer; the first
    // emxEnsureCapacity that needs room supplies one. It counts as owning from the start, so that
    // buffer is freed with it.
    void initArrayGivesEmptyOwningRecord()
    {
        emxArray_real_T* a = nullptr;
        emxInitArray_real_T(&a, 1);
        QVERIFY(a != nullptr);
        QCOMPARE(a->numDimensions, 1);
        QCOMPARE(a->size[0], 0);
        QVERIFY(a->data == nullptr);
        QCOMPARE(a->allocatedSize, 0);
        QVERIFY(a->canFreeData);
        emxDestroyArray_real_T(a);

        emxArray_real_T* b = nullptr;
        emxInitArray_real_T(&b, 2);
        QCOMPARE(b->size[0], 0);
        QCOMPARE(b->size[1], 0);
        emxDestroyArray_real_T(b);
    }

    // The expected capacities follow one rule: start from the old capacity, but at least 16, and
    // double until the count fits. Room that is already sufficient is left alone, also when the
    // record shrinks.
    void capacityGrowth_data()
    {
        QTest::addColumn<int>("startCount"); // -1: empty record from emxInitArray
        QTest::addColumn<int>("newCount");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<bool>("bufferKept");

        QTest::newRow("empty to 10") << -1 << 10 << 16 << false;
        QTest::newRow("empty to 17") << -1 << 17 << 32 << false;
        QTest::newRow("empty to 1000") << -1 << 1000 << 1024 << false;
        // Nothing is allocated, so data is null before and after, and the comparison of the two
        // pointers reports the buffer as kept.
        QTest::newRow("empty to 0") << -1 << 0 << 0 << true;
        QTest::newRow("20 resized to 5") << 20 << 5 << 20 << true;
        QTest::newRow("20 resized to 20") << 20 << 20 << 20 << true;
        // Doubling starts from the old capacity 20 and gives 40, not the next power of two.
        QTest::newRow("20 grown to 21") << 20 << 21 << 40 << false;
        // Shows the floor of 16: from there doubling gives 32, 64, 128, whereas from 3 it would
        // pass 96 and reach 192.
        QTest::newRow("3 grown to 100") << 3 << 100 << 128 << false;
    }

    void capacityGrowth()
    {
        QFETCH(int, startCount);
        QFETCH(int, newCount);
        QFETCH(int, capacity);
        QFETCH(bool, bufferKept);

        emxArray_real_T* a = nullptr;
        int oldCount = 0;
        if (startCount < 0) {
            emxInitArray_real_T(&a, 1);
        } else {
            a = emxCreateND_real_T(1, &startCount);
            for (int i = 0; i < startCount; ++i)
                a->data[i] = i + 1;
            oldCount = startCount;
        }
        // Kept only to compare addresses; once the record has grown, nothing may be read through
        // it.
        const real_T* before = a->data;

        // The order matters: the new extents go in first, then emxEnsureCapacity reads them. The
        // old count is passed separately because the record no longer holds it, and it tells how
        // many elements to carry over.
        a->size[0] = newCount;
        emxEnsureCapacity(a, oldCount, sizeof(real_T));

        QCOMPARE(a->allocatedSize, capacity);
        QCOMPARE(a->data == before, bufferKept);
        QVERIFY(a->canFreeData);
        // Old elements survive the move, everything beyond them starts at zero.
        for (int i = 0; i < newCount; ++i)
            QCOMPARE(a->data[i], i < oldCount ? double(i + 1) : 0.0);
        // Spare room is zero only in a fresh buffer. In a kept one it still has the old values: 20
        // resized to 5 leaves 6 to 20 behind the new end.
        if (!bufferKept) {
            for (int i = newCount; i < capacity; ++i)
                QCOMPARE(a->data[i], 0.0);
        }
        emxDestroyArray_real_T(a);
    }

    // With no extents the element count is the empty product, 1, so even rank zero needs a buffer
    // and gets the minimum of 16. The second call also needs one element, which fits, so the
    // buffer must not move.
    void rankZeroRecordGetsABufferOfSixteen()
    {
        emxArray_real_T* a = nullptr;
        emxInit_real_T(&a, 0);
        emxEnsureCapacity(a, 0, sizeof(real_T));
        QVERIFY(a->data != nullptr);
        QCOMPARE(a->allocatedSize, 16);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(a->data[i], 0.0);
        real_T* held = a->data;
        emxEnsureCapacity(a, 1, sizeof(real_T));
        QCOMPARE(a->data, held);
        // Takes the address of the pointer so that it can be set to null, unlike
        // emxDestroyArray_real_T, which takes the pointer itself.
        emxFree_real_T(&a);
        QVERIFY(a == nullptr);
    }

    // Capacity counts elements, not bytes: 40 flags go from 16 over 32 to 64 whatever their size.
    // The element size passed in has to match the record's type, because the buffer and the copy
    // are measured with it.
    void otherElementTypesGrowByTheirOwnSize()
    {
        emxArray_boolean_T* flags = nullptr;
        emxInit_boolean_T(&flags, 2);
        flags->size[0] = 1;
        flags->size[1] = 40;
        emxEnsureCapacity(flags, 0, sizeof(boolean_T));
        QCOMPARE(flags->allocatedSize, 64);
        flags->data[39] = 1U;
        emxFree_boolean_T(&flags);

        emxArray_int32_T* positions = nullptr;
        emxInit_int32_T(&positions, 1);
        positions->size[0] = 3;
        emxEnsureCapacity(positions, 0, sizeof(int32_T));
        positions->data[2] = 42;
        // Saved before the extent is overwritten, as the copy needs the count that was valid until
        // now.
        const int32_T old = positions->size[0];
        positions->size[0] = 100;
        emxEnsureCapacity(positions, old, sizeof(int32_T));
        QCOMPARE(positions->data[2], 42);
        QCOMPARE(positions->data[99], 0);
        emxFree_int32_T(&positions);

        // The untyped view grows like any typed record.
        emxArray__common* untyped = nullptr;
        emxInit(&untyped, 1);
        untyped->size[0] = 5;
        emxEnsureCapacity(untyped, 0, int32_T(sizeof(std::int64_t)));
        QCOMPARE(untyped->allocatedSize, 16);
        emxFree(&untyped);
    }

    // A wrapper borrows the caller's memory: data points straight at it and canFreeData is false.
    // Destroying it releases the record alone, which is essential here because the buffer is on
    // the stack.
    void wrapperDestroyLeavesCallersBuffer()
    {
        double buffer[6] = {1, 2, 3, 4, 5, 6};
        emxArray_real_T* w = emxCreateWrapper_real_T(buffer, 2, 3);
        QCOMPARE(w->data, &buffer[0]);
        QVERIFY(!w->canFreeData);
        QCOMPARE(w->allocatedSize, 6);
        QCOMPARE(w->size[0], 2);
        QCOMPARE(w->size[1], 3);
        emxDestroyArray_real_T(w);
        QCOMPARE(buffer[5], 6.0);

        // A wrapper may cover just part of a buffer; here it spans the first four of six values,
        // and its capacity is 4.
        const int32_T extents[1] = {4};
        emxArray_real_T* v = emxCreateWrapperND_real_T(buffer, 1, extents);
        QCOMPARE(v->allocatedSize, 4);
        emxDestroyArray_real_T(v);
        QCOMPARE(buffer[0], 1.0);
    }

    // Ten elements do not fit into the borrowed three, so growth moves the record to a buffer of
    // its own, copies the three values and turns canFreeData to true. The caller's array is left
    // as it was.
    void grownWrapperFreesOnlyItsOwnBuffer()
    {
        double buffer[3] = {1, 2, 3};
        const int32_T extents[1] = {3};
        emxArray_real_T* w = emxCreateWrapperND_real_T(buffer, 1, extents);
        w->size[0] = 10;
        emxEnsureCapacity(w, 3, sizeof(real_T));
        QVERIFY(w->data != buffer);
        QVERIFY(w->canFreeData);
        QCOMPARE(w->allocatedSize, 16);
        QCOMPARE(valuesOf(w), (QVector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
        // Written after the move, so it must land in the record's own buffer; the check of
        // buffer[0] below would show a write to the caller's.
        w->data[0] = 99;
        // The sanitizer build reports a free of the stack buffer or a leak of
        // the grown one.
        emxDestroyArray_real_T(w);
        QCOMPARE(buffer[0], 1.0);
        QCOMPARE(buffer[2], 3.0);
    }

    // Both ways of releasing accept nothing to release: emxFree_real_T a pointer that is null,
    // emxDestroyArray_real_T null itself.
    void internalFreeIgnoresNullAndClearsPointer()
    {
        emxArray_real_T* none = nullptr;
        emxFree_real_T(&none);
        QVERIFY(none == nullptr);
        emxDestroyArray_real_T(nullptr);

        emxArray_real_T* a = emxCreate_real_T(2, 2);
        emxFree_real_T(&a);
        QVERIFY(a == nullptr);
    }

    // A true flag deletes the element at its position, and the remaining ones close up in order.
    void nullAssignmentDeletesMasked_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QVector<bool>>("mask");
        QTest::addColumn<QVector<double>>("expected");

        QTest::newRow("middle") << QVector<double>{1, 2, 3, 4, 5} << QVector<bool>{false, true, false, true, false}
                                << QVector<double>{1, 3, 5};
        QTest::newRow("first and last") << QVector<double>{1, 2, 3} << QVector<bool>{true, false, true}
                                        << QVector<double>{2};
        QTest::newRow("none") << QVector<double>{1, 2, 3} << QVector<bool>{false, false, false}
                              << QVector<double>{1, 2, 3};
        QTest::newRow("all") << QVector<double>{1, 2, 3} << QVector<bool>{true, true, true} << QVector<double>{};
        // Positions past the end of the mask count as not marked, so of four values only the first
        // goes.
        QTest::newRow("shorter mask keeps the tail")
            << QVector<double>{1, 2, 3, 4} << QVector<bool>{true, false} << QVector<double>{2, 3, 4};
        QTest::newRow("empty") << QVector<double>{} << QVector<bool>{} << QVector<double>{};
    }

    // Deletion works in place: the values move up and the extent shrinks, while buffer and
    // capacity stay the same.
    void nullAssignmentDeletesMasked()
    {
        QFETCH(QVector<double>, values);
        QFETCH(QVector<bool>, mask);
        QFETCH(QVector<double>, expected);

        emxArray_real_T* x = vectorOf(values);
        const int32_T capacity = x->allocatedSize;
        const real_T* buffer = x->data;
        emxArray_boolean_T* idx = nullptr;
        // The mask is a 1 x n row although the values are rank 1, so the two need not have the
        // same shape.
        emxInit_boolean_T(&idx, 2);
        idx->size[0] = 1;
        idx->size[1] = mask.size();
        emxEnsureCapacity(idx, 0, sizeof(boolean_T));
        for (int i = 0; i < mask.size(); ++i)
            idx->data[i] = mask[i] ? 1U : 0U;

        nullAssignment(x, idx);

        QCOMPARE(x->size[0], expected.size());
        QCOMPARE(valuesOf(x), expected);
        QCOMPARE(x->allocatedSize, capacity);
        QCOMPARE(x->data, buffer);
        emxFree_boolean_T(&idx);
        emxDestroyArray_real_T(x);
    }

    // The reverse shapes: a 1 x 4 row with a rank-1 mask. The column extent has to shrink from 4
    // to 3 while the row extent stays 1.
    void nullAssignmentOnRowVector()
    {
        emxArray_real_T* row = emxCreate_real_T(1, 4);
        for (int i = 0; i < 4; ++i)
            row->data[i] = i;
        emxArray_boolean_T* idx = nullptr;
        emxInit_boolean_T(&idx, 1);
        idx->size[0] = 4;
        emxEnsureCapacity(idx, 0, sizeof(boolean_T));
        // Only the first flag is set; the other three rely on a new buffer starting at zero.
        idx->data[0] = 1U;
        nullAssignment(row, idx);
        QCOMPARE(row->size[0], 1);
        QCOMPARE(row->size[1], 3);
        QCOMPARE(valuesOf(row), (QVector<double>{1, 2, 3}));
        emxFree_boolean_T(&idx);
        emxDestroyArray_real_T(row);
    }
};

QUELTO_TEST_CLASS(ArrayRecordsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ArrayRecords.moc"
