// Arbitrary bytes as one beacon datagram: no crash, no read past the bytes,
// and a decoded report's tag never holds more characters than the bytes allow.
#include "Communication/Network/BeaconReceiver.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {
void check(const QByteArray& data)
{
    BeaconReceiver::Report report;
    if (BeaconReceiver::decode(data, &report) && report.tag.size() * 2 + 4 + 4 + 8 + 1 > data.size())
        abort();
}
} // namespace

QUELTO_FUZZ_BYTES_TARGET(1 << 16, check)
