#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QtGlobal>

class FlashAddress;

// A device's recording flash as the simulated device holds it, and byte
// builders for what the firmware writes there: allocation-table entries in
// block 1 of unit 0, event-log entries in block 2, test pages.
//
// Pages never written read as erased flash (0xFF).
namespace quelto::test {

constexpr int kFlashPageSize = 2048;

class FlashImage
{
public:
    QByteArray page(const FlashAddress& address) const;
    QByteArray page(quint32 packed) const;
    bool isErased(const FlashAddress& address) const;
    // Shorter bytes are padded with 0xFF, longer ones cut to a page.
    void setPage(const FlashAddress& address, const QByteArray& bytes);
    // Changes one byte of a written page (a bit error, a broken CRC).
    void flipByte(const FlashAddress& address, int offset, quint8 mask = 0xFF);
    // Writes `count` pages from `first` that hold no packet and differ from
    // each other (their packed address over and over), as written flash whose
    // content a test does not care about. Unwritten pages are all alike.
    void writeDistinctPages(const FlashAddress& first, int count);
    void eraseBlock(quint8 lun, quint16 block);
    void eraseAll();
    int writtenPages() const { return pages.size(); }
    // The highest written page, packed; 0 for an erased flash.
    quint32 lastWrittenAddress() const;

private:
    QHash<quint32, QByteArray> pages; // packed address -> 2048 bytes
};

// Allocation-table entry (20 bytes): id, start, CRC, stop, CRC.
QByteArray matEntry(quint64 id, quint32 start, quint32 stop);
// A recording still running: its stop is erased flash, whose CRC fails.
QByteArray startedMatEntry(quint64 id, quint32 start);
// Event-log entry (10 bytes): time, id, argument, CRC.
QByteArray eventEntry(quint32 time, quint16 id, quint16 argument);
// Entries back to back from the start of a page, erased flash after them.
QByteArray tablePage(const QList<QByteArray>& entries);
// The page a device fills for link tests: byte i is i mod 256.
QByteArray testPatternPage();

// Writes entries the way the firmware fills a table: `perPage` to a page
// (102 table entries, 204 log entries), pages in order from (0, block, 0).
void writeTable(FlashImage& image, quint16 block, const QList<QByteArray>& entries, int perPage);
void writeAllocationTable(FlashImage& image, const QList<QByteArray>& entries);
void writeEventLog(FlashImage& image, const QList<QByteArray>& entries);

} // namespace quelto::test
