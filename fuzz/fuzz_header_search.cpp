// The measurement header search (and the live header collector) over arbitrary bytes.
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"
#include "support/DeviceDataFuzz.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // The parsers' debug lines of the default category too.
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*=false\nqt.*=false\ndefault.debug=false"));
    QueltoHelper::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 16)
        return 0;
    quelto::test::fuzzHeaderSearch(QByteArray(reinterpret_cast<const char*>(bytes), int(size)));
    // What the parsers posted (chunk registrations, deferred deletions).
    QCoreApplication::sendPostedEvents();
    return 0;
}
