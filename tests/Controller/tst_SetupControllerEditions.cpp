// The ORVEL and KOLM set-ups: what the devices are told, the tracks the
// measurement gets, and the recording that starts once the set-up has been
// answered (and not after a failed one).
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupControllerKolm.h"
#include "Controller/SetupControllerOrvel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/TrackList.h"
#include "support/ControllerRig.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Both test classes draw from this counter, and each draw raises it, so a device gets a serial
// that no earlier test in the process used. A record or a file left by one test then cannot be
// taken for the device of the next.
quint64 nextSerial = 0x7400;

using TrackSetting = SimulatedDevice::TrackSetting;

// Keeps the order in which the requests arrived, because the tests compare slices of it by
// position. The serial query is left out: it belongs to finding the device, and one such query
// among the set-up requests would shift the slices.
QList<QByteArray> tagsSeen(const SimulatedDevice& device)
{
    QList<QByteArray> tags;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (r.tag != "<GetSerial>")
            tags << r.tag;
    }
    return tags;
}

// True when the device got "<SetFeature>" with that index and value.
bool gotFeature(const SimulatedDevice& device, quint8 index, quint8 value)
{
    for (const SimulatedDevice::Request& r : device.requests("<SetFeature>")) {
        // The payload is two bytes, the index and then the value. The casts matter where char is
        // signed: a byte of 0x80 or more would otherwise compare as a negative number.
        if (r.payload.size() == 2 && quint8(r.payload.at(0)) == index && quint8(r.payload.at(1)) == value)
            return true;
    }
    return false;
}

// Puts the last feature word together again from its eight payload bytes, highest byte first: 00
// 00 00 00 40 08 3C 02 gives 0x40083C02. Zero also stands for "no request" or "payload too short",
// so comparing with a non-zero word checks at the same time that one was sent.
quint64 featureWordSent(const SimulatedDevice& device)
{
    const QList<SimulatedDevice::Request> sent = device.requests("<SetFeatures>");
    if (sent.isEmpty() || sent.last().payload.size() < 8)
        return 0;
    quint64 word = 0;
    for (int i = 0; i < 8; ++i)
        word = (word << 8) | quint8(sent.last().payload.at(i));
    return word;
}

// A measurement without a track list for that serial counts as not having the track, so asking
// about a device it does not know gives false and no null access.
bool hasTrack(Measurement* measurement, quint64 serial, quint16 id)
{
    TrackList* list = measurement->getTrackListConst(serial);
    return list != nullptr && list->getTrackById(id) != nullptr;
}

// Static helpers that both test classes share. They hold no state of their own: the devices live
// in the rig that is passed in, and the measurements in the caller's list.
class EditionRig
{
public:
    // Each device sits behind its own pseudo-terminal, found by a port scan.
    static SimulatedDevice* addDevice(ControllerRig* rig, quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addUsbDevice(*serial);
        // A null result covers both a device that could not be made and one that was not online
        // within ten seconds, so callers check the pointer before they use the device.
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 10000))
            return nullptr;
        // Events still queued from the connection are handled first and the counters cleared after
        // that, so that the requests a test reads later begin with its own set-up.
        QCoreApplication::processEvents();
        device->clearCounters();
        return device;
    }

    // Kit copies belong to a kits model, which these tests do not build.
    static void releaseKitCopies(QList<QPointer<Measurement>>& measurements)
    {
        for (const QPointer<Measurement>& measurement : measurements) {
            // The guarded pointer turns null when its measurement is deleted, which may have
            // happened before this runs. Such an entry has no list left to empty.
            if (measurement.isNull())
                continue;
            // This is the measurement's own list, not a copy of it. qDeleteAll deletes the kits
            // but leaves their pointers in the list, so the list has to be cleared as well or the
            // measurement would keep dangling pointers.
            QList<Storable*>* kits = measurement->getKitListPointer();
            qDeleteAll(*kits);
            kits->clear();
        }
        measurements.clear();
    }
};

} // namespace

