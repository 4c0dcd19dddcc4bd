// Flash pages and table entries as a device sends them: the allocation-table
// and event-log page parsers over arbitrary bytes and bounds, and every flash
// reader fed the bytes as answer frames through a few rounds of its walk.
#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/FlashPages.h"
#include "Communication/Messages/FlashTables.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // The readers also write to the default category (one line per entry).
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*=false\nqt.*=false\ndefault.debug=false"));
    QueltoHelper::getInstance();
    return 0;
}

namespace {
// Offers the bytes as answers; a walker that wants its next request is
// composed again, at most `rounds` times.
void walk(Message* m, const QByteArray& data, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        m->setIsARetry(false);
        m->Compose();
        const bool parsed = m->tryToParse(data);
        if (m->failed() || m->done() || !parsed || !m->reschedule())
            break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));

    // Direct page parsers with bounds taken from the input, hostile ones too.
    if (size >= 4) {
        const int start = int(qint16((bytes[0] << 8) | bytes[1]));
        const int end = int(qint16((bytes[2] << 8) | bytes[3]));
        UploadMAT mat(0);
        mat.ParseMAT(data, start, end);
        mat.ParseMAT(data, 4, int(size));
        UploadEventLog log(0);
        log.ParseEventLog(data, start, end);
        log.ParseEventLog(data, 4, int(size));
    }

    // Serial 0 keeps every message at number 0, so runs are repeatable.
    const std::vector<std::function<Message*()>> readers = {
        [] { return new UploadMAT(0); },
        [] { return new UploadEventLog(0); },
        [] { return new GetLastAddress(0); },
        [] { return new DeleteFlashBlock(0, FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0)); },
        [] { return new GetFlashPageTest(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 0)); },
        [] { return new GetFlashPage(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 0)); },
        [] { return new GetFlashPages(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 9)); },
    };
    for (const auto& make : readers) {
        std::unique_ptr<Message> m(make());
        walk(m.get(), data, 3);
    }
    return 0;
}
