/*
 * Accepts connections on the loopback address, gathers the bytes of each one in its own buffer and
 * cuts complete requests out of it. Every complete request is recorded first, then answered, then
 * announced by requestCaptured. The answer comes from the queue, the handler or the default reply,
 * and its fault decides how much is sent and whether the connection goes on. Everything is driven
 * by socket signals, so the thread that owns the server must run an event loop. Replacing the
 * plain server by the TLS one changes only how sockets are made; parsing and answering are the
 * same.
 */
#include "support/HttpCaptureServer.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace quelto::test {

namespace {
// Applies while the blank line that ends the head has not been found.
constexpr int kMaxHeadBytes = 64 * 1024;
// Also keeps the body length well inside an int, which the casts in onReadyRead() rely on.
constexpr qint64 kMaxBodyBytes = 256LL * 1024 * 1024;

// Hands out sockets that have started the server side of the TLS handshake.
class TlsServer : public QTcpServer
{
public:
    TlsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
        : QTcpServer(parent)
        , certificate(certificate)
        , key(key)
    {
    }

protected:
    // The base class would queue a plain QTcpSocket. The socket queued here is handed out before
    // its handshake is finished, but readAll() on it yields only decrypted bytes.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate and key must be set before the handshake starts, since the server side
        // presents them in it.
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslCertificate certificate;
    QSslKey key;
};
} // namespace

// State of one accepted socket. The record stays in m_connections until the server is destroyed,
// while the socket deletes itself after disconnecting, so `socket` may be null.
struct HttpCaptureServer::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool silent = false; // a NoReply or Hold answer owns the rest of the connection
};

// A header sent without a value also gives an empty result; hasHeader() tells the two cases apart.
QByteArray CapturedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool CapturedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Appends without replacing: a second Content-Type on a reply from ok() is sent as a second header
// line. Returns the reply itself so that calls can be chained.
CannedReply& CannedReply::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

CannedReply CannedReply::ok(const QByteArray& body, const QByteArray& contentType)
{
    return withStatus(200, body, contentType);
}

CannedReply CannedReply::withStatus(int status, const QByteArray& body, const QByteArray& contentType)
{
    CannedReply r;
    r.status = status;
    r.body = body;
    // Passing an empty content type leaves the header out altogether.
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

CannedReply CannedReply::multistatusFile(const QString& dataFile)
{
    const QByteArray xml = readFile(dataPath(dataFile));
    Q_ASSERT_X(!xml.isEmpty(), "multistatusFile", qPrintable(dataFile));
    return multistatus(xml);
}

CannedReply CannedReply::multistatus(const QByteArray& xml)
{
    return withStatus(207, xml, "application/xml; charset=utf-8");
}

CannedReply CannedReply::basicChallenge(const QByteArray& realm)
{
    CannedReply r = withStatus(401, "<html><body>401</body></html>", "text/html");
    r.headers.append({"WWW-Authenticate", "Basic realm=\"" + realm + "\""});
    return r;
}

// Leaves status 200 and an empty body; the caller then sets the fields its fault uses, such as
// `cutAfter` or `endlessCap`.
CannedReply CannedReply::failing(Fault f)
{
    CannedReply r;
    r.fault = f;
    return r;
}

HttpCaptureServer::HttpCaptureServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    m_default = CannedReply::withStatus(404, "not found");
    connect(m_server, &QTcpServer::newConnection, this, &HttpCaptureServer::onNewConnection);
}

HttpCaptureServer::~HttpCaptureServer()
{
    // Only the records are freed here. The sockets are children of m_server and go with it;
    // abort() closes them at once without waiting for unsent data.
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket)
            c->socket->abort();
        delete c;
    }
}

bool HttpCaptureServer::listen()
{
    // Port 0 lets the system choose a free port, which port() reads back.
    return m_server->listen(QHostAddress(QHostAddress::LocalHost), 0);
}

bool HttpCaptureServer::listenTls(const QString& certificatePath, const QString& keyPath)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
    QFile keyFile(keyPath);
    if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return false;
    // Only an elliptic curve key is accepted; a key of another kind comes out null and the call
    // fails with the plain server still in place.
    const QSslKey key(&keyFile, QSsl::Ec);
    if (key.isNull())
        return false;
    // The new server needs its own signal connection and gets a new port, so a baseUrl() taken
    // earlier no longer holds.
    delete m_server;
    m_server = new TlsServer(certificates.first(), key, this);
    connect(m_server, &QTcpServer::newConnection, this, &HttpCaptureServer::onNewConnection);
    m_tls = true;
    return listen();
}

QString HttpCaptureServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

quint16 HttpCaptureServer::port() const
{
    return m_server->serverPort();
}

void HttpCaptureServer::enqueue(const CannedReply& reply)
{
    m_queue.append(reply);
}

void HttpCaptureServer::setHandler(std::function<CannedReply(const CapturedRequest&)> handler)
{
    m_handler = std::move(handler);
}

void HttpCaptureServer::setDefaultReply(const CannedReply& reply)
{
    m_default = reply;
}

bool HttpCaptureServer::hasHeldReply() const
{
    return !m_held.isNull();
}

void HttpCaptureServer::writeHeld(const QByteArray& bytes)
{
    // The pointer turns null once the socket is deleted, so a late call does nothing.
    if (m_held) {
        m_held->write(bytes);
        m_held->flush();
    }
}

void HttpCaptureServer::finishHeld()
{
    if (m_held) {
        m_held->flush();
        // Closes only after the bytes still waiting have been written.
        m_held->disconnectFromHost();
    }
}

