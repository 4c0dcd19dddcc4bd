#pragma once

#include "Communication/Network/HostAddressMetaType.h"
#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QQueue>
#include <QStringList>

class QThread;
class QTimer;

// Measures the round-trip time to every bridge with "ping", one target after
// the other, once per pass on its own thread. Targets are added and removed
// through queues, so callers on other threads never wait for a pass.
class WiFiPingReporter : public QObject
{
    Q_OBJECT
public:
    static const quint32 kReportIntervalMs;
    // Waiting for one "ping" run.
    static constexpr int kProcessTimeoutMs = 30000;

    WiFiPingReporter();
    explicit WiFiPingReporter(QHostAddress target);
    ~WiFiPingReporter() override;

    void registerWorkerThread(QThread* thread, QString name);
    void addTargetAddress(QHostAddress address);
    void removeTargetAddress(QHostAddress address);

    // The fixed argument list of one run, never split from a command string.
    static QStringList pingArguments(const QString& address);
    // The mean of the reply times in `output` (ms), 0 when there is none.
    static double meanReplyTime(const QString& output);
    // The targets after the last pass (tests).
    QList<QHostAddress> targets();

signals:
    void newPingTime(QHostAddress Host, double LinkQuality);

public slots:
    void init();
    void run();
    void errorOccurred(QProcess::ProcessError error);

private:
    QProcess* scanProcess = nullptr;
    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;
    QList<QHostAddress> TargetAddresses;
    QMutex listMutex;
    QQueue<QHostAddress> addQueue;
    QQueue<QHostAddress> removeQueue;
};
