// A measurement's stored tracks survive a track-list record that could not
// be read on demand, a reload right after an unload, replaced lists and
// saves that fail.
#include "support/TryTimeouts.h"
#include "support/FileAccessChecks.h"
#include "support/LogCapture.h"
#include "support/MeasurementFolderFuzz.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "QueltoHelper.h"

#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

namespace {

constexpr quint64 kDevice = 0x7;
constexpr ushort kTag = Track::USER_TAG_ONE;

QString hex(quint64 v)
{
    return QString::number(v, 16);
}

QString listPath(quint64 measurement)
{
    return QueltoHelper::getInstance()->getDataPath() + "/" + hex(measurement) + "/" + hex(measurement) + "_"
           + hex(kDevice) + ".nxt";
}

// The track ids a stored list record names.
QList<quint16> idsInListRecord(quint64 measurement)
{
    QList<quint16> ids;
    QByteArray bytes = quelto::test::readFile(listPath(measurement));
    QDataStream in(bytes);
    Storable::prepareStream(in);
    qint64 version = 0;
    quint64 serial = 0;
    quint64 id = 0;
    QMap<quint64, QString> files;
    in >> version >> serial >> id >> files;
    for (quint64 key : files.keys())
        ids << quint16(key);
    return ids;
}

// Every file below a folder with its content.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, quelto::test::readFile(path));
    }
    return files;
}

void unloadAndDelete(Measurement* m)
{
    m->unloadAllData();
    delete m;
}

// Keeps the track thread busy until released, so that whatever is queued
// to it meanwhile waits.
class TrackThreadHold
{
public:
    TrackThreadHold()
    {
        context.moveToThread(quelto::test::trackThread());
        QMetaObject::invokeMethod(
            &context,
            [this]() {
                started.release();
                held.acquire();
            },
            Qt::QueuedConnection);
        started.acquire();
    }
    ~TrackThreadHold() { release(); }
    void release()
    {
        if (!released) {
            released = true;
            held.release();
            quelto::test::flushTrackThread();
        }
    }

private:
    QObject context;
    QSemaphore started;
    QSemaphore held;
    bool released = false;
};

} // namespace

class MeasurementStorageSafetyTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::freshSession(); }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // The list made on demand logged the failed read and then, at the first
    // addition, wrote a record naming only the new track: the three stored
    // tracks were gone at the next load.
    void listRecordUnreadOnDemandIsNotWrittenByTheFirstAddition_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not readable for a moment") << "unreadable";
        QTest::newRow("cut short") << "cut";
    }
    void listRecordUnreadOnDemandIsNotWrittenByTheFirstAddition()
    {
        QFETCH(QString, damage);
        // Permissions apply to every thread, root's too: the list is read
        // away from this thread.
        quelto::test::ScopedFileAccessChecks checks(quelto::test::ScopedFileAccessChecks::Scope::WholeProcess);
        if (damage == "unreadable" && !checks.active())
            QSKIP("file permissions cannot be made to apply here");
        const quint64 id = 0x91;
        {
            auto* m = new Measurement(nullptr, id);
            for (auto track : {Track::MS5637_PRESS, Track::MS5637_TEMP, Track::GPIO_BATT_VOLT})
                m->AddTrackFromID(kDevice, track, 0);
            m->saveAllTrackLists();
            unloadAndDelete(m);
        }
        QCOMPARE(idsInListRecord(id).size(), 3);
        const QString record = listPath(id);
        const QByteArray stored = quelto::test::readFile(record);
        if (damage == "unreadable")
            QVERIFY(QFile::setPermissions(record, QFileDevice::WriteOwner));
        else
            QVERIFY(quelto::test::writeFile(record, stored.left(stored.size() - 5)));

        auto* m = new Measurement(nullptr, id);
        m->insertUserAnnotation(kDevice, Track::USER_TAG_ONE, 5, {{"x", 1}});
        // The addition works in memory.
        QCOMPARE(m->getAnnotationsQml(hex(kDevice), kTag).size(), 1);
        if (damage == "unreadable")
            QVERIFY(QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        m->saveAllTrackLists();
        unloadAndDelete(m);
        quelto::test::flushTrackThread();
        if (damage == "cut")
            QCOMPARE(quelto::test::readFile(record), stored.left(stored.size() - 5));
        else
            QCOMPARE(quelto::test::readFile(record), stored);
    }

    // The owner's whole-track release matched a reader's open request of the
    // same range: it took the reader's pins and left the writer's (pins
    // 1, 1, 2 became 0, 0, 1 instead of 1, 1, 1).
    void wholeTrackReleaseNeverTakesAReadersPins()
    {
        auto* m = new Measurement(nullptr, 0x93);
        TrackList* list = m->getTrackList(kDevice);
        TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::MS5637_PRESS);
        settings.maxNumberOfSamplesPerChunk = 10;
        Track* track = list->AddTrack(new Track(&settings), true);
        for (quint32 n = 0; n < 25; ++n)
            track->addScalarSample(n, n);
        const QList<TrackChunk*> chunks = track->getTrackChunks();
        QCOMPARE(chunks.size(), 3);
        track->requestData(0, 4294967295u);
        QList<quint32> pins;
        for (TrackChunk* chunk : chunks)
            pins << chunk->getUsageCount();
        QCOMPARE(pins, (QList<quint32>{1, 1, 2}));

        m->releaseAllTrackLists();
        pins.clear();
        for (TrackChunk* chunk : chunks)
            pins << chunk->getUsageCount();
        QCOMPARE(pins, (QList<quint32>{1, 1, 1}));
        // The reader's own release undoes exactly its pins.
        track->releaseData(0, 4294967295u);
        pins.clear();
        for (TrackChunk* chunk : chunks)
            pins << chunk->getUsageCount();
        QCOMPARE(pins, (QList<quint32>{0, 0, 0}));
        unloadAndDelete(m);
        quelto::test::flushTrackThread();
    }

    // Adding a track saves the list through a change queued to the track
    // thread. An unload that followed before that save ran left no list on
    // disk, so a reload at once (a user closing and reopening a measurement)
    // found none and the annotation was gone.
    void reloadRightAfterUnloadFindsTheTrackAddedBeforeIt()
    {
        const quint64 id = 0x94;
        TrackThreadHold hold;
        auto* m = new Measurement(nullptr, id);
        m->insertUserAnnotation(kDevice, Track::USER_TAG_ONE, 5, {{"x", 1}});
        m->unloadAllData();
        // Still held: nothing queued to the track thread has run.
        QCOMPARE(idsInListRecord(id), (QList<quint16>{quint16(Track::USER_TAG_ONE)}));
        auto* back = new Measurement(nullptr, id);
        back->loadMeasurementDataFromDisk();
        QCOMPARE(back->getAnnotationsQml(hex(kDevice), kTag).size(), 1);
        hold.release();
        delete m;
        unloadAndDelete(back);
        quelto::test::flushTrackThread();
        QCOMPARE(idsInListRecord(id), (QList<quint16>{quint16(Track::USER_TAG_ONE)}));
    }

    // The same without an unload: another object of the measurement loads
    // its lists while the first one's list save is still queued.
    void loadWaitsForTheListSavesStillQueued()
    {
        const quint64 id = 0x98;
        TrackThreadHold hold;
        auto* m = new Measurement(nullptr, id);
        m->insertUserAnnotation(kDevice, Track::USER_TAG_ONE, 5, {{"x", 1}});
        auto* other = new Measurement(nullptr, id);
        other->loadMeasurementDataFromDisk();
        QCOMPARE(other->getAnnotationsQml(hex(kDevice), kTag).size(), 1);
        hold.release();
        unloadAndDelete(other);
        unloadAndDelete(m);
        quelto::test::flushTrackThread();
    }

    // A track its list let go of may still be held by a caller until its
    // deferred deletion runs; its saves wrote over the files of the track
    // that stands for them now.
    void trackLetGoByItsListNeverWritesItsFilesAgain()
    {
        const quint64 id = 0x95;
        auto* m = new Measurement(nullptr, id);
        m->insertUserAnnotation(kDevice, Track::USER_TAG_ONE, 5, {{"x", 1}});
        Track* stale = m->getTrackList(kDevice)->findTrack(Track::USER_TAG_ONE);
        QVERIFY(stale);
        const QString folder = stale->storagePath();
        TrackThreadHold hold;
        m->unloadAllDataForDevice(kDevice);
        // A new measurement object writes the same files meanwhile.
        auto* now = new Measurement(nullptr, id);
        now->insertUserAnnotation(kDevice, Track::USER_TAG_ONE, 9, {{"x", 9}});
        const QMap<QString, QByteArray> current = snapshot(folder);
        stale->AddVariantMapSample(7, {{"x", 7}});
        QVERIFY(!stale->saveToDisk());
        stale->startNewChunk();
        QCOMPARE(snapshot(folder), current);
        hold.release();
        delete m;
        unloadAndDelete(now);
        quelto::test::flushTrackThread();
        auto* back = new Measurement(nullptr, id);
        back->loadMeasurementDataFromDisk();
        QCOMPARE(back->getAnnotationsQml(hex(kDevice), kTag).size(), 2);
        unloadAndDelete(back);
    }

    // Saves that failed went unnoticed: a full chunk's failed save was
    // logged only, a release freed its samples all the same, and nothing told
    // the caller of a save that the data were not stored. The body runs in a
    // child process inside a mount namespace of its own, on a small tmpfs it
    // fills (FullDiskChildTest below).
    void samplesAddedWhileTheDiskIsFullAreKeptAndWrittenOnceSpaceIsBack()
    {
        if (::geteuid() != 0)
            QSKIP("Mounting a tmpfs in a mount namespace needs root here");
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            QSKIP("No unshare program: no mount namespace can be made here");
        if (QProcess::execute(unshare, {"-m", "--propagation", "private", "true"}) != 0)
            QSKIP("No mount namespace can be made here");
        const QString folder = quelto::test::rootPath() + "/fulldisk";
        QVERIFY(QDir().mkpath(folder));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUELTO_FULL_DISK_DIR", folder);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(unshare, {"-m", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs -o size=1m tmpfs \"$0\" || exit 77; exec \"$1\" FullDiskChildTest",
                              folder, QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 77)
            QSKIP("No tmpfs can be mounted in a mount namespace here");
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            qWarning().noquote() << output;
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(output.contains("PASS   : " + quelto::test::printedTestClassName(this, "FullDiskChildTest")
                                + "::samplesAreKeptWhileTheDiskIsFull()"));
    }

    // A list made on demand that a load then replaced was deleted without its
    // tracks: they leaked, and stayed able to write the files that the new
    // list's tracks stand for. The held list now stays and the load's list is
    // the one dropped: its copies of the held tracks go with it.
    void listReplacedByALoadTakesItsTracksWithIt()
    {
        const quint64 id = 0x97;
        {
            auto* m = new Measurement(nullptr, id);
            for (auto track : {Track::MS5637_PRESS, Track::MS5637_TEMP})
                m->AddTrackFromID(kDevice, track, 0);
            m->saveAllTrackLists();
            unloadAndDelete(m);
        }
        const QByteArray stored = quelto::test::readFile(listPath(id));
        auto* m = new Measurement(nullptr, id);
        QList<QPointer<Track>> before;
        for (Track* track : m->getTrackList(kDevice)->getAllTracks())
            before << QPointer<Track>(track);
        QCOMPARE(before.size(), 2);
        QueltoHelper* h = QueltoHelper::getInstance();
        auto liveTracks = [h] { return qint64(h->TracksCreated.load()) - qint64(h->TracksDestroyed.load()); };
        // Their deletion waits until the checks of the stale objects are done;
        // deletions queued earlier have run once the hold starts.
        TrackThreadHold hold;
        const qint64 held = liveTracks();
        m->loadMeasurementDataFromDisk();
        QCOMPARE(m->getTrackList(kDevice)->numberOfTracks(), 2);
        for (const QPointer<Track>& track : before)
            QVERIFY(m->getTrackList(kDevice)->getAllTracks().contains(track.data()));
        QCOMPARE(liveTracks(), held + 2); // the load's copies, waiting for their deletion
        hold.release();
        QTRY_COMPARE(liveTracks(), held);
        for (const QPointer<Track>& track : before)
            QVERIFY(!track.isNull());
        QCOMPARE(quelto::test::readFile(listPath(id)), stored);
        unloadAndDelete(m);
    }
};

