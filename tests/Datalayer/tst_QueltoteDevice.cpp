// The device record: construction, its file, the setters' announcements,
// the computed values, the role from the feature bits, going offline,
// clones and copies, and the last calibration.
#include "support/DeviceRecordWriter.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using Action = std::function<void(QueltoteDevice&)>;

// Plain file names in name order, without their folder, so they can be compared with a literal
// list. A folder that does not exist gives an empty list rather than an error.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Records the announcements of a record in the order they come.
struct Announcements : QObject
{
    // One entry per signal. Recorder and device live in the same thread, so the slots run directly
    // inside each emit and the order here is the order of emission.
    QStringList seen;
    // The recorder is the context object of every connection, so they all end with it. Signals
    // sent before it is built are not in the list, which is why tests create it after their setup.
    explicit Announcements(QueltoteDevice* d)
    {
        connect(d, &Storable::volatileChanged, this, [this] { seen << "volatile"; });
        connect(d, &Storable::persistentChanged, this, [this] { seen << "persistent"; });
        connect(d, &QueltoteDevice::connected, this, [this] { seen << "connected"; });
        connect(d, &QueltoteDevice::disconnected, this, [this] { seen << "disconnected"; });
        connect(d, &QueltoteDevice::deviceIdle, this, [this] { seen << "idle"; });
        connect(d, &QueltoteDevice::deviceRunning, this, [this] { seen << "running"; });
        // The state goes in as its number, so a row can expect "state 5" and also name values the
        // enum has no name for.
        connect(d, &QueltoteDevice::newDeviceState, this,
                [this](QueltoteDevice::DeviceState s) { seen << QStringLiteral("state %1").arg(int(s)); });
    }
};

} // namespace

} // namespace QUELTO_TEST_FILE
// This specialises a Qt template and therefore has to stand at global scope, so the namespace is
// closed before it and opened again after. Without it, Action could not be the type of a test data
// column.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Action)
namespace QUELTO_TEST_FILE {

class QueltoteDeviceTest : public QObject
{
    Q_OBJECT
    QString devices;

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the record files of an earlier one.
    void init()
    {
        // The folder name is appended without a separator, so the session path has to end with a
        // slash.
        devices = freshSession() + QStringLiteral("Devices/");
        // With app 0 the feature bits leave the role alone, as the role rows below show. Tests
        // that need the role derived from them write another app number first.
        writeRawSetting(QStringLiteral("selectedApp"), 0);
    }

    void initialValues()
    {
        // The default constructor gives serial 0, and a record with serial 0 is not saved, so this
        // test leaves no file behind.
        QueltoteDevice d;
        QCOMPARE(d.getUsbConnected(), false);
        QCOMPARE(d.getBtConnected(), false);
        QCOMPARE(d.getWifiConnected(), false);
        QCOMPARE(d.getBtAddressString(), QStringLiteral("-"));
        QCOMPARE(d.getUsbPort(), QStringLiteral("-"));
        QCOMPARE(d.getFirmware(), QStringLiteral("0"));
        QCOMPARE(d.getDeviceLabel(), QStringLiteral("-"));
        QCOMPARE(d.getHeartRateDeviceLabel(), QStringLiteral("-"));
        QCOMPARE(d.getHeartRateBtAddress(), QStringLiteral("-"));
        QCOMPARE(d.getDecaNID(), quint64(0));
        QCOMPARE(d.getDecaEUI(), quint64(0));
        QCOMPARE(d.getDeviceRole(), quint8(0));
        QCOMPARE(d.getDeviceFeatures(), quint64(0));
        QCOMPARE(d.getDevicePosition(), quint8(0));
        QCOMPARE(d.getDeviceLocation(), QVector3D(0, 0, 0));
        QVERIFY(!d.getLastCalibration().isValid());
        QCOMPARE(d.getState(), QueltoteDevice::STATE_NOT_CONNECTED);
        QCOMPARE(d.getStateString(), QStringLiteral("Not Connected"));
        QCOMPARE(d.getSerial(), quint64(0));
        // The battery does not start at zero like the other readings but at 4000.
        QCOMPARE(d.getBatVoltage(), quint16(4000));
        QCOMPARE(d.getMemoryLevel(), quint8(0));
        QCOMPARE(d.getWifiLinkQuality(), qint8(0));
        QCOMPARE(d.getPingTime(), 0.0);
        QCOMPARE(d.getIsCharging(), false);
        QCOMPARE(d.getChargingCurrent(), quint8(0));
        QCOMPARE(d.getOnline(), false);
        QCOMPARE(d.getId(), quint64(0));
        QCOMPARE(d.entityName(), QStringLiteral("Device"));
        QCOMPARE(d.fileEnding(), QStringLiteral("nxd"));
        QCOMPARE(d.StorageShortName(), QStringLiteral("Devices/"));
        QCOMPARE(d.storagePath(), devices);
    }

