// Joint angles: the relative rotation of two sensors, each sensor's Euler
// angles and two absolute inclinations, from the Madgwick orientation
// tracks. Angle tracks are written sample by sample at the quaternions'
// sample numbers.
#include "DSP/CommonProcessor.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMatrix3x3>
#include <QQuaternion>

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
// Inclination at which absoluteXAngleFromquat changes from the y axis to the z axis as its source.
constexpr double kQuarterPi = 0.7853981633974483;

// Components 0..3 as (scalar, x, y, z), taken unchanged; false for a sample
// too short to hold a quaternion (it would be read past its end).
bool toQuaternion(const QList<double>& v, QQuaternion* q)
{
    if (v.size() < 4)
        return false;
    *q = QQuaternion(float(v.at(0)), float(v.at(1)), float(v.at(2)), float(v.at(3)));
    return true;
}

// Conjugate divided by the squared length, so it also inverts quaternions that are not of unit
// length: (2, 0, 0, 0) gives (0.5, 0, 0, 0). A quaternion of almost no length returns all zeros
// instead of dividing by zero.
QQuaternion inverseOf(const QQuaternion& a)
{
    const double w = a.scalar();
    const double x = a.x();
    const double y = a.y();
    const double z = a.z();
    const double n = w * w + x * x + y * y + z * z;
    if (std::fabs(n) <= 1e-12)
        return QQuaternion(0.0f, 0.0f, 0.0f, 0.0f);
    return QQuaternion(float(w / n), float(-x / n), float(-y / n), float(-z / n));
}

// The (sample number, vector) pairs of a track over a range, read under a
// request of that range.
QPair<QList<quint32>, QList<QList<double>>> vectorPairs(Track* track, quint32 min, quint32 max)
{
    track->requestData(min, max);
    auto pairs = track->getVectorSamplePairs(min, max);
    track->releaseData(min, max);
    return pairs;
}

// Logs once per call with the total, not per sample, and names the device by its serial in
// hexadecimal. The count is handed back unchanged.
int skippedWarning(int skipped, const char* operation, quint64 device)
{
    if (skipped > 0)
        qCDebug(quDsp).noquote().nospace()
            << " " << operation << ": " << skipped
            << " quaternion samples with fewer than four components skipped, device " << QString::number(device, 16);
    return skipped;
}

} // namespace

// Computes the rotation that leads from Sensor1's orientation to Sensor2's and stores its three
// angles, in radians, in the tracks of both sensors. Swapping the arguments inverts the rotation.
bool CommonProcessor::anglesBetweenSensors(quint64 Sensor1, quint64 Sensor2)
{
    const QString name = QStringLiteral("bool CommonProcessor::anglesBetweenSensors(quint64, quint64)");
    const unsigned long long OrientationTrackToUse = Track::DSP_QUAT_MADGWICK;
    bool found1 = false;
    bool found2 = false;
    const auto in1 = checkInputTracks(Sensor1, {OrientationTrackToUse}, name, &found1);
    const auto in2 = checkInputTracks(Sensor2, {OrientationTrackToUse}, name, &found2);
    // Tested before the output tracks are added and cleared, so a missing input leaves earlier
    // results as they were.
    if (!found1 || !found2) {
        qDebug().noquote().nospace() << " Not all Tracks found for anglesBetweenSensors!";
        return false;
    }
    const QList<unsigned long long> outIds = {Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL};
    const auto out1 = addOutputTracks(Sensor1, outIds, name, nullptr);
    // One sensor against itself: its outputs are built once, not replaced
    // under the first map's feet.
    const auto out2 = Sensor2 == Sensor1 ? out1 : addOutputTracks(Sensor2, outIds, name, nullptr);
    clearResultData(out1);
    clearResultData(out2);
    Track* quat1 = in1.value(OrientationTrackToUse);
    Track* quat2 = in2.value(OrientationTrackToUse);

    int skipped = 0;
    // The ranges come from the first sensor's chunks; samples of the second sensor outside them
    // have no partner and are not read.
    for (TrackChunk* chunk : quat1->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        const auto pairs1 = vectorPairs(quat1, min, max);
        const auto pairs2 = vectorPairs(quat2, min, max);
        // Paired by sample number: two sensors whose samples start at
        // different numbers are compared at the same instants.
        int k1 = 0;
        int k2 = 0;
        // Walks both ascending number lists like a merge and steps the one that is behind. With
        // 10, 11, 12 against 11, 12, 13 only 11 and 12 give a result.
        while (k1 < pairs1.first.size() && k2 < pairs2.first.size()) {
            const quint32 s1 = pairs1.first.at(k1);
            const quint32 s2 = pairs2.first.at(k2);
            if (s1 < s2) {
                ++k1;
                continue;
            }
            if (s2 < s1) {
                ++k2;
                continue;
            }
            QQuaternion a;
            QQuaternion b;
            const bool usable = toQuaternion(pairs1.second.at(k1), &a) && toQuaternion(pairs2.second.at(k2), &b);
            // Both positions move on before the usability test; otherwise the continue below would
            // meet the same pair for ever.
            ++k1;
            ++k2;
            if (!usable) {
                ++skipped;
                continue;
            }
            // The order matters, as quaternion products do not commute. Two equal orientations
            // give the identity and so three zero angles.
            const QQuaternion r = b * inverseOf(a);
            const QMatrix3x3 R = r.toRotationMatrix();
            // Splits the matrix into turns about x, y and z, in that order. The index matches
            // outIds, so the turn about x goes to pitch, about y to yaw and about z to roll.
            const double angles[3] = {std::atan2(double(R(2, 1)), double(R(2, 2))), std::asin(-double(R(2, 0))),
                                      std::atan2(double(R(1, 0)), double(R(0, 0)))};
            // Both sensors receive the same values. For one sensor against itself the two maps are
            // the same, and the break keeps the sample from being added twice.
            for (const auto* out : {&out1, &out2}) {
                for (int k = 0; k < 3; ++k)
                    if (Track* t = out->value(outIds.at(k)))
                        t->addScalarSample(s1, angles[k]);
                if (Sensor2 == Sensor1)
                    break;
            }
        }
    }
    skippedWarning(skipped, "anglesBetweenSensors", Sensor1);
    saveAndReleaseResultData(out1);
    if (Sensor2 != Sensor1)
        saveAndReleaseResultData(out2);
    return true;
}

