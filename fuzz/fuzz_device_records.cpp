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

template <typename Read>
void readFrom(const QByteArray& data, Read read)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    read(in);
}

QByteArray written(QueltoteDevice& device)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QDataStream stream(&out);
    device.saveToStream(stream);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    QueltoHelper::getInstance();
    scanner = new QueltoteDevice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));

    Storable* created = nullptr;
    readFrom(data, [&](QDataStream& in) { scanner->tryLoadFromStream(in, false, &created); });
    std::unique_ptr<Storable> owner(created);
    if (auto* device = qobject_cast<QueltoteDevice*>(created)) {
        // Written again in the current version and read back, it shows the same.
        const QByteArray again = written(*device);
        QueltoteDevice reread;
        bool ok = false;
        readFrom(again, [&](QDataStream& in) { ok = reread.readFromStream(in); });
        if (!ok || reread.getSerial() != device->getSerial() || reread.getDeviceLabel() != device->getDeviceLabel()
            || reread.getFirmware() != device->getFirmware() || written(reread) != again)
            __builtin_trap();
    }

    QueltoteDevice target;
    readFrom(data, [&](QDataStream& in) {
        Storable* self = nullptr;
        target.tryLoadFromStream(in, true, &self);
    });

    readFrom(data, [&](QDataStream& in) {
        QueltoteDevice* embedded = nullptr;
        in >> embedded;
        delete embedded;
    });
    return 0;
}
