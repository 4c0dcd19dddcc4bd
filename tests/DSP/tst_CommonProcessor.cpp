// The common processor: dispatch by processor id, the run's lock and log
// lines, the gyroscope offset removal and the ideal magnetometer sphere.
#include "support/TryTimeouts.h"
#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Kernels/MagFieldSamples.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include "QueltoHelper.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

// Log lines show the serial in hexadecimal without a prefix, which is why the tests search for
// "device: d1".
constexpr quint64 kDevice = 0xd1;
constexpr quint64 kOther = 0xd2;

// Members are destroyed in reverse order, so the processor goes before the fixture whose
// measurement it was given. Keep f first.
struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<CommonProcessor> p;
};

// Builds a fixture with the given devices and a processor working on its measurement. The devices
// are added before the measurement is handed over, and the processor is reset first.
Setup setup(QList<quint64> devices = {kDevice})
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c43), std::make_unique<CommonProcessor>()};
    for (quint64 d : devices)
        s.f->addDevice(d);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// One coordinate of point n on a sphere of radius 50 around (10, -20, 5). The points repeat after
// 997 samples, so a track of 50001 samples goes round the set about 50 times. The three axis
// tracks call this separately, and the same n gives them the same point.
double sphereAxis(quint32 n, int axis)
{
    const double centre[3] = {10.0, -20.0, 5.0};
    double u[3];
    kerneltest::unitDirection(int(n % 997), 997, u);
    return centre[axis] + 50.0 * u[axis];
}

// Index of the first log line containing the text, -1 without one.
int lineOf(ProcessingFixture& f, const QString& text)
{
    // Tests compare the returned positions to prove the order of steps. The -1 for a missing line
    // fails their lower bound check.
    const QStringList lines = f.log().lines();
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// Opens the run's lock to a test that stands for a first run holding it.
class LockableCommonProcessor : public CommonProcessor
{
public:
    using CommonProcessor::processingMutex;
};

// Returns how often the run reported its end. The count is read as soon as startProcessing
// returns, so a report that came later through the event loop would be missed. The spy has to
// exist before the start for the same reason.
int run(CommonProcessor& p, int id)
{
    p.setAttribute(QStringLiteral("ProcessorId"), id);
    QSignalSpy done(&p, &Processor::AllProcessingsDone);
    p.startProcessing();
    return done.count();
}

} // namespace

