// The synchronization dialog and the software-update screen: against the
// real cloud facade pointed at a closed loopback port, the real firmware
// updater with its index on a loopback HTTP server, and stand-ins where the
// screen's reaction to each state is the point.
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "Gui/ScreenMends.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "Quelto.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "support/BootloaderSimulator.h"
#include "support/HttpCaptureServer.h"
#include "support/SimulatedDevice.h"
#include "support/ScreenRig.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TestSigningKey.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QWindow>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The edition's firmware folder on a loopback server: an index naming one
// image of `type` (read when a request comes), both signed by `key`.
void serveSignedFirmware(HttpCaptureServer& server, const TestSigningKey& key, const QString& type)
{
    // Key and type are captured by reference, so the caller's variables must live as long as
    // requests can arrive. In return a caller may fill in the type after the server has started.
    server.setHandler([&key, &type](const CapturedRequest& request) {
        // The index is one line holding the image's file name. With type K2TE it reads
        // QueltoteFirmware_201231153001K2TE.bin, and the screen later shows the part after the
        // underscore, without the suffix, as the revision.
        const QByteArray index = "QueltoteFirmware_201231153001" + type.toLatin1() + ".bin\n";
        const QByteArray image(256, '\x5a');
        // The four endings exclude each other, as a signature's path ends in .minisig and never in
        // .txt or .bin, so the order of these checks does not matter.
        if (request.target.endsWith("/index.txt"))
            return CannedReply::ok(index);
        if (request.target.endsWith("/index.txt.minisig"))
            return CannedReply::ok(key.sign(index));
        if (request.target.endsWith(".bin"))
            return CannedReply::ok(image, "application/octet-stream");
        if (request.target.endsWith(".bin.minisig"))
            return CannedReply::ok(key.sign(image));
        // Any other path gets a plain "not found", so a wrongly built address shows up as a
        // missing file.
        return CannedReply::withStatus(404);
    });
}

// The file dialog the screen opened: the offscreen platform offers no
// native one, so it is the toolkit's own dialog window.
QFileDialog* shownFileDialog()
{
    // The application's list also holds hidden windows, such as a file dialog closed earlier, so
    // only a visible one counts.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* chooser = qobject_cast<QFileDialog*>(window);
        if (chooser != nullptr && chooser->isVisible())
            return chooser;
    }
    // Null means "not yet": the caller polls this function until a dialog appears.
    return nullptr;
}

// As a user picks `path` in the shown file dialog: types its folder into
// the name field and presses Enter, clicks the file in the list (after
// choosing the next filter when the first one hides it), then "Open".
// Empty when done, otherwise what went wrong.
QString pickInFileDialog(const QString& path, int listedWithin = 10000)
{
    // Assigned inside the wait's condition, so it is set exactly when the wait succeeds.
    QFileDialog* chooser = nullptr;
    if (!QTest::qWaitFor([&] { return (chooser = shownFileDialog()) != nullptr; }, 10000)) {
        // Names each window with its class, title and visibility, so that a timeout tells whether
        // no dialog came up or a different one did.
        QStringList windows;
        for (QWindow* window : QGuiApplication::topLevelWindows())
            windows << QString::fromLatin1(window->metaObject()->className()) + QLatin1Char(':') + window->title()
                           + (window->isVisible() ? QStringLiteral("(visible)") : QString());
        return QStringLiteral("no file dialog shown; windows: ") + windows.join(QStringLiteral(", "));
    }
    // These are the object names inside the toolkit's own dialog. Finding the children by name
    // ties this helper to that dialog; a native one has no such children.
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // The list or, in the detail view, the tree of the folder's files.
    QAbstractItemView* list = nullptr;
    // The dialog has both views and shows one of them. The list stays null when neither is
    // visible, which the next check reports.
    for (const char* viewName : {"listView", "treeView"}) {
        auto* view = chooser->findChild<QAbstractItemView*>(QLatin1String(viewName));
        if (view != nullptr && view->isVisible())
            list = view;
    }
    if (name == nullptr || list == nullptr || buttons == nullptr || !name->isVisible())
        return QStringLiteral("the file dialog shows no name field, file list or buttons");
    // The folder comparison goes through file information objects rather than strings, so that two
    // spellings of the same folder can still count as equal.
    const QFileInfo file(path);
    const auto inFolder = [&] { return QFileInfo(chooser->directory().path()) == QFileInfo(file.absolutePath()); };
    // The name field's completion list takes Enter for itself when it is
    // open. It opens once the folder's listing arrives, which can be after
    // the last key: when the folder did not open, the user closes the list,
    // types the folder again and presses Enter again.
    for (int attempt = 0; attempt < 5 && !inFolder(); ++attempt) {
        // Select-all comes before the typing, so a second attempt replaces the text of the first
        // instead of adding to it.
        name->setFocus();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, file.absolutePath());
        // A field may have no completer, and a completer may have no open list, so each is tested
        // before Escape is sent. Sending it to the list and not to the dialog keeps the dialog
        // open.
        QCompleter* completer = name->completer();
        if (completer != nullptr && completer->popup() != nullptr && completer->popup()->isVisible())
            QTest::keyClick(completer->popup(), Qt::Key_Escape);
        // Enter opens the folder, and the following wait gives it up to three seconds. Five
        // attempts therefore bound the whole loop to about fifteen seconds of waiting.
        QTest::keyClick(name, Qt::Key_Return);
        (void)QTest::qWaitFor(inFolder, 3000);
    }
    if (!inFolder())
        return QStringLiteral("typing %1 and Enter opened %2").arg(file.absolutePath(), chooser->directory().path());
    // Filled by the condition below and usable only after that has returned true. An index can go
    // stale when the model changes, so each call searches anew.
    QModelIndex item;
    const auto listed = [&] {
        // Searches only the direct children of the folder on display, in the first column, and
        // compares the shown name exactly.
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex candidate = list->model()->index(row, 0, root);
            if (candidate.data().toString() == file.fileName()) {
                item = candidate;
                return true;
            }
        }
        return false;
    };
    // The caller can shorten this first wait when it knows that the filter hides the file, as the
    // test with notes.txt does with one second.
    if (!QTest::qWaitFor(listed, listedWithin)) {
        // Hidden by the dialog's filter for firmware files: the next
        // filter ("All files") chosen with the arrow key.
        auto* filters = chooser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (filters == nullptr || !filters->isVisible())
            return QStringLiteral("%1 is not listed and the dialog shows no filter").arg(file.fileName());
        // One step down picks the entry after the current one. If the file is still not listed,
        // the helper gives up rather than trying further filters.
        filters->setFocus();
        QTest::keyClick(filters, Qt::Key_Down);
        if (!QTest::qWaitFor(listed, 10000))
            return QStringLiteral("%1 is not listed in %2").arg(file.fileName(), chooser->directory().path());
    }
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    if (open == nullptr)
        return QStringLiteral("the file dialog has no \"Open\"");
    // The click below is aimed at the item's rectangle within the viewport, so the item has to be
    // scrolled into view first.
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(item).center());
    // Waits for both signs of the selection. Pressing "Open" while the field still held the
    // folder's path would not pick the file.
    if (!QTest::qWaitFor([&] { return open->isEnabled() && name->text() == file.fileName(); }, 5000))
        return QStringLiteral("%1 was not chosen (name field: %2)").arg(file.fileName(), name->text());
    QTest::mouseClick(open, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !chooser->isVisible(); }, 5000))
        return QStringLiteral("the file dialog stays open");
    // An empty text stands for success, so tests compare the result with QString() and a failure
    // prints its reason.
    return QString();
}

