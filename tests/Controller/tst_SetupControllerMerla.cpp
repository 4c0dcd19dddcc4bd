// The MERLA kit set-up and stop: the exact requests each kit device gets,
// which kits are set up, and the kit state after a failed set-up.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/TrackList.h"
#include "support/ControllerRig.h"
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Counts up with every addDevice call, even one that fails, so no two tests or data rows in a run
// share a serial and nothing recorded for an earlier device can match a later one.
quint64 nextSerial = 0x7500;

using Tags = QList<QByteArray>;

// Lists the request tags in the order the device received them, which lets a test compare a whole
// set-up sequence exactly. Serial queries are dropped because one that falls between two set-up
// messages would otherwise shift the list.
Tags tagsSeen(const SimulatedDevice& device)
{
    Tags tags;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (r.tag != "<GetSerial>")
            tags << r.tag;
    }
    return tags;
}

// When a tag was sent several times, the last payload counts. A tag that was never sent gives an
// empty array, which is what the rows without a belt expect for "<SetHrTimes>".
QByteArray payloadOf(const SimulatedDevice& device, const QByteArray& tag)
{
    const QList<SimulatedDevice::Request> sent = device.requests(tag);
    return sent.isEmpty() ? QByteArray() : sent.last().payload;
}

// Shifts the bytes in from the left, so the bytes 04 00 B4 give 0x0400B4 = 262324. An empty
// payload gives 0, and beyond eight bytes the first ones drop out at the top.
quint64 bigEndian(const QByteArray& bytes)
{
    quint64 value = 0;
    // Without the quint8 cast, a byte from 0x80 up would be sign-extended where char is signed and
    // would set all the higher bits of the value.
    for (char byte : bytes)
        value = (value << 8) | quint8(byte);
    return value;
}

QList<quint16> trackIds(const SimulatedDevice& device)
{
    QList<quint16> ids;
    for (const SimulatedDevice::TrackSetting& track : device.tracks)
        ids << track.trackId;
    return ids;
}

} // namespace

// Runs SetupController against simulated devices and checks both ends: the requests each device
// received, and the kits, serials and track lists on the host. A test usually attaches devices,
// builds a measurement from kits that name their serials in hexadecimal, calls the controller,
// waits for its queue to drain and then compares.
class SetupControllerMerlaTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    // Built anew by init() for each test function and each data row, so message counts start from
    // an empty controller.
    std::unique_ptr<SetupController> setup;
    // Collects the measurements whose kit copies cleanup() must delete. The QPointer turns null if
    // a measurement is destroyed earlier.
    QList<QPointer<Measurement>> made;

    // Each device sits behind its own pseudo-terminal, found by a port scan.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addUsbDevice(*serial);
        // The device is usable only once the host lists it as online. After ten seconds without
        // that the result is null, so callers must check it before use.
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 10000))
            return nullptr;
        // Events still pending from the connection are handled before the counters are cleared, so
        // that requests they cause are not counted as part of the test.
        QCoreApplication::processEvents();
        device->clearCounters();
        return device;
    }

    bool settled()
    {
        // Both counts must be zero at the same moment: an empty schedule alone can still leave a
        // message active, and no active message can still leave some scheduled.
        return QTest::qWaitFor(
            [&] { return setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0; }, 10000);
    }

    // A measurement with copies of the given kits (the originals are released).
    Measurement* measurementWith(const QList<MerlaKit*>& kits)
    {
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        // A fixed start makes the recording times predictable: the device must end up with
        // 2000000000 as its start and 2000000000 + 3600 = 2000003600 as its end.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(2000000000);
        measurement->setStartTime(start);
        measurement->setStopTime(start.addSecs(3600));
        // Takes ownership of the kits passed in and deletes them once copied. Pointers to the
        // originals are dead afterwards, so tests fetch the measurement's copy through kitIn().
        for (MerlaKit* kit : kits) {
            measurement->copyKitToMeasurement(kit);
            delete kit;
        }
        made << measurement;
        return measurement;
    }

    // Gives null both when the measurement has no kit with this id and when the kit found is not a
    // MerlaKit.
    static MerlaKit* kitIn(Measurement* measurement, quint64 id)
    {
        return qobject_cast<MerlaKit*>(measurement->getKit(id));
    }

