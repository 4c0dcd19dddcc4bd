// The self-updater against the loopback HTTPS update server (a test CA and
// a test signing key): signed index and archive, download and checks,
// extraction into "Temp", the start of the updater program the archive
// brings, and the shared-memory handshake.
#include "support/TryTimeouts.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include "QueltoHelper.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/ProgramRunner.h"
#include "support/SignedFiles.h"
#include "support/TestEnvironment.h"
#include "support/TestCertificates.h"
#include "support/TestRegistry.h"
#include "support/TestSigningKey.h"
#include "support/ZipBuilder.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QFileInfo>
#include <QtTest>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;
using States = HostSoftwareUpdater::UpdaterStates;

namespace {

const QString kRunning = QStringLiteral("2020.01.01.00.00.00");
const QByteArray kFolder = "/release_ORVEL/QueltoORVEL/Linux64/";

// The edition's build folder on the loopback server: replies by file name,
// each file with its signature by the test's key unless a test breaks it.
struct BuildServer
{
    explicit BuildServer(const TestSigningKey& key)
        : files(key)
    {
        server.setHandler([this](const CapturedRequest& r) {
            if (!r.target.startsWith(kFolder))
                return CannedReply::withStatus(404);
            return files.reply(r.target.mid(kFolder.size()));
        });
    }
    bool listen(const TestCertificates& certificates)
    {
        return server.listenTls(certificates.certificatePath(), certificates.keyPath()) && configure();
    }
    bool listenPlain() { return server.listen() && configure(); }
    bool configure()
    {
        writeRawSetting("Updater/HostSoftwareUrl", server.baseUrl() + "/");
        writeRawSetting("Updater/RemoteBranch", "release_ORVEL");
        return true;
    }
    // The reply for `name` and, signed by the test's key, `name`.minisig.
    void file(const QByteArray& name, const CannedReply& reply) { files.insert(name, reply); }
    void file(const QByteArray& name, const QByteArray& bytes) { files.insert(name, bytes); }
    void index(const QJsonArray& builds) { file("index.json", QJsonDocument(builds).toJson()); }
    int requests(const QByteArray& name) const
    {
        int n = 0;
        for (const CapturedRequest& r : server.requests())
            n += r.target == kFolder + name ? 1 : 0;
        return n;
    }
    HttpCaptureServer server;
    SignedFiles files;
};

QJsonObject build(const QString& date, const QString& file, const QString& sha = QString())
{
    QJsonObject entry{{"BuildDate", date}, {"FileName", file}, {"Notes", "kept"}};
    if (!sha.isEmpty())
        entry.insert("Sha256", sha);
    return entry;
}

// A stand-in for the updater program: records where it was started.
QByteArray standInScript(const QString& marker)
{
    return "#!/bin/sh\npwd > '" + marker.toUtf8() + "'\n";
}

QByteArray archiveBytes(const QList<ZipEntry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    if (!writeZip(path, entries))
        return QByteArray();
    return readFile(path);
}

QString tempPath()
{
    return QueltoHelper::getInstance()->getTempPath();
}

} // namespace

class HostSoftwareUpdaterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir markerDir;
    QString marker;
    QTemporaryDir certificateDir;
    TestCertificates certificates;
    std::unique_ptr<ScopedTrustedCa> trustedCa;
    TestSigningKey key;
    std::unique_ptr<ScopedTrustedKey> trustedKey;

    std::unique_ptr<HostSoftwareUpdater> makeFacade()
    {
        auto facade = std::make_unique<HostSoftwareUpdater>(true);
        facade->setRunningBuildDate(kRunning);
        facade->setPollInterval(20);
        // Far above a gap in a loopback transfer, also in a slow sanitizer build.
        facade->setDownloadStallTimeout(10000);
        facade->setQuitsApplication(false);
        facade->setSharedMemoryKeys(QStringLiteral("HostToUpdater_test_%1").arg(::getpid()),
                                    QStringLiteral("UpdaterToHost_test_%1").arg(::getpid()));
        return facade;
    }

    // The maker's release "u.zip" (`entries`), newer than the running build,
    // checked for and downloaded by a new facade as the user asks.
    std::unique_ptr<HostSoftwareUpdater> downloadRelease(BuildServer& server, const QList<ZipEntry>& entries)
    {
        server.index({build("2021.01.01.00.00.00", "u.zip")});
        server.file("u.zip", archiveBytes(entries));
        auto facade = makeFacade();
        facade->checkForUpdate();
        facade->startDownloadUpdate();
        return facade;
    }

    QList<ZipEntry> goodArchive()
    {
        ZipEntry program{QStringLiteral("bin/QueltoHostSoftwareUpdater"), standInScript(marker)};
        program.executable = true;
        return {
            {QStringLiteral("bin/"), QByteArray()}, program, {QStringLiteral("lib/new.txt"), QByteArray("new build")}};
    }

    // The states the facade reports, one entry per change signal.
    static QList<int> recordStates(HostSoftwareUpdater& facade, QObject* context, QList<int>* states)
    {
        QObject::connect(&facade, &HostSoftwareUpdater::updaterStateChanged, context,
                         [&facade, states] { states->append(facade.getUpdaterState()); });
        return *states;
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(certificates.make(certificateDir.path(), &why), qPrintable(why));
        trustedCa = std::make_unique<ScopedTrustedCa>(certificates.ca());
        trustedKey = std::make_unique<ScopedTrustedKey>(key);
        QVERIFY(trustedKey->ok());
    }
    void cleanupTestCase()
    {
        trustedKey.reset();
        trustedCa.reset();
    }

    void init()
    {
        writeRawSetting("selectedApp", 0);
        writeRawSetting("Updater/AutoUpdateToLatestVersion", false);
        writeRawSetting("Updater/UpdaterActive", false);
        writeRawSetting("Updater/AllowInsecureHttp", false);
        writeRawSetting("Updater/MaxExtractedBytes", 1024 * 1024 * 1024);
        writeRawSetting("Updater/MaxArchiveEntries", 20000);
        marker = markerDir.filePath(QStringLiteral("started.txt"));
        QFile::remove(marker);
        // A link left by a test goes as a link, never with what it points to.
        if (QFileInfo(tempPath()).isSymLink())
            QFile::remove(tempPath());
        QDir(tempPath()).removeRecursively();
        QDir(QueltoHelper::getInstance()->getHostSoftwarePath()).removeRecursively();
    }

    void facadeCreatesAndRelaysItsWorker()
    {
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        auto facade = makeFacade();
        HostSoftwareUpdater* worker = facade->worker();
        QVERIFY(facade->getIsProxy());
        QVERIFY(worker != facade.get());
        QVERIFY(!worker->getIsProxy());
        QCOMPARE(worker->parent(), facade.get());

        // Not active: the thread is named and registered, but not started,
        // and nothing is asked of the server.
        QThread thread;
        QVERIFY(!facade->setUpWorkerThread(&thread));
        QCOMPARE(thread.objectName(), QStringLiteral("UpdaterThread"));
        QVERIFY(!thread.isRunning());
        QCOMPARE(worker->thread(), QThread::currentThread());
        QCoreApplication::processEvents();
        QCOMPARE(server.server.requestCount(), 0);

        // Active: the start of the thread runs Init on the GUI thread, which
        // checks at once.
        writeRawSetting("Updater/UpdaterActive", true);
        QSignalSpy changed(facade.get(), &HostSoftwareUpdater::updaterStateChanged);
        QThread active;
        QVERIFY(facade->setUpWorkerThread(&active));
        QTRY_COMPARE(server.requests("index.json"), 1);
        QCOMPARE(worker->thread(), QThread::currentThread());
        QVERIFY(!changed.isEmpty());
        active.quit();
        active.wait();
    }

    void decidesFromTheIndex_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("entries");
        auto json = [](const QJsonArray& a) { return QJsonDocument(a).toJson(); };
        // clang-format off
        QTest::newRow("last not newer, earlier newer") << json({build("2021.01.01.00.00.00", "a.zip"), build("2019.01.01.00.00.00", "b.zip")})
                                                       << false << "2021.01.01.00.00.00" << int(States::Idle) << 2;
        QTest::newRow("two newer: the second")         << json({build("2019.01.01.00.00.00", "a.zip"), build("2021.01.01.00.00.00", "b.zip"), build("2022.01.01.00.00.00", "c.zip")})
                                                       << true << "2022.01.01.00.00.00" << int(States::WaitingToDownload) << 3;
        QTest::newRow("equal date is not newer")       << json({build(kRunning, "a.zip")}) << false << "" << int(States::Idle) << 1;
        QTest::newRow("not an array")                  << QJsonDocument(build("2021.01.01.00.00.00", "a.zip")).toJson()
                                                       << false << "" << int(States::Idle) << 0;
        QTest::newRow("broken JSON")                   << QByteArray("[{\"BuildDate\": ") << false << "" << int(States::Idle) << 0;
        QTest::newRow("wrong types")                   << QByteArray("[1, \"x\", null, {\"BuildDate\": 5, \"FileName\": []}]")
                                                       << false << "" << int(States::Idle) << 4;
        // clang-format on
    }
    void decidesFromTheIndex()
    {
        QFETCH(QByteArray, index);
        QFETCH(bool, outdated);
        QFETCH(QString, newest);
        QFETCH(int, state);
        QFETCH(int, entries);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        server.file("index.json", index);
        auto facade = makeFacade();
        LogCapture log;
        facade->checkForUpdate();
        QCOMPARE(facade->getUpdaterState(), state);
        QCOMPARE(facade->getIsOutdated(), outdated);
        QCOMPARE(facade->getNewestBuild(), newest);
        QCOMPARE(facade->getSoftwareVersions().size(), entries);
        QCOMPARE(facade->property("remoteVersionsString").toString(),
                 QString::fromUtf8(QJsonDocument(facade->getSoftwareVersions()).toJson(QJsonDocument::Indented)));
        QCOMPARE(log.count(QStringLiteral("HostSoftwareUpdater: Software is up to date.")),
                 state == int(States::Idle) ? 1 : 0);
        QCOMPARE(readFile(QueltoHelper::getInstance()->getHostSoftwarePath() + "index.json"), index);
    }

    void manualCourseExtractsAndStartsTheUpdater()
    {
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        const QByteArray archive = archiveBytes(goodArchive());
        QVERIFY(!archive.isEmpty());
        server.index({build("2021.01.01.00.00.00", "Quelto_2021.zip",
                            QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())});
        server.file("Quelto_2021.zip", CannedReply::ok(archive, "application/zip"));
        QVERIFY(writeFile(tempPath() + "/stale.txt", "old"));
        auto facade = makeFacade();
        QList<int> states;
        recordStates(*facade, this, &states);

        facade->checkForUpdate();
        QCOMPARE(facade->getUpdaterState(), int(States::WaitingToDownload));
        facade->startDownloadUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate));
        QCOMPARE(readFile(QueltoHelper::getInstance()->getHostSoftwarePath() + "currentUpdate.zip"), archive);
        QCOMPARE(readFile(tempPath() + "/lib/new.txt"), QByteArray("new build"));
        QVERIFY(!QFileInfo::exists(tempPath() + "/stale.txt"));
        QVERIFY(!QFileInfo::exists(marker));

        facade->launchUpdate();
        QCOMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate)); // queued
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));
        QTRY_VERIFY(QFileInfo::exists(marker));
        QCOMPARE(readFile(marker).trimmed(), QFileInfo(tempPath() + "/bin").canonicalFilePath().toUtf8());
        // clang-format off
        const QList<int> expected{States::Idle, States::CheckingForUpdate, States::WaitingToDownload, States::Downloading,
                                  States::Extracting, States::WaitingStartUpdate, States::StartingUpdater,
                                  States::WaitingToConnect};
        // clang-format on
        QCOMPARE(states, expected);
    }

    void automaticCourseRunsThroughWithoutRequests()
    {
        writeRawSetting("Updater/AutoUpdateToLatestVersion", true);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        server.index({build("2021.01.01.00.00.00", "any-name.zip")});
        server.file("any-name.zip", archiveBytes(goodArchive()));
        auto facade = makeFacade();
        LogCapture log;
        facade->checkForUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));
        QTRY_VERIFY(QFileInfo::exists(marker));
        QVERIFY(QFileInfo::exists(QueltoHelper::getInstance()->getHostSoftwarePath() + "currentUpdate.zip"));
        // Which key let the new updater run.
        QCOMPARE(log.count("index.json verified with key " + key.idText()), 1);
        QCOMPARE(log.count("HostSoftwareUpdater: any-name.zip verified with key " + key.idText(), QtInfoMsg), 1);
        // The start of the new updater names the key once more.
        QCOMPARE(log.count("from any-name.zip verified with key " + key.idText(), QtInfoMsg), 1);
        QVERIFY(log.contains("HostSoftwareUpdater: started"));
    }

    // The build a self-update installed never said which key had let it in.
    void firstStartOfTheInstalledBuildNamesItsKey()
    {
        // The thread-checking tree builds the test programs only; the
        // sanitizer tree, which builds the program, runs this check.
        if (!QFileInfo(QStringLiteral(QUELTO_PROGRAM_PATH)).isExecutable())
            QSKIP("the program is not built in this tree");
        // The program's own build date, as it tells it.
        ProgramRunner version;
        version.setEndsBeforeAnyWindow(true);
        QVERIFY(version.start({"--version"}));
        QVERIFY(version.waitForExit());
        const QString installed = version.standardOutput().trimmed().section(QLatin1Char(' '), -1);
        QVERIFY2(QRegularExpression("^\\d{4}(\\.\\d\\d){5}$").match(installed).hasMatch(),
                 qPrintable(version.standardOutput()));

        writeRawSetting("Updater/AutoUpdateToLatestVersion", true);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        server.index({build(installed, "new.zip")});
        server.file("new.zip", archiveBytes(goodArchive()));
        auto facade = makeFacade();
        facade->checkForUpdate();
        QTRY_VERIFY(QFileInfo::exists(marker));
        facade.reset();

        // That build starts on the same storage.
        ProgramRunner run;
        const QString session = run.selectSession();
        const QString record = QStringLiteral("HostSoftware/started-release.json");
        QVERIFY(QDir().mkpath(session + "HostSoftware"));
        QVERIFY(QFile::copy(QueltoHelper::getInstance()->getHostSoftwarePath() + "started-release.json",
                            session + record));
        // The default log filter: no debug or info lines.
        run.writeSetting("Logging/WriteLogToStdOut", true);
        run.writeSetting("Proximity/BeaconReceiverEnabled", false);
        QVERIFY(run.start());
        const QString line = "HostSoftwareUpdater: first start of build " + installed + " from new.zip verified with key "
                             + key.idText();
        // Said in the application object's construction: on a loaded machine
        // a sanitizer build took over a minute to get there.
        QVERIFY2(run.waitForStandardOutput(line, 3 * ProgramRunner::kTimeoutMs),
                 qPrintable(run.standardOutput().right(4000)));
        run.stop();
        QCOMPARE(run.standardOutput().count(line), 1);
        // Said once only.
        QVERIFY(!QFileInfo::exists(session + record));
    }

    // Every one of these started code that was never checked, or left the
    // screen showing a check or download for ever.
    void uncheckedArchiveWasStarted_data()
    {
        QTest::addColumn<QByteArray>("indexReply");
        QTest::addColumn<CannedReply>("archiveReply");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("state");
        const QByteArray good = archiveBytes(goodArchive());
        const QByteArray index = "ok";
        CannedReply truncated = CannedReply::ok(good);
        truncated.fault = CannedReply::Fault::CutShort;
        truncated.cutAfter = good.size() / 2;
        // Random bytes do not compress: the middle of the archive lies in
        // that entry's data, whose CRC then no longer matches.
        QList<ZipEntry> large = goodArchive();
        QByteArray noise(40000, Qt::Uninitialized);
        QRandomGenerator noiseSource(7);
        for (char& b : noise)
            b = char(noiseSource.bounded(256));
        large << ZipEntry{QStringLiteral("lib/large.bin"), noise};
        QByteArray damaged = archiveBytes(large);
        damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x55);
        ZipEntry program{QStringLiteral("bin/QueltoHostSoftwareUpdater"), standInScript("x")};
        program.executable = true;
        ZipEntry linked{QStringLiteral("bin/QueltoHostSoftwareUpdater"), QByteArray("/bin/sh")};
        linked.symlink = true;
        ZipEntry climbing{QStringLiteral("../x"), QByteArray("outside")};
        CannedReply stalled = CannedReply::failing(CannedReply::Fault::NoReply);
        // clang-format off
        const int idle = States::Idle;
        const int refused = States::UpdateRefused;
        QTest::newRow("index 404")        << QByteArray() << CannedReply::ok(good) << "" << "the index could not be downloaded" << idle;
        QTest::newRow("archive 404")      << index << CannedReply::withStatus(404) << "" << "the archive could not be downloaded" << idle;
        QTest::newRow("archive stalls")   << index << stalled << "" << "the archive could not be downloaded" << idle;
        QTest::newRow("truncated")        << index << truncated << "" << "the archive could not be downloaded" << idle;
        QTest::newRow("empty")            << index << CannedReply::ok(QByteArray()) << "" << "empty archive" << refused;
        QTest::newRow("corrupt")          << index << CannedReply::ok(damaged) << "" << "damaged" << refused;
        QTest::newRow("wrong Sha256")     << index << CannedReply::ok(good) << QString(64, 'a') << "SHA-256" << refused;
        QTest::newRow("entry ../x")       << index << CannedReply::ok(archiveBytes({program, climbing})) << "" << "parent folder in name" << refused;
        QTest::newRow("program is a link") << index << CannedReply::ok(archiveBytes({linked})) << "" << "symbolic link" << refused;
        QTest::newRow("not a zip")        << index << CannedReply::ok(QByteArray(5000, 'z')) << "" << "not a readable archive" << refused;
        // clang-format on
    }
    void uncheckedArchiveWasStarted()
    {
        QFETCH(QByteArray, indexReply);
        QFETCH(CannedReply, archiveReply);
        QFETCH(QString, sha);
        QFETCH(QString, logged);
        QFETCH(int, state);
        writeRawSetting("Updater/AutoUpdateToLatestVersion", true);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        if (!indexReply.isEmpty())
            server.index({build("2021.01.01.00.00.00", "u.zip", sha)});
        // Signed by the maker, and still unusable.
        server.file("u.zip", archiveReply);
        auto facade = makeFacade();
        if (archiveReply.fault == CannedReply::Fault::NoReply)
            // The server never answers the archive; the index, over TLS on a slow
            // (instrumented) build, must still come within the limit.
            facade->setDownloadStallTimeout(5000);
        LogCapture log;
        facade->checkForUpdate();
        QTRY_VERIFY(log.count(logged, QtWarningMsg) >= 1);
        QTRY_COMPARE(facade->getUpdaterState(), state);
        QCOMPARE(facade->getRefusalReason().isEmpty(), state == int(States::Idle));
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(tempPath() + "/bin/QueltoHostSoftwareUpdater"));
        QVERIFY(!QFileInfo::exists(QFileInfo(tempPath()).absolutePath() + "/x"));
    }

    // A failed start and an updater that never connects left the worker
    // writing its block for ever.
    void updaterThatNeverConnectsWasWaitedForForEver()
    {
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        auto facade = downloadRelease(server, goodArchive());
        facade->setConnectTimeout(300);
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate));
        // A program that is not executable any more cannot be started.
        QFile::setPermissions(tempPath() + "/bin/QueltoHostSoftwareUpdater", QFile::ReadOwner);
        LogCapture log;
        facade->launchUpdate();
        QTRY_VERIFY(log.count("no executable updater program", QtWarningMsg) == 1);
        QCOMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate));
        QVERIFY(!QFileInfo::exists(marker));

        // Started, but it never connects.
        QFile::setPermissions(tempPath() + "/bin/QueltoHostSoftwareUpdater",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        facade->launchUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate));
        QCOMPARE(log.count("did not connect in time", QtWarningMsg), 1);
    }

    // The test plays the updater program's side of the blocks.
    void handshakeWithTheUpdaterProgram()
    {
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        auto facade = downloadRelease(server, goodArchive());
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingStartUpdate));
        LogCapture log;
        facade->launchUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));

        QSharedMemory fromHost(QStringLiteral("HostToUpdater_test_%1").arg(::getpid()));
        // The check runs again after the wait: attach only once.
        QTRY_VERIFY(fromHost.isAttached() || fromHost.attach(QSharedMemory::ReadOnly));
        fromHost.lock();
        const QByteArray bytes(static_cast<const char*>(fromHost.constData()), fromHost.size());
        fromHost.unlock();
        fromHost.detach();
        HostSoftwareUpdater::Block block;
        QVERIFY(HostSoftwareUpdater::decodeBlock(bytes, &block));
        QCOMPARE(block.keys(), (QList<quint16>{0, 1, 4, 5}));
        QCOMPARE(block.value(0).toString(), tempPath());
        QCOMPARE(block.value(1).toString(), QueltoHelper::getInstance()->getBinPath());
        QCOMPARE(block.value(4).toBool(), true);
        QCOMPARE(block.value(5).toString(), QueltoHelper::getInstance()->getBinary());
        // The layout: the count, then the keys from the largest down.
        QDataStream raw(bytes);
        quint32 count = 0;
        quint16 firstKey = 0;
        raw >> count >> firstKey;
        QCOMPARE(count, 4u);
        QCOMPARE(firstKey, quint16(5));

        QSharedMemory toHost(QStringLiteral("UpdaterToHost_test_%1").arg(::getpid()));
        auto publish = [&](const HostSoftwareUpdater::Block& b) {
            const QByteArray out = HostSoftwareUpdater::encodeBlock(b);
            if (toHost.isAttached())
                toHost.detach();
            // One byte more than the content: the reader must cope.
            QVERIFY(toHost.create(out.size() + 16));
            toHost.lock();
            std::memset(toHost.data(), 0x7F, size_t(toHost.size()));
            std::memcpy(toHost.data(), out.constData(), size_t(out.size()));
            toHost.unlock();
        };
        publish({{3, true}}); // key 2 missing counts as false
        QTest::qWait(100);
        QCOMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));
        publish({{2, true}});
        QTRY_COMPARE(facade->getUpdaterState(), int(States::UpdaterConnected));
        QCOMPARE(log.count("HostSoftwareUpdater: Connected!"), 1);
        QSignalSpy quit(facade.get(), &HostSoftwareUpdater::quitRequested);
        publish({{2, true}, {3, true}});
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 5000);
        QCOMPARE(log.count("HostSoftwareUpdater: Quitting now..."), 1);
        toHost.detach();
    }

    // A second process plays the updater program that the archive brings,
    // and the host is a program with its own event loop: the handshake ends
    // that loop, with exit status 0.
    void updaterProgramMakesTheHostQuit()
    {
        writeRawSetting("Updater/AutoUpdateToLatestVersion", true);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        ZipEntry program{QStringLiteral("bin/QueltoHostSoftwareUpdater"), readFile(QUELTO_UPDATER_STANDIN_PATH)};
        program.executable = true;
        QVERIFY(!program.content.isEmpty());
        server.index({build("2021.01.01.00.00.00", "u.zip")});
        server.file("u.zip", archiveBytes({program}));
        const QString report = markerDir.filePath(QStringLiteral("report.txt"));
        const QString cue = markerDir.filePath(QStringLiteral("cue"));
        QFile::remove(report);
        QFile::remove(cue);

        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUELTO_STANDIN_HOST_KEY", QStringLiteral("HostToUpdater_host_%1").arg(::getpid()));
        env.insert("QUELTO_STANDIN_UPDATER_KEY", QStringLiteral("UpdaterToHost_host_%1").arg(::getpid()));
        env.insert("QUELTO_STANDIN_REPORT", report);
        env.insert("QUELTO_STANDIN_CUE", cue);
        env.insert("QUELTO_TESTHOST_BUILD_DATE", kRunning);
        env.insert("QUELTO_TESTHOST_SIGNING_KEY", QString::fromLatin1(key.publicKeyFile()));
        env.insert("QUELTO_TESTHOST_CA", certificates.caPath());
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(QStringLiteral(QUELTO_UPDATER_TESTHOST_PATH), QStringList());
        QVERIFY(host.waitForStarted(10000));
        // The server answers from this event loop: wait without blocking it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 40000);
        const QStringList lines = QString::fromUtf8(readFile(report)).split('\n', Qt::SkipEmptyParts);
        const QString hostPath = QFileInfo(QStringLiteral(QUELTO_UPDATER_TESTHOST_PATH)).absoluteFilePath();
        const QStringList expected{"cwd=" + QFileInfo(tempPath() + "/bin").canonicalFilePath(),
                                   "keys=0,1,4,5",
                                   "0=" + tempPath(),
                                   "1=" + QFileInfo(hostPath).absolutePath(),
                                   "4=true",
                                   "5=" + hostPath};
        QCOMPARE(lines, expected);
        QCOMPARE(host.state(), QProcess::Running);

        QVERIFY(writeFile(cue, "quit"));
        QTRY_COMPARE_WITH_TIMEOUT(host.state(), QProcess::NotRunning, 30000);
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }

    // Before, an index and an archive were taken as the server gave them:
    // whoever answered in the update server's name had their program run.
    void unsignedOrForgedFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("fault");
        for (const QByteArray name : {QByteArray("index.json"), QByteArray("u.zip")}) {
            for (const QString& fault : SignedFiles::faults())
                QTest::newRow(qPrintable(name + ", " + fault)) << name << fault;
        }
    }
    void unsignedOrForgedFilesAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, fault);
        writeRawSetting("Updater/AutoUpdateToLatestVersion", true);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        server.index({build("2021.01.01.00.00.00", "u.zip")});
        server.file("u.zip", archiveBytes(goodArchive()));
        const QByteArray body = server.files.body(name);
        server.files.setFault(name, fault);
        auto facade = makeFacade();
        LogCapture log;
        facade->checkForUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::UpdateRefused));
        QCOMPARE(facade->getRefusalReason(),
                 QStringLiteral("Update refused: the signature of %1 does not match").arg(QString::fromLatin1(name)));
        QVERIFY(log.count(facade->getRefusalReason(), QtWarningMsg) == 1);
        // Nothing extracted or started, and the refused download is gone.
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(tempPath() + "/bin/QueltoHostSoftwareUpdater"));
        const QString folder = QueltoHelper::getInstance()->getHostSoftwarePath();
        const QString local = folder + (name == "index.json" ? "index.json" : "currentUpdate.zip");
        QVERIFY(!QFileInfo::exists(local));
        QVERIFY(!QFileInfo::exists(local + ".minisig"));
        if (name == "index.json") {
            QCOMPARE(server.requests("u.zip"), 0);
            QVERIFY(!facade->getIsOutdated());
        }
        // The next check starts over and leaves the refusal behind.
        server.file(name, body);
        facade->checkForUpdate();
        QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToConnect));
        QVERIFY(facade->getRefusalReason().isEmpty());
    }

    // http was taken like https: anyone on the way could answer.
    void plainHttpOnlyWhenAllowed_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("default") << false;
        QTest::newRow("allowed for a local test server") << true;
    }
    void plainHttpOnlyWhenAllowed()
    {
        QFETCH(bool, allowed);
        writeRawSetting("Updater/AllowInsecureHttp", allowed);
        BuildServer server(key);
        QVERIFY(server.listenPlain());
        server.index({build("2021.01.01.00.00.00", "u.zip")});
        auto facade = makeFacade();
        LogCapture log;
        facade->checkForUpdate();
        if (allowed) {
            QTRY_COMPARE(facade->getUpdaterState(), int(States::WaitingToDownload));
            QVERIFY(log.count("Insecure http allowed by Updater/AllowInsecureHttp", QtWarningMsg) >= 1);
        } else {
            QTRY_COMPARE(facade->getUpdaterState(), int(States::UpdateRefused));
            QVERIFY(
                facade->getRefusalReason().startsWith("Update refused: only https is accepted for updates: http://"));
            QCOMPARE(server.server.requestCount(), 0);
        }
    }

    // The extraction had no bound: a small archive could fill the disk.
    void extractionIsBounded_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("reason");
        QTest::newRow("entries") << "Updater/MaxArchiveEntries" << 2
                                 << "Update refused: the archive holds more than 2 entries";
        QTest::newRow("bytes") << "Updater/MaxExtractedBytes" << 4096
                               << "Update refused: the archive unpacks to more than 4096 bytes";
    }
    void extractionIsBounded()
    {
        QFETCH(QString, setting);
        QFETCH(int, limit);
        QFETCH(QString, reason);
        writeRawSetting(setting, limit);
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        QList<ZipEntry> entries = goodArchive();
        // Compresses to almost nothing, unpacks to 64 KiB.
        entries << ZipEntry{QStringLiteral("lib/zeros.bin"), QByteArray(65536, '\0')};
        auto facade = downloadRelease(server, entries);
        QTRY_COMPARE(facade->getUpdaterState(), int(States::UpdateRefused));
        QCOMPARE(facade->getRefusalReason(), reason);
        QVERIFY(!QFileInfo::exists(tempPath() + "/lib/zeros.bin"));
        QVERIFY(!QFileInfo::exists(tempPath() + "/bin/QueltoHostSoftwareUpdater"));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // "Temp" was emptied wherever it pointed: a link there took another
    // folder's files with it.
    void linkedTempFolderIsNotEmptied()
    {
        const QString outside = markerDir.filePath("outside");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + "/keep.txt", "mine"));
        QVERIFY(QFile::link(outside, tempPath()));
        BuildServer server(key);
        QVERIFY(server.listen(certificates));
        auto facade = downloadRelease(server, goodArchive());
        QTRY_COMPARE(facade->getUpdaterState(), int(States::UpdateRefused));
        QVERIFY2(facade->getRefusalReason().contains("is a link"), qPrintable(facade->getRefusalReason()));
        QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(outside + "/bin"));
        QVERIFY(QFile::remove(tempPath()));
    }

    void blocksFromOutsideNeverCrash()
    {
        HostSoftwareUpdater::Block block;
        QVERIFY(!HostSoftwareUpdater::decodeBlock(QByteArray(), &block));
        QVERIFY(!HostSoftwareUpdater::decodeBlock(QByteArray::fromHex("ffffffff0002"), &block));
        QVERIFY(HostSoftwareUpdater::decodeBlock(HostSoftwareUpdater::encodeBlock({{2, true}}) + QByteArray(50, '\xee'),
                                                 &block));
        QCOMPARE(block.value(2).toBool(), true);
        QRandomGenerator random(99);
        for (int i = 0; i < 2000; ++i) {
            QByteArray bytes(int(random.bounded(1, 64)), Qt::Uninitialized);
            for (char& b : bytes)
                b = char(random.bounded(256));
            if (i % 3 == 0)
                bytes.prepend(QByteArray::fromHex("00000002"));
            HostSoftwareUpdater::decodeBlock(bytes, &block);
        }
    }
};

QUELTO_TEST_CLASS(HostSoftwareUpdaterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HostSoftwareUpdater.moc"
