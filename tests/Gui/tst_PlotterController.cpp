// The plotter controller page in the real application's engine: zoom levels,
// moving the view off-line and live, y scaling over series the real back end
// fills, the plot set stored per device (also from damaged files), processing
// queued for a catalogue entry, and closing plots of every kind.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Gui/PlotterBackend.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Handed to addMeasurementOnHost once, in initTestCase; the measurement made from it serves all
// tests.
constexpr quint64 kMeasurementId = 0x5eed01;
// The page and the QML calls name this device by its hexadecimal text "d1". A change here must
// also be made in setUpMeasurement, in plotSetPath and in the literals of the tests, or the page
// looks for tracks under a device that has none.
constexpr quint64 kDevice = 0xd1;

// Gives the application a bare visible window to start with. initTestCase passes the parent folder
// as the screens' base URL, so the ORVEL/main.qml layout below it has to stay as it is; the pages
// under test are then hung into this window by controllerPage().
void writeMainScreen(const QString& folder)
{
    QDir().mkpath(folder + "/ORVEL");
    QVERIFY(writeFile(folder + "/ORVEL/main.qml", "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                                                  "Window { visible: true; width: 1000; height: 700 }\n"));
}

// A line plot as the plot items give the controller: a chart with a sample
// axis, two series on one y axis and the zoom and move signals of the
// zoomable chart; it unregisters itself as it goes.
const char* const kLinePlot = R"(
import QtQuick 2.15
import QtCharts 2.3
ChartView {
    id: plot
    property var controller
    property alias xAxisSample: sampleAxis
    property var xAxisTime: null
    property alias yAxis: valueAxis
    property int sampleNumber: -1
    signal zoomX(int from, int to)
    signal moveX(bool forward)
    signal setCenterSampleNumber(int sampleNumber)
    width: 600; height: 300
    ValueAxis { id: sampleAxis }
    ValueAxis { id: valueAxis; min: 0; max: 1 }
    property alias seriesA: a
    property alias seriesB: b
    LineSeries { id: a; name: "a"; axisX: sampleAxis; axisY: valueAxis }
    LineSeries { id: b; name: "b"; axisX: sampleAxis; axisY: valueAxis }
    Component.onDestruction: if (controller) controller.unRegisterPlotter(plot)
}
)";

// A pie plot and a bar plot.
const char* const kPiePlot = R"(
import QtQuick 2.15
import QtCharts 2.3
ChartView {
    id: plot
    property var controller
    width: 300; height: 300
    property alias pie: pieSeries
    PieSeries { id: pieSeries }
    Component.onDestruction: if (controller) controller.unRegisterPlotter(plot)
}
)";

// The set starts with two values, so a count of 100 after a move can come from nothing but a
// refill by the page.
const char* const kBarPlot = R"(
import QtQuick 2.15
import QtCharts 2.3
ChartView {
    id: plot
    property var controller
    width: 300; height: 300
    property alias set: barSet
    BarSeries { BarSet { id: barSet; values: [1, 2] } }
    Component.onDestruction: if (controller) controller.unRegisterPlotter(plot)
}
)";

// A plot item with annotation labels, counting its repositionings.
const char* const kAnnotatedPlot = R"(
import QtQuick 2.15
Item {
    property var annotationModel: []
    property int repositioned: 0
    function repositionLabels() { ++repositioned }
}
)";

} // namespace

