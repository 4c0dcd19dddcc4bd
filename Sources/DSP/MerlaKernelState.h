#pragma once

#include "DSP/Kernels/MERLA/MerlaCounts.h"
#include "DSP/Kernels/MERLA/MerlaSteps.h"

// The counts and steps kernels' coefficient blocks, one each for the whole
// process and shared by every activity-monitoring processor.
namespace merla {

// Fills both blocks; later calls find them filled and store nothing, so they
// never write while a kernel on another thread reads.
void initializeKernelState();
const MerlaCountsStackDataMerlaCounts* countsStackData();
const MerlaStepsStackDataMerlaSteps* stepsStackData();

} // namespace merla
