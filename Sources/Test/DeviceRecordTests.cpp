/*
 * Runs three cases that set devices up, record or sample, and check the outcome, driven by the
 * signals of the set-up, record, upload and measurement controllers. A part connects to the
 * signals that can end it, starts its operation, and the signal that arrives leads to the next
 * part or fails the case. These connections are kept in lists or handles that testEnd cuts, so
 * that late signals do not move an ended case on. The last case also compares the uploaded sample
 * counts with the recording time and then erases its measurement, if need be after the case itself
 * has ended.
 */
#include "Test/DeviceRecordTests.h"

#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Test/TestController.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QPointer>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A settings value as a 32-bit integer: 0 when missing or no number, the
// nearest end of the range when out of it.
qint32 settingInt(const QJsonObject& settings, const char* key)
{
    const double value = settings.value(QLatin1String(key)).toDouble(0);
    if (!std::isfinite(value))
        return 0;
    // Converting a double outside the qint32 range is undefined in C++, so both ends are handled
    // before the cast. In between, the cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
    if (value <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    if (value >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return qint32(value);
}

// The set-up operations take 16-bit unsigned values.
quint16 asU16(qint32 value)
{
    // A plain cast would wrap, turning 70000 into 4464; the bound gives 65535 instead, and -5
    // gives 0.
    return quint16(qBound(0, value, 65535));
}

} // namespace

// ---- several recordings -----------------------------------------------------------------

TestMultipleRecords::TestMultipleRecords(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Prepare for setup") << QStringLiteral("Part 2: Add tracks")
              << QStringLiteral("Part 3: Start recording") << QStringLiteral("Part 4: Get Device State")
              << QStringLiteral("Part 5: Start recording, must fail") << QStringLiteral("Part 6: Get Device State");
}

bool TestMultipleRecords::checkPreconditions()
{
    return checkDevicePrecondition(true);
}

// Parts share signals, so each must stop listening before the next begins: setupDone ends part 1
// as well as part 2, and a connection left from part 1 would enter part 2 again when its set-up is
// done.
void TestMultipleRecords::dropPartReactions()
{
    for (const QMetaObject::Connection& connection : qAsConst(partReactions))
        disconnect(connection);
    partReactions.clear();
}

void TestMultipleRecords::run()
{
    DeviceTestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    enterPart(1);
}

// Steps through the parts: each one connects its outcomes, starts one operation and returns, and
// the success signal calls this method with the next number. The connections come before the
// operation, so an outcome reported from within the call is not lost.
void TestMultipleRecords::enterPart(int part)
{
    SetupController* setup = testController->getSetupController();
    RecordController* record = testController->getRecordController();
    // Parts 1 and 2 need only the set-up controller; from part 3 on the record controller must
    // exist as well.
    if (!setup || (part >= 3 && !record)) {
        PartFailed();
        return;
    }
    dropPartReactions();
    // Part 6 follows the refusal without part lines of its own.
    if (part > 1 && part < 6) {
        // Getting here means the previous part succeeded, so its success is logged while
        // currentTestStep still holds that part's number; only then does the number move on.
        logPartSuccess();
        currentTestStep = quint16(part);
        logPartStarted();
    }
    currentTestStep = quint16(part);
    switch (part) {
    case 1:
        partReactions << connect(setup, &SetupController::setupDone, this, [this] { enterPart(2); })
                      << connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
        setup->prepareForSetup();
        break;
    case 2:
        partReactions << connect(setup, &SetupController::setupDone, this, [this] { enterPart(3); })
                      << connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
        // The setupDone awaited here answers finishSetup, so the frequency and the tracks have to
        // be set before that call.
        setup->setBaseFrequency(100);
        setup->addRawAccelTracks(0);
        setup->addRawGyroTracks(0);
        setup->finishSetup();
        break;
    case 3:
        partReactions << connect(record, &RecordController::recordingStarted, this, [this] { enterPart(4); })
                      << connect(record, &RecordController::recordingActionFailed, this,
                                 qOverload<qulonglong>(&TestCase::PartFailed));
        record->startRecording();
        break;
    case 4: {
        // Success is taken from the set-up controller becoming idle, not from a reply to the
        // request itself, so checkPartFour has to look at the aborted and failed counts to tell a
        // good end from a bad one.
        partReactions << connect(setup, &AppController::isIdle, this, &TestMultipleRecords::checkPartFour)
                      << connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
        // Asked afresh in each part that addresses a device, as it may have gone since the
        // preconditions were checked; first() must not be called on an empty list.
        const QList<quint64> devices = connectedDevices();
        if (devices.isEmpty()) {
            PartFailed();
            return;
        }
        setup->requestDeviceState(devices.first());
        break;
    }
    case 5: {
        const QList<quint64> devices = connectedDevices();
        if (devices.isEmpty()) {
            PartFailed();
            return;
        }
        auto* request = new SetFeature(devices.first(), INDEX_FEATURE_RECORD, true);
        // A recording device must refuse a second start.
        partReactions << connect(request, &Message::messageDone, this, qOverload<qulonglong>(&TestCase::PartFailed))
                      << connect(request, &Message::messageFailed, this, [this] { enterPart(6); });
        schedule(request);
        break;
    }
    case 6: {
        const QList<quint64> devices = connectedDevices();
        if (devices.isEmpty()) {
            PartFailed();
            return;
        }
        // After the refused start a plain query shows whether the device still answers; only its
        // reply leads to finalStep and a pass.
        auto* request = new GetFirmware(devices.first());
        partReactions << connect(request, &Message::messageDone, this, &TestMultipleRecords::finalStep)
                      << connect(request, &Message::messageFailed, this, qOverload<qulonglong>(&TestCase::PartFailed));
        schedule(request);
        break;
    }
    default:
        break;
    }
}

void TestMultipleRecords::checkPartFour()
{
    SetupController* setup = testController->getSetupController();
    if (setup->getMessagesAborted() > 0 || setup->getMessagesFailed() > 0) {
        PartFailed();
        return;
    }
    enterPart(5);
}

void TestMultipleRecords::testEnd()
{
    // Otherwise a late signal of the current part could enter the next part of a case that has
    // ended.
    dropPartReactions();
    DeviceTestCase::testEnd();
}

void TestMultipleRecords::finalStep()
{
    overallResult = RESULT_PASS;
    testEnd();
}

// ---- current values --------------------------------------------------------------------

TestGetCurrentValues::TestGetCurrentValues(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Enable Recording, Upload 1000 Current Values");
}

bool TestGetCurrentValues::checkPreconditions()
{
    return checkDevicePrecondition();
}

void TestGetCurrentValues::run()
{
    DeviceTestCase::run();
    currentTestStep = 1;
    overallResult = RESULT_RUNNING;
    SetupController* setup = testController->getSetupController();
    if (!setup) {
        PartFailed();
        return;
    }
    // Stays connected for the whole case, so a set-up failure reported during part two fails it as
    // well.
    reactions << connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    setup->setBaseFrequency(1000);
    setup->setPowerManager(1);
    for (quint64 serial : connectedDevices()) {
        auto* request = new SetFeature(serial, INDEX_FEATURE_POWER_MANAGER, true);
        // Goes to the set-up controller directly and not through schedule, so it is not counted as
        // outstanding; after a refusal the request still belongs to this method and is deleted
        // here.
        if (!setup->scheduleMessage(request))
            delete request;
    }
    setup->addFrequencyTracks(1);
    setup->addRawGyroTrack(1, 2);
    // The setupDone connection lives until testEnd, so the flag lets only the first report start
    // partTwo; another run would schedule the whole wave again. It sits behind a shared pointer
    // because a lambda cannot change what it captured by copy.
    auto once = std::make_shared<bool>(false);
    reactions << connect(setup, &SetupController::setupDone, this, [this, once] {
        if (*once)
            return;
        *once = true;
        partTwo();
    });
    setup->finishSetup();
}

void TestGetCurrentValues::partTwo()
{
    // Connects before scheduling, since schedule deletes a request that is refused. An aborted
    // request fails the part just as a failed one does.
    const auto failOn = [this](Message* request) {
        connect(request, &Message::messageFailed, this, qOverload<qulonglong>(&TestCase::PartFailed));
        connect(request, &Message::messageAborted, this, qOverload<qulonglong>(&TestCase::PartFailed));
        schedule(request);
    };
    for (quint64 serial : connectedDevices())
        failOn(new SetFeature(serial, INDEX_FEATURE_SAMPLE, true));
    // Each round asks every device once, so the load alternates between devices, and sampling is
    // switched on before the first round and off after the last. With two devices the wave is 2 +
    // 2000 + 2 = 2004 requests, judged together.
    for (int i = 0; i < 1000; ++i) {
        for (quint64 serial : connectedDevices())
            failOn(new GetCurrentValues(serial, 2));
    }
    for (quint64 serial : connectedDevices())
        failOn(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false));
    onNextIdle([this] { judge(); });
}

