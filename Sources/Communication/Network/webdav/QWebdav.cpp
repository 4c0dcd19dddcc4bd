/*
 * Sends WebDAV requests through Qt's network access manager and writes downloads into devices the
 * caller supplies. The connection settings come first, as requestFor and provideAuthenication draw
 * on them. Each call returns its reply at once and the rest happens in slots: replyReadyRead
 * writes large parts as they arrive, and replyFinished writes the remainder, checks it and commits
 * or cancels a QSaveFile. State per request sits in tables keyed by the reply pointer. The
 * download entries go when the reply finishes, while abort reasons and failure marks stay longer,
 * so that failureOf and downloadFailed can still answer.
 */
#include "Communication/Network/webdav/QWebdav.h"

#include "Log/LoggingCategories.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QDebug>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cstdlib>
#include <cstring>
#endif

namespace {
// Data reports smaller than this stay in the reply until a later report or
// the end: a download is written in few large parts, never held whole.
constexpr qint64 kWriteThroughBytes = 256000;

// A body longer than its listed size is aborted past this margin (the
// listing may be a moment older than the file).
constexpr qint64 kListedSizeMargin = 64 * 1024;

const char* const kAuthenticationMessage = "WebDAV server requires authentication. Check WebDAV share settings!";
} // namespace

QWebdav::QWebdav(QObject* parent)
    : QNetworkAccessManager(parent)
{
    // Needed for the queued call of replyDeleteLater, which carries a reply pointer as its
    // argument.
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    // Connected here, first of all receivers: a download is committed or
    // cancelled before anybody else sees its reply finished.
    connect(this, &QNetworkAccessManager::finished, this, &QWebdav::replyFinished, Qt::UniqueConnection);
    connect(this, &QNetworkAccessManager::authenticationRequired, this, &QWebdav::provideAuthenication);
    connect(this, &QNetworkAccessManager::sslErrors, this, &QWebdav::sslErrors);
}

QWebdav::~QWebdav()
{
    // Deleting the replies below must not enter replyFinished or another slot while this object is
    // being destroyed.
    disconnect(this, nullptr, this, nullptr);
    // The replies may still refer to the bodies the client built; they go
    // first, then the bodies.
    QList<QPointer<QIODevice>> bodies;
    // The copied QPointers turn null when a body is deleted along with its reply, so the last loop
    // does not delete it twice.
    for (const QPointer<QIODevice>& body : qAsConst(m_outDataDevices))
        bodies << body;
    m_outDataDevices.clear();
    qDeleteAll(findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly));
    for (const QPointer<QIODevice>& body : qAsConst(bodies))
        delete body.data();
}

void QWebdav::setConnectionSettings(const QWebdavConnectionType connectionType, const QString& hostname,
                                    const QString& rootPath, const QString& username, const QString& password, int port,
                                    const QString& sslCertDigestMd5, const QString& sslCertDigestSha1)
{
    m_rootPath = rootPath;
    // Root and path are simply joined: "/dav/" is kept as "/dav", and with "/a.zip" it makes
    // "/dav/a.zip". A path therefore has to bring its own leading slash.
    if (!m_rootPath.isEmpty() && m_rootPath.endsWith(QLatin1Char('/')))
        m_rootPath.chop(1);

    const QString scheme = connectionType == HTTPS ? QStringLiteral("https") : QStringLiteral("http");
    m_currentConnectionType = connectionType;

    m_baseUrl = QUrl();
    m_baseUrl.setScheme(scheme);
    m_baseUrl.setHost(hostname);
    m_baseUrl.setPath(rootPath, QUrl::DecodedMode);
    // A standard port is stored as -1, which leaves it out of the URL: 443 with HTTPS becomes -1,
    // while 443 with HTTP stays 443. port() returns the stored value, so it gives -1 in the first
    // case.
    const bool defaultPort = port == 0 || (port == 80 && connectionType == HTTP)
                             || (port == 443 && connectionType == HTTPS);
    m_baseUrl.setPort(defaultPort ? -1 : port);

    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);

    m_username = username;
    m_password = password;
}

