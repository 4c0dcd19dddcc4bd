// The 3D scene components in the real declarative engine: where a body
// segment's far end lies for a known turn and joint (the next segment is
// placed there), how the cross turns its arrows, the device model's
// transform, and the meshes loading in a scene under the virtual X server.
#include "support/TryTimeouts.h"
#include "PlotterQml.h"
#include "support/ScreenRig.h"
#include "support/TestRegistry.h"

#include <QQuaternion>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVector3D>
#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The tolerance bounds the length of the difference vector, not each coordinate, and a distance
// equal to it still passes. Turns by quaternion in float leave small rounding errors, so an exact
// comparison of the vectors would fail on correct results.
bool near(const QVector3D& a, const QVector3D& b, float tolerance = 1e-4f)
{
    return (a - b).length() <= tolerance;
}

// Used for failure messages, where the vector got and the vector expected are printed next to each
// other.
QString text(const QVector3D& v)
{
    return QString("(%1, %2, %3)").arg(v.x()).arg(v.y()).arg(v.z());
}

// Searches by objectName through all levels of QObject children and answers null when nothing
// matches, so callers check the result before reading from it. The object found still belongs to
// its parent.
QObject* findByName(QObject* root, const QString& name)
{
    return root->findChild<QObject*>(name);
}

} // namespace

// Each test builds QML source text, lets the engine make it, sets properties from C++ and reads
// back what the bindings computed. The engine holder lives for one test function or one data row.
// The created objects are locals of the test, so they are gone before cleanup() destroys the
// engine they came from.
class SceneComponentsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<PlotterQml> qml;

