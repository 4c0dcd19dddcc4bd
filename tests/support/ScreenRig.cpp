#include "support/ScreenRig.h"

#include "Gui/GuiManager.h"
#include "Quelto.h"
#include "StartUp.h"
#include "support/LogCapture.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TryTimeouts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

namespace quelto::test {

namespace {

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

// Items in drawing order below root, the root first.
void collect(QQuickItem* root, QList<QQuickItem*>& items)
{
    if (root == nullptr)
        return;
    items << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        collect(child, items);
}

// Whether the item and all its ancestors are visible and it has an area
// inside the window.
bool onScreen(QQuickItem* item)
{
    if (item == nullptr || !item->isVisible() || item->window() == nullptr)
        return false;
    const QRectF inScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF windowArea(0, 0, item->window()->width(), item->window()->height());
    return inScene.width() > 0 && inScene.height() > 0 && windowArea.intersects(inScene);
}

QString shownText(QQuickItem* item)
{
    for (const char* name : {"text", "title"}) {
        const QVariant value = item->property(name);
        if (value.isValid() && value.canConvert<QString>()) {
            const QString text = value.toString();
            if (!text.isEmpty())
                return text;
        }
    }
    return QString();
}

} // namespace

ScreenRig::ScreenRig(Options options)
    : options(std::move(options))
{
}

ScreenRig::~ScreenRig()
{
    // Pages still being made when the engine goes leave the toolkit's
    // deferred parts behind, and the next engine of the process crashes on
    // them: the rig lets the page loaders finish first (on a loaded machine
    // a page has taken more than fifteen seconds).
    if (QQuickWindow* w = window()) {
        (void)QTest::qWaitFor(
            [w] {
                QList<QQuickItem*> items;
                collect(w->contentItem(), items);
                for (QQuickItem* item : qAsConst(items))
                    if (item->inherits("QQuickLoader") && item->property("status").toInt() == 2) // Loader.Loading
                        return false;
                return true;
            },
            60000);
    }
    // The application ends its screens first, then its controllers.
    app.reset();
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    morePorts.clear();
    moreSimulated.clear();
    port.reset();
    simulated.reset();
    Quelto::setSerialPortEnumerator(nullptr);
    if (!previousScreensBaseUrl.isEmpty())
        GuiManager::setScreensBaseUrl(previousScreensBaseUrl);
    programs.reset();
    log.reset();
}

bool ScreenRig::start()
{
    resetSettings();
    log = std::make_unique<LogCapture>();
    // Programs the application runs answer from canned output.
    programs = std::make_unique<FakePrograms>();
    programs->setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n");
    programs->setOutput("iwconfig", "");
    programs->setOutput("ping", "");
    for (auto it = options.programScripts.cbegin(); it != options.programScripts.cend(); ++it)
        programs->setScript(it.key(), it.value());

    // Every address the application may reach points at this machine.
    writeRawSetting("CloudSync/AddressFTP", "127.0.0.1");
    writeRawSetting("Updater/FirmwareUrl", "https://127.0.0.1:9/firmware/");
    writeRawSetting("Updater/HostSoftwareUrl", "https://127.0.0.1:9/hostsoftware/");
    writeRawSetting("CloudSync/Enabled", false);
    writeRawSetting("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
    writeRawSetting("Network/WifiBridgeTcpPortData", 0);
    writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    writeRawSetting("Interfaces/AutoConnectBluetooth", false);
    writeRawSetting("Interfaces/AutoConnectUsb", options.deviceSerial != 0);
    writeRawSetting("selectedApp", options.edition);
    writeRawSetting("Gui/GuiShowWelcomeScreen", options.welcomeScreen);
    for (auto it = options.settings.cbegin(); it != options.settings.cend(); ++it)
        writeRawSetting(it.key(), it.value());
    // The program installs the language of its settings before it composes
    // the application; only a start that names one does it here.
    if (options.settings.contains(QStringLiteral("Gui/GuiLanguage"))) {
        translator = std::make_unique<QTranslator>();
        installLanguage(translator.get());
    }

    if (options.deviceSerial != 0) {
        ports = std::make_shared<ListedSerialPorts>();
        Quelto::setSerialPortEnumerator(ports);
        portFolder = std::make_unique<QTemporaryDir>();
        simulated = std::make_unique<SimulatedDevice>(options.deviceSerial);
        port = std::make_unique<PseudoTerminalPort>(*simulated, ports, portFolder->path());
        for (quint64 serial : qAsConst(options.moreDeviceSerials)) {
            moreSimulated.push_back(std::make_unique<SimulatedDevice>(serial));
            morePorts.push_back(std::make_unique<PseudoTerminalPort>(*moreSimulated.back(), ports, portFolder->path()));
        }
    }

    previousScreensBaseUrl = GuiManager::getScreensBaseUrl();
    GuiManager::setScreensBaseUrl(options.screensBaseUrl.isEmpty() ? QStringLiteral("qrc:/qml/Screens/")
                                                                   : options.screensBaseUrl);
    app = std::make_unique<Quelto>();
    if (QQuickWindow* shown = window()) {
        if (!QTest::qWaitForWindowExposed(shown, 10000)) {
            failureText = QStringLiteral("the main window was not shown");
            return false;
        }
    }
    return true;
}

GuiManager* ScreenRig::screens() const
{
    return app ? app->getGuiManager() : nullptr;
}

QQmlApplicationEngine* ScreenRig::engine() const
{
    return screens() ? screens()->getEngine() : nullptr;
}

QQuickWindow* ScreenRig::window() const
{
    QQmlApplicationEngine* e = engine();
    if (e == nullptr)
        return nullptr;
    const QList<QObject*> roots = e->rootObjects();
    for (QObject* root : roots)
        if (auto* w = qobject_cast<QQuickWindow*>(root))
            return w;
    return nullptr;
}

bool ScreenRig::plugInDevice()
{
    return port && port->plugIn();
}

SimulatedDevice* ScreenRig::device(int index) const
{
    if (index == 0)
        return simulated.get();
    return index > 0 && index <= int(moreSimulated.size()) ? moreSimulated[size_t(index - 1)].get() : nullptr;
}

bool ScreenRig::plugInDevice(int index)
{
    if (index == 0)
        return plugInDevice();
    return index > 0 && index <= int(morePorts.size()) && morePorts[size_t(index - 1)]->plugIn();
}

PseudoTerminalPort* ScreenRig::cable(int index) const
{
    if (index == 0)
        return port.get();
    return index > 0 && index <= int(morePorts.size()) ? morePorts[size_t(index - 1)].get() : nullptr;
}

bool ScreenRig::unplugDevice(int index)
{
    PseudoTerminalPort* pty = cable(index);
    if (pty == nullptr || !pty->isPluggedIn())
        return false;
    pty->hangUp();
    return true;
}

bool ScreenRig::isDevicePluggedIn(int index) const
{
    const PseudoTerminalPort* pty = cable(index);
    return pty != nullptr && pty->isPluggedIn();
}

QStringList ScreenRig::screenProblems() const
{
    QStringList problems;
    if (!log)
        return problems;
    const QStringList lines = log->warningsAndWorse();
    for (const QString& line : lines) {
        // The engine names the screen file in every report of its own.
        if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String("file:/"))
            || line.startsWith(QLatin1String("qml:")))
            problems << line;
    }
    return problems;
}

