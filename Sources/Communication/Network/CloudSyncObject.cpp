/*
 * Brings one stored object and its copy on the server to the same state. synchronize() enters a
 * state machine in transition(), which compares the two sides and then starts a download, starts
 * an upload or ends. Transfers run asynchronously: their replies are kept in commandHandles, and
 * replyFinished() recognises them there and moves the machine on. An upload sends the archive
 * first and its description second; a download is unpacked in a staging folder and then swapped
 * in, with the old local copy kept. Both end states emit syncDone(), so the receiver has to read
 * the state and the failure to tell them apart.
 */
#include "Communication/Network/CloudSyncObject.h"

#include "Communication/Network/CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Datalayer/ArchiveEntries.h"
#include "Datalayer/Storable.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

// Keys of commandHandles. Each kind of transfer has one slot, so a new transfer of the same kind
// takes the place of the earlier reply.
enum Handles { kZipUpload = 0, kZipDownload = 1, kJsonUpload = 3 };

QString hex(quint64 value)
{
    // Lower case without leading zeros, so 255 gives "ff". File names and archive entries are
    // matched against this form.
    return QString::number(value, 16);
}

// Renames over an existing file in one step (same file system).
bool replaceFile(const QString& from, const QString& to)
{
    // QFile::rename() refuses a target that exists, while the POSIX rename replaces it in one
    // step, so a reader finds either the old record or the new one.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Extracts every entry of `archivePath` below `targetFolder`, refusing the
// whole archive when one entry is unsafe, lies outside the object's own
// record and data folder, or cannot be read completely. On success `record`
// holds the record's stem (the data folder's name).
bool extractChecked(const QString& archivePath, const QString& targetFolder, const QString& hexId, bool stemMayExtend,
                    const QString& ending, QString& stem, QString& failure)
{
    // The destructor closes the archive, so the early returns below need no clean-up of it. Files
    // already extracted stay in the target folder, which the caller has to discard.
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdUnzip)) {
        failure = QStringLiteral("not a readable archive, error %1").arg(zip.getZipError());
        return false;
    }
    // First the names: the record tells which folder the archive may fill.
    QList<QuaZipFileInfo64> entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            failure = QStringLiteral("unreadable entry");
            return false;
        }
        // An empty reason means the entry is accepted. One refused entry ends the whole extraction
        // before anything has been written.
        const QString reason = refusedArchiveEntry(info);
        if (!reason.isEmpty()) {
            failure = QStringLiteral("entry %1 refused: %2").arg(info.name, reason);
            return false;
        }
        entries.append(info);
    }
    // goToNextFile() returns false at the end and on an error alike; the error code tells which
    // one ended the loop.
    if (zip.getZipError() != UNZ_OK) {
        failure = QStringLiteral("damaged archive, error %1").arg(zip.getZipError());
        return false;
    }
    const QString suffix = "." + ending;
    for (const QuaZipFileInfo64& info : entries) {
        const QString name = info.name;
        // The record has to lie at the top level of the archive; a file with the right ending
        // inside a folder is passed over.
        if (name.contains('/') || !name.endsWith(suffix))
            continue;
        const QString base = name.left(name.size() - suffix.size());
        // For the id 1a2b and the ending rec, "1a2b.rec" gives the stem 1a2b. With stemMayExtend
        // "1a2b_x.rec" gives 1a2b_x, but "1a2bc.rec" does not match, because the underscore is
        // required.
        if (base == hexId || (stemMayExtend && base.startsWith(hexId + "_"))) {
            stem = base;
            break;
        }
    }
    // Relies on the caller passing an empty stem; one left from an earlier call would hide a
    // missing record.
    if (stem.isEmpty()) {
        failure = QStringLiteral("no record file %1%2 in the archive").arg(hexId, suffix);
        return false;
    }
    // The declared sizes only bound the work: a file that grows past its
    // declared size is refused while it is written.
    quint64 declared = 0;
    for (const QuaZipFileInfo64& info : entries)
        declared += info.uncompressedSize;
    const qint64 available = QStorageInfo(targetFolder).bytesAvailable();
    // A negative number means the free space is unknown, and the check is then left out.
    if (available >= 0 && declared > quint64(available)) {
        failure = QStringLiteral("the archive declares %1 bytes, more than the %2 free").arg(declared).arg(available);
        return false;
    }
    const QDir target(targetFolder);
    int index = 0;
    // Second pass in archive order: no search by name per entry.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        // The index ties this pass to the entries checked in the first one, so an entry without a
        // checked counterpart is not extracted.
        if (index >= entries.size()) {
            failure = QStringLiteral("the archive changed while it was read");
            return false;
        }
        const QuaZipFileInfo64& info = entries.at(index);
        // Cleaning resolves the dots before the name is compared: "1a2b/./x" becomes "1a2b/x" and
        // is accepted, while "1a2b/../other" becomes "other" and is refused below.
        const QString name = QDir::cleanPath(QString(info.name).replace('\\', '/'));
        // The slash after the stem is needed: without it the folder "1a2bc" would pass as part of
        // 1a2b.
        if (name != stem + suffix && name != stem && !name.startsWith(stem + "/")) {
            failure = QStringLiteral("entry %1 does not belong to the object %2").arg(info.name, stem);
            return false;
        }
        const QString path = target.filePath(name);
        // Tests the name as the archive has it, since cleanPath() has removed the slash that marks
        // a folder.
        if (info.name.endsWith('/')) {
            if (!target.mkpath(name)) {
                failure = "cannot create " + path;
                return false;
            }
            continue;
        }
        // An archive need not list a folder before the files in it, so the folder is made for each
        // file.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            failure = "cannot create the folder of " + path;
            return false;
        }
        // Opens the entry the archive currently stands on, so the loop must not move it before
        // this file is closed.
        QuaZipFile entry(&zip);
        QFile out(path);
        if (!entry.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            failure = "cannot extract " + info.name;
            return false;
        }
        char buffer[64 * 1024];
        bool ok = true;
        quint64 written = 0;
        for (;;) {
            const qint64 got = entry.read(buffer, sizeof(buffer));
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            written += quint64(got);
            // The count is raised before the write, so a chunk that passes the declared size is
            // not written: with 100 bytes declared and 150 read, the entry fails with nothing on
            // disk from that chunk.
            if (written > info.uncompressedSize || out.write(buffer, got) != got) {
                ok = false;
                break;
            }
        }
        entry.close();
        // Closing checks the entry's checksum: a damaged entry fails here.
        if (!ok || entry.getZipError() != UNZ_OK || !out.flush()) {
            failure = "damaged entry " + info.name;
            return false;
        }
    }
    if (zip.getZipError() != UNZ_OK || index != entries.size()) {
        failure = QStringLiteral("damaged archive, error %1").arg(zip.getZipError());
        return false;
    }
    zip.close();
    return true;
}

} // namespace

