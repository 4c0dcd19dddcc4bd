// Queries of a track: chunk choice, ranges across chunks, counts from
// headers, removal, extremes, and the pins of data requests.
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

// Capacity 5: chunk 0 holds 10..14, chunk 1 20..24, chunk 2 30, 32, .., 38.
std::unique_ptr<Track> gappedTrack()
{
    // Five numbers fill a chunk, so 20 opens chunk 1 and 30 opens chunk 2: the gaps 15..19 and
    // 25..29 lie exactly on the chunk cuts.
    auto track = makeSmallChunkTrack(5);
    for (quint32 n : {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 32, 34, 36, 38})
        track->addScalarSample(n, n / 10.0);
    return track;
}

// Capacity 5, samples 0..count-1, saved and released from memory.
std::unique_ptr<Track> releasedTrack(quint32 count)
{
    auto track = makeSmallChunkTrack(5);
    for (quint32 n = 0; n < count; ++n)
        track->addScalarSample(n, n);
    // The order matters: saving also ends the writer's pin on the last chunk, and the release pass
    // drops only chunks that nobody pins.
    track->saveAndReleaseData();
    releasePass(track.get());
    return track;
}

// Pin counts by position in getTrackChunks(), so a test can compare the state of the whole track
// with one list.
QList<quint32> usage(Track* track)
{
    QList<quint32> counts;
    for (TrackChunk* chunk : track->getTrackChunks())
        counts.append(chunk->getUsageCount());
    return counts;
}

} // namespace

