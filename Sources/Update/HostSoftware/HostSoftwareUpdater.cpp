#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include "Communication/Network/FileDownloader.h"
#include "Datalayer/ArchiveEntries.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QMutexLocker>
#include <QThreadPool>
#include <cstring>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

constexpr int HostSoftwareUpdater::kDefaultConnectTimeoutMs;
constexpr int HostSoftwareUpdater::kMaximumIndexEntries;
constexpr qint64 HostSoftwareUpdater::kMaximumIndexSize;
constexpr qint64 HostSoftwareUpdater::kMaximumArchiveSize;

namespace {
const QString kUpdaterProgram = QStringLiteral("QueltoHostSoftwareUpdater");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

HostSoftwareUpdater::HostSoftwareUpdater(bool proxyRole, QObject* parent)
    : ThreadProxy(parent)
{
    setIsProxy(proxyRole);
    Helper* settings = Helper::getInstance();
    QueltoHelper* helper = QueltoHelper::getInstance();
    autoUpdateToNewest = settings->getSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion")).toBool();
    remoteFolder = settings->getSetting(QStringLiteral("Updater/HostSoftwareUrl")).toString()
                   + settings->getSetting(QStringLiteral("Updater/RemoteBranch")).toString() + QStringLiteral("/Quelto")
                   + helper->getAppCodeName() + QLatin1Char('/') + helper->getPlatform();
    runningBuildDate = helper->buildDateHostSoftware();
    isOutdated = false;
    updaterConnected = false;
    remoteVersionsFound = 0;
    updaterState = Idle;
    sharedMemIn.setKey(QStringLiteral("UpdaterToHost"));
    sharedMemOut.setKey(QStringLiteral("HostToUpdater"));
    connectDeadline.setSingleShot(true);
    connectDeadline.setInterval(kDefaultConnectTimeoutMs);
    connect(&connectDeadline, &QTimer::timeout, this, &HostSoftwareUpdater::connectTimedOut);

    if (isProxy) {
        auto* twin = new HostSoftwareUpdater(false, this);
        twin->proxy = this;
        connect(twin, &HostSoftwareUpdater::updaterStateChanged, this, &HostSoftwareUpdater::updaterStateChanged);
        connect(twin, &HostSoftwareUpdater::softwareVersionsChanged, this,
                &HostSoftwareUpdater::softwareVersionsChanged);
        connect(twin, &HostSoftwareUpdater::isOutdatedChanged, this, &HostSoftwareUpdater::isOutdatedChanged);
        connect(twin, &HostSoftwareUpdater::quitRequested, this, &HostSoftwareUpdater::quitRequested);
        registerWorkerObject(twin);
    } else {
        pollTimer = new QTimer();
        pollTimer->start(1000);
    }
}

HostSoftwareUpdater::~HostSoftwareUpdater()
{
    // The pool task only touches files; its result comes back queued.
    {
        QMutexLocker locker(&extractionMutex);
        while (extracting)
            extractionDone.wait(&extractionMutex);
    }
    delete pollTimer;
    if (sharedMemOut.isAttached())
        sharedMemOut.detach();
}

HostSoftwareUpdater* HostSoftwareUpdater::worker()
{
    if (isProxy && workerObject != nullptr)
        return static_cast<HostSoftwareUpdater*>(workerObject);
    return this;
}

bool HostSoftwareUpdater::setUpWorkerThread(QThread* thread)
{
    registerWorkerThread(thread, QStringLiteral("UpdaterThread"));
    if (!Helper::getInstance()->getSetting(QStringLiteral("Updater/UpdaterActive")).toBool())
        return false;
    thread->start();
    return true;
}

// ---- seams --------------------------------------------------------------------

void HostSoftwareUpdater::setRunningBuildDate(const QString& date)
{
    worker()->runningBuildDate = date;
    runningBuildDate = date;
}

void HostSoftwareUpdater::setConnectTimeout(int ms)
{
    worker()->connectDeadline.setInterval(ms);
}

void HostSoftwareUpdater::setPollInterval(int ms)
{
    if (worker()->pollTimer != nullptr)
        worker()->pollTimer->start(ms);
}

void HostSoftwareUpdater::setDownloadStallTimeout(int ms)
{
    worker()->downloadStallMs = ms;
}

void HostSoftwareUpdater::setSharedMemoryKeys(const QString& hostToUpdater, const QString& updaterToHost)
{
    HostSoftwareUpdater* w = worker();
    if (w->sharedMemOut.isAttached())
        w->sharedMemOut.detach();
    w->sharedMemOut.setKey(hostToUpdater);
    w->sharedMemIn.setKey(updaterToHost);
}

// ---- facade -------------------------------------------------------------------

int HostSoftwareUpdater::getUpdaterState()
{
    return worker()->updaterState;
}

bool HostSoftwareUpdater::getIsOutdated()
{
    return worker()->isOutdated;
}

QString HostSoftwareUpdater::getNewestBuild()
{
    return worker()->newestBuild;
}

QJsonArray HostSoftwareUpdater::getSoftwareVersions()
{
    return worker()->remoteArray;
}

QString HostSoftwareUpdater::getSoftwareVersionsString()
{
    return QString::fromUtf8(QJsonDocument(worker()->remoteArray).toJson(QJsonDocument::Indented));
}

void HostSoftwareUpdater::checkForUpdate()
{
    HostSoftwareUpdater* w = worker();
    w->setUpdaterState(Idle);
    w->stepStateMachine();
}

void HostSoftwareUpdater::startDownloadUpdate()
{
    worker()->downloadUpdate();
}

void HostSoftwareUpdater::launchUpdate()
{
    if (isProxy) {
        QMetaObject::invokeMethod(worker(), "launchUpdate", Qt::QueuedConnection);
        return;
    }
    setUpdaterState(StartingUpdater);
    QTimer::singleShot(100, this, &HostSoftwareUpdater::stepStateMachine);
}

// ---- worker -------------------------------------------------------------------

void HostSoftwareUpdater::Init()
{
    if (isProxy || initDone)
        return;
    initDone = true;
    indexDownloader = new FileDownloader(this);
    zipDownloader = new FileDownloader(this);
    if (downloadStallMs > 0) {
        indexDownloader->setStallTimeout(downloadStallMs);
        zipDownloader->setStallTimeout(downloadStallMs);
    }
    indexDownloader->setMaximumSize(kMaximumIndexSize);
    zipDownloader->setMaximumSize(kMaximumArchiveSize);
    connect(indexDownloader, &FileDownloader::finished, this, &HostSoftwareUpdater::indexDownloaded);
    connect(zipDownloader, &FileDownloader::finished, this, &HostSoftwareUpdater::zipFileDownloaded);
    stepStateMachine();
}

void HostSoftwareUpdater::indexDownloaded()
{
    stepStateMachine();
}

void HostSoftwareUpdater::zipFileDownloaded()
{
    stepStateMachine();
}

void HostSoftwareUpdater::setUpdaterState(UpdaterStates state)
{
    updaterState = state;
    emit updaterStateChanged();
}

bool HostSoftwareUpdater::extractionRunning()
{
    QMutexLocker locker(&extractionMutex);
    return extracting;
}

QString HostSoftwareUpdater::extractionFolder() const
{
    return QueltoHelper::getInstance()->getTempPath();
}

void HostSoftwareUpdater::giveUp(UpdaterStates to, const QString& why)
{
    qCWarning(quUpdate).noquote() << "HostSoftwareUpdater:" << why;
    setUpdaterState(to);
}

void HostSoftwareUpdater::stepStateMachine()
{
    if (!initDone) {
        // Steps need the downloaders that Init creates.
        if (!isProxy)
            Init();
        return;
    }
    qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: StepStateMachine, state: " + QString::number(updaterState);
    switch (updaterState) {
    case Idle: {
        qCDebug(quUpdate) << "HostSoftwareUpdater: Idle";
        setUpdaterState(CheckingForUpdate);
        const QString folder = QueltoHelper::getInstance()->getHostSoftwarePath();
        QueltoHelper::getInstance()->assureDirectoryExists(folder);
        localIndexFile = folder + QStringLiteral("index.json");
        // On success `finished` has stepped on already; a failed download
        // left the check showing for ever.
        if (!indexDownloader->downloadFile(QUrl(remoteFolder + QStringLiteral("/index.json")),
                                           QUrl::fromLocalFile(localIndexFile))
            && updaterState == CheckingForUpdate)
            giveUp(Idle, QStringLiteral("the index could not be downloaded"));
        break;
    }
    case CheckingForUpdate:
        qCDebug(quUpdate) << "HostSoftwareUpdater: CheckingForUpdate";
        parseIndex();
        if (isOutdated && !newestFileName.isEmpty()) {
            if (autoUpdateToNewest) {
                qCDebug(quUpdate) << "HostSoftwareUpdater: Updating to newest version.";
                downloadUpdate();
            } else {
                setUpdaterState(WaitingToDownload);
            }
        } else {
            setUpdaterState(Idle);
            qCDebug(quUpdate) << "HostSoftwareUpdater: Software is up to date.";
        }
        break;
    case WaitingToDownload:
    case WaitingStartUpdate:
        break;
    case Downloading: {
        qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Download Zip done: " + downloadZipFileName;
        QString failure;
        if (!archiveUsable(&failure)) {
            giveUp(Idle, QStringLiteral("archive refused, nothing started: ") + failure);
            break;
        }
        QDir(extractionFolder()).removeRecursively();
        setUpdaterState(Extracting);
        stepStateMachine();
        break;
    }
    case Extracting: {
        qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Extracting Zip: " + downloadZipFileName;
        // A check started anew during an extraction must not extract twice
        // into the same folder.
        if (extractionRunning()) {
            giveUp(Idle, QStringLiteral("an extraction is still running"));
            break;
        }
        const QString folder = extractionFolder();
        QDir().mkpath(folder);
        const QString archive = localZipFile;
        // The pool thread only extracts; the state moves on here, on the
        // worker's own thread.
        {
            QMutexLocker locker(&extractionMutex);
            extracting = true;
        }
        QThreadPool::globalInstance()->start([this, archive, folder] {
            QString failure;
            const bool ok = extractArchive(archive, folder, &failure);
            // Posted under the lock the destructor waits on: `this` is alive.
            QMutexLocker locker(&extractionMutex);
            QMetaObject::invokeMethod(
                this, [this, ok, failure] { extractionFinished(ok, failure); }, Qt::QueuedConnection);
            extracting = false;
            extractionDone.wakeAll();
        });
        break;
    }
    case StartingUpdater:
        if (!startUpdaterProgram()) {
            giveUp(WaitingStartUpdate, QStringLiteral("the updater program could not be started"));
            break;
        }
        setUpdaterState(WaitingToConnect);
        connect(pollTimer, &QTimer::timeout, this, &HostSoftwareUpdater::stepStateMachine, Qt::UniqueConnection);
        connectDeadline.start();
        break;
    case WaitingToConnect:
        if (updaterConnected) {
            connectDeadline.stop();
            qCDebug(quUpdate) << "HostSoftwareUpdater: Connected!";
            setUpdaterState(UpdaterConnected);
            QTimer::singleShot(1000, this, &HostSoftwareUpdater::stepStateMachine);
        } else {
            qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Polling updatelauncher, wait to connect."
                                               + QStringLiteral(" Running in proxy?: ") + boolText(isProxy)
                                               + QStringLiteral(" Thread: ")
                                        << QThread::currentThread() << " Gui Thread: " << qApp->thread();
            writeSharedMem();
            readSharedMem();
        }
        break;
    case UpdaterConnected:
        if (shutDownRequested) {
            qCDebug(quUpdate) << "HostSoftwareUpdater: Quitting now...";
            // Asked once: the poll has nothing left to do.
            disconnect(pollTimer, &QTimer::timeout, this, &HostSoftwareUpdater::stepStateMachine);
            emit quitRequested();
            if (quitsApplication)
                QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        } else {
            qCDebug(quUpdate) << "HostSoftwareUpdater: not shutting down...";
            readSharedMem();
        }
        break;
    }
}

void HostSoftwareUpdater::downloadUpdate()
{
    if (!initDone) {
        qCWarning(quUpdate) << "HostSoftwareUpdater: download asked before Init, ignored";
        return;
    }
    downloadZipFileName = newestFileName;
    localZipFile = QueltoHelper::getInstance()->getHostSoftwarePath() + QStringLiteral("currentUpdate.zip");
    setUpdaterState(Downloading);
    qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Download Zip: " + downloadZipFileName;
    if (!zipDownloader->downloadFile(QUrl(remoteFolder + QLatin1Char('/') + downloadZipFileName),
                                     QUrl::fromLocalFile(localZipFile))
        && updaterState == Downloading)
        giveUp(Idle, QStringLiteral("the archive could not be downloaded"));
}

void HostSoftwareUpdater::parseIndex()
{
    newestFileName.clear();
    newestSha256.clear();
    QFile file(localIndexFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    remoteArray = document.isArray() ? document.array() : QJsonArray();
    qCDebug(quUpdate).noquote()
        << QString::fromUtf8(QJsonDocument(remoteArray).toJson(QJsonDocument::Compact)).left(4096);
    remoteVersionsFound = remoteArray.size();
    emit softwareVersionsChanged();
    if (remoteArray.size() > kMaximumIndexEntries)
        qCWarning(quUpdate) << "HostSoftwareUpdater: the index lists" << remoteArray.size() << "builds; only the first"
                            << kMaximumIndexEntries << "are read";
    const int entries = qMin(remoteArray.size(), kMaximumIndexEntries);
    for (quint16 i = 0; i < entries; ++i) {
        const QJsonObject entry = remoteArray.at(i).toObject();
        const QString date = entry.value(QStringLiteral("BuildDate")).toString();
        const QString name = entry.value(QStringLiteral("FileName")).toString();
        isOutdated = runningBuildDate < date;
        emit isOutdatedChanged();
        if (isOutdated) {
            newestBuild = date;
            emit softwareVersionsChanged();
            newestFileName = name;
            newestSha256 = entry.value(QStringLiteral("Sha256")).toString();
        }
    }
    qCDebug(quUpdate).noquote() << "newestBuild:" << newestBuild << " file name: " << newestFileName;
}

bool HostSoftwareUpdater::archiveUsable(QString* failure)
{
    QFile archive(localZipFile);
    if (!archive.open(QIODevice::ReadOnly)) {
        *failure = QStringLiteral("no archive at ") + localZipFile;
        return false;
    }
    if (archive.size() == 0) {
        *failure = QStringLiteral("empty archive");
        return false;
    }
    if (!newestSha256.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&archive)) {
            *failure = QStringLiteral("archive unreadable");
            return false;
        }
        const QString actual = QString::fromLatin1(hash.result().toHex());
        if (actual.compare(newestSha256.trimmed(), Qt::CaseInsensitive) != 0) {
            *failure = QStringLiteral("SHA-256 %1 differs from the index's %2").arg(actual, newestSha256);
            return false;
        }
    }
    return true;
}

