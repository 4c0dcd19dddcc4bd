// Stored measurement files that exist but cannot be read, or lie where they
// do not belong, are named (a "qu.Data" warning with the path), counted for
// the measurement list, and never written over by the saves of the rest; a
// good measurement beside them loads as before.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/UnreadFiles.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kDamaged = 0x5a;
constexpr quint64 kGood = 0x6b;
constexpr quint64 kDeviceA = 0xa1;
constexpr quint64 kDeviceB = 0xb2;
constexpr Track::TrackIDs kPressure = Track::MS5637_PRESS;
constexpr Track::TrackIDs kTemperature = Track::MS5637_TEMP;

QString hex(quint64 v)
{
    return QString::number(v, 16);
}

// A file of the data folder by its path there, cleaned as the warnings name it.
QString stored(const QString& relative)
{
    return QDir::cleanPath(QueltoHelper::getInstance()->getDataPath() + "/" + relative);
}

QString listFile(quint64 measurement, quint64 device)
{
    return hex(measurement) + "/" + hex(measurement) + "_" + hex(device) + ".nxt";
}

QString trackFile(quint64 measurement, quint64 device, Track::TrackIDs id)
{
    return hex(measurement) + "/" + hex(device) + "/" + hex(measurement) + "_" + hex(device) + "_" + hex(id) + ".nxst";
}

// A stored measurement with two devices, each with a pressure and a
// temperature track of two samples.
void storeMeasurement(quint64 id, const QString& label)
{
    OwnedMeasurement m(new Measurement(nullptr, id));
    m->setLabel(label);
    m->setSamplingRate(10);
    m->setStartTime(QDateTime(QDate(2024, 3, 4), QTime(9, 30)).addSecs(qint64(id)));
    for (quint64 device : {kDeviceA, kDeviceB}) {
        m->addDeviceToMeasurement(device);
        for (Track::TrackIDs track : {kPressure, kTemperature}) {
            Track* t = m->AddTrackFromID(device, track, 0);
            t->addScalarSample(1, 1.5);
            t->addScalarSample(2, 2.5);
        }
    }
    QVERIFY(m->saveToDisk());
    QVERIFY(m->saveAllTrackLists());
}

// What the rows do to the stored files.
enum class Damage { Zero, Cut, Swap, CopyFirstOverSecond };

void damage(Damage how, const QStringList& files)
{
    const QString first = stored(files.value(0));
    const QByteArray bytes = readFile(first);
    QVERIFY(!bytes.isEmpty());
    switch (how) {
    case Damage::Zero:
        QVERIFY(writeFile(first, QByteArray(bytes.size(), '\0')));
        break;
    case Damage::Cut:
        QVERIFY(writeFile(first, bytes.left(bytes.size() / 2)));
        break;
    case Damage::Swap: {
        const QString second = stored(files.value(1));
        const QByteArray other = readFile(second);
        QVERIFY(writeFile(first, other));
        QVERIFY(writeFile(second, bytes));
        break;
    }
    case Damage::CopyFirstOverSecond:
        QVERIFY(writeFile(stored(files.value(1)), bytes));
        break;
    }
}

// The measurements of the data folder, read as the application reads them
// at start, each listed with its track ids (the list shows them) and opened
// (its track lists loaded).
QList<Measurement*> loadAsTheApplication(MeasurementsModel& model)
{
    QList<Measurement*> loaded;
    Measurement scanner(nullptr, 0);
    QObject::connect(&scanner, &Measurement::loadedMeasurementFromDisk, [&loaded](Measurement* m) { loaded << m; });
    scanner.scanForFilesAndLoad();
    for (Measurement* m : qAsConst(loaded)) {
        model.addMeasurement(m);
        m->getTrackIDsForMeasurement();
        m->loadMeasurementDataFromDisk();
    }
    QCoreApplication::sendPostedEvents();
    return loaded;
}

// The "qu.Data" warnings that name the file.
int warningsNaming(const LogCapture& log, const QString& path)
{
    int found = 0;
    for (const QString& line : log.warningsAndWorse())
        if (line.startsWith(QLatin1String("qu.Data: ")) && line.contains(path))
            ++found;
    return found;
}

Measurement* withId(const QList<Measurement*>& list, quint64 id)
{
    for (Measurement* m : list)
        if (m->getMeasurementID() == id)
            return m;
    return nullptr;
}

} // namespace

class StorageLoadFailuresTest : public QObject
{
    Q_OBJECT

    QList<Measurement*> loaded;

    void dropLoaded()
    {
        for (Measurement* m : qAsConst(loaded)) {
            m->unloadAllData();
            delete m;
        }
        loaded.clear();
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        freshSession();
        UnreadFiles::instance()->clear();
        storeMeasurement(kDamaged, "Damaged");
        storeMeasurement(kGood, "Good");
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }
    void cleanup()
    {
        dropLoaded();
        UnreadFiles::instance()->clear();
    }

    void damagedFilesAreNamedCountedAndKept_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("named");

        const QString record = hex(kDamaged) + ".nxm";
        const QString listA = listFile(kDamaged, kDeviceA);
        const QString listB = listFile(kDamaged, kDeviceB);
        const QString pressureA = trackFile(kDamaged, kDeviceA, kPressure);
        const QString pressureB = trackFile(kDamaged, kDeviceB, kPressure);
        const QString temperatureA = trackFile(kDamaged, kDeviceA, kTemperature);

