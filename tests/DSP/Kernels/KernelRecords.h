#pragma once
// Kernel array records for tests: filled vectors and tables, empty outputs,
// read-back of extents and elements. Buffers hold exactly their values, so a
// read past the end trips the sanitizer. A record is owned by Record, or
// several by Columns, and destroyed with the generic destroy function, which
// any kernel's record accepts. MagFieldSamples.h adds magnetometer data.

#include "DSP/Kernels/Common/ArrayRecords.h"

#include <QVector>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kerneltest {

class Record
{
public:
    explicit Record(emxArray_real_T* record)
        : record_(record)
    {
    }
    ~Record() { emxDestroyArray_real_T(record_); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    emxArray_real_T* get() const { return record_; }
    operator emxArray_real_T*() const { return record_; }
    emxArray_real_T* operator->() const { return record_; }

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
    emxArray_real_T* record_;
};

// Rank-1 record of the values.
inline emxArray_real_T* vectorOf(const double* values, int32_T n)
{
    emxArray_real_T* a = emxCreateND_real_T(1, &n);
    if (n > 0)
        std::memcpy(a->data, values, sizeof(double) * size_t(n));
    return a;
}
inline emxArray_real_T* vectorOf(const QVector<double>& values)
{
    return vectorOf(values.constData(), values.size());
}

// Rank-2 record of rows x columns, given row by row.
inline emxArray_real_T* tableOf(int rows, int columns, const QVector<double>& rowMajor)
{
    emxArray_real_T* a = emxCreate_real_T(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            a->data[r + rows * c] = rowMajor.at(r * columns + c);
    return a;
}

// Empty output record of the given rank, as callers pass it.
inline emxArray_real_T* emptyOutput(int rank)
{
    emxArray_real_T* a = nullptr;
    emxInitArray_real_T(&a, rank);
    return a;
}

// The values of a record of any rank, in storage order; std::vector or QVector.
template <class Values = std::vector<double>>
Values valuesOf(const emxArray_real_T* r)
{
    const std::int64_t n = kernel_detail::elementCount(r->size, r->numDimensions);
    return Values(r->data, r->data + (n > 0 ? n : 0));
}

// Records freed with the scope: inputs built from values, empty outputs.
class Columns
{
public:
    Columns() = default;
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;
    ~Columns()
    {
        for (emxArray_real_T* r : m_records)
            emxDestroyArray_real_T(r);
    }

    emxArray_real_T* of(const std::vector<double>& values)
    {
        return keep(vectorOf(values.data(), static_cast<int32_T>(values.size())));
    }
    emxArray_real_T* empty() { return keep(emptyOutput(1)); }

private:
    emxArray_real_T* keep(emxArray_real_T* r)
    {
        m_records.push_back(r);
        return r;
    }
    std::vector<emxArray_real_T*> m_records;
};

// 1, 2, ..., n plus an offset: sample numbers that differ from positions.
inline std::vector<double> sampleNumbers(int n, double first)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = first + i;
    return v;
}

// Equal element by element; NaN equals NaN, and the values compare exactly.
inline bool sameValues(const QVector<double>& a, const QVector<double>& b)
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

inline QByteArray describe(const QVector<double>& values)
{
    QByteArray text = "[";
    for (int i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + QByteArray::number(values[i], 'g', 17);
    return text + "]";
}

} // namespace kerneltest

// Compares two value lists exactly (NaN equal to NaN) and prints both on failure.
#define KERNEL_COMPARE_VALUES(actual, expected)                                                                        \
    QVERIFY2(kerneltest::sameValues((actual), (expected)),                                                             \
             (kerneltest::describe(actual) + " != " + kerneltest::describe(expected)).constData())
