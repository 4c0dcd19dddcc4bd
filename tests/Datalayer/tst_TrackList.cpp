// The track list: additions and replacements, lookups by id and position,
// saving and unloading, the record in its current and historical layouts,
// damaged records, and lookups racing additions.
#include "support/TryTimeouts.h"
#include "support/MessageCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Tells when the deferred deletion of the object it watches starts.
class DeletionWatch : public QObject
{
public:
    // The flag is atomic because the filter sets it on the track thread while the test thread
    // polls it. It is shared so that a reader holding a copy of the pointer can still read it
    // after the watch itself is gone.
    const std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);

protected:
    // Qt runs an event filter on the thread of the watched object, and filter and object must live
    // on the same thread. The watch is therefore moved to the track thread before it is installed.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter sees the event before the object handles it, so the flag goes up before the
        // destructor begins. It says that the deletion has started, not that it has finished.
        if (event->type() == QEvent::DeferredDelete)
            *started = true;
        // The base class returns false, which lets the event travel on. Returning true here would
        // swallow the deferred deletion and the track would stay alive.
        return QObject::eventFilter(watched, event);
    }
};

// Wider than 32 bits, so a serial cut to 32 bits anywhere between list, record and file name would
// fail the comparisons.
constexpr quint64 kDevice = 0x1f2e3d4c5b6a;
constexpr quint64 kMeasurement = 0x5a0c1e;
// The layout that a rewritten record must carry, and the one whose bytes the save tests compare in
// full.
constexpr qint64 kCurrentVersion = 20190107;

using StreamWriter = std::function<void(QDataStream&)>;

// A track-list record: version, serial and id, then whatever follows.
QByteArray listRecord(qint64 version, quint64 serial, quint64 id, const StreamWriter& rest = {})
{
    // The three leading fields take 8 bytes each, 24 in all. With no writer for the rest, the
    // record ends right there, which is the complete form of the 20180530 layout.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Tests compare whole files with these bytes, so version and byte order of the stream must be
    // the ones the list uses when it saves.
    Storable::prepareStream(stream);
    stream << version << serial << id;
    // A default-constructed std::function tests false; calling it would throw.
    if (rest)
        rest(stream);
    return bytes;
}

// Fields 4 and 5 of the current record, pairs in the order given.
StreamWriter trackFiles(const QList<QPair<quint64, QString>>& pairs)
{
    // The pairs are captured by value because the writer runs later, inside listRecord or from a
    // data row, when the caller's temporary list may be gone.
    return [pairs](QDataStream& stream) {
        // The count is a 32-bit number. Each pair is a 64-bit id and a QString, which QDataStream
        // writes as a 32-bit length in bytes followed by UTF-16 text; the damaged rows below forge
        // exactly these fields.
        stream << quint32(pairs.size());
        for (const auto& pair : pairs)
            stream << pair.first << pair.second;
    };
}

QString trackFileName(quint32 trackId)
{
    // All three numbers are in lowercase hex without prefix or padding: track 0x113 gives
    // 5a0c1e_1f2e3d4c5b6a_113.nxst.
    return QString::number(kMeasurement, 16) + "_" + QString::number(kDevice, 16) + "_" + QString::number(trackId, 16)
           + ".nxst";
}

// A track record of the 20170319 layout (it ends after the component list).
void writeOldTrackRecord(QDataStream& stream, quint32 trackId)
{
    // The casts fix the width of each field in the stream, so dropping one would shift all that
    // follows. This layout has no measurement or device id; a track read from it must get them
    // from the list, which historicalLayouts checks.
    stream << qint64(20170319) << qint8(0) << qint32(trackId) << qint16(1) << true << qint8(2) << qint8(0) << 1.0
           << QString("-") << QString("old") << QString("old") << quint32(0);
}

// Embedded track records and the old order list of the oldest layout.
StreamWriter embeddedTracks(const QList<quint16>& ids, const QList<quint16>& order)
{
    return [ids, order](QDataStream& stream) {
        // Layout: a 32-bit track count, then for each track its 16-bit id and its whole record,
        // then a 32-bit order count and the 16-bit ids in order. The track records carry no
        // length, so a reader finds the next one only by parsing the one before.
        stream << quint32(ids.size());
        for (quint16 id : ids) {
            stream << id;
            writeOldTrackRecord(stream, id);
        }
        stream << quint32(order.size());
        for (quint16 id : order)
            stream << id;
    };
}

QString listFile()
{
    return QueltoHelper::getInstance()->getDataPath() + "/" + QString::number(kMeasurement, 16) + "/"
           + QString::number(kMeasurement, 16) + "_" + QString::number(kDevice, 16) + ".nxt";
}

qint64 storedVersion(const QString& file)
{
    // Only the first 8 bytes matter here. QDataStream yields 0 when fewer are there, which matches
    // no real version.
    QByteArray bytes = readFile(file);
    QDataStream stream(bytes);
    Storable::prepareStream(stream);
    qint64 version = 0;
    stream >> version;
    return version;
}

QList<quint16> positions(TrackList* list)
{
    // Count and ids are fetched by separate calls, so use this only while no other thread changes
    // the list. The index passes through quint8, which limits it to positions 0 to 255.
    QList<quint16> ids;
    for (int i = 0; i < list->numberOfTracks(); ++i)
        ids << list->getTrackIdByIndex(quint8(i));
    return ids;
}

