#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

class QThread;
class QTimer;

// Polls the signal level of the host's own WLAN interface with "iwconfig"
// on its own thread; finds the interface with "ip link show" when given none.
class WiFiRssiReporter : public QObject
{
    Q_OBJECT
public:
    static const quint32 kReportIntervalMs;
    static constexpr int kPollTimeoutMs = 2500;
    static constexpr int kNameSearchTimeoutMs = 30000;

    explicit WiFiRssiReporter(QString interfaceName = QString());
    ~WiFiRssiReporter() override;

    void registerWorkerThread(QThread* thread, QString name);
    void tryToDetermineName();
    QString interfaceName() const { return InterfaceName; }

    // The first WLAN interface name in "ip link show" output (empty when none).
    static QString interfaceNameIn(const QString& output);
    // The first "Signal level=n/d" in "iwconfig" output as n/d, n when d is 0, else 0.
    static double signalLevelIn(const QString& output);

signals:
    void newLinkQuality(double LinkQuality);

public slots:
    void init();
    void run();
    void errorOccurred(QProcess::ProcessError error);

private:
    QProcess* scanProcess = nullptr;
    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;
    QString InterfaceName;
};
