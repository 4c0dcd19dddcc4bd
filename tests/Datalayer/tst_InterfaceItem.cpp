// Bluetooth link records ("nxi") and their list model: the record's file and
// its round trip, damaged records, the model's roles and lookups.
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "QueltoHelper.h"
#include "platforms/linux/Blueman.h"
#include "support/DeviceDataFuzz.h"
#include "support/LogCapture.h"
#include "support/ScriptedBluetooth.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A record as the format lays it out: version, text, address, big-endian.
QByteArray record(quint64 version, const QString& name, quint64 address)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Set by hand instead of through Storable::prepareStream(), so a change to the program's
    // stream settings shows up as a difference from these bytes.
    out.setVersion(QDataStream::Qt_5_12);
    // 8 bytes, then 4 for the text length and 2 per character, then 8 more: "Queltote" makes a
    // record of 36 bytes.
    out << version << name << address;
    return bytes;
}

// Builds false text lengths for the damaged records; QDataStream writes big-endian by default, as
// the format wants.
QByteArray be32(quint32 value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// With replace set, the record is read into the given item. Without it, the item merely serves as
// reader, and a new object comes back through created, which the caller has to delete.
bool load(const QByteArray& bytes, InterfaceItem& into, bool replace, Storable** created)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    return into.tryLoadFromStream(in, replace, created);
}

} // namespace

