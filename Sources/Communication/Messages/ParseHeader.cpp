#include "Communication/Messages/ParseHeader.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

namespace {

constexpr quint16 kStartPattern = 0xDD88;
constexpr quint64 kStaticHeaderBytes = 20;  // with its CRC
constexpr quint64 kDynamicHeaderBytes = 10; // without its track definitions
constexpr quint64 kTrackDefinitionBytes = 6;

// The whole device data of one dynamic header, as reported.
struct DeviceDefinition
{
    quint64 serial = 0;
    QList<ParseHeader::parsedTrack> tracks;
};

bool fits(const QByteArray& data, quint64 offset, quint64 length)
{
    const quint64 size = quint64(data.size());
    return offset <= size && size - offset >= length;
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

} // namespace

constexpr int ParseHeader::kStaticHeaderSize;

ParseHeader::ParseHeader(quint64 serial)
    : Message(serial)
{
    commandToken = QByteArrayLiteral("<NeverNeededAsItIsAListenerMesssage>");
}

void ParseHeader::BeforeComposeHook()
{
}

int ParseHeader::ParseTrack(const QByteArray& data, quint64 offset)
{
    if (!fits(data, offset, kTrackDefinitionBytes))
        return 0;
    parsedTrack track;
    track.trackID = parseUInt16(data, offset);
    track.dataWidth = parseUInt8(data, offset);
    track.downSampling = parseUInt16(data, offset);
    track.configIndex = parseUInt8(data, offset);
    parsedTracks.append(track);
    return int(kTrackDefinitionBytes);
}

int ParseHeader::ParseDynamicHeader(const QByteArray& data, quint64 offset)
{
    if (!fits(data, offset, kDynamicHeaderBytes))
        return 0;
    quint64 o = offset;
    const quint64 serial = parseUInt64(data, o);
    const quint16 count = parseUInt16(data, o);
    // The count comes from the device: the definitions must lie in the data
    // before any of them is read.
    if (!fits(data, o, quint64(count) * kTrackDefinitionBytes))
        return 0;

    deviceSerial = serial;
    numberOfTracks = count;
    parsedTracks.clear();
    qDebug().noquote().nospace() << "Dynamic header. DeviceID: " << hex(deviceSerial)
                                 << " Number of Tracks: " << numberOfTracks;
    for (quint16 i = 0; i < count; ++i)
        o += quint64(ParseTrack(data, o));
    qDebug().nospace() << "Dynamic header. parsed number of tracks: " << parsedTracks.size();
    return int(o - offset);
}

bool ParseHeader::ParseStaticHeader(const QByteArray& data, quint64 offset)
{
    // The pattern first: it rules out almost every offset of a search cheaply.
    if (!fits(data, offset, kStaticHeaderBytes))
        return false;
    quint64 o = offset;
    const quint16 pattern = parseUInt16(data, o);
    if (pattern != kStartPattern || !checkCRC(data, offset, quint16(kStaticHeaderBytes - 2)))
        return false;

    startPattern = pattern;
    numberOfDevices = parseUInt16(data, o);
    baseFrequency = parseUInt16(data, o);
    measurementID = parseUInt64(data, o);
    timeStamp = parseUInt32(data, o);
    qDebug().noquote().nospace() << "Parsed static header. measurementID: " << hex(measurementID)
                                 << " baseFrequency:  " << baseFrequency << " number of devices: " << numberOfDevices;

    // Every dynamic header in order. The device count comes from the device:
    // a header that does not fit ends the walk, so the work stays bounded by
    // the length of the data.
    const quint64 dynamicStart = offset + kStaticHeaderBytes;
    quint64 position = dynamicStart;
    QList<DeviceDefinition> devices;
    bool complete = true;
    for (quint32 device = 0; device < numberOfDevices; ++device) {
        const int read = ParseDynamicHeader(data, position);
        if (read <= 0) {
            complete = false;
            break;
        }
        position += quint64(read);
        devices.append({deviceSerial, parsedTracks});
    }

    // The CRC over all dynamic headers covers at most 65535 bytes.
    const quint64 dynamicLength = position - dynamicStart;
    const bool headersOk = complete && dynamicLength <= 0xFFFF && checkCRC(data, dynamicStart, quint16(dynamicLength));
    qDebug().nospace() << "Nr of dynamic headers parsed: " << devices.size();
    qDebug().noquote().nospace() << " Headers ok?: " << (headersOk ? "true" : "false");
    if (!headersOk) {
        parsedTracks.clear();
        return false;
    }

    // Every device of the header is reported, each under its own serial, so
    // no device of a multi-device header loses its tracks. A header without
    // devices reports the base frequency under the serial held before.
    if (devices.isEmpty())
        devices.append({deviceSerial, {}});
    for (const DeviceDefinition& device : qAsConst(devices)) {
        emit BaseFrequencyFound(device.serial, measurementID, baseFrequency);
        for (const parsedTrack& track : device.tracks) {
            qDebug().noquote().nospace() << "Track: " << hex(track.trackID) << " downSampling: " << track.downSampling
                                         << " dataWidth: " << track.dataWidth << " configIndex: " << track.configIndex;
            emit DeviceTrackFound(device.serial, measurementID, track.trackID, track.dataWidth, track.downSampling,
                                  track.configIndex);
        }
        emit deviceTracksComplete(device.serial, measurementID);
    }
    return true;
}

bool ParseHeader::FindAndParseStaticHeaders(const QByteArray& data)
{
    const int L = data.size();
    if (L <= kStaticHeaderSize)
        return false;
    bool found = false;
    for (int s = 0; s <= L - kStaticHeaderSize - 1; ++s)
        found = ParseStaticHeader(data, quint64(s)) || found;
    return found;
}

// ---- live stream ------------------------------------------------------------------

LiveStreamParseHeader::LiveStreamParseHeader(quint64 serial)
    : ParseHeader(serial)
{
    commandToken = responseToken = responseTokenNOK = QByteArrayLiteral("<LiveStreamParseHeader>");
}

void LiveStreamParseHeader::BeforeComposeHook()
{
}

bool LiveStreamParseHeader::tryToParseStream(const QByteArray& data)
{
    bool found = false;
    {
        QMutexLocker locker(&bufferMutex);
        appendToMessageBuffer(data);
        found = FindAndParseStaticHeaders(MessageDataBuffer);
        isDone = found;
        if (found)
            qDebug() << " Stream header parsed successfully";
    }
    qCDebug(quThreading) << " try parse stream in thread: " << QThread::currentThread();
    return found;
}

// ---- upload ---------------------------------------------------------------------

UploadHeader::UploadHeader(quint64 serial, FlashAddress address, quint64 measurementId)
    : ParseHeader(serial)
    , headerAddress(address)
    , MeasurementId(measurementId)
{
    setTokens();
}

void UploadHeader::setTokens()
{
    commandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    responseTokenNOK = QByteArrayLiteral("<NOK");
    expectedDataLength = 2048;
}

void UploadHeader::BeforeComposeHook()
{
    setTokens();
    AddressToPayLoad(headerAddress);
}

bool UploadHeader::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    Q_UNUSED(Start)
    Q_UNUSED(End)
    // The header may lie anywhere in the page.
    if (FindAndParseStaticHeaders(data))
        return true;
    emit uploadAborted(getDeviceSerial(), MeasurementId);
    return false;
}

void UploadHeader::disposalHook()
{
    qDebug() << " Upload Header Disposal Hook";
    // A disposed message must not tick again before it is gone.
    if (QThread::currentThread() == retryTimer.thread())
        retryTimer.stop();
    else
        QMetaObject::invokeMethod(&retryTimer, "stop", Qt::QueuedConnection);
    deleteLater();
}
