/*
 * Runs plotter QML in an engine of its own, without starting the application. The constructor
 * prepares types, settings and context properties; create() then builds an object from QML text,
 * call() invokes its functions, and screenshot() saves a window as an image. Engine warnings
 * gather along the way for problems() to return as text.
 */
#include "PlotterQml.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Track.h"
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "Gui/PlotterBackend.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "support/ScreenRig.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace quelto::test {

void PlotterQml::registerTypes()
{
    // Type registration is process-wide, so only the first PlotterQml does it.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The backend must be chosen before the first QQuickWindow exists; later calls have no effect
    // on it.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    initMaterialResources();
    initScreenResources();
    qmlRegisterUncreatableType<Track>("TrackEnum", 1, 0, "TrackIDs", QStringLiteral("enumerations only"));
    qmlRegisterUncreatableType<ProcessorController>("ProcessorEnum", 1, 0, "Processors",
                                                    QStringLiteral("enumerations only"));
    qmlRegisterUncreatableType<PlotterBackend>("PlottersEnum", 1, 0, "AvailablePlotters",
                                               QStringLiteral("enumerations only"));
    qmlRegisterUncreatableType<PlotterBackend>("PlotterTypes", 1, 0, "PlotterTypes",
                                               QStringLiteral("enumerations only"));
}

PlotterQml::PlotterQml()
    : qml(new QQmlEngine)
{
    registerTypes();
    // The settings the screens read (date and time formats), as the program
    // writes them at start.
    setupDefaultSettings();
    QObject::connect(qml.data(), &QQmlEngine::warnings, qml.data(),
                     [this](const QList<QQmlError>& w) { warnings.append(w); });
    qml->rootContext()->setContextProperty(QStringLiteral("helper"), QueltoHelper::getInstance());
    // The context property does not take ownership: QML sees the member itself, which must outlive
    // its use there.
    qml->rootContext()->setContextProperty(QStringLiteral("processorController"), &queued);
}

PlotterQml::~PlotterQml() = default;

QObject* PlotterQml::create(const QByteArray& text, const QString& fileName)
{
    QQmlComponent component(qml.data());
    // Nothing is loaded from this URL; it names the text in error messages and is the base for its
    // relative imports and file names.
    component.setData(text, QUrl(QStringLiteral("qrc:/qml/") + fileName));
    QObject* made = component.create();
    if (!made)
        qWarning("%s", qPrintable(component.errorString()));
    return made;
}

QStringList PlotterQml::problems() const
{
    QStringList texts;
    for (const QQmlError& e : warnings)
        texts << e.toString();
    return texts;
}

QVariant PlotterQml::call(QObject* target, const char* function, const QVariantList& args)
{
    QVariant result;
    // Q_ARG stores only an address, so the values stay in held until the call is over. With two
    // arguments a[2] and a[3] stay empty, which ends the list; arguments past the fourth are
    // dropped.
    QGenericArgument a[4];
    QList<QVariant> held = args;
    for (int i = 0; i < held.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, held[i]);
    if (!QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]))
        qWarning("no function %s", function);
    return result;
}

QString PlotterQml::screenshot(QQuickWindow* window, const QString& name)
{
    if (!window)
        return QString();
    // Charts draw their scene in a later frame than the one that changed it:
    // let a few frames pass.
    for (int frame = 0; frame < 3; ++frame) {
        // The spy exists before update() requests the frame, so the swap cannot be missed. If none
        // comes within 2 s, the loop ends and the window is grabbed as it is.
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!swapped.wait(2000))
            break;
    }
    const QImage image = window->grabWindow();
    if (image.isNull())
        return QString();
    const QString folder = ScreenRig::artefactsPath() + QLatin1Char('/') + QLatin1String(currentTestClass());
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return image.save(path) ? path : QString();
}

} // namespace quelto::test