// Replaces the accepted pair for later handshakes. An empty MD5 text turns this kind of acceptance
// off, because sslErrors requires a digest to compare with.
void QWebdav::acceptSslCertificate(const QString& sslCertDigestMd5, const QString& sslCertDigestSha1)
{
    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);
}

QString QWebdav::hostname() const
{
    return m_baseUrl.host();
}
int QWebdav::port() const
{
    return m_baseUrl.port();
}
QString QWebdav::rootPath() const
{
    return m_rootPath;
}
QString QWebdav::username() const
{
    return m_username;
}
QString QWebdav::password() const
{
    return m_password;
}
QWebdav::QWebdavConnectionType QWebdav::connectionType() const
{
    return m_currentConnectionType;
}
bool QWebdav::isSSL() const
{
    return m_currentConnectionType == HTTPS;
}
QNetworkReply::NetworkError QWebdav::getLastError() const
{
    return lastError;
}
double QWebdav::getProgress() const
{
    return progress.load();
}
double QWebdav::getCurrentBytesTransferred() const
{
    return currentBytesTransferred.load();
}
QString QWebdav::absolutePath(const QString& path) const
{
    return m_rootPath + path;
}

// Holds from the moment a download is marked until its reply is destroyed. Only replies with a
// target device are marked here; a null reply gives false.
bool QWebdav::downloadFailed(QNetworkReply* reply) const
{
    return reply && m_failedDownloads.contains(reply);
}

// Qt calls this hook for get, put and sendCustomRequest alike. The overloads that take a method
// name arrive here too, by way of sendCustomRequest.
QNetworkReply* QWebdav::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    // Connections kept open from earlier requests: before this one is written.
    lowDelayToServer();
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

// Switches Nagle's algorithm off on the connections to the server, so that a small request does
// not wait for the acknowledgement of the data before it. The network access manager does not hand
// out its sockets, so they are found by going through this process's open descriptors and
// comparing each one's peer. Outside Linux this does nothing.
void QWebdav::lowDelayToServer() const
{
#ifdef Q_OS_LINUX
    // The fallback is needed because setConnectionSettings stores a standard port as -1.
    const int serverPort = m_baseUrl.port(m_currentConnectionType == HTTPS ? 443 : 80);
    if (m_baseUrl.host().isEmpty() || serverPort <= 0)
        return;
    // An address given as such narrows the match; a name matches by port
    // (switching Nagle off on another own connection to that port is harmless).
    const QHostAddress serverAddress(m_baseUrl.host());
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    // The listing contains the descriptor opened for reading it, which is passed over.
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        // Only a name that is a number as a whole counts: "12" gives 12, while for "." and ".." no
        // digit is read and end stays at the start.
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue; // not a socket, or not connected
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        QHostAddress address;
        int port = -1;
        if (peer.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
            address.setAddress(reinterpret_cast<const sockaddr*>(in));
            port = ntohs(in->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
            address.setAddress(reinterpret_cast<const sockaddr*>(in6));
            port = ntohs(in6->sin6_port);
        } else {
            continue;
        }
        // The tolerant comparison lets an IPv4 server address match a peer that an IPv6 socket
        // reports in its IPv4-mapped form.
        if (port != serverPort || (!serverAddress.isNull() && !address.isEqual(serverAddress, QHostAddress::TolerantConversion)))
            continue;
        const int on = 1;
        ::setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::closedir(fds);
#endif
}

QNetworkRequest QWebdav::requestFor(const QString& path) const
{
    QUrl url(m_baseUrl);
    // Taken literally: characters that need it are percent-encoded on the
    // wire, so a name can never add a query or a fragment.
    url.setPath(m_rootPath + path, QUrl::DecodedMode);
    return QNetworkRequest(url);
}

// The outer key is the namespace, the list holds its property names. Names in "DAV:" use the
// prefix D declared on the root element; for any other namespace each element declares its own.
QByteArray QWebdav::propfindDocument(const QMap<QString, QStringList>& props)
{
    QByteArray doc;
    doc += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    doc += "<D:propfind xmlns:D=\"DAV:\" >";
    doc += "<D:prop>";
    for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
        const QString& ns = it.key();
        for (const QString& name : it.value()) {
            if (ns == QLatin1String("DAV:"))
                doc += "<D:" + name.toUtf8() + "/>";
            else
                doc += "<" + name.toUtf8() + " xmlns=\"" + ns.toUtf8() + "\"/>";
        }
    }
    doc += "</D:prop>";
    doc += "</D:propfind>";
    return doc;
}

