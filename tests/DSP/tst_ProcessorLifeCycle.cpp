// Processor base and life cycle: reset state, the devices a run takes, the
// end-of-run reporting, the abort flag across threads, live re-processing,
// the job record and the enumerations the screens see.
#include "support/TryTimeouts.h"
#include "Controller/ProcessorController.h"
#include "DSP/ProcessorJob.h"
#include "Datalayer/Measurement.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "TestProcessor.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QtQml/qqml.h>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <thread>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using quelto::test::RegistryCallCounter;

namespace {

// The live timer takes its interval from this setting when live mode is switched on, so a test has
// to write it before calling setLiveMode(true).
const char* const kInterval = "SignalProcessing/LiveProcessIntervalMs";
const char* const kEnabled = "SignalProcessing/LiveProcessEnabled";

// Writes to the settings shared through QueltoHelper and puts nothing back. Tests rely on init(),
// which QtTest calls before each test function and each data row, to reset the settings.
void setSetting(const char* key, const QVariant& value)
{
    QueltoHelper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

std::unique_ptr<TestProcessor> newProcessor()
{
    auto p = std::make_unique<TestProcessor>();
    p->reset();
    return p;
}

} // namespace

// Drives a TestProcessor through its public calls and checks what a caller can observe: return
// values, signals, log lines and progress reports. Runs go to the global thread pool while the
// test thread keeps the event loop, so a test that lets a pool task capture its locals by
// reference has to wait for the pool before it returns.
class ProcessorLifeCycleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void init() { quelto::test::resetSettings(); }
    // Keeps a pool task of one test from running into the next. It cannot replace a wait inside a
    // test, because the test's locals are already destroyed when cleanup() is called.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // Checks the fresh state first, then changes each kind of state and resets again. The
    // measurement, the kit counts, the progress entries and the abort flag go back to their start
    // values, while attributes and live mode with its running timer survive.
    void resetStateAndWhatResetKeeps()
    {
        auto p = newProcessor();
        QCOMPARE(p->getInputMeasurement(), nullptr);
        QVERIFY(p->attributes().isEmpty());
        QVERIFY(!p->getLiveMode());
        QVERIFY(!p->isAborted());
        // QCOMPARE needs the same type on both sides, hence the explicit qint16 and quint32 around
        // the literals.
        QCOMPARE(p->kitsTotal(), qint16(0));
        QCOMPARE(p->kitsRemaining(), qint16(0));
        QCOMPARE(p->chunkSize(), quint32(100000));
        QCOMPARE(p->SetupIdentifier(), QStringLiteral("Unspecific Processor"));
        QCOMPARE(p->AppIdentifier(), QStringLiteral("Unspecific Processor"));

        ProcessingFixture f;
        Kit* kit = f.addKit(0x51);
        // One minute is long enough that the live timer does not fire while this test has live
        // mode on.
        setSetting(kInterval, 60000);
        p->setInputMeasurement(f.measurement());
        QVERIFY(f.log().contains(QStringLiteral(" to postprocessor Unspecific Processor/Unspecific Processor")));
        p->setAttribute("ProcessorId", "600");
        p->setLiveMode(true);
        p->initProgress(kit, "k");
        // Values other than 0, so that the 0 found after reset() shows that the counts were really
        // cleared.
        p->setKitCounts(3, 2);
        p->stopProcessing();
        QVERIFY(p->isAborted());
        // checkDoProcess() tells whether to go on, so its result is the opposite of the abort
        // condition it logs: after stopProcessing() it returns false and logs true, after reset()
        // it is the other way round.
        QVERIFY(!p->checkDoProcess());
        QVERIFY(f.log().contains(QStringLiteral("qu.Processing: Checking for abort condition: true")));

        p->reset();
        QVERIFY(!p->isAborted());
        QVERIFY(p->checkDoProcess());
        QVERIFY(f.log().contains(QStringLiteral("qu.Processing: Checking for abort condition: false")));
        QVERIFY(p->stats().isEmpty());
        // The processor is declared before the fixture and therefore outlives the measurement.
        // After this reset it no longer points to it.
        QCOMPARE(p->getInputMeasurement(), nullptr);
        QCOMPARE(p->kitsTotal(), qint16(0));
        QCOMPARE(p->getAttribute("ProcessorId"), QVariant("600"));
        QVERIFY(p->getLiveMode());
        QVERIFY(p->liveTimer()->isActive());
        // setAttributes() replaces the whole map instead of merging into it, so the ProcessorId
        // set earlier is gone.
        p->setAttributes({{"deviceSerial", 5}});
        QCOMPARE(p->attributes(), (QVariantMap{{"deviceSerial", 5}}));
        QVERIFY(!p->getAttribute("ProcessorId").isValid());
        p->setLiveMode(false);
    }

