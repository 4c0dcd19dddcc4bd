/*
 * Asks a WebDAV client for a folder or a single entry and turns the XML answer into a sorted list
 * of items. listDirectory() and listItem() reset the state of the last run and start the request;
 * the reply's finished signal leads to replyFinished(), which parses the body or records a
 * failure. The reply is then released through queued calls that end in finished(), where a caller
 * reads getList() and listingFailed(). parseListing() feeds the same parser from a given body,
 * without a reply or a signal. An instance handles one request at a time: m_busy and m_reply
 * together turn away a second start.
 */
#include "Communication/Network/webdav/QWebdavDirParser.h"

#include "Communication/Network/webdav/QWebdav.h"
#include "Log/LoggingCategories.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QLocale>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QUrl>
#include <algorithm>

namespace {
const QString kDav = QStringLiteral("DAV:");

// Matches the name without its prefix, so "D:href" and "d:href" are the same here. Looks at direct
// children alone and gives a null element when none fits, which callers test with isNull().
QDomElement childByLocalName(const QDomElement& parent, const QString& localName)
{
    for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement() && n.localName() == localName)
            return n.toElement();
    }
    return QDomElement();
}

// All descendants of that local name, in document order; walked without
// recursion, so a deeply nested answer cannot exhaust the stack.
QList<QDomElement> descendantsByLocalName(const QDomElement& root, const QString& localName)
{
    QList<QDomElement> found;
    QDomNode n = root.firstChild();
    while (!n.isNull()) {
        if (n.isElement() && n.localName() == localName)
            found << n.toElement();
        // Down to the first child where there is one, otherwise up until a node has a next
        // sibling. The climb stops at root, or the walk would go on into the responses that follow
        // it.
        if (!n.firstChild().isNull()) {
            n = n.firstChild();
            continue;
        }
        while (!n.isNull() && n != root && n.nextSibling().isNull())
            n = n.parentNode();
        if (n.isNull() || n == root)
            break;
        n = n.nextSibling();
    }
    return found;
}

// Decoded as UTF-8, so "a%20b" is "a b" before it is compared with the listed path or split into a
// name. Empty when there is no href; parseMultiResponse() skips such a response.
QString decodedHref(const QDomElement& response)
{
    const QDomElement href = childByLocalName(response, QStringLiteral("href"));
    if (href.isNull())
        return QString();
    return QUrl::fromPercentEncoding(href.text().toUtf8());
}

// The path of an href given as a full URL, the href itself otherwise.
QString hrefPath(const QString& href)
{
    if (href.startsWith(QLatin1String("http")))
        return QUrl(href).path();
    return href;
}

// parseDateTime() asks this of the whole text, because its fixed-length cuts drop the zone mark
// before parsing.
bool endsInUtc(const QString& text)
{
    return text.endsWith(QLatin1String("GMT")) || text.endsWith(QLatin1String("UTC"))
           || text.endsWith(QLatin1Char('Z'));
}
} // namespace

QWebdavDirParser::QWebdavDirParser(QObject* parent)
    : QObject(parent)
    , m_mutex(new QRecursiveMutex)
{
}

QWebdavDirParser::~QWebdavDirParser()
{
    if (m_reply)
        m_reply->deleteLater();
    delete m_mutex;
}

bool QWebdavDirParser::listDirectory(QWebdav* pWebdav, const QString& path)
{
    // The trailing "/" is demanded because root path and path together are compared with each href
    // to leave the folder itself out. False means that nothing was started, so no finished()
    // follows from this call.
    if (m_busy || m_reply || !pWebdav || path.isEmpty() || !path.endsWith(QLatin1Char('/')))
        return false;
    m_dirList.clear();
    m_webdav = pWebdav;
    m_rootPath = pWebdav->rootPath();
    m_path = path;
    m_busy = true;
    m_abort = false;
    m_includeRequestedURI = false;
    m_listingFailed = false;
    m_failureReason.clear();
    m_failureKind = QWebdav::FailureKind::None;
    m_reply = pWebdav->list(path, 1);
    watchSize(m_reply.data());
    connect(m_reply.data(), &QNetworkReply::finished, this, &QWebdavDirParser::replyFinished);
    return true;
}

