#pragma once

#include "Communication/Messages/Message.h"

class QTimer;

// Waits for the one "<PushBtleScan>" frame in which a device reports the
// heart-rate belts its scan found, and reports every belt in it. The text
// holds one line per belt:
//   <12 upper-case hex digits>,<t2|t3> RSSI:<-n> TYPE:CONN NAME:<name>
// A listening message: never sent, done after the first complete frame, and
// given up by its owner when the answer timer fires (40 s).
class ParseBtleScan : public Message
{
    Q_OBJECT
public:
    static constexpr int kAnswerTimeMs = 40000;

    explicit ParseBtleScan(quint64 deviceSerial);
    ~ParseBtleScan() override;

    void BeforeComposeHook() override;
    bool tryToParseBody(const QByteArray& data, int Start, int End) override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void disposalHook() override;

    // The answer timer (it stays on the thread that built the message).
    const QTimer* answerTimer() const { return AnswerTimer; }

public slots:
    bool tryToParseStream(const QByteArray& data) override;

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    void answerTimePassed(Message* message);

private slots:
    void AnswerTimerSlot();

private:
    // Not a child: it must not move along when the message moves to its
    // owner's parse thread. Deleted on its own thread.
    QTimer* AnswerTimer = nullptr;
};
