// Processing progress: the step keys, the per-kit percentages and names sent
// to the screens, the table's updates and the 250 ms reporting timer.
#include "Datalayer/Kit.h"
#include "TestProcessor.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::NamedKit;
using quelto::test::ProcessingFixture;

using StringMap = QMap<QString, QString>;

namespace {

// The signal carries kits done, kits in total and the map from kit name to percentage; the map is
// the third argument. An empty spy gives an empty map, because last() must not be called on an
// empty list.
StringMap lastState(const QSignalSpy& spy)
{
    return spy.isEmpty() ? StringMap() : spy.last().at(2).value<StringMap>();
}

} // namespace

// These tests drive the progress table by hand, without a processing run: reset, set the
// measurement, register steps and values, then call updateProgress or let the timer do it, and
// read what newProcessingState sent.
class ProcessingProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must come before the first spy on newProcessingState: the spy stores arguments by their
        // type name, and the map is registered here under the spelling without a space.
        qRegisterMetaType<StringMap>("QMap<QString,QString>");
        quelto::test::startStorageThreads();
    }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    // A key is the serial, the track id and the column written in hex one after another, with
    // column 0 left out. So 0x12 and 80d2 give "1280d2", column 3 adds "3", and column 26 adds
    // "1a": ab0012, 210, 1a.
    void stepKey_data()
    {
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<int>("trackId");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("key");
        // clang-format off
        QTest::newRow("column 0") << quint64(0x12) << int(Track::DSP_VEC_MAG_ACC) << 0 << "1280d2";
        QTest::newRow("column 3") << quint64(0x12) << int(Track::DSP_VEC_MAG_ACC) << 3 << "1280d23";
        QTest::newRow("column 26") << quint64(0xab0012) << int(Track::MS5637_PRESS) << 26 << "ab00122101a";
        // clang-format on
    }
    void stepKey()
    {
        QFETCH(quint64, serial);
        QFETCH(int, trackId);
        QFETCH(int, column);
        QFETCH(QString, key);
        QCOMPARE(Processor::devTrackID(serial, Track::TrackIDs(trackId), column), key);
    }

    // The percentage is the mean of the steps, cut to a whole number: (100 + 99) / 2 = 99.5 shows
    // as 99, so a kit does not show 100 while a step is unfinished. A kit without steps shows 0
    // instead of dividing by zero.
    void kitPercentage_data()
    {
        QTest::addColumn<QList<int>>("progress");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("100, 50, 0") << QList<int>{100, 50, 0} << "50";
        QTest::newRow("100, 99") << QList<int>{100, 99} << "99";
        QTest::newRow("registered without steps") << QList<int>{} << "0";
        QTest::newRow("all done") << QList<int>{100, 100, 100, 100, 100} << "100";
        // clang-format on
    }
    void kitPercentage()
    {
        QFETCH(QList<int>, progress);
        QFETCH(QString, shown);
        ProcessingFixture f;
        Kit* kit = f.addKit(0x3c);
        TestProcessor p;
        p.reset();
        p.setInputMeasurement(f.measurement());
        QList<Processor::ProgressEntry> entries;
        for (int i = 0; i < progress.size(); ++i)
            entries.append({QString::number(i), quint8(progress.at(i))});
        p.setStats(kit, entries);
        // Five kits in total and two remaining, so the signal must report 5 - 2 = 3 done.
        p.setKitCounts(5, 2);
        QSignalSpy states(&p, &Processor::newProcessingState);
        p.updateProgress();
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).toInt(), 3);
        QCOMPARE(states.at(0).at(1).toInt(), 5);
        QCOMPARE(lastState(states), (StringMap{{"3c", shown}}));
    }

    // Five kits are added out of order. The first four names in the alphabet are sent and "E" is
    // dropped, although it was registered first and has the highest value.
    void fourAlphabeticallyFirstKitsAreShown()
    {
        ProcessingFixture f(0x9a0c36, 2);
        TestProcessor p;
        p.reset();
        p.setInputMeasurement(f.measurement());
        for (const QString& name : {"E", "B", "D", "A", "C"}) {
            Kit* kit = f.addKit(0x100 + name.at(0).unicode(), name);
            p.initProgress(kit, "step");
            // The value follows from the letter, 10 for "A" up to 14 for "E", so a percentage sent
            // under the wrong name would be noticed.
            p.setProgress(kit, "step", quint8(name.at(0).unicode() - 'A' + 10));
        }
        QSignalSpy states(&p, &Processor::newProcessingState);
        p.updateProgress();
        QCOMPARE(lastState(states), (StringMap{{"A", "10"}, {"B", "11"}, {"C", "12"}, {"D", "13"}}));
        QCOMPARE(p.shownKits(), lastState(states));
    }

    // Edition kits are named through their own class; a kit of another
    // class in a MERLA measurement once had no name and crashed the report.
    void plainKitInMerlaMeasurementShowsItsIdInsteadOfCrashing()
    {
        ProcessingFixture f(0x9a0c37, 1);
        Kit* plain = f.addKit(0xabc);
        Kit* named = f.addKit(0xdef, "Hiker 7");
        TestProcessor p;
        p.reset();
        p.setInputMeasurement(f.measurement());
        p.initProgress(plain, "a");
        p.initProgress(named, "a");
        // The plain kit gets no value and must still appear with 0, under its id in hex.
        p.setProgress(named, "a", 40);
        QSignalSpy states(&p, &Processor::newProcessingState);
        p.updateProgress();
        QCOMPARE(lastState(states), (StringMap{{"abc", "0"}, {"Hiker 7", "40"}}));
    }

    void progressTableUpdates()
    {
        ProcessingFixture f;
        Kit* kit = f.addKit(0x77);
        TestProcessor p;
        p.reset();
        p.initProgress(kit, "a");
        p.initProgress(kit, "b");
        p.setProgress(kit, "a", 30);
        using Entries = QList<Processor::ProgressEntry>;
        // The updated step moves to the end.
        QCOMPARE(p.stats().value(kit), (Entries{{"b", 0}, {"a", 30}}));
        // A step never registered leaves the table as it is.
        p.setProgress(kit, "c", 90);
        QCOMPARE(p.stats().value(kit), (Entries{{"b", 0}, {"a", 30}}));
        // A null kit changes nothing and is never registered.
        p.setProgress(nullptr, "a", 90);
        p.initProgress(nullptr, "a");
        QCOMPARE(p.stats().size(), 1);
        // Registering a key twice gives two entries; only the first moves.
        p.initProgress(kit, "b");
        // Before this call the list is b 0, a 30, b 0. The first b is taken out and put back at
        // the end with 100, while the second keeps its 0.
        p.setProgress(kit, "b", 100);
        QCOMPARE(p.stats().value(kit), (Entries{{"a", 30}, {"b", 0}, {"b", 100}}));
    }

    // The first start sends a state at once and starts the timer. A second start while the timer
    // runs sends nothing, so the count stays at 1.
    void reportingTimerStartsOnceAndStopsWithALastState()
    {
        ProcessingFixture f;
        Kit* kit = f.addKit(0x5);
        TestProcessor p;
        p.reset();
        p.setKitCounts(4, 4);
        QSignalSpy states(&p, &Processor::newProcessingState);

        // No kits registered yet.
        p.announceStart();
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).toInt(), 0);
        QCOMPARE(states.at(0).at(1).toInt(), 4);
        QVERIFY(lastState(states).isEmpty());
        QVERIFY(p.progressTimer()->isActive());
        QCOMPARE(p.progressTimer()->interval(), 250);
        p.announceStart();
        QCOMPARE(states.count(), 1);

        // The timer reports the table.
        p.initProgress(kit, "s");
        p.setProgress(kit, "s", 70);
        p.setKitCounts(4, 3);
        // Nothing calls updateProgress here, so the state can only come from the timer; two
        // seconds leave room for several 250 ms ticks.
        QVERIFY(states.wait(2000));
        QCOMPARE(states.last().at(0).toInt(), 1);
        QCOMPARE(lastState(states), (StringMap{{"5", "70"}}));

        // The end of the run stops it with one last state.
        const int before = states.count();
        // The last state is sent while the signal is being emitted. No event loop runs in between,
        // so no timer tick can add to the count.
        emit p.AllProcessingsDone(&p);
        QCOMPARE(states.count(), before + 1);
        QVERIFY(!p.progressTimer()->isActive());
        QCOMPARE(lastState(states), (StringMap{{"5", "70"}}));
    }
};

QUELTO_TEST_CLASS(ProcessingProgressTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessingProgress.moc"
