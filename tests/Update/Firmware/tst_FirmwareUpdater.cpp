// The firmware updater with the real controller routing: simulated devices
// behind pseudo-terminals that the port scan opens as USB links, bootloaders
// simulated on pseudo-terminals listed with the bootloader's USB ids, and
// the update server on loopback over HTTPS (a test CA), its images signed
// with a test key.
#include "support/TryTimeouts.h"
#include "Update/Firmware/FirmwareUpdater.h"

#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/BootloaderSimulator.h"
#include "support/ControllerRig.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/SignedFiles.h"
#include "support/SimulatedDevice.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TestSigningKey.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The twelve digits after the underscore are kServerRevision and the rest before the suffix is the
// device type. The tests build expected texts from both: the number with K2TE appended gives
// 200101120000K2TE, so the name and the constant have to change together.
const QString kImageName = QStringLiteral("QueltoteFirmware_200101120000K2TE.bin");
constexpr quint64 kServerRevision = 200101120000ULL;
// Between two reboot requests of an automatic run.
constexpr int kRebootMs = 300;

// Byte i is the low byte of i * 13 + 5, so an image starts 5, 18, 31. The content depends on the
// position alone: two calls with the same size give equal images, and a shorter image is the
// beginning of a longer one.
QByteArray imageBytes(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 13 + 5) & 0xFF);
    return image;
}

// The edition's firmware folder on the loopback server: files by name, each
// with its signature by the test's key unless the test breaks it.
struct UpdateServer
{
    // The handler captures this, so the object has to stay at the address where it was
    // constructed. The tests keep it as a local variable for the length of one test.
    explicit UpdateServer(const TestSigningKey& key)
        : files(key)
    {
        server.setHandler([this](const CapturedRequest& r) {
            const QByteArray prefix = "/release_ORVEL/K2TE/";
            if (!r.target.startsWith(prefix))
                return CannedReply::withStatus(404);
            return files.reply(r.target.mid(prefix.size()));
        });
    }
    // Dereferences the shared pointer, so it may be called only after initTestCase() has set it
    // and before cleanupTestCase() sets it back to null.
    bool listen() { return listen(*certificates); }
    bool listen(const TestCertificates& tls)
    {
        // The settings are written after the server listens. When listening fails they keep their
        // old values and the caller's QVERIFY stops the test.
        if (!server.listenTls(tls.certificatePath(), tls.keyPath()))
            return false;
        return configure();
    }
    bool listenPlain() { return server.listen() && configure(); }
    // Points the updater at this server. The branch written here is the first part of the prefix
    // the handler expects, so a change to one needs the same change to the other.
    bool configure()
    {
        writeRawSetting("Updater/FirmwareUrl", server.baseUrl() + "/");
        writeRawSetting("Updater/RemoteBranch", "release_ORVEL");
        return true;
    }
    int requestsFor(const QByteArray& name) const
    {
        // The slash in front of the name makes this a match on the whole last path part. A request
        // for the same name with .minisig appended ends differently and is not counted, so the
        // result is the number of fetches of the file itself.
        int n = 0;
        for (const CapturedRequest& r : server.requests())
            n += r.target.endsWith("/" + name) ? 1 : 0;
        return n;
    }
    HttpCaptureServer server;
    SignedFiles files;
    // Does not own the certificates: it points at a member of the test class, which creates them
    // once for all tests.
    static const TestCertificates* certificates;
};
const TestCertificates* UpdateServer::certificates = nullptr;

// Looks the device up in the rig's device manager. The result can be null, which addDevice() uses
// to tell that the manager does not know the serial.
QueltoteDevice* record(quint64 serial)
{
    return ControllerRig::instance().devices()->getDeviceBySerial(serial);
}

} // namespace

// Runs a FirmwareUpdater against simulated devices, bootloaders and an update server. A typical
// test fills the server, adds devices with addDevice(), starts an updater from makeUpdater(),
// waits for the reboot request, disconnects the device and plugs in a BootloaderSimulator with the
// same serial. After the transfer it hangs up the bootloader and adds the device again, which lets
// the run end. The outcome is read from the progressFwUpdate signals and from what the simulators
// recorded.
class FirmwareUpdaterTest : public QObject
{
    Q_OBJECT

    ControllerRig* rig = nullptr;
    // Shared by the updater, which gets it in makeUpdater(), and the bootloader simulators, which
    // is how a simulator that is plugged in becomes visible to the run. init() replaces it, so a
    // test starts with a list of its own.
    std::shared_ptr<ListedSerialPorts> ports;
    std::unique_ptr<QTemporaryDir> portDir;
    // Counts up through all tests and is not reset between them, so serials are not reused by
    // accident. The fixed serials ending in FF01 and FF02 in the manual tests lie far above the
    // values the counter reaches.
    quint64 nextSerial = 0x00C0FFEE00000100ULL;

    QHash<quint64, SimulatedDevice*> simulated; // the latest one per serial

    QTemporaryDir certificateDir;
    TestCertificates certificates;
    // Held by pointer because the CA exists only once initTestCase() has made the certificates,
    // and because cleanupTestCase() ends the trust at a chosen moment.
    std::unique_ptr<ScopedTrustedCa> trustedCa;
    // Signs what the tests serve or pick as good files. It is the key that trustedKey makes
    // acceptable, so a file signed by any other TestSigningKey counts as signed by a stranger.
    TestSigningKey key;
    std::unique_ptr<ScopedTrustedKey> trustedKey;

