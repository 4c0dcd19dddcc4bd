// The common inertial-sensor processor: one operation per processor id.
#include "DSP/CommonProcessor.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QQuaternion>

#include <cmath>

namespace {

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// Must stay a full turn together with kSphereSliceDegrees: 20 slices of 18 degrees make 360.
// Changing one alone leaves a gap or overlaps the first slices.
constexpr int kSphereSlices = 20;
constexpr float kSphereSliceDegrees = 18.0f;
constexpr float kSphereRadius = 20.0f;
// Upper sample number of the stretch calcGyroCompensated averages to get each axis' offset.
constexpr unsigned int kGyroOffsetLast = 5000;

} // namespace

CommonProcessor::CommonProcessor() = default;

CommonProcessor::~CommonProcessor()
{
    qDebug().noquote().nospace() << " Destroy common Processor";
}

QString CommonProcessor::SetupIdentifier()
{
    return QStringLiteral("Common ");
}

QString CommonProcessor::AppIdentifier()
{
    return QStringLiteral("Common");
}

// The mutex is held for the whole run, so runs of this processor follow one another. An id that
// matches no operation computes nothing, yet the end is still signalled, so a waiting caller goes
// on.
void CommonProcessor::startProcessing()
{
    qCDebug(quProcessing).noquote().nospace() << "Try to lock Common processor";
    processingMutex.lock();
    qCDebug(quProcessing).noquote().nospace() << "Locked Common processor";
    if (!liveMode && currentMeasurement)
        currentMeasurement->loadMeasurementDataFromDisk();
    // A missing or non-numeric attribute converts to 0.
    const quint64 id = getAttribute(QStringLiteral("ProcessorId")).toULongLong();
    const QList<quint64> devices = getDevicesToProcess();

    // Joint angles need two devices at once, so this runs ahead of the per-device loop, which then
    // falls through to its default for this id.
    if (id == ProcessorController::KGonioMetry)
        calcGoniometry(devices);
    if (id == ProcessorController::KStrideLength)
        for (quint64 device : devices)
            calculateGCT(device);

    for (quint64 device : devices) {
        // The steps of a case run in the written order. The combined case adds no earth reference
        // before the compensation has run.
        switch (id) {
        case ProcessorController::KMagnetoCalibrationProcessor:
            magnetoMeterCalibration(device);
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            break;
        case ProcessorController::KMagnetoCompensationProcessor:
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            break;
        case ProcessorController::KMagnetoMagnitudeProcessor:
            calcVecMagMagnetometer(device, nullptr);
            break;
        case ProcessorController::KAccelerometerEarthReferenced:
            calcAccEarthReference(device, nullptr);
            break;
        case ProcessorController::KMagnetometerEarthReferenced:
            calcMagEarthReference(device, nullptr);
            break;
        case ProcessorController::KEarthReferencedAndCompensated:
            magnetoMeterCompensationDynamic(device);
            generateIdealMagnetoSphere(device);
            calcVecMagMagnetometer(device, nullptr);
            calcMagEarthReference(device, nullptr);
            calcAccEarthReference(device, nullptr);
            calcMagEarthAngle(device, nullptr);
            break;
        case ProcessorController::KCountTags:
            countTagTypes(device);
            break;
        case ProcessorController::KDecaSpeed:
            calculateSpeedDeca(device);
            break;
        case ProcessorController::KSprintsDetection:
            detectSprints(device);
            break;
        case ProcessorController::KGyroCompensatedProcessor:
            calcGyroCompensated(device);
            break;
        default:
            break;
        }
    }

    processingMutex.unlock();
    qCDebug(quProcessing).noquote().nospace() << "Unlocked Common processor";
    // Emitted after the unlock, so a directly connected slot may start this processor again
    // without blocking on its own lock.
    emit AllProcessingsDone(this);
}

// Takes the first two serials in list order, the first being the sensor the angles are measured
// from; further serials are not read. Fewer than two is no error: nothing is computed and the
// result is true.
bool CommonProcessor::calcGoniometry(QList<quint64> deviceSerials)
{
    if (deviceSerials.size() < 2)
        return true;
    anglesBetweenSensors(deviceSerials.at(0), deviceSerials.at(1));
    return true;
}

