// Queries decode their answers, keep the value and announce it with the
// serial first; the test messages follow the base rules.
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/TestMessages.h"
#include "Datalayer/Track.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageZoo.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// Feeds hand-built answer frames to messages and checks their state, signals and log lines. A
// message is composed first, because byte 5 of the request holds the number its answer has to
// carry; spies and the log capture are set up before the answer is parsed. One table covers the
// simple queries, which are created by name through allMessageKinds(). The current values, the
// many-block communication test and the plain test messages have tests of their own, since their
// answers follow further rules.
Message* makeQuery(const QString& kind, quint64 serial)
{
    for (const MessageKind& k : allMessageKinds())
        if (k.name == kind)
            return k.make(serial);
    // An unknown name gives null, which the caller checks before using the message.
    return nullptr;
}

// Signal arguments as comparable text; enumerations as their number.
QString argText(const QVariant& v)
{
    // The enumeration is compared by number, so a value without a name, such as 9, can be expected
    // too.
    if (v.userType() == qMetaTypeId<QueltoteDevice::DeviceState>())
        return QString::number(int(v.value<QueltoteDevice::DeviceState>()));
    // Written as a number, so the byte 0x7F reads 127 in the expected list.
    if (v.userType() == QMetaType::UChar)
        return QString::number(v.value<uchar>());
    if (v.userType() == QMetaType::Bool)
        return v.toBool() ? "true" : "false";
    return v.toString();
}
} // namespace

class QueriesTest : public QObject
{
    Q_OBJECT
private slots:
    // An empty signal means that no value signal is watched, and an empty log line that the log is
    // not checked. Rows with done set to false name a signal in order to show that it stays
    // silent. The expected arguments leave out the serial, which is checked separately.
    void decoding_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("answerTag");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("logLine");

