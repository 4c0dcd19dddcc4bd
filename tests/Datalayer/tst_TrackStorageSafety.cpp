// Stored samples survive records that could not be read for a moment, chunk
// loads that move a chunk while its track's map is walked, whole-track
// releases beside readers, and saves that fail.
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

using namespace trackfixtures;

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
struct Unavailable {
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
        if (damage == "unreadable" && ::geteuid() == 0)
            QSKIP("Running as root: a file without read permission can still be read");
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
};

QUELTO_TEST_CLASS(TrackStorageSafetyTest)
#include "tst_TrackStorageSafety.moc"
