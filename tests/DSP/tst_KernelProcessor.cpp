// The kernel bridge: array utilities, the magnetometer calibration and
// compensations, and the kernel operations with their tracks, log lines and
// the pins they leave.
#include "DSP/KernelProcessor.h"
#include "DSP/Kernels/Common/ArrayRecords.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Kernels/MagFieldSamples.h"
#include "QueltoHelper.h"
#include "support/OwnedMeasurement.h"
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

// The log lines print the serial in hex without a prefix, which is why the expected texts say d1.
constexpr quint64 kDevice = 0xd1;
const double kCentre[3] = {10.0, -20.0, 5.0};
constexpr double kRadius = 50.0;
constexpr int kSpherePoints = 997;

struct Setup
{
    std::unique_ptr<ProcessingFixture> f;
    std::unique_ptr<KernelProcessor> p;
};

Setup setup(quint64 measurementId = 0x9a0c41)
{
    Setup s{std::make_unique<ProcessingFixture>(measurementId), std::make_unique<KernelProcessor>()};
    s.f->addDevice(kDevice);
    s.p->reset();
    s.p->setInputMeasurement(s.f->measurement());
    return s;
}

// Raw magnetometer on the sphere of radius 50 around (10, -20, 5).
double sphereAxis(quint32 n, int axis)
{
    // The whole direction is worked out for each axis asked for. As it depends on n alone, three
    // calls with the same n give the three coordinates of one point.
    double u[3];
    kerneltest::unitDirection(int(n % kSpherePoints), kSpherePoints, u);
    return kCentre[axis] + kRadius * u[axis];
}

// Raw magnetometer on the hyperboloid x^2 + y^2 - z^2 = 50^2 around the same
// centre, for |z| <= 5: every distance from the centre lies within 50 .. 50.5,
// so the kernel's outlier step keeps every sample.
double hyperboloidAxis(quint32 n, int axis)
{
    const int k = int(n % kSpherePoints);
    const double angle = k * 2.399963229728653;
    const double z = -5.0 + 10.0 * std::fmod(k * 0.6180339887498949, 1.0);
    // rho^2 - z^2 is 50^2 by construction. The distance from the centre is sqrt(2500 + 2 z^2): 50
    // at z = 0 and about 50.5 at z = 5.
    const double rho = std::sqrt(kRadius * kRadius + z * z);
    const double u[3] = {rho * std::cos(angle), rho * std::sin(angle), z};
    return kCentre[axis] + u[axis];
}

// Writes the numbers first to first + count - 1 to the three raw axes, the same numbers on each.
// The value function gets the sample number and the axis, so a test can spoil one axis at one
// sample.
void addRawMagnetometer(ProcessingFixture& f, quint32 first, quint32 count,
                        const std::function<double(quint32, int)>& value = sphereAxis)
{
    const Track::TrackIDs ids[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    for (int axis = 0; axis < 3; ++axis)
        f.addScalarTrack(kDevice, ids[axis], first, count, 1, [&](quint32 n) { return value(n, axis); });
}

// Records are files and can outlast the run that wrote them. Tests that expect a count of 0 or 1
// rely on none being left from an earlier row.
int recordsOfDevice()
{
    return CalibrationDataMatrix::recordsOfDevice(kDevice).size();
}

} // namespace

