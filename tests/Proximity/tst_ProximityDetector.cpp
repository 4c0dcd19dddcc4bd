// The proximity detector on an injected clock: averaging window, the two
// sets and their signals, the tag lists and orders, and the white list file.
#include "support/TryTimeouts.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Proximity/BeaconWhiteList.h"
#include "Proximity/BluetoothTag.h"
#include "Proximity/ProximityDetector.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The test clock, in ms since the epoch, shared by fakeClock(), feed() and the tests. A test lets
// time pass by changing it and then calling update(); init() puts it back to kStart, so no test
// inherits another's time.
qint64 fakeNowMs = 0;
QDateTime fakeClock()
{
    return QDateTime::fromMSecsSinceEpoch(fakeNowMs);
}

// Given in UTC, so the instant does not depend on the time zone of the machine. It is also a whole
// second, so the divisions by 1000 further down lose nothing.
const qint64 kStart = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();

using Reports = QList<QPair<qint64, int>>; // (age in ms, RSSI)

// Every signal of the detector in emission order, as "signal address".
struct Recorder
{
    QStringList events;
    // The lambdas keep a pointer to this Recorder, so it must stay where it was built. Without a
    // context object they run directly inside each emission, which is why events holds the true
    // order across different signals, something separate signal spies could not show.
    explicit Recorder(ProximityDetector* d)
    {
        QObject::connect(d, &ProximityDetector::newNextProximity, [this](QString a) { events << "newNext " + a; });
        QObject::connect(d, &ProximityDetector::nextProximityGone, [this](QString a) { events << "nextGone " + a; });
        QObject::connect(d, &ProximityDetector::newRoomLevelProximity, [this](QString a) { events << "newRoom " + a; });
        QObject::connect(d, &ProximityDetector::roomLevelProximityGone,
                         [this](QString a) { events << "roomGone " + a; });
        QObject::connect(d, &ProximityDetector::updateTagList, [this] { events << "tagList"; });
    }
    // Empties the log as it returns it, so each comparison sees only what was emitted since the
    // previous take().
    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }
};

// Returns null when the detector holds no tag object for the address, which can be so even while
// the address is in a proximity set. The match is case sensitive. The tag stays the detector's
// property.
BluetoothTag* knownTag(ProximityDetector& d, const QString& address)
{
    for (BluetoothTag* tag : d.getCurrentBtTags())
        if (tag->getBtAdressString() == address)
            return tag;
    return nullptr;
}

// The order and the exact integer widths are the datagram format: QDataStream writes no field
// names, so a qint32 in place of the qint8 would shift or lengthen what the receiver reads.
QByteArray beacon(const QString& sender, qint64 time, const QString& tag, qint8 rssi)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << sender << time << tag << rssi;
    return bytes;
}

} // namespace

// Each test function, and each row of a data table, runs between its own init() and cleanup(),
// with fresh default settings and the clock at kStart. A typical test writes special settings
// first, then calls make(), stores reports with feed(), and lets update() turn them into averages,
// tags and set signals. The detector is a member, so cleanup() destroys it even when a failed
// check leaves the test early.
class ProximityDetectorTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ProximityDetector> detector;

    // A detector whose updates the test drives itself.
    ProximityDetector& make()
    {
        // Replaces any detector made before, so a reference from an earlier make() in the same
        // test would dangle.
        detector = std::make_unique<ProximityDetector>();
        // The timer is found as a child object of the detector. Left running, it would fire
        // whenever a QTRY_ macro spins the event loop and add updates that the test did not ask
        // for.
        auto* timer = detector->findChild<QTimer*>();
        if (timer)
            timer->stop();
        return *detector;
    }
    // Called by name through the meta-object system, so renaming the slot shows up only at run
    // time, as a failure here. The direct call means that all work is done on return. A failing
    // QVERIFY leaves only this helper, not the calling test.
    void update(ProximityDetector& d) { QVERIFY(QMetaObject::invokeMethod(&d, "update", Qt::DirectConnection)); }
    // Turns ages into absolute times against the current fake clock: with age 100 the report is
    // stamped 100 ms ago, with age -1000 it lies one second in the future. Move fakeNowMs before
    // feeding, not after, if the ages are meant relative to the new time.
    void feed(ProximityDetector& d, const QString& tag, const Reports& reports)
    {
        for (const auto& r : reports)
            d.newRSSI(tag, qulonglong(fakeNowMs - r.first), qint8(r.second));
    }

