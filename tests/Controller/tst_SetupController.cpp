// The set-up controller's common machinery: the device request slots, the
// state refresh, the set-up progress, failure and completion, against
// simulated devices on in-process links of the real interface manager.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Message.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/SetupControllerKolm.h"
#include "Controller/SetupControllerOrvel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "NotificationHub.h"
#include "QueltoFactory.h"
#include "support/ControllerRig.h"
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestKit.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Serials count up from 0x7300, apart from the range used by the recording tests, and are not
// handed out twice within this class.
quint64 nextSerial = 0x7300;

using Tags = QList<QByteArray>;

// What the device got, without the link's own identification traffic.
Tags tagsSeen(const SimulatedDevice& device)
{
    Tags tags;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (r.tag != "<GetSerial>")
            tags << r.tag;
    }
    return tags;
}

// "<SetFeature>" requests as "index=value" texts, in order.
QStringList featuresSeen(const SimulatedDevice& device)
{
    QStringList features;
    for (const SimulatedDevice::Request& r : device.requests("<SetFeature>")) {
        // A payload of another size is left out, so it shows up as a missing entry in the
        // comparison. The casts make the bytes print as numbers instead of characters: the bytes
        // 15 and 1 become "15=1".
        if (r.payload.size() == 2)
            features << QStringLiteral("%1=%2").arg(quint8(r.payload.at(0))).arg(quint8(r.payload.at(1)));
    }
    return features;
}

// Builds the runs of equal tags in the expected lists. A count of 0 gives an empty list.
Tags repeated(int n, const QByteArray& tag)
{
    Tags tags;
    for (int i = 0; i < n; ++i)
        tags << tag;
    return tags;
}

// One state refresh sends these five queries to a device in this order. The tests use the list
// both as expected content and, through its size, as the number of requests in one set.
const Tags stateQueries{"<GetLastAddr>", "<GetIsCharging>", "<GetState>", "<GetBatVoltage>", "<GetFeatures>"};

// A set-up controller whose send tick a test can hold.
class HeldSetupController : public SetupController
{
public:
    using SetupController::SetupController;
    // With the timer stopped, new requests only pile up in the queue, where a test can count or
    // inspect them. sendScheduledMessages() can still be called by hand to send without the tick.
    void pauseTicks() { scheduleTimer.stop(); }
    // start() without an argument goes on with the interval the timer already had.
    void resumeTicks() { scheduleTimer.start(); }
};

} // namespace

// init() builds a new controller for each test while the rig lives on. The controller reads its
// refresh interval in the constructor, so a test that needs another interval writes the setting
// and then makes a controller of its own.
class SetupControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<HeldSetupController> setup;

    // Hands out the serial even on failure and returns null if the device is not online within
    // five seconds.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 5000))
            return nullptr;
        // Handles events still pending from the connection, so that late identification traffic is
        // less likely to land in counters the test clears next.
        QCoreApplication::processEvents();
        return device;
    }

    // Waits until no request is queued or awaiting an answer and returns false after five seconds.
    // The counts are not limited to this controller's own requests:
    // destroyedControllerLeftRequestsForAFreedOwner reads the same queue through the record
    // controller.
    bool settled()
    {
        return QTest::qWaitFor(
            [&] { return setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0; }, 5000);
    }

