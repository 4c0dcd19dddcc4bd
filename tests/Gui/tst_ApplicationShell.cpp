// The editions' main windows loaded from the program's resources in the real
// engine: no QML warning, the pages and visible actions, tabs and drawer, the
// progress dialog driven through the real notification hub, and the start
// order with its settings.
#include "Datalayer/Track.h"
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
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

using namespace quelto::test;

namespace {

// Stands in for the controllers and models the main window calls at start;
// every call is recorded in one shared journal so their order shows.
class Recorder : public QObject
{
    Q_OBJECT
public:
    Recorder(const QString& name, QStringList* journal)
        : name(name)
        , journal(journal)
    {
    }
    Q_INVOKABLE void reloadStorables() { journal->append(name + ".reloadStorables"); }
    Q_INVOKABLE void loadSampleData() { journal->append(name + ".loadSampleData"); }
    Q_INVOKABLE QString getDataByID(const QString&, int) { return QString(); }

private:
    QString name;
    QStringList* journal;
};

class CloudStub : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online MEMBER online NOTIFY onlineChanged)
public:
    bool online = false;
signals:
    void onlineChanged();
};

} // namespace

class ApplicationShellTest : public QObject
{
    Q_OBJECT

private:
    QStringList journal;
    Recorder measurementController{"measurementController", &journal};
    Recorder devManager{"devManager", &journal};
    Recorder hrBeltModel{"hrBeltModel", &journal};
    Recorder kitModel{"kitModel", &journal};
    CloudStub cloudSync;
    QScopedPointer<QQmlEngine> engine;
    QScopedPointer<QObject> window;
    QScopedPointer<LogCapture> log;

    // Loads an edition's main screen as the screen manager does.
    bool load(const QString& code, bool firstStart = false)
    {
        engine.reset(new QQmlEngine);
        QQmlContext* ctx = engine->rootContext();
        ctx->setContextProperty("isFirstStart", firstStart);
        ctx->setContextProperty("notificationHub", NotificationHub::instance());
        ctx->setContextProperty("helper", QueltoHelper::getInstance());
        ctx->setContextProperty("measurementController", &measurementController);
        ctx->setContextProperty("devManager", &devManager);
        ctx->setContextProperty("hrBeltModel", &hrBeltModel);
        ctx->setContextProperty("kitModel", &kitModel);
        ctx->setContextProperty("cloudSync", &cloudSync);
        QQmlComponent component(engine.data(), QUrl("qrc:/qml/Screens/" + code + "/main.qml"));
        window.reset(component.create());
        if (!window)
            qWarning("%s", qPrintable(component.errorString()));
        return bool(window);
    }

    QObject* find(const char* name) const { return window->findChild<QObject*>(QString::fromLatin1(name)); }

    QJSValue call(QObject* target, const char* function, const QJSValueList& args = {})
    {
        QJSValue self = engine->newQObject(target);
        QQmlEngine::setObjectOwnership(target, QQmlEngine::CppOwnership);
        return self.property(function).callWithInstance(self, args);
    }

    QStringList actionTexts(const char* list)
    {
        QObject* page = find("mainPage");
        QObject* bar = page->property("actionBar").value<QObject*>();
        QStringList texts;
        for (const QVariant& a : bar->property(list).toList())
            texts << a.value<QObject*>()->property("text").toString();
        return texts;
    }

    QObject* dialogIO() const { return find("dialogIO"); }
    QString text(const char* name) const { return find(name)->property("text").toString(); }

    // Warnings of the engine fail the test; the log is checked in cleanup.
    int warnings() const { return log->count(QString(), QtWarningMsg) + log->count(QString(), QtCriticalMsg); }

private slots:
    void initTestCase()
    {
        // The offscreen platform has no OpenGL: draw with the software back end.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        initMaterialResources();
        initScreenResources();
        // The screen manager registers this module; the helpers need it.
        qmlRegisterUncreatableType<Track>("TrackEnum", 1, 0, "TrackIDs", QStringLiteral("enumerations only"));
    }

