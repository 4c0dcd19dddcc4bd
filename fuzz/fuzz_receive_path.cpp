// Arbitrary chunk sequences through the interface manager's receive path into
// the frame cutter. The first byte of the input sets the chunk size. Every
// raised frame must be a piece of the input, in order, and the buffer stays
// within its bound.
#include "Communication/FrameCutter.h"
#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "FuzzEnvironment.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QByteArray>
#include <cstdint>

namespace {
DevicesModel* model = nullptr;
DeviceManager* registry = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    quelto::fuzz::prepareHelper();
    // No communication logs: a run writes no files.
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        Helper::getInstance()->setSetting(QString::fromLatin1(key), false);
    model = new DevicesModel();
    registry = new DeviceManager(nullptr, model, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    const int chunk = int(bytes[0]) * 16 + 1;
    const QByteArray input(reinterpret_cast<const char*>(bytes) + 1, int(size) - 1);

    // A manager per input: its buffers outlive their links.
    InterfaceManager manager;
    manager.setDeviceManager(registry);
    int position = 0;
    const QMetaObject::Connection c = QObject::connect(registry, &DeviceManager::receivedMessageFromDevice,
                                                       [&](quint64 serial, const QByteArray& frame) {
                                                           if (serial != 0 || !frame.endsWith(QByteArray("</msg>\r\n")))
                                                               __builtin_trap();
                                                           // Each frame is a piece of the input behind the previous one (the
                                                           // buffer bound may have dropped bytes in between).
                                                           const int at = input.indexOf(frame, position);
                                                           if (at < 0)
                                                               __builtin_trap();
                                                           position = at + frame.size();
                                                       });
    for (int i = 0; i < input.size(); i += chunk)
        manager.transferDataFromInterface(QStringLiteral("fuzz"), input.mid(i, chunk));
    QObject::disconnect(c);
    return 0;
}
