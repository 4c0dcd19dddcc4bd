// The plotter's bottom bar in the real declarative engine over a measurement
// of the storage model: cursor time arithmetic, playback, preview series,
// live refresh rates and the pointer on the preview. A stand-in for the
// plotter controller answers every new sample as the controller does.
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "PlotterQml.h"
#include "QueltoHelper.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The bar's newSampleNumber signal is first recorded in emitted and then, while answer is true,
// handed straight back through setSampleNumberExternal, so the cursor follows within the same
// call. With answer false the emission is still recorded but the cursor stays where it was, which
// lets a test tell a request to move from the move itself. Both changeZoom on the controller and
// the bar's zoomChanged signal push to zooms, so a click that went through both paths would show
// up twice. The fake loader writes about fifty points whatever the range: for 0 to 9999 the step
// is 199, giving 51 points.
const char kHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    visible: true
    width: 1000
    height: 100
    color: "white"
    property alias bar: bottomBar
    property var emitted: []
    property var zooms: []
    property bool answer: true
    property var measurement: null
    property alias previewCalls: controller.calls
    QtObject {
        id: controller
        property int correctGapsAfterSecs: 0
        property var calls: []
        function loadPreviewSeries(series, device, track, left, right, gaps, gapValue, downsampling) {
            calls.push([series.name, device, track, left, right, downsampling])
            for (var x = left; x <= right; x += Math.max(1, Math.floor((right - left) / 50)))
                series.append(x, Math.sin(x / 400 + track))
            // As the controller does: the range on a hidden x axis, the y
            // range widened on the bar.
            series.axisX.min = left
            series.axisX.max = right
            series.axisX.visible = false
            series.axisY.visible = false
            bottomBar.previewYMin = Math.min(bottomBar.previewYMin, -1.2)
            bottomBar.previewYMax = Math.max(bottomBar.previewYMax, 1.2)
        }
        function changeZoom(zoomIn) { zooms.push(zoomIn) }
    }
    PlotterBottomBar {
        id: bottomBar
        width: parent.width
        plotterController: controller
        measurementObj: measurement
        onNewSampleNumber: {
            emitted.push(sampleNumber)
            if (answer)
                setSampleNumberExternal(sampleNumber)
        }
        onZoomChanged: zooms.push(zoomIn)
    }
    function previewSeriesCount() { return bottomBar.previewTrackSeries.length }
    function previewChartCount() { return previewChartItem().count }
    function previewChartItem() {
        return findChild(bottomBar, "previewChart")
    }
    function findChild(item, name) {
        if (item.objectName === name)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
}
)";

// The tests hand this serial to the bar as hexadecimal text without a prefix, so 0xa1 becomes
// "a1".
constexpr quint64 kDevice = 0xa1;

// The clock of the live tests.
QDateTime fixedNow;
// Installed by address as the helper's time source, so the time it returns has to sit in fixedNow.
// Assign fixedNow before installing it.
QDateTime nowForLiveTests()
{
    return fixedNow;
}

} // namespace

// Every test function and data row gets its own storage fixture, engine and window from init, so
// no cursor position, range or emission log carries over. A test normally picks a rate, sets the
// range, clears the emission log, acts, and then compares the log with the bar's properties.
class PlotterBottomBarTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProcessingFixture> fixture;
    // The order of these members matters: implicit destruction runs backwards, so the window goes
    // first, then the engine, then the fixture that owns the measurement the window shows. That is
    // the order cleanup uses too.
    std::unique_ptr<PlotterQml> qml;
    std::unique_ptr<QObject> host;
    // Borrowed from the object tree below host and not owned here. It dangles once cleanup resets
    // host, until the next init assigns it again.
    QObject* bar = nullptr;

    QVariant call(const char* function, const QVariantList& args = {}) { return PlotterQml::call(bar, function, args); }
    QVariantList emitted() const { return host->property("emitted").toList(); }
    // Setup calls may themselves emit, so tests empty the log just before the step they check and
    // can then compare the whole list.
    void clearEmitted() { host->setProperty("emitted", QVariantList()); }
    int cursor() const { return bar->property("currentSampleNumber").toInt(); }
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(host.get()); }

    // The rate is set before the measurement reaches the host, so the bar's bindings never see the
    // measurement at another rate. A test that doesn't call this runs with the host's measurement
    // still null.
    void useRate(int rate)
    {
        fixture->measurement()->setSamplingRate(quint16(rate));
        host->setProperty("measurement", QVariant::fromValue<QObject*>(fixture->measurement()));
    }

    // Goes through the host's own recursive search over visual children, comparing object names.
    // If nothing matches, the search returns null and so does this, so check the result before
    // using it.
    QQuickItem* previewChart() const
    {
        return qvariant_cast<QQuickItem*>(PlotterQml::call(host.get(), "previewChartItem"));
    }

