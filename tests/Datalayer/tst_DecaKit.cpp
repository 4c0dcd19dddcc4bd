// UWB player kits: tags, location, heat map and the "nxdk" record; the
// player kit model with its places model, the measurement it feeds and the
// device registry it follows.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "DSP/heatmap/HeatMapper.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Stands in for the device registry the kit models follow. The records vector owns the devices
// while the model only lists them. In the tests a Registry is declared before the models and kits
// that use it, so it is destroyed after them.
struct Registry
{
    DevicesModel devices;
    std::vector<std::unique_ptr<QueltoteDevice>> records;

    // Fills the record completely before prependItem() lists it, so the model never shows a
    // half-set device. The returned pointer is borrowed: it stays valid as long as the Registry,
    // and tests change the device through it to trigger updates.
    QueltoteDevice* add(quint64 serial, quint64 eui = 0, bool online = false)
    {
        auto* device = new QueltoteDevice();
        device->markAsCopy(); // no file needed
        device->setSerial(serial);
        device->setDecaEUI(eui);
        device->setOnline(online);
        records.emplace_back(device);
        devices.prependItem(device);
        return device;
    }
};

// The model does not own the kits it lists.
void deleteKits(KitModel& model)
{
    // Copies the list, not just the pointer to it: clear() empties the model's own list, and the
    // kits could no longer be reached for deletion. Clearing first also means the model never
    // lists a deleted kit.
    const QList<Storable*> kits = *model.getDataList();
    model.clear();
    qDeleteAll(kits);
}

// Deletes the kit copies a measurement still holds at the end of a test. Clearing the list through
// the pointer afterwards leaves no dangling entries for the measurement's own destruction.
void deleteCopies(Measurement* m)
{
    // Kits replaced by a reload may still wait for their deferred deletion, and a test runs no
    // event loop of its own to carry it out. They are dealt with here, before the current ones are
    // deleted by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
}

// Gives null for an id the model does not list and also for a kit of another class, so tests check
// the result once and then use it.
DecaKit* kitById(KitModel& model, quint64 id)
{
    return qobject_cast<DecaKit*>(model.getKitByID(id));
}

int rowOf(KitModel& model, quint64 id)
{
    return model.getKitIndexByID(id);
}

// Serialises one kit into memory. prepareStream() must be called here and in readKit() alike,
// since both sides have to agree on the stream settings for the bytes to match.
QByteArray recordBytes(DecaKit& kit)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Storable::prepareStream(out);
    kit.saveToStream(out);
    return bytes;
}

// Reads one record back. The loader with id 0 only provides the call: the kit that was read
// arrives in created, which starts as null, so a load that makes no kit returns an empty pointer.
// The caller owns the result.
std::unique_ptr<DecaKit> readKit(const QByteArray& bytes, bool* ok)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    DecaKit loader(0);
    Storable* created = nullptr;
    *ok = loader.tryLoadFromStream(in, false, &created);
    return std::unique_ptr<DecaKit>(static_cast<DecaKit*>(created));
}

// lookupHost() is handed over as a plain function and carries no state of its own, so it finds the
// measurement through this variable. It is null except while a test has a lookup installed.
Measurement* hostMeasurement = nullptr;
// Answers only for the id of the current measurement. Any other id, or no measurement at all,
// gives null, which is how the lookup reports an unknown one.
Measurement* lookupHost(quint64 id)
{
    return hostMeasurement && hostMeasurement->getMeasurementID() == id ? hostMeasurement : nullptr;
}

} // namespace

