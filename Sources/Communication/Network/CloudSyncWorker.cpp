/*
 * Runs one synchronisation of kits, devices and data with a WebDAV server as a state machine on
 * its own thread. autoSync starts a run and transition starts the work of each state; printList,
 * replyFinished and workQueue then carry the run on as answers arrive. For each category the
 * remote descriptions are fetched first, turned into sync objects and merged by id with the local
 * ones, and the queue is worked one object at a time. Values for other threads are copied under
 * publishedMutex, while syncMutex stays locked for the whole run. registerWorkerThread has to come
 * before the thread starts, because init creates the network objects there.
 */
#include "Communication/Network/CloudSyncWorker.h"

#include "Communication/Network/CloudSyncObject.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

// printError compares this text exactly with the error it receives. If the wording differs from
// the one sent with errorChanged, a refused login no longer leads to CLOUD_CREDENTIALS_WRONG.
const char kAuthenticationMessage[] = "WebDAV server requires authentication. Check WebDAV share settings!";
// Handed over once in setConnectionSettings. The paths given to listings, mkdir and get begin at
// the session folder, such as "/session/Kits/", and must not repeat this prefix.
const char kRootPath[] = "/remote.php/webdav";
// Descriptions are a few hundred bytes; a longer answer is stopped as it comes.
constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
// Used when the setting CloudSync/MaxListingBytes is absent, not a number or not above zero.
constexpr qint64 kDefaultMaxListingBytes = 64 * 1024 * 1024;

// Lower-case digits without prefix or padding, so 255 gives "ff". Descriptions and their file
// names carry ids in base 16 too, so a logged id can be compared with them directly.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Runs `call` on the thread of `owner` and waits for it. The owner's thread
// never waits for the worker, so the two cannot block each other.
template <typename Call>
void callOnThreadOf(QObject* owner, Call call)
{
    // A blocking queued call to the current thread would wait for itself for ever, so on the
    // owner's own thread the call is made directly. Because the caller waits in both cases, `call`
    // may capture local variables by reference.
    if (owner->thread() == QThread::currentThread())
        call();
    else
        QMetaObject::invokeMethod(owner, call, Qt::BlockingQueuedConnection);
}

// A value of a description: a JSON string holding a number in `base`; 0
// when absent, not a string or not a number.
quint64 numberField(const QJsonObject& object, const char* key, int base)
{
    // Only strings count: "1a" in base 16 gives 26, while a bare JSON number gives 0. A string
    // carries all 64 bits, whereas a JSON number read as a double is no longer exact above 2^53.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return 0;
    bool ok = false;
    const quint64 number = value.toString().toULongLong(&ok, base);
    return ok ? number : 0;
}

} // namespace

// Sets up only the category table and the published texts, so the getters have something to return
// before the thread runs. The process, the timer and the network objects wait for init, since they
// must be created on the thread that uses them.
CloudSyncWorker::CloudSyncWorker(MeasurementController* measurementController, DeviceManager* deviceManager,
                                 KitModel* kits, QObject* parent)
    : QObject(parent)
    , measurementManager(measurementController)
    , devManager(deviceManager)
    , kitModel(kits)
{
    initSyncCategories();
    publishedState = StateToUserText(CLOUD_IDLE);
    publishedCategory = tr("Kits");
}

CloudSyncWorker::~CloudSyncWorker()
{
    // Deleted at once and not with deleteLater, which would need an event loop still running in
    // the worker's thread.
    qDeleteAll(syncObjects);
    syncObjects.clear();
    qDeleteAll(downloadFiles);
    downloadFiles.clear();
    // A run still holding the lock ends with the worker.
    if (cloudState != CLOUD_IDLE)
        syncMutex.unlock();
}

// Ties the worker to a thread that the caller starts afterwards. The connection to started must
// exist before that, or init is not run. Qt refuses to move an object that has a parent, so the
// worker has to be created without one, and the call must come from the thread the worker lives in
// so far.
void CloudSyncWorker::registerWorkerThread(QThread* thread, const QString& name)
{
    workerThread = thread;
    thread->setObjectName(name);
    connect(thread, &QThread::started, this, &CloudSyncWorker::init);
    // The thread ends before the worker is deleted (from another thread):
    // a timer still running then cannot be stopped there. Stopped here, on
    // the thread itself, as it finishes.
    connect(
        thread, &QThread::finished, this,
        [this] {
            // The timer is still null when the thread ends without init having run.
            if (pingTimer)
                pingTimer->stop();
        },
        Qt::DirectConnection);
    moveToThread(thread);
}

// ---- published values -----------------------------------------------------------

bool CloudSyncWorker::getOnline() const
{
    // The getters may be called from any thread. They return copies of values that the worker
    // writes under the same mutex, and do not touch the run's own fields such as cloudState, which
    // have no lock of their own.
    QMutexLocker locker(&publishedMutex);
    return publishedOnline;
}

double CloudSyncWorker::getProgress() const
{
    QMutexLocker locker(&publishedMutex);
    return publishedProgress;
}

QString CloudSyncWorker::getStateString() const
{
    QMutexLocker locker(&publishedMutex);
    return publishedState;
}

QString CloudSyncWorker::getCategoryString() const
{
    QMutexLocker locker(&publishedMutex);
    return publishedCategory;
}

CloudSyncWorker::RunSummary CloudSyncWorker::getLastRunSummary() const
{
    QMutexLocker locker(&publishedMutex);
    return publishedSummary;
}

// Builds the one-line result shown to the user. With 5 synced, 2 failed and 1 skipped the total is
// 8 and the text says "2 of 8 failed" with the first reason. A run that broke off without a failed
// object names runFailure instead, preceded by the number synced if there were some. A summary
// that is not valid gives an empty text.
QString CloudSyncWorker::summaryText(const RunSummary& summary)
{
    if (!summary.valid)
        return QString();
    QString text = tr("Last sync %1").arg(summary.finished.toString(QStringLiteral("hh:mm")));
    const int total = summary.synced + summary.failed + summary.skipped;
    if (summary.failed > 0) {
        // The reason is filled in last, so that a "%1" within a server's message is not taken for
        // a place marker of this text.
        text += tr(": %1 of %2 failed: %3").arg(summary.failed).arg(total).arg(summary.firstReason);
    } else if (!summary.runFailure.isEmpty()) {
        text += summary.synced > 0 ? tr(": %1 synced, then failed: %2").arg(summary.synced).arg(summary.runFailure)
                                   : tr(" failed: %1").arg(summary.runFailure);
    } else {
        text += tr(": %1 synced").arg(summary.synced);
    }
    // With failures the skipped objects are already part of the total above, so they are named
    // separately only when nothing failed.
    if (summary.skipped > 0 && summary.failed == 0)
        text += tr(", %1 skipped").arg(summary.skipped);
    if (!summary.replaced.isEmpty())
        text += tr("; replaced local copies kept in %1").arg(summary.replaced.join(QStringLiteral(", ")));
    return text;
}

