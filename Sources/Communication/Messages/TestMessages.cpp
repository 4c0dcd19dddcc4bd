/*
 * Implements messages that test the link: one sent exactly as built, one with an unknown tag, and
 * a bulk transfer that checks each received byte and counts blocks until the expected number has
 * arrived.
 */
#include "Communication/Messages/TestMessages.h"

#include "Log/LoggingCategories.h"

// Before C++17 these definitions are needed as soon as a constant is bound to a reference.
constexpr quint32 GetComTest::kBlocks;
constexpr int GetComTest::kBlockSize;

TestMessage::TestMessage(quint64 deviceSerial, const QString& startToken, const QString& endToken,
                         const QByteArray& payload, quint16 expectedLength)
    : Message(deviceSerial)
{
    commandToken = startToken.toUtf8();
    responseToken = endToken.toUtf8();
    payLoad = payload;
    expectedDataLength = expectedLength;
}

void TestMessage::BeforeComposeHook()
{
    // Sent exactly as constructed.
}

InvalidMessage::InvalidMessage(quint64 deviceSerial)
    : Message(deviceSerial)
{
    setRetryTime(100);
}

void InvalidMessage::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<FooBarz>");
    payLoad.clear();
}

GetComTest::GetComTest(quint64 deviceSerial)
    : Message(deviceSerial)
{
    expectedDataLength = kBlockSize;
}

void GetComTest::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetComTest>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndComTest>");
    expectedDataLength = kBlockSize;
}

bool GetComTest::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint32 good = 0;
    quint32 errors = 0;
    // Both bounds are clamped to the buffer, so a range reaching outside it is shortened, and an
    // empty one counts no errors.
    const int last = qMin(End, data.size());
    for (int i = qMax(0, Start); i < last; ++i) {
        if (data.at(i) == '{')
            ++good;
        else
            ++errors;
    }
    qCDebug(quTesting).nospace() << " Com Test success: " << good << ", errors: " << errors;
    // Damaged blocks count too.
    ++blocksReceived;
    // The next answer carries the next number.
    messageNumber = quint8(messageNumber + 1);
    return errors == 0;
}

bool GetComTest::expectsMoreResponses()
{
    // After block 99 another is expected; after block 100 none.
    return blocksReceived < kBlocks;
}
