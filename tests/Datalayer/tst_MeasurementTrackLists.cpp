// A measurement's track lists: creation on demand on "TrackThread", stored
// lists, adding tracks, saving, releasing, repairing, unloading and clearing
// a device, the failure lines of serial 0, and the track and sample queries.
#include "support/TryTimeouts.h"
#include "support/OwnedMeasurement.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/StorageThreads.h"
#include "support/MessageCapture.h"

#include "Datalayer/Measurement.h"
#include "QueltoFactory.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Expectations below append names such as "62/62_3c.nxt" without a slash of their own, so they
// rely on this path ending in one.
QString dataPath()
{
    return QueltoHelper::getInstance()->getDataPath();
}

// Tracks made and not yet destroyed, from two counters that are read one after the other. Both are
// converted to signed first, so that a difference below zero does not wrap. The result is only
// steady while no other thread makes or deletes tracks, so callers settle the storage threads
// first or poll with QTRY_COMPARE.
qint64 trackBalance()
{
    QueltoHelper* h = QueltoHelper::getInstance();
    return qint64(h->TracksCreated.load()) - qint64(h->TracksDestroyed.load());
}

// The same balance for track lists. Tests compare it with a value taken earlier, not with zero.
qint64 listBalance()
{
    QueltoHelper* h = QueltoHelper::getInstance();
    return qint64(h->TrackListsCreated.load()) - qint64(h->TracksListsDestroyed.load());
}

// The text must match the logged line exactly, including the spaces at both ends.
// QTest::ignoreMessage also fails a test whose expected line never comes, so each use checks that
// a list really was made on demand.
const QString kCreated = QStringLiteral(" Tracklist was not found in trackmap, created new tracklist ");

// Holds the next save of one list on its saving thread, just before the
// record is written, until released.
struct HeldListSave
{
    // The hook is a static function without a context argument, so its settings are static too.
    // They are read on the saving thread without a lock: set all four before installing the hook.
    // The semaphores are locals of the test and have to outlive the held save.
    static inline quint64 measurementId = 0;
    static inline quint64 deviceSerial = 0;
    static inline QSemaphore* entered = nullptr;
    static inline QSemaphore* release = nullptr;

    static void hook(TrackList* list)
    {
        // Saves of other lists pass through and leave the hook installed for the list it is meant
        // for.
        if (list->getMeasurementId() != measurementId || list->getDeviceSerial() != deviceSerial)
            return;
        TrackList::setSaveHook(nullptr); // this save only
        // Signal first, then block: once the test has acquired entered, it knows the save is
        // parked here. The saving thread stays blocked until the test releases the second
        // semaphore.
        entered->release();
        release->acquire();
    }
};

using quelto::test::OwnedMeasurement;

} // namespace

class MeasurementTrackListsTest : public QObject
{
    Q_OBJECT

    // The query fixture: device a1 with a scalar track of 250 samples at
    // even numbers 100..598 (value n / 2), a vector track with 3 samples and
    // an empty scalar track; device b2 with one scalar track at 50..59.
    Measurement* q = nullptr;
    // Balances from before the fixture is built. cleanupTestCase() compares against them, so a
    // track or list leaked by any test in between shows up there.
    qint64 tracksBefore = 0;
    qint64 listsBefore = 0;

private slots:
    // Builds the fixture that the queries() rows read. The numbers chosen here are the source of
    // the expected values in queries_data(), so a change here has to be carried over there.
    void initTestCase()
    {
        quelto::test::startStorageThreads();
        quelto::test::freshSession();
        tracksBefore = trackBalance();
        listsBefore = listBalance();
        q = new Measurement(nullptr, 0x9e);
        // With 10 samples per second, the highest sample number, 700, lies 70 seconds after the
        // start. That gives the 00:01:10 of the "max time" row.
        q->setSamplingRate(10);
        q->setStartTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        q->addDeviceToMeasurement(0xb2);
        q->addDeviceToMeasurement(0xa1);
        Track* scalar = q->AddTrackFromID(0xa1, Track::MS5637_PRESS, 0);
        // 250 samples with values 50 to 299. The odd numbers are left out so that a lookup at 201
        // has to fall back to a neighbour.
        for (quint32 n = 100; n < 600; n += 2)
            scalar->addScalarSample(n, n / 2.0);
        Track* vector = q->AddTrackFromID(0xa1, Track::MPU9250_ACC_XYZ_RAW, 0);
        vector->AddVectorSample(10, QList<double>{1, 2, 3});
        vector->AddVectorSample(20, QList<double>{4, 5, 6});
        // 700 is the highest sample number of the whole fixture, and the gap after 20 shows in
        // which direction a vector lookup searches.
        vector->AddVectorSample(700, QList<double>{-1, -2, -3});
        // Stays without samples on purpose: it must be listed among the ids, and it pulls the
        // overall minimum sample number down to 0.
        q->AddTrackFromID(0xa1, Track::MS5637_TEMP, 0);
        Track* other = q->AddTrackFromID(0xb2, Track::MS5637_PRESS, 0);
        // The values fall from -50 to -59, so the smallest value belongs to the last sample.
        for (quint32 n = 50; n < 60; ++n)
            other->addScalarSample(n, -double(n));
        q->saveAllTrackLists();
    }
    void cleanupTestCase()
    {
        q->unloadAllData();
        delete q;
        // Tracks and lists are deleted later on their own threads, so the balances are polled and
        // not compared once.
        QTRY_COMPARE(trackBalance(), tracksBefore);
        QTRY_COMPARE(listBalance(), listsBefore);
        quelto::test::settleStorageThreads();
    }
    void init() { quelto::test::freshSession(); }
    void cleanup()
    {
        // The pool comes first: a job still running there could hand more work to the storage
        // threads after they were drained.
        QThreadPool::globalInstance()->waitForDone();
        quelto::test::drainStorageThreads();
    }

