#pragma once
// Small fixtures shared by the track tests: tracks with set ids, hand-built
// track and chunk records in each historical layout, and file helpers.

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QVariantMap>

#include <memory>

namespace trackfixtures {

constexpr quint64 kMeasurement = 0x5a0c1e;
constexpr quint64 kDevice = 0x1f2e3d4c;

inline QString dataPath()
{
    return QueltoHelper::getInstance()->getDataPath();
}

// Removes every stored record of the session's data folder.
inline void wipeData()
{
    QDir(dataPath()).removeRecursively();
}

inline void setIds(Track* track, quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    track->setMeasurementId(measurement);
    track->setDeviceSerial(device);
}

// A track of the id's catalogue entry, with ids set.
inline std::unique_ptr<Track> makeTrack(Track::TrackIDs id, quint64 measurement = kMeasurement,
                                        quint64 device = kDevice)
{
    std::unique_ptr<Track> track(Track::constructFromID(id));
    setIds(track.get(), measurement, device);
    return track;
}

// A scalar track whose chunks hold `capacity` samples.
inline std::unique_ptr<Track> makeSmallChunkTrack(quint32 capacity, Track::TrackIDs id = Track::MS5637_PRESS,
                                                  quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    TrackSettings settings = TrackSettings::TrackSettingsFromId(id);
    settings.maxNumberOfSamplesPerChunk = capacity;
    std::unique_ptr<Track> track(new Track(&settings));
    setIds(track.get(), measurement, device);
    return track;
}

inline QString hex(quint64 v)
{
    return QString::number(v, 16);
}

inline QString trackStem(quint64 measurement, quint64 device, quint32 trackId)
{
    return hex(measurement) + "_" + hex(device) + "_" + hex(trackId);
}

inline QString trackFolder(quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    return dataPath() + hex(measurement) + "/" + hex(device);
}

inline QString trackRecordPath(quint32 trackId, quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    return trackFolder(measurement, device) + "/" + trackStem(measurement, device, trackId) + ".nxst";
}

inline QString chunkFolder(quint32 trackId, quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    return trackFolder(measurement, device) + "/" + hex(trackId);
}

inline QString chunkFileName(quint32 trackId, quint32 number, quint64 measurement = kMeasurement,
                             quint64 device = kDevice)
{
    return trackStem(measurement, device, trackId) + "_" + QString::number(number) + ".nxtc";
}

inline QString chunkPath(quint32 trackId, quint32 number, quint64 measurement = kMeasurement, quint64 device = kDevice)
{
    return chunkFolder(trackId, measurement, device) + "/" + chunkFileName(trackId, number, measurement, device);
}

inline bool writeFileMakingFolder(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return quelto::test::writeFile(path, bytes);
}

// A record stream as the records are written: 5.12 form, big-endian.
inline QByteArray streamBytes(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_12);
    write(out);
    return bytes;
}

// A chunk record ("nxtc") field by field, in the layout of its version.
struct ChunkRecord
{
    qint64 version = 20190107;
    quint64 measurement = kMeasurement;
    quint64 device = kDevice;
    quint32 trackId = Track::MS5637_PRESS;
    quint32 number = 0;
    quint32 minSample = 0;
    quint32 maxSample = 0;
    double minValue = 0;
    double maxValue = 0;
    quint32 count = 0;
    qint8 type = Scalar;
    QMap<quint32, double> scalars;
    QMap<quint32, QList<double>> vectors;
    QMap<quint32, QVariantMap> maps;
    qint32 capacity = 100000;

    // Header fields taken from the scalar samples.
    ChunkRecord& withScalars(const QMap<quint32, double>& samples)
    {
        scalars = samples;
        count = quint32(samples.size());
        if (!samples.isEmpty()) {
            minSample = samples.firstKey();
            maxSample = samples.lastKey();
        }
        return *this;
    }

