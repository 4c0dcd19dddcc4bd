// Where the UWB pitch view draws players and anchors, and the place set-up
// menus with the settings that remember them: the screens' script tables,
// without an application.
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "support/TestRegistry.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>
#include <cmath>

namespace QUELTO_TEST_FILE {

namespace {

// Thin QML wrapper that makes the two script libraries callable from C++. It fixes the sizes the
// tables below rely on: 10 for the tag marker, and 56, 10 and 90 for anchors. The expected pixels
// change if these do. Menus.payloads and Menus.roundTimes are plain properties, so they are
// wrapped in functions to let call() reach everything the same way.
const char* const kHost = R"(
import QtQml 2.15
import "Screens/FALDRIN/PitchGeometry.js" as Geometry
import "Screens/FALDRIN/PlaceMenus.js" as Menus
QtObject {
    function tagPixel(x, y, w, h, pw, ph) { return Geometry.tagPixel(x, y, w, h, pw, ph, 10) }
    function anchorPixel(p, w, h) { return Geometry.anchorPixel(p, w, h, 56, 10, 90) }
    function aspectRatio(w, h) { return Geometry.aspectRatio(w, h) }
    function decaConfigs() { return Menus.decaConfigs() }
    function payloads() { return Menus.payloads }
    function roundTimes() { return Menus.roundTimes }
    function menuIndex(v, n) { return Menus.menuIndex(v, n) }
    function sizeValue(t, c) { return Menus.sizeValue(t, c) }
}
)";

} // namespace

// QtTest runs initTestCase first, then each test slot once per row of its matching _data slot. All
// rows share one engine and one host object, so the host is built only once.
class FaldrinTablesTest : public QObject
{
    Q_OBJECT
    QQmlEngine engine;
    // Declared after engine, so it is destroyed before it; the host must not outlive the engine
    // that created it.
    QScopedPointer<QObject> host;

    // Looks the function up by name on the wrapped host and calls it with the host as its this
    // object. A script exception comes back as an error value rather than being thrown in C++.
    QJSValue call(const char* function, const QJSValueList& args = {})
    {
        QJSValue self = engine.newQObject(host.data());
        // newQObject can leave a parentless object to the JavaScript garbage collector. Ownership
        // is therefore claimed back after wrapping, on each call; otherwise the collector could
        // delete the host while the scoped pointer still holds it.
        QQmlEngine::setObjectOwnership(host.data(), QQmlEngine::CppOwnership);
        return self.property(function).callWithInstance(self, args);
    }
    // A missing x or y reads as undefined and turns into NaN, which matches no expected point, so
    // a result of the wrong shape fails the comparison.
    static QPointF point(const QJSValue& v) { return QPointF(v.property("x").toNumber(), v.property("y").toNumber()); }

private slots:
    void initTestCase()
    {
        initMaterialResources();
        initScreenResources();
        QQmlComponent component(&engine);
        // Nothing is loaded from this URL, as the source is kHost. It is the base for the relative
        // imports, which resolve to qrc:/qml/Screens/FALDRIN/.
        component.setData(kHost, QUrl("qrc:/qml/FaldrinHost.qml"));
        host.reset(component.create());
        // A failure here makes QtTest skip the remaining tests, and the message carries the QML
        // error text.
        QVERIFY2(host, qPrintable(component.errorString()));
    }

