// The big-endian codec shared by payloads, answers and device sample data.
#include "Communication/Messages/Message.h"
#include "Helper.h"
#include "support/TestRegistry.h"

#include <QtTest>

// Stands outside the namespace because the macro specializes a template of Qt's, which has to be
// done at global scope.
Q_DECLARE_METATYPE(quint64)

namespace QUELTO_TEST_FILE {

// The rows give the bytes, the expected value and whether the read succeeds. One rule runs through
// all the reads: a field that is there in full moves offset behind it, and one that does not fit
// leaves offset where it was.
class MessageCodecTest : public QObject
{
    Q_OBJECT
private slots:
    void unsignedReads_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("start");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("value");
        QTest::addColumn<quint64>("offsetAfter");

        // Nine different bytes, so a wrong offset or byte order gives another number. The u16 at
        // offset 0 is 0x01 * 256 + 0x02 = 258.
        const QByteArray nine = QByteArray::fromHex("0102030405060708FF");
        QTest::newRow("u8") << 1 << nine << quint64(8) << true << quint64(0xFF) << quint64(9);
        QTest::newRow("u16") << 2 << nine << quint64(0) << true << quint64(0x0102) << quint64(2);
        QTest::newRow("u32") << 4 << nine << quint64(1) << true << quint64(0x02030405) << quint64(5);
        QTest::newRow("u40") << 5 << nine << quint64(0) << true << quint64(0x0102030405ull) << quint64(5);
        QTest::newRow("u64") << 8 << nine << quint64(1) << true << quint64(0x02030405060708FFull) << quint64(9);
        // Reads past the end: ok false, 0, offset unchanged.
        QTest::newRow("u8 at end") << 1 << nine << quint64(9) << false << quint64(0) << quint64(9);
        QTest::newRow("u16 one byte before end") << 2 << nine << quint64(8) << false << quint64(0) << quint64(8);
        QTest::newRow("u32 three left") << 4 << nine << quint64(6) << false << quint64(0) << quint64(6);
        QTest::newRow("u40 four left") << 5 << nine << quint64(5) << false << quint64(0) << quint64(5);
        QTest::newRow("u64 one short") << 8 << nine << quint64(2) << false << quint64(0) << quint64(2);
        QTest::newRow("offset beyond data") << 2 << nine << quint64(1000) << false << quint64(0) << quint64(1000);
        // Offset plus width wraps round to 0 here, so a bounds check made on that sum would let
        // the read through.
        QTest::newRow("huge offset") << 1 << nine << ~quint64(0) << false << quint64(0) << ~quint64(0);
        QTest::newRow("empty data") << 1 << QByteArray() << quint64(0) << false << quint64(0) << quint64(0);
    }
    void unsignedReads()
    {
        QFETCH(int, width);
        QFETCH(QByteArray, data);
        QFETCH(quint64, start);
        QFETCH(bool, ok);
        QFETCH(quint64, value);
        QFETCH(quint64, offsetAfter);

        quint64 offset = start;
        // Starts as the opposite of the expected result, so a function that never sets it fails
        // the row.
        bool readOk = !ok;
        quint64 got = 0;
        switch (width) {
        case 1:
            got = Message::parseUInt8(data, offset, &readOk);
            break;
        case 2:
            got = Message::parseUInt16(data, offset, &readOk);
            break;
        case 4:
            got = Message::parseUInt32(data, offset, &readOk);
            break;
        case 5:
            got = Message::parseUnsigned5Bytes(data, offset, &readOk);
            break;
        case 8:
            got = Message::parseUInt64(data, offset, &readOk);
            break;
        }
        QCOMPARE(readOk, ok);
        QCOMPARE(got, value);
        QCOMPARE(offset, offsetAfter);

        // ok may be left out.
        offset = start;
        // Without ok a failed read still returns 0, so a caller can tell it from a real zero only
        // by the unmoved offset.
        if (width == 2)
            QCOMPARE(quint64(Message::parseUInt16(data, offset)), value);
    }

    void scalarValues_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::addColumn<quint64>("offsetAfter");

