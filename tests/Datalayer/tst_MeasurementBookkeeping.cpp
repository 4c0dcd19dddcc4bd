// The upload bookkeeping of a measurement: devices, uploaded devices, flash
// addresses and the completeness check of a device's upload.
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/Measurement.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace QUELTO_TEST_FILE {

// Checks what a Measurement records per device: which devices belong to it, which of them are
// uploaded, and the flash addresses that decide whether an upload is complete. Devices are named
// by their 64-bit serial, which is also the key of the addresses. Changes to the device lists are
// followed through persistentChanged and deviceUploaded and read back by a second Measurement with
// the same id, while address changes must raise no persistentChanged. Each test begins with a
// fresh session and uses a measurement id of its own.
class MeasurementBookkeepingTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { quelto::test::freshSession(); }

    void devicesAndUploadedDevices()
    {
        Measurement m(nullptr, 0x71);
        QSignalSpy changed(&m, &Storable::persistentChanged);
        QSignalSpy uploaded(&m, &Measurement::deviceUploaded);

        // The larger serial goes in first, and 0x1a goes in twice. The lists read below must
        // therefore be ascending and free of duplicates; plain insertion order would give 2b, 1a,
        // 1a.
        m.addDeviceToMeasurement(0x2b);
        m.addDeviceToMeasurement(0x1a);
        m.addDeviceToMeasurement(0x1a); // already there: saved again all the same
        QCOMPARE(changed.count(), 3);
        QCOMPARE(m.getDeviceSerialsInMeasurement(), (QList<quint64>{0x1a, 0x2b}));
        QCOMPARE(m.getDeviceSerialsStringInMeasurement(), (QStringList{"1a", "2b"}));
        // Labels of devices the registry does not know: their serials.
        QCOMPARE(m.getDeviceLabelsStringInMeasurement(), (QStringList{"1a", "2b"}));

        m.addUploadedDevice(0x1a);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(uploaded.count(), 1);
        QCOMPARE(uploaded.at(0).at(0).toULongLong(), quint64(0x1a));
        QCOMPARE(uploaded.at(0).at(1).value<Measurement*>(), &m);
        m.addUploadedDevice(0x1a); // second time: neither signal
        QCOMPARE(changed.count(), 4);
        QCOMPARE(uploaded.count(), 1);
        QVERIFY(m.isDeviceUploaded(0x1a));
        QVERIFY(!m.isDeviceUploaded(0x2b));

        m.setDeviceNotUploaded(0x2b); // not uploaded: nothing
        QCOMPARE(changed.count(), 4);
        m.setDeviceNotUploaded(0x1a);
        QCOMPARE(changed.count(), 5);
        QVERIFY(!m.isDeviceUploaded(0x1a));

        // The second object shares just the id, so what it knows comes from the record. It sees
        // 0x1a as not uploaded, which shows that the withdrawal was saved and not merely the
        // earlier upload.
        Measurement back(nullptr, 0x71);
        QVERIFY(back.loadSelfFromDisk());
        QCOMPARE(back.getDeviceSerialsInMeasurement(), (QList<quint64>{0x1a, 0x2b}));
        QVERIFY(!back.isDeviceUploaded(0x1a));
    }

    // A device stays uploaded as long as its track list lies in the measurement's folder, named
    // id, underscore, serial in hexadecimal, with the ending nxt. Devices 1 and 1f2e3d4c5b6a have
    // such a file. Device 2 has one ending in nxtx, which must not pass for a track list, so its
    // mark is dropped.
    void deletedTrackListFilesDropOnlyTheirDevices()
    {
        Measurement m(nullptr, 0x5a0c1e);
        const QString folder = QueltoHelper::getInstance()->getDataPath() + "5a0c1e/";
        QVERIFY(QDir().mkpath(folder));
        for (quint64 serial : {0x1ull, 0x2ull, 0x1f2e3d4c5b6aull})
            m.addUploadedDevice(serial);
        QVERIFY(quelto::test::writeFile(folder + "5a0c1e_1.nxt", "list"));
        QVERIFY(quelto::test::writeFile(folder + "5a0c1e_1f2e3d4c5b6a.nxt", "list"));
        QVERIFY(quelto::test::writeFile(folder + "5a0c1e_2.nxtx", "not a track list"));

        // The spies start after the uploads, whose signals would otherwise be counted. Zero on
        // both means that the check drops the mark of device 2 silently.
        QSignalSpy changed(&m, &Storable::persistentChanged);
        QSignalSpy uploaded(&m, &Measurement::deviceUploaded);
        m.checkForDeletedMeasurements();
        QVERIFY(m.isDeviceUploaded(0x1));
        QVERIFY(!m.isDeviceUploaded(0x2));
        QVERIFY(m.isDeviceUploaded(0x1f2e3d4c5b6a));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(uploaded.count(), 0);
    }

    void flashAddressesAreStoredWithoutSaving()
    {
        Measurement m(nullptr, 0x72);
        QSignalSpy changed(&m, &Storable::persistentChanged);
        // An address that was not set reads as 0, so a caller cannot tell it from a stored 0.
        QCOMPARE(m.getStartAddress(0x5), 0u);
        QCOMPARE(m.getStopAddress(0x5), 0u);
        m.setStartAddress(0x5, 0x00010203);
        m.setStopAddress(0x5, 0xFFFFFFFF);
        m.setStopAddress(0x5, 0x0A0B0C0D); // replaces
        m.setLastUploadAddress(0x5, 7);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m.getStartAddress(0x5), 0x00010203u);
        QCOMPARE(m.getStopAddress(0x5), 0x0A0B0C0Du);
        QCOMPARE(m.getStartAddress(0x6), 0u);
    }

    void uploadCompletenessPerDevice_data()
    {
        QTest::addColumn<bool>("hasStop");
        QTest::addColumn<uint>("stop");
        QTest::addColumn<bool>("hasLast");
        QTest::addColumn<uint>("last");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("line");
        const QString head = " Measurement 73";
        QTest::newRow("no progress") << true << 100u << false << 0u << false
                                     << head + " incomplete for device: 5, no progress information found. ";
        QTest::newRow("below the stop") << true << 100u << true << 99u << false
                                        << head + " incomplete for device: 5, last uploaded page: 99";
        QTest::newRow("at the stop") << true << 100u << true << 100u << true
                                     << head + " complete for device: 5, last uploaded page: 100";
        QTest::newRow("past the stop") << true << 100u << true << 101u << true
                                       << head + " complete for device: 5, last uploaded page: 101";
        // Without a stop address the limit counts as 0, so page 3 is already past it and the
        // upload is complete.
        QTest::newRow("no stop stored") << false << 0u << true << 3u << true
                                        << head + " complete for device: 5, last uploaded page: 3";
        // As a signed number the stop 0x80000000 would be negative, and the last page would lie
        // past it. Compared unsigned, 2147483647 is one below 2147483648, so the upload is
        // incomplete.
        QTest::newRow("unsigned compare") << true << 0x80000000u << true << 0x7FFFFFFFu << false
                                          << head + " incomplete for device: 5, last uploaded page: 2147483647";
    }
    void uploadCompletenessPerDevice()
    {
        QFETCH(bool, hasStop);
        QFETCH(uint, stop);
        QFETCH(bool, hasLast);
        QFETCH(uint, last);
        QFETCH(bool, complete);
        QFETCH(QString, line);
        Measurement m(nullptr, 0x73);
        if (hasStop)
            m.setStopAddress(0x5, stop);
        if (hasLast)
            m.setLastUploadAddress(0x5, last);
        // Registered before the call, because the message comes from inside it. The text has to
        // match exactly, the leading space included, or the test fails.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        QCOMPARE(m.uploadFromDeviceComplete(0x5), complete);
    }
};

QUELTO_TEST_CLASS(MeasurementBookkeepingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementBookkeeping.moc"