bool QWebdavDirParser::getDirectoryInfo(QWebdav* pWebdav, const QString& path)
{
    if (!path.endsWith(QLatin1Char('/')))
        return false;
    return listItem(pWebdav, path);
}

bool QWebdavDirParser::getFileInfo(QWebdav* pWebdav, const QString& path)
{
    if (path.endsWith(QLatin1Char('/')))
        return false;
    return listItem(pWebdav, path);
}

// The shared start of getDirectoryInfo() and getFileInfo(), which differ only in the path ending
// they accept. Depth 0 asks for the entry itself, so m_includeRequestedURI must be set: otherwise
// parseMultiResponse() would drop the one response wanted.
bool QWebdavDirParser::listItem(QWebdav* pWebdav, const QString& path)
{
    if (m_busy || m_reply || !pWebdav || path.isEmpty())
        return false;
    m_busy = true;
    m_abort = false;
    m_includeRequestedURI = true;
    m_listingFailed = false;
    m_failureReason.clear();
    m_failureKind = QWebdav::FailureKind::None;
    m_dirList.clear();
    m_webdav = pWebdav;
    m_rootPath = pWebdav->rootPath();
    m_path = path;
    m_reply = pWebdav->list(path, 0);
    watchSize(m_reply.data());
    connect(m_reply.data(), &QNetworkReply::finished, this, &QWebdavDirParser::replyFinished);
    return true;
}

QList<QWebdavItem> QWebdavDirParser::getList() const
{
    return m_dirList;
}
bool QWebdavDirParser::isBusy() const
{
    return m_busy;
}
// Tells of the network reply alone. Between replyFinished() and the end of the queued release it
// is true while isBusy() still holds, so it does not mean that a new listing can start.
bool QWebdavDirParser::isFinished() const
{
    return !m_reply || m_reply->isFinished();
}
QString QWebdavDirParser::path() const
{
    return m_path;
}
bool QWebdavDirParser::listingFailed() const
{
    return m_listingFailed;
}

void QWebdavDirParser::abort()
{
    // Set before reply->abort(), which emits the reply's finished signal: replyFinished() then
    // sees the flag and returns without parsing.
    m_abort = true;
    if (m_reply) {
        QNetworkReply* reply = m_reply.data();
        reply->abort();
        m_reply = nullptr;
    }
    m_busy = false;
}

QString QWebdavDirParser::failureReason() const
{
    return m_failureReason;
}

void QWebdavDirParser::setMaxBytes(qint64 maxBytes)
{
    m_maxBytes = maxBytes;
}

// The total refuses an answer by its announced length, the received count one of unknown length
// (total -1). With a limit of 1000, 200 of 5000 is refused at that first report, 1200 of -1 only
// once those bytes have come in.
void QWebdavDirParser::watchSize(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (m_maxBytes < 0 || reply != m_reply.data() || (received <= m_maxBytes && total <= m_maxBytes))
            return;
        // Recorded before the abort, which leads to replyFinished(): the reason given there for a
        // cancelled request comes second, and failListing() drops it.
        failListing(QStringLiteral("the listing is longer than %1 bytes").arg(m_maxBytes));
        reply->abort();
    });
}

void QWebdavDirParser::failListing(const QString& reason, QWebdav::FailureKind kind)
{
    // The first reason of a listing is the one worth telling.
    if (m_listingFailed)
        return;
    m_listingFailed = true;
    m_failureReason = reason;
    m_failureKind = kind;
    qCWarning(quCloud).noquote() << "Listing of" << m_path << "failed:" << reason;
}

