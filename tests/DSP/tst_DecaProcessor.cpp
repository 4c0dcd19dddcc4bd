// The UWB positioning processor: its frame (threads, timer, runs), the
// filing of blinks into arrival maps with sequence unwrapping, the clock
// drift compensation, the buffer trimming and the receive statistics.
#include "support/TryTimeouts.h"
#include "OpenDecaProcessor.h"

#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "Datalayer/QueltoteDevice.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::LogCapture;
using quelto::test::ProcessingFixture;

namespace {

using Event = QPair<quint32, quint32>; // hit, miss
// Clock ticks from one slot to the next. At 63897763560 ticks per second, the rate used for the
// range differences, this is 50 ms.
constexpr qint64 kPeriod = 3194888178LL;
// 2 to the power of 40: the stamps start again at 0 here, about every 17.2 s at that rate.
constexpr qint64 kWrap = 1099511627776LL;

// Leaves out lastSeq, so that events are compared by hits and misses alone.
QList<Event> eventsOf(const HitMissInfoList& list)
{
    QList<Event> events;
    for (const HitMissInfo& info : list)
        events << Event(info.hit, info.miss);
    return events;
}

Event totalOf(const QList<Event>& events)
{
    Event total(0, 0);
    for (const Event& e : events) {
        total.first += e.first;
        total.second += e.second;
    }
    return total;
}

HitMissInfoList infoList(const QList<Event>& events)
{
    HitMissInfoList list;
    for (const Event& e : events) {
        HitMissInfo info;
        info.hit = e.first;
        info.miss = e.second;
        list << info;
    }
    return list;
}

ArrivalMap sequenceRange(quint32 first, quint32 last, qint64 stamp = 1)
{
    ArrivalMap map;
    // Both ends are included, so last has to stay below the largest quint32; with that value the
    // condition would hold for good.
    for (quint32 s = first; s <= last; ++s)
        map.insert(s, stamp);
    return map;
}

} // namespace

} // namespace QUELTO_TEST_FILE
// The macro has to stand at global scope, hence the namespace is closed and opened again around
// it. The alias Event keeps the comma of QPair out of the macro argument.
Q_DECLARE_METATYPE(QList<QUELTO_TEST_FILE::Event>)
Q_DECLARE_METATYPE(ArrivalMap)
namespace QUELTO_TEST_FILE {

class DecaProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void constructionStartsFourIdleThreadsAndAStoppedTimer()
    {
        // Declared outside the inner scope, so it is still capturing when the processor's
        // destructor logs.
        LogCapture log;
        QList<QThread*> threads;
        {
            OpenDecaProcessor p;
            QCOMPARE(p.AppIdentifier(), QString("Deca"));
            QCOMPARE(p.SetupIdentifier(), QString("TDOA "));
            QStringList names;
            for (DecaStageRunner* runner : p.runners()) {
                QVERIFY(runner->workerThread->isRunning());
                // The runner lives in its worker thread, so slots invoked on it through queued
                // connections run there and not in the thread of the test.
                QCOMPARE(runner->thread(), runner->workerThread);
                names << runner->workerThread->objectName();
                threads << runner->workerThread;
            }
            QCOMPARE(names, QStringList({"DecaPipeline0", "DecaPipeline1", "DecaPipeline2", "DecaPipeline3"}));
            QCOMPARE(p.statTimer()->interval(), 1000);
            QVERIFY(!p.statTimer()->isActive());
        }
        QVERIFY(log.contains(" Destroy deca Processor"));
    }