// Keeps the first reason of each kind and, apart from that, the first reason of the whole run;
// later ones of the same kind are dropped. A failure that arrives without a kind is filed under
// ServerAnswer, so it still appears in firstReasons.
void CloudSyncWorker::noteFailure(int kind, const QString& text)
{
    if (kind == int(QWebdav::FailureKind::None))
        kind = int(QWebdav::FailureKind::ServerAnswer);
    if (!currentRun.firstReasons.contains(kind))
        currentRun.firstReasons.insert(kind, text);
    if (currentRun.firstReason.isEmpty())
        currentRun.firstReason = text;
}

void CloudSyncWorker::noteRefusedCertificate(const QSslCertificate& certificate)
{
    // Only the first refused certificate of a run is kept. A filled sha256 is the mark that one
    // has been noted, which is why it is set together with the other fields and emptied with
    // currentRun.
    if (certificate.isNull() || !currentRun.refusedCertificate.sha256.isEmpty())
        return;
    RunSummary::Certificate& refused = currentRun.refusedCertificate;
    refused.sha256 = QWebdav::sha256Fingerprint(certificate);
    refused.subject = certificate.subjectDisplayName();
    if (refused.subject.isEmpty())
        refused.subject = certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    refused.issuer = certificate.issuerDisplayName();
    refused.validFrom = certificate.effectiveDate();
    refused.validTo = certificate.expiryDate();
    // Digests are compared, not the text of the setting. With no usable fingerprint set, `trusted`
    // is empty and replacesTrusted stays false, since there is no earlier certificate to replace.
    const QByteArray trusted = QWebdav::fingerprintToDigest(trustedCertificate);
    refused.replacesTrusted = !trusted.isEmpty() && trusted != certificate.digest(QCryptographicHash::Sha256);
    qCWarning(quCloud).noquote() << "Cloud server certificate refused, SHA-256" << refused.sha256 << "subject"
                                 << refused.subject
                                 << (refused.replacesTrusted ? "(not the certificate trusted before)" : "");
}

void CloudSyncWorker::noteReplacedFolder(const QString& path)
{
    currentRun.replaced << path;
}

// Closes the books of a run: stamps the time, builds the text, publishes a copy and empties
// currentRun. The text needs the counts and reasons complete, so everything has to be noted before
// this call; what is noted afterwards counts towards the next summary.
void CloudSyncWorker::finishRunSummary()
{
    currentRun.valid = true;
    currentRun.finished = QDateTime::currentDateTime();
    currentRun.text = summaryText(currentRun);
    if (currentRun.failed > 0 || !currentRun.runFailure.isEmpty())
        qCWarning(quCloud).noquote() << currentRun.text;
    else
        qCInfo(quCloud).noquote() << currentRun.text;
    {
        // The lock ends with this block, before the signal. A slot that is called directly may
        // then use getLastRunSummary, which takes the same mutex.
        QMutexLocker locker(&publishedMutex);
        publishedSummary = currentRun;
    }
    currentRun = RunSummary();
    emit lastRunSummaryChanged();
}

void CloudSyncWorker::publishState()
{
    // Two of the texts end in "items left: " and get their number here. With 3 objects queued
    // while syncing, the text becomes "Sync: In progress, items left: 3". It must be called again
    // whenever the state or one of these counts changes.
    QString text = StateToUserText(cloudState);
    if (cloudState == CLOUD_DOWNLOAD_META)
        text += QString::number(indexFilesToDownLoad.size());
    else if (cloudState == CLOUD_SYNCING)
        text += QString::number(syncObjects.size());
    {
        QMutexLocker locker(&publishedMutex);
        publishedState = text;
    }
    emit stateStringChanged();
}

void CloudSyncWorker::publishCategory()
{
    const QString text = syncCategoriesMap.value(currentSyncCategory).Name;
    {
        QMutexLocker locker(&publishedMutex);
        publishedCategory = text;
    }
    emit categoryChanged();
}

// ---- categories and folders -------------------------------------------------------

void CloudSyncWorker::initSyncCategories()
{
    // The first text of each entry is shown to the user and is translated. The second names the
    // folder, locally and on the server, and must stay the same in every language, or
    // installations in different languages would use different folders.
    syncCategoriesMap.insert(KITS, {tr("Kits"), QStringLiteral("Kits")});
    syncCategoriesMap.insert(DEVICES, {tr("Devices"), QStringLiteral("Devices")});
    syncCategoriesMap.insert(DATA, {tr("Data"), QStringLiteral("Data")});
}

// Also drops what belongs to one category only: the ids without a description, the downloaded
// records and the note that the folder was created. This happens even if the category stays the
// same, so that a new run starts empty. Whoever still needs downloadedRecords has to copy them
// before.
void CloudSyncWorker::setCurrentCategory(syncCategories category)
{
    const bool changed = category != currentSyncCategory;
    currentSyncCategory = category;
    failedDescriptionIds.clear();
    downloadedRecords.clear();
    createdCategoryDir = false;
    if (changed)
        publishCategory();
}

QString CloudSyncWorker::getLocalCategoryName() const
{
    return syncCategoriesMap.value(currentSyncCategory).Directory;
}

QString CloudSyncWorker::getLocalCategoryFolder() const
{
    // The closing slash is part of the result, because callers append a bare file name.
    return QueltoHelper::getInstance()->getCloudSyncInDir() + getLocalCategoryName() + "/";
}

qint64 CloudSyncWorker::listedSize(const QString& name) const
{
    // Gives -1 for a name without a known length. A listed length of 0 is not stored either, so it
    // comes out as -1 as well.
    return remoteSizes.value(name, -1);
}

QString CloudSyncWorker::getRemoteCategoryFolder() const
{
    return "/" + Helper::getInstance()->getSessionName() + "/" + getLocalCategoryName() + "/";
}

// File ending that a record of the current category has. An empty result means that none could be
// found out, and belongsToCategory then lets every record pass.
QString CloudSyncWorker::getCategoryRecordEnding() const
{
    switch (currentSyncCategory) {
    case DATA:
        return QStringLiteral("nxm");
    case DEVICES:
        return QStringLiteral("nxd");
    case KITS: {
        const KitEditions::KitClass kitClass = KitEditions::runningKitClass();
        if (kitClass.create == nullptr)
            return QString();
        // The ending can only be asked of an object, so a kit of the running class is created for
        // this question and deleted again.
        Kit* kit = kitClass.create();
        const QString ending = kit->fileEnding();
        delete kit;
        return ending;
    }
    }
    return QString();
}

