#pragma once

#include "Test/TestCase.h"

#include <QList>
#include <QMetaObject>

#include <functional>

class Message;

// What the device cases share: the device precondition, requests scheduled
// through the test controller, a single reaction to its idle report and the
// statistics lines.
class DeviceTestCase : public TestCase
{
    Q_OBJECT
public:
    using TestCase::TestCase;

    // Retry time given to every request the case schedules; 0 keeps each
    // request's own.
    void setRequestRetryTime(quint32 milliseconds) { requestRetryMs = milliseconds; }

protected:
    QList<quint64> connectedDevices() const;
    // The precondition block for "at least one" (or, with exactlyOne,
    // "exactly one") connected device.
    bool checkDevicePrecondition(bool exactlyOne = false);
    // Schedules through the test controller; false (and the request
    // released) when it was refused.
    bool schedule(Message* message);
    // The next idle report of the test controller runs `reaction` once; any
    // earlier waiting reaction is dropped.
    void onNextIdle(std::function<void()> reaction);
    void dropIdleReaction();
    // "success  = " .. "kB/s Average = ", each on a line of its own.
    void writeStatisticsLines();
    // The same four figures joined on the current line.
    QString statisticsInline() const;
    bool anyRequestFailed() const;

private slots:
    void idleReported();
    void requestSettled();

private:
    QMetaObject::Connection idleReaction;
    quint32 requestRetryMs = 0;
    // Requests of this case not yet answered or failed.
    int outstanding = 0;
    std::function<void()> pendingIdle;
};

// Uploads many small windows of flash data pages with the communication
// test switched off.
class TestUploadFlashPages : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestUploadFlashPages(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcUploadFlashPages; }
    void testEnd() override;

private:
    void partTwo();
    void judge();
    ResultCode resultPart2 = RESULT_FAIL;
};

// Ten thousand firmware-version requests to every device.
class TestManySmallMessages : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestManySmallMessages(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcManySmallMessages; }
    void testEnd() override;

    // Requests per device (10000).
    void setRequestsPerDevice(int count) { requestsPerDevice = count; }

private:
    void judge();
    ResultCode resultPart1 = RESULT_FAIL;
    int requestsPerDevice = 10000;
    bool refreshSwitchedOff = false;
};

// Flash-page requests with invalid addresses and ranges, which a device
// must reject.
class TestinvalidAddressRange : public DeviceTestCase
{
    Q_OBJECT
public:
    explicit TestinvalidAddressRange(QObject* parent = nullptr, TestController* testController = nullptr);
    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcInvalidAddressRange; }

public slots:
    void CountAccepted();
    void CountRejected();

private:
    void runPart(int part);
    void judge();
    quint16 nrOfAcceptedAdresses = 0;
    quint16 nrOfRejectedAdresses = 0;
};
