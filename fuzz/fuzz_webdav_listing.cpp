// Arbitrary bytes read as the multistatus answer of a folder listing and of
// one item's information: no crash, and no member whose name holds a "/".
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // The toolkit keeps one collator per thread from its first use on; made
    // here, it is not taken for a leak of an input.
    QString::localeAwareCompare(QStringLiteral("a"), QStringLiteral("b"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    QWebdavDirParser parser;
    parser.parseListing("/remote.php/webdav", "/", data);
    for (const QWebdavItem& item : parser.getList()) {
        if (item.name().contains('/') || item.name().isEmpty())
            abort();
    }
    parser.parseListing("/remote.php/webdav", "/Kits/a.json", data, true);
    return 0;
}
