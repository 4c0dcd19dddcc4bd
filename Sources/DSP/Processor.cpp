/*
 * Carries a run of a signal processor from configuration to its final report, and repeats runs on
 * a timer in live mode. Kit tasks enter percentages in a table guarded by reportProgressMutex, and
 * a second timer on the processor's own thread turns that table into averages for the screens.
 * Aborts and failures are passed between threads as atomic flags, which finishedProcessing
 * combines into one outcome before it asks for loaded data to be released. Call reset before
 * setInputMeasurement, because reset drops the measurement.
 */
#include "DSP/Processor.h"

#include "TimerPeriodSetting.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaObject>
#include <QMetaType>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTimer>
#include <QtQml/qqml.h>

namespace {

const char* const kLiveIntervalKey = "SignalProcessing/LiveProcessIntervalMs";
const char* const kLiveEnabledKey = "SignalProcessing/LiveProcessEnabled";
constexpr unsigned int kDefaultLiveInterval = 500;
constexpr int kProgressInterval = 250;
constexpr int kMaxKitsShown = 4;

} // namespace

Processor::Processor(unsigned char maxParallel)
    : QObject(nullptr)
    , processingSemaphore(new QSemaphore(maxParallel))
    , liveProcessTimer(new QTimer(this))
    , progressReportTimer(new QTimer(this))
{
    // The progress map crosses threads when a run reports from the pool.
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    // AllProcessingsDone and ProcessingFailed carry this pointer type, and Qt can only queue a
    // signal to another thread when its argument types are registered.
    qRegisterMetaType<Processor*>("Processor*");
    connect(progressReportTimer, &QTimer::timeout, this, &Processor::updateProgress);
    // Runs may emit these signals from a pool thread. The automatic connections then queue the
    // slots onto the processor's thread, the only one that may start or stop its timer.
    connect(this, &Processor::processingStarted, this, &Processor::startGuiUpdate);
    connect(this, &Processor::AllProcessingsDone, this, &Processor::stopGuiUpdate);
}

Processor::~Processor()
{
    qCDebug(quDsp).noquote().nospace() << " Processor got destroyed.";
    timedProcess.cancel();
    // QSemaphore is not a QObject and has no parent, so it is freed by hand, while the timers go
    // with their parent.
    delete processingSemaphore;
}

void Processor::registerQmlTypes()
{
    // Registration as a creatable QML type needs a constructor callable without arguments, so
    // maxParallel must keep its default value.
    qmlRegisterType<Processor>("QuaternionAlgoEnum", 1, 0, "QuaternionAlgo");
}

// ---- run entry points ------------------------------------------------------------

void Processor::startProcessing()
{
}

void Processor::initProcessing()
{
}

// Only raises a flag: a run ends when it next polls isAborted or checkDoProcess. The flag stays up
// through finishedProcessing, which reads it for the outcome, until reset lowers it.
void Processor::stopProcessing()
{
    abortProcessing.store(true);
}

QString Processor::SetupIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

QString Processor::AppIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

void Processor::setAttributes(QVariantMap attributes)
{
    // Replaces the whole map, so keys absent from the new one are lost; setAttribute changes a
    // single key.
    Attributes = attributes;
}

// Clears what the previous run left behind, but keeps the attributes and the live mode.
void Processor::reset()
{
    currentMeasurement = nullptr;
    abortProcessing.store(false);
    runFailed.store(false);
    {
        QMutexLocker failures(&failedKitsMutex);
        failedKits.clear();
    }
    kitsToProcessRemaining.store(0);
    kitsToProcessTotal.store(0);
    processAll = false;
    QMutexLocker locker(&reportProgressMutex);
    processingStats.clear();
}

void Processor::startProcessingAllKits(bool forceProcess)
{
    Q_UNUSED(forceProcess)
}

void Processor::startProcessKit(bool forceProcess, QString kitId)
{
    Q_UNUSED(forceProcess)
    Q_UNUSED(kitId)
}

// A non-zero deviceSerial attribute takes precedence over the measurement's devices. A missing
// attribute converts to 0 and falls through to the measurement; with neither, the list is empty.
QList<quint64> Processor::getDevicesToProcess()
{
    const quint64 serial = getAttribute(QStringLiteral("deviceSerial")).toULongLong();
    QList<quint64> devices;
    if (serial != 0)
        devices.append(serial);
    else if (currentMeasurement)
        devices = currentMeasurement->getDeviceSerialsInMeasurement();
    // Serial 0 stands for "all devices" and 0x123 for no real device.
    devices.removeOne(0);
    // Applies to the attribute too: a deviceSerial of 0x123 gives an empty list, not the
    // measurement's devices.
    devices.removeOne(0x123);
    return devices;
}

