// Arbitrary bytes read as a place record ("dpl", first byte even) or a
// player kit record ("nxdk", first byte odd), into a new object as a folder
// scan does and into an existing one. What was read is written again and
// must read back the same id, attribute keys and embedded device serials
// (values are left out: a stored hash writes its entries in no fixed order).
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/QueltoteDevice.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QByteArray>
#include <QDataStream>
#include <cstdint>
#include <memory>

namespace {

DecaPlace* placeScanner = nullptr;
DecaKit* kitScanner = nullptr;

QList<quint64> serialsOf(const QList<QueltoteDevice*>& devices)
{
    QList<quint64> serials;
    for (QueltoteDevice* device : devices)
        serials << device->getSerial();
    return serials;
}

template <typename Record>
void checkRoundTrip(Record& record, QList<QueltoteDevice*> (Record::*devices)() const)
{
    const QByteArray again = quelto::fuzz::writtenRecord(record);
    Record reread(0);
    bool ok = false;
    quelto::fuzz::readRecordBytes(again, [&](QDataStream& in) {
        Storable* self = nullptr;
        ok = reread.tryLoadFromStream(in, true, &self);
    });
    if (!ok || reread.getID() != record.getID() || reread.getId() != record.getID()
        || serialsOf((reread.*devices)()) != serialsOf((record.*devices)())
        || reread.getAttributeMap().keys() != record.getAttributeMap().keys())
        __builtin_trap();
}

template <typename Record>
void readRecord(Record* scanner, const QByteArray& data, QList<QueltoteDevice*> (Record::*devices)() const)
{
    Storable* created = nullptr;
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) { scanner->tryLoadFromStream(in, false, &created); });
    std::unique_ptr<Storable> owner(created);
    if (auto* record = qobject_cast<Record*>(created))
        checkRoundTrip(*record, devices);

    Record target(7);
    quelto::fuzz::readRecordBytes(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    placeScanner = new DecaPlace(0);
    kitScanner = new DecaKit(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes) + 1, int(size - 1));
    if (bytes[0] & 1)
        readRecord(kitScanner, data, &DecaKit::getTags);
    else
        readRecord(placeScanner, data, &DecaPlace::getAnchors);
    return 0;
}
