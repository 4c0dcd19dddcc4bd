// Smoothing and resampling of the processor base: the list median and
// moving average, the track median, the running average and the
// down-sampler, with the windows at the ends of a track and the pins they
// leave.
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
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
using Numbers = QList<unsigned int>;
using Values = QList<double>;

namespace {

constexpr quint64 kDevice = 0xf1;

// The order of the members matters twice. The tests unpack them as f and p, and members are
// destroyed in reverse, so the processor goes before the fixture that owns its measurement.
struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<TestProcessor> p;
};

// Gives each test a fresh processor on a measurement with one device and no tracks. Tests that
// need a missing track rely on that.
Setup setup()
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c50), std::make_unique<TestProcessor>()};
    s.f->addDevice(kDevice);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// QMap returns its keys and values in the same ascending key order, so the two lists match index
// by index.
Track* scalarTrack(ProcessingFixture& f, Track::TrackIDs id, const Samples& samples)
{
    return f.addScalarTrack(kDevice, id, samples.keys(), samples.values());
}

// Sample numbers start at first, but values start at firstValue: ramp(5, 3) is 5 to 1, 6 to 2 and
// 7 to 3. A sample number mistaken for a value therefore shows.
Samples ramp(quint32 first, quint32 count, double firstValue = 1)
{
    Samples s;
    for (quint32 i = 0; i < count; ++i)
        s.insert(first + i, firstValue + i);
    return s;
}

} // namespace

