/*
 * Gives the screens one object to talk to while the synchronisation runs in a worker on another
 * thread. Requests go to the worker as queued calls and return at once; its change signals are
 * relayed back as this object's own. The getters read the worker directly and reshape the summary
 * of its last run into plain values and maps. A certificate refused in that run can be accepted
 * here, which stores it in the settings and asks the worker to check again.
 */
#include "Communication/Network/CloudSync.h"

#include "Communication/Network/CloudSyncWorker.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QThread>

CloudSync::CloudSync(MeasurementController* measurementController, DeviceManager* deviceManager, KitModel* kits,
                     QObject* parent)
    : QObject(parent)
    , worker(new CloudSyncWorker(measurementController, deviceManager, kits))
{
    // These connections choose their kind at each emission, so a signal emitted on the worker's
    // thread arrives here through this object's event loop.
    connect(worker, &CloudSyncWorker::onlineChanged, this, &CloudSync::onlineChanged);
    connect(worker, &CloudSyncWorker::progressChanged, this, &CloudSync::progressChanged);
    connect(worker, &CloudSyncWorker::stateStringChanged, this, &CloudSync::stateStringChanged);
    connect(worker, &CloudSyncWorker::syncComplete, this, &CloudSync::syncComplete);
    connect(worker, &CloudSyncWorker::categoryChanged, this, &CloudSync::categoryStringChanged);
    connect(worker, &CloudSyncWorker::lastRunSummaryChanged, this, &CloudSync::lastSyncSummaryChanged);
    worker->clearCache();
}

CloudSync::~CloudSync()
{
    // Cut the relays before the worker goes on its thread, so this object's
    // own teardown never touches a worker that is being deleted.
    disconnect(worker, nullptr, this, nullptr);
    QThread* thread = worker->thread();
    // A direct delete is right only when no other thread can be running the worker's code: it
    // lives in this thread, in none, or in one that has ended.
    if (thread == QThread::currentThread() || thread == nullptr || thread->isFinished()) {
        delete worker;
    } else {
        // A deferred delete, not a queued call: the thread's end still runs
        // it when the thread leaves its loop before reaching it. A thread
        // not started yet runs it once it does.
        worker->deleteLater();
    }
}

void CloudSync::registerWorkerThread(QThread* thread, const QString& name)
{
    worker->registerWorkerThread(thread, name);
}

void CloudSync::autoSync()
{
    // The method is looked up by its name at run time, here and in the two calls below. Renaming
    // it in the worker still compiles, but the request then does nothing except log a warning.
    QMetaObject::invokeMethod(worker, "autoSync", Qt::QueuedConnection);
}

void CloudSync::checkStart()
{
    QMetaObject::invokeMethod(worker, "checkStart", Qt::QueuedConnection);
}

void CloudSync::setEnabled(bool enabled)
{
    QMetaObject::invokeMethod(worker, "setEnabled", Qt::QueuedConnection, Q_ARG(bool, enabled));
}

bool CloudSync::getOnline() const
{
    // Runs in the caller's thread without a queued call, like the other getters, so what the
    // worker returns here has to stay readable during a run.
    return worker->getOnline();
}

double CloudSync::getProgress() const
{
    const double progress = worker->getProgress();
    qCDebug(quCloud).noquote() << "Reporting progress to Gui: " << progress;
    return progress;
}

QString CloudSync::getStateString() const
{
    return worker->getStateString();
}

QString CloudSync::getCategoryString() const
{
    return worker->getCategoryString();
}

QString CloudSync::getLastSyncSummary() const
{
    return worker->getLastRunSummary().text;
}

int CloudSync::getLastSyncSynced() const
{
    return worker->getLastRunSummary().synced;
}

int CloudSync::getLastSyncFailed() const
{
    return worker->getLastRunSummary().failed;
}

int CloudSync::getLastSyncSkipped() const
{
    return worker->getLastRunSummary().skipped;
}

bool CloudSync::getLastSyncHasFailures() const
{
    // One copy serves both tests, so they speak of the same run. A run that ended early counts
    // even with 0 failed objects; skipped objects do not count.
    const CloudSyncWorker::RunSummary summary = worker->getLastRunSummary();
    return summary.failed > 0 || !summary.runFailure.isEmpty();
}

QVariantMap CloudSync::getLastSyncReasons() const
{
    QVariantMap reasons;
    const CloudSyncWorker::RunSummary summary = worker->getLastRunSummary();
    for (auto it = summary.firstReasons.cbegin(); it != summary.firstReasons.cend(); ++it) {
        QString key;
        // A new failure kind needs a case here, otherwise its reason is filed under an empty key.
        switch (QWebdav::FailureKind(it.key())) {
        case QWebdav::FailureKind::Certificate:
            key = QStringLiteral("certificate");
            break;
        case QWebdav::FailureKind::ServerAnswer:
            key = QStringLiteral("server");
            break;
        case QWebdav::FailureKind::Network:
            key = QStringLiteral("network");
            break;
        case QWebdav::FailureKind::Credentials:
            key = QStringLiteral("credentials");
            break;
        case QWebdav::FailureKind::LocalDisk:
            key = QStringLiteral("disk");
            break;
        case QWebdav::FailureKind::None:
            // Continues the loop, not the switch, so nothing is inserted.
            continue;
        }
        reasons.insert(key, it.value());
    }
    return reasons;
}

QStringList CloudSync::getLastSyncReplacedFolders() const
{
    return worker->getLastRunSummary().replaced;
}

QVariantMap CloudSync::getLastRefusedCertificate() const
{
    const CloudSyncWorker::RunSummary summary = worker->getLastRunSummary();
    const auto& refused = summary.refusedCertificate;
    if (refused.sha256.isEmpty())
        return QVariantMap();
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm");
    // Times are turned to UTC before they become text: 01:30 in a zone two hours ahead reads 23:30
    // UTC of the day before.
    return QVariantMap{{QStringLiteral("sha256"), refused.sha256},
                       {QStringLiteral("subject"), refused.subject},
                       {QStringLiteral("issuer"), refused.issuer},
                       {QStringLiteral("validFrom"), refused.validFrom.toUTC().toString(format) + QStringLiteral(" UTC")},
                       {QStringLiteral("validTo"), refused.validTo.toUTC().toString(format) + QStringLiteral(" UTC")},
                       {QStringLiteral("replacesTrusted"), refused.replacesTrusted}};
}

bool CloudSync::trustCertificate(const QString& sha256)
{
    const QString refused = worker->getLastRunSummary().refusedCertificate.sha256;
    const QByteArray digest = QWebdav::fingerprintToDigest(sha256);
    // Digests are compared, not texts, so the spelling of the fingerprint need not match. The
    // empty test matters: two unreadable fingerprints would otherwise be equal.
    if (refused.isEmpty() || digest.isEmpty() || digest != QWebdav::fingerprintToDigest(refused)) {
        qCWarning(quCloud).noquote() << "Cloud server certificate" << sha256
                                     << "not trusted: it is not the one the last run refused";
        return false;
    }
    // Stored before checkStart() is queued, so the worker finds the setting when it handles that
    // call.
    Helper::getInstance()->setSetting("CloudSync/TrustedCertificateSha256", refused);
    qCInfo(quCloud).noquote() << "Cloud server certificate trusted, SHA-256" << refused;
    // The worker takes the new setting before its next run.
    checkStart();
    return true;
}
