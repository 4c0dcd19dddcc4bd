#include "Communication/Network/WiFiPingReporter.h"

#include "Log/LoggingCategories.h"
#include "SignalTeardown.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

const quint32 WiFiPingReporter::kReportIntervalMs = 1000;
constexpr int WiFiPingReporter::kRestartDelayMs;
constexpr int WiFiPingReporter::kRestartDelayMaxMs;
constexpr int WiFiPingReporter::kSteadyRunMs;
constexpr int WiFiPingReporter::kMaxLineBytes;

namespace {

// Stopping a killed "ping" takes a moment; one that outlasts this is left to
// the process handle's own clean-up.
constexpr int kStopWaitMs = 5000;

// A "ping" that dies with the thread that started it: a program killed
// outright must not leave its pings running for ever.
class PingProcess : public QProcess
{
public:
    explicit PingProcess(QObject* parent)
        : QProcess(parent)
#ifdef Q_OS_LINUX
        , parentPid(::getpid())
#endif
    {
    }

protected:
    void setupChildProcess() override
    {
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the line above took effect.
        if (::getppid() != parentPid)
            ::_exit(127);
#endif
    }

private:
#ifdef Q_OS_LINUX
    const pid_t parentPid;
#endif
};

// Any number of digits before the point: bridges at 10 ms and more count too.
const QRegularExpression& replyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("time=(\\d+(?:\\.\\d+)?)\\s*ms"));
    return pattern;
}

void addReplyTimes(const QString& text, double& sum, int& count)
{
    QRegularExpressionMatchIterator it = replyPattern().globalMatch(text);
    while (it.hasNext()) {
        bool ok = false;
        const double value = it.next().captured(1).toDouble(&ok);
        if (ok) {
            sum += value;
            ++count;
        }
    }
}

// The dotted IPv4 form "ping" is given (an IPv4-mapped address gives its
// IPv4 form); empty for an address without one, which is not pinged.
QString pingTarget(const QHostAddress& address)
{
    bool ok = false;
    const quint32 ipv4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(ipv4).toString() : QString();
}

} // namespace

// One bridge address's "ping" and the replies it printed since the last report.
struct WiFiPingReporter::Pinger
{
    QString address;
    QProcess* process = nullptr;
    QTimer restart;
    QElapsedTimer running;
    double sum = 0;
    int replies = 0;
    int shortRuns = 0;
    // Started in this pass: reported from the next one on, after a period of its own.
    bool fresh = true;
    bool endLogged = false;
};

WiFiPingReporter::WiFiPingReporter()
{
    qRegisterMetaType<QHostAddress>("QHostAddress");
}

WiFiPingReporter::WiFiPingReporter(QHostAddress target)
    : WiFiPingReporter()
{
    TargetAddresses.append(target);
}

WiFiPingReporter::~WiFiPingReporter()
{
    // Receivers of its reports live on the bridge links on the link thread.
    dropOwnSignalConnections(this);
    for (Pinger* pinger : qAsConst(pingers))
        stopPinger(pinger);
    pingers.clear();
}

void WiFiPingReporter::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    connect(thread, &QThread::started, this, &WiFiPingReporter::init);
    moveToThread(thread);
}

void WiFiPingReporter::init()
{
    runTimer = new QTimer(this);
    runTimer->setInterval(int(kReportIntervalMs));
    connect(runTimer, &QTimer::timeout, this, &WiFiPingReporter::run);
    runTimer->start();
}

void WiFiPingReporter::addTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    addQueue.enqueue(address);
}

void WiFiPingReporter::removeTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    removeQueue.enqueue(address);
}

QList<QHostAddress> WiFiPingReporter::targets()
{
    QMutexLocker locker(&listMutex);
    return TargetAddresses;
}

int WiFiPingReporter::startAttempts() const
{
    return attempts.loadAcquire();
}

QStringList WiFiPingReporter::pingArguments(const QString& address)
{
    return {address, QStringLiteral("-n"), QStringLiteral("-i"), QStringLiteral("0.2")};
}

double WiFiPingReporter::meanReplyTime(const QString& output)
{
    double sum = 0;
    int count = 0;
    addReplyTimes(output, sum, count);
    return count > 0 ? sum / count : 0.0;
}

int WiFiPingReporter::restartDelayMs(int shortRuns)
{
    int delay = kRestartDelayMs;
    for (int i = 0; i < shortRuns && delay < kRestartDelayMaxMs; ++i)
        delay *= 2;
    return qMin(delay, kRestartDelayMaxMs);
}

