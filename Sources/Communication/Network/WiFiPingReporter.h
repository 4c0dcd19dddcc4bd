#pragma once

#include "Communication/Network/HostAddressMetaType.h"
#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QQueue>
#include <QStringList>

class QThread;
class QTimer;

// Measures the round-trip time to every bridge with one long-running "ping"
// per bridge on its own thread, read line by line as the replies come, and
// reports each bridge's mean reply time once per interval. Targets are added
// and removed through queues, so callers on other threads never wait.
class WiFiPingReporter : public QObject
{
    Q_OBJECT
public:
    static const quint32 kReportIntervalMs;
    // Waits before starting a "ping" again that ended or did not start: the
    // first, doubled after every run shorter than kSteadyRunMs, up to the last.
    static constexpr int kRestartDelayMs = 1000;
    static constexpr int kRestartDelayMaxMs = 60000;
    static constexpr int kSteadyRunMs = 30000;
    // Output without a line end is read in pieces of at most this size.
    static constexpr int kMaxLineBytes = 4096;

    WiFiPingReporter();
    explicit WiFiPingReporter(QHostAddress target);
    ~WiFiPingReporter() override;

    void registerWorkerThread(QThread* thread, QString name);
    void addTargetAddress(QHostAddress address);
    void removeTargetAddress(QHostAddress address);

    // The fixed argument list of one bridge's "ping", never split from a
    // command string: an echo request every 0.2 s until it is stopped.
    static QStringList pingArguments(const QString& address);
    // The mean of the reply times in `output` (ms), 0 when there is none.
    static double meanReplyTime(const QString& output);
    // The wait before the next start after `shortRuns` short runs in a row.
    static int restartDelayMs(int shortRuns);
    // The targets after the last pass (tests).
    QList<QHostAddress> targets();
    // Starts of "ping" tried so far, those that failed included (tests).
    int startAttempts() const;

signals:
    void newPingTime(QHostAddress Host, double LinkQuality);

public slots:
    void init();
    void run();
    void errorOccurred(QProcess::ProcessError error);

private:
    struct Pinger;
    void startPinger(Pinger* pinger);
    void readReplies(Pinger* pinger);
    void pingerEnded(Pinger* pinger, const QString& why);
    void stopPinger(Pinger* pinger);

    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;
    QList<QHostAddress> TargetAddresses;
    QMutex listMutex;
    QQueue<QHostAddress> addQueue;
    QQueue<QHostAddress> removeQueue;
    // One per bridge address that "ping" can reach (dotted IPv4 text).
    QHash<QString, Pinger*> pingers;
    bool startFailureLogged = false;
    QAtomicInt attempts;
};
