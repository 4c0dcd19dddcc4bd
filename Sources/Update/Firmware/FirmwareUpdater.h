#pragma once

#include "Controller/AppController.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class SerialPortEnumerator;
class USBcommunication;

// Brings the connected devices of the edition's type to the newest firmware
// image of the update server, or flashes an image the user picked: reboots
// them one by one into their USB bootloader, runs one bootloader transfer per
// bootloader port and reports one overall progress until the devices are
// back. A controller only to schedule the reboot requests.
class FirmwareUpdater : public AppController
{
    Q_OBJECT
    // A run ends with progress 1 whether it succeeded or failed; this tells
    // the two apart. Set before the end is reported.
    Q_PROPERTY(bool lastRunFailed READ lastRunFailed NOTIFY lastRunFailedChanged)
    // Why the server's image (or the start of a run) was refused; empty
    // when nothing was.
    Q_PROPERTY(QString refusalReason READ refusalReason NOTIFY refusalReasonChanged)
    // The manual file last chosen that carries no valid signature of the
    // maker; flashed only after confirmUnsignedManualFile with it.
    Q_PROPERTY(QString unsignedManualFile READ unsignedManualFile NOTIFY unsignedManualFileChanged)
public:
    enum updateTask {
        UPDATER_IDLE = 0,
        UPDATER_UPDATING = 1,
        UPDATER_REBOOTING = 2,
    };
    Q_ENUM(updateTask)

    static constexpr quint16 kBootloaderVendorId = 0x10C4;
    static constexpr quint16 kBootloaderProductId = 0x8B43;
    // An image larger than any device flash is refused.
    static constexpr qint64 kMaximumImageSize = 1024 * 1024;
    static constexpr qint64 kMaximumIndexSize = 4 * 1024 * 1024;
    static constexpr int kDefaultBootloaderWaitMs = 60000;
    // A bootloader port that answered no serial query is asked again this
    // long after the last query ended, until the run's bootloader wait ends.
    static constexpr int kSerialQueryRetryMs = 1000;

    FirmwareUpdater(DeviceManager* deviceManager, MeasurementController* measurements, QObject* parent = nullptr);
    ~FirmwareUpdater() override;

    updateTask getCurrentTask() const { return currentTask; }
    quint64 getCurrentFwRevision() const { return currentFwRevision; }
    QList<quint64> getDevicesAutomaticUpdate() const { return devicesAutomaticUpdate; }
    QList<quint64> getDevicesUpdating() const { return devicesUpdating; }
    int numberOfTransfers() const { return updateProcesses.size(); }
    // Whether the run that ended last, or the start refused last, failed.
    bool lastRunFailed() const { return runFailed; }
    QString refusalReason() const { return refusal; }
    QString unsignedManualFile() const { return pendingUnsignedFile; }
    QString fwRevisionToFilename(quint64 revision) const;

    // Where bootloader ports are listed; by default the interface manager's
    // list (or the serial-port library's).
    void setPortEnumerator(std::shared_ptr<SerialPortEnumerator> ports) { portList = std::move(ports); }
    // Shortened by tests; the defaults are 1000, 50, 3000 ms.
    void setTimerIntervals(int pollMs, int progressMs, int rebootMs);
    // A run waits this long after its last reboot for every transfer to start.
    void setBootloaderWaitTimeout(int ms) { bootloaderWaitMs = ms; }
    // Handed to every transfer (<= 0 keeps the transfer's own value).
    void setTransferTimeouts(int ackMs, int readyQueryMs, int readyTimeoutMs, int rebootMs);
    void setDownloadStallTimeout(int ms) { downloadStallMs = ms; }

public slots:
    void setEnabled(bool enabled);
    Q_INVOKABLE bool downloadLatestFirmware();
    void setAutomatic(bool automatic);
    void start();
    Q_INVOKABLE bool setManualUpdateFile(QString fileUrl);
    // The user confirmed flashing the unsigned file `fileUrl` anyway.
    Q_INVOKABLE bool confirmUnsignedManualFile(QString fileUrl);
    void checkUpdatableDevices();
    Q_INVOKABLE QString getUpdateRevision();
    void reportProgress(QString port, double progress);

signals:
    void lastRunFailedChanged();
    void refusalReasonChanged();
    void unsignedManualFileChanged();

private slots:
    void pollingTasks();
    void listAndFlashDevicesInBootloader();
    void startUpdate(QString port);
    void reportProgressToGUI();
    void rebootNextDeviceToBootloader();
    void checkIfAllDevicesRebooted();
    void transferFailed(QString port);
    void bootloaderWaitExpired();

private:
    bool downloadFile(const QUrl& source, const QUrl& target, qint64 maximumSize = -1);
    QStringList bootloaderPorts();
    int getNumberOfDevicesInBootloader();
    quint64 querySerial(const QString& port, bool* answered);
    QString runImageFile() const;
    bool imageUsable(const QString& path) const;
    bool hasEditionType(quint64 serial);
    void endRun(bool succeeded, const QString& why = QString());
    void releaseTransfers();
    void setRunFailed(bool failed);
    void setRefusal(const QString& text);
    void setPendingUnsignedFile(const QString& fileUrl);
    bool imageVerified(const QString& path, QString* failure);
    // Fetches the index's signature and checks the downloaded index with it;
    // a refused index is deleted and the refusal set.
    bool indexVerified();

    USBcommunication* usbcomm = nullptr;
    QMap<QString, USBcommunication*> updateProcesses;
    QMap<QString, double> updatesInProgress;
    QTimer checkTimer;
    QTimer progressReportTimer;
    QTimer rebootBootloaderTimer;
    qint32 rebootBootloaderDeviceIndex = 0;
    QList<quint64> devicesAutomaticUpdate;
    QList<quint64> devicesUpdating;
    QString manualFirmwareUpdateFile;
    bool automaticUpdate = true;
    qint32 devicesUpdateStarted = 0;
    quint64 currentFwRevision = 0;
    QString fwFilenamePrependedName;
    QString fwFirmwareVersionFormat;
    QString indexFile;
    QUrl REMOTE_FWFOLDER;
    QUrl REMOTE_INDEXFILE;
    QUrl LOCAL_INDEXFILE;
    updateTask currentTask = UPDATER_IDLE;

    std::shared_ptr<SerialPortEnumerator> portList;
    QSet<QString> portsAtStart; // bootloader ports present when a manual run started
    // Ports whose bootloader has not answered the serial query yet, with
    // when to ask again.
    QMap<QString, QDeadlineTimer> serialQueryRetries;
    QTimer bootloaderWaitTimer;
    int bootloaderWaitMs = kDefaultBootloaderWaitMs;
    int transferAckMs = 0;
    int transferReadyQueryMs = 0;
    int transferReadyTimeoutMs = 0;
    int transferRebootMs = 0;
    int downloadStallMs = 0;
    bool runFailed = false;
    QString refusal;
    QString pendingUnsignedFile;
    // The manual file is flashed without a valid signature: the user said so.
    bool manualFileConfirmedUnsigned = false;
};
