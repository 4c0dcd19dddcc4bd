#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ConnectionHandler;
class DeviceFinder;
class DeviceHandler;
class Measurement;
class QThread;
class QTimer;
class Track;

// Records the heart rate of a Low Energy heart-rate belt (the one stored in
// "LocalSensors/HrMac") into the host's own heart-rate track of a
// measurement. Nothing in the application creates it: its user gives it a
// worker thread, starts that thread and then starts and stops recording.
class BtleHeartRateMonitor : public QObject
{
    Q_OBJECT
public:
    explicit BtleHeartRateMonitor(QObject* parent = nullptr);
    ~BtleHeartRateMonitor() override;

    // For tests and views; valid after init, on the monitor's thread.
    DeviceHandler* getDeviceHandler() const { return deviceHandler; }
    DeviceFinder* getDeviceFinder() const { return deviceFinder; }
    Track* getHrTrack() const { return hrTrack; }

public slots:
    void registerWorkerThread(QThread* thread, QString name);
    void init();
    void startMeasurement(Measurement* m);
    void stop();
    void checkConnection();
    void scanningChanged();

protected slots:
    void updateHr();

private:
    ConnectionHandler* connectionHandler = nullptr;
    DeviceHandler* deviceHandler = nullptr;
    DeviceFinder* deviceFinder = nullptr;
    QTimer* connectionTimer = nullptr;
    // Guarded: the measurement may be deleted while the monitor still runs.
    QPointer<Measurement> measurement;
    quint64 mobileSerial = 0;
    Track* hrTrack = nullptr;
    QThread* workerThread = nullptr;
};
