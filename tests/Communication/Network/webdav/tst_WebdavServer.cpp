// The WebDAV client and listing against a real WebDAV server on loopback
// (apache2 with mod_dav): uploads, downloads, folders, copies, Basic and
// Digest authentication, and TLS with a certificate made for the test.
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "support/LogCapture.h"
#include "support/LoopbackWebDavServer.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// The bytes depend only on size and seed, so a test can build the same body again. The term i /
// 997 keeps the 256-byte blocks from all being alike, so a lost or doubled block shows up in a
// comparison. With seed 3, byte 0 is 3, byte 1 is 10 and byte 997 is 71, where the first two terms
// alone would give 70.
QByteArray pattern(int size, int seed)
{
    // The loop below writes each index, so no uninitialized byte is left in the result.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed + i / 997) & 0xff);
    return b;
}

// Runs one request to its end: the client's finished for that reply.
QNetworkReply::NetworkError complete(QWebdav& dav, QNetworkReply* reply)
{
    // The request has already been issued when the spy is attached, so this relies on finished
    // arriving later, through the event loop that wait() runs.
    QSignalSpy finished(&dav, &QNetworkAccessManager::finished);
    // The reply may be deleted while the loop waits. The guarded pointer then turns null, and the
    // raw one serves only as an address to compare.
    QPointer<QNetworkReply> guarded(reply);
    auto done = [&] {
        // The client emits finished for all of its replies, so the recorded pointers are searched
        // for this one; the end of another request does not stop the wait.
        for (const auto& args : finished) {
            if (args.at(0).value<QNetworkReply*>() == reply)
                return true;
        }
        return false;
    };
    QElapsedTimer t;
    t.start();
    // Each wait returns at the next finished or after 200 ms, and then the whole record is checked
    // again. The total is bounded at about 20 seconds, so a silent server gives a failed
    // comparison and not a hang.
    while (!done() && t.elapsed() < 20000)
        finished.wait(200);
    if (!done())
        return QNetworkReply::TimeoutError;
    // The result comes from the client and not from the reply, which may be gone by now. The
    // client holds one last error, so requests on the same client must run one after another.
    const QNetworkReply::NetworkError error = dav.getLastError();
    if (guarded)
        guarded->deleteLater();
    return error;
}
} // namespace

