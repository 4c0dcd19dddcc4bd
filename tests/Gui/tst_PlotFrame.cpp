// The zoomable chart and the line plots in the real declarative engine: tick
// counts, wheel and rubber-band zooming, annotation colours, and every line
// plot file loaded on a generated measurement, registered with a stand-in for
// the plotter controller that fills its series through the real plotting back
// end, and photographed.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Gui/PlotterBackend.h"
#include "PlotterQml.h"
#include "QueltoHelper.h"
#include "support/ProcessingFixture.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The scene for the tick, wheel, rubber-band and annotation tests. It starts at samples 1000 to
// 2000 and values -1 to 1, and the tests work out their expected numbers from these ranges. The
// annotations are out of sample order (1300, 1700, 1500) and the last has no text, so the label
// test can tell model order from position on screen.
const char kChartHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import "Screens/Plotters"
Window {
    visible: true
    width: 700
    height: 400
    color: "white"
    property alias chart: zoomable
    ZoomablePlotter {
        id: zoomable
        anchors.fill: parent
        annotationsModel: [{ "sampleNumber": 1300, "text": "Correct jump" }, { "sampleNumber": 1700, "text": "False start" },
                           { "sampleNumber": 1500 }]
        Component.onCompleted: {
            xAxisSample.visible = true
            yAxis.min = -1
            yAxis.max = 1
            applyAxisScale(1000, 2000, new Date(0), new Date(1000))
        }
    }
}
)";

// The scene for the plot files. The C++ side must set measurement before it calls add(), which
// passes it into the new plot, and fitAxes() works on the plot added last. registered gets one row
// per series, not per call: name, serial, track, time axis, gaps, gap value, downsampling, read
// back by index. When series share a value axis, the first sets its range and the later ones widen
// it: values 1..3 and then -2..2 end as -2..3.
const char kPlotHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    id: window
    visible: true
    width: 900
    height: 360
    color: "white"
    property var measurement: null
    property var registered: []
    property int unregistered: 0
    property var item: null
    property alias host: controller

    // Stands in for the plotter controller: records the registrations and
    // fills each series at once over the whole measurement.
    Item {
        id: controller
        anchors.fill: parent
        function registerXYseries(plotter, series, serial, track, useTimeAxis, gaps, gapValue, downsampling) {
            for (var i = 0; i < series.length; ++i)
                registered.push([series[i].name, serial, track, useTimeAxis, gaps, gapValue, downsampling])
            var chart = plotter.plotter
            var axis = useTimeAxis ? chart.xAxisTime : chart.xAxisSample
            axis.visible = true
            var request = plotterBackend.getParams()
            request.series2D = series
            request.MeasurementIdStr = measurement.MeasurementIdString
            request.DeviceIdStr = serial
            request.trackId = track
            request.xAxisTimeFormat = useTimeAxis
            request.downsamplingFactor = downsampling
            plotterBackend.updateXY(request)
        }
        function unRegisterPlotter(plotter) { unregistered++ }
        function fitAxes(last) {
            var chart = item.plotter
            chart.applyAxisScale(0, last, measurement.getSampleDateTime(0, false), measurement.getSampleDateTime(last, false))
            var fitted = []
            for (var s = 0; s < chart.count; ++s) {
                var series = chart.series(s)
                var axis = series.axisY ? series.axisY : series.axisYRight
                // Plots with ranges of their own keep them.
                if (!axis || series.count === 0 || !series.visible || item.hasInitialRange !== false)
                    continue
                var low = series.at(0).y, high = low
                for (var p = 1; p < series.count; ++p) {
                    low = Math.min(low, series.at(p).y)
                    high = Math.max(high, series.at(p).y)
                }
                if (fitted.indexOf(axis) < 0) {
                    axis.min = low
                    axis.max = high
                    fitted.push(axis)
                } else {
                    axis.min = Math.min(axis.min, low)
                    axis.max = Math.max(axis.max, high)
                }
            }
        }
        Column {
            id: plots
            width: parent.width
        }
        function add(file, entry, properties) {
            var component = Qt.createComponent("Screens/Plotters/" + file)
            if (component.status !== Component.Ready) {
                console.warn(component.errorString())
                return null
            }
            var props = properties || {}
            props.measurementObject = measurement
            props.modelEntry = entry
            item = component.createObject(plots, props)
            return item
        }
    }
}
)";

// Serials go to the scene as bare lower-case hex text, so this one is "a1" there. The device must
// be added in init() under the same number.
constexpr quint64 kKit = 0xa1;
constexpr quint64 kLeft = 0xb2;
constexpr quint64 kRight = 0xc3;
// Divisible by both 20 and 40, so the step tracks get 32 entries and the mark tracks 16. With
// their offsets the last ones land on samples 630 and 610, still inside the recording. Check those
// sums again before changing this number.
constexpr quint32 kSamples = 640;

