#pragma once

#include "Communication/Messages/Message.h"

// A plain request for the base's rules, with a view of its inner state.
class MessageProbe : public Message
{
    Q_OBJECT
public:
    explicit MessageProbe(quint64 serial, const QByteArray& tag = QByteArrayLiteral("<Probe>"))
        : Message(serial)
        , tag(tag)
    {
    }
    void BeforeComposeHook() override { commandToken = tag; }

    // A walker-like message: after each accepted answer it wants to be sent
    // again, as a fresh request, instead of being done.
    void setRescheduling(bool on) { rescheduling = on; }
    void successfullyParsedHook() override
    {
        if (rescheduling) {
            isDone = false;
            doReschedule = true;
            return;
        }
        Message::successfullyParsedHook();
    }

    void setExpectedDataLength(int n) { expectedDataLength = n; }
    void setResponseToken(const QByteArray& token) { responseToken = token; }
    void setCommandTokenNow(const QByteArray& token) { commandToken = token; }
    void setAnswerTime(quint16 ms) { answerTime = ms; }
    quint16 retries() const { return retryCounter; }
    QByteArray buffer() const { return MessageDataBuffer; }
    QTimer& timer() { return retryTimer; }
    static bool hasCounterFor(quint64 serial) { return hasMessageNumber(serial); }
    static void advanceCounter(quint64 serial) { advanceMessageNumber(serial); }

private:
    QByteArray tag;
    bool rescheduling = false;
};
