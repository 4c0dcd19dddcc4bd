// Stages 0 and 1 and the statistics over a synthetic 60-s match with
// drifting, wrapping anchor clocks: the arrival maps equal what was sent,
// every compensated slot keeps the true arrival differences, and the same
// data fed in 500-ms increments between live runs gives the same slots.
#include "support/TryTimeouts.h"
#include "OpenDecaProcessor.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "DSP/heatmap/HeatMapper.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"
#include "support/UwbMatchGenerator.h"

#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using quelto::test::UwbMatchGenerator;

namespace {

// One inner list for each kit, in the order of gen.kits(), which is the shape useDevices() takes.
// Only pointers are copied, so each test declares the generator before the processor and thereby
// keeps it alive longer.
QList<QList<QueltoteDevice*>> kitTags(const UwbMatchGenerator& gen)
{
    QList<QList<QueltoteDevice*>> list;
    for (DecaKit* kit : gen.kits())
        list << kit->getTags();
    return list;
}

// Every stamp of the compensated map: tag minus time master at the same
// anchor and slot against the true arrival difference; returns the number
// of slots checked per (tag, anchor).
QMap<QPair<quint8, quint8>, int> checkSlots(const TagAnchorArrivalMap& compensated, const UwbMatchGenerator& gen,
                                            QString* failure)
{
    // The result covers only slots that are present in the compensated map. A missing tag or
    // anchor gives no failure, just no count, so a caller that needs completeness has to look at
    // the returned counts or at the last keys.
    const auto truth = gen.truth();
    QMap<QPair<quint8, quint8>, int> checked;
    for (quint8 t : gen.tagAddresses()) {
        // Held in a named copy because value() returns a temporary; cbegin() and cend() of two
        // separate calls would belong to different maps.
        const AnchorArrivalMap perAnchor = compensated.value(t);
        for (auto a = perAnchor.cbegin(); a != perAnchor.cend(); ++a) {
            // Empty when 255 was not heard at this anchor; the first slot below then reports a
            // missing master instead of being compared with a default of 0.
            const ArrivalMap master = compensated.value(255).value(a.key());
            for (auto s = a->cbegin(); s != a->cend(); ++s) {
                if (!master.contains(s.key())) {
                    *failure = QString("tag %1 anchor %2 seq %3 without master").arg(t).arg(a.key()).arg(s.key());
                    return checked;
                }
                // The true difference in seconds, turned into ticks. Both arrivals are taken at
                // the same anchor and slot, so the comparison needs no knowledge of that anchor's
                // clock offset.
                const double expected = (truth.value(t).value(a.key()).value(s.key()).arrival
                                         - truth.value(255).value(a.key()).value(s.key()).arrival)
                                        * UwbMatchGenerator::kTicksPerSecond;
                // Subtracted before the conversion to double, so only the small difference has to
                // fit a double's precision and not the full stamps.
                const double got = double(s.value() - master.value(s.key()));
                if (std::fabs(got - expected) > 2.0) {
                    *failure = QString("tag %1 anchor %2 seq %3: %4 instead of %5")
                                   .arg(t)
                                   .arg(a.key())
                                   .arg(s.key())
                                   .arg(got, 0, 'f', 2)
                                   .arg(expected, 0, 'f', 2);
                    return checked;
                }
                ++checked[qMakePair(t, a.key())];
            }
        }
    }
    return checked;
}

// Adds the slots of one live run to those gathered so far. Missing tags and anchors are created on
// the way, and a slot that two runs deliver keeps the value of the later run.
void mergeInto(TagAnchorArrivalMap* all, const TagAnchorArrivalMap& part)
{
    for (auto t = part.cbegin(); t != part.cend(); ++t)
        for (auto a = t->cbegin(); a != t->cend(); ++a)
            for (auto s = a->cbegin(); s != a->cend(); ++s)
                (*all)[t.key()][a.key()].insert(s.key(), s.value());
}

// ---- the two-minute match with positions ----------------------------------------------

constexpr double kPeriodSeconds = 3194888178.0 / 63897763560.0;

// Four tags on known paths on a 68 x 105 m pitch, in the anchors' plane:
// one standing, one walking, one running straight towards growing x and
// y, one turning.
QVector3D matchPath(quint8 tag, double t)
{
    // The time is in seconds from the start of the match. Over 120 s tag 3 goes from (-22, 12) to
    // (20, 90) and tag 2 drifts from y = 60 to 72, while tag 4 circles (15, 70) with a radius of
    // 10 m, so all stay on the pitch. Every path has z = 0, which checkPositions() relies on when
    // it asks for a height of exactly 0.
    switch (tag) {
    case 1:
        return QVector3D(5.0f, 30.0f, 0.0f);
    case 2:
        return QVector3D(float(-20.0 + 12.0 * std::sin(0.075 * t)), float(60.0 + 0.1 * t), 0.0f);
    case 3:
        return QVector3D(float(-22.0 + 0.35 * t), float(12.0 + 0.65 * t), 0.0f);
    default:
        return QVector3D(float(15.0 + 10.0 * std::cos(0.3 * t)), float(70.0 + 10.0 * std::sin(0.3 * t)), 0.0f);
    }
}

// The shared scenario of the three position tests. It puts the sequence wrap, a late blink and a
// lasting drop-out into one match, so changing a number here shifts the slots those tests name.
UwbMatchGenerator::Config twoMinuteMatch()
{
    UwbMatchGenerator::Config config;
    // At 0.05 s a slot this makes 2400 slots, the figure behind the 24 blocks and the minimum of
    // 2000 samples asked for further down.
    config.seconds = 120.0;
    // The raw sequence numbers wrap 40 s in.
    config.firstRawSequence = UwbMatchGenerator::kRawSequenceWrap - 800;
    // Slot 300 is 15 s into the match. With blocks of 100 slots it lies right at the start of the
    // fourth block, which is the case offlineBlocksGiveTheOnePassPositions() wants covered.
    config.lateBlinks << UwbMatchGenerator::LateBlink{1, 4, config.firstRawSequence + 300, 3};
    // Anchor 3 stops hearing tag 2 at minute 1.
    config.dropOuts << UwbMatchGenerator::DropOut{2, 3, config.firstRawSequence + 1200, 0xFFFFFFFFu};
    config.path = matchPath;
    return config;
}

// Height is left out on purpose; the caller checks it where it matters. value() yields 0 for a
// missing coordinate, so a short sample shows up as a wrong position and not as an out-of-range
// access.
double planarDistance(const QList<double>& v, const QVector3D& truth)
{
    return std::hypot(v.value(0) - double(truth.x()), v.value(1) - double(truth.y()));
}

// Sample number to values, sorted by number, so firstKey() is the earliest sample. A null track
// gives an empty map. A number held twice collapses to its last entry, so this map cannot show
// duplicates.
QMap<quint32, QList<double>> samplesOf(Track* track)
{
    QMap<quint32, QList<double>> map;
    if (!track)
        return map;
    const auto pairs = track->getVectorSamplePairs();
    for (int i = 0; i < pairs.first.size(); ++i)
        map.insert(pairs.first.at(i), pairs.second.at(i));
    return map;
}

// Checks every position a run wrote against the truth; empty when all hold.
// The bound: stamps are whole ticks (4.7 mm of range) and the compensation
// holds each slot within 2 ticks, so a range difference is good to about
// 1 cm; far from the reference anchors (the bottom corners seen from the
// top line) the solve widens that up to about eightfold.
QString checkPositions(Measurement* m, const UwbMatchGenerator& gen, double bound)
{
    // The six tracks are checked one by one, since an error with one reference anchor could vanish
    // in the median that combines them.
    const QList<Track::TrackIDs> references = {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2,
                                               Track::DW1000_3DPOSITION_REF3, Track::DW1000_3DPOSITION_REF4,
                                               Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6};
    const quint32 first = gen.config().firstRawSequence;
    // For 120 s the quotient is 2400, so last is first + 2399. These numbers keep counting past
    // the raw wrap: the match starts 800 below it, so two thirds of the slots lie beyond.
    const quint32 last = first + quint32(gen.config().seconds / kPeriodSeconds) - 1;
    for (quint8 tag : gen.tagAddresses()) {
        TrackList* list = m->getTrackList(gen.tagSerial(tag));
        int perReference = 0;
        for (Track::TrackIDs id : references) {
            const auto samples = samplesOf(list->getTrackById(id));
            for (auto it = samples.cbegin(); it != samples.cend(); ++it) {
                // The sample number is the slot's sequence number, and the truth is taken at the
                // moment the tag sent in that slot. The tags move, so the time of processing would
                // give a different place.
                const QVector3D truth = gen.tagPosition(tag, gen.sendTime(tag, it.key()));
                if (planarDistance(*it, truth) > bound)
                    return QString("tag %1 track %2 seq %3: (%4, %5) instead of (%6, %7)")
                        .arg(tag)
                        .arg(id)
                        .arg(it.key())
                        .arg(it->value(0))
                        .arg(it->value(1))
                        .arg(truth.x())
                        .arg(truth.y());
                ++perReference;
            }
        }
        // The count runs over all six references together, so that an empty set of tracks cannot
        // pass as correct. It does not ask for every slot, because tag 2 loses reference 3 halfway
        // through.
        if (perReference == 0)
            return QString("tag %1 without per-reference positions").arg(tag);
        const auto combined = samplesOf(list->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF));
        // Unlike the single references, the combination must have z exactly 0 and may have no
        // gaps, even after an anchor has dropped out.
        for (auto it = combined.cbegin(); it != combined.cend(); ++it) {
            const QVector3D truth = gen.tagPosition(tag, gen.sendTime(tag, it.key()));
            if (planarDistance(*it, truth) > bound || it->value(2) != 0.0)
                return QString("tag %1 combined seq %2 off by %3")
                    .arg(tag)
                    .arg(it.key())
                    .arg(planarDistance(*it, truth));
        }
        // Every slot but the first (no predecessor to compensate with) and
        // the last two.
        for (quint32 s = first + 1; s + 2 <= last; ++s) {
            // In the two-minute match this asks for first + 1 to first + 2397, which is 2397
            // slots. Writing s + 2 <= last instead of s <= last - 2 keeps the unsigned arithmetic
            // from going below zero.
            if (!combined.contains(s))
                return QString("tag %1 lost slot %2").arg(tag).arg(s);
        }
    }
    return QString();
}

