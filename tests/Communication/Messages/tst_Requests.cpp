// Golden frames of every request, query and test message, and the request
// details (arguments kept, low bytes sent, the current time by default).
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageZoo.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QMetaEnum>
#include <QtTest>
#include <functional>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

using MessageFactory = std::function<Message*(quint64 serial)>;
} // namespace QUELTO_TEST_FILE
// The macro has to be expanded outside any namespace, so the test namespace is closed before it
// and opened again behind it. Test table columns are kept by meta type, and the column of
// factories in the golden table is declared, filled and fetched through this type.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::MessageFactory)
namespace QUELTO_TEST_FILE {

// Compares composed frames byte for byte with expected ones. The golden table holds a factory, a
// tag and a payload per row; the test slot builds the message, composes it and wraps the expected
// parts in a frame of the same number. The remaining slots look at what the table cannot show:
// frame numbering, times taken from the clock, kept arguments, log lines and the enumeration's
// names. Messages are numbered per device serial, so tests take fresh serials to stay independent
// of each other.
class RequestsTest : public QObject
{
    Q_OBJECT
private slots:
    // Rows carry a factory instead of a finished message, so each message is built inside the test
    // with a serial of its own. The payloads are written out by hand, most significant byte first.
    void goldenFrames_data()
    {
        QTest::addColumn<MessageFactory>("make");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QByteArray>("payload");

        // The typed parameters do the conversions the table needs: a lambda becomes a
        // MessageFactory and a literal a QByteArray. Streamed directly, neither would have the
        // type its column was declared with, and QtTest insists on that type.
        auto row = [](const char* name, MessageFactory make, const QByteArray& tag, const QByteArray& payload) {
            QTest::newRow(name) << make << tag << payload;
        };
        // For requests that send nothing between their tag and the closing mark.
        const QByteArray none;
        // clang-format off
        row("AddTrack", [](quint64) -> Message* { return new AddTrack(0x12345678, Track::MPU9250_ACC_X_RAW, 2, 1, 0); },
            "<AddTrack>", QByteArray::fromHex("0000000012345678" "0110" "0002" "01" "00"));
        // Every byte of the serial differs, so swapped or lost bytes show up. The track id is
        // 0x0211, decimal 529, the number the log line in addTrackKeepsItsArguments prints.
        row("AddTrack, wide values",
            [](quint64) -> Message* { return new AddTrack(0xFEDCBA9876543210ull, Track::MS5637_TEMP, 0xABCD, 0, 7); },
            "<AddTrack>", QByteArray::fromHex("FEDCBA9876543210" "0211" "ABCD" "00" "07"));
        // The tag on the wire can be shorter than the class name, as here; the table pins the tag,
        // so renaming a class must not touch it.
        row("DeleteMeasurements", [](quint64 s) -> Message* { return new DeleteMeasurements(s); }, "<DelMeas>", none);
        row("ResetTracks", [](quint64 s) -> Message* { return new ResetTracks(s); }, "<ResetTracks>", none);
        row("PowerOff", [](quint64 s) -> Message* { return new PowerOff(s); }, "<PowerOff>", none);
        row("StoreSettings", [](quint64 s) -> Message* { return new StoreSettings(s); }, "<StoreSettings>", none);
        row("StreamPing", [](quint64 s) -> Message* { return new StreamPing(s); }, "<StreamPing>", none);
        row("StartBtleScan", [](quint64 s) -> Message* { return new StartBtleScan(s); }, "<StartBtleScan>", none);
        row("Reboot to bootloader", [](quint64 s) -> Message* { return new Reboot(s, 1); }, "<Reboot>", be16(1));
        // The argument is wider than the two bytes sent: 0x12345 loses its leading 1 and goes out
        // as 23 45.
        row("Reboot, low 16 bits", [](quint64 s) -> Message* { return new Reboot(s, 0x12345); }, "<Reboot>",
            be16(0x2345));
        // -1 has all bits set, so its low 16 bits are FF FF.
        row("Reboot -1", [](quint64 s) -> Message* { return new Reboot(s, -1); }, "<Reboot>", be16(0xFFFF));
        row("SetBaseFreq", [](quint64 s) -> Message* { return new SetBaseFreq(s, 1000); }, "<SetBaseFreq>",
            be16(1000));
        // 0x10064 keeps only 0x0064, which is 100.
        row("SetBaseFreq, low 16 bits", [](quint64 s) -> Message* { return new SetBaseFreq(s, 0x10064); },
            "<SetBaseFreq>", be16(0x64));
        row("SetMeasurementId", [](quint64 s) -> Message* { return new SetMeasurementId(s, 0x0102030405060708ull); },
            "<SetMeasID>", be64(0x0102030405060708ull));
        row("SetDeviceColor", [](quint64 s) -> Message* { return new SetDeviceColor(s, 0xFF8000); },
            "<SetDeviceColor>", QByteArray::fromHex("00FF8000"));
        // Four bytes are sent but only 24 bits of the value: AB is replaced by 00.
        row("SetDeviceColor, high bits dropped", [](quint64 s) -> Message* { return new SetDeviceColor(s, 0xAB123456); },
            "<SetDeviceColor>", QByteArray::fromHex("00123456"));
        // One byte for the feature's index, 0x16, then one for the state, 00 for off.
        row("SetFeature COM_TEST off",
            [](quint64 s) -> Message* { return new SetFeature(s, INDEX_FEATURE_COM_TEST, false); }, "<SetFeature>",
            QByteArray::fromHex("1600"));
        // The additional argument 500 leaves no trace in the payload, which stays at index and
        // state.
        row("SetFeature LIVE_USB on",
            [](quint64 s) -> Message* { return new SetFeature(s, INDEX_FEATURE_LIVE_USB, true, 500); },
            "<SetFeature>", QByteArray::fromHex("0401"));
        // The highest and the lowest bit are both set, so a mask cut to fewer than 64 bits would
        // fail here.
        row("SetFeatures", [](quint64 s) -> Message* { return new SetFeatures(s, 0x8000000000000011ull, 0); },
            "<SetFeatures>", be64(0x8000000000000011ull));
        row("SetDecaEUI", [](quint64 s) -> Message* { return new SetDecaEUI(s, 0xDECA0000000000EEull); },
            "<SetDecaEUI>", be64(0xDECA0000000000EEull));
        // A short value is still widened to eight bytes, with zeros in front.
        row("SetDecaNID", [](quint64 s) -> Message* { return new SetDecaNID(s, 0xCAFE); }, "<SetDecaNID>",
            be64(0xCAFE));
        row("SetBtleAddress", [](quint64 s) -> Message* { return new SetBtleAddress(s, 0x0000A1B2C3D4E5F6ull); },
            "<SetBtleAddr>", be64(0x0000A1B2C3D4E5F6ull));
        row("SetPowerMan bike",
            [](quint64 s) -> Message* { return new SetPowerMan(s, SetPowerMan::BIKE_POWER_MANAGER); },
            "<SetPowerMan>", be16(1));
        row("SetPowerMan default",
            [](quint64 s) -> Message* { return new SetPowerMan(s, SetPowerMan::DEFAULT_POWER_MANAGER); },
            "<SetPowerMan>", be16(0));
        row("SetTime", [](quint64 s) -> Message* { return new SetTime(s, 0x5D2A1B3C); }, "<SetTime>",
            be32(0x5D2A1B3C));
        row("SetRecStart", [](quint64 s) -> Message* { return new SetRecStart(s, 1546300800); }, "<SetRecStart>",
            be32(1546300800));
        // Class and tag differ in the last word: SetRecStop is sent as SetRecEnd.
        row("SetRecStop", [](quint64 s) -> Message* { return new SetRecStop(s, 1546304400); }, "<SetRecEnd>",
            be32(1546304400));
        // A single byte; 200 lies above 127 and so also shows that the value is treated as
        // unsigned.
        row("SetIdleOffTime", [](quint64 s) -> Message* { return new SetIdleOffTime(s, 200); }, "<SetIdleOffTime>",
            u8(200));
        row("SetInactVal", [](quint64 s) -> Message* { return new SetInactVal(s, 0x01020304); }, "<SetInactVal>",
            be32(0x01020304));
        row("SetMotionIRQ", [](quint64 s) -> Message* { return new SetMotionIRQ(s, 0xA0B0C0D0); }, "<SetMotionIRQ>",
            be32(0xA0B0C0D0));
        // One byte for each of the four values, in the order of the arguments.
        row("SetHrTimes", [](quint64 s) -> Message* { return new SetHrTimes(s, 1, 2, 3, 4); }, "<SetHrTimes>",
            QByteArray::fromHex("01020304"));

        // Takes a text instead of a device serial, so the factory ignores its argument; the text
        // does not appear in the frame.
        row("GetSerial", [](quint64) -> Message* { return new GetSerial("usb0"); }, "<GetSerial>", none);
        row("GetFirmware", [](quint64 s) -> Message* { return new GetFirmware(s); }, "<GetFirmware>", none);
        row("GetState", [](quint64 s) -> Message* { return new GetState(s); }, "<GetState>", none);
        row("GetBatVoltage", [](quint64 s) -> Message* { return new GetBatVoltage(s); }, "<GetBatVoltage>", none);
        row("GetIsCharging", [](quint64 s) -> Message* { return new GetIsCharging(s); }, "<GetIsCharging>", none);
        row("GetChgCurrent", [](quint64 s) -> Message* { return new GetChgCurrent(s); }, "<GetChgCurrent>", none);
        row("GetBtAddress", [](quint64 s) -> Message* { return new GetBtAddress(s); }, "<GetBtAddr>", none);
        row("GetBtleAddress", [](quint64 s) -> Message* { return new GetBtleAddress(s); }, "<GetBtleAddr>", none);
        row("GetDecaEUI", [](quint64 s) -> Message* { return new GetDecaEUI(s); }, "<GetDecaEUI>", none);
        row("GetDecaNID", [](quint64 s) -> Message* { return new GetDecaNID(s); }, "<GetDecaNID>", none);
        row("GetFeatures", [](quint64 s) -> Message* { return new GetFeatures(s); }, "<GetFeatures>", none);
        row("GetConnectedInterfaces", [](quint64 s) -> Message* { return new GetConnectedInterfaces(s); },
            "<GetConnected>", none);
        row("GetCurrentValues n=2", [](quint64 s) -> Message* { return new GetCurrentValues(s, 2); }, "<GetCurVal>",
            be16(2));
        // clang-format on
        row(
            "TestMessage",
            [](quint64 s) -> Message* {
                // Only the first tag and the byte array reach the frame. The second tag and the
                // 2048 are absent from the expected bytes.
                return new TestMessage(s, "<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("0000010000000200"),
                                       2048);
            },
            "<GetFlashPages>", QByteArray::fromHex("0000010000000200"));
        // clang-format off
        row("InvalidMessage", [](quint64 s) -> Message* { return new InvalidMessage(s); }, "<FooBarz>", none);
        row("GetComTest", [](quint64 s) -> Message* { return new GetComTest(s); }, "<GetComTest>", none);
        // clang-format on
    }
    // Composes each message twice, first as a new message and then as a retry. The frame number
    // cannot be foretold for every row, as some factories ignore the fresh serial, so it is taken
    // from the frame itself: the opening mark fills bytes 0 to 4 and the number is byte 5.
    void goldenFrames()
    {
        QFETCH(MessageFactory, make);
        QFETCH(QByteArray, tag);
        QFETCH(QByteArray, payload);

        std::unique_ptr<Message> m(make(freshSerial()));
        m->setIsARetry(false);
        const QByteArray first = m->Compose();
        const quint8 number = quint8(first.at(5));
        // Compared as spaced hex text, so that a failure prints readable bytes.
        QCOMPARE(first.toHex(' '), frame(number, tag, payload).toHex(' '));
        QCOMPARE(m->getCommandToken(), QString::fromLatin1(tag));
        // A resend carries the same bytes.
        m->setIsARetry(true);
        // Equality includes byte 5: a retry must not draw a new number.
        QCOMPARE(m->Compose(), first);
    }