void TestGetCurrentValues::judge()
{
    endLine();
    logAndDebug(QStringLiteral("==============================") + statisticsInline());
    // A failed request left from an earlier case also keeps the case from passing.
    overallResult = anyRequestFailed() ? RESULT_FAIL : RESULT_PASS;
    testEnd();
}

void TestGetCurrentValues::testEnd()
{
    // Both ways back into the case are closed: the waiting judge and the set-up signals.
    dropIdleReaction();
    for (const QMetaObject::Connection& connection : qAsConst(reactions))
        disconnect(connection);
    reactions.clear();
    DeviceTestCase::testEnd();
}

// ---- set-up, recording and upload ---------------------------------------------------------

TestSetupRecordUpload::TestSetupRecordUpload(QObject* parent, TestController* controller)
    : DeviceTestCase(parent, controller)
{
    testParts << QStringLiteral("Part 1: Setup") << QStringLiteral("Part 2: Enable Recording, Wait 5 Minutes")
              << QStringLiteral("Part 3: Stop Recording") << QStringLiteral("Part 4: Upload")
              << QStringLiteral("Part 5: Check uploaded Samples");
    // Without stored settings the fields keep their initial values. Once settings are found all
    // five are overwritten, and a key missing there gives 0, not the initial value.
    bool found = false;
    const QJsonObject settings = readTestSettings(found);
    if (found) {
        sRecordTime = settingInt(settings, "RecordTime");
        sSecondsTolerance = settingInt(settings, "SecondsTolerance");
        sSamplingFreq = settingInt(settings, "SamplingFrequency");
        sDownSampleMagneto = settingInt(settings, "DownSampleMagneto");
        sDownSamplePressure = settingInt(settings, "DownSamplePressure");
    }
}

