#pragma once

#include "Gui/ThreadProxy.h"

#include <QMutex>
#include <QJsonArray>
#include <QMap>
#include <QSharedMemory>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWaitCondition>

class FileDownloader;
class QThread;

// Keeps the application itself up to date: reads the index of published
// builds, downloads the newest archive, checks and extracts it, starts the
// updater program it brings and hands over to it through two shared-memory
// blocks until it asks the application to quit. A facade (the proxy the
// screens talk to) and its worker twin, both on the GUI thread.
class HostSoftwareUpdater : public ThreadProxy
{
    Q_OBJECT
    Q_PROPERTY(int updaterState READ getUpdaterState NOTIFY updaterStateChanged)
    Q_PROPERTY(bool isOutdated READ getIsOutdated NOTIFY isOutdatedChanged)
    Q_PROPERTY(QString newestBuild READ getNewestBuild NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QJsonArray remoteVersionsJSON READ getSoftwareVersions NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QString remoteVersionsString READ getSoftwareVersionsString NOTIFY softwareVersionsChanged)
    // Why the last update was refused (state UpdateRefused); empty otherwise.
    Q_PROPERTY(QString refusalReason READ getRefusalReason NOTIFY updaterStateChanged)
public:
    enum UpdaterStates {
        Idle = 0,
        CheckingForUpdate = 1,
        WaitingToDownload = 2,
        Downloading = 3,
        Extracting = 4,
        WaitingStartUpdate = 5,
        StartingUpdater = 6,
        WaitingToConnect = 7,
        UpdaterConnected = 8,
        // A file failed its signature or the rules of a safe update: nothing
        // was extracted or started; the next check starts over.
        UpdateRefused = 9,
    };
    Q_ENUM(UpdaterStates)

    using Block = QMap<quint16, QVariant>;

    static constexpr int kDefaultConnectTimeoutMs = 60000;
    static constexpr int kMaximumIndexEntries = 65535;
    static constexpr qint64 kMaximumIndexSize = 16 * 1024 * 1024;
    static constexpr qint64 kMaximumArchiveSize = 2LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaximumSignatureSize = 8192;

    // Bounds of an extraction ("Updater/MaxExtractedBytes",
    // "Updater/MaxArchiveEntries").
    struct ExtractionLimits
    {
        qint64 maximumBytes = 1024LL * 1024 * 1024;
        int maximumEntries = 20000;
    };

    // The index as the worker reads it: which build is newest and whether it
    // is newer than the running one.
    struct IndexChoice
    {
        bool readable = false; // valid JSON
        QJsonArray entries;
        bool isOutdated = false;
        QString newestBuild;
        QString newestFileName;
        QString newestSha256;
    };
    static IndexChoice readIndex(const QByteArray& json, const QString& runningBuildDate);

    explicit HostSoftwareUpdater(bool proxy, QObject* parent = nullptr);
    ~HostSoftwareUpdater() override;

    // The facade's worker twin; the worker itself on a worker.
    HostSoftwareUpdater* worker();

    int getUpdaterState();
    bool getIsOutdated();
    QString getNewestBuild();
    QString getRefusalReason();

    // Registers "UpdaterThread" and starts it only when "Updater/UpdaterActive"
    // is set; true when started.
    bool setUpWorkerThread(QThread* thread);

    // At the program's start: when the build that runs is the one a
    // self-update installed, logs once which key verified it.
    static void reportFirstStartAfterUpdate(const QString& runningBuildDate);

    // The block layout shared with the updater program.
    static QByteArray encodeBlock(const Block& block);
    static bool decodeBlock(const QByteArray& bytes, Block* block);
    // Extracts every entry below `folder` once every entry has passed the
    // checks (names, links, CRC); false with the reason otherwise.
    static bool extractArchive(const QString& archive, const QString& folder, QString* failure,
                               const ExtractionLimits& limits);
    static bool extractArchive(const QString& archive, const QString& folder, QString* failure)
    {
        return extractArchive(archive, folder, failure, ExtractionLimits());
    }

    // Shortened or replaced by tests.
    void setRunningBuildDate(const QString& date);
    void setConnectTimeout(int ms);
    void setPollInterval(int ms);
    void setDownloadStallTimeout(int ms);
    void setSharedMemoryKeys(const QString& hostToUpdater, const QString& updaterToHost);
    // False: only quitRequested() is emitted (a test process must go on).
    void setQuitsApplication(bool quits) { worker()->quitsApplication = quits; }

signals:
    void updaterStateChanged();
    void softwareVersionsChanged();
    void isOutdatedChanged();
    // Emitted with the queued request to quit the application.
    void quitRequested();

public slots:
    void checkForUpdate();
    void startDownloadUpdate();
    void launchUpdate();
    QJsonArray getSoftwareVersions();
    QString getSoftwareVersionsString();

    void Init();
    void stepStateMachine();
    void downloadUpdate();
    void indexDownloaded();
    void zipFileDownloaded();

private:
    void setUpdaterState(UpdaterStates state);
    void parseIndex();
    bool archiveUsable(QString* failure);
    void extractionFinished(bool ok, const QString& failure);
    bool startUpdaterProgram();
    void writeSharedMem();
    void readSharedMem();
    void connectTimedOut();
    void giveUp(UpdaterStates to, const QString& why);
    void refuse(const QString& shown, const QString& why, const QStringList& filesToDelete);
    bool fetchSigned(FileDownloader* downloader, const QString& remoteName, const QString& localPath,
                     UpdaterStates during, QString* failure);
    QString extractionFolder() const;
    bool extractionRunning();

    FileDownloader* indexDownloader = nullptr;
    FileDownloader* zipDownloader = nullptr;
    UpdaterStates updaterState = Idle;
    QString localIndexFile;
    QString localZipFile;
    qint32 remoteVersionsFound = 0;
    QJsonArray remoteArray;
    QString newestBuild;
    QString newestFileName;
    bool autoUpdateToNewest = false;
    QString downloadZipFileName;
    QSharedMemory sharedMemIn;
    QSharedMemory sharedMemOut;
    bool updaterConnected = false;
    bool shutDownRequested = false;
    QString remoteFolder;
    bool isOutdated = false;
    HostSoftwareUpdater* proxy = nullptr;
    QTimer* pollTimer = nullptr;

    QString newestSha256; // optional "Sha256" of the chosen entry
    QString refusalReason;
    QString verifiedKeyId; // of the archive being installed
    QString downloadBuildDate; // its build date, from the index
    QString runningBuildDate;
    QTimer connectDeadline;
    int downloadStallMs = 0;
    bool initDone = false;
    bool quitsApplication = true;
    QMutex extractionMutex;
    QWaitCondition extractionDone;
    bool extracting = false; // a pool task extracts; guarded by the mutex
};