CloudSyncObject::CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, Storable* storable)
    : syncStorable(storable)
    , dav(dav)
    , worker(worker)
{
    if (storable != nullptr) {
        // Date and state are copied under one lock, so they belong together. They are a snapshot:
        // a later change of the storable is not seen until setSyncObject() is called again.
        storable->lock();
        LocalChangeDate = storable->getLastModification();
        localState = storable->getStorableState();
        storable->unlock();
    }
}

CloudSyncObject::CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, quint64 id, quint64 changeTime, quint8 state)
    : dav(dav)
    , worker(worker)
    , objectId(id)
    , remoteState(state)
{
    RemoteChangeDate = QDateTime::fromSecsSinceEpoch(qint64(changeTime));
    // Empty slots cannot be taken for a finished transfer, because replyFinished() turns a null
    // reply away before it searches.
    for (int handle = 0; handle <= 5; ++handle)
        commandHandles.insert(handle, nullptr);
}

CloudSyncObject::~CloudSyncObject()
{
    // Deleting a QSaveFile that was not committed throws its bytes away and leaves a file already
    // at that path as it was.
    delete ZipDownloadFile;
    delete JsonUploadFile;
    delete ZipUploadFile;
}

void CloudSyncObject::setSyncObject(Storable* storable)
{
    // The remote date and state stay as they are. With a null storable the old local date and
    // state stay too, but the object then takes the download path.
    syncStorable = storable;
    if (storable != nullptr) {
        storable->lock();
        LocalChangeDate = storable->getLastModification();
        localState = storable->getStorableState();
        storable->unlock();
    }
}

