// The host cases on the real runner, measurement controller, kit model and
// processor controller, with the sample counts lowered: the storage timing
// file and its log, the week of synthetic samples, and the repeated
// processing of every host measurement.
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/MerlaKitModel.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "Test/TestBigDataProcessing.h"
#include "Test/TestController.h"
#include "Test/TestLoadingTimes.h"
#include "Test/TestProcess.h"
#include "support/LogCapture.h"
#include "support/MerlaKitRig.h"
#include "support/MerlaPerson.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Reads the whole log file of a case as UTF-8. The tests call it inside their testEnded handlers,
// while the case object still exists to give its path, and keep the text for later checks.
QString logText(TestCase* testCase)
{
    return QString::fromUtf8(readFile(testCase->logFilePath()));
}

} // namespace

// A test that runs a case creates it on the heap, connects a testEnded handler that copies log
// text, counters or the measurement into locals, and hands the case to runToEnd. After that call
// only these copies are used, since the runner may already have disposed of the case.
class HostPerformanceCasesTest : public QObject
{
    Q_OBJECT

    // The runner with the real controllers the host cases use.
    struct Rig
    {
        // The order of the members matters: they are built from top to bottom, and each controller
        // takes pointers to members above it. Destruction runs the other way, so the users go
        // before what they point to.
        MerlaKitRig devices{{0x11, 0x22}};
        MerlaKitModel kits{&devices.devices, &devices.controller, false};
        ProcessorController processor{&devices.controller};
        TestController runner{nullptr, &devices.controller, nullptr, nullptr, nullptr, &processor, &kits};
        std::vector<std::unique_ptr<Kit>> ownedKits;
        // Takes ownership of the kit and gives the model the same pointer. The caller must not
        // delete it; the rig frees it with ownedKits.
        void addKit(MerlaKit* kit)
        {
            ownedKits.emplace_back(kit);
            kits.addKit(kit);
        }
        // Runs before the members are destroyed, so the controller can still be asked for its
        // measurements. Each one is taken off the host before its kit copies are deleted.
        ~Rig()
        {
            // A measurement does not own the kit copies it loaded.
            for (Measurement* m : devices.controller.getMeasurementsOnHost()) {
                devices.controller.removeMeasurementOnHost(m);
                for (Kit* kit : m->getKitList())
                    delete kit;
                // The list still holds the pointers just deleted, so it is emptied before anything
                // else can follow them.
                m->getKitListPointer()->clear();
            }
            // Carries out pending deleteLater calls now, while the controllers still exist. Left
            // to the event loop, they would run after the rig's members are gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };

    // Runs one case to its end and gives its end result.
    static TestCase::ResultCode runToEnd(TestController& runner, TestCase* testCase)
    {
        QPointer<TestCase> watched = testCase;
        // Stays at this value if testEnded never comes. An unmet precondition gives the same
        // result, so tests that expect it also check the log to tell the two apart.
        TestCase::ResultCode result = TestCase::RESULT_INDETERMINATE;
        // The result is read during the signal, because the case may be gone once the wait below
        // is over. Using the case as context object ends the connection together with it.
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { result = testCase->getResult(); });
        runner.appendTestCase(testCase);
        runner.startTesting();
        // Pumps the event loop until no case is current and none is scheduled, for at most 60
        // seconds. Both conditions are needed: a case that is appended but not yet current would
        // otherwise look finished.
        if (!QTest::qWaitFor([&] { return !runner.getCurrentTest() && runner.getScheduledTests().isEmpty(); }, 60000))
            qWarning("case did not end");
        return result;
    }

private slots:
    void initTestCase() { startStorageThreads(); }
    // QtTest calls this before every test function and before every data row. The app selection is
    // written last, on top of the defaults.
    void init()
    {
        resetSettings();
        setupDefaultSettings();
        writeRawSetting("selectedApp", 1);
    }
    // Pending deletes are carried out before the storage threads are drained, so no object is
    // still waiting for its deletion during the drain.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drainStorageThreads();
    }
    void cleanupTestCase() { settleStorageThreads(); }

