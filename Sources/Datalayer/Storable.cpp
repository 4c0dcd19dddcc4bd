/*
 * Keeps an object in a record file and carries that file between memory, disk and the cloud
 * staging folder. A change signal leads to saveToDisk, which writes at once or through a
 * one-second timer; takeRecordBytes then serialises under ModifyMutex and writeRecordBytes swaps
 * the new file in. Loading goes through loadFileFromDisk into tryLoadFromStream, and its outcome
 * sets recordState, which decides whether a later save may touch the file. The bounded readers
 * check lengths and counts found in a file against the bytes left before memory is reserved for
 * them.
 */
#include "Datalayer/Storable.h"

#include "Datalayer/StoredDateTime.h"
#include "Datalayer/UnreadFiles.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

Storable::Storable(QObject* parent)
    : QObject(parent)
{
    // Automatic connection: a change announced in the object's own thread is
    // saved at once, one announced from another thread is queued to it.
    connect(this, &Storable::persistentChanged, this, &Storable::saveToDisk);
}

Storable::~Storable()
{
    // A QTimer may only be stopped and destroyed in its own thread, so from any other thread the
    // deletion is handed to the timer's event loop.
    if (saveTimer) {
        // The timer has no parent and lives in the thread of the first lazy save.
        if (saveTimer->thread() == QThread::currentThread())
            delete saveTimer;
        else
            saveTimer->deleteLater();
        saveTimer = nullptr;
    }
}

// ---- stream set-up and bounded reads ----------------------------------------