// One running application and one measurement are shared by the tests, while each test creates its
// own page. What outlives a page is the stored plot set, the annotations and the kit, so a test
// that depends on one of these writes it or removes it itself and does not rely on the order of
// the tests.
class PlotterControllerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir screensFolder;
    // Declared after screensFolder and therefore destroyed before it, so the folder with main.qml
    // outlives the application that loads from it.
    std::unique_ptr<ScreenRig> rig;
    // Borrowed from the application's measurement controller in initTestCase and not deleted here.
    // It must not be used once the rig has been reset.
    Measurement* measurement = nullptr;

    // Creates the page from the application's resources and shows it in the rig's window at a
    // fixed size, so that results depending on the width can be repeated. The caller owns the page
    // and holds it in a unique_ptr. If the QML does not load, its errors go to the log and the
    // result is null, which the tests check first.
    QObject* controllerPage()
    {
        // A qrc URL is loaded synchronously, so the component can be created straight away without
        // waiting for its status.
        QQmlComponent component(rig->engine(), QUrl(QStringLiteral("qrc:/qml/PlotterController.qml")));
        QObject* page = component.create(rig->engine()->rootContext());
        if (!page) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        auto* item = qobject_cast<QQuickItem*>(page);
        // This sets the visual parent only. The QObject parent stays unset, so deleting the page
        // remains the caller's job.
        item->setParentItem(rig->window()->contentItem());
        item->setSize(QSizeF(1000, 700));
        return page;
    }

    // Builds a plot from one of the QML texts above and shows it in the window; the caller owns
    // it. With a controller the line, pie and bar plots unregister themselves on destruction. With
    // nullptr that handler does nothing, and the test has to call unRegisterPlotter itself before
    // the plot goes.
    QQuickItem* plotItem(const char* source, QObject* controller)
    {
        QQmlComponent component(rig->engine());
        // The URL is just the base for resolving relative names in the text; no file of that name
        // is read.
        component.setData(source, QUrl(QStringLiteral("file:///plot.qml")));
        QObject* object = component.create(rig->engine()->rootContext());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        // Set after creation, so the plot's own initialisation runs without a controller. On an
        // item that declares no such property, like the annotated plot, this merely adds a dynamic
        // property that its QML does not use.
        object->setProperty("controller", QVariant::fromValue(controller));
        auto* item = qobject_cast<QQuickItem*>(object);
        item->setParentItem(rig->window()->contentItem());
        return item;
    }

    // Calls a QML function by name. QML functions appear to C++ with QVariant parameters and a
    // QVariant result, hence the uniform packing. A call that finds no match logs a warning and
    // returns an invalid QVariant without failing the test by itself; the checks after the call
    // have to notice it.
    static QVariant call(QObject* object, const char* function, const QVariantList& args = {})
    {
        QVariant result;
        // Entries left unfilled have no name, and invokeMethod takes the first such entry as the
        // end of the arguments. Eight is just enough for registerXYseries and loadPreviewSeries,
        // the longest calls here; a ninth argument would be dropped without notice.
        QGenericArgument a[8];
        // Q_ARG stores the address of the value and not a copy, so it must refer to the elements
        // of args, which live until the call has returned, and not to a temporary made inside the
        // loop.
        for (int i = 0; i < args.size() && i < 8; ++i)
            a[i] = Q_ARG(QVariant, args.at(i));
        // Page and test live in the same thread, so the call runs directly and the result is
        // filled in when it returns.
        const bool ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2],
                                                  a[3], a[4], a[5], a[6], a[7]);
        if (!ok)
            qWarning() << "no function" << function;
        return result;
    }

    // Gives the measurement a track with the samples first to first + count - 1, computed by the
    // given function: addTrack(id, 0, 100, f) stores f(0) to f(99). It goes through the back end's
    // own sample run, so the page later reads the data as it reads a real recording.
    void addTrack(Track::TrackIDs id, quint32 first, quint32 count, const std::function<double(quint32)>& value)
    {
        // The pointer is borrowed from the measurement and must not be deleted here.
        Track* track = measurement->AddTrackFromID(kDevice, id, 0);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (quint32 n = first; n < first + count; ++n) {
            // Number and value are appended in pairs, because the two lists of the run belong
            // together by index.
            run.numbers.append(n);
            run.values.append(value(n));
        }
        // The run has to be prepared before it is filled and stored before the track is saved and
        // released; saved earlier, the track would lack these samples.
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }

    // d1 is the device that initTestCase gave its tracks, so this is the set-up for tests that
    // need data.
    void setUpMeasurement(QObject* page) { setUpMeasurementForDevice(page, QStringLiteral("d1")); }
    void setUpMeasurementForDevice(QObject* page, const QString& device)
    {
        // The serial comes first, because setting the measurement makes the page mark its
        // catalogue for the device it has at that moment. In the other order the marks would be
        // worked out for the previous serial.
        page->setProperty("deviceSerial", device);
        page->setProperty("measurementObj", QVariant::fromValue(measurement));
    }

    // Rebuilds the path under which the page stores its plot set: the object folder, the
    // measurement's generated file name, a fixed word and the page's device, joined without
    // separators. It must match the page's own rule exactly. As the tests share one measurement,
    // they also share this one file.
    QString plotSetPath() const
    {
        return QueltoHelper::getInstance()->getJsObjectPath() + measurement->generateFileName() + "PlotterSettings"
               + "d1";
    }

