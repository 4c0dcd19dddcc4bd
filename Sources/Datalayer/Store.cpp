#include "Datalayer/Store.h"

#include "Helper.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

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

} // namespace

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
    stream->writeRawData(bytes.constData(), bytes.size());
    stream->writeRawData(kRecordEnd.constData(), kRecordEnd.size());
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

    auto* file = new QFile(fileName);
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered
                                     | (firstOpening ? QIODevice::Truncate : QIODevice::Append);
    if (!file->open(mode)) {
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
