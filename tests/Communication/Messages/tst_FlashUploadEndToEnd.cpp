// The whole upload road against the simulated device, through the real
// messages: allocation table, header page (which creates the tracks), data
// pages on a walker thread of their own, samples in chunk files, measurement
// saved; afterwards every sample equals what the device recorded, also after
// a reload and when answers were lost in the middle of a range.
#include "support/TryTimeouts.h"
#include "Communication/Messages/FlashTables.h"
#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VectorIndex.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/OwnedMeasurement.h"
#include "support/FlashImage.h"
#include "support/LogCapture.h"
#include "support/MeasurementRegistryHook.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQuaternion>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A walker's own thread, ended and waited for however the test ends.
struct WalkerThread : QThread
{
    // The members of a test are destroyed in reverse order. Both tests declare this thread after
    // the hook, the measurement and the rig, so the walker has stopped before those go, also when
    // a failed check returns early.
    ~WalkerThread() override
    {
        // The default run() of a QThread stays in its event loop, so wait() without quit() would
        // block for good. Destroying a QThread that still runs ends the whole program.
        quit();
        wait();
    }
};

using Table = QMap<quint64, QPair<quint32, quint32>>;

using quelto::test::OwnedMeasurement;

// Every sample of every stored track equals the recording, less the samples
// of the packets listed as lost; an empty text when so, else the first
// difference.
QString compareTracks(Measurement* m, const SyntheticRecording& recording, const QList<quint32>& lost = {})
{
    // The index i also picks the track in sampleNumbers() and expectedValues(), so a blob track is
    // skipped inside the loop and not filtered out beforehand, which would shift the tracks behind
    // it.
    for (int i = 0; i < recording.tracks().size(); ++i) {
        const SyntheticRecording::TrackLayout& trackDef = recording.tracks().at(i);
        Track* track = m->getDeviceTrack(recording.deviceSerial(), trackDef.id);
        if (trackDef.blob)
            continue; // handed on to the tag's parser, not stored
        if (track == nullptr)
            return QStringLiteral("no track %1").arg(trackDef.id, 0, 16);
        // A packet carries one sample number for all its tracks, so a lost number is taken out of
        // whichever tracks have it. For a track that took no sample at that number removeAll()
        // changes nothing.
        QList<quint32> numbers = recording.sampleNumbers(i);
        for (quint32 n : lost)
            numbers.removeAll(n);
        // Asks for the full range of 32-bit sample numbers. The matching releaseData() stands
        // before the comparisons, so the early returns below cannot leave the data requested.
        track->requestData(0, 0xFFFFFFFF);
        QList<quint32> stored;
        QList<QList<double>> values;
        // Scalars are wrapped into lists of one value, so that both kinds of track go through the
        // same comparison below.
        if (track->getType() == Scalar) {
            const auto pairs = track->getScalarSamplePairs();
            stored = pairs.first;
            for (double v : pairs.second)
                values << QList<double>{v};
        } else {
            const auto pairs = track->getVectorSamplePairs();
            stored = pairs.first;
            values = pairs.second;
        }
        track->releaseData(0, 0xFFFFFFFF);
        // Compares the numbers themselves and not just how many there are: a sample stored twice,
        // missing or out of order fails here. The text gives the two sizes, which can be equal
        // when a number differs.
        if (stored != numbers)
            return QStringLiteral("track %1: %2 samples stored, %3 recorded")
                .arg(trackDef.id, 0, 16)
                .arg(stored.size())
                .arg(numbers.size());
        // The values must match exactly, without a tolerance. The track is passed along because
        // the expected values are worked out for it.
        for (int s = 0; s < numbers.size(); ++s) {
            const QList<double> expected = recording.expectedValues(i, numbers.at(s), track);
            if (values.at(s) != expected)
                return QStringLiteral("track %1 sample %2 differs").arg(trackDef.id, 0, 16).arg(numbers.at(s));
        }
    }
    return QString();
}
} // namespace

