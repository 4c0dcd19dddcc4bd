// What each edition's main window offers: pages and titles per edition and
// expert switch, the action bar with its overflow, the hub signals handled,
// and how the shell reads settings a user may have edited by hand.
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "QueltoHelper.h"
#include "support/TestRegistry.h"

#include <QDirIterator>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// Checks the shell's JavaScript tables and translations without building a window. A QML object
// compiled from this string wraps the table functions as methods, initTestCase creates it once,
// and call() invokes those methods by name from C++. The edition and settings tests feed it rows
// from their _data functions and compare the converted answers. The two translation tests go
// another way: they read QML and script sources out of the resources, pick out the qsTr texts with
// a pattern and look each one up in the German translation. Engine and host are shared by the
// tests, so no test may alter or replace them.
const char* const kTablesHost = R"(
import QtQml 2.15
import "Shell/ShellTables.js" as Tables
QtObject {
    function pageTitles(code, expert) { return Tables.pages(code, expert).titles }
    function pageFiles(code, expert) { return Tables.pages(code, expert).files }
    function singleScreen(code, expert) { return Tables.singleScreen(code, expert) }
    // The texts of the bar's visible actions and of its overflow, with or
    // without the cloud action.
    function bar(code, useCloud, drawer) {
        var shown = []
        var all = Tables.actions(code)
        for (var i = 0; i < all.length; ++i) {
            if (all[i].key !== "sync" || useCloud)
                shown.push(all[i].text)
        }
        var max = Tables.maxActionCount(code, drawer)
        return { visible: shown.slice(0, max), overflow: shown.slice(max) }
    }
    function handles(code, signalName) { return Tables.handles(code, signalName) }
    function isTrue(v) { return Tables.isTrue(v) }
    function isNotFalse(v) { return Tables.isNotFalse(v) }
    function positiveNumber(v) { return Tables.positiveNumber(v, 1.0) }
}
)";

} // namespace

class ShellTablesTest : public QObject
{
    Q_OBJECT

private:
    // Declared before the host so that it is destroyed after it: members go in reverse order, and
    // the host object must not outlive the engine that created it.
    QQmlEngine engine;
    QScopedPointer<QObject> host;

    // Looks the method up by name on the wrapped host and calls it with the host as `this`. Needs
    // the host from initTestCase. A script exception does not stop the test here: it comes back as
    // the returned value, so the caller's comparison has to catch it.
    QJSValue call(const char* function, const QJSValueList& args)
    {
        QJSValue self = engine.newQObject(host.data());
        // Wrapping an object without a parent can hand it to the script engine's garbage
        // collector. The scoped pointer already owns the host, so ownership is pinned to C++;
        // otherwise it could be deleted twice.
        QQmlEngine::setObjectOwnership(host.data(), QQmlEngine::CppOwnership);
        return self.property(function).callWithInstance(self, args);
    }

    // A script array turns into a variant list first and then into strings; an empty array gives
    // an empty list, which the rows without pages or actions rely on.
    static QStringList strings(const QJSValue& v) { return v.toVariant().toStringList(); }

private slots:
    void initTestCase()
    {
        // Comes before the component is compiled, since the host's import is looked up among the
        // resources.
        initScreenResources();
        QQmlComponent component(&engine);
        // No file of this name is needed: the URL only gives the string a place, so that the
        // relative import "Shell/ShellTables.js" resolves to qrc:/qml/Shell/ShellTables.js.
        component.setData(kTablesHost, QUrl("qrc:/qml/TablesHost.qml"));
        host.reset(component.create());
        // A syntax error or a failed import leaves the host null. Failing here makes the test
        // framework skip the test functions, which would otherwise dereference that null host.
        QVERIFY2(host, qPrintable(component.errorString()));
    }

    void shellTextsHaveGermanTranslations_data()
    {
        // The path doubles as the row's name, so a failure says at once which file lacks a text.
        QTest::addColumn<QString>("file");
        for (const char* file :
             {":/qml/Shell/MainWindow.qml", ":/qml/Shell/ShellTables.js", ":/qml/DialogActiveTask.qml",
              ":/qml/DialogFunctionExplanation.qml", ":/qml/VersionInfo.qml", ":/qml/Dialogs/FirstStart.qml",
              ":/qt-project.org/imports/Material/Dialog.qml", ":/qt-project.org/imports/Material/Page.qml"})
            QTest::newRow(file) << QString(file);
    }

