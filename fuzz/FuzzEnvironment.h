#pragma once

#include <cstddef>
#include <cstdint>

class QByteArray;

// Once per fuzz process: a private HOME (no real settings are touched), the
// protocol's debug chatter off, and a QCoreApplication.
namespace quelto::fuzz {
void prepareOnce(int* argc, char*** argv);

// The targets fed with device data: the parsers also log to the default
// category (one line per entry), and the helper is made before the first input.
void prepareDeviceDataTarget(int* argc, char*** argv);
// One input of at most `maxBytes` through `run`, then what the parsers posted
// (chunk registrations, deferred deletions) is delivered.
int runDeviceDataInput(const uint8_t* bytes, size_t size, size_t maxBytes, void (*run)(const QByteArray&));
} // namespace quelto::fuzz
