// Earth-frame magnetometer and acceleration, the magnetometer's earth angle
// and the running-speed estimate from the change of orientation.
#include "DSP/Processor.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QQuaternion>
#include <QVector3D>

namespace {

constexpr quint32 kAnyDistance = 0xffffffffu;
// Used for both the median and the moving average of the speed estimate.
constexpr unsigned short kSpeedFilterWindow = 11;

QString hex(unsigned long long serial)
{
    return QString::number(serial, 16);
}

// The two flags are discarded, so a caller cannot tell from the result whether a sample was found;
// orientationAt does check them.
double scalarAt(Track* track, quint32 s)
{
    bool exact = false;
    bool inexact = false;
    return track->getScalarSample(s, &exact, &inexact, kAnyDistance, Track::Left, nullptr);
}

// The device's fusion quaternion (w, x, y, z) turned into the frame the
// earth-referenced tracks use.
bool orientationAt(Track* quaternions, quint32 s, QQuaternion* q)
{
    bool exact = false;
    bool inexact = false;
    const QList<double> c = quaternions->getVectorSample(s, &exact, &inexact, kAnyDistance, QList<double>());
    // Neither flag set means no sample was found, and a usable quaternion needs four components.
    // On false, *q is untouched and the caller skips the sample. Otherwise the last two components
    // trade places and one changes sign: (0.5, 0.1, 0.2, 0.3) becomes (0.5, 0.1, -0.3, 0.2).
    if ((!exact && !inexact) || c.size() < 4)
        return false;
    *q = QQuaternion(float(c.at(0)), float(c.at(1)), float(-c.at(3)), float(c.at(2)));
    return true;
}

} // namespace

// The three inputs are read as vector (a, b, c) and rotated as the Part's
// frame mapping asks; shared by the magnetometer and acceleration forms.
static bool earthReference(Processor* p, unsigned long long deviceSerial, const QList<unsigned long long>& inputIds,
                           const QList<unsigned long long>& outputIds, const QString& createName,
                           const QString& checkName, QVector3D (*frame)(double, double, double))
{
    // A failed creation is only logged, because the write loop skips null outputs. Missing inputs
    // do end the step, but only after the output tracks have been requested.
    bool created = false;
    const auto outputs = p->addOutputTracks(deviceSerial, outputIds, createName, &created);
    qCDebug(quDsp).noquote().nospace() << "Created outputtracks: " << (created ? "true" : "false");
    bool found = false;
    const auto inputs = p->checkInputTracks(deviceSerial, inputIds, checkName, &found);
    if (!found)
        return false;
    // Position matters in the id lists: three axes in x, y, z order, then the quaternion track at
    // index 3. The outputs follow the same axis order, matching r[0] to r[2] below.
    Track* in[3] = {inputs.value(inputIds.at(0)), inputs.value(inputIds.at(1)), inputs.value(inputIds.at(2))};
    Track* quaternions = inputs.value(inputIds.at(3));
    Track* out[3] = {outputs.value(outputIds.at(0)), outputs.value(outputIds.at(1)), outputs.value(outputIds.at(2))};
    // The first axis sets the pace: its chunks give the ranges and its sample numbers become those
    // of the results. The other tracks are looked up at these numbers.
    for (TrackChunk* chunk : in[0]->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        // Each request is paired with a release of the same ids and range after the loop, so data
        // is asked for one chunk range at a time. The `continue` below stays inside the inner loop
        // and cannot skip the release.
        p->requestSourceData(deviceSerial, inputIds, min, max);
        for (quint32 s : in[0]->getSampleNumbers(min, max)) {
            QQuaternion q;
            if (!orientationAt(quaternions, s, &q))
                continue;
            // The reading is mapped into the frame first and rotated second. A magnetometer
            // reading (10, 20, 30) maps to (10, 30, -20); the stored quaternion (0.707, 0, 0,
            // 0.707) becomes (0.707, 0, -0.707, 0), a turn of -90 degrees about y, and the result
            // is about (20, 30, 10).
            const QVector3D r = q.rotatedVector(frame(scalarAt(in[0], s), scalarAt(in[1], s), scalarAt(in[2], s)));
            for (int k = 0; k < 3; ++k)
                if (out[k])
                    out[k]->addScalarSample(s, double(r[k]));
        }
        p->releaseSourceData(deviceSerial, inputIds, min, max);
    }
    p->saveAndReleaseResultData(outputs);
    // True means that the inputs were found, even if every sample was skipped for want of a
    // quaternion.
    return true;
}

// Takes its orientation from MPU9250_FUS_Q_DMP, unlike the acceleration form. The result tracks
// are the inputs of calcMagEarthAngle, so this step has to run first.
bool Processor::calcMagEarthReference(unsigned long long deviceSerial, Kit*)
{
    qCDebug(quDsp).noquote().nospace() << " Start calcMagEarthReference for device: " << hex(deviceSerial);
    const bool ok = earthReference(
        this, deviceSerial, {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::MPU9250_FUS_Q_DMP},
        {Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF}, "calcMagEarthReference",
        "calcMagEarthReference", [](double x, double y, double z) { return QVector3D(float(x), float(z), float(-y)); });
    if (ok)
        qCDebug(quDsp).noquote().nospace() << " Done calcMagEarthReference for device: " << hex(deviceSerial);
    return ok;
}

