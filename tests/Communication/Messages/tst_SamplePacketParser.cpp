// Sample packets: decoding into the tracks of a device's list, the packet and
// flag CRCs, the order check, spans, the index map and its guarded tracks.
#include "support/TryTimeouts.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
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

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Lists and parsers must agree on this id, as a parser ignores a list announced for another
// measurement.
constexpr quint64 kMeasurement = 0x5e;
// Two neighbouring revisions that pin the boundary: up to this one packets end with their samples,
// from the next one on a checksum follows.
constexpr quint64 kNoCrc = 170704000000ULL;
constexpr quint64 kWithCrc = 170704000001ULL;

// Index 0: a scalar of 2 bytes, 1: a vector of three 2-byte components,
// 2: a UWB blob. Configuration 7 keeps the scale at 1.
const QList<TrackDefinition> kTracks{{0x0110, 2, 1, 7}, {0x0113, 6, 1, 7}, {0x051A, 63, 1, 0}};

// A list made as the registry makes one: through the factory, one track per
// definition with a width, in the header's order.
TrackList* makeList(quint64 serial, const QList<TrackDefinition>& tracks, quint64 measurement = kMeasurement)
{
    // Mind the order of the arguments: a definition names the width before the downsampling,
    // AddTrack takes the downsampling first. The order of adding becomes the track's index, and
    // that index is the bit which flags the track in a packet.
    TrackList* list = QueltoFactory::constructTrackList(serial, measurement);
    for (const TrackDefinition& t : tracks)
        if (t.dataWidth != 0)
            list->AddTrack(t.trackID, t.downSampling, t.dataWidth, t.configIndex);
    // The caller has to end the list with dropList.
    return list;
}

// Unloads the data before the list is handed to deferred deletion, then waits for the storage
// side. Tests call it when no worker uses the tracks any more.
void dropList(TrackList* list)
{
    list->unloadData();
    list->deleteLater();
    flushStorageThreads();
}

// "sample=value" of a scalar track, "sample=(a,b,c)" of a vector track.
QStringList samplesOf(Track* track)
{
    QStringList out;
    // A missing track yields a text that equals no expected sample, so the comparison fails with a
    // readable message instead of a null access.
    if (track == nullptr)
        return {QStringLiteral("no track")};
    // The data is requested over the whole range of sample numbers before reading and released
    // over the same range afterwards; the two calls belong together.
    track->requestData(0, 0xFFFFFFFF);
    if (track->getType() == Vector) {
        const auto pairs = track->getVectorSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i) {
            QStringList values;
            // Without a precision the number is written with six significant digits. Expected
            // values have to stay within that: 1234567 would come out as 1.23457e+06.
            for (double v : pairs.second.at(i))
                values << QString::number(v);
            out << QStringLiteral("%1=(%2)").arg(pairs.first.at(i)).arg(values.join(','));
        }
    } else {
        const auto pairs = track->getScalarSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i)
            out << QStringLiteral("%1=%2").arg(pairs.first.at(i)).arg(pairs.second.at(i));
    }
    track->releaseData(0, 0xFFFFFFFF);
    return out;
}

// Samples of the fixture's scalar (index 0) and vector (index 1) tracks.
QByteArray scalarAndVector(qint16 a, qint16 x, qint16 y, qint16 z)
{
    // Samples follow each other in index order without anything between them, so the scalar of
    // index 0 comes before the vector of index 1.
    return s16(a) + s16(x) + s16(y) + s16(z);
}

// One value fills both tracks: with a = 5 the scalar is 5 and the vector (6,7,8). The flags 0b011
// select index 0 and 1 and leave out the blob track.
QByteArray packet(quint32 sampleNumber, qint16 a, bool crc)
{
    return samplePacket(0b011, sampleNumber, scalarAndVector(a, a + 1, a + 2, a + 3), crc);
}

QString scalarSample(quint32 n, int a)
{
    return QStringLiteral("%1=%2").arg(n).arg(a);
}

// One instance serves the whole process, so a test that lets it create parsers has to clear them
// before it ends.
QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

// A data column of both firmware kinds: without and with the packet CRC.
void revisionRows()
{
    // Shared by two data slots, which makes their tests run once for each kind of firmware.
    QTest::addColumn<quint64>("revision");
    QTest::newRow("without trailing CRC") << kNoCrc;
    QTest::newRow("with trailing CRC") << kWithCrc;
}

// Repeats the arithmetic of packet(), so a test passes the same a to both: n = 10 and a = 5 give
// "10=(6,7,8)".
QString vectorSample(quint32 n, int a)
{
    return QStringLiteral("%1=(%2,%3,%4)").arg(n).arg(a + 1).arg(a + 2).arg(a + 3);
}

