// UWB places: attributes, anchors and their coordinates, the "dpl" record,
// and the places model that lists, creates, selects and copies them.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Makes a device without a file and stores it in `owner`. The returned pointer is valid as long as
// that vector keeps the entry, even when it grows.
QueltoteDevice* registryDevice(std::vector<std::unique_ptr<QueltoteDevice>>& owner, quint64 serial,
                               const QString& label = QString())
{
    auto* device = new QueltoteDevice();
    device->markAsCopy(); // no file needed
    device->setSerial(serial);
    // Without a label the setter is not called at all, so the device keeps its default.
    if (!label.isEmpty())
        device->setDeviceLabel(label);
    owner.emplace_back(device);
    return device;
}

QByteArray recordBytes(DecaPlace& place)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Writer and reader both prepare their stream this way, so that the two agree on its settings.
    // Leaving it out on one side could make the bytes unreadable for the other.
    Storable::prepareStream(out);
    place.saveToStream(out);
    return bytes;
}

// Reads bytes as a place file of a scan would be read: into a new place.
std::unique_ptr<DecaPlace> readPlace(const QByteArray& bytes, bool* ok = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    // The loader only serves as the entry point. With false as second argument the record goes
    // into a new object, returned through `created`, while the loader keeps its id 0.
    DecaPlace loader(0);
    Storable* created = nullptr;
    const bool result = loader.tryLoadFromStream(in, false, &created);
    if (ok)
        *ok = result;
    // `created` stays null when loading fails, so the caller gets an empty pointer. On success the
    // caller owns the new place.
    return std::unique_ptr<DecaPlace>(static_cast<DecaPlace*>(created));
}

QVariantMap kitMap(const Storable& s)
{
    // Attributes sit in a nested map whose keys are the attribute numbers as text, such as "0" for
    // the name. A missing entry gives an empty map.
    return s.getAttributeMap().value(Kit::ATTRIBUTE_KIT).toMap();
}

QStringList names(DecaPlacesModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(DecaPlacesModel::PlaceNameRole).toString();
    return list;
}

} // namespace

class DecaPlaceTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }

    void gettersDefaultToEmptyAndInvalidSize()
    {
        DecaPlace place(0x1);
        // This is Qt's invalid size, returned while no size is stored. It differs from the 0 by 0
        // that the places model stores in a new place.
        QCOMPARE(place.getDecaPlaceSize(), QSizeF(-1, -1));
        QCOMPARE(place.getDecaPlaceName(), QString(""));
        QCOMPARE(place.getDecaPlaceConfig(), QString(""));
        QCOMPARE(place.getDecaPlaceRoundTime(), QString(""));
        QCOMPARE(place.getPlacePalyoadConfig(), QString(""));
        QCOMPARE(place.getRecordUWBStats(), false);
        QCOMPARE(place.getId(), quint64(0x1)); // staging names follow the id
        QCOMPARE(place.fileEnding(), QStringLiteral("dpl"));
        QCOMPARE(place.StorageShortName(), QStringLiteral("Kits/"));
        // The file is named after the id in hexadecimal plus the ending. Both sides go through
        // QFileInfo, so a relative and an absolute spelling of the path compare equal.
        QCOMPARE(QFileInfo(place.getAbsoluteFileName()).absoluteFilePath(),
                 QFileInfo(QueltoHelper::getInstance()->getDecaPlacePath() + "1.dpl").absoluteFilePath());
    }

    void settersSaveAndSignalOnlyRealChanges_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("same"); // equal to value for the setter's comparison
        // The number under which the value is stored in the kit map. It is part of the saved data,
        // so renumbering would make existing files read wrongly.
        QTest::addColumn<int>("attribute");
        // clang-format off
        QTest::newRow("name") << "PlaceName" << QVariant("Arena") << QVariant("Arena") << 0;
        // QSizeF compares with a relative tolerance of about 1e-12. The difference here is 1e-13
        // on 40, roughly 2.5e-15, so the setter sees no change although the numbers are not
        // identical.
        QTest::newRow("size, compared fuzzily") << "PlaceSize" << QVariant(QSizeF(40, 20))
                                                << QVariant(QSizeF(40 + 1e-13, 20)) << 1;
        QTest::newRow("config") << "PlaceConfig" << QVariant(" 2: 110_64_2k_CH5") << QVariant(" 2: 110_64_2k_CH5") << 2;
        QTest::newRow("round time") << "PlaceRoundTime" << QVariant("1: 25Hz") << QVariant("1: 25Hz") << 3;
        QTest::newRow("statistics") << "PlaceRecordUWBStats" << QVariant(true) << QVariant(true) << 4;
        QTest::newRow("payload") << "PlacePayload" << QVariant("2: 9 Axis Raw Data") << QVariant("2: 9 Axis Raw Data") << 5;
        // clang-format on
    }
    void settersSaveAndSignalOnlyRealChanges()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QVariant, same);
        QFETCH(int, attribute);
        DecaPlace place(0x2);
        // Going through the property name lets one body test all the setters. A misspelt name
        // gives an invalid property without a notify signal, and the next check fails.
        const QMetaProperty meta = place.metaObject()->property(place.metaObject()->indexOfProperty(property.toUtf8()));
        QVERIFY(meta.hasNotifySignal());
        QSignalSpy notify(&place, meta.notifySignal());
        QSignalSpy saved(&place, &Storable::persistentChanged);
        // The write runs the setter, which must signal once, report one persistent change and
        // leave a file on disk.
        QVERIFY(meta.write(&place, value));
        QCOMPARE(notify.count(), 1);
        QCOMPARE(saved.count(), 1);
        QVERIFY(QFile::exists(place.getAbsoluteFileName()));
        QCOMPARE(meta.read(&place), value);
        // Reads the stored attribute directly as well, so that a getter and a setter using the
        // same wrong number cannot hide each other's mistake.
        QCOMPARE(kitMap(place).value(QString::number(attribute)), value);
        QVERIFY(meta.write(&place, same));
        // Writing an equal value must neither notify nor save, so both counters stay at 1.
        QCOMPARE(notify.count(), 1);
        QCOMPARE(saved.count(), 1);
    }

    void emptyTextsAndFalseEqualTheAbsentValue()
    {
        DecaPlace place(0x3);
        QSignalSpy saved(&place, &Storable::persistentChanged);
        // The getters return an empty text or false when nothing is stored. Setting just that is
        // therefore no change: nothing is saved and no key appears in the map.
        place.setDecaPlaceName("");
        place.setPlaceConfig("");
        place.setRecordUWBStats(false);
        QCOMPARE(saved.count(), 0);
        QVERIFY(kitMap(place).isEmpty());
    }

    void addAnchorCopiesWithRoleByPositionNewestFirst()
    {
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        QueltoteDevice* a = registryDevice(devices, 0xa1, "A");
        QueltoteDevice* b = registryDevice(devices, 0xb2, "B");
        DecaPlace place(0x4);
        QSignalSpy saved(&place, &Storable::persistentChanged);
        place.addAnchor(a, QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT);
        // The position decides the role: this one makes the copy a time master, while top left
        // makes an ordinary anchor.
        place.addAnchor(b, QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
        place.addAnchor(a, QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT); // a position may be taken twice
        QCOMPARE(saved.count(), 3);
        QVERIFY(QFile::exists(place.getAbsoluteFileName()));
        const QList<QueltoteDevice*> anchors = place.getAnchors();
        QCOMPARE(anchors.size(), 3);
        QVERIFY(!anchors.contains(a) && !anchors.contains(b)); // copies
        // Added in the order a, b, a and listed newest first, so index 0 is the second copy of a
        // and index 1 is b.
        QCOMPARE(anchors.at(0)->getSerial(), quint64(0xa1));
        QCOMPARE(anchors.at(1)->getSerial(), quint64(0xb2));
        QCOMPARE(int(anchors.at(1)->getDeviceRole()), int(QueltoteDevice::ROLE_TIMEMASTER));
        QCOMPARE(int(anchors.at(0)->getDeviceRole()), int(QueltoteDevice::ROLE_ANCHOR));
        QCOMPARE(int(anchors.at(0)->getDevicePosition()), 1);
        QVERIFY(anchors.at(0)->isCopy());
        // The copy itself again: nothing.
        place.addAnchor(anchors.at(0), 3);
        // The place recognises its own copy by the object, not by the serial: the same serial was
        // accepted twice above, yet passing the stored copy back adds and saves nothing.
        QCOMPARE(place.getAnchors().size(), 3);
        QCOMPARE(saved.count(), 3);
        QCOMPARE(place.getAnchorsModel()->rowCount(), 3);
    }

    void removeAnchorRemovesEveryCopyAndKeepsDeviceFile()
    {
        QueltoteDevice device(0xc3, QStringLiteral("-"));
        // The device gets a real file first, so the test can tell the removal of an anchor copy
        // from the deletion of the device itself.
        QVERIFY(device.saveToDiskImmediate());
        const QString deviceFile = device.getAbsoluteFileName();
        QVERIFY(QFile::exists(deviceFile));
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        DecaPlace place(0x5);
        place.addAnchor(&device, 1);
        place.addAnchor(&device, 2);
        place.addAnchor(registryDevice(devices, 0xd4), 3);
        // Fetched before the removal, so the row count below shows that an existing view follows
        // the anchor list.
        DevicesModel* view = place.getAnchorsModel();
        QSignalSpy saved(&place, &Storable::persistentChanged);
        place.removeAnchor(0xc3);
        // Two copies carry serial 0xc3, and each one removed reports its own change. A serial that
        // no anchor has, as below, reports none.
        QCOMPARE(saved.count(), 2);
        QCOMPARE(place.getAnchors().size(), 1);
        QCOMPARE(view->rowCount(), 1);
        QVERIFY(QFile::exists(deviceFile));
        place.removeAnchor(0x77); // no anchor has it
        QCOMPARE(saved.count(), 2);
    }

    void getAnchorsLogsLabelsAndModelReattaches()
    {
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        DecaPlace place(0x6);
        place.addAnchor(registryDevice(devices, 0x1, "North"), 2);
        // Starts after the anchor was added, so only the messages of the next getAnchors() call
        // are counted.
        LogCapture log;
        QCOMPARE(place.getAnchors().size(), 1);
        QCOMPARE(log.count("Return anchorslist: "), 1);
        QCOMPARE(log.count("Anchor label: North"), 1);
        DevicesModel* view = place.getAnchorsModel();
        QSignalSpy reset(view, &QAbstractItemModel::modelReset);
        // Each call returns the same model but attaches the list to it again, which resets it.
        // Views therefore lose their current state whenever this getter is called.
        QCOMPARE(place.getAnchorsModel(), view);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(view->index(0, 0).data(DevicesModel::DeviceSerialRole).toString(), QStringLiteral("1"));
    }

    void anchorLocationsFollowThePitch_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QVector3D>("location");
        // The location the device has before it is added. Positions without a defined place on the
        // pitch must leave it alone.
        const QVector3D kept(7, 8, 9);
        // clang-format off
        QTest::newRow("0 undefined keeps") << 0 << kept;
        // The origin is the middle of the bottom edge. On a pitch of 40 by 20, x is -20, 0 or 20,
        // half the width to either side, and y is 0 at the bottom or 20 at the top.
        QTest::newRow("1 top left") << 1 << QVector3D(-20, 20, 0);
        QTest::newRow("2 top centre") << 2 << QVector3D(0, 20, 0);
        QTest::newRow("3 top right") << 3 << QVector3D(20, 20, 0);
        QTest::newRow("4 bottom left") << 4 << QVector3D(-20, 0, 0);
        QTest::newRow("5 bottom centre") << 5 << QVector3D(0, 0, 0);
        QTest::newRow("6 bottom right") << 6 << QVector3D(20, 0, 0);
        // Shares its coordinates with position 5; the two differ in role, not in location.
        QTest::newRow("7 time master") << 7 << QVector3D(0, 0, 0);
        QTest::newRow("8 unknown keeps") << 8 << kept;
        // clang-format on
    }
    void anchorLocationsFollowThePitch()
    {
        QFETCH(int, position);
        QFETCH(QVector3D, location);
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        QueltoteDevice* device = registryDevice(devices, 0x10);
        // Set on the source device before adding, so the place's copy takes the location over; the
        // rows that keep it depend on this.
        device->setDeviceLocation(7, 8, 9);
        DecaPlace place(0x7);
        // The coordinates are derived from the size, so it has to be set before they are
        // calculated.
        place.setDecaPlaceSize(QSizeF(40, 20));
        place.addAnchor(device, quint8(position));
        place.calculateAnchorLocations();
        QCOMPARE(place.getAnchors().at(0)->getDeviceLocation(), location);
    }

    void recordWithThreeAnchorsRoundTripsInOrder()
    {
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        DecaPlace place(0xfeed);
        place.setDecaPlaceName("Arena");
        place.setDecaPlaceSize(QSizeF(105, 68));
        place.setRecordUWBStats(true);
        // Added as 3, 2, 1, so the list, newest first, reads 1, 2, 3. That is also the order in
        // which the record stores them.
        place.addAnchor(registryDevice(devices, 0x3), 3);
        place.addAnchor(registryDevice(devices, 0x2), 2);
        place.addAnchor(registryDevice(devices, 0x1), 7);
        const QByteArray bytes = recordBytes(place);

        // Layout: version, id, count, the device records, then the map.
        QDataStream in(bytes);
        Storable::prepareStream(in);
        qint64 version = 0;
        quint64 id = 0;
        quint32 count = 0;
        in >> version >> id >> count;
        // The reader expects these fields in exactly this order and width: a signed 64-bit
        // version, an unsigned 64-bit id and an unsigned 32-bit count. Changing one of them breaks
        // existing files.
        QCOMPARE(version, qint64(20190107));
        QCOMPARE(id, quint64(0xfeed));
        QCOMPARE(count, quint32(3));
        QList<quint64> serials;
        for (int i = 0; i < 3; ++i) {
            QueltoteDevice record;
            // Each device reads just its own part and leaves the stream at the next one. The map
            // can only be read after as many devices as the count states.
            QVERIFY(record.readFromStream(in));
            serials << record.getSerial();
        }
        QCOMPARE(serials, (QList<quint64>{0x1, 0x2, 0x3}));
        QVariantMap map;
        in >> map;
        QCOMPARE(in.status(), QDataStream::Ok);
        // Nothing may follow the map. Bytes left over would mean that writer and reader disagree
        // about the layout.
        QVERIFY(in.atEnd());
        QCOMPARE(map, place.getAttributeMap());

        bool ok = false;
        std::unique_ptr<DecaPlace> copy = readPlace(bytes, &ok);
        QVERIFY(ok && copy);
        // The loader started with id 0, so both getters returning 0xfeed shows that the id comes
        // from the record.
        QCOMPARE(copy->getID(), quint64(0xfeed));
        QCOMPARE(copy->getId(), quint64(0xfeed));
        QCOMPARE(copy->getDecaPlaceName(), QStringLiteral("Arena"));
        QCOMPARE(copy->getDecaPlaceSize(), QSizeF(105, 68));
        QVERIFY(copy->getRecordUWBStats());
        QList<quint64> reread;
        for (QueltoteDevice* anchor : copy->getAnchors()) {
            reread << anchor->getSerial();
            QVERIFY(anchor->isCopy());
        }
        // The order must survive loading. A reader that put each anchor at the front, as adding
        // does, would give 3, 2, 1.
        QCOMPARE(reread, serials);
        QCOMPARE(int(copy->getAnchors().at(0)->getDeviceRole()), int(QueltoteDevice::ROLE_TIMEMASTER));
    }

    void damagedRecordsLoadFalse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // These devices are only needed while the record is written. The data rows keep bytes, so
        // the devices may go when this function ends.
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        DecaPlace place(0x9);
        place.addAnchor(registryDevice(devices, 0x1), 1);
        const QByteArray good = recordBytes(place);
        QByteArray hostileCount = good;
        // Version and id take 8 bytes each, so the count starts at offset 16. It now promises
        // 2147483647 devices while a single one follows, and loading has to fail rather than rely
        // on the number.
        hostileCount.replace(16, 4, QByteArray::fromHex("7fffffff"));
        // The header is 8 + 8 + 4 bytes long, so the device record starts at offset 20; the length
        // of its address text lies another 16 bytes in.
        QByteArray damagedDevice = good;
        // The anchor's Bluetooth address text claims more bytes than follow.
        damagedDevice.replace(20 + 16, 4, QByteArray::fromHex("00fffff0"));
        // clang-format off
        QTest::newRow("hostile anchor count") << hostileCount;
        QTest::newRow("damaged embedded device record") << damagedDevice;
        QTest::newRow("cut inside the map") << good.left(good.size() - 3);
        // Ten bytes hold the whole version but only two bytes of the id.
        QTest::newRow("cut inside the header") << good.left(10);
        QTest::newRow("empty") << QByteArray();
        // clang-format on
    }
    void damagedRecordsLoadFalse()
    {
        QFETCH(QByteArray, bytes);
        // Starts as true, so the check passes only if the loader really reports a failure.
        bool ok = true;
        std::unique_ptr<DecaPlace> place = readPlace(bytes, &ok);
        QVERIFY(!ok);
        QVERIFY(!place);
        // Read into an existing place: it keeps what it had.
        DecaPlace target(0x55);
        target.setDecaPlaceName("kept");
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QDataStream in(&buffer);
        Storable::prepareStream(in);
        Storable* self = nullptr;
        // With true the record is loaded into the target itself. In the case cut inside the map,
        // the id 0x9 and the anchor can still be read, so storing values while reading would
        // already have replaced 0x55. The target may change only once the whole record has been
        // read.
        QVERIFY(!target.tryLoadFromStream(in, true, &self));
        QCOMPARE(target.getID(), quint64(0x55));
        QCOMPARE(target.getDecaPlaceName(), QStringLiteral("kept"));
    }

    void cloneHasNewIdSharedAnchorsAndIsNotSaved()
    {
        std::vector<std::unique_ptr<QueltoteDevice>> devices;
        DecaPlace place(0xa);
        place.setDecaPlaceName("Home");
        place.addAnchor(registryDevice(devices, 0x1), 1);
        std::unique_ptr<DecaPlace> copy(place.clone());
        QVERIFY(copy->getID() != place.getID());
        QCOMPARE(copy->getDecaPlaceName(), QStringLiteral("Home"));
        // The lists hold pointers, so equal lists mean the same anchor objects. A change made to
        // an anchor through one place is visible through the other.
        QCOMPARE(copy->getAnchors(), place.getAnchors());
        QVERIFY(!copy->getIsInMeasurement());
        // The copy exists in memory only; cloning by itself writes no file.
        QVERIFY(!QFile::exists(copy->getAbsoluteFileName()));
    }
};

