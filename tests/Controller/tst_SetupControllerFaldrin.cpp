// The UWB place and measurement set-up: the requests every anchor, time
// master and tag gets, over simulated devices behind two WiFi bridges on
// loopback, and what the measurement and the kits keep.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/BridgeSimulator.h"
#include "support/ControllerRig.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

using Sent = QList<QByteArray>;

// Writes the lowest bytes of the value, highest of them first: be(100, 2) gives 00 64. Bits above
// the given width are dropped, so the width has to fit the field.
QByteArray be(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Makes one readable text of a request, such as "<SetBaseFreq> 0064", so that a failed comparison
// shows the tag and the bytes. The blank stays when there is no payload; both sides are built
// here, so it does not disturb the comparison.
QByteArray line(const char* tag, const QByteArray& payload = QByteArray())
{
    return QByteArray(tag) + ' ' + payload.toHex();
}
// One byte for the index and one for the value, 01 for on and 00 for off.
QByteArray feature(int index, bool on)
{
    return line("<SetFeature>", be(quint64(index), 1) + be(on ? 1 : 0, 1));
}
// Fourteen bytes: eight for the serial, two each for the id and the downsampling, one each for
// visibility and configuration. Track 1298 appears in the text as 0512.
QByteArray track(quint64 serial, quint16 id, quint16 downSampling, quint8 visible, quint8 configuration)
{
    return line("<AddTrack>", be(serial, 8) + be(id, 2) + be(downSampling, 2) + be(visible, 1) + be(configuration, 1));
}
// The address takes eight bytes, so 256 ends in 0100 and the time master's 255 in 00ff.
QByteArray eui(quint64 value)
{
    return line("<SetDecaEUI>", be(value, 8));
}
const QByteArray baseFrequency = line("<SetBaseFreq>", be(100, 2));
// Closes the sequence of each role, after the address and the role have been set, so that what is
// stored includes them.
const QByteArray store = line("<StoreSettings>");

// The setting requests a device received, in order (queries left out: the
// registry asks for states on its own).
Sent settingsSent(const SimulatedDevice& device)
{
    Sent sent;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (!r.tag.startsWith("<Get"))
            sent << line(r.tag.constData(), r.payload);
    }
    return sent;
}

// What every device of a place gets first, up to its time-of-arrival track.
Sent placeHead(quint64 serial, bool anchor, quint8 configuration)
{
    // Sampling, recording and low power are switched off before anything else is changed. The
    // device's own tracks are then cleared before the first one is added. Track 1298 is visible on
    // an anchor and hidden on the time master and the tags.
    return Sent{feature(INDEX_FEATURE_SAMPLE, false),
                feature(INDEX_FEATURE_RECORD, false),
                feature(INDEX_FEATURE_LOW_POWER_MODE, false),
                feature(INDEX_FEATURE_CHARGE_ANIMATION, true),
                feature(INDEX_FEATURE_LED_RECORDING, true),
                feature(INDEX_FEATURE_LED_SAMPLING, true),
                feature(INDEX_FEATURE_LED_ALIVE_BLINK, true),
                feature(INDEX_FEATURE_LED_BT_ACTIVITY, true),
                feature(INDEX_FEATURE_IDLE_SHUTDOWN, true),
                feature(INDEX_FEATURE_SYNC_ON_START, false),
                feature(INDEX_FEATURE_STREAM_TIMEOUT, true),
                line("<ResetTracks>"),
                track(serial, 1298, 0, anchor ? 1 : 0, configuration)};
}

