/*
 * Sets up the foot sensors of all KOLM kits in a measurement and starts their recording once the
 * request queue has run empty. setupKolm fills in the measurement and schedules the settings
 * device by device; the last step for each device connects the idle signal to startKolm. The
 * measurement is handed over in currentMeasurement, which is set during set-up and cleared after
 * the start or a failure. While it is null, startKolm does nothing.
 */
#include "Controller/SetupControllerKolm.h"

#include "Communication/Messages/Requests.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"

void SetupControllerKolm::setupKolm(Measurement* measurement, QString runNumber, QString runDescription, bool rawData)
{
    if (measurement == nullptr)
        return;
    qCDebug(quSetup).noquote() << " Run setup for kolm Measurement " << measurement;
    abortOnMessageFailed = true;
    measurement->setMeasurementType(3);
    measurement->setSamplingRate(1000);
    measurement->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_NUMBER), runNumber);
    measurement->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_DESCRIPTION), runDescription);
    for (Kit* kit : measurement->getKitList()) {
        auto* kolmKit = qobject_cast<KolmKit*>(kit);
        if (kolmKit == nullptr)
            continue;
        for (quint64 serial : kolmKit->getKitDeviceSerials())
            SetupKolmDevice(measurement, kolmKit, serial, rawData);
    }
    armSetupDone();
}

// Can be called on its own as well as from setupKolm, hence the repeated null check. Called alone
// it still leads to a recording, because it connects startKolm itself.
void SetupControllerKolm::SetupKolmDevice(Measurement* measurement, KolmKit* kit, quint64 serial, bool recordRawData)
{
    if (measurement == nullptr || kit == nullptr)
        return;
    // A serial that matches neither foot keeps its colour but still gets all the settings below.
    if (serial == kit->getLeftSerial())
        schedule(new SetDeviceColor(serial, LeftColor));
    else if (serial == kit->getRightSerial())
        schedule(new SetDeviceColor(serial, RightColor));
    qCDebug(quSetup).noquote() << "about to setup kolm device " << QString::number(serial, 16);
    schedule(new SetFeatures(serial, KolmFeatures));
    schedule(new ResetTracks(serial));
    schedule(new SetMeasurementId(serial, measurement->getMeasurementID()));
    schedule(new SetBaseFreq(serial, 1000));
    schedule(new SetIdleOffTime(serial, 60));
    measurement->addDeviceToMeasurement(serial);
    const quint8 raw = recordRawData ? 1 : 0;
    // The third argument divides the base frequency of 1000: acceleration and rotation stay at
    // 1000 values per second, the magnetometer with 5 comes to 200. Without raw data the tracks
    // are still added, just with the flag at 0, while the ground contact tracks always carry 1.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                               Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, raw, 4));
    for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(serial, id, 5, raw, 4));
    for (Track::TrackIDs id :
         {Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME, Track::DSP_GROUND_CONTACT_STATE})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, 1, 0));
    schedule(new StoreSettings(serial));
    // Runs once per device, so a kit of two sensors leaves two connections to the same slot. The
    // single disconnect in startKolm or setupFailedHook removes them all.
    connect(this, &AppController::isIdle, this, &SetupControllerKolm::startKolm);
    currentMeasurement = measurement;
}

void SetupControllerKolm::setupFailedHook()
{
    // A set-up that failed must not record on the next idle report.
    disconnect(this, &AppController::isIdle, this, &SetupControllerKolm::startKolm);
    currentMeasurement = nullptr;
}

void SetupControllerKolm::startKolm()
{
    // Removed first, so the further connections of this emission do not run.
    disconnect(this, &AppController::isIdle, this, &SetupControllerKolm::startKolm);
    Measurement* measurement = currentMeasurement;
    if (measurement == nullptr)
        return;
    for (Kit* kit : measurement->getKitList()) {
        auto* kolmKit = qobject_cast<KolmKit*>(kit);
        if (kolmKit == nullptr)
            continue;
        for (quint64 serial : kolmKit->getKitDeviceSerials()) {
            // Sensors that have gone offline since the set-up are passed over, and the others
            // still start.
            if (devManager != nullptr && devManager->getDeviceOnline(serial))
                sendMessageAndListenForAnswer(new SetFeature(serial, INDEX_FEATURE_RECORD, true), false);
        }
    }
    requestAllDeviceState(500);
    measurement->saveToDisk();
    // Cleared last, so a later idle report cannot start this measurement again.
    currentMeasurement = nullptr;
}