private slots:
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 1);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        // These four values return as the bytes 3d 03 79 15 (61, 3, 121, 21) in the "<SetHrTimes>"
        // payload of the newer firmware row. They differ from the 10, 5, 3, 20 expected for old
        // firmware, so the rows show which source was used.
        writeRawSetting("MERLA/BtleWaitInBurst", 61);
        writeRawSetting("MERLA/BtleBurstTries", 3);
        writeRawSetting("MERLA/BtleWaitBetweenBursts", 121);
        writeRawSetting("MERLA/BtleTimeoutAfter", 21);
        rig = &ControllerRig::instance();
    }
    void init() { setup = std::make_unique<SetupController>(rig->devices(), rig->measurements()); }
    void cleanup()
    {
        // The controller goes first because it was built on the rig's devices and measurements,
        // which are reset next. The storage threads are drained before the kit copies are deleted
        // below.
        setup.reset();
        rig->reset();
        drainStorageThreads();
        // Kit copies belong to a kits model, which these tests do not build.
        for (const QPointer<Measurement>& measurement : made) {
            if (measurement.isNull())
                continue;
            QList<Storable*>* kits = measurement->getKitListPointer();
            qDeleteAll(*kits);
            // The list belongs to the measurement and outlives this loop, so it must not keep
            // pointers to the deleted kits.
            kits->clear();
        }
        made.clear();
    }

    void setupMerlaDevice_data()
    {
        QTest::addColumn<bool>("hip");
        QTest::addColumn<bool>("belt");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<QString>("flags"); // w: wipe, l: long run, s: status LEDs, r: raw data, p: pressure
        QTest::addColumn<Tags>("tags");
        QTest::addColumn<QList<quint16>>("tracks");
        QTest::addColumn<quint64>("features");
        QTest::addColumn<QByteArray>("hrTimes");
        // The five "<AddTrack>" requests at the end match the five ids in base. Each further id
        // expected in a row needs one more "<AddTrack>" between head and tail.
        const Tags head{"<SetDeviceColor>", "<SetFeatures>", "<ResetTracks>", "<SetMeasID>", "<SetPowerMan>",
                        "<AddTrack>",       "<AddTrack>",    "<AddTrack>",    "<AddTrack>",  "<AddTrack>"};
        const Tags tail{"<SetInactVal>", "<SetMotionIRQ>", "<SetTime>",      "<SetFeature>",
                        "<SetRecEnd>",   "<SetRecStart>",  "<StoreSettings>"};
        const Tags beltTags{"<SetBtleAddr>", "<SetHrTimes>", "<AddTrack>"};
        const QList<quint16> base{272, 273, 274, 32970, 32973};
        // The two masks differ only in the byte 7C against 24, that is in three bits. Rows with
        // the flag s expect the first mask, rows without it the second.
        const quint64 leds = 0xFFFFFFFFC0807C02ULL;
        const quint64 noLeds = 0xFFFFFFFFC0802402ULL;
        Tags wiped = head;
        // Index 2 puts the wipe after "<SetFeatures>" and before "<ResetTracks>", so the old
        // measurements go before the tracks are set up anew.
        wiped.insert(2, "<DelMeas>");
        // clang-format off
        QTest::newRow("backpack plain") << false << false << "180101120000Q" << ""
            << head + tail << base << noLeds << QByteArray();
        // The kit has a belt and the pressure flag is set, yet neither belt requests nor tracks
        // 528 and 529 are expected: both belong to the hip device only.
        QTest::newRow("backpack all flags") << false << true << "190101120000Q" << "wlsrp"
            << wiped + tail << base << leds << QByteArray();
        QTest::newRow("hip without belt, pressure") << true << false << "190101120000Q" << "sp"
            << head + Tags{"<AddTrack>", "<AddTrack>"} + tail << base + QList<quint16>{528, 529} << leds
            << QByteArray();
        // This row and the next enclose the firmware limit. 180926000000 still gets the fixed
        // times 10, 5, 3, 20, while 180926000001, one higher, gets the times from the settings.
        QTest::newRow("hip belt, old firmware") << true << true << "180926000000Q" << "r"
            << head + beltTags + tail << base + QList<quint16>{1552} << noLeds << QByteArray("\x0a\x05\x03\x14", 4);
        QTest::newRow("hip belt, newer firmware, long run") << true << true << "180926000001Q" << "l"
            << head + beltTags + Tags{"<AddTrack>"} + tail << base + QList<quint16>{1552, 1553} << noLeds
            << QByteArray("\x3d\x03\x79\x15", 4);
        // A version that cannot be read as a number is treated like old firmware, so the fixed
        // times are sent.
        QTest::newRow("hip belt, firmware not a number") << true << true << "18092600x001Q" << ""
            << head + beltTags + tail << base + QList<quint16>{1552} << noLeds << QByteArray("\x0a\x05\x03\x14", 4);
        // The date part alone would be later than the limit, but without the remaining digits the
        // version still counts as old.
        QTest::newRow("hip belt, firmware too short") << true << true << "190101" << ""
            << head + beltTags + tail << base + QList<quint16>{1552} << noLeds << QByteArray("\x0a\x05\x03\x14", 4);
        // clang-format on
    }
    void setupMerlaDevice()
    {
        QFETCH(bool, hip);
        QFETCH(bool, belt);
        QFETCH(QString, firmware);
        QFETCH(QString, flags);
        QFETCH(Tags, tags);
        QFETCH(QList<quint16>, tracks);
        QFETCH(quint64, features);
        QFETCH(QByteArray, hrTimes);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        // Overrides the version the host holds for this device, so one simulated device can stand
        // for each firmware in the table.
        rig->devices()->updateDeviceFirmware(serial, firmware);
        const QString text = QString::number(serial, 16);
        // The device fills just one of the two places in the kit and the other serial stays empty.
        // The id is derived from the serial, for example 0x6D00 + 0x7500 = 0xE200, and so is new
        // for each row.
        MerlaKit* kit = merlaKit(0x6D00 + serial, "k", hip ? text : QString(), hip ? QString() : text);
        if (belt) {
            kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, QStringLiteral("0123456789AB"));
            kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, QStringLiteral("1"));
        }
        Measurement* measurement = measurementWith({kit});
        MerlaKit* copy = kitIn(measurement, 0x6D00 + serial);
        QVERIFY(copy);
        // The role has to match the place the serial was given in the kit. The flags follow in the
        // order w, l, s, r, p.
        setup->SetupMerlaDevice(measurement, copy, hip ? SetupController::ROLE_HIP : SetupController::ROLE_BACKPACK,
                                flags.contains('w'), flags.contains('l'), flags.contains('s'), flags.contains('r'),
                                flags.contains('p'));
        QVERIFY(settled());
        // The whole sequence is compared, so a missing, additional or reordered request fails the
        // row.
        QTRY_COMPARE(tagsSeen(*device), tags);
        QCOMPARE(trackIds(*device), tracks);
        QCOMPARE(device->colour, hip ? quint32(0x1F8FFF) : quint32(0xFFA600));
        QCOMPARE(bigEndian(payloadOf(*device, "<SetFeatures>")), features);
        QCOMPARE(payloadOf(*device, "<SetFeature>"), QByteArray("\x10\x01", 2));
        QCOMPARE(bigEndian(payloadOf(*device, "<SetInactVal>")), quint64(262324));
        QCOMPARE(bigEndian(payloadOf(*device, "<SetMotionIRQ>")), quint64(3178499));
        QCOMPARE(payloadOf(*device, "<SetHrTimes>"), hrTimes);
        // The payload is the twelve address digits followed by 0001 for belt type 1. Other rows
        // send no address, so there is nothing to compare.
        if (hip && belt)
            QCOMPARE(bigEndian(payloadOf(*device, "<SetBtleAddr>")), quint64(0x0123456789AB0001ULL));
        QCOMPARE(device->recordStart, quint32(2000000000));
        QCOMPARE(device->recordEnd, quint32(2000003600));
        for (const SimulatedDevice::TrackSetting& track : device->tracks) {
            // Only tracks 272 to 274 depend on the raw data flag. They are configured on the
            // device in every row, but are visible only with r; all other tracks are always
            // visible.
            const bool raw = track.trackId >= 272 && track.trackId <= 274;
            QCOMPARE(track.visible, quint8(raw ? flags.contains('r') : 1));
            QCOMPARE(track.configIndex, quint8(raw ? 2 : 0));
            QCOMPARE(track.downSampling, quint16(track.trackId == 528 || track.trackId == 529     ? 128
                                                 : track.trackId >= 1552 && track.trackId <= 1553 ? 0
                                                                                                  : 1));
            // The host's track list must mirror visibility: a hidden track is absent there
            // although the device has it. The null check comes first because the list may not
            // exist.
            TrackList* list = measurement->getTrackListConst(serial);
            QCOMPARE(list != nullptr && list->getTrackById(track.trackId) != nullptr, track.visible == 1);
        }
        QVERIFY(measurement->getDeviceSerialsInMeasurement().contains(serial));
    }

    void setupMerlaSkipsKitsNotConfiguredOrOffline()
    {
        quint64 hipA = 0, bpA = 0;
        SimulatedDevice* devHip = addDevice(&hipA);
        SimulatedDevice* devBp = addDevice(&bpA);
        QVERIFY(devHip && devBp);
        // All three kits share the two attached devices. If a skipped kit were set up after all, a
        // device would store its settings more than once and the counts below would show it.
        const QString h = QString::number(hipA, 16), b = QString::number(bpA, 16);
        // "away" names a hip serial that was never attached while its backpack is online, so one
        // missing device is enough to skip the whole kit. "started" is skipped because it is
        // already running.
        Measurement* measurement =
            measurementWith({merlaKit(0xA1, "ready", h, b), merlaKit(0xA2, "away", "7ffe0101", b),
                             merlaKit(0xA3, "started", h, b, MerlaKit::STATE_RUNNING)});
        QSignalSpy stateChanged(kitIn(measurement, 0xA1), &Kit::kitStateChanged);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        // The order in which the kit's devices join the measurement is the
        // order in which they are configured.
        const QList<quint64> before = measurement->getDeviceSerialsInMeasurement();
        QList<quint64> joined;
        // Serves as the context of the connection. It is declared after the captured lists and
        // therefore destroyed before them, which cuts the connection before the lambda could reach
        // lists that are gone.
        QObject order;
        connect(measurement, &Measurement::persistentChanged, &order, [&] {
            // The list is scanned again at each change, and only serials not seen before are
            // appended, so joined keeps the order of first appearance.
            for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
                if (!before.contains(serial) && !joined.contains(serial))
                    joined << serial;
            }
        });
        LogCapture log;
        setup->setupMERLA(measurement, false, false, true, false, false);
        QVERIFY(log.contains(QStringLiteral(" Run setup for MERLA Measurement ")));
        QCOMPARE(joined, (QList<quint64>{bpA, hipA})); // backpack before hip
        QVERIFY(log.contains(QStringLiteral(" Kit Offline, could not initialize! ")));
        // Taking first() needs at least one matching line, which the check just above guarantees.
        QVERIFY(log.lines().filter(QStringLiteral("Kit Offline")).first().contains(QStringLiteral("away")));
        // Read straight after the call, without waiting for the devices: the ready kit already
        // carries its new state while its messages are still to be answered.
        QCOMPARE(kitIn(measurement, 0xA1)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), 1);
        QCOMPARE(kitIn(measurement, 0xA2)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), 0);
        QCOMPARE(kitIn(measurement, 0xA3)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), 2);
        QCOMPARE(stateChanged.count(), 1);
        QVERIFY(setup->getPeakSetupTasks() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // One configuration per device: only the ready kit was set up.
        QCOMPARE(devHip->count("<StoreSettings>"), 1);
        QCOMPARE(devBp->count("<StoreSettings>"), 1);
        // The states follow three seconds later.
        QVERIFY(setup->getStateRefreshTimer().isActive());
        QCOMPARE(setup->getStateRefreshTimer().interval(), 3000);
        // The wait is twice the timer's interval, which leaves room for the request to be sent
        // after the timer fires.
        QTRY_VERIFY_WITH_TIMEOUT(devHip->count("<GetState>") == 1, 6000);
        QVERIFY(settled());
        // A second object with the same id reads what was stored, so this checks the disk and not
        // the measurement in memory. Comparing sets leaves the stored order open.
        Measurement saved(nullptr, measurement->getMeasurementID());
        QVERIFY(saved.loadSelfFromDisk());
        const QList<quint64> serials = saved.getDeviceSerialsInMeasurement();
        QCOMPARE(QSet<quint64>(serials.cbegin(), serials.cend()), (QSet<quint64>{bpA, hipA}));
    }

    void hipOnlyKitAddsSerialZero()
    {
        quint64 hip = 0;
        SimulatedDevice* device = addDevice(&hip);
        QVERIFY(device);
        Measurement* measurement = measurementWith({merlaKit(0xB1, "hip only", QString::number(hip, 16), QString())});
        setup->setupMERLA(measurement, false, false, false, false, false);
        QVERIFY(settled());
        // The empty backpack place is listed as serial 0, and it comes first because the backpack
        // is handled before the hip.
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), (QList<quint64>{0, hip}));
        QTRY_COMPARE(device->count("<StoreSettings>"), 1);
    }

    // A refused request must put the kit back to configured, so that a second set-up accepts it
    // and runs to the end.
    void failedSetupLeftKitsLookingReady()
    {
        quint64 hip = 0, bp = 0;
        SimulatedDevice* devHip = addDevice(&hip);
        SimulatedDevice* devBp = addDevice(&bp);
        QVERIFY(devHip && devBp);
        // The refusal is armed only at the hip, so the kit has to fail although its backpack
        // answers normally.
        devHip->refuse("<SetMotionIRQ>", 2, 1);
        Measurement* measurement =
            measurementWith({merlaKit(0xC1, "kit", QString::number(hip, 16), QString::number(bp, 16))});
        MerlaKit* kit = kitIn(measurement, 0xC1);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        setup->setupMERLA(measurement, false, false, true, false, false);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_CONFIGURED));
        QVERIFY(settled());
        devHip->clearFaults();
        // The first attempt may already have reached "<StoreSettings>" on the backpack. Clearing
        // both counters makes the counts of one below speak for the second attempt alone.
        devHip->clearCounters();
        devBp->clearCounters();
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        setup->setupMERLA(measurement, false, false, true, false, false);
        QVERIFY(settled());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(devHip->count("<StoreSettings>"), 1);
        QCOMPARE(devBp->count("<StoreSettings>"), 1);
        QCOMPARE(kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_INITIALIZED));
    }

    void nullMeasurementOrKitDoesNothing()
    {
        quint64 serial = 0;
        QVERIFY(addDevice(&serial));
        const QString text = QString::number(serial, 16);
        Measurement* measurement = measurementWith({merlaKit(0xC2, "kit", text, text)});
        // Every flag is on, so even an unconditional wipe or track request would show up in the
        // message counts.
        setup->setupMERLA(nullptr, true, true, true, true, true);
        setup->SetupMerlaDevice(nullptr, kitIn(measurement, 0xC2), SetupController::ROLE_HIP, true, true, true, true,
                                true);
        setup->SetupMerlaDevice(measurement, nullptr, SetupController::ROLE_HIP, true, true, true, true, true);
        setup->stopMERLARecording(nullptr);
        setup->deleteSelectedMerlaKitsMemory(nullptr);
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(setup->numberOfActiveMessages(), 0);
        // With a null kit the measurement stays untouched: not even the serial 0 for an absent
        // device is added.
        QVERIFY(measurement->getDeviceSerialsInMeasurement().isEmpty());
    }

    void stopMerlaDevice_data()
    {
        QTest::addColumn<int>("which"); // 0 serial 0, 1 unknown, 2 offline, 3 idle, 4 running
        QTest::addColumn<bool>("stopped");
        // clang-format off
        QTest::newRow("serial 0") << 0 << false;
        QTest::newRow("unknown")  << 1 << false;
        QTest::newRow("offline")  << 2 << false;
        QTest::newRow("idle")     << 3 << false;
        QTest::newRow("running")  << 4 << true;
        // clang-format on
    }
    void stopMerlaDevice()
    {
        QFETCH(int, which);
        QFETCH(bool, stopped);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        // Only the idle row gets another state. In the rows for serial 0, unknown and offline the
        // attached device counts as running, so the refusal must come from the serial asked for or
        // from the lost connection.
        rig->devices()->updateDeviceState(serial,
                                          which == 3 ? QueltoteDevice::STATE_IDLE : QueltoteDevice::STATE_RUNNING);
        if (which == 2)
            QVERIFY(rig->disconnect(serial));
        const quint64 asked = which == 0 ? 0 : which == 1 ? 0x7ffe0201 : serial;
        QCOMPARE(setup->stopMERLADevice(asked), stopped);
        // Must be read before settled() lets the queue drain, after which it would be 0. The count
        // is for the attached device, so a refused stop must leave its queue empty too.
        QCOMPARE(setup->scheduledMessages(serial).size(), stopped ? 7 : 0);
        QVERIFY(settled());
        if (stopped)
            QCOMPARE(tagsSeen(*device).mid(0, 2), (Tags{"<SetFeature>", "<SetFeature>"}));
    }

    void stopMerlaRecordingStopsOnlyRunningKits()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        // Both devices count as running, so the state of the kit alone decides which one is
        // stopped.
        rig->devices()->updateDeviceState(a, QueltoteDevice::STATE_RUNNING);
        rig->devices()->updateDeviceState(b, QueltoteDevice::STATE_RUNNING);
        Measurement* measurement =
            measurementWith({merlaKit(0xD1, "runner", QString::number(a, 16), QString(), MerlaKit::STATE_RUNNING),
                             merlaKit(0xD2, "resting", QString::number(b, 16), QString(), MerlaKit::STATE_STOPPED)});
        LogCapture log;
        setup->stopMERLARecording(measurement);
        // The doubled spaces around the kit name are part of the expected log text.
        QVERIFY(log.contains(QStringLiteral("Kit  resting  already stopped.")));
        QVERIFY(settled());
        QTRY_COMPARE(devA->count("<SetFeature>"), 2);
        QCOMPARE(devB->count("<SetFeature>"), 0);
    }
    // A role that is neither hip nor backpack configures nothing; the
    // measurement lists serial 0, as for a kit without that device.
    void otherRoleOnlyListsSerialZero()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        const QString text = QString::number(serial, 16);
        Measurement* measurement = measurementWith({merlaKit(0xE1, "kit", text, text)});
        // The kit names an attached device in both places and all flags are on, so the role value
        // 2 is the only reason nothing is sent.
        setup->SetupMerlaDevice(measurement, kitIn(measurement, 0xE1), 2, true, true, true, true, true);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), QList<quint64>{0});
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(setup->numberOfActiveMessages(), 0);
    }

    // Before a new measurement: the devices of its kits that the kit model
    // still has waiting for a set-up are stopped; the measurement's own kit
    // copies do not decide.
    void stopRunningKitsOfOtherMeasurementFollowsTheModelsKitState()
    {
        quint64 a = 0, b = 0, c = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        SimulatedDevice* devC = addDevice(&c);
        QVERIFY(devA && devB && devC);
        for (quint64 serial : {a, b, c})
            rig->devices()->updateDeviceState(serial, QueltoteDevice::STATE_RUNNING);
        const QString ha = QString::number(a, 16), hb = QString::number(b, 16), hc = QString::number(c, 16);
        // The copies carry the opposite states of the model's kits below. If the copies decided,
        // the third device would be stopped instead of the first two.
        Measurement* measurement =
            measurementWith({merlaKit(0xF1, "waiting", ha, hb, MerlaKit::STATE_RUNNING),
                             merlaKit(0xF2, "running", hc, QString(), MerlaKit::STATE_CONFIGURED)});
        MerlaKitModel model(rig->devices()->getDevicesModel(), rig->measurements(), true);
        std::unique_ptr<MerlaKit> waiting(merlaKit(0xF1, "waiting", ha, hb, MerlaKit::STATE_CONFIGURED));
        std::unique_ptr<MerlaKit> running(merlaKit(0xF2, "running", hc, QString(), MerlaKit::STATE_RUNNING));
        model.addKit(waiting.get());
        model.addKit(running.get());
        setup->stopRunningMerlaKitsOtherMeasurement(measurement, &model);
        // The two calls with a null argument must add nothing; the exact comparison of payloads
        // below would reveal a repeated stop.
        setup->stopRunningMerlaKitsOtherMeasurement(nullptr, &model);
        setup->stopRunningMerlaKitsOtherMeasurement(measurement, nullptr);
        QVERIFY(settled());
        // A stop switches two features in this order: 10 00, the counterpart of the 10 01 sent at
        // set-up, and then 06 00.
        const QList<QByteArray> stopped{QByteArray::fromHex("1000"), QByteArray::fromHex("0600")};
        for (SimulatedDevice* device : {devA, devB}) {
            QList<QByteArray> features;
            for (const SimulatedDevice::Request& r : device->requests("<SetFeature>"))
                features << r.payload;
            QCOMPARE(features, stopped);
        }
        QCOMPARE(devC->count("<SetFeature>"), 0);
        // The kits are owned by the unique_ptrs, which are declared after the model and so are
        // destroyed before it. The model is emptied while they still exist.
        model.clear();
    }

    void deleteSelectedKitsMemoryWipesOnlySelectedMerlaKits()
    {
        quint64 a = 0, b = 0, c = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        SimulatedDevice* devC = addDevice(&c);
        QVERIFY(devA && devB && devC);
        MerlaKitModel model(rig->devices()->getDevicesModel(), rig->measurements(), true);
        std::unique_ptr<MerlaKit> chosen(merlaKit(0xF3, "chosen", QString::number(a, 16), QString::number(b, 16)));
        std::unique_ptr<MerlaKit> other(merlaKit(0xF4, "other", QString::number(c, 16), QString()));
        chosen->setSelected(true);
        model.addKit(chosen.get());
        model.addKit(other.get());
        // No measurement is involved here: the selection in the model alone picks the kits, and
        // both devices of a chosen kit are wiped once each.
        setup->deleteSelectedMerlaKitsMemory(&model);
        QVERIFY(settled());
        QCOMPARE(devA->count("<DelMeas>"), 1);
        QCOMPARE(devB->count("<DelMeas>"), 1);
        QCOMPARE(devC->count("<DelMeas>"), 0);
        model.clear();
    }
    // The belt address travels as hexadecimal text with the belt type's
    // last character; text that is not hexadecimal gives address 0.
    void beltAddressText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("type");
        QTest::addColumn<quint64>("sent");
        // clang-format off
        QTest::newRow("address and type")   << "0123456789AB" << "1"  << quint64(0x0123456789AB0001ULL);
        // Only the last character of the type counts, so "12" ends in 0002. The lower-case address
        // gives the same value as the upper-case one.
        QTest::newRow("last type character") << "0123456789ab" << "12" << quint64(0x0123456789AB0002ULL);
        // An empty type contributes no digit, so the expected value has fifteen hexadecimal digits
        // instead of sixteen and the address stands four bits lower than in the rows above.
        QTest::newRow("empty type")         << "0123456789AB" << ""   << quint64(0x0123456789AB000ULL);
        QTest::newRow("not hexadecimal")    << "01:23:45:67"  << "1"  << quint64(0);
        // clang-format on
    }
    void beltAddressText()
    {
        QFETCH(QString, address);
        QFETCH(QString, type);
        QFETCH(quint64, sent);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        MerlaKit* kit = merlaKit(0xF5, "belt", QString::number(serial, 16), QString());
        kit->setKitAttribute(MerlaKit::ATTR_HR_ADDRESS, address);
        kit->setKitAttribute(MerlaKit::ATTR_HR_TYPE, type);
        Measurement* measurement = measurementWith({kit});
        setup->SetupMerlaDevice(measurement, kitIn(measurement, 0xF5), SetupController::ROLE_HIP, false, false, false,
                                false, false);
        QVERIFY(settled());
        // The request goes out in every row, also for the unreadable address, where it carries 0.
        QCOMPARE(device->count("<SetBtleAddr>"), 1);
        QCOMPARE(bigEndian(payloadOf(*device, "<SetBtleAddr>")), sent);
    }
};

QUELTO_TEST_CLASS(SetupControllerMerlaTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SetupControllerMerla.moc"
