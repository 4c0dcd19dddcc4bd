// The 3D and video plot items added through the real plotter controller page
// of the real application (its screen manager and types): they sit in the
// row above the line plots, take the cursor on every move of the view, keep
// updating after a neighbour closed, and the video plot and the view move
// each other by the mapping's offset.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VideoMapping.h"
#include "Gui/PlotterBackend.h"
#include "Quelto.h"
#include "TestVideo.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuaternion>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurementId = 0x5eed3d;
// Written as "d1" wherever the page or a plot entry names the device; the texts below must change
// with this number.
constexpr quint64 kDevice = 0xd1;
constexpr quint32 kSamples = 2000;
// Lies well inside the range and away from 500, the sample the test later uses for an unturned
// view.
constexpr quint32 kTurnedSample = 1000;

const QQuaternion& knownTurn()
{
    static const QQuaternion turn = QQuaternion::fromEulerAngles(15, -35, 25);
    return turn;
}

} // namespace

// One application and one measurement, set up in initTestCase(), serve all tests here. Each test
// creates its own controller page and lets it go at its end, so plots do not carry over, while
// tracks and video mappings do.
class Plots3DOnControllerTest : public QObject
{
    Q_OBJECT
    QTemporaryDir screensFolder;
    // Declared before the rig, so that the folder is removed after the application that may still
    // have the video open.
    QTemporaryDir videos;
    QString videoPath;
    QString noVideoReason;
    std::unique_ptr<ScreenRig> rig;
    // Borrowed from the application's measurement controller and not deleted here; it is of no use
    // once the rig has been reset.
    Measurement* measurement = nullptr;