void QWebdavDirParser::replyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // No longer the current reply: its answer is not parsed, the object only goes through the
    // release.
    if (reply != m_reply.data()) {
        queueRelease(reply);
        return;
    }
    if (m_abort)
        return;
    {
        QMutexLocker lock(m_mutex);
        const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::NoError || error == QNetworkReply::OperationCanceledError) {
            if (error == QNetworkReply::OperationCanceledError) {
                // Aborted by a refused certificate, refused credentials or a
                // stalled transfer: the client knows which.
                const QWebdav::Failure why = m_webdav ? m_webdav->failureOf(reply) : QWebdav::Failure();
                // A text equal to Qt's own adds nothing to "cancelled", so the case is reported as
                // a missing answer.
                if (why.failed() && why.text != reply->errorString())
                    failListing(why.text, why.kind);
                else
                    failListing(QStringLiteral("the request was aborted (no answer in time)"),
                                QWebdav::FailureKind::Network);
            }
            // An aborted reply is closed: nothing to read.
            const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
            // Fits "text/xml" as well as "application/xml; charset=utf-8". A cancelled reply can
            // get here with an empty body; parsing then fails, but the reason recorded above
            // stays.
            if (contentType.contains(QLatin1String("xml")))
                parseMultiResponse(data);
            else if (error == QNetworkReply::NoError)
                failListing(QStringLiteral("the answer is not XML (content type \"%1\")").arg(contentType));
        } else {
            QString text = reply->errorString();
            // Cuts off what precedes the server's words: "... - server replied: Not Found" becomes
            // " server replied: Not Found". Only errorChanged() carries this short text.
            const int at = text.indexOf(QLatin1String("server replied:"));
            if (at >= 0)
                text = text.mid(qMax(0, at - 1));
            const QWebdav::Failure why = m_webdav ? m_webdav->failureOf(reply) : QWebdav::Failure();
            if (why.failed())
                failListing(why.text, why.kind);
            else
                failListing(QStringLiteral("the request failed: ") + reply->errorString(), QWebdav::FailureKind::Network);
            emit errorChanged(text);
        }
    }
    // m_busy stays true until the release is done, so a slot on errorChanged() cannot start the
    // next listing.
    m_reply = nullptr;
    queueRelease(reply);
}

// Queued, so that the release runs after the reply's finished signal has returned and not inside
// it.
void QWebdavDirParser::queueRelease(QNetworkReply* reply)
{
    // The client may delete a refused reply before the release runs.
    QPointer<QNetworkReply> guarded(reply);
    QMetaObject::invokeMethod(
        this, [this, guarded] { replyDeleteLater(guarded.data()); }, Qt::QueuedConnection);
}

// Deletes the reply once it is finished and has no bytes left in either direction; until then it
// is drained, closed and queued for another round. A null reply was deleted in the meantime, and
// the listing must still end with finished().
void QWebdavDirParser::replyDeleteLater(QNetworkReply* reply)
{
    if (!reply) {
        m_busy = false;
        emit finished();
        return;
    }
    if (reply->isFinished() && reply->bytesToWrite() == 0 && reply->bytesAvailable() == 0) {
        reply->disconnect();
        reply->deleteLater();
        // Cleared before the signal, so that a slot on finished() may start the next listing at
        // once.
        m_busy = false;
        emit finished();
        return;
    }
    if (reply->isOpen())
        reply->readAll();
    reply->close();
    queueRelease(reply);
}

// Complete when it returns: m_busy is not set and finished() is not emitted. Refused during a
// request, because both write the same list and failure fields.
bool QWebdavDirParser::parseListing(const QString& rootPath, const QString& path, const QByteArray& data,
                                    bool includeRequestedURI)
{
    if (m_busy || m_reply)
        return false;
    m_rootPath = rootPath;
    m_path = path;
    m_includeRequestedURI = includeRequestedURI;
    m_abort = false;
    m_listingFailed = false;
    m_failureReason.clear();
    m_failureKind = QWebdav::FailureKind::None;
    m_dirList.clear();
    QMutexLocker lock(m_mutex);
    return parseMultiResponse(data);
}

