/*
 * Configures all connected sensors for one measurement and then starts them, either at once or by
 * a time window. samplingPlan and featureWord turn the user's choices into device settings, and
 * setupOrvel schedules these for each sensor and gathers the sensors in a kit. When the queue
 * reports idle, startOrvel sends the recording requests and stores the settings. The two halves
 * share currentMeasurement, which is cleared after the start or a failed set-up so that a stray
 * idle report finds nothing to do.
 */
#include "Controller/SetupControllerOrvel.h"

#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>

// The result depends on the arguments alone. Factors that a branch does not set keep the defaults
// of SamplingPlan.
SetupControllerOrvel::SamplingPlan SetupControllerOrvel::samplingPlan(quint16 frequency, bool highSensitivity,
                                                                      bool use6xQuats, bool use9xQuats)
{
    // A frequency of 0 would divide by zero below; the screens never offer it.
    const int f = frequency < 1 ? 1 : frequency;
    SamplingPlan plan;
    // Quaternions fix the base frequency at 200 whatever was asked for, and the nine-axis choice
    // wins when both are set.
    if (use6xQuats || use9xQuats) {
        plan.baseFrequency = 200;
        plan.configIndex = use9xQuats ? 5 : 3;
    } else if (f > 200) {
        plan.baseFrequency = f;
        // Rounds up, which keeps the magnetometer at or below 100 values per second: 250 gives a
        // factor of 3 and about 83 values. Rounding down would give 2 and 125 values.
        plan.magDownsampling = quint16((f + 99) / 100);
        plan.configIndex = highSensitivity ? 1 : 4;
    } else if (f > 100) {
        plan.baseFrequency = f;
        plan.magDownsampling = quint16((f + 99) / 100);
        plan.configIndex = highSensitivity ? 0 : 2;
    } else if (f >= 20) {
        plan.baseFrequency = f;
        plan.configIndex = highSensitivity ? 0 : 2;
    } else {
        plan.baseFrequency = 20;
        // Slow rates run on a base of 20 and are thinned out. A frequency of 5 gives a factor of 4
        // and exactly 5 values per second; the whole-number division makes 6 a factor of 3, so
        // nearly 7 values.
        plan.imuDownsampling = quint16(20 / f);
        plan.configIndex = highSensitivity ? 0 : 2;
    }
    return plan;
}

// Keeps just the immutable flags of the device and builds the rest anew, so other features that
// were on before are dropped. With the LEDs disabled and sync on, 0x60000000 is added to those
// flags.
quint64 SetupControllerOrvel::featureWord(quint64 currentFeatures, bool ledsDisabled, bool doSync)
{
    quint64 word = ExtractImmutableFeatureFlags(currentFeatures);
    word |= ledsDisabled ? 0x40000000ULL : 0x40007800ULL;
    if (doSync)
        word |= 0x20000000ULL;
    return word;
}

