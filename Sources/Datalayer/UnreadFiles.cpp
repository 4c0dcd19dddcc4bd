#include "Datalayer/UnreadFiles.h"

#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <sys/stat.h>

UnreadFiles::UnreadFiles()
    : QObject(nullptr)
{
}

UnreadFiles* UnreadFiles::instance()
{
    // Never destroyed: loads on pool threads may still report at exit.
    static UnreadFiles* registry = [] {
        auto* made = new UnreadFiles;
        // The first report may come from a pool thread that ends later.
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return registry;
}

QString UnreadFiles::normalized(const QString& path)
{
    return QDir::cleanPath(path);
}

QByteArray UnreadFiles::identity(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino)) + ':'
           + QByteArray::number(qlonglong(info.st_size)) + ':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec))
           + '.' + QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
}

void UnreadFiles::report(const QString& path, const QString& what, const QString& reason)
{
    const QString file = normalized(path);
    int total = 0;
    {
        QMutexLocker locker(&mutex);
        if (named.contains(file))
            return;
        named.append(file);
        identities.insert(file, identity(file));
        total = named.size();
        empty.store(false);
    }
    qCWarning(quData).noquote().nospace()
        << " Stored file could not be read (" << total << " so far): " << file << " (" << what << ": " << reason << ")";
    emit changed();
}

void UnreadFiles::forget(const QString& path)
{
    if (empty.load())
        return;
    const QString file = normalized(path);
    {
        QMutexLocker locker(&mutex);
        if (!named.removeOne(file))
            return;
        identities.remove(file);
        empty.store(named.isEmpty());
    }
    qCDebug(quData).noquote().nospace() << " Stored file read after all: " << file;
    emit changed();
}

void UnreadFiles::forgetBelow(const QString& folder)
{
    if (empty.load())
        return;
    const QString base = normalized(folder);
    const QString prefix = base + QLatin1Char('/');
    int removed = 0;
    {
        QMutexLocker locker(&mutex);
        for (int i = named.size() - 1; i >= 0; --i) {
            if (named.at(i) == base || named.at(i).startsWith(prefix)) {
                identities.remove(named.at(i));
                named.removeAt(i);
                ++removed;
            }
        }
        empty.store(named.isEmpty());
    }
    if (removed > 0)
        emit changed();
}

void UnreadFiles::clear()
{
    {
        QMutexLocker locker(&mutex);
        if (named.isEmpty())
            return;
        named.clear();
        identities.clear();
        empty.store(true);
    }
    emit changed();
}

bool UnreadFiles::contains(const QString& path)
{
    if (empty.load())
        return false;
    const QString file = normalized(path);
    {
        QMutexLocker locker(&mutex);
        if (!named.contains(file))
            return false;
        const QByteArray now = identity(file);
        if (!now.isEmpty() && now == identities.value(file))
            return true;
        named.removeOne(file);
        identities.remove(file);
        empty.store(named.isEmpty());
    }
    qCDebug(quData).noquote().nospace() << " Stored file gone or replaced since it could not be read: " << file;
    emit changed();
    return false;
}

QStringList UnreadFiles::paths() const
{
    QMutexLocker locker(&mutex);
    return named;
}

int UnreadFiles::count() const
{
    QMutexLocker locker(&mutex);
    return named.size();
}
