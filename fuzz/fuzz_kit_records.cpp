// Arbitrary bytes read as a kit record: into a new kit (as a scan of the kit
// folder or a measurement folder does) and into an existing one. What was
// read is written again and must read back the same id, attributes (hash
// order aside) and processed versions. The last-modification time is left out: every save
// sets it anew, and a time far outside the calendar need not survive the
// local-time conversion of the stream.
#include "Datalayer/Kit.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {

Kit* scanner = nullptr;

// A value with every hash turned into a map: a hash writes its entries in
// an order that depends on its history, a map in key order.
QVariant canonical(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), canonical(it.value()));
        return map;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = canonical(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = canonical(item);
        return list;
    }
    default:
        return value;
    }
}

// The stored fields that must survive a round trip, as bytes (so that a
// NaN compares equal to itself).
QByteArray storedFields(const Kit& kit)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(out);
    QVariantMap attributes = kit.getAttributeMap();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        it.value() = canonical(it.value());
    out << kit.getID() << attributes << kit.getProcessedVersions();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    scanner = new Kit(0);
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
    if (auto* kit = qobject_cast<Kit*>(created)) {
        if (kit->getId() != kit->getID())
            __builtin_trap();
        const QByteArray again = quelto::fuzz::writtenRecord(*kit);
        Kit reread;
        bool ok = false;
        quelto::fuzz::readRecordBytes(again, [&](QDataStream& in) {
            Storable* self = nullptr;
            ok = reread.tryLoadFromStream(in, true, &self);
        });
        if (!ok || storedFields(reread) != storedFields(*kit))
            __builtin_trap();
    }

    Kit target(7);
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });
    return 0;
}
