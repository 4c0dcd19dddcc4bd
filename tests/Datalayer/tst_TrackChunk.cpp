// One chunk: keys, lookups, ranges, removal, release, self-check and pins.
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QtConcurrent>
#include <QtTest>

#include <future>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

// The pointer is kept only to be compared by address: a recorded chunk may already be deleted when
// the list is read. The name is a copy, so it can still be checked after the object is gone.
struct RegistryEvent
{
    ChunkRegistryEvent event;
    TrackChunk* chunk;
    QString name;
};
// Neither init() nor cleanup() empties this list, so a test that reads it must clear it first or
// it sees events left by an earlier step.
QList<RegistryEvent> recordedEvents;
// The hook takes this lock while appending. The test body reads the list without it and so relies
// on no hook call running at the same moment.
QMutex recordedMutex;

void recordEvent(ChunkRegistryEvent event, Track*, TrackChunk* chunk, const QString& name)
{
    QMutexLocker locker(&recordedMutex);
    recordedEvents.append(RegistryEvent{event, chunk, name});
}

// A clock that stands still, so recorded times can be compared exactly instead of within a
// tolerance.
QDateTime fixedClock()
{
    return QDateTime::fromMSecsSinceEpoch(1546819200000);
}
// Exactly 600 ms after fixedClock(), which makes it visible which of the two clocks was in force
// when a time was recorded.
QDateTime laterClock()
{
    return QDateTime::fromMSecsSinceEpoch(1546819200600);
}

