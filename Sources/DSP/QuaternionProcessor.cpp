// Orientation per device: the two sub-processors, then one filter step and
// one output sample per sample number of the accelerometer.
#include "DSP/QuaternionProcessor.h"

#include "DSP/CommonProcessor.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"

#include <QDebug>

#include <cmath>

namespace {

// The highest number a quint32 can hold; leftNearest passes it so that the search backwards has no
// practical limit.
constexpr quint32 kLastSampleNumber = 4294967295u;
// The raw gyroscope unit is 1/60 of the filters' unit.
constexpr double kGyrScale = 60.0;

// True only if all four are finite; one NaN or infinity is enough to have a filter step undone.
bool finite4(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// The sample at the number or the nearest one before it, however far.
double leftNearest(Track* track, quint32 sampleNumber)
{
    // A missing track reads as 0.0, so callers need no null test of their own.
    if (!track)
        return 0.0;
    return track->getScalarSample(sampleNumber, nullptr, nullptr, kLastSampleNumber, Track::Left, nullptr);
}

} // namespace

// The magnetometer is not in this list: a device without it is still processed, from gyroscope and
// accelerometer alone. The raw gyroscope tracks are only checked for here; the filter reads the
// compensated ones.
const QList<int> QuaternionProcessor::neededQuatTracks = {
    Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
    Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
};

// GyroMeasError is declared before beta, and members are initialised in declaration order, so beta
// can be computed from it: sqrt(0.75) x 1.0472 is about 0.907. Swapping the declarations would
// make beta read an unset value.
QuaternionProcessor::QuaternionProcessor()
    : Processor(4)
    , GyroMeasError(M_PI / 3.0)
    , beta(std::sqrt(3.0 / 4.0) * GyroMeasError)
{
}

QuaternionProcessor::~QuaternionProcessor() = default;

QString QuaternionProcessor::SetupIdentifier()
{
    return QStringLiteral("Quaternion Processor");
}

QString QuaternionProcessor::AppIdentifier()
{
    return QStringLiteral("Generic");
}

// Both compensations run for a device before its quaternions, because calcDeviceQuaternions looks
// up the tracks they produce. Without a measurement the device list is empty, the loop does
// nothing and the finished signal is still emitted.
void QuaternionProcessor::startProcessing()
{
    const QList<quint64> devices = currentMeasurement ? currentMeasurement->getDeviceSerialsInMeasurement()
                                                      : QList<quint64>();
    {
        // One pair of sub-processors serves all devices; only the deviceSerial attribute changes
        // between their runs.
        CommonProcessor gyroComp;
        gyroComp.setInputMeasurement(currentMeasurement);
        gyroComp.setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KGyroCompensatedProcessor));
        CommonProcessor magComp;
        magComp.setInputMeasurement(currentMeasurement);
        magComp.setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KMagnetoCompensationProcessor));
        for (const quint64 device : devices) {
            gyroComp.setAttribute(QStringLiteral("deviceSerial"), device);
            gyroComp.startProcessing();
            magComp.setAttribute(QStringLiteral("deviceSerial"), device);
            magComp.startProcessing();
            calcDeviceQuaternions(device);
        }
    }
    // So that the controller's finished signal also comes for orientation runs.
    emit AllProcessingsDone(this);
}