// resourcetype tells a directory from a file, which the other two properties do not do reliably.
QNetworkReply* QWebdav::list(const QString& path, int depth)
{
    QMap<QString, QStringList> props;
    props.insert(QStringLiteral("DAV:"), {QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
                                          QStringLiteral("resourcetype")});
    return propfind(path, props, depth);
}

QNetworkReply* QWebdav::propfind(const QString& path, const QMap<QString, QStringList>& props, int depth)
{
    return propfind(path, propfindDocument(props), depth);
}

QNetworkReply* QWebdav::propfind(const QString& path, const QByteArray& query, int depth)
{
    QNetworkRequest req = requestFor(path);
    // WebDAV knows the depths 0 (the resource itself), 1 (its direct members too) and infinity; 2
    // stands for the last one here.
    req.setRawHeader("Depth", depth == 2 ? QByteArray("infinity") : QByteArray::number(depth));
    return createRequest(QStringLiteral("PROPFIND"), req, query);
}

// The query is inserted as it is, so it must already be well-formed XML. Its elements can use the
// prefix D, which the enclosing element declares.
QNetworkReply* QWebdav::search(const QString& path, const QString& query)
{
    QByteArray body;
    body += "<?xml version=\"1.0\"?>\r\n";
    body += "<D:searchrequest xmlns:D=\"DAV:\">\r\n";
    body += query.toUtf8();
    body += "</D:searchrequest>\r\n";
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("SEARCH"), req, body);
}

// Has no target device: the caller reads the body from the reply, and neither the size checks nor
// the commit in replyFinished apply.
QNetworkReply* QWebdav::get(const QString& path)
{
    return QNetworkAccessManager::get(requestFor(path));
}

// Negative expectedBytes or maxBytes mean no expectation and no limit; otherwise the smaller bound
// holds. 1,000,000 expected bytes allow 1,065,536, and a maxBytes of 500,000 lowers that to
// 500,000. With a range, expectedBytes must be the length of the part requested, not of the whole
// file, since the count of received bytes starts at 0 for each reply. The device must be open for
// writing.
QNetworkReply* QWebdav::get(const QString& path, QIODevice* data, quint64 fromRangeInBytes, qint64 expectedBytes,
                            qint64 maxBytes)
{
    QNetworkRequest req = requestFor(path);
    if (fromRangeInBytes != 0)
        req.setRawHeader("Range", "bytes=" + QByteArray::number(fromRangeInBytes) + "-");
    QNetworkReply* reply = QNetworkAccessManager::get(req);
    connectDownload(reply, data);
    if (expectedBytes >= 0) {
        m_expectedBytes.insert(reply, expectedBytes);
        maxBytes = maxBytes < 0 ? expectedBytes + kListedSizeMargin : qMin(maxBytes, expectedBytes + kListedSizeMargin);
    }
    if (maxBytes >= 0)
        m_maxBytes.insert(reply, maxBytes);
    return reply;
}

void QWebdav::connectDownload(QNetworkReply* reply, QIODevice* data)
{
    // An entry in this table is what makes a reply a download for replyReadyRead, replyError and
    // replyFinished.
    m_inDataDevices.insert(reply, data);
    m_receivedBytes.insert(reply, 0);
    connect(reply, &QIODevice::readyRead, this, &QWebdav::replyReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);
}

