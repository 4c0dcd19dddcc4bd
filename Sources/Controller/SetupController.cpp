/*
 * Queues configuration requests for single devices, kits, measurements or the connected devices as
 * a whole, and reports how a setup ended. A setup is a series of calls that fill the queue; arming
 * it afterwards makes setupDone fire once no request of this controller is scheduled or active.
 * With abortOnMessageFailed set, the first failure flushes the rest of the queue and leads to one
 * setupFailed. A timer separately refreshes the device states and skips devices whose last query
 * is still open.
 */
#include "Controller/SetupController.h"

#include "Communication/Messages/Message.h"
#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <atomic>
#include <memory>
#include <QQmlEngine>

namespace {
QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// Reads a setting as one byte. Larger values keep their low eight bits, so 300 becomes 44, and
// text that is not a number gives 0.
quint8 lowByteSetting(const char* key)
{
    return quint8(Helper::getInstance()->getSetting(QString::fromLatin1(key)).toUInt() & 0xFFu);
}
} // namespace

SetupController::SetupController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent)
    : AppController(deviceManager, measurements, parent)
{
    // The step travels in queued connections and to the screens.
    qRegisterMetaType<SetupController::MagnetoCalibration>("SetupController::MagnetoCalibration");
    Helper* helper = Helper::getInstance();
    // Zero, a negative value or unreadable text leaves the periodic refresh off.
    stateRefreshInterval = helper->getSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval")).toInt();
    btleWaitInBurst = lowByteSetting("MERLA/BtleWaitInBurst");
    btleBurstTries = lowByteSetting("MERLA/BtleBurstTries");
    btleWaitBetweenBursts = lowByteSetting("MERLA/BtleWaitBetweenBursts");
    btleTimeoutAfter = lowByteSetting("MERLA/BtleTimeoutAfter");

    // Connected first: it runs before the state request of the same tick.
    connect(&stateRefreshTimer, &QTimer::timeout, this, &SetupController::checkRefreshInterval);
    if (stateRefreshInterval > 0) {
        setStateRefreshEnabled(true);
        stateRefreshTimer.start(stateRefreshInterval);
    }
}

SetupController::~SetupController()
{
    // The base disposes of the requests this controller still owns.
    stateRefreshTimer.stop();
}

void SetupController::registerQmlTypes()
{
    // Uncreatable, so QML can name the enum values but cannot make a controller of its own.
    qmlRegisterUncreatableType<SetupController>("MagnetoCalibrationEnum", 1, 0, "MagnetoCalibration",
                                                QStringLiteral("enumeration only"));
}

// ---- outcome handling --------------------------------------------------------------

void SetupController::messageFailed(qulonglong serial)
{
    // The base handles the failure first. Without abortOnMessageFailed the remaining requests go
    // on and setupDone is merely disarmed; with it the queue is flushed and the setup reported as
    // failed.
    AppController::messageFailed(serial);
    qCDebug(quSetup).noquote() << " SetupController, message " << sender() << " failed.";
    if (!abortOnMessageFailed) {
        setupDoneArmed = false;
        return;
    }
    // A peak of 0 switches off the progress reports in updateNumberOfTasks.
    peakSetupTasks = 0;
    setupDoneArmed = false;
    // Its disposal after this flush would report it once more as aborted.
    if (auto* failedMessage = qobject_cast<Message*>(sender()))
        disconnect(failedMessage, &Message::messageAborted, this, nullptr);
    // Flushing can call back into messageAborted and updateNumberOfTasks. The flag makes both
    // leave early, so one failure gives one setupFailed and no setupDone from the emptied queue.
    flushingAfterFailure = true;
    FlushAllMessages();
    flushingAfterFailure = false;
    reportSetupFailed();
}

// Handles aborts that do not come from the flush in messageFailed. The setup counts as incomplete
// either way, but it is reported as failed only while abortOnMessageFailed is set.
void SetupController::messageAborted(qulonglong serial)
{
    AppController::messageAborted(serial);
    qCDebug(quSetup).noquote() << " SetupController, message " << sender() << " aborted.";
    if (flushingAfterFailure)
        return;
    setupDoneArmed = false;
    if (!abortOnMessageFailed)
        return;
    reportSetupFailed();
}

