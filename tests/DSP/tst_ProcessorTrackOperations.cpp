// Track operations of the processor base: input and output tracks of a
// device, ranges, union and average, copying, merging and summing, vector
// magnitudes, with their log lines, their progress and the pins they leave.
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "TestProcessor.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

// Log lines print the serial in hexadecimal without a prefix, which is why the expected texts
// below end in "d1".
constexpr quint64 kDevice = 0xd1;

// Members are destroyed in reverse order, so the processor goes before the fixture that owns the
// measurement it points to. Keep the order of the two fields.
struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<TestProcessor> p;
};

Setup setup(int edition = 0)
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c40, edition), std::make_unique<TestProcessor>()};
    s.f->addDevice(kDevice);
    // reset() clears the input measurement, so it has to come before setInputMeasurement().
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// QMap returns keys() and values() in the same ascending key order, so the two lists pair up by
// index and the sample numbers arrive sorted.
Track* scalarTrack(ProcessingFixture& f, Track::TrackIDs id, const Samples& samples)
{
    return f.addScalarTrack(kDevice, id, samples.keys(), samples.values());
}

} // namespace

// Each test builds small tracks on one device, calls an operation of the processor and compares
// the samples written with values worked out by hand or by formula. Many tests also take a pin
// probe after the inputs exist and before the operation: an empty difference afterwards means that
// each chunk the operation requested was released again.
class ProcessorTrackOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    // The search goes through the ids in the order given and ends at the first one missing. The
    // temperature track exists but comes after the missing one, so it is not in the result, while
    // the pressure track found before is still returned.
    void inputTracksStopAtTheFirstMissing()
    {
        auto [f, p] = setup();
        Track* a = scalarTrack(*f, Track::MS5637_PRESS, {{1, 1}});
        scalarTrack(*f, Track::MS5637_TEMP, {{1, 1}});
        // Starts as true, so that the false below must have been written by the call.
        bool ok = true;
        const auto found =
            p->checkInputTracks(kDevice, {Track::MS5637_PRESS, Track::MS5637_ASL, Track::MS5637_TEMP}, "unit", &ok);
        QVERIFY(!ok);
        QCOMPARE(found, (QMap<unsigned long long, Track*>{{Track::MS5637_PRESS, a}}));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Inut Track id: 528 found in processor: unit")));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Track id: 530 not found for processor: unit, aborting.")));

        // Without a measurement nothing is found and nothing crashes.
        TestProcessor bare;
        bare.reset();
        ok = true;
        QVERIFY(bare.checkInputTracks(kDevice, {Track::MS5637_PRESS}, "unit", &ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(bare.addOutputTracks(kDevice, {Track::DSP_TEST}, "unit", &ok).isEmpty());
        QVERIFY(!ok);
    }

    void outputTracksReplaceTheExistingOnes()
    {
        auto [f, p] = setup();
        Track* old = scalarTrack(*f, Track::DSP_TEST, {{1, 1}, {2, 2}});
        bool ok = false;
        const auto added = p->addOutputTracks(kDevice, {Track::DSP_TEST, Track::DSP_CHANNEL0}, "unit", &ok);
        QVERIFY(ok);
        // The result is a map, so its keys come sorted by id and not in the order of the request.
        QCOMPARE(added.keys(), (QList<unsigned long long>{Track::DSP_CHANNEL0, Track::DSP_TEST}));
        // The old pointer serves only as an address to compare with. The track has been replaced
        // by now, so it must not be dereferenced.
        QVERIFY(added.value(Track::DSP_TEST) != old);
        QCOMPARE(f->track(kDevice, Track::DSP_TEST), added.value(Track::DSP_TEST));
        QCOMPARE(added.value(Track::DSP_TEST)->getNumberOfSamples(), quint64(0));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Track id: 32928 added in processor: unit")));
    }

    void unionMinMaxAndAverage()
    {
        auto [f, p] = setup();
        Track* a = scalarTrack(*f, Track::MS5637_PRESS, {{1, 1}, {3, 3}, {5, 5}, {12, 12}});
        Track* b = scalarTrack(*f, Track::MS5637_TEMP, {{3, 6}, {4, 8}});
        // Sample 3 is in both tracks and is listed once; sample 12 lies outside the range 0 to 10
        // and is left out.
        QCOMPARE(p->uniteSampleNumbers({a, b}, 0, 10), (QList<quint32>{1, 3, 4, 5}));
        QCOMPARE(p->uniteSampleNumbers({}, 0, 10), QList<quint32>{});
        // Without tracks the minimum is the largest quint32 and the maximum is 0. A caller can
        // recognise this case by the minimum being above the maximum.
        QCOMPARE(p->getMinMaxSample({}), qMakePair(4294967295u, 0u));
        // Null entries in the list are skipped.
        QCOMPARE(p->getMinMaxSample({a, b, nullptr}), qMakePair(1u, 12u));

        const auto probe = f->pinProbe();
        int count = -1;
        // The range 2 to 5 holds the samples 3 and 5, the upper end included, so the average is (3
        // + 5) / 2 = 4 with a count of 2.
        QCOMPARE(p->calcAverage(a, 2, 5, &count), 4.0);
        QCOMPARE(count, 2);
        count = -1;
        // No sample lies between 6 and 11. The result is 0.0 and the count keeps the value it had,
        // so a caller has to preset the count to tell an empty range from a true average of 0.
        QCOMPARE(p->calcAverage(a, 6, 11, &count), 0.0);
        QCOMPARE(count, -1);
        QCOMPARE(p->calcAverage(nullptr, 0, 10, &count), 0.0);
        QVERIFY(f->log().contains(QStringLiteral(": FATAL: Processor::calcAverage called with null track")));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    void sumFollowsTheFirstTracksChunks()
    {
        auto [f, p] = setup();
        scalarTrack(*f, Track::MS5637_PRESS, {{1, 2}, {2, 3}});
        scalarTrack(*f, Track::MS5637_TEMP, {{2, 1}, {3, 5}});
        const auto probe = f->pinProbe();
        // The first track covers the samples 1 and 2. Sample 1 has no partner and stays 2, sample
        // 2 becomes 3 + 1 = 4, and sample 3 of the second track lies outside that range and is
        // dropped. The missing track in the middle is skipped with a warning.
        p->SumTracks(kDevice, {Track::MS5637_PRESS, Track::MS5637_ASL, Track::MS5637_TEMP}, kDevice, Track::DSP_TEST);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{1, 2}, {2, 4}}));
        QVERIFY(f->log().contains(
            QStringLiteral(" Warning: Not all inputtrack to SumTracks were found, ignoring missing tracks")));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));

        // With an empty list the call gives up before it builds the output, so no track appears.
        // CopyTrack() differs here: it leaves an empty destination behind when its input is
        // missing.
        p->SumTracks(kDevice, {}, kDevice, Track::DSP_CHANNEL1);
        QVERIFY(f->log().contains(QStringLiteral(" no input tracks to SumTrack, aborting")));
        QVERIFY(!f->track(kDevice, Track::DSP_CHANNEL1));
    }

    void copyTakesScalarsAndReplacesTheDestination()
    {
        auto [f, p] = setup();
        scalarTrack(*f, Track::MS5637_PRESS, {{7, 1.5}, {9, -2}});
        // This sample number does not occur in the source, so any merging into the old destination
        // would leave it in the result.
        scalarTrack(*f, Track::DSP_TEST, {{1, 100}});
        p->CopyTrack(kDevice, Track::MS5637_PRESS, kDevice, Track::DSP_TEST);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{7, 1.5}, {9, -2}}));

        p->CopyTrack(kDevice, Track::MS5637_ASL, kDevice, Track::DSP_CHANNEL0);
        QVERIFY(f->log().contains(QStringLiteral(" input track of CopyTrack not found, aborting.")));
        QVERIFY(f->track(kDevice, Track::DSP_CHANNEL0));
        // An existing destination track is thus no proof that the copy succeeded.
        QCOMPARE(f->track(kDevice, Track::DSP_CHANNEL0)->getNumberOfSamples(), quint64(0));
    }

    void merge_data()
    {
        // The values of the time track become the sample numbers of the result, and the values of
        // the data track become its values. The sample numbers of the time track only decide which
        // of its entries fall into the range of a data chunk.
        QTest::addColumn<Samples>("time");
        QTest::addColumn<Samples>("data");
        // In the row paired by position, the data chunk covers 1 to 4. The time entries at 0 and 9
        // fall outside, those at 1 and 3 remain with the times 3 and 4, and they take the data
        // values 7 and 8 in turn, although the second data value sits at sample 4.
        QTest::addColumn<Samples>("merged");
        // clang-format off
        QTest::newRow("times truncated") << Samples{{0, 10.9}, {1, 12.2}} << Samples{{0, 5}, {1, 6}}
                                         << Samples{{10, 5}, {12, 6}};
        // The data track's chunk sets the range; inside it values pair by position.
        QTest::newRow("paired by position") << Samples{{0, 1}, {1, 3}, {3, 4}, {9, 1}} << Samples{{1, 7}, {4, 8}}
                                            << Samples{{3, 7}, {4, 8}};
        // A negative time, NaN and 5e12, which is above the quint32 limit of 4294967295, are
        // dropped. Each still uses up its data value: the time 9.5 is fourth and gets the fourth
        // value, giving sample 9 with 4.
        QTest::newRow("no sample numbers") << Samples{{0, -1}, {1, qQNaN()}, {2, 5e12}, {3, 9.5}}
                                           << Samples{{0, 1}, {1, 2}, {2, 3}, {3, 4}}
                                           << Samples{{9, 4}};
        // clang-format on
    }
    void merge()
    {
        QFETCH(Samples, time);
        QFETCH(Samples, data);
        QFETCH(Samples, merged);
        auto [f, p] = setup();
        // The operation takes the data track first and the time track second, the reverse of the
        // column order.
        scalarTrack(*f, Track::DSP_CHANNEL0, data);
        scalarTrack(*f, Track::DSP_CHANNEL1, time);
        const auto probe = f->pinProbe();
        p->mergeDataAndTimeTrack(kDevice, Track::DSP_CHANNEL0, Track::DSP_CHANNEL1, kDevice, Track::DSP_TEST);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), merged);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // Pairs are formed by position: with fewer data than time values the
    // merge once read past the end of the data.
    void mergeWithFewerDataValuesReadsNoDataPastTheEnd()
    {
        auto [f, p] = setup();
        // The last data sample is number 2, so all three time entries lie in the range although
        // there are only two data values. The times 10 and 20 get 5 and 6, and the time 30 is
        // skipped with a log line.
        scalarTrack(*f, Track::DSP_CHANNEL0, {{0, 5}, {2, 6}});
        scalarTrack(*f, Track::DSP_CHANNEL1, {{0, 10}, {1, 20}, {2, 30}});
        p->mergeDataAndTimeTrack(kDevice, Track::DSP_CHANNEL0, Track::DSP_CHANNEL1, kDevice, Track::DSP_TEST);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{10, 5}, {20, 6}}));
        QVERIFY(f->log().contains(QStringLiteral(" have no data value, skipped")));

        p->mergeDataAndTimeTrack(kDevice, Track::DSP_CHANNEL0, Track::DSP_CHANNEL2, kDevice, Track::DSP_TEST);
        QVERIFY(f->log().contains(QStringLiteral(" input track of mergeDataAndTimeTrack not found, aborting.")));
    }

    // A result needs all three axes at the same sample number, without interpolation. Sample 2 has
    // no Y and sample 3 has neither X nor Z, so 0, 4 and 6 remain: the roots of 9 + 16 + 0, 4 + 9
    // + 36 and 0 + 0 + 4 are 5, 7 and 2.
    void magnitudeTakesExactHitsOnly()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x42);
        scalarTrack(*f, Track::MPU9250_ACC_X_RAW, {{0, 3}, {2, 1}, {4, 2}, {6, 0}});
        scalarTrack(*f, Track::MPU9250_ACC_Y_RAW, {{0, 4}, {3, 1}, {4, 3}, {6, 0}});
        scalarTrack(*f, Track::MPU9250_ACC_Z_RAW, {{0, 0}, {2, 1}, {4, 6}, {6, -2}});
        // An older result that has to be gone afterwards, as the output is replaced and not
        // extended.
        scalarTrack(*f, Track::DSP_VEC_MAG_ACC, {{100, 1}});
        // The progress entry must be set up under the key of the output track, as calcVecMagAcc()
        // reports under this key.
        const QString key = Processor::devTrackID(kDevice, Track::DSP_VEC_MAG_ACC);
        p->initProgress(kit, key);
        const auto probe = f->pinProbe();
        QVERIFY(p->calcVecMagAcc(kDevice, kit));
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_ACC), (Samples{{0, 5}, {4, 7}, {6, 2}}));
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // The progress of a chunk is its last sample number over the track's
    // last one: a track whose last sample number is 0 once divided by zero.
    void magnitudeOfATrackEndingAtSampleZeroDoesNotDivideByZero()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x43);
        for (auto id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            scalarTrack(*f, id, {{0, 2}});
        const QString key = Processor::devTrackID(kDevice, Track::DSP_VEC_MAG_ACC);
        p->initProgress(kit, key);
        QVERIFY(p->calcVecMagAcc(kDevice, kit));
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_ACC), (Samples{{0, std::sqrt(12.0)}}));
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
    }

    void magnitudeWithMissingOrWrongTracks()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x44);
        const QString key = Processor::devTrackID(kDevice, Track::DSP_VEC_MAG_ACC);
        p->initProgress(kit, key);
        QVERIFY(!p->calcVecMagAcc(kDevice, kit));
        QVERIFY(f->log().contains(QStringLiteral(" input tracks of Vector Magnitude not found, aborting.")));
        // The progress reaches 100 even though the call failed, so an entry at 100 means that the
        // work has ended, not that it succeeded.
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
        // The output was built before the inputs were checked.
        QVERIFY(f->track(kDevice, Track::DSP_VEC_MAG_ACC));

        // Empty axes: nothing to compute, nothing written.
        for (auto id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            f->addEmptyTrack(kDevice, id);
        // Axes that exist but hold no samples count as success, unlike missing axes.
        QVERIFY(p->calcVecMagAcc(kDevice, kit));
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_ACC), Samples{});
    }

    // A chunk holds 100000 samples: these axes span three, cut at other
    // sample numbers where an axis starts later.
    void magnitudeOverSeveralChunksKeepsNoChunkLoaded_data()
    {
        // First sample numbers of the Y and Z axes. The X axis starts at 0, and all three end at
        // the same sample.
        QTest::addColumn<quint32>("yFirst");
        QTest::addColumn<quint32>("zFirst");
        // clang-format off
        QTest::newRow("aligned axes")    << 0u    << 0u;
        // With 100000 samples to a chunk, X is cut at 100000 and 200000, Y at 107000 and 207000,
        // and Z at 230001. No two cuts coincide, so the walk has to change chunks on one axis
        // while staying within those of the others.
        QTest::newRow("axes cut apart")  << 7000u << 130001u;
        // clang-format on
    }

    // Without releasing as it walks, the magnitude kept every chunk of its
    // axes and its result loaded until the end: days of data in memory.
    void magnitudeOverSeveralChunksKeepsNoChunkLoaded()
    {
        QFETCH(quint32, yFirst);
        QFETCH(quint32, zFirst);
        constexpr quint32 kEnd = 250000;
        // The periods 97, 13 and 31 do not divide the chunk length of 100000, so samples taken
        // from the wrong chunk would give other values.
        const auto fx = [](quint32 n) { return double(n % 97) - 40; };
        const auto fy = [](quint32 n) { return double(n % 13) * 0.5; };
        const auto fz = [](quint32 n) { return -double(n % 31); };
        auto [f, p] = setup();
        Track* x = f->addScalarTrack(kDevice, Track::MPU9250_ACC_X_RAW, 0, kEnd, 1, fx);
        // The count shrinks by the late start, so that the axis still ends at 249999.
        Track* y = f->addScalarTrack(kDevice, Track::MPU9250_ACC_Y_RAW, yFirst, kEnd - yFirst, 1, fy);
        Track* z = f->addScalarTrack(kDevice, Track::MPU9250_ACC_Z_RAW, zFirst, kEnd - zFirst, 1, fz);
        const auto probe = f->pinProbe();
        // A null kit is allowed here; there is then no progress entry to look at.
        QVERIFY(p->calcVecMagAcc(kDevice, nullptr));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));

        for (Track* axis : {x, y, z})
            QCOMPARE(axis->getLoadedTrackChunks().size(), 0);
        Track* out = f->track(kDevice, Track::DSP_VEC_MAG_ACC);
        QVERIFY(out);
        // Makes sure that the check on loaded chunks means something: with Z starting at 130001
        // the result has 119999 samples, which is still more than one chunk.
        QVERIFY(out->getTrackChunks().size() >= 2);
        // Only the last chunk written may still be loaded.
        QVERIFY(out->getLoadedTrackChunks().size() <= 1);

        Samples expected;
        // Results start where the last axis begins: at 0 in the aligned row and at 130001 in the
        // other.
        for (quint32 n = qMax(yFirst, zFirst); n < kEnd; ++n)
            expected.insert(n, std::sqrt(fx(n) * fx(n) + fy(n) * fy(n) + fz(n) * fz(n)));
        // The samples are compared after the loaded chunks were counted, since reading them can
        // load chunks again.
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_ACC), expected);
    }

    void copyAndSumOverSeveralChunksKeepNoChunkLoaded()
    {
        constexpr quint32 kCount = 210000;
        const auto fa = [](quint32 n) { return double(n % 101); };
        const auto fb = [](quint32 n) { return double(n % 7) - 3; };
        auto [f, p] = setup();
        // With a step of 2, the 100000 samples of a chunk cover 200000 sample numbers. The even
        // samples from 0 to 419998 therefore fill two chunks and part of a third.
        Track* a = f->addScalarTrack(kDevice, Track::MS5637_PRESS, 0, kCount, 2, fa);
        // Ends inside the first track's last chunk, so the walk reads it all.
        Track* b = f->addScalarTrack(kDevice, Track::MS5637_TEMP, 1, kCount - 1, 2, fb);
        const auto probe = f->pinProbe();
        p->CopyTrack(kDevice, Track::MS5637_PRESS, kDevice, Track::DSP_CHANNEL0);
        p->SumTracks(kDevice, {Track::MS5637_PRESS, Track::MS5637_TEMP}, kDevice, Track::DSP_CHANNEL1);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
        for (Track* input : {a, b})
            QCOMPARE(input->getLoadedTrackChunks().size(), 0);
        for (auto id : {Track::DSP_CHANNEL0, Track::DSP_CHANNEL1})
            QVERIFY(f->track(kDevice, id)->getLoadedTrackChunks().size() <= 1);

        // The sum follows the first track's chunks, [200000k, 200000k + 199998]:
        // each takes the second track's samples of its range, none between.
        Samples copy;
        Samples sum;
        for (quint32 i = 0; i < kCount; ++i) {
            copy.insert(2 * i, fa(2 * i));
            sum.insert(2 * i, fa(2 * i));
            const quint32 odd = 2 * i + 1;
            // The second track ends at 419997, so the first condition drops 419999. The second
            // drops 199999 and 399999, which lie between the last sample of one chunk of the first
            // track and the first sample of the next.
            if (odd < 2 * kCount - 1 && odd % 200000 != 199999)
                sum.insert(odd, fb(odd));
        }
        QCOMPARE(f->scalars(kDevice, Track::DSP_CHANNEL0), copy);
        QCOMPARE(f->scalars(kDevice, Track::DSP_CHANNEL1), sum);
    }

    void magnetometerMagnitudeNeedsBothTrackSets()
    {
        auto [f, p] = setup();
        scalarTrack(*f, Track::MPU9250_MAG_X_RAW, {{5, 2}});
        scalarTrack(*f, Track::MPU9250_MAG_Y_RAW, {{5, 3}});
        scalarTrack(*f, Track::MPU9250_MAG_Z_RAW, {{5, 6}});
        // The call works on the raw and the compensated axes in turn and returns true only if both
        // succeed. Here the raw magnitude is written, the root of 4 + 9 + 36 being 7, although the
        // result is false.
        QVERIFY(!p->calcVecMagMagnetometer(kDevice, nullptr));
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_MAGNETOMETER), (Samples{{5, 7}}));
        QVERIFY(f->track(kDevice, Track::DSP_VEC_MAG_COMP_MAGNETOMETER));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Start calcVecMagMagnetometer for device: d1")));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp: Done calcVecMagMagnetometer for device: d1")));

        scalarTrack(*f, Track::MAG_X_COMP, {{5, 1}});
        scalarTrack(*f, Track::MAG_Y_COMP, {{5, 0}});
        scalarTrack(*f, Track::MAG_Z_COMP, {{5, 0}});
        // Once the compensated axes exist, the same call succeeds; their magnitude is the root of
        // 1 + 0 + 0.
        QVERIFY(p->calcVecMagMagnetometer(kDevice, nullptr));
        QCOMPARE(f->scalars(kDevice, Track::DSP_VEC_MAG_COMP_MAGNETOMETER), (Samples{{5, 1}}));
    }

    // Without an input measurement every operation logs and fails or
    // writes nothing.
    void operationsWithoutAMeasurementFailQuietly()
    {
        // Supplies the kit and captures the log, but its measurement is deliberately not given to
        // the processor.
        ProcessingFixture f;
        Kit* kit = f.addKit(0x45);
        TestProcessor p;
        p.reset();
        const QString key = Processor::devTrackID(kDevice, Track::DSP_TEST);
        p.initProgress(kit, key);
        QVERIFY(!p.calcVecMagAcc(kDevice, kit));
        QVERIFY(!p.calcVecMagMagnetometer(kDevice, kit));
        QVERIFY(!p.runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 1, 1, Processor::OutputAtBack, 1));
        p.CopyTrack(kDevice, Track::DSP_CHANNEL0, kDevice, Track::DSP_TEST);
        p.mergeDataAndTimeTrack(kDevice, Track::DSP_CHANNEL0, Track::DSP_CHANNEL1, kDevice, Track::DSP_TEST);
        p.SumTracks(kDevice, {Track::DSP_CHANNEL0}, kDevice, Track::DSP_TEST);
        p.median(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 3);
        QList<unsigned int> targets{1, 2};
        p.downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                     Processor::AllValid, 0, 0, 0, true);
        // The magnitude call was given this kit too, but its output track has no entry from
        // initProgress(), so the list still holds one entry. That entry stands at 100 although
        // nothing was computed.
        QCOMPARE(p.stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
        p.saveTrack(kDevice, Track::DSP_TEST);
        p.saveAndReleaseTrack(kDevice, Track::DSP_TEST);
        p.releaseTrack(kDevice, Track::DSP_TEST);
        p.requestSourceData(kDevice, {Track::DSP_TEST}, 0, 1);
        p.releaseSourceData(kDevice, {Track::DSP_TEST}, 0, 1);
        QVERIFY(p.getDevicesToProcess().isEmpty());
        QVERIFY(f.log().contains(QStringLiteral(" Processor has no input measurement, device: d1")));
    }

    void requestsAndReleasesBalance()
    {
        auto [f, p] = setup();
        Track* t = f->addScalarTrack(kDevice, Track::MS5637_PRESS, 0, 250000, 1, [](quint32 n) { return n; });
        const auto probe = f->pinProbe();
        // 250000 samples in chunks of 100000 make three chunks.
        QCOMPARE(probe.notedChunks(), 3);
        // The range 50000 to 150000 touches the first two chunks. The second track does not exist
        // and is passed over, in the request as well as in the release.
        p->requestSourceData(kDevice, {Track::MS5637_PRESS, Track::MS5637_ASL}, 50000, 150000);
        // Shows that the probe does notice held pins, without which the empty differences after
        // the release would prove nothing. The release has to name the same tracks and range as
        // the request.
        QVERIFY(!probe.differences().isEmpty());
        p->releaseSourceData(kDevice, {Track::MS5637_PRESS, Track::MS5637_ASL}, 50000, 150000);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
        // This pair takes track pointers instead of ids and skips null entries.
        p->requestData({t, nullptr}, 0, 10);
        QVERIFY(!probe.differences().isEmpty());
        p->releaseData({t, nullptr}, 0, 10);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));

        // Saving and releasing a device's track leaves no writer pin.
        Track* out = f->addEmptyTrack(kDevice, Track::DSP_TEST);
        // Writing a sample leaves the chunk pinned for the writer until the track is released. The
        // probe reports this although the track was created after it.
        out->addScalarSample(1, 1);
        QVERIFY(!probe.differences().isEmpty());
        p->saveAndReleaseTrack(kDevice, Track::DSP_TEST);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
        // Saving or releasing a track that does not exist has no effect on the pins.
        p->saveTrack(kDevice, Track::MS5637_ASL);
        p->releaseTrack(kDevice, Track::MS5637_ASL);
        // The track has already been released above. A second release must not take away a pin
        // that is not there.
        p->releaseTrack(kDevice, Track::DSP_TEST);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }
};

QUELTO_TEST_CLASS(ProcessorTrackOperationsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessorTrackOperations.moc"
