// ThreadSanitizer build only: the orders the toolkit's event queues and
// threads give, which the sanitizer cannot see because the toolkit is not
// built with it (ThreadSanitizerLocks.cpp does the same for its locks).
//
// - An event posted to a thread orders before every event that thread
//   delivers afterwards: posting and delivering both take the thread's
//   queue lock. Our posts (postEvent, deleteLater, queued invokeMethod,
//   moveToThread) release the target thread's queue; every delivery, seen
//   through the toolkit's notify callback, acquires the current thread's.
//   A queued call's arguments are copied inside the toolkit's call, just
//   before it posts: released again once the call returns, and a queued
//   call delivered in the meantime waits for that (it cannot block: the
//   caller only copies and posts). A queued signal's arguments are copied
//   inside the emission, which releases once it returns: a delivery of a
//   queued signal waits for the emissions of its sender still under way
//   on other threads (at most a second: a direct slot of the emission may
//   itself wait for the receiving thread).
// - A function object or a method by name invoked with
//   Qt::BlockingQueuedConnection: what it did orders before the caller goes
//   on.
// - Quitting a thread orders before what it delivers afterwards.
// - A signal may be queued to any thread; which ones is known only inside
//   the toolkit. Every emission releases one signal channel, every queued
//   call delivered acquires it.
// - A function run on a thread pool orders after its start, and its end
//   before a waitForDone() that returns true.
// - A setting written orders before a later read of settings (the
//   toolkit's cache of settings files is shared and locked).
// - A receiver that drops its side of a connection while a sender drops
//   all of its connections: what the receiver read of the sender orders
//   before the sender's disconnect returns.
// - A thread's end (its finished() emission and the slots it runs there)
//   orders before the return of a wait() on it and before the queued calls
//   its finished() posts.
//
// Posts the toolkit makes on its own (timers, sockets) carry none of our
// data and are not seen; calls inside the toolkit do not reach these
// definitions (it binds its own calls), ours do.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <dlfcn.h>
#include <sched.h>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Addresses inside the thread object that nothing else synchronises on.
void* queueOf(const QThread* thread)
{
    return reinterpret_cast<char*>(const_cast<QThread*>(thread)) + 1;
}
void* endOf(const QThread* thread)
{
    return reinterpret_cast<char*>(const_cast<QThread*>(thread)) + 2;
}
// What a blocking queued call did, released in the receiving thread once
// it has run and acquired by the caller once it returns.
void* doneOf(const QThread* thread)
{
    return reinterpret_cast<char*>(const_cast<QThread*>(thread)) + 3;
}
char signalChannel;
// The connections of an object, as its senders' teardown sees them.
void* connectionsOf(const QObject* object)
{
    return reinterpret_cast<char*>(const_cast<QObject*>(object)) + 5;
}