    void idsMakeTheHostCases_data()
    {
        QTest::addColumn<qulonglong>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("7") << 7ULL << "TestLoadingTimes";
        QTest::newRow("9") << 9ULL << "TestProcess";
        QTest::newRow("11") << 11ULL << "TestBigDataProcessing";
    }
    void idsMakeTheHostCases()
    {
        QFETCH(qulonglong, id);
        QFETCH(QString, name);
        // The case is only scheduled here and never started, so a runner without any controllers
        // is enough.
        TestController runner(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        runner.scheduleNewTestCase(id);
        QCOMPARE(runner.getScheduledTests().size(), 1);
        QCOMPARE(runner.getScheduledTests().first()->Name(), name);
        // QCOMPARE needs the same type on both sides, hence the cast to the type of the data
        // column.
        QCOMPARE(qulonglong(runner.getScheduledTests().first()->Id()), id);
        // With the runner as QObject parent, the scheduled case is deleted together with the
        // runner at the end of this function.
        QCOMPARE(runner.getScheduledTests().first()->parent(), &runner);
    }

    // The test-only count of the storage-timing case: whole numbers from 1
    // to the default lower it, anything else keeps the default.
    void storageTimingCountFromTheTestSetting_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<uint>("count");
        const uint full = TestLoadingTimes::defaultSampleCount;
        // clang-format off
        QTest::newRow("none")          << QVariant()                  << full;
        QTest::newRow("20000")         << QVariant(20000)             << 20000u;
        // A number given as text counts like a number, so this row lowers the count to the
        // smallest accepted value.
        QTest::newRow("1")             << QVariant("1")               << 1u;
        QTest::newRow("the default")   << QVariant(10000000)          << full;
        QTest::newRow("0")             << QVariant(0)                 << full;
        QTest::newRow("negative")      << QVariant(-5)                << full;
        // One above the upper limit. Together with the row for 10000000 it pins the edge of the
        // range; a value that is too large gives the default and is not rejected in another way.
        QTest::newRow("above default") << QVariant(10000001)          << full;
        // Twenty nines exceed the largest unsigned 64-bit number, 18446744073709551615, so the
        // text cannot be converted and the default must stay.
        QTest::newRow("huge")          << QVariant("99999999999999999999") << full;
        QTest::newRow("text")          << QVariant("many")            << full;
        QTest::newRow("fraction")      << QVariant("2.5")             << full;
        // clang-format on
    }
    void storageTimingCountFromTheTestSetting()
    {
        QFETCH(QVariant, value);
        QFETCH(uint, count);
        // An invalid QVariant stands for a missing key, so nothing is written in that row. The
        // setting is written before the case is constructed, which makes it visible to the
        // constructor as well as to the getter.
        if (value.isValid())
            writeRawSetting(TestLoadingTimes::sampleCountKey, value);
        TestLoadingTimes testCase;
        QCOMPARE(testCase.getSampleCount(), count);
    }

    void storageTimingWritesAndReadsAllThreeForms()
    {
        // The case writes its file below the data folder, which need not exist yet when this test
        // runs first.
        QDir().mkpath(QueltoHelper::getInstance()->getDataPath());
        TestController runner(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* testCase = new TestLoadingTimes();
        // Replaces the default count for this run; the sizes and line counts expected below all
        // follow from these 1000 samples.
        testCase->setSampleCount(1000);
        QString log;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { log = logText(testCase); });
        QCOMPARE(runToEnd(runner, testCase), TestCase::RESULT_PASS);
        // The byte form is left in the file: one 12-byte record per sample.
        const QByteArray bytes = readFile(TestLoadingTimes::ioTestFilePath());
        // 1000 records of 12 bytes give 12000 bytes, so the file holds no header and nothing left
        // over from the forms written before.
        QCOMPARE(bytes.size(), 12000);
        QCOMPARE(bytes.left(12), QByteArray::fromHex("000102030405060708090a0b"));
        // The last record starts at 999 * 12 = 11988. It equals the first one, so the record
        // content does not depend on the sample number.
        QCOMPARE(bytes.mid(11988), bytes.left(12));

        // Nothing stands between the two headings: this case reports no unmet precondition even
        // though its runner has no controllers.
        QVERIFY(log.contains("=====end preconditions=======\r\n\r\n=====Execution starts======="));
        QVERIFY(log.contains(" lines read: 1000\r\n"));
        // The map's status runs into the next line.
        QVERIFY(log.contains(QRegularExpression("\r\nstream status: 0Streaming samples from lists took: \\d+\r\n")));
        QCOMPARE(log.count("stream status: 0"), 3);
        // Three write times and three read times, one for each form, separated by a comma and a
        // tab. The times vary from run to run, so only their layout is checked.
        QVERIFY(log.contains(QRegularExpression("\r\n write: \\d+,\t\\d+,\t\\d+\r\n read: \\d+,\t\\d+,\t\\d+\r\n"
                                                "=================\r\n\r\n==============================\r\n")));
        QVERIFY(log.contains("Overall result: Succeeded  result code: 1"));
    }