bool HostSoftwareUpdater::extractArchive(const QString& archivePath, const QString& folder, QString* failure)
{
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        *failure = QStringLiteral("not a readable archive, error %1").arg(zip.getZipError());
        return false;
    }
    // First every entry: names, types, and the data against its CRC, so a
    // damaged archive leaves nothing half extracted.
    QList<QuaZipFileInfo64> entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            *failure = QStringLiteral("unreadable entry");
            return false;
        }
        const QString reason = refusedArchiveEntry(info);
        if (!reason.isEmpty()) {
            *failure = QStringLiteral("entry %1 refused: %2").arg(info.name, reason);
            return false;
        }
        if (!info.name.endsWith('/')) {
            QuaZipFile entry(&zip);
            if (!entry.open(QIODevice::ReadOnly)) {
                *failure = QStringLiteral("entry %1 cannot be read").arg(info.name);
                return false;
            }
            char buffer[65536];
            while (entry.read(buffer, sizeof buffer) > 0) {}
            const bool readOk = entry.getZipError() == UNZ_OK;
            entry.close();
            if (!readOk || entry.getZipError() != UNZ_OK) {
                *failure = QStringLiteral("entry %1 is damaged").arg(info.name);
                return false;
            }
        }
        entries << info;
    }
    if (zip.getZipError() != UNZ_OK || entries.isEmpty()) {
        *failure = entries.isEmpty() ? QStringLiteral("empty archive")
                                     : QStringLiteral("damaged archive, error %1").arg(zip.getZipError());
        return false;
    }
    const QDir target(folder);
    const QString root = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (index >= entries.size()) {
            *failure = QStringLiteral("the archive changed while it was read");
            return false;
        }
        const QuaZipFileInfo64& info = entries.at(index);
        const QString name = QDir::cleanPath(QString(info.name).replace('\\', '/'));
        const QString path = target.filePath(name);
        if (info.name.endsWith('/')) {
            target.mkpath(name);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() + QLatin1Char('/');
        if (!parent.startsWith(root)) {
            *failure = QStringLiteral("entry %1 lies outside the extraction folder").arg(info.name);
            return false;
        }
        QuaZipFile entry(&zip);
        QSaveFile out(path);
        if (!entry.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            *failure = QStringLiteral("cannot extract %1").arg(info.name);
            return false;
        }
        char buffer[65536];
        qint64 n = 0;
        while ((n = entry.read(buffer, sizeof buffer)) > 0) {
            if (out.write(buffer, n) != n)
                break;
        }
        entry.close();
        if (entry.getZipError() != UNZ_OK || !out.commit()) {
            *failure = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
        // Unix permission bits, when the archive was made on Unix: the
        // updater program must stay executable.
        const quint32 mode = (info.externalAttr >> 16) & 0777;
        if (mode != 0) {
            QFile::Permissions permissions;
            if (mode & 0400)
                permissions |= QFile::ReadOwner | QFile::ReadUser;
            if (mode & 0200)
                permissions |= QFile::WriteOwner | QFile::WriteUser;
            if (mode & 0100)
                permissions |= QFile::ExeOwner | QFile::ExeUser;
            if (mode & 0040)
                permissions |= QFile::ReadGroup;
            if (mode & 0010)
                permissions |= QFile::ExeGroup;
            if (mode & 0004)
                permissions |= QFile::ReadOther;
            if (mode & 0001)
                permissions |= QFile::ExeOther;
            QFile::setPermissions(path, permissions);
        }
    }
    return true;
}

