/*
 * Builds the requests that set or trigger something on a device. Constructors keep the arguments
 * in members, and the BeforeComposeHook overrides turn them into a command token and a payload.
 * Most payloads are first resized to their exact length and then filled by compose helpers that
 * share one index variable, so the order of the calls is the byte layout. Requests without
 * arguments clear the payload instead. Where a retry time can be passed, it is applied in the
 * constructor and stays out of the hook.
 */
#include "Communication/Messages/Requests.h"

#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDateTime>

namespace {
// Seconds since 1970 in UTC, narrowed to the 32 bits that the time requests send. The range ends
// at 4294967295, early in 2106, after which the cast starts again at 0.
quint32 currentUnixTime()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}
} // namespace

// ---- AddTrack ------------------------------------------------------------------

AddTrack::AddTrack(quint64 deviceSerial, Track::TrackIDs trackId, quint16 downsampling, quint8 isVisible,
                   quint8 configIndex)
    : Message(deviceSerial)
    , trackID(trackId)
    , DSF(downsampling)
    , visible(isVisible)
    , configID(configIndex)
{
    // Logged at construction, so a request shows up once here however often it is composed.
    qCDebug(quSetup).nospace() << "TrackID:" << quint32(trackID) << " DSF: " << DSF << " visible: " << int(visible)
                               << " configID " << int(configID);
}

// Layout: serial in bytes 0 to 7, track ID in 8 and 9, DSF in 10 and 11, visible in 12, configID
// in 13. This is the only request here that repeats the device serial inside its payload.
void AddTrack::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<AddTrack>");
    // 8 + 2 + 2 + 1 + 1 = 14; a field added below needs a larger size here.
    payLoad.resize(14);
    int index = 0;
    composeUInt64(deviceSerial, index);
    composeUInt16(quint16(trackID), index);
    composeUInt16(DSF, index);
    composeUInt8(visible, index);
    composeUInt8(configID, index);
}

// ---- requests without payload ----------------------------------------------------

DeleteMeasurements::DeleteMeasurements(quint64 deviceSerial)
    : Message(deviceSerial)
{
    // Erasing the recordings takes the device a while.
    setRetryTime(10000);
}

void DeleteMeasurements::BeforeComposeHook()
{
    // The literal is what goes out, and it is shorter than the class name, so renaming the class
    // must not touch it.
    commandToken = QByteArrayLiteral("<DelMeas>");
    // Clearing matters at each compose: the payload is a base member, and this request must go out
    // without data.
    payLoad.clear();
}

ResetTracks::ResetTracks(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void ResetTracks::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<ResetTracks>");
    payLoad.clear();
}

PowerOff::PowerOff(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void PowerOff::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<PowerOff>");
    payLoad.clear();
}

StoreSettings::StoreSettings(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void StoreSettings::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<StoreSettings>");
    payLoad.clear();
}

StreamPing::StreamPing(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void StreamPing::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<StreamPing>");
    payLoad.clear();
}

StartBtleScan::StartBtleScan(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void StartBtleScan::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<StartBtleScan>");
    // The only hook in this file that sets the answer tag itself; the others leave responseToken
    // as the base holds it.
    responseToken = QByteArrayLiteral("<OK>");
    payLoad.clear();
}

// ---- requests with one value -------------------------------------------------------

Reboot::Reboot(quint64 deviceSerial, int code)
    : Message(deviceSerial)
    , rebootCode(code)
{
}

void Reboot::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<Reboot>");
    payLoad.resize(2);
    int index = 0;
    // Only the low 16 bits are sent: 1 stays 1, but 65536 becomes 0 and so asks for a firmware
    // restart. Callers should pass a code that fits.
    composeUInt16(quint16(rebootCode & 0xFFFF), index);
}

SetBaseFreq::SetBaseFreq(quint64 deviceSerial, int frequency)
    : Message(deviceSerial)
    , baseFrequency(frequency)
{
}

void SetBaseFreq::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetBaseFreq>");
    payLoad.resize(2);
    int index = 0;
    // The mask wraps instead of limiting: 70000 goes out as 4464, and -1 as 65535. A caller has to
    // keep the frequency within 0 to 65535.
    composeUInt16(quint16(baseFrequency & 0xFFFF), index);
}

