// The flash data-page walkers against the simulated device: ranges, message
// numbers, progress, the end of a run, time-outs, failures, and the walker on
// a thread of its own with its timer in the owner's thread.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoFactory.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MeasurementRegistryHook.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QPointer>
#include <QThread>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A walker's own thread, ended and waited for however the test ends.
struct WalkerThread : QThread
{
    ~WalkerThread() override
    {
        quit();
        wait();
    }
};

constexpr quint64 kMeasurement = 0xF1A5;
constexpr quint64 kWithCrc = 170704000001ULL;

quint32 packed(quint8 lun, quint16 block, quint8 page)
{
    return FlashAddress(lun, block, page).toQuint32();
}

using Range = QPair<quint32, quint32>;

// One-page ranges from `first` to `last`, as a range is read page by page.
QList<Range> singlePages(FlashAddress first, const FlashAddress& last)
{
    QList<Range> ranges;
    for (; first.toQuint32() <= last.toQuint32(); first.incrementAddressByOnePage())
        ranges << Range(first.toQuint32(), first.toQuint32());
    return ranges;
}

// Sample numbers of the packets of a page of Samples' recording: one 2-byte
// sample per packet, packets of 12 bytes with their CRC.
QList<quint32> numbersInPage(const QByteArray& page)
{
    QList<quint32> numbers;
    for (quint64 o = 0; o + 12 <= quint64(page.size()); o += 12) {
        if (quint8(page.at(int(o))) == 0xFF && quint8(page.at(int(o) + 1)) == 0xFF)
            break;
        quint64 at = o + 4;
        numbers << Message::parseUInt32(page, at);
    }
    return numbers;
}

// One scalar track of 2 bytes (configuration 7 keeps its scale at 1), so
// that a page with a packet stores a sample.
struct Samples
{
    explicit Samples(quint64 serial)
        : recording(kMeasurement, serial)
    {
        recording.addTrack(Track::MPU9250_ACC_X_RAW, 1, 2, 7);
        hook.setFirmwareRevision(serial, kWithCrc);
        list = QueltoFactory::constructTrackList(serial, kMeasurement);
        list->AddTrack(quint16(Track::MPU9250_ACC_X_RAW), 1, 2, 7);
    }
    ~Samples()
    {
        list->unloadData();
        list->deleteLater();
        flushStorageThreads();
    }
    // Writes `pages` data pages from `first` (no header page).
    void writePages(FlashImage& image, FlashAddress first, int pages)
    {
        recording.generatePages(pages);
        for (const QByteArray& page : recording.dataPages()) {
            image.setPage(first, page);
            first.incrementAddressByOnePage();
        }
    }
    quint64 stored()
    {
        Track* track = list->getTrackByIndex(0);
        return track ? track->getNumberOfSamples() : 0;
    }
    QList<quint32> storedNumbers()
    {
        Track* track = list->getTrackByIndex(0);
        if (track == nullptr)
            return {};
        track->requestData(0, 0xFFFFFFFF);
        const QList<quint32> numbers = track->getScalarSamplePairs().first;
        track->releaseData(0, 0xFFFFFFFF);
        return numbers;
    }
    // The recording's sample numbers, less those listed.
    QList<quint32> expectedNumbers(const QList<quint32>& lost = {}) const
    {
        QList<quint32> numbers = recording.sampleNumbers(0);
        for (quint32 n : lost)
            numbers.removeAll(n);
        return numbers;
    }
    MeasurementRegistryHook hook;
    SyntheticRecording recording;
    TrackList* list = nullptr;
};
} // namespace

class UploadDataPagesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    void ranges_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("stop");
        QTest::addColumn<QList<Range>>("ranges");
        QTest::newRow("three pages") << packed(0, 5, 1) << packed(0, 5, 3)
                                     << QList<Range>{{packed(0, 5, 1), packed(0, 5, 3)}};
        QTest::newRow("two blocks") << packed(0, 5, 0) << packed(0, 6, 63)
                                    << QList<Range>{{packed(0, 5, 0), packed(0, 5, 39)},
                                                    {packed(0, 5, 40), packed(0, 6, 15)},
                                                    {packed(0, 6, 16), packed(0, 6, 55)},
                                                    {packed(0, 6, 56), packed(0, 6, 63)}};
        QTest::newRow("one page") << packed(0, 9, 9) << packed(0, 9, 9)
                                  << QList<Range>{{packed(0, 9, 9), packed(0, 9, 9)}};
        QTest::newRow("across the units")
            << packed(0, 4095, 50) << packed(1, 0, 30)
            << QList<Range>{{packed(0, 4095, 50), packed(1, 0, 25)}, {packed(1, 0, 26), packed(1, 0, 30)}};
    }
    void ranges()
    {
        QFETCH(quint32, start);
        QFETCH(quint32, stop);
        QFETCH(QList<Range>, ranges);
        DeviceRig rig;
        rig.device.flash().writeDistinctPages(FlashAddress(start),
                                              int(FlashAddress(start).pagesTo(FlashAddress(stop))) + 1);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(start), FlashAddress(stop));
        QSignalSpy pages(walker, &UploadDataPages::uploadPageDone);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy messageDone(walker, &Message::messageDone);
        rig.driver.schedule(walker);
        rig.loop.pump();

        QCOMPARE(rig.device.rangesAsked(), ranges);
        const int expectedPages = int(FlashAddress(start).pagesTo(FlashAddress(stop))) + 1;
        QCOMPARE(pages.count(), expectedPages);
        QCOMPARE(walker->getPagesReceivedTotal(), quint32(expectedPages));
        QCOMPARE(done.count(), 1);
        QCOMPARE(messageDone.count(), 1);
        QCOMPARE(done.first().at(0).toULongLong(), rig.serial());
        QCOMPARE(done.first().at(1).toULongLong(), kMeasurement);
        // Pages are reported one by one, in flash order, with the progress
        // made before each.
        FlashAddress expected(start);
        float before = -1;
        for (const QList<QVariant>& page : pages) {
            QCOMPARE(page.at(2).toUInt(), expected.toQuint32());
            const float progress = page.at(3).toFloat();
            QVERIFY(progress > before);
            before = progress;
            expected.incrementAddressByOnePage();
        }
        QCOMPARE(pages.first().at(3).toFloat(), start == stop ? 1.0f : 0.0f);
        QCOMPARE(pages.last().at(3).toFloat(), 1.0f);
        QCOMPARE(rig.driver.disposed, 1);
        QCOMPARE(rig.driver.abortedCount, 0);
    }

    void runEndedOnePageBeforeItsStopPage_data()
    {
        QTest::addColumn<int>("runPages");
        for (int n : {1, 2, 39, 40, 41, 79, 80, 81, 121})
            QTest::addRow("%d pages", n) << n;
    }
    void runEndedOnePageBeforeItsStopPage()
    {
        // A run of 40 k + 1 pages ended after its full ranges with uploadDone:
        // its stop page was never asked for.
        QFETCH(int, runPages);
        DeviceRig rig;
        const FlashAddress start(0, 5, 7);
        FlashAddress stop = start;
        stop.incrementAddressByPage(runPages - 1);
        rig.device.flash().writeDistinctPages(start, runPages);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, start, stop);
        QSignalSpy pages(walker, &UploadDataPages::uploadPageDone);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();

        QCOMPARE(done.count(), 1);
        // The ranges follow each other without gap or overlap, at most 40
        // pages each, and the last one ends on the stop page.
        const QList<Range> ranges = rig.device.rangesAsked();
        FlashAddress next = start;
        for (const Range& range : ranges) {
            QCOMPARE(range.first, next.toQuint32());
            QVERIFY(FlashAddress(range.first).pagesTo(FlashAddress(range.second)) < UploadDataPages::pagesAtOnce);
            next = FlashAddress(range.second);
            next.incrementAddressByOnePage();
        }
        QCOMPARE(ranges.last().second, stop.toQuint32());
        QCOMPARE(ranges.size(), (runPages + 39) / 40);
        QCOMPARE(rig.device.pageAnswersSent(), runPages);
        QCOMPARE(pages.count(), runPages);
        QCOMPARE(pages.last().at(2).toUInt(), stop.toQuint32());
    }

    void pageAnswersAdvanceTheDeviceCounter()
    {
        // Every page answer carries the range request's number; the device's
        // counter moves on by one per page, so the next request is numbered
        // after the last page.
        DeviceRig rig;
        rig.device.flash().writeDistinctPages(FlashAddress(0, 5, 0), 128);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 6, 63));
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.numbersSeen("<GetFlashPages>"), (QList<quint8>{0, 41, 82, 123}));
        rig.driver.schedule(new GetState(rig.serial()));
        rig.loop.pump();
        QCOMPARE(rig.device.numbersSeen("<GetState>"), QList<quint8>{123 + 1 + 8});
    }

    void counterWrapsAfter255()
    {
        DeviceRig rig;
        rig.device.flash().writeDistinctPages(FlashAddress(0, 5, 0), 320);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 9, 63));
        rig.driver.schedule(walker);
        rig.loop.pump();
        // 320 pages in 8 ranges: request k is numbered 41 k modulo 256.
        QList<quint8> numbers;
        for (int k = 0; k < 8; ++k)
            numbers << quint8(41 * k);
        QCOMPARE(rig.device.numbersSeen("<GetFlashPages>"), numbers);
        QCOMPARE(walker->getPagesReceivedTotal(), 320u);
    }

    void openEndStopsAfterTheFirstRangeEndingOnAnEmptyPage()
    {
        // Pages 0..44 of the run hold samples: the first range ends on a full
        // page, the second on an empty one although it began with samples.
        // Its erased pages are alike, so it is read again page by page.
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 45);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement);
        walker->setStartAddress(packed(0, 10, 1));
        walker->setStopAddress(packed(1, 4095, 63));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.rangesAsked(),
                 (QList<Range>{{packed(0, 10, 1), packed(0, 10, 40)}, {packed(0, 10, 41), packed(0, 11, 16)}}
                  + singlePages(FlashAddress(0, 10, 41), FlashAddress(0, 11, 16))));
        QCOMPARE(done.count(), 1);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
    }

    void knownStopReadsPastEmptyPages()
    {
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 3);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 11, 30));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        // Every range holds erased pages and is read again page by page.
        const QList<Range> expected = QList<Range>{{packed(0, 10, 1), packed(0, 10, 40)}}
                                      + singlePages(FlashAddress(0, 10, 1), FlashAddress(0, 10, 40))
                                      + QList<Range>{{packed(0, 10, 41), packed(0, 11, 16)}}
                                      + singlePages(FlashAddress(0, 10, 41), FlashAddress(0, 11, 16))
                                      + QList<Range>{{packed(0, 11, 17), packed(0, 11, 30)}}
                                      + singlePages(FlashAddress(0, 11, 17), FlashAddress(0, 11, 30));
        QCOMPARE(rig.device.rangesAsked(), expected);
        QCOMPARE(walker->getPagesReceivedTotal(), 2 * 94u);
        QCOMPARE(done.count(), 1);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
    }

    void openEndAtTheLastPageOfTheFlashEnds()
    {
        // Stepping past (1,4095,63) wraps to (0,0,0), which still lies before
        // the open end: without a stop there the walk read the whole flash
        // again, range after range.
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(1, 4095, 40), 24);
        samples.writePages(rig.device.flash(), FlashAddress(0, 0, 0), 40);
        auto* walker =
            new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(1, 4095, 40), FlashAddress(1, 4095, 63));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.rangesAsked(), (QList<Range>{{packed(1, 4095, 40), packed(1, 4095, 63)}}));
        QCOMPARE(done.count(), 1);
    }

    void hostileStopIsOneRefusedRequest_data()
    {
        QTest::addColumn<quint32>("stop");
        QTest::addColumn<quint32>("askedStop");
        QTest::newRow("stop before start") << packed(0, 5, 3) << packed(0, 5, 3);
        // Unit 2 lies outside the flash: the address reads as an invalid (0,0,0).
        QTest::newRow("stop outside the flash") << quint32(0x02000000) << 0u;
    }
    void hostileStopIsOneRefusedRequest()
    {
        QFETCH(quint32, stop);
        QFETCH(quint32, askedStop);
        DeviceRig rig;
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement);
        walker->setStartAddress(packed(0, 5, 10));
        walker->setStopAddress(stop);
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.rangesAsked(), (QList<Range>{{packed(0, 5, 10), askedStop}}));
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(done.count(), 0);
    }

    void damagedPacketWasDroppedWithoutTellingAnyone()
    {
        // A bit error in the flash: the packet fails its CRC in both reads of
        // its range, so it is dropped, counted and reported, and the walk is
        // not a clean one.
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 3);
        // A bit error in the first sample of the second page's first packet.
        rig.device.flash().flipByte(FlashAddress(0, 10, 2), 8, 0x10);
        const quint32 damaged = numbersInPage(samples.recording.dataPages().at(1)).first();
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 3));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy damagedSpy(walker, &UploadDataPages::uploadDamaged);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        QCOMPARE(rig.device.rangesAsked(),
                 (QList<Range>{{packed(0, 10, 1), packed(0, 10, 3)}, {packed(0, 10, 1), packed(0, 10, 3)}}));
        QCOMPARE(log.count("sample dropped due to crc16 mismatch!", QtCriticalMsg), 2);
        QCOMPARE(walker->droppedPackets(), 1u);
        QCOMPARE(damagedSpy.count(), 1);
        QCOMPARE(damagedSpy.first().at(2).toUInt(), 1u);
        const QString warning = QStringLiteral("Upload of device %1 measurement %2 dropped 1 damaged packets")
                                    .arg(rig.serial(), 0, 16)
                                    .arg(kMeasurement);
        QCOMPARE(log.count(warning, QtWarningMsg), 1);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers({damaged}));
    }

    void corruptPageAnswerLostItsPacket_data()
    {
        QTest::addColumn<int>("pageAnswer");
        QTest::addColumn<int>("offset");
        QTest::newRow("a sample") << 2 << 8;
        QTest::newRow("a sample number") << 1 << 5;
        QTest::newRow("a packet CRC, last page of the range") << 3 << 11;
    }
    void corruptPageAnswerLostItsPacket()
    {
        // A bit error on the way: the range is read once more and the packet
        // arrives whole then; nothing is dropped.
        QFETCH(int, pageAnswer);
        QFETCH(int, offset);
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 3);
        rig.device.corruptPageAnswer(pageAnswer, offset);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 3));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy damagedSpy(walker, &UploadDataPages::uploadDamaged);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        QCOMPARE(log.count("sample dropped due to crc16 mismatch!", QtCriticalMsg), 1);
        QCOMPARE(rig.device.rangesAsked().size(), 2);
        QCOMPARE(walker->droppedPackets(), 0u);
        QCOMPARE(damagedSpy.count(), 0);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
    }

    void repeatedPageAnswerTookThePlaceOfTheRangesLastPage_data()
    {
        QTest::addColumn<int>("pageAnswer");
        QTest::newRow("first page") << 1;
        QTest::newRow("middle page") << 20;
        QTest::newRow("last but one page") << 39;
        QTest::newRow("last page of the first range") << 40;
        QTest::newRow("stop page") << 45;
    }
    void repeatedPageAnswerTookThePlaceOfTheRangesLastPage()
    {
        // Counted, a repeated answer ended the range one page early: the
        // range's last page came after the walker had moved on and was lost.
        QFETCH(int, pageAnswer);
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 45);
        rig.device.repeatPageAnswer(pageAnswer);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 45));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy pages(walker, &UploadDataPages::uploadPageDone);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        QCOMPARE(rig.device.rangesAsked(),
                 (QList<Range>{{packed(0, 10, 1), packed(0, 10, 40)}, {packed(0, 10, 41), packed(0, 10, 45)}}));
        QCOMPARE(pages.count(), 45);
        QCOMPARE(walker->getPagesReceivedTotal(), 45u);
        QCOMPARE(log.count(" UploadDataPages repeated page answer not counted"),
                 pageAnswer == 40 || pageAnswer == 45 ? 0 : 1);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
    }

    void repeatedErasedPageHidALostPage_data()
    {
        QTest::addColumn<int>("written");       // data pages from the first page
        QTest::addColumn<QList<int>>("erased"); // of those, erased again (1 = first)
        QTest::addColumn<int>("runPages");
        QTest::addColumn<int>("lostAnswer");
        QTest::addColumn<int>("repeatedAnswer");
        QTest::newRow("page with samples lost, erased page sent twice") << 1 << QList<int>{} << 4 << 1 << 2;
        QTest::newRow("erased pages in front of pages with samples") << 6 << QList<int>{2, 3} << 6 << 0 << 2;
    }
    void repeatedErasedPageHidALostPage()
    {
        // Erased pages are alike: a repeated one cannot be told from the next
        // one. Counted, it stood in for a lost page, or pushed the range's
        // last page out of it, and the walk ended without those samples.
        QFETCH(int, written);
        QFETCH(QList<int>, erased);
        QFETCH(int, runPages);
        QFETCH(int, lostAnswer);
        QFETCH(int, repeatedAnswer);
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), written);
        QList<quint32> gone;
        for (int p : erased) {
            rig.device.flash().setPage(FlashAddress(0, 10, quint8(p)), QByteArray());
            gone += numbersInPage(samples.recording.dataPages().at(p - 1));
        }
        if (lostAnswer > 0)
            rig.device.dropPageAnswer(lostAnswer);
        rig.device.repeatPageAnswer(repeatedAnswer);
        const FlashAddress stop(0, 10, quint8(runPages));
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), stop);
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        const QList<Range> expected =
            QList<Range>{{packed(0, 10, 1), stop.toQuint32()}} + singlePages(FlashAddress(0, 10, 1), stop);
        QCOMPARE(rig.device.rangesAsked(), expected);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers(gone));
    }

    void timeOutAskedFromTheFirstPageNotReceivedAndMissedALostPage()
    {
        // With one number for all pages of a range the walker cannot tell
        // which page was lost: asking from "the first page not received"
        // booked later pages one early and never asked for the lost one.
        // The whole range is asked again, under a number of its own.
        DeviceRig rig;
        rig.device.flash().writeDistinctPages(FlashAddress(0, 5, 0), 128);
        rig.device.stallRange(10, 1);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 6, 63));
        QCOMPARE(walker->retryTime(), 120000u);
        walker->setRetryTime(60);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy pages(walker, &UploadDataPages::uploadPageDone);
        rig.driver.schedule(walker);
        rig.loop.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        rig.loop.stop();
        QCOMPARE(rig.device.rangesAsked().mid(0, 3), (QList<Range>{{packed(0, 5, 0), packed(0, 5, 39)},
                                                                   {packed(0, 5, 0), packed(0, 5, 39)},
                                                                   {packed(0, 5, 40), packed(0, 6, 15)}}));
        QCOMPARE(rig.driver.timeoutCount, 1);
        QCOMPARE(rig.device.resends("<GetFlashPages>"), 0);
        QCOMPARE(pages.count(), 10 + 128);
        // The re-ask draws the next number: after the request and its 10 pages.
        QCOMPARE(rig.device.numbersSeen("<GetFlashPages>").mid(0, 3), (QList<quint8>{0, 11, 11 + 1 + 40}));
    }

    void latePageOfTheEarlierAskTookAPlaceInTheReask()
    {
        // The 5th page comes late, after the re-ask went out, and the last
        // page of the first ask is lost: under the old number the late page
        // counted as the re-ask's first page, so the re-ask's last page was
        // lost too, and with it the samples of that page.
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 40);
        rig.device.delayPageAnswer(5);
        rig.device.dropPageAnswer(40);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 40));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 0);
        walker->timedOut();
        rig.driver.tick();
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        QCOMPARE(rig.device.rangesAsked().size(), 2);
        QCOMPARE(log.count("potential ERROR: message number other than expected"), 1);
        QCOMPARE(walker->getPagesReceivedTotal(), 38u + 40u);
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
    }

    void rangeThatNeverCompletesWasAskedForEver()
    {
        // Every ask of the range loses a page while the others arrive; the
        // pages reset the base's time-out count, so only a count per range
        // ends it: the walker fails at the 20th time-out of the range.
        DeviceRig rig;
        for (int k = 1; k <= 30; ++k)
            rig.device.stallRange(30, k);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 6, 63));
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        for (int k = 1; k <= 20; ++k) {
            QCOMPARE(rig.driver.failedCount, 0);
            walker->timedOut();
            rig.driver.tick();
            rig.loop.pump();
        }
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(rig.driver.timeoutCount, 19);
        QCOMPARE(rig.device.count("<GetFlashPages>"), 20);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(done.count(), 0);
    }

    // The time-outs are driven by hand: with a real timer a starved test
    // thread can miss a resend between two time-outs, which the repeating
    // retry timer allows.
    void silentDeviceGets19RangeRequestsThenTheWalkerAborts()
    {
        DeviceRig rig;
        rig.device.stallRange(10, 1);
        for (int k = 2; k <= 30; ++k)
            rig.device.stallRange(0, k);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 6, 63));
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        for (int k = 1; k <= 20; ++k) {
            QCOMPARE(rig.driver.failedCount, 0);
            walker->timedOut();
            rig.driver.tick();
            rig.loop.pump();
        }
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(rig.driver.timeoutCount, 19);
        QCOMPARE(aborted.count(), 1); // at its disposal on the owner's tick
        QCOMPARE(rig.device.count("<GetFlashPages>"), 20);
        const QList<Range> ranges = rig.device.rangesAsked();
        for (int i = 1; i < ranges.size(); ++i)
            QCOMPARE(ranges.at(i), Range(packed(0, 5, 0), packed(0, 5, 39)));
        // Each re-ask under a number of its own.
        const QList<quint8> numbers = rig.device.numbersSeen("<GetFlashPages>");
        QCOMPARE(QSet<quint8>(numbers.begin(), numbers.end()).size(), 20);
        QCOMPARE(done.count(), 0);
        QCOMPARE(aborted.first().at(1).toULongLong(), kMeasurement);
        QCOMPARE(log.count(" Upload datapages was aborted: "), 1);
    }

    void pageOfTheWrongLengthAbortsInsteadOfReportingCompletion_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("2047 bytes") << 2047;
        QTest::newRow("2049 bytes") << 2049;
    }
    void pageOfTheWrongLengthAbortsInsteadOfReportingCompletion()
    {
        // Ending the walk as finished reported a complete upload with pages
        // missing, and the measurement was saved as uploaded.
        QFETCH(int, length);
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 45);
        rig.device.wrongPageLength(5, length);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 45));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy pages(walker, &UploadDataPages::uploadPageDone);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(rig.driver.doneCount, 0);
        QCOMPARE(done.count(), 0);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(rig.device.count("<GetFlashPages>"), 1);
        QCOMPARE(pages.count(), 4);
        QCOMPARE(log.count(" Upload datapage failed to parse, stop it. "), 1);
        // What came before the bad page stays stored.
        QVERIFY(samples.stored() > 0);
    }

    void negativeAnswerAborts()
    {
        DeviceRig rig;
        rig.device.refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE, 2);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 5, 0), FlashAddress(0, 6, 63));
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.count("<GetFlashPages>"), 2);
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(done.count(), 0);
    }

    void walkerOnItsOwnThreadTimesOutInTheOwnersThread()
    {
        // The timer stays in the owner's thread: moved with the walker, it
        // ticked in the walker's thread (or, started there by the owner
        // directly, never), changing the walker's retry state while the owner
        // parsed its pages.
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 60);
        rig.device.stallRange(7, 1);
        rig.device.stallRange(5, 3);
        WalkerThread walkerThread;
        walkerThread.setObjectName(QStringLiteral("uploadWalker"));
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement);
        walker->moveToThread(&walkerThread);
        walkerThread.start();
        walker->setStartAddress(packed(0, 10, 1));
        walker->setStopAddress(packed(0, 10, 60));
        walker->setMeasurementId(kMeasurement);
        walker->setRetryTime(60);
        // The track list arrives as the registry announces it: queued.
        connect(&samples.hook, &MeasurementRegistryHook::DeviceTrackListChanged, walker,
                &ParseDataStream::DeviceTrackListChanged);
        emit samples.hook.DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QTRY_COMPARE(walker->mappedTrackCount(), 1);

        QPointer<UploadDataPages> alive(walker);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QList<QThread*> timeoutThreads;
        connect(
            walker, &Message::messageTimeout, this, [&] { timeoutThreads << QThread::currentThread(); },
            Qt::DirectConnection);
        rig.driver.schedule(walker);
        rig.loop.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        rig.loop.stop();
        QCOMPARE(rig.driver.timeoutCount, 2);
        QCOMPARE(timeoutThreads, (QList<QThread*>{QThread::currentThread(), QThread::currentThread()}));
        QCOMPARE(rig.device.rangesAsked().at(1), Range(packed(0, 10, 1), packed(0, 10, 40)));
        QCOMPARE(samples.storedNumbers(), samples.expectedNumbers());
        // Deleted by the walker's own thread.
        QTRY_VERIFY(alive.isNull());
    }

    void constructionAndSetters()
    {
        UploadDataPages walker(0x33, 0x44);
        QCOMPARE(walker.retryTime(), 120000u);
        QCOMPARE(walker.getPagesReceived(), 0u);
        QCOMPARE(walker.getPagesReceivedTotal(), 0u);
        QCOMPARE(walker.getCurrentStartAddress().toQuint32(), 0u);
        walker.setStartAddress(FlashAddress(0, 7, 3));
        walker.setStopAddress(packed(0, 7, 9));
        walker.Compose();
        QCOMPARE(walker.getCurrentStopAddress().toQuint32(), packed(0, 7, 9));
        QVERIFY(walker.expectsMoreResponses());
        // Its own initialisation sets the retry time and nothing else.
        walker.setRetryTime(5);
        walker.reset();
        QCOMPARE(walker.retryTime(), 120000u);
        QCOMPARE(walker.getDeviceSerial(), 0x33ULL);
        QCOMPARE(walker.getMeasurementID(), 0x44ULL);
    }
};

class UploadDataPageTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    void walk_data()
    {
        QTest::addColumn<int>("validPages");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("pagesDone");
        QTest::addColumn<int>("nexts");
        QTest::newRow("an empty page ends the walk") << 3 << 4 << 3 << 3;
        QTest::newRow("the stop page ends the walk") << 9 << 6 << 6 << 5;
        QTest::newRow("an empty first page") << 0 << 1 << 0 << 0;
    }
    void walk()
    {
        QFETCH(int, validPages);
        QFETCH(int, requests);
        QFETCH(int, pagesDone);
        QFETCH(int, nexts);
        DeviceRig rig;
        Samples samples(rig.serial());
        if (validPages > 0)
            samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), validPages);
        auto* walker = new UploadDataPage(rig.serial(), kMeasurement);
        walker->setStartAddress(packed(0, 10, 1));
        walker->setStopAddress(FlashAddress(0, 10, 6));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy pages(walker, &UploadDataPage::uploadPageDone);
        QSignalSpy done(walker, &UploadDataPage::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.device.count("<GetFlashPage>"), requests);
        QCOMPARE(rig.device.addressesAsked("<GetFlashPage>").first(), packed(0, 10, 1));
        QCOMPARE(pages.count(), pagesDone);
        QCOMPARE(done.count(), 1);
        QCOMPARE(rig.driver.doneCount, 1);
        QCOMPARE(log.count(" Upload a next Page?  true"), nexts);
        QCOMPARE(log.count(" Upload datapage failed to parse, stop it. "), pagesDone < requests ? 1 : 0);
        QTRY_COMPARE(log.count("Delete UploadDataPage: "), 1);
    }

    void wrongLengthAborts()
    {
        DeviceRig rig;
        rig.device.wrongPageLength(1, 2047);
        auto* walker = new UploadDataPage(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 6));
        QSignalSpy aborted(walker, &UploadDataPage::uploadAborted);
        QSignalSpy done(walker, &UploadDataPage::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(rig.driver.failedCount, 1);
        QCOMPARE(aborted.count(), 1);
        QCOMPARE(done.count(), 0);
        QCOMPARE(log.count(" Upload datapage was aborted: "), 1);
    }
};

QUELTO_TEST_CLASS(UploadDataPagesTest)
QUELTO_TEST_CLASS(UploadDataPageTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FlashUpload.moc"
