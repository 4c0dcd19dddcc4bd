// The self-test runner: which ids make a case, the order of a batch, the
// start and end reports, the passed and failed lists, the summary, the end
// of the application after a batch, the watchdog and the statistics of the
// runner's own requests.
#include "support/TryTimeouts.h"
#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/Queries.h"
#include "Datalayer/FlashAddress.h"
#include "Test/TestController.h"
#include "ScriptedCase.h"
#include "support/LogCapture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

std::unique_ptr<TestController> makeRunner()
{
    return std::make_unique<TestController>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The statuses the runner ended the application with, in order. Ending
// the real loop would end every later event loop of this test program.
QList<int> exitStatuses;
void recordExit(int status)
{
    exitStatuses.append(status);
}

} // namespace

} // namespace QUELTO_TEST_FILE
Q_DECLARE_METATYPE(TestCase::ResultCode)
namespace QUELTO_TEST_FILE {

class TestControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { freshSession(); }
    void init()
    {
        ScriptedCase::maxNesting = 0;
        exitStatuses.clear();
    }
    void cleanup()
    {
        // Ended cases go deferred.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }

    void idsWithoutCaseQueueNothing_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("no test case") << 0ULL;
        QTest::newRow("invalid messages") << 8ULL;
        QTest::newRow("beyond the table") << 12ULL;
        QTest::newRow("huge") << 18446744073709551615ULL;
    }
    void idsWithoutCaseQueueNothing()
    {
        QFETCH(qulonglong, id);
        auto runner = makeRunner();
        LogCapture log;
        runner->scheduleNewTestCase(id);
        QVERIFY(runner->getScheduledTests().isEmpty());
        QCOMPARE(log.count(QStringLiteral("No such TestCaseID:  %1 .").arg(id)), 1);
    }

    // Every case's end lands in one of the lists; only RESULT_PASS counts
    // as passed, and one failure makes the overall result RESULT_FAIL.
    void endsAreSortedIntoPassedAndFailed_data()
    {
        QTest::addColumn<TestCase::ResultCode>("end");
        QTest::addColumn<bool>("passed");
        QTest::newRow("pass") << TestCase::RESULT_PASS << true;
        QTest::newRow("fail") << TestCase::RESULT_FAIL << false;
        QTest::newRow("running") << TestCase::RESULT_RUNNING << false;
        QTest::newRow("indeterminate") << TestCase::RESULT_INDETERMINATE << false;
    }
    void endsAreSortedIntoPassedAndFailed()
    {
        QFETCH(TestCase::ResultCode, end);
        QFETCH(bool, passed);
        auto runner = makeRunner();
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        runner->appendTestCase(new ScriptedCase(9, TestCase::RESULT_PASS));
        runner->appendTestCase(new ScriptedCase(4, end));
        runner->startTesting();
        QTRY_VERIFY(runner->getScheduledTests().isEmpty() && !runner->getCurrentTest());

        const QString entry = QStringLiteral("ScriptedCase_4; ");
        QCOMPARE(runner->getTestsSucceeded().contains(entry), passed);
        QCOMPARE(runner->getTestsFailed().contains(entry), !passed);
        QCOMPARE(runner->getTestsSucceeded().first(), QStringLiteral("ScriptedCase_9; "));
        QCOMPARE(runner->getOverallTestResult(), passed ? TestCase::RESULT_INDETERMINATE : TestCase::RESULT_FAIL);
        // Start and end of each case, in order: the start report carries RESULT_RUNNING.
        QCOMPARE(reports.size(), 4);
        QCOMPARE(reports.at(0), (QVariantList{9, int(TestCase::RESULT_RUNNING)}));
        QCOMPARE(reports.at(1), (QVariantList{9, int(TestCase::RESULT_PASS)}));
        QCOMPARE(reports.at(2), (QVariantList{4, int(TestCase::RESULT_RUNNING)}));
        QCOMPARE(reports.at(3), (QVariantList{4, int(end)}));
    }

