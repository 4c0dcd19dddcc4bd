#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class QByteArray;
class QDataStream;
class Storable;

// Once per fuzz process: a private HOME (no real settings are touched), the
// protocol's debug chatter off, and a QCoreApplication.
namespace quelto::fuzz {
void prepareOnce(int* argc, char*** argv);

// The device-side helper, made once before the first input. Its idle thread
// is stopped before the application object goes at exit: a run of a few
// inputs can end before that thread reaches its event loop, which it would
// then enter with no application object left (a warning, and the logging
// registry touched while it is being torn down).
void prepareHelper(); // after prepareOnce

// The targets fed with device data: the parsers also log to the default
// category (one line per entry), and the helper is made before the first input.
void prepareDeviceDataTarget(int* argc, char*** argv);
// One input of at most `maxBytes` through `run`, then what the parsers posted
// (chunk registrations, deferred deletions) is delivered.
int runDeviceDataInput(const uint8_t* bytes, size_t size, size_t maxBytes, void (*run)(const QByteArray&));

// The record targets: `read` gets a stream over the bytes, prepared as every
// record stream is; writtenRecord is what the object writes as its record.
void readRecordBytes(const QByteArray& data, const std::function<void(QDataStream&)>& read);
QByteArray writtenRecord(Storable& object);
} // namespace quelto::fuzz