// Every test makes its own QWebdav client, points it at one of the shared servers with configure
// and drives single requests through complete. What a test stores on a server stays there for the
// later ones, so the tests keep to separate folders such as /Up, /Run and /Moves. Results are
// mostly checked on the server's disk, so that an error made alike in sending and receiving cannot
// cancel itself out.
class WebdavServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackWebDavServer> basic;
    // This server and the TLS one stay null until the first data row that needs them, so a run
    // that selects other tests does not start them.
    std::unique_ptr<LoopbackWebDavServer> digest;
    std::unique_ptr<LoopbackWebDavServer> tls;
    std::unique_ptr<QTemporaryDir> folder;

    // Each test calls this before its first request. The digests stay empty except in the
    // certificates test, the one place that passes them.
    void configure(QWebdav& dav, const LoopbackWebDavServer& server, const QString& password,
                   QWebdav::QWebdavConnectionType type = QWebdav::HTTP, const QString& md5 = "",
                   const QString& sha1 = "")
    {
        dav.setConnectionSettings(type, server.host(), "/remote.php/webdav", LoopbackWebDavServer::user(), password,
                                  server.port(), md5, sha1);
    }

    // Starts the server at the first call and reuses it afterwards. The slot stays filled even
    // when the start fails, so callers can read errorString() from it, and later calls return null
    // without trying again.
    LoopbackWebDavServer* started(std::unique_ptr<LoopbackWebDavServer>& slot, LoopbackWebDavServer::Auth auth,
                                  bool withTls)
    {
        if (!slot) {
            slot = std::make_unique<LoopbackWebDavServer>(auth, withTls);
            if (!slot->start())
                qWarning("WebDAV server not started: %s", qPrintable(slot->errorString()));
        }
        return slot->isRunning() ? slot.get() : nullptr;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps signal arguments as QVariant, which needs these types registered; the
        // certificates test reads both back from its spies.
        qRegisterMetaType<QList<QSslError>>();
        qRegisterMetaType<QSslCertificate>();
        folder = std::make_unique<QTemporaryDir>(rootPath() + "/server-test-XXXXXX");
        QVERIFY(folder->isValid());
        // A skip here skips all the tests of the class, which is why they may use the basic server
        // without checking it. The slot is filled even on failure, so reading errorString() is
        // valid.
        if (!started(basic, LoopbackWebDavServer::Auth::Basic, false))
            QSKIP(qPrintable("No loopback WebDAV server: " + basic->errorString()));
    }

    void cleanupTestCase()
    {
        basic.reset();
        digest.reset();
        tls.reset();
    }

    void uploadAndDownloadAreByteIdentical()
    {
        QWebdav dav;
        configure(dav, *basic, LoopbackWebDavServer::password());
        // The counter of transferred bytes has to be 0 again after the upload, and one that leaves
        // 0 and comes back changes at least twice. The body is large so that progress can be
        // reported along the way.
        const QByteArray body = pattern(1500000, 3);
        const QString source = folder->path() + "/upload.zip";
        QVERIFY(writeFile(source, body));
        // WebDAV refuses a PUT into a folder that does not exist, so the folder has to be made
        // first.
        QCOMPARE(complete(dav, dav.mkdir("/Up/")), QNetworkReply::NoError);

        // The log and the spy start after mkdir, so that what they count belongs to the upload
        // alone.
        LogCapture log;
        QSignalSpy changed(&dav, &QWebdav::currentBytesTransferredChanged);
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The space in the name must be encoded in the URL and arrive as a plain space on disk.
        // The file object must outlive the transfer, which holds because complete returns only
        // afterwards.
        QCOMPARE(complete(dav, dav.put("/Up/kit 1.zip", &file)), QNetworkReply::NoError);
        QCOMPARE(readFile(basic->davFolder() + "/Up/kit 1.zip"), body);
        QVERIFY(log.count("Uploading ") >= 1);
        QVERIFY(changed.count() >= 2);
        QCOMPARE(dav.getCurrentBytesTransferred(), 0.0);

        const QString target = folder->path() + "/download.zip";
        // QSaveFile replaces its target only on commit. The test never commits, so finding the new
        // body in place of "old" shows that the client did so when the download succeeded.
        QVERIFY(writeFile(target, "old"));
        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QCOMPARE(complete(dav, dav.get("/Up/kit 1.zip", &save)), QNetworkReply::NoError);
        QCOMPARE(readFile(target), body);
    }

    void listingOfARealFolder()
    {
        QWebdav dav;
        configure(dav, *basic, LoopbackWebDavServer::password());
        QCOMPARE(complete(dav, dav.mkdir("/Run/")), QNetworkReply::NoError);
        QCOMPARE(complete(dav, dav.mkdir("/Run/Kits/")), QNetworkReply::NoError);
        QCOMPARE(complete(dav, dav.mkdir("/Run/Data 2/")), QNetworkReply::NoError);
        QCOMPARE(complete(dav, dav.put("/Run/a b.json", QByteArray("{\"id\":1}"))), QNetworkReply::NoError);
        // kit10 is uploaded before kit9, and plain text order would also put it first. The
        // expected list has kit9 ahead, so the parser must compare the numbers in names by value.
        QCOMPARE(complete(dav, dav.put("/Run/kit10.zip", pattern(2048, 1))), QNetworkReply::NoError);
        QCOMPARE(complete(dav, dav.put("/Run/kit9.zip", pattern(1024, 2))), QNetworkReply::NoError);

        QWebdavDirParser parser;
        // Attached before the listing starts, so its end cannot be missed.
        QSignalSpy finished(&parser, &QWebdavDirParser::finished);
        QVERIFY(parser.listDirectory(&dav, "/Run/"));
        QVERIFY(finished.wait(20000));
        QVERIFY(!parser.listingFailed());
        QStringList got;
        for (const QWebdavItem& item : parser.getList()) {
            // The four strings are filled in by one call, so a percent sign in a name is not taken
            // for a placeholder; the size then takes %5. A folder has an empty extension and size
            // 0, as in "/Run/Kits/|Kits||D|0".
            got << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(item.path(), item.name(), item.ext(), item.isDir() ? "D" : "F")
                       .arg(item.size());
            QVERIFY(item.lastModified().isValid());
            // Times must be given in UTC, so that the result does not depend on the time zone of
            // the machine.
            QCOMPARE(item.lastModified().timeSpec(), Qt::UTC);
        }
        // Comparing the whole list fixes the order, folders before files, and also shows that
        // /Run/ itself is left out, although a WebDAV listing names the requested folder too.
        QCOMPARE(got,
                 (QStringList{"/Run/Data 2/|Data 2||D|0", "/Run/Kits/|Kits||D|0", "/Run/a b.json|a b.json|JSON|F|8",
                              "/Run/kit9.zip|kit9.zip|ZIP|F|1024", "/Run/kit10.zip|kit10.zip|ZIP|F|2048"}));
    }

    void copyAndMove()
    {
        QWebdav dav;
        configure(dav, *basic, LoopbackWebDavServer::password());
        QVERIFY(basic->putFile("Moves/one.json", "one"));
        // The copy has to come before the move, which takes the source away.
        QCOMPARE(complete(dav, dav.copy("/Moves/one.json", "/Moves/two copy.json")), QNetworkReply::NoError);
        QCOMPARE(complete(dav, dav.move("/Moves/one.json", "/Moves/three.json")), QNetworkReply::NoError);
        QCOMPARE(readFile(basic->davFolder() + "/Moves/two copy.json"), QByteArray("one"));
        QCOMPARE(readFile(basic->davFolder() + "/Moves/three.json"), QByteArray("one"));
        QVERIFY(!QFile::exists(basic->davFolder() + "/Moves/one.json"));
        // Overwrite "F" keeps an existing target.
        QVERIFY(basic->putFile("Moves/four.json", "four"));
        // three.json exists from the move above, so this copy meets an occupied target and must
        // report an error.
        QVERIFY(complete(dav, dav.copy("/Moves/four.json", "/Moves/three.json", false)) != QNetworkReply::NoError);
        QCOMPARE(readFile(basic->davFolder() + "/Moves/three.json"), QByteArray("one"));
    }

    void credentials_data()
    {
        QTest::addColumn<bool>("useDigest");
        QTest::addColumn<bool>("right");
        QTest::addRow("basic, right") << false << true;
        QTest::addRow("basic, wrong") << false << false;
        QTest::addRow("digest, right") << true << true;
        QTest::addRow("digest, wrong") << true << false;
    }
    void credentials()
    {
        QFETCH(bool, useDigest);
        QFETCH(bool, right);
        // The basic server is known to run, since initTestCase skips otherwise. The Digest server
        // starts at its first row and serves the second one too.
        LoopbackWebDavServer* server = useDigest ? started(digest, LoopbackWebDavServer::Auth::Digest, false)
                                                 : basic.get();
        // Only the Digest branch can give null here, and by then started has filled that slot, so
        // its error text can be read.
        if (!server)
            QSKIP(qPrintable("No loopback WebDAV server with Digest: " + digest->errorString()));
        QVERIFY(server->putFile("index.json", "{\"kits\":[]}"));
        QWebdav dav;
        configure(dav, *server, right ? LoopbackWebDavServer::password() : "not the password");
        QSignalSpy errors(&dav, &QWebdav::errorChanged);
        LogCapture log;

        const QString target = folder->path() + "/index.json";
        QVERIFY(writeFile(target, "old"));
        QSaveFile save(target);
        QVERIFY(save.open(QIODevice::WriteOnly));
        const QNetworkReply::NetworkError error = complete(dav, dav.get("/index.json", &save));
        if (right) {
            QCOMPARE(error, QNetworkReply::NoError);
            QCOMPARE(errors.count(), 0);
            QCOMPARE(readFile(target), QByteArray("{\"kits\":[]}"));
        } else {
            // A wrong password ends as a canceled request and not as an authentication error. A
            // caller learns the cause from the text of errorChanged, which must come exactly once.
            QCOMPARE(error, QNetworkReply::OperationCanceledError);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.at(0).at(0).toString(),
                     QString("WebDAV server requires authentication. Check WebDAV share settings!"));
            // The failed download must leave the earlier file untouched, so nothing of the error
            // answer may be committed.
            QCOMPARE(readFile(target), QByteArray("old"));
        }
        // This holds for successful logins as well as failed ones; a line that breaks it is
        // printed with the failure.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(LoopbackWebDavServer::password()), qPrintable(line));
    }

    void certificates_data()
    {
        // The mode selects which kind of trust certificates() sets up before connecting. "none"
        // matches no branch there, so the client runs with its defaults.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("passes");
        QTest::addRow("unknown CA, no digests: aborted") << "none" << false;
        QTest::addRow("digests of another certificate: aborted") << "other" << false;
        QTest::addRow("test CA trusted in this process") << "trusted" << true;
        QTest::addRow("certificate digests accepted") << "digests" << true;
        // The one certificate a user chose to trust, by its SHA-256.
        QTest::addRow("trusted SHA-256 of the server's certificate") << "sha256" << true;
        QTest::addRow("same SHA-256 as bare lower-case hex") << "sha256 bare" << true;
        QTest::addRow("trusted SHA-256 of its CA, not of it: aborted") << "sha256 ca" << false;
        QTest::addRow("SHA-256 one byte short: aborted") << "sha256 short" << false;
    }
    void certificates()
    {
        QFETCH(QString, mode);
        QFETCH(bool, passes);
        LoopbackWebDavServer* server = started(tls, LoopbackWebDavServer::Auth::Basic, true);
        if (!server)
            QSKIP(qPrintable("No loopback WebDAV server with TLS: " + tls->errorString()));
        const QSslCertificate certificate = server->certificates().certificate();
        QVERIFY(!certificate.isNull());
        QString md5;
        QString sha1;
        if (mode == "digests") {
            md5 = QWebdav::digestToHex(certificate.digest(QCryptographicHash::Md5));
            sha1 = QWebdav::digestToHex(certificate.digest(QCryptographicHash::Sha1));
        } else if (mode == "other") {
            // The digests of the CA are well formed but belong to another certificate, so only the
            // mismatch can cause the refusal.
            const QSslCertificate ca = server->certificates().ca();
            md5 = QWebdav::digestToHex(ca.digest(QCryptographicHash::Md5));
            sha1 = QWebdav::digestToHex(ca.digest(QCryptographicHash::Sha1));
        }
        // Declared before the client so that it is destroyed after it, and the CA stays trusted
        // for the whole life of the connection.
        std::unique_ptr<ScopedTrustedCa> trust;
        if (mode == "trusted")
            trust = std::make_unique<ScopedTrustedCa>(server->certificates().ca());

        QWebdav dav;
        configure(dav, *server, LoopbackWebDavServer::password(), QWebdav::HTTPS, md5, sha1);
        const QByteArray sha256 = certificate.digest(QCryptographicHash::Sha256);
        // The same 32 bytes are given in two spellings: 95 upper-case characters with colons, or
        // 64 lower-case ones without. The short form keeps the first 31 bytes, so accepting a
        // matching prefix would fail the test.
        if (mode == "sha256")
            dav.setTrustedCertificateSha256(QString::fromLatin1(sha256.toHex(':').toUpper()));
        else if (mode == "sha256 bare")
            dav.setTrustedCertificateSha256(QString::fromLatin1(sha256.toHex()));
        else if (mode == "sha256 ca")
            dav.setTrustedCertificateSha256(QWebdav::sha256Fingerprint(server->certificates().ca()));
        else if (mode == "sha256 short")
            dav.setTrustedCertificateSha256(QString::fromLatin1(sha256.left(31).toHex(':')));
        // Both spies must be in place before the listing opens the connection, since the
        // certificate is judged during the handshake.
        QSignalSpy tlsErrors(&dav, &QWebdav::checkSslCertifcate);
        QSignalSpy refused(&dav, &QWebdav::certificateRefused);
        QWebdavDirParser parser;
        QSignalSpy finished(&parser, &QWebdavDirParser::finished);
        QVERIFY(parser.listDirectory(&dav, "/"));
        QVERIFY(finished.wait(20000));
        if (passes) {
            QCOMPARE(dav.getLastError(), QNetworkReply::NoError);
            QCOMPARE(tlsErrors.count(), 0);
            QVERIFY(!parser.listingFailed());
        } else {
            // A refused certificate shows as a canceled request, one report of TLS errors and a
            // failed, empty listing, so it cannot be mistaken for an empty folder.
            QCOMPARE(dav.getLastError(), QNetworkReply::OperationCanceledError);
            QCOMPARE(tlsErrors.count(), 1);
            QVERIFY(!tlsErrors.at(0).at(0).value<QList<QSslError>>().isEmpty());
            QVERIFY(parser.listingFailed());
            QVERIFY(parser.getList().isEmpty());
            // The user is shown the server's own certificate, not its CA's.
            QCOMPARE(refused.count(), 1);
            QCOMPARE(refused.at(0).at(0).value<QSslCertificate>(), certificate);
        }
        if (passes)
            QCOMPARE(refused.count(), 0);
    }
};

QUELTO_TEST_CLASS(WebdavServerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WebdavServer.moc"