// Tests kits on their own, mostly without a model. No storage threads are started here, unlike in
// DecaKitModelTest.
class DecaKitTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row, so no kit file or setting
    // carries over from one to the next.
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }

    // createKit() returns the id and has already written the file by then, named after the id in
    // hex with the ending nxdk. The second kit comes from createKitQML(), which returns its id as
    // text, so the model ends with two.
    void newKitStartsWithItsValuesAndIsSavedAtOnce()
    {
        Registry r;
        DecaKitModel model(&r.devices, nullptr, false);
        const quint64 id = model.createKit();
        DecaKit* kit = kitById(model, id);
        QVERIFY(kit);
        QCOMPARE(kit->getKitAttributeQML(DecaKit::ATTR_SHIN_LEFT_SERIAL), QString(""));
        QCOMPARE(kit->getKitAttributeQML(DecaKit::ATTR_SHIN_RIGHT_SERIAL), QString(""));
        QVERIFY(kit->getTags().isEmpty());
        QCOMPARE(kit->getPlayerLocation(), QVector3D(1, 2, 3));
        QCOMPARE(int(kit->getBallPossession()), 0);
        QVERIFY(kit->getHeatmap().isNull());
        QVERIFY(QFile::exists(QueltoHelper::getInstance()->getKitPath() + "/" + QString::number(id, 16) + ".nxdk"));
        QCOMPARE(kit->getId(), id); // staging names follow the id
        QCOMPARE(model.createKitQML().isEmpty(), false);
        QCOMPARE(model.getCount(), 2);
        deleteKits(model);
    }

    // Follows the number of persistentChanged signals to show when a kit is saved: once per tag
    // added, once per tag removed and not at all when nothing changes. The kit holds copies of the
    // devices, so the registry's own records keep their role and position.
    void tagsAreCopiesAddedAndRemovedByBodyPosition()
    {
        Registry r;
        QueltoteDevice* left = r.add(0x11, 10, false);
        QueltoteDevice* other = r.add(0x12, 255, true);
        DecaKit kit(0x1);
        QSignalSpy saved(&kit, &Storable::persistentChanged);
        kit.addTag(left, QueltoteDevice::HUMAN_POS_LEFT_SHIN);
        kit.addTag(other, QueltoteDevice::HUMAN_POS_LEFT_SHIN); // two tags may take one position
        QCOMPARE(saved.count(), 2);
        QCOMPARE(kit.getTags().size(), 2);
        QueltoteDevice* copy = kit.getTag(0x11);
        QVERIFY(copy && copy != left && copy->isCopy());
        QCOMPARE(int(copy->getDeviceRole()), int(QueltoteDevice::ROLE_TAG));
        QCOMPARE(int(copy->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_LEFT_SHIN));
        kit.addTag(copy, 5); // the copy itself: nothing
        QCOMPARE(kit.getTags().size(), 2);
        // Only the second tag is online, which is enough for the whole kit to count as online.
        QVERIFY(kit.isOnline());
        QCOMPARE(kit.getTagSerials(), (QList<quint64>{0x11, 0x12}));
        LogCapture log;
        // The failed lookup is logged with the serial in hex, so 0xab appears as "ab". The capture
        // starts just before it to count this message alone.
        QVERIFY(kit.getTag(0xab) == nullptr);
        QCOMPARE(log.count("Tag with id ab not found, returing NULL", QtCriticalMsg), 1);
        kit.removeTag(QueltoteDevice::HUMAN_POS_RIGHT_SHIN); // none there
        QCOMPARE(saved.count(), 2);
        kit.removeTag(QueltoteDevice::HUMAN_POS_LEFT_SHIN);
        // Both tags sat at the left shin and go in one call, with one signal for each: 2 + 2 = 4.
        QCOMPARE(saved.count(), 4);
        QVERIFY(kit.getTags().isEmpty());
        QVERIFY(!kit.isOnline());
    }

    // A change is reported twice: by the kit's own volatileChanged and, with kit id and position,
    // by the shared helper. Setting an equal position must raise neither.
    void playerLocationChangesOnlyWhenDifferent()
    {
        DecaKit kit(0x2);
        QSignalSpy changed(&kit, &Storable::volatileChanged);
        QSignalSpy announced(QueltoHelper::getInstance(), &QueltoHelper::playerLocationChanged);
        kit.setPlayerLocation(QVector3D(1, 2, 3)); // equal to the start value
        QCOMPARE(changed.count(), 0);
        kit.setPlayerLocation(QVector3D(4, 5, 6));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toULongLong(), quint64(0x2));
        QCOMPARE(announced.at(0).at(1).value<QVector3D>(), QVector3D(4, 5, 6));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        kit.setPlayerLocation(QVector3D(nan, 5, 6));
        kit.setPlayerLocation(QVector3D(nan, 5, 6)); // a NaN always counts as different
        // One change from the real move and two from the NaN positions: 1 + 2 = 3. NaN is unequal
        // even to itself, so the second identical call counts again.
        QCOMPARE(changed.count(), 3);
    }

    // Reads the record field by field first, to fix the order on disk: version, id, attribute map,
    // tag count, then the tags. Only then is it loaded through the kit's own reader, so a writer
    // and reader that changed together would still be noticed.
    void recordHoldsMapBeforeTagsAndRoundTrips()
    {
        Registry r;
        DecaKit kit(0xbeef);
        kit.setKitAttribute(DecaKit::ATTR_KIT_NAME, QStringLiteral("Mara"));
        kit.addTag(r.add(0x21, 3), QueltoteDevice::HUMAN_POS_LEFT_SHIN);
        kit.addTag(r.add(0x22, 4), QueltoteDevice::HUMAN_POS_RIGHT_SHIN);
        const QByteArray bytes = recordBytes(kit);
        QDataStream in(bytes);
        Storable::prepareStream(in);
        qint64 version = 0;
        quint64 id = 0;
        QVariantMap map;
        quint32 count = 0;
        in >> version >> id >> map >> count;
        QCOMPARE(version, qint64(20190107));
        QCOMPARE(id, quint64(0xbeef));
        QCOMPARE(map, kit.getAttributeMap());
        QCOMPARE(count, quint32(2));
        QueltoteDevice first, second;
        // The && reads the two embedded devices strictly in turn, which is the order they were
        // added in. The stream must then be at its end, so nothing follows the last tag.
        QVERIFY(first.readFromStream(in) && second.readFromStream(in));
        QVERIFY(in.atEnd());
        QCOMPARE(first.getSerial(), quint64(0x21));

        bool ok = false;
        std::unique_ptr<DecaKit> copy = readKit(bytes, &ok);
        QVERIFY(ok && copy);
        QCOMPARE(copy->getID(), quint64(0xbeef));
        QCOMPARE(copy->getId(), quint64(0xbeef));
        QCOMPARE(copy->getPlayerName(), QStringLiteral("Mara"));
        QCOMPARE(copy->getTagSerials(), (QList<quint64>{0x21, 0x22}));
        QCOMPARE(int(copy->getTag(0x22)->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_RIGHT_SHIN));
    }

    // Builds one good record and damages it in different places. The offsets hold only for a kit
    // without attributes; giving this kit a name would lengthen the map and move the bytes after
    // it.
    void damagedRecordsLoadFalse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        Registry r;
        DecaKit kit(0x3);
        kit.addTag(r.add(0x31), 4);
        const QByteArray good = recordBytes(kit);
        // Version and id take 8 bytes each and an empty map is just its 4-byte count, so the tag
        // count lies at bytes 20 to 23 and the first device record starts at byte 24.
        const int countAt = 16 + 4; // version, id, an empty map
        QByteArray hostile = good;
        hostile.replace(countAt, 4, QByteArray::fromHex("ffffffff"));
        QByteArray damaged = good;
        // Overwrites bytes 40 to 43, 16 bytes into the embedded device record, so the kit's own
        // fields are intact and the failure has to come up from the device's reader.
        damaged.replace(countAt + 4 + 16, 4, QByteArray::fromHex("00fffff0"));
        // clang-format off
        QTest::newRow("hostile tag count") << hostile;
        QTest::newRow("damaged embedded device record") << damaged;
        // One missing byte is enough: the count still promises a tag that can no longer be read
        // whole.
        QTest::newRow("cut in the last tag") << good.left(good.size() - 1);
        QTest::newRow("empty") << QByteArray();
        // clang-format on
    }
    void damagedRecordsLoadFalse()
    {
        QFETCH(QByteArray, bytes);
        // Starts as true, so the false checked below can only come from the load itself.
        bool ok = true;
        std::unique_ptr<DecaKit> kit = readKit(bytes, &ok);
        QVERIFY(!ok);
        // A failed load hands out no partly filled kit; callers need not clean up after it.
        QVERIFY(!kit);
    }

    // Only the two shin positions add a suffix to the player's name. Any other position, here 1,
    // leaves the name alone.
    void fileNamesFromPlayerAndTag_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        // clang-format off
        QTest::newRow("left shin") << 4 << "Mara-LeftShin";
        QTest::newRow("right shin") << 5 << "Mara-RightShin";
        QTest::newRow("other position") << 1 << "Mara";
        // clang-format on
    }
    void fileNamesFromPlayerAndTag()
    {
        QFETCH(int, position);
        QFETCH(QString, name);
        Registry r;
        DecaKit kit(0x4);
        kit.setKitAttribute(DecaKit::ATTR_KIT_NAME, QStringLiteral("Mara"));
        kit.addTag(r.add(0x41), quint8(position));
        QCOMPARE(QueltoHelper::FileNameFromPlayer(&kit), QStringLiteral("Mara"));
        QCOMPARE(QueltoHelper::FileNameFromPlayerAndTag(&kit, kit.getTags().first()), name);
    }

    // Looks a tag up by its short address among the kits of a measurement. The EUIs 0x107 and
    // 0x100 are found as 7 and 0, so their 0x100 part is not in the address. Address 0 is a valid
    // one, while a returned serial of 0 means that no tag or no measurement was found.
    void tagAddressFindsSerialInMeasurementKits()
    {
        Registry r;
        OwnedMeasurement m(new Measurement(nullptr, 0xf0));
        DecaKit a(0xa), b(0xb);
        a.addTag(r.add(0x51, 0x107), 4); // address 7
        b.addTag(r.add(0x52, 0x100), 5); // address 0
        QVERIFY(m->copyKitToMeasurement(&a) && m->copyKitToMeasurement(&b));
        hostMeasurement = m.get();
        QueltoHelper::getInstance()->setHostMeasurementLookup(&lookupHost);
        QueltoHelper* helper = QueltoHelper::getInstance();
        QCOMPARE(helper->decaTagIdToDeviceSerial(0xf0, 7), quint64(0x51));
        QCOMPARE(helper->decaTagIdToDeviceSerial(0xf0, 0), quint64(0x52));
        QCOMPARE(helper->decaTagIdToDeviceSerial(0xf0, 9), quint64(0));
        QCOMPARE(helper->decaTagIdToDeviceSerial(0xf1, 7), quint64(0)); // no such measurement
        // The helper is shared by later tests, so the lookup is taken out before the measurement
        // it leads to goes away.
        QueltoHelper::getInstance()->setHostMeasurementLookup(nullptr);
        hostMeasurement = nullptr;
        deleteCopies(m.get());
    }
};