// Common end of a failed setup: takes back the state of the kits involved, runs the hook and then
// emits the signal.
void SetupController::reportSetupFailed()
{
    // Copied and cleared before anything else is called, so a setup started again from the hook or
    // a receiver begins with an empty list. The guarded pointers turn null if a kit is deleted in
    // the meantime.
    const QList<QPointer<Kit>> kits = initializedKits;
    initializedKits.clear();
    for (const QPointer<Kit>& kit : kits) {
        // Only kits in state 1 go back to 0; a kit that has moved to another state keeps it.
        if (!kit.isNull() && kit->getKitAttribute(Kit::ATTR_KIT_STATE).toInt() == 1)
            kit->setKitState(Kit::ATTR_KIT_STATE, 0);
    }
    setupFailedHook();
    emit setupFailed();
}

// Called as the number of requests changes; it updates the progress and tests whether the setup is
// complete.
void SetupController::updateNumberOfTasks()
{
    AppController::updateNumberOfTasks();
    if (flushingAfterFailure)
        return;
    if (peakSetupTasks > 0) {
        const double scheduled = numberOfScheduledMessages();
        // The share of the peak already worked off: with a peak of 20 and 5 still scheduled, 15 *
        // (1 / 20) gives 0.75.
        const double progress = (double(peakSetupTasks) - scheduled) * (1.0 / double(peakSetupTasks));
        NotificationHub::instance()->sendProgressConfig(tr("Setup in progress"), progress);
    }
    checkSetupDone();
}

// A second way to the completion test, for the moment the controller runs dry.
void SetupController::idleHook()
{
    qCDebug(quSetup).noquote() << "SetupController is idle";
    checkSetupDone();
}

// To be called after the requests are queued. The immediate check covers the case where nothing
// was queued, for instance without a connected device, since no later change of the queue would
// then trigger it.
void SetupController::armSetupDone()
{
    setupDoneArmed = true;
    checkSetupDone();
}

// Looks through the waiting and the sent requests, because a request that awaits its answer is
// unfinished too. Messages that belong to another controller are passed over and do not hold up
// the setup.
bool SetupController::hasPendingOwnRequests()
{
    for (const MessageMap* lists : {&scheduledMessageList, &activeMessageList}) {
        for (auto it = lists->cbegin(); it != lists->cend(); ++it) {
            for (Message* message : it.value()) {
                if (message->getController() == this)
                    return true;
            }
        }
    }
    return false;
}

// Emits setupDone once per arming, however many of its callers find the queue empty.
void SetupController::checkSetupDone()
{
    if (!setupDoneArmed || flushingAfterFailure || hasPendingOwnRequests())
        return;
    // Disarmed before the signal, so a receiver that arms a new setup from its slot does not have
    // that undone here.
    setupDoneArmed = false;
    // The setup succeeded, so a later failure must not reset the state of these kits.
    initializedKits.clear();
    emit setupDone();
}

// Takes the present queue length as the 100 percent mark of the progress, so it belongs after the
// last request of a setup has been queued. An empty queue gives 0, which means no progress
// reports.
void SetupController::takeProgressPeak()
{
    peakSetupTasks = numberOfScheduledMessages();
    NotificationHub::instance()->sendProgressConfig(tr("Setup in progress"), 0);
}

// ---- single devices and kits ---------------------------------------------------------

void SetupController::queryInitialState(quint64 serial)
{
    // The flag stays set after this call, so a failure of a later request also flushes the queue.
    abortOnMessageFailed = true;
    requestDeviceState(serial);
    requestDeviceFirmware(serial);
}

void SetupController::setIdentifyDevice(QString serial, bool enabled)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    qCDebug(quSetup).noquote().nospace() << "set identify of device " << hex(device) << " to " << enabled;
    schedule(new SetFeature(device, INDEX_FEATURE_LED_IDENTIFY, enabled));
}

void SetupController::setTimedIdentifyDevice(QString serial)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    qCDebug(quSetup).noquote().nospace() << "starting timed identify of device " << hex(device);
    schedule(new SetFeature(device, INDEX_FEATURE_TIMED_IDENTIFY, true));
}

