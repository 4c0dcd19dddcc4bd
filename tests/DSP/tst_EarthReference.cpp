// Earth-frame magnetometer and acceleration, the earth angle and the
// running-speed estimate, with their tracks and the pins they leave.
#include "Datalayer/Measurement.h"
#include "TestProcessor.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

// The log prints this id in hex without a prefix, so the text "d1" expected in
// missingQuaternionsLeaveEmptyOutputs must change along with it.
constexpr quint64 kDevice = 0xd1;

// Members are destroyed in reverse order, so the processor goes before the fixture whose
// measurement it was given. Keep f declared first.
struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<TestProcessor> p;
};

// Each call builds a fresh fixture and processor, so no tracks carry over between data rows. The
// tests add their tracks afterwards, to the measurement the processor already has as input.
Setup setup()
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c42), std::make_unique<TestProcessor>()};
    s.f->addDevice(kDevice);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// The scalar part comes first, as in kTilted, where the second entry carries the x axis.
const QList<double> kIdentity = {1, 0, 0, 0};
// 90 degrees about the x axis: (0, 0, 1000) turns to (0, -1000, 0).
const QList<double> kTilted = {std::sqrt(0.5), std::sqrt(0.5), 0, 0};

} // namespace

// Qt Test runs each private slot once per row of its matching _data slot. Q_OBJECT in a .cpp file
// is why the .moc file is included at the end.
class EarthReferenceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Runs after every data row, also after a failed one, when the row's fixture and processor
    // have already been destroyed.
    void cleanup() { quelto::test::drainStorageThreads(); }

    void identityOrientation_data()
    {
        QTest::addColumn<bool>("magnetometer");
        QTest::newRow("magnetometer") << true;
        QTest::newRow("acceleration") << false;
    }
    // Even with no rotation the axes are remapped: the magnetometer input (1.5, -2, 3.25) comes
    // out as (1.5, 3.25, 2), and the acceleration input as the negative of that, (-1.5, -3.25,
    // -2). Three different magnitudes make any swapped axis show up.
    void identityOrientation()
    {
        QFETCH(bool, magnetometer);
        auto [f, p] = setup();
        const Track::TrackIDs in[3] = {magnetometer ? Track::MAG_X_COMP : Track::MPU9250_ACC_X_RAW,
                                       magnetometer ? Track::MAG_Y_COMP : Track::MPU9250_ACC_Y_RAW,
                                       magnetometer ? Track::MAG_Z_COMP : Track::MPU9250_ACC_Z_RAW};
        const Track::TrackIDs out[3] = {magnetometer ? Track::MAG_X_EARTH_REF : Track::ACC_X_EARTH_REF,
                                        magnetometer ? Track::MAG_Y_EARTH_REF : Track::ACC_Y_EARTH_REF,
                                        magnetometer ? Track::MAG_Z_EARTH_REF : Track::ACC_Z_EARTH_REF};
        const double v[3] = {1.5, -2.0, 3.25};
        for (int k = 0; k < 3; ++k)
            f->addScalarTrack(kDevice, in[k], {10, 11}, {v[k], v[k]});
        // Sample 11 takes the quaternion of its left neighbour.
        f->addVectorTrack(kDevice, magnetometer ? Track::MPU9250_FUS_Q_DMP : Track::DSP_QUAT_MADGWICK, 10, 1, 1,
                          [](quint32) { return kIdentity; });
        // Taken once the inputs are stored, so that the comparison covers the calculation alone.
        const auto probe = f->pinProbe();
        QVERIFY(magnetometer ? p->calcMagEarthReference(kDevice, nullptr) : p->calcAccEarthReference(kDevice, nullptr));
        QCOMPARE(probe.differences(), QStringList());
        const double expected[3] = {magnetometer ? v[0] : -v[0], magnetometer ? v[2] : -v[2],
                                    magnetometer ? -v[1] : v[1]};
        for (int k = 0; k < 3; ++k)
            QCOMPARE(f->scalars(kDevice, out[k]), (Samples{{10, expected[k]}, {11, expected[k]}}));
        // The match is on this exact spelling, digit included; it has to stay identical to the
        // logged text.
        if (!magnetometer)
            QVERIFY(f->log().contains(QStringLiteral("cal1cAccEarthReference")));
    }

    void earthAngleIsMinusX_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("angle");
        QTest::newRow("2.5") << 2.5 << -2.5;
        // The result passes through single precision: 0.1 comes back as the double value of -0.1f,
        // not as -0.1. The map comparison is exact, so the expected value needs the same rounding.
        // 2.5 fits a float exactly and cannot show this.
        QTest::newRow("0.1") << 0.1 << double(-0.1f);
    }
    void earthAngleIsMinusX()
    {
        QFETCH(double, x);
        QFETCH(double, angle);
        auto [f, p] = setup();
        // Y and Z get distinct non-zero values, so an angle that used either of them would miss
        // the expected value.
        f->addScalarTrack(kDevice, Track::MAG_X_EARTH_REF, {3}, {x});
        f->addScalarTrack(kDevice, Track::MAG_Y_EARTH_REF, {3}, {7.0});
        f->addScalarTrack(kDevice, Track::MAG_Z_EARTH_REF, {3}, {9.0});
        QVERIFY(p->calcMagEarthAngle(kDevice, nullptr));
        QCOMPARE(f->scalars(kDevice, Track::MAG_EARTH_ANGLE), (Samples{{3, angle}}));
    }

    // The estimate is the distance a vector of length 1000 moves between consecutive orientations,
    // starting from (0, 0, 1000). Turning to (0, -1000, 0) gives 1000 * sqrt(2) = 1414.2135, and
    // holding still gives 0. A turnAt of 1000 lies beyond the 30 samples, so that row never turns.
    void speedEstimateRaw_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<quint32>("turnAt");
        QTest::addColumn<Samples>("nonZero");
        // clang-format off
        QTest::newRow("identity everywhere") << quint32(30) << quint32(1000) << Samples{};
        QTest::newRow("a 90 degree turn") << quint32(30) << quint32(15) << Samples{{15, 1414.2135}};
        // Sample 0 already differs from the starting point and is the only non-zero value
        // expected. The first sample of the second chunk must therefore be 0, compared with the
        // last orientation of the first chunk.
        QTest::newRow("tilted in two chunks restarted at each chunk")
            << quint32(ProcessingFixture::kChunkSamples + 40) << quint32(0) << Samples{{0, 1414.2135}};
        // clang-format on
    }
    void speedEstimateRaw()
    {
        QFETCH(quint32, count);
        QFETCH(quint32, turnAt);
        QFETCH(Samples, nonZero);
        auto [f, p] = setup();
        f->addVectorTrack(kDevice, Track::MPU9250_FUS_Q_DMP, 0, count, 1,
                          [turnAt](quint32 n) { return n >= turnAt ? kTilted : kIdentity; });
        // Without a second chunk the row would pass without testing the chunk boundary.
        if (count > ProcessingFixture::kChunkSamples)
            QVERIFY(f->track(kDevice, Track::MPU9250_FUS_Q_DMP)->getTrackChunks().size() >= 2);
        const auto probe = f->pinProbe();
        QVERIFY(p->calcRunningSpeedEstimation(kDevice, nullptr));
        QCOMPARE(probe.differences(), QStringList());
        const auto raw = f->scalars(kDevice, Track::RUNNING_SPEED_ESTIMATION_RAW);
        // The loop below visits only samples that exist, so a missing one has to be caught by the
        // count.
        QCOMPARE(quint32(raw.size()), count);
        for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
            const double expected = nonZero.value(it.key(), 0.0);
            QVERIFY2(std::fabs(it.value() - expected) < 0.01,
                     qPrintable(QString("%1: %2").arg(it.key()).arg(it.value())));
        }
        QCOMPARE(f->scalars(kDevice, Track::RUNNING_SPEED_ESTIMATION).isEmpty(), false);
    }

    // The two rows fix the shortest input that yields smoothed output: 22 samples give six labels,
    // 21 give none. The input starts at 100, so the first label, 105, shows that labels follow the
    // input's sample numbers.
    void speedEstimateSmoothedLabels_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QList<quint32>>("labels");
        // clang-format off
        QTest::newRow("22 samples") << quint32(22) << QList<quint32>{105, 106, 107, 108, 109, 110};
        QTest::newRow("21 samples") << quint32(21) << QList<quint32>{};
        // clang-format on
    }
    void speedEstimateSmoothedLabels()
    {
        QFETCH(quint32, count);
        QFETCH(QList<quint32>, labels);
        auto [f, p] = setup();
        f->addVectorTrack(kDevice, Track::MPU9250_FUS_Q_DMP, 100, count, 1, [](quint32) { return kIdentity; });
        QVERIFY(p->calcRunningSpeedEstimation(kDevice, nullptr));
        // s5, s5, s6, s6 ... collapse to one sample per distinct label.
        QCOMPARE(f->scalars(kDevice, Track::RUNNING_SPEED_ESTIMATION).keys(), labels);
    }

    // Quaternion samples with fewer than four components are skipped: the
    // earth-referenced outputs get no sample there (not even one rotated by
    // the neighbouring quaternion), and the speed estimate compares the one
    // whole quaternion with the starting point.
    void quaternionsWithFewerThanFourComponentsAreSkipped_data()
    {
        QTest::addColumn<int>("operation"); // 0 magnetometer, 1 acceleration, 2 speed estimate
        QTest::newRow("magnetometer") << 0;
        QTest::newRow("acceleration") << 1;
        QTest::newRow("speed estimate") << 2;
    }
    void quaternionsWithFewerThanFourComponentsAreSkipped()
    {
        QFETCH(int, operation);
        auto [f, p] = setup();
        // Acceleration is rotated by a different quaternion track than the other two operations.
        const Track::TrackIDs quaternionId = operation == 1 ? Track::DSP_QUAT_MADGWICK : Track::MPU9250_FUS_Q_DMP;
        // 10: three components, 11: whole, 12: none, 13: one.
        const QList<QList<double>> samples = {{1, 0, 0}, kIdentity, {}, {1}};
        f->addVectorTrack(kDevice, quaternionId, 10, 4, 1, [&](quint32 n) { return samples.at(int(n - 10)); });
        const Track::TrackIDs in[3] = {operation == 0 ? Track::MAG_X_COMP : Track::MPU9250_ACC_X_RAW,
                                       operation == 0 ? Track::MAG_Y_COMP : Track::MPU9250_ACC_Y_RAW,
                                       operation == 0 ? Track::MAG_Z_COMP : Track::MPU9250_ACC_Z_RAW};
        // The speed estimate reads quaternions only, so it gets no scalar inputs, although the
        // array then holds acceleration ids.
        for (int k = 0; k < 3 && operation != 2; ++k)
            f->addScalarTrack(kDevice, in[k], 10, 4, 1, [](quint32) { return 1.0; });
        const auto probe = f->pinProbe();
        switch (operation) {
        case 0:
            QVERIFY(p->calcMagEarthReference(kDevice, nullptr));
            break;
        case 1:
            QVERIFY(p->calcAccEarthReference(kDevice, nullptr));
            break;
        default:
            QVERIFY(p->calcRunningSpeedEstimation(kDevice, nullptr));
            break;
        }
        QCOMPARE(probe.differences(), QStringList());
        const Track::TrackIDs out = operation == 0   ? Track::MAG_X_EARTH_REF
                                    : operation == 1 ? Track::ACC_X_EARTH_REF
                                                     : Track::RUNNING_SPEED_ESTIMATION_RAW;
        // A sample whose quaternion is too short differs from one with no quaternion at all: in
        // identityOrientation sample 11 borrows its left neighbour's, whereas here 12 and 13 must
        // not borrow the one at 11.
        QCOMPARE(f->scalars(kDevice, out).keys(), QList<quint32>{11});
        // The identity leaves the vector at its starting point, hence 0. value() also returns 0
        // for an absent key, so this relies on the key check above.
        if (operation == 2)
            QCOMPARE(f->scalars(kDevice, out).value(11), 0.0);
    }

    // The calculations report failure but still create their output tracks, which stay empty. Each
    // track is checked for existence as well, separately from its having no samples.
    void missingQuaternionsLeaveEmptyOutputs()
    {
        auto [f, p] = setup();
        for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP})
            f->addScalarTrack(kDevice, id, {1}, {1.0});
        QVERIFY(!p->calcMagEarthReference(kDevice, nullptr));
        QVERIFY(!p->calcRunningSpeedEstimation(kDevice, nullptr));
        QVERIFY(f->track(kDevice, Track::MAG_X_EARTH_REF));
        QVERIFY(f->scalars(kDevice, Track::MAG_X_EARTH_REF).isEmpty());
        QVERIFY(f->track(kDevice, Track::RUNNING_SPEED_ESTIMATION_RAW));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Start calcMagEarthReference for device: d1")));
    }
};

QUELTO_TEST_CLASS(EarthReferenceTest)

} // namespace QUELTO_TEST_FILE

#include "tst_EarthReference.moc"