// Replaces the cloud object where a test sets the state itself. Assigning the fields from C++
// sends no signal, so the test must emit the change signal for the screen to notice. autoSync only
// counts the calls and leaves the state as it is.
class CloudStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString stateString MEMBER stateString NOTIFY stateStringChanged)
    Q_PROPERTY(bool online MEMBER online NOTIFY onlineChanged)
public:
    QString stateString;
    bool online = true;
    int syncs = 0;
    Q_INVOKABLE void autoSync() { ++syncs; }
signals:
    void stateStringChanged();
    void onlineChanged();
};

// Replaces the firmware updater and writes its calls, with their arguments, into one list, so that
// a test can compare both which calls came and in which order. It sends nothing to the hub by
// itself: tests emit updatableDevices and progressFwUpdate in its place.
class FirmwareStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool lastRunFailed MEMBER lastRunFailed NOTIFY lastRunFailedChanged)
public:
    QStringList calls;
    bool acceptFile = true;
    bool lastRunFailed = false;
    Q_INVOKABLE void setEnabled(bool enabled) { calls << QString("setEnabled ") + (enabled ? "true" : "false"); }
    Q_INVOKABLE bool downloadLatestFirmware()
    {
        // Reports success although nothing is fetched, so the screen goes on waiting until the
        // test sends a result through the hub.
        calls << "downloadLatestFirmware";
        return true;
    }
    Q_INVOKABLE void setAutomatic(bool automatic)
    {
        calls << QString("setAutomatic ") + (automatic ? "true" : "false");
    }
    Q_INVOKABLE void start() { calls << "start"; }
    Q_INVOKABLE bool setManualUpdateFile(const QString& url)
    {
        // Recorded before answering, so a refused file leaves its trace in the list as well.
        calls << "setManualUpdateFile " + url;
        return acceptFile;
    }
signals:
    void lastRunFailedChanged();
};

// Replaces the application's own updater. State, outdated flag and newest build are plain fields
// that a test fills before opening the screen; a later change needs its signal emitted by hand.
// The three actions are journaled and change no state, so a click cannot move the screen on
// unnoticed.
class HostStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int updaterState MEMBER updaterState NOTIFY updaterStateChanged)
    Q_PROPERTY(bool isOutdated MEMBER isOutdated NOTIFY isOutdatedChanged)
    Q_PROPERTY(QString newestBuild MEMBER newestBuild NOTIFY softwareVersionsChanged)
public:
    int updaterState = 0;
    bool isOutdated = false;
    QString newestBuild;
    QStringList calls;
    Q_INVOKABLE void checkForUpdate() { calls << "checkForUpdate"; }
    Q_INVOKABLE void startDownloadUpdate() { calls << "startDownloadUpdate"; }
    Q_INVOKABLE void launchUpdate() { calls << "launchUpdate"; }
    // An empty list in JSON form. This query is left out of the journal, so it does not disturb
    // the exact comparisons of the calls.
    Q_INVOKABLE QString getSoftwareVersionsString() { return "[]"; }
signals:
    void updaterStateChanged();
    void isOutdatedChanged();
    void softwareVersionsChanged();
};

FirmwareUpdater* realUpdater(ScreenRig& rig)
{
    return qobject_cast<FirmwareUpdater*>(rig.engine()->rootContext()->contextProperty("fwUpdater").value<QObject*>());
}

