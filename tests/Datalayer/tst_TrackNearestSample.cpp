// Lookups "at or next to" a sample number near the places where a track
// cuts its chunk files: the answer must not depend on where the cuts are.
#include "support/LogCapture.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

constexpr quint32 kNone = 7777;
constexpr quint32 kAny = 4294967295u;

// Capacity 4; the chunk boundaries lie in gaps of the sample numbers:
// chunk 0 holds 10, 12, 14, 16 | gap of 14 | chunk 1 30..33 | gap of 7 |
// chunk 2 40, 42, 44, 46.
const QList<quint32> kNumbers{10, 12, 14, 16, 30, 31, 32, 33, 40, 42, 44, 46};

int chunkHolding(quint32 n)
{
    return n < 30 ? 0 : n < 40 ? 1 : 2;
}

// The three-chunk track of one kind; with onDisk its chunks are saved and
// dropped from memory, so every lookup reads the chunk files.
std::unique_ptr<Track> threeChunkTrack(Track::TrackIDs id, bool onDisk)
{
    auto track = makeSmallChunkTrack(4, id);
    for (const quint32 n : kNumbers) {
        switch (track->getType()) {
        case Vector:
            track->AddVectorSample(n, QList<double>{double(n), -double(n)});
            break;
        case VariantMap:
            track->AddVariantMapSample(n, QVariantMap{{"n", n}});
            break;
        default:
            track->addScalarSample(n, n + 0.5);
            break;
        }
    }
    if (onDisk) {
        track->saveAndReleaseData();
        releasePass(track.get());
    }
    return track;
}

bool anyPinned(Track* track)
{
    for (TrackChunk* chunk : track->getTrackChunks()) {
        if (chunk->getUsageCount() != 0)
            return true;
    }
    return false;
}

} // namespace

class TrackNearestSampleTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { wipeData(); }

    // Without the mend a number in the gap between two chunks, after the
    // last sample or before the first found nothing, whatever the distance.
    void scalarLookupWasBlindAcrossChunkBoundaries_data()
    {
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<quint32>("maxDistance");
        QTest::addColumn<int>("direction");
        QTest::addColumn<quint32>("found");
        QTest::addColumn<bool>("exact");
        const int left = Track::Left;
        const int right = Track::Right;
        // Boundary 16 | 30: 17 and 29 lie 13 away from the other side.
        QTest::newRow("16|30 right of 17, distance 0") << 17u << 0u << right << kNone << false;
        QTest::newRow("16|30 right of 17, distance 1") << 17u << 1u << right << kNone << false;
        QTest::newRow("16|30 right of 17, distance the gap") << 17u << 14u << right << 30u << false;
        QTest::newRow("16|30 right of 17, distance one less") << 17u << 13u << right << kNone << false;
        QTest::newRow("16|30 left of 29, distance 0") << 29u << 0u << left << kNone << false;
        QTest::newRow("16|30 left of 29, distance 1") << 29u << 1u << left << kNone << false;
        QTest::newRow("16|30 left of 29, distance the gap") << 29u << 14u << left << 16u << false;
        QTest::newRow("16|30 left of 29, distance one less") << 29u << 13u << left << kNone << false;
        QTest::newRow("16|30 right of 29, distance 1") << 29u << 1u << right << kNone << false;
        QTest::newRow("16|30 right of 29, distance 2") << 29u << 2u << right << 30u << false;
        QTest::newRow("16|30 left of 17, distance 2") << 17u << 2u << left << 16u << false;
        QTest::newRow("16|30 exact at 30") << 30u << 0u << left << 30u << true;
        QTest::newRow("16|30 exact at 16") << 16u << 0u << right << 16u << true;
        // Boundary 33 | 40: 34 and 39 lie 6 away from the other side.
        QTest::newRow("33|40 right of 34, distance 0") << 34u << 0u << right << kNone << false;
        QTest::newRow("33|40 right of 34, distance 1") << 34u << 1u << right << kNone << false;
        QTest::newRow("33|40 right of 34, distance the gap") << 34u << 7u << right << 40u << false;
        QTest::newRow("33|40 right of 34, distance one less") << 34u << 6u << right << kNone << false;
        QTest::newRow("33|40 left of 39, distance 0") << 39u << 0u << left << kNone << false;
        QTest::newRow("33|40 left of 39, distance 1") << 39u << 1u << left << kNone << false;
        QTest::newRow("33|40 left of 39, distance the gap") << 39u << 7u << left << 33u << false;
        QTest::newRow("33|40 left of 39, distance one less") << 39u << 6u << left << kNone << false;
        QTest::newRow("33|40 right of 34, any distance") << 34u << kAny << right << 40u << false;
        // After the last sample and before the first.
        QTest::newRow("after the last, left, within") << 50u << 5u << left << 46u << false;
        QTest::newRow("after the last, left, too far") << 50u << 4u << left << kNone << false;
        QTest::newRow("after the last, right") << 47u << kAny << right << kNone << false;
        QTest::newRow("before the first, right, within") << 5u << 6u << right << 10u << false;
        QTest::newRow("before the first, right, too far") << 5u << 5u << right << kNone << false;
        QTest::newRow("before the first, left") << 9u << kAny << left << kNone << false;
        // Answers inside one chunk stay as they were.
        QTest::newRow("inside chunk 0, left") << 13u << 2u << left << 12u << false;
        QTest::newRow("inside chunk 0, right") << 13u << 2u << right << 14u << false;
        QTest::newRow("inside chunk 2, too far") << 43u << 1u << left << kNone << false;
    }
    void scalarLookupWasBlindAcrossChunkBoundaries()
    {
        QFETCH(quint32, asked);
        QFETCH(quint32, maxDistance);
        QFETCH(int, direction);
        QFETCH(quint32, found);
        QFETCH(bool, exact);
        for (const bool onDisk : {true, false}) {
            auto track = threeChunkTrack(Track::MS5637_PRESS, onDisk);
            QCOMPARE(track->getTrackChunks().size(), 3);
            bool gotExact = true;
            bool gotInexact = true;
            quint32 gotFound = kNone;
            const double value = track->getScalarSample(asked, &gotExact, &gotInexact, maxDistance,
                                                        Track::SearchDirection(direction), &gotFound);
            QCOMPARE(gotFound, found);
            QCOMPARE(value, found == kNone ? 0.0 : found + 0.5);
            QCOMPARE(gotExact, exact);
            QCOMPARE(gotInexact, found != kNone && !exact);
            // The chunk that answered was read from its file, and like any
            // lookup's chunk it is unpinned and can be released again.
            if (found != kNone)
                QVERIFY(chunksByNumber(track.get()).value(chunkHolding(found))->hasSamplesInMemory());
            QVERIFY(!anyPinned(track.get()));
            if (onDisk) {
                releasePass(track.get());
                QCOMPARE(track->currentSamplesLoaded(), quint64(0));
            }
        }
    }

    // Vectors and maps look towards lower numbers only. Their flags stay as
    // they were when nothing lies on that side.
    void vectorAndMapLookupsWereBlindAcrossChunkBoundaries_data()
    {
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<quint32>("maxDistance");
        QTest::addColumn<quint32>("found");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("inexact");
        QTest::newRow("16|30 left of 29, distance the gap") << 29u << 14u << 16u << false << true;
        QTest::newRow("16|30 left of 29, distance one less") << 29u << 13u << kNone << false << false;
        QTest::newRow("33|40 left of 39, distance the gap") << 39u << 7u << 33u << false << true;
        QTest::newRow("33|40 exact at 40") << 40u << 0u << 40u << true << false;
        QTest::newRow("after the last, within") << 50u << 5u << 46u << false << true;
        QTest::newRow("after the last, too far") << 50u << 4u << kNone << false << false;
        QTest::newRow("before the first: flags untouched") << 5u << kAny << kNone << true << true;
        QTest::newRow("inside chunk 1, left") << 32u << 2u << 32u << true << false;
    }
    void vectorAndMapLookupsWereBlindAcrossChunkBoundaries()
    {
        QFETCH(quint32, asked);
        QFETCH(quint32, maxDistance);
        QFETCH(quint32, found);
        QFETCH(bool, exact);
        QFETCH(bool, inexact);
        const QList<double> fallback{-1};
        auto vectors = threeChunkTrack(Track::MPU9250_ACC_XYZ_RAW, true);
        QCOMPARE(vectors->getTrackChunks().size(), 3);
        bool gotExact = true;
        bool gotInexact = true;
        const QList<double> vector = vectors->getVectorSample(asked, &gotExact, &gotInexact, maxDistance, fallback);
        QCOMPARE(vector, found == kNone ? fallback : (QList<double>{double(found), -double(found)}));
        QCOMPARE(gotExact, exact);
        QCOMPARE(gotInexact, inexact);
        QVERIFY(!anyPinned(vectors.get()));

        auto maps = threeChunkTrack(Track::USER_TAG_ONE, true);
        QCOMPARE(maps->getTrackChunks().size(), 3);
        gotExact = true;
        gotInexact = true;
        const QVariantMap map = maps->getVariantMapSample(asked, &gotExact, &gotInexact, maxDistance, {{"n", -1}});
        QCOMPARE(map.value("n").toInt(), found == kNone ? -1 : int(found));
        QCOMPARE(gotExact, exact);
        QCOMPARE(gotInexact, inexact);
    }

    // The neighbouring chunk's file is unreadable: the lookup finds nothing,
    // says so once in the log, and leaves the file and the track usable.
    void unreadableNeighbourFindsNothing_data()
    {
        QTest::addColumn<int>("broken");
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<int>("direction");
        QTest::newRow("right into chunk 1") << 1 << 17u << int(Track::Right);
        QTest::newRow("left after the last chunk") << 2 << 50u << int(Track::Left);
        QTest::newRow("right before the first chunk") << 0 << 5u << int(Track::Right);
    }
    void unreadableNeighbourFindsNothing()
    {
        QFETCH(int, broken);
        QFETCH(quint32, asked);
        QFETCH(int, direction);
        auto track = threeChunkTrack(Track::MS5637_PRESS, true);
        const QString path = chunkPath(Track::MS5637_PRESS, quint32(broken));
        QVERIFY(quelto::test::writeFile(path, QByteArrayLiteral("not a chunk")));
        quelto::test::LogCapture log;
        bool exact = true;
        bool inexact = true;
        quint32 found = kNone;
        QCOMPARE(track->getScalarSample(asked, &exact, &inexact, kAny, Track::SearchDirection(direction), &found), 0.0);
        QVERIFY(!exact && !inexact);
        QCOMPARE(found, kNone);
        QCOMPARE(log.count(" failed to load chunk!", QtCriticalMsg), 1);
        QVERIFY(!anyPinned(track.get()));
        QCOMPARE(quelto::test::readFile(path), QByteArrayLiteral("not a chunk"));
        // The other chunks still answer.
        QCOMPARE(track->getScalarSample(broken == 1 ? 40 : 30, nullptr, nullptr, 0, Track::Left, nullptr),
                 broken == 1 ? 40.5 : 30.5);
    }

    // What an exporter at tolerance 10 asks for each row of a 250000-sample
    // track whose chunk boundaries at 100000 and 200000 fall into gaps of
    // seven numbers. Without the mend rows 99997..100002 and
    // 199997..200002 came back empty in one direction or the other.
    void toleranceTenLookupsLostRowsAtChunkBoundaries()
    {
        {
            auto track = makeSmallChunkTrack(100000);
            for (quint32 n = 0; n < 250000; ++n) {
                if ((n >= 99997 && n <= 100002) || (n >= 199997 && n <= 200002))
                    continue;
                if (n == 100003 || n == 200003)
                    track->startNewChunk();
                track->addScalarSample(n, n * 0.5);
            }
            track->saveAndReleaseData();
        }
        auto track = readTrack(Track::MS5637_PRESS);
        QVERIFY(track);
        QCOMPARE(track->getTrackChunks().size(), 3);
        QCOMPARE(track->getMinSampleNumber(), 0u);
        QCOMPARE(chunksByNumber(track.get()).value(0)->getMaxSample(), 99996u);
        QCOMPARE(chunksByNumber(track.get()).value(1)->getMinSample(), 100003u);
        QCOMPARE(chunksByNumber(track.get()).value(2)->getMinSample(), 200003u);

        QStringList empty;
        for (const Track::SearchDirection direction : {Track::Left, Track::Right}) {
            for (quint32 n = 0; n < 250000; ++n) {
                bool exact = false;
                bool inexact = false;
                quint32 found = kAny;
                const double value = track->getScalarSample(n, &exact, &inexact, 10, direction, &found);
                const bool good = (exact || inexact) && found != kAny && value == found * 0.5
                                  && (direction == Track::Left ? found <= n : found >= n);
                if (!good && empty.size() < 10)
                    empty.append(QString::number(n) + (direction == Track::Left ? " left" : " right"));
            }
        }
        QVERIFY2(empty.isEmpty(), qPrintable(empty.join(", ")));
    }
};

QUELTO_TEST_CLASS(TrackNearestSampleTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackNearestSample.moc"