// Three requests in this order: switch the feature, store the settings so that the stored state
// includes the switch, then ask for the state so that the host sees the result.
void SetupController::setBluetoothEnabled(QString serial, bool enabled)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    qCDebug(quSetup).noquote().nospace() << "setting bluetooth enable for device " << hex(device) << " to: " << enabled;
    schedule(new SetFeature(device, INDEX_FEATURE_BT_ENABLED, enabled));
    schedule(new StoreSettings(device));
    requestDeviceState(device);
}

void SetupController::setDeviceColor(QString serial, quint32 color)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    // Serial 0 is refused separately from an unknown device, which gives each case its own log
    // line.
    if (device == 0) {
        qCDebug(quSetup).noquote() << "setDeviceColor called with invalid device serial";
        return;
    }
    if (devManager == nullptr || devManager->getDeviceBySerial(device) == nullptr) {
        qCDebug(quSetup).noquote() << "setDeviceColor called with invalid device";
        return;
    }
    // Keeps the lower 24 bits and drops a top byte such as alpha: 0xFFFFFFFF becomes 0xFFFFFF.
    schedule(new SetDeviceColor(device, color & 0xFFFFFFu));
}

// Erases the measurements on one device and reports the outcome through
// measurementsOnDeviceDeleted, with the serial text as the caller gave it. A device that is not
// online is reported as failed at once and nothing is queued.
void SetupController::deleteMeasurementsOnDevice(QString serial)
{
    const quint64 device = Helper::quint64FromHexString(serial);
    if (devManager == nullptr || !devManager->getDeviceOnline(device)) {
        emit measurementsOnDeviceDeleted(serial, false);
        return;
    }
    auto* erase = new DeleteMeasurements(device);
    erase->setRetryTime(10000);
    // One outcome per erase: the answer may arrive from a parse thread while
    // the failure paths run here, whichever comes first is reported.
    auto reported = std::make_shared<std::atomic_bool>(false);
    // The lambda is copied into three connections, and the shared pointer gives the copies one
    // common flag. exchange returns the old value, so only the first caller finds false and emits.
    auto report = [this, serial, reported](bool success) {
        if (!reported->exchange(true))
            emit measurementsOnDeviceDeleted(serial, success);
    };
    connect(erase, &Message::messageDone, this, [report] { report(true); });
    connect(erase, &Message::messageFailed, this, [report] { report(false); });
    connect(erase, &Message::messageAborted, this, [report] { report(false); });
    // A refused request is reported here. If the refusal has already raised one of the signals
    // above, the flag swallows this second report.
    if (!schedule(erase)) {
        report(false);
        return;
    }
    requestDeviceState(device);
}

// Switches the identify light of the kit's devices. Serial 0 is skipped as an empty place in the
// kit, and devices that are not online are left out.
void SetupController::identifyKit(Kit* kit, bool enabled)
{
    if (kit == nullptr || devManager == nullptr)
        return;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        // Written at once: the user is looking for the kit now.
        if (serial == 0 || !devManager->getDeviceOnline(serial))
            continue;
        sendMessageAndListenForAnswer(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, enabled), false);
    }
}

void SetupController::connectKit(Kit* kit)
{
    if (kit == nullptr || devManager == nullptr)
        return;
    // Tries each serial of the kit in turn; the outcome of an attempt is not looked at here.
    for (quint64 serial : kit->getKitDeviceSerials())
        devManager->tryConnectToDevice(serial);
}

void SetupController::disconnectKit(Kit* kit)
{
    if (kit == nullptr || devManager == nullptr)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        devManager->disconnectDevice(serial);
}

// Asks for the state of the devices recorded in the measurement, whether or not they are connected
// at the moment.
void SetupController::requestDevicesState(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement())
        requestDeviceState(serial);
}

// ---- all connected devices -----------------------------------------------------------

template <typename Make>
void SetupController::forEachConnected(Make make)
{
    // Without a device manager nothing is called, so the functions passed in may use devManager
    // without a check of their own.
    if (devManager == nullptr)
        return;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        make(serial);
}

