/*
 * Implements three flash requests: reading the last address, erasing a range of blocks and
 * checking a test page. Each sets its command, answer tag and expected data length in the compose
 * hook, then judges the answer in a parse function or a success hook. The erase covers one block
 * per exchange and asks to be rescheduled until its count is reached.
 */
#include "Communication/Messages/FlashMaintenance.h"

#include "Log/LoggingCategories.h"

namespace {
constexpr int kPageSize = 2048;

QByteArray upTo(const QByteArray& data, int End)
{
    // No bytes are copied, so the result must not outlive data. The clamp turns a negative End
    // into an empty view and a too large one into the whole array.
    return QByteArray::fromRawData(data.constData(), qBound(0, End, data.size()));
}

// Blocks counted across both units, in the order the flash is walked.
qint64 blockIndex(const FlashAddress& address)
{
    // Widening before the multiplication keeps the product in 64 bits. Block 5 of unit 1 becomes
    // kMaxBlock + 5, which follows on from the blocks of unit 0.
    return qint64(address.getLun()) * FlashAddress::kMaxBlock + address.getBlock();
}
} // namespace

// ---- last address ----------------------------------------------------------------

GetLastAddress::GetLastAddress(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetLastAddress::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetLastAddr>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndLastAddr>");
    expectedDataLength = 4;
}

bool GetLastAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint32 address = parseUInt32(upTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // Reached only after a successful parse, so a short answer leaves the stored address alone and
    // raises no signal.
    lastAdress = address;
    emit gotLastAdress(deviceSerial, lastAdress);
    return true;
}

// ---- block erase -----------------------------------------------------------------

DeleteFlashBlock::DeleteFlashBlock(quint64 deviceSerial, FlashAddress start, FlashAddress stop)
    : Message(deviceSerial)
    , currentAddress(start)
    , startAddress(start)
    , stopAddress(stop)
{
}

void DeleteFlashBlock::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<DeleteBlock>");
    responseToken = QByteArrayLiteral("<OK>");
    expectedDataLength = 0;
    // Takes the current address, not the start, so composing again after a step addresses the next
    // block.
    AddressToPayLoad(currentAddress);
}

// Both ends count: blocks 10 to 12 of one unit give 12 - 10 + 1 = 3.
int DeleteFlashBlock::iterationsNeeded()
{
    // A stop before the start still erases the start block, once.
    const qint64 blocks = blockIndex(stopAddress) - blockIndex(startAddress) + 1;
    return int(qMax<qint64>(1, blocks));
}

int DeleteFlashBlock::iterationsLeft()
{
    return qMax(0, iterationsNeeded() - blocksAcknowledged);
}

void DeleteFlashBlock::successfullyParsedHook()
{
    // Counted before the comparison: with three blocks, the first two acknowledgements step the
    // address and reschedule, and the third finishes without a step.
    ++blocksAcknowledged;
    // Counting blocks, not comparing addresses, keeps the walk inside the
    // asked blocks whatever pages the two addresses carry, and ends it even
    // when the stop lies past the last block (where a block step wraps).
    if (blocksAcknowledged < iterationsNeeded()) {
        currentAddress.incrementAddressByOneBlock();
        isDone = false;
        doReschedule = true;
    } else {
        isDone = true;
        doReschedule = false;
    }
    qDebug().nospace() << " Deleted flash lun / block: " << currentAddress.getLun() << "/" << currentAddress.getBlock();
}

// ---- test page -------------------------------------------------------------------

GetFlashPageTest::GetFlashPageTest(quint64 deviceSerial, FlashAddress start, FlashAddress stop)
    : Message(deviceSerial)
    , currentAddress(start)
    , startAddress(start)
    , stopAddress(stop)
{
    setRetryTime(3000);
}

void GetFlashPageTest::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    expectedDataLength = kPageSize;
    AddressToPayLoad(currentAddress);
}

bool GetFlashPageTest::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    // These bounds must hold before the raw pointer is formed, as the loop reads kPageSize bytes
    // without further checks.
    if (Start < 0 || End > data.size() || End - Start != kPageSize)
        return false;
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData()) + Start;
    for (int i = 0; i < kPageSize; ++i) {
        // The page must hold 0 to 255 over and over, eight times in 2048 bytes, so byte 256 is 0
        // again. Reading as unsigned matters, since a signed char would make values from 128 up
        // negative and unequal.
        if (bytes[i] != quint8(i & 0xFF)) {
            qCDebug(quTesting).nospace() << "flash test page differs at byte " << i << ": " << int(bytes[i]);
            return false;
        }
    }
    return true;
}
