#include "Datalayer/LockOrder.h"

#ifndef NDEBUG

#include <QtGlobal>

namespace {

struct HeldLock
{
    const void* mutex;
    LockLevel level;
};

// The locks of the storage layer this thread holds, in the order taken; a
// lock taken again is listed again. Plain arrays: they have no destructor, so
// locks taken by static destructors after the thread's storage is gone stay
// safe. Holds beyond the array are counted but not checked.
constexpr int kMaxHeld = 64;
thread_local HeldLock held[kMaxHeld];
thread_local int heldCount = 0;
thread_local int untracked = 0;

const char* levelName(LockLevel level)
{
    switch (level) {
    case LockLevel::Registry:
        return "chunk registry";
    case LockLevel::ChunkList:
        return "chunk-list";
    case LockLevel::Write:
        return "write";
    case LockLevel::Sample:
        return "sample";
    case LockLevel::Modify:
        return "modify";
    case LockLevel::Unordered:
        break;
    }
    return "unknown";
}

} // namespace

void lockorder::acquiring(const void* mutex, LockLevel level)
{
    if (level == LockLevel::Unordered)
        return;
    const HeldLock* innermost = nullptr;
    for (int i = 0; i < heldCount; ++i) {
        const HeldLock& lock = held[i];
        // Taking again a lock this thread holds cannot wait for another thread.
        if (lock.mutex == mutex)
            return;
        if (!innermost || lock.level > innermost->level)
            innermost = &lock;
    }
    if (innermost && level < innermost->level)
        qFatal("Lock order broken: taking the %s lock %p while holding the %s lock %p", levelName(level), mutex,
               levelName(innermost->level), innermost->mutex);
}

void lockorder::acquired(const void* mutex, LockLevel level)
{
    if (level == LockLevel::Unordered)
        return;
    if (heldCount < kMaxHeld)
        held[heldCount++] = HeldLock{mutex, level};
    else
        ++untracked;
}

void lockorder::released(const void* mutex)
{
    for (int i = heldCount - 1; i >= 0; --i) {
        if (held[i].mutex == mutex) {
            for (int j = i + 1; j < heldCount; ++j)
                held[j - 1] = held[j];
            --heldCount;
            return;
        }
    }
    if (untracked > 0)
        --untracked;
}

#endif