    void sequencesAreUnwrapped_data()
    {
        QTest::addColumn<QList<quint32>>("raw");
        // The numbers the blinks carry start again at 0 after 32765, so in the first row 0 is
        // stored as 32766 and 1 as 32767.
        QTest::addColumn<QList<quint32>>("stored");
        // The first blink of a series has nothing to be compared with, so four numbers in a row
        // give three events.
        QTest::addColumn<QList<Event>>("events");
        // One such line is expected even in the rows whose raw numbers hold no repeat; a repeated
        // number adds another.
        QTest::addColumn<int>("repetitions");
        // clang-format off
        QTest::newRow("wrap after 32765")
            << QList<quint32>{32764, 32765, 0, 1} << QList<quint32>{32764, 32765, 32766, 32767}
            << QList<Event>{{1, 0}, {1, 0}, {1, 0}} << 1;
        // A gap counts its whole distance as misses, 8 - 5 = 3, although two blinks are lacking,
        // and the blink that did arrive counts as no hit.
        QTest::newRow("gap of three") << QList<quint32>{5, 8} << QList<quint32>{5, 8}
            << QList<Event>{{0, 3}} << 1;
        // 99 is filed under its own number but gives no event and does not move the point of
        // comparison, so 102 is compared with 101 and is a hit.
        QTest::newRow("late blink raised the offset for good without the mend")
            << QList<quint32>{100, 101, 99, 102} << QList<quint32>{99, 100, 101, 102}
            << QList<Event>{{1, 0}, {1, 0}} << 1;
        QTest::newRow("jump of thousands") << QList<quint32>{10, 5010} << QList<quint32>{10, 5010}
            << QList<Event>{{0, 5000}} << 1;
        QTest::newRow("repeated blink") << QList<quint32>{7, 7, 8} << QList<quint32>{7, 8}
            << QList<Event>{{1, 0}} << 2;
        // clang-format on
    }
    void sequencesAreUnwrapped()
    {
        QFETCH(QList<quint32>, raw);
        QFETCH(QList<quint32>, stored);
        QFETCH(QList<Event>, events);
        QFETCH(int, repetitions);
        LogCapture log;
        OpenDecaProcessor p;
        p.addAnchor(1);
        p.addTag(3);
        p.finishDevices();
        // Blinks are filed just under senders and anchors this map already holds, so it is created
        // after finishDevices. The insert below takes anchor before sender, while the map is
        // indexed by sender and then anchor.
        TagAnchorArrivalMap map = p.createComlpeteTAAMPipe();
        for (int i = 0; i < raw.size(); ++i)
            p.insertTimeStampPipe(&map, 1, 3, raw.at(i), 1000 + i);
        QCOMPARE(map.value(3).value(1).keys(), stored);
        // Stage 0 keeps the events' running totals in one entry.
        const HitMissInfoList filed = p.hitMiss().value(3).value(1);
        // The expected entry is the sum of the row's events: three times {1, 0} becomes one {3,
        // 0}.
        QCOMPARE(eventsOf(filed), QList<Event>{totalOf(events)});
        // Map keys are sorted, so stored.last() is the highest unwrapped number. A late blink must
        // not lower lastSeq: it stays 101 after 99.
        QCOMPARE(filed.value(0).lastSeq, stored.last());
        QCOMPARE(log.count(" sequence repetition "), repetitions);
        // A sender or anchor the map lacks drops the blink.
        p.insertTimeStampPipe(&map, 2, 3, 9, 1);
        p.insertTimeStampPipe(&map, 1, 4, 9, 1);
        // Asked with value() and contains(), because operator[] on this map would insert the very
        // entry whose absence is checked.
        QVERIFY(!map.value(3).contains(2) && !map.contains(4));
    }

    void driftIsCompensated_data()
    {
        QTest::addColumn<ArrivalMap>("master");
        QTest::addColumn<ArrivalMap>("tag");
        // The time master's interval over its nominal length gives the factor K, by which the
        // stamps are scaled. The first slot has no interval behind it, so it is absent from the
        // expected maps.
        QTest::addColumn<ArrivalMap>("expectedMaster");
        QTest::addColumn<ArrivalMap>("expectedTag");
        const qint64 late = kWrap - 1000000000LL;
        // late + kPeriod passes the wrap by 2194888178 ticks, which is what the clock shows in
        // slot 2.
        const qint64 wrapped = late + kPeriod - kWrap;
        // clang-format off
        QTest::newRow("K = 1") << ArrivalMap{{1, 1000}, {2, 3194889178LL}} << ArrivalMap{{2, 3194889678LL}}
            << ArrivalMap{{2, 3194889178LL}} << ArrivalMap{{2, 3194889678LL}};
        // 20 ppm of 3194888178 are about 63897 ticks. Scaling by 1 / 1.00002 brings the master
        // back to the nominal period and shrinks the tag's distance from 1000020 to 1000000 ticks.
        QTest::newRow("K = 1 + 20 ppm") << ArrivalMap{{1, 0}, {2, 3194952075LL}} << ArrivalMap{{2, 3194952075LL + 1000020}}
            << ArrivalMap{{2, 3194888178LL}} << ArrivalMap{{2, 3194888178LL + 1000000}};
        // Slot 2 reads lower than slot 1 and is raised by one wrap before the interval is formed.
        // The tag's stamp has to be raised with it, which keeps it 700 ticks behind the master.
        QTest::newRow("clock wrap compared raised with unraised stamps without the mend")
            << ArrivalMap{{1, late}, {2, wrapped}} << ArrivalMap{{2, wrapped + 700}}
            << ArrivalMap{{2, late + kPeriod}} << ArrivalMap{{2, late + kPeriod + 700}};
        // The tag's stamp 5 comes 15 ticks after the master's kWrap - 10. It is raised although
        // the master has not wrapped yet, otherwise the tag would seem to lie a whole wrap
        // earlier.
        QTest::newRow("tag after the wrap, master before")
            << ArrivalMap{{1, kWrap - kPeriod - 10}, {2, kWrap - 10}} << ArrivalMap{{2, 5}}
            << ArrivalMap{{2, kWrap - 10}} << ArrivalMap{{2, kWrap + 5}};
        // Eleven periods in ten slots give K = 1.1. The slot is left out for master and tag
        // instead of being scaled by such a factor.
        QTest::newRow("K = 1.1") << ArrivalMap{{1, 0}, {11, 11 * kPeriod}} << ArrivalMap{{11, 11 * kPeriod}}
            << ArrivalMap{} << ArrivalMap{};
        // An interval of 0 gives no usable factor to divide by, so the slot is left out.
        QTest::newRow("repeated stamp divided by zero without the mend") << ArrivalMap{{1, 5000}, {2, 5000}}
            << ArrivalMap{{2, 6000}} << ArrivalMap{} << ArrivalMap{};
        QTest::newRow("one master blink") << ArrivalMap{{1, 5000}} << ArrivalMap{{1, 6000}}
            << ArrivalMap{} << ArrivalMap{};
        // clang-format on
    }
    void driftIsCompensated()
    {
        QFETCH(ArrivalMap, master);
        QFETCH(ArrivalMap, tag);
        QFETCH(ArrivalMap, expectedMaster);
        QFETCH(ArrivalMap, expectedTag);
        OpenDecaProcessor p;
        QueltoteDevice* anchor = p.addAnchor(2);
        QueltoteDevice* tagDevice = p.addTag(3);
        p.finishDevices();
        TagAnchorArrivalMap in = p.createComlpeteTAAMPipe();
        in[255][2] = master;
        in[3][2] = tag;
        const TagAnchorArrivalMap out = p.compensateClockDriftPipe(in, 255, {anchor}, {tagDevice});
        const ArrivalMap outMaster = out.value(255).value(2);
        const ArrivalMap outTag = out.value(3).value(2);
        // The key lists are compared first: the loops below run over the expected slots and would
        // not notice a surplus one, and value() gives 0 for a missing one.
        QCOMPARE(outMaster.keys(), expectedMaster.keys());
        QCOMPARE(outTag.keys(), expectedTag.keys());
        // One tick of tolerance covers the rounding of the scaled stamps to whole ticks.
        for (quint32 seq : expectedMaster.keys())
            QVERIFY2(std::llabs(outMaster.value(seq) - expectedMaster.value(seq)) <= 1,
                     qPrintable(QString::number(outMaster.value(seq))));
        for (quint32 seq : expectedTag.keys())
            QVERIFY2(std::llabs(outTag.value(seq) - expectedTag.value(seq)) <= 1,
                     qPrintable(QString::number(outTag.value(seq))));
    }

