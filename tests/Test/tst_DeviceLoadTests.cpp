// The device message load cases against simulated devices: what they send,
// how they judge the answers, the state refresh they switch off and on, and
// the bulk slots of the runner.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Datalayer/FlashAddress.h"
#include "Test/DeviceLoadTests.h"
#include "DeviceCaseRun.h"
#include "Test/TestController.h"
#include "support/ControllerRig.h"
#include "support/LogCapture.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Whether the set-up controller's refresh timer still asks for the states.
struct ConnectionPeek : QObject
{
    // True while anything is connected to the refresh timer's timeout signal, whatever the
    // receiver. The tests read this before and after a case as a sign that refreshing is on.
    static bool refreshOn(SetupController* setup)
    {
        const QObject* timer = &setup->getStateRefreshTimer();
        // isSignalConnected is protected in QObject, so it can't be called on a foreign timer
        // directly. Naming it through the derived class is allowed and gives a plain QObject
        // member pointer, which then applies to the timer.
        return (timer->*(&ConnectionPeek::isSignalConnected))(QMetaMethod::fromSignal(&QTimer::timeout));
    }
};

} // namespace

// Runs the load cases one at a time through a single runner and checks result, log text and the
// requests the simulated devices counted. Rig, set-up controller and runner live for the whole
// class, so each test brings its own devices online and cleanup() resets the rig after each data
// row. A test must leave the runner with nothing queued and the refresh switched on, or the next
// one starts from a different state.
class DeviceLoadTestsTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<TestController> runner;
    // Counts up with each device added, so no two tests share a serial: the first device is
    // 0x5100, the next 0x5101.
    quint64 nextSerial = 0x5100;

    // Null when the device does not come online in time, so callers verify the pointer before
    // using it.
    SimulatedDevice* addDevice() { return addOnlineDevice(rig, nextSerial++); }

    TestCase::ResultCode runCase(qulonglong id, QString* log, int timeoutMs = 60000,
                                 const std::function<void(TestCase*)>& configure = nullptr)
    {
        return runCaseAlone(runner.get(), id, log, timeoutMs, configure);
    }

