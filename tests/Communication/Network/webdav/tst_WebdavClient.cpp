// The WebDAV client against the request-capturing server: configuration,
// request bytes, downloads written through and committed, errors, aborts and
// authentication challenges.
#include "support/TryTimeouts.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "support/FileAccessChecks.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QPointer>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// Expected PROPFIND body, compared byte for byte with what reaches the server. propfindOnTheWire
// also pins its length at 155 and expects the same number in Content-Length, so any edit to this
// text has to change both numbers there.
const QByteArray kListBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                             "<D:propfind xmlns:D=\"DAV:\" >"
                             "<D:prop>"
                             "<D:getlastmodified/><D:getcontentlength/><D:resourcetype/>"
                             "</D:prop>"
                             "</D:propfind>";

// Fills a buffer with a repeatable byte sequence, so a lost, doubled or shifted block shows up in
// a comparison. Index 1 gives 131, index 2 gives 262 & 255 = 6. The i / 251 term keeps the
// sequence from simply repeating after 256 bytes: index 0 gives 0, but index 256 gives 1. The int
// arithmetic holds for sizes up to about 16 million.
QByteArray pattern(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 251) & 0xff);
    return b;
}

// Waits for the client's finished signal for one reply.
bool waitFinished(QWebdav& dav, QNetworkReply* reply, int timeout = 15000)
{
    // Tracks the reply, so that isFinished() below is called only on an object that exists. The
    // handler itself compares addresses and never dereferences the pointer it is given.
    QPointer<QNetworkReply> guarded(reply);
    bool done = false;
    auto c = QObject::connect(&dav, &QNetworkAccessManager::finished, [&](QNetworkReply* r) {
        if (r == reply)
            done = true;
    });
    // A reply that finished before this call will not signal again, so its state is read once
    // here. Without this the loop would run into the timeout and report a failure.
    if (guarded && guarded->isFinished())
        done = true;
    QElapsedTimer t;
    t.start();
    // Network traffic and signals are delivered by the event loop, so the wait has to process
    // events rather than sleep. The time is checked between passes; a reply that never finishes
    // gives false instead of hanging the test.
    while (!done && t.elapsed() < timeout)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // The handler holds a reference to the local variable done and must not outlive this function,
    // because the client goes on emitting finished for later replies.
    QObject::disconnect(c);
    return done;
}
} // namespace