// Averages each raw axis over the first stretch of the recording and adds the negated mean to the
// whole axis. With a mean of 12, a raw 15 becomes 3.
bool CommonProcessor::calcGyroCompensated(quint64 deviceSerial)
{
    const QString name = QStringLiteral("bool CommonProcessor::calcGyroCompensated(quint64)");
    const QList<unsigned long long> outputIds = {Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    const QList<unsigned long long> inputIds = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                                Track::MPU9250_GYR_Z_RAW};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(deviceSerial, outputIds, inputIds, name, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " not all input tracks found for calcGonioMetry, aborting ";
        // Reported as a failure: nothing was written.
        return false;
    }
    clearResultData(outputs);
    // The three means are taken before an output is written, in the axis order shared by inputIds
    // and outputIds; the index k ties them together.
    double means[3];
    for (int k = 0; k < 3; ++k)
        means[k] = calcAverage(inputs.value(inputIds.at(k)), 0, kGyroOffsetLast);
    for (int k = 0; k < 3; ++k)
        if (Track* out = outputs.value(outputIds.at(k)))
            calcOffsettedTrack(inputs.value(inputIds.at(k)), out, -means[k]);
    return true;
}

// Writes input plus offset under the input's own sample numbers. The output is emptied before the
// input is read, so the two must be different tracks.
void CommonProcessor::calcOffsettedTrack(Track* input, Track* output, double offset)
{
    if (!input || !output)
        return;
    output->clearSamples();
    // Going chunk by chunk keeps the request on the data to one chunk's range at a time, instead
    // of the whole recording.
    for (TrackChunk* chunk : input->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        input->requestData(min, max);
        const auto pairs = input->getScalarSamplePairs(min, max);
        input->releaseData(min, max);
        for (int i = 0; i < pairs.first.size() && i < pairs.second.size(); ++i)
            output->addScalarSample(pairs.first.at(i), pairs.second.at(i) + offset);
    }
    output->saveAndReleaseData();
}

// Writes a reference sphere of radius 20 as 400 points, one sample per point. The vector (20, 0,
// 0) is turned about z by 18 * i degrees, then about x by 18 * j: j = 0, i = 5 gives (0, 20, 0),
// and j = 5, i = 5 gives (0, 0, 20), up to rounding.
void CommonProcessor::generateIdealMagnetoSphere(quint64 deviceSerial)
{
    qCDebug(quDsp).noquote().nospace() << " Start generateIdealMagnetoSphere for device: " << hex(deviceSerial);
    Track* out[3] = {buildOutputTrack(deviceSerial, Track::MAG_X_IDEAL),
                     buildOutputTrack(deviceSerial, Track::MAG_Y_IDEAL),
                     buildOutputTrack(deviceSerial, Track::MAG_Z_IDEAL)};
    for (int j = 0; j < kSphereSlices; ++j) {
        for (int i = 0; i < kSphereSlices; ++i) {
            const QQuaternion q = QQuaternion::fromEulerAngles(kSphereSliceDegrees * j, 0.0f, kSphereSliceDegrees * i);
            const QVector3D v = q.rotatedVector(QVector3D(kSphereRadius, 0.0f, 0.0f));
            // Numbers the points from 1 without gaps: j = 0, i = 0 is sample 1 and j = 19, i = 19
            // is 20 * 19 + 19 + 1 = 400. The three axis tracks share the number, which is what
            // makes them one point.
            const quint32 s = quint32(kSphereSlices * j + i + 1);
            for (int k = 0; k < 3; ++k)
                if (out[k])
                    out[k]->addScalarSample(s, double(v[k]));
        }
    }
    for (Track* t : out)
        if (t)
            t->saveAndReleaseData();
    qCDebug(quDsp).noquote().nospace() << " Done generateIdealMagnetoSphere for device: " << hex(deviceSerial);
}

QVector3D CommonProcessor::smallestDiff(QVector3D vec1, QVector3D vec2)
{
    QVector3D result;
    for (int k = 0; k < 3; ++k) {
        const float forward = vec2[k] - vec1[k];
        const float backward = vec1[k] - vec2[k];
        result[k] = std::fabs(backward) < std::fabs(forward) ? backward : forward;
    }
    return result;
}