QStringList ScreenRig::logLines() const
{
    return log ? log->lines() : QStringList();
}

QQuickItem* ScreenRig::findItem(const QString& objectName) const
{
    QQuickWindow* w = window();
    if (w == nullptr)
        return nullptr;
    QList<QQuickItem*> items;
    collect(w->contentItem(), items);
    for (QQuickItem* item : qAsConst(items))
        if (item->objectName() == objectName)
            return item;
    return nullptr;
}

QQuickItem* ScreenRig::findItemByText(const QString& text) const
{
    QQuickWindow* w = window();
    if (w == nullptr)
        return nullptr;
    QList<QQuickItem*> items;
    collect(w->contentItem(), items);
    for (QQuickItem* item : qAsConst(items))
        if (onScreen(item) && shownText(item) == text)
            return item;
    return nullptr;
}

QStringList ScreenRig::shownTexts() const
{
    QStringList texts;
    QQuickWindow* w = window();
    if (w == nullptr)
        return texts;
    QList<QQuickItem*> items;
    collect(w->contentItem(), items);
    for (QQuickItem* item : qAsConst(items)) {
        const QString text = shownText(item);
        if (!text.isEmpty() && onScreen(item))
            texts << text;
    }
    return texts;
}

namespace {

// A page stack the item stands in that is moving pages: the stack takes every
// mouse event of its children until the transition ends.
bool inBusyStack(QQuickItem* item)
{
    for (QQuickItem* up = item; up != nullptr; up = up->parentItem())
        if (up->inherits("QQuickStackView") && up->property("busy").toBool())
            return true;
    return false;
}

// A popup of the window still fading or sliding in or out: its modal layer
// takes clicks meant for the page below, and its own controls are moving.
bool popupInTransition(QQuickWindow* window, QString* which = nullptr)
{
    // The popups' overlay is a child of the window's content item (the root
    // of the scene, which has no parent item).
    QList<QQuickItem*> items;
    collect(window->contentItem(), items);
    for (QQuickItem* item : qAsConst(items)) {
        if (!item->inherits("QQuickPopupItem") || item->parent() == nullptr)
            continue;
        const QObject* popup = item->parent();
        const bool visible = popup->property("visible").toBool();
        if (visible != popup->property("opened").toBool()) {
            if (which != nullptr)
                *which = QStringLiteral("%1 \"%2\" %3")
                             .arg(QString::fromLatin1(popup->metaObject()->className()), popup->objectName(),
                                  visible ? QStringLiteral("opening") : QStringLiteral("closing"));
            return true;
        }
    }
    return false;
}

// Any page stack of the window moving pages.
bool anyBusyStack(QQuickWindow* window)
{
    QList<QQuickItem*> items;
    collect(window->contentItem(), items);
    for (QQuickItem* item : qAsConst(items))
        if (item->inherits("QQuickStackView") && item->property("busy").toBool())
            return true;
    return false;
}

} // namespace

