// Each edition's main window on the real application object: its screens
// loaded by the real screen manager, the hub handlers driven through the real
// notification hub, the start order, the settings a user may have edited, and
// screenshots of the main screens and the shared dialogs under the virtual X
// server.
#include "support/TryTimeouts.h"
#include "Gui/GuiManager.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QJSEngine>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QFile>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using Settings = QMap<QString, QVariant>;

// The position is the edition's number up to Virlo: ORVEL 0, MERLA 1, FALDRIN 2, KOLM 3, Virlo 4.
// Reordering the list would start the wrong editions.
const QStringList kCodes{"ORVEL", "MERLA", "FALDRIN", "KOLM", "Virlo", "LUPENTA"};

// LUPENTA stands at index 5, which is DUNEL's number, so it is mapped to 6 by hand. A code that is
// not in the list gives -1.
int editionOf(const QString& code)
{
    // DUNEL (5) has no window.
    return code == "LUPENTA" ? 6 : int(kCodes.indexOf(code));
}

// Holds the splash for a look: the moment it shows (while the application
// still starts, which may take longer than the splash's 2000 ms on a busy
// machine), its time-out is lengthened.
class SplashHolder : public QObject
{
public:
    // A filter on the application object sees the events of the objects in its thread, so the
    // splash is caught without knowing when it is created. The holder must therefore exist before
    // the shell is started.
    SplashHolder() { qApp->installEventFilter(this); }
    ~SplashHolder() override { qApp->removeEventFilter(this); }
    // How often a time-out was lengthened; 0 after the start means that no splash was shown.
    int held = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The comparison with 60000 keeps a second Show event of the same splash from being
        // counted again, so one splash gives held == 1.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("splashScreen")
            && watched->property("timeoutInterval").toInt() != 60000) {
            watched->setProperty("timeoutInterval", 60000);
            ++held;
        }
        // False lets the event go on to its receiver; true would swallow it and the splash would
        // not handle being shown.
        return false;
    }
};

} // namespace

// Starts the real application for an edition inside a test function.
#define START_SHELL(...)                                                                                               \
    do {                                                                                                               \
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();                                                                        \
        QVERIFY2(start(__VA_ARGS__), qPrintable(rig->failure()));                                                      \
    } while (false)

// The shell's classes share the rig and its helpers; split in four so that
// their forty-odd application starts run side by side.
class ApplicationShellBase : public QObject
{
    Q_OBJECT

protected:
    // Null until start() has made it, and again after cleanup(). The helpers below dereference it
    // unchecked, so they may be called only after START_SHELL has passed.
    std::unique_ptr<ScreenRig> rig;

    // Turns the edition code and settings into rig options and starts the application. False means
    // that the rig failed or has no main window; START_SHELL then prints the rig's reason.
    bool start(const QString& code, Settings settings = {}, bool welcome = false)
    {
        ScreenRig::Options options;
        options.edition = editionOf(code);
        options.welcomeScreen = welcome;
        options.settings = settings;
        // The splash is off unless the test sets the key itself. An empty value counts as set,
        // because only the key is looked up: the "KOLM empty" row really starts with an empty
        // setting.
        if (!settings.contains("Gui/GuiShowSplashScreen"))
            options.settings.insert("Gui/GuiShowSplashScreen", "false");
        rig = std::make_unique<ScreenRig>(options);
        return rig->start() && rig->window() != nullptr;
    }

