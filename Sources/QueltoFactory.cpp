/*
 * Builds tracks and track lists and hands them to one registered worker thread, and chooses the
 * kit model and set-up controller class for the running edition. The track constructors go through
 * a shared instance that is made on first use and holds the worker thread pointer. A thread must
 * be registered before the first construction, otherwise new objects stay in the thread that made
 * them. The two edition lookups use neither the instance nor the worker thread and do no moving of
 * their own.
 */
#include "QueltoFactory.h"

#include "Controller/SetupControllerKolm.h"
#include "Controller/SetupControllerOrvel.h"
#include "Datalayer/KitEditions.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

QAtomicPointer<QueltoFactory> QueltoFactory::m_Instance;

namespace {
QMutex& instanceMutex()
{
    static QMutex mutex; // not recursive
    return mutex;
}

std::atomic<bool> warnedWithoutThread{false};
} // namespace

QueltoFactory::QueltoFactory()
    : QObject(nullptr)
{
    // Tracks and chunks announce themselves to the chunk registry from their
    // first moment on; it must be listening before the first track is made.
    TrackChunkRegistry::getInstance();
}

QueltoFactory* QueltoFactory::instance()
{
    QueltoFactory* factory = m_Instance.loadAcquire();
    if (factory)
        return factory;
    // The QueltoFactory constructor runs while this lock is held, so nothing it calls may ask for
    // instance() again: the same thread would wait for itself.
    QMutexLocker locker(&instanceMutex());
    // Another thread may have built the factory while this one waited for the lock, so the pointer
    // is read again.
    factory = m_Instance.loadAcquire();
    if (!factory) {
        // Never deleted: tracks may be made until the very end of the process.
        factory = new QueltoFactory();
        m_Instance.storeRelease(factory);
    }
    return factory;
}

void QueltoFactory::registerWorkerThread(QThread* thread, QString ThreadName)
{
    // A null thread is accepted; later constructions then leave their objects where they are.
    if (thread)
        thread->setObjectName(ThreadName);
    workerThread.storeRelease(thread);
}

QThread* QueltoFactory::getWorkerThread()
{
    return workerThread.loadAcquire();
}

void QueltoFactory::placeOnWorkerThread(QObject* object)
{
    QThread* target = workerThread.loadAcquire();
    if (!target) {
        // Only the application object's start-up order prevents this; tell
        // once instead of flooding the log with every track.
        if (!warnedWithoutThread.exchange(true))
            qCWarning(quThreading).noquote().nospace()
                << " QueltoFactory: no worker thread registered, new objects stay in thread "
                << QThread::currentThread();
        return;
    }
    // moveToThread() must be called from the object's present thread and refuses an object with a
    // parent, so this belongs right after construction.
    if (object->thread() != target)
        object->moveToThread(target);
}

Track* QueltoFactory::constructTrackFromID(Track::TrackIDs trackId)
{
    // Fetched before the track is built, because the factory's constructor starts the chunk
    // registry that a new track reports to.
    QueltoFactory* factory = instance();
    Track* track = Track::constructFromID(trackId);
    if (track)
        factory->placeOnWorkerThread(track);
    return track;
}

TrackList* QueltoFactory::constructTrackList(quint64 deviceSerial, quint64 measurementId)
{
    QueltoFactory* factory = instance();
    TrackList* list = new TrackList(deviceSerial, measurementId);
    factory->placeOnWorkerThread(list);
    return list;
}

// ---- kit models ----------------------------------------------------------------------

KitModel* QueltoFactory::getKitModel(bool isKitsInMeasurement, DevicesModel* devModel,
                                     MeasurementController* measurementController)
{
    int edition = KitEditions::runningEdition();
    if (edition == 6)
        edition = 1; // LUPENTA runs the MERLA model
    const KitEditions::KitClass kitClass = KitEditions::kitClass(edition);
    if (kitClass.createModel != nullptr)
        return kitClass.createModel(devModel, measurementController, isKitsInMeasurement);
    qCritical().noquote() << " KitModel for selected app not defined, returning default Kit model";
    return new KitModel(devModel, measurementController, isKitsInMeasurement, nullptr);
}

// ---- set-up controller ---------------------------------------------------------------

SetupController* QueltoFactory::getSetupController(DeviceManager* deviceManager,
                                                   MeasurementController* measurementController)
{
    // Edition 6 is not mapped to 1 here as it is in getKitModel(); both take the plain
    // SetupController.
    switch (KitEditions::runningEdition()) {
    case 0:
        return new SetupControllerOrvel(deviceManager, measurementController);
    case 3:
        return new SetupControllerKolm(deviceManager, measurementController);
    default:
        return new SetupController(deviceManager, measurementController);
    }
}
