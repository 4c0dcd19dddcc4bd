// Measurement headers: the search, the checks, what is reported per device,
// the live-stream collector and the header page of an upload.
#include "support/TryTimeouts.h"
#include "Communication/Messages/ParseHeader.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "support/DeviceDataBuilder.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/ParseThread.h"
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

// Every report of a header parser, in order, as readable lines.
class HeaderRecorder : public QObject
{
public:
    // The parser is listened to, not owned. The collected lines live in the recorder, so they stay
    // readable after the parser has been disposed of.
    explicit HeaderRecorder(ParseHeader* parser)
    {
        connect(parser, &ParseHeader::BaseFrequencyFound, this, [this](qulonglong s, qulonglong m, ushort f) {
            events << QStringLiteral("freq %1 %2 %3").arg(s, 0, 16).arg(m, 0, 16).arg(f);
        });
        connect(parser, &ParseHeader::DeviceTrackFound, this,
                [this](qulonglong s, qulonglong m, ushort id, uchar w, ushort ds, uchar cfg) {
                    events << QStringLiteral("track %1 %2 %3 %4 %5 %6")
                                  .arg(s, 0, 16)
                                  .arg(m, 0, 16)
                                  .arg(id, 0, 16)
                                  .arg(w)
                                  .arg(ds)
                                  .arg(cfg);
                });
        connect(parser, &ParseHeader::deviceTracksComplete, this, [this](qulonglong s, qulonglong m) {
            events << QStringLiteral("complete %1 %2").arg(s, 0, 16).arg(m, 0, 16);
        });
    }
    QStringList events;
};

const DeviceTracks kDeviceA{0xff, {{0x0113, 6, 1, 3}, {0x0210, 4, 2, 0}}};
const DeviceTracks kDeviceB{0xabc, {{0x0101, 2, 1, 1}}};

// Builds the lines HeaderRecorder must hold for one device: one freq line, the tracks in header
// order, one complete line. The formats must stay equal to those in HeaderRecorder, or sound
// headers no longer compare equal. Two devices are expected as two such lists joined, so freq
// comes once per device, not once per header.
QStringList reportOf(quint64 serial, quint64 mid, quint16 freq, const QList<TrackDefinition>& tracks)
{
    QStringList lines{QStringLiteral("freq %1 %2 %3").arg(serial, 0, 16).arg(mid, 0, 16).arg(freq)};
    for (const TrackDefinition& t : tracks)
        lines << QStringLiteral("track %1 %2 %3 %4 %5 %6")
                     .arg(serial, 0, 16)
                     .arg(mid, 0, 16)
                     .arg(t.trackID, 0, 16)
                     .arg(t.dataWidth)
                     .arg(t.downSampling)
                     .arg(t.configIndex);
    lines << QStringLiteral("complete %1 %2").arg(serial, 0, 16).arg(mid, 0, 16);
    return lines;
}

// Header bytes with the dynamic CRC broken.
QByteArray withBadDynamicCrc(const QByteArray& header)
{
    // The dynamic CRC is the tail of the header, so changing the last byte leaves the static part
    // and its own CRC sound. Pass a bare header: with bytes behind it, as on a flash page, the
    // wrong byte would be changed.
    return flipped(header, header.size() - 1);
}

} // namespace

