// The allocation-table and event-log readers against the simulated device:
// entries as the firmware writes them, the walk over block 1 or 2, and what
// each reader reports.
#include "support/TryTimeouts.h"
#include "Communication/Messages/FlashTables.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <atomic>
#include <QThread>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

using Table = QMap<quint64, QPair<quint32, quint32>>;

namespace {
// Reported as the stop of a measurement whose own stop cannot be read. 0x01 is the unit, 0x0FFF
// block 4095 and 0x3F page 63.
const quint32 kOpenEnd = 0x010FFF3F; // (1,4095,63)

// The unit goes into the top byte, the block into the middle two and the page into the lowest:
// (0,1,0) becomes 0x100.
quint32 packed(quint8 lun, quint16 block, quint8 page)
{
    return FlashAddress(lun, block, page).toQuint32();
}

using Rig = DeviceRig;
} // namespace

// Most cases write table pages into block 1 of unit 0, let UploadMAT walk over them and compare
// the reported table and the pages asked for. The later ones cover failures, silence, reset,
// disposal and delivery to another thread.
class AllocationTableTest : public QObject
{
    Q_OBJECT
private slots:
    // requests counts the pages read: each page with a valid entry leads on to the next, and the
    // first page without one is read too and ends the walk.
    void tablePages_data()
    {
        QTest::addColumn<QList<QByteArray>>("pages"); // table pages from (0,1,0)
        QTest::addColumn<Table>("expected");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("logged");

        // Two ranges, a to b and c to d, that share no address, so a mixed-up start or stop shows.
        // d lies on unit 1, so the unit has to survive as well.
        const quint32 a = packed(0, 3, 0), b = packed(0, 9, 17), c = packed(0, 10, 0), d = packed(1, 2, 3);
        QTest::newRow("complete entry, then an erased page")
            << QList<QByteArray>{tablePage({matEntry(0x11, a, b)})} << Table{{0x11, {a, b}}} << 2
            << "Found complete Measurement for device ";
        // The start is sound, so the entry is kept with kOpenEnd as its stop, and the page counts
        // as valid.
        QTest::newRow("stop fails its CRC: open end")
            << QList<QByteArray>{tablePage({startedMatEntry(0x22, a)})} << Table{{0x22, {a, kOpenEnd}}} << 2
            << "Found started Measurement for device ";
        // The second page holds a good entry, but the walk ends on the first: one request and an
        // empty table.
        QTest::newRow("stop 0 is skipped and leaves the page invalid")
            << QList<QByteArray>{tablePage({matEntry(0x33, a, 0)}), tablePage({matEntry(0x34, c, d)})} << Table{} << 1
            << " empty mat?";
        // Three bad entries precede a good one; each is skipped alone and the page stays valid.
        // The third is built by hand: 8 bytes of id and 4 of start, cut off before their CRC, then
        // 0xBEEF in its place and a sound stop.
        QTest::newRow("start 0, id 0 and a bad first CRC are skipped")
            << QList<QByteArray>{tablePage({matEntry(0x41, 0, b), matEntry(0, a, b),
                                            withCrc(be64(0x43) + be32(a)).left(12) + be16(0xBEEF) + withCrc(be32(b)),
                                            matEntry(0x44, c, d)})}
            << Table{{0x44, {c, d}}} << 2 << "number of entries: 1";
        // The second entry replaces both start and stop of the first; the two ranges are not
        // merged.
        QTest::newRow("later entry with the same id wins")
            << QList<QByteArray>{tablePage({matEntry(0x55, a, b), matEntry(0x55, c, d)})} << Table{{0x55, {c, d}}} << 2
            << "";
        // An entry takes 20 bytes: 12 for id and start, 2 for their CRC, 4 for the stop and 2 for
        // its CRC. A page of 2048 bytes holds 102 of them, with 8 bytes left over.
        QList<QByteArray> fullPage;
        for (int i = 0; i < 102; ++i)
            fullPage << matEntry(0x1000 + quint64(i), a, b);
        // The expected table stays empty here because tablePages fills it in for this row. Two
        // valid pages and the erased third make three requests.
        QTest::newRow("same id on a later page wins")
            << QList<QByteArray>{tablePage(fullPage), tablePage({matEntry(0x1000, c, d)})} << Table() << 3 << "";
        QTest::newRow("erased first page") << QList<QByteArray>{} << Table{} << 1 << " empty mat?";
    }
    // Runs one upload from start to disposal and checks the table, the pages asked for, the
    // bookkeeping and the log.
    void tablePages()
    {
        QFETCH(QList<QByteArray>, pages);
        QFETCH(Table, expected);
        QFETCH(int, requests);
        QFETCH(QString, logged);
        if (QByteArray(QTest::currentDataTag()) == "same id on a later page wins") {
            for (int i = 0; i < 102; ++i)
                expected.insert(0x1000 + quint64(i), {packed(0, 3, 0), packed(0, 9, 17)});
            // Replaces the value the loop put in for this id, so 102 entries remain and the first
            // has the second page's range.
            expected.insert(0x1000, {packed(0, 10, 0), packed(1, 2, 3)});
        }

        Rig rig;
        for (int p = 0; p < pages.size(); ++p)
            rig.device.flash().setPage(FlashAddress(0, 1, quint8(p)), pages.at(p));
        LogCapture log;
        auto* mat = new UploadMAT(rig.serial());
        QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();

        QCOMPARE(complete.count(), 1);
        QCOMPARE(complete.first().at(0).toULongLong(), rig.serial());
        // The spy keeps the table in a QVariant. Table must be exactly the signal's type, since
        // value() returns an empty map when it cannot convert.
        QCOMPARE(complete.first().at(1).value<Table>(), expected);
        QCOMPARE(rig.device.count("<GetFlashPage>"), requests);
        // The walk starts at (0,1,0) and goes up one page per request, without gaps or repeats.
        QList<quint32> asked;
        for (int p = 0; p < requests; ++p)
            asked << packed(0, 1, quint8(p));
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>"), asked);
        // Each page is a fresh request with the next number.
        QCOMPARE(rig.device.resends("<GetFlashPage>"), 0);
        // The table is the report: no messageDone, and it is disposed of.
        QCOMPARE(rig.driver.doneCount, 0);
        QCOMPARE(rig.driver.disposed, 1);
        QCOMPARE(log.count(" UPLOAD MAT DISPISAL. DONE?  true"), 1);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(logged));
    }

    void fullTableNeverReadsTheEventLogBlock()
    {
        // Without the bound at the end of block 1, the walk went on into
        // (0,2,0) and took the event log's bytes for measurements.
        Rig rig;
        QList<QByteArray> entries;
        // 64 pages of 102 entries fill block 1 completely, so no invalid page ends the walk and
        // only the bound can.
        for (int i = 0; i < 64 * 102; ++i)
            entries << matEntry(0x100000 + quint64(i), packed(0, 3, 0), packed(0, 4, 0));
        writeAllocationTable(rig.device.flash(), entries);
        // A sound entry, so reading this page would add id 0xBAD to the table. Its stop, 0x500, is
        // the packed form of (0,5,0), the same address as its start.
        rig.device.flash().setPage(FlashAddress(0, 2, 0), tablePage({matEntry(0xBAD, packed(0, 5, 0), 0x500)}));

        auto* mat = new UploadMAT(rig.serial());
        QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();

        // One request per page of block 1, with no 65th.
        QCOMPARE(rig.device.count("<GetFlashPage>"), 64);
        QVERIFY(!rig.device.addressesAsked("<GetFlashPage>").contains(packed(0, 2, 0)));
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>").last(), packed(0, 1, 63));
        QCOMPARE(complete.count(), 1);
        const Table table = complete.first().at(1).value<Table>();
        QCOMPARE(table.size(), 64 * 102);
        QVERIFY(!table.contains(0xBAD));
    }

    // The refusal hits the second page, after the first has given an entry; the wrong lengths miss
    // 2048 by one byte on either side.
    void failuresReportNoTable_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("negative answer on the second page") << "refuse";
        QTest::newRow("page of 2047 bytes") << "short";
        QTest::newRow("page of 2049 bytes") << "long";
    }
    void failuresReportNoTable()
    {
        QFETCH(QString, fault);
        Rig rig;
        writeAllocationTable(rig.device.flash(), {matEntry(1, packed(0, 3, 0), packed(0, 4, 0))});
        if (fault == "refuse")
            rig.device.refuse("<GetFlashPage>", ERROR_GET_FLASH_PAGE, 2);
        else
            rig.device.wrongPageLength(1, fault == "short" ? 2047 : 2049);
        auto* mat = new UploadMAT(rig.serial());
        QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();
        // A failed walk reports nothing at all, not even the entry already read from the first
        // page. The reader is still disposed of, so the owner learns of it from the failure.
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(complete.count(), 0);
        QCOMPARE(rig.driver.disposed, 1);
        QCOMPARE(rig.driver.abortedCount, 0); // nothing beyond its log line
        // No resend after either fault: the refused second page makes two requests, the wrong
        // length on the first page one.
        QCOMPARE(rig.device.count("<GetFlashPage>"), fault == "refuse" ? 2 : 1);
    }

    void silentDeviceGets19ResendsAndNoTable()
    {
        Rig rig;
        rig.device.setSilent(true);
        auto* mat = new UploadMAT(rig.serial());
        QCOMPARE(mat->retryTime(), 10000u);
        QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();
        // Time-outs by hand: with a real timer a starved test thread can see
        // two ticks of the repeating retry timer between two resends.
        for (int k = 0; k < 25 && rig.driver.failedCount == 0; ++k) {
            // Each round passes on one time-out and lets the resend reach the device before the
            // next. The loop allows 25 rounds, more than the 20 needed, so a reader that does not
            // give up fails the checks instead of looping forever.
            mat->timedOut();
            rig.driver.tick();
            rig.loop.pump();
        }
        QCOMPARE(rig.driver.failedCount, 1);
        // One first request and 19 resends. The 20th time-out sends nothing more and is counted as
        // the failure, so timeoutCount stays at 19.
        QCOMPARE(rig.device.count("<GetFlashPage>"), 20);
        QCOMPARE(rig.device.resends("<GetFlashPage>"), 19);
        QCOMPARE(rig.driver.timeoutCount, 19);
        QCOMPARE(complete.count(), 0);
    }

    // Changes every value that reset has to restore, then compares each with that of a new reader.
    void resetMakesTheReaderNew()
    {
        Rig rig;
        writeAllocationTable(rig.device.flash(), {matEntry(7, packed(0, 3, 0), packed(0, 3, 9))});
        UploadMAT mat(rig.serial());
        // Differs from the default of 10000, so the check at the end shows that reset restores it.
        mat.setRetryTime(5);
        mat.Compose();
        // 0x100 is (0,1,0) in packed form, the first table page. Parsing it moves the reader on to
        // (0,1,1).
        QVERIFY(mat.tryToParse(frame(mat.getMessageNumber(), "<SndFlashPage>", rig.device.flash().page(0x100))));
        QCOMPARE(mat.getCurrentAddress().toQuint32(), packed(0, 1, 1));
        QCOMPARE(mat.getMeasurementsOnDevice().size(), 1);
        QVERIFY(mat.getLastPageWasValid());

        mat.reset();
        QCOMPARE(mat.getCurrentAddress().toQuint32(), packed(0, 1, 0));
        QCOMPARE(mat.getMeasurementsOnDevice().size(), 0);
        QVERIFY(!mat.getLastPageWasValid());
        // A reset reader no longer carries its device's serial.
        QCOMPARE(mat.getDeviceSerial(), 0ULL); // the base's re-initialisation
        QCOMPARE(mat.retryTime(), 10000u);
        QVERIFY(!mat.done());
    }

    // The reader is sent but the loop is not pumped, so it is dropped while waiting for an answer.
    // That must leave a log line and no abort, and the object goes later in the event loop.
    void unfinishedDisposalOnlyLogs()
    {
        Rig rig;
        auto* mat = new UploadMAT(rig.serial());
        QPointer<UploadMAT> alive(mat);
        rig.driver.schedule(mat);
        rig.driver.sendScheduled();
        LogCapture log;
        rig.driver.dispose(mat);
        QCOMPARE(log.count(" UPLOAD MAT DISPISAL. DONE?  false"), 1);
        QCOMPARE(rig.driver.abortedCount, 0);
        QTRY_VERIFY(alive.isNull());
    }

    // The receiver lives on another thread, so the table has to pass through a queued call, which
    // stores copies of the arguments. That works only if the table's type is known to Qt's
    // meta-type system.
    void tableCrossesThreadsAsACopy()
    {
        Rig rig;
        writeAllocationTable(rig.device.flash(), {matEntry(9, packed(0, 3, 0), packed(0, 3, 1))});
        QThread other;
        other.start();
        QObject receiver;
        receiver.moveToThread(&other);
        Table seen;
        QThread* seenOn = nullptr;
        // Set last in the slot, after seen and seenOn. Once the test reads true, both are written
        // and may be read from this thread.
        std::atomic<bool> arrived{false};
        auto* mat = new UploadMAT(rig.serial());
        connect(
            mat, &UploadMAT::deviceMATcomplete, &receiver,
            [&](qulonglong, Table table) {
                seen = table;
                seenOn = QThread::currentThread();
                arrived = true;
            },
            Qt::QueuedConnection);
        rig.driver.schedule(mat);
        rig.loop.pump();
        QTRY_VERIFY(arrived.load());
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seenOn, &other);
        // The thread has to be finished before the locals go: destroying a QThread that still runs
        // ends the program, and the receiver must not be in use there any more.
        other.quit();
        other.wait();
    }
};