void CloudSyncWorker::noteDownloadedRecord(quint64 id, const QString& recordFile)
{
    // The list grows during one category and is read by the reload methods when that category
    // ends.
    downloadedRecords.append(qMakePair(id, recordFile));
}

// Empties the incoming and outgoing folders at the start of a run. indexDownLoadComplete takes
// each JSON file it finds below the incoming folder for a description on the server, so files left
// from an earlier run would bring back objects that are gone. Creating "Data/" also brings back
// the folder above it.
void CloudSyncWorker::clearCache()
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    for (const QString& folder : {helper->getCloudSyncInDir(), helper->getCloudSyncOutDir()}) {
        QDir(folder).removeRecursively();
        helper->assureDirectoryExists(folder + "Data/");
    }
}

QString CloudSyncWorker::StateToText(CloudStates state)
{
    // valueToKey returns null for a number that is not in the enum; the log then shows the number
    // itself.
    const char* key = QMetaEnum::fromType<CloudStates>().valueToKey(state);
    return key ? QString::fromLatin1(key) : QString::number(int(state));
}

// Texts for the user, in contrast to StateToText, whose names go to the log. Those for
// CLOUD_DOWNLOAD_META and CLOUD_SYNCING must keep their open end, because publishState appends a
// count to them.
QString CloudSyncWorker::StateToUserText(CloudStates state)
{
    switch (state) {
    case CLOUD_IDLE:
        return tr("Cloud idle");
    case CLOUD_ASSURE_SESSION_DIR:
        return tr("Sync: Checking remote Session");
    case CLOUD_CREATE_SESSION_DIR:
        return tr("Sync: Creating remote Session");
    case CLOUD_SESSION_DIR_EXISTS:
        return tr("Sync: Remote Session exists");
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY:
        return tr("Sync: Checking remote data folder");
    case CLOUD_CREATE_CATEGORY_REMOTE:
        return tr("Sync: Creating remote data folder");
    case CLOUD_LIST_CATEGORY_REMOTE:
        return tr("Sync: Listing remote items");
    case CLOUD_DOWNLOAD_META:
        return tr("Sync: Download remote index, items left: ");
    case CLOUD_MERGE_META:
        return tr("Sync: Merging indexes");
    case CLOUD_SYNCING:
        return tr("Sync: In progress, items left: ");
    case CLOUD_CREDENTIALS_WRONG:
        return tr("Error: Failed to log in, wrong credentials?");
    }
    return QString();
}

// ---- start, readiness and reachability ----------------------------------------------

void CloudSyncWorker::init()
{
    transition(CLOUD_IDLE);
    // The null checks let init run again, for instance when the thread is restarted, without
    // creating the helpers twice.
    if (pingProcess == nullptr) {
        pingProcess = new QProcess(this);
        connect(pingProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &CloudSyncWorker::pingFinished, Qt::UniqueConnection);
    }
    if (dav == nullptr) {
        dav = new QWebdav(this);
        dirParser = new QWebdavDirParser(this);
        connect(dirParser, &QWebdavDirParser::finished, this, &CloudSyncWorker::printList, Qt::UniqueConnection);
        connect(dirParser, &QWebdavDirParser::errorChanged, this, &CloudSyncWorker::printError, Qt::UniqueConnection);
        connect(dav, &QWebdav::errorChanged, this, &CloudSyncWorker::printError, Qt::UniqueConnection);
        connect(dav, &QNetworkAccessManager::finished, this, &CloudSyncWorker::replyFinished, Qt::UniqueConnection);
        connect(dav, &QWebdav::certificateRefused, this, &CloudSyncWorker::noteRefusedCertificate,
                Qt::UniqueConnection);
        connect(
            dav, &QWebdav::currentBytesTransferredChanged, this,
            [this] {
                {
                    QMutexLocker locker(&publishedMutex);
                    // Progress is read from dav here, on the worker's thread, and only the copy is
                    // handed to other threads.
                    publishedProgress = dav->getProgress();
                }
                emit progressChanged();
            },
            Qt::UniqueConnection);
    }
    if (pingTimer == nullptr) {
        pingTimer = new QTimer(this);
        connect(pingTimer, &QTimer::timeout, this, &CloudSyncWorker::checkConnectivity, Qt::UniqueConnection);
    }
    pingTimer->start(pingInterval.loadRelaxed());
    checkStart();
}

void CloudSyncWorker::setPingInterval(int milliseconds)
{
    // An atomic value, so this may be called from any thread. A running timer keeps its interval;
    // the new one is used when init or setEnabled starts the timer next. Values below 1 are raised
    // to 1.
    pingInterval.storeRelaxed(qMax(1, milliseconds));
}

void CloudSyncWorker::setTransferTimeout(int milliseconds)
{
    // Takes effect with the next setupDavConnection, at the latest when the next run starts.
    transferTimeout.storeRelaxed(qMax(1, milliseconds));
}

// Checks a name before it becomes an argument of ping. A leading "-" would be read as an option,
// and a "/" points to a path or a full URL. A colon is let through on purpose of the port:
// "nas:8080" passes, and setupDavConnection separates the port afterwards.
bool CloudSyncWorker::isPingableHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith('-') || host.contains('/'))
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.isNull())
            return false;
    }
    return true;
}

// Reads the settings anew and passes them to dav and the listing parser. It runs at each readiness
// check and at the start of each run, so changed settings need no restart. Before init, dav and
// dirParser are still null and only the fields are filled.
void CloudSyncWorker::setupDavConnection()
{
    Helper* helper = Helper::getInstance();
    const bool https = helper->getSetting("CloudSync/UseHTTPS").toBool();
    const QString user = helper->getSetting("CloudSync/User").toString();
    const QString password = helper->getSetting("CloudSync/Password", true).toString();
    remoteUrl = helper->getSetting("CloudSync/AddressFTP").toString().trimmed();

    // The setting names the host, optionally followed by ":" and a port.
    pingHost = remoteUrl;
    remotePort = 0;
    // The scheme is put in front only so that QUrl can separate host and port; whether HTTPS is
    // used depends on the setting. "nas:8080" gives the host "nas" and port 8080, and "nas" alone
    // gives port 0.
    const QUrl url(QStringLiteral("http://") + remoteUrl);
    // If the setting does not pass, pingHost keeps the whole text and the port stays 0.
    // checkConnectivity then declines to ping it and logs that.
    if (isPingableHost(remoteUrl) && url.isValid() && !url.host().isEmpty()) {
        pingHost = url.host();
        remotePort = qMax(0, url.port(0));
    }
    plainHttp = !https;
    trustedCertificate = helper->getSetting("CloudSync/TrustedCertificateSha256").toString().trimmed();
    if (dirParser != nullptr) {
        bool ok = false;
        const qint64 maxListing = helper->getSetting("CloudSync/MaxListingBytes").toLongLong(&ok);
        dirParser->setMaxBytes(ok && maxListing > 0 ? maxListing : kDefaultMaxListingBytes);
    }
    if (dav != nullptr) {
        // A server that stops answering would hold the run and its lock for ever.
        dav->setTransferTimeout(transferTimeout.loadRelaxed());
        dav->setConnectionSettings(https ? QWebdav::HTTPS : QWebdav::HTTP, pingHost, QString::fromLatin1(kRootPath),
                                   user, password, remotePort, QString(), QString());
        dav->setTrustedCertificateSha256(trustedCertificate);
    }
}

