// The simulated device of the test tree: real answers to the real messages,
// its faults and its counters. Other tests rely on all three.
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "support/FrameBuilder.h"
#include "support/MessageDriver.h"
#include "support/MessageZoo.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <functional>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

// Most tests join a SimulatedDevice to a MessageDriver through a DeviceLoop: messages are
// scheduled on the driver, pump() carries requests and answers between the two, and then the
// driver's counts and the device's fields are compared. The tests of exact bytes leave driver and
// loop out, feed frames to receive() and collect what the output signal emits. Nothing moves
// between schedule() and pump(), so faults and spies have to be in place before the pump.
class SimulatedDeviceTest : public QObject
{
    Q_OBJECT
private slots:
    void answersTheQueriesWithItsIdentity()
    {
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        device.firmware = QStringLiteral("170705101010ABCDEF"); // cut to 16 bytes on the wire
        device.state = 4;
        device.batteryMilliVolts = 4012;
        device.charging = 1;
        device.chargingCurrent = 77;
        device.btleAddress = 0xA1B2C3D4E5F6ULL;
        device.features = 0x400001ULL;
        MessageDriver driver;
        DeviceLoop loop(driver, device);

        auto* firmware = new GetFirmware(serial);
        auto* state = new GetState(serial);
        auto* voltage = new GetBatVoltage(serial);
        auto* charging = new GetIsCharging(serial);
        auto* current = new GetChgCurrent(serial);
        auto* btle = new GetBtleAddress(serial);
        auto* features = new GetFeatures(serial);
        // The spies are connected before the pump, because the answers are signalled while it
        // runs.
        QSignalSpy gotFirmware(firmware, &GetFirmware::gotFirmwareRevision);
        QSignalSpy gotState(state, &GetState::gotDeviceState);
        QSignalSpy gotVoltage(voltage, &GetBatVoltage::gotBatVoltage);
        QSignalSpy gotCharging(charging, &GetIsCharging::gotIsCharging);
        QSignalSpy gotCurrent(current, &GetChgCurrent::gotChargingCurrent);
        QSignalSpy gotBtle(btle, &GetBtleAddress::gotBtleAddress);
        QSignalSpy gotFeatures(features, &GetFeatures::gotDeviceFeatures);
        // The order of this list is the order of sending, which the numbers 0 to 6 at the end of
        // the test rely on.
        for (Message* m : QList<Message*>{firmware, state, voltage, charging, current, btle, features})
            driver.schedule(m);
        loop.pump();

        QCOMPARE(driver.doneCount, 7);
        QCOMPARE(driver.failedCount, 0);
        // The value is the second argument of each signal. Of the 18 characters set above the
        // first 16 arrive, so the final "EF" is gone.
        QCOMPARE(gotFirmware.first().at(1).toString(), QStringLiteral("170705101010ABCD"));
        QCOMPARE(gotState.first().at(1).value<QueltoteDevice::DeviceState>(), QueltoteDevice::STATE_RUNNING);
        QCOMPARE(gotVoltage.first().at(1).toUInt(), 4012u);
        QCOMPARE(gotCharging.first().at(1).toBool(), true);
        QCOMPARE(gotCurrent.first().at(1).toUInt(), 77u);
        QCOMPARE(gotBtle.first().at(1).toULongLong(), 0xA1B2C3D4E5F6ULL);
        QCOMPARE(gotFeatures.first().at(1).toULongLong(), 0x400001ULL);
        // Seven requests, numbered 0..6 in the order they were written.
        QCOMPARE(device.requests().size(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(int(device.requests().at(i).number), i);
    }

    void linkQueryCarriesTheSerial()
    {
        // The top bit of the low word is set, so a detour through a signed 32-bit number would
        // show up as leading ones in the upper half.
        SimulatedDevice device(0x00000000DEADBEEFULL);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        // This query is made with a port name instead of a serial, because the serial is what it
        // asks for.
        auto* query = new GetSerial(QStringLiteral("ttyACM7"));
        QPointer<Message> alive(query);
        driver.schedule(query);
        loop.pump();
        QCOMPARE(driver.doneCount, 1);
        QCOMPARE(device.numbersSeen("<GetSerial>"), QList<quint8>{0});
        // The driver has finished with the message but its deletion is still pending, which is
        // what makes reading the serial from it on the next line valid.
        QVERIFY(alive); // deleted later
        QCOMPARE(query->getDeviceSerial(), 0x00000000DEADBEEFULL);
    }

    void settingsAreAcknowledgedAndRemembered()
    {
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        driver.schedule(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true, 0));
        driver.schedule(new SetMeasurementId(serial, 0x1122334455667788ULL));
        driver.schedule(new StoreSettings(serial));
        loop.pump();
        QCOMPARE(driver.doneCount, 3);
        // The whole word is compared, not just one bit, so a request that set a second feature
        // along with this one would fail here.
        QCOMPARE(device.features, 1ULL << INDEX_FEATURE_COM_TEST);
        // All eight bytes differ, so a swapped or lost byte on the way changes the result.
        QCOMPARE(device.measurementId, 0x1122334455667788ULL);
        driver.schedule(new SetFeature(serial, INDEX_FEATURE_COM_TEST, false, 0));
        loop.pump();
        // Clearing the only bit that was set has to leave zero, which shows that the flag in the
        // request is honoured and not just the index.
        QCOMPARE(device.features, 0ULL);
    }

    void deviceSettingsFollowTheRequests()
    {
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        driver.schedule(new SetDeviceColor(serial, 0x12FF8000));
        driver.schedule(new SetBaseFreq(serial, 0x10200));
        driver.schedule(new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 2, 1, 0));
        driver.schedule(new AddTrack(serial, Track::MPU9250_GYR_X_RAW, 4, 0, 3));
        loop.pump();
        QCOMPARE(driver.doneCount, 4);
        QCOMPARE(device.colour, 0xFF8000u); // bits above 23 are not sent
        // Only the low 16 bits of the rate arrive: 0x10200 becomes 0x0200.
        QCOMPARE(device.baseFrequency, quint16(0x0200));
        // Each entry lists the track and then its three numbers in the order AddTrack takes them.
        // All three differ between the two tracks, so mixed-up fields would be noticed.
        const QList<SimulatedDevice::TrackSetting> tracks{{Track::MPU9250_ACC_X_RAW, 2, 1, 0},
                                                          {Track::MPU9250_GYR_X_RAW, 4, 0, 3}};
        QCOMPARE(device.tracks, tracks);
        driver.schedule(new ResetTracks(serial));
        driver.schedule(new AddTrack(serial, Track::MPU9250_GYR_X_RAW, 1, 1, 1));
        loop.pump();
        // The reset was sent ahead of the new track in the same pump. Exactly one entry is left,
        // so the device applies requests in the order they arrive.
        QCOMPARE(device.tracks, (QList<SimulatedDevice::TrackSetting>{{Track::MPU9250_GYR_X_RAW, 1, 1, 1}}));
    }