bool ScreenRig::waitUntilStill(QQuickItem* item, int timeoutMs)
{
    const QPointer<QQuickItem> guard(item);
    QElapsedTimer waited;
    waited.start();
    QPointF last(qQNaN(), qQNaN());
    QString why;
    int checks = 0;
    // Two checks at least: on a loaded machine one grab alone can outlast the
    // whole wait, and one place seen is no movement.
    while (waited.elapsed() < timeoutMs || checks < 2) {
        if (guard.isNull() || item->window() == nullptr)
            return false;
        // Layouts place items that just appeared at their next polish; until
        // then an item stands where it was last placed, possibly over another
        // one. A grab polishes every item of the window first, as a drawn
        // frame would.
        item->window()->grabWindow();
        ++checks;
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QString popup;
        if (at != last)
            why = QStringLiteral("it moved");
        else if (inBusyStack(item))
            why = QStringLiteral("its page stack moved pages");
        else if (popupInTransition(item->window(), &popup))
            why = QStringLiteral("a popup was ") + popup;
        else
            return true;
        last = at;
        QTest::qWait(20);
    }
    // Says which wait a loaded machine outlasted, when a step fails on it.
    qWarning("ScreenRig: %s not still after %d ms and %d checks: %s", qPrintable(item->objectName()), timeoutMs, checks,
             qPrintable(why));
    return false;
}

