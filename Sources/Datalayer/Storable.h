#pragma once

#include "Datalayer/LockOrder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <atomic>

class QDataStream;
class QThread;
class QTimer;

// Base of every object the application keeps on disk. It owns the one record
// file per object: its name, the atomic write, reading it back, finding the
// records of a class in a folder, erasing and preparing the cloud staging.
// A subclass supplies only its names and its stream reader and writer.
class Storable : public QObject
{
    Q_OBJECT
public:
    enum LoadModes {
        MetaDataOnly = 0, // the record's own fields only
        AllData = 1       // samples too
    };
    Q_ENUM(LoadModes)

    explicit Storable(QObject* parent = nullptr);
    ~Storable() override;

    // ---- virtual operations, in this order ------------------------------
    virtual bool loadSelfFromDisk();
    virtual QString displayName() const = 0;
    virtual bool isLoaded();
    virtual QJsonObject generateJSON();
    virtual QString generateFileName() = 0;
    virtual quint8 getStorableState() const;
public slots:
    virtual bool saveToDisk();
    virtual bool eraseFromDisk();
public:
    virtual QString storagePath() = 0;
    virtual QString entityName() = 0;
    virtual QString fileEnding() = 0;
    virtual QString StorageShortName();
    // Reads one record. See the contract in Storable.cpp: the target is this
    // object or a new one; on success the class's loaded signal is emitted and
    // *createdStorable receives the target. On failure a new target is deleted
    // and *createdStorable is left untouched.
    virtual bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable) = 0;
    virtual QDataStream& saveToStream(QDataStream& stream) = 0;
    virtual bool loadFileFromDisk(QString fileName, bool replaceOwnValues);

public slots:
    bool saveToDiskImmediate();
    QString getAbsoluteFileName();

public:
    void setLoadMode(LoadModes mode);
    LoadModes getLoadMode() const { return loadMode; }
    quint64 getId() const { return StorableId; }
    QDateTime getLastModification() const;

    Q_INVOKABLE void setAttribute(QString Key, QVariant Value);
    Q_INVOKABLE QVariant getAttribute(QString Key, QVariant DefaultValue) const;
    QMap<QString, QVariant> getAttributeMap() const;

    void lock();
    void unlock();

    // A record that this object failed to read into itself (cut short,
    // damaged, briefly unreadable) is never written over: the object holds
    // less than the file, and saving it would drop what the file still has.
    // Saves are refused until a load into the object succeeds. An object that
    // stopped standing for its record (replaced or unloaded while someone
    // could still ask it to save) is retired for good under the same rule.
    bool isRecordUnread() const;
    bool isRetired() const;
    void retire();
    // The record file was replaced from elsewhere (a cloud download) while
    // this object still holds the old content: saves are refused, with a log
    // line, until the record is read back into this object.
    void markRecordReplaced();
    bool isRecordReplaced() const;
    // Reads the record `fileName` into this object again, even when it
    // counts as loaded already.
    bool reloadRecordFromDisk(const QString& fileName);

    bool loadManualFromDisk(QString fileName);
    bool loadManualFromDiskParallel(QString fileName);
    void scanForFilesAndLoad();
    void scanForFilesAndLoadParallel(bool deleteLater);
    void checkIfMoveToMainThread(Storable* storable);

    QPair<QString, QString> getOutSyncFileNames();
    QPair<QString, QString> getInSyncFileNames();
    bool stageForCloudSync();

    // ---- reading outside bytes ------------------------------------------
    // Every record stream is set up here: Qt 5.12 stream format, big-endian,
    // doubles as 64-bit values.
    static void prepareStream(QDataStream& stream);
    // Bytes the stream can still deliver (0 without a device).
    static qint64 bytesLeft(const QDataStream& stream);
    // Fails the stream (ReadCorruptData) unless `needed` bytes are left.
    static bool checkBytesLeft(QDataStream& stream, qint64 needed);
    // Bounded reads for every record reader: a count or length is checked
    // against the bytes left before anything is allocated for it; a bad one
    // fails the stream. The toolkit's container readers reserve from the count
    // they read, so containers are read as readCount + a loop.
    static bool readCount(QDataStream& stream, quint32& count, qint64 minBytesPerElement);
    static bool readBoundedByteArray(QDataStream& stream, QByteArray& bytes);
    static bool readBoundedString(QDataStream& stream, QString& text);
    // A stored variant (or map of them) of the plain value kinds, lists and
    // maps; anything else fails the stream.
    static bool readBoundedVariant(QDataStream& stream, QVariant& value);
    static bool readBoundedVariantMap(QDataStream& stream, QVariantMap& map);
    // The value as the readers above will take it back: unsupported types
    // (also nested, or nested deeper than the readers go) become empty values,
    // with a warning.
    static QVariant storableVariant(const QVariant& value);

signals:
    void persistentChanged(Storable* storable);
    void volatileChanged(Storable* storable);
    void scanFinished();
    void startSaveTimer();
    void stopSaveTimer();

protected:
    QMap<QString, QVariant> AttributeMap;
    LoadModes loadMode = AllData;
    OrderedMutex ModifyMutex{LockLevel::Unordered};
    bool loadedMeta = false;
    bool loadedAllData = false;
    QDateTime LastModification;
    QThread* mainThread = nullptr;
    quint64 StorableId = 0;
    bool useLazySave = false;
    QTimer* saveTimer = nullptr;

    // For objects that drop what they read (an unloaded track): the record
    // holds more than the object until the next successful load.
    void markRecordUnread();
    // The two halves of a save, for objects whose record is taken under
    // their locks and written after letting them go. Taking the bytes holds
    // the modify lock and refuses, with the log line of a refused save, a
    // record that must not be written; writing them takes no lock and
    // replaces the file atomically.
    bool takeRecordBytes(QString* fileName, QByteArray* bytes);
    bool writeRecordBytes(const QString& fileName, const QString& folder, const QByteArray& bytes);

    // Classes whose files that exist but fail to load are named to the user
    // (UnreadFiles): the measurement's records, lists, tracks and chunks.
    virtual bool namesUnreadFiles() const { return false; }
    // The file that the load running on this object reads (empty outside a
    // load through loadFileFromDisk): readers check that a record lies
    // where it belongs.
    QString recordFileBeingRead() const { return readingFile; }

private:
    QString readingFile; // set under the modify lock, for the load's length
    enum class RecordState { Usable, Unread, Retired, Replaced };
    std::atomic<RecordState> recordState{RecordState::Usable};

    bool writeArchive(const QString& archiveName, const QString& dataFolder, const QString& recordFile,
                      const QString& rootName);
};