void CloudSyncWorker::initHandles()
{
    currentDownloadHandle = nullptr;
    currentMkDirHandle = nullptr;
}

// Brings isEnabled into line with the setting and refreshes the connection data. It starts no run,
// and switching the setting off does not stop one under way; it only makes autoSync decline the
// next.
void CloudSyncWorker::checkStart()
{
    qCDebug(quCloud).noquote() << "Cloud: checkStart()";
    const bool enabled = Helper::getInstance()->getSetting("CloudSync/Enabled").toBool();
    setupDavConnection();
    // Reachability is the run's own first request: a host that drops ping
    // (or a machine without ping) is synced all the same.
    if (!enabled) {
        isEnabled = false;
        return;
    }
    if (isEnabled)
        return;
    isEnabled = true;
    // During a run the handles must stay, since replyFinished recognises the awaited replies by
    // them.
    if (cloudState == CLOUD_IDLE)
        initHandles();
    qCDebug(quCloud).noquote() << "Cloud: Ready()";
}

// The argument governs only the ping timer. isEnabled comes from the setting CloudSync/Enabled,
// which checkStart reads, so the setting has to be stored before this call.
void CloudSyncWorker::setEnabled(bool enabled)
{
    if (pingTimer != nullptr) {
        if (enabled) {
            pingTimer->start(pingInterval.loadRelaxed());
            checkConnectivity();
        } else {
            pingTimer->stop();
        }
    }
    checkStart();
}

void CloudSyncWorker::checkConnectivity()
{
    // One ping at a time: a tick that comes while the last one is still running is left out.
    if (pingProcess == nullptr || pingProcess->state() != QProcess::NotRunning)
        return;
    if (remoteUrl.isEmpty())
        setupDavConnection();
    if (!isPingableHost(pingHost)) {
        qCWarning(quCloud).noquote() << "Cloud host" << pingHost << "is not pinged: not a plain host name";
        if (isOnline)
            onlineStateChanged(false);
        return;
    }
    // The arguments go to ping as a list without a shell in between. On Linux, -c1 sends a single
    // request and -w3 ends the program after three seconds at the latest.
    pingProcess->start(QStringLiteral("ping"), {QStringLiteral("-c1"), QStringLiteral("-w3"), pingHost});
}

void CloudSyncWorker::pingFinished(int exitCode, QProcess::ExitStatus status)
{
    // A ping that crashed counts as not reached, whatever its exit code says.
    const bool reached = status == QProcess::NormalExit && exitCode == 0;
    qCDebug(quCloud).noquote() << "Cloud ping of" << pingHost << "finished with exit code" << exitCode;
    if (isOnline && !reached)
        onlineStateChanged(false);
    else if (!isOnline && reached)
        onlineStateChanged(true);
}

// Publishes the new state and signals only on a change. The result is for display: autoSync looks
// at isEnabled, not at isOnline.
void CloudSyncWorker::onlineStateChanged(bool online)
{
    qCDebug(quCloud).noquote() << "Cloud online state changed. is online: " << online;
    const bool changed = online != isOnline;
    isOnline = online;
    if (changed) {
        {
            QMutexLocker locker(&publishedMutex);
            publishedOnline = online;
        }
        emit onlineChanged();
    }
    checkStart();
}

// ---- a run ----------------------------------------------------------------------------

void CloudSyncWorker::autoSync()
{
    if (!isEnabled) {
        qCDebug(quCloud).noquote() << "Cloud sync not ready, aborting sync";
        return;
    }
    // Clearing the queue now would drop objects whose requests are in flight.
    if (cloudState != CLOUD_IDLE && cloudState != CLOUD_CREDENTIALS_WRONG) {
        qCDebug(quCloud).noquote() << "Cloud sync already running in state" << StateToText(cloudState)
                                   << ", request ignored";
        return;
    }
    // The settings may have changed since the last check (a mended password).
    setupDavConnection();
    // Told once per run, not at every readiness check.
    if (plainHttp)
        qCWarning(quCloud).noquote() << "Cloud connection without HTTPS: user name and password travel unencrypted to"
                                     << pingHost;
    // All remains of the last run go before the first transition, because that one already sends a
    // request and its answers must meet empty queues and an empty cache.
    clearStates();
    clearCache();
    currentRun = RunSummary();
    mkdirFailure.clear();
    createdSessionDir = false;
    setCurrentCategory(KITS);
    // Coming from CLOUD_IDLE this locks syncMutex. After CLOUD_CREDENTIALS_WRONG the lock is still
    // held from the earlier run, and transition does not take it a second time.
    transition(CLOUD_ASSURE_SESSION_DIR);
}

void CloudSyncWorker::clearStates()
{
    for (CloudSyncObject* object : qAsConst(syncObjects))
        object->deleteLater();
    syncObjects.clear();
    indexFilesToDownLoad.clear();
    remoteSizes.clear();
    initHandles();
    for (QSaveFile* file : qAsConst(downloadFiles))
        delete file;
    downloadFiles.clear();
    publishState();
}

