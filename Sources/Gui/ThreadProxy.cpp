#include "Gui/ThreadProxy.h"

#include <QThread>

ThreadProxy::ThreadProxy(QObject* parent)
    : QObject(parent)
{
}

ThreadProxy::~ThreadProxy() = default;

void ThreadProxy::registerWorkerObject(ThreadProxy* worker)
{
    workerObject = worker;
}

void ThreadProxy::registerWorkerThread(QThread* thread, QString name)
{
    if (isProxy) {
        if (workerObject != nullptr)
            workerObject->registerWorkerThread(thread, name);
        return;
    }
    workerThread = thread;
    thread->setObjectName(name);
    // By name: every subclass brings its own Init().
    connect(thread, SIGNAL(started()), this, SLOT(Init()));
    // The toolkit refuses to move an object with a parent; such a twin stays
    // where it is and its Init() arrives through that thread's event loop.
    if (parent() == nullptr)
        moveToThread(thread);
}

void ThreadProxy::connectSignals()
{
}
