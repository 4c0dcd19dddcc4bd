#include "Communication/Messages/ParseDataStream.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>

constexpr quint64 ParseDataStream::kFirstRevisionWithPacketCrc;
constexpr int ParseDataStream::kDecaBlobSize;
constexpr int ParseDataStream::kMaxTrackIndex;

namespace {
std::atomic<ParseDataStream::FirmwareRevisionSource> firmwareRevisionSource{nullptr};

constexpr quint64 kPacketHeadBytes = 4; // flag word and its CRC
constexpr quint64 kSampleNumberBytes = 4;
constexpr quint64 kPacketCrcBytes = 2;
} // namespace

struct ParseDataStream::PendingRuns
{
    struct Pending
    {
        QPointer<Track> track;
        Track::SampleRun run;
    };
    Pending runs[kMaxTrackIndex];
};

ParseDataStream::ParseDataStream(quint64 serial, quint64 measurementId)
    : Message(serial)
    , measurementID(measurementId)
    , pendingRuns(new PendingRuns)
{
}

ParseDataStream::~ParseDataStream()
{
    // A parse of another thread finishes before the parser goes.
    QMutexLocker locker(&trackMapMutex);
}

void ParseDataStream::BeforeComposeHook()
{
}

void ParseDataStream::cutAtDisposal(const QMetaObject::Connection& connection)
{
    if (connection)
        incomingCalls << connection;
}

void ParseDataStream::cutIncomingCalls()
{
    // Disposal runs on the thread that makes these calls, so none is under
    // way; once cut, none can reach the parser while it is being deleted.
    for (const QMetaObject::Connection& connection : qAsConst(incomingCalls))
        QObject::disconnect(connection);
    incomingCalls.clear();
}

void ParseDataStream::disposalHook()
{
    cutIncomingCalls();
    Message::disposalHook();
}

void ParseDataStream::setFirmwareRevisionSource(FirmwareRevisionSource source)
{
    firmwareRevisionSource.store(source);
}

quint64 ParseDataStream::deviceFwRevision(quint64 serial)
{
    const FirmwareRevisionSource source = firmwareRevisionSource.load();
    return source ? source(serial) : QueltoHelper::getInstance()->getDeviceFwRevision(serial);
}

bool ParseDataStream::packetLengthReached(quint64 currentOffset, quint64 startOffset, quint64 length)
{
    return currentOffset - startOffset >= length;
}

Track* ParseDataStream::trackAtIndex(quint8 index)
{
    QMutexLocker locker(&trackMapMutex);
    return localTrackMap.value(index).data();
}

int ParseDataStream::mappedTrackCount()
{
    QMutexLocker locker(&trackMapMutex);
    int n = 0;
    for (const QPointer<Track>& track : qAsConst(localTrackMap))
        n += track.isNull() ? 0 : 1;
    return n;
}

// ---- track map -------------------------------------------------------------------

void ParseDataStream::DeviceTrackListChanged(quint64 serial, quint64 measurementId, TrackList* trackList)
{
    if (serial != getDeviceSerial() || measurementId != measurementID)
        return;
    QMutexLocker locker(&trackMapMutex);
    lastTrackList = trackList;
    rebuildTrackMap(trackList);
}

void ParseDataStream::headerTrackFound(qulonglong serial, qulonglong measurementId, ushort trackID, uchar dataWidth,
                                       ushort downSampling, uchar configIndex)
{
    Q_UNUSED(downSampling)
    Q_UNUSED(configIndex)
    if (serial != getDeviceSerial() || measurementId != measurementID)
        return;
    // Invisible tracks get no index.
    if (dataWidth == 0)
        return;
    QMutexLocker locker(&trackMapMutex);
    pendingHeaderTracks.append({trackID, dataWidth});
}

void ParseDataStream::headerTracksComplete(qulonglong serial, qulonglong measurementId)
{
    if (serial != getDeviceSerial() || measurementId != measurementID)
        return;
    QMutexLocker locker(&trackMapMutex);
    headerTracks = pendingHeaderTracks;
    pendingHeaderTracks.clear();
    rebuildTrackMap(lastTrackList.data());
}

