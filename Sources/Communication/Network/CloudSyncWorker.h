#pragma once

#include <QAtomicInt>
#include <QDateTime>
#include <QStringList>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>

class CloudSyncObject;
class DeviceManager;
class KitModel;
class MeasurementController;
class QNetworkReply;
class QSaveFile;
class QSslCertificate;
class QThread;
class QTimer;
class QWebdav;
class QWebdavDirParser;
class Storable;

// The state machine of a synchronisation run, on its own thread: checks the
// server's reachability, lists and creates the remote folders, downloads the
// descriptions, merges them with the local objects and works the queue one
// object at a time, category after category (kits, devices, data).
class CloudSyncWorker : public QObject
{
    Q_OBJECT
public:
    enum CloudStates {
        CLOUD_IDLE = 0,
        CLOUD_ASSURE_SESSION_DIR = 1,
        CLOUD_CREATE_SESSION_DIR = 3,
        CLOUD_SESSION_DIR_EXISTS = 4,
        SYNCRONIZE_ITEMS_ASSURE_DIRECTORY = 5,
        CLOUD_CREATE_CATEGORY_REMOTE = 6,
        CLOUD_LIST_CATEGORY_REMOTE = 7,
        CLOUD_DOWNLOAD_META = 8,
        CLOUD_MERGE_META = 9,
        CLOUD_SYNCING = 10,
        CLOUD_CREDENTIALS_WRONG = 11
    };
    Q_ENUM(CloudStates)

    enum syncCategories { DEVICES = 0, KITS = 1, DATA = 2 };
    Q_ENUM(syncCategories)

    struct cloudSyncCategory
    {
        QString Name;
        QString Directory;
    };

    // A description parsed from the server.
    struct IndexEntry
    {
        quint64 id = 0;
        quint64 changeTime = 0;
        quint8 state = 0;
        bool valid = false;
    };

    // What the last run did, for the screens.
    struct RunSummary
    {
        bool valid = false; // false until a run has ended
        QDateTime finished;
        int synced = 0;
        int failed = 0;
        int skipped = 0;
        // The first reason of each kind, and the first of all.
        QMap<int, QString> firstReasons; // by QWebdav::FailureKind
        QString firstReason;
        // The run ended before its last category (the listing failed ...).
        QString runFailure;
        // Local folders a remote copy replaced, kept aside.
        QStringList replaced;
        QString text; // "Last sync 14:02: 3 of 5 failed: server answered 507 Insufficient Storage"
        // The server certificate the TLS check refused first in the run
        // (empty fingerprint: none), for the user to judge and trust.
        struct Certificate
        {
            QString sha256; // "AB:CD:..."
            QString subject;
            QString issuer;
            QDateTime validFrom;
            QDateTime validTo;
            // Another certificate had been trusted: the server's one changed.
            bool replacesTrusted = false;
        } refusedCertificate;
    };
    static QString summaryText(const RunSummary& summary);

    CloudSyncWorker(MeasurementController* measurementController, DeviceManager* deviceManager, KitModel* kits,
                    QObject* parent = nullptr);
    ~CloudSyncWorker() override;

    void registerWorkerThread(QThread* thread, const QString& name);

    // Read from any thread: the values last published on the worker's thread.
    bool getOnline() const;
    double getProgress() const;
    QString getStateString() const;
    QString getCategoryString() const;
    RunSummary getLastRunSummary() const;

    // Worker thread only.
    QString getLocalCategoryName() const;
    QString getLocalCategoryFolder() const;
    QString getRemoteCategoryFolder() const;
    // The size the current category's listing gave for a file; -1 when it
    // gave none (a download then cannot be checked against it).
    qint64 listedSize(const QString& name) const;
    syncCategories getCurrentCategory() const { return currentSyncCategory; }
    CloudStates getCloudState() const { return cloudState; }
    // The file ending of the current category's records.
    QString getCategoryRecordEnding() const;
    // An object of the current category was downloaded and extracted; its
    // record file is read back at the end of the category.
    void noteDownloadedRecord(quint64 id, const QString& recordFile);
    // A local folder a download replaced was kept at this path.
    void noteReplacedFolder(const QString& path);

