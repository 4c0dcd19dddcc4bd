// The kernel bridge: array utilities and the magnetometer operations.
#include "DSP/KernelProcessor.h"

#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "Log/LoggingCategories.h"
#include "QueltoFactory.h"
#include "QueltoHelper.h"

#include <QDateTime>

#include <cmath>
#include <memory>

namespace {

// Sample numbers, not counts: the calibration reads this part of the track and ignores the rest.
constexpr quint32 kCalibrationWindowFirst = 20000;
constexpr quint32 kCalibrationWindowLast = 43000;
// 30 seconds at 100 Hz, as the error message says: 30 * 100 = 3000. A change here has to be
// carried into that text.
constexpr int kCalibrationMinSamples = 3000;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

// Used before reading any kernel result, so that loops stay within the buffer. Extents 3 and 5
// give 15, or 10 if only 10 elements are allocated; a null record or one without dimensions gives
// 0.
int KernelProcessor::extentOf(const emxArray_real_T* a)
{
    if (a == nullptr || a->size == nullptr || a->numDimensions < 1)
        return 0;
    qint64 count = 1;
    // A negative extent counts as 0 and so makes the whole array empty, instead of two negative
    // ones giving a positive product.
    for (int i = 0; i < a->numDimensions; ++i)
        count *= qMax(0, a->size[i]);
    // The allocated size is the upper limit even if the extents claim more; the cap at INT_MAX
    // keeps the cast to int exact.
    return int(qMin<qint64>(count, qMin<qint64>(a->allocatedSize, INT_MAX)));
}

KernelProcessor::KernelProcessor()
    : Processor(4)
{
}

KernelProcessor::~KernelProcessor() = default;

// ---- array utilities -----------------------------------------------------------

void KernelProcessor::emxInit_real_T(emxArray_real_T** pEmxArray, int numDimensions)
{
    emxInitArray_real_T(pEmxArray, numDimensions);
}

// Builds a zeroed array whose extents are taken from size, which must hold numDimensions entries.
// The caller has to destroy it.
emxArray_real_T* KernelProcessor::createKernelDoubleArray(int numDimensions, const int* size)
{
    emxArray_real_T* record = nullptr;
    emxInitArray_real_T(&record, numDimensions < 0 ? 0 : numDimensions);
    qint64 count = 1;
    for (int i = 0; i < numDimensions; ++i) {
        // The corrected extent is both stored and multiplied, so the record never shows a negative
        // size next to an empty buffer.
        const int extent = size[i] < 0 ? 0 : size[i];
        record->size[i] = extent;
        count *= extent;
    }
    // An array too large for the int32 element count gets no elements. Its extents stay as asked
    // for, but extentOf returns 0 for it because it also looks at allocatedSize.
    if (count > INT_MAX)
        count = 0;
    // One element for a rank of 0 or less, as the product of no extents.
    record->data = static_cast<double*>(kernel_detail::allocateZeroed(count, sizeof(double)));
    record->allocatedSize = int32_T(count);
    // Marks the data buffer as owned by the record, so that the kernels' destroy functions free it
    // along with the record.
    record->canFreeData = 1U;
    return record;
}

double KernelProcessor::argInit_real_T()
{
    return 0.0;
}

void KernelProcessor::argInit_3x1_real_T(double result[3])
{
    for (int i = 0; i < 3; ++i)
        result[i] = argInit_real_T();
}

// Fills in the column-major order the kernels use: row 1 of column 2 is element 1 + 3 * 2 = 7.
void KernelProcessor::argInit_3x3_real_T(double result[9])
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            result[row + 3 * column] = argInit_real_T();
}

// Makes a one-dimensional array of n zeros; a negative n gives an empty one.
emxArray_real_T* KernelProcessor::initKernelDoubleArray(int n)
{
    const int size[1] = {n};
    emxArray_real_T* record = createKernelDoubleArray(1, size);
    // Bounded by what was really allocated and not by n, which may be negative.
    for (int i = 0; i < extentOf(record); ++i)
        record->data[i] = argInit_real_T();
    return record;
}

