#pragma once

#include "Datalayer/LockOrder.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;
class Track;
class TrackChunk;

// The process-wide registry of track chunks. On its own thread it releases,
// every ten seconds, the samples of chunks that readers left idle, keeping at
// least three loaded chunks per track, and it keeps a directory of all chunks.
//
// Tracks and chunks announce themselves through the chunk-registry hook of
// TrackChunk.h, which the registry installs when it is made. Registrations
// arrive queued and may name an object that has been destroyed since, so
// every entry is tied to its object's life: the announcement records a
// guarded pointer, a destroyed track withdraws its pending registrations at
// once, and the registry calls into a chunk only under its track's
// chunk-list lock, while the chunk is in that track's list.
class TrackChunkRegistry : public QObject
{
    Q_OBJECT
public:
    static TrackChunkRegistry* getInstance();

    // Stores and names the thread, runs init() when it starts and moves the
    // registry to it; the caller starts it.
    void registerWorkerThread(QThread* workerthread, QString ThreadName);

    Q_INVOKABLE void registerChunk(TrackChunk* chunk);
    Q_INVOKABLE void unregisterChunk(QString ChunkName);
    Q_INVOKABLE void registerLoadedChunk(Track* Track, TrackChunk* chunk);

    // What the registry holds now, for diagnosis and tests.
    QStringList registeredChunkNames();
    QStringList loadedTrackNames();

    static constexpr quint32 unloadChunkTimeLimit = 500;

public slots:
    void init();
    void trackRemoved(QString TrackName);
    void checkLoadedChunks();
    void checkAllChunks();
    void releaseAll();

private:
    TrackChunkRegistry();
    ~TrackChunkRegistry() override;
    Q_DISABLE_COPY(TrackChunkRegistry)

    QMap<QString, QPointer<TrackChunk>> chunks;
    QMap<QString, QPointer<Track>> loadedTracks;
    OrderedMutex mutex{LockLevel::Registry};
    QTimer* releaseTimer = nullptr;
    QThread* workerThread = nullptr;
};
