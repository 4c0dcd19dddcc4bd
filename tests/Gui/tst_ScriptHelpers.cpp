// The screens' shared script functions and small components, run in the real
// declarative engine from the program's resources: display choices,
// durations, track-id grouping, the set-up form, the collapsible section and
// the JSON list model (also fed over a loopback HTTP server).
#include "support/TryTimeouts.h"
#include "Datalayer/Track.h"
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "QueltoHelper.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Counts calls; a document that could run script would reach it by name.
class ScriptProbe : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    // Q_INVOKABLE lets script call this through the context name probe; without it a count of 0
    // would prove nothing.
    Q_INVOKABLE void hit() { ++calls; }
};

// A page holding the helper under the id the screens use and the named
// fields the form functions work on.
const char* const kHostPage = R"(
import QtQuick 2.15
import "Utilities"
import "Components"
Item {
    id: page
    property date startDateTime
    property date stopDateTime
    property var activeDateField
    property var activeTimeField
    TextInput { id: measurementLabelField; objectName: "measurementLabelField"; text: "old label" }
    Item { id: startDateField; objectName: "startDateField" }
    Item { id: stopDateField; objectName: "stopDateField" }
    Item { id: startTimeField; objectName: "startTimeField" }
    Item { id: stopTimeField; objectName: "stopTimeField" }
    Item { id: datePicker; objectName: "datePicker"; property date selectedDate }
    Item { id: datePickerDialog; objectName: "datePickerDialog"; property bool shown; function show() { shown = true } }
    Item {
        id: timePicker; objectName: "timePicker"; property date defaultTime; property int resets
        function reset() { resets++ }
    }
    Item { id: timePickerDialog; objectName: "timePickerDialog"; property bool shown; function show() { shown = true } }
    Scripts { id: commonScripts; objectName: "commonScripts" }
    MenuCollapser {
        objectName: "collapser"; title: "Online Devices"; expandedHeight: 200; animated: false; width: 300
        Item { objectName: "collapserContent"; height: 200 }
    }
    MenuCollapser { objectName: "animatedCollapser"; title: "Offline Devices"; expandedHeight: 100 }
    JSONListModel { objectName: "jsonModel" }
    function startField() { return startDateField }
    function stopField() { return stopDateField }
    function startTime() { return startTimeField }
    function stopTime() { return stopTimeField }
}
)";

} // namespace

// init() builds a new engine and page for every test row, and cleanup() destroys them and fails
// the row if the engine gave a warning. In between, a test drives the page from C++: it sets
// properties, calls script functions by name through scripts() or call(), and reads back results
// or changed items.
class ScriptHelpersTest : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QQmlEngine> engine;
    QScopedPointer<QObject> page;
    ScriptProbe probe;
    // Filled by the lambda connected in init() and checked in cleanup(), so an unexpected binding
    // error fails a test even when its own checks passed.
    QList<QQmlError> engineWarnings;

    // Searches the whole page by objectName, not by QML id, which is why the page gives many of
    // its items both. An unknown name gives null, and callers use the result unchecked.
    QObject* child(const char* name) const { return page->findChild<QObject*>(QString::fromLatin1(name)); }

    // Looks the function up on a script wrapper of the target and calls it with the target as
    // this. A script exception does not stop the test here: it comes back as an error value and
    // shows up in the caller's comparison.
    QJSValue call(QObject* target, const QString& function, const QJSValueList& args = {})
    {
        QJSValue self = engine->newQObject(target);
        // newQObject hands ownership to the engine unless told otherwise.
        QQmlEngine::setObjectOwnership(target, QQmlEngine::CppOwnership);
        QJSValue fn = self.property(function);
        if (!fn.isCallable()) {
            qWarning("no function %s", qPrintable(function));
            return QJSValue();
        }
        return fn.callWithInstance(self, args);
    }

    QJSValue scripts(const QString& function, const QJSValueList& args = {})
    {
        return call(child("commonScripts"), function, args);
    }

    // Reads one role from every row as text. The row count comes from the wrapper's own count
    // property and the rows from its inner list, so a comparison with the result checks both
    // together.
    QStringList modelColumn(QObject* model, const QString& role)
    {
        QObject* list = model->property("model").value<QObject*>();
        QStringList values;
        const int rows = model->property("count").toInt();
        for (int i = 0; i < rows; ++i)
            values << call(list, "get", {i}).property(role).toString();
        return values;
    }

    QDateTime dateTimeOf(const char* property) const { return page->property(property).toDateTime(); }

