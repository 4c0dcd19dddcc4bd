// Arbitrary sample packets over a fixed list of scalar, vector and blob tracks.
#include "FuzzEnvironment.h"
#include "support/DeviceDataFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareDeviceDataTarget(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    return quelto::fuzz::runDeviceDataInput(bytes, size, 1 << 16, &quelto::test::fuzzPacketParser);
}
