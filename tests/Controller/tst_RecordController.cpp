// Starting and stopping recording on every connected device, against
// simulated devices on in-process links of the real interface manager.
#include "support/TryTimeouts.h"
#include "Communication/Messages/Message.h"
#include "Communication/Messages/Queries.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "NotificationHub.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The helper and the pseudo-terminal test take serials from here by post-increment, so the first
// device gets 0x7100 and no value is handed out twice in a run. Requests and states kept under one
// serial then cannot leak into another test's checks.
quint64 nextSerial = 0x7100;

// The tags come back in the order the device received them. "<GetSerial>" is left out because the
// link sends it on its own to identify the device, and exact list comparisons would otherwise
// depend on that traffic.
QList<QByteArray> tagsSeen(const SimulatedDevice& device)
{
    QList<QByteArray> tags;
    for (const SimulatedDevice::Request& r : device.requests()) {
        if (r.tag != "<GetSerial>")
            tags << r.tag;
    }
    return tags;
}

// Picks the texts of those progress calls whose second argument matches the wanted value, in the
// order they were emitted. An unmatched value gives an empty list.
QStringList progressTexts(const QSignalSpy& spy, double progress)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy) {
        // qFuzzyCompare measures a relative difference, which is useless near zero. Adding 2 to
        // both sides keeps them away from it: a progress of 0 is compared as 2, and the refusal
        // value -1 as 1.
        if (qFuzzyCompare(call.at(1).toDouble() + 2, progress + 2))
            texts << call.at(0).toString();
    }
    return texts;
}

} // namespace

// The rig is borrowed from its singleton and shared by the tests, while cleanup() resets it after
// each one. startWithoutDevicesCreatesAnEmptyMeasurement depends on this, as it needs a rig with
// no device left online.
class RecordControllerTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;

    // The serial is written before anything can fail, so it is set even when null is returned.
    // Null means that the rig gave no device or that it did not come online within five seconds,
    // so callers check the pointer before using it.
    SimulatedDevice* addDevice(quint64* serial)
    {
        *serial = nextSerial++;
        SimulatedDevice* device = rig->addDevice(*serial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(*serial); }, 5000))
            return nullptr;
        // Let the link's own identification traffic settle first.
        QCoreApplication::processEvents();
        return device;
    }

