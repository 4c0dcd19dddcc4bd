#include "DSP/Kernels/Cycling/CorrectCadence.h"

#include "DSP/Kernels/Common/KernelCommon.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
int32_T numel(const emxArray_real_T* a)
{
    const std::int64_t n = kernel_detail::elementCount(a->size, a->numDimensions);
    return n > 0 ? static_cast<int32_T>(n > INT32_MAX ? INT32_MAX : n) : 0;
}

// Makes an output a rank-1 record of n elements.
void resizeVector(emxArray_real_T* a, int32_T n)
{
    emxResize(a, 1, &n);
}

void copyVector(emxArray_real_T* to, const emxArray_real_T* from)
{
    const int32_T n = numel(from);
    resizeVector(to, n);
    std::copy(from->data, from->data + n, to->data);
}

// Removes the events whose period is 0 from both lists of a pick-up.
void removeZeroPeriods(emxArray_real_T* times, emxArray_real_T* periods)
{
    const int32_T n = numel(periods);
    c_Array_boolean_TCorrectCadence* invalidmagPeriodIndex = nullptr;
    emxInit_boolean_T(&invalidmagPeriodIndex, 1);
    emxResize(invalidmagPeriodIndex, 1, &n);
    for (int32_T i = 0; i < n; ++i)
        invalidmagPeriodIndex->data[i] = periods->data[i] == 0.0;
    nullAssignment(periods, invalidmagPeriodIndex);
    nullAssignment(times, invalidmagPeriodIndex);
    emxFree_boolean_T(&invalidmagPeriodIndex);
}

// Magnet cadence in rpm from periods in ms.
std::vector<real_T> magnetCadence(const emxArray_real_T* periods)
{
    const int32_T n = numel(periods);
    std::vector<real_T> cadence(static_cast<size_t>(n));
    for (int32_T i = 0; i < n; ++i)
        cadence[i] = (1000.0 / periods->data[i]) * 60.0;
    return cadence;
}

struct Row
{
    real_T time;
    real_T value;
};

// Whether row a may stay before row b: ascending by column, NaN last; equal
// values (or two NaN) defer to the next column.
bool sortLE(const Row& a, const Row& b)
{
    const real_T va[2] = {a.time, a.value};
    const real_T vb[2] = {b.time, b.value};
    for (int k = 0; k < 2; ++k) {
        if (va[k] == vb[k] || (std::isnan(va[k]) && std::isnan(vb[k])))
            continue;
        return vb[k] >= va[k] || std::isnan(vb[k]);
    }
    return true;
}

// Stable ascending row sort; rows equal in both columns keep their order.
void sortrows(std::vector<Row>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return !sortLE(b, a); });
}

// Linear interpolation of the sorted rows (at least two) at each query;
// NaN outside [first time, last time].
std::vector<real_T> interp1(const std::vector<Row>& rows, const real_T* queries, int32_T nQueries)
{
    std::vector<real_T> out(static_cast<size_t>(nQueries), rtNaN);
    const int32_T nRows = static_cast<int32_T>(rows.size());
    for (const Row& row : rows) {
        if (std::isnan(row.time))
            return out;
    }
    const real_T firstTime = rows.front().time;
    const real_T lastTime = rows.back().time;
    for (int32_T j = 0; j < nQueries; ++j) {
        const real_T q = queries[j];
        if (std::isnan(q) || q < firstTime || q > lastTime)
            continue;
        int32_T low = 0;
        int32_T high = nRows - 1;
        while (low + 1 < high) {
            const int32_T mid = (low + high) / 2;
            if (q >= rows[mid].time)
                low = mid;
            else
                high = mid;
        }
        const real_T lowTime = rows[low].time;
        const real_T width = rows[low + 1].time - lowTime;
        // Two events at one time: the lower row's value stands.
        const real_T r = width == 0.0 ? 0.0 : (q - lowTime) / width;
        const real_T lowValue = rows[low].value;
        const real_T highValue = rows[low + 1].value;
        if (r == 0.0)
            out[j] = lowValue;
        else if (r == 1.0)
            out[j] = highValue;
        else if (lowValue == highValue)
            out[j] = lowValue;
        else
            out[j] = highValue * r + lowValue * (1.0 - r);
    }
    return out;
}

// One correction pass: each interval between two events of a pick-up whose
// mean cadence agrees with the magnet reference within 20 % is scaled onto it.
// Positions count from the first cadence time, so times need not be
// multiples of the spacing; intervals are clipped to the cadence.
void correctionPass(const emxArray_real_T* times, const std::vector<real_T>& magCad, real_T firstCadTime,
                    real_T downSamplingGyro, const emxArray_real_T* cad, emxArray_real_T* cadCorrect)
{
    const int32_T nCad = numel(cad);
    const int32_T nEvents = std::min(numel(times), static_cast<int32_T>(magCad.size()));
    for (int32_T i = 0; i + 1 < nEvents; ++i) {
        const real_T startIndex = std::floor((times->data[i] - firstCadTime) / downSamplingGyro) + 1.0;
        const real_T endIndex = std::floor((times->data[i + 1] - firstCadTime) / downSamplingGyro) + 1.0;
        // NaN positions and empty ranges have a NaN mean: no correction.
        if (!(startIndex <= endIndex))
            continue;
        if (endIndex < 1.0 || startIndex > static_cast<real_T>(nCad))
            continue;
        const int32_T first = static_cast<int32_T>(std::max(startIndex, 1.0)) - 1;
        const int32_T last = static_cast<int32_T>(std::min(endIndex, static_cast<real_T>(nCad))) - 1;

        real_T sum = 0.0;
        for (int32_T k = first; k <= last; ++k)
            sum += cad->data[k];
        const real_T meanCadMag = sum / static_cast<real_T>(last - first + 1);
        const real_T reference = (magCad[i] + magCad[i + 1]) * 0.5;
        const real_T correctionCactor = meanCadMag / reference;
        if (meanCadMag > 80.0 && std::fabs(1.0 - correctionCactor) < 0.2 && correctionCactor > 0.0) {
            for (int32_T k = first; k <= last; ++k)
                cadCorrect->data[k] = cad->data[k] / correctionCactor;
        }
    }
}
} // namespace

