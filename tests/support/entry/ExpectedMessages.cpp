// Qt Test keeps the messages a test expects (QTest::ignoreMessage) in a list
// that its message handler walks, and trims when one matches, without a
// lock. Storage and link threads log while the test thread expects and
// meets a message, so a message of theirs could walk the node the test
// thread had just matched and freed (a crash in the handler, about once in
// fifty runs of the track list class under the thread checker). These
// definitions stand in front of Qt Test's (the program's own win over a
// shared library's): expecting a message first puts a handler in front of
// Qt Test's that passes it one message at a time, under the same lock that
// adds the expectation. Compiled into every test executable.
#include <QMutex>
#include <QtTest/qtestcase.h>

#include <dlfcn.h>

namespace {
QRecursiveMutex& messageLock()
{
    static QRecursiveMutex lock;
    return lock;
}

QtMessageHandler chained = nullptr; // guarded by messageLock()

void oneAtATime(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker locker(&messageLock());
    chained(type, context, text);
}

// With messageLock() held. A test may have put a handler of its own in
// front, or Qt Test may have put its own back for the next class: whatever
// is in front now is what this one passes messages on to.
void standInFront()
{
    const QtMessageHandler previous = qInstallMessageHandler(oneAtATime);
    if (previous != oneAtATime)
        chained = previous;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

void QTest::ignoreMessage(QtMsgType type, const char* message)
{
    static const auto real = next<void (*)(QtMsgType, const char*)>("_ZN5QTest13ignoreMessageE9QtMsgTypePKc");
    QMutexLocker locker(&messageLock());
    standInFront();
    real(type, message);
}

void QTest::ignoreMessage(QtMsgType type, const QRegularExpression& messagePattern)
{
    static const auto real = next<void (*)(QtMsgType, const QRegularExpression&)>(
        "_ZN5QTest13ignoreMessageE9QtMsgTypeRK18QRegularExpression");
    QMutexLocker locker(&messageLock());
    standInFront();
    real(type, messagePattern);
}
