/*
 * Declares the requests as small Message subclasses, each with its constructor and one override,
 * BeforeComposeHook. None of them overrides the parsing of answers or declares a signal, so the
 * outcome is handled and reported through the base class. There are no setters either: to send
 * another value, construct another object. Serial and arguments go in at construction, and the
 * hook reads them back when the message is composed.
 */
#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/Track.h"

// The fixed underlying type lets the enumeration be passed and stored by value without including
// its definition. The definition must name int as well, or the two declarations conflict.
enum FeatureFlagIndex : int;

// Requests that change a device's configuration or state and that the device
// acknowledges with a bare "<OK>". Each stores its arguments at construction
// and sets its tag and payload afresh at every compose, so a resend carries
// the same bytes.

class AddTrack : public Message
{
    Q_OBJECT
public:
    AddTrack(quint64 deviceSerial, Track::TrackIDs trackId, quint16 downsampling, quint8 visible, quint8 configIndex);
    void BeforeComposeHook() override;

    Track::TrackIDs getTrackID() const { return trackID; }
    quint16 getDownsampling() const { return DSF; }
    // Any non-zero value counts as visible: 2 gives true here, while the payload still carries the
    // 2 unchanged.
    bool getIsVisible() const { return visible != 0; }
    quint8 getConfigIndex() const { return configID; }

private:
    Track::TrackIDs trackID;
    // The downsampling argument, sent as two bytes, hence 65535 at most.
    quint16 DSF;
    quint8 visible;
    quint8 configID;
};

