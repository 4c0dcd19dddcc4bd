#pragma once

#include <QByteArray>

// The body of the flash fuzz target.
namespace quelto::test {

// The first byte of the input picks one flash reader or walker, fed the rest
// as answer frames through a few rounds of its walk (the walkers parse into a
// fixed list of scalar, vector and blob tracks), or the allocation-table and
// event-log page parsers over the rest with bounds it picks.
void fuzzFlashReaders(const QByteArray& data);
// Drops the tracks kept between inputs.
void releaseFlashFuzzTracks();

} // namespace quelto::test
