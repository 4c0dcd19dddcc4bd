/*
 * Turns calls from components into Qt signals on one shared hub that is created on first use. The
 * record, config, connection and IO senders limit their progress through clampProgress(); upload,
 * process and firmware values go out as given. sendNewProcessingState() also builds a sorted list
 * of ProcessingState children that belong to the hub. Creating and dropping the hub happens under
 * one mutex, while reading an existing pointer needs no lock.
 */
#include "NotificationHub.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>

std::atomic<NotificationHub*> NotificationHub::m_Instance{nullptr};

namespace {
// A function-local static is built on first call, in a thread-safe way, so the lock is ready even
// if other static objects ask for the hub during start-up.
QMutex& instanceLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

// ---- ProcessingState ------------------------------------------------------------

ProcessingState::ProcessingState(QObject* parent, const QString& kitName, const QString& kitProcess)
    : QObject(parent)
    , kitName(kitName)
    , kitProcess(kitProcess)
{
}

ProcessingState::~ProcessingState()
{
    qDebug().noquote() << QStringLiteral("processing state destroyed");
}

QString ProcessingState::getKitName() const
{
    return kitName;
}

QString ProcessingState::getKitProcess() const
{
    return kitProcess;
}

// The text is compared as numbers, so "9" comes before "10", which a text comparison would
// reverse. A null pointer or an object of another type counts as 0, and so does "12.5", because
// toInt() accepts whole numbers only.
bool ProcessingState::lowerProgressThan(const QObject* first, const QObject* second)
{
    const auto* a = qobject_cast<const ProcessingState*>(first);
    const auto* b = qobject_cast<const ProcessingState*>(second);
    const int pa = a ? a->kitProcess.toInt() : 0;
    const int pb = b ? b->kitProcess.toInt() : 0;
    return pa < pb;
}

// ---- NotificationHub --------------------------------------------------------------

NotificationHub::NotificationHub()
    : QObject(nullptr)
{
}

NotificationHub::~NotificationHub() = default;

// The acquire load pairs with the release store, so a thread that sees the pointer also sees a
// fully built hub. The second load, under the lock, catches a hub that another thread made in the
// meantime; without it two could be created. The hub belongs to the thread that makes the first
// call.
NotificationHub* NotificationHub::instance()
{
    NotificationHub* hub = m_Instance.load(std::memory_order_acquire);
    if (!hub) {
        QMutexLocker locker(&instanceLock());
        hub = m_Instance.load(std::memory_order_relaxed);
        if (!hub) {
            hub = new NotificationHub();
            m_Instance.store(hub, std::memory_order_release);
        }
    }
    return hub;
}

// Pointers obtained from instance() must not be used after this. A later instance() call builds a
// new hub, to which receivers have to connect again. Without a hub this does nothing.
void NotificationHub::drop()
{
    QMutexLocker locker(&instanceLock());
    NotificationHub* hub = m_Instance.exchange(nullptr, std::memory_order_acq_rel);
    delete hub;
}

// Limits progress to 0 through 1 but lets exactly -1 and 2 through as special values. For example,
// -0.5 becomes 0 and 1.5 becomes 1.
double NotificationHub::clampProgress(double progress)
{
    if (progress == -1.0 || progress == 2.0)
        return progress;
    if (progress < 0.0)
        return 0.0;
    if (progress > 1.0)
        return 1.0;
    return progress; // also a value that is not a number
}

void NotificationHub::sendProgressRecord(const QString& info, double progress)
{
    emit progressRecord(info, clampProgress(progress));
}

void NotificationHub::sendProgressConfig(const QString& info, double progress)
{
    emit progressConfig(info, clampProgress(progress));
}

void NotificationHub::sendProgressConnection(const QString& info, double progress)
{
    emit progressConnection(info, clampProgress(progress));
}

void NotificationHub::sendProgressIO(const QString& info, double progress)
{
    emit progressIO(info, clampProgress(progress));
}

// The value is deliberately not passed through clampProgress(): the two upload reports below send
// -1 and -2, and clamping would turn -2 into 0.
void NotificationHub::sendProgressUpload(const QString& info, double progress, double speed)
{
    qDebug().noquote() << QStringLiteral("notif: progress upload: ") + QString::number(progress);
    emit progressUpload(info, progress, speed);
}

void NotificationHub::sendProgressProcess(const QString& info, double progress)
{
    qDebug().noquote() << QStringLiteral("notif: progress process: ") + QString::number(progress);
    emit progressProcess(info, progress);
}

void NotificationHub::sendProgressFwUpdate(const QString& info, float progress, float devices)
{
    emit progressFwUpdate(info, static_cast<double>(progress), static_cast<double>(devices));
}

void NotificationHub::sendUpdatableDevices(int devices, const QString& newFirmwareRevision)
{
    emit updatableDevices(devices, newFirmwareRevision);
}

void NotificationHub::sendProgressMERLAUploadIncomplete(const QString& errorMessage)
{
    sendProgressUpload(errorMessage, -1.0, 0.0);
}

void NotificationHub::sendProgressMeasurementNotFound()
{
    sendProgressUpload(tr("No data to upload. Measurement not found or all devices offline."), -2.0, 0.0);
}

void NotificationHub::sendNewProcessingState(int kitsProcessed, int kitsTotal, const QMap<QString, QString>& progress)
{
    // Entries of earlier reports are released once the new list is out: the
    // screens use only the latest list, and a long run would otherwise keep
    // every entry ever reported.
    const QList<ProcessingState*> previous = findChildren<ProcessingState*>(QString(), Qt::FindDirectChildrenOnly);

    // The earlier entries had to be collected before this point: the new ones are children of the
    // hub too, and a later search would release them as well.
    QList<QObject*> states;
    states.reserve(progress.size());
    for (auto it = progress.cbegin(); it != progress.cend(); ++it)
        states.append(new ProcessingState(this, it.key(), it.value()));
    // The map yields kits in name order and the stable sort keeps that order for equal progress:
    // A=10, B=10, C=9 becomes C, A, B.
    std::stable_sort(states.begin(), states.end(), &ProcessingState::lowerProgressThan);

    emit newProcessingState(kitsProcessed, kitsTotal, states);

    // deleteLater() leaves the deletion to the event loop instead of destroying the objects during
    // this call.
    for (ProcessingState* old : previous)
        old->deleteLater();
}
