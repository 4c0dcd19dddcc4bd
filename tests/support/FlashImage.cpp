/*
 * Keeps a sparse model of flash pages in a hash keyed by packed address and builds the table bytes
 * stored in it. An absent key means erased, so reads fall back to a page of 0xFF and erasing just
 * removes keys. The entry builders feed tablePage, and writeTable spreads its results over a
 * block's pages through setPage.
 */
#include "support/FlashImage.h"

#include "Datalayer/FlashAddress.h"
#include "support/FrameBuilder.h"

namespace quelto::test {

namespace {
QByteArray erasedPage()
{
    return QByteArray(kFlashPageSize, char(0xFF));
}
} // namespace

QByteArray FlashImage::page(const FlashAddress& address) const
{
    return page(address.toQuint32());
}

QByteArray FlashImage::page(quint32 packed) const
{
    return pages.value(packed, erasedPage());
}

bool FlashImage::isErased(const FlashAddress& address) const
{
    // Presence of the key decides, not content: a page set to all 0xFF counts as written.
    return !pages.contains(address.toQuint32());
}

void FlashImage::setPage(const FlashAddress& address, const QByteArray& bytes)
{
    QByteArray page = bytes.left(kFlashPageSize);
    if (page.size() < kFlashPageSize)
        page.append(QByteArray(kFlashPageSize - page.size(), char(0xFF)));
    pages.insert(address.toQuint32(), page);
}

void FlashImage::flipByte(const FlashAddress& address, int offset, quint8 mask)
{
    QByteArray bytes = page(address);
    if (offset < 0 || offset >= bytes.size())
        return;
    bytes[offset] = char(quint8(bytes.at(offset)) ^ mask);
    // Storing the changed copy turns a previously erased page into a written one.
    pages.insert(address.toQuint32(), bytes);
}

void FlashImage::writeDistinctPages(const FlashAddress& first, int count)
{
    FlashAddress address = first;
    for (int i = 0; i < count; ++i) {
        const quint32 packed = address.toQuint32();
        QByteArray bytes;
        bytes.reserve(kFlashPageSize);
        // Each round adds 6 bytes, so 342 rounds give 2052 and setPage cuts the last 4.
        while (bytes.size() < kFlashPageSize) {
            // A zero flag word is no packet.
            bytes.append(char(0));
            bytes.append(char(0));
            bytes.append(char(packed >> 24)).append(char(packed >> 16)).append(char(packed >> 8)).append(char(packed));
        }
        setPage(address, bytes);
        address.incrementAddressByOnePage();
    }
}

void FlashImage::eraseBlock(quint8 lun, quint16 block)
{
    for (quint8 p = 0; p < FlashAddress::kMaxPage; ++p)
        pages.remove(FlashAddress(lun, block, p).toQuint32());
}

void FlashImage::eraseAll()
{
    pages.clear();
}

quint32 FlashImage::lastWrittenAddress() const
{
    quint32 last = 0;
    // QHash keeps no order, so the highest key takes a full scan.
    for (auto it = pages.constBegin(); it != pages.constEnd(); ++it)
        last = qMax(last, it.key());
    return last;
}

QByteArray matEntry(quint64 id, quint32 start, quint32 stop)
{
    // Start and stop carry separate CRCs: 8 + 4 + 2 bytes, then 4 + 2, make the 20.
    return withCrc(be64(id) + be32(start)) + withCrc(be32(stop));
}

QByteArray startedMatEntry(quint64 id, quint32 start)
{
    // Six 0xFF bytes fill the place of the stop and its CRC, keeping the entry at 20 bytes.
    return withCrc(be64(id) + be32(start)) + QByteArray(6, char(0xFF));
}

QByteArray eventEntry(quint32 time, quint16 id, quint16 argument)
{
    return withCrc(be32(time) + be16(id) + be16(argument));
}

QByteArray tablePage(const QList<QByteArray>& entries)
{
    QByteArray page;
    for (const QByteArray& entry : entries)
        page.append(entry);
    // Cutting first keeps the padding count below from going negative.
    page = page.left(kFlashPageSize);
    page.append(QByteArray(kFlashPageSize - page.size(), char(0xFF)));
    return page;
}

QByteArray testPatternPage()
{
    QByteArray page(kFlashPageSize, '\0');
    for (int i = 0; i < kFlashPageSize; ++i)
        page[i] = char(i & 0xFF);
    return page;
}

void writeTable(FlashImage& image, quint16 block, const QList<QByteArray>& entries, int perPage)
{
    // With 102 to a page, 103 entries fill page 0 and put one on page 1. Entries left when p
    // reaches kMaxPage are not written.
    for (int first = 0, p = 0; first < entries.size() && p < FlashAddress::kMaxPage; first += perPage, ++p)
        image.setPage(FlashAddress(0, block, quint8(p)), tablePage(entries.mid(first, perPage)));
}

void writeAllocationTable(FlashImage& image, const QList<QByteArray>& entries)
{
    // 102 entries of 20 bytes take 2040 of the 2048; the last 8 stay 0xFF.
    writeTable(image, 1, entries, 102);
}

void writeEventLog(FlashImage& image, const QList<QByteArray>& entries)
{
    writeTable(image, 2, entries, 204);
}

} // namespace quelto::test
