// Folder listings: canned multistatus answers served by the capturing server
// are turned into sorted items; failures and odd answers; natural order.
#include "support/TryTimeouts.h"
#include "Communication/Network/webdav/QNaturalSort.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {
// path|name|ext|D or F|size|time in UTC (ISO) or empty
QString describe(const QWebdavItem& item)
{
    // Joins six fields with a bar, so a whole item compares as one string. An invalid time leaves
    // the last field empty and the string ends in a bar, as in "/README|README||F|7|". Going
    // through toUTC() keeps the expected text the same in whatever time zone the tests run.
    return QStringList{item.path(),
                       item.name(),
                       item.ext(),
                       item.isDir() ? "D" : "F",
                       QString::number(item.size()),
                       item.lastModified().isValid() ? item.lastModified().toUTC().toString(Qt::ISODate) : QString()}
        .join('|');
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList describe(const QList<QWebdavItem>& items)
{
    QStringList out;
    for (const QWebdavItem& i : items)
        out << describe(i);
    return out;
}

// Builds one response with a single 200 propstat. Both arguments go in unescaped: the caller
// percent-encodes the href and writes the properties with the d: prefix. The result is not a
// document by itself, since d: is bound only by multistatus().
QByteArray member(const QByteArray& href, const QByteArray& props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
           + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// Binds the d: prefix used by member(). An empty argument gives a well-formed answer without
// responses, the case of an empty folder.
QByteArray multistatus(const QByteArray& responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

} // namespace

// Every test function, and every data row, gets its own server, client and parser from init(). A
// test queues the canned reply first, then starts a listing, then lets the event loop run until
// the parser emits finished. The parser receives the client as a plain pointer on each call, so
// the client has to stay alive as long as a listing may be running.
class WebdavListingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HttpCaptureServer> server;
    std::unique_ptr<QWebdav> dav;
    std::unique_ptr<QWebdavDirParser> parser;

    // Lists `path` against one canned reply; the parser's finished signal ends it.
    bool listWith(const QString& path, const CannedReply& reply)
    {
        // Queued before the request goes out, so the server has its answer ready.
        server->enqueue(reply);
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        if (!parser->listDirectory(dav.get(), path))
            return false;
        // wait() reacts only to a signal emitted after it is entered, so this relies on finished
        // coming from the event loop and not from inside listDirectory(). The count then rules out
        // a second emission up to this point.
        return finished.wait(15000) && finished.count() == 1;
    }

private slots:
    // Runs before each test function and each data row. The port comes from the listening server,
    // so listen() precedes the connection settings. "/remote.php/webdav" is the root that hrefs in
    // the canned answers begin with, while the expected item paths are given without it.
    void init()
    {
        server = std::make_unique<HttpCaptureServer>();
        QVERIFY(server->listen());
        dav = std::make_unique<QWebdav>();
        dav->setConnectionSettings(QWebdav::HTTP, server->host(), "/remote.php/webdav", "u", "p", server->port());
        parser = std::make_unique<QWebdavDirParser>();
    }

    // Takes things down from user to used: the parser works with the client, and the client talks
    // to the server.
    void cleanup()
    {
        parser.reset();
        dav.reset();
        server.reset();
    }

    // Each fixture is listed twice with the same expected items, once with hrefs as plain paths
    // and once as full urls, except for the propstats one. Expected strings have the form made by
    // describe().
    void listings_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("fullUrls");
        QTest::addColumn<QStringList>("items");
        // The folder comes first, then the files by name without regard to case, so README follows
        // kit.backup.tar.gz. The extension is the part after the last dot in upper case: "ends."
        // has none, and "kit.backup.tar.gz" gives GZ. The largest size is 2^64 - 1, which fits
        // only an unsigned 64-bit value.
        const QStringList root{"/Kits/|Kits||D|0|2021-03-02T17:04:05Z",
                               "/a b.json|a b.json|JSON|F|1234|1998-01-12T09:25:56Z", "/ends.|ends.||F|1|",
                               // A hostile size is only stored.
                               "/kit.backup.tar.gz|kit.backup.tar.gz|GZ|F|18446744073709551615|",
                               "/README|README||F|7|"};
        // clang-format off
        QTest::addRow("root, listed folder left out") << "root.xml" << "/" << false << root;
        QTest::addRow("root, hrefs as full urls") << "root.xml" << "/" << true << root;
        // clang-format on
        const QStringList kits{"/Kits/Folder/|Folder||D|0|", "/Kits/a01.json|a01.json|JSON|F|1|",
                               "/Kits/a1.json|a1.json|JSON|F|1|", "/Kits/file2.json|file2.json|JSON|F|2|",
                               "/Kits/File10.json|File10.json|JSON|F|10|"};
        // clang-format off
        QTest::addRow("folder href without slash, natural order") << "kits.xml" << "/Kits/" << false << kits;
        QTest::addRow("folder href without slash, full urls") << "kits.xml" << "/Kits/" << true << kits;
        QTest::addRow("propstats: 404 beside 200, broken responses")
            << "propstats.xml" << "/Data/" << false
            << QStringList{"/Data/Sub/|Sub||D|0|", "/Data/last.json|last.json|JSON|F|0|",
                           "/Data/measurement.zip|measurement.zip|ZIP|F|0|2021-03-02T17:04:05Z"};
        // clang-format on
    }
    void listings()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QFETCH(bool, fullUrls);
        QByteArray xml = readFile(dataPath("webdav/" + fixture));
        // A fixture that could not be read should fail here and not later as a puzzling difference
        // in the items.
        QVERIFY(!xml.isEmpty());
        if (fullUrls) {
            // The port differs from run to run, so full urls cannot be stored in the fixture. The
            // pattern matches the end of an opening href tag plus the leading slash of its value;
            // a closing tag is not followed by a slash and stays as it is.
            xml.replace("href>/", "href>http://127.0.0.1:" + QByteArray::number(server->port()) + "/");
            // Without this check, a fixture in which nothing was replaced would just repeat the
            // plain row and still pass.
            QVERIFY(xml.contains("href>http://"));
        }
        QSignalSpy errors(parser.get(), &QWebdavDirParser::errorChanged);
        QVERIFY(listWith(path, CannedReply::multistatus(xml)));
        QTEST(describe(parser->getList()), "items");
        QCOMPARE(errors.count(), 0);
        QVERIFY(!parser->listingFailed());
        QVERIFY(!parser->isBusy());
        // Depth 1 asks for the folder and its direct members. The answer therefore contains the
        // listed folder too, which the parser has to leave out.
        QCOMPARE(server->lastRequest().header("Depth"), QByteArray("1"));
    }

    // Three calls are refused before anything is sent: a folder path without its trailing slash,
    // an empty path and a null client. A refused call returns false and leaves the parser idle, so
    // the caller must not wait for finished after it.
    void listingThatCannotStart()
    {
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        QVERIFY(!parser->listDirectory(dav.get(), "/Kits"));
        QVERIFY(!parser->listDirectory(dav.get(), ""));
        QVERIFY(!parser->listDirectory(nullptr, "/Kits/"));
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(!parser->isBusy());

        // A second call while a listing runs.
        server->enqueue(CannedReply::multistatus(multistatus("")));
        QVERIFY(parser->listDirectory(dav.get(), "/Kits/"));
        QVERIFY(parser->isBusy());
        // The refused call must not disturb the running one: the checks below expect one finished,
        // one request, and the target of the first call.
        QVERIFY(!parser->listDirectory(dav.get(), "/Devices/"));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.count(), 1);
        // Counted again after the event loop has run, so a request sent late by one of the refused
        // calls would show up too.
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->lastRequest().target, QByteArray("/remote.php/webdav/Kits/"));
        QVERIFY(!parser->isBusy());
    }

    // "expected" carries the time spec as well as the time, and "text" is the same moment in the
    // local zone without seconds. The zone set in dates() is three hours ahead of UTC, so 09:25:56
    // UTC reads 12:25, while a value taken as local keeps 09:25.
    void dates_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<QString>("text");
        const QTime t(9, 25, 56);
        // The offset is applied: 10:25:56+01:00 is 09:25:56 UTC, which is 12:25 in the test zone.
        QTest::addRow("ISO with dt dateTime.tz") << QByteArray(
            "<d:getlastmodified xmlns:b=\"urn:uuid:x/\" b:dt=\"dateTime.tz\">1998-01-12T10:25:56+01:00</d:getlastmodified>")
                                                 << QDateTime(QDate(1998, 1, 12), t, Qt::UTC) << "1998-01-12 12:25";
        QTest::addRow("long format with dt dateTime.rfc1123") << QByteArray(
            "<d:getlastmodified xmlns:b=\"urn:uuid:x/\" b:dt=\"dateTime.rfc1123\">Saturday, February 3, 2001 4:05:06 AM UTC</d:getlastmodified>")
                                                              << QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC)
                                                              << "2001-02-03 07:05";
        // Marked GMT: a UTC time, shown in local time (three hours ahead here).
        QTest::addRow("RFC 1123 GMT is UTC")
            << QByteArray("<d:getlastmodified>Mon, 12 Jan 1998 09:25:56 GMT</d:getlastmodified>")
            << QDateTime(QDate(1998, 1, 12), t, Qt::UTC) << "1998-01-12 12:25";
        QTest::addRow("RFC 1123 without zone is local")
            << QByteArray("<d:getlastmodified>Mon, 12 Jan 1998 09:25:56</d:getlastmodified>")
            << QDateTime(QDate(1998, 1, 12), t, Qt::LocalTime) << "1998-01-12 09:25";
        QTest::addRow("ISO without dt is local")
            << QByteArray("<d:getlastmodified>1998-01-12T09:25:56</d:getlastmodified>")
            << QDateTime(QDate(1998, 1, 12), t, Qt::LocalTime) << "1998-01-12 09:25";
        QTest::addRow("ISO without dt ending in Z is UTC")
            << QByteArray("<d:getlastmodified>1998-01-12T09:25:56Z</d:getlastmodified>")
            << QDateTime(QDate(1998, 1, 12), t, Qt::UTC) << "1998-01-12 12:25";
        QTest::addRow("one-digit day") << QByteArray("<d:getlastmodified>Fri, 2 Jan 1998 09:25:56</d:getlastmodified>")
                                       << QDateTime(QDate(1998, 1, 2), t, Qt::LocalTime) << "1998-01-02 09:25";
        QTest::addRow("date and time apart")
            << QByteArray("<d:getlastmodified>Mon, 12 Jan 1998,09:25:56</d:getlastmodified>")
            << QDateTime(QDate(1998, 1, 12), t, Qt::LocalTime) << "1998-01-12 09:25";
        QTest::addRow("unreadable") << QByteArray("<d:getlastmodified>yesterday</d:getlastmodified>") << QDateTime()
                                    << "";
        // An empty property leaves only the resourcetype in the response. The item is still
        // listed, with an invalid time and an empty text.
        QTest::addRow("absent") << QByteArray() << QDateTime() << "";
    }
    void dates()
    {
        QFETCH(QByteArray, property);
        QFETCH(QDateTime, expected);
        // In POSIX notation the sign is reversed: "QLT-3" lies three hours ahead of UTC. It is set
        // before the listing because both reading a time without a zone and formatting the text
        // depend on it.
        ScopedTimeZone zone("QLT-3");
        QVERIFY(listWith("/", CannedReply::multistatus(
                                  multistatus(member("/remote.php/webdav/m.zip", property + "<d:resourcetype/>")))));
        QCOMPARE(parser->getList().size(), 1);
        const QWebdavItem item = parser->getList().first();
        QCOMPARE(item.lastModified(), expected);
        // QDateTime compares moments, so 09:25:56 UTC equals 12:25:56 local time here and the
        // comparison above would accept either. This one checks that the value is also kept as
        // local or UTC as expected. Invalid times have no meaningful spec and are left out.
        if (expected.isValid())
            QCOMPARE(item.lastModified().timeSpec() == Qt::LocalTime, expected.timeSpec() == Qt::LocalTime);
        QTEST(item.lastModifiedStr(), "text");
    }

    // Two kinds of failure are told apart. An HTTP error status emits errorChanged with a text,
    // while a successful reply that is no usable multistatus emits nothing and shows only in
    // listingFailed() and the log.
    void failedListing_data()
    {
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<QString>("error"); // empty: no errorChanged
        QTest::addColumn<bool>("failed");
        // The expected text really begins with a blank; the comparison is exact.
        QTest::addRow("404") << CannedReply::withStatus(404, "gone") << " server replied: Not Found" << true;
        QTest::addRow("500") << CannedReply::withStatus(500, "<html>oops</html>", "text/html")
                             << " server replied: Internal Server Error" << true;
        QTest::addRow("text/plain") << CannedReply::ok("Kits/\nDevices/\n", "text/plain") << "" << true;
        QTest::addRow("login page as html")
            << CannedReply::ok("<html><body>Log in</body></html>", "text/html") << "" << true;
        QTest::addRow("xhtml page") << CannedReply::ok("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>",
                                                       "application/xhtml+xml")
                                    << "" << true;
        // The XML declaration and the multistatus tag take 51 characters, the response and href
        // tags another 20, so 80 cuts the text nine characters into the href, at "/remote.p".
        QTest::addRow("truncated xml") << CannedReply::multistatus(
            multistatus(member("/remote.php/webdav/a.json", "<d:resourcetype/>")).left(80))
                                       << "" << true;
        // The element names are right but the namespace is not, so names must be matched together
        // with their namespace.
        QTest::addRow("multistatus outside DAV:")
            << CannedReply::multistatus("<multistatus xmlns=\"urn:other\"><response><href>/remote.php/webdav/a</href>"
                                        "</response></multistatus>")
            << "" << true;
        QTest::addRow("empty body") << CannedReply::multistatus("") << "" << true;
        // The counterpart of the empty body: no items either, but a valid answer. A caller can
        // tell an empty folder from a failure only by listingFailed().
        QTest::addRow("well-formed empty multistatus") << CannedReply::multistatus(multistatus("")) << "" << false;
    }
    void failedListing()
    {
        QFETCH(CannedReply, reply);
        QFETCH(QString, error);
        QFETCH(bool, failed);
        LogCapture log;
        QSignalSpy errors(parser.get(), &QWebdavDirParser::errorChanged);
        QStringList order;
        // Starts as true, so the check below fails unless the receiver has run and seen an idle
        // parser.
        bool busyAtFinished = true;
        // Both receivers write to one list, which records the order across the two signals;
        // separate spies would give only counts.
        connect(parser.get(), &QWebdavDirParser::errorChanged, this, [&] { order << "error"; });
        connect(parser.get(), &QWebdavDirParser::finished, this, [&] {
            order << "finished";
            busyAtFinished = parser->isBusy();
        });
        QVERIFY(listWith("/Kits/", reply));
        QVERIFY(parser->getList().isEmpty());
        QTEST(parser->listingFailed(), "failed");
        // The parser has to be idle before it emits finished, or a receiver could not start the
        // next listing from there.
        QVERIFY(!busyAtFinished);
        if (error.isEmpty()) {
            QCOMPARE(errors.count(), 0);
            QCOMPARE(order, QStringList{"finished"});
        } else {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.at(0).at(0).toString(), error);
            // The error comes first, so a receiver of finished already knows about it.
            QCOMPARE(order, (QStringList{"error", "finished"}));
        }
        // The warning names the listed path and is written once per failure, including those that
        // emit no errorChanged.
        if (failed)
            QVERIFY(log.count("Listing of /Kits/ failed", QtWarningMsg) == 1);
    }

    void listingFromTheFinishedReceiver()
    {
        // A receiver of finished can start the next listing at once.
        server->enqueue(CannedReply::withStatus(404, "gone"));
        server->enqueue(CannedReply::multistatusFile("webdav/kits.xml"));
        QList<bool> started;
        connect(parser.get(), &QWebdavDirParser::finished, this, [&] {
            // The second listing emits finished as well and enters this receiver again. The check
            // lets only the first one start a listing; otherwise each would start another.
            if (started.isEmpty())
                started << parser->listDirectory(dav.get(), "/Kits/");
        });
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        QVERIFY(parser->listDirectory(dav.get(), "/Missing/"));
        // Two signals are awaited, and a single wait() could return after the first.
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(started, QList<bool>{true});
        QCOMPARE(parser->getList().size(), 5);
        // The first listing ended with 404, so this also shows that a new listing clears the
        // failure of the one before.
        QVERIFY(!parser->listingFailed());
    }

    void refusedCredentialsEndTheListing()
    {
        // The client aborts and disposes of the refused reply itself; the
        // listing still ends, once, with nothing of its own to report.
        server->enqueue(CannedReply::basicChallenge());
        server->enqueue(CannedReply::basicChallenge());
        QSignalSpy parserErrors(parser.get(), &QWebdavDirParser::errorChanged);
        QSignalSpy clientErrors(dav.get(), &QWebdav::errorChanged);
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        QVERIFY(parser->listDirectory(dav.get(), "/Kits/"));
        QVERIFY(finished.wait(15000));
        // The refusal is reported once, by the client. Code connected to both objects thus gets
        // one message and not two.
        QCOMPARE(clientErrors.count(), 1);
        QCOMPARE(parserErrors.count(), 0);
        QVERIFY(!parser->isBusy());
        QVERIFY(parser->listingFailed());
        QVERIFY(parser->getList().isEmpty());
        // Objects released with deleteLater() go only when their deferred delete is delivered.
        // Forcing that here shows that the disposal of the reply does not emit finished a second
        // time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(finished.count(), 1);

        // The same client and parser must remain usable after a refusal, without being set up
        // again.
        server->enqueue(CannedReply::multistatusFile("webdav/kits.xml"));
        QVERIFY(parser->listDirectory(dav.get(), "/Kits/"));
        QVERIFY(finished.wait(15000));
        QCOMPARE(parser->getList().size(), 5);
    }

    void replyThatNeverComesCanBeAborted()
    {
        server->enqueue(CannedReply::failing(CannedReply::Fault::NoReply));
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        QVERIFY(parser->listDirectory(dav.get(), "/Kits/"));
        // Waits until the request has reached the server, so that abort() meets a request that is
        // really under way.
        QTRY_COMPARE(server->requestCount(), 1);
        // Abort takes effect at once: the parser is idle when the call returns, with no event loop
        // in between. Since finished does not follow, whoever aborts must do the tidying up that
        // would otherwise hang on that signal.
        parser->abort();
        QVERIFY(!parser->isBusy());
        // Aborted while held: neither parsed nor released, no finished.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        // The next listing starts afresh.
        server->enqueue(CannedReply::multistatusFile("webdav/kits.xml"));
        QVERIFY(parser->listDirectory(dav.get(), "/Kits/"));
        QVERIFY(finished.wait(15000));
        QCOMPARE(parser->getList().size(), 5);
    }

    void bodyCutShort()
    {
        const QByteArray xml = readFile(dataPath("webdav/kits.xml"));
        CannedReply cut = CannedReply::multistatus(xml);
        cut.fault = CannedReply::Fault::CutShort;
        // Half of the body leaves a document that breaks off before its end. Items read up to
        // there must not be handed out as if the folder held nothing more.
        cut.cutAfter = xml.size() / 2;
        QSignalSpy errors(parser.get(), &QWebdavDirParser::errorChanged);
        QVERIFY(listWith("/Kits/", cut));
        QVERIFY(parser->getList().isEmpty());
        // The toolkit reports the cut either as a closed connection (an
        // error of the request) or as a short body of a finished reply: the
        // listing counts as failed both ways.
        QVERIFY(parser->listingFailed());
        // One error if the cut counts as a failed request, none if it is found while parsing.
        QVERIFY(errors.count() <= 1);
    }

    // The trailing slash decides which call fits: getFileInfo() refuses a path that has one,
    // getDirectoryInfo() a path that lacks it. The path is passed decoded, and the href
    // "a%20b.json" has to be decoded to match it.
    void itemInformation()
    {
        server->enqueue(CannedReply::multistatus(multistatus(member(
            "/remote.php/webdav/Kits/a%20b.json", "<d:getcontentlength>3</d:getcontentlength><d:resourcetype/>"))));
        QSignalSpy finished(parser.get(), &QWebdavDirParser::finished);
        QVERIFY(!parser->getFileInfo(dav.get(), "/Kits/"));
        QVERIFY(!parser->getDirectoryInfo(dav.get(), "/Kits/a b.json"));
        QVERIFY(parser->getFileInfo(dav.get(), "/Kits/a b.json"));
        QVERIFY(finished.wait(15000));
        // Depth 0 asks for the item alone. Here the requested item itself is the result, whereas a
        // folder listing leaves it out.
        QCOMPARE(server->lastRequest().header("Depth"), QByteArray("0"));
        QCOMPARE(describe(parser->getList()), QStringList{"/Kits/a b.json|a b.json|JSON|F|3|"});
    }

    // Answers that are extreme or malformed. Which of them count as failed is left open; the
    // listing has to end once, and the names it yields have to hold to the rules in the test
    // below.
    void deepAndHostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QByteArray deep = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/remote.php/webdav/x</d:href>";
        for (int i = 0; i < 20000; ++i)
            deep += "<d:propstat>";
        QTest::addRow("deep nesting, unclosed") << deep;
        // The copy shares the 20000 opening tags and adds as many closing ones, so deep nesting is
        // met both in a broken and in a well-formed document.
        QByteArray closed = deep;
        for (int i = 0; i < 20000; ++i)
            closed += "</d:propstat>";
        closed += "</d:response></d:multistatus>";
        QTest::addRow("deep nesting") << closed;
        // 1 << 20 is a name of 1048576 letters.
        QTest::addRow("long href") << multistatus(
            member("/remote.php/webdav/" + QByteArray(1 << 20, 'a'), "<d:resourcetype/>"));
        // "zz" is not a hex number, and the last percent sign has nothing after it.
        QTest::addRow("bad percent-encoding") << multistatus(member("/remote.php/webdav/%zz%4%", "<d:resourcetype/>"));
        // %2F becomes a slash only on decoding, after the path has been split or before, depending
        // on the parser; either way no item name may contain one.
        QTest::addRow("encoded slash and NUL")
            << multistatus(member("/remote.php/webdav/a%2Fb%00c", "<d:resourcetype/>"));
        // Hrefs that name no member of the folder: the server root, empty segments, the folder
        // itself and, once %2e%2e is decoded, its parent.
        QTest::addRow("root and dots") << multistatus(member("/", "") + member("//", "")
                                                      + member("/remote.php/webdav/./", "")
                                                      + member("/remote.php/webdav/%2e%2e", ""));
    }
    void deepAndHostileAnswers()
    {
        QFETCH(QByteArray, xml);
        QVERIFY(listWith("/", CannedReply::multistatus(xml)));
        for (const QWebdavItem& item : parser->getList()) {
            // A name stands for one path segment. With a slash, or as "." or "..", it would point
            // to a place other than an entry of the listed folder.
            QVERIFY2(!item.name().contains('/'), qPrintable(item.name()));
            QVERIFY(item.name() != "." && item.name() != "..");
        }
    }

    void keptFuzzInputsAreReplayed()
    {
        // Inputs that once troubled the parser, and the fuzz seeds.
        QStringList paths;
        const QDir dir(dataPath("fuzz/webdav_listing"));
        for (const QString& name : dir.entryList(QDir::Files))
            paths << dir.filePath(name);
        // entryList() gives an empty list for a missing folder, and the loop below would then pass
        // without testing anything.
        QVERIFY(paths.size() >= 2);
        for (const QString& path : paths) {
            const QByteArray input = readFile(path);
            // Parses the bytes directly, without a request, so the server plays no part. The root
            // path still comes from the client, as set up in init().
            parser->parseListing(dav->rootPath(), "/", input);
            for (const QWebdavItem& item : parser->getList())
                QVERIFY2(!item.name().contains('/') && !item.name().isEmpty(), qPrintable(path));
            // The same bytes again for a single file path. No result is checked: the call just has
            // to return.
            parser->parseListing(dav->rootPath(), "/Kits/a.json", input, true);
        }
    }

    // The order is the exact return value, -1, 0 or 1, and not just its sign.
    void naturalCompare_data()
    {
        QTest::addColumn<QString>("s1");
        QTest::addColumn<QString>("s2");
        QTest::addColumn<int>("order");
        // clang-format off
        QTest::addRow("a01 before a1") << "a01" << "a1" << -1;
        QTest::addRow("a1 before file2") << "a1" << "file2" << -1;
        QTest::addRow("file2 before file10") << "file2" << "file10" << -1;
        QTest::addRow("x2 before x10") << "x2" << "x10" << -1;
        QTest::addRow("x10 after x2") << "x10" << "x2" << 1;
        // Both runs have the value 10, so the leading zero decides and the longer run comes first.
        // This gives names such as a01 and a1 a fixed order.
        QTest::addRow("x010 before x10") << "x010" << "x10" << -1;
        QTest::addRow("x10 after x010") << "x10" << "x010" << 1;
        QTest::addRow("blank before none") << "a b" << "ab" << -1;
        QTest::addRow("equal") << "kit 7.json" << "kit 7.json" << 0;
        QTest::addRow("empty equal") << "" << "" << 0;
        QTest::addRow("text ends first") << "abc" << "abcd" << -1;
        QTest::addRow("other text ends first") << "abcd" << "abc" << 1;
        // 9 is less than 10, which settles it before the letters after the numbers are reached;
        // those alone would give the opposite order.
        QTest::addRow("numbers inside") << "run 9 b" << "run 10 a" << -1;
        // 123 is greater than 99, though by characters "1" would come before "9".
        QTest::addRow("longer run larger") << "x123" << "x99" << 1;
        QTest::addRow("equal runs, then letters") << "x12a" << "x12b" << -1;
        // The digits stand for 2 and 10. Compared by character code, the first would come after
        // the second, so the order shows that digits outside ASCII are also read as numbers.
        QTest::addRow("arabic-indic digits by value") << QString::fromUtf8("x\xd9\xa2") << QString::fromUtf8("x\xd9\xa1\xd9\xa0")
                                                      << -1;
        // clang-format on
    }
    void naturalCompare()
    {
        QFETCH(QString, s1);
        QFETCH(QString, s2);
        QTEST(QNaturalSort::naturalCompare(s1, s2, Qt::CaseInsensitive), "order");
    }

    // Only signs are checked here where the names differ. With case ignored, File10 and file10
    // count as equal, so such a comparison alone does not order them.
    void naturalCompareCase()
    {
        QCOMPARE(QNaturalSort::naturalCompare("File10", "file10", Qt::CaseInsensitive), 0);
        QVERIFY(QNaturalSort::naturalCompare("File10", "file10", Qt::CaseSensitive) != 0);
        QVERIFY(QNaturalSort::naturalCompare("file2", "File10", Qt::CaseInsensitive) < 0);
        // The mirror of the line above: swapping the arguments has to swap the sign, which sorting
        // depends on.
        QVERIFY(QNaturalSort::naturalCompare("File10", "file2", Qt::CaseInsensitive) > 0);
        // By character code "B" (66) comes before "a" (97); ignoring case puts it after.
        QVERIFY(QNaturalSort::naturalCompare("B", "a", Qt::CaseInsensitive) > 0);
    }
};

QUELTO_TEST_CLASS(WebdavListingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_WebdavListing.moc"
