#pragma once

#include <QString>

// Benchmarks run in a temporary tree like the tests: their own HOME,
// settings file and session folder.
namespace quelto::bench {
QString prepareEnvironment(); // returns the session folder (trailing "/")

// Peak resident memory of the process in MB (0 where the system does not
// tell), and a new start for it, so one benchmark can measure its own peak.
double peakRssMB();
void resetPeakRss();
}