private slots:
    void initTestCase() { qRegisterMetaType<qulonglong>("qulonglong"); }
    void init()
    {
        resetSettings();
        // The defaults every start writes (thresholds, averaging window).
        setupDefaultSettings();
        // The clock has to be set before a test builds a detector, so that nothing is stamped with
        // real time.
        fakeNowMs = kStart;
        QueltoHelper::setDateTimeSource(&fakeClock);
    }
    void cleanup()
    {
        // The detector goes first, while the fake clock is still installed. The time source is
        // global to the process, so it must not keep pointing at this file's function for later
        // test classes.
        detector.reset();
        QueltoHelper::setDateTimeSource(nullptr);
    }

    void detectorRunsItsOwnUpdateTimer()
    {
        // Built directly and not with make(), which would stop the very timer under test.
        ProximityDetector d;
        auto* timer = d.findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // The same 300 ms step is used wherever a test imitates successive updates.
        QCOMPARE(timer->interval(), 300);
        QVERIFY(!timer->isSingleShot());
    }

    void averageDecidesTheSets_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("average");
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("room");
        // clang-format off
        QTest::newRow("-60 -62 -61")        << Reports{{1500, -60}, {900, -62}, {100, -61}}  << -61  << true  << true;
        // Both limits are inclusive: -70 still counts as next and -80 still counts as room, while
        // one step weaker does not. A tag that is next is in the room set too.
        QTest::newRow("-70 is next")        << Reports{{10, -70}}                            << -70  << true  << true;
        QTest::newRow("-71 is room only")   << Reports{{10, -71}}                            << -71  << false << true;
        QTest::newRow("-75 is room only")   << Reports{{10, -75}}                            << -75  << false << true;
        QTest::newRow("-80 is room")        << Reports{{10, -80}}                            << -80  << false << true;
        QTest::newRow("-81 is neither")     << Reports{{10, -81}}                            << -81  << false << false;
        // The sum is -353 over 5 reports, so -70.6. Cut towards zero this is -70, and the cut
        // value is what meets the threshold; rounding to -71 would keep the tag out of the next
        // set.
        QTest::newRow("-70.6 truncates")    << Reports{{50, -70}, {40, -71}, {30, -71}, {20, -70}, {10, -71}}
                                            << -70  << true  << true;
        QTest::newRow("2500 ms old dropped")<< Reports{{2500, -90}, {100, -60}}              << -60  << true  << true;
        // The window's edge is inclusive: a report exactly 2000 ms old still counts, giving (-90 -
        // 60) / 2 = -75. In the last row 2001 ms is already too old.
        QTest::newRow("2000 ms old kept")   << Reports{{2000, -90}, {100, -60}}              << -75  << false << true;
        // A report stamped later than now is left out of the average, so only the -78 remains.
        QTest::newRow("future dropped")     << Reports{{-1000, -40}, {100, -78}}             << -78  << false << true;
        // -127 stands for "no usable report". The tag object is still created, as the test finds
        // it, but it enters neither set.
        QTest::newRow("nothing recent")     << Reports{{2001, -40}}                          << -127 << false << false;
        // clang-format on
    }
    void averageDecidesTheSets()
    {
        QFETCH(Reports, reports);
        QFETCH(int, average);
        QFETCH(bool, next);
        QFETCH(bool, room);
        ProximityDetector& d = make();
        Recorder recorder(&d);
        feed(d, "AA:01", reports);
        update(d);
        BluetoothTag* tag = knownTag(d, "AA:01");
        QVERIFY(tag);
        QCOMPARE(tag->getRSSI(), average);
        QCOMPARE(tag->getRSSIString(), QString::number(average));
        QCOMPARE(d.getNextProximity().contains("AA:01"), next);
        QCOMPARE(d.getRoomLevelProximity().contains("AA:01"), room);
        // The order is fixed: the new tag is announced first, then the next set, then the room
        // set. At -75, for example, the list is "tagList", "newRoom AA:01".
        QStringList expected{"tagList"};
        if (next)
            expected << "newNext AA:01";
        if (room)
            expected << "newRoom AA:01";
        QCOMPARE(recorder.take(), expected);
        // Reports outside the window are gone for good: the same clock gives
        // the same average again, and nothing changes.
        update(d);
        QCOMPARE(tag->getRSSI(), average);
        QCOMPARE(recorder.take(), QStringList());
    }

    void thresholdsComeFromTheSettings()
    {
        // Written before make(), so the detector finds the values from its start. With -50 and -60
        // a tag at -55 is room only; under the default limits it would be next as well, so the
        // check fails if the settings are ignored.
        writeRawSetting("Proximity/thresholdNextProximity", -50);
        writeRawSetting("Proximity/thresholdRoomLevelProximity", -60);
        ProximityDetector& d = make();
        feed(d, "T", {{10, -55}});
        update(d);
        QVERIFY(!d.getNextProximity().contains("T"));
        QVERIFY(d.getRoomLevelProximity().contains("T"));
    }

    void windowComesFromTheSettings()
    {
        writeRawSetting("Proximity/mSecsToAverage", 500);
        ProximityDetector& d = make();
        // An address that was never reported averages to -127 and is no error.
        QCOMPARE(d.filterRSSIaverage("X", quint64(fakeNowMs)), -127.0);
        // Only the 500 ms report lies in the shortened window. With the default window both would
        // count and the result would be -75.
        feed(d, "X", {{501, -90}, {500, -60}});
        QCOMPARE(d.filterRSSIaverage("X", quint64(fakeNowMs)), -60.0);
    }

    // Without the mend every update expired the previous one's averages and
    // a tag sitting at -60 left and re-entered both sets every 300 ms.
    void steadyTagLeftAndReenteredItsSetsAtEveryUpdate()
    {
        ProximityDetector& d = make();
        Recorder recorder(&d);
        // Ten updates span 2700 ms, more than the averaging window, so old reports drop out while
        // new ones arrive. The average stays at -60 and only the first update may signal.
        for (int i = 0; i < 10; ++i) {
            feed(d, "T", {{0, -60}});
            update(d);
            fakeNowMs += 300;
        }
        QCOMPARE(recorder.take(), (QStringList{"tagList", "newNext T", "newRoom T"}));
        QCOMPARE(knownTag(d, "T")->getRSSI(), -60);
    }

    // Without the mend a tag below a threshold announced "gone" at every
    // update although it had left (or never entered) the set.
    void tagBelowThresholdWasAnnouncedGoneAtEveryUpdate()
    {
        ProximityDetector& d = make();
        Recorder recorder(&d);
        // A is too weak for either set yet still gets a tag object, which explains the second
        // "tagList" below. Both tags are announced before any set signal, so tags for all
        // addresses are made before the sets are compared.
        feed(d, "A", {{0, -90}});
        feed(d, "B", {{0, -65}});
        update(d);
        QCOMPARE(recorder.take(), (QStringList{"tagList", "tagList", "newNext B", "newRoom B"}));
        // B falls to room level, then its reports end.
        fakeNowMs += 300;
        // The two reports need different times: a second one with the same time would replace the
        // first, and the average would be (-65 - 95) / 2 = -80, still inside the room set.
        feed(d, "B", {{0, -95}, {1, -95}});
        update(d); // (-65 - 95 - 95) / 3 = -85
        // -85 is below both limits, so B leaves both sets in one update, next set first.
        QCOMPARE(recorder.take(), (QStringList{"nextGone B", "roomGone B"}));
        // Twelve steps of 300 ms make 3600 ms, enough for every report to leave the window. The
        // averages drop to -127 on the way, and neither that nor the changed tag values may signal
        // anything.
        for (int i = 0; i < 12; ++i) {
            fakeNowMs += 300;
            update(d);
        }
        QCOMPARE(recorder.take(), QStringList());
        // The addresses stay known, averaging to -127 with nothing left.
        QCOMPARE(knownTag(d, "A")->getRSSI(), -127);
        QCOMPARE(knownTag(d, "B")->getRSSI(), -127);
        QVERIFY(d.getNextProximity().isEmpty());
        QVERIFY(d.getRoomLevelProximity().isEmpty());
        // Reports again: it enters again.
        feed(d, "B", {{0, -61}});
        update(d);
        // No "tagList" this time, because B's tag object was kept while it had no reports.
        QCOMPARE(recorder.take(), (QStringList{"newNext B", "newRoom B"}));
    }

    void averageOlderThanTheWindowExpiresFromTheSets()
    {
        ProximityDetector& d = make();
        Recorder recorder(&d);
        feed(d, "T", {{0, -60}});
        update(d);
        // Throws away the entry signals, so that only the withdrawal is compared below.
        recorder.take();
        // The clock goes back beyond the window: the stored average lies in
        // the future and no longer stands for anything; it is withdrawn
        // before the new average (of no report left) is formed.
        fakeNowMs -= 5000;
        // The one report now lies 5000 ms in the future and is ignored, so the tag cannot enter
        // again in this same update.
        update(d);
        QCOMPARE(recorder.take(), (QStringList{"nextGone T", "roomGone T"}));
    }

    void averageOfZeroRemovesTheKnownTagDeferred()
    {
        ProximityDetector& d = make();
        Recorder recorder(&d);
        feed(d, "Y", {{0, 0}, {5, 0}});
        feed(d, "Z", {{0, -50}});
        update(d);
        // A first average of 0 makes no tag (but counts for the sets).
        QVERIFY(!knownTag(d, "Y"));
        QPointer<BluetoothTag> tag = knownTag(d, "Z");
        QVERIFY(tag);
        // The single "tagList" belongs to Z. Y has no tag object, but its average of 0 is above
        // both limits, so it enters both sets.
        QCOMPARE(recorder.take(), (QStringList{"tagList", "newNext Y", "newRoom Y", "newNext Z", "newRoom Z"}));
        fakeNowMs += 300;
        feed(d, "Z", {{0, 50}}); // (-50 + 50) / 2 = 0
        update(d);
        QVERIFY(!knownTag(d, "Z"));
        // No "gone" signal for Z: an average of 0 is still above both limits, so the address stays
        // in the sets although its tag object is dropped from the list.
        QCOMPARE(recorder.take(), QStringList{"tagList"});
        // A view that re-reads on updateTagList may still touch the object
        // in the same turn of the loop.
        QVERIFY(tag);
        // The removed object keeps its last value; the 0 that led to its removal is not written to
        // it.
        QCOMPARE(tag->getRSSI(), -50);
        // The object is deleted only once the event loop runs, which QTRY_VERIFY does while it
        // waits. The QPointer then turns null.
        QTRY_VERIFY(!tag);
    }

    void closestWhiteListedTag_data()
    {
        QTest::addColumn<QStringList>("whiteList");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("rssi");
        // clang-format off
        QTest::newRow("strongest listed")      << QStringList{"C", "A"}      << "C" << -62;
        // B is reported before A in the test, so a tie is not settled by which tag was reported
        // first.
        QTest::newRow("equal: first in order") << QStringList{"A", "B"}      << "A" << -70;
        QTest::newRow("case sensitive")        << QStringList{"c", "a", "b"} << ""  << -127;
        QTest::newRow("none listed")           << QStringList{"Q"}           << ""  << -127;
        QTest::newRow("empty list")            << QStringList{}              << ""  << -127;
        // clang-format on
    }
    void closestWhiteListedTag()
    {
        QFETCH(QStringList, whiteList);
        QFETCH(QString, address);
        QFETCH(int, rssi);
        ProximityDetector& d = make();
        feed(d, "D", {{0, -40}});
        feed(d, "B", {{0, -70}});
        feed(d, "A", {{0, -70}});
        feed(d, "C", {{0, -62}});
        update(d);
        // Start values that no row expects. When nothing matches, the call must still overwrite
        // both, with an empty address and -127, instead of leaving them alone.
        QString found = "unset";
        qint8 strength = 5;
        // D at -40 is the strongest of all but appears in no white list, so it must never win.
        d.getClosestTag(found, strength, whiteList);
        QCOMPARE(found, address);
        QCOMPARE(int(strength), rssi);
    }

    void medianIsTheMiddleReportInTimeOrder_data()
    {
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<int>("value");
        // clang-format off
        QTest::newRow("three")         << Reports{{300, -50}, {200, -90}, {100, -60}}            << -90;
        // The reports are ordered by time and not by strength, and the one at index count / 2 is
        // taken. Four reports give index 2, so -60; three give index 1, so -90, although sorted by
        // strength the middle would be -60.
        QTest::newRow("four: third")   << Reports{{400, -50}, {300, -90}, {200, -60}, {100, -40}} << -60;
        QTest::newRow("one")           << Reports{{10, -33}}                                      << -33;
        // The 2600 ms report is dropped before the middle is chosen. Two remain, index 1 is the
        // newer one, hence -60.
        QTest::newRow("old dropped")   << Reports{{2600, -10}, {300, -50}, {100, -60}}            << -60;
        QTest::newRow("future only")   << Reports{{-5, -10}}                                      << -127;
        QTest::newRow("none")          << Reports{}                                               << -127;
        // clang-format on
    }
    void medianIsTheMiddleReportInTimeOrder()
    {
        QFETCH(Reports, reports);
        QFETCH(int, value);
        ProximityDetector& d = make();
        feed(d, "M", reports);
        QCOMPARE(int(d.filterRSSImedian("M", quint64(fakeNowMs))), value);
    }

    void sameTimeReplacesTheReport()
    {
        ProximityDetector& d = make();
        // Reports are kept per tag and time, whatever overload brought them in. The later -80
        // replaces the -40; if both were kept, the average would be -60.
        d.newRSSI("anchor", "T", qulonglong(fakeNowMs), -40);
        d.newRSSI("T", qulonglong(fakeNowMs), -80);
        QCOMPARE(d.filterRSSIaverage("T", quint64(fakeNowMs)), -80.0);
    }

    void listOrder_data()
    {
        QTest::addColumn<QString>("nameA");
        QTest::addColumn<int>("ageA");
        QTest::addColumn<int>("rssiA");
        QTest::addColumn<QString>("nameB");
        QTest::addColumn<int>("ageB");
        QTest::addColumn<int>("rssiB");
        QTest::addColumn<bool>("aFirst");
        // clang-format off
        QTest::newRow("MiniBeacon beats plain")   << "x MiniBeacon 3" << 9000 << -99 << "plain"      << 10   << -20 << true;
        QTest::newRow("BlueUp beats plain")       << "plain"          << 10   << -20 << "BlueUp-1"   << 9000 << -99 << false;
        QTest::newRow("preferred is case exact")  << "minibeacon"     << 10   << -20 << "plain"      << 10   << -30 << false;
        // When both names are preferred the name no longer decides, and the tag seen 10 s ago goes
        // before the one seen 4000 s ago, even though its signal is much weaker.
        QTest::newRow("both preferred: recency")  << "BlueUp"         << 4000 << -10 << "MiniBeacon" << 10   << -90 << false;
        QTest::newRow("recent beats old")         << "a"              << 10   << -50 << "b"          << 4000 << -80 << true;
        // The limit for "recent" is exclusive at 3000 s. Here a wins by being recent; if both were
        // in the same group, the weaker b would go first.
        QTest::newRow("2999 s is recent")         << "a"              << 2999 << -50 << "b"          << 3000 << -80 << true;
        // A time stamp 60 s ahead counts as old, so b goes first.
        QTest::newRow("future is not recent")     << "a"              << -60  << -90 << "b"          << 60   << -50 << false;
        QTest::newRow("same group: weaker first") << "a"              << 10   << -50 << "b"          << 20   << -80 << false;
        QTest::newRow("weaker first, reversed")   << "a"              << 10   << -80 << "b"          << 20   << -50 << true;
        QTest::newRow("equal signal: a first")    << "a"              << 10   << -50 << "b"          << 20   << -50 << true;
        // clang-format on
    }
    void listOrder()
    {
        QFETCH(QString, nameA);
        QFETCH(int, ageA);
        QFETCH(int, rssiA);
        QFETCH(QString, nameB);
        QFETCH(int, ageB);
        QFETCH(int, rssiB);
        QFETCH(bool, aFirst);
        // Tag time stamps are in seconds, unlike the millisecond times given to the detector.
        const quint64 now = quint64(fakeNowMs / 1000);
        // A negative age becomes a huge unsigned number, and the subtraction wraps round to a time
        // in the future: with -60 the result is now + 60.
        BluetoothTag a("A", now - quint64(qint64(ageA)), qint8(rssiA));
        a.setName(nameA);
        BluetoothTag b("B", now - quint64(qint64(ageB)), qint8(rssiB));
        b.setName(nameB);
        QCOMPARE(BluetoothTag::higherInListThan(&a, &b), aFirst);
    }

    void unknownTagsAreListedInListOrder()
    {
        ProximityDetector& d = make();
        const qulonglong now = qulonglong(fakeNowMs);
        d.unknownRSSI("11", "plain near", now - 5000, -40);
        d.unknownRSSI("22", "plain far", now - 6000, -85);
        // 4000 * 1000 ms is 4000 s, past the 3000 s limit for recent tags. The name alone puts
        // this tag on top.
        d.unknownRSSI("33", "BlueUp", now - 4000 * 1000, -70);
        d.unknownRSSI("44", "old", now - 4000 * 1000, -30);
        // A later report without name keeps the name and refreshes the rest.
        d.unknownRSSI("44", QString(), now - 1000, -20);
        QStringList order;
        for (QObject* o : d.getUnknownTags())
            order << o->property("Address").toString();
        // 33 leads by its name. The other three are recent, 44 only through its second report, so
        // they follow from weak to strong: -85, -40, -20.
        QCOMPARE(order, (QStringList{"33", "22", "11", "44"}));
        auto* tag = qobject_cast<BluetoothTag*>(d.getUnknownTags().last());
        QCOMPARE(tag->getName(), QStringLiteral("old"));
        QCOMPARE(tag->getTimeStamp(), quint64(now / 1000 - 1));
        // unknownRSSI() takes milliseconds but the tag keeps whole seconds, so the scan time is
        // exact to the second only.
        QCOMPARE(tag->getScanTime().toMSecsSinceEpoch(), qint64(now / 1000 - 1) * 1000);
        // The list hands bare objects to QML. Without C++ ownership the QML engine could garbage
        // collect a tag that the detector still holds.
        QCOMPARE(QQmlEngine::objectOwnership(tag), QQmlEngine::CppOwnership);

        QPointer<BluetoothTag> removed = tag;
        d.removeUnknown("44");
        // Removing an address that is not in the list does nothing.
        d.removeUnknown("not there");
        QCOMPARE(d.getUnknownTags().size(), 3);
        // The tag has left the list but is still alive until the event loop runs, so a view
        // holding the pointer can finish its turn.
        QVERIFY(removed);
        QTRY_VERIFY(!removed);
    }

    void knownTagsAreSortedStrongestFirst()
    {
        ProximityDetector& d = make();
        feed(d, "A", {{0, -80}});
        feed(d, "B", {{0, -40}});
        feed(d, "C", {{0, -60}});
        update(d);
        QStringList byAddress, byProximity;
        for (BluetoothTag* tag : d.getCurrentBtTags())
            byAddress << tag->getBtAdressString();
        for (QObject* o : d.getTagListSortedByProximity())
            byProximity << o->property("Address").toString();
        QCOMPARE(byAddress, (QStringList{"A", "B", "C"}));
        // The opposite direction to the unknown tags, where the weaker one goes first within a
        // group.
        QCOMPARE(byProximity, (QStringList{"B", "C", "A"}));
        QCOMPARE(QQmlEngine::objectOwnership(d.getCurrentBtTags().first()), QQmlEngine::CppOwnership);
    }

    void setterSignalsAlsoForAnUnchangedValue()
    {
        BluetoothTag tag;
        QSignalSpy rssi(&tag, &BluetoothTag::rssiChanged);
        QSignalSpy name(&tag, &BluetoothTag::nameChanged);
        QSignalSpy time(&tag, &BluetoothTag::timeChanged);
        QSignalSpy address(&tag, &BluetoothTag::addressChanged);
        // The second round sets the same values again. Both rounds must signal, so a setter that
        // returns early on an equal value would break this.
        for (int i = 0; i < 2; ++i) {
            tag.setRSSI(-5);
            tag.setName("n");
            tag.setTimeStamp(7);
            tag.setBtAdressString("x");
        }
        QCOMPARE(rssi.count(), 2);
        QCOMPARE(name.count(), 2);
        QCOMPARE(time.count(), 2);
        QCOMPARE(address.count(), 2);
    }

    // Reports from the beacon receiver's thread, over loopback, reach the
    // detector queued on the test's thread.
    void beaconReportsFromTheReceiverFeedTheDetector()
    {
        QUdpSocket probe;
        // Port 0 lets the system pick a free port. The number goes into the settings before the
        // receiver is built, and the probe is closed so that the receiver can bind it.
        QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 port = probe.localPort();
        writeRawSetting("Network/BeaconScannerUdpPort", QString::number(port));
        probe.close();

        ProximityDetector& d = make();
        QThread thread;
        // It has no parent, since a QObject with a parent cannot be moved to another thread.
        // Deletion is left to the thread's finished signal.
        auto* receiver = new BeaconReceiver();
        receiver->registerWorkerThread(&thread, QStringLiteral("beaconReceiverWorkerThread"));
        connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
        // newRSSI is overloaded, so the four-argument form has to be named. The receiver emits in
        // its own thread and the detector lives in this one, so Qt queues the call and the
        // detector is touched by one thread only.
        connect(receiver, qOverload<QString, QString, qulonglong, signed char>(&BeaconReceiver::newRSSI), &d,
                qOverload<QString, QString, qulonglong, signed char>(&ProximityDetector::newRSSI));
        QSignalSpy entered(&d, &ProximityDetector::newNextProximity);
        // Ends the thread on every way out, also when a failed check returns early; destroying a
        // running QThread aborts the program. It is declared after the thread, the detector
        // reference and the spy, so it runs before they go.
        struct Stop
        {
            QThread& thread;
            ~Stop()
            {
                thread.quit();
                thread.wait();
            }
        } stop{thread};
        thread.start();
        // A datagram sent before the socket is bound would be lost, so the test waits for the port
        // first.
        QTRY_COMPARE(receiver->boundPort(), port);

        QUdpSocket sender;
        const QHostAddress to(QHostAddress::LocalHost);
        sender.writeDatagram(beacon("anchor", fakeNowMs - 200, "tag-A", -64), to, port);
        sender.writeDatagram(beacon("anchor", fakeNowMs - 100, "tag-A", -68), to, port);
        // Waiting runs the event loop, which delivers the queued reports. With one report in, the
        // average is -64 or -68; only both together give -66.
        QTRY_COMPARE(d.filterRSSIaverage("tag-A", quint64(fakeNowMs)), -66.0);
        update(d);
        QCOMPARE(entered.count(), 1);
        QCOMPARE(entered.first().first().toString(), QStringLiteral("tag-A"));
    }

    void whiteListKeepsItsFile()
    {
        const QString file = QueltoHelper::getInstance()->getBeaconWhiteListFile();
        QDir().mkpath(QFileInfo(file).absolutePath());
        LogCapture log;
        BeaconWhiteList list;
        // The folder exists but the file does not, so the constructor's attempt to read fails once
        // and leaves an empty list.
        QCOMPARE(log.count("Failed to open " + file + " for reading."), 1);
        QVERIFY(list.getMacWhiteList().isEmpty());

        list.addEntry("AA:BB");
        list.addEntry("CC:DD");
        list.addEntry("AA:BB");
        list.addEntry("aa:bb");
        // Adding an entry twice has no effect, but the comparison is case sensitive, so "aa:bb" is
        // an entry of its own. Order is the order of adding.
        QCOMPARE(list.getMacWhiteList(), (QStringList{"AA:BB", "CC:DD", "aa:bb"}));
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(file));
        QVERIFY(doc.isArray());
        QCOMPARE(doc.array().size(), 3);
        QCOMPARE(doc.array().at(1).toObject(), (QJsonObject{{"MacAddress", "CC:DD"}}));
        QVERIFY(readFile(file).contains("\n    {")); // the indented form

        // Removing an absent entry still rewrites the file.
        QVERIFY(writeFile(file, "[]"));
        list.removeEntry("EE:FF");
        // The file was emptied behind the list's back. Three elements again show that the whole
        // list in memory is written out, without reading or merging what the file holds.
        QCOMPARE(QJsonDocument::fromJson(readFile(file)).array().size(), 3);
        list.removeEntry("AA:BB");

        BeaconWhiteList again;
        QCOMPARE(again.getMacWhiteList(), (QStringList{"CC:DD", "aa:bb"}));
        // The shorter text matches failures to read and to write. The count is still 1, so each
        // later load and save could open the file.
        QCOMPARE(log.count("Failed to open "), 1);
    }

    void whiteListThatCannotBeWrittenStaysInMemory()
    {
        const QString file = QueltoHelper::getInstance()->getBeaconWhiteListFile();
        // The folder is a plain file: nothing can be created in it.
        QVERIFY(writeFile(QFileInfo(file).absolutePath(), "not a folder"));
        LogCapture log;
        BeaconWhiteList list;
        list.addEntry("AA");
        QCOMPARE(list.getMacWhiteList(), QStringList{"AA"});
        // Just one attempt to write for one added entry. The failure is logged and the entry is
        // not rolled back.
        QCOMPARE(log.count("Failed to open " + file + " for writing."), 1);
    }

    void whiteListReadsAnyContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("list");
        // clang-format off
        QTest::newRow("empty file")        << QByteArray()                                    << QStringList();
        // The length is passed because the data contains a zero byte, at which a plain C string
        // would end.
        QTest::newRow("not JSON")          << QByteArray("\xff\x00[{", 4)                     << QStringList();
        // Only an array at the top level is read; a single object gives no entries, even with the
        // right key.
        QTest::newRow("object")            << QByteArray(R"({"MacAddress":"A"})")             << QStringList();
        // Loading does not filter duplicates, whereas addEntry() does.
        QTest::newRow("duplicates kept")   << QByteArray(R"([{"MacAddress":"A"},{"MacAddress":"A"}])")
                                           << QStringList{"A", "A"};
        // An element that is no object, lacks the key or holds a non-string value is not skipped
        // but becomes an empty string, so five elements give five entries.
        QTest::newRow("odd elements")      << QByteArray(R"([1,{"x":2},{"MacAddress":5},"s",{"MacAddress":"B"}])")
                                           << QStringList{"", "", "", "", "B"};
        // The brackets are never closed and nest deeper than Qt's JSON parser accepts, so parsing
        // fails and the list stays empty.
        QTest::newRow("deep nesting")      << QByteArray(5000, '[')                           << QStringList();
        // clang-format on
    }
    void whiteListReadsAnyContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, list);
        const QString file = QueltoHelper::getInstance()->getBeaconWhiteListFile();
        QDir().mkpath(QFileInfo(file).absolutePath());
        QVERIFY(writeFile(file, content));
        // Reading happens in the constructor, so the file has to be in place before this line.
        BeaconWhiteList whiteList;
        QCOMPARE(whiteList.getMacWhiteList(), list);
    }
};

QUELTO_TEST_CLASS(ProximityDetectorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProximityDetector.moc"
