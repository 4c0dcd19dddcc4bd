// The blocking file downloader against a loopback HTTP server: what it
// stores, what it reports, and that a failed or stalled transfer leaves the
// file that was there.
#include "Communication/Network/FileDownloader.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// The format supplies the slash before the path, so callers pass it without one: "index.txt"
// becomes "/index.txt" in the request. The port is read from the server, so call this only after
// listen() has succeeded.
QUrl serverUrl(const HttpCaptureServer& server, const QString& path)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port()).arg(path));
}

// The buffer starts uninitialized and the loop overwrites each byte. bounded(256) yields 0 to 255,
// so zero bytes and line ends can occur, which a text-mode or C-string copy would damage.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}
} // namespace

// Each test builds its own server, temporary folder and downloader, so the tests share no state
// and can run in any order.
class FileDownloaderTest : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy keeps signal arguments as QVariant, which needs this enum known to the meta-type
    // system. notFoundRelaysTheReplyError() reads it back from there.
    void initTestCase() { qRegisterMetaType<QNetworkReply::NetworkError>(); }

    void storesTheBodyByteForByte_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("existingFile");
        // clang-format off
        QTest::newRow("text")                  << QByteArray("QueltoteFirmware_200101120000K2TE.bin\n") << false;
        // 204807 bytes: three full 64 KiB blocks and 8199 bytes over, so neither a single-block
        // copy nor one that handles whole blocks only would pass.
        QTest::newRow("binary over 64 KiB")    << randomBytes(200 * 1024 + 7) << false;
        QTest::newRow("empty body")            << QByteArray() << false;
        QTest::newRow("empty body truncates")  << QByteArray() << true;
        // Three bytes go over a file of 1000. If the old file were overwritten in place without
        // truncation, 997 old bytes would remain behind "new".
        QTest::newRow("replaces a longer file") << QByteArray("new") << true;
        // clang-format on
    }
    void storesTheBodyByteForByte()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, existingFile);
        HttpCaptureServer server;
        QVERIFY(server.listen());
        // The reply has to be queued before download(), which returns only when the transfer is
        // over.
        server.enqueue(CannedReply::ok(body, "application/octet-stream"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.bin"));
        if (existingFile)
            QVERIFY(writeFile(target, QByteArray(1000, 'x')));

        LogCapture log;
        FileDownloader downloader(serverUrl(server, QStringLiteral("release_ORVEL/K2TE/file.bin")),
                                  QUrl::fromLocalFile(target));
        // Both spies must be attached before download(), since the signals are emitted while that
        // call runs.
        QSignalSpy finished(&downloader, &FileDownloader::finished);
        QSignalSpy failed(&downloader, &FileDownloader::error);
        QVERIFY(downloader.download());
        QCOMPARE(readFile(target), body);
        // With an empty body, equal contents alone do not show that a file was created, so its
        // existence is checked separately.
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(log.count(QStringLiteral("Downloaded file to: ") + target), 1);
        QCOMPARE(server.lastRequest().method, QByteArray("GET"));
        QCOMPARE(server.lastRequest().target, QByteArray("/release_ORVEL/K2TE/file.bin"));
        // Nothing but the target is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("file.bin")});
    }

    // Each of these ends the download with false and no `finished`, and the
    // file that was at the target stays as it was.
    void failedTransferKeepsTheExistingFile_data()
    {
        QTest::addColumn<CannedReply>("reply");
        // A fragment that must occur somewhere in the captured log, not a whole line.
        QTest::addColumn<QString>("logged");
        // The reply begins as a success and breaks off later, so the status alone cannot tell the
        // downloader that the transfer failed.
        CannedReply cut = CannedReply::ok(QByteArray(5000, 'n'));
        cut.fault = CannedReply::Fault::CutShort;
        cut.cutAfter = 1000;
        // 100 bytes are supplied but 5000 announced, and the connection is held open. The other
        // 4900 never come, so neither an end of data nor a disconnect ends the wait.
        CannedReply stalledHalfway = CannedReply::ok(QByteArray(100, 'n'));
        stalledHalfway.fault = CannedReply::Fault::Hold;
        stalledHalfway.announcedLength = 5000;
        // clang-format off
        QTest::newRow("404")             << CannedReply::withStatus(404, "not here") << "Error happened downloading a file: ";
        QTest::newRow("500")             << CannedReply::withStatus(500) << "Error happened downloading a file: ";
        QTest::newRow("body cut short")  << cut << "Error happened downloading a file: ";
        // This row and "stalls halfway" leave the client waiting on a silent server, and they
        // expect a different message from the rows that end in a reply error.
        QTest::newRow("no answer")       << CannedReply::failing(CannedReply::Fault::NoReply) << "download of";
        QTest::newRow("stalls halfway")  << stalledHalfway << "download of";
        QTest::newRow("connection shut") << CannedReply::failing(CannedReply::Fault::CloseAtOnce) << "Error happened downloading a file: ";
        // clang-format on
    }
    void failedTransferKeepsTheExistingFile()
    {
        QFETCH(CannedReply, reply);
        QFETCH(QString, logged);
        HttpCaptureServer server;
        QVERIFY(server.listen());
        server.enqueue(reply);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("index.txt"));
        QVERIFY(writeFile(target, "old index\n"));

        LogCapture log;
        FileDownloader downloader(serverUrl(server, QStringLiteral("index.txt")), QUrl::fromLocalFile(target));
        // The rows with a silent server depend on this limit to end; a small value keeps them
        // quick. It has to be set before download() starts.
        downloader.setStallTimeout(300);
        QSignalSpy finished(&downloader, &FileDownloader::finished);
        QSignalSpy failed(&downloader, &FileDownloader::error);
        QVERIFY(!downloader.download());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 1);
        // On failure the captured log lines are printed, which shows what was reported in place of
        // the expected text.
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        QCOMPARE(readFile(target), QByteArray("old index\n"));
        // A partial download left beside the target would appear here as a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("index.txt")});
    }

    void notFoundRelaysTheReplyError()
    {
        // No reply is queued, so the server answers with its default, which has to be a 404 for
        // the ContentNotFoundError expected below.
        HttpCaptureServer server;
        QVERIFY(server.listen());
        QTemporaryDir dir;
        FileDownloader downloader(serverUrl(server, QStringLiteral("missing.bin")),
                                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.bin"))));
        QSignalSpy failed(&downloader, &FileDownloader::error);
        LogCapture log;
        QVERIFY(!downloader.download());
        QCOMPARE(failed.count(), 1);
        // First argument of the first emission. The count check above returns from the test on a
        // mismatch, so this indexing never reaches into an empty spy.
        QCOMPARE(failed.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::ContentNotFoundError);
        // The message ends with the URL, a space and the name of the enum value, not its number.
        QVERIFY(log.contains(QStringLiteral("Error happened downloading a file: ")
                             + serverUrl(server, "missing.bin").toString() + " ContentNotFoundError"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing.bin"))));
    }

    // The checks demand the opposite of what the name says: download() returns false, finished
    // stays silent and one warning is logged. The parent folders of the target do not exist, and
    // the downloader is expected not to create them.
    void unwritableTargetWasReportedAsDownloaded()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        // A default reply instead of a queued one, so the test does not depend on whether a
        // request is sent before the write fails.
        server.setDefaultReply(CannedReply::ok("image"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("no/such/folder/fw.bin"));
        FileDownloader downloader(serverUrl(server, QStringLiteral("fw.bin")), QUrl::fromLocalFile(target));
        QSignalSpy finished(&downloader, &FileDownloader::finished);
        LogCapture log;
        QVERIFY(!downloader.download());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(log.count(QStringLiteral("Cannot write the download to"), QtWarningMsg) == 1);
    }

    void bodyOverTheLimitIsRefused()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        server.enqueue(CannedReply::ok(QByteArray(4096, 'b')));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("fw.bin"));
        FileDownloader downloader(serverUrl(server, QStringLiteral("fw.bin")), QUrl::fromLocalFile(target));
        // One byte less than the 4096-byte body, the smallest excess that must be refused.
        downloader.setMaximumSize(4095);
        QVERIFY(!downloader.download());
        QVERIFY(!QFileInfo::exists(target));
    }

    // The downloader is built without URLs and gets them from downloadFile(). Success is read from
    // the spy straight after the call, with no event loop in between, so downloadFile() has to
    // block as download() does.
    void downloadFileStoresLikeDownload()
    {
        HttpCaptureServer server;
        QVERIFY(server.listen());
        server.enqueue(CannedReply::ok("abc"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.txt"));
        FileDownloader downloader;
        QSignalSpy finished(&downloader, &FileDownloader::finished);
        downloader.downloadFile(serverUrl(server, QStringLiteral("a.txt")), QUrl::fromLocalFile(target));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(readFile(target), QByteArray("abc"));
        // The same object serves a second download.
        server.enqueue(CannedReply::ok("def"));
        // No URLs are passed here: download() reuses the pair given to downloadFile() and replaces
        // "abc" with "def".
        QVERIFY(downloader.download());
        QCOMPARE(readFile(target), QByteArray("def"));
    }
};

QUELTO_TEST_CLASS(FileDownloaderTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FileDownloader.moc"