void WiFiPingReporter::run()
{
    QList<QHostAddress> targets;
    {
        QMutexLocker locker(&listMutex);
        while (!addQueue.isEmpty())
            TargetAddresses.append(addQueue.dequeue());
        while (!removeQueue.isEmpty())
            TargetAddresses.removeOne(removeQueue.dequeue());
        targets = TargetAddresses;
    }

    // One "ping" per address while any target has it.
    QStringList wanted;
    for (const QHostAddress& target : qAsConst(targets)) {
        const QString address = pingTarget(target);
        if (!address.isEmpty() && !wanted.contains(address))
            wanted.append(address);
    }
    for (auto it = pingers.begin(); it != pingers.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        stopPinger(it.value());
        it = pingers.erase(it);
    }
    for (const QString& address : qAsConst(wanted)) {
        if (pingers.contains(address))
            continue;
        auto* pinger = new Pinger;
        pinger->address = address;
        pinger->restart.setSingleShot(true);
        connect(&pinger->restart, &QTimer::timeout, this, [this, pinger] { startPinger(pinger); });
        pingers.insert(address, pinger);
        startPinger(pinger);
    }

    // The mean of the replies of the period; none counts as lost (0).
    QHash<QString, double> times;
    for (Pinger* pinger : qAsConst(pingers)) {
        if (pinger->fresh)
            continue;
        times.insert(pinger->address, pinger->replies > 0 ? pinger->sum / pinger->replies : 0.0);
        pinger->sum = 0;
        pinger->replies = 0;
    }
    QList<QHostAddress> reported;
    for (const QHostAddress& target : qAsConst(targets)) {
        if (reported.contains(target))
            continue;
        reported.append(target);
        const QString address = pingTarget(target);
        if (!address.isEmpty() && pingers.value(address)->fresh)
            continue;
        emit newPingTime(target, times.value(address, 0.0));
    }
    for (Pinger* pinger : qAsConst(pingers))
        pinger->fresh = false;
}

void WiFiPingReporter::startPinger(Pinger* pinger)
{
    attempts.fetchAndAddRelease(1);
    auto* process = new PingProcess(this);
    // Error lines carry no reply time; merged, they are read and dropped
    // instead of piling up unread.
    process->setProcessChannelMode(QProcess::MergedChannels);
    pinger->process = process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, pinger] { readReplies(pinger); });
    connect(process, &QProcess::started, this, [this] { startFailureLogged = false; });
    connect(process, &QProcess::errorOccurred, this, [this, pinger](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the end follows as finished()
        // Missing for one bridge, missing for all: said once until one starts.
        if (!startFailureLogged) {
            startFailureLogged = true;
            errorOccurred(error);
        }
        pingerEnded(pinger, QString());
    });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, pinger](int exitCode, QProcess::ExitStatus status) {
                readReplies(pinger);
                pingerEnded(pinger, status == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                   : QStringLiteral("exit code %1").arg(exitCode));
            });
    pinger->running.start();
    process->start(QStringLiteral("ping"), pingArguments(pinger->address), QIODevice::ReadOnly);
}

void WiFiPingReporter::readReplies(Pinger* pinger)
{
    QProcess* process = pinger->process;
    if (!process)
        return;
    while (process->canReadLine() || process->bytesAvailable() >= kMaxLineBytes) {
        QByteArray line = process->readLine(kMaxLineBytes);
        if (line.isEmpty())
            break;
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        addReplyTimes(QString::fromLocal8Bit(line), pinger->sum, pinger->replies);
    }
}

void WiFiPingReporter::pingerEnded(Pinger* pinger, const QString& why)
{
    if (QProcess* process = pinger->process) {
        pinger->process = nullptr;
        process->disconnect(this);
        process->deleteLater();
    }
    if (pinger->running.isValid() && pinger->running.elapsed() >= kSteadyRunMs) {
        pinger->shortRuns = 0;
        pinger->endLogged = false;
    }
    // Never at once: a "ping" that ends at once would be started in a loop.
    const int delay = restartDelayMs(pinger->shortRuns);
    ++pinger->shortRuns;
    if (!why.isEmpty() && !pinger->endLogged) {
        pinger->endLogged = true;
        qCWarning(quNet).noquote().nospace() << " wifi ping to " << pinger->address << " ended (" << why
                                             << "), started again in " << delay << " ms";
    }
    pinger->restart.start(delay);
}

void WiFiPingReporter::stopPinger(Pinger* pinger)
{
    pinger->restart.stop();
    if (QProcess* process = pinger->process) {
        pinger->process = nullptr;
        process->disconnect(this);
        process->kill();
        process->waitForFinished(kStopWaitMs);
        delete process;
    }
    delete pinger;
}

void WiFiPingReporter::errorOccurred(QProcess::ProcessError error)
{
    qDebug().noquote().nospace() << " error occured with wifi ping reporter process: "
                                 << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
}
