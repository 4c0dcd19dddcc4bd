/*
 * Updates the host software itself: it fetches a signed index, picks a newer build, downloads and
 * checks its archive, unpacks it and starts the updater program found inside. Objects come in
 * pairs, a proxy whose calls are passed on and a worker that holds the state and does the work.
 * stepStateMachine is the centre: each call acts on `updaterState`, and downloads, the extraction
 * task and timers call it again when they are done. Once the updater program runs, the two
 * processes exchange blocks through shared memory until it asks this application to quit.
 */
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include "Communication/Network/FileDownloader.h"
#include "Datalayer/ArchiveEntries.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "Update/Signing/ReleaseKeys.h"
#include "Update/UpdatePolicy.h"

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

// These definitions matter before C++17, where a constant passed by reference, as qMin takes
// kMaximumIndexEntries in readIndex, needs one.
constexpr int HostSoftwareUpdater::kDefaultConnectTimeoutMs;
constexpr int HostSoftwareUpdater::kMaximumIndexEntries;
constexpr qint64 HostSoftwareUpdater::kMaximumIndexSize;
constexpr qint64 HostSoftwareUpdater::kMaximumArchiveSize;
constexpr qint64 HostSoftwareUpdater::kMaximumSignatureSize;

namespace {
const QString kUpdaterProgram = QStringLiteral("QueltoHostSoftwareUpdater");
const QString kIndexName = QStringLiteral("index.json");
const QString kTempName = QStringLiteral("Temp");
// Written when the updater program is started: the build it installs and the
// key that verified it, read back by that build's first start.
const QString kStartedReleaseName = QStringLiteral("started-release.json");
constexpr qint64 kMaximumRecordSize = 8192;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// Both roles run this constructor. The proxy creates its worker with proxyRole false, which ends
// the recursion after one level, and passes the worker's signals on as its own, so users connect
// to the proxy alone.
HostSoftwareUpdater::HostSoftwareUpdater(bool proxyRole, QObject* parent)
    : ThreadProxy(parent)
{
    setIsProxy(proxyRole);
    Helper* settings = Helper::getInstance();
    QueltoHelper* helper = QueltoHelper::getInstance();
    autoUpdateToNewest = settings->getSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion")).toBool();
    // Nothing is put between the URL and the branch, so one of these two settings has to bring the
    // slash. fetchSigned appends a slash and the file name to the result.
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
        // Only the worker has this timer, and it has no parent, so the destructor deletes it. It
        // ticks from now on, but its ticks reach stepStateMachine only after StartingUpdater has
        // connected them.
        pollTimer = new QTimer();
        pollTimer->start(1000);
    }
}

HostSoftwareUpdater::~HostSoftwareUpdater()
{
    // The pool task only touches files; its result comes back queued.
    {
        // The extraction task uses this object, so destruction waits until the task has cleared
        // the flag. The loop is needed because a wait condition can wake without the flag having
        // changed. A result still queued afterwards is dropped by Qt together with the object.
        QMutexLocker locker(&extractionMutex);
        while (extracting)
            extractionDone.wait(&extractionMutex);
    }
    delete pollTimer;
    if (sharedMemOut.isAttached())
        sharedMemOut.detach();
}

// Lets the same methods be called on either object: the proxy leads to its worker, while the
// worker, or a proxy that has none registered, gets itself.
HostSoftwareUpdater* HostSoftwareUpdater::worker()
{
    if (isProxy && workerObject != nullptr)
        return static_cast<HostSoftwareUpdater*>(workerObject);
    return this;
}

// False means that the setting switches the updater off: the thread is registered but not started.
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
    // Both objects keep a copy of the date, so both are set; parseIndex compares with the
    // worker's.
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

// The index and archive downloaders take this value once, in Init, so it has to be set before
// that. fetchSigned reads it anew for each signature download.
void HostSoftwareUpdater::setDownloadStallTimeout(int ms)
{
    worker()->downloadStallMs = ms;
}

// The keys are seen from this side: the first names the block written here, the second the one
// that is read.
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

QString HostSoftwareUpdater::getRefusalReason()
{
    return worker()->refusalReason;
}

QJsonArray HostSoftwareUpdater::getSoftwareVersions()
{
    return worker()->remoteArray;
}

QString HostSoftwareUpdater::getSoftwareVersionsString()
{
    return QString::fromUtf8(QJsonDocument(worker()->remoteArray).toJson(QJsonDocument::Indented));
}