    // A 100 x 60 m pitch drawn 500 x 300 px (5 px a metre), markers 20 px.
    void tagMarkerPixel_data()
    {
        // The columns are QJSValue rather than double so that a row can also pass undefined.
        QTest::addColumn<QJSValue>("x");
        QTest::addColumn<QJSValue>("y");
        QTest::addColumn<QPointF>("expected");
        // clang-format off
        QTest::newRow("centre line, bottom edge")  << QJSValue(0)     << QJSValue(0)   << QPointF(240, 290);
        QTest::newRow("left goal line, top")       << QJSValue(-50)   << QJSValue(60)  << QPointF(0, 0);
        // x is 250 + 40 * 5 - 10 = 440, and y is 300 - 30 * 5 - 10 = 140: the origin is the middle
        // of the bottom edge, y grows upwards, and 10 moves from the marker's centre to its
        // corner.
        QTest::newRow("right, half way up")        << QJSValue(40)    << QJSValue(30)  << QPointF(440, 140);
        // The corner is clamped to the view: x would be 250 - 400 - 10 = -160 and becomes 0, y
        // would be 300 + 100 - 10 = 390 and becomes 300. The upper limit is the full view size,
        // not the size less the marker.
        QTest::newRow("off left and below")        << QJSValue(-80)   << QJSValue(-20) << QPointF(0, 300);
        QTest::newRow("off right and above")       << QJSValue(300)   << QJSValue(99)  << QPointF(500, 0);
        // Coordinates that are not finite count as 0, which gives the same pixel as the centre of
        // the bottom edge.
        QTest::newRow("not a number")              << QJSValue(qQNaN()) << QJSValue(std::numeric_limits<double>::infinity()) << QPointF(240, 290);
        QTest::newRow("undefined coordinates")     << QJSValue()      << QJSValue()    << QPointF(240, 290);
        // clang-format on
    }
    void tagMarkerPixel()
    {
        QFETCH(QJSValue, x);
        QFETCH(QJSValue, y);
        QFETCH(QPointF, expected);
        const QJSValue result = call("tagPixel", {x, y, 100, 60, 500, 300});
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(point(result), expected);
    }

    // A pitch without a size has no scale: markers stay at the corner.
    void tagMarkerWithoutPitchSize()
    {
        // One bad side is enough: here the width is zero, in the next call the height is negative,
        // and the other side is valid each time.
        QCOMPARE(point(call("tagPixel", {10, 10, 0, 60, 500, 300})), QPointF(0, 0));
        QCOMPARE(point(call("tagPixel", {10, 10, 100, -5, 500, 300})), QPointF(0, 0));
    }

