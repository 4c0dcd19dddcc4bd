#pragma once
// Creating, wrapping, growing and destroying kernel array records.
//
// Ownership: a record owns its buffer when canFreeData is true. A wrapper
// record (canFreeData false) never frees the caller's buffer; when a kernel
// grows it, the record moves to a buffer of its own, which destroying the
// record frees. Records, extents and buffers are allocated with the C
// allocator, so any kernel's destroy function frees any kernel's record.

#include "DSP/Kernels/Common/KernelTypes.h"

#include <climits>

namespace kernel_detail {
// Number of elements of a record with these extents (1 for rank 0 or less).
std::int64_t elementCount(const int32_T* size, int32_T numDimensions);
// Zero-filled memory; kernels have no error path, so failure ends the process.
void* allocateZeroed(std::int64_t count, std::size_t elementSize);
void release(void* memory);
// A new record's extents: numDimensions zeros (at least one slot).
int32_T* allocateExtents(int32_T numDimensions);
void ensureCapacity(void** data, const int32_T* size, int32_T* allocatedSize, int32_T numDimensions,
                    boolean_T* canFreeData, int32_T oldNumel, int32_T elementSize);
} // namespace kernel_detail

// ---- generic record operations, for every element type ----------------------

// Empty record: no buffer, every extent 0, capacity 0, owning.
template <typename T>
void emxInit(emxArray<T>** pEmxArray, int32_T numDimensions)
{
    auto* record = static_cast<emxArray<T>*>(kernel_detail::allocateZeroed(1, sizeof(emxArray<T>)));
    record->data = nullptr;
    record->numDimensions = numDimensions;
    record->size = kernel_detail::allocateExtents(numDimensions);
    record->allocatedSize = 0;
    record->canFreeData = 1U;
    *pEmxArray = record;
}

// Frees the buffer only when the record owns it, then extents and record.
template <typename T>
void emxDestroy(emxArray<T>* emxArray)
{
    if (emxArray == nullptr)
        return;
    if (emxArray->data != nullptr && emxArray->canFreeData)
        kernel_detail::release(static_cast<void*>(emxArray->data));
    kernel_detail::release(emxArray->size);
    kernel_detail::release(emxArray);
}

// As emxDestroy, and clears the caller's pointer; a null pointer is ignored.
template <typename T>
void emxFree(emxArray<T>** pEmxArray)
{
    if (pEmxArray == nullptr || *pEmxArray == nullptr)
        return;
    emxDestroy(*pEmxArray);
    *pEmxArray = nullptr;
}

// Owned, zero-filled buffer of exactly the element count.
template <typename T>
emxArray<T>* emxCreateND(int32_T numDimensions, const int32_T* size)
{
    emxArray<T>* record = nullptr;
    emxInit(&record, numDimensions);
    for (int32_T i = 0; i < numDimensions; ++i)
        record->size[i] = size[i];
    const std::int64_t count = kernel_detail::elementCount(size, numDimensions);
    const std::int64_t stored = count < 0 ? 0 : count;
    record->data = static_cast<T*>(kernel_detail::allocateZeroed(stored, sizeof(T)));
    record->allocatedSize = static_cast<int32_T>(stored);
    record->canFreeData = 1U;
    return record;
}

// Record over the caller's buffer; never frees it.
template <typename T>
emxArray<T>* emxCreateWrapperND(T* data, int32_T numDimensions, const int32_T* size)
{
    emxArray<T>* record = nullptr;
    emxInit(&record, numDimensions);
    for (int32_T i = 0; i < numDimensions; ++i)
        record->size[i] = size[i];
    const std::int64_t count = kernel_detail::elementCount(size, numDimensions);
    record->data = data;
    record->allocatedSize = static_cast<int32_T>(count < 0 ? 0 : (count > INT32_MAX ? INT32_MAX : count));
    record->canFreeData = 0U;
    return record;
}

template <typename T>
emxArray<T>* emxCreate(int32_T rows, int32_T cols)
{
    const int32_T size[2] = {rows, cols};
    return emxCreateND<T>(2, size);
}

template <typename T>
emxArray<T>* emxCreateWrapper(T* data, int32_T rows, int32_T cols)
{
    const int32_T size[2] = {rows, cols};
    return emxCreateWrapperND<T>(data, 2, size);
}

// Called after new extents were set: makes the buffer hold their element
// count (at least 16, doubling), keeping the first oldNumel elements.
template <typename T>
void emxEnsureCapacity(emxArray<T>* emxArray, int32_T oldNumel, int32_T elementSize)
{
    void* data = static_cast<void*>(emxArray->data);
    kernel_detail::ensureCapacity(&data, emxArray->size, &emxArray->allocatedSize, emxArray->numDimensions,
                                  &emxArray->canFreeData, oldNumel, elementSize);
    emxArray->data = static_cast<T*>(data);
}

// Sets an output record to the given rank and extents, zero-filling what is
// new. A record the caller made with another rank gets extents of the rank
// the kernel writes, so it never writes past the caller's extents array.
template <typename T>
void emxResize(emxArray<T>* emxArray, int32_T numDimensions, const int32_T* size)
{
    std::int64_t oldNumel = kernel_detail::elementCount(emxArray->size, emxArray->numDimensions);
    if (oldNumel < 0)
        oldNumel = 0;
    if (emxArray->numDimensions != numDimensions) {
        kernel_detail::release(emxArray->size);
        emxArray->size = kernel_detail::allocateExtents(numDimensions);
        emxArray->numDimensions = numDimensions;
    }
    for (int32_T i = 0; i < numDimensions; ++i)
        emxArray->size[i] = size[i];
    emxEnsureCapacity(emxArray, static_cast<int32_T>(oldNumel > INT32_MAX ? INT32_MAX : oldNumel),
                      static_cast<int32_T>(sizeof(T)));
}

// ---- the generic named set for double records ---------------------------------

emxArray_real_T* emxCreateND_real_T(int32_T numDimensions, const int32_T* size);
emxArray_real_T* emxCreate_real_T(int32_T rows, int32_T cols);
emxArray_real_T* emxCreateWrapperND_real_T(real_T* data, int32_T numDimensions, const int32_T* size);
emxArray_real_T* emxCreateWrapper_real_T(real_T* data, int32_T rows, int32_T cols);
void emxInitArray_real_T(emxArray_real_T** pEmxArray, int32_T numDimensions);
void emxDestroyArray_real_T(emxArray_real_T* emxArray);

// ---- internal routines of the kernels, per element type -----------------------

inline void emxInit_real_T(emxArray_real_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_real_T(emxArray_real_T** p)
{
    emxFree(p);
}
inline void emxInit_boolean_T(emxArray_boolean_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_boolean_T(emxArray_boolean_T** p)
{
    emxFree(p);
}
inline void emxInit_int32_T(emxArray_int32_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_int32_T(emxArray_int32_T** p)
{
    emxFree(p);
}
inline void emxInit_int8_T(emxArray_int8_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_int8_T(emxArray_int8_T** p)
{
    emxFree(p);
}
inline void emxInit_uint32_T(emxArray_uint32_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_uint32_T(emxArray_uint32_T** p)
{
    emxFree(p);
}
inline void emxInit_char_T(emxArray_char_T** p, int32_T numDimensions)
{
    emxInit(p, numDimensions);
}
inline void emxFree_char_T(emxArray_char_T** p)
{
    emxFree(p);
}
