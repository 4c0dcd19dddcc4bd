#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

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
    // The last run's outcome: empty before the first run ends.
    Q_PROPERTY(QString lastSyncSummary READ getLastSyncSummary NOTIFY lastSyncSummaryChanged)
    Q_PROPERTY(int lastSyncSynced READ getLastSyncSynced NOTIFY lastSyncSummaryChanged)
    Q_PROPERTY(int lastSyncFailed READ getLastSyncFailed NOTIFY lastSyncSummaryChanged)
    Q_PROPERTY(int lastSyncSkipped READ getLastSyncSkipped NOTIFY lastSyncSummaryChanged)
    // True when the last run failed an object or ended early.
    Q_PROPERTY(bool lastSyncHasFailures READ getLastSyncHasFailures NOTIFY lastSyncSummaryChanged)
    // The first reason of each kind: "certificate", "server", "network",
    // "credentials", "disk".
    Q_PROPERTY(QVariantMap lastSyncReasons READ getLastSyncReasons NOTIFY lastSyncSummaryChanged)
    Q_PROPERTY(QStringList lastSyncReplacedFolders READ getLastSyncReplacedFolders NOTIFY lastSyncSummaryChanged)
    // The server certificate the last run's TLS check refused: "sha256"
    // ("AB:CD:..."), "subject", "issuer", "validFrom", "validTo" (texts) and
    // "replacesTrusted" (another certificate was trusted before); empty when
    // none was refused.
    Q_PROPERTY(QVariantMap lastRefusedCertificate READ getLastRefusedCertificate NOTIFY lastSyncSummaryChanged)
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
    QString getLastSyncSummary() const;
    int getLastSyncSynced() const;
    int getLastSyncFailed() const;
    int getLastSyncSkipped() const;
    bool getLastSyncHasFailures() const;
    QVariantMap getLastSyncReasons() const;
    QStringList getLastSyncReplacedFolders() const;
    QVariantMap getLastRefusedCertificate() const;
    // Trusts the certificate the last run refused, named by its fingerprint
    // as shown: stored in "CloudSync/TrustedCertificateSha256" for the next
    // runs. Any other fingerprint is refused (false): only a certificate the
    // server presented and the user saw can be trusted.
    bool trustCertificate(const QString& sha256);

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void categoryStringChanged();
    void syncComplete();
    void lastSyncSummaryChanged();

private:
    CloudSyncWorker* worker = nullptr;
};