struct PlotRow
{
    QStringList names;
    QList<Track::TrackIDs> tracks;
};

} // namespace

// Runs the chart and the plot files in a real window. Before each test row init() builds a new
// measurement, controller, plotting back end and QML engine. The test then loads one of the two
// host scenes into host, acts on it through the helpers and reads the results back as QML
// properties. The chart helpers need the chart scene, and addPlot() and fitAxes() need the plot
// scene with its measurement set. cleanup() takes everything down from the scene to the fixture
// and fails the row if the engine reported problems.
class PlotFrameTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProcessingFixture> fixture;
    // The back end is built on a plain pointer to this controller, so the controller has to
    // outlive it.
    std::unique_ptr<MeasurementController> measurements;
    // The engine's root context refers to this object by plain pointer under the name
    // plotterBackend. It is therefore declared before qml and released after it.
    std::unique_ptr<PlotterBackend> backend;
    // Owns the engine that the host scene runs in, so host is declared after it and goes first.
    std::unique_ptr<PlotterQml> qml;
    // Root object of the scene a test has loaded, empty until the test creates one.
    std::unique_ptr<QObject> host;

    // Both scenes have a Window as their root, so the cast succeeds once a scene is loaded. With
    // no scene it gives null.
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(host.get()); }

    // Gives each k a curve of its own: amplitude k + 1, a phase shift of 0.7 k and an offset of k
    // / 2. For k = 2 the values swing around 1 with amplitude 3, from -2 to 4, so curves in one
    // plot can be told apart in the pictures.
    void addTrack(quint64 serial, Track::TrackIDs id, int k)
    {
        fixture->addScalarTrack(serial, id, 0, kSamples, 1,
                                [k](quint32 n) { return (k + 1) * std::sin(n / 25.0 + k * 0.7) + k * 0.5; });
    }

    // Every track the line plots read, for the kit device; the
    // ground-contact plot's tracks as a run would give them.
    void generateMeasurement()
    {
        // At 64 samples a second, the 640 samples make a measurement of ten seconds.
        fixture->measurement()->setSamplingRate(64);
        // The line plot test requires more than zero samples for each track it names, so a track
        // added to its table has to be generated here or further down.
        const QList<Track::TrackIDs> ids{Track::MPU9250_ACC_X_RAW,
                                         Track::MPU9250_ACC_Y_RAW,
                                         Track::MPU9250_ACC_Z_RAW,
                                         Track::MPU9250_ACC_X_MPL,
                                         Track::MPU9250_ACC_Y_MPL,
                                         Track::MPU9250_ACC_Z_MPL,
                                         Track::MPU9250_GYR_X_RAW,
                                         Track::MPU9250_GYR_Y_RAW,
                                         Track::MPU9250_GYR_Z_RAW,
                                         Track::MPU9250_GYR_X_MPL,
                                         Track::MPU9250_GYR_Y_MPL,
                                         Track::MPU9250_GYR_Z_MPL,
                                         Track::MPU9250_MAG_X_RAW,
                                         Track::MPU9250_MAG_Y_RAW,
                                         Track::MPU9250_MAG_Z_RAW,
                                         Track::MPU9250_MAG_X_MPL,
                                         Track::MPU9250_MAG_Y_MPL,
                                         Track::MPU9250_MAG_Z_MPL,
                                         Track::MAG_X_COMP,
                                         Track::MAG_Y_COMP,
                                         Track::MAG_Z_COMP,
                                         Track::DSP_VEC_MAG_MAGNETOMETER,
                                         Track::DSP_VEC_MAG_COMP_MAGNETOMETER,
                                         Track::MS5637_PRESS,
                                         Track::MS5637_ASL,
                                         Track::MS5637_TEMP,
                                         Track::ACC_X_EARTH_REF,
                                         Track::ACC_Y_EARTH_REF,
                                         Track::ACC_Z_EARTH_REF,
                                         Track::DSP_GONIO_X,
                                         Track::DSP_GONIO_Y,
                                         Track::DSP_GONIO_PITCH,
                                         Track::DSP_GONIO_YAW,
                                         Track::DSP_GONIO_ROLL};
        // Counts through the list so that neighbouring tracks, which mostly share a plot, get
        // different curves.
        int k = 0;
        // The remainder keeps k in 0..5: the seventh track starts again with the first curve, and
        // the amplitude stays at 6 or less however long the list gets.
        for (Track::TrackIDs id : ids)
            addTrack(kKit, id, k++ % 6);
        // Toe-off and impact marks every 40 samples.
        fixture->addScalarTrack(kKit, Track::DSP_GROUND_CONTACT_TOE_OFF, 10, kSamples / 40, 40,
                                [](quint32) { return 1.0; });
        // Impacts fall halfway between the toe-offs: toe-offs at 10, 50, 90 and impacts at 30, 70,
        // 110. The opposite signs keep the two kinds of mark apart in the picture.
        fixture->addScalarTrack(kKit, Track::DSP_GROUND_CONTACT_IMPACT, 30, kSamples / 40, 40,
                                [](quint32) { return -1.0; });
        // A run: a step every 20 samples.
        const quint32 steps = kSamples / 20;
        // Left contact times stay within 120 to 180.
        fixture->addScalarTrack(kKit, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0, steps, 20,
                                [](quint32 n) { return 150 + 30 * std::sin(n / 90.0); });
        // The start at sample 10 puts the right steps between the left ones: left at 0, 20, 40 and
        // right at 10, 30, 50.
        fixture->addScalarTrack(kKit, Track::DSP_GROUND_CONTACT_TIME_RIGHT, 10, steps, 20,
                                [](quint32 n) { return 140 + 25 * std::cos(n / 90.0); });
        // The raw rate varies between 4 and 6 at most, and the filtered track below has half that
        // swing around the same mean of 5.
        fixture->addScalarTrack(kKit, Track::DSP_STRIDE_RATE, 0, steps, 20,
                                [](quint32 n) { return 5 + std::sin(n / 30.0); });
        fixture->addScalarTrack(kKit, Track::DSP_STRIDE_RATE_FILTERED, 0, steps, 20,
                                [](quint32 n) { return 5 + 0.5 * std::sin(n / 30.0); });
        // Same pairing as the stride rate: raw within 90 to 150, filtered within 105 to 135, both
        // around 120.
        fixture->addScalarTrack(kKit, Track::DSP_FLIGHT_TIME, 0, steps, 20,
                                [](quint32 n) { return 120 + 30 * std::cos(n / 40.0); });
        fixture->addScalarTrack(kKit, Track::DSP_FLIGHT_TIME_FILTERED, 0, steps, 20,
                                [](quint32 n) { return 120 + 15 * std::cos(n / 40.0); });
        // The two foot devices get just the accelerometer Z and gyroscope Y tracks. The expert
        // view of the ground contact plot has left and right series for these, and its test counts
        // a series without samples as missing.
        addTrack(kLeft, Track::MPU9250_ACC_Z_RAW, 3);
        addTrack(kRight, Track::MPU9250_ACC_Z_RAW, 4);
        // The amplitudes differ (800 and 700) and one side is a sine, the other a cosine, so the
        // left and right curves do not cover each other.
        fixture->addScalarTrack(kLeft, Track::DSP_GYR_Y_COMP, 0, kSamples, 1,
                                [](quint32 n) { return 800 * std::sin(n / 15.0); });
        fixture->addScalarTrack(kRight, Track::DSP_GYR_Y_COMP, 0, kSamples, 1,
                                [](quint32 n) { return 700 * std::cos(n / 15.0); });
    }

    // Follows the alias in the chart scene. The plot scene has no such property, and there the
    // result is null.
    QObject* chart() const { return host->property("chart").value<QObject*>(); }
    // The name must be a property of the chart. chart() is used without a check, so the chart
    // scene has to be loaded first.
    QObject* axis(const char* name) const { return chart()->property(name).value<QObject*>(); }
    QVariantList registered() const { return host->property("registered").toList(); }

    // Describes the devices the way a plot takes them: the serials as hex text and the chosen one
    // as an index into them. The label ends up in the plot titles, so the expected titles of the
    // line plot table depend on "Left foot".
    QVariantMap entry(const QVariantList& serials = {QString::number(kKit, 16)}) const
    {
        return QVariantMap{{"deviceSerials", serials}, {"selectedDevice", 0}, {"deviceLabel", "Left foot"}};
    }

    // Creates the plot through the scene's add() function and returns null if the file does not
    // load, in which case the component's error goes out as a warning. Properties passed in here
    // are present at creation, but add() overwrites measurementObject and modelEntry.
    QObject* addPlot(const QString& file, const QVariantMap& modelEntry, const QVariantMap& properties = {})
    {
        QObject* controller = host->property("host").value<QObject*>();
        QVariant made;
        // Functions written in QML without types take and return QVariant, so each argument and
        // the result are wrapped in one. With other types the call would not find the function.
        QMetaObject::invokeMethod(controller, "add", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, file),
                                  Q_ARG(QVariant, modelEntry), Q_ARG(QVariant, properties));
        return made.value<QObject*>();
    }

    // Scales the plot added last to the whole recording, with 639 as the last sample index. The
    // value axes are fitted from the points already in the series, so this comes after the series
    // are filled. Plots that bring a range of their own keep it.
    void fitAxes()
    {
        QObject* controller = host->property("host").value<QObject*>();
        QMetaObject::invokeMethod(controller, "fitAxes", Q_ARG(QVariant, int(kSamples - 1)));
    }

    // Sends one wheel event with the turn in the vertical angle delta, where 120 is one notch away
    // from the user. sendEvent() delivers before it returns, so the tests can check signals and
    // axes straight after the call.
    void wheel(const QPointF& at, int delta, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(at, at, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window(), &event);
    }

    // The plot area is given in the chart's own coordinates, while events sent to the window need
    // window coordinates, hence the mapping.
    QPointF plotCentre() const
    {
        auto* item = qobject_cast<QQuickItem*>(chart());
        const QRectF area = item->property("plotArea").toRectF();
        return item->mapToScene(area.center());
    }

