// Retries, time-outs, failure, abort, disposal and the listening path, with
// real timers on the event loop and the test owner of tests/support.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "MessageProbe.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/MessageZoo.h"
#include "support/TestRegistry.h"

#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A listening parser: collects pushed bytes and is done at "END".
class StreamProbe : public Message
{
public:
    explicit StreamProbe(quint64 serial)
        : Message(serial)
    {
    }
    void BeforeComposeHook() override {}
    // Returns true for each chunk; the end is reported through isDone alone, which the owner has
    // to check after the call.
    bool tryToParseStream(const QByteArray& data) override
    {
        // Held until the method returns, so the append, the search and the change of isDone happen
        // as one step for others who take the same mutex.
        QMutexLocker locker(&bufferMutex);
        appendToMessageBuffer(data);
        seenOn = QThread::currentThread();
        // Searches the collected buffer and not just the new chunk, so an END split over two
        // chunks is found as well.
        if (MessageDataBuffer.contains("END"))
            isDone = true;
        return true;
    }
    QThread* seenOn = nullptr;
};
} // namespace

// Signals and timers need a running event loop, which QTRY and qWait provide. A message only asks,
// by a time-out or a flag; the driver's tick does the resending and the disposal. Tests that want
// resends therefore connect messageTimeout to tick, and the others call tick by hand to look at
// the state in between.
class MessageLifeCycleTest : public QObject
{
    Q_OBJECT
private slots:
    // The first write plus 19 resends make 20 writes. The first 19 periods without an answer each
    // end in a time-out; the twentieth ends in the failure signal instead, so the time-out count
    // stays at 19.
    void silentDeviceGets19ResendsThenFails()
    {
        MessageDriver driver;
        auto* m = new MessageProbe(freshSerial(), "<SetMeasID>");
        QPointer<Message> alive(m);
        m->setRetryTime(15);
        driver.schedule(m);
        driver.sendScheduled();
        // The owner resends on its own tick, here right after each time-out.
        connect(m, &Message::messageTimeout, &driver, &MessageDriver::tick);

        LogCapture log;
        QTRY_COMPARE_WITH_TIMEOUT(driver.failedCount, 1, 10000);
        QCOMPARE(driver.timeoutCount, 19);
        QCOMPARE(driver.written.size(), 20);
        for (const QByteArray& frame : driver.written)
            QCOMPARE(frame, driver.written.first());
        // The raw pointer is still good here, because a failure by time-out leaves the message
        // with its owner until the next tick.
        QVERIFY(m->failed());
        QVERIFY(!m->wantsToRetry());
        QCOMPARE(log.count(" Message <SetMeasID>  timed out  19 times."), 1);
        QCOMPARE(log.count(" Message <SetMeasID> failed, no more retries.  "), 1);

        // The owner notices on its next tick and disposes of it.
        QCOMPARE(driver.abortedCount, 0);
        driver.tick();
        QCOMPARE(driver.abortedCount, 1);
        QCOMPARE(log.count(" Message was aborted: "), 1);
        QTRY_VERIFY(alive.isNull());
        // 50 ms cover three periods of 15 ms. The counts below would move if anything of the
        // message still ran.
        QTest::qWait(50);
        QCOMPARE(driver.failedCount, 1);
        QCOMPARE(driver.timeoutCount, 19);
    }

    // The retry timer repeated on its own: when the loop was starved past a
    // period between a time-out and the owner's resend, the timer ticked
    // again and a resend was lost, so a silent request failed after fewer
    // than 20 writes. Each time-out now follows a send of its own.
    void starvedLoopLostResendsOfARepeatingRetryTimer()
    {
        constexpr int kPeriod = 10;
        MessageDriver driver;
        auto* m = new MessageProbe(freshSerial(), "<SetMeasID>");
        m->setRetryTime(kPeriod);
        driver.schedule(m);
        driver.sendScheduled();
        // At each time-out the loop is held for two and a half periods (a
        // long slot elsewhere), and the owner's tick comes only after that.
        connect(m, &Message::messageTimeout, &driver, [&driver] {
            // 10 * 5 / 2 = 25 ms, so two more periods pass before the owner can resend. A timer
            // that kept repeating would use them up as time-outs without a write.
            QThread::msleep(kPeriod * 5 / 2);
            // The short delay puts the tick behind events already due in the loop, such as an
            // overdue timer. With the driver as context the call is dropped if the driver is gone.
            QTimer::singleShot(1, &driver, [&driver] { driver.tick(); });
        });
        QTRY_COMPARE_WITH_TIMEOUT(driver.failedCount, 1, 20000);
        // Still 20 writes for 19 time-outs, the same as with a loop that is never held up.
        QCOMPARE(driver.written.size(), 20);
        QCOMPARE(driver.timeoutCount, 19);
        driver.tick(); // the owner disposes of it
    }

