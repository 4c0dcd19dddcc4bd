// The whole upload road against the simulated device, through the real
// messages: allocation table, header page (which creates the tracks), data
// pages on a walker thread of their own, samples in chunk files, measurement
// saved; afterwards every sample equals what the device recorded, also after
// a reload and when answers were lost in the middle of a range.
#include "Communication/Messages/FlashTables.h"
#include "Communication/Messages/ParseHeader.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VectorIndex.h"
#include "support/OwnedMeasurement.h"
#include "support/FlashImage.h"
#include "support/MeasurementRegistryHook.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQuaternion>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <memory>

using namespace quelto::test;

namespace {
// A walker's own thread, ended and waited for however the test ends.
struct WalkerThread : QThread {
    ~WalkerThread() override
    {
        quit();
        wait();
    }
};

using Table = QMap<quint64, QPair<quint32, quint32>>;

using quelto::test::OwnedMeasurement;

// What a sample of the recording must read as in its track.
QList<double> expectedValues(const SyntheticRecording& recording, int index, quint32 sampleNumber, Track* track)
{
    const QList<qint64> raw = recording.raw(index, sampleNumber);
    QList<double> values;
    if (track->getType() == Scalar) {
        values << double(raw.first()) * track->getScaleFactor();
        return values;
    }
    const QVector<VectorIndex*>& components = track->getVectorIndices();
    for (int c = 0; c < raw.size(); ++c)
        values << double(raw.at(c)) * components.at(c)->ScaleFactor;
    if (track->getTrackId() == Track::MPU9250_FUS_Q_FUS) {
        // Stored as the unit quaternion (w, x, -y, -z) of the device's (z, y, x, w).
        QQuaternion q(float(values.at(3)), float(values.at(2)), float(values.at(1)), float(values.at(0)));
        q.normalize();
        values = {double(q.scalar()), double(q.x()), double(-q.y()), double(-q.z())};
    }
    return values;
}

// Every sample of every stored track equals the recording; an empty text
// when so, else the first difference.
QString compareTracks(Measurement* m, const SyntheticRecording& recording)
{
    for (int i = 0; i < recording.tracks().size(); ++i) {
        const SyntheticRecording::TrackSpec& trackDef = recording.tracks().at(i);
        Track* track = m->getDeviceTrack(recording.deviceSerial(), trackDef.id);
        if (trackDef.blob)
            continue; // handed on to the tag's parser, not stored
        if (track == nullptr)
            return QStringLiteral("no track %1").arg(trackDef.id, 0, 16);
        const QList<quint32> numbers = recording.sampleNumbers(i);
        track->requestData(0, 0xFFFFFFFF);
        QList<quint32> stored;
        QList<QList<double>> values;
        if (track->getType() == Scalar) {
            const auto pairs = track->getScalarSamplePairs();
            stored = pairs.first;
            for (double v : pairs.second)
                values << QList<double>{v};
        } else {
            const auto pairs = track->getVectorSamplePairs();
            stored = pairs.first;
            values = pairs.second;
        }
        track->releaseData(0, 0xFFFFFFFF);
        if (stored != numbers)
            return QStringLiteral("track %1: %2 samples stored, %3 recorded")
                .arg(trackDef.id, 0, 16)
                .arg(stored.size())
                .arg(numbers.size());
        for (int s = 0; s < numbers.size(); ++s) {
            const QList<double> expected = expectedValues(recording, i, numbers.at(s), track);
            if (values.at(s) != expected)
                return QStringLiteral("track %1 sample %2 differs").arg(trackDef.id, 0, 16).arg(numbers.at(s));
        }
    }
    return QString();
}
} // namespace

class FlashUploadEndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
    }
    void cleanupTestCase() { settleStorageThreads(); }
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        flushStorageThreads();
    }

    void upload_data()
    {
        QTest::addColumn<bool>("packetCrc");
        QTest::addColumn<bool>("lossy");
        QTest::newRow("firmware with packet CRC") << true << false;
        QTest::newRow("firmware without packet CRC") << false << false;
        QTest::newRow("answers lost in the middle of ranges") << true << true;
    }
    void upload()
    {
        QFETCH(bool, packetCrc);
        QFETCH(bool, lossy);
        const quint64 serial = freshSerial();
        const quint64 id = 0xE2E000 + serial % 0x1000;

        MeasurementRegistryHook hook;
        hook.setFirmwareRevision(serial, packetCrc ? 180101120000ULL : 170704000000ULL);
        OwnedMeasurement m(new Measurement(nullptr, id));
        m->addDeviceToMeasurement(serial);
        hook.addMeasurement(m.get());

        // A recording of several tracks over four ranges of pages: a vector,
        // a quaternion, scalars of two widths and a UWB blob, at different rates.
        SyntheticRecording recording(id, serial, 128);
        recording.setTrailingCrc(packetCrc);
        recording.addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
        recording.addTrack(Track::MPU9250_FUS_Q_FUS, 2, 0, 7);
        recording.addTrack(Track::MS5637_PRESS, 5, 4);
        recording.addTrack(Track::DW1000_TOA_PAYLOAD, 3);
        recording.addTrack(Track::GPIO_BATT_VOLT, 10, 2);
        recording.generatePages(150, 1000);

        DeviceRig rig(serial);
        const FlashAddress start(0, 20, 0);
        const FlashAddress stop = recording.writeTo(rig.device.flash(), start);
        writeAllocationTable(rig.device.flash(),
                             {matEntry(0x5EED, FlashAddress(0, 3, 0).toQuint32(), FlashAddress(0, 19, 5).toQuint32()),
                              matEntry(id, start.toQuint32(), stop.toQuint32())});
        if (lossy) {
            rig.device.stallRange(12, 2);
            rig.device.stallRange(0, 5);
            rig.device.garbageBefore(7, QByteArrayLiteral("\r\n\xFF\x00<ms"));
        }

        // The table.
        auto* mat = new UploadMAT(serial);
        QSignalSpy table(mat, &UploadMAT::deviceMATcomplete);
        rig.driver.schedule(mat);
        rig.loop.pump();
        QCOMPARE(table.count(), 1);
        const Table entries = table.first().at(1).value<Table>();
        QCOMPARE(entries.value(id), qMakePair(start.toQuint32(), stop.toQuint32()));

        // The header page, which creates the tracks; the walker waits on a
        // thread of its own with the header's order and the announced list.
        WalkerThread walkerThread;
        walkerThread.setObjectName(QStringLiteral("dataUploader"));
        walkerThread.start();
        auto* header = new UploadHeader(serial, FlashAddress(entries.value(id).first), id);
        auto* walker = new UploadDataPages(serial, id);
        walker->moveToThread(&walkerThread);
        FlashAddress first(entries.value(id).first);
        first.incrementAddressByOnePage();
        walker->setStartAddress(first);
        walker->setStopAddress(entries.value(id).second);
        walker->setMeasurementId(id);
        walker->setRetryTime(80);
        hook.watch(header);
        hook.feed(header, walker);
        Measurement* measurement = m.get();
        quint32 lastPage = 0;
        connect(walker, &UploadDataPages::uploadPageDone, this,
                [measurement, &lastPage](qulonglong device, qulonglong, uint address, float) {
                    measurement->setLastUploadAddress(device, address);
                    lastPage = address;
                });
        QSignalSpy done(walker, &UploadDataPages::uploadDone);
        QSignalSpy aborted(walker, &UploadDataPages::uploadAborted);

        rig.driver.schedule(header);
        rig.loop.pump();
        QCOMPARE(rig.driver.failedCount, 0);
        QCOMPARE(m->getSamplingRate(), quint16(128));
        QTRY_COMPARE(walker->mappedTrackCount(), recording.tracks().size());

        rig.driver.schedule(walker);
        rig.loop.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
        rig.loop.stop();
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(rig.device.resends("<GetFlashPages>"), lossy ? 2 : 0);
        QCOMPARE(rig.device.rangesAsked().first().first, first.toQuint32());
        QCOMPARE(rig.device.rangesAsked().last().second, stop.toQuint32());
        // The device's last uploaded page, as the registry records it.
        QCOMPARE(lastPage, stop.toQuint32());

        // Saved as the workflow saves an upload.
        m->addUploadedDevice(serial);
        m->saveAllTrackLists();
        QVERIFY(m->saveToDisk());
        QVERIFY(recording.sampleNumbers(0).size() > 5000);
        QCOMPARE(m->getNumberOfSamples(serial, Track::MPU9250_ACC_XYZ_RAW), quint32(recording.sampleNumbers(0).size()));
        QCOMPARE(m->getNumberOfSamples(serial, Track::GPIO_BATT_VOLT), quint32(recording.sampleNumbers(4).size()));
        const QString difference = compareTracks(m.get(), recording);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // And read back.
        hook.removeMeasurement(id);
        m.reset();
        OwnedMeasurement back(new Measurement(nullptr, id));
        QVERIFY(back->loadSelfFromDisk());
        QVERIFY(back->isDeviceUploaded(serial));
        back->loadMeasurementDataFromDisk();
        QTRY_VERIFY(back->getTrackListConst(serial) != nullptr);
        const QString afterReload = compareTracks(back.get(), recording);
        QVERIFY2(afterReload.isEmpty(), qPrintable(afterReload));

    }
};

QUELTO_TEST_CLASS(FlashUploadEndToEndTest)
#include "tst_FlashUploadEndToEnd.moc"
