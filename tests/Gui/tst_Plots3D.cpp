// The 3D plot items in the real declarative engine under the virtual X
// server: the orientation plot turning the device model by the stored
// quaternion and showing its angles, the acceleration crosses, the
// orientation projection and the magnetometer point clouds filled by the
// real plotting back end. A stand-in for the plotter controller hosts them.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Gui/PlotterBackend.h"
#include "PlotterQml.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuaternion>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Root object of each test, built from source at run time. The alias host lets C++ reach the inner
// Item without searching for it. add() hands over the window's measurement when it creates a plot,
// so that property must be set before the first add(). registerXYseries and unRegisterPlotter do
// nothing, so an entry stays in xyzEntries once it is registered, and refill() walks whatever has
// been collected so far.
const char kHost[] = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    visible: true
    width: 1000
    height: 340
    color: "white"
    property var measurement: null
    property var item: null
    property alias host: controller

    // Stands in for the plotter controller: records the 3D scatter
    // registrations and fills them through the back end on request.
    Item {
        id: controller
        anchors.fill: parent
        property string deviceSerial: ""
        property var xyzEntries: []
        signal newMagOrientation(var quaternion, var magValues, var earthValues)
        function registerXYseries() {}
        function unRegisterPlotter(plotter) {}
        function registerXYZseries(plotter, series, trackX, trackY, trackZ) {
            xyzEntries.push({ "series": series, "x": trackX, "y": trackY, "z": trackZ })
        }
        function refill() {
            for (var i = 0; i < xyzEntries.length; ++i) {
                var request = plotterBackend.getParams()
                request.series3D = xyzEntries[i].series
                request.MeasurementIdStr = measurement.MeasurementIdString
                request.DeviceIdStr = deviceSerial
                request.trackXId = xyzEntries[i].x
                request.trackYId = xyzEntries[i].y
                request.trackZId = xyzEntries[i].z
                plotterBackend.updateXYZ(request)
            }
        }
        Row {
            id: plots
        }
        function add(file, entry) {
            var component = Qt.createComponent("Screens/Plotters/" + file)
            if (component.status !== Component.Ready) {
                console.warn(component.errorString())
                return null
            }
            item = component.createObject(plots, { "measurementObject": measurement, "modelEntry": entry })
            return item
        }
    }
}
)";

// Serials travel through QML as hexadecimal text without a prefix, so this one is "d5" there.
constexpr quint64 kDevice = 0xd5;
constexpr quint64 kBare = 0xe6; // raw samples only, nothing processed
constexpr quint32 kCloudPoints = 200;
// Tied to the cloud size, which makes 199 the newest sample number of the orientation and
// acceleration tracks too.
constexpr quint32 kSamples = kCloudPoints;
// Must differ from 3, the sample the cursor is parked on first, and from the newest sample, which
// has its own turn.
constexpr quint32 kTurnedSample = 5;

const QQuaternion& knownTurn()
{
    static const QQuaternion turn = QQuaternion::fromEulerAngles(20, 30, 40); // pitch, yaw, roll
    return turn;
}

// At the newest sample.
const QQuaternion& lastTurn()
{
    static const QQuaternion turn = QQuaternion::fromEulerAngles(-10, 50, 5);
    return turn;
}

// Single source of the expected orientation: the tracks are filled from it and the checks call it
// again. Sample 5 gives the known turn, sample 199 the last turn, any other number the identity.
QQuaternion turnAt(quint32 n)
{
    return n == kTurnedSample ? knownTurn() : (n == kSamples - 1 ? lastTurn() : QQuaternion());
}

// toEulerAngles() returns pitch in x, yaw in y and roll in z. The text lists roll before yaw,
// hence z before y here; the order must match the way the test joins the three labels.
QString anglesText(const QQuaternion& q)
{
    const QVector3D a = q.toEulerAngles();
    return QString("pitch %1 roll %2 yaw %3").arg(a.x(), 0, 'f', 2).arg(a.z(), 0, 'f', 2).arg(a.y(), 0, 'f', 2);
}

// Scalar part first, then x, y, z: the component order in which the quaternion tracks are filled.
QList<double> components(const QQuaternion& q)
{
    return {double(q.scalar()), double(q.x()), double(q.y()), double(q.z())};
}