// Runs a function object queued with Qt::BlockingQueuedConnection and
// releases what it did before the toolkit lets the caller go.
class BlockingSlot : public QtPrivate::QSlotObjectBase
{
public:
    BlockingSlot(QtPrivate::QSlotObjectBase* inner, QThread* target)
        : QSlotObjectBase(&impl)
        , inner(inner)
        , target(target)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** args, bool* ret)
    {
        auto* wrapper = static_cast<BlockingSlot*>(self);
        switch (which) {
        case Destroy:
            // In the caller, once the call has run (or was not posted).
            __tsan_acquire(doneOf(wrapper->target));
            wrapper->inner->destroyIfLastRef();
            delete wrapper;
            break;
        case Call:
            wrapper->inner->call(receiver, args);
            __tsan_release(doneOf(wrapper->target));
            break;
        case Compare:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* inner;
    QThread* target;
};

// Queued invocations still inside the toolkit's call, by target thread
// (hashed; a shared slot only makes a delivery wait a little longer).
std::atomic<int> inFlight[64];
std::atomic<int>& inFlightTo(const QThread* thread)
{
    return inFlight[(quintptr(thread) >> 4) % 64];
}

// The thread a call of this kind to the object posts to, or none.
QThread* postsTo(const QObject* object, Qt::ConnectionType type)
{
    if (!object)
        return nullptr;
    QThread* target = object->thread();
    if (type == Qt::QueuedConnection || (type == Qt::AutoConnection && target != QThread::currentThread()))
        return target;
    return nullptr;
}

// Brackets a queued invocation: released before and after, counted while
// it is inside the toolkit.
template <typename Call>
bool invokeQueued(const QObject* object, Qt::ConnectionType type, Call call)
{
    QThread* target = postsTo(object, type);
    if (!target) {
        if (object && object->thread())
            __tsan_release(queueOf(object->thread()));
        return call();
    }
    __tsan_release(queueOf(target));
    inFlightTo(target).fetch_add(1);
    const bool invoked = call();
    __tsan_release(queueOf(target));
    inFlightTo(target).fetch_sub(1);
    return invoked;
}

void releaseQueueOf(const QObject* receiver)
{
    if (!receiver)
        return;
    if (QThread* thread = receiver->thread())
        __tsan_release(queueOf(thread));
}

// Emissions under way, by sender (hashed), in all threads and in this one.
std::atomic<int> emitting[64];
thread_local int emittingHere[64];
int emissionSlot(const QObject* sender)
{
    return int((quintptr(sender) >> 4) % 64);
}
class Emission
{
public:
    explicit Emission(const QObject* sender)
        : slot(emissionSlot(sender))
    {
        emitting[slot].fetch_add(1);
        ++emittingHere[slot];
    }
    ~Emission()
    {
        __tsan_release(&signalChannel);
        --emittingHere[slot];
        emitting[slot].fetch_sub(1);
    }

private:
    const int slot;
};

// The sender of a queued signal's call event (null for a queued
// invocation): the toolkit's call event keeps it right behind the event's
// own fields (the signal's index at 20, the sender at 24; Qt 5.15, x86-64).
const QObject* senderOf(const QEvent* event)
{
    return *reinterpret_cast<const QObject* const*>(reinterpret_cast<const char*>(event) + 24);
}

void awaitEmissionsOf(const QObject* sender)
{
    if (!sender)
        return;
    const int slot = emissionSlot(sender);
    const QDeadlineTimer deadline(1000);
    while (emitting[slot].load() - emittingHere[slot] > 0 && !deadline.hasExpired())
        sched_yield();
}

bool onNotify(void** data)
{
    const QEvent* event = static_cast<const QEvent*>(data[1]);
    QThread* current = QThread::currentThread();
    if (event && event->type() == QEvent::MetaCall) {
        while (inFlightTo(current).load() != 0)
            sched_yield();
        awaitEmissionsOf(senderOf(event));
        __tsan_acquire(&signalChannel);
    }
    __tsan_acquire(queueOf(current));
    return false; // delivered as usual
}

// A function started on a pool orders after what its starter did, and
// before a waitForDone() on the pool that returns true.
// One for all pools: the function acquires it before it reads what it
// captured (its pool among them).
char poolStart;
char settingsCache;
void* poolDoneOf(const QThreadPool* pool)
{
    return reinterpret_cast<char*>(const_cast<QThreadPool*>(pool)) + 2;
}
std::function<void()> onPool(QThreadPool* pool, std::function<void()> function)
{
    std::function<void()> wrapped = [pool, function = std::move(function)]() mutable {
        __tsan_acquire(&poolStart);
        {
            // Gone, captures and all, before the end is released.
            std::function<void()> run = std::move(function);
            run();
        }
        __tsan_release(poolDoneOf(pool));
    };
    // After the wrapper is made: it is read on the pool.
    __tsan_release(&poolStart);
    return wrapped;
}

// Made by the first slot of a thread's finished(), in that thread, and
// deleted later, which the toolkit does in the ending thread after every
// slot of finished() has run and before wait() returns.
class EndMarker : public QObject
{
public:
    explicit EndMarker(QThread* thread)
        : thread(thread)
    {
    }
    ~EndMarker() override
    {
        __tsan_release(endOf(thread));
        __tsan_release(&signalChannel);
    }

private:
    QThread* thread;
};

void watchEnd(QThread* thread)
{
    // Once per thread: from its constructor, or from start() for threads
    // the toolkit constructs itself (QThread::create).
    static const char* const watched = "queltoThreadSanitizerWatched";
    if (thread->property(watched).toBool())
        return;
    thread->setProperty(watched, true);
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread]() {
            __tsan_release(endOf(thread));
            __tsan_release(&signalChannel);
            (new EndMarker(thread))->deleteLater();
        },
        Qt::DirectConnection);
}

[[maybe_unused]] const bool notifyHooked = QInternal::registerCallback(QInternal::EventNotifyCallback, onNotify);
} // namespace

#define QUELTO_NEXT(type, name) static const auto real = next<type>(name)

// Member functions stand in for some of these, and a pointer to a member
// function tells a virtual one by its lowest bit: they are aligned as
// member functions are.
#define QUELTO_MEMBER __attribute__((aligned(16)))

