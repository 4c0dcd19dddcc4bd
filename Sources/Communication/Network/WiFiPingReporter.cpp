#include "Communication/Network/WiFiPingReporter.h"

#include "Communication/Network/ProgramOutput.h"
#include "SignalTeardown.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

const quint32 WiFiPingReporter::kReportIntervalMs = 1000;
constexpr int WiFiPingReporter::kProcessTimeoutMs;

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
    if (scanProcess)
        scanProcess->deleteLater();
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
    scanProcess = new QProcess(this);
    connect(scanProcess, &QProcess::errorOccurred, this, &WiFiPingReporter::errorOccurred);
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

QStringList WiFiPingReporter::pingArguments(const QString& address)
{
    return {address,
            QStringLiteral("-c"),
            QStringLiteral("5"),
            QStringLiteral("-i"),
            QStringLiteral(".2"),
            QStringLiteral("-W"),
            QStringLiteral("1")};
}

double WiFiPingReporter::meanReplyTime(const QString& output)
{
    // Any number of digits before the point: bridges at 10 ms and more count too.
    static const QRegularExpression pattern(QStringLiteral("time=(\\d+(?:\\.\\d+)?)\\s*ms"));
    double sum = 0;
    int count = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(output);
    while (it.hasNext()) {
        bool ok = false;
        const double value = it.next().captured(1).toDouble(&ok);
        if (ok) {
            sum += value;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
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
    if (!scanProcess)
        return;
    for (const QHostAddress& target : targets) {
        bool ok = false;
        const quint32 ipv4 = target.toIPv4Address(&ok);
        const QString text = QHostAddress(ok ? ipv4 : 0u).toString();
        const QString output =
            runProgramForOutput(*scanProcess, QStringLiteral("ping"), pingArguments(text), kProcessTimeoutMs);
        emit newPingTime(target, meanReplyTime(output));
    }
}

void WiFiPingReporter::errorOccurred(QProcess::ProcessError error)
{
    qDebug().noquote().nospace() << " error occured with wifi ping reporter process: "
                                 << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
}