    void answerAfterResendsCompletes()
    {
        MessageDriver driver;
        auto* m = new MessageProbe(freshSerial());
        QPointer<Message> alive(m);
        m->setRetryTime(40);
        driver.schedule(m);
        driver.sendScheduled();
        connect(m, &Message::messageTimeout, &driver, &MessageDriver::tick);
        // At least three, because more time-outs may have passed by the time the condition is
        // looked at.
        QTRY_VERIFY(driver.timeoutCount >= 3);
        QVERIFY(!m->failed());
        // The last written copy supplies the number; resends share it, so an answer to any copy
        // would do.
        driver.offer(okFrame(numberOf(driver.written.last())));
        QCOMPARE(driver.doneCount, 1);
        QCOMPARE(driver.abortedCount, 0); // done messages leave quietly
        QTRY_VERIFY(alive.isNull());
        const int sent = driver.written.size();
        // Longer than the retry period of 40 ms, so a timer that survived the answer would have
        // caused another write.
        QTest::qWait(50);
        QCOMPARE(driver.written.size(), sent);
        QCOMPARE(driver.failedCount, 0);
    }

    void retryPeriods_data()
    {
        // The text before the slash names the class, and the number behind it is the retry time
        // handed to the constructor. A 0 there leaves the default of 3000 ms in force.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint32>("retryMs");
        QTest::newRow("default") << "StoreSettings" << quint32(3000);
        QTest::newRow("DeleteMeasurements") << "DeleteMeasurements" << quint32(10000);
        QTest::newRow("InvalidMessage") << "InvalidMessage" << quint32(100);
        QTest::newRow("SetFeature, 0 keeps the default") << "SetFeature/0" << quint32(3000);
        QTest::newRow("SetFeature 500") << "SetFeature/500" << quint32(500);
        QTest::newRow("SetFeatures 700") << "SetFeatures/700" << quint32(700);
        QTest::newRow("SetFeatures 0") << "SetFeatures/0" << quint32(3000);
        QTest::newRow("SetDecaEUI 800") << "SetDecaEUI/800" << quint32(800);
        QTest::newRow("SetDecaNID 900") << "SetDecaNID/900" << quint32(900);
    }
    void retryPeriods()
    {
        QFETCH(QString, kind);
        QFETCH(quint32, retryMs);
        const quint64 s = freshSerial();
        // Without a slash the section is empty and converts to 0; the kinds without a slash do not
        // use the value.
        const quint32 arg = kind.section('/', 1).toUInt();
        std::unique_ptr<Message> m;
        // The slash in the prefixes below keeps SetFeature and SetFeatures apart. A kind that
        // matches nothing ends in the last branch as SetDecaNID.
        if (kind == "StoreSettings")
            m.reset(new StoreSettings(s));
        else if (kind == "DeleteMeasurements")
            m.reset(new DeleteMeasurements(s));
        else if (kind == "InvalidMessage")
            m.reset(new InvalidMessage(s));
        else if (kind.startsWith("SetFeature/"))
            m.reset(new SetFeature(s, INDEX_FEATURE_RECORD, true, arg));
        else if (kind.startsWith("SetFeatures/"))
            m.reset(new SetFeatures(s, 1, arg));
        else if (kind.startsWith("SetDecaEUI/"))
            m.reset(new SetDecaEUI(s, 1, arg));
        else
            m.reset(new SetDecaNID(s, 1, arg));
        QCOMPARE(m->retryTime(), retryMs);
        // Looks at the timer itself, since a changed retry time has no effect until it reaches the
        // interval.
        QCOMPARE(m->findChild<QTimer*>()->interval(), int(retryMs));
    }

    // At 100 ms per period, 20 periods take about two seconds, well within the limit of 20.
    void invalidMessageFailsOnItsOwnAfter20TimeOuts()
    {
        MessageDriver driver;
        auto* m = new InvalidMessage(freshSerial());
        driver.schedule(m);
        driver.sendScheduled();
        connect(m, &Message::messageTimeout, &driver, &MessageDriver::tick);
        QTRY_COMPARE_WITH_TIMEOUT(driver.failedCount, 1, 20000);
        QCOMPARE(driver.timeoutCount, 19);
        QCOMPARE(driver.written.size(), 20);
        QVERIFY(driver.written.first().contains("<FooBarz>"));
    }

    void setFeatureTimeOutLineNamesTheFeature()
    {
        // Has to exist before the message, because the line about the retry time is expected from
        // the constructor.
        LogCapture log;
        auto* m = new SetFeature(freshSerial(), INDEX_FEATURE_COM_TEST, false, 20);
        MessageDriver driver;
        driver.schedule(m);
        driver.sendScheduled();
        // Nothing connects the time-out to a tick here, so there is no resend and the first
        // time-out is the one that gets logged.
        QTRY_VERIFY(driver.timeoutCount >= 1);
        QVERIFY2(log.contains(" Message <SetFeature> FEATURE_COM_TEST timed out  1 times."),
                 qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains(" set retry time of message SetFeature to : 20"));
    }