bool ScreenRig::click(QQuickItem* item)
{
    if (item == nullptr || item->window() == nullptr)
        return false;
    // A click while a page or a dialog still moves in lands where the item
    // was, or in a stack or modal layer that takes it: a loaded machine
    // shows what a fast one hides.
    const QPointer<QQuickItem> guard(item);
    if (!waitUntilStill(item, 30000)) {
        if (guard.isNull())
            return false;
        qWarning("ScreenRig: %s still moving after 30 s, clicked anyway", qPrintable(item->objectName()));
    }
    if (!onScreen(item))
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
}

bool ScreenRig::clickOrShortcut(QQuickItem* item, const QKeySequence& shortcut)
{
    if (click(item))
        return true;
    QQuickWindow* w = window();
    if (w == nullptr || shortcut.isEmpty())
        return false;
    // Shortcuts reach only the active window; a loaded X server activates late.
    w->requestActivate();
    if (!QTest::qWaitForWindowActive(w, 30000))
        qWarning("ScreenRig: window not active after 30 s, sending the shortcut anyway");
    const int combined = shortcut[0];
    QTest::keyClick(w, Qt::Key(combined & ~Qt::KeyboardModifierMask),
                    Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask));
    return true;
}

bool ScreenRig::type(QQuickItem* item, const QString& text)
{
    if (!onScreen(item))
        return false;
    item->forceActiveFocus(Qt::OtherFocusReason);
    if (!item->hasActiveFocus())
        return false;
    for (const QChar c : text) {
        const Qt::Key key = c.isLetterOrNumber() && c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode())
                                                                       : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, item->window(), key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, item->window(), key, QString(c), Qt::NoModifier);
    }
    return true;
}

QString ScreenRig::artefactsPath()
{
    // Parallel copies of a class (stress runs) each get a folder of their own.
    const QString chosen = qEnvironmentVariable("QUELTO_TEST_ARTEFACTS");
    return chosen.isEmpty() ? QStringLiteral(QUELTO_TEST_ARTEFACTS_DIR) : chosen;
}

QImage ScreenRig::screenshot(const QString& name, QQuickWindow* of)
{
    QQuickWindow* w = of != nullptr ? of : window();
    if (w == nullptr)
        return QImage();
    // Shown as a user sees it: a dialog fully faded in (or out), pages in
    // place. A loaded machine stretches these transitions.
    QString popup;
    if (!QTest::qWaitFor(
            [w, &popup] {
                popup.clear();
                return !popupInTransition(w, &popup) && !anyBusyStack(w);
            },
            30000))
        qWarning("ScreenRig: screenshot taken while %s",
                 qPrintable(popup.isEmpty() ? QStringLiteral("a page was still moving") : "a popup was " + popup));
    const QImage image = w->grabWindow();
    QString file = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag() && *QTest::currentDataTag())
        file += QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag());
    file += QLatin1Char('_') + name;
    // Data tags hold blanks and punctuation: keep file names plain.
    for (QChar& c : file)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    const QString folder = artefactsPath() + QLatin1Char('/') + QString::fromLatin1(currentTestClass());
    QDir().mkpath(folder);
    screenshotPath = folder + QLatin1Char('/') + file + QStringLiteral(".png");
    image.save(screenshotPath);
    return image;
}

bool ScreenRig::hasSeveralColours(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (root == nullptr)
        return found;
    if (root->objectName() == name)
        found << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        found << itemsNamed(child, name);
    return found;
}

