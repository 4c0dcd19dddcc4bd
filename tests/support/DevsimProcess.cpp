/*
 * Runs the tool as a child process, started directly or through a namespace wrapper, and polls it
 * from the test's thread. Both specific waits go through waitUntil, whose drain moves pipe data
 * into out and err. The accessors read only those buffers, so they show nothing new between waits.
 */
#include "support/DevsimProcess.h"

#include "support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>

namespace quelto::test {

DevsimProcess::DevsimProcess(const QString& program)
    : program(program)
{
}

DevsimProcess::~DevsimProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool DevsimProcess::start(const QStringList& arguments)
{
    process.start(program, arguments);
    return process.waitForStarted(kTimeoutMs);
}

bool DevsimProcess::startInOwnNamespace(const QStringList& arguments)
{
    if (!NetworkNamespace::available())
        return false;
    // The wrapper replaces itself with the tool: the process id is the tool's.
    process.start(NetworkNamespace::wrapperProgram(), NetworkNamespace::wrapperArguments(program, arguments));
    return process.waitForStarted(kTimeoutMs);
}

bool DevsimProcess::startInNamespaceOf(qint64 pid, const QStringList& arguments)
{
    if (pid <= 0)
        return false;
    // True says only that nsenter started; a refused namespace entry shows up later as its exit.
    process.start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--net"), QStringLiteral("--target"),
                                                         QString::number(pid), QStringLiteral("--"), program}
                                                 + arguments);
    return process.waitForStarted(kTimeoutMs);
}

void DevsimProcess::drain()
{
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
}

bool DevsimProcess::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        drain();
        if (condition())
            return true;
        // The tool may write its last text and exit after the drain above, so the pipes are
        // emptied and the condition tested once more before giving up.
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            drain();
            return condition();
        }
        // Keeps the test's own event-driven objects running; the wait below blocks for at most 20
        // ms a round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        process.waitForReadyRead(20);
    }
}

bool DevsimProcess::waitForOutput(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return output().contains(text); }, timeoutMs);
}

bool DevsimProcess::waitForExit(int timeoutMs)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

void DevsimProcess::terminate()
{
    sendSignal(SIGTERM);
}

void DevsimProcess::sendSignal(int number)
{
    // processId() is 0 without a child, and kill(0, ...) would signal the test's whole process
    // group.
    if (process.state() != QProcess::NotRunning && process.processId() > 0)
        ::kill(pid_t(process.processId()), number);
}

} // namespace quelto::test
