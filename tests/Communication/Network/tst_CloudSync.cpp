// The cloud synchronisation against a real WebDAV server on loopback: runs
// over kits, devices and measurements of a test session, the decision of
// each object, the remote listing and descriptions, faults of the server
// and hostile archives.
#include "support/TryTimeouts.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Helper.h"
#include "QueltoHelper.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "support/LoopbackRcloneServer.h"
#include "support/LoopbackWebDavServer.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"
#include "support/TestCertificates.h"
#include "support/ZipBuilder.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <functional>
#include <QTemporaryDir>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Goes both into the "selectedApp" setting and into the TestKitEdition made in init(), which have
// to agree.
constexpr int kEdition = 0;
// Milliseconds that a whole run may take before a test gives up on it.
constexpr int kRunTimeout = 60000;

// Gives the spelling used for ids in file names, folder names and descriptions: lower case, no
// prefix, no leading zeros. 0x1a2c becomes "1a2c".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// A kit whose stored state and change time the test sets (kits of the
// editions always answer state 0).
class StatefulKit : public TestKit
{
    Q_OBJECT
public:
    explicit StatefulKit(quint64 id, quint8 state = 0)
        : TestKit(id)
        , state(state)
    {
    }
    quint8 getStorableState() const override { return state; }
    // Writes the field directly, so a test can also set an invalid time, which a row of
    // decisionOfOneObject() needs.
    void setChangeTime(const QDateTime& time) { LastModification = time; }
    quint8 state = 0;
};

// Checksums of every file below a folder, by relative path.
QMap<QString, QByteArray> treeChecksums(const QString& folder)
{
    // Two of these maps compare equal when the same files exist with the same bytes, so one
    // comparison finds changed, added and vanished files. Empty folders do not show up.
    QMap<QString, QByteArray> sums;
    // Hidden and System widen the search to dot files and to links whose target does not exist, so
    // leftovers of that kind also count as a difference.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        sums.insert(QDir(folder).relativeFilePath(path),
                    QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1));
    }
    return sums;
}

