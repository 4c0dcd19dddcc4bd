#pragma once

#include "Controller/AppController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

class AddTrack;
class DecaKitModel;
class DecaPlace;
class Kit;
class LiveController;
class KitModel;
class MerlaKit;
class MerlaKitModel;
class Measurement;
class ProcessorController;
class QueltoteDevice;
class UploadController;

// Configures devices and kits before a recording, stops recordings, switches
// device features for the screens and keeps the device states fresh. One
// instance lives as long as the process; the editions that start their own
// recordings derive from it.
class SetupController : public AppController
{
    Q_OBJECT
public:
    enum MagnetoCalibration {
        MagCalIdle = 0,
        MagCalWaitUnplug = 1,
        MagCalSample = 2,
        MagCalStop = 3,
        MagCalUpload = 4,
        MagCalProcess = 5,
        MagCalFinished = 6
    };
    Q_ENUM(MagnetoCalibration)

    struct DeviceCalibration
    {
        QueltoteDevice* device = nullptr;
        MagnetoCalibration calibrationStep = MagCalIdle;
        Measurement* measurement = nullptr;
    };

    SetupController(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent = nullptr);
    ~SetupController() override;

    // "MagnetoCalibration" of "MagnetoCalibrationEnum" 1.0 for the screens.
    static void registerQmlTypes();

    void setProcessorController(ProcessorController* controller) { processorController = controller; }
    void setUploadController(UploadController* controller) { uploadController = controller; }
    // The live streams the sensor start and stop of the LUPENTA screens use.
    void setLiveController(LiveController* controller) { liveController = controller; }
    UploadController* getUploadController() const { return uploadController; }
    ProcessorController* getProcessorController() const { return processorController; }
    void setAbortOnMessageFailed(bool abort) { abortOnMessageFailed = abort; }
    bool getAbortOnMessageFailed() const { return abortOnMessageFailed; }
    int getPeakSetupTasks() const { return peakSetupTasks; }
    int getStateRefreshInterval() const { return stateRefreshInterval; }
    const QTimer& getStateRefreshTimer() const { return stateRefreshTimer; }
    Measurement* getCurrentMeasurement() const { return currentMeasurement; }
    const DeviceCalibration& getDeviceCalibration() const { return devCal; }
    quint8 getBtleWaitInBurst() const { return btleWaitInBurst; }
    quint8 getBtleBurstTries() const { return btleBurstTries; }
    quint8 getBtleWaitBetweenBursts() const { return btleWaitBetweenBursts; }
    quint8 getBtleTimeoutAfter() const { return btleTimeoutAfter; }

    void commonDeviceInitialization(quint64 serial);
    void addDeviceTrack(Measurement* measurement, AddTrack* request);
    static quint64 ExtractImmutableFeatureFlags(quint64 featureWord);

    // Kit roles as MerlaKit::KitRole counts them.
    enum MerlaRole { ROLE_HIP = 0, ROLE_BACKPACK = 1 };
    void SetupMerlaDevice(Measurement* measurement, MerlaKit* kit, int role, bool wipeDevice, bool btleLongRun,
                          bool useStatusLEDs, bool recordRawData, bool recordPressure);
    bool stopMERLADevice(quint64 serial);

    // UWB address of an anchor position; 0 for a position without one.
    static quint16 decaAnchorPositionToEUI(int position);
    // The radio set-up every UWB device gets with its time-of-arrival track:
    // low six bits of the mode number, then two bits of the round-time index.
    static quint8 decaConfigurationByte(const QString& placeConfig, const QString& roundTime);
    // True when every device of the place and of the selected kits was online
    // and has been scheduled (or without a place); every kit is saved.
    Q_INVOKABLE bool setupPlace(DecaPlace* place, DecaKitModel* kitModel);

signals:
    void setupDone();
    void setupFailed();
    void calibrationStep(SetupController::MagnetoCalibration step);
    // The calibration ended without its result (its recording could not be
    // uploaded): why, for the screen; the sequence is back at its start.
    void calibrationFailed(const QString& why);
    // Outcome of the erase deleteMeasurementsOnDevice queued: true once the
    // device confirmed it, false when it refused it, never answered it, the
    // request was aborted or the device was not online. The screens wait for
    // it, so a failed erase is never shown as done.
    void measurementsOnDeviceDeleted(QString serial, bool success);

public slots:
    void messageFailed(qulonglong serial) override;
    void messageAborted(qulonglong serial) override;
    void updateNumberOfTasks() override;
    void idleHook() override;

