#include "DSP/Kernels/Common/ArrayRecords.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel_detail {

namespace {
[[noreturn]] void cannotAllocate(std::int64_t count, std::size_t elementSize)
{
    // Kernels cannot report a failure; carrying on would write through a null
    // buffer, so stop here with a trace of what was asked for.
    std::fprintf(stderr, "kernel array: cannot allocate %lld elements of %zu bytes\n", static_cast<long long>(count),
                 elementSize);
    std::abort();
}
} // namespace

std::int64_t elementCount(const int32_T* size, int32_T numDimensions)
{
    std::int64_t count = 1;
    for (int32_T i = 0; i < numDimensions; ++i) {
        count *= size[i];
        // Beyond any capacity a record can express; saturate so the caller
        // stops at the allocation instead of wrapping around.
        if (count > INT32_MAX)
            return std::int64_t(INT32_MAX) + 1;
        if (count < INT32_MIN)
            return std::int64_t(INT32_MIN);
    }
    return count;
}

void* allocateZeroed(std::int64_t count, std::size_t elementSize)
{
    if (count < 0 || count > INT32_MAX || elementSize == 0)
        cannotAllocate(count, elementSize);
    // Never ask for zero bytes: a zero-element record still gets a valid buffer.
    void* memory = std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1U, elementSize);
    if (memory == nullptr)
        cannotAllocate(count, elementSize);
    return memory;
}

void release(void* memory)
{
    std::free(memory);
}

int32_T* allocateExtents(int32_T numDimensions)
{
    return static_cast<int32_T*>(allocateZeroed(numDimensions > 0 ? numDimensions : 1, sizeof(int32_T)));
}

void ensureCapacity(void** data, const int32_T* size, int32_T* allocatedSize, int32_T numDimensions,
                    boolean_T* canFreeData, int32_T oldNumel, int32_T elementSize)
{
    // A record of rank 0 or less needs room for one element: nothing to do
    // while it has any, otherwise it gets 16 (below).
    std::int64_t newNumel = 1;
    if (numDimensions > 0)
        newNumel = elementCount(size, numDimensions);
    if (*allocatedSize >= newNumel)
        return;
    if (newNumel > INT32_MAX || elementSize <= 0)
        cannotAllocate(newNumel, elementSize > 0 ? std::size_t(elementSize) : 0U);

    std::int64_t capacity = *allocatedSize > 16 ? *allocatedSize : 16;
    while (capacity < newNumel) {
        if (capacity > 1073741823)
            capacity = INT32_MAX;
        else
            capacity *= 2;
    }

    void* grown = allocateZeroed(capacity, std::size_t(elementSize));
    if (*data != nullptr && oldNumel > 0) {
        // Never copy more than the old buffer holds.
        const std::int64_t keep = oldNumel < *allocatedSize ? oldNumel : *allocatedSize;
        if (keep > 0)
            std::memcpy(grown, *data, std::size_t(keep) * std::size_t(elementSize));
    }
    if (*canFreeData)
        std::free(*data);
    *data = grown;
    *allocatedSize = static_cast<int32_T>(capacity);
    *canFreeData = 1U;
}

} // namespace kernel_detail

emxArray_real_T* emxCreateND_real_T(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

emxArray_real_T* emxCreate_real_T(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

emxArray_real_T* emxCreateWrapperND_real_T(real_T* data, int32_T numDimensions, const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

emxArray_real_T* emxCreateWrapper_real_T(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void emxInitArray_real_T(emxArray_real_T** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void emxDestroyArray_real_T(emxArray_real_T* emxArray)
{
    emxDestroy(emxArray);
}