// Tests its preconditions before building the output track, then walks the accelerometer's sample
// range once in ascending order. Each step starts from the state the previous one left, so samples
// cannot be reordered or handled in parallel.
void QuaternionProcessor::calcDeviceQuaternions(quint64 device)
{
    // The measurement knows its devices by serial number in hexadecimal text, so 255 is asked for
    // as "ff".
    if (!currentMeasurement || !currentMeasurement->hasDeviceTracks(QString::number(device, 16), neededQuatTracks)) {
        qDebug().noquote().nospace()
            << "ERROR in QuaternionProcessor: Not all required input tracks available, exiting...";
        return;
    }
    // Settled before the output track is built, so a run without a valid choice leaves no track
    // from here.
    const int algo = getAttribute(QStringLiteral("quatAlgo")).toInt();
    Track::TrackIDs outId;
    if (algo == QUAT_MADGWICK) {
        outId = Track::DSP_QUAT_MADGWICK;
    } else if (algo == QUAT_MAHONY) {
        outId = Track::DSP_QUAT_MAHONY;
    } else {
        qDebug().noquote().nospace() << "ERROR in QuaternionProcessor: No quaternion algo chosen, exiting...";
        return;
    }

    Track* acc[3] = {findDeviceTrack(device, Track::MPU9250_ACC_X_RAW),
                     findDeviceTrack(device, Track::MPU9250_ACC_Y_RAW),
                     findDeviceTrack(device, Track::MPU9250_ACC_Z_RAW)};
    Track* gyr[3] = {findDeviceTrack(device, Track::DSP_GYR_X_COMP), findDeviceTrack(device, Track::DSP_GYR_Y_COMP),
                     findDeviceTrack(device, Track::DSP_GYR_Z_COMP)};
    Track* mag[3] = {findDeviceTrack(device, Track::MAG_X_COMP), findDeviceTrack(device, Track::MAG_Y_COMP),
                     findDeviceTrack(device, Track::MAG_Z_COMP)};
    // The raw tracks were present, but the compensated ones exist only if the sub-processor
    // delivered them. Without this test leftNearest would turn a missing gyroscope into a steady
    // rate of 0.
    if (!acc[0] || !acc[1] || !acc[2] || !gyr[0] || !gyr[1] || !gyr[2]) {
        qCDebug(quDsp).noquote().nospace() << " QuaternionProcessor: offset-free gyroscope tracks missing for device "
                                           << QString::number(device, 16) << ", skipped.";
        return;
    }
    // Without a magnetometer the three field values stay exactly 0, which is what makes the update
    // methods switch to their IMU variants.
    const bool useMag = mag[0] != nullptr;

    // A down-sampling factor above the rate (or a rate of 0) leaves no step
    // length; the filters would turn every sample into NaN.
    const quint16 rate = currentMeasurement->getSamplingRate();
    const quint16 factor = acc[0]->getDownSamplingFactor();
    // Whole-number division: rate 100 with factor 3 gives 33, rate 50 with factor 100 gives 0 and
    // is refused below. A factor of 0 counts as no down-sampling and also avoids a division by
    // zero.
    const quint16 freq = factor != 0 ? quint16(rate / factor) : rate;
    if (freq == 0) {
        qCDebug(quDsp).noquote().nospace()
            << " QuaternionProcessor: sampling rate " << rate << " with down-sampling factor " << factor
            << " leaves no sample rate for device " << QString::number(device, 16) << ", skipped.";
        return;
    }

    Track* outTrack = buildOutputTrack(device, outId);
    if (!outTrack) {
        qCDebug(quDsp).noquote().nospace()
            << " QuaternionProcessor: no output track for device " << QString::number(device, 16) << ", skipped.";
        return;
    }
    // The identity quaternion. It has length 1, which the update formulas take for granted.
    q0 = 1.0;
    q1 = 0.0;
    q2 = 0.0;
    q3 = 0.0;
    // Must be set before the first filter step: it is 0 after construction and every integration
    // divides by it.
    sampleFreq = double(freq);

    // An accelerometer track without samples has no range to walk; the output track is still
    // closed properly, only empty.
    if (acc[0]->getNumberOfSamples() == 0) {
        outTrack->saveAndReleaseData();
        return;
    }
    const quint64 minSample = acc[0]->getMinSampleNumber();
    const quint64 maxSample = acc[0]->getMaxSampleNumber();

    QList<Track*> inputs = {acc[0], acc[1], acc[2], gyr[0], gyr[1], gyr[2]};
    if (useMag)
        inputs << mag[0] << mag[1] << mag[2];
    // At least 1, because a block of 0 would not move the loop forward.
    const quint64 block = qMax<quint64>(1, processingChunkSize);
    quint64 undone = 0;
    Track::SampleRun run;
    outTrack->prepareSampleRun(run);
    // A run is usable only if it takes four values per sample number, one for each quaternion
    // component; otherwise samples are added one at a time.
    const bool asRun = run.stride == 4;

    // Block by block, the inputs' chunks of the block pinned while it is
    // walked; the counters are 64-bit so that a range ending at the last
    // sample number ends.
    for (quint64 from = minSample; from <= maxSample; from += block) {
        // The last block is cut to the range: with samples 10 to 15 and a block of 4, the blocks
        // are 10 to 13 and 14 to 15.
        const quint64 to = qMin(maxSample, from + block - 1);
        // Paired with releaseData after the inner loop, which must name the same tracks and the
        // same range.
        requestData(inputs, quint32(from), quint32(to));
        for (quint64 n = from; n <= to; ++n) {
            const quint32 i = quint32(n);
            // The accelerometer's range sets the pace. A track with fewer samples repeats its last
            // value until its next sample comes.
            const double ax = leftNearest(acc[0], i);
            const double ay = leftNearest(acc[1], i);
            const double az = leftNearest(acc[2], i);
            // A stored value of 120 enters the filter as 2.0.
            const double gx = leftNearest(gyr[0], i) / kGyrScale;
            const double gy = leftNearest(gyr[1], i) / kGyrScale;
            const double gz = leftNearest(gyr[2], i) / kGyrScale;
            double mx = 0.0;
            double my = 0.0;
            double mz = 0.0;
            if (useMag) {
                mx = leftNearest(mag[0], i);
                my = leftNearest(mag[1], i);
                mz = leftNearest(mag[2], i);
            }
            // A step that leaves a non-finite state (a NaN or infinite input)
            // is undone, so that one bad sample does not spoil the rest.
            const double saved[7] = {q0, q1, q2, q3, integralFBx, integralFBy, integralFBz};
            const int stepAlgo = getAttribute(QStringLiteral("quatAlgo")).toInt();
            if (stepAlgo == QUAT_MADGWICK)
                MadgwickAHRSupdate(gx, gy, gz, ax, ay, az, mx, my, mz);
            else if (stepAlgo == QUAT_MAHONY)
                MahonyAHRSupdate(gx, gy, gz, ax, ay, az, mx, my, mz);
            else
                qCDebug(quDsp).noquote().nospace() << "should never happen!";
            // The integral terms are tested too: a NaN there would enter the rates of every later
            // Mahony step, even with a sound quaternion.
            if (!finite4(q0, q1, q2, q3) || !std::isfinite(integralFBx) || !std::isfinite(integralFBy)
                || !std::isfinite(integralFBz)) {
                q0 = saved[0];
                q1 = saved[1];
                q2 = saved[2];
                q3 = saved[3];
                integralFBx = saved[4];
                integralFBy = saved[5];
                integralFBz = saved[6];
                // The restored attitude is still written below, so the output has no gap: this
                // sample number repeats the previous orientation.
                ++undone;
            }
            if (asRun) {
                run.numbers.append(i);
                // The output negates the last two components, which describes the same rotation in
                // axes with y and z reversed: (0.5, 0.5, 0.5, 0.5) is stored as (0.5, 0.5, -0.5,
                // -0.5). Only the stored copy changes; the filter state must keep its own signs
                // for the next step.
                run.values.append(q0);
                run.values.append(q1);
                run.values.append(-q2);
                run.values.append(-q3);
            } else {
                outTrack->AddVectorSample(i, QList<double>{q0, q1, -q2, -q3});
            }
        }
        releaseData(inputs, quint32(from), quint32(to));
        if (asRun)
            outTrack->storeSampleRun(run);
        if (to == maxSample)
            break;
    }
    // Counted over the whole device and reported once, so a long stretch of bad input does not
    // flood the log.
    if (undone > 0)
        qCDebug(quDsp).noquote().nospace()
            << " QuaternionProcessor: " << undone << " filter steps with a non-finite result undone for device "
            << QString::number(device, 16);
    outTrack->saveAndReleaseData();
}