    // A 600 x 400 view, slots of 56 with a margin of 10; the time master 90
    // above the bottom centre slot.
    void anchorSlotPixel_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QPointF>("expected");
        // clang-format off
        QTest::newRow("1 top left")      << 1 << QPointF(10, 10);
        QTest::newRow("2 top centre")    << 2 << QPointF(272, 10);
        // Right slots start at 600 - 56 - 10 = 534, bottom slots at 400 - 56 - 10 = 334, and
        // centred ones at (600 - 56) / 2 = 272.
        QTest::newRow("3 top right")     << 3 << QPointF(534, 10);
        QTest::newRow("4 bottom left")   << 4 << QPointF(10, 334);
        QTest::newRow("5 bottom centre") << 5 << QPointF(272, 334);
        QTest::newRow("6 bottom right")  << 6 << QPointF(534, 334);
        // Measured from the bottom slot's top edge: 334 - 90 = 244.
        QTest::newRow("7 time master")   << 7 << QPointF(272, 244);
        // An unassigned position lands in the middle of the view, with y at (400 - 56) / 2 = 172.
        QTest::newRow("0 undefined")     << 0 << QPointF(272, 172);
        // clang-format on
    }
    void anchorSlotPixel()
    {
        QFETCH(int, position);
        QFETCH(QPointF, expected);
        QCOMPARE(point(call("anchorPixel", {position, 600, 400})), expected);
    }

    void pitchAspectRatio_data()
    {
        QTest::addColumn<QJSValue>("width");
        QTest::addColumn<QJSValue>("height");
        QTest::addColumn<double>("ratio");
        QTest::newRow("100 x 50") << QJSValue(100) << QJSValue(50) << 2.0;
        // Without a usable size the ratio falls back to 105 by 68, which also avoids dividing by
        // zero.
        QTest::newRow("no size: a usual pitch") << QJSValue(0) << QJSValue(0) << 105.0 / 68.0;
        QTest::newRow("negative height") << QJSValue(100) << QJSValue(-1) << 105.0 / 68.0;
    }
    void pitchAspectRatio()
    {
        QFETCH(QJSValue, width);
        QFETCH(QJSValue, height);
        QFETCH(double, ratio);
        QCOMPARE(call("aspectRatio", {width, height}).toNumber(), ratio);
    }

    void placeSetupMenus()
    {
        const QStringList configs = call("decaConfigs").toVariant().toStringList();
        QCOMPARE(configs.size(), 18);
        QCOMPARE(configs.at(0), QStringLiteral(" 0: 110_64_2k_CH1"));
        QCOMPARE(configs.at(2), QStringLiteral(" 2: 110_64_2k_CH5"));
        // Entries 9 and 10 show the padding: one-digit numbers get a leading space so that the
        // labels line up.
        QCOMPARE(configs.at(9), QStringLiteral(" 9: 850_64_1k_CH1"));
        QCOMPARE(configs.at(10), QStringLiteral("10: 850_64_1k_CH2"));
        QCOMPARE(configs.at(17), QStringLiteral("17: 6M8_64_256_CH5"));
        // The parentheses around the list are needed because braces do not stop the preprocessor
        // from splitting macro arguments at commas.
        QCOMPARE(call("payloads").toVariant().toStringList(),
                 (QStringList{"0: No Payload", "1: Test Payload", "2: 9 Axis Raw Data", "3: 6 Axis DMP / Mag",
                              "4: Mag 100 Hz"}));
        QCOMPARE(call("roundTimes").toVariant().toStringList(),
                 (QStringList{"0: 20Hz", "1: 25Hz", "2: 30Hz", "3: 40Hz"}));
    }

    // A remembered index is a settings text a user may have edited.
    void rememberedMenuIndex_data()
    {
        QTest::addColumn<QJSValue>("stored");
        QTest::addColumn<int>("index");
        // clang-format off
        QTest::newRow("3")            << QJSValue(3)      << 3;
        QTest::newRow("text 17")      << QJSValue("17")   << 17;
        // With 18 entries the last valid index is 17, so the count itself already falls back to
        // the first entry.
        QTest::newRow("beyond")       << QJSValue(18)     << 0;
        QTest::newRow("negative")     << QJSValue(-1)     << 0;
        // A fraction is rejected as a whole, not truncated to 2.
        QTest::newRow("fraction")     << QJSValue("2.5")  << 0;
        QTest::newRow("word")         << QJSValue("last") << 0;
        QTest::newRow("missing")      << QJSValue()       << 0;
        // clang-format on
    }
    void rememberedMenuIndex()
    {
        QFETCH(QJSValue, stored);
        QFETCH(int, index);
        QCOMPARE(call("menuIndex", {stored, 18}).toInt(), index);
    }

    void placeSizeField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        // clang-format off
        QTest::newRow("empty keeps")   << ""      << 68.0;
        QTest::newRow("105")           << "105"   << 105.0;
        QTest::newRow("decimal")       << "52.5"  << 52.5;
        // Zero is a valid entry, unlike empty text, which JavaScript's Number() would also turn
        // into 0. The geometry functions therefore have to cope with a pitch of no size.
        QTest::newRow("0")             << "0"     << 0.0;
        // The upper limit is inclusive; 201 is refused and not cut down to 200.
        QTest::newRow("200")           << "200"   << 200.0;
        QTest::newRow("over 200 keeps") << "201"  << 68.0;
        QTest::newRow("word keeps")    << "wide"  << 68.0;
        QTest::newRow("negative keeps") << "-3"   << 68.0;
        // clang-format on
    }
    void placeSizeField()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        // 68 stands for the field's current value, which comes back whenever the text is not
        // accepted.
        QCOMPARE(call("sizeValue", {text, 68}).toNumber(), value);
    }
};

QUELTO_TEST_CLASS(FaldrinTablesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FaldrinTables.moc"
