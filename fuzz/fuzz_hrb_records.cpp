// Arbitrary bytes read as a heart-rate belt record: into a new belt (as the
// scan of the belts folder does) and into an existing one. What was read is
// written again and must read back the same address, signal strength, type
// and name; the file name comes from the address alone.
#include "Datalayer/HrBeltDevice.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {
HrBeltDevice* scanner = nullptr;

bool sameStoredFields(const HrBeltDevice& a, const HrBeltDevice& b)
{
    return a.getBtAddress() == b.getBtAddress() && a.getRssi() == b.getRssi() && a.getType() == b.getType()
           && a.getName() == b.getName();
}

bool fileNameFromAddress(HrBeltDevice& belt)
{
    const QString name = belt.generateFileName();
    if (name != belt.getBtAddress())
        return false;
    for (const QChar c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    scanner = new HrBeltDevice();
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
    if (auto* belt = qobject_cast<HrBeltDevice*>(created)) {
        if (!fileNameFromAddress(*belt))
            __builtin_trap();
        const QByteArray again = quelto::fuzz::writtenRecord(*belt);
        HrBeltDevice reread;
        bool ok = false;
        quelto::fuzz::readRecordBytes(again, [&](QDataStream& in) {
            Storable* self = nullptr;
            ok = reread.tryLoadFromStream(in, true, &self);
        });
        if (!ok || !sameStoredFields(reread, *belt))
            __builtin_trap();
    }

    HrBeltDevice target;
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });
    return 0;
}