    // abort only sets a wish. The message neither fails nor goes away until the owner's tick sees
    // the flag, counts the abort and disposes of it.
    void abortIsLeftToTheOwner()
    {
        MessageDriver driver;
        auto* m = new MessageProbe(freshSerial());
        QPointer<Message> alive(m);
        driver.schedule(m);
        driver.sendScheduled();
        m->abort();
        QVERIFY(m->wantsToAbort());
        QVERIFY(!m->failed());
        QVERIFY(alive);
        driver.tick();
        QCOMPARE(driver.abortedCount, 1);
        QCOMPARE(driver.failedCount, 0);
        QTRY_VERIFY(alive.isNull());
    }

    void failedMessageIsAbortedAtDisposalAndNoLongerTicks()
    {
        MessageDriver driver;
        auto* m = new MessageProbe(freshSerial());
        m->setRetryTime(15);
        driver.schedule(m);
        driver.sendScheduled();
        // Parsed directly and not through the driver, so the owner does not learn of the failure
        // yet. Number 0 fits because this is the first message to a fresh serial.
        m->tryToParse(nokFrame(0, -1));
        QVERIFY(m->failed());
        QVERIFY(!m->timer().isActive());
        // 50 ms are more than three periods of 15 ms; a timer that was still active would have
        // counted time-outs.
        QTest::qWait(50);
        QCOMPARE(driver.timeoutCount, 0);
        QVERIFY(!m->wantsToRetry());
        driver.tick();
        // A failed message is counted as aborted when it is disposed of, unlike a done one.
        QCOMPARE(driver.abortedCount, 1);
    }

    // The parser belongs to the worker thread, while offerStream calls it in the thread of the
    // caller. Ownership by a thread thus decides where it is deleted, not where chunks are parsed.
    void listeningParserRunsOnItsThreadUntilDone()
    {
        QThread parseThread;
        parseThread.start();
        MessageDriver driver;
        auto* parser = new StreamProbe(freshSerial());
        QPointer<Message> alive(parser);
        driver.listen(parser, &parseThread);
        QCOMPARE(parseThread.objectName(), QString("liveParsingThread"));
        QCOMPARE(parser->thread(), &parseThread);

        driver.offerStream("abc");
        QCOMPARE(driver.listening.size(), 1);
        // Chunks are parsed directly in the calling thread.
        QCOMPARE(parser->seenOn, QThread::currentThread());
        driver.offerStream("xEND");
        // The parser leaves the list within offerStream, right after the chunk that completes it.
        QCOMPARE(driver.listening.size(), 0);
        QCOMPARE(driver.abortedCount, 0);
        // The parser has to be gone before its thread is stopped, and the thread has to finish
        // before its local object is destroyed.
        QTRY_VERIFY(alive.isNull());
        parseThread.quit();
        QVERIFY(parseThread.wait(5000));
    }

    void everyMessageClassCompletesWithItsAnswer()
    {
        // The acknowledged requests complete with a bare OK; the others are
        // covered by their own tests.
        for (const MessageKind& kind : allMessageKinds()) {
            std::unique_ptr<Message> m(kind.make(freshSerial()));
            const QByteArray request = m->Compose();
            // Picks the acknowledged requests by the tag in the composed bytes. The prefix <Set
            // covers a whole family, while the others are named in full; a new request of this
            // sort needs its tag added here or it is skipped.
            if (!request.contains("<Set") && !request.contains("<AddTrack>") && !request.contains("<DelMeas>")
                && !request.contains("<ResetTracks>") && !request.contains("<PowerOff>")
                && !request.contains("<StoreSettings>") && !request.contains("<StreamPing>")
                && !request.contains("<StartBtleScan>") && !request.contains("<Reboot>")
                && !request.contains("<FooBarz>"))
                continue;
            QSignalSpy done(m.get(), &Message::messageDone);
            // The number is read back from the request, so the test does not depend on where the
            // counter stands.
            QVERIFY2(m->tryToParse(okFrame(numberOf(request))), qPrintable(kind.name));
            QVERIFY(m->done());
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.first().first().toULongLong(), m->getDeviceSerial());
        }
    }

private:
    // Kept out of the private slots, because Qt Test would otherwise look at it as a possible test
    // function. The number follows the five bytes of <msg>.
    static quint8 numberOf(const QByteArray& frame) { return quint8(frame.at(5)); }
};

QUELTO_TEST_CLASS(MessageLifeCycleTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MessageLifeCycle.moc"
