// The ORVEL kit: its device copies with their positions, the devices model
// over its own list, clones sharing the copies, the record with embedded
// device records (also damaged), and the stored-object id used by the cloud
// staging.
#include "support/DeviceRecordWriter.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using Pos = QueltoteDevice::HumanDevicePosition;

// Keeps the order of the list, which the tests compare. A null entry becomes serial 0, so it shows
// up as a failed comparison and not as a crash.
QList<quint64> serialsOf(const QList<QueltoteDevice*>& devices)
{
    QList<quint64> serials;
    for (QueltoteDevice* device : devices)
        serials << (device ? device->getSerial() : 0);
    return serials;
}

// The content of one kit record. A test can set a count that disagrees with the device records
// that follow, which a kit that saves itself has no reason to write.
struct RecordFields
{
    qint64 version = 20190107;
    quint64 id = 0;
    QVariantMap attributes;
    bool countGiven = false; // else the number of device records
    qint32 count = 0;
    QList<QByteArray> devices;
};

// Builds the record by hand: version, id, attributes and count through a stream, then the finished
// device records one after another. The optional list receives the offset at which each device
// record begins, so a test can cut the bytes at a chosen place.
QByteArray orvelRecordBytes(const RecordFields& f, QList<int>* deviceStarts = nullptr)
{
    QByteArray bytes;
    {
        // The stream has its own scope, so it is finished with the array before device records are
        // appended to that array directly.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        Storable::prepareStream(out);
        // Both branches are qint32, so the count takes four bytes either way. The cuts measured
        // back from the first device record rely on this width.
        out << f.version << f.id << f.attributes << (f.countGiven ? f.count : qint32(f.devices.size()));
    }
    for (const QByteArray& device : f.devices) {
        if (deviceStarts)
            deviceStarts->append(bytes.size());
        bytes += device;
    }
    return bytes;
}

// The time is fixed and in UTC, so the bytes do not vary with the clock or the time zone of the
// machine. The device's version is separate from the kit's, and the two can be mixed in one
// record.
QByteArray deviceBytes(quint64 serial, qint8 position, qint64 version = 20190107)
{
    DeviceRecordFields fields;
    fields.version = version;
    fields.serial = serial;
    fields.position = position;
    fields.modified = QDateTime(QDate(2019, 1, 7), QTime(9, 0), Qt::UTC);
    return deviceRecordBytes(fields);
}

// Reads bytes the way a scan does: into a new kit, handed out on success.
std::unique_ptr<OrvelKit> readNew(const QByteArray& bytes, bool* ok)
{
    // The scanner only does the reading; with false as the second argument the result is a new
    // object. The pointer starts as null and stays so on failure, which gives the caller an empty
    // unique_ptr. On success the caller owns the kit.
    QDataStream in(bytes);
    Storable::prepareStream(in);
    OrvelKit scanner(0);
    Storable* created = nullptr;
    *ok = scanner.tryLoadFromStream(in, false, &created);
    return std::unique_ptr<OrvelKit>(qobject_cast<OrvelKit*>(created));
}

// Kit attributes lie one level down, in a map under Kit::ATTRIBUTE_KIT. Its keys are the attribute
// numbers as text: "0" for the state and "1" for the sensor configuration.
QVariantMap kitsMap(const QVariantMap& kit)
{
    return {{Kit::ATTRIBUTE_KIT, kit}};
}

} // namespace

class OrvelKitTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", 0);
    }
    // Deletions still queued run first, while the store exists.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    // The attribute numbers are written into the record as keys and the state as its value, so
    // changing an enum value would change the meaning of saved files. That is why they are
    // compared with literal numbers here.
    void identityAndEnums()
    {
        OrvelKit kit(0xabc);
        QCOMPARE(kit.displayName(), QStringLiteral("ORVEL Kit"));
        QCOMPARE(kit.fileEnding(), QStringLiteral("nxxk"));
        QCOMPARE(kit.StorageShortName(), QStringLiteral("Kits/"));
        QCOMPARE(kit.getName(), QStringLiteral("abc"));
        QCOMPARE(int(OrvelKit::ATTR_KIT_STATE), 0);
        QCOMPARE(int(OrvelKit::ATTR_KIT_SENSOR_CONFIG), 1);
        QCOMPARE(QList<int>({OrvelKit::STATE_CONFIGURED, OrvelKit::STATE_RUNNING, OrvelKit::STATE_STOPPED,
                             OrvelKit::STATE_UPLOADED, OrvelKit::STATE_EXPORTED}),
                 QList<int>({0, 1, 2, 3, 4}));
        kit.setKitAttributeQML(OrvelKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));
        QCOMPARE(kit.getKitAttributeQML(1), QStringLiteral("true"));
        // A copy by construction carries the id and nothing else.
        OrvelKit copy(kit);
        QCOMPARE(copy.getID(), quint64(0xabc));
        QCOMPARE(copy.getKitAttributeQML(1), QString());
        QVERIFY(copy.getDevicesModel() != kit.getDevicesModel());
    }

    // Without the mend every ORVEL kit kept stored-object id 0, so the cloud
    // staging wrote every kit's description and archive under one name.
    void twoKitsStageUnderTheirOwnIdsNotAllUnderIdZero()
    {
        // One kit gets its id from the constructor, the other from setID after starting with 0.
        // Both ways must also reach getId, the accessor that differs from getID only in case.
        OrvelKit a(0xa1);
        OrvelKit b(0);
        b.setID(0xb2);
        QCOMPARE(a.getId(), quint64(0xa1));
        QCOMPARE(b.getId(), quint64(0xb2));
        const auto namesA = a.getOutSyncFileNames();
        const auto namesB = b.getOutSyncFileNames();
        QVERIFY(namesA.first != namesB.first);
        QVERIFY(namesA.second != namesB.second);
        QVERIFY(namesA.second.endsWith(QStringLiteral("Kits/a1.zip")));
        QVERIFY(a.saveToDiskImmediate());
        QVERIFY(b.saveToDiskImmediate());
        QVERIFY(a.stageForCloudSync());
        QVERIFY(b.stageForCloudSync());
        QVERIFY(QFile::exists(namesA.second));
        QVERIFY(QFile::exists(namesB.second));
        // The reader sets it from the record, too.
        bool ok = false;
        // Reads back the file saved above, so the id must also arrive when it comes from a record
        // and neither from the constructor nor from setID.
        auto read = readNew(readFile(a.getAbsoluteFileName()), &ok);
        QVERIFY(ok && read);
        QCOMPARE(read->getId(), quint64(0xa1));
    }

    void addDeviceCopiesNewestFirstAndSaves()
    {
        QueltoteDevice a(0xa, "1a"), b(0xb, "1b"), c(0xc, "1c");
        for (QueltoteDevice* d : {&a, &b, &c})
            d->markAsCopy(); // stand-ins for registry records; no "Devices/" files
        OrvelKit kit(0x77);
        auto* model = qobject_cast<DevicesModel*>(kit.getDevicesModel());
        QVERIFY(model);
        // The tester checks the model's structure and signals at each change and reports an
        // inconsistency as a test failure, so the additions below are verified beyond the explicit
        // comparisons.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&kit, &Storable::persistentChanged);
        // New devices go to the front: adding a, b and c gives the serials c, b, a, and row 0 of
        // the model shows "c". Each of the three additions reports one change.
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(&b, QueltoteDevice::HUMAN_POS_RIGHT_FOOT);
        kit.addDevice(&c, QueltoteDevice::HUMAN_POS_LEFT_LEG);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0xc, 0xb, 0xa}));
        QCOMPARE(serialsOf(kit.getDevices()), (QList<quint64>{0xc, 0xb, 0xa}));
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->data(model->index(0, 0), DevicesModel::DeviceSerialRole).toString(), QStringLiteral("c"));
        // The kit holds an object of its own. The position is set on that copy, while the record
        // passed in keeps position 0.
        QueltoteDevice* copyA = kit.getDevice(0xa);
        QVERIFY(copyA != &a);
        QVERIFY(copyA->isCopy());
        QCOMPARE(int(copyA->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_LEFT_HAND));
        QCOMPARE(int(a.getDevicePosition()), 0);           // the registry's record keeps its own
        QVERIFY(QFile::exists(kit.getAbsoluteFileName())); // the change saved the kit in "Kits/"
        QCOMPARE(QFileInfo(kit.getAbsoluteFileName()).fileName(), QStringLiteral("77.nxxk"));
        QCOMPARE(QFileInfo(kit.getAbsoluteFileName()).dir().dirName(), QStringLiteral("Kits"));

        // Decided: one copy per serial. Neither the registry's record again nor
        // another record of that serial adds a second copy.
        QueltoteDevice sameSerial(0xa, "2a");
        sameSerial.markAsCopy();
        // None of these four calls changes anything: the number of changes stays at 3, and the
        // copy keeps the left hand although the right hand is passed. A null device is ignored in
        // the same way.
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_RIGHT_HAND);
        kit.addDevice(&sameSerial, QueltoteDevice::HUMAN_POS_RIGHT_HAND);
        kit.addDevice(copyA, QueltoteDevice::HUMAN_POS_RIGHT_HAND); // a listed object
        kit.addDevice(nullptr, QueltoteDevice::HUMAN_POS_RIGHT_HAND);
        QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0xc, 0xb, 0xa}));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(int(copyA->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_LEFT_HAND));
    }

    void lookupsAndTheMissingDeviceLine()
    {
        QueltoteDevice a(0xa, "1a");
        a.markAsCopy();
        OrvelKit kit(0x1);
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_UNDEFINED);
        QVERIFY(kit.hasDevice(0xa));
        QVERIFY(!kit.hasDevice(0xb));
        // Capturing starts after the hasDevice calls, so the one message counted comes from
        // getDevice. A lookup that finds its device adds no such line, and an unknown serial gives
        // a null pointer that callers have to expect.
        LogCapture log;
        QVERIFY(kit.getDevice(0xa) != nullptr);
        QCOMPARE(kit.getDevice(0xbeef), static_cast<QueltoteDevice*>(nullptr));
        QCOMPARE(log.count("Device with id beef not found, returing NULL", QtCriticalMsg), 1);
    }

    void devicesModelWorksOnTheListAndBelongsToTheApplication()
    {
        QueltoteDevice a(0xa, "1a");
        a.markAsCopy();
        std::unique_ptr<OrvelKit> kit(new OrvelKit(0x5));
        // A QPointer becomes null when its object is destroyed. The last check of this test uses
        // that to show that the model is deleted together with the kit.
        QPointer<QObject> model = kit->getDevicesModel();
        QVERIFY(model);
        QCOMPARE(model->thread(), QCoreApplication::instance()->thread());
        QCOMPARE(model->parent(), static_cast<QObject*>(nullptr));
        // An object without a parent may be taken over and collected by the QML engine when it is
        // handed to QML. The explicit C++ ownership prevents that, so the kit alone decides when
        // its model ends.
        QCOMPARE(QQmlEngine::objectOwnership(model), QQmlEngine::CppOwnership);
        kit->addDevice(&a, QueltoteDevice::HUMAN_POS_UNDEFINED);
        auto* devices = qobject_cast<DevicesModel*>(model.data());
        QCOMPARE(devices->getCount(), 1);
        QCOMPARE(devices->getDeviceBySerial(0xa), kit->getDevice(0xa));
        // Kits read on a pool thread hand their model to the GUI thread.
        QThread pool;
        pool.start();
        OrvelKit* fromPool = nullptr;
        QObject worker;
        // The function below runs in the thread its context object lives in, so the worker is
        // moved there first. The blocking connection waits until the kit has been created, and the
        // pointer is set when the call returns.
        worker.moveToThread(&pool);
        QMetaObject::invokeMethod(
            &worker, [&fromPool] { fromPool = new OrvelKit(0x6); }, Qt::BlockingQueuedConnection);
        pool.quit();
        pool.wait();
        QVERIFY(fromPool);
        // The pool thread has already ended here. A model that still belonged to it would receive
        // no more queued events, so it must live in the application's thread.
        QCOMPARE(fromPool->getDevicesModel()->thread(), QCoreApplication::instance()->thread());
        delete fromPool;
        // The model goes with its kit.
        kit.reset();
        QVERIFY(!model);
    }

    void removeDeviceErasesNoDeviceFile()
    {
        // Unlike the devices in the other tests, this one is not marked as a copy, because the
        // test needs its own file on disk.
        QueltoteDevice live(0xd1, "d1"); // a registry record with its file in "Devices/"
        QVERIFY(live.saveToDisk());
        const QString deviceFile = live.getAbsoluteFileName();
        QVERIFY(QFile::exists(deviceFile));
        OrvelKit kit(0x9);
        kit.addDevice(&live, QueltoteDevice::HUMAN_POS_LEFT_FOOT);
        // Taken before the removal, after which the kit no longer has the copy. The last
        // comparison shows why the test matters: copy and registry record share one path, so
        // erasing the file of a removed copy would erase the registry's record.
        const QString copyFile = kit.getDevice(0xd1)->getAbsoluteFileName();
        auto* model = qobject_cast<DevicesModel*>(kit.getDevicesModel());
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy count(model, &StandardModel::modelCountChanged);
        QSignalSpy changed(&kit, &Storable::persistentChanged);
        kit.removeDevice(0xbad); // unknown: no change
        QCOMPARE(changed.count(), 0);
        // The removal resets the model once and reports the new count once. The call before it,
        // with an unknown serial, reports no change.
        kit.removeDevice(0xd1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(count.count(), 1);
        QVERIFY(kit.getDevices().isEmpty());
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(QFile::exists(deviceFile));
        QCOMPARE(copyFile, deviceFile);
    }

    // A clone has its own id, attributes, list and model, but its list points to the same device
    // objects. Neither kit may therefore delete a device just because it leaves its own list.
    void cloneSharesDeviceObjects()
    {
        QueltoteDevice a(0xa, "1a"), b(0xb, "1b");
        a.markAsCopy();
        b.markAsCopy();
        OrvelKit kit(0x31);
        kit.setKitAttributeQML(OrvelKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("false"));
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(&b, QueltoteDevice::HUMAN_POS_RIGHT_HAND);
        std::unique_ptr<OrvelKit> clone(kit.clone());
        QCOMPARE(clone->getID(), quint64(0x31));
        QCOMPARE(clone->getId(), quint64(0x31));
        QCOMPARE(clone->getKitAttributeQML(1), QStringLiteral("false"));
        QCOMPARE(clone->getDevices(), kit.getDevices()); // the same objects
        QVERIFY(clone->getDevicesModel() != kit.getDevicesModel());

        // A state refresh of the shared copy shows in both kits' models.
        auto* own = qobject_cast<DevicesModel*>(kit.getDevicesModel());
        auto* cloned = qobject_cast<DevicesModel*>(clone->getDevicesModel());
        // Both spies are attached before the state changes. One change of the shared object must
        // give exactly one row update in either model.
        QSignalSpy ownRows(own, &QAbstractItemModel::dataChanged);
        QSignalSpy clonedRows(cloned, &QAbstractItemModel::dataChanged);
        kit.getDevice(0xa)->setState(QueltoteDevice::STATE_RUNNING);
        QCOMPARE(ownRows.count(), 1);
        QCOMPARE(clonedRows.count(), 1);
        QCOMPARE(clone->getDevice(0xa)->getState(), QueltoteDevice::STATE_RUNNING);
        // Row 1, because b was added last and is in row 0.
        QCOMPARE(cloned->data(cloned->index(1, 0), DevicesModel::StateRole).toInt(),
                 int(QueltoteDevice::STATE_RUNNING));

        // The clone's list is its own; the objects outlive it.
        clone->removeDevice(0xb);
        QCOMPARE(kit.getKitDeviceSerials(), (QList<quint64>{0xb, 0xa}));
        clone.reset();
        // Reads the shared copy after the clone is gone. This works only because destroying the
        // clone leaves the objects alone.
        QCOMPARE(kit.getDevice(0xa)->getState(), QueltoteDevice::STATE_RUNNING);
        QCOMPARE(own->rowCount(), 2);
    }

    // First reads the saved bytes field by field, which fixes the layout on disk, and then through
    // the kit's own reader. A mistake made alike in writing and reading would pass the second part
    // but not the first.
    void recordKeepsDeviceOrderAndPositions()
    {
        QueltoteDevice a(0xa, "1a"), b(0xb, "1b"), c(0xc, "1c");
        for (QueltoteDevice* d : {&a, &b, &c}) {
            d->markAsCopy();
            d->setFirmware(QStringLiteral("180227103500K2TE"));
        }
        OrvelKit kit(0x1234);
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        kit.addDevice(&b, QueltoteDevice::HUMAN_POS_RIGHT_SHIN);
        kit.addDevice(&c, QueltoteDevice::HUMAN_POS_LEFT_LEG);
        // Saved under the key "0" within the kit's attribute map, where the manual read below
        // looks for it.
        kit.setKitAttribute(OrvelKit::ATTR_KIT_STATE, 2);
        kit.setIsProcessed(1536); // not part of this record
        QVERIFY(kit.saveToDiskImmediate());

        const QByteArray bytes = readFile(kit.getAbsoluteFileName());
        QDataStream in(bytes);
        Storable::prepareStream(in);
        qint64 version = 0;
        quint64 id = 0;
        QVariantMap attributes;
        qint32 count = 0;
        in >> version >> id >> attributes >> count;
        QCOMPARE(version, qint64(20190107));
        QCOMPARE(id, quint64(0x1234));
        QCOMPARE(attributes.value(Kit::ATTRIBUTE_KIT).toMap().value("0").toInt(), 2);
        QCOMPARE(count, 3);
        QList<quint64> written;
        for (int i = 0; i < count; ++i) {
            // The stream operator creates the device and hands it to the caller, so the loop
            // deletes each one after noting its serial.
            QueltoteDevice* device = nullptr;
            in >> device;
            QVERIFY(device);
            written << device->getSerial();
            delete device;
        }
        QCOMPARE(written, (QList<quint64>{0xc, 0xb, 0xa}));
        // The record ends with the last device. The processed version set above is not in the
        // file, and the kit read back has an empty list of them.
        QVERIFY(in.atEnd());

        bool ok = false;
        auto read = readNew(bytes, &ok);
        QVERIFY(ok && read);
        QCOMPARE(read->getID(), quint64(0x1234));
        QCOMPARE(read->getKitDeviceSerials(), (QList<quint64>{0xc, 0xb, 0xa}));
        QCOMPARE(int(read->getDevice(0xb)->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_RIGHT_SHIN));
        QCOMPARE(read->getDevice(0xc)->getFirmware(), QStringLiteral("180227103500K2TE"));
        QVERIFY(read->getDevice(0xa)->isCopy());
        QVERIFY(read->getProcessedVersions().isEmpty());
        QCOMPARE(read->getKitAttribute(OrvelKit::ATTR_KIT_STATE).toInt(), 2);
        // The screens attach the model to the list read.
        auto* model = qobject_cast<DevicesModel*>(read->getDevicesModel());
        // The model must work on the list filled by the reader and not on the empty one the kit
        // started with. The order is kept, so the first device added, a, is in row 2.
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->data(model->index(2, 0), DevicesModel::DeviceSerialRole).toString(), QStringLiteral("a"));
    }

    // The version is read but selects no other layout. Zero, a negative number and a date far
    // ahead must give the same kit as the current value.
    void anyVersionReadsTheSame_data()
    {
        QTest::addColumn<qint64>("version");
        // clang-format off
        QTest::newRow("current") << qint64(20190107);
        QTest::newRow("before the processed versions") << qint64(20180101);
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
        QTest::newRow("from the future") << qint64(30000101);
        // clang-format on
    }
    void anyVersionReadsTheSame()
    {
        QFETCH(qint64, version);
        RecordFields f;
        f.version = version;
        f.id = 0xfeed;
        f.attributes = kitsMap({{"1", "true"}});
        // The second device record has an older version of its own, so one kit record holds device
        // records of two versions. The order in the bytes is also the order in the kit.
        f.devices = {deviceBytes(0x2, 3), deviceBytes(0x1, 6, 20161001)};
        bool ok = false;
        auto read = readNew(orvelRecordBytes(f), &ok);
        QVERIFY(ok && read);
        QCOMPARE(read->getID(), quint64(0xfeed));
        QCOMPARE(read->getId(), quint64(0xfeed));
        QCOMPARE(read->getKitAttributeQML(1), QStringLiteral("true"));
        QCOMPARE(read->getKitDeviceSerials(), (QList<quint64>{0x2, 0x1}));
        QCOMPARE(int(read->getDevice(0x2)->getDevicePosition()), 3);
        QVERIFY(read->getProcessedVersions().isEmpty());
    }

    // Records written by an independent writer (the fuzz seeds).
    void independentlyWrittenRecordsRead()
    {
        // These files do not come from the helpers above, so they would show a misunderstanding of
        // the layout shared by the helpers and the reader. The last one has no devices and is
        // valid: a kit with an empty list, not a failed read.
        bool ok = false;
        auto two = readNew(readFile(dataPath("fuzz/orvel_kit_records/seed-two_old_devices")), &ok);
        QVERIFY(ok && two);
        QCOMPARE(two->getID(), quint64(0xabcdef));
        QCOMPARE(two->getKitDeviceSerials(), (QList<quint64>{0xc, 0xb}));
        QCOMPARE(two->getKitAttribute(OrvelKit::ATTR_KIT_STATE).toInt(), 1);
        QCOMPARE(two->getKitAttributeQML(OrvelKit::ATTR_KIT_SENSOR_CONFIG), QStringLiteral("true"));
        auto one = readNew(readFile(dataPath("fuzz/orvel_kit_records/seed-device_20170501")), &ok);
        QVERIFY(ok && one);
        QCOMPARE(one->getID(), quint64(0x42));
        QCOMPARE(one->getKitDeviceSerials(), QList<quint64>{0xab});
        QCOMPARE(int(one->getDevice(0xab)->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_RIGHT_FOOT));
        QCOMPARE(one->getDevice(0xab)->getFirmware(), QStringLiteral("180227103500K2TE"));
        auto none = readNew(readFile(dataPath("fuzz/orvel_kit_records/seed-no_devices")), &ok);
        QVERIFY(ok && none);
        QVERIFY(none->getDevices().isEmpty());
    }

    // Damages one valid record with two devices, either by cutting it short or by giving a count
    // that does not fit. The offsets of the device records place the cuts.
    void damagedRecordLoadsFalseAndHandsOutNoKit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        RecordFields f;
        f.id = 0xd;
        f.attributes = kitsMap({{"0", 1}});
        f.devices = {deviceBytes(0x2, 3), deviceBytes(0x1, 6)};
        QList<int> starts;
        const QByteArray whole = orvelRecordBytes(f, &starts);
        // Works on a copy of the fields, so the valid record is unchanged for the rows that
        // follow.
        auto withCount = [&f](qint32 count) {
            RecordFields changed = f;
            changed.countGiven = true;
            changed.count = count;
            return orvelRecordBytes(changed);
        };
        // clang-format off
        QTest::newRow("empty") << QByteArray();
        // Twelve bytes are the whole version, eight bytes, and half of the id.
        QTest::newRow("cut in the id") << whole.left(12);
        // Four bytes before the first device lies the start of the count, so it is missing
        // completely. The next row keeps two of its four bytes.
        QTest::newRow("cut before the count") << whole.left(starts.first() - 4);
        QTest::newRow("cut in the count") << whole.left(starts.first() - 2);
        QTest::newRow("cut in the first device's serial") << whole.left(starts.first() + 12);
        QTest::newRow("cut in the first device's texts") << whole.left(starts.first() + 30);
        QTest::newRow("cut in the second device's time") << whole.left(whole.size() - 3);
        // -1 - 2147483647 gives -2147483648, the smallest qint32, without a literal that does not
        // fit into an int.
        QTest::newRow("most negative count") << withCount(-1 - 0x7fffffff);
        QTest::newRow("count -1") << withCount(-1);
        // Announces 2147483647 devices where two follow. The read has to fail when the data ends,
        // as it does in the next row with a count of 3.
        QTest::newRow("huge count") << withCount(0x7fffffff);
        QTest::newRow("one device record missing") << withCount(3);
        // clang-format on
    }
    void damagedRecordLoadsFalseAndHandsOutNoKit()
    {
        QFETCH(QByteArray, bytes);
        // Starts as true, so the check proves that the reader reported the failure itself.
        bool ok = true;
        auto read = readNew(bytes, &ok);
        QVERIFY(!ok);
        QVERIFY(!read);

        // Read into an existing kit: nothing of it changes.
        QueltoteDevice a(0xa, "1a");
        a.markAsCopy();
        OrvelKit kit(0x44);
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        kit.setKitAttribute(1, QStringLiteral("true"));
        // Holds the pointers, so the comparison after the failed read demands the same objects in
        // the same order and not merely equal serials. Reading into a kit must be all or nothing,
        // even when the damage lies in the second device.
        const QList<QueltoteDevice*> before = kit.getDevices();
        QDataStream in(bytes);
        Storable::prepareStream(in);
        Storable* self = nullptr;
        QVERIFY(!kit.tryLoadFromStream(in, true, &self));
        QVERIFY(!self);
        QCOMPARE(kit.getID(), quint64(0x44));
        QCOMPARE(kit.getId(), quint64(0x44));
        QCOMPARE(kit.getDevices(), before);
        QCOMPARE(kit.getKitAttributeQML(1), QStringLiteral("true"));
    }

    // The new record holds a device with the same serial as the old one, yet the kit gets a new
    // object for it. The old object leaves the list but is not deleted, since others may still
    // point to it.
    void readingIntoAKitKeepsItsOldDevicesAlive()
    {
        QueltoteDevice a(0xa, "1a");
        a.markAsCopy();
        OrvelKit kit(0x44);
        kit.addDevice(&a, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        QPointer<QueltoteDevice> old = kit.getDevice(0xa);
        RecordFields f;
        f.id = 0x45;
        f.devices = {deviceBytes(0xa, 1)};
        QDataStream in(orvelRecordBytes(f));
        Storable::prepareStream(in);
        Storable* self = nullptr;
        QSignalSpy loaded(&kit, &Kit::loadedKitFromDisk);
        // With true as the second argument the record is read into this kit. The pointer handed
        // back is then the kit itself, not a new object to be deleted, and the kit takes over the
        // record's id, 0x45 in place of 0x44.
        QVERIFY(kit.tryLoadFromStream(in, true, &self));
        QCOMPARE(self, static_cast<Storable*>(&kit));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(kit.getID(), quint64(0x45));
        QVERIFY(kit.getDevice(0xa) != old.data());
        QVERIFY(old); // the screens may still hold it
        QCOMPARE(old->getSerial(), quint64(0xa));
    }
};

QUELTO_TEST_CLASS(OrvelKitTest)

} // namespace QUELTO_TEST_FILE

#include "tst_OrvelKit.moc"
