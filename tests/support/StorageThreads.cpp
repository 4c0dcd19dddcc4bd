/*
 * Runs the two storage threads for the tests and lets a test wait until their work is done. Each
 * thread has a context object living in it, and a blocking call to that object returns once the
 * thread has reached it. Such calls must come from another thread, or they would wait for
 * themselves. Starting also registers the routine that stops both threads when the application
 * object is destroyed.
 */
#include "support/StorageThreads.h"

#include "Datalayer/TrackChunkRegistry.h"
#include "QueltoFactory.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

namespace quelto::test {
namespace {

struct StorageThreads
{
    QThread* track = nullptr;
    QThread* registry = nullptr;
    QObject* trackContext = nullptr;
    QObject* registryContext = nullptr;
};

StorageThreads& threads()
{
    // Built on first use; the pointers stay null until the threads are started.
    static StorageThreads t;
    return t;
}

void flush(QObject* context)
{
    // The empty call queues behind what was posted earlier, so its return shows that this work is
    // done.
    if (context)
        QMetaObject::invokeMethod(
            context, [] {}, Qt::BlockingQueuedConnection);
}

void stopStorageThreads()
{
    StorageThreads& t = threads();
    // In the order the application object ends them.
    for (QThread** thread : {&t.track, &t.registry}) {
        if (!*thread)
            continue;
        (*thread)->quit();
        (*thread)->wait();
    }
    QueltoFactory::instance()->registerWorkerThread(nullptr, QString());
    // Deleted only after both threads have ended, as no event can then be under way for these
    // objects.
    delete t.trackContext;
    delete t.registryContext;
    delete t.track;
    delete t.registry;
    // Back to null, so later flushes do nothing.
    t = StorageThreads();
}

} // namespace

void startStorageThreads()
{
    StorageThreads& t = threads();
    if (t.track)
        return;
    t.track = new QThread();
    QueltoFactory::instance()->registerWorkerThread(t.track, QStringLiteral("TrackThread"));
    t.track->start(QThread::InheritPriority);
    t.trackContext = new QObject();
    // Must happen on the thread that created the object, which may only push it away.
    t.trackContext->moveToThread(t.track);

    t.registry = new QThread();
    TrackChunkRegistry::getInstance()->registerWorkerThread(t.registry, QStringLiteral("TrackChunkRegistry"));
    t.registry->start(QThread::InheritPriority);
    t.registryContext = new QObject();
    t.registryContext->moveToThread(t.registry);

    qAddPostRoutine(stopStorageThreads);
}

QThread* trackThread()
{
    return threads().track;
}

QThread* registryThread()
{
    return threads().registry;
}

void flushTrackThread()
{
    flush(threads().trackContext);
}

void drainStorageThreads()
{
    StorageThreads& t = threads();
    if (!t.track)
        return;
    // Handles only the calling thread's deferred deletions, so it runs in both storage threads and
    // here.
    const auto dropDeferred = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    // A deletion may post another (a list deletes its tracks later).
    for (int round = 0; round < 3; ++round) {
        // The pool goes first, since its tasks may still post to the threads.
        QThreadPool::globalInstance()->waitForDone();
        for (QObject* context : {t.trackContext, t.registryContext})
            QMetaObject::invokeMethod(context, dropDeferred, Qt::BlockingQueuedConnection);
        dropDeferred();
    }
}

void settleStorageThreads()
{
    if (!threads().track)
        return;
    drainStorageThreads();
    // Set after the drain, and only once the threads were started.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

void flushStorageThreads()
{
    // The track thread goes first, so what it posts to the registry thread meanwhile is covered by
    // the second flush.
    flush(threads().trackContext);
    flush(threads().registryContext);
}

} // namespace quelto::test