// Bytes that do not compress, so archives keep their size.
QByteArray noise(int size)
{
    // The size has to be a multiple of 8, because the loop fills whole 8-byte words. The callers
    // pass 307200 and 4000000.
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed start makes each call return the same bytes. It must not be 0, since shifting and
    // xoring 0 yields 0 for ever.
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

// Builds the JSON that stands beside an archive on the server. The change time is decimal seconds
// written as text; without a valid state the "State" key is left out, so a test can check how its
// absence is read.
QByteArray description(quint64 id, quint64 changeTime, const QVariant& state = QVariant())
{
    QJsonObject json;
    json.insert("Id", hex(id));
    json.insert("LocalChangeTime", QString::number(changeTime));
    json.insert("Label", "remote");
    if (state.isValid())
        json.insert("State", state.toString());
    return QJsonDocument(json).toJson();
}

// The entry names of an archive, read by the system's own unzip.
QStringList zipEntries(const QString& archive)
{
    QProcess unzip;
    // The -Z1 mode prints bare entry names, one per line and in archive order, so callers can
    // compare the list directly.
    unzip.start("unzip", {"-Z1", archive});
    // A failed or hanging unzip returns a marker that matches no expected list, so the comparison
    // fails and shows the cause.
    if (!unzip.waitForFinished(20000) || unzip.exitCode() != 0)
        return {QStringLiteral("<unreadable>")};
    return QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}


// A multistatus answer listing `folder` (an href path) with its sub-folders
// and files (name and listed size; -1 lists none).
QByteArray davListing(const QString& folder, const QStringList& dirs, const QMap<QString, qint64>& files = {})
{
    // Builds one response element. The path is percent-encoded except for its slashes, which have
    // to stay separators.
    const auto entry = [](const QString& href, bool dir, qint64 size) {
        QByteArray e = "<D:response><D:href>" + QUrl::toPercentEncoding(href, "/") + "</D:href><D:propstat><D:prop>"
                       + "<D:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</D:getlastmodified>";
        e += dir ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
        // With -1 the length element is missing, so the client learns no size for that file from
        // the listing.
        if (size >= 0)
            e += "<D:getcontentlength>" + QByteArray::number(size) + "</D:getcontentlength>";
        return e + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
    // A WebDAV listing of a folder names the folder itself first and then its members, so a client
    // has to skip the first entry.
    xml += entry(folder, true, -1);
    for (const QString& dir : dirs)
        xml += entry(folder + dir + "/", true, -1);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        xml += entry(folder + it.key(), false, it.value());
    return xml + "</D:multistatus>";
}

// A WebDAV server of the test's own, for faults a real one does not make:
// it lists the session with its three category folders (the kits' holding
// `kitFiles`) and hands every request to `answer` first.
struct FaultDav
{
    HttpCaptureServer http;
    // Has to be set before the first request, as the handler builds its folder paths from it.
    QString session;
    QMap<QString, qint64> kitFiles;
    // Paths relative to the client's root path; true when it answered.
    std::function<bool(const CapturedRequest&, const QString&, CannedReply&)> answer;

    // The handler goes in before the port opens, so no request can arrive without one. The TLS
    // test calls install() itself because it listens in another way.
    bool start()
    {
        install();
        return http.listen();
    }
    void install()
    {
        // The lambda holds this and reads session, kitFiles and answer at each request, so the
        // object must stay in place while the server runs.
        http.setHandler([this](const CapturedRequest& request) {
            const QString path = QUrl::fromPercentEncoding(request.target);
            const QString root = LoopbackWebDavServer::rootPath();
            // Cuts the client's root path off, so tests see paths such as
            // "/<session>/Kits/72.json" whatever the root is.
            const QString relative = path.startsWith(root) ? path.mid(root.size()) : path;
            CannedReply reply;
            // A test's own answer comes first; returning false leaves the request to the listings
            // below.
            if (answer && answer(request, relative, reply))
                return reply;
            if (request.method == "PROPFIND") {
                // The session and its three category folders are reported as present, so the
                // client finds them without having to create them.
                if (relative == "/")
                    return CannedReply::multistatus(davListing(path, {session}));
                if (relative == "/" + session + "/")
                    return CannedReply::multistatus(davListing(path, {"Kits", "Devices", "Data"}));
                if (relative == "/" + session + "/Kits/")
                    return CannedReply::multistatus(davListing(path, {}, kitFiles));
                // Devices and Data, like other folders below the session, are listed as empty.
                if (relative.startsWith("/" + session + "/"))
                    return CannedReply::multistatus(davListing(path, {}));
            }
            // GET and PUT end here as well unless the test's answer takes them.
            return CannedReply::withStatus(404, "not here");
        });
    }
    QStringList requests() const
    {
        // Gives "METHOD path" with the root path removed, the same form as
        // CloudSyncTest::requests(), so expectations read alike for both servers.
        QStringList list;
        for (const CapturedRequest& r : http.requests())
            list << QString::fromLatin1(r.method) + " "
                        + QUrl::fromPercentEncoding(r.target).remove(LoopbackWebDavServer::rootPath());
        return list;
    }
};

// The files below a folder, relative paths.
QStringList filesBelow(const QString& folder)
{
    // Lists names without reading contents, for checks on what was left behind in the staging
    // folders.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

// The application's collections over one session, the facade and its thread.
struct Rig
{
    // As the first member it is destroyed last, so its children outlive the models that list them.
    QObject holder; // owns the objects the test makes
    DevicesModel devices;
    MeasurementController measurements;
    // The models take pointers to the members declared above them, so the order of declaration is
    // also the required order of construction.
    TestKitModel kits{&devices, &measurements};
    DeviceManager manager{&measurements, &devices, &kits, nullptr};
    QThread thread;
    std::unique_ptr<CloudSync> cloud;

    // Every kit the model ever listed: a reload drops its earlier kits
    // without deleting them.
    QSet<Storable*> everListed;

    Rig()
    {
        // Runs on this thread at each insertion and notes the whole list, which is how kits
        // dropped by a later reload can still be found in the destructor.
        QObject::connect(&kits, &QAbstractItemModel::rowsInserted, &holder, [this] {
            for (Storable* s : *kits.getDataList())
                everListed.insert(s);
        });
        cloud = std::make_unique<CloudSync>(&measurements, &manager, &kits);
        // One hour, far longer than a test, so apart from the ping on enabling, pings come just
        // when a test asks for them. It is set before the thread starts.
        cloud->getWorker()->setPingInterval(3600 * 1000);
        cloud->registerWorkerThread(&thread, "cloudSyncThread ");
        thread.start();
    }
    ~Rig()
    {
        // The facade goes while the worker's thread still runs its loop; then the loop is ended
        // and waited for. A test may have reset it already, which does no harm.
        cloud.reset();
        thread.quit();
        thread.wait();
        // Kits the reloads made belong to nobody but the list.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers what the finished jobs posted to this thread. The list is read once more
        // afterwards, in case those events changed it.
        QCoreApplication::sendPostedEvents();
        for (Storable* s : *kits.getDataList())
            everListed.insert(s);
        // Emptied before the kits are deleted, so the model holds no pointers to deleted objects.
        kits.clear();
        for (Storable* s : qAsConst(everListed)) {
            // Children of the holder are left for it to delete.
            if (s->parent() != &holder)
                delete s;
        }
        for (Measurement* m : measurements.getMeasurementsOnHost()) {
            measurements.removeMeasurementOnHost(m);
            if (m->parent() != &holder) {
                m->unloadAllData();
                delete m;
            }
        }
        // No event loop runs here, so objects waiting for deleteLater() are deleted explicitly
        // while the models still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes a kit that exists both on disk and in the model, since staging needs its file.
    // Attribute 1 carries the name that tests read back; without one, 0x21 is called "kit 21".
    TestKit* addKit(quint64 id, const QString& name = QString())
    {
        auto* kit = new TestKit(id);
        kit->setParent(&holder);
        kit->setKitAttribute(1, name.isEmpty() ? "kit " + hex(id) : name);
        kit->saveToDisk();
        kits.addKit(kit);
        return kit;
    }
    StatefulKit* addStatefulKit(quint64 id, quint8 state, const QDateTime& changed)
    {
        auto* kit = new StatefulKit(id, state);
        kit->setParent(&holder);
        kit->setKitAttribute(1, "stateful " + hex(id));
        kit->saveToDisk();
        // Set after saving, so the time chosen by the test is the one that stands when the run
        // compares it.
        kit->setChangeTime(changed);
        kits.addKit(kit);
        return kit;
    }
    QueltoteDevice* addDevice(quint64 serial)
    {
        // The remainder plus 10 gives two digits between 10 and 99 for the last address part:
        // serial 0xd1 is 209, 209 % 90 is 29, so the address ends in 39.
        auto* device = new QueltoteDevice(serial, "AA:BB:CC:DD:EE:" + QString::number(serial % 90 + 10));
        device->saveToDisk();
        // Unlike kits and measurements made here, the device gets no parent; it is handed to the
        // manager.
        manager.addDevice(device);
        return device;
    }
    // Makes a measurement as a record file plus a data folder with two files, one of them in a
    // sub-folder. The nested file holds the data twice, so the two cannot be mistaken for each
    // other.
    Measurement* addMeasurement(quint64 id, const QByteArray& data = "samples")
    {
        auto* m = new Measurement(nullptr, id);
        m->setParent(&holder);
        m->setLabel("measurement " + hex(id));
        m->saveToDisk();
        const QString folder = QueltoHelper::getInstance()->getDataPath() + hex(id);
        QDir().mkpath(folder + "/sub");
        writeFile(folder + "/track.nxt", data);
        writeFile(folder + "/sub/chunk.nxtc", data + data);
        // Listed after its files are written, so whoever reacts to the new entry finds them
        // complete.
        measurements.addMeasurementOnHost(m);
        return m;
    }
};

} // namespace

// The tests share one loopback server, started once. What separates them is the session: init()
// makes a new one, and its folder name is also the remote folder, so files of an earlier test do
// not appear in a later one.
class CloudSyncTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackWebDavServer> server;
    std::unique_ptr<TestKitEdition> edition;
    QString session;

    // Points the client at the shared server, which must be running because its port is read here.
    // Tests with a server of their own overwrite the address afterwards.
    void configure(const QString& password = LoopbackWebDavServer::password())
    {
        Helper* helper = Helper::getInstance();
        helper->setSetting("CloudSync/Enabled", true);
        helper->setSetting("CloudSync/UseHTTPS", false);
        helper->setSetting("CloudSync/AddressFTP", server->host() + ":" + QString::number(server->port()));
        helper->setSetting("CloudSync/User", LoopbackWebDavServer::user());
        helper->setSetting("CloudSync/Password", password, true);
        // 64 MiB, roomy enough for ordinary listings; the test of oversized answers lowers it to 1
        // MiB.
        helper->setSetting("CloudSync/MaxListingBytes", 64 * 1024 * 1024);
    }

    // Pings the server and waits until the worker is ready.
    bool makeReady(Rig& rig)
    {
        // The spy has to exist before enabling, or a fast ping could be missed.
        QSignalSpy online(rig.cloud.get(), &CloudSync::onlineChanged);
        rig.cloud->setEnabled(true);
        // The facade relays the worker's signal through the event loop.
        if (!QTest::qWaitFor([&] { return rig.cloud->getOnline() && online.count() >= 1; }, 10000))
            return false;
        // A second change would mean that the state flickered, so it counts as a failure.
        return online.count() == 1;
    }

    // Starts a run and waits for its end. True means that syncComplete came exactly once within
    // the time limit; it says nothing about whether the objects succeeded, which tests check
    // separately.
    bool run(Rig& rig)
    {
        QSignalSpy done(rig.cloud.get(), &CloudSync::syncComplete);
        rig.cloud->autoSync();
        return QTest::qWaitFor([&] { return done.count() >= 1; }, kRunTimeout) && done.count() == 1;
    }

    // The requests of the server since the last clear, paths relative to the
    // client's root path.
    QStringList requests()
    {
        QStringList list;
        // Taking off the root path leaves lines such as "PROPFIND /" that can be compared with
        // literals.
        for (QString line : server->requests())
            list << line.replace(LoopbackWebDavServer::rootPath(), QString());
        return list;
    }
    // Waits until the server logged `count` requests (its log line follows
    // the answer by a moment).
    QStringList requestsWhenLogged(int count)
    {
        // On a timeout the list is returned as it stands, so the caller's comparison shows which
        // requests are absent.
        QTest::qWaitFor([&] { return server->requests().size() >= count; }, 5000);
        return requests();
    }
    // Matches from the start of the line and with the prefix taken literally. It stays a prefix:
    // "PUT /s/Kits/7" would also match a kit 76, so ids within a test have to be chosen with that
    // in mind.
    QStringList matching(const QString& prefix)
    {
        return requests().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
    }

    // The place on this machine's disk where the server keeps the file, for reading results
    // without a request.
    QString remote(const QString& path) const { return server->davFolder() + "/" + session + "/" + path; }
    bool putRemote(const QString& path, const QByteArray& content)
    {
        return server->putFile(session + "/" + path, content);
    }
    // The staged pair of a stored object, copied to the server as a remote copy.
    bool putStaged(Storable* storable, const QString& category)
    {
        if (!storable->stageForCloudSync())
            return false;
        // The first name is the description and the second the archive. Both have to arrive for
        // the result to be true.
        const auto names = storable->getOutSyncFileNames();
        return putRemote(category + "/" + hex(storable->getId()) + ".zip", readFile(names.second))
               && putRemote(category + "/" + hex(storable->getId()) + ".json", readFile(names.first));
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        server = std::make_unique<LoopbackWebDavServer>(LoopbackWebDavServer::Auth::Basic, false);
        // Without a usable server the whole class is skipped rather than failed, since a skip in
        // initTestCase() covers each of its tests.
        if (!server->start())
            QSKIP(qPrintable("No loopback WebDAV server: " + server->errorString()));
    }
    void cleanupTestCase()
    {
        server.reset();
        settleStorageThreads();
    }
    void init()
    {
        // The client uses the name of the local session folder as its remote folder, so the tests
        // need it to build paths.
        session = QDir(freshSession()).dirName();
        writeRawSetting("selectedApp", kEdition);
        edition = std::make_unique<TestKitEdition>(kEdition);
        QueltoHelper::getInstance()->assureAllDirectoriesExist();
        configure();
        // The server outlives the tests, so its log still holds the requests of the previous one.
        server->clearRequests();
    }
    void cleanup()
    {
        // Restores mode 0755. A test that locks this folder may stop at a failed check before
        // unlocking it, and the tests after it could then not write.
        QFile::setPermissions(server->davFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                       | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                       | QFileDevice::ExeOther);
        edition.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void disabledSyncSendsNothingAndEnablingPingsAtOnce()
    {
        Helper::getInstance()->setSetting("CloudSync/Enabled", false);
        Rig rig;
        LogCapture log;
        rig.cloud->autoSync();
        // The refusal is logged on the worker's thread, hence the waiting comparison.
        QTRY_COMPARE(log.count("Cloud sync not ready, aborting sync"), 1);
        QCOMPARE(rig.cloud->getStateString(), QString("Cloud idle"));

        Helper::getInstance()->setSetting("CloudSync/Enabled", true);
        // The interval is an hour, so becoming ready within the ten seconds allowed can only come
        // from a ping sent on enabling.
        QVERIFY(makeReady(rig));
        QTRY_COMPARE(log.count("Cloud: Ready()"), 1);
        // Later successful pings change nothing.
        QSignalSpy online(rig.cloud.get(), &CloudSync::onlineChanged);
        const int pings = log.count("Cloud ping of");
        for (int i = 1; i <= 2; ++i) {
            // Queued because the worker lives on its own thread. Waiting for the log line before
            // the next call makes the count rise by one at a time.
            QMetaObject::invokeMethod(rig.cloud->getWorker(), "checkConnectivity", Qt::QueuedConnection);
            QTRY_COMPARE(log.count("Cloud ping of"), pings + i);
        }
        QCOMPARE(online.count(), 0);
        QCOMPARE(log.count("Cloud: Ready()"), 1);
        // Becoming ready takes no WebDAV request; the ping alone decides it.
        QVERIFY(requests().isEmpty());
    }

    void firstRunUploadsEverythingAndSecondRunOnlyReads()
    {
        Rig rig;
        TestKit* kit = rig.addKit(0x21);
        QueltoteDevice* device = rig.addDevice(0x5eed);
        Measurement* m = rig.addMeasurement(0x1a2c);
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));

        // The expected order per category is: list the session, create the category folder, list
        // the session again, list the category, then send the archive followed by its description.
        // With the archive going first, a description on the server has its archive even if the
        // run breaks off in between.
        const QString S = "/" + session;
        const QString dev = hex(device->getId());
        // clang-format off
        const QStringList first{
            "PROPFIND /", "MKCOL " + S, "PROPFIND " + S + "/",
            "MKCOL " + S + "/Kits", "PROPFIND " + S + "/", "PROPFIND " + S + "/Kits/",
            "PUT " + S + "/Kits/21.zip", "PUT " + S + "/Kits/21.json",
            "PROPFIND " + S + "/", "MKCOL " + S + "/Devices", "PROPFIND " + S + "/", "PROPFIND " + S + "/Devices/",
            "PUT " + S + "/Devices/" + dev + ".zip", "PUT " + S + "/Devices/" + dev + ".json",
            "PROPFIND " + S + "/", "MKCOL " + S + "/Data", "PROPFIND " + S + "/", "PROPFIND " + S + "/Data/",
            "PUT " + S + "/Data/1a2c.zip", "PUT " + S + "/Data/1a2c.json"};
        // clang-format on
        QCOMPARE(requestsWhenLogged(first.size()), first);

        // The staged files, read back by an independent reader.
        QCOMPARE(zipEntries(remote("Data/1a2c.zip")),
                 QStringList({"1a2c/sub/", "1a2c/sub/chunk.nxtc", "1a2c/track.nxt", "1a2c.nxm"}));
        QCOMPARE(zipEntries(remote("Kits/21.zip")), QStringList({"21.tkt"}));
        // The record inside is named by the device's own file name, while the archive itself is
        // named by the id.
        QCOMPARE(zipEntries(remote("Devices/" + dev + ".zip")), QStringList({device->generateFileName() + ".nxd"}));
        const QJsonObject json = QJsonDocument::fromJson(readFile(remote("Data/1a2c.json"))).object();
        QCOMPARE(json.value("Id").toString(), QString("1a2c"));
        // The description carries the local change time in whole seconds. That is why the second
        // run finds equal times and transfers no archive.
        QCOMPARE(json.value("LocalChangeTime").toString(),
                 QString::number(m->getLastModification().toSecsSinceEpoch()));
        Q_UNUSED(kit)

        server->clearRequests();
        // Nothing changed in between, so the folders are found instead of created and just the
        // three descriptions are fetched: 10 requests instead of 20.
        QVERIFY(run(rig));
        // clang-format off
        const QStringList second{
            "PROPFIND /", "PROPFIND " + S + "/", "PROPFIND " + S + "/Kits/", "GET " + S + "/Kits/21.json",
            "PROPFIND " + S + "/", "PROPFIND " + S + "/Devices/", "GET " + S + "/Devices/" + dev + ".json",
            "PROPFIND " + S + "/", "PROPFIND " + S + "/Data/", "GET " + S + "/Data/1a2c.json"};
        // clang-format on
        QCOMPARE(requestsWhenLogged(second.size()), second);
    }

    void remoteNewerKitAndRemoteOnlyMeasurementComeDown()
    {
        Rig rig;
        // The remote copies: made here, staged, put on the server, then gone locally.
        const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
        {
            auto* remoteKit = new TestKit(0x30);
            remoteKit->setKitAttribute(1, "remote name");
            remoteKit->saveToDisk();
            QVERIFY(putStaged(remoteKit, "Kits"));
            // Only the object goes; its file stays on disk until addKit() below writes the local
            // version under the same id.
            delete remoteKit;
            Measurement remoteMeasurement(nullptr, 0x1a2b);
            remoteMeasurement.setLabel("from the cloud");
            remoteMeasurement.saveToDisk();
            const QString folder = QueltoHelper::getInstance()->getDataPath() + "1a2b";
            QDir().mkpath(folder);
            QVERIFY(writeFile(folder + "/track.nxt", "remote samples"));
            QVERIFY(putStaged(&remoteMeasurement, "Data"));
            // Removes the record and its folder, so the measurement exists on the server alone and
            // can return only by download.
            QVERIFY(remoteMeasurement.eraseFromDisk());
            QVERIFY(!QFileInfo::exists(folder));
        }
        // Replaces the staged description by one dated an hour ahead, which makes the remote kit
        // the newer copy.
        QVERIFY(putRemote("Kits/30.json", description(0x30, quint64(later.toSecsSinceEpoch()))));
        TestKit* local = rig.addKit(0x30, "local name");
        QCOMPARE(readFile(local->getAbsoluteFileName()).isEmpty(), false);

        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        const QStringList sent = requests();
        QVERIFY2(sent.contains("GET /" + session + "/Kits/30.zip"), qPrintable(sent.join('\n')));
        QVERIFY(sent.contains("GET /" + session + "/Data/1a2b.zip"));
        QVERIFY(sent.filter("PUT /" + session + "/Kits/30").isEmpty());

        // The old object in memory no longer writes over the download.
        QVERIFY(local->isRecordReplaced());
        QVERIFY(!local->saveToDiskImmediate());

        // The kit is replaced by a new object, so the pointer must differ from the old one. The
        // model gets it through the event loop after the run, hence the wait.
        QTRY_VERIFY(rig.kits.getKitByID(0x30) != nullptr && rig.kits.getKitByID(0x30) != local);
        QCOMPARE(rig.kits.getKitByID(0x30)->getKitAttribute(1).toString(), QString("remote name"));
        QTRY_VERIFY(rig.measurements.getMeasurementOnHostById(0x1a2b) != nullptr);
        QCOMPARE(rig.measurements.getMeasurementOnHostById(0x1a2b)->getLabel(), QString("from the cloud"));
        QCOMPARE(readFile(QueltoHelper::getInstance()->getDataPath() + "1a2b/track.nxt"), QByteArray("remote samples"));
        // The downloaded archive stays in the incoming folder after it has been unpacked.
        QVERIFY(QFileInfo::exists(QueltoHelper::getInstance()->getCloudSyncInDir() + "Data/1a2b.zip"));
    }

    // One measurement goes up through a real server and comes back into an
    // empty session byte for byte, through each server the client must
    // understand: they differ in their listings and answers.
    void uploadedMeasurementComesBackByteForByte_data()
    {
        QTest::addColumn<bool>("rclone");
        QTest::newRow("apache2 mod_dav") << false;
        QTest::newRow("rclone serve webdav") << true;
    }
    void uploadedMeasurementComesBackByteForByte()
    {
        QFETCH(bool, rclone);
        // Started just for the rclone row; in the other row it stays idle and its log() is merely
        // an addition to the failure text.
        LoopbackRcloneServer other;
        QString served = server->davFolder();
        if (rclone) {
            if (!other.start())
                QSKIP(qPrintable("No rclone WebDAV server: " + other.errorString()));
            Helper::getInstance()->setSetting("CloudSync/AddressFTP",
                                              other.host() + ":" + QString::number(other.port()));
            served = other.davFolder();
        }
        // Every byte value, then bytes that do not compress.
        QByteArray samples(256, Qt::Uninitialized);
        // Covers bytes such as 0, line ends and values above 127, which text handling anywhere on
        // the way would alter.
        for (int i = 0; i < 256; ++i)
            samples[i] = char(i);
        samples += noise(300 * 1024);
        const QString folder = QueltoHelper::getInstance()->getDataPath() + "1a2d";
        QMap<QString, QByteArray> before;
        {
            // The first rig uploads and is gone at the end of this block, so the second one starts
            // without objects in memory.
            Rig rig;
            Measurement* m = rig.addMeasurement(0x1a2d, samples);
            // Taken before the upload. Both files of the measurement must be in it, or the final
            // comparison would prove little.
            before = treeChecksums(folder);
            QCOMPARE(before.size(), 2);
            QVERIFY(makeReady(rig));
            QVERIFY(run(rig));
            QCOMPARE(zipEntries(served + "/" + session + "/Data/1a2d.zip"),
                     QStringList({"1a2d/sub/", "1a2d/sub/chunk.nxtc", "1a2d/track.nxt", "1a2d.nxm"}));
            // Taken out of the list first and then erased from disk, so the next run meets a
            // measurement known to the server alone. The object itself still belongs to the
            // holder.
            rig.measurements.removeMeasurementOnHost(m);
            QVERIFY(m->eraseFromDisk());
            QVERIFY(!QFileInfo::exists(folder));
        }
        Rig rig;
        QVERIFY(makeReady(rig));
        QVERIFY2(run(rig), qPrintable(other.log()));
        QTRY_VERIFY(rig.measurements.getMeasurementOnHostById(0x1a2d) != nullptr);
        QCOMPARE(rig.measurements.getMeasurementOnHostById(0x1a2d)->getLabel(), QString("measurement 1a2d"));
        // The folder was gone in between, so equal checksums mean that names, sub-folder and
        // contents came back out of the archive.
        QCOMPARE(treeChecksums(folder), before);
    }

    // The rows fix the order of the decision: the higher state wins whatever the times say, and
    // with equal states the later change time wins. State 258 equals 2 because just the low 8 bits
    // count: 258 - 256 = 2.
    void decisionOfOneObject_data()
    {
        QTest::addColumn<int>("localState");
        QTest::addColumn<qint64>("localTime"); // seconds; -1: invalid
        QTest::addColumn<int>("remoteState");
        QTest::addColumn<qint64>("remoteTime");
        QTest::addColumn<QString>("expected"); // "up", "down" or "none"
        // An arbitrary base; the rows depend on the differences alone.
        const qint64 t = 1700000000;
        // clang-format off
        QTest::newRow("higher local state wins though older") << 2 << t << 1 << t + 5000 << "up";
        QTest::newRow("higher remote state wins though older") << 0 << t + 5000 << 2 << t << "down";
        QTest::newRow("equal states, local 1000 s later") << 1 << t + 1000 << 1 << t << "up";
        QTest::newRow("equal states, remote 1000 s later") << 1 << t << 1 << t + 1000 << "down";
        QTest::newRow("equal states and times") << 0 << t << 0 << t << "none";
        QTest::newRow("invalid local time counts as 0") << 0 << qint64(-1) << 0 << qint64(1) << "down";
        QTest::newRow("State 258 reads as 2") << 2 << t << 258 << t << "none";
        QTest::newRow("no State reads as 0") << 0 << t << -1 << t << "none";
        // clang-format on
    }
    void decisionOfOneObject()
    {
        QFETCH(int, localState);
        QFETCH(qint64, localTime);
        QFETCH(int, remoteState);
        QFETCH(qint64, remoteTime);
        QFETCH(QString, expected);
        Rig rig;
        {
            // Puts a proper archive on the server, so the rows that expect a download have
            // something to fetch. The staged description is replaced just below by the row's
            // values.
            auto* remoteKit = new TestKit(0x44);
            remoteKit->saveToDisk();
            QVERIFY(putStaged(remoteKit, "Kits"));
            delete remoteKit;
        }
        QVERIFY(putRemote("Kits/44.json", description(0x44, quint64(remoteTime),
                                                      remoteState < 0 ? QVariant() : QVariant(remoteState))));
        // A negative time stands for an invalid one. The run counts it as 0, so even a remote time
        // of 1 second is newer.
        rig.addStatefulKit(0x44, quint8(localState),
                           localTime < 0 ? QDateTime() : QDateTime::fromSecsSinceEpoch(localTime));
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        const QStringList kitRequests =
            matching("GET /" + session + "/Kits/44.zip") + matching("PUT /" + session + "/Kits/44");
        // The direction is read from the requests: an archive fetched means down, something sent
        // means up, neither means no transfer.
        const QString actual = kitRequests.isEmpty() ? "none" : kitRequests.first().startsWith("GET") ? "down" : "up";
        QCOMPARE(actual, expected);
        // An upload sends archive and description, a download fetches the archive alone.
        if (expected == "up")
            QCOMPARE(kitRequests.size(), 2);
        if (expected != "up")
            QCOMPARE(kitRequests.size(), expected == "down" ? 1 : 0);
    }

    void listingIsFilteredAndObjectsRunInIdOrder()
    {
        Rig rig;
        // Four entries that call for different handling: a description without archive, an archive
        // without description, a description with an empty name, and a name containing a
        // backslash. Only a.json may be fetched.
        QVERIFY(putRemote("Kits/a.json", description(0xa, 1000)));
        QVERIFY(putRemote("Kits/b.zip", "not an archive"));
        QVERIFY(putRemote("Kits/.json", description(0xb, 1000)));
        QVERIFY(putRemote("Kits/x\\y.json", description(0xc, 1000)));
        // Added out of order on purpose. By number the order is 3, 1f, 20, whereas sorting the
        // names as text would give 1f, 20, 3.
        for (quint64 id : {0x20, 0x3, 0x1f})
            rig.addKit(id);
        LogCapture log;
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        const QStringList gets = matching("GET /" + session + "/Kits/");
        QCOMPARE(gets.filter(".json"), QStringList({"GET /" + session + "/Kits/a.json"}));
        QCOMPARE(log.count("not a plain file name", QtWarningMsg), 1);
        const QStringList puts = matching("PUT /" + session + "/Kits/").filter(".zip");
        QCOMPARE(puts, QStringList({"PUT /" + session + "/Kits/3.zip", "PUT /" + session + "/Kits/1f.zip",
                                    "PUT /" + session + "/Kits/20.zip"}));
    }

    void brokenDescriptionEndsItsObjectWithoutRequest()
    {
        Rig rig;
        QVERIFY(putRemote("Kits/7.json", "{ \"Id\": \"7\", broken"));
        // Its bytes must survive: an unreadable description must not be taken for an absent one,
        // which would let the local kit overwrite this archive.
        QVERIFY(putRemote("Kits/7.zip", "old remote archive"));
        rig.addKit(0x7);
        LogCapture log;
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        QVERIFY(log.count("Error parsing file from cloud: ", QtWarningMsg) >= 1);
        QVERIFY(matching("PUT /" + session + "/Kits/7").isEmpty());
        QVERIFY(matching("GET /" + session + "/Kits/7.zip").isEmpty());
        // An id that could not be read might end up as 0, so a request for that name is ruled out
        // too.
        QVERIFY(matching("GET /" + session + "/Kits/0.zip").isEmpty());
        QCOMPARE(readFile(remote("Kits/7.zip")), QByteArray("old remote archive"));
        QVERIFY(log.contains("SYNC_ERROR: "));
    }

    void stateTextsFollowTheRun()
    {
        Rig rig;
        for (quint64 id = 1; id <= 5; ++id)
            rig.addKit(id);
        QVERIFY(makeReady(rig));
        QStringList texts;
        QStringList categories;
        // The lists are filled on the worker's thread and read on this one.
        QMutex mutex;
        CloudSyncWorker* worker = rig.cloud->getWorker();
        // A direct connection reads the text at the moment of the change. A queued one would read
        // it later, when the worker may already have moved on, and steps would be missing from the
        // list.
        connect(
            worker, &CloudSyncWorker::stateStringChanged, worker,
            [&] {
                QMutexLocker locker(&mutex);
                // The signal may come without a new text, so repeats in a row are dropped.
                if (texts.isEmpty() || texts.last() != worker->getStateString())
                    texts << worker->getStateString();
            },
            Qt::DirectConnection);
        connect(
            worker, &CloudSyncWorker::categoryChanged, worker,
            [&] {
                QMutexLocker locker(&mutex);
                categories << worker->getCategoryString();
            },
            Qt::DirectConnection);
        QSignalSpy complete(rig.cloud.get(), &CloudSync::syncComplete);
        QVERIFY(run(rig));
        QCOMPARE(complete.count(), 1);
        // Held to the end of the test, so a late signal cannot change the lists while they are
        // examined.
        QMutexLocker locker(&mutex);
        QStringList counts;
        for (const QString& text : qAsConst(texts)) {
            // Keeps the number alone, as text: the remainder after the prefix.
            if (text.startsWith("Sync: In progress, items left: "))
                counts << text.mid(QString("Sync: In progress, items left: ").size());
        }
        // The queue fills up to 5, then counts down while the kits run, the
        // running one included.
        const int full = counts.lastIndexOf("5");
        QVERIFY2(full >= 0, qPrintable(texts.join('|')));
        QCOMPARE(counts.mid(full, 5), QStringList({"5", "4", "3", "2", "1"}));
        // "Sync:" texts only while the run lasts: idle before and after, never between.
        const int firstSync = texts.indexOf(QRegularExpression("^Sync:.*"));
        const int lastSync = texts.lastIndexOf(QRegularExpression("^Sync:.*"));
        QVERIFY(firstSync >= 0);
        // Between the first and the last "Sync:" text every entry must be one, so filtering that
        // stretch must not shorten it.
        QCOMPARE(texts.mid(firstSync, lastSync - firstSync + 1).filter(QRegularExpression("^Sync:")).size(),
                 lastSync - firstSync + 1);
        QCOMPARE(texts.last(), QString("Cloud idle"));
        // The kits come first and cause no change signal here; the two recorded changes are the
        // moves to the next categories.
        QCOMPARE(categories, QStringList({"Devices", "Data"}));
        QCOMPARE(rig.cloud->getCategoryString(), QString("Data"));
        QCOMPARE(rig.cloud->getStateString(), QString("Cloud idle"));
    }

    void threeSyncedObjectsEndTheCategoryOnce()
    {
        Rig rig;
        for (quint64 id : {0x11, 0x12, 0x13})
            rig.addKit(id);
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        // The first run uploaded the three kits. The second one finds them in step, and that is
        // the case under test.
        server->clearRequests();
        QVERIFY(run(rig));
        const QString S = "/" + session;
        // One listing of the root, then one pair of session and category for each of the three
        // categories. If each finished kit ended its category, further pairs would appear.
        QCOMPARE(requests().filter("PROPFIND"),
                 QStringList({"PROPFIND /", "PROPFIND " + S + "/", "PROPFIND " + S + "/Kits/", "PROPFIND " + S + "/",
                              "PROPFIND " + S + "/Devices/", "PROPFIND " + S + "/", "PROPFIND " + S + "/Data/"}));
    }

    void wrongPasswordStopsAndAMendedOneRunsThrough()
    {
        configure("wrong password");
        Rig rig;
        rig.addKit(0x9);
        // Becoming ready does not involve the password, so this succeeds even with the wrong one.
        QVERIFY(makeReady(rig));
        QSignalSpy complete(rig.cloud.get(), &CloudSync::syncComplete);
        // run() is not used, because this attempt must not end with syncComplete.
        rig.cloud->autoSync();
        QTRY_COMPARE(rig.cloud->getStateString(), QString("Error: Failed to log in, wrong credentials?"));
        QCOMPARE(complete.count(), 0);

        // The same facade goes on after the setting is mended, so the new password is read at the
        // next run and the login error does not stick.
        configure();
        rig.cloud->autoSync();
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, kRunTimeout);
        QTRY_COMPARE(rig.cloud->getStateString(), QString("Cloud idle"));
        QVERIFY(QFileInfo::exists(remote("Kits/9.json")));
    }

    void failedListingOrDescriptionNeverOverwritesRemoteData()
    {
        Rig rig;
        // First a complete run puts everything on the server.
        rig.addMeasurement(0x77);
        rig.addKit(0x51);
        rig.addKit(0x52);
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        // Then the remote copies look older, so every local object would go
        // up, and the server fails.
        const quint64 older = quint64(QDateTime::currentSecsSinceEpoch() - 100000);
        // About 28 hours in the past, so the comparison alone would decide for an upload.
        QVERIFY(putRemote("Kits/51.json", description(0x51, older)));
        QVERIFY(putRemote("Kits/52.json", description(0x52, older)));
        QVERIFY(putRemote("Data/77.json", description(0x77, older, 0)));
        const QString sessionFolder = server->davFolder() + "/" + session;
        // Taken after the older descriptions are in place and before the permissions go, while the
        // files can still be read.
        const QMap<QString, QByteArray> before = treeChecksums(sessionFolder);
        const QString dataFolder = remote("Data");
        // Without permissions the server can neither list the folder Data nor read 52.json, while
        // the rest keeps working.
        QVERIFY(QFile::setPermissions(dataFolder, QFileDevice::Permissions()));
        QVERIFY(QFile::setPermissions(remote("Kits/52.json"), QFileDevice::Permissions()));
        server->clearRequests();
        LogCapture log;
        QVERIFY(run(rig));
        // Restored before the checks, since a failed check leaves the test at once and the
        // checksums below need to read these files.
        QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(remote("Kits/52.json"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(log.count("Cloud sync skips the category Data", QtWarningMsg) == 1);
        QVERIFY(matching("PUT /" + session + "/Data").isEmpty());
        QVERIFY(matching("PUT /" + session + "/Kits/52").isEmpty());
        // The kit whose description came through is uploaded as usual.
        QCOMPARE(matching("PUT /" + session + "/Kits/51").size(), 2);
        QMap<QString, QByteArray> after = treeChecksums(sessionFolder);
        // First make sure that kit 51 really was rewritten. Its two files then get their old
        // values in the map, so the comparison covers the remainder.
        QVERIFY(after.value("Kits/51.json") != before.value("Kits/51.json"));
        for (const QString& path : {QString("Kits/51.zip"), QString("Kits/51.json")})
            after.insert(path, before.value(path));
        QCOMPARE(after, before);
        // Every description on the server has its archive.
        for (const QString& path : after.keys()) {
            // Five characters are ".json", so "Kits/52.json" is looked up as "Kits/52.zip".
            if (path.endsWith(".json"))
                QVERIFY2(after.contains(path.left(path.size() - 5) + ".zip"), qPrintable(path));
        }

        // Without faults the next run converges, and the one after only reads.
        QVERIFY(run(rig));
        server->clearRequests();
        QVERIFY(run(rig));
        // A run after the repair brings both sides into step, so this one sends nothing and
        // touches no archive.
        QVERIFY(matching("PUT").isEmpty());
        QVERIFY(requests().filter(".zip").isEmpty());
    }

    void refusedFolderCreationEndsTheRun_data()
    {
        QTest::addColumn<bool>("sessionExists");
        QTest::newRow("session folder") << false;
        QTest::newRow("category folder") << true;
    }
    void refusedFolderCreationEndsTheRun()
    {
        QFETCH(bool, sessionExists);
        Rig rig;
        rig.addKit(0x5);
        // Putting a file there creates the session folder. The lock then falls on that folder, so
        // creating the category is refused; in the other row the top folder is locked and creating
        // the session is refused.
        if (sessionExists)
            QVERIFY(putRemote("readme.txt", "session"));
        const QString locked = sessionExists ? server->davFolder() + "/" + session : server->davFolder();
        // Reading and entering stay allowed, so listings work and creating a folder is the first
        // thing to fail.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
        LogCapture log;
        QVERIFY(makeReady(rig));
        // Kept in a variable so that the permissions return before a check can leave the test.
        const bool ended = run(rig);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther);
        QVERIFY(ended);
        QTRY_COMPARE(rig.cloud->getStateString(), QString("Cloud idle"));
        QCOMPARE(log.count("Cloud sync ends: ", QtWarningMsg), 1);
        // One refused attempt, with no retry and no move to the next category.
        QCOMPARE(matching("MKCOL").size(), 1);
        QVERIFY(matching("PUT").isEmpty());
    }

    void hostileArchiveLeavesTheLocalMeasurementAlone_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<bool>("truncate");
        // The table is built before init() has made a session, so there is no real record to put
        // in yet.
        const ZipEntry record{"66.nxm", QByteArray()}; // content filled in below
        // clang-format off
        QTest::newRow("name climbing out") << QList<ZipEntry>{record, {"66/../../x", "evil"}} << false;
        // Unpacked as written, this would land outside the session, at the path that the test
        // looks for afterwards.
        QTest::newRow("absolute name") << QList<ZipEntry>{record, {"/tmp/quelto-cloud-x", "evil"}} << false;
        // The third value marks the entry as a link, with the content as its target.
        QTest::newRow("symbolic link") << QList<ZipEntry>{record, {"66/link", "/etc", true}} << false;
        // Leaves out 66.nxm, the one file that describes the measurement itself.
        QTest::newRow("no record") << QList<ZipEntry>{{"66/track.nxt", "evil"}} << false;
        // The record fits, but the second file would go into the folder of measurement 67.
        QTest::newRow("other object's files") << QList<ZipEntry>{record, {"67/track.nxt", "evil"}} << false;
        // The entries themselves are in order here; the test cuts the file in half.
        QTest::newRow("truncated archive") << QList<ZipEntry>{record, {"66/track.nxt", QByteArray(20000, 'e')}} << true;
        // clang-format on
    }
    void hostileArchiveLeavesTheLocalMeasurementAlone()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(bool, truncate);
        Rig rig;
        rig.addMeasurement(0x66, "local samples");
        const QString base = Helper::getInstance()->getBasePath();
        QByteArray remoteRecord;
        {
            // Saving under the same id writes over the local record on disk. The bytes are taken
            // for the archive, and the local object then writes its own version back.
            Measurement newer(nullptr, 0x66);
            newer.setLabel("remote");
            QVERIFY(newer.saveToDiskImmediate());
            remoteRecord = readFile(newer.getAbsoluteFileName());
        }
        // The local record as it was before the remote copy was made.
        rig.measurements.getMeasurementOnHostById(0x66)->saveToDiskImmediate();
        for (ZipEntry& e : entries) {
            if (e.name == "66.nxm")
                e.content = remoteRecord;
        }
        const QString archive = rootPath() + "/hostile.zip";
        QVERIFY(writeZip(archive, entries));
        QByteArray bytes = readFile(archive);
        // A zip file keeps its directory at the end, so half of the file no longer has one.
        if (truncate)
            bytes = bytes.left(bytes.size() / 2);
        QVERIFY(putRemote("Data/66.zip", bytes));
        // An hour ahead, so the run chooses the download and the archive is actually examined.
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
        QVERIFY(putRemote("Data/66.json", description(0x66, quint64(later), 0)));

        QMap<QString, QByteArray> before = treeChecksums(base);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        // Proves that the archive was fetched, so the refusal comes from its contents and not from
        // skipping the object.
        QCOMPARE(matching("GET /" + session + "/Data/66.zip").size(), 1);
        QVERIFY(log.count("Cloud sync refuses the archive", QtWarningMsg) == 1);
        QVERIFY(!QFileInfo::exists("/tmp/quelto-cloud-x"));
        // Where "66/../../x" would end up when unpacked in a folder directly below the base
        // folder.
        QVERIFY(!QFileInfo::exists(base + "x"));
        // Only the caches and the staging of the (unchanged) kits and devices differ.
        QMap<QString, QByteArray> after = treeChecksums(base);
        // The incoming archive and the staging files lie under CloudSync/, so that part is taken
        // out of both maps before they are compared.
        for (auto* map : {&before, &after}) {
            for (const QString& key : map->keys()) {
                if (key.startsWith("CloudSync/"))
                    map->remove(key);
            }
        }
        QCOMPARE(after, before);
        QVERIFY(matching("PUT").isEmpty());
    }

    void downloadedDeviceIsReadIntoTheSameObject()
    {
        Rig rig;
        QueltoteDevice* device = rig.addDevice(0xd1);
        rig.manager.setDeviceOnline(0xd1, true);
        {
            // A second object with the same serial and address stands for the other machine. It
            // writes over the device's file, which is why the local label is saved again after
            // staging.
            QueltoteDevice remoteCopy(0xd1, device->getBtAddressString());
            remoteCopy.setDeviceLabel("remote label");
            QVERIFY(remoteCopy.saveToDiskImmediate());
            QVERIFY(putStaged(&remoteCopy, "Devices"));
        }
        device->setDeviceLabel("local label");
        device->saveToDiskImmediate();
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
        QVERIFY(putRemote("Devices/d1.json", description(0xd1, quint64(later))));
        // Watches for a disconnect that would come from removing and adding the device again
        // instead of updating it.
        QSignalSpy disconnected(&rig.manager, &DeviceManager::deviceDisconnected);
        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        QCOMPARE(matching("GET /" + session + "/Devices/d1.zip").size(), 1);
        QTRY_COMPARE(device->getDeviceLabel(), QString("remote label"));
        // Unlike a kit, which gets a new object, the device keeps its object and takes over the
        // downloaded values, so pointers to it and its online state stay valid.
        QCOMPARE(rig.manager.getDeviceBySerial(0xd1), device);
        QCOMPARE(rig.manager.getAllDevices().size(), 1);
        QVERIFY(device->getOnline());
        QCOMPARE(disconnected.count(), 0);
        // The object has read the new record itself, so it may go on saving; a replaced kit may
        // not.
        QVERIFY(!device->isRecordReplaced());
        QVERIFY(device->saveToDiskImmediate());
    }

    void serverStoppedDuringATransferLosesNothing_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("during a Data upload") << false;
        QTest::newRow("during a Data download") << true;
    }
    void serverStoppedDuringATransferLosesNothing()
    {
        QFETCH(bool, download);
        // A server for this test alone, because it is killed halfway and the shared one is needed
        // by later tests.
        LoopbackWebDavServer own(LoopbackWebDavServer::Auth::Basic, false);
        // Downloads crawl, so the server can go while one is under way.
        own.setDownloadRateLimit(256);
        QVERIFY2(own.start(), qPrintable(own.errorString()));
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", own.host() + ":" + QString::number(own.port()));
        // Four million bytes that do not compress, so the archive stays big and its transfer long
        // enough to be interrupted.
        const QByteArray big = noise(4 * 1000 * 1000);
        Rig rig;
        // Kits run before Data, and ids in rising order, so 0x61 and 0x62 are through before the
        // big 0x63 starts.
        rig.addKit(0x61);
        rig.addMeasurement(0x62, "small");
        if (download) {
            // A newer remote copy of a big measurement.
            Measurement remoteCopy(nullptr, 0x63);
            remoteCopy.setLabel("remote big");
            QVERIFY(remoteCopy.saveToDiskImmediate());
            const QString folder = QueltoHelper::getInstance()->getDataPath() + "63";
            QDir().mkpath(folder);
            QVERIFY(writeFile(folder + "/big.nxt", big));
            // Staged and copied to the server before it is erased. Then an older local measurement
            // takes its id, so the run has something to lose.
            QVERIFY(remoteCopy.stageForCloudSync());
            QVERIFY(own.putFile(session + "/Data/63.zip", readFile(remoteCopy.getOutSyncFileNames().second)));
            const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
            QVERIFY(own.putFile(session + "/Data/63.json", description(0x63, quint64(later), 0)));
            QVERIFY(remoteCopy.eraseFromDisk());
            rig.addMeasurement(0x63, "old local samples");
        } else {
            rig.addMeasurement(0x63, big);
        }
        const QString base = Helper::getInstance()->getBasePath();
        // The local files without the staging area, which a run changes in any case.
        auto localTree = [&] {
            QMap<QString, QByteArray> sums = treeChecksums(base);
            for (const QString& key : sums.keys()) {
                if (key.startsWith("CloudSync/"))
                    sums.remove(key);
            }
            return sums;
        };
        const QMap<QString, QByteArray> before = localTree();
        QVERIFY(makeReady(rig));

        // An upload reads its file on the worker's thread: holding that
        // thread at the first progress of the big archive holds the upload.
        QSemaphore seen;
        QSemaphore resume;
        std::atomic<bool> held{false};
        CloudSyncWorker* worker = rig.cloud->getWorker();
        if (!download) {
            // Direct, so the lambda runs on the worker's thread and can block it; a queued call
            // would stop the test's thread instead.
            connect(
                worker, &CloudSyncWorker::progressChanged, worker,
                [&] {
                    const double progress = worker->getProgress();
                    // Lets through only the first report of a running Data transfer that is less
                    // than half done, so a good part of the archive is still unsent when the
                    // server goes.
                    if (held || worker->getCurrentCategory() != CloudSyncWorker::DATA || progress <= 0.0
                        || progress >= 0.5 || worker->getCloudState() != CloudSyncWorker::CLOUD_SYNCING)
                        return;
                    held = true;
                    seen.release();
                    // Limited to 30 seconds, so the worker comes free even if the test has stopped
                    // early.
                    resume.tryAcquire(1, 30000);
                },
                Qt::DirectConnection);
        }
        QSignalSpy complete(rig.cloud.get(), &CloudSync::syncComplete);
        LogCapture log;
        rig.cloud->autoSync();
        const QString incoming = QueltoHelper::getInstance()->getCloudSyncInDir() + "Data/";
        // A download of the archive, at the server's crawl, lasts seconds.
        auto transferUnderWay = [&] { return download ? log.count(" download handle: ") == 1 : seen.tryAcquire(); };
        // Checked only after the server is killed and the worker released; leaving the test here
        // would keep the worker blocked.
        const bool underWay = QTest::qWaitFor(transferUnderWay, kRunTimeout);
        own.kill();
        resume.release();
        QVERIFY(underWay);
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, kRunTimeout);
        // The transfer broke off: the big object failed, nothing else changed.
        QCOMPARE(log.count("SYNC_ERROR: "), 1);
        QCOMPARE(localTree(), before);
        // A broken-off download leaves no archive, or (a body cut short that
        // the transfer took for complete) one the extraction refused.
        if (download)
            QVERIFY(!QFileInfo::exists(incoming + "63.zip")
                    || log.count("Cloud sync refuses the archive", QtWarningMsg) == 1);
        // Every description the server kept has its archive.
        QDirIterator it(own.davFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(".json"))
                QVERIFY2(QFileInfo::exists(path.left(path.size() - 5) + ".zip"), qPrintable(path));
        }
    }

    void stalledServerEndsTheRunInsteadOfHoldingIt()
    {
        HttpCaptureServer stalled;
        QVERIFY(stalled.listen());
        // The server takes the connection and the request but sends no answer, so only the
        // client's own time limit can end the wait.
        stalled.setDefaultReply(CannedReply::failing(CannedReply::Fault::NoReply));
        Helper::getInstance()->setSetting("CloudSync/AddressFTP",
                                          stalled.host() + ":" + QString::number(stalled.port()));
        Rig rig;
        // 300 milliseconds keep the test short; the run has to end by this limit, far below that
        // of run().
        rig.cloud->getWorker()->setTransferTimeout(300);
        rig.addKit(0x71);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        QCOMPARE(rig.cloud->getStateString(), QString("Cloud idle"));
        QCOMPARE(log.count("Cloud sync ends: the root folder", QtWarningMsg), 1);
        // The root listing is the first request. After it fails there is no second attempt and no
        // category is tried.
        QCOMPARE(stalled.requestCount(), 1);
    }

    void autoSyncDuringARunIsIgnored()
    {
        Rig rig;
        for (quint64 id = 1; id <= 3; ++id)
            rig.addKit(id);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QSignalSpy complete(rig.cloud.get(), &CloudSync::syncComplete);
        rig.cloud->autoSync();
        // Sent right after the first, so it meets a worker that has a run in hand.
        rig.cloud->autoSync();
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, kRunTimeout);
        QCOMPARE(log.count("request ignored"), 1);
        // The prefix alone would match each listing of the run. The exact pattern leaves the root,
        // which is listed once per run.
        QCOMPARE(matching("PROPFIND /").filter(QRegularExpression("^PROPFIND /$")).size(), 1);
    }

    // The host becomes an argument of the ping program: a leading dash would be read as an option,
    // a blank could bring in a second argument, and a slash does not belong in a host name.
    void unsafeHostIsNotPinged_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("option") << "-f127.0.0.1";
        QTest::newRow("blank") << "127.0.0.1 -f";
        QTest::newRow("slash") << "127.0.0.1/x";
    }
    void unsafeHostIsNotPinged()
    {
        QFETCH(QString, host);
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", host);
        Rig rig;
        LogCapture log;
        QSignalSpy online(rig.cloud.get(), &CloudSync::onlineChanged);
        rig.cloud->setEnabled(true);
        QTRY_COMPARE(log.count("is not pinged", QtWarningMsg), 1);
        // Without a ping there is no answer, so the facade stays offline and reports no change.
        QCOMPARE(online.count(), 0);
        QVERIFY(!rig.cloud->getOnline());
    }

    void plainHttpWarnsAndNeverLogsTheCredentials()
    {
        // Declared outside the block, so it also catches what is logged while the rig is taken
        // down.
        LogCapture log;
        {
            Rig rig;
            rig.addKit(0x8);
            QVERIFY(makeReady(rig));
            QVERIFY(run(rig));
            QVERIFY(rig.cloud->getProgress() >= 0.0);
        }
        QVERIFY(log.count("travel unencrypted", QtWarningMsg) >= 1);
        // The whole log is searched, at each level, for both the password and the user name.
        for (QString line : log.lines()) {
            line.remove(rootPath()); // the temporary tree's name holds the same word
            QVERIFY2(!line.contains(LoopbackWebDavServer::password()), qPrintable(line));
            QVERIFY2(!line.contains(LoopbackWebDavServer::user()), qPrintable(line));
        }
    }

    // The facade goes while its worker's thread is busy, and that thread is
    // told to end before it comes back to its loop: the worker still goes.
    void workerOfAFacadeGoneWhileItsThreadEndsIsLostNot()
    {
        Rig rig;
        // Becomes null by itself when the worker is destroyed, which is what the last check relies
        // on.
        QPointer<CloudSyncWorker> worker = rig.cloud->getWorker();
        QSemaphore entered;
        QSemaphore release;
        QMetaObject::invokeMethod(
            worker.data(),
            [&] {
                entered.release();
                release.acquire();
            },
            Qt::QueuedConnection);
        // Returns once the worker's thread is inside the lambda, so it is certainly busy when the
        // facade goes.
        entered.acquire();
        rig.cloud.reset();
        // Asked to end before it is released, so the loop finishes without another normal round in
        // which a posted deletion would be handled.
        rig.thread.quit();
        release.release();
        QVERIFY(rig.thread.wait(20000));
        QVERIFY(worker.isNull());
    }

    void uploadCountsOnlyWithA2xxAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("302 found") << 302 << "server answered 302 Found (a redirect to";
        QTest::newRow("307 temporary redirect") << 307 << "server answered 307 Temporary Redirect (a redirect to";
        QTest::newRow("500") << 500 << "server answered 500 Internal Server Error";
        QTest::newRow("507") << 507 << "server answered 507 Insufficient Storage";
    }
    // The object fails with the answer named, the redirect is not followed
    // and its description is never sent after a refused archive.
    void uploadCountsOnlyWithA2xxAnswer()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        FaultDav dav;
        dav.session = session;
        // Takes the uploads alone; listings fall through to the server's standard answers, so the
        // run gets as far as its first PUT.
        dav.answer = [&](const CapturedRequest& request, const QString&, CannedReply& reply) {
            if (request.method != "PUT")
                return false;
            reply = CannedReply::withStatus(status, "refused");
            // The target lies on the same server, so a client that followed the redirect would
            // leave an "elsewhere" line in the request list.
            if (status / 100 == 3)
                reply.withHeader("Location", dav.http.baseUrl().toUtf8() + "/elsewhere/taken.zip");
            return true;
        };
        QVERIFY(dav.start());
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", dav.http.host() + ":" + QString::number(dav.http.port()));
        Rig rig;
        rig.addKit(0x71);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        const QStringList sent = dav.requests();
        // The single PUT is the archive. A description sent after it would make two and would name
        // an archive that the server does not have.
        QCOMPARE(sent.filter("PUT").size(), 1);
        QVERIFY2(sent.contains("PUT /" + session + "/Kits/71.zip"), qPrintable(sent.join('\n')));
        QVERIFY2(sent.filter("elsewhere").isEmpty(), qPrintable(sent.join('\n')));
        // The reasons of the redirect rows stop before the target address, which changes with the
        // port, so the text is matched as a part of the line.
        QCOMPARE(log.count("Cloud sync of 71 failed: upload of 71.zip: " + reason, QtWarningMsg), 1);
        QTRY_COMPARE(rig.cloud->getLastSyncFailed(), 1);
        QCOMPARE(rig.cloud->getLastSyncSynced(), 0);
        QVERIFY2(rig.cloud->getLastSyncSummary().contains(": 1 of 1 failed: " + reason),
                 qPrintable(rig.cloud->getLastSyncSummary()));
    }

    void oversizedAnswersAreStoppedAsTheyArrive_data()
    {
        QTest::addColumn<QString>("endlessPath"); // relative to the session
        QTest::addColumn<QString>("reason");
        QTest::newRow("listing") << "" << "the listing is longer than 1048576 bytes";
        // A local kit whose description never ends.
        QTest::newRow("description") << "Kits/72.json" << "its remote description could not be fetched";
        // A remote-only kit, its archive listed with 1000 bytes.
        QTest::newRow("archive") << "Kits/73.zip" << "the server sent more than 66536 bytes";
    }
    // The endless body is cut off long before its end, the object or run
    // fails with the reason and no temporary file stays behind.
    void oversizedAnswersAreStoppedAsTheyArrive()
    {
        QFETCH(QString, endlessPath);
        QFETCH(QString, reason);
        // The server stops padding at 48 MiB. Reaching that would mean the client read on to the
        // end instead of breaking off.
        constexpr qint64 kCap = 48 * 1024 * 1024;
        // 1024 * 1024 is the 1048576 named in the reason of the listing row.
        Helper::getInstance()->setSetting("CloudSync/MaxListingBytes", 1024 * 1024);
        FaultDav dav;
        dav.session = session;
        // The sizes are left out except for the archive, listed with 1000 bytes. Its limit in the
        // expected reason is 66536, the listed 1000 plus 65536.
        if (endlessPath == "Kits/72.json")
            dav.kitFiles = {{"72.json", -1}};
        else if (endlessPath == "Kits/73.zip")
            dav.kitFiles = {{"73.json", -1}, {"73.zip", 1000}};
        // Serves as a proper description of kit 73, so that row gets past the description and on
        // to the archive.
        const QByteArray remoteDescription =
            description(0x73, quint64(QDateTime::currentDateTime().addSecs(3600).toSecsSinceEpoch()));
        dav.answer = [&](const CapturedRequest& request, const QString& path, CannedReply& reply) {
            // An empty path selects the listing of the root; otherwise just the GET of the named
            // file runs without end.
            const bool endless = endlessPath.isEmpty() ? request.method == "PROPFIND" && path == "/"
                                                       : request.method == "GET" && path == "/" + session + "/" + endlessPath;
            if (endless) {
                reply = CannedReply::withStatus(endlessPath.isEmpty() ? 207 : 200, "<!-- padding -->",
                                                endlessPath.isEmpty() ? "application/xml" : "application/octet-stream");
                reply.fault = CannedReply::Fault::Endless;
                reply.endlessCap = kCap;
                return true;
            }
            // Comes after the endless case, so 72.json does not get this proper answer in its own
            // row.
            if (request.method == "GET" && path.endsWith(".json")) {
                reply = CannedReply::ok(remoteDescription, "application/json");
                return true;
            }
            return false;
        };
        QVERIFY(dav.start());
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", dav.http.host() + ":" + QString::number(dav.http.port()));
        Rig rig;
        // Only this row has a local kit. Without one, kit 73 exists on the server alone and has to
        // be downloaded.
        if (endlessPath == "Kits/72.json")
            rig.addKit(0x72);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        QTRY_VERIFY(!rig.cloud->getLastSyncSummary().isEmpty());
        QVERIFY2(rig.cloud->getLastSyncSummary().contains(reason), qPrintable(rig.cloud->getLastSyncSummary()));
        QVERIFY(rig.cloud->getLastSyncHasFailures());
        // Together with the next check: padding was really sent, and it was broken off before the
        // cap.
        QVERIFY(dav.http.endlessBytesSent() > 0);
        QVERIFY2(!dav.http.endlessCapReached(), qPrintable(QString::number(dav.http.endlessBytesSent())));
        // A partly written archive or description must not remain here, where it could be taken
        // for a complete download.
        const QStringList incoming = filesBelow(QueltoHelper::getInstance()->getCloudSyncInDir());
        QVERIFY2(incoming.filter(".zip").isEmpty() && incoming.filter("72.json").isEmpty(),
                 qPrintable(incoming.join('\n')));
    }

    void failedPingNeitherStopsNorHoldsARun()
    {
        // "ping" fails here as it does where the server drops ICMP.
        QTemporaryDir bin;
        QVERIFY(writeFile(bin.path() + "/ping", "#!/bin/sh\nexit 1\n"));
        QVERIFY(QFile::setPermissions(bin.path() + "/ping", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // Put in front, so the script is found before the system's ping.
        qputenv("PATH", bin.path().toUtf8() + ":" + path);
        Rig rig;
        rig.addKit(0x74);
        LogCapture log;
        rig.cloud->setEnabled(true);
        QTRY_VERIFY(log.count("Cloud ping of") >= 1);
        // The ping was started by now and the next is an hour away, so the real search path can
        // return before the checks.
        qputenv("PATH", path);
        QVERIFY(!rig.cloud->getOnline());
        // Offline and yet the run goes through: the ping informs the display, while being switched
        // on is what a run needs.
        QVERIFY(run(rig));
        QCOMPARE(log.count("not ready"), 0);
        // A ping without answer is an ordinary case, so it must not appear as a warning.
        QCOMPARE(log.warningsAndWorse().filter("ping").size(), 0);
        QVERIFY2(requests().contains("PUT /" + session + "/Kits/74.zip"), qPrintable(requests().join('\n')));
        QTRY_COMPARE(rig.cloud->getLastSyncSynced(), 1);
    }

    void replacedLocalDataIsKeptAndNamed()
    {
        Rig rig;
        {
            Measurement remote(nullptr, 0x5e);
            remote.setLabel("from the cloud");
            remote.saveToDisk();
            const QString folder = QueltoHelper::getInstance()->getDataPath() + "5e";
            QDir().mkpath(folder);
            QVERIFY(writeFile(folder + "/track.nxt", "remote samples"));
            QVERIFY(putStaged(&remote, "Data"));
            QVERIFY(remote.eraseFromDisk());
        }
        const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
        // The remote copy gets both a high state and a later time, so it wins by either rule and
        // replaces the local one.
        QVERIFY(putRemote("Data/5e.json", description(0x5e, quint64(later.toSecsSinceEpoch()), 9)));
        rig.addMeasurement(0x5e, "local samples");
        const QString record = QueltoHelper::getInstance()->getDataPath() + "5e.nxm";
        // Read before the run, to compare with the copy set aside after the download has taken its
        // place.
        const QByteArray localRecord = readFile(record);
        QVERIFY(!localRecord.isEmpty());

        QVERIFY(makeReady(rig));
        QVERIFY(run(rig));
        QCOMPARE(readFile(QueltoHelper::getInstance()->getDataPath() + "5e/track.nxt"), QByteArray("remote samples"));
        const QString keptRoot = Helper::getInstance()->getBasePath() + "CloudSync/Replaced/";
        const QStringList kept = QDir(keptRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(kept.size(), 1);
        // The folder is named by the id, then eight and six digits, so copies of the same
        // measurement set aside at different times stay apart.
        QVERIFY2(QRegularExpression("^5e-\\d{8}-\\d{6}$").match(kept.first()).hasMatch(), qPrintable(kept.first()));
        const QString folder = keptRoot + kept.first() + "/";
        QCOMPARE(readFile(folder + "5e/track.nxt"), QByteArray("local samples"));
        // addMeasurement() writes the data twice into this file; it shows that sub-folders are
        // kept as well.
        QCOMPARE(readFile(folder + "5e/sub/chunk.nxtc"), QByteArray("local sampleslocal samples"));
        QCOMPARE(readFile(folder + "5e.nxm"), localRecord);
        // Compared with its closing slash, in exactly the form that the summary shows to the user.
        QTRY_COMPARE(rig.cloud->getLastSyncReplacedFolders(), QStringList{folder});
        QVERIFY2(rig.cloud->getLastSyncSummary().contains(folder), qPrintable(rig.cloud->getLastSyncSummary()));
    }

    // A place sits beside the kits but is no kit: it is not offered. A kit
    // whose staging fails leaves no description to be sent or found later.
    void placeIsLeftOutAndFailedStagingLeavesNoDescription()
    {
        Rig rig;
        auto* place = new DecaPlace(0x77);
        place->setParent(&rig.holder);
        rig.kits.addKit(place);
        TestKit* broken = rig.addKit(0x76);
        // The kit stays in the model but has no file, so staging it fails.
        QVERIFY(QFile::remove(broken->getAbsoluteFileName()));
        // Has a higher id than the broken kit, so its upload shows that the run goes on after the
        // failure.
        rig.addKit(0x78);
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        const QStringList sent = requests();
        QVERIFY2(sent.filter("/Kits/77").isEmpty() && sent.filter("PUT /" + session + "/Kits/76").isEmpty(),
                 qPrintable(sent.join('\n')));
        QVERIFY2(sent.contains("PUT /" + session + "/Kits/78.zip"), qPrintable(sent.join('\n')));
        const QStringList outgoing = filesBelow(QueltoHelper::getInstance()->getCloudSyncOutDir());
        QVERIFY2(outgoing.filter("77.").isEmpty() && outgoing.filter("76.").isEmpty(), qPrintable(outgoing.join('\n')));
        // Kit 76 failed and kit 78 was synced. The place appears in neither count, as it was not
        // offered at all.
        QTRY_COMPARE(rig.cloud->getLastSyncFailed(), 1);
        QCOMPARE(rig.cloud->getLastSyncSynced(), 1);
        QCOMPARE(rig.cloud->getLastSyncReasons().keys(), QStringList{"disk"});
    }

    void lastRunOutcomeIsKeptForTheScreens_data()
    {
        QTest::addColumn<QString>("kind"); // webdav, proxy507, refused, tls
        QTest::addColumn<QString>("summary"); // after "Last sync hh:mm"
        QTest::addColumn<QString>("reasonKind");
        QTest::newRow("success") << "webdav" << ": 1 synced" << "";
        QTest::newRow("507 from the proxy") << "proxy507" << ": 1 of 1 failed: server answered 507 Insufficient Storage"
                                            << "server";
        QTest::newRow("refused connection") << "refused" << " failed: Connection refused" << "network";
        QTest::newRow("TLS refusal") << "tls" << " failed: certificate refused: " << "certificate";
    }
    void lastRunOutcomeIsKeptForTheScreens()
    {
        QFETCH(QString, kind);
        QFETCH(QString, summary);
        QFETCH(QString, reasonKind);
        FaultDav dav;
        dav.session = session;
        // Refuses uploads alone, so the listings succeed and the failure belongs to the one kit,
        // not to the run. In the rows that do not start this server it has no effect.
        dav.answer = [](const CapturedRequest& request, const QString&, CannedReply& reply) {
            if (request.method != "PUT")
                return false;
            reply = CannedReply::withStatus(507, "full");
            return true;
        };
        QTemporaryDir tlsFolder;
        TestCertificates certificates;
        quint16 port = server->port();
        if (kind == "proxy507") {
            QVERIFY(dav.start());
            port = dav.http.port();
        } else if (kind == "refused") {
            // Listening briefly yields a free port. The socket closes at the end of this branch,
            // so connections to that port are refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        } else if (kind == "tls") {
            QVERIFY(certificates.make(tlsFolder.path()));
            // Sets the handler without start(), which would open the port in plain HTTP.
            dav.install();
            QVERIFY(dav.http.listenTls(certificates.certificatePath(), certificates.keyPath()));
            port = dav.http.port();
            Helper::getInstance()->setSetting("CloudSync/UseHTTPS", true);
        }
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", "127.0.0.1:" + QString::number(port));
        Rig rig;
        rig.addKit(0x75);
        QSignalSpy changed(rig.cloud.get(), &CloudSync::lastSyncSummaryChanged);
        QVERIFY(rig.cloud->getLastSyncSummary().isEmpty());
        QVERIFY(makeReady(rig));
        LogCapture log;
        QVERIFY(run(rig));
        // The text is published once, at the end of the run, and not step by step.
        QTRY_COMPARE(changed.count(), 1);
        const QString text = rig.cloud->getLastSyncSummary();
        QVERIFY2(QRegularExpression("^Last sync \\d\\d:\\d\\d").match(text).hasMatch(), qPrintable(text));
        // The time varies, so the first 15 characters, the length of "Last sync 00:00", are
        // skipped and the row's text is compared from there.
        QVERIFY2(text.mid(QString("Last sync 00:00").size()).startsWith(summary), qPrintable(text));
        QCOMPARE(rig.cloud->getLastSyncHasFailures(), !reasonKind.isEmpty());
        const QVariantMap reasons = rig.cloud->getLastSyncReasons();
        // The map is keyed by the kind of failure and stays empty after a good run.
        QCOMPARE(reasons.keys(), reasonKind.isEmpty() ? QStringList() : QStringList{reasonKind});
        // A failed run is a warning in the log, a good one is not.
        QCOMPARE(log.count("Last sync ", QtWarningMsg), reasonKind.isEmpty() ? 0 : 1);
    }

    void facadeReadsAreSafeDuringARun()
    {
        Rig rig;
        // Four measurements of 200000 bytes keep the worker busy for a while; ids 0x101 to 0x104
        // are filled with the letters b to e.
        for (quint64 id = 1; id <= 4; ++id)
            rig.addMeasurement(0x100 + id, QByteArray(200000, char('a' + id)));
        QVERIFY(makeReady(rig));
        LogCapture log;
        QSignalSpy complete(rig.cloud.get(), &CloudSync::syncComplete);
        rig.cloud->autoSync();
        int reads = 0;
        // Calls the getters on this thread while the worker changes the values on its own. The
        // bound keeps the loop finite; the wait below covers a run that lasts longer.
        while (complete.count() == 0 && reads < 2000) {
            rig.cloud->getOnline();
            rig.cloud->getProgress();
            rig.cloud->getStateString();
            rig.cloud->getCategoryString();
            ++reads;
            // The end of the run arrives as a queued signal, so without this the count would stay
            // 0.
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 1, kRunTimeout);
        QVERIFY(log.count("Reporting progress to Gui: ") >= 1);
        // Archive and description for each of the four measurements: the reads did not disturb the
        // run.
        QCOMPARE(matching("PUT").size(), 8);
    }
};

QUELTO_TEST_CLASS(CloudSyncTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CloudSync.moc"
