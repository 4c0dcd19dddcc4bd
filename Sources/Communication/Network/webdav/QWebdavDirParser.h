#pragma once

#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

class QDomElement;
class QNetworkReply;
class QWebdav;

// Lists one folder of the WebDAV server: a PROPFIND of depth 1 through the
// client, its multistatus answer parsed into items (the folder itself left
// out), folders first, then names in natural order.
class QWebdavDirParser : public QObject
{
    Q_OBJECT
public:
    explicit QWebdavDirParser(QObject* parent = nullptr);
    ~QWebdavDirParser() override;

    bool listDirectory(QWebdav* pWebdav, const QString& path);
    bool getDirectoryInfo(QWebdav* pWebdav, const QString& path);
    bool getFileInfo(QWebdav* pWebdav, const QString& path);

    QList<QWebdavItem> getList() const;
    bool isBusy() const;
    bool isFinished() const;
    QString path() const;

    // True when the last listing gave no usable answer: the PROPFIND failed,
    // or its answer was not a well-formed multistatus document. Its empty
    // list then says nothing about the remote folder.
    bool listingFailed() const;
    // Why, in words; empty when it did not fail.
    QString failureReason() const;
    QWebdav::FailureKind failureKind() const { return m_failureKind; }

    // The most bytes a listing answer may have; a longer one is aborted as
    // it arrives (a hostile server cannot exhaust the memory). -1: none.
    void setMaxBytes(qint64 maxBytes);

    // Parses a multistatus body as the answer for `path` below the client's
    // root path `rootPath` (a folder listing, or the information of one
    // item), without a request; false when it is no well-formed multistatus
    // document. The result is in getList(). For canned answers (benchmarks,
    // fuzzing) that need no client.
    bool parseListing(const QString& rootPath, const QString& path, const QByteArray& data,
                      bool includeRequestedURI = false);

signals:
    void finished();
    void errorChanged(QString error);

public slots:
    void abort();

protected slots:
    void replyFinished();
    void replyDeleteLater(QNetworkReply* reply);

protected:
    bool listItem(QWebdav* pWebdav, const QString& path);
    bool parseMultiResponse(const QByteArray& data);
    void parseResponse(const QDomElement& dom);
    void davParsePropstats(const QString& path, const QList<QDomElement>& propstats);
    int codeFromResponse(const QString& response);
    QDateTime parseDateTime(const QString& input, const QString& type);

private:
    void queueRelease(QNetworkReply* reply);
    void failListing(const QString& reason,
                     QWebdav::FailureKind kind = QWebdav::FailureKind::ServerAnswer);
    void watchSize(QNetworkReply* reply);

    QRecursiveMutex* m_mutex;
    QPointer<QWebdav> m_webdav;
    QPointer<QNetworkReply> m_reply;
    QList<QWebdavItem> m_dirList;
    QString m_path;
    // The client's root path, taken when the listing starts.
    QString m_rootPath;
    bool m_includeRequestedURI = false;
    bool m_busy = false;
    bool m_abort = false;
    bool m_listingFailed = false;
    QString m_failureReason;
    QWebdav::FailureKind m_failureKind = QWebdav::FailureKind::None;
    qint64 m_maxBytes = -1;
    // Whether the response just parsed added an item.
    bool m_itemAdded = false;
};