    // 40 is the number of classes in the table, not of its rows, as Reboot alone fills three.
    // Adding a class to the shared list fails here until the number is raised, and its row belongs
    // in the table at the same time.
    void everyMessageClassIsInTheGoldenTable()
    {
        // The shared list of message classes (fuzz target, noise tests) and
        // the table above must not drift apart.
        QCOMPARE(int(allMessageKinds().size()), 40);
    }

    // Seven composed pings use up the numbers 0 to 6 of the fresh serial, so the next message gets
    // 7. The pings are temporaries, hence the count outlives the message objects.
    void setFeatureFrameWithNumberSeven()
    {
        const quint64 serial = freshSerial();
        for (int i = 0; i < 7; ++i)
            StreamPing(serial).Compose();
        SetFeature request(serial, INDEX_FEATURE_COM_TEST, false);
        // The length is given because the payload holds a zero byte, at which a plain C string
        // would end. It adds up as 5 + 1 + 12 + 2 + 6 + 2 = 28.
        QCOMPARE(request.Compose(), QByteArray("<msg>\x07<SetFeature>\x16\x00</msg>\r\n", 28));
    }

    void timeRequestsWithoutTimeTakeTheCurrentTime()
    {
        // The clock is read before and after the three constructions, so the check holds even when
        // a second passes in between.
        const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
        SetTime time;
        SetRecStart start;
        SetRecStop stop(freshSerial());
        const quint32 after = quint32(QDateTime::currentSecsSinceEpoch());
        QCOMPARE(time.getDeviceSerial(), quint64(0));
        QCOMPARE(start.getDeviceSerial(), quint64(0));
        for (Message* m : std::initializer_list<Message*>{&time, &start, &stop}) {
            const QByteArray f = m->Compose();
            // The search starts at 6 to step over the opening mark and the number byte, which
            // could itself have the value of '>'. The first '>' found there closes the tag, and
            // the four bytes behind it are the time.
            const QByteArray payload = f.mid(f.indexOf('>', 6) + 1, 4);
            quint64 offset = 0;
            const quint32 sent = Message::parseUInt32(payload, offset);
            QVERIFY(sent >= before && sent <= after);
            // Taken once, at construction: a resend sends the same time.
            m->setIsARetry(true);
            QCOMPARE(m->Compose(), f);
        }
        // The request is still marked as a retry, so this reads the number of its first frame: 0
        // for a request without a device serial.
        QCOMPARE(quint8(time.Compose().at(5)), quint8(0));
    }

