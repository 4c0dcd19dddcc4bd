// Heart-rate belts: the belt reports relayed from the devices, the belt
// record "hrb", the order of the list, deleting and reloading, the roles,
// and the look-up by address.
#include "support/TryTimeouts.h"
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/HrBeltModel.h"
#include "QueltoHelper.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A fixed time for the test clock, so that stored records can be compared byte for byte and ages
// in whole seconds come out exact.
const QDateTime kNow(QDate(2024, 2, 3), QTime(9, 30, 0));

// Ends in a slash, so callers append the bare file name.
QString beltFolder()
{
    return sessionPath() + "HeartRateBelts/";
}

// Sorted by name, and empty when the folder does not exist, which the test of refused addresses
// may rely on.
QStringList beltFiles()
{
    return QDir(beltFolder()).entryList({"*.hrb"}, QDir::Files, QDir::Name);
}

// A belt record, field by field: version, address, RSSI, type, name, time.
struct BeltRecord
{
    // Together with the address, type, name and time below, this is what a report of "HRM1" at
    // kNow is stored as. Tests change just the fields they care about, so a new default here
    // shifts several expectations.
    qint64 version = 20190107;
    qint64 address = 0x123456789ABC;
    qint8 rssi = -61;
    QString type = "t2";
    QString name = "HRM1";
    QDateTime time = kNow;

    // Writes the fields in file order. If given, ends receives the offset just behind each field,
    // for the defaults 8, 16, 17, 25 and 37 for the first five: a text takes four bytes of length
    // plus two per character. The offsets are appended, so pass an empty list.
    QByteArray bytes(QList<int>* ends = nullptr) const
    {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        // The same stream settings are applied in loadBelt(), so both sides agree on the encoding.
        Storable::prepareStream(s);
        const auto mark = [&]() {
            if (ends)
                ends->append(out.size());
        };
        s << version;
        mark();
        s << address;
        mark();
        s << rssi;
        mark();
        s << type;
        mark();
        s << name;
        mark();
        s << time;
        mark();
        return out;
    }
};

// Runs the bytes through the loader in the mode that makes a new belt instead of filling the
// loader. The caller owns the result; nullptr means that the record was refused.
std::unique_ptr<HrBeltDevice> loadBelt(const QByteArray& bytes)
{
    HrBeltDevice loader;
    QBuffer buffer;
    // Has to come before open(), since QBuffer ignores setData() on an open buffer.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    Storable* created = nullptr;
    // Watches for the signal as well as the out parameter, as a failed load must announce nothing
    // on either path.
    QSignalSpy loaded(&loader, &HrBeltDevice::loadedHrBeltDeviceFromDisk);
    if (!loader.tryLoadFromStream(in, false, &created)) {
        if (created != nullptr || loaded.count() != 0)
            qWarning("a failed load handed out a belt");
        return nullptr;
    }
    // Gives nullptr too if the created object is not a belt, so callers check the pointer before
    // use.
    return std::unique_ptr<HrBeltDevice>(qobject_cast<HrBeltDevice*>(created));
}

// Goes through the model's role from the top row down, so one comparison covers both the content
// and the order of the list.
QStringList addresses(const HrBeltModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.getDataByIndex(row, HrBeltModel::BtAddressRole).toString();
    return list;
}

// One call of HeartBeltFound(). Address and RSSI stay text, because turning them into numbers is
// part of what is tested.
struct Report
{
    QString address;
    QString rssi;
    QString name;
};

} // namespace

} // namespace QUELTO_TEST_FILE
// Needed to use the type as a column in a data table. The macro specialises a Qt template and must
// stand at global scope, hence the closing and reopening of the namespace around it.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Report)
Q_DECLARE_METATYPE(QList<QUELTO_TEST_FILE::Report>)
namespace QUELTO_TEST_FILE {

// Feeds reports into a HrBeltModel and compares its rows with the files in the belt folder. Each
// test starts in a fresh session with the clock at kNow, while the storage threads are started
// once for the whole class, so work left over by one test has to be drained before the next
// begins.
class HrBeltModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase()
    {
        resetTestClock();
        settleStorageThreads();
    }
    void init()
    {
        freshSession();
        // Reports take their time from this clock, so a test moves it by hand to make belts older.
        setTestClock(kNow);
    }
    void cleanup()
    {
        // A folder scan may still be reading (and logging) on the pool.
        drainStorageThreads();
        resetTestClock();
    }