    QQuickWindow* window() const { return rig->window(); }
    // Objects of the window, or items shown in a popup (those hang below the
    // window's overlay, not below the window object).
    QObject* find(const char* name) const
    {
        // The window's own children are searched first, the popups' items second. The result is
        // null when neither search finds the name.
        QObject* found = window()->findChild<QObject*>(QString::fromLatin1(name));
        return found != nullptr ? found : rig->findItem(QString::fromLatin1(name));
    }
    // The "text" property of the named object. A missing object gives a marker such as "<no
    // taskProgressLabel>" instead of a crash, so the failed comparison names what was not found.
    QString text(const char* name) const
    {
        QObject* found = find(name);
        return found != nullptr ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    QObject* dialogIO() const { return find("dialogIO"); }

    // Calls a function that the QML object declares, by wrapping the object as a script value and
    // using it as "this". A script error does not throw here: it comes back as the returned value,
    // so a caller that ignores the result learns of it only from the effects it checks.
    QJSValue call(QObject* target, const char* function, const QJSValueList& args = {})
    {
        QJSValue self = rig->engine()->newQObject(target);
        // An object without a parent that is handed to the engine could otherwise be deleted by
        // its garbage collector, while the window still uses it.
        QQmlEngine::setObjectOwnership(target, QQmlEngine::CppOwnership);
        return self.property(function).callWithInstance(self, args);
    }

    QObject* actionBar() const { return find("mainPage")->property("actionBar").value<QObject*>(); }

    // The texts of the bar's actions in the order of the given list property, either
    // "visibleActions" or "overflowActions". The order matters, since the tests compare whole
    // lists.
    QStringList actionTexts(const char* list) const
    {
        QStringList texts;
        for (const QVariant& a : actionBar()->property(list).toList())
            texts << a.value<QObject*>()->property("text").toString();
        return texts;
    }

    // Collects the start steps from the log in the order they were written. Repeated steps are
    // kept, so a step that ran twice shows up as a difference.
    QStringList startSteps() const
    {
        QStringList seen;
        for (const QString& line : rig->logLines()) {
            const int at = line.indexOf("Main window start step ");
            // 23 is the length of the marker with its closing space: a line ending in "Main window
            // start step 7" gives "7". Text after the number would be kept as well.
            if (at >= 0)
                seen << line.mid(at + 23);
        }
        return seen;
    }

    // Texts that must be on screen, each with the screenshot's file in the
    // failure message.
    void expectShown(const QStringList& texts)
    {
        // The list is searched for whole texts, so "Test" is not found by a shown "Tests". A
        // failing check returns from this helper only; the failure is recorded, but the calling
        // test goes on.
        const QStringList shown = rig->shownTexts();
        for (const QString& t : texts)
            QVERIFY2(
                shown.contains(t),
                qPrintable(
                    QString("\"%1\" not shown in %2; shown: %3").arg(t, rig->lastScreenshotPath(), shown.join(" | "))));
    }

    // Saves a picture under the name, rejects one without several colours, which an empty window
    // would give, and then looks for the texts among those shown.
    void shootAndCheck(const QString& name, const QStringList& texts)
    {
        // The picture is taken first, because the failure messages of both checks name the last
        // screenshot's path.
        const QImage shot = rig->screenshot(name);
        QVERIFY2(ScreenRig::hasSeveralColours(shot), qPrintable(rig->lastScreenshotPath()));
        expectShown(texts);
    }

    // The application's start reads the session's measurements and shows
    // that ("Initializing...", then "Ready" closing after 1000 ms) in the
    // progress dialog: tests of the dialog and screenshots wait for its end.
    bool settle()
    {
        // Returns at once when the dialog is already hidden. The limit of 60000 ms is generous
        // because loading the data can be slow on a busy machine.
        QObject* dialog = dialogIO();
        return QTest::qWaitFor([dialog] { return !dialog->property("visible").toBool(); }, 60000);
    }

    // The window system reports a new size through its event queue.
    void resize(int width)
    {
        // The comparison is repeated while events are handled, so the layout sees the new width
        // before the caller goes on. A time-out returns from this helper only, with the failure
        // recorded.
        window()->setWidth(width);
        QTRY_COMPARE(window()->width(), width);
    }

    // Every page the loader could not make is a file still to come: the
    // error names a page file that is not in the resources.
    bool loaderErrorsNameFilesToCome()
    {
        // The group leaves out "qrc" because QFile wants the resource path: "qrc:/qml/A.qml:12"
        // gives ":/qml/A.qml". Excluding colons and spaces stops the match before the line number.
        static const QRegularExpression file("qrc(:/qml/[^:\\s]+\\.qml)");
        for (const QString& line : rig->logLines().filter("Error: ")) {
            const QRegularExpressionMatch named = file.match(line);
            // An error that names no page file, or one that does exist, is a real error. It is
            // printed so that the failed check shows which line it was.
            if (!named.hasMatch() || QFile::exists(named.captured(1))) {
                qWarning("%s", qPrintable(line));
                return false;
            }
        }
        return true;
    }

private slots:
    // Runs after every test row, including failed and skipped ones; a row skipped before start()
    // has no rig, hence the test for null.
    void cleanup()
    {
        if (rig) {
            // The problems are copied before the rig goes, and the check comes last because it
            // returns on failure: the application is shut down and the storage threads are drained
            // in either case, so nothing of this row reaches the next.
            const QStringList problems = rig->screenProblems();
            rig.reset();
            drainStorageThreads();
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        }
    }
};

// Compares the pages and actions the shell offers with what each edition should have, first by
// edition and expert mode, then by window width. The first test checks the lists themselves; the
// second follows one chosen page from the tabs to the drawer and back.
class ApplicationShellTest : public ApplicationShellBase
{
    Q_OBJECT

private slots:
    void pagesAndActions_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("overflow");
        // The action lists are shared by the plain and the expert row of an edition, because
        // expert mode changes pages but not actions.
        const QStringList orvel{"Synchronization", "Session", "Settings", "Version Info"};
        const QStringList merla{"Synchronization", "Profile", "Settings", "Version Info", "Updates"};
        const QStringList kolm{"Synchronization", "Profile", "Settings", "Version Info"};
        const QStringList faldrin{"Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"};
        // clang-format off
        QTest::newRow("ORVEL")          << "ORVEL"   << false << QStringList{"Measurements", "Devices"} << orvel << QStringList{"Updates"};
        // Expert mode adds "Tests" here, "Devices" and "Tests" for MERLA and KOLM, and both pages
        // of LUPENTA, which has none without it. The FALDRIN and Virlo rows are the same in both
        // modes.
        QTest::newRow("ORVEL expert")   << "ORVEL"   << true  << QStringList{"Measurements", "Devices", "Tests"} << orvel << QStringList{"Updates"};
        QTest::newRow("MERLA")          << "MERLA"   << false << QStringList{"Measurements", "Kits", "Heart Rate Belts"} << merla << QStringList{};
        QTest::newRow("MERLA expert")   << "MERLA"   << true  << QStringList{"Measurements", "Kits", "Heart Rate Belts", "Devices", "Tests"} << merla << QStringList{};
        QTest::newRow("FALDRIN")        << "FALDRIN" << false << faldrin << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("FALDRIN expert") << "FALDRIN" << true  << faldrin << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("KOLM")           << "KOLM"    << false << QStringList{"Runs", "Athletes"} << kolm << QStringList{"Updates"};
        QTest::newRow("KOLM expert")    << "KOLM"    << true  << QStringList{"Runs", "Athletes", "Devices", "Tests"} << kolm << QStringList{"Updates"};
        QTest::newRow("Virlo")          << "Virlo"   << false << QStringList{"Event Log", "Tests"} << QStringList{} << QStringList{};
        QTest::newRow("Virlo expert")   << "Virlo"   << true  << QStringList{"Event Log", "Tests"} << QStringList{} << QStringList{};
        QTest::newRow("LUPENTA")        << "LUPENTA" << false << QStringList{} << QStringList{"Synchronization", "Start", "Stop", "Export", "Session"} << QStringList{"Settings"};
        QTest::newRow("LUPENTA expert") << "LUPENTA" << true  << QStringList{"Measurement", "CurrentState"} << QStringList{"Synchronization", "Start", "Stop", "Export", "Session"} << QStringList{"Settings"};
        // clang-format on
    }

