/*
 * Compacts a vector in place under a deletion mask, then shrinks its length extent; records of any
 * other shape are left untouched.
 */
#include "DSP/Kernels/Common/NullAssignment.h"

#include "DSP/Kernels/Common/ArrayRecords.h"

void nullAssignment(emxArray_real_T* x, const emxArray_boolean_T* idx)
{
    // Which extent carries the vector's length.
    int32_T lengthDim = -1;
    if (x->numDimensions == 1)
        lengthDim = 0;
    else if (x->numDimensions == 2 && x->size[0] == 1)
        lengthDim = 1;
    else if (x->numDimensions == 2 && x->size[1] == 1)
        lengthDim = 0;
    if (lengthDim < 0)
        return;

    const int32_T n = x->size[lengthDim];
    const std::int64_t maskCount = kernel_detail::elementCount(idx->size, idx->numDimensions);
    int32_T kept = 0;
    for (int32_T i = 0; i < n; ++i) {
        // With x = 4, 5, 6 and mask 0, 1 this keeps 4 and 6, as index 2 lies past the mask.
        if (i < maskCount && idx->data[i])
            continue;
        // kept never passes i, so no unread element is overwritten.
        x->data[kept] = x->data[i];
        ++kept;
    }
    if (kept == n)
        return;
    const int32_T oldNumel = n;
    x->size[lengthDim] = kept;
    emxEnsureCapacity(x, oldNumel, static_cast<int32_T>(sizeof(real_T)));
}
