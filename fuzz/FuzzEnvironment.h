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

// The targets that read one input as plain bytes, in a process prepared
// by prepareOnce: inputs larger than `maxBytes` are passed over, the others
// go to `check`, which aborts on a fault.
int runBytesInput(const uint8_t* bytes, size_t size, size_t maxBytes, void (*check)(const QByteArray&));

// The entry points of such a target, defined once here.
#define QUELTO_FUZZ_BYTES_TARGET(maxBytes, check)                                                                  \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                                                   \
    {                                                                                                              \
        quelto::fuzz::prepareOnce(argc, argv);                                                                     \
        return 0;                                                                                                  \
    }                                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)                                       \
    {                                                                                                              \
        return quelto::fuzz::runBytesInput(bytes, size, maxBytes, check);                                          \
    }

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