void HostSoftwareUpdater::extractionFinished(bool ok, const QString& failure)
{
    if (updaterState != Extracting)
        return;
    if (!ok) {
        QDir(extractionFolder()).removeRecursively();
        giveUp(Idle, QStringLiteral("extraction failed, nothing started: ") + failure);
        return;
    }
    setUpdaterState(autoUpdateToNewest ? StartingUpdater : WaitingStartUpdate);
    stepStateMachine();
}

bool HostSoftwareUpdater::startUpdaterProgram()
{
    const QString folder = extractionFolder();
    const QString binFolder = folder + QDir::separator() + QStringLiteral("bin");
    const QString program = binFolder + QDir::separator() + kUpdaterProgram;
    const QFileInfo info(program);
    const QString root = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    // Exactly the program the checked archive brought, as a plain file.
    if (info.isSymLink() || !info.isFile() || !info.isExecutable() || !info.canonicalFilePath().startsWith(root)) {
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: no executable updater program at" << program;
        return false;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(program, QStringList(), binFolder, &pid)) {
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: starting" << program << "failed";
        return false;
    }
    qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: started" << program << "as process" << pid;
    return true;
}

QByteArray HostSoftwareUpdater::encodeBlock(const Block& block)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The updater program reads with the toolkit's default stream version.
    out.setVersion(QDataStream::Qt_5_15);
    out << block;
    return bytes;
}