void Storable::prepareStream(QDataStream& stream)
{
    // Saving and loading both pass through here, so the two sides agree on the format. Changing
    // any of the three settings would make existing records unreadable. With double precision set,
    // a float takes 8 bytes in the stream as well.
    stream.setVersion(QDataStream::Qt_5_12);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

qint64 Storable::bytesLeft(const QDataStream& stream)
{
    // A stream without a device counts as having nothing left, so the checks below refuse any
    // non-empty read from it.
    QIODevice* device = stream.device();
    if (!device)
        return 0;
    return device->bytesAvailable();
}

bool Storable::checkBytesLeft(QDataStream& stream, qint64 needed)
{
    // An earlier error is left as it is, so the first cause stays visible in the stream status.
    if (stream.status() != QDataStream::Ok)
        return false;
    const qint64 left = bytesLeft(stream);
    // Needing exactly what is left is fine. With 40 bytes left, 40 passes, while 41 or a negative
    // length marks the stream as corrupt.
    if (needed < 0 || needed > left) {
        qCDebug(quData).noquote().nospace()
            << " Record length " << needed << " exceeds the " << left << " bytes left, record rejected";
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

// Reads an element count and accepts it only if that many elements of the smallest possible size
// could still follow. The count is 0 whenever the answer is false, so a caller cannot loop on a
// rejected number.
bool Storable::readCount(QDataStream& stream, quint32& count, qint64 minBytesPerElement)
{
    count = 0;
    quint32 value = 0;
    stream >> value;
    if (stream.status() != QDataStream::Ok)
        return false;
    const qint64 left = bytesLeft(stream);
    const qint64 perElement = qMax<qint64>(1, minBytesPerElement);
    // Rounding down is right, since a partial element is no element. With 40 bytes left and 9 per
    // element the limit is 40 / 9 = 4, so a count of 4 passes and 5 is rejected.
    if (qint64(value) > left / perElement) {
        qCDebug(quData).noquote().nospace()
            << " Record count " << value << " exceeds the " << left << " bytes left, record rejected";
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    count = value;
    return true;
}

bool Storable::readBoundedByteArray(QDataStream& stream, QByteArray& bytes)
{
    bytes.clear();
    quint32 length = 0;
    stream >> length;
    if (stream.status() != QDataStream::Ok)
        return false;
    // This marker has to be tested before the length check, which would otherwise take it for a
    // length of 4294967295 bytes and reject a valid null array.
    if (length == 0xFFFFFFFFu) { // the toolkit's null array
        bytes = QByteArray();
        return true;
    }
    if (!checkBytesLeft(stream, qint64(length)))
        return false;
    // Memory is reserved only now that the length is known to fit the bytes left, so a damaged
    // length cannot ask for a huge block.
    QByteArray buffer(int(length), Qt::Uninitialized);
    if (stream.readRawData(buffer.data(), int(length)) != int(length)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    bytes = buffer;
    return true;
}

bool Storable::readBoundedString(QDataStream& stream, QString& text)
{
    text.clear();
    quint32 byteCount = 0;
    stream >> byteCount;
    if (stream.status() != QDataStream::Ok)
        return false;
    if (byteCount == 0xFFFFFFFFu) { // the toolkit's null string
        text = QString();
        return true;
    }
    // The length is in bytes and a UTF-16 unit takes two, so an odd number cannot belong to a
    // string. A length of 6 stands for 3 units.
    if (byteCount & 1u) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    if (!checkBytesLeft(stream, qint64(byteCount)))
        return false;
    const int units = int(byteCount / 2);
    QString buffer(units, Qt::Uninitialized);
    if (stream.readRawData(reinterpret_cast<char*>(buffer.data()), int(byteCount)) != int(byteCount)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    // The raw read leaves the units in the stream's byte order, and they are swapped only if the
    // host differs. On a little-endian host the stream bytes 00 41 arrive as 0x4100; the shifts
    // give 0x0041, the letter A.
    const bool streamLittle = stream.byteOrder() == QDataStream::LittleEndian;
    const bool hostLittle = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (streamLittle != hostLittle) {
        ushort* data = reinterpret_cast<ushort*>(buffer.data());
        for (int i = 0; i < units; ++i)
            data[i] = ushort((data[i] >> 8) | (data[i] << 8));
    }
    text = buffer;
    return true;
}

// ---- plain accessors --------------------------------------------------------

bool Storable::isLoaded()
{
    // Loaded depends on what is asked for. After a metadata-only load the answer is true, but
    // switching the mode to AllData makes it false again until the full record has been read.
    switch (loadMode) {
    case MetaDataOnly:
        return loadedMeta;
    case AllData:
        return loadedAllData;
    }
    return false;
}

quint8 Storable::getStorableState() const
{
    return 0;
}

QString Storable::StorageShortName()
{
    return QString();
}

void Storable::setLoadMode(LoadModes mode)
{
    loadMode = mode;
}

QDateTime Storable::getLastModification() const
{
    return LastModification;
}

void Storable::setAttribute(QString Key, QVariant Value)
{
    AttributeMap.insert(Key, Value);
}

QVariant Storable::getAttribute(QString Key, QVariant DefaultValue) const
{
    return AttributeMap.value(Key, DefaultValue);
}

QMap<QString, QVariant> Storable::getAttributeMap() const
{
    return AttributeMap;
}

void Storable::lock()
{
    // Locks that succeed at once are logged for this one entity only. A lock that had to wait is
    // logged for every entity once it is obtained.
    const bool logAll = entityName() == QLatin1String("Tracklist");
    if (ModifyMutex.tryLock()) {
        if (logAll)
            qCDebug(quData).noquote().nospace() << "lock " << entityName() << " : " << displayName() << " successful";
        return;
    }
    if (logAll)
        qCDebug(quData).noquote().nospace() << "lock " << entityName() << " : " << displayName() << " waiting";
    ModifyMutex.lock();
    qCDebug(quData).noquote().nospace() << "lock " << entityName() << " : " << displayName() << " successful";
}

void Storable::unlock()
{
    ModifyMutex.unlock();
}

QString Storable::getAbsoluteFileName()
{
    return storagePath() + "/" + generateFileName() + "." + fileEnding();
}

// ---- saving -----------------------------------------------------------------

bool Storable::saveToDisk()
{
    if (!useLazySave)
        return saveToDiskImmediate();

    // Guards the creation of the timer, so that two threads saving for the first time do not each
    // make one.
    OrderedLocker locker(&ModifyMutex);
    if (!saveTimer) {
        saveTimer = new QTimer();
        saveTimer->setInterval(1000);
        saveTimer->setSingleShot(true);
        // The timeout calls the write in this object's thread, whichever thread the timer lives
        // in.
        connect(saveTimer, &QTimer::timeout, this, &Storable::saveToDiskImmediate);
        // The timer is driven by signals because a QTimer cannot be started or stopped from a
        // foreign thread; the automatic connection queues the call to the timer's thread when
        // needed.
        connect(this, &Storable::startSaveTimer, saveTimer, QOverload<>::of(&QTimer::start));
        connect(this, &Storable::stopSaveTimer, saveTimer, &QTimer::stop);
    }
    // A running timer starts again from zero: the record is written 1000 ms
    // after the last change.
    emit startSaveTimer();
    // True means here that the write is scheduled. Whether it succeeds is not known to the caller
    // of a lazy save.
    return true;
}

bool Storable::isRecordUnread() const
{
    return recordState.load() == RecordState::Unread;
}

bool Storable::isRetired() const
{
    return recordState.load() == RecordState::Retired;
}

void Storable::markRecordUnread()
{
    // Only a usable record becomes unread. The exchange fails for a retired or replaced one, whose
    // state already blocks saving and says more about the reason.
    RecordState expected = RecordState::Usable;
    recordState.compare_exchange_strong(expected, RecordState::Unread);
}

void Storable::retire()
{
    recordState.store(RecordState::Retired);
}

void Storable::markRecordReplaced()
{
    // Waits for a load or save in progress, so the state does not change halfway through one.
    // Retired is final and is not overwritten.
    OrderedLocker locker(&ModifyMutex);
    if (recordState.load() != RecordState::Retired)
        recordState.store(RecordState::Replaced);
}

bool Storable::isRecordReplaced() const
{
    return recordState.load() == RecordState::Replaced;
}

bool Storable::reloadRecordFromDisk(const QString& fileName)
{
    OrderedLocker locker(&ModifyMutex);
    // Without clearing both flags loadFileFromDisk would find the object loaded and return true
    // without opening the file. The lock is kept over the flags and the load, so no save comes
    // between them.
    loadedMeta = false;
    loadedAllData = false;
    return loadFileFromDisk(fileName, true);
}

bool Storable::saveToDiskImmediate()
{
    // Held from serialising to the end of the write, so two saves of this object cannot put their
    // files in place in the wrong order. takeRecordBytes locks the same mutex again, which
    // therefore has to allow nested locking by one thread.
    OrderedLocker locker(&ModifyMutex);
    // This write covers the changes that started the timer, so a pending run is called off.
    if (useLazySave)
        emit stopSaveTimer();
    QString fileName;
    QByteArray bytes;
    if (!takeRecordBytes(&fileName, &bytes))
        return false;
    return writeRecordBytes(fileName, storagePath(), bytes);
}

// Serialises the record into memory without touching the disk, or refuses if the file must not be
// overwritten. The file name is filled in even when the answer is false, while the bytes count
// only when it is true.
bool Storable::takeRecordBytes(QString* fileName, QByteArray* bytes)
{
    OrderedLocker locker(&ModifyMutex);
    *fileName = getAbsoluteFileName();
    // Checked under the modify lock, which every load holds.
    const RecordState state = recordState.load();
    // Only Usable may be written. In the other states memory does not hold what the file holds, or
    // the object no longer stands for it, and a save would destroy the stored record.
    if (state != RecordState::Usable) {
        qCWarning(quData).noquote().nospace()
            << " Refusing to save " << entityName() << " " << *fileName
            << (state == RecordState::Unread     ? ": its record could not be read, the file is kept as it is"
                : state == RecordState::Replaced ? ": its record was replaced by a download and is not read back yet"
                                                 : ": the object no longer stands for this record");
        return false;
    }
    // Nor does any other object of the class write over a file of its name
    // that could not be read (a measurement made anew for the id of a
    // damaged record, a list made for a device whose record was refused).
    if (namesUnreadFiles() && UnreadFiles::instance()->contains(*fileName)) {
        qCWarning(quData).noquote().nospace() << " Refusing to save " << entityName() << " " << *fileName
                                              << ": the file there could not be read, it is kept as it is";
        return false;
    }
    // Set before saveToStream runs, so a subclass that stores the time stores that of this save.
    LastModification = QDateTime::currentDateTime();
    bytes->clear();
    QDataStream stream(bytes, QIODevice::WriteOnly);
    prepareStream(stream);
    saveToStream(stream);
    if (stream.status() != QDataStream::Ok) {
        qDebug().noquote().nospace() << " Error writing to data file: " << *fileName;
        qCWarning(quData).noquote().nospace()
            << " Could not write " << entityName() << " file " << *fileName << ": stream error";
        return false;
    }
    return true;
}

// Replaces the record file with the given bytes. QSaveFile writes to a temporary file and renames
// it on commit, so a reader finds either the old record or the complete new one. No lock is taken
// here; saveToDiskImmediate holds it around the call.
bool Storable::writeRecordBytes(const QString& fileName, const QString& folder, const QByteArray& bytes)
{
    QueltoHelper::getInstance()->assureDirectoryExists(folder);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().noquote().nospace() << " Failed to open data file: " << fileName;
        qCWarning(quData).noquote().nospace()
            << " Could not write " << entityName() << " file " << fileName << ": " << file.errorString();
        return false;
    }
    // The toolkit's commit does not notice when writing out its buffer fails
    // (a full disk): it would rename a cut or empty file over the record.
    // The bytes are written and flushed here and the outcome checked first;
    // on failure the previous record stays in place.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        // The text is taken before cancelWriting, so the log names the error that stopped the
        // write.
        const QString reason = file.errorString();
        file.cancelWriting();
        qDebug().noquote().nospace() << " Error writing to data file: " << fileName;
        qCWarning(quData).noquote().nospace() << " Could not write " << entityName() << " file " << fileName << ": "
                                              << (reason.isEmpty() ? QStringLiteral("write error") : reason);
        return false;
    }
    if (!file.commit()) {
        qDebug().noquote().nospace() << " Error writing to data file: " << fileName;
        qCWarning(quData).noquote().nospace()
            << " Could not write " << entityName() << " file " << fileName << ": " << file.errorString();
        return false;
    }
    return true;
}

// ---- loading ----------------------------------------------------------------

bool Storable::loadFileFromDisk(QString fileName, bool replaceOwnValues)
{
    // What is loaded already is not read again, so a caller that wants a fresh read has to clear
    // the flags first, as reloadRecordFromDisk does.
    if (isLoaded())
        return true;

    OrderedLocker locker(&ModifyMutex);
    // Only a read into this object decides about its own record.
    auto markUnread = [this, replaceOwnValues, &fileName]() {
        if (!replaceOwnValues || recordState.load() == RecordState::Retired)
            return;
        // The exchange returns the previous state, so the warning appears once and not for every
        // failed attempt on the same record.
        if (recordState.exchange(RecordState::Unread) != RecordState::Unread)
            qCWarning(quData).noquote().nospace() << " " << entityName() << " record " << fileName
                                                  << " could not be read; it is not written until it has been";
    };
    // A file that is there but cannot be read is named to the user; a
    // missing one is no stored file.
    auto nameUnread = [this, &fileName](const QString& reason) {
        if (namesUnreadFiles() && QFileInfo::exists(fileName))
            UnreadFiles::instance()->report(fileName, entityName(), reason);
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote().nospace() << " Failed to open data file: " << fileName;
        markUnread();
        nameUnread(file.errorString());
        return false;
    }
    QDataStream stream(&file);
    prepareStream(stream);
    // The loader reports the object that took the values: this one when its own values are
    // replaced, possibly another one during a scan. The flags further down are set on that object.
    Storable* created = nullptr;
    // Names the file for the duration of the parse only and is cleared on success and failure
    // alike.
    readingFile = fileName;
    const bool ok = tryLoadFromStream(stream, replaceOwnValues, &created);
    readingFile.clear();
    file.close();

    // Success without an object counts as a failure too, as there is nothing to mark as loaded.
    if (!ok || !created) {
        qDebug().noquote().nospace() << " Failed to load data file: " << fileName;
        markUnread();
        // The status tells a record that ended too early from one whose content was refused. Only
        // the first can be named for certain, so the other reason stays general.
        nameUnread(stream.status() == QDataStream::ReadPastEnd
                       ? QStringLiteral("cut short")
                       : QStringLiteral("damaged, cut short or not where it belongs"));
        return false;
    }
    // A good read into this object lifts the block on saving, as memory and file agree again.
    // Retired is left alone, and an object created by a scan does not change the state of the
    // scanner.
    if (created == this && (recordState.load() == RecordState::Unread || recordState.load() == RecordState::Replaced))
        recordState.store(RecordState::Usable);
    // Takes the file off the list that takeRecordBytes consults, so that it can be written again.
    if (namesUnreadFiles())
        UnreadFiles::instance()->forget(fileName);
    // Set on the created object and not on the scanner. A scanner that counted as loaded itself
    // would skip all further files at the first check.
    created->loadedMeta = true;
    if (loadMode == AllData)
        created->loadedAllData = true;
    return true;
}

bool Storable::loadSelfFromDisk()
{
    // Must come before the load, because isLoaded judges by the mode: an object with only its
    // metadata would otherwise count as done.
    setLoadMode(AllData);
    return loadFileFromDisk(getAbsoluteFileName(), true);
}

bool Storable::loadManualFromDisk(QString fileName)
{
    const bool result = loadFileFromDisk(fileName, true);
    // Done after a failed load as well, so the object does not stay behind in the worker's thread.
    // Without a main thread noted earlier nothing is moved.
    checkIfMoveToMainThread(this);
    return result;
}

bool Storable::loadManualFromDiskParallel(QString fileName)
{
    // Noted before the job starts, since the job reads it to find the thread to move to. The
    // answer true says only that the job was queued; it tells nothing of the load.
    mainThread = QThread::currentThread();
    QThreadPool::globalInstance()->start([this, fileName]() { loadManualFromDisk(fileName); });
    return true;
}

void Storable::checkIfMoveToMainThread(Storable* storable)
{
    // Nothing to do without an object or a target, or if the object already lives there.
    if (!storable || !mainThread || storable->thread() == mainThread)
        return;
    // Only an object of the calling thread (or of none) can be pushed away.
    if (storable->thread() != QThread::currentThread() && storable->thread() != nullptr) {
        qCWarning(quThreading).noquote().nospace()
            << " Cannot move " << storable->entityName() << " " << storable->displayName()
            << " to its main thread from a foreign thread";
        return;
    }
    storable->moveToThread(mainThread);
}

// Loads the files with the right ending one by one. A file that fails does not stop the others,
// and scanFinished is emitted even for an empty folder, so whoever waits for it does not hang.
void Storable::scanForFilesAndLoad()
{
    const QString folder = storagePath();
    qDebug().noquote().nospace() << " Scanning for " << entityName() << " in folder: " << folder;

    const QString ending = fileEnding();
    // Regular, non-hidden files, oldest modification first.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        // The suffix is the part after the last dot, so "a.b.dat" has the suffix "dat". The ending
        // is therefore compared without a dot.
        if (info.suffix() != ending) // exact and case-sensitive
            continue;
        loadFileFromDisk(info.absoluteFilePath(), false);
    }
    emit scanFinished();
}

void Storable::scanForFilesAndLoadParallel(bool deleteLater)
{
    mainThread = QThread::currentThread();
    QThreadPool::globalInstance()->start([this, deleteLater]() {
        scanForFilesAndLoad();
        // Queued only after scanFinished() has been delivered to its
        // connections, so the pool thread no longer touches the scanner when
        // its own thread deletes it.
        if (deleteLater)
            QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
    });
}

// ---- erasing ----------------------------------------------------------------

bool Storable::eraseFromDisk()
{
    qDebug().noquote().nospace() << "erasing " << entityName() << " from folder: " << storagePath();
    const QString fileName = getAbsoluteFileName();
    // Removing a file that does not exist fails as well, so false can also mean that there was
    // nothing to erase.
    if (!QFile::remove(fileName)) {
        qDebug().noquote().nospace() << " Failed to erase " << entityName() << " file: " << fileName;
        return false;
    }
    return true;
}

// ---- cloud description and staging ------------------------------------------

QJsonObject Storable::generateJSON()
{
    QJsonObject json;
    // The id is written in hexadecimal, so 255 becomes "ff", the same form as in the sync file
    // names. The other values are stored as text too.
    json.insert("Id", QString::number(StorableId, 16));
    // A record without a valid modification time is described with 0 seconds.
    const qint64 seconds = LastModification.isValid() ? LastModification.toSecsSinceEpoch() : 0;
    json.insert("LocalChangeTime", QString::number(seconds));
    json.insert("Label", displayName());
    json.insert("State", QString::number(getStorableState()));
    return json;
}

// The description comes first and the archive second. Both share one stem, so id 255 gives names
// ending in "ff.json" and "ff.zip".
QPair<QString, QString> Storable::getOutSyncFileNames()
{
    const QString stem =
        QueltoHelper::getInstance()->getCloudSyncOutDir() + StorageShortName() + QString::number(StorableId, 16);
    return qMakePair(stem + ".json", stem + ".zip");
}

// Built like the outgoing names but in the incoming folder, so a pair keeps its file names in
// either direction.
QPair<QString, QString> Storable::getInSyncFileNames()
{
    const QString stem =
        QueltoHelper::getInstance()->getCloudSyncInDir() + StorageShortName() + QString::number(StorableId, 16);
    return qMakePair(stem + ".json", stem + ".zip");
}

namespace {

// Writes one archive entry; a directory entry has a name ending in "/" and no data.
bool addEntry(QuaZip& zip, const QString& entryName, const QString& sourcePath, bool directory, QString& failure)
{
    QuaZipNewInfo info(entryName);
    info.setFileDateTime(sourcePath);
    // Permissions only: the entry type follows the name, so a linked file is
    // stored with its content, not as a link.
    info.setPermissions(QFileInfo(sourcePath).permissions());

    QuaZipFile entry(&zip);
    // A directory entry has no data, so it is stored with method and level 0; files are deflated.
    const bool opened = directory
                            ? entry.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0)
                            : entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (!opened) {
        // The failure text starts with a verb, because writeArchive appends it to "failed to" in
        // its warning.
        failure = "add entry " + entryName;
        return false;
    }
    bool ok = true;
    if (!directory) {
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly)) {
            failure = "read " + sourcePath;
            ok = false;
        }
        char buffer[64 * 1024];
        while (ok) {
            // Copies in blocks of 65536 bytes, so the file size does not matter for memory. A file
            // of 150000 bytes takes reads of 65536, 65536 and 18928 bytes, and the next read
            // returns 0 and ends the loop.
            const qint64 got = source.read(buffer, sizeof(buffer));
            if (got < 0) {
                failure = "read " + sourcePath;
                ok = false;
            } else if (got == 0) {
                break;
            } else if (entry.write(buffer, got) != got) {
                failure = "write entry " + entryName;
                ok = false;
            }
        }
    }
    // Closed after a failed copy too, as the archive cannot take another entry while one is open.
    // The zip error is read only afterwards, because finishing the entry can fail itself.
    entry.close();
    if (ok && entry.getZipError() != ZIP_OK) {
        failure = "close entry " + entryName;
        ok = false;
    }
    return ok;
}

// Adds the tree below `folder`: per folder its sub-folders (each with its
// contents, directory entry first), then its files; hidden entries and the
// archive itself are skipped. `visited` holds the canonical folders already
// entered: a linked folder that points back up is left out instead of
// recursing forever.
bool addTree(QuaZip& zip, const QString& folder, const QString& prefix, const QString& archivePath,
             QSet<QString>& visited, QString& failure)
{
    // The folder is entered before its children are looked at, so a link to the folder itself is
    // caught as well.
    visited.insert(QFileInfo(folder).canonicalFilePath());

    const QDir dir(folder);
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& sub : folders) {
        // Compares real paths, so a folder reachable under two names is stored once, under the
        // name met first.
        if (visited.contains(sub.canonicalFilePath()))
            continue;
        // The trailing slash marks a directory and doubles as the prefix for its contents: prefix
        // "x/" and folder "a" give "x/a/", and a file in it becomes "x/a/name".
        const QString entryName = prefix + sub.fileName() + "/";
        if (!addEntry(zip, entryName, sub.absoluteFilePath(), true, failure))
            return false;
        if (!addTree(zip, sub.absoluteFilePath(), entryName, archivePath, visited, failure))
            return false;
    }
    // System lists dangling links too: they are files that cannot be read.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files) {
        if (file.isDir())
            continue;
        // A dangling link does not exist, so it passes this test and then fails to open in
        // addEntry. Staging fails visibly instead of leaving the file out in silence.
        if (file.exists() && !file.isFile())
            continue; // pipes, sockets and devices are no regular files
        // The second comparison catches the archive when it is reached through a link; without
        // these tests it would be packed into itself.
        if (file.absoluteFilePath() == archivePath
            || (file.exists() && file.canonicalFilePath() == QFileInfo(archivePath).canonicalFilePath()))
            continue;
        if (!addEntry(zip, prefix + file.fileName(), file.absoluteFilePath(), false, failure))
            return false;
    }
    return true;
}

} // namespace

