// The range walker of a flash upload against the simulated device, whose
// page answers the input loses, repeats, corrupts on the way or delays; the
// input also picks the run and a packet damaged in the flash. The body checks
// that a walk reported done stored every sample that it did not count as
// dropped, and aborts when it did not.
#include "FuzzEnvironment.h"
#include "support/UploadWalkerFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareDeviceDataTarget(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    return quelto::fuzz::runDeviceDataInput(bytes, size, 4096, &quelto::test::fuzzUploadWalkerOrAbort);
}