private slots:
    void initTestCase()
    {
        freshSession();
        writeRawSetting("selectedApp", 2);
        rig = &ControllerRig::instance();
        setup = std::make_unique<SetupController>(rig->devices(), rig->measurements());
        // The refresh has to be on from the start: the later refreshOn() checks are meant to show
        // that a case turned it back on.
        setup->setStateRefreshEnabled(true);
        runner = std::make_unique<TestController>(rig->devices(), rig->measurements(), setup.get(), nullptr, nullptr,
                                                  nullptr, nullptr);
    }
    // The order matters: the rig lets go of its devices first, then objects waiting in
    // deleteLater() are destroyed, which would otherwise need a return to the event loop, and last
    // the storage threads are drained.
    void cleanup()
    {
        rig->reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase()
    {
        // The runner was given a bare pointer to the set-up controller, so it has to go first.
        runner.reset();
        setup.reset();
    }

    void noDeviceFailsThePrecondition_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<int>("result");
        QTest::newRow("upload flash pages") << 2ULL << int(TestCase::RESULT_INDETERMINATE);
        QTest::newRow("many small messages") << 3ULL << int(TestCase::RESULT_FAIL);
        QTest::newRow("invalid address range") << 6ULL << int(TestCase::RESULT_INDETERMINATE);
    }
    void noDeviceFailsThePrecondition()
    {
        QFETCH(qulonglong, id);
        QFETCH(int, result);
        // INDETERMINATE is also what runCaseAlone() returns on a timeout. The single report
        // counted here and the log text tell a real end from a case that never finished.
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        QString log;
        QCOMPARE(int(runCase(id, &log)), result);
        QCOMPARE(reports.size(), 1);
        QVERIFY(log.contains("Fail: Precondition(s) not met:  needs at least one connected device\r\n"));
        // Case 2 switches the refresh off before it looks: it is on again.
        QVERIFY(ConnectionPeek::refreshOn(setup.get()));
    }

    void uploadFlashPagesPassesWhenEveryRequestIsAnswered()
    {
        SimulatedDevice* device = addDevice();
        QVERIFY(device);
        QString log;
        QCOMPARE(runCase(TestCase::TcUploadFlashPages, &log), TestCase::RESULT_PASS);
        QVERIFY2(
            log.contains("\r\nresults part 2: ==============================\r\nsuccess  = 102\r\nfail     = 0\r\n"),
            qPrintable(log));
        QCOMPARE(device->count("<SetFeature>"), 2);
        // The windows move one page per request: block 3 page 0..10 first,
        // block 4 page 35..45 last.
        const QList<QPair<quint32, quint32>> ranges = device->rangesAsked();
        QVERIFY(!ranges.isEmpty());
        // The page sits in the low byte and the block in the next one: 0x00030A is block 3, page
        // 10, and 0x00042D below is block 4, page 45.
        QCOMPARE(ranges.first(), qMakePair(quint32(0x000300), quint32(0x00030A)));
        quint32 lastStop = 0;
        for (const auto& range : ranges)
            lastStop = qMax(lastStop, range.second);
        QCOMPARE(lastStop, quint32(0x00042D));
        QVERIFY(ConnectionPeek::refreshOn(setup.get()));
        QCOMPARE(log.count("====Test ended :==========="), 1);
    }

    void manySmallMessages_data()
    {
        // 0 stands for no refusal, since the test arms the fault only for a non-zero value.
        QTest::addColumn<int>("refusedAt");
        QTest::newRow("all answered") << 0;
        QTest::newRow("one refused") << 40;
    }
    void manySmallMessages()
    {
        QFETCH(int, refusedAt);
        SimulatedDevice* device = addDevice();
        QVERIFY(device);
        // Whatever the device was asked while coming online must not count towards the exact 10000
        // checked below.
        device->clearCounters();
        if (refusedAt)
            device->refuse("<GetFirmware>", -3, refusedAt);
        QString log;
        // The full 10000 per device.
        const TestCase::ResultCode result = runCase(TestCase::TcManySmallMessages, &log, 120000);
        QCOMPARE(log.count("====Test ended :==========="), 1);
        QVERIFY(ConnectionPeek::refreshOn(setup.get()));
        if (refusedAt) {
            QCOMPARE(result, TestCase::RESULT_FAIL);
            QVERIFY(log.contains("Fail!Part 1: Send many simple messages failed at "));
            QVERIFY(log.contains("Sender of failure:  GetFirmware\r\n"));
            // What was still queued goes out on the runner's tick.
            QVERIFY(waitLooping([this] { return runner->numberOfScheduledMessages() == 0; }, 120000));
        } else {
            QCOMPARE(result, TestCase::RESULT_PASS);
            QCOMPARE(device->count("<GetFirmware>"), 10000);
            QVERIFY(
                log.contains("results part 1: ==============================\r\nsuccess  = 10000\r\nfail     = 0\r\n"
                             "tAverage = "));
            QVERIFY(log.contains("kB/s Average = 0\r\n"));
        }
    }

    // A device whose firmware checks the addresses refuses all 250
    // requests; one that does not answers them all and fails the case.
    void invalidAddresses_data()
    {
        QTest::addColumn<bool>("accepts");
        QTest::newRow("refusing device") << false;
        QTest::newRow("accepting device") << true;
    }
    void invalidAddresses()
    {
        QFETCH(bool, accepts);
        SimulatedDevice* device = addDevice();
        QVERIFY(device);
        device->acceptsInvalidAddresses = accepts;
        device->clearCounters();
        QString log;
        // A short address leaves the device waiting for the rest of the
        // frame: each such request is read when its resend arrives.
        QCOMPARE(runCase(TestCase::TcInvalidAddressRange, &log, 120000,
                         [](TestCase* c) { static_cast<DeviceTestCase*>(c)->setRequestRetryTime(100); }),
                 accepts ? TestCase::RESULT_FAIL : TestCase::RESULT_PASS);
        const QString counts = accepts ? "Accepted invalid adresses: 250Rejeced invalid adresses: 0"
                                       : "Accepted invalid adresses: 0Rejeced invalid adresses: 250";
        QVERIFY2(log.contains("==============================" + counts + "\r\n"), qPrintable(log));
        // The message statistics run opposite to the verdict: a refused request counts as a failed
        // message, yet 250 refusals are what makes the case pass.
        const QString statistics = accepts ? "success  = 250fail     = 0" : "success  = 0fail     = 250";
        QVERIFY(log.contains("=Messages:====================" + statistics + "tAverage = "));
        const int sent = device->count("<GetFlashPage>") + device->count("<GetFlashPages>");
        // The device counts resent requests too, so they are taken off to get the distinct ones:
        // 280 received with 30 resends would still be 250.
        QCOMPARE(sent - device->resends("<GetFlashPage>") - device->resends("<GetFlashPages>"), 250);
        for (int part = 1; part <= 5; ++part)
            QCOMPARE(log.count(QString("=====Part %1: ").arg(part)), 1);
        QCOMPARE(log.count("====Test ended :==========="), 1);
    }

    void bulkSlotsLoadEveryConnectedDevice()
    {
        SimulatedDevice* first = addDevice();
        SimulatedDevice* second = addDevice();
        QVERIFY(first && second);
        first->clearCounters();
        second->clearCounters();
        LogCapture log;
        runner->testInvalidMessages();
        // Five invalid messages to each of two devices. Each slot is waited out before the next
        // starts, because all of them share the runner's counters.
        QTRY_COMPARE(runner->getSuccess() + runner->getFail(), 10);
        QCOMPARE(log.count("Start comTest on sensor: "), 2);
        QCOMPARE(first->count("<FooBarz>"), 5);
        QCOMPARE(second->count("<FooBarz>"), 5);

        runner->testManySmallMessages();
        QTRY_COMPARE_WITH_TIMEOUT(runner->getSuccess(), 2000, 120000);
        QCOMPARE(first->count("<GetFirmware>"), 1000);
        QCOMPARE(second->count("<GetFirmware>"), 1000);

        // With the communication test on, the device holds its test pattern
        // (byte i = i mod 256) in the page the requests read.
        QByteArray pattern(2048, '\0');
        for (int i = 0; i < pattern.size(); ++i)
            pattern[i] = char(i % 256);
        // Block 3, page 0 is the address 0x000300 that the first request is checked for below.
        // Both devices need the pattern, as no failure is allowed on either.
        first->flash().setPage(FlashAddress(0, 3, 0), pattern);
        second->flash().setPage(FlashAddress(0, 3, 0), pattern);
        runner->testManyBigMessages();
        // The two devices' 1000 page requests each make 2000, so two further answers are counted.
        // The total does not include the 2000 of the slot before: the counters start again with
        // each slot.
        QTRY_COMPARE_WITH_TIMEOUT(runner->getSuccess() + runner->getFail(), 2002, 120000);
        QCOMPARE(runner->getFail(), 0);
        QCOMPARE(first->count("<GetFlashPage>"), 1000);
        QCOMPARE(first->addressesAsked("<GetFlashPage>").first(), quint32(0x000300));
        QVERIFY(runner->getKbpsAverage() > 0);
    }
};

QUELTO_TEST_CLASS(DeviceLoadTestsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceLoadTests.moc"