// Returns the hex ID of the kit copy held by the measurement, or an empty text when there is no
// measurement or no copy. Recording has not begun on return; that is left to startOrvel.
QString SetupControllerOrvel::setupOrvel(Measurement* measurement, bool useAccel, bool useGyr, bool useMag,
                                         bool use6xQuats, bool use9xQuats, bool usePress, bool useTemp,
                                         bool highSensitivity, bool wipeDevice, bool doSync, bool ledsDisabled,
                                         quint16 frequency)
{
    if (measurement == nullptr) {
        qCWarning(quSetup).noquote() << " Run setup for orvel without a measurement, nothing done";
        return QString();
    }
    qCDebug(quSetup).noquote() << " Run setup for orvel Measurement " << measurement;
    abortOnMessageFailed = true;
    measurement->setMeasurementType(0);
    measurement->setSamplingRate(frequency);

    const SamplingPlan plan = samplingPlan(frequency, highSensitivity, use6xQuats, use9xQuats);
    const bool quats = use6xQuats || use9xQuats;
    // A temporary kit that only collects the devices until the measurement has copied it.
    auto* kit = new OrvelKit(Helper::generateId64Bit());
    const QList<QueltoteDevice*> devices = devManager ? devManager->getConnectedQueltotesForApp()
                                                      : QList<QueltoteDevice*>{};
    for (QueltoteDevice* device : devices) {
        const quint64 serial = device->getSerial();
        kit->addDevice(device, QueltoteDevice::HUMAN_POS_LEFT_HAND);
        schedule(new SetFeatures(serial, featureWord(device->getDeviceFeatures(), ledsDisabled, doSync)));
        schedule(new ResetTracks(serial));
        if (wipeDevice)
            schedule(new DeleteMeasurements(serial));
        schedule(new SetBaseFreq(serial, plan.baseFrequency));
        auto addTracks = [&](std::initializer_list<Track::TrackIDs> ids, quint16 dsf, bool visible, quint8 config) {
            for (Track::TrackIDs id : ids)
                addDeviceTrack(measurement, new AddTrack(serial, id, dsf, visible ? 1 : 0, config));
        };
        // Both kinds of quaternions bring in acceleration and rotation, and the nine-axis kind
        // also the magnetometer. Inputs the user did not choose are added with the flag at 0,
        // which follows the user's choice and not the need of the fusion.
        if (quats || useAccel)
            addTracks({Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW},
                      plan.imuDownsampling, useAccel, plan.configIndex);
        if (quats || useGyr)
            addTracks({Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW},
                      plan.imuDownsampling, useGyr, plan.configIndex);
        if (use9xQuats || useMag)
            addTracks({Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW},
                      plan.magDownsampling, useMag, plan.configIndex);
        // One pressure and temperature value per second.
        if (usePress)
            addTracks({Track::MS5637_PRESS, Track::MS5637_ASL}, quint16(plan.baseFrequency), true, 0);
        if (useTemp)
            addTracks({Track::MS5637_TEMP}, quint16(plan.baseFrequency), true, 0);
        if (use6xQuats)
            addTracks({Track::MPU9250_FUS_Q_DMP}, 0, true, plan.configIndex);
        if (use9xQuats)
            addTracks({Track::MPU9250_FUS_Q_FUS}, 0, true, plan.configIndex);
        schedule(new SetMeasurementId(serial, measurement->getMeasurementID()));
        measurement->addDeviceToMeasurement(serial);
        schedule(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
    }
    // The unique connection keeps a second set-up, made before the first idle report, from running
    // startOrvel twice.
    connect(this, &AppController::isIdle, this, &SetupControllerOrvel::startOrvel, Qt::UniqueConnection);
    currentMeasurement = measurement;
    Kit* copy = measurement->copyKitToMeasurement(kit);
    // The measurement keeps its own copy; the devices live on in it.
    kit->deleteLater();
    armSetupDone();
    return copy ? QString::number(copy->getID(), 16) : QString();
}

void SetupControllerOrvel::setupFailedHook()
{
    // A set-up that failed must not record on the next idle report.
    disconnect(this, &AppController::isIdle, this, &SetupControllerOrvel::startOrvel);
    currentMeasurement = nullptr;
}

void SetupControllerOrvel::startOrvel()
{
    // The requests scheduled below lead to another idle report, so the connection has to go first
    // or the start would repeat itself.
    disconnect(this, &AppController::isIdle, this, &SetupControllerOrvel::startOrvel);
    Measurement* measurement = currentMeasurement;
    if (measurement == nullptr)
        return;
    // Seconds since 1970 as the devices count them.
    const quint32 start = quint32(measurement->getStartTime().toSecsSinceEpoch());
    const quint32 stop = quint32(measurement->getStopTime().toSecsSinceEpoch());
    const QList<Kit*> kits = measurement->getKitList();
    for (Kit* kit : kits) {
        auto* orvelKit = qobject_cast<OrvelKit*>(kit);
        if (orvelKit == nullptr)
            continue;
        for (quint64 serial : orvelKit->getKitDeviceSerials()) {
            // A stop time after the start selects timed recording: start 1000 and stop 1600 are
            // sent to the sensor as a window. Equal or reversed times mean recording at once, and
            // then only sensors that are online are asked.
            if (stop > start) {
                schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true));
                schedule(new SetRecStop(serial, stop));
                schedule(new SetRecStart(serial, start));
            } else if (devManager != nullptr && devManager->getDeviceOnline(serial)) {
                sendMessageAndListenForAnswer(new SetFeature(serial, INDEX_FEATURE_RECORD, true), false);
            }
        }
    }
    // A second pass, so that the start requests for all sensors are issued before any storing.
    // StoreSettings also has to follow the start and stop times for them to be stored.
    for (Kit* kit : kits) {
        auto* orvelKit = qobject_cast<OrvelKit*>(kit);
        if (orvelKit == nullptr)
            continue;
        for (quint64 serial : orvelKit->getKitDeviceSerials()) {
            schedule(new StoreSettings(serial));
            requestDeviceState(serial);
        }
    }
    measurement->saveToDisk();
    currentMeasurement = nullptr;
}