double QuaternionProcessor::invSqrt(double x)
{
    // An argument of 0 gives infinity, and 0 x infinity is NaN. That is why the acceleration, the
    // field and the gradient are tested for zero before they are normalised.
    return 1.0 / std::sqrt(x);
}

void QuaternionProcessor::applyGradient(double s0, double s1, double s2, double s3, double* qDot)
{
    const double squared = s0 * s0 + s1 * s1 + s2 * s2 + s3 * s3;
    // At rest in the start attitude the gradient is exactly 0: its
    // normalisation would be 0 x inf = NaN, and there is nothing to correct.
    if (squared == 0.0)
        return;
    const double recipNorm = invSqrt(squared);
    // Only the direction of the gradient counts, so the correction has length beta however large
    // the error is. A gradient of (0, 3, 4, 0) has the squared length 25 and takes 0.6 beta from
    // qDot[1] and 0.8 beta from qDot[2].
    qDot[0] -= beta * s0 * recipNorm;
    qDot[1] -= beta * s1 * recipNorm;
    qDot[2] -= beta * s2 * recipNorm;
    qDot[3] -= beta * s3 * recipNorm;
}

void QuaternionProcessor::integrateRate(const double* qDot)
{
    // One Euler step of length 1 / sampleFreq: at 100 Hz a rate of 0.5 adds 0.005. The result
    // drifts off unit length, so callers normalise right after.
    q0 += qDot[0] / sampleFreq;
    q1 += qDot[1] / sampleFreq;
    q2 += qDot[2] / sampleFreq;
    q3 += qDot[3] / sampleFreq;
}