QUELTO_TEST_CLASS(MeasurementStorageSafetyTest)

// Runs only as the child of the test above, inside its mount namespace, with
// the session on the small tmpfs; elsewhere it skips. Registered without a
// ctest entry of its own.
class FullDiskChildTest : public QObject
{
    Q_OBJECT
    QString folder;

    // Fills the file system with one file until nothing more fits.
    static bool fill(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(512, 'x');
        int error = 0;
        while (error == 0) {
            if (::write(fd, block.constData(), size_t(block.size())) < 0)
                error = errno;
        }
        ::close(fd);
        return error == ENOSPC;
    }

private slots:
    void initTestCase()
    {
        folder = qEnvironmentVariable("QUELTO_FULL_DISK_DIR");
        if (folder.isEmpty())
            QSKIP("Runs only inside the mount namespace of MeasurementStorageSafetyTest");
        quelto::test::startStorageThreads();
        quelto::test::writeRawSetting("sessions", QStringList{QUrl::fromLocalFile(folder).toString()});
        quelto::test::writeRawSetting("selectedSession", 0);
    }
    void cleanupTestCase()
    {
        if (!folder.isEmpty())
            quelto::test::settleStorageThreads();
    }

    void samplesAreKeptWhileTheDiskIsFull()
    {
        QVERIFY(QueltoHelper::getInstance()->getDataPath().startsWith(folder));
        const quint64 id = 0x96;
        auto* m = new Measurement(nullptr, id);
        QVERIFY(m->saveToDisk());
        TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::MS5637_PRESS);
        settings.maxNumberOfSamplesPerChunk = 500;
        Track* track = m->getTrackList(kDevice)->AddTrack(new Track(&settings), true);
        QVERIFY(track);
        QVERIFY(m->saveAllTrackLists());
        const QString filler = folder + "/filler";
        QVERIFY(fill(filler));

