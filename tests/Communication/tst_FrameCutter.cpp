// Cutting received bytes into frames: chunk sequences, binary answer data
// that holds the end token, the belt-scan push and the buffer bound.
#include "Communication/FrameCutter.h"
#include "Communication/Messages/AnswerLengths.h"
#include "Communication/Messages/Message.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageZoo.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Eight bytes that close a frame. The tests also plant them inside answer data, where they must
// not end it.
const QByteArray kEnd("</msg>\r\n");

// Feeds the chunks one after another, cutting after each as the receive
// path does; returns the frames and what stays buffered.
QList<QByteArray> feed(const QList<QByteArray>& chunks, QByteArray& buffer)
{
    // Only the frames of this call are collected, while buffer belongs to the caller and carries
    // its rest into the next call.
    QList<QByteArray> frames;
    for (const QByteArray& chunk : chunks) {
        buffer += chunk;
        QByteArray f;
        // One chunk can complete several frames, so cutting goes on until takeFrame finds no more.
        // For a + b + 7 bytes of c it succeeds twice and leaves the 7 bytes.
        while (FrameCutter::takeFrame(buffer, f))
            frames << f;
    }
    return frames;
}

QByteArray pageWithEndTokenAt(int offset)
{
    // The token overwrites 8 filler bytes, so the page stays 2048 bytes long. That holds for
    // offsets up to 2040; beyond that the page would grow and no longer match its fixed length.
    QByteArray page(2048, '\x5a');
    page.replace(offset, kEnd.size(), kEnd);
    return page;
}

} // namespace

// Most tests build byte sequences with frame(), run them through FrameCutter and compare both
// results: what was cut out and what stays in the buffer. The last test ties the cutter's length
// table to the messages, since a difference would make one side wait for data the other does not
// expect.
class FrameCutterTest : public QObject
{
    Q_OBJECT
private slots:
    void cutting_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QByteArray>("buffered");

        const QByteArray a = frame(1, "<SndState>", u8(2));
        const QByteArray b = frame(2, "<OK>");
        const QByteArray c = frame(3, "<SndBatVoltage>", be16(3712));
        QTest::newRow("two frames and a partial third")
            << QList<QByteArray>{a + b + c.left(7)} << QList<QByteArray>{a, b} << c.left(7);
        // The first cut falls inside the start token itself, after "<ms", so the token has to be
        // recognised across chunks.
        QTest::newRow("a frame over three chunks")
            << QList<QByteArray>{c.left(3), c.mid(3, 10), c.mid(13)} << QList<QByteArray>{c} << QByteArray();
        QTest::newRow("bytes before the start token travel with the frame")
            << QList<QByteArray>{QByteArray("noise") + a} << QList<QByteArray>{QByteArray("noise") + a} << QByteArray();
        // The first end token closes a frame even with no start token before it, so the stray
        // bytes leave as a frame of their own and do not spoil the one that follows.
        QTest::newRow("end token before the start token")
            << QList<QByteArray>{QByteArray("xx") + kEnd + a} << QList<QByteArray>{QByteArray("xx") + kEnd, a}
            << QByteArray();
        QTest::newRow("end token without a start token")
            << QList<QByteArray>{QByteArray("junk") + kEnd + QByteArray("tail")}
            << QList<QByteArray>{QByteArray("junk") + kEnd} << QByteArray("tail");
        QTest::newRow("an empty chunk") << QList<QByteArray>{QByteArray()} << QList<QByteArray>{} << QByteArray();

        const QByteArray page = frame(4, "<SndFlashPage>", pageWithEndTokenAt(100));
        QTest::newRow("page answer holding the end token, whole")
            << QList<QByteArray>{page + a} << QList<QByteArray>{page, a} << QByteArray();
        // This finds the planted token, not the closing one, because indexOf returns the first
        // match.
        const int inner = page.indexOf(kEnd);
        // The first cut leaves "</ms" at the end of one chunk and "g>\r\n" at the start of the
        // next; 1000 bytes follow, then the rest from inner + 1004.
        QTest::newRow("page answer split at the inner end token")
            << QList<QByteArray>{page.left(inner + 4), page.mid(inner + 4, 1000), page.mid(inner + 1004)}
            << QList<QByteArray>{page} << QByteArray();
        // The buffer already holds a whole end token, but only 600 of the 2048 data bytes: 100
        // before the token and 500 from it on. Cutting here would hand out a torn page.
        QTest::newRow("page answer whose data has not all arrived stays buffered")
            << QList<QByteArray>{page.left(inner + 500)} << QList<QByteArray>{} << page.left(inner + 500);
        // 10 + 8 + (4096 - 18) gives 4096 data bytes, the token included.
        const QByteArray comTest = frame(5, "<SndComTest>", QByteArray(10, 'a') + kEnd + QByteArray(4096 - 18, 'b'));
        QTest::newRow("communication-test answer holding the end token")
            << QList<QByteArray>{comTest} << QList<QByteArray>{comTest} << QByteArray();
        const QByteArray nok = frame(6, "<NOK>", QByteArray(1, '\x03'));
        QTest::newRow("negative answer") << QList<QByteArray>{nok + a} << QList<QByteArray>{nok, a} << QByteArray();