// Tests the kit model together with places, measurements and the registry. Measurements with
// tracks need the storage threads, which are started once for the class, drained after each test
// and settled at the end.
class DecaKitModelTest : public QObject
{
    Q_OBJECT

private slots:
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
        // With a null receiver this carries out the pending deferred deletions of every object on
        // this thread. It follows the drain, so that work finished there can no longer post to
        // objects deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    // With FALDRIN selected in init(), both the factory and a measurement must produce player
    // kits. Reloading the measurement replaces its copy with one read again, so the list still
    // holds one kit after the old copy is gone.
    void factoryAndMeasurementsUseThePlayerKit()
    {
        Registry r;
        std::unique_ptr<KitModel> model(QueltoFactory::getKitModel(true, &r.devices, nullptr));
        QVERIFY(qobject_cast<DecaKitModel*>(model.get()));
        OwnedMeasurement m(new Measurement(nullptr, 0xf2));
        DecaKit kit(0x5);
        Kit* copy = m->copyKitToMeasurement(&kit);
        QVERIFY(qobject_cast<DecaKit*>(copy));
        QVERIFY(m->loadKitsForMeasurement());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(m->getKitList().size(), 1);
        QVERIFY(qobject_cast<DecaKit*>(m->getKitList().first()));
        deleteCopies(m.get());
    }