// Going back to Idle starts a new check from any state. Work still under way notices the change: a
// download compares the state when it returns, and extractionFinished drops a result that arrives
// outside Extracting.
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
    // The proxy only queues the call, so the state change and the timer below belong to the
    // worker's thread. The call goes by name, so launchUpdate has to stay a slot or invokable.
    if (isProxy) {
        QMetaObject::invokeMethod(worker(), "launchUpdate", Qt::QueuedConnection);
        return;
    }
    setUpdaterState(StartingUpdater);
    // The step follows through the event loop, so launchUpdate returns before the program is
    // started.
    QTimer::singleShot(100, this, &HostSoftwareUpdater::stepStateMachine);
}

// ---- worker -------------------------------------------------------------------

void HostSoftwareUpdater::Init()
{
    if (isProxy || initDone)
        return;
    // Has to be set before the step at the end, which would otherwise find it false and come back
    // here.
    initDone = true;
    indexDownloader = new FileDownloader(this);
    zipDownloader = new FileDownloader(this);
    if (downloadStallMs > 0) {
        indexDownloader->setStallTimeout(downloadStallMs);
        zipDownloader->setStallTimeout(downloadStallMs);
    }
    indexDownloader->setMaximumSize(kMaximumIndexSize);
    zipDownloader->setMaximumSize(kMaximumArchiveSize);
    // The steps after a download follow its result, not its `finished`
    // signal: the file's signature is fetched first, and the step that reads
    // the file checks it.
    stepStateMachine();
}

// This and zipFileDownloaded only take the next step; the state tells which file has arrived.
void HostSoftwareUpdater::indexDownloaded()
{
    stepStateMachine();
}

void HostSoftwareUpdater::zipFileDownloaded()
{
    stepStateMachine();
}

// Stores the state before the signal, so that a directly connected receiver reads the new one. The
// signal is sent even if the state stays the same.
void HostSoftwareUpdater::setUpdaterState(UpdaterStates state)
{
    updaterState = state;
    emit updaterStateChanged();
}

// The flag is cleared on a pool thread, hence the lock.
bool HostSoftwareUpdater::extractionRunning()
{
    QMutexLocker locker(&extractionMutex);
    return extracting;
}

// Extraction, program start and the block for the updater program all take the folder from here,
// so they cannot disagree.
QString HostSoftwareUpdater::extractionFolder() const
{
    return QueltoHelper::getInstance()->getTempPath();
}

// Ends a step that may simply be tried again: `to` is the state to retry from, and the reason goes
// to the log only. refuse is for content or conditions that must not be used.
void HostSoftwareUpdater::giveUp(UpdaterStates to, const QString& why)
{
    qCWarning(quUpdate).noquote() << "HostSoftwareUpdater:" << why;
    setUpdaterState(to);
}

// Deletes the rejected files, so that no later step can pick them up, and sets the reason before
// the state, so that a receiver of the state change already reads the matching text. UpdateRefused
// is not left by stepping; it takes a new check, download or launch.
void HostSoftwareUpdater::refuse(const QString& shown, const QString& why, const QStringList& filesToDelete)
{
    for (const QString& file : filesToDelete)
        QFile::remove(file);
    refusalReason = shown;
    qCWarning(quUpdate).noquote() << "HostSoftwareUpdater:" << shown + QStringLiteral(" (") + why + QLatin1Char(')');
    setUpdaterState(UpdateRefused);
}

