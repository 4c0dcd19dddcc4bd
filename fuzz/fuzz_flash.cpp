// Flash pages and table entries as a device sends them: the allocation-table
// and event-log page parsers over arbitrary bytes and bounds, and every flash
// reader and walker fed the bytes as answer frames through a few rounds.
#include "FuzzEnvironment.h"
#include "support/FlashFuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareDeviceDataTarget(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    return quelto::fuzz::runDeviceDataInput(bytes, size, 1 << 20, &quelto::test::fuzzFlashReaders);
}
