#pragma once
// Small builders for kernel array records in tests: filled vectors and
// tables, empty outputs, and read-back of extents and elements. Records are
// owned by Record and destroyed with the generic destroy function, which any
// kernel's record accepts.

#include "DSP/Kernels/Common/ArrayRecords.h"

#include <QVector>
#include <cmath>
#include <cstring>

namespace kerneltest {

class Record
{
public:
    explicit Record(emxArray_real_T *record) : record_(record) {}
    ~Record() { emxDestroyArray_real_T(record_); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    emxArray_real_T *get() const { return record_; }
    operator emxArray_real_T *() const { return record_; }
    emxArray_real_T *operator->() const { return record_; }

    int count() const { return static_cast<int>(kernel_detail::elementCount(record_->size, record_->numDimensions)); }
    int rows() const { return record_->size[0]; }
    int columns() const { return record_->numDimensions >= 2 ? record_->size[1] : 1; }
    QVector<double> values() const { return QVector<double>(record_->data, record_->data + count()); }
    // Element (row, column), both from 0.
    double at(int row, int column) const { return record_->data[row + record_->size[0] * column]; }
    QVector<double> row(int r) const
    {
        QVector<double> out;
        for (int c = 0; c < columns(); ++c)
            out << at(r, c);
        return out;
    }

private:
    emxArray_real_T *record_;
};

// Rank-1 record of the values.
inline emxArray_real_T *vectorOf(const QVector<double> &values)
{
    const int32_T n = values.size();
    emxArray_real_T *a = emxCreateND_real_T(1, &n);
    if (n > 0)
        std::memcpy(a->data, values.constData(), sizeof(double) * size_t(n));
    return a;
}

// Rank-2 record of rows x columns, given row by row.
inline emxArray_real_T *tableOf(int rows, int columns, const QVector<double> &rowMajor)
{
    emxArray_real_T *a = emxCreate_real_T(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            a->data[r + rows * c] = rowMajor.at(r * columns + c);
    return a;
}

// Empty output record of the given rank, as callers pass it.
inline emxArray_real_T *emptyOutput(int rank)
{
    emxArray_real_T *a = nullptr;
    emxInitArray_real_T(&a, rank);
    return a;
}

// Equal element by element; NaN equals NaN, and the values compare exactly.
inline bool sameValues(const QVector<double> &a, const QVector<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i]))
            return false;
        if (!std::isnan(a[i]) && a[i] != b[i])
            return false;
    }
    return true;
}

inline QByteArray describe(const QVector<double> &values)
{
    QByteArray text = "[";
    for (int i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + QByteArray::number(values[i], 'g', 17);
    return text + "]";
}

} // namespace kerneltest

// Compares two value lists exactly (NaN equal to NaN) and prints both on failure.
#define KERNEL_COMPARE_VALUES(actual, expected)                                                     \
    QVERIFY2(kerneltest::sameValues((actual), (expected)),                                          \
             (kerneltest::describe(actual) + " != " + kerneltest::describe(expected)).constData())
