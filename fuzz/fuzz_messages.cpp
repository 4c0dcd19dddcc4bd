// Arbitrary bytes offered to a waiting instance of a request, query or test
// message class.
#include "Communication/Messages/Message.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"
#include "support/MessageZoo.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // Made once here, not inside a run, so its lasting allocations are not
    // taken for leaks of an input.
    quelto::fuzz::prepareHelper();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    // The first byte picks the message class, the rest is what it is offered.
    // One class per input: every class on every input made each input forty
    // times as dear and its coverage forty classes wide.
    const std::vector<quelto::test::MessageKind>& kinds = quelto::test::allMessageKinds();
    const quelto::test::MessageKind& kind = kinds[bytes[0] % kinds.size()];
    const QByteArray data(reinterpret_cast<const char*>(bytes + 1), int(size - 1));
    // Serial 0 keeps every message at number 0, so runs are repeatable.
    std::unique_ptr<Message> m(kind.make(0));
    m->Compose();
    m->tryToParse(data);
    // The same bytes again, as a second chunk.
    m->tryToParse(data);
    return 0;
}
