// The simulated device's settings that requests change and its clock: kept
// apart from the protocol engine.
#include "support/SimulatedDevice.h"

namespace quelto::test {

namespace {
quint32 readBe(const QByteArray& bytes, int offset, int width)
{
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}
} // namespace

bool SimulatedDevice::rememberSetting(const QByteArray& tag, const QByteArray& payload)
{
    // The payload lengths were checked before.
    if (tag == "<SetDeviceColor>") {
        colour = readBe(payload, 1, 3);
    } else if (tag == "<SetBaseFreq>") {
        baseFrequency = quint16(readBe(payload, 0, 2));
    } else if (tag == "<AddTrack>") {
        TrackSetting track;
        track.trackId = quint16(readBe(payload, 8, 2));
        track.downSampling = quint16(readBe(payload, 10, 2));
        track.visible = quint8(payload.at(12));
        track.configIndex = quint8(payload.at(13));
        tracks << track;
    } else if (tag == "<ResetTracks>") {
        tracks.clear();
    } else if (tag == "<SetRecStart>") {
        recordStart = readBe(payload, 0, 4);
    } else if (tag == "<SetRecEnd>") {
        recordEnd = readBe(payload, 0, 4);
    } else if (tag == "<SetDecaEUI>") {
        decaEUI = (quint64(readBe(payload, 0, 4)) << 32) | readBe(payload, 4, 4);
    } else {
        return false;
    }
    return true;
}

void SimulatedDevice::advanceClockMs(qint64 ms)
{
    setClockMs(clockMilliseconds + qMax<qint64>(0, ms));
}

void SimulatedDevice::setClockMs(qint64 ms)
{
    const qint64 from = clockMilliseconds;
    clockMilliseconds = ms;
    followRecordFeature();
    emit clockMoved(from, ms);
}

bool SimulatedDevice::recordsAt(qint64 ms) const
{
    if (features & (1ULL << 6))
        return true;
    if (!(features & (1ULL << 16)) || recordStart == 0)
        return false;
    const qint64 seconds = ms / 1000;
    // The fault keeps a recording its window started going past the end.
    return seconds >= recordStart && (recordEnd == 0 || seconds < recordEnd || recordsPastWindow);
}

void SimulatedDevice::followRecordFeature()
{
    // The recording switch (feature 6) runs the device; recording on time
    // (feature 16) runs it inside its record window.
    state = recordsAt(clockMilliseconds) ? 4 : 2;
}

} // namespace quelto::test
