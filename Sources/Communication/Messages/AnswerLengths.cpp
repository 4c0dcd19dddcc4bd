/*
 * Tells how many data bytes follow an answer tag, and how long a tag can be, from one constant
 * hash. The hash and the maximum are function-local statics built on first use, so an entry added
 * to the hash reaches both lookups.
 */
#include "Communication/Messages/AnswerLengths.h"

#include "Communication/Messages/TestMessages.h"

#include <QHash>

namespace AnswerLengths {

const QByteArray kBeltScanPushTag = QByteArrayLiteral("<PushBtleScan>");

namespace {

const QHash<QByteArray, int>& table()
{
    static const QHash<QByteArray, int> lengths{
        {QByteArrayLiteral("<OK>"), 0},
        {QByteArrayLiteral("<NOK>"), 1},
        {QByteArrayLiteral("<SndSerial>"), 8},
        {QByteArrayLiteral("<SndFirmware>"), 16},
        {QByteArrayLiteral("<SndState>"), 1},
        {QByteArrayLiteral("<SndBatVoltage>"), 2},
        {QByteArrayLiteral("<SndIsCharging>"), 1},
        {QByteArrayLiteral("<SndChgCurrent>"), 1},
        {QByteArrayLiteral("<SndBtAddr>"), 8},
        {QByteArrayLiteral("<SndBtleAddr>"), 8},
        {QByteArrayLiteral("<SndDecaEUI>"), 8},
        {QByteArrayLiteral("<SndDecaNID>"), 8},
        {QByteArrayLiteral("<SndFeatures>"), 8},
        {QByteArrayLiteral("<SndConnected>"), 1},
        {QByteArrayLiteral("<SndLastAddr>"), 4},
        {QByteArrayLiteral("<SndFlashPage>"), 2048},
        {QByteArrayLiteral("<SndFlashPages>"), 2048},
        {QByteArrayLiteral("<SndComTest>"), GetComTest::kBlockSize},
    };
    return lengths;
}

} // namespace

int answerDataLength(const QByteArray& tag)
{
    // An unlisted tag must give -1, not 0, because 0 is a real length: <OK> has no data.
    return table().value(tag, -1);
}

int longestTag()
{
    static const int longest = [] {
        // The push tag is not in the hash, so it has to seed the maximum. It has 14 bytes;
        // <SndBatVoltage>, with 15, raises the result.
        int n = kBeltScanPushTag.size();
        for (auto it = table().constBegin(); it != table().constEnd(); ++it)
            n = qMax(n, it.key().size());
        return n;
    }();
    return longest;
}

} // namespace AnswerLengths
