#pragma once
// Element types and the array record shared by every numerical kernel.
//
// Every kernel takes and returns column-major arrays in one record layout:
//   data, size, allocatedSize, numDimensions, canFreeData (in this order).
// The per-kernel record names are aliases of the one template below, so a
// record made with one kernel's array functions can be handed to any other
// kernel, as the kernel bridge does.

#include <cstddef>
#include <cstdint>

typedef double real_T;
typedef float real32_T;
typedef std::uint8_t boolean_T; // holds 0 or 1
typedef std::int32_t int32_T;
typedef std::int8_t int8_T;
typedef std::uint32_t uint32_T;
typedef char char_T;

// Complex double; the eigen solver works in it.
struct creal_T
{
    real_T re;
    real_T im;
};

template <typename T>
struct emxArray
{
    T* data;               // elements, column-major
    int32_T* size;         // numDimensions extents
    int32_T allocatedSize; // capacity in elements
    int32_T numDimensions;
    boolean_T canFreeData; // true when the record owns data
};

typedef emxArray<real_T> emxArray_real_T;
typedef emxArray<boolean_T> emxArray_boolean_T;
typedef emxArray<int32_T> emxArray_int32_T;
typedef emxArray<int8_T> emxArray_int8_T;
typedef emxArray<uint32_T> emxArray_uint32_T;
typedef emxArray<char_T> emxArray_char_T;
// The untyped record the capacity routine works on.
typedef emxArray<void> emxArray__common;