// An anchor gets its address before its two role features: not time master, but in the anchor
// role. The statistics track 1297 comes between the base frequency and the address, and it has the
// fixed configuration 1 instead of the place's byte.
Sent anchorSent(quint64 serial, quint8 configuration, bool statistics, quint64 address)
{
    Sent sent = placeHead(serial, true, configuration) << baseFrequency;
    if (statistics)
        sent << track(serial, 1297, 1, 1, 1);
    return sent << eui(address) << feature(INDEX_FEATURE_DECA_TIMEMASTER, false)
                << feature(INDEX_FEATURE_DECA_ROLE, true) << store;
}
// The order differs from the other two roles: the features come first and the address 255 after
// them. The time master shares the anchor role and gets no statistics track.
Sent timeMasterSent(quint64 serial, quint8 configuration)
{
    return placeHead(serial, false, configuration) << baseFrequency << feature(INDEX_FEATURE_DECA_TIMEMASTER, true)
                                                   << feature(INDEX_FEATURE_DECA_ROLE, true) << eui(255) << store;
}
// Only the tags have sampling switched on again at the end. Anchors and the time master stay quiet
// until the measurement set-up starts them.
Sent tagSent(quint64 serial, quint8 configuration, quint64 address)
{
    return placeHead(serial, false, configuration)
           << baseFrequency << eui(address) << feature(INDEX_FEATURE_DECA_TIMEMASTER, false)
           << feature(INDEX_FEATURE_DECA_ROLE, false) << feature(INDEX_FEATURE_SAMPLE, true) << store;
}

constexpr int kAnchors = 5; // four anchors and the time master
constexpr int kTags = 6;    // three kits of two tags
// Positions 2 and 5 stay empty. The others lead to the addresses 256, 768, 1024 and 1536, and 7 is
// the time master.
const int kAnchorPositions[kAnchors] = {1, 3, 4, 6, 7};

} // namespace

// Runs the place and measurement set-up on eleven simulated devices that stay connected for the
// whole class, since connecting them is slow. Each test gets its own controller, kit model, place
// and three player kits from init, and cleanup removes them again. The device counters are cleared
// at the end of init, so a test sees just the requests it caused.
class SetupControllerFaldrinTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;
    // The shared instance; this class does not own it.
    ControllerRig* rig = nullptr;
    // The bridges are given plain pointers to the devices, so they have to be closed before the
    // devices are freed.
    std::vector<std::unique_ptr<BridgeSimulator>> bridges;
    std::vector<std::unique_ptr<SimulatedDevice>> devices; // anchors first, then tags
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<DecaKitModel> kits;
    QList<DecaKit*> players; // in kit-model order; the last one is not selected
    DecaPlace* place = nullptr;
    // Guarded pointers to the measurements of the running test, so that cleanup can skip one that
    // is already gone.
    QList<QPointer<Measurement>> made;

    SimulatedDevice* anchor(int i) const { return devices.at(size_t(i)).get(); }
    // Tags follow the five anchors in the same list, so tag 0 is entry 5 and tag 5 is entry 10. An
    // index out of range makes at() throw.
    SimulatedDevice* tag(int i) const { return devices.at(size_t(kAnchors + i)).get(); }

    // Both counts have to be zero: queued requests and those still waiting for an answer.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] { return setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0; }, 20000);
    }

    // The registry's own record, as opposed to the copies that kits hold of it.
    QueltoteDevice* record(quint64 serial) const { return rig->devices()->getDeviceBySerial(serial); }

