// The bounded reads every record reader uses: counts and lengths from a file
// are checked against the bytes left before anything is allocated for them.
#include "support/TestRegistry.h"

#include "Datalayer/Storable.h"

#include <QBuffer>
#include <QDataStream>
#include <QRegularExpression>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// Returns what write puts into a prepared stream. QDataStream writes through to the array without
// holding data back, so bytes is complete at the return although out still exists.
QByteArray streamed(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(out);
    write(out);
    return bytes;
}

} // namespace

class StorableBoundedReadTest : public QObject
{
    Q_OBJECT
private slots:
    void recordStreamsUseTheFixedFormat()
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // All three settings start out different from the ones expected below, so a prepareStream
        // that left one untouched would be caught.
        out.setVersion(QDataStream::Qt_1_0);
        out.setByteOrder(QDataStream::LittleEndian);
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        Storable::prepareStream(out);
        QCOMPARE(out.version(), int(QDataStream::Qt_5_12));
        QCOMPARE(out.byteOrder(), QDataStream::BigEndian);
        QCOMPARE(out.floatingPointPrecision(), QDataStream::DoublePrecision);
        // At double precision the stream widens a float to eight bytes, so both values come out as
        // 3ff0000000000000. At single precision each would take four bytes, 3f800000.
        out << 1.0 << float(1.0);
        QCOMPARE(bytes.toHex(), QByteArray("3ff00000000000003ff0000000000000"));
    }

    void countIsCheckedAgainstTheBytesLeft_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<qint64>("perElement");
        QTest::addColumn<int>("bytesAfter");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero") << 0u << qint64(8) << 0 << true;
        QTest::newRow("exactly enough") << 3u << qint64(8) << 24 << true;
        QTest::newRow("one element short") << 3u << qint64(8) << 23 << false;
        QTest::newRow("hostile") << 0xFFFFFFFFu << qint64(1) << 16 << false;
        // 0xFFFFFFFF times 2^40 does not fit in 64 bits. A wrapped signed product would be -2^40,
        // which is below the 16 bytes left and would let the count through.
        QTest::newRow("hostile, large elements") << 0xFFFFFFFFu << (qint64(1) << 40) << 16 << false;
        QTest::newRow("no size given counts one byte") << 4u << qint64(0) << 4 << true;
    }
    void countIsCheckedAgainstTheBytesLeft()
    {
        QFETCH(quint32, count);
        QFETCH(qint64, perElement);
        QFETCH(int, bytesAfter);
        QFETCH(bool, accepted);
        // The count itself takes four bytes and bytesAfter filler bytes follow, so the limit
        // concerns what is left once the count has been read: 3 elements of 8 bytes pass with 24
        // and fail with 23.
        const QByteArray bytes = streamed([&](QDataStream& s) { s << count; }) + QByteArray(bytesAfter, 'x');
        QDataStream in(bytes);
        Storable::prepareStream(in);
        // No row uses this value, so the comparison below shows that a refused count is set to
        // zero rather than left alone.
        quint32 read = 12345;
        if (!accepted)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record count \\d+ exceeds the \\d+ bytes left"));
        QCOMPARE(Storable::readCount(in, read, perElement), accepted);
        QCOMPARE(read, accepted ? count : 0u);
        QCOMPARE(in.status(), accepted ? QDataStream::Ok : QDataStream::ReadCorruptData);
    }

    void truncatedCountFails()
    {
        // Two of the four bytes of a quint32: running out of data is reported as ReadPastEnd, not
        // as ReadCorruptData. The explicit size is needed because the literal starts with a zero
        // byte.
        QDataStream in(QByteArray("\x00\x01", 2));
        quint32 count = 5;
        QVERIFY(!Storable::readCount(in, count, 1));
        QCOMPARE(count, 0u);
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
    }

    void byteArrayReadsAsTheToolkitWritesIt_data()
    {
        QTest::addColumn<QByteArray>("value");
        // QDataStream writes a null array as length ffffffff and an empty one as length 0.
        // QCOMPARE treats the two as equal, which is why the test compares isNull separately.
        QTest::newRow("null") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("bytes") << QByteArray("\x00\x01\xff data", 8);
        QTest::newRow("large") << QByteArray(100000, 'q');
    }
    void byteArrayReadsAsTheToolkitWritesIt()
    {
        QFETCH(QByteArray, value);
        // The 9 behind the value shows that the reader consumed exactly the value's bytes;
        // stopping early or late would yield another number.
        const QByteArray bytes = streamed([&](QDataStream& s) { s << value << qint32(9); });
        QDataStream in(bytes);
        Storable::prepareStream(in);
        QByteArray read("previous");
        QVERIFY(Storable::readBoundedByteArray(in, read));
        QCOMPARE(read, value);
        QCOMPARE(read.isNull(), value.isNull());
        qint32 after = 0;
        in >> after;
        QCOMPARE(after, 9);
    }

    void stringReadsAsTheToolkitWritesIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("null") << QString();
        QTest::newRow("empty") << QString("");
        QTest::newRow("umlauts") << QString("Läufer Ü");
        // The last character takes two UTF-16 units, so this string is 7 units, or 14 bytes, in
        // the stream.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("ball \xF0\x9F\x8F\x90");
    }
    void stringReadsAsTheToolkitWritesIt()
    {
        QFETCH(QString, value);
        // Characters are stored as 16-bit units in the stream's byte order, so a reader that
        // copied them unswapped would pass in one order only.
        for (QDataStream::ByteOrder order : {QDataStream::BigEndian, QDataStream::LittleEndian}) {
            QByteArray bytes;
            {
                QDataStream out(&bytes, QIODevice::WriteOnly);
                Storable::prepareStream(out);
                // This has to follow prepareStream, which sets big endian and would undo it.
                out.setByteOrder(order);
                out << value << qint32(9);
            }
            QDataStream in(bytes);
            Storable::prepareStream(in);
            in.setByteOrder(order);
            QString read("previous");
            QVERIFY(Storable::readBoundedString(in, read));
            QCOMPARE(read, value);
            QCOMPARE(read.isNull(), value.isNull());
            qint32 after = 0;
            in >> after;
            QCOMPARE(after, 9);
        }
    }

    void hostileLengthsFailBeforeAllocating_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asString");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("logged");
        const int corrupt = int(QDataStream::ReadCorruptData);
        // One below ffffffff, the marker for null, so this counts as a real length of 4294967294
        // with three bytes behind it.
        QTest::newRow("array near 4 GiB") << QByteArray::fromHex("fffffffe") + "abc" << false << corrupt << true;
        QTest::newRow("array one byte longer") << QByteArray::fromHex("00000004") + "abc" << false << corrupt << true;
        QTest::newRow("string near 2 GiB") << QByteArray::fromHex("7ffffffe") + "abcd" << true << corrupt << true;
        // All three bytes are present, so the bound holds; the length is refused because UTF-16
        // units take two bytes each, and no length message is expected.
        QTest::newRow("string odd length") << QByteArray::fromHex("00000003") + "abc" << true << corrupt << false;
        QTest::newRow("string longer than left") << QByteArray::fromHex("00000006") + "abcd" << true << corrupt << true;
        QTest::newRow("array cut in its length")
            << QByteArray::fromHex("0000") << false << int(QDataStream::ReadPastEnd) << false;
    }
    void hostileLengthsFailBeforeAllocating()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asString);
        QFETCH(int, status);
        QFETCH(bool, logged);
        if (logged)
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record length \\d+ exceeds"));
        QDataStream in(bytes);
        Storable::prepareStream(in);
        bool ok;
        if (asString) {
            QString s("previous");
            ok = Storable::readBoundedString(in, s);
            QVERIFY(s.isEmpty());
        } else {
            QByteArray b("previous");
            ok = Storable::readBoundedByteArray(in, b);
            QVERIFY(b.isEmpty());
        }
        QVERIFY(!ok);
        QCOMPARE(int(in.status()), status);
    }

    void failedStreamStaysFailed()
    {
        // Eight zero bytes would read as an empty array and a zero count, so the failures below
        // come from the preset status alone. Even a request for zero bytes fails, and the first
        // error is kept.
        QDataStream in(QByteArray::fromHex("0000000000000000"));
        in.setStatus(QDataStream::ReadPastEnd);
        QByteArray b;
        quint32 count = 0;
        QVERIFY(!Storable::checkBytesLeft(in, 0));
        QVERIFY(!Storable::readBoundedByteArray(in, b));
        QVERIFY(!Storable::readCount(in, count, 1));
        QCOMPARE(in.status(), QDataStream::ReadPastEnd);
    }
};

QUELTO_TEST_CLASS(StorableBoundedReadTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StorableBoundedRead.moc"