private slots:
    void initTestCase()
    {
        // The offscreen platform has no OpenGL: draw with the software back end.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        initMaterialResources();
        initScreenResources();
        // The registration lasts for the whole process, so it is made once here, before init()
        // loads the first page. Script can read the enumerators through TrackIDs but cannot create
        // a Track; trying gives the message.
        qmlRegisterUncreatableType<Track>("TrackEnum", 1, 0, "TrackIDs", QStringLiteral("enumerations only"));
    }

    // Runs before every data row, not just before every test function, so no row sees page
    // properties that an earlier one changed.
    void init()
    {
        engineWarnings.clear();
        probe.calls = 0;
        engine.reset(new QQmlEngine);
        // Connected before the page is created, so warnings from its first bindings are collected
        // too.
        connect(engine.data(), &QQmlEngine::warnings, this,
                [this](const QList<QQmlError>& w) { engineWarnings.append(w); });
        // Context properties are set before creation because bindings look the names up as soon as
        // the page is built. Neither call gives the engine ownership of the object.
        engine->rootContext()->setContextProperty("helper", QueltoHelper::getInstance());
        engine->rootContext()->setContextProperty("probe", &probe);
        QQmlComponent component(engine.data());
        // The URL need not name an existing resource: it is the base from which the relative
        // imports resolve, so "Utilities" becomes qrc:/qml/Utilities.
        component.setData(kHostPage, QUrl("qrc:/qml/ScriptHost.qml"));
        page.reset(component.create());
        QVERIFY2(page, qPrintable(component.errorString()));
    }

    // QtTest runs this after failed rows too. The page goes before its engine, so warnings raised
    // while it is torn down are still collected. They are printed before the check, since the
    // check alone would not tell what they were.
    void cleanup()
    {
        page.reset();
        engine.reset();
        for (const QQmlError& e : qAsConst(engineWarnings))
            qWarning("%s", qPrintable(e.toString()));
        QVERIFY(engineWarnings.isEmpty());
    }

    // Some rows sit right at a step between levels: 3.5 still gives the 30 icon and #ff5722, while
    // 3.49 drops to the 20 icon and #f44336. The charging flag goes only to the icon function; the
    // colour depends on voltage alone.
    void batteryIconAndColour_data()
    {
        QTest::addColumn<double>("voltage");
        QTest::addColumn<bool>("charging");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour");
        // clang-format off
        QTest::newRow("4.0")          << 4.0  << false << "device/battery_full"          << "#8bc34a";
        QTest::newRow("4.2 charging") << 4.2  << true  << "device/battery_charging_full" << "#8bc34a";
        QTest::newRow("3.9")          << 3.9  << false << "device/battery_90"            << "#ffeb3b";
        QTest::newRow("3.8 charging") << 3.8  << true  << "device/battery_charging_80"   << "#ffeb3b";
        QTest::newRow("3.7")          << 3.7  << false << "device/battery_60"            << "#ffeb3b";
        QTest::newRow("3.6")          << 3.6  << false << "device/battery_50"            << "#ff5722";
        QTest::newRow("3.5 charging") << 3.5  << true  << "device/battery_charging_30"   << "#ff5722";
        QTest::newRow("3.49")         << 3.49 << false << "device/battery_20"            << "#f44336";
        QTest::newRow("0 charging")   << 0.0  << true  << "device/battery_charging_20"   << "#f44336";
        // clang-format on
    }

    void batteryIconAndColour()
    {
        QFETCH(double, voltage);
        QFETCH(bool, charging);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        QCOMPARE(scripts("getBatteryLevelIcon", {voltage, charging}).toString(), icon);
        QCOMPARE(scripts("getBatteryLevelColor", {voltage}).toString(), colour);
    }

    // Age is judged before strength: 121 seconds with a strong -40 gives the 0 bar icon, while 120
    // seconds with -60 gives 4 bars.
    void signalIcon_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("rssi");
        QTest::addColumn<QString>("icon");
        // clang-format off
        QTest::newRow("121 s strong")  << 121 << -40 << "device/signal_cellular_0_bar";
        QTest::newRow("120 s -60")     << 120 << -60 << "device/signal_cellular_4_bar";
        QTest::newRow("-61")           << 5   << -61 << "device/signal_cellular_3_bar";
        QTest::newRow("-65")           << 5   << -65 << "device/signal_cellular_3_bar";
        QTest::newRow("-70")           << 5   << -70 << "device/signal_cellular_2_bar";
        QTest::newRow("-80")           << 5   << -80 << "device/signal_cellular_1_bar";
        QTest::newRow("-81")           << 5   << -81 << "device/signal_cellular_0_bar";
        // clang-format on
    }

    void signalIcon()
    {
        QFETCH(int, seconds);
        QFETCH(int, rssi);
        QFETCH(QString, icon);
        QCOMPARE(scripts("getSignalStrengthIcon", {seconds, rssi}).toString(), icon);
    }

    // The limit is the same 120 seconds as for the signal icon. At 120 the text gives the age and
    // the reading, here -67; one second later it gives the date and time instead and puts a
    // question mark in place of the reading.
    void btleStatusText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("recent") << 120 << "Last update: 120 seconds ago. Signal: -67";
        QTest::newRow("stale") << 121 << "Last update: 14.12.2026 09:05:07 Signal: ?";
    }

    void btleStatusText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        const QJSValue when = engine->toScriptValue(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
        QCOMPARE(scripts("btleStatusText", {seconds, when, -67}).toString(), text);
    }

    void formatting_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const char* fn, QVariantList args, const char* expected) {
            QTest::newRow(name) << QString(fn) << args << QString(expected);
        };
        // clang-format off
        row("ms 60000",              "msToTimeString",    {60000},        "01:00.00");
        row("ms 59990",              "msToTimeString",    {59990},        "00:59.99");
        row("ms 0",                  "msToTimeString",    {0},            "00:00.00");
        // 3723456 ms is 62 minutes and 3456 ms. The minutes are not folded into hours, and 3.456 s
        // is cut to 03.45, not rounded to 03.46.
        row("ms over an hour",       "msToTimeString",    {3723456},      "62:03.45");
        row("secs 1 hour singular",  "secsToTimeString",  {3600, 1},      "1 hour ");
        // 90061 is 86400 + 3600 + 60 + 1, one of each unit. The second argument is the finest unit
        // shown: 0 for days, 1 for hours, 2 for minutes, 3 for seconds.
        row("secs all parts",        "secsToTimeString",  {90061, 3},     "1 day 1 hour 1 minute 1 second ");
        row("secs plural",           "secsToTimeString",  {180122, 3},    "2 days 2 hours 2 minutes 2 seconds ");
        row("secs precision cuts",   "secsToTimeString",  {180122, 1},    "2 days 2 hours ");
        // 59 seconds hold no whole minute, so no part is left to print. The result is then a zero
        // in the finest unit asked for, not an empty text.
        row("secs 59 at minutes",    "secsToTimeString",  {59, 2},        "0 minutes ");
        row("secs 0 at days",        "secsToTimeString",  {0, 0},         "0 days ");
        row("secs 0 at hours",       "secsToTimeString",  {0, 1},         "0 hours ");
        row("secs 0 other",          "secsToTimeString",  {0, 7},         "0 seconds ");
        row("dhm",                   "secsToDHMString",   {90061, 3},     "1d 1h 1m 1s ");
        row("dhm empty minutes",     "secsToDHMString",   {30, 2},        "0m ");
        row("dhm empty days",        "secsToDHMString",   {30, 0},        "0d ");
        // 90060 seconds are 25 hours and 1 minute. This form has no day part, so the day is
        // counted as 24 more hours.
        row("hm folds days",         "secsToHMString",    {90060, 2},     "25h 1m ");
        row("hm empty hours",        "secsToHMString",    {59, 1},        "0h ");
        row("hm empty precision 0",  "secsToHMString",    {90060, 0},     "0s ");
        row("hex default padding",   "decimalToHex",      {5},            "05");
        row("hex padding 4",         "decimalToHex",      {255, 4},       "00ff");
        row("hex longer than pad",   "decimalToHex",      {0x8050},       "8050");
        row("pad",                   "pad",               {7, 3},         "007");
        row("kB/s",                  "toFormattedKilobytesString", {512.4},  "512 kB/s");
        // 1024 itself stays in kB/s; the larger 2560 in the next row is divided by 1024 and gives
        // 2.5 MB/s.
        row("exactly 1 MB/s",        "toFormattedKilobytesString", {1024},   "1024 kB/s");
        row("MB/s",                  "toFormattedKilobytesString", {2560},   "2.5 MB/s");
        // clang-format on
    }

    void formatting()
    {
        QFETCH(QString, function);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QJSValueList jsArgs;
        for (const QVariant& a : qAsConst(args))
            jsArgs << engine->toScriptValue(a);
        QCOMPARE(scripts(function, jsArgs).toString(), expected);
    }

    void secsToDHMSplitsTheParts()
    {
        // 93784 is 86400 + 2 * 3600 + 3 * 60 + 4, so each part has a different value and a swapped
        // order would show.
        const QVariantList parts = scripts("secsToDHM", {93784}).toVariant().toList();
        QCOMPARE(parts, (QVariantList{1, 2, 3, 4}));
    }

    // The expected lists follow from reading an id's hexadecimal digits as a decimal number,
    // dividing by ten and rounding: 0x0110, 0x0111 and 0x0112 give 11.0, 11.1 and 11.2, so they
    // form group 11 and just the first is kept. 0x0141 gives 14 and starts its own group. Kept ids
    // stay in input order.
    void filterTrackIDs_data()
    {
        QTest::addColumn<QVariantList>("ids");
        QTest::addColumn<QVariantList>("kept");
        // clang-format off
        QTest::newRow("one per group, input order")
            << QVariantList{0x0211, 0x0110, 0x0111, 0x0112, 0x0141}
            << QVariantList{0x0211, 0x0110, 0x0141};
        // An id such as 011a is no decimal number and so belongs to no group. It is kept each time
        // it comes, even as a duplicate, and does not push out 0x0110.
        QTest::newRow("ids with letters always kept")
            << QVariantList{0x011a, 0x0110, 0x011a, 0x01ff}
            << QVariantList{0x011a, 0x0110, 0x011a, 0x01ff};
        // 0115 gives 11.5, which rounds up to 12 and so joins 0120 and 0124; 0125 gives 12.5 and
        // rounds up to 13. A group therefore runs from a last digit of 5 to the next 4, not from 0
        // to 9.
        QTest::newRow("rounding joins neighbours")
            << QVariantList{0x0115, 0x0120, 0x0124, 0x0125}
            << QVariantList{0x0115, 0x0125};
        // The text is decimal: 272 is 0x0110, 273 is 0x0111 and 8272 is 0x2050, so the first two
        // share a group and the third has its own.
        QTest::newRow("ids as text")
            << QVariantList{"272", "273", "8272"}
            << QVariantList{"272", "8272"};
        QTest::newRow("empty") << QVariantList{} << QVariantList{};
        // clang-format on
    }

    void filterTrackIDs()
    {
        QFETCH(QVariantList, ids);
        QFETCH(QVariantList, kept);
        const QVariantList result = scripts("filterTrackIDs", {engine->toScriptValue(ids)}).toVariant().toList();
        // The sizes come first, because at() below must not run past the end. The ids are then
        // compared as text, since script may return a number as an int or a double.
        QCOMPARE(result.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(result.at(i).toString(), kept.at(i).toString());
    }

    void trackIdIcon_data()
    {
        QTest::addColumn<int>("trackId");
        QTest::addColumn<QString>("icon");
        const auto row = [](Track::TrackIDs id, const char* icon) {
            QTest::newRow(QMetaEnum::fromType<Track::TrackIDs>().valueToKey(id)) << int(id) << QString(icon);
        };
        // clang-format off
        row(Track::MPU9250_ACC_X_RAW,   "sensor/accelerometer");
        row(Track::MPU9250_ACC_XYZ_RAW, "sensor/accelerometer");
        row(Track::ACC_Z_EARTH_REF,     "sensor/accelerometer");
        // The MPU9250 ids spread over four icons, so the icon follows the kind of value rather
        // than the chip. The three MS5637 ids below likewise split into two.
        row(Track::MPU9250_GYR_Y_RAW,   "sensor/gyro");
        row(Track::GYR_Z_EARTH_REF,     "sensor/gyro");
        row(Track::MPU9250_MAG_Z_RAW,   "sensor/compass");
        row(Track::MAG_X_EARTH_REF,     "sensor/compass");
        row(Track::MPU9250_FUS_E_FUS,   "action/3d_rotation");
        row(Track::MPU9250_FUS_Q_DMP,   "action/3d_rotation");
        row(Track::MPU9250_FUS_Q_FUS,   "action/3d_rotation");
        row(Track::MS5637_ASL,          "sensor/barometer");
        row(Track::MS5637_PRESS,        "sensor/barometer");
        row(Track::MS5637_TEMP,         "sensor/temperature");
        // clang-format on
        QTest::newRow("unknown id") << 0x7ffe << "sensor/dsp";
    }

    void trackIdIcon()
    {
        QFETCH(int, trackId);
        QFETCH(QString, icon);
        QCOMPARE(scripts("getTrackIdIcon", {trackId}).toString(), icon);
    }

    // The page starts with "old label", so an empty field shows that the function cleared it. The
    // default span runs from today at 06:00 to 23:00 seven days later, counted from the start
    // date.
    void formDefaults()
    {
        scripts("loadFormFieldDefaults");
        QCOMPARE(child("measurementLabelField")->property("text").toString(), QString());
        const QDateTime start = dateTimeOf("startDateTime");
        const QDateTime stop = dateTimeOf("stopDateTime");
        QCOMPARE(start.date(), QDate::currentDate());
        QCOMPARE(start.time(), QTime(6, 0));
        QCOMPARE(stop.date(), start.date().addDays(7));
        QCOMPARE(stop.time(), QTime(23, 0));
    }

    // Each row picks a day for one of the two fields and expects the other date unchanged. The 15
    // seconds in the start time show that the whole time of day is kept, not just hours and
    // minutes.
    void pickedDateKeepsTimeOfDay_data()
    {
        QTest::addColumn<QString>("fieldGetter");
        QTest::addColumn<QDate>("picked");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("stop");
        const QDateTime start(QDate(2026, 3, 2), QTime(6, 30, 15));
        const QDateTime stop(QDate(2026, 3, 9), QTime(23, 0));
        // clang-format off
        QTest::newRow("start") << "startField" << QDate(2026, 3, 4)
                               << QDateTime(QDate(2026, 3, 4), QTime(6, 30, 15)) << stop;
        QTest::newRow("stop")  << "stopField"  << QDate(2026, 4, 1)
                               << start << QDateTime(QDate(2026, 4, 1), QTime(23, 0));
        QTest::newRow("same day leaves start") << "startField" << QDate(2026, 3, 2) << start << stop;
        // clang-format on
    }

    void pickedDateKeepsTimeOfDay()
    {
        QFETCH(QString, fieldGetter);
        QFETCH(QDate, picked);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, stop);
        page->setProperty("startDateTime", QDateTime(QDate(2026, 3, 2), QTime(6, 30, 15)));
        page->setProperty("stopDateTime", QDateTime(QDate(2026, 3, 9), QTime(23, 0)));
        // updateDate() gets no field here, so it has to find out from activeDateField whether to
        // change the start or the stop.
        page->setProperty("activeDateField", QVariant::fromValue(call(page.data(), fieldGetter).toQObject()));
        LogCapture log;
        // The picker hands over a date at noon; only its day counts.
        scripts("updateDate", {engine->toScriptValue(QDateTime(picked, QTime(12, 0)))});
        QCOMPARE(dateTimeOf("startDateTime"), start);
        QCOMPARE(dateTimeOf("stopDateTime"), stop);
        QVERIFY(log.contains("Picked date: "));
    }

    void pickedTimeKeepsDay_data()
    {
        QTest::addColumn<QString>("fieldGetter");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("stop");
        QTest::newRow("start") << "startTime" << QDateTime(QDate(2026, 3, 2), QTime(14, 45, 30))
                               << QDateTime(QDate(2026, 3, 9), QTime(23, 0));
        QTest::newRow("stop") << "stopTime" << QDateTime(QDate(2026, 3, 2), QTime(6, 0))
                              << QDateTime(QDate(2026, 3, 9), QTime(14, 45, 30));
    }

    // The picker's day, 1 January 2000, must be dropped and its seconds kept: 14:45:30 goes onto 2
    // March for the start field or 9 March for the stop field, and the other end stays as it was.
    void pickedTimeKeepsDay()
    {
        QFETCH(QString, fieldGetter);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, stop);
        page->setProperty("startDateTime", QDateTime(QDate(2026, 3, 2), QTime(6, 0)));
        page->setProperty("stopDateTime", QDateTime(QDate(2026, 3, 9), QTime(23, 0)));
        LogCapture log;
        // Passed explicitly: the optional field argument wins over the active one.
        const QJSValue field = call(page.data(), fieldGetter);
        scripts("updateTime", {engine->toScriptValue(QDateTime(QDate(2000, 1, 1), QTime(14, 45, 30))), field});
        QCOMPARE(dateTimeOf("startDateTime"), start);
        QCOMPARE(dateTimeOf("stopDateTime"), stop);
        QVERIFY(log.contains("Picked time: "));
    }

    // Date and time selection follow the same pattern with different targets, so the rows name the
    // property, picker and dialog to look at. The preset is the full date and time even for the
    // date picker.
    void pickersArePresetFromTheirField_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("fieldGetter");
        QTest::addColumn<QString>("activeProperty");
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("pickerProperty");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QDateTime>("preset");
        const QDateTime start(QDate(2026, 5, 1), QTime(6, 0));
        const QDateTime stop(QDate(2026, 5, 8), QTime(23, 0));
        // clang-format off
        QTest::newRow("start date") << "dateSelection" << "startField" << "activeDateField" << "datePicker" << "selectedDate" << "datePickerDialog" << start;
        QTest::newRow("stop date")  << "dateSelection" << "stopField"  << "activeDateField" << "datePicker" << "selectedDate" << "datePickerDialog" << stop;
        QTest::newRow("start time") << "timeSelection" << "startTime"  << "activeTimeField" << "timePicker" << "defaultTime"  << "timePickerDialog" << start;
        QTest::newRow("stop time")  << "timeSelection" << "stopTime"   << "activeTimeField" << "timePicker" << "defaultTime"  << "timePickerDialog" << stop;
        // clang-format on
    }

    void pickersArePresetFromTheirField()
    {
        QFETCH(QString, function);
        QFETCH(QString, fieldGetter);
        QFETCH(QString, activeProperty);
        QFETCH(QString, picker);
        QFETCH(QString, pickerProperty);
        QFETCH(QString, dialog);
        QFETCH(QDateTime, preset);
        page->setProperty("startDateTime", QDateTime(QDate(2026, 5, 1), QTime(6, 0)));
        page->setProperty("stopDateTime", QDateTime(QDate(2026, 5, 8), QTime(23, 0)));
        const QJSValue field = call(page.data(), fieldGetter);
        scripts(function, {field});
        // The function must remember the field, since updateDate() uses the active one when none
        // is passed.
        QCOMPARE(page->property(qPrintable(activeProperty)).value<QObject*>(), field.toQObject());
        QObject* pickerItem = child(qPrintable(picker));
        QCOMPARE(pickerItem->property(qPrintable(pickerProperty)).toDateTime(), preset);
        QCOMPARE(child(qPrintable(dialog))->property("shown").toBool(), true);
        if (function == "timeSelection")
            QCOMPARE(pickerItem->property("resets").toInt(), 1);
    }

    void splashScreenOnlyForExactTrue_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("created");
        QTest::newRow("true") << QVariant("true") << true;
        QTest::newRow("True") << QVariant("True") << false;
        QTest::newRow("false") << QVariant("false") << false;
        QTest::newRow("empty") << QVariant("") << false;
    }

    void splashScreenOnlyForExactTrue()
    {
        QFETCH(QVariant, setting);
        QFETCH(bool, created);
        const QString image = ":/qml/Screens/" + QueltoHelper::getInstance()->getAppCodeName() + "/splash_"
                              + QueltoHelper::getInstance()->getAppCodeName() + ".png";
        if (created && !QFile::exists(image))
            QSKIP("the edition's splash image is not in the resources");
        writeRawSetting("Gui/GuiShowSplashScreen", setting);
        // Made for the main window; shown over it only once that is shown,
        // which the main window tests cover.
        QQuickWindow window;
        // A QPointer turns null when its object is deleted, which serves twice: to see whether a
        // splash was made and, at the end, whether it is gone again.
        QPointer<QObject> splash(scripts("createSplashScreen", {engine->newQObject(&window)}).toQObject());
        // newQObject() gave the engine ownership of a window that lives on the stack; this takes
        // it back, or the garbage collector could delete it.
        QQmlEngine::setObjectOwnership(&window, QQmlEngine::CppOwnership);
        QCOMPARE(bool(splash), created);
        if (!splash)
            return;
        QCOMPARE(splash->objectName(), QString("splashScreen"));
        QSignalSpy timedOut(splash.data(), SIGNAL(timeout()));
        splash->setProperty("timeoutInterval", 20);
        QVERIFY(timedOut.wait());
        QTRY_VERIFY(!splash);
    }

    // With "true" the keyboard is tried, fails to load and is logged. With "True" that message
    // must not appear. Both calls return null, so only the log tells the two cases apart.
    void keyboardThatCannotLoadIsLogged()
    {
        writeRawSetting("Gui/GuiVirtualKeyboard", "true");
        LogCapture log;
        QVERIFY(scripts("createVirtualKeyboard", {engine->newQObject(page.data())}).isNull());
        QQmlEngine::setObjectOwnership(page.data(), QQmlEngine::CppOwnership);
        QVERIFY(log.contains("Error creating keyboard component: "));
        writeRawSetting("Gui/GuiVirtualKeyboard", "True");
        log.clear();
        QVERIFY(scripts("createVirtualKeyboard", {engine->newQObject(page.data())}).isNull());
        QVERIFY(!log.contains("Error creating keyboard component: "));
    }

    void menuCollapserExpandsAndCollapses()
    {
        QObject* section = child("collapser");
        QObject* expand = section->findChild<QObject*>("menuCollapserExpand");
        QObject* close = section->findChild<QObject*>("menuCollapserClose");
        QVERIFY(expand && close);
        // This is 30 for the header plus the expandedHeight of 200. The section has animated set
        // to false, so each height below can be read at once.
        QCOMPARE(section->property("height").toReal(), 230.0);
        QCOMPARE(expand->property("iconName").toString(), QString("navigation/expand_less"));
        // The module's icon button, drawing the icon it names.
        QVERIFY(expand->inherits("QQuickToolButton"));
        auto* icon = expand->property("contentItem").value<QObject*>();
        QVERIFY(icon);
        QCOMPARE(icon->property("name").toString(), QString("navigation/expand_less"));
        QCOMPARE(close->property("visible").toBool(), false);
        // The owner's contents sit in the body, under the header.
        QCOMPARE(qobject_cast<QQuickItem*>(child("collapserContent"))->parentItem()->objectName(),
                 QString("menuCollapserBody"));

        LogCapture log;
        // Emits the button's clicked signal by name, which reaches its handler without a mouse
        // event or a shown window.
        QMetaObject::invokeMethod(expand, "clicked");
        QCOMPARE(section->property("expanded").toBool(), false);
        QCOMPARE(section->property("height").toReal(), 30.0);
        QCOMPARE(expand->property("iconName").toString(), QString("navigation/expand_more"));
        QVERIFY(log.contains("expanded false, header height 30, expanded height 200, height 30"));

        QMetaObject::invokeMethod(expand, "clicked");
        QCOMPARE(section->property("height").toReal(), 230.0);

        section->setProperty("showHeader", false);
        QCOMPARE(section->property("height").toReal(), 200.0);

        section->setProperty("showCloseButton", true);
        QSignalSpy closed(section, SIGNAL(closeClicked()));
        QMetaObject::invokeMethod(close, "clicked");
        QCOMPARE(closed.count(), 1);
    }

    void menuCollapserAnimatesToItsHeight()
    {
        QObject* section = child("animatedCollapser");
        QCOMPARE(section->property("height").toReal(), 130.0);
        section->setProperty("expanded", false);
        // The height moves over 200 ms rather than jumping.
        QVERIFY(section->property("height").toReal() > 30.0);
        // The animation moves only while events are processed, which this retry does as it waits.
        QTRY_COMPARE(section->property("height").toReal(), 30.0);
    }

    // Each row gives a document, a query and the names of the expected rows in order. In the
    // shared document kit d has neither age nor devices, b has an empty device list, and owner
    // lies outside kits; several filter and recursive rows depend on these gaps.
    void jsonListModel_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        const QString doc = R"({"kits": [
            {"name": "a", "age": 19, "kind": "x", "devices": [{"name": "a1"}, {"name": "a2"}]},
            {"name": "b", "age": 35, "kind": "y", "devices": []},
            {"name": "c", "age": 41, "kind": "x", "devices": [{"name": "c1"}]},
            {"name": "d", "kind": "x"}],
            "owner": {"name": "o", "devices": [{"name": "o1"}]}})";
        // clang-format off
        QTest::newRow("plain array")        << R"([{"name":"p"},{"name":"q"}])" << "" << QStringList{"p", "q"};
        QTest::newRow("empty json")         << "" << "$.kits[*]" << QStringList{};
        // The path matches one thing, the array itself, and that makes no row; the wildcard in the
        // next row is needed to reach its elements.
        QTest::newRow("child path")         << doc << "$.kits"              << QStringList{};
        QTest::newRow("wildcard")           << doc << "$.kits[*]"           << QStringList{"a", "b", "c", "d"};
        QTest::newRow("bracket name")       << doc << "$['kits'][*]"        << QStringList{"a", "b", "c", "d"};
        QTest::newRow("dashed key")         << R"({"my-kits":[{"name":"m"}]})" << "$.my-kits[*]" << QStringList{"m"};
        QTest::newRow("index")              << doc << "$.kits[1]"           << QStringList{"b"};
        QTest::newRow("negative index")     << doc << "$.kits[-1]"          << QStringList{"d"};
        QTest::newRow("union")              << doc << "$.kits[0,2]"         << QStringList{"a", "c"};
        QTest::newRow("slice")              << doc << "$.kits[1:3]"         << QStringList{"b", "c"};
        QTest::newRow("slice open end")     << doc << "$.kits[-2:]"         << QStringList{"c", "d"};
        QTest::newRow("slice step")         << doc << "$.kits[::2]"         << QStringList{"a", "c"};
        // Here @ is the array, so with four kits @.length-1 is 3, the last index.
        QTest::newRow("script last")        << doc << "$.kits[(@.length-1)]" << QStringList{"d"};
        // The ages are 19, 35, 41 and, for d, missing. A comparison with a missing value is false,
        // so d is dropped without an error.
        QTest::newRow("filter greater")     << doc << "$.kits[?(@.age > 30)]" << QStringList{"b", "c"};
        QTest::newRow("filter text equal")  << doc << "$.kits[?(@.kind == 'x')]" << QStringList{"a", "c", "d"};
        QTest::newRow("filter and")         << doc << "$.kits[?(@.kind == \"x\" && @.age >= 19)]" << QStringList{"a", "c"};
        // Kit a has kind x but is 19, so the second half lets it in; b passes through the
        // negation. Kits c and d are of kind x and fail the age test, c at 41 and d for want of an
        // age.
        QTest::newRow("filter or, not")     << doc << "$.kits[?(!(@.kind == 'x') || @.age < 20)]" << QStringList{"a", "b"};
        QTest::newRow("filter exists")      << doc << "$.kits[?(@.age)]"    << QStringList{"a", "b", "c"};
        QTest::newRow("filter nested len")  << doc << "$.kits[?(@.devices.length > 0)]" << QStringList{"a", "c"};
        // Finds devices at different depths, in document order: those in kits first, then the
        // owner's o1. Kit b adds nothing.
        QTest::newRow("recursive descent")  << doc << "$..devices[*]"       << QStringList{"a1", "a2", "c1", "o1"};
        QTest::newRow("recursive filter")   << doc << "$..devices[?(@.name == 'c1')]" << QStringList{"c1"};
        // Equality does not convert types, so the number 19 differs from the text '19'.
        QTest::newRow("number never equals text") << doc << "$.kits[?(@.age == '19')]" << QStringList{};
        QTest::newRow("plain values skipped") << doc << "$.kits[*].name"    << QStringList{};
        QTest::newRow("bad query")          << doc << "$.kits[?(@.age >"    << QStringList{};
        QTest::newRow("not json")           << "{kits: [" << ""             << QStringList{};
        // With no query the document's root supplies the rows, as the plain array row shows; an
        // object as root gives none.
        QTest::newRow("object, no query")   << doc << ""                    << QStringList{};
        // clang-format on
    }

    void jsonListModel()
    {
        QFETCH(QString, json);
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QObject* model = child("jsonModel");
        // A filled model first: every change starts from an empty model.
        model->setProperty("json", R"([{"name":"stale"}])");
        QCOMPARE(model->property("count").toInt(), 1);
        // Between this line and the next the new query stands beside the stale document. Setting
        // the document must therefore evaluate afresh and drop whatever was left from before.
        model->setProperty("query", query);
        model->setProperty("json", json);
        QCOMPARE(modelColumn(model, "name"), names);
    }

    void jsonListModelKeysBecomeRoles()
    {
        QObject* model = child("jsonModel");
        model->setProperty("json", R"([{"name":"k1","age":7,"active":true}])");
        QObject* list = model->property("model").value<QObject*>();
        const QJSValue row = call(list, "get", {0});
        QCOMPARE(row.property("age").toInt(), 7);
        QCOMPARE(row.property("active").toBool(), true);
    }

    // The document holds text that looks like script, and it must be treated as data. The first
    // item matches because its kind equals the quoted text in the query; the second does not,
    // though its kind holds a quote and a bracket that would close a pasted-in expression. The
    // probe would count a call if such text were run.
    void jsonListModelDocumentScriptTextWouldRunWithoutOwnEvaluator()
    {
        QObject* model = child("jsonModel");
        model->setProperty("query", "$.items[?(@.kind == 'probe.hit()')]");
        // The custom json delimiter is needed because the text itself holds a bracket followed by
        // a quote, which would end a plain raw string.
        model->setProperty("json", R"json({"items": [
            {"name": "probe.hit()", "kind": "probe.hit()", "code": "(function(){probe.hit()})()"},
            {"name": "x", "kind": "');probe.hit();('", "code": "probe.hit()"}]})json");
        QCOMPARE(modelColumn(model, "name"), QStringList{"probe.hit()"});
        QCOMPARE(modelColumn(model, "code"), QStringList{"(function(){probe.hit()})()"});

        // Script in the query itself is not a form the evaluator knows.
        model->setProperty("query", "$.items[?(probe.hit())]");
        QCOMPARE(model->property("count").toInt(), 0);
        model->setProperty("query", "$.items[(probe.hit())]");
        QCOMPARE(model->property("count").toInt(), 0);
        QCOMPARE(probe.calls, 0);
    }

    void jsonListModelFetchesItsSource()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        server.setHandler([](const CapturedRequest& request) {
            if (request.target == "/kits.json")
                return CannedReply::ok(R"({"kits":[{"name":"n1"},{"name":"n2"},{"name":"n3"}]})", "application/json");
            return CannedReply::withStatus(404, "missing");
        });
        QObject* model = child("jsonModel");
        // Set before the source, so the filter is in place when the reply comes: of n1, n2 and n3
        // two rows are left.
        model->setProperty("query", "$.kits[?(@.name != 'n2')]");
        const QString base = QString("http://127.0.0.1:%1").arg(server.port());

        model->setProperty("source", base + "/kits.json");
        QTRY_COMPARE(model->property("count").toInt(), 2);
        QCOMPARE(modelColumn(model, "name"), (QStringList{"n1", "n3"}));
        QCOMPARE(server.lastRequest().method, QByteArray("GET"));

        // A failed fetch keeps what the model holds and says why.
        LogCapture log;
        model->setProperty("source", base + "/absent.json");
        QTRY_VERIFY(log.contains("failed with status 404"));
        // Checked after the log message has come, since the count would still be 2 while the
        // request was under way.
        QCOMPARE(model->property("count").toInt(), 2);
    }
};

QUELTO_TEST_CLASS(ScriptHelpersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScriptHelpers.moc"