private slots:
    void init()
    {
        fixture = std::make_unique<ProcessingFixture>();
        fixture->addDevice(kDevice);
        qml = std::make_unique<PlotterQml>();
        host.reset(qml->create(kHost));
        QVERIFY(host);
        bar = host->property("bar").value<QObject*>();
        QVERIFY(bar);
        // Later steps send keys and clicks to this window and map item positions into it, so no
        // test starts before the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    // The window is destroyed before the engine's problem list is read, so messages raised while
    // it is torn down count as well. The list has to be copied before qml is reset, because it is
    // fetched from that object.
    void cleanup()
    {
        host.reset();
        const QStringList problems = qml->problems();
        qml.reset();
        fixture.reset();
        drainStorageThreads();
        // The check comes last because a failing QVERIFY2 returns at once; placed earlier it would
        // skip the resets and leave objects behind for the next test.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // The times are whole milliseconds with the fraction cut off: sample 7 at 64 Hz lies at 7 *
    // 1000 / 64 = 109.375, so 109 is expected, and sample 63 lies at 984.375. The two other rates
    // divide evenly.
    void externalCursorSetsTheSampleTimeAndIsNotEchoedBackToMoveTheViewAgain_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("ms");
        // clang-format off
        QTest::newRow("64 Hz sample 7")   << 64  << 7  << 109;
        QTest::newRow("64 Hz sample 63")  << 64  << 63 << 984;
        QTest::newRow("20 Hz sample 40")  << 20  << 40 << 2000;
        QTest::newRow("100 Hz sample 3")  << 100 << 3  << 30;
        // clang-format on
    }

    void externalCursorSetsTheSampleTimeAndIsNotEchoedBackToMoveTheViewAgain()
    {
        QFETCH(int, rate);
        QFETCH(int, sample);
        QFETCH(int, ms);
        useRate(rate);
        call("setMinMaxSampleNumber", {0, 1000});
        clearEmitted();
        call("setSampleNumberExternal", {sample});
        QCOMPARE(bar->property("currentSampleTimeMs").toInt(), ms);
        QCOMPARE(cursor(), sample);
        // The way back must undo the truncation. 109 ms at 64 Hz is 6.976 samples, so cutting off
        // the fraction here would land on sample 6 instead of 7.
        QCOMPARE(call("sampleAtTimeMs", {ms}).toInt(), sample);
        // An external move must stay silent. If the bar emitted here, the host would answer by
        // setting the cursor again and the view would be told to move twice.
        QVERIFY(emitted().isEmpty());
    }

    // In the rows with a disabled button, -1 is just a filler; the test doesn't compare emits
    // there.
    void stepButtonsAndKeysMoveTheCursor_data()
    {
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("emits");
        // The range is [1, 9]; "skip to start" is enabled above sample 1.
        // clang-format off
        QTest::newRow("skip to start")         << 5 << "skipToStartButton"  << true  << 1;
        QTest::newRow("skip to start at 1")    << 1 << "skipToStartButton"  << false << -1;
        QTest::newRow("step back")             << 5 << "stepBackButton"     << true  << 4;
        QTest::newRow("step back at min")      << 1 << "stepBackButton"     << false << -1;
        QTest::newRow("step forward")          << 5 << "stepForwardButton"  << true  << 6;
        QTest::newRow("step forward at max")   << 9 << "stepForwardButton"  << false << -1;
        QTest::newRow("skip to end")           << 5 << "skipToEndButton"    << true  << 9;
        QTest::newRow("skip to end at max")    << 9 << "skipToEndButton"    << false << -1;
        // clang-format on
    }

    void stepButtonsAndKeysMoveTheCursor()
    {
        QFETCH(int, cursor);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        QFETCH(int, emits);
        useRate(64);
        // Without an answer the cursor stays at its starting value through the click and both
        // keys, so each expected number counts from the same place. From 5, Left asks for 4 and
        // Right for 6; with answers on, Right would ask for 5 again.
        host->setProperty("answer", false);
        call("setMinMaxSampleNumber", {1, 9});
        call("setSampleNumberExternal", {cursor});
        auto* item = host->findChild<QQuickItem*>(button);
        QVERIFY(item);
        QCOMPARE(item->isEnabled(), enabled);
        clearEmitted();
        // This raises the signal directly instead of clicking with the mouse, so the disabled
        // state does not hold it back. That is why the emission is compared just for enabled
        // buttons.
        QVERIFY(QMetaObject::invokeMethod(item, "clicked"));
        if (enabled)
            QCOMPARE(emitted(), QVariantList{emits});
        // Arrow keys step whatever the buttons show.
        clearEmitted();
        auto* barItem = qobject_cast<QQuickItem*>(bar);
        // Key events go to the item with active focus, so the bar has to take it before the arrows
        // are sent.
        barItem->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Left);
        QTest::keyClick(window(), Qt::Key_Right);
        // The keys aren't limited to the range [1, 9]: at cursor 1 Left asks for 0, and at cursor
        // 9 Right asks for 10. Refusing such a sample is left to setSampleNumberExternal.
        QCOMPARE(emitted(), (QVariantList{cursor - 1, cursor + 1}));
    }

    void externalCursorOutsideTheRangeChangesNothing_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("sample");
        QTest::newRow("below") << 10 << 100 << 9;
        QTest::newRow("above") << 10 << 100 << 101;
        // A range of [0, 0] is what the bar holds in live mode, so every sample other than 0
        // counts as outside it.
        QTest::newRow("live range [0, 0]") << 0 << 0 << 5;
    }

    void externalCursorOutsideTheRangeChangesNothing()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, sample);
        useRate(64);
        call("setMinMaxSampleNumber", {min, max});
        // Puts the cursor on a sample known to be valid, so that the time and label read next
        // describe a real position. All three must be unchanged after the rejected call.
        call("setSampleNumberExternal", {min});
        const int timeBefore = bar->property("currentSampleTimeMs").toInt();
        const QString labelBefore = bar->property("cursorText").toString();
        clearEmitted();
        call("setSampleNumberExternal", {sample});
        QCOMPARE(cursor(), min);
        QCOMPARE(bar->property("currentSampleTimeMs").toInt(), timeBefore);
        QCOMPARE(bar->property("cursorText").toString(), labelBefore);
        QVERIFY(emitted().isEmpty());
    }

    void playbackMovesToTheFirstSampleAtLeast25MsLaterEachTick_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("step");
        // A sample lasts 50 ms at 20 Hz, so the very next one is already at least 25 ms away.
        QTest::newRow("20 Hz: one sample per tick") << 20 << 1;
        // A sample lasts 15.625 ms at 64 Hz. One sample ahead is too early, two are 31.25 ms
        // ahead, so each tick moves by two.
        QTest::newRow("64 Hz: two samples per tick") << 64 << 2;
    }

    void playbackMovesToTheFirstSampleAtLeast25MsLaterEachTick()
    {
        QFETCH(int, rate);
        QFETCH(int, step);
        useRate(rate);
        call("setMinMaxSampleNumber", {0, 10000});
        clearEmitted();
        call("togglePlayback");
        QVERIFY(bar->property("playing").toBool());
        // Waits for eight ticks, which is cursor 8 at 20 Hz and 16 at 64 Hz. Since the host
        // answers every emission, the cursor advances with the log.
        QTRY_VERIFY(cursor() >= 8 * step);
        call("stopPlayback");
        QVERIFY(!bar->property("playing").toBool());
        // One emission per tick: the controller's answer is not echoed.
        const QVariantList visited = emitted();
        // More ticks may have run before the stop, so the count is a lower bound and the loop
        // checks whatever was visited. At 64 Hz that is 2, 4, 6 and so on; an echoed answer would
        // repeat a value and shift the rest.
        QVERIFY(visited.size() >= 8);
        for (int i = 0; i < visited.size(); ++i)
            QCOMPARE(visited.at(i).toInt(), (i + 1) * step);
    }

    void playingFromTheLastSampleRestartsAtTheFirst()
    {
        useRate(20);
        call("setMinMaxSampleNumber", {3, 40});
        call("setSampleNumberExternal", {40});
        clearEmitted();
        call("togglePlayback");
        // There is no waiting before this check, so the jump back to the first sample has to be
        // emitted inside togglePlayback itself and not on the first timer tick.
        QVERIFY(!emitted().isEmpty());
        QCOMPARE(emitted().first().toInt(), 3);
        // Both limits matter: above 3 shows that playback moved on after the restart, and below 40
        // makes sure it is still running, so the next toggle stops it instead of starting it
        // again.
        QTRY_VERIFY(cursor() > 3 && cursor() < 40);
        call("togglePlayback");
        QVERIFY(!bar->property("playing").toBool());
    }

    void playbackStopsAtTheLastSample()
    {
        useRate(20);
        call("setMinMaxSampleNumber", {0, 5});
        call("togglePlayback");
        // Nothing in the test stops playback here, so the wait ends when the bar itself stops.
        // From 0 at one sample per tick the cursor reaches 5 after five ticks, and neither it nor
        // the last emission may go past that.
        QTRY_VERIFY(!bar->property("playing").toBool());
        QCOMPARE(cursor(), 5);
        QCOMPARE(emitted().last().toInt(), 5);
    }

    // The factor is samples per pixel with the fraction cut off and never below 1. 1,000,000 /
    // 1920 is 520.83 and gives 520, while 1000 / 1920 and an empty track would both give 0 and are
    // raised to 1.
    void previewDownsamplingFollowsTheScreenSize_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("downsampling");
        // clang-format off
        QTest::newRow("1,000,000 on 1920") << 1000000 << 1920 << 520;
        QTest::newRow("1000 on 1920")      << 1000    << 1920 << 1;
        QTest::newRow("3840 on 1920")      << 3840    << 1920 << 2;
        QTest::newRow("empty track")       << 0       << 1920 << 1;
        // clang-format on
    }

    void previewDownsamplingFollowsTheScreenSize()
    {
        QFETCH(int, samples);
        QFETCH(int, pixels);
        QFETCH(int, downsampling);
        QCOMPARE(call("previewDownsampling", {samples, pixels}).toInt(), downsampling);
    }

    void aNewRangeLoadsOnePreviewSeriesPerTrack()
    {
        useRate(64);
        const QList<Track::TrackIDs> ids{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        for (Track::TrackIDs id : ids)
            fixture->addScalarTrack(kDevice, id, 0, 10000, 1, [](quint32 n) { return double(n % 100); });
        const QString serial = QString::number(kDevice, 16);
        // Fixed here so that the expected downsampling doesn't depend on the screen the test runs
        // on.
        bar->setProperty("screenPixels", 1920);
        // The track, device and colour lists run in parallel: one index describes one series. They
        // are filled before the range is set, because the new range is what triggers the load.
        bar->setProperty("previewTrackIDs", QVariantList{int(ids[0]), int(ids[1]), int(ids[2])});
        bar->setProperty("previewTrackDevices", QVariantList{serial, serial, serial});
        bar->setProperty("previewSeriesColors", QVariantList{"#00bcd4", "#7b60ca", "#1b60aa"});
        call("setMinMaxSampleNumber", {0, 9999});
        const QVariantList calls = host->property("previewCalls").toList();
        QCOMPARE(calls.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // Each load covers the full range, and its last value is the downsampling factor:
            // 10,000 samples on 1920 pixels is 5.2, cut to 5.
            QCOMPARE(calls[i].toList(), (QVariantList{QString("preview %1").arg(i), serial, int(ids[i]), 0, 9999, 5}));
        }
        QCOMPARE(PlotterQml::call(host.get(), "previewChartCount").toInt(), 3);
        // The same maximum again reloads nothing.
        call("setMinMaxSampleNumber", {0, 9999});
        QCOMPARE(host->property("previewCalls").toList().size(), 3);
        // Puts the cursor in the middle of the range and sets the length of the detail range, so
        // the screenshot is taken with both in place.
        call("setSampleNumberExternal", {5000});
        bar->setProperty("detailRangeLength", 2000);
        const QString shot = PlotterQml::screenshot(window(), "offline");
        QVERIFY(!shot.isEmpty());
    }

    void tenLoadsLeaveFourPreviewSeriesNotForty()
    {
        useRate(64);
        const QString serial = QString::number(kDevice, 16);
        const QList<Track::TrackIDs> ids{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                         Track::MPU9250_GYR_X_RAW};
        QVariantList tracks;
        for (Track::TrackIDs id : ids) {
            fixture->addScalarTrack(kDevice, id, 0, 500, 1, [](quint32 n) { return double(n); });
            tracks << int(id);
        }
        bar->setProperty("previewTrackIDs", tracks);
        bar->setProperty("previewTrackDevices", QVariantList{serial, serial, serial, serial});
        call("setMinMaxSampleNumber", {0, 499});
        for (int i = 0; i < 10; ++i)
            call("loadPreviewSeries");
        // Two counts are compared because a series can survive in two places: the bar's own list
        // and the chart. Dropping it from the list alone would leave old curves piling up in the
        // chart.
        QCOMPARE(PlotterQml::call(host.get(), "previewSeriesCount").toInt(), 4);
        QCOMPARE(PlotterQml::call(host.get(), "previewChartCount").toInt(), 4);
        // Unloading also has to empty the track and device lists, not just the chart, so that a
        // later load doesn't bring the old tracks back.
        call("unloadPreviewSeries");
        QCOMPARE(PlotterQml::call(host.get(), "previewChartCount").toInt(), 0);
        QVERIFY(bar->property("previewTrackIDs").toList().isEmpty());
        QVERIFY(bar->property("previewTrackDevices").toList().isEmpty());
    }

    void updateRateEntriesSetTheStreamInterval_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("interval");
        QTest::newRow("Fast (60fps)") << 0 << 16;
        QTest::newRow("Medium (30 fps)") << 1 << 33;
        QTest::newRow("Slow (15fps)") << 2 << 100;
    }

    void updateRateEntriesSetTheStreamInterval()
    {
        QFETCH(int, entry);
        QFETCH(int, interval);
        useRate(64);
        bar->setProperty("liveStreamMode", true);
        // Before any entry is picked the interval is 33 ms, the same as the Medium entry sets.
        QCOMPARE(bar->property("streamTimerInterval").toInt(), 33);
        QObject* field = host->findChild<QObject*>("updateRateField");
        QVERIFY(field);
        // The entry is passed by its index, so reordering the field's entries changes which
        // interval a pick sets.
        QVERIFY(QMetaObject::invokeMethod(field, "itemSelected", Q_ARG(int, entry)));
        QCOMPARE(bar->property("streamTimerInterval").toInt(), interval);
        // One picture of the live layout is enough, so a single row takes it.
        if (entry == 2) {
            const QString shot = PlotterQml::screenshot(window(), "live");
            QVERIFY(!shot.isEmpty());
        }
    }

    // Here the interval comes from the streamInterval property instead of the field, and it is set
    // before live mode starts. The timer must follow liveStreamMode at once in both directions,
    // since nothing waits between the switch and the check.
    void anEmbeddingScreenSetsTheStreamInterval()
    {
        bar->setProperty("streamInterval", 100);
        bar->setProperty("liveStreamMode", true);
        QCOMPARE(bar->property("streamTimerInterval").toInt(), 100);
        QObject* timer = host->findChild<QObject*>("streamTimer");
        QVERIFY(timer && timer->property("running").toBool());
        bar->setProperty("liveStreamMode", false);
        QVERIFY(!timer->property("running").toBool());
    }

    // Turning precision on appends ".zzz" to the format set before, and turning it off must
    // restore exactly that format, not leave the suffix behind.
    void millisecondPrecisionSwitchesTheTimeFormat()
    {
        bar->setProperty("timeFormat", "hh:mm:ss");
        bar->setProperty("useMsPrecision", true);
        QCOMPARE(bar->property("timeFormat").toString(), QString("hh:mm:ss.zzz"));
        bar->setProperty("useMsPrecision", false);
        QCOMPARE(bar->property("timeFormat").toString(), QString("hh:mm:ss"));
    }

    void pressingTheMiddleOfAnEmptyPreviewPicksTheMiddleSample()
    {
        useRate(64);
        // No preview track is set, so no loaded series can supply an x axis range. The picked
        // sample has to come from this range: halfway between 100 and 300 is 200.
        call("setMinMaxSampleNumber", {100, 300});
        QQuickItem* chart = previewChart();
        QVERIFY(chart);
        const QRectF area = chart->property("plotArea").toRectF();
        QVERIFY(area.width() > 0);
        // The plot area is given in the chart's own coordinates, while mouse events need window
        // coordinates.
        const QPointF middle = chart->mapToScene(area.center());
        clearEmitted();
        QTest::mousePress(window(), Qt::LeftButton, {}, middle.toPoint());
        QTest::mouseRelease(window(), Qt::LeftButton, {}, middle.toPoint());
        QVERIFY(!emitted().isEmpty());
        // The mouse position is rounded to whole pixels, which can shift the picked sample
        // slightly, so one sample either way is accepted.
        QVERIFY2(qAbs(emitted().first().toInt() - 200) <= 1, qPrintable(emitted().first().toString()));
    }

    void wheelOnThePreviewZoomsWithCtrlElseMovesByHundred()
    {
        useRate(64);
        call("setMinMaxSampleNumber", {0, 1000});
        call("setSampleNumberExternal", {500});
        QQuickItem* chart = previewChart();
        const QPointF centre = chart->mapToScene(QPointF(chart->width() / 2, chart->height() / 2));
        // The event is built by hand and sent synchronously, so the effects can be compared right
        // after the call. A delta of 120 is one notch of an ordinary wheel.
        auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(centre, centre, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(window(), &event);
        };
        wheel(120, Qt::ControlModifier);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(host->property("zooms").toList(), (QVariantList{true, false}));
        clearEmitted();
        // The host answers the 600, so the cursor really moves there, and the notch back takes it
        // from 600 to 500.
        wheel(120, Qt::NoModifier);
        QCOMPARE(emitted().first().toInt(), 600);
        wheel(-120, Qt::NoModifier);
        QCOMPARE(cursor(), 500);
    }

    // Every live tick asks for a view half a view length behind the newest
    // live sample; the cursor itself stays put in the live range [0, 0].
    void liveTickCentresHalfAViewBehindTheNewestSample()
    {
        useRate(64);
        // 100 seconds at 64 Hz makes 6400 the newest live sample. Because the clock stands still,
        // every tick computes the same view.
        fixedNow = fixture->measurement()->getStartTime().addSecs(100);
        QueltoHelper::setDateTimeSource(&nowForLiveTests);
        // Restores the normal clock even when a failing check returns early; otherwise the fixed
        // time would leak into later tests.
        auto clock = qScopeGuard([] { QueltoHelper::setDateTimeSource(nullptr); });
        QCOMPARE(fixture->measurement()->property("SampleNumberLive").toUInt(), 6400u);
        call("setMinMaxSampleNumber", {0, 0});
        bar->setProperty("detailRangeLength", 1000);
        clearEmitted();
        bar->setProperty("liveStreamMode", true);
        // Asks for two ticks, so that a repeated request is checked as well as the first. With a
        // view of 1000 samples each one must be 6400 - 500 = 5900.
        QTRY_VERIFY(emitted().size() >= 2);
        for (const QVariant& sample : emitted())
            QCOMPARE(sample.toInt(), 6400 - 500);
        // The host did answer with 5900, but that lies outside [0, 0] and is refused, so the
        // cursor keeps its 0.
        QCOMPARE(cursor(), 0);
        bar->setProperty("liveStreamMode", false);
        QVERIFY(host->findChild<QQuickItem*>("offlineLayout")->isVisible());
    }

    void spaceStartsAndStopsPlayback()
    {
        useRate(20);
        call("setMinMaxSampleNumber", {0, 10000});
        qobject_cast<QQuickItem*>(bar)->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Space);
        QVERIFY(bar->property("playing").toBool());
        // At 20 Hz this takes two ticks, which shows that the key started the timer and didn't
        // just set the playing flag.
        QTRY_VERIFY(cursor() >= 2);
        QTest::keyClick(window(), Qt::Key_Space);
        QVERIFY(!bar->property("playing").toBool());
    }

    // The zoom buttons exist only when asked for and zoom through the
    // controller.
    void zoomButtonsZoomThroughTheController()
    {
        auto* zoomIn = host->findChild<QQuickItem*>("zoomInButton");
        auto* zoomOut = host->findChild<QQuickItem*>("zoomOutButton");
        QVERIFY(zoomIn && zoomOut);
        QVERIFY(!zoomIn->isVisible());
        bar->setProperty("useXZoomControls", true);
        QVERIFY(zoomIn->isVisible() && zoomOut->isVisible());
        // These are real mouse clicks at each button's centre, so the button must be visible and
        // laid out, unlike the step buttons, whose signal is raised directly.
        for (QQuickItem* button : {zoomIn, zoomOut}) {
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
        }
        // Exactly one entry per click: true for in, false for out.
        QCOMPARE(host->property("zooms").toList(), (QVariantList{true, false}));
    }

    // The range's end labels: the date and time of the first and last sample
    // with sample times, else the two sample numbers alone.
    void endLabelsShowDatesAndTimesOrSampleNumbers_data()
    {
        QTest::addColumn<bool>("sampleTime");
        QTest::newRow("sample time") << true;
        QTest::newRow("sample numbers") << false;
    }
    void endLabelsShowDatesAndTimesOrSampleNumbers()
    {
        QFETCH(bool, sampleTime);
        useRate(64);
        bar->setProperty("useSampleTime", sampleTime);
        // At 64 Hz sample 64 is 1 second after the start and sample 236,800 is 3700 seconds after
        // it. The 3699 seconds between them make the two times differ even in a format without
        // seconds.
        call("setMinMaxSampleNumber", {64, 64 * 3700});
        auto text = [&](const char* name) { return host->findChild<QObject*>(name)->property("text").toString(); };
        QueltoHelper* helper = QueltoHelper::getInstance();
        // The expected texts are built from the measurement's dates in local time and the helper's
        // formats, so the test holds in any time zone and for any configured format.
        const QDateTime first = fixture->measurement()->getSampleDateTime(64, false).toLocalTime();
        const QDateTime last = fixture->measurement()->getSampleDateTime(64 * 3700, false).toLocalTime();
        if (sampleTime) {
            QCOMPARE(text("startLabel"), first.toString(helper->getDateFormat()));
            QCOMPARE(text("startTimeLabel"), first.toString(helper->getTimeFormat()));
            QCOMPARE(text("stopLabel"), last.toString(helper->getDateFormat()));
            QCOMPARE(text("stopTimeLabel"), last.toString(helper->getTimeFormat()));
            // One second after the start and an hour later.
            QVERIFY(text("startTimeLabel") != text("stopTimeLabel"));
        } else {
            QCOMPARE(text("startLabel"), QString("64"));
            QCOMPARE(text("stopLabel"), QString::number(64 * 3700));
            // With sample numbers the two time labels are checked differently: the start one must
            // be empty, the stop one hidden.
            QCOMPARE(text("startTimeLabel"), QString());
            QVERIFY(!host->findChild<QQuickItem*>("stopTimeLabel")->isVisible());
        }
    }
};

QUELTO_TEST_CLASS(PlotterBottomBarTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotterBottomBar.moc"
