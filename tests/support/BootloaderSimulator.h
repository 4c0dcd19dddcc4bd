#pragma once

#include "support/PseudoTerminalPort.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace quelto::test {

// How the simulated bootloader behaves; faults included.
struct BootloaderBehaviour
{
    int readyAfterQueries = 1;  // "ready" answers the n-th "t"
    bool splitAnswers = false;  // every answer byte in a write of its own
    bool silent = false;        // answers nothing at all
    int naksToSend = 0;         // the next n frames are refused
    int naksForEnd = 0;         // the end frame is refused this often
    int ignoreFrames = 0;       // the next n frames get no answer
    int hangUpAfterFrames = -1; // hangs up once this many frames came
    QByteArray garbageAfterAck; // travels right behind every ACK
    bool answerSerial = true;   // answers "s" with the serial
    bool silentRestart = false; // restarts on "r" without answering "Reset"

    // A bootloader still starting up: the next n "s" get no answer, and the
    // n answers after them go out serialAnswerDelayMs late.
    int ignoreSerialQueries = 0;
    int lateSerialAnswers = 0;
    int serialAnswerDelayMs = 0;
};

// What the simulated bootloader received.
struct BootloaderRecord
{
    QList<QByteArray> frames; // every frame, in order
    QByteArray image;         // accepted data, padding included
    QByteArray commands;      // the single-character commands, in order
    bool endReceived = false;
    bool resetAnswered = false;
    int badFrames = 0;
};

class BootloaderEngine;

// A device's USB bootloader on the master side of a real pseudo-terminal
// pair, listed with the bootloader's USB ids. It answers the readiness
// query, the serial query and the upload command, takes numbered 134-byte
// frames (checking each frame's CRC and numbering, NAK on a bad one), keeps
// the image it received and answers the restart command.
//
// It runs on a thread of its own: the host asks for the serial with blocking
// waits on its own thread, which would starve a simulator sharing that loop.
class BootloaderSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kVendorId = 0x10C4;
    static constexpr quint16 kProductId = 0x8B43;

    BootloaderSimulator(quint64 serial, std::shared_ptr<ListedSerialPorts> ports, const QString& folder,
                        QObject* parent = nullptr);
    ~BootloaderSimulator() override;

    bool plugIn();
    void hangUp();
    bool isPluggedIn() const;
    QString portName() const { return name; }
    quint64 serial() const { return deviceSerial; }

    void change(const std::function<void(BootloaderBehaviour&)>& edit);
    void sendRaw(const QByteArray& bytes);
    BootloaderRecord record() const;

signals:
    void frameReceived(int count);
    void reset();
    void hungUp();

private:
    friend class BootloaderEngine;
    quint64 deviceSerial;
    std::shared_ptr<ListedSerialPorts> listed;
    QString name;
    QThread thread;
    BootloaderEngine* engine = nullptr;
    mutable QMutex mutex; // guards behaviour and recorded
    BootloaderBehaviour behaviour;
    BootloaderRecord recorded;
};

// The simulator's work on its thread.
class BootloaderEngine : public QObject
{
    Q_OBJECT
public:
    explicit BootloaderEngine(BootloaderSimulator& owner);
    ~BootloaderEngine() override;

    bool plugIn();
    void hangUp();
    bool isPluggedIn() const { return masterFd >= 0; }
    void answer(const QByteArray& bytes);

signals:
    void frameReceived(int count);
    void reset();
    void hungUp();

private:
    enum class State { Idle, Receiving, Done, Reset };
    void readMaster();
    void handle();
    void takeFrame(const QByteArray& frame);
    void writeOut();
    void closePair();

    BootloaderSimulator& sim;
    QString slave;
    int masterFd = -1;
    int slaveFd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QTimer* pieceTimer = nullptr;
    QByteArray pending;
    QByteArray inbox;
    State state = State::Idle;
    int queries = 0;
    int plugs = 0; // counts the plug-ins, so a late answer never reaches a later one
    quint8 expected = 1;
};

} // namespace quelto::test

Q_DECLARE_METATYPE(quelto::test::BootloaderBehaviour)