        QTest::newRow("w1 signed") << 1 << true << 1.0 << QByteArray::fromHex("80") << true << -128.0 << quint64(1);
        QTest::newRow("w1 unsigned") << 1 << false << 1.0 << QByteArray::fromHex("80") << true << 128.0 << quint64(1);
        // 0xFFFE is -2 as a signed 16-bit number, and the scale is applied after decoding: -2 *
        // 0.5 = -1.
        QTest::newRow("w2 signed scaled")
            << 2 << true << 0.5 << QByteArray::fromHex("FFFE") << true << -1.0 << quint64(2);
        QTest::newRow("w2 unsigned") << 2 << false << 1.0 << QByteArray::fromHex("FFFE") << true << 65534.0
                                     << quint64(2);
        // No built-in type has 24 bits, so the sign must be carried up from bit 23: 16777214 -
        // 16777216 = -2. In the next row bit 23 is clear and the value stays positive.
        QTest::newRow("w3 signed") << 3 << true << 1.0 << QByteArray::fromHex("FFFFFE") << true << -2.0 << quint64(3);
        QTest::newRow("w3 signed positive")
            << 3 << true << 1.0 << QByteArray::fromHex("7FFFFF") << true << 8388607.0 << quint64(3);
        QTest::newRow("w3 unsigned") << 3 << false << 1.0 << QByteArray::fromHex("FFFFFE") << true << 16777214.0
                                     << quint64(3);
        QTest::newRow("w4 signed 0.01") << 4 << true << 0.01 << QByteArray::fromHex("FFFFFFFF") << true << -0.01
                                        << quint64(4);
        QTest::newRow("w4 unsigned") << 4 << false << 1.0 << QByteArray::fromHex("FFFFFFFF") << true << 4294967295.0
                                     << quint64(4);
        // isSigned has no effect at width 5. All ones are read as 2^40 - 1 = 1099511627775, not as
        // -1, and then scaled by 2.
        QTest::newRow("w5 signed is unsigned")
            << 5 << true << 2.0 << QByteArray::fromHex("FFFFFFFFFF") << true << 2.0 * 1099511627775.0 << quint64(5);
        QTest::newRow("w8 signed") << 8 << true << 1.0 << QByteArray::fromHex("FFFFFFFFFFFFFFFD") << true << -3.0
                                   << quint64(8);
        QTest::newRow("w8 unsigned") << 8 << false << 1.0 << QByteArray::fromHex("0000000100000000") << true
                                     << 4294967296.0 << quint64(8);
        QTest::newRow("w2 one byte left")
            << 2 << true << 1.0 << QByteArray::fromHex("FF") << false << 0.0 << quint64(0);
        QTest::newRow("w3 two bytes left")
            << 3 << true << 1.0 << QByteArray::fromHex("FFFF") << false << 0.0 << quint64(0);
        // Unknown widths decode nothing but step over the field when it is there.
        QTest::newRow("w6 stepped over") << 6 << true << 1.0 << QByteArray::fromHex("01020304050607") << false << 0.0
                                         << quint64(6);
        // Stepping over an unknown width needs all its bytes. Only 2 of the 6 are there, so offset
        // stays 0.
        QTest::newRow("w6 short stays") << 6 << true << 1.0 << QByteArray::fromHex("0102") << false << 0.0
                                        << quint64(0);
        QTest::newRow("w0") << 0 << false << 1.0 << QByteArray::fromHex("01") << false << 0.0 << quint64(0);
        QTest::newRow("w200 stays") << 200 << false << 1.0 << QByteArray::fromHex("01") << false << 0.0 << quint64(0);
    }
    void scalarValues()
    {
        QFETCH(int, width);
        QFETCH(bool, isSigned);
        QFETCH(double, scale);
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        QFETCH(double, value);
        QFETCH(quint64, offsetAfter);

        quint64 offset = 0;
        bool readOk = !ok;
        const double got = Message::parseScalarValue(quint8(width), isSigned, scale, data, offset, &readOk);
        QCOMPARE(readOk, ok);
        // QCOMPARE allows doubles a tiny relative difference, so scaled rows do not hang on the
        // last bit. Against 0.0 it is exact, so failed reads must return zero itself.
        QCOMPARE(got, value);
        QCOMPARE(offset, offsetAfter);
    }

    void scalarValuesInSequenceReadTheRightBytes()
    {
        // A 3-byte field followed by a 2-byte one: the second decodes from its own bytes.
        const QByteArray data = QByteArray::fromHex("FFFFFE0102");
        quint64 offset = 0;
        bool ok = false;
        QCOMPARE(Message::parseScalarValue(3, true, 1.0, data, offset, &ok), -2.0);
        QVERIFY(ok);
        // Only an advance of exactly 3 gives 0x0102 = 258. An advance of 2 would read 0xFE01 =
        // 65025, and 4 would leave a single byte and fail.
        QCOMPARE(Message::parseScalarValue(2, false, 1.0, data, offset, &ok), 258.0);
        QVERIFY(ok);
        QCOMPARE(offset, quint64(5));
    }

    void firmwareText_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("offsetAfter");

        // The literal holds 15 characters and a NUL. Replacing index 14, the final 7, leaves 14
        // characters and 2 NULs. The lengths are passed because a plain C string would end at the
        // first NUL.
        QTest::newRow("14 chars and 2 NUL") << QByteArray("V1.2.3-20190107\0", 16).replace(14, 1, "\0", 1) << true
                                            << QString("V1.2.3-2019010") << quint64(16);
        // 17 characters, of which the field takes 16. The Q stays unread.
        QTest::newRow("16 chars, no NUL")
            << QByteArray("ABCDEFGHIJKLMNOPQ") << true << QString("ABCDEFGHIJKLMNOP") << quint64(16);
        QTest::newRow("NUL first") << QByteArray(16, '\0') << true << QString() << quint64(16);
        // 0xE9 followed by a t is not valid UTF-8, so the text comes out right only if each byte
        // is taken as one Latin-1 character.
        QTest::newRow("latin1") << QByteArray("\xE9t\xE9").append(QByteArray(13, '\0')) << true
                                << QString::fromLatin1("\xE9t\xE9") << quint64(16);
        // A field cut short gives a dash, which sets it apart from an empty text, a valid result
        // with ok set.
        QTest::newRow("15 bytes") << QByteArray(15, 'x') << false << QString("-") << quint64(0);
    }
    void firmwareText()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(quint64, offsetAfter);
        quint64 offset = 0;
        bool readOk = !ok;
        QCOMPARE(Message::parseFirmware(data, offset, &readOk), text);
        QCOMPARE(readOk, ok);
        QCOMPARE(offset, offsetAfter);
    }

    void crc_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<int>("len");
        QTest::addColumn<bool>("sound");

        // CRC-16/ARC of "123456789" is 0xBB3D.
        const QByteArray check = QByteArray("xx123456789") + QByteArray::fromHex("BB3D") + "tail";
        // The CRC stands directly behind the checked range, high byte first: offset 2 and length 9
        // cover indexes 2 to 10, and BB 3D is at 11 and 12. The tail must not matter.
        QTest::newRow("sound") << check << quint64(2) << 9 << true;
        QByteArray flipped = check;
        // Index 5 is the digit 4, which becomes 5, while the CRC is left as it was.
        flipped[5] = char(flipped[5] ^ 0x01);
        QTest::newRow("one bit flipped in data") << flipped << quint64(2) << 9 << false;
        QByteArray flippedCrc = check;
        flippedCrc[12] = char(flippedCrc[12] ^ 0x80);
        QTest::newRow("one bit flipped in crc") << flippedCrc << quint64(2) << 9 << false;
        // Cuts behind index 11, so only the first CRC byte remains.
        QTest::newRow("crc byte missing") << check.left(12) << quint64(2) << 9 << false;
        QTest::newRow("too short") << QByteArray("12") << quint64(0) << 9 << false;
        QTest::newRow("offset past end") << check << quint64(100) << 1 << false;
        QTest::newRow("huge offset") << check << ~quint64(0) << 1 << false;
        // This CRC starts from 0, so over no bytes it is still 0 and matches the two zero bytes.
        QTest::newRow("empty range, zero crc") << QByteArray::fromHex("0000") << quint64(0) << 0 << true;
    }
    void crc()
    {
        QFETCH(QByteArray, stream);
        QFETCH(quint64, offset);
        QFETCH(int, len);
        QFETCH(bool, sound);
        QCOMPARE(Message::checkCRC(stream, offset, quint16(len)), sound);
    }
};

QUELTO_TEST_CLASS(MessageCodecTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MessageCodec.moc"