void Processor::setAttribute(const QString& name, const QVariant& value)
{
    Attributes.insert(name, value);
}

QVariant Processor::getAttribute(const QString& name) const
{
    return Attributes.value(name);
}

void Processor::setInputMeasurement(Measurement* m)
{
    qCDebug(quDsp).noquote().nospace() << " Adding Measurement " << m << " to postprocessor " << AppIdentifier() << "/"
                                       << SetupIdentifier();
    currentMeasurement = m;
}

bool Processor::isAborted() const
{
    return abortProcessing.load();
}

bool Processor::checkDoProcess()
{
    const bool aborted = abortProcessing.load();
    qCDebug(quProcessing).noquote().nospace() << "Checking for abort condition: " << (aborted ? "true" : "false");
    return !aborted;
}

// ---- end of a run ---------------------------------------------------------------------

void Processor::markRunFailed(const QString& kitName)
{
    // Several kit tasks may fail at once, hence the lock. A kit failing in more than one step is
    // named once.
    QMutexLocker locker(&failedKitsMutex);
    if (!failedKits.contains(kitName))
        failedKits.append(kitName);
    runFailed.store(true);
}

void Processor::finishedProcessing()
{
    QStringList failedNames;
    {
        QMutexLocker locker(&failedKitsMutex);
        // Swapping with an empty list takes the names and clears them for the next run in one
        // step.
        failedNames.swap(failedKits);
    }
    // The exchange has to stand first: behind a true isAborted it would be short-circuited, and
    // the failure flag would leak into the next run.
    const bool failed = runFailed.exchange(false) || isAborted();
    if (failed)
        emit ProcessingFailed(this);
    if (currentMeasurement)
        currentMeasurement->emitSignalProcessingComplete();
    else
        qCDebug(quDsp).noquote().nospace() << " Processing finished without an input measurement";
    // Live runs follow one another, so the done signal, which also stops the progress timer, is
    // held back here and sent by stopLiveTimer instead.
    if (!liveMode)
        emit AllProcessingsDone(this);
    // Tested before `failed`, because an abort sets that as well and may have no kit names to
    // show.
    if (isAborted()) {
        NotificationHub::instance()->sendProgressProcess(tr("All processings aborted"), -1);
        qCDebug(quProgress).noquote().nospace() << " \t Aborted processing!!!!";
    } else if (failed) {
        // Not "done": the screens show this text as the run's outcome, and
        // the kits named kept their earlier state.
        NotificationHub::instance()->sendProgressProcess(tr("Processing failed for: ") + failedNames.join(", "), -1);
        qCWarning(quProgress).noquote().nospace() << " \t Processing failed for: " << failedNames.join(", ");
    } else {
        NotificationHub::instance()->sendProgressProcess(tr("All processings done"), 1);
        qCDebug(quProgress).noquote().nospace() << " \t Finished processing!!!!";
    }
    releaseAllData(this);
}

// The call is queued, so it returns at once and the release happens later in the event loop of the
// registry's thread.
void Processor::releaseAllData(Processor* p)
{
    Q_UNUSED(p)
    QMetaObject::invokeMethod(TrackChunkRegistry::getInstance(), "releaseAll", Qt::QueuedConnection);
}

// ---- live mode ----------------------------------------------------------------------------

unsigned int Processor::liveIntervalSetting()
{
    return unsigned(timerPeriodSetting(QString::fromLatin1(kLiveIntervalKey), int(kDefaultLiveInterval)));
}

bool Processor::liveEnabledSetting()
{
    const QVariant value = QueltoHelper::getInstance()->getSetting(QString::fromLatin1(kLiveEnabledKey), false, 0);
    return value.isValid() ? value.toBool() : true;
}

void Processor::setLiveMode(bool on)
{
    // Repeating the current state does nothing, so switching off twice does not announce the end
    // twice.
    if (on == liveMode)
        return;
    liveMode = on;
    if (on)
        startLiveTimer();
    else
        stopLiveTimer();
}

bool Processor::getLiveMode() const
{
    return liveMode;
}

void Processor::startLiveTimer()
{
    liveProcessTimer->setInterval(int(liveIntervalSetting()));
    // Without UniqueConnection, each switch to live mode would add a connection and
    // timedProcessing would run several times per tick.
    connect(liveProcessTimer, &QTimer::timeout, this, &Processor::timedProcessing, Qt::UniqueConnection);
    liveProcessTimer->start();
}

