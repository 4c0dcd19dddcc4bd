#pragma once

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include "Communication/Network/webdav/QWebdav.h"

class CloudSyncWorker;
class QFile;
class QNetworkReply;
class QSaveFile;
class QWebdav;
class Storable;

// One stored object (kit, device or measurement) during a synchronisation
// run: decides whether the local copy goes up, the remote copy comes down or
// nothing happens, carries out the transfers and reports its end with
// syncDone. Lives on the worker's thread.
class CloudSyncObject : public QObject
{
    Q_OBJECT
public:
    enum SyncStates { SYNC_ERROR = -1, UNCHECKED = 0, CHECKING = 1, DOWNLOADING = 2, UPLOADING = 3, SYNCED = 4 };
    Q_ENUM(SyncStates)

    // A local object.
    CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, Storable* storable);
    // A remote object from a description.
    CloudSyncObject(QWebdav* dav, CloudSyncWorker* worker, quint64 id, quint64 changeTime, quint8 state);
    ~CloudSyncObject() override;

    void setSyncObject(Storable* storable);
    Storable* getSyncObject() const;
    quint64 getID() const;
    SyncStates getState() const;
    QDateTime getLocalChangeDate() const;
    void setLocalChangeDate(const QDateTime& date);
    QDateTime getRemoteChangeDate() const;
    void setRemoteChangeDate(const QDateTime& date);
    void setRemoteState(quint8 state);
    void setLocalState(quint8 state);

    // The remote description of this id could not be fetched: the remote
    // side is unknown, so nothing may be sent or taken.
    void setRemoteDescriptionFailed(bool failed);

    // Why the object ended in SYNC_ERROR (the first reason); none otherwise.
    QWebdav::Failure getFailure() const;

    QPair<QString, QString> getInFileNames() const;
    void synchronize();

public slots:
    void replyFinished(QNetworkReply* reply);
    void deleteMeasurement(QString category, QString fileName);

signals:
    void syncDone();

private:
    void transition(SyncStates newState);
    void fail(QWebdav::FailureKind kind, const QString& text, const QString& step = QString());
    bool parseRemoteMeta();
    void checkSync();
    void loadRemoteData();
    bool ExtractIncomingToDataPath(const QString& archivePath);
    bool uploadFile(const QString& localPath, int handle, QFile*& file);
    bool uploadZip();
    bool uploadMeta();
    bool upload();
    QString describe() const;
    QString storableName() const;
    QString hexId() const;
    static quint64 seconds(const QDateTime& date);

    bool dataFileUploaded = false;
    bool metaFileUploaded = false;
    SyncStates syncState = UNCHECKED;
    QDateTime LocalChangeDate;
    QDateTime RemoteChangeDate;
    QPointer<Storable> syncStorable;
    QWebdav* dav = nullptr;
    CloudSyncWorker* worker = nullptr;
    QSaveFile* ZipDownloadFile = nullptr;
    QFile* JsonUploadFile = nullptr;
    QFile* ZipUploadFile = nullptr;
    quint64 objectId = 0;
    QMap<int, QNetworkReply*> commandHandles;
    quint8 localState = 0;
    quint8 remoteState = 0;
    bool remoteDescriptionFailed = false;
    QWebdav::Failure failure;
};
