#pragma once

#include "Communication/Messages/Message.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QVector>
#include <atomic>
#include <memory>

class Track;
class TrackList;

// Turns a span of back-to-back sample packets of one device into samples of
// that device's tracks in one host measurement. A Message only so that its
// subclasses (live stream, flash walkers) take part in the message life
// cycle; a plain parser is never sent.
//
// Sample packet (big-endian, CRC-16/ARC high byte first):
//   flags (2): bit i set -> a sample of the track at index i follows
//   CRC of the flags (2)
//   sample number (4)
//   one sample per set bit, in increasing bit order (W bytes)
//   CRC of sample number and samples (2), only for firmware above 170704000000
//
// Index i addresses the track of the i-th definition with a non-zero width
// of the device's measurement header. A parser that was told that order
// (headerTrackFound / headerTracksComplete) keeps it whatever order the
// track list has after a reload; one that never sees a header (registry
// parsers of relayed tags, the replay) uses the list's order.
class ParseDataStream : public Message
{
    Q_OBJECT
public:
    // Firmware from this build date on ends every packet with a CRC.
    static constexpr quint64 kFirstRevisionWithPacketCrc = 170704000001ULL;
    static constexpr int kDecaBlobSize = 63;
    static constexpr int kMaxTrackIndex = 16;

    ParseDataStream(quint64 deviceSerial, quint64 measurementID);
    ~ParseDataStream() override;

    void BeforeComposeHook() override;

    // Parses the packets that lie in `data` from `offset` for `length`
    // bytes and stores their samples; true when at least one sample was
    // handed to a track.
    bool ParsePacket(const QByteArray& data, quint64 offset, int length);
    // Whether currentOffset - startOffset is at least length (unsigned).
    static bool packetLengthReached(quint64 currentOffset, quint64 startOffset, quint64 length);

    quint64 getMeasurementID() const { return measurementID; }
    quint32 getMaxSampleNumber() const { return maxSampleNumber; }
    quint32 getSamplesOutOfOrderCount() const { return samplesOutOfOrderCount; }
    // Where the packets dropped for a failed packet CRC began in the last
    // call (offsets from the span's start).
    const QVector<quint32>& lastCrcDropOffsets() const { return crcDropOffsets; }
    // The track at an index of the map, or null.
    Track* trackAtIndex(quint8 index);
    int mappedTrackCount();

    // The firmware revision (YYMMDDHHMMSS) of a device decides whether its
    // packets carry the trailing CRC. It is the device record's
    // (QueltoHelper::getDeviceFwRevision) unless a source is set here.
    using FirmwareRevisionSource = quint64 (*)(quint64 deviceSerial);
    static void setFirmwareRevisionSource(FirmwareRevisionSource source);
    static quint64 deviceFwRevision(quint64 deviceSerial);

    // A direct connection whose calls come from the thread that disposes of
    // this parser (track lists, header tracks): it is cut at the disposal,
    // on that thread, before the deletion runs on the parser's own thread.
    void cutAtDisposal(const QMetaObject::Connection& connection);
    void disposalHook() override;

public slots:
    // (Re)builds the track index map from the device's track list; ignored
    // unless serial and measurement id are the parser's own.
    void DeviceTrackListChanged(quint64 deviceSerial, quint64 measurementId, TrackList* trackList);

    // The header's definitions, in order, as the header parser reports
    // them (same arguments as its signals): the order and the device widths
    // that the packets' flag bits follow.
    void headerTrackFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort trackID, uchar dataWidth,
                          ushort downSampling, uchar configIndex);
    void headerTracksComplete(qulonglong deviceSerial, qulonglong MeasurementID);

private slots:
    // Routes a relayed UWB tag packet to the tag's own parser.
    void parseDecaBlob(QByteArray blob);

protected:
    void cutIncomingCalls();
    quint64 measurementID = 0;
    // Guarded: the tracks belong to their list, which may delete them.
    QMap<quint8, QPointer<Track>> localTrackMap;
    quint32 maxSampleNumber = 0;
    quint32 samplesOutOfOrderCount = 0;
    QVector<quint32> crcDropOffsets;

private:
    QList<QMetaObject::Connection> incomingCalls;
    struct HeaderTrack
    {
        quint16 trackID = 0;
        quint8 dataWidth = 0;
    };

    void rebuildTrackMap(TrackList* trackList);
    // Width of the sample at an index: the track's, or the header's when the
    // track is missing. False when neither is known.
    bool sampleWidthAt(quint8 index, Track* track, quint64& width) const;
    void routeBlob(const QByteArray& blob);

    // Serialises packet parsing with changes of the track map.
    QMutex trackMapMutex;
    QPointer<TrackList> lastTrackList;
    QList<HeaderTrack> headerTracks;
    QList<HeaderTrack> pendingHeaderTracks;
    // Blobs found while this parser parses are routed once its lock is
    // released, so no parser waits for another while holding its own.
    std::atomic<QThread*> parsingThread{nullptr};
    QList<QByteArray> pendingBlobs;
    // Decoded samples per track of the span being parsed (under the lock),
    // kept from span to span for their storage.
    struct PendingRuns;
    std::unique_ptr<PendingRuns> pendingRuns;
};
