// Flash pages and table entries as a device sends them: the allocation-table
// and event-log page parsers over arbitrary bytes and bounds, and every flash
// reader and walker fed the bytes as answer frames through a few rounds.
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"
#include "support/FlashFuzz.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // The readers also write to the default category (one line per entry).
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*=false\nqt.*=false\ndefault.debug=false"));
    QueltoHelper::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    quelto::test::fuzzFlashReaders(QByteArray(reinterpret_cast<const char*>(bytes), int(size)));
    QCoreApplication::sendPostedEvents();
    return 0;
}