private slots:
    // QtTest calls this before each data row as well, so no row sees the tracks or registrations
    // of another.
    void init()
    {
        fixture = std::make_unique<ProcessingFixture>();
        // The devices come before any track, since generateMeasurement() refers to them by serial.
        fixture->addDevice(kKit);
        fixture->addDevice(kLeft);
        fixture->addDevice(kRight);
        measurements = std::make_unique<MeasurementController>();
        measurements->addMeasurementOnHost(fixture->measurement());
        backend = std::make_unique<PlotterBackend>(measurements.get());
        qml = std::make_unique<PlotterQml>();
        // Scripts in the plot scene look up plotterBackend by this name, so it has to be in the
        // context before a test creates the scene.
        qml->engine()->rootContext()->setContextProperty("plotterBackend", backend.get());
    }

    // QtTest runs this after a failed test too. The objects go in reverse order of their
    // dependence on each other.
    void cleanup()
    {
        // The scene goes first because its items still use the engine and the back end while they
        // are destroyed.
        host.reset();
        // Read after the scene is gone, so that warnings from its destruction are included, and
        // before the object that collects them is released.
        const QStringList problems = qml->problems();
        qml.reset();
        backend.reset();
        measurements.reset();
        fixture.reset();
        // The setting belongs to a shared instance that outlives the test. Without this the expert
        // row would leave its mode on for the tests after it.
        QueltoHelper::getInstance()->setSetting("ExpertMode", false);
        drainStorageThreads();
        // Checked last because a failing QVERIFY2 returns at once, and the steps above would then
        // be skipped.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // The arrows in the rows give the steps: divide the width by the space per tick, round down,
    // then take one off an even result.
    void tickCountsFollowTheChartWidth_data()
    {
        QTest::addColumn<int>("width");
        // Expected with 150 pixels per tick, the spacing the test passes for the sample axis.
        QTest::addColumn<int>("sampleTicks");
        // Expected with 200 pixels per tick, the spacing for the time axis, so a row has at most
        // as many ticks here as on the sample axis.
        QTest::addColumn<int>("timeTicks");
        // clang-format off
        QTest::newRow("700")  << 700  << 3 << 3;  // 4.67 -> 4, even -> 3; 3.5 -> 3
        QTest::newRow("900")  << 900  << 5 << 3;  // 6 -> 5; 4.5 -> 4 -> 3
        QTest::newRow("1200") << 1200 << 7 << 5;  // 8 -> 7; 6 -> 5
        QTest::newRow("320")  << 320  << 1 << 1;  // 2.13 -> 2 -> 1; 1.6 -> 1
        // clang-format on
    }

    // Checks the calculation by calling it directly for each width, and then once through the axes
    // of a chart that is on screen.
    void tickCountsFollowTheChartWidth()
    {
        QFETCH(int, width);
        QFETCH(int, sampleTicks);
        QFETCH(int, timeTicks);
        host.reset(qml->create(kChartHost));
        QVERIFY(host);
        QCOMPARE(PlotterQml::call(chart(), "tickCountFor", {width, 150}).toInt(), sampleTicks);
        QCOMPARE(PlotterQml::call(chart(), "tickCountFor", {width, 200}).toInt(), timeTicks);
        // A chart without a width still gets one tick, not zero.
        QCOMPARE(PlotterQml::call(chart(), "tickCountFor", {0, 150}).toInt(), 1);
        // The window in the scene is 700 wide, so this is the one row whose expected counts also
        // hold for the axes as shown.
        if (width == 700) {
            QVERIFY(QTest::qWaitForWindowExposed(window()));
            // The chart gets its width from the window through its anchors, which may take a few
            // turns of the event loop. The tick counts depend on it, so they are read afterwards.
            QTRY_COMPARE(qobject_cast<QQuickItem*>(chart())->width(), 700.0);
            QCOMPARE(axis("xAxisSample")->property("tickCount").toInt(), 3);
            QCOMPARE(axis("xAxisTime")->property("tickCount").toInt(), 3);
        }
    }

    void wheelZoomsWithCtrlScrollsWithShiftAndMovesWithout()
    {
        host.reset(qml->create(kChartHost));
        QVERIFY(host);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // The signals are declared in QML and have no C++ member to point to, so the spies need
        // the string form with the exact argument types.
        QSignalSpy zoom(chart(), SIGNAL(zoomX(int, int)));
        QSignalSpy move(chart(), SIGNAL(moveX(bool)));
        wheel(plotCentre(), 120, Qt::ControlModifier);
        QCOMPARE(zoom.count(), 1);
        // A view of 1000 samples asks for 800 around the same centre.
        QCOMPARE(zoom.at(0).at(0).toInt(), 1100);
        QCOMPARE(zoom.at(0).at(1).toInt(), 1900);
        // Zooming out asks for 1200 samples around 1500, which gives 900 to 2100. The signal is a
        // request that nothing in this scene carries out, so the view still holds 1000 samples.
        // Had the first zoom been applied, the range asked for here would be a different one.
        wheel(plotCentre(), -120, Qt::ControlModifier);
        QCOMPARE(zoom.at(1).at(0).toInt(), 900);
        QCOMPARE(zoom.at(1).at(1).toInt(), 2100);
        wheel(plotCentre(), 120, Qt::NoModifier);
        wheel(plotCentre(), -120, Qt::NoModifier);
        // Both plain notches moved the view, with true for the upward one and false for the
        // downward one, and the zoom count below stays at the two from Ctrl.
        QCOMPARE(move.count(), 2);
        QCOMPARE(move.at(0).at(0).toBool(), true);
        QCOMPARE(move.at(1).at(0).toBool(), false);
        QCOMPARE(zoom.count(), 2);

        // Shift scrolls the chart's values by its scroll speed, up and back,
        // and leaves the samples shown alone.
        QObject* yAxis = chart()->property("yAxis").value<QObject*>();
        QObject* xAxis = chart()->property("xAxisSample").value<QObject*>();
        QVERIFY(yAxis && xAxis);
        const double yMin = yAxis->property("min").toDouble();
        const double yMax = yAxis->property("max").toDouble();
        const double xMin = xAxis->property("min").toDouble();
        const double plotHeight = qobject_cast<QQuickItem*>(chart())->property("plotArea").toRectF().height();
        // Turns the scroll speed from pixels into axis units. With a speed of 30 and a plot 300
        // pixels high, for example, the range of 2 would give a step of 0.2.
        const double step = chart()->property("scrollSpeed").toDouble() * (yMax - yMin) / plotHeight;
        wheel(plotCentre(), 120, Qt::ShiftModifier);
        const double shifted = yAxis->property("min").toDouble() - yMin;
        // Checks the size of the shift and leaves its direction open. One percent of a step allows
        // for rounding.
        QVERIFY2(qAbs(qAbs(shifted) - step) < step * 0.01, qPrintable(QString::number(shifted)));
        // The upper end must move by the same signed amount, so the range is shifted and not
        // stretched.
        QVERIFY(qAbs(yAxis->property("max").toDouble() - yMax - shifted) < step * 0.01);
        QCOMPARE(xAxis->property("min").toDouble(), xMin);
        // A notch the other way has to bring both ends back to where they began.
        wheel(plotCentre(), -120, Qt::ShiftModifier);
        QVERIFY(qAbs(yAxis->property("min").toDouble() - yMin) < step * 0.01);
        QVERIFY(qAbs(yAxis->property("max").toDouble() - yMax) < step * 0.01);
        // Shift works on the value axis directly: neither count has grown since the plain and Ctrl
        // notches.
        QCOMPARE(move.count(), 2);
        QCOMPARE(zoom.count(), 2);
    }

    void rubberBandZoomsTheChartAndRightClickResetsIt_data()
    {
        // With Ctrl the band picks samples only and takes the full height of the plot.
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("free band") << false;
        QTest::newRow("Ctrl: full height") << true;
    }

    void rubberBandZoomsTheChartAndRightClickResetsIt()
    {
        QFETCH(bool, ctrl);
        host.reset(qml->create(kChartHost));
        QVERIFY(host);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QObject* sampleAxis = axis("xAxisSample");
        QObject* valueAxis = axis("yAxis");
        auto* item = qobject_cast<QQuickItem*>(chart());
        const QRectF area = item->property("plotArea").toRectF();
        // Mouse events use whole pixels, so the corners are rounded. The plot is at most 700
        // pixels wide for 1000 samples, which makes one pixel at least 1.4 samples and explains
        // the tolerance of 5 further down.
        const QPoint from = item->mapToScene(area.topLeft() + QPointF(area.width() / 4, area.height() / 4)).toPoint();
        const QPoint to = item->mapToScene(area.topLeft() + QPointF(area.width() / 2, area.height() / 2)).toPoint();
        const Qt::KeyboardModifiers modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        // Press, move and release are sent one by one so that the band can be checked while the
        // button is still down.
        QTest::mousePress(window(), Qt::LeftButton, modifiers, from);
        QTest::mouseMove(window(), to);
        QObject* band = chart()->property("rubberBand").value<QObject*>();
        QVERIFY(band->property("visible").toBool());
        QCOMPARE(band->property("width").toInt(), to.x() - from.x());
        // The pointer has moved a quarter of the height, yet with Ctrl the band covers all of it.
        if (ctrl)
            QCOMPARE(band->property("height").toReal(), area.height());
        // Letting go applies the zoom and hides the band.
        QTest::mouseRelease(window(), Qt::LeftButton, modifiers, to);
        QVERIFY(!band->property("visible").toBool());
        // A quarter of the width from a quarter in: samples 1250 .. 1500.
        QVERIFY2(qAbs(sampleAxis->property("min").toReal() - 1250) < 5,
                 qPrintable(sampleAxis->property("min").toString()));
        QVERIFY2(qAbs(sampleAxis->property("max").toReal() - 1500) < 5,
                 qPrintable(sampleAxis->property("max").toString()));
        if (ctrl) {
            // A band of full height leaves the value range exactly as it was.
            QCOMPARE(valueAxis->property("min").toReal(), -1.0);
            QCOMPARE(valueAxis->property("max").toReal(), 1.0);
        } else {
            // The free band starts a quarter of the way down, at about 1 - 0.25 * 2 = 0.5, so the
            // upper end has to come down from 1.
            QVERIFY(valueAxis->property("max").toReal() < 1.0);
        }
        // A right click brings back the sample range the scene set at the start, not just the
        // previous view.
        QTest::mouseClick(window(), Qt::RightButton, {}, to);
        QCOMPARE(sampleAxis->property("min").toReal(), 1000.0);
        QCOMPARE(sampleAxis->property("max").toReal(), 2000.0);
    }

    void annotationColourComesFromTheText_data()
    {
        QTest::addColumn<QString>("text");
        // Colour set by the annotation itself. Empty means that the text decides.
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("colour");
        // clang-format off
        QTest::newRow("Correct")         << "Correct jump" << ""     << "green";
        QTest::newRow("False")           << "False start"  << ""     << "red";
        QTest::newRow("other")           << "Lap 2"        << ""     << "black";
        // The text alone would give green, so this row shows that a given colour wins.
        QTest::newRow("given colour")    << "Correct jump" << "blue" << "blue";
        // clang-format on
    }

    void annotationColourComesFromTheText()
    {
        QFETCH(QString, text);
        QFETCH(QString, given);
        QFETCH(QString, colour);
        host.reset(qml->create(kChartHost));
        QVERIFY(host);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QList<QQuickItem*> labels;
        // The chart has other child items as well. Having an xValue property is what marks the
        // annotation labels among them.
        for (QQuickItem* child : qobject_cast<QQuickItem*>(chart())->childItems()) {
            if (child->property("xValue").isValid())
                labels << child;
        }
        // The annotation without text gets a label too.
        QCOMPARE(labels.size(), 3);
        // The text and colour are passed as arguments, so one label can answer for all rows
        // whatever it shows itself.
        QVariant shown = PlotterQml::call(labels.first(), "colorFor", {text, given});
        // Compared as colours, because a name such as "green" and its hex form are different
        // strings for the same colour.
        QCOMPARE(QColor(shown.toString()), QColor(colour));
        // The shown labels: marker positions follow the sample axis.
        QCOMPARE(QColor(labels.at(0)->property("shownColor").value<QColor>()), QColor("green"));
        QCOMPARE(QColor(labels.at(1)->property("shownColor").value<QColor>()), QColor("red"));
        // Labels come in model order: 1300, 1700, 1500. From left to right that has to read first,
        // third, second.
        QVERIFY(labels.at(0)->x() < labels.at(2)->x() && labels.at(2)->x() < labels.at(1)->x());
        // The scene is the same in each row, so one picture is enough.
        if (QTest::currentDataTag() == QLatin1String("Correct"))
            QVERIFY(!PlotterQml::screenshot(window(), "zoomable").isEmpty());
    }

    // One row per plot file. names and tracks run in parallel and in the order in which the plot
    // registers its series, so a new series needs an entry at the same place in both.
    void linePlotsRegisterAndDrawTheirSeries_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("yTitle");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("tracks");
        // The track column is a list of plain ints, which the QML side also uses, so the enum
        // values are converted here.
        auto ids = [](std::initializer_list<Track::TrackIDs> list) {
            QList<int> out;
            for (Track::TrackIDs id : list)
                out << int(id);
            return out;
        };
        // Ending of the titles that name the device. The label comes from entry().
        const QString on = " for device Left foot";
        QTest::newRow("AccelerometerLineSeries")
            << "AccelerometerLineSeries.qml"
            << ""
            << "Acceleration [g]" << QStringList{"Acc. X", "Acc. Y", "Acc. Z", "Acc. X MPL", "Acc. Y MPL", "Acc. Z MPL"}
            << ids({Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                    Track::MPU9250_ACC_X_MPL, Track::MPU9250_ACC_Y_MPL, Track::MPU9250_ACC_Z_MPL});
        QTest::newRow("GyroLineSeries") << "GyroLineSeries.qml"
                                        << "Gyroscope Line series" + on << "Rotation [°/s]"
                                        << QStringList{"Gyr. X",     "Gyr. Y",     "Gyr. Z",
                                                       "Gyr. X MPL", "Gyr. Y MPL", "Gyr. Z MPL"}
                                        << ids({Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                                Track::MPU9250_GYR_Z_RAW, Track::MPU9250_GYR_X_MPL,
                                                Track::MPU9250_GYR_Y_MPL, Track::MPU9250_GYR_Z_MPL});
        QTest::newRow("MagnetometerLineSeries")
            << "MagnetometerLineSeries.qml"
            << "Magnetometer Line series" + on << "Magnetic Field [uT]"
            << QStringList{"Mag. Field X raw",         "Mag. Field Y raw",         "Mag. Field Z raw",
                           "Mag. Field X MPL",         "Mag. Field Y MPL",         "Mag. Field Z MPL",
                           "Mag. Field X comp.",       "Mag. Field Y comp.",       "Mag. Field Z comp.",
                           "Mag. Field Magnitude raw", "Mag. Field Magnitude comp"}
            << ids({Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW,
                    Track::MPU9250_MAG_X_MPL, Track::MPU9250_MAG_Y_MPL, Track::MPU9250_MAG_Z_MPL, Track::MAG_X_COMP,
                    Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::DSP_VEC_MAG_MAGNETOMETER,
                    Track::DSP_VEC_MAG_COMP_MAGNETOMETER});
        QTest::newRow("AirPressureLineSeries")
            << "AirPressureLineSeries.qml"
            << "Air Pressure Line series" + on << "[mbar] / [m]" << QStringList{"Air Pres.", "ASL"}
            << ids({Track::MS5637_PRESS, Track::MS5637_ASL});
        QTest::newRow("TemperatureLineSeries") << "TemperatureLineSeries.qml"
                                               << "Temperature Line series" + on << "Temperature [°C]"
                                               << QStringList{"Temp."} << ids({Track::MS5637_TEMP});
        QTest::newRow("AccelerometerLineSeriesEarthReferenced")
            << "AccelerometerLineSeriesEarthReferenced.qml"
            << "Acceleration earth referenced" + on << "Acceleration [g]" << QStringList{"Acc. X", "Acc. Y", "Acc. Z"}
            << ids({Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF});
        // The two mark tracks hold 16 samples each against 640 for the acceleration, so the test
        // asks the measurement for each count instead of assuming one.
        QTest::newRow("GroundContactTimes")
            << "GroundContactTimes.qml"
            << "Acceleration earth referenced" + on << "Acceleration [g]"
            << QStringList{"Acc. X", "Acc. Y", "Acc. Z", "ToeOff", "Impact"}
            << ids({Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF,
                    Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT});
        QTest::newRow("AbsoluteAngleLineSeries")
            << "AbsoluteAngleLineSeries.qml"
            << "Absolute Angles Line series"
            << "Angle [°]" << QStringList{"Angle X", "Angle Y"} << ids({Track::DSP_GONIO_X, Track::DSP_GONIO_Y});
        // Two series share a name here, which is why the test matches series by position and not
        // by name.
        QTest::newRow("GoniometryLineSeries")
            << "GoniometryLineSeries.qml"
            << "Goniometry Line series"
            << "Angle [g]" << QStringList{"Foot/Shin", "Shin/Upper leg", "Shin/Upper leg"}
            << ids({Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL});
        // This plot has no tracks of its own. The test passes the ones listed here as a property,
        // and each of its series is called "line".
        QTest::newRow("MultiLineSeries") << "MultiLineSeries.qml"
                                         << ""
                                         << "" << QStringList{"line", "line", "line"}
                                         << ids({Track::MPU9250_ACC_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                                 Track::MS5637_TEMP});
    }

    // Follows each series from registration through the back end to the points in the chart, then
    // checks the picture and the clean-up on destruction.
    void linePlotsRegisterAndDrawTheirSeries()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, yTitle);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, tracks);
        generateMeasurement();
        host.reset(qml->create(kPlotHost));
        QVERIFY(host);
        host->setProperty("measurement", QVariant::fromValue<QObject*>(fixture->measurement()));
        QVariantMap properties;
        if (file == "MultiLineSeries.qml") {
            QVariantList trackIds;
            for (int t : tracks)
                trackIds << t;
            // Value limits of the plot's own, wide enough for the generated curves, whose
            // amplitude is 6 at most with an offset of 2.5.
            properties = {{"trackIds", trackIds}, {"yMin", -10}, {"yMax", 10}};
        }
        QObject* plot = addPlot(file, entry(), properties);
        QVERIFY(plot);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(plot->property("title").toString(), title);
        QObject* chartItem = plot->property("plotter").value<QObject*>();
        QVERIFY(chartItem);
        QCOMPARE(chartItem->property("yAxis").value<QObject*>()->property("titleText").toString(), yTitle);

        const QVariantList calls = registered();
        // One row per series. The size is checked first because the loop indexes names and tracks
        // by the same i.
        QCOMPARE(calls.size(), names.size());
        const QString serial = QString::number(kKit, 16);
        for (int i = 0; i < calls.size(); ++i) {
            const QVariantList call = calls.at(i).toList();
            QCOMPARE(call.at(0).toString(), names.at(i));
            QCOMPARE(call.at(1).toString(), serial);
            QCOMPARE(call.at(2).toInt(), tracks.at(i));
            QCOMPARE(call.at(3).toBool(), false); // the sample axis
            QCOMPARE(call.at(4).toInt(), 0);
            // A downsampling factor of 1 goes with the exact sample counts expected below.
            QCOMPARE(call.at(6).toInt(), 1);
        }
        // Every series carries its track's samples.
        const QVariantList made = plot->property("createdSeries").toList();
        QCOMPARE(made.size(), names.size());
        for (int i = 0; i < made.size(); ++i) {
            // The count comes from the measurement itself, for example 640 for an acceleration
            // axis and 16 for the toe-off marks.
            const int expected = int(fixture->measurement()->getNumberOfSamplesQML(serial, uint(tracks.at(i))));
            // Without this a track missing from the generated measurement would match an empty
            // series, 0 against 0.
            QVERIFY(expected > 0);
            QCOMPARE(made.at(i).value<QObject*>()->property("count").toInt(), expected);
        }
        fitAxes();
        const QString shot = PlotterQml::screenshot(window(), QFileInfo(file).baseName());
        QVERIFY(!shot.isEmpty());
        // An empty white window would also produce a picture file, so the content is checked for
        // more than one colour.
        QVERIFY(ScreenRig::hasSeveralColours(QImage(shot)));
        // Destroying the item unregisters it from the controller.
        delete plot;
        // The delete runs the plot's destruction handlers before it returns, so the count can be
        // read at once. The host has to be alive still to receive the call.
        QCOMPARE(host->property("unregistered").toInt(), 1);
    }

    void groundContactPlotFillsFourSeriesOutsideExpertMode_data()
    {
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QStringList>("registeredNames");
        // Series registered in both modes, in order. Two of them have no name, but they are
        // registered and filled like the others and must stay in the list.
        const QStringList always{"GCT Left [ms]",   "", "GCT Right [ms]", "", "Stride Rate [steps/s]",
                                 "Flight Time [ms]"};
        QTest::newRow("plain") << false << always;
        // Expert mode adds six series after the common ones, which makes twelve.
        QTest::newRow("expert") << true << always + QStringList{"Stride Rate Raw [steps/s]",
                                                                "Flight Time Raw [ms]",
                                                                "Acc. Z Left",
                                                                "Acc. Z Right",
                                                                "Gyr. Y Left",
                                                                "Gyr. Y Right"};
    }

    void groundContactPlotFillsFourSeriesOutsideExpertMode()
    {
        QFETCH(bool, expert);
        QFETCH(QStringList, registeredNames);
        // Switched before the scene and the plot exist, so the plot is created in the wanted mode.
        // cleanup() switches it back.
        QueltoHelper::getInstance()->setSetting("ExpertMode", expert);
        generateMeasurement();
        host.reset(qml->create(kPlotHost));
        QVERIFY(host);
        host->setProperty("measurement", QVariant::fromValue<QObject*>(fixture->measurement()));
        // The order matters, since the plot gets the devices as a plain list: the kit first, which
        // is also the selected device, then left and right.
        const QVariantList serials{QString::number(kKit, 16), QString::number(kLeft, 16), QString::number(kRight, 16)};
        QObject* plot = addPlot("GctBars.qml", entry(serials));
        QVERIFY(plot);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(plot->property("title").toString(), QString("Ground Contact Time"));
        QCOMPARE(plot->property("showCloseButton").toBool(), false);
        QCOMPARE(plot->property("registeredRequests").toInt(), expert ? 10 : 4);
        QStringList names;
        for (const QVariant& call : registered()) {
            names << call.toList().at(0).toString();
            QCOMPARE(call.toList().at(3).toBool(), true); // the time axis
        }
        QCOMPARE(names, registeredNames);
        // Counts the series with at least one point. The total must equal the number of registered
        // names, so one series left empty fails the test.
        int filled = 0;
        for (const QVariant& series : plot->property("createdSeries").toList())
            filled += series.value<QObject*>()->property("count").toInt() > 0 ? 1 : 0;
        QCOMPARE(filled, registeredNames.size());
        fitAxes();
        // Separate names keep the picture of one mode from replacing that of the other.
        const QString shot = PlotterQml::screenshot(window(), expert ? "GctBars_expert" : "GctBars");
        QVERIFY(!shot.isEmpty());
    }
};

QUELTO_TEST_CLASS(PlotFrameTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotFrame.moc"
