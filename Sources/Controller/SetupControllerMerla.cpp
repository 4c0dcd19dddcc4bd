// The MERLA kit set-up and stop of the set-up controller: the devices record
// by themselves between the measurement's start and stop times.
#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>

namespace {
constexpr quint32 HipColor = 0x1F8FFF;
constexpr quint32 BackpackColor = 0xFFA600;
// The two words differ only in the bits 0x5800, so a change to any other bit has to be made in
// both.
constexpr quint64 FeaturesWithLeds = 0xFFFFFFFFC0807C02ULL;
constexpr quint64 FeaturesWithoutLeds = 0xFFFFFFFFC0802402ULL;
constexpr quint32 InactivityValue = 262324;
constexpr quint32 MotionIrqValue = 3178499;
// Firmware after this one also records the RR intervals of the belt.
constexpr quint64 RrIntervalFirmware = 180926000000ULL;

// The first 12 characters as a decimal number; 0 when they are not one.
quint64 firmwareRevision(const QString& firmware)
{
    // A result of 0 can never exceed RrIntervalFirmware, so a short or unreadable firmware text
    // counts as too old for the RR track. The comparison is strict: 180926000000 itself does not
    // qualify, 180926000001 does.
    if (firmware.size() < 12)
        return 0;
    bool ok = false;
    const quint64 revision = firmware.left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}
} // namespace

// Handles kit by kit: one that is not configured or not fully online is skipped, and the rest
// carry on. A kit that went through is marked initialized, so a repeated call passes it over until
// its state is set back to configured.
void SetupController::setupMERLA(Measurement* measurement, bool wipeDevices, bool btleLongRun, bool useStatusLEDs,
                                 bool recordRawData, bool recordPressure)
{
    if (measurement == nullptr)
        return;
    qCDebug(quSetup).noquote() << " Run setup for MERLA Measurement " << measurement;
    // Has to be paired with the call that turns the refresh back on below. A return added between
    // the two would leave it switched off.
    setStateRefreshEnabled(false);
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<MerlaKit*>(measurement->getKit(kitId));
        if (kit == nullptr || kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() != MerlaKit::STATE_CONFIGURED)
            continue;
        // One offline device is enough to drop the whole kit, since backpack and hip are only set
        // up together. A missing device manager counts as offline for each device.
        bool online = true;
        for (quint64 serial : kit->getKitDeviceSerials())
            online = online && devManager != nullptr && devManager->getDeviceOnline(serial);
        if (!online) {
            qCDebug(quSetup).noquote() << " Kit Offline, could not initialize! " << kit->getName();
            continue;
        }
        SetupMerlaDevice(measurement, kit, ROLE_BACKPACK, wipeDevices, btleLongRun, useStatusLEDs, recordRawData,
                         recordPressure);
        SetupMerlaDevice(measurement, kit, ROLE_HIP, wipeDevices, btleLongRun, useStatusLEDs, recordRawData,
                         recordPressure);
        kit->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_INITIALIZED);
        // The QPointer becomes null when the kit is deleted elsewhere, so readers of the list must
        // test each entry.
        initializedKits << QPointer<Kit>(kit);
    }
    requestAllDeviceState(3000);
    setStateRefreshEnabled(true);
    takeProgressPeak();
    measurement->saveToDisk();
    armSetupDone();
}