void QuaternionProcessor::mahonyFeedback(double halfex, double halfey, double halfez, double* gx, double* gy,
                                         double* gz)
{
    // The integral includes the current error before it is applied. With the default gains at 100
    // Hz, an error of 0.01 adds 0.001 to the integral and 0.2 to the rate through the proportional
    // part.
    if (twoKi > 0.0) {
        integralFBx += twoKi * halfex / sampleFreq;
        integralFBy += twoKi * halfey / sampleFreq;
        integralFBz += twoKi * halfez / sampleFreq;
        *gx += integralFBx;
        *gy += integralFBy;
        *gz += integralFBz;
    } else {
        // With the integral gain off, the sum is cleared, so turning it on later does not bring
        // back an old correction.
        integralFBx = 0.0;
        integralFBy = 0.0;
        integralFBz = 0.0;
    }
    *gx += twoKp * halfex;
    *gy += twoKp * halfey;
    *gz += twoKp * halfez;
}

void QuaternionProcessor::mahonyIntegrate(double gx, double gy, double gz)
{
    // Half the rate times the step length, folded in once: at 100 Hz the factor is 0.005.
    gx *= 0.5 / sampleFreq;
    gy *= 0.5 / sampleFreq;
    gz *= 0.5 / sampleFreq;
    // The old values are needed after their members have been overwritten. q3 needs no copy
    // because it is updated last.
    const double qa = q0;
    const double qb = q1;
    const double qc = q2;
    q0 += -qb * gx - qc * gy - q3 * gz;
    q1 += qa * gx + qc * gz - q3 * gy;
    q2 += qa * gy - qb * gz + q3 * gx;
    q3 += qa * gz + qb * gy - qc * gx;
    normaliseQuaternion();
}

