// The stored device record: the bytes the writer produces, what each format
// version reads, damaged records and the signals of a load.
#include "support/DeviceDataFuzz.h"
#include "support/DeviceRecordWriter.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/QueltoteDevice.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Every stored field set to a value that differs from the initial one.
DeviceRecordFields fullFields(qint64 version)
{
    DeviceRecordFields f;
    // Only the version varies between callers. The later tests expect deviceRecordBytes() to lay
    // out just the fields this version has, so the same values serve old and new records.
    f.version = version;
    f.serial = 0x1234abcd;
    f.btAddress = QStringLiteral("a1b2c3d4e5f6");
    f.usbPort = QStringLiteral("ttyACM3");
    f.firmware = QStringLiteral("180227103500M6TG");
    f.label = QStringLiteral("Left shin");
    f.heartRateLabel = QStringLiteral("Belt 7");
    f.heartRateAddress = QStringLiteral("c0ffee001122");
    f.decaNID = 0xDECA;
    f.decaEUI = 0x1122334455667788ULL;
    f.position = 4;
    // The three coordinates are exact in binary floating point, so they come through the float
    // vector unchanged and print as 1.5, -2.25 and 3 in kFull.
    f.location[0] = 1.5;
    f.location[1] = -2.25;
    f.location[2] = 3.0;
    // The exception among these values. shown() has no entry for it, and
    // reservedByteNeverReachesTheRole() sets it to 5 to tell it from the role.
    f.reserved = 0;
    f.role = 2;
    f.modified = QDateTime(QDate(2019, 1, 7), QTime(10, 20, 30, 400), Qt::UTC);
    return f;
}

// What a record shows of itself, field by field, in one text per field.
QStringList shown(const QueltoteDevice& d)
{
    const QVector3D l = d.getDeviceLocation();
    // The position in this list is the index used by kInitial, kFull and the rows of
    // versionThresholds_data(), so a new entry has to be added to all of them at the same place.
    // The time is converted to UTC to keep the text independent of the machine's time zone.
    return {QString::number(d.getSerial(), 16),
            d.getBtAddressString(),
            d.getUsbPort(),
            d.getFirmware(),
            d.getDeviceLabel(),
            d.getHeartRateDeviceLabel(),
            d.getHeartRateBtAddress(),
            QString::number(d.getDecaNID(), 16),
            QString::number(d.getDecaEUI(), 16),
            QString::number(d.getDevicePosition()),
            QStringLiteral("%1,%2,%3").arg(l.x()).arg(l.y()).arg(l.z()),
            QString::number(d.getDeviceRole()),
            d.getLastModification().toUTC().toString(Qt::ISODateWithMs)};
}

// A blank device in the order of shown(). Firmware starts as "0" while the other texts start as
// "-", and the last entry is empty because an invalid QDateTime formats to an empty string.
const QStringList kInitial{"0", "-", "-", "0", "-", "-", "-", "0", "0", "0", "0,0,0", "0", ""};
// clang-format off
const QStringList kFull{"1234abcd",        "a1b2c3d4e5f6", "ttyACM3", "180227103500M6TG", "Left shin",
                        "Belt 7",          "c0ffee001122", "deca",    "1122334455667788", "4",
                        "1.5,-2.25,3",     "2",            "2019-01-07T10:20:30.400Z"};
// clang-format on

// The expected view: the fields named by index come from the full record,
// the others keep their initial values.
QStringList expectedWith(const QList<int>& readFields)
{
    // For {0, 1, 2} the result starts with "1234abcd", "a1b2c3d4e5f6", "ttyACM3" and goes on with
    // the initial "0", "-", "-" and so on. A field that is read too early or too late for its
    // version therefore shows up as a difference at its own index.
    QStringList out = kInitial;
    for (int i : readFields)
        out[i] = kFull[i];
    return out;
}