Storable* CloudSyncObject::getSyncObject() const
{
    return syncStorable;
}

quint64 CloudSyncObject::getID() const
{
    return syncStorable ? syncStorable->getId() : objectId;
}

CloudSyncObject::SyncStates CloudSyncObject::getState() const
{
    return syncState;
}

QDateTime CloudSyncObject::getLocalChangeDate() const
{
    return LocalChangeDate;
}

void CloudSyncObject::setLocalChangeDate(const QDateTime& date)
{
    LocalChangeDate = date;
}

QDateTime CloudSyncObject::getRemoteChangeDate() const
{
    return RemoteChangeDate;
}

void CloudSyncObject::setRemoteChangeDate(const QDateTime& date)
{
    RemoteChangeDate = date;
}

void CloudSyncObject::setRemoteState(quint8 state)
{
    remoteState = state;
}

void CloudSyncObject::setLocalState(quint8 state)
{
    localState = state;
}

void CloudSyncObject::setRemoteDescriptionFailed(bool failed)
{
    // Has to be set before synchronize(), which reads it in its first state.
    remoteDescriptionFailed = failed;
}

void CloudSyncObject::fail(QWebdav::FailureKind kind, const QString& text, const QString& step)
{
    // The first failure is kept as the cause, and later ones are only logged. The state does not
    // change here: callers move to SYNC_ERROR themselves.
    if (!failure.failed())
        failure = {kind, text};
    qCWarning(quCloud).noquote() << "Cloud sync of" << hexId() << "failed:" << (step.isEmpty() ? text : step + ": " + text);
}

QWebdav::Failure CloudSyncObject::getFailure() const
{
    return failure;
}

QString CloudSyncObject::hexId() const
{
    return hex(getID());
}

QString CloudSyncObject::storableName() const
{
    if (!syncStorable)
        return hexId();
    // The object lives on the screens' thread; its fields are read under its lock.
    syncStorable->lock();
    const QString name = syncStorable->displayName();
    syncStorable->unlock();
    return name;
}

QString CloudSyncObject::describe() const
{
    QString text;
    // The temporary QDebug writes this object's pointer into the text by the end of the statement.
    // The name added below is read under the storable's lock, so transition() calls describe()
    // with that lock released.
    QDebug(&text).nospace() << this;
    if (syncStorable)
        text += storableName() + " " + hexId();
    else
        text += " " + hexId();
    return text;
}

QPair<QString, QString> CloudSyncObject::getInFileNames() const
{
    // The first name is the description, the second the archive. Without a storable both are built
    // from the id in the category's local folder.
    if (syncStorable)
        return syncStorable->getInSyncFileNames();
    const QString stem = worker->getLocalCategoryFolder() + hexId();
    return qMakePair(stem + ".json", stem + ".zip");
}

void CloudSyncObject::synchronize()
{
    // syncDone() can be emitted before this call returns, for instance when both sides are already
    // equal, so the receiver has to be connected beforehand.
    transition(UNCHECKED);
}

quint64 CloudSyncObject::seconds(const QDateTime& date)
{
    // An invalid date, or one before the epoch, becomes 0 and so counts as older than any real
    // change. Fractions are dropped: two changes within the same second compare as equal.
    if (!date.isValid())
        return 0;
    const qint64 value = date.toSecsSinceEpoch();
    return value > 0 ? quint64(value) : 0;
}

