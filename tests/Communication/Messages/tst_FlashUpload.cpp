// The flash data-page walkers against the simulated device: ranges, message
// numbers, progress, the end of a run, time-outs, failures, and the walker on
// a thread of its own with its timer in the owner's thread.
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

using namespace quelto::test;

namespace {
// A walker's own thread, ended and waited for however the test ends.
struct WalkerThread : QThread {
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

// One scalar track of 2 bytes (configuration 7 keeps its scale at 1), so
// that a page with a packet stores a sample.
struct Samples {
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
    MeasurementRegistryHook hook;
    SyntheticRecording recording;
    TrackList* list = nullptr;
};
} // namespace

class UploadDataPagesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void ranges_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("stop");
        QTest::addColumn<QList<Range>>("ranges");
        QTest::newRow("three pages") << packed(0, 5, 1) << packed(0, 5, 3)
                                     << QList<Range>{{packed(0, 5, 1), packed(0, 5, 3)}};
        QTest::newRow("two blocks")
            << packed(0, 5, 0) << packed(0, 6, 63)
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

    void pageAnswersAdvanceTheDeviceCounter()
    {
        // Every page answer carries the range request's number; the device's
        // counter moves on by one per page, so the next request is numbered
        // after the last page.
        DeviceRig rig;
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
                 (QList<Range>{{packed(0, 10, 1), packed(0, 10, 40)}, {packed(0, 10, 41), packed(0, 11, 16)}}));
        QCOMPARE(done.count(), 1);
        QCOMPARE(samples.stored(), quint64(samples.recording.sampleNumbers(0).size()));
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
        QCOMPARE(rig.device.rangesAsked().size(), 3);
        QCOMPARE(walker->getPagesReceivedTotal(), 94u);
        QCOMPARE(done.count(), 1);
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
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(1, 4095, 40),
                                           FlashAddress(1, 4095, 63));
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

    void badPacketCrcLosesOnlyThatPacket()
    {
        DeviceRig rig;
        Samples samples(rig.serial());
        samples.writePages(rig.device.flash(), FlashAddress(0, 10, 1), 3);
        // A bit error in the first sample of the second page's first packet.
        rig.device.flash().flipByte(FlashAddress(0, 10, 2), 8, 0x10);
        auto* walker = new UploadDataPages(rig.serial(), kMeasurement, FlashAddress(0, 10, 1), FlashAddress(0, 10, 3));
        walker->DeviceTrackListChanged(rig.serial(), kMeasurement, samples.list);
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.pump();
        QCOMPARE(done.count(), 1);
        QCOMPARE(log.count("sample dropped due to crc16 mismatch!", QtCriticalMsg), 1);
        QCOMPARE(samples.stored(), quint64(samples.recording.sampleNumbers(0).size() - 1));
    }

    void timeOutAsksAgainFromTheFirstMissingPage()
    {
        DeviceRig rig;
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
        QCOMPARE(rig.device.rangesAsked().mid(0, 2),
                 (QList<Range>{{packed(0, 5, 0), packed(0, 5, 39)}, {packed(0, 5, 10), packed(0, 5, 49)}}));
        QCOMPARE(rig.device.resends("<GetFlashPages>"), 1);
        QCOMPARE(rig.driver.timeoutCount, 1);
        QCOMPARE(pages.count(), 128);
        // The resend keeps its number; the counter still counts every page.
        QCOMPARE(rig.device.numbersSeen("<GetFlashPages>").mid(0, 3), (QList<quint8>{0, 0, 1 + 10 + 40}));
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
        QCOMPARE(rig.device.resends("<GetFlashPages>"), 19);
        const QList<Range> ranges = rig.device.rangesAsked();
        for (int i = 1; i < ranges.size(); ++i)
            QCOMPARE(ranges.at(i), Range(packed(0, 5, 10), packed(0, 5, 49)));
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
        connect(walker, &Message::messageTimeout, this, [&] { timeoutThreads << QThread::currentThread(); },
                Qt::DirectConnection);
        rig.driver.schedule(walker);
        rig.loop.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        rig.loop.stop();
        QCOMPARE(rig.device.resends("<GetFlashPages>"), 2);
        QCOMPARE(timeoutThreads, (QList<QThread*>{QThread::currentThread(), QThread::currentThread()}));
        QCOMPARE(rig.device.rangesAsked().at(1), Range(packed(0, 10, 8), packed(0, 10, 47)));
        QCOMPARE(samples.stored(), quint64(samples.recording.sampleNumbers(0).size()));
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
    void initTestCase()
    {
        startStorageThreads();
    }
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
#include "tst_FlashUpload.moc"
