/*
 * Each class here is one question to a device, answered in two steps. BeforeComposeHook fills in
 * the command, its payload, the token of the expected answer and the length of the answer data;
 * tryToParseResponseData then reads the value from the received bytes between Start and End. It
 * returns false when the data ends too early, and a query for a single value then leaves its
 * fields as they were and emits nothing. On success the value is passed on by signal together with
 * deviceSerial, except in GetSerial, which sets deviceSerial itself.
 */
#include "Communication/Messages/Queries.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Log/LoggingCategories.h"

namespace {
// The answer data ends at End: reads never reach the end tag or beyond.
QByteArray answerUpTo(const QByteArray& data, int End)
{
    // No bytes are copied: the result points into data and is valid only while data lives
    // unchanged, which holds for the parse calls below that use it as an argument or a local. It
    // starts at byte 0 of data, so Start remains a correct offset into it. An End below zero gives
    // an empty array, and one past the data is cut to its size.
    return QByteArray::fromRawData(data.constData(), qBound(0, End, data.size()));
}
} // namespace

// This query is addressed by interface, not by serial, since the serial is what it has yet to
// learn.
GetSerial::GetSerial(const QString& interfaceIdentifier)
    : Message(interfaceIdentifier)
{
}

void GetSerial::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetSerial>");
    // An empty payload: the command takes no arguments. Clearing it on each call keeps the message
    // the same when it is composed again.
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndSerial>");
    expectedDataLength = 8;
}

bool GetSerial::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    // A negative Start must be raised to 0 before the conversion, as -1 would become the largest
    // 64-bit offset.
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // The parse functions report through ok whether enough bytes were there. Without that check a
    // short answer could not be told from a real value.
    const quint64 serial = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // Assigned only after a successful read, so a failed answer leaves the previous serial in
    // place. No signal is emitted here; the result is the field itself.
    deviceSerial = serial;
    qCDebug(quSetup).noquote().nospace() << "Got serialnumber: " << QString::number(serial, 16);
    return true;
}

GetFirmware::GetFirmware(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetFirmware::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFirmware>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndFirmware>");
    // The length of the data alone, in bytes, without the tokens around it. The same holds for the
    // other queries.
    expectedDataLength = 16;
}

bool GetFirmware::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // The text goes into a local first, so firmwareRevision keeps its last good value if the read
    // fails.
    const QString text = parseFirmware(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    firmwareRevision = text;
    emit gotFirmwareRevision(deviceSerial, firmwareRevision);
    return true;
}

GetState::GetState(quint64 deviceSerial)
    : Message(deviceSerial)
{
    // Receivers on other threads get the state through queued calls.
    qRegisterMetaType<QueltoteDevice::DeviceState>("QueltoteDevice::DeviceState");
}

void GetState::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetState>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndState>");
    expectedDataLength = 1;
}

bool GetState::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // The state is a single byte, so an answer with Start equal to End fails here instead of
    // yielding state 0.
    const quint8 state = parseUInt8(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // Passed on unchecked: the receiver decides what an unknown state means.
    deviceState = QueltoteDevice::DeviceState(state);
    emit gotDeviceState(deviceSerial, deviceState);
    return true;
}

GetBatVoltage::GetBatVoltage(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetBatVoltage::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetBatVoltage>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndBatVoltage>");
    expectedDataLength = 2;
}

bool GetBatVoltage::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // Two bytes, kept and emitted as the device sent them; no scaling or unit conversion takes
    // place here.
    const quint16 voltage = parseUInt16(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    BatVoltage = voltage;
    qCDebug(quSetup).nospace() << "Got BatVoltage: " << BatVoltage;
    emit gotBatVoltage(deviceSerial, BatVoltage);
    return true;
}

GetIsCharging::GetIsCharging(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetIsCharging::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetIsCharging>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndIsCharging>");
    expectedDataLength = 1;
}

bool GetIsCharging::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint8 charging = parseUInt8(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    IsCharging = charging;
    qCDebug(quSetup).nospace() << "Got IsCharging: " << int(IsCharging);
    // Any value other than 0 counts as charging. The field keeps the raw byte, while receivers get
    // only the yes or no.
    emit gotIsCharging(deviceSerial, IsCharging != 0);
    return true;
}

GetChgCurrent::GetChgCurrent(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetChgCurrent::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetChgCurrent>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndChgCurrent>");
    expectedDataLength = 1;
}

bool GetChgCurrent::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint8 current = parseUInt8(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    ChargingCurrent = current;
    qCDebug(quSetup).nospace() << "Got ChgCurrent: " << int(ChargingCurrent);
    // The raw byte is passed on, in the range 0 to 255, with no conversion to a unit.
    emit gotChargingCurrent(deviceSerial, ChargingCurrent);
    return true;
}

GetBtAddress::GetBtAddress(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetBtAddress::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetBtAddr>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndBtAddr>");
    expectedDataLength = 8;
}

bool GetBtAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint64 address = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    qCDebug(quSetup).noquote().nospace() << "Got bt address: " << QString::number(address, 16);
    // The address is not kept in the message: the signal is the only way to get it.
    emit gotBtAddress(deviceSerial, address);
    return true;
}

GetBtleAddress::GetBtleAddress(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetBtleAddress::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetBtleAddr>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndBtleAddr>");
    expectedDataLength = 8;
}