void QuaternionProcessor::normaliseQuaternion()
{
    // Brings the length back to 1 after a step: (1, 0.01, 0, 0) is scaled by about 0.99995. A
    // quaternion of all zeros or with a NaN comes out as NaN, which calcDeviceQuaternions detects
    // and undoes.
    const double recipNorm = invSqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    q0 *= recipNorm;
    q1 *= recipNorm;
    q2 *= recipNorm;
    q3 *= recipNorm;
}

void QuaternionProcessor::MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az,
                                             double mx, double my, double mz)
{
    // Also keeps a zero field away from the normalisation below. Without a field, the turn about
    // the vertical rests on the gyroscope alone.
    if (mx == 0.0 && my == 0.0 && mz == 0.0) {
        MadgwickAHRSupdateIMU(gx, gy, gz, ax, ay, az);
        return;
    }
    // Half the product of the attitude and the rate: from the identity, gx = 2 gives (0, 1, 0, 0).
    double qDot[4] = {0.5 * (-q1 * gx - q2 * gy - q3 * gz), 0.5 * (q0 * gx + q2 * gz - q3 * gy),
                      0.5 * (q0 * gy - q1 * gz + q3 * gx), 0.5 * (q0 * gz + q1 * gy - q2 * gx)};

    // With zero acceleration the step uses the gyroscope only. NaN is not equal to 0, so it passes
    // this test and makes the state NaN, which the caller undoes.
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        // Only directions are compared, so the accelerometer's raw unit does not matter: (0, 0, 2)
        // becomes (0, 0, 1).
        double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;
        recipNorm = invSqrt(mx * mx + my * my + mz * mz);
        mx *= recipNorm;
        my *= recipNorm;
        mz *= recipNorm;

        const double _2q0mx = 2.0 * q0 * mx;
        const double _2q0my = 2.0 * q0 * my;
        const double _2q0mz = 2.0 * q0 * mz;
        const double _2q1mx = 2.0 * q1 * mx;
        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _2q0q2 = 2.0 * q0 * q2;
        const double _2q2q3 = 2.0 * q2 * q3;
        const double q0q0 = q0 * q0;
        const double q0q1 = q0 * q1;
        const double q0q2 = q0 * q2;
        const double q0q3 = q0 * q3;
        const double q1q1 = q1 * q1;
        const double q1q2 = q1 * q2;
        const double q1q3 = q1 * q3;
        const double q2q2 = q2 * q2;
        const double q2q3 = q2 * q3;
        const double q3q3 = q3 * q3;

        // The earth's field in the sensor frame, as a reference direction.
        const double hx =
            mx * q0q0 - _2q0my * q3 + _2q0mz * q2 + mx * q1q1 + _2q1 * my * q2 + _2q1 * mz * q3 - mx * q2q2 - mx * q3q3;
        const double hy =
            _2q0mx * q3 + my * q0q0 - _2q0mz * q1 + _2q1mx * q2 - my * q1q1 + my * q2q2 + _2q2 * mz * q3 - my * q3q3;
        // Keeps only the length of the horizontal part, so the reference has no y component: hx =
        // 0.3 and hy = 0.4 give 0.5.
        const double _2bx = std::sqrt(hx * hx + hy * hy);
        const double _2bz =
            -_2q0mx * q2 + _2q0my * q1 + mz * q0q0 + _2q1mx * q3 - mz * q1q1 + _2q2 * my * q3 - mz * q2q2 + mz * q3q3;
        const double _4bx = 2.0 * _2bx;
        const double _4bz = 2.0 * _2bz;

        // Predicted minus measured gravity direction. From the identity, a measured (0.6, 0, 0.8)
        // gives (-0.6, 0, 0.2).
        const double fx = 2.0 * q1q3 - _2q0q2 - ax;
        const double fy = 2.0 * q0q1 + _2q2q3 - ay;
        const double fz = 1.0 - 2.0 * q1q1 - 2.0 * q2q2 - az;
        const double bx = _2bx * (0.5 - q2q2 - q3q3) + _2bz * (q1q3 - q0q2) - mx;
        const double by = _2bx * (q1q2 - q0q3) + _2bz * (q0q1 + q2q3) - my;
        const double bz = _2bx * (q0q2 + q1q3) + _2bz * (0.5 - q1q1 - q2q2) - mz;

        // Each sum weights the six differences by their derivatives with respect to one quaternion
        // component, with the reference field held fixed. A change to one of the differences needs
        // the matching change in all four sums.
        const double s0 = -_2q2 * fx + _2q1 * fy - _2bz * q2 * bx + (-_2bx * q3 + _2bz * q1) * by + _2bx * q2 * bz;
        const double s1 = _2q3 * fx + _2q0 * fy - 4.0 * q1 * fz + _2bz * q3 * bx + (_2bx * q2 + _2bz * q0) * by
                          + (_2bx * q3 - _4bz * q1) * bz;
        const double s2 = -_2q0 * fx + _2q3 * fy - 4.0 * q2 * fz + (-_4bx * q2 - _2bz * q0) * bx
                          + (_2bx * q1 + _2bz * q3) * by + (_2bx * q0 - _4bz * q2) * bz;
        const double s3 =
            _2q1 * fx + _2q2 * fy + (-_4bx * q3 + _2bz * q1) * bx + (-_2bx * q0 + _2bz * q2) * by + _2bx * q1 * bz;
        applyGradient(s0, s1, s2, s3, qDot);
    }
    // Outside the condition, so the gyroscope moves the attitude even when there was nothing to
    // correct it with.
    integrateRate(qDot);
    normaliseQuaternion();
}

