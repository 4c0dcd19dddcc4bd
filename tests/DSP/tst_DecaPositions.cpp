// The positioning stages of the UWB processor on small hand-made inputs:
// anchor-pair identifiers, the solves per reference anchor, the combination
// of the references, the forward smoothing windows and the player
// positions with their heat-map points.
#include "OpenDecaProcessor.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "DSP/heatmap/HeatMapper.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"
#include "support/UwbMatchGenerator.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using quelto::test::UwbMatchGenerator;

namespace {

using Samples = QList<QList<double>>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Index r - 1 holds the track of reference anchor r, and the tests index by that rule, so the
// order has to follow the anchor numbers 1 to 6.
const QList<Track::TrackIDs> kReferenceTracks = {Track::DW1000_3DPOSITION_REF1, Track::DW1000_3DPOSITION_REF2,
                                                 Track::DW1000_3DPOSITION_REF3, Track::DW1000_3DPOSITION_REF4,
                                                 Track::DW1000_3DPOSITION_REF5, Track::DW1000_3DPOSITION_REF6};

UwbMatchGenerator::Config tinyMatch()
{
    UwbMatchGenerator::Config config;
    config.seconds = 0.1;
    return config;
}

// A processor over the generator's place, anchors, tags and kits, without
// time stamps: the tests hand stage 3 its input directly.
struct PositionRig
{
    // Members are built in this order and destroyed in reverse. The processor is handed pointers
    // to the generator's devices and to the fixture's measurement, so it has to be declared last
    // in order to go first.
    UwbMatchGenerator gen{tinyMatch()};
    ProcessingFixture f;
    OpenDecaProcessor p;

    explicit PositionRig(quint64 id)
        : f(id, 2)
    {
        QList<QList<QueltoteDevice*>> kitTags;
        for (DecaKit* kit : gen.kits())
            kitTags << kit->getTags();
        p.useDevices(gen.anchors(), kitTags);
        p.setInputMeasurement(f.measurement());
        AnchorPositionMap positions;
        for (QueltoteDevice* anchor : gen.anchors())
            positions.insert(anchor->getDevicePosition(), anchor->getDeviceLocation());
        p.useAnchorPositions(positions);
        p.usePlayers(gen.kits(), gen.place());
        // Stage 3 skips a tag without position tracks and makes none for it, so the six reference
        // tracks and the combined one are created here beforehand. The smoothed tracks are not;
        // the tests that need them create them.
        for (quint8 tag : gen.tagAddresses()) {
            TrackList* list = f.measurement()->getTrackList(gen.tagSerial(tag));
            for (Track::TrackIDs trackId : kReferenceTracks)
                list->getTrackById(trackId, true);
            list->getTrackById(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, true);
        }
    }

    QVector3D anchorAt(quint8 position) const
    {
        for (QueltoteDevice* anchor : gen.anchors()) {
            if (anchor->getDevicePosition() == position)
                return anchor->getDeviceLocation();
        }
        // A number that no anchor carries ends at the origin, which addSlot would use like a real
        // place, so `hearing` may list just numbers the generator has.
        return QVector3D();
    }

    // What stage 2 gives for a tag at `at` heard by `hearing` in slot seq,
    // and the time master heard by every anchor.
    void addSlot(TdoaResMap* distances, TagAnchorArrivalMap* compensated, quint8 tag, quint32 seq, QPointF at,
                 const QList<quint8>& hearing)
    {
        // Ranges are taken in the plane. The value for reference r and other anchor b is how much
        // farther the tag is from b than from r, less the same difference seen from the origin,
        // where the time master stands. With r at (0, 105), b at (-34, 105) and the tag at (0,
        // 50): (64.66 - 55) - (110.37 - 105) = 4.29 m.
        const auto range = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
        // The pairs are ordered: (r, b) and (b, r) both get a value, with opposite signs. So n
        // hearing anchors give n * (n - 1) entries, 12 for four, and each of them is the reference
        // of n - 1 values.
        for (quint8 r : hearing) {
            for (quint8 b : hearing) {
                if (b == r)
                    continue;
                const QPointF ar = anchorAt(r).toPointF();
                const QPointF ab = anchorAt(b).toPointF();
                // The key packs reference, other anchor and tag into one byte each, the form
                // calcAnchorPairTagId gives: reference 1, other 2 and tag 7 make (1 * 256 + 2) *
                // 256 + 7 = 66055.
                const double value = (range(at, ab) - range(at, ar)) - (range(ab, QPointF()) - range(ar, QPointF()));
                (*distances)[(quint32(r) * 256 + b) * 256 + tag].insert(seq, value);
            }
        }
        // The time master gets an entry at six anchors, whichever of them heard the tag, because
        // stage 3 writes nothing when sender 255 is missing. A stamp of 0 is enough, since the
        // range differences already carry the geometry.
        for (quint8 a = 1; a <= 6; ++a)
            (*compensated)[255][a].insert(seq, 0);
    }

