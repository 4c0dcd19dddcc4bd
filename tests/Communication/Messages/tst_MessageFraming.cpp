// Frames, message numbers and the matching of answers to a waiting request.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/TestMessages.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "MessageProbe.h"
#include "QueltoHelper.h"
#include "support/DeviceDataFuzz.h"
#include "support/FrameBuilder.h"
#include "support/LogCapture.h"
#include "support/MessageDriver.h"
#include "support/MessageZoo.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// A frame opens with the five bytes of <msg>, so the message number is the sixth byte, at index 5.
// The frame must have at least six bytes; nothing here checks that.
quint8 numberOf(const QByteArray& frame)
{
    return quint8(frame.at(5));
}

// Tests done before failed, so a message that was both would read as done. The texts are the ones
// the state column of answerHandling_data uses.
QString stateOf(const Message& m)
{
    if (m.done())
        return QStringLiteral("done");
    if (m.failed())
        return QStringLiteral("failed");
    return QStringLiteral("waiting");
}
} // namespace

// The tests drive messages in two ways: directly, through Compose and tryToParse on a
// MessageProbe, or through a MessageDriver that keeps each written frame. Compose has to come
// before an answer is offered, since it draws the number that the answer must repeat. A fresh
// serial per test makes the counter start at 0, which is why most answers are built for number 0.
class MessageFramingTest : public QObject
{
    Q_OBJECT
private slots:
    // ---- numbering -------------------------------------------------------------

    void numbersCountPerDeviceAndWrapAfter255()
    {
        const quint64 serial = freshSerial();
        QList<quint8> numbers;
        // 257 rounds are one more than a byte can count: round 255 yields 255 and round 256 yields
        // 0 again. Each probe dies at the end of its round, so the count has to live outside the
        // message.
        for (int i = 0; i < 257; ++i) {
            MessageProbe m(serial);
            numbers << numberOf(m.Compose());
        }
        QCOMPARE(numbers.first(), quint8(0));
        QCOMPARE(numbers.at(1), quint8(1));
        QCOMPARE(numbers.at(255), quint8(255));
        QCOMPARE(numbers.at(256), quint8(0));

        // Another device has a counter of its own.
        MessageProbe other(freshSerial());
        QCOMPARE(numberOf(other.Compose()), quint8(0));
    }

    // The counter belongs to the serial, not to the owner or the message class. With sends taking
    // turns, the first driver gets 0, 2, 4 and the second 1, 3, 5.
    void twoOwnersOfOneDeviceShareTheCounter()
    {
        const quint64 serial = freshSerial();
        MessageDriver first;
        MessageDriver second;
        for (int i = 0; i < 3; ++i) {
            first.schedule(new MessageProbe(serial));
            first.sendScheduled();
            second.schedule(new GetState(serial));
            second.sendScheduled();
        }
        QList<quint8> numbers;
        // Reads the two lists in the order of sending, so a shared counter shows up as one
        // unbroken run from 0 to 5.
        for (int i = 0; i < 3; ++i)
            numbers << numberOf(first.written.at(i)) << numberOf(second.written.at(i));
        QCOMPARE(numbers, (QList<quint8>{0, 1, 2, 3, 4, 5}));
    }

    // A resend repeats the stored frame, while a rescheduled message is composed anew. The walker
    // is sent as 0, resent as 0, and after its answer sent as 2, because another message took 1 in
    // between.
    void resendKeepsNumberAndBytesRescheduleTakesNext()
    {
        const quint64 serial = freshSerial();
        MessageDriver driver;
        auto* walker = new MessageProbe(serial);
        // With rescheduling on, an answered message goes back to the scheduled list instead of
        // being disposed of, so the walker pointer stays usable after the answer.
        walker->setRescheduling(true);
        driver.schedule(walker);
        driver.sendScheduled();
        QCOMPARE(numberOf(driver.written.at(0)), quint8(0));

        // Called directly, so the test need not wait for the timer. It only marks the wish to
        // retry; the write happens in the driver's tick.
        walker->timedOut(); // a silent device
        QVERIFY(walker->wantsToRetry());
        driver.tick();
        QCOMPARE(driver.written.size(), 2);
        // Equal bytes mean an equal number, so a late answer to the first copy still matches the
        // waiting message.
        QCOMPARE(driver.written.at(1), driver.written.at(0));
        QVERIFY(!walker->wantsToRetry());

        // Meanwhile another message to the device draws the next number.
        driver.schedule(new MessageProbe(serial));
        driver.sendScheduled();
        QCOMPARE(numberOf(driver.written.at(2)), quint8(1));

        // The walker still waits under number 0 although 1 has been drawn since. The frame
        // therefore completes the walker and not the second probe.
        driver.offer(okFrame(0));
        QVERIFY(driver.scheduled.contains(walker));
        driver.sendScheduled();
        QCOMPARE(numberOf(driver.written.at(3)), quint8(2));
    }

