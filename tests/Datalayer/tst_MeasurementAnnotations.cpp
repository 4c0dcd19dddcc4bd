// Annotations of a measurement: key/value samples in annotation tracks,
// inserted, listed, deleted one by one or all, across reloads.
#include "support/OwnedMeasurement.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/StorageThreads.h"

#include "Datalayer/LockOrder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

constexpr ushort kTag = Track::USER_TAG_ONE;

using quelto::test::OwnedMeasurement;

// A measurement of the id with its track lists loaded from disk.
OwnedMeasurement loaded(quint64 id)
{
    OwnedMeasurement m(new Measurement(nullptr, id));
    m->loadMeasurementDataFromDisk();
    return m;
}

QList<uint> sampleNumbers(const QVariantList& annotations)
{
    QList<uint> numbers;
    for (const QVariant& a : annotations)
        numbers << a.toMap().value("sampleNumber").toUInt();
    return numbers;
}

} // namespace

class MeasurementAnnotationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::freshSession(); }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void insertedAnnotationsAreListedWithTheirSampleNumbers()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x81));
        // The screens key annotations by a device, a kit or the measurement.
        const QString key = m->getMeasurementIDString();
        m->insertUserAnnotationQml(key, kTag, 30, {{"text", "c"}});
        m->insertUserAnnotationQml(key, kTag, 10, {{"text", "a"}, {"colour", 3}});
        m->insertUserAnnotationQml(key, kTag, 20, {{"text", "b"}});

        const QVariantList all = m->getAnnotationsQml(key, kTag);
        QCOMPARE(sampleNumbers(all), (QList<uint>{10, 20, 30}));
        QCOMPARE(all.at(0).toMap(), (QVariantMap{{"text", "a"}, {"colour", 3}, {"sampleNumber", 10u}}));
        QCOMPARE(sampleNumbers(m->getAnnotationsQml(key, kTag, 15, 30)), (QList<uint>{20, 30}));
        QCOMPARE(sampleNumbers(m->getAnnotationsQml(key, kTag, 0, 10)), (QList<uint>{10}));
        QCOMPARE(m->getAnnotationsQml("0", kTag), QVariantList());
        QCOMPARE(m->getAnnotationsQml("zz", kTag), QVariantList());
        m.reset();

        // Saved with each insertion.
        OwnedMeasurement back = loaded(0x81);
        QCOMPARE(sampleNumbers(back->getAnnotationsQml(key, kTag)), (QList<uint>{10, 20, 30}));
        back.reset();
    }

    void deletedAnnotationStaysDeletedAfterReloadNotBroughtBackFromItsChunk()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x82));
        for (uint n : {100u, 200u, 300u, 400u})
            m->insertUserAnnotation(0x5, Track::USER_TAG_ONE, n, {{"n", n}});
        m.reset();

        // After a reload the annotations' chunk is on disk only.
        OwnedMeasurement reloaded = loaded(0x82);
        reloaded->deleteUserAnnotationQml("5", kTag, 200);
        reloaded->deleteUserAnnotation(0x5, Track::USER_TAG_ONE, 100); // the first: the chunk moves
        reloaded->deleteUserAnnotationQml("5", kTag, 250);             // none there: nothing changes
        QCOMPARE(sampleNumbers(reloaded->getAnnotationsQml("5", kTag)), (QList<uint>{300, 400}));
        reloaded.reset();

        OwnedMeasurement again = loaded(0x82);
        const QVariantList notes = again->getAnnotationsQml("5", kTag);
        QCOMPARE(sampleNumbers(notes), (QList<uint>{300, 400}));
        QCOMPARE(notes.at(0).toMap().value("n").toUInt(), 300u);
        // Still writable after the removals.
        again->insertUserAnnotationQml("5", kTag, 500, {{"n", 500}});
        again.reset();
        OwnedMeasurement last = loaded(0x82);
        QCOMPARE(sampleNumbers(last->getAnnotationsQml("5", kTag)), (QList<uint>{300, 400, 500}));
        last.reset();
    }

    // Deleting an annotation saved the chunk the track handed back after the
    // track had let go of its lock, so an unload on another thread could
    // delete the chunk first. Here another thread drops the track's chunks
    // (saving what is unsaved) and reads them back from disk beside every
    // deletion: no deleted annotation comes back after a reload and no other
    // one is lost.
    void deletingAnnotationsWhileAnotherThreadDropsTheTracksChunksLosesNoDeletion()
    {
        constexpr uint kNotes = 150;
        OwnedMeasurement m(new Measurement(nullptr, 0x86));
        for (uint n = 1; n <= kNotes; ++n)
            m->insertUserAnnotation(0x5, Track::USER_TAG_ONE, n, {{"n", n}});
        Track* track = m->getDeviceTrack(0x5, Track::USER_TAG_ONE);
        QVERIFY(track);
        const QString record = track->getAbsoluteFileName();

        // One round of the dropper per deletion, started as the deletion
        // starts: the two run side by side, and neither can starve the other
        // of the track's lock.
        QSemaphore go;
        QSemaphore started;
        std::atomic<bool> done{false};
        std::atomic<int> rounds{0};
        std::atomic<bool> reread{true};
        QScopedPointer<QThread> dropper(QThread::create([&] {
            for (;;) {
                go.acquire();
                // Checked before the round is announced: once announced, the
                // last deletion may finish and set `done` before this reads it.
                if (done.load())
                    return;
                started.release();
                OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
                track->unloadData();
                if (!track->loadFileFromDisk(record, true))
                    reread = false;
                ++rounds;
            }
        }));
        dropper->start();
        QList<uint> kept;
        for (uint n = 1; n <= kNotes; ++n) {
            go.release();
            started.acquire();
            if (n % 4 == 0)
                kept << n;
            else
                m->deleteUserAnnotation(0x5, Track::USER_TAG_ONE, n);
        }
        done = true;
        go.release();
        QVERIFY(dropper->wait(60000));
        QCOMPARE(rounds.load(), int(kNotes));
        QVERIFY(reread.load());
        QCOMPARE(sampleNumbers(m->getAnnotationsQml("5", kTag)), kept);
        m.reset();

        OwnedMeasurement back = loaded(0x86);
        QCOMPARE(sampleNumbers(back->getAnnotationsQml("5", kTag)), kept);
        back.reset();
    }

    void deletingAllAnnotationsEmptiesTheTrackOnDisk()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x83));
        m->insertUserAnnotationQml("7", kTag, 1, {{"x", 1}});
        m->insertUserAnnotationQml("7", kTag, 2, {{"x", 2}});
        m->deleteAllUserAnnotations("7", kTag);
        QCOMPARE(m->getAnnotationsQml("7", kTag), QVariantList());
        m->insertUserAnnotationQml("7", kTag, 9, {{"x", 9}});
        m.reset();
        OwnedMeasurement back = loaded(0x83);
        QCOMPARE(sampleNumbers(back->getAnnotationsQml("7", kTag)), (QList<uint>{9}));
        back.reset();
    }

    void replacingAllAnnotationsStoresTheNewListAcrossAReload()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x84));
        const QString key = m->getMeasurementIDString();
        m->insertUserAnnotationQml(key, kTag, 10, {{"title", "old"}});
        m->insertUserAnnotationQml(key, kTag, 20, {{"title", "gone"}});
        // Out of order, a rounded-down double from the screens included.
        QVERIFY(m->replaceUserAnnotationsQml(
            key, kTag,
            {QVariantMap{{"sampleNumber", 300.0}, {"title", "c"}, {"kitIDs", QVariantList{"1a"}}},
             QVariantMap{{"sampleNumber", 10}, {"title", "new"}}}));
        m.reset();
        OwnedMeasurement back = loaded(0x84);
        const QVariantList notes = back->getAnnotationsQml(key, kTag);
        QCOMPARE(sampleNumbers(notes), (QList<uint>{10, 300}));
        QCOMPARE(notes.at(0).toMap().value("title").toString(), QString("new"));
        QCOMPARE(notes.at(1).toMap().value("kitIDs").toList(), QVariantList{"1a"});
        QVERIFY(back->replaceUserAnnotationsQml(key, kTag, {}));
        QCOMPARE(back->getAnnotationsQml(key, kTag), QVariantList());
        back.reset();
    }

    // Deleting all and inserting one by one lost every stored entry when an
    // insertion failed half-way; the list is checked whole first now.
    void failedInsertDoesNotLoseStoredAnnotations_data()
    {
        QTest::addColumn<QVariantList>("list");
        const QVariantMap fine{{"sampleNumber", 5}, {"title", "fine"}};
        // clang-format off
        QTest::newRow("same start twice")  << QVariantList{fine, QVariantMap{{"sampleNumber", 5}, {"title", "b"}}};
        QTest::newRow("no sample number")  << QVariantList{fine, QVariantMap{{"title", "b"}}};
        QTest::newRow("negative")          << QVariantList{fine, QVariantMap{{"sampleNumber", -1}}};
        QTest::newRow("not a whole one")   << QVariantList{fine, QVariantMap{{"sampleNumber", 7.5}}};
        QTest::newRow("beyond the range")  << QVariantList{fine, QVariantMap{{"sampleNumber", 5e9}}};
        QTest::newRow("not a map")         << QVariantList{fine, QVariant("text")};
        // clang-format on
    }
    void failedInsertDoesNotLoseStoredAnnotations()
    {
        QFETCH(QVariantList, list);
        OwnedMeasurement m(new Measurement(nullptr, 0x85));
        const QString key = m->getMeasurementIDString();
        m->insertUserAnnotationQml(key, kTag, 10, {{"title", "kept"}});
        m->insertUserAnnotationQml(key, kTag, 20, {{"title", "kept too"}});
        QVERIFY(!m->replaceUserAnnotationsQml(key, kTag, list));
        QCOMPARE(sampleNumbers(m->getAnnotationsQml(key, kTag)), (QList<uint>{10, 20}));
        QVERIFY(!m->replaceUserAnnotationsQml("0", kTag, {}));
        m.reset();
        OwnedMeasurement back = loaded(0x85);
        QCOMPARE(sampleNumbers(back->getAnnotationsQml(key, kTag)), (QList<uint>{10, 20}));
        back.reset();
    }
};

QUELTO_TEST_CLASS(MeasurementAnnotationsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementAnnotations.moc"