// Qt reads the device while the upload runs, so the caller must keep it open and alive until the
// reply has finished.
QNetworkReply* QWebdav::put(const QString& path, QIODevice* data)
{
    QNetworkReply* reply = QNetworkAccessManager::put(requestFor(path), data);
    connect(reply, &QNetworkReply::uploadProgress, this, &QWebdav::progressChanged);
    return reply;
}

QNetworkReply* QWebdav::put(const QString& path, const QByteArray& data)
{
    QNetworkReply* reply = QNetworkAccessManager::put(requestFor(path), data);
    connect(reply, &QNetworkReply::uploadProgress, this, &QWebdav::progressChanged);
    return reply;
}

// MKCOL creates a single level. A server refuses it when the parent is missing, so nested
// directories have to be made from the top down.
QNetworkReply* QWebdav::mkdir(const QString& dir)
{
    QNetworkRequest req = requestFor(dir);
    return createRequest(QStringLiteral("MKCOL"), req);
}

// The destination is built from the same base URL as the source, so a copy stays on one server.
// With overwrite false the server refuses the request when the destination exists.
QNetworkReply* QWebdav::copy(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    QNetworkRequest req = requestFor(pathFrom);
    QUrl destination(m_baseUrl);
    destination.setPath(m_rootPath + pathTo, QUrl::DecodedMode);
    // A header carries the encoded form: a blank in a name must not end the value.
    req.setRawHeader("Destination", destination.toEncoded());
    req.setRawHeader("Depth", "infinity");
    req.setRawHeader("Overwrite", overwrite ? "T" : "F");
    return createRequest(QStringLiteral("COPY"), req);
}

// Takes the same headers as copy and differs only in the method; the source is gone afterwards if
// the server carries it out.
QNetworkReply* QWebdav::move(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    QNetworkRequest req = requestFor(pathFrom);
    QUrl destination(m_baseUrl);
    destination.setPath(m_rootPath + pathTo, QUrl::DecodedMode);
    req.setRawHeader("Destination", destination.toEncoded());
    req.setRawHeader("Depth", "infinity");
    req.setRawHeader("Overwrite", overwrite ? "T" : "F");
    return createRequest(QStringLiteral("MOVE"), req);
}

// On a directory, DELETE takes everything below it as well.
QNetworkReply* QWebdav::remove(const QString& path)
{
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("DELETE"), req);
}

// Maps namespace to property name to value. Each value is turned into text and escaped, so that an
// ampersand or an angle bracket in it cannot break the document. Only a set block is written;
// removing a property needs the overload that takes a finished document.
QNetworkReply* QWebdav::proppatch(const QString& path, const QMap<QString, QMap<QString, QVariant>>& props)
{
    QByteArray doc;
    doc += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    doc += "<D:proppatch xmlns:D=\"DAV:\" >";
    doc += "<D:set><D:prop>";
    for (auto ns = props.constBegin(); ns != props.constEnd(); ++ns) {
        for (auto prop = ns.value().constBegin(); prop != ns.value().constEnd(); ++prop) {
            const QByteArray name = prop.key().toUtf8();
            const QByteArray value = prop.value().toString().toHtmlEscaped().toUtf8();
            if (ns.key() == QLatin1String("DAV:"))
                doc += "<D:" + name + ">" + value + "</D:" + name + ">";
            else
                doc += "<" + name + " xmlns=\"" + ns.key().toHtmlEscaped().toUtf8() + "\">" + value + "</" + name + ">";
        }
    }
    doc += "</D:prop></D:set>";
    doc += "</D:proppatch>";
    return proppatch(path, doc);
}

QNetworkReply* QWebdav::proppatch(const QString& path, const QByteArray& query)
{
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("PROPPATCH"), req, query);
}

// Both headers are set only for a body with content, so a request such as MKCOL goes out without a
// content type.
QNetworkReply* QWebdav::createRequest(const QString& method, QNetworkRequest& req, QIODevice* outgoingData)
{
    if (outgoingData && outgoingData->size() != 0) {
        req.setHeader(QNetworkRequest::ContentLengthHeader, outgoingData->size());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml; charset=utf-8"));
    }
    return sendCustomRequest(req, method.toLatin1(), outgoingData);
}

