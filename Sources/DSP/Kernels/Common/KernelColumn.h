#pragma once
// Column access for kernels whose arrays are columns (first extent = number
// of entries). The length never exceeds what the record's buffer holds, so a
// malformed record cannot make a kernel read past it.

#include "DSP/Kernels/Common/ArrayRecords.h"

template <typename T>
int32_T kernelColumnLength(const emxArray<T> *column)
{
    if (column == nullptr || column->numDimensions < 1 || column->data == nullptr)
        return 0;
    std::int64_t n = column->size[0];
    const std::int64_t count = kernel_detail::elementCount(column->size, column->numDimensions);
    if (count < n)
        n = count;
    if (column->allocatedSize < n)
        n = column->allocatedSize;
    return n > 0 ? static_cast<int32_T>(n) : 0;
}

// Makes an output record a column of n entries (further extents 1). Kept
// entries keep their values, new ones start at zero.
template <typename T>
void resizeKernelColumn(emxArray<T> *column, int32_T n)
{
    const std::int64_t oldCount = kernel_detail::elementCount(column->size, column->numDimensions);
    const int32_T oldNumel = oldCount > INT32_MAX ? INT32_MAX : static_cast<int32_T>(oldCount);
    if (column->numDimensions >= 1) {
        column->size[0] = n;
        for (int32_T d = 1; d < column->numDimensions; ++d)
            column->size[d] = 1;
    }
    emxEnsureCapacity(column, oldNumel, static_cast<int32_T>(sizeof(T)));
}
