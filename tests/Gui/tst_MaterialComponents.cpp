// The Material component layer as the screens use it: every component loads
// in a real QML engine without a single engine warning, dialogs answer with
// accepted/rejected (also for a tap outside, unless switched off), lengths
// follow the unit multiplier, and icon names resolve to the font, to our own
// pictures or, once reported, to an empty square.
#include "support/TryTimeouts.h"
#include "Gui/MaterialResources.h"
#include "support/LogCapture.h"
#include "support/ScreenRig.h"
#include "support/TestRegistry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

using quelto::test::LogCapture;
using quelto::test::showDialog;

// Lines of a capture that are warnings or worse.
QStringList problems(const LogCapture& log)
{
    // The severity is looked up by text: section(": ", 1) drops everything up to the first ": ",
    // so "a: b: c" is looked up as "b: c". A line joins the result when that text was logged at
    // least once as a warning or as critical, so a harmless line with the same text as a warning
    // is listed too.
    QStringList result;
    const QStringList lines = log.lines();
    // lines() carries no severity; count() of the line's own text does.
    for (const QString& line : lines) {
        if (log.count(line.section(QStringLiteral(": "), 1), QtWarningMsg) > 0
            || log.count(line.section(QStringLiteral(": "), 1), QtCriticalMsg) > 0)
            result << line;
    }
    return result;
}

// One QML document in its own engine, with the window it opens.
class QmlScene
{
public:
    // Builds the document from memory. The URL names no real file; it serves as the base for
    // relative paths and as the file name in error messages. When the source does not compile,
    // create() gives null, so object and window stay null and a test must check one of them before
    // going on.
    explicit QmlScene(const QByteArray& source)
    {
        component.reset(new QQmlComponent(&engine));
        component->setData(source, QUrl(QStringLiteral("file:///material-test/Scene.qml")));
        object.reset(component->create());
        // Stays null for a root that is a plain Item; tests with such a root check object instead
        // of window.
        window = qobject_cast<QQuickWindow*>(object.data());
    }
    // The created objects go before the component, and both before the engine, since QML objects
    // still use their engine while they are being destroyed.
    ~QmlScene()
    {
        object.reset();
        component.reset();
    }

    // Gives the compile or creation errors, one per line, as the message for a failed check of
    // window or object. The text is empty when the document loaded.
    QString errors() const
    {
        QStringList texts;
        for (const QQmlError& e : component->errors())
            texts << e.toString();
        return texts.join('\n');
    }

    // Searches the whole QObject tree below the root and gives null when the root was not created,
    // the name is absent, or the object with that name is not a T. Items without such a parent
    // chain need findItem().
    template <typename T = QObject>
    T* find(const QString& name) const
    {
        return object ? object->findChild<T*>(name) : nullptr;
    }

    // Functions written in QML take and return QVariant, hence the types in Q_ARG and
    // Q_RETURN_ARG. An invalid argument means "call without arguments". QVariant(QString()) is
    // valid although its string is null, so an empty text is still passed on.
    QVariant call(const char* function, const QVariant& argument = QVariant())
    {
        QVariant result;
        if (argument.isValid())
            QMetaObject::invokeMethod(object.data(), function, Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, argument));
        else
            QMetaObject::invokeMethod(object.data(), function, Q_RETURN_ARG(QVariant, result));
        return result;
    }

    // Declared first and therefore destroyed last: members go in reverse order of declaration, and
    // the component and the object below depend on the engine.
    QQmlEngine engine;
    QScopedPointer<QQmlComponent> component;
    QScopedPointer<QObject> object;
    // The same object as the root above, which owns it; it must not be deleted or used after the
    // scene has gone.
    QQuickWindow* window = nullptr;
};

QByteArray inWindow(const QByteArray& body)
{
    return "import QtQuick 2.15\n"
           "import QtQuick.Controls 2.15 as QQC\n"
           "import Material 0.3\n"
           "import Material.Extras 0.1\n"
           "import Material.ListItems 0.1 as ListItem\n"
           "ApplicationWindow {\n"
           "    id: window\n"
           "    visible: true\n"
           "    width: 800; height: 600\n"
           + body + "\n}\n";
}

// Items made by repeaters and loaders are found through the item tree only.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Goes depth first and takes an item before its children, so the first of several equal names
    // wins. Hidden items are found as well; a caller that needs a visible one has to check that
    // itself.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Picks items by a property they have, whatever its value: property() gives an invalid QVariant
// for a name the object does not know. The root must not be null, and the results come in tree
// order, which need not be the order on the screen.
void collectItems(QQuickItem* root, const char* property, QList<QQuickItem*>& found)
{
    if (root->property(property).isValid())
        found << root;
    for (QQuickItem* child : root->childItems())
        collectItems(child, property, found);
}

