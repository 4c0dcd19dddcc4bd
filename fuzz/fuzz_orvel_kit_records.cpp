// Arbitrary bytes read as an ORVEL kit record with its embedded device
// records: into a new kit (as a scan of the kit folder or a measurement
// folder does) and into an existing one. What was read is written again and
// must read back the same id, attribute keys and device serials in order.
#include "Datalayer/OrvelKit.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {

OrvelKit* scanner = nullptr;

bool sameKit(OrvelKit& a, OrvelKit& b)
{
    return a.getID() == b.getID() && a.getId() == b.getId() && a.getKitDeviceSerials() == b.getKitDeviceSerials()
           && a.getAttributeMap().keys() == b.getAttributeMap().keys();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    scanner = new OrvelKit(0);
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
    if (auto* kit = qobject_cast<OrvelKit*>(created)) {
        // The stored-object id follows the kit id.
        if (kit->getId() != kit->getID())
            __builtin_trap();
        const QByteArray again = quelto::fuzz::writtenRecord(*kit);
        OrvelKit reread;
        bool ok = false;
        quelto::fuzz::readRecordBytes(again, [&](QDataStream& in) {
            Storable* self = nullptr;
            ok = reread.tryLoadFromStream(in, true, &self);
        });
        if (!ok || !sameKit(reread, *kit))
            __builtin_trap();
    }

    OrvelKit target(7);
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });
    return 0;
}