    void masterMissingAtAnAnchorIsLogged()
    {
        LogCapture log;
        OpenDecaProcessor p;
        QueltoteDevice* anchor = p.addAnchor(4);
        p.finishDevices();
        TagAnchorArrivalMap in;
        p.compensateClockDriftPipe(in, 255, {anchor}, {});
        QVERIFY(log.contains("AnchorNumber: 4 not found for TimeMaster, aborting."));
    }

    void incompleteSequencesAreTrimmed_data()
    {
        QTest::addColumn<QList<quint32>>("ends");
        QTest::addColumn<quint32>("min");
        QTest::addColumn<quint32>("max");
        // In the first row 118 is the last slot that the three anchors share, so the longer maps
        // are cut back to it. The second result is 120, not the largest end, 125.
        QTest::addColumn<QList<quint32>>("trimmedEnds");
        // clang-format off
        QTest::newRow("120 118 125") << QList<quint32>{120, 118, 125} << 118u << 120u
            << QList<quint32>{118, 118, 118};
        // The anchor that ends at 118 lies far behind the others, so it sets no limit and keeps
        // its own end. The common end is 500, to which 505 is cut.
        QTest::newRow("an anchor that stopped hearing cut the tag for good without the mend")
            << QList<quint32>{500, 118, 505} << 500u << 500u << QList<quint32>{500, 118, 500};
        // clang-format on
    }
    void incompleteSequencesAreTrimmed()
    {
        QFETCH(QList<quint32>, ends);
        QFETCH(quint32, min);
        QFETCH(quint32, max);
        QFETCH(QList<quint32>, trimmedEnds);
        OpenDecaProcessor p;
        TagAnchorArrivalMap map;
        for (int a = 0; a < ends.size(); ++a)
            map[7][quint8(a + 1)] = sequenceRange(100, ends.at(a));
        map[7][9] = ArrivalMap(); // empty maps take no part
        // The maps are cut in place; the returned pair is the range found on the way.
        const QPair<quint32, quint32> result = p.removeIncompleteSequences(&map);
        QCOMPARE(result.first, min);
        QCOMPARE(result.second, max);
        for (int a = 0; a < ends.size(); ++a)
            QCOMPARE(map.value(7).value(quint8(a + 1)).lastKey(), trimmedEnds.at(a));
    }

    void everyMapEmptyKeepsTheFullRange()
    {
        OpenDecaProcessor p;
        TagAnchorArrivalMap map;
        map[255][1] = ArrivalMap();
        const QPair<quint32, quint32> result = p.removeIncompleteSequences(&map);
        // With nothing to narrow the range, the first value stays at its maximum and the second at
        // 0. A first value above the second thus means that no sequence was found.
        QCOMPARE(result.first, std::numeric_limits<quint32>::max());
        QCOMPARE(result.second, 0u);
    }

