#pragma once

#include <QByteArray>

// The body of the flash fuzz target.
namespace quelto::test {

// The allocation-table and event-log page parsers over the bytes with bounds
// the input picks, and every flash reader and walker fed the bytes as answer
// frames through a few rounds of its walk. The walkers parse into a fixed
// list of scalar, vector and blob tracks.
void fuzzFlashReaders(const QByteArray& data);
// Drops the tracks kept between inputs.
void releaseFlashFuzzTracks();

} // namespace quelto::test
