// The object factory: one instance for racing threads, the worker thread it
// hands new tracks and track lists to, and constructions before that thread
// is registered.
#include "support/TryTimeouts.h"
#include "support/MessageCapture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"

#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The object made on the calling thread, with the thread it reported when
// the factory handed it back.
struct Made
{
    // The test that receives it must dispose of it: it has no parent that would delete it.
    QObject* object = nullptr;
    // Read on the pool thread itself, straight after the factory call, so a move that was still
    // pending when the factory returned shows up as a wrong thread.
    QThread* threadWhenReturned = nullptr;
};

// The caller is blocked in result() until the pool task ends, so its event loop does not run
// meanwhile. The factory therefore has to hand the object over without any help from the test's
// thread.
Made makeOnPool(bool trackList)
{
    return QtConcurrent::run([trackList]() {
               Made made;
               if (trackList)
                   made.object = QueltoFactory::constructTrackList(0x1f2e, 0x5a0c);
               else
                   made.object = QueltoFactory::constructTrackFromID(Track::MPU9250_ACC_XYZ_RAW);
               made.threadWhenReturned = made.object->thread();
               return made;
           })
        .result();
}

// The object lives on the track thread, so it is deleted there through deleteLater() and not
// directly from here. The guard turns null once the destructor has run, which is what the last
// check waits for.
void dispose(QObject* object)
{
    QPointer<QObject> guard(object);
    object->deleteLater();
    flushStorageThreads();
    QTRY_VERIFY(guard.isNull());
}

} // namespace

class QueltoFactoryTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void racingThreadsGetOneInstance()
    {
        // First in the process, so the racing callers create the instance.
        constexpr int kThreads = 8;
        QSemaphore start;
        std::atomic<int> ready{0};
        QVector<QueltoFactory*> seen(kThreads, nullptr);
        QThreadPool pool;
        // Every task blocks in acquire() and keeps its thread, so the pool needs all eight at
        // once. With four threads, ready would stop at 4 and the wait below would time out.
        pool.setMaxThreadCount(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            pool.start([&, i]() {
                ++ready;
                start.acquire();
                // Each task writes only its own element of a vector sized beforehand, so no lock
                // is needed. The vector is read only after waitForDone().
                seen[i] = QueltoFactory::instance();
            });
        }
        QTRY_COMPARE(ready.load(), kThreads);
        start.release(kThreads);
        pool.waitForDone();
        for (QueltoFactory* f : qAsConst(seen))
            QCOMPARE(f, QueltoFactory::instance());
    }

    // Nothing registered a worker thread yet in this process.
    void constructionWithoutWorkerThreadStaysInCallingThreadAndWarnsOnce()
    {
        // The worker thread is state of the whole process, so the case without one can be tested
        // only while nobody has registered any.
        if (QueltoFactory::instance()->getWorkerThread())
            QSKIP("a worker thread was registered earlier in this process");
        MessageCapture log;
        TrackList* first = QueltoFactory::constructTrackList(1, 2);
        Track* second = QueltoFactory::constructTrackFromID(Track::Unknown);
        QCOMPARE(first->thread(), QThread::currentThread());
        QCOMPARE(second->thread(), QThread::currentThread());
        // Two constructions, one of a list and one of a track, but a single warning between them.
        QCOMPARE(log.count("no worker thread registered"), 1);
        // Both objects stayed on this thread, so a plain delete is allowed here, unlike in
        // dispose().
        delete second;
        delete first;
    }

    void registerWorkerThreadNamesItAndLeavesStartingToTheCaller()
    {
        QThread thread;
        QueltoFactory* factory = QueltoFactory::instance();
        QThread* before = factory->getWorkerThread();
        factory->registerWorkerThread(&thread, QStringLiteral("TrackThread"));
        QCOMPARE(thread.objectName(), QStringLiteral("TrackThread"));
        QCOMPARE(factory->getWorkerThread(), &thread);
        QVERIFY(!thread.isRunning());
        // The factory must not keep a pointer to the local thread, which is destroyed at the end
        // of this function. The old name is passed along because registering sets the object name.
        factory->registerWorkerThread(before, before ? before->objectName() : QString());
    }

    void objectMadeOnPoolThreadIsOnTrackThreadWhenReturned_data()
    {
        QTest::addColumn<bool>("trackList");
        QTest::newRow("track") << false;
        QTest::newRow("track list") << true;
    }
    void objectMadeOnPoolThreadIsOnTrackThreadWhenReturned()
    {
        QFETCH(bool, trackList);
        startStorageThreads();
        const Made made = makeOnPool(trackList);
        QVERIFY(made.object);
        QCOMPARE(made.threadWhenReturned, trackThread());
        QCOMPARE(made.threadWhenReturned->objectName(), QStringLiteral("TrackThread"));
        // Qt refuses to move an object that has a parent to another thread, so the factory has to
        // build it without one.
        QCOMPARE(made.object->parent(), nullptr);
        dispose(made.object);
    }

    void trackFromIdCarriesTheCatalogueEntry()
    {
        startStorageThreads();
        Track* track = QueltoFactory::constructTrackFromID(Track::MPU9250_ACC_XYZ_RAW);
        QCOMPARE(quint32(track->getTrackId()), quint32(Track::MPU9250_ACC_XYZ_RAW));
        QCOMPARE(track->getLabel(), Track::LabelFromId(Track::MPU9250_ACC_XYZ_RAW));
        dispose(track);
    }
};

QUELTO_TEST_CLASS(QueltoFactoryTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoFactory.moc"