    void stageOneTrimsTheBuffer_data()
    {
        QTest::addColumn<quint32>("masterFirst");
        QTest::addColumn<quint32>("masterLast");
        QTest::addColumn<quint32>("tagLast");
        // In the first row the master ends at 50 and the tag's buffer is kept from 49, so slot 50
        // still has a predecessor, which the drift interval needs.
        QTest::addColumn<quint32>("firstKept");
        QTest::addColumn<bool>("compensated");
        // clang-format off
        QTest::newRow("min 50, max 120") << 1u << 50u << 120u << 49u << true;
        // The further the tag runs ahead, the more is cut: slot 99 is 200 - 101, which lies above
        // 50 - 1 = 49. In the row before, 120 - 101 = 19 lies below 49, so 49 holds.
        QTest::newRow("min 50, max 200") << 1u << 50u << 200u << 99u << true;
        // A common end of 0 cuts nothing, so the tag's first slot, 1, stays. The master's single
        // slot gives no interval, hence nothing is compensated.
        QTest::newRow("min 0") << 0u << 0u << 120u << 1u << false;
        // clang-format on
    }
    void stageOneTrimsTheBuffer()
    {
        QFETCH(quint32, masterFirst);
        QFETCH(quint32, masterLast);
        QFETCH(quint32, tagLast);
        QFETCH(quint32, firstKept);
        QFETCH(bool, compensated);
        OpenDecaProcessor p;
        p.addAnchor(1);
        p.addAnchor(2);
        p.addTag(3);
        p.finishDevices();
        TagAnchorArrivalMap input = p.createComlpeteTAAMPipe();
        for (quint8 a : {quint8(1), quint8(2)}) {
            // Stamps at whole multiples of kPeriod give K = 1, and the tag follows the master by
            // 100 ticks.
            for (quint32 s = masterFirst; s <= masterLast; ++s)
                input[255][a].insert(s, qint64(s) * kPeriod);
            for (quint32 s = 1; s <= tagLast; ++s)
                input[3][a].insert(s, qint64(s) * kPeriod + 100);
        }
        // Stage 1 takes the map from queue0, keeps stamps in a buffer of its own and hands the
        // compensated map to queue1.
        p.queue0().enqueue(input);
        p.runStage1();
        QVERIFY(p.queue0().isEmpty());
        QCOMPARE(p.queue1().size(), 1);
        const TagAnchorArrivalMap result = p.queue1().head();
        // Both senders are present even when no slot could be compensated; their maps are then
        // empty.
        QCOMPARE(result.keys(), QList<quint8>({3, 255}));
        QCOMPARE(!result.value(255).value(1).isEmpty(), compensated);
        QCOMPARE(p.buffered().value(3).value(1).firstKey(), firstKept);
        QCOMPARE(p.buffered().value(3).value(2).firstKey(), firstKept);
    }

    void hitRate_data()
    {
        QTest::addColumn<QList<Event>>("events");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("logged");
        // clang-format off
        QTest::newRow("50 is not logged") << QList<Event>{{1, 0}, {1, 0}, {0, 2}} << 50.0 << false;
        // One hit against three misses: 100 / 4 * 1 = 25, low enough for a line in the log, while
        // a rate of exactly 50 is not.
        QTest::newRow("25 is logged") << QList<Event>{{1, 0}, {0, 3}} << 25.0 << true;
        // The total is 0 here, so the rate is set to 0 and not divided.
        QTest::newRow("no events") << QList<Event>{} << 0.0 << false;
        QTest::newRow("all hits") << QList<Event>{{1, 0}, {1, 0}} << 100.0 << false;
        // clang-format on
    }
    void hitRate()
    {
        QFETCH(QList<Event>, events);
        QFETCH(double, rate);
        QFETCH(bool, logged);
        LogCapture log;
        OpenDecaProcessor p;
        QCOMPARE(p.calcHitRatePerc(infoList(events)), rate);
        QCOMPARE(log.contains(" hit/miss  1 / 3"), logged);
    }

    void statisticsTickWritesOneVectorPerAnchor()
    {
        ProcessingFixture f(0x9a0d01, 2);
        OpenDecaProcessor p;
        p.addAnchor(1, 0xa1);
        p.addAnchor(2, 0xa2);
        // The tags are added in falling order, yet the columns follow the rising address: the time
        // master, then tag 3, then tag 9.
        p.addTag(9);
        p.addTag(3);
        p.finishDevices();
        for (quint64 serial : {0xa1, 0xa2})
            f.addDevice(serial);
        p.setInputMeasurement(f.measurement());
        TagAnchorArrivalMap map = p.createComlpeteTAAMPipe();
        for (quint32 s : {1u, 2u, 3u, 4u})
            p.insertTimeStampPipe(&map, 1, 255, s, s);
        // 1, 2, 3, 5 give two hits and a gap of 2, which counts as two misses, so the rate is 50.
        // The time master's 1, 2, 3, 4 give three hits and 100.
        for (quint32 s : {1u, 2u, 3u, 5u})
            p.insertTimeStampPipe(&map, 1, 3, s, s);
        p.insertTimeStampPipe(&map, 2, 9, 1, 1);
        p.insertTimeStampPipe(&map, 2, 9, 2, 1);
        // The vector is written at the anchor's last sample number. Anchor 2 has none here, so its
        // vector goes to sample 0.
        p.sampleNumbers().insert(1, 77);
        p.tick();
        QCOMPARE(f.vectorColumn(0xa1, Track::DW1000_NETWORK_STATS, 0), (QMap<quint32, double>{{77, 100.0}}));
        QCOMPARE(f.vectorColumn(0xa1, Track::DW1000_NETWORK_STATS, 1), (QMap<quint32, double>{{77, 50.0}}));
        QCOMPARE(f.vectorColumn(0xa1, Track::DW1000_NETWORK_STATS, 2), (QMap<quint32, double>{{77, 0.0}}));
        QCOMPARE(f.vectorColumn(0xa2, Track::DW1000_NETWORK_STATS, 2), (QMap<quint32, double>{{0, 100.0}}));
        // The interval starts anew: empty lists for every tag, none for 255.
        QVERIFY(!p.hitMiss().contains(255));
        QCOMPARE(p.hitMiss().value(3).keys(), QList<quint8>({1, 2}));
        QVERIFY(p.hitMiss().value(3).value(1).isEmpty());
        // A second tick without new samples writes the same sample number.
        p.tick();
        // No blink came since the first tick, so the rate is 0 and replaces the 100 at sample 77.
        QCOMPARE(f.vectorColumn(0xa1, Track::DW1000_NETWORK_STATS, 0), (QMap<quint32, double>{{77, 0.0}}));
    }