    // ---- single devices and kits ----
    void queryInitialState(quint64 serial);
    void setIdentifyDevice(QString serial, bool enabled);
    void setTimedIdentifyDevice(QString serial);
    void setBluetoothEnabled(QString serial, bool enabled);
    void setDeviceColor(QString serial, quint32 color);
    void deleteMeasurementsOnDevice(QString serial);
    void identifyKit(Kit* kit, bool enabled);
    void connectKit(Kit* kit);
    void disconnectKit(Kit* kit);
    void requestDevicesState(Measurement* measurement);

    // ---- all connected devices ----
    void prepareForSetup();
    void addFrequencyTracks(quint16 dsf);
    void addRawAccelTracks(quint16 dsf);
    void addRawGyroTracks(quint16 dsf);
    void addRawGyroTrack(quint16 dsf, int axis);
    void addRawMagnetoTracks(quint16 dsf);
    void addPressureTracks(quint16 dsf);
    void setBaseFrequency(int bf);
    void finishSetup();
    void deleteAllMeasurements();
    void identifyAllUnassignedDevices(KitModel* kitModel);
    void stopAllRecordingDevices();
    void stopRecording(Measurement* measurement);

    // ---- MERLA kits ----
    void setupMERLA(Measurement* measurement, bool wipeDevices, bool btleLongRun, bool useStatusLEDs,
                    bool recordRawData, bool recordPressure);
    void stopMERLARecording(Measurement* measurement);
    void stopMERLAKit(Kit* kit);
    void stopRunningMerlaKitsOtherMeasurement(Measurement* measurement, MerlaKitModel* kitModel);
    void deleteSelectedMerlaKitsMemory(KitModel* kitModel);

    // ---- UWB measurements ----
    void setupTavon(Measurement* measurement);
    void stopDecaRecording(Measurement* measurement);

    // The shirt's sensors for the LUPENTA screens: the live stream of the
    // connected devices into the measurement, and its end.
    void startDeviceSensors(Measurement* measurement);
    void stopDeviceSensors();

    // ---- magnetometer calibration ----
    void startMagCalibration(QString serial);

    // ---- state refresh ----
    void setStateRefreshEnabled(bool enabled);
    void requestAllDeviceState(int delayedValue);
    void requestAllDeviceState();

private slots:
    void checkRefreshInterval();
    // A tick of the state refresh: requestAllDeviceState() for the devices
    // whose state queries of an earlier tick are all answered.
    void refreshDeviceStates();
    void stepMagCalibrationFSM();
    // Ends the upload wait only for the calibrated device and measurement.
    void magCalUploadDone(qulonglong deviceSerial, qulonglong measurementID);
    // An upload of the calibrated device and measurement that ended unstored.
    void magCalUploadAborted(qulonglong deviceSerial, qulonglong measurementID);

protected:
    // Queues a request this controller made; a refused one is released.
    bool schedule(Message* message) { return queueOrRelease(message); }
    // Schedules the request for every connected device.
    template <typename Make>
    void forEachConnected(Make make);
    // From now on, setupDone() follows once no request of this controller
    // is queued or awaiting its answer, unless a failure comes first.
    void armSetupDone();
    // Takes the progress peak and reports 0.
    void takeProgressPeak();
    // Run by every setupFailed() before it is emitted.
    virtual void setupFailedHook() {}

    DeviceCalibration devCal;
    bool abortOnMessageFailed = true;
    int peakSetupTasks = 0;
    ProcessorController* processorController = nullptr;
    UploadController* uploadController = nullptr;
    LiveController* liveController = nullptr;
    QTimer stateRefreshTimer;
    Measurement* currentMeasurement = nullptr;
    int stateRefreshInterval = 10000;
    quint8 btleWaitInBurst = 60;
    quint8 btleBurstTries = 2;
    quint8 btleWaitBetweenBursts = 120;
    quint8 btleTimeoutAfter = 20;

private:
    // Whether a state query of this controller is queued or awaits its answer.
    bool stateQueryPending(quint64 serial);
    // Drops the wait and the temporary measurement of an unfinished sequence.
    void abandonMagCalibration();
    // Whether an upload's end is that of the running calibration's recording.
    bool isCalibrationUpload(quint64 deviceSerial, quint64 measurementID) const;
    // The one event the sequence waits for; replaced at every step.
    QMetaObject::Connection magCalWait;
    // While the upload step waits: its failure, which ends the sequence.
    QMetaObject::Connection magCalAbortWait;
    DecaPlace* selectedPlaceOf(Measurement* measurement) const;
    void reportSetupFailed();
    void checkSetupDone();
    bool hasPendingOwnRequests();
    bool setupDoneArmed = false;
    // Kits the running MERLA set-up moved on; a failure before it is done
    // moves them back, so the next set-up configures them again.
    QList<QPointer<Kit>> initializedKits;
    // Our own flush after a failure disposes of answered-to requests too;
    // those aborts are part of the one failure already reported.
    bool flushingAfterFailure = false;
};