// Stores the orientation of each sensor by itself, in degrees as QQuaternion returns them. It
// fills the same three tracks as anglesBetweenSensors and clears them first, so the later of the
// two calls decides what they hold.
void CommonProcessor::eulerAnglesFromQuat(QList<quint64> deviceSerials)
{
    const QString name = QStringLiteral("void CommonProcessor::eulerAnglesFromQuat(QList<quint64>)");
    for (const quint64 device : deviceSerials) {
        QMap<unsigned long long, Track*> outputs;
        QMap<unsigned long long, Track*> inputs;
        if (!openStepTracks(device, {Track::DSP_GONIO_PITCH, Track::DSP_GONIO_ROLL, Track::DSP_GONIO_YAW},
                            {Track::DSP_QUAT_MADGWICK}, name, &outputs, &inputs)) {
            qCDebug(quDsp).noquote().nospace() << " not all input tracks found for calcGonioMetry, aborting ";
            saveAndReleaseResultData(outputs);
            // A device without the orientation track is passed over; the remaining ones are still
            // computed.
            continue;
        }
        clearResultData(outputs);
        Track* quat = inputs.value(Track::DSP_QUAT_MADGWICK);
        Track* pitchTrack = outputs.value(Track::DSP_GONIO_PITCH);
        Track* yawTrack = outputs.value(Track::DSP_GONIO_YAW);
        Track* rollTrack = outputs.value(Track::DSP_GONIO_ROLL);
        int skipped = 0;
        for (TrackChunk* chunk : quat->getTrackChunks()) {
            const auto pairs = vectorPairs(quat, chunk->getMinSample(), chunk->getMaxSample());
            for (int i = 0; i < pairs.first.size(); ++i) {
                QQuaternion q;
                if (!toQuaternion(pairs.second.at(i), &q)) {
                    ++skipped;
                    continue;
                }
                float pitch = 0;
                float yaw = 0;
                float roll = 0;
                q.getEulerAngles(&pitch, &yaw, &roll);
                const quint32 s = pairs.first.at(i);
                if (pitchTrack)
                    pitchTrack->addScalarSample(s, double(pitch));
                if (yawTrack)
                    yawTrack->addScalarSample(s, double(yaw));
                if (rollTrack)
                    rollTrack->addScalarSample(s, double(roll));
            }
        }
        skippedWarning(skipped, "eulerAnglesFromQuat", device);
        saveAndReleaseResultData(outputs);
    }
}

