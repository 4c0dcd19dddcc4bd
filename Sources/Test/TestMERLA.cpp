/*
 * Takes the connected devices through repeated rounds of setup, recording, idle check, upload and
 * track check. run() connects the failure signals once and starts the first round; from there the
 * steps hand over to each other through single-shot timers and upload signals, so none of them
 * blocks the event loop while waiting. The serial sets and activeMeasurement carry the state of
 * one round and are refilled by setupIteration(). Ending the case does not cancel a timer already
 * started, which is why the steps reached by timer or signal first ask hasEnded().
 */
#include "Test/TestMERLA.h"

#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Test/TestController.h"

#include <QJsonObject>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {

constexpr int kMerlaEdition = 1;
// The limit is inclusive: a track with 64 samples counts as complete, one with 63 does not.
constexpr quint32 kMinimumSamples = 64;
// uploadChecked() looks for each of these tracks on every device that reports an upload; a single
// missing one fails the case.
const QList<Track::TrackIDs> kRawAccelerometer{Track::TrackIDs(272), Track::TrackIDs(273), Track::TrackIDs(274)};
// Time a single iteration may take beyond its own delays before the
// watchdog ends the case.
constexpr qint64 kIterationAllowanceMs = 5LL * 60 * 1000;

// A settings number clamped to the range of its member; anything that is
// not a finite number reads as 0.
qint64 clampedNumber(const QJsonValue& value, qint64 low, qint64 high)
{
    // Text, booleans and missing values are no JSON numbers and give 0 here. The limits are
    // compared as doubles before the cast, because converting a double outside the range of qint64
    // is undefined. With limits 0 and 65535, 70000 gives 65535, -3 gives 0 and 12.9 gives 12.
    const double number = value.toDouble(0);
    if (!std::isfinite(number))
        return 0;
    if (number <= double(low))
        return low;
    if (number >= double(high))
        return high;
    return qint64(number);
}

// Lower-case digits without a prefix, so 255 becomes "ff". uploadChecked() also passes this text
// to getTrackIDsForDevice() as the device's key, so the format matters beyond the log.
QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