// Sample numbers go into the kernels as doubles without loss, since a double holds every 32-bit
// integer exactly. The list must not be null.
emxArray_real_T* KernelProcessor::fillKernelArrayWithSamples(const QList<quint32>* samples)
{
    emxArray_real_T* record = initKernelDoubleArray(samples->size());
    for (int i = 0; i < samples->size(); ++i)
        record->data[i] = double(samples->at(i));
    return record;
}

emxArray_real_T* KernelProcessor::fillKernelArrayWithSamples(const QList<double>* samples)
{
    emxArray_real_T* record = initKernelDoubleArray(samples->size());
    for (int i = 0; i < samples->size(); ++i)
        record->data[i] = samples->at(i);
    return record;
}

// Takes the list by value so that a temporary can be passed. Its address is used only during the
// call, as the elements are copied into the new array.
emxArray_real_T* KernelProcessor::fillKernelArrayWithSamplesNew(QList<quint32> samples)
{
    return fillKernelArrayWithSamples(&samples);
}

emxArray_real_T* KernelProcessor::fillKernelArrayWithSamplesNew(QList<double> samples)
{
    return fillKernelArrayWithSamples(&samples);
}

emxArray_real_T* KernelProcessor::fillKernelArrayFromTrack(const QMap<unsigned long long, Track*>& sourceTracks,
                                                           unsigned long long deviceSerial, quint64 trackId,
                                                           quint32 minSample, quint32 maxSample, bool returnT)
{
    // A track missing from the map gives an empty array and not null, so the result can go to a
    // kernel and be destroyed like any other. Nothing is released in that case.
    Track* track = sourceTracks.value(trackId, nullptr);
    if (track == nullptr)
        return initKernelDoubleArray(0);
    const auto pairs = track->getScalarSamplePairs(minSample, maxSample);
    emxArray_real_T* result = returnT ? fillKernelArrayWithSamplesNew(pairs.first)
                                      : fillKernelArrayWithSamplesNew(pairs.second);
    // Comes after the samples have been copied into the array, which no longer depends on the
    // track's loaded data.
    releaseSourceData(deviceSerial, {trackId}, minSample, maxSample);
    return result;
}

// ---- magnetometer -----------------------------------------------------------------

