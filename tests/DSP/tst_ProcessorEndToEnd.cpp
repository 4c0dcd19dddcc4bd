// A processor run from start to end: two devices with raw accelerometer
// tracks of three full chunks, magnitudes, running averages and minute
// values per device computed on the global pool, checked against values
// worked out from the sample pattern, with the kits' progress, the end of
// the run and every pin.
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "NotificationHub.h"
#include "TestProcessor.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <cmath>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using StringMap = QMap<QString, QString>;

namespace {

// With 100,000 samples in a chunk this fills three chunks exactly. It is no multiple of kMinute:
// 78 whole minutes end at sample 299,519, and the last 480 samples belong to no minute.
constexpr quint32 kSamples = 300000; // three chunks per axis
constexpr quint32 kMinute = 3840;    // sample numbers per minute at 64 Hz
// Used both for the call under test and for the expected averages, so the two stay in step when it
// is changed.
constexpr int kWindow = 4;

// The pattern: x = n mod 3, y = n mod 4, z = 2 + device index.
double magnitude(quint32 n, int device)
{
    // Sample 5 of device 0 has x = 2, y = 1 and z = 2, which gives sqrt(9) = 3. The device index
    // in z gives the two devices different magnitudes, so a mix-up of their tracks would show.
    const double x = n % 3;
    const double y = n % 4;
    const double z = 2 + device;
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

// Holds a single test that chains three steps per device, each reading the track the one before it
// wrote: raw axes to magnitudes, magnitudes to running averages, averages to minute values. The
// expected values are built from the sample pattern alone, never from a track the processor wrote.
class ProcessorEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // newProcessingState carries such a map as its third argument. QSignalSpy can store it,
        // and the test can read it back at the end, once the type is known to the meta-type
        // system.
        qRegisterMetaType<StringMap>("QMap<QString,QString>");
        quelto::test::startStorageThreads();
    }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void twoDevicesFromRawAccelerationToMinuteValues()
    {
        ProcessingFixture f(0x9a0c60, 1);
        const QList<quint64> devices{0xa1, 0xb2};
        QMap<quint64, Kit*> kits;
        for (int d = 0; d < devices.size(); ++d) {
            const quint64 serial = devices.at(d);
            f.addDevice(serial);
            kits.insert(serial, f.addKit(0x100 + serial, QStringLiteral("Kit %1").arg(d)));
            f.addScalarTrack(serial, Track::MPU9250_ACC_X_RAW, 0, kSamples, 1, [](quint32 n) { return n % 3; });
            f.addScalarTrack(serial, Track::MPU9250_ACC_Y_RAW, 0, kSamples, 1, [](quint32 n) { return n % 4; });
            f.addScalarTrack(serial, Track::MPU9250_ACC_Z_RAW, 0, kSamples, 1, [d](quint32) { return 2 + d; });
        }
        QList<unsigned int> minutes;
        // The targets are the last sample number of each minute: 3839, 7679 and so on up to
        // 299519.
        for (quint32 t = kMinute - 1; t < kSamples; t += kMinute)
            minutes << t;

        // The step runs on a pool thread, where a failing QVERIFY would leave just the lambda.
        // Failures are therefore counted here and checked on the test's own thread, and the
        // counter is atomic because both threads use it.
        std::atomic<int> failedSteps{0};
        TestProcessor p;
        p.reset();
        p.setInputMeasurement(f.measurement());
        p.finishRuns = true;
        // The step captures the locals of this test by reference and runs on another thread, so
        // they have to outlive the run.
        p.steps << [&](TestProcessor* self) {
            emit self->processingStarted();
            self->setKitCounts(qint16(devices.size()), qint16(devices.size()));
            // The entries of both kits are registered before any work starts, three for each kit.
            // The same three tracks are expected in the statistics at the end.
            for (const quint64 serial : devices) {
                Kit* kit = kits.value(serial);
                for (auto id : {Track::DSP_VEC_MAG_ACC, Track::DSP_CHANNEL0, Track::DSP_CHANNEL1})
                    self->initProgress(kit, Processor::devTrackID(serial, id));
            }
            for (const quint64 serial : devices) {
                Kit* kit = kits.value(serial);
                if (!self->calcVecMagAcc(serial, kit))
                    ++failedSteps;
                // Neighbouring samples lie 1 apart, far below the gap limit of 1000, so the window
                // never restarts. OutputAtBack puts each average at the newest sample of its
                // window.
                if (!self->runningAverage(serial, Track::DSP_VEC_MAG_ACC, Track::DSP_CHANNEL0, 1000, kWindow,
                                          Processor::OutputAtBack, 1))
                    ++failedSteps;
                // runningAverage is not given the kit, so the entry for its output is set here by
                // hand. The other two steps receive the kit.
                self->setProgress(kit, Processor::devTrackID(serial, Track::DSP_CHANNEL0), 100);
                self->downSample(kit, serial, &minutes, Track::DSP_CHANNEL1, Track::DSP_CHANNEL0,
                                 Processor::DownSampleAvg, Processor::AllValid, 0, 0, 0, true);
                // The second count falls from 2 to 1 and then to 0 as the kits are finished.
                self->setKitCounts(qint16(devices.size()), self->kitsRemaining() - 1);
            }
        };

        const auto probe = f.pinProbe();
        // Two devices with three axes of three chunks each make 18. Another number would mean that
        // the tracks do not cross the chunk borders this test is about.
        QCOMPARE(probe.notedChunks(), 18);
        // Both spies have to exist before the run starts on the pool, or early signals would go
        // unrecorded.
        QSignalSpy done(&p, &Processor::AllProcessingsDone);
        QSignalSpy states(&p, &Processor::newProcessingState);
        QThreadPool::globalInstance()->start([&] { p.startProcessing(); });
        // wait() sees just the signals that arrive while it waits. A run that ends before it is
        // entered makes it return false after the full time, and the recorded count covers that
        // case.
        QVERIFY(done.wait(120000) || done.count() == 1);
        // The signal can arrive while startProcessing is still returning on its thread, so the
        // pool is drained before results are read.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(p.stepsDone.load(), 1);
        QCOMPARE(failedSteps.load(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(f.progressProcess().count(), 1);
        QCOMPARE(f.progressProcess().at(0).at(0).toString(), QStringLiteral("All processings done"));
        QTRY_VERIFY(!p.progressTimer()->isActive());
        QVERIFY(!states.isEmpty());

        for (int d = 0; d < devices.size(); ++d) {
            const quint64 serial = devices.at(d);
            // Magnitudes, then trailing means over kWindow samples.
            const QMap<quint32, double> mag = f.scalars(serial, Track::DSP_VEC_MAG_ACC);
            const QMap<quint32, double> avg = f.scalars(serial, Track::DSP_CHANNEL0);
            QCOMPARE(quint32(mag.size()), kSamples);
            QCOMPARE(quint32(avg.size()), kSamples);
            QVector<double> expectedAvg;
            expectedAvg.resize(int(kSamples));
            // A sliding sum: each sample is added and the one kWindow places back is taken off. At
            // n = 4 sample 0 leaves and samples 1 to 4 remain.
            double windowSum = 0;
            for (quint32 n = 0; n < kSamples; ++n) {
                QVERIFY(qAbs(mag.value(n) - magnitude(n, d)) < 1e-12);
                windowSum += magnitude(n, d);
                if (n >= quint32(kWindow))
                    windowSum -= magnitude(n - kWindow, d);
                // The first windows are shorter: n = 1 divides by 2, and from n = 3 on the divisor
                // stays 4.
                expectedAvg[int(n)] = windowSum / qMin<quint32>(n + 1, kWindow);
                if (qAbs(avg.value(n) - expectedAvg.at(int(n))) > 1e-9)
                    QFAIL(qPrintable(QStringLiteral("running average at %1: %2, expected %3")
                                         .arg(n)
                                         .arg(avg.value(n))
                                         .arg(expectedAvg.at(int(n)))));
            }
            // Each minute value is the mean of the averages since the last one.
            const QMap<quint32, double> perMinute = f.scalars(serial, Track::DSP_CHANNEL1);
            // Map keys come in ascending order, so this also proves that no value was written for
            // the 480 samples after the last minute.
            QCOMPARE(perMinute.keys(), QList<quint32>(minutes.cbegin(), minutes.cend()));
            quint32 from = 0;
            for (const quint32 t : minutes) {
                double sum = 0;
                // Both ends are included, so the first minute covers 0 to 3839 and the divisor t -
                // from + 1 is 3840.
                for (quint32 n = from; n <= t; ++n)
                    sum += expectedAvg.at(int(n));
                const double expected = sum / (t - from + 1);
                QVERIFY2(
                    qAbs(perMinute.value(t) - expected) < 1e-9,
                    qPrintable(
                        QStringLiteral("minute at %1: %2, expected %3").arg(t).arg(perMinute.value(t)).arg(expected)));
                from = t + 1;
            }
        }

        // Every step of every kit reached 100, and the kits show it.
        const auto stats = p.stats();
        QCOMPARE(stats.size(), 2);
        for (const auto& entries : stats) {
            QCOMPARE(entries.size(), 3);
            for (const auto& entry : entries)
                QCOMPARE(int(entry.second), 100);
        }
        // The timer has stopped by now, so the update is called directly and the last recorded
        // state is the one to look at.
        p.updateProgress();
        QCOMPARE(states.last().at(0).toInt(), 2);
        QCOMPARE(states.last().at(2).value<StringMap>(), (StringMap{{"Kit 0", "100"}, {"Kit 1", "100"}}));

        QVERIFY2(probe.differences().isEmpty(), qPrintable(probe.differences().join("; ")));
    }
};

QUELTO_TEST_CLASS(ProcessorEndToEndTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ProcessorEndToEnd.moc"