    // Returns the serial, or 0 when the device could not be added, so callers compare the result
    // with 0. Without a serial the next free one is taken. Passing the serial of a disconnected
    // device plays its return after flashing, usually with the new firmware text.
    quint64 addDevice(const QString& firmware, quint64 serial = 0)
    {
        if (serial == 0)
            serial = ++nextSerial;
        SimulatedDevice* device = rig->addUsbDevice(serial);
        if (device == nullptr || record(serial) == nullptr)
            return 0;
        // A device that returns under its old serial replaces the earlier entry, so rebootsSeen()
        // then counts the requests of the new simulator and starts from zero.
        simulated.insert(serial, device);
        device->firmware = firmware;
        // The manager's record is set as well as the simulator, so the updater finds the revision
        // there without waiting for the device to report it.
        record(serial)->setFirmware(firmware);
        return serial;
    }

    // Reboot requests into the bootloader (code 1) the device received.
    int rebootsSeen(quint64 serial)
    {
        // An unknown serial gives null here and a count of 0, the same as a device that was never
        // asked.
        SimulatedDevice* device = simulated.value(serial);
        if (device == nullptr)
            return 0;
        int n = 0;
        // A request counts when its payload holds the byte 1 at any position. Reboot requests with
        // other codes are left out.
        for (const SimulatedDevice::Request& r : device->requests("<Reboot>"))
            n += r.payload.contains(char(1)) ? 1 : 0;
        return n;
    }

    // Starts a run as the screen would and waits two reboot intervals (and
    // many polls): the run fails at once, the device gets no reboot request
    // and its bootloader no byte. Empty when so, otherwise what happened.
    QString startFlashesNothing(FirmwareUpdater& updater, quint64 serial, const BootloaderSimulator& loader)
    {
        // The spy has to exist before start(), since the failure is reported from inside that
        // call.
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater.setEnabled(true);
        updater.start();
        // Evaluated before control returns to the event loop. A single signal at this point proves
        // that start() itself refused the run, not a timer later on.
        const bool failedAtOnce = progress.count() == 1 && progress.at(0).at(0).toString() == "Update failed";
        // Keeps the event loop running for 600 ms, so that a reboot request or a query that was
        // wrongly scheduled has time to show up in the checks below.
        QTest::qWait(2 * kRebootMs);
        updater.setEnabled(false);
        if (!failedAtOnce)
            return QStringLiteral("the run did not fail at once");
        if (rebootsSeen(serial) != 0)
            return QStringLiteral("the device was asked to reboot");
        // Commands and frames are both checked: a serial query alone would already mean that the
        // updater had opened the port.
        if (!loader.record().commands.isEmpty() || !loader.record().frames.isEmpty())
            return QStringLiteral("the bootloader received bytes");
        return QString();
    }

    // Uses the port list that init() made for the current test. Tests that need other deadlines
    // call the setters again before start().
    std::unique_ptr<FirmwareUpdater> makeUpdater()
    {
        auto updater = std::make_unique<FirmwareUpdater>(rig->devices(), rig->measurements());
        updater->setPortEnumerator(ports);
        // The last value is the time between two reboot requests. Tests wait in multiples of
        // kRebootMs and derive their earliest allowed times from it, so it must be the same
        // constant.
        updater->setTimerIntervals(20, 10, kRebootMs);
        updater->setTransferTimeouts(100, 10, 2000, 10);
        updater->setBootloaderWaitTimeout(5000);
        return updater;
    }

private slots:
    void initTestCase()
    {
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        QString why;
        // The certificates come first: the server pointer, the trusted CA and each TLS listen
        // depend on them. A failure ends the function here with the reason in the message.
        QVERIFY2(certificates.make(certificateDir.path(), &why), qPrintable(why));
        UpdateServer::certificates = &certificates;
        trustedCa = std::make_unique<ScopedTrustedCa>(certificates.ca());
        trustedKey = std::make_unique<ScopedTrustedKey>(key);
        QVERIFY(trustedKey->ok());
    }

    void cleanupTestCase()
    {
        // Taken down in the reverse order of initTestCase(), while the certificates and the key
        // they were built from still exist.
        trustedKey.reset();
        trustedCa.reset();
        UpdateServer::certificates = nullptr;
    }

    void init()
    {
        // Tests change these two settings and leave them changed: countsUpdatableDevices() can end
        // with app 4 and plainHttpOnlyWhenAllowed() with http allowed. Writing them here makes
        // each test independent of the one before.
        writeRawSetting("selectedApp", 0);
        writeRawSetting("Updater/AllowInsecureHttp", false);
        ports = std::make_shared<ListedSerialPorts>();
        portDir = std::make_unique<QTemporaryDir>();
        // Every test downloads into a firmware folder of its own making.
        QDir(QueltoHelper::getInstance()->getFirmwarePath()).removeRecursively();
    }