// Fetches a file and then its signature, index.json and index.json.minisig for example, and
// returns true only if both arrived and the state is still `during`. It does not verify the
// signature; the step that follows does. `failure` is read, not written: it is the text logged
// when the file itself cannot be fetched. On false the state has already been dealt with here or
// by whoever changed it, so callers just stop.
bool HostSoftwareUpdater::fetchSigned(FileDownloader* downloader, const QString& remoteName, const QString& localPath,
                                      UpdaterStates during, QString* failure)
{
    const QUrl url(remoteFolder + QLatin1Char('/') + remoteName);
    QString why;
    if (!UpdatePolicy::urlAllowed(url, &why)) {
        // Nothing has been fetched yet, so there is no file to delete.
        refuse(QStringLiteral("Update refused: ") + why, why, {});
        return false;
    }
    const QString signature = UpdatePolicy::signaturePath(localPath);
    // A signature left from an earlier download must not stand in for this one.
    QFile::remove(signature);
    if (!downloader->downloadFile(url, QUrl::fromLocalFile(localPath))) {
        if (updaterState == during)
            giveUp(Idle, *failure);
        return false;
    }
    // The nested loop of the download may have started something else.
    if (updaterState != during)
        return false;
    FileDownloader signatureDownloader;
    if (downloadStallMs > 0)
        signatureDownloader.setStallTimeout(downloadStallMs);
    signatureDownloader.setMaximumSize(kMaximumSignatureSize);
    if (!signatureDownloader.downloadFile(QUrl(url.toString() + QStringLiteral(".minisig")),
                                          QUrl::fromLocalFile(signature))) {
        // Unlike a failed download, a file without its signature is a refusal: both local files go
        // and the reason is shown.
        if (updaterState == during)
            refuse(UpdatePolicy::refusalText(remoteName), QStringLiteral("no signature file on the server"),
                   {localPath, signature});
        return false;
    }
    return updaterState == during;
}

