// Joint angles of the common processor: the relative rotation of two
// sensors (run for processor id 2314), each sensor's Euler angles and the
// two absolute inclinations, from the Madgwick orientation tracks.
#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQuaternion>
#include <QtTest>

#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;
using Samples = QMap<quint32, double>;

namespace {

constexpr quint64 kFirst = 0xb1;
constexpr quint64 kSecond = 0xb2;

// Members are destroyed in reverse order, so the processor goes before the fixture whose
// measurement it was given. Swapping the two fields would turn that round.
struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<CommonProcessor> p;
};

// The devices are in the measurement before the processor gets it. No quaternion track is added
// here, so a device that a test leaves alone is the missing-input case.
Setup setup()
{
    Setup s{std::make_unique<ProcessingFixture>(0x9a0c52), std::make_unique<CommonProcessor>()};
    s.f->addDevice(kFirst);
    s.f->addDevice(kSecond);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// Scalar part first, then x, y and z: the four values of one sample in a quaternion track.
// QQuaternion stores floats, so the doubles carry float precision only.
QList<double> components(const QQuaternion& q)
{
    return {double(q.scalar()), double(q.x()), double(q.y()), double(q.z())};
}

void addQuats(ProcessingFixture& f, quint64 device, quint32 first, quint32 count, const QQuaternion& q)
{
    f.addVectorTrack(device, Track::DSP_QUAT_MADGWICK, first, count, 1, [q](quint32) { return components(q); });
}

// The limit itself still passes, and a NaN fails because a comparison with NaN is false. The tests
// in degrees pass a wider tolerance.
bool near(double a, double b, double tolerance = 1e-6)
{
    return std::fabs(a - b) <= tolerance;
}

} // namespace

class JointAnglesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }

    // Expected angles are in radians here. Pitch belongs to x and roll to z: 30 degrees about x
    // give a pitch of pi / 6, 90 about z a roll of pi / 2.
    void betweenSensors_data()
    {
        QTest::addColumn<QQuaternion>("second");
        QTest::addColumn<quint32>("secondFirst"); // first sample number of the second sensor
        QTest::addColumn<double>("pitch");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("roll");
        const QQuaternion id;
        // clang-format off
        QTest::newRow("identity on both")            << id << quint32(0) << 0.0 << 0.0 << 0.0;
        QTest::newRow("second turned 90 about z")    << QQuaternion::fromAxisAndAngle(0, 0, 1, 90) << quint32(0)
                                                     << 0.0 << 0.0 << M_PI / 2;
        QTest::newRow("second turned 30 about x")    << QQuaternion::fromAxisAndAngle(1, 0, 0, 30) << quint32(0)
                                                     << M_PI / 6 << 0.0 << 0.0;
        // Paired by position the first 20 angles would compare different
        // instants: the turn of the first sensor changes along its track.
        QTest::newRow("second starts 20 later: positions paired different instants")
                                                     << QQuaternion::fromAxisAndAngle(0, 0, 1, 90) << quint32(20)
                                                     << 0.0 << 0.0 << M_PI / 2;
        // clang-format on
    }
    // Both sensors share the turn about z, so it must cancel: (second * turn(n)) times the inverse
    // of turn(n) is second at every n. With 90 about z, sample 40 holds 40 degrees on the first
    // sensor and 130 on the second, which leaves 90. The row about x also fixes the order of the
    // product, because with the inverse on the left the axis would swing round with n.
    void betweenSensors()
    {
        QFETCH(QQuaternion, second);
        QFETCH(quint32, secondFirst);
        QFETCH(double, pitch);
        QFETCH(double, yaw);
        QFETCH(double, roll);
        auto [f, p] = setup();
        // The first sensor turns about z by one degree per sample; the
        // second holds the same turn followed by `second` at every instant.
        const auto turn = [](quint32 n) { return QQuaternion::fromAxisAndAngle(0, 0, 1, float(n)); };
        f->addVectorTrack(kFirst, Track::DSP_QUAT_MADGWICK, 0, 60, 1, [&](quint32 n) { return components(turn(n)); });
        // Runs from secondFirst to secondFirst + 59. With secondFirst 20 that is 20 to 79, so the
        // tracks share 20 to 59, which is 40 angles. Pairing by position would set sample 0
        // against sample 20 and give 110 degrees instead of 90.
        f->addVectorTrack(kSecond, Track::DSP_QUAT_MADGWICK, secondFirst, 60, 1,
                          [&](quint32 n) { return components(second * turn(n)); });
        QVERIFY(p->anglesBetweenSensors(kFirst, kSecond));
        const quint32 last = 59;
        for (quint64 device : {kFirst, kSecond}) {
            const Samples pitches = f->scalars(device, Track::DSP_GONIO_PITCH);
            const Samples yaws = f->scalars(device, Track::DSP_GONIO_YAW);
            const Samples rolls = f->scalars(device, Track::DSP_GONIO_ROLL);
            QCOMPARE(pitches.size(), int(last - secondFirst + 1));
            QCOMPARE(pitches.firstKey(), secondFirst);
            // The numbers are compared before the values because QMap::value() gives 0.0 for a
            // missing key, which an expected angle of 0 would accept.
            QCOMPARE(rolls.keys(), pitches.keys());
            for (quint32 n = secondFirst; n <= last; ++n) {
                QVERIFY2(near(pitches.value(n), pitch), qPrintable(QString("%1: %2").arg(n).arg(pitches.value(n))));
                QVERIFY2(near(yaws.value(n), yaw), qPrintable(QString("%1: %2").arg(n).arg(yaws.value(n))));
                QVERIFY2(near(rolls.value(n), roll), qPrintable(QString("%1: %2").arg(n).arg(rolls.value(n))));
            }
        }
    }

    // A sample shorter than a quaternion would be read past its end.
    void shortQuaternionSampleWasReadPastItsEnd()
    {
        auto [f, p] = setup();
        // Sample 1 has two components instead of four. The second sensor is complete, so a gap at
        // 1 in the results can come from this sample alone.
        f->addVectorTrack(kFirst, Track::DSP_QUAT_MADGWICK, 0, 3, 1, [](quint32 n) {
            return n == 1 ? QList<double>{1, 0} : QList<double>{1, 0, 0, 0};
        });
        addQuats(*f, kSecond, 0, 3, QQuaternion());
        // One short sample does not fail the run: the call returns true and leaves out number 1,
        // for the complete sensor as well.
        QVERIFY(p->anglesBetweenSensors(kFirst, kSecond));
        QCOMPARE(f->scalars(kSecond, Track::DSP_GONIO_ROLL).keys(), (QList<quint32>{0, 2}));
        p->eulerAnglesFromQuat({kFirst});
        QCOMPARE(f->scalars(kFirst, Track::DSP_GONIO_ROLL).keys(), (QList<quint32>{0, 2}));
        QVERIFY(p->calcAbsoluteAngles({kFirst}));
        QCOMPARE(f->scalars(kFirst, Track::DSP_GONIO_Y).keys(), (QList<quint32>{0, 2}));
    }

    // The three samples end at the largest quint32. A loop that counts up while n <= last would
    // never stop there, as the number after 4294967295 wraps to 0.
    void lastSampleNumbers()
    {
        auto [f, p] = setup();
        addQuats(*f, kFirst, 4294967293u, 3, QQuaternion());
        addQuats(*f, kSecond, 4294967293u, 3, QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
        QVERIFY(p->anglesBetweenSensors(kFirst, kSecond));
        const Samples rolls = f->scalars(kSecond, Track::DSP_GONIO_ROLL);
        QCOMPARE(rolls.keys(), (QList<quint32>{4294967293u, 4294967294u, 4294967295u}));
        QVERIFY(near(rolls.last(), M_PI / 2));
    }

    // The second sensor has no quaternion track. The run must find that out before it changes an
    // output: the earlier roll {3: 0.25} of the first sensor stays, and the second gets no roll
    // track.
    void missingQuaternionsTouchNothing()
    {
        auto [f, p] = setup();
        addQuats(*f, kFirst, 0, 5, QQuaternion());
        f->addScalarTrack(kFirst, Track::DSP_GONIO_ROLL, {3}, {0.25});
        QVERIFY(!p->anglesBetweenSensors(kFirst, kSecond));
        QVERIFY(f->log().contains(QStringLiteral(" Not all Tracks found for anglesBetweenSensors!")));
        QCOMPARE(f->scalars(kFirst, Track::DSP_GONIO_ROLL), (Samples{{3, 0.25}}));
        QVERIFY(!f->track(kSecond, Track::DSP_GONIO_ROLL));
    }

    // Id 2314 computes the angles between the first two devices.
    void goniometryRunsAnglesBetweenSensors()
    {
        auto [f, p] = setup();
        addQuats(*f, kFirst, 0, 10, QQuaternion());
        addQuats(*f, kSecond, 0, 10, QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
        p->setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KGonioMetry));
        // The spy has to be connected before the run, since done.count() is read as soon as
        // startProcessing() returns, with no event loop in between.
        QSignalSpy done(p.get(), &Processor::AllProcessingsDone);
        // The run loads the measurement from its files: queued list saves first.
        quelto::test::flushStorageThreads();
        p->startProcessing();
        QCOMPARE(done.count(), 1);
        for (quint64 device : {kFirst, kSecond}) {
            const Samples rolls = f->scalars(device, Track::DSP_GONIO_ROLL);
            QCOMPARE(rolls.size(), 10);
            QVERIFY(near(rolls.first(), M_PI / 2));
        }
        // One device to process: nothing computed.
        p->setAttribute(QStringLiteral("deviceSerial"), kFirst);
        // A single device gives no pair, yet this counts as success. The absent log line shows
        // that the run did not end in the missing-track branch of anglesBetweenSensors().
        QVERIFY(p->calcGoniometry({kFirst}));
        QVERIFY(!f->log().contains(QStringLiteral("Not all Tracks found")));
    }

    // These angles are in degrees, while anglesBetweenSensors() gives radians. The axes follow
    // Qt's convention: pitch about x, yaw about y, roll about z.
    void eulerAngles_data()
    {
        QTest::addColumn<QQuaternion>("q");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("roll");
        QTest::newRow("identity") << QQuaternion() << 0.0 << 0.0 << 0.0;
        QTest::newRow("40 about y") << QQuaternion::fromAxisAndAngle(0, 1, 0, 40) << 0.0 << 40.0 << 0.0;
        QTest::newRow("25 about x") << QQuaternion::fromAxisAndAngle(1, 0, 0, 25) << 25.0 << 0.0 << 0.0;
    }
    void eulerAngles()
    {
        QFETCH(QQuaternion, q);
        QFETCH(double, pitch);
        QFETCH(double, yaw);
        QFETCH(double, roll);
        auto [f, p] = setup();
        addQuats(*f, kFirst, 5, 4, q);
        // The second device has no quaternions. That costs one log line, and the first device is
        // still computed.
        p->eulerAnglesFromQuat({kFirst, kSecond});
        QCOMPARE(f->log().count(QStringLiteral("qu.Dsp:  not all input tracks found for calcGonioMetry, aborting ")),
                 1);
        const Samples pitches = f->scalars(kFirst, Track::DSP_GONIO_PITCH);
        QCOMPARE(pitches.keys(), (QList<quint32>{5, 6, 7, 8}));
        QVERIFY2(near(pitches.first(), pitch, 1e-4), qPrintable(QString::number(pitches.first())));
        QVERIFY(near(f->scalars(kFirst, Track::DSP_GONIO_YAW).first(), yaw, 1e-4));
        QVERIFY(near(f->scalars(kFirst, Track::DSP_GONIO_ROLL).first(), roll, 1e-4));
    }

    // The two angles move in opposite directions from their rest value of 180: a tilt of 30 about
    // x takes x down to 150, a tilt of 30 about y takes y up to 210.
    void absoluteAngles_data()
    {
        QTest::addColumn<QQuaternion>("q");
        QTest::addColumn<double>("xDegrees");
        QTest::addColumn<double>("yDegrees");
        // The identity: x axis in the x-y plane (0), z up (pi - 0), result 180.
        QTest::newRow("identity") << QQuaternion() << 180.0 << 180.0;
        // Turns about z keep every axis where it was in height.
        QTest::newRow("60 about z") << QQuaternion::fromAxisAndAngle(0, 0, 1, 60) << 180.0 << 180.0;
        // Tilted 30 about y: the x axis dips below the plane by 30.
        QTest::newRow("30 about y") << QQuaternion::fromAxisAndAngle(0, 1, 0, 30) << 180.0 << 210.0;
        // Tilted 30 about x: the y axis rises by 30 (the switch at pi/4 not reached).
        QTest::newRow("30 about x") << QQuaternion::fromAxisAndAngle(1, 0, 0, 30) << 150.0 << 180.0;
        // 60 about x: beyond pi/4 the z axis's angle decides.
        QTest::newRow("60 about x") << QQuaternion::fromAxisAndAngle(1, 0, 0, 60) << 120.0 << 180.0;
    }
    // The functions return radians and the DSP_GONIO_X and DSP_GONIO_Y tracks hold degrees, so
    // only the direct calls go through rad2Deg().
    void absoluteAngles()
    {
        QFETCH(QQuaternion, q);
        QFETCH(double, xDegrees);
        QFETCH(double, yDegrees);
        auto [f, p] = setup();
        QueltoHelper* helper = QueltoHelper::getInstance();
        QVERIFY2(near(helper->rad2Deg(p->absoluteXAngleFromquat(q)), xDegrees, 1e-3),
                 qPrintable(QString::number(helper->rad2Deg(p->absoluteXAngleFromquat(q)))));
        QVERIFY2(near(helper->rad2Deg(p->absoluteYAngleFromquat(q)), yDegrees, 1e-3),
                 qPrintable(QString::number(helper->rad2Deg(p->absoluteYAngleFromquat(q)))));
        addQuats(*f, kFirst, 0, 3, q);
        QVERIFY(p->calcAbsoluteAngles({kFirst, kSecond}));
        QCOMPARE(f->scalars(kFirst, Track::DSP_GONIO_X).size(), 3);
        QVERIFY(near(f->scalars(kFirst, Track::DSP_GONIO_X).value(2), xDegrees, 1e-3));
        QVERIFY(near(f->scalars(kFirst, Track::DSP_GONIO_Y).value(2), yDegrees, 1e-3));
    }

    // With a projection of length 0 the angle has no value, and the function reports NaN rather
    // than a made-up number. No measurement is set up, as the function works on the quaternion
    // alone.
    void absoluteAngleOfAnAxisAlongZIsNaN()
    {
        CommonProcessor p;
        // Turned 90 about y, the x axis points along z: its projection is empty.
        QVERIFY(std::isnan(p.absoluteYAngleFromquat(QQuaternion::fromAxisAndAngle(0, 1, 0, 90))));
    }
};

QUELTO_TEST_CLASS(JointAnglesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_JointAngles.moc"
