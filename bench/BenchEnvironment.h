#pragma once

#include <QString>

// Benchmarks run in a temporary tree like the tests: their own HOME,
// settings file and session folder.
namespace quelto::bench {
QString prepareEnvironment(); // returns the session folder (trailing "/")
}