// A missing item yields a text such as "<no syncState>" instead of a crash, so a comparison fails
// with the name of the item that was not found.
QString textOf(QObject* dialog, const char* name)
{
    QQuickItem* item = popupItem(dialog, name);
    return item != nullptr ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
}

} // namespace

class SynchronizationDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test, including one that failed halfway, so settings given to one rig do not
    // reach the next test.
    void cleanup() { resetSettings(); }

    void showsTheStateAndStartsASync()
    {
        ScreenRig::Options options;
        options.settings.insert("CloudSync/Enabled", "true");
        // The probe listened here a moment ago and has closed, so connecting to this port is
        // refused at once instead of running into a timeout.
        options.settings.insert("CloudSync/AddressFTPport", closedPort());
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        // A run needs credentials (without them the dialog says so instead).
        QVERIFY(enterCloudCredentials(rig, "tester", "secret"));
        // Used as a plain object through its property names, so the test depends on what the
        // screen sees and not on the facade's C++ type.
        QObject* cloud = rig.engine()->rootContext()->contextProperty("cloudSync").value<QObject*>();
        QVERIFY(cloud);
        QObject* dialog = findObject(rig, "synchronizationDialog");
        // The stand-in ping answers: the facade comes online and is ready;
        // the bar's action, disabled while offline, opens the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(cloud->property("online").toBool(), 30000);
        QVERIFY(openByAction(rig, "Synchronization", dialog));
        QCOMPARE(dialog->property("title").toString(), QString("Quelto Cloud Sync"));
        // Compared with the property's current value rather than a fixed text, since the real
        // facade decides what the idle state says.
        QTRY_COMPARE(textOf(dialog, "syncState"), cloud->property("stateString").toString());
        QVERIFY(rig.shownTexts().contains("Status:"));
        QVERIFY(rig.shownTexts().contains("Synchronize"));
        rig.screenshot("idle");

        // The list is local to this test, and the slot reaches it through the states pointer. The
        // connection stands before the click, so the first change of the run is caught as well.
        QStringList seen;
        connect(cloud, SIGNAL(stateStringChanged()), this, SLOT(noteState()));
        states = &seen;
        QVERIFY(rig.click(popupItem(dialog, "syncButton")));
        // The run starts, meets the closed port and ends (its passing states
        // are read back only after it ended, so the log shows that it ran).
        QTRY_VERIFY_WITH_TIMEOUT(!rig.logLines().filter("Connection refused").isEmpty(), 20000);
        QTRY_VERIFY(!seen.isEmpty());
        // A state containing "Sync:" means that a run is under way, so its absence after at least
        // one recorded change marks the end of the run.
        QTRY_VERIFY(!cloud->property("stateString").toString().contains("Sync:"));
        QTRY_COMPARE(textOf(dialog, "syncState"), cloud->property("stateString").toString());
        QTRY_VERIFY(popupItem(dialog, "syncIdle")->isVisible());
        // From here on the slot ignores changes: the list it points to ends with this function,
        // while the cloud object may still signal.
        states = nullptr;
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
    }

    void runningSyncShowsTheBusyCircle()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QVERIFY(enterCloudCredentials(rig, "tester", "secret"));
        // Created after the rig and therefore destroyed before it, which is why the context
        // property has to be cleared at the end.
        CloudStandIn cloud;
        cloud.stateString = "Sync: Merging indexes";
        rig.engine()->rootContext()->setContextProperty("cloudSync", &cloud);
        QObject* dialog = findObject(rig, "synchronizationDialog");
        QVERIFY(showDialog(dialog));
        QTRY_VERIFY(popupItem(dialog, "syncBusy")->isVisible());
        QVERIFY(!popupItem(dialog, "syncIdle")->isVisible());
        QVERIFY(rig.shownTexts().contains("Please wait..."));
        rig.screenshot("busy");
        // The assignment alone goes unnoticed by QML; the signal after it makes the dialog read
        // the new text.
        cloud.stateString = "Cloud idle";
        emit cloud.stateStringChanged();
        QTRY_VERIFY(popupItem(dialog, "syncIdle")->isVisible());
        QVERIFY(rig.click(popupItem(dialog, "syncButton")));
        QCOMPARE(cloud.syncs, 1);
        rig.engine()->rootContext()->setContextProperty("cloudSync", nullptr);
    }

public slots:
    void noteState()
    {
        // Outside the observed stretch the pointer is null and the change is dropped. The state is
        // read from the sender while the signal is being handled, so the list keeps one text per
        // change.
        if (states != nullptr)
            states->append(sender()->property("stateString").toString());
    }

private:
    // Borrowed from the running test, never owned here.
    QStringList* states = nullptr;
};

class SoftwareUpdaterTest : public QObject
{
    Q_OBJECT

    FirmwareStandIn* firmware = nullptr;
    HostStandIn* host = nullptr;

    QObject* openWithStandIns(ScreenRig& rig)
    {
        firmware = new FirmwareStandIn;
        host = new HostStandIn;
        QQmlContext* context = rig.engine()->rootContext();
        context->setContextProperty("fwUpdater", firmware);
        context->setContextProperty("hostUpdater", host);
        QObject* dialog = findObject(rig, "softwareUpdater");
        return openByAction(rig, "Updates", dialog) ? dialog : nullptr;
    }

private slots:
    void cleanup()
    {
        // Tests on the real updater leave both pointers null, and deleting null does nothing.
        // Resetting them keeps the next cleanup from deleting the same objects again.
        delete firmware;
        firmware = nullptr;
        delete host;
        host = nullptr;
        resetSettings();
    }