bool TestSetupRecordUpload::checkPreconditions()
{
    return checkDevicePrecondition();
}

void TestSetupRecordUpload::run()
{
    DeviceTestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    SetupController* setup = testController->getSetupController();
    // Checked once for the whole case: the later parts use the record and upload controllers
    // without asking again.
    if (!setup || !testController->getRecordController() || !testController->getUploadController()) {
        PartFailed();
        return;
    }
    reactions << connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    setup->setFeature(INDEX_FEATURE_POWER_MANAGER, false);
    setup->setBaseFrequency(asU16(sSamplingFreq));
    setup->addRawAccelTracks(0);
    setup->addRawGyroTracks(0);
    setup->addRawMagnetoTracks(asU16(sDownSampleMagneto));
    setup->addPressureTracks(asU16(sDownSamplePressure));
    setup->finishSetup();
    // A further setupDone must not start the recording and its timer a second time.
    auto once = std::make_shared<bool>(false);
    reactions << connect(setup, &SetupController::setupDone, this, [this, once] {
        if (*once)
            return;
        *once = true;
        partTwo();
    });
}

void TestSetupRecordUpload::partTwo()
{
    qDebug() << " TestSetupRecordUpload Part 2 starts.";
    logPartSuccess();
    currentTestStep = 2;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // Connected before the start so that the id of the new measurement is not missed; partFour
    // finds the measurement by it. If several are reported, the last one counts.
    reactions << connect(record, &RecordController::generatedNewMeasurement, this,
                         &TestSetupRecordUpload::rememberLastMeasurement)
              << connect(record, &RecordController::recordingActionFailed, this,
                         qOverload<qulonglong>(&TestCase::PartFailed));
    record->startRecording();
    // Widened to 64 bits before multiplying: 300 s gives 300000 ms, while 3000000 s would overflow
    // an int and is held at 2147483647 ms. A negative time becomes 0, so partThree follows as soon
    // as the event loop runs.
    const qint64 ms = qBound<qint64>(0, qint64(sRecordTime) * 1000, std::numeric_limits<int>::max());
    QTimer::singleShot(int(ms), this, &TestSetupRecordUpload::partThree);
}

void TestSetupRecordUpload::rememberLastMeasurement(qulonglong measurementId)
{
    lastMeasurementId = measurementId;
}

void TestSetupRecordUpload::partThree()
{
    // testEnd does not stop the single-shot timer, so a case that ended during the recording time
    // still arrives here and must not go on to the upload.
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 3;
    logPartStarted();
    RecordController* record = testController->getRecordController();
    // The connection cuts itself on the first report, so a further recordingStopped does not begin
    // a second upload.
    stopReaction = connect(record, &RecordController::recordingStopped, this, [this] {
        disconnect(stopReaction);
        partFour();
    });
    record->stopRecording();
}

