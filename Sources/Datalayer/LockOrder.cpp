#include "Datalayer/LockOrder.h"

#ifndef NDEBUG

#include <QtGlobal>

#include <vector>

namespace {

struct HeldLock {
    const void* mutex;
    LockLevel level;
};

// The locks of the storage layer this thread holds, in the order taken; a
// lock taken again is listed again.
thread_local std::vector<HeldLock> held;

const char* levelName(LockLevel level)
{
    switch (level) {
    case LockLevel::Registry:
        return "chunk registry";
    case LockLevel::ChunkList:
        return "chunk-list";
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
    for (const HeldLock& lock : held) {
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
    held.push_back(HeldLock{mutex, level});
}

void lockorder::released(const void* mutex)
{
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->mutex == mutex) {
            held.erase(std::next(it).base());
            return;
        }
    }
}

#endif