// Brings the connected devices to a known starting point: lights on, recording, sampling and live
// streams off, tracks cleared. It comes before the calls that add tracks.
void SetupController::prepareForSetup()
{
    abortOnMessageFailed = true;
    forEachConnected([this](quint64 serial) {
        schedule(new SetFeature(serial, INDEX_FEATURE_LED_RECORDING, true));
        schedule(new SetFeature(serial, INDEX_FEATURE_LED_SAMPLING, true));
        schedule(new SetFeature(serial, INDEX_FEATURE_LED_ALIVE_BLINK, true));
        schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_LIVE_BT, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false));
        // Queued after recording, sampling and streaming have been switched off, so the track list
        // is cleared once they are told to stop. Tracks added before this call are lost.
        schedule(new ResetTracks(serial));
        schedule(new SetFeature(serial, INDEX_FEATURE_SENSOR_TEST, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_POWER_MANAGER, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_LOW_POWER_MODE, false));
        requestDeviceState(serial);
    });
    // Armed after the loop; armed earlier, the check could find an empty queue and report the
    // setup as done before it began.
    armSetupDone();
}

void SetupController::addFrequencyTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    forEachConnected([this, dsf](quint64 serial) {
        // The measuring feature is switched on ahead of the three tracks that depend on it, which
        // makes four requests per device.
        schedule(new SetFeature(serial, INDEX_FEATURE_FREQ_MEAS, true));
        for (Track::TrackIDs id : {Track::GPIO_FRQ_CH0, Track::GPIO_FRQ_CH1, Track::GPIO_FRQ_CH2})
            schedule(new AddTrack(serial, id, dsf, 1, 0));
    });
}

// Queues one request per axis, so two connected devices give six. Like the other calls that add
// tracks it does not arm setupDone; finishSetup does that once the series is complete.
void SetupController::addRawAccelTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    forEachConnected([this, dsf](quint64 serial) {
        for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            schedule(new AddTrack(serial, id, dsf, 1, 4));
    });
}

// Adds the three axes together; addRawGyroTrack adds a single one with the same settings.
void SetupController::addRawGyroTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    forEachConnected([this, dsf](quint64 serial) {
        for (Track::TrackIDs id : {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
            schedule(new AddTrack(serial, id, dsf, 1, 4));
    });
}

// The axis is 0 for X, 1 for Y and 2 for Z. Other values queue nothing, though
// abortOnMessageFailed has been set by then.
void SetupController::addRawGyroTrack(quint16 dsf, int axis)
{
    abortOnMessageFailed = true;
    // Static, so the lambda below can use the table without capturing it.
    static const Track::TrackIDs axes[] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                           Track::MPU9250_GYR_Z_RAW};
    if (axis < 0 || axis > 2)
        return;
    forEachConnected([this, dsf, axis](quint64 serial) { schedule(new AddTrack(serial, axes[axis], dsf, 1, 4)); });
}

// Works like addRawAccelTracks, with the magnetometer's three axes.
void SetupController::addRawMagnetoTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    forEachConnected([this, dsf](quint64 serial) {
        for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
            schedule(new AddTrack(serial, id, dsf, 1, 4));
    });
}

// Adds three tracks of the same sensor with a common dsf; their last argument is 0, where the raw
// motion tracks pass 4.
void SetupController::addPressureTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    forEachConnected([this, dsf](quint64 serial) {
        for (Track::TrackIDs id : {Track::MS5637_PRESS, Track::MS5637_TEMP, Track::MS5637_ASL})
            schedule(new AddTrack(serial, id, dsf, 1, 0));
    });
}

void SetupController::setBaseFrequency(int bf)
{
    abortOnMessageFailed = true;
    // The value goes to each connected device unchanged; no range is checked here.
    forEachConnected([this, bf](quint64 serial) { schedule(new SetBaseFreq(serial, bf)); });
}

// Last call of a setup series. The store requests go behind the tracks and features queued before,
// so that the devices store the finished configuration.
void SetupController::finishSetup()
{
    abortOnMessageFailed = true;
    qCDebug(quSetup).noquote() << "Finishing Setup";
    forEachConnected([this](quint64 serial) { schedule(new StoreSettings(serial)); });
    // Taken after the store requests so that they count in the peak, and before arming, which may
    // report the setup as done at once.
    takeProgressPeak();
    armSetupDone();
}