void CorrectCadence(const Array_real_TCorrectCadence* tCad, Array_real_TCorrectCadence* cad,
                    Array_real_TCorrectCadence* tmagPeriod1, Array_real_TCorrectCadence* magPeriod1,
                    Array_real_TCorrectCadence* tmagPeriod2, Array_real_TCorrectCadence* magPeriod2,
                    Array_real_TCorrectCadence* tCadCorrect, Array_real_TCorrectCadence* cadCorrect,
                    Array_real_TCorrectCadence* magInterpol)
{
    const int32_T nT = numel(tCad);
    const int32_T nCad = numel(cad);
    const real_T downSamplingGyro = nT >= 2 ? tCad->data[1] - tCad->data[0] : rtNaN;
    // Without a usable time grid nothing can be placed on it.
    if (nT < 2 || nCad < 2 || !std::isfinite(downSamplingGyro) || !(downSamplingGyro > 0.0)) {
        copyVector(tCadCorrect, tCad);
        copyVector(cadCorrect, cad);
        copyVector(magInterpol, cad);
        return;
    }

    // A pick-up whose time and period lists disagree in length counts as empty.
    const bool use1 = numel(tmagPeriod1) == numel(magPeriod1);
    const bool use2 = numel(tmagPeriod2) == numel(magPeriod2);
    if (use1)
        removeZeroPeriods(tmagPeriod1, magPeriod1);
    if (use2)
        removeZeroPeriods(tmagPeriod2, magPeriod2);
    std::vector<real_T> mag1Cad = use1 ? magnetCadence(magPeriod1) : std::vector<real_T>();
    std::vector<real_T> mag2Cad = use2 ? magnetCadence(magPeriod2) : std::vector<real_T>();
    // Only events with both a time and a period take part.
    mag1Cad.resize(std::min(mag1Cad.size(), static_cast<size_t>(numel(tmagPeriod1))));
    mag2Cad.resize(std::min(mag2Cad.size(), static_cast<size_t>(numel(tmagPeriod2))));

    copyVector(magInterpol, cad);
    if (!mag1Cad.empty() && !mag2Cad.empty()) {
        std::vector<Row> comb;
        comb.reserve(mag1Cad.size() + mag2Cad.size());
        for (size_t i = 0; i < mag1Cad.size(); ++i)
            comb.push_back({tmagPeriod1->data[i], mag1Cad[i]});
        for (size_t i = 0; i < mag2Cad.size(); ++i)
            comb.push_back({tmagPeriod2->data[i], mag2Cad[i]});
        sortrows(comb);
        const std::vector<real_T> magInterpolComb = interp1(comb, tCad->data, nT);
        const int32_T common = std::min(nT, nCad);
        for (int32_T j = 0; j < common; ++j) {
            if (magInterpolComb[j] > 80.0)
                magInterpol->data[j] = magInterpolComb[j];
        }
        for (int32_T j = 0; j < nCad; ++j) {
            if (std::isnan(magInterpol->data[j]))
                magInterpol->data[j] = 0.0;
        }
        for (int32_T j = 0; j < nCad; ++j) {
            if (magInterpol->data[j] > 300.0)
                magInterpol->data[j] = 0.0;
        }
    }

    const real_T firstCadTime = tCad->data[0];
    copyVector(cadCorrect, cad);
    if (!mag1Cad.empty())
        correctionPass(tmagPeriod1, mag1Cad, firstCadTime, downSamplingGyro, cad, cadCorrect);
    // The second pick-up reads the cadence as the first pass left it (cad
    // keeps its extents: it has as many elements as cadCorrect).
    std::copy(cadCorrect->data, cadCorrect->data + nCad, cad->data);
    if (!mag2Cad.empty())
        correctionPass(tmagPeriod2, mag2Cad, firstCadTime, downSamplingGyro, cad, cadCorrect);

    copyVector(tCadCorrect, tCad);
}

void CorrectCadence_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void CorrectCadence_terminate()
{
}

Array_real_TCorrectCadence* CreateND_real_TCorrectCadence(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TCorrectCadence* Create_real_TCorrectCadence(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TCorrectCadence* CreateWrapperND_real_TCorrectCadence(real_T* data, int32_T numDimensions,
                                                                 const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TCorrectCadence* CreateWrapper_real_TCorrectCadence(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TCorrectCadence(Array_real_TCorrectCadence** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TCorrectCadence(Array_real_TCorrectCadence* emxArray)
{
    emxDestroy(emxArray);
}