    // Stamps of three senders at two anchors, interleaved, with gaps, a
    // wrap, repeated and late blinks; the statistics ticks fall after the
    // given stamps and once at the end. Every tick must write the rates of
    // exactly the events since the previous one, however long that was.
    void statisticsEqualThoseOfTheEventsWhateverTheTickPattern_data()
    {
        // n means a tick after each n-th stamp and 0 switches this off; `after` lists single stamp
        // indices. One more tick follows the loop in any case.
        QTest::addColumn<int>("every");
        QTest::addColumn<QList<int>>("after");
        // clang-format off
        QTest::newRow("one tick at the end") << 0 << QList<int>{};
        QTest::newRow("a tick after every stamp") << 1 << QList<int>{};
        QTest::newRow("a tick every 97 stamps") << 97 << QList<int>{};
        QTest::newRow("irregular ticks") << 0 << QList<int>{0, 1, 2, 50, 51, 900, 2999, 3000};
        // clang-format on
    }
    void statisticsEqualThoseOfTheEventsWhateverTheTickPattern()
    {
        QFETCH(int, every);
        QFETCH(QList<int>, after);
        ProcessingFixture f(0x9a0d07, 2);
        OpenDecaProcessor p;
        const QList<quint64> serials{0xa1, 0xa2};
        p.addAnchor(1, serials.at(0));
        p.addAnchor(2, serials.at(1));
        p.addTag(3);
        p.addTag(9);
        p.finishDevices();
        for (quint64 serial : serials)
            f.addDevice(serial);
        p.setInputMeasurement(f.measurement());
        TagAnchorArrivalMap map = p.createComlpeteTAAMPipe();

        const QList<quint8> senders{3, 9, 255};
        struct Stream
        {
            quint32 seq = 0;
            bool started = false;
        };
        // The test keeps its own model beside the processor: per sender and anchor the last
        // unwrapped number, and in `interval` the events since the previous tick. The expected
        // rates come from this model alone.
        QMap<QPair<quint8, quint8>, Stream> streams;
        QMap<QPair<quint8, quint8>, Event> interval;
        // Expected columns per anchor: time master first, then the tags.
        QMap<quint8, QList<QMap<quint32, double>>> expected;
        for (quint8 a : {1, 2})
            expected[a] = QList<QMap<quint32, double>>{{}, {}, {}};
        quint32 tickNumber = 0;
        const auto tick = [&] {
            ++tickNumber;
            for (quint8 a : {1, 2}) {
                // Each tick gets a sample number of its own, otherwise its vector would replace
                // the one before.
                p.sampleNumbers().insert(a, tickNumber);
                for (int column = 0; column < 3; ++column) {
                    const quint8 sender = column == 0 ? 255 : senders.at(column - 1);
                    const Event e = interval.value(qMakePair(sender, a));
                    const quint32 total = e.first + e.second;
                    // The maps are compared exactly at the end, so the order of operations
                    // matters: 100 * hits / total can differ from this in the last bit.
                    expected[a][column].insert(tickNumber, total ? 100.0 / double(total) * double(e.first) : 0.0);
                }
            }
            interval.clear();
            p.tick();
            QCOMPARE(p.hitMissEntries(), 0);
        };

        // A fixed start and unsigned arithmetic, which wraps by definition, give the same sequence
        // of picks in each run.
        quint32 lcg = 12345;
        const int stamps = 3600;
        for (int i = 0; i < stamps; ++i) {
            const quint8 sender = senders.at(i % 3);
            // The sender changes with each stamp and the anchor after three, so the six streams
            // take turns and get 600 stamps each.
            const quint8 a = quint8(1 + (i / 3) % 2);
            Stream& s = streams[qMakePair(sender, a)];
            lcg = lcg * 1103515245u + 12345u;
            // Of the 20 values, 0 repeats the last blink, 1 sends a late one, 2 to 13 send the
            // next number and 14 to 19 leave gaps of 2 to 7. At a multiple of the wrap step, one
            // behind would carry the highest raw number, so 1 sends the next number there too.
            const quint32 pick = (lcg >> 16) % 20;
            quint32 sent = s.seq;
            if (!s.started) {
                // Near the wrap, so every stream wraps on the way.
                s.seq = sent = 32000 + sender + a;
                s.started = true;
            } else if (pick == 0) {
                // A repeated blink: no event.
            } else if (pick == 1 && s.seq % OpenDecaProcessor::kSequenceWrapStep != 0) {
                // A late blink, one behind the last: no event, no change.
                sent = s.seq - 1;
            } else {
                const quint32 gap = pick < 14 ? 1 : pick - 12;
                s.seq = sent = s.seq + gap;
                // The event mirrors the processor's count: a step of 1 is one hit, a larger step
                // adds its whole length as misses.
                Event& e = interval[qMakePair(sender, a)];
                (gap == 1 ? e.first : e.second) += gap;
            }
            // The processor gets the wrapped number and has to recover the unwrapped one that the
            // model keeps.
            p.insertTimeStampPipe(&map, a, sender, sent % OpenDecaProcessor::kSequenceWrapStep, i);
            // Three senders at two anchors make at most six running totals, however many stamps
            // have come since the last tick.
            QVERIFY(p.hitMissEntries() <= 6);
            if ((every && (i + 1) % every == 0) || after.contains(i))
                tick();
        }
        // With a tick after every stamp this last interval is empty, and its expected rates are 0.
        tick();
        for (quint8 a : {1, 2}) {
            for (int column = 0; column < 3; ++column)
                QCOMPARE(f.vectorColumn(serials.at(a - 1), Track::DW1000_NETWORK_STATS, column),
                         expected.value(a).at(column));
        }
    }