// Needs DSP_QUAT_MADGWICK, so that track must exist before this step. The frame mapping has the
// opposite sign of the magnetometer's in each component: (1, 2, 3) becomes (-1, -3, 2), where the
// other gives (1, 3, -2).
bool Processor::calcAccEarthReference(unsigned long long deviceSerial, Kit*)
{
    qCDebug(quDsp).noquote().nospace() << " Start calcAccEarthReference for device: " << hex(deviceSerial);
    const bool ok = earthReference(
        this, deviceSerial,
        {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW, Track::DSP_QUAT_MADGWICK},
        {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF}, "cal1cAccEarthReference",
        "calcAccEarthReference",
        [](double x, double y, double z) { return QVector3D(float(-x), float(-z), float(y)); });
    if (ok)
        qCDebug(quDsp).noquote().nospace() << " Done calcAccEarthReference for device: " << hex(deviceSerial);
    return ok;
}

// Stores a projection rather than degrees or radians: the dot product with the unit x axis leaves
// the negated earth x value, so (3, 4, 5) gives -3. All three earth tracks must still be present,
// or the step returns false.
bool Processor::calcMagEarthAngle(unsigned long long deviceSerial, Kit*)
{
    const QString name = QStringLiteral("bool Processor::calcMagEarthAngle(unsigned long long, Kit*)");
    qCDebug(quDsp).noquote().nospace() << " Start calcMagEarthAngle for device: " << hex(deviceSerial);
    const QList<unsigned long long> inputIds = {Track::MAG_X_EARTH_REF, Track::MAG_Y_EARTH_REF, Track::MAG_Z_EARTH_REF};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(deviceSerial, {Track::MAG_EARTH_ANGLE}, inputIds, name, &outputs, &inputs))
        return false;
    clearResultData(outputs);
    Track* x = inputs.value(Track::MAG_X_EARTH_REF);
    Track* y = inputs.value(Track::MAG_Y_EARTH_REF);
    Track* z = inputs.value(Track::MAG_Z_EARTH_REF);
    Track* angle = outputs.value(Track::MAG_EARTH_ANGLE);
    for (TrackChunk* chunk : x->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(deviceSerial, inputIds, min, max);
        for (quint32 s : x->getSampleNumbers(min, max)) {
            const QVector3D v(float(-scalarAt(x, s)), float(scalarAt(y, s)), float(scalarAt(z, s)));
            if (angle)
                angle->addScalarSample(s, double(QVector3D::dotProduct(QVector3D(1, 0, 0), v)));
        }
        releaseSourceData(deviceSerial, inputIds, min, max);
    }
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << "Done calcMagEarthAngle for device: " << hex(deviceSerial);
    return true;
}

// Turns a fixed vector of length 1000 by each orientation and takes the distance its tip moved
// since the previous usable sample. An unchanged orientation gives 0, a swing of the vector by 90
// degrees about 1414, and a half turn 2000, the maximum for unit quaternions. The raw track gets
// these distances, the other one their smoothed form.
bool Processor::calcRunningSpeedEstimation(unsigned long long deviceSerial, Kit*)
{
    const QString name = QStringLiteral("bool Processor::calcRunningSpeedEstimation(unsigned long long, Kit*)");
    qCDebug(quDsp).noquote().nospace() << " Start calcRunningSpeedEstimation for device: " << hex(deviceSerial);
    const QList<unsigned long long> inputIds = {Track::MPU9250_FUS_Q_DMP};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(deviceSerial, {Track::RUNNING_SPEED_ESTIMATION, Track::RUNNING_SPEED_ESTIMATION_RAW}, inputIds,
                        name, &outputs, &inputs))
        return false;
    clearResultData(outputs);
    Track* quaternions = inputs.value(Track::MPU9250_FUS_Q_DMP);
    Track* raw = outputs.value(Track::RUNNING_SPEED_ESTIMATION_RAW);
    Track* smooth = outputs.value(Track::RUNNING_SPEED_ESTIMATION);
    // Both lists grow together, one entry per usable sample, so equal indexes belong together.
    // They hold the series of the whole track until the filters run.
    QList<unsigned int> numbers;
    QList<double> values;
    const QVector3D up(0.0f, 0.0f, 1000.0f);
    // The reference point carries over from chunk to chunk: restarting it at
    // every chunk put a spurious step into the estimate at each chunk start.
    QVector3D previous = up;
    for (TrackChunk* chunk : quaternions->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(deviceSerial, inputIds, min, max);
        // The pairs are held in local lists, so the source data can be released before the loop
        // works on them.
        const auto pairs = quaternions->getVectorSamplePairs(min, max);
        releaseSourceData(deviceSerial, inputIds, min, max);
        for (int i = 0; i < pairs.first.size() && i < pairs.second.size(); ++i) {
            const QList<double>& c = pairs.second.at(i);
            // A skipped sample leaves `previous` alone, so the next distance spans the gap.
            if (c.size() < 4)
                continue;
            // The components are used in stored order here, without the swap and sign change of
            // orientationAt.
            const QQuaternion q(float(c.at(0)), float(c.at(1)), float(c.at(2)), float(c.at(3)));
            const QVector3D p = q.rotatedVector(up);
            const double value = double(p.distanceToPoint(previous));
            numbers << pairs.first.at(i);
            values << value;
            if (raw)
                raw->addScalarSample(pairs.first.at(i), value);
            // Has to follow the distance calculation; set earlier, it would make each value 0.
            previous = p;
        }
    }
    // Filtering once over the whole series writes the same final track as
    // re-filtering after every chunk, in time linear in the chunk count.
    const auto medians = median(values, numbers, kSpeedFilterWindow);
    // The filters take values before sample numbers but return numbers first, hence .second ahead
    // of .first. The median goes first so that single spikes are removed before averaging could
    // spread them over their neighbours.
    const auto averaged = movingAverage(medians.second, medians.first, kSpeedFilterWindow);
    for (int i = 0; i < averaged.first.size() && i < averaged.second.size() && smooth; ++i)
        smooth->addScalarSample(averaged.first.at(i), averaged.second.at(i));
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done calcRunningSpeedEstimation for device: " << hex(deviceSerial);
    return true;
}
