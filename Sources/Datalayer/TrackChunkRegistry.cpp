#include "Datalayer/TrackChunkRegistry.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace {

// A chunk's registration on its way to the registry's thread.
struct PendingChunk
{
    QPointer<TrackChunk> guard; // taken while the chunk is being made
    Track* owner = nullptr;     // the track that made it, whose lock guards its life
};

// A loaded-chunk registration on its way; the chunk's name is taken while
// the announcing track holds its lock.
struct PendingLoaded
{
    QString chunkText; // how the log shows the chunk and its track; the
    QString trackText; // objects may be gone when the registration arrives
};

QString describe(const QObject* object)
{
    QString text;
    QDebug(&text).nospace().noquote() << object;
    return text;
}

QString describeAddress(const void* object, const char* className)
{
    return QString::fromLatin1(className) + "(0x" + QString::number(quintptr(object), 16) + ")";
}

// What the announcements tell synchronously, in the announcing threads.
// Its lock is a leaf: nothing that takes another lock is called under it,
// so tracks and chunks may announce while they hold their own locks.
struct Liveness
{
    QMutex mutex;
    // Tracks that announced something and have not been destroyed. A track
    // leaves before its destructor reaches the registry lock, so a track of
    // this set is alive for as long as the registry lock is held.
    QSet<const Track*> tracks;
    QHash<const TrackChunk*, QList<PendingChunk>> pendingChunks;
    QHash<const Track*, QList<PendingLoaded>> pendingLoaded;
};

Liveness& liveness()
{
    // Never destroyed: objects may still be destroyed during static destruction.
    static Liveness* instance = new Liveness;
    return *instance;
}

// Set while the registry exists; announcements before or after go nowhere.
std::atomic<bool> registryAlive{false};

constexpr int kSelectedAppFaldrin = 2;
constexpr int kMinLoadedChunksKept = 3;

void onChunkRegistryEvent(ChunkRegistryEvent event, Track* track, TrackChunk* chunk, const QString& name)
{
    if (!registryAlive.load())
        return;
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    Liveness& live = liveness();
    switch (event) {
    case ChunkRegistryEvent::RegisterChunk:
        if (chunk) {
            Track* owner = chunk->getTrack();
            QMutexLocker locker(&live.mutex);
            if (owner)
                live.tracks.insert(owner);
            live.pendingChunks[chunk].append(PendingChunk{QPointer<TrackChunk>(chunk), owner});
        }
        QMetaObject::invokeMethod(registry, "registerChunk", Qt::QueuedConnection, Q_ARG(TrackChunk*, chunk));
        break;
    case ChunkRegistryEvent::UnregisterChunk:
        QMetaObject::invokeMethod(registry, "unregisterChunk", Qt::QueuedConnection, Q_ARG(QString, name));
        break;
    case ChunkRegistryEvent::RegisterLoadedChunk:
        if (track) {
            const PendingLoaded pending{describe(chunk) + ":" + (chunk ? chunk->generateFileName() : QString()),
                                        describe(track)};
            QMutexLocker locker(&live.mutex);
            live.tracks.insert(track);
            live.pendingLoaded[track].append(pending);
        }
        QMetaObject::invokeMethod(registry, "registerLoadedChunk", Qt::QueuedConnection, Q_ARG(Track*, track),
                                  Q_ARG(TrackChunk*, chunk));
        break;
    case ChunkRegistryEvent::TrackRemoved: {
        // Withdrawn before the registry lock is taken: a registration
        // still on its way finds the track gone.
        QMutexLocker locker(&live.mutex);
        live.tracks.remove(track);
        live.pendingLoaded.remove(track);
    }
        // At once: a running check holds the registry lock while it uses a
        // track, so the track waits here until the check is done with it.
        registry->trackRemoved(name);
        break;
    }
}

} // namespace

TrackChunkRegistry::TrackChunkRegistry()
    : QObject(nullptr)
{
    qRegisterMetaType<TrackChunk*>("TrackChunk*");
    qRegisterMetaType<Track*>("Track*");
    // Whoever asks first, the registry starts on the main thread, from where
    // the application object moves it to its own thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && thread() != app->thread())
        moveToThread(app->thread());
    registryAlive.store(true);
    setChunkRegistryHook(onChunkRegistryEvent);
}