// Hands track lists on as the registry does, from its own thread.
class TrackListSource : public QObject
{
    Q_OBJECT
signals:
    // The parameters match those of ParseDataStream::DeviceTrackListChanged, so the two can be
    // connected directly.
    void changed(quint64 deviceSerial, quint64 measurementId, TrackList* list);
};

} // namespace

// Builds packets byte by byte, feeds them to a ParseDataStream and reads the stored samples back
// from the tracks. The usual path is a list from makeList, announced to the parser by
// DeviceTrackListChanged, then ParsePacket, then samplesOf; without the announcement the parser
// has no tracks to write to. MeasurementRegistryHook supplies what the parser asks of its
// surroundings: firmware revision, measurements and tag addresses. Relayed packets take a longer
// way, through parsers the shared helper holds for other devices. Lists and helper state are taken
// down at the end of each test, as the storage threads serve the whole class.
class SamplePacketParserTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    // The arguments are position, start and length. From 5 to 10 are 5 bytes, which reaches a
    // length of 5; from 5 to 9 are only 4. A length of 0 is reached at once, and a position before
    // the start counts as reached, which ends a loop instead of letting it run on.
    void lengthReachedIsUnsigned()
    {
        QVERIFY(ParseDataStream::packetLengthReached(10, 5, 5));
        QVERIFY(!ParseDataStream::packetLengthReached(9, 5, 5));
        QVERIFY(ParseDataStream::packetLengthReached(5, 5, 0));
        // Below the start wraps to a huge distance.
        QVERIFY(ParseDataStream::packetLengthReached(4, 5, 100));
    }

    // A parser built directly knows no tracks until a list is announced. One obtained from the
    // helper in blobRelayingItsOwnDevice has its track mapped from the start.
    void constructionState()
    {
        ParseDataStream parser(0x77, kMeasurement);
        QCOMPARE(parser.getDeviceSerial(), quint64(0x77));
        QCOMPARE(parser.getMeasurementID(), kMeasurement);
        QCOMPARE(parser.getMaxSampleNumber(), quint32(0));
        QCOMPARE(parser.getSamplesOutOfOrderCount(), quint32(0));
        QCOMPARE(parser.mappedTrackCount(), 0);
        // Without a source every device counts as firmware without the CRC.
        QCOMPARE(ParseDataStream::deviceFwRevision(0x77), quint64(0));
    }

    // Each row describes one span and what must be left of it: return value, samples of both
    // tracks, order count and one log line.
    void spans_data()
    {
        QTest::addColumn<quint64>("revision");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("length"); // -1: the whole data
        // In these rows true goes together with at least one stored sample and false with none.
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("scalar");
        QTest::addColumn<QStringList>("vector");
        QTest::addColumn<quint32>("outOfOrder");
        // An empty text skips the log check, whereas a text with a count of 0 demands that the
        // line is absent.
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("logCount");

        QTest::newRow("revision 170704000000: no trailing CRC")
            << kNoCrc << packet(10, 5, false) + packet(11, 6, false) << -1 << true
            << QStringList{scalarSample(10, 5), scalarSample(11, 6)}
            << QStringList{vectorSample(10, 5), vectorSample(11, 6)} << 0u << QString() << 0;
        QTest::newRow("revision 170704000001: trailing CRC")
            << kWithCrc << packet(10, 5, true) + packet(11, 6, true) << -1 << true
            << QStringList{scalarSample(10, 5), scalarSample(11, 6)}
            << QStringList{vectorSample(10, 5), vectorSample(11, 6)} << 0u << QString() << 0;
        QTest::newRow("unknown revision: no trailing CRC")
            << quint64(0) << packet(3, -2, false) << -1 << true << QStringList{scalarSample(3, -2)}
            << QStringList{vectorSample(3, -2)} << 0u << QString() << 0;
        // Flipping the last byte damages only the checksum. The samples are intact and are dropped
        // all the same, but the packet's length is still known, so number 11 behind it is found.
        const QByteArray bad = packet(10, 5, true);
        QTest::newRow("bad packet CRC drops that packet, the next one is stored")
            << kWithCrc << flipped(bad, bad.size() - 1) + packet(11, 6, true) << -1 << true
            << QStringList{scalarSample(11, 6)} << QStringList{vectorSample(11, 6)} << 0u
            << QStringLiteral("sample dropped due to crc16 mismatch!") << 1;
        // 5 after 10 is counted once. 6 is still below 10 but above the 5 before it, and adds
        // nothing to the count. The samples are read back sorted by number, not in order of
        // arrival.
        QTest::newRow("sample numbers 10, 5, 6 without CRC: one out of order, all stored")
            << kNoCrc << packet(10, 1, false) + packet(5, 2, false) + packet(6, 3, false) << -1 << true
            << QStringList{scalarSample(5, 2), scalarSample(6, 3), scalarSample(10, 1)}
            << QStringList{vectorSample(5, 2), vectorSample(6, 3), vectorSample(10, 1)} << 1u
            << QStringLiteral(" uploaded Samplenumbers out of order for the 1 time. maxSampleNumber: 10") << 1;
        // Here the same step back from 10 to 5 leaves the count at 0; the test with several
        // threads relies on this.
        QTest::newRow("with the CRC there is no order check")
            << kWithCrc << packet(10, 1, true) + packet(5, 2, true) << -1 << true
            << QStringList{scalarSample(5, 2), scalarSample(10, 1)}
            << QStringList{vectorSample(5, 2), vectorSample(10, 1)} << 0u << QString() << 0;
        QTest::newRow("span of length 0 stores nothing")
            << kNoCrc << packet(10, 5, false) << 0 << false << QStringList() << QStringList() << 0u << QString() << 0;
        QTest::newRow("first flag word 0")
            << kNoCrc << samplePacket(0, 10, scalarAndVector(1, 2, 3, 4), false) << -1 << false << QStringList()
            << QStringList() << 0u << QStringLiteral(" invalid sampleTrackFlags") << 1;
        // Byte 2 belongs to the flag part. Without valid flags the packet's width is unknown, so
        // unlike a bad packet CRC this also costs the intact packet behind it.
        QTest::newRow("bad flag CRC ends the span")
            << kWithCrc << flipped(packet(10, 5, true), 2) + packet(11, 6, true) << -1 << false << QStringList()
            << QStringList() << 0u << QStringLiteral(" invalid sampleTrackFlags") << 1;
        // Erased bytes do not form a valid flag word, and this is how the end of a partly filled
        // page is noticed. The line is logged but the result stays true.
        QTest::newRow("erased flash after the packets ends the page")
            << kWithCrc << flashPage(packet(10, 5, true)) << -1 << true << QStringList{scalarSample(10, 5)}
            << QStringList{vectorSample(10, 5)} << 0u << QStringLiteral(" invalid sampleTrackFlags") << 1;
        const QByteArray exact = packet(10, 5, false);
        // Four more bytes lie behind the span. Reading them as flags would write the log line, so
        // its count of 0 shows that they were not touched.
        QTest::newRow("last sample ending at the span's end returns at once")
            << kNoCrc << exact + QByteArray::fromHex("00010203") << exact.size() << true
            << QStringList{scalarSample(10, 5)} << QStringList{vectorSample(10, 5)} << 0u
            << QStringLiteral(" invalid sampleTrackFlags") << 0;
        QTest::newRow("span claimed longer than the data")
            << kNoCrc << exact << 100000 << true << QStringList{scalarSample(10, 5)} << QStringList{vectorSample(10, 5)}
            << 0u << QString() << 0;
        // One byte is missing from the last component. The scalar in front of it is already stored
        // and stays; the vector is dropped as a whole.
        QTest::newRow("data ends inside the vector sample")
            << kNoCrc << exact.left(exact.size() - 1) << -1 << true << QStringList{scalarSample(10, 5)} << QStringList()
            << 0u << QStringLiteral("Tried to parse vector after end of stream.") << 1;
        // Here the missing byte exists in the data but lies outside the span; the outcome has to
        // be the same as for data that ends there.
        QTest::newRow("span ends inside the vector sample: nothing read behind it")
            << kNoCrc << exact << exact.size() - 1 << true << QStringList{scalarSample(10, 5)} << QStringList() << 0u
            << QStringLiteral("Tried to parse vector after end of stream.") << 1;
        QTest::newRow("data ends inside the sample number")
            << kNoCrc << exact.left(6) << -1 << false << QStringList() << QStringList() << 0u << QString() << 0;
        // Removing the two checksum bytes counts as a mismatch, so samples that are complete are
        // not stored either.
        QTest::newRow("packet CRC missing at the end of the data")
            << kWithCrc << packet(10, 5, true).chopped(2) << -1 << false << QStringList() << QStringList() << 0u
            << QStringLiteral("sample dropped due to crc16 mismatch!") << 1;
    }

    void spans()
    {
        QFETCH(quint64, revision);
        QFETCH(QByteArray, data);
        QFETCH(int, length);
        QFETCH(bool, result);
        QFETCH(QStringList, scalar);
        QFETCH(QStringList, vector);
        QFETCH(quint32, outOfOrder);
        QFETCH(QString, log);
        QFETCH(int, logCount);

        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        // The revision is looked up by serial and decides whether a checksum is expected, so it is
        // set before any packet is parsed.
        hook.setFirmwareRevision(serial, revision);
        TrackList* list = makeList(serial, kTracks);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        // All three tracks are mapped although the packets flag only the first two.
        QCOMPARE(parser.mappedTrackCount(), 3);

        // Started after the list is announced, so that only lines written during parsing are
        // counted.
        LogCapture capture;
        QCOMPARE(parser.ParsePacket(data, 0, length < 0 ? data.size() : length), result);
        QCOMPARE(samplesOf(list->getTrackById(0x0110)), scalar);
        QCOMPARE(samplesOf(list->getTrackById(0x0113)), vector);
        QCOMPARE(parser.getSamplesOutOfOrderCount(), outOfOrder);
        // Dropped samples and broken order are logged as critical, the other texts as debug. A new
        // row with another critical text needs its beginning added to this choice.
        if (!log.isEmpty())
            QCOMPARE(capture.count(log, log.startsWith("sample dropped") || log.startsWith(" uploaded") ? QtCriticalMsg
                                                                                                        : QtDebugMsg),
                     logCount);
        dropList(list);
    }

    // Three bytes before the packet and four behind it are not part of the span, hence the offset
    // 3 and the length reduced by 7. The last call uses an offset of 2^40, whose low 32 bits are
    // zero: cut to 32 bits it would point at the start of the data.
    void packetsFromAnOffset()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        TrackList* list = makeList(serial, kTracks);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        const QByteArray data = QByteArray("xyz") + packet(7, 9, false) + QByteArray("tail");
        QVERIFY(parser.ParsePacket(data, 3, data.size() - 7));
        QCOMPARE(samplesOf(list->getTrackById(0x0110)), QStringList{scalarSample(7, 9)});
        QCOMPARE(parser.getMaxSampleNumber(), quint32(7));
        // An offset past the data reads nothing.
        QVERIFY(!parser.ParsePacket(data, quint64(1) << 40, 100));
        dropList(list);
    }

    // W, the bytes of the flagged samples, held in 8 bits wrapped at 256:
    // the CRC span came out wrong and every such packet was dropped.
    void packetsWiderThan255BytesAreNotDroppedOrMisread_data() { revisionRows(); }

    void packetsWiderThan255BytesAreNotDroppedOrMisread()
    {
        QFETCH(quint64, revision);
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        hook.setFirmwareRevision(serial, revision);
        // Two vector tracks of 136 bytes each: 17 components of 8 bytes and
        // 34 of 4 bytes.
        TrackList* list = makeList(serial, {{0x8063, 136, 1, 0}, {0x80BC, 136, 1, 0}});
        Track* gonio = list->getTrackById(0x8063);
        Track* daily = list->getTrackById(0x80BC);
        // The arithmetic below depends on these widths: 136 + 136 = 272 bytes, which in 8 bits
        // would be 16.
        QCOMPARE(gonio->getTrackWidth(), 136);
        QCOMPARE(daily->getTrackWidth(), 136);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);

        QByteArray samples;
        QStringList gonioValues, dailyValues;
        // The first track counts from 100 and the second from 0, so a value read from the other
        // track's bytes is recognised.
        for (int i = 0; i < 17; ++i) {
            samples += be64(quint64(100 + i));
            gonioValues << QString::number(100 + i);
        }
        for (int i = 0; i < 34; ++i) {
            samples += be32(quint32(i));
            dailyValues << QString::number(i);
        }
        QCOMPARE(samples.size(), 272);
        const bool crc = revision > kNoCrc;
        // The second packet lies right behind the first and is found only if the first one's full
        // 272 bytes were stepped over. It flags index 0 alone and therefore carries just the first
        // 136 bytes.
        const QByteArray data = samplePacket(0b11, 40, samples, crc) + samplePacket(0b01, 41, samples.left(136), crc);

        LogCapture capture;
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(capture.count("sample dropped due to crc16 mismatch!", QtCriticalMsg), 0);
        const QString gonioSample = "(" + gonioValues.join(',') + ")";
        QCOMPARE(samplesOf(gonio), (QStringList{"40=" + gonioSample, "41=" + gonioSample}));
        QCOMPARE(samplesOf(daily), QStringList{"40=(" + dailyValues.join(',') + ")"});
        dropList(list);
    }

    // A set bit whose index has no track: without the trailing CRC its bytes
    // were not skipped, so the samples behind it came from the wrong place.
    void sampleBehindAMissingTrackIsNotReadFromTheMissingOnesBytes_data() { revisionRows(); }

    void sampleBehindAMissingTrackIsNotReadFromTheMissingOnesBytes()
    {
        QFETCH(quint64, revision);
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        hook.setFirmwareRevision(serial, revision);
        const QList<TrackDefinition> header{{0x0110, 2, 1, 7}, {0x0111, 4, 1, 7}, {0x0112, 2, 1, 7}};
        // The list lacks the middle track of the three.
        TrackList* list = makeList(serial, {header.at(0), header.at(2)});
        ParseDataStream parser(serial, kMeasurement);
        // The header's order, as its parser reports it.
        ParseHeader headerParser(serial);
        // Connected before the header is parsed, as the header parser reports tracks by signals
        // while it runs.
        connect(&headerParser, &ParseHeader::DeviceTrackFound, &parser, &ParseDataStream::headerTrackFound);
        connect(&headerParser, &ParseHeader::deviceTracksComplete, &parser, &ParseDataStream::headerTracksComplete);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        QVERIFY(headerParser.FindAndParseStaticHeaders(measurementHeader(100, kMeasurement, {{serial, header}})));
        // The map follows the header's positions, not the list's: the missing track leaves a gap
        // at 1, and the list's second track sits at 2.
        QCOMPARE(parser.trackAtIndex(0), list->getTrackById(0x0110));
        QCOMPARE(parser.trackAtIndex(1), nullptr);
        QCOMPARE(parser.trackAtIndex(2), list->getTrackById(0x0112));

        const bool crc = revision > kNoCrc;
        // The filler for the missing track starts with 7f ff. If its four bytes were not skipped,
        // the third track would receive 32767 instead of 33. The second packet does not flag the
        // missing track at all.
        const QByteArray data = samplePacket(0b111, 1, s16(11) + s32(0x7fff0000) + s16(33), crc)
                                + samplePacket(0b101, 2, s16(12) + s16(34), crc);
        LogCapture capture;
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        // Only the first packet flags the missing track; with the trailing CRC that one gap is
        // logged twice, without it once.
        QCOMPARE(capture.count("track is null!!!"), crc ? 2 : 1);
        QCOMPARE(samplesOf(list->getTrackById(0x0110)), (QStringList{"1=11", "2=12"}));
        QCOMPARE(samplesOf(list->getTrackById(0x0112)), (QStringList{"1=33", "2=34"}));
        dropList(list);
    }

    // No header has been reported here, so index 1 has neither a track nor a known width. The
    // sample before it is kept and the result is true, but parsing cannot go on behind it.
    void sampleOfAnUnknownWidthEndsTheSpan()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        TrackList* list = makeList(serial, {{0x0110, 2, 1, 7}});
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        const QByteArray data = samplePacket(0b11, 1, s16(11) + s16(99), false) + packet(2, 12, false);
        LogCapture capture;
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(capture.count("track is null!!!"), 1);
        QCOMPARE(capture.count(" rest of the span skipped"), 1);
        // The next packet's start is unknown: it is not read.
        QCOMPARE(samplesOf(list->getTrackById(0x0110)), QStringList{"1=11"});
        dropList(list);
    }

    void trackMapFollowsTheList()
    {
        const quint64 serial = freshSerial();
        TrackList* list = makeList(serial, kTracks);
        ParseDataStream parser(serial, kMeasurement);
        // Another device's or measurement's list is ignored.
        parser.DeviceTrackListChanged(serial + 1, kMeasurement, list);
        parser.DeviceTrackListChanged(serial, kMeasurement + 1, list);
        QCOMPARE(parser.mappedTrackCount(), 0);

        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        // Without a reported header the position in the list serves as the index.
        QCOMPARE(parser.trackAtIndex(0), list->getTrackByIndex(0));
        QCOMPARE(parser.trackAtIndex(2), list->getTrackByIndex(2));
        QCOMPARE(parser.trackAtIndex(3), nullptr);

        // A rebuilt map keeps no index the list no longer fills.
        TrackList* shorter = makeList(serial, {kTracks.first()});
        parser.DeviceTrackListChanged(serial, kMeasurement, shorter);
        QCOMPARE(parser.mappedTrackCount(), 1);
        QCOMPARE(parser.trackAtIndex(1), nullptr);
        dropList(shorter);
        dropList(list);
    }

    // A parser lives on a thread of its own and is disposed of on the
    // thread that hands it track lists by direct calls: a list handed on
    // after the disposal reached a parser whose deletion could be under way.
    void disposedParserWasStillHandedTrackLists()
    {
        const quint64 serial = freshSerial();
        TrackList* list = makeList(serial, kTracks);
        TrackList* shorter = makeList(serial, {kTracks.first()});
        TrackListSource source;
        QThread home; // not running yet: the deletion waits for it
        // Never deleted by the test itself: disposal requests the deletion, which then takes place
        // on the parser's own thread.
        auto* parser = new ParseDataStream(serial, kMeasurement);
        parser->moveToThread(&home);
        // Called directly on the thread that destroys the parser, this ends that thread's event
        // loop, so the wait below returns only once the parser is gone.
        connect(parser, &QObject::destroyed, &home, &QThread::quit, Qt::DirectConnection);
        // The direct connection runs the slot on the emitting thread, although the parser belongs
        // to another one. Handing the connection to cutAtDisposal lets the disposal sever it.
        parser->cutAtDisposal(connect(&source, &TrackListSource::changed, parser,
                                      &ParseDataStream::DeviceTrackListChanged, Qt::DirectConnection));
        // Shows that the connection works; otherwise the unchanged count after the disposal would
        // prove nothing.
        emit source.changed(serial, kMeasurement, list);
        QCOMPARE(parser->mappedTrackCount(), kTracks.size());

        parser->disposalHook();
        emit source.changed(serial, kMeasurement, shorter);
        // The parser can still be asked, because its thread has not started and the deletion is
        // pending. Had the second list arrived, the count would be 1 instead of 3.
        QCOMPARE(parser->mappedTrackCount(), kTracks.size());
        home.start();
        QVERIFY(home.wait(10000)); // the parser is gone
        dropList(shorter);
        dropList(list);
    }

    // The tracks belong to their list: once it deleted them a packet must
    // not write into freed memory.
    void deletedTracksAreNotWrittenAfterTheListUnloaded()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        TrackList* list = makeList(serial, kTracks);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        QVERIFY(parser.ParsePacket(packet(1, 1, false), 0, 20));
        dropList(list);
        // Nobody announced a change: the map's entries notice by themselves that their tracks were
        // deleted.
        QCOMPARE(parser.mappedTrackCount(), 0);

        LogCapture capture;
        const QByteArray data = packet(2, 2, false);
        // The packet flags two tracks but the line appears once, as no width is known for the
        // first and the rest of the span is left alone.
        QVERIFY(!parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(capture.count("track is null!!!"), 1);
    }

    // ---- relayed UWB packets ---------------------------------------------------

    void relayedTagPackets_data()
    {
        QTest::addColumn<quint8>("tagId");
        QTest::addColumn<QByteArray>("tagPacket");
        QTest::addColumn<QStringList>("tagSamples");

        // A complete packet of the tag itself, which travels as payload inside a sample of the
        // anchor.
        const QByteArray one = samplePacket(0b1, 7, s16(42), false);
        QTest::newRow("a tag of the measurement gets its packet") << quint8(5) << one << QStringList{"7=42"};
        QTest::newRow("two packets in one blob")
            << quint8(5) << one + samplePacket(0b1, 8, s16(43), false) << QStringList{"7=42", "8=43"};
        // The test registers an address for id 0 too, so this row shows that the id is refused
        // before any lookup matters.
        QTest::newRow("tag id 0 is ignored") << quint8(0) << one << QStringList();
        QTest::newRow("a tag the measurement lacks is ignored") << quint8(6) << one << QStringList();
    }

    void relayedTagPackets()
    {
        QFETCH(quint8, tagId);
        QFETCH(QByteArray, tagPacket);
        QFETCH(QStringList, tagSamples);

        MeasurementRegistryHook hook;
        const quint64 mid = freshSerial();
        Measurement measurement(nullptr, mid);
        hook.addMeasurement(&measurement);
        const quint64 anchor = freshSerial();
        const quint64 tag = freshSerial();
        hook.setTag(mid, 5, tag);
        hook.setTag(mid, 0, tag); // an address 0 is never asked for
        TrackList* tagList = measurement.getTrackList(tag);
        // Called directly, the downsampling of 1 comes before the width of 2 bytes.
        tagList->AddTrack(0x0110, 1, 2, 7);
        TrackList* anchorList = measurement.getTrackList(anchor);
        anchorList->AddTrack(0x051A, 1, 63, 0);

        ParseDataStream parser(anchor, mid);
        // Only the anchor's list is announced here. The tag's list is reached through the
        // measurement when the blob is passed on.
        parser.DeviceTrackListChanged(anchor, mid, anchorList);
        const QByteArray data = samplePacket(0b1, 100, decaBlob(tagId, tagPacket, 0x12, 0x34), false);
        // True in each row, also where the tag is ignored: the anchor's own packet was parsed
        // either way.
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(samplesOf(tagList->getTrackById(0x0110)), tagSamples);

        // The helper's parsers are cleared first, then the measurement's data is unloaded and the
        // storage threads are flushed.
        helper()->clearDeviceDataStreams();
        measurement.unloadAllData();
        flushStorageThreads();
    }

    void listAnnouncedTwiceRoutesABlobOnce()
    {
        MeasurementRegistryHook hook;
        const quint64 mid = freshSerial();
        Measurement measurement(nullptr, mid);
        hook.addMeasurement(&measurement);
        const quint64 anchor = freshSerial();
        const quint64 tag = freshSerial();
        hook.setTag(mid, 9, tag);
        measurement.getTrackList(tag)->AddTrack(0x0110, 1, 2, 7);
        TrackList* anchorList = measurement.getTrackList(anchor);
        anchorList->AddTrack(0x051A, 1, 63, 0);

        ParseDataStream parser(anchor, mid);
        parser.DeviceTrackListChanged(anchor, mid, anchorList);
        // The repeated announcement must not attach the blob track a second time.
        parser.DeviceTrackListChanged(anchor, mid, anchorList);
        // Sample numbers 10 then 5: every routing counts one out of order.
        const QByteArray tagPackets = samplePacket(0b1, 10, s16(1), false) + samplePacket(0b1, 5, s16(2), false);
        const QByteArray data = samplePacket(0b1, 1, decaBlob(9, tagPackets), false);
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        // Asks the parser that the blob was routed to. One pass over 10 and 5 counts a single step
        // back; a second pass over the same bytes would count another.
        QCOMPARE(helper()->getParseDataStream(mid, tag)->getSamplesOutOfOrderCount(), quint32(1));

        helper()->clearDeviceDataStreams();
        measurement.unloadAllData();
        flushStorageThreads();
    }

    // A tag packet relayed inside a tag packet: routed once the outer parse
    // has let go of its lock, so even a device relaying itself neither
    // deadlocks nor recurses without end.
    void blobRelayingItsOwnDevice()
    {
        MeasurementRegistryHook hook;
        const quint64 mid = freshSerial();
        Measurement measurement(nullptr, mid);
        hook.addMeasurement(&measurement);
        const quint64 device = freshSerial();
        // The device is registered as its own tag 3, which closes the circle.
        hook.setTag(mid, 3, device);
        TrackList* list = measurement.getTrackList(device);
        list->AddTrack(0x051A, 1, 63, 0);

        ParseDataStream* parser = helper()->getParseDataStream(mid, device);
        QCOMPARE(parser->mappedTrackCount(), 1);
        QByteArray inner = samplePacket(0b1, 2, QByteArray(20, '\x01'), false);
        // Two layers of blobs address the same device, with a short filler packet at the core.
        // Each layer is a packet this parser is handed again.
        QByteArray data = samplePacket(0b1, 1, decaBlob(3, samplePacket(0b1, 1, decaBlob(3, inner), false)), false);
        // The result is not checked: what matters is that the call returns.
        parser->ParsePacket(data, 0, data.size());

        helper()->clearDeviceDataStreams();
        measurement.unloadAllData();
        flushStorageThreads();
    }

    // ---- track order ------------------------------------------------------------

    // A reloaded list orders its tracks by ascending id, no longer by the
    // header: packets addressed by list position went into the wrong tracks
    // after a reload or a resumed upload.
    void samplesWouldLandInWrongTracksAfterAReloadWithoutTheHeaderOrder()
    {
        MeasurementRegistryHook hook;
        const quint64 mid = freshSerial();
        const quint64 serial = freshSerial();
        auto measurement = std::make_unique<Measurement>(nullptr, mid);
        hook.addMeasurement(measurement.get());
        // Deliberately not in ascending order, and with three different widths, so that any mix-up
        // of positions changes the values.
        const QList<TrackDefinition> definitions{{0x0113, 6, 1, 7}, {0x0101, 2, 1, 0}, {0x0102, 4, 1, 0}};
        const QByteArray header = measurementHeader(100, mid, {{serial, definitions}});
        // Writes the samples in the header's order. For n = 1 these are the vector (1,2,3), then
        // 101 in two bytes and 1001 in four.
        const auto packetAt = [](quint32 n) {
            return samplePacket(0b111, n, s16(n) + s16(n + 1) + s16(n + 2) + be16(quint16(n + 100)) + be32(n + 1000),
                                false);
        };
        // The first arg call fills every %1, so the sample number appears both before the equals
        // sign and as the first component.
        const auto expected = [](quint32 n) {
            return QStringList{QStringLiteral("%1=(%1,%2,%3)").arg(n).arg(n + 1).arg(n + 2),
                               QStringLiteral("%1=%2").arg(n).arg(n + 100),
                               QStringLiteral("%1=%2").arg(n).arg(n + 1000)};
        };
        // Fetches the list anew on each call, because the reload replaces it, and looks tracks up
        // by id so that the answer does not depend on their order. A sample that is missing gives
        // an empty text.
        const auto valuesAt = [&](quint32 n) {
            TrackList* list = measurement->getTrackListConst(serial);
            QStringList found;
            for (quint16 id : {0x0113, 0x0101, 0x0102}) {
                const QStringList all = samplesOf(list->getTrackById(id));
                // The equals sign is part of the prefix, so 1 does not match sample 11.
                const QString prefix = QString::number(n) + "=";
                QString value;
                for (const QString& s : all)
                    if (s.startsWith(prefix))
                        value = s;
                found << value;
            }
            return found;
        };

        {
            // The upload reads the header page first, then the data pages.
            ParseHeader headerReader(serial);
            ParseDataStream walker(serial, mid);
            // Both hook calls come before the header is parsed, since the tracks are reported
            // during parsing. The reader and the walker live only in this block and are gone
            // before the reload.
            hook.watch(&headerReader);
            hook.feed(&headerReader, &walker);
            QVERIFY(headerReader.FindAndParseStaticHeaders(header));
            const QByteArray packet = packetAt(1);
            QVERIFY(walker.ParsePacket(packet, 0, packet.size()));
            QCOMPARE(valuesAt(1), expected(1));
        }

        // Saving has to come before unloading, and the flush before loading, so that the file is
        // complete when it is read.
        measurement->saveAllTrackLists();
        measurement->unloadAllData();
        flushStorageThreads();
        measurement->loadMeasurementDataFromDisk();
        // Loading finishes some time after the call, so the state is polled. The null check stands
        // first because the list may not exist yet.
        QTRY_VERIFY(measurement->getTrackListConst(serial) != nullptr
                    && measurement->getTrackListConst(serial)->numberOfTracks() == 3);
        TrackList* reloaded = measurement->getTrackListConst(serial);
        // The reload has moved 0x0113 from first to last place, which is the situation the test
        // needs.
        QCOMPARE(reloaded->getTrackIdByIndex(0), quint16(0x0101));
        QCOMPARE(reloaded->getTrackIdByIndex(2), quint16(0x0113));

        {
            // The resumed upload: header page again, then more data pages.
            ParseHeader headerReader(serial);
            ParseDataStream walker(serial, mid);
            hook.watch(&headerReader);
            hook.feed(&headerReader, &walker);
            QVERIFY(headerReader.FindAndParseStaticHeaders(header));
            // The header parsed again puts 0x0113 back at index 0. By list position the six bytes
            // of the vector would have been taken for the two-byte track 0x0101.
            QCOMPARE(walker.trackAtIndex(0), reloaded->getTrackById(0x0113));
            const QByteArray packet = packetAt(2);
            QVERIFY(walker.ParsePacket(packet, 0, packet.size()));
            QCOMPARE(valuesAt(2), expected(2));
        }
        // The sample from before the reload must have survived both the storage and the second
        // upload.
        QCOMPARE(valuesAt(1), expected(1));

        measurement->unloadAllData();
        flushStorageThreads();
    }

    // ParsePacket and DeviceTrackListChanged are serialised: packets from
    // several threads while the list is announced again and again.
    void parsingFromSeveralThreadsWhileTheMapChanges()
    {
        MeasurementRegistryHook hook;
        const quint64 serial = freshSerial();
        // Interleaved sample numbers are no fault with the trailing CRC.
        hook.setFirmwareRevision(serial, kWithCrc);
        TrackList* list = makeList(serial, kTracks);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);

        constexpr int kThreads = 4;
        constexpr int kPackets = 200;
        // Counts the workers still parsing; the main thread keeps announcing the list until it
        // reaches 0.
        std::atomic<int> running{kThreads};
        QList<QThread*> workers;
        for (int t = 0; t < kThreads; ++t) {
            // The number t is copied because the loop goes on changing it, while the parser and
            // the counter are shared by all workers.
            workers << QThread::create([&parser, &running, t] {
                for (int k = 0; k < kPackets; ++k) {
                    // Each worker has its own range of numbers, 0 to 199, 10000 to 10199 and so
                    // on, so no two samples share a number.
                    const QByteArray p = packet(quint32(t * 10000 + k), qint16(k), true);
                    parser.ParsePacket(p, 0, p.size());
                }
                --running;
            });
            workers.last()->start();
        }
        while (running.load() > 0)
            parser.DeviceTrackListChanged(serial, kMeasurement, list);
        for (QThread* w : workers) {
            // A thread object may be deleted only after its thread has finished; the counter drops
            // shortly before that, so it does not replace the wait.
            w->wait();
            delete w;
        }
        // 4 workers with 200 packets each make 800 samples per track: none lost while the map was
        // rebuilt and none stored twice.
        QCOMPARE(list->getTrackById(0x0110)->getNumberOfSamples(), quint64(kThreads * kPackets));
        QCOMPARE(list->getTrackById(0x0113)->getNumberOfSamples(), quint64(kThreads * kPackets));
        dropList(list);
    }
};

QUELTO_TEST_CLASS(SamplePacketParserTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SamplePacketParser.moc"
