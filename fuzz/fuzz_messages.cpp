// Arbitrary bytes offered to one waiting instance of every request, query
// and test message class.
#include "Communication/Messages/Message.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"
#include "support/MessageZoo.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // Made once here, not inside a run, so its lasting allocations are not
    // taken for leaks of an input.
    QueltoHelper::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    for (const quelto::test::MessageKind& kind : quelto::test::allMessageKinds()) {
        // Serial 0 keeps every message at number 0, so runs are repeatable.
        std::unique_ptr<Message> m(kind.make(0));
        m->Compose();
        m->tryToParse(data);
        // The same bytes again, as a second chunk.
        m->tryToParse(data);
    }
    return 0;
}