// A NaN on either side makes the comparison false, so an angle that was not computed fails the
// check instead of slipping through.
bool near(double a, double b, double tolerance = 1e-3)
{
    return std::fabs(a - b) <= tolerance;
}

// Compares the length of the difference, so the tolerance covers all three axes together and not
// one by one.
bool nearVector(const QVector3D& a, const QVector3D& b)
{
    return (a - b).length() <= 1e-3f;
}

QString text(const QVector3D& v)
{
    return QString("(%1, %2, %3)").arg(v.x()).arg(v.y()).arg(v.z());
}

} // namespace

// Fixture, controller, back end, engine and window are built anew for each test and data row by
// init() and taken down by cleanup(), so no cursor position or hidden cloud carries over from one
// test to the next.
class Plots3DTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProcessingFixture> fixture;
    std::unique_ptr<MeasurementController> measurements;
    // Built on the raw pointer of the measurement controller, so it has to be released before that
    // controller.
    std::unique_ptr<PlotterBackend> backend;
    std::unique_ptr<PlotterQml> qml;
    std::unique_ptr<QObject> host;

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(host.get()); }
    // Null if the host has no such property, so call it after init() has succeeded.
    QObject* controller() const { return host->property("host").value<QObject*>(); }

    // Samples 0..9: no turn, except the known turn at sample 5; the
    // acceleration (1, -2, 3) g in the sensor's frame and (0, 0, 1) g
    // referenced to the earth.
    void generateMeasurement()
    {
        fixture->measurement()->setSamplingRate(64);
        // Both orientation tracks get the same turns, so the Madgwick and the 6-axis rows of the
        // test can expect the same angles.
        for (Track::TrackIDs id : {Track::DSP_QUAT_MADGWICK, Track::MPU9250_FUS_Q_DMP}) {
            fixture->addVectorTrack(kDevice, id, 0, kSamples, 1, [](quint32 n) { return components(turnAt(n)); });
        }
        // Three different sizes and one negative sign: a swapped axis or a lost sign shows up in
        // the lengths of the cross.
        const double sensor[3] = {1, -2, 3};
        const double earth[3] = {0, 0, 1};
        const Track::TrackIDs raw[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        const Track::TrackIDs ref[3] = {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF};
        for (int c = 0; c < 3; ++c) {
            const double s = sensor[c];
            const double e = earth[c];
            fixture->addScalarTrack(kDevice, raw[c], 0, kSamples, 1, [s](quint32) { return s; });
            fixture->addScalarTrack(kDevice, ref[c], 0, kSamples, 1, [e](quint32) { return e; });
            // The bare device gets the raw acceleration and no quaternion track, which is the
            // state the test without angles needs.
            fixture->addScalarTrack(kBare, raw[c], 0, kSamples, 1, [s](quint32) { return s; });
        }
        // Magnetometer clouds: the raw samples on a shifted, stretched
        // sphere, the calibrated ones on the sphere, the ideal sphere.
        auto onSphere = [](quint32 n, int c, double radius, double stretch, double shift) {
            // The angle around the axis grows by 0.7 radians per point, so successive points wind
            // around the sphere in a spiral.
            const double t = n * 0.7;
            // Spaces the points evenly in height. With 200 points the cosine runs from 0.995 at n
            // = 0 to -0.995 at n = 199; the added half keeps it inside -1 to 1, so acos is defined
            // and no point falls on a pole.
            const double p = std::acos(1 - 2.0 * (n + 0.5) / kCloudPoints);
            const double v[3] = {std::sin(p) * std::cos(t), std::sin(p) * std::sin(t), std::cos(p)};
            // The stretch acts on x alone and the shift on y alone. The raw cloud with radius 45,
            // stretch 1.3 and shift 20 thus reaches 58.5 along x and is centred on 20 along y.
            return radius * v[c] * (c == 0 ? stretch : 1) + (c == 1 ? shift : 0);
        };
        const Track::TrackIDs rawMag[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                           Track::MPU9250_MAG_Z_RAW};
        const Track::TrackIDs comp[3] = {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
        const Track::TrackIDs ideal[3] = {Track::MAG_X_IDEAL, Track::MAG_Y_IDEAL, Track::MAG_Z_IDEAL};
        for (int c = 0; c < 3; ++c) {
            fixture->addScalarTrack(kDevice, rawMag[c], 0, kCloudPoints, 1,
                                    [=](quint32 n) { return onSphere(n, c, 45, 1.3, 20); });
            fixture->addScalarTrack(kDevice, comp[c], 0, kCloudPoints, 1,
                                    [=](quint32 n) { return onSphere(n, c, 48, 1, 0); });
            // Half as many points, but n is doubled before the lookup, so they still cover the
            // sphere from top to bottom: the last one, n = 99, uses position 198. The smaller
            // count also tells this cloud from the other two.
            fixture->addScalarTrack(kDevice, ideal[c], 0, kCloudPoints / 2, 1,
                                    [=](quint32 n) { return onSphere(n * 2, c, 50, 1, 0); });
        }
    }

    QObject* addPlot(const QString& file, int plotId, quint64 serial = kDevice)
    {
        // The entry a plot is created with. The serial is written in base 16 to match the text
        // form set on the controller below.
        const QVariantMap entry{{"plotId", plotId},
                                {"deviceSerials", QVariantList{QString::number(serial, 16)}},
                                {"selectedDevice", 0},
                                {"deviceLabel", "Left foot"}};
        // refill() reads this serial when it runs, so it must belong to the plot added last.
        controller()->setProperty("deviceSerial", QString::number(serial, 16));
        QVariant made;
        QMetaObject::invokeMethod(controller(), "add", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, file),
                                  Q_ARG(QVariant, entry));
        // Null when the component could not be loaded; add() then logs the error text. Callers
        // check the pointer before they use it.
        return made.value<QObject*>();
    }

    QString shoot(const QString& name)
    {
        // An unexposed window has nothing drawn to grab, so wait for it first. Callers take an
        // empty path as failure.
        QTest::qWaitForWindowExposed(window());
        return PlotterQml::screenshot(window(), name);
    }

    // Colours drawn inside an item: a scene that renders shows its model
    // and texts over the background.
    static int coloursIn(const QImage& image, QQuickItem* item)
    {
        // Scene coordinates serve directly as pixel positions, which relies on an image with one
        // pixel per scene unit.
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QSet<QRgb> colours;
        // Clipping keeps pixel() inside the image for an item that sticks out of the window. An
        // image that failed to load has an empty rectangle, so the count is 0 and the caller's
        // check fails.
        const QRect r = area.toRect().intersected(image.rect());
        // QRect::bottom() and right() are the last row and column inside, hence <=. A step of 2
        // both ways reads about a quarter of the pixels, enough to tell a drawing from a plain
        // area.
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2)
                colours.insert(image.pixel(x, y));
        return colours.size();
    }

    static QString textOf(QObject* plot, const char* name)
    {
        QObject* text = plot->findChild<QObject*>(QLatin1String(name));
        // The placeholder makes a missing label show up as a readable mismatch in the comparison
        // instead of a crash.
        return text ? text->property("text").toString() : QString("<none>");
    }

