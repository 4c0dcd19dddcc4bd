/*
 * Measures the cloud synchronisation against a WebDAV server on the local machine, for many small
 * kits and for one large measurement. A Rig sets up session, server, models and worker thread; a
 * case fills it, clears the request log, times one full run and then checks files and requests
 * before it reports anything. The same transfers are afterwards repeated by simpler clients, and
 * the ratio of the times shows what the synchronisation adds. The baselines come after the run
 * because they use files it staged and add requests of their own to the log.
 */
#include "BenchEnvironment.h"
#include "CloudSyncRig.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "QueltoHelper.h"
#include "support/LoopbackWebDavServer.h"
#include "support/TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <unistd.h>

using quelto::test::LoopbackWebDavServer;
using quelto::test::TestKit;
using quelto::test::TestKitEdition;

namespace quelto::bench {
namespace {

constexpr int kEdition = 0;
constexpr qint64 kBigBytes = 100 * 1000 * 1000;

// Turns the event loop of the calling thread until the condition holds, so signals queued from the
// worker thread arrive meanwhile. The condition is tested before the time limit, so one that
// already holds succeeds at once.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

// A session of its own per case, the server, the collections and the facade.
struct Rig
{
    // Members are destroyed in reverse order: the manager goes before the kits, and the kits
    // before the controller and device model whose addresses they were given.
    LoopbackWebDavServer server{LoopbackWebDavServer::Auth::Basic, false};
    std::unique_ptr<TestKitEdition> edition;
    DevicesModel devices;
    MeasurementController measurements;
    std::unique_ptr<quelto::test::TestKitModel> kits;
    std::unique_ptr<DeviceManager> manager;
    QThread thread;
    std::unique_ptr<CloudSync> cloud;
    QString error;

    bool start()
    {
        // The process id keeps cases that share one tree apart. The last folder is called S, and
        // the checks on the server look below /S accordingly.
        const QString session = sharedFolder() + "/cloud-" + QString::number(getpid()) + "/S";
        QDir().mkpath(session);
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
        s.setValue("sessions", QStringList{QUrl::fromLocalFile(session).toString()});
        s.setValue("selectedSession", 0);
        s.setValue("selectedApp", kEdition);
        // Written out now, so that code reading the settings file from here on finds this session.
        s.sync();
        edition = std::make_unique<TestKitEdition>(kEdition);
        QueltoHelper::getInstance()->assureAllDirectoriesExist();
        if (!server.start()) {
            error = server.errorString();
            return false;
        }
        Helper* helper = Helper::getInstance();
        // The connection settings must stand before CloudSync is built and its thread starts.
        helper->setSetting("CloudSync/Enabled", true);
        helper->setSetting("CloudSync/UseHTTPS", false);
        helper->setSetting("CloudSync/AddressFTP", server.host() + ":" + QString::number(server.port()));
        helper->setSetting("CloudSync/User", LoopbackWebDavServer::user());
        helper->setSetting("CloudSync/Password", LoopbackWebDavServer::password(), true);
        kits = std::make_unique<quelto::test::TestKitModel>(&devices, &measurements);
        manager = std::make_unique<DeviceManager>(&measurements, &devices, kits.get(), nullptr);
        cloud = std::make_unique<CloudSync>(&measurements, manager.get(), kits.get());
        // An interval of 3600 * 1000 keeps periodic pings out of the timed run. It is set while
        // the worker thread is not yet running.
        cloud->getWorker()->setPingInterval(3600 * 1000);
        cloud->registerWorkerThread(&thread, "cloudSyncThread ");
        thread.start();
        cloud->setEnabled(true);
        // A run is only worth timing once the server has answered, so the start fails if that
        // takes more than ten seconds.
        if (!waitFor([this] { return cloud->getOnline(); }, 10000)) {
            error = "server not reachable by ping";
            return false;
        }
        return true;
    }
    ~Rig()
    {
        // The facade goes first, while its thread still runs. The thread must then have ended
        // before its QThread object is destroyed, which Qt does not allow while it runs. After a
        // start() that failed early, these calls find nothing to do.
        cloud.reset();
        thread.quit();
        thread.wait();
    }

