#include "StartUp.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QTranslator>
#include <QVector>

// The network module does not declare the address as a variant type itself.
#include "Communication/Network/HostAddressMetaType.h"

void earlyRegiserMetaTypes()
{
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
    if (language == QLatin1String("en"))
        return;
    translator->load(QStringLiteral("://Translations/quelto_") + language + QStringLiteral(".qm"));
    QCoreApplication::installTranslator(translator);
}