// Covers a single link record: its bytes, its file name, which is derived from the name and not
// from the address, and its pairing state. Most items are made without a Blueman, as only
// isPaired() needs one here.
class InterfaceItemTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { freshSession(); }

    void writesAndReadsBackItsFile()
    {
        InterfaceItem item(0x0a1b2c3d4e5f, QStringLiteral("Queltote 4e5f"), nullptr);
        QCOMPARE(item.entityName(), QStringLiteral("InterfaceItem"));
        QCOMPARE(item.displayName(), QStringLiteral("Queltote 4e5f"));
        QCOMPARE(item.identifier(), QStringLiteral("Queltote 4e5f"));
        QVERIFY(item.saveToDiskImmediate());
        // The blank in the name becomes an underscore in the file name, while the record inside
        // keeps the blank.
        const QString file = sessionPath() + "Interfaces/Queltote_4e5f.nxi";
        QVERIFY(QFile::exists(file));
        QCOMPARE(readFile(file), record(20190107, "Queltote 4e5f", 0x0a1b2c3d4e5f));

        InterfaceItem loaded;
        // Starts out as 0, so the address checked below can only have come from the file.
        QCOMPARE(loaded.getBtAddress(), quint64(0));
        QVERIFY(loaded.loadManualFromDisk(file));
        QCOMPARE(loaded.getName(), QStringLiteral("Queltote 4e5f"));
        QCOMPARE(loaded.getBtAddress(), quint64(0x0a1b2c3d4e5f));
    }

    void versionIsReadButNotLookedAt()
    {
        InterfaceItem scanner;
        Storable* created = nullptr;
        // Version 1 instead of 20190107 must load just the same. A future change of the layout
        // could not count on older readers refusing it.
        QVERIFY(load(record(1, "Old", 0x42), scanner, false, &created));
        std::unique_ptr<Storable> owner(created);
        auto* item = qobject_cast<InterfaceItem*>(created);
        // The result has to be a separate object, as the scanner stays in use as the reader.
        QVERIFY(item && item != &scanner);
        QCOMPARE(item->getName(), QStringLiteral("Old"));
        QCOMPARE(item->getBtAddress(), quint64(0x42));
    }

    // Blanks turn into underscores, while dots, slashes and the other special characters are
    // dropped. "../../etc/Queltote" thus shrinks to "etcQueltote" and cannot leave the folder. A
    // name made of nothing else still gets a file, called ".nxi".
    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("blanks") << "Queltote 12 a"
                                << "Queltote_12_a.nxi";
        QTest::newRow("path characters") << "../../etc/Queltote"
                                         << "etcQueltote.nxi";
        QTest::newRow("nothing file-safe") << "/:*?"
                                           << ".nxi";
    }
    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        InterfaceItem item(1, name, nullptr);
        QCOMPARE(item.getAbsoluteFileName(), QueltoHelper::getInstance()->getInterfacesPath() + "/" + file);
        QVERIFY(item.saveToDiskImmediate());
        QVERIFY(QFile::exists(sessionPath() + "Interfaces/" + file));
    }

    // As the address plays no part in the file name, saving a second device of the same name
    // replaces the first one's record, and address 2 is what remains.
    void equalNamesShareOneFile()
    {
        InterfaceItem first(1, QStringLiteral("Queltote"), nullptr);
        InterfaceItem second(2, QStringLiteral("Queltote"), nullptr);
        QVERIFY(first.saveToDiskImmediate());
        QVERIFY(second.saveToDiskImmediate());
        QCOMPARE(QDir(sessionPath() + "Interfaces").entryList(QDir::Files), QStringList{"Queltote.nxi"});
        InterfaceItem loaded;
        QVERIFY(loaded.loadManualFromDisk(sessionPath() + "Interfaces/Queltote.nxi"));
        QCOMPARE(loaded.getBtAddress(), quint64(2));
    }

    void damagedRecordsFailToLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole = record(20190107, "Queltote", 0xa1b2c3d4e5f6);
        // Version, text length and the eight characters of "Queltote" at two bytes each: the
        // address starts at 28.
        const int afterName = 8 + 4 + 16;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("in the version") << whole.left(5);
        QTest::newRow("after the version") << whole.left(8);
        QTest::newRow("in the text length") << whole.left(10);
        // Seven bytes are three and a half characters, so the cut also splits a character.
        QTest::newRow("in the text") << whole.left(8 + 4 + 7);
        QTest::newRow("after the name") << whole.left(afterName);
        QTest::newRow("in the address") << whole.left(afterName + 5);
        // An even number just below 0xFFFFFFFF, which QDataStream uses for a null string. mid(12)
        // skips the old length, so the rest of the record stays in place.
        QTest::newRow("text length 0xFFFFFFFE") << whole.left(8) + be32(0xFFFFFFFEu) + whole.mid(12);
        // Characters take two bytes, so 3 cannot be the length of a text.
        QTest::newRow("odd text length") << whole.left(8) + be32(3) + whole.mid(12);
        // Even and harmless in size, but only 24 bytes follow: 16 of text and 8 of address.
        QTest::newRow("text longer than the record") << whole.left(8) + be32(1000) + whole.mid(12);
    }
    void damagedRecordsFailToLoad()
    {
        QFETCH(QByteArray, bytes);
        InterfaceItem scanner;
        Storable* created = nullptr;
        QVERIFY(!load(bytes, scanner, false, &created));
        QVERIFY(created == nullptr);

        // Read into a record: it stays as it was.
        InterfaceItem kept(7, QStringLiteral("kept"), nullptr);
        // A load that fails halfway must not leave a new name with the old address, so fields may
        // be taken over only once the whole record has been read.
        QVERIFY(!load(bytes, kept, true, &created));
        QCOMPARE(kept.getName(), QStringLiteral("kept"));
        QCOMPARE(kept.getBtAddress(), quint64(7));

        // And as a file of the interfaces folder.
        const QString file = sessionPath() + "Interfaces/damaged.nxi";
        QDir().mkpath(sessionPath() + "Interfaces");
        QVERIFY(writeFile(file, bytes));
        // The same bytes once more through the file, since this path opens and reads it on its
        // own.
        InterfaceItem fromFile;
        QVERIFY(!fromFile.loadManualFromDisk(file));
    }

    void keptFuzzInputsReplay()
    {
        const QStringList files = keptFuzzInputs(QStringLiteral("interface_records"));
        // Without this check a missing folder of inputs would let the test pass with nothing
        // replayed.
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            InterfaceItem scanner;
            Storable* created = nullptr;
            const bool read = load(readFile(file), scanner, false, &created);
            std::unique_ptr<Storable> owner(created);
            // An input may load or fail; what matters is that success and a created object go
            // together, so no caller gets a null object or misses one it has to delete.
            QCOMPARE(read, created != nullptr);
        }
    }

    // The answer may not be cached in the item: it is false first and true as soon as the
    // adapter's state changes. Without a Blueman there is nobody to ask, and the item counts as
    // not paired.
    void isPairedAsksTheAdapterAtEveryCall()
    {
        auto* adapter = new ScriptedBluetoothAdapter();
        Blueman blueman(nullptr, adapter);
        InterfaceItem item(0xa1b2c3d4e5f6, QStringLiteral("Queltote"), &blueman);
        QVERIFY(!item.isPaired());
        adapter->setPairing(0xa1b2c3d4e5f6, QBluetoothLocalDevice::Paired);
        QVERIFY(item.isPaired());
        QVERIFY(!InterfaceItem(1, QStringLiteral("x"), nullptr).isPaired());
    }
};

