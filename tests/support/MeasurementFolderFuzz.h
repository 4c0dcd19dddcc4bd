#pragma once

#include <QByteArray>
#include <QString>

// The body of the measurement-folder fuzz target; the ordinary tests replay
// its seeds and every input that once broke it through the same function.
namespace quelto::test {

// Builds a small measurement folder (one device, two tracks in several
// chunks), damages its records as the input says (cut short, swapped with
// another record or moved away while the measurement is loaded and put
// back before it is saved; cut short or swapped between load and save),
// loads, saves and unloads the measurement, and checks that no record the
// save wrote names fewer chunk files or tracks than it did at the start.
// Answers what broke, or an empty text.
QString fuzzMeasurementFolder(const QByteArray& data);

} // namespace quelto::test
