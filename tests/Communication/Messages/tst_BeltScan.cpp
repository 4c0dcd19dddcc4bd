// Heart-rate belts pushed by a device after its scan.
#include "support/TryTimeouts.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "support/DeviceDataBuilder.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/ParseThread.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
using Chunks = QList<QByteArray>;

// One sample line for each accepted connection type, t3 here and t2 below. The second name holds
// an underscore and a colon, so a capture that stopped at either would show.
const QByteArray kBelt7 = btleScanLine("A0B1C2D3E4F5", "t3", -67, "Belt 7");
const QByteArray kPolar = btleScanLine("00112233AABB", "t2", -80, "Polar H7_1A:2B");

// Flattens each emission's four arguments into one text such as "A0B1C2D3E4F5|t3|-67|Belt 7", so
// that a whole run compares as one list in which order and duplicates count.
QStringList beltsOf(const QSignalSpy& spy)
{
    QStringList belts;
    for (const QList<QVariant>& args : spy)
        belts << QStringLiteral("%1|%2|%3|%4")
                     .arg(args.at(0).toString(), args.at(1).toString(), args.at(2).toString(), args.at(3).toString());
    return belts;
}
} // namespace

class BeltScanTest : public QObject
{
    Q_OBJECT
private slots:
    // The answer timer already runs after construction, before anything listens. It repeats every
    // 40 s, so it has to be stopped when the scan is disposed of.
    void constructionState()
    {
        ParseBtleScan scan(0x42);
        QCOMPARE(scan.getCommandToken(), QStringLiteral("<PushBtleScan>"));
        QVERIFY(scan.answerTimer()->isActive());
        QCOMPARE(scan.answerTimer()->interval(), 40000);
        QVERIFY(!scan.answerTimer()->isSingleShot());
        QVERIFY(!scan.done());
    }

    // Each row gives the chunks in order of arrival, whether the scan is done after the last one,
    // and the belts reported by then.
    void pushedFrames_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QStringList>("belts");

        const QString belt7 = QStringLiteral("A0B1C2D3E4F5|t3|-67|Belt 7");
        const QString polar = QStringLiteral("00112233AABB|t2|-80|Polar H7_1A:2B");
        // The rows number their frames 9, 200, 1 and 2 and all can complete the scan: a pushed
        // frame is not matched against a request's number.
        const QByteArray twoBelts = btleScanFrame(9, kBelt7 + kPolar);