    // The query is addressed by interface name and reports serial 0. It has to leave both the
    // counter of a real device and the map entry for serial 0 untouched.
    void serialNumberQueryAlwaysCarriesZeroAndMovesNoCounter()
    {
        const quint64 serial = freshSerial();
        MessageProbe before(serial);
        QCOMPARE(numberOf(before.Compose()), quint8(0));
        for (int i = 0; i < 3; ++i) {
            GetSerial query(QStringLiteral("ttyACM0"));
            QCOMPARE(query.getInterfaceIdentifier(), QString("ttyACM0"));
            QCOMPARE(query.getDeviceSerial(), quint64(0));
            QCOMPARE(numberOf(query.Compose()), quint8(0));
        }
        QVERIFY(!MessageProbe::hasCounterFor(0));
        MessageProbe after(serial);
        // The number after 0 is 1, so the three queries in between used up none.
        QCOMPARE(numberOf(after.Compose()), quint8(1));
    }

    // ---- answers -----------------------------------------------------------------

    void answerHandling_data()
    {
        // The result column is what tryToParse returns, and state is what the message is
        // afterwards. They can differ: an OK followed by a foreign frame returns false yet leaves
        // the message done. An empty logLine means that no particular log line is checked.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expectedLength");
        QTest::addColumn<QByteArray>("answerTag");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("logLine");

        const QByteArray ok = "<OK>";
        // The waiting message carries number 0.
        // clang-format off
        QTest::newRow("OK, no data") << okFrame(0) << 0 << ok << true << "done" << "";
        // clang-format on
        QTest::newRow("OK with one extra byte") << okFrame(0, u8(1)) << 0 << ok << false << "failed"
                                                << "answer of 1 bytes, expected 0";
        // 0xF2 is 242 unsigned and 242 - 256 = -14 as a signed byte, which is the code in the log
        // line.
        QTest::newRow("NOK F2") << nokFrame(0, qint8(0xF2)) << 0 << ok << false << "failed"
                                << "with code -14: ERROR_INCORRECT_ARGUMENT_LENGTH";
        // A refusal counts even when its code is absent; the message fails instead of waiting for
        // the timer.
        QTest::newRow("NOK without code byte") << frame(0, "<NOK>") << 0 << ok << false << "failed"
                                               << "without a result code";
        // A foreign number is logged but decides nothing, since the real answer may still come.
        QTest::newRow("another number")
            << okFrame(1) << 0 << ok << false << "waiting"
            << "potential ERROR: message number other than expected expected: 0 received: 1";
        QTest::newRow("NOK for another number") << nokFrame(1, -1) << 0 << ok << false << "waiting"
                                                << "expected: 0 received: 1";
        // clang-format off
        QTest::newRow("neither tag") << frame(0, "<Hello>") << 0 << ok << false << "waiting" << "";
        // The length is counted from behind the tag, so the four bytes of junk do not make this
        // answer too long.
        QTest::newRow("bytes before the tag") << frame(0, "junk<OK>") << 0 << ok << true << "done" << "";
        // The noise holds a broken start tag and a complete end tag. The parser has to look for
        // the end only after a real start, or it would stop before our frame.
        QTest::newRow("garbage before <msg>") << QByteArray("\x01<ms</msg>\r\ng", 13) + okFrame(0) << 0 << ok << true
                                              << "done" << "";
        // In the rows with two frames, the state comes from the frame that carries our number, and
        // the return value follows the last frame.
        QTest::newRow("two frames, the second ours") << okFrame(1) + okFrame(0) << 0 << ok << true << "done" << "";
        QTest::newRow("two frames, the first ours") << okFrame(0) + okFrame(1) << 0 << ok << false << "done" << "";
        // The first outcome is final. The next rows check this for both orders of OK and NOK, and
        // the spies show that no second signal is sent.
        QTest::newRow("OK twice is done once") << okFrame(0) + okFrame(0) << 0 << ok << false << "done"
                                               << "already finished, frame ignored";
        QTest::newRow("NOK after OK does not fail a done message")
            << okFrame(0) + nokFrame(0, -1) << 0 << ok << false << "done" << "already finished, frame ignored";
        QTest::newRow("OK after NOK does not complete a failed message")
            << nokFrame(0, -1) + okFrame(0) << 0 << ok << false << "failed" << "already finished, frame ignored";
        // Our number and an OK are both present, but in different frames. A tag search that ran
        // past the end of frame 0 would wrongly complete the message.
        QTest::newRow("tag only in the next frame") << frame(0, "<Hi>") + okFrame(1) << 0 << ok << false << "waiting"
                                                    << "";
        // The length is passed because the text holds a NUL, at which the constructor without a
        // length would stop: 5 + 1 + 4 + 6 + 1 = 17. The closing newline is left out, and without
        // it the end tag is not complete.
        QTest::newRow("no end tag") << QByteArray("<msg>\0<OK></msg>\r", 17) << 0 << ok << false << "waiting" << "";
        QTest::newRow("no start tag") << QByteArray("\0<OK></msg>\r\n", 13) << 0 << ok << false << "waiting" << "";
        // The end tag follows the start tag at once, so there is no byte to read as a number.
        QTest::newRow("empty frame") << QByteArray("<msg></msg>\r\n") << 0 << ok << false << "waiting"
                                     << "frame without message number";
        QTest::newRow("nothing") << QByteArray() << 0 << ok << false << "waiting" << "";
        // The data is 2 + 8 + 10 = 20 bytes, as expected. Ending the frame at the inner end tag
        // would leave only 2.
        QTest::newRow("long answer holding the end tag")
            << frame(0, "<Snd>", QByteArray("ab</msg>\r\n") + QByteArray(10, 'x')) << 20 << QByteArray("<Snd>")
            << true << "done" << "";
        QTest::newRow("long answer too short") << frame(0, "<Snd>", QByteArray(10, 'x')) << 20 << QByteArray("<Snd>")
                                               << false << "failed" << "answer of 10 bytes, expected 20";
        // The bytes are fewer than the expected answer alone and hold neither the awaited tag nor
        // a NOK, so the message goes on waiting.
        QTest::newRow("data shorter than the answer") << okFrame(0) << 2048 << QByteArray("<Snd>") << false
                                                      << "waiting" << "";
        // An expected length of -1 turns the length check off.
        QTest::newRow("any length accepted") << frame(0, "<Snd>", QByteArray(77, 'x')) << -1 << QByteArray("<Snd>")
                                             << true << "done" << "";
        // clang-format on
    }
    // Runs one row: the probe is composed, its timer started, the bytes parsed once, and then the
    // return value, state, signals, timer and log are compared.
    void answerHandling()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expectedLength);
        QFETCH(QByteArray, answerTag);
        QFETCH(bool, result);
        QFETCH(QString, state);
        QFETCH(QString, logLine);

        MessageProbe m(freshSerial());
        m.setExpectedDataLength(expectedLength);
        m.setResponseToken(answerTag);
        QCOMPARE(numberOf(m.Compose()), quint8(0));
        // The timer has to run before parsing, or the later check that an outcome stops it would
        // prove nothing.
        m.startRetryTimer();
        QSignalSpy done(&m, &Message::messageDone);
        QSignalSpy failed(&m, &Message::messageFailed);
        QSignalSpy timeout(&m, &Message::messageTimeout);

        LogCapture log;
        QCOMPARE(m.tryToParse(bytes), result);
        QCOMPARE(stateOf(m), state);
        // The count must be exactly one, so rows with a repeated answer also prove that the signal
        // is not sent twice.
        QCOMPARE(done.count(), state == "done" ? 1 : 0);
        QCOMPARE(failed.count(), state == "failed" ? 1 : 0);
        // The guard keeps first() from being called on an empty spy in the rows that do not end as
        // done.
        if (!done.isEmpty())
            QCOMPARE(done.first().first().toULongLong(), m.getDeviceSerial());
        // No outcome asks for a resend, and only a waiting message keeps its timer.
        QVERIFY(!m.wantsToRetry());
        QCOMPARE(timeout.count(), 0);
        QCOMPARE(m.timer().isActive(), state == "waiting");
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join('\n')));
        // The line is expected for empty input too, where it reports 0 bytes.
        QVERIFY(log.contains(QStringLiteral("try to parse %1 bytes").arg(bytes.size())));
    }

    // Tries all 256 values of the code byte, named or not. Each has to fail the message once and
    // log one warning with the serial in hex, the signed code and its text.
    void deviceErrorLineForEveryResultCode()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        for (int byte = 0; byte < 256; ++byte) {
            // Values from 128 up turn negative here, for example 255 into -1, as they do when the
            // code is read from a frame.
            const qint8 code = qint8(byte);
            MessageProbe m(freshSerial(), QByteArrayLiteral("<SetRecStart>"));
            m.Compose();
            QSignalSpy failed(&m, &Message::messageFailed);
            LogCapture log;
            QVERIFY(!m.tryToParse(nokFrame(0, code)));
            QVERIFY(m.failed());
            QCOMPARE(failed.count(), 1);
            const QString line = QStringLiteral("Device %1 refused <SetRecStart> with code %2: %3")
                                     .arg(QString::number(m.getDeviceSerial(), 16))
                                     .arg(int(code))
                                     .arg(helper->stringFromFwErrorCode(FW_ERROR_CODES(code)));
            QCOMPARE(log.count(line, QtWarningMsg), 1);
        }
        // A code without a name of its own yields a text that still holds the number, so the log
        // line stays useful.
        QCOMPARE(helper->stringFromFwErrorCode(FW_ERROR_CODES(-22)), QString("ERROR CODE -22 NOT UNDERSTOOD"));
    }

    void shortRefusalOfLongAnswerFailsAtOnceInsteadOfResendingUntilRetriesRunOut_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("NOK with code") << nokFrame(0, qint8(-8)) << "with code -8: ERROR_GET_FLASH_PAGE";
        QTest::newRow("NOK without code") << frame(0, "<NOK>") << "without a result code";
        // The broken start tag runs straight into the real one, so the search must not give up at
        // the first "<msg".
        QTest::newRow("after noise") << QByteArray("zz<msg") + nokFrame(0, qint8(-12)) << "ERROR_FLASH_ADDRESS";
    }
    // A NOK is far shorter than the 2048 bytes awaited. It must be recognised before any check for
    // enough data, or the request would be resent until its retries ran out.
    void shortRefusalOfLongAnswerFailsAtOnceInsteadOfResendingUntilRetriesRunOut()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, logLine);

        MessageDriver driver;
        auto* page = new TestMessage(freshSerial(), "<GetFlashPage>", "<SndFlashPage>", be32(0x00000100), 2048);
        page->setRetryTime(20);
        // The driver disposes of the message, so after the answer it may only be looked at through
        // this guarded pointer.
        QPointer<Message> alive(page);
        driver.schedule(page);
        driver.sendScheduled();
        // Each time-out would lead to a tick and so to a resend. That makes the single written
        // frame at the end proof that the timer stopped.
        connect(page, &Message::messageTimeout, &driver, &MessageDriver::tick);

        LogCapture log;
        driver.offer(answer);
        // Failure, disposal and abort are all counted within offer, without another tick.
        QCOMPARE(driver.failedCount, 1);
        QCOMPARE(driver.disposed, 1);
        QCOMPARE(driver.abortedCount, 1);
        QVERIFY2(log.count(logLine, QtWarningMsg) == 1, qPrintable(log.lines().join('\n')));
        QTRY_VERIFY(alive.isNull());
        // 60 ms are three retry periods of 20 ms, long enough for a timer still running to show
        // itself.
        QTest::qWait(60);
        QCOMPARE(driver.timeoutCount, 0);
        QCOMPARE(driver.written.size(), 1);
    }

    void longAnswerIsNotCutAtAStrayEndTag()
    {
        TestMessage page(freshSerial(), "<GetFlashPage>", "<SndFlashPage>", QByteArray(), 2048);
        page.Compose();
        QByteArray data(2048, '\x5A');
        // Both replacements put in as many bytes as they take out, 8 and 5, so the data stays at
        // 2048 bytes. Neither the end tag nor the NOK inside it may be taken for the real thing.
        data.replace(100, 8, "</msg>\r\n");
        data.replace(200, 5, "<NOK>");
        QVERIFY(page.tryToParse(frame(0, "<SndFlashPage>", data)));
        QVERIFY(page.done());
    }

    // Parsing keeps nothing from one call to the next, so an answer must arrive whole in one
    // chunk. The cuts run from 1 to size - 1, because any other would leave the frame in one
    // piece.
    void answerSplitAcrossChunksIsNotTaken()
    {
        const QByteArray whole = okFrame(0);
        for (int cut = 1; cut < whole.size(); ++cut) {
            MessageProbe m(freshSerial());
            m.Compose();
            QVERIFY(!m.tryToParse(whole.left(cut)));
            QVERIFY(!m.tryToParse(whole.mid(cut)));
            QCOMPARE(stateOf(m), QString("waiting"));
        }
    }

    // ---- bookkeeping ----------------------------------------------------------------

    void receiveBufferKeepsTheNewest2048Bytes()
    {
        MessageProbe m(freshSerial());
        QByteArray bytes;
        // The pattern repeats every 251 bytes, which does not divide 2048, so a window cut at the
        // wrong place shows up in the comparison.
        for (int i = 0; i < 3000; ++i)
            bytes.append(char(i % 251));
        m.appendToMessageBuffer(bytes);
        // 3000 - 2048 = 952 bytes are dropped from the front. The four bytes of "tail" push out
        // four more, so the buffer then starts at 956.
        QCOMPARE(m.buffer(), bytes.mid(952));
        m.appendToMessageBuffer("tail");
        QCOMPARE(m.buffer().size(), Message::maxStreamDataBufferSize);
        QVERIFY(m.buffer().endsWith("tail"));
        QCOMPARE(m.buffer().left(4), bytes.mid(956, 4));
    }

    void answerTimeAndDataRate()
    {
        MessageProbe m(freshSerial());
        // 65535 stands for a time not yet measured. A time of 0 is raised to 1, and reading it
        // twice shows that reading changes nothing.
        QCOMPARE(m.GetAnswerTime(), quint16(65535));
        m.setAnswerTime(0);
        QCOMPARE(m.GetAnswerTime(), quint16(1));
        QCOMPARE(m.GetAnswerTime(), quint16(1));

        // The size is cut to whole kilobytes: 17 / 1024 gives 0, and 2075 / 1024 further down
        // gives 2.
        QCOMPARE(m.answerSizeInkBytes(), 0.0); // (5 + 4 + 0 + 8) / 1024
        m.setResponseToken("<SndFlashPage>");
        m.setExpectedDataLength(2048);
        QCOMPARE(m.answerSizeInkBytes(), 2.0); // (5 + 14 + 2048 + 8) / 1024
        m.setAnswerTime(500);
        // 2 kB in 500 ms make 4 kB per second.
        QCOMPARE(m.getDataRate(), 4.0);

        // A real answer records its time.
        MessageProbe answered(freshSerial());
        answered.Compose();
        QVERIFY(answered.tryToParse(okFrame(0)));
        // Compose and the answer can fall within the same millisecond, so only the lower bound of
        // 1 and a value below the unset 65535 are certain.
        QVERIFY(answered.GetAnswerTime() >= 1);
        QVERIFY(answered.GetAnswerTime() < 65535);
    }

    void commandTokenTextIsCutAtNul()
    {
        // The explicit length of 10 keeps the NUL and what follows it in the token; only the text
        // form ends at the NUL.
        MessageProbe m(freshSerial(), QByteArray("<Get\0Rest>", 10));
        m.Compose();
        QCOMPARE(m.getCommandToken(), QString("<Get"));
    }

    // The probe is first moved away from its defaults, with a retry time of 50 and both flags set,
    // so that the values read after reset must come from reset.
    void initRestoresDefaults()
    {
        MessageProbe m(freshSerial());
        m.setRetryTime(50);
        m.setResponseToken("<Snd>");
        m.setExpectedDataLength(3);
        m.abort();
        m.setSlotsConnected(true);
        m.reset();
        QCOMPARE(m.getDeviceSerial(), quint64(0));
        QCOMPARE(m.retryTime(), quint32(3000));
        QVERIFY(!m.wantsToAbort());
        QVERIFY(!m.slotsConnected());
        QCOMPARE(m.answerSizeInkBytes(), 0.0);
        QCOMPARE(m.getMessageNumber(), quint8(0));
    }

    void workerThreadRunsTheRetryTimer()
    {
        QThread parseThread;
        parseThread.start();
        auto* m = new MessageProbe(freshSerial());
        QPointer<Message> alive(m);
        m->setRetryTime(20);
        // Written on the worker and read on the test thread, hence atomic.
        std::atomic<int> timeouts{0};
        std::atomic<bool> onWorker{false};
        connect(
            m, &Message::messageTimeout, m,
            [&] {
                // Set before the counter rises, so once the test sees a time-out this flag already
                // holds its answer.
                onWorker = QThread::currentThread() == &parseThread;
                ++timeouts;
            },
            Qt::DirectConnection);
        // A QTimer may only be started and stopped in the thread it belongs to, so the timer has
        // to move along with the message.
        m->registerWorkerThread(&parseThread, QStringLiteral("liveParsingThread"));
        QCOMPARE(parseThread.objectName(), QString("liveParsingThread"));
        QCOMPARE(m->thread(), &parseThread);
        QCOMPARE(m->timer().thread(), &parseThread);

        m->startRetryTimer();
        QTRY_VERIFY(timeouts.load() >= 1);
        QVERIFY(onWorker.load());
        m->disposalHook();
        // The message is deleted through the worker, so its end is awaited while that thread still
        // runs. Only then can the thread be stopped.
        QTRY_VERIFY(alive.isNull());
        parseThread.quit();
        // A QThread must have finished before its object is destroyed, and this one is a local.
        QVERIFY(parseThread.wait(5000));
    }

    void baseStreamParserOnlyComplains()
    {
        MessageProbe m(freshSerial());
        LogCapture log;
        // The base version returns true without finishing the message, so true here does not mean
        // that an answer was found.
        QVERIFY(m.tryToParseStream("abc"));
        QCOMPARE(log.count(" empty implementation of message::tryToParseStream was reached, implment this in "
                           "streaming messages!",
                           QtCriticalMsg),
                 1);
        QVERIFY(!m.done());
    }

    // ---- outside bytes ------------------------------------------------------------------

    void noiseGivesADefinedOutcomeForEveryMessage()
    {
        // A fixed seed gives the same noise on each run, so a failure can be repeated.
        QRandomGenerator random(20190107);
        // Real tags are mixed in at about one step in four, so that the noise gets past the frame
        // search and into the parsers of the single messages.
        const QList<QByteArray> pieces = {
            "<msg>",           "</msg>\r\n",        "<OK>", "<NOK>", "<SndState>", "<SndCurVal>", "<SndComTest>",
            "<SndFlashPages>", QByteArray(1, '\0'), "{{{{"};
        QByteArray noise;
        while (noise.size() < 64 * 1024) {
            if (random.bounded(4) == 0)
                noise.append(pieces.at(random.bounded(pieces.size())));
            else
                noise.append(char(random.bounded(256)));
        }
        for (const MessageKind& kind : allMessageKinds()) {
            std::unique_ptr<Message> m(kind.make(freshSerial()));
            m->Compose();
            // The return value is ignored because the noise may hold a valid answer by chance.
            // What counts is that parsing comes back and that no message ends both done and
            // failed.
            m->tryToParse(noise);
            // In 64-byte slices, as a link would deliver them.
            for (int i = 0; i < noise.size(); i += 64)
                m->tryToParse(noise.mid(i, 64));
            QVERIFY2(!(m->done() && m->failed()), qPrintable(kind.name));
        }
    }

    void keptFuzzInputsAreReplayed()
    {
        // Inputs that once crashed a parser, and the fuzz seeds.
        const QStringList paths = keptFuzzInputs(QStringLiteral("messages"));
        // With an empty list the loops below would pass without testing anything.
        QVERIFY(!paths.isEmpty());
        for (const QString& path : paths) {
            const QByteArray input = readFile(path);
            for (const MessageKind& kind : allMessageKinds()) {
                std::unique_ptr<Message> m(kind.make(0));
                m->Compose();
                m->tryToParse(input);
                // The second pass meets the message in whatever state the first one left it,
                // finished or still waiting.
                m->tryToParse(input);
                QVERIFY2(!(m->done() && m->failed()), qPrintable(path + " " + kind.name));
            }
        }
    }
};

QUELTO_TEST_CLASS(MessageFramingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MessageFraming.moc"