void TestSetupRecordUpload::partFour()
{
    logPartSuccess();
    currentTestStep = 4;
    logPartStarted();
    Measurement* measurement =
        testController->getMeasurementController()
            ? testController->getMeasurementController()->getMeasurementOnHostById(lastMeasurementId)
            : nullptr;
    if (!measurement) {
        // Recording was refused and no measurement exists to upload.
        logAndDebug(QStringLiteral("No measurement to upload: ") + QString::number(lastMeasurementId));
        endLine();
        PartFailed();
        return;
    }
    // Whichever outcome comes first cuts both connections, so the part is decided once. Both are
    // in place before uploadMeasurement is called below.
    uploadReaction = connect(testController->getUploadController(), &UploadController::uploadDone, this,
                             [this](qulonglong serial, qulonglong id) {
                                 disconnect(uploadReaction);
                                 disconnect(uploadAbortReaction);
                                 partFive(serial, id);
                             });
    // An upload that ends unstored fails the part: waiting on would hang the run.
    uploadAbortReaction =
        connect(testController->getUploadController(), &UploadController::uploadAborted, this,
                [this](qulonglong serial, qulonglong id) {
                    // An aborted upload of another measurement leaves this case waiting for its
                    // own.
                    if (id != lastMeasurementId)
                        return;
                    disconnect(uploadReaction);
                    disconnect(uploadAbortReaction);
                    logAndDebug(QStringLiteral("Upload of device ") + QString::number(serial, 16)
                                + QStringLiteral(" failed: its data could not be uploaded or stored"));
                    endLine();
                    PartFailed();
                });
    testController->getUploadController()->uploadMeasurement(measurement);
}

// The two bounds differ: a shortfall may equal the tolerance, a surplus must stay below it. With
// 30000 expected and a tolerance of 500, counts from 29500 to 30499 are complete and 30500 is not.
bool TestSetupRecordUpload::trackComplete(qint64 actual, qint64 expected, qint64 tolerance)
{
    return actual - expected < tolerance && expected - actual <= tolerance;
}

void TestSetupRecordUpload::checkSamples(quint64 deviceSerial, quint64 measurementId, TrackList* tracks)
{
    const QList<Track*> all = tracks ? tracks->getAllTracks() : QList<Track*>();
    logAndDebug(QStringLiteral("Measurement uploaded: ") + QString::number(measurementId));
    endLine();
    logAndDebug(QStringLiteral("Tracks: ") + QString::number(all.size()));
    endLine();
    // Recording 300 s at 100 Hz gives 30000 expected samples. A track with a factor of 10 should
    // then have 3000, and a tolerance of 5 s becomes 5 * 100 / 10 = 50 samples. The product is
    // formed in 64 bits, where two 32-bit settings cannot overflow.
    const qint64 expectedAll = qint64(sRecordTime) * sSamplingFreq;
    const QString device = QString::number(deviceSerial, 16);
    for (int index = 0; index < all.size(); ++index) {
        Track* track = all.at(index);
        // A null entry counts as incomplete, so it fails the case, and the loop goes on with the
        // remaining tracks.
        if (!track) {
            ++nrOfIncompleteTracks;
            logAndDebug(QStringLiteral(" Track with index ") + QString::number(index) + QStringLiteral(" not found? "));
            endLine();
            continue;
        }
        const int id = int(track->getTrackId());
        qint64 factor = 1;
        // Tracks in these two id ranges are expected to hold fewer samples, by the down-sampling
        // factor also given to the device in run; every other track is held to the full rate.
        if (id >= 304 && id <= 306)
            factor = sDownSampleMagneto;
        else if (id >= 528 && id <= 530)
            factor = sDownSamplePressure;
        // A factor of 0, which a missing setting gives, would divide by zero below, and a negative
        // one would make the expected count negative; both are treated as no down-sampling.
        if (factor <= 0)
            factor = 1;
        const qint64 expected = expectedAll / factor;
        const qint64 tolerance = qint64(sSecondsTolerance) * sSamplingFreq / factor;
        const qint64 actual = qint64(track->getNumberOfSamples());
        const bool complete = trackComplete(actual, expected, tolerance);
        if (complete)
            ++nrOfCompleteTracks;
        else
            ++nrOfIncompleteTracks;
        logAndDebug(QStringLiteral(" Track with index ") + QString::number(index) + QStringLiteral(" for device ")
                    + device
                    + (complete ? QStringLiteral(" correct. Actual number of samples:  ")
                                : QStringLiteral(" incorrect. Actual number of samples:  "))
                    + QString::number(actual) + QStringLiteral(" expected: ") + QString::number(expected)
                    + QStringLiteral("Tolerance: ") + QString::number(tolerance));
        endLine();
    }
}

