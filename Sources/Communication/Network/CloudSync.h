#pragma once

#include <QObject>
#include <QString>

class CloudSyncWorker;
class DeviceManager;
class KitModel;
class MeasurementController;
class QThread;

// The screens' face of the cloud synchronisation ("cloudSync"): lives on the
// GUI thread, forwards requests to the worker as queued calls and passes the
// worker's change signals on. Its reads are safe while a run is under way.
class CloudSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ getOnline NOTIFY onlineChanged)
    Q_PROPERTY(double progress READ getProgress NOTIFY progressChanged)
    Q_PROPERTY(QString stateString READ getStateString NOTIFY stateStringChanged)
    Q_PROPERTY(QString categoryString READ getCategoryString NOTIFY categoryStringChanged)
public:
    CloudSync(MeasurementController* measurementController, DeviceManager* deviceManager, KitModel* kits,
              QObject* parent = nullptr);
    // The worker goes with its thread's event loop (or at once when that
    // thread does not run); the caller then ends the thread.
    ~CloudSync() override;

    void registerWorkerThread(QThread* thread, const QString& name);
    CloudSyncWorker* getWorker() const { return worker; }

public slots:
    void autoSync();
    void checkStart();
    void setEnabled(bool enabled);
    bool getOnline() const;
    double getProgress() const;
    QString getStateString() const;
    QString getCategoryString() const;

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void categoryStringChanged();
    void syncComplete();

private:
    CloudSyncWorker* worker = nullptr;
};
