#include "Datalayer/Store.h"

#include "Helper.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<Store*> Store::m_Instance{nullptr};

namespace {

const QByteArray kRecordEnd("||||");

// File names opened in this run of the program, with the identifier that
// owns each: a later opening of the same file appends instead of truncating,
// and a second identifier with the same cleaned form gets a file of its own.
QMutex& runMutex()
{
    static QMutex mutex;
    return mutex;
}
QMap<QString, QString>& filesOfThisRun()
{
    static QMap<QString, QString> files;
    return files;
}

qint64 commLogMaxSize()
{
    bool ok = false;
    const qint64 cap = Helper::getInstance()->getSetting(QStringLiteral("Logging/CommLogMaxSize")).toLongLong(&ok);
    return ok && cap > 0 ? cap : Store::kDefaultCommLogMaxSize;
}

int closeKeepingErrno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

// One log file, opened only inside its folder and only when what is there
// is a regular file of ours with no second name: a planted symbolic link, a
// FIFO or a hard link to someone's file is refused, never followed, emptied or
// written. A record that would carry the file past its cap first moves the
// file to ".1" (and ".1" to ".2"); a record is never split over two files.
class CommLogFile : public QIODevice
{
public:
    CommLogFile(const QString& folder, const QString& name, qint64 cap)
        : folderPath(QFile::encodeName(folder))
        , fileName(QFile::encodeName(name))
        , maxSize(cap)
    {
    }
    ~CommLogFile() override { CommLogFile::close(); }

    bool openLog(bool truncate)
    {
        if (!openFile(truncate))
            return false;
        return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    void close() override
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        QIODevice::close();
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 length) override
    {
        if (size > 0 && size + length > maxSize && !rotate())
            return -1;
        if (fd < 0)
            return -1;
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, data + done, size_t(length - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return done > 0 ? done : -1;
            done += n;
        }
        size += done;
        return done;
    }

private:
    int openFolder() const
    {
        return ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    bool openFile(bool truncate)
    {
        const int dir = openFolder();
        if (dir < 0)
            return false;
        // Non-blocking: opening a planted FIFO for writing would wait for a reader.
        const int file = ::openat(dir, fileName.constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        closeKeepingErrno(dir);
        if (file < 0)
            return false;
        struct stat info;
        if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1
            || (truncate && ::ftruncate(file, 0) != 0)) {
            closeKeepingErrno(file);
            return false;
        }
        fd = file;
        size = truncate ? 0 : qint64(info.st_size);
        return true;
    }

    bool rotate()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        const int dir = openFolder();
        if (dir < 0)
            return false;
        const QByteArray first = fileName + ".1";
        const QByteArray second = fileName + ".2";
        // Renaming moves names only: whatever a name points to is never opened.
        ::renameat(dir, first.constData(), dir, second.constData());
        ::renameat(dir, fileName.constData(), dir, first.constData());
        closeKeepingErrno(dir);
        return openFile(true);
    }

    const QByteArray folderPath;
    const QByteArray fileName;
    const qint64 maxSize;
    int fd = -1;
    qint64 size = 0;
};

} // namespace

constexpr qint64 Store::kDefaultCommLogMaxSize;

Store::Store() = default;

Store::~Store()
{
    qDebug("In Store destructor.");
    if (debugFile)
        debugFile->close();
    // Every log is closed here (the files are unbuffered, nothing is pending).
    for (QMap<QString, QDataStream*>* streams : {&CommLogOutStreams, &CommLogInStreams, &CommLogStreams}) {
        for (QDataStream* stream : qAsConst(*streams)) {
            QIODevice* file = stream->device();
            if (file)
                file->close();
            delete stream;
            delete file;
        }
        streams->clear();
    }
    qDebug("Store destructor done.");
}

Store* Store::instance()
{
    Store* store = m_Instance.load(std::memory_order_acquire);
    if (store)
        return store;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    store = m_Instance.load(std::memory_order_acquire);
    if (!store) {
        store = new Store();
        m_Instance.store(store, std::memory_order_release);
    }
    return store;
}