    // The label is built from the last four hex digits of the serial, while the file name takes
    // the whole serial: 0x12345abcd gives "Queltote abcd" but "12345abcd_-.nxd". In the address
    // part of the file name the colon is dropped and the blank becomes an underscore, so "0a:1b
    // 2c" ends up as "0a1b_2c".
    void constructionWithSerial_data()
    {
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("file"); // empty: none
        // clang-format off
        QTest::newRow("171") << quint64(171) << "-" << "Queltote ab" << "ab_-.nxd";
        QTest::newRow("hex ends in abcd") << quint64(0x12345abcd) << "-" << "Queltote abcd" << "12345abcd_-.nxd";
        QTest::newRow("address with separators and blanks")
            << quint64(0x1f) << "0a:1b 2c" << "Queltote 1f" << "1f_0a1b_2c.nxd";
        // Serial 0 means the device is not identified yet: the label stays "-" and no file is
        // made, even though an address is given.
        QTest::newRow("serial 0") << quint64(0) << "a1b2" << "-" << "";
        // clang-format on
    }

    void constructionWithSerial()
    {
        QFETCH(quint64, serial);
        QFETCH(QString, address);
        QFETCH(QString, label);
        QFETCH(QString, file);
        QueltoteDevice d(serial, address);
        QCOMPARE(d.getSerial(), serial);
        QCOMPARE(d.getId(), serial);
        QCOMPARE(d.getDeviceLabel(), label);
        // The display name is the bare serial in hex, without padding or prefix: 171 shows as
        // "ab".
        QCOMPARE(d.displayName(), QString::number(serial, 16));
        // Nothing has been saved explicitly at this point, so a file found here was written by the
        // constructor itself.
        QCOMPARE(filesIn(devices), file.isEmpty() ? QStringList() : QStringList{file});
        if (file.isEmpty())
            QVERIFY(!d.saveToDisk());
    }

    // The file name is made of serial and address, so changing either has to remove the file under
    // the old name as well as write the new one. Comparing the whole folder with a single name
    // checks both halves.
    void addressAndSerialMoveTheFile()
    {
        QueltoteDevice d(0xab, QStringLiteral("-"));
        QCOMPARE(filesIn(devices), QStringList{"ab_-.nxd"});
        d.setBtAddress(QStringLiteral("a1b2c3"));
        QCOMPARE(filesIn(devices), QStringList{"ab_a1b2c3.nxd"});
        d.setSerial(0xcd);
        QCOMPARE(filesIn(devices), QStringList{"cd_a1b2c3.nxd"});
        QCOMPARE(d.getId(), quint64(0xab)); // the stored-object id stays

        // A record can also get its address before its serial. It stays off the disk until
        // setSerial gives it a usable name, and that call then writes the first file.
        QueltoteDevice fresh(0, QStringLiteral("ffee"));
        QVERIFY(!fresh.saveToDisk());
        // The one file counted here is still cd_a1b2c3.nxd of the first device.
        QCOMPARE(filesIn(devices).size(), 1);
        fresh.setSerial(0x12);
        QVERIFY(filesIn(devices).contains("12_ffee.nxd"));
    }

