#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

#include <QList>

// Finds and checks a measurement header anywhere in a block of bytes and
// reports its contents: the base frequency and, per device, the track
// definitions that tell the host which tracks to create before any sample
// packet can be stored, and in which order the packets' flag bits address
// them.
//
// Static header (20 bytes, big-endian): DD 88, number of devices, base
// frequency, measurement id (8), time stamp (4), CRC of the 18 bytes before.
// Then per device a dynamic header: serial (8), n (2), n definitions of
// 6 bytes (id 2, width 1, down-sampling 2, configuration index 1); after the
// last one a CRC over all dynamic headers.
class ParseHeader : public Message
{
    Q_OBJECT
public:
    struct parsedTrack
    {
        quint16 trackID = 0;
        quint8 dataWidth = 0; // 0: invisible, the host creates no track
        quint16 downSampling = 0;
        quint8 configIndex = 0;
    };

    // Bounds the search: no header starts in the last 16 bytes of a block.
    static constexpr int kStaticHeaderSize = 16;

    explicit ParseHeader(quint64 deviceSerial = 0);

    void BeforeComposeHook() override;

    // Parses and checks the header that starts at `offset`; when it is
    // sound, reports every device in it and returns true.
    bool ParseStaticHeader(const QByteArray& data, quint64 offset);
    // Reads one dynamic header at `offset` into deviceSerial, numberOfTracks
    // and parsedTracks; returns the bytes read (10 + 6n), or 0 when the
    // header does not fit into the data.
    int ParseDynamicHeader(const QByteArray& data, quint64 offset);
    // Appends one track definition to parsedTracks; returns 6 (0 when the
    // data ends first).
    int ParseTrack(const QByteArray& data, quint64 offset);
    // Tries ParseStaticHeader at every offset; true when a header was sound.
    bool FindAndParseStaticHeaders(const QByteArray& data);

    quint16 getStartPattern() const { return startPattern; }
    quint16 getNumberOfDevices() const { return numberOfDevices; }
    quint16 getBaseFrequency() const { return baseFrequency; }
    quint64 getMeasurementID() const { return measurementID; }
    quint64 getHeaderDeviceSerial() const { return deviceSerial; }
    quint16 getNumberOfTracks() const { return numberOfTracks; }
    quint32 getTimeStamp() const { return timeStamp; }
    QList<parsedTrack> getParsedTracks() const { return parsedTracks; }

signals:
    void BaseFrequencyFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort baseFrequency);
    void DeviceTrackFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort trackID, uchar dataWidth,
                          ushort downSampling, uchar configIndex);
    void deviceTracksComplete(qulonglong deviceSerial, qulonglong MeasurementID);

protected:
    // Values of the header parsed last.
    quint16 startPattern = 0;
    quint16 numberOfDevices = 0;
    quint16 baseFrequency = 0;
    quint64 measurementID = 0;
    // The serial read from a dynamic header. It hides the base's serial of
    // the device the message was made for: use getDeviceSerial() for that.
    quint64 deviceSerial = 0;
    quint16 numberOfTracks = 0;
    quint32 timeStamp = 0;
    QList<parsedTrack> parsedTracks;
};

// Looks for the measurement header in the raw bytes a device streams live.
// A listening message: never sent, done once a header was found.
class LiveStreamParseHeader : public ParseHeader
{
    Q_OBJECT
public:
    explicit LiveStreamParseHeader(quint64 deviceSerial);
    void BeforeComposeHook() override;

public slots:
    bool tryToParseStream(const QByteArray& data) override;
};

// Reads the first flash page of a stored recording and looks for the
// measurement header there.
class UploadHeader : public ParseHeader
{
    Q_OBJECT
public:
    UploadHeader(quint64 deviceSerial, FlashAddress headerAddress, quint64 MeasurementId);

    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void disposalHook() override;

    FlashAddress getHeaderAddress() const { return headerAddress; }
    quint64 getUploadMeasurementId() const { return MeasurementId; }

signals:
    void uploadAborted(qulonglong deviceSerial, qulonglong MeasurementId);

private:
    void setTokens();

    FlashAddress headerAddress;
    quint64 MeasurementId = 0;
};