// Shared by both roles. Heart rate and pressure are set up on the hip device only; all other
// settings are the same apart from the colour.
void SetupController::SetupMerlaDevice(Measurement* measurement, MerlaKit* kit, int role, bool wipeDevice,
                                       bool btleLongRun, bool useStatusLEDs, bool recordRawData, bool recordPressure)
{
    if (measurement == nullptr || kit == nullptr)
        return;
    // An unknown role gets no requests, but an entry with serial 0 is still made in the
    // measurement.
    if (role != ROLE_HIP && role != ROLE_BACKPACK) {
        measurement->addDeviceToMeasurement(0);
        return;
    }
    const bool hip = role == ROLE_HIP;
    const quint64 serial = hip ? kit->getHipSerial() : kit->getBpSerial();
    schedule(new SetDeviceColor(serial, hip ? HipColor : BackpackColor));
    measurement->addDeviceToMeasurement(serial);
    // Serial 0 stands for a place in the kit without a device. The entry in the measurement has
    // been made by now, and the settings below are left out.
    if (serial == 0)
        return;
    schedule(new SetFeatures(serial, useStatusLEDs ? FeaturesWithLeds : FeaturesWithoutLeds));
    if (wipeDevice)
        schedule(new DeleteMeasurements(serial));
    schedule(new ResetTracks(serial));
    schedule(new SetMeasurementId(serial, measurement->getMeasurementID()));
    schedule(new SetPowerMan(serial, SetPowerMan::DEFAULT_POWER_MANAGER));
    // Acceleration tracks are always added and only their flag follows recordRawData. The counts
    // and steps tracks carry 1 in either case.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, recordRawData ? 1 : 0, 2));
    for (Track::TrackIDs id : {Track::DSP_MERLA_COUNTS_X_TARGET, Track::DSP_MERLA_STEPS_TARGET})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, 1, 0));
    const QString beltAddress = kit->getKitAttribute(MerlaKit::ATTR_HR_ADDRESS).toString();
    if (hip && !beltAddress.isEmpty()) {
        const QString beltType = kit->getKitAttribute(MerlaKit::ATTR_HR_TYPE).toString();
        // Packs address and type into one 64-bit number: twelve hex digits of address, three zeros
        // and the last character of the type. Address "A1B2C3D4E5F6" with type "1" becomes
        // A1B2C3D4E5F60001. The type must not be empty, or the address would end up four bits too
        // low.
        const quint64 belt = Helper::quint64FromHexString(beltAddress + QStringLiteral("000") + beltType.right(1));
        schedule(new SetBtleAddress(serial, belt));
        // The long run takes its four times from the controller's members; otherwise the fixed 10,
        // 5, 3 and 20 fill the same places in the same order.
        if (btleLongRun)
            schedule(new SetHrTimes(serial, btleWaitInBurst, btleBurstTries, btleWaitBetweenBursts, btleTimeoutAfter));
        else
            schedule(new SetHrTimes(serial, 10, 5, 3, 20));
        addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_HEARTRATE, 0, 1, 0));
        // With no device record the firmware is unknown, so the RR track is left out while the
        // heart rate is still recorded.
        QueltoteDevice* device = devManager ? devManager->getDeviceBySerial(serial) : nullptr;
        if (device != nullptr && firmwareRevision(device->getFirmware()) > RrIntervalFirmware)
            addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_RR_INTERVAL, 0, 1, 0));
    }
    if (hip && recordPressure) {
        for (Track::TrackIDs id : {Track::MS5637_PRESS, Track::MS5637_TEMP})
            addDeviceTrack(measurement, new AddTrack(serial, id, 128, 1, 0));
    }
    schedule(new SetInactVal(serial, InactivityValue));
    schedule(new SetMotionIRQ(serial, MotionIrqValue));
    // The device starts and stops by its own clock, so that clock is set before the times that are
    // compared with it.
    schedule(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
    schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true));
    // The stop time goes ahead of the start time, so that the new start is not paired with a stop
    // left over from an earlier measurement.
    schedule(new SetRecStop(serial, quint32(measurement->getStopTime().toSecsSinceEpoch())));
    schedule(new SetRecStart(serial, quint32(measurement->getStartTime().toSecsSinceEpoch())));
    schedule(new StoreSettings(serial));
}

// Only kits marked as running are stopped. Their state is not changed here, so a second call sends
// the requests again if the kit is still marked running.
void SetupController::stopMERLARecording(Measurement* measurement)
{
    if (measurement == nullptr)
        return;
    for (Kit* kit : measurement->getKitList()) {
        auto* merlaKit = qobject_cast<MerlaKit*>(kit);
        if (merlaKit == nullptr)
            continue;
        if (merlaKit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() == MerlaKit::STATE_RUNNING)
            stopMERLAKit(merlaKit);
        else
            qCDebug(quSetup).noquote() << "Kit " << merlaKit->getName() << " already stopped.";
    }
}

// The result of each device is ignored on purpose of the loop: an offline sensor does not keep the
// others from being stopped.
void SetupController::stopMERLAKit(Kit* kit)
{
    if (kit == nullptr)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        stopMERLADevice(serial);
}

// True means that the stop requests were scheduled, not that the device has stopped. An unknown,
// offline or already idle device gives false and receives nothing.
bool SetupController::stopMERLADevice(quint64 serial)
{
    if (serial == 0 || devManager == nullptr)
        return false;
    QueltoteDevice* device = devManager->getDeviceBySerial(serial);
    if (device == nullptr || !device->getOnline() || device->getState() == QueltoteDevice::STATE_IDLE)
        return false;
    // Timed recording goes off first. In the other order a device still between its start and stop
    // times could begin recording again.
    schedule(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false));
    schedule(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
    requestDeviceState(serial);
    return true;
}

// Takes the kit IDs from the measurement but looks the kits up in the given model. The state it
// asks for is the one setupMERLA accepts, so it stops devices that are still busy although their
// kit is waiting for a new set-up.
void SetupController::stopRunningMerlaKitsOtherMeasurement(Measurement* measurement, MerlaKitModel* kitModel)
{
    if (measurement == nullptr || kitModel == nullptr)
        return;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        Kit* kit = kitModel->getKitByID(kitId);
        if (kit == nullptr || kit->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt() != MerlaKit::STATE_CONFIGURED)
            continue;
        for (quint64 serial : kit->getKitDeviceSerials())
            stopMERLADevice(serial);
    }
}

void SetupController::deleteSelectedMerlaKitsMemory(KitModel* kitModel)
{
    if (kitModel == nullptr)
        return;
    for (int row = 0; row < kitModel->rowCount(); ++row) {
        auto* kit = qobject_cast<MerlaKit*>(kitModel->getKitByIndex(row));
        if (kit == nullptr || !kit->isSelected())
            continue;
        // The serial is passed on as hex text, so 255 becomes "ff".
        for (quint64 serial : kit->getKitDeviceSerials())
            deleteMeasurementsOnDevice(QString::number(serial, 16));
    }
}
