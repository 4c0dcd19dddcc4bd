/*
 * Holds the steps a start goes through around the creation of the application object.
 * prepareBeforeApplication sets what Qt reads while that object is constructed; prepareApplication
 * then registers types, settles the settings and only afterwards sets up logging, names and the
 * icon, which depend on them. The allocator and language steps are separate calls.
 */
#include "StartUp.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Helper.h"
#include "Log/LoggingHelper.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QHostAddress>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QTranslator>
#include <QVector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// The network module does not declare the address as a variant type itself.
#include "Communication/Network/HostAddressMetaType.h"

void setAllocatorOptions()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops the library from raising it after the
    // first large block is freed, which sent every later chunk buffer into
    // the heaps.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void earlyRegiserMetaTypes()
{
    // Queued signals and variants can carry these types only once they are registered, so this
    // comes before anything that sends them between threads.
    qRegisterMetaType<TrackChunk*>();
    qRegisterMetaType<QHostAddress>();
    qRegisterMetaType<Measurement>();
    qRegisterMetaType<Kit>();
    qRegisterMetaType<Kit*>();
    qRegisterMetaType<QMap<QString, QString>>();
    qRegisterMetaType<Track*>();
    qRegisterMetaType<QVector<double>>();
}

void installLanguage(QTranslator* translator)
{
    const QString language = QueltoHelper::getInstance()->getSetting(QStringLiteral("Gui/GuiLanguage")).toString();
    // English needs no translation file; the texts in the program are shown as they are.
    if (language == QLatin1String("en"))
        return;
    // A setting of "de" loads quelto_de.qm from the resources. Installing does not transfer
    // ownership, so the caller has to keep the translator alive.
    translator->load(QStringLiteral("://Translations/quelto_") + language + QStringLiteral(".qm"));
    QCoreApplication::installTranslator(translator);
}

void prepareBeforeApplication()
{
    // Names come first, since the keyboard setting is read below. The input module and the scaling
    // attribute take effect only if set before the application object exists.
    QueltoHelper::getInstance()->setCompanyAndProduct(QStringLiteral("Quelto"), QStringLiteral("Quelto"));
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Quelto"), QStringLiteral("Quelto"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quelto"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quelto.example"));
    if (QueltoHelper::getInstance()->getSetting(QStringLiteral("Gui/GuiVirtualKeyboard")).toBool())
        qputenv("QT_IM_MODULE", QByteArrayLiteral("qtvirtualkeyboard"));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
}

void prepareApplication(LoggingHelper& logs, QtMessageHandler handler, const QString& editionCodeName)
{
    earlyRegiserMetaTypes();
    if (editionCodeName.isEmpty())
        forceDefaultAppSettings();
    else
        forceDefaultAppSettings(editionCodeName);
    setupDefaultSettings();

    // The streams are ready before the handler takes over, so no message reaches it earlier.
    logs.prepareStreams();
    qInstallMessageHandler(handler);

    QueltoHelper* helper = QueltoHelper::getInstance();
    QCoreApplication::setApplicationName(helper->nameHostSoftware());
    QCoreApplication::setApplicationVersion(helper->buildDateHostSoftware());

    const QString iconPath = QStringLiteral(":/qml/Quelto.ico");
    qDebug().noquote() << QStringLiteral("Set App icon:") + iconPath;
    QApplication::setWindowIcon(QIcon(iconPath));

    helper->setLoggingFilter();
}