    // The action of each row runs twice with the same argument. One announcement therefore means
    // that the setter compares with the value it holds and ignores a repeat; two mean that it acts
    // on each call. In these rows the persistent changes write the file and the volatile ones do
    // not.
    void announcements_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QStringList>("announced"); // after the action was done twice
        QTest::addColumn<bool>("writesFile");

        const QStringList p1{"persistent"}, p2{"persistent", "persistent"};
        const QStringList v1{"volatile"}, v2{"volatile", "volatile"};
        // The parameter type turns each lambda into an Action. A lambda streamed directly into the
        // row would have its own unnamed type, which does not match the column.
        auto row = [](const char* name, Action a, const QStringList& announced, bool writes) {
            QTest::newRow(name) << a << announced << writes;
        };
        // clang-format off
        row("setDeviceLabel acts always", [](QueltoteDevice& d) { d.setDeviceLabel("x"); }, p2, true);
        row("setDevicePosition acts always", [](QueltoteDevice& d) { d.setDevicePosition(3); }, p2, true);
        row("setLastCalibration acts always",
            [](QueltoteDevice& d) { d.setLastCalibration(QDateTime::fromSecsSinceEpoch(5)); }, p2, true);
        row("setDeviceRole", [](QueltoteDevice& d) { d.setDeviceRole(1); }, p1, true);
        row("setFirmware", [](QueltoteDevice& d) { d.setFirmware("180227103500M6TG"); }, p1, true);
        row("setDecaNID", [](QueltoteDevice& d) { d.setDecaNID(7); }, p1, true);
        row("setDecaEUI", [](QueltoteDevice& d) { d.setDecaEUI(7); }, p1, true);
        row("setUsbPort", [](QueltoteDevice& d) { d.setUsbPort("ttyACM0"); }, p1, true);
        row("setDeviceLocation", [](QueltoteDevice& d) { d.setDeviceLocation(1, 2, 3); }, v1, false);
        // NaN is not equal to itself, so the comparison with the old location finds a difference
        // on the repeat too.
        row("setDeviceLocation with NaN always counts",
            [](QueltoteDevice& d) { d.setDeviceLocation(NAN, 2, 3); }, v2, false);
        // Only "volatile" is expected because app 0 keeps the role. A role changed by the feature
        // bits would be a persistent change.
        row("setFeatures", [](QueltoteDevice& d) { d.setFeatures(0x30); }, v1, false);
        row("setUsbConnected", [](QueltoteDevice& d) { d.setUsbConnected(true); }, v1, false);
        row("setBtConnected", [](QueltoteDevice& d) { d.setBtConnected(true); }, v1, false);
        row("setWifiConnected", [](QueltoteDevice& d) { d.setWifiConnected(true); }, v1, false);
        row("setBatVoltage", [](QueltoteDevice& d) { d.setBatVoltage(3700); }, v1, false);
        row("setMemoryLevel", [](QueltoteDevice& d) { d.setMemoryLevel(12); }, v1, false);
        // The address works out to level 50. The first call changes the level from 0, and the
        // second finds 50 already there.
        row("calcMemoryLevel", [](QueltoteDevice& d) { d.calcMemoryLevel(0x01000000); }, v1, false);
        row("setIsCharging", [](QueltoteDevice& d) { d.setIsCharging(true); }, v1, false);
        // The device is not charging, so the getter would return 0 after both calls. That the
        // repeat stays silent shows that the setter compares with the stored number and not with
        // what the getter shows. The same holds for the Wi-Fi link quality in the next row.
        row("setChargingCurrent", [](QueltoteDevice& d) { d.setChargingCurrent(9); }, v1, false);
        row("newWifiLinkQuality", [](QueltoteDevice& d) { d.newWifiLinkQuality(-40); }, v1, false);
        row("newPingTime", [](QueltoteDevice& d) { d.newPingTime(12.5); }, v1, false);
        row("newPingTime with NaN always counts", [](QueltoteDevice& d) { d.newPingTime(NAN); }, v2, false);
        // A state change sends the general announcement first and the state after it. Paused has
        // no signal of its own among those recorded, unlike idle and running.
        row("setState to paused", [](QueltoteDevice& d) { d.setState(QueltoteDevice::STATE_PAUSED); },
            QStringList{"volatile", "state 5"}, false);
        row("setOnline", [](QueltoteDevice& d) { d.setOnline(true); }, QStringList{"volatile", "connected"}, false);
        // clang-format on
    }