int HttpCaptureServer::openConnections() const
{
    int n = 0;
    for (Connection* c : m_connections) {
        // Records outlive their sockets, so the size of the list would count closed connections
        // too.
        if (c->socket && c->socket->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

void HttpCaptureServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Deferred, because the signal is emitted from within the socket's own code.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpCaptureServer::onReadyRead(QTcpSocket* socket)
{
    Connection* c = nullptr;
    for (Connection* candidate : qAsConst(m_connections)) {
        if (candidate->socket == socket)
            c = candidate;
    }
    if (!c)
        return;
    // A request may arrive in several parts, and one read may hold several requests. Once the
    // connection is silent, bytes are still collected but no longer parsed.
    c->buffer += socket->readAll();
    while (!c->silent) {
        const int headEnd = c->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c->buffer.size() > kMaxHeadBytes)
                socket->abort();
            return;
        }
        CapturedRequest request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. value() gives an empty string for a missing part, so a malformed request line
        // is recorded rather than refused.
        const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        bool ok = true;
        // Without the header the body counts as empty and `ok` stays true; text that is not a
        // number clears it and ends the connection.
        const qint64 length = request.hasHeader("Content-Length") ? request.header("Content-Length").toLongLong(&ok)
                                                                  : 0;
        if (!ok || length < 0 || length > kMaxBodyBytes) {
            socket->abort();
            return;
        }
        // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes with a length of 10 needs 64
        // bytes. Until they are there the buffer is left alone, and the next read parses the head
        // again.
        const qint64 total = headEnd + 4 + length;
        if (c->buffer.size() < total)
            return;
        request.body = c->buffer.mid(headEnd + 4, int(length));
        request.raw = c->buffer.left(int(total));
        // What remains is the start of the next request, taken up by the next round of the loop.
        c->buffer.remove(0, int(total));
        // Recorded before answering, so a handler that looks at requests() finds the current one
        // last.
        m_requests.append(request);
        answer(socket, request);
        emit requestCaptured(m_requests.size() - 1);
        // A reply that closes the connection ends the parsing, even if more requests are buffered.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void HttpCaptureServer::answer(QTcpSocket* socket, const CapturedRequest& request)
{
    CannedReply reply;
    // Queued replies are used up one per request, while the handler and the default reply serve
    // any number.
    if (!m_queue.isEmpty())
        reply = m_queue.takeFirst();
    else if (m_handler)
        reply = m_handler(request);
    else
        reply = m_default;

    Connection* c = nullptr;
    for (Connection* candidate : qAsConst(m_connections)) {
        if (candidate->socket == socket)
            c = candidate;
    }

    // These two faults send nothing, so they must be settled before the head is written.
    switch (reply.fault) {
    case CannedReply::Fault::NoReply:
        if (c)
            c->silent = true;
        return;
    case CannedReply::Fault::CloseAtOnce:
        socket->disconnectFromHost();
        return;
    default:
        break;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " "
                      + (reply.reason.isEmpty() ? reasonFor(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& h : qAsConst(reply.headers)) {
        // A chunked body carries its own lengths: no Content-Length with it.
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0
            || h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            hasLength = true;
        head += h.first + ": " + h.second + "\r\n";
    }
    if (!hasLength && reply.fault == CannedReply::Fault::Endless && reply.announcedLength < 0) {
        // No length: the body runs until the connection closes.
        head += "Connection: close\r\n";
    } else if (!hasLength) {
        // An announced length may exceed the body: with 100 announced and a body of 40, a Hold
        // reply leaves 60 bytes for writeHeld(). 0 is a valid announcement, which is why -1 marks
        // it as unset.
        const qint64 announced = reply.announcedLength >= 0 ? reply.announcedLength : reply.body.size();
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);

    switch (reply.fault) {
    case CannedReply::Fault::CutShort:
        // With a body of 1000 bytes and `cutAfter` 100, the head promises 1000, 100 follow and the
        // connection closes.
        socket->write(reply.body.left(reply.cutAfter));
        socket->flush();
        socket->disconnectFromHost();
        return;
    case CannedReply::Fault::Endless: {
        // No further request may be answered here, or its head would land in the middle of this
        // body.
        if (c)
            c->silent = true;
        // Refilled as the socket drains: the client's abort (a closed
        // connection) stops it, so the count tells how far it read.
        QByteArray piece = reply.body.isEmpty() ? QByteArray("x") : reply.body;
        // An empty body was replaced above because doubling it would never end. A body of 1000
        // bytes grows to 32000, the first doubling that reaches 16384.
        while (piece.size() < 16384) // few large writes, not many small ones
            piece += piece;
        const qint64 cap = reply.endlessCap;
        QPointer<QTcpSocket> guard(socket);
        auto refill = [this, guard, piece, cap] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            // Keeps about four pieces waiting in the socket, so memory stays bounded however
            // slowly the peer reads.
            while (guard->bytesToWrite() < 4 * piece.size()) {
                if (m_endlessSent >= cap) {
                    m_endlessCapReached = true;
                    guard->disconnectFromHost();
                    return;
                }
                guard->write(piece);
                m_endlessSent += piece.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, refill);
        // The first call starts the flow; after that each bytesWritten signal tops it up.
        refill();
        return;
    }
    case CannedReply::Fault::Hold:
        socket->write(reply.body);
        socket->flush();
        if (c)
            c->silent = true;
        // Only the latest held connection can be reached; an earlier one stays open but
        // writeHeld() no longer writes to it.
        m_held = socket;
        return;
    default:
        // The connection stays open for the next request; the client finds the end of the body by
        // the length in the head.
        socket->write(reply.body);
        socket->flush();
        return;
    }
}

QByteArray HttpCaptureServer::reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 500:
        return "Internal Server Error";
    case 507:
        return "Insufficient Storage";
    default:
        // Keeps the status line complete for a status not listed; a reply with its own `reason`
        // does not come here.
        return "Status";
    }
}

} // namespace quelto::test