// The class has no fields; each test builds its own tracks. Qt Test pairs a slot with its table
// through the _data suffix, and every QFETCH needs a column of the same name and type.
class TrackQueriesTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, so rows that
    // save the same track type do not build on each other.
    void init() { wipeData(); }

    void chunkChoice_data()
    {
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<quint32>("maxDistance");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("inexact");
        QTest::addColumn<quint32>("found");
        // The largest quint32, so that the distance never decides the result and only the
        // direction does.
        const quint32 any = 4294967295u;
        // The value gotFound is preset to below. A miss must leave it alone, and no sample has
        // this number.
        const quint32 none = 7777;
        QTest::newRow("before the first sample") << 5u << any << int(Track::Left) << 0.0 << false << false << none;
        QTest::newRow("first sample") << 10u << 0u << int(Track::Left) << 1.0 << true << false << 10u;
        QTest::newRow("inside chunk 1") << 22u << 0u << int(Track::Left) << 2.2 << true << false << 22u;
        QTest::newRow("key of chunk 2") << 30u << 0u << int(Track::Right) << 3.0 << true << false << 30u;
        // A number in the gap between two chunks finds the nearest sample on
        // its side in either chunk.
        QTest::newRow("gap between chunks, left") << 17u << any << int(Track::Left) << 1.4 << false << true << 14u;
        // The nearest number on the right is 20, the first of chunk 1, and its value is 20 / 10.0
        // = 2.0.
        QTest::newRow("gap between chunks, right") << 17u << any << int(Track::Right) << 2.0 << false << true << 20u;
        QTest::newRow("within chunk 2, left") << 33u << 2u << int(Track::Left) << 3.2 << false << true << 32u;
        QTest::newRow("within chunk 2, right") << 33u << 2u << int(Track::Right) << 3.4 << false << true << 34u;
        // The limit is exclusive: 32 is exactly 1 away from 33 and is still refused at distance 1,
        // while distance 2 above accepts it. An exact hit needs no distance at all.
        QTest::newRow("within chunk 2, too far") << 33u << 1u << int(Track::Left) << 0.0 << false << false << none;
        QTest::newRow("last sample") << 38u << 0u << int(Track::Left) << 3.8 << true << false << 38u;
        QTest::newRow("after the last sample") << 39u << any << int(Track::Left) << 3.8 << false << true << 38u;
    }
    void chunkChoice()
    {
        QFETCH(quint32, asked);
        QFETCH(quint32, maxDistance);
        QFETCH(int, direction);
        QFETCH(double, value);
        QFETCH(bool, exact);
        QFETCH(bool, inexact);
        QFETCH(quint32, found);
        auto track = gappedTrack();
        // Both flags start true, so a miss passes only if the lookup itself writes false.
        bool gotExact = true;
        bool gotInexact = true;
        quint32 gotFound = 7777;
        QCOMPARE(track->getScalarSample(asked, &gotExact, &gotInexact, maxDistance, Track::SearchDirection(direction),
                                        &gotFound),
                 value);
        QCOMPARE(gotExact, exact);
        QCOMPARE(gotInexact, inexact);
        QCOMPARE(gotFound, found);

        // The same choice for vectors and maps, which answer their default on a miss.
        auto vector = makeSmallChunkTrack(5, Track::MPU9250_ACC_XYZ_RAW);
        auto tags = makeSmallChunkTrack(5, Track::USER_TAG_ONE);
        // Same numbers and same capacity as gappedTrack(), so the chunk cuts fall in the same
        // places.
        for (quint32 n : {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 30, 32, 34, 36, 38}) {
            vector->AddVectorSample(n, QList<double>{n / 10.0});
            tags->AddVariantMapSample(n, QVariantMap{{"n", n / 10.0}});
        }
        // These two lookups take no direction and look only towards lower numbers. An inexact hit
        // on the right is therefore checked by neither branch below: for 17 the scalar lookup
        // answers 2.0 from sample 20, but these would turn to 14.
        const bool hitLeft = (exact || inexact) && (exact || direction == Track::Left);
        const QList<double> vectorValue = vector->getVectorSample(asked, nullptr, nullptr, maxDistance, {-1});
        const QVariantMap mapValue = tags->getVariantMapSample(asked, nullptr, nullptr, maxDistance, {{"n", -1}});
        if (hitLeft) {
            QCOMPARE(vectorValue, QList<double>{value});
            QCOMPARE(mapValue.value("n").toDouble(), value);
        } else if (!exact && !inexact) {
            QCOMPARE(vectorValue, QList<double>{-1});
            QCOMPARE(mapValue.value("n").toDouble(), -1.0);
        }
    }

    void emptyTrack()
    {
        auto track = makeTrack(Track::MS5637_PRESS);
        bool exact = true;
        bool inexact = true;
        QCOMPARE(track->getScalarSample(0, &exact, &inexact, 4294967295u, Track::Left, nullptr), 0.0);
        QVERIFY(!exact && !inexact);
        QCOMPARE(track->getVectorSample(0, nullptr, nullptr, 10, {7}), QList<double>{7});
        QVERIFY(track->getScalarSamplePairs().first.isEmpty());
        QVERIFY(track->getVectorSamplePairs().first.isEmpty());
        QVERIFY(track->getVariantMapSamplePairs().first.isEmpty());
        QCOMPARE(track->getNumberOfSamples(), quint64(0));
        // An empty track answers 0 for both ends, just as a track holding only sample 0 would.
        // Only the count tells the two apart.
        QCOMPARE(track->getMinSampleNumber(), 0u);
        QCOMPARE(track->getMaxSampleNumber(), 0u);
        // With no chunk to pin, both calls must do nothing, and above all must not create a chunk.
        track->requestData(0, 100);
        track->releaseData(0, 100);
        QVERIFY(track->getTrackChunks().isEmpty());
    }

    void rangeAcrossChunks_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("last");
        // Chunk 1 holds 5..9 and chunk 3 holds 15..19, so the result joins the end of one, all of
        // chunk 2 and the start of the other.
        QTest::newRow("inside chunk 1 to inside chunk 3") << 7u << 18u << 7u << 18u;
        QTest::newRow("starts before every chunk") << 0u << 3u << 0u << 3u;
        QTest::newRow("whole track") << 0u << 4294967295u << 0u << 24u;
        // Both ends are inclusive: exactly chunk 1 comes back, without 4 or 10 from its
        // neighbours.
        QTest::newRow("chunk borders") << 5u << 9u << 5u << 9u;
        // First 1 and last 0 stand for an empty result, because the loop that builds the expected
        // lists then never runs.
        QTest::newRow("reversed") << 18u << 7u << 1u << 0u;
        QTest::newRow("after the last chunk") << 25u << 100u << 1u << 0u;
    }
    void rangeAcrossChunks()
    {
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        QFETCH(quint32, first);
        QFETCH(quint32, last);
        auto track = releasedTrack(25);
        QCOMPARE(track->getTrackChunks().size(), 5);
        // Nothing is in memory at this point, so the range below has to be loaded chunk by chunk.
        QCOMPARE(track->currentSamplesLoaded(), quint64(0));
        const auto pairs = track->getScalarSamplePairs(from, to);
        QList<quint32> expected;
        QList<double> values;
        for (quint32 n = first; n <= last && first <= last; ++n) {
            expected.append(n);
            values.append(n);
        }
        QCOMPARE(pairs.first, expected);
        QCOMPARE(pairs.second, values);
        QCOMPARE(track->getSampleNumbers(from, to), expected);
        // Each chunk was pinned only while it was read.
        QCOMPARE(usage(track.get()), (QList<quint32>{0, 0, 0, 0, 0}));
    }

    void countsComeFromHeaders()
    {
        {
            // The inner scope destroys the writing track before the data is read back. The chunks
            // hold 1000..100999, 101000..200999 and 201000..250999, the last one only half full.
            auto track = makeSmallChunkTrack(100000);
            for (quint32 n = 1000; n < 251000; ++n)
                track->addScalarSample(n, 1.0);
            track->saveAndReleaseData();
        }
        auto track = readTrack(Track::MS5637_PRESS);
        QCOMPARE(track->getTrackChunks().size(), 3);
        QCOMPARE(track->getNumberOfSamples(), quint64(250000));
        QCOMPARE(track->getMinSampleNumber(), 1000u);
        QCOMPARE(track->getMaxSampleNumber(), 250999u);
        // This must come after the count and the two bounds, to show that none of them loaded
        // samples.
        QCOMPARE(track->currentSamplesLoaded(), quint64(0));
        for (TrackChunk* chunk : track->getTrackChunks())
            QVERIFY(!chunk->hasSamplesInMemory());
    }

    void removal()
    {
        auto track = gappedTrack();
        const QMap<quint32, TrackChunk*> chunks = chunksByNumber(track.get());
        // The return value is the chunk that the number was looked up in, not a sign that
        // something was removed.
        QCOMPARE(track->removeSample(12), chunks.value(0));
        // Before the first chunk: the first chunk answers, nothing is removed.
        QCOMPARE(track->removeSample(5), chunks.value(0));
        // 40 lies after the last sample, 38, and unlike a number before the first chunk it yields
        // no chunk.
        QCOMPARE(track->removeSample(40), nullptr);
        QCOMPARE(track->getNumberOfSamples(), quint64(14));

        // Both ends are inclusive: 21..24 leave chunk 1 and 30 leaves chunk 2, so 14 samples
        // become 9. Chunk 0 is not touched and must not be in the set.
        const QSet<TrackChunk*> touched = track->removeSamples(21, 31);
        QCOMPARE(touched, (QSet<TrackChunk*>{chunks.value(1), chunks.value(2)}));
        QCOMPARE(track->getSampleNumbers(), (QList<quint32>{10, 11, 13, 14, 20, 32, 34, 36, 38}));
        // The removed first sample of chunk 2 moved it to its new key.
        QCOMPARE(track->getScalarSample(32, nullptr, nullptr, 0, Track::Left, nullptr), 3.2);
        QVERIFY(track->removeSamples(5, 3).isEmpty());
    }

    void extremes_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        // Without the mend the maximum of negative values is 0.
        QTest::newRow("-3 and -1") << QList<double>{-3, -1} << -3.0 << -1.0;
        QTest::newRow("2 and 5") << QList<double>{2, 5} << 2.0 << 5.0;
        // The track still holds sample 100, so this row covers a range without samples, not an
        // empty track.
        QTest::newRow("no samples") << QList<double>{} << 0.0 << 0.0;
    }
    void extremes()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        // With capacity 1 each value gets its own chunk, so the extreme has to be combined across
        // chunks.
        auto track = makeSmallChunkTrack(1);
        for (int i = 0; i < values.size(); ++i)
            track->addScalarSample(quint32(10 + i), values.at(i));
        track->addScalarSample(100, -50.0); // outside the range read
        QCOMPARE(track->getMinSampleValue(10, 20), minimum);
        QCOMPARE(track->getMaxSampleValue(10, 20), maximum);
        for (const quint32 count : usage(track.get()))
            QCOMPARE(count, 0u);

        // Must be set before the call that logs. Qt Test also fails the test if the announced
        // message never arrives.
        QTest::ignoreMessage(QtDebugMsg, " Range for getMinSampleValue invalid");
        QCOMPARE(track->getMinSampleValue(10, 5), 0.0);
        QCOMPARE(track->getMaxSampleValue(10, 5), 0.0);
    }

    // Reader A's request over 6 chunks pins the first 4; reader B pins chunk
    // 5. Without the mend, A's release would also undo B's pin and the
    // registry could drop the chunk B reads.
    void releaseUndoesOnlyItsOwnRequest()
    {
        // Chunk 5 holds 25..29, so request 0..29 covers it while 27 falls in it alone.
        auto track = releasedTrack(30);
        QCOMPARE(track->getTrackChunks().size(), 6);
        QTest::ignoreMessage(QtCriticalMsg, "Data request wanted to load too many track chunks at once.");
        track->requestData(0, 29);
        QCOMPARE(usage(track.get()), (QList<quint32>{1, 1, 1, 1, 0, 0}));
        QCOMPARE(track->getLoadedTrackChunks().size(), 4);
        track->requestData(27, 27);
        QCOMPARE(usage(track.get()), (QList<quint32>{1, 1, 1, 1, 0, 1}));

        // The bounds repeat those of the request, which is how the release finds the four pins it
        // has to undo.
        track->releaseData(0, 29);
        QCOMPARE(usage(track.get()), (QList<quint32>{0, 0, 0, 0, 0, 1}));
        // The pass drops chunk 0, now unpinned, but must spare chunk 5, which the second reader
        // still holds.
        releasePass(track.get());
        const QMap<quint32, TrackChunk*> chunks = chunksByNumber(track.get());
        QVERIFY(chunks.value(5)->hasSamplesInMemory());
        QVERIFY(!chunks.value(0)->hasSamplesInMemory());
        QCOMPARE(track->getScalarSample(27, nullptr, nullptr, 0, Track::Left, nullptr), 27.0);

        track->releaseData(27, 27);
        QCOMPARE(usage(track.get()), (QList<quint32>{0, 0, 0, 0, 0, 0}));
        releasePass(track.get());
        QVERIFY(!chunks.value(5)->hasSamplesInMemory());
    }

    // A whole-track release by the writer drops only the writer's pin.
    void wholeTrackReleaseKeepsReaderPins()
    {
        auto track = makeSmallChunkTrack(5);
        for (quint32 n = 0; n < 12; ++n)
            track->addScalarSample(n, n);
        // Kept now because getCurrentChunk() is null after the release below, while the chunk
        // itself lives on. It is chunk 2, holding 10 and 11.
        TrackChunk* current = track->getCurrentChunk();
        track->requestData(2, 2);
        track->requestData(11, 11);
        const QMap<quint32, TrackChunk*> chunks = chunksByNumber(track.get());
        QCOMPARE(chunks.value(0)->getUsageCount(), 1u);
        // One pin belongs to the writer and one to the request for 11.
        QCOMPARE(current->getUsageCount(), 2u);

        track->saveAndReleaseData();
        QVERIFY(!track->getCurrentChunk());
        QCOMPARE(chunks.value(0)->getUsageCount(), 1u);
        QCOMPARE(current->getUsageCount(), 1u);

        // The same for a release of the whole range that matches no request.
        track->addScalarSample(12, 12);
        // Chunk 2 has room left, so sample 12 goes into it and the writer pins it again.
        QCOMPARE(current->getUsageCount(), 2u);
        track->releaseData(0, 4294967295u);
        QCOMPARE(current->getUsageCount(), 1u);
        QCOMPARE(chunks.value(0)->getUsageCount(), 1u);
        // The writer's pin is already gone, so a second release must not take the reader's.
        track->releaseData(0, 4294967295u);
        QCOMPARE(current->getUsageCount(), 1u);

        track->releaseData(2, 2);
        track->releaseData(11, 11);
        QCOMPARE(usage(track.get()), (QList<quint32>{0, 0, 0}));
        // The samples written before the release are on disk.
        releasePass(track.get());
        // Sample 12 was added after saveAndReleaseData(), so a count of 13 shows that it too
        // survived the release pass.
        QCOMPARE(track->getSampleNumbers().size(), 13);
    }
};

QUELTO_TEST_CLASS(TrackQueriesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackQueries.moc"