QQuickItem* childNamed(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> all = itemsNamed(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

namespace {
// After a wait ran out: slow or stuck, the answer decides where to look.
void reportWhetherItCameLater(const std::function<bool()>& condition, const char* what, const QElapsedTimer& clock)
{
    if (QTest::qWaitFor(condition, 120000))
        qWarning("%s after %lld ms", what, clock.elapsed());
    else
        qWarning("still not %s after %lld ms", what, clock.elapsed());
}
} // namespace

bool ScreenRig::waitUntilStartProgressGone(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const auto gone = [this] { return findItemByText(QStringLiteral("Initializing...")) == nullptr; };
    if (QTest::qWaitFor(gone, timeoutMs))
        return true;
    QObject* dialog = window() != nullptr ? window()->findChild<QObject*>(QStringLiteral("dialogIO")) : nullptr;
    QObject* timer = dialog != nullptr ? dialog->findChild<QObject*>(QStringLiteral("dialogIOCloseTimer")) : nullptr;
    qWarning("\"Initializing...\" still shown after %lld ms: progress dialog visible %d, opened %d, opacity %g, "
             "close timer running %d",
             clock.elapsed(), dialog != nullptr && dialog->property("visible").toBool(),
             dialog != nullptr && dialog->property("opened").toBool(),
             dialog != nullptr ? dialog->property("opacity").toDouble() : -1.0,
             timer != nullptr && timer->property("running").toBool());
    reportWhetherItCameLater(gone, "\"Initializing...\" gone", clock);
    return false;
}

bool ScreenRig::popToFirstPage()
{
    QObject* pages = window() != nullptr ? window()->property("pageStack").value<QObject*>() : nullptr;
    if (pages == nullptr) {
        qWarning("no page stack to pop");
        return false;
    }
    QJSValue value = engine()->newQObject(pages);
    QQmlEngine::setObjectOwnership(pages, QQmlEngine::CppOwnership);
    const auto depth = [pages] { return pages->property("depth").toInt(); };
    const auto idle = [pages] { return !pages->property("busy").toBool(); };
    while (depth() > 1) {
        const int from = depth();
        if (!QTest::qWaitFor(idle, QUELTO_TRY_TIMEOUT_MS)) {
            qWarning("the page stack stays busy at depth %d", from);
            return false;
        }
        value.property("pop").callWithInstance(value);
        if (!QTest::qWaitFor([&] { return depth() == from - 1; }, QUELTO_TRY_TIMEOUT_MS)) {
            qWarning("a pop from depth %d left depth %d", from, depth());
            return false;
        }
    }
    if (!QTest::qWaitFor(idle, QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the page stack stays busy after its last pop");
        return false;
    }
    return true;
}

namespace {
// The popups shown below the root, tooltips among them.
QList<QObject*> shownPopups(QQuickItem* root)
{
    QList<QObject*> found;
    if (root == nullptr)
        return found;
    if (root->inherits("QQuickPopupItem") && root->isVisible() && root->parent() != nullptr)
        found << root->parent();
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        found << shownPopups(child);
    return found;
}
} // namespace

QList<QObject*> openPopups(QQuickItem* root)
{
    // A tooltip is a hint shown while the pointer rests on an item, not a
    // dialog a test left open: the pointer after a click on an action stays
    // there, and its tooltip comes back whenever it is closed.
    QList<QObject*> found = shownPopups(root);
    found.erase(
        std::remove_if(found.begin(), found.end(), [](QObject* popup) { return popup->inherits("QQuickToolTip"); }),
        found.end());
    return found;
}

QString shownToolTip(QQuickItem* root)
{
    for (QObject* popup : shownPopups(root))
        if (popup->inherits("QQuickToolTip"))
            return popup->property("text").toString();
    return QString();
}

bool showDialog(QObject* dialog, int timeoutMs)
{
    if (dialog == nullptr)
        return false;
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(dialog, "show");
    const auto open = [dialog] { return dialog->property("opened").toBool(); };
    if (QTest::qWaitFor(open, timeoutMs))
        return true;
    const QObject* enter = dialog->property("enter").value<QObject*>();
    qWarning("dialog %s not open after %lld ms: visible %d, opacity %g, scale %g, enter transition running %d",
             qPrintable(dialog->objectName()), clock.elapsed(), dialog->property("visible").toBool(),
             dialog->property("opacity").toDouble(), dialog->property("scale").toDouble(),
             enter != nullptr && enter->property("running").toBool());
    reportWhetherItCameLater(open, qPrintable("dialog " + dialog->objectName() + " open"), clock);
    return false;
}

} // namespace quelto::test