    void announcements()
    {
        QFETCH(Action, action);
        QFETCH(QStringList, announced);
        QFETCH(bool, writesFile);
        QueltoteDevice d(0xab, QStringLiteral("-"));
        const QString file = d.getAbsoluteFileName();
        // The constructor has already written the file. Removing it means that a file found at the
        // end can only come from the action.
        QVERIFY(QFile::remove(file));
        // Attached after construction, so the list holds only what the two calls announce.
        Announcements seen(&d);
        action(d);
        action(d);
        QCOMPARE(seen.seen, announced);
        QCOMPARE(QFileInfo::exists(file), writesFile);
    }

    // States 2 and 4 have a signal of their own, which comes between the general announcement and
    // newDeviceState. Each row is a real change, since a new device starts in state 7, not
    // connected.
    void stateSignals_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("announced");
        QTest::newRow("idle") << 2 << QStringList{"volatile", "idle", "state 2"};
        QTest::newRow("running") << 4 << QStringList{"volatile", "running", "state 4"};
        // The number is taken over as it is: a value without a name is still announced, only
        // without a specific signal.
        QTest::newRow("unchecked value 9") << 9 << QStringList{"volatile", "state 9"};
    }

    void stateSignals()
    {
        QFETCH(int, state);
        QFETCH(QStringList, announced);
        QueltoteDevice d;
        Announcements seen(&d);
        d.setState(QueltoteDevice::DeviceState(state));
        QCOMPARE(seen.seen, announced);
    }

    // Going offline also resets the state. A slot on disconnected therefore already finds
    // STATE_NOT_CONNECTED, which is what this order guarantees to its receivers.
    void goingOfflineReportsNotConnectedBeforeDisconnected()
    {
        QueltoteDevice d;
        d.setOnline(true);
        d.setState(QueltoteDevice::STATE_RUNNING);
        Announcements seen(&d);
        QSignalSpy disconnected(&d, &QueltoteDevice::disconnected);
        d.setOnline(false);
        // Two changes are behind the two "volatile" entries, the online flag and the state. State
        // 7 is STATE_NOT_CONNECTED.
        QCOMPARE(seen.seen, (QStringList{"volatile", "volatile", "state 7", "disconnected"}));
        QCOMPARE(disconnected.first().at(0).value<QueltoteDevice*>(), &d);
        QCOMPARE(d.getState(), QueltoteDevice::STATE_NOT_CONNECTED);
    }

    // The first six characters, a dash, then up to four more, all in upper case. Of twelve digits
    // the last two are dropped; nine digits leave only three behind the dash. The initial "-" has
    // nothing behind its first part, so the added dash makes it "--".
    void btIdentification_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("identification");
        // clang-format off
        QTest::newRow("12 digits") << "0a1b2c3d4e5f" << "0A1B2C-3D4E";
        QTest::newRow("9 digits") << "a1b2c3d4e" << "A1B2C3-D4E";
        QTest::newRow("initial") << "-" << "--";
        // clang-format on
    }

    void btIdentification()
    {
        QFETCH(QString, address);
        QFETCH(QString, identification);
        QueltoteDevice d(0, address);
        QCOMPARE(d.getBtIdentificationString(), identification);
    }

    // The short address is one byte of the EUI, chosen by the role. For 0xABCD1234 a tag and a
    // time master take the lowest byte, 0x34, and an anchor takes the one above it, 0x12. A role
    // outside these three gives 0.
    void decaAddress_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("address");
        QTest::newRow("tag") << 0 << 0x34;
        QTest::newRow("anchor") << 1 << 0x12;
        QTest::newRow("time master") << 2 << 0x34;
        QTest::newRow("role 3") << 3 << 0;
    }

    void decaAddress()
    {
        QFETCH(int, role);
        QFETCH(int, address);
        QueltoteDevice d;
        d.setDecaEUI(0xABCD1234);
        d.setDeviceRole(quint8(role));
        QCOMPARE(int(d.getDecaAddress()), address);
    }

    // The address splits into LUN (top byte), block (middle 16 bits) and page (low byte). The
    // level is (LUN * 4096 * 64 + block * 64 + page) * 100 >> 19, cut to 8 bits. LUN 1 alone gives
    // 26214400 >> 19 = 50; with block 4095 and page 63 it is 52428700 >> 19, which rounds down to
    // 99.
    void memoryLevel_data()
    {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("line");
        QTest::newRow("LUN 1, block 0, page 0") << 0x01000000u << 50 << "----got LUN: 1 block: 0 page 0";
        QTest::newRow("LUN 1, block 4095, page 63") << 0x010FFF3Fu << 99 << "----got LUN: 1 block: 4095 page 63";
        QTest::newRow("LUN 0") << 0u << 0 << "----got LUN: 0 block: 0 page 0";
        // 7104121500 >> 19 = 13550, low 8 bits 238; in 32 bits it overflowed.
        QTest::newRow("erased-flash answer would overflow 32 bits")
            << 0xFFFFFFFFu << 238 << "----got LUN: 255 block: 65535 page 255";
        // 81 * 4096 * 64 * 100 = 2123366400 still fits a signed 32-bit int, and LUN 82 would not.
        // Shifted by 19 this is 4050, and its low 8 bits are 210. The expression here is itself
        // computed in int, so it needs the same limit.
        QTest::newRow("largest LUN that fits 32 bits")
            << 0x51000000u << ((81 * 4096 * 64 * 100) >> 19) % 256 << "----got LUN: 81 block: 0 page 0";
    }

    void memoryLevel()
    {
        QFETCH(quint32, address);
        QFETCH(int, level);
        QFETCH(QString, line);
        LogCapture capture;
        QueltoteDevice d;
        // A level other than the initial 0 is set first, so the row that expects 0 proves that the
        // calculation stored it.
        d.setMemoryLevel(77);
        d.calcMemoryLevel(address);
        QCOMPARE(int(d.getMemoryLevel()), level);
        QCOMPARE(capture.count(line), 1);
    }

    // The setters keep the numbers even while Wi-Fi or charging is off; only the getters answer 0.
    // Switching the flag on later brings out the value that was set before.
    void valuesHiddenWhileTheirFlagIsOff()
    {
        QueltoteDevice d;
        d.newWifiLinkQuality(-55);
        d.setChargingCurrent(42);
        QCOMPARE(d.getWifiLinkQuality(), qint8(0));
        QCOMPARE(d.getChargingCurrent(), quint8(0));
        d.setWifiConnected(true);
        d.setIsCharging(true);
        QCOMPARE(d.getWifiLinkQuality(), qint8(-55));
        QCOMPARE(d.getChargingCurrent(), quint8(42));
    }

    // Either of bits 4 and 5 is enough. The last row sets bits 3 and 19 to show that other bits do
    // not count.
    void streaming_data()
    {
        QTest::addColumn<quint64>("features");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("none") << quint64(0) << false;
        QTest::newRow("bit 4 USB") << (quint64(1) << 4) << true;
        QTest::newRow("bit 5 Bluetooth") << (quint64(1) << 5) << true;
        QTest::newRow("other bits") << ((quint64(1) << 19) | 0x8) << false;
    }

    void streaming()
    {
        QFETCH(quint64, features);
        QFETCH(bool, streaming);
        QueltoteDevice d;
        d.setFeatures(features);
        QCOMPARE(d.isStreaming(), streaming);
    }

    // In app 2, bit 28 decides first: with both bits set the device is time master (2), bit 27
    // alone makes it an anchor (1), and neither makes it a tag (0). Apps 0 and 3 leave the role at
    // the 1 the test sets beforehand. 258 is 0x102, whose low 8 bits are 2, so it counts as app 2.
    void roleFromFeatures_data()
    {
        QTest::addColumn<int>("app");
        QTest::addColumn<quint64>("features");
        QTest::addColumn<int>("role");
        const quint64 b27 = quint64(1) << 27, b28 = quint64(1) << 28;
        QTest::newRow("FALDRIN bits 27 and 28: time master") << 2 << (b27 | b28) << 2;
        QTest::newRow("FALDRIN bit 28: time master") << 2 << b28 << 2;
        QTest::newRow("FALDRIN bit 27: anchor") << 2 << b27 << 1;
        QTest::newRow("FALDRIN none: tag") << 2 << quint64(0x10) << 0;
        QTest::newRow("FALDRIN as 258 cut to 8 bits") << 258 << b27 << 1;
        QTest::newRow("ORVEL keeps the role") << 0 << (b27 | b28) << 1;
        QTest::newRow("KOLM keeps the role") << 3 << b27 << 1;
    }

    void roleFromFeatures()
    {
        QFETCH(int, app);
        QFETCH(quint64, features);
        QFETCH(int, role);
        writeRawSetting(QStringLiteral("selectedApp"), app);
        QueltoteDevice d;
        d.setDeviceRole(1);
        QSignalSpy volatileSpy(&d, &Storable::volatileChanged);
        d.setFeatures(features);
        // The repeat brings no new feature bits, so it must not announce again. The count below
        // covers both calls.
        d.setFeatures(features);
        QCOMPARE(int(d.getDeviceRole()), role);
        QCOMPARE(volatileSpy.count(), 1);
    }

    // Every field of the source gets a value that differs from its default, so a field the clone
    // does not take over shows up as the default. The caller owns the clone.
    void cloneCopiesTheListedFieldsOnly()
    {
        QueltoteDevice source(0x1234abcd, QStringLiteral("a1b2c3d4e5f6"));
        source.setUsbPort("ttyACM1");
        source.setUsbConnected(true);
        source.setBtConnected(true);
        source.setWifiConnected(true);
        source.setOnline(true);
        source.setState(QueltoteDevice::STATE_IDLE);
        source.setFirmware("180227103500M6TG");
        source.setBatVoltage(3712);
        source.setMemoryLevel(33);
        source.setIsCharging(true);
        source.setChargingCurrent(17);
        source.setDeviceLabel("Left");
        source.newPingTime(4.5);
        source.setDecaEUI(0x99);
        source.setDecaNID(0x77);
        source.setDeviceRole(1);
        source.setDevicePosition(6);
        source.setDeviceLocation(1, 2, 3);
        source.newWifiLinkQuality(-30);
        source.setFeatures(0xFFFF);
        source.setLastCalibration(QDateTime::currentDateTime());
        // Taken after all setters have run, so a difference at the end could only come from
        // cloning or from reading the clone.
        const QStringList before = filesIn(devices);

        std::unique_ptr<QueltoteDevice> c(source.clone());
        QVERIFY(c->isCopy());
        QCOMPARE(c->getBtAddressString(), source.getBtAddressString());
        QCOMPARE(c->getUsbPort(), QStringLiteral("ttyACM1"));
        QVERIFY(c->getUsbConnected() && c->getBtConnected() && c->getWifiConnected() && c->getOnline());
        QCOMPARE(c->getSerial(), quint64(0x1234abcd));
        QCOMPARE(c->getState(), QueltoteDevice::STATE_IDLE);
        QCOMPARE(c->getFirmware(), QStringLiteral("180227103500M6TG"));
        QCOMPARE(c->getBatVoltage(), quint16(3712));
        QCOMPARE(c->getMemoryLevel(), quint8(33));
        QCOMPARE(c->getIsCharging(), true);
        QCOMPARE(c->getDeviceLabel(), QStringLiteral("Left"));
        QCOMPARE(c->getPingTime(), 4.5);
        QCOMPARE(c->getDecaEUI(), quint64(0x99));
        QCOMPARE(c->getDecaNID(), quint64(0x77));
        QCOMPARE(c->getDeviceRole(), quint8(1));
        QCOMPARE(c->getDevicePosition(), quint8(6));
        QCOMPARE(c->getDeviceLocation(), QVector3D(1, 2, 3));
        QCOMPARE(c->getWifiLinkQuality(), qint8(-30));
        // Not copied.
        QCOMPARE(c->getDeviceFeatures(), quint64(0));
        QVERIFY(!c->getLastCalibration().isValid());
        // The charging flag was copied and is on, so the getter is not hiding a value here: the
        // clone's own current is 0.
        QCOMPARE(c->getChargingCurrent(), quint8(0));
        // The source has its serial as id. The clone has the serial too, but its stored-object id
        // stays 0.
        QCOMPARE(c->getId(), quint64(0));
        QCOMPARE(filesIn(devices), before);
    }

    // The clone takes over the role but not the feature bits, which start at 0. Handing it the
    // source's bits is therefore a change: it announces once and works out the role anew, with the
    // same result.
    void cloneDerivesTheRoleAgainFromTheSourcesFeatures()
    {
        writeRawSetting(QStringLiteral("selectedApp"), 2);
        QueltoteDevice anchor(0x5, QStringLiteral("-"));
        anchor.setFeatures(quint64(1) << 27);
        anchor.setDevicePosition(3);
        std::unique_ptr<QueltoteDevice> c(anchor.clone());
        QCOMPARE(c->getDeviceRole(), quint8(QueltoteDevice::ROLE_ANCHOR));
        QCOMPARE(c->getDevicePosition(), quint8(3));
        QSignalSpy changed(c.get(), &Storable::volatileChanged);
        c->setFeatures(anchor.getDeviceFeatures());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c->getDeviceRole(), quint8(QueltoteDevice::ROLE_ANCHOR));
    }

    // Copies held by kits, places and measurements are often read from old
    // files: a save of theirs overwrote the device's own record, and an
    // address change on one erased it.
    void copiesWouldOverwriteAndEraseTheDeviceRecord()
    {
        QueltoteDevice registry(0xab, QStringLiteral("a1b2c3"));
        // A persistent setter, so the file already contains the firmware when its bytes are kept
        // below for comparison.
        registry.setFirmware("180227103500M6TG");
        const QString file = registry.getAbsoluteFileName();
        const QByteArray original = readFile(file);

        std::unique_ptr<QueltoteDevice> clone(registry.clone());
        QSignalSpy cloneChanged(clone.get(), &Storable::persistentChanged);
        clone->setDevicePosition(QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT);
        clone->setDeviceRole(QueltoteDevice::ROLE_ANCHOR);
        clone->setDeviceLabel("stale");
        QCOMPARE(cloneChanged.count(), 3); // rows still update
        // A copy refuses both calls and reports that with false; its setters change and announce
        // the values in memory only.
        QVERIFY(!clone->saveToDisk());
        QVERIFY(!clone->eraseFromDisk());

        // A copy embedded in a kit record of an older session.
        DeviceRecordFields old;
        old.serial = 0xab;
        old.btAddress = QStringLiteral("a1b2c3");
        old.firmware = QStringLiteral("160101000000K2TE");
        old.label = QStringLiteral("old label");
        QByteArray kitRecord = QByteArray("KIT-HEAD") + deviceRecordBytes(old) + QByteArray("KIT-TAIL");
        QBuffer buffer(&kitRecord);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        Storable::prepareStream(in);
        // Steps over the 8 bytes of "KIT-HEAD", so that the device record starts exactly at the
        // read position, as it would inside a kit.
        in.skipRawData(8);
        QueltoteDevice* embedded = nullptr;
        in >> embedded;
        // The stream operator creates the object and hands it out through the pointer, so the test
        // takes ownership at once.
        std::unique_ptr<QueltoteDevice> copy(embedded);
        QVERIFY(copy && copy->isCopy());
        // On the device's own record these two setters move the file. On a copy they may only
        // change the values, so neither a file named after ffeedd or cd may appear nor the one of
        // ab disappear.
        copy->setBtAddress(QStringLiteral("ffeedd"));
        copy->setSerial(0xcd);
        copy->setDeviceLabel("older");
        QCOMPARE(copy->getBtAddressString(), QStringLiteral("ffeedd"));
        QCOMPARE(copy->getSerial(), quint64(0xcd));

        QCOMPARE(filesIn(devices), QStringList{"ab_a1b2c3.nxd"});
        QCOMPARE(readFile(file), original);

        // The registry's own record still saves.
        registry.setDeviceLabel("new");
        QVERIFY(readFile(file) != original);
        QueltoteDevice reread;
        QVERIFY(reread.loadManualFromDisk(file));
        QCOMPARE(reread.getDeviceLabel(), QStringLiteral("new"));
    }

    void lastCalibrationFromTheNewestCalibrationFile()
    {
        const QString calibration = QueltoHelper::getInstance()->getCalibrationPath();
        QueltoteDevice d(0xab, QStringLiteral("-"));
        const QString file = d.getAbsoluteFileName();

        // No calibration file: the time stays invalid and nothing is written.
        QVERIFY(QFile::remove(file));
        d.updateLastCalibration();
        QVERIFY(!d.getLastCalibration().isValid());
        QVERIFY(!QFileInfo::exists(file));

        CalibrationDataMatrix::calibrationMatrixElipsoid m{};
        // The first two belong to device 0xab. The third belongs to 0x1ab, whose hex serial merely
        // ends in "ab", and it gets the latest time of all, so a match on part of the serial would
        // give the wrong calibration time.
        CalibrationDataMatrix older(0x1, 0xab, m), newer(0x2, 0xab, m), other(0x3, 0x1ab, m);
        QVERIFY(older.saveToDiskImmediate() && newer.saveToDiskImmediate() && other.saveToDiskImmediate());
        const QDateTime oldTime = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime newTime = QDateTime::currentDateTime().addSecs(-60);
        // Setting the time needs an open file. ReadWrite does not truncate it, and nothing is
        // written, so the contents stay as saved.
        auto stamp = [](const QString& path, const QDateTime& t) {
            QFile f(path);
            return f.open(QIODevice::ReadWrite) && f.setFileTime(t, QFileDevice::FileModificationTime);
        };
        // The times are set only after all three files are saved, because saving would put the
        // current time on them again.
        QVERIFY(stamp(older.getAbsoluteFileName(), oldTime));
        QVERIFY(stamp(newer.getAbsoluteFileName(), newTime));
        QVERIFY(stamp(other.getAbsoluteFileName(), QDateTime::currentDateTime()));
        QVERIFY(QDir(calibration).exists());

        QSignalSpy persistent(&d, &Storable::persistentChanged);
        d.updateLastCalibration();
        // Compared in whole seconds, since a file system may not keep the milliseconds of the time
        // it was given.
        QCOMPARE(d.getLastCalibration().toSecsSinceEpoch(), newTime.toSecsSinceEpoch());
        QCOMPARE(persistent.count(), 1);
        QVERIFY(QFileInfo::exists(file)); // the record is written again
        d.updateLastCalibration();
        QCOMPARE(persistent.count(), 1); // unchanged: no second write
    }
};

QUELTO_TEST_CLASS(QueltoteDeviceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoteDevice.moc"