// Packs the data folder, if there is one, and the record file into a new archive. With root name
// "x" the contents lie under "x/" and the record beside it as "x." plus the file ending. Any
// failure removes the archive, so none is left half written.
bool Storable::writeArchive(const QString& archiveName, const QString& dataFolder, const QString& recordFile,
                            const QString& rootName)
{
    QString failure;
    const QString archiveFolder = QFileInfo(archiveName).absolutePath();
    if (!QueltoHelper::getInstance()->assureDirectoryExists(archiveFolder)) {
        failure = "create folder " + archiveFolder;
    } else if (QFileInfo::exists(archiveName) && !QFile::remove(archiveName)) {
        failure = "replace " + archiveName;
    } else {
        QuaZip zip(archiveName);
        zip.setUtf8Enabled(true);
        if (!zip.open(QuaZip::mdCreate)) {
            failure = "create " + archiveName;
        } else {
            bool ok = true;
            // A record without a data folder is normal and gives an archive with the record alone.
            if (QFileInfo(dataFolder).isDir()) {
                QSet<QString> visited;
                ok = addTree(zip, dataFolder, rootName + "/", QFileInfo(archiveName).absoluteFilePath(), visited,
                             failure);
            }
            if (ok)
                ok = addEntry(zip, rootName + "." + fileEnding(), recordFile, false, failure);
            zip.close();
            // Closing writes the archive's directory, so errors from that step show only now. An
            // earlier failure keeps its own text.
            if (ok && zip.getZipError() != ZIP_OK)
                failure = "finish " + archiveName;
        }
    }
    if (failure.isEmpty())
        return true;
    qCWarning(quData).noquote().nospace() << " Staging for cloudsync failed to " << failure;
    QFile::remove(archiveName);
    return false;
}

