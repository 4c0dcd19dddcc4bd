// The measurement record: names, the 21-field record and its older versions,
// damaged records, accessors, plot arrangement, video mappings, erasing,
// copies and fresh ids.
#include "support/TryTimeouts.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/VideoMapping.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimeZone>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Checks the stored record of a measurement from both sides: what the setters write, and what
// loading makes of current, older and damaged bytes. RecordBuilder produces records field by field
// without using the class under test, and loadBytes turns them into a Measurement or null. Loading
// has two forms, one that creates a new object and hands it out and one that overwrites the reader
// itself; a failed load must leave neither a new object nor a changed reader. Records and data
// folders share one directory, where both are named by the id in hexadecimal.
QString dataPath()
{
    return QueltoHelper::getInstance()->getDataPath();
}

// Living measurements, counted as created minus destroyed. A test takes the number before and
// after its work, so an object left behind by a failed load or by a copy shows as a difference.
qint64 objectBalance()
{
    QueltoHelper* h = QueltoHelper::getInstance();
    return qint64(h->MeasurementsCreated.load()) - qint64(h->MeasurementsDestroyed.load());
}

// Writes a measurement record field by field in the stream form of the
// record, with the fields of `version` only (the thresholds as the format
// gives them), so each fixture reads like the format it stands for.
struct RecordBuilder
{
    // The defaults describe a current record. Changing the version alone decides which of the
    // later fields are written, so a test sets just what it is about.
    quint64 version = 20190107;
    quint64 id = 0x1a2b;
    QMap<quint64, quint32> start{{0x11, 100}, {0x22, 200}};
    QMap<quint64, quint32> stop{{0x11, 150}};
    QString appName = "App";
    QString setupName = "Setup";
    QString label = "Label";
    QString userName = "User";
    QDateTime startTime = QDateTime(QDate(2018, 3, 4), QTime(10, 0, 0));
    QDateTime stopTime = QDateTime(QDate(2018, 3, 4), QTime(11, 30, 0));
    qint16 rate = 100;
    QMap<quint64, quint32> lastUpload{{0x22, 180}};
    QVariantMap attributes{{"0", 7}, {"1", "Run"}};
    QList<quint64> devices{0x11, 0x22};
    QList<quint64> uploaded{0x22};
    QList<quint64> kits{0x9001};
    QStringList bt{"bt-a", "bt-b"};
    qint32 type = 3;
    // The negative offset shows whether the sign survives reading.
    QList<QPair<QUrl, qint32>> mappings{{QUrl::fromLocalFile("/v/a.mp4"), -250}};
    QDateTime lastModification = QDateTime(QDate(2018, 3, 5), QTime(8, 0, 0));
    qint8 status = 1;

    // Writes the count and then the pairs from the largest key down, stepping backwards from the
    // end of the sorted map. The default start map becomes 2, 0x22, 200, 0x11, 100: 4 bytes for
    // the count and 12 for each pair, 28 together. The round-trip test checks the same order in a
    // saved file.
    static void writeMap(QDataStream& s, const QMap<quint64, quint32>& map)
    {
        s << quint32(map.size());
        for (auto it = map.constEnd(); it != map.constBegin();) {
            --it;
            s << it.key() << it.value();
        }
    }
    // A count and then the values in list order, without the reversal that the maps have.
    static void writeSet(QDataStream& s, const QList<quint64>& set)
    {
        s << quint32(set.size());
        for (quint64 v : set)
            s << v;
    }

    // With `offsets`, the position of every field written.
    QByteArray bytes(QMap<QString, int>* offsets = nullptr) const
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QDataStream s(&buffer);
        Storable::prepareStream(s);
        // Called before a field is written, so the noted position is that of its first byte. For
        // containers and strings this is the 4-byte length, which the damaged records overwrite.
        const auto mark = [&](const char* field) {
            if (offsets)
                offsets->insert(field, int(buffer.pos()));
        };
        // Version and id take 8 bytes each, so the start addresses begin at byte 16 whatever the
        // version.
        s << qint64(version) << qint64(id);
        mark("start");
        writeMap(s, start);
        mark("stop");
        writeMap(s, stop);
        mark("app");
        s << appName;
        mark("setup");
        s << setupName;
        // The thresholds are exclusive: a record of version 20140409 has no label, one of 20140410
        // has.
        if (version > 20140409) {
            mark("label");
            s << label;
        }
        mark("user");
        s << userName;
        mark("startTime");
        s << startTime;
        if (version > 20160706) {
            mark("stopTime");
            s << stopTime;
        }
        mark("rate");
        s << rate;
        mark("lastUpload");
        writeMap(s, lastUpload);
        if (version > 20140409) {
            mark("attributes");
            s << quint32(attributes.size());
            for (auto it = attributes.constEnd(); it != attributes.constBegin();) {
                --it;
                s << it.key() << it.value();
            }
        }
        if (version > 20160623) {
            mark("devices");
            writeSet(s, devices);
        }
        // The fields stand in a fixed order that does not follow their versions: the uploaded
        // devices come before the kits but need a later version. A record of version 20170201 thus
        // has kits and no uploaded devices.
        if (version > 20170705) {
            mark("uploaded");
            writeSet(s, uploaded);
        }
        if (version > 20170200) {
            mark("kits");
            writeSet(s, kits);
        }
        if (version > 20160705) {
            mark("bt");
            s << quint32(bt.size());
            for (const QString& b : bt)
                s << b;
        }
        if (version > 20161103) {
            mark("type");
            s << type;
        }
        if (version > 20170825) {
            mark("mappings");
            s << quint32(mappings.size());
            // Each mapping carries a version of its own, fixed here whatever the record's version
            // is, then the measurement's id, the address and the offset.
            for (const auto& m : mappings)
                s << qint64(20190107) << quint64(id) << m.first << m.second;
        }
        if (version > 20171219) {
            mark("lastModification");
            s << lastModification;
        }
        if (version > 20180605) {
            mark("status");
            s << status;
        }
        mark("end");
        return buffer.data();
    }
};