        QTest::newRow("two belts in text order") << Chunks{twoBelts} << true << QStringList{belt7, polar};
        QTest::newRow("t3, -67 and Belt 7 captured")
            << Chunks{btleScanFrame(200, kBelt7)} << true << QStringList{belt7};
        QTest::newRow("lower-case address does not match, the scan completes")
            << Chunks{btleScanFrame(1, btleScanLine("a0b1c2d3e4f5", "t3", -67, "Belt 7"))} << true << QStringList();
        QTest::newRow("connection type other than t2 or t3")
            << Chunks{btleScanFrame(1, btleScanLine("A0B1C2D3E4F5", "t4", -67, "x"))} << true << QStringList();
        QTest::newRow("empty text completes") << Chunks{btleScanFrame(1, QByteArray())} << true << QStringList();
        // The first 30 bytes hold no end tag, so they must report nothing and leave the scan
        // waiting for the rest.
        QTest::newRow("split frame parsed once, when the end tag arrives")
            << Chunks{twoBelts.left(30), twoBelts.mid(30)} << true << QStringList{belt7, polar};
        // The length field claims one byte more than the text has; the belt in it is not reported
        // either.
        QTest::newRow("text shorter than its length field keeps waiting")
            << Chunks{btleScanFrame(1, kBelt7, kBelt7.size() + 1)} << false << QStringList();
        // The incomplete frame before it neither blocks the good one nor adds its own belt: Belt 7
        // stays unreported.
        QTest::newRow("then a complete frame completes")
            << Chunks{btleScanFrame(1, kBelt7, kBelt7.size() + 1), btleScanFrame(2, kPolar)} << true
            << QStringList{polar};
        // The payload is a single zero byte, too short for the length field itself.
        QTest::newRow("length field cut off")
            << Chunks{frame(1, "<PushBtleScan>", QByteArray(1, '\0'))} << false << QStringList();
        QTest::newRow("text cut at the first NUL")
            << Chunks{btleScanFrame(1, kBelt7 + QByteArray(1, '\0') + kPolar)} << true << QStringList{belt7};
        QTest::newRow("frames of other tags are ignored")
            << Chunks{okFrame(3), frame(4, "<SndState>", u8(1))} << false << QStringList();
        // The explicit size is needed because the bytes begin with NUL, where a plain C string
        // would end.
        QTest::newRow("garbage before the frame")
            << Chunks{QByteArray("\x00\xff<ms<msg", 8) + twoBelts} << true << QStringList{belt7, polar};
        // Both frames come in one chunk. Belt 7 from frame 10 must not show up a second time.
        QTest::newRow("only the first complete frame reports")
            << Chunks{twoBelts + btleScanFrame(10, kBelt7)} << true << QStringList{belt7, polar};
    }

    // Plays the owner: feeds the chunks straight to the scan and disposes of it as soon as it is
    // done. The parse thread is declared before the driver, so it outlives the driver.
    void pushedFrames()
    {
        QFETCH(Chunks, chunks);
        QFETCH(bool, done);
        QFETCH(QStringList, belts);

        ParseThread parseThread;
        MessageDriver driver;
        auto* scan = new ParseBtleScan(0x42);
        QPointer<ParseBtleScan> alive(scan);
        QSignalSpy beltSpy(scan, &ParseBtleScan::HeartBeltFound);
        driver.listen(scan, &parseThread);

        for (const QByteArray& chunk : chunks) {
            // True is expected for every chunk, also for those that are incomplete or carry
            // another tag; progress shows in done() alone. No row has a chunk after the one that
            // completes the scan, since the scan may be deleted from then on.
            QVERIFY(scan->tryToParseStream(chunk));
            if (scan->done())
                driver.dispose(scan);
            else
                QCOMPARE(driver.listening.size(), 1);
        }
        QCOMPARE(beltsOf(beltSpy), belts);
        QCOMPARE(driver.doneCount, done ? 1 : 0);
        QCOMPARE(driver.abortedCount, 0);
        // Disposal deletes the scan later, through an event loop, hence the polling. A scan that
        // is still waiting has to be disposed of here, or it would outlive the test.
        if (done)
            QTRY_VERIFY(alive.isNull());
        else
            driver.dispose(scan);
        QTRY_VERIFY(alive.isNull());
    }

    // Each count must be exactly one, so a frame parsed twice fails here. The expected and the
    // current length both equal the size of the text.
    void logsOfAFrame()
    {
        LogCapture log;
        ParseBtleScan scan(0x42);
        scan.tryToParseStream(btleScanFrame(5, kBelt7));
        QCOMPARE(log.count(" Tries to parseBody. Msg Number: 5 look for Response: <PushBtleScan>"), 1);
        QCOMPARE(log.count(" tokenOk: true"), 1);
        QCOMPARE(log.count(QStringLiteral(" expected length from BTLE Scan: %1").arg(kBelt7.size())), 1);
        QCOMPARE(log.count(QStringLiteral(" current length : %1").arg(kBelt7.size())), 1);
    }

    // Covers the path from the time-out to the owner: the slot emits answerTimePassed, the owner
    // disposes of the scan, and that counts as one abort without any belt.
    void noAnswerWithinTheTimeGivesUp()
    {
        ParseThread parseThread;
        MessageDriver driver;
        auto* scan = new ParseBtleScan(0x42);
        QPointer<ParseBtleScan> alive(scan);
        const QTimer* timer = scan->answerTimer();
        // The timer is watched apart from the scan, because the two are deleted separately.
        // QPointer needs a non-const object, hence the cast.
        QPointer<QTimer> timerAlive(const_cast<QTimer*>(timer));
        QSignalSpy beltSpy(scan, &ParseBtleScan::HeartBeltFound);
        QSignalSpy timeSpy(scan, &ParseBtleScan::answerTimePassed);
        // The owner drops the listener when its time has passed.
        connect(scan, &ParseBtleScan::answerTimePassed, &driver, [&driver](Message* m) { driver.dispose(m); });
        driver.listen(scan, &parseThread);
        // Listening with a parse thread must leave the timer on the thread that made it.
        QCOMPARE(timer->thread(), QThread::currentThread());

        // A frame with another tag must not count as the answer; the scan is still waiting when
        // the time-out comes.
        driver.offerStream(okFrame(1));
        // Instead of waiting 40 s: what the timer's time-out calls, queued to
        // the message's thread as the time-out reaches it.
        QVERIFY(QMetaObject::invokeMethod(scan, "AnswerTimerSlot", Qt::QueuedConnection));
        // The queued slot runs in a later event, so the abort is polled for; once it has been
        // counted, the other counts can be compared directly.
        QTRY_COMPARE(driver.abortedCount, 1);
        QCOMPARE(timeSpy.count(), 1);
        // The raw pointer: the message is gone by now, so no cast may look at it.
        const QVariant reported = timeSpy.first().at(0);
        QCOMPARE(*static_cast<Message* const*>(reported.constData()), static_cast<Message*>(scan));
        QCOMPARE(driver.listening.size(), 0);
        // Stopped at disposal, and deleted later on its own thread.
        QVERIFY(timerAlive.isNull() || !timerAlive->isActive());
        QCOMPARE(beltSpy.count(), 0);
        QTRY_VERIFY(alive.isNull());
        QTRY_VERIFY(timerAlive.isNull());
    }

    void timerTimeOutReachesTheSlot()
    {
        ParseBtleScan scan(0x42);
        QSignalSpy timeSpy(&scan, &ParseBtleScan::answerTimePassed);
        // The running timer's own time-out, shortened through its interval.
        const_cast<QTimer*>(scan.answerTimer())->setInterval(5);
        // At least one, not exactly one: the timer repeats every 5 ms and may fire again before
        // the check.
        QTRY_VERIFY(timeSpy.count() >= 1);
    }
};

QUELTO_TEST_CLASS(BeltScanTest)

} // namespace QUELTO_TEST_FILE

#include "tst_BeltScan.moc"