extern "C" {

// QCoreApplication::postEvent
QUELTO_MEMBER void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event, int priority)
{
    QUELTO_NEXT(void (*)(QObject*, QEvent*, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    releaseQueueOf(receiver);
    real(receiver, event, priority);
}

// QObject::deleteLater
QUELTO_MEMBER void _ZN7QObject11deleteLaterEv(QObject* self)
{
    QUELTO_NEXT(void (*)(QObject*), "_ZN7QObject11deleteLaterEv");
    releaseQueueOf(self);
    real(self);
}

// QObject::moveToThread: the object's next use in the target thread comes
// through that thread's queue.
QUELTO_MEMBER void _ZN7QObject12moveToThreadEP7QThread(QObject* self, QThread* target)
{
    QUELTO_NEXT(void (*)(QObject*, QThread*), "_ZN7QObject12moveToThreadEP7QThread");
    if (target)
        __tsan_release(queueOf(target));
    real(self, target);
}

// QMetaObject::invokeMethod by name
QUELTO_MEMBER bool
_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
    QObject* object, const char* member, Qt::ConnectionType type, QGenericReturnArgument ret, QGenericArgument a0,
    QGenericArgument a1, QGenericArgument a2, QGenericArgument a3, QGenericArgument a4, QGenericArgument a5,
    QGenericArgument a6, QGenericArgument a7, QGenericArgument a8, QGenericArgument a9)
{
    QUELTO_NEXT(bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument),
                "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
                "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    if (type == Qt::BlockingQueuedConnection && object && object->thread()
        && object->thread() != QThread::currentThread()) {
        // Called by name on the target thread from inside a blocking call of
        // a function object, whose end the stand-in below makes visible.
        bool called = false;
        const bool invoked = QMetaObject::invokeMethod(
            object,
            [&] { called = real(object, member, Qt::DirectConnection, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); },
            Qt::BlockingQueuedConnection);
        return invoked && called;
    }
    return invokeQueued(object, type,
                        [&] { return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); });
}

// QMetaObject::invokeMethod with a function object
QUELTO_MEMBER bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    QUELTO_NEXT(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
                "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    if (type == Qt::BlockingQueuedConnection && object && object->thread()
        && object->thread() != QThread::currentThread()) {
        QThread* target = object->thread();
        auto* wrapped = new BlockingSlot(slot, target);
        __tsan_release(queueOf(target));
        const bool invoked = real(object, wrapped, type, ret);
        __tsan_acquire(doneOf(target));
        return invoked;
    }
    return invokeQueued(object, type, [&] { return real(object, slot, type, ret); });
}