// Smoothed samples against the truth, each player sample against its tags
// and the heat map against the player samples.
QString checkSmoothingAndPlayers(Measurement* m, const UwbMatchGenerator& gen)
{
    // Only the standing tag and the one on a straight line at constant speed are used: for them a
    // median or mean over a window equals the position at one known time. On the curved paths of
    // tags 2 and 4 the smoothing itself would move the result off the path.
    for (quint8 tag : {quint8(1), quint8(3)}) {
        TrackList* list = m->getTrackList(gen.tagSerial(tag));
        const auto medians = samplesOf(list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN));
        const auto means = samplesOf(list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG));
        if (medians.size() < 2000 || means.size() < 2000)
            return QString("tag %1: %2 medians, %3 means").arg(tag).arg(medians.size()).arg(means.size());
        // Must not be empty, because firstKey() is called on it below. The tests run
        // checkPositions() first, which fails when combined samples are missing.
        const auto combined = samplesOf(list->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF));
        for (auto it = means.cbegin(); it != means.cend(); ++it) {
            // Windows that reach before the first combined sample hold
            // fewer samples than they span.
            if (it.key() < combined.firstKey())
                continue;
            // The standing tag stays in place; the runner's mean at k is
            // centred on k + 6.5 (median of k..k + 5, mean of k..k + 7).
            const double at = tag == 1 ? 0.0 : gen.sendTime(tag, it.key()) + 6.5 * kPeriodSeconds;
            // The shift matters: 6.5 slots are 0.325 s, in which tag 3 covers about 0.24 m at 0.74
            // m/s. Compared at its own slot time, a correct mean would miss the 0.1 m bound.
            const double off = planarDistance(*it, gen.tagPosition(tag, at));
            if (off > 0.1)
                return QString("tag %1 mean at %2 off by %3").arg(tag).arg(it.key()).arg(off);
        }
        if (tag == 1) {
            // No early samples are skipped here, since a window with fewer samples of a standing
            // tag still has its median at the same place.
            for (auto it = medians.cbegin(); it != medians.cend(); ++it) {
                if (planarDistance(*it, gen.tagPosition(1, 0)) > 0.1)
                    return QString("standing tag median at %1 moved").arg(it.key());
            }
        }
    }
    const QSizeF pitch = gen.config().pitch;
    const int factor = heatmapPixelsPerMetre(pitch.width(), pitch.height(), DecaKit::kHeatmapPixels);
    for (DecaKit* kit : gen.kits()) {
        // Player positions are stored in a track list under the kit's ID, while tag positions are
        // stored under the tags' serials.
        const auto players = samplesOf(m->getTrackList(kit->getID())->getTrackById(Track::DW1000_3DPOSITION));
        if (players.size() < 2000)
            return QString("kit %1: %2 player samples").arg(kit->getID()).arg(players.size());
        // One map for each tag of the kit, read from the written tracks, so the player samples are
        // compared with what was stored and not with values inside the processor.
        QList<QMap<quint32, QList<double>>> tagMeans;
        for (QueltoteDevice* tag : kit->getTags())
            tagMeans << samplesOf(
                m->getTrackList(tag->getSerial())->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG));
        QMap<QPair<int, int>, int> points;
        for (auto it = players.cbegin(); it != players.cend(); ++it) {
            double x = 0, y = 0;
            int n = 0;
            // Averages only the tags that have a mean at this number. With means (1, 2) and (3, 4)
            // the player must be at (2, 3); if only the first tag has one, the player must be at
            // (1, 2).
            for (const auto& means : tagMeans) {
                if (means.contains(it.key())) {
                    x += means.value(it.key()).value(0);
                    y += means.value(it.key()).value(1);
                    ++n;
                }
            }
            // A player sample for which no tag has a mean fails too, and n == 0 is tested first so
            // that the divisions are not reached. The tolerance of 1e-9 leaves room for rounding
            // only.
            if (n == 0 || std::fabs(it->value(0) - x / n) > 1e-9 || std::fabs(it->value(1) - y / n) > 1e-9)
                return QString("kit %1 sample %2 is not its tags' mean").arg(kit->getID()).arg(it.key());
            // Position to pixel: x counts from the middle of the pitch, and y grows upwards while
            // pixel rows grow downwards. On the 68 x 105 m pitch, (5, 30) lies 39 m from the left
            // and 75 m from the top, so with f pixels per metre it falls on pixel (39f, 75f).
            ++points[qMakePair(int(std::trunc(factor * (pitch.width() / 2 + it->value(0)))),
                               int(std::trunc(factor * (pitch.height() - it->value(1)))))];
        }
        for (auto p = points.cbegin(); p != points.cend(); ++p) {
            // The expected number comes from distinct sample numbers. A sample that a later live
            // run or block writes again must therefore count once in the heat map, or this
            // comparison fails.
            const int count = kit->heatmapCount(p.key().first, p.key().second);
            if (count != p.value())
                return QString("kit %1 pixel (%2, %3): %4 points for %5 samples")
                    .arg(kit->getID())
                    .arg(p.key().first)
                    .arg(p.key().second)
                    .arg(count)
                    .arg(p.value());
        }
    }
    return QString();
}

