#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <atomic>

// One entry of the processing list the screens show: a kit and its progress
// in whole percent (decimal text). Fixed at construction.
class ProcessingState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString KitName READ getKitName NOTIFY kitNameChanged)
    Q_PROPERTY(QString KitProcess READ getKitProcess NOTIFY kitProcessChanged)
public:
    ProcessingState(QObject* parent, const QString& kitName, const QString& kitProcess);
    ~ProcessingState() override;

    QString getKitName() const;
    QString getKitProcess() const;

    // Orders entries by their progress read as a decimal integer (not a number: 0).
    static bool lowerProgressThan(const QObject* first, const QObject* second);

signals:
    void kitNameChanged();
    void kitProcessChanged();

private:
    QString kitName;
    QString kitProcess;
};

// The one place through which components report progress and status to the
// screens. Send operations may be called from any thread; each emits its
// signal once, in the caller's thread.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    void sendProgressRecord(const QString& info, double progress);
    void sendProgressConfig(const QString& info, double progress);
    void sendProgressConnection(const QString& info, double progress);
    void sendProgressIO(const QString& info, double progress);
    void sendProgressUpload(const QString& info, double progress, double speed);
    void sendProgressProcess(const QString& info, double progress);
    void sendProgressFwUpdate(const QString& info, float progress, float devices);
    void sendUpdatableDevices(int devices, const QString& newFirmwareRevision);

public slots:
    static NotificationHub* instance();
    static void drop();
    void sendProgressMERLAUploadIncomplete(const QString& errorMessage);
    void sendProgressMeasurementNotFound();
    void sendNewProcessingState(int kitsProcessed, int kitsTotal, const QMap<QString, QString>& progress);

signals:
    void progressRecord(const QString& info, double progress);
    void progressConfig(const QString& info, double progress);
    void progressConnection(const QString& info, double progress);
    void progressIO(const QString& info, double progress);
    void progressUpload(const QString& info, double progress, double speed);
    void progressProcess(const QString& info, double progress);
    void progressFwUpdate(const QString& info, double progress, double devices);
    void updatableDevices(int devices, const QString& newFirmwareRevision);
    void newProcessingState(int kitsProcessed, int kitsTotal, const QList<QObject*>& states);
    void info(const QString& text);
    void warning(const QString& text);
    void error(const QString& text);

protected:
    NotificationHub();
    ~NotificationHub() override;
    Q_DISABLE_COPY(NotificationHub)

private:
    static double clampProgress(double progress);

    static std::atomic<NotificationHub*> m_Instance;
};
