#pragma once

#include "Datalayer/Track.h"

#include <QAtomicPointer>
#include <QObject>
#include <QString>

class DeviceManager;
class DevicesModel;
class KitModel;
class MeasurementController;
class QThread;
class SetupController;
class TrackList;

// Makes every track and track list of the process and hands each to one
// worker thread ("TrackThread"), whatever thread asked for it.
class QueltoFactory : public QObject
{
    Q_OBJECT
public:
    static QueltoFactory* instance();

    // Stores the thread and names it; the caller starts it.
    void registerWorkerThread(QThread* workerThread, QString ThreadName);
    QThread* getWorkerThread();

    // Built in the calling thread and moved to the worker thread before they
    // are returned; the caller owns them.
    static Track* constructTrackFromID(Track::TrackIDs trackId);
    static TrackList* constructTrackList(quint64 deviceSerial, quint64 measurementId);

    // The running edition's kit model, without parent ("selectedApp" 6
    // shares edition 1's model); a plain KitModel for an edition without one.
    static KitModel* getKitModel(bool isKitsInMeasurement, DevicesModel* devModel,
                                 MeasurementController* measurementController);

    // The one set-up controller of the process, new, of the class the
    // running edition ("selectedApp") needs; the caller owns it.
    static SetupController* getSetupController(DeviceManager* deviceManager,
                                               MeasurementController* measurementController);

private:
    QueltoFactory();
    ~QueltoFactory() override = default;
    Q_DISABLE_COPY(QueltoFactory)

    // Hands a new object to the worker thread; before one is registered the
    // object stays where it was made.
    void placeOnWorkerThread(QObject* object);

    static QAtomicPointer<QueltoFactory> m_Instance;
    // Written once at start, read by every construction from any thread.
    QAtomicPointer<QThread> workerThread;
};
