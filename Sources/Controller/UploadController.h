#pragma once

#include "Controller/AppController.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

class Kit;
class Measurement;
class ProcessorController;
class RecordController;
class UploadDataPages;
class UploadHeader;
class UploadMAT;

// Copies recorded measurements from the devices' flash into host
// measurements: per device the allocation table first, then one measurement
// at a time (header page, then the data pages), devices side by side.
class UploadController : public AppController
{
    Q_OBJECT
public:
    struct upload
    {
        quint64 measurementID = 0;
        float progress = 0;
    };

    UploadController(DeviceManager* deviceManager, MeasurementController* measurements,
                     RecordController* recordController = nullptr, ProcessorController* processorController = nullptr,
                     QObject* parent = nullptr);
    ~UploadController() override;

    void setSetupController(QObject* setup) { setupController = setup; }
    QObject* getSetupController() const { return setupController; }

    UploadMAT* matUploader(quint64 deviceSerial);
    UploadHeader* headerUploader(quint64 deviceSerial, Measurement* measurement);
    UploadDataPages* dataUploader(quint64 deviceSerial, Measurement* measurement);

    // Device serial -> measurement id; per device the latest scheduled first.
    const QMultiMap<quint64, quint64>& getPendingUploads() const { return pendingUploads; }
    const QMap<quint64, upload>& getActiveUploads() const { return activeUploads; }
    const QMap<quint64, upload>& getCompletedUploads() const { return completedUploads; }
    double getAverageUploadSpeed() const { return averageUploadSpeed; }
    bool isReportingProgress() const { return progressReportTimer.isActive(); }

signals:
    void uploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void uploadAborted(qulonglong deviceSerial, qulonglong measurementID);
    void abortAllUploadMessages();

public slots:
    void uploadMeasurement(Measurement* measurement);
    void uploadMerlaMeasurement(Measurement* measurement, bool forceUpload);
    void uploadFaldrinMeasurement(Measurement* measurement);
    void uploadKit(quint64 measurementID, Kit* kit);
    void cancelAllUploads(Measurement* measurement);
    void uploadMATfromAllDevices();
    void uploadMatFromDevice(quint64 deviceSerial);
    void scheduleUpload(quint64 deviceId, quint64 measurementId);
    void deviceMATcomplete(qulonglong deviceSerial, QMap<quint64, QPair<quint32, quint32>> table);
    bool CheckPendingUploads(quint64 deviceSerial);
    bool uploadMeasurementFromDevice(quint64 deviceSerial, quint64 measurementID);
    void uploadMeasurementNoData(quint64 deviceSerial, quint64 measurementID);
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress);
    void removeFromActiveUploads(qulonglong deviceSerial, qulonglong measurementID);
    void refreshDeviceState(qulonglong deviceSerial, qulonglong measurementID);
    void getLastAddress();
    void deleteAllDataBlocks();

private slots:
    void reportProgressToGUI();
    void cleanupAbortedUpload(qulonglong deviceSerial, qulonglong measurementID);
    // The data transfer read its last page: the upload is done only once the
    // device's tracks and the measurement record are stored.
    void dataTransferDone(qulonglong deviceSerial, qulonglong measurementID);

private:
    // Selects a device for an upload of that measurement when it is online:
    // its table is read, then the upload waits as pending. False when offline.
    bool selectDevice(quint64 deviceSerial, quint64 measurementId);
    // The header of an upload failed (no header in the page, a refusal, no
    // answer): its data transfer is taken out of the queue unsent.
    void headerFailed(quint64 deviceSerial, quint64 measurementID);
    // An upload that ended without all its data: reported at the closing report.
    void dataAborted(quint64 deviceSerial, quint64 measurementID);
    // Pending entries that can never start are dropped and counted as aborted.
    void dropPendingUploads(quint64 deviceSerial, const char* why);
    // The upload's data could not be stored, or could not be before it
    // started: named at the closing report, nothing marked uploaded.
    void storageFailed(quint64 deviceSerial, quint64 measurementID, const QString& why);
    void deviceDisconnected(qulonglong deviceSerial);
    // Takes this controller's aborted transfers out of the device queues now.
    void disposeAbortedTransfers();

    QTimer progressReportTimer;
    RecordController* recordController = nullptr;
    ProcessorController* processorController = nullptr;
    QObject* setupController = nullptr;
    QMultiMap<quint64, quint64> pendingUploads;
    QMap<quint64, upload> activeUploads;
    QMap<quint64, upload> completedUploads;
    QElapsedTimer timing;
    double averageUploadSpeed = 0;
    quint64 speedAverageCounter = 0;
    quint64 speedAverageSum = 0;

    // The data transfer of each device's running upload, and the devices
    // whose upload ended incomplete since the last closing report.
    QMap<quint64, QPointer<UploadDataPages>> dataTransfers;
    QList<quint64> abortedDevices;
    // Why uploads ended without their data stored, one line per upload,
    // since the last closing report.
    QStringList storageFailures;
    // Per device, the last page its running upload read and the bytes its
    // data may take on disk. The measurement takes the page as uploaded only
    // once the data are stored: the device's copy is the only one until then.
    QMap<quint64, quint32> lastPageRead;
    QMap<quint64, qint64> bytesNeeded;
    // Devices whose table is being read: their list on the host is empty
    // until it arrives, so no upload of theirs may start before.
    QSet<quint64> tablesReading;
    // The threads of the data transfers not yet released.
    QList<QPointer<QThread>> transferThreads;
};