    // The map and list forms, read with a plain data stream, hold what the
    // case says they hold.
    void storageTimingFormsAreTheDataStreamForms()
    {
        QDir().mkpath(QueltoHelper::getInstance()->getDataPath());
        QByteArray mapForm, listForm;
        TestController runner(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* testCase = new TestLoadingTimes();
        testCase->setSampleCount(3);
        const QString path = TestLoadingTimes::ioTestFilePath();
        // Every log piece is also a debug line: the file is taken as it
        // stands when each form has been read back.
        QtMessageHandler previous = nullptr;
        // qInstallMessageHandler takes a plain function pointer, and a lambda converts to one only
        // if it captures nothing. Statics are the way to hand it the targets; they are set again
        // on each run because they outlive the locals they point to.
        static QByteArray* mapOut = nullptr;
        static QByteArray* listOut = nullptr;
        static QString filePath;
        mapOut = &mapForm;
        listOut = &listForm;
        filePath = path;
        // While this handler is installed, messages are not passed on to the previous one, so
        // other output of the run is dropped.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.startsWith("Streaming samples in a map took: "))
                *mapOut = readFile(filePath);
            if (text.startsWith("Streaming samples in lists took: "))
                *listOut = readFile(filePath);
        });
        // The result is kept and compared after the handler is restored. A failing QCOMPARE
        // returns from the function at once and would leave the handler installed with pointers to
        // dead locals.
        const TestCase::ResultCode result = runToEnd(runner, testCase);
        qInstallMessageHandler(previous);
        QCOMPARE(result, TestCase::RESULT_PASS);

