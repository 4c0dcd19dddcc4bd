// The settings dialog and the session chooser on the real application: the
// keys they write and when, the edition panels, the session list with its
// create, delete and accept, and the cloud credentials.
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/OwnedMeasurement.h"
#include "support/ScreenRig.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QString rawText(const char* key)
{
    return readRawSetting(QString::fromLatin1(key)).toString();
}

// The session chooser opened by the main window's "Session" ("Profile" in
// MERLA and KOLM) action.
bool openChooser(ScreenRig& rig, QObject* chooser)
{
    const QString edition = rig.window()->property("editionCode").toString();
    const bool profile = edition == QLatin1String("MERLA") || edition == QLatin1String("KOLM");
    return openByAction(rig, profile ? QStringLiteral("Profile") : QStringLiteral("Session"), chooser);
}

// Empties a text field as the user does: all selected and deleted.
bool clearField(ScreenRig& rig, QQuickItem* field)
{
    if (field == nullptr || !rig.type(field, QString()))
        return false;
    QTest::keyClick(rig.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rig.window(), Qt::Key_Backspace);
    return field->property("text").toString().isEmpty();
}

} // namespace

class SettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { resetSettings(); }

    // Language and format are written when chosen, the switches and the
    // slider only on "Close"; the cloud switch off disables the secure
    // connection switch, whose value is kept and stored.
    void keysAreWrittenAtTheirMoment()
    {
        ScreenRig::Options options;
        // On for the dialog, yet no splash screen over the window (it needs "true").
        options.settings.insert("Gui/GuiShowSplashScreen", "yes");
        options.settings.insert("CloudSync/UseHTTPS", "true");
        options.settings.insert("CloudSync/Enabled", "true");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "dialogSettings");
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QueltoHelper::getInstance()->nameHostSoftware() + " Settings");
        QVERIFY(openByAction(rig, "Settings", dialog));

        QVERIFY(pickInDropDown(rig, popupItem(dialog, "languageMenu"), 1));
        QVERIFY(pickInDropDown(rig, popupItem(dialog, "formatMenu"), 1));
        // clang-format off
        const QList<QPair<const char*, QString>> atOnce = {
            {"Gui/GuiLanguage", "ge"}, {"dateFormat", "yy/MM/dd"}, {"timeFormat", "hh:mm:ss AP"}};
        // clang-format on
        for (const auto& [key, value] : atOnce)
            QCOMPARE(rawText(key), value);

        QVERIFY(rig.click(popupItem(dialog, "splashSwitch")));
        QVERIFY(rig.click(popupItem(dialog, "welcomeSwitch")));
        QVERIFY(rig.click(popupItem(dialog, "cloudSwitch")));
        QQuickItem* secure = popupItem(dialog, "secureSwitch");
        QTRY_VERIFY(!secure->isEnabled());
        QVERIFY(secure->property("checked").toBool());
        // 120 % clicked on the slider's tick (60 to 140 in steps of 10).
        QQuickItem* scaling = popupItem(dialog, "scalingSlider");
        const QPointF tick(scaling->property("leftPadding").toReal()
                               + (120.0 - 60.0) / (140.0 - 60.0) * scaling->property("availableWidth").toReal(),
                           scaling->property("topPadding").toReal() + scaling->property("availableHeight").toReal() / 2);
        QVERIFY(rig.waitUntilStill(scaling, 30000));
        QTest::mouseClick(rig.window(), Qt::LeftButton, Qt::NoModifier, scaling->mapToScene(tick).toPoint());
        QTRY_COMPARE(scaling->property("value").toDouble(), 120.0);
        // Nothing of these before "Close".
        QCOMPARE(rawText("Gui/GuiShowSplashScreen"), QString("yes"));
        QCOMPARE(rawText("CloudSync/UseHTTPS"), QString("true"));

        rig.screenshot("settings");
        QVERIFY(rig.shownTexts().contains("General Settings"));
        QVERIFY(rig.shownTexts().contains("Interface Scaling"));
        QVERIFY(rig.click(popupItem(dialog, "dialogPositiveButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // clang-format off
        const QList<QPair<const char*, QString>> onClose = {
            {"Gui/GuiScalingFactor", "1.2"}, {"Gui/GuiShowSplashScreen", "false"},
            {"Gui/GuiShowWelcomeScreen", "true"}, {"CloudSync/Enabled", "false"}, {"CloudSync/UseHTTPS", "true"}};
        // clang-format on
        for (const auto& [key, value] : onClose)
            QVERIFY2(rawText(key) == value, qPrintable(QString(key) + " = " + rawText(key)));
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void editionPanels_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("key");
        // clang-format off
        QTest::newRow("ORVEL")   << 0 << "Auto Connect Bluetooth" << "Interfaces/AutoConnectBluetooth";
        QTest::newRow("MERLA")   << 1 << "Automatic Mode"         << "MERLA/AutomaticMode";
        QTest::newRow("FALDRIN") << 2 << "Enable Host Announcer"  << "Network/HostAnnouncerActive";
        QTest::newRow("KOLM")    << 3 << ""                       << "";
        QTest::newRow("Virlo")   << 4 << ""                       << "";
        QTest::newRow("LUPENTA") << 6 << "Expert Mode"            << "ExpertMode";
        // clang-format on
    }
    void editionPanels()
    {
        QFETCH(int, edition);
        QFETCH(QString, caption);
        QFETCH(QString, key);
        ScreenRig::Options options;
        options.edition = edition;
        if (!key.isEmpty())
            options.settings.insert(key, "false");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "dialogSettings");
        QVERIFY(dialog);
        QObject* panel = dialog->property("editionPanel").value<QObject*>();
        QCOMPARE(panel != nullptr, !caption.isEmpty());
        if (edition == 4) {
            // The self-test runner offers no settings to its user.
            QVERIFY(barAction(rig, "Settings") == nullptr);
            QVERIFY(rig.screenProblems().isEmpty());
            return;
        }
        QVERIFY(openByAction(rig, "Settings", dialog));
        rig.screenshot("settings");
        if (caption.isEmpty()) {
            QVERIFY(rig.screenProblems().isEmpty());
            return;
        }
        QVERIFY(rig.shownTexts().contains(caption));
        QQuickItem* control = edition == 6 ? popupItem(dialog, "expertModeSwitch")
                                           : popupItem(dialog, "appSettingsSwitch");
        QVERIFY(control);
        QVERIFY(rig.click(control));
        // At once, before "Close".
        QTRY_COMPARE(rawText(qPrintable(key)), QString("true"));
        if (edition == 6)
            QTRY_VERIFY(rig.window()->property("expertMode").toBool());
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
    }

    // The LUPENTA text rows write on every edit; the typed unit address
    // then survives the next start of the settings defaults.
    void lupentaAddressesAreWrittenOnEveryEditAndKept()
    {
        ScreenRig::Options options;
        options.edition = 6;
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "dialogSettings");
        QVERIFY(openByAction(rig, "Settings", dialog));
        rig.screenshot("lupenta");
        for (const char* text : {"Cardio Shirt", "Heart Rate Sensor", "MQTT Rate"})
            QVERIFY2(rig.shownTexts().contains(text), text);
        QQuickItem* field = popupItem(dialog, "cardioAddressField");
        QVERIFY(clearField(rig, field));
        QVERIFY(rig.type(field, "AB"));
        QTRY_COMPARE(rawText("Cardio/deviceAddress"), QString("AB"));
        QVERIFY(rig.type(field, "12"));
        QTRY_COMPARE(rawText("Cardio/deviceAddress"), QString("AB12"));
        QQuickItem* rate = popupItem(dialog, "mqttRateField");
        QVERIFY(clearField(rig, rate));
        QVERIFY(rig.type(rate, "250"));
        QTRY_COMPARE(rawText("Network/MQTTrate"), QString("250"));
        QVERIFY(rig.screenProblems().isEmpty());
    }
};