    // Loads with no QML warning (checked in cleanup), shows the edition's
    // pages and actions; a page file still to come leaves its area empty
    // with the loader's error in the log.
    void pagesAndActions()
    {
        QFETCH(QString, code);
        QFETCH(bool, expert);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, overflow);
        // The synchronization action is shown only with the cloud on.
        START_SHELL(code, Settings{{"ExpertMode", expert ? "true" : "false"}, {"CloudSync/Enabled", "true"}});
        // Guards against a wrong number from editionOf(): without it, a mismatch would show up
        // only as puzzling titles.
        QCOMPARE(window()->property("editionCode").toString(), code);
        QCOMPARE(window()->property("sectionTitles").toStringList(), titles);
        QCOMPARE(actionTexts("visibleActions"), visible);
        QCOMPARE(actionTexts("overflowActions"), overflow);
        // The property only says what the window means to show; this looks for an item that
        // carries each title.
        for (const QString& title : titles)
            QVERIFY2(rig->findItemByText(title), qPrintable(title));
        QVERIFY(loaderErrorsNameFilesToCome());
    }

    // "chosen" is an index into the section titles: 1 is "Devices" for ORVEL, 2 "Heart Rate Belts"
    // for MERLA, 6 "Event Log" for FALDRIN and 1 "Tests" for Virlo. None is 0, so that falling
    // back to the first page would be noticed. The action counts are those left in the bar at
    // widths of 360 and 1000.
    void narrowWindowShowsTheDrawer_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("narrowActions");
        QTest::addColumn<int>("wideActions");
        QTest::newRow("ORVEL") << "ORVEL" << 1 << 3 << 4;
        QTest::newRow("MERLA") << "MERLA" << 2 << 1 << 5;
        QTest::newRow("FALDRIN") << "FALDRIN" << 6 << 3 << 4;
        QTest::newRow("Virlo") << "Virlo" << 1 << 0 << 0;
    }

    // Below 500 dp the drawer shows the page chosen last (at first the
    // first); widening goes back to tabs on that page.
    void narrowWindowShowsTheDrawer()
    {
        QFETCH(QString, code);
        QFETCH(int, chosen);
        QFETCH(int, narrowActions);
        QFETCH(int, wideActions);
        START_SHELL(code, Settings{{"CloudSync/Enabled", "true"}});
        // The progress dialog of the start must be gone first, since it would take the clicks
        // meant for the bar and the drawer.
        QVERIFY(settle());
        const QStringList titles = window()->property("sectionTitles").toStringList();
        // Parallel to the titles: entry i is the page file behind title i, so the same index
        // serves for the entry to click and the file expected.
        const QStringList files = window()->property("basicComponents").toStringList();
        QCOMPARE(window()->property("drawerMode").toBool(), false);
        QVERIFY(rig->findItem("tabBar")->isVisible());
        QVERIFY(!rig->findItem("actionBarBack")->isVisible());

        resize(360);
        QTRY_COMPARE(window()->property("drawerMode").toBool(), true);
        QVERIFY(!rig->findItem("tabBar")->isVisible());
        // Nothing has been chosen yet, so the drawer starts with the first page.
        QCOMPARE(find("drawerPage")->property("pageSource").toString(), files.first());
        // Actions that no longer fit leave the visible list: MERLA goes from 5 to 1, ORVEL from 4
        // to 3.
        QCOMPARE(actionTexts("visibleActions").size(), narrowActions);

        // The bar's menu button opens the drawer; a page is chosen by a click
        // on its entry, once the drawer has slid in (a press beside it closes
        // it).
        QVERIFY(rig->click(rig->findItem("actionBarBack")));
        QTRY_VERIFY2(find("navDrawer")->property("opened").toBool(),
                     qPrintable(rig->shownTexts().join(" | ") + " / drawer visible "
                                + find("navDrawer")->property("visible").toString() + " / "
                                + rig->logLines().filter("qml").join("\n")));
        QVERIFY(rig->click(rig->findItemByText(titles.at(chosen))));
        QTRY_COMPARE(find("drawerPage")->property("pageSource").toString(), files.at(chosen));
        // The drawer has to be gone before the window is widened, so that the tabs are not checked
        // while it is still closing.
        QTRY_VERIFY(!find("navDrawer")->property("visible").toBool());

        resize(1000);
        QTRY_COMPARE(window()->property("drawerMode").toBool(), false);
        QVERIFY(rig->findItem("tabBar")->isVisible());
        QVERIFY(!rig->findItem("actionBarBack")->isVisible());
        // The choice was made in the drawer, so the tab bar has to take over its index instead of
        // returning to 0.
        QCOMPARE(rig->findItem("tabBar")->property("currentIndex").toInt(), chosen);
        QCOMPARE(actionTexts("visibleActions").size(), wideActions);

        // Narrow again: still the page chosen.
        resize(360);
        QTRY_COMPARE(window()->property("drawerMode").toBool(), true);
        QCOMPARE(find("drawerPage")->property("pageSource").toString(), files.at(chosen));
    }
};