QNetworkReply* QWebdav::createRequest(const QString& method, QNetworkRequest& req, const QByteArray& outgoingData)
{
    // Qt reads the body while it sends, after this function has returned, so it cannot be a local
    // object. It has no parent: replyDeleteLater frees it after the reply has finished, or the
    // destructor does.
    auto* body = new QBuffer;
    body->setData(outgoingData);
    body->open(QIODevice::ReadOnly);
    QNetworkReply* reply = createRequest(method, req, body);
    m_outDataDevices.insert(reply, body);
    return reply;
}

QString QWebdav::digestToHex(const QByteArray& input)
{
    return QString::fromLatin1(input.toHex(':').toUpper());
}

// Reads two digits, then two more after each colon, and stops where no colon follows: "DE:AD:BE"
// is read at 0, 3 and 6 and gives three bytes. This is the form digestToHex writes.
QByteArray QWebdav::hexToDigest(const QString& input)
{
    if (input.isEmpty())
        return QByteArray();
    QString hex = input.left(2);
    int next = 2;
    while (next < input.size() && input.at(next) == QLatin1Char(':')) {
        hex += input.mid(next + 1, 2);
        next += 3;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

void QWebdav::progressChanged(qint64 bytesSent, qint64 bytesTotal)
{
    // The total is -1 when unknown and can be 0, so the division waits for a positive one and the
    // last fraction stays until then. 500 of 2000 bytes store 0.25 and log 25 %.
    if (bytesTotal > 0) {
        const double fraction = double(bytesSent) / double(bytesTotal);
        progress.store(fraction);
        qDebug().noquote()
            << QStringLiteral("Uploading %1/%2.  %3 %").arg(bytesSent).arg(bytesTotal).arg(fraction * 100.0);
    }
    if (bytesSent > 0)
        currentBytesTransferred.store(double(bytesSent));
    emit currentBytesTransferredChanged();
}

void QWebdav::replyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    QIODevice* target = m_inDataDevices.value(reply);
    if (!target)
        return;
    const auto limit = m_maxBytes.constFind(reply);
    // Bytes still waiting in the reply count along with those written: with a limit of 1,065,536,
    // 1,000,000 written and 70,000 waiting stop the download before the rest reaches the target.
    if (limit != m_maxBytes.constEnd() && m_receivedBytes.value(reply) + reply->bytesAvailable() > limit.value()) {
        // Stopped as it arrives: a hostile server cannot fill the disk.
        abortWith(reply, FailureKind::ServerAnswer,
                  QStringLiteral("the server sent more than %1 bytes for %2").arg(limit.value()).arg(reply->url().path()));
        // The abort is reported through replyError, which takes the reply out of the tables, so
        // its target must not be written any more.
        return;
    }
    if (reply->bytesAvailable() < kWriteThroughBytes)
        return;
    writeDownload(reply, target);
}

void QWebdav::writeDownload(QNetworkReply* reply, QIODevice* target)
{
    const QByteArray bytes = reply->readAll();
    const qint64 written = target->write(bytes);
    // A short write counts short: the body check then fails the download.
    m_receivedBytes[reply] += qMax<qint64>(written, 0);
}

// Returns an empty text when nothing is missing. The listed size must match exactly, as
// kListedSizeMargin only puts off the abort: 1010 bytes for a listed 1000 are not aborted but fail
// here. A reply that announces no length is checked against the listed size alone.
QString QWebdav::incompleteBody(QNetworkReply* reply) const
{
    const qint64 received = m_receivedBytes.value(reply);
    const auto expected = m_expectedBytes.constFind(reply);
    if (expected != m_expectedBytes.constEnd() && received != expected.value())
        return QStringLiteral("%1 of %2 bytes (listed size)").arg(received).arg(expected.value());
    // The announced length counts the bytes on the wire; a decoded
    // (compressed) body has another length and is not compared.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && (encoding.isEmpty() || encoding == "identity") && received != announced.toLongLong())
        return QStringLiteral("%1 of %2 bytes (announced length)").arg(received).arg(announced.toLongLong());
    return QString();
}

// Settles a download in a fixed order: remaining bytes, HTTP status, size limit, completeness,
// then commit or cancel. Each check runs only while lastError is still clear, so the first reason
// found is the one kept.
void QWebdav::replyFinished(QNetworkReply* reply)
{
    // A connection opened for this reply stays open for the next ones.
    lowDelayToServer();
    currentBytesTransferred.store(0.0);
    emit currentBytesTransferredChanged();

    // Shared by all requests, so getLastError speaks of the reply that finished last; failureOf
    // answers for one particular reply.
    lastError = reply->error();
    if (lastError != QNetworkReply::NoError)
        qDebug().noquote() << QStringLiteral("Reply error: ") + reply->errorString();

    // The rest is written below, and a late signal must not reach a target that has been
    // committed.
    disconnect(reply, &QIODevice::readyRead, this, &QWebdav::replyReadyRead);
    disconnect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);

    // A finished reply is never challenged again; forgetting it keeps a later
    // reply at the same address from being taken for a refused one.
    if (m_authenticator_lastReply == reply)
        m_authenticator_lastReply = nullptr;

    if (QIODevice* target = m_inDataDevices.value(reply)) {
        // Writes what replyReadyRead left because it was below kWriteThroughBytes. This happens
        // for a failed reply too, so a target other than a QSaveFile may hold part of an error
        // page, and its owner has to ask downloadFailed.
        if (reply->isOpen())
            writeDownload(reply, target);
        auto* saveFile = qobject_cast<QSaveFile*>(target);
        const Failure answer = failureOf(reply);
        if (lastError == QNetworkReply::NoError && answer.failed()) {
            // A redirect or another answer outside 2xx carries no file.
            lastError = QNetworkReply::ProtocolFailure;
            emit errorChanged(answer.text);
        }
        // Checked again because the bytes written just above did not pass the test in
        // replyReadyRead.
        const auto limit = m_maxBytes.constFind(reply);
        if (lastError == QNetworkReply::NoError && limit != m_maxBytes.constEnd()
            && m_receivedBytes.value(reply) > limit.value()) {
            lastError = QNetworkReply::UnknownContentError;
            m_abortReasons.insert(reply, {FailureKind::ServerAnswer,
                                          QStringLiteral("the server sent more than %1 bytes for %2")
                                              .arg(limit.value())
                                              .arg(reply->url().path())});
        }
        if (lastError == QNetworkReply::NoError) {
            const QString missing = incompleteBody(reply);
            if (!missing.isEmpty()) {
                lastError = QNetworkReply::RemoteHostClosedError;
                const QString text =
                    QStringLiteral(" Download incomplete, ") + missing + QStringLiteral(": ") + reply->url().path();
                qDebug().noquote() << text;
                emit errorChanged(text);
            }
        }
        if (lastError != QNetworkReply::NoError) {
            // After this a commit fails, so the old file stays even if somebody calls commit
            // later.
            if (saveFile)
                saveFile->cancelWriting();
            markDownloadFailed(reply);
        } else if (saveFile) {
            const QString name = saveFile->fileName();
            // Only here does the new content take the place of the old file; until now it went to
            // a temporary one.
            if (saveFile->commit()) {
                qDebug().noquote() << QStringLiteral(" Successfully comitted file: ") + name;
            } else {
                // The target was not replaced: the download counts as failed,
                // so nobody extracts a stale or missing archive.
                qDebug().noquote() << QStringLiteral(" Error comitting file: ") + name;
                lastError = QNetworkReply::UnknownContentError;
                markDownloadFailed(reply);
                emit errorChanged(QStringLiteral(" Error comitting file: ") + name);
            }
        }
    }
    // A later reply may be allocated at the same address and would inherit any entry left behind.
    m_inDataDevices.remove(reply);
    m_receivedBytes.remove(reply);
    m_expectedBytes.remove(reply);
    m_maxBytes.remove(reply);

    // Queued so that the other receivers of the finished signal, and Qt's own code around it, are
    // done before the body goes.
    QMetaObject::invokeMethod(this, "replyDeleteLater", Qt::QueuedConnection, Q_ARG(QNetworkReply*, reply));
}

