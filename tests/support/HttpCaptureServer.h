#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for client tests: it records every
// raw request (request line, headers, body) and answers from a script of
// canned replies, some of them faulty on purpose (a body cut short, a reply
// that never comes, a reply whose body the test sends piece by piece).
namespace quelto::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct CapturedRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query, percent-encoded
    QByteArray version;
    HeaderList headers; // in the order received
    QByteArray body;
    QByteArray raw; // request line, headers and body as received

    // First header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct CannedReply
{
    enum class Fault {
        None,
        CutShort,    // announces the whole body, sends `cutAfter` bytes, closes
        NoReply,     // keeps the connection open and never answers
        Hold,        // sends the head and `body`; the test sends the rest
        CloseAtOnce, // closes the connection without a byte
        Endless,     // sends `body` over and over while the peer reads, up
                     // to `endlessCap` bytes, then closes
    };

    int status = 200;
    QByteArray reason; // default: the usual text of the status
    HeaderList headers;
    QByteArray body;
    Fault fault = Fault::None;
    int cutAfter = 0;
    qint64 announcedLength = -1; // Hold: Content-Length sent (default: the body's)
    qint64 endlessCap = 0;       // Endless: the most body bytes sent

    CannedReply& withHeader(const QByteArray& name, const QByteArray& value);

    static CannedReply ok(const QByteArray& body = QByteArray(), const QByteArray& contentType = "text/plain");
    static CannedReply withStatus(int status, const QByteArray& body = QByteArray(),
                                  const QByteArray& contentType = "text/plain");
    // A 207 multistatus answer with the contents of a file under tests/data.
    static CannedReply multistatusFile(const QString& dataFile);
    static CannedReply multistatus(const QByteArray& xml);
    // 401 with a Basic challenge.
    static CannedReply basicChallenge(const QByteArray& realm = "Quelto test");
    static CannedReply failing(Fault how);
};

class HttpCaptureServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpCaptureServer(QObject* parent = nullptr);
    ~HttpCaptureServer() override;

    // Listens on a free port of 127.0.0.1.
    bool listen();
    // The same over TLS with this certificate and key (PEM files, as
    // TestCertificates makes them).
    bool listenTls(const QString& certificatePath, const QString& keyPath);
    // "http://127.0.0.1:<port>" or "https://..."
    QString baseUrl() const;
    quint16 port() const;
    QString host() const { return QStringLiteral("127.0.0.1"); }

    // Replies are taken in this order: the queue, then the handler, then the
    // default reply (404).
    void enqueue(const CannedReply& reply);
    void setHandler(std::function<CannedReply(const CapturedRequest&)> handler);
    void setDefaultReply(const CannedReply& reply);

    QList<CapturedRequest> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    CapturedRequest lastRequest() const { return m_requests.isEmpty() ? CapturedRequest() : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }

    // The connection of the last Hold reply.
    bool hasHeldReply() const;
    void writeHeld(const QByteArray& bytes);
    void finishHeld(); // closes the held connection

    // Connections currently open.
    int openConnections() const;

    // Body bytes the Endless replies so far handed to their sockets, and
    // whether one of them reached its cap (its peer never stopped it).
    qint64 endlessBytesSent() const { return m_endlessSent; }
    bool endlessCapReached() const { return m_endlessCapReached; }

signals:
    void requestCaptured(int index);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const CapturedRequest& request);
    static QByteArray reasonFor(int status);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    QList<CannedReply> m_queue;
    std::function<CannedReply(const CapturedRequest&)> m_handler;
    CannedReply m_default;
    QList<CapturedRequest> m_requests;
    QPointer<QTcpSocket> m_held;
    QList<Connection*> m_connections;
    qint64 m_endlessSent = 0;
    bool m_endlessCapReached = false;
};

} // namespace quelto::test

Q_DECLARE_METATYPE(quelto::test::HeaderList)
Q_DECLARE_METATYPE(quelto::test::CannedReply)