// Sends reports through the notification hub, as the application's own parts do, and reads the
// result from the dialog or the snackbar. Most tests settle first, because the start's own
// progress uses the same dialog and would overwrite what they check.
class ApplicationShellEventsTest : public ApplicationShellBase
{
    Q_OBJECT

private slots:
    void uploadWithNoDeviceOnlineFails()
    {
        START_SHELL("ORVEL");
        QVERIFY(settle());
        QObject* dialog = dialogIO();
        // The dialog is opened by hand, as this test is about how an open dialog reports the
        // failure.
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        // -2 is a code and not a fraction: the dialog shows "Failed." and 0%, not -200%, and the
        // message goes to the content line. The checks that follow do not wait, so they rely on
        // the handler having run when the call returns.
        NotificationHub::instance()->sendProgressUpload("No device online", -2, 0);
        QCOMPARE(text("taskProgressLabel"), QString("Failed."));
        QCOMPARE(text("taskProgressValue"), QString("0%"));
        QCOMPARE(text("taskProgressContent"), QString("No device online"));
        QCOMPARE(find("taskProgressCircle")->property("value").toDouble(), 0.0);
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 2000);
        QVERIFY(find("dialogIOCloseTimer")->property("running").toBool());
        // This clock starts a little after the dialog's timer, so it may read slightly less than
        // 2000 ms at the close; 1900 leaves room for that and still catches a dialog that closes
        // at once.
        QElapsedTimer shown;
        shown.start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
        QVERIFY(shown.elapsed() >= 1900);
    }

    // Without the mend the report of an upload that ended incomplete only
    // changed a text the dialog never showed: it kept running for ever.
    void incompleteUploadEndedWithTheDialogStillRunning()
    {
        START_SHELL("FALDRIN");
        QVERIFY(settle());
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The speed is divided by 1024 for display: 2560 gives "2.5 MB/s". A fraction of 0.5 gives
        // "50%" and turns the circle from waiting to a measured value.
        NotificationHub::instance()->sendProgressUpload("Uploading", 0.5, 2560);
        QCOMPARE(dialog->property("title").toString(), QString("Uploading"));
        QCOMPARE(text("taskProgressContent"), QString("Speed: 2.5 MB/s"));
        QCOMPARE(text("taskProgressValue"), QString("50%"));
        QCOMPARE(find("taskProgressCircle")->property("indeterminate").toBool(), false);
        QCOMPARE(find("taskProgressCircle")->property("value").toDouble(), 0.5);

        // Unlike -2, a value of -1 sets the title "Upload failed", moves the message to the label
        // and leaves the dialog open until the user closes it.
        NotificationHub::instance()->sendProgressUpload("Upload incomplete: 0a1b, 0a1c", -1, 0);
        QCOMPARE(dialog->property("title").toString(), QString("Upload failed"));
        QCOMPARE(text("taskProgressLabel"), QString("Upload incomplete: 0a1b, 0a1c"));
        QVERIFY(text("taskProgressContent").startsWith("The device keeps its data"));
        QCOMPARE(dialog->property("finished").toBool(), true);
        // Opened without buttons (no page to start it again): no "Try
        // again", but it can be closed.
        QVERIFY(!dialog->findChild<QObject*>("dialogRetryButton")->property("visible").toBool());
        QObject* close = dialog->findChild<QObject*>("dialogNegativeButton");
        QVERIFY(close);
        QVERIFY(close->property("visible").toBool() && close->property("enabled").toBool());
        QCOMPARE(close->property("text").toString(), QString("Close"));

        // A later report does not make it a success, nor close it.
        NotificationHub::instance()->sendProgressUpload("done", 1, 0);
        QCOMPARE(dialog->property("title").toString(), QString("Upload failed"));
        QCOMPARE(text("taskProgressLabel"), QString("Upload incomplete: 0a1b, 0a1c"));
        QVERIFY(!find("dialogIOCloseTimer")->property("running").toBool());
        QVERIFY(dialog->property("visible").toBool());
        // With the close timer idle, the button is what ends the dialog, so the click also proves
        // that the button works.
        QVERIFY(rig->click(qobject_cast<QQuickItem*>(close)));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // The next opening starts from the active state again.
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text("taskProgressLabel"), QString("Please wait..."));
        // Empty and not "0%": there is no percentage to show until a report brings one. A leftover
        // of the failed upload would show here.
        QCOMPARE(text("taskProgressValue"), QString());
        QCOMPARE(find("taskProgressCircle")->property("indeterminate").toBool(), true);
        QCOMPARE(dialog->property("title").toString(), QString());
    }

    // Without the mend a finished upload kept the title "Upload in Progress".
    void finishedUploadWasTitledInProgress()
    {
        START_SHELL("ORVEL");
        QVERIFY(settle());
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        NotificationHub::instance()->sendProgressUpload("Upload in Progress", 0.5, 2560);
        // At 1 the dialog uses texts of its own, "Upload done" and "Finished", instead of the
        // message sent. It then closes by itself, which the failed upload above must not do.
        NotificationHub::instance()->sendProgressUpload("all uploads done", 1, 2560);
        QCOMPARE(dialog->property("title").toString(), QString("Upload done"));
        QCOMPARE(text("taskProgressLabel"), QString("Finished"));
        QCOMPARE(text("taskProgressValue"), QString("100%"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
    }

    // A report of 1 that reaches a hidden dialog only updates its state; flashing it open just to
    // say that something has ended would disturb the user. A report below 1, here 0.3, opens it
    // and clears the way for the next task.
    void ioDoneWhileHiddenFinishesWithoutOpening()
    {
        START_SHELL("KOLM");
        QObject* dialog = dialogIO();
        QVERIFY(settle());
        NotificationHub::instance()->sendProgressIO("Imported", 1);
        QCOMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("finished").toBool(), true);
        QCOMPARE(text("taskProgressLabel"), QString("Imported"));
        // The dialog closes 1000 ms after input or output has ended, against 2000 ms after an
        // upload or processing.
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 1000);

        NotificationHub::instance()->sendProgressIO("Importing", 0.3);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Importing"));
    }

    // "connection" says whether the edition shows connection reports in its snackbar, "upload"
    // whether upload reports reach its progress dialog. LUPENTA handles neither, and Virlo and
    // MERLA only the first.
    void hubSignalsReachOnlyTheEditionsThatHandleThem_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<bool>("upload");
        // clang-format off
        QTest::newRow("ORVEL")   << "ORVEL"   << true  << true;
        QTest::newRow("MERLA")   << "MERLA"   << true  << false;
        QTest::newRow("FALDRIN") << "FALDRIN" << true  << true;
        QTest::newRow("KOLM")    << "KOLM"    << false << true;
        QTest::newRow("Virlo")   << "Virlo"   << true  << false;
        QTest::newRow("LUPENTA") << "LUPENTA" << false << false;
        // clang-format on
    }

    void hubSignalsReachOnlyTheEditionsThatHandleThem()
    {
        QFETCH(QString, code);
        QFETCH(bool, connection);
        QFETCH(bool, upload);
        START_SHELL(code);
        QVERIFY(settle());
        // An edition without the handler must leave the snackbar closed and its text empty, so
        // both properties are checked in either case.
        NotificationHub::instance()->sendProgressConnection("Connecting 0a1b", 0.5);
        QObject* snackbar = find("snackbar");
        QCOMPARE(snackbar->property("opened").toBool(), connection);
        QCOMPARE(snackbar->property("text").toString(), connection ? QString("Connecting 0a1b") : QString());
        // An edition without the handler leaves the dialog as its start's
        // progress left it (finished at 100 % once its data were loaded).
        const QString before = text("taskProgressValue");
        // 0.25 differs from the 100% a finished start leaves behind, so a handler connected by
        // mistake changes the text and is noticed.
        NotificationHub::instance()->sendProgressUpload("Uploading", 0.25, 100);
        QCOMPARE(text("taskProgressValue"), upload ? QString("25%") : before);
    }

    void processProgressTitlesThenCloses()
    {
        START_SHELL("FALDRIN");
        QVERIFY(settle());
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        NotificationHub::instance()->sendProgressProcess("Processing kit 1", 0.25);
        QCOMPARE(dialog->property("title").toString(), QString("Processing kit 1"));
        // Exactly one line: a handler connected twice would log the same report twice.
        QVERIFY(rig->logLines().filter("progress process: + 0.25").size() == 1);
        QCOMPARE(dialog->property("finished").toBool(), false);
        // The same text is sent again with 1, so it is the value alone that finishes the dialog
        // and starts its timer of 2000 ms.
        NotificationHub::instance()->sendProgressProcess("Processing kit 1", 1);
        QCOMPARE(dialog->property("finished").toBool(), true);
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 20000);
    }

    // "inBar" says whether the bar has content of its own, and an empty "logo" that no picture is
    // shown in it. ORVEL stands for the editions with a plain bar.
    void barTitlePerEdition_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("inBar");
        QTest::addColumn<QString>("logo");
        // clang-format off
        QTest::newRow("ORVEL")   << "ORVEL"   << false << "";
        QTest::newRow("MERLA")   << "MERLA"   << true  << "qrc:/qml/images/imagelogo_100.png";
        QTest::newRow("KOLM")    << "KOLM"    << true  << "";
        QTest::newRow("LUPENTA") << "LUPENTA" << true  << "qrc:/qml/Screens/LUPENTA/banner.png";
        // clang-format on
    }

    // The display name is the window's title; MERLA, KOLM and LUPENTA also
    // carry it in the bar, centred in its height and elided rather than
    // drawn under the actions in a narrow window.
    void barTitlePerEdition()
    {
        QFETCH(QString, code);
        QFETCH(bool, inBar);
        QFETCH(QString, logo);
        // The cloud is switched on so that the synchronization action exists: its left edge is
        // what the name is measured against at the end.
        START_SHELL(code, Settings{{"CloudSync/Enabled", "true"}});
        const QString name = QueltoHelper::getInstance()->nameHostSoftware();
        QCOMPARE(window()->title(), name);
        auto* custom = actionBar()->property("customContent").value<QQuickItem*>();
        QCOMPARE(bool(custom), inBar);
        // Without content in the bar the window title was the only thing to check.
        if (!custom)
            return;
        QCOMPARE(custom->findChild<QObject*>("barName")->property("text").toString(), name);
        auto* image = custom->findChild<QQuickItem*>("barLogo");
        // The image item exists without a logo too, as for KOLM, but has to be hidden then.
        QCOMPARE(image->isVisible(), !logo.isEmpty());
        if (!logo.isEmpty()) {
            QCOMPARE(image->property("source").toUrl(), QUrl(logo));
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        }
        auto* bar = qobject_cast<QQuickItem*>(actionBar());
        // The bar and its content lie in different parents, so both are mapped to scene
        // coordinates before they are compared.
        const QRectF barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        const auto centreY = [](QQuickItem* item) { return item->mapToScene(QPointF(0, item->height() / 2)).y(); };
        // Two pixels allow for rounding, and the check is repeated because the layout may still be
        // moving the item.
        QTRY_VERIFY(qAbs(centreY(custom) - barArea.center().y()) < 2);
        // Narrow: the name ends before the first action.
        resize(360);
        // Of the editions that get this far, MERLA and LUPENTA change to the drawer, while KOLM
        // keeps its tabs at this width.
        QTRY_COMPARE(window()->property("drawerMode").toBool(), code != "KOLM");
        auto* nameItem = custom->findChild<QQuickItem*>("barName");
        QQuickItem* firstAction = rig->findItem("action_Synchronization");
        QVERIFY(firstAction);
        // The right edge of the name may touch the left edge of the first action but not pass it.
        // It is repeated until the narrow layout has settled.
        QTRY_VERIFY(nameItem->mapToScene(QPointF(nameItem->width(), 0)).x()
                    <= firstAction->mapToScene(QPointF(0, 0)).x());
    }
};