    void failedPreconditionSendsOnlyTheEndReport()
    {
        auto runner = makeRunner();
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        runner->appendTestCase(new ScriptedCase(2, TestCase::RESULT_PASS, true, false));
        runner->startTesting();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0), (QVariantList{2, int(TestCase::RESULT_INDETERMINATE)}));
        QCOMPARE(runner->getTestsFailed(), QStringList{QStringLiteral("ScriptedCase_2; ")});
    }

    void secondStartWhileRunningIsIgnored()
    {
        auto runner = makeRunner();
        auto* first = new ScriptedCase(1, TestCase::RESULT_PASS, false);
        auto* second = new ScriptedCase(5, TestCase::RESULT_PASS, false);
        runner->appendTestCase(first);
        runner->appendTestCase(second);
        QSignalSpy firstStarts(first, &TestCase::testStarted);
        runner->startTesting();
        runner->startTesting();
        QCOMPARE(firstStarts.size(), 1);
        QCOMPARE(runner->getCurrentTest(), first);

        // A case scheduled while one runs waits its turn and follows the queue.
        auto* late = new ScriptedCase(6, TestCase::RESULT_PASS, false);
        runner->appendTestCase(late);
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        first->finish();
        QTRY_COMPARE(runner->getCurrentTest(), second);
        QCOMPARE(reports.last(), (QVariantList{5, int(TestCase::RESULT_RUNNING)}));
        second->finish();
        QTRY_COMPARE(runner->getCurrentTest(), late);
        late->finish();
        QCOMPARE(runner->getTestsSucceeded(),
                 (QStringList{"ScriptedCase_1; ", "ScriptedCase_5; ", "ScriptedCase_6; "}));
    }

    // Each next case started inside the previous case's end: a batch of
    // cases that end within their own start stacked one start per case.
    void longBatchNestedEveryStartWithoutQueuedNextCase()
    {
        auto runner = makeRunner();
        for (int i = 0; i < 200; ++i)
            runner->appendTestCase(new ScriptedCase(7, TestCase::RESULT_PASS));
        LogCapture log;
        runner->startTesting();
        QTRY_COMPARE(runner->getTestsSucceeded().size(), 200);
        QCOMPARE(ScriptedCase::maxNesting, 1);
        QCOMPARE(log.count(QStringLiteral("All scheduled tests completed.")), 1);
    }

    void summaryAndExitStatus_data()
    {
        QTest::addColumn<QList<int>>("ends");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("overallLine");
        QTest::newRow("all pass") << QList<int>{1, 1} << 0 << QStringLiteral("Overall Test Result  -3");
        QTest::newRow("one fails") << QList<int>{1, -1, 1} << 1 << QStringLiteral("Overall Test Result  -1");
        QTest::newRow("left running") << QList<int>{-2} << 1 << QStringLiteral("Overall Test Result  -1");
    }
    // Ending leaves through the event loop with the status, so the
    // application object is torn down normally even after a failure.
    void summaryAndExitStatus()
    {
        QFETCH(QList<int>, ends);
        QFETCH(int, status);
        QFETCH(QString, overallLine);
        auto runner = makeRunner();
        runner->setExitFunction(&recordExit);
        for (int end : ends)
            runner->appendTestCase(new ScriptedCase(3, TestCase::ResultCode(end)));
        runner->setExitAfterTest(true);
        LogCapture log;
        runner->startTesting();
        QTRY_COMPARE(exitStatuses, QList<int>{status});
        QCOMPARE(log.count(QStringLiteral("All scheduled tests completed.")), 1);
        QCOMPARE(log.count(overallLine), 1);
        QCOMPARE(log.count(QStringLiteral("Tests Failed: ")), 1);
        QCOMPARE(log.count(QStringLiteral("Tests Suceeded: ")), 1);
    }

    // A command-line batch without a single known id left the application
    // running for ever with exit-after-test.
    void batchWithoutKnownIdKeptRunningDespiteExitAfterTest()
    {
        auto runner = makeRunner();
        runner->setExitAfterTest(true);
        runner->setExitFunction(&recordExit);
        LogCapture log;
        runner->scheduleNewTestCase(0);
        runner->startTesting();
        QCOMPARE(exitStatuses, QList<int>{1});
        QCOMPARE(log.count(QStringLiteral("Overall Test Result  -1")), 1);
    }

    void withoutExitFlagTheLoopGoesOn()
    {
        auto runner = makeRunner();
        runner->setExitFunction(&recordExit);
        runner->appendTestCase(new ScriptedCase(3, TestCase::RESULT_FAIL));
        LogCapture log;
        runner->startTesting();
        QCOMPARE(log.count(QStringLiteral("Overall Test Result  -1")), 1);
        QVERIFY(exitStatuses.isEmpty());
        // An empty queue and a start without a batch leave it alone as well.
        runner->startTesting();
        QCOMPARE(log.count(QStringLiteral("All scheduled tests completed.")), 1);
    }

    // A case waiting for a report that never comes held the queue for ever.
    void silentCaseHeldTheQueueWithoutWatchdog()
    {
        auto runner = makeRunner();
        auto* silent = new ScriptedCase(2, TestCase::RESULT_PASS, false);
        silent->setWatchdogTime(50);
        runner->appendTestCase(silent);
        runner->appendTestCase(new ScriptedCase(3, TestCase::RESULT_PASS));
        QSignalSpy reports(runner.get(), &TestController::testCaseSignal);
        runner->startTesting();
        const QString path = silent->logFilePath();
        QTRY_COMPARE(runner->getTestsSucceeded(), QStringList{QStringLiteral("ScriptedCase_3; ")});
        QCOMPARE(runner->getTestsFailed(), QStringList{QStringLiteral("ScriptedCase_2; ")});
        QCOMPARE(reports.at(1), (QVariantList{2, int(TestCase::RESULT_FAIL)}));
        const QByteArray content = readFile(path);
        QVERIFY(content.contains("Fail!Part 0: Check preconditions failed at "));
        QVERIFY(content.contains("Watchdog expired after 50 ms\r\n"));
        QVERIFY(content.contains("Overall result: Failed  result code: -1"));
    }

    void statisticsOfOwnRequests_data()
    {
        QTest::addColumn<bool>("bigAnswer");
        QTest::newRow("firmware query, short answer") << false;
        QTest::newRow("flash page, 2 kB answer") << true;
    }
    // An answer of less than 1024 bytes adds 0 kB/s; an answer time of 0
    // counts as 1 ms.
    void statisticsOfOwnRequests()
    {
        QFETCH(bool, bigAnswer);
        auto runner = makeRunner();
        QCOMPARE(runner->getTAverage(), 0);
        QCOMPARE(runner->getKbpsAverage(), 0);
        const FlashAddress page(0, 3, 0);
        std::unique_ptr<Message> request;
        if (bigAnswer)
            request = std::make_unique<GetFlashPageTest>(1, page, page);
        else
            request = std::make_unique<GetFirmware>(1);
        // Sent and answered at once: an answer time of a few ms at most.
        request->Compose();
        request->answerReceived();
        QVERIFY(request->GetAnswerTime() >= 1);
        connect(request.get(), &Message::messageDone, runner.get(), &TestController::messageDone);
        connect(request.get(), &Message::messageFailed, runner.get(), &TestController::messageFailed);
        emit request->messageDone(1);
        emit request->messageDone(1);
        emit request->messageFailed(1);
        QCOMPARE(runner->getSuccess(), 2);
        QCOMPARE(runner->getFail(), 1);
        QCOMPARE(runner->getTAverage(), int(request->GetAnswerTime()));
        const int kBps = int(request->getDataRate());
        QCOMPARE(runner->getKbpsAverage(), kBps);
        QCOMPARE(kBps > 0, bigAnswer);

        runner->resetStatistics();
        QCOMPARE(runner->getSuccess(), 0);
        QCOMPARE(runner->getFail(), 0);
        QCOMPARE(runner->getTAverage(), 0);
        QCOMPARE(runner->getKbpsAverage(), 0);
    }

    // With no measurement on the host the figures took the last entry of
    // an empty list.
    void memoryFiguresWithoutMeasurementTookTheLastOfAnEmptyList()
    {
        auto runner = makeRunner();
        runner->setMemoryCleanupSeconds(0);
        LogCapture log;
        runner->testManyExports();
        runner->testManyMeasurementLoads();
        QCOMPARE(log.count(QStringLiteral("No measurement on the host")), 2);
        QCOMPARE(log.count(QStringLiteral("Memory before")), 0);
    }

    void bulkDeviceSlotsWithoutDevicesLogNothing()
    {
        auto runner = makeRunner();
        LogCapture log;
        runner->testInvalidMessages();
        runner->testManySmallMessages();
        runner->testManyBigMessages();
        QCOMPARE(log.count(QStringLiteral("Start comTest on sensor: ")), 0);
        QCOMPARE(runner->numberOfScheduledMessages(), 0);
    }
};

QUELTO_TEST_CLASS(TestControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TestController.moc"
