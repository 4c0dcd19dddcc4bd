#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The hostile peer of the receiver tests and benchmarks: a Python child
// process (so the attack does not ride on the caller's event loop) that
// attacks the bridge receiver's data and heartbeat ports and a beacon port
// on 127.0.0.1. Every socket it opens is bound to 127.0.0.1 and goes there.
namespace quelto::test {

class HostileAttacker
{
public:
    HostileAttacker();
    HostileAttacker(const HostileAttacker&) = delete;
    HostileAttacker& operator=(const HostileAttacker&) = delete;

    // False where there is no python3 (or the script could not be written).
    bool isReady() const { return ready; }

    // `attack` is one of "garbage", "huge" (frames announcing more than
    // comes), "half" (half frames then silence), "burst" (2000 connections,
    // half of them reset, then 100 silent ones held), "heartbeats",
    // "beacons", several of them joined by commas, or "all"; they run at
    // once. A port of 0 is fine for an attack not chosen.
    void start(const QString& attack, quint16 dataPort, quint16 heartBeatPort, quint16 beaconPort, quint64 seed);
    bool waitForStarted(int ms) { return process.waitForStarted(ms); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    // Once it ended: true when it exited cleanly and told how many
    // connections it held open to the end and how many of those the host
    // closed (the rest it gave up on after 30 s); otherwise `error` says why.
    bool readReport(int* held, int* closedByHost, QString* error);

private:
    QTemporaryDir folder;
    QString python;
    QProcess process;
    bool ready = false;
};

} // namespace quelto::test
