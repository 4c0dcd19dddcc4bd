// Stored samples survive records that could not be read for a moment, chunk
// loads that move a chunk while its track's map is walked, whole-track
// releases beside readers, and saves that fail.
#include "support/FileAccessChecks.h"
#include "support/LogCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"

#include <QFile>
#include <QThreadPool>
#include <QtTest>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;
using quelto::test::ScopedFileAccessChecks;

namespace {

QString listRecordPath(quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    return dataPath() + "/" + hex(measurement) + "/" + hex(measurement) + "_" + hex(device) + ".nxt";
}

// Chunk file names the track record lists, as stored.
QStringList chunkNamesInRecord(Track::TrackIDs id)
{
    const QByteArray bytes = quelto::test::readFile(trackRecordPath(id));
    auto track = makeTrack(id);
    track->setLoadMode(Storable::MetaDataOnly);
    QStringList names;
    if (!track->loadManualFromDisk(trackRecordPath(id)))
        return names;
    for (TrackChunk* chunk : track->getTrackChunks())
        names << chunk->generateFileName() + ".nxtc";
    return names;
}

// Makes a file unavailable for a moment: moved away, or unreadable.
struct Unavailable
{
    QString path;
    QString mode;
    bool apply()
    {
        if (mode == "moved")
            return QFile::rename(path, path + ".away");
        if (mode == "unreadable")
            return QFile::setPermissions(path, QFileDevice::WriteOwner);
        return true;
    }
    bool undo()
    {
        if (mode == "moved")
            return QFile::rename(path + ".away", path);
        if (mode == "unreadable")
            return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }
};

} // namespace

class TrackStorageSafetyTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::freshSession(); }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        quelto::test::flushStorageThreads();
    }

    // A list loaded while one track's record was unavailable kept that track
    // empty; saving all tracks then wrote a record naming no chunk file, and
    // every sample of the track was gone at the next load.
    void trackRecordUnreadAtLoadIsNotSavedEmptyBySaveAll_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("moved away and back") << "moved";
        QTest::newRow("not readable for a moment") << "unreadable";
        QTest::newRow("cut short") << "cut";
    }
    void trackRecordUnreadAtLoadIsNotSavedEmptyBySaveAll()
    {
        QFETCH(QString, damage);
        // Permissions apply to every thread, root's too: the loads run
        // away from this thread.
        ScopedFileAccessChecks checks(ScopedFileAccessChecks::Scope::WholeProcess);
        if (damage == "unreadable" && !checks.active())
            QSKIP("file permissions cannot be made to apply here");
        const Track::TrackIDs id = Track::MS5637_PRESS;
        {
            TrackList list(kDevice, kMeasurement);
            Track* track = makeSmallChunkTrack(10, id).release();
            list.AddTrack(track, false);
            for (quint32 n = 0; n < 25; ++n)
                track->addScalarSample(n, n);
            list.saveAllTracksToDisk();
            QVERIFY(list.saveToDisk());
            list.unloadDataNoLock();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QString record = trackRecordPath(id);
        const QByteArray stored = quelto::test::readFile(record);
        QCOMPARE(chunkNamesInRecord(id).size(), 3);

        Unavailable away{record, damage};
        QVERIFY(away.apply());
        if (damage == "cut")
            QVERIFY(quelto::test::writeFile(record, stored.left(stored.size() - 6)));
        TrackList loaded(0, 0);
        loaded.setLoadMode(Storable::MetaDataOnly);
        QVERIFY(loaded.loadManualFromDisk(listRecordPath()));
        QCOMPARE(loaded.numberOfTracks(), 1);
        QVERIFY(away.undo());
        if (damage == "cut")
            QVERIFY(quelto::test::writeFile(record, stored));

        loaded.saveAllTracksToDisk();
        QCOMPARE(quelto::test::readFile(record), stored);
        loaded.unloadDataNoLock();
        quelto::test::flushTrackThread();

        auto back = readTrack(id);
        QVERIFY(back);
        QCOMPARE(back->getNumberOfSamples(), quint64(25));
    }

    // Loading a chunk whose header names another first sample than its
    // samples moves it to a new key of the track's map. Done while a range
    // read or a request walked that map, the walk went on from a freed node
    // (the sanitizer build reports it).
    void chunkMovedToItsTrueKeyWhileTheMapIsWalked_data()
    {
        QTest::addColumn<QString>("walk");
        QTest::newRow("range read") << "read";
        QTest::newRow("pinned request") << "request";
    }
    void chunkMovedToItsTrueKeyWhileTheMapIsWalked()
    {
        QFETCH(QString, walk);
        const Track::TrackIDs id = Track::MS5637_PRESS;
        ChunkRecord wrongHeader;
        wrongHeader.number = 0;
        wrongHeader.withScalars(scalarRun(5, 9));
        wrongHeader.minSample = 0; // the samples start at 5
        ChunkRecord next;
        next.number = 1;
        next.withScalars(scalarRun(20, 29));
        ChunkRecord last;
        last.number = 2;
        last.withScalars(scalarRun(40, 49));
        QVERIFY(writeFileMakingFolder(chunkPath(id, 0), wrongHeader.bytes()));
        QVERIFY(writeFileMakingFolder(chunkPath(id, 1), next.bytes()));
        QVERIFY(writeFileMakingFolder(chunkPath(id, 2), last.bytes()));
        TrackRecord record;
        record.chunkFiles = QStringList{chunkFileName(id, 0), chunkFileName(id, 1), chunkFileName(id, 2)};
        QVERIFY(writeFileMakingFolder(trackRecordPath(id), record.bytes()));

        auto track = readTrack(id);
        QVERIFY(track);
        QCOMPARE(track->getLoadedTrackChunks().size(), 0);
        if (walk == "request") {
            track->requestData(0, 45);
            QCOMPARE(track->getLoadedTrackChunks().size(), 3);
            track->releaseData(0, 45);
        }
        const auto pairs = track->getScalarSamplePairs(0, 4294967295u);
        QCOMPARE(pairs.first.size(), 25);
        QCOMPARE(pairs.first.first(), 5u);
        QCOMPARE(pairs.first.last(), 49u);
        QCOMPARE(track->getMinSampleNumber(), 5u);
    }

    // A release dropped a chunk's samples without asking whether they were
    // on disk: a removal (or any change) since the last save was undone by
    // the next load.
    void releaseSavesUnsavedSamplesBeforeFreeingThem()
    {
        const Track::TrackIDs id = Track::MS5637_PRESS;
        auto track = makeSmallChunkTrack(10, id);
        for (quint32 n = 0; n < 25; ++n)
            track->addScalarSample(n, n);
        QVERIFY(track->saveAndReleaseData());
        TrackChunk* first = chunksByNumber(track.get()).value(0);
        QVERIFY(first);
        QVERIFY(!first->hasUnsavedSamples());
        track->requestData(3, 3);
        QCOMPARE(track->removeSample(3), first);
        track->releaseData(3, 3);
        QVERIFY(first->hasUnsavedSamples());

        releasePass(track.get());
        QVERIFY(!first->hasSamplesInMemory());
        QVERIFY(!first->hasUnsavedSamples());
        auto back = readTrack(id);
        QVERIFY(back);
        QCOMPARE(back->getNumberOfSamples(), quint64(24));
        QVERIFY(!allScalars(back.get()).contains(3));
    }

    // The callers of a removal leave the writing to the track's own save
    // (a chunk handed back may be deleted by another thread once the track's
    // lock is let go): every chunk a removal changed, also one that is not
    // current, one moved to a new first sample and one emptied, is written
    // by it.
    void removalsAreOnDiskAfterTheTracksOwnSave_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        // clang-format off
        QTest::newRow("inside one chunk")                    << 3u  << 5u;
        QTest::newRow("a chunk's first sample: it moves")    << 10u << 10u;
        QTest::newRow("across chunks")                       << 8u  << 21u;
        QTest::newRow("a whole chunk emptied")               << 10u << 19u;
        QTest::newRow("into the chunk last written")         << 28u << 34u;
        // clang-format on
    }
    void removalsAreOnDiskAfterTheTracksOwnSave()
    {
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        const Track::TrackIDs id = Track::MS5637_PRESS;
        QMap<quint32, double> expected;
        {
            auto track = makeSmallChunkTrack(10, id);
            for (quint32 n = 0; n < 35; ++n) {
                track->addScalarSample(n, n);
                if (n < from || n > to)
                    expected.insert(n, n);
            }
            QVERIFY(track->saveAndReleaseData());
        }
        // Read back: every chunk on disk only, none current.
        auto track = readTrack(id);
        QVERIFY(track);
        QCOMPARE(track->getTrackChunks().size(), 4);
        QVERIFY(!track->getCurrentChunk());
        QVERIFY(!track->removeSamples(from, to).isEmpty());
        QCOMPARE(allScalars(track.get()), expected);
        QVERIFY(track->saveToDisk());
        track.reset();

        auto back = readTrack(id);
        QVERIFY(back);
        QCOMPARE(allScalars(back.get()), expected);
        QCOMPARE(back->getNumberOfSamples(), quint64(expected.size()));
    }
};

QUELTO_TEST_CLASS(TrackStorageSafetyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackStorageSafety.moc"
