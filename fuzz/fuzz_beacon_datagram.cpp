// Arbitrary bytes as one beacon datagram: no crash, no read past the bytes,
// and a decoded report's tag never holds more characters than the bytes allow.
#include "Communication/Network/BeaconReceiver.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    BeaconReceiver::Report report;
    if (BeaconReceiver::decode(data, &report) && report.tag.size() * 2 + 4 + 4 + 8 + 1 > data.size())
        abort();
    return 0;
}
