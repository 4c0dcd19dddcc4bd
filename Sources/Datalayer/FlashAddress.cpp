/*
 * Holds a flash position as lun, block and page, converts it to and from one 32-bit number, steps
 * it forward and measures distances in pages. Stepping carries from page to block to lun, and
 * after lun 1 starts again at lun 0.
 */
#include "Datalayer/FlashAddress.h"

#include "Log/LoggingCategories.h"

namespace {
constexpr qint64 kPagesPerBlock = FlashAddress::kMaxPage;
constexpr qint64 kPagesPerLun = qint64(FlashAddress::kMaxBlock) * FlashAddress::kMaxPage;
} // namespace

FlashAddress::FlashAddress() = default;

FlashAddress::FlashAddress(quint8 lun, quint16 block, quint8 page)
{
    InitAddress(lun, block, page);
}

// The top byte is the lun, the middle 16 bits the block, the low byte the page: 0x01000203 splits
// into lun 1, block 2, page 3.
FlashAddress::FlashAddress(quint32 packed)
{
    InitAddress(quint8(packed >> 24), quint16((packed >> 8) & 0xFFFF), quint8(packed & 0xFF));
}

void FlashAddress::InitAddress(quint8 newLun, quint16 newBlock, quint8 newPage)
{
    if (newBlock < kMaxBlock && newPage < kMaxPage && newLun < kMaxLun) {
        lun = newLun;
        block = newBlock;
        page = newPage;
        valid = true;
        return;
    }
    // A rejected address becomes 0/0/0 and packs to 0 just like the real first page, so only valid
    // tells them apart.
    lun = 0;
    block = 0;
    page = 0;
    valid = false;
    qCDebug(quUpload).nospace() << "Tried to initalize FlashAddress from invalid address (lun,block,page): "
                                << int(newLun) << "," << newBlock << "," << int(newPage);
}

quint32 FlashAddress::toQuint32() const
{
    return (quint32(lun) << 24) | (quint32(block) << 8) | quint32(page);
}

void FlashAddress::advanceLun()
{
    if (lun == 0) {
        lun = 1;
    } else {
        lun = 0;
        qCDebug(quUpload) << "Flash address overflow.";
    }
}

void FlashAddress::incrementAddressByOnePage()
{
    if (page + 1 < kMaxPage) {
        ++page;
        return;
    }
    page = 0;
    if (block + 1 <= kMaxBlock - 1) {
        ++block;
        return;
    }
    block = 0;
    advanceLun();
}

// Zero or a negative n leaves the address unchanged.
void FlashAddress::incrementAddressByPage(int n)
{
    for (int i = 0; i < n; ++i)
        incrementAddressByOnePage();
}

// The page is kept, so the result is the same page of the next block.
void FlashAddress::incrementAddressByOneBlock()
{
    if (block < kMaxBlock - 1) {
        ++block;
        return;
    }
    block = 0;
    advanceLun();
}

quint32 FlashAddress::pagesTo(const FlashAddress& other) const
{
    // The packed numbers sort by lun, then block, then page, so subtracting the smaller gives the
    // same non-negative distance in either direction.
    const bool otherIsLarger = other.toQuint32() > toQuint32();
    const FlashAddress& a = otherIsLarger ? other : *this;
    const FlashAddress& b = otherIsLarger ? *this : other;
    // Single terms may be negative, hence the signed arithmetic: from block 1 page 3 to block 2
    // page 1 is kPagesPerBlock - 2 pages.
    const qint64 pages = (qint64(a.lun) - b.lun) * kPagesPerLun + (qint64(a.block) - b.block) * kPagesPerBlock
                         + (qint64(a.page) - b.page);
    return quint32(pages);
}
