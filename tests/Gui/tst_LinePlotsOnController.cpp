// Line plots added through the real plotter controller page of the real
// application: the controller creates the plot item from its catalogue
// entry, the plot registers its series, the view move fills them through the
// plotting back end on the pool, and closing the plot unregisters it.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurementId = 0x5eed02;
constexpr quint64 kDevice = 0xd1;
constexpr quint32 kSamples = 2000;

} // namespace

class LinePlotsOnControllerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir screensFolder;
    std::unique_ptr<ScreenRig> rig;
    Measurement* measurement = nullptr;

    static QVariant call(QObject* object, const char* function, const QVariantList& args = {})
    {
        QVariant result;
        QGenericArgument a[4];
        for (int i = 0; i < args.size() && i < 4; ++i)
            a[i] = Q_ARG(QVariant, args.at(i));
        if (!QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]))
            qWarning() << "no function" << function;
        return result;
    }

    void addTrack(Track::TrackIDs id, int k)
    {
        Track* track = measurement->AddTrackFromID(kDevice, id, 0);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (quint32 n = 0; n < kSamples; ++n) {
            run.numbers.append(n);
            run.values.append((k + 1) * std::sin(n / 40.0 + k));
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }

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

private slots:
    void initTestCase()
    {
        QVERIFY(screensFolder.isValid());
        QDir().mkpath(screensFolder.path() + "/ORVEL");
        QVERIFY(writeFile(screensFolder.path() + "/ORVEL/main.qml",
                          "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                          "Window { visible: true; width: 1000; height: 700; color: \"white\" }\n"));
        ScreenRig::Options options;
        options.screensBaseUrl = QUrl::fromLocalFile(screensFolder.path() + "/").toString();
        // The program writes these defaults at start, the rig does not.
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        rig.reset(new ScreenRig(options));
        QUELTO_START_SCREENS(*rig);
        measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(kMeasurementId);
        QVERIFY(measurement);
        measurement->setSamplingRate(64);
        measurement->addDeviceToMeasurement(kDevice);
        addTrack(Track::MPU9250_ACC_X_RAW, 0);
        addTrack(Track::MPU9250_ACC_Y_RAW, 1);
        addTrack(Track::MPU9250_ACC_Z_RAW, 2);
        addTrack(Track::MS5637_TEMP, 3);
    }

    void cleanupTestCase()
    {
        rig.reset();
        drainStorageThreads();
    }

    // The accelerometer plot is met through the plot page's chooser on a
    // recorded measurement (tst_PlotterOnScreens); the simulated device
    // there records no temperature, whose single-series plot is made here
    // from its catalogue entry.
    void addedLinePlotIsFilledAndUnregistersWhenClosed_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("plotId");
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("filled");
        QTest::newRow("temperature") << "TemperatureLineSeries.qml" << 16 << 1 << 1;
    }

    void addedLinePlotIsFilledAndUnregistersWhenClosed()
    {
        QFETCH(QString, file);
        QFETCH(int, plotId);
        QFETCH(int, series);
        QFETCH(int, filled);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        page->setProperty("deviceSerial", QStringLiteral("d1"));
        page->setProperty("measurementObj", QVariant::fromValue(measurement));
        call(page.get(), "setMinMaxSampleNumber", {0, int(kSamples - 1)});
        // The range reaches the bottom bar's end labels, not only its numbers.
        QObject* bar = page->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        QCOMPARE(bar->property("maxSampleNumber").toInt(), int(kSamples - 1));
        const QDateTime last = measurement->getSampleDateTime(kSamples - 1, false).toLocalTime();
        QCOMPARE(bar->findChild<QObject*>("stopLabel")->property("text").toString(), last.toString("dd.MM.yy"));
        QCOMPARE(bar->findChild<QObject*>("stopTimeLabel")->property("text").toString(), last.toString("hh:mm:ss"));
        const QVariantMap entry{{"name", file},
                                {"plotId", plotId},
                                {"qmlFileName", file},
                                {"plotterType", 1},
                                {"deviceSerials", QVariantList{"d1"}},
                                {"selectedDevice", 0},
                                {"deviceLabel", "d1"},
                                {"processorIds", QVariantList{}},
                                {"outputTracks", QVariantList{}}};
        QObject* plot = call(page.get(), "addPlotterItem", {entry, false}).value<QObject*>();
        QVERIFY(plot);
        QCOMPARE(plot->property("deviceSerial").toString(), QString("d1"));
        call(page.get(), "setCenterSampleNumber", {1000, false});
        const QVariantList made = plot->property("createdSeries").toList();
        QCOMPARE(made.size(), series);
        auto filledCount = [&made] {
            int n = 0;
            for (const QVariant& s : made)
                n += s.value<QObject*>()->property("count").toInt() > 0 ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(filledCount(), filled);
        // The view of 1000 samples around 1000, with the spare points.
        QObject* chart = plot->property("plotter").value<QObject*>();
        QObject* sampleAxis = chart->property("xAxisSample").value<QObject*>();
        QCOMPARE(sampleAxis->property("min").toInt(), 500);
        QCOMPARE(sampleAxis->property("max").toInt(), 1500);
        // Ctrl + wheel's zoom step reaches the controller through the frame.
        QVERIFY(QMetaObject::invokeMethod(chart, "doZoomXIn"));
        QCOMPARE(page->property("detailRangeLength").toInt(), 800);
        QCOMPARE(page->property("centerSampleNumber").toInt(), 1000);
        // The chart draws its axes into a texture a frame or two after a
        // change: let a few frames pass before the picture.
        for (int frame = 0; frame < 3; ++frame) {
            QSignalSpy swapped(rig->window(), &QQuickWindow::frameSwapped);
            rig->window()->update();
            if (!swapped.wait(2000))
                break;
        }
        rig->screenshot(QFileInfo(file).baseName());
        QVERIFY(ScreenRig::hasSeveralColours(QImage(rig->lastScreenshotPath())));
        // The close button destroys the item, which unregisters it.
        QQuickItem* close = nullptr;
        for (QQuickItem* child : plot->findChildren<QQuickItem*>("menuCollapserClose"))
            close = child;
        QVERIFY(close);
        QVERIFY(rig->click(close));
        QTRY_VERIFY(page->property("lineSeriesEntries").toList().isEmpty());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(LinePlotsOnControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LinePlotsOnController.moc"