bool KernelProcessor::magnetoMeterCalibration(quint64 DeviceSerial)
{
    // Fits an ellipsoid to the raw magnetometer values of a fixed window and saves it as a
    // calibration record of the device. Returns true only if the record was saved; missing tracks,
    // too little data and an unusable fit all end without a new record.
    TrackList* list = deviceTrackList(DeviceSerial);
    Track* x = list ? list->getTrackById(Track::MPU9250_MAG_X_RAW) : nullptr;
    Track* y = list ? list->getTrackById(Track::MPU9250_MAG_Y_RAW) : nullptr;
    Track* z = list ? list->getTrackById(Track::MPU9250_MAG_Z_RAW) : nullptr;
    if (!x || !y || !z) {
        qCDebug(quDsp).noquote().nospace() << " input track of magnetoMeterCalibration not found, aborting.";
        return false;
    }
    if (x->getNumberOfSamples() == 0) {
        qCDebug(quDsp).noquote().nospace() << " input track of magnetoMeterCalibration empty, aborting.";
        return false;
    }
    // Every way out from here has to pass magnetometerCalibration_terminate: the tooFew helper
    // calls it for the early returns, the main path right after the kernel.
    magnetometerCalibration_initialize();
    const auto tooFew = [] {
        qCCritical(quDsp).noquote().nospace()
            << " we need at least 30 seconds of data at 100Hz for the magnetometer calibration";
        magnetometerCalibration_terminate();
        return false;
    };
    // Looks at the whole track first, so that a short one is turned down before any data is
    // requested. The count inside the window is checked again after reading: samples 0 to 21999
    // pass here with 22000 but leave only 2000 in the window.
    if (x->getNumberOfSamples() < quint64(kCalibrationMinSamples))
        return tooFew();

    QList<double> values[3];
    Track* axes[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis is requested, read and released on its own; the lists in values keep the
        // samples after the release.
        axes[axis]->requestData(kCalibrationWindowFirst, kCalibrationWindowLast);
        values[axis] = axes[axis]->getScalarSamplePairs(kCalibrationWindowFirst, kCalibrationWindowLast).second;
        axes[axis]->releaseData(kCalibrationWindowFirst, kCalibrationWindowLast);
    }
    // The fit of a window with too few samples is meaningless; storing it
    // would make it the device's newest calibration.
    if (values[0].size() < kCalibrationMinSamples)
        return tooFew();

    emxArray_real_T* ax = fillKernelArrayWithSamplesNew(values[0]);
    emxArray_real_T* ay = fillKernelArrayWithSamplesNew(values[1]);
    emxArray_real_T* az = fillKernelArrayWithSamplesNew(values[2]);
    // Starts out as zeros, so radii the kernel leaves untouched fail the check below instead of
    // being stored as random numbers.
    CalibrationDataMatrix::calibrationMatrixElipsoid fit{};
    magnetometerCalibration(ax, ay, az, fit.e_center, fit.e_radii, fit.e_eigenvecs, fit.e_algebraic);
    magnetometerCalibration_terminate();
    emxDestroyArray_real_T(ax);
    emxDestroyArray_real_T(ay);
    emxDestroyArray_real_T(az);

    // All three radii have to be finite and not zero. One bad axis is enough to reject the fit:
    // 48, 0 and 51 are refused, as is any set with a NaN.
    bool sound = true;
    for (double radius : fit.e_radii)
        sound = sound && std::isfinite(radius) && radius != 0.0;
    if (!sound) {
        // The previous record stays the device's newest.
        qCCritical(quDsp).noquote().nospace() << " calibration went wrong...";
        return false;
    }
    // The record is tied to the current measurement, which must therefore be set when a
    // calibration runs.
    std::unique_ptr<CalibrationDataMatrix> record(
        new CalibrationDataMatrix(currentMeasurement->getMeasurementID(), DeviceSerial, fit));
    record->debugPrint();
    const bool saved = record->saveToDisk();
    if (!saved)
        qCWarning(quDsp).noquote().nospace() << " calibration of device " << hex(DeviceSerial) << " not saved";
    return saved;
}

