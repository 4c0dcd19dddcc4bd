/*
 * Finds the stretches where a speed record stays above a threshold and tabulates those that last
 * long enough. DetectSprints first scans V into runs, then measures each run and drops the short
 * ones, and only then sizes Sprints, because the row count must be known before the columns can be
 * laid out. Nothing is kept between calls.
 */
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"

#include "DSP/Kernels/Common/KernelCommon.h"

#include <cmath>
#include <vector>

namespace {
constexpr int32_T kColumns = 5;

int32_T numel(const emxArray_real_T* a)
{
    const std::int64_t n = kernel_detail::elementCount(a->size, a->numDimensions);
    return n > 0 ? static_cast<int32_T>(n > INT32_MAX ? INT32_MAX : n) : 0;
}

// Makes an output a rank-2 record of rows x cols.
void resizeTable(emxArray_real_T* a, int32_T rows, int32_T cols)
{
    const int32_T size[2] = {rows, cols};
    emxResize(a, 2, size);
}

struct Sprint
{
    // Both positions are inclusive, so a run of one sample has start equal to end.
    int32_T start; // 1-based
    int32_T end;
    real_T maximum;
    real_T mean;
    real_T duration;
};
} // namespace

void DetectSprints(const Array_real_TDetectSprintsDetect* V, real_T speed_t, real_T duration_t, real_T sf,
                   Array_real_TDetectSprintsDetect* Sprints)
{
    const int32_T n = numel(V);
    const real_T* v = V->data;

    // Runs of consecutive positions strictly above the threshold (NaN never is).
    std::vector<Sprint> rows;
    // With speeds 1, 6, 7, 2, 8 and a threshold of 5 the runs are 2 to 3 and 5 to 5; the last is
    // closed by the end of the record.
    int32_T k = 0;
    while (k < n) {
        if (!(v[k] > speed_t)) {
            ++k;
            continue;
        }
        const int32_T start = k;
        while (k + 1 < n && v[k + 1] > speed_t)
            ++k;
        rows.push_back({start + 1, k + 1, 0.0, 0.0, 0.0});
        ++k;
    }

    const real_T period = 1.0 / sf;
    std::vector<Sprint> kept;
    kept.reserve(rows.size());
    for (Sprint& row : rows) {
        // Maximum skipping NaN: the first non-NaN value starts the comparison.
        real_T maximum = rtNaN;
        // A comparison with NaN is false, so without this flag the maximum would never leave its
        // NaN seed.
        bool started = false;
        real_T sum = 0.0;
        for (int32_T i = row.start - 1; i < row.end; ++i) {
            if (!std::isnan(v[i]) && (!started || v[i] > maximum)) {
                maximum = v[i];
                started = true;
            }
            sum += v[i];
        }
        row.maximum = maximum;
        row.mean = sum / static_cast<real_T>(row.end - row.start + 1);
        // Counts the intervals between samples, not the samples: at 20 Hz a run from 2 to 5 lasts
        // 0.15 s, and a single sample lasts 0.
        row.duration = static_cast<real_T>(row.end - row.start) * period;
        // Negated so that a duration equal to the limit, or a NaN one, is kept.
        if (!(row.duration < duration_t))
            kept.push_back(row);
    }

    const int32_T r = static_cast<int32_T>(kept.size());
    resizeTable(Sprints, r, kColumns);
    real_T* out = Sprints->data;
    // The table is stored column by column, so column c of row i is at i + c * r; with two rows,
    // the second row's mean is element 7.
    for (int32_T i = 0; i < r; ++i) {
        out[i] = kept[i].start;
        out[i + r] = kept[i].end;
        out[i + 2 * r] = kept[i].maximum;
        out[i + 3 * r] = kept[i].mean;
        out[i + 4 * r] = kept[i].duration;
    }
}

void DetectSprints_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void DetectSprints_terminate()
{
}

Array_real_TDetectSprintsDetect* CreateND_real_TDetectSprints(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TDetectSprintsDetect* Create_real_TDetectSprints(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TDetectSprintsDetect* CreateWrapperND_real_TDetectSprints(real_T* data, int32_T numDimensions,
                                                                     const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TDetectSprintsDetect* CreateWrapper_real_TDetectSprints(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TDetectSprints(Array_real_TDetectSprintsDetect** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TDetectSprints(Array_real_TDetectSprintsDetect* emxArray)
{
    emxDestroy(emxArray);
}