    // The real updater, its index unreachable: nothing can be offered.
    void unreachableIndexGivesNoUpdateFound()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        QCOMPARE(dialog->property("title").toString(), QString("Software Updater"));
        // The status changes only once the real updater has finished its attempt, hence the long
        // limit instead of an immediate comparison.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("No update found"), 20000);
        QVERIFY(!popupItem(dialog, "updateButton")->isEnabled());
        QVERIFY(rig.shownTexts().contains("Quelto Sensor Firmware"));
        rig.screenshot("noupdate");
        QVERIFY(rig.screenProblems().isEmpty());
    }

    // The real updater with its index on a loopback server: the image is
    // fetched, no device needs it.
    void loopbackIndexGivesUpToDate()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        // Still empty while the server is being set up: the edition's device type is asked for
        // only after the screens have started. The handler reads the variable with each request,
        // so filling it before the dialog opens is early enough.
        QString type;
        const TestSigningKey key;
        ScopedTrustedKey trusted(key);
        serveSignedFirmware(server, key, type);
        ScreenRig::Options options;
        // A local test server: plain http, as the setting allows.
        options.settings.insert("Updater/AllowInsecureHttp", "true");
        // The port is known only after listen(), so the server has to be running before the rig
        // receives its settings.
        options.settings.insert("Updater/FirmwareUrl", QString("http://127.0.0.1:%1/firmware/").arg(server.port()));
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        type = QueltoHelper::getInstance()->getAppDeviceType();
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("Up-to-date"), 20000);
        // An index alone would be one request. At least two show that the updater went on to fetch
        // more than the list.
        QVERIFY(server.requestCount() >= 2);
        // The first request must be for the index in the folder of the device type, as in
        // /firmware/K2TE/index.txt.
        QVERIFY(server.requests().first().target.endsWith("/" + type.toLatin1() + "/index.txt"));
        rig.screenshot("uptodate");
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void updatableDevices_data()
    {
        // Count and revision together choose the status. With a count of 0 the revision decides:
        // "0" means no index, "NONE" no device type, and a real revision means that all devices
        // are current. Only a count above 0 enables the button.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("updateEnabled");
        // clang-format off
        QTest::newRow("index not fetched") << 0 << "0"    << "No update found"         << false;
        QTest::newRow("no device type")    << 0 << "NONE" << "Unsupported device type" << false;
        QTest::newRow("all current")       << 0 << "201231153001QTA1" << "Up-to-date"  << false;
        QTest::newRow("two outdated")      << 2 << "201231153001QTA1" << "Update available (201231153001QTA1)" << true;
        // clang-format on
    }
    void updatableDevices()
    {
        QFETCH(int, count);
        QFETCH(QString, revision);
        QFETCH(QString, status);
        QFETCH(bool, updateEnabled);
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* dialog = openWithStandIns(rig);
        QVERIFY(dialog);
        // Opening the screen makes exactly these two calls in this order. The progress test relies
        // on that when it skips the first two entries.
        QCOMPARE(firmware->calls, (QStringList{"setEnabled true", "downloadLatestFirmware"}));
        QCOMPARE(textOf(dialog, "updateStatus"), QString("Checking for updates..."));
        emit NotificationHub::instance()->updatableDevices(count, revision);
        QTRY_COMPARE(textOf(dialog, "updateStatus"), status);
        QCOMPARE(textOf(dialog, "updateCount"), QString::number(count));
        QCOMPARE(popupItem(dialog, "updateButton")->isEnabled(), updateEnabled);
        QVERIFY(!popupItem(dialog, "updateCircle")->isVisible());
    }

    void progress_data()
    {
        // The status follows the progress rounded to two decimals: 0.994 becomes 0.99 and is still
        // starting up, while 0.996 becomes 1.00 and counts as finished. At 1.00 the failed flag
        // chooses between success and failure. An empty percentage means that the text is not
        // compared.
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<bool>("closeEnabled");
        QTest::addColumn<QString>("closeText");
        // clang-format off
        QTest::newRow("half")              << 0.5   << false << "Updating. Please wait..."   << "50%" << false << "Close";
        QTest::newRow("0.994 counts 0.99") << 0.994 << false << "Starting up. Please wait..." << ""   << false << "Close";
        QTest::newRow("0.996 counts 1.00") << 0.996 << false << "Successfully updated."      << ""    << true  << "Done";
        QTest::newRow("1.00 of a failed run") << 1.0 << true << "Update failed."             << ""    << true  << "Close";
        // clang-format on
    }
    void progress()
    {
        QFETCH(double, progress);
        QFETCH(bool, failed);
        QFETCH(QString, status);
        QFETCH(QString, percentage);
        QFETCH(bool, closeEnabled);
        QFETCH(QString, closeText);
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* dialog = openWithStandIns(rig);
        QVERIFY(dialog);
        // Offers an update for one device, since the button is enabled only with a count above
        // zero.
        emit NotificationHub::instance()->updatableDevices(1, "201231153001QTA1");
        QVERIFY(rig.click(popupItem(dialog, "updateButton")));
        // The first two entries come from opening the screen. After them the click must choose the
        // automatic image before it starts the run.
        QCOMPARE(firmware->calls.mid(2), (QStringList{"setAutomatic true", "start"}));
        QCOMPARE(textOf(dialog, "updateStatus"), QString("Entering update mode..."));
        // Close is locked from the moment the run starts, even before any progress has arrived.
        QVERIFY(!dialog->property("positiveButtonEnabled").toBool());

        // Set before the progress is sent, because the screen has to find the outcome of the run
        // in place when the final value arrives.
        firmware->lastRunFailed = failed;
        emit NotificationHub::instance()->progressFwUpdate("Updating", progress, 1);
        QTRY_COMPARE(textOf(dialog, "updateStatus"), status);
        if (!percentage.isEmpty())
            QCOMPARE(textOf(dialog, "updatePercentage"), percentage);
        // Closing is possible only at the end of a run, whether it succeeded or failed; the label
        // tells the two apart, "Done" against "Close".
        QCOMPARE(dialog->property("positiveButtonEnabled").toBool(), closeEnabled);
        QCOMPARE(textOf(dialog, "dialogPositiveButton"), closeText);
        rig.screenshot("progress");
    }

    // Without the stall limit a run whose devices fall silent keeps the
    // user in the screen for good.
    void silentRunNoLongerTrapsTheUser()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* dialog = openWithStandIns(rig);
        QVERIFY(dialog);
        // Shortened before the run starts, so the test waits a fraction of a second instead of the
        // screen's usual limit.
        dialog->setProperty("stallTimeoutMs", 300);
        emit NotificationHub::instance()->updatableDevices(1, "201231153001QTA1");
        QVERIFY(rig.click(popupItem(dialog, "updateButton")));
        // A single sign of progress followed by silence. The next check has to come within the 300
        // ms, while Close is still locked; the one after it waits for the limit to pass.
        emit NotificationHub::instance()->progressFwUpdate("Updating", 0.3, 1);
        QVERIFY(!dialog->property("positiveButtonEnabled").toBool());
        QTRY_VERIFY(dialog->property("positiveButtonEnabled").toBool());
        QVERIFY(!rig.logLines().filter("No firmware update progress for 300 ms").isEmpty());
        QVERIFY(rig.click(popupItem(dialog, "dialogPositiveButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Closing the screen switches the updater off again, as the counterpart of the "setEnabled
        // true" made on opening.
        QCOMPARE(firmware->calls.last(), QString("setEnabled false"));
    }

    // A failed run ends with progress 1 like a successful one: the screen
    // said "Successfully updated.". The real updater, refusing to start
    // without an image; the recount that follows keeps the failure shown.
    void failedRunWasShownAsSuccess()
    {
        ScreenRig rig;
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        // Lets the real updater finish its own check first, so its result cannot arrive later and
        // overwrite the state that the test sets up.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("No update found"), 20000);
        // Its recount would take the offer below back before the click.
        FirmwareUpdater* updater = realUpdater(rig);
        QVERIFY(updater);
        // With the updater switched off, the offer sent below stays in place until the click.
        updater->setEnabled(false);
        // As if a device needed the image the index named; the image is not there.
        emit NotificationHub::instance()->updatableDevices(1, "201231153001K2TE");
        QTRY_VERIFY(popupItem(dialog, "updateButton")->isEnabled());
        QVERIFY(rig.click(popupItem(dialog, "updateButton")));
        QTRY_COMPARE(textOf(dialog, "updateStatus"), QString("Update failed."));
        QVERIFY(dialog->property("positiveButtonEnabled").toBool());
        QCOMPARE(textOf(dialog, "dialogPositiveButton"), QString("Close"));
        QVERIFY(!popupItem(dialog, "updateCircle")->isVisible());
        // The same offer once more, as a recount after the run would send it: the button becomes
        // usable again for another try, but the failure text has to stay.
        emit NotificationHub::instance()->updatableDevices(1, "201231153001K2TE");
        QTRY_VERIFY(popupItem(dialog, "updateButton")->isEnabled());
        QCOMPARE(textOf(dialog, "updateStatus"), QString("Update failed."));
        rig.screenshot("failed");
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void manualFile_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refused") << false;
        QTest::newRow("accepted") << true;
    }
    void manualFile()
    {
        QFETCH(bool, accepted);
        // The expert switch as the user left it.
        ScreenRig::Options options;
        // The button for choosing a file by hand appears only in expert mode, which is read from
        // the settings at start.
        options.settings.insert("ExpertMode", "true");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = openWithStandIns(rig);
        QVERIFY(dialog);
        QTRY_VERIFY(popupItem(dialog, "manualUpdateButton")->isVisible());
        // Brings the screen to a settled state first, so that the refused row can show that the
        // status did not change.
        emit NotificationHub::instance()->updatableDevices(0, "201231153001QTA1");
        QTRY_COMPARE(textOf(dialog, "updateStatus"), QString("Up-to-date"));
        firmware->acceptFile = accepted;
        // Drops the calls made on opening, so the comparisons below see only what the chosen file
        // caused.
        firmware->calls.clear();
        const QString file = rootPath() + "/image.bin";
        QVERIFY(writeFile(file, "image"));
        // The screen hands the updater a file URL and not a path, so the expected text is built
        // the same way.
        const QString url = QUrl::fromLocalFile(file).toString();
        QVERIFY(rig.click(popupItem(dialog, "manualUpdateButton")));
        QCOMPARE(pickInFileDialog(file), QString());
        if (accepted) {
            // The order counts: the file is handed over first, then automatic choice is switched
            // off, and only then does the run start. A refused file ends after the first call,
            // with status and Close as they were.
            QCOMPARE(firmware->calls, (QStringList{"setManualUpdateFile " + url, "setAutomatic false", "start"}));
            QCOMPARE(textOf(dialog, "updateStatus"), QString("Entering update mode..."));
            QVERIFY(!dialog->property("positiveButtonEnabled").toBool());
        } else {
            QCOMPARE(firmware->calls, QStringList{"setManualUpdateFile " + url});
            QCOMPARE(textOf(dialog, "updateStatus"), QString("Up-to-date"));
            QVERIFY(dialog->property("positiveButtonEnabled").toBool());
        }
    }

    // The real updater checks the file, never the screen.
    void realUpdaterRefusesAFileThatIsNoImage()
    {
        ScreenRig::Options options;
        options.settings.insert("ExpertMode", "true");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("No update found"), 20000);
        // The content is no firmware image and the suffix is one the dialog's first filter hides,
        // so the helper has to switch the filter before it can click the file.
        QVERIFY(writeFile(rootPath() + "/notes.txt", "not firmware"));
        QTRY_VERIFY(popupItem(dialog, "manualUpdateButton")->isVisible());
        QVERIFY(rig.click(popupItem(dialog, "manualUpdateButton")));
        // Not listed under the dialog's filter for firmware files.
        QCOMPARE(pickInFileDialog(rootPath() + "/notes.txt", 1000), QString());
        // The status from before the choice is still there and Close stays usable, so no run was
        // started for this file.
        QCOMPARE(textOf(dialog, "updateStatus"), QString("No update found"));
        QVERIFY(dialog->property("positiveButtonEnabled").toBool());
        rig.screenshot("expert");
    }

    // The real self-updater against a loopback HTTPS server whose index
    // carries another key's signature: the screen said "Version is
    // up-to-date" for an index it should never have read.
    void refusedIndexIsShown()
    {
        // Holds the certificate and key files that the server is given by path; declared before
        // the server, so the folder outlasts it.
        QTemporaryDir certificateDir;
        TestCertificates certificates;
        QString why;
        QVERIFY2(certificates.make(certificateDir.path(), &why), qPrintable(why));
        ScopedTrustedCa trustedCa(certificates.ca());
        TestSigningKey key;
        ScopedTrustedKey trustedKey(key);
        // A second key that is never registered as trusted. The index is signed correctly, only by
        // the wrong party, so it is the signer that is refused and not a missing or damaged
        // signature.
        const TestSigningKey stranger;
        HttpCaptureServer server;
        QVERIFY(server.listenTls(certificates.certificatePath(), certificates.keyPath()));
        // The build date lies far ahead, so an index that was accepted would offer an update. That
        // no offer appears is therefore due to the refusal.
        const QByteArray index = R"([{"BuildDate": "2099.01.01.00.00.00", "FileName": "u.zip"}])";
        server.setHandler([&](const CapturedRequest& request) {
            if (request.target.endsWith("/index.json"))
                return CannedReply::ok(index);
            if (request.target.endsWith("/index.json.minisig"))
                return CannedReply::ok(stranger.sign(index));
            return CannedReply::withStatus(404);
        });
        ScreenRig::Options options;
        options.settings.insert("Updater/UpdaterActive", "true");
        // The base address gets a closing slash, as the names index.json and index.json.minisig
        // are requested directly below it.
        options.settings.insert("Updater/HostSoftwareUrl", server.baseUrl() + "/");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        QTRY_VERIFY(popupItem(dialog, "applicationPart")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "appUpdateRefusal"),
                                  QString("Update refused: the signature of index.json does not match"), 20000);
        // The refusal must stand alone: an index that was not accepted may lead neither to
        // "up-to-date" nor to an offer.
        QVERIFY(popupItem(dialog, "appUpdateRefusal")->isVisible());
        QVERIFY(!popupItem(dialog, "appUpToDate")->isVisible());
        QVERIFY(!popupItem(dialog, "appUpdateButton")->isVisible());
        rig.screenshot("refused_index");
    }

    void applicationPart_data()
    {
        // The setting is given as raw text, because only the exact word "true" shows this part;
        // "True" behaves like "false". An empty call means that the button, if there is one, must
        // be disabled.
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("call");
        // clang-format off
        QTest::newRow("not active")        << "false" << true  << 2 << ""               << ""                   << "";
        QTest::newRow("active but \"True\"") << "True" << true << 2 << ""               << ""                   << "";
        QTest::newRow("up-to-date")        << "true"  << false << 0 << ""               << ""                   << "";
        QTest::newRow("ready to download") << "true"  << true  << 2 << "Download"       << "Ready to download"  << "startDownloadUpdate";
        QTest::newRow("ready to install")  << "true"  << true  << 5 << "Start Update"   << "Ready to install"   << "launchUpdate";
        QTest::newRow("downloading")       << "true"  << true  << 3 << "Please Wait..." << "Downloading update..." << "";
        // clang-format on
    }
    void applicationPart()
    {
        QFETCH(QString, active);
        QFETCH(bool, outdated);
        QFETCH(int, state);
        QFETCH(QString, button);
        QFETCH(QString, stateText);
        QFETCH(QString, call);
        ScreenRig::Options options;
        options.settings.insert("Updater/UpdaterActive", active);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        // Set up by hand instead of through openWithStandIns, which creates and opens in one step:
        // the host's fields have to be filled in before the screen opens and reads them.
        firmware = new FirmwareStandIn;
        host = new HostStandIn;
        host->isOutdated = outdated;
        host->updaterState = state;
        host->newestBuild = "2025-01-31";
        rig.engine()->rootContext()->setContextProperty("fwUpdater", firmware);
        rig.engine()->rootContext()->setContextProperty("hostUpdater", host);
        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        const bool shown = active == "true";
        QCOMPARE(popupItem(dialog, "applicationPart")->isVisible(), shown);
        // A hidden part must not ask for updates either, so an inactive updater expects an empty
        // journal.
        QCOMPARE(host->calls, shown ? QStringList{"checkForUpdate"} : QStringList());
        if (!shown)
            return;
        QCOMPARE(popupItem(dialog, "appUpToDate")->isVisible(), !outdated);
        // With nothing outdated there is no button or state text to check, so the row ends here.
        if (!outdated)
            return;
        QCOMPARE(textOf(dialog, "appNewestBuild"), QString("2025-01-31"));
        QCOMPARE(textOf(dialog, "appUpdaterState"), stateText);
        QQuickItem* action = popupItem(dialog, "appUpdateButton");
        QCOMPARE(action->property("text").toString(), button);
        // The button can be used only in the states where a click has something to do. While
        // downloading it shows its text but stays disabled.
        QCOMPARE(action->isEnabled(), !call.isEmpty());
        rig.screenshot("application");
        // Removes the check made on opening, so the click's own call is the only entry left to
        // compare.
        host->calls.clear();
        if (!call.isEmpty()) {
            QVERIFY(rig.click(action));
            QCOMPARE(host->calls, QStringList{call});
        }
        // Every change of the state is shown and logged.
        host->updaterState = 6;
        emit host->updaterStateChanged();
        QTRY_COMPARE(textOf(dialog, "appUpdaterState"), QString("Starting updater..."));
        QVERIFY(!rig.logLines().filter("QML updater is in state: 6").isEmpty());
    }
};