    // The last argument creates a missing track, so asking through this helper leaves a track
    // behind. A check that no track exists has to use containsTrack on the list instead.
    Track* track(quint8 tag, Track::TrackIDs trackId) const
    {
        return f.measurement()->getTrackList(gen.tagSerial(tag))->getTrackById(trackId, true);
    }
    // Gives the vector stored at exactly seq and an empty list otherwise, so that a neighbouring
    // sample returned as an inexact match is not taken for a result.
    QList<double> sampleAt(quint8 tag, Track::TrackIDs trackId, quint32 seq) const
    {
        bool exact = false;
        bool inexact = false;
        const QList<double> v = track(tag, trackId)->getVectorSample(seq, &exact, &inexact, 0, QList<double>());
        return exact ? v : QList<double>();
    }
};

// The pitch measures have to equal the QSizeF(68, 105) given to initHeatmap, since the tests work
// out the expected pixels as metres times this factor.
int heatmapFactor()
{
    return heatmapPixelsPerMetre(68.0, 105.0, DecaKit::kHeatmapPixels);
}

} // namespace

class DecaPositionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    // Qt Test calls this after each test function and each data row, while its two neighbours run
    // once around the whole class. The drain thus stands between one row's fixture and the next.
    void cleanup() { quelto::test::drainStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void identifiersAndPairs()
    {
        OpenDecaProcessor p;
        AnchorPositionMap positions{{1, QVector3D(-34, 105, 0)}, {2, QVector3D(0, 105, 0)}};
        p.useAnchorPositions(positions);
        AnchorPair pair;
        pair.first.anchorNumber = 1;
        pair.second.anchorNumber = 2;
        QCOMPARE(p.calcAnchorPairId(pair), quint16(0x102));
        QCOMPARE(p.calcAnchorPairTagId(p.calcAnchorPairId(pair), 7), quint32(66055));

        AnchorPairMap pairs;
        // Six anchors with reference 2: the reference comes first in every pair and is not paired
        // with itself, so five pairs result and 0x202 is absent.
        p.formAnchorPairsPipe(&pairs, 6, 2);
        QCOMPARE(pairs.keys(), QList<quint16>({0x201, 0x203, 0x204, 0x205, 0x206}));
        QCOMPARE(pairs.value(0x201).first.anchorPosition, QVector3D(0, 105, 0));
        QCOMPARE(pairs.value(0x201).second.anchorPosition, QVector3D(-34, 105, 0));
        // Anchors without a location count as the origin.
        QCOMPARE(pairs.value(0x206).second.anchorPosition, QVector3D(0, 0, 0));
        p.formAnchorPairs(6, 3);
        QCOMPARE(p.ownPairs().keys(), QList<quint32>({0x301, 0x302, 0x304, 0x305, 0x306}));
        // The second call starts the processor's own pairs anew; had it added to those of
        // reference 3, ten would be held.
        p.formAnchorPairs(6, 1);
        QCOMPARE(p.ownPairs().size(), 5);
    }

    void rangeDifferencesSubtractTheTimeMaster()
    {
        ProcessingFixture f(0x9a0e10, 2);
        OpenDecaProcessor p;
        QueltoteDevice* tag = p.addTag(9);
        p.finishDevices();
        // Clock ticks per second over the speed of light in metres per second: about 213.14 ticks
        // to the metre.
        const double ticksPerMetre = 63897763560.0 / 299792458.0;
        TagAnchorArrivalMap map;
        // Tag 9 heard by anchors 1 and 2 at slots 5..7, the time master at 5 and 7.
        map[9][1] = ArrivalMap{{5, 1000}, {6, 2000}, {7, 3000}};
        map[9][2] = ArrivalMap{{5, 1500}, {6, 2600}, {7, 3100}};
        // The time master lacks slot 6, so the tag's stamps of that slot have nothing to be set
        // against and the result keeps slots 5 and 7.
        map[255][1] = ArrivalMap{{5, 100}, {7, 200}};
        map[255][2] = ArrivalMap{{5, 400}, {7, 300}};
        quelto::test::LogCapture& log = f.log();
        log.clear();
        const TdoaResMap result = p.calcTDOApipe(map, QList<QueltoteDevice*>{tag});
        const quint32 id12 = p.calcAnchorPairTagId(0x102, 9);
        const quint32 id21 = p.calcAnchorPairTagId(0x201, 9);
        QCOMPARE(result.keys(), QList<quint32>({id12, id21}));
        QCOMPARE(result.value(id12).keys(), QList<quint32>({5, 7}));
        // The tag reached anchor 2 later than anchor 1 by 500 ticks, the time master by 300. The
        // remaining 200 ticks are 200 / 213.14 = 0.94 m. In slot 7 both differences are 100, so
        // the result is 0.
        QCOMPARE(result.value(id12).value(5), ((1500 - 1000) - (400 - 100)) / ticksPerMetre);
        QCOMPARE(result.value(id12).value(7), ((3100 - 3000) - (300 - 200)) / ticksPerMetre);
        QCOMPARE(result.value(id21).value(5), -result.value(id12).value(5));
        // Every other pair misses an anchor: one line per pair and sender.
        QVERIFY(log.contains("not all necessary data for Tdoa (tag,anchorA,anchorB: ) 9,1,3"));
        QVERIFY(log.contains("not all necessary data for Tdoa (tag,anchorA,anchorB: ) 255,3,4"));
        // Six anchors make 30 ordered pairs. Two of them, (1, 2) and (2, 1), are complete, which
        // leaves 28 lines for the tag and 28 for the time master.
        QCOMPARE(log.count("not all necessary data for Tdoa"), 2 * 28);

        // Stamps that lie further apart than a 64-bit difference holds.
        ArrivalMap far{{1, std::numeric_limits<qint64>::max()}, {2, 10}};
        ArrivalMap near{{1, -10}, {2, 4}, {3, 1}};
        // Slot 1 would give the largest 64-bit value plus 10, which overflows, so it is dropped.
        // Slot 2 gives 10 - 4 = 6. Slot 3 is dropped because one side lacks it.
        QCOMPARE(p.vectorDifference(&far, &near), (ArrivalMap{{2, 6}}));
    }

    // Stage 3 on hand-made range differences of one tag in one slot: which
    // solver each reference uses (its residual count), the positions, the
    // combination and what a failed solve leaves.
    void solvesPerReference_data()
    {
        QTest::addColumn<QList<quint8>>("hearing");
        // 0 leaves the values as they are; another number turns the values that have this anchor
        // as reference into NaN.
        QTest::addColumn<int>("nanReference");
        QTest::addColumn<QList<int>>("residualCounts"); // per reference 1..6; -1 none

        // clang-format off
        QTest::newRow("reference and three others: solver for 3")
            << QList<quint8>{1, 2, 3, 4} << 0 << QList<int>{3, 3, 3, 3, -1, -1};
        // Each reference has two range differences here, too few for a solve, so the combined
        // track stays empty as well.
        QTest::newRow("reference and two others: no solve")
            << QList<quint8>{1, 2, 3} << 0 << QList<int>{-1, -1, -1, -1, -1, -1};
        QTest::newRow("all six: solver for 5")
            << QList<quint8>{1, 2, 3, 4, 5, 6} << 0 << QList<int>{5, 5, 5, 5, 5, 5};
        // Values with 2 as the other anchor stay valid, so the remaining five references still
        // solve with five residuals.
        QTest::newRow("NaN values for reference 2 wrote the origin without the mend")
            << QList<quint8>{1, 2, 3, 4, 5, 6} << 2 << QList<int>{5, -1, 5, 5, 5, 5};
        // clang-format on
    }
    void solvesPerReference()
    {
        QFETCH(QList<quint8>, hearing);
        QFETCH(int, nanReference);
        QFETCH(QList<int>, residualCounts);
        PositionRig rig(0x9a0e11);
        const QPointF truth(7.5, 33.0);
        const quint32 seq = 500;
        TdoaResMap distances;
        TagAnchorArrivalMap compensated;
        rig.addSlot(&distances, &compensated, 3, seq, truth, hearing);
        if (nanReference) {
            for (auto it = distances.begin(); it != distances.end(); ++it) {
                // Shifting off the two low bytes leaves the reference: 0x020103 >> 16 = 2. The
                // insert replaces the value at the same slot, so the slot stays present and holds
                // NaN instead of being absent.
                if ((it.key() >> 16) == quint32(nanReference))
                    it->insert(seq, kNaN);
            }
        }
        // Stage 3 takes its work from queue2 as a pair of range differences and compensated
        // stamps. It is called directly here, so the tracks can be read as soon as it returns.
        rig.p.queue2().enqueue(qMakePair(distances, compensated));
        rig.p.runStage3();
        QVERIFY(rig.p.queue2().isEmpty());

        for (int r = 1; r <= 6; ++r) {
            const QList<double> v = rig.sampleAt(3, kReferenceTracks.at(r - 1), seq);
            if (residualCounts.at(r - 1) < 0) {
                QVERIFY2(v.isEmpty(), qPrintable(QString("reference %1 wrote a position").arg(r)));
                continue;
            }
            // A stored position is x, y, z, the number n of residuals and then the n residuals, so
            // three residuals make a list of 7 and five a list of 9.
            QCOMPARE(v.size(), 4 + residualCounts.at(r - 1));
            QCOMPARE(v.at(3), double(residualCounts.at(r - 1)));
            QVERIFY2(std::fabs(v.at(0) - truth.x()) < 1e-6 && std::fabs(v.at(1) - truth.y()) < 1e-6,
                     qPrintable(QString("reference %1: %2, %3").arg(r).arg(v.at(0)).arg(v.at(1))));
            QCOMPARE(v.at(2), 0.0);
        }
        const QList<double> combined = rig.sampleAt(3, Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, seq);
        // One solved reference is enough for a combined position, so it is missing just where six
        // counts are -1.
        if (residualCounts.count(-1) == 6) {
            QVERIFY(combined.isEmpty());
        } else {
            QCOMPARE(combined.size(), 3);
            QVERIFY(std::fabs(combined.at(0) - truth.x()) < 1e-6);
            QVERIFY(std::fabs(combined.at(1) - truth.y()) < 1e-6);
        }
        // Other tags had no values.
        QVERIFY(rig.sampleAt(1, Track::DW1000_3DPOSITION_REF1, seq).isEmpty());
    }

    void missingPairValueIsLoggedWithThePairId()
    {
        PositionRig rig(0x9a0e12);
        TdoaResMap distances;
        TagAnchorArrivalMap compensated;
        // Anchor 2 does not hear the tag, so reference 1 looks for the pair with it in vain, but
        // solves with the three values of anchors 3, 4 and 5.
        rig.addSlot(&distances, &compensated, 3, 77, QPointF(-3, 50), {1, 3, 4, 5});
        rig.f.log().clear();
        rig.p.queue2().enqueue(qMakePair(distances, compensated));
        rig.p.runStage3();
        // The pair id is printed in hexadecimal, 102 for 258, while slot and tag are decimal.
        QVERIFY(rig.f.log().contains(" Seq:  77 of Tag 3  not found on anchor:  102"));
        QCOMPARE(rig.f.log().count("of Tag 3  not found on anchor:  102"), 1);
        // value(3) yields 0 for an empty list instead of reading past its end, so a lacking solve
        // shows as a failed comparison.
        QCOMPARE(rig.sampleAt(3, Track::DW1000_3DPOSITION_REF1, 77).value(3), 3.0);
        QVERIFY(rig.f.log().contains(" Tag  3  seq:  77  x:"));
    }

    void stage3WithoutTimeMasterWritesNothing()
    {
        PositionRig rig(0x9a0e13);
        TdoaResMap distances;
        TagAnchorArrivalMap compensated;
        rig.addSlot(&distances, &compensated, 3, 10, QPointF(1, 20), {1, 2, 3, 4, 5, 6});
        // Two forms of absence are queued: an entry of sender 255 that names no anchor, and no
        // such entry. The range differences are complete in both, so the lacking time master alone
        // stops the writing.
        TagAnchorArrivalMap noAnchors;
        noAnchors[255] = AnchorArrivalMap();
        rig.p.queue2().enqueue(qMakePair(distances, noAnchors));
        rig.p.queue2().enqueue(qMakePair(distances, TagAnchorArrivalMap()));
        rig.p.runStage3();
        rig.p.runStage3();
        QVERIFY(rig.p.queue2().isEmpty());
        QCOMPARE(rig.track(3, Track::DW1000_3DPOSITION_REF1)->getNumberOfSamples(), quint64(0));
        // An empty queue is no fault either.
        rig.p.runStage3();
    }

    void combinationKeysByResidualSum_data()
    {
        // Each list is a reference sample: x, y, z, the residual count and the residuals. A
        // reference enters the combination under the sum of its absolute residuals.
        QTest::addColumn<Samples>("references"); // 1..6; empty: none
        // The 100 m limit works on each coordinate by itself. In the first row x = 150 falls out
        // and leaves 10, while both y values stay: (40 + 20) / 2 = 30.
        QTest::addColumn<QList<double>>("expected");

        // clang-format off
        QTest::newRow("x of 150 m left out, its y used")
            << Samples{{150, 40, 0, 1, 0.5}, {10, 20, 0, 1, 0.2}, {}, {}, {}, {}}
            << QList<double>{10, 30, 0};
        // 0.5 + 0.25 and 0.75 are the same sum. As the sum is the key, reference 5 takes the place
        // of reference 2 and the result is (3, 4), not the mean (2, 3).
        QTest::newRow("equal residual sums: the higher reference replaces")
            << Samples{{}, {1, 2, 0, 2, 0.5, -0.25}, {}, {}, {3, 4, 0, 1, -0.75}, {}}
            << QList<double>{3, 4, 0};
        QTest::newRow("no y below 100 m: nothing written")
            << Samples{{1, 150, 0, 0}, {}, {}, {}, {}, {}}
            << QList<double>{};
        // A list of three components has no residual count. {7, 8, 0, 0} has a count of 0 and
        // takes part with a sum of 0.
        QTest::newRow("three components or fewer skipped")
            << Samples{{}, {}, {5, 5, 0}, {7, 8, 0, 0}, {}, {}}
            << QList<double>{7, 8, 0};
        // The count claims nine residuals where the list holds one. Summing stops at the end of
        // the list, so both references take part: (2 + 4) / 2 = 3 and (2 + 6) / 2 = 4.
        QTest::newRow("residual count beyond the sample")
            << Samples{{2, 2, 0, 9, 1.0}, {4, 6, 0, 1, 3.0}, {}, {}, {}, {}}
            << QList<double>{3, 4, 0};
        // clang-format on
    }
    void combinationKeysByResidualSum()
    {
        QFETCH(Samples, references);
        QFETCH(QList<double>, expected);
        PositionRig rig(0x9a0e14);
        for (int r = 0; r < 6; ++r) {
            if (!references.at(r).isEmpty())
                rig.track(2, kReferenceTracks.at(r))->AddVectorSample(40, references.at(r));
        }
        // A sample next to the asked one is no hit.
        rig.track(2, Track::DW1000_3DPOSITION_REF6)->AddVectorSample(41, QList<double>{50, 50, 0, 0});
        TrackList* list = rig.f.measurement()->getTrackList(rig.gen.tagSerial(2));
        // The return value tells whether a position was written, so it has to agree with the track
        // read next.
        QCOMPARE(rig.p.calculateAllRefMedian(list, 40), !expected.isEmpty());
        QCOMPARE(rig.sampleAt(2, Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, 40), expected);
        QVERIFY(!rig.p.calculateAllRefMedian(nullptr, 40));
    }

    void medianAndAverage_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("median");
        QTest::addColumn<double>("average");
        // Sorted 1, 2, 3, 4, the index 4 / 2 = 2 gives 3, not the mean 2.5 of the two middle
        // values.
        QTest::newRow("even count: upper middle") << QList<double>{4, 1, 3, 2} << 3.0 << 2.5;
        QTest::newRow("one") << QList<double>{5} << 5.0 << 5.0;
        QTest::newRow("none") << QList<double>{} << 0.0 << 0.0;
        QTest::newRow("odd count") << QList<double>{-1, 9, 2} << 2.0 << 10.0 / 3.0;
    }
    void medianAndAverage()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, median);
        QFETCH(double, average);
        OpenDecaProcessor p;
        QCOMPARE(p.median(values), median);
        QCOMPARE(p.average(values), average);
    }

    void smoothingWindowsLookForward_data()
    {
        QTest::addColumn<quint32>("sourceFirst");
        QTest::addColumn<quint32>("sourceLast");
        QTest::addColumn<quint32>("destinationLast"); // 0: empty destination
        QTest::addColumn<bool>("mean");
        QTest::addColumn<QList<quint32>>("written");
        // The sample at k is built from source samples ahead of it. The numbers fit a window from
        // k to k + window, both included: for window 5 the six values have k + 3 as upper middle,
        // for window 7 the eight values have the mean k + 3.5.
        QTest::addColumn<double>("offset"); // value at k is k + offset

        // clang-format off
        QTest::newRow("highest 5, window 5: nothing")
            << 1u << 5u << 0u << false << QList<quint32>{} << 0.0;
        // Sample 0 is not written although the source has it. The end is exclusive: with highest
        // sample 12 and window 5, k stays below 12 - 5 = 7. With window 7, as in the mean row, it
        // stays below 5.
        QTest::newRow("empty destination starts at 1")
            << 0u << 12u << 0u << false << QList<quint32>{1, 2, 3, 4, 5, 6} << 3.0;
        QTest::newRow("continues after the destination")
            << 0u << 12u << 4u << false << QList<quint32>{5, 6} << 3.0;
        QTest::newRow("mean window")
            << 0u << 12u << 0u << true << QList<quint32>{1, 2, 3, 4} << 3.5;
        QTest::newRow("destination already at the end")
            << 0u << 12u << 6u << false << QList<quint32>{} << 0.0;
        // The first number written lies 5 below the source's first sample, 4294967280, because
        // that window is the first to reach it. The last stays below 4294967295 - 5.
        QTest::newRow("sample numbers near the top")
            << 4294967280u << 4294967295u << 0u << false
            << QList<quint32>{4294967275u, 4294967276u, 4294967277u, 4294967278u, 4294967279u, 4294967280u,
                              4294967281u, 4294967282u, 4294967283u, 4294967284u, 4294967285u, 4294967286u,
                              4294967287u, 4294967288u, 4294967289u}
            << 0.0;
        // clang-format on
    }
    void smoothingWindowsLookForward()
    {
        QFETCH(quint32, sourceFirst);
        QFETCH(quint32, sourceLast);
        QFETCH(quint32, destinationLast);
        QFETCH(bool, mean);
        QFETCH(QList<quint32>, written);
        QFETCH(double, offset);
        ProcessingFixture f(0x9a0e15, 2);
        Track* source = f.addEmptyTrack(0xb01, Track::DW1000_3DPOSITION_MEDIAN_ALL_REF);
        // The counter is 64 bits wide because a quint32 would wrap from 4294967295 to 0 and the
        // loop would not end in the row near the top.
        for (quint64 k = sourceFirst; k <= sourceLast; ++k)
            source->AddVectorSample(quint32(k), QList<double>{double(k), 2.0 * double(k), 1.0});
        Track* dest = f.addEmptyTrack(0xb01, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN);
        if (destinationLast)
            dest->AddVectorSample(destinationLast, QList<double>{0, 0, 0});
        OpenDecaProcessor p;
        const quint16 window = mean ? 7 : 5;
        if (mean)
            p.average3dTracks(source, dest, window);
        else
            p.median3dTracks(source, dest, window);
        // Reading starts behind the sample planted in the destination, so what is compared comes
        // from this run.
        QList<quint32> got = dest->getSampleNumbers(destinationLast ? destinationLast + 1 : 0);
        if (sourceFirst > 4294967000u) {
            // Near the top the windows hold the source's first samples only.
            QCOMPARE(got.size(), 4294967295u - 5u - 4294967275u);
            QCOMPARE(got.first(), 4294967275u);
            QCOMPARE(got.last(), 4294967289u);
            return;
        }
        QCOMPARE(got, written);
        for (quint32 k : written) {
            bool exact = false;
            bool inexact = false;
            const QList<double> v = dest->getVectorSample(k, &exact, &inexact, 0, QList<double>());
            QCOMPARE(v, (QList<double>{k + offset, 2 * (k + offset), 1.0}));
        }
    }

    void smoothingOverThreeChunksReadsInsideItsRequest()
    {
        ProcessingFixture f(0x9a0e16, 2);
        f.addDevice(0xb01);
        // Two full chunks and 50 samples more make three chunks, so windows straddle two chunk
        // borders.
        const quint32 count = 2 * ProcessingFixture::kChunkSamples + 50;
        Track* source = f.addVectorTrack(0xb01, Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, 1, count, 1, [](quint32 k) {
            return QList<double>{double(k), 2.0 * k, 0.0};
        });
        QCOMPARE(source->getTrackChunks().size(), 3);
        Track* dest = f.addEmptyTrack(0xb01, Track::DW1000_3DPOSITION_SMOOTH_MEDIAN);
        const quelto::test::PinProbe probe = f.pinProbe();
        // If the probe had noted no chunks, an empty list of differences would prove nothing.
        QVERIFY(probe.notedChunks() >= 3);
        OpenDecaProcessor p;
        // The return value is the exclusive end, count - 5; the last sample written is one below
        // it.
        QCOMPARE(p.median3dTracks(source, dest, 5), count - 5);
        dest->saveAndReleaseData(); // the writer's own pin
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
        const QPair<QList<quint32>, QList<QList<double>>> got = dest->getVectorSamplePairs();
        QCOMPARE(quint32(got.first.size()), count - 6);
        for (int i = 0; i < got.first.size(); ++i) {
            const quint32 k = got.first.at(i);
            QCOMPARE(k, quint32(i + 1));
            // The last windows read the source's last chunk up to its end.
            if (got.second.at(i) != (QList<double>{k + 3.0, 2.0 * (k + 3), 0.0}))
                QFAIL(qPrintable(QString("sample %1").arg(k)));
        }
    }

    void playerPositionsAndHeatMapPoints()
    {
        PositionRig rig(0x9a0e17);
        // The kit without tags stands first in the list, so it also shows that such a kit does not
        // keep the later ones from being computed.
        DecaKit noTags(0xC77);
        QList<DecaKit*> kits{&noTags};
        kits << rig.gen.kits();
        rig.p.usePlayers(kits, rig.gen.place());
        for (DecaKit* kit : kits)
            kit->initHeatmap(QSizeF(68, 105));
        DecaKit* first = rig.gen.kits().first();
        const QList<QueltoteDevice*> tags = first->getTags();
        QCOMPARE(tags.size(), 2);
        const auto meanTrack = [&](QueltoteDevice* tag) {
            return rig.f.measurement()
                ->getTrackList(tag->getSerial())
                ->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, true);
        };
        // Tag 1 at (-1, -1), tag 2 at (1, 1) for sample numbers 1..3; tag 2
        // alone at 4 (tag 1's track ends at 3 so 4 is not reached yet).
        for (quint32 k = 1; k <= 3; ++k) {
            meanTrack(tags.at(0))->AddVectorSample(k, QList<double>{-1, -1, 0});
            meanTrack(tags.at(1))->AddVectorSample(k, QList<double>{1, 1, 0});
        }
        meanTrack(tags.at(1))->AddVectorSample(4, QList<double>{5, 5, 0});
        rig.p.calculatePlayerPositions(kits);

        Measurement* m = rig.f.measurement();
        // The player's track is filed under the kit's id, not under a tag's serial. No create flag
        // is given, so a track found here was made by the calculation.
        Track* player = m->getTrackList(first->getID())->getTrackById(Track::DW1000_3DPOSITION);
        QVERIFY(player);
        QCOMPARE(player->getSampleNumbers(), QList<quint32>({1, 2, 3}));
        bool exact = false;
        bool inexact = false;
        QCOMPARE(player->getVectorSample(2, &exact, &inexact, 0, QList<double>()), (QList<double>{0, 0, 0}));
        const int factor = heatmapFactor();
        QVERIFY(factor > 0);
        // (0, 0) on 68 x 105 m is the point (34, 105).
        QCOMPARE(first->heatmapCount(34 * factor, 105 * factor), 3);
        QCOMPARE(noTags.heatmapCount(34 * factor, 105 * factor), 0);
        Track* none = m->getTrackList(noTags.getID())->getTrackById(Track::DW1000_3DPOSITION);
        QVERIFY(!none || none->getNumberOfSamples() == 0);
        // The second kit's tags have no mean track: skipped.
        Track* second = m->getTrackList(rig.gen.kits().at(1)->getID())->getTrackById(Track::DW1000_3DPOSITION);
        QVERIFY(!second || second->getNumberOfSamples() == 0);
    }

    void aSecondRunCountsTheLastPlayerSampleTwiceWithoutTheMend()
    {
        PositionRig rig(0x9a0e18);
        DecaKit* kit = rig.gen.kits().first();
        kit->initHeatmap(QSizeF(68, 105));
        rig.p.usePlayers({kit}, rig.gen.place());
        rig.p.setLiveFlag(true);
        QList<Track*> means;
        for (QueltoteDevice* tag : kit->getTags())
            means << rig.f.measurement()
                         ->getTrackList(tag->getSerial())
                         ->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, true);
        // The kit's tags get the same vector, so their mean, and with it the player position, is
        // (x, 10).
        const auto addSlot = [&](quint32 k, double x) {
            for (Track* mean : means)
                mean->AddVectorSample(k, QList<double>{x, 10, 0});
        };
        addSlot(1, 0);
        addSlot(2, 1);
        rig.p.calculatePlayerPositions({kit});
        // The last sample changes before the next run (a later run may
        // refine it); the next run computes it again and adds slot 3.
        addSlot(2, 1);
        addSlot(3, 2);
        rig.p.calculatePlayerPositions({kit});
        const int f = heatmapFactor();
        // y = 10 lies at 105 - 10 = 95, and x = 0, 1, 2 lie at 34, 35 and 36. Slot 2 is stored
        // again before the second run, yet its point may count once.
        QCOMPARE(kit->heatmapCount(34 * f, 95 * f), 1);
        QCOMPARE(kit->heatmapCount(35 * f, 95 * f), 1);
        QCOMPARE(kit->heatmapCount(36 * f, 95 * f), 1);
        Track* player = rig.f.measurement()->getTrackList(kit->getID())->getTrackById(Track::DW1000_3DPOSITION);
        QCOMPARE(player->getSampleNumbers(), QList<quint32>({1, 2, 3}));
    }

    void tagsWithoutTracksAndAPlaceOfSizeZero()
    {
        PositionRig rig(0x9a0e19);
        // Tag 9 has no position tracks: skipped, none made for it.
        QueltoteDevice* stray = rig.p.addTag(9);
        TdoaResMap distances;
        TagAnchorArrivalMap compensated;
        // Both calls fill the same maps at slot 30, with keys that differ in the low byte, the
        // tag. Tag 1 has to be solved as usual next to the skipped tag 9.
        rig.addSlot(&distances, &compensated, 9, 30, QPointF(0, 50), {1, 2, 3, 4, 5, 6});
        rig.addSlot(&distances, &compensated, 1, 30, QPointF(2, 40), {1, 2, 3, 4, 5, 6});
        DecaPlace flat(0xF1A7);
        flat.setDecaPlaceSize(QSizeF(0, 0));
        DecaKit* kit = rig.gen.kits().first();
        kit->initHeatmap(flat.getDecaPlaceSize());
        // A size of zero leaves the picture null, so the calculation below has to write the
        // position without drawing.
        QVERIFY(kit->getHeatmap().isNull());
        rig.p.usePlayers({kit}, &flat);
        rig.p.queue2().enqueue(qMakePair(distances, compensated));
        rig.p.runStage3();
        TrackList* strayList = rig.f.measurement()->getTrackList(stray->getSerial());
        QVERIFY(!strayList->containsTrack(Track::DW1000_3DPOSITION_REF1));
        QVERIFY(!strayList->containsTrack(Track::DW1000_3DPOSITION_MEDIAN_ALL_REF));
        QCOMPARE(rig.sampleAt(1, Track::DW1000_3DPOSITION_REF1, 30).value(3), 5.0);
        QCOMPARE(rig.sampleAt(1, Track::DW1000_3DPOSITION_MEDIAN_ALL_REF, 30).size(), 3);
        // A player position on a pitch without a picture: written, no point.
        for (QueltoteDevice* tag : kit->getTags())
            rig.f.measurement()
                ->getTrackList(tag->getSerial())
                ->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, true)
                ->AddVectorSample(30, QList<double>{1, 2, 0});
        rig.p.calculatePlayerPositions({kit});
        Track* player = rig.f.measurement()->getTrackList(kit->getID())->getTrackById(Track::DW1000_3DPOSITION);
        QCOMPARE(player->getSampleNumbers(), QList<quint32>{30});
        QVERIFY(kit->getHeatmap().isNull());
    }
};

QUELTO_TEST_CLASS(DecaPositionsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaPositions.moc"