void CloudSyncObject::transition(SyncStates newState)
{
    // Set before the work of the state begins, since the steps below may call transition() again
    // and UNCHECKED reads the state they left.
    syncState = newState;
    switch (newState) {
    case UNCHECKED:
        // Both flags are cleared for each run: a description flag left from an earlier run would
        // report SYNCED as soon as the archive was stored.
        dataFileUploaded = false;
        metaFileUploaded = false;
        if (remoteDescriptionFailed) {
            // The remote side is unknown: an upload could overwrite newer data.
            fail(QWebdav::FailureKind::ServerAnswer, QStringLiteral("its remote description could not be fetched"));
            transition(SYNC_ERROR);
            return;
        }
        if (syncStorable) {
            qCDebug(quCloud).noquote() << "UNCHECKED: " + describe();
            // False has two meanings. With no description file the server has no copy, so the
            // object is uploaded; an unreadable description has already moved the state to
            // SYNC_ERROR, and an upload must not follow.
            if (parseRemoteMeta())
                transition(CHECKING);
            else if (syncState != SYNC_ERROR)
                transition(UPLOADING);
        } else {
            // Known only from the server, so there is nothing to compare.
            transition(DOWNLOADING);
        }
        return;
    case CHECKING:
        qCDebug(quCloud).noquote() << "CHECKING: " + describe();
        checkSync();
        return;
    case DOWNLOADING:
        // Only starts the transfer; replyFinished() continues when the answer is there. If the
        // local file cannot be opened, the state is already SYNC_ERROR when this returns.
        loadRemoteData();
        qCDebug(quCloud).noquote() << "DOWNLOADING: " + describe();
        return;
    case UPLOADING: {
        qCDebug(quCloud).noquote() << "UPLOADING: " + describe();
        if (!syncStorable) {
            transition(SYNC_ERROR);
            return;
        }
        bool staged = false;
        // The lock is held only while the files are staged. The transfer then reads the staged
        // files, so the storable can be changed while it runs.
        syncStorable->lock();
        staged = syncStorable->stageForCloudSync();
        syncStorable->unlock();
        if (!staged) {
            fail(QWebdav::FailureKind::LocalDisk, QStringLiteral("it could not be staged for upload"));
            transition(SYNC_ERROR);
            return;
        }
        if (!upload()) {
            fail(QWebdav::FailureKind::LocalDisk, QStringLiteral("its staged file could not be read"));
            transition(SYNC_ERROR);
        }
        return;
    }
    case SYNCED:
        qCDebug(quCloud).noquote() << "SYNCED: " + describe();
        emit syncDone();
        return;
    case SYNC_ERROR:
        qCDebug(quCloud).noquote() << "SYNC_ERROR: " + describe();
        emit syncDone();
        return;
    }
}

bool CloudSyncObject::parseRemoteMeta()
{
    QFile file(getInFileNames().first);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString error;
    constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
    // The size is tested before reading, so an oversized file is not loaded. It yields a default
    // entry with no error text, which the branch below reports as too large.
    const CloudSyncWorker::IndexEntry entry = file.size() > kMaxDescriptionBytes
                                                  ? CloudSyncWorker::IndexEntry()
                                                  : CloudSyncWorker::parseIndexBytes(file.readAll(), &error);
    if (!entry.valid) {
        if (error.isEmpty())
            error = QStringLiteral("description too large");
        fail(QWebdav::FailureKind::ServerAnswer, QStringLiteral("its remote description is unreadable: ") + error);
        transition(SYNC_ERROR);
        return false;
    }
    // Only the date comes from the description; the remote state stays as it was set before.
    RemoteChangeDate = QDateTime::fromSecsSinceEpoch(qint64(entry.changeTime));
    return true;
}

void CloudSyncObject::checkSync()
{
    const quint64 localTime = seconds(LocalChangeDate);
    const quint64 remoteTime = seconds(RemoteChangeDate);
    const QString name = storableName();
    // The state decides before the time. With local state 2 at time 100 and remote state 1 at time
    // 500 the object is uploaded although the remote copy is later, and the log shows -400
    // seconds. Only an equal state and an equal second count as synced.
    if (remoteState < localState || (remoteState == localState && remoteTime < localTime)) {
        qCDebug(quCloud).noquote() << "Cloud Sync object: " + name + "needs a upload. local object"
                                   << qint64(localTime - remoteTime) << "seconds newer. local ts:" << localTime
                                   << "remote ts:" << remoteTime;
        transition(UPLOADING);
    } else if (localState < remoteState || (remoteState == localState && localTime < remoteTime)) {
        qCDebug(quCloud).noquote() << "Cloud Sync object: " + name + "needs a download. remote object"
                                   << qint64(remoteTime - localTime) << "seconds newer. local ts:" << localTime
                                   << "remote ts:" << remoteTime;
        transition(DOWNLOADING);
    } else {
        qCDebug(quCloud).noquote() << "Cloud Sync object: " + name + "is synced";
        transition(SYNCED);
    }
}