private slots:
    // Qt Test calls this before each test function and again before each row of a data-driven one,
    // so no row sees the engine of the row before.
    void init() { qml = std::make_unique<PlotterQml>(); }

    // Makes the problems the engine collected fail the test, even when the test's own checks
    // passed.
    void cleanup()
    {
        // The list is copied before the reset because its source goes with it. The check comes
        // last because a failing QVERIFY2 returns at once, which would otherwise leave the engine
        // alive past cleanup.
        const QStringList problems = qml->problems();
        qml.reset();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void segmentEndPointFollowsTurnJointAndLength_data()
    {
        // The types streamed into a row must match these columns exactly: a length written as 20
        // instead of 20.0 would be an int and stop the test run with an assertion.
        QTest::addColumn<QString>("component");
        QTest::addColumn<QQuaternion>("rotation");
        QTest::addColumn<QVector3D>("translation");
        QTest::addColumn<double>("length");
        QTest::addColumn<QVector3D>("end");
        // A default QQuaternion is the identity, (1, 0, 0, 0), so it turns nothing.
        const QQuaternion none;
        const QQuaternion z90 = QQuaternion::fromAxisAndAngle(0, 0, 1, 90);
        const QQuaternion y90 = QQuaternion::fromAxisAndAngle(0, 1, 0, 90);
        const QQuaternion x90 = QQuaternion::fromAxisAndAngle(1, 0, 0, 90);
        const QQuaternion z30 = QQuaternion::fromAxisAndAngle(0, 0, 1, 30);
        const float c30 = std::cos(float(M_PI) / 6);
        const float s30 = std::sin(float(M_PI) / 6);
        // clang-format off
        // (-length, 0, 0) turned, then moved to the joint.
        QTest::newRow("schematic unturned")      << "BodySegmentSchematic" << none << QVector3D(0, 0, 0)   << 20.0 << QVector3D(-20, 0, 0);
        // A quarter turn about z takes -x to -y, so (-20, 0, 0) becomes (0, -20, 0).
        QTest::newRow("schematic z 90")          << "BodySegmentSchematic" << z90  << QVector3D(0, 0, 0)   << 20.0 << QVector3D(0, -20, 0);
        // A quarter turn about y takes -x to +z: (-20, 0, 0) becomes (0, 0, 20), and adding the
        // joint (1, 2, 3) gives (1, 2, 23). Turning after the move would give another point.
        QTest::newRow("schematic y 90 moved")    << "BodySegmentSchematic" << y90  << QVector3D(1, 2, 3)   << 20.0 << QVector3D(1, 2, 23);
        // The segment lies along the axis it is turned about, so its end stays where it was.
        QTest::newRow("schematic x 90 unmoved")  << "BodySegmentSchematic" << x90  << QVector3D(0, 0, 0)   << 10.0 << QVector3D(-10, 0, 0);
        // About (-6.93, -4, 0) after the turn, then moved by (5, 0, -5) to about (-1.93, -4, -5).
        QTest::newRow("schematic z 30 length 8") << "BodySegmentSchematic" << z30  << QVector3D(5, 0, -5)  << 8.0  << QVector3D(5 - 8 * c30, -8 * s30, -5);
        QTest::newRow("skeleton z 90 moved")     << "BodySegmentSkeleton" << z90 << QVector3D(0, 10, 0) << 20.0 << QVector3D(0, -10, 0);
        QTest::newRow("skeleton unturned")       << "BodySegmentSkeleton" << none << QVector3D(0, 0, 0) << 15.0 << QVector3D(-15, 0, 0);
        // clang-format on
    }

    void segmentEndPointFollowsTurnJointAndLength()
    {
        QFETCH(QString, component);
        QFETCH(QQuaternion, rotation);
        QFETCH(QVector3D, translation);
        QFETCH(double, length);
        QFETCH(QVector3D, end);
        const QByteArray source = QString("import Qt3D.Core 2.15\nimport \"Components/3D\"\nimport "
                                          "\"Components/3D/GonioMetry\"\n%1 {}\n")
                                      .arg(component)
                                      .toUtf8();
        // The test owns the created object; a null result means the source did not give one.
        std::unique_ptr<QObject> segment(qml->create(source));
        QVERIFY(segment);
        // The end moves with every change, not only at creation.
        QVERIFY(segment->setProperty("segmentLength", length));
        // setProperty answers false for a name the component does not declare and merely attaches
        // a dynamic property, so the check catches a renamed property that would otherwise leave
        // the end point unmoved.
        QVERIFY(segment->setProperty("rotation", QVariant::fromValue(rotation)));
        QVERIFY(segment->setProperty("translation", QVariant::fromValue(translation)));
        // QML bindings are evaluated synchronously when a property they depend on changes, so no
        // waiting is needed here.
        const QVector3D got = segment->property("segmentEndPoint").value<QVector3D>();
        QVERIFY2(near(got, end), qPrintable(text(got) + " expected " + text(end)));
    }

    // Three segments chained as a leg: each joint sits at the end of the one
    // before, so turning the thigh carries the shank and the foot along.
    void chainedSegmentsFollowTheFirstTurn()
    {
        // Only the position is passed down the chain through segmentEndPoint; each segment keeps
        // its own rotation. The quaternion is (w, x, y, z) with cos 45 and sin 45 degrees, a
        // quarter turn about z.
        std::unique_ptr<QObject> leg(qml->create(R"(
import Qt3D.Core 2.15
import "Components/3D/GonioMetry"
Entity {
    property alias thigh: thighSegment
    property alias foot: footSegment
    BodySegmentSchematic { id: thighSegment; segmentLength: 40 }
    BodySegmentSchematic { id: shankSegment; segmentLength: 30; translation: thighSegment.segmentEndPoint
                           rotation: Qt.quaternion(0.7071068, 0, 0, 0.7071068) }
    BodySegmentSkeleton { id: footSegment; segmentLength: 10; translation: shankSegment.segmentEndPoint }
}
)"));
        QVERIFY(leg);
        QObject* thigh = leg->property("thigh").value<QObject*>();
        QObject* foot = leg->property("foot").value<QObject*>();
        // Thigh to (-40, 0, 0); shank turned 90 degrees about z: 30 down.
        QVector3D end = foot->property("segmentEndPoint").value<QVector3D>();
        // Thigh (-40, 0, 0), plus shank (0, -30, 0), plus the unturned foot (-10, 0, 0).
        QVERIFY2(near(end, QVector3D(-50, -30, 0)), qPrintable(text(end)));
        // The thigh turned 180 degrees about y: its end goes to +40.
        thigh->setProperty("rotation", QVariant::fromValue(QQuaternion::fromAxisAndAngle(0, 1, 0, 180)));
        end = foot->property("segmentEndPoint").value<QVector3D>();
        // Only the thigh's part changes sign: (40, 0, 0) + (0, -30, 0) + (-10, 0, 0). If the turn
        // were inherited, the foot would point to +x and end at 50.
        QVERIFY2(near(end, QVector3D(30, -30, 0)), qPrintable(text(end)));
    }

    // A further end turn moves the end of a skeleton segment whose mesh does
    // not end on -x.
    void skeletonEndRotationTurnsTheEndFurther()
    {
        std::unique_ptr<QObject> segment(
            qml->create("import \"Components/3D/GonioMetry\"\nBodySegmentSkeleton { segmentLength: 20 }\n"));
        QVERIFY(segment);
        QVERIFY(segment->setProperty("rotation", QVariant::fromValue(QQuaternion::fromAxisAndAngle(0, 0, 1, 90))));
        QVERIFY(segment->setProperty("segmentEndRotation",
                                     QVariant::fromValue(QQuaternion::fromAxisAndAngle(0, 0, 1, 90))));
        // The first quarter turn takes (-20, 0, 0) to (0, -20, 0), the end turn takes that on to
        // (20, 0, 0).
        const QVector3D end = segment->property("segmentEndPoint").value<QVector3D>();
        QVERIFY2(near(end, QVector3D(20, 0, 0)), qPrintable(text(end)));
        // No source was set above, so this is the mesh the component uses by default.
        QCOMPARE(segment->property("source").toUrl(), QUrl("qrc:/qml/3dModels/leftFoot.obj"));
    }

    // The x arrow is turned onto x and the z arrow onto z; each bar is
    // the value times the scale long, a negative value pointing backwards.
    void crossArrowsTakeTheScaledValues()
    {
        std::unique_ptr<QObject> cross(qml->create("import \"Components/3D\"\nCross3d { valueScale: 5; xLength: 2; "
                                                   "yLength: -1; zLength: 0.5 }\n"));
        QVERIFY(cross);
        QObject* x = findByName(cross.get(), "crossX");
        QObject* y = findByName(cross.get(), "crossY");
        QObject* z = findByName(cross.get(), "crossZ");
        QVERIFY(x && y && z);
        QCOMPARE(x->property("length").toDouble(), 10.0);
        QCOMPARE(y->property("length").toDouble(), -5.0);
        QCOMPARE(z->property("length").toDouble(), 2.5);
        // In its own frame an arrow lies along y and its bar is placed by its middle, so twice the
        // translation is the tip. For x: middle (0, 5, 0), tip (0, 10, 0), turned -90 degrees
        // about z to (10, 0, 0).
        auto tipOf = [](QObject* arrow, const QQuaternion& turn) {
            QObject* bar = arrow->findChild<QObject*>("arrowBar");
            const QVector3D middle =
                bar->property("transform").value<QObject*>()->property("translation").value<QVector3D>();
            return turn.rotatedVector(middle * 2);
        };
        const QVector3D xTip = tipOf(x, QQuaternion::fromAxisAndAngle(0, 0, 1, -90));
        const QVector3D yTip = tipOf(y, QQuaternion());
        const QVector3D zTip = tipOf(z, QQuaternion::fromAxisAndAngle(1, 0, 0, 90));
        QVERIFY2(near(xTip, QVector3D(10, 0, 0)), qPrintable(text(xTip)));
        QVERIFY2(near(yTip, QVector3D(0, -5, 0)), qPrintable(text(yTip)));
        QVERIFY2(near(zTip, QVector3D(0, 0, 2.5f)), qPrintable(text(zTip)));
    }

    void deviceModelCarriesItsTurnAndScale()
    {
        std::unique_ptr<QObject> device(qml->create("import \"Components/3D\"\nQueltote { scale: 0.2 }\n"));
        QVERIFY(device);
        const QQuaternion turn = QQuaternion::fromEulerAngles(10, 20, 30);
        QVERIFY(device->setProperty("rotation", QVariant::fromValue(turn)));
        QObject* transform = device->property("transform").value<QObject*>();
        QVERIFY(transform);
        // Compared fuzzily because the rotation is rebuilt from float components on its way
        // through the transform.
        QVERIFY(qFuzzyCompare(transform->property("rotation").value<QQuaternion>(), turn));
        QCOMPARE(transform->property("scale").toFloat(), 0.2f);
        QObject* dots = findByName(device.get(), "normalDots");
        QVERIFY(dots);
        // The source above does not set showNormalDots, so the dots are expected to be off.
        QCOMPARE(dots->property("enabled").toBool(), false);
    }

    // The meshes load (the loader plugin is there and the files parse) and
    // the leg chain draws: thigh and shank boxes, the foot segment at the
    // shank's end and the bare foot beside them.
    void meshesLoadAndTheLegDraws()
    {
        // The leg hangs down from (20, 30, 0): both boxes are 30 long and turned by 90 degrees
        // about z, so the thigh ends at (20, 0, 0) and the shank at (20, -30, 0), where the foot
        // segment is attached.
        std::unique_ptr<QObject> window(qml->create(R"(
import QtQuick 2.15
import QtQuick.Window 2.15 as QW
import QtQuick.Scene3D 2.15
import Qt3D.Core 2.15
import Qt3D.Render 2.15
import Qt3D.Extras 2.15
import "Components/3D"
import "Components/3D/GonioMetry"
// The scene engine's own type of that name is not the window.
QW.Window {
    visible: true
    width: 640
    height: 360
    color: "white"
    property var parts: [device, skeleton, foot]
    Scene3D {
        anchors.fill: parent
        aspects: ["input", "logic"]
        Entity {
            Camera {
                id: camera
                fieldOfView: 45
                aspectRatio: 16 / 9
                nearPlane: 0.01
                farPlane: 10000
                position: Qt.vector3d(0, 0, 150)
                upVector: Qt.vector3d(0, 1, 0)
                viewCenter: Qt.vector3d(0, -10, 0)
            }
            components: [
                RenderSettings { activeFrameGraph: ForwardRenderer { camera: camera; clearColor: Qt.rgba(0, 0, 1, 0.2) } }
            ]
            Entity { components: [ DirectionalLight { color: "white"; intensity: 1; worldDirection: Qt.vector3d(0, -1, -1).normalized() } ] }
            Queltote { id: device; translation: Qt.vector3d(-60, 20, 0); showNormalDots: true }
            BodySegmentSchematic { id: thigh; translation: Qt.vector3d(20, 30, 0); segmentLength: 30
                                   rotation: Qt.quaternion(0.7071068, 0, 0, 0.7071068) }
            BodySegmentSchematic { id: shank; translation: thigh.segmentEndPoint; segmentLength: 30
                                   rotation: Qt.quaternion(0.7071068, 0, 0, 0.7071068) }
            BodySegmentSkeleton { id: skeleton; translation: shank.segmentEndPoint }
            FootNaked { id: foot; translation: Qt.vector3d(60, -10, 0) }
            CoordinateDots {}
        }
    }
}
)"));
        QVERIFY(window);
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        // Nothing is rendered before the window is exposed, so this comes before waiting for
        // meshes and taking the picture.
        QVERIFY(QTest::qWaitForWindowExposed(quick));
        // Same order as the window's parts property (device, skeleton, foot): the loop below pairs
        // mesh name and part by index, so a change to one list needs the same change in the other.
        const QStringList meshes{"housingMesh", "segmentMesh", "footMesh"};
        const QVariantList parts = window->property("parts").toList();
        // Also keeps parts.at(i) within range in the loop.
        QCOMPARE(parts.size(), meshes.size());
        for (int i = 0; i < meshes.size(); ++i) {
            const QString& name = meshes.at(i);
            QObject* mesh = parts.at(i).value<QObject*>()->findChild<QObject*>(name);
            QVERIFY2(mesh, qPrintable(name));
            // Ready, not Error.
            QTRY_COMPARE_WITH_TIMEOUT(mesh->property("status").toInt(), 2, 10000);
        }
        // Taken only after the loop has seen each mesh ready, so the picture is not made while one
        // is still loading.
        const QString path = PlotterQml::screenshot(quick, "leg_chain_and_meshes");
        QVERIFY(!path.isEmpty());
        // Loading can succeed while nothing is drawn; a picture of a single colour would show
        // that.
        QVERIFY(ScreenRig::hasSeveralColours(QImage(path)));
    }
};

QUELTO_TEST_CLASS(SceneComponentsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SceneComponents.moc"
