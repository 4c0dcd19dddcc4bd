// The sample-packet parser asks the device record for the firmware revision
// that decides whether packets carry their trailing CRC.
#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"
#include "support/DeviceDataBuilder.h"
#include "support/MessageZoo.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Runs one parser against four firmware texts and reads its samples back from the track as
// "number=value" strings. The firmware text goes into a device, the device into a model, and the
// model into QueltoHelper, all before the parser sees any data. The parser gets its track list by
// hand, so no host measurement is involved. Storage threads run for the whole class, and each row
// starts with a fresh session and serial.
constexpr quint64 kMeasurement = 0x6e;

QStringList scalarSamples(Track* track)
{
    QStringList out;
    // A missing track gives a readable text, so the comparison fails with a message and no null
    // pointer is followed.
    if (track == nullptr)
        return {QStringLiteral("no track")};
    // This request and the release below name the same range and must stay paired.
    track->requestData(0, 0xFFFFFFFF);
    const auto pairs = track->getScalarSamplePairs();
    for (int i = 0; i < pairs.first.size(); ++i)
        out << QStringLiteral("%1=%2").arg(pairs.first.at(i)).arg(pairs.second.at(i));
    track->releaseData(0, 0xFFFFFFFF);
    return out;
}

} // namespace

class PacketChecksumFromDeviceRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init() { freshSession(); }

    void revisionComesFromTheDeviceRecord_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("crc");
        // The numbers ending in 000001 and 000000 are one apart, so these rows pin the exact
        // revision where the CRC starts.
        QTest::newRow("170704000001: packets carry the CRC") << "170704000001M6TG" << true;
        QTest::newRow("180227103500: packets carry the CRC") << "180227103500K2TE" << true;
        QTest::newRow("170704000000: no CRC") << "170704000000M6TG" << false;
        QTest::newRow("initial firmware text: no CRC") << "0" << false;
    }

    void revisionComesFromTheDeviceRecord()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, crc);
        const quint64 serial = freshSerial();
        DevicesModel model;
        QueltoteDevice device(serial, QStringLiteral("-"));
        device.setFirmware(firmware);
        model.prependItem(&device);
        QueltoHelper::getInstance()->setDevicesModel(&model);

        TrackList* list = QueltoFactory::constructTrackList(serial, kMeasurement);
        list->AddTrack(0x0110, 1, 2, 7);
        ParseDataStream parser(serial, kMeasurement);
        parser.DeviceTrackListChanged(serial, kMeasurement, list);
        // Two packets share one buffer: the second is found only if the first one's length, with
        // or without CRC, was judged correctly.
        const QByteArray data = samplePacket(0b1, 10, s16(5), crc) + samplePacket(0b1, 11, s16(6), crc);
        QVERIFY(parser.ParsePacket(data, 0, data.size()));
        QCOMPARE(scalarSamples(list->getTrackById(0x0110)), (QStringList{"10=5", "11=6"}));

        // The helper holds a pointer to a local model, so it must be cleared before the model goes
        // out of scope.
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        list->unloadData();
        list->deleteLater();
        flushStorageThreads();
    }
};

QUELTO_TEST_CLASS(PacketChecksumFromDeviceRecordTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PacketChecksumFromDeviceRecord.moc"