// Runs the upload twice over: upload() takes the whole way from allocation table to reload,
// faults() starts at the header page and disturbs the page answers. In both, the table and header
// messages are pumped to their end in the test's thread, while the walker needs the running loop
// and its own thread. Each row takes a fresh serial and derives its measurement id from it, so
// rows do not meet in storage.
class FlashUploadEndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
    }
    void cleanupTestCase() { settleStorageThreads(); }
    // QtTest calls this after every data row. The pool is drained before the flush, so that work a
    // pool job hands to the storage threads is flushed as well.
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }

    void upload_data()
    {
        // packetCrc sets both the firmware revision the registry reports and the layout of the
        // recorded packets. The two have to agree, so they must be switched together.
        QTest::addColumn<bool>("packetCrc");
        QTest::addColumn<bool>("lossy");
        QTest::newRow("firmware with packet CRC") << true << false;
        QTest::newRow("firmware without packet CRC") << false << false;
        QTest::newRow("answers lost in the middle of ranges") << true << true;
    }
    void upload()
    {
        QFETCH(bool, packetCrc);
        QFETCH(bool, lossy);
        const quint64 serial = freshSerial();
        // Keeps the low twelve bits of the serial: serial 0x12345 gives 0xE2E345. The ids of
        // faults() start at 0xFA0000 and reach 0xFA0FFF, so the two tests cannot share a
        // measurement.
        const quint64 id = 0xE2E000 + serial % 0x1000;

        MeasurementRegistryHook hook;
        hook.setFirmwareRevision(serial, packetCrc ? 180101120000ULL : 170704000000ULL);
        OwnedMeasurement m(new Measurement(nullptr, id));
        m->addDeviceToMeasurement(serial);
        hook.addMeasurement(m.get());

        // A recording of several tracks over four ranges of pages: a vector,
        // a quaternion, scalars of two widths and a UWB blob, at different rates.
        SyntheticRecording recording(id, serial, 128);
        recording.setTrailingCrc(packetCrc);
        // The order matters further down: the sample counts are checked by index, 0 for this track
        // and 4 for the battery voltage. A track added in between moves them.
        recording.addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
        recording.addTrack(Track::MPU9250_FUS_Q_FUS, 2, 0, 7);
        recording.addTrack(Track::MS5637_PRESS, 5, 4);
        recording.addTrack(Track::DW1000_TOA_PAYLOAD, 3);
        recording.addTrack(Track::GPIO_BATT_VOLT, 10, 2);
        // With ranges of 40 pages, 150 data pages are asked for as 40, 40, 40 and 30, so the last
        // range is a short one.
        recording.generatePages(150, 1000);

        DeviceRig rig(serial);
        const FlashAddress start(0, 20, 0);
        const FlashAddress stop = recording.writeTo(rig.device.flash(), start);
        // The other entry comes first, ends before the recording starts and has the smaller id, so
        // the right addresses can only be found by looking up the id, not by position.
        writeAllocationTable(rig.device.flash(),
                             {matEntry(0x5EED, FlashAddress(0, 3, 0).toQuint32(), FlashAddress(0, 19, 5).toQuint32()),
                              matEntry(id, start.toQuint32(), stop.toQuint32())});
        if (lossy) {
            rig.device.stallRange(12, 2);
            rig.device.stallRange(0, 5);
            // QByteArrayLiteral takes its length from the literal, so the zero byte and the three
            // characters behind it are kept. A QByteArray made from a plain char pointer would end
            // at the zero.
            rig.device.garbageBefore(7, QByteArrayLiteral("\r\n\xFF\x00<ms"));
        }

        // The table.
        auto* mat = new UploadMAT(serial);
        QSignalSpy table(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();
        QCOMPARE(table.count(), 1);
        const Table entries = table.first().at(1).value<Table>();
        // An id absent from the table would give the pair 0, 0 and fail here, before those
        // addresses are used for the header and the walker.
        QCOMPARE(entries.value(id), qMakePair(start.toQuint32(), stop.toQuint32()));

        // The header page, which creates the tracks; the walker waits on a
        // thread of its own with the header's order and the announced list.
        WalkerThread walkerThread;
        walkerThread.setObjectName(QStringLiteral("dataUploader"));
        walkerThread.start();
        auto* header = new UploadHeader(serial, FlashAddress(entries.value(id).first), id);
        auto* walker = new UploadDataPages(serial, id);
        walker->moveToThread(&walkerThread);
        // The measurement's first page is the header page, so the walker begins one page later.
        // Its stop address is itself a data page and belongs to the upload.
        FlashAddress first(entries.value(id).first);
        first.incrementAddressByOnePage();
        walker->setStartAddress(first);
        walker->setStopAddress(entries.value(id).second);
        walker->setMeasurementId(id);
        walker->setRetryTime(80);
        // Connected before the header is scheduled, or the track list it brings about would be
        // announced with nobody listening.
        hook.watch(header);
        hook.feed(header, walker);
        Measurement* measurement = m.get();
        quint32 lastPage = 0;
        // With this test object as context, the lambda runs in the test's thread whichever thread
        // emits the signal. It therefore needs a running event loop, which the QTRY macros provide
        // while they wait.
        connect(walker, &UploadDataPages::uploadPageDone, this,
                [measurement, &lastPage](qulonglong device, qulonglong, uint address, float) {
                    measurement->setLastUploadAddress(device, address);
                    lastPage = address;
                });
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);

        rig.driver.schedule(header);
        rig.loop.pump();
        QCOMPARE(rig.driver.failedCount, 0);
        QCOMPARE(m->getSamplingRate(), quint16(128));
        // The list reaches the walker on its own thread, so the count has to be polled. The walker
        // is scheduled only after this, since a packet without a mapped track could not be stored.
        // The count is five: the blob track is mapped too, though compareTracks() skips it.
        QTRY_COMPARE(walker->mappedTrackCount(), recording.tracks().size());

        rig.driver.schedule(walker);
        rig.loop.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        rig.loop.stop();
        QCOMPARE(aborted.count(), 0);
        // Two ranges were stalled above, and each costs one timeout. The garbage between frames
        // must not cost a further one.
        QCOMPARE(rig.driver.timeoutCount, lossy ? 2 : 0);
        QCOMPARE(rig.device.rangesAsked().first().first, first.toQuint32());
        QCOMPARE(rig.device.rangesAsked().last().second, stop.toQuint32());
        // The device's last uploaded page, as the registry records it.
        QCOMPARE(lastPage, stop.toQuint32());

        // Saved as the workflow saves an upload.
        m->addUploadedDevice(serial);
        m->saveAllTrackLists();
        QVERIFY(m->saveToDisk());
        // Guards the comparisons below: they would also hold for a recording that is empty or
        // nearly so.
        QVERIFY(recording.sampleNumbers(0).size() > 5000);
        QCOMPARE(m->getNumberOfSamples(serial, Track::MPU9250_ACC_XYZ_RAW), quint32(recording.sampleNumbers(0).size()));
        QCOMPARE(m->getNumberOfSamples(serial, Track::GPIO_BATT_VOLT), quint32(recording.sampleNumbers(4).size()));
        const QString difference = compareTracks(m.get(), recording);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // And read back.
        hook.removeMeasurement(id);
        // The first measurement is gone before a second one with the same id is made, so the
        // samples compared below come from disk and not from memory.
        m.reset();
        OwnedMeasurement back(new Measurement(nullptr, id));
        QVERIFY(back->loadSelfFromDisk());
        QVERIFY(back->isDeviceUploaded(serial));
        back->loadMeasurementDataFromDisk();
        // The data may still be loading when the call above returns, and compareTracks() would
        // then report a missing track.
        QTRY_VERIFY(back->getTrackListConst(serial) != nullptr);
        const QString afterReload = compareTracks(back.get(), recording);
        QVERIFY2(afterReload.isEmpty(), qPrintable(afterReload));
    }

    // One row per fault of the device or the link. Page answers are counted
    // from 1 at the walker's first page; with 90 data pages the ranges hold
    // answers 1-40, 41-80 and 81-90 (the stop page). Each row ends with every
    // sample equal to the recording, or with the damaged packets counted and
    // reported, or with uploadAborted; never uploadDone with samples missing.
    void faults_data()
    {
        QTest::addColumn<int>("dataPages");
        // Kinds separated by a comma and a blank, matched by position with the numbers in "at":
        // "late, lost" with 7 and 40 delays answer 7 and drops answer 40.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<int>>("at");
        QTest::addColumn<QString>("outcome");
        using L = QList<int>;
        QTest::newRow("lost at the first page of a range") << 90 << "lost" << L{1} << "exact";
        QTest::newRow("lost at a middle page of a range") << 90 << "lost" << L{20} << "exact";
        QTest::newRow("lost at the last page of a range") << 90 << "lost" << L{40} << "exact";
        QTest::newRow("lost at the first page of the second range") << 90 << "lost" << L{41} << "exact";
        QTest::newRow("lost at the stop page") << 90 << "lost" << L{90} << "exact";
        QTest::newRow("sent twice in the middle of a range") << 90 << "repeated" << L{20} << "exact";
        QTest::newRow("sent twice at the end of a range") << 90 << "repeated" << L{40} << "exact";
        // One kind for two places: the last kind named also serves the places left over, so 45 and
        // 70 are both dropped.
        QTest::newRow("two lost in one range") << 90 << "lost" << L{45, 70} << "exact";
        QTest::newRow("lost and repeated in one range") << 90 << "lost, repeated" << L{10, 25} << "exact";
        QTest::newRow("late after the re-ask, range's last page lost") << 90 << "late, lost" << L{7, 40} << "exact";
        QTest::newRow("corrupted on the way") << 90 << "corrupted" << L{15} << "exact";
        // Unlike the row above, reading again does not help, because the flash itself holds the
        // changed byte. The packet has to be dropped and reported.
        QTest::newRow("corrupted in the flash") << 90 << "damaged flash" << L{15} << "damaged";
        QTest::newRow("wrong page length") << 90 << "length" << L{12} << "aborted";
        QTest::newRow("refusal") << 90 << "refused" << L{2} << "aborted";
        QTest::newRow("garbage between frames") << 90 << "garbage" << L{1, 2, 40, 41, 90} << "exact";
        // One page more than a full range, 41 = 40 + 1 here and 81 = 40 + 40 + 1 below, so that
        // the last range starts and ends at the stop page.
        QTest::newRow("run of 41 pages") << 41 << "none" << L{} << "exact";
        QTest::newRow("run of 81 pages") << 81 << "none" << L{} << "exact";
    }
    void faults()
    {
        QFETCH(int, dataPages);
        QFETCH(QString, fault);
        QFETCH(QList<int>, at);
        QFETCH(QString, outcome);
        const quint64 serial = freshSerial();
        const quint64 id = 0xFA0000 + serial % 0x1000;

        MeasurementRegistryHook hook;
        hook.setFirmwareRevision(serial, 180101120000ULL);
        OwnedMeasurement m(new Measurement(nullptr, id));
        m->addDeviceToMeasurement(serial);
        hook.addMeasurement(m.get());

        SyntheticRecording recording(id, serial, 128);
        recording.addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
        recording.addTrack(Track::MS5637_PRESS, 3, 4);
        recording.addTrack(Track::GPIO_BATT_VOLT, 7, 2);
        recording.generatePages(dataPages, 500);
        // The rows name answers by number, and answer 90 is the stop page only if exactly that
        // many pages were made.
        QCOMPARE(recording.dataPages().size(), dataPages);

        DeviceRig rig(serial);
        const FlashAddress start(0, 30, 0);
        const FlashAddress stop = recording.writeTo(rig.device.flash(), start);
        FlashAddress first = start;
        first.incrementAddressByOnePage();

        // The header page, which creates the tracks.
        WalkerThread walkerThread;
        walkerThread.setObjectName(QStringLiteral("dataUploader"));
        walkerThread.start();
        auto* header = new UploadHeader(serial, start, id);
        auto* walker = new UploadDataPages(serial, id);
        walker->moveToThread(&walkerThread);
        walker->setStartAddress(first);
        walker->setStopAddress(stop);
        walker->setMeasurementId(id);
        walker->setRetryTime(80);
        hook.watch(header);
        hook.feed(header, walker);
        rig.driver.schedule(header);
        rig.loop.pump();
        QTRY_COMPARE(walker->mappedTrackCount(), recording.tracks().size());

        // The faults, at the walker's page answers.
        const int before = rig.device.pageAnswersSent();
        QList<quint32> lost;
        const QStringList kinds = fault.split(QStringLiteral(", "));
        for (int i = 0; i < at.size(); ++i) {
            const QString kind = kinds.value(i, kinds.last());
            const int n = before + at.at(i);
            if (kind == "lost") {
                rig.device.dropPageAnswer(n);
            } else if (kind == "repeated") {
                rig.device.repeatPageAnswer(n);
            } else if (kind == "late") {
                rig.device.delayPageAnswer(n);
            } else if (kind == "corrupted") {
                rig.device.corruptPageAnswer(n, 6); // in the first packet's sample number
            } else if (kind == "damaged flash") {
                // Answer 15 is the page 14 steps after the first, and the same index 14 finds it
                // in the recording. The flipped byte 6 lies in the sample number, bytes 4 to 7, so
                // the true number is read from the recording and not from the flash.
                FlashAddress page = first;
                page.incrementAddressByPage(at.at(i) - 1);
                rig.device.flash().flipByte(page, 6);
                quint64 offset = 4;
                lost << Message::parseUInt32(recording.dataPages().at(at.at(i) - 1), offset);
            } else if (kind == "length") {
                rig.device.wrongPageLength(n, 2047);
            } else if (kind == "refused") {
                // Takes the row's number as it stands, without the page answers already sent,
                // because the refusal is tied to a command.
                rig.device.refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE, at.at(i));
            } else if (kind == "garbage") {
                // Answer frames have a count of their own, so this adds to that one and not to the
                // page answers in n.
                rig.device.garbageBefore(rig.device.answerFramesSent() + at.at(i),
                                         QByteArrayLiteral("\r\n\xFF\x00<ms"));
            }
        }

        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);
        QSignalSpy damaged(walker, &UploadDataPages::uploadDamaged);
        // Starts after the header exchange, so the warnings counted below are those logged from
        // the walk onwards.
        LogCapture log;
        rig.driver.schedule(walker);
        rig.loop.start(1);
        // Waits for either ending, so a row that ends the wrong way fails at once in the checks
        // below and not after 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(done.count() + aborted.count(), 1, 30000);
        rig.loop.stop();

        // An aborted upload leaves the recording incomplete, so its samples are not compared.
        if (outcome == "aborted") {
            QCOMPARE(aborted.count(), 1);
            QCOMPARE(done.count(), 0);
            return;
        }
        QCOMPARE(done.count(), 1);
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(rig.device.rangesAsked().last().second, stop.toQuint32());
        if (outcome == "damaged") {
            QCOMPARE(damaged.count(), 1);
            // The third argument is the number of damaged packets: one flipped byte spoils one
            // packet, and the rest of its page must still be stored.
            QCOMPARE(damaged.first().at(2).toUInt(), 1u);
            QCOMPARE(log.count(QStringLiteral("Upload of device %1 measurement %2 dropped 1 damaged packets")
                                   .arg(serial, 0, 16)
                                   .arg(id),
                               QtWarningMsg),
                     1);
        } else {
            QCOMPARE(damaged.count(), 0);
            QCOMPARE(log.count("damaged packets", QtWarningMsg), 0);
        }
        // The list of lost numbers is empty except in the damaged row, so the other rows must
        // match the recording in full.
        const QString difference = compareTracks(m.get(), recording, lost);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QUELTO_TEST_CLASS(FlashUploadEndToEndTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FlashUploadEndToEnd.moc"