// Tests that need data build their own fixture and processor, so tracks and log lines do not carry
// over from one test to the next.
class CommonProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Called by QtTest after every test function and data row, while the two above run once around
    // the whole class.
    void cleanup() { quelto::test::drainStorageThreads(); }

    void identifiers()
    {
        CommonProcessor p;
        QCOMPARE(p.SetupIdentifier(), QStringLiteral("Common "));
        QCOMPARE(p.AppIdentifier(), QStringLiteral("Common"));
    }

    void calibrationRunsItsThreeStepsInOrder()
    {
        auto [f, p] = setup();
        const Track::TrackIDs raw[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        for (int axis = 0; axis < 3; ++axis)
            f->addScalarTrack(kDevice, raw[axis], 0, 50001, 1, [axis](quint32 n) { return sphereAxis(n, axis); });
        // Taken once the input is in place and before the run, so that its differences cover the
        // run alone.
        const auto probe = f->pinProbe();
        QCOMPARE(run(*p, ProcessorController::KMagnetoCalibrationProcessor), 1);
        QCOMPARE(probe.differences(), QStringList());
        // The calibration shows by the record it stores. The two later steps are found by their
        // log lines, whose positions give their order.
        QCOMPARE(CalibrationDataMatrix::recordsOfDevice(kDevice).size(), 1);
        const int compensation = lineOf(*f, " Start magnetoMeterCompensationDynamic for device: d1");
        const int sphere = lineOf(*f, " Start generateIdealMagnetoSphere for device: d1");
        // Greater than 0 also demands that some line comes before this step, not just that the
        // line exists.
        QVERIFY(compensation > 0);
        QVERIFY(sphere > compensation);
        // Compensation keeps one output per raw sample, while the ideal sphere has 400 points
        // whatever the input length.
        QCOMPARE(f->scalars(kDevice, Track::MAG_X_COMP).size(), 50001);
        QCOMPARE(f->scalars(kDevice, Track::MAG_Z_IDEAL).size(), 400);
    }

    void groundContactRunsOncePerDevice()
    {
        // Neither device has any tracks, so both calculations abort. The second device must still
        // get its turn, and the run reports its end once, not once per device.
        auto [f, p] = setup({kDevice, kOther});
        QCOMPARE(run(*p, ProcessorController::KStrideLength), 1);
        QCOMPARE(f->log().count(" Start calculate GCT for device: "), 2);
        QCOMPARE(f->log().count(" aborted gct processing for device "), 2);
    }

    void idOutsideTheTableLocksLoadsAndReports()
    {
        auto [f, p] = setup();
        // No step belongs to this id. The run must still take and release the lock and report its
        // end, or a caller waiting for the signal would hang.
        QCOMPARE(run(*p, 2399), 1);
        const int tried = lineOf(*f, "qu.Processing: Try to lock Common processor");
        const int locked = lineOf(*f, "qu.Processing: Locked Common processor");
        const int unlocked = lineOf(*f, "qu.Processing: Unlocked Common processor");
        QVERIFY(tried >= 0);
        QVERIFY(locked > tried);
        QVERIFY(unlocked > locked);
        // The blanks keep the search to the lines that steps write, such as " Start calculate GCT
        // for device: ".
        QCOMPARE(f->log().count(" Start "), 0);
        // The lock was given back: a second run does not wait.
        QCOMPARE(run(*p, 2399), 1);
    }

    // A second run asks for the lock while another thread (standing for a
    // first run) holds it: it logs its try, then waits, without locking
    // or reporting anything, until the lock is given back.
    void secondRunWaitsForTheLockOfTheFirst()
    {
        ProcessingFixture f(0x9a0c44);
        f.addDevice(kDevice);
        // Built by hand instead of with setup, because the test needs the subclass that opens the
        // mutex.
        LockableCommonProcessor p;
        p.reset();
        p.setInputMeasurement(f.measurement());
        // Taken on the test's own thread, since that is the one the other thread watches for
        // falling asleep.
        const int runner = quelto::test::currentThreadId();
        QSemaphore held;
        bool sawWaiting = false;
        int lockedWhileHeld = -1;
        std::thread first([&] {
            // The lock is taken before the semaphore is released, so the run below cannot start
            // until the mutex is held.
            p.processingMutex.lock();
            held.release();
            QDeadlineTimer deadline(120000);
            // Both conditions are needed. The log line alone only shows that the run is about to
            // lock, and the test thread also sleeps earlier, in held.acquire, when the line is not
            // there yet. If the deadline passes, the loop ends and the lock is released, so the
            // test fails instead of hanging.
            while (!deadline.hasExpired()
                   && !(f.log().count(QStringLiteral("Try to lock Common processor")) == 1
                        && quelto::test::threadSleeps(runner)))
                QThread::yieldCurrentThread();
            sawWaiting = !deadline.hasExpired();
            // Must be read before the unlock, because the waiting run may log its own lock right
            // after it. The result is stored and checked later on the test thread, as a failed
            // QCOMPARE would only leave this lambda.
            lockedWhileHeld = f.log().count(QStringLiteral("qu.Processing: Locked Common processor"));
            p.processingMutex.unlock();
        });
        held.acquire();
        QSignalSpy done(&p, &Processor::AllProcessingsDone);
        p.setAttribute(QStringLiteral("ProcessorId"), 2399);
        // Blocks here until the other thread unlocks, then runs to its end.
        p.startProcessing();
        // Joined before the first check: a failed check returns from the function, and destroying
        // a thread that is still joinable terminates the program.
        first.join();
        QVERIFY(sawWaiting);
        QCOMPARE(lockedWhileHeld, 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(f.log().count(QStringLiteral("qu.Processing: Locked Common processor")), 1);
        QCOMPARE(f.log().count(QStringLiteral("qu.Processing: Unlocked Common processor")), 1);
    }

    // In live mode every timer-driven run reports its end, and none loads
    // the measurement from disk; leaving live mode reports once more.
    void liveModeReportsEveryTimedRun()
    {
        auto [f, p] = setup();
        f->addMapTrack(kDevice, Track::USER_TAG_ONE, {{5, {{"a", 1}}}});
        QueltoHelper* helper = QueltoHelper::getInstance();
        // The interval and the enable switch are set before live mode is turned on.
        helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 5);
        helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), true);
        p->setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KCountTags));
        QSignalSpy loaded(f->measurement(), &Measurement::loadedMeasurementDataFromDisk);
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);
        p->setLiveMode(true);
        // The macro keeps the event loop turning while it waits, which the timer needs to fire at
        // all.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 3, 60000);
        p->setLiveMode(false);
        // No events are processed between leaving live mode and this count, so no timed run can
        // slip in and upset the comparison.
        const int runs = f->log().count(QStringLiteral("qu.Processing: Unlocked Common processor"));
        // Each run unlocks once and reports once, and leaving live mode adds one report. After
        // three runs there are four.
        QCOMPARE(done.count(), runs + 1);
        QCOMPARE(f->log().count(QStringLiteral(" Done counting tags for device: d1")), runs);
        QCOMPARE(loaded.count(), 0);
        helper->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), QVariant());
    }

    void gyroOffsetRemoval_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<double>("mean");
        QTest::newRow("samples from 0") << quint32(0) << 1.5;
        // The offset is averaged over sample numbers 0 to 5000. A track starting at 10000 has none
        // of them, so the offset is 0 and the output equals the input.
        QTest::newRow("samples from 10000") << quint32(10000) << 0.0;
    }
    void gyroOffsetRemoval()
    {
        QFETCH(quint32, first);
        QFETCH(double, mean);
        auto [f, p] = setup();
        // 2 at even and 1 at odd numbers, 1.5 at 5000: the samples 0 .. 5000
        // average exactly 1.5, the later ones do not.
        const auto value = [](quint32 n) { return n == 5000 ? 1.5 : (n % 2 == 0 ? 2.0 : 1.0); };
        // Samples 0 to 4999 add up to 7500, and with 1.5 at 5000 that is 7501.5 / 5001 = 1.5.
        // Averaging all 8000 would give 11999.5 / 8000, just under 1.5, so a wrong window shows.
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_X_RAW, first, 8000, 1, value);
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_Y_RAW, first, 8000, 1, [](quint32) { return -1.0; });
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_Z_RAW, first, 8000, 1, [](quint32) { return 2.0; });
        const auto probe = f->pinProbe();
        QCOMPARE(run(*p, ProcessorController::KGyroCompensatedProcessor), 1);
        QCOMPARE(probe.differences(), QStringList());
        const auto raw = f->scalars(kDevice, Track::MPU9250_GYR_X_RAW);
        const auto out = f->scalars(kDevice, Track::DSP_GYR_X_COMP);
        QCOMPARE(out.keys(), raw.keys());
        // At sample 5000 the expected value is 0 in the first row. QCOMPARE's tolerance is
        // relative and leaves no slack there, so the mean has to be exact.
        for (auto it = raw.cbegin(); it != raw.cend(); ++it)
            QCOMPARE(out.value(it.key()), it.value() - mean);
        // The constant -1 is its own mean, so the first row gives 0 and the second leaves -1.
        const double yOffset = first == 0 ? 1.0 : 0.0;
        QCOMPARE(f->scalars(kDevice, Track::DSP_GYR_Y_COMP).first(), -1.0 + yOffset);
    }

    void gyroWithoutInputsReportedSuccess()
    {
        auto [f, p] = setup();
        // Only X is present. With Y and Z missing the call must return false and log the reason.
        // It is called directly because run would not show the return value.
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_X_RAW, {1}, {1.0});
        QVERIFY(!p->calcGyroCompensated(kDevice));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  not all input tracks found for calcGonioMetry, aborting ")));
    }

    void idealSphere()
    {
        auto [f, p] = setup();
        p->generateIdealMagnetoSphere(kDevice);
        // The second call must replace the first result. Appending would give more than 400
        // samples or numbers beyond 400.
        p->generateIdealMagnetoSphere(kDevice);
        const auto x = f->scalars(kDevice, Track::MAG_X_IDEAL);
        const auto y = f->scalars(kDevice, Track::MAG_Y_IDEAL);
        const auto z = f->scalars(kDevice, Track::MAG_Z_IDEAL);
        QCOMPARE(x.size(), 400);
        QCOMPARE(x.firstKey(), quint32(1));
        QCOMPARE(x.lastKey(), quint32(400));
        // Sample numbers start at 1, and the first point lies on the x axis at the sphere's
        // radius, (20, 0, 0).
        QCOMPARE(x.value(1), 20.0);
        QVERIFY(std::fabs(y.value(1)) < 1e-6);
        QVERIFY(std::fabs(z.value(1)) < 1e-6);
        // Looks up each number in turn. A gap would read as 0 in all three maps, giving length 0
        // and failing.
        for (quint32 s = 1; s <= 400; ++s) {
            const double length =
                std::sqrt(x.value(s) * x.value(s) + y.value(s) * y.value(s) + z.value(s) * z.value(s));
            QVERIFY2(std::fabs(length - 20.0) < 1e-4, qPrintable(QString::number(s)));
        }
    }

    // A synthetic device with every input the ids read; each id replaces
    // exactly the tracks of its row and reports the end of its run once.
    void endToEnd_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<int>>("written");
        // Shared by two rows: the second writes these six and its own nine on top.
        const QList<int> compensated = {Track::MAG_X_COMP,  Track::MAG_Y_COMP,  Track::MAG_Z_COMP,
                                        Track::MAG_X_IDEAL, Track::MAG_Y_IDEAL, Track::MAG_Z_IDEAL};
        // clang-format off
        QTest::newRow("2305") << int(ProcessorController::KMagnetoCalibrationProcessor) << compensated;
        QTest::newRow("2330") << int(ProcessorController::KGyroCompensatedProcessor)
            << QList<int>{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
        QTest::newRow("2310") << int(ProcessorController::KEarthReferencedAndCompensated)
            << compensated + QList<int>{Track::DSP_VEC_MAG_MAGNETOMETER, Track::DSP_VEC_MAG_COMP_MAGNETOMETER,
                                        Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF,
                                        Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF,
                                        Track::MAG_EARTH_ANGLE};
        QTest::newRow("2311") << int(ProcessorController::KCountTags) << QList<int>{Track::USER_TAG_ONE_STAT};
        QTest::newRow("2312") << int(ProcessorController::KDecaSpeed) << QList<int>{Track::DW1000_SPEED};
        QTest::newRow("2313") << int(ProcessorController::KSprintsDetection) << QList<int>{Track::DW1000_SPRINTS};
        QTest::newRow("2320") << int(ProcessorController::KStrideLength)
            << QList<int>{Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT,
                          Track::DSP_GROUND_CONTACT_TIME};
        // clang-format on
    }
    // Fills one device with inputs for all the rows, runs the given id and compares the track ids
    // that are new afterwards with the row's list.
    void endToEnd()
    {
        QFETCH(int, id);
        QFETCH(QList<int>, written);
        auto [f, p] = setup();
        const Track::TrackIDs mag[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        const Track::TrackIDs gyro[3] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
        const Track::TrackIDs acc[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
        const Track::TrackIDs accEarth[3] = {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF};
        const double gyroOffset[3] = {0.5, -1.0, 2.0};
        for (int axis = 0; axis < 3; ++axis) {
            f->addScalarTrack(kDevice, mag[axis], 0, 50001, 1, [axis](quint32 n) { return sphereAxis(n, axis); });
            f->addScalarTrack(kDevice, gyro[axis], 0, 6000, 1, [&](quint32) { return gyroOffset[axis]; });
            // A device at rest: 1 on z and 0 on the other axes. The gyroscope likewise shows
            // nothing but its constant offset.
            f->addScalarTrack(kDevice, acc[axis], 0, 6000, 1, [axis](quint32) { return axis == 2 ? 1.0 : 0.0; });
            // Only for this id, because another row expects these tracks as output. Written for
            // every id, they would count as already present and be missing from that row's result.
            // The speed track further down is conditional for the same reason.
            if (id == ProcessorController::KStrideLength)
                f->addScalarTrack(kDevice, accEarth[axis], 0, 2000, 1, [](quint32) { return 0.0; });
        }
        // The quaternion 1, 0, 0, 0 is the identity, so the device is not turned at any sample.
        for (Track::TrackIDs q : {Track::MPU9250_FUS_Q_DMP, Track::DSP_QUAT_MADGWICK})
            f->addVectorTrack(kDevice, q, 0, 6000, 1, [](quint32) { return QList<double>{1, 0, 0, 0}; });
        f->addMapTrack(kDevice, Track::USER_TAG_ONE, {{5, {{"a", 1}}}});
        // Moves 0.3 along x per sample, a steady straight line from 0 to 119.7.
        f->addVectorTrack(kDevice, Track::DW1000_3DPOSITION_MEDIAN_REF2, 0, 400, 1, [](quint32 n) {
            return QList<double>{0.3 * n, 0.0, 0.0};
        });
        // Inputs that nothing upstream writes, only for the ids that read them.
        if (id == ProcessorController::KSprintsDetection)
            f->addScalarTrack(kDevice, Track::DW1000_SPEED, 0, 400, 1,
                              [](quint32 n) { return n >= 100 && n < 130 ? 20.0 : 5.0; });
        if (id == ProcessorController::KStrideLength)
            f->addScalarTrack(kDevice, Track::DSP_GONIO_Y, 0, 2000, 1, [](quint32) { return 0.0; });

        // The run reloads the measurement's data, so tracks are told apart by
        // id: the test writes none of the output ids.
        QSet<int> before;
        for (Track* t : f->measurement()->getTrackList(kDevice)->getAllTracks())
            before.insert(int(t->getTrackId()));
        const auto probe = f->pinProbe();
        QCOMPARE(run(*p, id), 1);
        QCOMPARE(probe.differences(), QStringList());
        // A list, not a set, so an id that ended up in two tracks would appear twice and fail the
        // comparison.
        QList<int> replaced;
        for (Track* t : f->measurement()->getTrackList(kDevice)->getAllTracks())
            if (!before.contains(int(t->getTrackId())))
                replaced << int(t->getTrackId());
        // Only the expected list is sorted. The other keeps the order of getAllTracks, so the
        // comparison relies on tracks coming in ascending order of id.
        std::sort(written.begin(), written.end());
        QCOMPARE(replaced, written);
    }

    void smallestDiffTakesTheForwardDifference()
    {
        CommonProcessor p;
        // Second minus first for each component, with the sign kept: 4 - 1 = 3, 0 - 2 = -2, 3 - 3
        // = 0.
        QCOMPARE(p.smallestDiff(QVector3D(1, 2, 3), QVector3D(4, 0, 3)), QVector3D(3, -2, 0));
    }
};

QUELTO_TEST_CLASS(CommonProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CommonProcessor.moc"