// Chunk 0 of a fresh track holding the given scalar samples.
TrackChunk* chunkWith(Track* track, const QList<quint32>& numbers)
{
    // The value is derived from the number (11 gives 1.1), so a test can tell from a returned
    // value which sample was found.
    for (const quint32 n : numbers)
        track->addScalarSample(n, n / 10.0);
    return track->getTrackChunks().value(0);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus "_data" supplies
// its rows. init() and cleanup() run around every row, so each row starts from wiped data.
class TrackChunkTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { wipeData(); }
    void cleanup()
    {
        // A failed QCOMPARE or QVERIFY leaves the test function at once, so the hook and the clock
        // are reset here and not at the end of the tests that set them. Otherwise one failure
        // would carry over into the next test.
        setChunkRegistryHook(nullptr);
        QueltoHelper::setDateTimeSource(nullptr);
    }

    void namesAndPlace()
    {
        auto track = makeTrack(Track::MS5637_PRESS, 0xabc, 0x12);
        // The chunk's own three leading numbers are 0, yet the expected name starts with abc and
        // 12, so the name is built from the track's values, written in hexadecimal. The 7 given
        // here ends the name.
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 7, 0, false, false);
        QCOMPARE(chunk.generateFileName(), QStringLiteral("abc_12_210_7"));
        QCOMPARE(chunk.getAbsoluteFileName(), dataPath() + "abc/12/210/abc_12_210_7.nxtc");
        QCOMPARE(chunk.entityName(), QStringLiteral("TrackChunk"));
        QCOMPARE(chunk.displayName(), QStringLiteral("TrackChunk"));
        QCOMPARE(chunk.getMaxChunkSamples(), 100000u);
    }

    void fillingAndReplacing()
    {
        // The limit of 3 comes from the track. The chunk is built directly, so what is tested is
        // its own answer: true as soon as the third distinct number is in.
        auto track = makeSmallChunkTrack(3);
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 0, false, true);
        QCOMPARE(chunk.AddScalarSample(1, 1.0), false);
        QCOMPARE(chunk.AddScalarSample(2, 2.0), false);
        QCOMPARE(chunk.AddScalarSample(3, 3.0), true);
        // An already held number replaces the value and answers "full" as before.
        QCOMPARE(chunk.AddScalarSample(2, 20.0), true);
        // Writing number 2 twice must not count twice, and the new value takes the old one's place
        // in the sequence.
        QCOMPARE(chunk.getNumberOfSamples(), 3u);
        QCOMPARE(chunk.getScalarSamplePairs(0, 10).second, (QList<double>{1.0, 20.0, 3.0}));
    }

    void valueRangeFollowsEveryValue_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        // Without the mend the maximum of negative values stays at 2.2e-308.
        QTest::newRow("all negative") << QList<double>{-3, -1} << -3.0 << -1.0;
        // Without the mend the first value never raises the maximum.
        QTest::newRow("single value") << QList<double>{5} << 5.0 << 5.0;
        // Neither extreme is the first value: the minimum comes second and the maximum third, so
        // both bounds have to follow later samples.
        QTest::newRow("mixed") << QList<double>{2, -7, 4} << -7.0 << 4.0;
    }
    // The same bounds are checked by three routes: in the chunk that was written, in a chunk read
    // back through a second track, and for a vector sample.
    void valueRangeFollowsEveryValue()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        auto track = makeSmallChunkTrack(10);
        for (int i = 0; i < values.size(); ++i)
            track->addScalarSample(quint32(i), values.at(i));
        TrackChunk* chunk = track->getTrackChunks().value(0);
        QCOMPARE(chunk->getMinSampleValue(), minimum);
        QCOMPARE(chunk->getMaxSampleValue(), maximum);

        // Saving has to come before readTrack(), because the second track can only know the bounds
        // from what was stored.
        track->saveAndReleaseData();
        auto again = readTrack(Track::MS5637_PRESS);
        TrackChunk* read = again->getTrackChunks().value(0);
        QCOMPARE(read->getMinSampleValue(), minimum);
        QCOMPARE(read->getMaxSampleValue(), maximum);

        // A vector sample's elements count alike.
        auto vector = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        // The whole list goes in as one sample under number 1, so the bounds must run over the
        // elements inside a sample. For "mixed" that single sample gives -7 and 4.
        vector->AddVectorSample(1, values);
        QCOMPARE(vector->getTrackChunks().value(0)->getMinSampleValue(), minimum);
        QCOMPARE(vector->getTrackChunks().value(0)->getMaxSampleValue(), maximum);
    }

    void removingTheFirstSampleMovesTheChunkInBothMaps()
    {
        auto track = makeSmallChunkTrack(10);
        TrackChunk* chunk = chunkWith(track.get(), {10, 11, 12, 13, 14});
        // Takes out number 10. The loaded map is keyed by a chunk's first sample number, so the
        // entry has to move from 10 to 11; a stale key would make the track look in the wrong
        // place.
        chunk->removeFirstSample();
        QCOMPARE(track->getTrackChunks().size(), 1);
        QCOMPARE(track->getLoadedTrackChunks().keys(), QList<quint32>{11});
        QCOMPARE(chunk->getMinSample(), 11u);
        // Asks through the track with a distance of 0, so only an exact hit under the new key can
        // return 1.1.
        QCOMPARE(track->getScalarSample(11, nullptr, nullptr, 0, Track::Left, nullptr), 1.1);

        // Down to one sample the chunk still moves (the first-write rule
        // must not leave it under a key it no longer holds).
        chunk->removeSample(11);
        // Numbers 13 and 14 are left after this, and removeFirstSample() then takes 13, leaving 14
        // alone.
        chunk->removeSample(12);
        chunk->removeFirstSample();
        QCOMPARE(chunk->getNumberOfSamples(), 1u);
        QCOMPARE(track->getLoadedTrackChunks().keys(), QList<quint32>{14});
        QCOMPARE(track->getMinSampleNumber(), 14u);
        QCOMPARE(track->getScalarSample(14, nullptr, nullptr, 0, Track::Left, nullptr), 1.4);

        // The last remaining sample can be removed too, which leaves an empty chunk with a count
        // of 0.
        chunk->removeLastSample();
        QCOMPARE(chunk->getNumberOfSamples(), 0u);
    }

    // The rows are asked against samples 10 (value 1.0) and 20 (value 2.0). An inexact hit needs a
    // distance strictly below maxDistance: from 14 to 10 is 4, so 5 hits and 4 misses; from 14 to
    // 20 is 6, so 7 hits and 6 misses. An exact hit ignores the limit, and a miss returns 0.0.
    void scalarLookup_data()
    {
        QTest::addColumn<quint32>("asked");
        QTest::addColumn<int>("direction");
        QTest::addColumn<quint32>("maxDistance");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<bool>("inexact");
        QTest::addColumn<double>("value");
        QTest::addColumn<quint32>("found");
        // Must equal the start value of gotFound in scalarLookup(), since a miss is expected to
        // leave that variable as it was.
        const quint32 untouched = 999;
        QTest::newRow("exact") << 20u << int(Track::Left) << 0u << true << false << 2.0 << 20u;
        QTest::newRow("left within 5") << 14u << int(Track::Left) << 5u << false << true << 1.0 << 10u;
        QTest::newRow("left 4 is not below 4") << 14u << int(Track::Left) << 4u << false << false << 0.0 << untouched;
        QTest::newRow("right needs 7") << 14u << int(Track::Right) << 7u << false << true << 2.0 << 20u;
        QTest::newRow("right 6 misses") << 14u << int(Track::Right) << 6u << false << false << 0.0 << untouched;
        // Nothing lies to the left of 5, so the first sample, 10, becomes the candidate. Its
        // distance of 5 is below 6.
        QTest::newRow("below first, left takes first") << 5u << int(Track::Left) << 6u << false << true << 1.0 << 10u;
        QTest::newRow("above last, left") << 25u << int(Track::Left) << 100u << false << false << 0.0 << untouched;
        QTest::newRow("above last, right") << 25u << int(Track::Right) << 100u << false << false << 0.0 << untouched;
    }
    void scalarLookup()
    {
        QFETCH(quint32, asked);
        QFETCH(int, direction);
        QFETCH(quint32, maxDistance);
        QFETCH(bool, exact);
        QFETCH(bool, inexact);
        QFETCH(double, value);
        QFETCH(quint32, found);
        auto track = makeSmallChunkTrack(10);
        track->addScalarSample(10, 1.0);
        track->addScalarSample(20, 2.0);
        TrackChunk* chunk = track->getTrackChunks().value(0);
        // Both flags start as the opposite of what is expected, so a lookup that forgets to write
        // one fails. This also holds for a miss, where both must be set to false.
        bool gotExact = !exact;
        bool gotInexact = !inexact;
        quint32 gotFound = 999;
        QCOMPARE(chunk->getScalarSample(asked, &gotExact, &gotInexact, maxDistance, Track::SearchDirection(direction),
                                        &gotFound),
                 value);
        QCOMPARE(gotExact, exact);
        QCOMPARE(gotInexact, inexact);
        QCOMPARE(gotFound, found);
        // A pin left behind by a lookup would make releaseData() refuse later on.
        QCOMPARE(chunk->getUsageCount(), 1u); // only the writer's pin is left
        // Null out-pointers are allowed.
        chunk->getScalarSample(asked, nullptr, nullptr, maxDistance, Track::SearchDirection(direction), nullptr);
    }

    void vectorAndMapLookupsLookLeftOnly()
    {
        auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        track->AddVectorSample(10, QList<double>{1, 1, 1});
        track->AddVectorSample(20, QList<double>{2, 2, 2});
        TrackChunk* chunk = track->getTrackChunks().value(0);
        // The flags start the wrong way round for the first call, which must turn both over.
        bool exact = true;
        bool inexact = false;
        // Number 20 is only 1 away and 10 is 9 away, yet the sample at 10 is expected: the nearer
        // right neighbour is not considered.
        QCOMPARE(chunk->getVectorSample(19, &exact, &inexact, 100, {}), (QList<double>{1, 1, 1}));
        QVERIFY(!exact && inexact);
        // The distance from 15 to 10 is 5, which is not below 5, so the default comes back and
        // both flags are cleared.
        QCOMPARE(chunk->getVectorSample(15, &exact, &inexact, 5, {-1}), QList<double>{-1});
        QVERIFY(!exact && !inexact);
        // Below the first sample the first one is the candidate.
        QCOMPARE(chunk->getVectorSample(8, &exact, &inexact, 3, {}), (QList<double>{1, 1, 1}));
        QVERIFY(inexact);
        // Above the last one: the default, flags untouched.
        exact = inexact = true;
        QCOMPARE(chunk->getVectorSample(21, &exact, &inexact, 100, {-1}), QList<double>{-1});
        QVERIFY(exact && inexact);

        // No vector samples: an empty list; no map samples: the default.
        auto scalar = makeSmallChunkTrack(10);
        TrackChunk* scalarChunk = chunkWith(scalar.get(), {10});
        QVERIFY(scalarChunk->getVectorSample(10, nullptr, nullptr, 100, {-1}).isEmpty());
        const QVariantMap fallback{{"none", true}};
        QCOMPARE(scalarChunk->getVariantMapSample(10, nullptr, nullptr, 100, fallback), fallback);

        // They never wait for the stored object's modify lock.
        std::promise<void> locked;
        std::promise<void> release;
        std::thread holder([&] {
            chunk->lock();
            locked.set_value();
            release.get_future().wait();
            chunk->unlock();
        });
        locked.get_future().wait();
        // The lookups run in another thread, so that one which does wait for the lock cannot hang
        // the test itself.
        auto lookup = std::async(std::launch::async, [&] {
            return chunk->getVectorSample(10, nullptr, nullptr, 0, {}) == QList<double>{1, 1, 1}
                   && chunk->getVariantMapSample(10, nullptr, nullptr, 0, fallback) == fallback;
        });
        const bool finished = lookup.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Release and join must come before the checks. A failing QVERIFY returns from the
        // function, and destroying a thread that is still joinable ends the whole program. The
        // release also lets a blocked lookup finish, for which the future's destructor would
        // otherwise wait forever.
        release.set_value();
        holder.join();
        QVERIFY(finished);
        QVERIFY(lookup.get());
    }

    // Both bounds belong to the range. 4294967295 is the largest quint32, so stepping past the
    // upper bound would wrap to 0; a reversed range gives an empty result, not an error.
    void rangePairs_data()
    {
        QTest::addColumn<quint32>("from");
        QTest::addColumn<quint32>("to");
        QTest::addColumn<QList<quint32>>("numbers");
        QTest::newRow("inside") << 15u << 35u << QList<quint32>{20, 30};
        QTest::newRow("bounds included") << 20u << 40u << QList<quint32>{20, 30, 40};
        QTest::newRow("whole chunk") << 0u << 4294967295u << QList<quint32>{10, 20, 30, 40, 50};
        QTest::newRow("reversed") << 40u << 20u << QList<quint32>{};
        QTest::newRow("outside") << 51u << 60u << QList<quint32>{};
    }
    void rangePairs()
    {
        QFETCH(quint32, from);
        QFETCH(quint32, to);
        QFETCH(QList<quint32>, numbers);
        auto track = makeSmallChunkTrack(10);
        // Written out of order on purpose: the pairs must come back sorted by number.
        TrackChunk* chunk = chunkWith(track.get(), {50, 10, 30, 20, 40});
        const auto pairs = chunk->getScalarSamplePairs(from, to);
        QCOMPARE(pairs.first, numbers);
        // The sizes are compared before the loop, because at() must not be called with an index
        // beyond the end of the list.
        QCOMPARE(pairs.second.size(), numbers.size());
        for (int i = 0; i < numbers.size(); ++i)
            QCOMPARE(pairs.second.at(i), numbers.at(i) / 10.0);
    }

    void releaseRefusesWhilePinnedAndLeavesTheFileAlone()
    {
        auto track = makeSmallChunkTrack(10);
        TrackChunk* chunk = chunkWith(track.get(), {1, 2, 3});
        // Saving leaves the samples in memory but ends the writer's pin, so from here on the pin
        // taken by the test alone decides whether the release succeeds.
        track->saveAndReleaseData();
        const QString file = chunkPath(Track::MS5637_PRESS, 0);
        QVERIFY(QFile::exists(file));

        chunk->lockExternal();
        // The message has to be announced before the call that prints it, and Qt Test fails the
        // test if it never arrives. This checks the refusal's text as well.
        QTest::ignoreMessage(QtDebugMsg, " refuse to release chunk, usageCount not zero.");
        QVERIFY(!chunk->releaseData());
        QVERIFY(chunk->hasSamplesInMemory());
        chunk->unlockExternal();
        QVERIFY(chunk->releaseData());
        QVERIFY(!chunk->hasSamplesInMemory());
        QVERIFY(!chunk->isLoaded());

        // Samples not in memory: saving writes nothing (here: makes no file).
        QVERIFY(QFile::remove(file));
        // Reports success although nothing is written. Writing here would replace the stored
        // samples with an empty set.
        QVERIFY(chunk->saveToDisk());
        QVERIFY(!QFile::exists(file));
    }

    void releasedSamplesComeBackFromTheFile()
    {
        auto track = makeSmallChunkTrack(10);
        TrackChunk* chunk = chunkWith(track.get(), {1, 2, 3});
        track->saveAndReleaseData();
        // Releasing through the track also takes the chunk out of the loaded map, which
        // chunk->releaseData() alone is not shown to do here.
        track->releaseChunk(chunk);
        QVERIFY(!chunk->hasSamplesInMemory());
        QVERIFY(track->getLoadedTrackChunks().isEmpty());
        // The range read finds no samples in memory, loads them from the file and puts the same
        // chunk object back into the loaded map.
        QCOMPARE(chunk->getScalarSamplePairs(0, 10).first, (QList<quint32>{1, 2, 3}));
        QCOMPARE(track->getLoadedTrackChunks().values(), QList<TrackChunk*>{chunk});
    }

    void stillAliveReleasesOnlyUnlistedChunks()
    {
        auto track = makeSmallChunkTrack(10);
        TrackChunk* chunk = chunkWith(track.get(), {1, 2});
        track->saveAndReleaseData();
        // The chunk is still in the track's loaded map, so the call must leave its samples alone.
        chunk->stillAlive();
        QVERIFY(chunk->hasSamplesInMemory());

        // Removes only the map entry; the samples stay in memory, which is the state stillAlive()
        // is meant to clear up.
        track->unregisterLoadedChunk(chunk);
        // Each ignoreMessage() covers one message. The call is expected to print this text twice,
        // so it is announced twice.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(":  trackchunk .* still loaded. registered\\? false$"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(":  trackchunk .* still loaded. registered\\? false$"));
        chunk->stillAlive();
        QVERIFY(!chunk->hasSamplesInMemory());

        // A chunk without a track does nothing.
        TrackChunk loose(nullptr, 1, 2, 3, Scalar, 0, 0, false, true);
        loose.AddScalarSample(1, 1.0);
        loose.stillAlive();
        QVERIFY(loose.hasSamplesInMemory());
    }

    void sanityCheck_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("last");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<bool>("sane");
        // From 100 to 101 there is room for two numbers, so three samples cannot be right; up to
        // 102 there is room for exactly three.
        QTest::newRow("100..101 with 3 samples") << 100u << 101u << 3u << false;
        QTest::newRow("100..102 with 3 samples") << 100u << 102u << 3u << true;
        // The span of 200001 numbers is wide enough, so only the count, one above 100000, can fail
        // this row.
        QTest::newRow("more than the capacity") << 0u << 200000u << 100001u << false;
        // 4294967290 + 10 is 4294967300, which wraps to 4 in 32 bits.
        QTest::newRow("first + count overflows") << 4294967290u << 4294967290u << 10u << true;
    }
    void sanityCheck()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, last);
        QFETCH(quint32, count);
        QFETCH(bool, sane);
        ChunkRecord record;
        record.minSample = first;
        record.maxSample = last;
        record.count = count;
        QVERIFY(writeFileMakingFolder(chunkPath(Track::MS5637_PRESS, 0), record.bytes()));
        auto track = makeTrack(Track::MS5637_PRESS);
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        // The record is given first, last and count but no samples, so only the metadata is loaded
        // and the check works on the numbers as stored.
        chunk.setLoadMode(Storable::MetaDataOnly);
        QVERIFY(chunk.loadManualFromDisk(chunkPath(Track::MS5637_PRESS, 0)));
        QCOMPARE(chunk.getNumberOfSamples(), count);
        // Announced only for the failing rows, since an announced message that never comes would
        // fail the sane ones.
        if (!sane)
            QTest::ignoreMessage(QtCriticalMsg,
                                 qPrintable(" Sanitycheck failed for chunk " + chunk.generateFileName()));
        QCOMPARE(chunk.sanityCheck(), sane);
    }

    void olderRecordsReadWithoutMapsOrCapacity_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("mapsRead");
        QTest::addColumn<quint32>("capacity");
        QTest::newRow("20170927: no maps, no capacity") << qint64(20170927) << false << 100000u;
        QTest::newRow("20171004: maps, no capacity") << qint64(20171004) << true << 100000u;
        QTest::newRow("20171005: maps and capacity") << qint64(20171005) << true << 50u;
    }
    // Each row writes the same single map sample and changes only the version, so differences in
    // the result come from how that version is handled.
    void olderRecordsReadWithoutMapsOrCapacity()
    {
        QFETCH(qint64, version);
        QFETCH(bool, mapsRead);
        QFETCH(quint32, capacity);
        ChunkRecord record;
        record.version = version;
        record.type = VariantMap;
        record.trackId = Track::USER_TAG_ONE;
        record.maps.insert(5, QVariantMap{{"tag", "x"}});
        record.minSample = record.maxSample = 5;
        record.count = 1;
        // Differs from the default of 100000, so the result shows whether the stored capacity was
        // used.
        record.capacity = 50;
        QVERIFY(writeFileMakingFolder(chunkPath(Track::USER_TAG_ONE, 0), record.bytes()));
        auto track = makeTrack(Track::USER_TAG_ONE);
        // Built as Scalar although the record says VariantMap; the map sample is still expected
        // once the record has been loaded.
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        QVERIFY(chunk.loadManualFromDisk(chunkPath(Track::USER_TAG_ONE, 0)));
        QCOMPARE(chunk.getVariantMapSamplePairs(0, 10).first.size(), mapsRead ? 1 : 0);
        QCOMPARE(chunk.getMaxChunkSamples(), capacity);
    }

    void pinsAndIdleTime()
    {
        // Set before the first unpin, so the recorded time is known to the millisecond.
        QueltoHelper::setDateTimeSource(&fixedClock);
        auto track = makeTrack(Track::MS5637_PRESS);
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 0, false, false);
        QCOMPARE(chunk.getLastUsed(), quint64(0));
        // Unpinning at 0 stays at 0 and still records the time.
        chunk.unlockExternal();
        QCOMPARE(chunk.getUsageCount(), 0u);
        QCOMPARE(chunk.getLastUsed(), quint64(1546819200000));
        // Pins are counted, not just on or off: two locks need two unlocks.
        chunk.lockExternal();
        chunk.lockExternal();
        QCOMPARE(chunk.getUsageCount(), 2u);
        QueltoHelper::setDateTimeSource(&laterClock);
        // The clock already shows the later time, but this unpin only lowers the count from 2 to
        // 1, so the old time must stay. Only the next one, reaching 0, records the new time.
        chunk.unlockExternal();
        QCOMPARE(chunk.getLastUsed(), quint64(1546819200000)); // still pinned
        chunk.unlockExternal();
        QCOMPARE(chunk.getLastUsed(), quint64(1546819200600));
        // The clock still stands at the moment of the last unpin, so the idle time is exactly 0.
        QCOMPARE(chunk.countMsSecondsUnneeded(), quint64(0));
    }

    void announcesItselfToTheRegistry()
    {
        recordedEvents.clear();
        setChunkRegistryHook(&recordEvent);
        auto track = makeTrack(Track::MS5637_PRESS);
        {
            // Differs from the chunk below in the flag before the last, and must stay silent. The
            // inner block destroys it before the check, so neither its creation nor its
            // destruction may be reported.
            TrackChunk scanner(track.get(), 0, 0, 0, Scalar, 0, 0, true, false);
        }
        QVERIFY(recordedEvents.isEmpty());
        TrackChunk* chunk = new TrackChunk(track.get(), 0, 0, 0, Scalar, 3, 0, false, false);
        // Read before the delete, because the event for the removal can only be checked by name
        // once the object is gone.
        const QString name = chunk->generateFileName();
        QCOMPARE(recordedEvents.size(), 1);
        QCOMPARE(recordedEvents.at(0).event, ChunkRegistryEvent::RegisterChunk);
        QCOMPARE(recordedEvents.at(0).chunk, chunk);
        delete chunk;
        QCOMPARE(recordedEvents.size(), 2);
        QCOMPARE(recordedEvents.at(1).event, ChunkRegistryEvent::UnregisterChunk);
        QCOMPARE(recordedEvents.at(1).name, name);

        // A loaded chunk is reported with its track; a destroyed track by name.
        recordedEvents.clear();
        const QString trackName = track->generateFileName();
        track->addScalarSample(1, 1.0);
        // Writing a sample may report several events, so the list is searched instead of relying
        // on a fixed position.
        bool loadedReported = false;
        for (const RegistryEvent& e : recordedEvents)
            loadedReported |= e.event == ChunkRegistryEvent::RegisterLoadedChunk && e.chunk == track->getCurrentChunk();
        QVERIFY(loadedReported);
        recordedEvents.clear();
        // The track's own removal must be the first event recorded, ahead of anything reported for
        // its chunks.
        track.reset();
        QCOMPARE(recordedEvents.first().event, ChunkRegistryEvent::TrackRemoved);
        QCOMPARE(recordedEvents.first().name, trackName);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated .moc has to be included after the
// class, at the end.
QUELTO_TEST_CLASS(TrackChunkTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackChunk.moc"
