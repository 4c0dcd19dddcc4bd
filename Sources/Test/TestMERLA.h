#pragma once

#include "Test/TestCase.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

class Measurement;

// Repeats the whole MERLA workflow: a measurement with every online kit,
// set up to record a few seconds ahead, the devices checked idle after the
// recording period, the upload and its raw accelerometer tracks checked,
// then the next iteration.
class TestMERLA : public TestCase
{
    Q_OBJECT
public:
    explicit TestMERLA(QObject* parent = nullptr, TestController* testController = nullptr);

    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcMERLA; }

    // Tests: how many milliseconds one second of the case's delays lasts.
    void setMillisecondsPerSecond(int milliseconds) { msPerSecond = qMax(1, milliseconds); }

    quint16 recordTime() const { return sRecordTime; }
    qint32 iterations() const { return sIterations; }
    bool stopWhileRecording() const { return sStopWhileRecording; }
    Measurement* getActiveMeasurement() const { return activeMeasurement; }

public slots:
    void checkIdle();
    void uploadChecked(qulonglong deviceSerial, qulonglong measurementId);
    void deviceDisconnected(qulonglong deviceSerial);

private:
    void setupIteration();
    void startUpload();
    void nextIteration();
    void line(const QString& text);
    int seconds(int count) const { return count * msPerSecond; }

    QPointer<Measurement> activeMeasurement;
    QElapsedTimer measureUploadTime;
    quint16 nrOfTracks = 0;
    QSet<quint64> ExpectedUploadSerials;
    QSet<quint64> ExpectedIdleDevices;
    // The kits' devices of the current iteration.
    QSet<quint64> kitDevices;

    quint16 sRecordTime = 30;
    int sStartDelay = 10;
    int sUploadDelay = 10;
    int sCheckStateDelay = 10;
    int sStateUpdateDelay = 10;
    bool sWipeDevices = false;
    bool sDoUpload = true;
    bool sStopWhileRecording = false;
    qint32 sIterations = 300;
    int msPerSecond = 1000;
};
