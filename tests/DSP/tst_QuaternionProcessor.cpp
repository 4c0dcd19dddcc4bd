// The orientation processor: its sub-processors, the filters' results on
// motions whose answer is known, the walk over the accelerometer's sample
// numbers and the guards that keep a bad sample or a missing rate from
// spoiling a device's track.
#include "Controller/ProcessorController.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Quat = QList<double>;

namespace {

constexpr quint64 kDevice = 0xa1;
constexpr quint64 kSecond = 0xa2;

using Axis = std::function<double(quint32)>;

struct Motion
{
    Axis acc[3];
    Axis gyr[3];
};

Axis constant(double v)
{
    return [v](quint32) { return v; };
}

struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<QuaternionProcessor> p;
};

Setup setup(int algo, QList<quint64> devices = {kDevice}, quint16 rate = 100)
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c51), std::make_unique<QuaternionProcessor>()};
    for (quint64 d : devices)
        s.f->addDevice(d);
    s.f->measurement()->setSamplingRate(rate);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    s.p->setAttribute(QStringLiteral("quatAlgo"), algo);
    return s;
}

// Raw accelerometer and gyroscope tracks of a device over [first, first + count).
void addRaw(ProcessingFixture& f, quint64 device, quint32 first, quint32 count, const Motion& m,
            Track::TrackIDs leaveOut = Track::Unknown)
{
    const Track::TrackIDs acc[3] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const Track::TrackIDs gyr[3] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    for (int k = 0; k < 3; ++k) {
        f.addScalarTrack(device, acc[k], first, count, 1, m.acc[k]);
        if (gyr[k] != leaveOut)
            f.addScalarTrack(device, gyr[k], first, count, 1, m.gyr[k]);
    }
}

// The offset-free gyroscope tracks as the sub-processor would leave them,
// for runs of calcDeviceQuaternions alone.
void addCompensatedGyro(ProcessingFixture& f, quint64 device, quint32 first, quint32 count, const Motion& m)
{
    const Track::TrackIDs comp[3] = {Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    for (int k = 0; k < 3; ++k)
        f.addScalarTrack(device, comp[k], first, count, 1, m.gyr[k]);
}

QMap<quint32, Quat> quaternions(ProcessingFixture& f, quint64 device, Track::TrackIDs id)
{
    QMap<quint32, Quat> result;
    Track* t = f.track(device, id);
    if (!t)
        return result;
    const auto pairs = t->getVectorSamplePairs(0, 4294967295u);
    for (int i = 0; i < pairs.first.size(); ++i)
        result.insert(pairs.first.at(i), pairs.second.at(i));
    return result;
}

double length(const Quat& q)
{
    double sum = 0;
    for (double c : q)
        sum += c * c;
    return std::sqrt(sum);
}

// Every sample finite, of four components and of unit length.
QString firstNonUnit(const QMap<quint32, Quat>& track)
{
    for (auto it = track.cbegin(); it != track.cend(); ++it) {
        const Quat& q = it.value();
        if (q.size() != 4 || !(std::fabs(length(q) - 1.0) <= 1e-12))
            return QString::number(it.key());
    }
    return QString();
}

// The run loads the measurement from its files; the list saves still queued
// on the storage threads finish first (a load while one is pending reads a
// list record without the newest tracks).
void startRun(QuaternionProcessor& p)
{
    quelto::test::flushStorageThreads();
    p.startProcessing();
}

Track::TrackIDs outputOf(int algo)
{
    return algo == Processor::QUAT_MADGWICK ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY;
}

} // namespace

class QuaternionProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }

    void identifiersAndInitialState()
    {
        QuaternionProcessor p;
        QCOMPARE(p.SetupIdentifier(), QStringLiteral("Quaternion Processor"));
        QCOMPARE(p.AppIdentifier(), QStringLiteral("Generic"));
        QCOMPARE(p.GyroMeasError, 1.0471975511965976);
        QCOMPARE(p.beta, 0.9068996821171088);
        QCOMPARE(p.twoKp, 20.0);
        QCOMPARE(p.twoKi, 10.0);
        QCOMPARE(p.integralFBx, 0.0);
        QCOMPARE(p.invSqrt(4.0), 0.5);
        QCOMPARE(QuaternionProcessor::neededQuatTracks, (QList<int>{272, 273, 274, 288, 289, 290}));
    }

    void turnAboutZ_data()
    {
        QTest::addColumn<int>("algo");
        QTest::newRow("Madgwick") << int(Processor::QUAT_MADGWICK);
        QTest::newRow("Mahony") << int(Processor::QUAT_MAHONY);
    }
    // Gyroscope still for 0..5000 (its offset is the mean there, 0), then
    // pi/2 rad/s about z for 100 steps at 100 Hz, accelerometer 0 so that
    // only the gyroscope acts: each step turns by 2 atan(pi/400).
    void turnAboutZ()
    {
        QFETCH(int, algo);
        auto [f, p] = setup(algo);
        Motion m{{constant(0), constant(0), constant(0)},
                 {constant(0), constant(0), [](quint32 n) { return n > 5000 ? 60.0 * M_PI / 2.0 : 0.0; }}};
        addRaw(*f, kDevice, 0, 5101, m);
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);
        startRun(*p);
        QCOMPARE(done.count(), 1);
        // The sub-processor wrote the offset-free gyroscope it read.
        QCOMPARE(f->scalars(kDevice, Track::DSP_GYR_Z_COMP).value(5100), 60.0 * M_PI / 2.0);
        const auto out = quaternions(*f, kDevice, outputOf(algo));
        QCOMPARE(out.size(), 5101);
        QCOMPARE(out.firstKey(), quint32(0));
        QCOMPARE(out.value(5000), (Quat{1, 0, -0.0, -0.0}));
        const double t = 200.0 * std::atan(M_PI / 400.0);
        QVERIFY(std::fabs(t - 1.5707640297853) < 1e-12);
        const Quat last = out.value(5100);
        QVERIFY2(std::fabs(last.at(0) - std::cos(t / 2)) < 1e-12, qPrintable(QString::number(last.at(0), 'g', 17)));
        QCOMPARE(last.at(1), 0.0);
        QCOMPARE(last.at(2), 0.0);
        QVERIFY2(std::fabs(last.at(3) + std::sin(t / 2)) < 1e-12, qPrintable(QString::number(last.at(3), 'g', 17)));
        QCOMPARE(firstNonUnit(out), QString());
        QVERIFY(!f->track(kDevice, outputOf(1 - algo)));
    }

    void atRest_data()
    {
        QTest::addColumn<int>("algo");
        QTest::newRow("Madgwick") << int(Processor::QUAT_MADGWICK);
        QTest::newRow("Mahony") << int(Processor::QUAT_MAHONY);
    }
    // Lying still in the start attitude the gradient is exactly 0; its
    // normalisation without a guard is 0 x inf and fills the track with NaN.
    void atRestZeroGradientGaveNaN()
    {
        QFETCH(int, algo);
        auto [f, p] = setup(algo);
        addRaw(*f, kDevice, 0, 300, {{constant(0), constant(0), constant(1)}, {constant(0), constant(0), constant(0)}});
        startRun(*p);
        const auto out = quaternions(*f, kDevice, outputOf(algo));
        QCOMPARE(out.size(), 300);
        for (auto it = out.cbegin(); it != out.cend(); ++it)
            QCOMPARE(it.value(), (Quat{1, 0, -0.0, -0.0}));
    }
    void atRestZeroGradientGaveNaN_data() { atRest_data(); }

    // A turn about z with gravity along z and one NaN accelerometer sample:
    // without the undo the NaN reaches every later sample.
    void nanSampleSpreadToTheRestOfTheTrack_data() { atRest_data(); }
    void nanSampleSpreadToTheRestOfTheTrack()
    {
        QFETCH(int, algo);
        auto [f, p] = setup(algo);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        Motion m{{constant(0), constant(0), [nan](quint32 n) { return n == 150 ? nan : 1.0; }},
                 {constant(0), constant(0), constant(30.0)}};
        addCompensatedGyro(*f, kDevice, 0, 400, m);
        addRaw(*f, kDevice, 0, 400, m);
        p->calcDeviceQuaternions(kDevice);
        const auto out = quaternions(*f, kDevice, outputOf(algo));
        QCOMPARE(out.size(), 400);
        QCOMPARE(out.value(150), out.value(149));
        QVERIFY(out.value(151) != out.value(150));
        QCOMPARE(firstNonUnit(out), QString());
        QVERIFY(std::isfinite(p->integralFBz));
        QVERIFY(f->log().contains(QStringLiteral("1 filter steps with a non-finite result undone for device a1")));
    }

    // The accelerometer x track sets the walk: 100..199 with nothing at
    // 150..159 gives 100 samples, the gap read from the samples at 149.
    void gapReadFromTheSampleBefore()
    {
        auto [f, p] = setup(Processor::QUAT_MADGWICK, {kDevice, kSecond});
        const auto wave = [](double scale) { return [scale](quint32 n) { return scale * std::sin(n * 0.07); }; };
        Motion m{{wave(0.3), wave(0.2), constant(0.9)}, {wave(40), wave(-25), wave(15)}};
        for (quint64 d : {kDevice, kSecond}) {
            addRaw(*f, d, 100, 100, m);
            addCompensatedGyro(*f, d, 100, 100, m);
        }
        // The first device's x loses 150..159; the second holds the value of
        // 149 there, which is what a left-nearest read must give.
        QList<quint32> numbers;
        QList<double> gapped, held;
        for (quint32 n = 100; n < 200; ++n) {
            const bool gap = n >= 150 && n < 160;
            if (!gap) {
                numbers << n;
                gapped << m.acc[0](n);
            }
            held << m.acc[0](gap ? 149 : n);
        }
        f->addScalarTrack(kDevice, Track::MPU9250_ACC_X_RAW, numbers, gapped);
        QList<quint32> all;
        for (quint32 n = 100; n < 200; ++n)
            all << n;
        f->addScalarTrack(kSecond, Track::MPU9250_ACC_X_RAW, all, held);
        p->calcDeviceQuaternions(kDevice);
        p->calcDeviceQuaternions(kSecond);
        const auto out = quaternions(*f, kDevice, Track::DSP_QUAT_MADGWICK);
        QCOMPARE(out.size(), 100);
        QCOMPARE(out.firstKey(), quint32(100));
        QCOMPARE(out.lastKey(), quint32(199));
        QCOMPARE(out, quaternions(*f, kSecond, Track::DSP_QUAT_MADGWICK));
        QCOMPARE(firstNonUnit(out), QString());
    }

    // A walk up to the largest sample number ends there instead of wrapping.
    void walkEndsAtTheLastSampleNumber()
    {
        auto [f, p] = setup(Processor::QUAT_MAHONY);
        Motion m{{constant(0.1), constant(0), constant(1)}, {constant(6), constant(0), constant(0)}};
        addRaw(*f, kDevice, 4294967290u, 6, m);
        addCompensatedGyro(*f, kDevice, 4294967290u, 6, m);
        p->calcDeviceQuaternions(kDevice);
        const auto out = quaternions(*f, kDevice, Track::DSP_QUAT_MAHONY);
        QCOMPARE(out.size(), 6);
        QCOMPARE(out.lastKey(), 4294967295u);
        QCOMPARE(firstNonUnit(out), QString());
    }

    // The first output sample is one step from (1, 0, 0, 0), and the Mahony
    // integral terms are not reset between devices.
    void mahonyCarriesIntegralTermsToTheNextDevice()
    {
        auto [f, p] = setup(Processor::QUAT_MAHONY, {kDevice, kSecond});
        const auto tilt = [](quint32 n) { return 0.4 + 0.001 * n; };
        Motion m{{tilt, constant(0.1), constant(0.9)}, {constant(3), constant(-6), constant(9)}};
        for (quint64 d : {kDevice, kSecond}) {
            addRaw(*f, d, 0, 200, m);
            addCompensatedGyro(*f, d, 0, 200, m);
        }
        p->calcDeviceQuaternions(kDevice);
        const double carried[3] = {p->integralFBx, p->integralFBy, p->integralFBz};
        QVERIFY(carried[0] != 0.0 || carried[1] != 0.0);
        p->calcDeviceQuaternions(kSecond);
        const auto second = quaternions(*f, kSecond, Track::DSP_QUAT_MAHONY);

        // A fresh filter given the same terms, stepped once from identity.
        QuaternionProcessor reference;
        reference.sampleFreq = 100.0;
        reference.integralFBx = carried[0];
        reference.integralFBy = carried[1];
        reference.integralFBz = carried[2];
        reference.MahonyAHRSupdate(3.0 / 60, -6.0 / 60, 9.0 / 60, tilt(0), 0.1, 0.9, 0, 0, 0);
        QCOMPARE(second.value(0), (Quat{reference.q0, reference.q1, -reference.q2, -reference.q3}));
        // The first device started from zero terms: its first sample differs.
        QVERIFY(quaternions(*f, kDevice, Track::DSP_QUAT_MAHONY).value(0) != second.value(0));
    }

    // A still device whose field points along its y axis: the filter turns
    // it until the field points to magnetic north (earth x), a quarter turn
    // about z; the tilt stays 0.
    void headingFromTheMagnetometer_data() { atRest_data(); }
    void headingFromTheMagnetometer()
    {
        QFETCH(int, algo);
        auto [f, p] = setup(algo);
        Motion m{{constant(0), constant(0), constant(1)}, {constant(0), constant(0), constant(0)}};
        addRaw(*f, kDevice, 0, 4000, m);
        addCompensatedGyro(*f, kDevice, 0, 4000, m);
        f->addScalarTrack(kDevice, Track::MAG_X_COMP, 0, 4000, 1, constant(0));
        f->addScalarTrack(kDevice, Track::MAG_Y_COMP, 0, 4000, 1, constant(35));
        f->addScalarTrack(kDevice, Track::MAG_Z_COMP, 0, 4000, 1, constant(-20));
        p->calcDeviceQuaternions(kDevice);
        const auto out = quaternions(*f, kDevice, outputOf(algo));
        QCOMPARE(out.size(), 4000);
        QCOMPARE(firstNonUnit(out), QString());
        const Quat last = out.last();
        QVERIFY2(std::fabs(last.at(0) - M_SQRT1_2) < 1e-3, qPrintable(QString::number(last.at(0))));
        QVERIFY2(std::fabs(std::fabs(last.at(3)) - M_SQRT1_2) < 1e-3, qPrintable(QString::number(last.at(3))));
        QVERIFY(std::fabs(last.at(1)) < 1e-3);
        QVERIFY(std::fabs(last.at(2)) < 1e-3);
    }

    void sampleFrequency_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("factor");
        QTest::addColumn<double>("expected"); // 0: the device is skipped
        QTest::newRow("100 Hz, factor 4") << 100 << 4 << 25.0;
        QTest::newRow("100 Hz, factor 3 (integer division)") << 100 << 3 << 33.0;
        QTest::newRow("100 Hz, factor 0") << 100 << 0 << 100.0;
        QTest::newRow("1 Hz, factor 4: no rate left, output NaN") << 1 << 4 << 0.0;
    }
    void sampleFrequency()
    {
        QFETCH(int, rate);
        QFETCH(int, factor);
        QFETCH(double, expected);
        auto [f, p] = setup(Processor::QUAT_MADGWICK, {kDevice}, quint16(rate));
        Motion m{{constant(0.1), constant(0), constant(1)}, {constant(6), constant(0), constant(0)}};
        addRaw(*f, kDevice, 0, 50, m);
        addCompensatedGyro(*f, kDevice, 0, 50, m);
        f->track(kDevice, Track::MPU9250_ACC_X_RAW)->setDownSamplingFactor(quint16(factor));
        // An earlier result that a skipped device keeps.
        f->addVectorTrack(kDevice, Track::DSP_QUAT_MADGWICK, 7, 1, 1, [](quint32) { return Quat{0, 1, 0, 0}; });
        p->calcDeviceQuaternions(kDevice);
        const auto out = quaternions(*f, kDevice, Track::DSP_QUAT_MADGWICK);
        if (expected == 0.0) {
            QCOMPARE(out.keys(), QList<quint32>{7});
            QVERIFY(f->log().contains(QStringLiteral("leaves no sample rate for device a1, skipped.")));
            return;
        }
        QCOMPARE(p->sampleFreq, expected);
        QCOMPARE(out.size(), 50);
        QCOMPARE(firstNonUnit(out), QString());
    }

    void skipped_data()
    {
        QTest::addColumn<int>("algo");
        QTest::addColumn<bool>("allRaw");
        QTest::addColumn<QString>("message");
        QTest::newRow("raw track missing")
            << int(Processor::QUAT_MAHONY) << false
            << "ERROR in QuaternionProcessor: Not all required input tracks available, exiting...";
        QTest::newRow("no algo") << 2 << true << "ERROR in QuaternionProcessor: No quaternion algo chosen, exiting...";
    }
    void skipped()
    {
        QFETCH(int, algo);
        QFETCH(bool, allRaw);
        QFETCH(QString, message);
        auto [f, p] = setup(algo, {kDevice, kSecond});
        Motion m{{constant(0.1), constant(0), constant(1)}, {constant(6), constant(0), constant(0)}};
        addRaw(*f, kDevice, 0, 20, m, allRaw ? Track::Unknown : Track::MPU9250_GYR_Y_RAW);
        addRaw(*f, kSecond, 0, 20, m);
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);
        startRun(*p);
        QCOMPARE(done.count(), 1);
        QVERIFY(!f->track(kDevice, Track::DSP_QUAT_MADGWICK));
        QVERIFY(!f->track(kDevice, Track::DSP_QUAT_MAHONY));
        QCOMPARE(f->log().count(message), allRaw ? 2 : 1);
        // The other device is computed unless no algorithm is chosen.
        QCOMPARE(quaternions(*f, kSecond, Track::DSP_QUAT_MAHONY).size(), allRaw ? 0 : 20);
    }
};

QUELTO_TEST_CLASS(QuaternionProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_QuaternionProcessor.moc"