// Owns the bytes together with the buffer and stream that read them. The buffer points at the
// member bytes and the stream at the buffer, so the declaration order matters: members are built
// top down and destroyed in reverse, and the data outlives its users.
struct Reader
{
    QByteArray bytes;
    QBuffer buffer;
    QDataStream stream;
    explicit Reader(const QByteArray& data)
        : bytes(data)
        , buffer(&bytes)
    {
        buffer.open(QIODevice::ReadOnly);
        stream.setDevice(&buffer);
        // Has to come before the first field is read, since the stream's settings decide how many
        // bytes a value takes. pointerReadGivesACopyOrNull() prepares its writing stream with the
        // same call.
        Storable::prepareStream(stream);
    }
};

} // namespace

// Most tests build bytes with deviceRecordBytes() and feed them to the device through a Reader.
// tryLoadFromStream() is used in two modes: with false it hands back a new object that the test
// must own, with true it reads into the device itself and hands back that same device.
class DeviceRecordTest : public QObject
{
    Q_OBJECT
    QString devices;

private slots:
    // Qt Test calls init() before each test function and again for each data row, so no row sees
    // files saved by another. The path is joined by plain text, which relies on freshSession()
    // ending in a separator.
    void init() { devices = freshSession() + QStringLiteral("Devices/"); }

    void writerProducesTheSixteenFieldsOfTheCurrentVersion()
    {
        QueltoteDevice device(0x1234abcd, QStringLiteral("a1b2c3d4e5f6"));
        device.setFirmware(QStringLiteral("180227103500M6TG"));
        device.setDeviceLabel(QStringLiteral("Left shin"));
        device.setDecaNID(0xDECA);
        device.setDecaEUI(0x1122334455667788ULL);
        device.setDevicePosition(4);
        device.setDeviceLocation(1.5f, -2.25f, 3.0f);
        device.setDeviceRole(2);
        QVERIFY(device.saveToDisk());

        // The file name is the serial in hexadecimal, an underscore and the address, both as given
        // to the constructor.
        const QString file = devices + QStringLiteral("1234abcd_a1b2c3d4e5f6.nxd");
        const QByteArray bytes = readFile(file);
        DeviceRecordFields f = fullFields(20190107);
        // The port and the two belt fields were not set on the device, so the record must hold
        // their initial "-" instead of the values from fullFields().
        f.usbPort = QStringLiteral("-");
        f.heartRateLabel = QStringLiteral("-");
        f.heartRateAddress = QStringLiteral("-");
        // The device sets its own modification time, which the test cannot predict, so the
        // expected record takes it over from the device.
        f.modified = device.getLastModification();
        QCOMPARE(bytes.toHex(), deviceRecordBytes(f).toHex());
        // The record opens with its version as a big-endian 64-bit number: 20190107 is 0x0134139b.
        // This checks the bytes against a literal, independently of the helper that builds the
        // expected record.
        QCOMPARE(bytes.left(8).toHex(), QByteArray("000000000134139b"));
        // The text is stored as UTF-16, high byte first: 14 characters make 28 bytes. The length
        // must be given because the literal contains zero bytes, the first at its very start.
        QVERIFY(bytes.contains(QByteArray("\0p\0l\0e\0a\0s\0e\0 \0r\0e\0c\0y\0c\0l\0e", 28)));
    }

    void writerSetsTheStreamFormatItself()
    {
        // A stream left at another format still gets the 5.12 record.
        QueltoteDevice device(0xab, QStringLiteral("-"));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        out.setVersion(QDataStream::Qt_4_0);
        // Raising the version alone would not be enough. From the Qt 4.6 format on, the precision
        // decides the size of floating point values, so a leftover single precision would store
        // each coordinate in four bytes instead of eight.
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        device.saveToStream(out);
        DeviceRecordFields f;
        f.serial = 0xab;
        // No label was set: a device built with a serial labels itself with that serial in
        // hexadecimal. The fields not named here must match the defaults of DeviceRecordFields.
        f.label = QStringLiteral("Queltote ab");
        f.modified = device.getLastModification();
        QCOMPARE(bytes.toHex(), deviceRecordBytes(f).toHex());
    }