    QByteArray header() const
    {
        return streamBytes([&](QDataStream& s) {
            s << version << qint64(measurement) << qint64(device) << qint32(trackId) << qint32(number)
              << qint32(minSample) << qint32(maxSample) << minValue << maxValue << qint32(count) << type;
        });
    }

    QByteArray bytes() const
    {
        return header() + streamBytes([&](QDataStream& s) {
                   s << scalars << vectors;
                   if (version > 20170927)
                       s << maps;
                   if (version > 20171004)
                       s << capacity;
               });
    }
};

// Consecutive scalar samples first..last with value = number / 10.
inline QMap<quint32, double> scalarRun(quint32 first, quint32 last)
{
    QMap<quint32, double> samples;
    for (quint32 n = first; n <= last; ++n)
        samples.insert(n, n / 10.0);
    return samples;
}

struct ComponentRecord
{
    qint8 width = 2;
    bool isSigned = true;
    double scale = 1.0;
    QString label = QStringLiteral("X");
    QString unit = QStringLiteral("g");
};

// A track record ("nxst") field by field, ending where its version ends.
struct TrackRecord
{
    qint64 version = 20190107;
    qint8 type = Scalar;
    qint32 trackId = Track::MS5637_PRESS;
    qint16 downSampling = 1;
    bool isSigned = true;
    qint8 width = 2;
    qint8 config = 0;
    double scale = 1.0;
    QString unit = QStringLiteral("stale unit");
    QString label = QStringLiteral("stale label");
    QString varName = QStringLiteral("stale var");
    QList<ComponentRecord> components;
    quint64 measurement = kMeasurement;
    quint64 device = kDevice;
    QStringList chunkFiles;

    QByteArray bytes() const
    {
        return streamBytes([&](QDataStream& s) {
            s << version << type << trackId << downSampling << isSigned << width << config << scale << unit << label
              << varName;
            if (version <= 20160612)
                return;
            s << quint32(components.size());
            for (const ComponentRecord& c : components)
                s << qint64(20190107) << c.width << c.isSigned << c.scale << c.label << c.unit;
            if (version < 20170410)
                return;
            s << qint64(measurement) << qint64(device);
            if (version < 20180531)
                return;
            s << quint32(chunkFiles.size());
            for (const QString& name : chunkFiles)
                s << name;
        });
    }
};

inline qint64 versionOfFile(const QString& path)
{
    const QByteArray bytes = quelto::test::readFile(path);
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_12);
    qint64 version = 0;
    in >> version;
    return version;
}

// Reads a track record file into a new track (as the track list does: ids
// set first, header-only chunks).
inline std::unique_ptr<Track> readTrack(Track::TrackIDs id, quint64 measurement = kMeasurement,
                                        quint64 device = kDevice)
{
    std::unique_ptr<Track> track = makeTrack(id, measurement, device);
    track->setLoadMode(Storable::MetaDataOnly);
    if (!track->loadManualFromDisk(trackRecordPath(id, measurement, device)))
        return nullptr;
    return track;
}

// Chunk number -> chunk of a track.
inline QMap<quint32, TrackChunk*> chunksByNumber(Track* track)
{
    QMap<quint32, TrackChunk*> result;
    for (TrackChunk* chunk : track->getTrackChunks())
        result.insert(chunk->getChunkNumber(), chunk);
    return result;
}

// Scalar values of the whole track, by sample number.
inline QMap<quint32, double> allScalars(Track* track)
{
    const auto pairs = track->getScalarSamplePairs(0, 4294967295u);
    QMap<quint32, double> result;
    for (int i = 0; i < pairs.first.size(); ++i)
        result.insert(pairs.first.at(i), pairs.second.at(i));
    return result;
}

// Stands in for the chunk registry's release pass: releases every loaded
// chunk of the track that is not pinned.
inline void releasePass(Track* track)
{
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    for (TrackChunk* chunk : loaded)
        track->releaseChunk(chunk);
}

} // namespace trackfixtures