// A run of the real updater with a simulated device: a class of its own,
// since a process routes devices through its first composition only.
class SoftwareUpdaterDeviceRunTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { resetSettings(); }

    // The real run: the device reboots into a bootloader that answers
    // nothing, so no progress ever comes. The stall limit frees "Close"
    // while the updater still waits; then the run ends failed and says so.
    void silentBootloaderRunFreesTheScreenAndEndsFailed()
    {
        // Shared by the simulated device and the bootloader simulator, so that the updater can
        // take the one for the other after its reboot.
        constexpr quint64 kSerial = 0x00C0FFEE0000A001ULL;
        HttpCaptureServer server;
        QVERIFY(server.listen());
        const TestSigningKey key;
        ScopedTrustedKey trusted(key);
        // Fixed from the start, as the simulated device's type is known here. The same four
        // characters end the device's firmware text and the image's name.
        const QString type = QStringLiteral("K2TE");
        serveSignedFirmware(server, key, type);
        ScreenRig::Options options;
        options.settings.insert("Updater/AllowInsecureHttp", "true");
        options.deviceSerial = kSerial;
        options.settings.insert("Updater/FirmwareUrl", QString("http://127.0.0.1:%1/firmware/").arg(server.port()));
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        // Set before plugging in, so the device reports it from its first answer. Its number,
        // 190101120000, is lower than the image's 201231153001, which makes the device outdated.
        rig.device()->firmware = QStringLiteral("190101120000K2TE");
        QVERIFY(rig.plugInDevice());
        DeviceManager* devices = rig.application()->getDeviceManager();
        // Waits for the device to be listed and also for its firmware to be read. The screen is
        // opened only afterwards, so that the count can include it.
        QTRY_VERIFY_WITH_TIMEOUT(devices->getDeviceBySerial(kSerial) != nullptr
                                     && devices->getDeviceBySerial(kSerial)->getFirmware().endsWith("K2TE"),
                                 20000);
        FirmwareUpdater* updater = realUpdater(rig);
        QVERIFY(updater);
        // The stall limit ends well before the updater stops waiting, also
        // on a loaded machine (with 8 s the updater had given up by the time
        // the stall notice was checked).
        updater->setTimerIntervals(50, 10, 50);
        updater->setBootloaderWaitTimeout(40000);
        QTemporaryDir loaderFolder;
        // Uses the rig's own serial ports, so the updater finds the simulator where it looks for
        // devices.
        BootloaderSimulator loader(kSerial, rig.serialPorts(), loaderFolder.path());
        // Silenced before it is plugged in, so that not even a first question gets an answer.
        loader.change([](BootloaderBehaviour& b) { b.silent = true; });

        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(dialog);
        dialog->setProperty("stallTimeoutMs", 300);
        QVERIFY(openByAction(rig, "Updates", dialog));
        // The revision in brackets comes from the index served above, so this text shows that the
        // index was accepted and that the device was counted.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("Update available (201231153001K2TE)"),
                                  20000);
        QVERIFY(rig.click(popupItem(dialog, "updateButton")));
        QCOMPARE(textOf(dialog, "updateStatus"), QString("Entering update mode..."));
        QVERIFY(!dialog->property("positiveButtonEnabled").toBool());
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_UPDATING);
        // Plugged in only after the run has started: this is the moment at which the device would
        // come back as a bootloader.
        QVERIFY(loader.plugIn());

        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("positiveButtonEnabled").toBool(), 5000);
        QVERIFY(!rig.logLines().filter("No firmware update progress for 300 ms").isEmpty());
        // The updater is still busy although Close is usable again: the stall limit frees the user
        // and does not end the run.
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_UPDATING);
        // The updater asked the bootloader for its serial and got nothing.
        QTRY_VERIFY_WITH_TIMEOUT(loader.record().commands.contains('s'), 5000);

        // The updater gives up only after its own wait of 40 seconds, so this limit leaves ample
        // room beyond that.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("Update failed."), 120000);
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        QCOMPARE(textOf(dialog, "dialogPositiveButton"), QString("Close"));
        rig.screenshot("silent_bootloader_failed");
        QVERIFY(rig.click(popupItem(dialog, "dialogPositiveButton")));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(rig.screenProblems().isEmpty());
    }
};