// Enters a state and starts its work. The usual path is the root listing, the session listing, the
// category listing, one pass of CLOUD_DOWNLOAD_META per description, the merge and the syncing;
// the two creating states come in between when a folder is missing. Each further category begins
// again at the session listing. syncMutex is locked on leaving CLOUD_IDLE and unlocked on
// returning to it. States that need no answer from the server call this method again from within.
void CloudSyncWorker::transition(CloudStates newState)
{
    const CloudStates oldState = cloudState;
    qCDebug(quCloud).noquote() << "CloudSyncWorker Transition. OldState: " << StateToText(oldState)
                               << " new State: " << StateToText(newState)
                               << " SyncCategory: " << int(currentSyncCategory);
    // Without this case init would reach the branch for the end of a run, which publishes a
    // summary and unlocks a mutex that nobody has locked.
    if (oldState == CLOUD_IDLE && newState == CLOUD_IDLE) {
        publishState();
        return;
    }
    if (oldState == CLOUD_IDLE)
        syncMutex.lock();
    if (newState == CLOUD_IDLE) {
        qCDebug(quCloud).noquote() << "COMPLETE: CloudSync is complete. ";
        // After refused credentials the summary has already been published on entering that state.
        if (oldState != CLOUD_CREDENTIALS_WRONG)
            finishRunSummary();
        syncMutex.unlock();
        emit syncComplete();
        cloudState = CLOUD_IDLE;
        publishState();
        return;
    }

    // Set before the work starts, since nested transitions, workQueue and publishState all read
    // it.
    cloudState = newState;
    const QString session = Helper::getInstance()->getSessionName();
    switch (newState) {
    case CLOUD_ASSURE_SESSION_DIR:
        qCDebug(quCloud).noquote() << "Cloud: DAV List Root";
        // The answer comes through printList. If no listing was started, nothing would carry the
        // run on and the lock would stay held, so the run ends here.
        if (!dirParser->listDirectory(dav, QStringLiteral("/"))) {
            endRun(QStringLiteral("Cloud sync ends: a listing could not be started"));
            return;
        }
        break;
    case CLOUD_CREATE_SESSION_DIR:
        qCDebug(quCloud).noquote() << " Creating session dir: "
                                   << "/" + session;
        createdSessionDir = true;
        currentMkDirHandle = dav->mkdir("/" + session);
        break;
    case CLOUD_SESSION_DIR_EXISTS:
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        return; // the nested transition published the state reached
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY:
        qCDebug(quCloud).noquote() << "Cloud: DAV List " + ("/" + session + "/");
        if (!dirParser->listDirectory(dav, "/" + session + "/")) {
            endRun(QStringLiteral("Cloud sync ends: a listing could not be started"));
            return;
        }
        break;
    case CLOUD_CREATE_CATEGORY_REMOTE:
        qCDebug(quCloud).noquote() << " Creating Item dir: "
                                   << "/" + session + "/" + getLocalCategoryName();
        createdCategoryDir = true;
        currentMkDirHandle = dav->mkdir("/" + session + "/" + getLocalCategoryName());
        break;
    case CLOUD_LIST_CATEGORY_REMOTE:
        qCDebug(quCloud).noquote() << "Cloud: DAV List " + getRemoteCategoryFolder();
        if (!dirParser->listDirectory(dav, getRemoteCategoryFolder())) {
            endRun(QStringLiteral("Cloud sync ends: a listing could not be started"));
            return;
        }
        break;
    case CLOUD_DOWNLOAD_META:
        if (indexFilesToDownLoad.isEmpty()) {
            transition(CLOUD_MERGE_META);
            return;
        } else {
            // Only one description is under way at a time; replyFinished enters this state again
            // after each. The name leaves the set before the request, so with 3 descriptions
            // listed the first text shown says 2 left.
            const QString name = *indexFilesToDownLoad.begin();
            indexFilesToDownLoad.remove(name);
            downloadIndexFile(name);
        }
        break;
    case CLOUD_MERGE_META:
        qCDebug(quCloud).noquote() << "Cloud: Merge Meta Data now";
        // The state changes before the merge, because workQueue does nothing outside CLOUD_SYNCING
        // and publishState would not count the queue. The remote descriptions are queued first and
        // the local objects are then joined to them.
        transition(CLOUD_SYNCING);
        indexDownLoadComplete();
        autoSyncLocalToRemote();
        return;
    case CLOUD_CREDENTIALS_WRONG:
        // The run is over and its summary is published, but the state stays so that the user keeps
        // seeing the error. The lock stays held as well; autoSync accepts this state and begins
        // anew from it.
        currentRun.runFailure = tr("the server refused the user name or password");
        noteFailure(int(QWebdav::FailureKind::Credentials), currentRun.runFailure);
        finishRunSummary();
        break;
    case CLOUD_SYNCING:
    case CLOUD_IDLE:
        break;
    }
    publishState();
}

// Ends the whole run for a reason that concerns all categories. The most precise reason known is
// reported: a failed listing first, then a folder that could not be created, and otherwise the
// warning itself. It has to be noted before the transition, which publishes the summary.
void CloudSyncWorker::endRun(const QString& warning)
{
    qCWarning(quCloud).noquote() << warning;
    int kind = int(QWebdav::FailureKind::ServerAnswer);
    QString reason = warning;
    if (dirParser != nullptr && dirParser->listingFailed()) {
        kind = int(dirParser->failureKind());
        reason = dirParser->failureReason();
    } else if (!mkdirFailure.isEmpty()) {
        kind = mkdirFailureKind;
        reason = mkdirFailure;
    }
    currentRun.runFailure = reason;
    noteFailure(kind, reason);
    transition(CLOUD_IDLE);
}

// Gives up one category and goes on with the next. The reason becomes runFailure only if none is
// set, so the summary names the first category that failed. Objects without an id are not counted
// as skipped, just as they are not offered for syncing.
void CloudSyncWorker::endCategory(const QString& warning)
{
    qCWarning(quCloud).noquote() << warning;
    // Its local objects were neither sent nor compared.
    for (Storable* storable : localObjects()) {
        if (storable != nullptr && storable->getId() != 0)
            ++currentRun.skipped;
    }
    const QString reason = dirParser != nullptr && dirParser->listingFailed() ? dirParser->failureReason() : warning;
    noteFailure(dirParser != nullptr && dirParser->listingFailed() ? int(dirParser->failureKind())
                                                                  : int(QWebdav::FailureKind::ServerAnswer),
                reason);
    if (currentRun.runFailure.isEmpty())
        currentRun.runFailure = reason;
    checkNextCategory();
}

// True for a name that stays within its folder when appended to a path. "1a.json" passes; "",
// "..", "a/b" and "a\b" do not.
bool CloudSyncWorker::isPlainSegment(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains('/')
           && !name.contains('\\') && !name.contains(QChar(0));
}

