#pragma once

#include <QByteArray>
#include <QString>

// The body of the upload-walker fuzz target; the ordinary tests replay its
// seeds through the same function.
namespace quelto::test {

// A run of data pages (one scalar track, packets with CRC) walked by the
// range walker against the simulated device, which loses, repeats, corrupts
// on the way or delays the page answers as the input says; the input also
// picks the run's length, whether its end is open and a packet damaged in
// the flash. Time-outs are driven by hand until the walk ends.
//
// Checks that a walk reported done stored every sample of the run except
// those of the packets it counted as dropped, and that it ended exactly once.
// Returns what was violated, empty when nothing was.
QString fuzzUploadWalker(const QByteArray& data);
// The same, aborting the process on a violation (the fuzz target's form).
void fuzzUploadWalkerOrAbort(const QByteArray& data);
// Drops the tracks kept between inputs.
void releaseUploadWalkerFuzz();

} // namespace quelto::test
