#pragma once
// Records for the kernel tests: columns whose buffers hold exactly their
// values (so a read past the end trips the sanitizer), freed with the scope.

#include "DSP/Kernels/Common/ArrayRecords.h"

#include <cstdint>
#include <vector>

namespace kernels2test {

class Columns
{
public:
    Columns() = default;
    Columns(const Columns &) = delete;
    Columns &operator=(const Columns &) = delete;
    ~Columns()
    {
        for (emxArray_real_T *r : m_records)
            emxDestroyArray_real_T(r);
    }

    emxArray_real_T *of(const std::vector<double> &values)
    {
        const int32_T n = static_cast<int32_T>(values.size());
        emxArray_real_T *r = emxCreateND_real_T(1, &n);
        for (int32_T i = 0; i < n; ++i)
            r->data[i] = values[i];
        m_records.push_back(r);
        return r;
    }

    emxArray_real_T *empty()
    {
        emxArray_real_T *r = nullptr;
        emxInitArray_real_T(&r, 1);
        m_records.push_back(r);
        return r;
    }

private:
    std::vector<emxArray_real_T *> m_records;
};

inline std::vector<double> valuesOf(const emxArray_real_T *r)
{
    const std::int64_t n = kernel_detail::elementCount(r->size, r->numDimensions);
    return std::vector<double>(r->data, r->data + (n > 0 ? n : 0));
}

// 1, 2, ..., n plus an offset: sample numbers that differ from positions.
inline std::vector<double> sampleNumbers(int n, double first)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = first + i;
    return v;
}

} // namespace kernels2test