// Called when a listing has finished; what it means depends on the state that asked for it. In a
// state that awaits no listing it changes nothing, so a late answer cannot move a run that has
// already ended.
void CloudSyncWorker::printList()
{
    qCDebug(quCloud).noquote() << " PrintList in State: " << StateToText(cloudState);
    const bool failed = dirParser->listingFailed();
    const QList<QWebdavItem> items = failed ? QList<QWebdavItem>() : dirParser->getList();
    const QString session = Helper::getInstance()->getSessionName();

    switch (cloudState) {
    case CLOUD_ASSURE_SESSION_DIR: {
        if (failed) {
            endRun(QStringLiteral("Cloud sync ends: the root folder of the server could not be listed"));
            return;
        }
        for (const QWebdavItem& item : items) {
            if (item.isDir() && item.name() == session) {
                qCDebug(quCloud).noquote() << "session directory exists: " + item.name();
                qCDebug(quCloud).noquote() << " cloud: Session dir exists ";
                transition(CLOUD_SESSION_DIR_EXISTS);
                return;
            }
        }
        qCDebug(quCloud).noquote() << " cloud: Session dir does not exist";
        if (createdSessionDir) {
            endRun(QStringLiteral("Cloud sync ends: the session folder is still missing after its creation"));
            return;
        }
        transition(CLOUD_CREATE_SESSION_DIR);
        return;
    }
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY: {
        if (failed) {
            endRun(QStringLiteral("Cloud sync ends: the session folder of the server could not be listed"));
            return;
        }
        const QString directory = getLocalCategoryName();
        for (const QWebdavItem& item : items) {
            qCDebug(quCloud).noquote() << " item is dir? " << item.isDir() << " name: " << item.name();
            if (item.isDir() && item.name() == directory) {
                qCDebug(quCloud).noquote() << "category directory exists: " << directory;
                qCDebug(quCloud).noquote() << " cloud: Category dir exists: " << directory;
                transition(CLOUD_LIST_CATEGORY_REMOTE);
                return;
            }
        }
        qCDebug(quCloud).noquote() << " cloud: category dir does not exist";
        // Creating the folder leads back to this listing. The flag allows one attempt per
        // category; without it a creation that has no effect would be repeated for ever.
        if (createdCategoryDir) {
            endRun(QStringLiteral("Cloud sync ends: the folder ") + directory
                   + QStringLiteral(" is still missing after its creation"));
            return;
        }
        transition(CLOUD_CREATE_CATEGORY_REMOTE);
        return;
    }
    case CLOUD_LIST_CATEGORY_REMOTE: {
        if (failed) {
            // An empty list would make every remote object look absent.
            endCategory(QStringLiteral("Cloud sync skips the category ") + getLocalCategoryName()
                        + QStringLiteral(": its folder could not be listed"));
            return;
        }
        // Sizes belong to one folder, so those of the category before are dropped.
        remoteSizes.clear();
        for (const QWebdavItem& item : items) {
            const QString name = item.name();
            qCDebug(quCloud).noquote() << "Remote Data Item: " + name;
            // A listing without a length gives 0: that says nothing.
            if (!item.isDir() && item.size() > 0 && item.size() <= quint64(std::numeric_limits<qint64>::max()))
                remoteSizes.insert(name, qint64(item.size()));
            // The name is appended to the local folder later on. One such as "../a.json" would put
            // the file outside it.
            if (!isPlainSegment(name)) {
                qCWarning(quCloud).noquote() << "Cloud sync skips the remote item" << name << ": not a plain file name";
                continue;
            }
            // At least one character must stand before ".json", since the id is read from there:
            // "1a.json" is taken and ".json" is not.
            if (name.indexOf(QLatin1String(".json")) > 0)
                indexFilesToDownLoad.insert(name);
        }
        // With no description in the folder this goes straight on to the merge, and the queue then
        // holds local objects only.
        transition(CLOUD_DOWNLOAD_META);
        return;
    }
    default:
        return;
    }
}

// Receives the errors of both dav and the listing parser. Only the authentication message changes
// the state; other errors reach the run through the finished listing or reply they belong to.
void CloudSyncWorker::printError(QString error)
{
    qCDebug(quCloud).noquote() << "Cloud WebDav::errorMsg " + error + " code: " << (dav ? int(dav->getLastError()) : 0);
    if (error == QLatin1String(kAuthenticationMessage) && cloudState != CLOUD_IDLE)
        transition(CLOUD_CREDENTIALS_WRONG);
}

void CloudSyncWorker::downloadIndexFile(const QString& name)
{
    const QString remotePath = getRemoteCategoryFolder() + name;
    const QString localPath = getLocalCategoryFolder() + name;
    QueltoHelper::getInstance()->assureDirectoryExists(getLocalCategoryFolder());
    // QSaveFile writes to a temporary file and gives it the final name only on commit. A download
    // that breaks off therefore leaves no half description for indexDownLoadComplete to read.
    auto* file = new QSaveFile(localPath);
    qCDebug(quCloud).noquote() << " Downloading Meta File: " << remotePath << " to: " << localPath;
    if (!file->open(QIODevice::WriteOnly)) {
        // Without a request the run would wait for ever: count it as failed.
        qCWarning(quCloud).noquote() << "Cloud sync could not open" << localPath << "for the description" << name;
        delete file;
        bool ok = false;
        // The id is the part of the name before the first dot, in base 16: "1a2b.json" gives 6699.
        // A name that is no number has no id to be marked.
        const quint64 id = name.section('.', 0, 0).toULongLong(&ok, 16);
        if (ok)
            failedDescriptionIds.insert(id);
        // Goes on with the next description from the event loop. This method was called from
        // within transition, and a direct call would nest one level deeper for each file that
        // cannot be opened.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (cloudState == CLOUD_DOWNLOAD_META)
                    transition(CLOUD_DOWNLOAD_META);
            },
            Qt::QueuedConnection);
        return;
    }
    // The reply is both the handle that replyFinished waits for and the key under which it finds
    // the file again.
    currentDownloadHandle = dav->get(remotePath, file, 0, listedSize(name), kMaxDescriptionBytes);
    downloadFiles.insert(currentDownloadHandle, file);
}

// Reads one description. `valid` says only that the bytes are a JSON object; a missing or
// unreadable field becomes 0, so the caller has to check the id itself. `error` may be null.
CloudSyncWorker::IndexEntry CloudSyncWorker::parseIndexBytes(const QByteArray& bytes, QString* error)
{
    IndexEntry entry;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a JSON object");
        return entry;
    }
    const QJsonObject object = document.object();
    entry.id = numberField(object, "Id", 16);
    entry.changeTime = numberField(object, "LocalChangeTime", 10);
    // Only the low 8 bits are kept: "258" becomes 2.
    entry.state = quint8(numberField(object, "State", 10) & 0xff);
    entry.valid = true;
    return entry;
}

CloudSyncWorker::IndexEntry CloudSyncWorker::parseIndexFile(const QString& fileName)
{
    QFile file(fileName);
    // A huge one is not read whole.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDescriptionBytes) {
        qCWarning(quCloud).noquote() << "Error parsing file from cloud: " << fileName
                                     << "cannot be read or is too large";
        return IndexEntry();
    }
    QString error;
    const IndexEntry entry = parseIndexBytes(file.readAll(), &error);
    if (!entry.valid)
        qCWarning(quCloud).noquote() << "Error parsing file from cloud: " + error;
    return entry;
}

