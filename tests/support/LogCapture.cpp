#include "support/LogCapture.h"

#include <QMutexLocker>

namespace quelto::test {

namespace {
// Guards `active` and keeps the capture alive while a line from any thread
// is recorded: a storage thread may log while the test body ends a capture.
QMutex activeMutex;
LogCapture* active = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&activeMutex);
    outer = active;
    active = this;
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&activeMutex);
    qInstallMessageHandler(previous);
    active = outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler next = nullptr;
    {
        QMutexLocker activeLocker(&activeMutex);
        LogCapture* capture = active;
        if (capture == nullptr)
            return;
        QMutexLocker locker(&capture->mutex);
        const QString category = context.category ? QString::fromLatin1(context.category) : QString();
        capture->recorded.append({type, category + QStringLiteral(": ") + message});
        next = capture->previous;
    }
    // Only warnings and worse go on: the protocol's debug chatter would
    // drown the test output.
    if (next && next != &LogCapture::handler && type != QtDebugMsg && type != QtInfoMsg)
        next(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&mutex);
    QStringList result;
    for (const Line& line : recorded)
        result << line.text;
    return result;
}

int LogCapture::count(const QString& text, QtMsgType type) const
{
    QMutexLocker locker(&mutex);
    int n = 0;
    for (const Line& line : recorded)
        if (line.type == type && line.text.contains(text))
            ++n;
    return n;
}

bool LogCapture::contains(const QString& text) const
{
    QMutexLocker locker(&mutex);
    for (const Line& line : recorded)
        if (line.text.contains(text))
            return true;
    return false;
}

QStringList LogCapture::warningsAndWorse() const
{
    QMutexLocker locker(&mutex);
    QStringList result;
    for (const Line& line : recorded)
        if (line.type == QtWarningMsg || line.type == QtCriticalMsg || line.type == QtFatalMsg)
            result << line.text;
    return result;
}

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}

} // namespace quelto::test