TestMERLA::TestMERLA(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
    testParts.append(QStringLiteral("Part 1: Setup and start recording"));
    testParts.append(QStringLiteral("Part 2: Upload and check results"));
    bool found = false;
    const QJsonObject settings = readTestSettings(found);
    if (found) {
        // Once a settings file is found, a missing RecordTime reads as 0 and does not keep the
        // default. The clamp keeps larger numbers from wrapping in the cast to quint16.
        sRecordTime = quint16(clampedNumber(settings.value(QStringLiteral("RecordTime")), 0, 65535));
        // Any number other than 0 switches the early stop on. A JSON true is not a number and
        // reads as 0, so the file has to say 1.
        sStopWhileRecording = clampedNumber(settings.value(QStringLiteral("StopWhileRecording")),
                                            std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())
                              != 0;
        // A file without the key repeats the default count: reading it as 0
        // would turn a file meant to change the record time into one run.
        if (settings.contains(QStringLiteral("Iterations")))
            sIterations = qint32(clampedNumber(settings.value(QStringLiteral("Iterations")),
                                               std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    }
    // Every iteration waits for its recording period: the watchdog allows
    // that, and a margin, for each of them.
    const qint64 perIteration =
        qint64(sRecordTime + sStartDelay + sCheckStateDelay + sStateUpdateDelay) * 1000 + kIterationAllowanceMs;
    // The count is one higher than sIterations because nextIteration() still starts a round when
    // it finds 1: a setting of 2 means three rounds and three times the allowance. Zero and
    // negative settings still run one round.
    setWatchdogTime(qMax<qint64>(1, qint64(qMax(sIterations, 0)) + 1) * perIteration);
}

void TestMERLA::line(const QString& text)
{
    TestCase* log = logger->log();
    log->logAndDebug(text);
    log->endLine();
}

bool TestMERLA::checkPreconditions()
{
    startLogPreconditions();
    DeviceManager* devices = testController ? testController->getDeviceManager() : nullptr;
    // A missing controller or device manager counts as no device. run() uses testController
    // without a null check, so it relies on this having returned true.
    const bool met = devices && !devices->getConnectedDeviceSerials().isEmpty();
    if (met)
        logPreconSuccess();
    else
        logPreconFailed(QStringLiteral(" needs at least one connected device"));
    endLogPreconditions();
    return met;
}

void TestMERLA::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    // These connections are made here and not in setupIteration(), which runs once per round and
    // would add another call per signal each time. They also have to exist before the first setup,
    // or a failure during it would go unnoticed.
    if (SetupController* setup = testController->getSetupController())
        connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    if (DeviceManager* devices = testController->getDeviceManager())
        connect(devices, &DeviceManager::deviceDisconnected, this, &TestMERLA::deviceDisconnected);
    if (RecordController* record = testController->getRecordController())
        connect(record, &RecordController::recordingActionFailed, this, qOverload<qulonglong>(&TestCase::PartFailed));
    setupIteration();
}

void TestMERLA::setupIteration()
{
    if (hasEnded())
        return;
    // The previous round left the step at 2, so it is set back for each new one.
    currentTestStep = 1;
    MeasurementController* measurements = testController->getMeasurementController();
    SetupController* setup = testController->getSetupController();
    KitModel* kits = testController->getKitsModel();
    Measurement* m = measurements ? measurements->generateMeasurementOnHost() : nullptr;
    if (!m || !setup || !kits) {
        PartFailed();
        return;
    }
    activeMeasurement = m;
    m->setLabel(QStringLiteral("TestMERLA Testcase"));
    m->setMeasurementType(kMerlaEdition);
    m->saveToDisk();
    measurements->addMeasurementOnHostToList(m);
    // The kit model is given only the id, not the object, so this call stays behind the one that
    // adds the measurement to the host list.
    kits->addAllOnlineKitsToMeasurement(m->getId());

    // The timers below count from about this moment too. With a start delay of 10 and a record
    // time of 60, recording runs from second 10 to second 70, and the state request follows
    // sCheckStateDelay seconds after that.
    const QDateTime start = QDateTime::currentDateTime().addMSecs(seconds(sStartDelay));
    const QDateTime stop = start.addMSecs(seconds(sRecordTime));
    m->setStartTime(start);
    m->setStopTime(stop);
    line(QStringLiteral("=============================="));
    line(QStringLiteral("Iteration: ") + QString::number(sIterations));
    line(QStringLiteral("=============================="));
    line(QStringLiteral("Test MERLA, measurement start: ") + start.toString() + QStringLiteral(",stop: ")
         + stop.toString());
    line(QStringLiteral("=============================="));

    // Raw data recording on: the upload check below reads the raw
    // accelerometer tracks, which a device records only when asked to.
    setup->setupMERLA(m, sWipeDevices, true, true, true, false);
    // Only the first round passes the configured wipe flag to the setup; later rounds pass false.
    sWipeDevices = false;
    // Saved a second time because the kits, the times and the setup came after the first save.
    m->saveToDisk();

    // The sets start equal but shrink differently: checkIdle() removes idle devices,
    // uploadChecked() removes uploaded ones, and kitDevices stays whole so that a disconnect is
    // recognised throughout the round.
    ExpectedUploadSerials.clear();
    ExpectedIdleDevices.clear();
    kitDevices.clear();
    for (quint64 id : m->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerlaKit*>(m->getKit(id));
        if (!kit)
            continue;
        for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
            // A serial of 0 stands for no device in that place of the kit; keeping it would make
            // the idle check wait for a device that cannot be found.
            if (serial == 0)
                continue;
            ExpectedUploadSerials.insert(serial);
            ExpectedIdleDevices.insert(serial);
            kitDevices.insert(serial);
        }
    }

    // The states are requested first and judged sStateUpdateDelay seconds later, which gives the
    // answers time to arrive. Judging at once would use states from before the request.
    const int afterRecording = seconds(sRecordTime + sStartDelay + sCheckStateDelay);
    QTimer::singleShot(afterRecording, this, [this, setup] {
        if (!hasEnded())
            setup->requestAllDeviceState();
    });
    QTimer::singleShot(afterRecording + seconds(sStateUpdateDelay), this, &TestMERLA::checkIdle);
    if (sStopWhileRecording) {
        // The measurement may be deleted before the timer fires; the guarded pointer then reads as
        // null and the stop is skipped.
        QPointer<Measurement> recorded = m;
        // The stop comes halfway through the recording, in whole seconds: a record time of 15 and
        // a start delay of 10 give 7 + 10 = 17 seconds.
        QTimer::singleShot(seconds(sRecordTime / 2 + sStartDelay), this, [this, setup, recorded] {
            if (hasEnded() || !recorded)
                return;
            // stopMERLARecording stops only kits whose copy in the measurement
            // is running, and only a kit model showing the measurement moves
            // its copies on; the case's own measurement is shown by none, so
            // nothing stopped. Its kits are stopped here; devices already idle
            // are left alone.
            for (Kit* kit : recorded->getKitList()) {
                if (qobject_cast<MerlaKit*>(kit))
                    setup->stopMERLAKit(kit);
            }
        });
    }
}