QList<quint64> sorted(QList<quint64> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Collects measurements announced by loads and deletes them at the end.
struct Loaded : QObject
{
    QList<Measurement*> items;
    // The connections use this object as their context and end with it. The measurements handed to
    // it belong to nobody else and are freed here.
    ~Loaded() override { qDeleteAll(items); }
};

// Loads the bytes as a new object: with false as the second argument the reader is not the target,
// and the result arrives through created. Returns null when the load fails. On success the caller
// owns the object; the cast holds because a Measurement reader creates a Measurement.
std::unique_ptr<Measurement> loadBytes(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    Measurement reader;
    Storable* created = nullptr;
    if (!reader.tryLoadFromStream(in, false, &created))
        return nullptr;
    return std::unique_ptr<Measurement>(static_cast<Measurement*>(created));
}

quint64 idSequence[8];
int idSequenceNext = 0;
// Takes the place of the random source in drawUnusedMeasurementId. It is passed as a plain
// function, so the sequence and its position are kept outside it. A test fills the sequence and
// sets the position to 0 first, and must not draw more than the 8 entries.
quint64 nextTestId()
{
    return idSequence[idSequenceNext++];
}

} // namespace

class MeasurementRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        quelto::test::freshSession();
        QueltoHelper::getInstance()->assureAllDirectoriesExist();
    }
    void cleanup()
    {
        // Pool tasks are finished first, because they may still post deletions, which the next
        // line then carries out.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void namesFileAndStoredObjectOverrides()
    {
        Measurement m(nullptr, 0x1A2B);
        QVERIFY(m.parent() == nullptr);
        QCOMPARE(m.generateFileName(), QString("1a2b"));
        // The type must not enter the file name, or a measurement would no longer find its record
        // after a change of type.
        m.setMeasurementType(3);
        QCOMPARE(m.generateFileName(), QString("1a2b"));
        QCOMPARE(m.getMeasurementIDString(), QString("1a2b"));
        QCOMPARE(m.property("MeasurementIdString").toString(), QString("1a2b"));
        QCOMPARE(m.property("id").toULongLong(), quint64(0x1A2B));
        QCOMPARE(m.storagePath(), dataPath());
        QVERIFY(m.storagePath().endsWith("/Data/"));
        QCOMPARE(m.fileEnding(), QString("nxm"));
        QCOMPARE(m.StorageShortName(), QString("Data/"));
        QCOMPARE(m.entityName(), QString("Measurement"));
        QCOMPARE(m.displayName(), QString()); // the label as stored
        QCOMPARE(m.getLabel(), QString("-"));
        QCOMPARE(m.getUserName(), QString("Default"));
        QCOMPARE(m.getStorableState(), quint8(Measurement::MEASUREMENT_PENDING));
        QCOMPARE(m.getSerializationVersion(), quint64(20190107));
        QCOMPARE(m.getSamplingRate(), quint16(1)); // rate 0 never divides
        QVERIFY(m.saveToDisk());
        QVERIFY(QFileInfo::exists(dataPath() + "1a2b.nxm"));

        // The largest id gives 16 digits. The name has to be built from the unsigned number, which
        // as a signed one would be -1.
        Measurement big(nullptr, 0xFFFFFFFFFFFFFFFFull);
        QCOMPARE(big.generateFileName(), QString("ffffffffffffffff"));
    }

    void enumerationsReachTheScreensByName()
    {
        const QMetaObject& mo = Measurement::staticMetaObject;
        // Lists the enumerations with their keys in order. A key that is added, renamed or moved
        // fails the test, because the number of keys, their names and their values 0, 1, 2 and so
        // on are compared.
        const struct
        {
            const char* name;
            QStringList keys;
        } enums[] = {
            {"MeasurementState",
             {"STATE_WAITING_FOR_START", "STATE_RUNNING", "STATE_STOPPED", "STATE_UPLOADED", "STATE_PROCESSED",
              "STATE_EXPORTED"}},
            {"StateStatus", {"STATUS_COMPLETELY", "STATUS_PARTLY", "STATUS_NONE"}},
            {"MeasurementStatus", {"MEASUREMENT_PENDING", "MEASUREMENT_ACTIVE", "MEASUREMENT_FINISHED"}},
            {"KOLM_MeasurementAttributes",
             {"ATTR_KOLM_RUN_NUMBER", "ATTR_KOLM_RUN_DESCRIPTION", "ATTR_KOLM_RUN_START_TIME",
              "ATTR_KOLM_RUN_STOP_TIME"}},
            {"TIRK_MeasurementAttributes", {"ATTR_TIRK_SHIN_ANGLE_ZERO", "ATTR_TIRK_FOOT_ANGLE_ZERO"}},
        };
        for (const auto& e : enums) {
            // The meta object knows an enumeration by name just when it is registered there; the
            // index is -1 otherwise.
            const int index = mo.indexOfEnumerator(e.name);
            QVERIFY2(index >= 0, e.name);
            const QMetaEnum meta = mo.enumerator(index);
            QCOMPARE(meta.keyCount(), e.keys.size());
            for (int i = 0; i < e.keys.size(); ++i) {
                QCOMPARE(QString(meta.key(i)), e.keys.at(i));
                QCOMPARE(meta.value(i), i);
            }
        }
    }

    void roundTripKeepsAllFields()
    {
        Measurement m(nullptr, 0x5A0C1E);
        m.setStartAddress(0x22, 0x200);
        m.setStartAddress(0x11, 0x100);
        m.setStopAddress(0x11, 0x1FF);
        m.setLastUploadAddress(0x11, 0x180);
        m.setAppName("Quelto ORVEL");
        m.setSetupName("Set-up Ä");
        m.setLabel("Morning run");
        m.setUserName("Jo");
        m.setStartTime(QDateTime(QDate(2019, 1, 7), QTime(9, 15, 30, 250)));
        m.setStopTime(QDateTime(QDate(2019, 1, 7), QTime(10, 0, 0), Qt::UTC));
        m.setSamplingRate(65535); // all 16 bits survive the signed field
        // Holds a list with a further map inside, a date and an address, so nested values have to
        // survive the record as well as plain ones.
        QVariantMap nested{{"list", QVariantList{1, 2.5, "x", QVariantMap{{"k", true}}}},
                           {"when", QDateTime(QDate(2020, 2, 2), QTime(2, 2))},
                           {"url", QUrl("file:///a b.mp4")}};
        m.setAttribute("DevicePlotters", nested);
        m.setAttribute("0", 7);
        m.setAttribute("1", QStringList{"a", "b"});
        m.addDeviceToMeasurement(0x11);
        m.addDeviceToMeasurement(0x22);
        m.addUploadedDevice(0x22);
        m.addBtIdentificationToMeasurement("00:11:22:33:44:55");
        m.addBtIdentificationToMeasurement("second");
        m.setMeasurementType(3);
        m.addVideoMapping(QUrl::fromLocalFile("/videos/one.mp4"));
        m.addVideoMapping(QUrl::fromLocalFile("/videos/two.mp4"));
        m.getVideoMapping(1)->setOffset(-1234);
        QVERIFY(m.saveToDisk());

        const QByteArray bytes = quelto::test::readFile(dataPath() + "5a0c1e.nxm");
        QCOMPARE(bytes.left(8).toHex(), QByteArray("000000000134139b")); // 20190107
        QCOMPARE(bytes.mid(8, 8).toHex(), QByteArray("00000000005a0c1e"));
        // Start addresses from the largest serial down.
        // clang-format off
        QCOMPARE(bytes.mid(16, 4 + 12 + 12).toHex(),
                 QByteArray("00000002" "0000000000000022" "00000200" "0000000000000011" "00000100"));
        // clang-format on

        Loaded loaded;
        Measurement reader;
        // The load creates a new measurement and announces it through the reader. The Loaded
        // object picks it up and becomes its owner.
        connect(&reader, &Measurement::loadedMeasurementFromDisk, &loaded,
                [&loaded](Measurement* l) { loaded.items << l; });
        QVERIFY(reader.loadFileFromDisk(dataPath() + "5a0c1e.nxm", false));
        QCOMPARE(loaded.items.size(), 1);
        Measurement* r = loaded.items.first();
        QVERIFY(r != &reader);

        QCOMPARE(r->getSerializationVersion(), quint64(20190107));
        QCOMPARE(r->getMeasurementID(), quint64(0x5A0C1E));
        QCOMPARE(r->getStartAddress(0x11), 0x100u);
        QCOMPARE(r->getStartAddress(0x22), 0x200u);
        QCOMPARE(r->getStopAddress(0x11), 0x1FFu);
        // No stop address was set for 0x22, and it still reads as 0 after loading.
        QCOMPARE(r->getStopAddress(0x22), 0u);
        QCOMPARE(r->getAppName(), QString("Quelto ORVEL"));
        QCOMPARE(r->getSetupName(), QString("Set-up Ä"));
        QCOMPARE(r->getLabel(), QString("Morning run"));
        QCOMPARE(r->getUserName(), QString("Jo"));
        QCOMPARE(r->getStartTime(), m.getStartTime());
        QCOMPARE(r->getStopTime(), m.getStopTime());
        QCOMPARE(r->getStopTime().timeSpec(), Qt::UTC);
        QCOMPARE(r->getSamplingRate(), quint16(65535));
        QVERIFY(r->uploadFromDeviceComplete(0x22) == m.uploadFromDeviceComplete(0x22));
        QCOMPARE(r->getAttributeMap(), m.getAttributeMap());
        QCOMPARE(r->getDeviceSerialsInMeasurement(), (QList<quint64>{0x11, 0x22}));
        QVERIFY(r->isDeviceUploaded(0x22));
        QVERIFY(!r->isDeviceUploaded(0x11));
        QCOMPARE(r->getBtIdentificationsInMeasurement(), QString("00:11:22:33:44:55;second"));
        QCOMPARE(r->getMeasurementType(), 3);
        QCOMPARE(r->getVideoMappings().value<QList<QObject*>>().size(), 2);
        QCOMPARE(r->getVideoMapping(0)->getVideoUrl(), QUrl::fromLocalFile("/videos/one.mp4"));
        QCOMPARE(r->getVideoMapping(1)->getOffset(), -1234);
        // A mapping read from a record has no parent, whereas one added by addVideoMapping has the
        // measurement as its parent, as the video mapping test shows.
        QVERIFY(r->getVideoMapping(0)->parent() == nullptr);
        QCOMPARE(r->getLastModification(), m.getLastModification());
        QCOMPARE(r->getMeasurementStatus(), quint8(Measurement::MEASUREMENT_PENDING));

        // Writing the loaded one again gives the same bytes (time of save aside).
        QBuffer again;
        // The record is written straight to a stream and not saved to disk, so the time of last
        // modification that was loaded goes out unchanged and the bytes can be equal.
        again.open(QIODevice::WriteOnly);
        QDataStream out(&again);
        Storable::prepareStream(out);
        r->saveToStream(out);
        QCOMPARE(again.data().toHex(), bytes.toHex());
    }

    void olderVersionsReadOnlyTheirFields_data()
    {
        QTest::addColumn<quint64>("version");
        // Holds each threshold together with the number after it, so both sides of every version
        // check are tried. For example, 20160706 has the identifications, which need more than
        // 20160705, but no stop time, which needs more than 20160706.
        for (quint64 v : {20140409ull, 20140410ull, 20160623ull, 20160624ull, 20160705ull, 20160706ull, 20160707ull,
                          20161103ull, 20161104ull, 20170200ull, 20170201ull, 20170705ull, 20170706ull, 20170825ull,
                          20170826ull, 20171219ull, 20171220ull, 20180605ull, 20180606ull, 20190107ull})
            QTest::newRow(qPrintable(QString::number(v))) << v;
        // A negative version compares as a huge unsigned one: every field.
        QTest::newRow("negative") << quint64(-5);
    }
    void olderVersionsReadOnlyTheirFields()
    {
        QFETCH(quint64, version);
        RecordBuilder b;
        b.version = version;
        std::unique_ptr<Measurement> r = loadBytes(b.bytes());
        QVERIFY(r);
        // Compares unsigned, as the reader must: -5 becomes 18446744073709551611, which is above
        // every threshold, so the record is expected to have all fields.
        const auto after = [version](quint64 threshold) { return version > threshold; };

        QCOMPARE(r->getSerializationVersion(), version);
        QCOMPARE(r->getMeasurementID(), quint64(0x1a2b));
        QCOMPARE(r->getStartAddress(0x22), 200u);
        QCOMPARE(r->getStopAddress(0x11), 150u);
        QCOMPARE(r->getAppName(), QString("App"));
        QCOMPARE(r->getSetupName(), QString("Setup"));
        // A field that the version does not have reads as its default, here the dash given for an
        // empty label.
        QCOMPARE(r->getLabel(), after(20140409) ? QString("Label") : QString("-"));
        QCOMPARE(r->getUserName(), QString("User"));
        QCOMPARE(r->getStartTime(), b.startTime);
        QCOMPARE(r->getStopTime(), after(20160706) ? b.stopTime : QDateTime());
        QCOMPARE(r->getSamplingRate(), quint16(100)); // editions 0 and 3 keep the stored rate
        QCOMPARE(r->getAttributeMap(), after(20140409) ? b.attributes : QVariantMap());
        QCOMPARE(r->getDeviceSerialsInMeasurement(), after(20160623) ? b.devices : QList<quint64>());
        QCOMPARE(r->isDeviceUploaded(0x22), after(20170705));
        QCOMPARE(r->property("NumberOfKits").toInt(), after(20170200) ? 1 : 0);
        QCOMPARE(r->getBtIdentificationsInMeasurement(), after(20160705) ? QString("bt-a;bt-b") : QString());
        QCOMPARE(r->getMeasurementType(), after(20161103) ? 3 : 0);
        QCOMPARE(r->getVideoMappings().value<QList<QObject*>>().size(), after(20170825) ? 1 : 0);
        // An older record has no mapping 0, and getVideoMapping returns null for an index that
        // does not exist.
        if (after(20170825))
            QCOMPARE(r->getVideoMapping(0)->getOffset(), -250);
        QCOMPARE(r->getLastModification(), after(20171219) ? b.lastModification : QDateTime());
        QCOMPARE(r->getMeasurementStatus(), after(20180605) ? quint8(1) : quint8(Measurement::MEASUREMENT_PENDING));
    }

    // The toolkit kept an unknown zone and crashed writing the record again.
    void unknownTimeZoneCrashedTheNextSave_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::newRow("name cut short") << QString("Europe/Berli");
        QTest::newRow("unknown name") << QString("Nowhere/Atlantis");
    }
    void unknownTimeZoneCrashedTheNextSave()
    {
        QFETCH(QString, zone);
        RecordBuilder b;
        // A start time in a named zone puts that name into the record, and this is the text that
        // the test exchanges.
        b.startTime = QDateTime(QDate(2018, 3, 4), QTime(10, 0, 0), QTimeZone("Europe/Berlin"));
        QMap<QString, int> at;
        const QByteArray stored = b.bytes(&at);
        // Date, time and time kind (13 bytes), then the zone's name as text.
        const int nameAt = at.value("startTime") + 13;
        QByteArray name;
        {
            QDataStream out(&name, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            out << zone;
        }
        // A text is stored as a 4-byte length and 2 bytes per character, so the 13 characters of
        // Europe/Berlin take 4 + 26 = 30 bytes. The old name is cut out as a whole because the new
        // one may differ in length: Europe/Berli takes 28.
        const int oldNameLength = 4 + 2 * QString("Europe/Berlin").size();
        const QByteArray bytes = stored.left(nameAt) + name + stored.mid(nameAt + oldNameLength);
        std::unique_ptr<Measurement> r = loadBytes(bytes);
        QVERIFY(r);
        // The start time must stay valid and keep its date although the zone is unknown. What is
        // then saved has to read back as the same time.
        QVERIFY(r->getStartTime().isValid());
        QCOMPARE(r->getStartTime().date(), QDate(2018, 3, 4));
        QVERIFY(r->saveToDiskImmediate());
        std::unique_ptr<Measurement> again(new Measurement(nullptr, r->getMeasurementID()));
        QVERIFY(again->loadSelfFromDisk());
        QCOMPARE(again->getStartTime(), r->getStartTime());
    }

    void statusByteTwoReadsAsFinished()
    {
        RecordBuilder b;
        b.status = 2;
        std::unique_ptr<Measurement> r = loadBytes(b.bytes());
        QVERIFY(r);
        QCOMPARE(r->getMeasurementStatus(), quint8(Measurement::MEASUREMENT_FINISHED));
        QCOMPARE(r->property("MeasurementStatus").toInt(), int(Measurement::MEASUREMENT_FINISHED));
        QCOMPARE(r->getStorableState(), quint8(2));
        // The JSON form carries the status as text and not as a number.
        QCOMPARE(r->generateJSON().value("State").toString(), QString("2"));
    }

    // Loading into itself replaces what the record contains: 0x11 and 0x22 give way to 0x33 and
    // are not merged with it, and the same holds for attributes and identifications. A field that
    // the version lacks is left alone, so the uploaded mark of 0x11 survives.
    void readingIntoItselfEmptiesContainersAndKeepsAbsentFields()
    {
        RecordBuilder b;
        b.version = 20170201; // device and kit sets, no uploaded set
        b.devices = {0x33};
        b.attributes = {{"fresh", 1}};
        b.bt = QStringList{"only"};

        Measurement m(nullptr, 0x1a2b);
        m.addDeviceToMeasurement(0x11);
        m.addDeviceToMeasurement(0x22);
        m.addUploadedDevice(0x11);
        m.setAttribute("stale", 2);
        m.addBtIdentificationToMeasurement("old");
        m.setLastUploadAddress(0x99, 9);
        // The setters above have already saved a record under this name; removing it proves that,
        // and the prepared bytes take its place.
        QVERIFY(QFile::remove(dataPath() + "1a2b.nxm"));
        QVERIFY(quelto::test::writeFile(dataPath() + "1a2b.nxm", b.bytes()));

        QSignalSpy announced(&m, &Measurement::loadedMeasurementFromDisk);
        QVERIFY(m.loadSelfFromDisk());
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).value<Measurement*>(), &m);
        QCOMPARE(m.getDeviceSerialsInMeasurement(), QList<quint64>{0x33});
        QCOMPARE(m.getAttributeMap(), (QVariantMap{{"fresh", 1}}));
        QCOMPARE(m.getBtIdentificationsInMeasurement(), QString("only"));
        QVERIFY(!m.uploadFromDeviceComplete(0x99)); // the record's upload map replaced ours
        QVERIFY(m.isDeviceUploaded(0x11));          // absent from this version: kept
        QCOMPARE(m.getMeasurementType(), 3);
        QCOMPARE(m.getSerializationVersion(), quint64(20170201));
    }

    void everyTruncationFailsWithoutAnnouncingOrLeavingAnObject()
    {
        RecordBuilder b;
        b.attributes.insert("DevicePlotters", QVariantMap{{"1a", QVariantMap{{"acc", QVariantList{1, 2}}}}});
        const QByteArray full = b.bytes();
        QVERIFY(loadBytes(full));
        Measurement reader;
        // Taken while the reader exists, so the reader counts on both sides of the later
        // comparison.
        const qint64 balance = objectBalance();
        QSignalSpy announced(&reader, &Measurement::loadedMeasurementFromDisk);
        // Tries each proper prefix, from 0 bytes to one byte less than the whole, so the cuts fall
        // between fields, within them and inside the nested attributes. The whole record was
        // loaded above, so the cut alone is the cause of a failure.
        for (int length = 0; length < full.size(); ++length) {
            QBuffer buffer;
            buffer.setData(full.left(length));
            buffer.open(QIODevice::ReadOnly);
            QDataStream in(&buffer);
            Storable::prepareStream(in);
            Storable* created = nullptr;
            if (reader.tryLoadFromStream(in, false, &created))
                QFAIL(qPrintable(QString("a record cut at %1 of %2 bytes was loaded").arg(length).arg(full.size())));
            QVERIFY(created == nullptr);
        }
        QCOMPARE(announced.count(), 0);
        // Compared before the deferred deletions are carried out: an object made for a failed load
        // must be gone by now and not merely be scheduled to go.
        QCOMPARE(objectBalance(), balance);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void damagedRecordsLoadFalseAndLeaveTheReaderUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // QDataStream writes big-endian by default, which is the byte order of the lengths in the
        // record.
        const auto be32 = [](quint32 v) {
            QByteArray out;
            QDataStream s(&out, QIODevice::WriteOnly);
            s << v;
            return out;
        };
        // Overwrites just the 4-byte length of a field and keeps the bytes around it. The record
        // then promises more than it holds, for instance 4294967295 start addresses where 2
        // follow, and reading must end in a plain failure.
        const auto withCount = [&](const char* field, quint32 count) {
            QMap<QString, int> at;
            const QByteArray bytes = RecordBuilder().bytes(&at);
            return bytes.left(at.value(field)) + be32(count) + bytes.mid(at.value(field) + 4);
        };
        // A current record whose attribute map holds one entry "x" with the
        // given raw variant bytes in place of an integer.
        const auto withVariant = [&](const QByteArray& rawValue) {
            RecordBuilder b;
            b.attributes = {{"x", 0}};
            QMap<QString, int> at;
            const QByteArray bytes = b.bytes(&at);
            // The value starts 10 bytes into the field: 4 for the count, 4 for the key's length
            // and 2 for its one character. The integer to be replaced takes 9 bytes: 4 for the
            // type, 1 for the null flag and 4 for the number.
            const int value = at.value("attributes") + 4 + 4 + 2; // count, key "x"
            const int intVariant = 4 + 1 + 4;
            return bytes.left(value) + rawValue + bytes.mid(value + intVariant);
        };
        // A single zero byte, the flag after a variant's type which says that the value is not
        // null.
        const QByteArray notNull(1, 0);

        QTest::newRow("hostile start-address count") << withCount("start", 0xFFFFFFFF);
        QTest::newRow("hostile stop-address count") << withCount("stop", 0x10000000);
        QTest::newRow("hostile upload-address count") << withCount("lastUpload", 0x20000000);
        QTest::newRow("hostile string length") << withCount("app", 0x7FFFFFFE);
        // Text is stored in characters of 2 bytes, so a length of 3 bytes cannot be right.
        QTest::newRow("odd string length") << withCount("setup", 3);
        QTest::newRow("hostile attribute count") << withCount("attributes", 0x10000000);
        QTest::newRow("hostile device-set count") << withCount("devices", 0x20000000);
        QTest::newRow("hostile uploaded-set count") << withCount("uploaded", 0x20000000);
        QTest::newRow("hostile kit-set count") << withCount("kits", 0x20000000);
        QTest::newRow("hostile identification count") << withCount("bt", 0x40000000);
        QTest::newRow("hostile video-mapping count") << withCount("mappings", 0x40000000);
        QTest::newRow("unknown variant type") << withVariant(be32(1000) + notNull + be32(0));
        QTest::newRow("user variant type") << withVariant(be32(QMetaType::User) + notNull + be32(6) + "Track*");
        // An empty polygon is complete as far as its bytes go, so the load has to fail because of
        // the type.
        QTest::newRow("polygon variant type") << withVariant(be32(QMetaType::QPolygon) + notNull + be32(0));
        QTest::newRow("hostile variant-list count")
            << withVariant(be32(QMetaType::QVariantList) + notNull + be32(0x7FFFFFFF));
        QTest::newRow("hostile string-list count")
            << withVariant(be32(QMetaType::QStringList) + notNull + be32(0x7FFFFFFF));
        QTest::newRow("hostile variant-map count")
            << withVariant(be32(QMetaType::QVariantMap) + notNull + be32(0x7FFFFFFF));
        QTest::newRow("hostile byte-array length")
            << withVariant(be32(QMetaType::QByteArray) + notNull + be32(0x7FFFFFF0));
        // Each level adds 9 bytes: the list type, the null flag and a count of 1. The counts are
        // correct and an integer closes the chain, so it is the depth of 200 that must make the
        // load fail.
        QByteArray nested;
        for (int i = 0; i < 200; ++i)
            nested += be32(QMetaType::QVariantList) + notNull + be32(1);
        nested += be32(QMetaType::Int) + notNull + be32(5);
        QTest::newRow("variant lists nested 200 deep") << withVariant(nested);
    }
    void damagedRecordsLoadFalseAndLeaveTheReaderUnchanged()
    {
        QFETCH(QByteArray, bytes);
        // Compared after the inner block, when the reader is gone and the deferred deletions are
        // done. A difference then means an object left over from the failed load.
        const qint64 balance = objectBalance();
        {
            // As a new object: nothing announced, nothing left behind.
            Measurement reader;
            QSignalSpy announced(&reader, &Measurement::loadedMeasurementFromDisk);
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QDataStream in(&buffer);
            Storable::prepareStream(in);
            Storable* created = nullptr;
            QVERIFY(!reader.tryLoadFromStream(in, false, &created));
            QVERIFY(created == nullptr);
            QCOMPARE(announced.count(), 0);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(objectBalance(), balance);

        // Into itself: the measurement keeps what it had.
        Measurement m(nullptr, 0x1a2b);
        // These fields lie at different places in the record. When the damage sits in the
        // mappings, the label before them has been read already, so the reader may take over the
        // fields only after the whole record was read.
        m.setLabel("kept");
        m.addDeviceToMeasurement(0x77);
        m.setAttribute("keep", 1);
        m.addVideoMapping(QUrl::fromLocalFile("/keep.mp4"));
        // The setters have saved a good record, which would load and defeat the test if it stayed.
        QFile::remove(dataPath() + "1a2b.nxm");
        QVERIFY(quelto::test::writeFile(dataPath() + "1a2b.nxm", bytes));
        QSignalSpy announced(&m, &Measurement::loadedMeasurementFromDisk);
        QVERIFY(!m.loadSelfFromDisk());
        QCOMPARE(announced.count(), 0);
        QCOMPARE(m.getLabel(), QString("kept"));
        QCOMPARE(m.getDeviceSerialsInMeasurement(), QList<quint64>{0x77});
        QCOMPARE(m.getAttributeMap(), (QVariantMap{{"keep", 1}}));
        QCOMPARE(m.getVideoMapping(0)->getVideoUrl(), QUrl::fromLocalFile("/keep.mp4"));
    }

    void attributeValuesThatCannotBeStoredKeepTheRecordReadable()
    {
        Measurement m(nullptr, 0x3c);
        QObject object;
        m.setAttribute("fine", 4.5);
        // Two warnings are expected, for the object as a value and for the object inside a map.
        // They are registered before the calls, and the test fails if one of them does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be stored"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be stored"));
        m.setAttribute("object", QVariant::fromValue(&object));
        m.setAttribute("inside", QVariantMap{{"ok", "yes"}, {"object", QVariant::fromValue(&object)}});
        Measurement back(nullptr, 0x3c);
        QVERIFY(back.loadSelfFromDisk());
        QCOMPARE(back.getAttribute("fine", 0).toDouble(), 4.5);
        // The key is kept with an invalid value. If it were missing, the default 1 would come
        // back, and that is valid.
        QVERIFY(!back.getAttribute("object", 1).isValid());
        QCOMPARE(back.getAttribute("inside", {}).toMap().value("ok").toString(), QString("yes"));
    }

    void settersSignalAndSaveOnlyOnChange_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("label") << "label";
        QTest::newRow("start time") << "start";
        QTest::newRow("stop time") << "stop";
        QTest::newRow("sampling rate") << "rate";
        QTest::newRow("edition") << "type";
    }
    void settersSignalAndSaveOnlyOnChange()
    {
        QFETCH(QString, which);
        Measurement m(nullptr, 0x51);
        const QString file = dataPath() + "51.nxm";
        const QDateTime t = QDateTime(QDate(2021, 6, 1), QTime(12, 0));
        // Pairs each setter with the signal that must accompany persistentChanged; the type has
        // none, so its entry is null and no spy is made for it. The values are fixed, so the
        // second call repeats the first one exactly.
        const std::map<QString, std::pair<std::function<void()>, const char*>> setters{
            {"label", {[&] { m.setLabel("L"); }, SIGNAL(labelChanged(QString))}},
            {"start", {[&] { m.setStartTime(t); }, SIGNAL(startTimeChanged(QDateTime))}},
            {"stop", {[&] { m.setStopTime(t); }, SIGNAL(stopTimeChanged(QDateTime))}},
            {"rate", {[&] { m.setSamplingRate(50); }, SIGNAL(samplingRateChanged())}},
            {"type", {[&] { m.setMeasurementType(2); }, nullptr}},
        };
        const auto& setter = setters.at(which);
        QSignalSpy changed(&m, &Storable::persistentChanged);
        std::unique_ptr<QSignalSpy> notify(setter.second ? new QSignalSpy(&m, setter.second) : nullptr);

        setter.first();
        QCOMPARE(changed.count(), 1);
        if (notify)
            QCOMPARE(notify->count(), 1);
        QVERIFY(QFileInfo::exists(file)); // saved at once
        // Removed so that the second call reveals whether it saves: with an equal value the file
        // must not come back.
        QFile::remove(file);

        setter.first(); // same value again
        QCOMPARE(changed.count(), 1);
        if (notify)
            QCOMPARE(notify->count(), 1);
        QVERIFY(!QFileInfo::exists(file));

        if (which == "label") {
            QCOMPARE(notify->at(0).at(0).toString(), QString("L"));
            QCOMPARE(m.property("LabelText").toString(), QString("L"));
        } else if (which == "start" || which == "stop") {
            QCOMPARE(notify->at(0).at(0).toDateTime(), t);
        }
    }

    void attributesAndUnsavedSettersAndTexts()
    {
        Measurement m(nullptr, 0x52);
        const QString file = dataPath() + "52.nxm";
        QSignalSpy changed(&m, &Storable::persistentChanged);

        // Attributes always save, also an unchanged value.
        m.setAttribute("1", "desc");
        m.setAttribute("1", "desc");
        QCOMPARE(changed.count(), 2);
        QVERIFY(QFileInfo::exists(file));
        // A call by name succeeds only if the meta object knows setAttribute, which a direct call
        // would not show.
        QVERIFY(QMetaObject::invokeMethod(&m, "setAttribute", Q_ARG(QString, "2"), Q_ARG(QVariant, 3)));
        QCOMPARE(changed.count(), 3);

        // Names and identifications: stored, no signal, no save.
        QFile::remove(file);
        // An empty user name is answered with Default by the getter, just like one that was not
        // set.
        m.setUserName("");
        QCOMPARE(m.getUserName(), QString("Default"));
        m.setUserName("Kim");
        m.setAppName("A");
        m.setSetupName("S");
        m.addBtIdentificationToMeasurement("x");
        m.addBtIdentificationToMeasurement("y");
        m.setStartAddress(1, 2);
        m.setStopAddress(1, 3);
        m.setLastUploadAddress(1, 3);
        QCOMPARE(changed.count(), 3);
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(m.getUserName(), QString("Kim"));
        QCOMPARE(m.getBtIdentificationsInMeasurement(), QString("x;y"));

        m.setStartTime(QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9)));
        QCOMPARE(m.getStartTimeFileName(),
                 m.getStartTime().toString(QueltoHelper::getInstance()->getDateTimeFilenameFormat()));
        // Windows does not allow a colon in file names, so the time has to be written without one.
        QVERIFY(!m.getStartTimeFileName().contains(':'));

        QSignalSpy complete(&m, &Measurement::measurementTrackListComplete);
        QSignalSpy ids(&m, &Measurement::trackIDsChanged);
        QSignalSpy processed(&m, &Measurement::signalProcessingComplete);
        // Raises two signals, measurementTrackListComplete and trackIDsChanged, so receivers of
        // either one are told. The next call raises just its own signal.
        m.emitComplete();
        m.emitSignalProcessingComplete();
        QCOMPARE(complete.count(), 1);
        QCOMPARE(ids.count(), 1);
        QCOMPARE(processed.count(), 1);
        QCOMPARE(complete.at(0).at(0).value<Measurement*>(), &m);
    }

    void plotArrangementPerDevice()
    {
        Measurement m(nullptr, 0x53);
        QCOMPARE(m.getActivePlottersQml("1a"), QVariantMap());
        QSignalSpy changed(&m, &Storable::persistentChanged);
        // The arrangements share one attribute, DevicePlotters, a map from the serial's text to
        // the device's own map. The second call must add to that map and not replace it, which the
        // size of 2 read back below confirms.
        m.setActivePlottersQml("1a", {{"acc", true}});
        m.setActivePlottersQml("2b", {{"gyr", 2}});
        QCOMPARE(changed.count(), 4); // the attribute's save and one more, each time
        QCOMPARE(m.getActivePlottersQml("1a"), (QVariantMap{{"acc", true}}));
        QCOMPARE(m.getActivePlottersQml("zz"), QVariantMap());

        Measurement back(nullptr, 0x53);
        QVERIFY(back.loadSelfFromDisk());
        QCOMPARE(back.getActivePlottersQml("2b"), (QVariantMap{{"gyr", 2}}));
        QCOMPARE(back.getAttribute("DevicePlotters", {}).toMap().size(), 2);

        // The attribute can be overwritten with a value of another type. The getter then answers
        // with an empty map, as it does for a device without an arrangement.
        m.setAttribute("DevicePlotters", 5); // not a map: no arrangement
        QCOMPARE(m.getActivePlottersQml("1a"), QVariantMap());
    }

    void videoMappings()
    {
        Measurement m(nullptr, 0x54);
        QSignalSpy changed(&m, &Storable::persistentChanged);
        QSignalSpy listChanged(&m, &Measurement::videoMappingsChanged);
        m.addVideoMapping(QUrl::fromLocalFile("/v/one.mp4"));
        m.addVideoMapping(QUrl::fromLocalFile("/v/two.mp4"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(listChanged.count(), 2);
        VideoMapping* second = m.getVideoMapping(1);
        QVERIFY(second);
        QCOMPARE(second->parent(), &m);
        // Keeps the QML engine from deleting a mapping that was handed to a screen while the
        // measurement still lists it.
        QCOMPARE(QQmlEngine::objectOwnership(second), QQmlEngine::CppOwnership);
        QVERIFY(m.getVideoMapping(-1) == nullptr);
        QVERIFY(m.getVideoMapping(2) == nullptr);
        const QList<QObject*> listed = m.property("videoMappings").value<QList<QObject*>>();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(1), static_cast<QObject*>(second));

        // A mapping's change saves the measurement record.
        second->setOffset(777);
        Measurement back(nullptr, 0x54);
        QVERIFY(back.loadSelfFromDisk());
        QCOMPARE(back.getVideoMapping(1)->getOffset(), 777);

        // Index 5 does not exist, so no mapping goes. Taken together, this call and the offset
        // change above raise each counter by one.
        m.deleteVideoMapping(5);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(listChanged.count(), 3);
        QCOMPARE(m.getVideoMappings().value<QList<QObject*>>().size(), 2);

        // Taken before the deletion because the indexes move up afterwards: the second mapping is
        // then found at 0.
        QPointer<VideoMapping> first = m.getVideoMapping(0);
        m.deleteVideoMapping(0);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(listChanged.count(), 4);
        QCOMPARE(m.getVideoMapping(0), second);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first); // the screens may still show it
    }

    void erasingRemovesDataFolderThenRecord()
    {
        Measurement m(nullptr, 0x55);
        QVERIFY(m.saveToDisk());
        const QString folder = dataPath() + "55";
        // Nested folders, since the data folder has to go together with everything below it.
        QVERIFY(QDir().mkpath(folder + "/1f/2"));
        QVERIFY(quelto::test::writeFile(folder + "/55_1f.nxt", "x"));
        QVERIFY(quelto::test::writeFile(folder + "/1f/2/chunk.nxtc", "y"));
        // This name begins with 55 as well. Erasing must match the whole id and leave the other
        // record in place.
        QVERIFY(quelto::test::writeFile(dataPath() + "550.nxm", "other"));
        QVERIFY(m.eraseFromDisk());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(dataPath() + "55.nxm"));
        QVERIFY(QFileInfo::exists(dataPath() + "550.nxm"));

        // Neither there: the record's absence fails the erase.
        QVERIFY(!m.eraseFromDisk());
    }

    void erasingReportsADataFolderThatCannotBeRemoved()
    {
        Measurement m(nullptr, 0x56);
        QVERIFY(m.saveToDisk());
        const QString folder = dataPath() + "56";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(quelto::test::writeFile(folder + "/pinned", "x"));
        // An immutable file cannot be deleted even by a privileged process. Setting the flag takes
        // rights and a file system that supports it, so the test is skipped where chattr fails.
        if (QProcess::execute("chattr", {"+i", folder + "/pinned"}) != 0)
            QSKIP("immutable files are not available here");
        QTest::ignoreMessage(QtDebugMsg, " Deletion of measurement data folder failed.");
        // The result is kept and checked after the flag is cleared. A failing check returns at
        // once, and before the clearing it would leave behind a file that cannot be removed.
        const bool erased = m.eraseFromDisk();
        QProcess::execute("chattr", {"-i", folder + "/pinned"});
        QVERIFY(!erased);
        QVERIFY(!QFileInfo::exists(dataPath() + "56.nxm")); // the record went all the same
    }

    void copiesCarryTheStoredFieldsOnly()
    {
        const qint64 balance = objectBalance();
        {
            RecordBuilder finished;
            finished.id = 0x57;
            finished.status = 2;
            QVERIFY(quelto::test::writeFile(dataPath() + "57.nxm", finished.bytes()));
            Measurement source(nullptr, 0x57);
            QVERIFY(source.loadSelfFromDisk());
            QCOMPARE(source.getMeasurementStatus(), quint8(Measurement::MEASUREMENT_FINISHED));
            QCOMPARE(source.getVideoMappings().value<QList<QObject*>>().size(), 1);
            // The stop address of 0x11 is 150, so this makes its upload just complete. The copy
            // needs both address maps to give the same answer.
            source.setLastUploadAddress(0x11, 150);

            // A variant holds the measurement by value, so it is copied on the way in and again on
            // the way out. These copies are counted too and must be gone when the balance is
            // compared at the end.
            const QVariant v = QVariant::fromValue(source);
            QCOMPARE(v.userType(), qMetaTypeId<Measurement>());
            const Measurement copy = v.value<Measurement>();
            QCOMPARE(copy.getMeasurementID(), quint64(0x57));
            QCOMPARE(copy.getLabel(), QString("Label"));
            QCOMPARE(copy.getUserName(), QString("User"));
            QCOMPARE(copy.getAppName(), QString("App"));
            QCOMPARE(copy.getSetupName(), QString("Setup"));
            QCOMPARE(copy.getStartTime(), finished.startTime);
            QCOMPARE(copy.getStopTime(), finished.stopTime);
            QCOMPARE(copy.getSamplingRate(), quint16(100));
            QCOMPARE(copy.getStartAddress(0x22), 200u);
            QVERIFY(copy.uploadFromDeviceComplete(0x11));
            QCOMPARE(copy.getAttributeMap(), source.getAttributeMap());
            QCOMPARE(copy.getDeviceSerialsInMeasurement(), (QList<quint64>{0x11, 0x22}));
            QVERIFY(copy.isDeviceUploaded(0x22));
            QCOMPARE(copy.property("NumberOfKits").toInt(), 1);
            QCOMPARE(copy.getBtIdentificationsInMeasurement(), QString("bt-a;bt-b"));
            QCOMPARE(copy.getMeasurementType(), 3);
            // Not carried: status, mappings, the record's version, parent.
            QCOMPARE(copy.getMeasurementStatus(), quint8(Measurement::MEASUREMENT_PENDING));
            QCOMPARE(copy.getVideoMappings().value<QList<QObject*>>().size(), 0);
            QVERIFY(copy.parent() == nullptr);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(objectBalance(), balance);
    }

    void newIdIsDrawnAgainWhenARecordOrFolderHasIt()
    {
        // A measurement already on disk under 0x1001 and a bare folder 0x1002.
        Measurement old(nullptr, 0x1001);
        // The setter saves the record. Its bytes are the reference that later shows that the new
        // measurement did not overwrite it.
        old.setLabel("old");
        const QByteArray oldBytes = quelto::test::readFile(dataPath() + "1001.nxm");
        QVERIFY(!oldBytes.isEmpty());
        QVERIFY(QDir().mkpath(dataPath() + "1002"));
        QVERIFY(quelto::test::writeFile(dataPath() + "1002/1002_5.nxt", "track list"));

        // Three draws are refused, one for an existing record, one for an existing folder and one
        // for the value 0. The fourth, 0x1003, is free, so the position ends at 4.
        idSequence[0] = 0x1001;
        idSequence[1] = 0x1002;
        idSequence[2] = 0;
        idSequence[3] = 0x1003;
        idSequenceNext = 0;
        const quint64 id = Measurement::drawUnusedMeasurementId(&nextTestId);
        QCOMPARE(id, quint64(0x1003));
        QCOMPARE(idSequenceNext, 4);

        Measurement fresh(nullptr, id);
        fresh.setLabel("new");
        QCOMPARE(quelto::test::readFile(dataPath() + "1001.nxm"), oldBytes);
        QCOMPARE(quelto::test::readFile(dataPath() + "1002/1002_5.nxt"), QByteArray("track list"));

        // The system's own source gives distinct non-zero ids.
        const quint64 a = Measurement::drawUnusedMeasurementId();
        const quint64 b = Measurement::drawUnusedMeasurementId();
        QVERIFY(a != 0 && b != 0 && a != b);
    }

    void parallelScanAnnouncesMeasurementsOnTheScanningThread()
    {
        // Each measurement saves its record when the mapping is added and is then destroyed, so
        // the scan finds just the files.
        for (quint64 id : {0x61ull, 0x62ull}) {
            Measurement m(nullptr, id);
            m.addVideoMapping(QUrl::fromLocalFile("/v.mp4"));
        }
        // A damaged file must not stop the scan: it is passed over, and the number of loaded
        // measurements below stays at 2.
        QVERIFY(quelto::test::writeFile(dataPath() + "63.nxm", "damaged"));

        Loaded loaded;
        auto* scanner = new Measurement(nullptr, 0);
        connect(scanner, &Measurement::loadedMeasurementFromDisk, &loaded,
                [&loaded](Measurement* l) { loaded.items << l; });
        // Counted on this thread: the scan may end before any wait starts.
        int finished = 0;
        connect(scanner, &Storable::scanFinished, this, [&finished] { ++finished; });
        scanner->scanForFilesAndLoadParallel(true);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
        // The measurements are polled for as well, because their announcements reach this thread
        // through its event loop.
        QTRY_COMPARE(loaded.items.size(), 2);
        QList<quint64> ids;
        for (Measurement* l : qAsConst(loaded.items)) {
            ids << l->getMeasurementID();
            // Loaded objects must live in the thread that receives them, their mappings included,
            // since a QObject has to be used and deleted in its own thread.
            QCOMPARE(l->thread(), QThread::currentThread());
            QCOMPARE(l->getVideoMapping(0)->thread(), QThread::currentThread());
        }
        // The order in which the scan finds the files is not fixed, so the ids are compared
        // sorted.
        QCOMPARE(sorted(ids), (QList<quint64>{0x61, 0x62}));
    }
};

QUELTO_TEST_CLASS(MeasurementRecordTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementRecord.moc"
