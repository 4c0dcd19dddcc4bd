#pragma once

// What the device self-test classes share: a simulated device brought online
// on the controller rig, and one case run alone to its end report.
#include "Controller/DeviceManager.h"
#include "Test/TestCase.h"
#include "Test/TestController.h"
#include "support/ControllerRig.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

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
    // Waited for in the event loop, woken by each end report: the simulated
    // devices answer on this thread, and a wait that sleeps between its
    // rounds of events held every request back by up to two of its pauses.
    const auto ended = [&] { return runner->getTestsFailed().size() + runner->getTestsSucceeded().size() > before; };
    const QDeadlineTimer deadline(timeoutMs);
    while (!ended()) {
        if (deadline.hasExpired())
            return TestCase::RESULT_INDETERMINATE;
        reports.wait(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    *log = QString::fromUtf8(readFile(path));
    return TestCase::ResultCode(reports.last().at(1).toInt());
}

} // namespace quelto::test
