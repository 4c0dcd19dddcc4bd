#pragma once
// Everything a kernel shares with the others: element types, array records
// and their functions, non-finite constants, common support routines.

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/KernelTypes.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/NullAssignment.h"
#include "DSP/Kernels/Common/SmallSolvers.h"