void TestMERLA::checkIdle()
{
    if (hasEnded())
        return;
    line(QStringLiteral(" current time is: ") + QDateTime::currentDateTime().toString());
    line(QStringLiteral(" checking whether all devices are idle after measurement time."));
    DeviceManager* devices = testController->getDeviceManager();
    // The loop walks over a copy because it removes serials from the member set on the way.
    const QSet<quint64> expected = ExpectedIdleDevices;
    for (quint64 serial : expected) {
        QueltoteDevice* device = devices ? devices->getDeviceBySerial(serial) : nullptr;
        // A device the registry does not know counts as not connected.
        const int state = device ? int(device->getState()) : int(QueltoteDevice::STATE_NOT_CONNECTED);
        line(QStringLiteral("State of device ") + hex(serial) + QStringLiteral(" after record period: ")
             + QString::number(state));
        if (state == QueltoteDevice::STATE_IDLE)
            ExpectedIdleDevices.remove(serial);
    }
    // What is left are the devices in any state but idle, including those not connected. One of
    // them is enough to end the case without an upload.
    if (!ExpectedIdleDevices.isEmpty()) {
        overallResult = RESULT_FAIL;
        line(QStringLiteral("Devices not idle after recording period: ") + QString::number(ExpectedIdleDevices.size()));
        testEnd();
        return;
    }
    if (sDoUpload) {
        line(QStringLiteral("Start Upload in: ") + QString::number(sUploadDelay) + QStringLiteral(" ms "));
        // This delay is already in milliseconds, unlike the others, which go through seconds().
        QTimer::singleShot(sUploadDelay, this, &TestMERLA::startUpload);
    } else {
        line(QStringLiteral("Skip upload, next iteration. "));
        nextIteration();
    }
}

void TestMERLA::startUpload()
{
    if (hasEnded())
        return;
    currentTestStep = 2;
    logPartStarted();
    UploadController* upload = testController->getUploadController();
    if (!upload || !activeMeasurement) {
        PartFailed();
        return;
    }
    // startUpload() runs once per round on the same controller. Without the unique connections the
    // third round would handle each signal three times. Both are made before the upload starts, so
    // an early signal is not lost.
    connect(upload, &UploadController::uploadAborted, this, qOverload<qulonglong>(&TestCase::PartFailed),
            Qt::UniqueConnection);
    connect(upload, &UploadController::uploadDone, this, &TestMERLA::uploadChecked, Qt::UniqueConnection);
    measureUploadTime.start();
    upload->uploadMerlaMeasurement(activeMeasurement, true);
    line(QStringLiteral("updload started. "));
    // The last iteration's upload is checked like every other before the
    // case passes; the end follows from the check (nextIteration).
}

