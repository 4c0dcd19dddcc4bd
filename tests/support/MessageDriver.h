#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class Message;
class QThread;

// Test fixture: plays the owner of messages for one device, the way the
// controllers drive them, without any transport. Frames "written to the
// device" land in `written`; tests offer the device's answers with offer().
//   1. schedule(): queue
//   2. sendScheduled(): connect the four signals once, compose, write,
//      start the retry timer, move to the active list
//   3. offer(): every active message gets tryToParse; then dispose, put back
//      (reschedule) or keep
//   4. tick(): resend every active message that wants a retry
//   5. dispose(): remove and call disposalHook
// and the listening path: listen() + offerStream().
namespace quelto::test {

// No moc of its own: it only connects to lambdas and member functions.
class MessageDriver : public QObject
{
public:
    explicit MessageDriver(QObject* parent = nullptr);
    ~MessageDriver() override;

    void schedule(Message* message);
    void sendScheduled();
    // Offers one chunk of received bytes to every active message.
    void offer(const QByteArray& bytes);
    void tick();
    void dispose(Message* message);

    // Runs sendScheduled() and tick() every `ms` on the event loop.
    void startTicking(int ms);

    void listen(Message* parser, QThread* parseThread);
    void offerStream(const QByteArray& chunk);

    QList<QByteArray> written;
    QList<Message*> scheduled;
    QList<Message*> active;
    QList<Message*> listening;
    int disposed = 0;
    int doneCount = 0;
    int failedCount = 0;
    int timeoutCount = 0;
    int abortedCount = 0;

private:
    void send(Message* message, bool isRetry);
    void connectOnce(Message* message);
    QTimer ticker;
};

} // namespace quelto::test