// Frees the request body alone; the reply is left to whoever asked for it.
void QWebdav::replyDeleteLater(QNetworkReply* reply)
{
    // The reply may be gone already; it is only a key here.
    QIODevice* body = m_outDataDevices.take(reply);
    if (body)
        body->deleteLater();
}

// Concerns downloads only. An ordinary error is passed on as text and settled by replyFinished,
// whereas a cancelled reply leaves the tables here, so that replyFinished finds no target for it.
void QWebdav::replyError(QNetworkReply::NetworkError error)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || !m_inDataDevices.contains(reply))
        return;
    if (error == QNetworkReply::OperationCanceledError) {
        // Aborted: the target stays the caller's, neither committed nor
        // cancelled here; dropped unsaved it leaves the old file.
        m_inDataDevices.remove(reply);
        m_receivedBytes.remove(reply);
        m_expectedBytes.remove(reply);
        m_maxBytes.remove(reply);
        markDownloadFailed(reply);
        return;
    }
    emit errorChanged(reply->errorString());
}

// Sorts a reply's outcome into a kind and a text; a default Failure means success. An abort reason
// comes first, since the reply itself would show only a cancellation. Refused credentials and TLS
// failures precede the status, so a 401 that Qt reports as an authentication error counts as
// Credentials, while a 404 becomes a ServerAnswer reading "server answered 404 Not Found".
QWebdav::Failure QWebdav::failureOf(QNetworkReply* reply) const
{
    if (reply == nullptr)
        return {FailureKind::Network, QStringLiteral("no request")};
    const auto aborted = m_abortReasons.constFind(reply);
    if (aborted != m_abortReasons.constEnd())
        return aborted.value();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for no HTTP answer at all, which leads to the Network kind at the end.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QString answered =
        QStringLiteral("server answered %1 %2")
            .arg(status)
            .arg(QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()))
            .trimmed();
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::AuthenticationRequiredError)
        return {FailureKind::Credentials, QStringLiteral("the server refused the user name or password")};
    if (error == QNetworkReply::SslHandshakeFailedError)
        return {FailureKind::Certificate, QStringLiteral("TLS refused: ") + reply->errorString()};
    // Tested before the error code, because a redirect that is not followed ends without a Qt
    // error.
    if (status != 0 && (status < 200 || status > 299)) {
        QString text = answered;
        if (status >= 300 && status <= 399) {
            const QString location = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
            text += QStringLiteral(" (a redirect") + (location.isEmpty() ? QString() : QStringLiteral(" to ") + location)
                    + QStringLiteral(", not followed)");
        }
        return {FailureKind::ServerAnswer, text};
    }
    if (error == QNetworkReply::NoError)
        return {};
    // The status was in the 2xx range but the transfer failed afterwards, for example when the
    // connection broke off within the body.
    if (status != 0)
        return {FailureKind::ServerAnswer, answered + QStringLiteral(": ") + reply->errorString()};
    return {FailureKind::Network, reply->errorString()};
}

