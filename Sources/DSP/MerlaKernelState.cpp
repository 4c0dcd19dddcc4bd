#include "DSP/MerlaKernelState.h"

#include <mutex>

namespace {

MerlaCountsPersistentDataMerlaC MerlaCountsPersistentDataGlobal;
MerlaCountsStackDataMerlaCounts MerlaCountsStackDataGlobalMerla{&MerlaCountsPersistentDataGlobal};
MerlaStepsPersistentDataMerlaSt MerlaStepsPersistentDataGlobalM;
MerlaStepsStackDataMerlaSteps MerlaStepsStackDataGlobalMerlaS{&MerlaStepsPersistentDataGlobalM};

std::mutex initializeMutex;

// Ends the kernels' use of the blocks when the program ends.
struct KernelTermination
{
    ~KernelTermination()
    {
        MerlaSteps_terminate();
        MerlaCounts_terminate();
    }
} kernelTermination;

} // namespace

namespace merla {

void initializeKernelState()
{
    // The records point at their blocks from the start; rewriting the
    // pointers would race with running kernels. Two processors made on two
    // threads at once must not both fill.
    std::lock_guard<std::mutex> guard(initializeMutex);
    MerlaSteps_initialize(&MerlaStepsStackDataGlobalMerlaS);
    MerlaCounts_initialize(&MerlaCountsStackDataGlobalMerla);
}

const MerlaCountsStackDataMerlaCounts* countsStackData()
{
    return &MerlaCountsStackDataGlobalMerla;
}

const MerlaStepsStackDataMerlaSteps* stepsStackData()
{
    return &MerlaStepsStackDataGlobalMerlaS;
}

} // namespace merla
