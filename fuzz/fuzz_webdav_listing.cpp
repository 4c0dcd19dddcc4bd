// Arbitrary bytes read as the multistatus answer of a folder listing and of
// one item's information: no crash, and no member whose name holds a "/".
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {
QWebdav* client()
{
    static QWebdav* dav = [] {
        auto* d = new QWebdav;
        d->setConnectionSettings(QWebdav::HTTP, "127.0.0.1", "/remote.php/webdav", "u", "p", 0);
        return d;
    }();
    return dav;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    client();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    QWebdavDirParser parser;
    parser.parseListing(client(), "/", data);
    for (const QWebdavItem& item : parser.getList()) {
        if (item.name().contains('/') || item.name().isEmpty())
            abort();
    }
    parser.parseListing(client(), "/Kits/a.json", data, true);
    return 0;
}