// Writes the inclinations about x and y in degrees for each device that has an orientation track.
// A device without one is skipped and does not change the result, which is true in either case.
bool CommonProcessor::calcAbsoluteAngles(QList<quint64> deviceSerials)
{
    const QString name = QStringLiteral("bool CommonProcessor::calcAbsoluteAngles(QList<quint64>)");
    QueltoHelper* helper = QueltoHelper::getInstance();
    for (const quint64 device : deviceSerials) {
        QMap<unsigned long long, Track*> outputs;
        QMap<unsigned long long, Track*> inputs;
        if (!openStepTracks(device, {Track::DSP_GONIO_X, Track::DSP_GONIO_Y}, {Track::DSP_QUAT_MADGWICK}, name,
                            &outputs, &inputs)) {
            qCDebug(quDsp).noquote().nospace() << " not all input tracks found for calcGonioMetry, aborting ";
            continue;
        }
        clearResultData(outputs);
        Track* quat = inputs.value(Track::DSP_QUAT_MADGWICK);
        Track* xTrack = outputs.value(Track::DSP_GONIO_X);
        Track* yTrack = outputs.value(Track::DSP_GONIO_Y);
        int skipped = 0;
        for (TrackChunk* chunk : quat->getTrackChunks()) {
            const auto pairs = vectorPairs(quat, chunk->getMinSample(), chunk->getMaxSample());
            for (int i = 0; i < pairs.first.size(); ++i) {
                QQuaternion q;
                if (!toQuaternion(pairs.second.at(i), &q)) {
                    ++skipped;
                    continue;
                }
                const quint32 s = pairs.first.at(i);
                // The two angle methods return radians; the conversion happens only here, on the
                // way into the track.
                if (yTrack)
                    yTrack->addScalarSample(s, helper->rad2Deg(absoluteYAngleFromquat(q)));
                if (xTrack)
                    xTrack->addScalarSample(s, helper->rad2Deg(absoluteXAngleFromquat(q)));
            }
        }
        skippedWarning(skipped, "calcAbsoluteAngles", device);
        saveAndReleaseResultData(outputs);
    }
    return true;
}

// Measures the tilt about x from the inclination of the turned y axis against the horizontal plane
// and unfolds it to a full turn using the signs of the axes. A level sensor gives 180 degrees.
// Turned 30 degrees about x, it starts with 30, becomes 180 - 30 = 150 as z points up, then 210,
// and back to 150 as y points up; turned by -30 it stays at 210.
double CommonProcessor::absoluteXAngleFromquat(QQuaternion quat)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    const QVector3D unitAxisY(0.0f, 100.0f, 0.0f);
    const QVector3D unitAxisYRot = helper->rotateVectorByQuaternion(unitAxisY, quat);
    const QVector3D unitAxisYProj(unitAxisYRot.x(), unitAxisYRot.y(), 0.0f);
    const QVector3D unitAxisZ(0.0f, 0.0f, 100.0f);
    const QVector3D unitAxisZRot = helper->rotateVectorByQuaternion(unitAxisZ, quat);
    const QVector3D unitAxisZProj(unitAxisZRot.x(), unitAxisZRot.y(), 0.0f);
    const double alpha0 = helper->angleBetweenVectors(unitAxisYRot, unitAxisYProj);
    const double alpha1 = helper->angleBetweenVectors(unitAxisZProj, unitAxisZRot);
    // From 45 degrees on, the angle comes from the z axis, which is then the flatter one. For a
    // turn of 60 degrees about x, z is inclined by 30, and 90 - 30 gives the same 60.
    double a = alpha0 < kQuarterPi ? alpha0 : kHalfPi - alpha1;
    QVector3D quatAxisX;
    QVector3D quatAxisY;
    QVector3D quatAxisZ;
    quat.getAxes(&quatAxisX, &quatAxisY, &quatAxisZ);
    // An inclination alone cannot tell an upright sensor from an overturned one; the direction of
    // z decides between a and its supplement.
    if (quatAxisZ.z() > 0)
        a = kPi - a;
    double alpha2 = 2.0 * kPi - a;
    // The sign of the y axis' height picks the half turn, so tilts to opposite sides do not share
    // a value.
    if (quatAxisY.z() > 0)
        alpha2 = 2.0 * kPi - alpha2;
    return alpha2;
}

// Same idea as absoluteXAngleFromquat with the x axis alone. A level sensor gives 180 degrees;
// turned 30 degrees about y, the x axis dips, so 30 becomes 150 and then 360 - 150 = 210. Turned
// the other way it stays at 150.
double CommonProcessor::absoluteYAngleFromquat(QQuaternion quat)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    const QVector3D unitAxisX(100.0f, 0.0f, 0.0f);
    const QVector3D unitAxisXRot = helper->rotateVectorByQuaternion(unitAxisX, quat);
    const QVector3D unitAxisXProj(unitAxisXRot.x(), unitAxisXRot.y(), 0.0f);
    double a = helper->angleBetweenVectors(unitAxisXProj, unitAxisXRot);
    QVector3D quatAxisX;
    QVector3D quatAxisY;
    QVector3D quatAxisZ;
    quat.getAxes(&quatAxisX, &quatAxisY, &quatAxisZ);
    if (quatAxisZ.z() > 0)
        a = kPi - a;
    if (quatAxisX.z() < 0)
        a = 2.0 * kPi - a;
    return a;
}
