// The processor dispatcher: the processor of each id, the version table, the
// start of a processing on the pool, per kit and live, and the job queue of
// the screens.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "DSP/Processor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "NotificationHub.h"
#include "support/LogCapture.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QMetaEnum>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The tests also use this id as the text 9a0c35, and one expected log line holds it as decimal
// 10095669, so a new value has to be changed in all three places.
constexpr quint64 kMeasurement = 0x9a0c35;
constexpr quint64 kDevice = 0xd1;
// Searched for in the captured log, where a partial match counts, so the leading space and the
// wording must match the logged line.
const QString kNotFound = QStringLiteral(" Warning, requested Processor not found, returning NULL.");

// A measurement in the registry's host list and a dispatcher over that
// registry. The controller goes first, after waiting for what it started.
struct Rig
{
    // The edition goes straight to the fixture; the tests that run processor 1536 pass 1. The
    // controller is built last because it takes the registry pointer, and by then the measurement
    // is already listed.
    explicit Rig(int edition = 0)
        : fixture(kMeasurement, edition)
    {
        fixture.addDevice(kDevice);
        registry.reset(new MeasurementController());
        registry->addMeasurementOnHost(fixture.measurement());
        controller.reset(new ProcessorController(registry.get()));
    }
    ~Rig()
    {
        controller.reset();
        // The measurement belongs to the fixture, which is still alive here, so the registry gives
        // up its pointer before either of them goes.
        registry->removeMeasurementOnHost(fixture.measurement());
        registry.reset();
    }
    // Renders kMeasurement as 9a0c35, the hex form in which the queue calls expect a measurement
    // id.
    QString hostHex() const { return QString::number(kMeasurement, 16); }

    // Declared first so that it is built before and destroyed after the registry and the
    // controller, which both work on its measurement.
    ProcessingFixture fixture;
    std::unique_ptr<MeasurementController> registry;
    std::unique_ptr<ProcessorController> controller;
};

// Holds the global pool's only thread until released, so a processing
// started on the pool stays unfinished for as long as the test wants.
class PoolBlocker
{
public:
    // Remembers the pool's thread limit, then returns only once its own task occupies the single
    // remaining thread. Whatever is started on the pool afterwards has to queue behind that task.
    PoolBlocker()
        : previousMax(QThreadPool::globalInstance()->maxThreadCount())
    {
        // Older tasks must be gone first, otherwise one of them could hold the only thread and the
        // blocker would sit in the queue.
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QtConcurrent::run([this] {
            started.release();
            gate.acquire();
        });
        // Waits until the task really runs. Without this handshake a processing started right
        // after the constructor would not be certain to find the thread taken.
        started.acquire();
    }
    // Covers a test that returns early on a failed check: the gate still opens and the thread
    // limit is restored for the tests that follow.
    ~PoolBlocker() { release(); }
    void release()
    {
        // A test calls this itself and the destructor calls it again; only the first call may open
        // the gate and restore the limit.
        if (released)
            return;
        released = true;
        gate.release();
        QThreadPool::globalInstance()->setMaxThreadCount(previousMax);
    }

private:
    QSemaphore started;
    QSemaphore gate;
    int previousMax;
    bool released = false;
};

// Gives -1 when there is no processor. A created but unstarted processor carries its id as hex
// text, so 2305 would read as "901" and convert to 901; a match with the decimal id therefore also
// shows that the start has set the integer.
int processorIdOf(Processor* processor)
{
    return processor ? processor->getAttribute(QStringLiteral("ProcessorId")).toInt() : -1;
}

} // namespace

class ProcessorControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startStorageThreads();
        // Asks for the hub on the test thread, before any test here starts work on the pool or
        // spies on its signals.
        NotificationHub::instance();
    }
    void cleanupTestCase() { settleStorageThreads(); }
    // Runs after each test function and each data row. The pool is emptied before the storage
    // threads are drained, so that anything a pool task still hands over has arrived by then.
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // An empty class name marks an id that must yield no processor, and a quatAlgo of -1 marks a
    // processor that must not have that attribute at all.
    void createProcessorBuildsTheProcessorOfEachId_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("quatAlgo");
        // clang-format off
        QTest::newRow("257")  << 257  << "KolmProcessor"       << -1;
        QTest::newRow("1536") << 1536 << "MerlaProcessor"      << -1;
        QTest::newRow("1792") << 1792 << "DecaProcessor"       << -1;
        QTest::newRow("2048") << 2048 << ""                    << -1;
        QTest::newRow("2049") << 2049 << "QuaternionProcessor" << 1;
        QTest::newRow("2050") << 2050 << "QuaternionProcessor" << 0;
        QTest::newRow("2304") << 2304 << ""                    << -1;
        for (int id : {2305, 2306, 2307, 2308, 2309, 2310, 2311, 2312, 2313, 2314, 2320, 2330})
            QTest::newRow(qPrintable(QString::number(id))) << id << "CommonProcessor" << -1;
        QTest::newRow("2560") << 2560 << ""                    << -1;
        for (int id : {2561, 2562, 2563, 2564})
            QTest::newRow(qPrintable(QString::number(id))) << id << "FootballProcessor" << -1;
        // 4242 is no listed id; it is cast to the enum all the same and must end in the same null
        // and warning as 2048, 2304 and 2560.
        QTest::newRow("outside the table") << 4242 << ""       << -1;
        // clang-format on
    }
    void createProcessorBuildsTheProcessorOfEachId()
    {
        QFETCH(int, id);
        QFETCH(QString, className);
        QFETCH(int, quatAlgo);
        LogCapture log;
        // Creating a processor needs no registry, so a default controller is enough here.
        ProcessorController controller;
        Processor* p = controller.createProcessor(ProcessorController::AvailabeProcessors(id));
        if (className.isEmpty()) {
            QVERIFY(!p);
            // Exactly one warning per failed creation; the successful rows check for zero at the
            // end.
            QCOMPARE(log.count(kNotFound), 1);
            return;
        }
        QVERIFY(p);
        QCOMPARE(QString::fromLatin1(p->metaObject()->className()), className);
        // A fresh processor holds its id as hex text without a prefix, such as "101" for 257 or
        // "907" for 2311. Starting it replaces the text with an integer, and other tests use that
        // difference to tell whether a start took place.
        QCOMPARE(p->getAttribute(QStringLiteral("ProcessorId")), QVariant(QString::number(id, 16)));
        // Validity is checked apart from the value, because a missing attribute would also convert
        // to 0, which is the real setting of id 2050.
        QCOMPARE(p->getAttribute(QStringLiteral("quatAlgo")).isValid(), quatAlgo >= 0);
        if (quatAlgo >= 0)
            QCOMPARE(p->getAttribute(QStringLiteral("quatAlgo")).toInt(), quatAlgo);
        QCOMPARE(log.count(kNotFound), 0);
    }

    void processorIdsReachTheScreensAsProcessors()
    {
        ProcessorController::registerQmlTypes();
        // qmlTypeId returns a negative number for a type that is not registered, so this only
        // holds after the registration above.
        QVERIFY(qmlTypeId("ProcessorEnum", 1, 0, "Processors") >= 0);
        const QMetaEnum ids = QMetaEnum::fromType<ProcessorController::AvailabeProcessors>();
        QCOMPARE(ids.keyToValue("KMagnetoCalibrationProcessor"), 2305);
        // Counts the names in the enum, so adding or removing an enumerator requires this number
        // to change too.
        QCOMPARE(ids.keyCount(), 24);
    }

    void processorVersions_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<double>("version");
        QTest::newRow("MERLA") << 1536 << 1.01;
        QTest::newRow("KOLM") << 257 << 1.024;
        QTest::newRow("UWB") << 1792 << 0.0;
        QTest::newRow("calibration") << 2305 << 0.0;
        // An id that is not known gives 0.0, the same as 1792 and 2305, so callers cannot tell an
        // unknown id from a processor without a version.
        QTest::newRow("unknown") << -1 << 0.0;
    }
    void processorVersions()
    {
        QFETCH(int, id);
        QFETCH(double, version);
        // QCOMPARE on doubles is a relative comparison, which tolerates rounding in 1.024 but
        // accepts nothing except zero for the 0.0 rows.
        QCOMPARE(ProcessorController::getProcessorVersion(id), version);
    }

    void startsOnThePoolWithTheIdAsInteger()
    {
        Rig rig;
        // The spy has to exist before the start, since a quick run could otherwise end unseen.
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, 2311);
        // A default QFuture counts as both finished and canceled, so this check is what tells a
        // real start from a refused one; waiting alone would pass for either.
        QVERIFY(!future.isCanceled());
        future.waitForFinished();
        // The end signal is delivered through the event loop, which the retrying compare keeps
        // running; a plain compare could still see 0.
        QTRY_COMPARE(finished.count(), 1);
        Processor* p = rig.controller->getCurrentProcessor();
        QVERIFY(p);
        QCOMPARE(p->getAttribute(QStringLiteral("ProcessorId")), QVariant(2311));
        QCOMPARE(p->getInputMeasurement(), rig.fixture.measurement());
        QCOMPARE(rig.controller->getCurrentMeasurement(), rig.fixture.measurement());
    }

    // Output measurements reach the registry, the end of all processings
    // this controller's signal, the progress state the hub.
    void processorSignalsReachRegistryControllerAndHub()
    {
        Rig rig;
        // A real run comes first so that the controller has a current processor with its signals
        // connected. The spies are created only afterwards.
        rig.controller->processMeasurement(kMeasurement, 2307).waitForFinished();
        QThreadPool::globalInstance()->waitForDone();
        Processor* p = rig.controller->getCurrentProcessor();
        QVERIFY(p);
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        QSignalSpy hubState(NotificationHub::instance(), &NotificationHub::newProcessingState);
        Measurement output(nullptr, 0x77aa);
        output.setMeasurementType(0);
        // Declared after the stack measurement, so it runs before that is destroyed, and also when
        // a check fails; the registry is never left with a dangling pointer.
        const auto unlist = qScopeGuard([&] { rig.registry->removeMeasurementOnHost(&output); });
        emit p->OutputMeasurementCreated(&output);
        // No event loop runs between this emit and the checks, so an end signal of the first run
        // that is still queued is not counted. A retrying compare on the finished count could see
        // two.
        emit p->AllProcessingsDone(p);
        emit p->newProcessingState(1, 2, {{QStringLiteral("kit"), QStringLiteral("step")}});
        QCOMPARE(rig.registry->getMeasurementOnHostById(0x77aa), &output);
        QCOMPARE(finished.count(), 1);
        // The hub is shared by the whole process, so the test looks for its own pair 1 and 2 among
        // the reports instead of relying on their number.
        bool forwarded = false;
        for (const QList<QVariant>& args : hubState)
            forwarded = forwarded || (args.at(0).toInt() == 1 && args.at(1).toInt() == 2);
        QVERIFY(forwarded);
    }

    // Every run the controller starts ends with the measurement's end signal,
    // once: waiters on the measurement (the calibration sequence) rely on it,
    // whether the processor reports it itself or not.
    void runEndingWithoutTheMeasurementsSignalLeavesItsWaiterWaitingNot_data()
    {
        QTest::addColumn<int>("processorId");
        QTest::newRow("common processor") << 2305;
        QTest::newRow("orientation, first filter") << 2049;
        QTest::newRow("orientation, second filter") << 2050;
        QTest::newRow("processor reporting its own end") << 2311;
    }
    void runEndingWithoutTheMeasurementsSignalLeavesItsWaiterWaitingNot()
    {
        QFETCH(int, processorId);
        Rig rig;
        QSignalSpy ended(rig.fixture.measurement(), &Measurement::signalProcessingComplete);
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, quint16(processorId));
        QVERIFY(!future.isCanceled());
        future.waitForFinished();
        // The future and then the whole pool are waited for, so the run has emitted what it emits
        // from there before the counts are read.
        QThreadPool::globalInstance()->waitForDone();
        QTRY_COMPARE(finished.count(), 1);
        // One signal exactly: none would leave a waiter hanging, and a second would show that the
        // controller adds its own for a processor such as 2311 that already reported the end.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).value<Measurement*>(), rig.fixture.measurement());
    }

    void unknownProcessorIdProcessesNothingAndFreesTheStart()
    {
        Rig rig;
        // 2304 lies between valid ids but has no processor, so the call fails at creation and
        // returns a future that is finished and canceled.
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, 2304);
        QVERIFY(future.isFinished());
        QVERIFY(future.isCanceled());
        QVERIFY(!rig.controller->getCurrentProcessor());
        QCOMPARE(rig.fixture.log().count(kNotFound), 1);
        // The start is free again.
        QFuture<void> next = rig.controller->processMeasurement(kMeasurement, 2311);
        // Shows that the failed call gave back the right to start. Had it kept it, this second
        // call would be refused and its future canceled.
        QVERIFY(!next.isCanceled());
        next.waitForFinished();
    }

    void deviceSerialFromKitText_data()
    {
        QTest::addColumn<QString>("kitString");
        QTest::addColumn<qulonglong>("serial");
        // Text that is empty or does not parse as hex gives serial 0, while "1a2B" gives 0x1a2b,
        // so both letter cases are accepted.
        QTest::newRow("empty") << "" << 0ull;
        QTest::newRow("hex") << "1a2B" << 0x1a2bull;
        QTest::newRow("not hex") << "g17" << 0ull;
    }
    // An unknown measurement gets a configured processor that never starts.
    void deviceSerialFromKitText()
    {
        QFETCH(QString, kitString);
        QFETCH(qulonglong, serial);
        Rig rig;
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        // 0x5555 was never listed in the registry. The kit text is still applied to the processor,
        // which lets the parsing be checked without any run.
        QFuture<void> future = rig.controller->processMeasurement(0x5555, 2311, false, false, kitString);
        QVERIFY(future.isCanceled());
        Processor* p = rig.controller->getCurrentProcessor();
        QVERIFY(p);
        QCOMPARE(p->getAttribute(QStringLiteral("deviceSerial")).toULongLong(), serial);
        // The failed lookup leaves no current measurement, although a current processor exists.
        QVERIFY(!rig.controller->getCurrentMeasurement());
        QVERIFY(!p->getInputMeasurement());
        // Not started: the id is still the created processor's text.
        QCOMPARE(p->getAttribute(QStringLiteral("ProcessorId")), QVariant(QStringLiteral("907")));
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(finished.count(), 0);
    }

    // MERLA without a kit text distributes its kits on the calling thread;
    // a start asked for meanwhile (here from the end signal) is refused.
    void merlaAllKitsStartsDirectlyAndABusyStartIsRefused()
    {
        // No kit is added to this fixture, so the run over all kits has nothing to distribute and
        // finishes inside the call.
        Rig rig(1);
        QFuture<void> nested;
        bool nestedCalled = false;
        connect(
            rig.controller.get(), &ProcessorController::allProcessingsFinished, rig.controller.get(),
            [&] {
                // The nested start could itself lead to another end signal; the flag keeps the
                // slot from starting again from within itself.
                if (nestedCalled)
                    return;
                nestedCalled = true;
                nested = rig.controller->processMeasurement(kMeasurement, 2311);
            },
            Qt::DirectConnection);
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, 1536);
        // Without kits the run ends before the call returns.
        QVERIFY(nestedCalled);
        // The outer run did take place, yet its future is canceled: work done on the calling
        // thread has no pool future to hand out. A canceled future alone therefore does not mean
        // that nothing ran.
        QVERIFY(future.isCanceled());
        QVERIFY(nested.isFinished());
        QVERIFY(nested.isCanceled());
        // The spelling follows the logged text. One entry means that only the nested start was
        // refused.
        QCOMPARE(rig.fixture.log().count(QStringLiteral("could not aquire processor mutex")), 1);
        // The refused start for 2311 must not replace the processor of the run in progress.
        QCOMPARE(QString::fromLatin1(rig.controller->getCurrentProcessor()->metaObject()->className()),
                 QStringLiteral("MerlaProcessor"));
    }

    void merlaWithKitTextRunsThatKitOnThePool()
    {
        Rig rig(1);
        rig.fixture.addKit(0xabc, QStringLiteral("K"));
        // The kit text is hex, so "abc" selects the kit added as 0xabc. With a kit named the
        // future is a real one from the pool, unlike in the run over all kits.
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, 1536, false, true, "abc");
        QVERIFY(!future.isCanceled());
        future.waitForFinished();
        QCOMPARE(rig.controller->getCurrentProcessor()->getAttribute(QStringLiteral("deviceSerial")).toULongLong(),
                 0xabcull);
    }

    void liveModeStaysLiveUntilStopLiveMode()
    {
        Rig rig;
        // Live mode leaves the processor set up but starts no run, hence a future that is already
        // finished and canceled.
        QFuture<void> future = rig.controller->processMeasurement(kMeasurement, 1792, true);
        QVERIFY(future.isFinished());
        QVERIFY(future.isCanceled());
        Processor* p = rig.controller->getCurrentProcessor();
        QVERIFY(p);
        QVERIFY(p->getLiveMode());
        rig.controller->stopLiveMode();
        // The live flag must be down as soon as the call returns, whereas the aborted flag is read
        // only after the pool is idle.
        QVERIFY(!p->getLiveMode());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(p->isAborted());
    }

    void stopLiveModeWithoutProcessorDoesNothing()
    {
        ProcessorController controller;
        controller.stopLiveMode();
        QVERIFY(!controller.getCurrentProcessor());
    }

    // The measurement id is read as hex and the processor id as decimal. A startedProcessor of -1
    // means that the request is logged but no processor is created.
    void textFormStartsWhatParses_data()
    {
        QTest::addColumn<QString>("measurementId");
        QTest::addColumn<QString>("processorId");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("startedProcessor");
        // Hex 9a0c35 is logged as decimal 10095669, and 2305 is taken as decimal as it stands.
        QTest::newRow("calibration") << "9a0c35"
                                     << "2305"
                                     << " start processing measurement : 10095669 with processor: 2305" << 2305;
        QTest::newRow("id not hex") << "xyz"
                                    << "2305"
                                    << " with processor: 2305" << -1;
        // 0x901 would be 2305 in hex, but the processor text is parsed as decimal only, so this
        // row starts nothing.
        QTest::newRow("processor not decimal") << "9a0c35"
                                               << "0x901"
                                               << " with processor: 0x901" << -1;
        // Both texts parse here; the request fails later because 2048 has no processor.
        QTest::newRow("no processor for the id") << "9a0c35"
                                                 << "2048"
                                                 << " with processor: 2048" << -1;
    }
    void textFormStartsWhatParses()
    {
        QFETCH(QString, measurementId);
        QFETCH(QString, processorId);
        QFETCH(QString, logged);
        QFETCH(int, startedProcessor);
        Rig rig;
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        rig.controller->processMeasurementQml(measurementId, processorId, false);
        QCOMPARE(rig.fixture.log().count(logged), 1);
        // Read right after the call, without waiting: the integer id is already set on the
        // processor when the call returns.
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), startedProcessor);
        if (startedProcessor > 0)
            QTRY_COMPARE(finished.count(), 1);
    }

    void measurementFormStartsAndIgnoresNull()
    {
        Rig rig;
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        // A null measurement must be dropped before a processor is created, which the next check
        // confirms.
        rig.controller->processMeasurementQml(nullptr, 2311);
        QVERIFY(!rig.controller->getCurrentProcessor());
        rig.controller->processMeasurementQml(rig.fixture.measurement(), 2311);
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), 2311);
        QTRY_COMPARE(finished.count(), 1);
    }

    void processKitReusesTheProcessorOfTheSameId()
    {
        Rig rig(1);
        Kit* kit = rig.fixture.addKit(0x51, QStringLiteral("K1"));
        rig.controller->processKit(kMeasurement, kit, 1536);
        Processor* first = rig.controller->getCurrentProcessor();
        QVERIFY(first);
        // Empties the pool between the calls, so that the next one starts with no run of the
        // previous one still active.
        QThreadPool::globalInstance()->waitForDone();
        rig.controller->processKit(kMeasurement, kit, 1536);
        QCOMPARE(rig.controller->getCurrentProcessor(), first);
        QThreadPool::globalInstance()->waitForDone();
        rig.controller->processKit(kMeasurement, kit, 2311);
        // A different id needs a new processor, while the second call with 1536 kept the pointer
        // of the first.
        QVERIFY(rig.controller->getCurrentProcessor() != first);
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), 2311);
        QThreadPool::globalInstance()->waitForDone();
        // An unknown measurement does nothing.
        Processor* current = rig.controller->getCurrentProcessor();
        rig.controller->processKit(0x5555, kit, 1536);
        // The failed lookup keeps the processor but clears the current measurement, so the two can
        // be out of step after such a call.
        QCOMPARE(rig.controller->getCurrentProcessor(), current);
        QVERIFY(!rig.controller->getCurrentMeasurement());
    }

    // The screens stay responsive while queued jobs run: a call queued on the
    // GUI thread runs while the first job is held on the pool, the second job
    // starts only after the first has finished, and the end is reported once.
    void jobQueueDoesNotBlockTheGuiThread()
    {
        Rig rig;
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
        // Counts only final reports, those with the closing text and a progress of 1.0; other
        // progress on the shared hub is ignored.
        auto doneReports = [&progress] {
            int n = 0;
            for (const QList<QVariant>& args : progress)
                if (args.at(0).toString() == QStringLiteral("All processings done") && args.at(1).toDouble() == 1.0)
                    ++n;
            return n;
        };
        // Declared after the rig and thus destroyed before it. If a check fails early, the held
        // thread is let go before the controller waits for its run, which would otherwise never
        // end.
        PoolBlocker pool;
        const QString id = rig.hostHex();
        rig.controller->addProcessingToQueueQml(id, "0", "2311", false);
        rig.controller->addProcessingToQueueQml(id, "0", "not a number", false);
        // "zz" is no valid hex kit text, yet the job is kept: only an unreadable processor id
        // drops a job. Its serial becomes 0, as checked at the end.
        rig.controller->addProcessingToQueueQml(id, "zz", "2307", false);
        // The first job left the queue at once; the text that did not parse
        // made no job.
        QCOMPARE(rig.fixture.log().count(QStringLiteral(" numer of processorJobs: 0")), 2);
        // The shorter text matches every such line whatever its number, so two matches for both
        // texts mean that no line reported a queue with jobs left in it.
        QCOMPARE(rig.fixture.log().count(QStringLiteral(" numer of processorJobs: ")), 2);

        bool guiCallRan = false;
        // A timer of 0 ms fires only when the event loop is reached, so it would not run if the
        // queue waited for its first job on this thread.
        QTimer::singleShot(0, rig.controller.get(), [&] { guiCallRan = true; });
        QTRY_VERIFY(guiCallRan);
        // The first job is still held; the second waits for it.
        QCOMPARE(finished.count(), 0);
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), 2311);
        // Only the job for 2307 is left: 2311 was taken out when it started, and the unreadable
        // one was never added.
        QCOMPARE(rig.controller->queuedJobs(), 1);
        QCOMPARE(doneReports(), 0);

        pool.release();
        QTRY_COMPARE(doneReports(), 1);
        // A run's end signal comes queued from the pool; a quick second run
        // may have finished before the queue looked at its future.
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), 2307);
        QCOMPARE(rig.controller->getCurrentProcessor()->getAttribute(QStringLiteral("deviceSerial")).toULongLong(),
                 0ull);
        QCOMPARE(rig.controller->queuedJobs(), 0);
    }

    // A job that starts nothing (no processor for the id, live mode) lets
    // the next start at once.
    void jobThatStartsNothingLetsTheNextStart()
    {
        Rig rig;
        QSignalSpy finished(rig.controller.get(), &ProcessorController::allProcessingsFinished);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
        const QString id = rig.hostHex();
        // Three jobs, of which the first names an unlisted measurement and the second an id
        // without a processor. Only the third can produce an end signal, so the expected count is
        // 1.
        rig.controller->addProcessingToQueueQml(QStringLiteral("5555"), "0", "2311", false);
        rig.controller->addProcessingToQueueQml(id, "0", "2048", false);
        rig.controller->addProcessingToQueueQml(id, "0", "2307", false);
        QTRY_COMPARE(finished.count(), 1);
        // The final report may follow the run's end signal, so it is waited for separately before
        // the last entry is read.
        QTRY_VERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toString(), QStringLiteral("All processings done"));
        QCOMPARE(processorIdOf(rig.controller->getCurrentProcessor()), 2307);
    }

    void abortProcessingBeforeAnyProcessingCrashesNot()
    {
        LogCapture log;
        ProcessorController controller;
        controller.abortProcessing();
        // The message is logged even when there is no processor to abort.
        QCOMPARE(log.count(QStringLiteral("****** About to abort current processings")), 1);
    }

    void abortProcessingStopsTheCurrentProcessor()
    {
        Rig rig;
        // Live mode gives a current processor without a run that could end by itself, so the
        // aborted flag can only come from the call under test.
        rig.controller->processMeasurement(kMeasurement, 1792, true);
        Processor* p = rig.controller->getCurrentProcessor();
        QVERIFY(p && !p->isAborted());
        rig.controller->abortProcessing();
        QVERIFY(p->isAborted());
        // Ends live mode before the rig takes the controller down.
        rig.controller->stopLiveMode();
    }
};

// The generated .moc include below has to stay after the class, because a Q_OBJECT class defined
// in a source file gets its meta-object code from there.
QUELTO_TEST_CLASS(ProcessorControllerTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessorController.moc"
