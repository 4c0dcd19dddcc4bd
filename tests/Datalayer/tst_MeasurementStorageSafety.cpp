// A measurement's stored tracks survive a track-list record that could not
// be read on demand, a reload right after an unload, replaced lists and
// saves that fail.
#include "support/LogCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "QueltoHelper.h"

#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <unistd.h>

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

void unloadAndDelete(Measurement* m)
{
    m->unloadAllData();
    delete m;
}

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
        if (damage == "unreadable" && ::geteuid() == 0)
            QSKIP("Running as root: a file without read permission can still be read");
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
};

QUELTO_TEST_CLASS(MeasurementStorageSafetyTest)
#include "tst_MeasurementStorageSafety.moc"