private slots:
    void initTestCase()
    {
        freshSession();
        // The edition is written before the rig is asked for, so that a rig built by this call
        // already finds it.
        writeRawSetting("selectedApp", 2);
        rig = &ControllerRig::instance();
    }
    void cleanup()
    {
        // The reset comes first, so that storage work it may still hand over is finished by the
        // drain before the next test begins.
        rig->reset();
        drainStorageThreads();
    }

    void startWithTwoIdleDevices()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        SimulatedDevice* devB = addDevice(&b);
        QVERIFY(devA && devB);
        RecordController* record = rig->record();
        // The spies have to be connected before startRecording(), since generatedNewMeasurement is
        // emitted inside that call and a later spy would miss it.
        QSignalSpy generated(record, &RecordController::generatedNewMeasurement);
        QSignalSpy started(record, &RecordController::recordingStarted);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressRecord);

        record->startRecording();
        QCOMPARE(generated.count(), 1);
        const quint64 id = generated.at(0).at(0).toULongLong();
        QCOMPARE(record->getLastMeasurementId(), id);
        // One text per device is reported during the call itself, before either has answered. The
        // trailing space is part of the expected text.
        QCOMPARE(progressTexts(progress, 0.1), (QStringList{"Start recording ", "Start recording "}));
        QTRY_COMPARE(started.count(), 2);
        // The measurement id has to arrive before the feature that starts recording. The five
        // queries after it fetch the new state, and recordingStarted follows from the state
        // answer. Because the whole list is compared, an extra or repeated request also fails the
        // test.
        const QList<QByteArray> expected{"<SetMeasID>", "<SetFeature>",    "<GetLastAddr>", "<GetIsCharging>",
                                         "<GetState>",  "<GetBatVoltage>", "<GetFeatures>"};
        QTRY_COMPARE(tagsSeen(*devA), expected);
        QTRY_COMPARE(tagsSeen(*devB), expected);
        QCOMPARE(devA->measurementId, id);
        QCOMPARE(devB->state, quint8(4));
        Measurement* measurement = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(measurement);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), (QList<quint64>{a, b}));
        // The serial appears in hexadecimal without prefix or padding, so 0x7100 is shown as
        // "7100".
        QCOMPARE(progressTexts(progress, 1),
                 (QStringList{QStringLiteral("Device: %1 is sampling.").arg(QString::number(a, 16)),
                              QStringLiteral("Device: %1 is sampling.").arg(QString::number(b, 16))}));
    }

    void startRefusedWhileADeviceRecords()
    {
        quint64 a = 0, b = 0;
        SimulatedDevice* devA = addDevice(&a);
        QVERIFY(devA && addDevice(&b));
        // Only the device manager is told that b is running; the simulated device itself stays
        // idle. The refusal therefore rests on the manager's stored state and needs no query to
        // the device.
        rig->devices()->updateDeviceState(b, QueltoteDevice::STATE_RUNNING);
        // Both counts are taken just before the start and compared afterwards, so the test does
        // not depend on what connecting sent or on measurements already on the host.
        const int before = tagsSeen(*devA).size();
        const int measurements = rig->measurements()->getMeasurementsOnHost().size();
        RecordController* record = rig->record();
        QSignalSpy generated(record, &RecordController::generatedNewMeasurement);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressRecord);
        record->startRecording();
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progressTexts(progress, -1),
                 QStringList{"A connected sensor is already recording, please stop it first."});
        QCOMPARE(generated.count(), 0);
        QCOMPARE(rig->measurements()->getMeasurementsOnHost().size(), measurements);
        // An empty queue together with the unchanged request count shows that the other, idle
        // device was neither sent a start nor left with one waiting.
        QVERIFY(record->scheduledMessages(a).isEmpty());
        QCOMPARE(tagsSeen(*devA).size(), before);
    }

    // Having no device is not a reason to refuse: the measurement is still created and announced,
    // only with an empty serial list.
    void startWithoutDevicesCreatesAnEmptyMeasurement()
    {
        RecordController* record = rig->record();
        QSignalSpy generated(record, &RecordController::generatedNewMeasurement);
        record->startRecording();
        QCOMPARE(generated.count(), 1);
        Measurement* measurement = rig->measurements()->getMeasurementOnHostById(generated.at(0).at(0).toULongLong());
        QVERIFY(measurement);
        QVERIFY(measurement->getDeviceSerialsInMeasurement().isEmpty());
    }

    // End to end: two devices behind pseudo-terminals, found by the port
    // scan and opened as USB links. It runs before any test that leaves a
    // stop's delayed state refresh pending.
    void startAndStopOverTwoPseudoTerminals()
    {
        const quint64 a = nextSerial++;
        const quint64 b = nextSerial++;
        SimulatedDevice* devA = rig->addUsbDevice(a);
        SimulatedDevice* devB = rig->addUsbDevice(b);
        QVERIFY(devA && devB);
        // Both links must be up before the counters are cleared below. Otherwise identification
        // requests would arrive afterwards and spoil the checks on the first tags and the first
        // "<SetFeature>".
        QTRY_VERIFY(rig->devices()->getDeviceOnline(a) && rig->devices()->getDeviceOnline(b));
        QCoreApplication::processEvents();
        devA->clearCounters();
        devB->clearCounters();
        RecordController* record = rig->record();
        QSignalSpy generated(record, &RecordController::generatedNewMeasurement);
        QSignalSpy started(record, &RecordController::recordingStarted);
        QSignalSpy stopped(record, &RecordController::recordingStopped);

        record->startRecording();
        QCOMPARE(generated.count(), 1);
        const quint64 id = generated.at(0).at(0).toULongLong();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
        // The two links answer independently, so the order of the signals is not fixed and the
        // serials are compared as sets.
        QCOMPARE(QSet<quint64>({started.at(0).at(0).toULongLong(), started.at(1).at(0).toULongLong()}),
                 QSet<quint64>({a, b}));
        for (SimulatedDevice* device : {devA, devB}) {
            // Only the first two tags have a checked position here. The state queries may still be
            // under way when the second signal arrives, so one of them is merely looked for.
            QCOMPARE(tagsSeen(*device).mid(0, 2), (QList<QByteArray>{"<SetMeasID>", "<SetFeature>"}));
            QVERIFY(tagsSeen(*device).contains("<GetState>"));
            QCOMPARE(device->requests("<SetFeature>").first().payload, QByteArray("\x06\x01", 2));
            QCOMPARE(device->measurementId, id);
            QCOMPARE(device->state, quint8(4));
        }
        Measurement* measurement = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(measurement);
        QCOMPARE(measurement->getDeviceSerialsInMeasurement(), (QList<quint64>{a, b}));
        // Saved with both serials and both Bluetooth identifications.
        Measurement saved(nullptr, id);
        // A second object with the same id is filled from disk, so these checks see what was
        // stored and not what the live measurement holds in memory.
        QVERIFY(saved.loadSelfFromDisk());
        QCOMPARE(saved.getDeviceSerialsInMeasurement(), (QList<quint64>{a, b}));
        for (quint64 serial : {a, b}) {
            const QString identification = rig->devices()->getDeviceBySerial(serial)->getBtIdentificationString();
            QVERIFY(saved.getBtIdentificationsInMeasurement().contains(identification));
        }

        QElapsedTimer clock;
        clock.start();
        record->stopRecording();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 2, 10000);
        QVERIFY(clock.elapsed() >= 700); // the states are asked a second later
        for (SimulatedDevice* device : {devA, devB}) {
            // The payload is the feature index 6 and its new value. The explicit length 2 is
            // needed because a plain C string would end at the zero byte and give one byte only.
            QCOMPARE(device->requests("<SetFeature>").last().payload, QByteArray("\x06\x00", 2));
            QCOMPARE(device->state, quint8(2));
        }
    }

    void stopDropsTheQueueAndAsksTheStateLater()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->state = 4;
        // Bit 6 is the feature that a stop clears, so together with state 4 the device looks as it
        // does during a recording.
        device->features = 1ULL << 6;
        rig->first()->pauseTicks(); // its requests stay queued
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig->first()->scheduleMessage(new GetBatVoltage(a)));
        RecordController* record = rig->record();
        QSignalSpy stopped(record, &RecordController::recordingStopped);
        record->stopRecording();
        // Three battery queries were queued through another controller and one stop was added, yet
        // a single message is left and it belongs to the record controller. The check runs before
        // the event loop can send it.
        QCOMPARE(record->scheduledMessages(a).size(), 1);
        QCOMPARE(record->scheduledMessages(a).first()->getController(), static_cast<AppController*>(record));
        QTRY_COMPARE(tagsSeen(*device), QList<QByteArray>{"<SetFeature>"});
        QCOMPARE(device->state, quint8(2));
        // The device has already stopped, but the signal waits for the later state answer and does
        // not follow from the answer to "<SetFeature>".
        QVERIFY(stopped.isEmpty());
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
        QVERIFY(clock.elapsed() >= 700);
        QCOMPARE(tagsSeen(*device).mid(1, 3), (QList<QByteArray>{"<GetLastAddr>", "<GetIsCharging>", "<GetState>"}));
    }

    // An empty text means that no progress message is expected, which is the case for a device
    // waiting to record: it counts as neither started nor stopped.
    void stateReports_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("startedCount");
        QTest::addColumn<int>("stoppedCount");
        // clang-format off
        QTest::newRow("running") << int(QueltoteDevice::STATE_RUNNING) << "Device: ab is sampling." << 1 << 0;
        QTest::newRow("idle") << int(QueltoteDevice::STATE_IDLE) << "Device: ab is stopped." << 0 << 1;
        QTest::newRow("waiting") << int(QueltoteDevice::STATE_WAIT_RECORD) << "" << 0 << 0;
        // clang-format on
    }
    void stateReports()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(int, startedCount);
        QFETCH(int, stoppedCount);
        RecordController* record = rig->record();
        QSignalSpy started(record, &RecordController::recordingStarted);
        QSignalSpy stopped(record, &RecordController::recordingStopped);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressRecord);
        // The report is handed in directly for a serial that no connected device has, so the
        // signals depend only on the state passed.
        record->gotDeviceState(0xab, QueltoteDevice::DeviceState(state));
        QCOMPARE(started.count(), startedCount);
        QCOMPARE(stopped.count(), stoppedCount);
        QCOMPARE(progressTexts(progress, 1), text.isEmpty() ? QStringList() : QStringList{text});
    }

    void failedOrAbortedRequestReportsTheSerial()
    {
        quint64 a = 0;
        SimulatedDevice* device = addDevice(&a);
        QVERIFY(device);
        device->refuse("<SetFeature>", 2);
        RecordController* record = rig->record();
        QSignalSpy failed(record, &RecordController::recordingActionFailed);
        record->stopRecording();
        // The refusal fails the request, and its disposal unfinished aborts it.
        QTRY_COMPARE(failed.count(), 2);
        QCOMPARE(failed.at(0).at(0).toULongLong(), a);
        QCOMPARE(failed.at(1).at(0).toULongLong(), a);

        // A silent device leaves the request unanswered, so it is still active when the link is
        // cut. Waiting for one active message makes sure that the disconnect hits a request
        // already sent. That adds a single abort to the two earlier reports, hence three.
        device->setSilent(true);
        record->stopRecording();
        QTRY_COMPARE(record->activeMessages(a).size(), 1);
        QVERIFY(rig->disconnect(a));
        QTRY_COMPARE(failed.count(), 3);
        QCOMPARE(failed.at(2).at(0).toULongLong(), a);
    }
};

QUELTO_TEST_CLASS(RecordControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_RecordController.moc"