        const QByteArray fw = "<SndFirmware>";
        // This answer has no value signal here; decoding() checks the serial that the message
        // takes over from it.
        QTest::newRow("GetSerial") << "GetSerial" << QByteArray("<SndSerial>") << be64(0x12345678) << true
                                   << QByteArray() << QStringList() << "Got serialnumber: 12345678";
        // The answer data is 16 bytes long in any case, and the padding NULs must not end up in
        // the text.
        QTest::newRow("GetFirmware, 14 characters and 2 NUL")
            << "GetFirmware" << fw << QByteArray("19010712345678") + QByteArray(2, '\0') << true
            << QByteArray(SIGNAL(gotFirmwareRevision(qulonglong, QString))) << QStringList{"19010712345678"} << "";
        QTest::newRow("GetFirmware, 16 characters")
            << "GetFirmware" << fw << QByteArray("1901071234567890") << true
            << QByteArray(SIGNAL(gotFirmwareRevision(qulonglong, QString))) << QStringList{"1901071234567890"} << "";
        // One byte short of the 16, so the whole answer is refused and no shortened revision is
        // announced.
        QTest::newRow("GetFirmware, 15 bytes")
            << "GetFirmware" << fw << QByteArray("190107123456789") << false
            << QByteArray(SIGNAL(gotFirmwareRevision(qulonglong, QString))) << QStringList() << "";
        QTest::newRow("GetState idle") << "GetState" << QByteArray("<SndState>") << u8(2) << true
                                       << QByteArray(SIGNAL(gotDeviceState(qulonglong, QueltoteDevice::DeviceState)))
                                       << QStringList{"2"} << "";
        // A number that is passed on as it came, not mapped to another state.
        QTest::newRow("GetState 9 unchanged")
            << "GetState" << QByteArray("<SndState>") << u8(9) << true
            << QByteArray(SIGNAL(gotDeviceState(qulonglong, QueltoteDevice::DeviceState))) << QStringList{"9"} << "";
        QTest::newRow("GetBatVoltage") << "GetBatVoltage" << QByteArray("<SndBatVoltage>") << be16(4000) << true
                                       << QByteArray(SIGNAL(gotBatVoltage(qulonglong, ushort))) << QStringList{"4000"}
                                       << "Got BatVoltage: 4000";
        // The first two bytes, 0F A0, would decode to 4000; the surplus byte alone makes the
        // answer fail.
        QTest::newRow("GetBatVoltage, 3 bytes fail before decoding")
            << "GetBatVoltage" << QByteArray("<SndBatVoltage>") << QByteArray::fromHex("0FA000") << false
            << QByteArray(SIGNAL(gotBatVoltage(qulonglong, ushort))) << QStringList() << "";
        // The signal turns the non-zero byte into true, while the log keeps the raw 2.
        QTest::newRow("GetIsCharging 2") << "GetIsCharging" << QByteArray("<SndIsCharging>") << u8(2) << true
                                         << QByteArray(SIGNAL(gotIsCharging(qulonglong, bool))) << QStringList{"true"}
                                         << "Got IsCharging: 2";
        QTest::newRow("GetIsCharging 0") << "GetIsCharging" << QByteArray("<SndIsCharging>") << u8(0) << true
                                         << QByteArray(SIGNAL(gotIsCharging(qulonglong, bool))) << QStringList{"false"}
                                         << "";
        QTest::newRow("GetChgCurrent") << "GetChgCurrent" << QByteArray("<SndChgCurrent>") << u8(0x7F) << true
                                       << QByteArray(SIGNAL(gotChargingCurrent(qulonglong, uchar)))
                                       << QStringList{"127"} << "Got ChgCurrent: 127";
        // The same address appears in decimal as the signal argument and in hex in the log.
        QTest::newRow("GetBtAddress") << "GetBtAddress" << QByteArray("<SndBtAddr>") << be64(0xA1B2C3D4E5F6ull) << true
                                      << QByteArray(SIGNAL(gotBtAddress(qulonglong, qulonglong)))
                                      << QStringList{QString::number(0xA1B2C3D4E5F6ull)}
                                      << "Got bt address: a1b2c3d4e5f6";
        QTest::newRow("GetBtleAddress") << "GetBtleAddress" << QByteArray("<SndBtleAddr>") << be64(1234567) << true
                                        << QByteArray(SIGNAL(gotBtleAddress(qulonglong, qulonglong)))
                                        << QStringList{"1234567"} << "Got Btle Address: 1234567";
        // All 64 bits set: the value must pass through unsigned, as a signed reading would give
        // -1.
        QTest::newRow("GetDecaEUI") << "GetDecaEUI" << QByteArray("<SndDecaEUI>") << be64(0xFFFFFFFFFFFFFFFFull) << true
                                    << QByteArray(SIGNAL(gotDecaEUI(qulonglong, qulonglong)))
                                    << QStringList{"18446744073709551615"} << "Got GetDecaEUI  18446744073709551615";
        QTest::newRow("GetDecaNID") << "GetDecaNID" << QByteArray("<SndDecaNID>") << be64(42) << true
                                    << QByteArray(SIGNAL(gotDecaNID(qulonglong, qulonglong))) << QStringList{"42"}
                                    << "Got GetDecaNID  42";
        // 0x400030 is 4194304 + 48 = 4194352, the decimal number in the log line.
        QTest::newRow("GetFeatures") << "GetFeatures" << QByteArray("<SndFeatures>") << be64(0x400030) << true
                                     << QByteArray(SIGNAL(gotDeviceFeatures(qulonglong, qulonglong)))
                                     << QStringList{QString::number(0x400030)} << "Got GetFeatures  4194352";
        QTest::newRow("GetFeatures, 9 bytes")
            << "GetFeatures" << QByteArray("<SndFeatures>") << be64(1) + u8(0) << false
            << QByteArray(SIGNAL(gotDeviceFeatures(qulonglong, qulonglong))) << QStringList() << "";
        QTest::newRow("GetConnectedInterfaces")
            << "GetConnectedInterfaces" << QByteArray("<SndConnected>") << u8(3) << true
            << QByteArray(SIGNAL(gotConnectedInterfaces(qulonglong, uchar))) << QStringList{"3"} << "";
    }
    void decoding()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, answerTag);
        QFETCH(QByteArray, data);
        QFETCH(bool, done);
        QFETCH(QByteArray, signal);
        QFETCH(QStringList, args);
        QFETCH(QString, logLine);

        const quint64 serial = freshSerial();
        std::unique_ptr<Message> m(makeQuery(kind, serial));
        QVERIFY(m);
        const QByteArray request = m->Compose();
        std::unique_ptr<QSignalSpy> spy;
        if (!signal.isEmpty()) {
            // The spy is attached by the signature text from the table, so isValid() catches a row
            // whose signal the message does not have.
            spy.reset(new QSignalSpy(m.get(), signal.constData()));
            QVERIFY(spy->isValid());
        }
        QSignalSpy finished(m.get(), &Message::messageDone);
        QSignalSpy failed(m.get(), &Message::messageFailed);

        LogCapture log;
        // The answer repeats the number taken from the request, whatever the counter of this
        // serial has reached.
        QCOMPARE(m->tryToParse(frame(quint8(request.at(5)), answerTag, data)), done);
        QCOMPARE(m->done(), done);
        // An answer with the right number settles the message either way: it is done or failed,
        // never both and never still waiting.
        QCOMPARE(m->failed(), !done);
        QCOMPARE(finished.count(), done ? 1 : 0);
        QCOMPARE(failed.count(), done ? 0 : 1);
        if (spy) {
            QCOMPARE(spy->count(), done ? 1 : 0);
            if (done) {
                const QList<QVariant> emitted = spy->first();
                // The first argument is the serial of the device asked, so the table's arguments
                // are compared from index 1 on.
                QCOMPARE(emitted.first().toULongLong(), serial);
                QStringList got;
                for (int i = 1; i < emitted.size(); ++i)
                    got << argText(emitted.at(i));
                QCOMPARE(got, args);
            }
        }
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // GetSerial is the exception: it adopts the serial from the answer, and messageDone
        // already carries the new one instead of the serial it was created with.
        if (kind == "GetSerial") {
            QCOMPARE(m->getDeviceSerial(), quint64(0x12345678));
            QCOMPARE(finished.first().first().toULongLong(), quint64(0x12345678));
        }
    }

    void currentValues()
    {
        const quint64 serial = freshSerial();
        GetCurrentValues query(serial, 2);
        const QByteArray request = query.Compose();
        QSignalSpy values(&query, &GetCurrentValues::gotCurrentValue);
        // A 4-byte sample number comes first, then a 2-byte track id and a 4-byte value for each
        // track: 4 + 2 * 6 = 16 bytes.
        const QByteArray data =
            be32(1234) + be16(Track::MS5637_TEMP) + be32(0xFFFFFFFF) + be16(Track::BLE_HEARTRATE) + be32(0xFFFFFFFF);
        QCOMPARE(data.size(), 16);

        // Exactly 6n + 4 answer bytes.
        GetCurrentValues shortAnswer(freshSerial(), 2);
        shortAnswer.Compose();
        QVERIFY(!shortAnswer.tryToParse(frame(0, "<SndCurVal>", data.left(15))));
        QVERIFY(shortAnswer.failed());

        LogCapture log;
        QVERIFY(query.tryToParse(frame(quint8(request.at(5)), "<SndCurVal>", data)));
        QVERIFY(query.done());
        QCOMPARE(values.count(), 2);
        QCOMPARE(values.at(0).at(0).toULongLong(), serial);
        QCOMPARE(values.at(0).at(1).value<ushort>(), ushort(Track::MS5637_TEMP));
        QCOMPARE(values.at(0).at(2).toUInt(), 1234u);
        // Both entries carry the bits 0xFFFFFFFF and the track id decides how to read them. For
        // this track they are -1, times 0.01; for the next one they are 4294967295.
        QCOMPARE(values.at(0).at(3).toDouble(), -0.01);        // signed, scale 0.01
        QCOMPARE(values.at(1).at(3).toDouble(), 4294967295.0); // unsigned, scale 1
        QVERIFY(log.contains(
            QStringLiteral("Serial:%1 \t\t id: 211 sample: 1234 value: -0.01").arg(QString::number(serial, 16))));
    }

    // Each row breaks off at a different field: the sample number, a track id and a value. All are
    // shorter than the 16 bytes that two tracks take.
    void currentValuesStopAtTheFirstUnreadableEntry_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<QString>("logLine");
        const QByteArray entry = be16(Track::MS5637_TEMP) + be32(100);
        QTest::newRow("no sample number") << be16(1) << 0 << "GetCurrentValues failed to parse sampleNumber";
        QTest::newRow("no track id") << be32(7) + u8(2) << 0
                                     << "GetCurrentValues failed to parse track id for track: 0";
        // The first entry is complete and has been announced by the time the second breaks off, so
        // one signal is expected although the parse fails. The index in the log counts from 0.
        QTest::newRow("second value short")
            << be32(7) + entry + be16(Track::MS5637_TEMP) + be16(1) << 1 << "GetCurrentValues failed to parse track: 1";
    }
    void currentValuesStopAtTheFirstUnreadableEntry()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, emitted);
        QFETCH(QString, logLine);
        GetCurrentValues query(freshSerial(), 2);
        query.Compose();
        QSignalSpy values(&query, &GetCurrentValues::gotCurrentValue);
        LogCapture log;
        // The decoder is called directly, without a frame, so that the short data reaches its
        // field-by-field checks.
        QVERIFY(!query.tryToParseResponseData(data, 0, data.size()));
        QCOMPARE(values.count(), emitted);
        QVERIFY(log.contains(logLine));
        QVERIFY(log.contains("GetCurrentValues failed to parse response data"));
    }

    void comTest_data()
    {
        QTest::addColumn<int>("firstNumber");
        QTest::newRow("from 10") << 10;
        // The hundred answers run through 250 to 255 and go on with 0 to 93.
        QTest::newRow("across the wrap") << 250;
    }
    void comTest()
    {
        QFETCH(int, firstNumber);
        const quint64 serial = freshSerial();
        // Each message composed for this serial moves its counter on by one, so the test request
        // gets exactly firstNumber.
        for (int i = 0; i < firstNumber; ++i)
            GetState(serial).Compose();
        GetComTest test(serial);
        // Long enough for the timer not to fire while the blocks are fed in.
        test.setRetryTime(60000);
        const QByteArray request = test.Compose();
        QCOMPARE(int(quint8(request.at(5))), firstNumber);
        test.startRetryTimer();
        QSignalSpy done(&test, &Message::messageDone);
        QTimer* timer = test.findChild<QTimer*>();

        const QByteArray block(GetComTest::kBlockSize, '{');
        for (int i = 0; i < 100; ++i) {
            // The cast keeps the low byte, so 250 + 6 becomes 0, just as the one-byte number in
            // the frame wraps.
            const quint8 number = quint8(firstNumber + i);
            // The previous number no longer matches.
            QVERIFY(!test.tryToParse(frame(quint8(number - 1), "<SndComTest>", block)));
            QVERIFY(test.tryToParse(frame(number, "<SndComTest>", block)));
            QCOMPARE(test.getBlocksReceived(), quint32(i + 1));
            // Blocks 1 to 99 leave the message open with its timer running; only the hundredth
            // completes it, announces it once and stops the timer.
            if (i < 99) {
                QVERIFY(!test.done());
                QVERIFY(timer->isActive());
                QCOMPARE(done.count(), 0);
            }
        }
        QVERIFY(test.done());
        QVERIFY(!test.failed());
        QCOMPARE(done.count(), 1);
        QVERIFY(!timer->isActive());
    }

    void comTestRestartsItsRetryTimerAfterEachAnswer()
    {
        GetComTest test(freshSerial());
        test.setRetryTime(1000);
        const QByteArray request = test.Compose();
        test.startRetryTimer();
        QTimer* timer = test.findChild<QTimer*>();
        // Stopped here, so only a restart by the answer makes it run again.
        timer->stop();
        QVERIFY(test.tryToParse(frame(quint8(request.at(5)), "<SndComTest>", QByteArray(4096, '{'))));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
    }

    void comTestFailsOnABadByte()
    {
        GetComTest test(freshSerial());
        const QByteArray request = test.Compose();
        QByteArray block(4096, '{');
        // One wrong byte near the end of 4096 gives the logged 4095 good and 1 bad, so checking
        // goes through the whole block. A single error is enough to fail the message.
        block[4000] = '}';
        LogCapture log;
        QVERIFY(!test.tryToParse(frame(quint8(request.at(5)), "<SndComTest>", block)));
        QVERIFY(test.failed());
        QVERIFY(log.contains(" Com Test success: 4095, errors: 1"));
    }

    // The answers are built with number 0, which fits because each message is the first one of a
    // fresh serial. The byte after OK fails since no answer data is expected, while a different
    // number leaves the message waiting.
    void testMessageWithoutAnswerDataIsAPlainRequest_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("state");
        QTest::newRow("OK") << okFrame(0) << "done";
        QTest::newRow("OK and a byte") << okFrame(0, u8(0)) << "failed";
        QTest::newRow("NOK") << nokFrame(0, -9) << "failed";
        QTest::newRow("another number") << okFrame(3) << "waiting";
    }
    void testMessageWithoutAnswerDataIsAPlainRequest()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, state);
        // Both classes must react in the same way; they differ only in the tag they send.
        for (bool invalid : {false, true}) {
            std::unique_ptr<Message> m;
            if (invalid)
                m.reset(new InvalidMessage(freshSerial()));
            else
                m.reset(new TestMessage(freshSerial(), "<Ping>", "<OK>", QByteArray(), 0));
            const QByteArray request = m->Compose();
            QCOMPARE(request, frame(0, invalid ? "<FooBarz>" : "<Ping>"));
            m->tryToParse(answer);
            // For "waiting" both comparisons expect false, so the message must be neither done nor
            // failed.
            QCOMPARE(m->done(), state == "done");
            QCOMPARE(m->failed(), state == "failed");
        }
    }

    void testMessageWithLongAnswer()
    {
        // The request carries two 4-byte values, and the last argument is the length expected of
        // the answer data: 2048 bytes here, 0 for the plain request above.
        TestMessage m(freshSerial(), "<GetFlashPages>", "<SndFlashPages>", be32(0x100) + be32(0x101), 2048);
        m.Compose();
        QVERIFY(m.tryToParse(frame(0, "<SndFlashPages>", QByteArray(2048, '\xA5'))));
        QVERIFY(m.done());
    }
};

QUELTO_TEST_CLASS(QueriesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Queries.moc"
