// The per-(measurement, device) parser registry of QueltoHelper and the
// lookups that need a measurement or a stored record.
#include "support/TryTimeouts.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "support/DeviceDataBuilder.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MeasurementRegistryHook.h"
#include "support/MessageZoo.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Exercises lookups of the one shared QueltoHelper: parsers by measurement and serial, tag ids,
// stored calibrations, track samples and page numbers. Because the tests share that object,
// whatever a test puts into its parser registry is cleared and its deletion awaited before the
// next test runs. Tests that need a host measurement create a MeasurementRegistryHook first and
// then add a local Measurement to it. Where such a measurement has loaded tracks, its data is
// unloaded and the storage threads flushed before it goes out of scope.
QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

// Only the first centre coordinate differs between records, so it works as a mark that tells which
// stored record was read back. The remaining fields are zero except the first radius.
CalibrationDataMatrix::calibrationMatrixElipsoid ellipsoid(double center)
{
    CalibrationDataMatrix::calibrationMatrixElipsoid m{};
    m.e_center[0] = center;
    m.e_radii[0] = 1;
    return m;
}

// Stores a calibration record and dates its file.
QString storeCalibration(quint64 measurement, quint64 serial, double center, const QDateTime& modified)
{
    CalibrationDataMatrix record(measurement, serial, ellipsoid(center));
    record.saveToDisk();
    // The path is put together from the record's own file name and ending, so it follows the
    // naming that saving uses.
    const QString path = helper()->getCalibrationPath() + record.generateFileName() + "." + record.fileEnding();
    QFile file(path);
    // The time is set after saving, as writing the record would change it again, and setFileTime
    // needs an open file.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(modified, QFileDevice::FileModificationTime))
        qWarning() << "cannot date" << path;
    return path;
}

// Reads back the mark set by ellipsoid(); 0.0 therefore stands for an empty record, and the tests
// store only non-zero centres.
double centerOf(CalibrationDataMatrix* record)
{
    double center[3] = {};
    record->getCenter(center);
    return center[0];
}

} // namespace

class ParserRegistryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    // Clearing empties the registry at once but leaves the parsers to be deleted later. The
    // guarded pointers are therefore collected first, since afterwards nothing would lead to the
    // parsers any more. QTRY_VERIFY keeps the event loop running until each pointer has turned
    // null.
    void cleanup()
    {
        QList<QPointer<ParseDataStream>> parsers;
        for (ParseDataStream* parser : qAsConst(helper()->deviceParseDataStream))
            parsers << parser;
        helper()->clearDeviceDataStreams();
        QTRY_VERIFY(std::all_of(parsers.begin(), parsers.end(), [](const auto& p) { return p.isNull(); }));
    }

    void onePerPairUnderItsKey()
    {
        ParseDataStream* a = helper()->getParseDataStream(26, 255);
        QVERIFY(a != nullptr);
        // The key is measurement, underscore, serial, both in lower-case hex: 26 gives 1a and 255
        // gives ff.
        QCOMPARE(helper()->deviceParseDataStream.value(QStringLiteral("1a_ff")), a);
        QCOMPARE(a->getDeviceSerial(), quint64(255));
        QCOMPARE(a->getMeasurementID(), quint64(26));
        QCOMPARE(helper()->getParseDataStream(26, 255), a);

        // Swapped numbers must not meet in one entry, which is what the order within the key and
        // the separator ensure.
        ParseDataStream* oneTwo = helper()->getParseDataStream(1, 2);
        ParseDataStream* twoOne = helper()->getParseDataStream(2, 1);
        QVERIFY(oneTwo != twoOne);
        QCOMPARE(helper()->deviceParseDataStream.value(QStringLiteral("1_2")), oneTwo);
        QCOMPARE(helper()->deviceParseDataStream.value(QStringLiteral("2_1")), twoOne);
        // Three entries after four requests: the repeated request for 26 and 255 added none.
        QCOMPARE(helper()->deviceParseDataStream.size(), 3);
    }

    void twoThreadsAskingAtOnceGetOneParser()
    {
        MeasurementRegistryHook hook;
        constexpr int kThreads = 8;
        // A new serial in each round means that the registry has no entry for the pair yet, so
        // every round races on creating one.
        for (int round = 0; round < 20; ++round) {
            const quint64 serial = freshSerial();
            std::atomic<int> waiting{kThreads};
            QVector<ParseDataStream*> got(kThreads, nullptr);
            QList<QThread*> threads;
            for (int t = 0; t < kThreads; ++t) {
                // The index is captured by value because the loop goes on changing it; the other
                // captures are references to locals that outlive the threads, which are joined
                // below.
                threads << QThread::create([&, t] {
                    --waiting;
                    // Each thread counts itself off and spins until the count reaches 0, so all
                    // eight make their request at nearly the same moment.
                    while (waiting.load() > 0)
                        QThread::yieldCurrentThread();
                    // Each thread writes only its own element, so the results need no lock and are
                    // read after the threads have been joined.
                    got[t] = helper()->getParseDataStream(0x77, serial);
                });
                threads.last()->start();
            }
            for (QThread* thread : threads) {
                thread->wait();
                delete thread;
            }
            for (ParseDataStream* parser : got)
                QCOMPARE(parser, got.first());
            // Whichever walker thread asked first, the parser outlives it.
            QCOMPARE(got.first()->thread(), helper()->thread());
        }
    }

    void newParserGetsTheDevicesTrackList()
    {
        MeasurementRegistryHook hook;
        Measurement measurement(nullptr, 0x31);
        hook.addMeasurement(&measurement);
        TrackList* list = measurement.getTrackList(0x32);
        list->AddTrack(0x0110, 1, 2, 7);
        list->AddTrack(0x0113, 1, 6, 7);

        ParseDataStream* parser = helper()->getParseDataStream(0x31, 0x32);
        QCOMPARE(parser->mappedTrackCount(), 2);
        // Tracks are indexed in the order they were added, and the parser refers to the list's own
        // track objects, not to copies.
        QCOMPARE(parser->trackAtIndex(0), list->getTrackById(0x0110));
        QCOMPARE(parser->trackAtIndex(1), list->getTrackById(0x0113));

        // A device without a list yet gets a new, empty one.
        QCOMPARE(measurement.getTrackListConst(0x33), nullptr);
        ParseDataStream* other = helper()->getParseDataStream(0x31, 0x33);
        QCOMPARE(other->mappedTrackCount(), 0);
        QVERIFY(measurement.getTrackListConst(0x33) != nullptr);

        measurement.unloadAllData();
        flushStorageThreads();
    }

    // The registry's parsers lived until the process ended while unloading a
    // measurement deleted its tracks: the next relayed packet wrote into
    // freed memory.
    void registryParserOfAnUnloadedMeasurementWritesNoFreedTrack()
    {
        MeasurementRegistryHook hook;
        Measurement measurement(nullptr, 0x41);
        hook.addMeasurement(&measurement);
        const quint64 serial = freshSerial();
        measurement.getTrackList(serial)->AddTrack(0x0110, 1, 2, 7);
        // One sample, number 3 with value 9, for the single track and without CRC.
        const QByteArray packet = samplePacket(0b1, 3, be16(9), false);

        // A guarded pointer, because the test needs to see the parser being destroyed by the
        // unloading below.
        QPointer<ParseDataStream> parser = helper()->getParseDataStream(0x41, serial);
        QVERIFY(parser->ParsePacket(packet, 0, packet.size()));

        measurement.unloadAllData();
        flushStorageThreads();
        // The parser went with the list it was built on.
        QTRY_VERIFY(parser.isNull());
        QVERIFY(
            !helper()->deviceParseDataStream.contains(QString::number(0x41, 16) + "_" + QString::number(serial, 16)));

        // The next parser is built on the list read back from its record
        // (the widths come again with the next header).
        ParseDataStream* again = helper()->getParseDataStream(0x41, serial);
        // Comparing pointers shows that the new parser uses the track of the reloaded list and not
        // one of the unloaded list.
        QCOMPARE(again->trackAtIndex(0), measurement.getTrackListConst(serial)->getTrackById(0x0110));
        // The result is left unchecked: without a new header the widths are unknown, and the point
        // is only that the parser works on live tracks.
        again->ParsePacket(packet, 0, packet.size());
        measurement.unloadAllData();
        flushStorageThreads();
    }

    void clearingSchedulesEveryParserForDeletion()
    {
        QPointer<ParseDataStream> a = helper()->getParseDataStream(5, 6);
        QPointer<ParseDataStream> b = helper()->getParseDataStream(5, 7);
        helper()->clearDeviceDataStreams();
        QVERIFY(helper()->deviceParseDataStream.isEmpty());
        // Deleted later, by the event loop of the parser's thread.
        QVERIFY(!a.isNull());
        QTRY_VERIFY(a.isNull() && b.isNull());
        // Asking again for a cleared pair must build a new parser, and only that pair is
        // registered again.
        ParseDataStream* fresh = helper()->getParseDataStream(5, 6);
        QVERIFY(fresh != nullptr);
        QCOMPARE(helper()->deviceParseDataStream.size(), 1);
    }

    // An unknown measurement still gives a usable parser, not null; it merely has no tracks
    // mapped.
    void withoutHostMeasurementTheParserHasNoTracks()
    {
        ParseDataStream* parser = helper()->getParseDataStream(0xdead, 1);
        QCOMPARE(parser->mappedTrackCount(), 0);
        QCOMPARE(helper()->getHostMeasurementById(0xdead), nullptr);
    }

    // A serial of 0 means that nothing was found, whichever part of the lookup is lacking: the
    // hook, the measurement or the tag.
    void tagIdsToSerials()
    {
        // No measurement lookup at all: 0.
        QCOMPARE(helper()->decaTagIdToDeviceSerial(9, 3), quint64(0));

        MeasurementRegistryHook hook;
        Measurement measurement(nullptr, 9);
        hook.addMeasurement(&measurement);
        hook.setTag(9, 0, 0x1000);
        hook.setTag(9, 3, 0x1003);
        QCOMPARE(helper()->decaTagIdToDeviceSerial(9, 3), quint64(0x1003));
        // Tag id 0 is an address like any other here.
        QCOMPARE(helper()->decaTagIdToDeviceSerial(9, 0), quint64(0x1000));
        QCOMPARE(helper()->decaTagIdToDeviceSerial(9, 4), quint64(0));
        // A measurement the lookup lacks.
        QCOMPARE(helper()->decaTagIdToDeviceSerial(10, 3), quint64(0));
    }

    void latestCalibrationOfADevice()
    {
        // Records left by other tests would take part in the search. The directory itself goes
        // too, so it has to be created again before storing.
        QDir(helper()->getCalibrationPath()).removeRecursively();
        helper()->assureDirectoryExists(helper()->getCalibrationPath());
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        const quint64 serial = 0xab;
        // Names sort the other way round: the modification time decides.
        storeCalibration(0xfff, serial, 1.0, base);
        storeCalibration(0x001, serial, 2.0, base.addSecs(60));
        // Another device whose serial ends in the same digits.
        storeCalibration(0x002, 0x1ab, 3.0, base.addSecs(120));

        QDateTime when;
        std::unique_ptr<CalibrationDataMatrix> latest(helper()->getLatestCalibration(serial, &when));
        QVERIFY(latest);
        QCOMPARE(centerOf(latest.get()), 2.0);
        // Compared in whole seconds, so a file system that keeps coarser times does not matter.
        QCOMPARE(when.toSecsSinceEpoch(), base.addSecs(60).toSecsSinceEpoch());

        std::unique_ptr<CalibrationDataMatrix> noDate(helper()->getLatestCalibration(serial));
        QCOMPARE(centerOf(noDate.get()), 2.0);

        // No file: an empty record, the date-time untouched.
        const QDateTime untouched = QDateTime::fromSecsSinceEpoch(1000);
        // Preset to a known value, which shows that a search without a result does not write to
        // the date argument.
        QDateTime kept = untouched;
        std::unique_ptr<CalibrationDataMatrix> none(helper()->getLatestCalibration(0xcd, &kept));
        QVERIFY(none);
        QCOMPARE(centerOf(none.get()), 0.0);
        QCOMPARE(kept, untouched);
    }

    void unreadableNewestCalibrationGivesAnEmptyRecord()
    {
        QDir(helper()->getCalibrationPath()).removeRecursively();
        helper()->assureDirectoryExists(helper()->getCalibrationPath());
        const QString path = storeCalibration(0x3, 0xee, 4.0, QDateTime::currentDateTime());
        // Overwritten after storing, so the file keeps a valid name for this serial and only its
        // content fails to load. The outcome matches a device without any file: a record that is
        // not null, with centre 0.
        QVERIFY(writeFile(path, QByteArray("broken")));
        std::unique_ptr<CalibrationDataMatrix> record(helper()->getLatestCalibration(0xee));
        QVERIFY(record);
        QCOMPARE(centerOf(record.get()), 0.0);
    }

    void clearingTrackSamples()
    {
        // A null track must be accepted; the check is simply that the call returns.
        helper()->clearTrackSamples(nullptr);
        std::unique_ptr<Track> track(Track::constructFromID(Track::MS5637_PRESS));
        track->setMeasurementId(0x44);
        track->setDeviceSerial(0x45);
        track->addScalarSample(1, 2.0);
        track->addScalarSample(2, 3.0);
        QCOMPARE(track->getNumberOfSamples(), quint64(2));
        helper()->clearTrackSamples(track.get());
        QCOMPARE(track->getNumberOfSamples(), quint64(0));
    }

    // Each part counts from one: page + 1, plus (block + 1) * 64, plus the first part + 1 shifted
    // left by 18. For (0,0,0) that is 1 + 64 + 262144 = 262209.
    void absolutePageNumbers_data()
    {
        QTest::addColumn<FlashAddress>("address");
        QTest::addColumn<quint32>("number");
        QTest::newRow("(0,0,0)") << FlashAddress(0, 0, 0) << quint32(1 + 64 + (1 << 18));
        QTest::newRow("(0,1,0)") << FlashAddress(0, 1, 0) << quint32(1 + 128 + (1 << 18));
        QTest::newRow("(0,4095,63)") << FlashAddress(0, 4095, 63) << quint32(64 + 4096 * 64 + (1 << 18));
        // A block count of 4096 times 64 pages is 262144, the same as 1 << 18. So (0,4095,63)
        // gives 524352 and (1,0,0) gives 524353, without a gap.
        QTest::newRow("(1,0,0)") << FlashAddress(1, 0, 0) << quint32(1 + 64 + (2 << 18));
        QTest::newRow("(1,4095,63)") << FlashAddress(1, 4095, 63) << quint32(64 + 4096 * 64 + (2 << 18));
    }

    void absolutePageNumbers()
    {
        QFETCH(FlashAddress, address);
        QFETCH(quint32, number);
        QCOMPARE(helper()->getAbsolutePagesNumberFromAddress(address), number);
    }

    // The absolute numbers have an offset, but it cancels out in a subtraction. From (0,5,63) to
    // (0,6,0) the page part falls from 64 to 1 while the block part rises from 384 to 448, which
    // leaves 1.
    void pageNumberDifferencesCountPages()
    {
        auto n = [](quint8 l, quint16 b, quint8 p) {
            return helper()->getAbsolutePagesNumberFromAddress(FlashAddress(l, b, p));
        };
        QCOMPARE(n(0, 5, 3) - n(0, 5, 1), 2u);
        QCOMPARE(n(0, 6, 0) - n(0, 5, 63), 1u);
        QCOMPARE(n(1, 0, 0) - n(0, 4095, 63), 1u);
    }
};

QUELTO_TEST_CLASS(ParserRegistryTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ParserRegistry.moc"
