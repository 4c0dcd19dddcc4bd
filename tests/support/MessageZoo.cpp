/*
 * Pairs the names of message classes with functions that create an instance for a given serial,
 * and hands out serials that do not repeat within the process. A serial from the counter can be
 * passed to an entry's function; the other constructor arguments are fixed in the table. Counter
 * and table are function-local statics, so they are set up at first use and then shared by all
 * callers. The table itself holds no message objects.
 */
#include "support/MessageZoo.h"

#include "Communication/Messages/Queries.h"
#include "Communication/Messages/Requests.h"
#include "Communication/Messages/TestMessages.h"
#include "FirmwareCommon/FirmwareEnums.h"

#include <atomic>

namespace quelto::test {

// The atomic increment hands back the old value, so two threads calling at once still get
// different serials. The first call returns 0x7E57000000000001, the second 0x7E57000000000002.
quint64 freshSerial()
{
    static std::atomic<quint64> next{0x7E57000000000001ull};
    return next++;
}

// The vector is built once, under the language's thread-safe start of local statics, and is not
// changed afterwards. The reference can therefore be kept and read from several threads. A message
// class without a row here is missed by whatever loops over the table, so a new class needs a new
// row.
const std::vector<MessageKind>& allMessageKinds()
{
    // A lambda creates its object only when it is called, so building the table makes no messages,
    // and two calls of the same entry give two separate objects. Nothing here keeps or deletes
    // them. The serial is handed through to the constructor, except in the GetSerial row, which
    // ignores it and passes a text instead. Values such as 42 or 1500000000 are the same in every
    // run, so an entry's constructor arguments differ only by the serial.
    static const std::vector<MessageKind> kinds = {
        {"AddTrack", [](quint64 s) -> Message* { return new AddTrack(s, Track::MS5637_TEMP, 2, 1, 0); }},
        {"DeleteMeasurements", [](quint64 s) -> Message* { return new DeleteMeasurements(s); }},
        {"ResetTracks", [](quint64 s) -> Message* { return new ResetTracks(s); }},
        {"PowerOff", [](quint64 s) -> Message* { return new PowerOff(s); }},
        {"StoreSettings", [](quint64 s) -> Message* { return new StoreSettings(s); }},
        {"StreamPing", [](quint64 s) -> Message* { return new StreamPing(s); }},
        {"StartBtleScan", [](quint64 s) -> Message* { return new StartBtleScan(s); }},
        {"Reboot", [](quint64 s) -> Message* { return new Reboot(s, 1); }},
        {"SetBaseFreq", [](quint64 s) -> Message* { return new SetBaseFreq(s, 100); }},
        {"SetMeasurementId", [](quint64 s) -> Message* { return new SetMeasurementId(s, 42); }},
        {"SetDeviceColor", [](quint64 s) -> Message* { return new SetDeviceColor(s, 0xFF8000); }},
        {"SetFeature", [](quint64 s) -> Message* { return new SetFeature(s, INDEX_FEATURE_LIVE_USB, true); }},
        {"SetFeatures", [](quint64 s) -> Message* { return new SetFeatures(s, 0x30); }},
        {"SetDecaEUI", [](quint64 s) -> Message* { return new SetDecaEUI(s, 7); }},
        {"SetDecaNID", [](quint64 s) -> Message* { return new SetDecaNID(s, 8); }},
        {"SetBtleAddress", [](quint64 s) -> Message* { return new SetBtleAddress(s, 9); }},
        {"SetPowerMan", [](quint64 s) -> Message* { return new SetPowerMan(s, SetPowerMan::BIKE_POWER_MANAGER); }},
        {"SetTime", [](quint64 s) -> Message* { return new SetTime(s, 1500000000); }},
        {"SetRecStart", [](quint64 s) -> Message* { return new SetRecStart(s, 1500000000); }},
        {"SetRecStop", [](quint64 s) -> Message* { return new SetRecStop(s, 1500000000); }},
        {"SetIdleOffTime", [](quint64 s) -> Message* { return new SetIdleOffTime(s, 10); }},
        {"SetInactVal", [](quint64 s) -> Message* { return new SetInactVal(s, 11); }},
        {"SetMotionIRQ", [](quint64 s) -> Message* { return new SetMotionIRQ(s, 12); }},
        {"SetHrTimes", [](quint64 s) -> Message* { return new SetHrTimes(s, 1, 2, 3, 4); }},
        {"GetSerial", [](quint64) -> Message* { return new GetSerial(QStringLiteral("link")); }},
        {"GetFirmware", [](quint64 s) -> Message* { return new GetFirmware(s); }},
        {"GetState", [](quint64 s) -> Message* { return new GetState(s); }},
        {"GetBatVoltage", [](quint64 s) -> Message* { return new GetBatVoltage(s); }},
        {"GetIsCharging", [](quint64 s) -> Message* { return new GetIsCharging(s); }},
        {"GetChgCurrent", [](quint64 s) -> Message* { return new GetChgCurrent(s); }},
        {"GetBtAddress", [](quint64 s) -> Message* { return new GetBtAddress(s); }},
        {"GetBtleAddress", [](quint64 s) -> Message* { return new GetBtleAddress(s); }},
        {"GetDecaEUI", [](quint64 s) -> Message* { return new GetDecaEUI(s); }},
        {"GetDecaNID", [](quint64 s) -> Message* { return new GetDecaNID(s); }},
        {"GetFeatures", [](quint64 s) -> Message* { return new GetFeatures(s); }},
        {"GetConnectedInterfaces", [](quint64 s) -> Message* { return new GetConnectedInterfaces(s); }},
        {"GetCurrentValues", [](quint64 s) -> Message* { return new GetCurrentValues(s, 2); }},
        {"TestMessage",
         [](quint64 s) -> Message* {
             // The count comes first in QByteArray(8, '\0'): it gives an array of eight zero
             // bytes, where a plain C string of zeros would be taken as empty.
             return new TestMessage(s, "<GetFlashPages>", "<SndFlashPages>", QByteArray(8, '\0'), 2048);
         }},
        {"InvalidMessage", [](quint64 s) -> Message* { return new InvalidMessage(s); }},
        {"GetComTest", [](quint64 s) -> Message* { return new GetComTest(s); }},
    };
    return kinds;
}

} // namespace quelto::test