// QtTest runs a slot once for each row of the slot with the same name ending in _data. Parsers are
// built anew in each run, so no row sees fields left by another. Some tests call the parser
// directly, others hand it to a MessageDriver, which then disposes of it.
class MeasurementHeaderParserTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    void blocksAreSearched_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("events");

        // These 44 bytes are the base for the cut and damaged rows: 20 of static header with the
        // CRC in bytes 18 and 19, 10 for serial and track count, two tracks of 6, and 2 of dynamic
        // CRC.
        const QByteArray one = measurementHeader(100, 0x1a, {kDeviceA});
        const QStringList oneReport = reportOf(0xff, 0x1a, 100, kDeviceA.tracks);

        QTest::newRow("header at offset 0") << one << true << oneReport;
        QTest::newRow("header at offset 5 of a page") << flashPage(one, 5) << true << oneReport;
        QTest::newRow("bad static CRC is silent") << flipped(one, 19) << false << QStringList();
        QTest::newRow("bad start pattern") << flipped(one, 0) << false << QStringList();
        // The static part is sound here, so the frequency could already be reported. It must be
        // held back until the dynamic CRC has passed as well.
        QTest::newRow("bad dynamic CRC emits nothing") << withBadDynamicCrc(one) << false << QStringList();
        // No dynamic header supplies a serial, so a new parser reports 0 and not the 7 it was
        // built with. Only the freq and complete lines remain.
        QTest::newRow("zero devices under the serial held before")
            << measurementHeader(50, 0x77, {}) << true << reportOf(0, 0x77, 50, {});
        QTest::newRow("width 0 reported like any other")
            << measurementHeader(10, 1, {{5, {{0x0113, 0, 1, 0}, {0x0101, 2, 1, 0}}}}) << true
            << reportOf(5, 1, 10, {{0x0113, 0, 1, 0}, {0x0101, 2, 1, 0}});
        QTest::newRow("every device of a two-device header reported (only the last one without the mend)")
            << measurementHeader(200, 0x2b, {kDeviceA, kDeviceB}) << true
            << reportOf(0xff, 0x2b, 200, kDeviceA.tracks) + reportOf(0xabc, 0x2b, 200, kDeviceB.tracks);
        QTest::newRow("two headers in one block, both reported")
            << one + QByteArray(3, 'x') + measurementHeader(20, 0x3c, {kDeviceB}) << true
            << oneReport + reportOf(0xabc, 0x3c, 20, kDeviceB.tracks);
        QTest::newRow("16 bytes are not searched") << one.left(16) << false << QStringList();
        QTest::newRow("static header without its dynamic headers") << one.left(20) << false << QStringList();
        QTest::newRow("dynamic CRC missing") << one.left(one.size() - 2) << false << QStringList();
        // 38 bytes end inside the second track: 20 static, 10 for serial and count, 6 for the
        // first track, 2 left over. The complete first track must not be reported either.
        QTest::newRow("truncated in a track definition") << one.left(20 + 10 + 8) << false << QStringList();
        QTest::newRow("empty block") << QByteArray() << false << QStringList();
    }

    void blocksAreSearched()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, found);
        QFETCH(QStringList, events);

        // 7 is the serial of the message itself. No header here carries it, so reports under 0xff
        // or 0xabc show that the serial comes from the header.
        ParseHeader parser(7);
        HeaderRecorder recorder(&parser);
        QCOMPARE(parser.FindAndParseStaticHeaders(block), found);
        QCOMPARE(recorder.events, events);
        if (!found)
            QVERIFY(parser.getParsedTracks().isEmpty());
    }

    // What the measurement registry makes of a header: the rate, and the
    // tracks with a width of every device, in the header's order.
    void headersCreateTracksThroughTheRegistry_data()
    {
        using DeviceLists = QMap<quint64, QList<quint16>>;
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<quint16>("rate"); // 1: never set
        QTest::addColumn<DeviceLists>("lists");
        // Counts reported devices rather than headers: a two-device header gives 2, yet a header
        // without devices still gives 1.
        QTest::addColumn<int>("completed");

        const quint64 m = 0x4e;
        const QByteArray one = measurementHeader(100, m, {kDeviceA});
        QTest::newRow("header at offset 5 of a page")
            << flashPage(one, 5) << quint16(100) << DeviceLists{{0xff, {0x0113, 0x0210}}} << 1;
        QTest::newRow("bad static CRC: nothing") << flipped(one, 18) << quint16(1) << DeviceLists{} << 0;
        QTest::newRow("bad dynamic CRC: nothing") << withBadDynamicCrc(one) << quint16(1) << DeviceLists{} << 0;
        QTest::newRow("zero devices: the rate and an empty list")
            << measurementHeader(50, m, {}) << quint16(50) << DeviceLists{} << 1;
        QTest::newRow("width 0 creates no track")
            << measurementHeader(10, m, {{5, {{0x0113, 0, 1, 0}, {0x0101, 2, 1, 0}}}}) << quint16(10)
            << DeviceLists{{5, {0x0101}}} << 1;
        QTest::newRow("a two-device header creates the tracks of both devices")
            << measurementHeader(200, m, {kDeviceA, kDeviceB}) << quint16(200)
            << DeviceLists{{0xff, {0x0113, 0x0210}}, {0xabc, {0x0101}}} << 2;
        // This header is for 0x4f, while the only measurement registered is 0x4e. The rate stays
        // at 1 and the completion is not counted.
        QTest::newRow("another measurement's header changes nothing")
            << measurementHeader(200, m + 1, {kDeviceA}) << quint16(1) << DeviceLists{} << 0;
    }

    void headersCreateTracksThroughTheRegistry()
    {
        using DeviceLists = QMap<quint64, QList<quint16>>;
        QFETCH(QByteArray, block);
        QFETCH(quint16, rate);
        // The alias is needed here, because the comma in the map type would split the macro's
        // arguments.
        QFETCH(DeviceLists, lists);
        QFETCH(int, completed);

        MeasurementRegistryHook hook;
        Measurement measurement(nullptr, 0x4e);
        // The measurement must be registered and the parser watched before the block is parsed,
        // because the reports are emitted during that call and are not repeated.
        hook.addMeasurement(&measurement);
        ParseHeader parser(1);
        hook.watch(&parser);
        parser.FindAndParseStaticHeaders(block);

        QCOMPARE(measurement.getSamplingRate(), rate);
        QCOMPARE(hook.completeCount, completed);
        // Serials without an expected list are asked for as well, so a track created under another
        // of these devices is noticed. A missing list equals an empty one: the null check skips
        // the loop, and value() yields an empty list for an unknown key.
        for (quint64 serial : {quint64(0), quint64(5), quint64(0xff), quint64(0xabc)}) {
            TrackList* list = measurement.getTrackListConst(serial);
            QList<quint16> order;
            for (int i = 0; list && i < list->numberOfTracks(); ++i)
                order << list->getTrackIdByIndex(quint8(i));
            QCOMPARE(order, lists.value(serial));
        }
        // The widths, down-samplings and modes of the header reach the tracks.
        if (TrackList* list = measurement.getTrackListConst(0xff)) {
            Track* vector = list->getTrackById(0x0113);
            QCOMPARE(vector->getConfigIndex(), quint8(3));
            Track* scalar = list->getTrackById(0x0210);
            QCOMPARE(scalar->getByteWidth(), quint8(4));
            QCOMPARE(scalar->getDownSamplingFactor(), quint16(2));
        }
        // measurement is a local object, so its data is unloaded and the storage threads are
        // flushed while it still exists.
        measurement.unloadAllData();
        flushStorageThreads();
    }

    // Parses at a known offset instead of searching. The getters keep one device at a time: the
    // second dynamic header replaces the serial, track count and track list of the first, so only
    // kDeviceB remains although the header holds both devices.
    void fieldsHoldTheLastHeader()
    {
        ParseHeader parser(7);
        QVERIFY(parser.ParseStaticHeader(measurementHeader(200, 0x2b, {kDeviceA, kDeviceB}, 0x01020304), 0));
        QCOMPARE(parser.getStartPattern(), quint16(0xDD88));
        QCOMPARE(parser.getNumberOfDevices(), quint16(2));
        QCOMPARE(parser.getBaseFrequency(), quint16(200));
        QCOMPARE(parser.getMeasurementID(), quint64(0x2b));
        QCOMPARE(parser.getTimeStamp(), quint32(0x01020304));
        QCOMPARE(parser.getHeaderDeviceSerial(), quint64(0xabc));
        QCOMPARE(parser.getNumberOfTracks(), quint16(1));
        QCOMPARE(parser.getParsedTracks().size(), 1);
        QCOMPARE(parser.getParsedTracks().first().trackID, quint16(0x0101));
        // The message's own device is another serial.
        QCOMPARE(parser.getDeviceSerial(), quint64(7));
        QCOMPARE(parser.getCommandToken(), QStringLiteral("<NeverNeededAsItIsAListenerMesssage>"));
        QCOMPARE(ParseHeader::kStaticHeaderSize, 16);

        // A later header without devices reports under the serial held now.
        HeaderRecorder recorder(&parser);
        QVERIFY(parser.ParseStaticHeader(measurementHeader(60, 0x99, {}), 0));
        // A new parser reports 0 in this case; here 0xabc is left over from the header before.
        QCOMPARE(recorder.events, reportOf(0xabc, 0x99, 60, {}));
    }

    // Both functions return the number of bytes they used, or 0 if the data does not hold the
    // whole part. The result is a length, not a position: reading at offset 3 still gives 22.
    void dynamicPartsReportTheirLength()
    {
        ParseHeader parser;
        const QByteArray dyn = dynamicHeader(kDeviceA);
        // 8 bytes of serial and 2 of track count, then 6 for each of the two tracks. The CRC is
        // not part of this length.
        QCOMPARE(parser.ParseDynamicHeader(dyn, 0), 10 + 6 * 2);
        QCOMPARE(parser.getHeaderDeviceSerial(), quint64(0xff));
        QCOMPARE(parser.ParseDynamicHeader(QByteArray(3, 'x') + dyn, 3), 22);
        QCOMPARE(parser.ParseTrack(trackDefinition({0x0123, 6, 4, 2}), 0), 6);
        QCOMPARE(parser.getParsedTracks().last().downSampling, quint16(4));
        QCOMPARE(parser.getParsedTracks().last().configIndex, quint8(2));
        // Nothing is read past the end.
        QCOMPARE(parser.ParseDynamicHeader(dyn.left(dyn.size() - 1), 0), 0);
        QCOMPARE(parser.ParseTrack(trackDefinition({1, 1, 1, 1}).left(5), 0), 0);
        // The low 32 bits of this offset are zero. Cut down to 32 bits it would point at the start
        // of dyn, and the read would succeed with 22.
        QCOMPARE(parser.ParseDynamicHeader(dyn, quint64(1) << 40), 0);
    }

    // The texts are matched with their exact spacing. IDs are logged in hexadecimal without a
    // prefix, counts and the frequency in decimal.
    void logsOfASoundAndABrokenHeader()
    {
        LogCapture log;
        ParseHeader parser;
        QVERIFY(parser.FindAndParseStaticHeaders(measurementHeader(100, 0x1a, {kDeviceA})));
        QCOMPARE(log.count("Parsed static header. measurementID: 1a baseFrequency:  100 number of devices: 1"), 1);
        QCOMPARE(log.count("Dynamic header. DeviceID: ff Number of Tracks: 2"), 1);
        QCOMPARE(log.count("Dynamic header. parsed number of tracks: 2"), 1);
        QCOMPARE(log.count("Nr of dynamic headers parsed: 1"), 1);
        QCOMPARE(log.count(" Headers ok?: true"), 1);
        QCOMPARE(log.count("Track: 113 downSampling: 1 dataWidth: 6 configIndex: 3"), 1);

        log.clear();
        QVERIFY(!parser.FindAndParseStaticHeaders(withBadDynamicCrc(measurementHeader(100, 0x1a, {kDeviceA}))));
        QCOMPARE(log.count(" Headers ok?: false"), 1);
        QCOMPARE(log.count("Track: "), 0);
    }

    // Counts from the device never drive reads past the data, and the work
    // stays bounded by the data's length.
    void hostileCountsAreBoundedByTheData_data()
    {
        QTest::addColumn<QByteArray>("block");
        // 65535 devices announced, one present.
        QByteArray manyDevices =
            withCrc(QByteArray::fromHex("dd88ffff0064") + be64(1) + be32(0)) + withCrc(dynamicHeader(kDeviceA));
        // Both CRCs fit their bytes, so only the announced count is wrong. The one device present
        // is complete and still must not be reported, because reports wait for the whole header.
        QTest::newRow("65535 devices") << manyDevices;
        // 65535 track definitions announced, two present.
        QByteArray manyTracks = staticHeader(1, 100, 1) + be64(5) + be16(0xffff) + trackDefinition({1, 2, 1, 0})
                                + trackDefinition({2, 2, 1, 0});
        // The announced tracks would take 65535 * 6 = 393210 bytes, of which 12 are there.
        QTest::newRow("65535 tracks") << withCrc(manyTracks);
        // Repeated start patterns everywhere.
        // Sound static headers announcing 65535 devices, back to back.
        QByteArray statics;
        // At 20 bytes each the loop ends with 103 copies, 2060 bytes. Each copy passes the static
        // check, but what follows it is the next static header instead of a device's part, or
        // nothing after the last.
        while (statics.size() < 2048)
            statics += staticHeader(0xffff, 100, 0x1a);
        QTest::newRow("static headers back to back") << statics;
        QByteArray patterns;
        for (int i = 0; i < 1024; ++i)
            patterns += QByteArray::fromHex("dd88");
        QTest::newRow("DD 88 repeated") << patterns;
    }

    void hostileCountsAreBoundedByTheData()
    {
        QFETCH(QByteArray, block);
        ParseHeader parser;
        HeaderRecorder recorder(&parser);
        QVERIFY(!parser.FindAndParseStaticHeaders(block));
        QVERIFY(recorder.events.isEmpty());
    }

    // ---- live stream ---------------------------------------------------------------

    void liveHeaderSplitOverTwoChunksCompletesOnce()
    {
        const QByteArray header = measurementHeader(100, 0x1a, {kDeviceA});
        ParseThread parseThread;
        MessageDriver driver;
        // Allocated without a parent, since the driver disposes of it after listen(). The recorder
        // is connected before that, so it misses no report. alive turns null when the object is
        // destroyed and does not keep it alive.
        auto* parser = new LiveStreamParseHeader(0xff);
        QPointer<LiveStreamParseHeader> alive(parser);
        HeaderRecorder recorder(parser);
        driver.listen(parser, &parseThread);
        QCOMPARE(parseThread.objectName(), QStringLiteral("liveParsingThread"));
        QCOMPARE(parser->getCommandToken(), QStringLiteral("<LiveStreamParseHeader>"));

        LogCapture log;
        // The cut lies 5 bytes into the dynamic header, behind the 20 static bytes. The parser
        // already has a sound static header and must wait for more data instead of giving up.
        driver.offerStream(QByteArray("noise") + header.left(25));
        QVERIFY(!parser->done());
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(driver.listening.size(), 1);

        driver.offerStream(header.mid(25) + QByteArray("more"));
        // Done at once; the owner disposed of it as a finished message.
        QCOMPARE(driver.listening.size(), 0);
        QCOMPARE(driver.abortedCount, 0);
        QCOMPARE(recorder.events, reportOf(0xff, 0x1a, 100, kDeviceA.tracks));
        QCOMPARE(log.count(" Stream header parsed successfully"), 1);
        QCOMPARE(log.count(" try parse stream in thread: "), 2);
        // The object may be destroyed later than it leaves the list, so this waits with the event
        // loop running.
        QTRY_VERIFY(alive.isNull());
    }

    void liveHeaderKeepsOnlyTheNewest2048Bytes()
    {
        LiveStreamParseHeader parser(1);
        HeaderRecorder recorder(&parser);
        const QByteArray header = measurementHeader(100, 0x1a, {kDeviceA});
        // A header pushed out of the window by later bytes is not found.
        QVERIFY(!parser.tryToParseStream(header.left(10)));
        // Fills the whole window, so the 10 bytes stored before drop out. The remaining 34 bytes
        // of the header then have no start pattern.
        QVERIFY(!parser.tryToParseStream(QByteArray(2048, 'x')));
        QVERIFY(!parser.tryToParseStream(header.mid(10)));
        QVERIFY(recorder.events.isEmpty());
        QVERIFY(parser.tryToParseStream(header));
        QVERIFY(parser.done());
    }

    // ---- upload header ------------------------------------------------------------

    void uploadHeaderAsksForTheHeaderPage()
    {
        const quint64 serial = freshSerial();
        // Every byte of the address differs, so the payload shows order and width: 1, then 0x0203
        // high byte first, then 4. The measurement ID is not sent.
        UploadHeader header(serial, FlashAddress(1, 0x0203, 4), 0x1a);
        const QByteArray request = header.Compose();
        QCOMPARE(request, frame(0, "<GetFlashPage>", QByteArray::fromHex("01020304")));
    }

    void uploadHeaderAnswers_data()
    {
        QTest::addColumn<QByteArray>("answerData");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<bool>("done");
        // Counts the message's own uploadAborted signal. This is not the driver's abortedCount,
        // which stays 0 in every row.
        QTest::addColumn<int>("aborted");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QStringList>("events");

        const QByteArray header = measurementHeader(100, 0x1a, {kDeviceA});
        QTest::newRow("header at offset 5 of the page")
            << flashPage(header, 5) << false << true << 0 << 0 << reportOf(0xff, 0x1a, 100, kDeviceA.tracks);
        // The 44-byte header starts at 2004, and its last CRC byte is the last byte of the page. A
        // search that stops too early would miss it.
        QTest::newRow("header at the end of the page") << flashPage(header, 2048 - header.size()) << false << true << 0
                                                       << 0 << reportOf(0xff, 0x1a, 100, kDeviceA.tracks);
        QTest::newRow("erased page: upload aborted")
            << flashPage(QByteArray()) << false << false << 1 << 1 << QStringList();
        QTest::newRow("bad dynamic CRC: upload aborted")
            << flashPage(withBadDynamicCrc(header), 5) << false << false << 1 << 1 << QStringList();
        // One byte short of the 2048 of a page. The message fails, but unlike a full page without
        // a sound header this does not emit uploadAborted.
        QTest::newRow("page of 2047 bytes fails without abort report")
            << QByteArray(2047, char(0xFF)) << false << false << 0 << 1 << QStringList();
        QTest::newRow("negative answer fails without abort report")
            << QByteArray() << true << false << 0 << 1 << QStringList();
    }

    void uploadHeaderAnswers()
    {
        QFETCH(QByteArray, answerData);
        QFETCH(bool, negative);
        QFETCH(bool, done);
        QFETCH(int, aborted);
        QFETCH(int, failed);
        QFETCH(QStringList, events);

        const quint64 serial = freshSerial();
        MessageDriver driver;
        auto* header = new UploadHeader(serial, FlashAddress(0, 5, 0), 0x1a);
        HeaderRecorder recorder(header);
        QSignalSpy abortSpy(header, &UploadHeader::uploadAborted);
        driver.schedule(header);
        driver.sendScheduled();
        // Byte 5 of the written request holds the message number, and the answer is built with the
        // same one. The cast keeps numbers above 127 from turning negative.
        const quint8 number = quint8(driver.written.first().at(5));

        LogCapture log;
        driver.offer(negative ? frame(number, "<NOK", QByteArray(1, char(0xF2)))
                              : frame(number, "<SndFlashPage>", answerData));
        QCOMPARE(driver.doneCount, done ? 1 : 0);
        QCOMPARE(driver.failedCount, failed);
        QCOMPARE(abortSpy.count(), aborted);
        if (aborted) {
            QCOMPARE(abortSpy.first().at(0).toULongLong(), serial);
            QCOMPARE(abortSpy.first().at(1).toULongLong(), quint64(0x1a));
        }
        QCOMPARE(recorder.events, events);
        // Disposed of either way, with its own hook and no abort report.
        QCOMPARE(driver.disposed, 1);
        QCOMPARE(log.count(" Upload Header Disposal Hook"), 1);
        QCOMPARE(driver.abortedCount, 0);
    }
};

QUELTO_TEST_CLASS(MeasurementHeaderParserTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementHeaderParser.moc"
