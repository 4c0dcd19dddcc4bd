// Loads, saves and unloads of a measurement's data on the global thread
// pool: a whole measurement saved, dropped and loaded again sample for
// sample, and the track-list map under concurrent additions.
#include "support/TryTimeouts.h"
#include "support/OwnedMeasurement.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/MessageCapture.h"
#include "support/StorageThreads.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <cmath>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Drives a measurement's data through the global thread pool and checks that nothing is lost,
// mixed up or leaked. The main test fills three devices with computed samples, saves and unloads
// them, loads them into a new Measurement and recomputes the values for comparison, while Balances
// shows whether tracks, lists and measurements were destroyed. The others cover a repeated load, a
// receiver that deletes the measurement during the announcement, and lists added while a save
// runs. Results from pool threads are either polled for or read after waitForDone, since their
// moment of arrival is not fixed.
QString dataPath()
{
    return QueltoHelper::getInstance()->getDataPath();
}

// Counts living objects as created minus destroyed. The test compares with a snapshot taken at its
// start and not with zero, so objects that were alive before do not disturb the result. The
// counters are made signed before the subtraction, so a difference below zero stays one.
struct Balances
{
    qint64 tracks;
    qint64 lists;
    qint64 measurements;
    static Balances now()
    {
        QueltoHelper* h = QueltoHelper::getInstance();
        return {qint64(h->TracksCreated.load()) - qint64(h->TracksDestroyed.load()),
                qint64(h->TrackListsCreated.load()) - qint64(h->TracksListsDestroyed.load()),
                qint64(h->MeasurementsCreated.load()) - qint64(h->MeasurementsDestroyed.load())};
    }
};

// Gives a sample a value that can be recomputed when it is read back, with an offset from the
// device: 0xa1 is 161, which leaves 64 after division by 97 and adds 64000, while 0xb2 leaves 81
// and adds 81000. Samples that end up at the wrong device therefore show. The values are compared
// exactly, so storage must keep the full double.
double scalarValue(quint64 device, Track::TrackIDs id, quint32 n)
{
    return double(device % 97) * 1000.0 + double(id % 13) + std::sin(n * 0.001) * n;
}

// The components are exact in a double: n and the serials used here are whole numbers below 2 to
// the power of 53, and the last one is a multiple of a quarter. An exact comparison is therefore
// possible.
QList<double> vectorValue(quint64 device, quint32 n)
{
    return {double(n), -double(device), n * 0.5 + 0.25};
}

using quelto::test::OwnedMeasurement;

} // namespace

class MeasurementParallelDataTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::freshSession(); }
    // A pool task still running would reach into the next test, so each test ends with an idle
    // pool, also after a failed check.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void wholeMeasurementSurvivesParallelSaveDropAndLoad()
    {
        const Balances before = Balances::now();
        const quint64 id = 0x5a0c1e;
        const QList<quint64> devices{0x1f2e3d4c5b6a, 0xa1, 0xb2};
        // Chunks hold 100000 samples: the first device's pressure spans three
        // chunks, every other long track two.
        const auto longCountOf = [&](quint64 device) { return device == devices.first() ? 200500u : 100500u; };
        const auto vectorCountOf = [&](quint64 device) { return device == devices.first() ? 100200u : 4000u; };
        // 99999 and 100000 lie on either side of a chunk border, and 200123 lies beyond the
        // samples of the other two devices, whose longest track ends at 100499.
        const QList<quint32> annotated{5, 99999, 100000, 200123};

        {
            auto* m = new Measurement(nullptr, id);
            m->setStartTime(QDateTime(QDate(2019, 1, 7), QTime(9, 0)));
            m->setSamplingRate(100);
            for (quint64 device : devices) {
                const quint32 longCount = longCountOf(device);
                const quint32 vectorCount = vectorCountOf(device);
                m->addDeviceToMeasurement(device);
                Track* pressure = m->AddTrackFromID(device, Track::MS5637_PRESS, 0);
                for (quint32 n = 0; n < longCount; ++n)
                    pressure->addScalarSample(n, scalarValue(device, Track::MS5637_PRESS, n));
                Track* temperature = m->AddTrackFromID(device, Track::MS5637_TEMP, 0);
                // Starts at 10 and leaves gaps: 10, 13 and so on up to 1999, which makes 664
                // samples. Sample numbers must thus be stored and cannot be derived from the
                // position.
                for (quint32 n = 10; n < 2000; n += 3)
                    temperature->addScalarSample(n, scalarValue(device, Track::MS5637_TEMP, n));
                Track* acceleration = m->AddTrackFromID(device, Track::MPU9250_ACC_XYZ_RAW, 0);
                for (quint32 n = 0; n < vectorCount; ++n)
                    acceleration->AddVectorSample(n, vectorValue(device, n));
                for (quint32 n : annotated)
                    m->insertUserAnnotation(device, Track::USER_TAG_ONE, n,
                                            {{"text", QString("note %1 %2").arg(device).arg(n)}});
            }
            m->parallelSaveMeasurementData();
            // The save works on the data that the next two lines take away, so it has to be
            // finished first.
            QThreadPool::globalInstance()->waitForDone();
            m->unloadAllData();
            delete m;
        }
        // Tracks and lists belong to a storage thread and may be destroyed a little later, so
        // their counts are polled. The measurement was deleted in this thread, and its count is
        // right at once.
        QTRY_COMPARE(Balances::now().tracks, before.tracks);
        QTRY_COMPARE(Balances::now().lists, before.lists);
        QCOMPARE(Balances::now().measurements, before.measurements);

        OwnedMeasurement m(new Measurement(nullptr, id));
        QVERIFY(m->loadSelfFromDisk());
        // The value -1 means not announced yet, which keeps it apart from an announcement that
        // came with no lists.
        int listsWhenAnnounced = -1;
        connect(m.get(), &Measurement::loadedMeasurementDataFromDisk, this, [&](Measurement* loaded) {
            QCOMPARE(loaded, m.get());
            listsWhenAnnounced = 0;
            for (quint64 device : devices)
                listsWhenAnnounced += m->getTrackListConst(device) ? 1 : 0;
        });
        // Announced from a pool thread, possibly before a wait() would start:
        // wait for the receiver above, which runs in this thread.
        m->parallelLoadMeasurementDataFromDisk();
        QTRY_VERIFY_WITH_TIMEOUT(listsWhenAnnounced >= 0, 60000);
        QCOMPARE(listsWhenAnnounced, devices.size()); // the lists arrived first

        for (quint64 device : devices) {
            const quint32 longCount = longCountOf(device);
            const quint32 vectorCount = vectorCountOf(device);
            TrackList* list = m->getTrackListConst(device);
            QVERIFY(list);
            QCOMPARE(list->thread()->objectName(), QString("TrackThread"));
            // The annotation track was not added through AddTrackFromID; insertUserAnnotation
            // brought it into being, and it is listed like the others.
            QCOMPARE(m->getTrackIDsForDevice(QString::number(device, 16)),
                     (QStringList{"275", "528", "529", QString::number(int(Track::USER_TAG_ONE))}));

            Track* pressure = m->getDeviceTrack(device, Track::MS5637_PRESS);
            QCOMPARE(pressure->getNumberOfSamples(), longCount);
            // The division rounds up: 200500 samples give 300499 / 100000 = 3 chunks, and 100500
            // samples give 200499 / 100000 = 2.
            QCOMPARE(quint32(pressure->getTrackChunks().size()), (longCount + 99999) / 100000);
            // Reads windows of 50000 samples with both ends included. For 100500 samples the last
            // window is cut by qMin to 100000 up to 100499 and holds to - from + 1 = 500 pairs.
            for (quint32 from = 0; from < longCount; from += 50000) {
                const quint32 to = qMin(from + 49999, longCount - 1);
                // The range is requested before it is read and released with the same limits. The
                // pairs are still used after the release, so they must not depend on the chunks
                // staying loaded.
                pressure->requestData(from, to);
                const auto pairs = pressure->getScalarSamplePairs(from, to);
                pressure->releaseData(from, to);
                QCOMPARE(quint32(pairs.first.size()), to - from + 1);
                for (int i = 0; i < pairs.first.size(); ++i) {
                    const quint32 n = pairs.first.at(i);
                    if (n != from + quint32(i) || pairs.second.at(i) != scalarValue(device, Track::MS5637_PRESS, n))
                        QFAIL(qPrintable(QString("device %1 pressure sample %2 differs").arg(device).arg(n)));
                }
            }

            Track* temperature = m->getDeviceTrack(device, Track::MS5637_TEMP);
            const auto temperatures = temperature->getScalarSamplePairs(0, 4294967295u);
            QCOMPARE(temperatures.first.size(), 664);
            for (int i = 0; i < temperatures.first.size(); ++i) {
                const quint32 n = 10 + 3 * quint32(i);
                QCOMPARE(temperatures.first.at(i), n);
                QCOMPARE(temperatures.second.at(i), scalarValue(device, Track::MS5637_TEMP, n));
            }

            Track* acceleration = m->getDeviceTrack(device, Track::MPU9250_ACC_XYZ_RAW);
            QCOMPARE(quint32(acceleration->getTrackChunks().size()), (vectorCount + 99999) / 100000);
            // With windows of 60000 the second one of the first device runs from 60000 to 100199
            // and crosses the chunk border at 100000, which the pressure windows do not.
            for (quint32 from = 0; from < vectorCount; from += 60000) {
                const quint32 to = qMin(from + 59999, vectorCount - 1);
                acceleration->requestData(from, to);
                const auto pairs = acceleration->getVectorSamplePairs(from, to);
                acceleration->releaseData(from, to);
                QCOMPARE(quint32(pairs.first.size()), to - from + 1);
                for (int i = 0; i < pairs.first.size(); ++i) {
                    if (pairs.second.at(i) != vectorValue(device, pairs.first.at(i)))
                        QFAIL(qPrintable(QString("device %1 vector sample %2 differs").arg(device).arg(from + i)));
                }
            }

            const QVariantList notes = m->getAnnotationsQml(QString::number(device, 16), Track::USER_TAG_ONE);
            QCOMPARE(notes.size(), annotated.size());
            for (int i = 0; i < notes.size(); ++i) {
                const QVariantMap note = notes.at(i).toMap();
                QCOMPARE(note.value("sampleNumber").toUInt(), annotated.at(i));
                QCOMPARE(note.value("text").toString(), QString("note %1 %2").arg(device).arg(annotated.at(i)));
            }
        }
        // The largest sample number of the measurement comes from the first device's pressure:
        // 200500 - 1 = 200499.
        QCOMPARE(m->getMaxSample(), longCountOf(devices.first()) - 1);
        QCOMPARE(m->getMinSample(), 0u);
        // One id over every device.
        QCOMPARE(m->getMinSample(Track::MS5637_TEMP), 10u);
        QCOMPARE(m->getMaxSample(Track::MS5637_TEMP), 10u + 3u * 663u);

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
        m->parallelUnloadAllData();
        // The pool task reports from its own thread, possibly before a wait()
        // would start: wait for the task, then read what it reported.
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toString(), QString("Finished"));
        QCOMPARE(progress.last().at(1).toDouble(), 1.0);
        QVERIFY(m->getTrackListConst(devices.first()) == nullptr);
        m.reset();
        QTRY_COMPARE(Balances::now().tracks, before.tracks);
        QTRY_COMPARE(Balances::now().lists, before.lists);
        QCOMPARE(Balances::now().measurements, before.measurements);
    }

    void loadingTwiceOnlyAnnouncesTheSecondTime()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x71));
        m->AddTrackFromID(0x1, Track::MS5637_PRESS, 0)->addScalarSample(0, 1.0);
        m->saveAllTrackLists();
        m->unloadAllData();
        QSignalSpy loaded(m.get(), &Measurement::loadedMeasurementDataFromDisk);
        QSignalSpy ids(m.get(), &Measurement::trackIDsChanged);
        m->loadMeasurementDataFromDisk(); // in this thread: the list arrives directly
        QCOMPARE(loaded.count(), 1);
        QVERIFY(m->getTrackListConst(0x1));
        // The first load may announce new ids, so the count after it is the base. An equal count
        // after the second load shows that the lists were not read again.
        const int idChanges = ids.count();
        m->loadMeasurementDataFromDisk(); // already loaded: announced, not scanned
        QCOMPARE(loaded.count(), 2);
        QCOMPARE(ids.count(), idChanges);
    }

    void loadTaskWritesNothingAfterAnnouncingSoAReceiverMayDropTheMeasurement()
    {
        // A receiver called in the announcing thread deletes the measurement at
        // once; the task must not touch it afterwards (a sanitizer would report
        // the write).
        auto* m = new Measurement(nullptr, 0x73);
        // Atomic because it is written in the pool thread and read in this one.
        std::atomic<bool> dropped{false};
        connect(
            m, &Measurement::loadedMeasurementDataFromDisk, m,
            [&dropped](Measurement* loaded) {
                delete loaded;
                dropped = true;
            },
            Qt::DirectConnection);
        // No data was stored for this id, and the load is announced all the same; otherwise
        // dropped would stay false.
        m->parallelLoadMeasurementDataFromDisk();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(dropped);
    }

    void saveAllRacingNewListsNeitherCrashesNorSavesTheLateOnes()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x72));
        for (quint64 device = 1; device <= 5; ++device)
            m->AddTrackFromID(device, Track::MS5637_PRESS, 0)->addScalarSample(1, double(device));
        TrackList* first = m->getTrackList(1);

        quelto::test::MessageCapture log;
        // The save task copies the keys, then waits for the first list's lock.
        first->lock();
        // This thread's own lock logs "waiting" too when a queued save of the
        // list held it a moment: only the task's line may count.
        log.clear();
        m->parallelSaveMeasurementData();
        // Once this line is logged, the task stands at the first list and has its keys already, so
        // the lists added next are not among them.
        QTRY_VERIFY(log.count("lock Tracklist : 72_1 waiting") > 0);
        for (quint64 device = 100; device < 300; ++device)
            m->getTrackList(device);
        first->unlock();
        // More lists while the task looks the remaining ones up.
        for (quint64 device = 300; device < 600; ++device)
            m->getTrackList(device);
        QThreadPool::globalInstance()->waitForDone();

        for (quint64 device = 1; device <= 5; ++device)
            QVERIFY(QFileInfo::exists(dataPath() + "72/72_" + QString::number(device, 16) + ".nxt"));
        // The late lists exist in memory but have no file, because the task saves the keys it
        // copied, devices 1 to 5.
        for (quint64 device = 100; device < 600; ++device) {
            QVERIFY(m->getTrackListConst(device));
            QVERIFY(!QFileInfo::exists(dataPath() + "72/72_" + QString::number(device, 16) + ".nxt"));
        }
    }
};

QUELTO_TEST_CLASS(MeasurementParallelDataTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementParallelData.moc"
