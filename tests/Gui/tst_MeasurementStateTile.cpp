// The state tile of the measurement screens as a table: when a tile is
// active (clickable) along a chain of steps, and its colour by state.
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "support/TestRegistry.h"

#include <QColor>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// Two tiles, the second following the first.
const char kChain[] = R"(import QtQuick 2.15
import Material 0.3
import "qrc:/qml/"
Item {
    readonly property color background: Theme.backgroundColor
    property alias first: firstTile
    property alias second: secondTile
    property int selections: 0
    MeasurementState { id: firstTile; objectName: "first" }
    MeasurementState { id: secondTile; objectName: "second"; prevState: firstTile; onSelected: selections += 1 }
}
)";

} // namespace

// Runs one check per table row against a pair of tiles built in QML. The data slot supplies the
// statuses, the two override flags and the progress, along with the expected outcome. The test
// slot builds a new pair for the row, sets the first tile's status and the second tile's inputs,
// then reads the results from the second tile alone. The QML engine is shared by the rows, and the
// type registration in initTestCase has to come before the first pair is created.
class MeasurementStateTileTest : public QObject
{
    Q_OBJECT
    QQmlEngine engine;

private slots:
    void initTestCase()
    {
        initMaterialResources();
        initScreenResources();
        // Gives QML the enum values under the name StateStatus; an attempt to create the type
        // there fails with the message.
        qmlRegisterUncreatableType<Measurement>("StateStatusEnum", 1, 0, "StateStatus", "enumerations only");
    }

    void chainDecidesWhetherTheTileIsActive_data()
    {
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("own");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<bool>("disable");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("active");
        // Either a colour name QColor understands or the word "background", which the test
        // replaces with the theme's colour.
        QTest::addColumn<QString>("colour");
        const int done = Measurement::STATUS_COMPLETELY;
        const int partly = Measurement::STATUS_PARTLY;
        const int none = Measurement::STATUS_NONE;
        // clang-format off
        QTest::newRow("previous none, own none")         << none   << none   << false << false << 0.0 << false << "background";
        QTest::newRow("previous none, own partly")       << none   << partly << false << false << 0.0 << false << "yellow";
        // actionEnable does not stand in for the previous step: with that at none, the tile stays
        // inactive.
        QTest::newRow("previous none, enabled")          << none   << none   << true  << false << 0.0 << false << "background";
        // A partly finished previous step is enough to open the next one.
        QTest::newRow("previous partly, own none")       << partly << none   << false << false << 0.0 << true  << "background";
        QTest::newRow("previous done, own partly")       << done   << partly << false << false << 0.0 << true  << "yellow";
        QTest::newRow("own done")                        << done   << done   << false << false << 0.0 << false << "yellowgreen";
        // A finished step is normally closed, as in the row above; actionEnable opens it again and
        // leaves the colour alone.
        QTest::newRow("own done, actionEnable")          << done   << done   << true  << false << 0.0 << true  << "yellowgreen";
        // Without the flag a done previous step would open this tile, so actionDisable wins.
        QTest::newRow("actionDisable")                   << done   << none   << false << true  << 0.0 << false << "background";
        // Same statuses as "previous done, own partly", but a progress of 0.5 makes the tile
        // inactive and takes away its yellow.
        QTest::newRow("progress running")                << done   << partly << false << false << 0.5 << false << "background";
        // clang-format on
    }

    void chainDecidesWhetherTheTileIsActive()
    {
        QFETCH(int, previous);
        QFETCH(int, own);
        QFETCH(bool, enable);
        QFETCH(bool, disable);
        QFETCH(double, progress);
        QFETCH(bool, active);
        QFETCH(QString, colour);
        QQmlComponent component(&engine);
        component.setData(kChain, QUrl("qrc:/qml/TileChain.qml"));
        // The root owns both tiles, so the raw pointers below are valid only while chain lives.
        std::unique_ptr<QObject> chain(component.create());
        QVERIFY2(chain, qPrintable(component.errorString()));
        QObject* first = chain->property("first").value<QObject*>();
        QObject* second = chain->property("second").value<QObject*>();
        // The names must match the QML properties, since setProperty with an unknown name merely
        // adds a dynamic property.
        first->setProperty("stateStatus", previous);
        second->setProperty("stateStatus", own);
        second->setProperty("actionEnable", enable);
        second->setProperty("actionDisable", disable);
        second->setProperty("progress", progress);
        QCOMPARE(second->property("active").toBool(), active);
        QCOMPARE(second->property("border").value<QObject*>()->property("width").toInt(), active ? 1 : 0);
        // A click asks for the step only while the tile is active.
        QMetaObject::invokeMethod(second, "click");
        // The counter starts at 0 in each row's new chain, so one click gives exactly 1 or 0.
        QCOMPARE(chain->property("selections").toInt(), active ? 1 : 0);
        // The colour settles after its 200 ms change.
        const QColor expected = colour == "background" ? chain->property("background").value<QColor>() : QColor(colour);
        // If the theme's background equalled a state colour, the background rows could not tell
        // the two apart.
        if (colour == "background")
            QVERIFY(expected != QColor("yellow") && expected != QColor("yellowgreen"));
        QTRY_COMPARE(second->property("color").value<QColor>(), expected);
    }
};

QUELTO_TEST_CLASS(MeasurementStateTileTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementStateTile.moc"
