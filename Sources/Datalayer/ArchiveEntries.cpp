/*
 * Unpacks a zip archive entry by entry into one folder. Each file entry passes two checks before
 * its data is written: refusedArchiveEntry judges the name and the stored file type alone, then
 * the loop in extractArchiveChecked resolves the real folder on disk and compares it with the
 * target's. An entry that fails either check is logged and passed over, so the run goes on with
 * the next one.
 */
#include "Datalayer/ArchiveEntries.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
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
    // Catches both "C:/x" and "C:x"; the second has no slash but still names a place on another
    // drive under Windows.
    if (name.size() >= 2 && name.at(1) == ':' && name.at(0).isLetter())
        return QStringLiteral("absolute name");
    // Backslashes count as separators, so "a\..\b" splits into "a", ".." and "b" and is refused.
    // Only a whole part equal to ".." matches; "a..b" is accepted.
    const QStringList parts = QString(name).replace('\\', '/').split('/');
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("parent folder in name");
    // Unix file type in the high half of the external attributes.
    const quint32 mode = info.externalAttr >> 16;
    // The mask drops the permission bits: 0120777 becomes 0120000 and is refused, while 0100644
    // becomes 0100000 and passes.
    if ((mode & 0170000) == 0120000)
        return QStringLiteral("symbolic link");
    return QString();
}

int extractArchiveChecked(const QString& archive, const QString& targetFolder, const QString& what)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip)) {
        qCWarning(quData).noquote() << what << "from" << archive << "failed: not a readable archive, error"
                                    << zip.getZipError();
        return -1;
    }
    int extracted = 0;
    QDir target(targetFolder);
    target.mkpath(QStringLiteral("."));
    // The folder must exist by now, because canonicalFilePath is empty for a missing path. The
    // closing slash keeps a sibling out: "/data/output/" does not start with "/data/out/".
    const QString targetRoot = QFileInfo(targetFolder).canonicalFilePath() + "/";
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            qCWarning(quData).noquote() << what << "from" << archive << ": unreadable entry skipped";
            continue;
        }
        const QString reason = refusedArchiveEntry(info);
        if (!reason.isEmpty()) {
            qCWarning(quData).noquote() << what << "skips entry" << info.name << ":" << reason;
            continue;
        }
        const QString path = target.filePath(QDir::cleanPath(info.name));
        if (info.name.endsWith('/')) {
            target.mkpath(path);
            continue;
        }
        // An archive need not list a folder before the files in it, and the canonical path below
        // needs the folder on disk.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A folder of the target that is a link may lead outside.
        const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
        if (parent.isEmpty() || !(parent + "/").startsWith(targetRoot)) {
            qCWarning(quData).noquote() << what << "skips entry" << info.name
                                        << ": its folder lies outside the target folder";
            continue;
        }
        QuaZipFile entry(&zip);
        QSaveFile out(path);
        if (!entry.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            qCWarning(quData).noquote() << what << "could not extract" << info.name;
            continue;
        }
        out.write(entry.readAll());
        // Taken before the close, which can replace the error of the read. A wrong checksum shows
        // only on closing, hence the second query after it.
        const bool entryOk = entry.getZipError() == UNZ_OK;
        entry.close();
        if (!entryOk || entry.getZipError() != UNZ_OK) {
            out.cancelWriting();
            qCWarning(quData).noquote() << what << ": damaged entry" << info.name << "not extracted";
            continue;
        }
        // Only the commit puts the file under its final name; it also fails when an earlier write
        // did.
        if (out.commit())
            ++extracted;
        else
            qCWarning(quData).noquote() << what << "could not write" << path;
    }
    // The loop ends the same way after the last entry and on an archive error; the error code
    // tells them apart. Files written so far still count.
    if (zip.getZipError() != UNZ_OK)
        qCWarning(quData).noquote() << what << "from" << archive << "stopped: archive error" << zip.getZipError();
    zip.close();
    return extracted;
}
