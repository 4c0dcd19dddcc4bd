// The LUPENTA screens on the real application: the shirt's measurement with
// its G-Force and ECG plots fed by a simulated device's live stream, the
// actions of the main window, the expert pages and the current-state map
// whose tiles come only from a loopback tile server of the test.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "Sensors/CardioShirt.h"
#include "Sensors/LiveStreamPublisher.h"
#include "support/HttpCaptureServer.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QBuffer>
#include <QGeoCoordinate>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtCharts/QXYSeries>
#include <QtMath>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr int kLupenta = 6;
const QColor kTileColour(0x33, 0x99, 0x66);

// The OpenStreetMap tile that holds a coordinate at a zoom level.
QPoint tileOf(double latitude, double longitude, int zoom)
{
    const double n = std::pow(2.0, zoom);
    const int x = int(std::floor((longitude + 180.0) / 360.0 * n));
    const double lat = qDegreesToRadians(latitude);
    const int y = int(std::floor((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * n));
    return QPoint(x, y);
}

QByteArray pngTile()
{
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(kTileColour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return png;
}

int pixelsOfColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 4)
        for (int x = 0; x < rgb.width(); x += 4)
            if (QColor(rgb.pixel(x, y)) == colour)
                ++n;
    return n;
}

} // namespace

class LupentaScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;

    // One application for the class (a process routes devices through its
    // first composition only), the shirt's device on a pseudo-terminal.
    bool start()
    {
        ScreenRig::Options options;
        options.edition = kLupenta;
        options.deviceSerial = QueltoHelper::getInstance()->getMobileDeviceSerial();
        options.settings.insert("ExpertMode", "false");
        rig = std::make_unique<ScreenRig>(options);
        return rig->start();
    }

    // The expert switch as the settings dialog turns it: the window's pages
    // are made anew.
    void setExpertMode(bool on) { rig->window()->setProperty("expertMode", on); }

    QQuickItem* shown(const QString& name, int ms = 20000)
    {
        QQuickItem* item = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                item = rig->findItem(name);
                return item != nullptr && item->isVisible();
            },
            ms);
        return item;
    }

    // The lowest and highest value a plot shows over all its series.
    static QPair<double, double> shownRange(QQuickItem* plot)
    {
        double low = qInf();
        double high = -qInf();
        for (const QVariant& entry : plot->property("createdSeries").toList()) {
            const auto* series = qobject_cast<QtCharts::QXYSeries*>(entry.value<QObject*>());
            if (series == nullptr)
                continue;
            for (const QPointF& point : series->pointsVector()) {
                low = qMin(low, point.y());
                high = qMax(high, point.y());
            }
        }
        return {low, high};
    }

    // Points filled into the first series of a plot.
    static int points(QQuickItem* plot)
    {
        const QVariantList series = plot->property("createdSeries").toList();
        if (series.isEmpty())
            return -1;
        QObject* first = series.first().value<QObject*>();
        return first ? first->property("count").toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(start(), qPrintable(rig->failure()));
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        setExpertMode(false);
        // The expert pages go with their maps before the next test.
        QTRY_VERIFY(rig->findItem("currentStatePage") == nullptr);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        rig.reset();
        drainStorageThreads();
    }

    // The shirt's device streams acceleration and ECG under the host's own
    // serial; "Start" twice starts the stream and the publisher once, the
    // plots fill, "Stop" ends both.
    void liveStreamFeedsBothPlotsAndStartTwiceStartsOnce()
    {
        const quint64 serial = QueltoHelper::getInstance()->getMobileDeviceSerial();
        QCOMPARE(serial, quint64(336699));
        SimulatedDevice* device = rig->device();
        for (quint16 track : {Track::MOBILE_ACC_X, Track::MOBILE_ACC_Y, Track::MOBILE_ACC_Z, Track::CC_ECG_CHANNEL_1,
                              Track::CC_ECG_CHANNEL_2, Track::CC_ECG_CHANNEL_3})
            device->tracks << SimulatedDevice::TrackSetting{track, 1, 1, 0};
        device->baseFrequency = 100;
        DeviceRecorder recorder(*device);
        // A swing of +-2 g sideways under 1 g, and +-8 mV of ECG: what the
        // plots show must be these values, in their units.
        constexpr double ecgMillivoltsPerCount = 2400.0 / 8388608.0;
        recorder.sampleValues = [ecgMillivoltsPerCount](Track::TrackIDs id, quint32 n) -> QList<qint64> {
            const double phase = 2 * M_PI * n / 100.0;
            switch (id) {
            case Track::MOBILE_ACC_X:
                return {qRound64(2 * qSin(phase))};
            case Track::MOBILE_ACC_Y:
                return {qRound64(2 * qCos(phase))};
            case Track::MOBILE_ACC_Z:
                return {1};
            default:
                return {qRound64(8 * qSin(phase + id) / ecgMillivoltsPerCount)};
            }
        };
        QVERIFY(rig->plugInDevice());
        DeviceManager* devices = rig->application()->getDeviceManager();
        QTRY_VERIFY_WITH_TIMEOUT(devices->getDeviceOnline(serial), 30000);

        QQuickItem* screen = shown("lupentaMeasurement");
        QVERIFY(screen);
        CardioShirt* shirt = rig->application()->getCardioShirt();
        QCOMPARE(shirt->getSerialNumber(), QString("5233b"));
        // Starting the program made no recording.
        QCOMPARE(shirt->getMeasurement(), nullptr);
        QVERIFY(shown("gForcePlot") && shown("ecgPlot"));

        QQuickItem* startButton = shown("action_Start");
        QVERIFY(startButton);
        // The start's own modal progress dialog takes clicks until it closes.
        QVERIFY(rig->waitUntilStartProgressGone());
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Ready") == nullptr, 30000);
        device->clearCounters();
        // The second click comes once the first has made the recording. On
        // a loaded machine a first click has been seen to go nowhere (not
        // found why): then it is given again.
        QVERIFY(rig->click(startButton));
        if (!QTest::qWaitFor([shirt] { return shirt->getMeasurement() != nullptr; }, 10000)) {
            qWarning("the first Start made no recording; clicked again");
            QVERIFY(rig->click(shown("action_Start")));
        }
        QTRY_VERIFY(shirt->getMeasurement() != nullptr);
        Measurement* measurement = shirt->getMeasurement();
        QVERIFY(rig->click(startButton));
        QCOMPARE(shirt->getMeasurement(), measurement);
        QVERIFY(measurement->getDeviceSerialsInMeasurement().contains(serial));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isStreaming(), 20000);
        QCOMPARE(screen->property("running").toBool(), true);
        LiveStreamPublisher* publisher = rig->application()->getLiveStreamPublisher();
        QVERIFY(publisher->isStreaming());
        QCOMPARE(publisher->getCurrentMeasurement(), measurement);
        QCOMPARE(rig->logLines().filter("No live-stream publisher configured").size(), 1);

        // The device's clock follows the wall clock, as the view expects of a
        // stream.
        QElapsedTimer wall;
        wall.start();
        qint64 streamedMs = 0;
        QTimer clock;
        connect(&clock, &QTimer::timeout, this, [&] {
            const qint64 now = wall.elapsed();
            recorder.advance(now - streamedMs);
            streamedMs = now;
            rig->application()->getLiveController()->sendStreamKeepAlive();
        });
        clock.start(100);
        for (Track::TrackIDs track : {Track::MOBILE_ACC_X, Track::CC_ECG_CHANNEL_3})
            QTRY_VERIFY(measurement->getDeviceTrack(serial, track) != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(points(rig->findItem("gForcePlot")) > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(points(rig->findItem("ecgPlot")) > 0, 20000);
        // One start: the USB live switch went out once.
        int liveOn = 0;
        for (const SimulatedDevice::Request& r : device->requests("<SetFeature>"))
            liveOn += (!r.resend && r.payload == QByteArray::fromHex("0401")) ? 1 : 0;
        QCOMPARE(liveOn, 1);

        // A few seconds of stream in view.
        QTRY_VERIFY_WITH_TIMEOUT(points(rig->findItem("ecgPlot")) > 300, 20000);
        const auto gForce = shownRange(rig->findItem("gForcePlot"));
        QCOMPARE(gForce.first, -2.0);
        QCOMPARE(gForce.second, 2.0);
        const auto ecg = shownRange(rig->findItem("ecgPlot"));
        QVERIFY2(ecg.first >= -8.001 && ecg.first < -7.5 && ecg.second > 7.5 && ecg.second <= 8.001,
                 qPrintable(QStringLiteral("ECG shown from %1 to %2 mV").arg(ecg.first).arg(ecg.second)));
        const QImage shot = rig->screenshot("live");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        const QStringList texts = rig->shownTexts();
        for (const QString& text : {"G Force", "ECG"})
            QVERIFY2(texts.contains(text), qPrintable(texts.join('|')));

        clock.stop();
        QVERIFY(rig->click(shown("action_Stop")));
        QTRY_COMPARE(screen->property("running").toBool(), false);
        QVERIFY(!publisher->isStreaming());
        QTRY_VERIFY_WITH_TIMEOUT(!rig->application()->getLiveController()->running(), 20000);
    }

    // Expert mode replaces the single screen by the two pages.
    void expertSwitchShowsMeasurementAndCurrentStatePages()
    {
        setExpertMode(true);
        QVERIFY(shown("tab_Measurement"));
        QVERIFY(shown("tab_CurrentState"));
        QVERIFY(!rig->findItem("singleScreen")->isVisible());
        QVERIFY(shown("lupentaMeasurement"));
    }

    // The map asks only the tile host of the settings: with a loopback host
    // the tiles around the position are fetched from it and drawn; with
    // none set nothing is asked and no tile is drawn.
    void mapTilesComeOnlyFromTheConfiguredHost_data()
    {
        QTest::addColumn<bool>("hostSet");
        QTest::newRow("loopback host") << true;
        QTest::newRow("no host") << false;
    }
    void mapTilesComeOnlyFromTheConfiguredHost()
    {
        QFETCH(bool, hostSet);
        const double latitude = 47.3769;
        const double longitude = 8.5417;
        const QPoint centre = tileOf(latitude, longitude, 14);
        // One tile made here, served for every tile the map asks for (an
        // error answer would leave the toolkit's reply objects behind).
        const QByteArray png = pngTile();
        HttpCaptureServer server;
        QVERIFY(server.listen());
        const QRegularExpression tilePath("^/(\\d+)/(\\d+)/(\\d+)\\.png$");
        server.setHandler([&](const CapturedRequest& request) {
            if (request.method == "GET" && tilePath.match(QString::fromLatin1(request.target)).hasMatch())
                return CannedReply::ok(png, "image/png");
            return CannedReply::withStatus(404);
        });
        QTemporaryDir cache;
        QueltoHelper* helper = QueltoHelper::getInstance();
        helper->setSetting("Map/CacheFolder", cache.path());
        helper->setSetting("Map/TileHost",
                           hostSet ? QStringLiteral("http://127.0.0.1:%1/").arg(server.port()) : QString());
        setExpertMode(true);
        QVERIFY(rig->click(shown("tab_CurrentState")));
        QTRY_COMPARE(rig->findItem("tabBar")->property("currentIndex").toInt(), 1);
        QQuickItem* page = shown("currentStatePage");
        QVERIFY(page);
        QVERIFY(QMetaObject::invokeMethod(page, "setPosition",
                                          Q_ARG(QVariant, QVariant::fromValue(QGeoCoordinate(latitude, longitude))),
                                          Q_ARG(QVariant, QVariant(5.0))));
        QQuickItem* map = shown("currentStateMap");
        QVERIFY(map);
        QObject* plugin = page->findChild<QObject*>("mapPlugin");
        QVERIFY(plugin);
        QTRY_COMPARE(plugin->property("name").toString(), QString(hostSet ? "osm" : "itemsoverlay"));
        QCOMPARE(map->property("zoomLevel").toDouble(), 14.0);
        const QGeoCoordinate centred = map->property("center").value<QGeoCoordinate>();
        QVERIFY(qAbs(centred.latitude() - latitude) < 1e-6 && qAbs(centred.longitude() - longitude) < 1e-6);
        QVERIFY(rig->shownTexts().contains("Speed: 18.0 km/h"));
        QQuickItem* gauge = shown("speedGauge");
        QVERIFY(gauge);
        QCOMPARE(gauge->property("value").toDouble(), 18.0);

        if (hostSet) {
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > 0, 20000);
            // The map's whole area (about 1000 x 430 of the window) tiled.
            QTRY_VERIFY_WITH_TIMEOUT(pixelsOfColour(rig->window()->grabWindow(), kTileColour) > 20000, 30000);
            // Only tiles of zoom level 14, the one around the position among
            // them (the map asks for its tiles in no fixed order: the area can
            // be covered before the last request arrives).
            const QString centreTile = QStringLiteral("/14/%1/%2.png").arg(centre.x()).arg(centre.y());
            QStringList asked;
            const auto collect = [&] {
                asked.clear();
                for (const CapturedRequest& request : server.requests())
                    asked << QString::fromLatin1(request.target);
                return asked.contains(centreTile);
            };
            QTRY_VERIFY_WITH_TIMEOUT(collect(), 20000);
            for (const QString& target : asked)
                QVERIFY2(target.startsWith("/14/") && tilePath.match(target).hasMatch(), qPrintable(target));
        } else {
            // Several frames drawn: still nothing asked and no tile drawn.
            for (int i = 0; i < 5; ++i)
                QCOMPARE(pixelsOfColour(rig->window()->grabWindow(), kTileColour), 0);
            QCOMPARE(server.requestCount(), 0);
        }
        QCOMPARE(rig->findItem("tabBar")->property("currentIndex").toInt(), 1);
        const QImage shot = rig->screenshot(hostSet ? "map" : "noTiles");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        // The toolkit leaves the replies of tiles still being fetched behind
        // when the map goes: the map leaves only once its requests have
        // stopped for a second.
        int lastCount = -1;
        QElapsedTimer quiet;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (server.requestCount() != lastCount) {
                    lastCount = server.requestCount();
                    quiet.start();
                }
                return quiet.elapsed() >= 1000;
            }(),
            30000);
    }
};

QUELTO_TEST_CLASS(LupentaScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LupentaScreens.moc"
