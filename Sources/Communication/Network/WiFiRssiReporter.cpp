/*
 * Runs iwconfig at a fixed interval on a worker thread and emits the signal level found in its
 * output. registerWorkerThread moves the object to the thread, whose start then calls init; that
 * finds the interface name if none was given and creates the process and the timer. Each timer
 * tick enters run, which passes the text through signalLevelIn.
 */
#include "Communication/Network/WiFiRssiReporter.h"

#include "Communication/Network/ProgramOutput.h"
#include "SignalTeardown.h"

#include <QDebug>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

const quint32 WiFiRssiReporter::kReportIntervalMs = 5000;
constexpr int WiFiRssiReporter::kPollTimeoutMs;
constexpr int WiFiRssiReporter::kNameSearchTimeoutMs;

WiFiRssiReporter::WiFiRssiReporter(QString interfaceName)
    : InterfaceName(std::move(interfaceName))
{
}

WiFiRssiReporter::~WiFiRssiReporter()
{
    // Receivers of its reports live on other threads.
    dropOwnSignalConnections(this);
    if (scanProcess)
        scanProcess->deleteLater();
}

void WiFiRssiReporter::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    // The thread announces its start only once, so this has to be called before the thread is
    // started, or init would not run.
    connect(thread, &QThread::started, this, &WiFiRssiReporter::init);
    moveToThread(thread);
}

void WiFiRssiReporter::init()
{
    if (InterfaceName.isEmpty())
        tryToDetermineName();
    // Created here and not in the constructor, so that the process and the timer belong to the
    // worker thread.
    scanProcess = new QProcess(this);
    connect(scanProcess, &QProcess::errorOccurred, this, &WiFiRssiReporter::errorOccurred);
    runTimer = new QTimer(this);
    runTimer->setInterval(int(kReportIntervalMs));
    connect(runTimer, &QTimer::timeout, this, &WiFiRssiReporter::run);
    runTimer->start();
}

QString WiFiRssiReporter::interfaceNameIn(const QString& output)
{
    // Letters and a first digit as before ("wlan0"), then the rest of a
    // predictable name: cut at its first digits "wlp3s0" named no interface.
    static const QRegularExpression pattern(QStringLiteral("(wl[a-z]{1,}\\d[a-z0-9]*)"));
    // In "3: wlp3s0:" the letters take "p", the digit is "3" and the rest "s0". Without a match
    // captured(1) is empty.
    return pattern.match(output).captured(1);
}

double WiFiRssiReporter::signalLevelIn(const QString& output)
{
    static const QRegularExpression pattern(QStringLiteral("Signal level=((\\d{1,})\\/(\\d{1,}))"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return 0.0;
    // Digits beyond the integer range convert to 0, as empty groups do.
    const int numerator = match.captured(2).toInt();
    const int denominator = match.captured(3).toInt();
    // "Signal level=35/70" gives 0.5. A level such as "-60 dBm" does not fit the pattern and gives
    // 0.
    return denominator > 0 ? double(numerator) / double(denominator) : double(numerator);
}

void WiFiRssiReporter::tryToDetermineName()
{
    // A process of its own, since init calls this before scanProcess exists.
    QProcess process;
    connect(&process, &QProcess::errorOccurred, this, &WiFiRssiReporter::errorOccurred);
    const QString output = runProgramForOutput(process, QStringLiteral("ip"),
                                               {QStringLiteral("link"), QStringLiteral("show")}, kNameSearchTimeoutMs);
    const QString name = interfaceNameIn(output);
    if (!name.isEmpty()) {
        InterfaceName = name;
        qDebug().noquote().nospace() << "found interface name: " << name;
    } else {
        qDebug() << "could not find interface name.";
    }
}

void WiFiRssiReporter::run()
{
    if (!scanProcess)
        return;
    // Without a name iwconfig lists all interfaces, and the first level in that list is reported.
    const QStringList arguments = InterfaceName.isEmpty() ? QStringList() : QStringList{InterfaceName};
    const QString output = runProgramForOutput(*scanProcess, QStringLiteral("iwconfig"), arguments, kPollTimeoutMs);
    emit newLinkQuality(signalLevelIn(output));
}

void WiFiRssiReporter::errorOccurred(QProcess::ProcessError error)
{
    qDebug().noquote().nospace() << " error occured with wifi rssi reporter process: "
                                 << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
}