void SetupController::deleteAllMeasurements()
{
    abortOnMessageFailed = true;
    // The serial is turned into hex text because the single-device slot parses it back from that.
    // Each device reports its own outcome; there is no combined signal.
    forEachConnected([this](quint64 serial) { deleteMeasurementsOnDevice(hex(serial)); });
}

// Makes the connected devices that belong to no kit in the model stand out by colour and a timed
// identify. The model is asked with lower-case hex without padding, as hex() writes it.
void SetupController::identifyAllUnassignedDevices(KitModel* kitModel)
{
    if (kitModel == nullptr)
        return;
    forEachConnected([this, kitModel](quint64 serial) {
        if (kitModel->contains(hex(serial)))
            return;
        // setDeviceColor cuts this to 0xFFFFFF, full value in each of the three colour bytes.
        setDeviceColor(hex(serial), 0xFFFFFFFFu);
        setTimedIdentifyDevice(hex(serial));
    });
}

// Goes by the last state known to the host, not by a fresh query. Idle and low-battery devices are
// skipped, as is one the manager no longer finds.
void SetupController::stopAllRecordingDevices()
{
    forEachConnected([this](quint64 serial) {
        QueltoteDevice* device = devManager->getDeviceBySerial(serial);
        if (device == nullptr)
            return;
        const QueltoteDevice::DeviceState state = device->getState();
        if (state == QueltoteDevice::STATE_IDLE || state == QueltoteDevice::STATE_LOW_BATTERY)
            return;
        schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
        schedule(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false));
    });
}

// Unlike stopAllRecordingDevices this goes by the measurement's devices and asks whether they are
// online, not what state they are in. An offline device is logged and the others are still
// stopped.
void SetupController::stopRecording(Measurement* measurement)
{
    if (measurement == nullptr || devManager == nullptr)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        QueltoteDevice* device = devManager->getDeviceBySerial(serial);
        if (device != nullptr && device->getOnline()) {
            schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
            schedule(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false));
        } else {
            qCInfo(quData).noquote() << "Device " << hex(serial) << "is not online, can not stop recording of it";
        }
    }
}

// Prepares a measurement and starts its live stream. The order is fixed: the devices get the id
// and the measurement its start time before the stream begins.
void SetupController::startDeviceSensors(Measurement* measurement)
{
    if (measurement == nullptr || liveController == nullptr) {
        qCInfo(quSetup).noquote() << "Sensors not started: no measurement or no live controller";
        return;
    }
    // The stream's header names the measurement the device was given; a
    // device plugged in after the measurement was made would name another.
    const quint64 id = measurement->getMeasurementID();
    forEachConnected([this, id](quint64 serial) { schedule(new SetMeasurementId(serial, id)); });
    // A stream numbers its samples from its start: the live view finds the
    // newest sample from the time passed since then.
    measurement->setStartTime(QueltoHelper::currentDateTime());
    liveController->startLiveStream(measurement);
}

void SetupController::stopDeviceSensors()
{
    // The live controller knows which stream is running, so no measurement has to be named here.
    if (liveController == nullptr) {
        qCInfo(quSetup).noquote() << "Sensors not stopped: no live controller";
        return;
    }
    liveController->stopLiveStream();
}

// ---- edition helpers -----------------------------------------------------------------

void SetupController::commonDeviceInitialization(quint64 serial)
{
    // Queues the feature settings common to the editions for one device. It neither arms setupDone
    // nor changes abortOnMessageFailed; that is left to the caller.
    schedule(new SetFeature(serial, INDEX_FEATURE_LOW_POWER_MODE, false));
    schedule(new SetFeature(serial, INDEX_FEATURE_CHARGE_ANIMATION, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_LED_RECORDING, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_LED_SAMPLING, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_LED_ALIVE_BLINK, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_LED_BT_ACTIVITY, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_IDLE_SHUTDOWN, true));
    schedule(new SetFeature(serial, INDEX_FEATURE_SYNC_ON_START, false));
    schedule(new SetFeature(serial, INDEX_FEATURE_STREAM_TIMEOUT, true));
    // Comes last, so tracks for this device have to be queued after this call or they are cleared
    // again.
    schedule(new ResetTracks(serial));
}