void TestSetupRecordUpload::partFive(qulonglong deviceSerial, qulonglong measurementId)
{
    logPartSuccess();
    currentTestStep = 5;
    logPartStarted();
    MeasurementController* measurements = testController->getMeasurementController();
    checkSamples(deviceSerial, measurementId,
                 measurements ? measurements->getTrackList(measurementId, deviceSerial) : nullptr);
    endLine();
    logAndDebug(QStringLiteral("=============================="));
    endLine();
    logAndDebug(QStringLiteral("Device: << ") + QString::number(deviceSerial, 16));
    endLine();
    logAndDebug(QStringLiteral("=============================="));
    endLine();
    logAndDebug(QStringLiteral("complete tracks  = ") + QString::number(nrOfCompleteTracks)
                + QStringLiteral("incomplete tracks = ") + QString::number(nrOfIncompleteTracks));
    endLine();
    logAndDebug(QStringLiteral("=Messages:===================="));
    endLine();
    writeStatisticsLines();
    // The track counts alone decide the result; failed requests show up in the statistics above
    // without changing it.
    overallResult = nrOfIncompleteTracks > 0 ? RESULT_FAIL : RESULT_PASS;
    if (Measurement* measurement = measurements ? measurements->getMeasurementOnHostById(lastMeasurementId) : nullptr)
        eraseWhenUploadsEnd(testController->getUploadController(), measurement, deviceSerial);
    testEnd();
}

// Erases the measurement now or once its other uploads have ended. The waiting part does not
// capture the test case, only the upload controller, the ids, the connection list and a guarded
// pointer, so it can finish after the case is gone.
void TestSetupRecordUpload::eraseWhenUploadsEnd(UploadController* upload, Measurement* measurement,
                                                quint64 reportedSerial)
{
    const quint64 id = measurement->getMeasurementID();
    // The device whose upload was just reported may still be listed.
    const auto uploading = [upload, id, reportedSerial] {
        // Active uploads hold the measurement id inside a record and pending ones hold it
        // directly, both keyed by device serial. Pending ones count too, as they would write into
        // the measurement later.
        for (auto it = upload->getActiveUploads().cbegin(); it != upload->getActiveUploads().cend(); ++it) {
            if (it.key() != reportedSerial && it.value().measurementID == id)
                return true;
        }
        for (auto it = upload->getPendingUploads().cbegin(); it != upload->getPendingUploads().cend(); ++it) {
            if (it.key() != reportedSerial && it.value() == id)
                return true;
        }
        return false;
    };
    // Without an upload controller nothing can still be writing, and the short-circuit keeps
    // uploading from using the null pointer.
    if (!upload || !uploading()) {
        measurement->eraseFromDisk();
        return;
    }
    // The case ends with the first device's upload; the uploads of the other
    // devices still write into the measurement and would make its folder
    // again after an erase: it is erased once the last of them ended.
    qCDebug(quTesting) << " Measurement" << id << "is erased once its other uploads end.";
    // Not the member of the same name: partFive calls testEnd next, which empties the member,
    // while these connections must outlast the case. The list is shared so that every queued check
    // sees when it has been emptied.
    auto reactions = std::make_shared<QList<QMetaObject::Connection>>();
    // The connections below vanish with the measurement, which is their context object, but a
    // check already queued on the upload controller does not; the guarded pointer is null by then
    // if the measurement was destroyed.
    QPointer<Measurement> guarded(measurement);
    const auto check = [upload, uploading, reactions, guarded] {
        // Queued: the upload controller updates its lists after the report.
        QMetaObject::invokeMethod(
            upload,
            [uploading, reactions, guarded] {
                // Two uploads ending close together queue two checks, and both may find nothing
                // left uploading. The first erases and empties the list, so the second stops here.
                if (reactions->isEmpty() || uploading())
                    return;
                for (const QMetaObject::Connection& reaction : qAsConst(*reactions))
                    QObject::disconnect(reaction);
                reactions->clear();
                if (guarded)
                    guarded->eraseFromDisk();
            },
            Qt::QueuedConnection);
    };
    *reactions << connect(upload, &UploadController::uploadDone, measurement, check)
               << connect(upload, &UploadController::uploadAborted, measurement, check);
}

void TestSetupRecordUpload::testEnd()
{
    for (const QMetaObject::Connection& connection : qAsConst(reactions))
        disconnect(connection);
    reactions.clear();
    // Disconnecting a handle that was never set, or was cut already, only returns false, so the
    // case can end in any part. The connections that wait to erase the measurement are not among
    // these and stay alive.
    disconnect(stopReaction);
    disconnect(uploadReaction);
    disconnect(uploadAbortReaction);
    DeviceTestCase::testEnd();
}