// What the session classes share: stand-ins journaling the calls, session
// folders and the chooser's steps.
class SessionFixture : public QObject
{
protected:
    QStringList journal;
    QList<CallJournal*> stand_ins;

    // The controllers and the cloud facade as journals, so the chooser's
    // calls show (the real ones are tested on their own).
    void journalCalls(ScreenRig& rig)
    {
        QQmlContext* context = rig.engine()->rootContext();
        for (const char* name : {"measurementController", "devManager", "hrBeltModel", "kitModel", "cloudSync"}) {
            auto* standIn = new CallJournal(name, &journal, this);
            stand_ins << standIn;
            context->setContextProperty(name, standIn);
        }
    }

    static QString folderUrl(const QString& name)
    {
        const QString folder = rootPath() + "/sessions/" + name;
        QDir().mkpath(folder);
        return QUrl::fromLocalFile(folder).toString();
    }

    static QStringList listedLabels(ScreenRig& rig)
    {
        QAbstractItemModel* model = rig.application()->getMeasurementController()->getFilteredMeasurementsModel();
        const int role = model->roleNames().key("LabelText");
        QStringList labels;
        for (int row = 0; row < model->rowCount(); ++row)
            labels << model->index(row, 0).data(role).toString();
        return labels;
    }

    // The measurement records (".nxm") in a session folder's data folder.
    static QStringList recordsIn(const QString& sessionFolder)
    {
        return QDir(sessionFolder + "/Data").entryList({"*.nxm"}, QDir::Files, QDir::Name);
    }

