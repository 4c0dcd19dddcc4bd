// The order in which each edition's main window calls the controllers and
// models at start, seen through recording stand-ins (the real application's
// objects leave no trace of the calls); the shell's flows on the real
// application object are in ApplicationShellTest.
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
#include <QRegularExpression>
#include <QtTest>

namespace QUELTO_TEST_FILE {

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

class ShellStartCallsTest : public QObject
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

    // Warnings of the engine fail the test; the log is checked in cleanup.
    // The pages the shell loads need the real objects these stand-ins
    // replace: their own warnings are left to the pages' tests (on the real
    // application), only the shell's and the main screens' count here.
    int warnings() const
    {
        static const QRegularExpression page("qrc:/qml/(?!Shell/|Material/|Screens/[^/]+/main\\.qml)");
        int count = 0;
        for (const QString& line : log->warningsAndWorse())
            count += page.match(line).hasMatch() ? 0 : 1;
        return count;
    }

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
};

QUELTO_TEST_CLASS(ShellStartCallsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ShellStartCalls.moc"
