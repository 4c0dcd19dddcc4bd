// Flash addresses: validation, packing, stepping with carries and distances.
#include "Datalayer/FlashAddress.h"
#include "support/LogCapture.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {
// Puts the three coordinates and the validity flag into one string, so a single QCOMPARE checks
// all four and a failure prints the whole address. The word "invalid" at the end is also what
// construction() looks for, so changing it changes that test's expectation.
QString text(const FlashAddress& a)
{
    return QStringLiteral("(%1,%2,%3)%4")
        .arg(a.getLun())
        .arg(a.getBlock())
        .arg(a.getPage())
        .arg(a.isValid() ? "" : " invalid");
}
} // namespace

// Checks FlashAddress through its text form and its packed 32-bit form. The rows assume two units
// of 4096 blocks with 64 pages, that is 4096 * 64 = 262144 pages per unit; another geometry would
// change most of the expected values.
class FlashAddressTest : public QObject
{
    Q_OBJECT
private slots:
    // The three rejected rows each push one coordinate just past its limit and leave the others at
    // 0, so a failure points at the check concerned. A rejected address reads as all zeros and
    // differs from the origin in its flag.
    void construction_data()
    {
        QTest::addColumn<int>("lun");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("expected");

        QTest::newRow("origin") << 0 << 0 << 0 << "(0,0,0)";
        QTest::newRow("last page") << 1 << 4095 << 63 << "(1,4095,63)";
        QTest::newRow("block 4096") << 0 << 4096 << 0 << "(0,0,0) invalid";
        QTest::newRow("lun 2") << 2 << 0 << 0 << "(0,0,0) invalid";
        QTest::newRow("page 64") << 0 << 0 << 64 << "(0,0,0) invalid";
    }
    void construction()
    {
        QFETCH(int, lun);
        QFETCH(int, block);
        QFETCH(int, page);
        QFETCH(QString, expected);
        // Must exist before the address, because the message counted below is logged by the
        // constructor.
        quelto::test::LogCapture log;
        // 4096, 2 and 64 fit their narrower types, so the casts hand the out-of-range values on
        // unchanged.
        const FlashAddress a{quint8(lun), quint16(block), quint8(page)};
        QCOMPARE(text(a), expected);
        const bool invalid = expected.endsWith("invalid");
        // The message has to name the rejected input, not the zeros stored in its place. For
        // accepted input the same text must not appear at all.
        QCOMPARE(
            log.count(QStringLiteral("Tried to initalize FlashAddress from invalid address (lun,block,page): %1,%2,%3")
                          .arg(lun)
                          .arg(block)
                          .arg(page)),
            invalid ? 1 : 0);
    }