private slots:
    void init()
    {
        fixture = std::make_unique<ProcessingFixture>();
        fixture->addDevice(kDevice);
        fixture->addDevice(kBare);
        // The tracks are filled before the controller and the back end get to see the measurement.
        generateMeasurement();
        measurements = std::make_unique<MeasurementController>();
        measurements->addMeasurementOnHost(fixture->measurement());
        backend = std::make_unique<PlotterBackend>(measurements.get());
        qml = std::make_unique<PlotterQml>();
        // Must be set before the host is created, because the QML code looks the back end up by
        // this context name.
        qml->engine()->rootContext()->setContextProperty("plotterBackend", backend.get());
        host.reset(qml->create(kHost));
        QVERIFY(host);
        // The plots receive this value in add(), so it has to be in place before a test calls
        // addPlot().
        host->setProperty("measurement", QVariant::fromValue(fixture->measurement()));
    }

    void cleanup()
    {
        // The window and its plots go first, while the engine and the back end they use still
        // exist.
        host.reset();
        // Collected after the host is gone, so that warnings from its destruction count too, and
        // before the object holding the list is released.
        const QStringList problems = qml->problems();
        qml.reset();
        backend.reset();
        measurements.reset();
        fixture.reset();
        drainStorageThreads();
        // Comes last because a failed check returns at once; anywhere earlier it would skip the
        // remaining releases.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void orientationPlotTurnsTheModelAndShowsItsAngles_data()
    {
        QTest::addColumn<int>("plotId");
        QTest::addColumn<int>("sample");
        // The sample the plot should settle on. It differs from the requested one in the row past
        // the end, where 1000 becomes 199.
        QTest::addColumn<int>("shownSample");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("texts");
        const QString turned = anglesText(knownTurn());
        // clang-format off
        QTest::newRow("Madgwick unturned")  << int(PlotterBackend::KOrientationDSPMadgwick)  << 0    << 0 << "Orientation Madgwick for device Left foot" << "pitch 0.00 roll 0.00 yaw 0.00";
        QTest::newRow("Madgwick turned")    << int(PlotterBackend::KOrientationDSPMadgwick)  << 5    << 5 << "Orientation Madgwick for device Left foot" << turned;
        QTest::newRow("6-axis turned")      << int(PlotterBackend::KorientationQueltot6axis) << 5    << 5 << "Orientation (DMP) 6-axis for device Left foot" << turned;
        // Live mode runs the cursor past the stored samples: the newest shows.
        QTest::newRow("past the end")       << int(PlotterBackend::KOrientationDSPMadgwick)  << 1000 << int(kSamples - 1) << "Orientation Madgwick for device Left foot" << anglesText(lastTurn());
        // clang-format on
    }

    void orientationPlotTurnsTheModelAndShowsItsAngles()
    {
        QFETCH(int, plotId);
        QFETCH(int, sample);
        QFETCH(int, shownSample);
        QFETCH(QString, title);
        QFETCH(QString, texts);
        QObject* plot = addPlot("OrientationQueltotePlot3D.qml", plotId);
        QVERIFY(plot);
        QCOMPARE(plot->property("title").toString(), title);
        // Away first, so that the sample is a change.
        plot->setProperty("sampleNumber", 3);
        // Setting a property to the value it already has emits no change, and sample 0 could be
        // the starting value; coming from 3 makes the row for sample 0 a real move.
        plot->setProperty("sampleNumber", sample);
        // The property itself must read back as the limited number, and the expected turn is taken
        // from that number.
        QCOMPARE(plot->property("sampleNumber").toInt(), shownSample);
        const QQuaternion expected = turnAt(quint32(shownSample));
        const QQuaternion rotation = plot->property("rotation").value<QQuaternion>();
        // Compares component by component, so a quaternion with all signs flipped would fail
        // although it describes the same rotation.
        QVERIFY(qFuzzyCompare(rotation, expected));
        QObject* model = plot->findChild<QObject*>("deviceModel");
        QVERIFY(model);
        // The model is turned through its transform object, so the rotation is read there and not
        // from the model itself. It is normalized before the comparison, so a difference in length
        // does not matter.
        const QQuaternion modelTurn =
            model->property("transform").value<QObject*>()->property("rotation").value<QQuaternion>();
        QVERIFY(qFuzzyCompare(modelTurn.normalized(), expected));
        const QVector3D angles = expected.toEulerAngles();
        QVERIFY(near(plot->property("pitch").toDouble(), angles.x()));
        QVERIFY(near(plot->property("yaw").toDouble(), angles.y()));
        QVERIFY(near(plot->property("roll").toDouble(), angles.z()));
        // Joined as pitch, roll, yaw, the order anglesText() uses.
        QCOMPARE(textOf(plot, "pitchText") + " " + textOf(plot, "rollText") + " " + textOf(plot, "yawText"), texts);
        // The row's tag goes into the name so that rows do not overwrite each other's picture;
        // "Madgwick turned" becomes orientation_Madgwick_turned.
        const QString path = shoot(QString("orientation_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(!path.isEmpty());
        auto* scene = plot->findChild<QQuickItem*>("orientationScene");
        QVERIFY(scene);
        // A plain background would give a single colour; more than three means that something was
        // drawn over it.
        QVERIFY2(coloursIn(QImage(path), scene) > 3, "the scene drew nothing");
    }

    // Until the orientation has been computed the plot has none to show.
    void madgwickPlotWithoutTrackShowsNoAngles()
    {
        QObject* plot = addPlot("OrientationQueltotePlot3D.qml", PlotterBackend::KOrientationDSPMadgwick, kBare);
        QVERIFY(plot);
        plot->setProperty("sampleNumber", 4);
        // NaN does not equal itself, so these values need isnan() and not a comparison.
        QVERIFY(std::isnan(plot->property("pitch").toDouble()));
        QVERIFY(std::isnan(plot->property("yaw").toDouble()));
        QVERIFY(std::isnan(plot->property("roll").toDouble()));
        QCOMPARE(textOf(plot, "pitchText"), QString("pitch NaN"));
    }

    void accelerationPlotShowsSensorAndEarthCrosses()
    {
        QObject* plot = addPlot("AccelerationEarthReferenced3D.qml", PlotterBackend::KaccXYZrotationEarthReference);
        QVERIFY(plot);
        QCOMPARE(plot->property("title").toString(), QString("Accelerometer earth referenced"));
        plot->setProperty("sampleNumber", int(kTurnedSample));
        QObject* scene = plot->property("scene").value<QObject*>();
        const QVariantList crosses = scene->property("crosses").toList();
        QStringList names;
        for (const QVariant& c : crosses)
            names << c.value<QObject*>()->objectName();
        // Pins the order of the list. The check returns on a mismatch, so the fixed positions 0
        // and 1 below are reached with two crosses present.
        QCOMPARE(names, (QStringList{"sensorCross", "earthCross"}));
        QObject* sensor = crosses.at(0).value<QObject*>();
        QObject* earth = crosses.at(1).value<QObject*>();
        QCOMPARE(sensor->property("translation").value<QVector3D>(), QVector3D(50, 0, 0));
        // The sensor cross takes the device's turn, while the earth cross below stays unturned
        // because its values already refer to the earth.
        QVERIFY(qFuzzyCompare(sensor->property("rotation").value<QQuaternion>(), knownTurn()));
        QCOMPARE(sensor->property("xLength").toDouble(), 1.0);
        // Lengths carry the plain values in g with their sign; the drawing factor of 5 is a
        // separate property, so -2 is expected here and not -10.
        QCOMPARE(sensor->property("yLength").toDouble(), -2.0);
        QCOMPARE(sensor->property("zLength").toDouble(), 3.0);
        QCOMPARE(sensor->property("valueScale").toDouble(), 5.0);
        QCOMPARE(earth->property("translation").value<QVector3D>(), QVector3D(100, 0, 0));
        QVERIFY(qFuzzyCompare(earth->property("rotation").value<QQuaternion>(), QQuaternion()));
        QCOMPARE(earth->property("zLength").toDouble(), 1.0);
        QCOMPARE(earth->property("xLength").toDouble(), 0.0);
        QVERIFY(qFuzzyCompare(
            scene->property("deviceModel").value<QObject*>()->property("rotation").value<QQuaternion>(), knownTurn()));
        const QString path = shoot("acceleration_earth_referenced");
        QVERIFY(!path.isEmpty());
        QVERIFY2(coloursIn(QImage(path), qobject_cast<QQuickItem*>(scene)) > 3, "the scene drew nothing");
    }

    // The heading of the device's x axis on the horizontal plane, 10 long.
    void projectionShowsTheHeadingOfTheXAxis()
    {
        QObject* plot = addPlot("OrientationProjection.qml", PlotterBackend::KOrientationProjection);
        QVERIFY(plot);
        // Emits the controller's signal by name. Its parameters are declared var, so the arguments
        // must be wrapped as QVariant; the field vectors stay empty because the heading needs the
        // quaternion alone.
        auto send = [this](const QQuaternion& q) {
            QMetaObject::invokeMethod(controller(), "newMagOrientation", Q_ARG(QVariant, QVariant::fromValue(q)),
                                      Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()));
        };
        auto dot = [plot] { return plot->property("dotPosition").value<QVector3D>(); };
        // Before the first orientation arrives the dot rests at the origin.
        QCOMPARE(dot(), QVector3D(0, 0, 0));
        send(QQuaternion::fromAxisAndAngle(0, 1, 0, 90));
        // A quarter turn about the vertical y axis carries the x axis to -z, which at length 10 is
        // (0, 0, -10).
        QVERIFY2(nearVector(dot(), QVector3D(0, 0, -10)), qPrintable(text(dot())));
        // Tilted up by 60 degrees: the projection is shorter, the dot is not.
        send(QQuaternion::fromAxisAndAngle(0, 0, 1, 60));
        // At 60 degrees the x axis points to (0.5, 0.87, 0). Its horizontal part (0.5, 0, 0) is
        // brought back to length 10, giving (10, 0, 0).
        QVERIFY2(nearVector(dot(), QVector3D(10, 0, 0)), qPrintable(text(dot())));
        // Pointing straight up there is no heading: the dot stays.
        send(QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
        // The x axis is now (0, 1, 0) with next to no horizontal part. Scaling that remainder to
        // 10 would turn rounding noise into a heading, so the previous position is expected.
        QVERIFY2(nearVector(dot(), QVector3D(10, 0, 0)), qPrintable(text(dot())));
        QVERIFY(!shoot("orientation_projection").isEmpty());
    }

    void rawBoxRemovesAndAddsTheBlueCloud()
    {
        QObject* plot = addPlot("MagnetoCalibration.qml", PlotterBackend::KxyzMagScatter3D);
        QVERIFY(plot);
        // Fills the series registered up to now, so the plot has to exist first.
        QVERIFY(QMetaObject::invokeMethod(controller(), "refill"));
        using QtDataVisualization::QScatter3DSeries;
        auto* raw = qobject_cast<QScatter3DSeries*>(plot->property("rawSeries").value<QObject*>());
        auto* ideal = qobject_cast<QScatter3DSeries*>(plot->property("idealSeries").value<QObject*>());
        auto* calibrated = qobject_cast<QScatter3DSeries*>(plot->property("calibratedSeries").value<QObject*>());
        QVERIFY(raw && ideal && calibrated);
        QCOMPARE(raw->dataProxy()->itemCount(), int(kCloudPoints));
        QCOMPARE(calibrated->dataProxy()->itemCount(), int(kCloudPoints));
        QCOMPARE(ideal->dataProxy()->itemCount(), int(kCloudPoints / 2));
        QCOMPARE(raw->baseColor(), QColor("blue"));
        QCOMPARE(ideal->baseColor(), QColor("red"));
        QCOMPARE(calibrated->baseColor(), QColor("green"));
        QObject* graph = plot->property("graph").value<QObject*>();
        // Reads the graph's list property afresh on each call, so the retrying checks below see
        // the current state.
        auto shown = [graph] {
            QQmlListReference list(graph, "seriesList");
            QList<QObject*> series;
            for (int i = 0; i < list.count(); ++i)
                series << list.at(i);
            return series;
        };
        // The order counts here: ideal, raw, calibrated is how the plot starts out.
        QCOMPARE(shown(), (QList<QObject*>{ideal, raw, calibrated}));
        QVERIFY(!shoot("magnetometer_all_clouds").isEmpty());
        auto clickBox = [this, plot](const char* name) {
            auto* box = plot->findChild<QQuickItem*>(QLatin1String(name));
            // A failed check returns from the lambda, which therefore must have no return value;
            // the test itself continues with the failure recorded.
            QVERIFY(box);
            QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                              box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint());
        };
        clickBox("rawCheckBox");
        // Retried, because the click's effect on the list may need the event loop. The other two
        // clouds must keep their order.
        QTRY_COMPARE(shown(), (QList<QObject*>{ideal, calibrated}));
        QVERIFY(!shoot("magnetometer_without_raw").isEmpty());
        clickBox("rawCheckBox");
        // The position of the returning cloud is left open: only the count and its presence are
        // checked.
        QTRY_COMPARE(shown().size(), 3);
        QVERIFY(shown().contains(raw));
        // A refill after the view moved fills the re-added cloud again.
        QVERIFY(QMetaObject::invokeMethod(controller(), "refill"));
        // Still 200: the refill replaces the points of the series and does not append to them.
        QCOMPARE(raw->dataProxy()->itemCount(), int(kCloudPoints));
        // The ideal cloud's visibility follows its box as well.
        clickBox("idealCheckBox");
        QTRY_VERIFY(!shown().contains(ideal));
        // The box acts on two things, the graph's list and the series' own visible flag, and both
        // must change together.
        QVERIFY(!ideal->isVisible());
        clickBox("idealCheckBox");
        QTRY_VERIFY(shown().contains(ideal));
        QVERIFY(ideal->isVisible());
    }
};

QUELTO_TEST_CLASS(Plots3DTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Plots3D.moc"
