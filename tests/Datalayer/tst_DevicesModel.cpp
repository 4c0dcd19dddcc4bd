// The devices list model: its 28 roles, lookups by serial, the screens'
// writes, the measurements model of a device and lookups from other threads.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Serials passed to recordingSource(), in call order. init() empties the list, so a test can
// compare the whole of it with its own requests.
QList<quint64> asked;
// Handed out for whatever serial is asked; tests compare its address to see that the model passes
// on the source's own object.
QObject answered;

QObject* recordingSource(MeasurementController*, quint64 serial)
{
    asked << serial;
    return &answered;
}

// Stands for the measurement controller: only its address is passed on.
MeasurementController* fakeController()
{
    // Being static, it gives a non-null address that is the same at each call and valid for the
    // whole run. No controller object lies behind it, so using a member through the pointer would
    // be undefined behaviour.
    static char place;
    return reinterpret_cast<MeasurementController*>(&place);
}

// Owns the records while the model gets raw pointers. A record taken out of the model therefore
// stays alive, so tests can still read it after removeRow() or put it back after clear().
struct Devices
{
    std::vector<std::unique_ptr<QueltoteDevice>> owned;
    // Rows run opposite to the order of the calls: after adding a and then b, b is row 0 and a is
    // row 1.
    QueltoteDevice* add(DevicesModel& model, quint64 serial, const QString& address = QStringLiteral("-"))
    {
        owned.emplace_back(new QueltoteDevice(serial, address));
        model.prependItem(owned.back().get());
        return owned.back().get();
    }
};

} // namespace

class DevicesModelTest : public QObject
{
    Q_OBJECT
    QString devices;

private slots:
    // Qt Test calls this before each test function and, for data-driven ones, before each data
    // row, so no row sees the session or requests of the one before.
    void init()
    {
        devices = freshSession() + QStringLiteral("Devices/");
        asked.clear();
        DevicesModel::setMeasurementsModelSource(&recordingSource);
    }
    // Also called after a failed test. Waiting for the pool keeps a task that is still running
    // from reaching into the next test's session.
    void cleanup()
    {
        DevicesModel::setMeasurementsModelSource(nullptr);
        QThreadPool::globalInstance()->waitForDone();
    }

    void constructionLineAndEraseOnRemove()
    {
        // Must exist before the model, since the line it looks for is written while the model is
        // being constructed.
        LogCapture capture;
        DevicesModel model;
        QVERIFY(capture.contains(QStringLiteral(" In DevicesModel constructor.  pointer: 0x")));
        QCOMPARE(model.parent(), static_cast<QObject*>(nullptr));
        Devices d;
        QueltoteDevice* dev = d.add(model, 0xab);
        // The file is there right after add(), with no explicit save, and removing the row deletes
        // it. The record itself is still owned by d, so its file name can be asked for once more.
        QVERIFY(QFile::exists(dev->getAbsoluteFileName()));
        QVERIFY(model.removeRow(0));
        QVERIFY(!QFile::exists(dev->getAbsoluteFileName()));
    }