// QMetaObject::activate, the emission of a signal (three forms).
QUELTO_MEMBER void _ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* meta, int index,
                                                               void** argv)
{
    QUELTO_NEXT(void (*)(QObject*, const QMetaObject*, int, void**), "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(&signalChannel);
    const Emission emission(sender);
    real(sender, meta, index, argv);
}
QUELTO_MEMBER void _ZN11QMetaObject8activateEP7QObjectiPPv(QObject* sender, int index, void** argv)
{
    QUELTO_NEXT(void (*)(QObject*, int, void**), "_ZN11QMetaObject8activateEP7QObjectiPPv");
    __tsan_release(&signalChannel);
    const Emission emission(sender);
    real(sender, index, argv);
}
QUELTO_MEMBER void _ZN11QMetaObject8activateEP7QObjectiiPPv(QObject* sender, int offset, int index, void** argv)
{
    QUELTO_NEXT(void (*)(QObject*, int, int, void**), "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    __tsan_release(&signalChannel);
    const Emission emission(sender);
    real(sender, offset, index, argv);
}

// QThread's constructor (complete and base object): its end is watched
// from the start, before anyone else connects to it.
QUELTO_MEMBER void _ZN7QThreadC1EP7QObject(QThread* self, QObject* parent)
{
    QUELTO_NEXT(void (*)(QThread*, QObject*), "_ZN7QThreadC1EP7QObject");
    real(self, parent);
    watchEnd(self);
}
QUELTO_MEMBER void _ZN7QThreadC2EP7QObject(QThread* self, QObject* parent)
{
    QUELTO_NEXT(void (*)(QThread*, QObject*), "_ZN7QThreadC2EP7QObject");
    real(self, parent);
    watchEnd(self);
}

// QThreadPool: functions and the wait for all of them.
QUELTO_MEMBER void _ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* self, std::function<void()> function,
                                                             int priority)
{
    QUELTO_NEXT(void (*)(QThreadPool*, std::function<void()>, int), "_ZN11QThreadPool5startESt8functionIFvvEEi");
    real(self, onPool(self, std::move(function)), priority);
}
QUELTO_MEMBER bool _ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* self, std::function<void()> function)
{
    QUELTO_NEXT(bool (*)(QThreadPool*, std::function<void()>), "_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    return real(self, onPool(self, std::move(function)));
}
QUELTO_MEMBER bool _ZN11QThreadPool11waitForDoneEi(QThreadPool* self, int timeout)
{
    QUELTO_NEXT(bool (*)(QThreadPool*, int), "_ZN11QThreadPool11waitForDoneEi");
    const bool done = real(self, timeout);
    if (done)
        __tsan_acquire(poolDoneOf(self));
    return done;
}

// QSettings: values pass between threads through the toolkit's locked
// cache of settings files; a value written orders before a later read.
QUELTO_MEMBER void _ZN9QSettings8setValueERK7QStringRK8QVariant(QSettings* self, const QString& key,
                                                                const QVariant& value)
{
    QUELTO_NEXT(void (*)(QSettings*, const QString&, const QVariant&), "_ZN9QSettings8setValueERK7QStringRK8QVariant");
    __tsan_release(&settingsCache);
    real(self, key, value);
    __tsan_release(&settingsCache);
}
QUELTO_MEMBER QVariant _ZNK9QSettings5valueERK7QStringRK8QVariant(const QSettings* self, const QString& key,
                                                                  const QVariant& fallback)
{
    QUELTO_NEXT(QVariant(*)(const QSettings*, const QString&, const QVariant&),
                "_ZNK9QSettings5valueERK7QStringRK8QVariant");
    QVariant value = real(self, key, fallback);
    __tsan_acquire(&settingsCache);
    return value;
}

// A receiver destroyed on its thread tells each sender that a connection
// goes (disconnectNotify, after reading the sender's meta-object) before it
// drops its side, holding its own connection lock; a sender that drops its
// connections itself (dropOwnSignalConnections, by signal) takes the
// same lock for each receiver. What the receiver read of the sender orders
// before that disconnect returns.
QUELTO_MEMBER void _ZN7QObject16disconnectNotifyERK11QMetaMethod(QObject* self, const QMetaMethod& signal)
{
    QUELTO_NEXT(void (*)(QObject*, const QMetaMethod&), "_ZN7QObject16disconnectNotifyERK11QMetaMethod");
    __tsan_release(connectionsOf(self));
    real(self, signal);
}
QUELTO_MEMBER bool _ZN7QObject10disconnectEPKS_RK11QMetaMethodS1_S4_(const QObject* sender, const QMetaMethod& signal,
                                                                     const QObject* receiver, const QMetaMethod& method)
{
    QUELTO_NEXT(bool (*)(const QObject*, const QMetaMethod&, const QObject*, const QMetaMethod&),
                "_ZN7QObject10disconnectEPKS_RK11QMetaMethodS1_S4_");
    const bool disconnected = real(sender, signal, receiver, method);
    if (sender)
        __tsan_acquire(connectionsOf(sender));
    return disconnected;
}

// QThread::start
QUELTO_MEMBER void _ZN7QThread5startENS_8PriorityE(QThread* self, QThread::Priority priority)
{
    QUELTO_NEXT(void (*)(QThread*, QThread::Priority), "_ZN7QThread5startENS_8PriorityE");
    watchEnd(self);
    real(self, priority);
}

// QThread::quit and QThread::exit: what the caller did orders before what
// the thread delivers afterwards, the deletions made as it ends among them.
QUELTO_MEMBER void _ZN7QThread4quitEv(QThread* self)
{
    QUELTO_NEXT(void (*)(QThread*), "_ZN7QThread4quitEv");
    __tsan_release(queueOf(self));
    real(self);
}
QUELTO_MEMBER void _ZN7QThread4exitEi(QThread* self, int code)
{
    QUELTO_NEXT(void (*)(QThread*, int), "_ZN7QThread4exitEi");
    __tsan_release(queueOf(self));
    real(self, code);
}

// QThread::wait: a wait that saw the end orders after it.
QUELTO_MEMBER bool _ZN7QThread4waitE14QDeadlineTimer(QThread* self, QDeadlineTimer deadline)
{
    QUELTO_NEXT(bool (*)(QThread*, QDeadlineTimer), "_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(self, deadline);
    if (ended)
        __tsan_acquire(endOf(self));
    return ended;
}
QUELTO_MEMBER bool _ZN7QThread4waitEm(QThread* self, unsigned long time)
{
    QUELTO_NEXT(bool (*)(QThread*, unsigned long), "_ZN7QThread4waitEm");
    const bool ended = real(self, time);
    if (ended)
        __tsan_acquire(endOf(self));
    return ended;
}

} // extern "C"