// Compensates the raw magnetometer axes without a stored calibration, unlike
// magnetoMeterCompensation. Both write the same three MAG_*_COMP tracks.
bool KernelProcessor::magnetoMeterCompensationDynamic(quint64 DeviceSerial)
{
    const QString caller = QStringLiteral("bool KernelProcessor::magnetoMeterCompensationDynamic(quint64)");
    qCDebug(quDsp).noquote().nospace() << " Start magnetoMeterCompensationDynamic for device: " << hex(DeviceSerial);
    const QList<unsigned long long> outputIds = {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
    const QList<unsigned long long> inputIds = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW,
                                                Track::MPU9250_MAG_Z_RAW};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    bool created = false;
    if (!openStepTracks(DeviceSerial, outputIds, inputIds, caller, &outputs, &inputs, &created)) {
        qCDebug(quDsp).noquote().nospace() << " aborted Football processing for device " << hex(DeviceSerial);
        return false;
    }
    // Stricter than the other operations because the write loop below uses the three output
    // pointers without checking them.
    if (!created || outputs.size() != outputIds.size()) {
        // Results would have nowhere to go.
        qCWarning(quDsp).noquote().nospace() << " output tracks of magnetoMeterCompensationDynamic missing for device "
                                             << hex(DeviceSerial) << ", aborting.";
        return false;
    }
    clearResultData(outputs);
    Track* out[3] = {outputs.value(Track::MAG_X_COMP), outputs.value(Track::MAG_Y_COMP),
                     outputs.value(Track::MAG_Z_COMP)};
    emxArray_real_T* result[3] = {nullptr, nullptr, nullptr};
    // Taken by reference because the init function stores the new array in the pointer itself. The
    // three arrays then serve all chunks and are destroyed after the loop.
    for (auto& r : result)
        InitArray_real_TdynamicMagCompensation(&r, 1);

    Track* x = inputs.value(Track::MPU9250_MAG_X_RAW);
    // The X axis sets the chunk limits, and Y and Z are read over the same range.
    for (TrackChunk* chunk : x->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(DeviceSerial, inputIds, min, max);
        const auto xs = x->getScalarSamplePairs(min, max);
        const auto ys = inputs.value(Track::MPU9250_MAG_Y_RAW)->getScalarSamplePairs(min, max);
        const auto zs = inputs.value(Track::MPU9250_MAG_Z_RAW)->getScalarSamplePairs(min, max);
        releaseSourceData(DeviceSerial, inputIds, min, max);
        emxArray_real_T* ax = fillKernelArrayWithSamplesNew(xs.second);
        emxArray_real_T* ay = fillKernelArrayWithSamplesNew(ys.second);
        emxArray_real_T* az = fillKernelArrayWithSamplesNew(zs.second);
        dynamicMagCompensation(ax, ay, az, result[0], result[1], result[2]);
        // The kernel returns nothing for axes of unequal lengths: write only
        // what it returned.
        const int n = qMin(xs.first.size(), qMin(extentOf(result[0]), qMin(extentOf(result[1]), extentOf(result[2]))));
        // An empty result for a chunk with samples is only reported. The loop goes on, and the
        // operation still returns true.
        if (n == 0 && !xs.first.isEmpty())
            qCWarning(quDsp).noquote().nospace() << " magnetometer compensation of device " << hex(DeviceSerial)
                                                 << " returned no samples for chunk " << min << " .. " << max;
        // All three axes are stored under the sample numbers of X, so entry i of each result has
        // to belong to entry i of the X samples.
        for (int i = 0; i < n; ++i)
            for (int axis = 0; axis < 3; ++axis)
                out[axis]->addScalarSample(xs.first.at(i), result[axis]->data[i]);
        DestroyArray_real_TdynamicMagCompensation(ax);
        DestroyArray_real_TdynamicMagCompensation(ay);
        DestroyArray_real_TdynamicMagCompensation(az);
    }
    for (auto* r : result)
        DestroyArray_real_TdynamicMagCompensation(r);
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " Done magnetoMeterCompensation for device: " << hex(DeviceSerial);
    return true;
}

