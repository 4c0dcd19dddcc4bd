/*
 * Fetches a URL into a file through a call that looks synchronous. download() opens the target,
 * sends the GET and waits in a nested event loop while storeAvailable() writes each chunk as it
 * arrives. The manager's finished signal or the stall timer ends the loop, and the flags set on
 * the way decide whether the file is committed or dropped. The members describing the transfer are
 * valid only while it is running.
 */
#include "Communication/Network/FileDownloader.h"

#include "Log/LoggingCategories.h"

#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSaveFile>

// Before C++17 a static constexpr member needs this definition as soon as it is odr-used, such as
// when bound to a reference.
constexpr int FileDownloader::kDefaultStallTimeoutMs;

FileDownloader::FileDownloader(QObject* parent)
    : QObject(parent)
{
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &FileDownloader::stalled);
    connect(&m_WebCtrl, &QNetworkAccessManager::finished, this, &FileDownloader::fileDownloaded);
}

FileDownloader::FileDownloader(const QUrl& fileUrl, const QUrl& saveAs, QObject* parent)
    : FileDownloader(parent)
{
    this->fileUrl = fileUrl;
    this->saveAs = saveAs;
}

FileDownloader::~FileDownloader() = default;

bool FileDownloader::downloadFile(const QUrl& fileUrl, const QUrl& saveAs)
{
    this->fileUrl = fileUrl;
    this->saveAs = saveAs;
    return download();
}

bool FileDownloader::download()
{
    // The nested loop lets a caller's timer start another download on this
    // object; one transfer at a time.
    if (running) {
        qCWarning(quUpdate) << "A download is already running, refused:" << fileUrl.toString();
        return false;
    }
    // Accepts a file URL as well as a URL without a scheme: "out/a%20b.bin" becomes the path
    // "out/a b.bin".
    const QString path = saveAs.isLocalFile() ? saveAs.toLocalFile() : saveAs.path(QUrl::FullyDecoded);
    if (path.isEmpty()) {
        qCWarning(quUpdate) << "No target for the download of" << fileUrl.toString();
        return false;
    }
    // Opened before the request: a target that cannot be written fails the
    // download instead of reporting a file that is not there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(quUpdate).noquote() << "Cannot write the download to" << path << ":" << file.errorString();
        return false;
    }
    running = true;
    target = &file;
    received = 0;
    writeFailed = tooLarge = timedOut = false;
    pReply = nullptr;

    QNetworkReply* reply = m_WebCtrl.get(QNetworkRequest(fileUrl));
    current = reply;
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::NetworkErr);
    connect(reply, &QNetworkReply::errorOccurred, this, &FileDownloader::error);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::storeAvailable);
    // Each progress report restarts the timer, so the limit applies to silence, not to the total
    // time: at 30000 ms a ten-minute transfer passes if it keeps reporting progress.
    connect(reply, &QNetworkReply::downloadProgress, &stallTimer, [this] { stallTimer.start(stallTimeoutMs); });
    stallTimer.start(stallTimeoutMs);
    // For a reply that has already finished, the signal that quits the loop may be past, so the
    // loop is not entered.
    if (!reply->isFinished())
        loop.exec();
    stallTimer.stop();
    pReply = reply;
    // Takes the bytes still buffered in the reply, which must be counted before the length check
    // below.
    storeAvailable();

    bool ok = reply->error() == QNetworkReply::NoError && !writeFailed && !tooLarge && !timedOut;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // With 1000 bytes announced and 900 received the download fails even though the reply has no
    // error. Without a Content-Length header this check is skipped.
    if (ok && announced.isValid() && announced.toLongLong() != received) {
        qCWarning(quUpdate).noquote() << "Download of" << fileUrl.toString() << "incomplete:" << received << "of"
                                      << announced.toLongLong() << "bytes";
        ok = false;
    }
    // Cut off before the members are cleared, so no late signal of this reply reaches the slots;
    // target points to a local variable and must not outlive this call.
    reply->disconnect(this);
    reply->deleteLater();
    pReply = nullptr;
    current = nullptr;
    target = nullptr;
    running = false;
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCWarning(quUpdate).noquote() << "Cannot store the download at" << path << ":" << file.errorString();
        return false;
    }
    // Set only after the commit, so a failed download keeps the previous count. As running is
    // already false, a slot on finished() may start the next download.
    stored = received;
    qCDebug(quUpdate).noquote() << QStringLiteral("Downloaded file to: ") + path;
    emit finished();
    return true;
}

void FileDownloader::storeAvailable()
{
    QNetworkReply* reply = current;
    if (reply == nullptr || target == nullptr)
        return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty() || writeFailed || tooLarge)
        return;
    received += data.size();
    // Checked before writing: with a limit of 100, chunks of 60 and 40 pass, and one more byte
    // gives up the transfer without being written.
    if (maximumSize >= 0 && received > maximumSize) {
        tooLarge = true;
        qCWarning(quUpdate).noquote() << "Download of" << fileUrl.toString() << "larger than" << maximumSize
                                      << "bytes, given up";
        reply->abort();
        return;
    }
    if (target->write(data) != data.size()) {
        writeFailed = true;
        qCWarning(quUpdate).noquote() << "Cannot write the download of" << fileUrl.toString() << ":"
                                      << target->errorString();
        reply->abort();
    }
}

// The flag is set before abort(), which can emit the reply's signals at once; download() then
// fails whatever error the reply carries.
void FileDownloader::stalled()
{
    QNetworkReply* reply = current;
    timedOut = true;
    qCWarning(quUpdate).noquote() << "No data for" << stallTimeoutMs << "ms, download of" << fileUrl.toString()
                                  << "given up";
    if (reply != nullptr)
        reply->abort();
    loop.quit();
}

void FileDownloader::fileDownloaded(QNetworkReply* reply)
{
    pReply = reply;
    loop.quit();
}

// Only logs; the result comes from reply->error() in download(). valueToKey() gives null for a
// code without a name, hence the fallback text.
void FileDownloader::NetworkErr(QNetworkReply::NetworkError code)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    qCDebug(quUpdate).noquote() << QStringLiteral("Error happened downloading a file: ")
                                       + (reply != nullptr ? reply->url().toString() : fileUrl.toString()) + " "
                                       + QString::fromLatin1(name != nullptr ? name : "UnknownError");
}