void Store::drop()
{
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    delete m_Instance.exchange(nullptr);
}

QTextStream& Store::debug()
{
    debugOut.flush();
    return debugOut;
}

void Store::appendRecord(QDataStream* stream, const QByteArray& bytes)
{
    if (stream == nullptr)
        return;
    // One write: a file is rotated between records, never inside one.
    const QByteArray record = bytes + kRecordEnd;
    stream->writeRawData(record.constData(), record.size());
}

void Store::closeCommLogs(const QString& identifier)
{
    for (QMap<QString, QDataStream*>* streams : {&CommLogStreams, &CommLogInStreams, &CommLogOutStreams}) {
        QDataStream* stream = streams->take(identifier);
        if (stream == nullptr)
            continue;
        QIODevice* file = stream->device();
        delete stream;
        delete file;
    }
}

int Store::openCommLogCount() const
{
    return CommLogStreams.size() + CommLogInStreams.size() + CommLogOutStreams.size();
}

QDataStream* Store::commLog(const QString& identifier)
{
    QDataStream* stream = CommLogStreams.value(identifier);
    return stream ? stream : initCommLog(identifier);
}

QDataStream* Store::commLogIn(const QString& identifier)
{
    QDataStream* stream = CommLogInStreams.value(identifier);
    return stream ? stream : initCommLogIn(identifier);
}

QDataStream* Store::commLogOut(const QString& identifier)
{
    QDataStream* stream = CommLogOutStreams.value(identifier);
    return stream ? stream : initCommLogOut(identifier);
}

QDataStream* Store::initCommLog(const QString& identifier)
{
    return openLog(CommLogStreams, QStringLiteral("CommLog "), identifier);
}

QDataStream* Store::initCommLogIn(const QString& identifier)
{
    return openLog(CommLogInStreams, QStringLiteral("CommLogIn "), identifier);
}

QDataStream* Store::initCommLogOut(const QString& identifier)
{
    return openLog(CommLogOutStreams, QStringLiteral("/CommLogOut "), identifier);
}

QDataStream* Store::openLog(QMap<QString, QDataStream*>& streams, const QString& prefix, const QString& identifier)
{
    const QString base = Helper::getInstance()->getBasePath();
    // Without a session there is no folder for the logs: never the file-system root.
    const QString folder = base.isEmpty() ? QString() : base + QStringLiteral("/commlogs/");
    if (folder.isEmpty() || !QueltoHelper::getInstance()->assureDirectoryExists(folder)) {
        qDebug("Could not open comm log file, abort");
        return nullptr;
    }

    // The sent log's prefix starts with a separator of its own.
    const QString stem = folder + prefix + Helper::SanitizeFileName(identifier);
    QString fileName = stem + QStringLiteral(".dat");
    bool firstOpening = true;
    {
        QMutexLocker locker(&runMutex());
        QMap<QString, QString>& files = filesOfThisRun();
        // Identifiers that differ only in characters the cleaning removes
        // would share one file: the later ones get "_2", "_3", ...
        for (int n = 2; files.contains(fileName) && files.value(fileName) != identifier; ++n)
            fileName = stem + QStringLiteral("_%1.dat").arg(n);
        firstOpening = !files.contains(fileName);
    }

    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    QString logFolder = fileName.left(slash);
    while (logFolder.endsWith(QLatin1Char('/')))
        logFolder.chop(1);
    auto* file = new CommLogFile(logFolder, fileName.mid(slash + 1), commLogMaxSize());
    if (!file->openLog(firstOpening)) {
        delete file;
        qDebug("Could not open comm log file, abort");
        return nullptr;
    }
    {
        QMutexLocker locker(&runMutex());
        filesOfThisRun().insert(fileName, identifier);
    }
    auto* stream = new QDataStream(file);
    streams.insert(identifier, stream);
    return stream;
}
