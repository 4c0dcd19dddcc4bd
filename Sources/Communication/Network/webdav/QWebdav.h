#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <QUrl>
#include <atomic>

class QAuthenticator;
class QIODevice;

// The WebDAV client of the cloud synchronisation: a network access manager
// bound to one server. Every request returns its reply at once; completion is
// the inherited finished(reply). The client's own handling of a finished reply
// (commit or cancel of a download target) is connected first, so it runs
// before every receiver connected later.
class QWebdav : public QNetworkAccessManager
{
    Q_OBJECT
public:
    enum QWebdavConnectionType { HTTP = 1, HTTPS = 2 };
    Q_ENUM(QWebdavConnectionType)

    explicit QWebdav(QObject* parent = nullptr);
    ~QWebdav() override;

    void setConnectionSettings(const QWebdavConnectionType connectionType, const QString& hostname,
                               const QString& rootPath = "/", const QString& username = "",
                               const QString& password = "", int port = 0, const QString& sslCertDigestMd5 = "",
                               const QString& sslCertDigestSha1 = "");
    void acceptSslCertificate(const QString& sslCertDigestMd5 = "", const QString& sslCertDigestSha1 = "");
    // The one server certificate the user chose to trust although the TLS
    // check refuses it, by its SHA-256 fingerprint (hex, colons and case
    // ignored); empty: none. Only a leaf certificate of exactly this
    // fingerprint passes, never another one.
    void setTrustedCertificateSha256(const QString& fingerprint);
    // "AB:CD:..." of a certificate's SHA-256 digest, as the settings hold it.
    static QString sha256Fingerprint(const QSslCertificate& certificate);
    // The digest a fingerprint text stands for; empty when it is none.
    static QByteArray fingerprintToDigest(const QString& fingerprint);

    QString hostname() const;
    int port() const;
    QString rootPath() const;
    QString username() const;
    QString password() const;
    QWebdavConnectionType connectionType() const;
    bool isSSL() const;
    QNetworkReply::NetworkError getLastError() const;
    double getProgress() const;
    QString absolutePath(const QString& path) const;

    // True for a download (get with a save file) whose target was not
    // replaced: the transfer failed, was aborted, or the commit failed. Holds
    // until the reply is destroyed, so a receiver of finished can tell a
    // stale target from a fresh one.
    bool downloadFailed(QNetworkReply* reply) const;

    // Why a finished reply failed, sorted by what the user can do about it.
    // A reply succeeds only with a 2xx answer and no transfer error: a
    // redirect is never followed and counts as failed.
    enum class FailureKind { None, Certificate, ServerAnswer, Network, Credentials, LocalDisk };
    struct Failure
    {
        FailureKind kind = FailureKind::None;
        QString text; // e.g. "server answered 507 Insufficient Storage"
        bool failed() const { return kind != FailureKind::None; }
    };
    Failure failureOf(QNetworkReply* reply) const;
    // Aborts a running reply; failureOf then tells this kind and text.
    void abortWith(QNetworkReply* reply, FailureKind kind, const QString& text);

    QNetworkReply* list(const QString& path, int depth = 1);
    QNetworkReply* search(const QString& path, const QString& query);
    QNetworkReply* get(const QString& path);
    // expectedBytes, where the caller knows the size (from a listing), is the
    // length the body must have; -1 for unknown. The toolkit can report a body
    // cut short by the server as complete, a chunked one most of all.
    // maxBytes (-1: none) bounds the body while it arrives: a longer one is
    // aborted at once and its target is never committed. A known expected
    // length bounds it too, with a small margin.
    QNetworkReply* get(const QString& path, QIODevice* data, quint64 fromRangeInBytes = 0, qint64 expectedBytes = -1,
                       qint64 maxBytes = -1);
    QNetworkReply* put(const QString& path, QIODevice* data);
    QNetworkReply* put(const QString& path, const QByteArray& data);
    QNetworkReply* mkdir(const QString& dir);
    QNetworkReply* copy(const QString& pathFrom, const QString& pathTo, bool overwrite = false);
    QNetworkReply* move(const QString& pathFrom, const QString& pathTo, bool overwrite = false);
    QNetworkReply* remove(const QString& path);
    QNetworkReply* propfind(const QString& path, const QMap<QString, QStringList>& props, int depth = 0);
    QNetworkReply* propfind(const QString& path, const QByteArray& query, int depth = 0);
    QNetworkReply* proppatch(const QString& path, const QMap<QString, QMap<QString, QVariant>>& props);
    QNetworkReply* proppatch(const QString& path, const QByteArray& query);

    static QString digestToHex(const QByteArray& input);
    static QByteArray hexToDigest(const QString& input);

    // The PROPFIND document for a map from namespace to property names.
    static QByteArray propfindDocument(const QMap<QString, QStringList>& props);

signals:
    void errorChanged(QString error);
    void checkSslCertifcate(const QList<QSslError>& errors);
    // The server's certificate failed the TLS check and was not trusted.
    void certificateRefused(const QSslCertificate& certificate, const QString& reason);
    void currentBytesTransferredChanged();

public slots:
    void progressChanged(qint64 bytesSent, qint64 bytesTotal);
    double getCurrentBytesTransferred() const;

protected slots:
    void replyReadyRead();
    void replyFinished(QNetworkReply* reply);
    void replyDeleteLater(QNetworkReply* reply);
    void replyError(QNetworkReply::NetworkError error);
    void provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

protected:
    QNetworkReply* createRequest(const QString& method, QNetworkRequest& req, QIODevice* outgoingData = nullptr);
    QNetworkReply* createRequest(const QString& method, QNetworkRequest& req, const QByteArray& outgoingData);
    // Every request passes here: the server's connections get Nagle's
    // algorithm switched off before the toolkit writes to them.
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    // The toolkit writes a request's headers and its body apart and keeps
    // its sockets to itself; with Nagle's algorithm on, a small body then
    // waits for the server's delayed acknowledgement (about 40 ms a request).
    // Switches it off on this process's connections to the server.
    void lowDelayToServer() const;
    QNetworkRequest requestFor(const QString& path) const;
    void connectDownload(QNetworkReply* reply, QIODevice* data);
    void markDownloadFailed(QNetworkReply* reply);
    void writeDownload(QNetworkReply* reply, QIODevice* target);
    // Why a body that finished without a transfer error is not the whole
    // body; empty when it is (or cannot be told).
    QString incompleteBody(QNetworkReply* reply) const;

    QMap<QNetworkReply*, QPointer<QIODevice>> m_outDataDevices;
    QMap<QNetworkReply*, QPointer<QIODevice>> m_inDataDevices;
    // Per running download: the bytes written to its target and the length
    // its caller expects (absent when unknown).
    QHash<QNetworkReply*, qint64> m_receivedBytes;
    QHash<QNetworkReply*, qint64> m_expectedBytes;
    QHash<QNetworkReply*, qint64> m_maxBytes;
    // Reasons of replies aborted here, kept until the reply goes.
    QHash<QNetworkReply*, Failure> m_abortReasons;
    QString m_rootPath;
    QString m_username;
    QString m_password;
    QUrl m_baseUrl;
    QWebdavConnectionType m_currentConnectionType = HTTP;
    QNetworkReply* m_authenticator_lastReply = nullptr;
    QByteArray m_sslCertDigestMd5;
    QByteArray m_sslCertDigestSha1;
    QByteArray m_trustedSha256;
    // Written on the synchronisation thread, read from the screens' thread.
    std::atomic<double> currentBytesTransferred{0.0};
    std::atomic<double> progress{0.0};
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
    QSet<QNetworkReply*> m_failedDownloads;
};
