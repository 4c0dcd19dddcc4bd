// The proxy pair: the proxy hands the thread to its worker twin, the twin
// starts on the named thread, and a twin with a parent stays where it is.
#include "support/TryTimeouts.h"
#include "Gui/ThreadProxy.h"
#include "support/TestRegistry.h"

#include <QThread>
#include <QtTest>
#include <atomic>

namespace QUELTO_TEST_FILE {

namespace {

// A worker that records where and how often its start-up step ran.
class Twin : public ThreadProxy
{
    Q_OBJECT
public:
    using ThreadProxy::ThreadProxy;
    std::atomic<QThread*> initThread{nullptr};
    std::atomic<int> initCount{0};

public slots:
    void Init()
    {
        initThread = QThread::currentThread();
        ++initCount;
    }
};

// Stops and joins a thread however the test ends.
struct ThreadGuard
{
    QThread thread;
    ~ThreadGuard()
    {
        thread.quit();
        thread.wait();
    }
};

} // namespace

class ThreadProxyTest : public QObject
{
    Q_OBJECT
private slots:
    void workerStartsOnTheNamedThread()
    {
        ThreadGuard guard;
        Twin proxy;
        proxy.setIsProxy(true);
        auto* worker = new Twin; // moved to the thread: freed there on finish
        connect(&guard.thread, &QThread::finished, worker, &QObject::deleteLater);
        proxy.registerWorkerObject(worker);
        QCOMPARE(proxy.getWorkerObject(), worker);

        proxy.registerWorkerThread(&guard.thread, QStringLiteral("UpdaterThread"));
        // The proxy forwards and keeps nothing of the thread for itself.
        QCOMPARE(proxy.getWorkerThread(), nullptr);
        QCOMPARE(proxy.thread(), QThread::currentThread());
        QCOMPARE(worker->getWorkerThread(), &guard.thread);
        QCOMPARE(guard.thread.objectName(), QStringLiteral("UpdaterThread"));
        QCOMPARE(worker->thread(), &guard.thread);
        QCOMPARE(worker->initCount.load(), 0);

        guard.thread.start();
        QTRY_COMPARE(worker->initCount.load(), 1);
        QCOMPARE(worker->initThread.load(), &guard.thread);
    }

    void twinWithParentStaysOnItsThread()
    {
        ThreadGuard guard;
        Twin proxy;
        proxy.setIsProxy(true);
        auto* worker = new Twin(&proxy);
        proxy.registerWorkerObject(worker);
        proxy.registerWorkerThread(&guard.thread, QStringLiteral("UpdaterThread"));
        QCOMPARE(worker->thread(), QThread::currentThread());
        QCOMPARE(guard.thread.objectName(), QStringLiteral("UpdaterThread"));

        guard.thread.start();
        // Its start-up step comes through this thread's event loop.
        QTRY_COMPARE(worker->initCount.load(), 1);
        QCOMPARE(worker->initThread.load(), QThread::currentThread());
    }

    void proxyWithoutTwinLeavesTheThreadAlone()
    {
        QThread thread;
        thread.setObjectName(QStringLiteral("untouched"));
        Twin proxy;
        proxy.setIsProxy(true);
        proxy.registerWorkerThread(&thread, QStringLiteral("UpdaterThread"));
        QCOMPARE(thread.objectName(), QStringLiteral("untouched"));
        QCOMPARE(proxy.getWorkerThread(), nullptr);
        QCOMPARE(proxy.thread(), QThread::currentThread());
    }
};

QUELTO_TEST_CLASS(ThreadProxyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ThreadProxy.moc"