// The first reason for a reply stays; later calls return at once. It is stored before the abort
// because receivers of the signals that abort causes may ask failureOf immediately.
void QWebdav::abortWith(QNetworkReply* reply, FailureKind kind, const QString& text)
{
    if (reply == nullptr || m_abortReasons.contains(reply))
        return;
    m_abortReasons.insert(reply, {kind, text});
    // The pointer serves only as a key here. Removing it keeps a new reply at the same address
    // from looking aborted.
    connect(reply, &QObject::destroyed, this, [this, reply] { m_abortReasons.remove(reply); });
    qCWarning(quCloud).noquote() << "Request aborted:" << text;
    reply->abort();
}

void QWebdav::markDownloadFailed(QNetworkReply* reply)
{
    // Keeps a second mark from connecting a second destroyed handler.
    if (m_failedDownloads.contains(reply))
        return;
    m_failedDownloads.insert(reply);
    connect(reply, &QObject::destroyed, this, [this, reply] { m_failedDownloads.remove(reply); });
}

// Qt asks again for the same reply when the server has refused the credentials, so meeting
// m_authenticator_lastReply here means refusal. The first request only remembers the reply and
// fills in the name and password. On the second one the reason is stored before the abort, so that
// failureOf names the credentials and not a cancellation.
void QWebdav::provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (reply == m_authenticator_lastReply) {
        // The credentials given for this reply were refused: one attempt only.
        m_abortReasons.insert(reply, {FailureKind::Credentials, QStringLiteral("the server refused the user name or password")});
        connect(reply, &QObject::destroyed, this, [this, reply] { m_abortReasons.remove(reply); });
        reply->abort();
        emit errorChanged(QString::fromLatin1(kAuthenticationMessage));
        reply->deleteLater();
        m_authenticator_lastReply = nullptr;
    } else {
        m_authenticator_lastReply = reply;
    }
    authenticator->setUser(m_username);
    authenticator->setPassword(m_password);
}

