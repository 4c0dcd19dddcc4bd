#pragma once

// What the device self-test classes share: a simulated device brought online
// on the controller rig, and one case run alone to its end report.
#include "Controller/DeviceManager.h"
#include "Test/TestCase.h"
#include "Test/TestController.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace quelto::test {

// The device of this serial, once the registry lists it online; null if it
// never comes online.
inline SimulatedDevice* addOnlineDevice(ControllerRig* rig, quint64 serial)
{
    SimulatedDevice* device = rig->addDevice(serial);
    if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(serial); }, 5000))
        return nullptr;
    return device;
}

// Waits in an event loop until `done` holds or `timeoutMs` passed; whether
// it holds. Polling with sleeps between rounds of events would add two
// sleeps to every request sent to a single device (its answer crosses the
// link's thread and back), about 20 ms each.
inline bool waitLooping(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || waited.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start();
    loop.exec();
    return done();
}

// Runs the case of this id alone and waits for its end report; `log` gets
// the case's log file. INDETERMINATE when no end came in time.
inline TestCase::ResultCode runCaseAlone(TestController* runner, qulonglong id, QString* log, int timeoutMs,
                                         const std::function<void(TestCase*)>& configure = nullptr)
{
    QSignalSpy reports(runner, &TestController::testCaseSignal);
    TestCase* testCase = runner->createTestCase(id);
    if (configure)
        configure(testCase);
    runner->appendTestCase(testCase);
    const int before = runner->getTestsFailed().size() + runner->getTestsSucceeded().size();
    runner->startTesting();
    const QString path = testCase->logFilePath();
    if (!waitLooping([&] { return runner->getTestsFailed().size() + runner->getTestsSucceeded().size() > before; },
                     timeoutMs))
        return TestCase::RESULT_INDETERMINATE;
    *log = QString::fromUtf8(readFile(path));
    return TestCase::ResultCode(reports.last().at(1).toInt());
}

} // namespace quelto::test