// Clicks the middle of an item of the scene's window.
void clickItem(QQuickWindow* window, QQuickItem* item)
{
    // The scene coordinates of an item are the coordinates in its window, which is what
    // mouseClick() expects. The click goes to whatever lies at that point, so the item must be in
    // place, not covered and no longer moving when this is called.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// A visible item below root showing the text (popups hang below the
// window's overlay, so their rows are found from the content item).
QQuickItem* findShownText(QQuickItem* root, const QString& text)
{
    // An item counts as visible only if all its parents are, so a hidden branch is left at once;
    // this is how the texts of closed popups are kept out of the result.
    if (!root || !root->isVisible())
        return nullptr;
    // The text must match as a whole. An item without a text property yields an empty string and
    // so cannot match a real text. One without any size is not taken itself, but its children are
    // still searched.
    if (root->property("text").toString() == text && root->width() > 0 && root->height() > 0)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findShownText(child, text))
            return found;
    }
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus _data supplies its
// rows: the test body runs once per row and fetches the columns by name. Each test builds its own
// QmlScene, so no window, engine or object is carried from one row to the next.
class MaterialComponentsTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the first test. The choice of back end has to come this early, because Qt
    // Quick ignores it once a window has set up its scene graph.
    void initTestCase()
    {
        // The offscreen platform has no OpenGL: draw with the software back end.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        initMaterialResources();
    }

    // Each row is a body for inWindow(). A row puts related components together with the
    // properties they are used with, since a broken binding gives a warning only once it is
    // evaluated.
    void componentLoadsWithoutEngineWarnings_data()
    {
        QTest::addColumn<QByteArray>("body");
        // clang-format off
        QTest::newRow("page with actions") << QByteArray(
            "initialPage: Page { title: 'Measurements'; actions: [\n"
            "  Action { iconName: 'file/cloud_queue'; text: 'Synchronization' },\n"
            "  Action { iconName: 'account/settings'; text: 'Session' },\n"
            "  Action { iconName: 'action/settings'; text: 'Settings' },\n"
            "  Action { iconName: 'action/info_outline'; text: 'Version Info' },\n"
            "  Action { iconName: 'notification/system_update'; text: 'Updates' } ]\n"
            "  Label { text: 'content'; style: 'headline' } }");
        // Both ways of filling a tab are covered: content written directly inside it, and a
        // sourceComponent to be created later.
        QTest::newRow("tabbed page") << QByteArray(
            "initialPage: TabbedPage { title: 'Quelto'; actionBar.maxActionCount: 4\n"
            "  Tab { title: 'Measurements'; Label { text: 'one' } }\n"
            "  Tab { title: 'Devices'; sourceComponent: Component { Label { text: 'two' } } } }");
        // The drawer is opened when the window is complete, so that its entries are also shown and
        // laid out while the log is being captured.
        QTest::newRow("drawer and list items") << QByteArray(
            "NavigationDrawer { id: drawer; enabled: true\n"
            "  Column { ListItem.Subheader { text: 'Pages' }\n"
            "    ListItem.Standard { text: 'Measurements'; iconName: 'action/assignment'; selected: true }\n"
            "    ListItem.Subtitled { text: 'Kit 1'; subText: 'two devices'; valueText: '3' }\n"
            "    ListItem.Divider {} } }\n"
            "Component.onCompleted: drawer.open()");
        // The second field starts with seven characters against a limit of four, so the look of a
        // field in error is loaded as well. The dialog has to be shown, or its content would not
        // be drawn during the test.
        QTest::newRow("dialog with fields") << QByteArray(
            "Dialog { id: d; title: 'Profile'; text: 'Choose'; positiveButtonText: 'Done'; dismissOnTap: false\n"
            "  TextField { placeholderText: 'User name'; floatingLabel: true; text: 'abc'; helperText: 'help' }\n"
            "  TextField { placeholderText: 'Password'; echoMode: TextInput.Password; characterLimit: 4; text: 'toolong' }\n"
            "  MenuField { model: ['en', 'ge']; selectedIndex: 1 }\n"
            "  Switch { text: 'Show Splash Screen'; checked: true }\n"
            "  CheckBox { text: 'Import sample data'; checked: true }\n"
            "  QQC.ButtonGroup { id: group }\n"
            "  RadioButton { text: 'Male'; QQC.ButtonGroup.group: group }\n"
            "  Slider { minimumValue: 60; maximumValue: 140; stepSize: 10; value: 100; tickmarksEnabled: true;\n"
            "           numericValueLabel: true; alwaysShowValueLabel: true; knobLabel: value + '%' } }\n"
            "Component.onCompleted: d.show()");
        // Both kinds of progress display appear in both modes, with a fixed value and running
        // without one, the circle once with its defaults.
        QTest::newRow("progress and snackbar") << QByteArray(
            "Column { ProgressCircle { indeterminate: false; value: 0.4 }\n"
            "  ProgressCircle {}\n"
            "  ProgressBar { value: 0.5 }\n"
            "  ProgressBar { indeterminate: true } }\n"
            "Snackbar { id: bar }\n"
            "Component.onCompleted: bar.open('Device connected')");
        // The content is 2000 high in a window of 600, which gives the scrollbar something to
        // scroll. Buttons get their icon either directly or through an Action, and both ways are
        // loaded here.
        QTest::newRow("cards, buttons, icons") << QByteArray(
            "Flickable { id: f; anchors.fill: parent; contentHeight: 2000\n"
            "  Column { Card { width: 200; height: 100; Label { text: 'card'; style: 'title' } }\n"
            "    View { width: 200; height: 50; elevation: 2 }\n"
            "    Button { text: 'Apply'; elevation: 1 }\n"
            "    IconButton { iconName: 'navigation/close' }\n"
            "    IconButton { action: Action { iconName: 'content/delete_sweep'; text: 'Delete' } }\n"
            "    ActionButton { action: Action { iconName: 'content/add'; text: '&New'; shortcut: 'Ctrl+N' } }\n"
            "    ActionButton { iconName: 'av/play_circle_outline'; isMiniSize: true }\n"
            "    Icon { name: 'sensor/gyro'; color: 'red' }\n"
            "    Icon { name: 'device/battery_charging_full'; size: 40 }\n"
            "    CircleImage { width: 40; height: 40; source: 'qrc:/qml/images/imagelogo_100.png' }\n"
            "    Label { style: 'caption'; text: 'caption'; color: Theme.accentColor } } }\n"
            "Scrollbar { flickableItem: f }");
        // JavaScript counts months from zero, so new Date(2026, 11, 15) is the 15th of December.
        // The sheet and both dialogs are opened together and lie above each other, which does no
        // harm as nothing is clicked.
        QTest::newRow("bottom sheet and pickers") << QByteArray(
            "BottomSheet { id: sheet; title: 'Active Tasks'; maxHeight: 300\n"
            "  ProgressBar { value: 0.3 } }\n"
            "Dialog { id: dates; DatePicker { selectedDate: new Date(2026, 11, 15) } }\n"
            "Dialog { id: times; TimePicker { defaultTime: new Date(2026, 11, 15, 6, 30, 5) } }\n"
            "Component.onCompleted: { sheet.open(); dates.show(); times.show() }");
        // What counts is that the singletons can be read without a warning; whether the rectangle
        // ends up visible is not checked.
        QTest::newRow("units, theme, device") << QByteArray(
            "Rectangle { width: Units.dp(20); height: Units.dp(20); color: Theme.backgroundColor\n"
            "  visible: !Device.isMobile && Device.formFactor === 'desktop' }");
        // clang-format on
    }
    void componentLoadsWithoutEngineWarnings()
    {
        QFETCH(QByteArray, body);
        // Capturing begins before the scene exists and ends after the inner block has destroyed
        // it, so warnings from loading and from tearing down count as much as those from running.
        // Moving the log into the block or the check before its end would lose the last ones.
        LogCapture log;
        {
            QmlScene scene(inWindow(body));
            // A document that does not compile is reported here with its own errors, which say
            // more than the log check at the end.
            QVERIFY2(scene.window, qPrintable(scene.errors()));
            QVERIFY(QTest::qWaitForWindowExposed(scene.window));
            // Let animations, asynchronous loaders and popups settle.
            QTest::qWait(300);
        }
        const QStringList found = problems(log);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    // Four of the five actions in the test are visible. The bar should show the smaller of the
    // limit and four, and the rest goes to the overflow: a limit of 3 gives 3 shown and 1 over, a
    // limit of 5 gives 4 and 0. The hidden action is in neither list.
    void actionBarSendsActionsBeyondTheLimitToTheOverflow_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("overflow");
        QTest::newRow("five of five") << 5 << 4 << 0; // one action is hidden
        QTest::newRow("four") << 4 << 4 << 0;
        QTest::newRow("three") << 3 << 3 << 1;
        QTest::newRow("one in drawer mode") << 1 << 1 << 3;
    }
    void actionBarSendsActionsBeyondTheLimitToTheOverflow()
    {
        QFETCH(int, limit);
        QFETCH(int, shown);
        QFETCH(int, overflow);
        // The hidden action stands second, between visible ones, so a bar that merely cut the list
        // at the limit would get the counts wrong.
        QmlScene scene(inWindow("initialPage: Page { objectName: 'page'; actions: [\n"
                                "  Action { text: 'A'; iconName: 'action/settings' },\n"
                                "  Action { text: 'Hidden'; iconName: 'action/settings'; visible: false },\n"
                                "  Action { text: 'B'; iconName: 'action/settings' },\n"
                                "  Action { text: 'C'; iconName: 'action/settings' },\n"
                                "  Action { text: 'D'; iconName: 'action/settings' } ] }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QObject* bar = scene.find<QObject>(QStringLiteral("page"))->property("actionBar").value<QObject*>();
        QVERIFY(bar);
        // The limit is set after loading, so both lists have to follow the change and not just the
        // value they started with.
        bar->setProperty("maxActionCount", limit);
        QCOMPARE(bar->property("visibleActions").toList().size(), shown);
        QCOMPARE(bar->property("overflowActions").toList().size(), overflow);
        const QVariantList visible = bar->property("visibleActions").toList();
        // The first action keeps its place on the bar under each of the limits, down to the limit
        // of one.
        QCOMPARE(visible.first().value<QObject*>()->property("text").toString(), QStringLiteral("A"));
    }

    // The column "how" selects the branch in dialogAnswers(): "outside", "escape" and "positive"
    // are compared by name, and what is left presses the negative button. The two numbers are the
    // signals expected in total, and staysOpen says that the dialog must still be there
    // afterwards.
    void dialogAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("dismissOnTap");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<bool>("staysOpen");
        // clang-format off
        QTest::newRow("positive button")               << "positive" << true  << 1 << 0 << false;
        QTest::newRow("negative button")               << "negative" << true  << 0 << 1 << false;
        QTest::newRow("tap outside rejects")           << "outside"  << true  << 0 << 1 << false;
        // The same tap as in the row above, with dismissOnTap off: no signal at all, and the
        // dialog stays.
        QTest::newRow("tap outside switched off")      << "outside"  << false << 0 << 0 << true;
        QTest::newRow("escape rejects")                << "escape"   << true  << 0 << 1 << false;
        // The Escape key follows dismissOnTap too, so one property switches off both ways of
        // leaving without a button.
        QTest::newRow("escape switched off")           << "escape"   << false << 0 << 0 << true;
        // Switching off the tap must not lock the dialog: its buttons go on answering and closing
        // it.
        QTest::newRow("buttons still work without tap") << "positive" << false << 1 << 0 << false;
        // clang-format on
    }
    void dialogAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, dismissOnTap);
        QFETCH(int, accepted);
        QFETCH(int, rejected);
        QFETCH(bool, staysOpen);

        QmlScene scene(inWindow("Dialog { objectName: 'dialog'; title: 'Delete'; text: 'Really delete data?'\n"
                                "  positiveButtonText: 'Yes'; negativeButtonText: 'Cancel' }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* dialog = scene.find<QObject>(QStringLiteral("dialog"));
        QVERIFY(dialog);
        // Set before the dialog is shown, so it is in force from the first moment the dialog can
        // be tapped.
        dialog->setProperty("dismissOnTap", dismissOnTap);
        // The signals are declared in QML and known only to the meta object, so the spies need the
        // SIGNAL() text form. They are connected before the dialog is shown, so a signal sent by
        // opening it would be counted as well.
        QSignalSpy acceptedSpy(dialog, SIGNAL(accepted()));
        QSignalSpy rejectedSpy(dialog, SIGNAL(rejected()));
        QVERIFY(showDialog(dialog));

        if (how == QLatin1String("outside")) {
            // A point close to the upper left corner of the 800 x 600 window, which the dialog
            // must leave free for this row to mean anything.
            QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        } else if (how == QLatin1String("escape")) {
            // Escape reaches the dialog through the shortcuts of the active window.
            scene.window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(scene.window));
            QTest::keyClick(scene.window, Qt::Key_Escape);
        } else {
            // The dialog hands out its buttons as properties, so they are reached without knowing
            // where in the item tree its popup puts them.
            auto* button = dialog->property(how == QLatin1String("positive") ? "positiveButton" : "negativeButton")
                               .value<QQuickItem*>();
            QVERIFY(button);
            // A click is sent to a position, not to an item; on a hidden button it would land on
            // something else and the failure would be hard to read.
            QVERIFY(button->isVisible());
            clickItem(scene.window, button);
        }
        if (staysOpen) {
            // Nothing is pending: give a wrongly closing dialog its chance.
            QTest::qWait(200);
            // That something does not happen cannot be polled for: a QTRY check would pass at
            // once, before a late close had begun. Hence the fixed wait first and a plain check
            // after it.
            QVERIFY(dialog->property("visible").toBool());
        } else {
            // Closing may take a transition, so this polls until the dialog has gone. The counts
            // below are then read at rest and would also show a second answer that came while it
            // was closing.
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
        QCOMPARE(acceptedSpy.count(), accepted);
        QCOMPARE(rejectedSpy.count(), rejected);

        // Closed from code (a progress dialog's timer): no answer at all.
        if (!staysOpen) {
            // Rows whose dialog was answered have to show it again, while the others still have it
            // open. Either way close() below acts on an open dialog.
            QVERIFY(showDialog(dialog));
        }
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The expected numbers are those from before: with the negative button it was 0 accepted
        // and 1 rejected, and after a second showing closed from code it must still be 0 and 1.
        QCOMPARE(acceptedSpy.count(), accepted);
        QCOMPARE(rejectedSpy.count(), rejected);
    }

    void dialogHidesButtonsWithoutText()
    {
        QmlScene scene(
            inWindow("Dialog { objectName: 'dialog'; positiveButtonText: ''; negativeButtonText: 'Abort' }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* dialog = scene.find<QObject>(QStringLiteral("dialog"));
        // The dialog must be open before its buttons are looked at. Inside a closed one no button
        // is visible, and the check of the positive button would pass without showing anything.
        QVERIFY(showDialog(dialog));
        QVERIFY(!dialog->property("positiveButton").value<QQuickItem*>()->isVisible());
        QVERIFY(dialog->property("negativeButton").value<QQuickItem*>()->isVisible());
    }

    // The column tenDp is the width of an item bound to Units.dp(10), so a multiplier of 1.5 gives
    // 15. A text that holds a number is taken like the number itself. What is not a number above
    // zero is refused, and the width stays 10.
    void unitsFollowTheMultiplier_data()
    {
        QTest::addColumn<QVariant>("multiplier");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("tenDp");
        // clang-format off
        QTest::newRow("1.5")             << QVariant(1.5)                  << true  << 15.0;
        QTest::newRow("text number")     << QVariant(QStringLiteral("2"))  << true  << 20.0;
        QTest::newRow("not a number")    << QVariant(QStringLiteral("abc")) << false << 10.0;
        QTest::newRow("empty")           << QVariant(QString())            << false << 10.0;
        QTest::newRow("zero")            << QVariant(0)                    << false << 10.0;
        QTest::newRow("negative")        << QVariant(-1.5)                 << false << 10.0;
        // clang-format on
    }
    void unitsFollowTheMultiplier()
    {
        QFETCH(QVariant, multiplier);
        QFETCH(bool, taken);
        QFETCH(double, tenDp);
        // The root is a plain item without a window. The function set() makes the result of
        // setMultiplier() reachable from C++, since Units itself is known only inside the
        // document.
        QmlScene scene("import QtQuick 2.15\nimport Material 0.3\n"
                       "Item { width: Units.dp(10)\n"
                       "  function set(m) { return Units.setMultiplier(m) } }");
        QVERIFY2(scene.object, qPrintable(scene.errors()));
        auto* item = qobject_cast<QQuickItem*>(scene.object.data());
        // Each scene has to start with a multiplier of 1. As the rows run one after the other,
        // this also shows that the 1.5 of the first row has not stayed behind for the second.
        QCOMPARE(item->width(), 10.0);
        QCOMPARE(scene.call("set", multiplier).toBool(), taken);
        // Bindings written with dp() follow a change of the multiplier.
        QCOMPARE(item->width(), tenDp);
    }

    // The rows are named after their icons, so a failure says at once which name is not known. The
    // kind is the expected way of drawing: "glyph" for a character of the font, "image" for a
    // picture of our own.
    void iconNameResolves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        // Every name the screens use, standard and our own.
        const char* glyphs[] = {"account/settings",
                                "action/3d_rotation",
                                "action/accessibility",
                                "action/alarm",
                                "action/assignment",
                                "action/backpack",
                                "action/check_circle",
                                "action/date_range",
                                "action/done",
                                "action/info_outline",
                                "action/schedule",
                                "action/search",
                                "action/settings",
                                "action/timeline",
                                "action/visibility",
                                "av/play_circle_outline",
                                "av/stop_circle_outline",
                                "av/videocam",
                                "content/add",
                                "content/add_circle",
                                "content/delete_sweep",
                                "content/flag",
                                "device/battery_alert",
                                "device/bluetooth",
                                "device/bluetooth_disabled",
                                "device/network_wifi",
                                "device/signal_cellular_0_bar",
                                "device/signal_cellular_1_bar",
                                "device/signal_cellular_2_bar",
                                "device/signal_cellular_3_bar",
                                "device/signal_cellular_4_bar",
                                "device/usb",
                                "device/usb_unconnected",
                                "editor/mode_edit",
                                "editor/multiline_chart",
                                "file/cloud_done",
                                "file/cloud_off",
                                "file/cloud_queue",
                                "file/file_upload",
                                "navigation/chevron_left",
                                "navigation/chevron_right",
                                "navigation/close",
                                "navigation/expand_less",
                                "navigation/expand_more",
                                "navigation/arrow_back",
                                "navigation/more_vert",
                                "navigation/menu",
                                "notification/sync",
                                "notification/sync_problem",
                                "notification/system_update",
                                "account/account"};
        for (const char* name : glyphs)
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("glyph");
        // The battery names are put together from their parts, the charging mark before the level:
        // "" and "_90" give device/battery_90, "_charging" and "_full" give
        // device/battery_charging_full. Seven levels in two states make 14 rows.
        for (const char* level : {"_full", "_90", "_80", "_60", "_50", "_30", "_20"}) {
            for (const char* charging : {"", "_charging"}) {
                const QString name = QStringLiteral("device/battery") + charging + level;
                QTest::newRow(qPrintable(name)) << name << QStringLiteral("glyph");
            }
        }
        // These names need a picture in the resources. The last one only extends the name of a
        // glyph, editor/multiline_chart, and must still resolve to its own picture: a lookup by
        // the beginning of a name would mix them up.
        const char* ours[] = {"image/quelto",   "sensor/accelerometer", "sensor/gyro",
                              "sensor/compass", "sensor/barometer",     "sensor/temperature",
                              "sensor/dsp",     "device/heart_pulse",   "action/identify",
                              "device/antenna", "device/timemaster",    "editor/multiline_chart_force"};
        for (const char* name : ours)
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("image");
    }
    void iconNameResolves()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        LogCapture log;
        // The alias lets C++ reach the icon as a property of the root, without a search by name.
        QmlScene scene("import QtQuick 2.15\nimport Material 0.3\n"
                       "Item { width: 48; height: 48; property alias icon: icon\n"
                       "  Icon { id: icon; size: 48 } }");
        QVERIFY2(scene.object, qPrintable(scene.errors()));
        QObject* icon = scene.object->property("icon").value<QObject*>();
        // The name is set after the icon has been created without one, so the lookup has to run
        // again when the name changes. The screens rely on that when an icon follows a state.
        icon->setProperty("name", name);
        QVERIFY2(icon->property("valid").toBool(), qPrintable(name));
        // The entry is a map with the result of the lookup; its "kind" tells the font from a
        // picture. A name that resolves, but in the wrong way, fails here and not at the check of
        // "valid".
        QCOMPARE(icon->property("__entry").toMap().value(QStringLiteral("kind")).toString(), kind);
        if (kind == QLatin1String("image")) {
            // Our own pictures must be in the resources and readable.
            const QString url = icon->property("__imageSource").toUrl().toString();
            QImage picture(url.mid(3)); // "qrc:/..." -> ":/..."
            QVERIFY2(!picture.isNull(), qPrintable(url));
        }
        // The log was opened before the scene, so this covers the loading with no name set as well
        // as the change of name.
        QCOMPARE(log.count(QStringLiteral("Unknown icon name"), QtWarningMsg), 0);
    }

    void unknownIconIsReportedOnceAndShowsASquare()
    {
        LogCapture log;
        // Two icons share one unknown name and a third has a name without a slash. That makes two
        // different names and therefore two warnings, one for each.
        QmlScene scene(inWindow("Row { Icon { objectName: 'first'; name: 'nosuch/icon' }\n"
                                "  Icon { objectName: 'second'; name: 'nosuch/icon' }\n"
                                "  Icon { objectName: 'third'; name: 'noslash' } }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* first = scene.find<QQuickItem>(QStringLiteral("first"));
        QVERIFY(first);
        QVERIFY(!first->property("valid").toBool());
        // Exactly one, although two icons use the name. No other test in this class uses these two
        // names, so the count does not depend on the order of the tests or on how long a reported
        // name is remembered.
        QCOMPARE(log.count(QStringLiteral("Unknown icon name: nosuch/icon"), QtWarningMsg), 1);
        QCOMPARE(log.count(QStringLiteral("Unknown icon name: noslash"), QtWarningMsg), 1);
        // The square: the one visible child of the icon, its own size.
        int squares = 0;
        for (QQuickItem* child : first->childItems()) {
            // A QML type built on Rectangle may carry a generated ending after its class name, so
            // the beginning is compared and not the whole name.
            if (child->isVisible() && QByteArray(child->metaObject()->className()).startsWith("QQuickRectangle"))
                ++squares;
        }
        QCOMPARE(squares, 1);
        // An unknown icon takes the same room as a known one, so the layout around it does not
        // shift.
        QCOMPARE(first->width(), first->property("size").toReal());
    }

    void tabbedPageShowsOnlyTheChosenTabAndLoadsPagesWhenFirstShown()
    {
        // The second tab is given as a component and its page has a name of its own, which makes
        // it possible to tell whether the page exists yet and whether it is the right one.
        QmlScene scene(inWindow("initialPage: TabbedPage { objectName: 'tabs'\n"
                                "  Tab { objectName: 'first'; title: 'Measurements'; Item {} }\n"
                                "  Tab { objectName: 'second'; title: 'Devices';\n"
                                "        sourceComponent: Component { Item { objectName: 'devicesPage' } } } }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* tabs = scene.find<QObject>(QStringLiteral("tabs"));
        auto* first = scene.find<QQuickItem>(QStringLiteral("first"));
        auto* second = scene.find<QQuickItem>(QStringLiteral("second"));
        QCOMPARE(tabs->property("tabCount").toInt(), 2);
        QVERIFY(first->isVisible());
        QVERIFY(!second->isVisible());
        // Nothing has been created for the second tab so far. This must be checked before the
        // click, as showing the tab is what creates its page.
        QVERIFY(!second->property("item").value<QObject*>());

        // Choosing the tab on the tab bar, as a user does.
        auto* button = findItem(scene.window->contentItem(), QStringLiteral("tab_Devices"));
        QVERIFY(button);
        clickItem(scene.window, button);
        QTRY_COMPARE(tabs->property("selectedTabIndex").toInt(), 1);
        QVERIFY(!first->isVisible());
        QVERIFY(second->isVisible());
        // Polled because the page may be created a little after the tab has been chosen.
        QTRY_VERIFY(second->property("item").value<QObject*>());
        QCOMPARE(second->property("item").value<QObject*>()->objectName(), QStringLiteral("devicesPage"));
        // A tab shown for the first time has to fill the page as well; one that was sized only
        // while hidden could be left without a width.
        QCOMPARE(second->width(), tabs->property("width").toReal());
    }

    void pushedPageGoesBackThroughItsBackAction()
    {
        // The pushed page comes from a Component, so it does not exist until pushDetail() runs.
        // The function returns true so that the test can tell a call that went through from one
        // that failed halfway.
        QmlScene scene(inWindow("initialPage: Page { objectName: 'list'; title: 'Measurements' }\n"
                                "Component { id: detail; Page { objectName: 'detail'; title: 'Detail' } }\n"
                                "function pushDetail() { pageStack.push(detail); return true }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* stack = scene.object->property("pageStack").value<QObject*>();
        auto* list = scene.find<QObject>(QStringLiteral("list"));
        QVERIFY(!list->property("canGoBack").toBool());
        QVERIFY(scene.call("pushDetail").toBool());
        // Waits for the end of the transition. While the page is still sliding in, the place
        // worked out for the back button would be out of date by the time of the click.
        QTRY_COMPARE(stack->property("busy").toBool(), false);
        QCOMPARE(stack->property("depth").toInt(), 2);
        // The page was created by the stack, so it is taken from there and not searched by name.
        auto* detail = stack->property("currentItem").value<QQuickItem*>();
        QVERIFY(detail);
        QVERIFY(detail->property("canGoBack").toBool());
        // Connected before the click, since the signal may be sent while the click is still being
        // handled.
        QSignalSpy goBack(detail, SIGNAL(goBack()));

        auto* back = findItem(detail, QStringLiteral("actionBarBack"));
        QVERIFY(back);
        QVERIFY(back->isVisible());
        clickItem(scene.window, back);
        // The depth drops from 2 to 1 when the page has been taken off. The signal must have come
        // exactly once by then: two of them could take off two pages in a deeper stack.
        QTRY_COMPARE(stack->property("depth").toInt(), 1);
        QCOMPARE(goBack.count(), 1);
    }

    // The column "how" is the very name of the method that is called. The drawer starts closed, so
    // toggle() has to do the same as open(), and a disabled drawer must refuse both.
    void navigationDrawerDisabledOpenedFromCodeShowsNot_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        // clang-format off
        QTest::newRow("enabled, open")    << true  << "open"   << true;
        QTest::newRow("enabled, toggle")  << true  << "toggle" << true;
        QTest::newRow("disabled, open")   << false << "open"   << false;
        QTest::newRow("disabled, toggle") << false << "toggle" << false;
        // clang-format on
    }

    // The shell's drawer opens only while enabled (a disabled one opened from
    // code showed: its close() on the way up was ignored); an entry's click
    // reaches its handler, a tap beside it or disabling it closes it.
    void navigationDrawerDisabledOpenedFromCodeShowsNot()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, how);
        QFETCH(bool, opens);
        // The property starts at -1, which no entry sets, so a click that reached nothing cannot
        // be taken for a click on the first entry, which sets 0.
        QmlScene scene(inWindow("property int chosen: -1\n"
                                "NavigationDrawer { objectName: 'drawer'; enabled: "
                                + QByteArray(enabled ? "true" : "false")
                                + "\n"
                                  "  Column { width: parent.width\n"
                                  "    ListItem.Standard { text: 'Players'; onClicked: window.chosen = 0 }\n"
                                  "    ListItem.Standard { text: 'Locations'; onClicked: window.chosen = 1 } } }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* drawer = scene.find<QObject>(QStringLiteral("drawer"));
        QVERIFY(drawer);
        QMetaObject::invokeMethod(drawer, qPrintable(how));
        if (!opens) {
            // The two properties have to agree: a drawer that is out of sight but still claims to
            // be showing would mislead the code that reads it. The steps after this block need an
            // open drawer, so these rows end here.
            QTRY_VERIFY(!drawer->property("visible").toBool());
            QCOMPARE(drawer->property("showing").toBool(), false);
            return;
        }
        // Waits for "opened" rather than "visible", which is true from the start of the movement;
        // the place of an entry is reliable only when the drawer has come to rest.
        QTRY_VERIFY(drawer->property("opened").toBool());
        QCOMPARE(drawer->property("showing").toBool(), true);
        // The second entry is used on purpose: its value 1 differs both from the start value and
        // from the first entry.
        QQuickItem* entry = findShownText(scene.window->contentItem(), QStringLiteral("Locations"));
        QVERIFY(entry);
        clickItem(scene.window, entry);
        QTRY_COMPARE(scene.object->property("chosen").toInt(), 1);

        // A tap beside the drawer closes it.
        QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(scene.window->width() - 5, 300));
        // The tap was at x 795 and y 300 in a window 800 wide, close to the edge opposite the
        // drawer. The drawer has to be fully gone before it is opened again below.
        QTRY_VERIFY(!drawer->property("visible").toBool());

        // Disabled while open (the window widened): it closes.
        QMetaObject::invokeMethod(drawer, "open");
        // The drawer has to be fully open before it is disabled, otherwise the check would be
        // about an opening that was broken off and not about closing an open drawer.
        QTRY_VERIFY(drawer->property("opened").toBool());
        drawer->setProperty("enabled", false);
        QTRY_VERIFY(!drawer->property("visible").toBool());
    }

    // Two rows of entries fit below the greatest height, thirty do not, so each side of the limit
    // is tested once.
    void bottomSheetSizesToItsContent_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("capped");
        QTest::newRow("two rows") << 2 << false;
        QTest::newRow("thirty rows, capped") << 30 << true;
    }

    void bottomSheetSizesToItsContent()
    {
        QFETCH(int, rows);
        QFETCH(bool, capped);
        // The value of 32 dp is what the sheet adds to the height of its content. It is worked out
        // in QML so that it follows the same unit multiplier as the sheet itself.
        QmlScene scene(inWindow("property real pad: Units.dp(32)\n"
                                "BottomSheet { objectName: 'sheet'; title: 'Export as'\n"
                                "  Repeater { model: "
                                + QByteArray::number(rows)
                                + "\n"
                                  "    ListItem.Standard { text: 'Format ' + index } } }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* sheet = scene.find<QObject>(QStringLiteral("sheet"));
        QVERIFY(sheet);
        QCOMPARE(sheet->property("visible").toBool(), false);
        QMetaObject::invokeMethod(sheet, "open");
        QTRY_VERIFY(sheet->property("opened").toBool());
        QVERIFY(findShownText(scene.window->contentItem(), QStringLiteral("Export as")));
        // The index starts at 0, so "Format 1" is the second entry and exists with two rows as
        // well as with thirty.
        QVERIFY(findShownText(scene.window->contentItem(), QStringLiteral("Format 1")));
        const double maxHeight = sheet->property("maxHeight").toDouble();
        // With no maxHeight set, the sheet may take six tenths of the window: 360 of 600.
        QCOMPARE(maxHeight, scene.window->height() * 0.6);
        auto* flick = sheet->property("contentItem").value<QObject*>();
        const double wanted = flick->property("contentHeight").toDouble() + scene.object->property("pad").toDouble();
        const double height = sheet->property("height").toDouble();
        // The sheet is as high as its scrolled content plus the padding, but no higher than the
        // limit. What does not fit is left to scrolling.
        QCOMPARE(height, qMin(maxHeight, wanted));
        // Makes sure that the row tests the case it is meant for: the thirty entries must hit the
        // limit and the two must stay below it. Without this the check above could pass by the
        // same branch of qMin() both times.
        QCOMPARE(height == maxHeight, capped);
        // It slides up from the bottom edge, over the window's width.
        auto* sheetItem = sheet->property("contentItem").value<QQuickItem*>();
        const QRectF area = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
        // The sheet has to sit on the lower edge of the window; the 1.5 pixels leave room for
        // rounding.
        QVERIFY(qAbs(area.bottom() - scene.window->height()) < 1.5);
        QCOMPARE(sheet->property("width").toDouble(), double(scene.window->width()));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("visible").toBool());
        QCOMPARE(sheet->property("showing").toBool(), false);
    }

    // The index is the place of the choice in the model of the test: Walk 0, Run 1, Ride 2.
    void menuFieldReportsOnlyTheUsersChoice_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("index");
        QTest::newRow("second") << "Run" << 1;
        QTest::newRow("last") << "Ride" << 2;
        // Choosing the entry that is already shown is a choice as well and has to be reported,
        // although the index does not change.
        QTest::newRow("the one shown") << "Walk" << 0;
    }

    void menuFieldReportsOnlyTheUsersChoice()
    {
        QFETCH(QString, choice);
        QFETCH(int, index);
        QmlScene scene(inWindow("MenuField { objectName: 'menu'; x: 20; y: 20; width: 200\n"
                                "  model: ['Walk', 'Run', 'Ride'] }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* menu = scene.find<QQuickItem>(QStringLiteral("menu"));
        QVERIFY(menu);
        QSignalSpy selected(menu, SIGNAL(itemSelected(int)));
        // Without a selectedIndex the field shows the first entry, which the row for "Walk"
        // depends on.
        QCOMPARE(menu->property("selectedText").toString(), QStringLiteral("Walk"));

        clickItem(scene.window, menu);
        auto* popup = menu->property("popup").value<QObject*>();
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem* row = nullptr;
        // The search starts at the content of the popup, because the field itself shows the
        // current entry: for "Walk" a search through the window could find the field instead of
        // the row. It is repeated until it succeeds, as the rows may be created after the popup
        // has opened.
        QTRY_VERIFY(
            (row = findShownText(qobject_cast<QQuickItem*>(popup->property("contentItem").value<QObject*>()), choice))
            != nullptr);
        clickItem(scene.window, row);
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(selected.count(), 1);
        // The signal carries the index of the chosen row, and the two properties below must
        // already agree with it.
        QCOMPARE(selected.first().first().toInt(), index);
        QCOMPARE(menu->property("selectedIndex").toInt(), index);
        QCOMPARE(menu->property("selectedText").toString(), choice);

        // Set from code: shown, but no choice of the user's.
        menu->setProperty("selectedIndex", (index + 1) % 3);
        // Taking the next index modulo 3 always gives another entry than the present one: 0 gives
        // 1, and 2 goes round to 0. The text has to follow, while the count below stays at 1.
        QCOMPARE(menu->property("selectedText").toString(), QStringList({"Walk", "Run", "Ride"}).at((index + 1) % 3));
        QCOMPARE(selected.count(), 1);
    }

    // The range is 0 to 100, so a click at 0.33 means 33 and snaps to 30 with steps of 10. With
    // steps of 25 a click at 0.6 means 60, which is nearer to 50 than to 75. The ticks include
    // both ends: 100 / 10 + 1 = 11 and 100 / 25 + 1 = 5. Without steps there are none.
    void sliderSnapsAndLabelsItsValue_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("always");
        QTest::addColumn<double>("clickedAt"); // share of the groove
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("ticks");
        // clang-format off
        QTest::newRow("steps of 10, label while pressed") << 10.0 << false << 0.33 << 30.0 << "30"  << 11;
        QTest::newRow("steps of 25, label always")        << 25.0 << true  << 0.6  << 50.0 << "50"  << 5;
        QTest::newRow("no steps, no ticks")               << 0.0  << true  << 0.5  << 50.0 << "50"  << 0;
        // clang-format on
    }

    void sliderSnapsAndLabelsItsValue()
    {
        QFETCH(double, step);
        QFETCH(bool, always);
        QFETCH(double, clickedAt);
        QFETCH(double, value);
        QFETCH(QString, label);
        QFETCH(int, ticks);
        QmlScene scene(inWindow("Slider { objectName: 'slider'; x: 50; y: 100; width: 400\n"
                                "  minimumValue: 0; maximumValue: 100; stepSize: "
                                + QByteArray::number(step)
                                + "\n"
                                  "  tickmarksEnabled: true; numericValueLabel: true\n"
                                  "  alwaysShowValueLabel: "
                                + QByteArray(always ? "true" : "false") + " }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* slider = scene.find<QQuickItem>(QStringLiteral("slider"));
        QVERIFY(slider);
        // The tick marks are the slider's plain rectangles of 2 x 4 dp.
        int tickCount = 0;
        // The size keeps the knob, the groove and the label out of the count. A mark of 2 x 4
        // passes, as 4 is below three times 2; the bounds of 4.5 and 2.5 leave half a unit for
        // rounding. The test inherits() also accepts types built on Rectangle.
        for (QQuickItem* child : slider->childItems())
            if (child->inherits("QQuickRectangle") && child->height() < child->width() * 3 && child->height() <= 4.5
                && child->width() <= 2.5)
                ++tickCount;
        QCOMPARE(tickCount, ticks);

        // The share is taken of the room between the paddings, where the knob moves, and not of
        // the whole width of the slider. The height of the point is the middle of the same area.
        const double groove = slider->property("availableWidth").toDouble();
        const QPointF at = slider->mapToScene(
            QPointF(slider->property("leftPadding").toDouble() + clickedAt * groove,
                    slider->property("topPadding").toDouble() + slider->property("availableHeight").toDouble() / 2));
        // Pressed and released in two steps, because the label has to be seen in between.
        QTest::mousePress(scene.window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTRY_VERIFY(slider->property("pressed").toBool());
        const bool snapped = step > 0;
        // With steps the value is exact. Without them it depends on the pixel that was hit: the
        // point is rounded to whole pixels, and on a slider 400 wide one pixel is worth about a
        // quarter, so a difference below 1 is accepted.
        if (snapped)
            QTRY_COMPARE(slider->property("value").toDouble(), value);
        else
            QTRY_VERIFY(qAbs(slider->property("value").toDouble() - value) < 1.0);
        // Without steps the value may be slightly off 50, so the text to look for is the one the
        // slider has worked out itself, not the label of the row.
        QQuickItem* shown = findShownText(slider, snapped ? label : slider->property("knobLabel").toString());
        QVERIFY2(shown, "the value label is shown while pressed");
        QTest::mouseRelease(scene.window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QTRY_VERIFY(!slider->property("pressed").toBool());
        // After the release the label stays or goes as alwaysShowValueLabel says. A hidden label
        // is not found, so finding it is the same as seeing it.
        QCOMPARE(bool(findShownText(slider, slider->property("knobLabel").toString())), always);

        // The label rounds to two places.
        slider->setProperty("stepSize", 0);
        slider->setProperty("value", 12.3456);
        QCOMPARE(slider->property("knobLabel").toString(), QStringLiteral("12.35"));
    }

    void snackbarShowsTheTextAndHidesAfterItsDuration()
    {
        // The short duration of 100 ms keeps the test quick; the checks right after open() are
        // still in time, as no events are handled between them and a timer cannot fire.
        QmlScene scene(inWindow("Snackbar { objectName: 'snackbar'; duration: 100 }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        auto* snackbar = scene.find<QQuickItem>(QStringLiteral("snackbar"));
        // The argument is wrapped in a QVariant, because that is the type a parameter of a QML
        // function has for the meta object.
        QMetaObject::invokeMethod(snackbar, "open", Q_ARG(QVariant, QStringLiteral("Device connected")));
        QVERIFY(snackbar->property("opened").toBool());
        QCOMPARE(snackbar->findChild<QObject*>(QStringLiteral("snackbarText"))->property("text").toString(),
                 QStringLiteral("Device connected"));
        QTRY_VERIFY(!snackbar->property("opened").toBool());
        // Waited for separately: "opened" ends with the duration, while the item may stay in sight
        // a little longer until it has moved out.
        QTRY_VERIFY(!snackbar->isVisible());
    }

    // The rows with the 12 hour clock take the hours where it is easily got wrong: 0:15 is shown
    // as 12 in the morning, 12:00 as 12 at noon, and 13:05 as 1 in the afternoon. The seconds
    // differ from zero in most rows, so losing them would show.
    void timePickerGivesTheDefaultTimeAfterReset_data()
    {
        QTest::addColumn<bool>("prefer24Hour");
        QTest::addColumn<QTime>("time");
        // clang-format off
        QTest::newRow("24 h morning")   << true  << QTime(6, 0, 0);
        QTest::newRow("24 h evening")   << true  << QTime(23, 59, 59);
        QTest::newRow("12 h midnight")  << false << QTime(0, 15, 1);
        QTest::newRow("12 h noon")      << false << QTime(12, 0, 30);
        QTest::newRow("12 h afternoon") << false << QTime(13, 5, 7);
        // clang-format on
    }
    void timePickerGivesTheDefaultTimeAfterReset()
    {
        QFETCH(bool, prefer24Hour);
        QFETCH(QTime, time);
        QmlScene scene(inWindow("TimePicker { objectName: 'picker' }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        auto* picker = scene.find<QObject>(QStringLiteral("picker"));
        QVERIFY(picker);
        // QDate counts months from 1, so 12 is December here, unlike the 11 in the QML sources.
        const QDateTime preset(QDate(2026, 12, 15), time);
        // The clock and the time are set first and reset() comes last, as it is the call that has
        // to bring the picker to the default time.
        picker->setProperty("prefer24Hour", prefer24Hour);
        picker->setProperty("defaultTime", preset);
        QMetaObject::invokeMethod(picker, "reset");
        QVariant current;
        QMetaObject::invokeMethod(picker, "getCurrentTime", Q_RETURN_ARG(QVariant, current));
        // The whole date and time is compared: the picker chooses a time, but it has to keep the
        // day and the seconds it was given.
        QCOMPARE(current.toDateTime(), preset);
        // The hours are counted from 0 to 23 with either clock; for the afternoon row that is 13
        // and not 1.
        QCOMPARE(picker->property("hours").toInt(), time.hour());
    }

    void datePickerKeepsTheTimeOfDayOfTheChoice()
    {
        // The time 6:30:05 of the preselected day is what the choice of another day must keep. The
        // earliest day is the 10th, which leaves the 5th in the same month as a day that cannot be
        // chosen.
        QmlScene scene(inWindow("DatePicker { objectName: 'picker'; width: 280; height: 340\n"
                                "  selectedDate: new Date(2026, 11, 15, 6, 30, 5)\n"
                                "  minimumDate: new Date(2026, 11, 10) }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        auto* picker = scene.find<QQuickItem>(QStringLiteral("picker"));
        QSignalSpy selected(picker, SIGNAL(dateSelected(QDateTime)));

        // December 2026 starts on a Tuesday: with weeks from Monday, the 20th
        // is the 21st cell (index 20) and the 5th the 6th (index 5).
        QList<QQuickItem*> cells;
        collectItems(picker, "inMonth", cells);
        // Six weeks of seven days. The cells are recognised by their property "inMonth", so no
        // other item of the picker may have one of that name.
        QCOMPARE(cells.size(), 42);
        // The cells come in tree order, so they are sorted by their place on the screen: by row
        // first, and by column within a row. Then the index tells the week and the weekday.
        std::sort(cells.begin(), cells.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y()
                   || (a->mapToScene({0, 0}).y() == b->mapToScene({0, 0}).y()
                       && a->mapToScene({0, 0}).x() < b->mapToScene({0, 0}).x());
        });
        // Confirms the counting before the click: cell 0 is Monday, 30 November, cell 1 the 1st of
        // December, so in this month the index equals the day. A different first weekday would
        // fail here and not at the choice.
        QCOMPARE(cells.at(20)->property("day").toDateTime().date(), QDate(2026, 12, 20));
        clickItem(scene.window, cells.at(20));
        QCOMPARE(selected.count(), 1);
        // The new day with the old time, down to the seconds.
        QCOMPARE(picker->property("selectedDate").toDateTime(), QDateTime(QDate(2026, 12, 20), QTime(6, 30, 5)));

        // Before the minimum date nothing is chosen.
        QCOMPARE(cells.at(5)->property("day").toDateTime().date(), QDate(2026, 12, 5));
        // The same list of cells is used after the choice, which requires that the picker keeps
        // its items when another day of the shown month is selected.
        clickItem(scene.window, cells.at(5));
        // Still the one signal from the 20th; the click on a day before the minimum has neither
        // reported nor changed anything.
        QCOMPARE(selected.count(), 1);
        QCOMPARE(picker->property("selectedDate").toDateTime().date(), QDate(2026, 12, 20));
    }

    void textFieldLiftsItsPlaceholderAsLabel()
    {
        // The limit of three characters is one less than the text set below, so a single change of
        // text tests both the label and the error.
        QmlScene scene(inWindow("TextField { objectName: 'field'; placeholderText: 'User name'; floatingLabel: true\n"
                                "  characterLimit: 3 }"));
        QVERIFY2(scene.window, qPrintable(scene.errors()));
        auto* field = scene.find<QQuickItem>(QStringLiteral("field"));
        QVERIFY(field);
        // In an empty field without focus the placeholder is still in its place, and nothing is
        // wrong yet.
        QVERIFY(!field->property("__labelUp").toBool());
        QVERIFY(!field->property("hasError").toBool());
        field->setProperty("text", QStringLiteral("abcd"));
        // The text was set from code and the field has no focus, so it is the text alone that
        // lifts the label.
        QVERIFY(field->property("__labelUp").toBool());
        // Four characters against a limit of three: the text is kept in the field and marked as an
        // error.
        QVERIFY(field->property("hasError").toBool());
        QSignalSpy accepted(field, SIGNAL(accepted()));
        // Key events go to the item with the focus, so the field has to get it before the key is
        // sent.
        field->forceActiveFocus();
        QTest::keyClick(scene.window, Qt::Key_Return);
        // The Return key is reported even though the text is too long; it is for the receiver to
        // look at hasError.
        QCOMPARE(accepted.count(), 1);
    }

    void imagesOfTheScreensAreInTheResources_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("logo") << QStringLiteral(":/qml/images/imagelogo_100.png");
        QTest::newRow("maker") << QStringLiteral(":/qml/images/Quelto.png");
        QTest::newRow("banner") << QStringLiteral(":/qml/Screens/LUPENTA/banner.png");
        // The code stands for both places of %1, the folder and the file name: KOLM gives
        // :/qml/Screens/KOLM/splash_KOLM.png. Resource paths distinguish upper and lower case, so
        // the spelling must match exactly.
        for (const char* code : {"ORVEL", "MERLA", "FALDRIN", "KOLM", "Virlo", "LUPENTA"}) {
            const QString path = QStringLiteral(":/qml/Screens/%1/splash_%1.png").arg(QLatin1String(code));
            QTest::newRow(code) << path;
        }
    }
    void imagesOfTheScreensAreInTheResources()
    {
        QFETCH(QString, path);
        // Read straight from the resources without an engine. The image is null both when the path
        // is missing and when the data cannot be decoded.
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        // A picture of a few pixels left in as a filler would load without an error, so a least
        // size is asked for as well.
        QVERIFY(image.width() > 16 && image.height() > 16);
    }
};

QUELTO_TEST_CLASS(MaterialComponentsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MaterialComponents.moc"
