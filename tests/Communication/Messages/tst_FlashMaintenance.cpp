// Last written address, block erases, the flash test page and the plain page
// readers, against the simulated device.
#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/FlashPages.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
using Rig = DeviceRig;

// Packs an address into the single number in which the simulated device lists the addresses it was
// asked for.
quint32 packed(quint8 lun, quint16 block, quint8 page)
{
    return FlashAddress(lun, block, page).toQuint32();
}
} // namespace

class FlashMaintenanceTest : public QObject
{
    Q_OBJECT
private slots:
    // The four bytes of the address all differ, so a swapped byte order would show. The request
    // itself must carry no payload.
    void lastAddress()
    {
        Rig rig;
        rig.device.lastAddress = 0x01020304;
        auto* query = new GetLastAddress(rig.serial());
        QSignalSpy got(query, &GetLastAddress::gotLastAdress);
        rig.driver.schedule(query);
        rig.loop.pump();
        QCOMPARE(got.count(), 1);
        QCOMPARE(got.first().at(0).toULongLong(), rig.serial());
        QCOMPARE(got.first().at(1).toUInt(), 0x01020304u);
        QCOMPARE(rig.driver.doneCount, 1);
        QCOMPARE(rig.device.requests().first().payload, QByteArray());
    }

    // Three bytes cannot hold the four-byte address. The frame carries the composed query's own
    // number, so it is refused for its length and not as an answer to something else.
    void lastAddressOfWrongLengthFails()
    {
        GetLastAddress query(0x51);
        query.Compose();
        QSignalSpy got(&query, &GetLastAddress::gotLastAdress);
        QSignalSpy failed(&query, &Message::messageFailed);
        QVERIFY(!query.tryToParse(frame(query.getMessageNumber(), "<SndLastAddr>", QByteArray("\x01\x02\x03", 3))));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(got.count(), 0);
    }

    // Erase requests: one per block, whatever pages the two addresses carry.
    void eraseRanges_data()
    {
        // requests is the number of erase requests expected for the range, lastErased the address
        // in the last of them.
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("stop");
        QTest::addColumn<int>("requests");
        QTest::addColumn<quint32>("lastErased");
        // Both ends belong to the range: start equal to stop gives one request, blocks 1 to 2 give
        // two.
        QTest::newRow("event log block") << packed(0, 2, 0) << packed(0, 2, 0) << 1 << packed(0, 2, 0);
        QTest::newRow("two blocks") << packed(0, 1, 0) << packed(0, 2, 0) << 2 << packed(0, 2, 0);
        // Compared as addresses, (0,1,0) lies before (0,1,63): the walk went
        // on into block 2 and erased the event log that nobody asked for.
        QTest::newRow("pages of one block do not reach the next block")
            << packed(0, 1, 0) << packed(0, 1, 63) << 1 << packed(0, 1, 0);
        // Compared as addresses, the last block of unit 1 stepped to block 0 of
        // unit 0 and the walk erased the whole flash again, without end.
        QTest::newRow("stop past the last block's page ends after it")
            << packed(1, 4095, 0) << packed(1, 4095, 63) << 1 << packed(1, 4095, 0);
        // At least one block is erased whatever the order: from 9 back to 4, block 9 is asked for
        // and the walk ends.
        QTest::newRow("stop before start erases the start block once")
            << packed(0, 9, 0) << packed(0, 4, 0) << 1 << packed(0, 9, 0);
    }
    void eraseRanges()
    {
        QFETCH(quint32, start);
        QFETCH(quint32, stop);
        QFETCH(int, requests);
        QFETCH(quint32, lastErased);
        Rig rig;
        rig.driver.schedule(new DeleteFlashBlock(rig.serial(), FlashAddress(start), FlashAddress(stop)));
        rig.loop.pump();
        QCOMPARE(rig.device.count("<DeleteBlock>"), requests);
        // Together with the number of requests this shows where the walk stopped. The address
        // carries page 0 even where stop named page 63.
        QCOMPARE(rig.device.addressesAsked("<DeleteBlock>").last(), lastErased);
        QCOMPARE(rig.driver.doneCount, 0); // an erase reports no messageDone
        QCOMPARE(rig.driver.disposed, 1);
        QCOMPARE(rig.driver.abortedCount, 0);
    }

    void fullEraseCountsBlocks()
    {
        // The outstanding work is counted in erase requests; as differences of
        // packed addresses it was about 17.8 million for this erase.
        SimulatedDevice device(freshSerial());
        MessageDriver driver;
        // Each answer straight back to the owner, one request at a time, so
        // the count can be read after every answer.
        connect(&device, &SimulatedDevice::output, &driver, [&](const QByteArray& chunk) { driver.offer(chunk); });
        // The first page lies in block 0, before the range, and must survive. The other two lie at
        // its two ends and must go.
        device.flash().setPage(FlashAddress(0, 0, 5), "boot");
        device.flash().setPage(FlashAddress(0, 1, 0), "table");
        // Page 63, although stop names page 0 of this block: an erase takes the whole block.
        device.flash().setPage(FlashAddress(1, 4095, 63), "last");
        auto* erase = new DeleteFlashBlock(device.serial(), FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0));
        QPointer<DeleteFlashBlock> alive(erase);
        // Blocks 1 to 4095 of unit 0 are 4095 requests, blocks 0 to 4095 of unit 1 another 4096,
        // together 8191.
        QCOMPARE(erase->iterationsNeeded(), 8191);
        QCOMPARE(erase->iterationsLeft(), 8191);
        driver.schedule(erase);