void Processor::stopLiveTimer()
{
    qDebug().noquote().nospace() << " stopping live processing" << QDateTime::currentDateTime().toString();
    liveProcessTimer->stop();
    timedProcess.cancel();
    qDebug().noquote().nospace() << " stopped live processing" << QDateTime::currentDateTime().toString();
    emit AllProcessingsDone(this);
}

// Both settings are read again on each tick, so a change takes effect without leaving live mode.
// While disabled, the timer keeps ticking and merely skips the run.
void Processor::timedProcessing()
{
    if (!liveEnabledSetting())
        return;
    liveProcessTimer->setInterval(int(liveIntervalSetting()));
    startProcessing();
}

// ---- progress --------------------------------------------------------------------------------

QString Processor::devTrackID(unsigned long long deviceSerial, Track::TrackIDs trackId, int column)
{
    // Serial 0x1a with track id 0x2b gives "1a2b", and column 3 makes it "1a2b3". Column 0 adds
    // nothing, so initProgress and setProgress must be given the same column to match.
    QString key = QString::number(deviceSerial, 16) + QString::number(quint32(trackId), 16);
    if (column != 0)
        key += QString::number(column, 16);
    return key;
}

void Processor::initProgress(Kit* kit, QString key)
{
    // A null kit has no name to show: registering it would only hand the
    // progress report a kit it cannot name.
    if (!kit)
        return;
    QMutexLocker locker(&reportProgressMutex);
    // Register a key once per run: a second entry with the same key would count separately in the
    // kit's average.
    processingStats[kit].append(ProgressEntry(key, 0));
}

// Updates only what initProgress has registered; an unknown kit or key is ignored.
void Processor::setProgress(Kit* kit, QString key, unsigned char progress)
{
    if (!kit)
        return;
    QMutexLocker locker(&reportProgressMutex);
    auto it = processingStats.find(kit);
    if (it == processingStats.end())
        return;
    QList<ProgressEntry> entries = it.value();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).first == key) {
            entries.removeAt(i);
            // The entry moves to the end of the list, which is harmless because updateProgress
            // only averages the entries.
            entries.append(ProgressEntry(key, progress));
            it.value() = entries;
            return;
        }
    }
}

void Processor::updateProgress()
{
    QMutexLocker locker(&reportProgressMutex);
    currentlyProcessedKits.clear();
    for (auto it = processingStats.cbegin(); it != processingStats.cend(); ++it) {
        // Every kit names itself; edition kits show their own names.
        const QString name = it.key()->getName();
        const QList<ProgressEntry>& entries = it.value();
        // The sum is wide because a quint8 would overflow after a few steps. Steps at 100 and 25
        // give 125 / 2, shown as 62 after integer division.
        quint64 sum = 0;
        for (const ProgressEntry& entry : entries)
            sum += entry.second;
        const quint64 percent = entries.isEmpty() ? 0 : sum / quint64(entries.size());
        currentlyProcessedKits.insert(name, QString::number(percent));
    }
    // The map is sorted by name, so with six differently named kits the last two in that order are
    // left out. The kit counts sent below still cover the whole run.
    while (currentlyProcessedKits.size() > kMaxKitsShown)
        currentlyProcessedKits.erase(std::prev(currentlyProcessedKits.end()));
    emit newProcessingState(kitsToProcessTotal.load() - kitsToProcessRemaining.load(), kitsToProcessTotal.load(),
                            currentlyProcessedKits);
}

void Processor::startGuiUpdate()
{
    // A further processingStarted while the timer runs must not restart its period.
    if (progressReportTimer->isActive())
        return;
    progressReportTimer->start(kProgressInterval);
    // Sends a state right away, since the first tick comes a full interval later. The map is
    // copied so that the lock is free again when the signal goes out.
    QMap<QString, QString> kits;
    {
        QMutexLocker locker(&reportProgressMutex);
        kits = currentlyProcessedKits;
    }
    emit newProcessingState(kitsToProcessTotal.load() - kitsToProcessRemaining.load(), kitsToProcessTotal.load(), kits);
}

void Processor::stopGuiUpdate()
{
    progressReportTimer->stop();
    QMap<QString, QString> kits;
    {
        QMutexLocker locker(&reportProgressMutex);
        kits = currentlyProcessedKits;
    }
    emit newProcessingState(kitsToProcessTotal.load() - kitsToProcessRemaining.load(), kitsToProcessTotal.load(), kits);
}