// Table rows cover the filters on small inputs, and separate tests cover chunk borders, gaps and
// missing input. Where pins are checked, the probe is taken after the source tracks are filled and
// before the filter runs, so its differences stem from the filter and the reads that follow.
class ProcessorFiltersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void listMedian_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<int>("window");
        QTest::addColumn<Numbers>("numbers");
        QTest::addColumn<Values>("medians");
        Values fifteen;
        // Gives 0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, each value from 0 to 14 once.
        // With 11 values per window the first median is 7, and it stands at the centre of its
        // window, index 5, so at number 105.
        for (int i = 0; i < 15; ++i)
            fifteen << double((i * 7) % 15);
        // clang-format off
        // Windows start at 0..3 (the window at n - w is not taken).
        QTest::newRow("15 values, w 11") << fifteen << 11 << Numbers{105, 106, 107, 108} << Values{7, 7, 9, 6};
        // There are n - w windows, which is 11 - 11 = 0 here, so even a list that fills the window
        // once gives no median.
        QTest::newRow("11 values, w 11") << fifteen.mid(0, 11) << 11 << Numbers{} << Values{};
        QTest::newRow("w 0") << fifteen << 0 << Numbers{} << Values{};
        // Three values and w = 1 leave two windows, each returning its own value. The last value,
        // 2, gets no median.
        QTest::newRow("w 1") << Values{3, 1, 2} << 1 << Numbers{100, 101} << Values{3, 1};
        // clang-format on
    }
    void listMedian()
    {
        QFETCH(Values, values);
        QFETCH(int, window);
        QFETCH(Numbers, numbers);
        QFETCH(Values, medians);
        Numbers sampleNumbers;
        // Numbers start at 100 so that a returned list index could not pass for a sample number.
        for (int i = 0; i < values.size(); ++i)
            sampleNumbers << unsigned(100 + i);
        // No reset and no measurement: the list filters work on their arguments alone.
        TestProcessor p;
        const auto result = p.median(values, sampleNumbers, quint16(window));
        QCOMPARE(result.first, numbers);
        QCOMPARE(result.second, medians);
    }

    void listFiltersTakeNoValueOutsideTheirLists()
    {
        TestProcessor p;
        // Values and sample numbers are paired by index, so lists of different length give an
        // empty result instead of a partial one.
        QVERIFY(p.median({1, 2, 3}, {1, 2}, 1).first.isEmpty());
        QVERIFY(p.movingAverage({1, 2, 3}, {1, 2}, 1).first.isEmpty());
        QVERIFY(p.movingAverage({1, 2, 3}, {1, 2, 3}, 0).first.isEmpty());
        // Values that are not numbers sort last instead of breaking the sort.
        const Values withNan{qQNaN(), 1, qQNaN(), 3, 2, qQNaN(), 0};
        // Seven values and w = 3 give four windows, centred at 1 to 4. The one at 2 holds 1, NaN
        // and 3, sorts to 1, 3, NaN and has 3 in the middle. The first window holds two NaN, so
        // its median is NaN itself.
        const auto result = p.median(withNan, {0, 1, 2, 3, 4, 5, 6}, 3);
        QCOMPARE(result.first, (Numbers{1, 2, 3, 4}));
        QCOMPARE(result.second.at(1), 3.0);
    }

    void movingAverage_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<Numbers>("numbers");
        QTest::addColumn<int>("window");
        QTest::addColumn<Numbers>("outNumbers");
        QTest::addColumn<Values>("averages");
        // clang-format off
        QTest::newRow("w 2") << Values{1, 2, 3, 4} << Numbers{10, 11, 12, 13} << 2
                             << Numbers{10, 10, 11, 12} << Values{1.0, 1.5, 2.5, 3.5};
        // There is one output per value. Output i is the mean of up to three values ending at i,
        // and it takes the number one place earlier (w / 2), held at the first. That is why number
        // 0 appears twice, with 3 and then with (3 + 6) / 2 = 4.5.
        QTest::newRow("w 3") << Values{3, 6, 9, 12, 15} << Numbers{0, 2, 4, 6, 8} << 3
                             << Numbers{0, 0, 2, 4, 6} << Values{3, 4.5, 6, 9, 12};
        // A list shorter than the window gives nothing at all, not even the short averages a
        // longer list begins with.
        QTest::newRow("w above n") << Values{1, 2} << Numbers{0, 1} << 3 << Numbers{} << Values{};
        QTest::newRow("empty") << Values{} << Numbers{} << 1 << Numbers{} << Values{};
        // clang-format on
    }
    void movingAverage()
    {
        QFETCH(Values, values);
        QFETCH(Numbers, numbers);
        QFETCH(int, window);
        QFETCH(Numbers, outNumbers);
        QFETCH(Values, averages);
        TestProcessor p;
        const auto result = p.movingAverage(values, numbers, quint16(window));
        QCOMPARE(result.first, outNumbers);
        // Doubles in a list are compared for equality, so the rows use averages that a double
        // holds exactly.
        QCOMPARE(result.second, averages);
    }

    // The window of the first w / 2 sample numbers once wrapped around to
    // the end of the number range: they got no median at all.
    void trackMedianGivesTheFirstSamplesAMedianInsteadOfNone()
    {
        auto [f, p] = setup();
        scalarTrack(*f, Track::DSP_CHANNEL0, ramp(0, 10));
        // The destination already holds a value at 50. It is absent from the expected result, so
        // the median has to replace old content and not add to it.
        scalarTrack(*f, Track::DSP_TEST, {{50, 1}});
        const auto probe = f->pinProbe();
        // Sample 1 sees the values 1 to 4, and the upper of the two middle ones is 3. Sample 9
        // sees 8, 9 and 10, which gives 9.
        p->median(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 4);
        // Window [s - 2, s + 2] cut at 0 and at the last sample; upper median.
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST),
                 (Samples{{0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 9}}));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // At the top of the number range the window end once wrapped to a small
    // number, leaving the last samples without a median.
    void trackMedianAtTheLastSampleNumberKeepsItsWindow()
    {
        auto [f, p] = setup();
        // The last number is the largest a quint32 can hold, so adding 2 to either of the last two
        // would overflow. Cut correctly, each window holds 1, 5 and 3, with the median 3.
        scalarTrack(*f, Track::DSP_CHANNEL0, {{4294967293u, 1}, {4294967294u, 5}, {4294967295u, 3}});
        p->median(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 4);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{4294967293u, 3}, {4294967294u, 3}, {4294967295u, 3}}));
        // No track exists for this source, so the call has to end with the log line.
        p->median(kDevice, Track::DSP_CHANNEL2, Track::DSP_TEST, 4);
        QVERIFY(f->log().contains(QStringLiteral(" Input track of median not found, aborting.")));
    }

    void runningAverage_data()
    {
        QTest::addColumn<Samples>("source");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("windowLen");
        QTest::addColumn<uint>("maxGap");
        QTest::addColumn<Samples>("result");
        // clang-format off
        QTest::newRow("back, w 3") << Samples{{0, 1}, {1, 2}, {2, 3}, {3, 4}} << int(Processor::OutputAtBack) << 3
                                   << 1000u << Samples{{0, 1.0}, {1, 1.5}, {2, 2.0}, {3, 3.0}};
        // From 2 to 10 is a step of 8, above the limit of 5. The window is emptied, and sample 10
        // is averaged alone to 8 instead of (2 + 3 + 8) / 3.
        QTest::newRow("gap restarts the window") << Samples{{0, 1}, {1, 2}, {2, 3}, {10, 8}}
                                                 << int(Processor::OutputAtBack) << 3 << 5u
                                                 << Samples{{0, 1.0}, {1, 1.5}, {2, 2.0}, {10, 8.0}};
        // At position 3 the candidate is sample 2; 10 - 2 > 1 puts the
        // average at 10. Position 1 writes at 0 again (the later value stays).
        QTest::newRow("centre, gap inside the window") << Samples{{0, 1}, {1, 2}, {2, 3}, {10, 4}}
                                                       << int(Processor::OutputAtCenter) << 3 << 1000u
                                                       << Samples{{0, 1.5}, {1, 2.0}, {10, 3.0}};
        // The output lies two places, the window length, before the newest sample: the mean of
        // samples 1 and 2 is 5 and stands at 0, the mean of samples 2 and 3 is 7 and stands at 1.
        QTest::newRow("front, w 2") << Samples{{0, 2}, {1, 4}, {2, 6}, {3, 8}} << int(Processor::OutputAtFront) << 2
                                    << 1000u << Samples{{0, 5.0}, {1, 7.0}};
        // clang-format on
    }
    void runningAverage()
    {
        QFETCH(Samples, source);
        QFETCH(int, position);
        QFETCH(int, windowLen);
        QFETCH(uint, maxGap);
        QFETCH(Samples, result);
        auto [f, p] = setup();
        scalarTrack(*f, Track::DSP_CHANNEL0, source);
        const auto probe = f->pinProbe();
        QVERIFY(p->runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, maxGap, windowLen,
                                  Processor::RunningAverageOutputPosition(position), 1));
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), result);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // Counted within each chunk, the first samples of the second chunk put
    // their centred outputs on that chunk's first sample number: the two
    // sample numbers before the border had none.
    void runningAverageAcrossAChunkBorderLostOutputs()
    {
        auto [f, p] = setup();
        // Ten samples more than one chunk holds, so the second chunk starts at 100000 and windows
        // of five reach back over the border.
        f->addScalarTrack(kDevice, Track::DSP_CHANNEL0, 0, 100010, 1, [](quint32 n) { return double(n); });
        const auto probe = f->pinProbe();
        QCOMPARE(probe.notedChunks(), 2);
        // A distance of exactly maxGap does not restart the window, so a limit of 1 keeps it
        // running over consecutive numbers.
        QVERIFY(p->runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 1, 5, Processor::OutputAtCenter, 1));
        const Samples result = f->scalars(kDevice, Track::DSP_TEST);
        // Over a ramp a centred average is the ramp itself, from the first
        // full window on; the last two samples are no window's centre.
        QCOMPARE(result.size(), 100008);
        // Wrong numbers are collected and compared as a list, so a failure reports which samples
        // are off.
        QList<quint32> wrong;
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            // The first full window covers 0 to 4 and has its centre at 2. Outputs at 0 and 1 come
            // from shorter windows and do not equal their number. The exact comparison holds
            // because five consecutive whole numbers sum to five times the middle one.
            if (it.key() >= 2 && it.value() != double(it.key()))
                wrong << it.key();
        }
        QCOMPARE(wrong, QList<quint32>());
        // The newest sample is 100009 and the centre lies two before it.
        QCOMPARE(result.lastKey(), 100007u);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    void runningAverageRefusesMissingTracksAndEmptyWindows()
    {
        auto [f, p] = setup();
        QVERIFY(!p->runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 10, 3, Processor::OutputAtBack, 1));
        QVERIFY(f->log().contains(QStringLiteral(
            "Input track not found or outputtrack could not be created for runningAverage processing, abort.")));
        // The source now exists, so the refusal that follows can come from the window length of 0
        // and no longer from a missing track.
        scalarTrack(*f, Track::DSP_CHANNEL0, ramp(0, 4));
        QVERIFY(!p->runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 10, 0, Processor::OutputAtBack, 1));
        // This processor never gets a measurement, and the call has to return false instead of
        // reaching for one.
        TestProcessor bare;
        bare.reset();
        QVERIFY(!bare.runningAverage(kDevice, Track::DSP_CHANNEL0, Track::DSP_TEST, 10, 3, Processor::OutputAtBack, 1));
    }

    // A target closes a window that begins after the target before it and includes the target
    // itself. Each row lists source samples, targets, mode, validation and divisor, then the
    // values expected at the targets.
    void downSample_data()
    {
        QTest::addColumn<Samples>("source");
        QTest::addColumn<Numbers>("targets");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("validation");
        QTest::addColumn<double>("divisor");
        QTest::addColumn<Samples>("result");
        // The enumerators travel through int columns and are cast back in the test.
        const int sum = Processor::DownSampleSum;
        const int avg = Processor::DownSampleAvg;
        const int fixed = Processor::DownSampleFixedDivision;
        const int all = Processor::AllValid;
        const int positive = Processor::BiggerZero;
        // clang-format off
        // The last sample counts in its target's window (it was once lost).
        QTest::newRow("sum, last sample counted") << ramp(0, 10) << Numbers{4, 9} << sum << all << 0.0
                                                  << Samples{{4, 15}, {9, 40}};
        // Samples 0 to 4 hold 1 to 5, sum 15 and mean 3. Samples 5 to 9 hold 6 to 10, sum 40 and
        // mean 8.
        QTest::newRow("mean, last sample counted") << ramp(0, 10) << Numbers{4, 9} << avg << all << 0.0
                                                   << Samples{{4, 3.0}, {9, 8.0}};
        // The sums 15 and 40 are divided by the given 5 and not by the number of samples. Both
        // windows hold five samples, so the results equal the means above.
        QTest::newRow("fixed division") << ramp(0, 10) << Numbers{4, 9} << fixed << all << 5.0
                                        << Samples{{4, 3.0}, {9, 8.0}};
        // A divisor of 0 gives 0, not infinity.
        QTest::newRow("fixed division by 0") << ramp(0, 10) << Numbers{4, 9} << fixed << all << 0.0
                                             << Samples{{4, 0}, {9, 0}};
        // Targets 4 and 6 have no samples in their windows but still get an entry. Sample 7 lies
        // after the last target and counts nowhere.
        QTest::newRow("empty windows get 0") << Samples{{0, 1}, {1, 1}, {7, 1}} << Numbers{2, 4, 6} << sum << all << 0.0
                                             << Samples{{2, 2}, {4, 0}, {6, 0}};
        // Zeros are left out of the count as well as the sum: 5 / 1 = 5, where counting them would
        // give 5 / 3.
        QTest::newRow("bigger zero") << Samples{{0, 0}, {1, 0}, {2, 5}, {6, 9}} << Numbers{5} << avg << positive << 0.0
                                     << Samples{{5, 5.0}};
        // Samples 4 to 9 follow the last target and are dropped.
        QTest::newRow("targets run out") << ramp(0, 10) << Numbers{1, 3} << sum << all << 0.0
                                         << Samples{{1, 3}, {3, 7}};
        // Sample 5, with value 6, is both the last of the source and the first after target 4, so
        // the second window has to be closed with this one value.
        QTest::newRow("last sample alone in its window") << ramp(0, 6) << Numbers{4, 9} << avg << all << 0.0
                                                         << Samples{{4, 3}, {9, 6}};
        // Nothing lies at or before 2, so that target gets 0, and the whole ramp 1 + 2 + 3 falls
        // to target 9.
        QTest::newRow("target before the first sample") << ramp(5, 3) << Numbers{2, 9} << sum << all << 0.0
                                                        << Samples{{2, 0}, {9, 6}};
        QTest::newRow("no targets") << ramp(0, 10) << Numbers{} << sum << all << 0.0 << Samples{};
        // Targets have to ascend. A list that does not is refused as a whole, with nothing
        // written.
        QTest::newRow("unsorted targets") << ramp(0, 10) << Numbers{9, 4} << sum << all << 0.0 << Samples{};
        // clang-format on
    }
    void downSample()
    {
        QFETCH(Samples, source);
        QFETCH(Numbers, targets);
        QFETCH(int, mode);
        QFETCH(int, validation);
        QFETCH(double, divisor);
        QFETCH(Samples, result);
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x61);
        // downSample reports its progress under this key, built from device and destination track,
        // so the entry must be registered under the same one.
        const QString key = Processor::devTrackID(kDevice, Track::DSP_TEST);
        p->initProgress(kit, key);
        scalarTrack(*f, Track::DSP_CHANNEL0, source);
        const auto probe = f->pinProbe();
        p->downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleMode(mode),
                      Processor::SampleValidationModes(validation), 0, divisor, 0, true);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), result);
        // Progress must reach 100 for rows that write nothing too, or a kit would look unfinished.
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    void downSampleLogsEachWindowAndWritesVectorColumns()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x62);
        // Each column has its own scale, so a value read from the wrong one is recognised by its
        // size.
        f->addVectorTrack(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0, 10, 1, [](quint32 n) {
            return QList<double>{double(n), 10.0 * n, -1};
        });
        Numbers targets{4, 9};
        // Two columns into one destination; the destination stays.
        p->downSample(kit, kDevice, &targets, Track::DSP_MERLA_60S_STAT, Track::MPU9250_ACC_XYZ_RAW,
                      Processor::DownSampleSum, Processor::AllValid, 2, 0, 1, false);
        // Column 0 is averaged into column 3, giving 2 and 7. The checks below read both columns,
        // so this call must leave the sums in column 2 as they are.
        p->downSample(kit, kDevice, &targets, Track::DSP_MERLA_60S_STAT, Track::MPU9250_ACC_XYZ_RAW,
                      Processor::DownSampleAvg, Processor::AllValid, 3, 0, 0, true);
        QCOMPARE(f->vectorColumn(kDevice, Track::DSP_MERLA_60S_STAT, 2), (Samples{{4, 100}, {9, 350}}));
        QCOMPARE(f->vectorColumn(kDevice, Track::DSP_MERLA_60S_STAT, 3), (Samples{{4, 2}, {9, 7}}));
        QVERIFY(f->log().contains(QStringLiteral(
            "qu.Dsp: DS Acceleration DestSampleNumber: 9 result:  350 sumValues: 350 numberOfSamples: 5")));
        QVERIFY(f->log().contains(QStringLiteral(" dest track in downsample: ")));

        // A source column beyond the vector reads 0; a key/value source reads 0.
        p->downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::MPU9250_ACC_XYZ_RAW, Processor::DownSampleSum,
                      Processor::AllValid, 0, 0, 7, true);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{4, 0}, {9, 0}}));
        // One sample falls into each window, at 1 and at 6, so the zeros expected below do not
        // come from empty windows.
        f->addMapTrack(kDevice, Track::USER_TAG_ONE, {{1, {{"a", 1}}}, {6, {{"a", 2}}}});
        p->downSample(kit, kDevice, &targets, Track::DSP_CHANNEL1, Track::USER_TAG_ONE, Processor::DownSampleSum,
                      Processor::AllValid, 0, 0, 0, true);
        QCOMPARE(f->scalars(kDevice, Track::DSP_CHANNEL1), (Samples{{4, 0}, {9, 0}}));
    }

    void downSampleWithoutTracksOrTargetsReportsDone()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x63);
        // The third argument is the destination column. The calls below write to column 4, so
        // their progress belongs to this key and not to the plain track key.
        const QString key = Processor::devTrackID(kDevice, Track::DSP_TEST, 4);
        p->initProgress(kit, key);
        Numbers targets{4};
        p->downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                      Processor::AllValid, 4, 0, 0, true);
        QVERIFY(f->log().contains(QStringLiteral(" Input tracks of downSample not found, aborting. ")));
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));

        // Set back to 0 so that the next 100 can come from the next call alone. The same is done
        // before the last case.
        p->setProgress(kit, key, 0);
        // This track exists but has no samples, which takes a different way out than a missing
        // track and logs its own message.
        f->addEmptyTrack(kDevice, Track::DSP_CHANNEL0);
        p->downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                      Processor::AllValid, 4, 0, 0, true);
        QVERIFY(f->log().contains(QStringLiteral(" Source sample numbers of downSample are empty, aborting. ")));
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));

        p->setProgress(kit, key, 0);
        // Without a target list there is nothing to compute, yet the step still has to count as
        // done.
        p->downSample(kit, kDevice, nullptr, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                      Processor::AllValid, 4, 0, 0, true);
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
    }

    // The window's pins were once released over ranges no request had used,
    // so three chunks of source stayed pinned for good.
    void downSampleOverThreeChunksReturnsEveryPin()
    {
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::DSP_CHANNEL0, 0, 300000, 1, [](quint32 n) { return double(n % 10); });
        Numbers targets;
        // Gives 59999, 119999, 179999, 239999 and 299999. The second and fourth windows span the
        // chunk borders at 100000 and 200000.
        for (quint32 t = 59999; t < 300000; t += 60000)
            targets << t;
        const auto probe = f->pinProbe();
        QCOMPARE(probe.notedChunks(), 3);
        // With no kit there is no progress entry to update, and the call has to work all the same.
        p->downSample(nullptr, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleAvg,
                      Processor::AllValid, 0, 0, 0, true);
        Samples expected;
        // Each window holds 60,000 samples, a whole number of runs from 0 to 9, so its mean is
        // exactly 4.5.
        for (quint32 t : targets)
            expected.insert(t, 4.5);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), expected);
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // The source's sample numbers were once read whole before the walk: a
    // list growing with the recording, and every chunk loaded even when the
    // targets end in the first. Now the walk reads a range at a time and
    // stops with the targets.
    void downSampleLoadsNoChunkPastTheLastTarget()
    {
        auto [f, p] = setup();
        Kit* kit = f->addKit(0x64);
        const QString key = Processor::devTrackID(kDevice, Track::DSP_TEST);
        p->initProgress(kit, key);
        f->addScalarTrack(kDevice, Track::DSP_CHANNEL0, 0, 300000, 1, [](quint32 n) { return double(n % 10); });
        Track* source = f->track(kDevice, Track::DSP_CHANNEL0);
        QCOMPARE(source->getTrackChunks().size(), 3);
        // As a recording opened from disk: nothing in memory.
        Processor::releaseLoadedChunksBefore(source, quint64(1) << 32);
        // The bound used above, 2^32, is greater than any 32-bit sample number, so no chunk is
        // exempt. Starting from nothing loaded, a chunk found in memory later was loaded during
        // the test.
        QVERIFY(source->getLoadedTrackChunks().isEmpty());
        Numbers targets{9, 59999};
        const auto probe = f->pinProbe();
        p->downSample(kit, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                      Processor::AllValid, 0, 0, 0, true);
        // Samples 0 to 9 sum to 45. Samples 10 to 59999 are 5,999 runs of ten, and 5,999 * 45 =
        // 269,955.
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{9, 45}, {59999, 269955}}));
        // The request window [0, 100000] reaches the second chunk's first
        // sample; the third is never read.
        QStringList loaded;
        for (TrackChunk* chunk : source->getLoadedTrackChunks()) {
            // The third chunk starts at 200000. Its first sample number is kept as text so that a
            // failure names the chunk.
            if (chunk->getMinSample() >= 200000)
                loaded << QString::number(chunk->getMinSample());
        }
        QCOMPARE(loaded, QStringList());
        QCOMPARE(p->stats().value(kit), (QList<Processor::ProgressEntry>{{key, 100}}));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }

    // After a gap wider than one request window the window once advanced by
    // a single step, so values were read outside what it had pinned.
    void downSampleAfterAWideGapMovesItsWindowToTheSample()
    {
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::DSP_CHANNEL0, 0, 100000, 1, [](quint32) { return 1.0; });
        Track* source = f->track(kDevice, Track::DSP_CHANNEL0);
        // A second chunk after a gap of 250,000 sample numbers.
        for (quint32 n = 350000; n < 351000; ++n)
            source->addScalarSample(n, 2);
        // Saves the second chunk and lets go of its data before the probe is taken, so that the
        // filter has to request it itself.
        source->saveAndReleaseData();
        // The first target ends the first chunk and the second ends the source. The gap lies
        // wholly in the second window, whose sum is 1,000 * 2 = 2,000.
        Numbers targets{99999, 350999};
        const auto probe = f->pinProbe();
        QCOMPARE(probe.notedChunks(), 2);
        // Capturing starts just before the call, so filling the track adds nothing to the count
        // below.
        quelto::test::LogCapture log;
        p->downSample(nullptr, kDevice, &targets, Track::DSP_TEST, Track::DSP_CHANNEL0, Processor::DownSampleSum,
                      Processor::AllValid, 0, 0, 0, true);
        QCOMPARE(f->scalars(kDevice, Track::DSP_TEST), (Samples{{99999, 100000}, {350999, 2000}}));
        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
        QCOMPARE(log.count(QStringLiteral("Data request wanted to load too many track chunks at once."), QtCriticalMsg),
                 0);
    }
};

QUELTO_TEST_CLASS(ProcessorFiltersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessorFilters.moc"