// Turns the fetched descriptions into sync objects without a local side. An id whose description
// failed also gets one, marked as failed: with no entry at all, a local object of that id would
// look as if the server did not have it.
void CloudSyncWorker::indexDownLoadComplete()
{
    const QString folder = getLocalCategoryFolder();
    qCDebug(quCloud).noquote() << "---CloudSync browsing local files in directory: " + folder + "---";
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String(".json")))
            continue;
        const IndexEntry entry = parseIndexFile(path);
        // A broken description names no object; the local object of that id
        // reads the same file and ends in an error by itself.
        if (!entry.valid || entry.id == 0)
            continue;
        // mergeSyncObject takes over the new object and either queues it or deletes it.
        mergeSyncObject(new CloudSyncObject(dav, this, entry.id, entry.changeTime, entry.state));
    }
    // Objects whose description could not be fetched: remote side unknown.
    for (quint64 id : qAsConst(failedDescriptionIds)) {
        // The zeros are placeholders here; what counts is the mark set on the next line, which
        // stays when a local object is joined to this one.
        auto* object = new CloudSyncObject(dav, this, id, 0, 0);
        object->setRemoteDescriptionFailed(true);
        mergeSyncObject(object);
    }
}

// Collects the local objects of the current category on the thread that owns them. Only the list
// is copied; the objects still belong to their controller and must not be deleted here. Without a
// controller the list is empty.
QList<Storable*> CloudSyncWorker::localObjects()
{
    QList<Storable*> objects;
    switch (currentSyncCategory) {
    case KITS:
        if (kitModel)
            callOnThreadOf(kitModel, [&] {
                if (QList<Storable*>* list = kitModel->getDataList())
                    objects = *list;
            });
        break;
    case DEVICES:
        if (devManager)
            callOnThreadOf(devManager, [&] {
                for (QueltoteDevice* device : devManager->getAllDevices())
                    objects.append(device);
            });
        break;
    case DATA:
        if (measurementManager)
            callOnThreadOf(measurementManager, [&] {
                for (Measurement* measurement : measurementManager->getMeasurementsOnHost())
                    objects.append(measurement);
            });
        break;
    }
    return objects;
}

bool CloudSyncWorker::belongsToCategory(Storable* storable, const QString& recordEnding)
{
    if (recordEnding.isEmpty())
        return true;
    // A record of another class (a place beside the kits) has no folder of
    // its own on the server: it is not offered.
    storable->lock();
    // The storable is in use on other threads too, so it is locked for this one question.
    const QString ending = storable->fileEnding();
    storable->unlock();
    return ending == recordEnding;
}

void CloudSyncWorker::autoSyncLocalToRemote()
{
    const char* label = currentSyncCategory == KITS      ? " Added KIT sync item to queue: "
                        : currentSyncCategory == DEVICES ? " Added DEVICE sync item to queue: "
                                                         : " Added DATA sync item to queue: ";
    const QString recordEnding = getCategoryRecordEnding();
    for (Storable* storable : localObjects()) {
        // An id of 0 stands for no id, as in the descriptions, and could not be matched with
        // anything on the server.
        if (storable == nullptr || storable->getId() == 0)
            continue;
        if (!belongsToCategory(storable, recordEnding)) {
            qCDebug(quCloud).noquote() << "Cloud sync leaves out" << hex(storable->getId()) << ": not a record of"
                                       << getLocalCategoryName();
            continue;
        }
        qCDebug(quCloud).noquote() << label + hex(storable->getId());
        mergeSyncObject(new CloudSyncObject(dav, this, storable));
    }
    QStringList ids;
    for (auto it = syncObjects.cbegin(); it != syncObjects.cend(); ++it)
        ids << hex(it.key());
    qCDebug(quCloud).noquote() << " SyncObjects before working queue:" << ids.join(' ');
    workQueue();
}

// Keeps one object per id in the queue and takes ownership of the one passed in. A remote object
// 1a queued first receives the storable of the local object 1a, so that it knows both sides, and
// the second one is deleted. Of two descriptions with the same id the first stays.
void CloudSyncWorker::mergeSyncObject(CloudSyncObject* object)
{
    const quint64 id = object->getID();
    CloudSyncObject* queued = syncObjects.value(id);
    if (queued == nullptr) {
        syncObjects.insert(id, object);
        publishState();
        return;
    }
    if (queued->getSyncObject() == nullptr && object->getSyncObject() != nullptr)
        queued->setSyncObject(object->getSyncObject());
    object->deleteLater();
}