        quelto::test::LogCapture log;
        for (quint32 n = 0; n < 2000; ++n)
            track->addScalarSample(n, n);
        // Full chunks are written on the storage threads while samples come
        // in; a write that failed gives its blocks back when its temporary
        // file goes, which would let the record below fit again.
        QThreadPool::globalInstance()->waitForDone();
        quelto::test::flushStorageThreads();
        QVERIFY(fill(filler + "-again"));
        const QByteArray record = quelto::test::readFile(m->getAbsoluteFileName());
        QVERIFY(!record.isEmpty());
        QSignalSpy saved(m, &Measurement::savedMeasurementDataToDisk);
        m->parallelSaveMeasurementData();
        // The spy records in the pool's thread: read once the pool is done.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(1).toBool(), false);
        // The toolkit's atomic write committed an empty file over the record
        // when its buffer could not be written out.
        QCOMPARE(quelto::test::readFile(m->getAbsoluteFileName()), record);
        QVERIFY(!m->saveAllTrackLists());
        QVERIFY(log.count("Could not write TrackChunk file " + track->chunkFolder(), QtWarningMsg) > 0);
        QVERIFY(log.count("No space left on device", QtWarningMsg) > 0);

        // Nothing is freed that is not on disk; every sample is still there.
        const QList<TrackChunk*> chunks = track->getTrackChunks();
        QCOMPARE(chunks.size(), 4);
        for (TrackChunk* chunk : track->getLoadedTrackChunks())
            track->releaseChunk(chunk);
        for (TrackChunk* chunk : chunks) {
            QVERIFY(chunk->hasUnsavedSamples());
            QVERIFY(chunk->hasSamplesInMemory());
        }
        QCOMPARE(track->getScalarSamplePairs(0, 4294967295u).first.size(), 2000);

        // Space is back: written, and only now reported as stored.
        QVERIFY(QFile::remove(filler));
        QVERIFY(QFile::remove(filler + "-again"));
        m->parallelSaveMeasurementData();
        // The spy records in the pool's thread: read once the pool is done.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCOMPARE(saved.count(), 2);
        QCOMPARE(saved.at(1).at(1).toBool(), true);
        for (TrackChunk* chunk : chunks)
            QVERIFY(!chunk->hasUnsavedSamples());
        for (TrackChunk* chunk : track->getLoadedTrackChunks())
            track->releaseChunk(chunk);
        QCOMPARE(track->getLoadedTrackChunks().size(), 0);
        unloadAndDelete(m);
        quelto::test::flushTrackThread();

        auto* back = new Measurement(nullptr, id);
        back->loadMeasurementDataFromDisk();
        QCOMPARE(back->getNumberOfSamples(kDevice, Track::MS5637_PRESS), 2000u);
        QCOMPARE(back->getDeviceTrack(kDevice, Track::MS5637_PRESS)->getScalarSamplePairs(1999, 1999).second,
                 (QList<double>{1999.0}));
        unloadAndDelete(back);
    }
};

// Not at the start of a line on purpose: no ctest entry (see TestRegistry.h).
static const bool fullDiskChildRegistered =
    ::quelto::test::registerTestClass("FullDiskChildTest", [] { return static_cast<QObject*>(new FullDiskChildTest); });

// Replays the seeds of the measurement-folder fuzz target and every input
// that once broke it.
class MeasurementFolderFuzzReplayTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::freshSession(); }

    void noSaveDropsAChunkFileOrATrack_data()
    {
        QTest::addColumn<QByteArray>("input");
        const QDir folder(quelto::test::dataPath("fuzz/measurement_folder"));
        const QStringList names = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << quelto::test::readFile(folder.filePath(name));
    }
    void noSaveDropsAChunkFileOrATrack()
    {
        QFETCH(QByteArray, input);
        const QString broken = quelto::test::fuzzMeasurementFolder(input);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        quelto::test::flushTrackThread();
    }
};

QUELTO_TEST_CLASS(MeasurementFolderFuzzReplayTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementStorageSafety.moc"