Track* makeTrack(quint32 id)
{
    // The caller owns the new track until AddTrack hands it to a list, which then deletes it on
    // replacement or unloading. It has no measurement or device id yet.
    return QueltoFactory::constructTrackFromID(Track::TrackIDs(id));
}

// A track of the test device saved to its own file (header and chunks).
void saveStandaloneTrack(quint32 id, int samples)
{
    Track* track = makeTrack(id);
    // The ids make up the folder and file name, so they must be set before the save.
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(kDevice);
    // Each value equals its sample number, so 4 samples are 0 to 3 with values 0.0 to 3.0.
    for (int i = 0; i < samples; ++i)
        track->addScalarSample(quint32(i), double(i));
    track->saveAndReleaseData();
    // The guard must exist before the deletion is requested; it turns null once the track is
    // destroyed. Waiting for that keeps a leftover object from touching the files that the test
    // goes on to change.
    QPointer<Track> guard(track);
    track->deleteLater();
    flushStorageThreads();
    QTRY_VERIFY(guard.isNull());
}

void dispose(TrackList* list)
{
    // Unloading comes first so that the tracks are let go while the list still exists. The list is
    // then deleted through its own thread's event loop, and the wait keeps it from living on into
    // the next test's session.
    list->unloadData();
    QPointer<TrackList> guard(list);
    list->deleteLater();
    flushStorageThreads();
    // On a timeout this macro records the failure and returns from this helper only; the calling
    // test carries on.
    QTRY_VERIFY(guard.isNull());
}

// Turns off the debug lines of the data and chunk categories while it lives.
struct QuietData
{
    // Filter rules apply to the whole process. The destructor sets an empty rule string instead of
    // the earlier rules, so two of these must not be nested: the inner one would end the quiet of
    // the outer.
    QuietData() { QLoggingCategory::setFilterRules(QStringLiteral("qu.Data.debug=false\nqu.Chunk.debug=false")); }
    ~QuietData() { QLoggingCategory::setFilterRules(QString()); }
};

} // namespace