    void devicesToProcess_data()
    {
        // A QVariant column lets a row carry an invalid value, which stands for an attribute that
        // is not set at all, as distinct from one set to 0.
        QTest::addColumn<QVariant>("deviceSerial");
        QTest::addColumn<QList<quint64>>("expected");
        // clang-format off
        QTest::newRow("absent: all but 0 and 0x123") << QVariant() << QList<quint64>{0x5a, 0x77};
        // Naming an excluded device does not bring it back: the result is empty, not the full
        // list.
        QTest::newRow("0x123: none") << QVariant(quint64(0x123)) << QList<quint64>{};
        QTest::newRow("0x5a: that one") << QVariant(quint64(0x5a)) << QList<quint64>{0x5a};
        QTest::newRow("0: all but 0 and 0x123") << QVariant(quint64(0)) << QList<quint64>{0x5a, 0x77};
        QTest::newRow("not a number: all") << QVariant("xyz") << QList<quint64>{0x5a, 0x77};
        // clang-format on
    }
    void devicesToProcess()
    {
        QFETCH(QVariant, deviceSerial);
        QFETCH(QList<quint64>, expected);
        ProcessingFixture f;
        for (quint64 serial : {quint64(0), quint64(0x123), quint64(0x5a), quint64(0x77)})
            f.addDevice(serial);
        auto p = newProcessor();
        p->setInputMeasurement(f.measurement());
        if (deviceSerial.isValid())
            p->setAttribute("deviceSerial", deviceSerial);
        QList<quint64> devices = p->getDevicesToProcess();
        // The test makes no demand on the order of the devices, so the list is sorted to match the
        // ascending expected values.
        std::sort(devices.begin(), devices.end());
        QCOMPARE(devices, expected);
    }

