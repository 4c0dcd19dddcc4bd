// Live frames cut from a device's raw stream and parsed into its tracks.
#include "support/TryTimeouts.h"
#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "support/DeviceDataBuilder.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MeasurementRegistryHook.h"
#include "support/MessageDriver.h"
#include "support/ParseThread.h"
#include "support/MessageZoo.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurement = 0x11e;

// The live parser with a view of its window.
class LiveProbe : public ParseLiveStream
{
public:
    using ParseLiveStream::ParseLiveStream;
    QByteArray buffer()
    {
        QMutexLocker locker(&bufferMutex);
        return MessageDataBuffer;
    }
};

using Chunks = QList<QByteArray>;

// Scalar of 2 bytes at index 0, no trailing CRC: 10 bytes per packet.
QByteArray packet(quint32 n, qint16 value)
{
    return samplePacket(0b1, n, s16(value), false);
}

QStringList samplesOf(Track* track)
{
    QStringList out;
    track->requestData(0, 0xFFFFFFFF);
    const auto pairs = track->getScalarSamplePairs();
    for (int i = 0; i < pairs.first.size(); ++i)
        out << QStringLiteral("%1=%2").arg(pairs.first.at(i)).arg(pairs.second.at(i));
    track->releaseData(0, 0xFFFFFFFF);
    return out;
}

} // namespace

class LiveStreamTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    void chunkSequences_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("samples");
        QTest::addColumn<QByteArray>("bufferAfter");
        QTest::addColumn<int>("framesTaken");

        const QByteArray f1 = liveFrame(packet(10, 1));
        const QByteArray f2 = liveFrame(packet(11, 2));

        QTest::newRow("frame split over two chunks is parsed once")
            << Chunks{f1.left(5), f1.mid(5)} << QStringList{"10=1"} << QByteArray() << 1;
        QTest::newRow("frame split after its length byte")
            << Chunks{f1.left(3), f1.mid(3)} << QStringList{"10=1"} << QByteArray() << 1;
        QTest::newRow("two frames in one chunk, buffer empty afterwards")
            << Chunks{f1 + f2} << QStringList{"10=1", "11=2"} << QByteArray() << 2;

        // 20 packets of 10 bytes: a frame with L = 200.
        QByteArray many;
        QStringList manySamples;
        for (int i = 0; i < 20; ++i) {
            many += packet(quint32(100 + i), qint16(i));
            manySamples << QStringLiteral("%1=%2").arg(100 + i).arg(i);
        }
        QTest::newRow("L = 200 is found") << Chunks{liveFrame(many)} << manySamples << QByteArray() << 1;

        QTest::newRow("garbage then a frame removed together, trailing garbage kept")
            << Chunks{QByteArray("noise\xaa") + f1 + QByteArray("tail\xaa\x55")} << QStringList{"10=1"}
            << QByteArray("tail\xaa\x55") << 1;
        // AA 55 and a length whose closing bytes are BB 67: the scan goes on
        // one byte after the AA and finds the frame inside.
        QByteArray closedBadly = QByteArray::fromHex("aa55") + u8(quint8(f2.size())) + f2 + QByteArray::fromHex("bb67");
        QTest::newRow("BB 67 is not taken, scanning continues one byte after the AA")
            << Chunks{closedBadly} << QStringList{"11=2"} << QByteArray::fromHex("bb67") << 1;
        QTest::newRow("frame whose packet stores nothing is removed all the same")
            << Chunks{liveFrame(samplePacket(0, 5, s16(1), false)) + f2} << QStringList{"11=2"} << QByteArray() << 2;
        QTest::newRow("frame without its closing bytes waits")
            << Chunks{f1.chopped(1)} << QStringList() << f1.chopped(1) << 0;
        QTest::newRow("a stalled stream keeps its newest 2048 bytes")
            << Chunks{QByteArray(1500, 'x'), QByteArray(1500, 'y')} << QStringList()
            << QByteArray(548, 'x') + QByteArray(1500, 'y') << 0;
        QTest::newRow("a frame behind 3000 stalled bytes is still parsed")
            << Chunks{QByteArray(3000, 'x'), f1} << QStringList{"10=1"} << QByteArray() << 1;
        // Without slicing, the window kept only the newest 2048 bytes of the
        // chunk and the frames in front of them were lost.
        QByteArray longChunk;
        QStringList longSamples;
        for (int i = 0; i < 400; ++i) {
            longChunk += liveFrame(packet(quint32(1000 + i), qint16(i)));
            longSamples << QStringLiteral("%1=%2").arg(1000 + i).arg(i);
        }
        QVERIFY(longChunk.size() > 2 * 2048);
        QTest::newRow("every frame of a chunk longer than the window is parsed")
            << Chunks{longChunk} << longSamples << QByteArray() << 400;
        QTest::newRow("AA 55 with a length past the end of the buffer")
            << Chunks{QByteArray::fromHex("aa55ff00")} << QStringList() << QByteArray::fromHex("aa55ff00") << 0;
    }

    void chunkSequences()
    {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, samples);
        QFETCH(QByteArray, bufferAfter);
        QFETCH(int, framesTaken);

        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        TrackList* list = QueltoFactory::constructTrackList(serial, kMeasurement);
        Track* track = list->AddTrack(0x0110, 1, 2, 7);
        LiveProbe parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        QCOMPARE(parser.getCommandToken(), QStringLiteral("<ParseLiveStream>"));
        QSignalSpy passes(&parser, &ParseLiveStream::PacketComplete);

        LogCapture log;
        for (const QByteArray& chunk : chunks)
            QVERIFY(!parser.tryToParseStream(chunk));
        QCOMPARE(passes.count(), chunks.size());
        QCOMPARE(samplesOf(track), samples);
        QCOMPARE(parser.buffer(), bufferAfter);
        QCOMPARE(log.count(" found BB66 at "), framesTaken);
        QVERIFY(!parser.done());

        list->unloadData();
        list->deleteLater();
        flushStorageThreads();
    }

    void logsOfAPass()
    {
        MeasurementRegistryHook hook;
        LiveProbe parser(0xabc, kMeasurement);
        LogCapture log;
        parser.tryToParseStream(QByteArray("xy") + liveFrame(packet(1, 1)));
        QCOMPARE(log.count("abc\t message buffer size after appending: 17"), 1);
        QCOMPARE(log.count("abc\t message buffer size before parsing: 17"), 1);
        QCOMPARE(log.count(" found AA55 at 2, length is: 10"), 1);
        QCOMPARE(log.count(" found BB66 at 15"), 1);
        QCOMPARE(log.count("abc\t packet start at 2 packet length: 10"), 1);
        QCOMPARE(log.count(" remove from 0 to 16"), 1);
        // No track yet: the packet is lost and counted as an error.
        QCOMPARE(log.count("track is null!!!"), 1);
        QCOMPARE(log.count("abc\t message buffer size after parsing: 0 packet found? false packets parsed: 0 "
                           "packets error: 1"),
                 1);
        QCOMPARE(log.count(" FindAndParsePackets in thread: "), 1);
    }

    // As the live workflow runs it: a listening parser on the controller's
    // parse thread, its track list announced through a queued signal, every
    // raw chunk handed over in the delivering thread.
    void listeningOnTheParseThread()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        ParseThread parseThread;
        MessageDriver driver;
        auto* parser = new ParseLiveStream(serial, kMeasurement);
        QPointer<ParseLiveStream> alive(parser);
        connect(&hook, &MeasurementRegistryHook::DeviceTrackListChanged, parser,
                &ParseDataStream::DeviceTrackListChanged);
        driver.listen(parser, &parseThread);
        QCOMPARE(parser->thread(), &parseThread);
        QCOMPARE(parseThread.objectName(), QStringLiteral("liveParsingThread"));

        TrackList* list = QueltoFactory::constructTrackList(serial, kMeasurement);
        Track* track = list->AddTrack(0x0110, 1, 2, 7);
        emit hook.DeviceTrackListChanged(serial, kMeasurement, list);
        QTRY_COMPARE(parser->mappedTrackCount(), 1);

        const QByteArray frames = liveFrame(packet(1, 7)) + liveFrame(packet(2, 8));
        driver.offerStream(frames.left(13));
        driver.offerStream(frames.mid(13));
        QCOMPARE(samplesOf(track), (QStringList{"1=7", "2=8"}));
        // Never done by itself: the workflow removes it when the stream stops.
        QCOMPARE(driver.listening.size(), 1);
        driver.dispose(parser);
        QCOMPARE(driver.abortedCount, 1);
        QTRY_VERIFY(alive.isNull());
        list->unloadData();
        list->deleteLater();
        flushStorageThreads();
    }

    // The live workflow: the header and the frames arrive in one raw stream,
    // a header collector and the frame cutter listen side by side on the
    // parse thread, the registry creates the tracks and announces the list.
    void headerAndFramesInOneStream()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        const quint64 mid = freshSerial();
        Measurement measurement(nullptr, mid);
        hook.addMeasurement(&measurement);

        ParseThread parseThread;
        MessageDriver driver;
        auto* header = new LiveStreamParseHeader(serial);
        auto* live = new ParseLiveStream(serial, mid);
        QPointer<ParseLiveStream> liveAlive(live);
        hook.watch(header);
        hook.feed(header, live);
        driver.listen(header, &parseThread);
        driver.listen(live, &parseThread);

        const QByteArray headerBytes = measurementHeader(64, mid, {{serial, {{0x0110, 2, 1, 7}}}});
        // A packet before the header finds no track and is lost.
        LogCapture log;
        driver.offerStream(liveFrame(packet(1, 5)));
        QCOMPARE(log.count("track is null!!!"), 1);
        driver.offerStream(QByteArray("\x01\x02", 2) + headerBytes.left(30));
        driver.offerStream(headerBytes.mid(30));
        QCOMPARE(driver.listening.size(), 1); // the header collector is done
        QTRY_COMPARE(live->mappedTrackCount(), 1);
        QCOMPARE(measurement.getSamplingRate(), quint16(64));

        driver.offerStream(liveFrame(packet(2, 6)) + liveFrame(packet(3, 7)));
        QCOMPARE(samplesOf(measurement.getTrackListConst(serial)->getTrackById(0x0110)), (QStringList{"2=6", "3=7"}));

        driver.dispose(live);
        QTRY_VERIFY(liveAlive.isNull());
        measurement.unloadAllData();
        flushStorageThreads();
    }
};

QUELTO_TEST_CLASS(LiveStreamTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LiveStream.moc"