// Lets the handshake continue when the certificate matches the MD5 and SHA-1 pair or the trusted
// SHA-256 digest; any other is reported and the request aborted. Qt needs the decision before this
// slot returns, so it must stay directly connected.
void QWebdav::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // The server's own certificate: the first of the chain it sent.
    QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    // The reply may not carry the certificate yet; the first error usually names one.
    if (certificate.isNull() && !errors.isEmpty())
        certificate = errors.first().certificate();
    // Both digests have to match. An empty MD5 digest means that none was set.
    const bool acceptedByDigests = !certificate.isNull() && !m_sslCertDigestMd5.isEmpty()
                                   && certificate.digest(QCryptographicHash::Md5) == m_sslCertDigestMd5
                                   && certificate.digest(QCryptographicHash::Sha1) == m_sslCertDigestSha1;
    // The user trusted exactly this certificate: its errors (unknown issuer,
    // self-signed, name) are what they saw when they trusted it.
    const bool trusted = !certificate.isNull() && !m_trustedSha256.isEmpty()
                         && certificate.digest(QCryptographicHash::Sha256) == m_trustedSha256;
    if (acceptedByDigests || trusted) {
        reply->ignoreSslErrors(errors);
        return;
    }
    emit checkSslCertifcate(errors);
    const QString reason = errors.isEmpty() ? QStringLiteral("TLS error") : errors.first().errorString();
    // Carries the certificate, so that a receiver can show it before the abort ends the request.
    emit certificateRefused(certificate, reason);
    abortWith(reply, FailureKind::Certificate, QStringLiteral("certificate refused: ") + reason);
}

// A text that is not a full fingerprint, the empty one included, gives an empty digest and so
// withdraws the trust set before.
void QWebdav::setTrustedCertificateSha256(const QString& fingerprint)
{
    m_trustedSha256 = fingerprintToDigest(fingerprint);
}

// 32 bytes make 64 digits and 31 colons, 95 characters in all, a form fingerprintToDigest reads
// back. A null certificate gives an empty text.
QString QWebdav::sha256Fingerprint(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// Accepts either case, with or without colons and blanks. Anything but 64 digits, the length of a
// SHA-256 digest, gives an empty result.
QByteArray QWebdav::fingerprintToDigest(const QString& fingerprint)
{
    QString hex = fingerprint;
    hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    if (hex.size() != 64)
        return QByteArray();
    // fromHex skips characters it cannot read and would return a shorter digest, so one stray
    // character voids the whole text.
    for (const QChar c : qAsConst(hex)) {
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c))
            return QByteArray();
    }
    return QByteArray::fromHex(hex.toLatin1());
}
