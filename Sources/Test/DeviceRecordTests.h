#pragma once

#include "Test/DeviceLoadTests.h"

class Measurement;
class TrackList;
class UploadController;

// Sets one device up, starts a recording and checks that a second start is
// refused.
class TestMultipleRecords : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestMultipleRecords(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcTestMultipleRecords; }
    void testEnd() override;

private:
    void enterPart(int part);
    void checkPartFour();
    void finalStep();
    // The reactions of the part being left go before the next part's are made.
    void dropPartReactions();
    QList<QMetaObject::Connection> partReactions;
};

// Sets the devices up with power management, frequency and gyroscope
// tracks, then polls the current values a thousand times.
class TestGetCurrentValues : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestGetCurrentValues(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcCurrentValues; }
    void testEnd() override;

private:
    void partTwo();
    void judge();
    QList<QMetaObject::Connection> reactions;
};

// Sets the devices up from its settings file, records for a set time,
// stops, uploads and checks the number of samples of every track.
class TestSetupRecordUpload : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestSetupRecordUpload(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcSetupRecordUpload; }
    void testEnd() override;

    // Whether a track of `actual` samples is complete for `expected` and
    // tolerance `tolerance`: a surplus below the tolerance or a shortfall of
    // at most the tolerance.
    static bool trackComplete(qint64 actual, qint64 expected, qint64 tolerance);
    // Counts and logs the tracks of one device's list.
    void checkSamples(quint64 deviceSerial, quint64 measurementId, TrackList* tracks);

    int recordTime() const { return sRecordTime; }
    int secondsTolerance() const { return sSecondsTolerance; }
    int samplingFrequency() const { return sSamplingFreq; }
    int downSampleMagneto() const { return sDownSampleMagneto; }
    int downSamplePressure() const { return sDownSamplePressure; }
    int completeTracks() const { return nrOfCompleteTracks; }
    int incompleteTracks() const { return nrOfIncompleteTracks; }

public slots:
    void rememberLastMeasurement(qulonglong measurementId);

private:
    void partTwo();
    void partThree();
    void partFour();
    void partFive(qulonglong deviceSerial, qulonglong measurementId);
    // Erases the measurement's files now, or once no other device's upload
    // of it runs.
    static void eraseWhenUploadsEnd(UploadController* upload, Measurement* measurement, quint64 reportedSerial);

    quint64 lastMeasurementId = 0;
    qint32 nrOfCompleteTracks = 0;
    qint32 nrOfIncompleteTracks = 0;
    qint32 sRecordTime = 120;
    qint32 sSecondsTolerance = 6;
    qint32 sSamplingFreq = 1000;
    qint32 sDownSampleMagneto = 5;
    qint32 sDownSamplePressure = 100;
    QList<QMetaObject::Connection> reactions;
    QMetaObject::Connection stopReaction;
    QMetaObject::Connection uploadReaction;
    QMetaObject::Connection uploadAbortReaction;
};