    // The ids 257 to 284 are 28, but 277 has no name, which leaves 27. value() gives an empty
    // QByteArray for a missing key, matching the empty entry at index 277 - 257 = 20; dropping
    // that entry would shift the names of all later roles.
    void roleNames()
    {
        DevicesModel model;
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.size(), 27);
        // clang-format off
        const QList<QByteArray> expected{"BtAddress",      "UsbPort",         "BtConnected",      "UsbConnected",
                                         "DevState",       "DevStateString",  "Name",             "Online",
                                         "Firmware",       "BtIdentification", "BatteryVoltage",  "MemoryLevel",
                                         "IsCharging",     "ChargingCurrent", "DeviceLabel",      "DecaNID",
                                         "DecaEUI",        "DeviceFeatures",  "DeviceRole",       "DecaAddress",
                                         QByteArray(),     "DevicePosition",  "DeviceLocation",   "WifiConnected",
                                         "WifiQuality",    "PingTime",        "LastCalib",        "BluetoothEnabled"};
        // clang-format on
        for (int role = 257; role <= 284; ++role)
            QCOMPARE(names.value(role), expected.at(role - 257));
        QCOMPARE(model.columnCount(), 27);
    }

    // Each row pairs a role with the value roleValues() must read back from the record it fills.
    // The type of the variant is part of the expectation, so write quint64 or double where the
    // model returns one.
    void roleValues_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("257 BtAddress") << 257 << QVariant(QStringLiteral("a1b2c3d4e5f6"));
        QTest::newRow("258 UsbPort") << 258 << QVariant(QStringLiteral("ttyACM2"));
        QTest::newRow("259 BtConnected") << 259 << QVariant(true);
        QTest::newRow("260 UsbConnected") << 260 << QVariant(false);
        QTest::newRow("261 DevState") << 261 << QVariant(2);
        QTest::newRow("262 DevStateString") << 262 << QVariant(QStringLiteral("Idle"));
        QTest::newRow("263 Name") << 263 << QVariant(QStringLiteral("1234abcd"));
        QTest::newRow("264 Online") << 264 << QVariant(true);
        QTest::newRow("265 Firmware") << 265 << QVariant(QStringLiteral("180227103500M6TG"));
        // Built from a1b2c3d4e5f6 in upper case: the first six digits, a hyphen and the next four.
        // The last two, f6, are left out.
        QTest::newRow("266 BtIdentification") << 266 << QVariant(QStringLiteral("A1B2C3-D4E5"));
        // The stored 3712 is divided by 1000 and returned as text with two decimals, not as a
        // number.
        QTest::newRow("267 BatteryVoltage 3712") << 267 << QVariant(QStringLiteral("3.71"));
        QTest::newRow("268 MemoryLevel") << 268 << QVariant(50);
        QTest::newRow("269 IsCharging") << 269 << QVariant(true);
        QTest::newRow("270 ChargingCurrent") << 270 << QVariant(17);
        QTest::newRow("271 DeviceLabel") << 271 << QVariant(QStringLiteral("Left"));
        QTest::newRow("272 DecaNID decimal") << 272 << QVariant(QStringLiteral("255"));
        // 0x1234 is 4660 in decimal. This role and DecaNID give decimal text, while Name gives the
        // serial in hexadecimal.
        QTest::newRow("273 DecaEUI decimal") << 273 << QVariant(QStringLiteral("4660"));
        QTest::newRow("274 DeviceFeatures") << 274 << QVariant(quint64(0x80010));
        QTest::newRow("275 DeviceRole") << 275 << QVariant(1);
        QTest::newRow("276 DecaAddress") << 276 << QVariant(0x12);
        QTest::newRow("277 no value") << 277 << QVariant();
        QTest::newRow("278 DevicePosition") << 278 << QVariant(5);
        QTest::newRow("279 DeviceLocation") << 279 << QVariant(QVector3D(1, 2, 3));
        QTest::newRow("280 WifiConnected") << 280 << QVariant(true);
        QTest::newRow("281 WifiQuality") << 281 << QVariant(-40);
        QTest::newRow("282 PingTime") << 282 << QVariant(4.5);
        QTest::newRow("283 LastCalib") << 283 << QVariant(QDateTime::fromSecsSinceEpoch(1000000));
        // The result is the masked feature bit, not a bool: 0x80010 & 0x80000 = 0x80000 = 524288.
        QTest::newRow("284 BluetoothEnabled") << 284 << QVariant(quint64(524288));
        QTest::newRow("display role") << int(Qt::DisplayRole) << QVariant();
        QTest::newRow("285") << 285 << QVariant();
    }

    void roleValues()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        DevicesModel model;
        Devices d;
        QueltoteDevice* dev = d.add(model, 0x1234abcd, QStringLiteral("a1b2c3d4e5f6"));
        dev->setUsbPort("ttyACM2");
        dev->setBtConnected(true);
        dev->setState(QueltoteDevice::STATE_IDLE);
        dev->setOnline(true);
        // Set again so that the record ends up idle whatever going online does to its state; the
        // DevState rows expect 2 and "Idle".
        dev->setState(QueltoteDevice::STATE_IDLE);
        dev->setFirmware("180227103500M6TG");
        dev->setBatVoltage(3712);
        dev->calcMemoryLevel(0x01000000);
        dev->setIsCharging(true);
        // Reads back as 17 because charging was switched on before; without that flag the role
        // gives 0, as roleValuesThatDependOnFlags() shows. The Wi-Fi quality depends on its
        // connected flag in the same way.
        dev->setChargingCurrent(17);
        dev->setDeviceLabel("Left");
        dev->setDecaNID(255);
        dev->setDecaEUI(0x1234);
        dev->setFeatures(0x80010);
        dev->setDeviceRole(1);
        dev->setDevicePosition(5);
        dev->setDeviceLocation(1, 2, 3);
        dev->setWifiConnected(true);
        dev->newWifiLinkQuality(-40);
        dev->newPingTime(4.5);
        dev->setLastCalibration(QDateTime::fromSecsSinceEpoch(1000000));

        const QVariant got = model.data(model.index(0, 0), role);
        QCOMPARE(got, value);
        // QVariant can find numbers of different types equal, so the type needs a check of its
        // own.
        if (value.isValid())
            QCOMPARE(got.userType(), value.userType());
        // A row outside the list has no values.
        QVERIFY(!model.data(model.index(1, 0), role).isValid());
    }

    void roleValuesThatDependOnFlags()
    {
        DevicesModel model;
        Devices d;
        QueltoteDevice* dev = d.add(model, 0xab);
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(model.data(row, DevicesModel::BatteryVoltageRole).toString(), QStringLiteral("4.00"));
        dev->newWifiLinkQuality(-40);
        dev->setChargingCurrent(9);
        // Sets the nineteen low bits and leaves 0x80000 clear, so a mask that took in a
        // neighbouring bit would show up as a non-zero BluetoothEnabled.
        dev->setFeatures(0x7FFFF);
        QCOMPARE(model.data(row, DevicesModel::WifiQuality).toInt(), 0);
        QCOMPARE(model.data(row, DevicesModel::ChargingCurrentRole).toInt(), 0);
        QCOMPARE(model.data(row, DevicesModel::BluetoothEnabled).toULongLong(), quint64(0));
    }

    void rowsFollowTheirRecords()
    {
        DevicesModel model;
        // Checks the model's signals and indexes during each later change, so a reorder, removal
        // or clear with wrong begin and end calls fails here although only the final row count is
        // compared.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Devices d;
        QueltoteDevice* a = d.add(model, 0xa);
        QueltoteDevice* b = d.add(model, 0xb);
        // Created after both adds, so it sees value changes alone. Argument 0 of dataChanged is
        // the top left index: a was added first and reports row 1, b reports row 0.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        a->setBatVoltage(3000); // volatile
        b->setDeviceLabel("B"); // persistent
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 0);
        model.reorder();
        model.removeItem(a);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    void serialLookups()
    {
        DevicesModel model;
        Devices d;
        // Two records share serial 0xab and differ by address. The one added last sits at row 0,
        // and the lookups by serial return the first match from the top, so this one is fetched by
        // its index, 2.
        QueltoteDevice* later = d.add(model, 0xab, QStringLiteral("1"));
        QueltoteDevice* other = d.add(model, 0xcd);
        QueltoteDevice* first = d.add(model, 0xab, QStringLiteral("2"));
        // Rows: ab(2), cd, ab(1).
        QCOMPARE(model.getDeviceIndexBySerial("ab"), 0);
        QCOMPARE(model.getDeviceIndexBySerial("cd"), 1);
        // The serial is matched as exact text, so upper case or a leading zero finds nothing
        // although the number would be the same.
        QCOMPARE(model.getDeviceIndexBySerial("AB"), -1);
        QCOMPARE(model.getDeviceIndexBySerial("0ab"), -1);
        QCOMPARE(model.getDeviceBySerial(0xab), first);
        QCOMPARE(model.getDeviceBySerial(0xcd), other);
        QCOMPARE(model.getDeviceByIndex(2), later);
        QCOMPARE(model.getSerials(), (QStringList{"ab", "cd", "ab"}));

        LogCapture capture;
        QVERIFY(model.getDeviceBySerial(0xef) == nullptr);
        // The log names the serial in decimal: 0xef is 239.
        QCOMPARE(capture.count(QStringLiteral("Device with serial 239 not found.")), 1);
    }

    void dataBySerial()
    {
        DevicesModel model;
        Devices d;
        d.add(model, 0xab);
        // Values come back as text, so the state 7 of a new record reads "7". An unknown serial
        // gives an empty string.
        QCOMPARE(model.getDataBySerial("ab", DevicesModel::StateRole), QStringLiteral("7"));
        QCOMPARE(model.getDataBySerial("ab", DevicesModel::DeviceLabel), QStringLiteral("Queltote ab"));
        QCOMPARE(model.getDataBySerial("ef", DevicesModel::DeviceLabel), QString());
    }

    void labelWrittenByTheScreens_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("stored");
        // clang-format off
        QTest::newRow("a label") << "Right shin" << "Right shin";
        // The default label ends in the last four hexadecimal digits of the serial, so 0x12345abc
        // gives 5abc. A shorter serial is not padded: 0xab gives "Queltote ab" elsewhere in these
        // tests.
        QTest::newRow("empty gives the default label") << "" << "Queltote 5abc";
        // clang-format on
    }

    void labelWrittenByTheScreens()
    {
        QFETCH(QString, label);
        QFETCH(QString, stored);
        DevicesModel model;
        Devices d;
        QueltoteDevice* dev = d.add(model, 0x12345abc);
        dev->setDeviceLabel("other");
        // With the file gone, one found after the next call must have been written by it.
        QVERIFY(QFile::remove(dev->getAbsoluteFileName()));
        QVERIFY(model.setDataBySerial("12345abc", label, DevicesModel::DeviceLabel));
        QCOMPARE(dev->getDeviceLabel(), stored);
        QueltoteDevice reread;
        QVERIFY(reread.loadManualFromDisk(dev->getAbsoluteFileName())); // the file was rewritten
        QCOMPARE(reread.getDeviceLabel(), stored);
    }

    void locationIsAVolatileChange()
    {
        DevicesModel model;
        Devices d;
        QueltoteDevice* dev = d.add(model, 0xab);
        QVERIFY(QFile::remove(dev->getAbsoluteFileName()));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setData(0, QVariant::fromValue(QVector3D(1, 2, 3)), DevicesModel::DeviceLocation));
        QCOMPARE(dev->getDeviceLocation(), QVector3D(1, 2, 3));
        // A value that does not convert is not refused: it becomes the zero vector, which is
        // stored and announced and makes setData() return true. That is why two changes are
        // counted below.
        QVERIFY(model.setData(0, QVariant(QStringLiteral("not a vector")), DevicesModel::DeviceLocation));
        QCOMPARE(dev->getDeviceLocation(), QVector3D(0, 0, 0));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!QFileInfo::exists(dev->getAbsoluteFileName()));
        // Other roles and rows change nothing.
        QVERIFY(!model.setData(0, 5, DevicesModel::DevicePosition));
        QVERIFY(!model.setData(3, "x", DevicesModel::DeviceLabel));
        QCOMPARE(dev->getDevicePosition(), quint8(0));
    }

    void unknownSerialChangesNothing()
    {
        DevicesModel model;
        Devices d;
        d.add(model, 0xab);
        LogCapture capture;
        // Parsed as a number "AB" would be 0xab, but the comparison is on text, so the write is
        // refused and logged, and the listed device keeps its label.
        QVERIFY(!model.setDataBySerial("AB", "x", DevicesModel::DeviceLabel));
        QCOMPARE(capture.count(QStringLiteral("ERROR: Device with serial AB not found in model")), 1);
        QCOMPARE(model.getDataBySerial("ab", DevicesModel::DeviceLabel), QStringLiteral("Queltote ab"));
    }

    void measurementsModelOnlyWithAController()
    {
        DevicesModel model;
        Devices d;
        LogCapture capture;
        d.add(model, 0xab);
        QVERIFY(asked.isEmpty());
        QVERIFY(model.getMeasurementsOnDeviceModel("ab") == nullptr);
        QCOMPARE(capture.count(QStringLiteral(" getMeasurementsOnDeviceModel for dev serial: ab")), 1);
        QVERIFY(capture.contains(QStringLiteral(" No measurement controller")));

        // Setting the controller does not go back over records already listed. Only 0xcd, added
        // afterwards, is asked for at once; 0xab is fetched when its model is first requested,
        // which puts it second in the list.
        model.setMesurementController(fakeController());
        d.add(model, 0xcd);
        QCOMPARE(asked, QList<quint64>{0xcd});
        QCOMPARE(model.getMeasurementsOnDeviceModel("ab"), &answered);
        // Zero and text that is not hexadecimal are both turned down before the source is asked,
        // so the request list does not grow.
        QVERIFY(model.getMeasurementsOnDeviceModel("0") == nullptr);
        QVERIFY(model.getMeasurementsOnDeviceModel("xyz") == nullptr);
        QCOMPARE(capture.count(QStringLiteral(" MeasurementsModel requested for invalid device serial!!! ")), 2);
        QCOMPARE(asked, (QList<quint64>{0xcd, 0xab}));
    }

    // The list was read unlocked from pool threads while the GUI thread
    // changed it: a lookup racing a prepend or a reload read freed memory.
    void lookupsFromPoolThreadsRacedListChanges()
    {
        DevicesModel model;
        Devices d;
        for (quint64 s = 1; s <= 50; ++s)
            d.add(model, s);
        QueltoHelper::getInstance()->setDevicesModel(&model);

        std::atomic<bool> stop{false};
        std::atomic<int> lookups{0};
        std::atomic<int> wrong{0};
        const int workers = 3;
        for (int w = 0; w < workers; ++w) {
            // The lambda captures the counters and the flag by reference, so the test must not
            // leave this scope normally before the workers have ended.
            QThreadPool::globalInstance()->start([&] {
                while (!stop.load()) {
                    // Serials 51 to 60 are not in the model, and the others are missing too while
                    // the list is cleared. The label must be non-empty even then, so an empty one
                    // counts as wrong.
                    for (quint64 s = 1; s <= 60; ++s) {
                        const QString label = QueltoHelper::getInstance()->getDeviceLabel(s);
                        if (label.isEmpty())
                            ++wrong;
                        QueltoHelper::getInstance()->getDeviceFwRevision(s);
                        ++lookups;
                    }
                }
            });
        }
        // The list changes begin once lookups are known to be running; otherwise the rounds could
        // be over before a worker had started.
        QTRY_VERIFY(lookups.load() > 100);
        for (int round = 0; round < 30; ++round) {
            model.clear();
            for (auto& dev : d.owned) {
                model.prependItem(dev.get());
                dev->setDeviceLabel(QStringLiteral("round %1").arg(round));
            }
            QCoreApplication::processEvents();
        }
        // The order matters: the flag ends the loops, the wait lets the last lookups finish, and
        // then the helper, a singleton that outlives this test, lets go of the model before the
        // model is destroyed.
        stop = true;
        QThreadPool::globalInstance()->waitForDone();
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        QCOMPARE(wrong.load(), 0);
        QVERIFY(lookups.load() > 100);
    }
};

QUELTO_TEST_CLASS(DevicesModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DevicesModel.moc"