    void versionThresholds_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QList<int>>("read"); // indices into the shown fields
        // 0 serial, 1 address, 2 port, 3 firmware, 4 label, 5 belt label,
        // 6 belt address, 7 NID, 8 EUI, 9 position, 10 location, 11 role, 12 time
        QTest::newRow("0: serial, address, port") << qint64(0) << QList<int>{0, 1, 2};
        QTest::newRow("20161025: serial, address, port") << qint64(20161025) << QList<int>{0, 1, 2};
        QTest::newRow("20161027: + label; firmware stays 0, belt fields -")
            << qint64(20161027) << QList<int>{0, 1, 2, 4};
        // The belt label (5) is present while firmware (3) is not, so the fields were not added in
        // the order in which shown() lists them.
        QTest::newRow("20161050: labels without firmware") << qint64(20161050) << QList<int>{0, 1, 2, 4, 5};
        QTest::newRow("20161101: + firmware") << qint64(20161101) << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("20161114: + belt address") << qint64(20161114) << QList<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("20170500: + UWB identity") << qint64(20170500) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8};
        QTest::newRow("20170501: + position, location, role")
            << qint64(20170501) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        QTest::newRow("20190106: all but the modification time")
            << qint64(20190106) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        QTest::newRow("20190107: all") << qint64(20190107) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        QTest::newRow("99999999: all") << qint64(99999999) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // As an unsigned number -1 is 18446744073709551615 and lies above all thresholds. A signed
        // comparison would put it below them and read just the first three fields.
        QTest::newRow("-1 compared unsigned: all")
            << qint64(-1) << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    }

    void versionThresholds()
    {
        QFETCH(qint64, version);
        QFETCH(QList<int>, read);
        // A byte behind the record must stay unread: the record ends where
        // its version says, and an embedding record continues there.
        Reader r(deviceRecordBytes(fullFields(version)) + QByteArray("\x5a", 1));
        QueltoteDevice device;
        // The signal is watched on the device that does the loading, not on the object it creates,
        // which does not exist yet when listeners connect.
        QSignalSpy loaded(&device, &QueltoteDevice::loadedDeviceFromDisk);
        Storable* created = nullptr;
        QVERIFY(device.tryLoadFromStream(r.stream, false, &created));
        // The created object belongs to the caller. It must be a separate device here, because the
        // call was made with false.
        std::unique_ptr<QueltoteDevice> target(qobject_cast<QueltoteDevice*>(created));
        QVERIFY(target);
        QVERIFY(target.get() != &device);
        QCOMPARE(shown(*target), expectedWith(read));
        QCOMPARE(target->getId(), quint64(0x1234abcd));
        // Exactly the 0x5a byte is left. Zero would mean the reader ran past the record, more than
        // one that it stopped before the end.
        QCOMPARE(Storable::bytesLeft(r.stream), qint64(1));
        QCOMPARE(loaded.count(), 1);
        // Nothing was written while reading.
        QVERIFY(!QDir(devices).exists() || QDir(devices).isEmpty());
    }

    void reservedByteNeverReachesTheRole()
    {
        DeviceRecordFields f = fullFields(20190107);
        // The two values differ, so a reader that mistook the reserved byte for the role would
        // return 5 instead of 1.
        f.reserved = 5;
        f.role = 1;
        Reader r(deviceRecordBytes(f));
        QueltoteDevice device;
        QVERIFY(device.readFromStream(r.stream));
        QCOMPARE(device.getDeviceRole(), quint8(1));
    }

    void readIntoItselfKeepsFieldsAnOlderRecordLacks()
    {
        QueltoteDevice device;
        device.setDeviceRole(2);
        device.setDeviceLabel(QStringLiteral("kept"));
        // A record of this version ends after serial, address and port. Label and role are not in
        // it, so the values set above must survive, while the serial is replaced.
        Reader r(deviceRecordBytes(fullFields(20161025)));
        Storable* created = nullptr;
        QVERIFY(device.tryLoadFromStream(r.stream, true, &created));
        // In this mode the result is the device itself, so it must not be put into an owning
        // pointer as in the other tests.
        QCOMPARE(created, static_cast<Storable*>(&device));
        QCOMPARE(device.getSerial(), quint64(0x1234abcd));
        QCOMPARE(device.getDeviceLabel(), QStringLiteral("kept"));
        QCOMPARE(device.getDeviceRole(), quint8(2));
    }

    void loadSignals_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<quint64>("known"); // 0: no foundKnownBluetoothAddress
        QTest::newRow("plain hexadecimal") << "a1b2c3d4e5f6" << quint64(0xa1b2c3d4e5f6ULL);
        // The separators and the upper case must not matter: the address is reported as the number
        // 0x0a1b2c3d4e5f.
        QTest::newRow("with colons") << "0A:1B:2C:3D:4E:5F" << quint64(0x0a1b2c3d4e5fULL);
        QTest::newRow("initial address") << "-" << quint64(0);
        // A well-formed number, yet zero counts as no address, just as "-" does.
        QTest::newRow("zero") << "0" << quint64(0);
    }

    void loadSignals()
    {
        QFETCH(QString, address);
        QFETCH(quint64, known);
        DeviceRecordFields f = fullFields(20190107);
        f.btAddress = address;
        Reader r(deviceRecordBytes(f));
        QueltoteDevice scanner;
        QSignalSpy loaded(&scanner, &QueltoteDevice::loadedDeviceFromDisk);
        QSignalSpy found(&scanner, &QueltoteDevice::foundKnownBluetoothAddress);
        Storable* created = nullptr;
        QVERIFY(scanner.tryLoadFromStream(r.stream, false, &created));
        std::unique_ptr<Storable> owner(created);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.first().at(0).value<QueltoteDevice*>(), qobject_cast<QueltoteDevice*>(created));
        if (known == 0) {
            QCOMPARE(found.count(), 0);
        } else {
            QCOMPARE(found.count(), 1);
            // The signal carries the address as a number first, then the serial of the record it
            // was found in.
            QCOMPARE(found.first().at(0).toULongLong(), known);
            QCOMPARE(found.first().at(1).toULongLong(), quint64(0x1234abcd));
        }
    }

    void damagedRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("log");

        QList<int> ends;
        const QByteArray whole = deviceRecordBytes(fullFields(20190107), &ends);
        // ends holds the offset just behind each field. The count guards the fixed indices used
        // below: 1 is the serial, 6 the label, and the time starts at ends.at(14).
        QCOMPARE(ends.size(), 16);
        for (int i = 0; i < ends.size(); ++i) {
            const int start = i == 0 ? 0 : ends.at(i - 1);
            // Cut where the field starts and inside it.
            QTest::addRow("cut before field %d", i + 1) << whole.left(start) << "Failed to read device record";
            // A field of one byte has no inside to cut. The eight-byte version, for example, runs
            // from 0 to 8 and is cut at 4.
            if (ends.at(i) - start > 1)
                QTest::addRow("cut inside field %d", i + 1)
                    << whole.left(start + (ends.at(i) - start) / 2) << "Failed to read device record";
        }
        const QByteArray head = whole.left(ends.at(1)); // version and serial
        // A stored QString begins with its length in bytes, and 0xFFFFFFFF is Qt's mark for a null
        // string. 0xFFFFFFFE is thus the largest real length, and it is even, so it is not refused
        // for the reason the next row tests.
        QTest::newRow("address length 0xFFFFFFFE")
            << head + storedTextWithLength(0xFFFFFFFEu, QByteArray(64, 'a')) << "exceeds the";
        // Characters take two bytes each, so a length of 3 cannot be a string even though enough
        // bytes follow.
        QTest::newRow("address length odd")
            << head + storedTextWithLength(3, QByteArray(16, 'a')) << "Failed to read device record";
        QTest::newRow("label length 0xFFFFFFFE")
            << whole.left(ends.at(5)) + storedTextWithLength(0xFFFFFFFEu) + whole.mid(ends.at(6)) << "exceeds the";
        DeviceRecordFields zone = fullFields(20190107);
        zone.modified = QDateTime(QDate(2019, 1, 7), QTime(1, 2, 3), QTimeZone("Europe/Berlin"));
        QList<int> zoneEnds;
        const QByteArray zoned = deviceRecordBytes(zone, &zoneEnds);
        // Date, time and time kind (13 bytes), then the zone's name.
        QTest::newRow("zone name length 0xFFFFFFFE")
            << zoned.left(zoneEnds.at(14) + 13) + storedTextWithLength(0xFFFFFFFEu) << "exceeds the";
        QByteArray badKind = whole;
        // The time field starts at ends.at(14) with eight bytes of date and four of time, which
        // puts the time kind at offset 12.
        badKind[ends.at(14) + 12] = char(9);
        QTest::newRow("unknown time kind") << badKind << "Failed to read device record";
    }

    void damagedRecords()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, log);
        // Created before both reads so that it catches their messages. It is checked only after
        // the two blocks.
        LogCapture capture;
        {
            Reader r(bytes);
            QueltoteDevice scanner;
            QSignalSpy loaded(&scanner, &QueltoteDevice::loadedDeviceFromDisk);
            QSignalSpy found(&scanner, &QueltoteDevice::foundKnownBluetoothAddress);
            Storable* created = nullptr;
            QVERIFY(!scanner.tryLoadFromStream(r.stream, false, &created));
            // A failed load hands out no object, so there is nothing to free here.
            QVERIFY(created == nullptr);
            QCOMPARE(loaded.count(), 0);
            QCOMPARE(found.count(), 0);
        }
        {
            // Read into itself: a record that cannot be read changes nothing.
            Reader r(bytes);
            QueltoteDevice device;
            device.setDeviceLabel(QStringLiteral("before"));
            Storable* created = nullptr;
            QVERIFY(!device.tryLoadFromStream(r.stream, true, &created));
            // Fields in front of the damage were readable, such as the serial when the cut comes
            // later. None of them may reach the device: it must show its initial values plus the
            // label set above (index 4).
            QStringList unchanged = kInitial;
            unchanged[4] = QStringLiteral("before");
            QCOMPARE(shown(device), unchanged);
        }
        QVERIFY2(capture.contains(log), qPrintable(capture.lines().join('\n')));
    }

    void zonedModificationTimeRoundTrips()
    {
        DeviceRecordFields f = fullFields(20190107);
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(1, 2, 3), QTimeZone("Europe/Berlin"));
        Reader r(deviceRecordBytes(f));
        QueltoteDevice device;
        QVERIFY(device.readFromStream(r.stream));
        QCOMPARE(device.getLastModification(), f.modified);
        // Comparing two QDateTime values compares the moment, not the zone, so the zone needs its
        // own check.
        QCOMPARE(device.getLastModification().timeZone().id(), QByteArray("Europe/Berlin"));
        // This form stores the offset in seconds behind the time kind instead of a zone name.
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(1, 2, 3), Qt::OffsetFromUTC, 3600);
        Reader r2(deviceRecordBytes(f));
        QVERIFY(device.readFromStream(r2.stream));
        QCOMPARE(device.getLastModification(), f.modified);
    }

    // The toolkit kept the unknown zone and crashed writing the record again.
    void unknownTimeZoneCrashedTheNextSave_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("name cut short") << QByteArray("Europe/Berli");
        QTest::newRow("unknown name") << QByteArray("Nowhere/Atlantis");
    }

    void unknownTimeZoneCrashedTheNextSave()
    {
        QFETCH(QByteArray, zone);
        DeviceRecordFields f = fullFields(20190107);
        f.modified = QDateTime(QDate(2019, 1, 7), QTime(1, 2, 3), QTimeZone("Europe/Berlin"));
        QList<int> ends;
        QByteArray bytes = deviceRecordBytes(f, &ends);
        // Replace the zone's name (behind date, time and time kind).
        bytes = bytes.left(ends.at(14) + 13);
        const QString name = QString::fromLatin1(zone);
        QByteArray text;
        {
            // Written through a stream so that the name gets a correct length prefix. The string
            // itself is intact and only names no known zone, unlike the oversized length in
            // damagedRecords_data(), which makes the load fail.
            QDataStream out(&text, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out << name;
        }
        bytes += text;
        Reader r(bytes);
        QueltoteDevice device;
        QVERIFY(device.readFromStream(r.stream));
        // An unknown zone does not reject the record. The time falls back to local time and keeps
        // its clock reading of 01:02:03.
        QCOMPARE(device.getLastModification().timeSpec(), Qt::LocalTime);
        QCOMPARE(device.getLastModification().time(), QTime(1, 2, 3));
        QByteArray again;
        // The stream needs no preparation, because saveToStream() sets the format itself, as
        // writerSetsTheStreamFormatItself() checks.
        QDataStream out(&again, QIODevice::WriteOnly);
        device.saveToStream(out);
        QCOMPARE(out.status(), QDataStream::Ok);
        QVERIFY(!again.isEmpty());
    }

    void savedRecordLoadsBackFromItsFile()
    {
        QueltoteDevice written(0x5a0c1e, QStringLiteral("a1b2c3d4e5f6"));
        written.setFirmware(QStringLiteral("180227103500M6TG"));
        written.setDeviceLocation(1.0f, 2.0f, 3.0f);
        written.setDeviceRole(1);
        QVERIFY(written.saveToDisk());

        QueltoteDevice read;
        QVERIFY(read.loadManualFromDisk(written.getAbsoluteFileName()));
        // Compares all shown fields, including the modification time down to the millisecond.
        QCOMPARE(shown(read), shown(written));
    }

    void pointerReadGivesACopyOrNull()
    {
        QueltoteDevice source(0xab, QStringLiteral("-"));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            Storable::prepareStream(out);
            // The cast gives the null pointer the device type, so the same operator is chosen for
            // both values. Null is written as a blank record, which keeps the stream in step for
            // whoever reads it.
            out << &source << static_cast<QueltoteDevice*>(nullptr);
        }
        Reader r(bytes);
        QueltoteDevice* first = nullptr;
        QueltoteDevice* second = nullptr;
        r.stream >> first >> second;
        // Reading into a pointer allocates a device that the caller has to delete.
        std::unique_ptr<QueltoteDevice> a(first), b(second);
        QVERIFY(a && b);
        QVERIFY(a->isCopy());
        QCOMPARE(a->getDeviceLabel(), QStringLiteral("Queltote ab"));
        QCOMPARE(b->getSerial(), quint64(0)); // a missing device is a blank record

        // Ten bytes end two bytes behind the eight-byte version, so the record cannot be read.
        Reader cut(bytes.left(10));
        // A value that is neither null nor a valid object: null afterwards proves that the
        // operator assigned it on failure. It must never be dereferenced or deleted.
        QueltoteDevice* none = reinterpret_cast<QueltoteDevice*>(quintptr(1));
        cut.stream >> none;
        QVERIFY(none == nullptr);
    }

    void keptFuzzInputsReplay()
    {
        const QStringList files = keptFuzzInputs(QStringLiteral("device_records"));
        // Without this check an empty folder would let the loop, and with it the test, pass
        // without reading anything.
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            Reader r(readFile(file));
            QueltoteDevice scanner;
            Storable* created = nullptr;
            // The result is not asserted for arbitrary inputs, which may be refused. They have to
            // be handled without a crash, and only the files named record_ must load.
            const bool read = scanner.tryLoadFromStream(r.stream, false, &created);
            // Takes the object in either case; after a failed load it holds null, so created is
            // used only when read is true.
            std::unique_ptr<Storable> owner(created);
            if (read) {
                // What was read can be written again (as the fuzz target checks).
                QByteArray again;
                QDataStream out(&again, QIODevice::WriteOnly);
                created->saveToStream(out);
                QCOMPARE(out.status(), QDataStream::Ok);
            }
            // The seeds are whole records of each version.
            if (QFileInfo(file).fileName().startsWith(QLatin1String("record_")))
                QVERIFY2(read, qPrintable(file));
        }
    }
};

QUELTO_TEST_CLASS(DeviceRecordTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceRecord.moc"