private slots:
    void initTestCase()
    {
        freshSession();
        // The bridges' link reports run the ping stand-in only.
        programs.reset(new FakePrograms());
        writeRawSetting("selectedApp", 2);
        writeRawSetting("ShowAllDeviceTypes", true);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        writeRawSetting("Network/WifiReceiverActive", true);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The port
        // actually in use is read from the receiver further down and must not be 0.
        writeRawSetting("Network/WifiBridgeTcpPortData", 0);
        writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
        writeRawSetting("Network/WifiHeartBeatInterval", 3600000);
        rig = &ControllerRig::instance();
        writeRawSetting("Interfaces/AutoConnectWifi", true);
        WifiReceiver* receiver = rig->interfaces()->getWifiReceiver();
        QVERIFY(receiver);
        QVERIFY(receiver->dataPort() != 0);
        // Two loopback addresses make the bridges look like two separate hosts.
        bridges.emplace_back(new BridgeSimulator(QHostAddress(QStringLiteral("127.0.0.2"))));
        bridges.emplace_back(new BridgeSimulator(QHostAddress(QStringLiteral("127.0.0.3"))));
        // Serials run from 0x7601 to 0x760B. Even indexes go to the first bridge and odd ones to
        // the second, six and five devices, so that anchors and tags are spread over both.
        for (int i = 0; i < kAnchors + kTags; ++i) {
            const quint64 serial = 0x7601 + quint64(i);
            devices.emplace_back(new SimulatedDevice(serial));
            QVERIFY(bridges.at(size_t(i % 2))->openData(receiver->dataPort(), devices.back().get()));
        }
        for (const auto& device : devices)
            QTRY_VERIFY_WITH_TIMEOUT(rig->devices()->getDeviceOnline(device->serial()), 20000);
        QVERIFY(record(anchor(0)->serial())->getWifiConnected());
    }
    void cleanupTestCase()
    {
        // Closing the bridges takes the links down. The device objects stay until the registry has
        // seen each one go offline, because the loop still asks them for their serials.
        bridges.clear();
        for (const auto& device : devices)
            QTRY_VERIFY_WITH_TIMEOUT(!rig->devices()->getDeviceOnline(device->serial()), 20000);
        devices.clear();
        settleStorageThreads();
        programs.reset();
    }

    // A place with the four anchors and the time master, and three player
    // kits of two tags (teams "A", "B", "C": the model's order), the last one
    // not selected.
    void init()
    {
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        kits = std::make_unique<DecaKitModel>(rig->devices()->getDevicesModel(), rig->measurements(), false);
        // The model hands out the place's id as a number but selects by hexadecimal text, hence
        // the conversion in the next line.
        const quint64 placeId = kits->createPlace(QStringLiteral("Pitch"));
        place = kits->getPlacesModel()->selectPlace(QString::number(placeId, 16));
        QVERIFY(place);
        // The numbers in front of the colons make the configuration byte 0xD1 that the tests
        // expect: mode 17 is 0x11 and round time 3 adds 0xC0.
        place->setPlaceConfig(QStringLiteral("17: 6M8_64_256_CH5"));
        place->setPlaceRoundTime(QStringLiteral("3: 40Hz"));
        for (int i = 0; i < kAnchors; ++i)
            place->addAnchor(record(anchor(i)->serial()), quint8(kAnchorPositions[i]));
        players.clear();
        // Created out of order on purpose, so that sorting by team has something to do.
        const char* teams[] = {"C", "A", "B"};
        for (const char* team : teams) {
            auto* kit = qobject_cast<DecaKit*>(kits->getKitByID(kits->createKit()));
            QVERIFY(kit);
            kit->setKitAttribute(DecaKit::ATTR_TEAM, QString::fromLatin1(team));
            kit->setKitAttribute(DecaKit::ATTR_KIT_NAME, QStringLiteral("Player") + QLatin1String(team));
        }
        // The kits are sorted before the tags are handed out. Row 0 is then team A with tags 0 and
        // 1, row 1 team B with 2 and 3, and row 2 team C with 4 and 5. The expected addresses rely
        // on this.
        kits->reorder();
        for (int row = 0; row < 3; ++row) {
            auto* kit = qobject_cast<DecaKit*>(kits->getKitByIndex(row));
            kit->addTag(record(tag(2 * row)->serial()), QueltoteDevice::HUMAN_POS_LEFT_SHIN);
            kit->addTag(record(tag(2 * row + 1)->serial()), QueltoteDevice::HUMAN_POS_RIGHT_SHIN);
            // The first two rows are selected. Row 2 keeps its tags but takes no part in the
            // set-up.
            kit->setSelected(row < 2);
            players << kit;
        }
        QCOMPARE(players.first()->getPlayerName(), QStringLiteral("PlayerA"));
        // The requests from connecting and from the preparation above must not count in the test.
        for (const auto& device : devices)
            device->clearCounters();
    }
    void cleanup()
    {
        // The controller goes first, since it works on the rig and on the kits.
        setup.reset();
        rig->reset();
        for (const QPointer<Measurement>& measurement : made) {
            if (measurement.isNull())
                continue;
            QList<Storable*>* copies = measurement->getKitListPointer();
            qDeleteAll(*copies);
            copies->clear();
        }
        made.clear();
        drainStorageThreads();
        // A copy of the list is taken because clear() empties the model's own. The kits are
        // deleted only after the model is gone, so it cannot reach a deleted kit.
        const QList<Storable*> listed = *kits->getDataList();
        kits->clear();
        kits.reset(); // the places model owns its places
        qDeleteAll(listed);
        players.clear();
        // The place went with its model, so the pointer would dangle until the next init sets it.
        place = nullptr;
        drainStorageThreads();
    }

    // Positions 1 to 6 give 256 times the position. The time master at 7 breaks the pattern with
    // 255, and anything outside 1 to 7 gives 0.
    void anchorPositionAddresses_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("address");
        // clang-format off
        QTest::newRow("undefined")     << 0 << 0;
        QTest::newRow("top left")      << 1 << 256;
        QTest::newRow("top center")    << 2 << 512;
        QTest::newRow("top right")     << 3 << 768;
        QTest::newRow("bottom left")   << 4 << 1024;
        QTest::newRow("bottom center") << 5 << 1280;
        QTest::newRow("bottom right")  << 6 << 1536;
        QTest::newRow("time master")   << 7 << 255;
        QTest::newRow("beyond")        << 8 << 0;
        QTest::newRow("negative")      << -1 << 0;
        // clang-format on
    }
    void anchorPositionAddresses()
    {
        QFETCH(int, position);
        QFETCH(int, address);
        QCOMPARE(int(SetupController::decaAnchorPositionToEUI(position)), address);
    }

    // The byte holds the mode in its lower six bits and the round time in the upper two. Each
    // number is read from the text before the colon: 17 and 3 give 0x11 + 0xC0 = 0xD1.
    void configurationByte_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("roundTime");
        QTest::addColumn<int>("byte");
        // clang-format off
        QTest::newRow("mode 17, round 3")       << "17: 6M8_64_256_CH5" << "3: 40Hz" << 0xD1;
        // A blank before the number is accepted: 5 plus 1 shifted by six bits, 0x40, gives 0x45.
        QTest::newRow("blank around the number") << " 5: 110_64_4k_CH5" << "1: 25Hz" << 0x45;
        // 70 does not fit six bits, and the excess is cut off: 70 - 64 = 6. It must not spill into
        // the round time bits.
        QTest::newRow("mode beyond six bits")   << "70: x"  << "0: 10Hz"  << 6;
        // 6 does not fit two bits either; its lower two bits are 2, and 2 shifted by six bits is
        // 0x80.
        QTest::newRow("round beyond two bits")  << "0: x"   << "6: 100Hz" << 0x80;
        QTest::newRow("no numbers")             << "fast: x" << "slow: y" << 0;
        // Text that does not begin with a complete number before its end counts as 0, even though
        // it starts with digits.
        QTest::newRow("no colon, no number")    << "110_64_4k_CH5" << "40Hz" << 0;
        QTest::newRow("empty texts")            << ""       << ""        << 0;
        QTest::newRow("colon first")            << ":17"    << ":3"      << 0;
        // clang-format on
    }
    void configurationByte()
    {
        QFETCH(QString, mode);
        QFETCH(QString, roundTime);
        QFETCH(int, byte);
        QCOMPARE(int(SetupController::decaConfigurationByte(mode, roundTime)), byte);
    }

    // The place of the example: every device's requests in order, the tag
    // addresses in kit-model order, and the unselected kit left alone.
    void placeSetup_data()
    {
        QTest::addColumn<bool>("statistics");
        QTest::newRow("with UWB statistics") << true;
        QTest::newRow("without UWB statistics") << false;
    }
    void placeSetup()
    {
        QFETCH(bool, statistics);
        place->setRecordUWBStats(statistics);
        // Both signals are watched from before the call, so that an early one is counted too.
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        QVERIFY(setup->setupPlace(place, kits.get()));
        // The kits' tag records hold their new addresses at once.
        QList<quint64> tagAddresses;
        // Read before the event loop has run, so the addresses must have been set during the call
        // itself and not by the devices' answers. Only the first four entries are compared, as the
        // last two belong to the unselected kit.
        for (DecaKit* kit : qAsConst(players)) {
            for (QueltoteDevice* t : kit->getTags())
                tagAddresses << t->getDecaEUI();
        }
        QCOMPARE(tagAddresses.mid(0, 4), (QList<quint64>{1, 2, 3, 4}));
        QVERIFY(settled());
        const quint8 configuration = 0xD1;
        const quint64 anchorAddresses[] = {256, 768, 1024, 1536};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(settingsSent(*anchor(i)),
                     anchorSent(anchor(i)->serial(), configuration, statistics, anchorAddresses[i]));
        QCOMPARE(settingsSent(*anchor(4)), timeMasterSent(anchor(4)->serial(), configuration));
        // Addresses count from 1 in kit order and go on across the kits: row 0 gets 1 and 2, row 1
        // gets 3 and 4.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(settingsSent(*tag(i)), tagSent(tag(i)->serial(), configuration, quint64(i + 1)));
        QCOMPARE(settingsSent(*tag(4)), Sent());
        QCOMPARE(settingsSent(*tag(5)), Sent());
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(failed.count(), 0);
    }

    // The kits' tags are copies that follow the registry's records at every
    // change of a record (battery, link, state): the address the set-up gave
    // a tag has to stand there too, or the next change takes it back and the
    // saved kit has tags without addresses (no positions for their player).
    void tagAddressesOutlastAChangeOfTheirRecords()
    {
        QVERIFY(setup->setupPlace(place, kits.get()));
        QVERIFY(settled());
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tag(i)->decaEUI, quint64(i + 1));
            QCOMPARE(record(tag(i)->serial())->getDecaEUI(), quint64(i + 1));
            // Each tag gets a voltage of its own, 3900 to 3903. The change makes the registry
            // update the kits' copies, and that is the moment at which an address missing from the
            // record would be lost.
            rig->devices()->updateDeviceBatVoltage(tag(i)->serial(), quint16(3900 + i));
        }
        QList<quint64> tagAddresses;
        for (DecaKit* kit : qAsConst(players)) {
            for (QueltoteDevice* t : kit->getTags()) {
                // The list size before the append is the tag's running number, so the first tag
                // must show 3900 and the fourth 3903. This proves that the copies did follow the
                // change before their addresses are compared.
                if (kit->isSelected())
                    QCOMPARE(t->getBatVoltage(), quint16(3900 + tagAddresses.size()));
                tagAddresses << t->getDecaEUI();
            }
        }
        QCOMPARE(tagAddresses.mid(0, 4), (QList<quint64>{1, 2, 3, 4}));
    }

    // Only the registry's word counts: a tag record that still says online
    // while its device is gone refuses the set-up, before anything is sent.
    void offlineDeviceRefusesSetupAndKitsAreStillSaved()
    {
        // A serial that the registry does not have, on a record that claims to be online. It goes
        // into a selected kit, so the set-up has to check it.
        QueltoteDevice gone(0x76FF, QString());
        gone.markAsCopy();
        gone.setOnline(true);
        players.at(1)->addTag(&gone, QueltoteDevice::HUMAN_POS_LEFT_FOOT);
        // The files are removed so that their return shows a save made by the refused set-up.
        // Removing also fails if a kit had not been saved before.
        for (DecaKit* kit : qAsConst(players))
            QVERIFY(QFile::remove(kit->getAbsoluteFileName()));
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        LogCapture log;
        QVERIFY(!setup->setupPlace(place, kits.get()));
        QCOMPARE(log.count("fail, all devices need to be online for setup"), 1);
        // Nothing may be queued or under way. A partial set-up would leave some devices with new
        // addresses and others with old ones.
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(setup->numberOfActiveMessages(), 0);
        for (DecaKit* kit : qAsConst(players))
            QTRY_VERIFY(QFile::exists(kit->getAbsoluteFileName()));
        QCOMPARE(done.count(), 0);
    }

    // An offline tag in a kit that is not selected is neither checked nor
    // configured, but its kit is saved.
    void unselectedKitIsNotCheckedButSaved()
    {
        QueltoteDevice gone(0x76FE, QString());
        gone.markAsCopy();
        // Row 2 is the unselected kit, so this unknown serial must not stop the set-up as it did
        // in the test before.
        players.at(2)->addTag(&gone, QueltoteDevice::HUMAN_POS_LEFT_FOOT);
        QVERIFY(QFile::remove(players.at(2)->getAbsoluteFileName()));
        QVERIFY(setup->setupPlace(place, kits.get()));
        QTRY_VERIFY(QFile::exists(players.at(2)->getAbsoluteFileName()));
        QVERIFY(settled());
        QCOMPARE(settingsSent(*tag(4)), Sent());
        // The selected tags get their usual requests: tag 3 still has address 4.
        QCOMPARE(settingsSent(*tag(3)), tagSent(tag(3)->serial(), 0xD1, 4));
    }

    // A missing place is not a failure: the call returns true and saves the kits, but sends
    // nothing and gives no done signal. Leaving out the kits as well is also accepted.
    void withoutPlaceNothingIsSentAndKitsAreSaved()
    {
        QVERIFY(QFile::remove(players.at(0)->getAbsoluteFileName()));
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        QVERIFY(setup->setupPlace(nullptr, kits.get()));
        QVERIFY(setup->setupPlace(nullptr, nullptr));
        QTRY_VERIFY(QFile::exists(players.at(0)->getAbsoluteFileName()));
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(done.count(), 0);
    }

    // The measurement set-up: tags labelled and listed, anchors labelled,
    // given the measurement and started, the place saved and one state round
    // a second later, with the UWB identity queries of this edition.
    void measurementSetupStartsAnchors()
    {
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        made << measurement;
        measurement->copyKitToMeasurement(players.at(0));
        measurement->copyKitToMeasurement(players.at(1));
        // Links the measurement to the kit model, through which the set-up reaches the selected
        // place and its anchors.
        measurement->setKitInMeasurementModel(kits.get());
        // The place must have no file before the set-up, so that the check further down sees a new
        // save. A file that was not there to begin with is fine.
        QVERIFY(QFile::remove(place->getAbsoluteFileName()) || !QFile::exists(place->getAbsoluteFileName()));
        setup->setStateRefreshEnabled(true);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        LogCapture log;
        // Started before the set-up, so the measured time can only be longer than the delay
        // itself.
        QElapsedTimer clock;
        clock.start();
        setup->setupTavon(measurement);
        QCOMPARE(log.count(" Run setup for tavon Measurement ", QtDebugMsg), 1);
        QCOMPARE(log.count(" Saving place to disk: ", QtDebugMsg), 1);
        QVERIFY(log.contains(place->getAbsoluteFileName()));
        QCOMPARE(measurement->getMeasurementType(), 2);
        QStringList labels;
        for (quint64 id : measurement->getKitIDsInMeasurement()) {
            for (QueltoteDevice* t : qobject_cast<DecaKit*>(measurement->getKit(id))->getTags())
                labels << t->getDeviceLabel();
        }
        // Sorted because the order of the kit ids is not part of the check. A label joins the
        // player's name and the tag's position on the body.
        labels.sort();
        QCOMPARE(labels,
                 (QStringList{"PlayerA-LeftShin", "PlayerA-RightShin", "PlayerB-LeftShin", "PlayerB-RightShin"}));
        QStringList anchorLabels;
        for (QueltoteDevice* a : place->getAnchors())
            anchorLabels << a->getDeviceLabel();
        anchorLabels.sort();
        // An anchor's label carries its position number, so 2 and 5 are missing here; position 7
        // reads "TimeMaster".
        QCOMPARE(anchorLabels, (QStringList{"Anchor_1", "Anchor_3", "Anchor_4", "Anchor_6", "TimeMaster"}));
        QList<quint64> listed = measurement->getDeviceSerialsInMeasurement();
        std::sort(listed.begin(), listed.end());
        QList<quint64> expected;
        // Five anchors and the four tags of the two copied kits. The serials rise with the index,
        // so this list is already sorted.
        for (int i = 0; i < kAnchors + 4; ++i)
            expected << devices.at(size_t(i))->serial();
        QCOMPARE(listed, expected);
        QTRY_VERIFY(QFile::exists(place->getAbsoluteFileName()));

        QVERIFY(settled());
        QTRY_COMPARE(done.count(), 1);
        // The time master is started like the anchors: first the measurement's id, then sampling.
        // The tags get no setting here, as the place set-up is what switches on their sampling.
        const Sent started{line("<SetMeasID>", be(measurement->getMeasurementID(), 8)),
                           feature(INDEX_FEATURE_SAMPLE, true)};
        for (int i = 0; i < kAnchors; ++i)
            QCOMPARE(settingsSent(*anchor(i)), started);
        for (int i = 0; i < kTags; ++i)
            QCOMPARE(settingsSent(*tag(i)), Sent());

        // The delayed round: states and the UWB identity, about a second on.
        QTRY_VERIFY_WITH_TIMEOUT(anchor(0)->count("<GetDecaNID>") == 1, 10000);
        // The delay is about a second; 900 ms leaves room for a coarse timer.
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(anchor(0)->count("<GetState>") >= 1);
        // Tag 5 belongs to the unselected kit, so the state round is not limited to the devices of
        // the measurement.
        QTRY_VERIFY(tag(5)->count("<GetDecaEUI>") == 1);
        // The configured period is 0: one tick only.
        QVERIFY(!setup->getStateRefreshTimer().isActive());
    }

    // Without a selected place the tags are still labelled, but nothing is
    // started and no state round is set.
    void measurementWithoutPlaceStartsNothing()
    {
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        made << measurement;
        measurement->copyKitToMeasurement(players.at(0));
        measurement->setKitInMeasurementModel(kits.get());
        // The place and its anchors still exist in the model. Only the selection is taken away,
        // and that alone must keep the set-up from starting them.
        kits->getPlacesModel()->deselectPlace();
        LogCapture log;
        setup->setupTavon(measurement);
        QCOMPARE(log.count("FATAL: Place null"), 1);
        // Just the two tags of the one kit: without a selected place no anchor is listed.
        QCOMPARE(measurement->getDeviceSerialsInMeasurement().size(), 2);
        DecaKit* copy = qobject_cast<DecaKit*>(measurement->getKitList().first());
        QCOMPARE(copy->getTags().first()->getDeviceLabel(), QStringLiteral("PlayerA-LeftShin"));
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QVERIFY(!setup->getStateRefreshTimer().isActive());
        // Nor does a stop send anything.
        setup->stopDecaRecording(measurement);
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        // Null is accepted by both calls and must not crash.
        setup->setupTavon(nullptr);
        setup->stopDecaRecording(nullptr);
    }

    void stopTellsOnlyTheAnchors()
    {
        Measurement* measurement = rig->measurements()->addMeasurementOnHost(Measurement::drawUnusedMeasurementId());
        made << measurement;
        measurement->copyKitToMeasurement(players.at(0));
        measurement->setKitInMeasurementModel(kits.get());
        // Stopping needs no set-up before it in the same controller; the anchors are found through
        // the kit model linked just above.
        setup->stopDecaRecording(measurement);
        QVERIFY(settled());
        // Sampling is switched off before recording, on the four anchors and the time master.
        const Sent stopped{feature(INDEX_FEATURE_SAMPLE, false), feature(INDEX_FEATURE_RECORD, false)};
        for (int i = 0; i < kAnchors; ++i)
            QCOMPARE(settingsSent(*anchor(i)), stopped);
        for (int i = 0; i < kTags; ++i)
            QCOMPARE(settingsSent(*tag(i)), Sent());
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated meta-object code is included below,
// after its definition.
QUELTO_TEST_CLASS(SetupControllerFaldrinTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SetupControllerFaldrin.moc"
