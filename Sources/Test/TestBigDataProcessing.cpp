/*
 * Builds a synthetic measurement on the host and stores it, so that the storage path is exercised
 * with a very large amount of data. The run creates the measurement, copies the first kit into it,
 * reads the sensor serials from that copy and adds tracks to the list of each serial. One loop
 * then feeds the samples to the tracks and releases filled chunks on the way. Tracks are saved
 * before their lists, and the lists before the final save of the measurement. A missing object on
 * this path ends the case through PartFailed.
 */
#include "Test/TestBigDataProcessing.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "Test/TestController.h"

#include <QtMath>

namespace {

constexpr int kMerlaEdition = 1;
constexpr int kMerlaUploadedState = 4;
const QList<Track::TrackIDs> kAccelerometer{Track::TrackIDs(272), Track::TrackIDs(273), Track::TrackIDs(274)};
constexpr Track::TrackIDs kBeltHeartRate = Track::TrackIDs(1552);

// Only index 0 is looked at: a MerlaKit further down the model is not found. A null controller, a
// missing model or a first kit of another type gives null, which both callers check.
MerlaKit* firstMerlaKit(TestController* controller)
{
    KitModel* kits = controller ? controller->getKitsModel() : nullptr;
    return kits ? qobject_cast<MerlaKit*>(kits->getKitByIndex(0)) : nullptr;
}

// The returned tracks have the same order as the ids, so a caller that passes a single id can take
// the first entry.
QList<Track*> addTracks(TrackList* list, const QList<Track::TrackIDs>& ids)
{
    QList<Track*> tracks;
    for (Track::TrackIDs id : ids) {
        Track* track = QueltoFactory::constructTrackFromID(id);
        list->AddTrack(track, true);
        tracks.append(track);
    }
    return tracks;
}

// Hands the filled chunks of a track back to storage, keeping the one that
// receives samples: a week of seven tracks held in memory at once would take
// gigabytes.
void releaseFilledChunks(Track* track)
{
    // The loop walks a copy of the map, so releasing a chunk cannot disturb the iteration. QMap
    // iterates in ascending key order, so chunks with lower keys are released first.
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    int left = loaded.size();
    for (TrackChunk* chunk : loaded) {
        if (left <= 1)
            break;
        // A chunk with a nonzero usage count is skipped and still counts as left, because somebody
        // else is using it.
        if (chunk->getUsageCount() == 0) {
            track->releaseChunk(chunk);
            --left;
        }
    }
}

// 1u << 20 is 1,048,576 samples, about 4.5 hours at 64 samples per second. The default week of
// 38,707,200 samples therefore passes 36 release points.
constexpr quint32 kReleaseEvery = 1u << 20;

} // namespace

TestBigDataProcessing::TestBigDataProcessing(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    // Part 0 comes from the base constructor, so this entry gets index 1 and matches the step
    // number set in run.
    testParts.append(QStringLiteral("Part 1: Create measurement, add track, add samples, store, measure time"));
}

bool TestBigDataProcessing::checkPreconditions()
{
    startLogPreconditions();
    MerlaKit* kit = firstMerlaKit(testController);
    // The null test must come first, since it guards the serial lookup. Without a hip serial there
    // would be no list to hold the main tracks.
    const bool met = kit && kit->getHipSerial() != 0;
    if (!met) {
        logAndDebug(QStringLiteral(" Test needs at least one MERLA Kitm, and hip sensor must be assigned."));
        endLine();
    }
    endLogPreconditions();
    return met;
}

void TestBigDataProcessing::run()
{
    TestCase::run();
    // Set before testStart, because the controller's slot reads the result while that signal is
    // being emitted.
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    TestCase* log = logger->log();

    MeasurementController* measurements = testController->getMeasurementController();
    MerlaKit* kit = firstMerlaKit(testController);
    Measurement* m = measurements ? measurements->generateMeasurementOnHost() : nullptr;
    if (!m || !kit) {
        PartFailed();
        return;
    }
    activeMeasurement = m;
    m->setLabel(QStringLiteral("MERLA Testcase BigData"));
    m->setMeasurementType(kMerlaEdition);
    const QDateTime start = QDateTime::currentDateTime();
    m->setStartTime(start);
    m->setStopTime(start.addDays(7));
    m->saveToDiskImmediate();
    measurements->addMeasurementOnHostToList(m);

    // From here on the case works with the measurement's own copy of the kit. The copy is saved,
    // loaded again and looked up by the kit's ID, so the state written at the end goes to the copy
    // and not to the kit in the model.
    m->copyKitToMeasurement(kit);
    m->saveToDiskImmediate();
    m->loadKitsForMeasurement();
    auto* copy = qobject_cast<MerlaKit*>(m->getKit(kit->getID()));
    if (!copy) {
        PartFailed();
        return;
    }
    const quint64 hip = copy->getHipSerial();
    const quint64 backpack = copy->getBpSerial();

    TrackList* hipList = m->getTrackList(hip);
    // Serial 0 has no track list: a kit without backpack sensor gets the
    // hip tracks only.
    TrackList* backpackList = backpack != 0 ? m->getTrackList(backpack) : nullptr;
    if (!hipList) {
        PartFailed();
        return;
    }
    if (!backpackList) {
        log->logAndDebug(QStringLiteral(" No backpack sensor in the kit, its tracks are skipped."));
        log->endLine();
    }
    const QList<Track*> hipAcc = addTracks(hipList, kAccelerometer);
    Track* heartRate = addTracks(hipList, {kBeltHeartRate}).first();
    const QList<Track*> backpackAcc = backpackList ? addTracks(backpackList, kAccelerometer) : QList<Track*>();

    log->logAndDebug(QStringLiteral(" Adding "));
    log->logAndDebug(QString::number(sampleCount));
    log->logAndDebug(QStringLiteral(" samples to measurement"));
    for (quint32 n = 0; n < sampleCount; ++n) {
        // A sine of amplitude 16 with 5 periods in 64 samples, which is 5 Hz at 64 samples per
        // second. At n = 16 the angle is 1.25 turns, so v is 16.
        const double v = 16.0 * qSin(2.0 * M_PI * 5.0 * double(n) / 64.0);
        for (Track* track : hipAcc)
            track->addScalarSample(n, v);
        if (n % 128 == 0)
            heartRate->addScalarSample(n, 80.0 + v);
        for (Track* track : backpackAcc)
            track->addScalarSample(n, v);
        // The test hits the last sample of a block, first at n = 1,048,575, after all tracks have
        // received their value for that n.
        if (n % kReleaseEvery == kReleaseEvery - 1) {
            for (Track* track : hipAcc + QList<Track*>{heartRate} + backpackAcc)
                releaseFilledChunks(track);
        }
    }
    for (Track* track : hipAcc + QList<Track*>{heartRate} + backpackAcc)
        track->saveAndReleaseData();
    log->logAndDebug(QStringLiteral("Done adding samples to measurement."));

    // Set only after the tracks have been told to save, so a run that stops earlier leaves the
    // copied kit without this state.
    copy->setKitAttribute(0, kMerlaUploadedState);
    copy->saveToDiskImmediate();
    hipList->saveToDisk();
    m->setDeviceTrackList(hipList);
    if (backpackList) {
        backpackList->saveToDisk();
        m->setDeviceTrackList(backpackList);
    }
    m->saveToDiskImmediate();

    log->logAndDebug(QStringLiteral("================="));
    log->endLine();
    // The result must be final before testEnd, which logs it and makes the controller read it.
    // Left at RESULT_RUNNING, the case would count as failed.
    overallResult = RESULT_PASS;
    testEnd();
}