// Checks what happens while the application starts: the order of its steps, how it reads settings
// edited by hand, and the dialogs and splash it raises by itself. Settings therefore have to be
// passed to START_SHELL, since changing them afterwards would come too late.
class ApplicationShellStartTest : public ApplicationShellBase
{
    Q_OBJECT

private slots:
    void startOrder_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("steps");
        // The usual order, without 7 and 9: in this table step 7 belongs to KOLM and step 9 to
        // MERLA, and Virlo goes from 3 straight to 8.
        const QStringList all{"1", "2", "3", "4", "5", "6", "8"};
        // clang-format off
        QTest::newRow("ORVEL")   << "ORVEL"   << all;
        QTest::newRow("MERLA")   << "MERLA"   << QStringList{"1", "2", "3", "4", "5", "6", "8", "9"};
        QTest::newRow("FALDRIN") << "FALDRIN" << all;
        QTest::newRow("KOLM")    << "KOLM"    << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"};
        QTest::newRow("Virlo")   << "Virlo"   << QStringList{"1", "2", "3", "8"};
        QTest::newRow("LUPENTA") << "LUPENTA" << all;
        // clang-format on
    }

    // The steps come after the screen manager's own start and before it
    // reports its end.
    void startOrder()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, steps);
        START_SHELL(code);
        // Whole lists are compared, so a missing, repeated or swapped step fails as well as an
        // additional one.
        QCOMPARE(startSteps(), steps);
        const QStringList lines = rig->logLines();
        int firstStep = -1;
        int done = -1;
        // Keeps the first line with step 1 and the last with "Init Gui done.". If the latter is
        // missing, done stays -1, which is not greater than firstStep, so the check below fails
        // then too.
        for (int i = 0; i < lines.size(); ++i) {
            if (firstStep < 0 && lines.at(i).contains("Main window start step 1"))
                firstStep = i;
            if (lines.at(i).contains("Init Gui done."))
                done = i;
        }
        QVERIFY(firstStep >= 0);
        QVERIFY2(done > firstStep, "the main window started after the screen manager reported its end");
    }

    // The two flags read odd values differently. Expert mode is on only for exactly "true", so
    // "True", "yes" and "1" leave it off; the cloud is off only for exactly "false", so an empty
    // value, "False" and "0" leave it on. A scaling that is empty, not a number, zero or negative
    // falls back to 1.0.
    void scalingAndFlagsFromHandEditedSettings_data()
    {
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("expert");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("expertMode");
        QTest::addColumn<bool>("useCloud");
        // clang-format off
        QTest::newRow("plain")        << "1.2"  << "true"  << "false" << 1.2 << true  << false;
        QTest::newRow("True, empty")  << ""     << "True"  << ""      << 1.0 << false << true;
        QTest::newRow("not a number") << "big"  << "yes"   << "False" << 1.0 << false << true;
        QTest::newRow("zero")         << "0"    << "false" << "true"  << 1.0 << false << true;
        QTest::newRow("negative")     << "-2"   << "1"     << "0"     << 1.0 << false << true;
        // clang-format on
    }

    void scalingAndFlagsFromHandEditedSettings()
    {
        QFETCH(QString, scaling);
        QFETCH(QString, expert);
        QFETCH(QString, cloud);
        QFETCH(double, factor);
        QFETCH(bool, expertMode);
        QFETCH(bool, useCloud);
        START_SHELL("ORVEL",
                    Settings{{"Gui/GuiScalingFactor", scaling}, {"ExpertMode", expert}, {"CloudSync/Enabled", cloud}});
        QCOMPARE(window()->property("expertMode").toBool(), expertMode);
        QCOMPARE(window()->property("useCloud").toBool(), useCloud);
        // The page "Tests" belongs to expert mode for ORVEL, so the flag is checked by its effect
        // as well as by the property.
        QCOMPARE(bool(rig->findItemByText("Tests")), expertMode);
        // The multiplier also depends on the screen, so the expected value is the factor times the
        // window's own figure: with 1.2 and a screen figure of 1 it is 1.2.
        const double dpiMul = call(find("commonScripts"), "getDeviceDpiMul").toNumber();
        // The multiplier is read back through the engine's own singleton.
        QQmlComponent probe(rig->engine());
        probe.setData("import QtQml 2.15\nimport Material 0.3\nQtObject { property real m: Units.multiplier }",
                      QUrl("qrc:/qml/UnitsProbe.qml"));
        // The scoped pointer deletes the probe object at the end of the test, before cleanup()
        // takes down the engine it lives in.
        QScopedPointer<QObject> p(probe.create());
        QVERIFY2(p, qPrintable(probe.errorString()));
        // Compared with a tolerance, as the product of two floating-point numbers need not be
        // exact to the last bit.
        QVERIFY(qAbs(p->property("m").toDouble() - factor * dpiMul) < 1e-9);
    }

    void kolmReportsAnUnwritableSession()
    {
        // A session folder below a plain file cannot be written, not even by
        // the super-user.
        const QString blocker = rootPath() + "/shell-blocker";
        QVERIFY(writeFile(blocker, "not a folder"));
        // Sessions are stored as a list of file URLs, and the selected one as an index into it: 0
        // picks the folder below the blocking file.
        START_SHELL("KOLM", Settings{{"sessions", QStringList{QUrl::fromLocalFile(blocker + "/session").toString()}},
                                     {"selectedSession", 0}});
        QVERIFY(settle());
        const QString base = Helper::getInstance()->getBasePath();
        // Makes sure that the application took the session given. With another base path the error
        // below would be about the wrong folder, or not appear.
        QVERIFY(base.startsWith(blocker));
        QObject* dialog = find("dialogExplanation");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Error"));
        QCOMPARE(dialog->property("explanationText").toString(), "Storage path not writable: " + base);
        shootAndCheck("explanation", {"Error", "Storage path not writable: " + base, "Close"});
    }

    // KOLM is the edition that the test above shows reporting the error, so its silence means
    // something here; ORVEL is a second edition to compare with.
    void writableSessionRaisesNoError_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("KOLM") << "KOLM";
        QTest::newRow("ORVEL") << "ORVEL";
    }

    void writableSessionRaisesNoError()
    {
        QFETCH(QString, code);
        START_SHELL(code);
        // Checked first, so that the hidden dialog stands for a writable path and not for an error
        // that was overlooked.
        QVERIFY(QueltoHelper::getInstance()->isBasePathWritable());
        QCOMPARE(find("dialogExplanation")->property("visible").toBool(), false);
    }

    // The progress dialogs of a sample import may not cover the welcome
    // dialog: the IO handler is connected only once it is closed.
    void merlaFirstStartWelcomesBeforeTheIOHandler()
    {
        START_SHELL("MERLA", Settings{}, true);
        QObject* welcome = find("welcomeDialog");
        QTRY_VERIFY(welcome->property("opened").toBool());
        QCOMPARE(welcome->property("title").toString(), QString("Welcome to Quelto MERLA"));
        // The sample data's part is shown only with its archive beside the
        // program (MerlaSampleDataTest).
        shootAndCheck("welcome", {"Welcome to Quelto MERLA", "First Steps", "Show on next start", "Done"});
        QCOMPARE(window()->property("ioHandlerConnected").toBool(), false);
        // Sent on purpose while the handler is not connected: the report must leave the dialog
        // hidden. The same report is sent again at the end, where it has to open it.
        NotificationHub::instance()->sendProgressIO("Importing", 0.5);
        QCOMPARE(dialogIO()->property("visible").toBool(), false);

        // The box starts ticked, so one click clears it.
        QVERIFY(rig->click(rig->findItemByText("Show on next start")));
        QTRY_COMPARE(find("showOnNextStart")->property("checked").toBool(), false);
        QVERIFY(rig->click(rig->findItemByText("Done")));
        QTRY_VERIFY(!welcome->property("visible").toBool());
        // Stored as the text "false", which is how the other switches in these settings are
        // written too.
        QCOMPARE(readRawSetting("Gui/GuiShowWelcomeScreen").toString(), QString("false"));
        // The connection is made once the dialog has closed, so it is waited for; a report sent
        // too early would be lost.
        QTRY_VERIFY(window()->property("ioHandlerConnected").toBool());
        NotificationHub::instance()->sendProgressIO("Importing", 0.5);
        QTRY_VERIFY(dialogIO()->property("visible").toBool());
    }

    // As with expert mode, only the exact text "true" counts: "True" and an empty value show no
    // splash. Virlo shows none even with "true".
    void splashOnlyWhenTheSettingIsExactlyTrue_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("shown");
        QTest::newRow("ORVEL true") << "ORVEL"
                                    << "true" << true;
        QTest::newRow("ORVEL True") << "ORVEL"
                                    << "True" << false;
        QTest::newRow("MERLA true") << "MERLA"
                                    << "true" << true;
        QTest::newRow("KOLM empty") << "KOLM"
                                    << "" << false;
        QTest::newRow("Virlo never") << "Virlo"
                                     << "true" << false;
    }

    void splashOnlyWhenTheSettingIsExactlyTrue()
    {
        QFETCH(QString, code);
        QFETCH(QString, setting);
        QFETCH(bool, shown);
        // Made before the start, because the splash appears during it. It is destroyed when this
        // function returns, so its filter is gone before cleanup() shuts the application down.
        SplashHolder holder;
        START_SHELL(code, Settings{{"Gui/GuiShowSplashScreen", setting}});
        QCOMPARE(holder.held, shown ? 1 : 0);
        // A QPointer turns null when its object is deleted, which is how the last check sees that
        // the splash is gone.
        QPointer<QObject> splash = find("splashScreen");
        QCOMPARE(bool(splash), shown);
        if (!splash)
            return;
        auto* splashWindow = qobject_cast<QQuickWindow*>(splash.data());
        QVERIFY(splashWindow);
        // A window that is not yet exposed may have drawn nothing, and the picture would be empty.
        QVERIFY(QTest::qWaitForWindowExposed(splashWindow));
        QCOMPARE(splashWindow->width(), 480);
        QCOMPARE(splash->findChild<QObject*>("splashCaption")->property("text").toString(),
                 QueltoHelper::getInstance()->nameHostSoftware() + " is starting...");
        const QImage shot = rig->screenshot("splash", splashWindow);
        QVERIFY2(ScreenRig::hasSeveralColours(shot), qPrintable(rig->lastScreenshotPath()));

        // The spy has to be listening before the interval is shortened; it records only signals
        // sent after it was made.
        QSignalSpy timedOut(splash, SIGNAL(timeout()));
        // Replaces the 60000 ms set by the holder, so that the test sees the splash end without
        // waiting a minute.
        splash->setProperty("timeoutInterval", 20);
        QVERIFY(timedOut.wait());
        // Gone after its time-out: a splash is shown once per start.
        QTRY_VERIFY(!splash);
    }

    void versionInfoNamesTheProduct()
    {
        START_SHELL("ORVEL", Settings{{"CloudSync/Enabled", "true"}});
        QVERIFY(settle());
        QObject* info = find("versionInfo");
        call(info, "show");
        QTRY_VERIFY(info->property("opened").toBool());
        const QString name = QueltoHelper::getInstance()->nameHostSoftware();
        QCOMPARE(text("versionInfoProduct"), name);
        // The "Version" entry shows the build date of the program, so that is what it is compared
        // with.
        QCOMPARE(text("versionInfoVersion"), QueltoHelper::getInstance()->buildDateHostSoftware());
        shootAndCheck("versionInfo", {"Version Info", "Product", name, "Version", "Revision", "IP Address", "Contact"});
    }
};