        const QByteArray text = QByteArray("A1B2C3D4E5F6,t2 RSSI:-60 TYPE:CONN NAME:Belt") + kEnd + "more";
        // The push carries its own length in two bytes before the text. Here it is 56: 44
        // characters, the 8-byte token and "more". The cutter must go by that number and pass over
        // the token inside.
        const QByteArray push = frame(7, "<PushBtleScan>", be16(quint16(text.size())) + text);
        QTest::newRow("belt-scan push holding the end token")
            << QList<QByteArray>{push.left(25), push.mid(25)} << QList<QByteArray>{push} << QByteArray();
        // Without a known length the first end token is all the cutter can go by, so the answer
        // ends after "ab" and "cd" comes out as a separate frame.
        QTest::newRow("answer of a variable length keeps the first end token")
            << QList<QByteArray>{frame(8, "<SndCurVal>", QByteArray("ab") + kEnd + "cd")}
            << QList<QByteArray>{frame(8, "<SndCurVal>", QByteArray("ab")), QByteArray("cd") + kEnd} << QByteArray();
    }

    void cutting()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QByteArray, buffered);
        QByteArray buffer;
        const QList<QByteArray> got = feed(chunks, buffer);
        // The sizes are compared first because a failed QCOMPARE leaves the test, which keeps
        // frames.at(i) within range below.
        QCOMPARE(got.size(), frames.size());
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got.at(i).toHex(), frames.at(i).toHex());
        // Hex keeps binary bytes readable when a comparison fails.
        QCOMPARE(buffer.toHex(), buffered.toHex());
    }

    void cuttingAtOffsetsLeavesTheBuffer()
    {
        const QByteArray a = frame(1, "<SndState>", u8(2));
        const QByteArray buffer = a + a + a.left(4);
        int offset = 0;
        QByteArray f;
        QVERIFY(FrameCutter::takeFrameAt(buffer, offset, f));
        QCOMPARE(f, a);
        QVERIFY(FrameCutter::takeFrameAt(buffer, offset, f));
        QCOMPARE(offset, 2 * a.size());
        // A failed call must leave the offset at the first uncut byte. The caller can then remove
        // everything before it and keep the partial frame.
        QVERIFY(!FrameCutter::takeFrameAt(buffer, offset, f));
        QCOMPARE(offset, 2 * a.size());
    }

    void endlessGarbageIsBoundedAndAValidFrameStillComesThrough()
    {
        LogCapture capture;
        QByteArray buffer;
        QList<QByteArray> frames;
        int dropped = 0;
        const QByteArray garbage(64 * 1024, 'g');
        // With the 83968-byte bound, one 64 KiB chunk fits and a second one exceeds it, so every
        // second round drops. 16 is even, so the loop ends just after a drop; an odd count would
        // leave a whole chunk in front of the valid frame and break the size check below.
        for (int i = 0; i < 16; ++i) { // 1 MiB without an end token
            frames += feed({garbage}, buffer);
            dropped += FrameCutter::boundBuffer(buffer, QStringLiteral("ttyACM0"));
            QVERIFY(buffer.size() <= FrameCutter::kMaxBufferSize);
        }
        QVERIFY(frames.isEmpty());
        QVERIFY(dropped > 0);
        const QByteArray a = frame(1, "<SndState>", u8(2));
        frames += feed({a}, buffer);
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().right(a.size()), a);
        // At most 4 old bytes may remain, one less than the five of "<msg>", which is the most an
        // unfinished start token can have.
        QVERIFY(frames.first().size() <= 4 + a.size());
        QVERIFY(capture.count(QStringLiteral(" Receive buffer of ttyACM0 exceeded 83968 bytes,"), QtWarningMsg) > 0);
    }

    void boundKeepsAnUnfinishedFrameFromItsStart()
    {
        QByteArray buffer = QByteArray(90000, 'g') + frame(1, "<SndFlashPage>", QByteArray(2048, 'p')).left(1000);
        // 91000 bytes are over the bound. Only the 90000 before the start token go, and the 1000
        // bytes of the begun page stay, so it can still be completed.
        QCOMPARE(FrameCutter::boundBuffer(buffer, QStringLiteral("x")), 90000);
        QVERIFY(buffer.startsWith("<msg>"));
        QByteArray small(100, 'g');
        QCOMPARE(FrameCutter::boundBuffer(small, QStringLiteral("x")), 0);
        QCOMPARE(small.size(), 100);
    }

    // What a reconnecting link's buffer keeps: only an answer still waiting
    // for fixed-length data is dropped, everything else is continued.
    void reconnectDropsOnlyAnAnswerWaitingForData_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("dropped");
        const QByteArray page = frame(4, "<SndFlashPage>", pageWithEndTokenAt(100));
        // The stray "xx" goes with the answer: the whole buffer is emptied, all 502 bytes.
        QTest::newRow("page answer short of its data") << QByteArray("xx") + page.left(500) << true;
        QTest::newRow("page answer holding an end token, short of its data") << page.left(200) << true;
        QTest::newRow("belt-scan push short of its text length") << frame(7, "<PushBtleScan>").left(20) << true;
        // All 2048 data bytes are there and only ">\r\n" is missing, so the answer no longer waits
        // for data and is kept.
        QTest::newRow("page answer with all data, short of its end token") << page.left(page.size() - 3) << false;
        QTest::newRow("frame of another kind") << QByteArray("<msg>\x05<SndSta", 12) << false;
        // The partial tag could still become "<SndFlashPage>", but until it is complete no length
        // is known, so nothing is dropped.
        QTest::newRow("start token whose tag has not arrived") << QByteArray("<msg>\x05<SndFla", 13) << false;
        QTest::newRow("bytes without a start token") << QByteArray("noise") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void reconnectDropsOnlyAnAnswerWaitingForData()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, dropped);
        LogCapture capture;
        // The call changes its argument, and the original is needed afterwards for the expected
        // size and content.
        QByteArray left = buffer;
        QCOMPARE(FrameCutter::dropUnfinishedAnswer(left, QStringLiteral("ttyACM0")), dropped ? buffer.size() : 0);
        QCOMPARE(left.toHex(), dropped ? QByteArray() : buffer.toHex());
        const QString warning = QStringLiteral(" Receive buffer of ttyACM0 held an unfinished answer of its previous "
                                               "connection, %1 bytes dropped")
                                    .arg(buffer.size());
        QCOMPARE(capture.count(warning, QtWarningMsg), dropped ? 1 : 0);
        // The looser text also catches a warning with another byte count or port name, which the
        // exact match above would miss.
        QCOMPARE(capture.count(QStringLiteral("unfinished answer"), QtWarningMsg), dropped ? 1 : 0);
    }

    // Every message expects exactly the data length the cutter uses for its answer tag.
    void messagesAndCutterShareTheAnswerLengths()
    {
        int checked = 0;
        for (const MessageKind& kind : allMessageKinds()) {
            std::unique_ptr<Message> m(kind.make(freshSerial()));
            // The order matters: a tag read before Compose could still be unset, and the lookup
            // would then use the wrong one.
            m->Compose(); // some set their answer tag while composing
            const int fixed = AnswerLengths::answerDataLength(m->getResponseToken());
            // A negative length means the answer varies, so there is no fixed number to compare.
            if (fixed < 0)
                continue;
            QVERIFY2(m->getExpectedDataLength() == fixed, qPrintable(kind.name));
            ++checked;
        }
        // Without this floor the test would also pass if the loop skipped every message.
        QVERIFY(checked > 10);
        QCOMPARE(AnswerLengths::answerDataLength("<SndCurVal>"), -1);
        QCOMPARE(AnswerLengths::answerDataLength("<NOK>"), 1);
    }
};

QUELTO_TEST_CLASS(FrameCutterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FrameCutter.moc"