    // Unit in the top byte, block in the middle two, page in the lowest: 0x01020304 gives unit 1,
    // block 0x0203 = 2 * 256 + 3 = 515 and page 4.
    void packedForm_data()
    {
        QTest::addColumn<quint32>("packed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("01 02 03 04") << quint32(0x01020304) << "(1,515,4)";
        QTest::newRow("01 10 00 00: block 4096") << quint32(0x01100000) << "(0,0,0) invalid";
        QTest::newRow("page 0x40") << quint32(0x00000040) << "(0,0,0) invalid";
        QTest::newRow("lun 0xFF") << quint32(0xFF000000) << "(0,0,0) invalid";
        QTest::newRow("highest") << quint32(0x010FFF3F) << "(1,4095,63)";
    }
    void packedForm()
    {
        QFETCH(quint32, packed);
        QFETCH(QString, expected);
        const FlashAddress a(packed);
        QCOMPARE(text(a), expected);
        // Accepted values must survive the round trip bit for bit, while a rejected one packs to 0
        // and its original bits are lost.
        if (a.isValid())
            QCOMPARE(a.toQuint32(), packed);
        else
            QCOMPARE(a.toQuint32(), quint32(0));
    }

    // Packed values may be compared to learn which page comes first, but not subtracted: page 63
    // of block 0 is 0x3F and the next page is 0x100. The second start goes 0x000FFF3E, 0x000FFF3F,
    // 0x01000000, which crosses from one unit to the next.
    void packedValuesOrderAsTheFlashIsWalked()
    {
        FlashAddress a(0, 0, 0);
        quint32 previous = a.toQuint32();
        // Across page, block and unit boundaries.
        for (const FlashAddress& start : {FlashAddress(0, 0, 62), FlashAddress(0, 4095, 62)}) {
            a = start;
            previous = a.toQuint32();
            for (int i = 0; i < 3; ++i) {
                a.incrementAddressByOnePage();
                QVERIFY(a.toQuint32() > previous);
                previous = a.toQuint32();
            }
        }
    }

    // The column "step" picks the method under test, and "n" matters only for "pages". A step past
    // the end wraps to unit 0 and leaves a valid address, so the log line is the sole sign of the
    // overflow.
    void stepping_data()
    {
        QTest::addColumn<int>("lun");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("overflow");

        QTest::newRow("page") << 0 << 5 << 7 << "page" << 1 << "(0,5,8)" << false;
        QTest::newRow("page carries into block") << 0 << 5 << 63 << "page" << 1 << "(0,6,0)" << false;
        QTest::newRow("page carries into unit") << 0 << 4095 << 63 << "page" << 1 << "(1,0,0)" << false;
        QTest::newRow("page overflow") << 1 << 4095 << 63 << "page" << 1 << "(0,0,0)" << true;
        QTest::newRow("block keeps page") << 0 << 7 << 17 << "block" << 1 << "(0,8,17)" << false;
        QTest::newRow("block carries into unit") << 0 << 4095 << 17 << "block" << 1 << "(1,0,17)" << false;
        QTest::newRow("block overflow") << 1 << 4095 << 17 << "block" << 1 << "(0,0,17)" << true;
        // 1 * 64 + 60 = 124 pages from the start of the unit, plus 40 is 164 = 2 * 64 + 36.
        QTest::newRow("40 pages") << 0 << 1 << 60 << "pages" << 40 << "(0,2,36)" << false;
        QTest::newRow("0 pages") << 0 << 1 << 60 << "pages" << 0 << "(0,1,60)" << false;
        // A negative count does not step backwards; the address stays where it is.
        QTest::newRow("negative pages") << 0 << 1 << 60 << "pages" << -5 << "(0,1,60)" << false;
        QTest::newRow("a whole unit") << 0 << 3 << 9 << "pages" << 262144 << "(1,3,9)" << false;
    }
    void stepping()
    {
        QFETCH(int, lun);
        QFETCH(int, block);
        QFETCH(int, page);
        QFETCH(QString, step);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QFETCH(bool, overflow);

        quelto::test::LogCapture log;
        FlashAddress a{quint8(lun), quint16(block), quint8(page)};
        if (step == "page")
            a.incrementAddressByOnePage();
        else if (step == "block")
            a.incrementAddressByOneBlock();
        else
            a.incrementAddressByPage(n);
        QCOMPARE(text(a), expected);
        QCOMPARE(log.count("Flash address overflow."), overflow ? 1 : 0);
    }

    void invalidAddressStaysUsableAndInvalid()
    {
        // Unit 2 is refused, so the step starts from (0,0,0). The page still counts up, but
        // reaching coordinates within range does not make the address valid.
        FlashAddress a(2, 0, 0);
        a.incrementAddressByOnePage();
        QCOMPARE(text(a), QString("(0,0,1) invalid"));
    }

    // In each row "from" is the lower or equal address, because pagesTo() later walks forward from
    // it.
    void pagesTo_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        QTest::addColumn<quint32>("pages");
        QTest::newRow("one block") << quint32(0x00000100) << quint32(0x00000200) << quint32(64);
        QTest::newRow("one unit") << quint32(0x00000000) << quint32(0x01000000) << quint32(262144);
        QTest::newRow("across the unit boundary") << quint32(0x000FFF3F) << quint32(0x01000000) << quint32(1);
        QTest::newRow("equal") << quint32(0x01020304) << quint32(0x01020304) << quint32(0);
        QTest::newRow("whole flash") << quint32(0x00000000) << quint32(0x010FFF3F) << quint32(2 * 262144 - 1);
        // (0,1,63) to (0,2,0): one block on is +64, the page falls by 63, which leaves 1.
        QTest::newRow("page back, block on") << quint32(0x0000013F) << quint32(0x00000200) << quint32(1);
    }
    void pagesTo()
    {
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        QFETCH(quint32, pages);
        const FlashAddress a(from);
        const FlashAddress b(to);
        // The distance is unsigned and the same in both directions, so it does not tell which
        // address comes first.
        QCOMPARE(a.pagesTo(b), pages);
        QCOMPARE(b.pagesTo(a), pages);
        // Stepping that many pages from the lower one reaches the higher one.
        FlashAddress walk = a;
        // The largest distance in the rows is 524287, well within an int.
        walk.incrementAddressByPage(int(pages));
        QCOMPARE(walk.toQuint32(), b.toQuint32());
    }
};

QUELTO_TEST_CLASS(FlashAddressTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FlashAddress.moc"