void TestMERLA::uploadChecked(qulonglong deviceSerial, qulonglong measurementId)
{
    // The controller's signal also reports other measurements, including those of earlier rounds;
    // they must not shrink this round's set.
    if (hasEnded() || !activeMeasurement || measurementId != activeMeasurement->getId())
        return;
    ExpectedUploadSerials.remove(deviceSerial);
    Measurement* m = activeMeasurement;
    nrOfTracks = quint16(m->getTrackIDsForDevice(hex(deviceSerial)).size());
    line(QStringLiteral("Measurement uploaded: ") + QString::number(measurementId));
    line(QString());
    line(QStringLiteral("=============================="));
    line(QStringLiteral("Device: << ") + hex(deviceSerial));
    line(QStringLiteral("=============================="));
    line(QStringLiteral("tracks:   ") + QString::number(nrOfTracks));
    line(QStringLiteral("=============================="));

    bool allPassed = true;
    // The loop goes on after a missing or short track, so the log shows the state of all three
    // before the case fails.
    for (Track::TrackIDs id : kRawAccelerometer) {
        const QString label = Track::LabelFromId(id) + QStringLiteral(",") + QString::number(int(id));
        if (!m->getDeviceTrack(deviceSerial, id)) {
            line(QStringLiteral("track Missing from Tracklist: ") + label);
            allPassed = false;
            continue;
        }
        const quint32 count = m->getNumberOfSamples(deviceSerial, id);
        const bool complete = count >= kMinimumSamples;
        line(
            (complete ? QStringLiteral("track present and complete:") : QStringLiteral("track has too little samples:"))
            + label + QStringLiteral(" expected / got: ") + QString::number(kMinimumSamples) + QStringLiteral("/")
            + QString::number(count));
        allPassed = allPassed && complete;
    }
    line(QStringLiteral("=============================="));
    line(QString());
    line(QStringLiteral("=Messages:===================="));
    line(QStringLiteral("success  = ") + QString::number(testController->getSuccess()));
    line(QStringLiteral("fail     = ") + QString::number(testController->getFail()));
    line(QStringLiteral("tAverage = ") + QString::number(testController->getTAverage()));
    line(QStringLiteral("kB/s Average = ") + QString::number(testController->getKbpsAverage()));
    if (!allPassed) {
        overallResult = RESULT_FAIL;
        testEnd();
        return;
    }
    // This pass is provisional: a later device, round or disconnect can still turn it into a fail.
    // The round moves on only when the last expected device has reported.
    overallResult = RESULT_PASS;
    if (ExpectedUploadSerials.isEmpty())
        nextIteration();
}

void TestMERLA::nextIteration()
{
    // The value before the decrement decides: starting from 2, the calls see 2, 1 and 0, and the
    // third one ends the case after three rounds. The check against the minimum prevents a signed
    // overflow.
    const qint32 previous = sIterations;
    if (sIterations > std::numeric_limits<qint32>::min())
        --sIterations;
    if (previous < 1) {
        testEnd();
        return;
    }
    if (sDoUpload) {
        line(QString());
        line(QStringLiteral("=============================="));
        // The time runs from startUpload() to here, so it includes the track checks of all
        // devices, not just the transfer.
        line(QStringLiteral("Upload took ") + QString::number(measureUploadTime.elapsed()) + QStringLiteral(" ms ."));
        line(QStringLiteral("=============================="));
        line(QString());
    }
    // This does not nest deeper with each round, since setupIteration() returns once its timers
    // are set.
    setupIteration();
}

void TestMERLA::deviceDisconnected(qulonglong deviceSerial)
{
    // Only the kits' own devices matter; another device going away does not
    // touch this workflow.
    if (hasEnded() || !kitDevices.contains(deviceSerial))
        return;
    line(QString());
    line(QStringLiteral("=============================="));
    line(QStringLiteral("Device: << ") + hex(deviceSerial) + QStringLiteral(" Disconnected, Test Failed!"));
    line(QStringLiteral("=============================="));
    // A device that has already been uploaded and checked still fails the case here, because
    // kitDevices is not reduced during a round. The result is set before testEnd() and replaces an
    // earlier provisional pass.
    overallResult = RESULT_FAIL;
    testEnd();
}
