// Video mappings: properties, change announcements, stream form and damaged streams.
#include "support/TestRegistry.h"

#include "Datalayer/Storable.h"
#include "Datalayer/VideoMapping.h"

#include <QBuffer>
#include <QDataStream>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Both directions go through Storable::prepareStream, so the stream settings of writer and reader
// agree. The tests use these bytes as reference for the other forms.
QByteArray written(const VideoMapping& mapping)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(out);
    out << mapping;
    return bytes;
}

} // namespace

// Most tests compare whole byte arrays, because a mapping's id is not read back through a getter
// here; the damaged input tests also pin the log messages.
class VideoMappingTest : public QObject
{
    Q_OBJECT
private slots:
    void fileNameIsTheLastPartOfTheLocalPath_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("local file") << QUrl::fromLocalFile("/data/run1.mp4") << "run1.mp4";
        QTest::newRow("blank and umlaut") << QUrl::fromLocalFile("/data/Spiel 2/Tor ü.MOV") << "Tor ü.MOV";
        // A URL that is not a local file has no local path, so the name is empty while the URL
        // itself is kept unchanged.
        QTest::newRow("not a local file") << QUrl("https://example.org/run1.mp4") << "";
        QTest::newRow("empty") << QUrl() << "";
    }
    void fileNameIsTheLastPartOfTheLocalPath()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, fileName);
        VideoMapping mapping(nullptr, 0x5A, url);
        QCOMPARE(mapping.getVideoUrl(), url);
        QCOMPARE(mapping.getVideoFileName(), fileName);
        QCOMPARE(mapping.property("videoFileName").toString(), fileName);
        QCOMPARE(mapping.getOffset(), 0);
    }

    void settersAnnounceEveryChangeWithoutNotifySignals()
    {
        // Declared before the mapping, so the mapping is destroyed first and leaves its parent. In
        // the other order the parent would delete an object on the stack.
        QObject owner;
        VideoMapping mapping(&owner, 1, QUrl::fromLocalFile("/data/run1.mp4"));
        QCOMPARE(mapping.parent(), &owner);
        QSignalSpy changed(&mapping, &VideoMapping::persistenChanged);
        QSignalSpy offsetSpy(&mapping, &VideoMapping::offsetChanged);
        QSignalSpy urlSpy(&mapping, &VideoMapping::videoUrlChanged);
        QSignalSpy nameSpy(&mapping, &VideoMapping::videoFileNameChanged);

        mapping.setOffset(250);
        mapping.setOffset(250); // unchanged: the measurement still saves
        // Writing through the property system must reach the setter and so counts as a change too.
        QVERIFY(mapping.setProperty("offset", -40));
        mapping.setVideoUrl(QUrl::fromLocalFile("/data/run2.mp4"));
        mapping.setVideoUrl(QUrl::fromLocalFile("/data/run2.mp4"));

        // One announcement for each call: three for the offset (250, 250, -40) and two for the
        // URL, repeats included.
        QCOMPARE(changed.count(), 5);
        QCOMPARE(mapping.getOffset(), -40);
        QCOMPARE(mapping.getVideoFileName(), QString("run2.mp4"));
        // The counts cannot be negative, so a sum of zero means that none of the three signals was
        // sent.
        QCOMPARE(offsetSpy.count() + urlSpy.count() + nameSpy.count(), 0);
    }

    void streamFormHoldsVersionIdUrlAndOffset()
    {
        const QUrl url = QUrl::fromLocalFile("/data/run1.mp4");
        VideoMapping mapping(nullptr, 0x1A2B, url);
        mapping.setOffset(-1500);
        const QByteArray bytes = written(mapping);
        const QByteArray encoded = url.toEncoded();
        // Version, id, URL length, encoded URL and offset: 8 + 8 + 4 + 21 + 4 = 45 bytes.
        QCOMPARE(bytes.size(), 8 + 8 + 4 + encoded.size() + 4);
        // 0x0134139b is 20190107, the version number written in front of each mapping.
        QCOMPARE(bytes.left(8).toHex(), QByteArray("000000000134139b"));
        QCOMPARE(bytes.mid(8, 8).toHex(), QByteArray("0000000000001a2b"));
        QCOMPARE(bytes.mid(16, 4).toHex(), QByteArray("00000015")); // length of file:///data/run1.mp4
        QCOMPARE(bytes.mid(20, encoded.size()), encoded);
        QCOMPARE(bytes.right(4).toHex(), QByteArray("fffffa24")); // -1500
    }

    void mappingRoundTrips_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("offset");
        QTest::newRow("negative offset") << QUrl::fromLocalFile("/data/run1.mp4") << -1500;
        // The # must travel percent-encoded, or the rest of the name would be read back as a
        // fragment. The offset is the largest int.
        QTest::newRow("non-ASCII path") << QUrl::fromLocalFile("/data/Läufe/Lauf #2.mp4") << 2147483647;
        // The smallest int, written as a subtraction because 2147483648 does not fit an int
        // literal.
        QTest::newRow("empty url") << QUrl() << int(-2147483647 - 1);
    }
    void mappingRoundTrips()
    {
        QFETCH(QUrl, url);
        QFETCH(int, offset);
        // The id has its top bit set, so it would show a reader or writer that squeezes it into
        // fewer bits.
        VideoMapping original(nullptr, 0xFEDCBA9876543210ull, url);
        original.setOffset(offset);
        QByteArray bytes = written(original);

        // Reading into an existing mapping.
        VideoMapping read;
        {
            QDataStream in(bytes);
            Storable::prepareStream(in);
            in >> read;
            QCOMPARE(in.status(), QDataStream::Ok);
            QVERIFY(in.atEnd());
        }
        QCOMPARE(read.getVideoUrl(), url);
        QCOMPARE(read.getOffset(), offset);
        // Writing the copy again also checks the id, which the getters above do not cover.
        QCOMPARE(written(read), bytes);

        // The pointer forms, as the measurement's list uses them.
        QByteArray viaPointer;
        {
            QDataStream out(&viaPointer, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            out << static_cast<const VideoMapping*>(&original);
        }
        QCOMPARE(viaPointer, bytes);
        QDataStream in(bytes);
        Storable::prepareStream(in);
        VideoMapping* created = nullptr;
        in >> created;
        std::unique_ptr<VideoMapping> owner(created);
        QVERIFY(created);
        // The reader creates the mapping without a parent, so the caller owns it until it is given
        // one.
        QCOMPARE(created->parent(), nullptr);
        QCOMPARE(created->getVideoUrl(), url);
        QCOMPARE(created->getOffset(), offset);
    }

    // The expected value comes from QUrl's own stream operator, not from a fixed text. The
    // mapping's length-checked read must therefore give the same result, also for bytes that are
    // not valid UTF-8.
    void urlReadsAsTheToolkitReadsIt_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("file") << QByteArray("file:///data/run1.mp4");
        QTest::newRow("percent-encoded") << QByteArray("file:///data/L%C3%A4ufe/a%20b.mp4");
        QTest::newRow("latin-1 byte") << QByteArray("file:///data/\xe4.mp4");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("clips/run1.mp4");
    }
    void urlReadsAsTheToolkitReadsIt()
    {
        QFETCH(QByteArray, encoded);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            // Lays out the record by hand, since a QUrl could not be made to write some of these
            // byte sequences unchanged.
            out << qint64(20190107) << quint64(7) << encoded << qint32(3);
        }
        QDataStream toolkit(bytes);
        Storable::prepareStream(toolkit);
        qint64 version;
        quint64 id;
        QUrl expected;
        // Steps over version and id so that Qt's operator starts at the URL; the offset is left
        // unread.
        toolkit >> version >> id >> expected;

        QDataStream in(bytes);
        Storable::prepareStream(in);
        VideoMapping read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read.getVideoUrl(), expected);
    }

    void damagedStreamFailsWithoutAllocatingForIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        VideoMapping mapping(nullptr, 0x42, QUrl::fromLocalFile("/data/run1.mp4"));
        mapping.setOffset(-1500);
        const QByteArray full = written(mapping);
        const int past = int(QDataStream::ReadPastEnd);
        const int corrupt = int(QDataStream::ReadCorruptData);
        QTest::newRow("empty") << QByteArray() << past;
        QTest::newRow("in the version") << full.left(3) << past;
        QTest::newRow("after the version") << full.left(8) << past;
        QTest::newRow("in the id") << full.left(12) << past;
        QTest::newRow("after the id") << full.left(16) << past;
        QTest::newRow("in the url length") << full.left(18) << past;
        // Of the URL's 21 bytes only 5 are left. The length is checked before the text is read, so
        // the status is corrupt data and not the end of the stream, as in the cuts inside
        // fixed-size fields.
        QTest::newRow("in the url") << full.left(25) << corrupt; // length larger than what is left
        QTest::newRow("after the url") << full.left(full.size() - 4) << past;
        QTest::newRow("in the offset") << full.left(full.size() - 1) << past;
        QByteArray hostile = full.left(16);
        hostile += QByteArray::fromHex("7ffffff0") + "file:///x";
        QTest::newRow("hostile url length") << hostile << corrupt;
        QByteArray huge = full.left(16);
        huge += QByteArray::fromHex("fffffffe") + QByteArray(64, 'x');
        QTest::newRow("url length near 4 GiB") << huge << corrupt;
        // The explicit size 22 keeps the final zero byte, at which a plain C string would end.
        QTest::newRow("garbage") << QByteArray("\x13\x37garbage!garbage!\xff\xff\xff\x00", 22) << corrupt;
    }
    void damagedStreamFailsWithoutAllocatingForIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        // Qt Test fails a test whose expected message does not appear, so the length message is
        // announced just for the rows that are refused by the length check. The message after it
        // is expected for each row.
        if (status == int(QDataStream::ReadCorruptData))
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record length \\d+ exceeds the \\d+ bytes left"));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QString(" Failed to read video mapping, stream status %1").arg(status)));
        QDataStream in(bytes);
        Storable::prepareStream(in);
        // Starts from a non-null value that must not be followed, so the null at the end proves
        // that the reader set it. A failed read here yields no object, unlike the component
        // reader, which hands out a blank one.
        VideoMapping* created = reinterpret_cast<VideoMapping*>(quintptr(1));
        in >> created;
        QCOMPARE(int(in.status()), status);
        QCOMPARE(created, nullptr);
    }

    void hostileListCountFailsBeforeReadingMappings()
    {
        // How a record reads its list of mappings: a bounded count, then each one.
        VideoMapping mapping(nullptr, 1, QUrl::fromLocalFile("/a.mp4"));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            out << quint32(0x40000000) << mapping;
        }
        QDataStream in(bytes);
        Storable::prepareStream(in);
        // Starts at 99 so that the zero after the refusal shows the count was reset; a caller
        // looping up to it then reads nothing.
        quint32 count = 99;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ Record count 1073741824 exceeds"));
        QVERIFY(!Storable::readCount(in, count, VideoMapping::minimumStreamSize));
        QCOMPARE(count, 0u);
        QCOMPARE(in.status(), QDataStream::ReadCorruptData);

        // The same mapping behind a true count of 1: its 37 bytes satisfy the bound, so the
        // refusal above came from the count and not from the data.
        QDataStream honest(QByteArray::fromHex("00000001") + bytes.mid(4));
        Storable::prepareStream(honest);
        QVERIFY(Storable::readCount(honest, count, VideoMapping::minimumStreamSize));
        QCOMPARE(count, 1u);
    }
};

QUELTO_TEST_CLASS(VideoMappingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_VideoMapping.moc"