SetMeasurementId::SetMeasurementId(quint64 deviceSerial, quint64 id)
    : Message(deviceSerial)
    , measurementId(id)
{
}

void SetMeasurementId::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetMeasID>");
    payLoad.resize(8);
    int index = 0;
    // The ID uses all 64 bits, so unlike the masked requests above nothing of it is cut off.
    composeUInt64(measurementId, index);
}

SetDeviceColor::SetDeviceColor(quint64 deviceSerial, quint32 rgb)
    : Message(deviceSerial)
    , color(rgb)
{
}

void SetDeviceColor::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetDeviceColor>");
    payLoad.resize(4);
    // The leading byte is always 0 and the colour follows as red, green, blue. 0x12AB34 gives 00
    // 12 AB 34, and 0xFF12AB34 gives the same four bytes. Writing them by hand fixes the order
    // here, whatever order the compose helpers use.
    payLoad[0] = 0;
    payLoad[1] = char((color >> 16) & 0xFF);
    payLoad[2] = char((color >> 8) & 0xFF);
    payLoad[3] = char(color & 0xFF);
}

SetFeature::SetFeature(quint64 deviceSerial, FeatureFlagIndex featureIndex, bool on, quint32 retryTimeMs)
    : Message(deviceSerial)
    , feature(featureIndex)
    , value(on)
{
    // The readable name is looked up once, here; the hook sends only the number.
    Description = QueltoHelper::getInstance()->deviceFeatureIndexToString(feature);
    // 0 stands for "not given", so the time the base has set is left alone instead of being
    // replaced by 0.
    if (retryTimeMs != 0)
        setRetryTime(retryTimeMs);
}

void SetFeature::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetFeature>");
    payLoad.resize(2);
    int index = 0;
    // The index has to fit one byte. Feature 5 switched on gives the payload 05 01, switched off
    // 05 00.
    composeUInt8(quint8(feature), index);
    composeUInt8(value ? 1 : 0, index);
}

SetFeatures::SetFeatures(quint64 deviceSerial, quint64 word, quint32 retryTimeMs)
    : Message(deviceSerial)
    , featureWord(word)
{
    if (retryTimeMs != 0)
        setRetryTime(retryTimeMs);
}

// Sends the whole word, unlike SetFeature, which names a single flag. A caller who wants to change
// one bit has to start from the complete current word, since bits left at 0 are sent as 0.
void SetFeatures::BeforeComposeHook()
{
    // Written at every compose, so resends appear in the log as well.
    qCDebug(quSetup) << " SetFeatures::BeforeComposeHook() ";
    commandToken = QByteArrayLiteral("<SetFeatures>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(featureWord, index);
}

SetDecaEUI::SetDecaEUI(quint64 deviceSerial, quint64 eui, quint32 retryTimeMs)
    : Message(deviceSerial)
    , decaEUI(eui)
{
    if (retryTimeMs != 0)
        setRetryTime(retryTimeMs);
}

// Has the same shape as SetDecaNID: both send a bare 64-bit value, so the token alone tells the
// device which of the two is meant.
void SetDecaEUI::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetDecaEUI>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(decaEUI, index);
}

SetDecaNID::SetDecaNID(quint64 deviceSerial, quint64 nid, quint32 retryTimeMs)
    : Message(deviceSerial)
    , decaNID(nid)
{
    if (retryTimeMs != 0)
        setRetryTime(retryTimeMs);
}

void SetDecaNID::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetDecaNID>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(decaNID, index);
}

SetBtleAddress::SetBtleAddress(quint64 deviceSerial, quint64 address)
    : Message(deviceSerial)
    , btleAddress(address)
{
}

void SetBtleAddress::BeforeComposeHook()
{
    // The tag is shortened against the class name; the device sees only this literal.
    commandToken = QByteArrayLiteral("<SetBtleAddr>");
    payLoad.resize(8);
    int index = 0;
    composeUInt64(btleAddress, index);
}

// Leaves powerManager at its member initialiser, DEFAULT_POWER_MANAGER, and uses serial 0.
SetPowerMan::SetPowerMan()
    : Message(quint64(0))
{
}

SetPowerMan::SetPowerMan(quint64 deviceSerial, PowerManagers manager)
    : Message(deviceSerial)
    , powerManager(manager)
{
}