void QuaternionProcessor::MadgwickAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az)
{
    double qDot[4] = {0.5 * (-q1 * gx - q2 * gy - q3 * gz), 0.5 * (q0 * gx + q2 * gz - q3 * gy),
                      0.5 * (q0 * gy - q1 * gz + q3 * gx), 0.5 * (q0 * gz + q1 * gy - q2 * gx)};

    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        const double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;

        const double _2q0 = 2.0 * q0;
        const double _2q1 = 2.0 * q1;
        const double _2q2 = 2.0 * q2;
        const double _2q3 = 2.0 * q3;
        const double _4q0 = 4.0 * q0;
        const double _4q1 = 4.0 * q1;
        const double _4q2 = 4.0 * q2;
        const double _8q1 = 8.0 * q1;
        const double _8q2 = 8.0 * q2;
        const double q0q0 = q0 * q0;
        const double q1q1 = q1 * q1;
        const double q2q2 = q2 * q2;
        const double q3q3 = q3 * q3;

        // The gravity terms of MadgwickAHRSupdate multiplied out, where the mixed products cancel.
        // From the identity, a measured (0.6, 0, 0.8) gives (0, 0, 1.2, 0), so applyGradient
        // lowers qDot[2] by beta.
        const double s0 = _4q0 * q2q2 + _2q2 * ax + _4q0 * q1q1 - _2q1 * ay;
        const double s1 =
            _4q1 * q3q3 - _2q3 * ax + 4.0 * q0q0 * q1 - _2q0 * ay - _4q1 + _8q1 * q1q1 + _8q1 * q2q2 + _4q1 * az;
        const double s2 =
            4.0 * q0q0 * q2 + _2q0 * ax + _4q2 * q3q3 - _2q3 * ay - _4q2 + _8q2 * q1q1 + _8q2 * q2q2 + _4q2 * az;
        const double s3 = 4.0 * q1q1 * q3 - _2q1 * ax + 4.0 * q2q2 * q3 - _2q2 * ay;
        applyGradient(s0, s1, s2, s3, qDot);
    }
    integrateRate(qDot);
    normaliseQuaternion();
}