// Runs the ORVEL set-up against simulated devices. The rig is one shared instance that is reset
// between tests, while the controller is built anew for each test. A test adds a device, calls
// setupOrvel, lets the requests drain and then compares three sides: what the device received,
// what the measurement holds and, for a started recording, what was saved to disk.
class SetupControllerOrvelTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    // Works on the rig's device manager and measurement controller, so cleanup destroys it before
    // it resets the rig.
    std::unique_ptr<SetupControllerOrvel> setup;
    // Measurements made by the running test, kept so that cleanup can free their kits. The
    // pointers are guarded because this list does not own the measurements.
    QList<QPointer<Measurement>> made;

    // Waits until no request is queued and none is still unanswered; one of the two counts alone
    // could be zero while work goes on. If both are zero at the call it returns at once, so the
    // action under test has to be started before. False means that ten seconds were not enough.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] { return setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0; }, 10000);
    }

    Measurement* newMeasurement()
    {
        // The unused id keeps this measurement apart from those of other tests, which matters
        // where a test loads it from disk again by that id.
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        made << measurement;
        return measurement;
    }

private slots:
    // Runs once, before the first test. The settings are written after the fresh session has begun
    // and before this function asks for the rig. The app number 0 is also the measurement type
    // that the set-up test expects later.
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 0);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        rig = &ControllerRig::instance();
    }
    void init() { setup = std::make_unique<SetupControllerOrvel>(rig->devices(), rig->measurements()); }
    // The order counts. The controller goes before the rig it works on, and the kit copies go
    // last, after the storage threads have been drained, so that a save in progress does not meet
    // a deleted kit.
    void cleanup()
    {
        setup.reset();
        rig->reset();
        drainStorageThreads();
        EditionRig::releaseKitCopies(made);
    }

    // The rows sit on both sides of each limit. Without quaternions the base follows the requested
    // rate down to 20 and stays there below it. The magnetometer divisor is the rate over 100,
    // rounded up, and 0 from 100 downwards. The configuration changes between 200 and 201: 0 or 1
    // with high sensitivity, 2 or 4 without.
    void samplingPlan_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("high");
        QTest::addColumn<bool>("quat6");
        QTest::addColumn<bool>("quat9");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("imu");
        QTest::addColumn<int>("mag");
        QTest::addColumn<int>("config");
        // clang-format off
        QTest::newRow("1000 high")       << 1000 << true  << false << false << 1000 << 0  << 10 << 1;
        QTest::newRow("1000")            << 1000 << false << false << false << 1000 << 0  << 10 << 4;
        QTest::newRow("500")             << 500  << false << false << false << 500  << 0  << 5  << 4;
        // 250 / 100 is 2.5 and becomes 3, so the magnetometer divisor rounds up; 201 in the next
        // row also gives 3, while 200 gives 2.
        QTest::newRow("250 high")        << 250  << true  << false << false << 250  << 0  << 3  << 1;
        QTest::newRow("201")             << 201  << false << false << false << 201  << 0  << 3  << 4;
        QTest::newRow("200")             << 200  << false << false << false << 200  << 0  << 2  << 2;
        QTest::newRow("200 high")        << 200  << true  << false << false << 200  << 0  << 2  << 0;
        QTest::newRow("101")             << 101  << false << false << false << 101  << 0  << 2  << 2;
        QTest::newRow("100")             << 100  << true  << false << false << 100  << 0  << 0  << 0;
        QTest::newRow("20")              << 20   << false << false << false << 20   << 0  << 0  << 2;
        // Below 20 the base stays at 20 and the divisor is the whole part of 20 / rate: 20 / 19
        // gives 1, 20 / 10 gives 2 and 20 / 5 gives 4.
        QTest::newRow("19")              << 19   << false << false << false << 20   << 1  << 0  << 2;
        QTest::newRow("10")              << 10   << false << false << false << 20   << 2  << 0  << 2;
        QTest::newRow("5 high")          << 5    << true  << false << false << 20   << 4  << 0  << 0;
        QTest::newRow("1")               << 1    << false << false << false << 20   << 20 << 0  << 2;
        // A rate of 0 must not reach the division 20 / rate. It gives the same plan as a rate of
        // 1, with a divisor of 20.
        QTest::newRow("0 counts as 1")   << 0    << false << false << false << 20   << 20 << 0  << 2;
        // Either kind of quaternion fixes the base at 200 with both divisors at 0, whatever rate
        // or sensitivity was asked for. The configuration is 3 for 6-axis alone and 5 as soon as
        // 9-axis is chosen, also when both are.
        QTest::newRow("6-axis quats")    << 1000 << true  << true  << false << 200  << 0  << 0  << 3;
        QTest::newRow("9-axis quats")    << 5    << false << false << true  << 200  << 0  << 0  << 5;
        QTest::newRow("both quats")      << 50   << false << true  << true  << 200  << 0  << 0  << 5;
        // clang-format on
    }
    void samplingPlan()
    {
        QFETCH(int, frequency);
        QFETCH(bool, high);
        QFETCH(bool, quat6);
        QFETCH(bool, quat9);
        QFETCH(int, base);
        QFETCH(int, imu);
        QFETCH(int, mag);
        QFETCH(int, config);
        const SetupControllerOrvel::SamplingPlan plan =
            SetupControllerOrvel::samplingPlan(quint16(frequency), high, quat6, quat9);
        // The casts to int give both sides of each comparison the same type, which QCOMPARE needs.
        QCOMPARE(plan.baseFrequency, base);
        QCOMPARE(int(plan.imuDownsampling), imu);
        QCOMPARE(int(plan.magDownsampling), mag);
        QCOMPARE(int(plan.configIndex), config);
    }

    // Bit 0x40000000 is set in each result. The LEDs add 0x7800 unless they are disabled, and sync
    // adds 0x20000000. Of the current word only 0x80002 survives.
    void featureWord_data()
    {
        QTest::addColumn<quint64>("current");
        QTest::addColumn<bool>("ledsDisabled");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<quint64>("word");
        // clang-format off
        QTest::newRow("leds")              << quint64(0)           << false << false << quint64(0x40007800);
        QTest::newRow("no leds")           << quint64(0)           << true  << false << quint64(0x40000000);
        QTest::newRow("sync")              << quint64(0)           << false << true  << quint64(0x60007800);
        // With 32 bits set on entry, 0x80002 is kept. Adding 0x40000000 and the sync bit
        // 0x20000000 gives 0x60080002, and the LED bits 0x7800 are gone although they were set
        // before.
        QTest::newRow("immutable kept")    << quint64(0xFFFFFFFF)  << true  << true  << quint64(0x60080002);
        // Bits 4 to 7 and bit 32 lie outside the kept mask, so the result is the same as for a
        // current word of 0.
        QTest::newRow("others dropped")    << quint64(0x1000000F0) << false << false << quint64(0x40007800);
        // clang-format on
    }
    void featureWord()
    {
        QFETCH(quint64, current);
        QFETCH(bool, ledsDisabled);
        QFETCH(bool, sync);
        QFETCH(quint64, word);
        QCOMPARE(SetupControllerOrvel::featureWord(current, ledsDisabled, sync), word);
    }

    // Each track setting reads as id, downsampling, visible and configuration. The tracks column
    // is compared as a list, so its order is the order in which the device must receive them; the
    // visible column is only searched, so its order does not matter.
    void setupOrvelConfiguresTheDevices_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<QString>("choice"); // a g m 6 9 p t, H for high sensitivity
        QTest::addColumn<QList<TrackSetting>>("tracks");
        QTest::addColumn<QList<int>>("visible");
        QTest::addColumn<int>("base");
        // clang-format off
        QTest::newRow("1000 accel high") << 1000 << "aH"
            << QList<TrackSetting>{{272, 0, 1, 1}, {273, 0, 1, 1}, {274, 0, 1, 1}}
            << QList<int>{272, 273, 274} << 1000;
        // A rate of 5 runs on a base of 20. The accelerometer tracks are divided by 20 / 5 = 4,
        // while the magnetometer tracks keep a divisor of 0 at this rate.
        QTest::newRow("5 accel mag") << 5 << "am"
            << QList<TrackSetting>{{272, 4, 1, 2}, {273, 4, 1, 2}, {274, 4, 1, 2},
                                   {304, 0, 1, 2}, {305, 0, 1, 2}, {306, 0, 1, 2}}
            << QList<int>{272, 273, 274, 304, 305, 306} << 20;
        // The quaternion track needs its source tracks on the device, so nine raw tracks are sent
        // as well, but with visible 0. The measurement must then list track 321 alone.
        QTest::newRow("9-axis quats only") << 100 << "9"
            << QList<TrackSetting>{{272, 0, 0, 5}, {273, 0, 0, 5}, {274, 0, 0, 5},
                                   {288, 0, 0, 5}, {289, 0, 0, 5}, {290, 0, 0, 5},
                                   {304, 0, 0, 5}, {305, 0, 0, 5}, {306, 0, 0, 5}, {321, 0, 1, 5}}
            << QList<int>{321} << 200;
        // The gyroscope was chosen as well, so its three tracks turn visible while the
        // accelerometer tracks stay hidden. No magnetometer track is sent for 6-axis quaternions.
        QTest::newRow("6-axis quats gyro") << 100 << "6g"
            << QList<TrackSetting>{{272, 0, 0, 3}, {273, 0, 0, 3}, {274, 0, 0, 3},
                                   {288, 0, 1, 3}, {289, 0, 1, 3}, {290, 0, 1, 3}, {320, 0, 1, 3}}
            << QList<int>{288, 289, 290, 320} << 200;
        // The divisor equals the base here, 100 / 100, which leaves one sample a second. The
        // device gets 530 before 529, and the comparison depends on that order.
        QTest::newRow("pressure temperature 100") << 100 << "pt"
            << QList<TrackSetting>{{528, 100, 1, 0}, {530, 100, 1, 0}, {529, 100, 1, 0}}
            << QList<int>{528, 529, 530} << 100;
        // clang-format on
    }
    void setupOrvelConfiguresTheDevices()
    {
        QFETCH(int, frequency);
        QFETCH(QString, choice);
        QFETCH(QList<TrackSetting>, tracks);
        QFETCH(QList<int>, visible);
        QFETCH(int, base);
        quint64 serial = 0;
        SimulatedDevice* device = EditionRig::addDevice(rig, &serial);
        QVERIFY(device);
        device->features = 0xFFFF;
        Measurement* measurement = newMeasurement();
        QVERIFY(measurement);
        // No start: the test looks at the set-up alone.
        const QString kitId = setup->setupOrvel(measurement, choice.contains('a'), choice.contains('g'),
                                                choice.contains('m'), choice.contains('6'), choice.contains('9'),
                                                choice.contains('p'), choice.contains('t'), choice.contains('H'), false,
                                                false, false, quint16(frequency));
        // The measurement stays current while the set-up is unanswered. This has to be checked
        // before the wait below, which lets the answers in.
        QCOMPARE(setup->getCurrentMeasurement(), measurement);
        QVERIFY(settled());
        QTRY_COMPARE(device->tracks, tracks);
        QCOMPARE(int(device->baseFrequency), base);
        QCOMPARE(device->measurementId, measurement->getMeasurementID());
        // The three flags before the rate are all false in this call, so nothing may be erased on
        // the device.
        QVERIFY(!tagsSeen(*device).contains("<DelMeas>"));
        QCOMPARE(tagsSeen(*device).mid(0, 3), (QList<QByteArray>{"<SetFeatures>", "<ResetTracks>", "<SetBaseFreq>"}));
        QVERIFY(tagsSeen(*device).contains("<SetTime>"));
        // The device gets each track, the measurement only the visible ones. A hidden source track
        // in the measurement would promise data that the user did not choose.
        for (const TrackSetting& track : tracks)
            QCOMPARE(hasTrack(measurement, serial, track.trackId), visible.contains(track.trackId));
        QCOMPARE(measurement->getMeasurementType(), 0);
        // The measurement keeps the rate that was asked for, not the base the device runs on: 5
        // here against 20 on the device in the "5 accel mag" row.
        QCOMPARE(int(measurement->getSamplingRate()), frequency);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), QList<quint64>{serial});
        QCOMPARE(measurement->getKitList().size(), 1);
        // The returned text is the kit's id in hexadecimal without a prefix, so a caller can find
        // the kit by it.
        QCOMPARE(kitId, QString::number(measurement->getKitList().first()->getID(), 16));
        QCOMPARE(measurement->getKitList().first()->getKitDeviceSerials(), QList<quint64>{serial});
        // Immediate recording once idle: it started already.
        QTRY_VERIFY(gotFeature(*device, 6, 1));
    }

    // With no device online the set-up still makes a kit and returns its id; the kit just has no
    // serials. A null measurement gives an empty id instead, which is how a caller can tell the
    // two apart.
    void setupOrvelWithoutDevicesGivesAnEmptyKit()
    {
        Measurement* measurement = newMeasurement();
        const QString kitId = setup->setupOrvel(measurement, true, false, false, false, false, false, false, false,
                                                false, false, false, 100);
        QVERIFY(!kitId.isEmpty());
        QCOMPARE(kitId, kitId.toLower());
        QCOMPARE(measurement->getKitList().size(), 1);
        QVERIFY(measurement->getKitList().first()->getKitDeviceSerials().isEmpty());
        QCOMPARE(setup->getCurrentMeasurement(), measurement);
        QCOMPARE(
            setup->setupOrvel(nullptr, true, false, false, false, false, false, false, false, false, false, false, 100),
            QString());
    }

    void setupOrvelWipesAndSyncs()
    {
        quint64 serial = 0;
        SimulatedDevice* device = EditionRig::addDevice(rig, &serial);
        QVERIFY(device);
        // The starting word is put on the registry's record. Its bits 0x80002 must come through
        // and 0x40 must not. With sync on and the LEDs off, the word sent is 0x40000000 +
        // 0x20000000 + 0x80002 = 0x60080002.
        rig->devices()->getDeviceBySerial(serial)->setFeatures(0x80002 | 0x40);
        Measurement* measurement = newMeasurement();
        setup->setupOrvel(measurement, true, false, false, false, false, false, false, false, true, true, true, 100);
        QVERIFY(settled());
        QTRY_VERIFY(tagsSeen(*device).contains("<DelMeas>"));
        // The erase has its fixed place after the tracks are reset and before the base frequency
        // is set. Without the wipe flag the same sequence runs without it.
        QCOMPARE(tagsSeen(*device).mid(0, 4),
                 (QList<QByteArray>{"<SetFeatures>", "<ResetTracks>", "<DelMeas>", "<SetBaseFreq>"}));
        QCOMPARE(featureWordSent(*device), quint64(0x60080002));
    }

    void startOrvel_data()
    {
        QTest::addColumn<bool>("timed");
        QTest::newRow("immediate") << false;
        QTest::newRow("timed") << true;
    }
    // End to end over a pseudo-terminal.
    void startOrvel()
    {
        QFETCH(bool, timed);
        quint64 serial = 0;
        SimulatedDevice* device = EditionRig::addDevice(rig, &serial);
        QVERIFY(device);
        Measurement* measurement = newMeasurement();
        // Built from whole seconds, because the device gets its times in seconds and a millisecond
        // part would be lost on the way. An hour ahead keeps a timed recording from beginning
        // during the test.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3600);
        measurement->setStartTime(start);
        // A stop time equal to the start time asks for an immediate recording; a later one, here
        // by 600 seconds, asks for a timed one.
        measurement->setStopTime(timed ? start.addSecs(600) : start);
        setup->setupOrvel(measurement, true, false, false, false, false, false, false, false, false, false, false, 100);
        // The controller lets go of the measurement once the set-up has been answered. The start
        // requests may still be under way then, so the wait for an idle queue follows.
        QTRY_VERIFY_WITH_TIMEOUT(setup->getCurrentMeasurement() == nullptr, 10000);
        QVERIFY(settled());
        const QList<QByteArray> tags = tagsSeen(*device);
        // indexOf gives -1 when the tag is missing, so the sum is 0 and the next check fails
        // before a wrong slice is compared.
        const int afterSetup = tags.indexOf("<SetTime>") + 1;
        QVERIFY(afterSetup > 0);
        if (timed) {
            // A timed start switches on feature 16 and sends the end before the start. Feature 6,
            // which records at once, must stay untouched.
            QCOMPARE(tags.mid(afterSetup, 5), (QList<QByteArray>{"<SetFeature>", "<SetRecEnd>", "<SetRecStart>",
                                                                 "<StoreSettings>", "<GetLastAddr>"}));
            QVERIFY(gotFeature(*device, 16, 1));
            QVERIFY(!gotFeature(*device, 6, 1));
            QCOMPARE(device->recordStart, quint32(start.toSecsSinceEpoch()));
            QCOMPARE(device->recordEnd, quint32(start.toSecsSinceEpoch() + 600));
        } else {
            QCOMPARE(tags.mid(afterSetup, 3), (QList<QByteArray>{"<SetFeature>", "<StoreSettings>", "<GetLastAddr>"}));
            QVERIFY(gotFeature(*device, 6, 1));
            QTRY_COMPARE(rig->devices()->getDeviceBySerial(serial)->getState(), QueltoteDevice::STATE_RUNNING);
        }
        // Saved with its kit.
        Measurement saved(nullptr, measurement->getMeasurementID());
        // Loaded into a second object that shares nothing but the id, so the check reads what is
        // on disk and not what is still in memory.
        QVERIFY(saved.loadSelfFromDisk());
        QCOMPARE(saved.getDeviceSerialsInMeasurement(), QList<quint64>{serial});
    }

    void failedSetupStartsNoRecordingAtALaterIdle()
    {
        quint64 serial = 0;
        SimulatedDevice* device = EditionRig::addDevice(rig, &serial);
        QVERIFY(device);
        device->refuse("<SetBaseFreq>", 2);
        // The spy is in place before the set-up starts, so that a failure signal cannot be missed.
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        Measurement* measurement = newMeasurement();
        setup->setupOrvel(measurement, true, false, false, false, false, false, false, false, false, false, false, 100);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(setup->getCurrentMeasurement(), nullptr);
        // The recording starts when the controller falls idle after a set-up. The harmless state
        // request brings about another idle; a start still pending from the failed set-up would
        // fire at that point and show as feature 6 being set.
        QSignalSpy idle(setup.get(), &AppController::isIdle);
        setup->requestAllDeviceState();
        QTRY_VERIFY(idle.count() >= 1);
        QVERIFY(settled());
        QVERIFY(!gotFeature(*device, 6, 1));
    }
};