    // A run without ticks files one event per stamp; held one by one they
    // grew with the length of the run.
    void eventsDoNotPileUpWhileNothingTicks()
    {
        OpenDecaProcessor p;
        p.addAnchor(1);
        p.addAnchor(2);
        p.addTag(3);
        p.finishDevices();
        TagAnchorArrivalMap map = p.createComlpeteTAAMPipe();
        for (quint32 s = 1; s <= 20000; ++s) {
            p.insertTimeStampPipe(&map, 1, 3, s % OpenDecaProcessor::kSequenceWrapStep, s);
            // This sender moves on by 3 each time and passes the wrap once on its way to 60000,
            // while tag 3 stays below it.
            p.insertTimeStampPipe(&map, 2, 255, (3 * s) % OpenDecaProcessor::kSequenceWrapStep, s);
        }
        QCOMPARE(p.hitMissEntries(), 2);
        QCOMPARE(eventsOf(p.hitMiss().value(3).value(1)), QList<Event>{Event(19999, 0)});
        // 20000 blinks make 19999 events, and each step of 3 counts three misses, so the total is
        // 59997 and has no hits.
        QCOMPARE(eventsOf(p.hitMiss().value(255).value(2)), QList<Event>{Event(0, 3 * 19999)});
    }

    void stageZeroReadsTheAnchorTracks_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<quint32>("firstSample");
        // Reading starts at sample 10 or at the track's first one if that is later: a first sample
        // of 3 gives 10, one of 40 gives 40.
        QTest::addColumn<quint32>("firstRead");
        // clang-format off
        QTest::newRow("offline from 10") << false << 0u << 10u;
        QTest::newRow("live from 10") << true << 3u << 10u;
        QTest::newRow("live from the first sample") << true << 40u << 40u;
        // clang-format on
    }
    void stageZeroReadsTheAnchorTracks()
    {
        QFETCH(bool, live);
        QFETCH(quint32, firstSample);
        QFETCH(quint32, firstRead);
        ProcessingFixture f(0x9a0d02, 2);
        LogCapture log;
        OpenDecaProcessor p;
        p.addAnchor(1, 0xa1);
        p.addAnchor(2, 0xa2);
        p.addTag(3);
        p.finishDevices();
        f.addDevice(0xa1);
        f.addDevice(0xa2);
        // Sample n: sender 255 on even, 3 on odd numbers (a sender 0x103
        // counts by its low byte); sequence n / 2, stamp 1000 n.
        f.addVectorTrack(0xa1, Track::DW1000_TOA, firstSample, 100, 1, [](quint32 n) {
            return QList<double>{1000.0 * n, n % 2 ? 0x103 : 255.0, double(n / 2)};
        });
        p.setInputMeasurement(f.measurement());
        p.setLiveMode(live);
        p.runStage0();
        QCOMPARE(p.queue0().size(), 1);
        const TagAnchorArrivalMap map = p.queue0().dequeue();
        const quint32 last = firstSample + 99;
        // The time master has the even samples, so firstRead = 10 gives sequence (10 + 1) / 2 = 5
        // and the stamp 1000 * 10.
        QCOMPARE(map.value(255).value(1).firstKey(), (firstRead + 1) / 2);
        QCOMPARE(map.value(255).value(1).value((firstRead + 1) / 2), qint64(1000) * ((firstRead + 1) / 2 * 2));
        // Tag 3 has the odd samples: a last sample of 99 gives 49, and 102 steps back to 101,
        // which gives 50.
        QCOMPARE(map.value(3).value(1).lastKey(), (last % 2 ? last : last - 1) / 2);
        QVERIFY(map.value(3).value(2).isEmpty());
        QCOMPARE(p.sampleNumbers().value(1), last);
        QVERIFY(!p.sampleNumbers().contains(2));
        QVERIFY(log.contains("TOAtrack not found for anchor:  2"));

        // A live run continues after the last sample taken.
        Track* toa = f.track(0xa1, Track::DW1000_TOA);
        toa->AddVectorSample(last + 1, QList<double>{5.0, 255.0, double(last + 1) / 2});
        toa->saveAndReleaseData();
        p.runStage0();
        const TagAnchorArrivalMap next = p.queue0().dequeue();
        // A live run gets just the new sample. An offline run starts over at 10, and the even
        // numbers from 10 to 100 are (100 - 10) / 2 + 1 = 46.
        QCOMPARE(next.value(255).value(1).size(), live ? 1 : (last + 1 - firstRead) / 2 + 1);
    }

    void samplesNoIntegerHoldsAreSkipped_data()
    {
        // The components are stamp, sender and sequence. In C++ the conversion of NaN or of a
        // value out of range to an integer is undefined, so such samples have to be rejected
        // before it.
        QTest::addColumn<QList<double>>("sample");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // clang-format off
        QTest::newRow("NaN stamp") << QList<double>{nan, 255, 1};
        QTest::newRow("negative stamp") << QList<double>{-5, 255, 1};
        QTest::newRow("infinite stamp") << QList<double>{inf, 255, 1};
        QTest::newRow("stamp beyond 2^63") << QList<double>{1e19, 255, 1};
        QTest::newRow("NaN sender") << QList<double>{5, nan, 1};
        QTest::newRow("infinite sequence") << QList<double>{5, 255, -inf};
        QTest::newRow("two components") << QList<double>{5, 255};
        QTest::newRow("unknown sender") << QList<double>{5, 17, 1};
        // clang-format on
    }
    void samplesNoIntegerHoldsAreSkipped()
    {
        QFETCH(QList<double>, sample);
        ProcessingFixture f(0x9a0d03, 2);
        OpenDecaProcessor p;
        p.addAnchor(1, 0xa1);
        p.finishDevices();
        f.addDevice(0xa1);
        f.addVectorTrack(0xa1, Track::DW1000_TOA, 10, 1, 1, [&](quint32) { return sample; });
        p.setInputMeasurement(f.measurement());
        p.runStage0();
        const TagAnchorArrivalMap map = p.queue0().dequeue();
        QVERIFY(map.value(255).value(1).isEmpty());
        QVERIFY(p.hitMiss().isEmpty());
        // A skipped sample leaves no trace in the statistics either, and the anchor's last sample
        // number stays unset.
        QVERIFY(!p.sampleNumbers().contains(1));
    }

    void runWithoutPlaceCompletesAndStopsTheStatisticsTimer()
    {
        ProcessingFixture f(0x9a0d04, 2);
        OpenDecaProcessor p;
        p.setInputMeasurement(f.measurement());
        p.initProcessing();
        p.startStatTimer();
        QVERIFY(p.statTimer()->isActive());
        // The spies have to exist before startProcessing, which signals completion before it
        // returns. The save is reported later and needs the event loop, hence the waiting form of
        // the comparison.
        QSignalSpy complete(f.measurement(), &Measurement::signalProcessingComplete);
        QSignalSpy saved(f.measurement(), &Measurement::savedMeasurementDataToDisk);
        p.startProcessing();
        QCOMPARE(complete.count(), 1);
        QTRY_COMPARE(saved.count(), 1);
        // Without the mend the timer kept writing into the measurement.
        QTRY_VERIFY(!p.statTimer()->isActive());
        QCOMPARE(p.queue0().size(), 0);
        QCOMPARE(p.queue1().size(), 0);
    }

    void stampsMadeMonotonic()
    {
        OpenDecaProcessor p;
        ArrivalMap map{{1, kWrap - 10}, {2, 5}, {3, 20}, {4, kWrap - 3}};
        p.makeTimeStampsMonotonicallyIncreasing(&map);
        // Slot 2 falls below slot 1, so one wrap is added from there on. kWrap - 3 in slot 4 is
        // larger than 20 and gets that same single wrap, which makes 2 * kWrap - 3.
        QCOMPARE(map.values(), (QList<qint64>{kWrap - 10, kWrap + 5, kWrap + 20, 2 * kWrap - 3}));
    }

    // The diagnostic dumps: frames and lines only while the category is on,
    // but for the hit-rate lines, which are written under its name anyway.
    void dumps_data()
    {
        QTest::addColumn<QString>("dump");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("expected");
        const QString open = "qu.Pipe: ============N ==============";
        const QString close = "qu.Pipe: ====================================";

        // clang-format off
        QTest::newRow("arrival map sizes") << "taam" << true << QStringList{
            open,
            "qu.Pipe: Tag:  3  Anchor:  1  seqs:  2  min:  5 9",
            "qu.Pipe: Tag:  3  Anchor:  2  seqs:  0  min:  0 0",
            "qu.Pipe: Tag:  255  Anchor:  1  seqs:  1  min:  5 5",
            close};
        QTest::newRow("arrival map sizes, category off") << "taam" << false << QStringList{};
        QTest::newRow("range difference sizes") << "tdoa" << true << QStringList{
            open, "qu.Pipe: TagAnchorPairID:  66055  seqs:  2  min:  5 8", close};
        QTest::newRow("sequences per tag") << "seq" << true << QStringList{
            open, "qu.Pipe: Tag:  3  max seqs:  77", close};
        // The line holds tag 3 and one rate per known anchor: 100 for anchor 1, and 0 for anchor
        // 2, which has no events.
        QTest::newRow("hit rates") << "hitmiss" << true << QStringList{
            open, "qu.Pipe: 3\t100\t\t0\t", close};
        QTest::newRow("hit rates, category off: lines without frame") << "hitmiss" << false << QStringList{
            "qu.Pipe: 3\t100\t\t0\t"};
        // The lines are ordered by sequence and then by sender, so both senders of slot 5 come
        // before slot 9.
        QTest::newRow("anchors per tag and sequence") << "anchors" << true << QStringList{
            "qu.Pipe: ============ Anchors per tag and sequence ==============",
            "qu.Pipe: tag:  3  Sequence  5  anchors:  1,",
            "qu.Pipe: tag:  255  Sequence  5  anchors:  1,",
            "qu.Pipe: tag:  3  Sequence  9  anchors:  1,"};
        QTest::newRow("anchors per tag and sequence, category off") << "anchors" << false << QStringList{};
        // clang-format on
    }
    void dumps()
    {
        QFETCH(QString, dump);
        QFETCH(bool, enabled);
        QFETCH(QStringList, expected);
        OpenDecaProcessor p;
        p.addAnchor(1);
        p.addAnchor(2);
        TagAnchorArrivalMap taam;
        taam[3][1] = ArrivalMap{{5, 1}, {9, 1}};
        taam[3][2] = ArrivalMap();
        taam[255][1] = ArrivalMap{{5, 1}};
        HitMissPerTagAndAnchor hitMiss;
        hitMiss[3][1] = infoList({{1, 0}});
        // quPipe() returns a constant reference, but setEnabled is not const. The category is
        // shared by the whole process, so the guard puts its state back even when QCOMPARE leaves
        // the function early.
        auto& category = const_cast<QLoggingCategory&>(quPipe());
        const bool wasEnabled = category.isDebugEnabled();
        const auto restore = qScopeGuard([&] { category.setEnabled(QtDebugMsg, wasEnabled); });
        category.setEnabled(QtDebugMsg, enabled);
        LogCapture log;
        if (dump == "taam")
            p.printTAAMsizes(taam, "N");
        else if (dump == "tdoa")
            p.printTDOAresSizes(TdoaResMap{{66055, {{5, 1.0}, {8, 2.0}}}}, "N");
        else if (dump == "seq")
            p.printSeqPerTagSizes(QMap<quint8, quint32>{{3, 77}}, "N");
        else if (dump == "hitmiss")
            p.printHitMissMap(hitMiss, "N");
        else
            p.printAnchorsPerTagAndSequence(taam);
        QStringList got;
        // Lines of other categories are captured too and are left out of the comparison.
        for (const QString& line : log.lines()) {
            if (line.startsWith("qu.Pipe: "))
                got << line;
        }
        QCOMPARE(got, expected);
    }

    void offlineBlocksSkipSequenceGaps_data()
    {
        QTest::addColumn<QList<double>>("sequences");
        QTest::newRow("a jump of thousands") << QList<double>{100, 101, 102, 30000, 30001};
        // 4294967295 is the largest quint32, so a block end computed beyond it would wrap to a
        // small number.
        QTest::newRow("numbers near the top") << QList<double>{100, 4294967290.0, 4294967295.0};
    }
    void offlineBlocksSkipSequenceGaps()
    {
        QFETCH(QList<double>, sequences);
        ProcessingFixture f(0x9a0d0b, 2);
        OpenDecaProcessor p;
        p.addAnchor(1, 0xa1);
        p.finishDevices();
        f.addDevice(0xa1);
        // The samples start at 10, where an offline run begins to read, so sample n takes entry n
        // - 10.
        f.addVectorTrack(0xa1, Track::DW1000_TOA, 10, quint32(sequences.size()), 1, [&](quint32 n) {
            return QList<double>{1000.0 * n, 255.0, sequences.at(int(n - 10))};
        });
        p.setInputMeasurement(f.measurement());
        // With blocks of 10 slots, walking through the gap from 102 to 30000 block by block would
        // take nearly 3000 passes.
        p.setOfflineBlockSlots(10);
        QSignalSpy saved(f.measurement(), &Measurement::savedMeasurementDataToDisk);
        p.startProcessing();
        QTRY_COMPARE(saved.count(), 1); // the save runs on the pool
        // One block up to the gap, one that finds nothing and jumps, one
        // after it.
        QCOMPARE(p.stagePasses(), quint64(3));
        // The last sample is 14 for five sequences and 12 for three, so the samples behind the gap
        // were read as well.
        QCOMPARE(p.sampleNumbers().value(1), quint32(10 + sequences.size() - 1));
    }
};

QUELTO_TEST_CLASS(DecaProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaProcessor.moc"