        QTest::newRow("zeroed measurement record") << int(Damage::Zero) << QStringList{record} << QStringList{record};
        QTest::newRow("cut measurement record") << int(Damage::Cut) << QStringList{record} << QStringList{record};
        QTest::newRow("zeroed track list") << int(Damage::Zero) << QStringList{listA} << QStringList{listA};
        QTest::newRow("cut track list") << int(Damage::Cut) << QStringList{listA} << QStringList{listA};
        QTest::newRow("zeroed track") << int(Damage::Zero) << QStringList{pressureA} << QStringList{pressureA};
        QTest::newRow("cut track") << int(Damage::Cut) << QStringList{pressureA} << QStringList{pressureA};
        QTest::newRow("track lists swapped between two devices")
            << int(Damage::Swap) << QStringList{listA, listB} << QStringList{listA, listB};
        QTest::newRow("tracks swapped between two devices")
            << int(Damage::Swap) << QStringList{pressureA, pressureB} << QStringList{pressureA, pressureB};
        QTest::newRow("track of another id in a track's place")
            << int(Damage::CopyFirstOverSecond) << QStringList{temperatureA, pressureA} << QStringList{pressureA};
    }

    // Without the naming, a zeroed or swapped file dropped out of the lists
    // without a word (swapped lists loaded under each other's device and were
    // saved back over each other's files).
    void damagedFilesAreNamedCountedAndKept()
    {
        QFETCH(int, how);
        QFETCH(QStringList, files);
        QFETCH(QStringList, named);

        damage(Damage(how), files);
        if (QTest::currentTestFailed())
            return;
        QMap<QString, QByteArray> before;
        for (const QString& file : named)
            before.insert(file, readFile(stored(file)));

        LogCapture log;
        MeasurementsModel model;
        QSignalSpy notified(&model, &MeasurementsModel::unreadFilesChanged);
        loaded = loadAsTheApplication(model);

        // Named: a warning with the path, counted once each, seen by the list.
        QStringList expected;
        for (const QString& file : named)
            expected << stored(file);
        QStringList listed = UnreadFiles::instance()->paths();
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
        for (const QString& path : qAsConst(expected))
            QVERIFY2(warningsNaming(log, path) >= 1, qPrintable(path + "\n" + log.warningsAndWorse().join('\n')));
        QTRY_VERIFY(!notified.isEmpty());
        QCOMPARE(model.property("UnreadFileCount").toInt(), named.size());
        QStringList shown = model.property("UnreadFiles").toStringList();
        shown.sort();
        QCOMPARE(shown, expected);

        // The good measurement beside it loads whole.
        Measurement* good = withId(loaded, kGood);
        QVERIFY(good);
        QCOMPARE(model.findById(kGood), good);
        for (quint64 device : {kDeviceA, kDeviceB})
            for (Track::TrackIDs track : {kPressure, kTemperature})
                QCOMPARE(good->getScalarSampleQML(hex(device), track, 2), 2.5);

        // The rest is saved (records, lists, tracks, a track announced again
        // and new samples, as an upload does; a measurement made anew for the
        // damaged id): no damaged file changes.
        for (Measurement* m : qAsConst(loaded)) {
            m->saveToDisk();
            for (quint64 device : {kDeviceA, kDeviceB}) {
                TrackList* list = m->getTrackList(device);
                QVERIFY(list);
                list->AddTrack(kPressure, 1, 3, 0);
                for (Track* track : list->getAllTracks())
                    track->addScalarSample(3, 3.5);
            }
            m->saveAllTrackLists();
        }
        {
            OwnedMeasurement again(new Measurement(nullptr, kDamaged));
            again->setLabel("Made again");
            again->saveToDisk();
            again->AddTrackFromID(kDeviceA, kPressure, 0);
        }
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(readFile(stored(it.key())) == it.value(), qPrintable(it.key() + " was written over"));
        QCOMPARE(good->getScalarSampleQML(hex(kDeviceA), kPressure, 3), 3.5);
    }

    // A file that reads after all (put back, then read again) is no longer
    // named, and the list hears of it.
    void aFileReadAfterAllIsNoLongerNamed()
    {
        const QString record = stored(hex(kDamaged) + ".nxm");
        const QByteArray original = readFile(record);
        damage(Damage::Zero, {hex(kDamaged) + ".nxm"});
        MeasurementsModel model;
        loaded = loadAsTheApplication(model);
        QTRY_COMPARE(model.property("UnreadFileCount").toInt(), 1);
        QVERIFY(withId(loaded, kDamaged) == nullptr);

        QVERIFY(writeFile(record, original));
        model.clear();
        dropLoaded();
        loaded = loadAsTheApplication(model);
        QVERIFY(withId(loaded, kDamaged) != nullptr);
        QTRY_COMPARE(model.property("UnreadFileCount").toInt(), 0);
        QCOMPARE(model.property("UnreadFiles").toStringList(), QStringList());
    }
};

QUELTO_TEST_CLASS(StorageLoadFailuresTest)

} // namespace QUELTO_TEST_FILE

#include "tst_StorageLoadFailures.moc"