    void addTrackKeepsItsArguments()
    {
        // Has to exist before the request, since it is the constructor that writes the log line
        // checked below.
        LogCapture log;
        AddTrack request(freshSerial(), Track::MS5637_TEMP, 4, 2, 9);
        QCOMPARE(request.getTrackID(), Track::MS5637_TEMP);
        QCOMPARE(request.getDownsampling(), quint16(4));
        // Visibility is passed as the number 2: the getter turns any non-zero value tried here
        // into true, while the log line keeps the 2.
        QVERIFY(request.getIsVisible());
        QCOMPARE(request.getConfigIndex(), quint8(9));
        QVERIFY(log.contains("TrackID:529 DSF: 4 visible: 2 configID 9"));
        QVERIFY(!AddTrack(1, Track::MS5637_TEMP, 1, 0, 0).getIsVisible());
    }

    // The names are looked up at run time through the meta object, so renaming an enumerator
    // breaks users of the text even where the code compiles. The values 0 and 1 are those the
    // SetPowerMan rows of the golden table expect on the wire.
    void powerManagersAreAnEnumerationForTheScreens()
    {
        const QMetaEnum e = QMetaEnum::fromType<SetPowerMan::PowerManagers>();
        QCOMPARE(QString(e.name()), QString("PowerManagers"));
        QCOMPARE(e.keyToValue("DEFAULT_POWER_MANAGER"), 0);
        QCOMPARE(e.keyToValue("BIKE_POWER_MANAGER"), 1);
        SetPowerMan registration;
        QCOMPARE(registration.getDeviceSerial(), quint64(0));
    }

    // The line comes from a step run inside Compose, so two calls on one object must write it
    // twice.
    void setFeaturesLogsEachCompose()
    {
        LogCapture log;
        SetFeatures request(freshSerial(), 3);
        request.Compose();
        request.Compose();
        QCOMPARE(log.count(" SetFeatures::BeforeComposeHook() "), 2);
    }
};

QUELTO_TEST_CLASS(RequestsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Requests.moc"
