// The chunk registry: its thread, the release pass over idle chunks, the
// directory of chunks, and registrations that arrive after their object
// has been destroyed.
#include "support/TryTimeouts.h"
#include "support/MessageCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QDateTime>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurement = 0x5a0c1e;
constexpr quint64 kDevice = 0x1f2e3d4c5b6a;

// Atomic because the storage threads may read the clock while the test thread moves it.
std::atomic<qint64> fakeNowMs{0};
QDateTime fakeNow()
{
    return QDateTime::fromMSecsSinceEpoch(fakeNowMs.load());
}

TrackChunkRegistry* registry()
{
    return TrackChunkRegistry::getInstance();
}

// Returns only after the slot has run, so callers can check its effects at once. It must not be
// called from the registry's own thread, where a blocking queued call would deadlock.
void onRegistryThread(const char* slot)
{
    QVERIFY(QMetaObject::invokeMethod(registry(), slot, Qt::BlockingQueuedConnection));
}

// A track with `count` loaded chunks of two samples each; chunk i starts at
// sample i * 100. Each chunk was last used at the current fake time.
Track* trackWithLoadedChunks(int count, quint64 device = kDevice)
{
    Track* track = QueltoFactory::constructTrackFromID(Track::MPU9250_ACC_X_RAW);
    // The ids are set before any chunk is made, because the chunks below get zeros for their own
    // ids and only a pointer to the track.
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(device);
    for (int i = 0; i < count; ++i) {
        const quint32 first = quint32(i) * 100;
        TrackChunk* chunk = new TrackChunk(track, 0, 0, 0, Scalar, quint32(i), first, false, false);
        chunk->AddScalarSample(first, 1.0);
        chunk->AddScalarSample(first + 1, 2.0);
        // An object can be pushed to another thread only from the one it lives in, so this happens
        // here, after the samples are added and before the track takes the chunk.
        chunk->moveToThread(track->thread());
        track->AddTrackChunk(chunk);
        // Locked and unlocked in a pair so that no chunk is left pinned; releasePass() pins one by
        // calling lockExternal() alone.
        chunk->lockExternal();
        chunk->unlockExternal();
        track->registerLoadedChunk(chunk);
    }
    flushStorageThreads(); // the registrations have arrived
    return track;
}

// The track lives in another thread, so it is deleted through that thread's event loop. The guard
// turns null once the destructor has run, and callers must not use the track afterwards.
void dispose(Track* track)
{
    QPointer<Track> guard(track);
    track->deleteLater();
    flushStorageThreads();
    QTRY_VERIFY(guard.isNull());
}

QList<quint32> loadedFirstSamples(Track* track)
{
    // Chunks are keyed by their first sample, so chunk 2 appears as 200.
    return track->getLoadedTrackChunks().keys();
}

} // namespace

class ChunkRegistryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startStorageThreads();
        QueltoHelper::setDateTimeSource(fakeNow);
    }
    void cleanupTestCase()
    {
        // The threads settle before the fake clock is taken away, so that pending work still sees
        // fake time.
        settleStorageThreads();
        QueltoHelper::setDateTimeSource(nullptr);
    }
    void init()
    {
        freshSession();
        // Every row starts from the same instant, whatever the previous one added to the clock.
        fakeNowMs = QDateTime(QDate(2019, 1, 7), QTime(12, 0)).toMSecsSinceEpoch();
        // Undoes the edition chosen by an earlier row of releasePass().
        QueltoHelper::getInstance()->setSetting("selectedApp", 0);
    }

    void runsOnItsOwnThreadWithATenSecondReleaseTimer()
    {
        QCOMPARE(registry()->thread(), registryThread());
        QCOMPARE(registryThread()->objectName(), QStringLiteral("TrackChunkRegistry"));
        int interval = 0;
        bool active = false;
        QObject* parent = nullptr;
        // The timer belongs to the registry's thread and is read there. The call blocks, so the
        // captured locals stay valid while the lambda runs.
        QMetaObject::invokeMethod(
            registry(),
            [&]() {
                // Without a timer the locals keep 0, false and null, and the comparisons below
                // fail.
                QTimer* timer = registry()->findChild<QTimer*>();
                if (!timer)
                    return;
                interval = timer->interval();
                active = timer->isActive();
                parent = timer->parent();
            },
            Qt::BlockingQueuedConnection);
        QCOMPARE(interval, 10000);
        QVERIFY(active);
        QCOMPARE(parent, registry());
    }

    // One release pass, run on the registry's thread, over a track whose
    // chunks were last used at a fake time.
    void releasePass_data()
    {
        // A pinned value of -1 means none, otherwise it is the index of the chunk to pin. The kept
        // column lists first samples, so chunk 3 is 300.
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("pinned");
        QTest::addColumn<bool>("releaseLocked");
        QTest::addColumn<int>("selectedApp");
        QTest::addColumn<QList<quint32>>("kept");
        QTest::addColumn<QString>("logLine");

        // Three loaded chunks are the floor: even 600000 ms of idling releases none.
        QTest::newRow("three chunks idle for minutes are kept")
            << 3 << 600000 << -1 << false << 0 << QList<quint32>{0, 100, 200} << QString();
        // Five loaded less the floor of three leaves two to release, starting from the lowest
        // sample: 0 and 100.
        QTest::newRow("five idle 600 ms: the two lowest go")
            << 5 << 600 << -1 << false << 0 << QList<quint32>{200, 300, 400} << QString();
        // Four chunks leave one above the floor, so only the idle time decides here and in the
        // next row: 499 ms is too short, 500 ms is enough.
        QTest::newRow("idle 499 ms is kept")
            << 4 << 499 << -1 << false << 0 << QList<quint32>{0, 100, 200, 300} << QString();
        QTest::newRow("idle 500 ms is released")
            << 4 << 500 << -1 << false << 0 << QList<quint32>{100, 200, 300} << QString();
        // Chunk 0 can't go but still takes one of the three places, so 100 and 200 are released
        // and 0, 300 and 400 remain.
        QTest::newRow("a pinned chunk stays and counts towards three")
            << 5 << 600 << 0 << false << 0 << QList<quint32>{0, 300, 400} << QString();
        QTest::newRow("a release-locked track keeps all")
            << 5 << 600 << -1 << true << 0 << QList<quint32>{0, 100, 200, 300, 400}
            << QString(" is locked for chunk releases.");
        QTest::newRow("FALDRIN releases nothing")
            << 5 << 600 << -1 << false << 2 << QList<quint32>{0, 100, 200, 300, 400} << QString();
        // 258 = 256 + 2, which cut to eight bits gives 2, the edition of the row above.
        QTest::newRow("edition 258 has the low byte of FALDRIN")
            << 5 << 600 << -1 << false << 258 << QList<quint32>{0, 100, 200, 300, 400} << QString();
    }
    void releasePass()
    {
        QFETCH(int, chunks);
        QFETCH(int, idleMs);
        QFETCH(int, pinned);
        QFETCH(bool, releaseLocked);
        QFETCH(int, selectedApp);
        QFETCH(QList<quint32>, kept);
        QFETCH(QString, logLine);

        QueltoHelper::getInstance()->setSetting("selectedApp", selectedApp);
        Track* track = trackWithLoadedChunks(chunks);
        // Kept as a string because it is needed after the track has been destroyed.
        const QString trackName = track->generateFileName();
        QVERIFY(registry()->loadedTrackNames().contains(trackName));
        TrackChunk* pinnedChunk = pinned >= 0 ? track->getLoadedTrackChunks().value(quint32(pinned) * 100) : nullptr;
        if (pinnedChunk)
            pinnedChunk->lockExternal();
        if (releaseLocked)
            track->lockChunkRelease();

        // Moved only after the chunks were used and pinned, so that their idle time is idleMs.
        fakeNowMs += idleMs;
        MessageCapture log;
        onRegistryThread("checkLoadedChunks");
        QCOMPARE(loadedFirstSamples(track), kept);
        if (!logLine.isEmpty())
            QCOMPARE(log.count(logLine), 1);

        // Unpinned while the chunk still exists; dispose() ends its life together with the track.
        if (pinnedChunk)
            pinnedChunk->unlockExternal();
        dispose(track);
        QVERIFY(!registry()->loadedTrackNames().contains(trackName));
    }

    void releaseAllReleasesNothing()
    {
        Track* track = trackWithLoadedChunks(5);
        // The same state in which checkLoadedChunks releases two chunks, so five left shows that
        // releaseAll does nothing.
        fakeNowMs += 600;
        onRegistryThread("releaseAll");
        QCOMPARE(loadedFirstSamples(track).size(), 5);
        dispose(track);
    }

    void directoryFollowsChunksAndTracks()
    {
        Track* track = QueltoFactory::constructTrackFromID(Track::MPU9250_ACC_X_RAW);
        track->setMeasurementId(kMeasurement);
        track->setDeviceSerial(kDevice);
        // Here the track makes its own chunk, unlike in trackWithLoadedChunks(), and ten samples
        // fit into the first one, whose name ends in _0.
        for (quint32 i = 0; i < 10; ++i)
            track->addScalarSample(i, 1.0);
        // Registrations are queued, so they must arrive before the names are looked up.
        flushStorageThreads();
        const QString trackName = track->generateFileName();
        const QString chunkName = trackName + "_0";
        QVERIFY(registry()->registeredChunkNames().contains(chunkName));
        QVERIFY(registry()->loadedTrackNames().contains(trackName));

        MessageCapture log;
        onRegistryThread("checkAllChunks");
        QCOMPARE(log.count(" still loaded. registered? true"), 1);

        // The track leaves at once, in the destroying thread; its chunks when
        // their unregistrations arrive.
        QPointer<Track> guard(track);
        track->deleteLater();
        // Flushes the track's thread alone, to look at the registry before the chunks'
        // unregistrations have been waited for.
        flushTrackThread();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(!registry()->loadedTrackNames().contains(trackName));
        QCOMPARE(log.count(" removing track from track ChunkRegistry."), 1);
        flushStorageThreads();
        QVERIFY(!registry()->registeredChunkNames().contains(chunkName));
        QCOMPARE(log.count(" TrackChunk gets unregistered :" + chunkName), 1);
    }

    void nullRegistrationsAreRefused_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("chunk") << false << QString("BIG NOPE 2");
        QTest::newRow("loaded chunk without track") << true << QString(" BIG NOPE");
    }
    void nullRegistrationsAreRefused()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, logLine);
        MessageCapture log;
        // Slots invoked by name are matched by argument type, so each null is given its declared
        // pointer type.
        if (loaded)
            QVERIFY(QMetaObject::invokeMethod(registry(), "registerLoadedChunk", Qt::BlockingQueuedConnection,
                                              Q_ARG(Track*, nullptr), Q_ARG(TrackChunk*, nullptr)));
        else
            QVERIFY(QMetaObject::invokeMethod(registry(), "registerChunk", Qt::BlockingQueuedConnection,
                                              Q_ARG(TrackChunk*, nullptr)));
        QVERIFY(log.messages().contains(logLine));
    }

    // Registrations are queued while a track's removal is immediate: without
    // tying entries to the objects' lives the registry would file, and later
    // call into, chunks and tracks that no longer exist.
    void registrationsOfDestroyedObjectsWouldBeFiledAndUsedLater()
    {
        // Exists only to run a lambda in the registry's thread, which then stays occupied until
        // resume is released.
        QObject* busyContext = new QObject();
        busyContext->moveToThread(registryThread());
        QSemaphore busy;
        QSemaphore resume;
        QMetaObject::invokeMethod(
            busyContext,
            [&]() {
                busy.release();
                resume.acquire();
            },
            Qt::QueuedConnection);
        // Waits until the lambda is really running; from here on, calls queued to the registry
        // pile up. The lambda itself is queued without blocking, since a blocking call would wait
        // for a release that comes only later in this function.
        busy.acquire();

        // Made and destroyed while the registry's thread cannot take their
        // registrations: a written track with a cleared and a new chunk, and
        // a loose chunk of the test thread.
        constexpr quint64 device = 0xdead;
        Track* track = QueltoFactory::constructTrackFromID(Track::MPU9250_ACC_X_RAW);
        track->setMeasurementId(kMeasurement);
        track->setDeviceSerial(device);
        for (quint32 i = 0; i < 20; ++i)
            track->addScalarSample(i, 1.0);
        track->clearSamples();
        for (quint32 i = 0; i < 20; ++i)
            track->addScalarSample(100 + i, 1.0);
        QPointer<Track> guard(track);
        track->deleteLater();
        // The registry's thread is held, so only the track's thread is flushed at this point.
        flushTrackThread();
        QTRY_VERIFY(guard.isNull());
        delete new TrackChunk(nullptr, kMeasurement, device, 0x111, Scalar, 0, 0, false, false);

        // The registry now takes the waiting registrations, although their objects are already
        // gone.
        resume.release();
        busyContext->deleteLater();
        flushStorageThreads();
        // Both passes walk the registry's entries, so a stale one would be used here and not just
        // be present in the name lists.
        onRegistryThread("checkLoadedChunks");
        onRegistryThread("checkAllChunks");

        // The ids in hexadecimal give 5a0c1e_dead. Chunk names begin with the name of their track,
        // so one prefix serves both lists.
        const QString prefix = QString::number(kMeasurement, 16) + "_" + QString::number(device, 16);
        for (const QString& name : registry()->registeredChunkNames())
            QVERIFY2(!name.startsWith(prefix), qPrintable(name));
        for (const QString& name : registry()->loadedTrackNames())
            QVERIFY2(!name.startsWith(prefix), qPrintable(name));
    }
};

QUELTO_TEST_CLASS(ChunkRegistryTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ChunkRegistry.moc"