private slots:
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 1);
        writeRawSetting("ShowAllDeviceTypes", true);
        // An interval of 0 keeps the periodic refresh off in the controller made by init(). Its
        // queries would otherwise turn up at random places in the exact tag lists.
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        rig = &ControllerRig::instance();
    }
    void init() { setup = std::make_unique<HeldSetupController>(rig->devices(), rig->measurements()); }
    void cleanup()
    {
        // The controller was built on the rig's managers, so it has to be gone before the rig is
        // reset. The settings are put back last, since single tests change the edition and the
        // interval.
        setup.reset();
        rig->reset();
        drainStorageThreads();
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 0);
        writeRawSetting("selectedApp", 1);
    }

    // Only editions 0 and 3 have a set-up class of their own. The others, including the unnamed
    // numbers 4 and 5, get the common class.
    void factoryPicksTheEditionClass_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("className");
        // clang-format off
        QTest::newRow("ORVEL")   << 0 << "SetupControllerOrvel";
        QTest::newRow("MERLA")   << 1 << "SetupController";
        QTest::newRow("FALDRIN") << 2 << "SetupController";
        QTest::newRow("KOLM")    << 3 << "SetupControllerKolm";
        QTest::newRow("4")       << 4 << "SetupController";
        QTest::newRow("5")       << 5 << "SetupController";
        QTest::newRow("LUPENTA") << 6 << "SetupController";
        // clang-format on
    }
    void factoryPicksTheEditionClass()
    {
        QFETCH(int, edition);
        QFETCH(QString, className);
        writeRawSetting("selectedApp", edition);
        std::unique_ptr<SetupController> made(QueltoFactory::getSetupController(rig->devices(), rig->measurements()));
        QVERIFY(made);
        QCOMPARE(QString::fromLatin1(made->metaObject()->className()), className);
        // indexOfMethod() compares against the normalized signature, without spaces and with exact
        // types, and gives -1 for anything else. A changed parameter list must be changed here
        // too; the row of the owning edition then fails and shows it.
        QCOMPARE(made->metaObject()->indexOfMethod("setupOrvel(Measurement*,bool,bool,bool,bool,bool,bool,bool,bool,"
                                                   "bool,bool,bool,quint16)")
                     >= 0,
                 edition == 0);
        QCOMPARE(made->metaObject()->indexOfMethod("setupKolm(Measurement*,QString,QString,bool)") >= 0, edition == 3);
    }

    void constructionReadsTheSettingsOnce()
    {
        writeRawSetting("MERLA/BtleWaitInBurst", 300);
        writeRawSetting("MERLA/BtleBurstTries", 7);
        writeRawSetting("MERLA/BtleWaitBetweenBursts", 256);
        writeRawSetting("MERLA/BtleTimeoutAfter", 511);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 250);
        SetupController made(rig->devices(), rig->measurements());
        // Changed after construction on purpose: the interval checked below must still be 250,
        // which shows that the setting is not read again.
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 40);
        // These settings are narrowed to eight bits, so larger values wrap modulo 256: 300 becomes
        // 44, 256 becomes 0 and 511 becomes 255, while 7 fits and stays.
        QCOMPARE(made.getBtleWaitInBurst(), quint8(44));
        QCOMPARE(made.getBtleBurstTries(), quint8(7));
        QCOMPARE(made.getBtleWaitBetweenBursts(), quint8(0));
        QCOMPARE(made.getBtleTimeoutAfter(), quint8(255));
        QCOMPARE(made.getStateRefreshInterval(), 250);
        // A configured interval above 0 starts the refresh timer in the constructor, without any
        // further call.
        QVERIFY(made.getStateRefreshTimer().isActive());
        QCOMPARE(made.getStateRefreshTimer().interval(), 250);
        QVERIFY(made.getAbortOnMessageFailed());
        QCOMPARE(made.getPeakSetupTasks(), 0);
    }

    void calibrationStepsAreKnownToTheScreens()
    {
        // The type has to be registered before the component is compiled, or the import of
        // MagnetoCalibrationEnum fails and create() returns null.
        SetupController::registerQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.0\nimport MagnetoCalibrationEnum 1.0\n"
                          "QtObject { property int step: MagnetoCalibration.MagCalFinished }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("step").toInt(), 6);
    }

    // The operation number selects the case in the switch of singleDeviceSlots(), so rows and
    // cases must be changed together. Features are written as "index=value", and an empty log line
    // means that the log is not checked.
    void singleDeviceSlots_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<Tags>("tags");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QString>("logLine");
        const Tags firmware{"<GetFirmware>"};
        // clang-format off
        QTest::newRow("queryInitialState")      << 0 << stateQueries + firmware << QStringList{}
                                                << QString();
        QTest::newRow("setIdentifyDevice on")   << 1 << Tags{"<SetFeature>"} << QStringList{"15=1"}
                                                << "set identify of device ";
        QTest::newRow("setIdentifyDevice off")  << 2 << Tags{"<SetFeature>"} << QStringList{"15=0"}
                                                << "set identify of device ";
        QTest::newRow("setTimedIdentifyDevice") << 3 << Tags{"<SetFeature>"} << QStringList{"0=1"}
                                                << "starting timed identify of device ";
        // Storing the settings must follow the feature change, or the device would store the old
        // value. The state queries come last and so report the result.
        QTest::newRow("setBluetoothEnabled")    << 4 << Tags{"<SetFeature>", "<StoreSettings>"} + stateQueries
                                                << QStringList{"19=0"} << "setting bluetooth enable for device ";
        QTest::newRow("setDeviceColor")         << 5 << Tags{"<SetDeviceColor>"} << QStringList{} << QString();
        QTest::newRow("deleteMeasurementsOnDevice") << 6 << Tags{"<DelMeas>"} + stateQueries << QStringList{}
                                                << QString();
        QTest::newRow("requestDevicesState")    << 7 << stateQueries << QStringList{} << QString();
        // clang-format on
    }
    void singleDeviceSlots()
    {
        QFETCH(int, operation);
        QFETCH(Tags, tags);
        QFETCH(QStringList, features);
        QFETCH(QString, logLine);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        device->clearCounters();
        const QString text = QString::number(serial, 16);
        // Only requestDevicesState() uses this measurement. The other slots take the serial as
        // hexadecimal text.
        OwnedMeasurement measurement(new Measurement(nullptr, 0x51));
        measurement->addDeviceToMeasurement(serial);
        // The capture starts after the device has connected, so it holds the slot's lines and not
        // those of the connection.
        LogCapture log;
        switch (operation) {
        case 0:
            setup->queryInitialState(serial);
            break;
        case 1:
            setup->setIdentifyDevice(text, true);
            break;
        case 2:
            setup->setIdentifyDevice(text, false);
            break;
        case 3:
            setup->setTimedIdentifyDevice(text);
            break;
        case 4:
            setup->setBluetoothEnabled(text, false);
            break;
        case 5:
            // The colour has a value in its top byte to show that this byte is dropped: 0xAB123456
            // reaches the device as 0x123456.
            setup->setDeviceColor(text, 0xAB123456);
            break;
        case 6:
            setup->deleteMeasurementsOnDevice(text);
            break;
        case 7:
            setup->requestDevicesState(measurement.get());
            break;
        }
        QVERIFY(settled());
        // The firmware answer brings queries of its own after these.
        QTRY_COMPARE(tagsSeen(*device).mid(0, tags.size()), tags);
        QCOMPARE(featuresSeen(*device), features);
        if (operation == 5)
            QCOMPARE(device->colour, quint32(0x123456));
        // The tag check above covers only the first requests, so a second delete sent later would
        // be noticed only by this count.
        if (operation == 6)
            QCOMPARE(device->requests("<DelMeas>").size(), 1);
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine + text));
    }

    // Zero and text that is not hexadecimal are refused as serials. The last row is a well-formed
    // number with no known device behind it, and gets a different message.
    void deviceColorRefusesBadSerials_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("logLine");
        // clang-format off
        QTest::newRow("zero")       << "0"        << "setDeviceColor called with invalid device serial";
        QTest::newRow("not hex")    << "xyz"      << "setDeviceColor called with invalid device serial";
        QTest::newRow("never seen") << "7ffe0001" << "setDeviceColor called with invalid device";
        // clang-format on
    }
    void deviceColorRefusesBadSerials()
    {
        QFETCH(QString, serial);
        QFETCH(QString, logLine);
        LogCapture log;
        setup->setDeviceColor(serial, 0xFF);
        int matching = 0;
        // One expected message is the beginning of the other, so a plain search for the shorter
        // text would also accept the longer. Matching the end of the line keeps the two cases
        // apart.
        for (const QString& line : log.lines())
            matching += line.endsWith(QStringLiteral(": ") + logLine) ? 1 : 0;
        QCOMPARE(matching, 1);
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
    }

    void deleteMeasurementsWaitsLongAndSkipsOfflineDevices()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        // With the tick held, the request is still in the queue and its retry time can be read
        // before it is sent.
        setup->pauseTicks();
        setup->deleteMeasurementsOnDevice(QString::number(serial, 16));
        QCOMPARE(setup->scheduledMessages(serial).first()->retryTime(), quint32(10000));
        setup->resumeTicks();
        QVERIFY(settled());
        // Once the device is offline, the same call must queue nothing, since a request for it
        // could not be delivered.
        QVERIFY(rig->disconnect(serial));
        setup->deleteMeasurementsOnDevice(QString::number(serial, 16));
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
    }

    // Each row is expected on both connected devices alike. For prepareForSetup the ten features
    // are split around "<ResetTracks>": seven go before it and three after it, followed by one set
    // of state queries.
    void allDeviceSlots_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<Tags>("tags");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QList<SimulatedDevice::TrackSetting>>("tracks");
        using T = SimulatedDevice::TrackSetting;
        // clang-format off
        QTest::newRow("prepareForSetup") << 0
            << repeated(7, "<SetFeature>") + Tags{"<ResetTracks>", "<SetFeature>", "<SetFeature>", "<SetFeature>"} + stateQueries
            << QStringList{"11=1", "12=1", "13=1", "6=0", "24=0", "5=0", "4=0", "2=0", "23=0", "31=0"}
            << QList<T>{};
        // Feature 8 is switched on before the tracks that go with it are added. In each track
        // entry the second number is the 7 passed to the slot.
        QTest::newRow("addFrequencyTracks") << 1 << Tags{"<SetFeature>", "<AddTrack>", "<AddTrack>", "<AddTrack>"}
            << QStringList{"8=1"} << QList<T>{{848, 7, 1, 0}, {864, 7, 1, 0}, {880, 7, 1, 0}};
        QTest::newRow("addRawAccelTracks") << 2 << repeated(3, "<AddTrack>") << QStringList{}
            << QList<T>{{272, 7, 1, 4}, {273, 7, 1, 4}, {274, 7, 1, 4}};
        QTest::newRow("addRawGyroTracks") << 3 << repeated(3, "<AddTrack>") << QStringList{}
            << QList<T>{{288, 7, 1, 4}, {289, 7, 1, 4}, {290, 7, 1, 4}};
        // The second argument selects one of the three gyro tracks by offset: 288 + 2 gives 290.
        QTest::newRow("addRawGyroTrack 2") << 4 << Tags{"<AddTrack>"} << QStringList{}
            << QList<T>{{290, 7, 1, 4}};
        // Index 3 lies past the last of the three tracks, and nothing is sent for it.
        QTest::newRow("addRawGyroTrack 3") << 5 << Tags{} << QStringList{} << QList<T>{};
        QTest::newRow("addRawMagnetoTracks") << 6 << repeated(3, "<AddTrack>") << QStringList{}
            << QList<T>{{304, 7, 1, 4}, {305, 7, 1, 4}, {306, 7, 1, 4}};
        QTest::newRow("addPressureTracks") << 7 << repeated(3, "<AddTrack>") << QStringList{}
            << QList<T>{{528, 7, 1, 0}, {529, 7, 1, 0}, {530, 7, 1, 0}};
        QTest::newRow("setBaseFrequency") << 8 << Tags{"<SetBaseFreq>"} << QStringList{} << QList<T>{};
        QTest::newRow("finishSetup") << 9 << Tags{"<StoreSettings>"} << QStringList{} << QList<T>{};
        QTest::newRow("deleteAllMeasurements") << 10 << Tags{"<DelMeas>"} + stateQueries << QStringList{}
            << QList<T>{};
        // Stopping all devices clears feature 16 as well, and does so first. Stopping a single
        // measurement, in the next row, clears only 6 and 4.
        QTest::newRow("stopAllRecordingDevices") << 11 << repeated(3, "<SetFeature>") << QStringList{"16=0", "6=0", "4=0"}
            << QList<T>{};
        QTest::newRow("stopRecording") << 12 << repeated(2, "<SetFeature>") << QStringList{"6=0", "4=0"} << QList<T>{};
        // clang-format on
    }
    void allDeviceSlots()
    {
        QFETCH(int, operation);
        QFETCH(Tags, tags);
        QFETCH(QStringList, features);
        QFETCH(QList<SimulatedDevice::TrackSetting>, tracks);
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        for (SimulatedDevice* device : {devA, devB}) {
            device->clearCounters();
            device->state = 4; // recording, so the stops apply
        }
        // Setting the simulated state is not enough, because stopAllRecordingDevices() decides by
        // the state the manager has stored. Without these two calls the devices could be skipped
        // and the row would find no requests.
        rig->devices()->updateDeviceState(a, QueltoteDevice::STATE_RUNNING);
        rig->devices()->updateDeviceState(b, QueltoteDevice::STATE_RUNNING);
        // Used only by stopRecording(), which takes its devices from the measurement's serial
        // list.
        OwnedMeasurement measurement(new Measurement(nullptr, 0x52));
        measurement->addDeviceToMeasurement(a);
        measurement->addDeviceToMeasurement(b);
        switch (operation) {
        case 0:
            setup->prepareForSetup();
            break;
        case 1:
            setup->addFrequencyTracks(7);
            break;
        case 2:
            setup->addRawAccelTracks(7);
            break;
        case 3:
            setup->addRawGyroTracks(7);
            break;
        case 4:
            setup->addRawGyroTrack(7, 2);
            break;
        case 5:
            setup->addRawGyroTrack(7, 3);
            break;
        case 6:
            setup->addRawMagnetoTracks(7);
            break;
        case 7:
            setup->addPressureTracks(7);
            break;
        case 8:
            setup->setBaseFrequency(333);
            break;
        case 9:
            setup->finishSetup();
            break;
        case 10:
            setup->deleteAllMeasurements();
            break;
        case 11:
            setup->stopAllRecordingDevices();
            break;
        case 12:
            setup->stopRecording(measurement.get());
            break;
        }
        QVERIFY(settled());
        for (SimulatedDevice* device : {devA, devB}) {
            QTRY_COMPARE(tagsSeen(*device), tags);
            QCOMPARE(featuresSeen(*device), features);
            QCOMPARE(device->tracks, tracks);
            // The tag list shows only that a request was sent, so the value itself is read back
            // from the device.
            if (operation == 8)
                QCOMPARE(device->baseFrequency, quint16(333));
        }
    }

    // A device with a low battery is treated like an idle one and gets no stop requests.
    void stopAllRecordingSkipsIdleAndLowBattery_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("stopped");
        // clang-format off
        QTest::newRow("idle")        << int(QueltoteDevice::STATE_IDLE)        << false;
        QTest::newRow("low battery") << int(QueltoteDevice::STATE_LOW_BATTERY) << false;
        QTest::newRow("running")     << int(QueltoteDevice::STATE_RUNNING)     << true;
        // clang-format on
    }
    void stopAllRecordingSkipsIdleAndLowBattery()
    {
        QFETCH(int, state);
        QFETCH(bool, stopped);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        rig->devices()->updateDeviceState(serial, QueltoteDevice::DeviceState(state));
        setup->stopAllRecordingDevices();
        // The three requests are those clearing features 16, 6 and 4. They are counted straight
        // after the call, before a tick can send them.
        QCOMPARE(setup->scheduledMessages(serial).size(), stopped ? 3 : 0);
        QVERIFY(settled());
    }

    // Covers two kinds of missing device: one that was connected and then lost, and a serial that
    // was not connected at all. Each gives one log line, in the order of the measurement's list.
    void stopRecordingLogsDevicesNotOnline()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        QVERIFY(rig->disconnect(serial));
        OwnedMeasurement measurement(new Measurement(nullptr, 0x53));
        measurement->addDeviceToMeasurement(serial);
        measurement->addDeviceToMeasurement(0x7ffe0002);
        LogCapture log;
        setup->stopRecording(measurement.get());
        // A null measurement is accepted and adds no line, so the count below stays at two.
        setup->stopRecording(nullptr);
        const QStringList lines = log.lines().filter(QStringLiteral("is not online, can not stop recording of it"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(QString::number(serial, 16)));
        QVERIFY(lines.at(1).contains(QStringLiteral("7ffe0002")));
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("qu.Data: Device ")), qPrintable(line));
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
    }

    // Null is a permitted argument for these slots: they return without queuing or sending
    // anything.
    void nullKitsAndModelsDoNothing()
    {
        setup->identifyKit(nullptr, true);
        setup->connectKit(nullptr);
        setup->disconnectKit(nullptr);
        setup->identifyAllUnassignedDevices(nullptr);
        setup->requestDevicesState(nullptr);
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(setup->numberOfActiveMessages(), 0);
    }

    void identifyKitWritesAheadOfTheQueue()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        devA->clearCounters();
        devB->clearCounters();
        TestKit kit(0x4E01);
        // The second serial belongs to no connected device. It must not keep the kit's other
        // device from being identified.
        kit.setDevices({a, 0x7ffe0301});
        // The tick is held so that the set-up requests are still waiting when the identify request
        // is made. If that were simply appended, "11=1" would come first on the device instead of
        // "15=1".
        setup->pauseTicks();
        setup->prepareForSetup();
        setup->identifyKit(&kit, true);
        setup->resumeTicks();
        QVERIFY(settled());
        QTRY_VERIFY(!featuresSeen(*devA).isEmpty());
        QCOMPARE(featuresSeen(*devA).first(), QStringLiteral("15=1"));
        QVERIFY(!featuresSeen(*devB).contains(QStringLiteral("15=1")));
    }

    void identifyAllUnassignedDevicesSkipsKitDevices()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        devA->clearCounters();
        devB->clearCounters();
        TestKit kit(0x4E02); // outlives the model, which does not own it
        kit.setDevices({a});
        TestKitModel kits(nullptr, nullptr, false);
        kits.addKit(&kit);
        setup->identifyAllUnassignedDevices(&kits);
        QVERIFY(settled());
        // The colour is sent before the identify feature, so the device already has white when the
        // timed identification begins. The device in the kit gets neither request.
        QTRY_COMPARE(tagsSeen(*devB), (Tags{"<SetDeviceColor>", "<SetFeature>"}));
        QCOMPARE(devB->colour, quint32(0xFFFFFF));
        QCOMPARE(featuresSeen(*devB), QStringList{"0=1"});
        QVERIFY(tagsSeen(*devA).isEmpty());
    }

    void commonDeviceInitializationOrder()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        device->clearCounters();
        setup->commonDeviceInitialization(serial);
        QVERIFY(settled());
        // Nine features are written first and the tracks are reset last. The order of the features
        // is part of the check.
        QTRY_COMPARE(tagsSeen(*device), repeated(9, "<SetFeature>") + Tags{"<ResetTracks>"});
        QCOMPARE(featuresSeen(*device),
                 (QStringList{"31=0", "30=1", "11=1", "12=1", "13=1", "14=1", "1=1", "29=0", "25=1"}));
    }

    // With every bit set, 0x80002 remains, which is bit 19 and bit 1. Bit 19 is the feature that
    // setBluetoothEnabled() writes.
    void extractImmutableFeatureFlags_data()
    {
        QTest::addColumn<quint64>("word");
        QTest::addColumn<quint64>("kept");
        // clang-format off
        QTest::newRow("none")          << quint64(0)                     << quint64(0);
        QTest::newRow("all")           << ~quint64(0)                    << quint64(0x80002);
        // The word has bits 1, 11 to 14 and 30 set, and only bit 1 is kept. The other bits are
        // written again by commonDeviceInitialization().
        QTest::newRow("idle shutdown") << quint64(0x40007802)            << quint64(0x2);
        // The upper 32 bits are filled to show that none of them is kept.
        QTest::newRow("bluetooth")     << quint64(0xFFFFFFFF00080000ULL) << quint64(0x80000);
        // clang-format on
    }
    void extractImmutableFeatureFlags()
    {
        QFETCH(quint64, word);
        QFETCH(quint64, kept);
        QCOMPARE(SetupController::ExtractImmutableFeatureFlags(word), kept);
    }

    // ---- state refresh ----

    void refreshOffGivesOneTickForADelayedRequest()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        device->clearCounters();
        // The configured interval is 0, so the constructor has not started the timer.
        QVERIFY(!setup->getStateRefreshTimer().isActive());
        setup->setStateRefreshEnabled(true);
        setup->setStateRefreshEnabled(true); // unique: one query per tick
        // A delayed request borrows the refresh timer for one tick after 100 ms. As there is no
        // configured period to return to, the timer stops after that tick.
        setup->requestAllDeviceState(100);
        QVERIFY(setup->getStateRefreshTimer().isActive());
        QTRY_VERIFY(!setup->getStateRefreshTimer().isActive());
        QVERIFY(settled());
        QCOMPARE(tagsSeen(*device), stateQueries);
        QTest::qWait(300); // a stopped timer: nothing more comes
        QCOMPARE(tagsSeen(*device), stateQueries);
    }

    void delayedTickGivesBackTheConfiguredPeriod()
    {
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 200);
        SetupController refreshing(rig->devices(), rig->measurements());
        refreshing.setStateRefreshEnabled(false);
        // The delay replaces the timer's interval only until the next tick: it runs with 60 once
        // and then returns to the 200 read at construction. This holds although the refresh
        // queries are switched off.
        refreshing.requestAllDeviceState(60);
        QCOMPARE(refreshing.getStateRefreshTimer().interval(), 60);
        QTRY_COMPARE(refreshing.getStateRefreshTimer().interval(), 200);
        QVERIFY(refreshing.getStateRefreshTimer().isActive());
    }

    // Edition 2 adds two queries of its own after the five common ones; edition 1 sends only the
    // common set.
    void periodicRefreshQueriesEveryDevice_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<bool>("deca");
        QTest::newRow("MERLA") << 1 << false;
        QTest::newRow("FALDRIN") << 2 << true;
    }
    void periodicRefreshQueriesEveryDevice()
    {
        QFETCH(int, edition);
        QFETCH(bool, deca);
        // The edition and the interval are both written before the controller below is built,
        // since the one from init() was made with the refresh off.
        writeRawSetting("selectedApp", edition);
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        device->clearCounters();
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 150);
        SetupController refreshing(rig->devices(), rig->measurements());
        const Tags expected = stateQueries + (deca ? Tags{"<GetDecaEUI>", "<GetDecaNID>"} : Tags{});
        // Only the first set is compared, because further ticks may already have added more
        // queries.
        QTRY_COMPARE(tagsSeen(*device).mid(0, expected.size()), expected);
        // The refresh is switched off before waiting for an empty queue, as a new tick could
        // otherwise keep filling it.
        refreshing.setStateRefreshEnabled(false);
        QTRY_COMPARE(refreshing.numberOfScheduledMessages() + refreshing.numberOfActiveMessages(), 0);
    }

    // Queries still waiting to be sent or answered got a further set every
    // refresh tick: on a link slower than the refresh the queue grew without
    // end and the controller was never idle, so a KOLM start never came.
    void refreshTicksPiledUpStateQueriesWhileEarlierOnesWaited()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        writeRawSetting("Interfaces/DeviceStateRefreshInterval", 20);
        HeldSetupController refreshing(rig->devices(), rig->measurements());
        // Nothing leaves: the link is as slow as can be.
        refreshing.pauseTicks();
        QSignalSpy ticks(const_cast<QTimer*>(&refreshing.getStateRefreshTimer()), &QTimer::timeout);
        // Six ticks without a check for waiting queries would leave 6 x 5 = 30 requests. One set
        // of five is expected, whether its requests are queued or already sent.
        QTRY_VERIFY(ticks.count() >= 6);
        QCOMPARE(refreshing.scheduledMessages(serial).size() + refreshing.activeMessages(serial).size(),
                 stateQueries.size());
        // Answered, the refresh goes on.
        device->clearCounters();
        refreshing.resumeTicks();
        // The first "<GetState>" belongs to the set that was held back. A second one shows that
        // later ticks ask again once the earlier queries are answered.
        QTRY_VERIFY(device->count("<GetState>") >= 2);
        refreshing.setStateRefreshEnabled(false);
        QTRY_COMPARE(refreshing.numberOfScheduledMessages() + refreshing.numberOfActiveMessages(), 0);
    }

    void requestAllDeviceStateQueriesAtOnce()
    {
        quint64 serial = 0;
        SimulatedDevice* device = addDevice(&serial);
        QVERIFY(device);
        setup->requestAllDeviceState();
        // Called without a delay, the slot fills the queue itself and does not wait for the timer,
        // so the set is there on return.
        QCOMPARE(setup->scheduledMessages(serial).size(), stateQueries.size());
        QVERIFY(settled());
    }

    // ---- progress, failure, completion ----

    void progressFollowsTheScheduledRequests()
    {
        quint64 a = 0, b = 0;
        QVERIFY(addDevice(&a) && addDevice(&b));
        setup->pauseTicks();
        // Each round queues one request on each of the two devices, which makes 38. finishSetup()
        // adds one store request per device, giving the peak of 40 checked below.
        for (int i = 0; i < 19; ++i)
            setup->setBaseFrequency(100 + i);
        // Connected only now, so that the single call counted below is the one made by
        // finishSetup().
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);
        setup->finishSetup();
        QCOMPARE(setup->getPeakSetupTasks(), 40);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Setup in progress"));
        QCOMPARE(progress.at(0).at(1).toDouble(), 0.0);
        setup->resumeTicks();
        QVERIFY(settled());
        QList<double> values;
        for (const QList<QVariant>& call : progress)
            values << call.at(1).toDouble();
        // The value 0.5 stands for 20 of the 40 requests done. It must occur on the way, so a jump
        // from 0 straight to 1 would fail.
        QVERIFY(std::any_of(values.cbegin(), values.cend(), [](double v) { return qFuzzyCompare(v, 0.5); }));
        QCOMPARE(values.last(), 1.0);
        // Progress may repeat a value but must not fall back.
        for (int i = 1; i < values.size(); ++i)
            QVERIFY(values.at(i) >= values.at(i - 1));
    }

    void failedRequestFlushesEveryQueue()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        devA->refuse("<SetBaseFreq>", 2);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        // Holding the tick lets the complete set-up for both devices queue up first, so that there
        // is something to flush on each of them when the refusal arrives.
        setup->pauseTicks();
        setup->prepareForSetup();
        setup->setBaseFrequency(100);
        devB->setSilent(true); // b stays with requests queued when a fails
        setup->finishSetup();
        QVERIFY(setup->getPeakSetupTasks() > 0);
        LogCapture log;
        setup->resumeTicks();
        QTRY_COMPARE(failed.count(), 1);
        // The failure on one device also clears the other's queue and its unanswered request, and
        // sets the peak back to 0 so that the next set-up counts afresh.
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        QCOMPARE(setup->numberOfActiveMessages(), 0);
        QCOMPARE(setup->getPeakSetupTasks(), 0);
        const QStringList reports = log.lines().filter(QStringLiteral(" SetupController, message "));
        // Only the refused request is logged as failed; the flushed ones must not be reported the
        // same way.
        QCOMPARE(reports.filter(QStringLiteral(" failed.")).size(), 1);
        // The flush leaves the controller idle, and it says so.
        QTRY_VERIFY(log.contains(QStringLiteral("SetupController is idle")));
        // Leaves time for late signals. The flushed requests must not each raise another failure,
        // and the idle state after a flush must not pass for a completed set-up.
        QTest::qWait(50);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(done.count(), 0);
        devB->setSilent(false);
    }

    void failureWithoutAbortKeepsTheQueues()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->refuse("<SetBaseFreq>", 2);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        setup->setBaseFrequency(100);
        // Set after the request was queued but before its answer can be handled, so the flag takes
        // effect when the failure arrives and not when the request is made.
        setup->setAbortOnMessageFailed(false);
        setup->storeSettings();
        QVERIFY(settled());
        QCOMPARE(failed.count(), 0);
        // The store request was queued behind the refused one and still reaches the device,
        // because nothing was flushed.
        QTRY_COMPARE(tagsSeen(*device).last(), QByteArray("<StoreSettings>"));
    }

    void abortedRequestLeavesTheOtherQueues()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        devA->setSilent(true);
        devB->clearCounters();
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        setup->pauseTicks();
        setup->prepareForSetup();
        // Counted before anything is sent, so it is the full number that must have reached the
        // second device at the end.
        const int queuedOnB = setup->scheduledMessages(b).size();
        setup->sendScheduledMessages(); // one request of each device awaits its answer
        QCOMPARE(setup->activeMessages(a).size(), 1);
        // Losing the link aborts the unanswered request. This reports a failed set-up once but,
        // unlike a refusal, leaves the other device's queue in place.
        QVERIFY(rig->disconnect(a));
        QTRY_COMPARE(failed.count(), 1);
        setup->resumeTicks();
        QVERIFY(settled());
        // b's queue stayed: every request reached it.
        QCOMPARE(tagsSeen(*devB).size(), queuedOnB);
    }

    void setupDoneFollowsEachArmedStep()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        setup->prepareForSetup();
        // With requests queued, completion is not reported inside the call but only after they
        // have been answered.
        QCOMPARE(done.count(), 0);
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(settled());
        setup->addRawAccelTracks(1);
        setup->addPressureTracks(1);
        setup->finishSetup();
        // A state refresh running meanwhile only delays it.
        setup->requestAllDeviceState();
        // finishSetup() has armed a second completion, which must not be reported while its
        // requests are still waiting.
        QCOMPARE(done.count(), 1);
        QTRY_COMPARE(done.count(), 2);
        QVERIFY(settled());
        // Checked again after the queue has emptied: the state refresh in between must not bring a
        // third signal.
        QCOMPARE(done.count(), 2);
    }

    // Without a connected device no answer will arrive to trigger the signal, so both steps emit
    // it before they return.
    void setupDoneAtOnceWhenNothingWasScheduled()
    {
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        setup->prepareForSetup();
        QCOMPARE(done.count(), 1);
        setup->finishSetup();
        QCOMPARE(done.count(), 2);
    }

    void negativeAnswerGivesFailureAndNoSetupDone()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        // The refused request stands in the middle of prepareForSetup(), so other requests are
        // still waiting behind it when the step fails.
        device->refuse("<ResetTracks>", 2);
        QSignalSpy done(setup.get(), &SetupController::setupDone);
        QSignalSpy failed(setup.get(), &SetupController::setupFailed);
        setup->prepareForSetup();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(settled());
        // The controller becomes idle once more after an unrelated refresh. If the failed step
        // were still armed, that would now give a belated setupDone.
        setup->requestAllDeviceState();
        QVERIFY(settled());
        QCOMPARE(done.count(), 0);
    }

    void destroyedControllerLeftRequestsForAFreedOwner()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        setup->pauseTicks();
        setup->prepareForSetup();
        setup->sendScheduledMessages(); // one request awaits its answer
        // The requests were made by the set-up controller but are visible through the record
        // controller, so they lie in a common queue. That is why the destructor has to take its
        // own out.
        QVERIFY(rig->record()->numberOfScheduledMessages() > 0);
        setup.reset();
        // Queued requests and the one already sent must both be gone, since each refers to the
        // controller that has just been destroyed.
        QCOMPARE(rig->record()->numberOfScheduledMessages(), 0);
        QCOMPARE(rig->record()->numberOfActiveMessages(), 0);
        // The answer to the request sent before arrives with no owner left.
        QTRY_VERIFY(device->count("<SetFeature>") >= 1);
        QTest::qWait(50);
        setup = std::make_unique<HeldSetupController>(rig->devices(), rig->measurements());
    }

    // Without a live controller the sensor slots have nothing to start.
    void deviceSensorSlotsSendNothing()
    {
        quint64 a = 0;
        QVERIFY(addDevice(&a));
        OwnedMeasurement measurement(new Measurement(nullptr, 0x54));
        measurement->addDeviceToMeasurement(a);
        LogCapture log;
        setup->startDeviceSensors(measurement.get());
        setup->stopDeviceSensors();
        QCOMPARE(setup->numberOfScheduledMessages(), 0);
        // Each of the two slots logs one line at info level, which makes two, and the queue stays
        // empty.
        QCOMPARE(log.count(QStringLiteral("no live controller"), QtInfoMsg), 2);
    }
};

QUELTO_TEST_CLASS(SetupControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SetupController.moc"