    void clockRunsWithTheTestAndTheRecordWindowRunsTheDevice()
    {
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        driver.schedule(new SetTime(serial, 1000));
        driver.schedule(new SetRecStop(serial, 1100));
        driver.schedule(new SetRecStart(serial, 1010));
        loop.pump();
        // Pumping does not move the clock. In this test it changes only through SetTime and
        // advanceClock(), which keeps the seconds below exact.
        QCOMPARE(device.clock(), 1000u);
        QCOMPARE(device.recordStart, 1010u);
        QCOMPARE(device.recordEnd, 1100u);
        device.advanceClock(20);
        // 1000 + 20 = 1020 lies inside the window from 1010 to 1100, yet the device stays idle.
        QCOMPARE(device.clock(), 1020u);
        QCOMPARE(device.state, quint8(2)); // the window needs recording on time
        driver.schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true, 0));
        loop.pump();
        QCOMPARE(device.state, quint8(4));
        // 1020 + 79 = 1099 is the last second inside the window. The next one equals recordEnd and
        // already counts as outside.
        device.advanceClock(79); // 1099: still inside
        QCOMPARE(device.state, quint8(4));
        device.advanceClock(1); // the end is outside the window
        QCOMPARE(device.state, quint8(2));
        // Setting the clock back into the window runs the device again.
        driver.schedule(new SetTime(serial, 1050));
        loop.pump();
        QCOMPARE(device.clock(), 1050u);
        QCOMPARE(device.state, quint8(4));
        // Taking the feature away stops the device at once, although the clock still stands inside
        // the window.
        driver.schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false, 0));
        loop.pump();
        QCOMPARE(device.state, quint8(2));
    }

    // The recorder reads the device's own settings and clock, so what it
    // records always matches the state the device reports.
    void recorderRecordsWhatTheDeviceReports_data()
    {
        QTest::addColumn<int>("frequency"); // 0: never set
        QTest::addColumn<quint32>("windowStart");
        QTest::addColumn<quint32>("windowEnd");
        QTest::addColumn<int>("feature");
        // The expected number is the rate times the seconds recorded before the clock reaches
        // 1003: 100 Hz for 3 s gives 300, and 50 Hz gives 150.
        QTest::addColumn<int>("samples"); // -1: no recording
        QTest::addColumn<bool>("running");
        // The clock is set to 1000 s and then moved on by 3 s.
        // clang-format off
        QTest::newRow("rate never set records at 100 Hz")  << 0  << 0u    << 0u    << int(INDEX_FEATURE_RECORD)      << 300 << true;
        QTest::newRow("rate set")                          << 50 << 0u    << 0u    << int(INDEX_FEATURE_RECORD)      << 150 << true;
        // Recording begins at 1001 and is still going at 1003, so two seconds at 100 Hz make 200
        // samples. An end of zero means that there is no end.
        QTest::newRow("window without an end stays open")  << 0  << 1001u << 0u    << int(INDEX_FEATURE_REC_ON_TIME) << 200 << true;
        // One second, from 1001 up to 1002, gives 100 samples. The step of 3 s passes both edges
        // at once, and neither may be missed.
        QTest::newRow("window ends on its end")            << 0  << 1001u << 1002u << int(INDEX_FEATURE_REC_ON_TIME) << 100 << false;
        // The window opened at 999, but the device can record only from the moment the feature is
        // switched on at 1000. Up to 1002 that makes 200 samples, not 300.
        QTest::newRow("window already open")               << 0  << 999u  << 1002u << int(INDEX_FEATURE_REC_ON_TIME) << 200 << false;
        QTest::newRow("window in the past")                << 0  << 900u  << 950u  << int(INDEX_FEATURE_REC_ON_TIME) << -1  << false;
        // A start of zero does not mean open since ever: although 1000 lies before the end,
        // nothing is recorded.
        QTest::newRow("window without a start")            << 0  << 0u    << 1002u << int(INDEX_FEATURE_REC_ON_TIME) << -1  << false;
        // clang-format on
    }

    void recorderRecordsWhatTheDeviceReports()
    {
        QFETCH(int, frequency);
        QFETCH(quint32, windowStart);
        QFETCH(quint32, windowEnd);
        QFETCH(int, feature);
        QFETCH(int, samples);
        QFETCH(bool, running);
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        DeviceRecorder recorder(device);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        driver.schedule(new SetTime(serial, 1000));
        // Values of zero are not sent at all, here and for the window below, so those rows test
        // what the device does on its own and not what it makes of a zero.
        if (frequency > 0)
            driver.schedule(new SetBaseFreq(serial, frequency));
        driver.schedule(new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, 0));
        driver.schedule(new AddTrack(serial, Track::MPU9250_GYR_X_RAW, 1, 0, 0)); // invisible
        if (windowEnd != 0)
            driver.schedule(new SetRecStop(serial, windowEnd));
        if (windowStart != 0)
            driver.schedule(new SetRecStart(serial, windowStart));
        // The feature goes last, so the clock, rate, tracks and window are all in place when
        // recording may begin. A track sent after it would come too late for the first samples.
        driver.schedule(new SetFeature(serial, FeatureFlagIndex(feature), true, 0));
        loop.pump();
        // The recorder counts in milliseconds and the device in seconds: 1000 s is 1000000 ms.
        QCOMPARE(recorder.clockMs(), qint64(1000000));

        device.advanceClock(3); // the device's clock is the recorder's
        QCOMPARE(recorder.clockMs(), qint64(1003000));
        QCOMPARE(device.state == 4, running);
        QCOMPARE(recorder.isRecording(), running);
        // Rows without a recording end here, because the checks below ask for recording 0, which
        // does not exist for them.
        if (samples < 0) {
            QCOMPARE(recorder.recordingCount(), 0);
            return;
        }
        QCOMPARE(recorder.recordingCount(), 1);
        QCOMPARE(recorder.samplesRecorded(0), samples);
        QCOMPARE(recorder.recording(0).baseFrequency(), quint16(frequency > 0 ? frequency : 100));
        // Two tracks were added, but the one whose visible argument is 0 is left out of the
        // recording.
        QCOMPARE(recorder.recording(0).tracks().size(), 1);
        QCOMPARE(int(recorder.recording(0).tracks().first().id), int(Track::MPU9250_ACC_X_RAW));
        QCOMPARE(device.tracks.size(), 2); // the device keeps the invisible one
    }

    // A recording grown as the clock moves on in small ticks is the one
    // made at once for the same time, page for page in flash; also where the
    // test chose the samples and packets without any are left out. (Made
    // anew at every tick, a 1000 Hz recording of minutes cost more than a
    // tick's time and starved the program under test.)
    void recordingGrownTickByTickIsTheOneMadeAtOnce_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("every packet") << true << false;
        QTest::newRow("chosen samples only") << false << true;
    }

    void recordingGrownTickByTickIsTheOneMadeAtOnce()
    {
        QFETCH(bool, raw);
        QFETCH(bool, chosen);
        const quint64 serial = freshSerial();
        // Both devices get the same serial and, below, the same measurement id and requests. The
        // size of the clock steps is then the only difference that could make their flash pages
        // differ.
        SimulatedDevice ticked(serial);
        SimulatedDevice once(serial);
        DeviceRecorder tickedRecorder(ticked);
        DeviceRecorder onceRecorder(once);
        QMap<quint32, qint64> contacts;
        // The keys run from 7 to 3868 in steps of 351, twelve in all, and lie below the 4000
        // samples the test reaches. The values stay between 170 and 192; key 7, for example, gets
        // 177.
        for (quint32 n = 7; n < 4000; n += 351)
            contacts.insert(n, 170 + n % 23);
        MessageDriver tickedDriver, onceDriver;
        DeviceLoop tickedLoop(tickedDriver, ticked);
        DeviceLoop onceLoop(onceDriver, once);
        // The pairs hold pointers, so both recorders and drivers are set up by the same lines and
        // cannot drift apart when a request is added.
        for (auto [driver, recorder] :
             {std::pair{&tickedDriver, &tickedRecorder}, std::pair{&onceDriver, &onceRecorder}}) {
            // The choice is made before the pump, because recording starts as soon as the
            // SetFeature request arrives.
            if (chosen)
                recorder->chosenSamples.insert(Track::DSP_GROUND_CONTACT_TIME, contacts);
            driver->schedule(new SetMeasurementId(serial, 0x5eedULL));
            driver->schedule(new SetBaseFreq(serial, 1000));
            if (raw) {
                driver->schedule(new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, 4));
                driver->schedule(new AddTrack(serial, Track::MPU9250_MAG_X_RAW, 5, 1, 4));
            }
            // This track is added in both rows. In the second it is the only one, so the chosen
            // samples alone decide which packets exist.
            driver->schedule(new AddTrack(serial, Track::DSP_GROUND_CONTACT_TIME, 1, 1, 0));
            driver->schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0));
        }
        tickedLoop.pump();
        onceLoop.pump();
        QVERIFY(tickedRecorder.isRecording() && onceRecorder.isRecording());

        // 572 ticks of 7 ms make 4004 ms, which at 1000 Hz is enough for the 4000 samples asked
        // for below. The other device takes the same time in a single step.
        for (int tick = 0; tick < 572; ++tick)
            ticked.advanceClockMs(7);
        once.advanceClockMs(7 * 572);
        QCOMPARE(tickedRecorder.samplesRecorded(0), onceRecorder.samplesRecorded(0));
        QVERIFY(tickedRecorder.samplesRecorded(0) >= 4000);
        // More than ten pages in the raw row make sure that the ticks cross page borders many
        // times. With chosen samples only, a single page is enough.
        QVERIFY(tickedRecorder.recording(0).dataPages().size() > (raw ? 10 : 0));
        QVERIFY(tickedRecorder.recording(0).dataPages() == onceRecorder.recording(0).dataPages());
        QCOMPARE(tickedRecorder.recordingStop(0).toQuint32(), onceRecorder.recordingStop(0).toQuint32());
        FlashAddress page = tickedRecorder.recordingStart(0);
        // The loop runs one step further than the number of data pages, so it compares that many
        // pages plus one, counted from the start of the recording.
        for (int i = 0; i <= tickedRecorder.recording(0).dataPages().size(); ++i) {
            QVERIFY2(ticked.flash().page(page) == once.flash().page(page), qPrintable(QString::number(i)));
            page.incrementAddressByOnePage();
        }
    }

    void everyRequestTagCanBeRefusedOrDropped_data()
    {
        QTest::addColumn<QString>("tag");
        // Each tag listed here needs an entry in the table of the test below, which looks its
        // message up by this text.
        for (const char* tag :
             {"<AddTrack>",       "<DelMeas>",       "<ResetTracks>",  "<PowerOff>",    "<StoreSettings>",
              "<StreamPing>",     "<StartBtleScan>", "<Reboot>",       "<SetBaseFreq>", "<SetMeasID>",
              "<SetDeviceColor>", "<SetFeature>",    "<SetFeatures>",  "<SetDecaEUI>",  "<SetDecaNID>",
              "<SetBtleAddr>",    "<SetPowerMan>",   "<SetTime>",      "<SetRecStart>", "<SetRecEnd>",
              "<SetIdleOffTime>", "<SetInactVal>",   "<SetMotionIRQ>", "<SetHrTimes>"})
            QTest::newRow(tag) << QString::fromLatin1(tag);
    }
    void everyRequestTagCanBeRefusedOrDropped()
    {
        QFETCH(QString, tag);
        const quint64 serial = freshSerial();
        // Each call makes a new message, because the test needs two of the same kind, one to be
        // refused and one to go unanswered. The table holds functions instead of messages, so only
        // the requested kind is ever built.
        auto make = [&]() -> Message* {
            const QHash<QString, std::function<Message*()>> requests{
                {"<AddTrack>", [&] { return new AddTrack(serial, Track::MPU9250_ACC_X_RAW, 1, 1, 0); }},
                {"<DelMeas>", [&] { return new DeleteMeasurements(serial); }},
                {"<ResetTracks>", [&] { return new ResetTracks(serial); }},
                {"<PowerOff>", [&] { return new PowerOff(serial); }},
                {"<StoreSettings>", [&] { return new StoreSettings(serial); }},
                {"<StreamPing>", [&] { return new StreamPing(serial); }},
                {"<StartBtleScan>", [&] { return new StartBtleScan(serial); }},
                {"<Reboot>", [&] { return new Reboot(serial, 0); }},
                {"<SetBaseFreq>", [&] { return new SetBaseFreq(serial, 100); }},
                {"<SetMeasID>", [&] { return new SetMeasurementId(serial, 7); }},
                {"<SetDeviceColor>", [&] { return new SetDeviceColor(serial, 0x123456); }},
                {"<SetFeature>", [&] { return new SetFeature(serial, INDEX_FEATURE_RECORD, true); }},
                {"<SetFeatures>", [&] { return new SetFeatures(serial, 1); }},
                {"<SetDecaEUI>", [&] { return new SetDecaEUI(serial, 1); }},
                {"<SetDecaNID>", [&] { return new SetDecaNID(serial, 1); }},
                {"<SetBtleAddr>", [&] { return new SetBtleAddress(serial, 1); }},
                {"<SetPowerMan>", [&] { return new SetPowerMan(serial, SetPowerMan::DEFAULT_POWER_MANAGER); }},
                {"<SetTime>", [&] { return new SetTime(serial, 1); }},
                {"<SetRecStart>", [&] { return new SetRecStart(serial, 1); }},
                {"<SetRecEnd>", [&] { return new SetRecStop(serial, 1); }},
                {"<SetIdleOffTime>", [&] { return new SetIdleOffTime(serial, 1); }},
                {"<SetInactVal>", [&] { return new SetInactVal(serial, 1); }},
                {"<SetMotionIRQ>", [&] { return new SetMotionIRQ(serial, 1); }},
                {"<SetHrTimes>", [&] { return new SetHrTimes(serial, 1, 2, 3, 4); }},
            };
            // A tag missing from the table yields an empty std::function, and calling that throws
            // std::bad_function_call.
            return requests.value(tag)();
        };
        SimulatedDevice device(serial);
        // Both faults are set up front for the same tag: the first request is refused, the second
        // gets no answer, and the third, which is the re-sent second, is answered normally.
        device.refuse(tag.toLatin1(), ERROR_DEVICE_NOT_IDLE, 1);
        device.dropAnswer(tag.toLatin1(), 2);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        Message* refused = make();
        // Ten minutes keep the message's own timer out of the test, so the only time-out is the
        // one called by hand below.
        refused->setRetryTime(600000);
        driver.schedule(refused);
        loop.pump();
        // A refusal fails the message right away. It is not sent again, which the count of three
        // requests at the end also shows.
        QCOMPARE(driver.failedCount, 1);
        // The second goes unanswered until its time-out re-sends it.
        Message* dropped = make();
        dropped->setRetryTime(600000);
        driver.schedule(dropped);
        loop.pump();
        QCOMPARE(driver.doneCount, 0);
        // The time-out alone is not enough: the driver needs its tick to send the message again,
        // and the pump then carries it to the device and brings the answer back.
        dropped->timedOut();
        driver.tick();
        loop.pump();
        QCOMPARE(driver.doneCount, 1);
        // One refused, one unanswered and one sent again make three requests, of which only the
        // last counts as a resend.
        QCOMPARE(device.count(tag.toLatin1()), 3);
        QCOMPARE(device.resends(tag.toLatin1()), 1);
        QCOMPARE(device.requests().first().tag, tag.toLatin1());
    }

    void communicationTestGetsItsHundredAnswers()
    {
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        MessageDriver driver;
        DeviceLoop loop(driver, device);
        driver.schedule(new GetComTest(serial));
        loop.pump();
        // A single request draws a hundred answer frames, but the message is done once, not once
        // per frame.
        QCOMPARE(driver.doneCount, 1);
        QCOMPARE(driver.failedCount, 0);
        QCOMPARE(device.answerFramesSent(), 100);
    }

    // What the firmware refuses, and with which code.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<qint8>("code");
        QTest::newRow("unknown tag") << frame(3, "<FooBarz>") << qint8(ERROR_MESSAGE_NOT_UNDERSTOOD);
        // The two bytes of payload are fewer than this tag requires. The device answers with an
        // error instead of reading on into the next request.
        QTest::newRow("payload too short") << frame(3, "<SetTime>", be16(1)) << qint8(ERROR_INCORRECT_ARGUMENT_LENGTH);
        QTest::newRow("page outside the flash")
            << frame(3, "<GetFlashPage>", be32(0x00100000)) << qint8(ERROR_FLASH_ADDRESS);
        // The lowest byte of an address is the page within its block, as 0x701 is page 1 of block
        // 7 in the flash test. 0x140 is therefore page 64 of block 1, which the device refuses.
        QTest::newRow("page 64") << frame(3, "<GetFlashPage>", be32(0x00000140)) << qint8(ERROR_FLASH_ADDRESS);
        // Both ends are valid pages of block 1, page 5 and page 4. Only their order is wrong.
        QTest::newRow("range ending before it starts")
            << frame(3, "<GetFlashPages>", be32(0x00000105) + be32(0x00000104)) << qint8(ERROR_FLASH_ADDRESS);
        QTest::newRow("erase outside the flash")
            << frame(3, "<DeleteBlock>", be32(0x02000000)) << qint8(ERROR_FLASH_ADDRESS);
    }
    void refusals()
    {
        QFETCH(QByteArray, request);
        QFETCH(qint8, code);
        SimulatedDevice device(freshSerial());
        QList<QByteArray> out;
        connect(&device, &SimulatedDevice::output, this, [&](const QByteArray& chunk) { out.append(chunk); });
        // The request after it is still answered (and lets the device see
        // where a request shorter than its tag requires ends).
        device.receive(request + frame(4, "<GetState>"));
        // The refusal carries number 3 and the state number 4, so each answer repeats the number
        // of its own request. Comparing the whole list also rules out extra frames.
        QCOMPARE(out, (QList<QByteArray>{nokFrame(3, code), frame(4, "<SndState>", u8(2))}));
    }

    // Bytes arrive in pieces and with noise around them.
    void readsRequestsFromAnyPieces()
    {
        SimulatedDevice device(0x42);
        QList<QByteArray> out;
        connect(&device, &SimulatedDevice::output, this, [&](const QByteArray& chunk) { out.append(chunk); });
        // A payload that holds the end tag itself must not cut the request.
        const QByteArray tricky = frame(9, "<SetMeasID>", QByteArrayLiteral("</msg>\r\n"));
        // Each real frame comes directly after a broken start, "<ms" or "<msg", so the reader has
        // to give up a false beginning without losing the true one behind it.
        const QByteArray stream = QByteArrayLiteral("\x00\xFFnoise<ms") + frame(7, "<GetState>") + "<msg" + tricky;
        // Feeding single bytes puts a break at every possible place, within the tags and the
        // payload as well.
        for (char c : stream)
            device.receive(QByteArray(1, c));
        QCOMPARE(out, (QList<QByteArray>{frame(7, "<SndState>", u8(2)), okFrame(9)}));
        // These are the eight characters of the end tag in order, from 3C for "<" to 0D 0A for the
        // line end, read with the highest byte first.
        QCOMPARE(device.measurementId, 0x3C2F6D73673E0D0AULL);
        QVERIFY(device.skippedBytes() > 0);
    }

    void flashReadsAndErase()
    {
        SimulatedDevice device(0x43);
        // Page 3 of block 7 is left unwritten on purpose, because the range read below includes
        // it.
        device.flash().setPage(FlashAddress(0, 7, 1), QByteArrayLiteral("page 7/1"));
        device.flash().setPage(FlashAddress(0, 7, 2), QByteArrayLiteral("page 7/2"));
        device.flash().setPage(FlashAddress(0, 8, 0), QByteArrayLiteral("page 8/0"));
        QList<QByteArray> out;
        connect(&device, &SimulatedDevice::output, this, [&](const QByteArray& chunk) { out.append(chunk); });
        // A written page is shorter than a flash page, and the device returns the remainder as
        // 0xFF, the same value as an erased byte.
        auto page = [](const char* text) {
            QByteArray p(text);
            return p + QByteArray(kFlashPageSize - p.size(), char(0xFF));
        };

        // Both ends belong to the range, so 0x701 to 0x703 gives three answers, all with the
        // number of the one request. The unwritten third page is still sent, filled with 0xFF.
        device.receive(frame(1, "<GetFlashPages>", be32(0x00000701) + be32(0x00000703)));
        QCOMPARE(out.size(), 3);
        QCOMPARE(out.at(0), frame(1, "<SndFlashPage>", page("page 7/1")));
        QCOMPARE(out.at(1), frame(1, "<SndFlashPage>", page("page 7/2")));
        QCOMPARE(out.at(2), frame(1, "<SndFlashPage>", QByteArray(kFlashPageSize, char(0xFF))));
        out.clear();

        // With -1 the device finds the last address from its flash. The highest page written is
        // page 0 of block 8, so the answer is 0x800.
        device.lastAddress = -1;
        device.receive(frame(2, "<GetLastAddr>"));
        QCOMPARE(out.takeFirst(), frame(2, "<SndLastAddr>", be32(0x00000800)));
        // One address erases the whole block it lies in: page 1 of block 7 goes although page 0
        // was named, and block 8 stays as it is.
        device.receive(frame(3, "<DeleteBlock>", be32(0x00000700)));
        QCOMPARE(out.takeFirst(), okFrame(3));
        QVERIFY(device.flash().isErased(FlashAddress(0, 7, 1)));
        QVERIFY(!device.flash().isErased(FlashAddress(0, 8, 0)));
        // Without a range the same tag returns the test pattern in a frame of its own kind. It
        // leaves no entry in rangesAsked(), which lists only the first request.
        device.receive(frame(4, "<GetFlashPages>"));
        QCOMPARE(out.takeFirst(), frame(4, "<SndFlashPages>", testPatternPage()));
        QCOMPARE(device.addressesAsked("<DeleteBlock>"), QList<quint32>{0x700});
        QCOMPARE(device.rangesAsked(), (QList<QPair<quint32, quint32>>{qMakePair(0x701u, 0x703u)}));
    }

    // The fates of single page answers of a range, as frames leave the device.
    void pageAnswerFaults_data()
    {
        QTest::addColumn<QString>("fault");
        // The list is both the order and the fate of the frames: {1, -2, 3, 0} means page 1, page
        // 2 with a changed byte, page 3, and then the answer to the state request.
        QTest::addColumn<QList<int>>(
            "pagesOut"); // page of each frame out (negative: changed), 0: the next request's answer
        QTest::newRow("second lost") << "lost" << QList<int>{1, 3, 0};
        QTest::newRow("second sent twice") << "repeated" << QList<int>{1, 2, 2, 3, 0};
        QTest::newRow("second corrupted") << "corrupted" << QList<int>{1, -2, 3, 0};
        // The late page comes after page 3 but still ahead of the next request's answer.
        QTest::newRow("second late") << "late" << QList<int>{1, 3, 2, 0};
    }
    void pageAnswerFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QList<int>, pagesOut);
        SimulatedDevice device(0x44);
        QList<QByteArray> pages;
        for (quint8 p = 1; p <= 3; ++p) {
            // "page " and one digit take six bytes, and the rest is filled with the page's own
            // number. The three pages therefore differ at every offset after the text, including
            // byte 100, which the corruption changes.
            pages << QByteArray("page ") + QByteArray::number(p) + QByteArray(kFlashPageSize - 6, char(p));
            device.flash().setPage(FlashAddress(0, 7, p), pages.last());
        }
        // The 2 counts page answers, and since the range starts at page 1 the second answer is
        // also page 2.
        if (fault == "lost")
            device.dropPageAnswer(2);
        else if (fault == "repeated")
            device.repeatPageAnswer(2);
        else if (fault == "corrupted")
            device.corruptPageAnswer(2, 100, 0x21);
        else if (fault == "late")
            device.delayPageAnswer(2);
        QList<QByteArray> out;
        connect(&device, &SimulatedDevice::output, this, [&](const QByteArray& chunk) { out.append(chunk); });
        device.receive(frame(5, "<GetFlashPages>", be32(0x00000701) + be32(0x00000703)));
        // This request marks the end of the range in the output. Without it a page that comes late
        // or not at all could not be placed against what follows.
        device.receive(frame(6, "<GetState>"));

        QList<QByteArray> expected;
        for (int p : pagesOut) {
            if (p == 0) {
                expected << frame(6, "<SndState>", QByteArray(1, char(device.state)));
                continue;
            }
            // This is a copy, so changing byte 100 leaves the stored page alone. In page 2 that
            // byte is 0x02, and 0x02 ^ 0x21 gives 0x23.
            QByteArray page = pages.at(qAbs(p) - 1);
            if (p < 0)
                page[100] = char(quint8(page.at(100)) ^ 0x21);
            // A late page keeps the number of the request it answers.
            expected << frame(5, "<SndFlashPage>", page);
        }
        QCOMPARE(out, expected);
    }

    // Faults on command, seen through a real request and its owner.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("failed");
        // The count of requests includes the ones sent again, so in each row it is one more than
        // the resends.
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("resends");
        QTest::newRow("none") << "none" << 1 << 0 << 1 << 0;
        QTest::newRow("first answer dropped") << "drop1" << 1 << 0 << 2 << 1;
        QTest::newRow("only the retry answered") << "onlyRetry" << 1 << 0 << 2 << 1;
        QTest::newRow("answer frame lost") << "lostFrame" << 1 << 0 << 2 << 1;
        QTest::newRow("negative answer") << "refuse" << 0 << 1 << 1 << 0;
        // Noise ahead of a good answer must not cost a resend, so one request is enough.
        QTest::newRow("garbage before the answer") << "garbage" << 1 << 0 << 1 << 0;
        // A message that never gets an answer is sent 20 times, the first time and 19 resends, and
        // then fails.
        QTest::newRow("silent") << "silent" << 0 << 1 << 20 << 19;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, done);
        QFETCH(int, failed);
        QFETCH(int, requests);
        QFETCH(int, resends);
        const quint64 serial = freshSerial();
        SimulatedDevice device(serial);
        // The row "none" matches no branch and leaves the device without a fault, as the measure
        // for the others.
        if (fault == "drop1")
            device.dropAnswer("<GetState>", 1);
        else if (fault == "onlyRetry")
            device.answerOnlyRetry("<GetState>");
        else if (fault == "lostFrame")
            device.dropAnswerFrame(1);
        else if (fault == "refuse")
            device.refuse("<GetState>", ERROR_DEVICE_NOT_IDLE);
        else if (fault == "garbage")
            device.garbageBefore(1, QByteArrayLiteral("\x00\xFF</msg>\r\n<ms noise"));
        else if (fault == "silent")
            device.setSilent(true);

        MessageDriver driver;
        DeviceLoop loop(driver, device);
        auto* m = new GetState(serial);
        // Time-outs come by hand: with a real timer a starved test thread can
        // see two ticks of the repeating retry timer between two resends.
        m->setRetryTime(600000);
        QSignalSpy got(m, &GetState::gotDeviceState);
        driver.schedule(m);
        loop.pump();
        // Each round stands for one time-out. The 25 rounds leave room for the 19 resends of the
        // silent row and the giving up after them, and they also end the loop for a message that
        // never settles, which the next check then reports.
        for (int k = 0; k < 25 && driver.doneCount + driver.failedCount == 0; ++k) {
            m->timedOut();
            driver.tick();
            loop.pump();
        }
        QCOMPARE(driver.doneCount + driver.failedCount, 1);
        QCOMPARE(driver.doneCount, done);
        QCOMPARE(driver.failedCount, failed);
        QCOMPARE(device.count("<GetState>"), requests);
        QCOMPARE(device.resends("<GetState>"), resends);
        // The state is signalled exactly once on success and not at all on failure, so its owner
        // never sees a value from a failed request.
        QCOMPARE(got.count(), done);
        if (done)
            QCOMPARE(got.first().at(1).value<QueltoteDevice::DeviceState>(), QueltoteDevice::STATE_IDLE);
    }
};

QUELTO_TEST_CLASS(SimulatedDeviceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SimulatedDevice.moc"