// Takes the pictures of the progress dialog and the main screens for people to look at. Each is
// also checked for several colours and for the texts it must show, so an empty or wrong screen
// fails without anyone opening the file.
class ApplicationShellScreenshotsTest : public ApplicationShellBase
{
    Q_OBJECT

private slots:
    void progressDialogScreenshot()
    {
        START_SHELL("ORVEL");
        QVERIFY(settle());
        QObject* dialog = dialogIO();
        // An input or output report below 1 opens the dialog itself, so no call to "show" is
        // needed. It does not set a percentage: the dialog goes on showing "Please wait...".
        NotificationHub::instance()->sendProgressIO("Importing", 0.3);
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The busy circle fades in once it runs.
        auto* circle = qobject_cast<QQuickItem*>(find("taskProgressCircle"));
        QVERIFY(circle && !circle->childItems().isEmpty());
        // The first child of the progress circle is the item that turns while no percentage is
        // known.
        QQuickItem* busy = circle->childItems().first();
        QVERIFY(busy->isVisible());
        // Waits for full opacity, so that the picture is not taken halfway through the fade.
        QTRY_COMPARE(busy->property("contentItem").value<QQuickItem*>()->opacity(), 1.0);
        shootAndCheck("progressWaiting", {"Importing", "Please wait..."});
        // The dialog is still open, and the upload report changes it from waiting to a percentage:
        // 0.5 gives "50%" and 2560 gives "2.5 MB/s".
        NotificationHub::instance()->sendProgressUpload("Uploading", 0.5, 2560);
        shootAndCheck("progressUpload", {"Uploading", "Speed: 2.5 MB/s", "50%"});
    }