bool HostSoftwareUpdater::decodeBlock(const QByteArray& bytes, Block* block)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    Block decoded;
    in >> decoded;
    if (in.status() != QDataStream::Ok)
        return false;
    *block = decoded;
    return true;
}

void HostSoftwareUpdater::writeSharedMem()
{
    qCDebug(quUpdate) << " SoftwareUpdate writes to Shared Mem ";
    if (sharedMemOut.isAttached())
        sharedMemOut.detach();
    QueltoHelper* helper = QueltoHelper::getInstance();
    Block block;
    block.insert(0, extractionFolder());
    block.insert(1, helper->getBinPath());
    block.insert(4, true);
    block.insert(5, helper->getBinary());
    const QByteArray bytes = encodeBlock(block);
    if (!sharedMemOut.create(bytes.size(), QSharedMemory::ReadWrite)) {
        qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: block" << sharedMemOut.key()
                                    << "not written:" << sharedMemOut.errorString();
        return;
    }
    sharedMemOut.lock();
    std::memcpy(sharedMemOut.data(), bytes.constData(), size_t(qMin(bytes.size(), sharedMemOut.size())));
    sharedMemOut.unlock();
}

void HostSoftwareUpdater::readSharedMem()
{
    if (!sharedMemIn.attach(QSharedMemory::ReadWrite))
        return;
    sharedMemIn.lock();
    const QByteArray bytes(static_cast<const char*>(sharedMemIn.constData()), sharedMemIn.size());
    sharedMemIn.unlock();
    sharedMemIn.detach();
    Block block;
    if (!decodeBlock(bytes, &block)) {
        qCWarning(quUpdate) << "HostSoftwareUpdater: block" << sharedMemIn.key() << "does not decode";
        updaterConnected = false;
        shutDownRequested = false;
        return;
    }
    updaterConnected = block.value(2).toBool();
    shutDownRequested = block.value(3).toBool();
    qCDebug(quUpdate) << " shared Mem contents: " << block;
}

void HostSoftwareUpdater::connectTimedOut()
{
    if (updaterState != WaitingToConnect)
        return;
    if (sharedMemOut.isAttached())
        sharedMemOut.detach();
    giveUp(WaitingStartUpdate, QStringLiteral("the updater program did not connect in time"));
}