    // A belt is identified by the number its address stands for. Colons, letter case and leading
    // zeros therefore make no difference, and both the shown address and the file name are that
    // number in upper-case hexadecimal.
    void beltReports_data()
    {
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<QStringList>("belts"); // address texts, top first
        QTest::addColumn<QList<int>>("rssi");
        QTest::addColumn<QStringList>("files");
        // clang-format off
        QTest::newRow("address with colons") << QList<Report>{{"12:34:56:78:9A:BC", "-60", "HRM1"}}
            << QStringList{"123456789ABC"} << QList<int>{-60} << QStringList{"123456789ABC.hrb"};
        // The second report finds the first one's row and replaces its RSSI, so there is one row
        // and one file.
        QTest::newRow("same belt without colons: one record") << QList<Report>{{"12:34:56:78:9A:BC", "-60", "HRM1"}, {"123456789ABC", "-70", "HRM1"}}
            << QStringList{"123456789ABC"} << QList<int>{-70} << QStringList{"123456789ABC.hrb"};
        QTest::newRow("lower-case digits") << QList<Report>{{"12:34:56:78:9a:bc", "-60", "HRM1"}}
            << QStringList{"123456789ABC"} << QList<int>{-60} << QStringList{"123456789ABC.hrb"};
        // The number is printed without padding, so the first byte 00 vanishes from the text and
        // from the file name.
        QTest::newRow("leading zero byte") << QList<Report>{{"00:34:56:78:9A:BC", "-60", "HRM1"}}
            << QStringList{"3456789ABC"} << QList<int>{-60} << QStringList{"3456789ABC.hrb"};
        // -300 + 2 * 256 = 212, which read as a signed byte is 212 - 256 = -44.
        QTest::newRow("RSSI -300 keeps its low 8 bits") << QList<Report>{{"AB", "-300", "x"}}
            << QStringList{"AB"} << QList<int>{-44} << QStringList{"AB.hrb"};
        // An unreadable RSSI does not refuse the belt; it is listed and stored with 0.
        QTest::newRow("RSSI abc") << QList<Report>{{"AB", "abc", "x"}} << QStringList{"AB"} << QList<int>{0} << QStringList{"AB.hrb"};
        QTest::newRow("RSSI empty") << QList<Report>{{"AB", "", "x"}} << QStringList{"AB"} << QList<int>{0} << QStringList{"AB.hrb"};
        // Unlike -300 this is not cut down to its low 8 bits, which would give 1, but counts as
        // unreadable and gives 0.
        QTest::newRow("RSSI out of range") << QList<Report>{{"AB", "-99999999999", "x"}} << QStringList{"AB"} << QList<int>{0} << QStringList{"AB.hrb"};
        // 13 digits are more than the six bytes of a Bluetooth address, yet they are accepted: the
        // limit is 64 bits, not 48.
        QTest::newRow("13 digits") << QList<Report>{{"1234567890ABC", "-50", "x"}}
            << QStringList{"1234567890ABC"} << QList<int>{-50} << QStringList{"1234567890ABC.hrb"};
        // The name comes from the device and may hold anything, so it must reach the list
        // unchanged and have no part in the file name.
        QTest::newRow("name with control characters names no file") << QList<Report>{{"CD", "-50", QString("a/\n\x01..")}}
            << QStringList{"CD"} << QList<int>{-50} << QStringList{"CD.hrb"};
        QTest::newRow("name that looks like a path") << QList<Report>{{"EF", "-50", "../../etc/passwd"}}
            << QStringList{"EF"} << QList<int>{-50} << QStringList{"EF.hrb"};
        // clang-format on
    }
    void beltReports()
    {
        QFETCH(QList<Report>, reports);
        QFETCH(QStringList, belts);
        QFETCH(QList<int>, rssi);
        QFETCH(QStringList, files);
        HrBeltModel model;
        // Rechecks the model's signals and indexes at each change, and reports a breach as a test
        // failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const Report& r : reports)
            model.HeartBeltFound(r.address, "t2", r.rssi, r.name);
        QCOMPARE(addresses(model), belts);
        for (int row = 0; row < rssi.size(); ++row)
            QCOMPARE(model.getDataByIndex(row, HrBeltModel::RssiRole).toInt(), rssi.at(row));
        QCOMPARE(beltFiles(), files);
        // Where a row holds two reports, both carry the same name, so this does not say which of
        // them would win.
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::NameRole).toString(), reports.last().name);
    }

    // Each row must end as address 0, the value that marks a belt as invalid. "zero" is well
    // formed but has that very value. The 18 digits of "beyond 64 bits" would need 72 bits, and a
    // blank is not dropped the way a colon is.
    void malformedAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("colons only") << "::";
        QTest::newRow("not hexadecimal") << "12:34:56:78:9A:BG";
        QTest::newRow("zero") << "00:00:00:00:00:00";
        QTest::newRow("beyond 64 bits") << "1234567890ABCDEF01";
        QTest::newRow("blank inside") << "12 34";
    }
    void malformedAddressesAreRefused()
    {
        QFETCH(QString, address);
        HrBeltModel model;
        QSignalSpy count(&model, &HrBeltModel::modelCountChanged);
        LogCapture log;
        // The control character in the name has to show up unchanged in the warning below.
        model.HeartBeltFound(address, "t2", "-50", "Belt\x01");
        QCOMPARE(log.count("Invalid heartrate belt, adress 0: Belt\x01", QtWarningMsg), 1);
        QCOMPARE(model.rowCount(), 0);
        // A refused report must not even announce a change of the count, or views would refresh
        // for nothing.
        QCOMPARE(count.count(), 0);
        QVERIFY(beltFiles().isEmpty());
    }

    void newBeltIsStoredKnownBeltUpdatedInMemoryOnly()
    {
        HrBeltModel model;
        LogCapture log;
        model.HeartBeltFound("12:34:56:78:9A:BC", "t2", "-60", "HRM1");
        QCOMPARE(log.count("Storing new Heartrate belt", QtInfoMsg), 1);
        // A first report looks the belt up before storing it, so this critical line is the normal
        // companion of a new belt and no sign of trouble.
        QCOMPARE(log.count("HR Belt Device with Bluetooth Adress 123456789ABC not found.", QtCriticalMsg), 1);
        const QByteArray stored = readFile(beltFolder() + "123456789ABC.hrb");
        // The defaults match the report except for the RSSI, so the file is checked in full,
        // including the stored time.
        BeltRecord expected;
        expected.rssi = -60;
        QCOMPARE(stored, expected.bytes());

        setTestClock(kNow.addSecs(5));
        model.HeartBeltFound("AA:BB", "t3", "-40", "HRM2");
        // The later report moves to the top, so the first belt is now in row 1 with an age of five
        // seconds.
        QCOMPARE(addresses(model), (QStringList{"AABB", "123456789ABC"}));
        QCOMPARE(model.getDataByIndex(1, HrBeltModel::SecondsSinceLastUpdate).toInt(), 5);

        setTestClock(kNow.addSecs(9));
        log.clear();
        // Created after both belts were added, so it counts the update alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.HeartBeltFound("123456789ABC", "t3", "-75", "renamed");
        QCOMPARE(log.count("Storing new Heartrate belt", QtInfoMsg), 0);
        QCOMPARE(log.count("not found.", QtCriticalMsg), 0);
        // The update is announced once, although the row also moves to the top.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(addresses(model), (QStringList{"123456789ABC", "AABB"}));
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::SecondsSinceLastUpdate).toInt(), 0);
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::RssiRole).toInt(), -75);
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::NameRole).toString(), QString("HRM1")); // only time and RSSI
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::TypeRole).toString(), QString("t2"));
        // The file keeps the RSSI of -60 and the time of the first report. After a restart the
        // belt would come back with those older values.
        QCOMPARE(readFile(beltFolder() + "123456789ABC.hrb"), stored); // not written again
        // Last reported at five seconds, read at nine.
        QCOMPARE(model.getDataByIndex(1, HrBeltModel::SecondsSinceLastUpdate).toInt(), 4);
    }

    // In the first row the newest belt is also the weakest, so an order by RSSI alone would come
    // out reversed and fail.
    void order_data()
    {
        QTest::addColumn<QList<int>>("offsetsMs"); // report time of belts 1, 2, 3 after kNow
        QTest::addColumn<QList<int>>("rssi");
        QTest::addColumn<QStringList>("order");
        // clang-format off
        QTest::newRow("newest first") << QList<int>{0, 2000, 4000} << QList<int>{-40, -50, -60} << QStringList{"3", "2", "1"};
        // At most 800 ms lie between the reports. That is too little to count as newer, so -50,
        // -60, -70 decides, although belt 3 came last.
        QTest::newRow("under a second apart: by RSSI") << QList<int>{0, 400, 800} << QList<int>{-70, -50, -60} << QStringList{"2", "3", "1"};
        QTest::newRow("same time: stronger first") << QList<int>{0, 0, 0} << QList<int>{-90, -30, -60} << QStringList{"2", "3", "1"};
        // clang-format on
    }
    void order()
    {
        QFETCH(QList<int>, offsetsMs);
        QFETCH(QList<int>, rssi);
        QFETCH(QStringList, order);
        HrBeltModel model;
        for (int i = 0; i < 3; ++i) {
            // The report time is read from the clock during the call, so it has to be set before
            // each report.
            setTestClock(kNow.addMSecs(offsetsMs.at(i)));
            model.HeartBeltFound(QString::number(i + 1), "t2", QString::number(rssi.at(i)), "b");
        }
        // Starts after the reports, so that just the two lines of the explicit reorder() are
        // counted.
        LogCapture log;
        model.reorder();
        QCOMPARE(addresses(model), order);
        QCOMPARE(log.count(" Before ordering HeartRateBelt Model", QtInfoMsg), 1);
        QCOMPARE(log.count(" After ordering HeartRateBelt Model", QtInfoMsg), 1);
    }

    void deleteRemovesEveryBeltOfThatName()
    {
        HrBeltModel model;
        model.HeartBeltFound("A1", "t2", "-50", "HRM");
        model.HeartBeltFound("A2", "t2", "-50", "Other");
        model.HeartBeltFound("A3", "t2", "-50", "HRM");
        QCOMPARE(beltFiles().size(), 3);
        // Fetched before the deletion to show that a holder's pointer can still be read right
        // after the row and the file are gone.
        HrBeltDevice* kept = model.getDeviceBySerial(0xA1);
        // Goes by name, not by address: A1 and A3 both vanish, and a name shared by two belts
        // cannot be used to delete one of them.
        model.deleteHrBelt("HRM");
        QCOMPARE(addresses(model), QStringList{"A2"});
        QCOMPARE(beltFiles(), QStringList{"A2.hrb"});
        QCOMPARE(kept->getName(), QString("HRM")); // still valid for its holder
        model.deleteHrBelt("nobody");
        QCOMPARE(model.rowCount(), 1);
    }

    void reloadReadsEveryBeltFileAndSkipsDamagedOnes()
    {
        QDir().mkpath(beltFolder());
        BeltRecord a;
        a.address = 0xA;
        // Ten seconds older than B, so the expected order does not hang on the order in which the
        // files are read.
        a.time = kNow.addSecs(-10);
        BeltRecord b;
        b.address = 0xB;
        b.name = "second";
        QVERIFY(writeFile(beltFolder() + "A.hrb", a.bytes()));
        QVERIFY(writeFile(beltFolder() + "B.hrb", b.bytes()));
        // 20 bytes end inside the length of the type: 17 bytes for version, address and RSSI, then
        // 3 of 4.
        QVERIFY(writeFile(beltFolder() + "C.hrb", b.bytes().left(20)));
        // A whole record under another ending. If it were read, a belt would come from a file that
        // is not a belt file.
        QVERIFY(writeFile(beltFolder() + "D.hrbx", b.bytes()));
        HrBeltModel model;
        model.HeartBeltFound("FF", "t2", "-1", "dropped by the reload");
        // Leaves the belt FF in memory without a file, so it can disappear only if the reload
        // empties the list first.
        QVERIFY(QFile::remove(beltFolder() + "FF.hrb"));
        QSignalSpy count(&model, &HrBeltModel::modelCountChanged);
        model.reloadStorables();
        // The files are read in the background, so the rows arrive some time after the call
        // returns.
        QTRY_COMPARE(model.rowCount(), 2);
        QCOMPARE(addresses(model), (QStringList{"B", "A"}));
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::NameRole).toString(), QString("second"));
        QCOMPARE(model.getDataByIndex(0, HrBeltModel::LastUpdateRole).toDateTime(), kNow);
        // The scan works on a pool thread, but a belt in the list must belong to the model's
        // thread, or its queued signals and events would be handled elsewhere.
        QVERIFY(model.getDeviceByIndex(0)->thread() == model.thread());
        // Emptying the list and adding two belts make three changes; more are allowed.
        QVERIFY(count.count() >= 3);
    }

    // Uses values at the edge of their fields: an address with a leading zero byte, the lowest
    // RSSI a signed byte can hold, and a name outside ASCII. Loading and saving must give back
    // identical bytes.
    void recordFields()
    {
        BeltRecord record;
        record.address = 0x00123456789A;
        record.rssi = -128;
        record.type = "t3";
        record.name = QString::fromUtf8("Brustgurt \xc3\xa4");
        std::unique_ptr<HrBeltDevice> belt = loadBelt(record.bytes());
        QVERIFY(belt);
        QCOMPARE(belt->getBtAddress(), QString("123456789A"));
        QCOMPARE(belt->getId(), quint64(0x123456789A));
        QCOMPARE(belt->getRssi(), qint8(-128));
        QCOMPARE(belt->getType(), QString("t3"));
        QCOMPARE(belt->getName(), record.name);
        QCOMPARE(belt->getLastUpdate(), kNow);
        QCOMPARE(belt->fileEnding(), QString("hrb"));
        QCOMPARE(belt->entityName(), QString("Heart Rate Belt"));
        QCOMPARE(belt->displayName(), QString("123456789A"));
        QCOMPARE(belt->generateFileName(), QString("123456789A"));
        // Written back field for field.
        QVERIFY(belt->saveToDiskImmediate());
        QCOMPARE(readFile(beltFolder() + "123456789A.hrb"), record.bytes());

        // A belt without any report has no time to count from, and answers 0.
        HrBeltDevice fresh;
        QCOMPARE(fresh.getSecondsSinceLastUpdate(), 0);
    }

    // The number is an index into the offsets that BeltRecord::bytes() collects; 6 is not a field
    // but selects the altered length.
    void damagedRecordsYieldNoBelt_data()
    {
        QTest::addColumn<int>("field"); // cut inside this field (0 version .. 5 time); 6: huge name length
        for (int field = 0; field < 6; ++field)
            QTest::newRow(qPrintable(QString("cut in field %1").arg(field))) << field;
        QTest::newRow("name length beyond the record") << 6;
    }
    void damagedRecordsYieldNoBelt()
    {
        QFETCH(int, field);
        QList<int> ends;
        QByteArray bytes = BeltRecord().bytes(&ends);
        if (field < 6) {
            // Takes off the last byte of the field, the smallest possible damage. The RSSI ends at
            // 17, so cutting to 16 removes it entirely.
            bytes.truncate(ends.at(field) - 1);
        } else {
            // The name begins where the type, field 3, ends: at offset 25.
            const int nameStart = ends.at(3);
            // Changes the top byte of the length, from 0x00000008 to 0x7F000008. The loader must
            // refuse that, not try to read about two gigabytes.
            bytes[nameStart] = char(0x7f); // the name's byte length
        }
        QVERIFY(!loadBelt(bytes));
    }

    void roles()
    {
        HrBeltModel model;
        model.HeartBeltFound("12:34:56:78:9A:BC", "t2", "-55", "HRM1");
        const QHash<int, QByteArray> names = model.roleNames();
        // In role order, the first being 257 = Qt::UserRole + 1. Inserting a role in the middle
        // shifts the numbers behind it.
        const QList<QByteArray> expected{"BtAddress",  "Name", "Rssi", "Type", "LastUpdate", "SecondsSinceLastUpdate",
                                         "DisplayName"};
        QCOMPARE(names.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(names.value(257 + i), expected.at(i));
        const QModelIndex row = model.index(0, 0);
        QCOMPARE(model.data(row, HrBeltModel::DisplayRole).toString(), QString("HRM1_123456789ABC_t2"));
        QCOMPARE(model.data(row, HrBeltModel::RssiRole), QVariant(-55));
        QCOMPARE(model.data(row, HrBeltModel::LastUpdateRole).toDateTime(), kNow);
        // 264 is the first number behind the seven roles, 257 to 263.
        QCOMPARE(model.data(row, 264), QVariant());
        // Row 1 does not exist, so the index is invalid and the answer is an empty value.
        QCOMPARE(model.data(model.index(1, 0), HrBeltModel::NameRole), QVariant());
        QCOMPARE(model.getDataByBtAddress("123456789ABC", HrBeltModel::NameRole).toString(), QString("HRM1"));
        QCOMPARE(model.getIndexByBtAddress("123456789ABC"), 0);
    }

    // Without the mend an address not in the list answered row 0: a kit
    // whose belt is gone showed another belt's name.
    void unknownAddressGivesNoValueInsteadOfFirstBeltsValue()
    {
        HrBeltModel model;
        QCOMPARE(model.getDataByBtAddress("AB", HrBeltModel::NameRole), QVariant());
        model.HeartBeltFound("CD", "t2", "-55", "someone else's");
        QCOMPARE(model.getIndexByBtAddress("AB"), -1);
        // The look-up compares text as it stands, whereas HeartBeltFound() accepts either case.
        // Callers must pass the address as the model shows it.
        QCOMPARE(model.getIndexByBtAddress("cd"), -1); // exact text
        QCOMPARE(model.getDataByBtAddress("AB", HrBeltModel::NameRole), QVariant());
        QCOMPARE(model.getDataByBtAddress("", HrBeltModel::NameRole), QVariant());
        LogCapture log;
        // Searching by number gives nullptr and a critical line, while the look-ups by text above
        // answer -1 or an empty value.
        QVERIFY(model.getDeviceBySerial(0xAB) == nullptr);
        QCOMPARE(log.count("HR Belt Device with Bluetooth Adress AB not found.", QtCriticalMsg), 1);
    }
};

QUELTO_TEST_CLASS(HrBeltModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HrBeltModel.moc"
