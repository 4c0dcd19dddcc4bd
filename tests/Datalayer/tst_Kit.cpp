// The kit base: attribute rules, state changes, selection, processed
// versions, where the record lies, and the kit record itself.
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Datalayer/Kit.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Attributes lie one level down in the record: the outer map has the single key "KitsMap", whose
// value is the map from attribute number, as decimal text, to value. Attribute 5 holding Anna is
// {"KitsMap": {"5": "Anna"}}.
QVariantMap kitsMap(const QVariantMap& attributes)
{
    return {{QStringLiteral("KitsMap"), attributes}};
}

// Reads bytes with a loader kit; the loaded kit (owned by the caller) or null.
std::unique_ptr<Kit> load(const QByteArray& bytes)
{
    // The loader supplies the class and the reading code; the record goes into a separate object
    // handed out through created, so the loader may go out of scope when the function returns.
    TestKit loader;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    // QDataStream encodes variants and times by its version setting, so the reading side needs the
    // same setup as the streams that wrote the bytes.
    Storable::prepareStream(in);
    Storable* created = nullptr;
    QSignalSpy loaded(&loader, &Kit::loadedKitFromDisk);
    const bool ok = loader.tryLoadFromStream(in, false, &created);
    // A failed load must neither set the pointer nor emit the signal. A breach is reported with
    // qWarning because QVERIFY leaves its function with a plain return, which cannot compile in a
    // function that returns a value.
    if (!ok) {
        if (created != nullptr || loaded.count() != 0)
            qWarning("a failed load handed out a kit");
        return nullptr;
    }
    // The stream reader hands out a Storable pointer, and the unique_ptr makes the caller delete
    // the kit.
    return std::unique_ptr<Kit>(static_cast<Kit*>(created));
}

} // namespace

class KitTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before each data row too, so a row does not start from the session of the
    // row before it.
    void init() { freshSession(); }

    void attributeRules_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<QVariant>("written");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("qmlAfter");
        QTest::newRow("absent set to empty text") << QVariant() << QVariant(QString()) << false << QString();
        // The stored integer 3 and the text "3" count as the same value, so this write must
        // neither signal nor save. The row above is the same case for an absent attribute, which
        // already reads as empty text.
        QTest::newRow("integer 3 set to text 3") << QVariant(3) << QVariant(QStringLiteral("3")) << false << "3";
        QTest::newRow("integer 3 set to 4") << QVariant(3) << QVariant(4) << true << "4";
        QTest::newRow("absent set to text") << QVariant() << QVariant(QStringLiteral("Anna")) << true << "Anna";
        QTest::newRow("text set to other text")
            << QVariant(QStringLiteral("a")) << QVariant(QStringLiteral("b")) << true << "b";
    }
    void attributeRules()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, written);
        QFETCH(bool, changes);
        QFETCH(QString, qmlAfter);
        TestKit kit(0xabc);
        const int attribute = 5;
        // An attribute that was never set reads as an empty string, not as an invalid QVariant.
        // Callers can therefore not tell absent from empty by the value; the map check further
        // down can.
        QCOMPARE(kit.getKitAttribute(attribute), QVariant(QString()));
        QCOMPARE(kit.getKitAttributeQML(attribute), QString());
        if (stored.isValid())
            kit.setKitAttribute(attribute, stored);
        const QString file = kit.getAbsoluteFileName();
        // Storing the initial value may already have saved the kit. With that file gone, its
        // existence after the second write tells whether that write saved. The result is not
        // checked, since the rows with an absent value have no file here.
        QFile::remove(file);
        // The spy starts after the initial value is stored, so it counts the signals of the tested
        // write alone.
        QSignalSpy persistent(&kit, &Storable::persistentChanged);
        kit.setKitAttribute(attribute, written);
        QCOMPARE(persistent.count(), changes ? 1 : 0);
        QCOMPARE(QFile::exists(file), changes); // the change saved the kit
        QCOMPARE(kit.getKitAttributeQML(attribute), qmlAfter);
        const QVariantMap map = kit.getAttribute(QStringLiteral("KitsMap"), QVariantMap()).toMap();
        // The key is the attribute number as decimal text. Writing empty text to an absent
        // attribute must not create the key, so only that row expects it missing.
        QCOMPARE(map.contains(QStringLiteral("5")), stored.isValid() || changes);
        // The base keeps nothing but "KitsMap" in the stored-object attributes.
        for (const QString& key : kit.getAttributeMap().keys())
            QCOMPARE(key, QStringLiteral("KitsMap"));
    }

    void stateQmlTextOfNewKitIsEmptyNotZero()
    {
        TestKit kit(1);
        // A state that was never set must give empty text. Reading it through an integer
        // conversion would turn the absent value into "0", which looks like a real state.
        QCOMPARE(kit.getKitAttributeQML(Kit::ATTR_KIT_STATE), QString());
        // The QML setter keeps the text as it is: "12" stays a string and is not turned into the
        // number 12.
        kit.setKitAttributeQML(7, QStringLiteral("12"));
        QCOMPARE(kit.getKitAttribute(7).type(), QVariant::String);
    }

    // Unlike setKitAttribute, setKitState saves and emits kitStateChanged even when the value
    // stays the same; persistentChanged is still left out for an unchanged value.
    void setKitStateSavesAndSignalsAlsoUnchanged()
    {
        TestKit kit(0x77);
        kit.setKitState(0, 3);
        const QString file = kit.getAbsoluteFileName();
        // Removing the file must succeed, which proves that the first call saved. The file found
        // after the second call can then come from that call alone.
        QVERIFY(QFile::remove(file));
        QSignalSpy state(&kit, &Kit::kitStateChanged);
        QSignalSpy persistent(&kit, &Storable::persistentChanged);
        kit.setKitState(0, 3);
        QCOMPARE(persistent.count(), 0);
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.at(0).at(0).toInt(), 3);
        QVERIFY(QFile::exists(file));
        // The state is read back from the file, not from the kit in memory, so the save is shown
        // to contain the value 3.
        auto read = load(readFile(file));
        QVERIFY(read);
        QCOMPARE(read->getKitAttribute(0).toInt(), 3);
    }

    void selectionSignalsEveryTimeAndIsNotStored()
    {
        TestKit kit(0x78);
        QSignalSpy volatileSpy(&kit, &Storable::volatileChanged);
        QSignalSpy persistent(&kit, &Storable::persistentChanged);
        // The second call changes nothing and must signal all the same, hence two volatile signals
        // for two calls. Neither call may write a file.
        kit.setSelected(true);
        kit.setSelected(true);
        QCOMPARE(volatileSpy.count(), 2);
        QCOMPARE(persistent.count(), 0);
        QVERIFY(kit.isSelected());
        QVERIFY(!QFile::exists(kit.getAbsoluteFileName()));
        // The kit is saved while it is selected. The copy read back is not selected, so the flag
        // is left out of the record.
        QVERIFY(kit.saveToDiskImmediate());
        auto read = load(readFile(kit.getAbsoluteFileName()));
        QVERIFY(read);
        QVERIFY(!read->isSelected());
    }

    // Processing is needed when the current version of a processor is above the one stored in the
    // kit. Id 1536 has version 1.01 and a new kit counts as 0.0, so it is needed; id 999 has no
    // version, so there is nothing to catch up with.
    void processedVersions()
    {
        TestKit kit(0x79);
        QVERIFY(!kit.isProcessed(1536));
        QVERIFY(kit.isProcessingNeeded(1536)); // 1.01 against none
        QVERIFY(!kit.isProcessingNeeded(999)); // no version at all
        QCOMPARE(kit.getProcessedVersion(999), 0.0);
        QSignalSpy persistent(&kit, &Storable::persistentChanged);
        kit.setIsProcessed(1536);
        QCOMPARE(persistent.count(), 1);
        QVERIFY(kit.isProcessed(1536));
        QCOMPARE(kit.getProcessedVersion(1536), 1.01);
        QVERIFY(!kit.isProcessingNeeded(1536));
        // A version stored before the processor rose: needed again.
        QList<int> ends;
        KitRecordFields f;
        f.id = 0x79;
        // The record says 1.0 while the current version is 1.01, so the loaded kit counts as
        // processed by an older version and needs another run.
        f.processed.insert(1536, 1.0);
        auto older = load(kitRecordBytes(f, &ends));
        QVERIFY(older);
        QVERIFY(older->isProcessingNeeded(1536));
        // Marking an id that has no version leaves the kit unmarked: its version stays 0.0 and
        // isProcessed stays false.
        kit.setIsProcessed(999);
        QCOMPARE(kit.getProcessedVersion(999), 0.0);
        QVERIFY(!kit.isProcessed(999));
    }

    void storagePathIsKitFolderOrMeasurementFolder()
    {
        TestKit kit(0xbeef);
        const QString kits = QueltoHelper::getInstance()->getKitPath();
        QVERIFY(kits.endsWith(QStringLiteral("Kits/")));
        QCOMPARE(kit.storagePath(), kits);
        // The file name is the id in lower-case hexadecimal, here beef for 0xbeef. The kit folder
        // already ends in a slash and another is added, so the expected text holds two slashes in
        // a row; the comparison is by text and needs both.
        QCOMPARE(kit.getAbsoluteFileName(), kits + "/beef.tkt");
        const QString measurement = QueltoHelper::getInstance()->getDataPath() + QStringLiteral("1234");
        kit.setStoragePath(measurement);
        QCOMPARE(kit.storagePath(), kits); // path counts only for a copy
        // The flag switches the kit to the path set before. From here on the save goes to the
        // measurement folder, and the kit folder must stay without a file.
        kit.setIsInMeasurement(true);
        QCOMPARE(kit.storagePath(), measurement);
        QVERIFY(kit.saveToDiskImmediate());
        QVERIFY(QFile::exists(measurement + "/beef.tkt"));
        QVERIFY(!QFile::exists(kits + "/beef.tkt"));
    }

    // The saved file is compared byte for byte with a record built by the test helper. A change of
    // field order, type or width in the save therefore fails here, even if the loader would still
    // read its own output.
    void recordWrittenFieldByField()
    {
        TestKit kit(0x1122334455667788ULL);
        kit.setKitAttribute(2, QStringLiteral("two"));
        kit.setKitAttribute(10, 10);
        kit.setIsProcessed(257);
        kit.setIsProcessed(1536);
        QVERIFY(kit.saveToDiskImmediate());
        const QByteArray bytes = readFile(kit.getAbsoluteFileName());

        KitRecordFields f;
        f.id = 0x1122334455667788ULL;
        // The types count as well as the values: "two" is a string and 10 an integer, and a
        // streamed QVariant begins with its type.
        f.attributes = kitsMap({{QStringLiteral("2"), QStringLiteral("two")}, {QStringLiteral("10"), 10}});
        // These are the versions that setIsProcessed took for the two ids. In hexadecimal 257 is
        // 0x0101 and 1536 is 0x0600, the byte pairs searched for at the end.
        f.processed = {{257, 1.024}, {1536, 1.01}};
        // The kit sets this time itself, so the expected record has to take it from the kit.
        f.modified = kit.getLastModification();
        QCOMPARE(bytes, kitRecordBytes(f));
        // Greatest key first: "2" is written before "10".
        const QByteArray two = QByteArray("\0\0\0\x02\0\x32", 6);
        // A streamed QString is a four-byte length in bytes followed by big-endian UTF-16, so "10"
        // is length 4, then 0031 0030. The array sizes are given because the data holds zero
        // bytes, and the digits are hex escapes because a plain digit after \0 would be read as
        // part of an octal escape.
        const QByteArray ten = QByteArray("\0\0\0\x04\0\x31\0\x30", 8);
        // indexOf gives -1 for bytes that are missing, which would pass the order check below, so
        // the presence of "2" is checked first.
        QVERIFY(bytes.indexOf(two) >= 0);
        QVERIFY(bytes.indexOf(two) < bytes.indexOf(ten));
        // Processed versions: greatest id first.
        QVERIFY(bytes.indexOf(QByteArray("\x06\x00", 2)) < bytes.indexOf(QByteArray("\x01\x01", 2)));
    }

    void recordVersions_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("hasProcessed");
        QTest::addColumn<bool>("hasModification");
        // Each later version adds one field: 20180225 ends after the attributes, 20190106 adds the
        // processed versions and 20190107 the last modification.
        QTest::newRow("20180225") << qint64(20180225) << false << false;
        QTest::newRow("20190106") << qint64(20190106) << true << false;
        QTest::newRow("20190107") << qint64(20190107) << true << true;
    }
    void recordVersions()
    {
        QFETCH(qint64, version);
        QFETCH(bool, hasProcessed);
        QFETCH(bool, hasModification);
        KitRecordFields f;
        f.version = version;
        f.id = 0xfeed;
        f.attributes = kitsMap({{QStringLiteral("0"), 4}, {QStringLiteral("1"), QStringLiteral("Bob")}});
        // Processed versions and time are filled in for every row. Where the version does not have
        // the field, the loaded kit must show none: not processed, and an invalid time.
        f.processed = {{1536, 1.01}};
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(8, 0), Qt::UTC);
        auto kit = load(kitRecordBytes(f));
        QVERIFY(kit);
        QCOMPARE(kit->getID(), quint64(0xfeed));
        QCOMPARE(kit->getId(), quint64(0xfeed)); // the stored-object id follows
        QCOMPARE(kit->getKitAttribute(0).toInt(), 4);
        QCOMPARE(kit->getKitAttributeQML(1), QStringLiteral("Bob"));
        QCOMPARE(kit->isProcessed(1536), hasProcessed);
        QCOMPARE(kit->getLastModification().isValid(), hasModification);
        // The loaded kit has the class of the loader, not the plain base class.
        QVERIFY(qobject_cast<TestKit*>(kit.get()));
    }

    // The fuzz seeds are written by an independent writer; they load.
    void fuzzSeedsAreReadableRecords_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<quint64>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("20190107") << "seed-record_20190107" << quint64(0xfeed) << "Bob";
        QTest::newRow("20190106") << "seed-record_20190106" << quint64(0xabc) << "";
        QTest::newRow("20180225") << "seed-record_20180225" << quint64(0x1) << "Old";
    }
    void fuzzSeedsAreReadableRecords()
    {
        QFETCH(QString, seed);
        QFETCH(quint64, id);
        QFETCH(QString, name);
        auto kit = load(readFile(dataPath("fuzz/kit_records/" + seed)));
        QVERIFY(kit);
        QCOMPARE(kit->getID(), id);
        QCOMPARE(kit->getKitAttributeQML(1), name);
    }

    void truncatedRecordYieldsNoKit_data()
    {
        QTest::addColumn<int>("cut");
        QList<int> ends;
        KitRecordFields f;
        f.id = 5;
        f.attributes = kitsMap({{QStringLiteral("1"), QStringLiteral("Name")}});
        f.processed = {{1536, 1.01}};
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(8, 0), Qt::UTC);
        const QByteArray bytes = kitRecordBytes(f, &ends);
        // ends holds the offset behind each field. The last one is left out, because a cut there
        // would keep the whole record, which loads; the row "one byte short" covers the last
        // field.
        for (int i = 0; i < ends.size() - 1; ++i)
            QTest::addRow("after field %d", i + 1) << ends.at(i);
        // The second end lies behind version and id, so six more bytes cover the four-byte entry
        // count of the map and half of the length of its first key.
        QTest::addRow("inside the map") << (ends.at(1) + 6);
        QTest::addRow("empty") << 0;
        QTest::addRow("one byte short") << (bytes.size() - 1);
    }
    void truncatedRecordYieldsNoKit()
    {
        QFETCH(int, cut);
        // These values must stay the same as in the data function, because the cuts are offsets
        // computed from that record.
        KitRecordFields f;
        f.id = 5;
        f.attributes = kitsMap({{QStringLiteral("1"), QStringLiteral("Name")}});
        f.processed = {{1536, 1.01}};
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(8, 0), Qt::UTC);
        QVERIFY(!load(kitRecordBytes(f).left(cut)));
    }

    void hostileRecordsYieldNoKit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A valid version and id, so that the reader gets as far as the damaged field behind them.
        auto head = []() {
            QByteArray b;
            QDataStream out(&b, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            out << qint64(20190107) << quint64(9);
            return b;
        };
        {
            QByteArray b = head();
            QDataStream out(&b, QIODevice::Append);
            Storable::prepareStream(out);
            // 2147483647 entries are announced and none follow. The loader has to fail at the end
            // of the data instead of relying on the count.
            out << quint32(0x7fffffff); // map count with nothing behind it
            QTest::newRow("huge attribute count") << b;
        }
        {
            QByteArray b = head();
            QDataStream out(&b, QIODevice::Append);
            Storable::prepareStream(out);
            // One entry with a readable key, then the head of a streamed QVariant: a type number,
            // here 0x4000, and the null flag. The value cannot be read without knowing the type,
            // so the whole record must be refused.
            out << quint32(1) << QStringLiteral("KitsMap") << quint32(0x4000) << quint8(0);
            QTest::newRow("unknown variant type") << b;
        }
        {
            QByteArray b = head();
            QDataStream out(&b, QIODevice::Append);
            Storable::prepareStream(out);
            // The attribute map is empty and valid, which brings the reader to the second count.
            // All bits set is 4294967295, or -1 if it is taken as a signed integer.
            out << quint32(0) << quint32(0xffffffff);
            QTest::newRow("huge processed count") << b;
        }
    }
    void hostileRecordsYieldNoKit()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!load(bytes));
    }

    // The toolkit keeps a time in a zone it does not know and crashes when
    // the value is written again; such times read as local time.
    void unknownTimeZoneDoesNotCrashTheNextSave_data()
    {
        QTest::addColumn<bool>("inAttribute");
        QTest::newRow("last modification") << false;
        QTest::newRow("time in an attribute") << true;
    }
    void unknownTimeZoneDoesNotCrashTheNextSave()
    {
        QFETCH(bool, inAttribute);
        // The stream form of a QDateTime with a zone is written by hand as date, time, kind of
        // time and zone name, because the zone does not exist and no real QDateTime would produce
        // these bytes.
        auto zonedTime = [](QDataStream& out) {
            out << QDate(2019, 1, 7) << QTime(8, 0) << qint8(Qt::TimeZone) << QStringLiteral("Nowhere/Atlantis");
        };
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        Storable::prepareStream(out);
        out << qint64(20190107) << quint64(0x2a);
        out << quint32(1) << QStringLiteral("KitsMap") << quint32(QMetaType::QVariantMap) << quint8(0);
        // One of the two times has the unknown zone and the other is absent or a good UTC time, so
        // each row tests a single reading path.
        if (inAttribute) {
            out << quint32(1) << QStringLiteral("4") << quint32(QMetaType::QDateTime) << quint8(0);
            zonedTime(out);
        } else {
            out << quint32(0);
        }
        out << quint32(0); // processed versions
        if (inAttribute)
            out << QDateTime(QDate(2019, 1, 7), QTime(8, 0), Qt::UTC);
        else
            zonedTime(out);
        auto kit = load(bytes);
        QVERIFY(kit);
        const QDateTime time = inAttribute ? kit->getKitAttribute(4).toDateTime() : kit->getLastModification();
        // The clock time is kept without conversion: 08:00 in the unknown zone becomes 08:00 local
        // time.
        QCOMPARE(time, QDateTime(QDate(2019, 1, 7), QTime(8, 0), Qt::LocalTime));
        kit->setStoragePath(rootPath() + "/zoned");
        kit->setIsInMeasurement(true);
        // This save is the step that would crash on a kept unknown zone. Loading the file once
        // more shows that the written time can be read.
        QVERIFY(kit->saveToDiskImmediate());
        QVERIFY(load(readFile(kit->getAbsoluteFileName())));
    }

    void defaultAndCopyCarryTheIdOnly()
    {
        Kit plain;
        QCOMPARE(plain.getID(), quint64(0));
        QCOMPARE(plain.fileEnding(), QStringLiteral("none"));
        QCOMPARE(plain.displayName(), QStringLiteral("Kit Name"));
        // The plain base cannot clone itself and answers null, so callers holding a Kit pointer
        // have to expect null.
        QVERIFY(plain.clone() == nullptr);
        Kit original(0x42);
        original.setKitAttribute(1, QStringLiteral("x"));
        original.setSelected(true);
        // Putting the kit into a QVariant and taking it out both use the copy constructor. The
        // copy has the id 0x42 but neither the attribute nor the selection, so it must not be used
        // as a full duplicate.
        const QVariant boxed = QVariant::fromValue(original);
        const Kit copy = boxed.value<Kit>();
        QCOMPARE(copy.getID(), quint64(0x42));
        QCOMPARE(copy.getKitAttributeQML(1), QString());
        QVERIFY(!copy.isSelected());
        QCOMPARE(original.getName(), QStringLiteral("42"));
        QCOMPARE(original.generateFileName(), QStringLiteral("42"));
    }

    // Without the kit's lock on attributes, concurrent copy-and-replace of the
    // attribute map crashes or drops a write.
    void attributesFromPoolThreadsLoseNoWrite()
    {
        TestKit kit(0x99);
        // Attribute 0 is written before any thread starts and is not touched again. If one writer
        // put back an outdated map without it, the last check would find it empty.
        kit.setKitAttribute(0, 0);
        std::atomic<bool> stop{false};
        std::atomic<int> reads{0};
        QList<QFuture<void>> readers;
        for (int i = 0; i < 3; ++i) {
            readers << QtConcurrent::run([&]() {
                while (!stop.load()) {
                    kit.getKitAttributeQML(1);
                    kit.getKitAttribute(3);
                    ++reads;
                }
            });
        }
        // The pool thread writes to keys 100 to 106 in turn, for example 200 to key 104, while
        // this thread writes key 1. Both replace the same map, so an unlocked writer could undo
        // the key of the other.
        QFuture<void> writer = QtConcurrent::run([&]() {
            for (int i = 1; i <= 200; ++i)
                kit.setKitAttribute(100 + (i % 7), i);
        });
        for (int i = 1; i <= 200; ++i)
            kit.setKitAttribute(1, QString::number(i));
        // The readers are stopped after the writer has finished, so they overlap with all its
        // writes. All futures are waited for before the test ends, because the lambdas use the kit
        // and the counters by reference.
        writer.waitForFinished();
        stop = true;
        for (auto& f : readers)
            f.waitForFinished();
        QCOMPARE(kit.getKitAttributeQML(1), QStringLiteral("200"));
        for (int k = 0; k < 7; ++k)
            QVERIFY(!kit.getKitAttributeQML(100 + k).isEmpty());
        QCOMPARE(kit.getKitAttributeQML(0), QStringLiteral("0"));
    }
};

QUELTO_TEST_CLASS(KitTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Kit.moc"
