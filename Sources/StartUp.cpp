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
