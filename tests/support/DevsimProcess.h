#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The device simulator tool (tests/support/devsim) as a child process of a
// test, with its output collected while the test waits. Started directly
// (the tool only ever connects to loopback), in a fresh network namespace,
// or in the namespace of a running process.
namespace quelto::test {

class DevsimProcess
{
public:
    explicit DevsimProcess(const QString& program);
    ~DevsimProcess();
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    bool start(const QStringList& arguments);
    bool startInOwnNamespace(const QStringList& arguments);
    // Needs "nsenter" and the rights to enter (root here).
    bool startInNamespaceOf(qint64 pid, const QStringList& arguments);

    // Wait, while processing events, until the condition holds or the tool ends.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs);
    bool waitForOutput(const QString& text, int timeoutMs = kTimeoutMs);
    bool waitForExit(int timeoutMs = kTimeoutMs);
    void terminate();
    void sendSignal(int number);

    QString output() const { return QString::fromLocal8Bit(out); }
    QString errors() const { return QString::fromLocal8Bit(err); }
    QString all() const { return output() + errors(); }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }

    static constexpr int kTimeoutMs = 60000;

private:
    void drain();
    const QString program;
    QProcess process;
    QByteArray out;
    QByteArray err;
};

} // namespace quelto::test