void SetPowerMan::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetPowerMan>");
    payLoad.resize(2);
    int index = 0;
    // The enumerator's number is the value sent, widened to two bytes: BIKE_POWER_MANAGER goes out
    // as 1.
    composeUInt16(quint16(powerManager), index);
}

// ---- times ---------------------------------------------------------------------------

SetTime::SetTime(quint64 deviceSerial)
    : SetTime(deviceSerial, currentUnixTime())
{
}

// The one-argument constructor delegates here after reading the clock, so both ways end in the
// same stored value.
SetTime::SetTime(quint64 deviceSerial, quint32 time)
    : Message(deviceSerial)
    , unixTime(time)
{
}

void SetTime::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetTime>");
    payLoad.resize(4);
    int index = 0;
    // The stored time is sent, not the time of sending. An object made at 1700000000 and composed
    // 5 seconds later still carries 1700000000, so create it just before it is handed over.
    composeUInt32(unixTime, index);
}

SetRecStart::SetRecStart(quint64 deviceSerial)
    : SetRecStart(deviceSerial, currentUnixTime())
{
}

SetRecStart::SetRecStart(quint64 deviceSerial, quint32 time)
    : Message(deviceSerial)
    , unixTime(time)
{
}

// As with SetTime, the start is the moment stored at construction, so a resend does not shift the
// recording's start.
void SetRecStart::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetRecStart>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(unixTime, index);
}

SetRecStop::SetRecStop(quint64 deviceSerial)
    : SetRecStop(deviceSerial, currentUnixTime())
{
}

SetRecStop::SetRecStop(quint64 deviceSerial, quint32 time)
    : Message(deviceSerial)
    , unixTime(time)
{
}

void SetRecStop::BeforeComposeHook()
{
    // The tag says End although the class says Stop; the two must not be aligned by a rename of
    // the literal.
    commandToken = QByteArrayLiteral("<SetRecEnd>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(unixTime, index);
}

// ---- motion sensor and heart-rate belt ---------------------------------------------------

SetIdleOffTime::SetIdleOffTime(quint64 deviceSerial, quint8 time)
    : Message(deviceSerial)
    , idleOffTime(time)
{
}

void SetIdleOffTime::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetIdleOffTime>");
    // A single byte, so the time ranges from 0 to 255; the quint8 parameter already narrows larger
    // arguments at the call.
    payLoad.resize(1);
    int index = 0;
    composeUInt8(idleOffTime, index);
}

SetInactVal::SetInactVal(quint64 deviceSerial, quint32 value)
    : Message(deviceSerial)
    , inactivityValue(value)
{
}

void SetInactVal::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetInactVal>");
    payLoad.resize(4);
    int index = 0;
    // All 32 bits are passed on without a range check, as in SetMotionIRQ.
    composeUInt32(inactivityValue, index);
}

SetMotionIRQ::SetMotionIRQ(quint64 deviceSerial, quint32 value)
    : Message(deviceSerial)
    , motionIrqValue(value)
{
}

void SetMotionIRQ::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetMotionIRQ>");
    payLoad.resize(4);
    int index = 0;
    composeUInt32(motionIrqValue, index);
}

SetHrTimes::SetHrTimes(quint64 deviceSerial, quint8 singleDelay, quint8 singleAttempts, quint8 burstDelay10s,
                       quint8 timeoutNoHr)
    : Message(deviceSerial)
    , delayBetweenSingleAttempt(singleDelay)
    , numberOfSingleAttempts(singleAttempts)
    , delayBetweenBursts10s(burstDelay10s)
    , timeoutAfterSecNoHr(timeoutNoHr)
{
}

// Four single bytes in a fixed order: delay between single attempts, number of attempts, delay
// between bursts, timeout. Arguments 2, 3, 4, 5 give the payload 02 03 04 05.
void SetHrTimes::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<SetHrTimes>");
    payLoad.resize(4);
    int index = 0;
    composeUInt8(delayBetweenSingleAttempt, index);
    composeUInt8(numberOfSingleAttempts, index);
    composeUInt8(delayBetweenBursts10s, index);
    composeUInt8(timeoutAfterSecNoHr, index);
}