    // Every text the shell and its dialogs translate has a German text in
    // the program's translation; a text added without one fails here.
    void shellTextsHaveGermanTranslations()
    {
        QFETCH(QString, file);
        initMaterialResources();
        QueltoHelper::getInstance(); // keeps the translations linked
        QTranslator german;
        QVERIFY(german.load(QStringLiteral(":/Translations/quelto_ge.qm")));
        QFile source(file);
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(file));
        const QString text = QString::fromUtf8(source.readAll());
        // The translation context of a QML or script file is its name without folder and suffix:
        // ":/qml/Shell/MainWindow.qml" is looked up as "MainWindow".
        const QString context = QFileInfo(file).baseName();
        // Matches qsTr with one double-quoted text, or two joined by a plus. Group 1 holds the
        // first text and group 3 the second, both without their quotes, and an escaped quote does
        // not end a text. Other forms, such as single quotes or further arguments, do not match
        // and are not counted.
        static const QRegularExpression call(
            QStringLiteral("qsTr\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\s*(\\+\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*)?\\)"));
        int found = 0;
        for (auto it = call.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Group 3 is empty when there is no second part, so the same line serves both forms:
            // "Ver" + "sion" and "Version" give the same key.
            const QString english = m.captured(1) + m.captured(3);
            ++found;
            // The translator answers with an empty string when it has no entry for this context
            // and text. The first such text ends the row.
            QVERIFY2(!german.translate(qPrintable(context), qPrintable(english)).isEmpty(),
                     qPrintable(context + ": \"" + english + "\" has no German text"));
        }
        // A file without a single match fails too, so a pattern that no longer fits the sources
        // cannot pass by checking nothing.
        QVERIFY(found > 0);
    }

    // Every text any screen file translates (all editions' pages, dialogs,
    // plots and components) has a German text: listed all at once.
    void everyScreenTextHasGermanTranslation()
    {
        initMaterialResources();
        QueltoHelper::getInstance(); // keeps the translations linked
        QTranslator german;
        QVERIFY(german.load(QStringLiteral(":/Translations/quelto_ge.qm")));
        static const QRegularExpression call(
            QStringLiteral("qsTr\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\s*(\\+\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*)?\\)"));
        // Collected instead of verified one by one, because a failed check returns from the
        // function and would hide the texts after it.
        QStringList missing;
        int found = 0;
        for (const char* root : {":/qml", ":/qt-project.org/imports/Material"}) {
            // Walks the folders below each root as well, so a page added to an edition's folder is
            // covered without being named here.
            QDirIterator files(QString::fromLatin1(root), {"*.qml", "*.js"}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile source(files.next());
                QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
                const QString text = QString::fromUtf8(source.readAll());
                // Held in a variable because the translator takes a plain character pointer, which
                // must stay valid for all the lookups in this file.
                const QByteArray context = QFileInfo(source.fileName()).baseName().toUtf8();
                for (auto it = call.globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    // The script's escapes as the engine reads them.
                    const QString english = QString(m.captured(1) + m.captured(3))
                                                .replace(QLatin1String("\\n"), QLatin1String("\n"))
                                                .replace(QLatin1String("\\\""), QLatin1String("\""));
                    ++found;
                    if (german.translate(context.constData(), english.toUtf8().constData()).isEmpty())
                        missing << QString::fromUtf8(context) + ": \"" + english + "\"";
                }
            }
        }
        // A lower bound on the texts seen: if a resource root were empty or the pattern stopped
        // matching, the list of missing texts would be empty as well and the test would pass
        // without having checked them.
        QVERIFY(found > 500);
        QVERIFY2(missing.isEmpty(), qPrintable("No German text for:\n" + missing.join('\n')));
    }

    void pagesPerEdition_data()
    {
        // Each edition appears with the expert switch off and on. Equal rows, as for FALDRIN and
        // Virlo, state that the switch changes nothing there. An empty firstFile goes with an
        // empty list of titles.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("firstFile");
        // clang-format off
        QTest::newRow("ORVEL")          << "ORVEL"   << false << QStringList{"Measurements", "Devices"} << "qrc:/qml/Measurements.qml";
        QTest::newRow("ORVEL expert")   << "ORVEL"   << true  << QStringList{"Measurements", "Devices", "Tests"} << "qrc:/qml/Measurements.qml";
        QTest::newRow("MERLA")          << "MERLA"   << false << QStringList{"Measurements", "Kits", "Heart Rate Belts"} << "qrc:/qml/Screens/MERLA/Measurements.qml";
        QTest::newRow("MERLA expert")   << "MERLA"   << true  << QStringList{"Measurements", "Kits", "Heart Rate Belts", "Devices", "Tests"} << "qrc:/qml/Screens/MERLA/Measurements.qml";
        QTest::newRow("FALDRIN")        << "FALDRIN" << false << QStringList{"Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"} << "qrc:/qml/Measurements.qml";
        QTest::newRow("FALDRIN expert") << "FALDRIN" << true  << QStringList{"Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"} << "qrc:/qml/Measurements.qml";
        QTest::newRow("KOLM")           << "KOLM"    << false << QStringList{"Runs", "Athletes"} << "qrc:/qml/Screens/KOLM/Runs.qml";
        QTest::newRow("KOLM expert")    << "KOLM"    << true  << QStringList{"Runs", "Athletes", "Devices", "Tests"} << "qrc:/qml/Screens/KOLM/Runs.qml";
        QTest::newRow("Virlo")          << "Virlo"   << false << QStringList{"Event Log", "Tests"} << "qrc:/qml/Screens/Virlo/EventLog.qml";
        QTest::newRow("Virlo expert")   << "Virlo"   << true  << QStringList{"Event Log", "Tests"} << "qrc:/qml/Screens/Virlo/EventLog.qml";
        QTest::newRow("LUPENTA")        << "LUPENTA" << false << QStringList{} << "";
        QTest::newRow("LUPENTA expert") << "LUPENTA" << true  << QStringList{"Measurement", "CurrentState"} << "qrc:/qml/Screens/LUPENTA/MeasurementDetails.qml";
        // clang-format on
    }

    void pagesPerEdition()
    {
        QFETCH(QString, code);
        QFETCH(bool, expert);
        QFETCH(QStringList, titles);
        QFETCH(QString, firstFile);
        QCOMPARE(strings(call("pageTitles", {code, expert})), titles);
        const QStringList files = strings(call("pageFiles", {code, expert}));
        // Titles and files are parallel lists matched by index, so a page added to only one of
        // them shows up here.
        QCOMPARE(files.size(), titles.size());
        // value(0) gives an empty string for an empty list instead of asserting, which is what the
        // plain LUPENTA row expects.
        QCOMPARE(files.value(0), firstFile);
        // Only LUPENTA without its expert pages fills the window with one screen.
        const QString single = call("singleScreen", {code, expert}).toString();
        // Pages and single screen exclude each other: LUPENTA without expert has no titles and
        // must name a screen, while with expert it has two titles and must name none.
        QCOMPARE(single.isEmpty(), !titles.isEmpty());
    }

    void actionBarPerEdition_data()
    {
        // Visible and overflow together are the edition's actions in order, cut at its maximum.
        // ORVEL has five actions and shows four, so "Updates" overflows; without the cloud action
        // the remaining four fit. With the drawer it shows three, and two overflow.
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("useCloud");
        QTest::addColumn<bool>("drawer");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("overflow");
        const QStringList orvel{"Synchronization", "Session", "Settings", "Version Info"};
        // clang-format off
        QTest::newRow("ORVEL")             << "ORVEL"   << true  << false << orvel << QStringList{"Updates"};
        QTest::newRow("ORVEL no cloud")    << "ORVEL"   << false << false << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("ORVEL drawer")      << "ORVEL"   << true  << true  << QStringList{"Synchronization", "Session", "Settings"} << QStringList{"Version Info", "Updates"};
        QTest::newRow("MERLA")             << "MERLA"   << true  << false << QStringList{"Synchronization", "Profile", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("MERLA drawer")      << "MERLA"   << true  << true  << QStringList{"Synchronization"} << QStringList{"Profile", "Settings", "Version Info", "Updates"};
        // The cloud is on and still no "Synchronization" is expected: the host can only leave that
        // action out, never add it, so this row shows that the edition's own table has none.
        QTest::newRow("FALDRIN")           << "FALDRIN" << true  << false << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("KOLM")              << "KOLM"    << true  << false << QStringList{"Synchronization", "Profile", "Settings", "Version Info"} << QStringList{"Updates"};
        QTest::newRow("Virlo")             << "Virlo"   << true  << false << QStringList{} << QStringList{};
        QTest::newRow("LUPENTA")           << "LUPENTA" << true  << false << QStringList{"Synchronization", "Start", "Stop", "Export", "Session"} << QStringList{"Settings"};
        QTest::newRow("LUPENTA no cloud")  << "LUPENTA" << false << false << QStringList{"Start", "Stop", "Export", "Session", "Settings"} << QStringList{};
        // clang-format on
    }

    void actionBarPerEdition()
    {
        QFETCH(QString, code);
        QFETCH(bool, useCloud);
        QFETCH(bool, drawer);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, overflow);
        const QJSValue bar = call("bar", {code, useCloud, drawer});
        QCOMPARE(strings(bar.property("visible")), visible);
        QCOMPARE(strings(bar.property("overflow")), overflow);
    }

    void hubSignalsPerEdition_data()
    {
        QTest::addColumn<QString>("code");
        // One letter per signal in a fixed order, with a dash where the edition does not handle
        // it.
        QTest::addColumn<QString>("handled"); // connection, IO, upload, process
        // clang-format off
        QTest::newRow("ORVEL")   << "ORVEL"   << "CIUP";
        QTest::newRow("MERLA")   << "MERLA"   << "CI--";
        QTest::newRow("FALDRIN") << "FALDRIN" << "CIUP";
        QTest::newRow("KOLM")    << "KOLM"    << "-IUP";
        QTest::newRow("Virlo")   << "Virlo"   << "C---";
        QTest::newRow("LUPENTA") << "LUPENTA" << "----";
        // clang-format on
    }

    void hubSignalsPerEdition()
    {
        QFETCH(QString, code);
        QFETCH(QString, handled);
        const char* signalNames[] = {"progressConnection", "progressIO", "progressUpload", "progressProcess"};
        QString got;
        // The i-th signal contributes the i-th letter of "CIUP" or a dash. For KOLM the first call
        // answers false and the other three true, which gives "-IUP". The names array and the
        // letters must keep the same order.
        for (int i = 0; i < 4; ++i)
            got += call("handles", {code, signalNames[i]}).toBool() ? QString("CIUP").at(i) : QChar('-');
        QCOMPARE(got, handled);
    }

    void settingsReadByHand_data()
    {
        // One text is read in three ways. The rows differ where a hand edit matters: "True" is not
        // true, yet it is not false either, and an empty value behaves the same way.
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("isTrue");
        QTest::addColumn<bool>("notFalse");
        QTest::addColumn<double>("number");
        // clang-format off
        QTest::newRow("true")      << "true"  << true  << true  << 1.0;
        QTest::newRow("True")      << "True"  << false << true  << 1.0;
        QTest::newRow("false")     << "false" << false << false << 1.0;
        QTest::newRow("empty")     << ""      << false << true  << 1.0;
        QTest::newRow("1.2")       << "1.2"   << false << true  << 1.2;
        // Zero is a valid number but not a positive one, so the fallback 1.0, fixed in the host's
        // wrapper, is expected, as it is for "-2" and "big".
        QTest::newRow("0")         << "0"     << false << true  << 1.0;
        QTest::newRow("negative")  << "-2"    << false << true  << 1.0;
        QTest::newRow("word")      << "big"   << false << true  << 1.0;
        // The whole text has to be a number: a reader that stops at the first odd character would
        // give 1.5 here instead of the fallback.
        QTest::newRow("trailing")  << "1.5x"  << false << true  << 1.0;
        // clang-format on
    }

    void settingsReadByHand()
    {
        QFETCH(QString, value);
        QFETCH(bool, isTrue);
        QFETCH(bool, notFalse);
        QFETCH(double, number);
        QCOMPARE(call("isTrue", {value}).toBool(), isTrue);
        QCOMPARE(call("isNotFalse", {value}).toBool(), notFalse);
        // Numbers are compared as doubles, where the test framework allows for tiny rounding
        // differences.
        QCOMPARE(call("positiveNumber", {value}).toNumber(), number);
    }
};

QUELTO_TEST_CLASS(ShellTablesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ShellTables.moc"