    // Chooses the session by index in the chooser and accepts; true once the
    // reload that follows has ended.
    static bool switchSession(ScreenRig& rig, int index)
    {
        QObject* chooser = findObject(rig, "sessionChooser");
        if (!openChooser(rig, chooser))
            return false;
        if (!pickInDropDown(rig, popupItem(chooser, "sessionMenu"), index))
            return false;
        if (!rig.click(popupItem(chooser, "dialogPositiveButton")))
            return false;
        return QTest::qWaitFor(
            [&] {
                return !chooser->property("visible").toBool() && rig.findItemByText("Initializing...") == nullptr
                       && Helper::getInstance()->getSetting("selectedSession").toString() == QString::number(index);
            },
            30000);
    }

    void clearStandIns()
    {
        qDeleteAll(stand_ins);
        stand_ins.clear();
        resetSettings();
    }
};

// Names, create and delete, and accepting without a change.
class SessionChooserTest : public SessionFixture
{
    Q_OBJECT

private slots:
    void init() { journal.clear(); }
    void cleanup() { clearStandIns(); }

    void sessionNamesAreChecked()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* create = findObject(rig, "createSessionDialog");
        QVERIFY(create);
        // Opened from the session chooser's button.
        QVERIFY(openChooser(rig, findObject(rig, "sessionChooser")));
        QVERIFY(rig.click(popupItem(findObject(rig, "sessionChooser"), "createSessionButton")));
        QTRY_VERIFY(create->property("opened").toBool());
        rig.screenshot("create");
        QVERIFY(rig.shownTexts().contains("Session name:"));
        QVERIFY(callQml(create, "takeFolder", {QUrl::fromLocalFile(rootPath()).toString()}).toBool());
        // clang-format off
        const QList<QPair<QString, bool>> names = {
            {"a", true}, {"Run_2024-01", true}, {QString(20, 'x'), true},
            {"", false}, {QString(21, 'x'), false}, {"with blank", false}, {"dot.name", false},
            {"../up", false}, {"slash/name", false}, {"Ümlaut", false}};
        // clang-format on
        for (const auto& [name, accepted] : names) {
            popupItem(create, "sessionNameField")->setProperty("text", name);
            QVERIFY2(create->property("nameValid").toBool() == accepted, qPrintable(name));
            QCOMPARE(create->property("positiveButtonEnabled").toBool(), accepted);
        }
        QVERIFY(rig.screenProblems().isEmpty());
    }

    // Create two sessions, delete one with its folder and one without.
    void createAndDelete()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        const QString parent = rootPath() + "/parents";
        QDir().mkpath(parent);
        QObject* chooser = findObject(rig, "sessionChooser");
        QObject* create = findObject(rig, "createSessionDialog");
        QVERIFY(openChooser(rig, chooser));
        QCOMPARE(chooser->property("title").toString(), QString("Profile"));
        QVERIFY(rig.click(popupItem(chooser, "createSessionButton")));
        QTRY_VERIFY(create->property("opened").toBool());
        QVERIFY(callQml(create, "takeFolder", {QUrl::fromLocalFile(parent).toString()}).toBool());
        QCOMPARE(rawText("lastSessionPath"), QUrl::fromLocalFile(parent).toString());

        for (const char* name : {"first", "second"}) {
            if (!create->property("opened").toBool()) {
                QVERIFY(rig.click(popupItem(chooser, "createSessionButton")));
                QTRY_VERIFY(create->property("opened").toBool());
            }
            QVERIFY(rig.type(popupItem(create, "sessionNameField"), name));
            QVERIFY(rig.click(popupItem(create, "dialogPositiveButton")));
            // Closing the create dialog reopens the chooser.
            QTRY_VERIFY(chooser->property("opened").toBool());
            QVERIFY(QFileInfo(parent + "/" + name).isDir());
        }
        QStringList sessions = Helper::getInstance()->getSessionSetting();
        QCOMPARE(sessions.size(), 3);
        QCOMPARE(sessions.at(2), QUrl::fromLocalFile(parent).toString() + "/second");
        QCOMPARE(chooser->property("selectedIndex").toInt(), 2);
        QVERIFY(rig.logLines().filter("Created Session: ").size() == 2);
        QCOMPARE(popupItem(chooser, "storageLocation")->property("text").toString(), parent);
        rig.screenshot("chooser");

        // The same name again is refused.
        QVERIFY(!callQml(chooser, "createSession", {QUrl::fromLocalFile(parent).toString(), "second"}).toBool());
        QVERIFY(!rig.logLines().filter(" already existing").isEmpty());

        // Delete "second" with its data, then "first" keeping its folder.
        QObject* remove = findObject(rig, "deleteSessionDialog");
        QVERIFY(rig.click(popupItem(chooser, "deleteSessionButton")));
        QTRY_VERIFY(remove->property("visible").toBool());
        QCOMPARE(popupItem(remove, "deleteSessionName")->property("text").toString(), QString("second"));
        rig.screenshot("delete");
        // The box's text ends inside the dialog's content, not in its padding.
        QQuickItem* wipe = popupItem(remove, "deleteSessionData");
        QVERIFY2(wipe->implicitWidth() <= wipe->parentItem()->width(),
                 qPrintable(QString("%1 > %2").arg(wipe->implicitWidth()).arg(wipe->parentItem()->width())));
        QVERIFY(rig.click(wipe));
        QVERIFY(rig.click(popupItem(remove, "dialogPositiveButton")));
        QTRY_COMPARE(Helper::getInstance()->getSessionSetting().size(), 2);
        QVERIFY(!QFileInfo::exists(parent + "/second"));
        QTRY_VERIFY(!remove->property("visible").toBool());

        callQml(chooser, "select", {1});
        QVERIFY(rig.click(popupItem(chooser, "deleteSessionButton")));
        QTRY_VERIFY(remove->property("visible").toBool());
        QVERIFY(!popupItem(remove, "deleteSessionData")->property("checked").toBool());
        QVERIFY(rig.click(popupItem(remove, "dialogPositiveButton")));
        QTRY_COMPARE(Helper::getInstance()->getSessionSetting().size(), 1);
        QVERIFY(QFileInfo(parent + "/first").isDir());
        // The default entry cannot be deleted.
        QCOMPARE(chooser->property("selectedIndex").toInt(), 0);
        QVERIFY(!popupItem(chooser, "deleteSessionButton")->isEnabled());
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void acceptStoresCredentialsAndReloadsOnlyOnChange()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        const QString base = Helper::getInstance()->getBasePath();
        QueltoHelper::getInstance()->setSessionSetting(
            {Helper::getInstance()->getSessionSetting().first(), folderUrl("other")});
        journalCalls(rig);
        QObject* chooser = findObject(rig, "sessionChooser");

        // Unchanged: the credentials and the cloud check, no reload.
        QVERIFY(openChooser(rig, chooser));
        QQuickItem* password = popupItem(chooser, "passwordField");
        QCOMPARE(password->property("echoMode").toInt(), 2); // TextInput.Password
        QVERIFY(rig.type(popupItem(chooser, "userField"), "anna"));
        QVERIFY(rig.type(password, "Secr3tWord"));
        rig.screenshot("credentials");
        QVERIFY(rig.click(popupItem(chooser, "dialogPositiveButton")));
        QTRY_COMPARE(journal, QStringList{"cloudSync.checkStart"});
        QCOMPARE(rawText("CloudSync/User"), QString("anna"));
        QCOMPARE(Helper::getInstance()->getSetting("CloudSync/Password", true).toString(), QString("Secr3tWord"));
        QVERIFY(!readFile(settingsFilePath()).contains("Secr3tWord"));
        QCOMPARE(Helper::getInstance()->getBasePath(), base);

        // Changed: the new index, then every collection reloads.
        journal.clear();
        QVERIFY(openChooser(rig, chooser));
        QCOMPARE(popupItem(chooser, "passwordField")->property("text").toString(), QString("Secr3tWord"));
        QVERIFY(pickInDropDown(rig, popupItem(chooser, "sessionMenu"), 1));
        QVERIFY(rig.click(popupItem(chooser, "dialogPositiveButton")));
        // clang-format off
        QTRY_COMPARE(journal, (QStringList{"measurementController.reloadStorables", "devManager.reloadStorables",
                                           "hrBeltModel.reloadStorables", "kitModel.reloadStorables",
                                           "cloudSync.checkStart"}));
        // clang-format on
        QCOMPARE(rawText("selectedSession"), QString("1"));
        QCOMPARE(Helper::getInstance()->getBasePath(), rootPath() + "/sessions/other/");
        // The new session's data folders were made.
        QVERIFY(QFileInfo(QueltoHelper::getInstance()->getDataPath()).isDir());
        for (const QString& line : rig.logLines())
            QVERIFY2(!line.contains("Secr3tWord"), qPrintable(line));
        QVERIFY(rig.screenProblems().isEmpty());
    }
};