bool GetBtleAddress::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint64 address = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // Unlike the address in GetBtAddress, this one is also kept in a field. The log line below
    // prints it in decimal, not in hexadecimal, which matters when comparing the two logs.
    btleAddress = address;
    qCDebug(quSetup).nospace() << "Got Btle Address: " << btleAddress;
    emit gotBtleAddress(deviceSerial, btleAddress);
    return true;
}

GetDecaEUI::GetDecaEUI(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetDecaEUI::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetDecaEUI>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndDecaEUI>");
    expectedDataLength = 8;
}

bool GetDecaEUI::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // All 8 bytes must lie before End; a shorter answer is rejected as a whole, not padded.
    const quint64 eui = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    decaEUI = eui;
    qCDebug(quSetup).nospace() << "Got GetDecaEUI  " << decaEUI;
    emit gotDecaEUI(deviceSerial, decaEUI);
    return true;
}

GetDecaNID::GetDecaNID(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetDecaNID::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetDecaNID>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndDecaNID>");
    expectedDataLength = 8;
}

bool GetDecaNID::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint64 nid = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // The field is set before the signal goes out, so a directly connected receiver that looks at
    // the message finds the new value already there.
    decaNID = nid;
    qCDebug(quSetup).nospace() << "Got GetDecaNID  " << decaNID;
    emit gotDecaNID(deviceSerial, decaNID);
    return true;
}

GetFeatures::GetFeatures(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetFeatures::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFeatures>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndFeatures>");
    expectedDataLength = 8;
}

bool GetFeatures::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint64 features = parseUInt64(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // The 64 bits are stored and emitted as one number; no single feature bit is interpreted here.
    deviceFeatures = features;
    qCDebug(quSetup).nospace() << "Got GetFeatures  " << deviceFeatures;
    emit gotDeviceFeatures(deviceSerial, deviceFeatures);
    return true;
}

GetConnectedInterfaces::GetConnectedInterfaces(quint64 deviceSerial)
    : Message(deviceSerial)
{
}

void GetConnectedInterfaces::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetConnected>");
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndConnected>");
    expectedDataLength = 1;
}

bool GetConnectedInterfaces::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    const quint8 links = parseUInt8(answerUpTo(data, End), offset, &ok);
    if (!ok)
        return false;
    // The byte is forwarded as received and not stored, so its meaning is left to the receiver.
    emit gotConnectedInterfaces(deviceSerial, links);
    return true;
}

GetCurrentValues::GetCurrentValues(quint64 deviceSerial, quint16 n)
    : Message(deviceSerial)
    , numberOfTracks(n)
{
}

void GetCurrentValues::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetCurVal>");
    // Room for the 16-bit track count, the only argument any of these queries sends.
    payLoad.resize(2);
    int index = 0;
    composeUInt16(numberOfTracks, index);
    responseToken = QByteArrayLiteral("<SndCurVal>");
    // The answer holds a 4-byte sample number, then 6 bytes per track: 2 for the id and 4 for the
    // value. Three tracks make 6 * 3 + 4 = 22 bytes. The largest count, 65535, gives 393214, which
    // still fits an int.
    expectedDataLength = 6 * int(numberOfTracks) + 4;
}

bool GetCurrentValues::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    const QByteArray answer = answerUpTo(data, End);
    quint64 offset = quint64(qMax(0, Start));
    bool ok = false;
    // One sample number applies to all values of the answer. The call moves offset on, so the
    // first track id is read right behind it.
    const quint32 sampleNumber = parseUInt32(answer, offset, &ok);
    if (!ok) {
        qCDebug(quTesting) << "GetCurrentValues failed to parse sampleNumber";
        qCDebug(quTesting) << "GetCurrentValues failed to parse response data";
        return false;
    }
    // The loop runs over the number of tracks asked for, not over what the answer holds. With a
    // count of 0 it is skipped, and the sample number alone makes the answer valid.
    for (int i = 0; i < numberOfTracks; ++i) {
        // The id comes from the answer and is not compared with any list of requested tracks; it
        // alone selects the settings used to read the value.
        const quint16 trackId = parseUInt16(answer, offset, &ok);
        if (!ok) {
            qCDebug(quTesting).nospace() << "GetCurrentValues failed to parse track id for track: " << i;
            qCDebug(quTesting) << "GetCurrentValues failed to parse response data";
            return false;
        }
        // Every value travels in 4 bytes, whatever the track's own width.
        const TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::TrackIDs(trackId));
        // The sign and the scale factor depend on the track, so the id has to be read before its
        // value can be interpreted.
        const double value = parseScalarValue(4, settings.Signed, settings.ScaleFactor, answer, offset, &ok);
        if (!ok) {
            qCDebug(quTesting).nospace() << "GetCurrentValues failed to parse track: " << i;
            qCDebug(quTesting) << "GetCurrentValues failed to parse response data";
            return false;
        }
        qCDebug(quTesting).noquote().nospace()
            << "Serial:" << QString::number(deviceSerial, 16) << " \t\t id: " << QString::number(trackId, 16)
            << " sample: " << sampleNumber << " value: " << value;
        // Emitted while the answer is still being read. If the data ends within the third track,
        // the first two values have already gone out although the function returns false, so
        // receivers must not take a value as proof of a complete answer.
        emit gotCurrentValue(deviceSerial, trackId, sampleNumber, value);
    }
    return true;
}