AnchorPositionMap anchorLocations(const UwbMatchGenerator& gen)
{
    AnchorPositionMap positions;
    for (QueltoteDevice* anchor : gen.anchors())
        positions.insert(anchor->getDevicePosition(), anchor->getDeviceLocation());
    return positions;
}

// The tracks initProcessing makes for every tag.
void addTagTracks(Measurement* m, const UwbMatchGenerator& gen)
{
    // Needed by the tests that feed devices in with useDevices() and go on to stage 3, because
    // they do not call initProcessing(). The smoothing tracks and the kits' player tracks are not
    // among those added here.
    for (quint8 tag : gen.tagAddresses()) {
        TrackList* list = m->getTrackList(gen.tagSerial(tag));
        for (Track::TrackIDs id :
             {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2, Track::DW1000_3DPOSITION_REF3,
              Track::DW1000_3DPOSITION_REF4, Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6,
              Track::DW1000_3DPOSITION_MEDIAN_ALL_REF})
            list->getTrackById(id, true);
    }
}

} // namespace

// Each test builds its own generator, fixture and processor, so no match data passes from one to
// the next. The first number given to ProcessingFixture differs for every fixture in the class;
// 0x9a0e08 + blocks uses up two of them.
class DecaPipelineMatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    // Qt Test calls this after every test function, including one that failed and returned early,
    // so storage work of one test does not run on into the next.
    void cleanup() { quelto::test::drainStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    // The only test that sets the processor up through initProcessing(), with kits and a selected
    // place coming from a model. It runs the set-up twice and then checks that the run replaces
    // results already in the tracks.
    void initialisationAndOfflineRunThroughPlaceAndKits()
    {
        UwbMatchGenerator::Config config;
        config.seconds = 2.0;
        UwbMatchGenerator gen(config);
        ProcessingFixture f(0x9a0e05, 2);
        quelto::test::writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
        Measurement* m = f.measurement();
        gen.writeAll(m);
        std::vector<std::unique_ptr<DecaKit>> modelKits; // the model lists them, never owns them
        // Declared after modelKits, so it is destroyed before them and the raw pointers it lists
        // stay valid for its whole life.
        DecaKitModel model(nullptr, nullptr, true);
        for (DecaKit* kit : gen.kits()) {
            QVERIFY(m->copyKitToMeasurement(kit));
            modelKits.emplace_back(kit->clone());
            model.addKit(modelKits.back().get());
        }
        DecaPlace* place = gen.place()->clone();
        model.getPlacesModel()->addDecaPlace(place);
        // The place is looked up by its ID as hexadecimal text, so an ID of 26 is passed as "1a".
        QVERIFY(model.getPlacesModel()->selectPlace(QString::number(place->getID(), 16)));
        m->setKitInMeasurementModel(&model);
        // QVERIFY and QCOMPARE return from the function on failure, so the clean-up sits in a
        // guard. It is declared after the model and thus runs before the model is destroyed: first
        // the measurement lets go of the model, then pending deleteLater() calls are carried out,
        // and then the copied kits are deleted and their list emptied, so that no pointer to them
        // is left behind.
        const auto restore = qScopeGuard([&] {
            m->setKitInMeasurementModel(nullptr);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (Kit* kit : m->getKitList())
                delete kit;
            m->getKitListPointer()->clear();
        });
        // Results of an earlier run.
        const auto three = [](quint32) { return QList<double>{1, 2, 3}; };
        // Samples 10, 11 and 12 go into a statistics track, a reference track and a smoothing
        // track, one of each kind of result. The end of the test asks that they are gone.
        f.addVectorTrack(gen.anchorSerial(1), Track::DW1000_NETWORK_STATS, 10, 3, 1, three);
        f.addVectorTrack(gen.tagSerial(1), Track::DW1000_3DPOSITION_REF4, 10, 3, 1, three);
        f.addVectorTrack(gen.tagSerial(2), Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, 10, 3, 1, three);

        OpenDecaProcessor p;
        p.setInputMeasurement(m);
        // The second round initialises a processor that is already set up. The same numbers must
        // come out again; lists that grew by appending would show 12 tag numbers instead of 6.
        for (int round = 0; round < 2; ++round) {
            p.initProcessing();
            const QList<quint8> numbers = p.tagNumbers();
            // Four tags and 255 twice: at index 2 and at the end, so each 255 closes a group of
            // two tags. The buffer below is a map keyed by the same numbers, so there 255 appears
            // once.
            QCOMPARE(numbers.size(), 6);
            QCOMPARE(numbers.count(255), 2);
            QCOMPARE(numbers.at(2), quint8(255));
            QCOMPARE(numbers.last(), quint8(255));
            QCOMPARE(p.anchorCount(), 6);
            // Made here, not by the first statistics tick on the GUI thread.
            for (QueltoteDevice* anchor : gen.anchors())
                QVERIFY(m->getTrackList(anchor->getSerial())->containsTrack(Track::DW1000_NETWORK_STATS));
            // The buffer has an entry for every sender at every anchor before any data is read.
            QCOMPARE(p.buffered().keys(), QList<quint8>({1, 2, 3, 4, 255}));
            QCOMPARE(p.buffered().value(3).keys(), QList<quint8>({1, 2, 3, 4, 5, 6}));
            QVERIFY(p.statTimer()->isActive());
            for (quint8 tag : gen.tagAddresses()) {
                TrackList* list = m->getTrackList(gen.tagSerial(tag));
                QVERIFY(list);
                for (Track::TrackIDs id :
                     {Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, Track::DW1000_3DPOSITION, Track::DW1000_3DPOSITION_REF6})
                    QVERIFY(list->containsTrack(id));
            }
            for (quint64 kitId : m->getKitIDsInMeasurement()) {
                QVERIFY(m->getTrackList(kitId) && m->getTrackList(kitId)->containsTrack(Track::DW1000_3DPOSITION));
                QVERIFY(!qobject_cast<DecaKit*>(model.getKitByID(kitId))->getHeatmap().isNull());
            }
        }

        // Both spies have to exist before the run starts, because a spy records only signals
        // emitted after its creation.
        QSignalSpy complete(m, &Measurement::signalProcessingComplete);
        QSignalSpy saved(m, &Measurement::savedMeasurementDataToDisk);
        p.startProcessing();
        // Checked without waiting: completion is signalled before startProcessing() returns. The
        // save ends later, so it is awaited with QTRY, as is the stop of the statistics timer.
        QCOMPARE(complete.count(), 1);
        QTRY_COMPARE(saved.count(), 1);
        QTRY_VERIFY(!p.statTimer()->isActive());
        QVERIFY(f.vectorColumn(gen.anchorSerial(1), Track::DW1000_NETWORK_STATS, 0).isEmpty());
        // The earlier samples (10..12) are gone; this run's start at the
        // match's first sequence numbers.
        for (const auto& id : {qMakePair(quint8(1), Track::DW1000_3DPOSITION_REF4),
                               qMakePair(quint8(2), Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG)}) {
            // An empty column is accepted as well. What counts is that no sample number up to 12
            // survives from the earlier results.
            const QMap<quint32, double> column = f.vectorColumn(gen.tagSerial(id.first), id.second, 0);
            QVERIFY(!column.contains(10) && !column.contains(12));
            QVERIFY(column.isEmpty() || column.firstKey() > 12);
        }
        // Stage 0 read every anchor from sample 10 on.
        QCOMPARE(p.sampleNumbers().size(), 6);
    }

    void offlineMatchKeepsTrueArrivalDifferences()
    {
        UwbMatchGenerator gen{UwbMatchGenerator::Config()};
        // Every slot holds five blinks, those of the four tags and of 255, so 6000 blinks would be
        // 1200 slots.
        const quint32 slotCount = quint32(gen.blinks().first().size() / 5);
        ProcessingFixture f(0x9a0e01, 2);
        gen.writeAll(f.measurement());
        OpenDecaProcessor p;
        // Takes the place of initProcessing(): the stages are called directly, without a kit model
        // or a selected place.
        p.useDevices(gen.anchors(), kitTags(gen));
        p.setInputMeasurement(f.measurement());

        p.runStage0();
        // head() copies the entry and leaves it in the queue, where runStage1() still needs it.
        const TagAnchorArrivalMap stage0 = p.queue0().head();
        const auto truth = gen.truth();
        // Comparing the key lists, here and for each anchor below, catches surplus senders and
        // slots as well as missing ones. The stamps must match exactly; a tolerance applies only
        // after the compensation.
        QCOMPARE(stage0.keys(), truth.keys());
        for (auto t = truth.cbegin(); t != truth.cend(); ++t) {
            for (auto a = t->cbegin(); a != t->cend(); ++a) {
                const ArrivalMap got = stage0.value(t.key()).value(a.key());
                QCOMPARE(got.keys(), a->keys());
                for (auto s = a->cbegin(); s != a->cend(); ++s)
                    QCOMPARE(got.value(s.key()), s->stamp);
            }
        }

        p.runStage1();
        const TagAnchorArrivalMap compensated = p.queue1().head();
        QString failure;
        // checkSlots() says nothing about slots that are absent, so the two counts below are what
        // proves that the map is complete.
        const auto checked = checkSlots(compensated, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Every slot but the first (no predecessor) at every anchor.
        QCOMPARE(checked.size(), gen.tagAddresses().size() * 6);
        for (int n : checked)
            QCOMPARE(quint32(n), slotCount - 1);

        // Called by hand instead of waiting for the timer. A single tick must write exactly one
        // sample to each anchor's statistics, with all five rates at 100.
        p.tick();
        for (QueltoteDevice* anchor : gen.anchors()) {
            for (int column = 0; column < 5; ++column) {
                const QMap<quint32, double> rates =
                    f.vectorColumn(anchor->getSerial(), Track::DW1000_NETWORK_STATS, column);
                QCOMPARE(rates.size(), 1);
                QCOMPARE(rates.first(), 100.0);
            }
        }
    }

    void anAnchorThatStopsHearingATagCutTheTagWithoutTheMend()
    {
        UwbMatchGenerator::Config config;
        // The drop-out includes this slot and, with 0xFFFFFFFF as its end, lasts to the end of the
        // match. Anchor 3 therefore has slot half - 1 of tag 2 as its last one.
        const quint32 half = config.firstRawSequence + 600;
        config.dropOuts << UwbMatchGenerator::DropOut{2, 3, half, 0xFFFFFFFFu};
        UwbMatchGenerator gen(config);
        ProcessingFixture f(0x9a0e02, 2);
        gen.writeAll(f.measurement());
        OpenDecaProcessor p;
        p.useDevices(gen.anchors(), kitTags(gen));
        p.setInputMeasurement(f.measurement());
        p.runStage0();
        p.runStage1();
        const TagAnchorArrivalMap compensated = p.queue1().head();
        QString failure;
        checkSlots(compensated, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Read at anchor 1, which hears tag 2 throughout. The other four anchors must reach the
        // same slot: losing one anchor may not shorten the tag's data at the rest.
        const quint32 lastSlot = gen.truth().value(2).value(1).lastKey();
        for (quint8 a : {1, 2, 4, 5, 6})
            QCOMPARE(compensated.value(2).value(a).lastKey(), lastSlot);
        QCOMPARE(compensated.value(2).value(3).lastKey(), half - 1);
    }

    // Runs the same match through two processors with separate fixtures, once in one piece and
    // once in 500-ms steps, and compares the slots of stage 1.
    void liveRunsEvery500msGiveTheOfflineSlots()
    {
        UwbMatchGenerator::Config config;
        config.seconds = 20.0;
        // A step of 500 ms holds ten slots. The late blink at slot 50 and the gap from slot 70 to
        // 72 begin 2.5 s and 3.5 s in, where one live run hands over to the next.
        config.lateBlinks << UwbMatchGenerator::LateBlink{1, 4, config.firstRawSequence + 50, 3};
        config.dropOuts << UwbMatchGenerator::DropOut{3, 2, config.firstRawSequence + 70, config.firstRawSequence + 72};
        UwbMatchGenerator gen(config);

        ProcessingFixture offlineData(0x9a0e03, 2);
        gen.writeAll(offlineData.measurement());
        OpenDecaProcessor offline;
        offline.useDevices(gen.anchors(), kitTags(gen));
        offline.setInputMeasurement(offlineData.measurement());
        offline.runStage0();
        offline.runStage1();
        const TagAnchorArrivalMap expected = offline.queue1().head();

        ProcessingFixture liveData(0x9a0e04, 2);
        OpenDecaProcessor live;
        live.useDevices(gen.anchors(), kitTags(gen));
        live.setInputMeasurement(liveData.measurement());
        live.setLiveFlag(true);
        TagAnchorArrivalMap all;
        // Goes one step past the end, up to t = 20.5 s, so that slots still held back after the
        // last blink come out too. Steps of 0.5 are exact in binary, so each interval starts
        // precisely where the previous one ended.
        for (double t = 0.5; t < config.seconds + 1.0; t += 0.5) {
            gen.writeSamples(liveData.measurement(), t - 0.5, t);
            live.runStage0();
            live.runStage1();
            // The entry is taken out so that the next round meets only its own. Every live run has
            // to leave one behind, even without new slots, because dequeue() must not be called on
            // an empty queue.
            mergeInto(&all, live.queue1().dequeue());
        }
        QString failure;
        checkSlots(all, gen, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        for (auto t = expected.cbegin(); t != expected.cend(); ++t) {
            for (auto a = t->cbegin(); a != t->cend(); ++a) {
                const ArrivalMap got = all.value(t.key()).value(a.key());
                // The slots must be the same ones, none lost or added at a step's end, while the
                // stamps may differ by one tick.
                QCOMPARE(got.keys(), a->keys());
                for (auto s = a->cbegin(); s != a->cend(); ++s)
                    QVERIFY2(std::llabs(got.value(s.key()) - s.value()) <= 1,
                             qPrintable(QString("%1/%2/%3").arg(t.key()).arg(a.key()).arg(s.key())));
            }
        }
    }

    void twoMinuteMatchGivesTruePositions()
    {
        UwbMatchGenerator gen(twoMinuteMatch());
        ProcessingFixture f(0x9a0e06, 2);
        Measurement* m = f.measurement();
        gen.writeAll(m);
        addTagTracks(m, gen);
        // The processor is set up by hand here, so the heat maps that initProcessing() would
        // otherwise have made ready are prepared in the test.
        for (DecaKit* kit : gen.kits())
            kit->initHeatmap(gen.config().pitch);
        OpenDecaProcessor p;
        p.useDevices(gen.anchors(), kitTags(gen));
        p.usePlayers(gen.kits(), gen.place());
        p.setInputMeasurement(m);
        p.runStage0();
        p.runStage1();
        p.runStage2();
        QCOMPARE(p.queue2().size(), 1);

        // Stage 2: every value is the tag's range difference less the
        // anchors' own, from the true arrival times.
        const auto truth = gen.truth();
        const TdoaResMap& distances = p.queue2().head().first;
        int values = 0;
        for (auto it = distances.cbegin(); it != distances.cend(); ++it) {
            // The key packs three addresses into one number: reference anchor, other anchor and
            // tag, from high to low. 0x010203 stands for reference 1, anchor 2 and tag 3.
            const quint8 r = quint8(it.key() >> 16);
            const quint8 b = quint8(it.key() >> 8);
            const quint8 t = quint8(it.key());
            for (auto s = it->cbegin(); s != it->cend(); ++s) {
                const auto arrival = [&](quint8 sender, quint8 anchor) {
                    return truth.value(sender).value(anchor).value(s.key()).arrival;
                };
                // If the tag arrives at b 10 ns later than at r, and 255 arrives there 4 ns later,
                // the value is 6 ns times the speed of light, about 1.80 m. The send times cancel
                // out in both differences.
                const double expected = ((arrival(t, b) - arrival(t, r)) - (arrival(255, b) - arrival(255, r)))
                                        * UwbMatchGenerator::kSpeedOfLight;
                // Two compensated differences enter each value, each good to 2 ticks. Four ticks
                // of 4.7 mm are 18.8 mm, just inside this bound of 2 cm.
                if (std::fabs(s.value() - expected) > 0.02)
                    QFAIL(qPrintable(QString("pair %1 seq %2: %3 instead of %4")
                                         .arg(it.key(), 0, 16)
                                         .arg(s.key())
                                         .arg(s.value())
                                         .arg(expected)));
                ++values;
            }
        }
        // Six anchors make 30 ordered pairs, times four tags and at least 2000 slots. Without this
        // the loop above would pass on an empty map. The full 2400 slots are not reached for the
        // pairs with anchor 3 once it no longer hears tag 2.
        QVERIFY(values > 30 * 4 * 2000);

        // Runs only after the loop above, because distances refers into the head of queue2, which
        // stage 3 works on.
        p.runStage3();
        QString failure = checkPositions(m, gen, 0.1);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = checkSmoothingAndPlayers(m, gen);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Anchor 3 no longer hears tag 2 after minute 1: its own reference
        // stops, the others go on.
        const quint32 minute = gen.config().firstRawSequence + 1200;
        TrackList* tag2 = m->getTrackList(gen.tagSerial(2));
        // Reference 3 has to end before slot 1200, whereas reference 1 has to get past slot 2200,
        // which is 110 s into the 120 s.
        QVERIFY(tag2->getTrackById(Track::DW1000_3DPOSITION_REF3)->getMaxSampleNumber() < minute);
        QVERIFY(tag2->getTrackById(Track::DW1000_3DPOSITION_REF1)->getMaxSampleNumber() > minute + 1000);
    }

    // The checks are the same as for the offline run, so 241 short runs must leave no gaps in the
    // combined positions and may not count any player sample twice in the heat maps.
    void twoMinuteMatchLiveEvery500msGivesTheSamePositions()
    {
        UwbMatchGenerator gen(twoMinuteMatch());
        ProcessingFixture f(0x9a0e07, 2);
        Measurement* m = f.measurement();
        addTagTracks(m, gen);
        for (DecaKit* kit : gen.kits())
            kit->initHeatmap(gen.config().pitch);
        OpenDecaProcessor p;
        p.useDevices(gen.anchors(), kitTags(gen));
        p.usePlayers(gen.kits(), gen.place());
        p.setInputMeasurement(m);
        p.setLiveFlag(true);
        for (double t = 0.5; t < gen.config().seconds + 1.0; t += 0.5) {
            gen.writeSamples(m, t - 0.5, t);
            p.runStage0();
            p.runStage1();
            p.runStage2();
            p.runStage3();
        }
        QString failure = checkPositions(m, gen, 0.1);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = checkSmoothingAndPlayers(m, gen);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Processes the same match once in a single pass and once in blocks of 100 slots, with
    // finished chunks released from memory during the run, and then compares every result track
    // sample by sample.
    void offlineBlocksGiveTheOnePassPositions()
    {
        UwbMatchGenerator gen(twoMinuteMatch());
        // Every result track of the run: per tag its six references, the
        // combination and both smoothings; per kit the player positions.
        QList<QPair<quint64, Track::TrackIDs>> results;
        // The order of this list matters: written holds its data by the same index, and the final
        // comparison pairs the two by position.
        for (quint8 tag : gen.tagAddresses()) {
            for (Track::TrackIDs id :
                 {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2, Track::DW1000_3DPOSITION_REF3,
                  Track::DW1000_3DPOSITION_REF4, Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6,
                  Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN,
                  Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG})
                results << qMakePair(gen.tagSerial(tag), id);
        }
        for (DecaKit* kit : gen.kits())
            results << qMakePair(quint64(kit->getID()), Track::DW1000_3DPOSITION);
        QList<QPair<QList<quint32>, QList<QList<double>>>> written[2];
        // The counter doubles as a flag: round 0 sets a block size of 0 for the single pass, round
        // 1 works in blocks. The results land in written[0] and written[1].
        for (int blocks = 0; blocks < 2; ++blocks) {
            ProcessingFixture f(0x9a0e08 + blocks, 2);
            Measurement* m = f.measurement();
            gen.writeAll(m);
            addTagTracks(m, gen);
            for (DecaKit* kit : gen.kits())
                kit->initHeatmap(gen.config().pitch);
            OpenDecaProcessor p;
            p.useDevices(gen.anchors(), kitTags(gen));
            p.usePlayers(gen.kits(), gen.place());
            p.setInputMeasurement(m);
            // 5-s blocks; a block boundary falls next to the late blink.
            p.setOfflineBlockSlots(blocks ? 100 : 0);
            // Chunks end every few blocks, so that samples a later block
            // writes again cross chunk ends.
            p.setResultChunkSamples(150);
            // Before the end's save: only the chunk being written stays in
            // memory, the others were saved and released along the way.
            QStringList heldBack;
            if (blocks) {
                // Called by the run itself before the final save. Findings are only collected
                // here, since a QVERIFY inside the lambda would return from the lambda and not
                // from the test. At least 5 chunks are asked for, because tag 2 has only about
                // 1200 samples with reference 3, some 8 chunks of 150.
                p.atStop = [&]() {
                    for (const auto& result : qAsConst(results)) {
                        Track* track = m->getDeviceTrack(result.first, result.second);
                        if (!track || track->getLoadedTrackChunks().size() > 1 || track->getTrackChunks().size() < 5)
                            heldBack << QString("track %1 of %2: %3 of %4 chunks loaded")
                                            .arg(result.second, 0, 16)
                                            .arg(result.first, 0, 16)
                                            .arg(track ? track->getLoadedTrackChunks().size() : -1)
                                            .arg(track ? track->getTrackChunks().size() : -1);
                    }
                };
            }
            QSignalSpy complete(m, &Measurement::signalProcessingComplete);
            QSignalSpy saved(m, &Measurement::savedMeasurementDataToDisk);
            p.startProcessing();
            QVERIFY2(heldBack.isEmpty(), qPrintable(heldBack.join("; ")));
            QCOMPARE(complete.count(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000); // the save runs on the pool
            // 2400 slots in 24 blocks.
            QCOMPARE(p.stagePasses(), blocks ? quint64(24) : quint64(1));
            QString failure = checkPositions(m, gen, 0.1);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            failure = checkSmoothingAndPlayers(m, gen);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // The run ended by writing each player's heat map.
            for (DecaKit* kit : gen.kits()) {
                // A missing or unreadable file gives a null image. Only the size is compared here;
                // the counts behind the picture were checked in checkSmoothingAndPlayers().
                const QImage png(kit->heatmapFileName(), "PNG");
                QVERIFY2(!png.isNull(), qPrintable(kit->heatmapFileName()));
                QCOMPARE(png.size(), kit->getHeatmap().size());
            }
            // Read back from the chunk files, a few chunks at a time:
            // released chunks load again.
            for (const auto& result : qAsConst(results)) {
                Track* track = m->getDeviceTrack(result.first, result.second);
                QPair<QList<quint32>, QList<QList<double>>> all;
                const quint64 last = track->getMaxSampleNumber();
                // Windows of 128 samples do not line up with chunks of 150, so some of them
                // straddle a chunk end. The counter has 64 bits so that adding 128 near the top of
                // the 32-bit range cannot wrap round and loop for ever.
                for (quint64 from = 0; from <= last; from += 128) {
                    const quint32 to = quint32(qMin<quint64>(last, from + 127));
                    track->requestData(quint32(from), to);
                    // Copied between request and release, because the chunks may leave memory
                    // again once they are released.
                    const auto part = track->getVectorSamplePairs(quint32(from), to);
                    track->releaseData(quint32(from), to);
                    all.first << part.first;
                    all.second << part.second;
                }
                written[blocks] << all;
            }
            // The fixture is destroyed at the end of each round, before cleanup() gets its turn,
            // so the storage threads are drained here as well.
            quelto::test::drainStorageThreads();
        }
        for (int t = 0; t < results.size(); ++t) {
            const QString name =
                QString("track %1 of %2").arg(results.at(t).second, 0, 16).arg(results.at(t).first, 0, 16);
            const auto& onePass = written[0].at(t);
            const auto& inBlocks = written[1].at(t);
            // Compared as lists: a sample number held twice shows.
            QVERIFY2(inBlocks.first == onePass.first, qPrintable(name + " holds other sample numbers in blocks"));
            for (int i = 0; i < onePass.first.size(); ++i) {
                const QList<double>& a = onePass.second.at(i);
                const QList<double>& b = inBlocks.second.at(i);
                // The lengths are compared first, which keeps b.at(c) within range; the loop then
                // stops at the first value that differs.
                bool same = a.size() == b.size();
                for (int c = 0; same && c < a.size(); ++c)
                    same = std::fabs(a.at(c) - b.at(c)) <= 1e-6;
                if (!same)
                    QFAIL(qPrintable(QString("%1 seq %2 differs in blocks").arg(name).arg(onePass.first.at(i))));
            }
        }
    }

    // Shows that a generator which does not keep its blinks writes the same data as one that does,
    // even when asked for a few slots at a time.
    void streamedMatchWritesTheSameStamps()
    {
        UwbMatchGenerator::Config config;
        config.seconds = 3.0;
        UwbMatchGenerator held(config);
        config.keepBlinks = false;
        UwbMatchGenerator streamed(config);
        QCOMPARE(streamed.slotCount(), held.slotCount());
        ProcessingFixture whole(0x9a0e0a, 2);
        held.writeAll(whole.measurement());
        ProcessingFixture inPieces(0x9a0e0b, 2);
        // The 3 s make 60 slots, so eight pieces of 7 are followed by one of 4; qMin() keeps that
        // last piece from reaching past the end.
        for (quint32 slot = 0; slot < streamed.slotCount(); slot += 7)
            streamed.writeSlots(inPieces.measurement(), slot, qMin(7u, streamed.slotCount() - slot));
        for (QueltoteDevice* anchor : held.anchors()) {
            for (int column = 0; column < 3; ++column) {
                const auto expected = whole.vectorColumn(anchor->getSerial(), Track::DW1000_TOA, column);
                // Guards the comparison that follows, since two empty columns would be equal as
                // well: 60 slots with five blinks each are 300 samples at every anchor.
                QCOMPARE(expected.size(), 5 * int(held.slotCount()));
                QCOMPARE(inPieces.vectorColumn(anchor->getSerial(), Track::DW1000_TOA, column), expected);
            }
        }
    }
};

QUELTO_TEST_CLASS(DecaPipelineMatchTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaPipelineMatch.moc"