// Covers the list of link records. The model is given plain pointers, and the objects belong to
// the vector below, which has to outlive the model of each test.
class InterfaceModelTest : public QObject
{
    Q_OBJECT
    std::vector<std::unique_ptr<InterfaceItem>> items;

    // Keeps ownership in the vector and puts the item at row 0, so later additions push earlier
    // ones down. The returned pointer stays good while the vector grows, because just the
    // unique_ptr moves, not the item.
    InterfaceItem* add(InterfaceModel& model, quint64 address, const QString& name, Blueman* blueman)
    {
        items.emplace_back(new InterfaceItem(address, name, blueman));
        model.prependItem(items.back().get());
        return items.back().get();
    }

private slots:
    void init() { freshSession(); }
    // Runs after the test function has returned and its local model is gone, so no model is left
    // pointing at deleted items.
    void cleanup() { items.clear(); }

    void rolesAndLookups()
    {
        // Set up before the model, because the line checked below is logged in the constructor.
        LogCapture capture;
        InterfaceModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(capture.count(QString::asprintf("default:  In InterfaceModel constructor.  pointer: 0x%llx",
                                                 quint64(quintptr(&model)))),
                 1);
        // The numbers start at Qt::UserRole + 1 and are written out, so a reordered role list
        // fails here.
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{257, "Address"}, {258, "Name"}, {259, "IsPaired"}}));

        auto* adapter = new ScriptedBluetoothAdapter();
        Blueman blueman(nullptr, adapter);
        InterfaceItem* older = add(model, 0x0a1b2c3d4e5f, QStringLiteral("Queltote 1"), &blueman);
        InterfaceItem* newer = add(model, 0x00000000beef, QStringLiteral("NIMBOtex 2"), &blueman);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex top = model.index(0, 0);
        // The address is shown in lower-case hexadecimal without leading zeros, unlike the
        // upper-case text of the heart-rate belts.
        QCOMPARE(model.data(top, 257).toString(), QStringLiteral("beef"));
        QCOMPARE(model.data(top, 258).toString(), QStringLiteral("NIMBOtex 2"));
        QCOMPARE(model.data(model.index(1, 2), 257).toString(), QStringLiteral("a1b2c3d4e5f")); // any column
        QCOMPARE(model.data(top, 259).toBool(), false);
        adapter->setPairing(0xbeef, QBluetoothLocalDevice::Paired);
        QCOMPARE(model.data(top, 259).toBool(), true); // asked at every read
        // Only the model's own roles are answered, so a plain Qt view would show empty cells.
        QVERIFY(!model.data(top, Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(5, 0), 258).isValid());

        QCOMPARE(model.getInterfaceItem(0xbeef), newer);
        QCOMPARE(model.getInterfaceItem(0x0a1b2c3d4e5f), older);
        QVERIFY(model.getInterfaceItem(0x1) == nullptr);
        // Of two records with one address, the last in list order.
        InterfaceItem* again = add(model, 0xbeef, QStringLiteral("again"), &blueman);
        // The new record sits in row 0 and the earlier one in row 1. The later match wins, so the
        // look-up still finds the earlier record.
        QCOMPARE(model.getInterfaceItem(0xbeef), newer);
        QVERIFY(again != newer);
    }

    // Taking a row out of the model also deletes the record on disk, so removeRow() is no way to
    // merely hide an entry. The object itself remains in the vector until cleanup().
    void removingARowErasesItsFile()
    {
        InterfaceModel model;
        InterfaceItem* item = add(model, 0x1, QStringLiteral("Queltote"), nullptr);
        QVERIFY(item->saveToDiskImmediate());
        const QString file = sessionPath() + "Interfaces/Queltote.nxi";
        QVERIFY(QFile::exists(file));
        QVERIFY(model.removeRow(0));
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!QFile::exists(file));
    }
};

QUELTO_TEST_CLASS(InterfaceItemTest)
QUELTO_TEST_CLASS(InterfaceModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_InterfaceItem.moc"
