#include "Datalayer/ArchiveEntries.h"

#include <QStringList>
#include <quazip/quazipfileinfo.h>

QString refusedArchiveEntry(const QuaZipFileInfo64& info)
{
    const QString name = info.name;
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name.contains(QChar(0)))
        return QStringLiteral("NUL in name");
    if (name.startsWith('/') || name.startsWith('\\'))
        return QStringLiteral("absolute name");
    if (name.size() >= 2 && name.at(1) == ':' && name.at(0).isLetter())
        return QStringLiteral("absolute name");
    const QStringList parts = QString(name).replace('\\', '/').split('/');
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("parent folder in name");
    // Unix file type in the high half of the external attributes.
    const quint32 mode = info.externalAttr >> 16;
    if ((mode & 0170000) == 0120000)
        return QStringLiteral("symbolic link");
    return QString();
}
