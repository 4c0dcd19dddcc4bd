#pragma once

#include "Controller/AppController.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QFuture>
#include <QTimer>

class LiveStreamParseHeader;
class Measurement;
class ParseLiveStream;
class ProcessorController;

// Streams the samples of devices into a live measurement while they are
// being taken: per device a header parser and a stream parser listen to
// the raw bytes, the stream is kept alive by pings and the measurement is
// saved while it runs.
class LiveController : public AppController
{
    Q_OBJECT
public:
    LiveController(DeviceManager* deviceManager, MeasurementController* measurements,
                   ProcessorController* processorController = nullptr, QObject* parent = nullptr);
    ~LiveController() override;

    void setupLiveDevice(quint64 deviceSerial, bool streamTimeout);
    void stopDeviceLiveStream(quint64 deviceSerial);
    QList<quint64> getCurrentLiveDevices();
    void parallelSaveStreamData();

    bool running() const { return isRunning; }
    Measurement* getCurrentLiveMeasurement() const { return currentLiveMeasurement; }
    bool timersRunning() const { return streamKeepAliveTimer.isActive() || measurementSaveTimer.isActive(); }

signals:
    void newScalarLiveValue(ushort id, double value);
    void newVectorLiveValue(ushort id, QList<double> values);
    void newQuaternion(uint id, QList<double> values);

public slots:
    void startLiveStream(Measurement* measurement, QString deviceSerial = QString());
    void stopLiveStream(QString deviceSerial = QString());
    void streamStopped(qulonglong deviceSerial);
    void sendStreamKeepAlive();

private slots:
    void AddLiveTrack(qulonglong deviceSerial, qulonglong measurementId, ushort trackID, uchar dataWidth,
                      ushort downSampling, uchar configIndex);
    void saveStreamDataToMeasurement();
    void chooseWifiLivestreamSource(qulonglong deviceSerial, uchar connectedInterfaces);

private:
    ProcessorController* processorController = nullptr;
    QTimer streamKeepAliveTimer;
    QPointer<Measurement> currentLiveMeasurement;
    QMap<quint64, QPointer<LiveStreamParseHeader>> parseHeaderMessages;
    QMap<quint64, QPointer<ParseLiveStream>> parseStreamMessages;
    QTimer measurementSaveTimer;
    bool isRunning = false;
    // The periodic save running on the pool, awaited before the controller goes.
    QFuture<void> runningSave;
};