TrackChunkRegistry::~TrackChunkRegistry()
{
    setChunkRegistryHook(nullptr);
    registryAlive.store(false);
}

TrackChunkRegistry* TrackChunkRegistry::getInstance()
{
    static TrackChunkRegistry instance;
    return &instance;
}

void TrackChunkRegistry::registerWorkerThread(QThread* workerthread, QString ThreadName)
{
    if (!workerthread)
        return;
    workerThread = workerthread;
    workerthread->setObjectName(ThreadName);
    connect(workerthread, &QThread::started, this, &TrackChunkRegistry::init);
    // When the thread ends the timer stops in its own thread and the registry
    // returns to the main thread, where it is destroyed at exit.
    connect(
        workerthread, &QThread::finished, this,
        [this]() {
            delete releaseTimer;
            releaseTimer = nullptr;
            QCoreApplication* app = QCoreApplication::instance();
            if (app && thread() == QThread::currentThread())
                moveToThread(app->thread());
        },
        Qt::DirectConnection);
    moveToThread(workerthread);
}

void TrackChunkRegistry::init()
{
    if (releaseTimer)
        return;
    releaseTimer = new QTimer(this);
    connect(releaseTimer, &QTimer::timeout, this, &TrackChunkRegistry::checkLoadedChunks);
    releaseTimer->setInterval(10000);
    releaseTimer->start();
}

// ---- registrations (queued, in the registry's thread) ------------------------

void TrackChunkRegistry::registerChunk(TrackChunk* chunk)
{
    OrderedLocker locker(&mutex);
    if (!chunk) {
        qCDebug(quChunk).noquote().nospace() << "BIG NOPE 2";
        return;
    }
    PendingChunk pending;
    bool announced = false;
    bool ownerAlive = false;
    {
        Liveness& live = liveness();
        QMutexLocker liveLocker(&live.mutex);
        const auto it = live.pendingChunks.find(chunk);
        if (it != live.pendingChunks.end()) {
            pending = it->takeFirst();
            announced = true;
            if (it->isEmpty())
                live.pendingChunks.erase(it);
        }
        ownerAlive = pending.owner && live.tracks.contains(pending.owner);
    }
    if (!announced || pending.guard.isNull() || (pending.owner && !ownerAlive)) {
        qCDebug(quChunk).noquote().nospace() << " TrackChunk was destroyed before its registration arrived";
        return;
    }
    QString name;
    if (pending.owner) {
        // The owner destroys its chunks only under its chunk-list lock.
        OrderedLocker ownerLocker(pending.owner->getChunkListMutex(), LockLevel::ChunkList);
        if (pending.guard.isNull()) {
            qCDebug(quChunk).noquote().nospace() << " TrackChunk was destroyed before its registration arrived";
            return;
        }
        name = pending.guard->generateFileName();
    } else {
        name = pending.guard->generateFileName();
    }
    chunks.insert(name, pending.guard);
}

void TrackChunkRegistry::unregisterChunk(QString ChunkName)
{
    OrderedLocker locker(&mutex);
    qCDebug(quChunk).noquote().nospace() << " TrackChunk gets unregistered :" << ChunkName;
    chunks.remove(ChunkName);
}

void TrackChunkRegistry::registerLoadedChunk(Track* Track, TrackChunk* chunk)
{
    OrderedLocker locker(&mutex);
    // Described without touching the objects, which may be gone by now.
    PendingLoaded pending{describeAddress(chunk, "TrackChunk") + ":", describeAddress(Track, "Track")};
    bool alive = false;
    if (Track) {
        Liveness& live = liveness();
        QMutexLocker liveLocker(&live.mutex);
        const auto it = live.pendingLoaded.find(Track);
        if (it != live.pendingLoaded.end()) {
            pending = it->takeFirst();
            if (it->isEmpty())
                live.pendingLoaded.erase(it);
        }
        alive = live.tracks.contains(Track);
    }
    qCDebug(quChunk).noquote().nospace() << " TrackChunk gets registered " << pending.chunkText
                                         << " in track: " << pending.trackText;
    if (!Track) {
        qCDebug(quChunk).noquote().nospace() << " BIG NOPE";
        return;
    }
    if (!alive) {
        qCDebug(quChunk).noquote().nospace() << " Track was destroyed before its chunk registration arrived";
        return;
    }
    // Alive while the registry lock is held: its removal waits for it.
    loadedTracks.insert(Track->generateFileName(), QPointer<::Track>(Track));
}