        QList<int> left;
        // The limit of 9000 lies above the 8191 needed, so a walk that does not end fails the
        // comparisons below instead of hanging the test.
        while (!driver.scheduled.isEmpty() && left.size() < 9000) {
            driver.sendScheduled();
            device.receive(driver.written.last());
            // -1 stands for an erase object that is already deleted. The last value is expected to
            // be 0, so the object must still exist when its final answer has been handled.
            left << (alive ? alive->iterationsLeft() : -1);
        }
        // The first value is read after the first answer, so the list starts at 8190.
        QCOMPARE(left.mid(0, 3), (QList<int>{8190, 8189, 8188}));
        QCOMPARE(device.count("<DeleteBlock>"), 8191);
        QCOMPARE(left.size(), 8191);
        QCOMPARE(left.last(), 0);
        const QList<quint32> asked = device.addressesAsked("<DeleteBlock>");
        QCOMPARE(asked.first(), packed(0, 1, 0));
        // The walk starts at block 1, so index 4094 is block 4095, the last of unit 0, and index
        // 4095 is block 0 of unit 1.
        QCOMPARE(asked.at(4094), packed(0, 4095, 0));
        QCOMPARE(asked.at(4095), packed(1, 0, 0));
        QCOMPARE(asked.last(), packed(1, 4095, 0));
        QVERIFY(!device.flash().isErased(FlashAddress(0, 0, 5)));
        QVERIFY(device.flash().isErased(FlashAddress(0, 1, 0)));
        QVERIFY(device.flash().isErased(FlashAddress(1, 4095, 63)));
        QCOMPARE(driver.doneCount, 0);
        QCOMPARE(driver.disposed, 1);
    }

    // Five blocks are wanted and the second request is refused. The walk ends there: no resend,
    // and blocks 3 to 5 are not asked for. The refusal counts both as a failure and as an abort.
    void refusedEraseFailsAndIsReportedAborted()
    {
        Rig rig;
        rig.device.refuse("<DeleteBlock>", ERROR_DELETE_FLASH_PAGE, 2);
        auto* erase = new DeleteFlashBlock(rig.serial(), FlashAddress(0, 1, 0), FlashAddress(0, 5, 0));
        rig.driver.schedule(erase);
        rig.loop.pump();
        QCOMPARE(rig.device.count("<DeleteBlock>"), 2);
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(rig.driver.abortedCount, 1);
    }

    // The wrong bytes sit at the start, in the middle and at 2047, the last index of a 2048-byte
    // page, so a comparison that ends early is caught.
    void testPage_data()
    {
        QTest::addColumn<int>("badByte"); // -1: the page is right
        QTest::newRow("pattern") << -1;
        QTest::newRow("first byte wrong") << 0;
        QTest::newRow("byte 1000 wrong") << 1000;
        QTest::newRow("last byte wrong") << 2047;
    }
    void testPage()
    {
        QFETCH(int, badByte);
        Rig rig;
        rig.device.flash().setPage(FlashAddress(0, 3, 0), testPatternPage());
        // The page differs from the pattern in this one byte only.
        if (badByte >= 0)
            rig.device.flash().flipByte(FlashAddress(0, 3, 0), badByte, 0x01);
        auto* read = new GetFlashPageTest(rig.serial(), FlashAddress(0, 3, 0), FlashAddress(0, 3, 0));
        QCOMPARE(read->retryTime(), 3000u);
        rig.driver.schedule(read);
        rig.loop.pump();
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>"), QList<quint32>{packed(0, 3, 0)});
        // A right page ends in done and a wrong one in failed, not in both.
        QCOMPARE(rig.driver.doneCount, badByte < 0 ? 1 : 0);
        QCOMPARE(rig.driver.failedCount, badByte < 0 ? 0 : 1);
        QCOMPARE(rig.device.count("<GetFlashPage>"), 1); // a bad page is not asked again
    }

    // Both readers get the range of pages 9 to 12 and go through one driver. The single-page
    // reader asks for page 9 alone, and the request of the other carries no payload.
    void plainPageReaders()
    {
        Rig rig;
        auto* page = new GetFlashPage(rig.serial(), FlashAddress(0, 7, 9), FlashAddress(0, 7, 12));
        auto* pages = new GetFlashPages(rig.serial(), FlashAddress(0, 7, 9), FlashAddress(0, 7, 12));
        QCOMPARE(pages->getPagesAtOnce(), quint8(10));
        rig.driver.schedule(page);
        rig.driver.schedule(pages);
        rig.loop.pump();
        QCOMPARE(rig.driver.doneCount, 2);
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>"), QList<quint32>{packed(0, 7, 9)});
        QCOMPARE(rig.device.requests("<GetFlashPages>").first().payload, QByteArray());
    }
};

QUELTO_TEST_CLASS(FlashMaintenanceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FlashMaintenance.moc"