void CloudSyncObject::loadRemoteData()
{
    const QString path = getInFileNames().second;
    QueltoHelper::getInstance()->assureDirectoryExists(QFileInfo(path).absolutePath());
    delete ZipDownloadFile;
    // The bytes go to a temporary file until they are committed. That has to happen before
    // replyFinished() handles the reply, because it deletes this object and then opens the archive
    // by its path.
    ZipDownloadFile = new QSaveFile(path);
    if (!ZipDownloadFile->open(QIODevice::WriteOnly)) {
        fail(QWebdav::FailureKind::LocalDisk, QStringLiteral("cannot write ") + path);
        delete ZipDownloadFile;
        ZipDownloadFile = nullptr;
        transition(SYNC_ERROR);
        return;
    }
    const QString name = QFileInfo(path).fileName();
    QNetworkReply* reply =
        dav->get(worker->getRemoteCategoryFolder() + name, ZipDownloadFile, 0, worker->listedSize(name));
    // replyFinished() finds the transfer by this pointer; a reply not stored here would be ignored
    // and the object would stay in DOWNLOADING.
    commandHandles.insert(kZipDownload, reply);
    qCDebug(quCloud).noquote() << " download handle: " << reply;
}

void CloudSyncObject::deleteMeasurement(QString category, QString fileName)
{
    // Kept for the screens' and tools' callers; a download no longer erases
    // first but swaps the new data in (see ExtractIncomingToDataPath).
    const QString base = QFileInfo(fileName).fileName().section('.', 0, 0);
    // An empty base, as from the name ".zip", would make the folder below the category folder
    // itself, and the recursive removal would take every object in it.
    if (base.isEmpty() || base == QLatin1String("..") || category.contains('/') || category.contains(".."))
        return;
    const QString basePath = Helper::getInstance()->getBasePath();
    const QString folder = basePath + "/" + category + "/" + base;
    qCDebug(quCloud).noquote() << "erasing existing measurement: " + folder;
    QDir(folder).removeRecursively();
    QFile::remove(QueltoHelper::getInstance()->getDataPath() + base + ".nxm");
}

