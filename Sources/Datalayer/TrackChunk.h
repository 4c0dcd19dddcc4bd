#pragma once

#include "Datalayer/SampleSeries.h"
#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QRecursiveMutex>
#include <QVariantMap>

#include <atomic>

class TrackChunk;

// How tracks and chunks tell the chunk registry about themselves. The
// registry installs its hook once; until then the announcements go nowhere.
// Tracks and chunks announce while they hold their own locks, so every event
// but TrackRemoved must not block (the registry queues them); TrackRemoved
// runs at once, before the destroyed track takes any lock of its own.
enum class ChunkRegistryEvent {
    RegisterChunk,       // chunk: a chunk that is not a scanner was made
    UnregisterChunk,     // name: a chunk with this file name is going away
    RegisterLoadedChunk, // track, chunk: the chunk's samples are in memory
    TrackRemoved,        // name: a track with this file name is being destroyed
};
using ChunkRegistryHook = void (*)(ChunkRegistryEvent event, Track* track, TrackChunk* chunk, const QString& name);
void setChunkRegistryHook(ChunkRegistryHook hook);
void announceToChunkRegistry(ChunkRegistryEvent event, Track* track, TrackChunk* chunk, const QString& name);

// A block of at most maxChunkSamples samples of one track, with a record
// file of its own. The header (ids, number, first and last sample number,
// count) can be read without the samples; the samples are loaded on demand
// and dropped again on release. A use count pins the samples in memory.
//
// Locks: the owning track's chunk-list lock, then the write lock, then the
// sample lock, then the stored object's modify lock. Every operation that may
// load, save or move the chunk to a new key in its track takes them in this
// order. A save takes the record's bytes under the chunk-list and sample
// locks and writes them holding only the write lock (and a pin), so readers
// and writers of the track do not wait for the disk.
class TrackChunk : public Storable
{
    Q_OBJECT

public:
    // Called with a chunk's file name right before its bytes go to disk,
    // holding none of the track's or the chunk's locks but the write lock;
    // lets a test hold a save in the middle of its disk write.
    using BeforeWriteHook = void (*)(const QString& fileName);
    static void setBeforeWriteHook(BeforeWriteHook hook);

    TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackId, TrackType type,
               quint32 chunkNumber, quint32 minSample, bool isScanner, bool isCurrentChunk);
    ~TrackChunk() override;

    // ---- stored object ---------------------------------------------------
    bool loadSelfFromDisk() override;
    QString displayName() const override;
    QString generateFileName() override;
    bool saveToDisk() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created) override;
    QDataStream& saveToStream(QDataStream& stream) override;
    // Takes the track's chunk-list lock and the sample lock before the
    // stored-object path, so loading keeps the one lock order.
    bool loadFileFromDisk(QString fileName, bool replaceOwnValues) override;

    // ---- accessors -------------------------------------------------------
    void setTrack(Track* track);
    Track* getTrack() const { return track; }
    void setIsCurrentChunk(bool current);
    bool getIsCurrentChunk() const { return isCurrentChunk; }
    bool getIsScanner() const { return isScanner; }
    quint32 getMinSample();
    quint32 getMaxSample();
    quint32 getChunkNumber();
    quint32 getNumberOfSamples();
    double getMinSampleValue();
    double getMaxSampleValue();
    TrackType getType();
    quint32 getMaxChunkSamples();
    quint32 getUsageCount() const;
    bool isFull();
    quint64 countMsSecondsUnneeded() const;
    quint64 getLastUsed() const { return lastUsed.load(); }
    void lockExternal();
    void unlockExternal();
    bool initSampleVectorsIfNeeded();
    // Whether the scalar or vector samples are in memory.
    bool hasSamplesInMemory();
    // Whether samples in memory differ from the file: set by every change,
    // cleared by a successful save or a load of the samples. A release
    // never frees such samples.
    bool hasUnsavedSamples() const { return unsavedSamples.load(); }

    // ---- samples -----------------------------------------------------------
    bool AddScalarSample(quint32 sampleNumber, double value);
    bool AddVectorSample(quint32 sampleNumber, QList<double> value);
    bool AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value);

    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inexactSampleFound,
                           quint32 maxSampleDistance, Track::SearchDirection direction, quint32* foundSampleNumber);
    QList<double> getVectorSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                  quint32 maxSampleDistance, QList<double> defaultValue);
    QVariantMap getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound, bool* inexactsampleFound,
                                    quint32 maxSampleDistance, QVariantMap defaultValue);

    QPair<QList<quint32>, QList<double>> getScalarSamplePairs(quint32 minSample, quint32 maxSample);
    QPair<QList<quint32>, QList<QList<double>>> getVectorSamplePairs(quint32 minSample, quint32 maxSample);
    QPair<QList<quint32>, QList<QVariantMap>> getVariantMapSamplePairs(quint32 minSample, quint32 maxSample);

    // Removal works on the samples in memory and loads them first when they
    // were released; the caller saves the chunk.
    void removeSample(quint32 sampleNumber);
    void removeFirstSample();
    void removeLastSample();

    void updateMinMaxSampleNumbers();
    void updateMinMaxSampleValues(double value);
    void updateMinMaxSampleValues(QList<double> value);
    bool sanityCheck();

    // ---- memory ------------------------------------------------------------
    bool releaseData();

