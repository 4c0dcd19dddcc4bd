// ThreadSanitizer build only: the toolkit's locks, wait conditions and
// semaphores are not built with the sanitizer, so the order they give to our
// threads is invisible to it and every access they guard looks like a race.
// These definitions stand in front of the toolkit's (the program's own
// definitions win over a shared library's), tell the sanitizer what the
// call orders, and call the toolkit's. Compiled into each test executable
// of the ThreadSanitizer build.
#include <QDeadlineTimer>

#include <dlfcn.h>

class QMutex;
class QReadWriteLock;

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

#define QUELTO_NEXT(type, name) static const auto real = next<type>(name)

extern "C" {

// QMutex and QRecursiveMutex (out of line); QBasicMutex's slow paths, which
// its inline fast paths (seen by the sanitizer) fall back on when contended.
void _ZN6QMutex4lockEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN6QMutex4lockEv");
    real(self);
    __tsan_acquire(self);
}
bool _ZN6QMutex7tryLockEi(void* self, int timeout)
{
    QUELTO_NEXT(bool (*)(void*, int), "_ZN6QMutex7tryLockEi");
    const bool locked = real(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN6QMutex6unlockEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN6QMutex6unlockEv");
    __tsan_release(self);
    real(self);
}
void _ZN11QBasicMutex12lockInternalEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN11QBasicMutex12lockInternalEv");
    real(self);
    __tsan_acquire(self);
}
bool _ZN11QBasicMutex12lockInternalEi(void* self, int timeout)
{
    QUELTO_NEXT(bool (*)(void*, int), "_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN11QBasicMutex14unlockInternalEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(self);
    real(self);
}

// QReadWriteLock: every holder orders after every earlier one.
void _ZN14QReadWriteLock11lockForReadEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN14QReadWriteLock11lockForReadEv");
    real(self);
    __tsan_acquire(self);
}
void _ZN14QReadWriteLock12lockForWriteEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN14QReadWriteLock12lockForWriteEv");
    real(self);
    __tsan_acquire(self);
}
bool _ZN14QReadWriteLock14tryLockForReadEi(void* self, int timeout)
{
    QUELTO_NEXT(bool (*)(void*, int), "_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = real(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
bool _ZN14QReadWriteLock15tryLockForWriteEi(void* self, int timeout)
{
    QUELTO_NEXT(bool (*)(void*, int), "_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = real(self, timeout);
    if (locked)
        __tsan_acquire(self);
    return locked;
}
void _ZN14QReadWriteLock6unlockEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN14QReadWriteLock6unlockEv");
    __tsan_release(self);
    real(self);
}

// QWaitCondition: the mutex is let go while waiting and held again after;
// a wake orders before the waiter's return.
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void* self, QMutex* mutex, QDeadlineTimer deadline)
{
    QUELTO_NEXT(bool (*)(void*, QMutex*, QDeadlineTimer), "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = real(self, mutex, deadline);
    __tsan_acquire(mutex);
    __tsan_acquire(self);
    return woken;
}
bool _ZN14QWaitCondition4waitEP6QMutexm(void* self, QMutex* mutex, unsigned long time)
{
    QUELTO_NEXT(bool (*)(void*, QMutex*, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = real(self, mutex, time);
    __tsan_acquire(mutex);
    __tsan_acquire(self);
    return woken;
}
void _ZN14QWaitCondition7wakeAllEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN14QWaitCondition7wakeAllEv");
    __tsan_release(self);
    real(self);
}
void _ZN14QWaitCondition7wakeOneEv(void* self)
{
    QUELTO_NEXT(void (*)(void*), "_ZN14QWaitCondition7wakeOneEv");
    __tsan_release(self);
    real(self);
}

// QSemaphore: a release orders before the acquire that takes it.
void _ZN10QSemaphore7releaseEi(void* self, int n)
{
    QUELTO_NEXT(void (*)(void*, int), "_ZN10QSemaphore7releaseEi");
    __tsan_release(self);
    real(self, n);
}
void _ZN10QSemaphore7acquireEi(void* self, int n)
{
    QUELTO_NEXT(void (*)(void*, int), "_ZN10QSemaphore7acquireEi");
    real(self, n);
    __tsan_acquire(self);
}
bool _ZN10QSemaphore10tryAcquireEi(void* self, int n)
{
    QUELTO_NEXT(bool (*)(void*, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool taken = real(self, n);
    if (taken)
        __tsan_acquire(self);
    return taken;
}
bool _ZN10QSemaphore10tryAcquireEii(void* self, int n, int timeout)
{
    QUELTO_NEXT(bool (*)(void*, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool taken = real(self, n, timeout);
    if (taken)
        __tsan_acquire(self);
    return taken;
}

} // extern "C"