// Runs the KOLM set-up on a pair of sensors, left and right, which the controller finds through
// the kit stored in the measurement. The tests cover a full set-up with its start, a set-up that
// one sensor refuses, and dropping and restoring the links of both. The rig and the lifetimes are
// handled as in the ORVEL tests.
class SetupControllerKolmTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<SetupControllerKolm> setup;
    QList<QPointer<Measurement>> made;

    bool settled()
    {
        return QTest::qWaitFor(
            [&] { return setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0; }, 10000);
    }

    // A measurement holding one kit of the two sensors.
    Measurement* measurementWithKit(quint64 left, quint64 right)
    {
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        // The kit lives on the stack and ends with this function, so the measurement has to hold a
        // copy. That copy is what cleanup deletes. The serials are stored as hexadecimal text
        // without a prefix.
        KolmKit kit(0x4B00 + left);
        kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QString::number(left, 16));
        kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, QString::number(right, 16));
        measurement->copyKitToMeasurement(&kit);
        made << measurement;
        return measurement;
    }

private slots:
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 3);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        rig = &ControllerRig::instance();
    }
    void init() { setup = std::make_unique<SetupControllerKolm>(rig->devices(), rig->measurements()); }
    void cleanup()
    {
        // Same order as in the ORVEL tests: controller, rig, storage threads, then the kit copies.
        setup.reset();
        rig->reset();
        drainStorageThreads();
        EditionRig::releaseKitCopies(made);
    }

    void setupKolmConfiguresBothSensorsAndStartsOnce()
    {
        quint64 left = 0, right = 0;
        SimulatedDevice* devL = EditionRig::addDevice(rig, &left);
        SimulatedDevice* devR = EditionRig::addDevice(rig, &right);
        QVERIFY(devL && devR);
        Measurement* measurement = measurementWithKit(left, right);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        setup->setStateRefreshEnabled(true); // the delayed tick asks only while refresh is on
        setup->setupKolm(measurement, QStringLiteral("7"), QStringLiteral("hill"), false);
        QCOMPARE(measurement->getMeasurementType(), 3);
        QCOMPARE(measurement->getSamplingRate(), quint16(1000));
        QCOMPARE(measurement->getAttribute(QStringLiteral("0"), QVariant()).toString(), QStringLiteral("7"));
        QCOMPARE(measurement->getAttribute(QStringLiteral("1"), QVariant()).toString(), QStringLiteral("hill"));
        QCOMPARE(setup->getCurrentMeasurement(), measurement);
        QTRY_COMPARE_WITH_TIMEOUT(setup->getCurrentMeasurement(), nullptr, 10000);
        QCOMPARE(done.count(), 1);
        // Started after the set-up was seen to end, so it begins a little after the half-second
        // delay does. The lower limit of 350 ms further down leaves room for that difference.
        QElapsedTimer sinceStart;
        sinceStart.start();
        // The nine raw tracks are sent hidden and the last three visible. At a base of 1000 the
        // magnetometer tracks 304 to 306 are divided by 5, the others by 1. The order is the order
        // of sending, with 32790 before 32789.
        const QList<TrackSetting> tracks{{272, 1, 0, 4}, {273, 1, 0, 4},   {274, 1, 0, 4},   {288, 1, 0, 4},
                                         {289, 1, 0, 4}, {290, 1, 0, 4},   {304, 5, 0, 4},   {305, 5, 0, 4},
                                         {306, 5, 0, 4}, {32788, 1, 1, 0}, {32790, 1, 1, 0}, {32789, 1, 1, 0}};
        for (SimulatedDevice* device : {devL, devR}) {
            QTRY_VERIFY(gotFeature(*device, 6, 1));
            QCOMPARE(device->requests("<SetFeature>").size(), 1); // RECORD on, once
            QCOMPARE(device->tracks, tracks);
            QCOMPARE(featureWordSent(*device), quint64(0x40083C02));
            QCOMPARE(device->baseFrequency, quint16(1000));
            QCOMPARE(device->measurementId, measurement->getMeasurementID());
            // The full sequence for one sensor: twelve track requests stand between the idle-off
            // time and the storing, and the recording feature comes last, when everything else has
            // been stored.
            QList<QByteArray> expected{"<SetDeviceColor>", "<SetFeatures>", "<ResetTracks>",
                                       "<SetMeasID>",      "<SetBaseFreq>", "<SetIdleOffTime>"};
            for (int i = 0; i < tracks.size(); ++i)
                expected << "<AddTrack>";
            expected << "<StoreSettings>"
                     << "<SetFeature>";
            QCOMPARE(tagsSeen(*device).mid(0, expected.size()), expected);
            QCOMPARE(device->requests("<SetFeature>").first().payload, QByteArray("\x06\x01", 2));
            const QByteArray idleOffPayload = device->requests("<SetIdleOffTime>").first().payload;
            // Adds up the payload byte by byte, highest first, so the check does not depend on how
            // many bytes the value takes, up to eight. A last byte of 0x3C after zeros gives 60.
            quint64 idleOff = 0;
            for (char byte : idleOffPayload)
                idleOff = (idleOff << 8) | quint8(byte);
            QCOMPARE(idleOff, quint64(60));
        }
        // The two colours differ so that the user can tell left from right; swapped serials in the
        // kit would show here.
        QCOMPARE(devL->colour, quint32(0x00FF22));
        QCOMPARE(devR->colour, quint32(0xFF00FF));
        QVERIFY(hasTrack(measurement, left, 32788));
        QVERIFY(!hasTrack(measurement, left, 272));
        // The states follow half a second later.
        QTRY_VERIFY_WITH_TIMEOUT(devL->count("<GetState>") >= 1, 3000);
        // Together with the wait above this means exactly one state request: the refresh interval
        // was set to 0, so the delayed tick does not repeat.
        QVERIFY(devL->count("<GetState>") <= 1);
        QVERIFY(sinceStart.elapsed() >= 350);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), (QList<quint64>{left, right}));
        QVERIFY(settled());
    }

    void failedSetupStartsNoRecording()
    {
        quint64 left = 0, right = 0;
        SimulatedDevice* devL = EditionRig::addDevice(rig, &left);
        SimulatedDevice* devR = EditionRig::addDevice(rig, &right);
        QVERIFY(devL && devR);
        // Only the right sensor refuses, while the left one accepts its requests. Neither may
        // record afterwards, since a pair with one recording sensor is of no use.
        devR->refuse("<AddTrack>", 2, 3);
        Measurement* measurement = measurementWithKit(left, right);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        setup->setupKolm(measurement, QStringLiteral("1"), QString(), true);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(setup->getCurrentMeasurement(), nullptr);
        // A further idle is forced, as in the ORVEL test, to show that no start is left waiting
        // for it.
        QSignalSpy idle(setup.get(), &AppController::isIdle);
        setup->requestAllDeviceState();
        QTRY_VERIFY(idle.count() >= 1);
        QVERIFY(settled());
        QVERIFY(!gotFeature(*devL, 6, 1));
        QVERIFY(!gotFeature(*devR, 6, 1));
        QCOMPARE(done.count(), 0);
    }

    void connectKitAndDisconnectKit_data()
    {
        QTest::addColumn<bool>("bluetooth");
        QTest::newRow("bluetooth") << true;
        QTest::newRow("usb pseudo-terminal") << false;
    }
    // The KOLM screen drops the sensors' links once they record and connects
    // them again to stop and collect. A Bluetooth link stays known while it is
    // down and comes back; a closed USB port is forgotten until a port scan
    // finds it again, so connecting by serial finds no link for it.
    void connectKitAndDisconnectKit()
    {
        QFETCH(bool, bluetooth);
        // The third device is in no kit. It has to stay online throughout, which shows that
        // dropping and connecting touch the kit's serials alone.
        const quint64 left = nextSerial++, right = nextSerial++, outside = nextSerial++;
        auto add = [&](quint64 serial) {
            return bluetooth ? rig->addBluetoothDevice(serial) : rig->addUsbDevice(serial);
        };
        SimulatedDevice* devL = add(left);
        SimulatedDevice* devR = add(right);
        QVERIFY(devL && devR && add(outside));
        DeviceManager* devices = rig->devices();
        QTRY_VERIFY(devices->getDeviceOnline(left) && devices->getDeviceOnline(right));
        KolmKit kit(0x4B00 + left);
        kit.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, QString::number(left, 16));
        kit.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, QString::number(right, 16));
        // Both spies are created once the sensors are online, so the counts hold only the changes
        // made by the calls below.
        QSignalSpy offline(devices, &DeviceManager::deviceDisconnected);
        QSignalSpy online(devices, &DeviceManager::deviceConnected);
        setup->disconnectKit(&kit);
        QTRY_VERIFY_WITH_TIMEOUT(!devices->getDeviceOnline(left) && !devices->getDeviceOnline(right), 10000);
        QCOMPARE(offline.count(), 2);
        QVERIFY(devices->getDeviceOnline(outside));
        LogCapture log;
        setup->connectKit(&kit);
        if (!bluetooth) {
            // One message for each sensor: the closed port left no link to try. The events are
            // processed afterwards, so that a connection made by mistake would show before the
            // checks.
            QCOMPARE(log.count(QStringLiteral("TryConnect, Device has no interface")), 2);
            QCoreApplication::processEvents();
            QVERIFY(!devices->getDeviceOnline(left) && !devices->getDeviceOnline(right));
            QCOMPARE(online.count(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(devices->getDeviceOnline(left) && devices->getDeviceOnline(right), 10000);
        QCOMPARE(online.count(), 2);
        // Still two, from the disconnect above: coming back must not drop a link a second time.
        QCOMPARE(offline.count(), 2);
        QVERIFY(devices->getDeviceOnline(outside));
        // The links carry requests again.
        devL->clearCounters();
        devR->clearCounters();
        setup->requestAllDeviceState();
        QVERIFY(settled());
        QTRY_VERIFY(devL->count("<GetState>") == 1 && devR->count("<GetState>") == 1);
    }
};

// Both classes carry Q_OBJECT inside a .cpp file, so their meta-object code has to be included at
// the end of it, after the classes are defined.
QUELTO_TEST_CLASS(SetupControllerOrvelTest)
QUELTO_TEST_CLASS(SetupControllerKolmTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SetupControllerEditions.moc"