// Takes one step from the current state. The usual path is Idle, CheckingForUpdate,
// WaitingToDownload, Downloading, Extracting, WaitingStartUpdate, StartingUpdater,
// WaitingToConnect, UpdaterConnected; with automatic updates the states that wait for the user are
// skipped. CheckingForUpdate and Downloading are set before their download begins, and their cases
// below handle the files once these are there.
void HostSoftwareUpdater::stepStateMachine()
{
    if (!initDone) {
        // Steps need the downloaders that Init creates.
        if (!isProxy)
            Init();
        // Init has taken the first step itself, so going on to the switch would take a second one.
        return;
    }
    qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: StepStateMachine, state: " + QString::number(updaterState);
    switch (updaterState) {
    case Idle: {
        qCDebug(quUpdate) << "HostSoftwareUpdater: Idle";
        refusalReason.clear();
        // Must come before fetchSigned, which gives up quietly when the state is not the one it
        // was told to expect.
        setUpdaterState(CheckingForUpdate);
        const QString folder = QueltoHelper::getInstance()->getHostSoftwarePath();
        QueltoHelper::getInstance()->assureDirectoryExists(folder);
        localIndexFile = folder + kIndexName;
        // A failed download used to leave the check showing for ever.
        QString failure = QStringLiteral("the index could not be downloaded");
        if (fetchSigned(indexDownloader, kIndexName, localIndexFile, CheckingForUpdate, &failure)) {
            indexDownloaded();
        }
        break;
    }
    case CheckingForUpdate: {
        qCDebug(quUpdate) << "HostSoftwareUpdater: CheckingForUpdate";
        // Read only once its signature holds: otherwise a file name or a
        // "Sha256" could be swapped on the way.
        const QString signature = UpdatePolicy::signaturePath(localIndexFile);
        const minisign::Verification verified = ReleaseKeys::verify(localIndexFile, signature);
        if (!verified.ok()) {
            refuse(UpdatePolicy::refusalText(kIndexName), verified.reason, {localIndexFile, signature});
            break;
        }
        qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: index.json verified with key" << verified.keyId;
        parseIndex();
        // The file name is tested too: parseIndex clears it first, so an unreadable index, or a
        // newer build listed without a file name, ends in Idle instead of a download.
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
    }
    // These states wait for a call from outside, so a timer tick that arrives here changes
    // nothing.
    case WaitingToDownload:
    case WaitingStartUpdate:
    case UpdateRefused:
        break;
    case Downloading: {
        qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Download Zip done: " + downloadZipFileName;
        const QString signature = UpdatePolicy::signaturePath(localZipFile);
        const minisign::Verification verified = ReleaseKeys::verify(localZipFile, signature);
        if (!verified.ok()) {
            verifiedKeyId.clear();
            refuse(UpdatePolicy::refusalText(downloadZipFileName), verified.reason, {localZipFile, signature});
            break;
        }
        // Kept until the program is started, when it goes into the record for the new build.
        verifiedKeyId = verified.keyId;
        qCInfo(quUpdate).noquote() << "HostSoftwareUpdater:" << downloadZipFileName << "verified with key"
                                   << verifiedKeyId;
        QString failure;
        // The signature shows who made the archive; the hash from the verified index ties it to
        // the chosen entry, so a validly signed archive of another build is refused as well.
        if (!archiveUsable(&failure)) {
            refuse(QStringLiteral("Update refused: ") + failure, failure, {localZipFile, signature});
            break;
        }
        // extractArchive does not empty its target, so files of an earlier extraction have to go
        // first. If that fails, the archive is not at fault and is kept.
        if (!UpdatePolicy::removeOwnFolder(QueltoHelper::getInstance()->getBasePath(), kTempName, &failure)) {
            refuse(QStringLiteral("Update refused: ") + failure, failure, {});
            break;
        }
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
        Helper* settings = Helper::getInstance();
        // A setting replaces the built-in limit only if it is a positive number; a missing, zero,
        // negative or unreadable value leaves the default.
        ExtractionLimits limits;
        bool ok = false;
        const qint64 bytes = settings->getSetting(QStringLiteral("Updater/MaxExtractedBytes")).toLongLong(&ok);
        if (ok && bytes > 0)
            limits.maximumBytes = bytes;
        const int entries = settings->getSetting(QStringLiteral("Updater/MaxArchiveEntries")).toInt(&ok);
        if (ok && entries > 0)
            limits.maximumEntries = entries;
        // The pool thread only extracts; the state moves on here, on the
        // worker's own thread.
        {
            // Set before the task is queued, so that the destructor and a second extraction step
            // see it from the start.
            QMutexLocker locker(&extractionMutex);
            extracting = true;
        }
        // Paths and limits are captured as copies, because the members may change while the task
        // runs. The queued call brings the result back to the thread this object lives in.
        QThreadPool::globalInstance()->start([this, archive, folder, limits] {
            QString failure;
            const bool ok = extractArchive(archive, folder, &failure, limits);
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
            // The extracted files stay, so the launch can be tried again without another download.
            giveUp(WaitingStartUpdate, QStringLiteral("the updater program could not be started"));
            break;
        }
        setUpdaterState(WaitingToConnect);
        // A second launch comes through here again; the unique connection keeps one tick from
        // taking two steps.
        connect(pollTimer, &QTimer::timeout, this, &HostSoftwareUpdater::stepStateMachine, Qt::UniqueConnection);
        connectDeadline.start();
        break;
    case WaitingToConnect:
        // The flag comes from readSharedMem below, so an answer read at one tick is acted on at
        // the next. connectDeadline limits how long this goes on.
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
            // Queued, so that this step returns before the application leaves its event loop.
            if (quitsApplication)
                QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        } else {
            qCDebug(quUpdate) << "HostSoftwareUpdater: not shutting down...";
            // From here on the block is only read. sharedMemOut stays attached, which keeps what
            // was written available to the other program.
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
    // The name comes from the signed index; still, it names a file of the
    // build folder and nothing else.
    if (newestFileName.isEmpty() || newestFileName.contains(QLatin1Char('/'))
        || newestFileName.contains(QLatin1Char('\\')) || newestFileName.startsWith(QLatin1Char('.'))) {
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: no archive to download:" << newestFileName;
        return;
    }
    // Name and build date are copied, because a new check may replace the newest ones while this
    // archive is still on its way. The local file has a fixed name, so each download replaces the
    // one before.
    downloadZipFileName = newestFileName;
    downloadBuildDate = newestBuild;
    localZipFile = QueltoHelper::getInstance()->getHostSoftwarePath() + QStringLiteral("currentUpdate.zip");
    refusalReason.clear();
    setUpdaterState(Downloading);
    qCDebug(quUpdate).noquote() << "HostSoftwareUpdater: Download Zip: " + downloadZipFileName;
    QString failure = QStringLiteral("the archive could not be downloaded");
    if (fetchSigned(zipDownloader, downloadZipFileName, localZipFile, Downloading, &failure))
        zipFileDownloaded();
}

// Picks the last entry that is newer than the running build, so the index has to list its builds
// oldest first. Running "200" with entries "100", "300", "400" selects "400"; with "400" before
// "300" it would select "300". `isOutdated` reflects the last entry examined. Dates are compared
// as text, which needs a fixed-width format with the year first.
HostSoftwareUpdater::IndexChoice HostSoftwareUpdater::readIndex(const QByteArray& json, const QString& runningBuildDate)
{
    IndexChoice choice;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return choice;
    choice.readable = true;
    // Valid JSON that is not an array counts as readable but lists no builds. All entries are
    // handed back, although only the first kMaximumIndexEntries are examined.
    choice.entries = document.isArray() ? document.array() : QJsonArray();
    const int entries = qMin(choice.entries.size(), kMaximumIndexEntries);
    for (int i = 0; i < entries; ++i) {
        const QJsonObject entry = choice.entries.at(i).toObject();
        const QString date = entry.value(QStringLiteral("BuildDate")).toString();
        choice.isOutdated = runningBuildDate < date;
        if (choice.isOutdated) {
            choice.newestBuild = date;
            choice.newestFileName = entry.value(QStringLiteral("FileName")).toString();
            choice.newestSha256 = entry.value(QStringLiteral("Sha256")).toString();
        }
    }
    return choice;
}

// The caller must have verified the file. File name and hash are cleared before anything can fail,
// so an index that cannot be read never leaves an older archive selected. The list of versions, by
// contrast, keeps its last readable content.
void HostSoftwareUpdater::parseIndex()
{
    newestFileName.clear();
    newestSha256.clear();
    QFile file(localIndexFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // At most kMaximumIndexSize bytes are read; a longer array would be cut off and then fail to
    // parse.
    const IndexChoice choice = readIndex(file.read(kMaximumIndexSize), runningBuildDate);
    if (!choice.readable)
        return;
    remoteArray = choice.entries;
    qCDebug(quUpdate).noquote()
        << QString::fromUtf8(QJsonDocument(remoteArray).toJson(QJsonDocument::Compact)).left(4096);
    remoteVersionsFound = remoteArray.size();
    emit softwareVersionsChanged();
    if (remoteArray.size() > kMaximumIndexEntries)
        qCWarning(quUpdate) << "HostSoftwareUpdater: the index lists" << remoteArray.size() << "builds; only the first"
                            << kMaximumIndexEntries << "are read";
    isOutdated = choice.isOutdated;
    emit isOutdatedChanged();
    // Without a newer build in the index, the name found by an earlier check stays.
    if (!choice.newestBuild.isEmpty()) {
        newestBuild = choice.newestBuild;
        emit softwareVersionsChanged();
    }
    if (isOutdated) {
        newestFileName = choice.newestFileName;
        newestSha256 = choice.newestSha256;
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
    // An index entry without a hash leaves only the open and size checks here. Otherwise spaces
    // around the hash and upper or lower case do not matter, so " AB12 " matches "ab12".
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

// Runs on a pool thread and works only with its arguments. The first pass reads the whole archive
// without writing, the second extracts it. `folder` must exist beforehand, because its canonical
// path, empty for a missing folder, is what each target is compared with.
bool HostSoftwareUpdater::extractArchive(const QString& archivePath, const QString& folder, QString* failure,
                                         const ExtractionLimits& limits)
{
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        *failure = QStringLiteral("not a readable archive, error %1").arg(zip.getZipError());
        return false;
    }
    // First every entry: names, types, and the data against its CRC, so a
    // damaged archive leaves nothing half extracted.
    // The sizes an archive declares may lie: the bytes are counted as they
    // come out, and the walk stops at the first byte over the limit.
    QList<QuaZipFileInfo64> entries;
    qint64 extracted = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        // Tested before the entry is added: with a limit of 3, the fourth entry ends the walk.
        if (entries.size() >= limits.maximumEntries) {
            *failure = QStringLiteral("the archive holds more than %1 entries").arg(limits.maximumEntries);
            return false;
        }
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
            // Compares the declared size with what is left: with a limit of 100 and 70 already
            // read, an entry of 40 exceeds the remaining 30. This spares unpacking an entry that
            // admits to being too large; the loop below counts the real bytes.
            if (qint64(info.uncompressedSize) > limits.maximumBytes - extracted) {
                *failure = QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maximumBytes);
                return false;
            }
            char buffer[65536];
            qint64 n = 0;
            while ((n = entry.read(buffer, sizeof buffer)) > 0) {
                extracted += n;
                if (extracted > limits.maximumBytes) {
                    entry.close();
                    *failure = QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maximumBytes);
                    return false;
                }
            }
            // Taken before close, which replaces the error with its own result. Both are needed:
            // reading reports broken data, closing reports a wrong CRC.
            const bool readOk = entry.getZipError() == UNZ_OK;
            entry.close();
            if (!readOk || entry.getZipError() != UNZ_OK) {
                *failure = QStringLiteral("entry %1 is damaged").arg(info.name);
                return false;
            }
        }
        entries << info;
    }
    // The walk stops in the same way at the end and on an error; only the error code tells the two
    // apart.
    if (zip.getZipError() != UNZ_OK || entries.isEmpty()) {
        *failure = entries.isEmpty() ? QStringLiteral("empty archive")
                                     : QStringLiteral("damaged archive, error %1").arg(zip.getZipError());
        return false;
    }
    const QDir target(folder);
    // The closing slash makes the prefix test exact: without it a sibling folder "Temp2" would
    // pass as part of "Temp".
    const QString root = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (index >= entries.size()) {
            *failure = QStringLiteral("the archive changed while it was read");
            return false;
        }
        const QuaZipFileInfo64& info = entries.at(index);
        // Backslashes become slashes first, so that names written with either separator are split
        // into the same folders.
        const QString name = QDir::cleanPath(QString(info.name).replace('\\', '/'));
        const QString path = target.filePath(name);
        if (info.name.endsWith('/')) {
            target.mkpath(name);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Resolved only after mkpath, because a missing folder has no canonical path. Links are
        // followed, so a link inside the folder that leads elsewhere is noticed as well.
        const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() + QLatin1Char('/');
        if (!parent.startsWith(root)) {
            *failure = QStringLiteral("entry %1 lies outside the extraction folder").arg(info.name);
            return false;
        }
        QuaZipFile entry(&zip);
        // Writes to a temporary file that commit renames, so a partly written entry never appears
        // under its real name.
        QSaveFile out(path);
        if (!entry.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            *failure = QStringLiteral("cannot extract %1").arg(info.name);
            return false;
        }
        char buffer[65536];
        qint64 n = 0;
        qint64 written = 0;
        while ((n = entry.read(buffer, sizeof buffer)) > 0) {
            written += n;
            if (written > limits.maximumBytes || out.write(buffer, n) != n) {
                // After this commit returns false, so the check below covers a failed write too.
                out.cancelWriting();
                break;
            }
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
            // The upper half of the attributes is a Unix mode and the mask keeps its nine
            // permission bits: 0100755 becomes 0755, which gives the owner everything and the
            // others read and execute. Write permission for group and others is not taken over, so
            // 0777 ends up the same. A mode of 0 leaves the file as it was created.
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

// Runs on the worker's thread once the pool task is done. If the state has moved on, the result
// belongs to an abandoned run and is ignored.
void HostSoftwareUpdater::extractionFinished(bool ok, const QString& failure)
{
    if (updaterState != Extracting)
        return;
    if (!ok) {
        QString notEmptied;
        // Clears away what was partly unpacked, so that nothing is left to be launched. The
        // refusal follows whether or not this succeeds.
        UpdatePolicy::removeOwnFolder(QueltoHelper::getInstance()->getBasePath(), kTempName, &notEmptied);
        refuse(QStringLiteral("Update refused: ") + failure, QStringLiteral("extraction failed, nothing started"),
               {localZipFile, UpdatePolicy::signaturePath(localZipFile)});
        return;
    }
    // With automatic updates the step below starts the program at once; otherwise it does nothing
    // and launchUpdate has to follow.
    setUpdaterState(autoUpdateToNewest ? StartingUpdater : WaitingStartUpdate);
    stepStateMachine();
}

// Starts the extracted program detached, because it has to outlive this application, which quits
// during the handover. The caller sets the next state from the result.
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
    // The new build cannot know which key verified it: it is told here.
    const QString recordPath = QueltoHelper::getInstance()->getHostSoftwarePath() + kStartedReleaseName;
    // Written before the start, so that the record is in place by the time the new build can run.
    // Failing to write it is only logged; the update goes on without it.
    QSaveFile record(recordPath);
    const QJsonObject started{{QStringLiteral("BuildDate"), downloadBuildDate},
                              {QStringLiteral("FileName"), downloadZipFileName},
                              {QStringLiteral("KeyId"), verifiedKeyId}};
    if (!record.open(QIODevice::WriteOnly) || record.write(QJsonDocument(started).toJson()) < 0 || !record.commit())
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: cannot write" << recordPath << ":"
                                      << record.errorString();
    qint64 pid = 0;
    if (!QProcess::startDetached(program, QStringList(), binFolder, &pid)) {
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: starting" << program << "failed";
        // Without a started program the record would announce an update that never ran.
        QFile::remove(recordPath);
        return false;
    }
    qCInfo(quUpdate).noquote() << "HostSoftwareUpdater: started" << program << "as process" << pid << "from"
                               << downloadZipFileName << "verified with key" << verifiedKeyId;
    return true;
}

// Compares the recorded build with the running one as text. With "200" running, a record for "300"
// is kept because that build is still to come, "200" is reported and deleted, and "100" is deleted
// without a report. A record without a readable build date is left where it is.
void HostSoftwareUpdater::reportFirstStartAfterUpdate(const QString& runningBuildDate)
{
    const QString recordPath = QueltoHelper::getInstance()->getHostSoftwarePath() + kStartedReleaseName;
    QFile record(recordPath);
    if (!record.exists() || record.size() > kMaximumRecordSize || !record.open(QIODevice::ReadOnly))
        return;
    const QJsonObject started = QJsonDocument::fromJson(record.readAll()).object();
    record.close();
    const QString build = started.value(QStringLiteral("BuildDate")).toString();
    if (build.isEmpty() || build > runningBuildDate) {
        // Not installed (yet): the build that runs is still the old one.
        return;
    }
    if (build == runningBuildDate) {
        // A warning, so that the default log filter (no debug, no info
        // lines) keeps it: who let this build in belongs in every log.
        qCWarning(quUpdate).noquote() << "HostSoftwareUpdater: first start of build" << build << "from"
                                   << started.value(QStringLiteral("FileName")).toString() << "verified with key"
                                   << started.value(QStringLiteral("KeyId")).toString();
    }
    // Told once; a record older than the running build is stale.
    QFile::remove(recordPath);
}

// The fixed stream version determines the byte layout, so encodeBlock, decodeBlock and the updater
// program have to agree on it.
QByteArray HostSoftwareUpdater::encodeBlock(const Block& block)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The updater program reads with the toolkit's default stream version.
    out.setVersion(QDataStream::Qt_5_15);
    out << block;
    return bytes;
}

// Decodes into a local block first, so `*block` is unchanged on failure. Bytes after the encoded
// block are ignored, which matters because a shared memory segment may be larger than was asked
// for.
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

// Keys 0, 1, 4 and 5 are written by this side, while 2 and 3 come from the updater program, so the
// numbers are part of the agreement with it. The block is created anew at each poll; creation
// fails while one with this key still exists, for instance because the other side holds it, and
// the next tick tries again.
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
    // Copies no more than the segment holds.
    std::memcpy(sharedMemOut.data(), bytes.constData(), size_t(qMin(bytes.size(), sharedMemOut.size())));
    sharedMemOut.unlock();
}

void HostSoftwareUpdater::readSharedMem()
{
    // Until the updater program has created its block there is nothing to attach to; the flags
    // then keep their values and the next tick looks again.
    if (!sharedMemIn.attach(QSharedMemory::ReadWrite))
        return;
    sharedMemIn.lock();
    // Copies the segment under the lock and decodes it afterwards, so the other program is held up
    // only for the copy.
    const QByteArray bytes(static_cast<const char*>(sharedMemIn.constData()), sharedMemIn.size());
    sharedMemIn.unlock();
    sharedMemIn.detach();
    Block block;
    if (!decodeBlock(bytes, &block)) {
        qCWarning(quUpdate) << "HostSoftwareUpdater: block" << sharedMemIn.key() << "does not decode";
        // Contents that do not decode count as no answer, so an earlier connection or quit request
        // does not linger.
        updaterConnected = false;
        shutDownRequested = false;
        return;
    }
    updaterConnected = block.value(2).toBool();
    shutDownRequested = block.value(3).toBool();
    qCDebug(quUpdate) << " shared Mem contents: " << block;
}

// The deadline may run out after a new check has replaced the launch, hence the state test.
// Detaching gives up this side's block. The poll stays connected, but its ticks do nothing in
// WaitingStartUpdate, and another launch can use the files already extracted.
void HostSoftwareUpdater::connectTimedOut()
{
    if (updaterState != WaitingToConnect)
        return;
    if (sharedMemOut.isAttached())
        sharedMemOut.detach();
    giveUp(WaitingStartUpdate, QStringLiteral("the updater program did not connect in time"));
}
