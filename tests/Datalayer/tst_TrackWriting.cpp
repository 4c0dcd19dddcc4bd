// Adding samples: chunks are started, entered, filled, saved, continued and
// numbered as writers rely on.
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

// Writes samples into small and default-sized tracks and checks the chunks, maps, counts, pins and
// files that result. Most cases shrink the chunk capacity to a few samples, so a handful of adds
// crosses chunk borders. Where persistence matters, the samples are saved and released first, and
// a second track object or the raw file bytes are then examined. Other cases cover post-processing
// of scalar values, clearing against unloading, the release lock count and the naming of records.
class TrackWritingTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each data row, so the chunk
    // numbers and file checks below start from an empty store.
    void init() { wipeData(); }

    // One track is carried through its whole life, and each step depends on the state left by the
    // one before. With a capacity of 3, samples 10 to 12 fill chunk 0, 13 to 15 fill chunk 1, and
    // 16 opens chunk 2. Inserting or reordering an add shifts every later chunk number and count.
    void writingScenario()
    {
        auto track = makeSmallChunkTrack(3);
        QVERIFY(!track->getCurrentChunk());
        QVERIFY(track->getTrackChunks().isEmpty());

        // The first sample starts chunk 0, which enters both maps at its first write.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^First Write:  trackchunk .* with minSample: 10$"));
        // The expected message has to be registered before this add, and the test fails if it is
        // not printed. The pattern is anchored at both ends, so the key must be exactly 10.
        track->addScalarSample(10, 1.0);
        TrackChunk* chunk0 = track->getCurrentChunk();
        QVERIFY(chunk0);
        QCOMPARE(chunk0->getChunkNumber(), 0u);
        QCOMPARE(track->getTrackChunks(), QList<TrackChunk*>{chunk0});
        // The map of loaded chunks is keyed by a chunk's first sample number, not by its chunk
        // number.
        QCOMPARE(track->getLoadedTrackChunks().value(10), chunk0);
        QCOMPARE(chunk0->getUsageCount(), 1u); // the writer's pin

        // The capacity-th sample saves and unpins the chunk and leaves an
        // empty current chunk that is in no map yet.
        track->addScalarSample(11, 1.1);
        // Two of three places are taken, so nothing is on disk yet: a chunk's file appears when
        // the chunk fills or when the track is saved.
        QVERIFY(!QFile::exists(chunkPath(Track::MS5637_PRESS, 0)));
        track->addScalarSample(12, 1.2);
        QVERIFY(QFile::exists(chunkPath(Track::MS5637_PRESS, 0)));
        QCOMPARE(chunk0->getUsageCount(), 0u);
        QVERIFY(!chunk0->getIsCurrentChunk());
        TrackChunk* chunk1 = track->getCurrentChunk();
        QVERIFY(chunk1 && chunk1 != chunk0);
        QCOMPARE(chunk1->getChunkNumber(), 1u);
        QCOMPARE(chunk1->getNumberOfSamples(), 0u);
        QCOMPARE(chunk1->getUsageCount(), 1u);
        // Chunk 1 is already current and pinned but has no first sample to serve as its key, so
        // only chunk 0 is counted until sample 13 arrives.
        QCOMPARE(track->getTrackChunks().size(), 1);

        track->addScalarSample(13, 1.3);
        QCOMPARE(track->getTrackChunks(), (QList<TrackChunk*>{chunk0, chunk1}));
        QCOMPARE(track->getLoadedTrackChunks().value(13), chunk1);

        // A repeated sample number replaces the value and keeps the count.
        track->addScalarSample(13, 5.0);
        QCOMPARE(chunk1->getNumberOfSamples(), 1u);
        // Samples 10, 11, 12 and 13 make four; the second write to 13 adds none.
        QCOMPARE(track->getNumberOfSamples(), quint64(4));
        QCOMPARE(track->getScalarSample(13, nullptr, nullptr, 0, Track::Left, nullptr), 5.0);

        // After saving and releasing, the chunk with the highest key is
        // continued while it is not full.
        track->saveAndReleaseData();
        QVERIFY(!track->getCurrentChunk());
        QCOMPARE(chunk1->getUsageCount(), 0u);
        QVERIFY(QFile::exists(chunkPath(Track::MS5637_PRESS, 1)));
        QVERIFY(QFile::exists(trackRecordPath(Track::MS5637_PRESS)));
        track->addScalarSample(14, 1.4);
        // The same object is continued, not a copy read from disk, so chunk1 stays a valid pointer
        // across the release.
        QCOMPARE(track->getCurrentChunk(), chunk1);
        QCOMPARE(chunk1->getNumberOfSamples(), 2u);
        QCOMPARE(chunk1->getUsageCount(), 1u);

        // Full again: the started chunk is dropped unused by the release, and
        // the next sample gets the number after the highest existing one.
        track->addScalarSample(15, 1.5);
        QCOMPARE(track->getCurrentChunk()->getChunkNumber(), 2u);
        track->saveAndReleaseData();
        track->addScalarSample(16, 1.6);
        QCOMPARE(track->getCurrentChunk()->getChunkNumber(), 2u);
        QCOMPARE(track->getTrackChunks().size(), 3);
        // Seven keys come from three chunks, and 13 appears once although it was written twice.
        QCOMPARE(allScalars(track.get()).keys(), (QList<quint32>{10, 11, 12, 13, 14, 15, 16}));
    }

    void continuesOrStartsAfterReadBack_data()
    {
        QTest::addColumn<quint32>("written");
        QTest::addColumn<quint32>("chunkOfNext");
        QTest::addColumn<int>("chunks");
        // Both rows use the default capacity. 200000 samples fill chunks 0 and 1 exactly, which
        // makes the capacity 100000, so 150000 samples leave chunk 1 half full. The last column
        // counts chunks after one more sample: it joins chunk 1 in the first row and starts chunk
        // 2 in the second.
        QTest::newRow("last chunk not full: continued") << 150000u << 1u << 2;
        QTest::newRow("last chunk full: next number") << 200000u << 2u << 3;
    }
    void continuesOrStartsAfterReadBack()
    {
        QFETCH(quint32, written);
        QFETCH(quint32, chunkOfNext);
        QFETCH(int, chunks);
        {
            auto track = makeTrack(Track::MS5637_TEMP);
            for (quint32 n = 0; n < written; ++n)
                track->addScalarSample(n, n);
            // In the first row the last 50000 samples sit in a chunk that is not full, so without
            // this save they would not be on disk for the track read below.
            track->saveAndReleaseData();
        }
        // The writing track is gone by now, so what this one knows comes from its files.
        auto track = readTrack(Track::MS5637_TEMP);
        QVERIFY(track);
        QCOMPARE(track->getNumberOfSamples(), quint64(written));
        // The loop stores each number as its own value, never a negative one, so -1.0 can only
        // come from this add.
        track->addScalarSample(written, -1.0);
        QCOMPARE(track->getCurrentChunk()->getChunkNumber(), chunkOfNext);
        QCOMPARE(track->getTrackChunks().size(), chunks);
        track->saveAndReleaseData();
        auto again = readTrack(Track::MS5637_TEMP);
        QCOMPARE(again->getNumberOfSamples(), quint64(written) + 1);
        QCOMPARE(again->getScalarSample(written, nullptr, nullptr, 0, Track::Left, nullptr), -1.0);
    }

    // A run of samples (one hold of the track's locks) leaves the same
    // chunks, counts, bounds and file bytes as the same samples added one by
    // one: across full chunks, out of order and repeated.
    void aRunOfSamplesStoresAsSingleAddsDo_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<quint32>>("numbers");
        const QList<quint32> ascending{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        // Thirteen entries hold eleven distinct numbers: 13 and 22 repeat, and 5, 2 and 1 arrive
        // after larger numbers.
        const QList<quint32> mixed{10, 11, 12, 5, 13, 13, 20, 2, 21, 22, 22, 30, 1};
        for (const int id : {int(Track::MS5637_PRESS), int(Track::MPU9250_ACC_XYZ_RAW)}) {
            const QByteArray kind = id == Track::MS5637_PRESS ? "scalar" : "vector";
            // At capacity 1 every sample fills its chunk, so the run must change chunks after each
            // one. At capacity 3 the eleven ascending samples fill three chunks and leave two
            // samples in a fourth.
            QTest::newRow(kind + " capacity 1") << id << 1 << ascending;
            QTest::newRow(kind + " capacity 3 ascending") << id << 3 << ascending;
            QTest::newRow(kind + " capacity 4 mixed") << id << 4 << mixed;
            QTest::newRow(kind + " capacity 100 mixed") << id << 100 << mixed;
            QTest::newRow(kind + " empty run") << id << 3 << QList<quint32>{};
        }
    }
    void aRunOfSamplesStoresAsSingleAddsDo()
    {
        QFETCH(int, id);
        QFETCH(int, capacity);
        QFETCH(QList<quint32>, numbers);
        // The two tracks share id and capacity but use neighbouring measurement ids, so their
        // files lie side by side and neither overwrites the other.
        auto single = makeSmallChunkTrack(quint32(capacity), Track::TrackIDs(id), kMeasurement);
        auto batched = makeSmallChunkTrack(quint32(capacity), Track::TrackIDs(id), kMeasurement + 1);
        const bool vector = single->getType() == Vector;
        Track::SampleRun run;
        // A run keeps its values in one flat list, stride values for each number: three vector
        // samples take nine values.
        run.stride = vector ? 3 : 1;
        for (int i = 0; i < numbers.size(); ++i) {
            // Subtracting the index gives a repeated number a different value each time. In the
            // mixed list 13 is first 6.5 - 4 = 2.5 and then 6.5 - 5 = 1.5, so keeping the wrong
            // one of the two would show.
            const double value = numbers.at(i) * 0.5 - i;
            run.numbers << numbers.at(i);
            if (vector) {
                single->AddVectorSample(numbers.at(i), QList<double>{value, -value, double(i)});
                run.values << value << -value << double(i);
            } else {
                single->addScalarSample(numbers.at(i), value);
                run.values << value;
            }
        }
        batched->storeSampleRun(run);
        // Storing drains the run it is given, so the caller must not expect to read the numbers
        // back afterwards.
        QVERIFY(run.numbers.isEmpty());

        // Chunks are paired by number because the two tracks hold different objects. This happens
        // before the save, so the state left by the adds themselves is compared.
        const QMap<quint32, TrackChunk*> expected = chunksByNumber(single.get());
        const QMap<quint32, TrackChunk*> got = chunksByNumber(batched.get());
        QCOMPARE(got.keys(), expected.keys());
        QCOMPARE(batched->getLoadedTrackChunks().keys(), single->getLoadedTrackChunks().keys());
        QCOMPARE(batched->getNextChunkNumber(), single->getNextChunkNumber());
        for (const quint32 number : expected.keys()) {
            TrackChunk* e = expected.value(number);
            TrackChunk* g = got.value(number);
            QCOMPARE(g->getMinSample(), e->getMinSample());
            QCOMPARE(g->getMaxSample(), e->getMaxSample());
            QCOMPARE(g->getNumberOfSamples(), e->getNumberOfSamples());
            QCOMPARE(g->getMinSampleValue(), e->getMinSampleValue());
            QCOMPARE(g->getMaxSampleValue(), e->getMaxSampleValue());
        }
        // Chunks that are not full reach the disk only here; the file comparison below needs them.
        single->saveAndReleaseData();
        batched->saveAndReleaseData();
        // Past the version and the measurement id, the chunk files are equal.
        for (const quint32 number : expected.keys()) {
            const QByteArray e = quelto::test::readFile(chunkPath(quint32(id), number, kMeasurement));
            const QByteArray g = quelto::test::readFile(chunkPath(quint32(id), number, kMeasurement + 1));
            // Two empty reads would compare as equal, so the reference file must have content
            // first.
            QVERIFY(!e.isEmpty());
            QCOMPARE(g.mid(16).toHex(), e.mid(16).toHex());
        }
    }

    void vectorComponentBySample()
    {
        auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        QCOMPARE(track->getVectorLength(), 3);
        // Writing one component creates the whole sample, with the components not yet given set to
        // 0.0.
        track->AddVectorSample(5, quint8(1), 2.5);
        bool exact = false;
        QCOMPARE(track->getVectorSample(5, &exact, nullptr, 0, {}), (QList<double>{0.0, 2.5, 0.0}));
        QVERIFY(exact);
        // A second component for the same sample is merged in: 2.5 at index 1 stays, and only
        // index 2 changes.
        track->AddVectorSample(5, quint8(2), 7.0);
        QCOMPARE(track->getVectorSample(5, nullptr, nullptr, 0, {}), (QList<double>{0.0, 2.5, 7.0}));
        track->AddVectorSample(6, quint8(0), 1.0);
        QCOMPARE(track->getVectorSample(6, nullptr, nullptr, 0, {}), (QList<double>{1.0, 0.0, 0.0}));

        // Index 3 of three components stores nothing.
        track->AddVectorSample(7, quint8(3), 9.0);
        QVERIFY(track->getVectorSample(7, nullptr, nullptr, 0, {}).isEmpty());
        // Only samples 5 and 6 count. The two writes to 5 are one sample, and the refused write to
        // 7 leaves none behind.
        QCOMPARE(track->getNumberOfSamples(), quint64(2));

        // The integer form converts every element.
        track->AddVectorSample(8, QList<int>{1, -2, 3});
        QCOMPARE(track->getVectorSample(8, nullptr, nullptr, 0, {}), (QList<double>{1.0, -2.0, 3.0}));
    }

    void variantMapSamples()
    {
        auto track = makeTrack(Track::USER_TAG_ONE);
        QCOMPARE(track->getType(), VariantMap);
        const QVariantMap tag{{"text", "goal"}, {"minute", 17}};
        track->AddVariantMapSample(100, tag);
        bool exact = false;
        QCOMPARE(track->getVariantMapSample(100, &exact, nullptr, 0, {}), tag);
        QVERIFY(exact);
        track->saveAndReleaseData();
        auto again = readTrack(Track::USER_TAG_ONE);
        // Comparing the whole list also proves that exactly one sample came back, not just that
        // the tag is among them.
        QCOMPARE(again->getVariantMapSamplePairs().second, QList<QVariantMap>{tag});
    }

    void scalarPostProcessing_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("log");
        QTest::newRow("X target above 1000")
            << quint32(Track::DSP_MERLA_COUNTS_X_TARGET) << 1500.0 << 1000.0 << " wrong counts value from target!";
        // 1000.5 lies just above the limit and the kept 1000.0 lies on it, which together fix the
        // border: values above 1000 are cut to 1000, and 1000 itself passes.
        QTest::newRow("Y target above 1000")
            << quint32(Track::DSP_MERLA_COUNTS_Y_TARGET) << 1000.5 << 1000.0 << " wrong counts value from target!";
        QTest::newRow("Z target above 1000")
            << quint32(Track::DSP_MERLA_COUNTS_Z_TARGET) << 4000.0 << 1000.0 << " wrong counts value from target!";
        QTest::newRow("target at 1000 kept")
            << quint32(Track::DSP_MERLA_COUNTS_X_TARGET) << 1000.0 << 1000.0 << QString();
        QTest::newRow("other counts not clamped")
            << quint32(Track::DSP_MERLA_COUNTS_X) << 1500.0 << 1500.0 << QString();
        // The height follows from the flight time as g * t * t / 8: 9.81 * 0.5 * 0.5 / 8 is
        // 0.3065625 m, or 30.65625 cm. The log shows the same value with six significant digits.
        QTest::newRow("squat jump 500 ms")
            << quint32(Track::DSP_SQUAT_JUMP_TIME) << 500.0 << 30.65625 << " Jump height: 30.6563";
    }
    void scalarPostProcessing()
    {
        QFETCH(quint32, id);
        QFETCH(double, value);
        QFETCH(double, stored);
        QFETCH(QString, log);
        auto track = makeTrack(Track::TrackIDs(id));
        // The id alone decides which class is built: the cast must succeed for the squat jump id
        // and give null for every other row.
        QCOMPARE(qobject_cast<SquatJumpTrack*>(track.get()) != nullptr, id == Track::DSP_SQUAT_JUMP_TIME);
        // A message given here must appear word for word, leading space included, or the row
        // fails. Rows with an empty log expect none.
        if (!log.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, log.toUtf8().constData());
        QCOMPARE(track->postProcessScalarValue(7, value), stored);
    }

    void clearSamplesDeletesFolderAndRestartsNumbering()
    {
        // With a capacity of 2, the five samples make chunks 0 and 1 full and leave sample 4 in
        // chunk 2.
        auto track = makeSmallChunkTrack(2);
        for (quint32 n = 0; n < 5; ++n)
            track->addScalarSample(n, n);
        track->saveAndReleaseData();
        // Confirms that the folder was there, without which its absence after clearing would prove
        // nothing.
        QVERIFY(QDir(chunkFolder(Track::MS5637_PRESS)).exists());
        track->clearSamples();
        QVERIFY(!QDir(chunkFolder(Track::MS5637_PRESS)).exists());
        QVERIFY(track->getTrackChunks().isEmpty());
        QVERIFY(track->getLoadedTrackChunks().isEmpty());
        QCOMPARE(track->getNumberOfSamples(), quint64(0));
        track->addScalarSample(100, 1.0);
        // Numbering starts again at 0 instead of going on with 3, as no earlier chunk is left to
        // count from.
        QCOMPARE(track->getCurrentChunk()->getChunkNumber(), 0u);

        // A track without chunks still deletes its chunk folder.
        auto empty = makeSmallChunkTrack(2);
        // The file is put in place behind the track's back, so the track lists no chunk for it.
        // Clearing must therefore remove the folder itself, not just the files of known chunks.
        QVERIFY(writeFileMakingFolder(chunkPath(Track::MS5637_PRESS, 7), "stray"));
        empty->clearSamples();
        QVERIFY(!QDir(chunkFolder(Track::MS5637_PRESS)).exists());
    }

    // The counterpart to clearing: the chunk map in memory is emptied, but the files stay. Four
    // samples at a capacity of 2 fill exactly chunks 0 and 1, hence the two files checked.
    void unloadDataKeepsFiles()
    {
        auto track = makeSmallChunkTrack(2);
        for (quint32 n = 0; n < 4; ++n)
            track->addScalarSample(n, n);
        track->saveAndReleaseData();
        track->unloadData();
        QVERIFY(track->getTrackChunks().isEmpty());
        QVERIFY(QFile::exists(chunkPath(Track::MS5637_PRESS, 0)));
        QVERIFY(QFile::exists(chunkPath(Track::MS5637_PRESS, 1)));
    }

    void releaseLockCountNeverNegative()
    {
        auto track = makeTrack(Track::MS5637_PRESS);
        // Unlocking without a lock must leave the count at 0. Had it gone to -1, the two locks and
        // one unlock below would end at 0 instead of 1.
        track->unlockChunkRelease();
        QCOMPARE(track->getChunkReleaseLockCount(), 0);
        track->lockChunkRelease();
        track->lockChunkRelease();
        track->unlockChunkRelease();
        QCOMPARE(track->getChunkReleaseLockCount(), 1);
    }

    void constructionCountsAndNames()
    {
        QueltoHelper* helper = QueltoHelper::getInstance();
        // The counters belong to a shared helper and have already been moved by other tracks, so
        // only the difference from these starting values is checked.
        const quint64 created = helper->TracksCreated;
        const quint64 destroyed = helper->TracksDestroyed;
        {
            auto track = makeTrack(Track::DSP_MERLA_STEPS, 0xabc, 0x12);
            // The ids are joined as lowercase hex without prefix or padding, so 0xabc and 0x12
            // become abc and 12. The same two parts name the folders of the record's path.
            QCOMPARE(track->generateFileName(), QStringLiteral("abc_12_80b3"));
            QCOMPARE(track->displayName(), QStringLiteral("abc_12_80b3"));
            QCOMPARE(track->getAbsoluteFileName(), dataPath() + "abc/12/abc_12_80b3.nxst");
            QCOMPARE(track->entityName(), QStringLiteral("Track"));
            QCOMPARE(helper->TracksCreated, created + 1);
        }
        // The track is destroyed at the end of the inner scope, so the count can be checked only
        // after it.
        QCOMPARE(helper->TracksDestroyed, destroyed + 1);
    }
};

QUELTO_TEST_CLASS(TrackWritingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackWriting.moc"
