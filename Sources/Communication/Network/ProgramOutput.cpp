/*
 * Runs a program synchronously on the caller's process object, blocking the calling thread; the
 * time limit applies to the start and to the run separately.
 */
#include "Communication/Network/ProgramOutput.h"

#include <QProcess>

namespace {

// Program output beyond this is not looked at: reply lines and levels come first.
constexpr qint64 kMaxOutputBytes = 1 << 20;

} // namespace

QString runProgramForOutput(QProcess& process, const QString& program, const QStringList& arguments, int timeoutMs)
{
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs))
        return QString();
    // Gives a program that reads its input an end of file, instead of leaving it waiting until the
    // timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
    }
    QByteArray bytes = process.readAllStandardOutput().left(kMaxOutputBytes);
    bytes += process.readAllStandardError().left(kMaxOutputBytes);
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLocal8Bit(bytes);
}