    // Covers the difference between the two getters: getTrackList() makes a missing list and
    // announces it, while getTrackListConst() only looks. Serial 0 gets no list from either.
    void listsAreMadeOnDemandOnTheTrackThreadAndConnectedOnce()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x5a0c1e));
        QSignalSpy ids(m.get(), &Measurement::trackIDsChanged);
        QVERIFY(m->getTrackList(0) == nullptr);
        QVERIFY(m->getTrackListConst(0x1f2e3d4c5b6a) == nullptr);
        QCOMPARE(ids.count(), 0);

        // Expected once although the list is asked for three times below; only the first call may
        // create it.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        TrackList* list = m->getTrackList(0x1f2e3d4c5b6a);
        QVERIFY(list);
        QCOMPARE(ids.count(), 1);
        QCOMPARE(list->thread()->objectName(), QString("TrackThread"));
        QCOMPARE(list->getDeviceSerial(), quint64(0x1f2e3d4c5b6a));
        QCOMPARE(list->getMeasurementId(), quint64(0x5a0c1e));
        // Measurement id and device serial appear in the file name as lower-case hexadecimal
        // without leading zeros.
        QCOMPARE(list->getAbsoluteFileName(), dataPath() + "/5a0c1e/5a0c1e_1f2e3d4c5b6a.nxt");
        QCOMPARE(m->getTrackList(0x1f2e3d4c5b6a), list);
        QCOMPARE(m->getTrackListConst(0x1f2e3d4c5b6a), list);
        QCOMPARE(ids.count(), 1);

        // Asked three times, connected once: one change, one relay.
        list->AddTrack(QueltoFactory::constructTrackFromID(Track::MS5637_PRESS), false);
        QCOMPARE(ids.count(), 2);
    }

    // Passes when the list no longer reaches the measurement: after unloading, the list is still
    // alive but its signal must not be relayed.
    void unloadedListStillReachesItsMeasurementWhileItsThreadDeletesIt()
    {
        // The track thread is held, so the unloaded list waits for its
        // deletion there; meanwhile nothing may still tie it to the
        // measurement, whose teardown would look at it while that thread
        // frees it.
        auto m = std::make_unique<Measurement>(nullptr, 0x5a0c2e);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        // A QPointer, because the track thread deletes the list during the test and the pointer
        // has to turn null then.
        QPointer<TrackList> list = m->getTrackList(0x3c);
        QVERIFY(list);
        QSemaphore held;
        QSemaphore release;
        auto* context = new QObject;
        context->moveToThread(quelto::test::trackThread());
        // The context object lives on the track thread, so this function is queued there. It then
        // blocks that thread's event loop, and with it every deferred deletion, until release is
        // given.
        QMetaObject::invokeMethod(context, [&held, &release] {
            held.release();
            release.acquire();
        });
        // Also when a check fails: the thread is not left held.
        auto letGo = qScopeGuard([&release, context] {
            release.release();
            context->deleteLater();
        });
        // Without this wait the unload could run before the thread is blocked, and the list might
        // already be gone when it is checked below.
        held.acquire();

        m->unloadAllDataForDevice(0x3c);
        QVERIFY(m->getTrackListConst(0x3c) == nullptr);
        QVERIFY(!list.isNull());
        QSignalSpy ids(m.get(), &Measurement::trackIDsChanged);
        // Emitted from the test's own thread on the list that is still waiting for deletion. A
        // connection left behind would show up as a count of 1.
        emit list->trackListChanged(0x3c);
        QCOMPARE(ids.count(), 0);

        // From here the test lets go by itself. A guard still armed would release a second time
        // and touch a context already handed to deleteLater().
        letGo.dismiss();
        release.release();
        // The measurement is torn down right after the release, so its destructor runs while the
        // track thread may be deleting the list. That overlap is the point of this order.
        m.reset();
        context->deleteLater();
        quelto::test::flushTrackThread();
        QVERIFY(list.isNull());
    }

    // setDeviceTrackList() takes charge of the list it is given: a list that is not kept is
    // deleted by the measurement, not by the caller.
    void storedListsNeverReplaceAHeldOneAndAnnounceCompletion()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x61));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        QPointer<TrackList> first = m->getTrackList(0x7);
        QPointer<TrackList> second = QueltoFactory::constructTrackList(0x7, 0x61);
        // The spy watches the held list, because completion is announced on the list that stays
        // and not on the one that was handed in.
        QSignalSpy complete(first.data(), &TrackList::complete);
        QSignalSpy ids(m.get(), &Measurement::trackIDsChanged);
        m->setDeviceTrackList(second);
        // A held list stays the device's list, also an empty one: someone
        // may be adding to it right now.
        QCOMPARE(m->getTrackListConst(0x7), first.data());
        QCOMPARE(complete.count(), 1);
        QCOMPARE(ids.count(), 1);
        QTRY_VERIFY(second.isNull()); // deleted on its own thread
        QVERIFY(!first.isNull());

        // Mended: a list without device is no device's list.
        QPointer<TrackList> none = QueltoFactory::constructTrackList(0, 0x61);
        // A list with serial 0 is refused but still disposed of, so the caller has nothing to free
        // here either.
        m->setDeviceTrackList(none);
        QVERIFY(m->getTrackListConst(0) == nullptr);
        QTRY_VERIFY(none.isNull());
    }

    // A load on another thread arrives after tracks were added to the held
    // list; it used to put its stale list in place of the held one.
    void storedListJoinsTheHeldOneWhoseTracksWin()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x66));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        QPointer<TrackList> held = m->getTrackList(0x8);
        Track* heldPress = held->AddTrack(QueltoFactory::constructTrackFromID(Track::MS5637_PRESS), true);
        Track* heldTemp = held->AddTrack(QueltoFactory::constructTrackFromID(Track::MS5637_TEMP), true);
        QPointer<TrackList> stored = QueltoFactory::constructTrackList(0x8, 0x66);
        // A second pressure track for the same device. It loses against the held one and has to
        // disappear together with the stored list.
        QPointer<Track> stalePress = stored->AddTrack(QueltoFactory::constructTrackFromID(Track::MS5637_PRESS), false);
        Track* storedTag = stored->AddTrack(QueltoFactory::constructTrackFromID(Track::USER_TAG_ONE), false);
        // Puts this track's own file on disk, so that the reader at the end can find it again
        // along with the list record.
        QVERIFY(storedTag->saveToDisk());
        QSignalSpy complete(held.data(), &TrackList::complete);

        m->setDeviceTrackList(stored);
        QCOMPARE(m->getTrackListConst(0x8), held.data());
        QCOMPARE(complete.count(), 1);
        // Two held tracks plus two stored ones, less the pressure track that both have, makes
        // three.
        QCOMPARE(held->numberOfTracks(), 3);
        // These compare pointers: the held objects themselves must survive, since others may be
        // using them. The stored tag track is moved over as the same object, not copied.
        QCOMPARE(held->findTrack(Track::MS5637_PRESS), heldPress);
        QCOMPARE(held->findTrack(Track::MS5637_TEMP), heldTemp);
        QCOMPARE(held->findTrack(Track::USER_TAG_ONE), storedTag);
        // Positions a stream addresses stay; the stored extra follows.
        QCOMPARE(held->getTrackByIndex(0), heldPress);
        QCOMPARE(held->getTrackByIndex(1), heldTemp);
        QCOMPARE(held->getTrackByIndex(2), storedTag);
        QTRY_VERIFY(stored.isNull());
        QTRY_VERIFY(stalePress.isNull());

        // The joined list is written: a fresh load finds all three.
        quelto::test::flushTrackThread();
        // A second object with the same id shares nothing with the first but the files, so it
        // shows what was really written.
        OwnedMeasurement reader(new Measurement(nullptr, 0x66));
        reader->loadMeasurementDataFromDisk();
        QVERIFY(reader->getTrackListConst(0x8));
        QCOMPARE(reader->getTrackListConst(0x8)->numberOfTracks(), 3);
    }

    // Replays a fixed order of events: the scan ends, a track is added, and only then do the
    // scanned lists arrive. The added track must survive that, in memory and on disk.
    void poolLoadDroppedTracksAddedBeforeItsListsArrived()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x69));
        // Two tracks are stored and then unloaded, so that the measurement starts the real test
        // with files but no lists.
        m->AddTrackFromID(0x5, Track::MS5637_PRESS, 0)->addScalarSample(1, 1.0);
        m->AddTrackFromID(0x5, Track::MS5637_TEMP, 0)->addScalarSample(1, 20.0);
        m->saveAllTrackLists();
        m->unloadAllData();
        quelto::test::flushStorageThreads();

        // The scan finishes on the pool; its lists wait in this thread's queue
        // while a processor adds a track to the measurement.
        m->parallelLoadMeasurementDataFromDisk();
        // Waits for the pool without running this thread's event loop, so the results of the scan
        // stay queued.
        QThreadPool::globalInstance()->waitForDone();
        // The scan's own list is still being deleted on the track thread, and
        // logs there: the test logger's list of expected messages must not
        // change while another thread matches against it.
        quelto::test::flushStorageThreads();
        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        Track* added = m->AddTrackFromID(0x5, Track::MPU9250_ACC_XYZ_RAW, 0);
        added->AddVectorSample(3, QList<double>{1, 2, 3});
        QPointer<TrackList> held = m->getTrackListConst(0x5);
        // The list made on demand has already read the two stored tracks, and the new one makes
        // three.
        QCOMPARE(held->numberOfTracks(), 3);
        // Delivers just the calls queued for this measurement, so the scanned lists arrive at this
        // exact point and not at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(m.get(), QEvent::MetaCall);

        QCOMPARE(m->getTrackListConst(0x5), held.data());
        QCOMPARE(held->numberOfTracks(), 3);
        QCOMPARE(held->findTrack(Track::MPU9250_ACC_XYZ_RAW), added);
        // The late list must not push out the track that the processor is still adding samples to.
        QVERIFY(!added->isRetired());
        m->saveAllTrackLists();
        m->unloadAllData();
        quelto::test::flushStorageThreads();
        m->loadMeasurementDataFromDisk();
        QVERIFY(m->getTrackListConst(0x5));
        QCOMPARE(m->getTrackListConst(0x5)->numberOfTracks(), 3);
    }

    // Stops a list save halfway while a second object loads the same measurement. The load must
    // end up with all six tracks, not with the four of the older record.
    void loadWhileAListSaveWasBeingWrittenMissedTheNewestTracks()
    {
        // clang-format off
        const QList<Track::TrackIDs> raw{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
                                         Track::MPU9250_ACC_Z_RAW, Track::MPU9250_GYR_X_RAW,
                                         Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
        // clang-format on
        const quint64 device = 0x4;
        OwnedMeasurement writer(new Measurement(nullptr, 0x68));
        // These four go into the first record on disk. The other two are added later, while their
        // saves cannot run.
        for (int i = 0; i < 4; ++i)
            writer->AddTrackFromID(device, raw.at(i), 0);
        writer->saveAllTrackLists();
        quelto::test::flushStorageThreads();

        // Both additions' list saves queue behind a held track thread; the
        // first then stops just before writing the record.
        QSemaphore threadHeld;
        QSemaphore threadRelease;
        auto* context = new QObject;
        context->moveToThread(quelto::test::trackThread());
        QMetaObject::invokeMethod(context, [&threadHeld, &threadRelease] {
            threadHeld.release();
            threadRelease.acquire();
        });
        QSemaphore saveEntered;
        QSemaphore saveRelease;
        HeldListSave::measurementId = 0x68;
        HeldListSave::deviceSerial = device;
        HeldListSave::entered = &saveEntered;
        HeldListSave::release = &saveRelease;
        auto letGo = qScopeGuard([&] {
            TrackList::setSaveHook(nullptr);
            threadRelease.release();
            saveRelease.release();
            QThreadPool::globalInstance()->waitForDone();
            context->deleteLater();
        });
        // Waits with a limit of ten seconds, so a thread that never gets here fails the test and
        // does not hang it.
        QVERIFY(threadHeld.tryAcquire(1, 10000));
        for (int i = 4; i < 6; ++i)
            writer->AddTrackFromID(device, raw.at(i), 0);
        // Installed while the track thread is still held: the first of the queued saves is then
        // sure to meet the hook.
        TrackList::setSaveHook(&HeldListSave::hook);
        threadRelease.release();
        QVERIFY(saveEntered.tryAcquire(1, 10000));

        // Another object of the measurement loads it for the first time.
        OwnedMeasurement reader(new Measurement(nullptr, 0x68));
        std::atomic<bool> loaded{false};
        // Connected without a receiver object, so the lambda runs on the thread that emits, here
        // one of the pool. That is why the flag is atomic.
        connect(reader.get(), &Measurement::loadedMeasurementDataFromDisk, [&loaded] { loaded = true; });
        // Has to exist before the load starts, or the line about waiting for the lock could be
        // missed.
        quelto::test::MessageCapture log;
        reader->parallelLoadMeasurementDataFromDisk();
        // Either the load waits for the save, or it has read the record.
        QTRY_VERIFY(loaded || log.count("lock Tracklist : 68_4 waiting") > 0);
        // Only now may the save write its record. A load that waits for the list's lock can go on
        // after that.
        saveRelease.release();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(loaded);
        // The loaded lists are handed over by queued calls; without this the reader would still
        // have no list for the device.
        QCoreApplication::sendPostedEvents(reader.get(), QEvent::MetaCall);
        QVERIFY(reader->getTrackListConst(device));
        QCOMPARE(reader->getTrackListConst(device)->numberOfTracks(), 6);
    }

    void addingATrackSavesTrackAndList()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x62));
        QSignalSpy ids(m.get(), &Measurement::trackIDsChanged);
        Track* track = m->AddTrackFromID(0x3c, Track::MPU9250_ACC_XYZ_RAW, 4);
        QVERIFY(track);
        // 0.00048828125 is 1/2048.
        QCOMPARE(track->getScaleFactor(), 0.00048828125); // configuration index 4
        QCOMPARE(track->getDeviceSerial(), quint64(0x3c));
        QCOMPARE(track->getMeasurementId(), quint64(0x62));
        QVERIFY(ids.count() >= 2);        // the new list, the added track
        quelto::test::flushTrackThread(); // the list saves on its own thread
        QVERIFY(QFileInfo::exists(dataPath() + "62/62_3c.nxt"));
        // File names carry the track id in hexadecimal: 113 is 275, the id of this vector track.
        // The pressure track's id 528 appears as 210 in other tests.
        QVERIFY(QFileInfo::exists(dataPath() + "62/3c/62_3c_113.nxst"));
        // A track for serial 0 is refused, in line with getTrackList(0) giving no list.
        QVERIFY(m->AddTrackFromID(0, Track::MS5637_PRESS, 0) == nullptr);
    }

    // A track added to a measurement whose data is not loaded (an
    // annotation, for instance) used to go into an empty list made on
    // demand, whose record then named only that track.
    void aListMadeOnDemandWouldDropTheStoredTracksFromTheRecord()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x67));
        m->AddTrackFromID(0x9, Track::MS5637_PRESS, 0)->addScalarSample(5, 5.0);
        m->AddTrackFromID(0x9, Track::MS5637_TEMP, 0)->addScalarSample(5, 21.0);
        m->saveAllTrackLists();
        m->unloadAllData();
        quelto::test::flushStorageThreads();

        QTest::ignoreMessage(QtDebugMsg, qPrintable(kCreated));
        QVERIFY(m->AddTrackFromID(0x9, Track::USER_TAG_ONE, 0));
        TrackList* list = m->getTrackListConst(0x9);
        // Three at once, without any explicit load: the list made for the tag first takes in the
        // two tracks named in the stored record.
        QCOMPARE(list->numberOfTracks(), 3);
        m->saveAllTrackLists();
        m->unloadAllData();
        quelto::test::flushStorageThreads();

        m->loadMeasurementDataFromDisk();
        QTRY_VERIFY(m->getTrackListConst(0x9) != nullptr);
        TrackList* reloaded = m->getTrackListConst(0x9);
        QCOMPARE(reloaded->numberOfTracks(), 3);
        // The stored track has to come back with its sample, not just as a name in the list.
        QCOMPARE(reloaded->getTrackById(Track::MS5637_PRESS)->getNumberOfSamples(), quint64(1));
    }

    // Each of these calls must report its failure and leave no trace: no list in memory and no
    // folder on disk.
    void serialZeroGivesNoListAndItsFailureLines()
    {
        Measurement m(nullptr, 0x63);
        QTest::ignoreMessage(QtDebugMsg, " Failed to save tracklist for measurement 63 device: 0");
        m.saveSingleTrackList(0);
        QTest::ignoreMessage(QtDebugMsg, " Failed to release tracklist for measurement 63 device: 0");
        m.releaseSingleTrackList(0);
        QTest::ignoreMessage(QtDebugMsg, " Failed to sanitizes tracklist for measurement 63 device: 0");
        m.sanitizeSingleTrackList(0);
        m.unloadAllDataForDevice(0);
        QVERIFY(m.getTrackListConst(0) == nullptr);
        QVERIFY(!QDir(dataPath() + "63").exists());
    }

    void savingReleasingAndRepairingADevice()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x64));
        Track* track = m->AddTrackFromID(0x5, Track::MS5637_PRESS, 0);
        for (quint32 n = 0; n < 100; ++n)
            track->addScalarSample(n, n);
        const QString chunkFolder = dataPath() + "64/5/210/";
        m->saveSingleTrackList(0x5);
        QVERIFY(QFileInfo::exists(chunkFolder + "64_5_210_0.nxtc"));
        m->releaseSingleTrackList(0x5);
        m->sanitizeSingleTrackList(0x5);
        // Releasing and repairing may drop or rewrite what is held in memory, but the track must
        // still count all 100 samples.
        QCOMPARE(track->getNumberOfSamples(), quint32(100));
    }

    void unloadingDeletesListsAndTracksAndReportsFinished()
    {
        // Tracks of earlier tests may still be on their way out (deferred
        // deletion on their own thread); let them go before counting.
        quelto::test::drainStorageThreads();
        const qint64 tracks = trackBalance();
        const qint64 lists = listBalance();
        OwnedMeasurement m(new Measurement(nullptr, 0x65));
        QPointer<Track> a = m->AddTrackFromID(0x1, Track::MS5637_PRESS, 0);
        QPointer<Track> b = m->AddTrackFromID(0x2, Track::MS5637_TEMP, 0);
        a->addScalarSample(1, 1.0);
        m->saveAllTrackLists();
        // Set up after the saving, so that only the report of the unload is counted.
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
        m->unloadAllData();
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(), QString("Finished"));
        QCOMPARE(progress.at(0).at(1).toDouble(), 1.0);
        QVERIFY(m->getTrackListConst(0x1) == nullptr);
        QTRY_VERIFY(a.isNull() && b.isNull());
        QTRY_COMPARE(trackBalance(), tracks);
        QTRY_COMPARE(listBalance(), lists);
        // The files stay.
        QVERIFY(QFileInfo::exists(dataPath() + "65/65_1.nxt"));
    }

    // The list file used to stay: the device's next list read it and waited
    // for track files that were gone, so nothing of a new upload was stored.
    void clearingADeviceRemovesItsFolderAndListFileSoItStoresAgain()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x66));
        Track* track = m->AddTrackFromID(0x8, Track::MS5637_PRESS, 0);
        track->addScalarSample(3, 3.0);
        m->saveAllTrackLists();
        // Marks the device as uploaded, so that the check after clearing has something to see
        // reset.
        m->addUploadedDevice(0x8);
        const QString folder = dataPath() + "66/8/";
        QVERIFY(QDir(folder).exists());
        // The expected line contains the folder with its trailing slash, just as it is built
        // above.
        QTest::ignoreMessage(QtDebugMsg, qPrintable("clearDataForDevice, about to delete: " + folder));
        m->clearDataForDevice(0x8);
        QVERIFY(!QDir(folder).exists());
        // The list file lies beside the device folder, not inside it, so removing the folder alone
        // would leave it behind.
        QVERIFY(!QFileInfo::exists(dataPath() + "66/66_8.nxt"));
        QVERIFY(!m->isDeviceUploaded(0x8));
        QVERIFY(m->getTrackListConst(0x8) == nullptr);
        // The device's data comes again, as in a second upload.
        Track* again = m->AddTrackFromID(0x8, Track::MS5637_PRESS, 0);
        QVERIFY(again);
        again->addScalarSample(4, 4.0);
        // The second round must be able to store again, which needs a list that expects none of
        // the erased track files.
        QVERIFY(m->saveSingleTrackList(0x8));
        QVERIFY(QFileInfo::exists(dataPath() + "66/66_8.nxt"));
    }

    // An erase used to leave the saves of the measurement's lists queued to
    // (or writing on) the track thread: they made the folder again, holding
    // files of a measurement that no longer exists.
    void erasingWithAListSavePendingWouldMakeTheFolderAgain_data()
    {
        // Two moments at which an erase can meet a pending list save: still queued on the track
        // thread, or already running and stopped just before its record is written.
        QTest::addColumn<bool>("writing");
        QTest::newRow("queued") << false;
        QTest::newRow("writing") << true;
    }
    void erasingWithAListSavePendingWouldMakeTheFolderAgain()
    {
        QFETCH(bool, writing);
        const quint64 device = 0x7;
        OwnedMeasurement m(new Measurement(nullptr, 0x6a));
        // Stores the measurement itself too, so that the erase also has a measurement file to
        // remove.
        QVERIFY(m->saveToDisk());
        m->AddTrackFromID(device, Track::MS5637_PRESS, 0)->addScalarSample(1, 1.0);
        m->saveAllTrackLists();
        quelto::test::flushStorageThreads();
        const QString folder = dataPath() + "6a";
        QVERIFY(QFileInfo::exists(folder + "/6a_7.nxt"));

        // The next addition's list save queues behind a held track thread.
        QSemaphore threadHeld;
        QSemaphore threadRelease;
        auto* context = new QObject;
        context->moveToThread(quelto::test::trackThread());
        QMetaObject::invokeMethod(context, [&threadHeld, &threadRelease] {
            threadHeld.release();
            threadRelease.acquire();
        });
        QSemaphore saveEntered;
        QSemaphore saveRelease;
        HeldListSave::measurementId = 0x6a;
        HeldListSave::deviceSerial = device;
        HeldListSave::entered = &saveEntered;
        HeldListSave::release = &saveRelease;
        std::atomic<bool> erased{false};
        auto letGo = qScopeGuard([&] {
            TrackList::setSaveHook(nullptr);
            threadRelease.release();
            saveRelease.release();
            QThreadPool::globalInstance()->waitForDone();
            context->deleteLater();
        });
        QVERIFY(threadHeld.tryAcquire(1, 10000));
        // Its list save is now waiting behind the held thread. This is the save that must not
        // bring the folder back.
        QVERIFY(m->AddTrackFromID(device, Track::MS5637_TEMP, 0));

        if (writing) {
            // The save stops just before writing the record; the erase runs
            // meanwhile on another thread.
            TrackList::setSaveHook(&HeldListSave::hook);
            threadRelease.release();
            QVERIFY(saveEntered.tryAcquire(1, 10000));
            quelto::test::MessageCapture log;
            Measurement* target = m.get();
            // Runs on the pool because the erase may have to wait for the list that the parked
            // save has locked. On this thread it would then block for good, since the release
            // comes from here.
            QThreadPool::globalInstance()->start([target, &erased] { erased = target->eraseFromDisk(); });
            QTRY_VERIFY(erased || log.count("lock Tracklist : 6a_7 waiting") > 0);
            saveRelease.release();
            QThreadPool::globalInstance()->waitForDone();
        } else {
            // The track thread is still held, so the queued save can only get its turn after the
            // erase is done.
            erased = m->eraseFromDisk();
            threadRelease.release();
        }
        QVERIFY(erased);
        // Gives any save that is still pending its chance to run; checking earlier would prove
        // nothing.
        quelto::test::flushStorageThreads();
        QVERIFY(!QFileInfo::exists(dataPath() + "6a.nxm"));
        // On failure the message lists what is in the folder, which tells which save wrote it.
        QVERIFY2(!QFileInfo::exists(folder),
                 qPrintable(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(' ')));
        // Its teardown writes nothing there either.
        m.reset();
        quelto::test::flushStorageThreads();
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Each query is an operation followed by its arguments, separated by spaces. Device serials
    // are hexadecimal, track ids and sample numbers decimal, and "-" stands for an argument left
    // out or an empty list.
    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("device track present") << "getDeviceTrack a1 528" << QVariant(true);
        // The fourth word is not passed on; it tells queries() to expect the warning for a missing
        // track.
        QTest::newRow("device track missing") << "getDeviceTrack a1 530 missing" << QVariant(false);
        QTest::newRow("has: empty text") << "has '' 528" << QVariant(false);
        QTest::newRow("has: not hexadecimal") << "has zz 528" << QVariant(false);
        QTest::newRow("has: present") << "has a1 528" << QVariant(true);
        QTest::newRow("has: other device") << "has b2 275" << QVariant(false);
        QTest::newRow("has all: none asked") << "hasAll a1 -" << QVariant(true);
        QTest::newRow("has all: both") << "hasAll a1 528,275" << QVariant(true);
        QTest::newRow("has all: one missing") << "hasAll a1 528,999" << QVariant(false);
        QTest::newRow("sample count") << "count a1 528" << QVariant(250u);
        QTest::newRow("sample count, text serial") << "countQml a1 528" << QVariant(250u);
        QTest::newRow("sample count, no track") << "count b2 275" << QVariant(0u);
        // Sorted by id and not in the order of creation, which was 528, 275, 529. The track
        // without samples is listed as well.
        QTest::newRow("ids of a device") << "ids a1" << QVariant(QStringList{"275", "528", "529"});
        QTest::newRow("ids of serial 0") << "ids zz" << QVariant(QStringList());
        // Both devices have a track 528, yet it appears once.
        QTest::newRow("ids of the measurement") << "idsAll" << QVariant(QStringList{"275", "528", "529"});
        // Id 0 means all tracks. Sample 700 of the vector track is the highest.
        QTest::newRow("max sample") << "max 0" << QVariant(700u);
        QTest::newRow("max sample of one id") << "max 528" << QVariant(598u);
        QTest::newRow("min sample: empty track counts 0") << "min 0" << QVariant(0u);
        // An id is looked up across all devices: a1 starts at 100 but b2 at 50, so 50 is the
        // answer.
        QTest::newRow("min sample of one id") << "min 528" << QVariant(50u);
        // With nothing to compare, the search keeps its start value, the largest 32-bit number.
        QTest::newRow("min sample of a missing id") << "min 999" << QVariant(4294967295u);
        QTest::newRow("max time") << "maxTime" << QVariant(QDateTime(QDate(2020, 1, 1), QTime(0, 1, 10)));
        QTest::newRow("scalar: last sample") << "scalar a1 528 -" << QVariant(299.0);
        QTest::newRow("scalar: exact") << "scalar a1 528 200" << QVariant(100.0);
        QTest::newRow("scalar: nearest earlier") << "scalar a1 528 201" << QVariant(100.0);
        QTest::newRow("scalar: before all") << "scalar a1 528 3" << QVariant(0.0);
        // Device a1 does have a track 529, but it holds no samples; the answer is 0 all the same.
        QTest::newRow("scalar: no such track") << "scalar a1 529 100" << QVariant(0.0);
        QTest::newRow("scalar: unknown text") << "scalar zz 528 100" << QVariant(0.0);
        QTest::newRow("vector: exact") << "vector a1 275 20" << QVariant(QVariantList{4.0, 5.0, 6.0});
        // 600 is closer to 700 than to 20, yet sample 20 answers: the search only goes towards
        // lower numbers.
        QTest::newRow("vector: nearest") << "vector a1 275 600" << QVariant(QVariantList{4.0, 5.0, 6.0});
        // 4294967295 lies after the last sample: the nearest one towards lower numbers answers.
        QTest::newRow("vector: without number") << "vector a1 275 -" << QVariant(QVariantList{-1.0, -2.0, -3.0});
        QTest::newRow("vector: no such track") << "vector b2 275 20" << QVariant(QVariantList{});
        // Both ends of the range count: sample 300 has the value 150.
        QTest::newRow("max value") << "maxValue a1 528 100 300"
                                   << QVariant(QVariantMap{{"value", 150.0}, {"found", true}});
        // "found" tells whether the track exists, not whether the range held a sample.
        QTest::newRow("max value, empty range")
            << "maxValue a1 528 1000 2000" << QVariant(QVariantMap{{"value", 0.0}, {"found", true}});
        QTest::newRow("max value, no track")
            << "maxValue b2 529 0 10" << QVariant(QVariantMap{{"value", 0}, {"found", false}});
        QTest::newRow("min value") << "minValue b2 528 0 100"
                                   << QVariant(QVariantMap{{"value", -59.0}, {"found", true}});
        // A range with its ends swapped gives the same answer as an empty one; the ends are not
        // exchanged.
        QTest::newRow("min value, reversed range")
            << "minValue a1 528 300 100" << QVariant(QVariantMap{{"value", 0.0}, {"found", true}});
    }
    // Turns one row's text into the matching call on the fixture. A row only reads, so rows can
    // run alone or in another order.
    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QVariant, expected);
        const QStringList w = query.split(' ');
        const auto serial = [](const QString& s) { return s == "''" ? QString() : s; };
        const auto ids = [](const QString& s) {
            QList<int> out;
            if (s != "-")
                for (const QString& id : s.split(','))
                    out << id.toInt();
            return out;
        };
        // Stays invalid when no branch knows the operation, so a misspelt row fails the comparison
        // and does not pass unnoticed.
        QVariant actual;
        const QString& op = w.at(0);
        if (op == "getDeviceTrack") {
            if (w.size() > 3)
                QTest::ignoreMessage(QtDebugMsg, qPrintable(" Warning, Track: " + QString::number(w.at(2).toInt(), 16)
                                                            + " " + Track::LabelFromId(Track::TrackIDs(w.at(2).toInt()))
                                                            + "  not found, returning NULL."));
            actual = q->getDeviceTrack(w.at(1).toULongLong(nullptr, 16), Track::TrackIDs(w.at(2).toInt())) != nullptr;
        } else if (op == "has") {
            actual = q->hasDeviceTrack(serial(w.at(1)), w.at(2).toInt());
        } else if (op == "hasAll") {
            actual = q->hasDeviceTracks(w.at(1), ids(w.at(2)));
        } else if (op == "count") {
            actual = q->getNumberOfSamples(w.at(1).toULongLong(nullptr, 16), Track::TrackIDs(w.at(2).toInt()));
        } else if (op == "countQml") {
            // The same count as above, but the serial goes in as text, so the method's own
            // conversion is tested as well.
            actual = q->getNumberOfSamplesQML(w.at(1), w.at(2).toUInt());
        } else if (op == "ids") {
            actual = q->getTrackIDsForDevice(w.at(1));
        } else if (op == "idsAll") {
            // Read by name through the property system, the way a QML binding would reach it.
            actual = q->property("MeasurementTrackIDs");
        } else if (op == "max") {
            actual = q->getMaxSample(ushort(w.at(1).toUInt()));
        } else if (op == "min") {
            actual = q->getMinSample(ushort(w.at(1).toUInt()));
        } else if (op == "maxTime") {
            actual = q->property("MaxTime");
        } else if (op == "scalar") {
            // "-" calls the method without a sample number, so that its default argument is tested
            // too.
            actual = w.at(3) == "-" ? q->getScalarSampleQML(w.at(1), ushort(w.at(2).toUInt()))
                                    : q->getScalarSampleQML(w.at(1), ushort(w.at(2).toUInt()), w.at(3).toUInt());
        } else if (op == "vector") {
            const QList<double> v = w.at(3) == "-"
                                        ? q->getVectorSampleQML(w.at(1), ushort(w.at(2).toUInt()))
                                        : q->getVectorSampleQML(w.at(1), ushort(w.at(2).toUInt()), w.at(3).toUInt());
            // Copied into a QVariantList because the expected values are stored as one.
            QVariantList list;
            for (double d : v)
                list << d;
            actual = list;
        } else if (op == "maxValue") {
            actual = q->getMaxSampleValue(w.at(1), w.at(2).toInt(), w.at(3).toUInt(), w.at(4).toUInt());
        } else if (op == "minValue") {
            actual = q->getMinSampleValue(w.at(1), w.at(2).toInt(), w.at(3).toUInt(), w.at(4).toUInt());
        }
        QCOMPARE(actual, expected);
    }

    // Without any list the maximum is 0 and the minimum the largest 32-bit number, so neither can
    // be told from an error by its type; callers have to know these values.
    void queriesWithoutListsAnswerTheirEmptyValues()
    {
        Measurement m(nullptr, 0x67);
        QCOMPARE(m.getMaxSample(), quint32(0));
        QCOMPARE(m.getMinSample(), quint32(4294967295u));
        QCOMPARE(m.property("MinSample").toUInt(), 4294967295u);
        QCOMPARE(m.getTrackIDsForMeasurement(), QStringList());
    }

    // A lookup in a large stored track may load only the chunk that holds the sample, and must
    // give up its hold on it afterwards.
    void scalarLookupPinsExactlyThatChunk()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x68));
        Track* track = m->AddTrackFromID(0x9, Track::MS5637_PRESS, 0);
        for (quint32 n = 0; n < 250000; ++n)
            track->addScalarSample(n, n);
        m->saveAllTrackLists();
        // Drops the writing object, so everything read below comes from the files.
        m.reset();

        OwnedMeasurement back(new Measurement(nullptr, 0x68));
        back->loadMeasurementDataFromDisk();
        QTRY_VERIFY(back->getTrackListConst(0x9) != nullptr);
        Track* t = back->getDeviceTrack(0x9, Track::MS5637_PRESS);
        QVERIFY(t);
        // Loading the measurement brings in the tracks but none of their samples yet.
        QCOMPARE(t->getLoadedTrackChunks().size(), 0);
        QCOMPARE(back->getScalarSampleQML("9", 528, 150001), 150001.0);
        const auto loaded = t->getLoadedTrackChunks();
        QCOMPARE(loaded.size(), 1);
        // Chunks are keyed by a sample number: 150001 is found in the one at 100000, and the
        // neighbours stay on disk.
        QCOMPARE(loaded.firstKey(), quint32(100000));
        QCOMPARE(loaded.first()->getUsageCount(), quint32(0)); // unpinned again
        QCOMPARE(back->getScalarSampleQML("9", 528), 249999.0);
    }
};

QUELTO_TEST_CLASS(MeasurementTrackListsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementTrackLists.moc"
