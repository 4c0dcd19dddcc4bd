// The video plot in the real declarative engine with the real media player
// over GStreamer, on a short video made at test time: the plot cursor seeks
// the video by the offset, the playing video moves the plot, the offset
// buttons and field, the stored offset, and files that cannot be played.
// A stand-in for the plotter controller records the times it is sent.
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VideoMapping.h"
#include "PlotterQml.h"
#include "TestVideo.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const char kHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    visible: true
    width: 1000
    height: 430
    color: "white"
    property var measurement: null
    property var item: null
    property alias host: controller

    Item {
        id: controller
        anchors.fill: parent
        property var times: []
        signal playerPosition(real seconds)
        signal keyPress(var event)
        function setTime(ms) { times = times.concat([ms]) }
        function registerXYseries() {}
        function unRegisterPlotter(plotter) {}
        Column {
            id: plots
            width: parent.width
        }
        function add() {
            var component = Qt.createComponent("Screens/Plotters/VideoPlotter.qml")
            if (component.status !== Component.Ready) {
                console.warn(component.errorString())
                return null
            }
            item = component.createObject(plots, { "measurementObject": measurement, "modelEntry": ({}) })
            return item
        }
    }
}
)";

// Expected duration in milliseconds. The cases need it above 15000, the furthest plain seek, and
// below 32000, so that the "past the end" row really overshoots.
constexpr int kVideoMs = kTestVideoMs;
// A seek lands on a frame: 10 frames a second.
constexpr qint64 kFrameMs = 100;

} // namespace