    void init()
    {
        journal.clear();
        cloudSync.online = false;
        resetSettings();
        writeRawSetting("Gui/GuiShowSplashScreen", "false");
        writeRawSetting("Gui/GuiShowWelcomeScreen", "false");
        log.reset(new LogCapture);
    }

    void cleanup()
    {
        window.reset();
        engine.reset();
        const int count = warnings();
        if (count > 0) {
            for (const QString& line : log->lines())
                qInfo("%s", qPrintable(line));
        }
        log.reset();
        QCOMPARE(count, 0);
    }

    void pagesAndActions_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("overflow");
        const QStringList orvel{"Synchronization", "Session", "Settings", "Version Info"};
        const QStringList merla{"Synchronization", "Profile", "Settings", "Version Info", "Updates"};
        const QStringList kolm{"Synchronization", "Profile", "Settings", "Version Info"};
        const QStringList faldrin{"Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"};
        // clang-format off
        QTest::newRow("ORVEL")          << "ORVEL"   << false << QStringList{"Measurements", "Devices"} << orvel << QStringList{"Updates"};
        QTest::newRow("ORVEL expert")   << "ORVEL"   << true  << QStringList{"Measurements", "Devices", "Tests"} << orvel << QStringList{"Updates"};
        QTest::newRow("MERLA")          << "MERLA"   << false << QStringList{"Measurements", "Kits", "Heart Rate Belts"} << merla << QStringList{};
        QTest::newRow("MERLA expert")   << "MERLA"   << true  << QStringList{"Measurements", "Kits", "Heart Rate Belts", "Devices", "Tests"} << merla << QStringList{};
        QTest::newRow("FALDRIN")        << "FALDRIN" << false << faldrin << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("FALDRIN expert") << "FALDRIN" << true  << faldrin << QStringList{"Session", "Settings", "Version Info", "Updates"} << QStringList{};
        QTest::newRow("KOLM")           << "KOLM"    << false << QStringList{"Runs", "Athletes"} << kolm << QStringList{"Updates"};
        QTest::newRow("KOLM expert")    << "KOLM"    << true  << QStringList{"Runs", "Athletes", "Devices", "Tests"} << kolm << QStringList{"Updates"};
        QTest::newRow("Virlo")          << "Virlo"   << false << QStringList{"Event Log", "Tests"} << QStringList{} << QStringList{};
        QTest::newRow("LUPENTA")        << "LUPENTA" << false << QStringList{} << QStringList{"Synchronization", "Start", "Stop", "Export", "Session"} << QStringList{"Settings"};
        QTest::newRow("LUPENTA expert") << "LUPENTA" << true  << QStringList{"Measurement", "CurrentState"} << QStringList{"Synchronization", "Start", "Stop", "Export", "Session"} << QStringList{"Settings"};
        // clang-format on
    }

    void pagesAndActions()
    {
        QFETCH(QString, code);
        QFETCH(bool, expert);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, overflow);
        writeRawSetting("ExpertMode", expert ? "true" : "false");
        QVERIFY(load(code));
        QCOMPARE(window->property("sectionTitles").toStringList(), titles);
        QCOMPARE(actionTexts("visibleActions"), visible);
        QCOMPARE(actionTexts("overflowActions"), overflow);
        // The later screens' page files are not there yet: their areas stay
        // empty and the loader's error is in the log.
        if (!titles.isEmpty())
            QTRY_VERIFY(log->contains("Error: "));
    }

    void narrowWindowShowsTheDrawer()
    {
        QVERIFY(load("ORVEL"));
        auto* win = qobject_cast<QQuickWindow*>(window.data());
        QVERIFY(win);
        QCOMPARE(window->property("drawerMode").toBool(), false);
        QCOMPARE(find("tabBar")->property("visible").toBool(), true);

        // The window system reports the new size through its event queue.
        win->setWidth(300);
        QTRY_COMPARE(window->property("drawerMode").toBool(), true);
        QCOMPARE(find("tabBar")->property("visible").toBool(), false);
        QCOMPARE(find("drawerPage")->property("pageSource").toUrl(), QUrl("qrc:/qml/Measurements.qml"));

        // The drawer's choice is the page shown; widening goes back to tabs
        // on that page.
        call(window.data(), "selectPage", {1});
        QCOMPARE(find("drawerPage")->property("pageSource").toUrl(), QUrl("qrc:/qml/DevicesListModifyable.qml"));
        QCOMPARE(actionTexts("visibleActions").size(), 3);
        win->setWidth(900);
        QTRY_COMPARE(window->property("drawerMode").toBool(), false);
        QCOMPARE(find("tabBar")->property("currentIndex").toInt(), 1);
        QCOMPARE(actionTexts("visibleActions").size(), 4);
    }

    void uploadWithNoDeviceOnlineFails()
    {
        QVERIFY(load("ORVEL"));
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        find("dialogIOCloseTimer")->setProperty("interval", 2000);
        NotificationHub::instance()->sendProgressUpload("No device online", -2, 0);
        QCOMPARE(text("taskProgressLabel"), QString("Failed."));
        QCOMPARE(text("taskProgressValue"), QString("0%"));
        QCOMPARE(text("taskProgressContent"), QString("No device online"));
        QCOMPARE(find("taskProgressCircle")->property("value").toDouble(), 0.0);
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 2000);
        QVERIFY(find("dialogIOCloseTimer")->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 4000);
    }

    void incompleteUploadNamesTheDevicesThenCloses()
    {
        QVERIFY(load("ORVEL"));
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        NotificationHub::instance()->sendProgressUpload("Uploading", 0.5, 2560);
        QCOMPARE(dialog->property("title").toString(), QString("Uploading"));
        QCOMPARE(text("taskProgressContent"), QString("Speed: 2.5 MB/s"));
        QCOMPARE(text("taskProgressValue"), QString("50%"));
        QCOMPARE(find("taskProgressCircle")->property("indeterminate").toBool(), false);
        QCOMPARE(find("taskProgressCircle")->property("value").toDouble(), 0.5);

        NotificationHub::instance()->sendProgressUpload("0a1b, 0a1c", -1, 0);
        QVERIFY(dialog->property("visible").toBool());
        NotificationHub::instance()->sendProgressUpload("done", 1, 0);
        QCOMPARE(text("taskProgressLabel"), QString("Upload incomplete from: \n0a1b, 0a1c"));
        QCOMPARE(text("taskProgressValue"), QString("100%"));
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 4000);

        // The next opening starts from the active state again.
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text("taskProgressLabel"), QString("Please wait..."));
        QCOMPARE(text("taskProgressValue"), QString());
        QCOMPARE(find("taskProgressCircle")->property("indeterminate").toBool(), true);
    }

    void ioDoneWhileHiddenFinishesWithoutOpening()
    {
        QVERIFY(load("ORVEL"));
        QObject* dialog = dialogIO();
        NotificationHub::instance()->sendProgressIO("Imported", 1);
        QCOMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("finished").toBool(), true);
        QCOMPARE(text("taskProgressLabel"), QString("Imported"));
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 1000);

        NotificationHub::instance()->sendProgressIO("Importing", 0.3);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Importing"));
    }

    void connectionProgressShowsTheSnackbar_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("shown");
        QTest::newRow("ORVEL") << "ORVEL" << true;
        QTest::newRow("Virlo") << "Virlo" << true;
        QTest::newRow("KOLM ignores it") << "KOLM" << false;
    }

    void connectionProgressShowsTheSnackbar()
    {
        QFETCH(QString, code);
        QFETCH(bool, shown);
        QVERIFY(load(code));
        NotificationHub::instance()->sendProgressConnection("Connecting 0a1b", 0.5);
        QObject* snackbar = find("snackbar");
        QCOMPARE(snackbar->property("opened").toBool(), shown);
        QCOMPARE(snackbar->property("text").toString(), shown ? QString("Connecting 0a1b") : QString());
    }

    void processProgressTitlesThenCloses()
    {
        QVERIFY(load("FALDRIN"));
        QObject* dialog = dialogIO();
        call(dialog, "show");
        QTRY_VERIFY(dialog->property("opened").toBool());
        NotificationHub::instance()->sendProgressProcess("Processing kit 1", 0.25);
        QCOMPARE(dialog->property("title").toString(), QString("Processing kit 1"));
        QVERIFY(log->contains("progress process: + 0.25"));
        QCOMPARE(dialog->property("finished").toBool(), false);
        NotificationHub::instance()->sendProgressProcess("Processing kit 1", 1);
        QCOMPARE(dialog->property("finished").toBool(), true);
        QCOMPARE(find("dialogIOCloseTimer")->property("interval").toInt(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 4000);
    }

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

    void barTitlePerEdition()
    {
        QFETCH(QString, code);
        QFETCH(bool, inBar);
        QFETCH(QString, logo);
        QVERIFY(load(code));
        const QString name = QueltoHelper::getInstance()->nameHostSoftware();
        QCOMPARE(window->property("title").toString(), name);
        QObject* bar = find("mainPage")->property("actionBar").value<QObject*>();
        QObject* custom = bar->property("customContent").value<QObject*>();
        QCOMPARE(bool(custom), inBar);
        if (!custom)
            return;
        QCOMPARE(custom->findChild<QObject*>("barName")->property("text").toString(), name);
        QObject* image = custom->findChild<QObject*>("barLogo");
        QCOMPARE(image->property("visible").toBool(), !logo.isEmpty());
        if (!logo.isEmpty()) {
            QCOMPARE(image->property("source").toUrl(), QUrl(logo));
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        }
    }

    void startOrder_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        const QStringList all{"1", "2", "3", "4", "5", "6", "8"};
        // clang-format off
        QTest::newRow("ORVEL")   << "ORVEL"   << all << QStringList{"measurementController.reloadStorables", "devManager.reloadStorables", "kitModel.reloadStorables"};
        QTest::newRow("MERLA")   << "MERLA"   << QStringList{"1", "2", "3", "4", "5", "6", "8", "9"} << QStringList{"measurementController.reloadStorables", "devManager.reloadStorables", "hrBeltModel.reloadStorables", "kitModel.reloadStorables"};
        QTest::newRow("KOLM")    << "KOLM"    << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"} << QStringList{"measurementController.reloadStorables", "devManager.reloadStorables", "kitModel.reloadStorables"};
        QTest::newRow("Virlo")   << "Virlo"   << QStringList{"1", "2", "3", "8"} << QStringList{};
        QTest::newRow("LUPENTA") << "LUPENTA" << all << QStringList{"devManager.reloadStorables", "hrBeltModel.reloadStorables", "kitModel.reloadStorables"};
        // clang-format on
    }

    void startOrder()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        QVERIFY(load(code));
        QStringList seen;
        for (const QString& line : log->lines()) {
            const int at = line.indexOf("Main window start step ");
            if (at >= 0)
                seen << line.mid(at + 23);
        }
        QCOMPARE(seen, steps);
        QCOMPARE(journal, calls);
    }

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
        writeRawSetting("Gui/GuiScalingFactor", scaling);
        writeRawSetting("ExpertMode", expert);
        writeRawSetting("CloudSync/Enabled", cloud);
        QVERIFY(load("ORVEL"));
        QCOMPARE(window->property("expertMode").toBool(), expertMode);
        QCOMPARE(window->property("useCloud").toBool(), useCloud);
        QObject* scripts = find("commonScripts");
        QVERIFY(scripts);
        const double dpiMul = call(scripts, "getDeviceDpiMul").toNumber();
        // The multiplier is read back through the engine's own singleton.
        QQmlComponent probe(engine.data());
        probe.setData("import QtQml 2.15\nimport Material 0.3\nQtObject { property real m: Units.multiplier }",
                      QUrl("qrc:/qml/UnitsProbe.qml"));
        QScopedPointer<QObject> p(probe.create());
        QVERIFY2(p, qPrintable(probe.errorString()));
        QVERIFY(qAbs(p->property("m").toDouble() - factor * dpiMul) < 1e-9);
    }

    void kolmReportsAnUnwritableSession()
    {
        // A session folder below a plain file cannot be written, not even by
        // the super-user.
        const QString blocker = rootPath() + "/shell-blocker";
        QVERIFY(writeFile(blocker, "not a folder"));
        writeRawSetting("sessions", QStringList{QUrl::fromLocalFile(blocker + "/session").toString()});
        writeRawSetting("selectedSession", 0);
        const QString base = Helper::getInstance()->getBasePath();
        QVERIFY(!QueltoHelper::getInstance()->isBasePathWritable());

        QVERIFY(load("KOLM"));
        QObject* dialog = find("dialogExplanation");
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Error"));
        QCOMPARE(dialog->property("explanationText").toString(), "Storage path not writable: " + base);
    }

    void writableSessionRaisesNoError_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("KOLM") << "KOLM";
        QTest::newRow("ORVEL") << "ORVEL";
    }

    void writableSessionRaisesNoError()
    {
        QFETCH(QString, code);
        QVERIFY(load(code));
        QCOMPARE(find("dialogExplanation")->property("visible").toBool(), false);
    }

    void merlaFirstStartWelcomesBeforeTheIOHandler()
    {
        QVERIFY(load("MERLA", true));
        QObject* welcome = find("welcomeDialog");
        QTRY_VERIFY(welcome->property("opened").toBool());
        QCOMPARE(welcome->property("title").toString(), QString("Welcome to Quelto MERLA"));
        QCOMPARE(window->property("ioHandlerConnected").toBool(), false);
        NotificationHub::instance()->sendProgressIO("Importing", 0.5);
        QCOMPARE(dialogIO()->property("visible").toBool(), false);

        find("showOnNextStart")->setProperty("checked", false);
        call(welcome, "accept");
        QTRY_VERIFY(!welcome->property("visible").toBool());
        QCOMPARE(journal.count("measurementController.loadSampleData"), 1);
        QCOMPARE(readRawSetting("Gui/GuiShowWelcomeScreen").toString(), QString("false"));
        QTRY_VERIFY(window->property("ioHandlerConnected").toBool());
        NotificationHub::instance()->sendProgressIO("Importing", 0.5);
        QTRY_VERIFY(dialogIO()->property("visible").toBool());
    }

    void splashOnlyWhenTheSettingIsExactlyTrue_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("shown");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("True") << "True" << false;
    }

    void splashOnlyWhenTheSettingIsExactlyTrue()
    {
        QFETCH(QString, setting);
        QFETCH(bool, shown);
        writeRawSetting("Gui/GuiShowSplashScreen", setting);
        QVERIFY(load("ORVEL"));
        QPointer<QObject> splash = find("splashScreen");
        QCOMPARE(bool(splash), shown);
        if (!splash)
            return;
        QTRY_VERIFY(splash->property("visible").toBool());
        QCOMPARE(splash->property("width").toInt(), 480);
        QSignalSpy timedOut(splash, SIGNAL(timeout()));
        splash->setProperty("timeoutInterval", 20);
        QVERIFY(timedOut.wait());
        // Gone after its time-out: a splash is shown once per start.
        QTRY_VERIFY(!splash);
    }
};

QUELTO_TEST_CLASS(ApplicationShellTest)
#include "tst_ApplicationShell.moc"
