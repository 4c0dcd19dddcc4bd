#pragma once

#include "support/FakePrograms.h"
#include "support/NetworkNamespace.h"

#include <QImage>
#include <QKeySequence>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class GuiManager;
class Quelto;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class QTemporaryDir;
class QTranslator;

namespace quelto::test {

class ListedSerialPorts;
class LogCapture;
class PseudoTerminalPort;
class SimulatedDevice;

// The real application in this process's isolated tree, with its screens
// loaded by the real screen manager, and a driver for them: find items by
// object name or shown text, click, type, take screenshots.
//
// The test program runs in a network namespace of its own (see
// NetworkNamespace::enterFreshNamespace); every address setting of the
// application points at loopback.
class ScreenRig
{
public:
    struct Options
    {
        int edition = 0;            // "selectedApp"
        bool welcomeScreen = false; // "Gui/GuiShowWelcomeScreen"
        // Where the main screens are looked up ("<base><code>/main.qml");
        // empty: the program's own screens.
        QString screensBaseUrl;
        // A simulated device on a pseudo-terminal, plugged in by plugInDevice().
        quint64 deviceSerial = 0;
        // Further simulated devices, each on a pseudo-terminal of its own,
        // plugged in by plugInDevice(index) (index 1 on; 0 is deviceSerial).
        QList<quint64> moreDeviceSerials;
        // Further settings written before the application starts.
        QMap<QString, QVariant> settings;
        // Shell lines the stand-in for a program runs (see
        // FakePrograms::setScript), in place before the application starts.
        QMap<QString, QByteArray> programScripts;
    };

    explicit ScreenRig(Options options);
    ScreenRig()
        : ScreenRig(Options())
    {
    }
    ~ScreenRig();
    ScreenRig(const ScreenRig&) = delete;
    ScreenRig& operator=(const ScreenRig&) = delete;

    // Composes the application (its last step loads the screens) and waits
    // until its window, if any, is shown. False with a reason in failure().
    bool start();
    QString failure() const { return failureText; }

    Quelto* application() const { return app.get(); }
    GuiManager* screens() const;
    QQmlApplicationEngine* engine() const;
    // The first top-level window of the screens; null when none was made.
    QQuickWindow* window() const;
    SimulatedDevice* device() const { return simulated.get(); }
    // The serial ports the application lists (only with a simulated device):
    // a bootloader simulator plugged in here is found by the updater.
    std::shared_ptr<ListedSerialPorts> serialPorts() const { return ports; }
    // The stand-ins for "ping", "iwconfig" and "ip" the application runs.
    FakePrograms* fakePrograms() const { return programs.get(); }
    bool plugInDevice();
    // The devices by index: 0 is deviceSerial, then moreDeviceSerials.
    SimulatedDevice* device(int index) const;
    bool plugInDevice(int index);
    // Pulls the device's cable: its pseudo-terminal hangs up and its port is
    // no longer listed, so nothing finds it until it is plugged in again
    // (as a foot sensor out of Bluetooth range).
    bool unplugDevice(int index);
    bool isDevicePluggedIn(int index) const;

    // Every warning, critical message and failure logged while the rig ran
    // whose text comes from a screen file (the engine's own reports).
    QStringList screenProblems() const;
    // Lines of the whole log since the rig was made.
    QStringList logLines() const;

    // ---- driver --------------------------------------------------------------
    QQuickItem* findItem(const QString& objectName) const;
    // A visible item whose "text" or "title" is the text.
    QQuickItem* findItemByText(const QString& text) const;
    // Texts shown by visible items inside the window.
    QStringList shownTexts() const;
    // Clicks the centre of a visible item; false when it is not on screen.
    // Waits first (up to 30 s) until the item stands still and no page
    // transition or popup transition would take the click.
    bool click(QQuickItem* item);
    // Clicks the item, or, when it is not on screen (below the window edge
    // in a long list), activates the window and presses the shortcut that
    // does the same. False only when neither could be tried.
    bool clickOrShortcut(QQuickItem* item, const QKeySequence& shortcut);
    // True once the item stood still between two checks, outside a moving
    // page stack and with no popup of its window fading in or out.
    bool waitUntilStill(QQuickItem* item, int timeoutMs);
    // Gives the item the active focus and types the text as key presses.
    bool type(QQuickItem* item, const QString& text);
    // Waits until the start's progress dialog ("Initializing...") is gone.
    // False after the limit, with a warning of where the dialog stands and
    // whether it went later.
    bool waitUntilStartProgressGone(int timeoutMs = 300000);
    // Pops the main window's page stack back to its first page, one page at
    // a time, each pop waited for. False, with a warning naming the depth,
    // when the stack stays busy or a pop does not take within 30 s.
    bool popToFirstPage();

    // Waits (up to 30 s) until no popup fades and no page stack moves,
    // grabs the window, saves it as "<artefacts>/<test class>/<test
    // function>[_<data tag>]_<name>.png" and returns it (null image when
    // there is no window). Another window of the screens (a splash) is
    // grabbed when given.
    QImage screenshot(const QString& name, QQuickWindow* of = nullptr);
    QString lastScreenshotPath() const { return screenshotPath; }
    static bool hasSeveralColours(const QImage& image);
    // The artefact folder of this build, or "QUELTO_TEST_ARTEFACTS" when set.
    static QString artefactsPath();

private:
    PseudoTerminalPort* cable(int index) const;

    Options options;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<FakePrograms> programs;
    std::shared_ptr<ListedSerialPorts> ports;
    std::unique_ptr<SimulatedDevice> simulated;
    std::unique_ptr<PseudoTerminalPort> port;
    std::vector<std::unique_ptr<SimulatedDevice>> moreSimulated;
    std::vector<std::unique_ptr<PseudoTerminalPort>> morePorts;
    std::unique_ptr<QTemporaryDir> portFolder;
    std::unique_ptr<QTranslator> translator; // "Gui/GuiLanguage" given
    std::unique_ptr<Quelto> app;
    QString failureText;
    QString screenshotPath;
    QString previousScreensBaseUrl;
};

// Items below the root (the root included) with the object name, in tree
// order; the first of them or null.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name);
QQuickItem* childNamed(QQuickItem* root, const QString& name);

// The window's popups that are shown: each draws through an item of its own
// in the window's popup layer, found below the given root.
QList<QObject*> openPopups(QQuickItem* root);
// The text of the tooltip shown below the root; empty when none is.
QString shownToolTip(QQuickItem* root);

// Calls the dialog's show() and waits until it is open (its enter
// transition done). The first dialog of a class is made from its source
// first, which takes long on a loaded machine. False after the limit, with a
// warning of where the dialog stands and whether it opened later.
bool showDialog(QObject* dialog, int timeoutMs = 60000);

} // namespace quelto::test

// Starts the rig inside a test function: skips without a namespace of this
// process's own, fails with the rig's reason when the start fails.
#define QUELTO_START_SCREENS(rig)                                                                                      \
    do {                                                                                                               \
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();                                                                        \
        QVERIFY2((rig).start(), qPrintable((rig).failure()));                                                          \
    } while (false)