// A session change reloads from the other folder; a stored choice the
// program cannot use, and deletes, keep the folder that opens right. A class
// of its own: each of these starts the whole program several times.
class SessionReloadTest : public SessionFixture
{
    Q_OBJECT

private slots:
    void init() { journal.clear(); }
    void cleanup() { clearStandIns(); }

    // The real collections reload from the chosen session's folder: the
    // list shows that folder's measurements, and the first session's again
    // after switching back; no record lands in the other folder.
    void acceptWithAChangeListsTheNewFoldersMeasurements()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QVERIFY(rig.waitUntilStartProgressGone());
        QTRY_VERIFY(rig.findItem("measurementsPage"));
        const QString firstFolder = Helper::getInstance()->getBasePath();
        const QString second = folderUrl("second");
        const QString secondFolder = QUrl(second).toLocalFile();
        QueltoHelper::getInstance()->setSessionSetting({Helper::getInstance()->getSessionSetting().first(), second});
        const QDateTime start(QDate(2024, 5, 6), QTime(9, 0));

        Measurement* inFirst = rig.application()->getMeasurementController()->addMeasurementOnHost(0xf1);
        inFirst->setLabel("Run of the first session");
        inFirst->setStartTime(start);
        inFirst->setStopTime(start.addSecs(60));
        // A record in the second session's folder, saved as that session
        // saves it, while the program stays in the first one.
        Helper::getInstance()->setSetting("selectedSession", 1);
        {
            OwnedMeasurement inSecond(new Measurement(nullptr, 0xf2));
            inSecond->setMeasurementType(0);
            inSecond->setLabel("Run of the second session");
            inSecond->setStartTime(start.addDays(1));
            inSecond->setStopTime(start.addDays(1).addSecs(60));
            QVERIFY(inSecond->saveToDiskImmediate());
        }
        Helper::getInstance()->setSetting("selectedSession", 0);
        QCOMPARE(recordsIn(secondFolder), QStringList{"f2.nxm"});
        QTRY_COMPARE(listedLabels(rig), QStringList{"Run of the first session"});
        QTRY_VERIFY(rig.findItemByText("Run of the first session"));