bool Storable::stageForCloudSync()
{
    const QString base = Helper::getInstance()->getBasePath();
    const QString shortName = StorageShortName();
    const QString stem = generateFileName();
    const QString dataFolder = base + "/" + shortName + "/" + stem;
    const QString recordFile = dataFolder + "." + fileEnding();
    qCDebug(quData).noquote().nospace() << " Staging for cloudsync, sourceDir = " << dataFolder
                                        << " source file = " << recordFile;

    // The archive is finished before the description is written, so a new description appears only
    // beside a complete archive.
    const QPair<QString, QString> names = getOutSyncFileNames();
    // An archive that could not be written completely fails the staging: the
    // synchronisation must not upload a missing or partial archive.
    // Nor a description without its archive: an earlier one goes too.
    if (!writeArchive(names.second, dataFolder, recordFile, stem)) {
        QFile::remove(names.first);
        return false;
    }

    QSaveFile description(names.first);
    if (!description.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote().nospace() << "Couldn't open save file: " << names.first;
        return false;
    }
    description.write(QJsonDocument(generateJSON()).toJson(QJsonDocument::Indented));
    if (!description.commit()) {
        qWarning().noquote().nospace() << "Couldn't open save file: " << names.first;
        return false;
    }
    return true;
}

// ---- bounded variant reading -------------------------------------------------
// Stored maps hold what the screens and annotations store: numbers, texts,
// times, URLs and lists and maps of those. Containers are read element by
// element, because the toolkit's readers reserve from the count they read;
// any other type, or nesting deep enough to exhaust the stack, is refused.
namespace {

// Smallest stored sizes, used as the per-element minimum for readCount. A string has at least its
// 4-byte length and a variant its 4-byte type and 1-byte null flag, so a map entry takes at least
// 4 + 5 = 9 bytes. With 90 bytes left, a map can claim at most 10 entries.
constexpr qint64 kStringBytes = 4;
constexpr qint64 kVariantBytes = 4 + 1;
constexpr qint64 kMapEntryBytes = kStringBytes + kVariantBytes;
constexpr int kMaxVariantDepth = 32;

// These types carry no length or count in the stream, so the toolkit can load them without
// reserving memory by a number from the file. Reader and writer both ask here, so a type added to
// the list is accepted on both sides.
bool isFixedSizeType(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QUuid:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// Declared ahead because maps and variants read each other in turn.
bool readVariantAt(QDataStream& stream, QVariant& value, int depth);

// Serves QVariantMap and QVariantHash, which share one stream layout. A repeated key keeps its
// last value. On failure the map may hold the entries read so far, so a caller must not use it
// then.
template <typename MapType>
bool readVariantMap(QDataStream& stream, MapType& map, int depth)
{
    quint32 count = 0;
    if (!Storable::readCount(stream, count, kMapEntryBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        QVariant entry;
        if (!Storable::readBoundedString(stream, key) || !readVariantAt(stream, entry, depth + 1))
            return false;
        map.insert(key, entry);
    }
    return true;
}

bool readVariantAt(QDataStream& stream, QVariant& value, int depth)
{
    // Reset first and assigned only after a complete read, so the value is invalid whenever the
    // answer is false.
    value = QVariant();
    quint32 type = 0;
    qint8 isNull = 0;
    // The null flag has to be read to reach the payload but is not used further.
    stream >> type >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;
    // The outermost value has depth 0 and each container adds one, so depth 32 is still read and
    // 33 rejects the record.
    if (depth > kMaxVariantDepth) {
        qCWarning(quData).noquote() << " Stored value nested too deep, record rejected";
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }

    switch (type) {
    case QMetaType::UnknownType:
        return true; // an invalid variant carries nothing more
    case QMetaType::QString: {
        QString text;
        if (!Storable::readBoundedString(stream, text))
            return false;
        value = text;
        return true;
    }
    case QMetaType::QByteArray: {
        QByteArray bytes;
        if (!Storable::readBoundedByteArray(stream, bytes))
            return false;
        value = bytes;
        return true;
    }
    // The toolkit streams a URL as its encoded bytes, so the bounded array reader can take it.
    case QMetaType::QUrl: {
        QByteArray encoded;
        if (!Storable::readBoundedByteArray(stream, encoded))
            return false;
        value = QUrl::fromEncoded(encoded);
        return true;
    }
    case QMetaType::QDateTime: {
        // An unknown zone would crash the toolkit when the value is written
        // again; the shared reader takes it as local time.
        QDateTime time;
        if (!readStoredDateTime(stream, time, QStringLiteral("stored value")))
            return false;
        value = time;
        return true;
    }
    case QMetaType::QStringList: {
        quint32 count = 0;
        if (!Storable::readCount(stream, count, kStringBytes))
            return false;
        QStringList list;
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            if (!Storable::readBoundedString(stream, text))
                return false;
            list << text;
        }
        value = list;
        return true;
    }
    case QMetaType::QVariantList: {
        quint32 count = 0;
        // Entries of a list have no key, so the minimum is 5 bytes each: 20 bytes left allow at
        // most 4 entries.
        if (!Storable::readCount(stream, count, kVariantBytes))
            return false;
        QVariantList list;
        for (quint32 i = 0; i < count; ++i) {
            QVariant entry;
            if (!readVariantAt(stream, entry, depth + 1))
                return false;
            list << entry;
        }
        value = list;
        return true;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        // The depth is passed on unchanged, because readVariantMap adds the one for its entries.
        if (!readVariantMap(stream, map, depth))
            return false;
        value = map;
        return true;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash;
        if (!readVariantMap(stream, hash, depth))
            return false;
        value = hash;
        return true;
    }
    default:
        break;
    }

    if (!isFixedSizeType(int(type))) {
        qCWarning(quData).noquote() << " Stored value of unsupported type" << type << ", record rejected";
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    // Creates a default value of the type, whose storage the load then fills in place.
    QVariant read(int(type), nullptr);
    if (!QMetaType::load(stream, int(type), read.data()) || stream.status() != QDataStream::Ok) {
        // The load can fail without marking the stream. The status is set here, so callers that
        // look only at the stream notice the failure as well.
        if (stream.status() == QDataStream::Ok)
            stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    value = read;
    return true;
}

// What the readers above accept, for the writers: a type they would refuse
// (an object reference from the screens, for instance) is stored as an
// invalid value, so that the record stays readable.
QVariant storableVariantAt(const QVariant& value, int depth)
{
    const int type = value.userType();
    if (depth > kMaxVariantDepth)
        return QVariant();
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
    case QMetaType::QDateTime:
    case QMetaType::QStringList:
        return value;
    case QMetaType::QVariantList: {
        // Works on a copy, so the caller's value is not changed. A refused entry is replaced and
        // not removed: a list of 5 and an object reference becomes 5 and an invalid value, and
        // positions stay the same.
        QVariantList list = value.toList();
        for (QVariant& entry : list)
            entry = storableVariantAt(entry, depth + 1);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        // Only values are replaced, so the keys stay and a refused entry can still be found, with
        // an invalid value.
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = storableVariantAt(it.value(), depth + 1);
        return map;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            it.value() = storableVariantAt(it.value(), depth + 1);
        return hash;
    }
    default:
        if (isFixedSizeType(type))
            return value;
        qCWarning(quData).noquote() << " Stored value of type" << value.typeName()
                                    << "cannot be stored, storing an empty value";
        return QVariant();
    }
}

} // namespace

QVariant Storable::storableVariant(const QVariant& value)
{
    return storableVariantAt(value, 0);
}

// Starts at depth 0, as storableVariant does when it prepares a value for writing.
bool Storable::readBoundedVariant(QDataStream& stream, QVariant& value)
{
    return readVariantAt(stream, value, 0);
}

bool Storable::readBoundedVariantMap(QDataStream& stream, QVariantMap& map)
{
    // Cleared first because readVariantMap only inserts. The stream holds a bare count and entries
    // here, without the type and null flag that precede a map stored inside a variant.
    map.clear();
    return readVariantMap(stream, map, 0);
}