    void endOfRun_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::addColumn<bool>("live");
        // The names are passed to fail() in this order. A repeated name is reported once: Kit 1,
        // Kit 2, Kit 1 becomes "Kit 1, Kit 2".
        QTest::addColumn<QStringList>("failedKits");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("logLine");
        // How often AllProcessingsDone comes from the end of the run itself. It is 0 for a live
        // run, where the signal waits until live mode is switched off.
        QTest::addColumn<int>("doneSignals");
        // clang-format off
        QTest::newRow("aborted") << true << false << QStringList() << "All processings aborted" << -1.0
                                 << "qu.Progress:  \t Aborted processing!!!!" << 1;
        QTest::newRow("finished") << false << false << QStringList() << "All processings done" << 1.0
                                  << "qu.Progress:  \t Finished processing!!!!" << 1;
        QTest::newRow("finished live") << false << true << QStringList() << "All processings done" << 1.0
                                       << "qu.Progress:  \t Finished processing!!!!" << 0;
        // A failed kit was reported as "All processings done" with 1.
        QTest::newRow("kits failed") << false << false << QStringList{"Kit 1", "Kit 2", "Kit 1"}
                                     << "Processing failed for: Kit 1, Kit 2" << -1.0
                                     << "qu.Progress:  \t Processing failed for: Kit 1, Kit 2" << 1;
        // An abort takes precedence over failed kits: text and log line are those of a plain
        // abort, and the kit is not named.
        QTest::newRow("aborted, kit failed") << true << false << QStringList{"Kit 1"} << "All processings aborted"
                                             << -1.0 << "qu.Progress:  \t Aborted processing!!!!" << 1;
        // clang-format on
    }
    void endOfRun()
    {
        QFETCH(bool, abort);
        QFETCH(bool, live);
        QFETCH(QStringList, failedKits);
        QFETCH(QString, text);
        QFETCH(double, progress);
        QFETCH(QString, logLine);
        QFETCH(int, doneSignals);

        ProcessingFixture f;
        auto p = newProcessor();
        p->setInputMeasurement(f.measurement());
        setSetting(kInterval, 600000); // no live run during the test
        p->setLiveMode(live);
        p->finishRuns = false;
        if (abort)
            p->stopProcessing();

        // The order of the reports, as the run's thread makes them.
        QMutex orderMutex;
        QStringList order;
        // Appends "+log" if the final log line already exists when a report arrives. The expected
        // list below has no such suffix, so the test also demands that the log line comes after
        // all the reports.
        const auto note = [&](const QString& what) {
            QMutexLocker locker(&orderMutex);
            order << what + (f.log().contains(logLine) ? "+log" : "");
        };
        // A direct connection runs the lambda in the emitting thread at the moment of the signal.
        // A queued one would run later on the test thread, and the order and the state of the log
        // would be lost. This is also why the list needs a mutex.
        connect(
            f.measurement(), &Measurement::signalProcessingComplete, p.get(), [&] { note("complete"); },
            Qt::DirectConnection);
        connect(
            p.get(), &Processor::AllProcessingsDone, p.get(), [&] { note("done"); }, Qt::DirectConnection);
        connect(
            NotificationHub::instance(), &NotificationHub::progressProcess, p.get(), [&] { note("hub"); },
            Qt::DirectConnection);
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);
        QSignalSpy states(p.get(), &Processor::newProcessingState);

        QSignalSpy failed(p.get(), &Processor::ProcessingFailed);
        for (const QString& kit : qAsConst(failedKits))
            p->fail(kit);

        RegistryCallCounter registry;
        QThreadPool::globalInstance()->start([&] { p->finish(); });
        // After this wait no pool thread touches the captured locals, so the list can be read
        // below without the lock.
        QThreadPool::globalInstance()->waitForDone();
        // QTRY_COMPARE processes events while it waits, which gives a call that arrives only after
        // the pool task has ended time to be counted.
        QTRY_COMPARE(registry.calls(), 1);

        QStringList expected{"complete"};
        if (doneSignals)
            expected << "done";
        expected << "hub";
        QCOMPARE(order, expected);
        QCOMPARE(done.count(), doneSignals);
        QCOMPARE(f.progressProcess().count(), 1);
        QCOMPARE(f.progressProcess().at(0).at(0).toString(), text);
        QCOMPARE(f.progressProcess().at(0).at(1).toDouble(), progress);
        // A failure is a warning, the other outcomes are debug lines.
        QCOMPARE(f.log().count(logLine, abort || failedKits.isEmpty() ? QtDebugMsg : QtWarningMsg), 1);
        // ProcessingFailed belongs to the run, not to the kit: three fail() calls give one signal,
        // and an aborted run gives one even without a failed kit.
        QCOMPARE(failed.count(), abort || !failedKits.isEmpty() ? 1 : 0);
        // The end of a run stops the progress reporting with a last state,
        // on the processor's own thread.
        QTRY_COMPARE(states.count(), doneSignals);
        if (live) {
            p->setLiveMode(false);
            QCOMPARE(done.count(), 1);
        }
        // Switching live mode off sent AllProcessingsDone but must not have added a registry call.
        QCOMPARE(registry.calls(), 1);
    }

    // A plain flag written from one thread while another polls it is a
    // data race; the run must still see the abort.
    void abortFromAnotherThreadIsSeenByThePollingRunWithoutARace()
    {
        // checkDoProcess() logs its answer on each call, and the polling loop below would flood
        // the log.
        QLoggingCategory::setFilterRules(QStringLiteral("qu.Processing.debug=false"));
        // A failing QCOMPARE returns from the function early; the guard restores the rules in that
        // case too.
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        auto p = newProcessor();
        p->finishRuns = false;
        QSemaphore polling;
        std::atomic<long> polls{0};
        // The step ends only when checkDoProcess() turns false. If the abort stayed unseen, the
        // wait for the pool below would not return.
        p->steps << [&](TestProcessor* self) {
            polling.release();
            while (self->checkDoProcess())
                ++polls;
        };
        QThreadPool::globalInstance()->start([&] { p->startProcessing(); });
        // Blocks until the step has begun, so that the abort hits a run that is already polling.
        polling.acquire();
        std::thread stopper([&] { p->stopProcessing(); });
        stopper.join();
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(p->stepsDone.load(), 1);
        QVERIFY(p->isAborted());
    }

    void liveModeSwitchesOnceAndRunsOncePerTimeout()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("qu.Processing.debug=false"));
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        quelto::test::LogCapture log;
        auto p = newProcessor();
        p->finishRuns = false;
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);

        // Off while off: nothing happens.
        p->setLiveMode(false);
        QCOMPARE(done.count(), 0);
        QVERIFY(!log.contains(QStringLiteral(" stopping live processing")));

        setSetting(kInterval, 20);
        p->setLiveMode(true);
        // A repeated switch must change nothing: the single setLiveMode(false) below gives one
        // signal and one pair of log lines.
        p->setLiveMode(true);
        QVERIFY(p->liveTimer()->isActive());
        QCOMPARE(p->liveTimer()->interval(), 20);
        p->setLiveMode(false);
        QCOMPARE(done.count(), 1);
        QVERIFY(!p->liveTimer()->isActive());
        QCOMPARE(log.count(QStringLiteral(" stopping live processing")), 1);
        QCOMPARE(log.count(QStringLiteral(" stopped live processing")), 1);
        // Started again: still one connection, so one run per timeout.
        p->setLiveMode(true);
        // Timeouts are delivered by the event loop, which has not run since the timer was started,
        // so the spy misses none. For the same reason the first live period above added no run,
        // and the counts can be compared directly. A doubled connection would show as six runs
        // after three timeouts.
        QSignalSpy timeouts(p->liveTimer(), &QTimer::timeout);
        QTRY_VERIFY(timeouts.count() >= 3);
        QCOMPARE(p->runs.load(), timeouts.count());

        // A new interval counts from the next timeout that finds live
        // processing enabled.
        setSetting(kInterval, 35);
        const int before = timeouts.count();
        QTRY_VERIFY(timeouts.count() > before);
        QCOMPARE(p->liveTimer()->interval(), 35);

        // Disabled: the timer goes on, no run starts.
        setSetting(kEnabled, false);
        const int runsBefore = p->runs.load();
        const int timeoutsBefore = timeouts.count();
        QTRY_VERIFY(timeouts.count() >= timeoutsBefore + 2);
        QCOMPARE(p->runs.load(), runsBefore);
        QVERIFY(p->liveTimer()->isActive());

        p->setLiveMode(false);
        // One signal for each switch from on to off, however many runs lay between.
        QCOMPARE(done.count(), 2);
    }

    void jobTakesItsArgumentsInItsOwnOrder()
    {
        // Measurement id and device serial both come as integers, so swapping them would still
        // compile; the distinct values make a swap show up.
        ProcessorJob job(0x1111, 0x2222, ProcessorController::KMerlaProcessor, true);
        QCOMPARE(job.getMeasurementId(), quint64(0x1111));
        QCOMPARE(job.getDeviceSerial(), quint64(0x2222));
        QCOMPARE(job.getProcessorID(), quint16(1536));
        QVERIFY(job.getLiveMode());
        job.setProcessorID(2561);
        job.setDeviceSerial(0);
        job.setMeasurementId(7);
        job.setLiveMode(false);
        QCOMPARE(job.getProcessorID(), quint16(2561));
        QCOMPARE(job.getDeviceSerial(), quint64(0));
        QCOMPARE(job.getMeasurementId(), quint64(7));
        QVERIFY(!job.getLiveMode());
    }

    void enumerationsForTheScreens()
    {
        const QMetaEnum ids = QMetaEnum::fromType<ProcessorController::AvailabeProcessors>();
        QCOMPARE(ids.keyCount(), 24);
        // keyToValue() returns -1 for an unknown name, so these lines pin both the spelling of a
        // key and its number.
        QCOMPARE(ids.keyToValue("KKolmProcessor"), 257);
        QCOMPARE(ids.keyToValue("KGyroCompensatedProcessor"), 2330);
        QCOMPARE(ids.keyToValue("KFootballPasses"), 2564);

        // Type registration holds for the whole process, so this check needs that nothing has
        // called registerQmlTypes() before.
        QCOMPARE(qmlTypeId("QuaternionAlgoEnum", 1, 0, "QuaternionAlgo"), -1);
        Processor::registerQmlTypes();
        QVERIFY(qmlTypeId("QuaternionAlgoEnum", 1, 0, "QuaternionAlgo") >= 0);
        const QMetaEnum algo = QMetaEnum::fromType<Processor::QuaternionAlgo>();
        QCOMPARE(algo.keyToValue("QUAT_MADGWICK"), 0);
        QCOMPARE(algo.keyToValue("QUAT_MAHONY"), 1);
    }
};

QUELTO_TEST_CLASS(ProcessorLifeCycleTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessorLifeCycle.moc"