// Sets a retry time of 10000 ms in its constructor, so that a slow erase does not lead to an early
// resend.
class DeleteMeasurements : public Message
{
    Q_OBJECT
public:
    explicit DeleteMeasurements(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

class ResetTracks : public Message
{
    Q_OBJECT
public:
    explicit ResetTracks(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

class PowerOff : public Message
{
    Q_OBJECT
public:
    explicit PowerOff(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

// Carries no settings itself: the payload is empty, so the values have to be on the device
// already.
class StoreSettings : public Message
{
    Q_OBJECT
public:
    explicit StoreSettings(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

class StreamPing : public Message
{
    Q_OBJECT
public:
    explicit StreamPing(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

class StartBtleScan : public Message
{
    Q_OBJECT
public:
    explicit StartBtleScan(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

class Reboot : public Message
{
    Q_OBJECT
public:
    // 0 restarts the firmware, 1 starts the bootloader.
    Reboot(quint64 deviceSerial, int rebootCode);
    void BeforeComposeHook() override;

private:
    // Held as an int, but only the low 16 bits reach the device.
    int rebootCode;
};

class SetBaseFreq : public Message
{
    Q_OBJECT
public:
    SetBaseFreq(quint64 deviceSerial, int frequency);
    void BeforeComposeHook() override;

private:
    // Also cut to its low 16 bits when composed, so values above 65535 wrap.
    int baseFrequency;
};

class SetMeasurementId : public Message
{
    Q_OBJECT
public:
    SetMeasurementId(quint64 deviceSerial, quint64 measurementId);
    void BeforeComposeHook() override;

private:
    quint64 measurementId;
};

class SetDeviceColor : public Message
{
    Q_OBJECT
public:
    // 0xRRGGBB; higher bits are not sent.
    SetDeviceColor(quint64 deviceSerial, quint32 color);
    void BeforeComposeHook() override;

private:
    quint32 color;
};

class SetFeature : public Message
{
    Q_OBJECT
public:
    // A retry time of 0 keeps the default.
    SetFeature(quint64 deviceSerial, FeatureFlagIndex feature, bool value, quint32 retryTimeMs = 0);
    void BeforeComposeHook() override;

private:
    // Sent as one byte, which limits usable indices to 0 to 255.
    FeatureFlagIndex feature;
    bool value;
};

class SetFeatures : public Message
{
    Q_OBJECT
public:
    // Bit n of the word is feature index n; a retry time of 0 keeps the default.
    SetFeatures(quint64 deviceSerial, quint64 featureWord, quint32 retryTimeMs = 0);
    void BeforeComposeHook() override;

private:
    // Holds the complete set of flags, not a change to apply: index 0 and index 3 on, all others
    // off, is the word 9.
    quint64 featureWord;
};

class SetDecaEUI : public Message
{
    Q_OBJECT
public:
    // As in SetFeature, a retry time of 0 leaves the base's setting in place.
    SetDecaEUI(quint64 deviceSerial, quint64 decaEUI, quint32 retryTimeMs = 0);
    void BeforeComposeHook() override;

private:
    quint64 decaEUI;
};

class SetDecaNID : public Message
{
    Q_OBJECT
public:
    SetDecaNID(quint64 deviceSerial, quint64 decaNID, quint32 retryTimeMs = 0);
    void BeforeComposeHook() override;

private:
    quint64 decaNID;
};

class SetBtleAddress : public Message
{
    Q_OBJECT
public:
    // Address of the heart-rate belt the device is to read.
    SetBtleAddress(quint64 deviceSerial, quint64 btleAddress);
    void BeforeComposeHook() override;

private:
    quint64 btleAddress;
};

class SetPowerMan : public Message
{
    Q_OBJECT
public:
    // These numbers are sent to the device, so existing ones must not be renumbered.
    enum PowerManagers { DEFAULT_POWER_MANAGER = 0, BIKE_POWER_MANAGER = 1 };
    // Makes the names available to Qt's meta-object system, for instance for text conversion and
    // for use from QML.
    Q_ENUM(PowerManagers)

    // The screens register the enumeration through this one.
    SetPowerMan();
    SetPowerMan(quint64 deviceSerial, PowerManagers powerManager);
    void BeforeComposeHook() override;

private:
    // The initialiser takes effect only in the constructor without arguments; the other one
    // overrides it.
    PowerManagers powerManager = DEFAULT_POWER_MANAGER;
};

class SetTime : public Message
{
    Q_OBJECT
public:
    // Without a time: the current time, taken now.
    explicit SetTime(quint64 deviceSerial = 0);
    // A single argument is taken as the serial, not as a time: SetTime(1700000000) addresses
    // device 1700000000 and sends the current time. To set a given time, pass both.
    SetTime(quint64 deviceSerial, quint32 unixTime);
    void BeforeComposeHook() override;

private:
    quint32 unixTime;
};

class SetRecStart : public Message
{
    Q_OBJECT
public:
    // Follows SetTime: without a time the clock is read at construction, and a lone argument is
    // the serial.
    explicit SetRecStart(quint64 deviceSerial = 0);
    SetRecStart(quint64 deviceSerial, quint32 unixTime);
    void BeforeComposeHook() override;

private:
    quint32 unixTime;
};

class SetRecStop : public Message
{
    Q_OBJECT
public:
    explicit SetRecStop(quint64 deviceSerial = 0);
    SetRecStop(quint64 deviceSerial, quint32 unixTime);
    void BeforeComposeHook() override;

private:
    // Not compared with the time of a SetRecStart; the caller has to keep the stop after the
    // start.
    quint32 unixTime;
};

class SetIdleOffTime : public Message
{
    Q_OBJECT
public:
    SetIdleOffTime(quint64 deviceSerial, quint8 idleOffTime);
    void BeforeComposeHook() override;

private:
    // One byte in the payload, unlike the 32-bit motion values below.
    quint8 idleOffTime;
};

class SetInactVal : public Message
{
    Q_OBJECT
public:
    SetInactVal(quint64 deviceSerial, quint32 inactivityValue);
    void BeforeComposeHook() override;

private:
    quint32 inactivityValue;
};

class SetMotionIRQ : public Message
{
    Q_OBJECT
public:
    SetMotionIRQ(quint64 deviceSerial, quint32 motionIrqValue);
    void BeforeComposeHook() override;

private:
    quint32 motionIrqValue;
};

class SetHrTimes : public Message
{
    Q_OBJECT
public:
    // All four settings share the type quint8, so swapped arguments compile without complaint.
    // Their order here is also their order in the payload.
    SetHrTimes(quint64 deviceSerial, quint8 delayBetweenSingleAttempt, quint8 numberOfSingleAttempts,
               quint8 delayBetweenBursts10s, quint8 timeoutAfterSecNoHr);
    void BeforeComposeHook() override;

private:
    quint8 delayBetweenSingleAttempt;
    quint8 numberOfSingleAttempts;
    quint8 delayBetweenBursts10s;
    quint8 timeoutAfterSecNoHr;
};
