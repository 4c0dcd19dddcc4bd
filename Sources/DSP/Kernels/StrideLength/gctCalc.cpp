/*
 * Turns one recording into lists of toe-off times, impact times and the contact times between
 * them. gctCalc takes the moving mean out of the goniometer angle, builds a detection signal from
 * the length of the acceleration vector and looks for its peaks; the angle at a peak then decides
 * whether it and the next peak form a step. Steps gather in a temporary record array, because
 * their number is known only after the scan, and the outputs are sized and filled from it at the
 * end.
 */
#include "DSP/Kernels/StrideLength/gctCalc.h"

#include "DSP/Kernels/Common/ArrayRecords.h"
#include "DSP/Kernels/Common/KernelColumn.h"
#include "DSP/Kernels/Common/NonFinite.h"
#include "DSP/Kernels/Common/PeakFinding.h"
#include "DSP/Kernels/StrideLength/gctCalcInternal.h"

#include <algorithm>
#include <cmath>

namespace gctcalc {

namespace {

// Butterworth low-pass, order 9, cutoff 0.02 of Nyquist. The denominator sums
// to about 1.3e-11: these exact values in this order, or the filter is lost.
constexpr double kB[10] = {2.4924506902834764e-14, 2.2432056212551288e-13, 8.972822485020515e-13,
                           2.0936585798381202e-12, 3.1404878697571803e-12, 3.1404878697571803e-12,
                           2.0936585798381202e-12, 8.972822485020515e-13,  2.2432056212551288e-13,
                           2.4924506902834764e-14};
// The numerator in kB sums to about 1.28e-11, close to this denominator, so a constant input
// passes with a gain near 1. The leading 1.0 is what lets lowPassFilter do without a division.
constexpr double kA[10] = {1.0,
                           -8.638170761068245,
                           33.17057831213684,
                           -74.31762635302638,
                           107.06181512946358,
                           -102.84292853607218,
                           65.87341340442093,
                           -27.129788182619425,
                           6.519050671921054,
                           -0.696343685143409};

constexpr double kDetectJumpMin = 0.2;
constexpr double kToeOffAngle = -40.0;

} // namespace

// With n = 3000, i = 0 averages x[0..999] and i = 1500 averages x[500..2499]. x and out must be
// separate buffers, since a window reads up to 1000 positions behind i.
void movmean(const double* x, int32_t n, double* out)
{
    for (int32_t i = 0; i < n; ++i) {
        const int32_t first = std::max<int32_t>(0, i - kMovmeanBefore);
        const int32_t last = std::min<int32_t>(n - 1, i + kMovmeanAfter);
        // Summed afresh, so no mean depends on rounding in earlier windows.
        double sum = 0.0;
        for (int32_t k = first; k <= last; ++k)
            sum += x[k];
        out[i] = sum / static_cast<double>(last - first + 1);
    }
}

// Works by scattering: an input and the output finished from it are added into the positions ahead
// instead of being gathered from the past. f is cleared first, so it cannot share memory with x.
// One NaN in x makes that output and all later ones NaN through the feedback.
void lowPassFilter(const double* x, int32_t n, double* f)
{
    std::fill(f, f + n, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        // Stops the scatter at f[n - 1]: with n = 5 and j = 3 only k = 0 and 1 are used.
        const int32_t kmax = std::min<int32_t>(9, n - 1 - j);
        const double xj = x[j];
        for (int32_t k = 0; k <= kmax; ++k)
            f[j + k] += kB[k] * xj;
        // f[j] is final here, after the kB[0] term has gone in; read before the loop above, it
        // would feed back an incomplete output.
        const double fj = f[j];
        for (int32_t k = 1; k <= kmax; ++k)
            f[j + k] -= kA[k] * fj;
    }
}

void detectionSignal(const double* accX, const double* accY, const double* accZ, int32_t n,
                     std::vector<double>& detection)
{
    if (n <= kShift) {
        detection.assign(kShift, 0.0);
        return;
    }
    std::vector<double> x2, y2, z2;
    peakfinding::power(accX, n, x2);
    peakfinding::power(accY, n, y2);
    peakfinding::power(accZ, n, z2);
    std::vector<double> accVecER(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        accVecER[i] = std::sqrt((x2[i] + y2[i]) + z2[i]);

    std::vector<double> filtered(static_cast<size_t>(n));
    lowPassFilter(accVecER.data(), n, filtered.data());

    std::vector<double> jumps;
    peakfinding::diff(accVecER.data(), n, jumps);

    // detect1 is |[100 zeros, diff(accVecER)]| cut to n values, small jumps
    // cleared; the signal f + 2 detect1 is then moved 100 samples earlier.
    detection.assign(static_cast<size_t>(n), 0.0);
    // Only the filtered signal is read 100 samples ahead; the jump from accVecER[i] to accVecER[i
    // + 1] lands back on index i. With n = 250, entries 0 to 149 are filled and the last 100 stay
    // 0.
    for (int32_t i = 0; i + kShift < n; ++i) {
        const int32_t src = i + kShift; // 0-based position in the unshifted signal
        double detect1 = std::fabs(jumps[src - kShift]);
        if (detect1 < kDetectJumpMin)
            detect1 = 0.0;
        detection[i] = filtered[src] + 2.0 * detect1;
    }
}

} // namespace gctcalc

void gctCalc(const Array_real_TgctCalcgctCalc* t, const Array_real_TgctCalcgctCalc* accXER,
             const Array_real_TgctCalcgctCalc* accYER, const Array_real_TgctCalcgctCalc* accZER,
             const Array_real_TgctCalcgctCalc* gonioY, Array_real_TgctCalcgctCalc* tToeOff,
             Array_real_TgctCalcgctCalc* tImpact, Array_real_TgctCalcgctCalc* gct)
{
    const int32_T n = kernelColumnLength(gonioY);
    const bool equalLengths = kernelColumnLength(t) == n && kernelColumnLength(accXER) == n
                              && kernelColumnLength(accYER) == n && kernelColumnLength(accZER) == n;

    Array_struct_TgctCalcgctCalc* steps = nullptr;
    emxInit(&steps, 1);

    // Recordings of 100 samples or fewer are turned away like unequal lengths; no step is added
    // and the outputs come back empty.
    if (equalLengths && n > gctcalc::kShift) {
        std::vector<double> gonioHP(static_cast<size_t>(n));
        gctcalc::movmean(gonioY->data, n, gonioHP.data());
        for (int32_T i = 0; i < n; ++i)
            gonioHP[i] = gonioY->data[i] - gonioHP[i];

        std::vector<double> detection;
        gctcalc::detectionSignal(accXER->data, accYER->data, accZER->data, n, detection);

        std::vector<double> pks, locs;
        peakfinding::findpeaks(detection.data(), static_cast<int32_t>(detection.size()),
                               peakfinding::groundContactPeakOptions(), pks, locs);

        // A toe-off is a peak where the angle is well below its drift; the
        // next peak is the impact. A peak may end one step and start the next.
        for (size_t i = 0; i + 1 < locs.size(); ++i) {
            // Peak positions count from 1. Positions 201 and 231 become a = 200 and b = 230; with
            // times 2.00 and 2.30 there, the contact lasts 0.30.
            const int32_T a = static_cast<int32_T>(locs[i]) - 1;
            const int32_T b = static_cast<int32_T>(locs[i + 1]) - 1;
            // The negated test skips a NaN angle too, as well as one of exactly -40.
            if (!(gonioHP[a] < gctcalc::kToeOffAngle))
                continue;
            struct_TgctCalc currentStep;
            currentStep.tToeOff = t->data[a];
            currentStep.tImpact = t->data[b];
            currentStep.groundContactTime = t->data[b] - t->data[a];
            // size[0] is raised before the call, which is given the old count. data is read only
            // afterwards, because growing may move the block.
            const int32_T count = steps->size[0];
            steps->size[0] = count + 1;
            emxEnsureCapacity(steps, count, static_cast<int32_T>(sizeof(struct_TgctCalc)));
            steps->data[count] = currentStep;
        }
    }

    const int32_T m = steps->size[0];
    resizeKernelColumn(tToeOff, m);
    resizeKernelColumn(tImpact, m);
    resizeKernelColumn(gct, m);
    for (int32_T i = 0; i < m; ++i) {
        tToeOff->data[i] = steps->data[i].tToeOff;
        tImpact->data[i] = steps->data[i].tImpact;
        gct->data[i] = steps->data[i].groundContactTime;
    }
    emxFree(&steps);
}

void gctCalc_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void gctCalc_terminate()
{
}

// From here on the functions only give this kernel's own names to the shared array templates.
// Create and CreateWrapper name the element type explicitly, while Init and Destroy take it from
// their argument.
Array_real_TgctCalcgctCalc* CreateND_real_TgctCalc(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TgctCalcgctCalc* Create_real_TgctCalc(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TgctCalcgctCalc* CreateWrapperND_real_TgctCalc(real_T* data, int32_T numDimensions, const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TgctCalcgctCalc* CreateWrapper_real_TgctCalc(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TgctCalc(Array_real_TgctCalcgctCalc** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TgctCalc(Array_real_TgctCalcgctCalc* emxArray)
{
    emxDestroy(emxArray);
}

Array_uint32_TgctCalcgctCalc* CreateND_uint32_TgctCalc(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<uint32_T>(numDimensions, size);
}

Array_uint32_TgctCalcgctCalc* Create_uint32_TgctCalc(int32_T rows, int32_T cols)
{
    return emxCreate<uint32_T>(rows, cols);
}

Array_uint32_TgctCalcgctCalc* CreateWrapperND_uint32_TgctCalc(uint32_T* data, int32_T numDimensions,
                                                              const int32_T* size)
{
    return emxCreateWrapperND<uint32_T>(data, numDimensions, size);
}

Array_uint32_TgctCalcgctCalc* CreateWrapper_uint32_TgctCalc(uint32_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<uint32_T>(data, rows, cols);
}

void InitArray_uint32_TgctCalc(Array_uint32_TgctCalcgctCalc** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_uint32_TgctCalc(Array_uint32_TgctCalcgctCalc* emxArray)
{
    emxDestroy(emxArray);
}