// A recurring pattern: the input tracks are added, pinProbe() notes the chunk pins, one operation
// runs, and differences() must be empty, which means the operation gave back what it pinned. The
// probe has to be taken after the inputs exist and before the operation, or it would compare
// against the wrong state. Rejected calibrations are held to the same rule as good ones.
class KernelProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    void cleanup() { quelto::test::drainStorageThreads(); }

    void arrayUtilities()
    {
        auto [f, p] = setup();
        const int extents[2] = {3, 4};
        emxArray_real_T* a = p->createKernelDoubleArray(2, extents);
        QCOMPARE(a->allocatedSize, 12);
        QCOMPARE(a->size[0] * a->size[1], 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(a->data[i], 0.0);
        emxDestroyArray_real_T(a);
        emxArray_real_T* empty = p->initKernelDoubleArray(0);
        QCOMPARE(empty->numDimensions, 1);
        QCOMPARE(empty->size[0], 0);
        emxDestroyArray_real_T(empty);

        // The gap at 8 tells the two ranges below apart: 0 to 8 covers sample 7 alone, 0 to 9
        // covers both, as the upper end belongs to the range.
        f->addScalarTrack(kDevice, Track::DSP_TEST, {7, 9}, {1.5, 2.5});
        const auto probe = f->pinProbe();
        bool ok = false;
        const auto inputs = p->checkInputTracks(kDevice, {Track::DSP_TEST}, "unit", &ok);
        QVERIFY(ok);
        // Each fill is preceded by a request for the same range. The test makes no release call of
        // its own, so the pins have to be balanced by the time differences() is read.
        p->requestSourceData(kDevice, {Track::DSP_TEST}, 0, 8);
        // With true the array holds the sample numbers, so the first element is 7; with false,
        // further down, it holds the values, so the second element is 2.5.
        emxArray_real_T* t = p->fillKernelArrayFromTrack(inputs, kDevice, Track::DSP_TEST, 0, 8, true);
        QCOMPARE(t->size[0], 1);
        QCOMPARE(t->data[0], 7.0);
        emxDestroyArray_real_T(t);
        p->requestSourceData(kDevice, {Track::DSP_TEST}, 0, 9);
        emxArray_real_T* v = p->fillKernelArrayFromTrack(inputs, kDevice, Track::DSP_TEST, 0, 9, false);
        QCOMPARE(v->size[0], 2);
        QCOMPARE(v->data[1], 2.5);
        emxDestroyArray_real_T(v);
        QCOMPARE(probe.differences(), QStringList());
    }

    void calibrationRefusesTooFewSamples_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("count");
        // clang-format off
        QTest::newRow("2999 samples") << quint32(20000) << quint32(2999);
        // Enough samples, but 0 to 2999 lie outside the calibration window. What counts is the
        // number of samples inside the window, not the length of the track.
        QTest::newRow("3000 samples outside the window stored a NaN record") << quint32(0) << quint32(3000);
        // The window ends at 43000: of the samples 40002 to 46001, those up to 43000 make 43000 -
        // 40002 + 1 = 2999, one short of the 3000 needed.
        QTest::newRow("2999 samples inside the window stored a NaN record") << quint32(40002) << quint32(6000);
        // clang-format on
    }
    // A refusal is a false return, exactly one critical log line and no stored record, so a later
    // compensation finds no calibration from this run.
    void calibrationRefusesTooFewSamples()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, count);
        auto [f, p] = setup();
        addRawMagnetometer(*f, first, count);
        QVERIFY(!p->magnetoMeterCalibration(kDevice));
        QCOMPARE(f->log().count(" we need at least 30 seconds of data at 100Hz for the magnetometer calibration",
                                QtCriticalMsg),
                 1);
        QCOMPARE(recordsOfDevice(), 0);
    }

    void calibrationFitsTheSphere_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("sphere") << "sphere";
        QTest::newRow("one NaN sample stored a NaN record") << "NaN";
        // A quadric that is no ellipsoid: the kernel gives one radius of
        // exactly 0.
        QTest::newRow("hyperboloid with a radius of 0 stored a record") << "hyperboloid";
    }
    void calibrationFitsTheSphere()
    {
        QFETCH(QString, shape);
        auto [f, p] = setup();
        // Samples 0 to 50000 reach past the end of the calibration window at 43000. The NaN goes
        // into y alone at 30000, inside the window, so it reaches the calibration.
        addRawMagnetometer(*f, 0, 50001, [shape](quint32 n, int axis) {
            if (shape == "NaN")
                return n == 30000 && axis == 1 ? std::nan("") : sphereAxis(n, axis);
            if (shape == "hyperboloid")
                return hyperboloidAxis(n, axis);
            return sphereAxis(n, axis);
        });
        // The other two shapes have as many samples as the sphere, so they pass the length check
        // and must be turned down later, with a different log line.
        const bool sound = shape == "sphere";
        const auto probe = f->pinProbe();
        QCOMPARE(p->magnetoMeterCalibration(kDevice), sound);
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(f->log().count(" calibration went wrong...", QtCriticalMsg), sound ? 0 : 1);
        QCOMPARE(recordsOfDevice(), sound ? 1 : 0);
        if (!sound)
            return;
        QDateTime date;
        // The caller owns the returned matrix, hence the unique_ptr. It comes from the stored
        // record, so the comparison below covers more than the fit itself.
        std::unique_ptr<CalibrationDataMatrix> record(
            QueltoHelper::getInstance()->getLatestCalibration(kDevice, &date));
        QVERIFY(date.isValid());
        double centre[3];
        double radii[3];
        record->getCenter(centre);
        record->getRadii(radii);
        for (int k = 0; k < 3; ++k) {
            QVERIFY2(std::fabs(centre[k] - kCentre[k]) < 1e-6, qPrintable(QString::number(centre[k])));
            QVERIFY2(std::fabs(radii[k] - kRadius) < 1e-6, qPrintable(QString::number(radii[k])));
        }
    }

    void latestCalibrationIsTheOneSavedLast()
    {
        auto [f, p] = setup();
        addRawMagnetometer(*f, 0, 50001);
        QVERIFY(p->magnetoMeterCalibration(kDevice));
        // The first record is an hour old, so the two never share a time stamp.
        const QFileInfoList first = CalibrationDataMatrix::recordsOfDevice(kDevice);
        QCOMPARE(first.size(), 1);
        {
            // setFileTime() needs the file to be open. The inner block closes it again before the
            // next calibration stores its record.
            QFile file(first.first().absoluteFilePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }

        // The same device in a second measurement of the session, on a sphere
        // around (1, 2, 3).
        quelto::test::OwnedMeasurement second(new Measurement(nullptr, 0x9a0c99));
        second->addDeviceToMeasurement(kDevice);
        const Track::TrackIDs ids[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        // Moves each sample from the old centre to the new one: in x 1 - 10 = -9, in y 2 + 20 =
        // 22, in z 3 - 5 = -2. The radius stays 50.
        const double shift[3] = {1.0 - kCentre[0], 2.0 - kCentre[1], 3.0 - kCentre[2]};
        for (int axis = 0; axis < 3; ++axis) {
            Track* t = second->AddTrackFromID(kDevice, ids[axis], 0);
            for (quint32 n = 0; n <= 50000; ++n)
                t->addScalarSample(n, sphereAxis(n, axis) + shift[axis]);
            t->saveAndReleaseData();
        }
        KernelProcessor other;
        other.reset();
        other.setInputMeasurement(second.get());
        QVERIFY(other.magnetoMeterCalibration(kDevice));
        // The second calibration adds a record and leaves the first in place, so
        // getLatestCalibration() really has to choose between two.
        QCOMPARE(recordsOfDevice(), 2);

        QDateTime date;
        std::unique_ptr<CalibrationDataMatrix> record(
            QueltoHelper::getInstance()->getLatestCalibration(kDevice, &date));
        QVERIFY(record);
        double centre[3];
        record->getCenter(centre);
        QVERIFY2(std::fabs(centre[0] - 1.0) < 1e-6 && std::fabs(centre[1] - 2.0) < 1e-6
                     && std::fabs(centre[2] - 3.0) < 1e-6,
                 qPrintable(QString("%1 %2 %3").arg(centre[0]).arg(centre[1]).arg(centre[2])));
    }

    void dynamicCompensationWritesAtTheRawSampleNumbers()
    {
        auto [f, p] = setup();
        // Three chunks of the raw track.
        const quint32 count = 2 * ProcessingFixture::kChunkSamples + 500;
        // The track starts at 100, so outputs numbered from 0, or starting again at a chunk
        // border, would not match the raw numbers.
        addRawMagnetometer(*f, 100, count);
        QCOMPARE(f->track(kDevice, Track::MPU9250_MAG_X_RAW)->getTrackChunks().size(), 3);
        const auto probe = f->pinProbe();
        QVERIFY(p->magnetoMeterCompensationDynamic(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        const auto raw = f->scalars(kDevice, Track::MPU9250_MAG_X_RAW).keys();
        for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP})
            QCOMPARE(f->scalars(kDevice, id).keys(), raw);
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Done magnetoMeterCompensation for device: d1")));
    }

    // y and z sampled one number before x (same count in every range): the
    // outputs take x's numbers, not y's.
    void dynamicCompensationWritesAtExactlyTheXSampleNumbers()
    {
        auto [f, p] = setup();
        const auto xNumber = [](quint32 i) { return 10 + 10 * i; };
        // x is sampled at 10, 20, 30 and so on, y and z at 10, 19, 29. The first number is shared
        // so that the tracks begin together; after it each x number differs from the y number at
        // the same index, and taking over y's numbers would show from the second sample on.
        const auto yNumber = [&](quint32 i) { return i == 0 ? xNumber(0) : xNumber(i) - 1; };
        const Track::TrackIDs ids[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        for (int axis = 0; axis < 3; ++axis) {
            QList<quint32> numbers;
            QList<double> values;
            for (quint32 i = 0; i < 2000; ++i) {
                numbers << (axis == 0 ? xNumber(i) : yNumber(i));
                // The value depends on the index i, not on the sample number, so the three axes at
                // one index still form one point on the sphere.
                values << sphereAxis(i, axis);
            }
            f->addScalarTrack(kDevice, ids[axis], numbers, values);
        }
        QVERIFY(p->magnetoMeterCompensationDynamic(kDevice));
        const auto x = f->scalars(kDevice, Track::MPU9250_MAG_X_RAW).keys();
        QCOMPARE(x.size(), 2000);
        for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP})
            QCOMPARE(f->scalars(kDevice, id).keys(), x);
    }

    // A NaN raw sample: the dynamic kernel turns every NaN of its results
    // into 0, the static one leaves that one sample NaN; both write every
    // sample and leave no pin.
    void compensationsOfANaNSample_data()
    {
        QTest::addColumn<bool>("dynamic");
        QTest::newRow("dynamic") << true;
        QTest::newRow("static") << false;
    }
    void compensationsOfANaNSample()
    {
        constexpr quint32 kNaNSample = 45000;
        QFETCH(bool, dynamic);
        auto [f, p] = setup();
        // The NaN lies after the calibration window, so the static case has
        // a sound calibration to work with.
        addRawMagnetometer(*f, 0, 50001, [](quint32 n, int axis) {
            return n == kNaNSample && axis == 2 ? std::nan("") : sphereAxis(n, axis);
        });
        // The static compensation works from a stored record, while the dynamic one gets by
        // without any calibration.
        if (!dynamic)
            QVERIFY(p->magnetoMeterCalibration(kDevice));
        const auto probe = f->pinProbe();
        QVERIFY(dynamic ? p->magnetoMeterCompensationDynamic(kDevice) : p->magnetoMeterCompensation(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP}) {
            const auto out = f->scalars(kDevice, id);
            QCOMPARE(out.size(), 50001);
            for (auto it = out.cbegin(); it != out.cend(); ++it) {
                const bool nan = std::isnan(it.value());
                // The raw NaN is in z alone, but in the static case x and y must be NaN at 45000
                // as well, since the same check runs for all three outputs: one bad axis spoils
                // the whole vector.
                QVERIFY2(nan == (!dynamic && it.key() == kNaNSample), qPrintable(QString::number(it.key())));
            }
        }
    }

    void dynamicCompensationOfUnequalAxesReadPastTheKernelResult()
    {
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::MPU9250_MAG_X_RAW, 0, 400, 1, [](quint32 n) { return sphereAxis(n, 0); });
        // y ends at 398, x and z at 399. The results can cover no more samples than the shortest
        // axis has, so at most 399 may be written although x offers 400 numbers.
        f->addScalarTrack(kDevice, Track::MPU9250_MAG_Y_RAW, 0, 399, 1, [](quint32 n) { return sphereAxis(n, 1); });
        f->addScalarTrack(kDevice, Track::MPU9250_MAG_Z_RAW, 0, 400, 1, [](quint32 n) { return sphereAxis(n, 2); });
        const auto probe = f->pinProbe();
        QVERIFY(p->magnetoMeterCompensationDynamic(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        QVERIFY(f->scalars(kDevice, Track::MAG_X_COMP).size() <= 399);
    }

    void dynamicCompensationWithoutAnAxis()
    {
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::MPU9250_MAG_X_RAW, 0, 100, 1, [](quint32) { return 1.0; });
        f->addScalarTrack(kDevice, Track::MPU9250_MAG_Z_RAW, 0, 100, 1, [](quint32) { return 1.0; });
        // An earlier result, to show that a run that aborts for the missing y axis still replaces
        // the output tracks: all three exist afterwards and are empty, so no old values can be
        // taken for new ones.
        Track* old = f->addScalarTrack(kDevice, Track::MAG_X_COMP, 0, 10, 1, [](quint32) { return 3.0; });
        QVERIFY(!p->magnetoMeterCompensationDynamic(kDevice));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  aborted Football processing for device d1")));
        for (Track::TrackIDs id : {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP}) {
            QVERIFY(f->track(kDevice, id) != nullptr);
            QVERIFY(f->scalars(kDevice, id).isEmpty());
        }
        QVERIFY(f->track(kDevice, Track::MAG_X_COMP) != old);
    }

    void staticCompensationWithoutCalibration()
    {
        auto [f, p] = setup();
        addRawMagnetometer(*f, 0, 100);
        // Unlike the dynamic compensation, the static one looks for its calibration before it
        // touches the outputs, so this sample is still there after the abort.
        f->addScalarTrack(kDevice, Track::MAG_X_COMP, {5}, {3.0});
        QVERIFY(!p->magnetoMeterCompensation(kDevice));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  device d1 has no valid calibration, aborting.")));
        QCOMPARE(f->scalars(kDevice, Track::MAG_X_COMP), (Samples{{5, 3.0}}));
    }

    void staticCompensationWithTheNewestCalibration()
    {
        auto [f, p] = setup();
        addRawMagnetometer(*f, 0, 50001);
        // Has to come first, as the compensation needs the stored record. The probe is taken after
        // it, so the pins compared are those of the compensation alone.
        QVERIFY(p->magnetoMeterCalibration(kDevice));
        const auto probe = f->pinProbe();
        QVERIFY(p->magnetoMeterCompensation(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        const auto x = f->scalars(kDevice, Track::MAG_X_COMP);
        QCOMPARE(x.keys(), f->scalars(kDevice, Track::MPU9250_MAG_X_RAW).keys());
    }

    // Tags with the same content are counted under one key, built from name, colon, value and a
    // space for each field. QVariantMap keeps its keys sorted, so ab and ba give the same text
    // whatever order they were filled in.
    void countTagTypes_data()
    {
        QTest::addColumn<QList<QVariantMap>>("tags");
        QTest::addColumn<QVariantMap>("expected");
        QVariantMap ab;
        ab.insert("a", 1);
        ab.insert("b", "x");
        QVariantMap ba;
        ba.insert("b", "x");
        ba.insert("a", 1);
        // clang-format off
        QTest::newRow("same keys, either order") << QList<QVariantMap>{ab, ba}
            << QVariantMap{{"a: 1 b: x ", QVariant::fromValue<quint32>(2)}};
        QTest::newRow("two values") << QList<QVariantMap>{{{"a", 1}}, {{"a", 2}}}
            << QVariantMap{{"a: 1 ", QVariant::fromValue<quint32>(1)}, {"a: 2 ", QVariant::fromValue<quint32>(1)}};
        QTest::newRow("empty map") << QList<QVariantMap>{QVariantMap()}
            << QVariantMap{{"", QVariant::fromValue<quint32>(1)}};
        QTest::newRow("no tags") << QList<QVariantMap>{} << QVariantMap{};
        // clang-format on
    }
    void countTagTypes()
    {
        QFETCH(QList<QVariantMap>, tags);
        QFETCH(QVariantMap, expected);
        auto [f, p] = setup();
        QMap<quint32, QVariantMap> samples;
        for (int i = 0; i < tags.size(); ++i)
            samples.insert(quint32(10 + i), tags.at(i));
        // No tags at all means a track without samples here, not a missing track. The result is
        // then still one sample at number 0, with an empty map.
        if (samples.isEmpty())
            f->addEmptyTrack(kDevice, Track::USER_TAG_ONE);
        else
            f->addMapTrack(kDevice, Track::USER_TAG_ONE, samples);
        const auto probe = f->pinProbe();
        QVERIFY(p->countTagTypes(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        Track* stat = f->track(kDevice, Track::USER_TAG_ONE_STAT);
        QVERIFY(stat);
        const auto pairs = stat->getVariantMapSamplePairs();
        QCOMPARE(pairs.first, QList<quint32>{0});
        QCOMPARE(pairs.second.value(0), expected);
    }

    // Once there are enough positions, n of them give n - 1 speeds: 100 give 99 and 17 give 16.
    // The rows with fewer than 17 expect none, and the run still succeeds.
    void decaSpeedPerChunk_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<int>("speeds");
        QTest::newRow("100 positions") << quint32(100) << 99;
        QTest::newRow("10 positions") << quint32(10) << 0;
        QTest::newRow("16 positions: too few to filter") << quint32(16) << 0;
        QTest::newRow("17 positions: the fewest the kernel takes") << quint32(17) << 16;
    }
    void decaSpeedPerChunk()
    {
        QFETCH(quint32, count);
        QFETCH(int, speeds);
        auto [f, p] = setup();
        f->addVectorTrack(kDevice, Track::DW1000_3DPOSITION_MEDIAN_REF2, 500, count, 1, [](quint32 n) {
            return QList<double>{0.1 * n, 0.0, 0.0};
        });
        const auto probe = f->pinProbe();
        QVERIFY(p->calculateSpeedDeca(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        const auto v = f->scalars(kDevice, Track::DW1000_SPEED);
        QCOMPARE(v.size(), speeds);
        if (speeds > 0) {
            QCOMPARE(v.firstKey(), quint32(500));
            // The speeds are numbered from the first position and stop one short of the last. With
            // 17 positions from 500 the last position is 516 and the last speed sits at 515.
            QCOMPARE(v.lastKey(), 500 + count - 2);
        }
    }

    void sprintIsRecoverableFromItsTwoSamples()
    {
        auto [f, p] = setup();
        // 30 samples above 15 km/h from sample 1040, rising to 25.
        f->addScalarTrack(kDevice, Track::DW1000_SPEED, 1000, 200, 1,
                          [](quint32 n) { return n >= 1040 && n < 1070 ? 16.0 + (n - 1040) * 9.0 / 29.0 : 5.0; });
        QVERIFY(p->detectSprints(kDevice));
        const auto s = f->scalars(kDevice, Track::DW1000_SPRINTS);
        QCOMPARE(s.keys(), (QList<quint32>{1040, 1069}));
        // The first sample carries the maximum, 16 + 29 * 9 / 29 = 25. The last carries the mean
        // of an even rise, (16 + 25) / 2 = 20.5. The length of the sprint follows from the two
        // sample numbers.
        QVERIFY(std::fabs(s.value(1040) - 25.0) < 1e-9);
        QVERIFY(std::fabs(s.value(1069) - 20.5) < 1e-9);
    }

    // Speeds of one chunk from sample 1000 (5 km/h but for the runs given
    // as first sample, count and speed): each sprint gives its maximum at its
    // first and its mean at its last speed sample.
    void sprintRows_data()
    {
        QTest::addColumn<QList<QList<double>>>("runs"); // first, count, speed
        QTest::addColumn<quint32>("total");
        QTest::addColumn<Samples>("expected");
        // clang-format off
        QTest::newRow("20 samples last 0.95 s") << QList<QList<double>>{{1010, 20, 20}} << quint32(100) << Samples{};
        // The samples are 0.05 s apart and the duration counts the gaps: 21 samples span 20 gaps,
        // exactly 1 s, which is enough; 20 samples span 19.
        QTest::newRow("21 samples last 1 s") << QList<QList<double>>{{1010, 21, 20}} << quint32(100)
            << Samples{{1010, 20}, {1030, 20}};
        QTest::newRow("exactly 15 is not above") << QList<QList<double>>{{1010, 40, 15}} << quint32(100) << Samples{};
        QTest::newRow("two sprints in order") << QList<QList<double>>{{1010, 25, 18}, {1050, 30, 22}} << quint32(100)
            << Samples{{1010, 18}, {1034, 18}, {1050, 22}, {1079, 22}};
        // 1070 + 30 - 1 = 1099 is the last sample of the track, so no slower sample ends this run.
        // It has to be closed at the end of the data.
        QTest::newRow("a run up to the last sample") << QList<QList<double>>{{1070, 30, 16}} << quint32(100)
            << Samples{{1070, 16}, {1099, 16}};
        // The NaN at 1035 belongs to neither run. Both sides are long enough by themselves, 25 and
        // 22 samples, so two sprints result instead of one from 1010 to 1057.
        QTest::newRow("NaN breaks a run") << QList<QList<double>>{{1010, 25, 18}, {1035, 1, std::nan("")}, {1036, 22, 19}}
            << quint32(100) << Samples{{1010, 18}, {1034, 18}, {1036, 19}, {1057, 19}};
        // clang-format on
    }
    void sprintRows()
    {
        QFETCH(QList<QList<double>>, runs);
        QFETCH(quint32, total);
        QFETCH(Samples, expected);
        auto [f, p] = setup();
        f->addScalarTrack(kDevice, Track::DW1000_SPEED, 1000, total, 1, [&](quint32 n) {
            for (const QList<double>& run : runs)
                if (n >= run.at(0) && n < run.at(0) + run.at(1))
                    return run.at(2);
            return 5.0;
        });
        const auto probe = f->pinProbe();
        QVERIFY(p->detectSprints(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(f->scalars(kDevice, Track::DW1000_SPRINTS), expected);
    }

    void groundContactMarksEachStep()
    {
        auto [f, p] = setup();
        // 2000 samples numbered 1001 .. 3000; foot events (a jump of 2 in
        // acceleration x decaying by 0.1 per sample) at positions 500 and
        // 800, the goniometer at -50 on the first: one step from toe-off
        // 1500 to impact 1800.
        std::vector<double> accX(2000, 0.0);
        // k = 0 gives 2.0 and k = 20 gives 0, so each event starts with a jump and fades out.
        // Position p has sample number p + 1001: the jumps sit at 1501 and 1801, and the expected
        // markers peak one sample before each.
        for (int p0 : {500, 800})
            for (int k = 0; k <= 20; ++k)
                accX[size_t(p0 + k)] = (20.0 - k) / 10.0;
        std::vector<double> gonio(2000, 0.0);
        // Position 499 is sample 1500, the one before the first jump, where the toe-off is
        // expected. The second jump has no such swing and is expected as the impact.
        gonio[499] = -50.0;
        gonio[500] = 50.0;
        f->addScalarTrack(kDevice, Track::ACC_X_EARTH_REF, 1001, 2000, 1, [&](quint32 n) { return accX[n - 1001]; });
        f->addScalarTrack(kDevice, Track::ACC_Y_EARTH_REF, 1001, 2000, 1, [](quint32) { return 0.0; });
        f->addScalarTrack(kDevice, Track::ACC_Z_EARTH_REF, 1001, 2000, 1, [](quint32) { return 0.0; });
        f->addScalarTrack(kDevice, Track::DSP_GONIO_Y, 1001, 2000, 1, [&](quint32 n) { return gonio[n - 1001]; });
        const auto probe = f->pinProbe();
        QVERIFY(p->calculateGCT(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        QCOMPARE(f->scalars(kDevice, Track::DSP_GROUND_CONTACT_TOE_OFF), (Samples{{1499, 0}, {1500, 10}, {1501, 0}}));
        QCOMPARE(f->scalars(kDevice, Track::DSP_GROUND_CONTACT_IMPACT), (Samples{{1799, 0}, {1800, 10}, {1801, 0}}));
        // The contact time is stored at the toe-off and counted in samples: 1800 - 1500 = 300.
        QCOMPARE(f->scalars(kDevice, Track::DSP_GROUND_CONTACT_TIME), (Samples{{1500, 300}}));
    }

    // Chunks far shorter than a step: no marker, no crash, every pin back.
    void groundContactOfChunksTooShortForAStep_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::newRow("1 sample") << quint32(1);
        QTest::newRow("2 samples") << quint32(2);
        QTest::newRow("25 samples with a jump") << quint32(25);
    }
    void groundContactOfChunksTooShortForAStep()
    {
        QFETCH(quint32, count);
        auto [f, p] = setup();
        // The jump at 110 and the goniometer's -50 at 109 resemble the start of a step, but are
        // reached only in the row with 25 samples, 100 to 124. The other rows end at 100 and 101.
        f->addScalarTrack(kDevice, Track::ACC_X_EARTH_REF, 100, count, 1,
                          [](quint32 n) { return n == 110 ? 2.0 : 0.0; });
        for (Track::TrackIDs id : {Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF})
            f->addScalarTrack(kDevice, id, 100, count, 1, [](quint32) { return 0.0; });
        f->addScalarTrack(kDevice, Track::DSP_GONIO_Y, 100, count, 1, [](quint32 n) { return n == 109 ? -50.0 : 0.0; });
        const auto probe = f->pinProbe();
        QVERIFY(p->calculateGCT(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        for (Track::TrackIDs id :
             {Track::DSP_GROUND_CONTACT_TOE_OFF, Track::DSP_GROUND_CONTACT_IMPACT, Track::DSP_GROUND_CONTACT_TIME})
            QVERIFY(f->scalars(kDevice, id).isEmpty());
    }

    void groundContactReleasesEveryRequestOnce()
    {
        auto [f, p] = setup();
        for (Track::TrackIDs id :
             {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF, Track::DSP_GONIO_Y})
            f->addScalarTrack(kDevice, id, 0, 500, 1, [](quint32) { return 0.0; });
        const auto probe = f->pinProbe();
        // Without noted chunks the comparison below would pass whatever the run did.
        QVERIFY(probe.notedChunks() > 0);
        QVERIFY(p->calculateGCT(kDevice));
        QCOMPARE(probe.differences(), QStringList());
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Done gct calculation for device: d1")));
    }

    void groundContactWithoutGoniometer()
    {
        auto [f, p] = setup();
        for (Track::TrackIDs id : {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF})
            f->addScalarTrack(kDevice, id, 0, 50, 1, [](quint32) { return 0.0; });
        // calculateGaitAnalysis() passes on the failure of the ground contact step: both log lines
        // appear, the start and the abort.
        QVERIFY(!p->calculateGaitAnalysis(kDevice));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  Start calculate Gait Analysis for device: d1")));
        QVERIFY(f->log().contains(QStringLiteral("qu.Dsp:  aborted gct processing for device d1")));
        QVERIFY(f->track(kDevice, Track::DSP_GROUND_CONTACT_TIME) != nullptr);
    }
};

QUELTO_TEST_CLASS(KernelProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KernelProcessor.moc"