    // One complete run; false when it did not end.
    bool run()
    {
        int completed = 0;
        // Connected before the run starts, so that a quick completion cannot be missed.
        auto connection = QObject::connect(cloud.get(), &CloudSync::syncComplete, [&] { ++completed; });
        cloud->autoSync();
        const bool ok = waitFor([&] { return completed > 0; }, 30 * 60 * 1000);
        // The lambda refers to a local variable, so it must not outlive this call; after a
        // timeout, a late signal would otherwise write to a dead stack frame.
        QObject::disconnect(connection);
        return ok;
    }
    // The anchor and the space match the method alone, so a path that contains the word PUT does
    // not count as one.
    int count(const QString& method) const { return server.requests().filter(QRegExp("^" + method + " ")).size(); }
};

// The bare client, one request after the other.
struct BareClient
{
    QWebdav dav;
    explicit BareClient(const LoopbackWebDavServer& server)
    {
        dav.setConnectionSettings(QWebdav::HTTP, server.host(), "/remote.php/webdav", LoopbackWebDavServer::user(),
                                  LoopbackWebDavServer::password(), server.port());
    }
    // Waits for this one reply, ignoring the ends of others on the same manager. The error is read
    // before the reply is given up for deletion.
    bool finish(QNetworkReply* reply)
    {
        bool done = false;
        auto c = QObject::connect(&dav, &QNetworkAccessManager::finished, [&](QNetworkReply* r) {
            if (r == reply)
                done = true;
        });
        const bool ended = waitFor([&] { return done; }, 10 * 60 * 1000);
        QObject::disconnect(c);
        const bool ok = ended && reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        return ok;
    }
    bool put(const QString& path, const QString& file)
    {
        // The file is the source of the request body, so it has to stay open until finish()
        // returns.
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && finish(dav.put(path, &f));
    }
    bool get(const QString& path, const QString& file)
    {
        QSaveFile f(file);
        return f.open(QIODevice::WriteOnly) && finish(dav.get(path, &f));
    }
};

// The floor: a minimal HTTP/1.1 client on one kept-open connection with
// Nagle off, each request (headers and body) written in one piece, as curl
// sends it. Answers are read to their announced length or last chunk.
struct RawClient
{
    QTcpSocket socket;
    QString host;
    quint16 port = 0;
    QByteArray authorization;
    explicit RawClient(const LoopbackWebDavServer& server)
        : host(server.host())
        , port(server.port())
        , authorization("Basic "
                        + (LoopbackWebDavServer::user() + ":" + LoopbackWebDavServer::password()).toUtf8().toBase64())
    {
    }
    // The status of the answer, or 0 when none came.
    int request(const QByteArray& method, const QString& path, const QByteArray& body,
                const QByteArray& extra = QByteArray())
    {
        // A connection still open is used again, so usually only the first request pays for
        // connecting. Otherwise abort() drops what is left of the old one.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            socket.abort();
            socket.connectToHost(host, port);
            if (!socket.waitForConnected(5000))
                return 0;
            socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        // Slashes stay as they are while other special characters are encoded: /a b is sent as
        // /a%20b. Lines passed in extra must each end with their own line break, because the blank
        // line that closes the headers follows directly.
        QByteArray out = method + ' '
                         + QUrl::toPercentEncoding(LoopbackWebDavServer::rootPath() + path, "/") + " HTTP/1.1\r\nHost: "
                         + host.toLatin1() + ':' + QByteArray::number(port) + "\r\nAuthorization: " + authorization
                         + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
        socket.write(out);
        QByteArray in;
        int headerEnd = -1;
        while ((headerEnd = in.indexOf("\r\n\r\n")) < 0) {
            if (!socket.waitForReadyRead(10000))
                return 0;
            in += socket.readAll();
        }
        // Header names may come in any case, so the searches below run on a lower-case copy.
        const QByteArray head = in.left(headerEnd).toLower();
        // In "HTTP/1.1 207 Multi-Status" the code starts at offset 9 and has three digits, which
        // gives 207.
        const int status = in.mid(9, 3).toInt();
        qint64 length = 0;
        // The line break before the name makes sure that a header starts here. Break, name and
        // colon are 17 characters, the offset at which the value begins.
        const int at = head.indexOf("\r\ncontent-length:");
        if (at >= 0)
            length = head.mid(at + 17, head.indexOf("\r\n", at + 2) - at - 17).trimmed().toLongLong();
        // A listing comes in chunks: read to the last one.
        while (head.contains("\r\ntransfer-encoding: chunked") && !in.endsWith("\r\n0\r\n\r\n")) {
            if (!socket.waitForReadyRead(10000))
                return 0;
            in += socket.readAll();
        }
        // The 4 is the blank line after the headers: with headerEnd at 100 and a length of 50,
        // reading stops at 154 bytes. A chunked answer without a length passes straight through.
        while (in.size() - headerEnd - 4 < length) {
            if (!socket.waitForReadyRead(10000))
                return 0;
            in += socket.readAll();
        }
        // The next request then finds the socket no longer connected and opens a new one.
        if (head.contains("\r\nconnection: close"))
            socket.disconnectFromHost();
        return status;
    }
};

// The requests a run made ("METHOD path" as the server logged them), sent
// again by the raw client: PROPFINDs with the client's listing document.
double rawReplay(Rig& rig, const QStringList& requests)
{
    QMap<QString, QStringList> props;
    props.insert(QStringLiteral("DAV:"), {QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
                                          QStringLiteral("resourcetype")});
    const QByteArray listing = QWebdav::propfindDocument(props);
    // The listing document is built before the clock starts, but connecting falls within the timed
    // part.
    RawClient raw(rig.server);
    QElapsedTimer t;
    t.start();
    for (const QString& line : requests) {
        const QString method = line.section(' ', 0, 0);
        // Everything after the first space is the path, even if it has spaces itself. The root is
        // cut off because request() puts it in front again: with a root of /dav, "GET /dav/S/x"
        // becomes /S/x.
        const QString path = line.section(' ', 1).mid(LoopbackWebDavServer::rootPath().size());
        const bool find = method == QLatin1String("PROPFIND");
        const int status =
            raw.request(method.toLatin1(), path, find ? listing : QByteArray(),
                        find ? QByteArray("Depth: 1\r\nContent-Type: text/xml; charset=utf-8\r\n") : QByteArray());
        // Any answer outside 200 to 299 ends the replay, since a time that includes refused
        // requests would be no baseline. A status of 0 means that no answer came.
        if (status < 200 || status > 299) {
            std::fprintf(stderr, "raw client: %s answered %d\n", qPrintable(line), status);
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e9;
}

// The staged pairs of the kits PUT by the raw client.
double rawUploads(Rig& rig, const QList<TestKit*>& kits)
{
    // The contents are read into memory first, so the timed part holds no disk reads on this side.
    // The files must already be staged, which bareTransfers() does.
    QList<QPair<QString, QByteArray>> files;
    for (TestKit* kit : kits) {
        const auto names = kit->getOutSyncFileNames();
        for (const QString& name : {names.second, names.first}) {
            QFile f(name);
            if (!f.open(QIODevice::ReadOnly))
                return -1;
            files << qMakePair("/raw-" + QFileInfo(name).fileName(), f.readAll());
        }
    }
    RawClient raw(rig.server);
    QElapsedTimer t;
    t.start();
    for (const auto& f : files) {
        const int status = raw.request("PUT", f.first, f.second);
        if (status < 200 || status > 299)
            return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

void addKits(Rig& rig, int n, QList<TestKit*>& owned)
{
    for (int i = 0; i < n; ++i) {
        // Ids count up from 0x1000, so 1000 kits end at 0x13e7. The number in the attribute makes
        // the kits differ in content as well.
        auto* kit = new TestKit(quint64(0x1000 + i));
        kit->setKitAttribute(1, "bench kit " + QString::number(i));
        kit->saveToDisk();
        rig.kits->addKit(kit);
        owned << kit;
    }
}

// The staged pairs of the kits, sent and fetched one by one by the bare client.
double bareTransfers(Rig& rig, const QList<TestKit*>& kits, bool upload)
{
    // Needs a started rig and returns seconds, or -1 as soon as a step fails. The collection /bare
    // keeps these copies apart from those of the synchronisation.
    BareClient bare(rig.server);
    if (!bare.finish(bare.dav.mkdir("/bare")))
        return -1;
    QList<QPair<QString, QString>> files;
    for (TestKit* kit : kits) {
        // Staging is done for all kits before the clock starts, so only the transfers are timed.
        if (!kit->stageForCloudSync())
            return -1;
        const auto names = kit->getOutSyncFileNames();
        files << qMakePair(names.second, "/bare/" + QFileInfo(names.second).fileName())
              << qMakePair(names.first, "/bare/" + QFileInfo(names.first).fileName());
    }
    // For a download the files first have to be on the server; this upload is not timed.
    if (!upload) {
        for (const auto& f : files) {
            if (!bare.put(f.second, f.first))
                return -1;
        }
    }
    QElapsedTimer t;
    t.start();
    for (const auto& f : files) {
        const bool ok = upload ? bare.put(f.second, f.first) : bare.get(f.second, f.first + ".back");
        if (!ok)
            return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

void dropKits(Rig& rig, QList<TestKit*>& owned)
{
    // Pool jobs and posted events may still concern the kits, so they are finished first. The
    // model is emptied before the kits are deleted, so that it does not list dead objects.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    rig.kits->clear();
    qDeleteAll(owned);
    owned.clear();
}

// Needs the number of kits and the mode as arguments. A failed check skips the case with an error
// instead of reporting a time for work that was not done.
void BM_cloudKits(benchmark::State& state)
{
    const int n = int(state.range(0));
    const int mode = int(state.range(1)); // 0 all upload, 1 no change, 2 all download
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    QList<TestKit*> owned;
    addKits(rig, n, owned);
    // The other two modes need a server that already holds the kits, so one untimed run uploads
    // them.
    if (mode > 0 && !rig.run()) {
        state.SkipWithError("the first run did not end");
        return;
    }
    if (mode == 2) {
        // An empty kit folder: everything comes down again.
        dropKits(rig, owned);
        QDir(QueltoHelper::getInstance()->getKitPath()).removeRecursively();
        QueltoHelper::getInstance()->assureDirectoryExists(QueltoHelper::getInstance()->getKitPath());
    }
    // From here the log holds only the timed run, on which the counts and the replay rely.
    rig.server.clearRequests();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!rig.run()) {
            state.SkipWithError("run did not end");
            return;
        }
        seconds = double(t.nsecsElapsed()) / 1e9;
        // The time is handed over by hand, so setup, checks and baselines do not count.
        state.SetIterationTime(seconds);
    }
    // The result is not looked at: a shorter log only costs the five seconds, and the checks below
    // decide.
    waitFor([&] { return rig.server.requests().size() >= 7; }, 5000);
    const int puts = rig.count("PUT");
    const int gets = rig.count("GET");
    const int propfinds = rig.count("PROPFIND");
    // Copied before the baselines, whose own requests would otherwise be replayed and counted too.
    const QStringList runRequests = rig.server.requests();
    const int requests = runRequests.size();
    // Read back: what the run had to leave.
    const int files = filesBelow(rig.server.davFolder() + "/S/Kits");
    const int localKits = filesBelow(QueltoHelper::getInstance()->getKitPath());
    // Each kit is two files on the server but one on disk: 100 kits need 200 remote and 100 local
    // files.
    const bool readBack = files == 2 * n && localKits == n;
    // For 100 kits, an upload makes 200 PUTs, a run without changes 100 GETs and no PUT, and a
    // download 200 GETs and no PUT.
    const bool requestsOk = mode == 0 ? puts == 2 * n : mode == 1 ? puts == 0 && gets == n : puts == 0 && gets == 2 * n;
    if (!readBack || !requestsOk) {
        state.SkipWithError(qPrintable(QString("read back: %1 remote files, %2 local kits, %3 PUT, %4 GET")
                                           .arg(files)
                                           .arg(localKits)
                                           .arg(puts)
                                           .arg(gets)));
        return;
    }
    // The baseline, after the run so it does not warm the server for it.
    QList<TestKit*> staged;
    // After a download, owned is empty, because dropKits() deleted those kits. The ones the run
    // created are taken from the model once all have arrived there.
    if (mode == 2) {
        waitFor([&] { return rig.kits->getCount() == n; }, 60000);
        for (Storable* s : *rig.kits->getDataList())
            staged << static_cast<TestKit*>(s);
    } else {
        staged = owned;
    }
    // A run without changes has no transfers to compare, so -1 leaves the ratio out, just as a
    // failure does.
    const double bare = mode == 1 ? -1 : bareTransfers(rig, staged, mode == 0);
    // The raw client after the bare one (which staged the files): the same
    // PUTs when uploading, the run's own requests again when nothing changed.
    const double raw = mode == 0 ? rawUploads(rig, staged) : mode == 1 ? rawReplay(rig, runRequests) : -1;
    state.counters["requests"] = requests;
    state.counters["PROPFIND"] = propfinds;
    state.counters["GET"] = gets;
    state.counters["PUT"] = puts;
    state.counters["ms_per_object"] = seconds * 1000.0 / n;
    if (bare > 0)
        state.counters["ratio_to_bare"] = seconds / bare;
    if (raw > 0)
        state.counters["ratio_to_raw"] = seconds / raw;
    const char* names[] = {"all upload", "no change", "all download"};
    std::printf("kits %4d %-12s: %8.2f s, %5d requests (%d PROPFIND, %d GET, %d PUT), %6.2f ms per object", n,
                names[mode], seconds, requests, propfinds, gets, puts, seconds * 1000.0 / n);
    if (bare > 0)
        std::printf(", bare transfers %.2f s, ratio %.2f", bare, seconds / bare);
    // The time per request divides by what the raw client really sent: two PUTs per kit for an
    // upload, the whole replayed log otherwise.
    if (raw > 0)
        std::printf(", raw client %.3f s (%.2f ms per request), ratio %.2f", raw,
                    raw * 1000.0 / (mode == 0 ? 2 * n : requests), seconds / raw);
    else if (mode < 2)
        std::printf(", raw client failed");
    std::printf("\n");
    if (mode == 2) {
        // The list is copied because clear() empties the model; the copy is then used to delete
        // the kits, which owned does not hold.
        const QList<Storable*> listed = *rig.kits->getDataList();
        rig.kits->clear();
        qDeleteAll(listed);
    } else {
        dropKits(rig, owned);
    }
}

void BM_cloudBigMeasurement(benchmark::State& state)
{
    const bool download = state.range(0) != 0;
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    // The id written in hexadecimal is b16, the name of the data folder and of the archive looked
    // up on the server.
    const quint64 id = 0xb16;
    auto* m = new Measurement(nullptr, id);
    m->saveToDisk();
    const QString folder = QueltoHelper::getInstance()->getDataPath() + "b16";
    QDir().mkpath(folder);
    {
        // Incompressible content, as sample chunks mostly are after deflate.
        QFile f(folder + "/samples.bin");
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the data");
            return;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        // A fixed start value gives the same bytes in each run. It must not be zero, because
        // shifts and exclusive ors would then yield zeros for ever, which compress very well.
        quint64 x = 88172645463325252ull;
        for (qint64 written = 0; written < kBigBytes; written += block.size()) {
            for (int i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                memcpy(block.data() + i, &x, 8);
            }
            // The last block is cut to size: 95 full blocks make 99614720 bytes, and the remaining
            // 385280 come from the 96th.
            f.write(block.constData(), qMin<qint64>(block.size(), kBigBytes - written));
        }
    }
    rig.measurements.addMeasurementOnHost(m);
    // A download needs the archive on the server first. An untimed run uploads it, then the
    // measurement leaves the controller and the disk, so the timed run has to fetch it.
    if (download) {
        if (!rig.run()) {
            state.SkipWithError("upload run did not end");
            return;
        }
        rig.measurements.removeMeasurementOnHost(m);
        m->eraseFromDisk();
    }
    rig.server.clearRequests();
    // The peak starts again at the present size, so the growth below belongs to the timed run and
    // not to the preparation, which may have needed more.
    resetPeakRss();
    const double rssBefore = peakRssMiB();
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!rig.run()) {
            state.SkipWithError("run did not end");
            return;
        }
        seconds = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
    }
    const double rssGrowth = peakRssMiB() - rssBefore;
    const QString remoteZip = rig.server.davFolder() + "/S/Data/b16.zip";
    const qint64 archiveBytes = QFileInfo(remoteZip).size();
    // A download must restore exactly 100000000 bytes. An upload must make two PUTs and an archive
    // larger than the data, since random bytes do not shrink and the zip format adds its own
    // headers.
    const bool readBack = download ? QFileInfo(folder + "/samples.bin").size() == kBigBytes
                                   : archiveBytes > kBigBytes && rig.count("PUT") == 2;
    if (!readBack) {
        state.SkipWithError("read back failed");
        return;
    }
    // The baseline: the same archive sent or fetched by the bare client.
    BareClient bare(rig.server);
    const QString local = QueltoHelper::getInstance()->getCloudSyncInDir() + "bare.zip";
    QElapsedTimer t;
    bool bareOk = true;
    if (download) {
        t.start();
        bareOk = bare.get("/S/Data/b16.zip", local);
    } else {
        // The archive staged by the timed run is sent again under another name, so the
        // synchronised one stays untouched. Its name is looked up before the clock starts.
        const QString staged = m->getOutSyncFileNames().second;
        t.start();
        bareOk = bare.put("/S/Data/bare.zip", staged);
    }
    const double bareSeconds = double(t.nsecsElapsed()) / 1e9;
    // Counts the bytes of the archive in units of 10^6: 100 MB in 2 seconds give 50.
    const double mbps = double(archiveBytes) / kMB / seconds;
    state.counters["MB_per_s"] = mbps;
    state.counters["peak_rss_growth_MiB"] = rssGrowth;
    if (bareOk)
        state.counters["ratio_to_bare"] = seconds / bareSeconds;
    std::printf("measurement of 100 MB %-8s: %6.2f s, %7.2f MB/s of archive, peak RSS growth %6.1f MiB, "
                "bare %s %.2f s, ratio %.2f\n",
                download ? "download" : "upload", seconds, mbps, rssGrowth, download ? "GET" : "PUT", bareSeconds,
                bareOk ? seconds / bareSeconds : -1.0);
    // The measurement must leave the controller before it is deleted. In the download case that
    // happened before the timed run, so what the controller lists now was loaded by the run.
    if (!download) {
        rig.measurements.removeMeasurementOnHost(m);
        delete m;
    } else {
        delete m;
        for (Measurement* loaded : rig.measurements.getMeasurementsOnHost())
            rig.measurements.removeMeasurementOnHost(loaded);
    }
}

} // namespace

void registerCloudSyncCases()
{
    // A run logs every step; the figures are what this program prints.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqu.Cloud.warning=false"));
    // Gives six cases, two sizes in three modes. One iteration is all a case allows: after an
    // upload, a second pass would find nothing changed and measure something else.
    for (int n : {100, 1000}) {
        for (int mode : {0, 1, 2})
            benchmark::RegisterBenchmark("BM_cloudKits", BM_cloudKits)
                ->Args({n, mode})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    // Upload comes first, then download; the download case makes its own upload and so does not
    // depend on the other.
    for (int download : {0, 1})
        benchmark::RegisterBenchmark("BM_cloudBigMeasurement", BM_cloudBigMeasurement)
            ->Args({download})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

} // namespace quelto::bench