// Works in an order that can be undone: unpack to staging, keep the old copy, move the new folder
// in, and replace the record last. Until that last step the old record is in place, and a failure
// moves the old folder back.
bool CloudSyncObject::ExtractIncomingToDataPath(const QString& archivePath)
{
    const QString directory = worker->getLocalCategoryName();
    const QString targetFolder = Helper::getInstance()->getBasePath() + directory + "/";
    const QString ending = syncStorable ? syncStorable->fileEnding() : worker->getCategoryRecordEnding();
    if (ending.isEmpty()) {
        qCWarning(quCloud).noquote() << "Cloud sync cannot extract" << archivePath << ": no record class";
        return false;
    }
    QueltoHelper::getInstance()->assureDirectoryExists(targetFolder);
    // A fresh folder beside the category caches: a failed or hostile archive
    // never touches the object's data.
    QTemporaryDir staging(QueltoHelper::getInstance()->getCloudSyncInDir() + ".extract-XXXXXX");
    // QTemporaryDir removes its folder when it goes out of scope, so each return below also clears
    // the staging files.
    if (!staging.isValid()) {
        qCWarning(quCloud).noquote() << "Cloud sync cannot create a folder to extract" << archivePath;
        return false;
    }
    QString stem;
    QString failure;
    const bool devices = worker->getCurrentCategory() == CloudSyncWorker::DEVICES;
    if (!extractChecked(archivePath, staging.path(), hexId(), devices, ending, stem, failure)) {
        qCWarning(quCloud).noquote() << "Cloud sync refuses the archive" << archivePath << ":" << failure;
        return false;
    }

    const QString newRecord = staging.path() + "/" + stem + "." + ending;
    const QString newFolder = staging.path() + "/" + stem;
    const QString record = targetFolder + stem + "." + ending;
    const QString folder = targetFolder + stem;
    const bool isData = directory == QLatin1String("Data");
    if (isData)
        qCDebug(quCloud).noquote() << "erasing existing measurement: " + folder;

    // The local copy may hold changes never sent: its record and data
    // folder are kept below "CloudSync/Replaced/" (until the user deletes
    // them), and the folder can come back from there when a later step fails.
    const bool hadFolder = QFileInfo(folder).isDir();
    // In "Data" the old folder goes even when the archive brings none, so old data does not stay
    // beside a new record. In the other categories such a folder is left alone.
    const bool replaceFolder = QFileInfo(newFolder).isDir() || isData;
    const bool hadRecord = QFileInfo::exists(record);
    QString kept;
    // Only a folder this run made goes (never an empty path: that is ".").
    const auto dropKept = [&kept] {
        if (!kept.isEmpty())
            QDir(kept).removeRecursively();
    };
    if ((hadFolder && replaceFolder) || hadRecord) {
        const QString keptRoot = Helper::getInstance()->getBasePath() + QStringLiteral("CloudSync/Replaced/");
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        kept = keptRoot + stem + "-" + stamp;
        // A second replacement within the same second gets "-2" after the stamp, the next one
        // "-3", so an earlier kept copy is not overwritten.
        for (int n = 2; QFileInfo::exists(kept); ++n)
            kept = keptRoot + stem + "-" + stamp + "-" + QString::number(n);
        // The record is copied, not moved, so that it stays in its place until replaceFile() puts
        // the new one over it.
        if (!QDir().mkpath(kept) || (hadRecord && !QFile::copy(record, kept + "/" + stem + "." + ending))) {
            qCWarning(quCloud).noquote() << "Cloud sync cannot keep the local copy of" << stem << "in" << kept;
            dropKept();
            return false;
        }
    }
    // Means something only when an old folder is replaced; in that case the block above has set
    // the kept folder.
    const QString aside = kept + "/" + stem;
    if (hadFolder && replaceFolder && !QDir().rename(folder, aside)) {
        qCWarning(quCloud).noquote() << "Cloud sync cannot move" << folder << "aside";
        dropKept();
        return false;
    }
    if (QFileInfo(newFolder).isDir() && !QDir().rename(newFolder, folder)) {
        qCWarning(quCloud).noquote() << "Cloud sync cannot move the downloaded folder to" << folder;
        // The old folder has to go back before dropKept(), which deletes everything in the kept
        // folder.
        if (hadFolder && replaceFolder)
            QDir().rename(aside, folder);
        dropKept();
        return false;
    }
    if (!replaceFile(newRecord, record)) {
        qCWarning(quCloud).noquote() << "Cloud sync cannot replace the record" << record;
        // The old folder comes back; the record was never touched.
        if (hadFolder && replaceFolder) {
            // The new folder already stands at this path and has to be removed first, because the
            // rename back needs the name to be free.
            if (QFileInfo(folder).isDir())
                QDir(folder).removeRecursively();
            QDir().rename(aside, folder);
        }
        dropKept();
        return false;
    }
    if (!kept.isEmpty()) {
        qCWarning(quCloud).noquote() << "Cloud sync replaced the local copy of" << stem << "with the remote one; kept in"
                                     << kept;
        worker->noteReplacedFolder(kept + "/");
    }
    // A device record whose name changed with its address: the old file goes.
    if (syncStorable) {
        const QString oldRecord = syncStorable->getAbsoluteFileName();
        // The first comparison spares the record just put in place, the second a file that lies in
        // another folder.
        if (QFileInfo(oldRecord).absoluteFilePath() != QFileInfo(record).absoluteFilePath()
            && QFileInfo(oldRecord).absolutePath() == QFileInfo(record).absolutePath())
            QFile::remove(oldRecord);
    }
    worker->noteDownloadedRecord(getID(), record);
    return true;
}

bool CloudSyncObject::uploadFile(const QString& localPath, int handle, QFile*& file)
{
    delete file;
    // The file is held in the caller's member and not in a local variable, since the transfer
    // reads from it after this method returns. replyFinished() deletes it.
    file = new QFile(localPath);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(quUpload).noquote() << "Failed to open file: " + localPath + " for reading when trying to upload";
        delete file;
        file = nullptr;
        return false;
    }
    const QString remotePath = worker->getRemoteCategoryFolder() + QFileInfo(localPath).fileName();
    QNetworkReply* reply = dav->put(remotePath, file);
    commandHandles.insert(handle, reply);
    qCDebug(quCloud).noquote() << " upload handle: " << reply;
    return true;
}

