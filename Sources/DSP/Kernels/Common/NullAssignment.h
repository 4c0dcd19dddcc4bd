#pragma once

#include "DSP/Kernels/Common/KernelTypes.h"

// Deletes the elements of the vector x whose mask entry is true, in place and
// keeping the order of the rest; elements beyond the end of a shorter mask
// stay. x is a rank-1 record (or a rank-2 row or column); its extent shrinks
// to what remains, its buffer and capacity are kept.
void nullAssignment(emxArray_real_T* x, const emxArray_boolean_T* idx);
