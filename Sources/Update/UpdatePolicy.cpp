/*
 * Decides which addresses updates may be fetched from, and names and clears the files and folders
 * around them. The checks return false on refusal and put the reason in an optional string, which
 * is left untouched on success. Folder removal tests the names first, then the file system, and
 * deletes last.
 */
#include "Update/UpdatePolicy.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace UpdatePolicy {

namespace {
void fail(QString* why, const QString& text)
{
    if (why != nullptr)
        *why = text;
}
} // namespace

bool urlAllowed(const QUrl& url, QString* why)
{
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && scheme == QLatin1String("https") && !url.host().isEmpty())
        return true;
    // The setting is looked up for http addresses alone, on each call, so a change applies to the
    // next check.
    if (url.isValid() && scheme == QLatin1String("http") && !url.host().isEmpty()
        && Helper::getInstance()->getSetting(QStringLiteral("Updater/AllowInsecureHttp")).toBool()) {
        qCWarning(quUpdate).noquote() << "Insecure http allowed by Updater/AllowInsecureHttp for"
                                      << url.toString(QUrl::RemoveUserInfo);
        return true;
    }
    // User name and password are stripped, since the reason may end up in a log.
    fail(why, QStringLiteral("only https is accepted for updates: %1").arg(url.toString(QUrl::RemoveUserInfo)));
    return false;
}

QString refusalText(const QString& fileName)
{
    return QStringLiteral("Update refused: the signature of %1 does not match").arg(fileName);
}

QString signaturePath(const QString& path)
{
    return path + QStringLiteral(".minisig");
}

bool removeOwnFolder(const QString& storage, const QString& name, QString* why)
{
    const QFileInfo root(storage);
    // The name must be a single path component: "fw" passes, "a/b" and ".." do not.
    if (storage.isEmpty() || root.isRelative() || !root.isDir() || name.isEmpty() || name.contains(QLatin1Char('/'))
        || name == QLatin1String(".") || name == QLatin1String("..")) {
        fail(why, QStringLiteral("%1 is not a folder of the program's own storage").arg(storage + name));
        return false;
    }
    // Resolved so the parent comparison below also holds when the storage is reached through a
    // link: with /s linking to /data/s, "fw" has the parent /data/s.
    const QString rootPath = root.canonicalFilePath();
    const QFileInfo folder(QDir(rootPath).filePath(name));
    // Must come before exists(), which follows links: a dangling link would otherwise count as
    // already removed.
    if (folder.isSymLink()) {
        fail(why, QStringLiteral("%1 is a link; it is not emptied").arg(folder.filePath()));
        return false;
    }
    if (!folder.exists())
        return true;
    if (!folder.isDir() || QFileInfo(folder.canonicalFilePath()).absolutePath() != rootPath) {
        fail(why, QStringLiteral("%1 lies outside the program's own storage").arg(folder.filePath()));
        return false;
    }
    // Links inside are removed as links, never followed.
    if (!QDir(folder.filePath()).removeRecursively()) {
        // Part of the content may already be gone at this point.
        fail(why, QStringLiteral("%1 could not be emptied").arg(folder.filePath()));
        return false;
    }
    return true;
}

} // namespace UpdatePolicy