    // Calls a QML function by name with at most four arguments; further ones are ignored. If the
    // call fails, it logs the name and returns an empty QVariant, which callers turn into a null
    // pointer and catch with their checks.
    static QVariant call(QObject* object, const char* function, const QVariantList& args = {})
    {
        QVariant result;
        // Slots left at their default count as absent, so one invokeMethod call serves any number
        // of arguments from none to four.
        QGenericArgument a[4];
        for (int i = 0; i < args.size() && i < 4; ++i)
            a[i] = Q_ARG(QVariant, args.at(i));
        if (!QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]))
            qWarning() << "no function" << function;
        return result;
    }

    // Writes the same value at sample numbers 0 to 1999, so a cross keeps its lengths wherever the
    // cursor goes and its rotation alone tells samples apart.
    void addScalar(Track::TrackIDs id, double value)
    {
        Track* track = measurement->AddTrackFromID(kDevice, id, 0);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (quint32 n = 0; n < kSamples; ++n) {
            // Numbers and values are parallel lists: entry i of one belongs to entry i of the
            // other, so append to both.
            run.numbers.append(n);
            run.values.append(value);
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    }

    QObject* controllerPage()
    {
        // Loaded from the application's own resources on its own engine, so the page finds the
        // types and context objects it has there.
        QQmlComponent component(rig->engine(), QUrl(QStringLiteral("qrc:/qml/PlotterController.qml")));
        QObject* page = component.create(rig->engine()->rootContext());
        if (!page) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        auto* item = qobject_cast<QQuickItem*>(page);
        // Makes the page visible in the window but does not pass on ownership: the caller holds
        // the returned object and must delete it.
        item->setParentItem(rig->window()->contentItem());
        item->setSize(QSizeF(1200, 800));
        page->setProperty("deviceSerial", QStringLiteral("d1"));
        page->setProperty("measurementObj", QVariant::fromValue(measurement));
        // Both ends are sample numbers, so the upper one is 1999 and not the count of 2000.
        call(page, "setMinMaxSampleNumber", {0, int(kSamples - 1)});
        return page;
    }

    // The scenes draw into their textures a frame or two after a change.
    void letFramesPass()
    {
        for (int frame = 0; frame < 5; ++frame) {
            // The spy is set up before the update is requested, so a quick frame is not missed.
            QSignalSpy swapped(rig->window(), &QQuickWindow::frameSwapped);
            rig->window()->update();
            // A window that delivers no frame within two seconds ends the wait quietly; the checks
            // that follow decide whether the picture is good.
            if (!swapped.wait(2000))
                break;
        }
    }

    // Builds the description addPlotterItem expects. The file serves as the display name too, and
    // the processor and output lists stay empty because the tracks are already stored.
    static QVariantMap entry(const QString& file, int plotId, int plotterType)
    {
        return QVariantMap{{"name", file},
                           {"plotId", plotId},
                           {"qmlFileName", file},
                           {"plotterType", plotterType},
                           {"deviceSerials", QVariantList{"d1"}},
                           {"selectedDevice", 0},
                           {"deviceLabel", "d1"},
                           {"processorIds", QVariantList{}},
                           {"outputTracks", QVariantList{}}};
    }

    static QQuaternion crossTurn(QObject* accelerationPlot)
    {
        QObject* scene = accelerationPlot->property("scene").value<QObject*>();
        const QVariantList crosses = scene->property("crosses").toList();
        // The all-zero quaternion stands for a missing cross. It equals neither the known turn nor
        // the identity, whose scalar is 1, so both comparisons in the test fail on it.
        return crosses.isEmpty() ? QQuaternion(0, 0, 0, 0)
                                 : crosses.first().value<QObject*>()->property("rotation").value<QQuaternion>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(screensFolder.isValid());
        QVERIFY(videos.isValid());
        // An empty path means that there is no video; the reason is kept for the video test, so
        // the scene test can run regardless.
        videoPath = makeTestVideo(videos.path(), &noVideoReason);
        QDir().mkpath(screensFolder.path() + "/ORVEL");
        // The minimal main window has to be on disk before the rig starts, since the screens are
        // loaded from this folder.
        QVERIFY(writeFile(screensFolder.path() + "/ORVEL/main.qml",
                          "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                          "Window { visible: true; width: 1200; height: 800; color: \"white\" }\n"));
        ScreenRig::Options options;
        options.screensBaseUrl = QUrl::fromLocalFile(screensFolder.path() + "/").toString();
        rig.reset(new ScreenRig(options));
        QUELTO_START_SCREENS(*rig);
        measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(kMeasurementId);
        QVERIFY(measurement);
        measurement->setSamplingRate(64);
        measurement->addDeviceToMeasurement(kDevice);
        Track* quats = measurement->AddTrackFromID(kDevice, Track::DSP_QUAT_MADGWICK, 0);
        for (quint32 n = 0; n < kSamples; ++n) {
            // Identity everywhere except at sample 1000, so a plot shows the known turn only if it
            // really took that cursor position.
            const QQuaternion q = n == kTurnedSample ? knownTurn() : QQuaternion();
            quats->AddVectorSample(n, QList<double>{q.scalar(), q.x(), q.y(), q.z()});
        }
        quats->saveAndReleaseData();
        addScalar(Track::MPU9250_ACC_X_RAW, 0.5);
        addScalar(Track::MPU9250_ACC_Y_RAW, -1);
        addScalar(Track::MPU9250_ACC_Z_RAW, 1.5);
        addScalar(Track::ACC_X_EARTH_REF, 0);
        addScalar(Track::ACC_Y_EARTH_REF, 0);
        addScalar(Track::ACC_Z_EARTH_REF, 1);
    }

    void cleanupTestCase()
    {
        // The application goes first, then the storage threads are drained of what it left behind.
        rig.reset();
        drainStorageThreads();
    }

    void scenesFollowTheViewAndOutliveAClosedNeighbour()
    {
        // Holds the page for the length of the test. It is declared before the plot pointers,
        // which point to objects the page created.
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        QObject* orientation = call(page.get(), "addPlotterItem",
                                    {entry("OrientationQueltotePlot3D.qml", PlotterBackend::KOrientationDSPMadgwick,
                                           PlotterBackend::K3DScene),
                                     false})
                                   .value<QObject*>();
        QObject* acceleration = call(page.get(), "addPlotterItem",
                                     {entry("AccelerationEarthReferenced3D.qml",
                                            PlotterBackend::KaccXYZrotationEarthReference, PlotterBackend::K3DScene),
                                      false})
                                    .value<QObject*>();
        QVERIFY(orientation && acceleration);
        // Both in the row above the line plots, which shows now.
        auto* row = rig->findItem("plotRow");
        QVERIFY(row && row->isVisible());
        // Being a child of the row item is what places a plot above the line plots, so the parent
        // is compared and not a position.
        QCOMPARE(qobject_cast<QQuickItem*>(orientation)->parentItem(), row);
        QCOMPARE(qobject_cast<QQuickItem*>(acceleration)->parentItem(), row);
        // One call on the page has to reach both plots; the checks below read the number and the
        // rotation from each side.
        call(page.get(), "setCenterSampleNumber", {int(kTurnedSample), false});
        QCOMPARE(orientation->property("sampleNumber").toInt(), int(kTurnedSample));
        QVERIFY(qFuzzyCompare(orientation->property("rotation").value<QQuaternion>(), knownTurn()));
        QCOMPARE(orientation->property("pitch").toDouble(), double(knownTurn().toEulerAngles().x()));
        QVERIFY(qFuzzyCompare(crossTurn(acceleration), knownTurn()));
        // The property values are right at once, but the scenes draw later, so frames must pass
        // before the picture is taken.
        letFramesPass();
        rig->screenshot("orientation_and_acceleration");
        // The scene itself drew: its model, dots and texts over the background.
        const QImage shot(rig->lastScreenshotPath());
        auto* scene = orientation->findChild<QQuickItem*>("orientationScene");
        QVERIFY(scene);
        const QRect area = scene->mapRectToScene(QRectF(0, 0, scene->width(), scene->height())).toRect();
        QSet<QRgb> colours;
        for (int y = area.top(); y < area.bottom(); y += 2)
            for (int x = area.left(); x < area.right(); x += 2)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 3, "the scene drew nothing");
        // Closing the orientation plot unregisters it; the other one goes on.
        QQuickItem* close = nullptr;
        // The name may match more than one item below the plot; the loop keeps the last one found,
        // and the check below catches the case of none.
        for (QQuickItem* child : orientation->findChildren<QQuickItem*>("menuCollapserClose"))
            close = child;
        QVERIFY(close);
        QVERIFY(rig->click(close));
        // The page's list must shrink to the acceleration plot before the cursor moves again,
        // otherwise the closed plot could still be addressed.
        QTRY_COMPARE(page->property("plotterItems").toList().size(), 1);
        call(page.get(), "setCenterSampleNumber", {500, false});
        QCOMPARE(acceleration->property("sampleNumber").toInt(), 500);
        // Sample 500 is unturned and 1000 is turned. Going to one and back to the other shows that
        // the rotation is updated and not left over from before the close.
        QVERIFY(qFuzzyCompare(crossTurn(acceleration), QQuaternion()));
        call(page.get(), "setCenterSampleNumber", {int(kTurnedSample), false});
        QVERIFY(qFuzzyCompare(crossTurn(acceleration), knownTurn()));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The real page's cursor seeks the video by the offset and the playing
    // video moves the page's view, in samples at the measurement's rate.
    void videoAndViewMoveEachOther()
    {
        // A reason starting with "Not run:" skips the test; an empty path with any other reason is
        // a failure.
        if (videoPath.isEmpty() && noVideoReason.startsWith("Not run:"))
            QSKIP(qPrintable(noVideoReason));
        QVERIFY2(!videoPath.isEmpty(), qPrintable(noVideoReason));
        measurement->addVideoMapping(QUrl::fromLocalFile(videoPath));
        // Index 0 is the mapping just added, as the measurement had none before.
        VideoMapping* mapping = measurement->getVideoMapping(0);
        QVERIFY(mapping);
        // In milliseconds, video time minus view time. It is set before the page exists, so the
        // plot starts out with it.
        mapping->setOffset(2000);
        std::unique_ptr<QObject> page(controllerPage());
        QVERIFY(page);
        QObject* video =
            call(page.get(), "addPlotterItem",
                 {entry("VideoPlotter.qml", PlotterBackend::KVideoPlotter, PlotterBackend::KVideoPlotterType), false})
                .value<QObject*>();
        QVERIFY(video);
        // The plot must use the measurement's own mapping object, not a copy, for the offset to be
        // shared.
        QCOMPARE(video->property("videoMapping").value<QObject*>(), mapping);
        // Loading the video takes time and a seek needs a ready player, hence the longer limit of
        // ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(video->property("playerReady").toBool(), 10000);
        QObject* player = video->property("player").value<QObject*>();
        // The view at 10 s: the video at 12 s.
        call(page.get(), "setCenterSampleNumber", {640, true});
        // Sample 640 at 64 Hz is 10000 ms; adding the offset of 2000 gives 12000. The 100 ms of
        // slack allow for a seek that does not land exactly.
        QTRY_VERIFY2(qAbs(player->property("position").toLongLong() - 12000) <= 100,
                     qPrintable(player->property("position").toString()));
        // The video at 15 s: the view at 13 s, 832 samples at 64 Hz.
        QVERIFY(QMetaObject::invokeMethod(player, "seek", Q_ARG(int, 15000)));
        // The other direction: 15000 - 2000 = 13000 ms, and 13 s at 64 Hz is sample 832. Seven
        // samples are about 109 ms, roughly the same slack as above.
        QTRY_VERIFY2(qAbs(page->property("centerSampleNumber").toInt() - 832) <= 7,
                     qPrintable(page->property("centerSampleNumber").toString()));
        letFramesPass();
        rig->screenshot("video");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(Plots3DOnControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Plots3DOnController.moc"