namespace {

// The body in chunks of 1000 bytes (0x3e8) and the terminating empty chunk.
QByteArray chunkedOr(bool chunked, const QByteArray& body)
{
    if (!chunked)
        return body;
    QByteArray framed;
    // Each chunk is its size in hex, CRLF, the data, CRLF. A body of 4000 bytes becomes four
    // chunks of 3 + 2 + 1000 + 2 = 1007 bytes, and the 5-byte terminator brings it to 4033. mid()
    // shortens the last chunk when the size is no multiple of 1000; an empty body yields the
    // terminator alone.
    for (int at = 0; at < body.size(); at += 1000) {
        const QByteArray part = body.mid(at, 1000);
        framed += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

} // namespace

// Each data row runs between init() and cleanup() with a server, client and folder of its own, so
// request counts, queued replies and the last error start fresh. The usual course of a test is to
// enqueue the replies, start an operation on the client, run the event loop through waitFinished
// and then compare what the server captured with what the client reports.
class WebdavClientTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpCaptureServer> server;
    // Client under test, already pointed at the server by init(). Tests that look at a client's
    // initial state or feed it progress directly create their own.
    std::unique_ptr<QWebdav> dav;
    // Holds the download targets and upload sources of one test; the directory and its contents
    // are removed when the object is destroyed.
    std::unique_ptr<QTemporaryDir> folder;

    // Reads the port from the server, which must be listening by then. The default user and
    // password reappear in authenticationChallenge, in the expected header and in the search
    // through the log, so they have to be changed together.
    void configure(QWebdav& client, const QString& user = "cloud-user", const QString& password = "cloud secret")
    {
        client.setConnectionSettings(QWebdav::HTTP, server->host(), "/remote.php/webdav/", user, password,
                                     server->port());
    }

private slots:
    // The order matters: the server has to listen before configure() asks for its port. If a check
    // fails here, QtTest does not run the test function for that row.
    void init()
    {
        server = std::make_unique<HttpCaptureServer>();
        QVERIFY(server->listen());
        dav = std::make_unique<QWebdav>();
        configure(*dav);
        // QTemporaryDir replaces the XXXXXX with random characters, which gives each run a
        // directory name of its own.
        folder = std::make_unique<QTemporaryDir>(rootPath() + "/dav-XXXXXX");
        QVERIFY(folder->isValid());
    }

    void cleanup()
    {
        // The client goes before the server, so that it is never left working against a server
        // object that has been destroyed. The folder goes last, once nothing can use its files any
        // more.
        dav.reset();
        server.reset();
        folder.reset();
    }

    // ---- configuration -------------------------------------------------------

    void connectionSettings_data()
    {
        // A port of -1 stands for the default of the connection type. Both 0 and the type's own
        // default, 80 for HTTP and 443 for HTTPS, are expected to read back as -1, while the
        // default of the other type is kept as an explicit port. For the root, one trailing slash
        // is cut, so "/" ends up empty.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("root");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expectedRoot");
        QTest::addColumn<int>("expectedPort");
        QTest::addRow("trailing slash cut")
            << int(QWebdav::HTTPS) << "/remote.php/webdav/" << 0 << "/remote.php/webdav" << -1;
        QTest::addRow("no trailing slash")
            << int(QWebdav::HTTPS) << "/remote.php/webdav" << 0 << "/remote.php/webdav" << -1;
        QTest::addRow("root slash only") << int(QWebdav::HTTP) << "/" << 0 << "" << -1;
        QTest::addRow("empty root") << int(QWebdav::HTTP) << "" << 0 << "" << -1;
        QTest::addRow("http 80 default") << int(QWebdav::HTTP) << "/dav" << 80 << "/dav" << -1;
        QTest::addRow("https 443 default") << int(QWebdav::HTTPS) << "/dav" << 443 << "/dav" << -1;
        QTest::addRow("http 443 kept") << int(QWebdav::HTTP) << "/dav" << 443 << "/dav" << 443;
        QTest::addRow("https 80 kept") << int(QWebdav::HTTPS) << "/dav" << 80 << "/dav" << 80;
        QTest::addRow("8080 kept") << int(QWebdav::HTTP) << "/dav" << 8080 << "/dav" << 8080;
    }
    void connectionSettings()
    {
        QFETCH(int, type);
        QFETCH(QString, root);
        QFETCH(int, port);
        // A fresh client, because the values before any settings are checked first: no progress,
        // no error and HTTP as the connection type.
        QWebdav client;
        QCOMPARE(client.getProgress(), 0.0);
        QCOMPARE(client.getLastError(), QNetworkReply::NoError);
        QCOMPARE(client.connectionType(), QWebdav::HTTP);
        client.setConnectionSettings(QWebdav::QWebdavConnectionType(type), "cloud.example", root, "u", "p", port);
        QTEST(client.rootPath(), "expectedRoot");
        QTEST(client.port(), "expectedPort");
        QCOMPARE(client.hostname(), QString("cloud.example"));
        QCOMPARE(client.isSSL(), type == QWebdav::HTTPS);
        // The stored root has no trailing slash and the path brings its leading one, so joining
        // them gives exactly one slash: "/remote.php/webdav" and "/Kits/" become
        // "/remote.php/webdav/Kits/". An empty root leaves "/Kits/" as it is.
        QCOMPARE(client.absolutePath("/Kits/"), client.rootPath() + "/Kits/");
    }

    void digests_data()
    {
        // The parser is expected to read pairs of hex digits for as long as a colon follows. "AB:"
        // therefore gives one byte, and "ABCD" stops after AB instead of yielding two bytes.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hex");
        QTest::addRow("upper") << "AB:CD:EF" << QByteArray("\xab\xcd\xef") << "AB:CD:EF";
        QTest::addRow("lower back as upper") << "0a:1b:ff" << QByteArray("\x0a\x1b\xff") << "0A:1B:FF";
        QTest::addRow("one pair") << "7F" << QByteArray("\x7f") << "7F";
        QTest::addRow("empty") << "" << QByteArray() << "";
        QTest::addRow("ends after a colon") << "AB:" << QByteArray("\xab") << "AB";
        QTest::addRow("no colon stops") << "ABCD" << QByteArray("\xab") << "AB";
        // Built with fromHex because the first byte is zero: a QByteArray made from a plain C
        // string would end right there and be empty.
        const QByteArray md5 = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        QTest::addRow("md5 length") << "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF" << md5
                                    << "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    }
    void digests()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(QWebdav::hexToDigest(text), bytes);
        // Compares the way back with the hex column and not with the input, since the round trip
        // normalises the text: lower case returns as upper case, and whatever the parser did not
        // read is gone.
        QTEST(QWebdav::digestToHex(QWebdav::hexToDigest(text)), "hex");
    }

    // ---- request bytes -------------------------------------------------------

    void requestUrls_data()
    {
        // Paths are handed over unencoded, and the client must encode them exactly once. A '?' or
        // '#' belongs to the file name and has to become %3F or %23, or the server would see a
        // query or lose the rest of the name. A literal "%25" is sent as "%2525", so that decoding
        // it gives the same name back.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("target");
        QTest::addRow("root") << "/" << QByteArray("/remote.php/webdav/");
        QTest::addRow("blank") << "/a b/c.zip" << QByteArray("/remote.php/webdav/a%20b/c.zip");
        QTest::addRow("folder") << "/Kits/" << QByteArray("/remote.php/webdav/Kits/");
        QTest::addRow("query and fragment stay in the name")
            << "/x?y#z.json" << QByteArray("/remote.php/webdav/x%3Fy%23z.json");
        QTest::addRow("percent taken literally") << "/100%25.zip" << QByteArray("/remote.php/webdav/100%2525.zip");
        QTest::addRow("utf-8") << QString::fromUtf8("/M\xc3\xbcller.json")
                               << QByteArray("/remote.php/webdav/M%C3%BCller.json");
    }
    void requestUrls()
    {
        QFETCH(QString, path);
        // No reply is queued and the outcome of the request is not checked; only the captured
        // request line counts here.
        QNetworkReply* reply = dav->get(path);
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(server->requestCount(), 1);
        QTEST(server->lastRequest().target, "target");
        QCOMPARE(server->lastRequest().method, QByteArray("GET"));
        reply->deleteLater();
    }

    void propfindOnTheWire_data()
    {
        // Depths 0 and 1 are sent as numbers, while 2 has to arrive as the word "infinity".
        QTest::addColumn<int>("depth");
        QTest::addColumn<QByteArray>("depthHeader");
        QTest::addRow("depth 1") << 1 << QByteArray("1");
        QTest::addRow("depth 0") << 0 << QByteArray("0");
        QTest::addRow("depth 2 is infinity") << 2 << QByteArray("infinity");
    }
    void propfindOnTheWire()
    {
        QFETCH(int, depth);
        // Guards the constant itself: the Content-Length check below uses the literal 155 and
        // would mislead if the expected text had been edited.
        QCOMPARE(kListBody.size(), 155);
        server->enqueue(CannedReply::multistatus("<d:multistatus xmlns:d=\"DAV:\"/>"));
        QNetworkReply* reply = dav->list("/Kits/", depth);
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(server->requestCount(), 1);
        const CapturedRequest r = server->lastRequest();
        QCOMPARE(r.method, QByteArray("PROPFIND"));
        QCOMPARE(r.target, QByteArray("/remote.php/webdav/Kits/"));
        QTEST(r.header("Depth"), "depthHeader");
        QCOMPARE(r.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        QCOMPARE(r.header("Content-Length"), QByteArray("155"));
        QCOMPARE(r.body, kListBody);
        // Credentials go out on demand only.
        QVERIFY(!r.hasHeader("Authorization"));
        reply->deleteLater();
    }

    void getRange_data()
    {
        // An empty range column means that the header must be absent, not present with an empty
        // value. The last offset does not fit in 32 bits: cut to that width, 5000000000 would turn
        // into 705032704.
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<QByteArray>("range");
        QTest::addRow("from the start") << quint64(0) << QByteArray();
        QTest::addRow("resume") << quint64(1000) << QByteArray("bytes=1000-");
        QTest::addRow("beyond 4 GiB") << quint64(5000000000ULL) << QByteArray("bytes=5000000000-");
    }
    void getRange()
    {
        QFETCH(quint64, offset);
        QFETCH(QByteArray, range);
        // The server answers with the same plain reply whatever the offset, as this test looks
        // only at the request headers and not at what ends up in the save file.
        server->enqueue(CannedReply::ok("x"));
        QSaveFile save(folder->path() + "/range.bin");
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/range.bin", &save, offset);
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(server->lastRequest().hasHeader("Range"), !range.isEmpty());
        QCOMPARE(server->lastRequest().header("Range"), range);
        reply->deleteLater();
    }

    void otherOperationsOnTheWire_data()
    {
        // The headers column names just the headers to be compared; others in the request are not
        // looked at, apart from Content-Type when the body is empty.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<QByteArray>("body");
        // QtTest calls the data function before init(), so no server exists yet and its port is
        // unknown. The %1 stands in for the port and is filled in by the test function for each
        // row.
        const QByteArray base = "http://127.0.0.1:%1/remote.php/webdav";
        QTest::addRow("copy overwrite") << "copy" << QByteArray("COPY") << QByteArray("/remote.php/webdav/a%20b.json")
                                        << HeaderList{{"Destination", base + "/c%20d.json"},
                                                      {"Depth", "infinity"},
                                                      {"Overwrite", "T"}}
                                        << QByteArray();
        QTest::addRow("move keep") << "move" << QByteArray("MOVE") << QByteArray("/remote.php/webdav/a%20b.json")
                                   << HeaderList{{"Destination", base + "/c%20d.json"},
                                                 {"Depth", "infinity"},
                                                 {"Overwrite", "F"}}
                                   << QByteArray();
        QTest::addRow("remove") << "remove" << QByteArray("DELETE") << QByteArray("/remote.php/webdav/a%20b.json")
                                << HeaderList{} << QByteArray();
        QTest::addRow("mkdir") << "mkdir" << QByteArray("MKCOL") << QByteArray("/remote.php/webdav/New%20Folder/")
                               << HeaderList{} << QByteArray();
        // The caller passes the inner query only, and the expected body shows the envelope added
        // by the client. The a-umlaut checks that the text is sent as UTF-8, here the two bytes c3
        // a4.
        QTest::addRow("search") << "search" << QByteArray("SEARCH") << QByteArray("/remote.php/webdav/")
                                << HeaderList{{"Content-Type", "text/xml; charset=utf-8"}}
                                << QByteArray("<?xml version=\"1.0\"?>\r\n<D:searchrequest xmlns:D=\"DAV:\">\r\n"
                                              "<D:basicsearch>\xc3\xa4</D:basicsearch></D:searchrequest>\r\n");
        QTest::addRow("proppatch bytes") << "proppatch bytes" << QByteArray("PROPPATCH")
                                         << QByteArray("/remote.php/webdav/a%20b.json")
                                         << HeaderList{{"Content-Type", "text/xml; charset=utf-8"}}
                                         << QByteArray("<x/>");
        // Properties in the "DAV:" namespace use the D prefix declared on the root element, while
        // others carry an xmlns attribute of their own. Values are escaped, so "a <b>" arrives as
        // "a &lt;b&gt;". The order is fixed because QMap iterates by key, and "DAV:" sorts before
        // "urn:quelto".
        QTest::addRow("proppatch map")
            << "proppatch map" << QByteArray("PROPPATCH") << QByteArray("/remote.php/webdav/a%20b.json")
            << HeaderList{{"Content-Type", "text/xml; charset=utf-8"}}
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:proppatch xmlns:D=\"DAV:\" ><D:set><D:prop>"
                          "<D:displayname>a &lt;b&gt;</D:displayname><color xmlns=\"urn:quelto\">red</color>"
                          "</D:prop></D:set></D:proppatch>");
        QTest::addRow("plain get") << "get" << QByteArray("GET") << QByteArray("/remote.php/webdav/a%20b.json")
                                   << HeaderList{} << QByteArray();
        QTest::addRow("put bytes") << "put bytes" << QByteArray("PUT") << QByteArray("/remote.php/webdav/a%20b.json")
                                   << HeaderList{{"Content-Length", "5"}} << QByteArray("hello");
    }
    void otherOperationsOnTheWire()
    {
        QFETCH(QString, operation);
        QFETCH(HeaderList, headers);
        QNetworkReply* reply = nullptr;
        if (operation == "copy")
            reply = dav->copy("/a b.json", "/c d.json", true);
        else if (operation == "move")
            reply = dav->move("/a b.json", "/c d.json", false);
        else if (operation == "remove")
            reply = dav->remove("/a b.json");
        else if (operation == "mkdir")
            reply = dav->mkdir("/New Folder/");
        else if (operation == "search")
            reply = dav->search("/", QString::fromUtf8("<D:basicsearch>\xc3\xa4</D:basicsearch>"));
        else if (operation == "proppatch bytes")
            reply = dav->proppatch("/a b.json", QByteArray("<x/>"));
        else if (operation == "proppatch map")
            reply =
                dav->proppatch("/a b.json", QMap<QString, QMap<QString, QVariant>>{{"DAV:", {{"displayname", "a <b>"}}},
                                                                                   {"urn:quelto", {{"color", "red"}}}});
        else if (operation == "get")
            reply = dav->get("/a b.json");
        else if (operation == "put bytes")
            reply = dav->put("/a b.json", QByteArray("hello"));
        // Also catches a row whose operation name matches none of the branches above, which would
        // leave the pointer null.
        QVERIFY(reply);
        QVERIFY(waitFinished(*dav, reply));
        const CapturedRequest r = server->lastRequest();
        QTEST(r.method, "method");
        QTEST(r.target, "target");
        // arg() replaces only the lowest-numbered marker. In ":%1/remote.php/webdav/c%20d.json"
        // that is %1, so the encoded blank %20 stays untouched. This works for a single arg()
        // call; a second one would consume the %20.
        for (const auto& h : headers) {
            QByteArray value = h.second;
            if (value.contains("%1"))
                value = QString::fromLatin1(value).arg(server->port()).toLatin1();
            QCOMPARE(r.header(h.first), value);
        }
        QTEST(r.body, "body");
        // A request without a body must not announce a type for one.
        if (r.body.isEmpty())
            QVERIFY(!r.hasHeader("Content-Type"));
        reply->deleteLater();
    }

    // ---- downloads -----------------------------------------------------------

    void smallDownloadIsWrittenOnlyAtTheEnd()
    {
        // The target exists beforehand, so the test can tell a replaced file from one that was
        // merely created. The body of 100000 bytes stays below the 256000 at which the large
        // download starts writing through.
        const QString target = folder->path() + "/small.zip";
        QVERIFY(writeFile(target, "old archive"));
        const QByteArray body = pattern(100000);
        server->enqueue(CannedReply::ok(body, "application/zip"));
        LogCapture log;

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/small.zip", &save);
        QList<qint64> positions;
        // Records how much has reached the save file each time data arrives. Connecting after
        // get() loses nothing, since the data comes in through the event loop, which first runs in
        // waitFinished.
        connect(reply, &QIODevice::readyRead, this, [&] { positions << save.pos(); });
        // A receiver connected after the client finds the target committed.
        QByteArray seenByLateReceiver;
        // Slots run in the order they were connected, so this one runs before the handler
        // waitFinished adds, and the value is set by the time the wait returns.
        connect(dav.get(), &QNetworkAccessManager::finished, this, [&](QNetworkReply* r) {
            if (r == reply)
                seenByLateReceiver = readFile(target);
        });
        QVERIFY(waitFinished(*dav, reply));

        // Without at least one recorded position the loop below would pass without having checked
        // anything.
        QVERIFY(!positions.isEmpty());
        for (qint64 p : positions)
            QCOMPARE(p, qint64(0));
        QCOMPARE(seenByLateReceiver, body);
        QCOMPARE(readFile(target), body);
        QCOMPARE(dav->getLastError(), QNetworkReply::NoError);
        QVERIFY(!dav->downloadFailed(reply));
        // The leading blank and the spelling are part of the client's message and have to match it
        // exactly.
        QCOMPARE(log.count(" Successfully comitted file: " + target), 1);
        reply->deleteLater();
    }

    void largeDownloadIsWrittenThroughWhileItArrives()
    {
        const QString target = folder->path() + "/large.zip";
        QVERIFY(writeFile(target, "old archive"));
        const QByteArray body = pattern(1000000);
        // The reply starts with an empty body but announces the full 1000000 bytes, and it is held
        // open so that the test can feed the body in pieces of its choosing. That makes the exact
        // write-through limit observable.
        CannedReply held = CannedReply::ok(QByteArray(), "application/zip");
        held.fault = CannedReply::Fault::Hold;
        held.announcedLength = body.size();
        server->enqueue(held);

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/large.zip", &save);
        // writeHeld() needs a reply that is being held, so the request must have reached the
        // server first.
        QTRY_VERIFY(server->hasHeldReply());

        // 255999 bytes available: they wait in the reply.
        server->writeHeld(body.left(255999));
        QTRY_COMPARE(reply->bytesAvailable(), qint64(255999));
        QCOMPARE(save.pos(), qint64(0));

        // One more byte: all 256000 go through to the save file at once.
        server->writeHeld(body.mid(255999, 1));
        QTRY_COMPARE(save.pos(), qint64(256000));
        QCOMPARE(reply->bytesAvailable(), qint64(0));
        // QSaveFile collects the data in a temporary file and replaces the target only on commit,
        // so the old content is still there although 256000 bytes have been written.
        QCOMPARE(readFile(target), QByteArray("old archive"));

        // The remaining 744000 bytes complete the announced length, and the reply can finish
        // normally.
        server->writeHeld(body.mid(256000));
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(readFile(target), body);
        reply->deleteLater();
    }

    void failedDownloadLeavesTheOldTarget()
    {
        const QString target = folder->path() + "/missing.zip";
        QVERIFY(writeFile(target, "old archive"));
        server->enqueue(CannedReply::withStatus(404, "no such file"));
        QSignalSpy errors(dav.get(), &QWebdav::errorChanged);

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/missing.zip", &save);
        QVERIFY(waitFinished(*dav, reply));

        QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
        // The client's own error has to follow that of the reply, and it must be signalled once,
        // with the error text of the reply.
        QCOMPARE(dav->getLastError(), QNetworkReply::ContentNotFoundError);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), reply->errorString());
        // Cancelled by the client: no commit can replace the target any more.
        QVERIFY(!save.commit());
        QCOMPARE(readFile(target), QByteArray("old archive"));
        QVERIFY(dav->downloadFailed(reply));
        delete reply;
        // The listing also proves that the temporary file of the save file is gone: nothing but
        // the old target is left in the folder.
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{"missing.zip"});
    }

    // A server that dies mid-body closes the connection after fewer bytes
    // than it announced: that body must never replace the target. The
    // toolkit itself sometimes finishes such a reply without an error (a
    // chunked one carries no length to compare): the announced length, and
    // the size the caller knows from a listing, are checked here.
    void downloadCutShortByTheServerFails_data()
    {
        // A listedSize of -1 means that the caller knows no size. The first row therefore depends
        // on the announced length alone, while the chunked rows depend on the 4000 bytes taken
        // from the listing.
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<qint64>("listedSize");
        // clang-format off
        QTest::newRow("announced length, cut mid-body")   << false << 1500                      << qint64(-1);
        // The cut counts framed bytes: 1007 of the 1500 are the first chunk, and the other 493
        // hold the 5-byte head of the second chunk and 488 bytes of its data.
        QTest::newRow("chunked, cut mid-chunk")           << true  << 1500                      << qint64(4000);
        // One chunk takes 3 hex digits, CRLF, 1000 bytes and CRLF, so the cut at 2014 falls right
        // after the second chunk. Every chunk received is whole and 2000 bytes have arrived; only
        // the terminating chunk and the listed size tell that something is missing.
        QTest::newRow("chunked, cut at a chunk border")   << true  << 2 * (3 + 2 + 1000 + 2)    << qint64(4000);
        // clang-format on
    }

    void downloadCutShortByTheServerFails()
    {
        QFETCH(bool, chunked);
        QFETCH(int, cutAfter);
        QFETCH(qint64, listedSize);
        const QString target = folder->path() + "/cut.zip";
        QVERIFY(writeFile(target, "old archive"));
        CannedReply cut = CannedReply::ok(chunkedOr(chunked, QByteArray(4000, 'z')), "application/zip");
        if (chunked)
            cut.withHeader("Transfer-Encoding", "chunked");
        cut.fault = CannedReply::Fault::CutShort;
        cut.cutAfter = cutAfter;
        server->enqueue(cut);

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/cut.zip", &save, 0, listedSize);
        QVERIFY(waitFinished(*dav, reply));

        // Asks the client and not the reply, whose own error may be unset in this case. The exact
        // code is left open, as it can depend on who noticed the cut.
        QVERIFY(dav->getLastError() != QNetworkReply::NoError);
        QVERIFY(dav->downloadFailed(reply));
        QCOMPARE(readFile(target), QByteArray("old archive"));
        delete reply;
    }

    // The listed size is only a check: a whole body of that size is kept,
    // one of another size (the file changed after the listing) is not.
    void listedSizeDecidesAWholeChunkedBody_data()
    {
        // The body always has 4000 bytes and arrives complete with its terminating chunk, so the
        // listed size is the only thing that differs between the rows.
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<bool>("kept");
        QTest::newRow("listed size matches") << qint64(4000) << true;
        QTest::newRow("size unknown") << qint64(-1) << true;
        QTest::newRow("listing gave another size") << qint64(4100) << false;
    }

    void listedSizeDecidesAWholeChunkedBody()
    {
        QFETCH(qint64, listedSize);
        QFETCH(bool, kept);
        const QString target = folder->path() + "/whole.zip";
        QVERIFY(writeFile(target, "old archive"));
        CannedReply whole = CannedReply::ok(chunkedOr(true, QByteArray(4000, 'w')), "application/zip");
        whole.withHeader("Transfer-Encoding", "chunked");
        server->enqueue(whole);

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/whole.zip", &save, 0, listedSize);
        QVERIFY(waitFinished(*dav, reply));

        QCOMPARE(dav->downloadFailed(reply), !kept);
        // A rejected body must leave the old content in place, not an empty or partial file.
        QCOMPARE(readFile(target), kept ? QByteArray(4000, 'w') : QByteArray("old archive"));
        delete reply;
    }

    void abortedDownloadIsLeftToTheCaller()
    {
        const QString target = folder->path() + "/aborted.zip";
        QVERIFY(writeFile(target, "old archive"));
        // Only the 7 bytes of "partial" arrive out of the 1000 announced, so the transfer is
        // certain to be still open when it is aborted.
        CannedReply held = CannedReply::ok("partial", "application/zip");
        held.fault = CannedReply::Fault::Hold;
        held.announcedLength = 1000;
        server->enqueue(held);
        QSignalSpy errors(dav.get(), &QWebdav::errorChanged);

        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/aborted.zip", &save);
        QTRY_VERIFY(server->hasHeldReply());
        QTRY_VERIFY(reply->bytesAvailable() > 0);
        // abort() finishes the reply before it returns, which is why the state is checked at once
        // and without waitFinished.
        reply->abort();
        QVERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        // An abort comes from the caller and is not announced as an error, yet downloadFailed()
        // must still tell that no usable file came out of it.
        QCOMPARE(errors.count(), 0);
        QVERIFY(dav->downloadFailed(reply));
        QCOMPARE(readFile(target), QByteArray("old archive"));
        // Neither committed nor cancelled: the save file is still the caller's
        // to decide (nothing of the aborted body was written to it).
        QCOMPARE(save.pos(), qint64(0));
        // Writing and committing succeed only if the client did not cancel the save file; a commit
        // by the client would already have replaced the old content checked above.
        save.write("kept by the caller");
        QVERIFY(save.commit());
        QCOMPARE(readFile(target), QByteArray("kept by the caller"));
        reply->deleteLater();
    }

    // The transfer itself succeeds here and only the final replacement of the target fails. That
    // has to count as a failed download, with the client's last error, the signal and the log all
    // reporting it while the reply shows no error.
    void failedCommitWasReportedAsSuccess()
    {
        // A subfolder of its own, so that only this directory loses its write permission and not
        // the one shared by the rest of the test.
        const QString sub = folder->path() + "/readonly";
        QVERIFY(QDir().mkpath(sub));
        const QString target = sub + "/kit.zip";
        QVERIFY(writeFile(target, "old archive"));
        CannedReply held = CannedReply::ok(QByteArray(), "application/zip");
        held.fault = CannedReply::Fault::Hold;
        // Matches the 4 bytes of "news" sent later, so the transfer ends only after the
        // permissions have changed.
        held.announcedLength = 4;
        server->enqueue(held);
        QSignalSpy errors(dav.get(), &QWebdav::errorChanged);
        LogCapture log;

        QSaveFile save(target);
        // Has to happen while the folder is still writable, because opening creates the temporary
        // file next to the target.
        QVERIFY(save.open(QIODevice::WriteOnly));
        QNetworkReply* reply = dav->get("/kit.zip", &save);
        QTRY_VERIFY(server->hasHeldReply());

        // Kept outside the block and checked after it: a failing QVERIFY returns at once and would
        // leave the folder read-only, so that it could not be cleaned up.
        bool finishedSeen = false;
        {
            // The folder turns read-only before the transfer ends.
            ScopedFileAccessChecks checks;
            // If permissions were not enforced, the commit would succeed and the checks below
            // would say nothing about a failing one.
            if (!checks.active())
                QSKIP("file permissions cannot be made to apply to this thread");
            // Replacing a file by renaming needs write permission on its directory. Read and
            // execute are kept, so the folder can still be entered and listed.
            QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            server->writeHeld("news");
            finishedSeen = waitFinished(*dav, reply);
            QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QVERIFY(finishedSeen);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(dav->getLastError() != QNetworkReply::NoError);
        QVERIFY(dav->downloadFailed(reply));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), " Error comitting file: " + target);
        QCOMPARE(log.count(" Error comitting file: " + target), 1);
        QCOMPARE(readFile(target), QByteArray("old archive"));
        delete reply;
    }

    // ---- authentication ------------------------------------------------------

    void authenticationChallenge_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addRow("accepted after one challenge") << false;
        QTest::addRow("refused twice: one attempt only") << true;
    }
    void authenticationChallenge()
    {
        QFETCH(bool, refused);
        // The first request is always challenged. The second queued reply decides the row: either
        // the content, or another challenge in answer to the credentials.
        server->enqueue(CannedReply::basicChallenge());
        server->enqueue(refused ? CannedReply::basicChallenge() : CannedReply::ok("fine"));
        QSignalSpy errors(dav.get(), &QWebdav::errorChanged);
        LogCapture log;

        // The client deletes a refused reply on its own, so the guarded pointer is needed to see
        // that happen. The raw copy serves waitFinished, which compares addresses.
        QPointer<QNetworkReply> reply = dav->get("/index.json");
        QNetworkReply* raw = reply.data();
        QVERIFY(waitFinished(*dav, raw));
        // One request without credentials and one with them. A further attempt after the second
        // challenge would raise the count to 3.
        QCOMPARE(server->requestCount(), 2);
        QVERIFY(!server->requests().at(0).hasHeader("Authorization"));
        QCOMPARE(server->requests().at(1).header("Authorization"),
                 "Basic " + QByteArray("cloud-user:cloud secret").toBase64());
        if (refused) {
            // A refusal shows up as a cancelled operation, not as an authentication error; the
            // readable reason is carried by the signal.
            QCOMPARE(dav->getLastError(), QNetworkReply::OperationCanceledError);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.at(0).at(0).toString(),
                     QString("WebDAV server requires authentication. Check WebDAV share settings!"));
            // The client disposes of the refused reply itself.
            QTRY_VERIFY(reply.isNull());
        } else {
            QCOMPARE(dav->getLastError(), QNetworkReply::NoError);
            QCOMPARE(errors.count(), 0);
            QCOMPARE(reply->readAll(), QByteArray("fine"));
            reply->deleteLater();
        }
        // The password never reaches the log.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains("cloud secret"), qPrintable(line));

        // Only the refused row goes on, to check that the single attempt is counted for each
        // request and not for the whole life of the client.
        if (!refused)
            return;
        // After a refusal the next request gets its own first attempt.
        server->enqueue(CannedReply::basicChallenge());
        // This content is reached only if the client answers the new challenge with credentials;
        // if it gave up straight away, the error check below would fail.
        server->enqueue(CannedReply::ok("again"));
        QNetworkReply* next = dav->get("/other.json");
        QVERIFY(waitFinished(*dav, next));
        QCOMPARE(next->error(), QNetworkReply::NoError);
        next->deleteLater();
    }

    void redirectsAreNotFollowed()
    {
        CannedReply moved = CannedReply::withStatus(302, QByteArray());
        // The redirect points back at the capturing server, so following it would show up as a
        // second request.
        moved.headers.append({"Location", "http://127.0.0.1:" + QByteArray::number(server->port()) + "/elsewhere/"});
        server->enqueue(moved);
        QNetworkReply* reply = dav->list("/Kits/");
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(server->requestCount(), 1);
        // The caller gets the 302 itself and can decide what to do with it.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        reply->deleteLater();
    }

    // ---- upload progress -----------------------------------------------------

    void progressReports_data()
    {
        // The expected values build on the starting point of 0.25 and 100 bytes set by the test.
        // Progress and the log line need a positive total: 500 of 1000 gives 0.5, while a total of
        // 0 or -1 leaves 0.25. The byte count needs a positive number sent, so 0 leaves it at 100.
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("logged");
        QTest::addRow("half") << qint64(500) << qint64(1000) << 0.5 << 500.0 << true;
        QTest::addRow("total unknown keeps progress") << qint64(300) << qint64(0) << 0.25 << 300.0 << false;
        QTest::addRow("nothing sent yet") << qint64(0) << qint64(1000) << 0.0 << 100.0 << true;
        QTest::addRow("negative total") << qint64(0) << qint64(-1) << 0.25 << 100.0 << false;
    }
    void progressReports()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QWebdav client;
        client.progressChanged(100, 400); // progress 0.25, 100 bytes
        // The spy and the log capture start after the first report, so that they see only the call
        // under test.
        QSignalSpy changed(&client, &QWebdav::currentBytesTransferredChanged);
        LogCapture log;
        client.progressChanged(sent, total);
        // The signal is expected once in every row, even where the byte count keeps its old value.
        QCOMPARE(changed.count(), 1);
        QTEST(client.getProgress(), "progress");
        QTEST(client.getCurrentBytesTransferred(), "current");
        QTEST(log.count("Uploading ") == 1, "logged");
    }

    void uploadFromAnOpenFile()
    {
        const QString source = folder->path() + "/upload.zip";
        // 300000 bytes; the same number appears in the log line expected below.
        const QByteArray body = pattern(300000);
        QVERIFY(writeFile(source, body));
        server->enqueue(CannedReply::withStatus(201, QByteArray(), QByteArray()));
        QSignalSpy changed(dav.get(), &QWebdav::currentBytesTransferredChanged);
        LogCapture log;

        // The client reads from this device while the upload is running, so the file has to stay
        // open and in scope until the reply has finished.
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QNetworkReply* reply = dav->put("/Kits/upload.zip", &file);
        QVERIFY(waitFinished(*dav, reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const CapturedRequest r = server->lastRequest();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.body, body);
        // Unlike the XML requests, an upload carries a body without stating a type for it.
        QVERIFY(!r.hasHeader("Content-Type"));
        QVERIFY(log.count("Uploading ") >= 1);
        QVERIFY(log.count("Uploading 300000/300000.  100 %") >= 1);
        // How many reports arrive depends on how the body is split up on its way out, hence lower
        // bounds instead of exact counts.
        QVERIFY(changed.count() >= 2);
        // After the end the byte count is back at zero, whereas the progress stays at 1.0.
        QCOMPARE(dav->getCurrentBytesTransferred(), 0.0);
        QCOMPARE(dav->getProgress(), 1.0);
        reply->deleteLater();
    }
};

QUELTO_TEST_CLASS(WebdavClientTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WebdavClient.moc"
