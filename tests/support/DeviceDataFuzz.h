#pragma once

#include <QByteArray>
#include <QStringList>

// The bodies of the device-data fuzz targets.
namespace quelto::test {

// The header search over a block of arbitrary bytes.
void fuzzHeaderSearch(const QByteArray& data);
// Arbitrary packets over a fixed track list with scalar, vector and blob
// tracks. The first byte picks the device's firmware (trailing CRC or not)
// and the start offset; the rest is the span.
void fuzzPacketParser(const QByteArray& data);
// The live-stream cutter, fed in chunks whose sizes the input chooses.
void fuzzLiveStream(const QByteArray& data);

// Drops the tracks the packet fuzzer keeps between inputs.
void releaseFuzzTracks();

// The seeds of a fuzz target and the inputs that once failed it (kept under
// tests/data/fuzz/<target without "fuzz_">/), as files to replay; every one
// is replayed through its target by FuzzFindsTest.
QStringList keptFuzzInputs(const QString& target);

} // namespace quelto::test
