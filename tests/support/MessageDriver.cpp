/*
 * Carries messages through their life by hand: queued ones are composed into byte arrays kept in a
 * list, received bytes are given to the active ones to parse, and finished ones go to their
 * disposal hook. A message moves from scheduled to active, and from there either leaves or goes
 * back to the queue when it asks for that. The lists hold plain pointers, and the loops walk a
 * copy because handling a message changes the lists. The counters rise through signals connected
 * to each message.
 */
#include "support/MessageDriver.h"

#include "Communication/Messages/Message.h"

#include <QThread>

namespace quelto::test {

MessageDriver::MessageDriver(QObject* parent)
    : QObject(parent)
{
    connect(&ticker, &QTimer::timeout, this, [this] {
        sendScheduled();
        tick();
    });
}

MessageDriver::~MessageDriver()
{
    ticker.stop();
    // Whatever is still held goes the way of every disposal.
    const QList<Message*> all = scheduled + active + listening;
    scheduled.clear();
    active.clear();
    listening.clear();
    for (Message* m : all) {
        // A QObject may be deleted directly only in the thread it lives in. For one that lives
        // elsewhere, deleteLater leaves the deletion to that thread's event loop.
        if (m->thread() == QThread::currentThread())
            delete m;
        else
            m->deleteLater();
    }
}

void MessageDriver::schedule(Message* message)
{
    if (!scheduled.contains(message))
        scheduled.append(message);
}

void MessageDriver::connectOnce(Message* message)
{
    // The flag is kept on the message, so one that is put back and sent again gets no second set
    // of connections, which would count its signals twice.
    if (message->slotsConnected())
        return;
    connect(message, &Message::messageDone, this, [this] { ++doneCount; });
    connect(message, &Message::messageFailed, this, [this] { ++failedCount; });
    connect(message, &Message::messageTimeout, this, [this] { ++timeoutCount; });
    connect(message, &Message::messageAborted, this, [this] { ++abortedCount; });
    message->setSlotsConnected(true);
}

void MessageDriver::send(Message* message, bool isRetry)
{
    // Set before Compose(), so the message already knows whether this is a repeat when it builds
    // its bytes.
    message->setIsARetry(isRetry);
    written.append(message->Compose());
    message->startRetryTimer();
}

void MessageDriver::sendScheduled()
{
    // The queue is emptied before the first send, so a message scheduled during the loop waits for
    // the next call.
    const QList<Message*> queue = scheduled;
    scheduled.clear();
    for (Message* m : queue) {
        connectOnce(m);
        send(m, false);
        active.append(m);
    }
}

void MessageDriver::offer(const QByteArray& bytes)
{
    const QList<Message*> current = active;
    for (Message* m : current) {
        const bool parsed = m->tryToParse(bytes);
        // An abort or a failure ends the message even when these bytes were not its own; done()
        // counts only together with a successful parse.
        if (m->wantsToAbort() || (parsed && m->done()) || m->failed()) {
            dispose(m);
        } else if (parsed && m->reschedule()) {
            active.removeAll(m);
            scheduled.append(m);
        }
    }
}

void MessageDriver::tick()
{
    const QList<Message*> current = active;
    for (Message* m : current) {
        // Checked before the retry, so a message that has given up is not written once more.
        if (m->wantsToAbort() || m->failed())
            dispose(m);
        else if (m->wantsToRetry())
            send(m, true);
    }
}

void MessageDriver::dispose(Message* message)
{
    scheduled.removeAll(message);
    active.removeAll(message);
    listening.removeAll(message);
    ++disposed;
    // Comes last: the pointer is out of the three lists by now and is not used again after the
    // hook.
    message->disposalHook();
}

void MessageDriver::startTicking(int ms)
{
    ticker.start(ms);
}

void MessageDriver::listen(Message* parser, QThread* parseThread)
{
    connectOnce(parser);
    if (parseThread)
        parser->registerWorkerThread(parseThread, QStringLiteral("liveParsingThread"));
    if (!listening.contains(parser))
        listening.append(parser);
}

void MessageDriver::offerStream(const QByteArray& chunk)
{
    const QList<Message*> current = listening;
    for (Message* m : current) {
        m->tryToParseStream(chunk);
        if (m->done())
            dispose(m);
    }
}

} // namespace quelto::test