    void mainScreenScreenshots_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expert");
        for (const QString& code : kCodes)
            QTest::newRow(qPrintable(code)) << code << false;
        // These are the editions whose pages change with expert mode. FALDRIN and Virlo look the
        // same in both modes, so a second picture would add nothing.
        for (const char* code : {"ORVEL", "MERLA", "KOLM", "LUPENTA"})
            QTest::newRow(qPrintable(QString(code) + " expert")) << QString(code) << true;
    }

    // What a user sees first: the tabs, then below 500 dp the drawer, shut
    // and open.
    void mainScreenScreenshots()
    {
        QFETCH(QString, code);
        QFETCH(bool, expert);
        START_SHELL(code, Settings{{"ExpertMode", expert ? "true" : "false"}, {"CloudSync/Enabled", "true"}});
        QVERIFY(settle());
        const QStringList titles = window()->property("sectionTitles").toStringList();
        const QString name = QueltoHelper::getInstance()->nameHostSoftware();
        // Every page is there, or its loader's error names a file still to
        // come (an edition whose pages all exist logs no error).
        QVERIFY(loaderErrorsNameFilesToCome());
        shootAndCheck("tabs", QStringList{name} + titles);
        resize(360);
        // KOLM keeps its tabs on a desktop of any width.
        if (code == "KOLM") {
            // The tab bar follows the window's width only after a layout pass, so this waits
            // before the picture is taken.
            QTRY_VERIFY(rig->findItem("tabBar")->width() <= 360);
            QCOMPARE(window()->property("drawerMode").toBool(), false);
            shootAndCheck("narrow", QStringList{name} + titles);
            return;
        }
        QTRY_COMPARE(window()->property("drawerMode").toBool(), true);
        // Only the name is expected while the drawer is shut, since the page titles are inside it.
        shootAndCheck("drawer", {name});
        // LUPENTA has no pages without expert mode, so there would be nothing to see in its open
        // drawer.
        if (titles.isEmpty())
            return;
        // Opened by its own function and not by the menu button; the click on the button is
        // covered by narrowWindowShowsTheDrawer.
        call(find("navDrawer"), "open");
        QTRY_VERIFY(find("navDrawer")->property("opened").toBool());
        shootAndCheck("drawerOpen", titles);
    }
};

// The four classes with tests are registered; the base class is left out, as it holds only helpers
// and cleanup(). The moc file is included at the end because classes with Q_OBJECT are defined in
// this source file and not in a header.
QUELTO_TEST_CLASS(ApplicationShellTest)
QUELTO_TEST_CLASS(ApplicationShellEventsTest)
QUELTO_TEST_CLASS(ApplicationShellStartTest)
QUELTO_TEST_CLASS(ApplicationShellScreenshotsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ApplicationShell.moc"