// The event log is reported through log lines only, so these cases count and search the captured
// log instead of watching a signal.
class EventLogTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row is one entry on an otherwise erased page, with a part of the line it must produce.
    // An empty line means that the entry is not accepted.
    void entries_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("line"); // empty: nothing logged
        QTest::newRow("activity state of a power-manager event")
            << eventEntry(1000, EVENT_POWERMAN_STATE, 1)
            << " EventLog Entry found. Time: 1000 EventId: 8Event Name: PowerState changed EventArgument: Active";
        // The argument is 1 as in the row above, but reads "Sampling" instead of "Active": the
        // event id decides how it is worded.
        QTest::newRow("mode of a motion-unit event")
            << eventEntry(1001, EVENT_MPU_MODE, 1)
            << " EventLog Entry found. Time: 1001 EventId: 64Event Name: MPU mode changed EventArgument: Sampling";
        QTest::newRow("unknown mode") << eventEntry(7, EVENT_MPU_MODE, 5) << " EventArgument: Unknown MPU mode: 5";
        QTest::newRow("other ids show the number")
            << eventEntry(1002, EVENT_BATTERY, 3711)
            << " EventLog Entry found. Time: 1002 EventId: 32Event Name: Battery Voltage EventArgument: 3711";
        // The CRC of eight zero bytes is zero as well, so zeroed flash counts as a sound entry,
        // while erased flash of 0xFF bytes does not.
        QTest::newRow("ten zero bytes pass their CRC")
            << QByteArray(10, '\0')
            << " EventLog Entry found. Time: 0 EventId: 0Event Name: Unknown Event EventArgument: 0";
        // The first 8 bytes are kept and the 2 bytes of CRC after them are replaced by zero.
        QTest::newRow("bad CRC is skipped") << eventEntry(5, EVENT_DEVICE_BOOTED, 0).left(8) + be16(0) << "";
        QTest::newRow("erased flash logs nothing") << QByteArray(10, char(0xFF)) << "";
    }
    void entries()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, line);
        Rig rig;
        writeEventLog(rig.device.flash(), {entry});
        LogCapture log;
        auto* reader = new UploadEventLog(rig.serial());
        rig.driver.schedule(reader);
        rig.loop.pump();
        QCOMPARE(log.count(" EventLog Entry found."), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        // A page without a sound entry ends the walk.
        QCOMPARE(rig.device.count("<GetFlashPage>"), line.isEmpty() ? 1 : 2);
        // A sound entry gives "true" for its page, then "false" for the erased page after it, so
        // two requests. Without one, the first page already gives "false".
        QCOMPARE(log.count(" Upload a next Event Log Page?  true"), line.isEmpty() ? 0 : 1);
        QCOMPARE(log.count(" Upload a next Event Log Page?  false"), 1);
        QCOMPARE(rig.driver.doneCount, 0);
        QCOMPARE(rig.driver.abortedCount, 0);
        QCOMPARE(rig.driver.disposed, 1);
    }

    void walkReadsUpToTheNextBlocksFirstPage()
    {
        // The log's bound (0,3,0) is kept: its extra page only yields lines.
        Rig rig;
        QList<QByteArray> entries;
        // An entry takes 10 bytes, so a 2048-byte page holds 204; 64 pages of them fill block 2
        // and no invalid page ends the walk early.
        for (int i = 0; i < 64 * 204; ++i)
            entries << eventEntry(quint32(i), EVENT_RECORDING, 1);
        writeEventLog(rig.device.flash(), entries);
        // The two pages mark the bound from both sides: Time 99999 must be logged, Time 99998 on
        // the next page must not.
        rig.device.flash().setPage(FlashAddress(0, 3, 0), tablePage({eventEntry(99999, EVENT_SPI, 0)}));
        rig.device.flash().setPage(FlashAddress(0, 3, 1), tablePage({eventEntry(99998, EVENT_SPI, 0)}));
        LogCapture log;
        rig.driver.schedule(new UploadEventLog(rig.serial()));
        rig.loop.pump();
        // The 64 pages of block 2 and the first page of block 3.
        QCOMPARE(rig.device.count("<GetFlashPage>"), 65);
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>").last(), packed(0, 3, 0));
        QCOMPARE(log.count("Time: 99999"), 1);
        QCOMPARE(log.count("Time: 99998"), 0);
    }

    // Refused on the very first request: one failure, no resend and, as with the allocation table,
    // no abort.
    void negativeAnswerFails()
    {
        Rig rig;
        writeEventLog(rig.device.flash(), {eventEntry(1, EVENT_DEVICE_BOOTED, 0)});
        rig.device.refuse("<GetFlashPage>", ERROR_GET_FLASH_PAGE, 1);
        rig.driver.schedule(new UploadEventLog(rig.serial()));
        rig.loop.pump();
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(rig.driver.abortedCount, 0);
        QCOMPARE(rig.device.count("<GetFlashPage>"), 1);
    }

    // Parsing one sound page moves the reader to (0,2,1) and marks the page valid; reset has to
    // undo both. The default retry time here is 3000, not the 10000 of UploadMAT.
    void resetStartsOver()
    {
        UploadEventLog reader(0x77);
        reader.Compose();
        QVERIFY(reader.tryToParse(
            frame(reader.getMessageNumber(), "<SndFlashPage>", tablePage({eventEntry(1, EVENT_DEVICE_BOOTED, 0)}))));
        QCOMPARE(reader.getCurrentAddress().toQuint32(), packed(0, 2, 1));
        reader.reset();
        QCOMPARE(reader.getCurrentAddress().toQuint32(), packed(0, 2, 0));
        QVERIFY(!reader.getLastPageWasValid());
        QCOMPARE(reader.getDeviceSerial(), 0ULL);
        QCOMPARE(reader.retryTime(), 3000u);
    }
};

QUELTO_TEST_CLASS(AllocationTableTest)
QUELTO_TEST_CLASS(EventLogTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FlashTables.moc"
