/*
 * Declares the messages that ask a device for part of its state, from the firmware revision to
 * live track values. The two overrides split the work: BeforeComposeHook prepares the request, and
 * tryToParseResponseData gets the answer bytes with a start and an end position and returns a
 * verdict on them. Results leave through a signal, and several classes also offer a getter, which
 * gives the member's initial value until an answer has been stored. GetSerial stands apart, as it
 * is built from an interface identifier instead of a serial.
 */
#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/QueltoteDevice.h"

// Queries: each sets its own answer tag and exact answer length at every
// compose, decodes the answer data, keeps the value and announces it with
// the device serial first.

class GetSerial : public Message
{
    Q_OBJECT
public:
    // Sent on every new link: serial 0, so it always carries number 0.
    explicit GetSerial(const QString& interfaceIdentifier);
    void BeforeComposeHook() override;
    // Unlike the queries below, this class declares no signal, member or getter of its own for
    // what it decodes.
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
};

class GetFirmware : public Message
{
    Q_OBJECT
public:
    explicit GetFirmware(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    QString getFirmwareRevision() const { return firmwareRevision; }
signals:
    void gotFirmwareRevision(qulonglong deviceSerial, QString firmwareRevision);

private:
    // Empty until a revision is stored, so an empty result from the getter does not mean that the
    // device answered.
    QString firmwareRevision;
};

class GetState : public Message
{
    Q_OBJECT
public:
    explicit GetState(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    QueltoteDevice::DeviceState getDeviceState() const { return deviceState; }
signals:
    // DeviceState must be known to Qt's meta-type system if this signal is to cross threads in a
    // queued connection.
    void gotDeviceState(qulonglong deviceSerial, QueltoteDevice::DeviceState state);

private:
    // Starts as not connected, so the getter returns a defined state even before the first answer.
    QueltoteDevice::DeviceState deviceState = QueltoteDevice::STATE_NOT_CONNECTED;
};

class GetBatVoltage : public Message
{
    Q_OBJECT
public:
    explicit GetBatVoltage(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint16 getBatVoltage() const { return BatVoltage; }
signals:
    void gotBatVoltage(qulonglong deviceSerial, ushort batVoltage);

private:
    // 16 bits hold up to 65535, so 3700 stands for 3.7 V. The initial 0 cannot be told from a
    // reading of 0.
    quint16 BatVoltage = 0; // millivolts
};

class GetIsCharging : public Message
{
    Q_OBJECT
public:
    explicit GetIsCharging(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint8 getIsCharging() const { return IsCharging; }
signals:
    void gotIsCharging(qulonglong deviceSerial, bool isCharging);

private:
    // Kept as a byte, while the signal carries a bool; 0 is also the value before any answer.
    quint8 IsCharging = 0;
};

class GetChgCurrent : public Message
{
    Q_OBJECT
public:
    explicit GetChgCurrent(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint8 getChargingCurrent() const { return ChargingCurrent; }
signals:
    void gotChargingCurrent(qulonglong deviceSerial, uchar chargingCurrent);

private:
    quint8 ChargingCurrent = 0;
};

class GetBtAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtAddress(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
signals:
    // The class has no member or getter for the address, so a receiver has to be connected before
    // the answer is parsed.
    void gotBtAddress(qulonglong deviceSerial, qulonglong btAddress);
};

class GetBtleAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtleAddress(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint64 getBtleAddress() const { return btleAddress; }
signals:
    void gotBtleAddress(qulonglong deviceSerial, qulonglong btleAddress);

private:
    // 0 means that no address has been stored yet, or that 0 was stored.
    quint64 btleAddress = 0;
};

class GetDecaEUI : public Message
{
    Q_OBJECT
public:
    explicit GetDecaEUI(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint64 getDecaEUI() const { return decaEUI; }
signals:
    void gotDecaEUI(qulonglong deviceSerial, qulonglong decaEUI);

private:
    quint64 decaEUI = 0;
};

class GetDecaNID : public Message
{
    Q_OBJECT
public:
    explicit GetDecaNID(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint64 getDecaNID() const { return decaNID; }
signals:
    void gotDecaNID(qulonglong deviceSerial, qulonglong decaNID);

private:
    quint64 decaNID = 0;
};

class GetFeatures : public Message
{
    Q_OBJECT
public:
    explicit GetFeatures(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint64 getDeviceFeatures() const { return deviceFeatures; }
signals:
    void gotDeviceFeatures(qulonglong deviceSerial, qulonglong deviceFeatures);

private:
    // Test a flag with a 64-bit one: index 3 is deviceFeatures & (quint64(1) << 3), mask 8. A
    // plain int 1 cannot be shifted to the upper 32 flags.
    quint64 deviceFeatures = 0; // bit n is feature index n
};

class GetConnectedInterfaces : public Message
{
    Q_OBJECT
public:
    explicit GetConnectedInterfaces(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
signals:
    // Bit 0: a USB link is open; bit 1: a Bluetooth link is open.
    void gotConnectedInterfaces(qulonglong deviceSerial, uchar connectedInterfaces);
};

class GetCurrentValues : public Message
{
    Q_OBJECT
public:
    GetCurrentValues(quint64 deviceSerial, quint16 numberOfTracks);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
signals:
    // One emission describes a single track, so a receiver has to sort the values by trackId.
    void gotCurrentValue(qulonglong deviceSerial, ushort trackId, uint currentSampleNumber, double value);

private:
    // Set at construction and without an initial value or a setter, so a changed track count needs
    // a new message object.
    quint16 numberOfTracks;
};
