// The plotter controller page of the real ORVEL program, reached as a user
// reaches it: a measurement recorded by a simulated device and uploaded
// through the screens, opened from the list, its device's eye pressed and
// plotters picked in the chooser; the zoom buttons, the wheel and the
// legends used, and what the page draws and stores checked. The page's parts
// that only other editions' screens reach are checked on a page made here.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Gui/PlotterBackend.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/OrvelPlotPage.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurementId = 0x5eed01;
constexpr quint64 kDevice = 0xd1;

constexpr quint64 kSerial = 0x0e1c0de7ULL;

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

class PlotterControllerTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorder;
    std::unique_ptr<OrvelPlotPage> plots;
    // Recorded and uploaded through the screens once; every user-path check
    // opens it again from the list.
    Measurement* recorded = nullptr;
    // The device as the plot page names it (its plot set's file name).
    QString pageDevice;
    // Made in the host's store for the checks of the page's own parts that
    // no ORVEL screen reaches (see "Component checks" below).
    Measurement* measurement = nullptr;

    QString recordedSetPath() const
    {
        return QueltoHelper::getInstance()->getJsObjectPath() + recorded->generateFileName() + "PlotterSettings"
               + pageDevice;
    }

    // The plot page of the recorded measurement with the stored plot set
    // given (empty: none); null when it did not open.
    QQuickItem* openWithSet(const QByteArray& set)
    {
        QFile::remove(recordedSetPath());
        if (!set.isEmpty() && !writeFile(recordedSetPath(), set))
            return nullptr;
        return plots->open(recorded);
    }

    static QByteArray storedSet(const QMap<QString, QStringList>& filesByDevice)
    {
        QJsonObject set;
        for (auto it = filesByDevice.cbegin(); it != filesByDevice.cend(); ++it) {
            QJsonObject entries;
            for (int i = 0; i < it.value().size(); ++i)
                entries.insert(QString::number(i), QJsonObject{{"name", it.value().at(i)},
                                                               {"plotId", 1},
                                                               {"plotterType", 1},
                                                               {"qmlFileName", it.value().at(i)},
                                                               {"selectedDevice", 0},
                                                               {"deviceSerials", QJsonArray{it.key()}}});
            set.insert(it.key(), entries);
        }
        return QJsonDocument(set).toJson();
    }

    // The accelerometer plot of the recorded measurement's page, its chart
    // shown; stored as the page's set.
    QQuickItem* pageWithAccelerometerPlot(QQuickItem** chart)
    {
        QQuickItem* page = openWithSet(storedSet({{pageDevice, {"AccelerometerLineSeries.qml"}}}));
        if (page == nullptr)
            return nullptr;
        const bool one =
            QTest::qWaitFor([&] { return OrvelPlotPage::charts(page).size() == 1; }, QUELTO_TRY_TIMEOUT_MS);
        *chart = one ? OrvelPlotPage::charts(page).first() : nullptr;
        return page;
    }

    // One wheel step over the middle of the item, away from the user
    // (`up`) or towards.
    bool wheelOver(QQuickItem* item, bool up, Qt::KeyboardModifiers modifiers)
    {
        if (item == nullptr || !rig->waitUntilStill(item, QUELTO_TRY_TIMEOUT_MS))
            return false;
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QWheelEvent wheel(at, at, QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(rig->window(), &wheel);
        return true;
    }

    static QObject* sampleAxis(QQuickItem* chart) { return chart->property("xAxisSample").value<QObject*>(); }
    static QObject* yAxis(QQuickItem* chart)
    {
        const QVariantList series = OrvelPlotPage::plotOf(chart)->property("createdSeries").toList();
        return series.isEmpty() ? nullptr : series.first().value<QObject*>()->property("axisY").value<QObject*>();
    }
    // The bottom bar's cursor shows the sample's time.
    QString timeText(int sample) const
    {
        return recorded->getSampleDateTime(sample, false).toLocalTime().toString("hh:mm:ss.zzz");
    }
    QString cursorText() const
    {
        return childNamed(rig->findItem("plotterController"), "cursorLabel")->property("text").toString();
    }
    int lastSample() const { return int(recorded->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW)) - 1; }
    QQuickItem* barItem(const char* name) const { return childNamed(rig->findItem("plotterController"), name); }

    // ---- component checks' fixture ------------------------------------------------
    QObject* controllerPage()
    {
        QQmlComponent component(rig->engine(), QUrl(QStringLiteral("qrc:/qml/PlotterController.qml")));
        QObject* page = component.create(rig->engine()->rootContext());
        if (!page) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        auto* item = qobject_cast<QQuickItem*>(page);
        item->setParentItem(rig->window()->contentItem());
        item->setSize(QSizeF(1000, 700));
        return page;
    }

    QQuickItem* plotItem(const char* source, QObject* controller)
    {
        QQmlComponent component(rig->engine());
        component.setData(source, QUrl(QStringLiteral("file:///plot.qml")));
        QObject* object = component.create(rig->engine()->rootContext());
        if (!object) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        object->setProperty("controller", QVariant::fromValue(controller));
        auto* item = qobject_cast<QQuickItem*>(object);
        item->setParentItem(rig->window()->contentItem());
        return item;
    }

    static QVariant call(QObject* object, const char* function, const QVariantList& args = {})
    {
        QVariant result;
        QGenericArgument a[8];
        for (int i = 0; i < args.size() && i < 8; ++i)
            a[i] = Q_ARG(QVariant, args.at(i));
        const bool ok = QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2],
                                                  a[3], a[4], a[5], a[6], a[7]);
        if (!ok)
            qWarning() << "no function" << function;
        return result;
    }

    void addTrack(Track::TrackIDs id, quint32 first, quint32 count, const std::function<double(quint32)>& value)
    {
        Track* track = measurement->AddTrackFromID(kDevice, id, 0);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (quint32 n = first; n < first + count; ++n) {
            run.numbers.append(n);
            run.values.append(value(n));
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }

    void setUpMeasurement(QObject* page) { setUpMeasurementForDevice(page, QStringLiteral("d1")); }
    void setUpMeasurementForDevice(QObject* page, const QString& device)
    {
        page->setProperty("deviceSerial", device);
        page->setProperty("measurementObj", QVariant::fromValue(measurement));
    }

    QString plotSetPath() const
    {
        return QueltoHelper::getInstance()->getJsObjectPath() + measurement->generateFileName() + "PlotterSettings"
               + "d1";
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startOrvelWithOneDevice(kSerial, {}, &why);
        QVERIFY2(rig, qPrintable(why));
        recorder = std::make_unique<DeviceRecorder>(*rig->device());
        recorder->sampleValues = [](Track::TrackIDs id, quint32 n) {
            return QList<qint64>{id == Track::MPU9250_ACC_X_RAW ? triangleSample(n) : 0};
        };
        plots = std::make_unique<OrvelPlotPage>(*rig, *recorder, kSerial);
        recorded = plots->recordAndUpload("Triangle", 3000);
        QVERIFY(recorded);
        // The page names its device as the screen hands it over.
        QQuickItem* page = plots->open(recorded);
        QVERIFY(page);
        pageDevice = page->property("deviceSerial").toString();
        QVERIFY(!pageDevice.isEmpty());
        QVERIFY(plots->pickInChooser({}));
        QVERIFY(plots->leave());

        measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(kMeasurementId);
        QVERIFY(measurement);
        measurement->setSamplingRate(64);
        measurement->addDeviceToMeasurement(kDevice);
        // [0, 10] and [-5, 3] over samples 0..99.
        addTrack(Track::MS5637_PRESS, 0, 100, [](quint32 n) { return (n % 11) * 1.0; });
        addTrack(Track::MS5637_TEMP, 0, 100, [](quint32 n) { return -5.0 + (n % 9); });
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        QVERIFY(plots->backToFirstPage());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        recorder.reset();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // ---- through the screens ----------------------------------------------------------

    // Ctrl and the wheel over the bottom bar's preview walk the page's zoom
    // levels (50000 ... 100) from the 1000 samples a page opens with, around
    // the same centre, and stop at either end; the chart's sample axis shows
    // the new view.
    void previewWheelStepsThroughTheZoomLevels_data()
    {
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("expected");
        // clang-format off
        QTest::newRow("in once")              << true  << 1 << 750;
        QTest::newRow("out once")             << false << 1 << 2000;
        QTest::newRow("in past 100 stays")    << true  << 5 << 100;
        QTest::newRow("out past 50000 stays") << false << 5 << 50000;
        // clang-format on
    }
    void previewWheelStepsThroughTheZoomLevels()
    {
        QFETCH(bool, zoomIn);
        QFETCH(int, steps);
        QFETCH(int, expected);
        QQuickItem* chart = nullptr;
        QQuickItem* page = pageWithAccelerometerPlot(&chart);
        QVERIFY(page && chart);
        // A centre inside the recording, so that no end holds the view.
        QVERIFY(rig->click(barItem("skipToEndButton")));
        QTRY_COMPARE(cursorText(), timeText(lastSample()));
        const int centre = lastSample();
        QCOMPARE(sampleAxis(chart)->property("min").toInt(), centre - 500);
        for (int i = 0; i < steps; ++i)
            QVERIFY(wheelOver(barItem("previewMouseArea"), zoomIn, Qt::ControlModifier));
        QTRY_COMPARE(sampleAxis(chart)->property("min").toInt(), centre - expected / 2);
        QCOMPARE(sampleAxis(chart)->property("max").toInt(), centre + expected / 2);
        QCOMPARE(cursorText(), timeText(centre));
    }

    // Moving the view off-line: the bar's end button and the wheel over the
    // chart hold it inside the recording (100 samples a wheel step); the
    // wheel over the bar's preview moves the cursor 100 samples without a
    // lower hold, the view centred on it.
    void viewMovesAndItsHolds_data()
    {
        QTest::addColumn<bool>("fromEnd");
        QTest::addColumn<QString>("over"); // "chart" or "preview"
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("fromLast"); // the expected centre: last sample minus this, or
        QTest::addColumn<int>("absolute"); // this when fromLast < 0
        // clang-format off
        QTest::newRow("chart forward")              << false << "chart"   << true  << -1 << 100;
        QTest::newRow("chart back held at start")   << false << "chart"   << false << -1 << 0;
        QTest::newRow("chart forward held at end")  << true  << "chart"   << true  << 0  << 0;
        QTest::newRow("chart back from the end")    << true  << "chart"   << false << 100 << 0;
        QTest::newRow("preview back, no lower hold")<< false << "preview" << false << -1 << -100;
        // clang-format on
    }
    void viewMovesAndItsHolds()
    {
        QFETCH(bool, fromEnd);
        QFETCH(QString, over);
        QFETCH(bool, forward);
        QFETCH(int, fromLast);
        QFETCH(int, absolute);
        QQuickItem* chart = nullptr;
        QQuickItem* page = pageWithAccelerometerPlot(&chart);
        QVERIFY(page && chart);
        QTRY_COMPARE(cursorText(), timeText(0));
        if (fromEnd) {
            QVERIFY(rig->click(barItem("skipToEndButton")));
            // The end button holds the view at the last sample.
            QTRY_COMPARE(cursorText(), timeText(lastSample()));
            QCOMPARE(sampleAxis(chart)->property("min").toInt(), lastSample() - 500);
        }
        QVERIFY(wheelOver(over == "chart" ? chart : barItem("previewMouseArea"), forward, Qt::NoModifier));
        const int expected = fromLast >= 0 ? lastSample() - fromLast : absolute;
        QTRY_COMPARE(sampleAxis(chart)->property("min").toInt(), expected - 500);
        if (expected >= 0)
            QCOMPARE(cursorText(), timeText(expected));
        QCOMPARE(sampleAxis(chart)->property("max").toInt(), expected + 500);
    }

    // The y axis spans the visible series of the plot over the view, 5 %
    // wider on each side; unticking a series' legend entry drops it from
    // the range and from the drawing.
    void autoscaleOverVisibleSeriesAndLegends()
    {
        QQuickItem* chart = nullptr;
        QQuickItem* page = pageWithAccelerometerPlot(&chart);
        QVERIFY(page && chart);
        QVERIFY(rig->click(barItem("skipToEndButton")));
        const int centre = lastSample();
        QTRY_COMPARE(cursorText(), timeText(centre));
        const QString device = pageDevice;
        const auto value = [&](bool max) {
            const QVariantMap v =
                max ? recorded->getMaxSampleValue(device, Track::MPU9250_ACC_X_RAW, centre - 500, centre + 500)
                    : recorded->getMinSampleValue(device, Track::MPU9250_ACC_X_RAW, centre - 500, centre + 500);
            return v.value("value").toDouble();
        };
        // y and z recorded as 0: the range is x's with 0.
        const double low = qMin(value(false), 0.0);
        const double high = qMax(value(true), 0.0);
        QVERIFY(high - low > 1);
        const double margin = (high - low) * 0.05;
        QObject* axis = yAxis(chart);
        QVERIFY(axis);
        QTRY_VERIFY(qFuzzyCompare(axis->property("min").toDouble(), low - margin));
        QVERIFY(qFuzzyCompare(axis->property("max").toDouble(), high + margin));

        // One ticked legend entry per recorded series, once the section opened.
        QQuickItem* legends = rig->findItem("legendsSection");
        QVERIFY(legends);
        QTRY_VERIFY(legends->property("expandedHeight").toDouble() > 2 * 40);
        QQuickItem* accX = nullptr;
        QTRY_VERIFY((accX = rig->findItemByText("Acc. X")) != nullptr);
        QVERIFY(rig->findItemByText("Acc. Y") && rig->findItemByText("Acc. Z"));
        QVERIFY(!rig->findItemByText("Acc. X MPL"));
        QVERIFY(accX->property("checked").toBool());

        const QColor colour = OrvelPlotPage::firstSeriesColour(OrvelPlotPage::plotOf(chart));
        const QRect area = chart->mapRectToScene(chart->property("plotArea").toRectF()).toRect();
        PixelExtent drawn;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         drawn = pixelsOf(rig->window()->grabWindow(), area, colour);
                         return drawn.bottom - drawn.top > area.height() * 7 / 10;
                     },
                     QUELTO_TRY_TIMEOUT_MS),
                 qPrintable(drawn.describe(colour, area)));
        rig->screenshot("with_x");

        QVERIFY(rig->click(accX));
        QTRY_VERIFY(!accX->property("checked").toBool());
        // Left: y and z, flat at 0, widened by 1.
        QTRY_COMPARE(axis->property("min").toDouble(), -1.0);
        QCOMPARE(axis->property("max").toDouble(), 1.0);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         drawn = pixelsOf(rig->window()->grabWindow(), area, colour);
                         return drawn.pixels < area.width() / 10;
                     },
                     QUELTO_TRY_TIMEOUT_MS),
                 qPrintable(drawn.describe(colour, area)));
        rig->screenshot("without_x");
    }

    // The plot set is stored per measurement and page device, holds the
    // entries of every device, comes back on reopening, loses a closed plot
    // and is left alone while the page closes.
    void plotSetStoredRestoredAndKeptWhileClosing()
    {
        // Another device's entry, of a screen file this program lacks: no
        // plot comes of it, so the chooser opens.
        const QString other = QStringLiteral("0badc0de");
        QQuickItem* page = openWithSet(storedSet({{other, {"NotHere.qml"}}}));
        QVERIFY(page);
        QVERIFY(plots->pickInChooser({"Accelerometer Line Series "}));
        QTRY_COMPARE(OrvelPlotPage::charts(page).size(), 1);
        QJsonObject stored = QJsonDocument::fromJson(readFile(recordedSetPath())).object();
        QCOMPARE(stored.keys(), (QStringList{other, pageDevice}));
        QCOMPARE(stored.value(pageDevice).toObject().value("0").toObject().value("qmlFileName").toString(),
                 QString("AccelerometerLineSeries.qml"));
        QCOMPARE(stored.value(other).toObject().value("0").toObject().value("qmlFileName").toString(),
                 QString("NotHere.qml"));

        // Reopened: the plot is back, the chooser stays shut.
        QVERIFY(plots->leave());
        page = plots->open(recorded);
        QVERIFY(page);
        QTRY_COMPARE(OrvelPlotPage::charts(page).size(), 1);
        QVERIFY(plots->shownPopup("plotterChooser") == nullptr);

        // Closing it rewrites the set without it; the other device's entry
        // stays.
        QVERIFY(plots->closePlot(OrvelPlotPage::plotOf(OrvelPlotPage::charts(page).first())));
        QTRY_VERIFY(
            QJsonDocument::fromJson(readFile(recordedSetPath())).object().value(pageDevice).toObject().isEmpty());
        stored = QJsonDocument::fromJson(readFile(recordedSetPath())).object();
        QCOMPARE(stored.value(other).toObject().size(), 1);

        // A plot added by the page's "Add" action is stored; leaving the
        // page closes it without a write.
        QVERIFY(plots->openChooser(page));
        QVERIFY(plots->pickInChooser({"Gyroscope Line Series "}));
        QTRY_COMPARE(QJsonDocument::fromJson(readFile(recordedSetPath())).object().value(pageDevice).toObject().size(),
                     1);
        const QByteArray before = readFile(recordedSetPath());
        QVERIFY(plots->leave());
        QCOMPARE(readFile(recordedSetPath()), before);
    }

    // A stored set is a file the user may edit and a crash may cut: the page
    // opens with no plot and offers the chooser.
    void damagedPlotSetOpensEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        // clang-format off
        QTest::newRow("garbage")            << QByteArray("\x01\x02 not json");
        QTest::newRow("truncated")          << QByteArray("{\"D\": {\"0\": {\"qmlFileName\": \"Acc");
        QTest::newRow("device not object")  << QByteArray("{\"D\": 5}");
        QTest::newRow("file name a number") << QByteArray("{\"D\": {\"0\": {\"qmlFileName\": 7}}}");
        QTest::newRow("entry a list")       << QByteArray("{\"D\": {\"0\": [1, 2]}}");
        QTest::newRow("path out of folder") << QByteArray("{\"D\": {\"0\": {\"qmlFileName\": \"../../Shell/MainWindow.qml\"}}}");
        // clang-format on
    }
    void damagedPlotSetOpensEmpty()
    {
        QFETCH(QByteArray, content);
        content.replace("\"D\"", ("\"" + pageDevice + "\"").toUtf8());
        QQuickItem* page = openWithSet(content);
        QVERIFY(page);
        QTRY_VERIFY(plots->shownPopup("plotterChooser") != nullptr);
        QVERIFY(rig->findItemByText("Accelerometer Line Series "));
        QVERIFY(plots->pickInChooser({}));
        QVERIFY(OrvelPlotPage::charts(page).isEmpty());
        QVERIFY(itemsNamed(childNamed(page, "plotColumn"), "plotter").isEmpty());
    }

    // ---- component checks ------------------------------------------------------------------
    // The page's parts that no ORVEL screen reaches: each is reached from
    // another edition's screen (named at the check) or is the page's own
    // guard; they run on a page made here for a measurement made here.

    // A screen that gives the page its own list of levels (MERLA's detail
    // plot): a length not in the list goes to the list's first level on
    // zooming in and stays on zooming out. The ORVEL page keeps the default
    // list, whose steps the zoom buttons test below walks.
    void zoomLevelsOfAScreensOwnList_data()
    {
        QTest::addColumn<bool>("zoomIn");
        QTest::addColumn<int>("expected");
        QTest::newRow("in") << true << 600;
        QTest::newRow("out") << false << 1000;
    }

    void zoomLevelsOfAScreensOwnList()
    {
        QFETCH(bool, zoomIn);
        QFETCH(int, expected);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        QCOMPARE(page->property("detailRangeLength").toInt(), 1000);
        page->setProperty("zoomLevels", QVariantList{600, 300, 30});
        page->setProperty("centerSampleNumber", 40000);
        page->setProperty("maxSampleNumber", 100000);
        call(page.get(), "changeZoom", {zoomIn});
        QCOMPARE(page->property("detailRangeLength").toInt(), expected);
        QCOMPARE(page->property("centerSampleNumber").toInt(), 40000);
        QVERIFY(rig->screenProblems().isEmpty());
    }

    // Live, the cursor stands at the right edge of the view and the view is
    // not held at the last sample. Live mode needs a streaming device, which
    // the simulated device does not offer.
    void liveCursorAtTheRightEdge()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "setMinMaxSampleNumber", {0, 99});
        page->setProperty("liveMode", true);
        QSignalSpy samples(page.get(), SIGNAL(newSampleNumber(int)));
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        call(page.get(), "setCenterSampleNumber", {900, true});
        QCOMPARE(page->property("centerSampleNumber").toInt(), 900);
        QCOMPARE(page->property("detailRangeLeft").toInt(), 400);
        QCOMPARE(page->property("detailRangeRight").toInt(), 1400);
        QCOMPARE(samples.count(), 1);
        QCOMPARE(samples.at(0).at(0).toInt(), 900 + 500 - 1);
        QCOMPARE(video.count(), 1);
        QCOMPARE(video.at(0).at(0).toDouble(), 900 / 64.0);
        page->setProperty("liveMode", false);
    }

    // Automatic down-sampling is switched on only by MERLA's detail plot:
    // one sample of a line per pixel of the plot area.
    void automaticDownsamplingFollowsThePlotWidth()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        QQuickItem* plot = plotItem(kLinePlot, page.get());
        QVERIFY(plot);
        auto* a = qobject_cast<QtCharts::QLineSeries*>(plot->property("seriesA").value<QObject*>());
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot), 1, 1, "d1"});
        call(page.get(), "registerXYseries",
             {QVariant::fromValue<QObject*>(plot), QVariant::fromValue(QVariantList{QVariant::fromValue<QObject*>(a)}),
              "d1", int(Track::MS5637_PRESS), false, 0, 0, 1});
        QCOMPARE(call(page.get(), "downsamplingFor", {10000, 500}).toInt(), 20);
        page->setProperty("automaticDownsampling", true);
        page->setProperty("detailRangeLength", 10000);
        const double width = page->property("plotAreaWidth").toDouble();
        QVERIFY(width > 0);
        const QVariantList entries = page->property("lineSeriesEntries").toList();
        QCOMPARE(entries.first().toMap().value("Downsampling").toInt(), qMax(1, qRound(10000 / width)));
        delete plot;
        QCOMPARE(page->property("lineSeriesEntries").toList().size(), 0);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Closing a pie plot and a bar plot drops their entries: a later move
    // would otherwise refill series that no longer exist.
    void closedPieAndBarPlotsWereStillRefilled()
    {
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
        QCOMPARE(set->property("count").toInt(), 100);
        delete pie;
        delete bars;
        QCOMPARE(page->property("pieSeriesEntries").toList().size(), 0);
        QCOMPARE(page->property("barSetEntries").toList().size(), 0);
        QCOMPARE(page->property("plotterItems").toList().size(), 0);
        call(page.get(), "setCenterSampleNumber", {60, false});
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
        const QVariantMap entry{{"name", "Temperature Line Series "},
                                {"plotId", 16},
                                {"plotterType", 1},
                                {"qmlFileName", "TemperatureLineSeries.qml"},
                                {"deviceSerials", QVariantList{"d1"}},
                                {"selectedDevice", 0}};
        QVERIFY(writeFile(plotSetPath(),
                          QJsonDocument(QJsonObject::fromVariantMap({{"d1", QVariantMap{{"0", entry}}}})).toJson()));
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        page->setProperty("liveMode", live);
        QSignalSpy loaded(measurement, &Measurement::loadedMeasurementDataFromDisk);
        call(page.get(), "startSetupPlotter", {QVariant::fromValue<QObject*>(measurement), "d1"});
        QCOMPARE(page->property("deviceSerial").toString(), QString("d1"));
        QCOMPARE(page->property("measurementObj").value<QObject*>(), measurement);
        if (live)
            QCOMPARE(loaded.count(), 0);
        else
            QTRY_COMPARE(loaded.count(), 1);
        QTRY_COMPARE(bar->property("plotterController").value<QObject*>(), page.get());
        QCOMPARE(bar->property("measurementObj").value<QObject*>(), measurement);
        QCOMPARE(bar->property("detailRangeLength").toInt(), 1000);
        QCOMPARE(page->property("plotterItems").toList().size(), 1);
        QCOMPARE(page->property("plotSet").toMap().value("d1").toMap().size(), 1);
        // A later load of the data does not set the page up a second time.
        if (!live) {
            measurement->loadMeasurementDataFromDisk();
            QTRY_COMPARE(loaded.count(), 2);
            QCoreApplication::processEvents();
            QCOMPARE(page->property("plotterItems").toList().size(), 1);
        }
        page->setProperty("isClosing", true);
        page->setProperty("liveMode", false);
        page.reset();
        QFile::remove(plotSetPath());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void startSetupPlotterWithoutMeasurementSaysSo()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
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
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        call(page.get(), "setMinMaxSampleNumber", {0, 2000});
        call(page.get(), "setCenterSampleNumber", {100, false});
        QSignalSpy samples(page.get(), SIGNAL(newSampleNumber(int)));
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        QObject* timer = page->findChild<QObject*>("smoothTransitionTimer");
        QVERIFY(timer);
        call(page.get(), "smoothTransitionToSampleNumber", {900});
        QVERIFY(timer->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!timer->property("running").toBool(), 10000);
        QList<int> visited;
        for (const QList<QVariant>& args : samples)
            visited << args.at(0).toInt();
        QCOMPARE(visited, (QList<int>{100, 140, 180, 260, 500, 740, 820, 860, 900}));
        QCOMPARE(video.count(), 9);
        QCOMPARE(page->property("centerSampleNumber").toInt(), 900);
    }

    // A time offset moves the view to its sample without telling the video;
    // the bottom bar's cursor follows.
    void setTimeMovesToTheSampleOfTheOffset_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<int>("sample");
        QTest::newRow("2 s at 64 Hz") << 2000 << 128;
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
        call(page.get(), "setCenterSampleNumber", {500, false});
        QSignalSpy video(page.get(), SIGNAL(playerPosition(double)));
        call(page.get(), "setTime", {offsetMs});
        QCOMPARE(page->property("centerSampleNumber").toInt(), sample);
        QCOMPARE(video.count(), 0);
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QCOMPARE(bar->property("currentSampleNumber").toInt(), sample);
    }

    // Reached from the MERLA plot window only.
    void initMerlaShowsTheKitAndStopsPlayerControlsAndScaling()
    {
        KitModel* kits = rig->application()->getKitInMeasurementModel();
        QVERIFY(kits);
        auto kit = std::make_unique<MerlaKit>(0x77);
        kit->setKitAttribute(MerlaKit::ATTR_KIT_NAME, QStringLiteral("Kit of Anna"));
        kits->addKit(kit.get());
        auto dropKit = qScopeGuard([&] { kits->deleteKitByIdQML("77"); });
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        page->setProperty("selectedKitID", "77");
        QObject* bar = page->property("plotterBar").value<QObject*>();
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
        series->clear();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "requestReplot"));
        QTRY_COMPARE(series->count(), 100);
        call(page.get(), "unRegisterPlotter", {QVariant::fromValue<QObject*>(plot.get())});
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Annotations of the chosen device reach every plot item that shows
    // them, once a burst of moves has settled.
    void annotationsReachThePlotsAfterMoves()
    {
        measurement->insertUserAnnotationQml("d1", Track::USER_TAG_ONE, 30, {{"text", "start"}});
        measurement->insertUserAnnotationQml("d1", Track::USER_TAG_ONE, 70, {{"text", "end"}});
        auto dropAnnotations = qScopeGuard([&] { measurement->deleteAllUserAnnotations("d1", Track::USER_TAG_ONE); });
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        page->setProperty("annotationsDevice", "d1");
        std::unique_ptr<QQuickItem> plot(plotItem(kAnnotatedPlot, page.get()));
        QVERIFY(plot);
        call(page.get(), "registerPlotter", {QVariant::fromValue<QObject*>(plot.get()), 30, 4, "d1"});
        call(page.get(), "loadAnnotations");
        QVariantList shown = plot->property("annotationModel").toList();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).toMap().value("sampleNumber").toInt(), 30);
        QCOMPARE(shown.at(1).toMap().value("text").toString(), QString("end"));
        QVERIFY(plot->property("repositioned").toInt() >= 1);
        // Moves reposition at once and load the annotations anew after the
        // short settling time.
        plot->setProperty("annotationModel", QVariantList());
        const int repositioned = plot->property("repositioned").toInt();
        for (int centre : {40, 50, 60})
            call(page.get(), "setCenterSampleNumber", {centre, false});
        QVERIFY(plot->property("repositioned").toInt() >= repositioned + 3);
        QVERIFY(plot->property("annotationModel").toList().isEmpty());
        QTRY_COMPARE(plot->property("annotationModel").toList().size(), 2);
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
        const double yMaxBefore = bar->property("previewYMax").toDouble();
        call(page.get(), "loadPreviewSeries", {QVariant(), "d1", int(Track::MS5637_TEMP), 0, 99, 0, 0, 1});
        call(page.get(), "loadPreviewSeries", {QVariant::fromValue<QObject*>(series), "d1", 0, 0, 99, 0, 0, 1});
        QCOMPARE(series->count(), 0);
        QCOMPARE(bar->property("previewYMax").toDouble(), yMaxBefore);
        call(page.get(), "loadPreviewSeries",
             {QVariant::fromValue<QObject*>(series), "d1", int(Track::MS5637_TEMP), 0, 99, 0, 0, 2});
        QCOMPARE(series->count(), 50);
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
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("processed");
        QTest::addColumn<bool>("offered");
        // The measurement has pressure and temperature only.
        // clang-format off
        QTest::newRow("template")       << "Template"                    << true  << true  << false;
        QTest::newRow("video")          << "VideoPlotter"                << true  << true  << true;
        QTest::newRow("temperature")    << "Temperature Line Series "    << true  << true  << true;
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
        const QHash<int, QByteArray> roles = catalogue->roleNames();
        auto value = [&](int row, const char* role) {
            return catalogue->data(catalogue->index(row, 0), roles.key(role, -1));
        };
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
        setUpMeasurementForDevice(page.get(), "d2");
        QCOMPARE(value(row, "allNeeedTracksAvailable").toBool(), available && name != "Temperature Line Series ");
    }

    // An entry whose output track is missing queues its processor for each
    // device; one whose output exists queues nothing.
    void missingOutputsQueueTheirProcessor()
    {
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        setUpMeasurement(page.get());
        const QVariantMap entry{{"plotId", 23},
                                {"plotterType", 1},
                                {"qmlFileName", "NotHere.qml"},
                                {"processorIds", QVariantList{QVariantMap{{"ProcessorId", 11}}}},
                                {"outputTracks", QVariantList{QVariantMap{{"TrackId", int(Track::DSP_TEST)}}}},
                                {"deviceSerials", QVariantList{"d1"}},
                                {"selectedDevice", 0}};
        const int before = rig->logLines().filter("numer of processorJobs").size();
        call(page.get(), "addPlotterItem", {entry, false});
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 1);
        QVariantMap present = entry;
        present["outputTracks"] = QVariantList{QVariantMap{{"TrackId", int(Track::MS5637_PRESS)}}};
        call(page.get(), "addPlotterItem", {present, false});
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 1);
        // An entry that names no device stands for the page's device.
        QVariantMap noDevices = entry;
        noDevices.remove("deviceSerials");
        call(page.get(), "addPlotterItem", {noDevices, false});
        QCOMPARE(rig->logLines().filter("numer of processorJobs").size(), before + 2);
    }
};

QUELTO_TEST_CLASS(PlotterControllerTest)
#include "tst_PlotterController.moc"