// The video file is made once and shared by the test functions, while the fixture, the engine and
// the window are new for each of them. Tests add a plot, wait until its player is ready, then
// drive it from either side: through the controller's signals or through the player itself.
class VideoPlotterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir videos;
    QString videoPath;
    std::unique_ptr<ProcessingFixture> fixture;
    std::unique_ptr<PlotterQml> qml;
    // Declared last so that it is also destroyed first: the plot in this window uses the engine
    // and the fixture's measurement.
    std::unique_ptr<QObject> host;

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(host.get()); }
    QObject* controller() const { return host->property("host").value<QObject*>(); }

    // The plot with the measurement's video mapping on the given file.
    QObject* addPlot(const QString& file, int offset)
    {
        fixture->measurement()->addVideoMapping(QUrl::fromLocalFile(file));
        VideoMapping* mapping = fixture->measurement()->getVideoMapping(0);
        if (!mapping)
            return nullptr;
        // The offset is in milliseconds and is added to the plot time to get the video position:
        // with 2000, plot second 10 is video position 12000. It is set before the plot exists, so
        // the plot starts with it.
        mapping->setOffset(offset);
        host.reset(qml->create(kHost));
        if (!host)
            return nullptr;
        // Must come before add(), which passes the window's measurement to the new plot as an
        // initial property.
        host->setProperty("measurement", QVariant::fromValue(fixture->measurement()));
        QVariant made;
        // Functions written in QML return a QVariant to C++, so the result is unpacked afterwards.
        // A null from add() becomes a null pointer, which callers check.
        QMetaObject::invokeMethod(controller(), "add", Q_RETURN_ARG(QVariant, made));
        return made.value<QObject*>();
    }

    static QObject* player(QObject* plot) { return plot->property("player").value<QObject*>(); }
    static qint64 position(QObject* plot) { return player(plot)->property("position").toLongLong(); }
    static bool playing(QObject* plot)
    {
        return player(plot)->property("playbackState").toInt() == 1; // MediaPlayer.PlayingState
    }

    QVariantList times() const { return controller()->property("times").toList(); }

    void plotMovesTo(double seconds)
    {
        // Emits the QML signal by name. It carries seconds, while the times recorded by setTime()
        // and the offsets are milliseconds.
        QMetaObject::invokeMethod(controller(), "playerPosition", Q_ARG(double, seconds));
    }

    // Also items made by repeaters, which are not children of the plot.
    static QQuickItem* findItem(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        // The root itself can match. The search goes depth first, so with duplicate names the
        // first one found in child order wins.
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    // A failed check in here returns from this helper only: the test is marked as failed, but the
    // calling test function carries on with its next line.
    void click(QObject* plot, const char* name)
    {
        QQuickItem* item = findItem(qobject_cast<QQuickItem*>(plot), QLatin1String(name));
        QVERIFY2(item, name);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // Clicks the centre of the item. Scene coordinates are the window's own, which
        // mouseClick() expects, so the item has to lie within the visible window.
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // The tolerance is inclusive: 12100 is near 12000 with the default of one frame, 12101 is not.
    static bool near(qint64 a, qint64 b, qint64 tolerance = kFrameMs) { return qAbs(a - b) <= tolerance; }

// A macro rather than a method, so that a timeout returns from the test function itself and
// nothing is sought in a player that is not ready.
#define WAIT_READY(plot) QTRY_VERIFY_WITH_TIMEOUT((plot)->property("playerReady").toBool(), 10000)

private slots:
    void initTestCase()
    {
        // As the screen manager registers it for the screens.
        qRegisterMetaType<VideoMapping*>("VideoMapping*");
        QVERIFY(videos.isValid());
        QString whyNot;
        videoPath = makeTestVideo(videos.path(), &whyNot);
        // Only a reason starting with "Not run:" skips the tests. An empty path with another
        // reason is a failure in the check below.
        if (videoPath.isEmpty() && whyNot.startsWith("Not run:"))
            QSKIP(qPrintable(whyNot));
        QVERIFY2(!videoPath.isEmpty(), qPrintable(whyNot));
    }

    void init()
    {
        fixture = std::make_unique<ProcessingFixture>();
        fixture->measurement()->setSamplingRate(64);
        qml = std::make_unique<PlotterQml>();
    }

    void cleanup()
    {
        // The window goes first, while its engine and measurement still exist. The problems are
        // read after that, so those raised while the window closes can count too, and before the
        // object holding them is deleted.
        host.reset();
        const QStringList problems = qml->problems();
        qml.reset();
        fixture.reset();
        drainStorageThreads();
        // Checked last, because a failing check returns at once and would leave the steps above
        // undone.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void plotCursorSeeksTheVideoByTheOffset_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<double>("plotSecond");
        QTest::addColumn<bool>("startPlaying");
        QTest::addColumn<qint64>("videoMs");
        QTest::addColumn<bool>("playsAfter");
        // clang-format off
        QTest::newRow("within, paused")     << 2000  << 10.0 << false << qint64(12000) << false;
        QTest::newRow("within, playing")    << 2000  << 10.0 << true  << qint64(12000) << true;
        // 3000 - 5000 gives -2000, which no video has: the position is held at 0 and playback must
        // stop.
        QTest::newRow("before the start")   << -5000 << 3.0  << true  << qint64(0)     << false;
        // 30000 + 2000 gives 32000, beyond the end: the position is held at the video's length and
        // playback must stop.
        QTest::newRow("past the end")       << 2000  << 30.0 << true  << qint64(kVideoMs) << false;
        // clang-format on
    }

    void plotCursorSeeksTheVideoByTheOffset()
    {
        QFETCH(int, offset);
        QFETCH(double, plotSecond);
        QFETCH(bool, startPlaying);
        QFETCH(qint64, videoMs);
        QFETCH(bool, playsAfter);
        QObject* plot = addPlot(videoPath, offset);
        QVERIFY(plot);
        QCOMPARE(plot->property("offsetMs").toInt(), offset);
        WAIT_READY(plot);
        QCOMPARE(player(plot)->property("duration").toLongLong(), qint64(kVideoMs));
        if (startPlaying) {
            QVERIFY(QMetaObject::invokeMethod(player(plot), "play"));
            // Playback starts asynchronously, so wait for it before moving the cursor; otherwise
            // the case would test a paused video.
            QTRY_VERIFY(playing(plot));
        }
        plotMovesTo(plotSecond);
        // Compared without waiting, since the signal reaches the plot within the call. The seek it
        // causes takes time and is polled for below.
        QCOMPARE(plot->property("positionPlotter").toDouble(), plotSecond);
        if (playsAfter) {
            // Playing on from the target.
            QTRY_VERIFY2(position(plot) >= videoMs && position(plot) < videoMs + 3000,
                         qPrintable(QString::number(position(plot))));
            QVERIFY(playing(plot));
        } else {
            QTRY_VERIFY2(near(position(plot), videoMs), qPrintable(QString::number(position(plot))));
            QTRY_VERIFY(!playing(plot));
        }
        // The row's name becomes part of the picture's name, with spaces replaced: "past the end"
        // gives "video_past_the_end".
        QVERIFY(!PlotterQml::screenshot(window(), QString("video_%1").arg(QTest::currentDataTag()).replace(' ', '_'))
                     .isEmpty());
    }

    // The video at 15 s puts the plot at data time 13 s with offset 2000.
    void playingVideoMovesThePlotByTheOffset()
    {
        QObject* plot = addPlot(videoPath, 2000);
        QVERIFY(plot);
        WAIT_READY(plot);
        QVERIFY(QMetaObject::invokeMethod(player(plot), "seek", Q_ARG(int, 15000)));
        // The list is checked for being empty first, as last() must not be called on an empty
        // list.
        QTRY_VERIFY(!times().isEmpty() && near(times().last().toLongLong(), 13000));
        // Playing on, the plot follows every position report.
        const int before = times().size();
        QVERIFY(QMetaObject::invokeMethod(player(plot), "play"));
        QTRY_VERIFY(times().size() >= before + 3);
        QTRY_VERIFY(times().last().toLongLong() > 13000);
        // The video runs on between its last report and this reading, so the tolerance is wider
        // than one frame.
        QTRY_VERIFY(near(times().last().toLongLong(), position(plot) - 2000, 150));
    }

    // Moving the data subtracts the step from the offset and leaves the video where it is: 2000 -
    // 100 = 1900, and 2000 + 10 = 2010 for a step of -10.
    void offsetButtonsMoveDataOrVideo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("offsetAfter");
        QTest::addColumn<qint64>("videoShift");
        // clang-format off
        QTest::newRow("move data +100")  << "moveDataPlus100"   << 1900 << qint64(0);
        QTest::newRow("move data -10")   << "moveDataMinus10"   << 2010 << qint64(0);
        // Moving the video adds the step to the offset and also seeks by it: 2000 + 100 = 2100,
        // with the picture 100 ms further on.
        QTest::newRow("move video +100") << "moveVideoPlus100"  << 2100 << qint64(100);
        QTest::newRow("move video -100") << "moveVideoMinus100" << 1900 << qint64(-100);
        // clang-format on
    }

    void offsetButtonsMoveDataOrVideo()
    {
        QFETCH(QString, button);
        QFETCH(int, offsetAfter);
        QFETCH(qint64, videoShift);
        QObject* plot = addPlot(videoPath, 2000);
        QVERIFY(plot);
        WAIT_READY(plot);
        plotMovesTo(8);
        QTRY_VERIFY(near(position(plot), 10000));
        // The seek may land a little off 10000, so the shift is measured from where the video
        // really stands.
        const qint64 before = position(plot);
        click(plot, button.toLatin1().constData());
        QCOMPARE(plot->property("offsetMs").toInt(), offsetAfter);
        // The tolerance is tighter than the default, because one of 100 ms would accept a video
        // that had not moved by its 100 ms step.
        QTRY_VERIFY2(near(position(plot), before + videoShift, 30), qPrintable(QString::number(position(plot))));
        // The plot follows the video with the new offset.
        QTRY_COMPARE(times().last().toLongLong(), position(plot) - offsetAfter);
        // Nothing is stored without "Save".
        QCOMPARE(fixture->measurement()->getVideoMapping(0)->getOffset(), 2000);
    }

    // Unlocked, moving either side changes the offset; the plot stays.
    void unlockedSyncChangesOnlyTheOffset()
    {
        QObject* plot = addPlot(videoPath, 2000);
        QVERIFY(plot);
        WAIT_READY(plot);
        plotMovesTo(5);
        QTRY_VERIFY(near(position(plot), 7000));
        // From here the lock is off. The plot stands at 5000 and the video at 7000, so the offset
        // is still 2000.
        click(plot, "lockSyncCheckBox");
        QCOMPARE(plot->property("syncLock").toBool(), false);
        const int sent = times().size();
        QVERIFY(QMetaObject::invokeMethod(player(plot), "seek", Q_ARG(int, 9000)));
        // The new offset is the video position less the plot time: 9000 - 5000 = 4000.
        QTRY_VERIFY(near(plot->property("offsetMs").toInt(), 4000));
        plotMovesTo(6);
        // Now the plot side moves: 9000 - 6000 = 3000. The checks below make sure that the video
        // was not sought and the plot was sent no time.
        QTRY_VERIFY(near(plot->property("offsetMs").toInt(), 3000));
        QVERIFY(near(position(plot), 9000));
        QCOMPARE(times().size(), sent);
    }

    void enteredOffsetIsSavedInTheMapping()
    {
        QObject* plot = addPlot(videoPath, 2000);
        QVERIFY(plot);
        WAIT_READY(plot);
        auto* field = plot->findChild<QQuickItem*>("offsetField");
        QVERIFY(field);
        click(plot, "offsetField");
        // Emptied after the click has given it the focus, so the typed characters do not join the
        // old value. They are sent as key presses to pass through the field's own input handling.
        field->setProperty("text", QString());
        for (QChar c : QString("-1500"))
            QTest::keyClick(window(), c.toLatin1());
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_COMPARE(plot->property("offsetMs").toInt(), -1500);
        // Return changes the plot's offset only; the mapping keeps the old value until the save
        // button is clicked.
        QCOMPARE(fixture->measurement()->getVideoMapping(0)->getOffset(), 2000);
        click(plot, "saveOffsetButton");
        QCOMPARE(fixture->measurement()->getVideoMapping(0)->getOffset(), -1500);
    }

    void spaceKeyTogglesPlayback()
    {
        QObject* plot = addPlot(videoPath, 0);
        QVERIFY(plot);
        WAIT_READY(plot);
        QVERIFY(!playing(plot));
        // The signal takes any value as its event, so a map with just the key code stands in for a
        // real key event.
        const QVariantMap space{{"key", int(Qt::Key_Space)}};
        QMetaObject::invokeMethod(controller(), "keyPress", Q_ARG(QVariant, space));
        QTRY_VERIFY(playing(plot));
        const QVariantMap other{{"key", int(Qt::Key_A)}};
        QMetaObject::invokeMethod(controller(), "keyPress", Q_ARG(QVariant, other));
        // Another key must not toggle: the video has to be playing still, so that the second space
        // pauses it.
        QVERIFY(playing(plot));
        QMetaObject::invokeMethod(controller(), "keyPress", Q_ARG(QVariant, space));
        QTRY_VERIFY(!playing(plot));
    }

    // A file the user picked may be gone or not a video: no picture, the
    // notice, and moving the plot does nothing.
    void unplayableVideoShowsTheNotice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not a video") << "garbage";
    }

    void unplayableVideoShowsTheNotice()
    {
        QFETCH(QString, kind);
        // This file is never created, which makes the "missing" case.
        QString path = videos.filePath("gone.ogv");
        if (kind == "garbage") {
            path = videos.filePath("garbage.ogv");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file exists and can be read, but holds one repeated byte, so the player must
            // fail on its content and not on opening it.
            file.write(QByteArray(4096, '\x5a'));
        }
        QObject* plot = addPlot(path, 2000);
        QVERIFY(plot);
        // The player reports its error asynchronously. The checks below are only meaningful once
        // it has, as playerReady could also be false while loading.
        QTRY_VERIFY_WITH_TIMEOUT(player(plot)->property("error").toInt() != 0, 20000);
        QVERIFY(!plot->property("playerReady").toBool());
        auto* notice = plot->findChild<QQuickItem*>("videoErrorText");
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->property("text").toString(), QString("no video available / video error"));
        plotMovesTo(4);
        // An unchanged offset and an empty list of times show that the move was ignored in both
        // directions.
        QCOMPARE(plot->property("offsetMs").toInt(), 2000);
        QVERIFY(times().isEmpty());
        QVERIFY(!PlotterQml::screenshot(window(), "video_" + kind).isEmpty());
    }

    void measurementWithoutVideoLeavesThePlayerEmpty()
    {
        // Builds the window by hand because addPlot() always adds a mapping, and this case needs a
        // measurement without one.
        host.reset(qml->create(kHost));
        QVERIFY(host);
        host->setProperty("measurement", QVariant::fromValue(fixture->measurement()));
        QVariant made;
        QMetaObject::invokeMethod(controller(), "add", Q_RETURN_ARG(QVariant, made));
        QObject* plot = made.value<QObject*>();
        QVERIFY(plot);
        QVERIFY(player(plot)->property("source").toUrl().isEmpty());
        QCOMPARE(plot->property("videoMapping").value<QObject*>(), nullptr);
        plotMovesTo(4);
        QVERIFY(times().isEmpty());
    }
};

QUELTO_TEST_CLASS(VideoPlotterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_VideoPlotter.moc"