void QuaternionProcessor::MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az, double mx,
                                           double my, double mz)
{
    if (mx == 0.0 && my == 0.0 && mz == 0.0) {
        MahonyAHRSupdateIMU(gx, gy, gz, ax, ay, az);
        return;
    }
    // With zero acceleration mahonyFeedback is skipped entirely: the integral terms neither grow
    // nor act on this step.
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;
        recipNorm = invSqrt(mx * mx + my * my + mz * mz);
        mx *= recipNorm;
        my *= recipNorm;
        mz *= recipNorm;

        const double q0q0 = q0 * q0;
        const double q0q1 = q0 * q1;
        const double q0q2 = q0 * q2;
        const double q0q3 = q0 * q3;
        const double q1q1 = q1 * q1;
        const double q1q2 = q1 * q2;
        const double q1q3 = q1 * q3;
        const double q2q2 = q2 * q2;
        const double q2q3 = q2 * q3;
        const double q3q3 = q3 * q3;

        // The measured field turned into the earth frame by the current attitude. From the
        // identity, (0.6, 0, 0.8) stays as it is and gives bx = 0.6 and bz = 0.8.
        const double hx = 2.0 * (mx * (0.5 - q2q2 - q3q3) + my * (q1q2 - q0q3) + mz * (q1q3 + q0q2));
        const double hy = 2.0 * (mx * (q1q2 + q0q3) + my * (0.5 - q1q1 - q3q3) + mz * (q2q3 - q0q1));
        const double bx = std::sqrt(hx * hx + hy * hy);
        const double bz = 2.0 * (mx * (q1q3 - q0q2) + my * (q2q3 + q0q1) + mz * (0.5 - q1q1 - q2q2));

        const double halfvx = q1q3 - q0q2;
        const double halfvy = q0q1 + q2q3;
        // Equals 0.5 - q1q1 - q2q2 only for a quaternion of length 1, one reason each step ends
        // with a normalisation.
        const double halfvz = q0q0 - 0.5 + q3q3;
        const double halfwx = bx * (0.5 - q2q2 - q3q3) + bz * (q1q3 - q0q2);
        const double halfwy = bx * (q1q2 - q0q3) + bz * (q0q1 + q2q3);
        const double halfwz = bx * (q0q2 + q1q3) + bz * (0.5 - q1q1 - q2q2);

        // Cross products of measured and predicted directions, gravity plus field. They vanish
        // when the directions agree, and otherwise give the axis to turn about.
        const double halfex = (ay * halfvz - az * halfvy) + (my * halfwz - mz * halfwy);
        const double halfey = (az * halfvx - ax * halfvz) + (mz * halfwx - mx * halfwz);
        const double halfez = (ax * halfvy - ay * halfvx) + (mx * halfwy - my * halfwx);

        mahonyFeedback(halfex, halfey, halfez, &gx, &gy, &gz);
    }
    mahonyIntegrate(gx, gy, gz);
}

void QuaternionProcessor::MahonyAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az)
{
    if (!(ax == 0.0 && ay == 0.0 && az == 0.0)) {
        const double recipNorm = invSqrt(ax * ax + ay * ay + az * az);
        ax *= recipNorm;
        ay *= recipNorm;
        az *= recipNorm;

        const double halfvx = q1 * q3 - q0 * q2;
        const double halfvy = q0 * q1 + q2 * q3;
        const double halfvz = q0 * q0 - 0.5 + q3 * q3;

        // From the identity, a measured (0.6, 0, 0.8) gives halfey = 0.6 x -0.5 = -0.3. With the
        // default gains, 100 Hz and an empty integral, the feedback adds -6.03 to gy, which turns
        // the attitude towards the measurement.
        const double halfex = ay * halfvz - az * halfvy;
        const double halfey = az * halfvx - ax * halfvz;
        const double halfez = ax * halfvy - ay * halfvx;

        mahonyFeedback(halfex, halfey, halfez, &gx, &gy, &gz);
    }
    mahonyIntegrate(gx, gy, gz);
}