bool QWebdavDirParser::parseMultiResponse(const QByteArray& data)
{
    if (m_abort)
        return false;
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    // The second argument turns on namespace processing; without it localName() and namespaceURI()
    // would be empty and the check of the root element below would fail.
    if (!doc.setContent(data, true, &message, &line, &column)) {
        failListing(
            QStringLiteral("the answer is not well-formed XML (%1 at %2:%3)").arg(message).arg(line).arg(column));
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.localName() != QLatin1String("multistatus") || root.namespaceURI() != kDav) {
        failListing(QStringLiteral("the answer is not a multistatus document (\"%1\" in \"%2\")")
                        .arg(root.localName(), root.namespaceURI()));
        return false;
    }

    // With root "/dav" and path "/docs/" this is "/dav/docs/". An href equal to it, plain or as a
    // full URL, is the listed folder and not a member.
    const QString listed = m_rootPath + m_path;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (m_abort)
            return true;
        if (!node.isElement())
            continue;
        const QDomElement response = node.toElement();
        const QString href = decodedHref(response);
        if (href.isEmpty())
            continue;
        if (!m_includeRequestedURI) {
            if (href == listed || (href.startsWith(QLatin1String("http")) && QUrl(href).path() == listed))
                continue;
        }
        if (m_abort)
            return true;
        // parseResponse() may add nothing; m_dirList.last() would then be the item of an earlier
        // response, or not exist at all.
        m_itemAdded = false;
        parseResponse(response);
        // The listed folder itself, written without its trailing "/".
        if (!m_includeRequestedURI && m_itemAdded && m_dirList.last().isDir() && !href.endsWith(QLatin1Char('/'))
            && hrefPath(href) + QLatin1Char('/') == listed)
            m_dirList.removeLast();
    }
    // A stable merge sort: it stays within the list whatever odd names the
    // comparison meets.
    std::stable_sort(m_dirList.begin(), m_dirList.end());
    return true;
}

void QWebdavDirParser::parseResponse(const QDomElement& dom)
{
    if (m_abort)
        return;
    if (childByLocalName(dom, QStringLiteral("href")).isNull())
        return;
    davParsePropstats(decodedHref(dom), descendantsByLocalName(dom, QStringLiteral("propstat")));
}