    // Pins the role numbers as well as the names, because the checks below read data by bare
    // number.
    void rolesAndValues()
    {
        Registry r;
        r.add(0x61, 10, true);
        r.add(0x62, 255, false);
        DecaKitModel model(&r.devices, nullptr, false);
        const QHash<int, QByteArray> roles = model.roleNames();
        // The place in this list gives the number: the first entry is Qt::UserRole + 1 = 257, and
        // Heatmap, at position 13, is 257 + 13 = 270. A role inserted in the middle would shift
        // those after it.
        const QList<QByteArray> expected{"KitID",
                                         "KitShinLeftSerial",
                                         "KitShinRightSerial",
                                         "KitShinLeftOnline",
                                         "KitShinRightOnline",
                                         "KitName",
                                         "KitTeam",
                                         "KitSelected",
                                         "Location",
                                         "BallPossession",
                                         "Online",
                                         "KitNumber",
                                         "KitTags",
                                         "Heatmap"};
        QCOMPARE(roles.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(roles.value(257 + i), expected.at(i));
        const quint64 id = model.createKit();
        const int row = rowOf(model, id);
        // Serials are passed as hex text, so "61" finds the device 0x61. Setting this role also
        // puts a copy of the device on the kit as a tag.
        model.setData(row, QStringLiteral("61"), DecaKitModel::KitShinLeftSerial);
        model.setData(row, QStringLiteral("62"), DecaKitModel::KitShinRightSerial);
        const QModelIndex index = model.index(row, 0);
        QCOMPARE(index.data(257).toString(), QString::number(id, 16));
        QCOMPARE(index.data(258).toString(), QStringLiteral("61"));
        QCOMPARE(index.data(260).toBool(), true);
        QCOMPARE(index.data(261).toBool(), false);
        QCOMPARE(index.data(265).value<QVector3D>(), QVector3D(1, 2, 3));
        QCOMPARE(index.data(266).toInt(), 0);
        QCOMPARE(index.data(267).toBool(), true);
        // The tags role lists the EUIs in decimal, in the order the tags were added, with a comma
        // after the last one too.
        QCOMPARE(index.data(269).toString(), QStringLiteral("10,255,"));
        QVERIFY(index.data(270).value<QImage>().isNull());
        // 271 is one past the last role, and row 5 does not exist in a model of one kit; both give
        // an invalid value.
        QVERIFY(!index.data(271).isValid());
        QVERIFY(!model.index(5, 0).data(257).isValid());
        // A serial the registry does not list is offline.
        model.setData(row, QStringLiteral("99"), DecaKitModel::KitShinLeftSerial);
        QCOMPARE(index.data(260).toBool(), false);
        deleteKits(model);
    }

    // Drives the tags through the serial roles, as an edit in the user interface would. Assigning
    // a known serial adds a tag without releasing the one already there; a serial the registry
    // does not know removes whatever sits at that position.
    void shinSerialsAssignAndReleaseTags()
    {
        Registry r;
        r.add(0x71);
        r.add(0x72);
        DecaKitModel model(&r.devices, nullptr, false);
        const quint64 id = model.createKit();
        DecaKit* kit = kitById(model, id);
        model.setDataByID(QString::number(id, 16), QStringLiteral("71"), DecaKitModel::KitShinLeftSerial);
        model.setDataByID(QString::number(id, 16), QStringLiteral("72"), DecaKitModel::KitShinLeftSerial);
        QCOMPARE(kit->getTags().size(), 2); // no release in between: two at the left shin
        // An unknown serial releases the position and keeps the text.
        model.setDataByID(QString::number(id, 16), QStringLiteral("abc"), DecaKitModel::KitShinLeftSerial);
        QVERIFY(kit->getTags().isEmpty());
        QCOMPARE(kit->getKitAttributeQML(DecaKit::ATTR_SHIN_LEFT_SERIAL), QStringLiteral("abc"));
        model.setDataByID(QString::number(id, 16), QStringLiteral("71"), DecaKitModel::KitShinRightSerial);
        // The role, not the device, decides the position: 0x71 was a left-shin tag before and is
        // now on the right.
        QCOMPARE(int(kit->getTags().first()->getDevicePosition()), int(QueltoteDevice::HUMAN_POS_RIGHT_SHIN));
        model.setDataByID(QString::number(id, 16), QString(), DecaKitModel::KitShinRightSerial);
        QVERIFY(kit->getTags().isEmpty());
        model.setDataByID(QString::number(id, 16), true, DecaKitModel::KitSelectedRole);
        QVERIFY(kit->isSelected());
        model.setDataByID(QString::number(id, 16), QStringLiteral("Eve"), DecaKitModel::KitNameRole);
        QCOMPARE(kit->getPlayerName(), QStringLiteral("Eve"));
        deleteKits(model);
    }

    // The teams are set on the kits directly, so the rows are put in order only by the explicit
    // reorder(): 2, 1, 1 becomes 1, 1, 2. The repeated team also checks that equal keys stay side
    // by side.
    void teamSortOrdersOnes()
    {
        DecaKitModel model(nullptr, nullptr, false);
        for (const char* team : {"2", "1", "1"})
            kitById(model, model.createKit())->setKitAttributeQML(DecaKit::ATTR_TEAM, team);
        model.reorder();
        QStringList teams;
        for (int row = 0; row < model.rowCount(); ++row)
            teams << model.index(row, 0).data(DecaKitModel::KitTeamRole).toString();
        QCOMPARE(teams, (QStringList{"1", "1", "2"}));
        deleteKits(model);
    }

    // Follows the selected kits into a measurement. The controller finds it by its id in hex, so
    // 0xf3 must be registered with it before "f3" can be used.
    void addSelectedKitsCopiesKitsAndPlace()
    {
        MeasurementController controller;
        OwnedMeasurement m(new Measurement(nullptr, 0xf3));
        controller.addMeasurementOnHost(m.get());
        DecaKitModel model(nullptr, &controller, false);
        const quint64 a = model.createKit();
        const quint64 b = model.createKit();
        const quint64 c = model.createKit();
        kitById(model, a)->setSelected(true);
        kitById(model, b)->setSelected(true);
        model.addSelectedKitsToMeasurement("77"); // no such measurement
        // The failed call must leave the selection alone, so the user can try again with another
        // measurement.
        QVERIFY(kitById(model, a)->isSelected() && kitById(model, b)->isSelected());
        const quint64 place = model.createPlace("Home");
        model.getPlacesModel()->selectPlace(QString::number(place, 16));
        model.addSelectedKitsToMeasurement("f3");
        // A successful copy clears the selection and sets the kit state to 0. Kit c was not
        // selected and so keeps its state untouched.
        for (quint64 id : {a, b}) {
            QVERIFY(!kitById(model, id)->isSelected());
            QCOMPARE(kitById(model, id)->getKitAttribute(DecaKit::ATTR_KIT_STATE), QVariant(0));
        }
        QCOMPARE(kitById(model, c)->getKitAttribute(DecaKit::ATTR_KIT_STATE), QVariant(QString()));
        QList<quint64> ids = m->getKitIDsInMeasurement();
        // Both lists are sorted because the order in which the kits are copied is not part of what
        // is tested.
        std::sort(ids.begin(), ids.end());
        QList<quint64> expected{a, b};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(ids, expected);
        QVERIFY(QFile::exists(m->getAbsoluteFileName()));
        const QStringList places = QDir((QueltoHelper::getInstance()->getDataPath() + m->getMeasurementIDString()))
                                       .entryList({"*.dpl"}, QDir::Files);
        QCOMPARE(places.size(), 1);
        // The measurement gets its own copy of the selected place under a new id, and with it a
        // different file name. Later edits to the original place therefore do not write to the
        // measurement's file.
        QVERIFY(places.first() != QString::number(place, 16) + ".dpl");
        // Returns the kit's id on success and an empty text when nothing was added, be it because
        // the kit is already in the measurement or because no such kit exists.
        QCOMPARE(model.addKitToMeasurement(QString::number(c, 16), "f3"), QString::number(c, 16));
        QCOMPARE(model.addKitToMeasurement(QString::number(c, 16), "f3"), QString()); // already there
        QCOMPARE(model.addKitToMeasurement("123", "f3"), QString());

        // The measurement's model finds the place copy.
        DecaKitModel inMeasurement(nullptr, &controller, true);
        QCOMPARE(inMeasurement.getMeasurementPlace(), QString());
        inMeasurement.getPlacesModel()->loadPlaceInMeasurement("f3");
        QCOMPARE(inMeasurement.getMeasurementPlace() + ".dpl", places.first());
        QCOMPARE(inMeasurement.getFirstPlaceId(), inMeasurement.getMeasurementPlace());
        QCOMPARE(model.getMeasurementPlace(), QString()); // the all-kits model: always empty
        QCOMPARE(model.getFirstPlaceId(), QString::number(place, 16));
        deleteKits(model);
        deleteCopies(m.get());
    }

    // Changes a registry device and follows it to the copies of it: the tag in a kit, the anchor
    // in the selected place and the rows on screen.
    void deviceChangeRefreshesAnchorsAndTagsAndEveryRow()
    {
        Registry r;
        QueltoteDevice* device = r.add(0x81, 0x10);
        DecaKitModel model(&r.devices, nullptr, false);
        const quint64 a = model.createKit();
        model.createKit();
        model.setDataByID(QString::number(a, 16), QStringLiteral("81"), DecaKitModel::KitShinLeftSerial);
        const quint64 placeId = model.createPlace("P");
        DecaPlace* place = model.getPlacesModel()->getPlaceByID(placeId);
        place->addAnchor(device, 1);
        model.getPlacesModel()->selectPlace(QString::number(placeId, 16));
        // Watches only from here on, so the rows changed while setting up the kit and the place
        // are not counted.
        QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
        device->setOnline(true);
        QTRY_VERIFY(kitById(model, a)->getTags().first()->getOnline());
        QVERIFY(place->getAnchors().first()->getOnline());
        // The device is a tag in one kit only, yet both rows are refreshed.
        QCOMPARE(rows.count(), 2); // one per kit row
        device->setDecaEUI(0x20);
        QCOMPARE(kitById(model, a)->getTags().first()->getDecaEUI(), quint64(0x20));
        // A place that is not selected follows through updatePlaceDevices.
        model.getPlacesModel()->deselectPlace();
        device->setBatVoltage(3900);
        // The anchor is a copy and its place is no longer selected, so it still shows the old
        // voltage until updatePlaceDevices() brings it up to date.
        QVERIFY(place->getAnchors().first()->getBatVoltage() != 3900);
        model.updatePlaceDevices(place);
        QCOMPARE(int(place->getAnchors().first()->getBatVoltage()), 3900);
        deleteKits(model);
    }

    // Without own tag copies a measurement's reload deleted the tags the
    // all-kits kit still lists: the next device change then used freed records.
    void kitKeepsTagsWhenMeasurementReloadsItsCopies()
    {
        Registry r;
        QueltoteDevice* device = r.add(0x91, 0x5);
        // Both models follow the same registry, so one device change has to reach the kit in the
        // all-kits model and its copy in the measurement.
        DecaKitModel all(&r.devices, nullptr, false);
        DecaKitModel inMeasurement(&r.devices, nullptr, true);
        const quint64 id = all.createKit();
        all.setDataByID(QString::number(id, 16), QStringLiteral("91"), DecaKitModel::KitShinLeftSerial);
        OwnedMeasurement m(new Measurement(nullptr, 0xf4));
        QVERIFY(m->copyKitToMeasurement(kitById(all, id)));
        // A QPointer turns null when its object is deleted, which shows below that the reload
        // really disposed of the first copy and did not just drop it from the list.
        QPointer<Kit> firstCopy(m->getKitList().first());
        inMeasurement.loadKitsForMeasurement(m.get());
        // The replaced copy is deleted through a posted event. Without this line it would still be
        // alive, and the device change below would not touch the risky case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!firstCopy);
        device->setOnline(true);
        QVERIFY(kitById(all, id)->getTags().first()->getOnline());
        QVERIFY(kitById(inMeasurement, id)->getTags().first()->getOnline());
        // Two kits with the same id must not share a tag object, or deleting one kit would take
        // the tag away from the other.
        QVERIFY(kitById(all, id)->getTags().first() != kitById(inMeasurement, id)->getTags().first());
        deleteKits(all);
        deleteCopies(m.get());
    }

    // The track holds samples at 2 and 5 only. Sample 0 and any number past the end both fall back
    // to the one at 5.
    void playerLocationFromPositionTrack_data()
    {
        QTest::addColumn<quint32>("sample");
        QTest::addColumn<QVector3D>("location");
        // clang-format off
        QTest::newRow("0 means the last sample") << 0u << QVector3D(5, 6, 7);
        QTest::newRow("an inner sample") << 2u << QVector3D(2, 3, 4);
        QTest::newRow("beyond the last sample") << 99u << QVector3D(5, 6, 7);
        // clang-format on
    }
    void playerLocationFromPositionTrack()
    {
        QFETCH(quint32, sample);
        QFETCH(QVector3D, location);
        OwnedMeasurement m(new Measurement(nullptr, 0xf5));
        DecaKit a(0xa), b(0xb);
        QVERIFY(m->copyKitToMeasurement(&a) && m->copyKitToMeasurement(&b));
        // The position track is filed under the kit's id, 0xa. Kit b has no such track and must
        // keep its start position after the call.
        Track* track = m->AddTrackFromID(0xa, Track::DW1000_3DPOSITION, 0);
        QVERIFY(track);
        track->AddVectorSample(2, QList<double>{2, 3, 4});
        track->AddVectorSample(5, QList<double>{5, 6, 7});
        DecaKitModel model(nullptr, nullptr, true);
        model.setPlayerLocation(nullptr, 1); // nothing
        model.setPlayerLocation(m.get(), sample);
        QCOMPARE(static_cast<DecaKit*>(m->getKit(0xa))->getPlayerLocation(), location);
        QCOMPARE(static_cast<DecaKit*>(m->getKit(0xb))->getPlayerLocation(), QVector3D(1, 2, 3));
        deleteCopies(m.get());
    }

    // Writes a kit with one model and reads it with another. The scan runs in the background, so
    // the results are waited for.
    void kitFolderScanReadsKitsWithTagsOnThePool()
    {
        Registry r;
        quint64 id = 0;
        {
            DecaKitModel writer(&r.devices, nullptr, false);
            id = writer.createKit();
            r.add(0xb1, 0x33);
            writer.setDataByID(QString::number(id, 16), QStringLiteral("b1"), DecaKitModel::KitShinRightSerial);
            // Deletes the objects only; the file written by the model stays and is what the second
            // model finds.
            deleteKits(writer);
        }
        DecaKitModel model(&r.devices, nullptr, false);
        // Connected before the reload so that a reset cannot slip by unnoticed. The kit is looked
        // up only after the sort, when the row order is final.
        QSignalSpy sorted(&model, &QAbstractItemModel::modelReset);
        model.reloadStorables();
        QTRY_COMPARE(model.getCount(), 1);
        QTRY_VERIFY(sorted.count() > 0); // the scan's end sorts the model
        DecaKit* kit = kitById(model, id);
        QVERIFY(kit);
        // A QObject belongs to the thread that made it, and its events are handled there. Kits and
        // tags read on the pool must therefore be moved to this thread, or their queued signals
        // and deletions would not be processed here.
        QCOMPARE(kit->thread(), QThread::currentThread());
        QCOMPARE(kit->getTagSerials(), QList<quint64>{0xb1});
        QCOMPARE(kit->getTags().first()->thread(), QThread::currentThread());
        QCOMPARE(model.index(0, 0).data(DecaKitModel::KitTags).toString(), QStringLiteral("51,"));
        deleteKits(model);
    }

    // Both devices get the same role, firmware and online state, so they differ to the filter only
    // in that one of them is an anchor of the place.
    void devicesFilterHidesAnchorsOfThePlace()
    {
        Registry r;
        const QString anchorFirmware = QStringLiteral("180227103500") + QueltoHelper::getInstance()->getAppDeviceType();
        QueltoteDevice* placed = r.add(0xa1, 0, true);
        QueltoteDevice* free = r.add(0xa2, 0, true);
        for (QueltoteDevice* device : {placed, free}) {
            device->setDeviceRole(QueltoteDevice::ROLE_ANCHOR);
            device->setFirmware(anchorFirmware);
        }
        DecaKitModel model(&r.devices, nullptr, false);
        const quint64 placeId = model.createPlace("P");
        model.getPlacesModel()->addAnchorToPlace(QString::number(placeId, 16), "a1", 2);
        FilteredDevicesModel view(&r.devices, FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, nullptr, &model);
        // Before a place is chosen nothing is hidden. Afterwards 0xa1 is left out and 0xa2 is the
        // one row that remains.
        QCOMPARE(view.rowCount(), 2);
        view.setDecaPlaceID(QString::number(placeId, 16));
        QCOMPARE(view.devicesToFilter(), QList<quint64>{0xa1});
        QCOMPARE(view.rowCount(), 1);
        QCOMPARE(view.index(0, 0).data(DevicesModel::DeviceSerialRole).toString(), QStringLiteral("a2"));
    }
};

// Tests the heat map from counting positions to the saved picture. Positions are in metres on the
// pitch; the kit turns them into cells with its pixels per metre, counts them there and draws the
// picture when it is saved.
class DecaHeatmapTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }

    // The scale is a whole number of pixels per metre. All three pictures stay within 2,000,000
    // pixels: 105 x 68 m at 16 gives 1680 x 1088 = 1,827,840, while 17 would give 2,063,460. A
    // point's cell is the position times the scale, as in 52.5 x 16 = 840.
    void pictureScaleAndPoints_data()
    {
        QTest::addColumn<QSizeF>("pitch");
        QTest::addColumn<int>("factor");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QPoint>("pixel");
        // clang-format off
        QTest::newRow("10 x 5 m at 200 px/m") << QSizeF(10, 5) << 200 << QSize(2000, 1000)
                                             << QPointF(5, 2.5) << QPoint(1000, 500);
        QTest::newRow("40 x 20 m scaled to the cap") << QSizeF(40, 20) << 50 << QSize(2000, 1000)
                                                     << QPointF(20, 10) << QPoint(1000, 500);
        QTest::newRow("105 x 68 m scaled to the cap") << QSizeF(105, 68) << 16 << QSize(1680, 1088)
                                                      << QPointF(52.5, 34) << QPoint(840, 544);
        // clang-format on
    }
    // At a fixed 200 px/m a full pitch needed a picture, canvas and counts of
    // several gigabytes per kit.
    void pictureScaleAndPoints()
    {
        QFETCH(QSizeF, pitch);
        QFETCH(int, factor);
        QFETCH(QSize, picture);
        QFETCH(QPointF, point);
        QFETCH(QPoint, pixel);
        DecaKit kit(0x1);
        kit.initHeatmap(pitch);
        QCOMPARE(kit.getHeatmapFactor(), factor);
        const QImage image = kit.getHeatmap();
        QCOMPARE(image.size(), picture);
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        // The picture starts fully transparent, so it can be laid over the pitch before any point
        // is counted.
        QCOMPARE(image.pixel(0, 0), qRgba(0, 0, 0, 0));
        kit.addPlayerHeatmapPoint(point);
        QCOMPARE(kit.heatmapCount(pixel.x(), pixel.y()), 1);
        // The renderer's own cap stays the upper bound of any cap asked for.
        QCOMPARE(heatmapPixelsPerMetre(pitch.width(), pitch.height(), qint64(1) << 40),
                 heatmapPixelsPerMetre(pitch.width(), pitch.height()));
    }

    // On a 1 x 1 m pitch at 200 pixels per metre, cells run from 1 to 200. 0.004 m is 0.8 and
    // falls into cell 0, which is dropped; 0.005 m is exactly 1; the far corner is 200 and still
    // counts; 1.01 m is 202 and does not.
    void pointsOnTheLeftOrTopEdgeAreNotCounted_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("counted");
        // clang-format off
        QTest::newRow("x below 0.005 m") << QPointF(0.004, 0.5) << false;
        QTest::newRow("y below 0.005 m") << QPointF(0.5, 0.004) << false;
        QTest::newRow("exactly 0.005 m") << QPointF(0.005, 0.005) << true;
        QTest::newRow("on the far corner") << QPointF(1, 1) << true;
        QTest::newRow("beyond the pitch") << QPointF(1.01, 0.5) << false;
        QTest::newRow("NaN") << QPointF(std::nan(""), 0.5) << false;
        QTest::newRow("huge") << QPointF(1e30, 0.5) << false;
        // clang-format on
    }
    void pointsOnTheLeftOrTopEdgeAreNotCounted()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, counted);
        DecaKit kit(0x2);
        kit.addPlayerHeatmapPoint(point); // without a heat map: nothing
        kit.saveHeatmap();
        QVERIFY(kit.getHeatmap().isNull());
        kit.initHeatmap(QSizeF(1, 1));
        kit.addPlayerHeatmapPoint(point);
        kit.saveHeatmap(); // draws the picture from the counts
        const QImage image = kit.getHeatmap();
        // The scale stops at 200 pixels per metre even on a tiny pitch where a finer picture would
        // be small enough.
        QCOMPARE(image.size(), QSize(200, 200));
        // Looks for a single pixel that is not transparent and stops at the first one. The drawn
        // blob covers many pixels, so its exact place does not matter here.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        QCOMPARE(drawn, counted);
    }

    // The positioning draws on its own thread while the screens read the
    // picture and the anchors: the readers get whole copies.
    void processingThreadDrawsWhileScreensRead()
    {
        DecaKit kit(0x3);
        kit.initHeatmap(QSizeF(10, 5));
        QueltoteDevice device(0x33, QStringLiteral("-"));
        device.markAsCopy();
        DecaPlace place(0x4);
        place.setDecaPlaceSize(QSizeF(40, 20));
        place.addAnchor(&device, QueltoteDevice::DECA_ANCHOR_POS_TOP_RIGHT);
        constexpr int kPoints = 20000;
        // The kit and the place are captured by reference, so both threads work on the same
        // objects. Every thousandth point also recalculates the anchors and redraws the picture,
        // 20 times in all, to make overlaps with the readers likely.
        QFuture<void> drawing = QtConcurrent::run([&kit, &place] {
            for (int i = 0; i < kPoints; ++i) {
                kit.addPlayerHeatmapPoint(QPointF(5, 2.5));
                if (i % 1000 == 0) {
                    place.calculateAnchorLocations();
                    kit.saveHeatmap();
                }
            }
        });
        int reads = 0;
        // The second condition makes sure of at least one read even if the drawing has finished
        // before the loop starts.
        while (!drawing.isFinished() || reads == 0) {
            QCOMPARE(kit.getHeatmap().size(), QSize(2000, 1000));
            const QVector3D location = place.getAnchors().first()->getDeviceLocation();
            // Only the position before the first calculation and the finished one may be seen. The
            // finished one is half the 40 m length and the full 20 m width; a mix such as (20, 0,
            // 0) would mean a reader saw a half-written value.
            QVERIFY(location == QVector3D(0, 0, 0) || location == QVector3D(20, 20, 0));
            ++reads;
        }
        drawing.waitForFinished();
        // Every point went to cell 5 x 200 = 1000, 2.5 x 200 = 500, so the count equals the number
        // of calls only if the reads and redraws lost none.
        QCOMPARE(kit.heatmapCount(1000, 500), kPoints);
        QCOMPARE(place.getAnchors().first()->getDeviceLocation(), QVector3D(20, 20, 0));
    }

    // A kit outside a measurement has no custom path: its picture went to
    // the file-system root.
    void heatmapFileLiesBesideTheKitNotAtTheRoot()
    {
        // The kit and its copy in the measurement share the id 0xc0 and thus the file name
        // heatmap_c0.png. Only the folder tells the two pictures apart.
        OwnedMeasurement m(new Measurement(nullptr, 0xf6));
        DecaKit kit(0xc0);
        Kit* copy = m->copyKitToMeasurement(&kit);
        auto* player = qobject_cast<DecaKit*>(copy);
        QVERIFY(player);
        const QString inMeasurement =
            (QueltoHelper::getInstance()->getDataPath() + m->getMeasurementIDString()) + "/heatmap_c0.png";
        const QString inKits = QDir::cleanPath(QueltoHelper::getInstance()->getKitPath() + "/heatmap_c0.png");
        for (DecaKit* k : {player, &kit}) {
            k->initHeatmap(QSizeF(10, 5));
            k->addPlayerHeatmapPoint(QPointF(5, 2.5));
            k->saveHeatmap();
        }
        QVERIFY(QFile::exists(inMeasurement));
        QVERIFY(QFile::exists(inKits));
        QVERIFY(!QFile::exists("/heatmap_c0.png"));
        // Reads the picture back from the file, so the checks below cover what was saved and not
        // just what is in memory.
        QImage saved(inMeasurement);
        QCOMPARE(saved.size(), QSize(2000, 1000));
        // The single point at full count: red at opacity 128 in the middle,
        // a blob of radius 30 around it.
        const QRgb centre = saved.pixel(999, 499);
        QCOMPARE(qAlpha(centre), 128);
        QVERIFY2(qRed(centre) > 200 && qGreen(centre) < 60 && qBlue(centre) < 60,
                 qPrintable(QString::number(centre, 16)));
        // 25 pixels from the centre is inside the radius of 30 and 31 is just outside, so the two
        // checks bracket the edge of the blob.
        QVERIFY(qAlpha(saved.pixel(999 + 25, 499)) > 0);
        QCOMPARE(qAlpha(saved.pixel(999 + 31, 499)), 0);
        QCOMPARE(saved.pixel(0, 0), qRgba(0, 0, 0, 0));
        // Without a mapper the picture comes from the file.
        DecaKit reader(0xc0);
        // The flag and the folder lead this new kit to the measurement's picture; the equal id
        // gives the same file name. It never had initHeatmap() called, so it holds no counts of
        // its own.
        reader.setIsInMeasurement(true);
        reader.setStoragePath((QueltoHelper::getInstance()->getDataPath() + m->getMeasurementIDString()));
        QCOMPARE(reader.getHeatmap().size(), QSize(2000, 1000));
        // With neither counts nor a file for its id, a kit gives a null image.
        DecaKit missing(0xc1);
        QVERIFY(missing.getHeatmap().isNull());
        deleteCopies(m.get());
    }
};

QUELTO_TEST_CLASS(DecaKitTest)
QUELTO_TEST_CLASS(DecaKitModelTest)
QUELTO_TEST_CLASS(DecaHeatmapTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaKit.moc"