// Works the queue from the front, one object at a time. Finished objects are counted and removed
// until an unfinished one is found and started; its syncDone calls this method again. Once the
// queue is empty the next category follows.
void CloudSyncWorker::workQueue()
{
    if (cloudState != CLOUD_SYNCING)
        return;
    qCDebug(quCloud).noquote() << "CloudSync work Queue. SyncObjects: " << syncObjects.size();
    while (!syncObjects.isEmpty()) {
        CloudSyncObject* first = syncObjects.first();
        const CloudSyncObject::SyncStates state = first->getState();
        if (state == CloudSyncObject::SYNCED || state == CloudSyncObject::SYNC_ERROR) {
            qCDebug(quCloud).noquote() << " Remove sync item from queue: " + hex(first->getID());
            if (state == CloudSyncObject::SYNCED) {
                ++currentRun.synced;
            } else {
                ++currentRun.failed;
                const QWebdav::Failure why = first->getFailure();
                // An object may end in an error without giving a reason; the summary then says
                // "unknown error" and does not stay blank.
                noteFailure(int(why.kind), why.failed() ? why.text : tr("unknown error"));
            }
            syncObjects.erase(syncObjects.begin());
            first->deleteLater();
            publishState();
            continue;
        }
        // Queued, so that an object is not removed from within its own signal and the calls do not
        // nest. Unique, because an object that is still unfinished when it reports comes through
        // here again. The connection precedes synchronize, which may report its end at once.
        connect(first, &CloudSyncObject::syncDone, this, &CloudSyncWorker::workQueue,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        first->synchronize();
        return;
    }
    checkNextCategory();
}

void CloudSyncWorker::checkNextCategory()
{
    qCDebug(quCloud).noquote() << "Checking next category, current: " << int(currentSyncCategory);
    // The categories follow in the fixed order kits, devices, data. Records that came down are
    // handed to their owners before the change, and after data the run ends.
    switch (currentSyncCategory) {
    case KITS:
        if (kitModel)
            QMetaObject::invokeMethod(kitModel, "reloadStorables", Qt::QueuedConnection);
        setCurrentCategory(DEVICES);
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        return;
    case DEVICES:
        // Only the downloaded records are read again: a reload of the whole
        // registry would drop every link, stream and upload under way.
        reloadDownloadedDevices();
        // Only after the reload, because this call empties downloadedRecords.
        setCurrentCategory(DATA);
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        return;
    case DATA:
        reloadDownloadedMeasurements();
        transition(CLOUD_IDLE);
        return;
    }
}

void CloudSyncWorker::reloadDownloadedDevices()
{
    if (downloadedRecords.isEmpty() || !devManager)
        return;
    // The call below runs later on the manager's thread, when downloadedRecords has been emptied
    // for the next category. It therefore works on its own copy and does not use the worker at
    // all.
    const QList<QPair<quint64, QString>> records = downloadedRecords;
    DeviceManager* manager = devManager;
    QMetaObject::invokeMethod(
        manager,
        [manager, records] {
            for (const auto& record : records) {
                // A device already known is read again in place, so that others holding it keep a
                // valid pointer. Only an unknown serial leads to a new device, which goes to the
                // manager once its record could be read and is deleted otherwise.
                QueltoteDevice* device = manager->getDeviceBySerial(record.first);
                if (device != nullptr) {
                    if (!device->reloadRecordFromDisk(record.second))
                        qCWarning(quCloud).noquote() << "Cloud sync could not read the device record" << record.second;
                    continue;
                }
                auto* added = new QueltoteDevice();
                if (!added->loadManualFromDisk(record.second)) {
                    qCWarning(quCloud).noquote() << "Cloud sync could not read the device record" << record.second;
                    delete added;
                    continue;
                }
                manager->addDevice(added);
            }
        },
        Qt::QueuedConnection);
}

void CloudSyncWorker::reloadDownloadedMeasurements()
{
    // Works like reloadDownloadedDevices, but prefers the controller's own reload if its meta
    // object lists one.
    if (!measurementManager)
        return;
    // The controller's own reload, where it has one, reads the whole folder.
    if (measurementManager->metaObject()->indexOfMethod("reloadStorables()") >= 0) {
        QMetaObject::invokeMethod(measurementManager, "reloadStorables", Qt::QueuedConnection);
        return;
    }
    if (downloadedRecords.isEmpty())
        return;
    // Copied for the queued call, which may run only after the next run has emptied the list.
    const QList<QPair<quint64, QString>> records = downloadedRecords;
    MeasurementController* controller = measurementManager;
    QMetaObject::invokeMethod(
        controller,
        [controller, records] {
            for (const auto& record : records) {
                Measurement* measurement = nullptr;
                for (Measurement* m : controller->getMeasurementsOnHost()) {
                    if (m->getId() == record.first) {
                        measurement = m;
                        break;
                    }
                }
                if (measurement != nullptr) {
                    if (!measurement->reloadRecordFromDisk(record.second))
                        qCWarning(quCloud).noquote()
                            << "Cloud sync could not read the measurement record" << record.second;
                    continue;
                }
                auto* added = new Measurement(controller, 0);
                // The mode has to be set before the record is loaded, since it decides what the
                // loading reads.
                added->setLoadMode(Storable::MetaDataOnly);
                if (!added->loadManualFromDisk(record.second)) {
                    qCWarning(quCloud).noquote() << "Cloud sync could not read the measurement record" << record.second;
                    delete added;
                    continue;
                }
                controller->addMeasurementOnHost(added);
            }
        },
        Qt::QueuedConnection);
}

// Receives every finished reply of dav. The queued objects see it first, and then it is compared
// with the two handles of the worker itself: a folder being created or a description being
// fetched.
void CloudSyncWorker::replyFinished(QNetworkReply* reply)
{
    // Works on a copy of the list, so that a change of the queue during these calls does not
    // disturb the loop.
    const QList<CloudSyncObject*> objects = syncObjects.values();
    for (CloudSyncObject* object : objects)
        object->replyFinished(reply);
    qCDebug(quCloud).noquote() << " Reply finished: " << reply;

    // An idle handle is null, so the second test keeps a null reply from matching it.
    if (reply == currentMkDirHandle && reply != nullptr) {
        currentMkDirHandle = nullptr;
        const QWebdav::Failure why = dav->failureOf(reply);
        if (why.failed()) {
            // A failed creation is only remembered. The listing that follows decides, since WebDAV
            // servers also answer with an error when the folder already exists; endRun uses this
            // text if it is still missing.
            mkdirFailure = QStringLiteral("creating a folder: ") + why.text;
            mkdirFailureKind = int(why.kind);
        }
        reply->deleteLater();
        if (cloudState == CLOUD_CREATE_SESSION_DIR) {
            // The session listing that follows tells whether the folder exists now.
            transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        } else if (cloudState == CLOUD_CREATE_CATEGORY_REMOTE) {
            transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        }
        return;
    }
    if (reply == currentDownloadHandle && reply != nullptr) {
        currentDownloadHandle = nullptr;
        // Either check is enough: the reply's own error, or a failure that dav noted for this
        // download although the network reported none.
        const bool failed = reply->error() != QNetworkReply::NoError || dav->downloadFailed(reply);
        QSaveFile* file = downloadFiles.take(reply);
        const QString name = file ? file->fileName() : QString();
        qCDebug(quCloud).noquote() << "Deleted Download file: " + name;
        // The name was taken before this, as it is needed below. Deleting a QSaveFile that was not
        // committed discards what it had written.
        delete file;
        reply->deleteLater();
        if (failed) {
            // Without its description the object would look absent remotely.
            bool ok = false;
            const quint64 id = QFileInfo(name).fileName().section('.', 0, 0).toULongLong(&ok, 16);
            // deleteLater takes effect only when control returns to the event loop, so the reply
            // can still be read here.
            const QWebdav::Failure why = dav->failureOf(reply);
            qCWarning(quCloud).noquote() << "Cloud sync could not fetch the description" << QFileInfo(name).fileName()
                                         << ":" << (why.failed() ? why.text : reply->errorString());
            if (ok && id != 0)
                failedDescriptionIds.insert(id);
            // Whatever stands under this name must not be read as a description by
            // indexDownLoadComplete; the id has been marked as failed above.
            QFile::remove(name);
        }
        // Enters the state again for the next description. If the run has meanwhile changed to
        // another state, such as CLOUD_CREDENTIALS_WRONG, a late reply must not set it going
        // again.
        if (cloudState == CLOUD_DOWNLOAD_META) {
            qCDebug(quCloud).noquote() << "Dowloaded Meta File";
            transition(CLOUD_DOWNLOAD_META);
        }
    }
}