private slots:
    // The order matters: main.qml has to exist before the application starts, the application has
    // to run before it can create a measurement, and the device is added before tracks are
    // attached to it.
    void initTestCase()
    {
        QVERIFY(screensFolder.isValid());
        writeMainScreen(screensFolder.path());
        ScreenRig::Options options;
        // The trailing slash marks the URL as a folder; without it, resolving a relative name
        // would replace the last path part instead of adding to it.
        options.screensBaseUrl = QUrl::fromLocalFile(screensFolder.path() + "/").toString();
        rig.reset(new ScreenRig(options));
        QUELTO_START_SCREENS(*rig);
        measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(kMeasurementId);
        QVERIFY(measurement);
        // The time checks rest on this rate: sample 99 lies at 99 / 64 = 1.546875 s, and an offset
        // of 2000 ms is sample 128.
        measurement->setSamplingRate(64);
        measurement->addDeviceToMeasurement(kDevice);
        // [0, 10] and [-5, 3] over samples 0..99.
        addTrack(Track::MS5637_PRESS, 0, 100, [](quint32 n) { return (n % 11) * 1.0; });
        // Sample 8 gives -5 + 8 = 3 and sample 9 starts again at -5. The pressure likewise climbs
        // to 10 at sample 10 and falls back to 0 at sample 11. The autoscale and preview tests
        // compute their expected limits from these extremes.
        addTrack(Track::MS5637_TEMP, 0, 100, [](quint32 n) { return -5.0 + (n % 9); });
    }

    // The rig goes first and the storage threads are drained afterwards, so work still queued when
    // the application shuts down is covered too.
    void cleanupTestCase()
    {
        rig.reset();
        drainStorageThreads();
    }

    // Zooming in takes the largest level below the current length and zooming out the smallest one
    // above it. Where no such level exists the length stays.
    void zoomLevels_data()
    {
        QTest::addColumn<QVariantList>("levels"); // empty: the default list
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<int>("expected");
        // clang-format off
        QTest::newRow("1000 in")               << QVariantList{} << 1000  << true  << 750;
        QTest::newRow("1000 out")              << QVariantList{} << 1000  << false << 2000;
        // 100 and 50000 are the two ends of the default list, so there is no further level in the
        // direction asked for.
        QTest::newRow("100 in stays")          << QVariantList{} << 100   << true  << 100;
        QTest::newRow("50000 out stays")       << QVariantList{} << 50000 << false << 50000;
        // The current length need not be in the list: from 1000 the next level down in 600, 300,
        // 30 is 600, while nothing lies above it, so zooming out keeps 1000.
        QTest::newRow("list without 1000, in") << QVariantList{600, 300, 30} << 1000 << true  << 600;
        QTest::newRow("list without 1000, out")<< QVariantList{600, 300, 30} << 1000 << false << 1000;
        // clang-format on
    }

    void zoomLevels()
    {
        QFETCH(QVariantList, levels);
        QFETCH(int, length);
        QFETCH(bool, zoomIn);
        QFETCH(int, expected);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        // The default length is checked before it is overwritten; other tests count on a view
        // reaching 500 samples to either side of the centre.
        QCOMPARE(page->property("detailRangeLength").toInt(), 1000);
        page->setProperty("detailRangeLength", length);
        // An empty list stands for "do not touch the property", so these rows test the page's
        // built-in levels.
        if (!levels.isEmpty())
            page->setProperty("zoomLevels", levels);
        // Centre and maximum leave room for the longest view: 50000 samples around 40000 reach
        // from 15000 to 65000, inside 0 to 100000. A changed centre would therefore be the work of
        // the zoom and not of a limit.
        page->setProperty("centerSampleNumber", 40000);
        page->setProperty("maxSampleNumber", 100000);
        call(page.get(), "changeZoom", {zoomIn});
        QCOMPARE(page->property("detailRangeLength").toInt(), expected);
        QCOMPARE(page->property("centerSampleNumber").toInt(), 40000);
        QVERIFY(rig->screenProblems().isEmpty());
    }

    // The columns hold the centre and the cursor expected after the move; the sample asked for is
    // derived from them in the test.
    void viewCentreAndCursor_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<int>("centre");
        QTest::addColumn<int>("cursor");
        // clang-format off
        QTest::newRow("off-line: clamped to the last sample") << false << 99  << 99;
        QTest::newRow("off-line: no lower clamp")             << false << -30 << -30;
        // Live, the centre may lie beyond the last known sample, 99. The view then ends at 900 +
        // 500 = 1400 and the cursor takes the sample just before that edge, 1399.
        QTest::newRow("live: cursor at the right edge")       << true  << 900 << 900 + 500 - 1;
        // clang-format on
    }

    // Checks what one setCenterSampleNumber call does to the view, the cursor and the video
    // position, off-line and live.
    void viewCentreAndCursor()
    {
        QFETCH(bool, live);
        QFETCH(int, centre);
        QFETCH(int, cursor);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        // The limits must be known before the move, since the off-line row expects its centre to
        // be cut to 99.
        call(page.get(), "setMinMaxSampleNumber", {0, 99});
        page->setProperty("liveMode", live);
        // The spies are made after the set-up, so they count the signals of the one call under
        // test.
        QSignalSpy samples(page.get(), SIGNAL(newSampleNumber(int)));
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        // The live row and the upper off-line row ask for 900, which off-line is cut to 99. The
        // negative row asks for -30 and gets it unchanged.
        call(page.get(), "setCenterSampleNumber", {live ? 900 : (centre < 0 ? -30 : 900), true});
        QCOMPARE(page->property("centerSampleNumber").toInt(), centre);
        // Half the default length of 1000 lies on either side, without a cut at the limits: a
        // centre of -30 gives -530 to 470.
        QCOMPARE(page->property("detailRangeLeft").toInt(), centre - 500);
        QCOMPARE(page->property("detailRangeRight").toInt(), centre + 500);
        QCOMPARE(samples.count(), 1);
        QCOMPARE(samples.at(0).at(0).toInt(), cursor);
        QCOMPARE(video.count(), 1);
        // The video gets seconds and follows the centre, not the cursor: live this is 900 / 64 =
        // 14.0625 although the cursor stands at 1399.
        QCOMPARE(video.at(0).at(0).toDouble(), centre / 64.0);
        page->setProperty("liveMode", false);
    }

    // Two visible series of one plot over [0, 10] and [-5, 3]; the series
    // themselves are filled by the back end on its pool.
    void autoscaleOverVisibleSeries()
    {
        // The page outlives the plot in this test: the plot is deleted by hand further down while
        // its controller still exists, as its destruction handler needs.
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        QQuickItem* plot = plotItem(kLinePlot, page.get());
        QVERIFY(plot);
        auto* a = qobject_cast<QtCharts::QLineSeries*>(plot->property("seriesA").value<QObject*>());
        auto* b = qobject_cast<QtCharts::QLineSeries*>(plot->property("seriesB").value<QObject*>());
        // The casts give null if an alias is missing or has another type, so this has to come
        // before the first use of the series.
        QVERIFY(a && b);
        // The plot is registered before its series, which then refer to it.
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot), 1, 1, "d1"});
        call(page.get(), "registerXYseries",
             {QVariant::fromValue<QObject*>(plot), QVariant::fromValue(QVariantList{QVariant::fromValue<QObject*>(a)}),
              "d1", int(Track::MS5637_PRESS), false, 0, 0, 1});
        call(page.get(), "registerXYseries",
             {QVariant::fromValue<QObject*>(plot), QVariant::fromValue(QVariantList{QVariant::fromValue<QObject*>(b)}),
              "d1", int(Track::MS5637_TEMP), false, 0, 0, 1});
        call(page.get(), "setMinMaxSampleNumber", {0, 99});
        // The view around 50 covers -450 to 550 and so contains the 100 samples of both tracks.
        // This move sets off the filling and the scaling checked next.
        call(page.get(), "setCenterSampleNumber", {50, false});
        auto* axis = qobject_cast<QtCharts::QValueAxis*>(plot->property("yAxis").value<QObject*>());
        QVERIFY(axis);
        // The visible extremes together are -5 and 10, a span of 15. A margin of five per cent,
        // 0.75, is added at either end, giving -5.75 and 10.75.
        QCOMPARE(axis->min(), -5.75);
        QCOMPARE(axis->max(), 10.75);
        // The page hands its sample number to the plot through the plot's sampleNumber property.
        QCOMPARE(plot->property("sampleNumber").toInt(), 50);
        // The back end filled both series with the view's samples.
        QTRY_COMPARE(a->count(), 100);
        // The filling runs on other threads, so the counts are waited for. The single point is
        // compared after that, when the series is known to be complete: sample 10 has the value 10
        // % 11 = 10.
        QTRY_COMPARE(b->count(), 100);
        QCOMPARE(a->at(10), QPointF(10, 10));
        // The page as a user sees it, with the plot in its plot column.
        plot->setParentItem(qobject_cast<QQuickItem*>(page->property("content").value<QObject*>()));
        plot->setWidth(700);
        // One ticked legend entry per series, once the section has opened.
        QQuickItem* legends = rig->findItem("legendsSection");
        QVERIFY(legends);
        QTRY_VERIFY(legends->property("expandedHeight").toDouble() > 2 * 40);
        // The section opens over time. Its final height is awaited so that the labels are looked
        // up and the screenshot is taken in a settled layout.
        QTRY_COMPARE(legends->height(), legends->property("expandedHeight").toDouble() + 30);
        QVERIFY(rig->findItemByText("a") && rig->findItemByText("b"));
        const QImage shot = rig->screenshot("page_with_line_plot");
        // A page that was not painted would come out in a single colour, which this check catches.
        QVERIFY(ScreenRig::hasSeveralColours(shot));

        // A hidden series no longer counts.
        call(page.get(), "showSeries", {QVariant::fromValue(QVariantList{QVariant::fromValue<QObject*>(b)}), false});
        // With the temperature hidden just the pressure's 0 to 10 counts: five per cent of 10 is
        // 0.5, hence -0.5 to 10.5.
        QCOMPARE(axis->min(), -0.5);
        QCOMPARE(axis->max(), 10.5);
        // The factor is samples per pixel: 10000 samples over 500 pixels make 20.
        QCOMPARE(call(page.get(), "downsamplingFor", {10000, 500}).toInt(), 20);
        // The automatic mode is switched on before the length changes, so the entry's factor has
        // to follow the new length by itself.
        page->setProperty("automaticDownsampling", true);
        page->setProperty("detailRangeLength", 10000);
        const double width = page->property("plotAreaWidth").toDouble();
        QVERIFY(width > 0);
        const QVariantList entries = page->property("lineSeriesEntries").toList();
        // The expected factor is computed from the page's actual plot width and is at least 1. A
        // width of 600 would give 10000 / 600 = 16.67, rounded to 17.
        QCOMPARE(entries.first().toMap().value("Downsampling").toInt(), qMax(1, qRound(10000 / width)));
        // Deleting the plot runs its destruction handler, which unregisters it from the page; the
        // series entries have to be gone as soon as that returns.
        delete plot;
        QCOMPARE(page->property("lineSeriesEntries").toList().size(), 0);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Closing a pie plot and a bar plot drops their entries: a later move
    // would otherwise refill series that no longer exist.
    void closedPieAndBarPlotsWereStillRefilled()
    {
        // Both plots get the page as controller, so deleting them takes the same way out as
        // closing them: through their own destruction handlers.
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        QQuickItem* pie = plotItem(kPiePlot, page.get());
        QQuickItem* bars = plotItem(kBarPlot, page.get());
        QVERIFY(pie && bars);
        QObject* pieSeries = pie->property("pie").value<QObject*>();
        QObject* set = bars->property("set").value<QObject*>();
        QVERIFY(pieSeries && set);
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(pie), 20, 5, "d1"});
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(bars), 21, 6, "d1"});
        call(page.get(), "registerPieSeries",
             {QVariant::fromValue<QObject*>(pie), QVariant::fromValue(pieSeries), "d1", int(Track::USER_TAG_ONE)});
        call(page.get(), "registerBarSet", {QVariant::fromValue(set), "d1", int(Track::MS5637_PRESS)});
        call(page.get(), "setCenterSampleNumber", {50, false});
        // The first move proves that the set really is being refilled, growing from 2 values to
        // 100. Without this the later checks would also pass for a bar set that was never
        // connected.
        QCOMPARE(set->property("count").toInt(), 100);
        delete pie;
        delete bars;
        QCOMPARE(page->property("pieSeriesEntries").toList().size(), 0);
        QCOMPARE(page->property("barSetEntries").toList().size(), 0);
        QCOMPARE(page->property("plotterItems").toList().size(), 0);
        // An entry left behind would make this second move reach for a deleted object, and the QML
        // error would appear among the screen problems.
        call(page.get(), "setCenterSampleNumber", {60, false});
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The plot set is stored per measurement and page device, holds the
    // entries of every device, comes back on reopening and is left alone
    // while the page closes.
    void plotSetStoredRestoredAndKeptWhileClosing()
    {
        // Other tests use the same file, so a leftover is removed before the first page writes its
        // own.
        QFile::remove(plotSetPath());
        // The entry knows two devices, and selectedDevice is an index into that list: 0 stores the
        // plot under d1, 1 under d2. The two maps below differ in nothing else.
        const QVariantMap acc{{"name", "Accelerometer Line Series "},
                              {"plotId", 1},
                              {"plotterType", 1},
                              {"qmlFileName", "NotHere.qml"},
                              {"deviceSerials", QVariantList{"d1", "d2"}}};
        {
            // The block ends this page's life before the file is read, so the file must survive
            // the closing, and the next page has to start from the file alone.
            std::unique_ptr<QObject> page(controllerPage());
            QVERIFY(page);
            setUpMeasurement(page.get());
            QVariantMap first = acc;
            first["selectedDevice"] = 0;
            QVariantMap second = acc;
            second["selectedDevice"] = 1;
            call(page.get(), "addPlotterItem", {first, true});
            call(page.get(), "addPlotterItem", {second, true});
        }
        QFile file(plotSetPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // QJsonObject returns its keys sorted, so the comparison does not depend on the order in
        // which the plots were added.
        QCOMPARE(stored.keys(), (QStringList{"d1", "d2"}));
        // The layout is device, then entry index as text, then the entry itself; the tests that
        // write their own files use the same nesting.
        QCOMPARE(stored.value("d2").toObject().value("0").toObject().value("plotId").toInt(), 1);

        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "instantiateStandardPlots");
        QCOMPARE(page->property("plotSet").toMap().keys(), (QStringList{"d1", "d2"}));

        // Closing the plot of d2 rewrites the set without d2's entry.
        QQuickItem* plot = plotItem(kPiePlot, nullptr);
        // Plot id 1 with device d2 matches the second stored entry. The plot was made without a
        // controller, so it can be registered and unregistered by hand several times and its
        // deletion at the end does not touch the page.
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot), 1, 5, "d2"});
        call(page.get(), "unRegisterPlotter", {QVariant::fromValue<QObject*>(plot)});
        const QJsonObject after = QJsonDocument::fromJson(readFile(plotSetPath())).object();
        // An absent key and an empty object both read as empty here, so the check accepts either
        // form of removal.
        QVERIFY(after.value("d2").toObject().isEmpty());
        QCOMPARE(after.value("d1").toObject().value("0").toObject().value("plotId").toInt(), 1);
        // While the page closes, the plot of d1 goes without a write.
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot), 1, 5, "d1"});
        // Read after the registration, so the comparison covers the unregistering alone.
        const QByteArray before = readFile(plotSetPath());
        // The flag has to be set before the plot goes. Otherwise the page would treat it as closed
        // by the user and drop it from the stored set, as it did with d2's plot above.
        page->setProperty("isClosing", true);
        call(page.get(), "unRegisterPlotter", {QVariant::fromValue<QObject*>(plot)});
        QCOMPARE(readFile(plotSetPath()), before);
        delete plot;
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // A stored set is a file the user may edit and a crash may cut.
    void damagedPlotSetOpensEmpty_data()
    {
        // The rows range from bytes that are no JSON to valid JSON of the wrong shape, and end
        // with a file name that points outside the folder of the plots. The same outcome is
        // expected for each: no plot and an empty set for d1.
        QTest::addColumn<QByteArray>("content");
        // clang-format off
        QTest::newRow("garbage")            << QByteArray("\x01\x02 not json");
        QTest::newRow("truncated")          << QByteArray("{\"d1\": {\"0\": {\"qmlFileName\": \"Acc");
        QTest::newRow("device not object")  << QByteArray("{\"d1\": 5}");
        QTest::newRow("file name a number") << QByteArray("{\"d1\": {\"0\": {\"qmlFileName\": 7}}}");
        QTest::newRow("entry a list")       << QByteArray("{\"d1\": {\"0\": [1, 2]}}");
        QTest::newRow("path out of folder") << QByteArray("{\"d1\": {\"0\": {\"qmlFileName\": \"../../Shell/MainWindow.qml\"}}}");
        // clang-format on
    }

    void damagedPlotSetOpensEmpty()
    {
        QFETCH(QByteArray, content);
        // Written before the page exists, so the page meets the damaged content when it first
        // restores its plots.
        QVERIFY(writeFile(plotSetPath(), content));
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "instantiateStandardPlots");
        QCOMPARE(page->property("plotterItems").toList().size(), 0);
        // toMap() also gives an empty map for a missing or wrongly typed value, so it is the
        // emptiness that is checked, not the presence of the key.
        QVERIFY(page->property("plotSet").toMap().value("d1").toMap().isEmpty());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Set-up from a measurement: off-line the page waits for the data to be
    // loaded, live it goes on at once; either way the bottom bar then gets
    // the measurement, the controller and the view length, and the stored
    // plot set comes back.
    void startSetupPlotter_data()
    {
        QTest::addColumn<bool>("live");
        QTest::newRow("off-line") << false;
        QTest::newRow("live") << true;
    }
    void startSetupPlotter()
    {
        QFETCH(bool, live);
        // Unlike the entry of the storing test, this one is expected to bring up a real plot, so
        // the page must end with exactly one plot item.
        const QVariantMap entry{{"name", "Temperature Line Series "},
                                {"plotId", 16},
                                {"plotterType", 1},
                                {"qmlFileName", "TemperatureLineSeries.qml"},
                                {"deviceSerials", QVariantList{"d1"}},
                                {"selectedDevice", 0}};
        // Builds the file by hand in the stored layout: device d1, entry "0", then the entry's
        // fields.
        QVERIFY(writeFile(plotSetPath(),
                          QJsonDocument(QJsonObject::fromVariantMap({{"d1", QVariantMap{{"0", entry}}}})).toJson()));
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        // The mode has to be set before the set-up starts, because it decides whether the page
        // waits for the data.
        page->setProperty("liveMode", live);
        // Connected before startSetupPlotter, so that a load finishing quickly is counted as well.
        QSignalSpy loaded(measurement, &Measurement::loadedMeasurementDataFromDisk);
        call(page.get(), "startSetupPlotter", {QVariant::fromValue<QObject*>(measurement), "d1"});
        QCOMPARE(page->property("deviceSerial").toString(), QString("d1"));
        QCOMPARE(page->property("measurementObj").value<QObject*>(), measurement);
        if (live)
            QCOMPARE(loaded.count(), 0);
        else
            QTRY_COMPARE(loaded.count(), 1);
        // Once the bar has its controller the set-up has run through, so this one value is waited
        // for and the following ones are compared directly.
        QTRY_COMPARE(bar->property("plotterController").value<QObject*>(), page.get());
        QCOMPARE(bar->property("measurementObj").value<QObject*>(), measurement);
        QCOMPARE(bar->property("detailRangeLength").toInt(), 1000);
        QCOMPARE(page->property("plotterItems").toList().size(), 1);
        QCOMPARE(page->property("plotSet").toMap().value("d1").toMap().size(), 1);
        // A later load of the data does not set the page up a second time.
        if (!live) {
            measurement->loadMeasurementDataFromDisk();
            QTRY_COMPARE(loaded.count(), 2);
            // Lets queued reactions to the second load run. Without it a repeated set-up might not
            // yet show in the number of plots.
            QCoreApplication::processEvents();
            QCOMPARE(page->property("plotterItems").toList().size(), 1);
        }
        // Marking the page as closing keeps the destruction of its plots from rewriting the stored
        // set. The page is then destroyed before the file is removed, and the last check also
        // covers problems raised during that destruction.
        page->setProperty("isClosing", true);
        page->setProperty("liveMode", false);
        page.reset();
        QFile::remove(plotSetPath());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // An invalid QVariant reaches the QML function as undefined. The page must then log the
    // failure and leave its device unset.
    void startSetupPlotterWithoutMeasurementSaysSo()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        // The log is shared with the tests before this one, so the lines are compared as a
        // difference and not as a total.
        const int before =
            rig->logLines().filter("FAIL: called startSetupPlotter() without measurement object set").size();
        call(page.get(), "startSetupPlotter", {QVariant(), "d1"});
        QCOMPARE(rig->logLines().filter("FAIL: called startSetupPlotter() without measurement object set").size(),
                 before + 1);
        QCOMPARE(page->property("deviceSerial").toString(), QString());
    }

    // The glide to a sample: nine steps 100 ms apart along the fixed
    // fractions of the way, each moving the view and the video, then the
    // timer stops.
    void smoothTransitionGlidesInNineSteps()
    {
        // The spies see nine positions, the first of them the starting sample itself.
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "setMinMaxSampleNumber", {0, 2000});
        call(page.get(), "setCenterSampleNumber", {100, false});
        QSignalSpy samples(page.get(), SIGNAL(newSampleNumber(int)));
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        // The timer is found by its objectName, so that name in the QML is part of what this test
        // relies on.
        QObject* timer = page->findChild<QObject*>("smoothTransitionTimer");
        QVERIFY(timer);
        call(page.get(), "smoothTransitionToSampleNumber", {900});
        QVERIFY(timer->property("running").toBool());
        // The glide takes about a second; the long limit leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!timer->property("running").toBool(), 10000);
        QList<int> visited;
        for (const QList<QVariant>& args : samples)
            visited << args.at(0).toInt();
        // The way is 900 - 100 = 800 samples. The steps stand at 0, 5, 10, 20, 50, 80, 90, 95 and
        // 100 per cent of it: 5 per cent is 40, giving 140, and 80 per cent is 640, giving 740.
        QCOMPARE(visited, (QList<int>{100, 140, 180, 260, 500, 740, 820, 860, 900}));
        QCOMPARE(video.count(), 9);
        QCOMPARE(page->property("centerSampleNumber").toInt(), 900);
    }

    // The wheel over a plot: 100 samples a step, kept inside the range.
    void moveXStepsAHundredWithinTheRange_data()
    {
        QTest::addColumn<int>("centre");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expected");
        // clang-format off
        QTest::newRow("forward")              << 500 << true  << 600;
        QTest::newRow("back")                 << 500 << false << 400;
        // 950 + 100 = 1050 is cut to the maximum of 1000. In the next row 60 - 100 = -40 is raised
        // to the minimum of 10.
        QTest::newRow("forward past the end") << 950 << true  << 1000;
        QTest::newRow("back past the start")  << 60  << false << 10;
        // clang-format on
    }
    void moveXStepsAHundredWithinTheRange()
    {
        QFETCH(int, centre);
        QFETCH(bool, forward);
        QFETCH(int, expected);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        // The minimum is 10 and not 0, so a cut at zero would be noticed. setCenterSampleNumber
        // has no lower limit off-line, as viewCentreAndCursor shows, so moveX has to keep to the
        // range itself.
        call(page.get(), "setMinMaxSampleNumber", {10, 1000});
        call(page.get(), "setCenterSampleNumber", {centre, false});
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        call(page.get(), "moveX", {forward});
        QCOMPARE(page->property("centerSampleNumber").toInt(), expected);
        // One step of the wheel must move the video exactly once.
        QCOMPARE(video.count(), 1);
    }

    // A time offset moves the view to its sample without telling the video;
    // the bottom bar's cursor follows.
    void setTimeMovesToTheSampleOfTheOffset_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<int>("sample");
        QTest::newRow("2 s at 64 Hz") << 2000 << 128;
        // 1015 ms * 64 / 1000 = 64.96. Rounding gives 65 where cutting off would give 64, so this
        // row tells the two apart.
        QTest::newRow("1015 ms rounds to 65") << 1015 << 65;
        QTest::newRow("0") << 0 << 0;
    }
    void setTimeMovesToTheSampleOfTheOffset()
    {
        QFETCH(int, offsetMs);
        QFETCH(int, sample);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "setMinMaxSampleNumber", {0, 1000});
        // The view starts at 500, away from each of the expected samples, so the row for 0 also
        // needs a real move.
        call(page.get(), "setCenterSampleNumber", {500, false});
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        call(page.get(), "setTime", {offsetMs});
        QCOMPARE(page->property("centerSampleNumber").toInt(), sample);
        QCOMPARE(video.count(), 0);
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QCOMPARE(bar->property("currentSampleNumber").toInt(), sample);
    }

    // Checks the page in its use by the MERLA window: the kit's name appears in the sidebar,
    // player controls and automatic y scaling go off, and the window's replot signal reaches the
    // series.
    void initMerlaShowsTheKitAndStopsPlayerControlsAndScaling()
    {
        KitModel* kits = rig->application()->getKitInMeasurementModel();
        QVERIFY(kits);
        // The id is given to the page and to the model as the hexadecimal text "77", so these
        // three places have to change together.
        auto kit = std::make_unique<MerlaKit>(0x77);
        kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("Kit of Anna"));
        kits->addKit(kit.get());
        // Declared after the kit, so it runs before the kit is destroyed, and it also runs when a
        // failed check leaves the test early. The page is declared later still and is therefore
        // gone before the kit leaves the model.
        auto dropKit = qScopeGuard([&] { kits->deleteKitByIdQML("77"); });
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        // The kit is chosen before initMerla, which shows its name.
        page->setProperty("selectedKitID", "77");
        QObject* bar = page->property("plotterBar").value<QObject*>();
        // The starting value is checked so that the later false can be credited to initMerla.
        QVERIFY(bar->property("usePlayerControls").toBool());
        // The MERLA window's replot requests refill the page's series.
        std::unique_ptr<QQuickItem> window(plotItem("import QtQuick 2.15\nItem { signal requestReplot() }", nullptr));
        std::unique_ptr<QQuickItem> plot(plotItem(kLinePlot, nullptr));
        QVERIFY(window && plot);
        auto* series = qobject_cast<QtCharts::QLineSeries*>(plot->property("seriesA").value<QObject*>());
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot.get()), 1, 1, "d1"});
        call(page.get(), "registerXYseries",
             {QVariant::fromValue<QObject*>(plot.get()),
              QVariant::fromValue(QVariantList{QVariant::fromValue<QObject*>(series)}), "d1", int(Track::MS5637_PRESS),
              false, 0, 0, 1});
        call(page.get(), "setMinMaxSampleNumber", {0, 99});
        call(page.get(), "setCenterSampleNumber", {50, false});
        // The first fill has to be complete before the series is cleared below; a late result
        // could otherwise pass for the answer to the replot request.
        QTRY_COMPARE(series->count(), 100);
        call(page.get(), "initMerla", {QVariant::fromValue<QObject*>(window.get())});
        QVERIFY(!bar->property("usePlayerControls").toBool());
        QVERIFY(!page->property("autoscaleY").toBool());
        QObject* kitLabel = page->property("sidebarKitName").value<QObject*>();
        QVERIFY(kitLabel);
        QCOMPARE(kitLabel->property("text").toString(), QString("Kit of Anna"));
        QVERIFY(kitLabel->property("visible").toBool());
        QVERIFY(rig->findItemByText("Kit"));
        call(page.get(), "initMerla");
        // Emptied by hand, so the 100 points that follow can only come from the replot signal.
        series->clear();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "requestReplot"));
        QTRY_COMPARE(series->count(), 100);
        // This plot has no controller and would not unregister itself, so it is taken off the page
        // while both still exist.
        call(page.get(), "unRegisterPlotter", {QVariant::fromValue<QObject*>(plot.get())});
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Annotations of the chosen device reach every plot item that shows
    // them, once a burst of moves has settled.
    void annotationsReachThePlotsAfterMoves()
    {
        // The annotations go into the shared measurement, so the guard below removes them again
        // even when a check ends the test early.
        measurement->insertUserAnnotationQml("d1", Track::USER_TAG_ONE, 30, {{"text", "start"}});
        measurement->insertUserAnnotationQml("d1", Track::USER_TAG_ONE, 70, {{"text", "end"}});
        auto dropAnnotations = qScopeGuard([&] { measurement->deleteAllUserAnnotations("d1", Track::USER_TAG_ONE); });
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        // The device is chosen before the loading, which gives the plots that device's
        // annotations.
        page->setProperty("annotationsDevice", "d1");
        std::unique_ptr<QQuickItem> plot(plotItem(kAnnotatedPlot, page.get()));
        QVERIFY(plot);
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot.get()), 30, 4, "d1"});
        call(page.get(), "loadAnnotations");
        // The model is compared by position, so the annotations must arrive in the order of their
        // sample numbers.
        QVariantList shown = plot->property("annotationModel").toList();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).toMap().value("sampleNumber").toInt(), 30);
        QCOMPARE(shown.at(1).toMap().value("text").toString(), QString("end"));
        QVERIFY(plot->property("repositioned").toInt() >= 1);
        // Moves reposition at once and load the annotations anew after the
        // short settling time.
        plot->setProperty("annotationModel", QVariantList());
        const int repositioned = plot->property("repositioned").toInt();
        // Three moves in a row without returning to the event loop: each repositions the labels at
        // once, while the loading is put off. The model must therefore still be empty right after
        // the loop and fill again once events are processed.
        for (int centre : {40, 50, 60})
            call(page.get(), "setCenterSampleNumber", {centre, false});
        QVERIFY(plot->property("repositioned").toInt() >= repositioned + 3);
        QVERIFY(plot->property("annotationModel").toList().isEmpty());
        QTRY_COMPARE(plot->property("annotationModel").toList().size(), 2);
        // The annotated plot has no destruction handler, so it has to be unregistered here, before
        // it goes.
        call(page.get(), "unRegisterPlotter", {QVariant::fromValue<QObject*>(plot.get())});
    }

    // A preview series of the bottom bar: filled at once over the given
    // range, its axes set and hidden, and the bar's preview range widened
    // to 1.2 times the track's extremes there.
    void previewSeriesFilledAndItsRangeWidened()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        QObject* bar = page->property("plotterBar").value<QObject*>();
        std::unique_ptr<QQuickItem> plot(plotItem(kLinePlot, nullptr));
        QVERIFY(plot);
        auto* series = qobject_cast<QtCharts::QLineSeries*>(plot->property("seriesA").value<QObject*>());
        QVERIFY(series);
        // The bar's preview range is read first, to show that the two refused calls leave it
        // alone.
        const double yMaxBefore = bar->property("previewYMax").toDouble();
        // A missing series and a track id of 0 are both to be ignored, without an error and
        // without touching the series or the range.
        call(page.get(), "loadPreviewSeries", {QVariant(), "d1", int(Track::MS5637_TEMP), 0, 99, 0, 0, 1});
        call(page.get(), "loadPreviewSeries", {QVariant::fromValue<QObject*>(series), "d1", 0, 0, 99, 0, 0, 1});
        QCOMPARE(series->count(), 0);
        QCOMPARE(bar->property("previewYMax").toDouble(), yMaxBefore);
        call(page.get(), "loadPreviewSeries",
             {QVariant::fromValue<QObject*>(series), "d1", int(Track::MS5637_TEMP), 0, 99, 0, 0, 2});
        // The last argument is the downsampling: a factor of 2 leaves 50 of the 100 samples. The
        // count is compared without waiting, because a preview is filled before the call returns.
        QCOMPARE(series->count(), 50);
        // The temperature runs from -5 to 3, so the range becomes -6 to 3.6.
        QCOMPARE(bar->property("previewYMax").toDouble(), 1.2 * 3);
        QCOMPARE(bar->property("previewYMin").toDouble(), 1.2 * -5);
        auto* xAxis = qobject_cast<QtCharts::QValueAxis*>(plot->property("xAxisSample").value<QObject*>());
        auto* yAxis = qobject_cast<QtCharts::QValueAxis*>(plot->property("yAxis").value<QObject*>());
        QCOMPARE(xAxis->min(), 0.0);
        QCOMPARE(xAxis->max(), 99.0);
        QVERIFY(!xAxis->isVisible());
        QVERIFY(!yAxis->isVisible());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Setting the measurement marks the catalogue's entries for the page's
    // device: the inputs present, the outputs present, offered or not.
    void measurementMarksTheCatalogueForThePageDevice_data()
    {
        // The columns stand for three marks of a catalogue entry: its input tracks are there, its
        // output tracks are there, and it is offered for selection.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("processed");
        QTest::addColumn<bool>("offered");
        // The measurement has pressure and temperature only.
        // clang-format off
        QTest::newRow("template")       << "Template"                    << true  << true  << false;
        QTest::newRow("video")          << "VideoPlotter"                << true  << true  << true;
        QTest::newRow("temperature")    << "Temperature Line Series "    << true  << true  << true;
        // The pressure track alone is not enough for this entry, so it is not available although
        // its output counts as present, and it is not offered.
        QTest::newRow("pressure + ASL") << "Air Pressure Line Series "   << false << true  << false;
        QTest::newRow("magnetometer")   << "Magnetometer Line Series "   << false << false << false;
        // clang-format on
    }
    void measurementMarksTheCatalogueForThePageDevice()
    {
        QFETCH(QString, name);
        QFETCH(bool, available);
        QFETCH(bool, processed);
        QFETCH(bool, offered);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        auto* catalogue = qobject_cast<QAbstractItemModel*>(page->property("plotterModel").value<QObject*>());
        QVERIFY(catalogue);
        // Roles are looked up by name, so the test does not depend on their numbers in the model.
        const QHash<int, QByteArray> roles = catalogue->roleNames();
        auto value = [&](int row, const char* role) {
            return catalogue->data(catalogue->index(row, 0), roles.key(role, -1));
        };
        // Stays -1 when no entry has the name, and the check after the loop then reports that
        // name. The names must match to the character, including the trailing space some of them
        // have.
        int row = -1;
        for (int i = 0; i < catalogue->rowCount(); ++i) {
            if (value(i, "name").toString() == name)
                row = i;
        }
        QVERIFY2(row >= 0, qPrintable(name));
        QCOMPARE(value(row, "allNeeedTracksAvailable").toBool(), available);
        QCOMPARE(value(row, "processed").toBool(), processed);
        QCOMPARE(value(row, "showInSelection").toBool(), offered);
        // Another device of the measurement has none of the tracks: only
        // entries without inputs stay available.
        page->setProperty("measurementObj", QVariant());
        // The measurement was cleared just before, because assigning the same object again is no
        // change to a QML property and would not start a new marking.
        setUpMeasurementForDevice(page.get(), "d2");
        // The temperature entry loses its input under d2, the template and the video keep their
        // mark, and the two rows that were unavailable before stay so.
        QCOMPARE(value(row, "allNeeedTracksAvailable").toBool(), available && name != "Temperature Line Series ");
    }

    // An entry whose output track is missing queues its processor for each
    // device; one whose output exists queues nothing.
    void missingOutputsQueueTheirProcessor()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        // The measurement has no DSP_TEST track, so the output of this entry is missing and
        // processor 11 has work to do.
        const QVariantMap entry{{"plotId", 23},
                                {"plotterType", 1},
                                {"qmlFileName", "NotHere.qml"},
                                {"processorIds", QVariantList{QVariantMap{{"ProcessorId", 11}}}},
                                {"outputTracks", QVariantList{QVariantMap{{"TrackId", int(Track::DSP_TEST)}}}},
                                {"deviceSerials", QVariantList{"d1"}},
                                {"selectedDevice", 0}};
        // Queueing is observed through a log line, so the filter has to repeat its text letter for
        // letter. The count is taken beforehand because the log runs through all tests.
        const int before = rig->logLines().filter("numer of processorJobs").size();
        call(page.get(), "addPlotterItem", {entry, false});
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 1);
        QVariantMap present = entry;
        // Just the output is exchanged for the existing pressure track; the processor is still
        // listed, so it is the track that decides.
        present["outputTracks"] = QVariantList{QVariantMap{{"TrackId", int(Track::MS5637_PRESS)}}};
        call(page.get(), "addPlotterItem", {present, false});
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 1);
        // An entry that names no device stands for the page's device.
        QVariantMap noDevices = entry;
        noDevices.remove("deviceSerials");
        call(page.get(), "addPlotterItem", {noDevices, false});
        // One line more than after the first entry: the entry with the existing output added none
        // and the one without devices added one for d1.
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 2);
    }
};

QUELTO_TEST_CLASS(PlotterControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotterController.moc"