        QVERIFY(switchSession(rig, 1));
        QTRY_COMPARE_WITH_TIMEOUT(listedLabels(rig), QStringList{"Run of the second session"}, 30000);
        QTRY_VERIFY(rig.findItemByText("Run of the second session"));
        QTRY_VERIFY(rig.findItemByText("Run of the first session") == nullptr);
        rig.screenshot("second_session");

        QVERIFY(switchSession(rig, 0));
        QTRY_COMPARE_WITH_TIMEOUT(listedLabels(rig), QStringList{"Run of the first session"}, 30000);
        QTRY_VERIFY(rig.findItemByText("Run of the first session"));
        QTRY_VERIFY(rig.findItemByText("Run of the second session") == nullptr);
        QCOMPARE(recordsIn(firstFolder), QStringList{"f1.nxm"});
        QCOMPARE(recordsIn(secondFolder), QStringList{"f2.nxm"});
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
    }

    // A stored session the program could not open (it works in the default
    // one) was shown as the chosen one, and accepting kept the bad index.
    void unusableStoredSessionWasShownAsTheOpenOne_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("index");
        // clang-format off
        QTest::newRow("index beyond the list") << "other"        << "5";
        QTest::newRow("index not a number")    << "other"        << "1x";
        QTest::newRow("negative index")        << "other"        << "-1";
        QTest::newRow("folder missing")        << "missing"      << "1";
        QTest::newRow("path with \\")          << "back\\slash" << "1";
        // clang-format on
    }
    void unusableStoredSessionWasShownAsTheOpenOne()
    {
        QFETCH(QString, entry);
        QFETCH(QString, index);
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        const QString defaultEntry = Helper::getInstance()->getSessionSetting().first();
        const QString defaultBase = Helper::getInstance()->getBasePath();
        QString url = folderUrl(entry);
        if (entry == "missing")
            QVERIFY(QDir(QUrl(url).toLocalFile()).removeRecursively());
        if (entry.contains('\\')) // as another system writes it, not encoded
            url = "file://" + rootPath() + "/sessions/" + entry;
        QueltoHelper::getInstance()->setSessionSetting({defaultEntry, url});
        Helper::getInstance()->setSetting("selectedSession", index);
        QCOMPARE(Helper::getInstance()->getBasePath(), defaultBase);
        journalCalls(rig);
        QObject* chooser = findObject(rig, "sessionChooser");
        QVERIFY(openChooser(rig, chooser));
        QCOMPARE(chooser->property("selectedIndex").toInt(), 0);
        QVERIFY(popupItem(chooser, "sessionMenu")->property("currentText").toString().endsWith(" (default)"));
        QCOMPARE(popupItem(chooser, "storageLocation")->property("text").toString() + "/" + QDir(defaultBase).dirName()
                     + "/",
                 defaultBase);
        QVERIFY(!rig.logLines().filter("Selected session not usable (").isEmpty());
        // Accepting stores the index of the session shown.
        QVERIFY(rig.click(popupItem(chooser, "dialogPositiveButton")));
        QTRY_VERIFY(journal.contains("cloudSync.checkStart"));
        QCOMPARE(rawText("selectedSession"), QString("0"));
        QCOMPARE(Helper::getInstance()->getBasePath(), defaultBase);
        // The expected warning names the entry's URL, as the screens' reports do.
        QStringList problems = rig.screenProblems();
        problems = problems.filter(QRegularExpression("^(?!.*Selected session not usable)"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // Without the stored fallback the list shrinks under the stored index:
    // the next start would open the session after the chosen one, or none.
    void deleteBeforeSelectedKeepsTheSameFolderAfterRestart()
    {
        QMap<QString, QVariant> kept;
        QString third;
        {
            ScreenRig rig;
            QUELTO_START_SCREENS(rig);
            third = folderUrl("third");
            QueltoHelper::getInstance()->setSessionSetting(
                {Helper::getInstance()->getSessionSetting().first(), folderUrl("second"), third});
            Helper::getInstance()->setSetting("selectedSession", 2);
            QObject* chooser = findObject(rig, "sessionChooser");
            QVERIFY(openChooser(rig, chooser));
            callQml(chooser, "select", {1});
            QObject* remove = findObject(rig, "deleteSessionDialog");
            QVERIFY(rig.click(popupItem(chooser, "deleteSessionButton")));
            QTRY_VERIFY(remove->property("visible").toBool());
            QVERIFY(rig.click(popupItem(remove, "dialogPositiveButton")));
            QTRY_COMPARE(Helper::getInstance()->getSessionSetting().size(), 2);
            // The user leaves the chooser without accepting.
            QMetaObject::invokeMethod(chooser, "reject");
            for (const char* key : {"sessions", "selectedSession"})
                kept.insert(key, readRawSetting(key));
        }
        ScreenRig::Options options;
        options.settings = kept;
        ScreenRig restarted(options);
        QUELTO_START_SCREENS(restarted);
        QCOMPARE(Helper::getInstance()->getBasePath(), QUrl(third).toLocalFile() + "/");
        QObject* chooser = findObject(restarted, "sessionChooser");
        QVERIFY(openChooser(restarted, chooser));
        QCOMPARE(popupItem(chooser, "sessionMenu")->property("currentText").toString(), QString("third"));
    }

    // Deleting the session the program works in falls back to the default
    // one, and accepting then replaces its data even though the index reads 0.
    void deletingTheOpenSessionReloadsTheDefault()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QueltoHelper::getInstance()->setSessionSetting(
            {Helper::getInstance()->getSessionSetting().first(), folderUrl("open")});
        Helper::getInstance()->setSetting("selectedSession", 1);
        journalCalls(rig);
        QObject* chooser = findObject(rig, "sessionChooser");
        QVERIFY(openChooser(rig, chooser));
        QCOMPARE(chooser->property("selectedIndex").toInt(), 1);
        callQml(chooser, "deleteSession", {1, false});
        QCOMPARE(rawText("selectedSession"), QString("0"));
        QVERIFY(rig.click(popupItem(chooser, "dialogPositiveButton")));
        QTRY_VERIFY(journal.contains("kitModel.reloadStorables"));
    }
};

QUELTO_TEST_CLASS(SettingsDialogTest)
QUELTO_TEST_CLASS(SessionChooserTest)
QUELTO_TEST_CLASS(SessionReloadTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SettingsDialogs.moc"