void TrackChunkRegistry::trackRemoved(QString TrackName)
{
    OrderedLocker locker(&mutex);
    if (loadedTracks.contains(TrackName)) {
        qCDebug(quChunk).noquote().nospace() << " removing track from track ChunkRegistry.";
        loadedTracks.remove(TrackName);
    }
}

// ---- checks -------------------------------------------------------------------------

void TrackChunkRegistry::checkLoadedChunks()
{
    OrderedLocker locker(&mutex);
    for (auto it = loadedTracks.begin(); it != loadedTracks.end();) {
        ::Track* track = it.value().data();
        bool alive = false;
        if (track) {
            Liveness& live = liveness();
            QMutexLocker liveLocker(&live.mutex);
            alive = live.tracks.contains(track);
        }
        if (!alive) {
            it = loadedTracks.erase(it);
            continue;
        }
        // The chunk-list lock keeps the track's chunks alive while they are
        // looked at and released (registry lock, then chunk-list lock).
        OrderedLocker trackLocker(track->getChunkListMutex(), LockLevel::ChunkList);
        if (track->getChunkReleaseLockCount() != 0) {
            qCDebug(quChunk).noquote().nospace() << " Track " << track << " is locked for chunk releases.";
            ++it;
            continue;
        }
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        for (TrackChunk* chunk : loaded) {
            if (chunk->getUsageCount() != 0)
                continue;
            if (track->getLoadedTrackChunks().size() <= kMinLoadedChunksKept)
                continue;
            if (chunk->countMsSecondsUnneeded() < unloadChunkTimeLimit)
                continue;
            const int selectedApp = QueltoHelper::getInstance()->getSetting(QStringLiteral("selectedApp")).toInt();
            if ((selectedApp & 0xFF) == kSelectedAppFaldrin)
                continue;
            track->releaseChunk(chunk);
        }
        ++it;
    }
}

void TrackChunkRegistry::checkAllChunks()
{
    OrderedLocker locker(&mutex);
    QHash<TrackChunk*, QString> registered;
    for (auto it = chunks.begin(); it != chunks.end();) {
        if (it.value().isNull()) {
            it = chunks.erase(it);
            continue;
        }
        registered.insert(it.value().data(), it.key());
        ++it;
    }

    // A chunk can hold samples only as part of a track; under the track's
    // chunk-list lock the chunks of its list are alive. Tracks of the set
    // stay alive while the registry lock is held.
    QList<::Track*> tracks;
    {
        Liveness& live = liveness();
        QMutexLocker liveLocker(&live.mutex);
        for (const ::Track* track : qAsConst(live.tracks))
            tracks << const_cast<::Track*>(track);
    }
    QMultiMap<QString, ::Track*> byName;
    for (::Track* track : qAsConst(tracks))
        byName.insert(track->generateFileName(), track);

    for (::Track* track : qAsConst(byName)) {
        OrderedLocker trackLocker(track->getChunkListMutex(), LockLevel::ChunkList);
        QList<QPair<QString, TrackChunk*>> own;
        const QList<TrackChunk*> trackChunks = track->getTrackChunks();
        for (TrackChunk* chunk : trackChunks) {
            const auto found = registered.constFind(chunk);
            if (found != registered.cend())
                own << qMakePair(found.value(), chunk);
        }
        std::sort(own.begin(), own.end(),
                  [](const QPair<QString, TrackChunk*>& a, const QPair<QString, TrackChunk*>& b) {
                      return a.first < b.first;
                  });
        for (const auto& entry : qAsConst(own))
            entry.second->stillAlive();
    }
}

void TrackChunkRegistry::releaseAll()
{
    // Waits for a running check to end; releases nothing itself.
    OrderedLocker locker(&mutex);
}

QStringList TrackChunkRegistry::registeredChunkNames()
{
    OrderedLocker locker(&mutex);
    return chunks.keys();
}

QStringList TrackChunkRegistry::loadedTrackNames()
{
    OrderedLocker locker(&mutex);
    return loadedTracks.keys();
}