void ParseDataStream::rebuildTrackMap(TrackList* trackList)
{
    // A rebuilt map holds only what the list fills now: an index whose
    // track has gone must not keep pointing at it.
    for (const QPointer<Track>& old : qAsConst(localTrackMap))
        if (!old.isNull())
            disconnect(old.data(), &Track::foundBlob, this, &ParseDataStream::parseDecaBlob);
    localTrackMap.clear();
    if (trackList == nullptr)
        return;

    for (int i = 0; i < kMaxTrackIndex; ++i) {
        Track* track = nullptr;
        if (!headerTracks.isEmpty()) {
            if (i < headerTracks.size())
                track = trackList->getTrackById(headerTracks.at(i).trackID, false);
        } else {
            track = trackList->getTrackByIndex(quint8(i));
        }
        if (track == nullptr)
            continue;
        localTrackMap.insert(quint8(i), track);
        connect(track, &Track::foundBlob, this, &ParseDataStream::parseDecaBlob, Qt::UniqueConnection);
    }
}

bool ParseDataStream::sampleWidthAt(quint8 index, Track* track, quint64& width) const
{
    if (track != nullptr) {
        // A blob sample is always cut at 63 bytes.
        width = track->getType() == DecaBlob ? quint64(kDecaBlobSize) : quint64(qMax(0, track->getTrackWidth()));
        return true;
    }
    if (index < headerTracks.size()) {
        width = headerTracks.at(index).dataWidth;
        return true;
    }
    return false;
}

// ---- packets -------------------------------------------------------------------------

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, int length)
{
    bool stored = false;
    QList<QByteArray> blobs;
    {
        QMutexLocker locker(&trackMapMutex);
        parsingThread.store(QThread::currentThread());
        crcDropOffsets.clear();

        const quint64 span = length > 0 ? quint64(length) : 0;
        const quint64 size = quint64(data.size());
        // Samples are read from the span only, never from bytes behind it.
        const quint64 end = (offset > size || span > size - offset) ? size : offset + span;
        const QByteArray view = QByteArray::fromRawData(data.constData(), int(end));
        const bool trailingCrc = deviceFwRevision(getDeviceSerial()) >= kFirstRevisionWithPacketCrc;
        const auto usedUp = [&](quint64 o) { return o >= end || packetLengthReached(o, offset, span); };
        // The map's entries, looked up once per call rather than per packet;
        // the map does not change while its lock is held.
        const QPointer<Track>* entries[kMaxTrackIndex] = {};
        for (auto it = localTrackMap.constBegin(); it != localTrackMap.constEnd(); ++it) {
            if (it.key() < kMaxTrackIndex)
                entries[it.key()] = &it.value();
        }
        const auto trackAt = [&entries](int i) { return entries[i] ? entries[i]->data() : nullptr; };
        // The samples of each track, stored in one go per track when the
        // span is parsed (one hold of its locks instead of several per
        // sample); keyed by track, so a track's samples keep their order.
        // The runs' storage is kept from span to span.
        int runCount = 0;
        PendingRuns::Pending* runs = pendingRuns->runs;
        const auto runFor = [runs, &runCount](Track* track) -> Track::SampleRun& {
            for (int k = 0; k < runCount; ++k)
                if (runs[k].track.data() == track)
                    return runs[k].run;
            runs[runCount].track = track;
            track->prepareSampleRun(runs[runCount].run);
            return runs[runCount++].run;
        };
        Track::SampleRun* runAt[kMaxTrackIndex] = {};
        // The width of the sample at each index, asked once per span: the
        // map and the tracks' layouts do not change while a span is parsed.
        quint64 widthAt[kMaxTrackIndex] = {};
        bool widthKnownAt[kMaxTrackIndex] = {};
        for (int i = 0; i < kMaxTrackIndex; ++i)
            widthKnownAt[i] = sampleWidthAt(quint8(i), trackAt(i), widthAt[i]);

        quint64 o = offset;
        while (!usedUp(o)) {
            const quint64 flagsAt = o;
            bool ok = false;
            const quint16 flags = parseUInt16(view, o, &ok);
            const bool flagsOk = ok && checkCRC(view, flagsAt, 2);
            o = flagsAt + kPacketHeadBytes;
            if (flags == 0 || !flagsOk || usedUp(o)) {
                qDebug() << " invalid sampleTrackFlags";
                break;
            }

            const quint64 sampleNumberAt = o;
            const quint32 sampleNumber = parseUInt32(view, o, &ok);
            if (!ok || usedUp(o))
                break;

            if (trailingCrc) {
                // W may exceed 255 bytes: it is summed wide.
                quint64 W = 0;
                bool widthsKnown = true;
                for (int i = 0; i < kMaxTrackIndex; ++i) {
                    if (!(flags & (1u << i)))
                        continue;
                    if (trackAt(i) == nullptr)
                        qDebug() << "track is null!!!";
                    if (!widthKnownAt[i]) {
                        widthsKnown = false;
                        break;
                    }
                    W += widthAt[i];
                }
                if (!widthsKnown) {
                    qDebug() << " sample of an index without track and width, rest of the span skipped";
                    break;
                }
                const quint64 covered = kSampleNumberBytes + W;
                if (covered > 0xFFFF || !checkCRC(view, sampleNumberAt, quint16(covered))) {
                    qCCritical(quData) << "sample dropped due to crc16 mismatch!";
                    crcDropOffsets.append(quint32(flagsAt - offset));
                    o = sampleNumberAt + covered + kPacketCrcBytes;
                    continue;
                }
            } else {
                if (sampleNumber < maxSampleNumber) {
                    ++samplesOutOfOrderCount;
                    qCCritical(quChunk).nospace()
                        << " uploaded Samplenumbers out of order for the " << samplesOutOfOrderCount
                        << " time. maxSampleNumber: " << maxSampleNumber;
                }
                maxSampleNumber = sampleNumber;
            }

            bool spanEnded = false;
            for (int i = 0; i < kMaxTrackIndex && !spanEnded; ++i) {
                if (flags & (1u << i)) {
                    Track* track = trackAt(i);
                    const quint64 width = widthAt[i];
                    const bool widthKnown = widthKnownAt[i];
                    if (track != nullptr) {
                        const quint64 before = o;
                        const TrackType type = track->getType();
                        if (type == Scalar || type == Vector) {
                            if (!runAt[i])
                                runAt[i] = &runFor(track);
                            track->decodeIntoSampleRun(*runAt[i], sampleNumber, view, o);
                        } else {
                            track->parseAndStoreSample(sampleNumber, view, o);
                        }
                        stored = true;
                        // A sample that was not read to its width (the data
                        // ended in it) leaves nothing sound behind it.
                        if (o != before + width) {
                            if (!usedUp(o))
                                qDebug() << " sample not read to its width, rest of the span skipped";
                            spanEnded = true;
                        }
                    } else {
                        qDebug() << "track is null!!!";
                        // Skip the sample as the header sized it; without
                        // its width the next sample's start is unknown.
                        if (widthKnown) {
                            o += width;
                        } else {
                            qDebug() << " sample of an index without track and width, rest of the span skipped";
                            spanEnded = true;
                        }
                    }
                }
                if (usedUp(o))
                    spanEnded = true;
            }
            if (spanEnded)
                break;
            if (trailingCrc)
                o += kPacketCrcBytes;
        }

        for (int k = 0; k < runCount; ++k) {
            PendingRuns::Pending& pending = runs[k];
            if (!pending.track.isNull())
                pending.track->storeSampleRun(pending.run);
            pending.run.numbers.clear();
            pending.run.values.clear();
            pending.track.clear();
        }

        blobs.swap(pendingBlobs);
        parsingThread.store(nullptr);
    }
    for (const QByteArray& blob : qAsConst(blobs))
        routeBlob(blob);
    return stored;
}

