// The ORVEL plot page reached as a user reaches it, on the real application
// with a simulated device on a pseudo-terminal: a measurement recorded and
// uploaded through its tiles, opened again from the measurement list, its
// device's eye pressed, a plotter picked in the chooser by a click, and the
// recorded curve looked for in the pixels of the plot area.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/OrvelPlotPage.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x0e1c0de6ULL;

} // namespace

class PlotterOnScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvelTrianglePlots> run;
    ScreenRig* rig = nullptr;
    OrvelPlotPage* plots = nullptr;

    SimulatedDevice* device() const { return rig->device(); }
    QQuickItem* openPlotPage(Measurement* measurement) { return plots->open(measurement); }
    QObject* shownPopup(const QString& name) const { return plots->shownPopup(name); }
    Measurement* recordAndUpload(const QString& name) { return plots->recordAndUpload(name); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        run = startOrvelTrianglePlots(kSerial, {}, &why);
        QVERIFY2(run, qPrintable(why));
        rig = run->rig.get();
        plots = run->plots.get();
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
        plots = nullptr;
        rig = nullptr;
        run.reset();
    }

    // The chooser of a plot page with nothing stored opens by itself; the
    // accelerometer plot picked there draws the recorded triangle: its
    // line's colour fills a good part of the plot area from top to bottom.
    // The chooser listed nothing while the page handed it its catalogue
    // under another name than the one it reads.
    void chooserWasEmptyPickedPlotterDrawsTheRecordedCurve()
    {
        Measurement* m = recordAndUpload("Triangle");
        QVERIFY(m);
        QQuickItem* page = openPlotPage(m);
        QVERIFY(page);

        QTRY_VERIFY(rig->findItemByText("Available Plotters"));
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = rig->findItemByText("Accelerometer Line Series ")) != nullptr);
        // Offered for the raw accelerations it has; the gyroscope's too, the
        // temperature's not: nothing of it was recorded.
        QVERIFY(rig->findItemByText("Gyroscope Line Series "));
        QVERIFY(!rig->findItemByText("Temperature Line Series "));
        rig->screenshot("chooser");
        QVERIFY(rig->click(card));
        QObject* chooser = shownPopup("plotterChooser");
        QVERIFY(chooser);
        QVERIFY(rig->click(chooser->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());

        QQuickItem* chart = nullptr;
        QTRY_VERIFY((chart = childNamed(childNamed(page, "plotColumn"), "plotter")) != nullptr && chart->isVisible());
        QQuickItem* plot = chart->parentItem();
        while (plot != nullptr && !plot->property("createdSeries").isValid())
            plot = plot->parentItem();
        QVERIFY(plot);
        const QVariantList series = plot->property("createdSeries").toList();
        QVERIFY(!series.isEmpty());
        const QColor colour = series.first().value<QObject*>()->property("color").value<QColor>();
        const QRect area = chart->mapRectToScene(chart->property("plotArea").toRectF()).toRect();
        QVERIFY(area.width() > 200 && area.height() > 100);
        // The view starts centred on sample 0: the samples fill its right
        // half, the triangle going from the bottom of the plot to its top.
        PixelExtent drawn;
        const bool shown = QTest::qWaitFor(
            [&] {
                drawn = pixelsOf(rig->window()->grabWindow(), area, colour);
                return drawn.right - drawn.left > area.width() * 4 / 10
                       && drawn.bottom - drawn.top > area.height() * 7 / 10 && drawn.pixels > area.width();
            },
            QUELTO_TRY_TIMEOUT_MS);
        rig->screenshot("recorded_curve");
        QVERIFY2(shown, qPrintable(drawn.describe(colour, area)));
        QVERIFY2(drawn.left > area.center().x() - area.width() / 10, qPrintable(QString::number(drawn.left)));

        // The page made the plot for the measurement's device: three raw
        // accelerations recorded, each of its axes' series filled.
        QCOMPARE(plot->property("deviceSerial").toString(), page->property("deviceSerial").toString());
        QCOMPARE(series.size(), 6);
        const auto filledCount = [&series] {
            int n = 0;
            for (const QVariant& s : series)
                n += s.value<QObject*>()->property("count").toInt() > 0 ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(filledCount(), 3);
        // The recording's range reaches the bottom bar's end labels.
        const int last = int(m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW)) - 1;
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        QCOMPARE(bar->property("maxSampleNumber").toInt(), last);
        const QDateTime lastTime = m->getSampleDateTime(last, false).toLocalTime();
        QCOMPARE(bar->findChild<QObject*>("stopLabel")->property("text").toString(), lastTime.toString("dd.MM.yy"));
        QCOMPARE(bar->findChild<QObject*>("stopTimeLabel")->property("text").toString(), lastTime.toString("hh:mm:ss"));
        // The chart shows the page's view; Ctrl and the wheel over it zoom
        // the page's view in by a hundred samples each side, around the
        // same centre.
        QObject* sampleAxis = chart->property("xAxisSample").value<QObject*>();
        const int centre = page->property("centerSampleNumber").toInt();
        const int length = page->property("detailRangeLength").toInt();
        QCOMPARE(sampleAxis->property("min").toInt(), centre - length / 2);
        QCOMPARE(sampleAxis->property("max").toInt(), centre + length / 2);
        const QPointF at = chart->mapToScene(QPointF(chart->width() / 2, chart->height() / 2));
        QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(rig->window(), &wheel);
        QTRY_COMPARE(page->property("detailRangeLength").toInt(), length - 200);
        QCOMPARE(page->property("centerSampleNumber").toInt(), centre);
        QTRY_COMPARE(sampleAxis->property("min").toInt(), centre - (length - 200) / 2);

        // The plot's close button takes it off the page and out of the
        // page's refills.
        QQuickItem* close = nullptr;
        for (QQuickItem* child : plot->findChildren<QQuickItem*>("menuCollapserClose"))
            close = child;
        QVERIFY(close);
        QVERIFY(rig->click(close));
        QTRY_VERIFY(page->property("lineSeriesEntries").toList().isEmpty());
        QTRY_VERIFY(childNamed(childNamed(page, "plotColumn"), "plotter") == nullptr);
    }

    // The bottom bar's preview draws the recording's accelerations: the
    // details screen gave the bar its range before its preview tracks, and
    // the bar loaded its preview only when its range changed, so it stayed
    // empty on every page the screen opened.
    void previewStayedEmptyOnThePlotPage()
    {
        Measurement* m = recordAndUpload("Preview");
        QVERIFY(m);
        QQuickItem* page = openPlotPage(m);
        QVERIFY(page);
        QObject* chooser = nullptr;
        QTRY_VERIFY((chooser = shownPopup("plotterChooser")) != nullptr && chooser->property("opened").toBool());
        QVERIFY(rig->click(chooser->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());

        QObject* bar = page->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        auto* preview = bar->findChild<QQuickItem*>("previewChart");
        QVERIFY(preview && preview->isVisible());
        // Three series, each holding points of its recorded track.
        const auto filled = [bar] {
            int n = 0;
            for (const QVariant& s : bar->property("previewTrackSeries").toList())
                n += s.value<QObject*>()->property("count").toInt() > 0 ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(filled(), 3);
        // The x acceleration's triangle drawn in its colour where the view's
        // range is not covered, from near the bottom of the preview to near
        // its top.
        const QColor colour("#00bcd4");
        const QRect area = preview->mapRectToScene(preview->property("plotArea").toRectF()).toRect();
        QVERIFY(area.width() > 100 && area.height() > 20);
        PixelExtent drawn;
        const bool shown = QTest::qWaitFor(
            [&] {
                drawn = pixelsOf(rig->window()->grabWindow(), area, colour);
                return drawn.pixels > 0 && drawn.bottom - drawn.top > area.height() / 2;
            },
            QUELTO_TRY_TIMEOUT_MS);
        rig->screenshot("plot_page_preview");
        QVERIFY2(shown, qPrintable(drawn.describe(colour, area)));
    }

    // The chooser the plot page opens offers a card only for the entries
    // of its catalogue marked for selection (the template row and plots of
    // tracks never recorded get none), with the measurement's device; a
    // click on a card hands that entry and its row on, and the page adds
    // the plot and writes it into the measurement's stored plot set.
    void chooserListsSelectableEntriesAndThePickIsStored()
    {
        Measurement* m = recordAndUpload("Gyro pick");
        QVERIFY(m);
        QQuickItem* page = openPlotPage(m);
        QVERIFY(page);
        QObject* chooser = nullptr;
        QTRY_VERIFY((chooser = shownPopup("plotterChooser")) != nullptr && chooser->property("opened").toBool());
        QVERIFY(rig->findItemByText("Accelerometer Line Series "));
        QVERIFY(rig->findItemByText("Gyroscope Line Series "));
        QVERIFY(rig->findItemByText("Template") == nullptr);
        QVERIFY(rig->findItemByText("Temperature Line Series ") == nullptr);
        const QStringList shown = rig->shownTexts();
        for (const char* text : {"Available Plotters", "Device:", "Done"})
            QVERIFY2(shown.contains(text), text);
        rig->screenshot("plotter_chooser");

        // The page's plot sets of the measurement, one file per device.
        const QDir store(QueltoHelper::getInstance()->getJsObjectPath());
        const QStringList setNames{m->generateFileName() + "PlotterSettings*"};
        QVERIFY(store.entryList(setNames, QDir::Files).isEmpty());
        QSignalSpy added(chooser, SIGNAL(addPlotter(QVariant, int)));
        QVERIFY(rig->click(rig->findItemByText("Gyroscope Line Series ")));
        QTRY_COMPARE(added.count(), 1);
        // The row of the gyroscope's entry in the catalogue.
        QCOMPARE(added.first().at(1).toInt(), 6);
        QVERIFY(rig->click(chooser->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());

        QQuickItem* chart = nullptr;
        QTRY_VERIFY((chart = childNamed(childNamed(page, "plotColumn"), "plotter")) != nullptr && chart->isVisible());
        QTRY_COMPARE(store.entryList(setNames, QDir::Files).size(), 1);
        QFile file(store.filePath(store.entryList(setNames, QDir::Files).first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QVariantMap set = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
        QCOMPARE(set.size(), 1);
        const QVariantMap entries = set.first().toMap();
        QCOMPARE(entries.size(), 1);
        const QVariantMap entry = entries.first().toMap();
        QCOMPARE(entry.value("name").toString(), QStringLiteral("Gyroscope Line Series "));
        QCOMPARE(entry.value("plotId").toInt(), 2);
        QCOMPARE(entry.value("qmlFileName").toString(), QStringLiteral("GyroLineSeries.qml"));
    }
};

QUELTO_TEST_CLASS(PlotterOnScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotterOnScreens.moc"