// Passes a track request on to the device and, if the track is visible, also enters it in the host
// measurement so that both sides list it. Without a measurement the device still gets the request.
void SetupController::addDeviceTrack(Measurement* measurement, AddTrack* request)
{
    if (request == nullptr)
        return;
    // The request is read before it is handed to schedule, so these lines do not depend on what
    // happens to it there.
    if (request->getIsVisible() && measurement != nullptr)
        measurement->AddTrackFromID(request->getDeviceSerial(), request->getTrackID(), request->getConfigIndex());
    schedule(request);
}

quint64 SetupController::ExtractImmutableFeatureFlags(quint64 featureWord)
{
    // Keeps bits 1 and 19 and clears the others: 0xFFFFF gives 0x80002, while 0x5 gives 0.
    return featureWord & 0x80002ULL;
}

// ---- state refresh -------------------------------------------------------------------

void SetupController::setStateRefreshEnabled(bool enabled)
{
    // Connects or cuts the state queries only; the timer itself and checkRefreshInterval go on.
    // Enabling twice does not double the queries, thanks to the unique connection.
    if (enabled)
        connect(&stateRefreshTimer, &QTimer::timeout, this, &SetupController::refreshDeviceStates,
                Qt::UniqueConnection);
    else
        disconnect(&stateRefreshTimer, &QTimer::timeout, this, &SetupController::refreshDeviceStates);
}

// Checks waiting and sent messages, since a query without an answer yet is still open. Only state
// queries made by this controller count.
bool SetupController::stateQueryPending(quint64 serial)
{
    for (const QList<Message*>* list : {&scheduledMessages(serial), &activeMessages(serial)}) {
        for (Message* message : *list) {
            if (message->getController() == this && qobject_cast<GetState*>(message) != nullptr)
                return true;
        }
    }
    return false;
}

void SetupController::refreshDeviceStates()
{
    // A link slower than the refresh would otherwise queue a further set of
    // queries every tick: the queue grows without end and the controller is
    // never idle, which a KOLM or ORVEL start waits for.
    if (devManager == nullptr)
        return;
    const bool deca = Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt() == 2;
    for (QueltoteDevice* device : devManager->getConnectedQueltotesForApp()) {
        const quint64 serial = device->getSerial();
        // A device with an open query sits out this tick, including its configuration query below;
        // the other devices are still asked.
        if (stateQueryPending(serial))
            continue;
        requestDeviceState(serial);
        if (deca)
            requestDecaConfig(serial);
    }
}

void SetupController::requestAllDeviceState()
{
    // A delay of 0 takes the immediate path of the overload.
    requestAllDeviceState(0);
}

// With a positive delay nothing is asked now: the timer is restarted with that interval and the
// next tick does the work. With a refresh interval of 5000 and a delay of 800 the tick comes after
// 800 ms, and checkRefreshInterval then goes back to 5000.
void SetupController::requestAllDeviceState(int delayedValue)
{
    if (delayedValue > 0) {
        stateRefreshTimer.setInterval(delayedValue);
        stateRefreshTimer.start();
        return;
    }
    if (devManager == nullptr)
        return;
    for (QueltoteDevice* device : devManager->getConnectedQueltotesForApp()) {
        const quint64 serial = device->getSerial();
        // Asks even if an earlier query is still open, unlike the periodic refresh.
        requestDeviceState(serial);
        if (Helper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt() == 2)
            requestDecaConfig(serial);
    }
}

// Runs on each tick and undoes the one-time interval set by requestAllDeviceState. If no periodic
// refresh is configured, it stops the timer, so a delayed request gives a single tick.
void SetupController::checkRefreshInterval()
{
    if (stateRefreshInterval <= 0) {
        stateRefreshTimer.stop();
        return;
    }
    // Setting the interval of a running timer restarts it, so this is done only when the value
    // differs.
    if (stateRefreshTimer.interval() != stateRefreshInterval)
        stateRefreshTimer.setInterval(stateRefreshInterval);
}