// Builds one item from the properties found. A later length or time replaces an earlier one. A
// propstat without status or prop drops the whole response, while one with 404 is skipped, as it
// names properties the entry lacks. With no property read, the item is still added, as a file of
// size 0 without a valid time.
void QWebdavDirParser::davParsePropstats(const QString& href, const QList<QDomElement>& propstats)
{
    QString path = hrefPath(href);
    // Empty parts are skipped, so "/dav/docs/sub/" and "/dav/docs/sub" both give the name "sub".
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = segments.isEmpty() ? QStringLiteral("/") : segments.last();

    // A member of a folder has a name of its own: nothing that names the
    // root or steps out of a folder when a local copy is made from it.
    if (!m_includeRequestedURI && (segments.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))) {
        qCWarning(quCloud).noquote() << "Listing of" << m_path << ": member without a usable name left out:" << href;
        return;
    }

    bool isDir = false;
    quint64 size = 0;
    QDateTime lastModified;
    for (const QDomElement& propstat : propstats) {
        const QDomElement status = childByLocalName(propstat, QStringLiteral("status"));
        if (status.isNull())
            return;
        if (codeFromResponse(status.text()) == 404)
            continue;
        const QDomElement prop = childByLocalName(propstat, QStringLiteral("prop"));
        if (prop.isNull())
            return;
        for (QDomNode n = prop.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (m_abort)
                return;
            if (!n.isElement())
                continue;
            const QDomElement property = n.toElement();
            if (property.namespaceURI() != kDav)
                continue;
            const QString local = property.localName();
            if (local == QLatin1String("getcontentlength")) {
                // Only stored: a hostile size allocates nothing.
                bool ok = false;
                const quint64 value = property.text().toULongLong(&ok);
                size = ok ? value : 0;
            } else if (local == QLatin1String("getlastmodified")) {
                QString type;
                const QDomNamedNodeMap attributes = property.attributes();
                // The attribute counts with or without a prefix; its value picks the format that
                // parseDateTime() tries first.
                for (int i = 0; i < attributes.count(); ++i) {
                    const QDomNode attribute = attributes.item(i);
                    if (attribute.localName() == QLatin1String("dt") || attribute.nodeName() == QLatin1String("dt"))
                        type = attribute.nodeValue();
                }
                lastModified = parseDateTime(property.text(), type);
            } else if (local == QLatin1String("resourcetype")) {
                if (!childByLocalName(property, QStringLiteral("collection")).isNull())
                    isDir = true;
            }
        }
    }

    QString ext;
    if (isDir) {
        // Folder paths end in "/" however the server wrote them, which is the form listDirectory()
        // accepts.
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
    } else {
        // "archive.tar.gz" gives "GZ", ".profile" gives "PROFILE", and "README" leaves it empty.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            ext = name.mid(dot + 1).toUpper();
    }
    // Cut by length, without a comparison, so it relies on hrefs that begin with the root path:
    // with root "/dav", "/dav/docs/a.txt" becomes "/docs/a.txt".
    path = path.mid(m_rootPath.size());
    m_dirList.append(QWebdavItem(path, name, ext, isDir, lastModified, size));
    m_itemAdded = true;
}

// In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the three characters from 9 on give
// 404. Without a second space the rest of the line is taken. An unreadable line gives 0, which the
// caller treats like any status other than 404.
int QWebdavDirParser::codeFromResponse(const QString& response)
{
    const QString line = response.trimmed();
    const int first = line.indexOf(QLatin1Char(' '));
    if (first < 0)
        return 0;
    const int second = line.indexOf(QLatin1Char(' '), first + 1);
    const QString code = second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
    bool ok = false;
    const int value = code.toInt(&ok);
    return ok ? value : 0;
}

// Tries one format after another until a result is valid, and returns an invalid QDateTime when
// none fits. The locale is fixed to English, so that day and month names are read the same
// whatever the host's language.
QDateTime QWebdavDirParser::parseDateTime(const QString& input, const QString& type)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QString text = input.trimmed();
    QDateTime result;
    if (type == QLatin1String("dateTime.tz"))
        result = QDateTime::fromString(text, Qt::ISODate);
    if (!result.isValid() && type == QLatin1String("dateTime.rfc1123"))
        result = us.toDateTime(text, QLocale::LongFormat);
    // In "Mon, 18 Mar 2024 09:30:15 GMT" the first 25 characters end just before " GMT", which
    // this format has no place for.
    if (!result.isValid())
        result = us.toDateTime(text.left(25), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    if (!result.isValid())
        result = us.toDateTime(text.left(19), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    if (!result.isValid())
        result = us.toDateTime(text.mid(5, 20), QStringLiteral("d MMM yyyy hh:mm:ss"));
    if (!result.isValid()) {
        // Last try, by position: in the same text the 11 characters from 5 are "18 Mar 2024" and
        // the 8 from 17 are "09:30:15". The character between them is ignored.
        const QDate date = us.toDate(text.mid(5, 11), QStringLiteral("d MMM yyyy"));
        const QTime time = us.toTime(text.mid(17, 8), QStringLiteral("hh:mm:ss"));
        if (date.isValid() && time.isValid())
            result = QDateTime(date, time, Qt::LocalTime);
    }
    // A time marked as UTC is one: read as local time it would be off by the
    // host's offset.
    if (result.isValid() && result.timeSpec() == Qt::LocalTime && endsInUtc(text))
        result.setTimeSpec(Qt::UTC);
    return result;
}
