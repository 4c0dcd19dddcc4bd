// Arbitrary bytes read as a device record: into a new record (as a scan of
// the devices folder does), into an existing one, and as the copy embedded
// in a kit or place record. What was read is written and must read back the
// same.
#include "Datalayer/QueltoteDevice.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {

QueltoteDevice* scanner = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    scanner = new QueltoteDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));

    Storable* created = nullptr;
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) { scanner->tryLoadFromStream(in, false, &created); });
    std::unique_ptr<Storable> owner(created);
    if (auto* device = qobject_cast<QueltoteDevice*>(created)) {
        // Written again in the current version and read back, it shows the same.
        const QByteArray again = quelto::fuzz::writtenRecord(*device);
        QueltoteDevice reread;
        bool ok = false;
        quelto::fuzz::readRecordBytes(again, [&](QDataStream& in) { ok = reread.readFromStream(in); });
        if (!ok || reread.getSerial() != device->getSerial() || reread.getDeviceLabel() != device->getDeviceLabel()
            || reread.getFirmware() != device->getFirmware() || quelto::fuzz::writtenRecord(reread) != again)
            __builtin_trap();
    }

    QueltoteDevice target;
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });

    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        QueltoteDevice* embedded = nullptr;
        in >> embedded;
        delete embedded;
    });
    return 0;
}
