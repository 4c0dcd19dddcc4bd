// The test servers of the cloud tests: the request-capturing HTTP server
// answers in order, records raw requests and injects its faults as promised;
// the loopback WebDAV server starts on a free port and is gone after stop().
#include "support/TryTimeouts.h"
#include "support/HttpCaptureServer.h"
#include "support/LoopbackWebDavServer.h"
#include "support/TestRegistry.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// Reads from the socket until `done` holds or the peer closes, running the
// event loop meanwhile.
QByteArray readUntil(QTcpSocket& socket, const std::function<bool(const QByteArray&)>& done)
{
    // The predicate is tried before the first wait, on an empty buffer, so one that holds for no
    // bytes returns at once and reads nothing.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The 10 s limit ends the wait silently. The caller gets whatever has come so far and has to
    // check the bytes itself to tell success from a time-out.
    while (!done(got) && t.elapsed() < 10000) {
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        // The server answers from this thread's event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // Reading comes after the state check, which stops only when the socket is disconnected
        // and also drained. Bytes that arrive together with the peer's close are therefore still
        // returned.
        got += socket.readAll();
    }
    return got;
}
} // namespace

// Each test starts its own server and talks to it over a plain QTcpSocket, so the exact bytes on
// the wire can be compared. Client and server share one thread: a wait for an answer has to run
// the event loop, through readUntil() or the QTRY macros, or the server would never get its turn.
class HttpServersTest : public QObject
{
    Q_OBJECT
private slots:
    void capturesRawRequestsAndAnswersInOrder()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        // The queued reply is used up by the first request. The second finds the queue empty and
        // goes to the handler, which puts the method in its body so that the two answers can be
        // told apart.
        server.enqueue(CannedReply::ok("first", "text/plain"));
        server.setHandler([](const CapturedRequest& r) { return CannedReply::ok("handled " + r.method); });

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        // Two requests on one kept-alive connection, the first with a body.
        const QByteArray first = "PUT /a%20b HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nX-Odd:  spaced \r\n\r\nbody";
        const QByteArray second = "MKCOL /dir/ HTTP/1.1\r\nHost: x\r\n\r\n";
        // Both requests leave in one write, so the server has to use Content-Length: 4 to find
        // where "body" ends and MKCOL begins.
        socket.write(first + second);
        // Both answers collect in one buffer. Waiting for the text of the second is enough,
        // because the first was written before it on the same connection.
        const QByteArray answers = readUntil(socket, [](const QByteArray& b) { return b.contains("handled MKCOL"); });
        QVERIFY(answers.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(answers.contains("Content-Length: 5\r\n\r\nfirst"));
        QVERIFY(answers.contains("handled MKCOL"));

        QCOMPARE(server.requestCount(), 2);
        const CapturedRequest r = server.requests().at(0);
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.target, QByteArray("/a%20b"));
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        // The lookup uses lower case for a header sent as X-Odd, and the value comes back without
        // the blanks around it. The raw comparison below shows that the recorded bytes keep both.
        QCOMPARE(r.header("x-odd"), QByteArray("spaced"));
        QCOMPARE(r.body, QByteArray("body"));
        QCOMPARE(r.raw, first);
        QCOMPARE(server.requests().at(1).raw, second);
    }

    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("expected"); // what the client receives
        QTest::addColumn<bool>("closed");
        // Ten bytes are announced but only four are sent before the connection closes, so the
        // client sees the header and "0123".
        QTest::addRow("cut short") << int(CannedReply::Fault::CutShort) << QByteArray("Content-Length: 10\r\n\r\n0123")
                                   << true;
        QTest::addRow("close at once") << int(CannedReply::Fault::CloseAtOnce) << QByteArray() << true;
        QTest::addRow("no reply") << int(CannedReply::Fault::NoReply) << QByteArray() << false;
        // The client gets the same bytes as in the cut-short row, but here the connection stays
        // open, waiting for the rest.
        QTest::addRow("held") << int(CannedReply::Fault::Hold) << QByteArray("Content-Length: 10\r\n\r\n0123") << false;
    }
    void faults()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, expected);
        QFETCH(bool, closed);
        HttpCaptureServer server;
        QVERIFY(server.listen());
        CannedReply reply = CannedReply::ok("0123456789", QByteArray());
        reply.fault = CannedReply::Fault(fault);
        reply.cutAfter = 4;
        // For the held reply the body itself is only the first four bytes. The announced length
        // stays 10, which leaves six bytes for writeHeld() to deliver.
        if (reply.fault == CannedReply::Fault::Hold)
            reply.body = "0123";
        reply.announcedLength = 10;
        server.enqueue(reply);

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
        // Counting the request is the one sign of progress that every row has: two of the faults
        // send no bytes to wait for.
        QTRY_COMPARE(server.requestCount(), 1);
        if (!expected.isEmpty()) {
            const QByteArray got = readUntil(socket, [&](const QByteArray& b) { return b.endsWith(expected); });
            QVERIFY2(got.endsWith(expected), got.constData());
        }
        if (closed) {
            // The close reaches the client through the event loop, so the state is polled instead
            // of being read once.
            QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
            if (expected.isEmpty())
                QVERIFY(socket.readAll().isEmpty());
        } else {
            // A second connection answered after the first request: had the
            // first one been answered, its bytes would be here by now.
            server.enqueue(CannedReply::ok("barrier"));
            QTcpSocket barrier;
            barrier.connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(barrier.waitForConnected(5000));
            barrier.write("GET /y HTTP/1.1\r\nHost: x\r\n\r\n");
            readUntil(barrier, [](const QByteArray& b) { return b.endsWith("barrier"); });
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
            // Only the row without any reply looks for stray bytes. The held row has already read
            // its part above.
            if (expected.isEmpty()) {
                // One look at the socket itself, without waiting.
                socket.waitForReadyRead(0);
                QVERIFY(socket.readAll().isEmpty());
            }
        }

        if (reply.fault == CannedReply::Fault::Hold) {
            QVERIFY(server.hasHeldReply());
            server.writeHeld("456789");
            // readUntil() starts with an empty buffer on each call, so only the newly written
            // bytes may show up here: 4 + 6 = 10, the announced length.
            const QByteArray rest = readUntil(socket, [](const QByteArray& b) { return b.endsWith("456789"); });
            QCOMPARE(rest, QByteArray("456789"));
            // Completing the body does not end the exchange in this test; the connection is
            // expected to close after finishHeld().
            server.finishHeld();
            QTRY_VERIFY(socket.state() == QAbstractSocket::UnconnectedState);
        }
    }

    void webdavServerStartsAndStops()
    {
        LoopbackWebDavServer server(LoopbackWebDavServer::Auth::None);
        if (!server.start())
            QSKIP(qPrintable("No loopback WebDAV server: " + server.errorString()));
        QVERIFY(server.port() != 0);
        // The file is stored under a path relative to the server's root, while the request below
        // reaches it under /remote.php/webdav/.
        QVERIFY(server.putFile("Kits/k.json", "{}"));

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /remote.php/webdav/Kits/k.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // The pattern spans the blank line and the body, so the wait ends only when the header and
        // the whole file have arrived.
        const QByteArray got = readUntil(socket, [](const QByteArray& b) { return b.endsWith("\r\n\r\n{}"); });
        QVERIFY2(got.startsWith("HTTP/1.1 200 OK"), got.constData());
        QVERIFY(got.endsWith("{}"));

        server.stop();
        QVERIFY(!server.isRunning());
    }
};

QUELTO_TEST_CLASS(HttpServersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HttpServers.moc"
