#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QSaveFile;

// Fetches one file by HTTP GET into a local path and blocks its caller in a
// nested event loop until the transfer has ended. The body goes to a
// temporary file beside the target, which replaces the target only when the
// whole body has arrived and was written, so a failed download leaves the
// old file as it was.
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultStallTimeoutMs = 30000;

    explicit FileDownloader(QObject* parent = nullptr);
    FileDownloader(const QUrl& fileUrl, const QUrl& saveAs, QObject* parent = nullptr);
    ~FileDownloader() override;

    // Sets both URLs and downloads; the same result as download().
    bool downloadFile(const QUrl& fileUrl, const QUrl& saveAs);
    // True when the whole file was fetched and stored at the target.
    bool download();

    // Without any data for this long the transfer is given up.
    void setStallTimeout(int ms) { stallTimeoutMs = ms; }
    // A body larger than this is refused (negative: no limit).
    void setMaximumSize(qint64 bytes) { maximumSize = bytes; }
    // Bytes stored by the last successful download.
    qint64 bytesStored() const { return stored; }

signals:
    void finished();
    void error(QNetworkReply::NetworkError code);

private slots:
    void fileDownloaded(QNetworkReply* reply);
    void NetworkErr(QNetworkReply::NetworkError code);

private:
    void storeAvailable();
    void stalled();

    QUrl fileUrl;
    QUrl saveAs;
    QEventLoop loop;
    QNetworkAccessManager m_WebCtrl;
    QNetworkReply* pReply = nullptr;

    QNetworkReply* current = nullptr;
    QSaveFile* target = nullptr;
    QTimer stallTimer;
    int stallTimeoutMs = kDefaultStallTimeoutMs;
    qint64 maximumSize = -1;
    qint64 received = 0;
    qint64 stored = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    bool timedOut = false;
    bool running = false;
};