// ---- relayed UWB packets ------------------------------------------------------------

void ParseDataStream::parseDecaBlob(QByteArray blob)
{
    // Found by a track of this parser while it parses: wait for its lock to
    // be released (ParsePacket routes it then).
    if (parsingThread.load() == QThread::currentThread()) {
        pendingBlobs.append(blob);
        return;
    }
    routeBlob(blob);
}

void ParseDataStream::routeBlob(const QByteArray& blob)
{
    QByteArray reversed = blob;
    std::reverse(reversed.begin(), reversed.end());
    if (reversed.size() >= 2) {
        const char first = reversed.at(0);
        reversed[0] = reversed.at(1);
        reversed[1] = first;
    }

    quint64 o = 0;
    bool ok = false;
    parseUInt16(reversed, o, &ok);
    bool tagOk = false;
    const quint8 tagId = parseUInt8(reversed, o, &tagOk);
    if (!ok || !tagOk || tagId == 0)
        return;

    QueltoHelper* helper = QueltoHelper::getInstance();
    const quint64 tagSerial = helper->decaTagIdToDeviceSerial(measurementID, tagId);
    if (tagSerial == 0)
        return;
    const QByteArray packet = reversed.mid(3);
    ParseDataStream* tagParser = helper->getParseDataStream(measurementID, tagSerial);
    if (tagParser != nullptr)
        tagParser->ParsePacket(packet, 0, packet.size());
}