class DecaPlacesModelTest : public QObject
{
    Q_OBJECT

private slots:
    // The threads are started once for the class and settled after its last test, while init() and
    // cleanup() run around every test and every data row.
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }
    void cleanup()
    {
        // Tracks of the test's measurement go on the track thread: gone
        // before the test ends, so that none logs into the next test's output.
        drainStorageThreads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    void rolesAndValues()
    {
        // The last argument tells whether the model shows the place of a measurement. With false
        // it lists the places in general.
        DecaPlacesModel model(nullptr, nullptr, false);
        const QHash<int, QByteArray> roles = model.roleNames();
        QCOMPARE(roles.size(), 5);
        QCOMPARE(roles.value(257), QByteArray("PlaceID"));
        QCOMPARE(roles.value(258), QByteArray("PlaceName"));
        QCOMPARE(roles.value(259), QByteArray("PlaceSize"));
        QCOMPARE(roles.value(260), QByteArray("PlaceConfig"));
        QCOMPARE(roles.value(261), QByteArray("PlaceRoundTime"));
        const quint64 id = model.createPlace("Pitch");
        // Changes made directly on the place show up in data(), because the model reads the values
        // from the place and keeps no copy of them.
        model.getPlaceByID(id)->setPlaceConfig("cfg");
        model.getPlaceByID(id)->setPlaceRoundTime("rt");
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(row.data(257).toString(), QString::number(id, 16));
        QCOMPARE(row.data(258).toString(), QStringLiteral("Pitch"));
        QCOMPARE(row.data(259).toSizeF(), QSizeF(0, 0));
        QCOMPARE(row.data(260).toString(), QStringLiteral("cfg"));
        QCOMPARE(row.data(261).toString(), QStringLiteral("rt"));
        // 262 is one past the last role, and row 1 does not exist. Both give an invalid value
        // instead of failing.
        QVERIFY(!row.data(262).isValid());
        QVERIFY(!model.index(1, 0).data(257).isValid());
    }

    void createPlaceWithEmptyNameStoresSizeAndSaves()
    {
        DecaPlacesModel model(nullptr, nullptr, false);
        const quint64 id = model.createPlace("");
        DecaPlace* place = model.getPlaceByID(id);
        QVERIFY(place);
        // An empty name equals the absent one, so key "0" is not written. The size 0 by 0 differs
        // from the invalid default and is stored under "1", so even a nameless place has something
        // to save.
        QVERIFY(!kitMap(*place).contains("0"));
        QCOMPARE(kitMap(*place).value("1").toSizeF(), QSizeF(0, 0));
        QVERIFY(QFile::exists(place->getAbsoluteFileName()));
        QVERIFY(place->getAbsoluteFileName().startsWith(QueltoHelper::getInstance()->getDecaPlacePath()));
    }

    void scanListsNewestFirstAndSortOrdersByName()
    {
        {
            DecaPlacesModel writer(nullptr, nullptr, false);
            // Files created in quick succession can have nearly the same time, so each gets its
            // own: 100, 90 and 80 seconds ago. This makes beta the newest.
            QDateTime time = QDateTime::currentDateTime().addSecs(-100);
            for (const char* name : {"gamma", "Alpha", "beta"}) {
                DecaPlace* place = writer.getPlaceByID(writer.createPlace(name));
                QFile file(place->getAbsoluteFileName());
                // Qt can set the time only on an open file.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
                time = time.addSecs(10);
            }
        }
        DecaPlacesModel model(nullptr, nullptr, false);
        model.scanAndAddPlaces(QString());
        // Scanning orders by file time, not by name; only reorder() below sorts by name.
        QCOMPARE(names(model), (QStringList{"beta", "Alpha", "gamma"}));
        model.reorder();
        QCOMPARE(names(model), (QStringList{"Alpha", "beta", "gamma"}));
    }

    void renamingAlwaysSortsAndSavesOnlyChanges()
    {
        DecaPlacesModel model(nullptr, nullptr, false);
        const quint64 b = model.createPlace("b");
        model.createPlace("c");
        const quint64 a = model.createPlace("a");
        // Created as b, c, a: creating a place already sorts the list by name.
        QCOMPARE(names(model), (QStringList{"a", "b", "c"}));
        // Rename "a" behind the model's back, then set its current name: sorted all the same.
        QSignalSpy saved(model.getPlaceByID(a), &Storable::persistentChanged);
        // Attribute 0 is the name. This route saves the place but bypasses the model, which keeps
        // the old order.
        model.getPlaceByID(a)->setKitAttribute(0, QStringLiteral("d"));
        QCOMPARE(saved.count(), 1);
        // The name is already "d", so nothing is saved again, but the model sorts regardless and
        // the place moves from first to last.
        model.setDataByID(QString::number(a, 16), QStringLiteral("d"), DecaPlacesModel::PlaceNameRole);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(names(model), (QStringList{"b", "c", "d"}));
        model.setDataByID(QString::number(b, 16), QSizeF(3, 4), DecaPlacesModel::PlaceSizeRole);
        QCOMPARE(model.getPlaceByID(b)->getDecaPlaceSize(), QSizeF(3, 4));
    }

    void selectionKeepsEarlierPlaceOnUnknownId()
    {
        DecaPlacesModel model(nullptr, nullptr, false);
        const quint64 id = model.createPlace("P");
        // Creating a place does not select it.
        QVERIFY(model.getSelectedPlace() == nullptr);
        DecaPlace* selected = model.selectPlace(QString::number(id, 16));
        QCOMPARE(selected, model.getPlaceByID(id));
        // Null means only that the id was not found. The earlier selection stays, so callers must
        // not take null for a cleared selection.
        QVERIFY(model.selectPlace("123456") == nullptr);
        QCOMPARE(model.getSelectedPlace(), selected);
        // Deleting the selected place leaves it selected; its file goes.
        const QString file = selected->getAbsoluteFileName();
        model.deletePlace(id);
        QCOMPARE(model.getCount(), 0);
        QVERIFY(!QFile::exists(file));
        // The place has left the list and its file is gone, yet the pointer is still the
        // selection. Only deselectPlace() clears it.
        QCOMPARE(model.getSelectedPlace(), selected);
        model.deselectPlace();
        QVERIFY(model.getSelectedPlace() == nullptr);
    }

    void unknownIdsAreIgnored()
    {
        // Declared before the places model that refers to it, and so destroyed after it.
        DevicesModel devices;
        std::vector<std::unique_ptr<QueltoteDevice>> owner;
        devices.prependItem(registryDevice(owner, 0x5));
        DecaPlacesModel model(&devices, nullptr, false);
        const quint64 id = model.createPlace("P");
        DecaPlace* place = model.getPlaceByID(id);
        QVERIFY(model.getPlaceByID(0x999) == nullptr);
        // An unknown id and text that is no hexadecimal number give the same result, -1.
        QCOMPARE(model.getPlaceIndexByID("999"), -1);
        QCOMPARE(model.getPlaceIndexByID("not hex"), -1);
        // None of the calls down to deletePlace() may change anything; the three checks after them
        // cover the count, the name and the anchors together.
        model.setDataByID("999", "x", DecaPlacesModel::PlaceNameRole);
        model.addAnchorToPlace("999", "5", 1);
        model.addAnchorToPlace(QString::number(id, 16), "77", 1); // unknown device
        model.removeAnchorFromPlace("999", "5");
        model.deletePlace(0x999);
        QCOMPARE(model.getCount(), 1);
        QCOMPARE(place->getDecaPlaceName(), QStringLiteral("P"));
        QVERIFY(place->getAnchors().isEmpty());
        // The same calls with known ids do work, so the calls above were ignored because of their
        // ids.
        model.addAnchorToPlace(QString::number(id, 16), "5", 7);
        QCOMPARE(place->getAnchors().size(), 1);
        model.removeAnchorFromPlace(QString::number(id, 16), "5");
        QVERIFY(place->getAnchors().isEmpty());
    }

    void copySelectedPlaceWritesCopyWithOtherId()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0xe1));
        DecaPlacesModel model(nullptr, nullptr, false);
        // A measurement's folder is named after its id in hexadecimal, here 0xe1.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + "e1";
        // Nothing is selected yet, so the method returns 0 and writes no file. Callers can take 0
        // as "no copy made".
        QCOMPARE(model.copySelectedPlaceToMeasurement(m.get()), quint64(0));
        QVERIFY(QDir(folder).entryList({"*.dpl"}, QDir::Files).isEmpty());
        const quint64 id = model.createPlace("Home");
        model.selectPlace(QString::number(id, 16));
        const quint64 copyId = model.copySelectedPlaceToMeasurement(m.get());
        QVERIFY(copyId != 0 && copyId != id);
        const QStringList files = QDir(folder).entryList({"*.dpl"}, QDir::Files);
        // The file carries the id of the copy, not that of the original, so the two places never
        // share a file name.
        QCOMPARE(files, QStringList{QString::number(copyId, 16) + ".dpl"});
        QCOMPARE(model.getCount(), 1); // the copy is in no model
    }

    void measurementPlaceLoadsOnlyInMeasurementModel()
    {
        MeasurementController controller;
        OwnedMeasurement m(new Measurement(nullptr, 0xe2));
        // Makes the measurement known to the controller, through which the models look it up by
        // its hexadecimal id "e2".
        controller.addMeasurementOnHost(m.get());
        {
            DecaPlacesModel all(nullptr, &controller, false);
            all.selectPlace(QString::number(all.createPlace("Home"), 16));
            // Puts the place file into the measurement's folder; the second model below loads it
            // from there.
            QVERIFY(all.copySelectedPlaceToMeasurement(m.get()) != 0);
            all.loadPlaceInMeasurement("e2"); // the all-places model does not act
            QCOMPARE(all.getCount(), 1);
        }
        // The flag true makes this the model of a measurement, the kind on which
        // loadPlaceInMeasurement() acts.
        DecaPlacesModel inMeasurement(nullptr, &controller, true);
        inMeasurement.loadPlaceInMeasurement("77"); // no such measurement
        QCOMPARE(inMeasurement.getCount(), 0);
        inMeasurement.loadPlaceInMeasurement("e2");
        QCOMPARE(inMeasurement.getCount(), 1);
        DecaPlace* place = static_cast<DecaPlace*>(inMeasurement.getDataList()->first());
        // The loaded place knows that it belongs to a measurement, and its file path points into
        // that measurement's folder instead of the general place folder.
        QVERIFY(place->getIsInMeasurement());
        QCOMPARE(place->getDecaPlaceName(), QStringLiteral("Home"));
        QVERIFY(place->getAbsoluteFileName().startsWith(QueltoHelper::getInstance()->getDataPath() + "e2/"));
        inMeasurement.loadPlaceInMeasurement("e2"); // listed a second time
        // Loading neither clears the list nor looks for an id already in it, so repeated calls add
        // up.
        QCOMPARE(inMeasurement.getCount(), 2);
    }
};

QUELTO_TEST_CLASS(DecaPlaceTest)
QUELTO_TEST_CLASS(DecaPlacesModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaPlace.moc"