// A manually chosen file without the maker's signature, through the real
// screen and updater with a simulated bootloader: a class of its own, as
// the device run above.
class SoftwareUpdaterUnsignedFileTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { resetSettings(); }

    // A file the user picked was flashed without a question about where
    // it came from. Now the screen asks; "Cancel" sends the bootloader
    // nothing, "Flash anyway" flashes it.
    void unsignedFileIsFlashedOnlyAfterTheUserConfirms()
    {
        // Differs in its last digit from the serial given to the rig, so the bootloader is not
        // mistaken for the rig's own device.
        constexpr quint64 kSerial = 0x00C0FFEE0000A0F1ULL;
        ScreenRig::Options options;
        options.settings.insert("ExpertMode", "true");
        // Gives the rig its listed serial ports; that device stays unplugged.
        options.deviceSerial = 0x00C0FFEE0000A0F0ULL;
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        FirmwareUpdater* updater = realUpdater(rig);
        QVERIFY(updater);
        updater->setTimerIntervals(50, 10, 50);
        QTemporaryDir loaderFolder;
        BootloaderSimulator loader(kSerial, rig.serialPorts(), loaderFolder.path());
        // Already present when the screen opens, so the flash can begin without any device having
        // to reboot first.
        QVERIFY(loader.plugIn());
        QByteArray image(700, Qt::Uninitialized);
        // Fills the buffer, created uninitialized, with a running pattern: bytes 0, 1 and 2 are 3,
        // 10 and 17, and byte 37 wraps round to 6. Neighbouring bytes differ, so a lost or shifted
        // byte shows in the final comparison.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        const QString file = rootPath() + "/unsigned.bin";
        QVERIFY(writeFile(file, image));

        QObject* dialog = findObject(rig, "softwareUpdater");
        QVERIFY(openByAction(rig, "Updates", dialog));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(dialog, "updateStatus"), QString("No update found"), 20000);
        QTRY_VERIFY(popupItem(dialog, "manualUpdateButton")->isVisible());
        // A dialog of its own, looked up in advance because both rounds below wait for it to open
        // and to close.
        QObject* confirm = findObject(rig, "unsignedFirmwareDialog");
        QVERIFY(confirm);

        QVERIFY(rig.click(popupItem(dialog, "manualUpdateButton")));
        QCOMPARE(pickInFileDialog(file), QString());
        QTRY_VERIFY(confirm->property("visible").toBool());
        QCOMPARE(textOf(confirm, "dialogText"), QString("This file is not signed by the maker. Flash it anyway?"));
        QCOMPARE(textOf(confirm, "dialogPositiveButton"), QString("Flash anyway"));
        rig.screenshot("unsigned_file_question");
        QVERIFY(rig.click(popupItem(confirm, "dialogNegativeButton")));
        QTRY_VERIFY(!confirm->property("visible").toBool());
        // After "Cancel" the updater never left its idle state, and the screen reads as it did
        // before the file was chosen.
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        QCOMPARE(textOf(dialog, "updateStatus"), QString("No update found"));
        QVERIFY(dialog->property("positiveButtonEnabled").toBool());
        // Leaves time for several rounds of the 50 ms timers. Without the pause, the checks for
        // silence could pass merely because nothing had been sent yet.
        QTest::qWait(300);
        QVERIFY(loader.record().commands.isEmpty());
        QVERIFY(loader.record().frames.isEmpty());

        // The same file again: an earlier "Cancel" is not remembered, so the question has to come
        // up a second time.
        QVERIFY(rig.click(popupItem(dialog, "manualUpdateButton")));
        QCOMPARE(pickInFileDialog(file), QString());
        QTRY_VERIFY(confirm->property("visible").toBool());
        QVERIFY(rig.click(popupItem(confirm, "dialogPositiveButton")));
        QTRY_VERIFY(!confirm->property("visible").toBool());
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_UPDATING);
        QVERIFY(!dialog->property("positiveButtonEnabled").toBool());
        // The bootloader has answered the reset, so the recorded image can be read now; reading it
        // earlier might catch only a part.
        QTRY_VERIFY_WITH_TIMEOUT(loader.record().resetAnswered, 30000);
        // Compares only the first 700 bytes, as the record may be longer than the file.
        QCOMPARE(loader.record().image.left(image.size()), image);
        // The user's decision has to leave a line in the log, so that a flash without the maker's
        // signature can be traced later.
        QVERIFY(!rig.logLines().filter("not signed by the maker, as the user confirmed").isEmpty());
        QVERIFY(rig.screenProblems().isEmpty());
    }
};

QUELTO_TEST_CLASS(SynchronizationDialogTest)
QUELTO_TEST_CLASS(SoftwareUpdaterTest)
QUELTO_TEST_CLASS(SoftwareUpdaterDeviceRunTest)
QUELTO_TEST_CLASS(SoftwareUpdaterUnsignedFileTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SyncUpdateDialogs.moc"
