#pragma once

#include <QRecursiveMutex>

// The locks of the storage layer, in the one order in which a thread takes
// them (outermost first):
//   1. Registry   - the chunk registry's lock (TrackChunkRegistry::mutex)
//   2. ChunkList  - a track's chunk-list lock (Track::chunkListMutex)
//   3. Write      - a chunk's write lock (TrackChunk::writeMutex) or a
//                   track's record write lock (Track::recordWriteMutex):
//                   held from taking a record's bytes until they are on
//                   disk, so that writes of one file land in order; taken
//                   under the chunk-list lock, which is let go before the
//                   disk write
//   4. Sample     - a chunk's sample lock (TrackChunk::sampleMutex)
//   5. Modify     - a chunk's modify lock (Storable::ModifyMutex of a
//                   TrackChunk)
// While holding a lock a thread may take one of a later level, or again one
// it holds already (all of them are recursive), but never one of an earlier
// level: two threads doing that in opposite orders deadlock. Locks of one
// level (two tracks, two chunks) are not ordered among themselves.
//
// Debug builds keep the locks each thread holds and abort, naming both
// locks, when a thread breaks the order. Release builds check nothing.
enum class LockLevel { Unordered = 0, Registry = 1, ChunkList = 2, Write = 3, Sample = 4, Modify = 5 };

namespace lockorder {
#ifndef NDEBUG
// Before a thread blocks on the lock: aborts when the order is broken.
void acquiring(const void* mutex, LockLevel level);
// Once the thread holds it, and when it lets it go.
void acquired(const void* mutex, LockLevel level);
void released(const void* mutex);
#else
inline void acquiring(const void*, LockLevel)
{
}
inline void acquired(const void*, LockLevel)
{
}
inline void released(const void*)
{
}
#endif
} // namespace lockorder

// A recursive mutex of one level whose lock, tryLock and unlock are checked.
// It stays a QRecursiveMutex for the places that hand it out or lock it
// through QMutexLocker; those are not checked. A mutex of level Unordered is
// not checked at all (the modify lock of stored objects other than chunks,
// which wrap the work on their tracks).
class OrderedMutex : public QRecursiveMutex
{
public:
    explicit OrderedMutex(LockLevel level)
        : level(level)
    {
    }
    void setLevel(LockLevel newLevel) { level = newLevel; }
    LockLevel getLevel() const { return level; }

    void lock()
    {
        lockorder::acquiring(base(), level);
        QRecursiveMutex::lock();
        lockorder::acquired(base(), level);
    }
    bool tryLock(int timeout = 0)
    {
        lockorder::acquiring(base(), level);
        if (!QRecursiveMutex::tryLock(timeout))
            return false;
        lockorder::acquired(base(), level);
        return true;
    }
    bool try_lock() { return tryLock(0); }
    void unlock()
    {
        lockorder::released(base());
        QRecursiveMutex::unlock();
    }

private:
    const void* base() const { return static_cast<const QRecursiveMutex*>(this); }

    LockLevel level;
};

// Holds a lock of the storage layer for a scope, checked.
class OrderedLocker
{
public:
    explicit OrderedLocker(OrderedMutex* mutex)
        : OrderedLocker(mutex, mutex->getLevel())
    {
    }
    // For a lock handed out as a plain mutex (Track::getChunkListMutex).
    OrderedLocker(QRecursiveMutex* mutex, LockLevel level)
        : mutex(mutex)
    {
        lockorder::acquiring(mutex, level);
        mutex->lock();
        lockorder::acquired(mutex, level);
    }
    ~OrderedLocker()
    {
        lockorder::released(mutex);
        mutex->unlock();
    }
    OrderedLocker(const OrderedLocker&) = delete;
    OrderedLocker& operator=(const OrderedLocker&) = delete;

private:
    QRecursiveMutex* mutex;
};