public slots:
    void stillAlive();

signals:
    void loadedTrackChunkFromDisk(TrackChunk* loadedTrackChunk);

private:
    friend class Track;
    friend QDataStream& operator>>(QDataStream& in, TrackChunk& chunk);
    bool namesUnreadFiles() const override { return true; }

    // The chunk-list lock of the track (when there is one) and the sample
    // lock, in that order, for one operation.
    class Locker;

    // A save in two steps. beginWrite runs under the track's chunk-list lock
    // (for a chunk of a track): it takes the write lock, then under the
    // sample lock the record's bytes, and pins the chunk. finishWrite needs
    // no lock of the track: it writes the bytes, then lets go of the pin and
    // the write lock. A chunk is not destroyed while its write lock is held,
    // nor released while it is pinned.
    enum class WriteStep {
        Nothing, // no samples in memory: the file holds them already
        Refused, // the chunk must not write its file (logged)
        Busy,    // another save of this chunk is writing (only without waiting)
        Ready,   // bytes taken; finishWrite must follow
    };
    struct PendingWrite
    {
        QString name;
        QString fileName;
        QString folder;
        QByteArray bytes;
        bool wasUnsaved = false;
    };
    WriteStep beginWrite(PendingWrite* pending, bool wait);
    bool finishWrite(PendingWrite* pending);
    // Returns once no save of this chunk is writing.
    void settleWrite();

    // The adding path of the track, which holds its chunk-list lock already;
    // answers the count as well.
    bool addScalarSampleFromTrack(quint32 sampleNumber, double value, quint32* count);
    bool addVectorSampleFromTrack(quint32 sampleNumber, const double* components, int componentCount, quint32* count);
    // A run of samples under one hold of the sample lock, as vectors of
    // `stride` components or as scalars (what the track holds, whatever the
    // chunk's record said): takes samples until the chunk is full or has just
    // received its first sample (the track enters it then); answers how many
    // it took.
    int addSampleRunFromTrack(const quint32* numbers, const double* values, int stride, int n, bool vectors,
                              quint32* count, bool* full);
    // The range reads of the track append each chunk's part to one result.
    template <typename Series, typename T>
    void appendPairsTo(Series* TrackChunk::*container, quint32 minSample, quint32 maxSample, QList<quint32>& keys,
                       QList<T>& values);
    // The sample nearest to a number on one side of it, from the container
    // given: the last at or below it (Left) or the first at or above it
    // (Right). The track's lookups continue with it into a neighbouring
    // chunk. With load the samples are read when they are not in memory.
    enum class SideSample { Found, NoneOnSide, NotLoaded };
    template <typename Series, typename T>
    SideSample nearestOnSide(Series* TrackChunk::*container, quint32 sampleNumber, Track::SearchDirection side,
                             bool load, quint32* key, T* value);
    // Gives the chunk a new number; only the track's numbering repair does.
    void setChunkNumber(quint32 number);
    bool ensureLoaded(const char* where);
    // Whether the track still stands by this chunk (the chunk-list lock is held).
    bool belongsToTrack();
    void freeContainers();
    // The caller holds the locks (Locker) for these.
    template <typename T>
    bool addToContainer(SampleSeries<T>* TrackChunk::*container, quint32 sampleNumber, const T& value);
    bool addVectorLocked(quint32 sampleNumber, const double* components, int componentCount);
    // Counts and bounds after a sample went into a container; `ofType` when
    // the container, not empty before, is the one of the chunk's type.
    bool noteAdded(bool ofType, quint32 sampleNumber, int size);
    const void* containerOfType() const;
    void updateMinMaxSampleNumbersLocked();
    void updateValueRange(double value);
    bool readRecord(QDataStream& in);
    quint32 firstKeyOfType(bool* any);
    quint32 lastKeyOfType();
    int sizeOfType();

    bool isScanner;
    bool isCurrentChunk;
    std::atomic<quint32> usageCount{0};
    quint64 measurementId;
    quint64 deviceSerial;
    quint32 trackId;
    quint32 chunkNumber;
    quint32 minSample;
    quint32 maxSample;
    double minSampleValue;
    double maxSampleValue;
    quint32 numberOfSamples;
    TrackType Type;
    SampleSeries<double>* scalarSamples = nullptr;
    VectorSampleSeries* vectorSamples = nullptr;
    SampleSeries<QVariantMap>* variantMapSamples = nullptr;
    Track* track;
    std::atomic<quint64> lastUsed{0};
    std::atomic<bool> unsavedSamples{false};
    OrderedMutex writeMutex{LockLevel::Write};
    OrderedMutex sampleMutex{LockLevel::Sample};
    quint32 maxChunkSamples;
};

QDataStream& operator<<(QDataStream& out, TrackChunk& chunk);
QDataStream& operator>>(QDataStream& in, TrackChunk& chunk);
