#pragma once
// Column access for kernels whose arrays are columns (first extent = number
// of entries). The length never exceeds what the record's buffer holds, so a
// malformed record cannot make a kernel read past it.

#include "DSP/Kernels/Common/ArrayRecords.h"

template <typename T>
int32_T kernelColumnLength(const emxArray<T>* column)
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

// Makes an output record a rank-1 column of n entries; the kernel fills them.
template <typename T>
void resizeKernelColumn(emxArray<T>* column, int32_T n)
{
    emxResize(column, 1, &n);
}