        QDataStream map(mapForm);
        // The reader must use the stream version the bytes are expected in, otherwise the result
        // could change with the Qt the test is built with.
        map.setVersion(QDataStream::Qt_5_12);
        quint32 count = 0;
        // A streamed map starts with a 32-bit entry count, followed by the key and value pairs.
        map >> count;
        QCOMPARE(count, 3u);
        // The pairs are expected from the highest key down. With three samples the keys are 2, 1,
        // 0, and each value is its key as a double.
        for (quint32 key : {2u, 1u, 0u}) {
            quint32 k = 99;
            double v = -1;
            map >> k >> v;
            QCOMPARE(k, key);
            QCOMPARE(v, double(key));
        }
        // The form is 4 bytes of count plus 3 pairs of 4 + 8 bytes, 40 bytes in all, with nothing
        // after them.
        QVERIFY(map.atEnd());
        // Two lists follow each other, big-endian: the count 3 and the 32-bit numbers 0, 1, 2,
        // then the count 3 and the doubles 0.0, 1.0, 2.0. That makes 16 + 28 = 44 bytes.
        QCOMPARE(listForm.toHex(), QByteArray("00000003"
                                              "000000000000000100000002"
                                              "00000003"
                                              "0000000000000000"
                                              "3ff0000000000000"
                                              "4000000000000000"));
    }

    // Without the mend a case that could not write its file ended as passed.
    void unwritableStorageFilePassedWithZeroTimes()
    {
        // The data folder is a plain file: nothing can be created in it.
        QString data = QueltoHelper::getInstance()->getDataPath();
        // With a trailing slash, QFileInfo would take the folder itself as the parent, and the
        // path could not name a plain file.
        while (data.endsWith('/'))
            data.chop(1);
        QDir().mkpath(QFileInfo(data).absolutePath());
        // The folder has to go first, so that a file of the same name can take its place.
        QDir(data).removeRecursively();
        QVERIFY(writeFile(data, "not a folder"));
        TestController runner(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto* testCase = new TestLoadingTimes();
        testCase->setSampleCount(10);
        QString log;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { log = logText(testCase); });
        QCOMPARE(runToEnd(runner, testCase), TestCase::RESULT_FAIL);
        // The failed open must show in the log, the six times must stay 0, and no form may report
        // a streaming time.
        QVERIFY(log.contains(" could not open io test file " + TestLoadingTimes::ioTestFilePath() + "\r\n"));
        QVERIFY(log.contains(" write: 0,\t0,\t0\r\n read: 0,\t0,\t0\r\n"));
        QVERIFY(!log.contains("Streaming samples"));
    }

    void bigDataBuildsTheWeekForTheFirstKit_data()
    {
        QTest::addColumn<QString>("backpack");
        QTest::newRow("hip and backpack") << "22";
        QTest::newRow("no backpack") << "0";
    }
    void bigDataBuildsTheWeekForTheFirstKit()
    {
        QFETCH(QString, backpack);
        Rig rig;
        // The kit names its sensors by serial in hex text: "11" and "22" are the rig's devices
        // 0x11 and 0x22, and "0" means that no sensor is assigned.
        rig.addKit(merlaKit(0xa1, "person", "11", backpack));
        auto* testCase = new TestBigDataProcessing(nullptr, &rig.runner);
        testCase->setSampleCount(1000);
        // A QPointer turns null if the measurement is deleted, so the check after the run proves
        // that it outlives its case.
        QPointer<Measurement> made;
        QString log;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] {
            made = testCase->getActiveMeasurement();
            log = logText(testCase);
        });
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_PASS);
        QVERIFY(made);
        // The measurement stays on the host after the case has ended; the rig's destructor takes
        // it off.
        QCOMPARE(rig.devices.controller.getMeasurementsOnHost(), QList<Measurement*>{made.data()});
        QCOMPARE(made->getLabel(), QStringLiteral("MERLA Testcase BigData"));
        QCOMPARE(made->getMeasurementType(), 1);
        // The span is a full week, 604800 seconds, although just 1000 samples were asked for:
        // lowering the count does not shorten the measurement.
        QCOMPARE(made->getStartTime().secsTo(made->getStopTime()), 7 * 86400);
        auto* copy = qobject_cast<MerlaKit*>(made->getKit(0xa1));
        QVERIFY(copy);
        QCOMPARE(copy->getKitAttribute(0).toInt(), 4);

        QVERIFY(log.contains(
            " Adding 1000 samples to measurementDone adding samples to measurement.=================\r\n"));
        // The note about skipped tracks must appear in the row without a backpack and must be
        // absent in the other.
        QCOMPARE(log.contains(" No backpack sensor in the kit, its tracks are skipped."), backpack == "0");
        QCOMPARE(made->getNumberOfSamples(0x11, Track::TrackIDs(272)), 1000u);
        QCOMPARE(made->getNumberOfSamples(0x11, Track::TrackIDs(274)), 1000u);
        QCOMPARE(made->getNumberOfSamples(0x11, Track::TrackIDs(1552)), 8u);
        // v(n) = 16 sin(2 pi 5 n / 64): n = 0 gives 80 on the heart rate, n = 16 gives 16 sin(5 pi / 2) = 16.
        QCOMPARE(made->getScalarSampleQML("11", 1552, 0), 80.0);
        QCOMPARE(made->getScalarSampleQML("11", 272, 16), 16.0);
        QCOMPARE(made->getNumberOfSamples(0x22, Track::TrackIDs(273)), backpack == "0" ? 0u : 1000u);
    }

    // Filled chunks go back to storage while the week is generated; every
    // sample is still there afterwards.
    void bigDataKeepsEverySampleAcrossReleasedChunks()
    {
        Rig rig;
        rig.addKit(merlaKit(0xa1, "person", "11", "0"));
        auto* testCase = new TestBigDataProcessing(nullptr, &rig.runner);
        // 1048576 + 300 = 1048876 samples: long enough for chunks to be filled and released, with
        // a part of 300 samples behind the round number.
        const quint32 count = (1u << 20) + 300;
        testCase->setSampleCount(count);
        QPointer<Measurement> made;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { made = testCase->getActiveMeasurement(); });
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_PASS);
        QVERIFY(made);
        QCOMPARE(made->getNumberOfSamples(0x11, Track::TrackIDs(273)), count);
        // Sample 48 lies near the start and has to be read back after its chunk was released. Its
        // value is 16 sin(2 pi 5 * 48 / 64) = 16 sin(7.5 pi) = -16.
        QCOMPARE(made->getScalarSampleQML("11", 273, 48), -16.0);
        // The index is count - 288 = 1048588, twelve samples past 2^20. Keep the expected
        // expression in this form: the sine's argument is above 500000, where a rearranged formula
        // can differ by more than the roughly 1 in 10^12 that QCOMPARE allows for doubles.
        QCOMPARE(made->getScalarSampleQML("11", 273, count - 300 + 16 - 4),
                 16.0 * qSin(2 * M_PI * 5 * (count - 288) / 64.0));
    }

    void bigDataNeedsAMerlaKitWithHipSensor()
    {
        Rig rig;
        rig.addKit(merlaKit(0xa1, "person", "0", "22"));
        auto* testCase = new TestBigDataProcessing(nullptr, &rig.runner);
        QString log;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { log = logText(testCase); });
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_INDETERMINATE);
        // The text must match the case's log to the letter, spelling included.
        QVERIFY(log.contains("=====Check preconditions=======\r\n Test needs at least one MERLA Kitm, and hip sensor "
                             "must be assigned.\r\n=====end preconditions=======\r\n"));
        // The unmet precondition must leave no measurement behind on the host.
        QVERIFY(rig.devices.controller.getMeasurementsOnHost().isEmpty());
    }

    void processingRunsTenTimesOverEveryHostMeasurement()
    {
        Rig rig;
        // Two measurements without tracks are enough here: ten rounds over both give the 20 runs
        // expected below.
        for (quint64 id : {0x51, 0x52}) {
            Measurement* m = rig.devices.controller.addMeasurementOnHost(id);
            QVERIFY(m);
        }
        auto* testCase = new TestProcess(nullptr, &rig.runner);
        QPointer<TestProcess> watched = testCase;
        QString log;
        int started = 0, succeeded = 0;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] {
            log = logText(testCase);
            started = testCase->started();
            succeeded = testCase->succeeded();
        });
        LogCapture capture;
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_PASS);
        QCOMPARE(started, 20);
        QCOMPARE(succeeded, 20);
        // Every one of the 20 progress lines must already show 20 started runs, so the whole batch
        // is started before the first finished run is reported.
        QCOMPARE(log.count("==============================Signal Processings Started: 20Signal Processings Suceeded: "),
                 20);
        QVERIFY(log.contains("Signal Processings Suceeded: 20Signal Processings Failed: 0\r\n"));
        QCOMPARE(capture.count("Measurement processed: "), 20);
    }

    // One of two measurements cannot store its results: each of its runs
    // reports failure through the processor controller and counts as
    // failed, not as succeeded (without the failure report every run of it
    // counted as a success and the case passed).
    void failedProcessingsCountedAsSucceeded()
    {
        // One minute of recording keeps the ten processing rounds over this person short.
        MerlaPerson::Parts minute;
        minute.seconds = 60;
        MerlaPerson person(minute);
        writeRawSetting("selectedApp", 1);
        // Path of the stored heart rate average: measurement, hip sensor and track id, each in
        // hex. The data path is joined without a separator, so it must end with a slash.
        const QString blocked = QueltoHelper::getInstance()->getDataPath()
                                + QString::number(MerlaPerson::kMeasurement, 16) + "/"
                                + QString::number(MerlaPerson::kHip, 16) + "/"
                                + QString::number(int(Track::DSP_MERLA_HEARTRATE_AVG_2s), 16);
        QDir().mkpath(QFileInfo(blocked).path());
        // A plain file now sits where the track's storage belongs, so saving that result fails.
        QVERIFY(writeFile(blocked, "in the way"));
        // The rig is declared after the person and before the guard, so scope exit runs the guard
        // first, then the rig's destructor, then the person's. The person's measurement is thus
        // off the host before the rig deletes kit copies, also when a check returns early.
        Rig rig;
        QVERIFY(rig.devices.controller.addMeasurementOnHost(0x51));
        rig.devices.controller.addMeasurementOnHost(person.measurement());
        // The person's measurement and kit copy belong to the person.
        auto handBack = qScopeGuard([&] { rig.devices.controller.removeMeasurementOnHost(person.measurement()); });
        auto* testCase = new TestProcess(nullptr, &rig.runner);
        QString log;
        int started = 0, succeeded = 0, failed = 0;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] {
            log = logText(testCase);
            started = testCase->started();
            succeeded = testCase->succeeded();
            failed = testCase->failed();
        });
        LogCapture capture;
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_FAIL);
        QCOMPARE(started, 20);
        // Ten rounds over two measurements make 20 runs: the ten on 0x51 succeed and the ten on
        // the person's measurement fail. A single failing measurement is enough to fail the case.
        QCOMPARE(succeeded, 10);
        QCOMPARE(failed, 10);
        QCOMPARE(log.count("==============================Signal Processings Started: 20"), 20);
        QVERIFY(log.contains("Signal Processings Suceeded: 10Signal Processings Failed: 10\r\n"));
        QCOMPARE(capture.count("Measurement processing failed: "), 10);
        QCOMPARE(capture.count("Measurement processed: "), 10);
        // The runs still going when the case ended finish before the person goes.
        QThreadPool::globalInstance()->waitForDone();
        // Results that pool threads have posted to this thread still wait in its event queue after
        // the pool is done. They are delivered here, while the person and the rig exist.
        QCoreApplication::processEvents();
    }

    // The bulk memory slots over a real host measurement holding a track:
    // every round runs (exports write their files) and the figures close
    // with the object counts.
    void memoryFiguresOfExportsAndLoads_data()
    {
        QTest::addColumn<bool>("exports");
        QTest::addColumn<QString>("done");
        QTest::newRow("exports") << true << "Exports done:    \t 50";
        QTest::newRow("loads") << false << "Loads done:    \t 100";
    }
    void memoryFiguresOfExportsAndLoads()
    {
        QFETCH(bool, exports);
        QFETCH(QString, done);
        Rig rig;
        // Takes out the waiting time for memory to settle, which would only slow the test down.
        rig.runner.setMemoryCleanupSeconds(0);
        Measurement* m = rig.devices.controller.addMeasurementOnHost(0x53);
        QVERIFY(m);
        m->addDeviceToMeasurement(0x11);
        Track* track = m->AddTrackFromID(0x11, Track::MPU9250_ACC_X_RAW, 0);
        QVERIFY(track);
        // Values run from 3.7 to 3.8999, so the track holds 2000 different samples.
        for (quint32 n = 0; n < 2000; ++n)
            track->addScalarSample(n, 3.7 + n * 1e-4);
        // Puts the samples into storage before the rounds start, so that exports and loads have
        // stored data to work on.
        track->saveAndReleaseData();
        LogCapture log;
        if (exports)
            rig.runner.testManyExports();
        else
            rig.runner.testManyMeasurementLoads();
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(log.count(done), 1);
        for (const char* figure : {"Memory before: \t", "Memory during: \t", "Memory after: \t"}) {
            // Each figure must be logged exactly once. The number is what follows the last tab,
            // and it must be above zero.
            const QStringList lines = log.lines().filter(QString::fromLatin1(figure));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().section('\t', -1).trimmed().toUInt() > 0, qPrintable(lines.first()));
        }
        for (const char* counts : {"Tracks \t", "TrackLists \t", "Measurements \t"})
            QCOMPARE(log.lines().filter(QString::fromLatin1(counts)).size(), 1);
        QCOMPARE(log.count(QString(40, QLatin1Char('='))), 2);
        // With one measurement on the host, 50 rounds log 50 exports.
        if (exports)
            QCOMPARE(log.count(QStringLiteral(" Measurement to export: ")), 50);
    }

    // Without the mend a batch with no host measurement started nothing and
    // waited for ever.
    void processingWithoutMeasurementsWaitedForever()
    {
        Rig rig;
        auto* testCase = new TestProcess(nullptr, &rig.runner);
        QString log;
        QObject::connect(testCase, &TestCase::testEnded, testCase, [&] { log = logText(testCase); });
        QCOMPARE(runToEnd(rig.runner, testCase), TestCase::RESULT_INDETERMINATE);
        // The result above would also come from a wait that timed out; this line shows that the
        // case ended itself because of its precondition.
        QVERIFY(log.contains("Fail: Precondition(s) not met:  needs at least one measurement on the host\r\n"));
    }
};

QUELTO_TEST_CLASS(HostPerformanceCasesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HostPerformanceCases.moc"