bool CloudSyncObject::uploadZip()
{
    if (!uploadFile(syncStorable->getOutSyncFileNames().second, kZipUpload, ZipUploadFile))
        return false;
    qCDebug(quCloud).noquote() << " zip upload handle: " << commandHandles.value(kZipUpload);
    return true;
}

bool CloudSyncObject::uploadMeta()
{
    // Called once the server has stored the archive, so no description is sent for an archive
    // whose upload failed.
    if (!uploadFile(syncStorable->getOutSyncFileNames().first, kJsonUpload, JsonUploadFile))
        return false;
    qCDebug(quCloud).noquote() << " JSON upload handle: " << commandHandles.value(kJsonUpload);
    return true;
}

bool CloudSyncObject::upload()
{
    // Starts the archive only; replyFinished() sends the description after it.
    return uploadZip();
}

void CloudSyncObject::replyFinished(QNetworkReply* reply)
{
    if (reply == nullptr)
        return;
    int handle = -1;
    for (auto it = commandHandles.cbegin(); it != commandHandles.cend(); ++it) {
        if (it.value() == reply) {
            handle = it.key();
            break;
        }
    }
    // A reply that is not in the table belongs to another object or was handled before. It is left
    // untouched and not deleted here.
    if (handle < 0)
        return;
    // Only a 2xx answer counts: a PUT answered by a redirect stored nothing.
    QWebdav::Failure failed = dav->failureOf(reply);
    // A good answer from the server is not enough for a download: the received file is checked as
    // well.
    if (!failed.failed() && handle == kZipDownload && dav->downloadFailed(reply))
        failed = {QWebdav::FailureKind::ServerAnswer, QStringLiteral("the download was incomplete")};
    const bool error = failed.failed();
    if (error)
        fail(failed.kind, failed.text,
             (handle == kZipDownload ? QStringLiteral("download of ") : QStringLiteral("upload of "))
                 + reply->url().fileName());
    // The slot is cleared before the state moves on, so the same reply cannot be handled twice.
    // The reply is deleted later because this method may be running inside one of its signals.
    commandHandles.insert(handle, nullptr);
    reply->deleteLater();

    switch (handle) {
    case kZipDownload: {
        // The path is taken before the file object is deleted, which also closes the file before
        // the archive is opened again for reading.
        const QString name = ZipDownloadFile ? ZipDownloadFile->fileName() : QString();
        qCDebug(quCloud).noquote() << " Delete zipfile Handle " << ZipDownloadFile << " for file: " << name;
        delete ZipDownloadFile;
        ZipDownloadFile = nullptr;
        if (error) {
            transition(SYNC_ERROR);
            return;
        }
        qCDebug(quCloud).noquote() << "Extraction Zip File: " + name;
        if (!ExtractIncomingToDataPath(name)) {
            fail(QWebdav::FailureKind::LocalDisk, QStringLiteral("the downloaded archive could not be put in place"));
            transition(SYNC_ERROR);
            return;
        }
        // The object in memory still holds the old content until its
        // category is read again: its saves must not undo the download.
        if (syncStorable)
            syncStorable->markRecordReplaced();
        transition(SYNCED);
        return;
    }
    case kZipUpload:
        qCDebug(quCloud).noquote() << " Upload Zip File success? " << !error;
        // After the archive only this flag is set, so the test at the end does not yet hold; the
        // description's reply sets the other one and completes the upload.
        dataFileUploaded = !error;
        delete ZipUploadFile;
        ZipUploadFile = nullptr;
        if (error) {
            transition(SYNC_ERROR);
            return;
        }
        if (!uploadMeta()) {
            fail(QWebdav::FailureKind::LocalDisk, QStringLiteral("its staged description could not be read"));
            transition(SYNC_ERROR);
            return;
        }
        break;
    case kJsonUpload:
        qCDebug(quCloud).noquote() << " Upload Meta File success? " << !error;
        metaFileUploaded = !error;
        delete JsonUploadFile;
        JsonUploadFile = nullptr;
        if (error) {
            transition(SYNC_ERROR);
            return;
        }
        break;
    default:
        return;
    }
    if (dataFileUploaded && metaFileUploaded)
        transition(SYNCED);
}