    void cleanup()
    {
        // The map holds plain pointers to the rig's simulators, so it is emptied together with the
        // reset and no entry is carried into the next test.
        rig->reset();
        simulated.clear();
        // Objects released with deleteLater() normally wait for the event loop. Delivering those
        // events now destroys them before the next test sets up its own ports and devices.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void downloadsIndexAndImage_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<bool>("serveImage");
        QTest::addColumn<bool>("result");
        QTest::addColumn<quint64>("revision");
        QTest::addColumn<int>("imageRequests");
        // The first line ends in CR LF and the last in LF, so the row also covers both line
        // endings. The older image is listed first, which makes the last line the one to take.
        const QByteArray two = "QueltoteFirmware_190101120000K2TE.bin\r\n" + kImageName.toLatin1() + "\n";
        // A fixed formula instead of random bytes, so a failure can be repeated. The largest
        // product, 1048575 * 131, is about 137 million and fits an int.
        QByteArray garbage(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 131 + i / 7) & 0xFF);
        // clang-format off
        QTest::newRow("newest is the last line") << two << true  << true  << kServerRevision << 1;
        // The revision is read from the index, so it stays known when the image cannot be fetched.
        // The download as a whole still fails, after one request for the image.
        QTest::newRow("image missing on server") << two << false << false << kServerRevision << 1;
        QTest::newRow("empty index")             << QByteArray() << true << false << quint64(0) << 0;
        // The name would lead out of the firmware folder. It has to be rejected before a request
        // is made, and the test also looks for the file it would have created.
        QTest::newRow("path in the index")       << QByteArray("../../evil") << true << false << quint64(0) << 0;
        QTest::newRow("other type in the index") << QByteArray("QueltoteFirmware_200101120000K2TF.bin") << true << false << quint64(0) << 0;
        // Ten digits where the accepted names have twelve; type and suffix are right, so the
        // length of the revision alone decides.
        QTest::newRow("short revision")          << QByteArray("QueltoteFirmware_2001011200K2TE.bin") << true << false << quint64(0) << 0;
        QTest::newRow("1 MiB of garbage")        << garbage << true << false << quint64(0) << 0;
        // clang-format on
    }
    void downloadsIndexAndImage()
    {
        QFETCH(QByteArray, index);
        QFETCH(bool, serveImage);
        QFETCH(bool, result);
        QFETCH(quint64, revision);
        QFETCH(int, imageRequests);
        UpdateServer server(key);
        QVERIFY(server.listen());
        server.files.insert("index.txt", index);
        const QByteArray image = imageBytes(1000);
        if (serveImage)
            server.files.insert(kImageName.toLatin1(), image);
        auto updater = makeUpdater();
        // The call returns when the download is over, so the results can be compared at once
        // without waiting for a signal.
        QCOMPARE(updater->downloadLatestFirmware(), result);
        QCOMPARE(updater->getCurrentFwRevision(), revision);
        // The type is appended even when no revision is known: 0 then gives the text 0K2TE.
        QCOMPARE(updater->getUpdateRevision(), QString::number(revision) + "K2TE");
        const QString folder = QueltoHelper::getInstance()->getFirmwarePath();
        // An index with a good signature is kept on disk even when it names nothing usable, as in
        // the garbage row. An index that fails its signature is not, see
        // unsignedOrForgedIndexIsNeverRead().
        QCOMPARE(readFile(folder + "index.txt"), index);
        QCOMPARE(server.requestsFor(kImageName.toLatin1()), imageRequests);
        QCOMPARE(QFileInfo::exists(folder + kImageName), result);
        if (result)
            QCOMPARE(readFile(folder + kImageName), image);
        QVERIFY(!QFileInfo::exists(folder + "../../evil"));
        QFile::remove(folder + kImageName);
    }

    void refusesAnEmptyOrOversizedImage_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        // 1048577 bytes, one more than the limit.
        QTest::newRow("over 1 MiB") << 1024 * 1024 + 1;
    }
    void refusesAnEmptyOrOversizedImage()
    {
        QFETCH(int, size);
        UpdateServer server(key);
        QVERIFY(server.listen());
        server.files.insert("index.txt", kImageName.toLatin1());
        // The file is stored with a valid signature like any other, so the refusal can only come
        // from its size.
        server.files.insert(kImageName.toLatin1(), QByteArray(size, 'i'));
        auto updater = makeUpdater();
        QVERIFY(!updater->downloadLatestFirmware());
        QVERIFY(!QFileInfo::exists(QueltoHelper::getInstance()->getFirmwarePath() + kImageName));
    }

    void countsUpdatableDevices_data()
    {
        // The count column is the number of devices the updater offers to flash, and text is what
        // it reports as the server's version. The rows cover the two conditions for a device to
        // count: its type must be that of the edition and its revision must differ from the
        // server's.
        QTest::addColumn<QStringList>("firmwares");
        QTest::addColumn<int>("app");
        QTest::addColumn<bool>("revisionKnown");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("older and newer count")  << QStringList{"190101120000K2TE", "210101120000K2TE"} << 0 << true  << 2 << "200101120000K2TE";
        QTest::newRow("same revision")          << QStringList{"200101120000K2TE"}                     << 0 << true  << 0 << "200101120000K2TE";
        // The second device carries the server's digits with another type, the first an older
        // revision of a wrong type. Neither may be offered this image.
        QTest::newRow("other type never")       << QStringList{"190101120000K2TF", "200101120000K6TG"} << 0 << true  << 0 << "200101120000K2TE";
        // The x keeps the revision from being read as a number, but the type fits. Such a device
        // counts as updatable, since it cannot be shown to run the server's version.
        QTest::newRow("unreadable revision")    << QStringList{"19x101120000K2TE"}                     << 0 << true  << 1 << "200101120000K2TE";
        // An empty index leaves the revision at 0. No device is offered an update then, however
        // old its firmware is.
        QTest::newRow("no server revision")     << QStringList{"190101120000K2TE"}                     << 0 << false << 0 << "0";
        QTest::newRow("edition without type")   << QStringList{"190101120000K2TE"}                     << 4 << true  << 0 << "NONE";
        // clang-format on
    }
    void countsUpdatableDevices()
    {
        QFETCH(QStringList, firmwares);
        QFETCH(int, app);
        QFETCH(bool, revisionKnown);
        QFETCH(int, count);
        QFETCH(QString, text);
        UpdateServer server(key);
        QVERIFY(server.listen());
        server.files.insert("index.txt", revisionKnown ? kImageName.toLatin1() : QByteArray());
        server.files.insert(kImageName.toLatin1(), imageBytes(10));
        QList<quint64> serials;
        for (const QString& firmware : firmwares) {
            serials << addDevice(firmware);
            QVERIFY(serials.last() != 0);
        }
        auto updater = makeUpdater();
        // The result is not checked here because the row without a server revision expects the
        // download to fail.
        updater->downloadLatestFirmware();
        // The edition is switched after the download on purpose. The server revision is therefore
        // known in the row with app 4, and its count of 0 comes from the edition having no type.
        writeRawSetting("selectedApp", app);
        QSignalSpy reported(NotificationHub::instance(), &NotificationHub::updatableDevices);
        updater->checkUpdatableDevices();
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.at(0).at(0).toInt(), count);
        QCOMPARE(reported.at(0).at(1).toString(), text);
        QCOMPARE(updater->getDevicesAutomaticUpdate().size(), count);
    }

    void acceptsOnlyBinFilesAsManualImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("asUrl");
        QTest::addColumn<bool>("accepted");
        // clang-format off
        QTest::newRow("fw.bin")           << "fw.bin"    << true  << false << true;
        QTest::newRow("fw.bin as URL")    << "fw.bin"    << true  << true  << true;
        // The name may hold one dot only, and the suffix is compared with its case, so fw.BIN is
        // refused as well.
        QTest::newRow("two dots")         << "fw.v2.bin" << true  << false << false;
        QTest::newRow("upper-case suffix") << "fw.BIN"   << true  << false << false;
        QTest::newRow("missing file")     << "gone.bin"  << false << false << false;
        // clang-format on
    }
    void acceptsOnlyBinFilesAsManualImage()
    {
        QFETCH(QString, name);
        QFETCH(bool, create);
        QFETCH(bool, asUrl);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (create) {
            QVERIFY(writeFile(path, "image"));
            // Signed, so that a refusal in this test is due to the name or the missing file and
            // not to the signature.
            QVERIFY(key.signFile(path));
        }
        // A marker value: if a rejected file still changed the setting, the comparison below would
        // show it.
        writeRawSetting("LastManualFirmwarePath", "unchanged");
        auto updater = makeUpdater();
        LogCapture log;
        QCOMPARE(updater->setManualUpdateFile(asUrl ? QUrl::fromLocalFile(path).toString() : path), accepted);
        // The setting remembers the folder of the accepted file, not the file. The refusal message
        // likewise names the folder.
        QCOMPARE(readRawSetting("LastManualFirmwarePath").toString(), accepted ? dir.path() : QString("unchanged"));
        QCOMPARE(log.count(QStringLiteral("File not valid. Aborting firmware update... ") + dir.path()),
                 accepted ? 0 : 1);
    }

    // Three devices are rebooted in order, each one's bootloader is flashed
    // with the server image, and the run ends once all are back. A fourth
    // bootloader, of a device outside the run, is asked its serial only.
    void automaticRunFlashesEveryDevice()
    {
        UpdateServer server(key);
        QVERIFY(server.listen());
        const QByteArray image = imageBytes(2000);
        server.files.insert("index.txt", kImageName.toLatin1());
        server.files.insert(kImageName.toLatin1(), image);
        QList<quint64> serials;
        for (int i = 0; i < 3; ++i) {
            serials << addDevice(QStringLiteral("190101120000K2TE"));
            QVERIFY(serials.last() != 0);
        }
        // Plugged in before the run starts and belonging to no device of the rig, so the updater
        // meets its port during the run and has to tell it apart by its serial.
        BootloaderSimulator stranger(0x0BADC0DE, ports, portDir->path());
        QVERIFY(stranger.plugIn());

        auto updater = makeUpdater();
        QVERIFY(updater->downloadLatestFirmware());
        updater->checkUpdatableDevices();
        QList<quint64> found = updater->getDevicesAutomaticUpdate();
        // addDevice() hands out rising serials, so sorting the found list makes it comparable
        // whatever order the manager uses. The unsorted list is fetched again below because the
        // order matters from there on.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, serials);
        // Rebooted in the order the device manager lists them.
        serials = updater->getDevicesAutomaticUpdate();
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        // When each device took its reboot request, on the test's clock.
        QElapsedTimer clock;
        // -1 stands for a request that has not arrived, as 0 would be a valid time.
        QList<qint64> rebootedAt{-1, -1, -1};
        QObject stamping; // the stamps go with this test
        for (int k = 0; k < 3; ++k) {
            // The context object lives in the test's thread, so the lambda runs there even when
            // the device emits from its own thread, and rebootedAt needs no lock. A stamp can be
            // later than the real arrival but not earlier, which suits the lower bound checked
            // below.
            connect(simulated.value(serials[k]), &SimulatedDevice::accepted, &stamping,
                    [&, k](const QByteArray& tag, const QByteArray& payload) {
                        if (tag == "<Reboot>" && payload.contains(char(1)) && rebootedAt[k] < 0)
                            rebootedAt[k] = clock.elapsed();
                    });
        }
        updater->setEnabled(true);
        // Started before start(), so the measured times cannot come out shorter than the intervals
        // the updater waited.
        clock.start();
        updater->start();
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_UPDATING);

        // Held by pointer so that a growing vector does not move a simulator that is running, and
        // kept until the end because the records are read after all transfers.
        std::vector<std::unique_ptr<BootloaderSimulator>> loaders;
        for (int k = 0; k < 3; ++k) {
            // The reboot request reaches the device: the device leaves its
            // link and its bootloader shows up.
            QVERIFY(QTest::qWaitFor([&] { return rebootedAt[k] >= 0; }, 10000));
            QVERIFY(rig->disconnect(serials[k]));
            loaders.push_back(std::make_unique<BootloaderSimulator>(serials[k], ports, portDir->path()));
            QVERIFY(loaders.back()->plugIn());
        }
        // One reboot per interval, in the order of the list: no device is
        // asked before its own interval has passed. The arrival order of two
        // devices is not compared: requests wait for the controller's tick,
        // and a tick delayed past an interval on a loaded machine sends two
        // at once, to devices that take them on threads of their own.
        const QString stamps = QStringLiteral("%1 %2 %3").arg(rebootedAt[0]).arg(rebootedAt[1]).arg(rebootedAt[2]);
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(rebootsSeen(serials[k]), 1);
            // The earliest allowed times are 270, 540 and 810 ms: one, two and three intervals
            // less a tenth, which leaves room for timers that fire slightly early.
            QVERIFY2(rebootedAt[k] >= (k + 1) * kRebootMs * 9 / 10, qPrintable(stamps));
        }
        for (auto& loader : loaders)
            QTRY_VERIFY_WITH_TIMEOUT(loader->record().resetAnswered, 30000);
        // Every image has been sent and every bootloader reset, but no device has come back yet,
        // so the run must still be open.
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_REBOOTING);
        for (int k = 0; k < 3; ++k) {
            // Only the length of the image is compared, so bytes recorded beyond its end do not
            // matter.
            QCOMPARE(loaders[k]->record().image.left(image.size()), image);
            loaders[k]->hangUp();
            QVERIFY(addDevice(QStringLiteral("200101120000K2TE"), serials[k]) != 0);
        }
        // A progress of exactly 1.0 marks the end of a run, failed or not, so the text and
        // lastRunFailed() are checked as well.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 10000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update done"));
        QVERIFY(!updater->lastRunFailed());
        // The third value counts transfers: 3 here, while a run whose bootloader never gave its
        // serial ends with 0.
        QCOMPARE(progress.last().at(2).toDouble(), 3.0);
        // Leaves out the last signal, which is the end. The ones before stay at 0.99 or below,
        // with a small allowance for rounding, so a listener can rely on 1.0 meaning that the run
        // is over.
        for (int i = 0; i + 1 < progress.size(); ++i) {
            QVERIFY(progress.at(i).at(1).toDouble() <= 0.99 + 1e-6);
            QVERIFY(progress.at(i).at(0).toString().startsWith("Update in progress: "));
        }
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        QCOMPARE(updater->numberOfTransfers(), 0);
        // The stranger's serial is not in the run: asked, never flashed.
        QCOMPARE(stranger.record().commands, QByteArray("s"));
        QVERIFY(stranger.record().frames.isEmpty());
        updater->setEnabled(false);
    }

    // A missing image left a run that could never end, and the screen that
    // cannot close before it does.
    void missingImageLeftTheRunOpenForEver()
    {
        UpdateServer server(key);
        QVERIFY(server.listen());
        // Only the index is stored. The revision becomes known and the device is offered, yet
        // there is no image to flash.
        server.files.insert("index.txt", kImageName.toLatin1());
        const quint64 serial = addDevice(QStringLiteral("190101120000K2TE"));
        QVERIFY(serial != 0);
        auto updater = makeUpdater();
        QVERIFY(!updater->downloadLatestFirmware());
        updater->checkUpdatableDevices();
        QCOMPARE(updater->getDevicesAutomaticUpdate().size(), 1);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        // The end reads like a success's (progress 1): the screen asks the
        // updater when the end is reported.
        QList<bool> failedWhenReported;
        QObject watching;
        // Asks the updater from inside the signal, as a screen would. The failure flag therefore
        // has to be set before the end is reported; setting it afterwards would record false here.
        connect(NotificationHub::instance(), &NotificationHub::progressFwUpdate, &watching,
                [&] { failedWhenReported << updater->lastRunFailed(); });
        LogCapture log;
        updater->start();
        // Counted right after start(), so the run ended inside the call and does not depend on a
        // later timer.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Update failed"));
        QCOMPARE(progress.at(0).at(1).toDouble(), 1.0);
        QCOMPARE(failedWhenReported, QList<bool>{true});
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        QCOMPARE(log.count(QStringLiteral("No usable firmware image"), QtWarningMsg), 1);
        QTest::qWait(2 * kRebootMs); // two reboot intervals: nothing is sent
        QCOMPARE(rebootsSeen(serial), 0);
    }

    // A bootloader that does not take part held the run in its update phase.
    void silentBootloaderHeldTheRunForEver_data()
    {
        QTest::addColumn<bool>("answersSerial");
        QTest::addColumn<int>("transfers");
        // The two rows stop the run at different points. In the first the bootloader is never
        // matched to the device, so no transfer begins; in the second it gives its serial and a
        // transfer starts, but it never gets ready.
        QTest::newRow("no serial, no transfer") << false << 0;
        QTest::newRow("transfer never ready") << true << 1;
    }
    void silentBootloaderHeldTheRunForEver()
    {
        QFETCH(bool, answersSerial);
        QFETCH(int, transfers);
        UpdateServer server(key);
        QVERIFY(server.listen());
        server.files.insert("index.txt", kImageName.toLatin1());
        server.files.insert(kImageName.toLatin1(), imageBytes(500));
        const quint64 serial = addDevice(QStringLiteral("190101120000K2TE"));
        QVERIFY(serial != 0);
        auto updater = makeUpdater();
        // Lower than the 5000 and 2000 set by makeUpdater(), so the run gives up sooner. The test
        // expects it to end by itself well within the 20 seconds allowed below.
        updater->setBootloaderWaitTimeout(1500);
        updater->setTransferTimeouts(100, 10, 500, 10);
        QVERIFY(updater->downloadLatestFirmware());
        updater->checkUpdatableDevices();
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->setEnabled(true);
        updater->start();
        QVERIFY(QTest::qWaitFor([&] { return rebootsSeen(serial) > 0; }, 10000));
        QVERIFY(rig->disconnect(serial));
        BootloaderSimulator loader(serial, ports, portDir->path());
        // Set before plugIn(), so the very first query already meets this behaviour.
        loader.change([&](BootloaderBehaviour& b) {
            b.answerSerial = answersSerial;
            b.readyAfterQueries = 1000000;
        });
        QVERIFY(loader.plugIn());
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 20000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update failed"));
        QVERIFY(updater->lastRunFailed());
        QCOMPARE(progress.last().at(2).toDouble(), double(transfers));
        QCOMPARE(updater->getCurrentTask(), FirmwareUpdater::UPDATER_IDLE);
        // The transfer that never got ready has to be taken down with the run, not left holding
        // the port.
        QCOMPARE(updater->numberOfTransfers(), 0);
        updater->setEnabled(false);
    }

    // A bootloader still starting up when its port shows up hears the
    // first serial query late or not at all. The run took its port up once
    // and then waited out its deadline, failed, while the device sat in
    // its bootloader: it is asked again until it answers.
    void slowBootloaderIsAskedAgain_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("queries");
        // With two queries ignored the third is the first to be answered, which makes three in
        // all.
        QTest::newRow("first two queries unheard") << 2 << 0 << 3;
        // The first answer takes 600 ms, longer than the updater waits before it asks again. The
        // second query is answered without delay, so two are expected.
        QTest::newRow("first answer after the wait") << 0 << 600 << 2;
    }
    void slowBootloaderIsAskedAgain()
    {
        QFETCH(int, ignored);
        QFETCH(int, lateMs);
        QFETCH(int, queries);
        UpdateServer server(key);
        QVERIFY(server.listen());
        const QByteArray image = imageBytes(600);
        server.files.insert("index.txt", kImageName.toLatin1());
        server.files.insert(kImageName.toLatin1(), image);
        const quint64 serial = addDevice(QStringLiteral("190101120000K2TE"));
        QVERIFY(serial != 0);
        auto updater = makeUpdater();
        // Long enough that the deadline does not end the run while the queries are being repeated.
        updater->setBootloaderWaitTimeout(20000);
        QVERIFY(updater->downloadLatestFirmware());
        updater->checkUpdatableDevices();
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->setEnabled(true);
        updater->start();
        QVERIFY(QTest::qWaitFor([&] { return rebootsSeen(serial) > 0; }, 10000));
        QVERIFY(rig->disconnect(serial));
        BootloaderSimulator loader(serial, ports, portDir->path());
        loader.change([&](BootloaderBehaviour& b) {
            b.ignoreSerialQueries = ignored;
            // Delays one answer at most; with a delay of 0 no answer is late.
            b.lateSerialAnswers = lateMs > 0 ? 1 : 0;
            b.serialAnswerDelayMs = lateMs;
        });
        QVERIFY(loader.plugIn());
        // Also stops waiting when the updater is idle again. A run that gave up is then reported
        // at once with its last text and the number of queries, instead of after the full 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            loader.record().resetAnswered || updater->getCurrentTask() == FirmwareUpdater::UPDATER_IDLE, 30000);
        QVERIFY2(loader.record().resetAnswered,
                 qPrintable(QStringLiteral("run ended: %1, asked %2 times")
                                .arg(progress.isEmpty() ? QString() : progress.last().at(0).toString())
                                .arg(loader.record().commands.count('s'))));
        QCOMPARE(loader.record().image.left(image.size()), image);
        // Asked until it answered, then no more.
        QCOMPARE(loader.record().commands.count('s'), queries);
        loader.hangUp();
        QVERIFY(addDevice(QStringLiteral("200101120000K2TE"), serial) != 0);
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 10000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update done"));
        QVERIFY(!updater->lastRunFailed());
        QCOMPARE(progress.last().at(2).toDouble(), 1.0);
        updater->setEnabled(false);
    }

    // One image fits one device type: manual mode rebooted every device.
    void manualRunRebootedDevicesOfEveryType()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("fw.bin");
        QVERIFY(writeFile(file, imageBytes(300)));
        QVERIFY(key.signFile(file));
        const quint64 ours = addDevice(QStringLiteral("190101120000K2TE"));
        const quint64 other = addDevice(QStringLiteral("190101120000K2TF"));
        QVERIFY(ours != 0 && other != 0);
        auto updater = makeUpdater();
        // No bootloader will appear in this test, so a short wait brings the failed end quickly.
        updater->setBootloaderWaitTimeout(300);
        QVERIFY(updater->setManualUpdateFile(QUrl::fromLocalFile(file).toString()));
        updater->setAutomatic(false);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->setEnabled(true);
        updater->start();
        // Read directly after start(), before any request has gone out. The name fw.bin holds no
        // type, so the selection cannot come from the file name as it could with a server image.
        QCOMPARE(updater->getDevicesUpdating(), QList<quint64>{ours});
        QVERIFY(QTest::qWaitFor([&] { return rebootsSeen(ours) > 0; }, 10000));
        // Nobody plays the bootloader: the run ends failed after its wait.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 10000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update failed"));
        // Checked after the end of the run, so a late request to the other device would be seen as
        // well.
        QCOMPARE(rebootsSeen(other), 0);
        updater->setEnabled(false);
    }

    // Manual mode flashes a bootloader that is there when the run starts,
    // without asking its serial, and ends when the device is back.
    void manualRunFlashesABootloaderAlreadyPresent()
    {
        QTemporaryDir dir;
        const QByteArray image = imageBytes(700);
        const QString file = dir.filePath("fw.bin");
        QVERIFY(writeFile(file, image));
        QVERIFY(key.signFile(file));
        // There is no device with this serial in the rig at the start: the bootloader is the only
        // thing to work on, and nothing has to be rebooted first.
        BootloaderSimulator loader(0x00C0FFEE0000FF01ULL, ports, portDir->path());
        QVERIFY(loader.plugIn());
        auto updater = makeUpdater();
        QVERIFY(updater->setManualUpdateFile(file));
        updater->setAutomatic(false);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->setEnabled(true);
        updater->start();
        QTRY_VERIFY_WITH_TIMEOUT(loader.record().resetAnswered, 20000);
        QCOMPARE(loader.record().image.left(image.size()), image);
        QVERIFY(!loader.record().commands.contains('s'));
        loader.hangUp();
        // The device comes back under the bootloader's serial. Until it does the run stays open,
        // although the transfer is finished.
        QVERIFY(addDevice(QStringLiteral("200101120000K2TE"), 0x00C0FFEE0000FF01ULL) != 0);
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 10000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update done"));
        QCOMPARE(progress.last().at(2).toDouble(), 1.0);
        updater->setEnabled(false);
    }

    // An image was flashed as the server gave it: whoever answered in the
    // server's name wrote the devices' firmware.
    void unsignedOrForgedImageIsNeverFlashed_data()
    {
        QTest::addColumn<QString>("fault");
        QStringList faults = SignedFiles::faults();
        // This case is not a fault of the server: the download is good and the file is altered
        // afterwards. It is therefore kept away from setFault() and has its own branch below.
        faults << QStringLiteral("changed on disk");
        for (const QString& fault : faults)
            QTest::newRow(qPrintable(fault)) << fault;
    }
    void unsignedOrForgedImageIsNeverFlashed()
    {
        QFETCH(QString, fault);
        UpdateServer server(key);
        QVERIFY(server.listen());
        const QByteArray name = kImageName.toLatin1();
        const QByteArray image = imageBytes(900);
        server.files.insert("index.txt", name);
        server.files.insert(name, image);
        if (fault != "changed on disk")
            server.files.setFault(name, fault);
        const quint64 serial = addDevice(QStringLiteral("190101120000K2TE"));
        QVERIFY(serial != 0);
        // The device's bootloader is there already: it must hear nothing.
        BootloaderSimulator loader(serial, ports, portDir->path());
        QVERIFY(loader.plugIn());
        auto updater = makeUpdater();
        const QString folder = QueltoHelper::getInstance()->getFirmwarePath();
        const QString refusal = "Update refused: the signature of " + kImageName + " does not match";
        LogCapture log;
        if (fault == "changed on disk") {
            QVERIFY(updater->downloadLatestFirmware());
            QVERIFY(updater->refusalReason().isEmpty());
            // Same length as the image, with the first four bytes replaced and the signature file
            // left as it was. Only a check of the content can notice the difference.
            QVERIFY(writeFile(folder + kImageName, imageBytes(900).replace(0, 4, "EVIL")));
            updater->checkUpdatableDevices();
            // The device is still offered, because counting compares revisions and does not look
            // into the image. The refusal has to come from start().
            QCOMPARE(updater->getDevicesAutomaticUpdate(), QList<quint64>{serial});
        } else {
            QSignalSpy refused(updater.get(), &FirmwareUpdater::refusalReasonChanged);
            QVERIFY(!updater->downloadLatestFirmware());
            QCOMPARE(updater->refusalReason(), refusal);
            QCOMPARE(refused.count(), 1);
            QVERIFY(!QFileInfo::exists(folder + kImageName));
            // Neither the image nor its signature may stay behind, or a later start could find
            // them on disk.
            QVERIFY(!QFileInfo::exists(folder + kImageName + ".minisig"));
            // Nothing is offered.
            QSignalSpy reported(NotificationHub::instance(), &NotificationHub::updatableDevices);
            updater->checkUpdatableDevices();
            QCOMPARE(reported.count(), 1);
            QCOMPARE(reported.at(0).at(0).toInt(), 0);
            // A refused image also withdraws the revision, and the report reads as if the server
            // had named none. An image that is merely missing keeps it, see
            // downloadsIndexAndImage().
            QCOMPARE(reported.at(0).at(1).toString(), QStringLiteral("0"));
        }
        // Taken before the start: a refused download has logged its reason by now, while the file
        // changed on disk has not been checked again yet.
        QVERIFY(log.count(refusal, QtWarningMsg) == (fault == "changed on disk" ? 0 : 1));

        // A start anyway (the screen offers none) flashes nothing.
        QCOMPARE(startFlashesNothing(*updater, serial, loader), QString());
        QVERIFY(updater->lastRunFailed());
        // Shows that the signature is verified again when the run starts and not just after the
        // download.
        if (fault == "changed on disk")
            QCOMPARE(updater->refusalReason(), refusal);
    }

    // The index was read unsigned: a server could name another image, an
    // older one among them, and the devices were flashed back to it.
    void unsignedOrForgedIndexIsNeverRead_data()
    {
        QTest::addColumn<QString>("fault");
        // The control row: the same setup with an untouched index must be accepted, which shows
        // that the other rows fail for their signature.
        QTest::newRow("good") << "good";
        QTest::newRow("missing signature") << "unsigned";
        QTest::newRow("wrong key") << "another key";
        QTest::newRow("tampered bytes") << "tampered";
    }
    void unsignedOrForgedIndexIsNeverRead()
    {
        QFETCH(QString, fault);
        UpdateServer server(key);
        QVERIFY(server.listen());
        // Both images are the maker's; the forged index names the older one last.
        const QByteArray newest = kImageName.toLatin1();
        const QByteArray older = "QueltoteFirmware_190101120000K2TE.bin";
        server.files.insert(newest, imageBytes(800));
        server.files.insert(older, imageBytes(700));
        const QByteArray index = older + "\n" + newest + "\n";
        // The last line decides which image is taken, so swapping two genuine lines is enough to
        // name the older one.
        const QByteArray forged = newest + "\n" + older + "\n";
        if (fault == "tampered") {
            // The maker's index, its lines swapped on the way.
            server.files.insert("index.txt", index);
            // The signature still belongs to the index stored above while other bytes are sent, so
            // the two no longer match.
            server.files.serveInstead("index.txt", forged);
        } else {
            server.files.insert("index.txt", fault == "good" ? index : forged);
            server.files.setFault("index.txt", fault);
        }
        const bool good = fault == "good";
        // The device already runs the newest image. An older server revision would count as a
        // difference, so reading the forged index would offer this device for flashing.
        const quint64 serial = addDevice(QStringLiteral("200101120000K2TE"));
        QVERIFY(serial != 0);
        BootloaderSimulator loader(serial, ports, portDir->path());
        QVERIFY(loader.plugIn());
        auto updater = makeUpdater();
        const QString folder = QueltoHelper::getInstance()->getFirmwarePath();
        const QString refusal = QStringLiteral("Update refused: the signature of index.txt does not match");
        LogCapture log;
        QCOMPARE(updater->downloadLatestFirmware(), good);
        QCOMPARE(updater->refusalReason(), good ? QString() : refusal);
        QCOMPARE(log.count(refusal, QtWarningMsg), good ? 0 : 1);
        QCOMPARE(updater->getCurrentFwRevision(), good ? kServerRevision : quint64(0));
        // A refused index names nothing that is fetched, and is not kept.
        QCOMPARE(server.requestsFor(older), 0);
        QCOMPARE(server.requestsFor(newest), good ? 1 : 0);
        QCOMPARE(QFileInfo::exists(folder + "index.txt"), good);
        QCOMPARE(QFileInfo::exists(folder + "index.txt.minisig"), good);
        QSignalSpy reported(NotificationHub::instance(), &NotificationHub::updatableDevices);
        updater->checkUpdatableDevices();
        QCOMPARE(reported.count(), 1);
        // The count is 0 in every row for two reasons: with the good index the device is up to
        // date, with a refused one no revision is known. The text below tells them apart.
        QCOMPARE(reported.at(0).at(0).toInt(), 0);
        QCOMPARE(reported.at(0).at(1).toString(), good ? QStringLiteral("200101120000K2TE") : QStringLiteral("0"));

        // A start anyway flashes nothing: the device runs the newest image.
        QCOMPARE(startFlashesNothing(*updater, serial, loader), QString());
    }

    // A file the user picked went to the devices without any check of
    // where it came from.
    void unsignedManualFileIsFlashedOnlyWhenConfirmed_data()
    {
        QTest::addColumn<bool>("signedByAnother");
        QTest::newRow("no signature") << false;
        QTest::newRow("another key's signature") << true;
    }
    void unsignedManualFileIsFlashedOnlyWhenConfirmed()
    {
        QFETCH(bool, signedByAnother);
        QTemporaryDir dir;
        const QByteArray image = imageBytes(500);
        const QString file = dir.filePath("fw.bin");
        QVERIFY(writeFile(file, image));
        // A temporary key that was never made trusted. The signature itself is well formed, but it
        // is not by the maker's key.
        if (signedByAnother)
            QVERIFY(TestSigningKey().signFile(file));
        const QString url = QUrl::fromLocalFile(file).toString();
        constexpr quint64 kSerial = 0x00C0FFEE0000FF02ULL;
        BootloaderSimulator loader(kSerial, ports, portDir->path());
        QVERIFY(loader.plugIn());
        auto updater = makeUpdater();
        QSignalSpy asked(updater.get(), &FirmwareUpdater::unsignedManualFileChanged);
        // The file is refused for now but remembered under the URL it was given as, and the signal
        // lets a screen ask the user about it.
        QVERIFY(!updater->setManualUpdateFile(url));
        QCOMPARE(updater->unsignedManualFile(), url);
        QCOMPARE(asked.count(), 1);
        updater->setAutomatic(false);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressFwUpdate);
        updater->setEnabled(true);
        // Starting without a confirmation has to fail at once and must not use the remembered
        // file.
        updater->start();
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Update failed"));
        QTest::qWait(200);
        QVERIFY(loader.record().frames.isEmpty());

        // Only the file that was asked about can be confirmed.
        QVERIFY(!updater->confirmUnsignedManualFile(QUrl::fromLocalFile(dir.filePath("other.bin")).toString()));
        LogCapture log;
        QVERIFY(updater->confirmUnsignedManualFile(url));
        QVERIFY(updater->unsignedManualFile().isEmpty());
        QVERIFY(log.count("not signed by the maker, as the user confirmed", QtWarningMsg) == 1);
        // The same updater runs again after its failed start, this time with the confirmed file.
        updater->start();
        QTRY_VERIFY_WITH_TIMEOUT(loader.record().resetAnswered, 20000);
        QCOMPARE(loader.record().image.left(image.size()), image);
        loader.hangUp();
        QVERIFY(addDevice(QStringLiteral("200101120000K2TE"), kSerial) != 0);
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(1).toDouble() == 1.0, 10000);
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Update done"));

        // A new choice needs its own confirmation.
        QVERIFY(!updater->setManualUpdateFile(url));
        QCOMPARE(updater->unsignedManualFile(), url);
        updater->setEnabled(false);
    }

    // http was taken like https.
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
        UpdateServer server(key);
        // The index and image are served correctly and signed in both rows, so the outcome depends
        // on the setting alone.
        QVERIFY(server.listenPlain());
        server.files.insert("index.txt", kImageName.toLatin1());
        server.files.insert(kImageName.toLatin1(), imageBytes(100));
        auto updater = makeUpdater();
        LogCapture log;
        QCOMPARE(updater->downloadLatestFirmware(), allowed);
        if (allowed) {
            // At least one, since the warning may be repeated for the several files a download
            // fetches.
            QVERIFY(log.count("Insecure http allowed by Updater/AllowInsecureHttp", QtWarningMsg) >= 1);
            QVERIFY(updater->refusalReason().isEmpty());
        } else {
            QVERIFY2(updater->refusalReason().startsWith("Update refused: only https is accepted for updates: http://"),
                     qPrintable(updater->refusalReason()));
            // No request arrived at all: the scheme is rejected before anything is asked of the
            // server, not after the index has been fetched.
            QCOMPARE(server.server.requestCount(), 0);
        }
    }
};

QUELTO_TEST_CLASS(FirmwareUpdaterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FirmwareUpdater.moc"
