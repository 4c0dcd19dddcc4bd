// Replaying a recorded live stream into the tracks of the first anchor of a
// FALDRIN measurement's place.
#include "support/DeviceDataBuilder.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kAnchor = 0x7a1;

// Frames of one 2-byte scalar at index 0: 15 bytes each.
QByteArray frames(quint32 first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += liveFrame(samplePacket(0b1, first + quint32(i), s16(qint16(i)), false));
    return bytes;
}

quint32 sampleCount(Track* track)
{
    track->requestData(0, 0xFFFFFFFF);
    const int n = track->getScalarSamplePairs().first.size();
    track->releaseData(0, 0xFFFFFFFF);
    return quint32(n);
}

} // namespace

class CommLogReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }
    void cleanup()
    {
        // Tracks of the test's measurement go on the track thread: gone
        // before the test ends, so that none logs into the next test's output.
        drainStorageThreads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    // Handed over at once, a file longer than the parser's 2048-byte window
    // lost every frame but those of its last 2048 bytes.
    void replayLongerThanParserWindowKeepsEveryFrame()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x5b));
        DecaKitModel kits(nullptr, nullptr, true);
        kits.loadKitsForMeasurement(m.get());
        QVERIFY(!m->replayCommLog(QStringLiteral("/nonexistent"))); // no place yet

        QueltoteDevice device(kAnchor, QStringLiteral("-"));
        device.markAsCopy();
        const quint64 placeId = kits.createPlace("Pitch");
        DecaPlace* place = kits.getPlacesModel()->selectPlace(QString::number(placeId, 16));
        place->addAnchor(&device, 1);

        Track* track = m->getTrackList(kAnchor)->AddTrack(0x0110, 1, 2, 7);
        track->addScalarSample(5000, 1.0); // an earlier replay: cleared first
        QVERIFY(m->saveAllTrackLists());

        const QString file = QueltoHelper::getInstance()->getTestLogPath() + "replay.bin";
        QVERIFY(QDir().mkpath(QueltoHelper::getInstance()->getTestLogPath()));
        const QByteArray bytes = frames(1, 300);
        QVERIFY(bytes.size() > 2 * 2048);
        QVERIFY(writeFile(file, bytes));

        LogCapture log;
        m->testParseCommLog();
        Track* replayed = m->getDeviceTrack(kAnchor, Track::TrackIDs(0x0110));
        QVERIFY(replayed);
        QCOMPARE(sampleCount(replayed), 300u);
        QCOMPARE(replayed->getMaxSampleNumber(), 300u);
        QVERIFY(log.contains(" replayed 4500 bytes into device 7a1"));
        // A missing file replays nothing.
        QVERIFY(!m->replayCommLog(file + ".missing"));
    }
};

QUELTO_TEST_CLASS(CommLogReplayTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CommLogReplay.moc"
