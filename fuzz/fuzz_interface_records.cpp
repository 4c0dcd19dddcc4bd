// Arbitrary bytes read as a Bluetooth link record, into a new record and into
// an existing one. What was read is written and must read back the same.
#include "Datalayer/InterfaceItem.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {

InterfaceItem* scanner = nullptr;

bool readFrom(const QByteArray& data, InterfaceItem& into, bool replace, Storable** created)
{
    bool read = false;
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) { read = into.tryLoadFromStream(in, replace, created); });
    return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    scanner = new InterfaceItem();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));

    Storable* created = nullptr;
    const bool read = readFrom(data, *scanner, false, &created);
    std::unique_ptr<Storable> owner(created);
    if (read != (created != nullptr))
        __builtin_trap();
    if (auto* item = qobject_cast<InterfaceItem*>(created)) {
        const QByteArray again = quelto::fuzz::writtenRecord(*item);
        InterfaceItem reread;
        Storable* self = nullptr;
        if (!readFrom(again, reread, true, &self) || self != &reread || reread.getName() != item->getName()
            || reread.getBtAddress() != item->getBtAddress() || quelto::fuzz::writtenRecord(reread) != again)
            __builtin_trap();
    }

    InterfaceItem target(7, QStringLiteral("kept"), nullptr);
    Storable* self = nullptr;
    if (!readFrom(data, target, true, &self)
        && (target.getName() != QStringLiteral("kept") || target.getBtAddress() != 7))
        __builtin_trap(); // a failed read leaves the record as it was
    return 0;
}