    static QString StateToText(CloudStates state);
    static QString StateToUserText(CloudStates state);
    static IndexEntry parseIndexBytes(const QByteArray& bytes, QString* error = nullptr);
    IndexEntry parseIndexFile(const QString& fileName);
    // Removes and recreates the incoming and outgoing caches.
    void clearCache();

    // Period of the reachability checks (default 5000 ms); for tests.
    void setPingInterval(int milliseconds);
    // A request that transfers nothing for this long is aborted (default
    // 60000 ms); applies from the next run on.
    void setTransferTimeout(int milliseconds);

public slots:
    void init();
    void checkStart();
    void setEnabled(bool enabled);
    void autoSync();
    void checkConnectivity();
    void pingFinished(int exitCode, QProcess::ExitStatus status = QProcess::NormalExit);
    void onlineStateChanged(bool online);
    void printList();
    void printError(QString error);
    void replyFinished(QNetworkReply* reply);
    void workQueue();

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void syncComplete();
    void categoryChanged();
    void lastRunSummaryChanged();

private:
    void setupDavConnection();
    void initHandles();
    void clearStates();
    void initSyncCategories();
    void setCurrentCategory(syncCategories category);
    void transition(CloudStates newState);
    void downloadIndexFile(const QString& name);
    void indexDownLoadComplete();
    void autoSyncLocalToRemote();
    void mergeSyncObject(CloudSyncObject* object);
    void checkNextCategory();
    void endRun(const QString& warning);
    void endCategory(const QString& warning);
    void reloadDownloadedDevices();
    void reloadDownloadedMeasurements();
    void publishState();
    void noteFailure(int kind, const QString& text);
    void finishRunSummary();
    void publishCategory();
    void noteRefusedCertificate(const QSslCertificate& certificate);
    QList<Storable*> localObjects();
    static bool isPlainSegment(const QString& name);
    static bool belongsToCategory(Storable* storable, const QString& recordEnding);
    static bool isPingableHost(const QString& host);

    QProcess* pingProcess = nullptr;
    QTimer* pingTimer = nullptr;
    QPointer<MeasurementController> measurementManager;
    QPointer<DeviceManager> devManager;
    QPointer<KitModel> kitModel;
    QMap<quint64, CloudSyncObject*> syncObjects;
    QString remoteUrl;
    bool isOnline = false;
    QMutex syncMutex;
    QSet<QString> indexFilesToDownLoad;
    QHash<QString, qint64> remoteSizes;
    QThread* workerThread = nullptr;
    QNetworkReply* currentDownloadHandle = nullptr;
    QNetworkReply* currentMkDirHandle = nullptr;
    QMap<QNetworkReply*, QSaveFile*> downloadFiles;
    bool isEnabled = false;
    CloudStates cloudState = CLOUD_IDLE;
    QWebdav* dav = nullptr;
    QWebdavDirParser* dirParser = nullptr;
    QMap<quint16, cloudSyncCategory> syncCategoriesMap;
    syncCategories currentSyncCategory = KITS;

    // The host and port taken from "CloudSync/AddressFTP" (host[:port]).
    QString pingHost;
    // The connection is plain HTTP: each run warns once.
    bool plainHttp = false;
    // The fingerprint in "CloudSync/TrustedCertificateSha256".
    QString trustedCertificate;
    int remotePort = 0;
    QAtomicInt pingInterval{5000};
    QAtomicInt transferTimeout{60000};
    // A folder creation was sent for the folder now being listed: a listing
    // that still lacks it ends the run instead of creating it again.
    bool createdSessionDir = false;
    bool createdCategoryDir = false;
    // Ids whose description could not be fetched in this category.
    QSet<quint64> failedDescriptionIds;
    // Records extracted in this category: id and record file.
    QList<QPair<quint64, QString>> downloadedRecords;

    RunSummary currentRun;
    // Why the last folder creation failed; told when the run ends for it.
    QString mkdirFailure;
    int mkdirFailureKind = 0;

    mutable QMutex publishedMutex;
    RunSummary publishedSummary;
    bool publishedOnline = false;
    double publishedProgress = 0.0;
    QString publishedState;
    QString publishedCategory;
};
