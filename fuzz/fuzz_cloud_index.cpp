// Arbitrary bytes read as the description of a stored object on the cloud
// server: no crash, and a file that is not a JSON object names no object.
#include "Communication/Network/CloudSyncWorker.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    const CloudSyncWorker::IndexEntry entry = CloudSyncWorker::parseIndexBytes(data);
    if (!entry.valid && (entry.id != 0 || entry.changeTime != 0 || entry.state != 0))
        abort();
    if (entry.valid && !QJsonDocument::fromJson(data).isObject())
        abort();
    return 0;
}
