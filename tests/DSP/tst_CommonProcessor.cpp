// The common processor: dispatch by processor id, the run's lock and log
// lines, the gyroscope offset removal and the ideal magnetometer sphere.
#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Kernels/MagFieldSamples.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <memory>

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

constexpr quint64 kDevice = 0xd1;
constexpr quint64 kOther = 0xd2;

struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<CommonProcessor> p;
};

Setup setup(QList<quint64> devices = {kDevice})
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c43), std::make_unique<CommonProcessor>()};
    for (quint64 d : devices)
        s.f->addDevice(d);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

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
    const QStringList lines = f.log().lines();
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

int run(CommonProcessor& p, int id)
{
    p.setAttribute(QStringLiteral("ProcessorId"), id);
    QSignalSpy done(&p, &Processor::AllProcessingsDone);
    p.startProcessing();
    return done.count();
}

} // namespace

class CommonProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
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
        const Track::TrackIDs raw[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                        Track::MPU9250_MAG_Z_RAW};
        for (int axis = 0; axis < 3; ++axis)
            f->addScalarTrack(kDevice, raw[axis], 0, 50001, 1, [axis](quint32 n) { return sphereAxis(n, axis); });
        const auto probe = f->pinProbe();
        QCOMPARE(run(*p, ProcessorController::KMagnetoCalibrationProcessor), 1);
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(CalibrationDataMatrix::recordsOfDevice(kDevice).size(), 1);
        const int compensation = lineOf(*f, " Start magnetoMeterCompensationDynamic for device: d1");
        const int sphere = lineOf(*f, " Start generateIdealMagnetoSphere for device: d1");
        QVERIFY(compensation > 0);
        QVERIFY(sphere > compensation);
        QCOMPARE(f->scalars(kDevice, Track::MAG_X_COMP).size(), 50001);
        QCOMPARE(f->scalars(kDevice, Track::MAG_Z_IDEAL).size(), 400);
    }

    void groundContactRunsOncePerDevice()
    {
        auto [f, p] = setup({kDevice, kOther});
        QCOMPARE(run(*p, ProcessorController::KStrideLength), 1);
        QCOMPARE(f->log().count(" Start calculate GCT for device: "), 2);
        QCOMPARE(f->log().count(" aborted gct processing for device "), 2);
    }

    void idOutsideTheTableLocksLoadsAndReports()
    {
        auto [f, p] = setup();
        QCOMPARE(run(*p, 2399), 1);
        const int tried = lineOf(*f, "qu.Processing: Try to lock Common processor");
        const int locked = lineOf(*f, "qu.Processing: Locked Common processor");
        const int unlocked = lineOf(*f, "qu.Processing: Unlocked Common processor");
        QVERIFY(tried >= 0);
        QVERIFY(locked > tried);
        QVERIFY(unlocked > locked);
        QCOMPARE(f->log().count(" Start "), 0);
        // The lock was given back: a second run does not wait.
        QCOMPARE(run(*p, 2399), 1);
    }

    void gyroOffsetRemoval_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<double>("mean");
        QTest::newRow("samples from 0") << quint32(0) << 1.5;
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
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_X_RAW, first, 8000, 1, value);
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_Y_RAW, first, 8000, 1, [](quint32) { return -1.0; });
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_Z_RAW, first, 8000, 1, [](quint32) { return 2.0; });
        const auto probe = f->pinProbe();
        QCOMPARE(run(*p, ProcessorController::KGyroCompensatedProcessor), 1);
        QCOMPARE(probe.differences(), QStringList());
        const auto raw = f->scalars(kDevice, Track::MPU9250_GYR_X_RAW);
        const auto out = f->scalars(kDevice, Track::DSP_GYR_X_COMP);
        QCOMPARE(out.keys(), raw.keys());
        for (auto it = raw.cbegin(); it != raw.cend(); ++it)
            QCOMPARE(out.value(it.key()), it.value() - mean);
        const double yOffset = first == 0 ? 1.0 : 0.0;
        QCOMPARE(f->scalars(kDevice, Track::DSP_GYR_Y_COMP).first(), -1.0 + yOffset);
    }

    void gyroWithoutInputsReportedSuccess()
    {
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::MPU9250_GYR_X_RAW, {1}, {1.0});
        QVERIFY(!p->calcGyroCompensated(kDevice));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  not all input tracks found for calcGonioMetry, aborting ")));
    }

    void idealSphere()
    {
        auto [f, p] = setup();
        p->generateIdealMagnetoSphere(kDevice);
        p->generateIdealMagnetoSphere(kDevice);
        const auto x = f->scalars(kDevice, Track::MAG_X_IDEAL);
        const auto y = f->scalars(kDevice, Track::MAG_Y_IDEAL);
        const auto z = f->scalars(kDevice, Track::MAG_Z_IDEAL);
        QCOMPARE(x.size(), 400);
        QCOMPARE(x.firstKey(), quint32(1));
        QCOMPARE(x.lastKey(), quint32(400));
        QCOMPARE(x.value(1), 20.0);
        QVERIFY(std::fabs(y.value(1)) < 1e-6);
        QVERIFY(std::fabs(z.value(1)) < 1e-6);
        for (quint32 s = 1; s <= 400; ++s) {
            const double length = std::sqrt(x.value(s) * x.value(s) + y.value(s) * y.value(s) + z.value(s) * z.value(s));
            QVERIFY2(std::fabs(length - 20.0) < 1e-4, qPrintable(QString::number(s)));
        }
    }

    void smallestDiffTakesTheForwardDifference()
    {
        CommonProcessor p;
        QCOMPARE(p.smallestDiff(QVector3D(1, 2, 3), QVector3D(4, 0, 3)), QVector3D(3, -2, 0));
    }
};

QUELTO_TEST_CLASS(CommonProcessorTest)
#include "tst_CommonProcessor.moc"
