#include "support/LogCapture.h"

#include <QMutexLocker>
#include <atomic>

namespace quelto::test {

namespace {
std::atomic<LogCapture*> active{nullptr};
}

LogCapture::LogCapture()
{
    outer = active.exchange(this);
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    active.store(outer);
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* capture = active.load();
    if (capture == nullptr)
        return;
    {
        QMutexLocker locker(&capture->mutex);
        const QString category = context.category ? QString::fromLatin1(context.category) : QString();
        capture->recorded.append({type, category + QStringLiteral(": ") + message});
    }
    // Only warnings and worse go on: the protocol's debug chatter would
    // drown the test output.
    if (capture->previous && capture->previous != &LogCapture::handler && type != QtDebugMsg && type != QtInfoMsg)
        capture->previous(type, context, message);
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

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}

} // namespace quelto::test
