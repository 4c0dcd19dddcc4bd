/*
 * Swaps in a message handler for the life of a capture; the handler stores each text and hands the
 * message on. The stored texts and the previous handler are file-wide, so the code allows for one
 * capture at a time, and a mutex guards them against other logging threads.
 */
#include "support/MessageCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace quelto::test {
namespace {

QMutex captureMutex;
QStringList captured;
bool capturing = false;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QtMessageHandler forward = nullptr;
    {
        QMutexLocker locker(&captureMutex);
        if (capturing)
            captured << text;
        // Copied under the lock but called outside it, so a handler that logs something itself
        // does not block on the mutex.
        forward = previousHandler;
    }
    if (forward)
        forward(type, context, text);
}

} // namespace

MessageCapture::MessageCapture()
{
    QMutexLocker locker(&captureMutex);
    captured.clear();
    capturing = true;
    // Installed under the lock: a message from another thread waits until the previous handler is
    // stored.
    previousHandler = qInstallMessageHandler(captureHandler);
}

MessageCapture::~MessageCapture()
{
    QMutexLocker locker(&captureMutex);
    qInstallMessageHandler(previousHandler);
    capturing = false;
    captured.clear();
}

QStringList MessageCapture::messages() const
{
    QMutexLocker locker(&captureMutex);
    return captured;
}

int MessageCapture::count(const QString& text) const
{
    QMutexLocker locker(&captureMutex);
    int n = 0;
    for (const QString& line : qAsConst(captured))
        if (line.contains(text))
            ++n;
    return n;
}

void MessageCapture::clear()
{
    QMutexLocker locker(&captureMutex);
    captured.clear();
}

} // namespace quelto::test