// Applies the device's latest stored ellipsoid to the raw axes, so it depends on a calibration
// saved before. It opens, requests and saves its tracks itself instead of going through
// openStepTracks.
bool KernelProcessor::magnetoMeterCompensation(quint64 DeviceSerial)
{
    qCDebug(quDsp).noquote().nospace() << " Start magnetoMeterCompensation for device: " << hex(DeviceSerial);
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> record(
        QueltoHelper::getInstance()->getLatestCalibration(DeviceSerial, &date));
    // Both are needed: the date has to be valid and the record has to exist. The unique_ptr frees
    // the record on every return.
    if (!date.isValid() || !record) {
        qCDebug(quDsp).noquote().nospace() << " device " << hex(DeviceSerial) << " has no valid calibration, aborting.";
        return false;
    }
    record->debugPrint();
    TrackList* list = deviceTrackList(DeviceSerial);
    Track* in[3] = {list ? list->getTrackById(Track::MPU9250_MAG_X_RAW) : nullptr,
                    list ? list->getTrackById(Track::MPU9250_MAG_Y_RAW) : nullptr,
                    list ? list->getTrackById(Track::MPU9250_MAG_Z_RAW) : nullptr};
    if (!in[0] || !in[1] || !in[2]) {
        qCDebug(quDsp).noquote().nospace() << " input track of magnetoMeterCompensation not found, aborting.";
        return false;
    }
    // Checked before the output tracks are built and cleared, so a run without input leaves
    // earlier results as they were.
    if (in[0]->getNumberOfSamples() == 0) {
        qCDebug(quDsp).noquote().nospace() << " input track of magnetoMeterCompensation empty, aborting.";
        return false;
    }
    // A missing output is tolerated here: each use checks its own pointer, and the other axes are
    // still written.
    Track* out[3] = {buildOutputTrack(DeviceSerial, Track::MAG_X_COMP),
                     buildOutputTrack(DeviceSerial, Track::MAG_Y_COMP),
                     buildOutputTrack(DeviceSerial, Track::MAG_Z_COMP)};
    for (Track* t : out)
        if (t)
            t->clearSamples();
    // Paired with the terminate call at the end. There is no return in between, and one added
    // later would have to terminate and destroy the result arrays first.
    compensateMagnetoMeter_initialize();
    double center[3];
    double radii[3];
    double eigenVecs[9];
    // The calibration is copied out once and stays the same for all chunks: three values each for
    // center and radii, nine for the eigenvectors.
    record->getCenter(center);
    record->getRadii(radii);
    record->getEigenVecs(eigenVecs);
    emxArray_real_T* result[3] = {nullptr, nullptr, nullptr};
    // Two dimensions here, against one in the dynamic variant. The reading code doesn't mind,
    // since extentOf multiplies the extents: 1 by 500 and 500 by 1 both give 500.
    for (auto& r : result)
        InitArray_real_TcompensateMagnetoMeter(&r, 2);

    in[0]->getChunkListMutex()->lock();
    in[0]->getChunkListMutex()->unlock();
    for (TrackChunk* chunk : in[0]->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        QList<quint32> numbers;
        emxArray_real_T* axes[3];
        for (int axis = 0; axis < 3; ++axis) {
            in[axis]->requestData(min, max);
            const auto pairs = in[axis]->getScalarSamplePairs(min, max);
            // The sample numbers come from X alone and are used for all three outputs.
            if (axis == 0)
                numbers = pairs.first;
            axes[axis] = fillKernelArrayWithSamplesNew(pairs.second);
            in[axis]->releaseData(min, max);
        }
        compensateMagnetoMeter(axes[0], axes[1], axes[2], center, radii, eigenVecs, result[0], result[1], result[2]);
        // The shortest list decides: 500 sample numbers with results of 500, 500 and 480 values
        // give 480 samples per axis, so no axis is written beyond the others.
        const int n = qMin(numbers.size(), qMin(extentOf(result[0]), qMin(extentOf(result[1]), extentOf(result[2]))));
        if (n == 0 && !numbers.isEmpty())
            qCWarning(quDsp).noquote().nospace() << " magnetometer compensation of device " << hex(DeviceSerial)
                                                 << " returned no samples for chunk " << min << " .. " << max;
        for (int i = 0; i < n; ++i)
            for (int axis = 0; axis < 3; ++axis)
                if (out[axis])
                    out[axis]->addScalarSample(numbers.at(i), result[axis]->data[i]);
        // The input arrays are new for each chunk, while the results are kept for the next call
        // and destroyed after the loop.
        for (auto* a : axes)
            DestroyArray_real_TcompensateMagnetoMeter(a);
    }
    // Saved once after the last chunk, when the outputs are complete.
    for (Track* t : out)
        if (t)
            t->saveAndReleaseData();
    for (auto* r : result)
        DestroyArray_real_TcompensateMagnetoMeter(r);
    compensateMagnetoMeter_terminate();
    qCDebug(quDsp).noquote().nospace() << " Done magnetoMeterCompensation for device: " << hex(DeviceSerial);
    return true;
}