// The storage threads run for the whole class while the session is renewed for each test and data
// row. A test therefore has to finish with its lists and tracks before it returns, which for most
// is the job of dispose.
class TrackListTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    // Tests count on starting without stored records; anEmptyListNeverWritesOverTheRecord checks
    // this before it begins.
    void init() { freshSession(); }

    void namesAndPlaces()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        QCOMPARE(list->generateFileName(), QStringLiteral("5a0c1e_1f2e3d4c5b6a"));
        QCOMPARE(list->displayName(), QStringLiteral("5a0c1e_1f2e3d4c5b6a"));
        QCOMPARE(list->fileEnding(), QStringLiteral("nxt"));
        QCOMPARE(list->entityName(), QStringLiteral("Tracklist"));
        // Both sides are normalised because joining folder parts can leave doubled slashes that
        // name the same file.
        QCOMPARE(QDir::cleanPath(list->getAbsoluteFileName()),
                 QDir::cleanPath(sessionPath() + "Data/5a0c1e/5a0c1e_1f2e3d4c5b6a.nxt"));
        QCOMPARE(list->getDeviceSerial(), kDevice);
        QCOMPARE(list->getMeasurementId(), kMeasurement);
        dispose(list);
    }

    void constructionAndDestructionAreCountedAndLogged()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        // The counters belong to the shared helper and may have moved in earlier tests, so the
        // checks compare with these starting values and not with fixed numbers.
        const quint64 created = helper->TrackListsCreated;
        const quint64 destroyed = helper->TracksListsDestroyed;
        TrackList* list = new TrackList(kDevice, kMeasurement);
        QCOMPARE(quint64(helper->TrackListsCreated), created + 1);
        // Besides hiding the line, ignoreMessage makes the test fail if the message never comes.
        // These calls must stand before the delete that logs them.
        QTest::ignoreMessage(QtDebugMsg, " In Tracklist destructor ");
        QTest::ignoreMessage(QtDebugMsg, "lock Tracklist : 5a0c1e_1f2e3d4c5b6a successful");
        QTest::ignoreMessage(QtDebugMsg, " In Tracklist destructor, tracklist locked. ");
        QTest::ignoreMessage(QtDebugMsg, "Tracklist destructor done");
        // Deleted directly instead of through dispose, so the destructor has run in full when the
        // destroyed counter is read.
        delete list;
        QCOMPARE(quint64(helper->TracksListsDestroyed), destroyed + 1);
    }

    void addingAnotherObjectOfAHeldIdDeletesTheOldOneAndMovesTheIdToTheEnd()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // The spy is attached before the first addition, since the final count covers every
        // AddTrack call of this test.
        QSignalSpy changed(list, &TrackList::trackListChanged);
        QPointer<Track> first = makeTrack(0x113);
        Track* other = makeTrack(0x101);
        QCOMPARE(list->AddTrack(first, false), first.data());
        list->AddTrack(other, false);
        QCOMPARE(positions(list), (QList<quint16>{0x113, 0x101}));

        // The order goes from 0x113, 0x101 to 0x101, 0x113: the held id leaves its old place and
        // is appended, so the number of tracks stays 2.
        Track* replacement = makeTrack(0x113);
        QCOMPARE(list->AddTrack(replacement, false), replacement);
        QCOMPARE(positions(list), (QList<quint16>{0x101, 0x113}));
        QCOMPARE(list->getTrackById(0x113, false), replacement);
        QCOMPARE(list->numberOfTracks(), 2);
        // The replaced track is not deleted inside AddTrack but later on its own thread, so the
        // test has to wait for the guard to clear.
        flushStorageThreads();
        QTRY_VERIFY(first.isNull());

        // The same object again: kept, logged, moved to the end.
        QTest::ignoreMessage(QtDebugMsg, " adding a track that already exists in Tracklist");
        // Here the old and the new object are the same, so it must not be deleted as a replaced
        // one would be. The lookup below confirms that the list still holds it.
        QCOMPARE(list->AddTrack(other, false), other);
        QCOMPARE(positions(list), (QList<quint16>{0x113, 0x101}));
        QCOMPARE(list->getTrackById(0x101, false), other);

        // Four additions, four signals: first, other, replacement, and other again. Adding the
        // held object a second time is announced too, as its position changes.
        QCOMPARE(changed.count(), 4);
        for (const QList<QVariant>& args : qAsConst(changed))
            QCOMPARE(args.at(0).toULongLong(), kDevice);
        // The test never set these ids, so they can only have come from the list during AddTrack.
        QCOMPARE(replacement->getMeasurementId(), kMeasurement);
        QCOMPARE(replacement->getDeviceSerial(), kDevice);
        dispose(list);
    }

    void autosaveWritesTrackAndList_data()
    {
        QTest::addColumn<bool>("autosave");
        QTest::newRow("autosave") << true;
        QTest::newRow("no autosave") << false;
    }
    void autosaveWritesTrackAndList()
    {
        QFETCH(bool, autosave);
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        Track* track = list->AddTrack(makeTrack(0x113), autosave);
        // Without the flush a queued save could still be pending: the autosave row might then
        // fail, and the other row might pass just because nothing had run yet.
        flushStorageThreads();
        QCOMPARE(QFile::exists(track->getAbsoluteFileName()), autosave);
        QCOMPARE(QFile::exists(list->getAbsoluteFileName()), autosave);
        dispose(list);
    }

    void addingByIdReusesAHeldTrackOrMakesOneAndConfiguresIt()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // The arguments after the id are down-sampling, width and a value that takes part in
        // choosing the scale. Width 2 with 4 gives 0.00048828125, which is 1/2048; width 1 with 9
        // gives 1.0 below.
        Track* made = list->AddTrack(quint16(Track::MPU9250_ACC_X_RAW), 5, 2, 4);
        QVERIFY(made);
        QCOMPARE(made->getTrackWidth(), 2);
        QCOMPARE(made->getDownSamplingFactor(), quint16(5));
        QCOMPARE(made->getScaleFactor(), 0.00048828125);
        QVERIFY(QFile::exists(made->getAbsoluteFileName())); // added with autosave

        // For an id already held, the same object is configured anew instead of being replaced, so
        // pointers handed out earlier stay valid and the count stays 1.
        Track* again = list->AddTrack(quint16(Track::MPU9250_ACC_X_RAW), 7, 1, 9);
        QCOMPARE(again, made);
        QCOMPARE(again->getTrackWidth(), 1);
        QCOMPARE(again->getDownSamplingFactor(), quint16(7));
        QCOMPARE(again->getScaleFactor(), 1.0);
        QCOMPARE(list->numberOfTracks(), 1);
        dispose(list);
    }

    void lookupsByPositionAndId()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // The higher id goes in first so that the two orders differ: positions follow the
        // additions (0x120, 0x110), while getAllTracks returns ascending ids (0x110, 0x120).
        Track* a = list->AddTrack(makeTrack(0x120), false);
        Track* b = list->AddTrack(makeTrack(0x110), false);
        QCOMPARE(list->getTrackIdByIndex(0), quint16(0x120));
        QCOMPARE(list->getTrackByIndex(1), b);
        QTest::ignoreMessage(QtDebugMsg, "TrackList was asked for non existing index: 2");
        // A position past the end gives id 0 here and a null pointer from getTrackByIndex, so
        // callers have to check for both.
        QCOMPARE(list->getTrackIdByIndex(2), quint16(0));
        QTest::ignoreMessage(QtDebugMsg, "TrackList was asked for non existing index: 2");
        QCOMPARE(list->getTrackByIndex(2), nullptr);
        QCOMPARE(list->getAllTracks(), (QList<Track*>{b, a}));
        QVERIFY(list->containsTrack(0x120));
        QVERIFY(!list->containsTrack(0x121));

        const QString label = Track::LabelFromId(Track::MPU9250_GYR_Y_RAW);
        // The id appears in hex in the message. With false as second argument an unknown id is
        // logged and answered with null, and no track is made.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Warning, Track: 121 " + label + "  not found, returning NULL."));
        QCOMPARE(list->getTrackById(0x121, false), nullptr);
        dispose(list);
    }

    void autoCreatedTrackIsSavedTogetherWithTheList()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // With true, a missing track is created and added. Asking again must return the same
        // object, or each lookup would replace the track.
        Track* made = list->getTrackById(0x121, true);
        QVERIFY(made);
        QCOMPARE(quint32(made->getTrackId()), 0x121u);
        QCOMPARE(list->getTrackById(0x121, true), made);
        // Checked before the flush: the track's own file must exist when getTrackById returns. The
        // list's record is read only after the flush.
        QVERIFY(QFile::exists(made->getAbsoluteFileName()));
        flushStorageThreads();

        // Built with zero ids, the list has to take its device and measurement from the record.
        TrackList* reread = QueltoFactory::constructTrackList(0, 0);
        QVERIFY(reread->loadManualFromDisk(listFile()));
        QCOMPARE(positions(reread), (QList<quint16>{0x121}));
        dispose(reread);
        dispose(list);
    }

    void savingAllTracksWritesTheirSamples()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        Track* track = list->AddTrack(makeTrack(0x110), false);
        for (quint32 i = 0; i < 10; ++i)
            track->addScalarSample(i, i * 2.0);
        list->saveAllTracksToDisk();
        QVERIFY(QFile::exists(track->getAbsoluteFileName()));
        // The first list goes away before the reading starts, so the samples counted below can
        // only come from disk.
        dispose(list);

        TrackList* reread = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        Track* back = reread->AddTrack(makeTrack(0x110), false);
        // The list record plays no part here. AddTrack gives the new track its ids, from which it
        // derives the same file name, and the header alone is enough to count the 10 samples.
        back->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(back->loadManualFromDisk(back->getAbsoluteFileName()));
        QCOMPARE(back->getNumberOfSamples(), 10u);
        dispose(reread);
    }

    void unloadingReleasesAndDeletesEveryTrack()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        QPointer<Track> a = list->AddTrack(makeTrack(0x110), false);
        QPointer<Track> b = list->AddTrack(makeTrack(0x111), false);
        // One sample gives the track data in memory, so unloading has to release that as well as
        // delete the object.
        a->addScalarSample(0, 1.0);
        list->unloadData();
        // The list is empty as soon as unloadData returns, while the track objects go later on
        // their own thread; hence the wait further down.
        QCOMPARE(list->numberOfTracks(), 0);
        QTest::ignoreMessage(QtDebugMsg, "TrackList was asked for non existing index: 0");
        QCOMPARE(list->getTrackIdByIndex(0), quint16(0));
        flushStorageThreads();
        QTRY_VERIFY(a.isNull() && b.isNull());
        dispose(list);
    }

    // A save queued by an addition can run after the list was unloaded, and
    // a list made afresh for a device holds nothing yet: neither may write
    // its emptiness over the record naming the device's track files.
    void anEmptyListNeverWritesOverTheRecord()
    {
        QVERIFY(!QFile::exists(listFile()));
        TrackList* empty = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // With no record on disk there is nothing to protect, so an empty list is written: the 24
        // leading bytes and a track count of 0.
        QVERIFY(empty->saveToDisk());
        QCOMPARE(readFile(listFile()), listRecord(kCurrentVersion, kDevice, kMeasurement, trackFiles({})));
        dispose(empty);

        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // Autosave is off so that the explicit save below writes the record that later steps
        // compare with.
        list->AddTrack(makeTrack(0x110), false);
        list->AddTrack(makeTrack(0x113), false);
        QVERIFY(list->saveToDisk());
        const QByteArray record = readFile(listFile());

        list->unloadData();
        // Emitting the signal by hand replays a save that arrives after the unload. The flush lets
        // it run before the file is compared.
        emit list->persistentChanged(list); // queued to the list's thread
        flushStorageThreads();
        // Holding back the write still counts as success: the call returns true and the file keeps
        // its bytes.
        QVERIFY(list->saveToDisk());
        QCOMPARE(readFile(listFile()), record);

        // Unlike the unloaded list, this one never held a track, so protection cannot depend on
        // having been emptied.
        TrackList* fresh = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        QVERIFY(fresh->saveToDisk());
        QCOMPARE(readFile(listFile()), record);
        dispose(fresh);
        dispose(list);
    }

    void emitCompleteAnnouncesTheList()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        QSignalSpy complete(list, &TrackList::complete);
        list->emitComplete();
        QCOMPARE(complete.count(), 1);
        QCOMPARE(complete.at(0).at(0).value<TrackList*>(), list);
        dispose(list);
    }

    // The record names the files from the highest id down; the order of
    // addition is not stored, so a reloaded list lists ascending ids.
    void recordNamesTrackFilesAndReloadsInAscendingPositions()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // Added out of order on purpose of the check: additions run 0x113, 0x101, 0x102, 0x110,
        // the record must list 0x113, 0x110, 0x102, 0x101, and the reloaded list the reverse of
        // that.
        for (quint32 id : {0x113u, 0x101u, 0x102u})
            list->AddTrack(makeTrack(id), false);
        // A single sample with number 3 separates the count from the highest number: the reloaded
        // header must report 1 sample.
        list->AddTrack(makeTrack(0x110), false)->addScalarSample(3, 1.5);
        list->getTrackById(0x110, false)->saveAndReleaseData();
        QVERIFY(list->saveToDisk());

        const QByteArray expected = listRecord(kCurrentVersion, kDevice, kMeasurement,
                                               trackFiles({{0x113, trackFileName(0x113)},
                                                           {0x110, trackFileName(0x110)},
                                                           {0x102, trackFileName(0x102)},
                                                           {0x101, trackFileName(0x101)}}));
        QCOMPARE(readFile(listFile()), expected);

        TrackList* reread = QueltoFactory::constructTrackList(0, 0);
        // The signal is counted right after the load, so the spy has to be connected before it.
        QSignalSpy loaded(reread, &TrackList::loadedTrackListFromDisk);
        QVERIFY(reread->loadManualFromDisk(listFile()));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(reread->getDeviceSerial(), kDevice);
        QCOMPARE(reread->getMeasurementId(), kMeasurement);
        QCOMPARE(positions(reread), (QList<quint16>{0x101, 0x102, 0x110, 0x113}));
        for (Track* track : reread->getAllTracks()) {
            QCOMPARE(track->thread(), trackThread());
            QCOMPARE(track->getLoadMode(), Storable::MetaDataOnly);
            QCOMPARE(track->getDeviceSerial(), kDevice);
        }
        // Header only: the samples are counted but not in memory.
        Track* withSamples = reread->getTrackById(0x110, false);
        QCOMPARE(withSamples->getNumberOfSamples(), 1u);
        QCOMPARE(withSamples->currentSamplesLoaded(), 0u);
        dispose(reread);
        dispose(list);
    }

    void recordWithoutDeviceOrMeasurementIsRefusedNotLoadedAsAnEmptyList_data()
    {
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<quint64>("id");
        QTest::newRow("serial 0") << quint64(0) << kMeasurement;
        QTest::newRow("id 0") << kDevice << quint64(0);
    }
    // A zeroed file is no list: loaded as an empty one it counted as read,
    // and the list's next save wrote over it.
    void recordWithoutDeviceOrMeasurementIsRefusedNotLoadedAsAnEmptyList()
    {
        QFETCH(quint64, serial);
        QFETCH(quint64, id);
        const QString file = sessionPath() + "zero.nxt";
        // The record is well formed apart from the zeroed field and names one track, so the
        // refusal can come only from the zero.
        QVERIFY(writeFile(file, listRecord(kCurrentVersion, serial, id, trackFiles({{0x101, trackFileName(0x101)}}))));
        TrackList* list = QueltoFactory::constructTrackList(0, 0);
        QVERIFY(!list->loadManualFromDisk(file));
        QCOMPARE(list->numberOfTracks(), 0);
        // The list keeps the mark after the failed load, which tells an unread record apart from a
        // list that is really empty.
        QVERIFY(list->isRecordUnread());
        dispose(list);
    }

    // One fixture per historical layout; 20180530 and older are written
    // again at once in the current layout.
    void historicalLayouts_data()
    {
        // Ids are expected in position order, except where orderChecked is false and both sides
        // are compared sorted. The rewritten flag chooses between the current version in the file
        // and unchanged bytes.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("trackFilesOnDisk");
        QTest::addColumn<QList<quint16>>("expectedIds");
        QTest::addColumn<bool>("orderChecked");
        QTest::addColumn<bool>("rewritten");

        QTest::newRow("up to 20170319: embedded tracks")
            << listRecord(20170319, kDevice, kMeasurement, embeddedTracks({0x113, 0x101}, {0x113, 0x101})) << false
            << QList<quint16>{0x101, 0x113} << false << true;
        // This record ends after the ids and names no tracks; they are found in the device folder.
        // File age decides the position: 0x113 is made 100 seconds old and 0x101 50, so 0x113
        // comes first although its id is higher.
        QTest::newRow("up to 20180530: tracks in the device folder, oldest file first")
            << listRecord(20180530, kDevice, kMeasurement) << true << QList<quint16>{0x113, 0x101} << true << true;
        QTest::newRow("current: named track files")
            << listRecord(kCurrentVersion, kDevice, kMeasurement,
                          trackFiles({{0x113, trackFileName(0x113)}, {0x101, trackFileName(0x101)}}))
            << true << QList<quint16>{0x101, 0x113} << true << false;
    }
    void historicalLayouts()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, trackFilesOnDisk);
        QFETCH(QList<quint16>, expectedIds);
        QFETCH(bool, orderChecked);
        QFETCH(bool, rewritten);

        if (trackFilesOnDisk) {
            saveStandaloneTrack(0x113, 4);
            saveStandaloneTrack(0x101, 2);
            const QString folder = QueltoHelper::getInstance()->getDataPath() + "/5a0c1e/1f2e3d4c5b6a/";
            const QDateTime now = QDateTime::currentDateTime();
            // The two files were written moments apart, so their natural times could be equal.
            // Fixed ages from one common time make the order certain, and setFileTime needs the
            // file to be open.
            for (const auto& [id, age] : {std::pair<quint32, int>{0x113, 100}, {0x101, 50}}) {
                QFile file(folder + trackFileName(id));
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(now.addSecs(-age), QFileDevice::FileModificationTime));
            }
        }
        QVERIFY(writeFile(listFile(), record));

        TrackList* list = QueltoFactory::constructTrackList(0, 0);
        QVERIFY(list->loadManualFromDisk(listFile()));
        QList<quint16> ids = positions(list);
        // For embedded tracks the test settles which ids are loaded, not their positions.
        if (!orderChecked)
            std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, expectedIds);
        for (Track* track : list->getAllTracks()) {
            QCOMPARE(track->getMeasurementId(), kMeasurement);
            QCOMPARE(track->getDeviceSerial(), kDevice);
            QCOMPARE(track->thread(), trackThread()); // also the ones a folder scan made
        }
        if (rewritten) {
            // Read straight after the load with no flush, so the rewrite has to be complete when
            // loadManualFromDisk returns.
            QCOMPARE(storedVersion(listFile()), kCurrentVersion);
        } else {
            QCOMPARE(readFile(listFile()), record);
        }
        dispose(list);
    }

    void embeddedTracksAreReadOnlyWithAllData()
    {
        QVERIFY(writeFile(listFile(), listRecord(20170319, kDevice, kMeasurement, embeddedTracks({0x113}, {0x113}))));
        TrackList* list = QueltoFactory::constructTrackList(0, 0);
        // Embedded tracks are whole track records inside the list's file, and header-only loading
        // passes over them. The load still succeeds, with 0 tracks, so a caller cannot take the
        // empty result for an empty device.
        list->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(list->loadManualFromDisk(listFile()));
        QCOMPARE(list->numberOfTracks(), 0);
        dispose(list);
    }

    // Track-list records are outside bytes: counts and lengths are checked
    // against what the file holds.
    void damagedRecords_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<QString>("logLine");

        // Of 24 bytes 19 remain: version and serial are whole, and the id has 3 of its 8 bytes.
        QByteArray cut = listRecord(kCurrentVersion, kDevice, kMeasurement);
        cut.chop(5);
        QTest::newRow("ends inside the ids") << cut << false << 0 << " Track list record too short: ";
        // The count promises 4294967295 tracks with no byte behind it, so it must be checked
        // against the remaining size before anything is reserved or looped over.
        QTest::newRow("track count beyond the file")
            << listRecord(kCurrentVersion, kDevice, kMeasurement, [](QDataStream& s) { s << quint32(0xFFFFFFFF); })
            << false << 0 << " Track list record with a bad track count: ";
        // The length is even, as UTF-16 text requires, so this row tests the size limit and not
        // the parity check of the next one.
        QTest::newRow("file name length beyond the file")
            << listRecord(kCurrentVersion, kDevice, kMeasurement,
                          [](QDataStream& s) { s << quint32(1) << quint64(0x101) << quint32(0x7FFFFFF0); })
            << false << 0 << " Track list record with damaged track files: ";
        QTest::newRow("odd file name length") << listRecord(kCurrentVersion, kDevice, kMeasurement, [](QDataStream& s) {
            // Three bytes are claimed and exactly three follow, one and then two. The size fits,
            // and only the odd length is wrong for UTF-16.
            s << quint32(1) << quint64(0x101) << quint32(3) << quint8(0) << quint16(0);
        }) << false << 0 << " Track list record with damaged track files: ";
        QTest::newRow("ends inside the pairs")
            << listRecord(kCurrentVersion, kDevice, kMeasurement,
                          [](QDataStream& s) { s << quint32(2) << quint64(0x101) << trackFileName(0x101); })
            << false << 0 << " Track list record with damaged track files: ";
        // 0x10101 is 65793. Cut to 16 bits it would become 0x0101, a valid id, so the range has to
        // be checked before narrowing.
        QTest::newRow("track id beyond 16 bits")
            << listRecord(kCurrentVersion, kDevice, kMeasurement, trackFiles({{0x10101, trackFileName(0x101)}}))
            << false << 0 << " Track list record names an invalid track id: 65793";
        QTest::newRow("embedded track count beyond the file")
            << listRecord(20170319, kDevice, kMeasurement, [](QDataStream& s) { s << quint32(1000); }) << false << 0
            << " Track list record with a bad track count: ";
        QTest::newRow("embedded track record cut short") << listRecord(
            20170319, kDevice, kMeasurement, [](QDataStream& s) {
                // The unit claims 100 bytes; 20 follow.
                s << quint32(1) << quint16(0x113) << qint64(20170319) << qint8(0) << qint32(0x113) << qint16(1) << true
                  << qint8(2) << qint8(0) << 1.0 << quint32(100);
                // writeRawData adds no length of its own, so the 100 written before stays the
                // length the reader sees.
                s.writeRawData(QByteArray(20, 'u').constData(), 20);
            }) << false << 0 << " Track list record with damaged embedded tracks: ";
        QTest::newRow("old order count beyond the file") << listRecord(
            20170319, kDevice, kMeasurement, [](QDataStream& s) {
                // One complete track comes before the bad order count. The expected 0 tracks show
                // that a record failing near its end leaves none of its earlier tracks in the
                // list.
                s << quint32(1) << quint16(0x113);
                writeOldTrackRecord(s, 0x113);
                s << quint32(500);
            }) << false << 0 << " Track list record with damaged embedded tracks: ";
        // The one row that loads: the file name is ignored, but the track entry is kept, so one
        // bad name does not cost the whole list.
        QTest::newRow("file name reaching outside the track folder")
            << listRecord(kCurrentVersion, kDevice, kMeasurement, trackFiles({{0x101, "../../../../Quelto.nxst"}}))
            << true << 1 << " Track file name outside the track folder ignored: ../../../../Quelto.nxst";
    }
    void damagedRecords()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, loads);
        QFETCH(int, tracks);
        QFETCH(QString, logLine);

        QVERIFY(writeFile(listFile(), record));
        // Capturing starts before the load so that the reason logged during it is found.
        MessageCapture log;
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        // loadSelfFromDisk uses the list's own path, so this list is built with real ids; one made
        // with zeros would look for another file.
        QCOMPARE(list->loadSelfFromDisk(), loads);
        QCOMPARE(list->numberOfTracks(), tracks);
        QVERIFY2(log.count(logLine) >= 1, qPrintable(log.messages().join('\n')));
        if (!loads)
            QVERIFY(log.count(" Failed to load data file: ") >= 1);
        dispose(list);
    }

    // One track's file holds the other's record and the other's file is cut
    // short: the first track read as the second and the second replaced it,
    // so the list's next save dropped the first track's file.
    void trackFileHoldingAnotherTracksRecordWouldDropFromTheListRecord()
    {
        saveStandaloneTrack(0x101, 3);
        saveStandaloneTrack(0x102, 5);
        const QString folder = QueltoHelper::getInstance()->getDataPath() + "/5a0c1e/1f2e3d4c5b6a/";
        const QByteArray second = readFile(folder + trackFileName(0x102));
        // After this, the file of 0x101 holds the record of 0x102. Trusting the id inside the file
        // over the one in the list would make two tracks claim 0x102.
        QVERIFY(writeFile(folder + trackFileName(0x101), second));
        // In the current track layout the fields up to the scale take 26 bytes and the unit's
        // length 4 more, so the cut falls right before the text of the unit.
        QVERIFY(writeFile(folder + trackFileName(0x102), second.left(30)));
        const QByteArray record =
            listRecord(kCurrentVersion, kDevice, kMeasurement,
                       trackFiles({{0x102, trackFileName(0x102)}, {0x101, trackFileName(0x101)}}));
        QVERIFY(writeFile(listFile(), record));

        QuietData quiet;
        // As a measurement's load reads it: the list's own fields only.
        TrackList* list = QueltoFactory::constructTrackList(0, 0);
        list->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(list->loadManualFromDisk(listFile()));
        // Each track stays under the id the list names, even though neither file could be used.
        // Both are marked as unread.
        QCOMPARE(positions(list), (QList<quint16>{0x101, 0x102}));
        for (Track* track : list->getAllTracks())
            QVERIFY(track->isRecordUnread());
        // The saved record must match byte for byte: tracks whose files could not be read keep
        // their entries and file names.
        QVERIFY(list->saveToDisk());
        QCOMPARE(readFile(listFile()), record);
        dispose(list);
    }

    // Without the add lock a lookup would walk the map or the order list
    // while an addition reallocates it.
    void lookupsDuringAdditionsWouldReadFreedMemoryWithoutTheAddLock()
    {
        QuietData quiet;
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        const QList<quint16> ids{0x110, 0x111, 0x112, 0x120, 0x121, 0x122, 0x130, 0x131, 0x132};
        std::atomic<bool> done{false};
        std::atomic<int> lookups{0};
        std::atomic<int> impossible{0};

        QThreadPool pool;
        // One thread changes the list and three read it, so all four tasks run side by side and
        // none waits for a free thread.
        pool.setMaxThreadCount(4);
        pool.start([&]() {
            // Additions, replacements and now and then an emptied list, so
            // the map and the order list are rebuilt under the readers.
            for (int round = 0; round < 3000; ++round) {
                // Between two emptyings, the first nine additions are new ids and the rest
                // replacements, so both paths run. Round 2999 also empties the list but then adds
                // 0x112, so the list ends with a track, as the last check needs.
                if (round % 40 == 39)
                    list->unloadDataNoLock();
                list->AddTrack(makeTrack(ids.at(round % ids.size())), false);
            }
            done = true;
        });
        for (int reader = 0; reader < 3; ++reader) {
            pool.start([&, reader]() {
                while (!done) {
                    // The shared counter plus the reader's number spreads the readers over the
                    // ids, so they rarely ask for the same one together.
                    const quint16 id = ids.at((lookups + reader) % ids.size());
                    // The result is dropped on purpose of the test: the writer may replace the
                    // track at any moment, so the readers must not follow the pointer.
                    list->getTrackById(id, false);
                    list->getTrackByIndex(quint8(lookups % 8));
                    // The list can change between this call and the next, so the two sizes are not
                    // compared with each other. Each is held against nine, the number of distinct
                    // ids.
                    const int n = list->numberOfTracks();
                    const QList<Track*> all = list->getAllTracks();
                    if (n > ids.size() || all.size() > ids.size() || all.contains(nullptr))
                        ++impossible;
                    ++lookups;
                }
            });
        }
        // The tasks use these local variables by reference, so they must have ended before the
        // results are read and the function returns.
        pool.waitForDone();
        QVERIFY(lookups > 0);
        QCOMPARE(impossible.load(), 0);
        QVERIFY(list->numberOfTracks() > 0);
        dispose(list);
    }

    // Deleting a replaced track at once would free it under a reader that is
    // inside it on another thread.
    void replacedTrackWouldBeFreedUnderARunningRead()
    {
        TrackList* list = QueltoFactory::constructTrackList(kDevice, kMeasurement);
        Track* old = list->AddTrack(makeTrack(0x110), false);
        for (quint32 i = 0; i < 1000; ++i)
            old->addScalarSample(i, double(i));
        QPointer<Track> oldGuard(old);

        // Two signals steer the race: inside says that the reader holds the chunk lock, and go
        // lets it carry on.
        QSemaphore inside;
        QSemaphore go;
        // The count leaves the task through an atomic: a future's result
        // store may be freed by the pool thread after this thread let go of
        // the future, ordered only by a count inside the toolkit, which the
        // thread checker does not see.
        std::atomic<int> readCount{-1};
        QFuture<void> read = QtConcurrent::run([&]() {
            // The reader keeps this lock from before the replacement until its read is done. The
            // mutex is recursive, so code called on the same thread may lock it again.
            QRecursiveMutex* chunkList = old->getChunkListMutex();
            chunkList->lock();
            inside.release();
            go.acquire();
            readCount = old->getScalarSamplePairs(0, 999).first.size();
            chunkList->unlock();
        });
        // The replacement must not start earlier: without a reader holding the lock, the old track
        // could be deleted before the read began.
        inside.acquire();
        // Also after a failed check, the reader finishes before its state goes.
        bool released = false;
        // Declared after the semaphores and the future, so it runs before they are destroyed. The
        // flag prevents a second release once the test has let the reader go itself.
        const auto releaseReader = qScopeGuard([&] {
            if (!released)
                go.release();
            read.waitForFinished();
        });

        // A marker queued on the track thread behind the deferred deletion:
        // it runs only once the deletion has returned. A filter on the old
        // track tells when the deletion starts.
        QObject* onTrackThread = new QObject;
        onTrackThread->moveToThread(quelto::test::trackThread());
        const auto dropMarker = qScopeGuard([onTrackThread] { onTrackThread->deleteLater(); });
        int trackThreadId = 0;
        // Runs on the track thread and blocks until it is done, so the id of that thread is known
        // before its waits are examined.
        QMetaObject::invokeMethod(onTrackThread, &quelto::test::currentThreadId, Qt::BlockingQueuedConnection,
                                  &trackThreadId);
        // Shared ownership, because the queued marker may run after a failed check has already
        // ended this function.
        const auto passedTheDeletion = std::make_shared<std::atomic<bool>>(false);
        DeletionWatch* watch = new DeletionWatch;
        watch->moveToThread(quelto::test::trackThread());
        // The filter is installed on the track thread, where track and watch both live. The
        // blocking call makes sure it is in place before the replacement queues the deletion.
        QMetaObject::invokeMethod(
            watch, [old, watch] { old->installEventFilter(watch); }, Qt::BlockingQueuedConnection);
        const std::shared_ptr<std::atomic<bool>> deletionStarted = watch->started;
        const auto dropWatch = qScopeGuard([watch] { watch->deleteLater(); });

        Track* replacement = makeTrack(0x110);
        // The reader still holds the old track's chunk lock here, so AddTrack must return without
        // waiting for it; otherwise the test would hang.
        QCOMPARE(list->AddTrack(replacement, false), replacement);
        QCOMPARE(list->getTrackById(0x110, false), replacement);
        // Posted after AddTrack, so it lies behind the deletion: Qt delivers events of equal
        // priority to a thread in the order they were posted.
        QMetaObject::invokeMethod(
            onTrackThread, [passedTheDeletion] { *passedTheDeletion = true; }, Qt::QueuedConnection);
        // Under way, the deletion waits for the reader. Until the track thread
        // is seen waiting (asleep on a lock or giving up the processor while
        // it polls), a deletion that does not wait gets the time to run past;
        // on a starved processor neither may show, which only weakens the
        // check, as the checks below hold whenever the deletion waits.
        QTRY_VERIFY_WITH_TIMEOUT(*deletionStarted, 10000);
        const qint64 waitsBefore = quelto::test::threadWaits(trackThreadId);
        QTest::qWaitFor(
            [&] {
                // The wait ends on any of three signs: the marker ran, which the next check
                // reports as a failure, the track thread sleeps, or it has waited at least twice
                // more than before.
                return *passedTheDeletion || quelto::test::threadSleeps(trackThreadId)
                       || quelto::test::threadWaits(trackThreadId) >= waitsBefore + 2;
            },
            5000);
        QVERIFY(!*passedTheDeletion);
        // The deletion has started but the object must still exist, since the guard clears when
        // the track is destroyed.
        QVERIFY(!oldGuard.isNull());
        go.release();
        released = true;
        read.waitForFinished();
        // All samples 0 to 999 were read from the replaced track while its deletion was pending.
        QCOMPARE(readCount.load(), 1000);
        QTRY_VERIFY(*passedTheDeletion);
        // Needs no waiting of its own: the marker stood behind the deletion, so once it has run
        // the old track is gone.
        QVERIFY(oldGuard.isNull());
        dispose(list);
    }
};

QUELTO_TEST_CLASS(TrackListTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackList.moc"
